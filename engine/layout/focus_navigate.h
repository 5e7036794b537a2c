// focus_navigate.h: the searches and steps of key navigation over a
// frame's focus items.
//
// The core's Focus_Navigate hands modes 0 to 5 of a NavRecord to the
// focus frame's layout (LayoutOps::navigate, FocusNav_Navigate). A Nav
// holds one call's record, window, frame and direction code; rectangles
// are document coordinates of the frame ({x, y, width, height}).
#pragma once

#include <cstdint>

#include "engine/core/focus.h"
#include "engine/core/layout_view.h"

struct BrowserWindow;
struct DocumentFrame;
struct FocusItem;
struct ImageUse;
struct PageView;

struct Nav {
    const intptr_t *record;
    intptr_t flags;               // NAV_* of the record
    int32_t code;                 // NAV_CODE_* of the move
    BrowserWindow *window;
    DocumentFrame *frame;         // the frame searched
    PageView *view;
    int alternate;                // walk the alternate order
    int anchor_mode;              // rows by anchor points
};

// Sides of a candidate against the current item.
enum : uint32_t { NAV_SIDE_ABOVE = 1, NAV_SIDE_BELOW = 2, NAV_SIDE_LEFT = 4, NAV_SIDE_RIGHT = 8 };
enum : int32_t { NAV_NO_ANCHOR = 0x7fffffff, NAV_DIAGONAL = 0x7fffffff };

// One candidate against the current item (FocusNav_ClassifyCandidate).
struct NavClass {
    uint32_t sides;               // NAV_SIDE_*
    int64_t gap_x, gap_y;
    int64_t offset;               // negative: overlapping; NAV_DIAGONAL: diagonal
};

void FocusNav_Begin(Nav *nav, const intptr_t *record, BrowserWindow *window, DocumentFrame *frame);
// A candidate's rectangle and clamped anchor: 1 when the item counts
// (focusable, shown, its element visible, with a rectangle).
int FocusNav_Candidate(const Nav *nav, FocusItem *item, ViewRect *rect, int32_t anchor[2]);
// The item's anchor clamped into its rectangle (NAV_NO_ANCHOR without an item).
void Focus_ClampAnchor(const FocusItem *item, const ViewRect *rect, int32_t anchor[2]);
FocusItem *Focus_FirstInOrder(const Nav *nav, const ViewRect *area, int32_t direction);
// The candidate showing the largest part of itself inside area; with
// strict, null when none shows anything.
FocusItem *Focus_BestInArea(const Nav *nav, const ViewRect *area, int32_t direction, int strict, ViewRect *out);
FocusItem *Focus_SearchVertical(const Nav *nav, FocusItem *current, const ViewRect *view, const ViewRect *extent,
                                int32_t direction, int wrap, int drop_current, ViewRect *out);
NavClass Focus_ClassifyCandidate(const ViewRect *current, const ViewRect *candidate, const ViewRect *view,
                                 int allow_equal);
FocusItem *Focus_SearchSpatial(const Nav *nav, FocusItem *current, const ViewRect *view, const ViewRect *extent,
                               int32_t direction, ViewRect *out);
// In image navigation: the entry after (forward) or before current on the
// view's image list that is ready for interaction and meets area; with
// wrap the walk goes on once more from the list's other end. Null: none.
ImageUse *Focus_NextTabItem(const Nav *nav, ImageUse *current, const ViewRect *area, int forward, int wrap,
                            ViewRect *out);
// The next and previous item of the walk order (null at its end).
FocusItem *FocusNav_Step(const Nav *nav, FocusItem *item, int forward);
FocusItem *FocusNav_First(const Nav *nav, int forward);

// LayoutOps::navigate of the layout's frame class.
void *FocusNav_Navigate(LayoutView *view, const intptr_t *record, int32_t direction);
