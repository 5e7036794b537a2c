// form_internal.h: helpers shared by the form modules of the viewer.
#pragma once

#include "engine/base/node_heap.h"
#include "engine/core/display_record.h"
#include "engine/viewer/form_controls.h"

// The display record of the view's window, or null.
DisplayRecord *Form_Display(PageView *view);
// A message sent to (Send) or asked of (Ask) a widget: non-zero when the
// widget took it; 0 without a widget or display.
int Form_Send(PageView *view, void *widget, ControlMessage *message);
int Form_Ask(PageView *view, void *widget, ControlMessage *message);
// A new HandleString of at most FORM_TEXT_LIMIT bytes (null text: empty).
HandleString Form_Text(const char *text, int32_t length);
void Form_Free(HandleString *string);
bool Form_HasTextTail(int32_t type);
bool Form_IsOptionKind(int32_t type);
// The engine error of a widget or option the display refused.
void Form_PostWidgetError(PageView *view);
NodeHeader *Form_Links(PageView *view, void *node);

// Option indexes (form_values.cpp; the scheme is in form_controls.h).
// The select whose subtree holds the node, by the tree's links; or null.
FormControlRecord *Form_SelectAbove(PageView *view, void *node);
// Before an option or group leaves its select: the other options' indexes
// as they will be. True when the select must be numbered whole once the
// node has gone (a group that takes options with it).
bool Form_OptionLeaving(PageView *view, FormControlRecord *select, FormControlRecord *node);
// After an option or group joined the select.
void Form_OptionJoined(PageView *view, FormControlRecord *select, FormControlRecord *node);
// Every option of the select numbered again from the select's first.
void Form_NumberOptions(PageView *view, FormControlRecord *select);

// The view's form root with every kept number (forms, positions, the
// controls' counts) made good, again in one walk when stale; null
// without a tree.
void *Form_NumberedRoot(PageView *view);
