// visual_bookmarks.cpp: the visual bookmark page.
#include "shell/features/visual_bookmarks.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QResizeEvent>

#include <sys/stat.h>

#include "resources/dialogs.h"
#include "resources/resources.h"
#include "shell/features/bookmark_files.h"
#include "shell/features/dir_walker.h"
#include "shell/features/file_utils.h"
#include "shell/features/folder_select_dialog.h"
#include "shell/features/page_capture.h"
#include "shell/host/input_panel.h"

namespace {

// Tells whether the path names a regular file. stat() follows symbolic links, so a link to a file
// counts, and an empty path is false without asking the system.
bool file_exists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The same test for a directory; is_existing_folder() joins it with what the tree says of the
// node.
bool folder_exists(const QString &path)
{
    struct stat st;
    return !path.isEmpty() && stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Fills the service table with the real dialogs. The rest of the page reaches dialogs, menus and
// message boxes through this table, so a caller can replace an entry after construction. Several
// methods treat an unset entry as a refusal or skip that step.
MBookmark::MBookmark(QWidget *parent) : MDialog(DLG_VISUAL_BOOKMARKS, parent)
{
    // An empty string stands for a cancelled choice; MoveBookmarkItem() then leaves the item where
    // it is.
    services.chooseMoveTarget = [this](const QString &path, const QString &root, bool allow) {
        CFolderSelectDialog dialog(path, root, allow, this);
        return dialog.exec() == QDialog::Accepted ? dialog.ResultPath() : QString();
    };
    // *result is written on acceptance alone, so callers must test for TREE_IDOK before they read
    // it.
    services.nameEntry = [this](const QString &source, int mode, QString *result) {
        CNameEntryDialog dialog(source, mode, false, this);
        if (dialog.exec() != QDialog::Accepted)
            return (int)TREE_IDCANCEL;
        *result = dialog.ResultPath();
        return (int)TREE_IDOK;
    };
    // 0 stands for a menu closed without a choice, so no entry may carry 0 as its id.
    services.runMenu = [](QMenu *menu, const QPoint &at) {
        QAction *chosen = menu->exec(at);
        return chosen ? chosen->data().toInt() : 0;
    };
    // Two bits of the style are looked at: TREE_MB_OKCANCEL adds the Cancel button and
    // TREE_MB_DEFBUTTON2 makes Cancel the default. The icon bits have no effect here, as the box
    // is always a question.
    services.messageBox = [this](const QString &text, const QString &caption, int style) {
        auto buttons = (style & TREE_MB_OKCANCEL) ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok;
        return QMessageBox::question(this, caption, text, buttons,
                                     (style & TREE_MB_DEFBUTTON2) ? QMessageBox::Cancel : QMessageBox::Ok) ==
                       QMessageBox::Ok
                   ? (int)TREE_IDOK
                   : (int)TREE_IDCANCEL;
    };
}

MBookmark::~MBookmark()
{
    // The list closes its pop-up while the dialog's base deletes it: the
    // page is gone by then.
    if (folder_list_) {
        folder_list_->onChosen = nullptr;
        folder_list_->onCancelled = nullptr;
    }
    viewer_.StopAnimation();
    viewer_.Destroy();
    // make_menu_bar() may have made the sheet the bar's parent, and then deleting the page's
    // children would not reach it.
    delete menu_bar_;
}

// Null when the page stands alone or under another kind of parent; ShowMenuBar() then does
// nothing.
MSmartSheet *MBookmark::sheet() const { return dynamic_cast<MSmartSheet *>(parentWidget()); }

// Turns the dialog into a child widget of the parent and builds it. The size is set first because
// OnInitDialog() computes the viewer's rectangle from width() and height().
bool MBookmark::Open(QWidget *parent, QSize size)
{
    setParent(parent, Qt::Widget);
    resize(size);
    return OnInitDialog();
}

// Builds the page in dependency order: menu bar, top row, viewer, skin, tree, layout, then the
// first Refresh(). If the menu bar or the viewer cannot be made, it posts command -1 to the
// parent, or to the page itself without one, and returns false.
bool MBookmark::OnInitDialog()
{
    last_size_ = QSize();
    new_tab_ = false;
    setWindowTitle(Resources_String(STR_VB_TITLE));
    if (!make_menu_bar()) {
        QCoreApplication::postEvent(parentWidget() ? parentWidget() : this, new KitCommandEvent(-1));
        return false;
    }
    // 20 pixels at 96 dpi, scaled and rounded to the nearest pixel: at 144 dpi (2880 + 48) / 96
    // gives 30.
    bar_height_ = (20 * logicalDpiY() + 48) / 96;
    bar_ = new QWidget(this);
    auto *row = new QHBoxLayout(bar_);
    row->setContentsMargins(0, 0, 0, 0);
    label_ = new CTextStatic(QStringLiteral(" %1 ").arg(Resources_String(STR_VB_TITLE)), bar_);
    folder_list_ = new CDirComboBox(bar_);
    row->addWidget(label_);
    row->addWidget(folder_list_, 1);
    folder_list_->onChosen = [this](int index) {
        OnLevelChosen(index);
        focus_viewer();
    };
    folder_list_->onCancelled = [this] { focus_viewer(); };
    // Keys that reach the list or the label are passed on to the viewer by eventFilter().
    folder_list_->installEventFilter(this);
    label_->installEventFilter(this);
    // Keeps at least one column and one row for the viewer below the bar, even when the page has
    // no size yet.
    const int w = std::max(width(), 1), h = std::max(height(), bar_height_ + 1);
    viewer_.SetDpi(logicalDpiX());
    if (!viewer_.Create(0, bar_height_, w, h - bar_height_, this)) {
        QCoreApplication::postEvent(parentWidget() ? parentWidget() : this, new KitCommandEvent(-1));
        return false;
    }
    // A tap, a double tap and Enter all activate the item. A hold opens the context menu at the
    // held point, which is turned from viewer to screen coordinates.
    viewer_.onNotify = [this](uint32_t msg, int index) {
        switch (msg) {
        case TV_NOTIFY_TAP:
        case TV_NOTIFY_DOUBLE_TAP:
        case TV_NOTIFY_ENTER:
            OnItemActivated(index);
            break;
        case TV_NOTIFY_FOCUS:
            OnFocusChanged(index);
            break;
        case TV_NOTIFY_HOLD:
            OnItemContextMenu(index, viewer_.Window()->mapToGlobal(viewer_.HoldPoint()));
            break;
        default:
            break;
        }
    };
    // Must follow Create(), since the choice of pictures depends on the viewer's geometry.
    load_skin();
    // exchange() reads and clears the flag in one step, so a change reported just afterwards sets
    // it again and is not lost. The lock is held for the clearing alone and is released before the
    // tree is loaded.
    if (g_bBookmarksChanged.exchange(0)) {
        QMutexLocker hold(&g_BookmarkTreeLock);
        g_BookmarkTree.Clear();
    }
    LoadBookmarkTree(0);
    relayout(true);
    Refresh(false);
    (void)StartPruneThumbnailsThread();
    focus_viewer();
    return true;
}

// Makes the page's own menu bar and leaves it hidden until ShowMenuBar(true). False means that no
// bar could be created, which makes OnInitDialog() give up.
bool MBookmark::make_menu_bar()
{
    delete menu_bar_;   // the page is made again
    menu_bar_ = CDialogMenuBar::Create(this, VB_MENU_BAR);
    if (!menu_bar_)
        return false;
    // The bar posts its commands to the page; in a sheet it lies where the
    // sheet's own bar lies and is shown while the page is current.
    if (MSmartSheet *owner = sheet())
        menu_bar_->setParent(owner);
    menu_bar_->hide();
    // The entries are enabled again just before the menu opens, so they follow the node that is
    // current at that moment.
    if (QMenu *menu = menu_bar_->SubMenu(VB_SUB_MENU))
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateBarMenu(); });
    return true;
}

// Swaps the two bars of a sheet: the sheet's own bar gets the opposite visibility of the page's
// bar, so they do not cover each other. Outside a sheet nothing happens.
void MBookmark::ShowMenuBar(bool shown)
{
    MSmartSheet *owner = sheet();
    if (!menu_bar_ || !owner)
        return;
    if (shown) {
        menu_bar_->Place();
        menu_bar_->show();
        menu_bar_->raise();
        update_up_button();
        UpdateBarMenu();
    } else {
        menu_bar_->hide();
    }
    if (CDialogMenuBar *own = owner->MenuBar())
        own->setVisible(!shown);
}

bool MBookmark::OnSetActive()
{
    ShowMenuBar(true);
    return MDialog::OnSetActive();
}

bool MBookmark::OnKillActive()
{
    ShowMenuBar(false);
    return MDialog::OnKillActive();
}

// Commands posted by the menu bar arrive here. OK and Cancel go to the parent, the others to
// OnBarCommand(), and the event counts as handled even when no command matches.
bool MBookmark::event(QEvent *event)
{
    if (event->type() == KitCommandEvent::EventType()) {
        const int command = static_cast<KitCommandEvent *>(event)->Command();
        if (command == KIT_IDOK)
            PostOkToParent();
        else if (command == KIT_IDCANCEL)
            PostCancelToParent();
        else
            OnBarCommand(command);
        return true;
    }
    return MDialog::event(event);
}

// Filters the bar's commands before they reach OnCommand() or OnPageCommand(), repeating the
// conditions under which the entries are enabled, because a posted command can arrive after the
// current node has changed.
void MBookmark::OnBarCommand(int id)
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    switch (id) {
    // OnPageCommand() checks just that a parent exists. Without up_enabled_, going up from an item
    // of the top level would make the root itself current.
    case ID_VB_MENU_UP:
        if (up_enabled_)
            OnPageCommand(ID_VB_MENU_UP);
        return;
    case ID_VB_SHOW_MEMOS:
    case ID_VB_SHOW_HISTORY:
    case ID_VB_SHOW_FILES: {
        // The sheet's page-list commands for its pages 1, 2 and 3.
        const int page = id == ID_VB_SHOW_MEMOS ? 1 : id == ID_VB_SHOW_HISTORY ? 2 : 3;
        if (parentWidget())
            QCoreApplication::postEvent(parentWidget(), new KitCommandEvent(MENU_PAGE_FIRST + page));
        return;
    }
    case ID_VB_OPEN_NEW_TAB:
    case ID_VB_AUTO_CRUISE:
        // Only a bookmark opens or goes to auto-cruise.
        if (current && current != tree.TopItem() && !is_existing_folder(current))
            OnCommand(id);
        return;
    default:
        OnCommand(id);
        return;
    }
}

// Enables the menu's entries for the current node: with no node or the root, nothing can be
// opened, edited, deleted or moved; a folder can be edited, deleted and moved but not opened.
void MBookmark::UpdateBarMenu()
{
    QMenu *menu = menu_bar_ ? menu_bar_->SubMenu(VB_SUB_MENU) : nullptr;
    if (!menu)
        return;
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    const bool none = !current || current == tree.TopItem();
    const bool folder = is_existing_folder(current);
    for (QAction *a : menu->actions()) {
        const int id = a->data().toInt();
        // Without a tabCount service there is no limit; with one, the entry goes grey once
        // VB_MAX_TABS tabs are open.
        if (id == ID_VB_OPEN_NEW_TAB)
            a->setEnabled(!none && !folder && !(services.tabCount && services.tabCount() >= VB_MAX_TABS));
        else if (id == ID_VB_AUTO_CRUISE)
            a->setEnabled(!none && !folder);
        else if (id == ID_VB_EDIT || id == ID_VB_DELETE || id == ID_VB_MOVE)
            a->setEnabled(!none);
    }
}

// Copies up_enabled_, which Refresh() computes, to the button; it has to run again whenever the
// flag changes or a new bar is shown.
void MBookmark::update_up_button()
{
    QAction *up = menu_bar_ ? menu_bar_->Button(ID_VB_MENU_UP) : nullptr;
    if (!up)
        return;
    up->setText(Resources_String(STR_VB_UP));
    up->setEnabled(up_enabled_);
}

// Gives the viewer its pictures from the skin folder. The background and the arrows exist in two
// sets, chosen by the geometry: "vbl_bg.gif" for a wide layout, "vb_bg.gif" otherwise. The default
// pictures and the scroll bar images are shared by both.
void MBookmark::load_skin()
{
    const QString skin = GetSkinFolder() + u'/';
    const QString p = viewer_.Geometry().wide ? QStringLiteral("vbl_") : QStringLiteral("vb_");
    viewer_.SetBackground(skin + p + "bg.gif");
    viewer_.SetArrowImages(skin + p + "up.bmp", skin + p + "down.bmp", skin + p + "up_focus.bmp",
                           skin + p + "down_focus.bmp");
    viewer_.SetDefaultPictures(skin + "vb_default.bmp", skin + "vb_folder.bmp");
    if (CSkinScrollBar *bar = viewer_.PositionBar())
        (void)bar->LoadSkinImages(skin + "vb_bar_under.bmp", skin + "vb_bar_over.bmp");
}

// Fits the bar and the viewer to the page. Both rectangles are set on each call, but the costly
// layout and skin loading run only for a new size or when forced.
void MBookmark::relayout(bool force)
{
    const QSize size(std::max(width(), 1), std::max(height(), bar_height_ + 1));
    if (bar_)
        bar_->setGeometry(0, 0, size.width(), bar_height_);
    if (!viewer_.Window())
        return;
    viewer_.Window()->setGeometry(0, bar_height_, size.width(), size.height() - bar_height_);
    if (!force && size == last_size_)
        return;
    last_size_ = size;
    // The layout may change the track, and with it the skin's pictures.
    viewer_.Relayout();
    load_skin();
    // The second pass lays the wall out with the pictures just loaded, which may belong to the
    // other set.
    viewer_.Relayout();
}

void MBookmark::resizeEvent(QResizeEvent *event)
{
    MDialog::resizeEvent(event);
    if (menu_bar_ && sheet())
        menu_bar_->Place();
    // The input panel covers part of the page for a while: the wall keeps
    // its layout until the panel is gone.
    int32_t panel = 0;
    // While the panel is up, last_size_ keeps the old value too, so a return to the old size
    // afterwards rebuilds nothing. The first test covers resizes that come before the viewer
    // exists.
    if (!viewer_.Window() || GetInputPanelHeight(&panel))
        return;
    // Must be read before relayout(), which overwrites last_size_.
    const bool changed = event->size() != last_size_;
    relayout(false);
    if (changed)
        Refresh(false);
}

// Sends key presses and releases of the top row to the viewer, so that the arrow keys move the
// wall and not the selection in the folder list. Returning true keeps the key from the widget it
// was meant for.
bool MBookmark::eventFilter(QObject *watched, QEvent *event)
{
    const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease;
    if (key && viewer_.Window() && (watched == folder_list_ || watched == label_)) {
        QCoreApplication::sendEvent(viewer_.Window(), event);
        return true;
    }
    return MDialog::eventFilter(watched, event);
}

// Regaining the focus is the moment when changes made elsewhere to the bookmarks are picked up.
// The focus then goes on to the viewer, as the page itself handles no keys.
void MBookmark::focusInEvent(QFocusEvent *event)
{
    MDialog::focusInEvent(event);
    if (ReloadBookmarkTreeIfChanged())
        Refresh(false);
    focus_viewer();
}

void MBookmark::focus_viewer()
{
    if (viewer_.Window())
        viewer_.Window()->setFocus();
}

// Rebuilds the wall from the tree. The wall shows the siblings of the current node, that is the
// children of its parent, with the current node focused; for the root it shows the root's own
// children. With reload set, the shown folder is read from disk again first.
void MBookmark::Refresh(bool reload)
{
    // focusInEvent() can lead back here while the rebuild moves the focus. The flag is tested
    // before the lock is taken, so a nested call returns without touching either the lock or the
    // half-built wall.
    if (in_refresh_)
        return;
    in_refresh_ = true;
    QMutexLocker hold(&g_BookmarkTreeLock);
    CBookmarkTree &tree = g_BookmarkTree;
    viewer_.StopAnimation();
    // The items hold tree nodes, so they have to go before DeleteChildren() removes those nodes.
    viewer_.RemoveAllItems();
    Item current = tree.Current();
    if (!current) {
        current = tree.TopItem();
        tree.SetCurrent(current);
    }
    Item shown = nullptr;
    int focus = 0;
    if (current) {
        // Read now because the node may not survive the reload below; the label is then the one
        // way to find the item again.
        const QString label = tree.LabelOf(current);
        shown = tree.ParentOf(current) ? tree.ParentOf(current) : current;
        bool replaced = false;
        if (reload || tree.ChildCount(shown) == 0) {
            tree.DeleteChildren(shown);
            (void)tree.Populate(shown, tree.Filter());
            replaced = true;   // the current node may be gone: match by label
        }
        // A folder without entries cannot be shown, so the wall climbs until it finds some and
        // focuses the folder it came from. If the last bookmark of News is deleted, the parent of
        // News is shown with News focused. That node was not replaced, so it can be compared
        // directly again.
        while (tree.ChildCount(shown) == 0 && tree.ParentOf(shown)) {
            current = shown;
            tree.SetCurrent(current);
            shown = tree.ParentOf(shown);
            replaced = false;
        }
        const QString match = replaced ? label : tree.LabelOf(current);
        for (int i = 0; i < tree.ChildCount(shown); i++) {
            Item child = tree.ChildAt(shown, i);
            const bool folder = tree.KindOf(child) == DIR_ITEM_FOLDER;
            QString picture;
            // A bookmark whose picture file does not exist gets an empty path. The second line
            // also stays empty here: FillSecondLine() reads it when the item gets the focus, which
            // spares opening every shortcut now.
            if (!folder) {
                picture = GetThumbnailCompanionPath(tree.GetItemFullPath(child), false, QStringLiteral("vbt"));
                if (!file_exists(picture))
                    picture.clear();
            }
            viewer_.AddItem(folder ? RING_ITEM_FOLDER : RING_ITEM_BOOKMARK, picture, tree.LabelOf(child), QString(),
                            child);
            // 0 means both the first item and no match, so index 0 needs no test. With children A,
            // B and C and the label C, focus becomes 2; if C is gone it stays 0.
            if (focus == 0 && i >= 1 && ((!replaced && child == current) || tree.LabelOf(child) == match))
                focus = i;
        }
    }
    // Nothing to show even at the root: the root becomes current and the viewer is disabled.
    if (viewer_.ItemCount() == 0) {
        tree.SetCurrent(tree.TopItem());
        viewer_.SetItems(0);
        if (viewer_.Window())
            viewer_.Window()->setEnabled(false);
        viewer_.Redraw(true);
    } else {
        viewer_.SetItems(focus);
        // After a reload the old current node may be gone, so the tree takes the node of the item
        // that really has the focus.
        if (CImageListItem *item = viewer_.Item(viewer_.FocusIndex()))
            tree.SetCurrent(item->node);
        if (viewer_.Window())
            viewer_.Window()->setEnabled(true);
        focus_viewer();
        viewer_.Redraw(true);
    }
    fill_folder_list(shown);
    Item now = tree.Current();
    // Up needs a folder between the shown items and the root. For a bookmark in Favorites/News the
    // parent is News, so it is enabled; for News itself the parent is the root, so it is not.
    up_enabled_ = now && now != tree.TopItem() && tree.ParentOf(now) != tree.TopItem();
    update_up_button();
    in_refresh_ = false;
}

// Lists the path from the root down to the shown folder, one entry for each level, and selects the
// last. OnLevelChosen() relies on this order and count to turn an index back into a node.
void MBookmark::fill_folder_list(Item shown)
{
    if (!folder_list_)
        return;
    CBookmarkTree &tree = g_BookmarkTree;
    folder_list_->clear();
    if (!shown)
        return;
    const QFontMetrics metrics(folder_list_->font());
    const int room = std::max(width() - (label_ ? label_->width() : 0), 1);
    int depth = 0;
    for (Item n = shown; n; n = tree.ParentOf(n))
        depth++;
    // The walk goes upwards while each entry is inserted at the front, so the root ends up first.
    // For Favorites/News/Local the depth is 3: Local gets level 2 and four extra spaces, News two,
    // the root none.
    int level = depth - 1;
    for (Item n = shown; n; n = tree.ParentOf(n), level--) {
        const QString name = tree.ParentOf(n) ? tree.LabelOf(n) : GetFileTitle(GetFavoritesFolder());
        QString text = QStringLiteral("   ") + QString(2 * level, u' ') + name + QStringLiteral("   ");
        // Cuts characters from the end until the text fits beside the label, but keeps at least
        // one, so the loop ends however narrow the page is.
        while (text.size() > 1 && metrics.horizontalAdvance(text) > room)
            text.chop(1);
        folder_list_->insertItem(0, text);
    }
    folder_list_->setCurrentIndex(folder_list_->count() - 1);
}

// Goes up from the current item to the chosen level. The last entry is the folder already shown
// and is ignored, as is an index out of range.
void MBookmark::OnLevelChosen(int selection)
{
    const int n = folder_list_ ? folder_list_->count() : 0;
    if (selection < 0 || selection >= n - 1)
        return;
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    // With three entries and the first chosen, 3 - 1 - 0 gives two steps: from an item in Local to
    // Local, then to News. Refresh() then shows the root's children with News focused.
    for (int i = 0; i < n - 1 - selection && current && tree.ParentOf(current); i++)
        current = tree.ParentOf(current);
    tree.SetCurrent(current);
    Refresh(false);
}

// A bookmark closes the page with OK and opens in the active tab. A folder is entered by making
// its first child current, since Refresh() shows the siblings of the current node; a folder
// without children does nothing.
void MBookmark::OnItemActivated(int index)
{
    CImageListItem *item = viewer_.Item(index);
    if (!item || item->kind == RING_ITEM_PLACEHOLDER)
        return;
    CBookmarkTree &tree = g_BookmarkTree;
    if (item->kind == RING_ITEM_BOOKMARK) {
        tree.SetCurrent(item->node);
        new_tab_ = false;
        PostOkToParent();
        OpenCurrentBookmark();
        return;
    }
    if (Item first = tree.ChildAt(item->node, 0)) {
        tree.SetCurrent(first);
        Refresh(false);
    }
}

// Keeps the tree's current node equal to the focused item, which is the node the commands work on.
// The second line is filled once and then kept with the item.
void MBookmark::OnFocusChanged(int index)
{
    CImageListItem *item = viewer_.Item(index);
    if (!item || item->kind == RING_ITEM_PLACEHOLDER)
        return;
    if (item->secondLine.isEmpty())
        FillSecondLine(index);
    g_BookmarkTree.SetCurrent(item->node);
    UpdateBarMenu();
}

void MBookmark::FillSecondLine(int index)
{
    CImageListItem *item = viewer_.Item(index);
    if (!item || !item->node)
        return;
    CBookmarkTree &tree = g_BookmarkTree;
    if (item->kind == RING_ITEM_FOLDER) {
        // Folders are read from disk the first time they get the focus, which also gives
        // OnItemActivated() the children it needs.
        if (tree.ChildCount(item->node) == 0)
            (void)tree.Populate(item->node, tree.Filter());
        // The resource text is used as a printf format, so it must hold exactly one int conversion
        // for the count.
        item->secondLine = QString::asprintf(Resources_String(STR_VB_ENTRIES).toUtf8().constData(),
                                             tree.ChildCount(item->node));
    } else {
        QString url;
        item->secondLine = ReadInternetShortcut(tree.GetItemFullPath(item->node), &url) ? url : QString();
    }
}

// Opens the current bookmark, with new_tab_ deciding where; callers set that flag first. opened_
// stays unchanged when the node is no file or the shortcut cannot be read.
void MBookmark::OpenCurrentBookmark()
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    if (!current || tree.KindOf(current) != DIR_ITEM_FILE)
        return;
    const QString path = tree.GetItemFullPath(current);
    // The bookmark's style goes to the tab that is active before the
    // address opens; a missing preset is ignored.
    QString preset;
    if (services.applyStylePreset &&
        ReadStyleInfo(GetThumbnailCompanionPath(path, false, QStringLiteral("info")), &preset) && !preset.isEmpty())
        (void)services.applyStylePreset(preset);
    QString url;
    if (!ReadInternetShortcut(path, &url))
        return;
    if (services.openUrl)
        services.openUrl(url, new_tab_);
    opened_ = true;
}

// True when the tree calls the node a folder and the directory is still on disk; a null node gives
// false, so callers need no test of their own.
bool MBookmark::is_existing_folder(Item node) const
{
    return node && g_BookmarkTree.KindOf(node) == DIR_ITEM_FOLDER && folder_exists(g_BookmarkTree.GetItemFullPath(node));
}

// The folder in which something new is made for a node: the folder itself, or the one that holds a
// bookmark. Trailing slashes are cut, so "/fav/News/" becomes "/fav/News". The file system's root
// gives an empty string, which CreateBookmarkFolder() refuses.
QString MBookmark::folder_target(Item node) const
{
    const QString path = g_BookmarkTree.GetItemFullPath(node);
    if (is_existing_folder(node))
        return path;
    QString folder = GetFolderPart(path);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder == u"/" ? QString() : folder;
}

// Without a message box service the answer is Cancel, so nothing is deleted unasked.
int MBookmark::message(const QString &text, int caption, int style)
{
    return services.messageBox ? services.messageBox(text, Resources_String(caption), style) : (int)TREE_IDCANCEL;
}

// Builds the menu for one item, or returns null for a placeholder or a bad index. The caller owns
// the result and deletes it after use, although the page is its parent.
QMenu *MBookmark::BuildContextMenu(int index)
{
    CImageListItem *item = viewer_.Item(index);
    if (!item || item->kind == RING_ITEM_PLACEHOLDER)
        return nullptr;
    auto *menu = new QMenu(this);
    auto add = [&](int id, const QString &text) {
        QAction *a = menu->addAction(text);
        a->setData(id);
        return a;
    };
    QString label = g_BookmarkTree.LabelOf(item->node);
    if (label.size() > VB_LABEL_LIMIT)
        label = label.left(VB_LABEL_CUT) + QStringLiteral("...");
    // The first entry shows the item's name; OnItemContextMenu() ignores it when chosen.
    add(ID_VB_LABEL, label)->setEnabled(true);
    menu->addSeparator();
    add(ID_VB_OPEN_NEW_TAB, QStringLiteral("Open in new tab"))
        ->setEnabled(!(services.tabCount && services.tabCount() >= VB_MAX_TABS));
    add(ID_VB_ADD, QStringLiteral("Add bookmark"));
    add(ID_VB_EDIT, Resources_String(ID_VB_MENU_EDIT));
    add(ID_VB_DELETE, Resources_String(ID_VB_MENU_DELETE));
    add(ID_VB_MOVE, Resources_String(ID_VB_MENU_MOVE));
    add(ID_VB_NEW_FOLDER, Resources_String(ID_VB_MENU_NEW_FOLDER));
    add(ID_VB_AUTO_CRUISE, QStringLiteral("Add to auto-cruise"))->setEnabled(item->kind != RING_ITEM_FOLDER);
    return menu;
}

void MBookmark::OnItemContextMenu(int index, const QPoint &at)
{
    std::unique_ptr<QMenu> menu(BuildContextMenu(index));
    if (!menu || !services.runMenu)
        return;
    const int command = services.runMenu(menu.get(), at);
    if (command == 0 || command == ID_VB_LABEL)
        return;
    // The menu runs its own event loop, during which the wall may change, so the item is looked up
    // again instead of keeping a pointer from before.
    CImageListItem *item = viewer_.Item(index);
    if (!item)
        return;
    g_BookmarkTree.SetCurrent(item->node);
    OnCommand(command);
    // The command may have rebuilt the wall: the focused item is current.
    if (CImageListItem *focused = viewer_.Item(viewer_.FocusIndex()))
        if (focused->kind != RING_ITEM_PLACEHOLDER)
            g_BookmarkTree.SetCurrent(focused->node);
}

// Applies the rules of UpdateBarMenu() to a menu that uses the ID_VB_MENU_ ids, here without the
// limit on tabs.
void MBookmark::OnPageMenuPopup(QMenu *menu)
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    const bool none = !current || current == tree.TopItem();
    const bool folder = is_existing_folder(current);
    for (QAction *a : menu->actions()) {
        const int id = a->data().toInt();
        if (id == ID_VB_MENU_OPEN_NEW_TAB || id == ID_VB_MENU_AUTO_CRUISE)
            a->setEnabled(!none && !folder);
        else if (id == ID_VB_MENU_EDIT || id == ID_VB_MENU_DELETE || id == ID_VB_MENU_MOVE)
            a->setEnabled(!none);
    }
}

// Translates the ids of the page menu into those of OnCommand(). False tells the caller that the
// command is not one of this page.
bool MBookmark::OnPageCommand(int command)
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    switch (command) {
    case ID_VB_MENU_OPEN_NEW_TAB:
        if (current && tree.KindOf(current) != DIR_ITEM_FOLDER)
            OnCommand(ID_VB_OPEN_NEW_TAB);
        return true;
    case ID_VB_MENU_ADD:
        return OnCommand(ID_VB_ADD);
    case ID_VB_MENU_AUTO_CRUISE:
        return OnCommand(ID_VB_AUTO_CRUISE);
    case ID_VB_MENU_NEW_FOLDER:
        return OnCommand(ID_VB_NEW_FOLDER);
    case ID_VB_MENU_EDIT:
        return OnCommand(ID_VB_EDIT);
    case ID_VB_MENU_DELETE:
        return OnCommand(ID_VB_DELETE);
    case ID_VB_MENU_MOVE:
        return OnCommand(ID_VB_MOVE);
    case ID_VB_MENU_UP:
        // Making the parent current moves the wall one level up: from a bookmark in News, News
        // becomes current and is shown focused among its own siblings.
        if (current && tree.ParentOf(current)) {
            tree.SetCurrent(tree.ParentOf(current));
            Refresh(false);
        }
        return true;
    default:
        return false;
    }
}

// Runs a command on the tree's current node. True means that the id is known, even if nothing was
// done, for example because the root cannot be edited, deleted or moved. After a change the shown
// folder is read again with Refresh(true); otherwise most cases give the focus back to the viewer.
bool MBookmark::OnCommand(int id)
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    const bool root = current && current == tree.TopItem();
    switch (id) {
    case ID_VB_OPEN_NEW_TAB:
        // Must be set before OpenCurrentBookmark(), which passes it to the openUrl service.
        new_tab_ = true;
        PostOkToParent();
        OpenCurrentBookmark();
        return true;
    case ID_VB_ADD: {
        if (!current)
            return true;
        // A focused folder is one item of the wall, so the new bookmark goes beside it, into the
        // shown folder, not inside it.
        Item node = (tree.KindOf(current) == DIR_ITEM_FOLDER && tree.ParentOf(current)) ? tree.ParentOf(current) : current;
        const QString target = folder_target(node);
        QString title, url, display;
        // Without page information the editor starts with blank fields; clearing them drops
        // whatever a failed call may have filled in.
        if (!services.currentPageInfo || !services.currentPageInfo(&title, &url, &display))
            title.clear(), url.clear(), display.clear();
        if (services.editBookmark && services.editBookmark(true, target, title, url, display) == 1)
            Refresh(true);
        else
            focus_viewer();
        return true;
    }
    case ID_VB_EDIT: {
        if (!current || root)
            return true;
        int changed = 0;
        if (is_existing_folder(current))
            changed = RenameBookmarkFolder();
        else if (services.editBookmark)
            changed = services.editBookmark(false, tree.GetItemFullPath(current), QString(), QString(), QString()) != 2;
        if (changed)
            Refresh(true);
        else
            focus_viewer();
        return true;
    }
    case ID_VB_DELETE: {
        if (!current || root)
            return true;
        bool deleted = false;
        if (tree.KindOf(current) == DIR_ITEM_FILE) {
            const QString path = tree.GetItemFullPath(current);
            // Both arguments go in with one arg() call, so a "%2" inside the file name is not
            // taken for a placeholder.
            const QString text = QStringLiteral("\"%1\"\n%2").arg(GetFileTitle(path), Resources_String(STR_VB_DELETE_BOOKMARK));
            if (message(text, STR_VB_DELETE_BOOKMARK_CAPTION, TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) ==
                TREE_IDOK)
                deleted = DeletePath(path, false) == 1;
        } else {
            deleted = DeleteBookmarkFolder() == 1;
        }
        if (deleted)
            Refresh(true);
        return true;
    }
    case ID_VB_NEW_FOLDER: {
        Item restore = current;
        // Steps up to the shown folder so that CreateBookmarkFolder() works there and not inside
        // the focused folder. On failure the old node is made current again.
        if (current && tree.KindOf(current) == DIR_ITEM_FOLDER && tree.ParentOf(current))
            tree.SetCurrent(tree.ParentOf(current));
        if (CreateBookmarkFolder() == 1) {
            Refresh(true);
        } else {
            tree.SetCurrent(restore);
            focus_viewer();
        }
        return true;
    }
    case ID_VB_AUTO_CRUISE: {
        if (!current || root || tree.KindOf(current) == DIR_ITEM_FOLDER)
            return true;
        const QString path = tree.GetItemFullPath(current);
        QString url;
        if (ReadInternetShortcut(path, &url) && services.addAutoCruiseEntry)
            services.addAutoCruiseEntry(GetFileTitle(path), url);
        focus_viewer();
        return true;
    }
    case ID_VB_MOVE: {
        if (!current || root)
            return true;
        // Holds for one move: MoveBookmarkItem() hands the value to the chooser and then sets it
        // back to true.
        tree.allowLocationChange = false;
        if (MoveBookmarkItem() == 1)
            Refresh(true);
        else
            focus_viewer();
        return true;
    }
    default:
        return false;
    }
}

// Folder operations. ------------------------------------------------------------

int MBookmark::CreateBookmarkFolder()
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    if (!current || !services.nameEntry)
        return 0;
    const QString target = folder_target(current);
    if (target.isEmpty())
        return 0;
    QString created;
    if (services.nameEntry(target, NAME_MODE_NEW_FOLDER, &created) != TREE_IDOK)
        return 0;
    // The folder that received the new one is read again (what it held
    // stays) and the new folder becomes current.
    Item holder = is_existing_folder(current) ? current : tree.ParentOf(current);
    if (holder) {
        tree.SetCurrent(holder);
        (void)tree.Populate(holder, tree.Filter());
    }
    // The path is tried first, then the name among the holder's folders. If both fail, the holder
    // stays current.
    if (Item found = tree.FindItemByPath(created))
        tree.SetCurrent(found);
    else if (holder) {
        const QString name = GetFileNamePart(created);
        if (Item child = tree.FindChild(holder, name, DIR_ITEM_FOLDER))
            tree.SetCurrent(child);
    }
    return 1;
}

int MBookmark::RenameBookmarkFolder()
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    if (!is_existing_folder(current) || !services.nameEntry)
        return 0;
    QString renamed;
    if (services.nameEntry(tree.GetItemFullPath(current), NAME_MODE_RENAME, &renamed) != TREE_IDOK)
        return 0;
    // The new label is needed before the caller's Refresh(true), which finds the reread folder by
    // the label of the current node.
    tree.SetLabel(current, GetFileNamePart(renamed));
    return 1;
}

int MBookmark::DeleteBookmarkFolder()
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    if (!current || current == tree.TopItem())
        return 0;
    if (message(Resources_String(STR_FOLDER_DELETE), STR_FOLDER_DELETE_CAPTION,
                TREE_MB_OKCANCEL | TREE_MB_ICONQUESTION | TREE_MB_DEFBUTTON2) == TREE_IDCANCEL)
        return 0;
    if (DeletePath(tree.GetItemFullPath(current), true) != 1)
        return 0;
    // The parent has to be read before the node is deleted. It then becomes current, so the next
    // Refresh() shows the level of the parent, or the top level if the parent is the root.
    Item parent = tree.ParentOf(current);
    tree.DeleteItem(current);
    tree.SetCurrent(parent);
    return 1;
}

int MBookmark::MoveBookmarkItem()
{
    CBookmarkTree &tree = g_BookmarkTree;
    Item current = tree.Current();
    if (!current || current == tree.TopItem() || !services.chooseMoveTarget)
        return 0;
    const QString path = tree.GetItemFullPath(current);
    const QString favorites = tree.RootPath();
    const QString destination = services.chooseMoveTarget(path, favorites, tree.allowLocationChange);
    tree.allowLocationChange = true;
    if (destination.isEmpty())
        return 0;
    // Choosing the present place counts as done: 1 without touching a file.
    if (destination == path)
        return 1;
    const QString common = GetCommonFolder(favorites, path, destination);
    if (common == path)
        return 1;   // into the item itself
    if (!MoveBookmarkFile(path, destination)) {
        // Nothing moved: the tree stays as the files are.
        message(Resources_String(STR_WRITE_FAILED), STR_WRITE_FAILED_CAPTION, TREE_MB_OK | TREE_MB_ICONHAND);
        return 0;
    }
    // The files have moved by now, so the old node goes from the tree, its parent being read
    // first.
    Item parent = tree.ParentOf(current);
    tree.DeleteItem(current);
    tree.SetCurrent(parent);
    if (!common.isEmpty()) {
        const QString folder = GetFolderPartOrSelf(destination);
        QString trimmed = folder;
        while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
            trimmed.chop(1);
        // If the target folder is already in the tree, its children are read again so that the
        // moved item appears among them.
        if (Item found = tree.FindItemByPath(trimmed)) {
            tree.DeleteChildren(found);
            (void)tree.Populate(found, tree.Filter());
        }
        (void)tree.ExpandPath(trimmed);
        // The walk leaves the root current: the top level shows next.
        tree.SetCurrent(tree.TopItem());
    }
    return 1;
}

// Small controls. ----------------------------------------------------------------

CDirComboBox::CDirComboBox(QWidget *parent) : QComboBox(parent)
{
    // activated() fires for a choice by the user and not for setCurrentIndex(), so filling the
    // list does not navigate.
    connect(this, QOverload<int>::of(&QComboBox::activated), this, [this](int index) {
        if (onChosen)
            onChosen(index);
    });
}

void CDirComboBox::hidePopup()
{
    // Every close gives the focus back; a choice is reported after it.
    QComboBox::hidePopup();
    if (onCancelled)
        onCancelled();
}

CTextStatic::CTextStatic(const QString &text, QWidget *parent) : QWidget(parent), text_(text) {}

// updateGeometry() makes the layout ask for sizeHint() again, since the width follows the text.
void CTextStatic::SetText(const QString &text)
{
    text_ = text;
    updateGeometry();
    update();
}

QSize CTextStatic::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text_), metrics.height());
}

void CTextStatic::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(rect(), Qt::AlignCenter, text_);
}

// The capture preview. ----------------------------------------------------------

CThumbnailDialog::CThumbnailDialog(QWidget *parent) : QDialog(parent)
{
    // Without its template the picture is centred.
    (void)Kit_BuildTemplate(this, DLG_THUMBNAIL_PREVIEW, Kit_Screen());
    menu_bar_ = CDialogMenuBar::Create(this, SMALL_MENU_BAR);
}

bool CThumbnailDialog::event(QEvent *event)
{
    if (Kit_AcceptOrReject(this, event))
        return true;
    // The bar is placed anew at each resize; the event still goes on to the base class.
    if (event->type() == QEvent::Resize && menu_bar_)
        menu_bar_->Place();
    return QDialog::event(event);
}

QRect CThumbnailDialog::PictureRect() const { return PictureRect(Kit_Item(this, IDC_THUMBNAIL_HEADING)); }

// Places the picture below the heading and slightly indented, or in the middle of the dialog
// without one. Halves are rounded and then doubled, so both sides are even: 94 x 84 at 96 dpi, and
// 2 * 59 by 2 * 53, or 118 x 106, at 120 dpi.
QRect CThumbnailDialog::PictureRect(const QWidget *anchor) const
{
    const int dx = logicalDpiX(), dy = logicalDpiY();
    const QSize size(2 * ((47 * dx + 48) / 96), 2 * ((42 * dy + 48) / 96));
    if (!anchor)
        return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    const QRect a = anchor->geometry();
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the first row
    // below the heading.
    return QRect(QPoint(a.left() + (6 * dx + 48) / 96, a.bottom() + 1 + (2 * dy + 48) / 96), size);
}

void CThumbnailDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    const QRect picture = PictureRect();
    // The frame lies outside the picture: the widened rectangle in blue,
    // then the picture (or white) over its inside.
    const int fx = (logicalDpiX() + 48) / 96, fy = (logicalDpiY() + 48) / 96;
    // The frame is one pixel wide at 96 dpi and two at 144, where (144 + 48) / 96 gives 2.
    p.fillRect(picture.adjusted(-fx, -fy, fx, fy), Qt::blue);
    p.fillRect(picture, Qt::white);
    // Without a capture the white area stays. Otherwise the image is stretched to the whole
    // rectangle, whatever its proportions.
    CMemoryBitmap *capture = PageCapture_Current();
    if (capture && capture->Bitmap() && !capture->Bitmap()->isNull())
        p.drawImage(picture, *capture->Bitmap());
}
