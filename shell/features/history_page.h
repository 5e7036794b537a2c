// history_page.h: the history page of the open-item sheet: the engine's
// visited pages grouped by the day of the last visit and, within a day, by
// host; opened, bookmarked, offered to auto-cruise, shown or deleted.
#pragma once

#include <QString>

#include <memory>
#include <vector>

#include "shell/app/dialog_kit.h"
#include "shell/app/document_ops.h"
#include "shell/features/dir_tree.h"

class CHistory;

enum : int {
    DLG_HISTORY_PAGE = 272,
    DLG_VISIT_PROPERTIES = 287,
    IDC_HISTORY_TREE = 1247,
    IDC_VISIT_TITLE = 1027,
    IDC_VISIT_URL = 1048,
    ID_VISIT_NEW_TAB = 45327,
    ID_VISIT_BOOKMARK = 45328,
    ID_VISIT_DELETE = 45329,
    ID_VISIT_PROPERTIES = 45330,
    ID_VISIT_AUTO_CRUISE = 45337,
    ID_VISIT_MENU_KEY = 33110,
    ID_HISTORY_NEW_TAB = 45517,
    ID_HISTORY_BOOKMARK = 45518,
    ID_HISTORY_AUTO_CRUISE = 45520,
    ID_HISTORY_PROPERTIES = 45523,
    ID_HISTORY_DELETE = 45525,
    STR_HISTORY_TOP = 45204,
    STR_HISTORY_NO_HOST = 45607,    // the group of addresses without a host
    STR_HISTORY_DELETE = 45166,
    STR_HISTORY_TITLE = 45537,
    STR_HISTORY_EDIT_MENU = 45511,
    VISIT_LEVEL_TOP = 0,
    VISIT_LEVEL_DAY = 1,
    VISIT_LEVEL_HOST = 2,
    VISIT_LEVEL_PAGE = 3,
    VISIT_LOG_LIMIT = 100000,   // records taken from one walk of the table
};

// The local calendar day of a visit time (100 ns units since 1601 in
// local fields) as days since 1601-01-01, and its short date label.
int64_t VisitLog_Day(int64_t filetime);
QString VisitLog_DayLabel(int64_t filetime);

class CBrowserVisitLogTree : public CQVTreeCtrl {
public:
    explicit CBrowserVisitLogTree(CHistory *page, QWidget *parent = nullptr);
    ~CBrowserVisitLogTree() override;

    // Empties the tree and fills it from the engine's visit table.
    void Fill();
    // Places one record (the tree takes it on success).
    bool AddVisit(VisitLogEntry *record);
    QTreeWidgetItem *Top() const { return topLevelItemCount() ? topLevelItem(0) : nullptr; }
    // The item's level (0 top to 3 page), -1 for none.
    static int Level(const QTreeWidgetItem *item);
    VisitLogEntry *RecordOf(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *Selected() const;
    void OnCommand(int command);
    // The pop-up menu for the selected item; the caller owns it.
    QMenu *BuildMenu();
    int RecordCount() const { return (int)records_.size(); }
    // The tree's invariants: days newest first by calendar day, hosts in
    // descending label order, a host's pages oldest first, no empty group
    // below the top item, every page's record owned by the tree.
    bool Check() const;

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void ToggleItem(QTreeWidgetItem *item) override;

private:
    QTreeWidgetItem *Group(QTreeWidgetItem *parent, const QString &label, int64_t key, int level);
    void Delete();
    void RemovePage(QTreeWidgetItem *item);
    void Properties(const VisitLogEntry *record);
    void Bookmark(const VisitLogEntry *record);
    CHistory *page_;
    std::vector<std::unique_ptr<VisitLogEntry>> records_;
};

class CHistory : public MDialog {
public:
    CHistory();
    CBrowserVisitLogTree *Tree() const { return tree_; }
    bool Opened() const { return opened_; }
    void ClearOpened() { opened_ = false; }

    bool OnApply() override;
    bool OnPageCommand(int command) override;
    int GetTitleStringId() override { return STR_HISTORY_TITLE; }
    void OnPageMenuPopup(QMenu *menu) override;
    std::vector<KitMenuRow> MenuTable() override;

    // Loads the page in the active tab (once): true when it had an address.
    bool OpenRecord(const VisitLogEntry *record, bool newTab);
    void CloseSheet() { PostOkToParent(); }

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    bool IsActivePage();
    bool opened_ = false;
    bool small_screen_ = false;
    CBrowserVisitLogTree *tree_ = nullptr;
};
