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
struct EngineContext;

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

// Directions of focus navigation.
enum : int32_t { FOCUS_UP = 0, FOCUS_DOWN = 1, FOCUS_PREVIOUS = 2, FOCUS_NEXT = 3 };

// A focus-navigation record, as the host keeps it: 13 words.
enum {
    NAV_ENGINE = 0,          // the engine context
    NAV_CALLBACK = 1,        // NavCallback for modes NAV_MODE_CALLBACK and above
    NAV_MODE = 2,            // 0 to 5, or NAV_MODE_CALLBACK and above
    NAV_FLAGS = 3,
    NAV_DIRECTION_CODE = 4,  // a working word of the navigator
    NAV_STEP_X = 5, NAV_STEP_Y = 6,            // scroll of one key press
    NAV_STEP_UNIT_X = 7, NAV_STEP_UNIT_Y = 8,  // 0 pixels, 1 percent of the view, else one pixel
    NAV_MARGIN_X = 9, NAV_MARGIN_Y = 10,
    NAV_MARGIN_UNIT_X = 11, NAV_MARGIN_UNIT_Y = 12,
    NAV_RECORD_WORDS = 13,
};
enum : intptr_t { NAV_MODE_TAB = 3, NAV_MODE_LAST = 5, NAV_MODE_CALLBACK = 100 };
typedef void *(*NavCallback)(const intptr_t *record, BrowserWindow *window, int32_t direction, int32_t zero);

// NavRecord flags.
enum : intptr_t {
    NAV_ALTERNATE_ORDER = 1,   // walk the alternate (tab) order when the engine keeps one
    NAV_WRAP = 2,              // wrap around at the ends of the document
    NAV_DROP_UNREACHABLE = 4,  // remember an unreachable found item as the page item, keep the focus
    NAV_TEXT_FIELD_FOCUS = 8,  // a text field that takes the focus also takes the widget's key focus
    NAV_FRAME_SCOPE = 16,      // the window's frames form one navigation scope
    NAV_EXTENT_VIEW_WIDTH = 32,// the document extent is measured no wider than the view
};
// Direction codes of a move (what the mode made of the key).
enum : int32_t {
    NAV_CODE_DOWN = 11, NAV_CODE_UP = 14, NAV_CODE_LEFT = 7, NAV_CODE_RIGHT = 13,
    NAV_CODE_PREVIOUS = 16, NAV_CODE_NEXT = 32, NAV_CODE_TAB = 64,
    NAV_CODE_NONE = 0,   // no move's code (Focus_Apply then makes the scroll it is given)
};
enum : int32_t { NAV_AXIS_X = 0, NAV_AXIS_Y = 1 };
enum : int32_t { NAV_UNIT_PIXELS = 0, NAV_UNIT_PERCENT = 1 };
enum : int32_t { NAV_NO_RECORD_STEP = 30 };   // the scroll of a key press without a record

// One key press's scroll along an axis of a view length: the record's
// step in pixels or percent; with another unit `other` (1 for a key
// press's step, 0 inside the show-an-item amounts).
int32_t Focus_AxisStep(const intptr_t *record, int32_t axis, int32_t view_length, int32_t other);
// The scroll of one key press in the direction (FOCUS_*), at least one
// pixel: dx for left and right, dy for up and down.
void Focus_ScrollStep(const intptr_t *record, const ViewRect *view, int32_t direction, int32_t *dx, int32_t *dy);
// Moves view by (dx, dy) within extent (its position at 0 or more); 1 when
// it moved.
int Focus_ClampScroll(const ViewRect *extent, ViewRect *view, int32_t dx, int32_t dy);
// Scroll amounts along one axis that bring a span toward the view.
int32_t Focus_ScrollToShow(const intptr_t *record, int32_t start, int32_t length, int32_t view_start,
                           int32_t view_length, int32_t axis, int forward, int wrapped);
int32_t Focus_ScrollToShowEdge(const intptr_t *record, int32_t start, int32_t length, int32_t view_start,
                               int32_t view_length, int32_t axis, int forward);
// The scroll along one axis toward a frame's span that lies beyond the
// view on both edges in the direction of the move: the nearer edge's
// amount (leading) or the farther's, at most one step; 0 otherwise.
int32_t Focus_ScrollIntoFrame(const intptr_t *record, int32_t start, int32_t length, int32_t view_start,
                              int32_t view_length, int32_t axis, int forward, int leading);
// Gives item of frame the focus with the scroll (dx, dy): the record's
// flags choose the widget focus of a text field and the scroll of the
// frames above; the direction code 64 (tab) scrolls the item into view.
// 1 when the item has the focus afterwards.
int Focus_Apply(const intptr_t *record, int32_t code, BrowserWindow *window, DocumentFrame *frame, void *item,
                int32_t dx, int32_t dy);
// Scrolls the frame's view (with the frame scope, the window's frame chain).
void Focus_ScrollFrame(const intptr_t *record, BrowserWindow *window, DocumentFrame *frame, int32_t dx, int32_t dy);

// Moves the window's focus one item in the direction (FOCUS_*). Without a
// record: through the focus frame's item order, scrolling 30 pixels when
// the neighbour is out of view. Modes 0 to 5 of the record go to the focus
// frame's layout (LayoutOps::navigate; without one, the item order as
// without a record, mode 3 scrolling the item into view). A record of a
// callback mode asks its callback; an unknown mode moves nothing. Answers
// the item that has the focus afterwards (or was kept), or null.
void *Focus_Navigate(EngineContext *ctx, BrowserWindow *window, const intptr_t *record, int32_t direction,
                     int32_t zero);
