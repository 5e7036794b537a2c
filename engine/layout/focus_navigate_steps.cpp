// focus_navigate_steps.cpp: one key press of the navigation modes inside
// the window's focus frame: line rows (modes 0 and 1), the nearest item on
// a side (mode 2), tab order (mode 3) and the scrolling-first modes (4 and
// 5). Each step works on a copy of the view rectangle, moved within the
// document extent; the movement is the scroll applied with the new focus.
// A frame in image navigation walks its ready images in tab order instead.
// With the frame scope (record flag 16) the frames of the window are one
// scope: an ancestor in whose view the focus frame lies partly outside
// scrolls toward it first, items standing for child frames are entered and
// a frame with nothing more in the direction is left for its parent.
#include <algorithm>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/focus_navigate.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"

namespace {

int64_t right_of(const ViewRect &r) { return (int64_t)r.x + r.width; }
int64_t bottom_of(const ViewRect &r) { return (int64_t)r.y + r.height; }

bool meets(const ViewRect &a, const ViewRect &b)
{
    return a.x < right_of(b) && right_of(a) > b.x && a.y < bottom_of(b) && bottom_of(a) > b.y;
}
bool inside(const ViewRect &a, const ViewRect &b)
{
    return a.x >= b.x && right_of(a) <= right_of(b) && a.y >= b.y && bottom_of(a) <= bottom_of(b);
}
bool is_forward(int32_t direction) { return direction == FOCUS_DOWN || direction == FOCUS_NEXT; }
bool is_vertical(int32_t direction) { return direction == FOCUS_UP || direction == FOCUS_DOWN; }

// The frame's view and document extent (at least the view; with flag 32
// no wider than the view).
struct Scope {
    ViewRect view, extent;
};

Scope scope_of(const Nav *nav)
{
    Viewport *vp = &nav->frame->viewport;
    Scope s;
    s.view = {vp->scroll_x, vp->scroll_y, std::max(Viewport_GetWidth(vp), 0), std::max(Viewport_GetHeight(vp), 0)};
    s.extent = {0, 0, std::max(vp->content_width, s.view.width), std::max(vp->content_height, s.view.height)};
    if (nav->flags & NAV_EXTENT_VIEW_WIDTH)
        s.extent.width = s.view.width;
    return s;
}

int32_t right_end(const Scope &s) { return (int32_t)std::max<int64_t>(right_of(s.extent) - s.view.width, 0); }
int32_t bottom_end(const Scope &s) { return (int32_t)std::max<int64_t>(bottom_of(s.extent) - s.view.height, 0); }

// What a step decided: the item to focus (or keep) and the view moved.
struct StepResult {
    FocusItem *item;
    ViewRect view;
};

// Moves view by one key press's step; 1 when it moved.
int step_view(const Nav *nav, const Scope &s, ViewRect *view, int32_t direction)
{
    int32_t dx, dy;
    Focus_ScrollStep(nav->record, view, direction, &dx, &dy);
    return Focus_ClampScroll(&s.extent, view, dx, dy);
}

// The view put at (x, y), kept within the extent.
void place_view(const Scope &s, ViewRect *view, int64_t x, int64_t y)
{
    (void)Focus_ClampScroll(&s.extent, view, (int32_t)std::clamp<int64_t>(x - view->x, INT32_MIN, INT32_MAX),
                            (int32_t)std::clamp<int64_t>(y - view->y, INT32_MIN, INT32_MAX));
}

bool item_rect(const Nav *nav, FocusItem *item, ViewRect *r)
{
    return item && FocusNav_Candidate(nav, item, r, nullptr);
}

// ---------------------------------------------------------------- line rows

// Brings a current item that shows only in part into view; 1 when that
// scrolled (the press ends there).
bool show_current_edge(const Nav *nav, const Scope &s, const ViewRect &cr, int32_t direction, ViewRect *view)
{
    int forward = is_forward(direction);
    int32_t dy = Focus_ScrollToShowEdge(nav->record, cr.y, cr.height, view->y, view->height, NAV_AXIS_Y, forward);
    int32_t dx = is_vertical(direction)
                     ? 0
                     : Focus_ScrollToShowEdge(nav->record, cr.x, cr.width, view->x, view->width, NAV_AXIS_X, forward);
    return Focus_ClampScroll(&s.extent, view, dx, dy);
}

// Nothing found: one step, turning at the left and right edges into the
// line above or below.
void line_scroll(const Nav *nav, const Scope &s, ViewRect *view, int32_t direction)
{
    if (direction == FOCUS_PREVIOUS && view->x <= s.extent.x) {
        place_view(s, view, right_end(s), view->y);
        (void)step_view(nav, s, view, FOCUS_UP);
    } else if (direction == FOCUS_NEXT && right_of(*view) >= right_of(s.extent)) {
        place_view(s, view, s.extent.x, view->y);
        (void)step_view(nav, s, view, FOCUS_DOWN);
    } else {
        (void)step_view(nav, s, view, direction);
    }
}

// The view is at the end of the document in the direction.
bool at_end(const Scope &s, const ViewRect &view, int32_t direction)
{
    switch (direction) {
    case FOCUS_UP: return view.y <= s.extent.y;
    case FOCUS_DOWN: return bottom_of(view) >= bottom_of(s.extent);
    case FOCUS_PREVIOUS: return view.y <= s.extent.y && view.x <= s.extent.x;
    default: return bottom_of(view) >= bottom_of(s.extent) && right_of(view) >= right_of(s.extent);
    }
}

// The view at the other end of the document.
void wrap_view(const Scope &s, ViewRect *view, int32_t direction)
{
    switch (direction) {
    case FOCUS_UP: place_view(s, view, view->x, bottom_end(s)); break;
    case FOCUS_DOWN: place_view(s, view, view->x, s.extent.y); break;
    case FOCUS_PREVIOUS: place_view(s, view, right_end(s), bottom_end(s)); break;
    default: place_view(s, view, s.extent.x, s.extent.y); break;
    }
}

StepResult Focus_LineStep(const Nav *nav, FocusItem *current, int32_t direction)
{
    Scope s = scope_of(nav);
    ViewRect view = s.view, cr;
    bool has_current = item_rect(nav, current, &cr);
    if (!has_current)
        current = nullptr;
    if (has_current && !(current->flags & FI_FRAME) && !inside(cr, view) &&
        show_current_edge(nav, s, cr, direction, &view))
        return {current, view};
    if (has_current && direction == FOCUS_NEXT && cr.y >= bottom_of(view)) {
        if (right_of(view) >= right_of(s.extent))
            place_view(s, &view, s.extent.x, view.y);
        direction = FOCUS_DOWN;
    } else if (has_current && direction == FOCUS_PREVIOUS && bottom_of(cr) <= view.y) {
        if (view.x <= s.extent.x)
            place_view(s, &view, right_end(s), view.y);
        direction = FOCUS_UP;
    }
    ViewRect fr;
    FocusItem *found = Focus_SearchVertical(nav, current, &view, &s.extent, direction, 0, 1, &fr);
    bool wrapped = false;
    if (!found && (nav->flags & NAV_WRAP) && at_end(s, view, direction)) {
        wrap_view(s, &view, direction);
        wrapped = true;
        found = Focus_SearchVertical(nav, nullptr, &view, &s.extent, direction, 0, 0, &fr);
    }
    if (!found) {
        if (!wrapped)
            line_scroll(nav, s, &view, direction);
        return {current, view};
    }
    int forward = is_forward(direction);
    int32_t dy = Focus_ScrollToShow(nav->record, fr.y, fr.height, view.y, view.height, NAV_AXIS_Y, forward, wrapped);
    int32_t dx = is_vertical(direction) ? 0
                                        : Focus_ScrollToShow(nav->record, fr.x, fr.width, view.x, view.width,
                                                             NAV_AXIS_X, forward, wrapped);
    (void)Focus_ClampScroll(&s.extent, &view, dx, dy);
    return {meets(fr, view) ? found : current, view};
}

// ---------------------------------------------------------------- two dimensions

StepResult Focus_SpatialStep(const Nav *nav, FocusItem *current, int32_t direction)
{
    Scope s = scope_of(nav);
    ViewRect view = s.view, cr, fr;
    if (!item_rect(nav, current, &cr) || !PageView_IsNodeVisible(nav->view, current, 0, 0, nullptr) ||
        !meets(cr, s.extent))
        current = nullptr;
    FocusItem *found = Focus_SearchSpatial(nav, current, &view, &s.extent, direction, &fr);
    int forward = is_forward(direction);
    if (found) {
        // Toward the item along the direction's axis, never against it.
        bool vertical = is_vertical(direction);
        int32_t d = vertical ? Focus_ScrollToShow(nav->record, fr.y, fr.height, view.y, view.height, NAV_AXIS_Y,
                                                  forward, 0)
                             : Focus_ScrollToShow(nav->record, fr.x, fr.width, view.x, view.width, NAV_AXIS_X,
                                                  forward, 0);
        if (forward ? d < 0 : d > 0)
            d = 0;
        (void)Focus_ClampScroll(&s.extent, &view, vertical ? 0 : d, vertical ? d : 0);
        if (meets(fr, view))
            return {found, view};
    } else {
        (void)step_view(nav, s, &view, direction);
    }
    return {current && meets(cr, view) ? current : nullptr, view};
}

// ---------------------------------------------------------------- scrolling first

int32_t opposite(int32_t direction)
{
    switch (direction) {
    case FOCUS_UP: return FOCUS_DOWN;
    case FOCUS_DOWN: return FOCUS_UP;
    case FOCUS_PREVIOUS: return FOCUS_NEXT;
    default: return FOCUS_PREVIOUS;
    }
}

// Mode 4 at an edge: the view turns into the next line or wraps; false
// when the current item is dropped and the view searched the other way.
bool line_edge(const Nav *nav, const Scope &s, ViewRect *view, int32_t direction)
{
    bool wrap = (nav->flags & NAV_WRAP) != 0;
    if (direction == FOCUS_PREVIOUS || direction == FOCUS_NEXT) {
        ViewRect turned = *view;
        place_view(s, &turned, direction == FOCUS_PREVIOUS ? right_end(s) : s.extent.x, turned.y);
        if (step_view(nav, s, &turned, direction == FOCUS_PREVIOUS ? FOCUS_UP : FOCUS_DOWN)) {
            *view = turned;
            return true;
        }
        if (wrap)
            wrap_view(s, view, direction);
        return true;
    }
    if (!wrap)
        return false;
    wrap_view(s, view, direction);
    return true;
}

StepResult scroll_first(const Nav *nav, FocusItem *current, int32_t direction, bool line)
{
    Scope s = scope_of(nav);
    ViewRect view = s.view;
    int32_t look = direction;
    bool keep_current = true;
    if (!step_view(nav, s, &view, direction)) {
        bool handled = false;
        if (line)
            handled = line_edge(nav, s, &view, direction);
        else if (nav->flags & NAV_WRAP) {
            if (is_vertical(direction))
                wrap_view(s, &view, direction);
            else
                place_view(s, &view, direction == FOCUS_PREVIOUS ? right_end(s) : s.extent.x, view.y);
            handled = true;
        }
        if (!handled) {
            keep_current = false;
            look = opposite(direction);
        }
    }
    int32_t dx = (int32_t)((int64_t)view.x - s.view.x), dy = (int32_t)((int64_t)view.y - s.view.y);
    if (keep_current && current && PageView_IsNodeVisible(nav->view, current, dx, dy, nullptr))
        return {current, view};
    if (FocusItem *best = Focus_BestInArea(nav, &view, look, 1, nullptr))
        return {best, view};
    return {(nav->flags & NAV_DROP_UNREACHABLE) ? nullptr : current, view};
}

// ---------------------------------------------------------------- tab order

FocusItem *Focus_Tab(const Nav *nav, FocusItem *current, int32_t direction)
{
    Scope s = scope_of(nav);
    ViewRect cr;
    if (!item_rect(nav, current, &cr) || !meets(cr, s.view))
        current = nullptr;
    int32_t walk = is_forward(direction) ? FOCUS_NEXT : FOCUS_PREVIOUS;
    return Focus_SearchVertical(nav, current, &s.view, &s.extent, walk, (nav->flags & NAV_WRAP) != 0, 0, nullptr);
}

// ---------------------------------------------------------------- image navigation

// An image entry's rectangle in document coordinates of the frame: the
// boxes of the element that shows it.
bool entry_rect(const Nav *nav, ImageUse *use, ViewRect *out)
{
    RecordNode *record = Record_Node((LayoutRecord *)use->owner);
    int32_t r[4];
    if (!record || !Layout_ElementRect(&nav->frame->viewport.layout, record, r, nullptr, nullptr, nullptr, 1) ||
        r[2] <= 0 || r[3] <= 0)
        return false;
    *out = {r[0], r[1], r[2], r[3]};
    return true;
}

// The scroll along one axis that shows a span: its far edge brought into
// view, or its near edge aligned when it is longer than the view or
// starts before it.
int32_t show_span(int32_t start, int32_t length, int32_t view_start, int32_t view_length)
{
    int64_t d;
    if (start < view_start || length > view_length)
        d = (int64_t)start - view_start;
    else
        d = std::max<int64_t>((int64_t)start + length - ((int64_t)view_start + view_length), 0);
    return (int32_t)std::clamp<int64_t>(d, INT32_MIN, INT32_MAX);
}

}  // namespace

ImageUse *Focus_NextTabItem(const Nav *nav, ImageUse *current, const ViewRect *area, int forward, int wrap,
                            ViewRect *out)
{
    PageView *view = nav->view;
    // From the current entry to the list's end, then (wrapping) once more
    // from the other end up to the current entry.
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1 && !(wrap && current))
            break;
        ImageUse *from = pass ? nullptr : current;
        for (ImageUse *u = PageView_NextImageListEntry(view, from, forward); u && !(pass && u == current);
             u = PageView_NextImageListEntry(view, u, forward)) {
            ViewRect r;
            if (entry_rect(nav, u, &r) && meets(r, *area) && Focus_IsActivatable(view, ImageUse_Resource(view, u))) {
                if (out)
                    *out = r;
                return u;
            }
        }
    }
    return nullptr;
}

namespace {

// One press in a frame in image navigation: the next ready image in tab
// order takes the focus with the scroll that shows it; without one the
// current entry stays.
void *image_step(const Nav *nav, int32_t direction)
{
    DocumentFrame *frame = nav->frame;
    Scope s = scope_of(nav);
    auto *current = (ImageUse *)frame->focus_element;
    ViewRect cr;
    if (current && (!PageView_IsImageListEntry(nav->view, current) || !entry_rect(nav, current, &cr) ||
                    !meets(cr, s.view)))
        current = nullptr;
    ViewRect fr;
    ImageUse *found = Focus_NextTabItem(nav, current, &s.extent, is_forward(direction), (nav->flags & NAV_WRAP) != 0,
                                        &fr);
    if (!found)
        return frame->focus_element;
    ViewRect view = s.view;
    (void)Focus_ClampScroll(&s.extent, &view, show_span(fr.x, fr.width, view.x, view.width),
                            show_span(fr.y, fr.height, view.y, view.height));
    int32_t dx = (int32_t)((int64_t)view.x - s.view.x), dy = (int32_t)((int64_t)view.y - s.view.y);
    // Applied under no tab code: the scroll worked out here is the one made
    // (the core reveals only focus items).
    (void)Focus_Apply(nav->record, NAV_CODE_NONE, nav->window, frame, found, dx, dy);
    return frame->focus_element;
}

// ---------------------------------------------------------------- the frame of every mode

int32_t code_of(intptr_t mode, int32_t direction)
{
    static const int32_t line[4] = {NAV_CODE_UP, NAV_CODE_DOWN, NAV_CODE_PREVIOUS, NAV_CODE_NEXT};
    static const int32_t spatial[4] = {NAV_CODE_UP, NAV_CODE_DOWN, NAV_CODE_LEFT, NAV_CODE_RIGHT};
    if (mode == NAV_MODE_TAB)
        return NAV_CODE_TAB;
    return mode == 2 || mode == 5 ? spatial[direction] : line[direction];
}

bool has_document_view(DocumentFrame *f)
{
    return f && (f->page_view.flags & VIEW_ACTIVE) && (f->viewport.flags & VP_ACTIVE) && f->viewport.layout.root_box;
}

// One press's step inside nav's frame for a mode other than tab.
StepResult run_step(const Nav *nav, intptr_t mode, FocusItem *current, int32_t direction)
{
    switch (mode) {
    case 0:
    case 1: return Focus_LineStep(nav, current, direction);
    case 2: return Focus_SpatialStep(nav, current, direction);
    case 4: return scroll_first(nav, current, direction, true);
    default: return scroll_first(nav, current, direction, false);
    }
}

bool scrolls_first(intptr_t mode) { return mode == 4 || mode == 5; }

constexpr int kChildFramesWalked = 1024;   // bounds the walk of a frame's children
constexpr int kFrameDepthWalked = FRAME_ENGINE_LIMIT;   // bounds every walk up the frames

// The part of a scroll (dx, dy) that a frame's view can make within its
// document.
void usable(Viewport *vp, int64_t dx, int64_t dy, int32_t *ux, int32_t *uy)
{
    auto axis = [](int64_t d, int32_t at, int32_t length, int32_t content) {
        int64_t room = std::max<int64_t>((int64_t)std::max(content, length) - length, 0);
        return (int32_t)(std::clamp<int64_t>((int64_t)at + d, 0, room) - at);
    };
    *ux = axis(dx, vp->scroll_x, Viewport_GetWidth(vp), vp->content_width);
    *uy = axis(dy, vp->scroll_y, Viewport_GetHeight(vp), vp->content_height);
}

// The item shows in frame scrolled by (dx, dy); with the frame scope its
// rectangle also shows through every ancestor frame, each taking the part
// of the scroll left over that its own room allows.
bool Focus_IsItemReachable(const Nav *nav, DocumentFrame *frame, FocusItem *item, int32_t dx, int32_t dy)
{
    int32_t d[4];
    if (!PageView_IsNodeVisible(&frame->page_view, item, dx, dy, d))
        return false;
    if (!(nav->flags & NAV_FRAME_SCOPE))
        return true;
    auto at = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    DocumentFrame *f = frame;
    Viewport *vp = &f->viewport;
    int32_t ux, uy;
    usable(vp, dx, dy, &ux, &uy);
    // The rectangle in the frame's view, and the scroll left to the frames above.
    ViewRect r = {at((int64_t)d[0] - vp->scroll_x - ux), at((int64_t)d[1] - vp->scroll_y - uy), d[2], d[3]};
    int64_t left_x = (int64_t)dx - ux, left_y = (int64_t)dy - uy;
    for (int n = 0; f != nav->window->top_frame && f->parent && n < kFrameDepthWalked; n++) {
        ViewRect shown = {0, 0, Viewport_GetWidth(vp), Viewport_GetHeight(vp)};
        if (!meets(r, shown) || !Frame_MoveRectIntoParent(f, &r))
            return false;
        f = f->parent;
        vp = &f->viewport;
        if (f->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER))
            continue;
        usable(vp, left_x, left_y, &ux, &uy);
        r.x = at((int64_t)r.x - ux);
        r.y = at((int64_t)r.y - uy);
        left_x -= ux;
        left_y -= uy;
    }
    ViewRect shown = {0, 0, Viewport_GetWidth(vp), Viewport_GetHeight(vp)};
    return meets(r, shown);
}

// The layout record of a child frame's FRAME or IFRAME element, or null.
RecordNode *frame_element_record(const DocumentFrame *child)
{
    auto *element = (ElementNode *)child->frame_element;
    return element && Node_IsElement(element) ? (RecordNode *)element->layout : nullptr;
}

// The item of the parent's page that stands for a child frame, or null.
FocusItem *holder_of(DocumentFrame *child)
{
    RecordNode *record = frame_element_record(child);
    return record ? FocusItem_Find(&child->parent->page_view, record) : nullptr;
}

// The child frame that an item of frame stands for, when it has a page.
DocumentFrame *child_of_item(DocumentFrame *frame, FocusItem *item)
{
    if (!item || !(item->flags & FI_FRAME) || !item->record)
        return nullptr;
    int n = 0;
    for (DocumentFrame *c = frame->first_child; c && n < kChildFramesWalked; c = c->next_sibling, n++)
        if (frame_element_record(c) == item->record)
            return has_document_view(c) ? c : nullptr;
    return nullptr;
}

// Nothing more in the frame in the direction: no room to scroll that way
// and (but in the scrolling-first modes, where the focus follows the view)
// no item found from the current one.
bool frame_exhausted(const Nav *nav, intptr_t mode, FocusItem *current, int32_t direction)
{
    Scope s = scope_of(nav);
    if (scrolls_first(mode))
        return at_end(s, s.view, direction);
    FocusItem *found = mode == 2 ? Focus_SearchSpatial(nav, current, &s.view, &s.extent, direction, nullptr)
                                 : Focus_SearchVertical(nav, current, &s.view, &s.extent, direction, 0, 1, nullptr);
    return !found && at_end(s, s.view, direction);
}

// Applies a step's result in frame; with the frame scope an item that
// stands for a child frame is entered: the child's item in view looking
// in the direction takes the focus (the frame item itself without one).
void *apply_step(const Nav *nav, DocumentFrame *frame, FocusItem *current, StepResult step,
                 int32_t direction)
{
    BrowserWindow *window = nav->window;
    Viewport *vp = &frame->viewport;
    int32_t dx = (int32_t)((int64_t)step.view.x - vp->scroll_x), dy = (int32_t)((int64_t)step.view.y - vp->scroll_y);
    FocusItem *item = step.item;
    // With flag 4 an item that the new view does not show is remembered as
    // the page's item, not focused: the view moves and the focus stays where
    // it was, unless that move takes it out of reach too.
    if (item && (nav->flags & NAV_DROP_UNREACHABLE) && !Focus_IsItemReachable(nav, frame, item, dx, dy)) {
        Focus_ScrollFrame(nav->record, window, frame, dx, dy);
        DocumentFrame *held = window->focus_frame;
        auto *kept = held ? (FocusItem *)held->focus_element : nullptr;
        if (kept && kept->kind == FOCUS_ITEM_KIND && !Focus_IsItemReachable(nav, held, kept, 0, 0))
            (void)Focus_Apply(nav->record, nav->code, window, held, nullptr, 0, 0);
        frame->previous_focus_element = item;
        return held ? held->focus_element : nullptr;
    }
    DocumentFrame *child = (nav->flags & NAV_FRAME_SCOPE) && item != current ? child_of_item(frame, item) : nullptr;
    if (child) {
        Focus_ScrollFrame(nav->record, window, frame, dx, dy);
        Nav inner;
        FocusNav_Begin(&inner, nav->record, window, child);
        inner.code = nav->code;
        Scope s = scope_of(&inner);
        FocusItem *entered = Focus_BestInArea(&inner, &s.view, direction, 1, nullptr);
        if (entered) {
            (void)Focus_Apply(nav->record, nav->code, window, child, entered, 0, 0);
            return child->focus_element;
        }
        (void)Focus_Apply(nav->record, nav->code, window, frame, item, 0, 0);
        return frame->focus_element;
    }
    if (item == current && window->focus_frame == frame) {
        Focus_ScrollFrame(nav->record, window, frame, dx, dy);
        return current;
    }
    (void)Focus_Apply(nav->record, nav->code, window, frame, item, dx, dy);
    return frame->focus_element;
}

// ---------------------------------------------------------------- the frame scope

// Keeps the components of a scope's offset that lie in the move's
// direction; true when something remains.
bool offset_in_direction(int32_t code, int32_t *dx, int32_t *dy)
{
    switch (code) {
    case NAV_CODE_UP: *dx = 0; *dy = std::min(*dy, 0); break;
    case NAV_CODE_DOWN: *dx = 0; *dy = std::max(*dy, 0); break;
    case NAV_CODE_LEFT: *dy = 0; *dx = std::min(*dx, 0); break;
    case NAV_CODE_RIGHT: *dy = 0; *dx = std::max(*dx, 0); break;
    case NAV_CODE_PREVIOUS:
        if (!(*dy < 0 || (*dy == 0 && *dx <= 0)))
            *dx = *dy = 0;
        break;
    case NAV_CODE_NEXT:
        if (!(*dy > 0 || (*dy == 0 && *dx >= 0)))
            *dx = *dy = 0;
        break;
    default: break;   // tab order keeps both
    }
    return *dx || *dy;
}

// The frames of one move with the frame scope (FocusNav_FindScope).
struct FrameScope {
    DocumentFrame *focus;   // the window's focus frame
    DocumentFrame *scope;   // the frame that scrolls to show the move
    DocumentFrame *below;   // the scope's child on the way up from focus (null when scope is focus)
};

// Walks up from the focus frame (frames standing for nested framesets are
// passed over): the highest frame in which the scope so far lies partly
// outside the view in the move's direction becomes the scope. False when a
// hidden frame lies on the way: the move has no scope.
bool FocusNav_FindScope(BrowserWindow *window, DocumentFrame *focus, int32_t code, FrameScope *out)
{
    *out = {focus, focus, nullptr};
    DocumentFrame *below = nullptr;
    int n = 0;
    for (DocumentFrame *f = focus; f && n < kFrameDepthWalked; below = f, f = f->parent, n++) {
        if (f->state_flags & FRAME_DORMANT)
            return false;
        if (f != focus && !(f->state_flags & FRAME_CONTAINER)) {
            int32_t dx, dy;
            if (Frame_MapRectToWindow(f, out->scope, nullptr, &dx, &dy) && offset_in_direction(code, &dx, &dy)) {
                out->scope = f;
                out->below = below;
            }
        }
        if (f == window->top_frame)
            break;
    }
    return true;
}

// A frame's view rectangle in document coordinates of its ancestor scope.
bool Focus_FrameRectInParent(DocumentFrame *frame, DocumentFrame *scope, ViewRect *out)
{
    Viewport *vp = &frame->viewport;
    ViewRect r = {0, 0, std::max(Viewport_GetWidth(vp), 0), std::max(Viewport_GetHeight(vp), 0)};
    int n = 0;
    for (DocumentFrame *f = frame; f != scope; f = f->parent, n++)
        if (n >= kFrameDepthWalked || !f->parent || !Frame_MoveRectIntoParent(f, &r))
            return false;
    auto at = [](int64_t v) { return (int32_t)std::clamp<int64_t>(v, INT32_MIN, INT32_MAX); };
    *out = {at((int64_t)r.x + scope->viewport.scroll_x), at((int64_t)r.y + scope->viewport.scroll_y), r.width,
            r.height};
    return true;
}

// The scope scrolls toward the frame below it along the direction's axis,
// at most one step and never past its own document; true when it moved.
// In the line modes left at the scope's left edge turns into up from its
// right end, right at its right edge into down from its left edge
// (*direction is the one taken).
bool Focus_CrossFrame(const Nav *nav, const FrameScope &fs, intptr_t mode, int32_t *direction)
{
    Nav outer;
    FocusNav_Begin(&outer, nav->record, nav->window, fs.scope);
    Scope s = scope_of(&outer);
    ViewRect fr;
    if (!fs.below || !Focus_FrameRectInParent(fs.below, fs.scope, &fr))
        return false;
    ViewRect view = s.view;
    if (mode != 2 && mode != 5) {
        if (*direction == FOCUS_PREVIOUS && view.x <= s.extent.x) {
            place_view(s, &view, right_end(s), view.y);
            *direction = FOCUS_UP;
        } else if (*direction == FOCUS_NEXT && right_of(view) >= right_of(s.extent)) {
            place_view(s, &view, s.extent.x, view.y);
            *direction = FOCUS_DOWN;
        }
    }
    // The line and two-dimensional modes scroll to the nearer edge, the
    // scrolling-first ones to the farther.
    int leading = !scrolls_first(mode);
    int forward = is_forward(*direction);
    bool vertical = is_vertical(*direction);
    int32_t d = vertical ? Focus_ScrollIntoFrame(nav->record, fr.y, fr.height, view.y, view.height, NAV_AXIS_Y,
                                                 forward, leading)
                         : Focus_ScrollIntoFrame(nav->record, fr.x, fr.width, view.x, view.width, NAV_AXIS_X,
                                                 forward, leading);
    (void)Focus_ClampScroll(&s.extent, &view, vertical ? 0 : d, vertical ? d : 0);
    int32_t dx = (int32_t)((int64_t)view.x - s.view.x), dy = (int32_t)((int64_t)view.y - s.view.y);
    if (!dx && !dy)
        return false;
    Focus_ScrollFrame(nav->record, nav->window, fs.scope, dx, dy);
    return true;
}

// Tab order; with the frame scope an item that stands for a child frame is
// entered at the child's first (forward) or last item, and past a child's
// last item the walk goes on in its parent after the child's item.
void *tab_step(const Nav *nav, FocusItem *current, int32_t direction, int depth)
{
    DocumentFrame *frame = nav->frame;
    BrowserWindow *window = nav->window;
    bool scoped = (nav->flags & NAV_FRAME_SCOPE) != 0;
    FocusItem *found = Focus_Tab(nav, current, direction);
    if (!found) {
        DocumentFrame *parent = frame->parent;
        FocusItem *holder = scoped && parent ? holder_of(frame) : nullptr;
        if (holder && depth < kFrameDepthWalked && frame != window->top_frame && has_document_view(parent)) {
            Nav outer;
            FocusNav_Begin(&outer, nav->record, window, parent);
            outer.code = nav->code;
            return tab_step(&outer, holder, direction, depth + 1);
        }
        return window->focus_frame ? window->focus_frame->focus_element : nullptr;
    }
    if (DocumentFrame *child = scoped ? child_of_item(frame, found) : nullptr) {
        Nav inner;
        FocusNav_Begin(&inner, nav->record, window, child);
        inner.code = nav->code;
        Scope s = scope_of(&inner);
        if (FocusItem *first = Focus_FirstInOrder(&inner, &s.extent, is_forward(direction) ? FOCUS_NEXT
                                                                                          : FOCUS_PREVIOUS)) {
            (void)Focus_Apply(nav->record, nav->code, window, child, first, 0, 0);
            return child->focus_element;
        }
    }
    (void)Focus_Apply(nav->record, nav->code, window, frame, found, 0, 0);
    return frame->focus_element;
}

}  // namespace

void *FocusNav_Navigate(LayoutView *lv, const intptr_t *record, int32_t direction)
{
    DocumentFrame *frame = lv ? lv->frame : nullptr;
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (!window || !record || !has_document_view(frame) || direction < FOCUS_UP || direction > FOCUS_NEXT)
        return nullptr;
    intptr_t mode = record[NAV_MODE];
    Nav nav;
    FocusNav_Begin(&nav, record, window, frame);
    if (frame->navigation_flags & FRAME_NAV_IMAGES) {
        nav.code = NAV_CODE_TAB;
        return image_step(&nav, direction);
    }
    nav.code = code_of(mode, direction);
    auto *current = (FocusItem *)frame->focus_element;
    if (current && current->kind != FOCUS_ITEM_KIND)
        current = nullptr;
    FrameScope fs = {frame, frame, nullptr};
    if ((nav.flags & NAV_FRAME_SCOPE) && !FocusNav_FindScope(window, frame, nav.code, &fs))
        return nullptr;
    if (mode == 0 && is_vertical(direction))
        direction = direction == FOCUS_UP ? FOCUS_PREVIOUS : FOCUS_NEXT;
    // The focus frame lies partly outside its scope's view in the
    // direction: the scope scrolls toward it first; up and down then always
    // step inside the focus frame, left and right only when nothing scrolled.
    // Tab order takes the same first scroll, by the key's direction.
    int32_t taken = direction;
    if (fs.scope != frame && has_document_view(fs.scope) && Focus_CrossFrame(&nav, fs, mode, &taken) &&
        !is_vertical(taken))
        return frame->focus_element;
    if (mode == NAV_MODE_TAB)
        return tab_step(&nav, current, direction, 0);
    // With the frame scope a child frame that has nothing more in the
    // direction is left: the step goes on in its parent from the item that
    // stands for it.
    DocumentFrame *parent = frame->parent;
    FocusItem *holder = (nav.flags & NAV_FRAME_SCOPE) && parent ? holder_of(frame) : nullptr;
    if (holder && frame != window->top_frame && has_document_view(parent) &&
        frame_exhausted(&nav, mode, current, direction)) {
        Nav outer;
        FocusNav_Begin(&outer, record, window, parent);
        outer.code = nav.code;
        StepResult step = run_step(&outer, mode, holder, direction);
        if (step.item != holder)
            return apply_step(&outer, parent, holder, step, direction);
        // Scrolling first, the parent scrolls while the frame stays in view
        // and the focus stays in it.
        int32_t dx = (int32_t)((int64_t)step.view.x - parent->viewport.scroll_x);
        int32_t dy = (int32_t)((int64_t)step.view.y - parent->viewport.scroll_y);
        if (scrolls_first(mode) && (dx || dy)) {
            Focus_ScrollFrame(record, window, parent, dx, dy);
            return frame->focus_element;
        }
    }
    return apply_step(&nav, frame, current, run_step(&nav, mode, current, direction), direction);
}
