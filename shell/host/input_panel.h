// input_panel.h: showing, hiding and measuring the on-screen keyboard.
//
// The panel is shown only when the user asked for it (the fSoftkey
// preference) and only while the application has a main window. The state
// is read and written through InputPanelOps, which default to Qt's input
// method; tests give their own.
#pragma once

#include <cstdint>

enum : uint32_t { INPUT_PANEL_SHOWN = 1, INPUT_PANEL_DOCKED = 2 };

struct InputPanelOps {
    bool (*has_main_window)();
    // The panel's flags (INPUT_PANEL_*) and the height of its rectangle;
    // false when the state cannot be read.
    bool (*get)(uint32_t *flags, int32_t *height);
    void (*set)(uint32_t flags);
};
// Null restores Qt's input method.
void InputPanel_SetOps(const InputPanelOps *ops);
// The fSoftkey preference: the panel may be shown.
void InputPanel_SetAllowed(bool allowed);

// Told after the panel was shown or hidden (the main frame); null: nobody.
void InputPanel_SetObserver(void (*changed)(void *context), void *context);
void *InputPanel_Observer();

// Shows the panel (when allowed and not shown yet) or hides it (when shown).
void ShowInputPanel(int show);
inline void ShowInputPanelNow() { ShowInputPanel(1); }
// 1 with the panel's height while it is shown, else 0 with height 0.
int GetInputPanelHeight(int32_t *height);
