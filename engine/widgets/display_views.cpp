// display_views.cpp: the toolkit's operations behind the frame view,
// pointer, focus, control and plug-in window slots of a display.
//
// Child, inline and plug-in views are view widgets in the window's own
// tree: each is a child of its parent view, so that visible parts, hit
// testing and painting reach it. Form controls are widgets of the
// control classes in the view that shows their page. The host is asked
// only where a host window is concerned (binding a root view to its
// frame, titles, the pointer and the focus), and only through entries it
// gave.
#include "display.h"

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/layout_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/layout_build.h"
#include "drop_down.h"
#include "scroll_bar.h"
#include "view.h"
#include "widget_system.h"

// The toolkit's own control type for a scroll bar made from a description.
enum : int32_t { CONTROL_TYPE_SCROLL_BAR = 14 };

namespace {

// A null handle answers 0, so slots can pass handles here unchecked. The class index alone
// decides: child, inline and plug-in views all count, whatever their kind.
int is_view(WidgetHandle widget) { return widget && Widget_Header(widget).widget_class->index == CLASS_VIEW; }

// Returns a copy of the view data, which lies directly behind the Widget header in the same heap
// block. The copy stays readable after the unlock, but changes to it do not reach the view, so
// code that writes locks the block itself. The handle must be a view, as the class is not checked
// here.
ViewData view_of(WidgetHandle view)
{
    ViewData data = *(ViewData *)((Widget *)Heap_Lock(view) + 1);
    Heap_Unlock(view);
    return data;
}

// The show slot with `on` for a widget that is shown with its parent.
void show_with_parent(WidgetHandle widget, int on)
{
    // A widget without the flag is left as it is, so callers need not ask first whether it follows
    // its parent.
    Widget w = Widget_Header(widget);
    if (w.flags & WIDGET_WITH_PARENT)
        w.widget_class->methods.show(widget, on);
}

// The open drop-down list of the window closes.
void close_popup(WindowView *window_view)
{
    // The list is only hidden and forgotten by the window, not destroyed, so its drop-down can
    // still use it.
    if (WidgetHandle popup = window_view->popup) {
        Widget_Methods(popup).show(popup, 0);
        window_view->popup = nullptr;
    }
}

// A new view widget under the parent view: its parent, root and display
// index set, not yet a child of the parent. 0 when it cannot be made.
WidgetHandle make_view(WidgetHandle parent, uint32_t kind)
{
    Widget p = Widget_Header(parent);
    ViewData parent_data = view_of(parent);
    WidgetHandle view = Widget_Create(p.owner, CLASS_VIEW);
    if (!view)
        return nullptr;
    auto *w = (Widget *)Heap_Lock(view);
    w->parent = parent;
    auto *data = (ViewData *)(w + 1);
    data->kind = kind;
    // A parent without a root is the root itself. With root R, its child gets R, and a view under
    // that child copies R again, so nested views of any depth name the same top view.
    data->root = parent_data.root ? parent_data.root : parent;
    data->display_index = parent_data.display_index;
    Heap_Unlock(view);
    return view;
}

// Appends the view to the frame list's views. 1, or 0 out of memory.
int list_view(WidgetHandle list, WidgetHandle view)
{
    // No list, or a handle that is not a frame list, counts as success, so that a view made
    // without a list does not fail its caller.
    if (!list || Widget_Header(list).widget_class->index != CLASS_FRAME_LIST)
        return 1;
    auto *data = (FrameListData *)((Widget *)Heap_Lock(list) + 1);
    // A negative answer means the push failed. The result is 1 or 0 and is added to the count as
    // it is, so the count grows only when the handle was really stored.
    int added = PagedArray_PushWord(&data->views, (uintptr_t)view) >= 0;
    data->count += added;
    Heap_Unlock(list);
    return added;
}

void remove_from_parent(WidgetHandle widget)
{
    if (WidgetHandle parent = Widget_Header(widget).parent)
        View_RemoveChild(parent, widget);
}

// Passes on the size the view has now, so a new rectangle must be set before this is called.
void update_frame_view(WidgetHandle view)
{
    Rect rect = Widget_Header(view).rect;
    Widget_UpdateFrameView(view, rect.width, rect.height);
}

}  // namespace

// ---- View slots

int Display_DefaultCreateChildView(void *, DisplayView frame_list, DisplayView parent_view,
                                   DisplayView *frame_list_out, DisplayView *view_out)
{
    // The outputs are cleared before any check, so a refused or failed call leaves null there and
    // not an old handle.
    auto parent = (WidgetHandle)parent_view;
    if (view_out)
        *view_out = nullptr;
    if (frame_list_out)
        *frame_list_out = nullptr;
    if (!is_view(parent) || !view_out)
        return 0;
    WindowView *owner = Widget_Header(parent).owner;
    // The window forgets its focused view when that focus lies on the parent which is about to get
    // a child.
    if (Widget_HasFocus(parent))
        owner->focused_view = nullptr;
    // Here only the presence of the list output matters: it picks the kind of the view, and
    // nothing but null is written to it.
    WidgetHandle view = make_view(parent, frame_list_out ? VIEW_FRAME_LISTED : VIEW_FRAME);
    if (!view)
        return 0;
    // The view goes into the tree first and into the list second. If either step fails, it is
    // taken out of the parent again before it is destroyed, so the parent keeps no handle to a
    // dead widget.
    if (!View_AddChild(parent, view) || !list_view((WidgetHandle)frame_list, view)) {
        View_RemoveChild(parent, view);
        Widget_Destroy(view);
        return 0;
    }
    *view_out = view;
    return 1;
}

void Display_DefaultDestroyChildView(DisplayView frame_list, DisplayView view)
{
    // The list and the view are released independently, and either may be null.
    if (frame_list)
        Widget_Destroy((WidgetHandle)frame_list);
    if (!view)
        return;
    // The owner is read while the view still exists. The window must drop its maximised view here,
    // or later moves would compare against a destroyed handle.
    WindowView *owner = Widget_Header((WidgetHandle)view).owner;
    if (owner->maximised_view == (WidgetHandle)view)
        owner->maximised_view = nullptr;
    // The unlinking reads the parent from the view's own header, so it has to come before the
    // destruction.
    remove_from_parent((WidgetHandle)view);
    Widget_Destroy((WidgetHandle)view);
}

// Lays the frame view over the whole top view: the top is hidden, the frame view is shown, takes
// the top as its parent and gets its rectangle, and the canvas size becomes its requested size.
// The update comes last because it works from the new rectangle.
static void maximise(WindowView *owner, WidgetHandle top, WidgetHandle frame_view)
{
    owner->maximised_view = frame_view;
    show_with_parent(top, 0);
    show_with_parent(frame_view, 1);
    ((Widget *)Heap_Lock(frame_view))->parent = top;
    // Only the parent field changes. The child lists of the former parent and of the top are not
    // touched, which is why restoring needs no more than writing the old parent back.
    Heap_Unlock(frame_view);
    Rect rect = Widget_Header(top).rect;
    View_SetRect(frame_view, &rect);
    // These values stand wherever the canvas size call writes nothing.
    int32_t width = -1, height = -1;
    Display_DefaultGetCanvasSize(top, &width, &height);
    auto *data = (ViewData *)((Widget *)Heap_Lock(frame_view) + 1);
    data->requested_width = width;
    data->requested_height = height;
    Heap_Unlock(frame_view);
    update_frame_view(frame_view);
}

// Undoes maximise: the frame view gets its former parent back, then the parent and the top are
// shown again and the visible parts worked out anew. A null parent is allowed; then only the top
// is shown.
static void restore(WindowView *owner, WidgetHandle top, WidgetHandle parent, WidgetHandle frame_view)
{
    owner->maximised_view = nullptr;
    // An inline view is hidden here and waits for its own show call; views of other kinds keep
    // their shown state.
    if (view_of(frame_view).kind == VIEW_INLINE)
        show_with_parent(frame_view, 0);
    ((Widget *)Heap_Lock(frame_view))->parent = parent;
    Heap_Unlock(frame_view);
    View_FillWhite(top);
    if (parent) {
        show_with_parent(parent, 1);
        update_frame_view(parent);
    }
    show_with_parent(top, 1);
    View_UpdateVisible(top);
    // The page's frame learns the size of the view that is back in place, and its engine is woken
    // if the frame has a window with a context.
    if (DocumentFrame *frame = view_of(top).frame) {
        Frame_SyncViewSize(frame);
        if (frame->window && frame->window->context)
            Engine_Wake(frame->window->context, nullptr);
    }
}

int Display_DefaultSetMaximisedView(void *, DisplayView, DisplayView top_view, DisplayView parent_view,
                                    DisplayView, DisplayView frame_view, int on)
{
    auto top = (WidgetHandle)top_view, view = (WidgetHandle)frame_view;
    if (!is_view(top) || !is_view(view))
        return 0;
    // An open list is closed for both directions, since the views under it change place. The
    // parent view matters only when restoring; maximising ignores it.
    WindowView *owner = Widget_Header(top).owner;
    close_popup(owner);
    if (on)
        maximise(owner, top, view);
    else
        restore(owner, top, (WidgetHandle)parent_view, view);
    return 1;
}

int Display_DefaultCreateInlineView(void *, DisplayView, DisplayView parent_view, void **,
                                    DisplayView *frame_list_out, DisplayView *view_out)
{
    auto parent = (WidgetHandle)parent_view;
    if (frame_list_out)
        *frame_list_out = nullptr;
    if (view_out)
        *view_out = nullptr;
    // Both outputs are required here, unlike in the child view slot, where the list output may be
    // missing. Each one given has already been cleared.
    if (!is_view(parent) || !frame_list_out || !view_out)
        return 0;
    Widget p = Widget_Header(parent);
    // The list is made before the view because the view is entered in it below.
    WidgetHandle list = Widget_Create(p.owner, CLASS_FRAME_LIST);
    if (!list)
        return 0;
    // The list takes its root by the same rule as make_view, so the list and its view name the
    // same top view.
    ViewData parent_data = view_of(parent);
    ((FrameListData *)((Widget *)Heap_Lock(list) + 1))->root = parent_data.root ? parent_data.root : parent;
    Heap_Unlock(list);
    WidgetHandle view = make_view(parent, VIEW_INLINE);
    // Success returns from the innermost step, and the outputs are written only there. Each
    // failure falls through to the shared cleanup: a view that was already added is removed first,
    // then the view, if there is one, and the list are destroyed.
    if (view && View_AddChild(parent, view)) {
        View_UseInnerBars(view);
        if (list_view(list, view)) {
            *frame_list_out = list;
            *view_out = view;
            return 1;
        }
        View_RemoveChild(parent, view);
    }
    if (view)
        Widget_Destroy(view);
    Widget_Destroy(list);
    return 0;
}

void Display_DefaultDestroyInlineView(DisplayView frame_list, DisplayView view)
{
    // The view leaves the tree first, then the list goes, and the view itself is destroyed last,
    // because its header is still needed to find the window.
    if (view)
        remove_from_parent((WidgetHandle)view);
    if (frame_list)
        Widget_Destroy((WidgetHandle)frame_list);
    if (view) {
        WindowView *owner = Widget_Header((WidgetHandle)view).owner;
        if (owner->maximised_view == (WidgetHandle)view)
            owner->maximised_view = nullptr;
        Widget_Destroy((WidgetHandle)view);
    }
}

void Display_DefaultShowInlineView(DisplayView, DisplayView view_handle, DisplayGc gc, int on)
{
    auto view = (WidgetHandle)view_handle;
    if (!is_view(view))
        return;
    // The shown state changes even when no part of the view can be seen; only the painting below
    // depends on a visible part.
    show_with_parent(view, on);
    Rect visible;
    if (!on || !View_VisibleRect(view, nullptr, &visible))
        return;
    Rect saved;
    // The drawing context is the caller's, so its clip is saved, narrowed to the visible part for
    // the painting and put back afterwards.
    Display_DefaultGetClip(view, gc, &saved);
    Display_DefaultSetClip(view, gc, &visible);
    if (DocumentFrame *frame = view_of(view).frame) {
        // The engine takes edges, not a size: a visible part at 10, 20 that is 100 wide and 50
        // high becomes 10, 20, 110, 70.
        int32_t edges[4] = {visible.x, visible.y, visible.x + visible.width, visible.y + visible.height};
        Engine_PaintFrame(frame, gc, edges);
    }
    Display_DefaultSetClip(view, gc, &saved);
}

void Display_DefaultMoveChildView(DisplayView, DisplayView view_handle, int32_t x, int32_t y)
{
    auto view = (WidgetHandle)view_handle;
    if (!is_view(view))
        return;
    Widget w = Widget_Header(view);
    WidgetHandle parent = w.parent, maximised = w.owner->maximised_view;
    // One view per window is placed by the coordinates as given: the maximised view if there is
    // one, otherwise the root view. Any other view with a parent is placed relative to that
    // parent.
    int own_place = maximised ? view == maximised : view == w.owner->root_view;
    if (!own_place && parent) {
        // With the parent at 100, 40, a move to 10, 5 becomes 110, 45. The sum is made in 64 bits
        // so that it cannot overflow before it is cut back to 32.
        Rect at = Widget_Header(parent).rect;
        x = (int32_t)((int64_t)x + at.x);
        y = (int32_t)((int64_t)y + at.y);
    }
    w.widget_class->methods.move(view, x, y);
}

// By default no view is ever a match; the arguments are not looked at.
int Display_DefaultMatchChildView(DisplayView, DisplayView, void *) { return 0; }

// ---- Pointer

void Display_DefaultSetPointer(void *window_context, DisplayView view, const PointerRequest *request)
{
    if (!view || !request)
        return;
    // The host's entry is optional, and calling it does not replace the step below: the window's
    // own sprite is set as well.
    const DisplayRecord *host = Display_HostArray(view);
    if (host && host->set_pointer)
        host->set_pointer(window_context, Display_HostContext(view), request);
    // The first shape counts only with selector 0 and a value other than -1. Selector 0 with shape
    // 5 gives 5; selector 0 with shape -1, or selector 2 with any shape, gives the second shape.
    int32_t id = request->selector == 0 && request->shape != -1 ? request->shape : request->second_shape;
    if (id != POINTER_KEEP_SPRITE)
        PointerSprite_SetShape(Widget_Header((WidgetHandle)view).owner, id);
}

// ---- Focus

void Display_DefaultFocusControl(DisplayView view, DisplayView widget_handle)
{
    auto widget = (WidgetHandle)widget_handle;
    // Without a widget the call takes the focus away from whichever control of the view's window
    // has it. Without a view as well there is no window to ask, so nothing happens.
    if (!widget) {
        if (!view)
            return;
        WidgetHandle focused = Widget_Header((WidgetHandle)view).owner->focused_control;
        // A repaint is asked for only when the blur reports a nonzero result.
        if (focused && Widget_Blur(focused))
            Widget_Invalidate(focused);
        return;
    }
    // A hidden widget cannot take the focus, and one that is already active is not activated a
    // second time.
    if (!(Widget_Header(widget).flags & WIDGET_VISIBLE) || Widget_IsActive(widget))
        return;
    Widget_Focus(widget);
    Widget_Methods(widget).activate(widget);
}

// Moves the focus in a fixed order: the old widget and old view let go, the host is told, then the
// new view and last the new widget take it.
void Display_DefaultMoveFocus(void *window_context, DisplayView to_view, DisplayView to_widget, void *reserved,
                              DisplayView from_view, DisplayView from_widget)
{
    if (auto old = (WidgetHandle)from_widget) {
        if (Widget_Blur(old))
            Widget_Invalidate(old);
    }
    void *from_context = nullptr;
    if (auto old = (WidgetHandle)from_view) {
        // User data marks a view that is bound to a host frame. Such a view is not blurred here;
        // its data is handed to the host, which is told of the move below. A view of the toolkit's
        // own is blurred directly.
        if (Widget_Header(old).user_data)
            from_context = (void *)Widget_Header(old).user_data;
        else
            Widget_Blur(old);
    }
    auto view = (WidgetHandle)to_view;
    // With no new view the call ends after the old side has let go, and the host is not told.
    if (!view)
        return;
    Widget to = Widget_Header(view);
    const DisplayRecord *host = Display_HostArray(view);
    // The host gets its own user data for the two views, null for a view that has none, while the
    // widgets are passed as handles.
    if (host && host->move_focus)
        host->move_focus(window_context, (void *)to.user_data, to_widget, reserved, from_context, from_widget);
    if (to.user_data) {
        // When the focus goes to a host-bound view, the toolkit's focused view loses its focus
        // frame and is forgotten. The new view gets no Widget_Focus call, as the host handles it.
        if (WidgetHandle focused = to.owner->focused_view) {
            View_EraseFocusFrame(focused);
            to.owner->focused_view = nullptr;
        }
    } else {
        Widget_Focus(view);
        // The rectangle is in the view's own coordinates, so it starts at 0, 0 and not at the
        // view's place in the window.
        Rect whole = {0, 0, to.rect.width, to.rect.height};
        Display_DefaultInvalidateRect(view, &whole);
    }
    if (auto widget = (WidgetHandle)to_widget) {
        if (Widget_Focus(widget))
            Widget_Invalidate(widget);
    }
}

// ---- Controls

int32_t Widget_ControlClass(int32_t type, intptr_t size)
{
    switch (type) {
    case CONTROL_TEXT: case CONTROL_PASSWORD: case CONTROL_TEXT_AREA: return CLASS_TEXT_FIELD;
    case CONTROL_CHECKBOX: case CONTROL_RADIO: return CLASS_CHECK_BOX;
    case CONTROL_SUBMIT: case CONTROL_RESET: case CONTROL_BUTTON: return CLASS_BUTTON;
    case CONTROL_FILE: return CLASS_FILE_SELECT;
    // Only size 1 makes a drop-down; a size of 4, and also 0, makes a list box. The size plays no
    // part for the other types.
    case CONTROL_SELECT: return size == 1 ? CLASS_DROP_DOWN : CLASS_LIST_BOX;
    case CONTROL_TYPE_SCROLL_BAR: return CLASS_SCROLL_BAR;
    // 0 means that the type has no widget, and Widget_CreateFormControl then makes nothing.
    default: return 0;
    }
}

// Ties a widget to the page element it stands for. The engine is looked up step by step and left
// null when the window has no system yet.
static void set_element_target(WidgetHandle widget, DocumentFrame *frame, void *control)
{
    auto *w = (Widget *)Heap_Lock(widget);
    w->page_target.kind = PAGE_TARGET_ELEMENT;
    // Input the widget passes on goes to the engine of its window.
    w->page_target.context = w->owner && w->owner->system_slot && *w->owner->system_slot
                                 ? (*w->owner->system_slot)->engine
                                 : nullptr;
    w->page_target.frame = frame;
    w->page_target.control = control;
    w->page_target.element_mode = TARGET_MODE_ELEMENT;
    Heap_Unlock(widget);
}

DisplayView Widget_CreateFormControl(const void *description_words)
{
    auto *description = (const ControlDescription *)description_words;
    if (!description)
        return nullptr;
    // An unknown type or a parent that is not a view stops the call before anything has been made.
    int32_t widget_class =
        Widget_ControlClass((int32_t)description->words[DESCRIBE_TYPE], description->words[DESCRIBE_SIZE]);
    auto view = (WidgetHandle)description->words[DESCRIBE_PARENT];
    if (!widget_class || !is_view(view))
        return nullptr;
    WidgetHandle widget = Widget_Create(Widget_Header(view).owner, widget_class);
    if (!widget)
        return nullptr;
    // The widget is not in the view yet, so destroying it is enough when the description cannot be
    // applied.
    if (!Widget_Configure(widget, description)) {
        Widget_Destroy(widget);
        return nullptr;
    }
    // A control is kept only when the view shows a frame and the description names a page control.
    // Otherwise the widget goes to the release call at the end and the answer is null.
    DocumentFrame *frame = view_of(view).frame;
    auto *control = (void *)description->words[DESCRIBE_CONTROL];
    if (frame && control) {
        set_element_target(widget, frame, control);
        ((Widget *)Heap_Lock(widget))->parent = view;
        Heap_Unlock(widget);
        // A drop-down's popup list shows in the same view and speaks for
        // the same select.
        if (widget_class == CLASS_DROP_DOWN) {
            // The popup only gets the view as its parent field; it is not added to the view's
            // children here.
            WidgetHandle popup = DropDown_Popup(widget);
            set_element_target(popup, frame, control);
            ((Widget *)Heap_Lock(popup))->parent = view;
            Heap_Unlock(popup);
        }
        if (View_AddChild(view, widget))
            return widget;
    }
    // The shared way out when the frame or control is missing or the view cannot take the widget.
    // The release call also deactivates the widget if need be, and the types it returns early for
    // have no class, so they never get this far.
    Widget_ReleaseFormControl(view, widget, (int32_t)description->words[DESCRIBE_TYPE]);
    return nullptr;
}

void Widget_ReleaseFormControl(DisplayView parent, DisplayView widget_handle, int32_t control_type)
{
    auto widget = (WidgetHandle)widget_handle;
    if (!widget)
        return;
    // The view lets go of the widget first, so that it does not hold a destroyed child.
    if (parent)
        View_RemoveChild((WidgetHandle)parent, widget);
    // Hidden and image inputs and options never have a widget of their own.
    if (control_type == CONTROL_HIDDEN || control_type == CONTROL_IMAGE || control_type == CONTROL_OPTION)
        return;
    Widget w = Widget_Header(widget);
    WindowView *owner = w.owner;
    // The window must not go on pointing at what is released. For a drop-down the pointer may be
    // over the open list instead of the control, so a hover on the window's popup is cleared too.
    if (owner->hover == widget ||
        (w.widget_class->index == CLASS_DROP_DOWN && owner->hover && owner->hover == owner->popup))
        owner->hover = nullptr;
    // Deactivation runs through the widget's own method, so it has to happen while the widget
    // still exists.
    if (Widget_IsActive(widget))
        w.widget_class->methods.deactivate(widget);
    Widget_Destroy(widget);
}

// Messages whose word 1 is a pointer (the font, the description), which the
// answer leaves as the caller gave it.
static int pointer_payload(intptr_t code)
{
    return code == CONTROL_MESSAGE_FONT || code == CONTROL_MESSAGE_PREFERRED_SIZE;
}

// A control message as the widget reads it: the code and its first words.
static WidgetProperty property_of(const ControlMessage *message)
{
    // All words start at zero and the first eight are copied. The widget thus works on a copy, and
    // the caller's message changes only where a slot writes it back.
    WidgetProperty property = {};
    for (int i = 0; i < 8; i++)
        property.words[i] = message->words[i];
    return property;
}

int Display_SendControlMessage(DisplayView widget_handle, void *message_words)
{
    auto widget = (WidgetHandle)widget_handle;
    auto *message = (ControlMessage *)message_words;
    if (!widget || !message)
        return 0;
    intptr_t code = message->words[0];
    // An active widget is deactivated before its disabled or read-only state is set, whatever
    // value the message carries.
    if ((code == PROPERTY_DISABLED || code == PROPERTY_READ_ONLY) && Widget_IsActive(widget))
        Widget_Methods(widget).deactivate(widget);
    if (code == PROPERTY_IGNORED)
        return 0;
    WidgetProperty property = property_of(message);
    return Widget_SetProperty(widget, &property);
}

int Display_DefaultGetControlProperty(DisplayView widget_handle, void *message_words)
{
    auto widget = (WidgetHandle)widget_handle;
    auto *message = (ControlMessage *)message_words;
    if (!widget || !message)
        return 0;
    WidgetProperty property = property_of(message);
    // On failure the caller's message is left exactly as it came.
    if (!Widget_GetProperty(widget, &property))
        return 0;
    // Word 0, the code, is never written back. An ordinary answer fills words 1 to 7; for a
    // message with a pointer in word 1 the copy starts at word 2, so the caller's pointer
    // survives.
    for (int i = pointer_payload(message->words[0]) ? 2 : 1; i < 8; i++)
        message->words[i] = property.words[i];
    return 1;
}

void Widget_SetVisibleDefault(DisplayView view, DisplayGc gc, DisplayView widget, int32_t, int on)
{
    if (!widget)
        return;
    // The state is set before the painting, so that the widget is painted as shown. Hiding paints
    // nothing here.
    show_with_parent((WidgetHandle)widget, on);
    if (on && view)
        Widget_PaintNow((WidgetHandle)view, gc, (WidgetHandle)widget);
}

void Display_DefaultMoveControl(DisplayView, DisplayView widget, void *, int32_t x, int32_t y)
{
    // The coordinates go to the widget unchanged; unlike a child view, a control gets no parent
    // offset added.
    if (widget)
        Widget_Methods((WidgetHandle)widget).move((WidgetHandle)widget, x, y);
}

// ---- Plug-in windows

DisplayView Display_DefaultCreatePluginView(DisplayView parent_view, int32_t width, int32_t height,
                                            DocumentFrame *frame, int32_t instance, void *plugin_window)
{
    auto parent = (WidgetHandle)parent_view;
    // A plug-in view needs a frame and a nonzero instance, since its paint events are sent to that
    // pair.
    if (!is_view(parent) || !frame || !instance)
        return nullptr;
    WidgetHandle view = make_view(parent, VIEW_PLUGIN);
    if (!view)
        return nullptr;
    // Frame and instance are stored twice: in the page target of the widget, and in the view data,
    // which Display_DefaultShowPluginView reads when it sends the paint event.
    auto *w = (Widget *)Heap_Lock(view);
    w->page_target.kind = PAGE_TARGET_PLUGIN;
    w->page_target.frame = frame;
    w->page_target.instance = instance;
    auto *data = (ViewData *)(w + 1);
    data->frame = frame;
    data->plugin_instance = (uint32_t)instance;
    Heap_Unlock(view);
    // The handle is stored before the resize and the adding, so it is already in place while those
    // run. It is set back to null if the view cannot be added.
    if (plugin_window)
        *(DisplayView *)plugin_window = view;
    // Negative sizes become 0: a width of -1 and a height of 50 give a view of 0 by 50.
    Widget_Methods(view).resize(view, width < 0 ? 0 : width, height < 0 ? 0 : height);
    if (!View_AddChild(parent, view)) {
        if (plugin_window)
            *(DisplayView *)plugin_window = nullptr;
        Widget_Destroy(view);
        return nullptr;
    }
    return view;
}

void Display_DefaultMovePluginView(DisplayView frame_view, DisplayView view, int32_t x, int32_t y)
{
    if (!view)
        return;
    if (frame_view) {
        // The place is relative to the frame view: at 20, 30 a move to 5, 5 becomes 25, 35.
        // Without a frame view the coordinates are used as they stand.
        Rect at = Widget_Header((WidgetHandle)frame_view).rect;
        x = (int32_t)((int64_t)x + at.x);
        y = (int32_t)((int64_t)y + at.y);
    }
    Widget_Methods((WidgetHandle)view).move((WidgetHandle)view, x, y);
}

void Display_DefaultShowPluginView(DisplayView, DisplayGc gc, DisplayView view_handle, int on)
{
    auto view = (WidgetHandle)view_handle;
    if (!is_view(view))
        return;
    show_with_parent(view, on);
    Rect visible;
    // Painting needs a drawing context and a visible part; without them the call changes only the
    // shown state.
    if (!on || !gc || !View_VisibleRect(view, nullptr, &visible))
        return;
    Rect saved;
    Display_DefaultGetClip(view, gc, &saved);
    Display_DefaultSetClip(view, gc, &visible);
    ViewData data = view_of(view);
    WidgetSystem *system = *Widget_Header(view).owner->system_slot;
    // The handler is optional, and a view without a frame or instance gets no event. The event
    // lives on the stack, so it is valid only until the handler returns.
    if (data.frame && data.plugin_instance && system->plugin_event_handler) {
        PluginPaintEvent event = {PLUGIN_EVENT_PAINT, visible, gc};
        system->plugin_event_handler(data.frame, (int32_t)data.plugin_instance, &event);
    }
    Display_DefaultSetClip(view, gc, &saved);
}

void Display_DefaultResizePluginView(DisplayView, DisplayView view, int32_t width, int32_t height)
{
    if (view)
        Widget_Methods((WidgetHandle)view).resize((WidgetHandle)view, width, height);
}

void Display_DefaultDestroyPluginView(DisplayView view)
{
    if (!view)
        return;
    // Leaving the parent comes first, because the parent is read from the view's own header.
    remove_from_parent((WidgetHandle)view);
    Widget_Destroy((WidgetHandle)view);
}

void Display_DefaultFocusPluginView(DisplayView view, DisplayView widget)
{
    // A given widget takes the focus alone, and the view is then ignored.
    if (widget) {
        Widget_Focus((WidgetHandle)widget);
        return;
    }
    if (!view)
        return;
    // Only a focused control that is itself a plug-in view is blurred before the view takes the
    // focus; for any other control no blur is called here.
    WidgetHandle focused = Widget_Header((WidgetHandle)view).owner->focused_control;
    if (focused && View_Kind(focused) == VIEW_PLUGIN)
        Widget_Blur(focused);
    Widget_Focus((WidgetHandle)view);
}
