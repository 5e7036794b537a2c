// page_actions.h: the actions a page offers beside its links (a WML
// card's do elements), handed to the window's display as labels.
//
// The display keeps up to PAGE_ACTIONS_MAX labels for the frame's view;
// the user interface lists them (a menu of the page's tasks) and asks for
// action i by its number. Clearing runs when the page's actions change or
// the page is left.
//
//   Layout_ClearActions(view);
//   Layout_AddAction(view, label, length, charset, type, optional, 0);
#pragma once

#include <cstdint>

struct LayoutView;

enum : int32_t { PAGE_ACTIONS_MAX = 8 };

// Empties the display's labels of the view.
void Layout_ClearActions(LayoutView *view);
// Hands the label of action `index` (0-based, in the page's order) to the
// display with its type code and optional flag: 1, or 0 when the index is
// beyond PAGE_ACTIONS_MAX (the display keeps no more) or the label is empty.
int Layout_AddAction(LayoutView *view, const char *label, int32_t length, uint32_t charset, int32_t type,
                     int32_t optional, int32_t index);
