// focus.h: the focus frame, the focused element and the active frame of a window.
//
// A window has one focus frame, in which keyboard focus navigation takes
// place, with one focused element, and may have an active frame, shown in
// place of the whole window. Moving the focus posts "change" and "pick"
// (a modified form control being left), "blur" and "focus" page events,
// scrolls the element into view through the frame and its ancestors, and
// tells the display which form controls lost and gained the focus.
#pragma once

#include <cstdint>

#include "engine/core/layout_view.h"

struct BrowserWindow;
struct DocumentFrame;

// Flags of Frame_FocusElement and BrowserWindow_MoveFocus.
enum : uint32_t {
    FOCUS_SCROLL = 1,             // scroll the element into view in its frame
    FOCUS_SCROLL_ANCESTORS = 2,   // and in the frames above (or scroll them by the amount)
    FOCUS_ACTIVATE = 4,           // activate after a change
    FOCUS_CLICK = 8,              // click after activation
};

// Focus states of request kind 27.
enum : int32_t {
    FOCUS_STATE_COMMITTED = 0,
    FOCUS_STATE_SHOWN_AGAIN = 1,
    FOCUS_STATE_UPDATED = 2,
    FOCUS_STATE_DROPPED = 3,
};

enum { FOCUS_DIRECTIONS = 4 };
struct FocusInfo {
    DocumentFrame *frame;
    int32_t words[4];
    void *element;
    int32_t element_visible;
    ViewRect element_rect;
    void *neighbours[FOCUS_DIRECTIONS];
    int32_t neighbours_visible[FOCUS_DIRECTIONS];
    ViewRect neighbour_rects[FOCUS_DIRECTIONS];
};

int Frame_CanTakeFocus(DocumentFrame *frame);
// 1 when change events were posted (and the activation ran).
int Frame_FocusElement(BrowserWindow *window, DocumentFrame *frame, void *element, int32_t scroll_x,
                       int32_t scroll_y, uint32_t flags);
void BrowserWindow_MoveFocus(BrowserWindow *window, DocumentFrame *new_frame, void *new_element,
                             DocumentFrame *old_frame, void *old_element, uint32_t flags, int32_t scroll_x,
                             int32_t scroll_y);
// The default focus-change hook: tells the display about the controls.
void Frame_NotifyFocusChange(BrowserWindow *window, DocumentFrame *new_frame, void *new_element,
                             DocumentFrame *old_frame, void *old_element);
// After a frame's focus element changed or was dropped. 1, or 0 when the
// focus state could not be posted.
int Frame_UpdateFocus(DocumentFrame *frame, int dropped);

DocumentFrame *BrowserWindow_NextFocusFrame(BrowserWindow *window, int skip_inline_frames);
DocumentFrame *BrowserWindow_PickFocusFrame(BrowserWindow *window, int skip_inline_frames);
int BrowserWindow_FocusAdjacentFrame(BrowserWindow *window, int skip_inline_frames);
// 1 done; 0 refused (another frame active, the frame cannot take the
// focus, the display refused; or nothing active to clear).
int BrowserWindow_SetActiveFrame(BrowserWindow *window, DocumentFrame *frame);

int BrowserWindow_ScrollIntoView(BrowserWindow *window, DocumentFrame *frame, int32_t dx, int32_t dy);
int BrowserWindow_RevealInAncestors(BrowserWindow *window, DocumentFrame *root_limit, DocumentFrame *frame,
                                    void *element);
// Fills info for the focus frame; the result of the last neighbour search.
int BrowserWindow_GetFocusInfo(BrowserWindow *window, FocusInfo *info, int32_t a, int32_t x, int32_t y);
void *FocusList_FindAdjacent(LayoutView *view, void *from, int32_t direction, int32_t x, int32_t y,
                             int32_t *visible, ViewRect *rect);
