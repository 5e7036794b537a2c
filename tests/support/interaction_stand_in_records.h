// interaction_stand_in_records.h: the interaction side of the stand-in of
// interaction_stand_ins.h: the form controls' items, the controls and the
// slots that reach them.
//
// A file of its own because the viewer's headers and the interaction's
// cannot be included together; interaction_stand_ins.cpp (the viewer's
// rows) calls these with what it read from the element.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/atoms.h"
#include "engine/core/layout_view.h"

struct DocumentTree;
struct NodeData;
struct RecordNode;

// What an element's item is for.
enum StandInItem : int32_t {
    STAND_IN_CONTROL,            // focusable form control
    STAND_IN_PRESSED_CONTROL,    // focusable control that is pressed (buttons, boxes)
};
struct StandInItemOptions {
    StandInItem use = STAND_IN_CONTROL;
    bool disabled = false;
    bool has_shortcut = false;
    int32_t shortcut_key = 0;    // the accesskey's first character
    bool has_tab_index = false;
    int32_t tab_index = 0;
};
// The record's item for that use, naming the element; null when it cannot
// be made.
void *StandIn_EnsureItem(LayoutView *view, RecordNode *record, void *element, const StandInItemOptions &options);
// A form control of an element (made once per element): kind CONTROL_*,
// in the form of form_element (null: none), a BUTTON element's or not,
// disabled or checked as the element says.
FormControl *StandIn_AddControl(DocumentTree *tree, void *element, void *form_element, int32_t kind, bool button,
                                bool disabled, bool checked, const std::string &name);

// Fills InteractionLater's form slots and the given layout slots; puts the
// saved slots back.
void StandIn_InstallSlots(LayoutOps *ops);
void StandIn_RemoveSlots();
// ASCII letters in lower case.
std::string StandIn_Lower(std::string text);
// An attribute's value (bounded); false when absent.
bool StandIn_Attribute(DocumentTree *tree, void *element, int32_t id, std::string *out);
