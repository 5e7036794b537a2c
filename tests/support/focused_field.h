// focused_field.h: a window whose widget tree holds one focused text
// field, on the engine heap of a started test host: what keys reach first.
//
// The text field class gets the test's key slot for key down and key up.
// Make it after TestHost_Start and drop it before TestHost_Stop.
#pragma once

#include "engine/core/browser_window.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"

class FocusedField {
public:
    // 1 when made: the window's view, the field and its focus.
    [[nodiscard]] bool Make(int (*key_slot)(WidgetHandle widget, void *event));
    void Drop();
    // Native editing in the field (it then takes the window's keys).
    void SetEditing(bool on);

    BrowserWindow window;
    WindowView owner;
    WidgetHandle field = nullptr;

private:
    WidgetSystem system_;
    WidgetSystem *slot_ = &system_;
    RecordingDisplayHost host_;
    bool made_ = false;
};
