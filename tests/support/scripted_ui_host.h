// scripted_ui_host.h: a host for the widget system's UI slots 0 to 5
// that answers as a script says and logs every call.
//
// Native editing: slot 0 answers start_answer; slot 1 first hands
// `edited` (when set) back through TextField_SetText, then answers
// end_answer. The file chooser: slot 2 answers open_answer, slot 3 hands
// `chosen` (when set) back through FileSelect_SetValue (or property 5)
// and, when
// `chosen_text` is set, FileSelect_SetText, then answers close_answer.
// Slot 4 answers `path_text` when set. Slot 5's notices are logged with
// the control they name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/widgets/widget_system.h"

struct ScriptedUiHost {
    struct Call {
        int slot;
        WidgetHandle widget;   // slot 5: the control named (0 when inactive)
    };
    std::vector<Call> calls;
    int start_answer = 1, end_answer = 1, open_answer = 1, close_answer = 1;
    std::optional<std::string> edited, chosen, chosen_text, path_text;
    bool chosen_by_property = false;   // slot 3 hands `chosen` back as property 5

    // Fills all seven slots of the system (slot 6 answers 0).
    void Install(WidgetSystem *system);
    // The slots called, in order.
    std::vector<int> Slots() const;
};
