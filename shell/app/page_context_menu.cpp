// page_context_menu.cpp: the menu a tap-and-hold on the page opens: open
// in a new tab, full screen, copy, the navigation, tab, save, search and
// view sub-menus.
#include <QMenu>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/page_view_ops.h"
#include "resources/resources.h"
#include "shell/app/document_ops.h"
#include "shell/app/main_frame.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/input_panel.h"

namespace {

// The schemes whose targets can be saved.
bool SavableScheme(const QString &url)
{
    int colon = url.indexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    QString scheme = url.left(colon).toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file");
}

}  // namespace

PageContextTarget PageContextTarget::FromHit(const HitRecord &hit)
{
    PageContextTarget target;
    if (hit.url) {
        target.has_link = true;
        target.link_url = QString::fromUtf8(Atom_Text(hit.url), Atom_Length(hit.url));
    }
    if (hit.link_text) {
        target.link_text = QString::fromUtf8((const char *)Heap_Lock(hit.link_text), HStr_Length(hit.link_text));
        Heap_Unlock(hit.link_text);
    }
    if (hit.resource && hit.resource->load && hit.resource->url) {
        target.has_image = true;
        target.image_url = QString::fromUtf8(Atom_Text(hit.resource->url), Atom_Length(hit.resource->url));
        target.image_load = hit.resource->load;
    }
    return target;
}

QString CMainFrame::TabMenuText(int i) const
{
    QString caption = strip_ && i < strip_->count() ? strip_->tabText(i).left(64) : QString();
    if (caption.isEmpty())
        caption = QStringLiteral("%1 %2").arg(Resources_String(IDS_TAB_NUMBERED)).arg(i + 1);
    // Menu texts are literal: "&" shows as itself.
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QMenu *CMainFrame::BuildPageContextMenu(const PageContextTarget &target, CBrowserTab *tab)
{
    ResetUrlBox();
    ShowInputPanel(0);
    auto *root = new QMenu(this);
    // An item with a command runs it; a disabled one has none.
    auto add = [this](QMenu *menu, const QString &text, int command, bool enabled = true) {
        QAction *action = menu->addAction(text);
        action->setData(enabled ? command : 0);
        action->setEnabled(enabled && (command == 0 || !FrameCommand_FindUpdate(command) || CommandEnabled(command)));
        if (enabled && command)
            connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    const bool room = TabCount() < MAX_TABS;
    add(root, QStringLiteral("Open in a new tab"), CMD_OPEN_LINK_NEW_TAB, room);
    if (target.has_link) {
        link_url_ = target.link_url;
        link_text_ = target.link_text;
    } else {
        link_url_ = tab ? tab->GetDocumentUrl() : QString();
        link_text_.clear();
    }
    root->addSeparator();
    add(root, Resources_String(full_screen_ ? IDS_FULL_SCREEN_LEAVE : IDS_FULL_SCREEN_ENTER), CMD_FULL_SCREEN_FRAME);
    root->addSeparator();
    add(root, QStringLiteral("Copy"), CMD_COPY);
    copy_link_url_ = target.has_link ? target.link_url : QString();
    add(root, QStringLiteral("Copy link address"), CMD_COPY_LINK, target.has_link);
    add(root, QStringLiteral("Select all"), CMD_SELECT_ALL);
    root->addSeparator();

    QMenu *navigation = root->addMenu(QStringLiteral("Go"));
    add(navigation, QStringLiteral("Back"), CMD_BACK);
    add(navigation, QStringLiteral("Forward"), CMD_FORWARD);
    navigation->addSeparator();
    add(navigation, QStringLiteral("Bookmarks"), CMD_OPEN_ITEM_PAGE0);

    QMenu *tabs = root->addMenu(QStringLiteral("Tabs"));
    add(tabs, QStringLiteral("New tab"), CMD_NEW_TAB, room);
    add(tabs, QStringLiteral("Close tab"), CMD_CLOSE_TAB, TabCount() >= 2);
    tabs->addSeparator();
    int current = strip_ ? strip_->currentIndex() : active_;
    for (int i = 0; i < TabCount(); i++) {
        QAction *item = add(tabs, TabMenuText(i), CMD_TAB_FIRST + i);
        item->setCheckable(true);
        item->setChecked(i == current);
    }

    QMenu *save = root->addMenu(QStringLiteral("Save"));
    image_url_ = target.has_image ? target.image_url : QString();
    // The image is held for its save command while the menu is open.
    HoldResource(Documents(), image_url_, target.has_image ? target.image_load : nullptr);
    add(save, QStringLiteral("Save image..."), CMD_SAVE_PAGE, target.has_image);
    add(save, QStringLiteral("Save link target..."), CMD_SAVE_LINK, target.has_link && SavableScheme(target.link_url));

    if (search_shortcut_engine_[0] >= 0) {
        QMenu *search = root->addMenu(QStringLiteral("Search"));
        for (int i = 0; i < 5 && search_shortcut_engine_[i] >= 0; i++)
            add(search, search_shortcut_name_[i], CMD_SEARCH_SHORTCUT_FIRST + i);
    }

    QMenu *view = root->addMenu(QStringLiteral("View"));
    auto radio_menu = [&](const QString &title, const std::vector<std::pair<int, const char *>> &items, int marked) {
        QMenu *menu = view->addMenu(title);
        for (const auto &item : items) {
            if (item.first == 0) {
                menu->addSeparator();
                continue;
            }
            QAction *action = add(menu, QString::fromUtf8(item.second), item.first);
            action->setCheckable(true);
            action->setChecked(item.first == marked);
        }
    };
    radio_menu(QStringLiteral("Text size"),
               {{32808, "Largest"}, {32809, "Larger"}, {32810, "Medium"}, {32811, "Smaller"}, {32812, "Smallest"}},
               CMD_TEXT_SIZE_FIRST + TextSizeLevel());
    int mode = tab && tab->window && host_ ? host_->GetWindowMode(tab->window) : 0;
    radio_menu(QStringLiteral("Browsing mode"), {{33018, "Mode 0"}, {33019, "Mode 1"}, {33021, "Mode 3"}, {33020, "Mode 2"}},
               CMD_BROWSING_MODE_FIRST + (mode >= 0 && mode <= 3 ? mode : 0));
    radio_menu(QStringLiteral("Display mode"), {{32912, "Normal"}, {32913, "Fit to screen"}, {32914, "Wide tables in bands"}},
               CMD_DISPLAY_MODE_FIRST + DisplayModeOf(tab));
    int zoom = ActiveZoom();
    const int zoom_marks[5] = {25, 50, 75, 100, 125};
    int zoom_mark = 0;
    for (int i = 0; i < 5; i++)
        if (zoom_marks[i] == zoom)
            zoom_mark = CMD_ZOOM_FIRST + i;
    radio_menu(QStringLiteral("Zoom"),
               {{33026, "125%"}, {33025, "100%"}, {33024, "75%"}, {33023, "50%"}, {33022, "25%"}, {0, nullptr},
                {CMD_ZOOM_IN, "Zoom in"}, {CMD_ZOOM_OUT, "Zoom out"}},
               zoom_mark);
    return root;
}

void CMainFrame::ShowPageContextMenu(QPoint screen, const PageContextTarget &target, CBrowserTab *tab)
{
    QMenu *menu = BuildPageContextMenu(target, tab);
    if (services_.run_menu)
        services_.run_menu(menu);
    else
        menu->exec(screen);
    menu->deleteLater();
    // The menu's commands have run: the page's own save command saves the
    // page again.
    image_url_.clear();
    HoldResource(Documents(), QString(), nullptr);
}
