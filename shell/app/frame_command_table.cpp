// frame_command_table.cpp: the main frame's routing table and the
// encodings menu's charset table.
#include "shell/app/frame_command_table.h"

#include <iterator>

namespace {

using H = FrameHandler;
using K = FrameRowKind;

// The zero id range is only filler: FrameCommand_FindMessage matches on kind and message and never
// reads code, first or last of such a row.
constexpr FrameCommandRow Msg(uint32_t message, H handler) { return {message, 0, 0, 0, K::Message, handler}; }
constexpr FrameCommandRow Private(uint32_t message, H handler) { return {message, 0, 0, 0, K::Private, handler}; }
// The id fills both ends of the range, and the code comes last here although it is the second
// field of the row. Cmd(ID_SEARCH_TEXT, H::SearchBoxNotify, BOX_NOTIFY_SELECTED) becomes
// {WM_COMMAND, 9, 1294, 1294, ...}. Left out, the code is 0, which is what menus, buttons and
// accelerators send.
constexpr FrameCommandRow Cmd(int id, H handler, int code = 0) { return {WM_COMMAND, code, id, id, K::Command, handler}; }
// Both ends belong to the range, so the one row for 33400 to 33409 serves ten ids. The handler has
// to work out from the command id which of them was meant.
constexpr FrameCommandRow Range(int first, int last, H handler)
{
    return {WM_COMMAND, 0, first, last, K::CommandRange, handler};
}
// An id may have a Cmd row and an Update row at once. The different message keeps the update row
// out of FrameCommand_Find, and the kind keeps the command row out of FrameCommand_FindUpdate.
constexpr FrameCommandRow Update(int id, H handler = H::UpdateState)
{
    return {UM_UPDATE_COMMAND_UI, 0, id, id, K::Update, handler};
}

}  // namespace

// The searches run from the top and stop at the first match, so a range placed above a single row
// for one of its ids would hide that row. The groups can otherwise stand in any order, because
// each search filters by message or kind before it looks at the id.
const FrameCommandRow kFrameCommandTable[] = {
    // Window and private messages.
    Msg(WM_CREATE, H::Create), Msg(WM_DESTROY, H::Destroy), Msg(WM_SIZE, H::Size),
    Msg(WM_SETFOCUS, H::SetFocus), Msg(WM_KILLFOCUS, H::KillFocus), Msg(WM_SETTINGCHANGE, H::SettingChange),
    Msg(WM_CLOSE, H::Close), Msg(WM_ACTIVATE, H::Activate), Msg(WM_ENTERMENULOOP, H::MenuLoop),
    Msg(WM_EXITMENULOOP, H::MenuLoop), Private(UM_SOCKET_NOTIFY, H::SocketNotify), Msg(WM_KEYDOWN, H::KeyDown),
    Msg(WM_TIMER, H::Timer), Msg(WM_COPYDATA, H::CopyData),
    Private(UM_PREFERENCES_CHANGED, H::PreferencesChanged), Private(UM_CLEAR_BROWSER_DATA, H::ClearBrowserData),
    Private(UM_SHARE_CURRENT_URL, H::ShareCurrentUrl),
    // Navigation.
    Cmd(CMD_GO_COMMAND, H::Navigation), Cmd(CMD_GO, H::Navigation), Cmd(CMD_HOME, H::Navigation),
    Cmd(CMD_BACK, H::Navigation), Cmd(CMD_FORWARD, H::Navigation), Cmd(CMD_RELOAD_STOP, H::Navigation),
    Cmd(CMD_RELOAD, H::Navigation), Cmd(CMD_STOP, H::Navigation), Cmd(CMD_SECURITY, H::Navigation),
    // Tabs.
    Cmd(CMD_NEW_TAB, H::Navigation), Cmd(CMD_CLOSE_TAB, H::Navigation), Cmd(CMD_NEXT_TAB, H::Navigation),
    Cmd(CMD_PREVIOUS_TAB, H::Navigation), Cmd(CMD_TAB_FIRST, H::Navigation), Cmd(CMD_TAB_FIRST + 1, H::Navigation),
    Cmd(CMD_TAB_FIRST + 2, H::Navigation), Cmd(CMD_TAB_FIRST + 3, H::Navigation), Cmd(CMD_TAB_LAST, H::Navigation),
    // The link under the last context menu.
    Cmd(CMD_OPEN_LINK, H::Navigation), Cmd(CMD_OPEN_LINK_NEW_TAB, H::Navigation), Cmd(CMD_SAVE_LINK, H::Navigation),
    Cmd(CMD_COPY_LINK, H::Navigation),
    // Saving the page, or the image the context menu holds.
    Cmd(CMD_SAVE_PAGE, H::Navigation),
    // Open-item sheets.
    Cmd(CMD_OPEN_ITEM_PAGE0, H::Navigation), Cmd(CMD_OPEN_ITEM_PAGE1, H::Navigation),
    Cmd(CMD_OPEN_ITEM_PAGE2, H::Navigation), Cmd(CMD_OPEN_ITEM_PAGE3, H::Navigation),
    Cmd(CMD_OPEN_ITEM_ADD, H::Navigation), Cmd(CMD_OPEN_ITEM_LAST, H::Navigation),
    // Bars.
    Cmd(CMD_ADDRESS_BAR, H::AddressBar), Cmd(CMD_FIND_BAR, H::Bar), Cmd(CMD_SEARCH_BAR, H::Bar),
    Cmd(CMD_AUTO_CRUISE_BAR, H::Bar), Cmd(CMD_SHOW_AUTO_CRUISE_BAR, H::AutoCruiseBarShow),
    Cmd(CMD_HIDE_AUTO_CRUISE_BAR, H::AutoCruiseBarShow), Cmd(CMD_CLOSE_FIND_BAR, H::Bar),
    Cmd(CMD_CLOSE_SEARCH_BAR, H::Bar), Cmd(CMD_CLOSE_SEARCH_BAR2, H::Bar),
    // Search and find.
    Cmd(CMD_SEARCH, H::Bar), Cmd(CMD_SEARCH_SHORTCUT_FIRST, H::Bar), Cmd(CMD_SEARCH_SHORTCUT_FIRST + 1, H::Bar),
    Cmd(CMD_SEARCH_SHORTCUT_FIRST + 2, H::Bar), Cmd(CMD_SEARCH_SHORTCUT_FIRST + 3, H::Bar),
    Cmd(CMD_SEARCH_SHORTCUT_LAST, H::Bar), Cmd(CMD_FIND_NEXT, H::Bar), Cmd(CMD_FIND_PREVIOUS, H::Bar),
    // Box notifications.
    Cmd(ID_SEARCH_TEXT, H::SearchBoxNotify, BOX_NOTIFY_SELECTED),
    Cmd(ID_ENGINE_LIST, H::EngineListNotify, BOX_NOTIFY_ENGINE),
    Cmd(ID_AUTO_CRUISE_LIST, H::AutoCruiseListNotify, BOX_NOTIFY_SELECTED),
    // Auto-cruise.
    Cmd(CMD_AUTO_CRUISE_RUN, H::Bar), Cmd(CMD_AUTO_CRUISE_SETTINGS, H::Bar), Cmd(CMD_AUTO_CRUISE_PREVIOUS, H::Bar),
    Cmd(CMD_AUTO_CRUISE_NEXT, H::Bar), Cmd(CMD_OFFLINE, H::Bar),
    // Connection.
    Cmd(CMD_CONNECT, H::Connect),
    // Display.
    Cmd(32808, H::TextSize), Cmd(32809, H::TextSize), Cmd(32810, H::TextSize), Cmd(32811, H::TextSize),
    Cmd(32812, H::TextSize),
    Cmd(33022, H::Zoom), Cmd(33023, H::Zoom), Cmd(33024, H::Zoom), Cmd(33025, H::Zoom), Cmd(33026, H::Zoom),
    Cmd(33027, H::Zoom), Cmd(33028, H::Zoom), Cmd(33029, H::Zoom), Cmd(33030, H::Zoom), Cmd(33031, H::Zoom),
    Cmd(CMD_ZOOM_IN, H::ZoomIn), Cmd(CMD_ZOOM_OUT, H::ZoomOut),
    Cmd(32912, H::DisplayMode), Cmd(32913, H::DisplayMode), Cmd(32914, H::DisplayMode),
    Cmd(33018, H::BrowsingMode), Cmd(33019, H::BrowsingMode), Cmd(33020, H::BrowsingMode),
    Cmd(33021, H::BrowsingMode),
    Cmd(CMD_CANVAS_NONE, H::VirtualCanvas), Cmd(CMD_CANVAS_640, H::VirtualCanvas),
    Cmd(CMD_CANVAS_800, H::VirtualCanvas), Cmd(CMD_CANVAS_800_1024, H::VirtualCanvas),
    Cmd(CMD_CANVAS_1024, H::VirtualCanvas),
    Cmd(CMD_IMAGES, H::Images), Cmd(CMD_ANIMATION, H::Animation), Cmd(CMD_SCROLL_MODE, H::ScrollMode),
    Range(CMD_STYLE_PRESET_FIRST, CMD_STYLE_PRESET_LAST, H::StylePreset),
    Cmd(CMD_DISPLAY_RESET, H::DisplayReset), Cmd(CMD_STYLE_MANAGER, H::StyleManager),
    // Encodings.
    Cmd(33034, H::Encoding), Cmd(33035, H::Encoding), Cmd(33036, H::Encoding), Cmd(32930, H::Encoding),
    Cmd(33037, H::Encoding), Cmd(33040, H::Encoding), Cmd(33039, H::Encoding), Cmd(33038, H::Encoding),
    Cmd(33051, H::Encoding), Cmd(33045, H::Encoding), Cmd(33052, H::Encoding), Cmd(33044, H::Encoding),
    Cmd(33043, H::Encoding), Cmd(33049, H::Encoding), Cmd(33041, H::Encoding), Cmd(33050, H::Encoding),
    Cmd(33046, H::Encoding), Cmd(33042, H::Encoding), Cmd(33047, H::Encoding), Cmd(33048, H::Encoding),
    // Full screen.
    Cmd(CMD_FULL_SCREEN_FRAME, H::FullScreen), Cmd(CMD_REFRESH_FULL_SCREEN, H::RefreshFullScreen),
    // Editing.
    Cmd(CMD_CUT, H::Cut), Cmd(CMD_COPY, H::Copy), Cmd(CMD_PASTE, H::Paste), Cmd(CMD_SELECT_ALL, H::SelectAll),
    // Page tasks.
    Range(CMD_PAGE_TASK_FIRST, CMD_PAGE_TASK_LAST, H::PageTask),
    // Consumed without an action.
    Cmd(1264, H::NoAction), Cmd(1265, H::NoAction), Cmd(1266, H::NoAction), Cmd(1267, H::NoAction),
    Cmd(1270, H::NoAction), Cmd(1273, H::NoAction), Cmd(1276, H::NoAction), Cmd(1279, H::NoAction),
    Cmd(32795, H::NoAction), Cmd(32852, H::NoAction),
    // Update queries.
    Update(CMD_BACK), Update(CMD_FORWARD), Update(CMD_HOME), Update(CMD_RELOAD_STOP), Update(CMD_RELOAD),
    Update(CMD_STOP), Update(CMD_NEW_TAB), Update(CMD_CLOSE_TAB), Update(CMD_NEXT_TAB), Update(CMD_PREVIOUS_TAB),
    Update(CMD_SECURITY), Update(CMD_CONNECT),
    Update(CMD_PASTE), Update(CMD_COPY), Update(CMD_CUT), Update(CMD_SELECT_ALL),
    Update(CMD_OFFLINE), Update(CMD_AUTO_CRUISE_PREVIOUS), Update(CMD_AUTO_CRUISE_NEXT), Update(CMD_ANIMATION),
    Update(CMD_ABOUT_BOX, H::UpdateMainMenu), Update(CMD_FULL_SCREEN_FRAME, H::UpdateMainMenu),
    Update(CMD_APP_EXIT, H::UpdateMainMenu), Update(CMD_STYLE_MANAGER, H::UpdateMainMenu),
};

// The header declares the array without a bound, so std::size works only here, after the full
// definition. Other files need this constant, which counts rows and not bytes.
const size_t kFrameCommandTableSize = std::size(kFrameCommandTable);
// Adding or removing a row stops the build until FRAME_COMMAND_ROWS in the header is changed with
// it.
static_assert(std::size(kFrameCommandTable) == FRAME_COMMAND_ROWS, "the frame's table has 168 rows");

// The code must match exactly: 1244 with code 1 finds the EngineListNotify row, while 1244 with
// code 0 finds nothing. A NoAction row is still a hit, so a caller can tell a command that is
// consumed from one that has no row and gives null.
const FrameCommandRow *FrameCommand_Find(int command, int code)
{
    // The message test comes first for a reason: window message rows hold code 0 and the range 0
    // to 0, so command 0 would match them without it. For 33405 with code 0 the first row that
    // fits is the style preset range.
    for (const FrameCommandRow &row : kFrameCommandTable)
        if (row.message == WM_COMMAND && row.code == code && command >= row.first && command <= row.last)
            return &row;
    return nullptr;
}

const FrameCommandRow *FrameCommand_FindUpdate(int command)
{
    // Comparing with first alone is enough, since Update gives both ends the same id. Back (32796)
    // has a command row as well, which the kind test skips; Find next (32886) has no update row
    // and yields null.
    for (const FrameCommandRow &row : kFrameCommandTable)
        if (row.kind == FrameRowKind::Update && row.first == command)
            return &row;
    return nullptr;
}

const FrameCommandRow *FrameCommand_FindMessage(uint32_t message)
{
    // The kind test means that WM_COMMAND and UM_UPDATE_COMMAND_UI yield null here, although many
    // rows carry those messages; they have to go through the two searches by id.
    for (const FrameCommandRow &row : kFrameCommandTable)
        if ((row.kind == FrameRowKind::Message || row.kind == FrameRowKind::Private) && row.message == message)
            return &row;
    return nullptr;
}

// None of these ids has a row in the frame's table. With fewer than UNSERVED_ITEMS values the rest
// of the array would be zeros, and command 0 would then count as unserved.
const int kUnservedItems[UNSERVED_ITEMS] = {32842, 32843, CMD_UNSERVED_CHECK, 32872, 32874, 32875, 32876, 32877};

// CMainFrame::CommandEnabled asks this before its own rules, whose default is to enable a command.
bool FrameCommand_IsUnserved(int command)
{
    for (int item : kUnservedItems)
        if (item == command)
            return true;
    return false;
}

// Neither column can be computed from the other: the charset ids have gaps (4, 7, 9, 12) and the
// commands follow no order, so both directions search the rows. Each command and each charset
// occurs once, which makes the first match the only one. A new encoding also needs its own Cmd row
// in the frame's table.
const EncodingCommand kEncodingCommands[ENCODING_COMMANDS] = {
    {33034, -1}, {33035, 1},  {33036, 2},  {32930, 3},  {33037, 4},  {33040, 7},  {33039, 9},
    {33038, 12}, {33051, 13}, {33045, 14}, {33052, 15}, {33044, 16}, {33043, 17}, {33049, 18},
    {33041, 19}, {33050, 20}, {33046, 21}, {33042, 25}, {33047, 26}, {33048, 32},
};

// The result is written only on a match, so after false the caller's variable holds what it held
// before. A result of -1 comes with true: it is the automatic choice and not a failure.
bool Encoding_CharsetOfCommand(int command, int32_t *charset)
{
    for (const EncodingCommand &row : kEncodingCommands)
        if (row.command == command) {
            *charset = row.charset;
            return true;
        }
    return false;
}

int Encoding_CommandOfCharset(int32_t charset)
{
    // Negative ids skip the search and give the automatic item, as do ids without a row: 7 gives
    // 33040, but 5 gives 33034. Going from charset to command and back can therefore turn an
    // unlisted id into -1.
    if (charset >= 0)
        for (const EncodingCommand &row : kEncodingCommands)
            if (row.charset == charset)
                return row.command;
    return CMD_ENCODING_AUTO;
}
