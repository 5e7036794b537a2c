// display_commands.cpp: the frame's table dispatch and the display
// settings commands: text size, zoom, display and browsing modes, virtual
// canvas, images, animation, drag scrolling, encodings and the display
// menu that shows them.
#include <QActionGroup>
#include <QLocale>
#include <QMenu>

#include <iterator>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/frame_load.h"
#include "engine/base/charset.h"
#include "resources/resources.h"
#include "shell/app/browser_pref.h"
#include "shell/app/main_frame.h"
#include "shell/app/style_presets.h"
#include "shell/host/browser_host_base.h"
#include "shell/host/page_pane.h"
#include "shell/host/window_options.h"

namespace {

// The step of each text-size level over FontSizeOffset.
constexpr int kTextSizeSteps[5] = {169, 130, 100, 77, 59};
// The zoom of each zoom command, from CMD_ZOOM_FIRST.
constexpr int kZoomSteps[10] = {25, 50, 75, 100, 125, 150, 200, 250, 300, 400};
// The zoom items the menu marks (the first five steps).
constexpr int kMarkedZoomSteps = 5;

// Each row ties a canvas command to the size it sets. OnDisplayCommand applies the rows,
// MakeDisplayMenu makes the menu items from them and UpdateMainMenu finds the marked item in them.
// UpdateMainMenu clears marks by walking the ids from CMD_CANVAS_NONE to CMD_CANVAS_1024, so the
// id of a new row has to lie in that range.
struct CanvasCommand {
    int command;
    int width, height;
};
// The size -1, -1 means no virtual canvas; the menu shows a negative width as "None".
constexpr CanvasCommand kCanvasCommands[] = {
    {CMD_CANVAS_NONE, -1, -1},        {CMD_CANVAS_640, 640, 640},   {CMD_CANVAS_800, 800, 800},
    {CMD_CANVAS_800_1024, 800, 1024}, {CMD_CANVAS_1024, 1024, 1024},
};

// The encodings menu's layout: untitled, the automatic item at the top;
// each titled group a sub-menu. Every row of kEncodingCommands is in one group.
constexpr int32_t kNoCharset = -2;
// A null title puts the charsets straight into the encodings menu. The list is filled from the
// front and kNoCharset ends it, so an entry after a gap would not be shown. The end mark is -2
// because -1 is a real entry, the automatic item.
struct EncodingGroup {
    const char *title;
    int32_t charsets[3];
};
constexpr EncodingGroup kEncodingGroups[] = {
    {nullptr, {-1, kNoCharset, kNoCharset}},
    {"Japanese", {1, 2, 3}},
    {"Chinese", {9, 12, kNoCharset}},
    {"Korean", {7, kNoCharset, kNoCharset}},
    {"Western", {4, kNoCharset, kNoCharset}},
    {"Central European", {15, 16, kNoCharset}},
    {"Baltic", {13, 14, kNoCharset}},
    {"Cyrillic", {17, 18, 19}},
    {"Greek", {20, 21, kNoCharset}},
    {"Turkish", {25, 26, kNoCharset}},
    {"Unicode", {32, kNoCharset, kNoCharset}},
};

// Browsing mode of the preference (its stored order) to the window's.
int BrowsingModeOfPref(int value)
{
    // Values 2 and 3 trade places: a stored 2 gives window mode 3 and a stored 3 gives window mode
    // 2. A value outside 1 to 3 gives mode 0.
    switch (value) {
    case 1: return 1;
    case 2: return 3;
    case 3: return 2;
    default: return 0;
    }
}

}  // namespace

// ---- The tab's display setters

bool CBrowserTab::SetZoom(int percent)
{
    CBrowserHostBase *host = frame ? frame->Host() : nullptr;
    // True is returned only when the host was called, so a caller can skip the costly layout when
    // the zoom is already the wanted one.
    if (!host || !window || host->GetZoom(window) == percent)
        return false;
    host->SetZoom(window, percent, 0);
    return true;
}

// Same contract as SetZoom: false means nothing changed. The text size command lays out again only
// on true, while the two preference methods ignore the result because they end with a layout
// anyway.
bool CBrowserTab::SetFontScale(int percent)
{
    CBrowserHostBase *host = frame ? frame->Host() : nullptr;
    if (!host || !window || host->GetTextSize(window) == percent)
        return false;
    host->SetTextSize(window, percent, 0);
    return true;
}

// The mode is kept in the tab as well as sent to the host; DisplayModeOf reads the tab's copy and
// does not ask the host for this option.
void CBrowserTab::SetDisplayMode(bool on)
{
    display_mode = on;
    if (CBrowserHostBase *host = frame ? frame->Host() : nullptr)
        host->SetWindowOption(window, OPTION_SMALL_SCREEN, on ? TABLE_MODE_SMALL_SCREEN : 0);
}

// Unlike the display mode, this flag has no copy in the tab: DisplayModeOf reads it back from the
// host.
void CBrowserTab::SetDisplayFlag(bool on)
{
    if (CBrowserHostBase *host = frame ? frame->Host() : nullptr)
        host->SetWindowOption(window, OPTION_DISPLAY_FLAG, on ? 1 : 0);
}

// The setters leave the layout to their caller, so that several settings can be changed and then
// laid out once.
void CBrowserTab::Reformat()
{
    if (CBrowserHostBase *host = frame ? frame->Host() : nullptr)
        host->RefreshWindowLayout(window, 0);
}

// The canvas size is brought up to date before the layout is refreshed. A tab without a pane still
// gets the refresh.
void CBrowserTab::ApplyLayout()
{
    if (pane)
        pane->UpdateCanvasSize();
    Reformat();
}

// ---- The table

void CMainFrame::RunCommand(int command)
{
    // The table comes first: a command with a row never reaches the switch below, even if it has a
    // case there.
    if (const FrameCommandRow *row = FrameCommand_Find(command)) {
        RunRow(*row, command);
        return;
    }
    // Commands listed as unserved stop here; otherwise they would fall through to
    // OnNavigationCommand.
    if (FrameCommand_IsUnserved(command))
        return;
    switch (command) {
    case CMD_FULL_SCREEN: ToggleFullScreen(); return;
    case CMD_APP_EXIT: close(); return;
    default:
        // Not the frame's: the application's.
        OnNavigationCommand(command);
        return;
    }
}

// The table is searched by the pair of box and notification code, and the box's id then takes the
// place of the command id in RunRow. A notification without a row is ignored.
void CMainFrame::OnBoxNotify(int box, int code)
{
    if (const FrameCommandRow *row = FrameCommand_Find(box, code))
        RunRow(*row, box);
}

bool CMainFrame::OnUpdateQuery(int command)
{
    // The answer is whether the command is enabled. A command without an update row has no
    // condition and counts as enabled.
    const FrameCommandRow *row = FrameCommand_FindUpdate(command);
    if (!row)
        return true;
    if (services_.row_seen)
        services_.row_seen(*row, command);
    // Asking about this row also refreshes the menu's marks and sub-menus, so the query has a side
    // effect.
    if (row->handler == FrameHandler::UpdateMainMenu)
        UpdateMainMenu();
    if (command == CMD_CUT || command == CMD_COPY || command == CMD_PASTE || command == CMD_SELECT_ALL)
        return EditCommandEnabled(command);
    // Animation can be chosen only while pictures are shown. The option bit is set when they are
    // hidden, so a clear bit enables the command.
    if (command == CMD_ANIMATION) {
        EngineContext *ctx = Engine();
        CBrowserTab *tab = GetActiveTab();
        return ctx && tab && tab->window && host_ &&
               (host_->GetWindowOption(tab->window, OPTION_IMAGE_DISPLAY) & OPTION_B_IMAGE_DISPLAY) == 0;
    }
    return CommandEnabled(command);
}

// The id is a command or, from OnBoxNotify, the id of a box. The row_seen hook hears of the row
// before its action runs.
void CMainFrame::RunRow(const FrameCommandRow &row, int id)
{
    if (services_.row_seen)
        services_.row_seen(row, id);
    switch (row.handler) {
    case FrameHandler::Navigation: OnNavigationCommand(id); return;
    case FrameHandler::Bar: OnBarCommand(id); return;
    case FrameHandler::AddressBar: ToggleBar(id, LOCATION_ADDRESS, &CMainFrame::ShowAddressBar); return;
    case FrameHandler::AutoCruiseBarShow:
        // The separate show and hide commands are mapped onto the one bar command. It runs only
        // when the bar's bit disagrees with the request, so showing a bar that is already shown
        // does nothing.
        if (id == CMD_SHOW_AUTO_CRUISE_BAR ? !(location_bar_ & LOCATION_AUTO_CRUISE)
                                           : (location_bar_ & LOCATION_AUTO_CRUISE) != 0)
            OnBarCommand(CMD_AUTO_CRUISE_BAR);
        return;
    case FrameHandler::Connect: OnConnect(); return;
    case FrameHandler::SearchBoxNotify: OnBarCommand(CMD_SEARCH); return;
    case FrameHandler::EngineListNotify:
        // The index is -1 while nothing is selected; the stored search engine is then left as it
        // was.
        if (pref_ && engine_list_->currentIndex() >= 0)
            pref_->InternetSearchIndex = engine_list_->currentIndex();
        return;
    case FrameHandler::AutoCruiseListNotify: OpenAutoCruiseEntry(auto_cruise_->currentIndex()); return;
    case FrameHandler::FullScreen: OnFullScreen(); return;
    case FrameHandler::RefreshFullScreen: RefreshFullScreenView(); return;
    // These share one method, which needs both values: the handler picks the case and the id gives
    // the index inside that case.
    case FrameHandler::TextSize: case FrameHandler::Zoom: case FrameHandler::ZoomIn: case FrameHandler::ZoomOut:
    case FrameHandler::DisplayMode: case FrameHandler::BrowsingMode: case FrameHandler::VirtualCanvas:
    case FrameHandler::Images: case FrameHandler::Animation: case FrameHandler::ScrollMode:
    case FrameHandler::DisplayReset: case FrameHandler::Encoding: case FrameHandler::StylePreset:
        OnDisplayCommand(row.handler, id);
        return;
    case FrameHandler::Cut: case FrameHandler::Copy: case FrameHandler::Paste: case FrameHandler::SelectAll:
        OnEditCommand(id);
        return;
    case FrameHandler::StyleManager: {
        // The preset menu is built from the stored presets the next time it opens.
        CStyleManagerDialog dialog(this);
        // When the run_dialog hook is set it takes over showing the dialog, and the modal loop is
        // not entered here.
        if (services_.run_dialog)
            services_.run_dialog(&dialog);
        else
            dialog.DoModal();
        return;
    }
    // The id becomes an index from 0; OnPageTask checks its range.
    case FrameHandler::PageTask: OnPageTask(id - CMD_PAGE_TASK_FIRST); return;
    case FrameHandler::NoAction:
    default:
        return;
    }
}

// ---- Display commands

int CMainFrame::ActiveZoom()
{
    // Without a window the zoom counts as 100, so the menu and the zoom steps have a number to
    // work with.
    CBrowserTab *tab = GetActiveTab();
    return tab && tab->window && host_ ? host_->GetZoom(tab->window) : 100;
}

// The level is the index of a text size item. Without a window the size is taken as offset + 100,
// the middle step, and without preferences the answer is 2, the item labelled "Medium".
int CMainFrame::TextSizeLevel()
{
    CBrowserTab *tab = GetActiveTab();
    int offset = pref_ ? pref_->FontSizeOffset : 0;
    int size = tab && tab->window && host_ ? host_->GetTextSize(tab->window) : offset + 100;
    return pref_ ? pref_->FontSizeIndex(size) : 2;
}

// The modes are 0 normal, 1 display flag only, 2 small screen with the display flag. The tab's
// display_mode has to be tested first: mode 2 sets the flag too and would otherwise be reported as
// 1.
int CMainFrame::DisplayModeOf(CBrowserTab *tab)
{
    if (!tab)
        return 0;
    if (tab->display_mode)
        return 2;
    return host_ && host_->GetWindowOption(tab->window, OPTION_DISPLAY_FLAG) ? 1 : 0;
}

// Both options are cleared before the new ones are set, so no part of the old mode stays behind.
// Going from 2 to 1, for example, has to drop the small screen option. Mode 0 is just the
// clearing.
void CMainFrame::ApplyDisplayMode(CBrowserTab *tab, int mode)
{
    if (!tab)
        return;
    tab->SetDisplayMode(false);
    tab->SetDisplayFlag(false);
    if (mode == 1) {
        tab->SetDisplayFlag(true);
    } else if (mode == 2) {
        tab->SetDisplayMode(true);
        tab->SetDisplayFlag(true);
    }
    // One layout at the end covers all the option changes above.
    tab->Reformat();
}

// A null tab is accepted, and the page is laid out again only if the zoom really changed.
void CMainFrame::SetZoomOf(CBrowserTab *tab, int percent)
{
    if (tab && tab->SetZoom(percent))
        tab->Reformat();
}

// The tab, its window, the engine and the preferences may each be missing, so every case tests the
// ones it uses and does nothing without them.
void CMainFrame::OnDisplayCommand(FrameHandler handler, int command)
{
    CBrowserTab *tab = GetActiveTab();
    BrowserWindow *window = tab ? tab->window : nullptr;
    EngineContext *ctx = Engine();
    switch (handler) {
    case FrameHandler::TextSize: {
        int offset = pref_ ? pref_->FontSizeOffset : 0;
        // The wanted size is the step plus the user's offset: with an offset of 10 the second item
        // gives 10 + 130 = 140. The index is taken straight from the id, so the table may route
        // only the five text size ids here.
        if (tab && tab->SetFontScale(offset + kTextSizeSteps[command - CMD_TEXT_SIZE_FIRST]))
            tab->Reformat();
        return;
    }
    // The id's distance from CMD_ZOOM_FIRST is the index, so the third zoom command sets 75. Only
    // the ten zoom ids may arrive with this handler.
    case FrameHandler::Zoom: SetZoomOf(tab, kZoomSteps[command - CMD_ZOOM_FIRST]); return;
    case FrameHandler::ZoomIn: {
        int zoom = ActiveZoom();
        // The limit is tested on the present zoom, before the step is added; at ZOOM_MAX the
        // command does nothing.
        if (zoom < ZOOM_MAX)
            SetZoomOf(tab, zoom + ZOOM_STEP);
        return;
    }
    case FrameHandler::ZoomOut: {
        int zoom = ActiveZoom();
        // The mirror of zooming in: at ZOOM_MIN or below nothing changes.
        if (zoom > ZOOM_MIN)
            SetZoomOf(tab, zoom - ZOOM_STEP);
        return;
    }
    case FrameHandler::DisplayMode:
        ResetUrlBox();
        ApplyDisplayMode(tab, command - CMD_DISPLAY_MODE_FIRST);
        return;
    case FrameHandler::BrowsingMode:
        if (window && host_) {
            // The mode is set first, so that the redisplay after it already runs under the new
            // mode.
            host_->SetWindowMode(command - CMD_BROWSING_MODE_FIRST, window);
            host_->RedisplayWindow(window, 1);
        }
        return;
    case FrameHandler::VirtualCanvas:
        if (!tab)
            return;
        // The size comes from the row with this command. If no row matched, the canvas would keep
        // its size and only the update below would run.
        for (const CanvasCommand &canvas : kCanvasCommands)
            if (canvas.command == command)
                tab->pane->SetVirtualCanvas(canvas.width, canvas.height);
        tab->pane->UpdateCanvasSize();
        return;
    case FrameHandler::Images:
        if (ctx && window && host_) {
            // The option tells that pictures are hidden, the reverse of the menu's mark, so a set
            // bit is cleared to show them again.
            bool hidden = (host_->GetWindowOption(window, OPTION_IMAGE_DISPLAY) & OPTION_B_IMAGE_DISPLAY) != 0;
            host_->SetWindowOption(window, OPTION_IMAGE_DISPLAY, hidden ? 0 : OPTION_B_IMAGE_DISPLAY);
        }
        return;
    case FrameHandler::Animation:
        // This option is on when it is not 0, with no reversal as for pictures, so its negation is
        // the new value.
        if (ctx && window && host_)
            host_->SetWindowOption(window, OPTION_ANIMATION, !host_->GetWindowOption(window, OPTION_ANIMATION));
        return;
    case FrameHandler::ScrollMode:
        if (pref_) {
            // The button face is chosen from the mode being left: 6 when scrolling goes off, 9
            // when it goes on. It has to be set before the next line flips the preference.
            SetButtonFace(CMD_SCROLL_MODE, pref_->ScrollMode ? 6 : 9);
            pref_->ScrollMode = pref_->ScrollMode ? 0 : 1;
        }
        return;
    case FrameHandler::DisplayReset: ResetDisplayToPrefs(); return;
    case FrameHandler::StylePreset: {
        // A slot emptied since the menu was built applies nothing.
        CStylePreset preset;
        if (tab && preset.Load(command - CMD_STYLE_PRESET_FIRST))
            ApplyStylePreset(preset, tab, window, ctx, 1);
        return;
    }
    case FrameHandler::Encoding: {
        int32_t charset = -1;
        // The window is shown again only if the command belongs to a charset; an unknown command
        // leaves the page alone.
        if (window && host_ && Encoding_CharsetOfCommand(command, &charset))
            host_->RedisplayWithCharset(window, charset, -1);
        return;
    }
    default: return;
    }
}

// Puts the active tab back to the stored settings. Everything needed is tested up front, so a
// reset is never left half done for want of one of these objects.
void CMainFrame::ResetDisplayToPrefs()
{
    CBrowserTab *tab = GetActiveTab();
    if (!Engine() || !tab || !tab->window || !host_ || !pref_)
        return;
    BrowserWindow *window = tab->window;
    // The stored browsing mode has its own order and must be converted first; a stored 2 is window
    // mode 3.
    host_->SetWindowMode(BrowsingModeOfPref(pref_->BrowsingMode), window);
    // The results of these two are not needed, since ApplyDisplayMode below ends with a layout in
    // any case.
    tab->SetZoom(pref_->fZoomPercentage);
    tab->SetFontScale(pref_->FontSize);
    // The preference says whether to show pictures and the option whether to hide them, so the
    // value is turned round here but not for animation.
    host_->SetWindowOption(window, OPTION_IMAGE_DISPLAY, pref_->DisplayImage ? 0 : OPTION_B_IMAGE_DISPLAY);
    host_->SetWindowOption(window, OPTION_ANIMATION, pref_->AnimateImage ? 1 : 0);
    // The starting values mean no virtual canvas and stand if the preference call leaves them
    // alone.
    int width = -1, height = -1;
    pref_->GetVirtualCanvasSize(&width, &height);
    tab->pane->SetVirtualCanvas(width, height);
    int mode = 0;
    // Table layout 0 becomes mode 1 with FitIntoPane and mode 0 without it. Layout 2 is always
    // mode 2, and other values are mode 0.
    if (pref_->TableLayout == 0) {
        mode = pref_->FitIntoPane ? 1 : 0;
    } else if (pref_->TableLayout == 2) {
        mode = 2;
        // Mode 2 always sets the display flag, so the preference is switched on to agree with it.
        // The reset can therefore change a stored setting.
        if (pref_->FitIntoPane == 0)
            pref_->FitIntoPane = 1;
    }
    ApplyDisplayMode(tab, mode);
}

// Brings the preferences to every tab that has a window, not just the active one. Zoom, text size
// and display mode stay as each tab has them; ResetDisplayToPrefs is the method that restores
// those.
void CMainFrame::ApplyDisplayPrefsToTabs()
{
    if (!host_ || !pref_)
        return;
    const bool table = pref_->DisplayTable != 0, wrap = pref_->WordWrap != 0;
    const bool script_off = pref_->ScriptInhibitExecute != 0, focus = pref_->SetFocus != 0;
    const bool kinsoku = pref_->Kinsoku != 0;
    // Line breaking by Japanese rules is a setting only for Japanese users.
    const bool japanese = QLocale::system().language() == QLocale::Japanese;
    // Each setting that is on adds its own bit: the default and style attribute settings together
    // give 0x20 | 0x400 = 0x420.
    const int style_wanted = (pref_->CSSInhibitDefault ? 0x20 : 0) | (pref_->CSSInhibitImport ? 0x100 : 0) |
                             (pref_->CSSInhibitLink ? 0x80 : 0) | (pref_->CSSInhibitStyleAttr ? 0x400 : 0) |
                             (pref_->CSSInhibitStyleTag ? 0x200 : 0);
    for (CBrowserTab *tab : tabs_) {
        BrowserWindow *window = tab->window;
        if (!window)
            continue;
        // Options whose TRUE clears their bit: the bit is set when the preference is 0.
        host_->SetWindowOption(window, OPTION_A_BIT_3, table ? 1 : 0);
        host_->SetWindowOption(window, OPTION_A_BIT_7, wrap ? 1 : 0);
        host_->SetWindowOption(window, OPTION_FOCUS, focus ? 1 : 0);
        if (japanese)
            host_->SetWindowOption(window, OPTION_A_BIT_8, kinsoku ? 1 : 0);
        int style_now = host_->GetWindowOption(window, OPTION_STYLE_RESTRICTIONS) & OPTION_B_STYLE_RESTRICTIONS;
        // The value passed is the set of bits that differ, not the wanted mask. With 0x120 now and
        // 0x0A0 wanted it is 0x180. When both agree there is no call.
        if (style_now != style_wanted)
            host_->SetWindowOption(window, OPTION_STYLE_RESTRICTIONS, style_now ^ style_wanted);
        int script_now = host_->GetWindowOption(window, OPTION_SCRIPT_RESTRICTIONS);
        int script_wanted = script_off ? 0x800 : 0;
        // The same scheme with a single bit: if 0x800 is set now and scripts are to run, 0x800 is
        // passed as the difference.
        if ((script_now & OPTION_B_SCRIPT_RESTRICTIONS) != script_wanted)
            host_->SetWindowOption(window, OPTION_SCRIPT_RESTRICTIONS,
                                   (script_now & OPTION_B_SCRIPT_RESTRICTIONS) ^ script_wanted);
        tab->SetZoom(host_->GetZoom(window));
        tab->SetFontScale(host_->GetTextSize(window));
        bool flag = host_->GetWindowOption(window, OPTION_DISPLAY_FLAG) != 0;
        tab->SetDisplayFlag(flag);
        tab->SetDisplayMode(tab->display_mode);
        // Mode 2 consists of both options, so a tab in it gets the display flag whatever the host
        // reported for it.
        if (tab->display_mode)
            tab->SetDisplayFlag(true);
        // The layout comes last, after all options of this tab are in place.
        tab->ApplyLayout();
    }
}

// ---- The display menu

void CMainFrame::MakeDisplayMenu(QMenu *parent)
{
    // The fixed items are built here with their commands. Marks and the contents of the style,
    // tabs and search menus are left to UpdateMainMenu.
    QMenu *edit = parent->addMenu(QStringLiteral("Edit"));
    const std::pair<int, const char *> edits[] = {
        {CMD_CUT, "Cut"}, {CMD_COPY, "Copy"}, {CMD_PASTE, "Paste"}, {CMD_SELECT_ALL, "Select all"}};
    for (const auto &item : edits) {
        QAction *action = edit->addAction(QString::fromUtf8(item.second));
        // The id is copied to a local so that the lambda keeps a value of its own and not a
        // reference into the array, which is gone once this method returns.
        int command = item.first;
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        // The edit items are kept apart from display_actions_, so DisplayAction does not find
        // them.
        menu_actions_.push_back(action);
    }
    display_menu_ = parent->addMenu(QStringLiteral("View"));
    // The command id is stored as the action's data, the key DisplayAction searches by. Items in a
    // group and the three on/off items can be checked; zoom in and zoom out are plain commands.
    auto add = [this](QMenu *menu, int command, const QString &text, QActionGroup *group) {
        QAction *action = menu->addAction(text);
        action->setData(command);
        action->setCheckable(group != nullptr || command == CMD_IMAGES || command == CMD_ANIMATION ||
                             command == CMD_SCROLL_MODE);
        if (group)
            group->addAction(action);
        // The signal is triggered and not toggled: UpdateMainMenu sets marks with setChecked,
        // which does not emit triggered, so refreshing the menu runs no command.
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        display_actions_.push_back(action);
        return action;
    };
    // Checking one item clears the others, but a group may also have no mark at all.
    // UpdateMainMenu leaves the zoom group like that when the zoom is not a marked step.
    auto radio = [](QMenu *menu) {
        auto *group = new QActionGroup(menu);
        group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
        return group;
    };
    QMenu *text = display_menu_->addMenu(QStringLiteral("Text size"));
    QActionGroup *g = radio(text);
    // The names follow the order of kTextSizeSteps, from 169 down to 59; both must be changed
    // together.
    const char *sizes[5] = {"Largest", "Larger", "Medium", "Smaller", "Smallest"};
    for (int i = 0; i < 5; i++)
        add(text, CMD_TEXT_SIZE_FIRST + i, QString::fromUtf8(sizes[i]), g);
    QMenu *zoom = display_menu_->addMenu(QStringLiteral("Zoom"));
    g = radio(zoom);
    // The texts are made from the table the command uses, so the item that reads "75%" also sets
    // 75.
    for (int i = 0; i < 10; i++)
        add(zoom, CMD_ZOOM_FIRST + i, QStringLiteral("%1%").arg(kZoomSteps[i]), g);
    zoom->addSeparator();
    add(zoom, CMD_ZOOM_IN, QStringLiteral("Zoom in"), nullptr);
    add(zoom, CMD_ZOOM_OUT, QStringLiteral("Zoom out"), nullptr);
    QMenu *modes = display_menu_->addMenu(QStringLiteral("Display mode"));
    g = radio(modes);
    // The position is the mode number that ApplyDisplayMode takes: 0, 1, 2.
    const char *mode_names[3] = {"Normal", "Fit to screen", "Wide tables in bands"};
    for (int i = 0; i < 3; i++)
        add(modes, CMD_DISPLAY_MODE_FIRST + i, QString::fromUtf8(mode_names[i]), g);
    QMenu *browsing = display_menu_->addMenu(QStringLiteral("Browsing mode"));
    g = radio(browsing);
    for (int i = 0; i < 4; i++)
        add(browsing, CMD_BROWSING_MODE_FIRST + i, QStringLiteral("Mode %1").arg(i), g);
    QMenu *canvas = display_menu_->addMenu(QStringLiteral("Virtual canvas"));
    g = radio(canvas);
    for (const CanvasCommand &c : kCanvasCommands)
        add(canvas, c.command, c.width < 0 ? QStringLiteral("None") : QStringLiteral("%1 x %2").arg(c.width).arg(c.height),
            g);
    add(display_menu_, CMD_IMAGES, QStringLiteral("Images"), nullptr);
    add(display_menu_, CMD_ANIMATION, QStringLiteral("Animation"), nullptr);
    add(display_menu_, CMD_SCROLL_MODE, QStringLiteral("Drag scrolling"), nullptr);
    // The automatic item, then the charsets by script in sub-menus: the
    // twenty items in one column would not fit a handheld screen.
    encodings_menu_ = display_menu_->addMenu(QStringLiteral("Encoding"));
    // One group spans all the sub-menus, so marking an encoding clears the old mark even if that
    // sits in another sub-menu.
    g = radio(encodings_menu_);
    for (const EncodingGroup &group : kEncodingGroups) {
        QMenu *menu = encodings_menu_;
        if (group.title)
            menu = encodings_menu_->addMenu(QString::fromUtf8(group.title));
        for (int32_t charset : group.charsets) {
            if (charset == kNoCharset)
                break;
            add(menu, Encoding_CommandOfCharset(charset),
                charset < 0 ? QStringLiteral("Automatic") : QString::fromLatin1(Charset_Name((CharsetId)charset)), g);
        }
    }
    // This menu and the next two start empty and are filled again at each refresh, because
    // presets, tabs and search shortcuts change while the program runs.
    style_menu_ = display_menu_->addMenu(QStringLiteral("Style"));
    tabs_menu_ = parent->addMenu(QStringLiteral("Tabs"));
    shortcuts_menu_ = parent->addMenu(QStringLiteral("Search with"));
    connect(display_menu_, &QMenu::aboutToShow, this, [this] { UpdateMainMenu(); });
}

// Finds the action of a command, or null. The style menu is searched through its own list because
// its actions are destroyed at each refill; pointers to them in display_actions_ would be left
// dangling.
QAction *CMainFrame::DisplayAction(int command) const
{
    for (QAction *action : display_actions_)
        if (action->data().toInt() == command)
            return action;
    if (style_menu_)
        for (QAction *action : style_menu_->actions())
            if (!action->isSeparator() && action->data().toInt() == command)
                return action;
    return nullptr;
}

void CMainFrame::FillStylePresetMenu()
{
    if (!style_menu_)
        return;
    // Clearing deletes the old actions along with their connections, so a refill does not run a
    // command twice.
    style_menu_->clear();
    CStylePresetList list;
    list.Load();
    auto add = [this](int command, const QString &text) {
        QAction *action = style_menu_->addAction(text);
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    // The id carries the preset's position, which OnDisplayCommand subtracts again to load it.
    for (int i = 0; i < list.Count(); i++) {
        // Menu texts are literal: "&" shows as itself.
        QString text = list.names[i];
        add(CMD_STYLE_PRESET_FIRST + i, text.replace(QLatin1Char('&'), QStringLiteral("&&")));
    }
    if (list.Count() > 0)
        style_menu_->addSeparator();
    // This item is added even when there are no presets.
    add(CMD_DISPLAY_RESET, QStringLiteral("Back to the settings"));
    style_menu_->addSeparator();
    // The manager is offered only while a preset slot is free.
    add(CMD_STYLE_MANAGER, QStringLiteral("Style manager..."))->setEnabled(list.Count() < STYLE_PRESET_SLOTS);
}

// Runs before the view menu opens and from OnUpdateQuery. It returns at once if the menu has not
// been built yet.
void CMainFrame::UpdateMainMenu()
{
    if (!display_menu_)
        return;
    CBrowserTab *tab = GetActiveTab();
    BrowserWindow *window = tab ? tab->window : nullptr;
    EngineContext *ctx = Engine();
    auto check = [this](int command, bool on) {
        if (QAction *action = DisplayAction(command))
            action->setChecked(on);
    };
    // Both ends of the range are included. A mark outside the range, such as 0, clears the whole
    // group.
    auto radio = [&](int first, int last, int marked) {
        for (int command = first; command <= last; command++)
            check(command, command == marked);
    };
    radio(CMD_TEXT_SIZE_FIRST, CMD_TEXT_SIZE_LAST, CMD_TEXT_SIZE_FIRST + TextSizeLevel());
    // Without an engine, window or host both items are shown unchecked.
    bool images = false, animation = false;
    if (ctx && window && host_) {
        images = (host_->GetWindowOption(window, OPTION_IMAGE_DISPLAY) & OPTION_B_IMAGE_DISPLAY) == 0;
        animation = host_->GetWindowOption(window, OPTION_ANIMATION) != 0;
    }
    check(CMD_IMAGES, images);
    check(CMD_ANIMATION, animation);
    // Greyed while pictures are hidden, the same rule OnUpdateQuery applies to the command.
    if (QAction *action = DisplayAction(CMD_ANIMATION))
        action->setEnabled(images);
    int zoom = ActiveZoom(), zoom_mark = 0;
    // Only the first five steps, 25 to 125, can be marked. At 150 the mark stays 0 and no zoom
    // item is checked, although the menu has one for it.
    for (int i = 0; i < kMarkedZoomSteps; i++)
        if (kZoomSteps[i] == zoom)
            zoom_mark = CMD_ZOOM_FIRST + i;
    radio(CMD_ZOOM_FIRST, CMD_ZOOM_LAST, zoom_mark);
    radio(CMD_DISPLAY_MODE_FIRST, CMD_DISPLAY_MODE_LAST, CMD_DISPLAY_MODE_FIRST + DisplayModeOf(tab));
    // All encoding marks are cleared first, so a page without a top frame, or with a charset the
    // menu lacks, shows none.
    for (const EncodingCommand &e : kEncodingCommands)
        check(e.command, false);
    if (ctx && window && window->top_frame)
        check(Encoding_CommandOfCharset(Frame_GetCharset(window->top_frame, 0)), true);
    int mode = window && host_ ? host_->GetWindowMode(window) : 0;
    // A mode outside 0 to 3 is shown as mode 0.
    radio(CMD_BROWSING_MODE_FIRST, CMD_BROWSING_MODE_LAST,
          CMD_BROWSING_MODE_FIRST + (mode >= 0 && mode <= 3 ? mode : 0));
    // Both width and height have to match a row; 800 x 800 and 800 x 1024 differ only in height. A
    // size not in the table is shown as "None".
    int canvas_mark = CMD_CANVAS_NONE;
    if (tab)
        for (const CanvasCommand &c : kCanvasCommands)
            if (c.width == tab->pane->VirtualWidth() && c.height == tab->pane->VirtualHeight())
                canvas_mark = c.command;
    radio(CMD_CANVAS_NONE, CMD_CANVAS_1024, canvas_mark);
    check(CMD_SCROLL_MODE, ctx && window && pref_ && pref_->ScrollMode);
    FillTabMenu();
    FillSearchShortcutMenu();
    FillStylePresetMenu();
    UpdatePageTaskMenu();
}

void CMainFrame::UpdatePageTaskMenu()
{
    // The tasks menu exists only while the active tab shows a WML deck; it is made and removed as
    // the page changes.
    if (!frame_menu_)
        return;
    CBrowserTab *tab = GetActiveTab();
    DocumentFrame *top = tab && tab->window ? tab->window->top_frame : nullptr;
    bool deck = top && host_ && host_->GetContentType(top) == CONTENT_TYPE_WML_DECK;
    if (!deck) {
        // Deleting the menu also takes its entry out of the frame menu. The pointer is reset so
        // that the next deck gets a new menu.
        delete tasks_menu_;
        tasks_menu_ = nullptr;
        return;
    }
    if (!tasks_menu_)
        tasks_menu_ = frame_menu_->addMenu(Resources_String(IDS_PAGE_TASKS));
    tasks_menu_->clear();
    // The list ends at the first empty label. Labels are not skipped, so an item's position stays
    // the index that OnPageTask uses.
    for (int i = 0; i < tab->task_labels.size() && i < PAGE_TASKS_MAX && !tab->task_labels[i].isEmpty(); i++) {
        // A copy is taken because replace changes the string in place and the tab's label has to
        // stay as it is.
        QString text = tab->task_labels[i];
        QAction *action = tasks_menu_->addAction(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
        int command = CMD_PAGE_TASK_FIRST + i;
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    // A deck without labels keeps the menu entry but greys it.
    tasks_menu_->menuAction()->setEnabled(!tasks_menu_->isEmpty());
}

// A record is stored one higher than the task number, so 0 means no task: a record of 3 runs task
// 2. The checks are made again here because the active tab may have changed since the menu was
// filled.
void CMainFrame::OnPageTask(int index)
{
    CBrowserTab *tab = GetActiveTab();
    if (!tab || !tab->window || !host_ || index < 0 || index >= tab->task_records.size() ||
        tab->task_records[index] <= 0)
        return;
    (void)host_->RunPageTask(tab->window, (int)(tab->task_records[index] - 1));
}

void CMainFrame::FillTabMenu()
{
    if (!tabs_menu_)
        return;
    tabs_menu_->clear();
    auto add = [this](int command, const QString &text, bool enabled) {
        QAction *action = tabs_menu_->addAction(text);
        action->setData(command);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        return action;
    };
    // New tabs stop at MAX_TABS; closing and switching need at least two tabs, so this menu does
    // not close the last one.
    add(CMD_NEW_TAB, QStringLiteral("New tab"), TabCount() < MAX_TABS);
    add(CMD_CLOSE_TAB, QStringLiteral("Close tab"), TabCount() >= 2);
    add(CMD_NEXT_TAB, QStringLiteral("Next tab"), TabCount() >= 2);
    add(CMD_PREVIOUS_TAB, QStringLiteral("Previous tab"), TabCount() >= 2);
    tabs_menu_->addSeparator();
    // The strip's own index is used when there is a strip, and active_ otherwise.
    int current = strip_ ? strip_->currentIndex() : active_;
    for (int i = 0; i < TabCount() && i < MAX_TABS; i++) {
        QAction *item = add(CMD_TAB_FIRST + i, TabMenuText(i), true);
        // These items have no group; the mark is right because the whole menu is built again at
        // each refresh.
        item->setCheckable(true);
        item->setChecked(i == current);
    }
}

void CMainFrame::FillSearchShortcutMenu()
{
    if (!shortcuts_menu_)
        return;
    shortcuts_menu_->clear();
    // The first negative engine ends the list, so the shortcuts in use have to stand at the front
    // of the five slots.
    for (int i = 0; i < 5 && search_shortcut_engine_[i] >= 0; i++) {
        int command = CMD_SEARCH_SHORTCUT_FIRST + i;
        QAction *action = shortcuts_menu_->addAction(search_shortcut_name_[i]);
        action->setData(command);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
    }
    shortcuts_menu_->menuAction()->setEnabled(!shortcuts_menu_->isEmpty());
}
