// open_item_sheets.cpp: the open-item and add-item sheets.
#include "shell/features/open_item_sheets.h"

#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>

#include "resources/resources.h"
#include "engine/core/engine_context.h"
#include "shell/app/browser_pref.h"
#include "shell/app/document_ops.h"
#include "shell/app/main_frame.h"
#include "shell/app/style_presets.h"
#include "shell/features/auto_cruise_manager.h"
#include "shell/features/auto_cruise_settings.h"
#include "shell/features/file_utils.h"
#include "shell/features/page_capture.h"
#include "shell/host/browser_host.h"
#include "shell/host/input_panel.h"

// ---------------------------------------------------------------- context

OpenItemContext &OpenItem_Context()
{
    // One context for the whole program, made on the first call and handed out by reference, so
    // what OpenItem_BindFrame stores is seen by all later callers. Its callbacks can be empty and
    // are tested before each call.
    static OpenItemContext context;
    return context;
}

CDocumentSite *OpenItem_Site() { return OpenItem_Context().site; }

bool OpenItem_PrefSaveThumbnail()
{
    CBrowserPref *pref = OpenItem_Context().pref;
    return pref && pref->VisualBookmarkSaveThumbnail != 0;
}

void OpenItem_SetPrefSaveThumbnail(bool on)
{
    if (CBrowserPref *pref = OpenItem_Context().pref)
        pref->VisualBookmarkSaveThumbnail = on ? 1 : 0;
}

bool OpenItem_PrefSoftkey()
{
    CBrowserPref *pref = OpenItem_Context().pref;
    return pref && pref->fSoftkey != 0;
}

void OpenItem_ShowInputPanel(bool show)
{
    if (OpenItem_Context().showInputPanel)
        OpenItem_Context().showInputPanel(show);
}

void OpenItem_FollowFocus(const QEvent *event)
{
    // The input panel follows the focus of a text field: shown on entry, hidden on leaving. Other
    // events change nothing.
    if (event->type() == QEvent::FocusIn)
        OpenItem_ShowInputPanel(true);
    else if (event->type() == QEvent::FocusOut)
        OpenItem_ShowInputPanel(false);
}

bool OpenItem_IsActivePage(const MDialog *page)
{
    // Climbs to the nearest enclosing sheet and compares its current page with this one. A page
    // outside any sheet is not active.
    for (QWidget *w = page->parentWidget(); w; w = w->parentWidget())
        if (auto *sheet = dynamic_cast<MSmartSheet *>(w))
            return sheet->Page(sheet->CurrentPage()) == page;
    return false;
}

void OpenItem_ForEachMenuItem(QMenu *menu, const std::function<void(QAction *action)> &each)
{
    // A work list rather than recursion. The outer loop goes by index because submenus are
    // appended while it runs, which could invalidate iterators. The action that opens a submenu is
    // itself passed to the callback too.
    std::vector<QMenu *> menus{menu};
    for (size_t i = 0; i < menus.size(); i++)
        for (QAction *action : menus[i]->actions()) {
            if (action->menu())
                menus.push_back(action->menu());
            each(action);
        }
}

int OpenItem_TreeSelection(const CDirTreeCtrl *tree)
{
    CDirTreeBase::Item item = tree ? tree->SelectedItem() : nullptr;
    if (!item)
        return 0;
    // The top item is tested before the disk is asked, because as a folder it would otherwise
    // count as 2. Result 3 is whatever is not a folder, including a path that no longer exists.
    if (item == tree->TopItem())
        return 1;
    return QFileInfo(tree->GetItemFullPath(item)).isDir() ? 2 : 3;
}

QString OpenItem_FolderOf(const QString &path)
{
    // A folder stands for itself, anything else for the folder holding it. Trailing slashes are
    // cut, so the folder "/a/b/" gives "/a/b", but the root "/" keeps its only character.
    QString folder = QFileInfo(path).isDir() ? path : GetFolderPart(path);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

// Opens a closed folder item, closes an open one.
static void toggle_folder(CDirTreeCtrl *tree, CDirTreeBase::Item item)
{
    if (CDirTreeCtrl::ItemOf(item)->isExpanded())
        tree->Collapse(item);
    else
        tree->Expand(item);
}

void OpenItem_ChooseItem(MDialog *page, CDirTreeCtrl *tree, const std::function<bool()> &open)
{
    CDirTreeBase::Item item = tree ? tree->SelectedItem() : nullptr;
    if (!item)
        return;
    // The callback decides whether the selection can be opened. On success the sheet is closed as
    // if by OK; otherwise the item is treated as a folder and toggled.
    if (open()) {
        page->PostOkToParent();
        return;
    }
    toggle_folder(tree, item);
}

void OpenItem_ShowNewItem(CDirTreeCtrl *tree, CDirTreeBase::Item at, bool atIsFolder, const QString &path)
{
    // The folder to refresh is the item itself, or its parent when the item is a file.
    CDirTreeBase::Item holder = atIsFolder ? at : tree->ParentOf(at);
    if (holder) {
        tree->Collapse(holder);
        // The folder is read again before SelectPath looks for the new entry, which the tree does
        // not hold yet. The present filter is kept, and the child flag is updated after the
        // contents have changed.
        tree->Populate(holder, tree->Filter());
        tree->UpdateChildFlag(holder);
    }
    tree->SelectPath(path);
}

int OpenItem_CheckName(const QString &trimmed)
{
    // The result is the string id of the message to show, or 0 for an acceptable name.
    if (trimmed.isEmpty())
        return STR_EMPTY_NAME;
    // "." and ".." would name the folder itself or its parent.
    return CheckEntryName(trimmed) ? STR_BAD_NAME_CHARS : 0;
}

bool OpenItem_NameCheck(QWidget *parent, const QString &text, int caption_id, QString *name)
{
    *name = TrimBlanks(text);
    // The trimmed name has been written to the caller's string by now, even when it is refused, so
    // only the return value tells whether to use it.
    const int refusal = OpenItem_CheckName(*name);
    if (!refusal)
        return true;
    TreeMessageBox(parent, refusal, caption_id, TREE_MB_ICONEXCLAMATION);
    return false;
}

// ---------------------------------------------------------------- sheets

std::function<int(CBrowserPropertySheet *sheet)> OpenItem_RunSheet = [](CBrowserPropertySheet *sheet) {
    // Both functions below that show sheets go through this variable, so replacing it changes how
    // all of them are run.
    return sheet->DoModal();
};

// The site is read once, when the pages are built, so the context must be bound before that.
OpenItemPages::OpenItemPages() : files_(OpenItem_Site()) {}

void OpenItem_FillVisualServices(MBookmark *page)
{
    // These callbacks look up the context when they are called, not now, so they follow a later
    // binding. Only editBookmark captures something: the page, as parent of its dialogs, which
    // must therefore outlive it.
    VisualBookmarkServices &s = page->services;
    s.applyStylePreset = [](const QString &name) {
        CStylePresetList list;
        list.Load();
        const int index = list.FindByName(name);
        CStylePreset preset;
        // False means the preset was not found or did not load. Once loaded the result is true,
        // even if no callback is there to apply it.
        if (index < 0 || !preset.Load(index))
            return false;
        if (OpenItem_Context().applyPreset)
            OpenItem_Context().applyPreset(preset);
        return true;
    };
    s.openUrl = [](const QString &url, bool newTab) {
        if (CDocumentSite *site = OpenItem_Site()) {
            if (newTab)
                OpenUrlInNewTab(site, url);
            else
                OpenUrlInActiveTab(site, url);
        }
    };
    s.currentPageInfo = [](QString *title, QString *url, QString *display) {
        CDocumentSite *site = OpenItem_Site();
        return site && GetCurrentPageInfo(site, title, url, display);
    };
    s.tabCount = [] {
        CDocumentSite *site = OpenItem_Site();
        return site ? site->TabCount() : 0;
    };
    s.editBookmark = [page](bool add, const QString &path, const QString &title, const QString &url,
                            const QString &display) {
        // Adding passes the new page's data along with the path, while editing an existing
        // bookmark needs its path alone.
        if (add) {
            CBookmarkEditDialog dialog(path, title, url, display, page);
            return dialog.DoModal();
        }
        CBookmarkEditDialog dialog(path, page);
        return dialog.DoModal();
    };
    s.addAutoCruiseEntry = [](const QString &title, const QString &url) {
        if (OpenItem_Context().addAutoCruise)
            OpenItem_Context().addAutoCruise(title, url);
    };
}

CBrowserOpenItemSheet::CBrowserOpenItemSheet(int startPage, QWidget *parent)
    : CBrowserPropertySheet(parent), start_(startPage)
{
    CBrowserPref *pref = OpenItem_Context().pref;
    const bool visual = pref && pref->VisualBookmark != 0;
    if (visual)
        OpenItem_FillVisualServices(&visual_);
    // Either bookmark page takes position 0, so memo, history and files are always 1, 2 and 3.
    // OpenedPage returns these same numbers.
    MDialog *first = visual ? static_cast<MDialog *>(&visual_) : &bookmark_;
    for (MDialog *page : std::initializer_list<MDialog *>{first, &memo_, &history_, &files_})
        AddPage(page);
    bookmark_.ClearOpened();
    visual_.ClearOpened();
    memo_.ClearOpened();
    history_.ClearOpened();
    // A number without a page leaves the sheet's own choice in place.
    if (MDialog *page = Page(startPage))
        SelectPage(page);
}

int CBrowserOpenItemSheet::OpenedPage() const
{
    // Position 0 covers both bookmark pages. If nothing was opened the starting page is returned,
    // not the one last looked at: started on 0, a page opened from history gives 2, while leaving
    // without opening gives 0.
    if (bookmark_.Opened() || visual_.Opened())
        return 0;
    if (memo_.Opened())
        return 1;
    if (history_.Opened())
        return 2;
    if (files_.Opened())
        return 3;
    return start_;
}

bool CBrowserOpenItemSheet::OnInitDialog()
{
    if (!CBrowserPropertySheet::OnInitDialog())
        return false;
    UpdateLeftKey();
    return true;
}

void CBrowserOpenItemSheet::UpdateLeftKey()
{
    // The visual bookmark page shows its own bar, with its own left key.
    if (Page(CurrentPage()) == &visual_) {
        visual_.ShowMenuBar(true);
        return;
    }
    if (!MenuBar())
        return;
    // The sheet's OK button serves as the left key, so it gets the open text and is enabled again
    // after each change of page.
    if (QAction *key = MenuBar()->Button(KIT_IDOK)) {
        key->setText(Resources_String(STR_OPEN_ITEM_KEY));
        key->setEnabled(true);
    }
}

bool CBrowserOpenItemSheet::event(QEvent *event)
{
    if (event->type() == KitCommandEvent::EventType()) {
        const int command = static_cast<KitCommandEvent *>(event)->Command();
        // The left key is passed to the page in front and ends here, whether or not that page
        // handles it.
        if (command == OPEN_ITEM_LEFT_KEY) {
            if (MDialog *page = Page(CurrentPage()))
                page->OnPageCommand(OPEN_ITEM_LEFT_KEY);
            return true;
        }
        if (command >= OPEN_ITEM_PAGE_COMMAND_FIRST && command <= OPEN_ITEM_PAGE_COMMAND_LAST) {
            // The offset into the command range is the page number: the first command plus 2
            // selects page 2. The left key is refreshed afterwards because it depends on the
            // current page.
            if (MDialog *page = Page(command - OPEN_ITEM_PAGE_COMMAND_FIRST))
                SelectPage(page);
            UpdateLeftKey();
            return true;
        }
    }
    return CBrowserPropertySheet::event(event);
}

CAddItemSheet::CAddItemSheet(int startPage, bool bookmarkOnly, QWidget *parent)
    : CBrowserPropertySheet(parent), start_(startPage), bookmark_only_(bookmarkOnly)
{
    AddPage(&bookmark_);
    // Without the memo page, position 1 does not exist, and a start page of 1 selects nothing.
    if (!bookmark_only_)
        AddPage(&memo_);
    if (MDialog *page = Page(startPage))
        SelectPage(page);
}

void CAddItemSheet::OnOK()
{
    MDialog *active = Page(CurrentPage());
    // Stays false for a page not yet created, since it has no fields to save; OK then leaves the
    // sheet open.
    bool saved = false;
    if (active == &bookmark_ && bookmark_.PageCreated())
        saved = bookmark_.Save();
    else if (active == &memo_ && memo_.PageCreated())
        saved = memo_.Save();
    // A failed save keeps the sheet open with what was typed.
    if (saved)
        CBrowserPropertySheet::OnOK();
}

namespace {

void hold(bool on)
{
    // Each call with true must be paired with one with false, or requests stay held after the
    // sheet has closed.
    if (OpenItem_Context().holdRequests)
        OpenItem_Context().holdRequests(on);
}

}  // namespace

bool ShowOpenItemSheet(int page)
{
    OpenItemContext &context = OpenItem_Context();
    OpenItem_ShowInputPanel(false);
    // The thumbnail is taken before any sheet is shown, and Release further down drops it once the
    // sheet is done.
    if (context.capturePage)
        context.capturePage();
    // An unknown page number runs no sheet, keeps this value and so returns false.
    int result = KIT_IDCANCEL;
    if (page >= 0 && page < OPEN_ITEM_PAGES) {
        CBrowserOpenItemSheet sheet(page);
        hold(true);
        result = OpenItem_RunSheet(&sheet);
        hold(false);
        // Stored after a cancel as well; OpenedPage then gives the page the sheet started on.
        if (context.setLastPage)
            context.setLastPage(sheet.OpenedPage());
    } else if (page == OPEN_ITEM_ADD_BOOKMARK || page == OPEN_ITEM_ADD_MEMO) {
        // The subtraction gives 0 for a bookmark and 1 for a memo, the page order of
        // CAddItemSheet. It relies on the memo value directly following the bookmark one.
        CAddItemSheet sheet(page - OPEN_ITEM_ADD_BOOKMARK, false);
        hold(true);
        result = OpenItem_RunSheet(&sheet);
        hold(false);
    }
    PageCapture_Current()->Release();
    if (result == -1)
        TreeMessageBox(Kit_MainWindow(), STR_SHEET_FAILED, STR_SHEET_FAILED_CAPTION, TREE_MB_ICONHAND);
    // True only for a known page whose sheet neither was cancelled nor failed with -1.
    return page >= 0 && page <= OPEN_ITEM_ADD_MEMO && result != KIT_IDCANCEL && result != -1;
}

int OpenItem_RunBookmarkSheet(const QString &title, const QString &url, const QString &displayUrl)
{
    CAddItemSheet sheet(0, true);
    sheet.AddBookmark().SetPage(title, url, displayUrl);
    hold(true);
    // This sheet can open on top of the open-item sheet, from the history tree's bookmark command,
    // so the capture depth is raised for the length of the run and lowered right after.
    PageCapture_RaiseDepth();
    const int result = OpenItem_RunSheet(&sheet);
    PageCapture_LowerDepth();
    hold(false);
    return result;
}

void OpenItem_BindFrame(CMainFrame *frame)
{
    OpenItemContext &context = OpenItem_Context();
    if (!frame) {
        // A null frame resets the whole context. The callbacks below keep the bare frame pointer,
        // so this must happen before the frame is destroyed.
        context = OpenItemContext();
        return;
    }
    context.site = frame->Documents();
    context.pref = frame->Pref();
    context.applyPreset = [frame](const CStylePreset &preset) {
        CBrowserTab *tab = frame->GetActiveTab();
        CDocumentSite *site = frame->Documents();
        // Without an active tab there is nothing to style, and the preset is dropped.
        if (tab)
            ApplyStylePreset(preset, tab, tab->window, DocumentOps_Engine(site), 1);
    };
    context.holdRequests = [frame](bool on) {
        if (CBrowserHost *host = frame->Documents()->Host()) {
            if (on)
                host->HoldRequests();
            else
                host->ReleaseRequests();
        }
    };
    context.addAutoCruise = [](const QString &title, const QString &url) {
        AddAutoCruiseEntry(&CAutoCruiseManager::Instance(), title, url);
    };
    context.setLastPage = [frame](int page) { frame->SetLastOpenItemPage(page); };
    context.capturePage = [frame] { CapturePageThumbnail(frame); };
    context.showInputPanel = [](bool show) { ShowInputPanel(show ? 1 : 0); };
    context.startVisitLog = [frame](VisitIterator *iterator) {
        // The engine is asked for at each walk, not when the frame is bound. Without one the
        // history tree shows only its top item; otherwise the walk starts at index 0 of the visit
        // table.
        EngineContext *engine = DocumentOps_Engine(frame->Documents());
        if (!engine)
            return false;
        iterator->table = &engine->visits;
        iterator->index = 0;
        return iterator->table != nullptr;
    };
}
