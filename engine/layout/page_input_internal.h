// page_input_internal.h: what the two files of the pointer and key road
// (page_input.cpp, page_defaults.cpp) share.
#pragma once

#include <cstdint>

#include "engine/core/focus.h"
#include "engine/layout/input_events.h"
#include "engine/layout/interaction.h"

struct EngineContext;

// Modes of Frame_FocusElement on this road: a press; a shortcut key that
// only focuses; a label; a shortcut key that activates and clicks.
enum : uint32_t {
    FOCUS_MODE_PRESS = 0,
    FOCUS_MODE_ACCESS_FOCUS = FOCUS_SCROLL | FOCUS_SCROLL_ANCESTORS,
    FOCUS_MODE_LABEL = FOCUS_MODE_ACCESS_FOCUS | FOCUS_ACTIVATE,
    FOCUS_MODE_ACCESS = FOCUS_MODE_LABEL | FOCUS_CLICK,
};
// The flags an event made from another keeps: where its input was aimed,
// its origin and the user-input mark.
enum : uint32_t {
    EVENT_CARRIED_FLAGS = EVENT_OPTION_INDEX | EVENT_SUB_ITEM | EVENT_FROM_CONTROL | EVENT_HAS_ORIGIN | EVENT_TRUSTED,
};

// A settings word of the view's layout settings (0 without settings).
intptr_t Input_SettingsWord(LayoutView *view, int word);
EngineContext *Input_Context(LayoutView *view);
// The parent element record, or null at the root.
RecordNode *Input_RecordParent(LayoutView *view, RecordNode *record);
// An element record's form control (its control box's, else the one the
// frame's layout gives its item's element), or null.
FormControl *Input_RecordControl(LayoutView *view, RecordNode *record);
// `from` as an event of another type: detail, origin, script reference and
// the carried flags stay; the dispatch cursor is cleared.
void Input_Retype(PageEvent *event, const PageEvent *from, int32_t type);
// A cleared event of a type, initialised from the input (may be null).
void Input_InitEvent(PageEvent *event, const InputEvent *input, int32_t type);
// Posts the event on target into the view's page view (before a queued node, or last).
uint32_t Input_PostOn(LayoutView *view, PageEvent *event, RecordNode *target, void *before);
