// style_presets.h: display style presets, named bundles of display
// settings kept in the profile sections "VStyle0" to "VStyle9".
//
// Slots are used from 0 upward without gaps: the presets are the slots
// before the first one whose name is empty.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>

class CBrowserHostBase;
class CBrowserPref;
struct BrowserWindow;
struct CBrowserTab;
struct EngineContext;

enum : int {
    STYLE_PRESET_SLOTS = 10,
    STYLE_ADD_FULL = -1,        // AddToFreeSlot: all ten slots are used
    STYLE_ADD_DUPLICATE = -2,   // a preset of that name (any letter case) exists, or the name is empty
    STYLE_ADD_WRITE_FAILED = -3,
    STYLE_FIELD_STEPS = 5,      // zoom, canvas and text-size steps 0 to 4
    STYLE_BROWSING_MODES = 4,
    STYLE_DISPLAY_MODES = 3,
};

class CStylePreset {
public:
    QString name;   // empty: an unused slot
    uint32_t browsing_mode = 0;   // 0 to 3
    uint32_t display_mode = 0;    // 0 to 2
    uint32_t zoom_step = 1;       // 0 to 4: 125, 100, 75, 50, 25 %
    uint32_t virtual_canvas = 0;  // 0 to 4: none, 640 x 640, 800 x 800, 800 x 1024, 1024 x 1024
    uint32_t text_size_step = 2;  // 0 to 4: 169, 130, 100, 77, 59 % over FontSizeOffset
    bool display_images = true;
    bool display_animations = true;

    // The empty preset: the values a new preset and a cleared slot take.
    static CStylePreset Empty() { return CStylePreset(); }
    // The section of a slot ("VStyle" and the slot number).
    static QString Section(int slot);
    // Reads the slot: false (only the name read) when its name is empty.
    // A stored value outside its range leaves the field as it was.
    bool Load(int slot);
    // Writes every value in order; false at the first failing write. A
    // field outside its range is written as -1.
    bool Save(int slot) const;
    // Saves into the first empty slot: the slot, or STYLE_ADD_FULL,
    // STYLE_ADD_DUPLICATE, STYLE_ADD_WRITE_FAILED.
    int AddToFreeSlot() const;
    QString GetName() const { return name; }
    // Checks the record's invariants: true when every field is in range.
    bool InRange() const;
};

// The names of the presets, slot i at index i.
class CStylePresetList {
public:
    QStringList names;
    void Load();
    int Count() const { return (int)names.size(); }
    // The index of the preset with exactly that name (letter case counts), else -1.
    int FindByName(const QString &name);
    // Removes the preset in the slot, moving the later ones down and
    // clearing the last: false when the slot is no preset or a read or
    // write failed.
    bool Remove(int slot);
    // Whether the name would clash with a preset other than `except`:
    // empty, or equal to another's in any letter case.
    bool NameTaken(const QString &name, int except) const;
};

// Applies the preset to the tab and its window; with apply_layout the tab
// lays its page out again.
void ApplyStylePreset(const CStylePreset &preset, CBrowserTab *tab, BrowserWindow *window, EngineContext *context,
                      int apply_layout);

// ---- The dialogs

#include <functional>

#include "shell/app/dialog_kit.h"

class QListWidget;

enum : int {
    DLG_STYLE_EDIT = 349,
    DLG_STYLE_MANAGER = 350,
    MENU_BAR_STYLE_EDIT = 334,
    MENU_BAR_STYLE_MANAGER = 351,
    IDC_STYLE_NAME = 2027,
    IDC_STYLE_BROWSING = 1325,
    IDC_STYLE_DISPLAY = 2026,
    IDC_STYLE_ZOOM = 1309,
    IDC_STYLE_CANVAS = 1310,
    IDC_STYLE_TEXT_SIZE = 1330,
    IDC_STYLE_IMAGES = 1087,
    IDC_STYLE_ANIMATIONS = 1093,
    IDC_STYLE_LIST = 1300,
    CMD_STYLE_ADD = 33210,
    CMD_STYLE_EDIT = 33211,
    CMD_STYLE_DELETE = 33212,
    CMD_STYLE_MOVE_UP = 33215,
    CMD_STYLE_MOVE_DOWN = 33216,
    IDS_STYLE_CAPTION = 32794,
    IDS_STYLE_DELETE_QUESTION = 45343,
    IDS_STYLE_DUPLICATE = 45556,
    IDS_STYLE_FULL = 45559,
    IDS_STYLE_NOT_SAVED = 45560,
};

// Shows a message box: the button chosen. Unset: the main frame's.
using StyleMessageBox = std::function<int(const QString &text, const QString &caption, int style)>;

// Creates (slot -1) or edits one preset.
class CStyleEditDialog : public CBrowserFloatingDialog {
public:
    explicit CStyleEditDialog(int slot, QWidget *parent = nullptr);
    bool OnInitDialog() override;
    StyleMessageBox message_box;
    int Slot() const { return slot_; }

protected:
    void OnCommand(int command) override;
    void accept() override;

private:
    int Message(int string_id, int style);
    int slot_;
    CDialogMenuBar *menu_bar_ = nullptr;
};

// The row of presets: add, edit, delete, move up and down; OK stores the
// new order.
class CStyleManagerDialog : public CBrowserFloatingDialog {
public:
    explicit CStyleManagerDialog(QWidget *parent = nullptr);
    bool OnInitDialog() override;
    void Refresh();
    // The manager's commands (its menu bar's items), run as chosen.
    void RunCommand(int command);
    StyleMessageBox message_box;
    // Runs the edit dialog; tests answer it themselves.
    std::function<int(CStyleEditDialog *dialog)> run_edit;
    QListWidget *List() const;
    CDialogMenuBar *MenuBar() const { return menu_bar_; }
    bool Reordered() const { return reordered_; }
    void UpdateMoveCommands();

protected:
    void OnCommand(int command) override;
    void accept() override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int RunEdit(int slot);
    CDialogMenuBar *menu_bar_ = nullptr;
    bool reordered_ = false;
};
