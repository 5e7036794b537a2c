// frame_command_table.h: the main frame's command, message and update ids
// and the table that routes them to the frame's handlers.
//
// The table is searched in order before the frame's own fallbacks; a row
// names its message (or command with its box notification code), the id
// range it covers and the handler that runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "port/messages.h"
#include "shell/host/host_frame.h"

// Control and command ids of the frame.
enum : int {
    ID_ADDRESS_BOX = 1963,
    ID_SEARCH_TEXT = 1294,
    ID_ENGINE_LIST = 1244,
    ID_FIND_BOX = 1969,
    ID_AUTO_CRUISE_LIST = 1972,
    ID_REBAR = 1024,
    CMD_GO = 32782,           // the address bar's Go button: sends CMD_GO_COMMAND
    CMD_GO_COMMAND = 32783,
    CMD_SECURITY = 32772,     // the page-security button: the page's certificate
    CMD_HOME = 32789,
    CMD_BACK = 32796,
    CMD_FORWARD = 32797,
    CMD_STOP = 32798,
    CMD_RELOAD = 32799,
    CMD_RELOAD_STOP = 32800,
    CMD_CONNECT = 32771,
    CMD_NEW_TAB = 32775,
    CMD_CLOSE_TAB = 32773,
    CMD_NEXT_TAB = 33079,
    CMD_PREVIOUS_TAB = 33087,
    CMD_TAB_FIRST = 33090,    // 33090 + i: tab i (0 to 4)
    CMD_OPEN_LINK = 32851,
    CMD_OPEN_LINK_NEW_TAB = 32855,
    CMD_SAVE_LINK = 32853,
    CMD_SAVE_PAGE = 32850,    // the save-to-folder dialog: the image the context menu holds, else the page
    CMD_COPY_LINK = 33078,
    CMD_SEARCH = 32942,
    CMD_CLOSE_SEARCH_BAR = 32951,
    CMD_CLOSE_SEARCH_BAR2 = 32943,
    CMD_SEARCH_SHORTCUT_FIRST = 33073,   // to 33077
    CMD_FIND_NEXT = 32886,
    CMD_FIND_PREVIOUS = 32888,
    CMD_CLOSE_FIND_BAR = 32889,
    CMD_AUTO_CRUISE_PREVIOUS = 32921,
    CMD_AUTO_CRUISE_NEXT = 32922,
    CMD_AUTO_CRUISE_RUN = 32923,
    CMD_AUTO_CRUISE_SETTINGS = 32924,
    CMD_OFFLINE = 32948,
    CMD_OPEN_ITEM_LAST = 31000,
    CMD_OPEN_ITEM_PAGE4 = 31001,
    CMD_ADDRESS_BAR = 32794,
    CMD_FIND_BAR = 32868,
    CMD_AUTO_CRUISE_BAR = 32927,
    CMD_SEARCH_BAR = 32950,
    CMD_FULL_SCREEN = 24545,        // the view's own switch
    CMD_FULL_SCREEN_FRAME = 32945,  // the user's switch (the menu item)
    CMD_REFRESH_FULL_SCREEN = 1025,
    CMD_APP_EXIT = 57665,
    CMD_SETTINGS = 32815,     // the application's: the settings program
    CMD_ABOUT = 57664,        // the application's: the about box
    CMD_CERTIFICATES = 32818, // the application's: the security page and its certificate lists
    MAX_TABS = 5,
    MESSAGE_TEXT_LIMIT = 240,
};

// Messages other programs and the engine's machinery send the frame.
enum : uint32_t {
    UM_PREFERENCES_CHANGED = 0x8000 + 200,
    UM_CLEAR_BROWSER_DATA = 0x8000 + 201,
    UM_SHARE_CURRENT_URL = 0x8000 + 202,
    TIMER_SOFTKEY_GUARD = 86,
    SOFTKEY_GUARD_MS = 500,
};

// Further commands of the menus and tool bars.
enum : int {
    CMD_TAB_LAST = 33094,
    CMD_OPEN_ITEM_PAGE0 = 32881,
    CMD_OPEN_ITEM_PAGE1 = 32883,
    CMD_OPEN_ITEM_PAGE2 = 32885,
    CMD_OPEN_ITEM_PAGE3 = 32879,
    CMD_OPEN_ITEM_ADD = 32817,
    CMD_SHOW_AUTO_CRUISE_BAR = 32925,
    CMD_HIDE_AUTO_CRUISE_BAR = 32926,
    CMD_SEARCH_SHORTCUT_LAST = 33077,
    CMD_TEXT_SIZE_FIRST = 32808,   // to 32812: levels 0 to 4
    CMD_TEXT_SIZE_LAST = 32812,
    CMD_ZOOM_FIRST = 33022,        // to 33031: the ten zoom steps
    CMD_ZOOM_LAST = 33031,
    CMD_ZOOM_IN = 33032,
    CMD_ZOOM_OUT = 33033,
    CMD_DISPLAY_MODE_FIRST = 32912,   // to 32914: display modes 0 to 2
    CMD_DISPLAY_MODE_LAST = 32914,
    CMD_BROWSING_MODE_FIRST = 33018,  // to 33021: browsing modes 0 to 3
    CMD_BROWSING_MODE_LAST = 33021,
    CMD_CANVAS_NONE = 33053,
    CMD_CANVAS_640 = 33057,
    CMD_CANVAS_800 = 33058,
    CMD_CANVAS_800_1024 = 33059,
    CMD_CANVAS_1024 = 33060,
    CMD_IMAGES = 32919,
    CMD_ANIMATION = 32920,
    CMD_SCROLL_MODE = 32894,
    CMD_STYLE_PRESET_FIRST = 33400,   // to 33409: presets 0 to 9
    CMD_STYLE_PRESET_LAST = 33409,
    CMD_DISPLAY_RESET = 33448,
    CMD_STYLE_MANAGER = 33211,
    CMD_ENCODING_AUTO = 33034,
    CMD_CUT = 57635,
    CMD_COPY = 57634,
    CMD_PASTE = 57637,
    CMD_SELECT_ALL = 32867,
    CMD_PAGE_TASK_FIRST = 33440,   // to 33447: the tasks of a WML deck
    CMD_PAGE_TASK_LAST = 33447,
    CMD_ABOUT_BOX = 32929,         // the application's about box (update query only)
    BOX_NOTIFY_SELECTED = 9,       // a combo box's list choice (search text, auto-cruise list)
    BOX_NOTIFY_ENGINE = 1,         // the engine list's choice
    IDS_TAB_NUMBERED = 45504,
    IDS_FULL_SCREEN_ENTER = 45321, // the page context menu's full-screen item, full screen off
    IDS_FULL_SCREEN_LEAVE = 45458, // and with full screen on
    IDS_PAGE_TASKS = 45557,        // the title of a WML deck's task sub-menu
    CONTENT_TYPE_WML_DECK = 37,    // text/vnd.wap.wml
    PAGE_TASKS_MAX = 8,      // "Tab": a tab without a caption is listed with its number
    ZOOM_MIN = 25,
    ZOOM_MAX = 500,
    ZOOM_STEP = 25,
};

// The update query of a command, as the frame's table names it.
enum : uint32_t { UM_UPDATE_COMMAND_UI = 0x0363 };


// What a row runs.
enum class FrameHandler : uint8_t {
    Create, Destroy, Size, SetFocus, KillFocus, SettingChange, Close, Activate, MenuLoop, SocketNotify,
    KeyDown, Timer, CopyData, PreferencesChanged, ClearBrowserData, ShareCurrentUrl,
    Navigation,      // the navigation, tab, link and open-item commands
    Bar,             // the bars, search, find and auto-cruise commands
    AddressBar, AutoCruiseBarShow, Connect,
    SearchBoxNotify, EngineListNotify, AutoCruiseListNotify,
    TextSize, Zoom, ZoomIn, ZoomOut, DisplayMode, BrowsingMode, VirtualCanvas, Images, Animation, ScrollMode,
    StylePreset, DisplayReset, StyleManager, Encoding,
    FullScreen, RefreshFullScreen,
    Cut, Copy, Paste, SelectAll, PageTask, NoAction,
    UpdateState,     // an update query of one command's state
    UpdateMainMenu,  // an update query that runs the whole main-menu update
};

enum class FrameRowKind : uint8_t { Message, Command, CommandRange, Update, Private };

struct FrameCommandRow {
    uint32_t message;   // WM_COMMAND, UM_UPDATE_COMMAND_UI or the window message
    int code;           // the box notification code (0: menu, button or accelerator)
    int first, last;    // the id range (0 for messages)
    FrameRowKind kind;
    FrameHandler handler;
};

// The frame's table, in search order.
extern const FrameCommandRow kFrameCommandTable[];
extern const size_t kFrameCommandTableSize;
enum : size_t { FRAME_COMMAND_ROWS = 168 };

// The first row for the command with that notification code, else null.
const FrameCommandRow *FrameCommand_Find(int command, int code = 0);
// The first update-query row of the command, else null.
const FrameCommandRow *FrameCommand_FindUpdate(int command);
// The first row of the window or private message, else null.
const FrameCommandRow *FrameCommand_FindMessage(uint32_t message);

// Items of the frame's menus that no handler serves: disabled when the
// frame is made and kept so; the checkable one starts unchecked.
enum : size_t { UNSERVED_ITEMS = 8 };
extern const int kUnservedItems[UNSERVED_ITEMS];
enum : int { CMD_UNSERVED_CHECK = 32844 };
bool FrameCommand_IsUnserved(int command);

// The encodings menu: each command with the charset id it shows the page in
// (-1 the automatic choice).
struct EncodingCommand {
    int command;
    int32_t charset;
};
enum : size_t { ENCODING_COMMANDS = 20 };
extern const EncodingCommand kEncodingCommands[ENCODING_COMMANDS];
// The charset id of the command (-1 automatic); false when it is none of them.
bool Encoding_CharsetOfCommand(int command, int32_t *charset);
// The command that marks the charset: the automatic item when it has none.
int Encoding_CommandOfCharset(int32_t charset);
