// open_item_sheets.h: the open-item sheet (bookmarks, page memos, history,
// files) and the add-item sheet (add a bookmark, add a page memo), and
// ShowOpenItemSheet, the one way the main window opens them.
#pragma once

#include <QString>

#include <memory>

#include "shell/app/dialog_kit.h"
#include "shell/features/bookmark_dialogs.h"
#include "shell/features/bookmark_page.h"
#include "shell/features/file_page.h"
#include "shell/features/history_page.h"
#include "shell/features/open_item_sheets_context.h"
#include "shell/features/page_memos.h"
#include "shell/features/visual_bookmarks.h"

class CMainFrame;

enum : int {
    OPEN_ITEM_PAGES = 4,       // pages 0 to 3: the open-item sheet
    OPEN_ITEM_ADD_BOOKMARK = 4,
    OPEN_ITEM_ADD_MEMO = 5,
    OPEN_ITEM_LEFT_KEY = 45527,
    OPEN_ITEM_PAGE_COMMAND_FIRST = 33100,
    OPEN_ITEM_PAGE_COMMAND_LAST = 33109,
    STR_OPEN_ITEM_KEY = 33083,
    STR_SHEET_FAILED = 45237,
    STR_SHEET_FAILED_CAPTION = 45094,
};

// The pages are held in a base constructed before the sheet and destroyed
// after it, so that the sheet lets go of them while they still exist.
struct OpenItemPages {
    OpenItemPages();
    CBookmark bookmark_;
    MBookmark visual_;   // page 0 instead of bookmark_ with the visual-bookmark preference
    CPagememo memo_;
    CHistory history_;
    CFilePage files_;
};

class CBrowserOpenItemSheet : private OpenItemPages, public CBrowserPropertySheet {
public:
    explicit CBrowserOpenItemSheet(int startPage, QWidget *parent = nullptr);
    CBookmark &Bookmarks() { return bookmark_; }
    MBookmark &VisualBookmarks() { return visual_; }
    CPagememo &Memos() { return memo_; }
    CHistory &History() { return history_; }
    CFilePage &Files() { return files_; }
    int StartPage() const { return start_; }
    // The page something was opened from, else the start page.
    int OpenedPage() const;
    bool OnInitDialog() override;

protected:
    bool event(QEvent *event) override;

private:
    void UpdateLeftKey();
    int start_;
};

struct AddItemPages {
    CBookmarkAdd bookmark_;
    CPagememoAdd memo_;
};

class CAddItemSheet : private AddItemPages, public CBrowserPropertySheet {
public:
    CAddItemSheet(int startPage, bool bookmarkOnly, QWidget *parent = nullptr);
    CBookmarkAdd &AddBookmark() { return bookmark_; }
    CPagememoAdd &AddMemo() { return memo_; }
    int StartPage() const { return start_; }
    void OnOK() override;

private:
    int start_;
    bool bookmark_only_;
};

// Runs a sheet modally (tests replace it to drive the sheet): its end code.
extern std::function<int(CBrowserPropertySheet *sheet)> OpenItem_RunSheet;

// Pages 0 to 3 open the open-item sheet on that page, 4 and 5 the add-item
// sheet on its bookmark or memo page. True when the sheet ended with OK;
// false on Cancel, when it could not be shown, and for any other page.
bool ShowOpenItemSheet(int page);
// The add-item sheet with only its bookmark page, for the given page,
// above the sheet already shown (the history page's bookmark command).
int OpenItem_RunBookmarkSheet(const QString &title, const QString &url, const QString &displayUrl);

// Gives the visual bookmark page the program's dialogs, tabs, style
// presets and auto-cruise list (through the context below).
void OpenItem_FillVisualServices(MBookmark *page);

// Fills the context from the main frame: its document site, preferences,
// the engine host's request hold and visit table, the page capture and the
// reopen command's page.
void OpenItem_BindFrame(CMainFrame *frame);
