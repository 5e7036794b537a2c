// dialogs.h: the library's dialog templates and dialog menu bars.
//
// A template lists a dialog's caption, size and controls with their ids;
// sizes are pixels at 96 DPI, scaled by whoever builds the dialog. A menu
// bar lists its buttons; a button may carry a pop-up menu.
#pragma once

#include <QString>

#include <vector>

enum class DialogControlKind { Text, Edit, ReadOnlyEdit, Password, Combo, DropList, List, Check, Radio, Button, Picture, Progress };

struct DialogControl {
    DialogControlKind kind;
    int id;   // -1: a control no code reaches
    QString text;
    int x, y, width, height;
};

struct DialogTemplate {
    int id = 0;
    QString caption;
    int width = 0, height = 0;
    std::vector<DialogControl> controls;
};

// False for an id the library does not have.
bool Resources_Dialog(int id, DialogTemplate *out);
// The ids of every template the library has.
std::vector<int> Resources_DialogIds();
// A template's own consistency: a size, every control inside it with a
// size, no id twice. False with the reason in *why.
bool Resources_CheckDialog(const DialogTemplate &t, QString *why);

// Ids the templates share.
enum : int {
    DLG_ID_OK = 1,
    DLG_ID_CANCEL = 2,
    MENU_BAR_PAGES_BUTTON = 229,
    MENU_PAGE_FIRST = 33100,   // 33100 + i selects page i (i < 10)
    MENU_PAGE_COUNT = 10,
    MENU_PAGE_INPUT = 33110,   // handed to the focused control
};

struct MenuBarItem {
    int command;   // 0: a separator
    QString text;
};
struct MenuBarButton {
    int command;
    QString text;
    std::vector<MenuBarItem> menu;   // empty: a plain button
};
// The buttons of menu bar `id` in order; none for an id the library does not have.
std::vector<MenuBarButton> Resources_MenuBar(int id);
