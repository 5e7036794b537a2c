// view.cpp: window views, the view class, the frame list and the pointer
// sprite.
#include "view.h"

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/viewport.h"
#include "scroll_bar.h"

// ---- Access

static Widget *lock(WidgetHandle widget) { return (Widget *)Heap_Lock(widget); }
// Class data sits directly behind the Widget header in the same block, so this pointer is used
// only between the lock and the matching unlock.
static ViewData *data_of(Widget *w) { return (ViewData *)(w + 1); }
static WidgetSystem *system_of(const WindowView *window_view) { return *window_view->system_slot; }

static uint32_t class_index(WidgetHandle widget)
{
    // The handle must not be null here; is_view makes that check first for callers that may hold
    // none.
    uint32_t index = lock(widget)->widget_class->index;
    Heap_Unlock(widget);
    return index;
}

static int is_view(WidgetHandle widget) { return widget && class_index(widget) == CLASS_VIEW; }

// A copy of a view's class data.
static ViewData view_of(WidgetHandle view)
{
    // This is a snapshot. Changes made later by other calls do not show in it, and writing to it
    // changes nothing in the view; a change has to go through data_of on the locked widget.
    ViewData copy = *data_of(lock(view));
    Heap_Unlock(view);
    return copy;
}

// A null handle or a widget of another class gives 0, so callers may ask about any handle.
uint32_t View_Kind(WidgetHandle view) { return is_view(view) ? view_of(view).kind : 0; }
DocumentFrame *View_Frame(WidgetHandle view) { return is_view(view) ? view_of(view).frame : nullptr; }

static void set_painting_child(WidgetHandle view, WidgetHandle child)
{
    // Painting code sets this around one paint call and clears it afterwards. View_IsDrawable
    // reads it to let frames and framesets paint, and View_MarkPopup reads it to recognise a popup
    // that is being painted.
    data_of(lock(view))->painting_child = child;
    Heap_Unlock(view);
}

static int rect_empty(const Rect &r) { return r.width <= 0 || r.height <= 0; }

static Rect moved(Rect r, int32_t dx, int32_t dy)
{
    r.x += dx;
    r.y += dy;
    return r;
}

// Runs fn on every handle of a list of handles, in order. The handles are
// copied first, so fn may change the list.
template <typename Fn>
static void each_handle(WidgetHandle view, ListPool ViewData::*list, Fn fn)
{
    // The view is unlocked while fn runs, so fn can lock it and call its methods. Longer lists go
    // in several passes, each starting after the last id copied: 100 children take one pass of 64
    // and one of 36, while exactly 64 take a single pass.
    enum { BATCH = 64 };
    WidgetHandle handles[BATCH];
    int32_t count = 0;
    int32_t from = 0;
    for (;;) {
        Widget *w = lock(view);
        ListPool *pool = &(data_of(w)->*list);
        count = 0;
        int32_t id = from ? ListPool_Next(pool, from) : pool->head;
        int32_t last = 0;
        for (; id && count < BATCH; id = ListPool_Next(pool, id)) {
            ListPool_GetData(pool, id, &handles[count++]);
            last = id;
        }
        // A nonzero id here means the batch filled up before the list ended.
        int more = id != 0;
        Heap_Unlock(view);
        // A zero from fn ends the whole walk, not just the batch; View_HitChild stops at its first
        // match this way.
        for (int32_t i = 0; i < count; i++)
            if (!fn(handles[i]))
                return;
        if (!more)
            return;
        from = last;
    }
}

static int32_t find_handle(ListPool *pool, WidgetHandle widget)
{
    // Id 0 ends a list, so 0 can also serve as the answer for a handle that is not in it.
    for (int32_t id = pool->head; id; id = ListPool_Next(pool, id)) {
        WidgetHandle handle;
        ListPool_GetData(pool, id, &handle);
        if (handle == widget)
            return id;
    }
    return 0;
}

static void free_list(ListPool *pool)
{
    // A null table marks a list that holds no storage, so freeing it a second time does nothing.
    if (!pool->pages.table)
        return;
    // Deleting the head moves the next entry up, so the loop ends when the head becomes 0. Only
    // the entries go; the widgets they name are left to their owners.
    while (int32_t id = pool->head)
        ListPool_Delete(pool, id);
    HandleArray_FreeAll(&pool->pages);
    Heap_Free(pool->pages.table);
    pool->pages.table = nullptr;
}

// The window's view that has the whole window: the maximised view, else the root.
static WidgetHandle top_view(const WindowView *window_view)
{
    // Both view_blur and View_PaintOverlay leave this view out when they deal with the focus
    // frame, and View_UpdateVisible starts clipping from it.
    return window_view->maximised_view ? window_view->maximised_view : window_view->root_view;
}

static int focus_frame_on(const WindowView *window_view)
{
    // The look word switches the frame off, so 0 means that frames are drawn.
    return system_of(window_view)->look[LOOK_NO_FOCUS_FRAME] == 0;
}

static int32_t focus_width(const WindowView *window_view)
{
    // A negative width counts as 0, which keeps the rectangle arithmetic of the callers from
    // growing an area instead of shrinking it.
    int32_t width = system_of(window_view)->look[LOOK_FOCUS_WIDTH];
    return width > 0 ? width : 0;
}

DisplayRecord *View_Display(WidgetHandle view)
{
    Widget *w = lock(view);
    WindowView *owner = w->owner;
    uint32_t index = data_of(w)->display_index;
    Heap_Unlock(view);
    // An index beyond the table falls back to display 0. The result points into the system's own
    // table, not into the widget, so it may be used after the unlock.
    return &system_of(owner)->displays[index < WIDGET_DISPLAYS ? index : 0];
}

static DisplayRecord *display_of(WidgetHandle view) { return View_Display(view); }

// The clip operations of a view's display around one piece of painting.
static void clip_to(WidgetHandle view, DisplayGc gc, const Rect *area, Rect *old)
{
    DisplayRecord *display = display_of(view);
    // The old clip has to be read before the new one replaces it; restore_clip needs it when the
    // piece is painted.
    display->get_clip(view, gc, old);
    display->set_clip(view, gc, area);
}

static void restore_clip(WidgetHandle view, DisplayGc gc, const Rect *old)
{
    DisplayRecord *display = display_of(view);
    display->set_clip(view, gc, old);
}

// ---- Window views

static void free_window_view_parts(WindowView *view)
{
    // Both WindowView_Free and a failed WindowView_Init come through here, so each list is tested
    // before it is released. The tests work because WindowView_Init clears the whole structure
    // before it makes anything.
    Widget_Destroy(view->sprite);
    view->sprite = nullptr;
    if (view->secondary.pages.table) {
        while (int32_t id = view->secondary.head) {
            HeapHandle entry;
            // The entry's handle is read before the list slot is deleted, since the list owns
            // these blocks and holds the handle needed to free them.
            ListPool_GetData(&view->secondary, id, &entry);
            Heap_FreeHandleAndBlock(entry);
            ListPool_Delete(&view->secondary, id);
        }
        free_list(&view->secondary);
    }
    if (view->elements.pages.table)
        WindowView_FreeFonts(view);
}

// The raster table's format for the engine's surface depth in bytes per
// pixel (32-bit when the host names none).
static int32_t raster_format(int32_t depth)
{
    // Depths 0 and 4 share the 32-bit format and 2 gives the 16-bit one; a depth of 1 or 3 gets
    // PIXEL_NONE.
    switch (depth) {
    case 0:
    case 4: return PIXEL_RGB32_KEYED;
    case 2: return PIXEL_RGB565;
    default: return PIXEL_NONE;
    }
}

int WindowView_Init(WindowView *view, EngineContext *engine, BrowserWindow *window)
{
    // Clearing comes before the argument checks, so even a refused view has null handles and null
    // tables.
    Mem_Set(view, 0, (int32_t)sizeof *view);
    if (!engine || !engine->widget_system_slot || !*engine->widget_system_slot)
        return 0;
    // The view keeps the address of the slot, not the system itself, and system_of reads through
    // it at each use.
    view->system_slot = engine->widget_system_slot;
    view->window = window;
    // A pair of -1 means that no hot spot has been taken yet; PointerSprite_MoveTo then fetches it
    // from the skin of the current shape.
    view->hot_spot[0] = view->hot_spot[1] = -1;
    // Scales are in 1/256 steps, so 256 is full size.
    view->scale = 256;
    view->sprite = Widget_Create(view, CLASS_SPRITE);
    if (!view->sprite)
        return 0;
    Widget *sprite = lock(view->sprite);
    sprite->layer = SPRITE_LAYER;
    // The flag is read under the lock and the show method is called after it is released. A sprite
    // that would appear along with its parent is hidden at the start.
    int with_parent = (sprite->flags & WIDGET_WITH_PARENT) != 0;
    Heap_Unlock(view->sprite);
    if (with_parent)
        Widget_Methods(view->sprite).show(view->sprite, 0);
    WidgetSystem *system = system_of(view);
    // The parts are made in order and the first failure stops the chain. free_window_view_parts
    // then releases the sprite and whatever lists exist.
    if (!WindowView_InitFonts(view, &system->displays[0], nullptr) ||
        !BlitTable_Init(&view->raster, RASTER_TABLE_CONSTANT, raster_format(HostPixelServices.depth)) ||
        !ListPool_Init(&view->secondary, 8, (int32_t)sizeof(HeapHandle))) {
        free_window_view_parts(view);
        return 0;
    }
    view->system_value = system->view_value;
    return 1;
}

void WindowView_Free(WindowView **slot)
{
    // Taking the address of the caller's pointer lets it be nulled, so a second call with the same
    // slot does nothing.
    if (!slot || !*slot)
        return;
    free_window_view_parts(*slot);
    Heap_Free(*slot);
    *slot = nullptr;
}

WidgetHandle RootView_Create(WindowView *window_view, uintptr_t user_data, uint32_t display_index)
{
    if (display_index >= WIDGET_DISPLAYS)
        return nullptr;
    WidgetSystem *system = system_of(window_view);
    // Display 2 is installed on demand. This must come before the next test, which refuses a
    // display record that has no get_view_size.
    if (display_index == 2)
        WidgetSystem_InstallBackgroundDisplay(system);
    if (!system->displays[display_index].get_view_size)
        return nullptr;   // a display that was never filled
    WidgetHandle root = Widget_Create(window_view, CLASS_VIEW);
    if (!root)
        return nullptr;
    Widget *w = lock(root);
    w->user_data = user_data;
    ViewData *data = data_of(w);
    data->root = root;
    data->kind = VIEW_ROOT;
    data->display_index = display_index;
    Heap_Unlock(root);
    // The root is entered in the window view before it gets its rectangle, because
    // View_UpdateVisible recognises the top view by comparing handles with this field.
    window_view->root_view = root;
    window_view->display = &system->displays[display_index];
    int32_t width = 0, height = 0;
    window_view->display->get_view_size(root, &width, &height);
    Rect rect = {0, 0, width, height};
    // The root's rectangle starts at 0, 0, so window coordinates and the root's own coordinates
    // are the same.
    View_SetRect(root, &rect);
    if (Widget_Header(root).flags & WIDGET_WITH_PARENT)
        Widget_Methods(root).show(root, 1);
    // The sprite becomes a child of the root by its parent field only; it is not put in the root's
    // lists. update_sprite_view follows this field to find the view to repaint.
    lock(window_view->sprite)->parent = root;
    Heap_Unlock(window_view->sprite);
    return root;
}

void RootView_Resize(WindowView **slot)
{
    WindowView *window_view = *slot;
    WidgetHandle root = window_view->root_view;
    // A window view whose root has not been created yet has nothing to resize.
    if (!root)
        return;
    int32_t width = 0, height = 0;
    window_view->display->get_view_size(root, &width, &height);
    if (WidgetHandle popup = window_view->popup) {
        // The open list closes: it is hidden and no longer tracks the pen.
        Widget_Methods(popup).show(popup, 0);
        window_view->popup = nullptr;
    }
    Widget_Methods(root).resize(root, width, height);
    if (WidgetHandle maximised = window_view->maximised_view) {
        // The maximised view takes the same size as the root, since it covers the whole window.
        Widget_Methods(maximised).resize(maximised, width, height);
        // The values start at -1, the same as view_create stores for a size nobody has requested,
        // in case the display leaves them alone.
        int32_t canvas_width = -1, canvas_height = -1;
        window_view->display->get_canvas_size(maximised, &canvas_width, &canvas_height);
        ViewData *data = data_of(lock(maximised));
        data->requested_width = canvas_width;
        data->requested_height = canvas_height;
        Heap_Unlock(maximised);
    }
}

// ---- The view class

static void place_scroll_bars(WidgetHandle view)
{
    // A bar's rectangle is relative to the view, while the view's own rect and content are in
    // window coordinates. A view at {10, 20, 200, 100} with a visible vertical bar 16 wide gets
    // the bar at {184, 0, 16, 100} and the content {10, 20, 184, 100}.
    Widget *w = lock(view);
    Rect rect = w->rect;
    WidgetHandle bars[2] = {data_of(w)->vertical_bar, data_of(w)->horizontal_bar};
    Heap_Unlock(view);
    Rect content = rect;
    // The vertical bar comes first, and 1 - vertical turns the loop value into its index in bars.
    // Each bar is placed along the full side; the corner where they meet is left to
    // ScrollBar_SetCorner.
    for (int vertical = 1; vertical >= 0; vertical--) {
        WidgetHandle bar = bars[1 - vertical];
        if (!bar)
            continue;
        int32_t thickness = ScrollBar_Thickness(bar);
        Widget *b = lock(bar);
        b->rect = vertical ? Rect{rect.width - thickness, 0, thickness, rect.height}
                           : Rect{0, rect.height - thickness, rect.width, thickness};
        b->content = b->rect;
        int shown = (b->flags & WIDGET_VISIBLE) != 0;
        Heap_Unlock(bar);
        // A hidden bar still gets its place, so it is right when shown later, but it takes nothing
        // from the content.
        if (!shown)
            continue;
        // In a view narrower than its bar the content width stops at 0 and does not go negative.
        if (vertical)
            content.width = content.width > thickness ? content.width - thickness : 0;
        else
            content.height = content.height > thickness ? content.height - thickness : 0;
    }
    lock(view)->content = content;
    Heap_Unlock(view);
    // Child views are clipped to the content, so a new content area changes what they show.
    View_UpdateVisible(view);
}

void View_SetRect(WidgetHandle view, const Rect *rect)
{
    Widget *w = lock(view);
    w->rect = *rect;
    Heap_Unlock(view);
    place_scroll_bars(view);
    w = lock(view);
    // The saved clip is the whole view in its own coordinates, hence the origin of 0, 0 whatever
    // the view's position is.
    data_of(w)->saved_clip = {0, 0, rect->width, rect->height};
    data_of(w)->view_flags |= VIEW_CLIP_SAVED;
    Heap_Unlock(view);
}

static void destroy_bar(WidgetHandle view, WidgetHandle bar)
{
    if (!bar)
        return;
    // The handle leaves both lists before the widget dies, so no later walk over children or
    // controls meets a dead handle. A bar missing from a list does no harm, which
    // create_scroll_bar relies on when only the first insertion succeeded.
    View_RemoveControl(view, bar);
    View_RemoveChild(view, bar);
    Widget_Destroy(bar);
}

static WidgetHandle create_scroll_bar(WidgetHandle view, int vertical)
{
    Widget w = Widget_Header(view);
    WidgetSystem *system = system_of(w.owner);
    WidgetHandle bar = Widget_Create(w.owner, CLASS_SCROLL_BAR);
    if (!bar)
        return nullptr;
    ControlDescription description;
    Mem_Set(&description, 0, (int32_t)sizeof description);
    description.words[DESCRIBE_ORIENTATION] = vertical ? 1 : 0;
    Widget_Configure(bar, &description);
    // A new bar starts disabled.
    Widget_Methods(bar).enable(bar, 0);
    const int32_t *look = system->classes[CLASS_VIEW]->look;
    // The system's bar width wins over the view class's own look word; -1 means that the system
    // names none.
    int32_t thickness = system->look[LOOK_BAR_WIDTH] != -1 ? system->look[LOOK_BAR_WIDTH] : look[22];
    ScrollBar_Setup(bar, thickness, look[23], VIEW_LINE_STEP, View_OnScroll, nullptr);
    Widget *b = lock(bar);
    b->parent = view;
    // On a view's scroll bar this flag tells whether the bar is in use. It starts clear, so
    // view_show does not bring the bar up with the view; View_ShowScrollBar sets and clears it
    // later.
    b->flags &= ~WIDGET_WITH_PARENT;
    Heap_Unlock(bar);
    ViewData *data = data_of(lock(view));
    // The bar goes in two lists: children serves hit testing and showing, and controls serves the
    // overlay painting. With only one of them it could be hit but not repainted, or the reverse.
    int added = ListPool_AddBefore(&data->children, 0, &bar) != 0;
    added = added && ListPool_AddBefore(&data->controls, 0, &bar) != 0;
    Heap_Unlock(view);
    if (!added) {
        destroy_bar(view, bar);
        return nullptr;
    }
    return bar;
}

static int view_create(WidgetHandle view)
{
    ViewData *data = data_of(lock(view));
    int lists = ListPool_Init(&data->children, (int32_t)sizeof(ListLinks), (int32_t)sizeof(WidgetHandle));
    lists = lists && ListPool_Init(&data->controls, (int32_t)sizeof(ListLinks), (int32_t)sizeof(WidgetHandle));
    data->requested_width = data->requested_height = -1;
    // While first_cell is negative, Widget_PaintTree paints no cells.
    data->first_cell = -1;
    // The view is unlocked here because create_scroll_bar locks it again to enter the bar in the
    // lists.
    Heap_Unlock(view);
    WidgetHandle vertical = lists ? create_scroll_bar(view, 1) : nullptr;
    WidgetHandle horizontal = vertical ? create_scroll_bar(view, 0) : nullptr;
    // A null horizontal bar stands for a failure at any step, since each step is tried only after
    // the one before it succeeded. The vertical bar is destroyed first, while the lists it must be
    // taken out of still exist.
    if (!horizontal) {
        destroy_bar(view, vertical);
        data = data_of(lock(view));
        free_list(&data->children);
        free_list(&data->controls);
        Heap_Unlock(view);
        return 0;
    }
    data = data_of(lock(view));
    data->vertical_bar = vertical;
    data->horizontal_bar = horizontal;
    Heap_Unlock(view);
    return 1;
}

static void view_destroy(WidgetHandle view)
{
    // The borders go with the view; the cells belong to their frames.
    View_DestroyFrameset(view);
    // The copy is taken after the frameset is gone, so it holds the state that remains. The bars
    // are then destroyed before the lists, because destroy_bar searches them.
    ViewData data = view_of(view);
    destroy_bar(view, data.horizontal_bar);
    destroy_bar(view, data.vertical_bar);
    ViewData *own = data_of(lock(view));
    own->horizontal_bar = own->vertical_bar = nullptr;
    free_list(&own->children);
    free_list(&own->controls);
    Heap_Unlock(view);
}

static void view_move(WidgetHandle view, int32_t x, int32_t y)
{
    Widget w = Widget_Header(view);
    ViewData data = view_of(view);
    Rect rect = {x, y, w.rect.width, w.rect.height};
    View_SetRect(view, &rect);
    // Both w and data were copied before View_SetRect, so the old position is still known here. A
    // move from y 20 to y 0 gives dy -20, and a child view at y 50 goes to 30.
    int32_t dx = x - w.rect.x, dy = y - w.rect.y;
    if (data.kind == VIEW_INLINE || data.kind == VIEW_FRAME || data.frameset_layout)
        each_handle(view, &ViewData::children, [&](WidgetHandle child) {
            // Child views keep window coordinates and have to be moved along. Other children, such
            // as the scroll bars, are placed relative to the view and follow without a change.
            if (is_view(child)) {
                Widget c = Widget_Header(child);
                Widget_Methods(child).move(child, c.rect.x + dx, c.rect.y + dy);
            }
            return 1;
        });
    // View_SetRect worked out the visible rectangles while the children still stood at their old
    // places, so they are worked out again.
    View_UpdateVisible(view);
}

static void view_resize(WidgetHandle view, int32_t width, int32_t height)
{
    Rect rect = Widget_Header(view).rect;
    rect.width = width;
    rect.height = height;
    View_SetRect(view, &rect);
    View_UpdateVisible(view);
}

static void view_show(WidgetHandle view, int on)
{
    // The view's own flag has to change first, because View_UpdateVisible gives an empty rectangle
    // to a view without WIDGET_VISIBLE.
    Widget_DefaultShow(view, on);
    View_UpdateVisible(view);
    each_handle(view, &ViewData::children, [&](WidgetHandle child) {
        // Children without this flag keep their present state, so an unused scroll bar stays
        // hidden when its view appears.
        if (Widget_Header(child).flags & WIDGET_WITH_PARENT)
            Widget_Methods(child).show(child, on);
        return 1;
    });
}

static int view_focus(WidgetHandle view)
{
    WindowView *owner = Widget_Header(view).owner;
    // A plug-in view takes the focus as a control does: it goes into focused_control, and
    // focused_view is left as it is.
    if (view_of(view).kind == VIEW_PLUGIN) {
        // The previous control is invalidated only when its blur reports a nonzero result.
        if (WidgetHandle previous = owner->focused_control)
            if (previous != view && Widget_Blur(previous))
                Widget_Invalidate(previous);
        owner->focused_control = view;
        return 0;
    }
    // The view that loses the focus is blurred while focused_view still names it, so view_blur can
    // erase its frame and clear the field before the new view is stored.
    if (WidgetHandle previous = owner->focused_view)
        if (previous != view)
            Widget_Blur(previous);
    owner->focused_view = view;
    return 0;
}

static int view_blur(WidgetHandle view)
{
    WindowView *owner = Widget_Header(view).owner;
    if (view_of(view).kind == VIEW_PLUGIN) {
        if (owner->focused_control == view)
            owner->focused_control = nullptr;
        return 0;
    }
    // The top view gets no focus frame, so there is nothing to erase for it.
    if (view != top_view(owner))
        View_EraseFocusFrame(view);
    // The field is cleared only if it still names this view, so a late blur cannot take the focus
    // from a view that has gained it since.
    if (owner->focused_view == view)
        owner->focused_view = nullptr;
    return 0;
}

static int view_pen_down(WidgetHandle view, void *)
{
    // Only a plug-in view takes the pen press itself and moves the focus; the other kinds answer
    // 0.
    if (view_of(view).kind != VIEW_PLUGIN)
        return 0;
    Widget_Focus(view);
    return 1;
}

enum { EVENT_PEN_DOWN = 4 };

void ViewClass_SetMethods(WidgetClass *widget_class)
{
    // Only these slots are set; the others keep what the class table already holds.
    WidgetMethods *m = &widget_class->methods;
    m->create = view_create;
    m->destroy = view_destroy;
    m->show = view_show;
    m->focus = view_focus;
    m->blur = view_blur;
    m->move = view_move;
    m->resize = view_resize;
    m->event[EVENT_PEN_DOWN] = view_pen_down;
}

// ---- Visible rectangles

void View_UpdateVisible(WidgetHandle view)
{
    // Each visible rectangle is in window coordinates and is cut from the parent's visible
    // rectangle, the parent's content and the view's own rect. With a parent visible at {0, 0,
    // 300, 200}, a content of {0, 0, 284, 200} and a child at {250, 50, 100, 100}, the child shows
    // {250, 50, 34, 100}.
    Widget w = Widget_Header(view);
    WindowView *owner = w.owner;
    Rect visible = {0, 0, 0, 0};
    int shows = 0;
    if (w.flags & WIDGET_VISIBLE) {
        // The top view is not cut by any parent. While the window is maximised it takes the
        // maximised rectangle instead of its own.
        if (view == top_view(owner)) {
            visible = owner->maximised ? owner->maximised_rect : w.rect;
            shows = 1;
        } else if (is_view(w.parent)) {
            Widget parent = Widget_Header(w.parent);
            Rect a, parent_visible = view_of(w.parent).visible;
            shows = Rect_Intersect(&parent_visible, &parent.content, &a) &&
                    Rect_Intersect(&a, &w.rect, &visible);
        }
    }
    ViewData *data = data_of(lock(view));
    data->visible = visible;
    data->view_flags = shows ? data->view_flags | VIEW_SHOWS : data->view_flags & ~VIEW_SHOWS;
    Heap_Unlock(view);
    // The children read this view's stored rectangle, so they follow only after it has been
    // written.
    each_handle(view, &ViewData::children, [](WidgetHandle child) {
        if (is_view(child))
            View_UpdateVisible(child);
        return 1;
    });
}

int View_VisibleRect(WidgetHandle view, const Rect *clip, Rect *out)
{
    Widget w = Widget_Header(view);
    WindowView *owner = w.owner;
    // From here on the rectangle is in the view's own coordinates, and `clip` is expected in the
    // same ones.
    Rect visible = moved(view_of(view).visible, -w.rect.x, -w.rect.y);
    WidgetHandle focused = owner->focused_view;
    if (focused && focus_frame_on(owner)) {
        WidgetHandle top = top_view(owner);
        // Is the focused view this view or one of its ancestors below the top?
        int limit = 0;
        WidgetHandle at = view;
        // The climb stops below the top view, so a focused top view limits nothing. The depth
        // bound ends the walk even if the parent links never reach the top.
        for (int depth = 0; at && at != top && is_view(at) && depth < 256; depth++) {
            if (at == focused) {
                limit = 1;
                break;
            }
            at = Widget_Header(at).parent;
        }
        if (limit) {
            Rect f = Widget_Header(focused).rect;
            int32_t fw = focus_width(owner);
            // This is the focused view's inside, without its frame, expressed in this view's
            // coordinates. A focused view at {100, 100, 200, 150} with a frame of 2, seen from a
            // view at 110, 120, gives {-8, -18, 196, 146}. Descendants are thus kept from painting
            // over the frame.
            Rect inner = {f.x - w.rect.x + fw, f.y - w.rect.y + fw, f.width - 2 * fw, f.height - 2 * fw};
            if (!Rect_Intersect(&visible, &inner, &visible))
                visible = {0, 0, 0, 0};
        }
    }
    // A null clip sets no further limit. When nothing remains, the result is an empty rectangle
    // and the return value is 0.
    if (clip && !Rect_Intersect(&visible, clip, &visible))
        visible = {0, 0, 0, 0};
    *out = visible;
    return !rect_empty(visible);
}

void View_ContentArea(WidgetHandle view, Rect *out)
{
    Widget w = Widget_Header(view);
    // The content is stored in window coordinates; callers get it relative to the view.
    Rect area = moved(w.content, -w.rect.x, -w.rect.y);
    WindowView *owner = w.owner;
    if (focus_frame_on(owner) && owner->focused_view == view) {
        ViewData data = view_of(view);
        int32_t fw = focus_width(owner);
        // Against a visible bar the frame takes only what the bar does not cover.
        auto far_side = [&](WidgetHandle bar) {
            if (!bar || !(Widget_Header(bar).flags & WIDGET_VISIBLE))
                return fw;
            // A frame of 3 beside a bar of 16 takes nothing more from the content, while a frame
            // of 20 would still take 4.
            int32_t rest = fw - ScrollBar_Thickness(bar);
            return rest > 0 ? rest : 0;
        };
        int32_t right = far_side(data.vertical_bar), bottom = far_side(data.horizontal_bar);
        // Each axis is shrunk only if something is left of it. A width of 5 with a frame of 3 on
        // both sides would give -1, so it stays 5. The 64-bit arithmetic keeps the test from
        // overflowing.
        if ((int64_t)area.width - fw - right > 0) {
            area.x += fw;
            area.width -= fw + right;
        }
        if ((int64_t)area.height - fw - bottom > 0) {
            area.y += fw;
            area.height -= fw + bottom;
        }
    }
    *out = area;
}

int View_IsDrawable(WidgetHandle view)
{
    ViewData data = view_of(view);
    if (data.view_flags & VIEW_SHOWS)
        return 1;
    // A frame or frameset that does not show may still be drawn on while one of its children is
    // being painted.
    return (data.frameset_layout || data.kind == VIEW_FRAME) && data.painting_child;
}

void View_MoveChildren(WidgetHandle view, int32_t dx, int32_t dy)
{
    each_handle(view, &ViewData::children, [&](WidgetHandle child) {
        // Scroll bars stay at the view's edges while the rest of the children move. Unlike
        // view_move, this moves plain controls as well as child views.
        if (class_index(child) != CLASS_SCROLL_BAR) {
            Widget c = Widget_Header(child);
            Widget_Methods(child).move(child, c.rect.x + dx, c.rect.y + dy);
        }
        return 1;
    });
}

int View_AddChild(WidgetHandle view, WidgetHandle widget)
{
    int added = ListPool_AddBefore(&data_of(lock(view))->children, 0, &widget) != 0;
    Heap_Unlock(view);
    return added;
}

static void remove_from(WidgetHandle view, ListPool ViewData::*list, WidgetHandle widget)
{
    ListPool *pool = &(data_of(lock(view))->*list);
    if (int32_t id = find_handle(pool, widget))
        ListPool_Delete(pool, id);
    Heap_Unlock(view);
}

void View_RemoveChild(WidgetHandle view, WidgetHandle widget) { remove_from(view, &ViewData::children, widget); }
void View_RemoveControl(WidgetHandle view, WidgetHandle widget) { remove_from(view, &ViewData::controls, widget); }

// ---- Scroll bars

void View_ShowScrollBar(WidgetHandle view, int vertical, int show)
{
    ViewData data = view_of(view);
    // Framesets and frames are never given scroll bars of their own.
    if (data.frameset_layout || data.kind == VIEW_FRAME)
        return;
    WidgetHandle bar = vertical ? data.vertical_bar : data.horizontal_bar;
    if (!bar)
        return;
    // The flag remembers the last request, so asking again for the state the bar already has skips
    // the layout and repaint.
    int with_parent = (Widget_Header(bar).flags & WIDGET_WITH_PARENT) != 0;
    if (!show && with_parent) {
        Widget_Methods(bar).show(bar, 0);
        lock(bar)->flags &= ~WIDGET_WITH_PARENT;
        Heap_Unlock(bar);
        // The layout comes after the bar's visible flag has changed, because place_scroll_bars
        // takes space from the content only for visible bars.
        place_scroll_bars(view);
        Widget_SetPaintPending(bar, 0);
    } else if (show && !with_parent) {
        lock(bar)->flags |= WIDGET_WITH_PARENT;
        Heap_Unlock(bar);
        Widget_Methods(bar).show(bar, 1);
        place_scroll_bars(view);
        Widget_SetPaintPending(bar, 1);
    }
    // Both bars are told about the corner, since it exists only while the two are visible
    // together, and showing or hiding one changes it for the other.
    int both = (Widget_Header(data.vertical_bar).flags & WIDGET_VISIBLE) &&
               (Widget_Header(data.horizontal_bar).flags & WIDGET_VISIBLE);
    ScrollBar_SetCorner(data.vertical_bar, both);
    ScrollBar_SetCorner(data.horizontal_bar, both);
}

void View_UseInnerBars(WidgetHandle view)
{
    WidgetSystem *system = system_of(Widget_Header(view).owner);
    int32_t thickness = system->look[LOOK_INNER_BAR_WIDTH];
    // A negative width means that the system names none for inner views, and the bars keep the
    // thickness they were created with.
    if (thickness < 0)
        return;
    int32_t min_thumb = system->classes[CLASS_VIEW]->look[23];
    ViewData data = view_of(view);
    if (data.vertical_bar)
        ScrollBar_Setup(data.vertical_bar, thickness, min_thumb, VIEW_LINE_STEP, View_OnScroll, nullptr);
    if (data.horizontal_bar)
        ScrollBar_Setup(data.horizontal_bar, thickness, min_thumb, VIEW_LINE_STEP, View_OnScroll, nullptr);
}

void View_SetScrollValues(WidgetHandle view, int vertical, int32_t position, int32_t page, int32_t range)
{
    ViewData data = view_of(view);
    WidgetHandle bar = vertical ? data.vertical_bar : data.horizontal_bar;
    if (!bar)
        return;
    // The words are the property code, position, page and range; bar_position reads the position
    // back from word 1.
    WidgetProperty property = {{PROPERTY_SCROLL, position, page, range}};
    Widget_SetProperty(bar, &property);
    Widget b = Widget_Header(bar);
    Rect part;
    // The new values are stored in any case, but a repaint is queued only if the bar is shown and
    // part of it lies in the visible area.
    if ((b.flags & WIDGET_VISIBLE) && View_VisibleRect(view, &b.rect, &part)) {
        Widget_SetPaintPending(bar, 1);
        View_AddPendingRegion(view, 1, bar, &b.rect);
    }
}

static int32_t bar_position(WidgetHandle bar)
{
    WidgetProperty property = {{PROPERTY_SCROLL}};
    // A missing bar, or one that does not answer the property, counts as standing at 0.
    return bar && Widget_GetProperty(bar, &property) ? property.words[1] : 0;
}

int View_OnScroll(WidgetHandle bar, void *, int32_t position, int32_t)
{
    Widget b = Widget_Header(bar);
    WidgetHandle view = b.parent;
    if (!is_view(view))
        return 1;
    ViewData data = view_of(view);
    // The moved bar supplies its axis from `position` and the other axis is read from the other
    // bar. A vertical scroll to 40 with the horizontal bar at 15 asks the viewport for the point
    // 15, 40.
    int vertical = bar == data.vertical_bar;
    int32_t x = vertical ? bar_position(data.horizontal_bar) : position;
    int32_t y = vertical ? position : bar_position(data.vertical_bar);
    if (data.frame)
        Viewport_ScrollToPoint(&data.frame->viewport, x, y, 1);
    // After the viewport has been told the new position, the engine is woken for this window.
    if (EngineContext *engine = system_of(b.owner)->engine)
        Engine_Wake(engine, b.owner->window);
    return 1;
}

// ---- Focus frame

void View_DrawFrame(WidgetHandle view, DisplayGc gc, const Rect *outer, const Rect *inner,
                    const uint32_t *colours, uint32_t style)
{
    Rect visible, old;
    if (!View_VisibleRect(view, nullptr, &visible))
        return;
    clip_to(view, gc, &visible, &old);
    display_of(view)->draw_border(view, gc, outer, inner, colours, style);
    restore_clip(view, gc, &old);
}

void View_EraseFocusFrame(WidgetHandle view)
{
    Widget w = Widget_Header(view);
    if (!focus_frame_on(w.owner))
        return;
    int32_t fw = focus_width(w.owner), width = w.rect.width, height = w.rect.height;
    // The bands are the left, top, right and bottom edges in view coordinates. For a view of 100
    // by 80 and a frame of 2, the right one is {98, 0, 2, 80} and the bottom one {0, 78, 100, 2}.
    // They are only invalidated, so the inside need not be repainted.
    const Rect bands[4] = {
        {0, 0, fw, height}, {0, 0, width, fw}, {width - fw, 0, fw, height}, {0, height - fw, width, fw}};
    DisplayRecord *display = display_of(view);
    for (const Rect &band : bands)
        display->invalidate_rect(view, &band);
}

// ---- Hit testing

WidgetHandle View_HitChild(WidgetHandle view, int32_t x, int32_t y)
{
    Rect at = Widget_Header(view).rect;
    WidgetHandle hit = nullptr;
    each_handle(view, &ViewData::children, [&](WidgetHandle child) {
        Widget c = Widget_Header(child);
        if (!(c.flags & WIDGET_VISIBLE))
            return 1;
        // The point is relative to the view. Child views store window coordinates and must be
        // shifted first; controls are already relative. In a view at 100, 50, a child view at 120,
        // 80 is tested at 20, 30.
        Rect r = is_view(child) ? moved(c.rect, -at.x, -at.y) : c.rect;
        // The first child that matches wins, so list order decides between children that overlap.
        if (Rect_ContainsPoint(&r, x, y)) {
            hit = child;
            return 0;
        }
        return 1;
    });
    return hit;
}

enum { VIEW_DEPTH_LIMIT = 256 };

WidgetHandle Widget_HitTest(WidgetHandle view, int32_t x, int32_t y)
{
    // Each round goes one view deeper. When the limit is reached, the view found so far is the
    // answer.
    for (int depth = 0; depth < VIEW_DEPTH_LIMIT; depth++) {
        WidgetHandle child = View_HitChild(view, x, y);
        if (!child)
            return view;
        // A plug-in view ends the search like a control does; its children are not looked at.
        if (!is_view(child) || view_of(child).kind == VIEW_PLUGIN)
            return child;
        Rect from = Widget_Header(view).rect, to = Widget_Header(child).rect;
        // The point is carried over into the child's coordinates. Going from a view at 100, 50 to
        // a child at 120, 80 turns 25, 35 into 5, 5.
        x -= to.x - from.x;
        y -= to.y - from.y;
        view = child;
    }
    return view;
}

// ---- Repaint bookkeeping

void View_AddPendingRegion(WidgetHandle view, int is_widget, WidgetHandle widget, const Rect *rect)
{
    ViewData *data = data_of(lock(view));
    // A full list is folded into one region that spans all the old ones, which makes room for the
    // new entry. The result is not tied to a widget, so it is painted as a piece of the document.
    if (data->pending_count >= VIEW_PENDING_LIMIT) {
        Rect all = data->pending[0].area;
        for (uint32_t i = 1; i < data->pending_count; i++)
            Rect_Union(&all, &data->pending[i].area, &all);
        data->pending[0] = {0, nullptr, all};
        data->pending_count = 1;
    }
    int covered = 0;
    // Only document regions can cover a new one. A widget region repaints just its widget, so what
    // lies around or under it would stay stale.
    for (uint32_t i = 0; i < data->pending_count && !covered; i++)
        covered = !data->pending[i].is_widget && Rect_Contains(&data->pending[i].area, rect);
    if (!covered)
        data->pending[data->pending_count++] = {is_widget ? 1u : 0u, is_widget ? widget : nullptr, *rect};
    Heap_Unlock(view);
}

void View_PaintPending(WidgetHandle view)
{
    ViewData *own = data_of(lock(view));
    PendingRegion regions[VIEW_PENDING_LIMIT + 1];
    uint32_t count = own->pending_count;
    // The list is copied and emptied before painting starts, so regions queued while painting are
    // kept for the next call.
    Mem_Copy(regions, own->pending, (int32_t)(count * sizeof *regions));
    own->pending_count = 0;
    ViewData data = *own;
    Heap_Unlock(view);
    // Views on displays other than 0 drop their queued regions here without painting them.
    if (data.display_index != 0)
        return;
    DisplayRecord *display = display_of(view);
    for (uint32_t i = 0; i < count; i++) {
        const PendingRegion &region = regions[i];
        Rect part;
        // A region that is entirely out of sight is skipped before a paint is begun for it.
        if (!View_VisibleRect(view, &region.area, &part))
            continue;
        DisplayGc gc = display->begin_paint(view, &region.area);
        if (!gc)
            continue;
        Rect old;
        display->get_clip(view, gc, &old);
        // Painting is clipped to the visible part, although the viewport below is given the whole
        // region.
        display->set_clip(view, gc, &part);
        if (data.kind == VIEW_PLUGIN) {
            // The instance draws the area (a new frame it asked to show),
            // then the overlay goes over it.
            WidgetSystem *system = system_of(Widget_Header(view).owner);
            if (data.frame && data.plugin_instance && system->plugin_event_handler) {
                PluginPaintEvent event = {PLUGIN_EVENT_PAINT, part, gc};
                system->plugin_event_handler(data.frame, (int32_t)data.plugin_instance, &event);
            }
            View_PaintOverlay(view, gc);
        } else if (region.is_widget) {
            // The painting child is set only for the length of the call, so that code reached from
            // it can tell what is being painted.
            set_painting_child(view, region.widget);
            Widget_PaintNow(view, gc, region.widget);
            set_painting_child(view, nullptr);
        } else if (data.frame) {
            ViewRect area = {region.area.x, region.area.y, region.area.width, region.area.height};
            Viewport_Paint(&data.frame->viewport, gc, &area);
        }
        // The old clip goes back before end_paint, while the context may still be used.
        display->set_clip(view, gc, &old);
        display->end_paint(view, gc);
    }
}

void View_MarkPopup(WindowView *window_view, WidgetHandle view, const Rect *rect)
{
    WidgetHandle popup = window_view->popup;
    // A popup that is just being painted must not mark itself, or each paint would ask for
    // another.
    if (!popup || (is_view(view) && view_of(view).painting_child == popup))
        return;
    Widget p = Widget_Header(popup);
    Rect at = is_view(p.parent) ? Widget_Header(p.parent).rect : Rect{0, 0, 0, 0};
    // A popup's rectangle is relative to its parent view, while `rect` is in window coordinates. A
    // popup at 10, 10 in a view at 100, 50 is compared at 110, 60.
    Rect place = moved(p.rect, at.x, at.y), part;
    if (!Rect_Intersect(&place, rect, &part))
        return;
    Widget_AddDirtyRect(popup, &part);
    lock(popup)->flags |= WIDGET_PAINT_PENDING;
    Heap_Unlock(popup);
}

void View_MarkOverlays(WidgetHandle view, const Rect *rect)
{
    Widget w = Widget_Header(view);
    each_handle(view, &ViewData::controls, [&](WidgetHandle control) {
        Widget c = Widget_Header(control);
        Rect part;
        if ((c.flags & WIDGET_VISIBLE) && View_VisibleRect(view, &c.rect, &part) &&
            Rect_Intersect(&part, rect, &part)) {
            // `rect` and the control are in view coordinates, but a widget's pending area is kept
            // in window coordinates, as paint_pending_widget expects.
            Rect in_window = moved(part, w.rect.x, w.rect.y);
            Widget_AddDirtyRect(control, &in_window);
            lock(control)->flags |= WIDGET_PAINT_PENDING;
            Heap_Unlock(control);
        }
        return 1;
    });
    // The whole root rectangle is passed here, so the popup is marked wherever it lies over the
    // root, even outside `rect`.
    if (view == w.owner->root_view)
        View_MarkPopup(w.owner, view, &w.rect);
}

// Paints a widget whose pending area (window coordinates) is taken and
// cleared, as the painting child of `in`, clipped to that area.
static void paint_pending_widget(WidgetHandle in, DisplayGc gc, WidgetHandle widget)
{
    Widget *c = lock(widget);
    // The area is taken out of the widget under the lock, before any painting code runs.
    Rect area = c->pending;
    c->pending = {0, 0, 0, 0};
    Heap_Unlock(widget);
    Rect at = Widget_Header(in).rect, old;
    // The pending area is in window coordinates, and the display clips in those of the view.
    Rect clip = moved(area, -at.x, -at.y);
    clip_to(in, gc, &clip, &old);
    set_painting_child(in, widget);
    Widget_PaintNow(in, gc, widget);
    set_painting_child(in, nullptr);
    restore_clip(in, gc, &old);
    Widget_SetPaintPending(widget, 0);
}

void View_PaintOverlay(WidgetHandle view, DisplayGc gc)
{
    Widget w = Widget_Header(view);
    WindowView *owner = w.owner;
    // The order of the steps decides what lies on top: controls first, then the focus frame, the
    // popup and last the sprite.
    each_handle(view, &ViewData::controls, [&](WidgetHandle control) {
        Widget c = Widget_Header(control);
        // Controls on layer 1 or above are left out of this pass, as are those with no pending
        // paint.
        if (c.layer < 1 && (c.flags & WIDGET_VISIBLE) && (c.flags & WIDGET_PAINT_PENDING))
            paint_pending_widget(view, gc, control);
        return 1;
    });
    ViewData data = view_of(view);
    WidgetSystem *system = system_of(owner);
    if (view != top_view(owner) && data.kind != VIEW_PLUGIN && focus_frame_on(owner) &&
        owner->focused_view == view) {
        int32_t fw = focus_width(owner);
        Rect outer = {0, 0, w.rect.width, w.rect.height};
        Rect inner = {fw, fw, w.rect.width - 2 * fw, w.rect.height - 2 * fw};
        uint32_t colour = (uint32_t)system->look[LOOK_FOCUS_COLOUR];
        const uint32_t colours[4] = {colour, colour, colour, colour};
        int32_t layer = w.layer;
        lock(view)->layer = 1;
        Heap_Unlock(view);
        set_painting_child(view, view);
        View_DrawFrame(view, gc, &outer, &inner, colours, (uint32_t)system->look[LOOK_FOCUS_STYLE]);
        set_painting_child(view, nullptr);
        lock(view)->layer = layer;
        Heap_Unlock(view);
    }
    if (WidgetHandle popup = owner->popup) {
        Widget p = Widget_Header(popup);
        // The popup is painted in its own parent view, which need not be the view whose overlay is
        // being painted.
        if ((p.flags & WIDGET_PAINT_PENDING) && is_view(p.parent))
            paint_pending_widget(p.parent, gc, popup);
    }
    // The sprite is painted only with the root's overlay and needs no pending flag.
    if (view == owner->root_view && owner->sprite && (Widget_Header(owner->sprite).flags & WIDGET_VISIBLE))
        Widget_PaintNow(view, gc, owner->sprite);
}

void View_FillWhite(WidgetHandle view)
{
    ViewData data = view_of(view);
    Rect visible;
    // As in View_PaintPending, only display 0 is painted directly.
    if (data.display_index != 0 || !View_VisibleRect(view, nullptr, &visible))
        return;
    DisplayRecord *display = display_of(view);
    DisplayGc gc = display->begin_paint(view, &visible);
    if (!gc)
        return;
    // The view names itself as painting child; for a frame or frameset this is what makes
    // View_IsDrawable accept it even if it does not show.
    set_painting_child(view, view);
    display->fill_rect(view, gc, &visible, 0xffffff);
    set_painting_child(view, nullptr);
    display->end_paint(view, gc);
}

void Widget_PaintTree(WidgetHandle view, DisplayGc gc, const Rect *rect)
{
    ViewData data = view_of(view);
    if (!data.frameset_layout)
        return;
    // The grid is copied so that its block is not kept locked while the cells paint.
    FramesetGrid layout = *(FramesetGrid *)Heap_Lock(data.frameset_layout);
    Heap_Unlock(data.frameset_layout);
    // Overlays that meet the area are marked before the cells paint over them; View_PaintOverlay
    // at the end then puts them back on top.
    View_MarkOverlays(view, rect);
    int64_t cells = (int64_t)layout.rows * layout.columns;
    Rect at = Widget_Header(view).rect;
    int32_t index = 0;
    int64_t painted = 0;
    each_handle(view, &ViewData::children, [&](WidgetHandle cell) {
        // Children before first_cell are passed over, and the next rows * columns children are the
        // cells. With 2 rows, 3 columns and first_cell 2, these are the children with indices 2 to
        // 7.
        if (index++ < data.first_cell || data.first_cell < 0)
            return 1;
        if (painted++ >= cells)
            return 0;
        if (!is_view(cell))
            return 1;
        Rect place = moved(Widget_Header(cell).rect, -at.x, -at.y), part;
        if (!Rect_Intersect(&place, rect, &part))
            return 1;
        // The part is moved into the cell's own coordinates, which both ways of painting below
        // expect.
        Rect local = moved(part, -place.x, -place.y);
        ViewData cell_data = view_of(cell);
        Rect visible;
        if (!cell_data.frameset_layout && cell_data.kind != VIEW_FRAME) {
            if (cell_data.frame && View_VisibleRect(cell, nullptr, &visible)) {
                // The edges are left, top, right and bottom, not a width and height. With a cell
                // at {200, 0, 100, 100} and a rect of {150, 20, 100, 30}, local is {0, 20, 50, 30}
                // and the edges are 0, 20, 50, 50.
                int32_t edges[4] = {local.x, local.y, local.x + local.width, local.y + local.height};
                Engine_PaintFrame(cell_data.frame, gc, edges);
            }
        } else {
            // A nested frameset or an empty frame is whitened first. The recursive call returns at
            // once if the cell has no grid, which leaves a frame without one white.
            View_FillWhite(cell);
            Widget_PaintTree(cell, gc, &local);
        }
        return 1;
    });
    View_PaintOverlay(view, gc);
}

// ---- The frame list

static int frame_list_create(WidgetHandle list)
{
    FrameListData *data = (FrameListData *)(lock(list) + 1);
    int made = PagedArray_Init(&data->views, (int32_t)sizeof(uint32_t));
    data->count = 0;
    Heap_Unlock(list);
    return made;
}

static void frame_list_destroy(WidgetHandle list)
{
    FrameListData *data = (FrameListData *)(lock(list) + 1);
    // The pages are freed before the table that lists them, and the null table then marks the
    // array as gone.
    HandleArray_FreeAll(&data->views.pages);
    Heap_Free(data->views.pages.table);
    data->views.pages.table = nullptr;
    Heap_Unlock(list);
}

void FrameListClass_SetMethods(WidgetClass *widget_class)
{
    widget_class->methods.create = frame_list_create;
    widget_class->methods.destroy = frame_list_destroy;
}

// ---- The pointer sprite

static int32_t sprite_shape(WidgetHandle sprite)
{
    // The sprite's class data is a single int32_t, the shape number.
    int32_t shape = *(int32_t *)(lock(sprite) + 1);
    Heap_Unlock(sprite);
    return shape;
}

static HeapHandle sprite_image(WidgetHandle sprite, int32_t shape)
{
    if (shape == SPRITE_NO_SHAPE)
        return nullptr;
    Widget s = Widget_Header(sprite);
    return WidgetSystem_FindSkinImage(system_of(s.owner), s.widget_class, shape, 0, SPRITE_SIZE);
}

static int sprite_create(WidgetHandle sprite)
{
    Widget *w = lock(sprite);
    // Content and rect are the same square, and the sprite starts with shape 0.
    w->rect = w->content = {0, 0, SPRITE_SIZE, SPRITE_SIZE};
    *(int32_t *)(w + 1) = 0;
    Heap_Unlock(sprite);
    return 1;
}

static void sprite_paint(WidgetHandle sprite, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    HeapHandle image = sprite_image(sprite, sprite_shape(sprite));
    // A shape without a skin image paints nothing.
    if (!image)
        return;
    ImageFrame *frame = ((SkinImage *)Heap_Lock(image))->image;
    Heap_Unlock(image);
    Rect place = Widget_Header(sprite).rect;
    if (frame)
        display_of(view)->draw_image(view, gc, frame, &place, 0, 0);
}

void PointerSpriteClass_SetMethods(WidgetClass *widget_class)
{
    widget_class->methods.create = sprite_create;
    widget_class->methods.paint = sprite_paint;
}

static void take_hot_spot(WindowView *window_view, int32_t shape)
{
    // A shape without an image leaves the hot spot of the previous shape in place.
    if (HeapHandle image = sprite_image(window_view->sprite, shape)) {
        auto *skin = (SkinImage *)Heap_Lock(image);
        window_view->hot_spot[0] = skin->hot_x;
        window_view->hot_spot[1] = skin->hot_y;
        Heap_Unlock(image);
    }
}

// Repaints what the sprite's move or change invalidated.
static void update_sprite_view(WindowView *window_view)
{
    // A maximised view covers the sprite's parent, so the repaint is flushed there instead.
    WidgetHandle view = window_view->maximised_view ? window_view->maximised_view
                                                     : Widget_Header(window_view->sprite).parent;
    if (is_view(view)) {
        DisplayRecord *display = display_of(view);
        display->flush_repaint(view);
    }
}

void PointerSprite_MoveTo(WindowView *window_view, int32_t x, int32_t y)
{
    WidgetHandle sprite = window_view->sprite;
    if (!sprite)
        return;
    if (window_view->hot_spot[0] == -1 && window_view->hot_spot[1] == -1)
        take_hot_spot(window_view, sprite_shape(sprite));
    int visible = (Widget_Header(sprite).flags & WIDGET_VISIBLE) != 0;
    // The old place is invalidated before the move and the new one after it; with only one of them
    // the pointer would leave a trail or not appear.
    if (visible)
        Widget_Invalidate(sprite);
    // A hot spot that is still -1 counts as 0. A pointer at 50, 40 with a hot spot of 3, 5 puts
    // the sprite at 47, 35; without a hot spot it goes to 50, 40.
    int32_t hot_x = window_view->hot_spot[0] > 0 ? window_view->hot_spot[0] : 0;
    int32_t hot_y = window_view->hot_spot[1] > 0 ? window_view->hot_spot[1] : 0;
    Widget_Methods(sprite).move(sprite, x - hot_x, y - hot_y);
    if (visible) {
        Widget_Invalidate(sprite);
        update_sprite_view(window_view);
    }
}

void PointerSprite_SetShape(WindowView *window_view, int32_t shape)
{
    WidgetHandle sprite = window_view->sprite;
    // Negative shapes are ignored, and so is the shape already shown, which avoids a needless
    // repaint.
    if (!sprite || shape < 0 || shape == sprite_shape(sprite))
        return;
    *(int32_t *)(lock(sprite) + 1) = shape;
    Heap_Unlock(sprite);
    // The sprite itself stays where it is; the new hot spot takes effect at the next
    // PointerSprite_MoveTo.
    take_hot_spot(window_view, shape);
    if (Widget_Header(sprite).flags & WIDGET_VISIBLE) {
        Widget_Invalidate(sprite);
        update_sprite_view(window_view);
    }
}

// ---- Mirrors

// Runs fn on every enabled secondary display of the window.
template <typename Fn>
static void each_secondary(WindowView *window_view, Fn fn)
{
    ListPool *pool = &window_view->secondary;
    if (!pool->pages.table)
        return;
    // This walks the live list, not a copy as each_handle does, so fn must not remove entries from
    // it.
    for (int32_t id = pool->head; id; id = ListPool_Next(pool, id)) {
        HeapHandle handle;
        ListPool_GetData(pool, id, &handle);
        // The entry is copied and its block unlocked before fn runs. Entries that are disabled or
        // have no operations are passed over.
        SecondaryDisplay entry = *(SecondaryDisplay *)Heap_Lock(handle);
        Heap_Unlock(handle);
        if (entry.enabled && entry.ops)
            fn(entry);
    }
}

static Rect scaled_for(const SecondaryDisplay &entry, const Rect *rect)
{
    // At 256, or with a scale that is not positive, the rectangle is used as it is.
    if (entry.scale == 256 || entry.scale <= 0)
        return *rect;
    // A zeroed WindowView serves only to carry the scale to Display_ToDeviceRect.
    WindowView scale = {};
    scale.scale = entry.scale;
    Rect r = *rect;
    Display_ToDeviceRect(&scale, &r);
    return r;
}

void View_MirrorFill(WindowView *window_view, const Rect *rect, uint32_t colour)
{
    each_secondary(window_view, [&](const SecondaryDisplay &entry) {
        Rect r = scaled_for(entry, rect);
        if (entry.ops->fill)
            entry.ops->fill(entry.context, &r, colour);
    });
}

void View_MirrorImage(WindowView *window_view, ImageFrame *frame, const Rect *destination, int32_t sx,
                      int32_t sy)
{
    each_secondary(window_view, [&](const SecondaryDisplay &entry) {
        // Only the destination is scaled; sx and sy are passed on as offsets in the image.
        Rect r = scaled_for(entry, destination);
        if (entry.ops->image)
            entry.ops->image(entry.context, frame, &r, sx, sy);
    });
}

enum { MIRROR_TILE_LIMIT = 4096 };

void View_MirrorTiledImage(WindowView *window_view, ImageFrame *frame, const Rect *destination, int32_t sx,
                           int32_t sy, int32_t repeat_x, int32_t repeat_y)
{
    // A size of 0 has to be refused here, because the repeat steps below divide by it.
    if (!frame || frame->width <= 0 || frame->height <= 0)
        return;
    // The tiles that meet the area: from the offset, as far as the repeat
    // directions allow.
    int64_t w = frame->width, h = frame->height;
    // Positions are kept in 64 bits so that adding offsets and tile sizes near the int32_t limits
    // cannot overflow.
    int64_t x0 = (int64_t)destination->x + sx, y0 = (int64_t)destination->y + sy;
    int64_t right = (int64_t)destination->x + destination->width;
    int64_t bottom = (int64_t)destination->y + destination->height;
    // A repeated axis starts whole tiles earlier, at or before the area's edge. For an area at x
    // 100, an offset of 5 and tiles 20 wide, the start goes from 105 to 85.
    if (repeat_x)
        x0 -= ((x0 - destination->x) + w - 1) / w * w;
    if (repeat_y)
        y0 -= ((y0 - destination->y) + h - 1) / h * h;
    int tiles = 0;
    for (int64_t y = y0; y < bottom && tiles < MIRROR_TILE_LIMIT; y += h) {
        // The limit holds for the whole area, and tiles that miss it count too, so a tiny image
        // over a large area stops after 4096 tiles.
        for (int64_t x = x0; x < right && tiles < MIRROR_TILE_LIMIT; x += w) {
            Rect tile = {(int32_t)x, (int32_t)y, (int32_t)w, (int32_t)h}, part;
            // Only the part inside the area is sent, with its offset in the image: a tile starting
            // at 85 in an area starting at 100 begins at image column 15.
            if (Rect_Intersect(&tile, destination, &part))
                View_MirrorImage(window_view, frame, &part, (int32_t)(part.x - x), (int32_t)(part.y - y));
            tiles++;
            if (!repeat_x)
                break;
        }
        if (!repeat_y)
            break;
    }
}

void View_MirrorOutline(WindowView *window_view, const Rect *outer, const Rect *inner, const uint32_t *colours,
                        uint32_t style)
{
    each_secondary(window_view, [&](const SecondaryDisplay &entry) {
        Rect o = scaled_for(entry, outer), i = scaled_for(entry, inner);
        if (entry.ops->outline)
            entry.ops->outline(entry.context, &o, &i, colours, style);
    });
}

void View_MirrorText(WindowView *window_view, int32_t font_size, const char *text, int32_t length,
                     const Rect *box, uint32_t colour, uint32_t style)
{
    int32_t smallest = system_of(window_view)->look[LOOK_MIN_FONT_SIZE];
    each_secondary(window_view, [&](const SecondaryDisplay &entry) {
        Rect r = scaled_for(entry, box);
        // The size follows the display's scale, so 16 at a scale of 64 becomes 4; the check below
        // keeps it at 1 or more.
        int64_t size = entry.scale > 0 ? (int64_t)font_size * entry.scale / 256 : font_size;
        if (size < 1)
            size = 1;
        // Text smaller than the system's minimum, or on a display that cannot draw text, is shown
        // as a bar. A box at y 10 with a height of 9 gets it at y 14.
        if (!entry.ops->draw_text || size < smallest) {
            // A bar one pixel high across the run, at the middle of its height.
            Rect bar = {r.x, r.y + r.height / 2, r.width, 1};
            if (entry.ops->fill)
                entry.ops->fill(entry.context, &bar, colour);
            return;
        }
        entry.ops->draw_text(entry.context, (int32_t)size, text, length, &r, colour, style);
    });
}

void View_MirrorSetClip(WindowView *window_view, const Rect *clip)
{
    each_secondary(window_view, [&](const SecondaryDisplay &entry) {
        Rect r = scaled_for(entry, clip);
        if (entry.ops->set_clip)
            entry.ops->set_clip(entry.context, &r);
    });
}

void View_MirrorGetClip(WindowView *window_view, Rect *clip)
{
    each_secondary(window_view, [&](const SecondaryDisplay &entry) {
        if (!entry.ops->get_clip)
            return;
        Rect theirs;
        entry.ops->get_clip(entry.context, &theirs);
        // The caller's rectangle can only shrink, display by display, and becomes empty once one
        // of them has no overlap. Displays without get_clip leave it unchanged.
        if (!Rect_Intersect(clip, &theirs, clip))
            *clip = {0, 0, 0, 0};
    });
}
