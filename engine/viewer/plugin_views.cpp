// plugin_views.cpp: plug-in instances on their pages: the view placed on
// the object's box and shown while painting (which makes the plug-in draw
// its window), hidden when the box leaves the visible area, the object's
// rectangle and its repaint, the focus a pen down gives the element, the
// pointer of the instance the pen is over, and the page input the widgets
// aim at an instance (what the plug-in leaves goes on to the page).
#include "engine/viewer/plugin_views.h"

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/focus.h"
#include "engine/core/layout_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/paint/paint_boxes.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/viewer.h"

namespace {

// Boxes walked down from an element's box to its plug-in item, at most.
constexpr int ITEM_SEARCH_LIMIT = 64;

const PluginDisplayRecord *display_of(const PluginInstance *i) { return i->registry ? i->registry->display : nullptr; }

DisplayView frame_view(const PluginInstance *i) { return i->frame ? (DisplayView)i->frame->view_context : nullptr; }

LayoutView *layout_of(DocumentFrame *frame) { return frame ? &frame->viewport.layout : nullptr; }

// The element's layout record, or null.
RecordNode *record_of(const PluginInstance *i)
{
    auto *element = (ElementNode *)Plugin_ElementOf(i);
    return element && Node_IsElement(element) ? (RecordNode *)element->layout : nullptr;
}

// The object's plug-in item: its inline box's item, or the first plug-in
// item inside the box that wraps it; null when it has none.
LayoutNode *object_box(PluginInstance *i, LayoutView **layout)
{
    LayoutView *view = layout_of(i->frame);
    RecordNode *record = view ? record_of(i) : nullptr;
    *layout = view;
    LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
    if (!box)
        return nullptr;
    if (Box_Kind(box) == BOX_KIND_INLINE)
        box = ((LayoutInlineBox *)box)->item;
    LayoutNode *n = box;
    for (int k = 0; n && k < ITEM_SEARCH_LIMIT && view->tree; k++) {
        if (Box_Kind(n) == BOX_KIND_PLUGIN)
            return n;
        LayoutNode *down = Box_Kind(n) == BOX_KIND_INLINE ? ((LayoutInlineBox *)n)->item : Box_FirstChild(view, n);
        n = down ? down : Box_Next(view, n);
    }
    return box && Box_Kind(box) == BOX_KIND_PLUGIN ? box : nullptr;
}

void forget_pointer(PluginRegistry *r, const PluginInstance *i)
{
    if (r->pointer_instance == i->id) {
        r->pointer_frame = nullptr;
        r->pointer_instance = 0;
        r->pointer_shape = POINTER_SHAPE_KEEP;
        r->pointer_selector = 0;
    }
}

PluginInstance *live_instance(PluginRegistry *r, DocumentFrame *frame, int32_t id)
{
    PluginInstance *i = r ? Plugin_FindInstance(r, id) : nullptr;
    return i && i->frame == frame && (i->flags & PLUGIN_INST_STARTED) && !(i->flags & PLUGIN_INST_FAILED) ? i
                                                                                                      : nullptr;
}

// The object's top-left corner in view coordinates of its frame, (0, 0)
// when it has no box.
void object_origin(PluginInstance *i, int32_t *x, int32_t *y)
{
    *x = *y = 0;
    Rect r;
    LayoutView *view = nullptr;
    if (!i->frame || !Plugin_InstanceRect(i->registry, i, &r, &view))
        return;
    *x = (int32_t)((int64_t)r.x - i->frame->viewport.scroll_x);
    *y = (int32_t)((int64_t)r.y - i->frame->viewport.scroll_y);
}

bool is_pointer_kind(int32_t kind) { return kind >= INPUT_PEN_DOWN && kind <= INPUT_CONTEXT; }

// The widgets' input aimed at an instance: the plug-in first; what it
// does not take goes to the page as the frame's own input, the pen's
// position moved from the plug-in's window to the frame.
void send_to_plugin(EngineContext *ctx, DocumentFrame *frame, int32_t id, const InputEvent *input)
{
    PluginRegistry *r = ctx && ctx->plugins ? ctx->plugins : PluginHost_Registry;
    PluginInstance *i = live_instance(r, frame, id);
    if (!i || !input)
        return;
    int32_t ox = 0, oy = 0;
    object_origin(i, &ox, &oy);
    PluginEvent event = {input->kind, input->x, input->y, (int32_t)input->key_code, nullptr};
    int taken = Plugin_HandleInputEvent(r, i, &event, input);
    if (!ctx)
        return;
    if (taken) {
        Engine_Wake(ctx, nullptr);
        return;
    }
    if (input->kind == INPUT_KEY_DOWN || input->kind == INPUT_KEY_UP) {
        if (frame->window)
            Engine_SendKeyToWindow(ctx, frame->window, input->kind, input->key_code, input->char_code,
                                   input->modifiers, 0);
    } else if (is_pointer_kind(input->kind)) {
        Engine_SendPointerToFrame(ctx, frame, input->kind, (int32_t)((int64_t)input->x + ox),
                                  (int32_t)((int64_t)input->y + oy), input->button, input->modifiers, input->extra1,
                                  input->extra2, 0);
    }
}

}  // namespace

void *Plugin_ElementOf(const PluginInstance *i)
{
    // The page side made the instance with the element's holder as its object.
    const auto *holder = i ? (const PluginHolder *)i->object : nullptr;
    return holder && i->frame ? holder->element : nullptr;
}

int Plugin_InstanceRect(PluginRegistry *, PluginInstance *i, Rect *rect, LayoutView **layout)
{
    *rect = Rect{};
    LayoutView *view = nullptr;
    LayoutNode *box = object_box(i, &view);
    if (layout)
        *layout = view;
    int32_t r[4];
    if (box && Layout_BoxRect(view, box, r)) {
        *rect = Rect{r[0], r[1], r[2], r[3]};
        return 1;
    }
    // The box as the painter last placed the view on it.
    if (!view || i->placed[2] <= 0 || i->placed[3] <= 0)
        return 0;
    *rect = Rect{i->placed[0], i->placed[1], i->placed[2], i->placed[3]};
    return 1;
}

void Plugin_InvalidateInstance(PluginRegistry *registry, PluginInstance *i)
{
    Rect r;
    if (!i || !i->frame || !Plugin_InstanceRect(registry, i, &r, nullptr))
        return;
    ViewRect area = {(int32_t)((int64_t)r.x - i->frame->viewport.scroll_x),
                     (int32_t)((int64_t)r.y - i->frame->viewport.scroll_y), r.width, r.height};
    (void)Viewport_InvalidateRect(i->frame, &area);
}

void Plugin_ApplyLaidOutSizes(PluginRegistry *registry)
{
    // By id: set window may destroy instances.
    for (int32_t last = 0;;) {
        PluginInstance *i = nullptr;
        for (PluginInstance *c = registry->instances; c; c = c->next)
            if (c->id > last && c->laid_width > 0 && (!i || c->id < i->id))
                i = c;
        if (!i)
            return;
        last = i->id;
        int32_t width = i->laid_width, height = i->laid_height;
        i->laid_width = i->laid_height = 0;
        if (width == i->width && height == i->height)
            continue;
        Plugin_SetInstanceSize(registry, i, width, height);
        if ((i = Plugin_FindInstance(registry, last)) != nullptr)
            Plugin_InvalidateInstance(registry, i);
    }
}

void Plugin_HideWindow(PluginRegistry *registry, PluginInstance *i)
{
    if (!i)
        return;
    forget_pointer(registry, i);
    const PluginDisplayRecord *d = display_of(i);
    if (i->view && d && d->show_plugin_view)
        d->show_plugin_view(frame_view(i), nullptr, (DisplayView)i->view, 0);
    i->shown = 0;
}

void Plugin_HideOffscreen(PluginRegistry *registry, DocumentFrame *frame)
{
    if (!registry || !frame)
        return;
    const Viewport &vp = frame->viewport;
    const int32_t visible[4] = {vp.scroll_x, vp.scroll_y, vp.view_width, vp.view_height};
    for (PluginInstance *i = registry->instances; i; i = i->next) {
        if (i->frame != frame || !i->shown)
            continue;
        LayoutView *view = nullptr;
        LayoutNode *box = object_box(i, &view);
        int32_t r[4];
        if (box && Layout_BoxRect(view, box, r)) {
            if (!Layout_ControlIntersects(view, box, visible))
                Plugin_HideWindow(registry, i);
            continue;
        }
        // Without a laid-out box: where the view was painted last.
        std::memcpy(r, i->placed, sizeof r);
        int64_t r1x = (int64_t)r[0] + r[2], r1y = (int64_t)r[1] + r[3];
        int64_t v1x = (int64_t)visible[0] + visible[2], v1y = (int64_t)visible[1] + visible[3];
        bool meets = r[2] > 0 && r[3] > 0 && r[0] < v1x && visible[0] < r1x && r[1] < v1y && visible[1] < r1y;
        if (!meets)
            Plugin_HideWindow(registry, i);
    }
}

void Plugin_PaintInstance(LayoutView *view, void *gc, int32_t id, const Rect *content)
{
    PluginRegistry *r = PluginHost_Registry;
    PluginInstance *i = view ? live_instance(r, view->frame, id) : nullptr;
    if (!i || !i->view || !content)
        return;
    const PluginDisplayRecord *d = display_of(i);
    if (!d)
        return;
    if (d->move_plugin_view)
        d->move_plugin_view(frame_view(i), (DisplayView)i->view, content->x, content->y);
    i->shown = 1;
    const Viewport &vp = i->frame->viewport;
    i->placed[0] = (int32_t)((int64_t)content->x + vp.scroll_x);
    i->placed[1] = (int32_t)((int64_t)content->y + vp.scroll_y);
    // An item the line layout left without a size is as large as the instance.
    i->placed[2] = content->width > 0 ? content->width : i->width;
    i->placed[3] = content->height > 0 ? content->height : i->height;
    // A new size from the layout reaches the instance after this paint.
    if (content->width > 0 && content->height > 0 && (content->width != i->width || content->height != i->height)) {
        i->laid_width = content->width;
        i->laid_height = content->height;
    }
    if (d->show_plugin_view)
        d->show_plugin_view(frame_view(i), (DisplayGc)gc, (DisplayView)i->view, 1);
}

void Plugin_UpdatePointer(PluginRegistry *registry, PluginInstance *i, int pen_move)
{
    if (!registry || !i)
        return;
    if (pen_move) {
        registry->pointer_frame = i->frame;
        registry->pointer_instance = i->id;
        registry->pointer_shape = i->pointer_shape;
        registry->pointer_selector = i->pointer_selector;
    }
    EngineContext *ctx = registry->engine;
    if (!ctx || !ctx->pointer_cursor || registry->pointer_instance != i->id || !i->frame || !i->frame->window)
        return;
    if (!pen_move && !(i->flags & PLUGIN_INST_POINTER))
        return;
    DisplayRecord *d = i->frame->window->display_record;
    RecordNode *record = record_of(i);
    if (d && d->set_pointer) {
        PointerRequest request = {record ? Element_InteractionClass(record) : -1, i->pointer_shape, {0, -1, 0, 0},
                                  i->pointer_selector};
        d->set_pointer(i->frame->window->host_context, (DisplayView)i->view, &request);
    }
    i->flags &= ~PLUGIN_INST_POINTER;
}

int Plugin_FocusObject(PluginRegistry *registry, PluginInstance *i)
{
    LayoutView *view = nullptr;
    Rect box;
    if (!Plugin_InstanceRect(registry, i, &box, &view))
        return 0;
    RecordNode *record = record_of(i);
    PageView *pv = view ? view->page_view : nullptr;
    // The object takes the focus as a plug-in item (made on its first press).
    auto *item = record ? (FocusItem *)record->focus : nullptr;
    if (!item && record && pv && pv->focus_items)
        item = (FocusItem *)FocusItem_EnsureForNode(view, record, Plugin_ElementOf(i));
    if (item && !(item->flags & FI_PLUGIN))
        item->flags |= FI_FOCUSABLE | FI_PLUGIN;
    if (item && i->frame->window)
        (void)Frame_FocusElement(i->frame->window, i->frame, item, 0, 0, 0);
    return 1;
}

void Plugin_UseDisplay(EngineContext *engine, const PluginDisplayRecord *display)
{
    if (engine && engine->plugins)
        engine->plugins->display = display;
}

void Plugin_ForgetDisplay(EngineContext *engine, const PluginDisplayRecord *display)
{
    if (engine && engine->plugins && engine->plugins->display == display)
        engine->plugins->display = nullptr;
}

int Plugin_PaintEvent(DocumentFrame *frame, int32_t id, const Rect *area, void *gc)
{
    PluginRegistry *r = PluginHost_Registry;
    PluginInstance *i = live_instance(r, frame, id);
    if (!i)
        return 0;
    PluginEvent event = {PLUGIN_EVENT_PAINT, area ? area->x : 0, area ? area->y : 0, 0, gc};
    return Plugin_HandleEvent(r, i, &event);
}

void Plugin_InstallViewHooks()
{
    PaintPluginView = [](LayoutView *view, DisplayGc gc, int32_t instance, const Rect *content) {
        Plugin_PaintInstance(view, gc, instance, content);
    };
    InteractionLater.send_to_plugin = send_to_plugin;
}
