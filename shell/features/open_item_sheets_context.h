// open_item_sheets_context.h: what the open-item and add-item sheets and
// their pages need of the main frame and the engine host.
//
// One process-wide record. The program fills it from the main frame when
// the frame features start; tests fill it with a recording document site
// and hooks. A hook that is not set does nothing (or answers "none").
#pragma once

#include <QString>

#include <functional>

#include "shell/features/dir_tree.h"

class CBrowserPref;
class MDialog;
class QAction;
class QEvent;
class QMenu;
class CDocumentSite;
class CStylePreset;
struct VisitIterator;

struct OpenItemContext {
    // The active tab's operations (shell/app/document_ops.h); null: no frame.
    CDocumentSite *site = nullptr;
    // The preference record (VisualBookmarkSaveThumbnail, fSoftkey); may be null.
    CBrowserPref *pref = nullptr;
    // Applies a display style preset to the active tab.
    std::function<void(const CStylePreset &preset)> applyPreset;
    // Offers a page to the auto-cruise list.
    std::function<void(const QString &title, const QString &url)> addAutoCruise;
    // Holds (true) or releases (false) the engine's requests while a sheet runs.
    std::function<void(bool hold)> holdRequests;
    // The page the reopen command shows next.
    std::function<void(int page)> setLastPage;
    // Takes the page picture of the current depth (none: no picture).
    std::function<void()> capturePage;
    // Shows or hides the soft input panel.
    std::function<void(bool show)> showInputPanel;
    // Starts a walk of the engine's visit table: false when there is none.
    std::function<bool(VisitIterator *iterator)> startVisitLog;
    // Takes an address out of the visited list (unset: through the site).
    std::function<void(const QString &url)> removeVisitedUrl;
};

OpenItemContext &OpenItem_Context();

// Shorthands over the record.
CDocumentSite *OpenItem_Site();
bool OpenItem_PrefSaveThumbnail();
void OpenItem_SetPrefSaveThumbnail(bool on);
bool OpenItem_PrefSoftkey();
void OpenItem_ShowInputPanel(bool show);
// A text field's focus event shows (focus in) or hides (focus out) the
// input panel; any other event does nothing.
void OpenItem_FollowFocus(const QEvent *event);

// True when `page` is the current page of the sheet that holds it.
bool OpenItem_IsActivePage(const MDialog *page);
// Calls `each` for every item of `menu` and of its submenus, at any depth.
void OpenItem_ForEachMenuItem(QMenu *menu, const std::function<void(QAction *action)> &each);
// What a file tree has selected: 0 nothing, 1 its top, 2 a folder, 3 a file.
int OpenItem_TreeSelection(const CDirTreeCtrl *tree);

// A tree item's own folder, or the folder that holds a file item, with no
// slash at the end.
QString OpenItem_FolderOf(const QString &path);
// The tree's selected item chosen on `page`: when `open` opens it, the
// page ends its sheet with OK; else a folder item opens or closes.
void OpenItem_ChooseItem(MDialog *page, CDirTreeCtrl *tree, const std::function<bool()> &open);
// After an item was written at `path` into the folder of `at` (`at` itself
// when it is a folder): reads that folder again and selects the new item.
void OpenItem_ShowNewItem(CDirTreeCtrl *tree, CDirTreeBase::Item at, bool atIsFolder, const QString &path);

// The name rule of bookmarks and page memos: 0 when the trimmed name may
// be used, else the message string (45059 empty, 45058 a forbidden
// character or a name that is "." or "..").
int OpenItem_CheckName(const QString &trimmed);
// Trims `text` and checks it; a refused name is reported with the caption
// string over `parent`. True when *name may be used.
bool OpenItem_NameCheck(QWidget *parent, const QString &text, int caption_id, QString *name);
