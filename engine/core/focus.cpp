// focus.cpp: moving the focus between elements and frames, the active frame.
//
// A focus move runs in a fixed order, which the page's scripts observe:
// "change" and "pick" for a modified form control being left (posted to
// the old frame), the scroll that reveals the new element, the new focus
// recorded in the frame, then "blur" for the old element before "focus"
// for the new one, the window's focus-change hook, and "blur"/"focus" for
// the documents when the frame changed. The new frame's repaint hold is
// raised across the events so that they cause one repaint flush.
#include "engine/core/focus.h"

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"

enum : uint32_t {
    // This is a mask of two bits, and placed_record tests it for nonzero, so either bit alone is
    // enough.
    VIEW_HOLDS_ELEMENT_RECORDS = 0x200001,   // page view flags 1 and 0x200000
    ELEMENT_RECORD_PLACE_PENDING = 0x4000,   // frame element record: place the widget again
};

static LayoutView *layout_of(DocumentFrame *f) { return &f->viewport.layout; }
// A frame counts as below itself, so a test against the active frame also accepts the active
// frame.
static int is_below(const DocumentFrame *f, const DocumentFrame *ancestor)
{
    return f == ancestor || Frame_IsDescendantOf(f, ancestor);
}
static int view_ready(const DocumentFrame *f)
{
    return (f->state_flags & FRAME_VIEW_PREPARED) && (f->viewport.flags & VP_ACTIVE);
}
// The mode decides where a frame's focus is kept: in the layout's widget_focus when set, otherwise
// in the frame's own focus_element. Code that reads or writes the focus has to ask this first.
static int widget_mode(DocumentFrame *f) { return (layout_of(f)->flags & LAYOUT_WIDGET_FOCUS) != 0; }
// A layout without the item_kind operation reports every element as a document item, so in widget
// focus mode counts_in then turns every non-null element down.
static int32_t item_kind(DocumentFrame *f, void *element)
{
    LayoutView *lv = layout_of(f);
    return lv->ops && lv->ops->item_kind ? lv->ops->item_kind(lv, element) : FOCUS_ITEM_DOCUMENT;
}

// Null is a valid argument and answers 0, which Frame_UpdateFocus relies on when the window has no
// focus frame yet.
int Frame_CanTakeFocus(DocumentFrame *frame)
{
    if (!frame || (frame->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER | FRAME_DORMANT)))
        return 0;
    if (!frame->document_load || !frame->page_view.document)
        return 0;
    LayoutView *lv = layout_of(frame);
    int32_t builder = lv->ops && lv->ops->document_builder ? lv->ops->document_builder(lv) : BUILDER_OTHER;
    if (builder == BUILDER_NONE || builder == BUILDER_MODE_SWITCH)
        return 0;
    // For these two builders the document itself decides: without DOCUMENT_FOCUSABLE, or without
    // an operation to read the flags, the answer is 0. A builder outside the four named here is
    // accepted once the checks above have passed.
    if (builder == BUILDER_HTML || builder == BUILDER_PRESCAN) {
        uint32_t flags = lv->ops && lv->ops->document_flags ? lv->ops->document_flags(lv) : 0;
        return (flags & DOCUMENT_FOCUSABLE) != 0;
    }
    return 1;
}

// ---------------------------------------------------------------- one focus move

static int is_wml(DocumentFrame *f)
{
    return f->document_load && MediaTypes_HasClass(&f->window->context->media_types,
                                                   LoadHandle_GetContentType(f->document_load),
                                                   MEDIA_CLASS_WML) != 0;
}

// Posts "change" and "pick" for a tracked form control being left when it
// changed. 1 when posted.
static int post_change_events(DocumentFrame *old_frame, void *old_element, DocumentFrame *frame,
                              void *element, uint32_t flags)
{
    LayoutView *lv = layout_of(old_frame);
    FormControl *control = Layout_ControlOf(lv, old_element);
    if (!control || !(control->flags & CONTROL_TRACKED))
        return 0;
    int changed;
    // Activating a select in a WML document counts as a change without asking
    // FormControl_IsModified; the value is synced before the events go out. A select in any other
    // case falls through to the comparison at the end, even when the focus stays on it.
    if (control->kind == CONTROL_SELECT && (flags & FOCUS_ACTIVATE) && is_wml(old_frame)) {
        FormControl_SyncValue(lv, control);
        changed = 1;
    } else if (control->kind != CONTROL_SELECT && old_frame == frame && old_element == element) {
        // A control other than a select that keeps the focus is not being left, so its edits are
        // not reported yet.
        changed = 0;
    } else {
        changed = FormControl_IsModified(lv, control);
    }
    if (!changed)
        return 0;
    // Both events carry the whole move, old and new side, although they are posted to the old
    // element in the old frame's layout.
    FocusEventInfo info = {flags, frame, element, old_frame, old_element};
    Layout_PostEvent(lv, FOCUS_EVENT_CHANGE, old_element, &info);
    Layout_PostEvent(lv, FOCUS_EVENT_PICK, old_element, &info);
    return 1;
}

// Returns 1 only when a change was posted, there is a new element and FOCUS_ACTIVATE is set; a
// plain focus move that succeeds returns 0. The result therefore tells about the follow-up click,
// not about whether the focus moved.
int Frame_FocusElement(BrowserWindow *window, DocumentFrame *frame, void *element, int32_t scroll_x,
                       int32_t scroll_y, uint32_t flags)
{
    if (!frame->document_load)
        return 0;
    // The old focus is read before anything else, because record_focus overwrites these same
    // fields when the move stays within one frame.
    DocumentFrame *old_frame = window->focus_frame;
    void *old_element = nullptr;
    if (old_frame)
        old_element = widget_mode(old_frame) ? layout_of(old_frame)->widget_focus : old_frame->focus_element;
    // This has to come before the move so that "change" is posted ahead of "blur". Widget focus
    // mode is left out, since its focused items are not form controls of the document.
    int changed = old_frame && old_element && !widget_mode(old_frame) &&
                  post_change_events(old_frame, old_element, frame, element, flags);
    BrowserWindow_MoveFocus(window, frame, element, old_frame, old_element, flags, scroll_x, scroll_y);
    if (!changed || !element || !(flags & FOCUS_ACTIVATE))
        return 0;
    LayoutView *lv = layout_of(frame);
    FormControl *control = Layout_ControlOf(lv, element);
    // A control gets its click through the layout operation, which is told whether FOCUS_CLICK was
    // set; CONTROL_NO_CLICK suppresses it. Any other element gets a plain click event, and only
    // with FOCUS_CLICK. The answer is 1 even if nothing was posted.
    if (control) {
        if (!(control->flags & CONTROL_NO_CLICK) && lv->ops && lv->ops->post_control_click)
            lv->ops->post_control_click(lv, control, (flags & FOCUS_CLICK) != 0);
        return 1;
    }
    if (flags & FOCUS_CLICK)
        Layout_PostEvent(lv, FOCUS_EVENT_CLICK, element, nullptr);
    return 1;
}

// The frame's visible rectangle in document terms.
static int visible_in_document(DocumentFrame *f, ViewRect *r)
{
    if (!Frame_GetVisibleRect(f, r))
        return 0;
    // Adding the scroll position turns view coordinates into document coordinates: a view starting
    // at y 0 and scrolled by 300 starts at document y 300. Element rectangles use the same terms,
    // so the two can be compared.
    r->x += f->viewport.scroll_x;
    r->y += f->viewport.scroll_y;
    return 1;
}

// With FOCUS_SCROLL the distance is worked out from the element's rectangle and scroll_x and
// scroll_y are ignored; without it those two are the distance.
static void scroll_for_move(BrowserWindow *window, DocumentFrame *frame, void *element, uint32_t flags,
                            int32_t scroll_x, int32_t scroll_y)
{
    if (flags & FOCUS_SCROLL) {
        ViewRect r, area;
        int32_t dx, dy;
        if (element && Layout_ElementRect(layout_of(frame), element, &r) && visible_in_document(frame, &area)) {
            Viewport_RevealDelta(&r, &area, &dx, &dy);
            (void)Viewport_ScrollBy(&frame->viewport, dx, dy, 1);
        }
        if (flags & FOCUS_SCROLL_ANCESTORS) {
            // The climb through the ancestors ends at the active frame when the focus goes inside
            // it, so that nothing outside the active frame is scrolled; otherwise it ends at the
            // top frame.
            DocumentFrame *limit = window->active_frame && is_below(frame, window->active_frame)
                                       ? window->active_frame
                                       : window->top_frame;
            (void)BrowserWindow_RevealInAncestors(window, limit, frame, element);
        }
    } else if (scroll_x || scroll_y) {
        // ScrollIntoView hands what this frame could not scroll on to its ancestors; the plain
        // call below drops that rest.
        if (flags & FOCUS_SCROLL_ANCESTORS)
            (void)BrowserWindow_ScrollIntoView(window, frame, scroll_x, scroll_y);
        else
            (void)Viewport_ScrollBy(&frame->viewport, scroll_x, scroll_y, 1);
    }
}

// Each frameset or container parent on the way up remembers which child
// leads to the new focus.
static void remember_child_path(DocumentFrame *frame)
{
    // The index counts the siblings in front, so the third child is stored as 2. The climb ends at
    // the first parent that is neither frameset nor container, and at the window's top frame.
    DocumentFrame *f = frame;
    while (f->parent && (f->parent->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)) &&
           f != f->window->top_frame) {
        int32_t index = 0;
        for (DocumentFrame *c = f->parent->first_child; c && c != f; c = c->next_sibling)
            index++;
        f->parent->child_index = index;
        f = f->parent;
    }
}

// Stores the focus in the frame only; window->focus_frame is left to BrowserWindow_MoveFocus,
// which may decide not to change it.
static void record_focus(DocumentFrame *frame, void *element)
{
    remember_child_path(frame);
    LayoutView *lv = layout_of(frame);
    if (widget_mode(frame)) {
        lv->widget_focus = element;
    } else {
        void *old = frame->focus_element;
        // Only a real change updates the previous element. Clearing the focus also passes here, so
        // the element just left is still remembered as the previous one.
        if (old && old != element) {
            frame->previous_focus_element = old;
            // Once the focus leaves the viewport's target element the target is dropped, except
            // while VP_FOCUS_RESTORING is set.
            if (old == frame->viewport.target && !(frame->viewport.flags & VP_FOCUS_RESTORING))
                frame->viewport.target = nullptr;
        }
        frame->focus_element = element;
    }
    FormControl *control = Layout_ControlOf(lv, element);
    if (control && control->kind != CONTROL_SELECT)
        FormControl_SyncValue(lv, control);
}

// "blur" or "focus" for an element; in widget focus mode its rectangle is
// repainted instead.
static void element_event(DocumentFrame *f, void *element, int32_t type)
{
    LayoutView *lv = layout_of(f);
    if (!widget_mode(f)) {
        Layout_PostEvent(lv, type, element, nullptr);
        return;
    }
    ViewRect r;
    if (Layout_ElementRect(lv, element, &r)) {
        // The rectangle comes in document coordinates while the repaint wants view coordinates, so
        // the scroll position is taken off: y 500 at scroll 450 becomes 50.
        r.x -= f->viewport.scroll_x;
        r.y -= f->viewport.scroll_y;
        Viewport_InvalidateRect(f, &r);
    }
}

// A null frame is accepted because the first focus move in a window has no old frame.
static void document_event(DocumentFrame *f, int32_t type)
{
    if (f && f->document_load && view_ready(f))
        Layout_PostEvent(layout_of(f), type, f->page_view.document, nullptr);
}

// In widget focus mode only widget focus records count, elsewhere only
// document items.
static int counts_in(DocumentFrame *f, void *element)
{
    // No element fits either mode; this is what lets a caller clear the focus.
    if (!element)
        return 1;
    int document_item = item_kind(f, element) == FOCUS_ITEM_DOCUMENT;
    return widget_mode(f) ? !document_item : document_item;
}

// Carries out one move for a caller that has already read the old focus. The new frame must not be
// null; the old frame and both elements may be.
void BrowserWindow_MoveFocus(BrowserWindow *window, DocumentFrame *new_frame, void *new_element,
                             DocumentFrame *old_frame, void *old_element, uint32_t flags, int32_t scroll_x,
                             int32_t scroll_y)
{
    // An element of the wrong kind ends the move before the scroll, so nothing at all changes.
    if (!counts_in(new_frame, new_element))
        return;
    // An old element of the wrong kind is treated as none: the move goes on, but no "blur" is sent
    // for it.
    if (old_frame && !counts_in(old_frame, old_element))
        old_element = nullptr;
    // Scrolling comes before the test for an unchanged focus, so focusing the current element
    // again still brings it back into view.
    scroll_for_move(window, new_frame, new_element, flags, scroll_x, scroll_y);
    if (new_frame == old_frame && new_element == old_element)
        return;
    record_focus(new_frame, new_element);
    // A frame outside the active frame keeps the element just recorded, but the window's focus
    // stays where it is and no events go out. The element is used later, when the frame gets the
    // focus through its focus_element.
    if (window->active_frame && !is_below(new_frame, window->active_frame))
        return;
    window->focus_frame = new_frame;
    // The hold must be lowered again on every path, so there must be no return between here and
    // the matching decrement. The flush comes after the decrement, once this move's own hold is
    // gone.
    new_frame->repaint_hold++;
    if (old_frame && old_element)
        element_event(old_frame, old_element, FOCUS_EVENT_BLUR);
    if (new_element)
        element_event(new_frame, new_element, FOCUS_EVENT_FOCUS);
    // The hook replaces Frame_NotifyFocusChange. A window class that sets one therefore also takes
    // over marking the control as focused and telling the display record.
    if (window->window_class && window->window_class->focus_change_hook)
        window->window_class->focus_change_hook(window);
    else
        Frame_NotifyFocusChange(window, new_frame, new_element, old_frame, old_element);
    if (new_frame != old_frame) {
        document_event(old_frame, FOCUS_EVENT_BLUR);
        document_event(new_frame, FOCUS_EVENT_FOCUS);
    }
    new_frame->repaint_hold--;
    Viewport_FlushRepaint(new_frame);
}

static FormControl *document_control(DocumentFrame *f, void *element)
{
    if (!f || !element || item_kind(f, element) != FOCUS_ITEM_DOCUMENT)
        return nullptr;
    return Layout_ControlOf(layout_of(f), element);
}

void Frame_NotifyFocusChange(BrowserWindow *window, DocumentFrame *new_frame, void *new_element,
                             DocumentFrame *old_frame, void *old_element)
{
    // Elements that are not form controls of the document give null here, and the display record
    // then gets a null widget for that side. Either frame may be null as well.
    FormControl *new_control = document_control(new_frame, new_element);
    FormControl *old_control = document_control(old_frame, old_element);
    if (new_control)
        new_control->flags |= CONTROL_FOCUSED;
    DisplayRecord *d = window->display_record;
    if (d && d->move_focus)
        d->move_focus(window->host_context, new_frame ? new_frame->view_context : nullptr,
                      new_control ? new_control->widget : nullptr, nullptr,
                      old_frame ? old_frame->view_context : nullptr, old_control ? old_control->widget : nullptr);
}

// Called with dropped set when the frame's document goes away and clear when it has been updated.
// Answers 1 when the focus state request could be posted.
int Frame_UpdateFocus(DocumentFrame *frame, int dropped)
{
    BrowserWindow *window = frame->window;
    // The wish to make this frame active again is used up by one try. That try comes before the
    // focus decision below, which must see the new active frame: a focus left outside it then
    // moves into this frame.
    if (window->active_frame_restore == frame) {
        window->active_frame_restore = nullptr;
        if (!dropped)
            (void)BrowserWindow_SetActiveFrame(window, frame);
    }
    if (dropped && window->active_frame == frame)
        window->active_frame = nullptr;
    if (!dropped) {
        DocumentFrame *active = window->active_frame, *focus = window->focus_frame;
        // The focus stays put in two cases: the active frame shuts this frame out, or the present
        // focus frame can still take the focus and lies within the active frame, if there is one.
        // Otherwise this frame takes over with the element it remembers.
        int stays = (active && !is_below(frame, active)) ||
                    (Frame_CanTakeFocus(focus) && (!active || is_below(focus, active)));
        if (!stays)
            (void)Frame_FocusElement(window, frame, frame->focus_element, 0, 0, 0);
    }
    return Request_PostFocusState(window->context, window, frame,
                                  dropped ? FOCUS_STATE_DROPPED : FOCUS_STATE_UPDATED,
                                  &frame->document_origin) >= 0;
}

// ---------------------------------------------------------------- next and previous frames

enum { FOCUS_WALK_MAX = 64 };
// A list of fixed size, kept on the caller's stack. Frames found after the 64th are left out of
// the walk.
struct FocusWalk {
    DocumentFrame *frames[FOCUS_WALK_MAX];
    int count;
};

// Frames of the subtree in walk order, dormant ones left out; with
// skip_inline, inline frames other than the root with all below them.
static void collect(FocusWalk *walk, DocumentFrame *f, DocumentFrame *root, int skip_inline)
{
    // Returning before the children are visited cuts off the whole subtree of a dormant frame. A
    // parent is listed ahead of its children, and siblings keep their order.
    if ((f->state_flags & FRAME_DORMANT) || walk->count == FOCUS_WALK_MAX)
        return;
    if (skip_inline && f != root && (f->state_flags & FRAME_INLINE))
        return;
    walk->frames[walk->count++] = f;
    for (DocumentFrame *c = f->first_child; c; c = c->next_sibling)
        collect(walk, c, root, skip_inline);
}

// With skip_inline the walk is confined to the nearest inline frame around the focus, which may be
// the focus frame itself; with none, it covers the window from the top frame.
static DocumentFrame *focus_root(BrowserWindow *window, int skip_inline)
{
    if (skip_inline)
        for (DocumentFrame *f = window->focus_frame; f; f = f->parent)
            if (f->state_flags & FRAME_INLINE)
                return f;
    return window->top_frame;
}

// The walk over the focus root's subtree and the start's place in it (-1 none).
static int start_walk(BrowserWindow *window, int skip_inline, FocusWalk *walk, DocumentFrame **start)
{
    DocumentFrame *root = focus_root(window, skip_inline);
    walk->count = 0;
    // *start is not set on this path, so callers must test for a count of 0 before they look at
    // it.
    if (!root)
        return -1;
    collect(walk, root, root, skip_inline);
    *start = window->focus_frame ? window->focus_frame : root;
    for (int i = 0; i < walk->count; i++)
        if (walk->frames[i] == *start)
            return i;
    return -1;
}

// Looks behind the start first, then wraps to the front. With four frames and the start at 2 it
// tries 3, 0, 1 and 2, so the start itself can be the answer when no other frame qualifies.
DocumentFrame *BrowserWindow_NextFocusFrame(BrowserWindow *window, int skip_inline_frames)
{
    FocusWalk walk;
    DocumentFrame *start;
    int s = start_walk(window, skip_inline_frames, &walk, &start);
    for (int i = s + 1; i < walk.count; i++)
        if (Frame_CanTakeFocus(walk.frames[i]))
            return walk.frames[i];
    // When the start is the first frame, the loop above has already tried all the others and there
    // is nothing to wrap to.
    if (walk.count == 0 || start == walk.frames[0])
        return nullptr;
    for (int i = 0; i < walk.count && (s < 0 || i <= s); i++)
        if (Frame_CanTakeFocus(walk.frames[i]))
            return walk.frames[i];
    return nullptr;
}

// Gives the frame before the start by keeping the last hit instead of the first. With four
// focusable frames and the start at 2, the first loop finds 3, then 0 and 1 replace it and the
// answer is 1. Frame 3 remains only if neither 0 nor 1 qualifies.
DocumentFrame *BrowserWindow_PickFocusFrame(BrowserWindow *window, int skip_inline_frames)
{
    FocusWalk walk;
    DocumentFrame *start;
    int s = start_walk(window, skip_inline_frames, &walk, &start);
    DocumentFrame *found = nullptr;
    for (int i = s + 1; i < walk.count; i++)
        if (Frame_CanTakeFocus(walk.frames[i]))
            found = walk.frames[i];
    if (walk.count == 0 || start == walk.frames[0])
        return found;
    for (int i = 0; i < walk.count && walk.frames[i] != window->focus_frame; i++)
        if (Frame_CanTakeFocus(walk.frames[i]))
            found = walk.frames[i];
    return found;
}

int BrowserWindow_FocusAdjacentFrame(BrowserWindow *window, int skip_inline_frames)
{
    DocumentFrame *next = BrowserWindow_NextFocusFrame(window, skip_inline_frames);
    if (!next)
        return 0;
    // The active frame must be given up first: BrowserWindow_MoveFocus does not move the window's
    // focus to a frame outside it.
    if (window->active_frame && !is_below(next, window->active_frame))
        (void)BrowserWindow_SetActiveFrame(window, nullptr);
    // Frame_FocusElement returns 0 for a move without activation, so its result is overridden: 1
    // here means that a frame was found.
    return Frame_FocusElement(window, next, next->focus_element, 0, 0, 0) || 1;
}

// ---------------------------------------------------------------- the active frame

static int frame_operation(BrowserWindow *window, DocumentFrame *frame, int on)
{
    // Answers 0 when the display has no such operation, which makes BrowserWindow_SetActiveFrame
    // refuse to activate any frame below the top.
    DisplayRecord *d = window->display_record;
    if (!d || !d->set_maximised_view)
        return 0;
    DocumentFrame *top = window->top_frame;
    return d->set_maximised_view(window->host_context, top ? top->frame_view_widget : nullptr,
                                 top ? top->view_context : nullptr,
                                 frame->parent ? frame->parent->view_context : nullptr, frame->frame_view_widget,
                                 frame->view_context, on) != 0;
}

// The inline frame's element record, when its parent's page view holds the records.
static uint32_t *placed_record(DocumentFrame *frame)
{
    if (!(frame->state_flags & FRAME_INLINE) || !frame->parent || !frame->frame_element_record)
        return nullptr;
    return (frame->parent->page_view.flags & VIEW_HOLDS_ELEMENT_RECORDS) ? frame->frame_element_record : nullptr;
}

// A frame makes it active, null ends the active state. For a frame, 1 means it is active or is the
// top frame; for null, the result is the display's answer, or 0 when no frame was active.
int BrowserWindow_SetActiveFrame(BrowserWindow *window, DocumentFrame *frame)
{
    if (window->active_frame && window->active_frame == window->top_frame)
        window->active_frame = nullptr;
    if (frame) {
        // Only one frame can be active at a time. Another one is refused until the first has been
        // cleared with null.
        if (window->active_frame)
            return window->active_frame == frame;
        if (!Frame_CanTakeFocus(frame))
            return 0;
        // The top frame succeeds without being recorded or shown to the display; a null
        // active_frame already stands for the whole window.
        if (frame == window->top_frame)
            return 1;
        // The field is set before the display is called and taken back if the display refuses, so
        // a refusal leaves the window with no active frame.
        window->active_frame = frame;
        if (!frame_operation(window, frame, 1)) {
            window->active_frame = nullptr;
            return 0;
        }
        window->active_frame_restore = nullptr;
        if (uint32_t *record = placed_record(frame))
            *record &= ~ELEMENT_RECORD_PLACE_PENDING;
        return 1;
    }
    DocumentFrame *active = window->active_frame;
    if (!active)
        return 0;
    // Marks the widget to be placed again in the parent's page, undoing the clearing done on
    // activation.
    if (uint32_t *record = placed_record(active))
        *record |= ELEMENT_RECORD_PLACE_PENDING;
    window->active_frame = nullptr;
    return frame_operation(window, active, 0);
}

// ---------------------------------------------------------------- scrolling through ancestors

static int stops_walk(const DocumentFrame *f)
{
    return !f->parent || f == f->window->top_frame || f == f->window->active_frame;
}

// Scrolls f by as much of (dx, dy) as it can; subtracts what moved.
static int scroll_part(DocumentFrame *f, int32_t *dx, int32_t *dy, ViewRect *area)
{
    Viewport *vp = &f->viewport;
    // The viewport may move less than asked, so the real distance is measured. Asked for 100 with
    // room for 30, dy is left at 70 and the area moves up by 30.
    int32_t x0 = vp->scroll_x, y0 = vp->scroll_y;
    int moved = Viewport_ScrollBy(vp, *dx, *dy, 1);
    int32_t mx = vp->scroll_x - x0, my = vp->scroll_y - y0;
    *dx -= mx;
    *dy -= my;
    area->x -= mx;
    area->y -= my;
    return moved;
}

// Limits a move of the ancestor so that the frame's area stays inside it.
static int32_t limit_axis(int32_t d, int32_t lo, int32_t size, int32_t parent_size)
{
    // The ancestor moves only as far as the area sticks out on that side. Area at 180, size 40,
    // parent 200: 20 stick out, so a move of 50 becomes 20. At 100 nothing sticks out and the
    // result is 0. The sum is taken in 64 bits so it cannot overflow.
    if (d > 0) {
        int64_t room = (int64_t)lo + size - parent_size;
        return room <= 0 ? 0 : room < d ? (int32_t)room : d;
    }
    if (d < 0) {
        // Backwards, the part before the parent's edge counts: an area at -30 turns a move of -50
        // into -30.
        int64_t room = lo;
        return room >= 0 ? 0 : room > d ? (int32_t)room : d;
    }
    return 0;
}

int BrowserWindow_ScrollIntoView(BrowserWindow *, DocumentFrame *frame, int32_t dx, int32_t dy)
{
    if (frame->state_flags & FRAME_DORMANT)
        return 0;
    int moved = 0;
    ViewRect area;
    Viewport_GetVisibleRect(&frame->viewport, &area);
    DocumentFrame *f = frame;
    // Framesets and containers are not scrolled themselves, here or in the loop; the distance
    // passes through them to the next parent.
    if (!(f->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)))
        moved |= scroll_part(f, &dx, &dy, &area);
    while ((dx || dy) && !stops_walk(f)) {
        // The area must be in the parent's terms before the parent's size is compared with it, so
        // this conversion runs on each level, framesets included.
        if (f->frame_class->rect_in_parent_hook)
            f->frame_class->rect_in_parent_hook(f, &area.x);
        else if (!Frame_GetRectInParent(f, &area))
            break;
        f = f->parent;
        if (f->state_flags & FRAME_DORMANT)
            break;
        if (f->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER))
            continue;
        int32_t lx = limit_axis(dx, area.x, area.width, Viewport_GetWidth(&f->viewport));
        int32_t ly = limit_axis(dy, area.y, area.height, Viewport_GetHeight(&f->viewport));
        // The part held back by the limit is put aside and rejoined with what the scroll left
        // over. For dx 50, limit 20 and 15 really moved, rx is 30, lx ends as 5, and 35 go on to
        // the next ancestor.
        int32_t rx = dx - lx, ry = dy - ly;
        moved |= scroll_part(f, &lx, &ly, &area);
        dx = rx + lx;
        dy = ry + ly;
    }
    return moved;
}

int BrowserWindow_RevealInAncestors(BrowserWindow *window, DocumentFrame *root_limit, DocumentFrame *frame,
                                    void *element)
{
    DocumentFrame *f = frame ? frame : window->focus_frame;
    if (!f || f == root_limit)
        return 0;
    ViewRect r;
    const ViewRect *rect = nullptr;
    if (element && view_ready(f) && Layout_ElementRect(layout_of(f), element, &r)) {
        // The rectangle is brought into view terms and cut to the visible part, so ancestors are
        // not scrolled for something this frame hides. With x -10 and width 50, x becomes 0 and
        // the width 40; a rectangle wholly outside gets size 0 instead of a negative one.
        r.x -= f->viewport.scroll_x;
        r.y -= f->viewport.scroll_y;
        ViewRect area;
        Viewport_GetVisibleRect(&f->viewport, &area);
        int64_t x1 = (int64_t)r.x + r.width, y1 = (int64_t)r.y + r.height;
        int32_t x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
        x1 = x1 > area.width ? area.width : x1;
        y1 = y1 > area.height ? area.height : y1;
        r = {x0, y0, (int32_t)(x1 > x0 ? x1 - x0 : 0), (int32_t)(y1 > y0 ? y1 - y0 : 0)};
        rect = &r;
    }
    int moved = 0;
    for (DocumentFrame *a = f->parent; a; a = a->parent) {
        int32_t dx, dy;
        // The distance is worked out afresh for each ancestor, after the inner ones have scrolled.
        // The limit frame is scrolled too, since the test for the end comes afterwards.
        if (Frame_MapRectToWindow(a, f, rect, &dx, &dy) && (dx || dy))
            moved |= Viewport_ScrollBy(&a->viewport, dx, dy, 1);
        if (a == root_limit || stops_walk(a))
            break;
    }
    return moved;
}

// ---------------------------------------------------------------- focus information

static int meets(const ViewRect &a, const ViewRect &b)
{
    // Rectangles that merely touch do not meet: one from 0 to 10 and one starting at 10 give 0.
    return (int64_t)a.x < (int64_t)b.x + b.width && (int64_t)b.x < (int64_t)a.x + a.width &&
           (int64_t)a.y < (int64_t)b.y + b.height && (int64_t)b.y < (int64_t)a.y + a.height;
}

// Visible: its style shows it and its rectangle lies in the view at (x, y).
static int item_visible(LayoutView *lv, void *item, const ViewRect &r, int32_t x, int32_t y)
{
    Viewport *vp = lv->viewport;
    ViewRect view = {x, y, Viewport_GetWidth(vp), Viewport_GetHeight(vp)};
    return (!lv->ops->is_visible || lv->ops->is_visible(lv, item)) && meets(r, view);
}

void *FocusList_FindAdjacent(LayoutView *lv, void *from, int32_t direction, int32_t x, int32_t y,
                             int32_t *visible, ViewRect *rect)
{
    *visible = 0;
    *rect = {0, 0, 0, 0};
    if (!lv->ops || !lv->ops->focus_count || !lv->ops->focus_item)
        return nullptr;
    int32_t n = lv->ops->focus_count(lv), at = -1;
    for (int32_t i = 0; from && i < n; i++)
        if (lv->ops->focus_item(lv, i) == from)
            at = i;
    // Direction 2 goes backwards through the list, any other value forwards. With five items and
    // the start at index 2, the search begins at 1 or at 3; when the start is not in the list it
    // begins at 4 or at 0.
    int32_t step = direction == 2 ? -1 : 1;
    int32_t i = at >= 0 ? at + step : (step > 0 ? 0 : n - 1);
    ViewRect content = {0, 0, lv->viewport->content_width, lv->viewport->content_height};
    for (; i >= 0 && i < n; i += step) {
        void *item = lv->ops->focus_item(lv, i);
        ViewRect r;
        // Items without a rectangle, or lying wholly outside the document's content area, cannot
        // be reached by the focus.
        if (!Layout_ElementRect(lv, item, &r) || !meets(r, content))
            continue;
        if (lv->ops->is_activatable && !lv->ops->is_activatable(lv, item))
            continue;
        int shown = item_visible(lv, item, r, x, y);
        // Without a starting element only an item in view will do. With one, the neighbour is
        // returned even when out of view, and *visible tells the caller so.
        if (!shown && !from)
            continue;
        *visible = shown;
        *rect = r;
        return item;
    }
    return nullptr;
}

int BrowserWindow_GetFocusInfo(BrowserWindow *window, FocusInfo *info, int32_t, int32_t x, int32_t y)
{
    std::memset(info, 0, sizeof *info);
    DocumentFrame *f = window->focus_frame;
    if (!f)
        return 0;
    // The frame is filled in before the checks, so a result of 0 can still come with a frame and,
    // further down, with the current element.
    info->frame = f;
    if (!(f->page_view.flags & VIEW_ACTIVE) || !(f->viewport.flags & VP_ACTIVE))
        return 0;
    LayoutView *lv = layout_of(f);
    void *element = widget_mode(f) ? lv->widget_focus : f->focus_element;
    info->element = element;
    if (element && Layout_ElementRect(lv, element, &info->element_rect))
        info->element_visible = item_visible(lv, element, info->element_rect, x, y);
    // Without this settings bit the search begins at direction 2, and the entries for 0 and 1 stay
    // zero from the clearing above.
    int all = (window->context->settings[SET_FOCUS_DIRECTIONS].number & 4) != 0;
    int result = 0;
    for (int32_t d = all ? 0 : 2; d < FOCUS_DIRECTIONS; d++) {
        info->neighbours[d] = FocusList_FindAdjacent(lv, element, d, x, y, &info->neighbours_visible[d],
                                                     &info->neighbour_rects[d]);
        result = info->neighbours[d] != nullptr;
    }
    return result;
}
