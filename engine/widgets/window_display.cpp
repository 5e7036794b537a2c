// window_display.cpp: engine windows on a display of the widget system.
//
// A window's root view and frame-list widget are made in a WindowView of
// their own (one per window: focus, capture, zoom and fonts are per
// window); destroying the root view frees that WindowView. Views are
// passed to the engine as widget handles; the engine sizes, scrolls and
// paints them through the widget system's display record, which finds the
// host context through the view's root.
#include "engine/widgets/window_display.h"

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_system.h"

namespace {

WidgetWindowDisplay *own(WindowDisplay *display) { return (WidgetWindowDisplay *)display->data; }

WidgetSystem *system_of(WindowDisplay *display)
{
    EngineContext *engine = own(display)->engine;
    return engine->widget_system_slot ? *engine->widget_system_slot : nullptr;
}

DisplayRecord *record_of(WindowDisplay *display)
{
    WidgetSystem *system = system_of(display);
    return system ? &system->displays[own(display)->display_index] : nullptr;
}

ViewData *view_data(Widget *w) { return (ViewData *)(w + 1); }

uint32_t class_of(WidgetHandle widget) { return widget ? Widget_Header(widget).widget_class->index : 0; }

// The kind of a view widget (VIEW_*), 0 for any other widget.
uint32_t view_kind(WidgetHandle widget)
{
    if (class_of(widget) != CLASS_VIEW)
        return 0;
    uint32_t kind = view_data((Widget *)Heap_Lock(widget))->kind;
    Heap_Unlock(widget);
    return kind;
}

WidgetHandle make_root(WindowDisplay *display)
{
    auto *window_view = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    if (!window_view)
        return nullptr;
    if (!WindowView_Init(window_view, own(display)->engine, nullptr)) {
        WindowView_Free(&window_view);
        return nullptr;
    }
    WidgetHandle root = RootView_Create(window_view, 0, own(display)->display_index);
    if (!root) {
        WindowView_Free(&window_view);
        return nullptr;
    }
    own(display)->windows_live++;
    return root;
}

void *create_widget(WindowDisplay *display, int widget_class, void *parent_widget)
{
    if (!system_of(display))
        return nullptr;
    if (widget_class == WIDGET_ROOT)
        return make_root(display);
    auto root = (WidgetHandle)parent_widget;
    if (widget_class != WIDGET_FRAME_VIEW || view_kind(root) != VIEW_ROOT)
        return nullptr;
    return Widget_Create(Widget_Header(root).owner, CLASS_FRAME_LIST);
}

void destroy_widget(WindowDisplay *display, void *widget)
{
    auto handle = (WidgetHandle)widget;
    if (!handle)
        return;
    if (view_kind(handle) != VIEW_ROOT) {
        Widget_Destroy(handle);
        return;
    }
    WindowView *window_view = Widget_Header(handle).owner;
    if (window_view->root_view == handle)
        window_view->root_view = nullptr;
    Widget_Destroy(handle);
    WindowView_Free(&window_view);
    own(display)->windows_live--;
}

void set_widget_data(WindowDisplay *, void *widget, void *user_data)
{
    auto handle = (WidgetHandle)widget;
    if (!handle)
        return;
    ((Widget *)Heap_Lock(handle))->user_data = (uintptr_t)user_data;
    Heap_Unlock(handle);
}

void link_views(WindowDisplay *, void *root_widget, void *frame_view_widget)
{
    auto list = (WidgetHandle)frame_view_widget;
    if (!list || class_of(list) != CLASS_FRAME_LIST)
        return;
    ((FrameListData *)((Widget *)Heap_Lock(list) + 1))->root = (WidgetHandle)root_widget;
    Heap_Unlock(list);
}

// The top frame ties the window to its WindowView and the root view to the
// window's host context; then the view learns its frame and takes the
// host's size.
void attach(WindowDisplay *display, void *view_context, DocumentFrame *frame)
{
    auto view = (WidgetHandle)view_context;
    DisplayRecord *record = record_of(display);
    if (!view || !frame || !record || class_of(view) != CLASS_VIEW)
        return;
    WindowView *window_view = Widget_Header(view).owner;
    if (!frame->parent && view_kind(view) == VIEW_ROOT) {
        window_view->window = frame->window;
        frame->window->window_view = window_view;
        Widget *w = (Widget *)Heap_Lock(view);
        if (!w->user_data)
            w->user_data = (uintptr_t)frame->window->host_context;
        Heap_Unlock(view);
    }
    record->bind_frame(view, frame);
    if (!frame->parent)
        RootView_Resize(&window_view);
}

// Child frames draw into view widgets under their parent's view: a frame
// view (kind VIEW_FRAME) or an inline frame's (VIEW_INLINE), whose bars
// are those of views inside the page. No native child views are made.
void *create_child_view(WindowDisplay *display, void *, void *, void *parent_view, void **native_view)
{
    if (native_view)
        *native_view = nullptr;
    auto parent = (WidgetHandle)parent_view;
    if (!parent || class_of(parent) != CLASS_VIEW)
        return nullptr;
    Widget p = Widget_Header(parent);
    ViewData parent_data = *view_data((Widget *)Heap_Lock(parent));
    Heap_Unlock(parent);
    WidgetHandle view = Widget_Create(p.owner, CLASS_VIEW);
    if (!view)
        return nullptr;
    Widget *w = (Widget *)Heap_Lock(view);
    w->parent = parent;
    ViewData *data = view_data(w);
    data->kind = native_view ? VIEW_FRAME : VIEW_INLINE;
    data->root = parent_data.root;
    data->display_index = parent_data.display_index;
    Heap_Unlock(view);
    if (!View_AddChild(parent, view)) {
        Widget_Destroy(view);
        return nullptr;
    }
    if (!native_view)
        View_UseInnerBars(view);
    own(display)->views_live++;
    return view;
}

void release_view(WindowDisplay *display, void *, void *view_context)
{
    auto view = (WidgetHandle)view_context;
    if (!view || class_of(view) != CLASS_VIEW || view_kind(view) == VIEW_ROOT)
        return;
    if (WidgetHandle parent = Widget_Header(view).parent)
        View_RemoveChild(parent, view);
    Widget_Destroy(view);
    own(display)->views_live--;
}

int convert_view(WindowDisplay *, void *, void *, void *, void *child_view, int to_inline)
{
    auto view = (WidgetHandle)child_view;
    uint32_t kind = view_kind(view);
    if (kind != VIEW_FRAME && kind != VIEW_FRAME_LISTED && kind != VIEW_INLINE)
        return 0;
    view_data((Widget *)Heap_Lock(view))->kind = to_inline ? VIEW_INLINE : VIEW_FRAME;
    Heap_Unlock(view);
    return 1;
}

int set_frameset(WindowDisplay *display, void *host_context, void *widget, void *view_context, HeapHandle grid,
                 DocumentFrame *const *, void *const *, void *const *view_contexts, int32_t)
{
    DisplayRecord *record = record_of(display);
    return record && view_context && record->set_frameset &&
           record->set_frameset(host_context, widget, view_context, grid, nullptr, (DisplayView *)view_contexts);
}

void resize_root_view(WindowDisplay *, void *view_context)
{
    auto view = (WidgetHandle)view_context;
    if (view_kind(view) != VIEW_ROOT)
        return;
    WindowView *window_view = Widget_Header(view).owner;
    RootView_Resize(&window_view);
}

// The window view's scale; the window's fonts and drawing follow it.
int32_t root_view_scale(WindowDisplay *, BrowserWindow *window)
{
    return window && window->window_view ? window->window_view->scale : 256;
}

void update_frame_view(WindowDisplay *, void *view_context)
{
    auto view = (WidgetHandle)view_context;
    if (!view || class_of(view) != CLASS_VIEW)
        return;
    Rect rect = Widget_Header(view).rect;
    Widget_UpdateFrameView(view, rect.width, rect.height);
}

}  // namespace

int WidgetWindowDisplay_Init(WidgetWindowDisplay *display, EngineContext *engine, uint32_t display_index)
{
    Mem_Set(display, 0, (int32_t)sizeof *display);
    if (!engine || !engine->widget_system_slot || !*engine->widget_system_slot ||
        display_index >= WIDGET_DISPLAYS)
        return 0;
    display->engine = engine;
    display->display_index = display_index;
    WindowDisplay *d = &display->display;
    d->data = display;
    d->record = &(*engine->widget_system_slot)->displays[display_index];
    d->create_widget = create_widget;
    d->destroy_widget = destroy_widget;
    d->set_widget_data = set_widget_data;
    d->link_views = link_views;
    d->attach = attach;
    d->create_child_view = create_child_view;
    d->release_child_view = release_view;
    d->release_inline_view = release_view;
    d->convert_view = convert_view;
    d->set_frameset = set_frameset;
    d->resize_root_view = resize_root_view;
    d->update_frame_view = update_frame_view;
    d->root_view_scale = root_view_scale;
    return 1;
}

void WidgetWindowDisplay_Install(EngineContext *engine, WidgetWindowDisplay *display)
{
    WindowDisplay *d = display ? &display->display : nullptr;
    engine->window_class.displays[0] = d;
    engine->window_class2.displays[0] = d;
}
