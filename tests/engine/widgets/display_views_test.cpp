// display_views_test.cpp: the display's frame view, pointer, focus,
// control and plug-in window operations against a recording host, with
// recording slots on the classes whose order matters.
#include <algorithm>
#include <memory>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/drop_down.h"
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "support/heap_count.h"
#include "support/test_host.h"

namespace {

// Slot numbers for what the class slots record beside the host's calls.
enum : size_t {
    // These numbers share HostCall::slot with the HOST_SLOT values, so they must stay distinct
    // from them. Otherwise a recorded class call would be taken for a host call.
    SHOWN = 0x20000, FOCUSED = 0x20100, BLURRED = 0x20200, DEACTIVATED = 0x20300, ENABLED = 0x20400,
    ACTIVATED = 0x20500,
};

// The class slots are plain function pointers and cannot carry the fixture, so they reach its host
// through this pointer. SetUp sets it and TearDown clears it once the widgets are gone; a noting
// slot that ran outside that span would dereference null.
RecordingDisplayHost *recording = nullptr;
// The view class's own methods, saved before SetUp replaces three of them. The wrappers below
// forward to it, and the fixture calls its show directly when a call should not be noted.
WidgetMethods original_view;

// Appends to the same list as the host's calls, so that one sequence shows how class slots and
// host entries interleave. Word 0 is the widget and word 1 the value, which is 0 where a slot has
// none to give.
void note(size_t slot, WidgetHandle widget, intptr_t value = 0)
{
    recording->calls.push_back({slot, {(intptr_t)widget, value}});
}

// Accepts whatever description it is given, so that a control can be made from the few words that
// describe() fills in.
int configured(WidgetHandle, const ControlDescription *) { return 1; }
// Replaces the control's own focus method instead of wrapping it, unlike the view slots below. The
// window's focused_control, which the tests check, is therefore not set here but by the code that
// calls this slot.
int focus_noted(WidgetHandle widget)
{
    note(FOCUSED, widget);
    return 1;
}
int blur_noted(WidgetHandle widget)
{
    note(BLURRED, widget);
    return 1;
}
// Clears the first word of the class data behind the Widget header, which is the word
// Widget_IsActive answers from in the tests. Without this the field would still count as being
// edited after its edit was ended.
void deactivate_noted(WidgetHandle widget)
{
    note(DEACTIVATED, widget);
    *(uint32_t *)((Widget *)Heap_Lock(widget) + 1) = 0;   // native editing ends
    Heap_Unlock(widget);
}
void activate_noted(WidgetHandle widget) { note(ACTIVATED, widget); }
// Notes the call and then runs the default, so the widget's state really changes and only the
// order is observed.
void enable_noted(WidgetHandle widget, int disabled)
{
    note(ENABLED, widget, disabled);
    Widget_DefaultEnable(widget, disabled);
}
// Notes before forwarding. Showing a view can show its children in turn, so a parent's entry comes
// ahead of those its own show causes.
void view_show_noted(WidgetHandle view, int on)
{
    note(SHOWN, view, on);
    original_view.show(view, on);
}
// Forwards to the saved method and returns its answer, so that the view's real work on gaining the
// focus, such as asking for a repaint, still takes place.
int view_focus_noted(WidgetHandle view)
{
    note(FOCUSED, view);
    return original_view.focus(view);
}
int view_blur_noted(WidgetHandle view)
{
    note(BLURRED, view);
    return original_view.blur(view);
}

// Holds the event by value, because the handler gets only a pointer and the tests read the event
// after the call has returned.
struct PaintEvent {
    DocumentFrame *frame;
    int32_t instance;
    PluginPaintEvent event;
};
std::vector<PaintEvent> plugin_events;
int plugin_event_noted(DocumentFrame *frame, int32_t instance, const PluginPaintEvent *event)
{
    plugin_events.push_back({frame, instance, *event});
    return 1;
}

// Builds a widget system whose display 0 is filled from a recording host, with one window and its
// root view. Tests call the operations through display and plugin, then compare the host's call
// list, the widget headers and the window's focus fields. The class slots write into that same
// list, which is why a test clears it just before the step it measures. Widgets a test leaves
// alive go into made, for TearDown to destroy.
class DisplayViews : public EngineTest {
protected:
    RecordingDisplayHost host;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    std::unique_ptr<EngineContext> engine{new EngineContext()};
    WindowView *window = nullptr;
    WidgetHandle root = nullptr;
    DisplayRecord *display = nullptr;
    PluginDisplayRecord *plugin = nullptr;
    DocumentFrame frame{};
    std::vector<WidgetHandle> made;   // destroyed in reverse order

    // Made-up values that the tests look for among the recorded words. CANVAS is the host context
    // given to the root view, and WINDOW the window argument passed to the operations.
    static constexpr uintptr_t CANVAS = 0x5000;
    static constexpr uintptr_t WINDOW = 0x7000;

    // The class slots are replaced before the window and root view are made, so that these already
    // use them. The window needs the initialised widget system, and the root view needs the
    // window.
    void SetUp() override
    {
        EngineTest::SetUp();
        recording = &host;
        plugin_events.clear();
        ASSERT_EQ(1, WidgetSystem_Init(&system, engine.get(), &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        // The system keeps a pointer to the host's array itself. Some tests null entries of
        // host.array after Display_Init and expect the operations to notice, which a private copy
        // would prevent.
        system.host_arrays[0] = &host.array;
        system.host_plugin_arrays[0] = &host.plugin_array;
        system.look[LOOK_BAR_WIDTH] = 10;
        system.look[LOOK_FOCUS_WIDTH] = 2;
        display = &system.displays[0];
        plugin = &system.plugin_displays[0];
        // The control classes of the form: configurable, with recording slots.
        for (int32_t index = CLASS_BUTTON; index <= CLASS_FILE_SELECT; index++) {
            // Methods belong to the class, not to the widget, so one change here serves each
            // control of that class made later. The loop relies on the control classes having
            // consecutive numbers.
            WidgetMethods &m = system.classes[index]->methods;
            m.configure = configured;
            m.focus = focus_noted;
            m.blur = blur_noted;
            m.deactivate = deactivate_noted;
            m.enable = enable_noted;
            m.activate = activate_noted;
        }
        WidgetMethods &v = system.classes[CLASS_VIEW]->methods;
        // This copy must come before the three assignments below. Taken after them it would hold
        // the wrappers, and each wrapper would then call itself without end.
        original_view = v;
        v.show = view_show_noted;
        v.focus = view_focus_noted;
        v.blur = view_blur_noted;
        // The window is 300 by 200 and the clip covers it exactly. The visible part of a plug-in
        // view and the clip given back after its paint are worked out from these numbers.
        host.view_width = 300;
        host.view_height = 200;
        host.clip = {0, 0, 300, 200};
        window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, window);
        ASSERT_EQ(1, WindowView_Init(window, engine.get(), nullptr));
        root = RootView_Create(window, CANVAS, 0);
        ASSERT_NE(nullptr, root);
        // Drops what making the window and root view recorded, so that a test starts with an empty
        // list.
        host.calls.clear();
    }
    // Widgets go first, later ones before earlier ones, so that a control is destroyed before the
    // view that holds it. The root view, the window and the classes follow in that order, since a
    // widget still needs its class while it is destroyed. The recording pointer is cleared only
    // afterwards, as the slots may run until then.
    void TearDown() override
    {
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            Widget_Destroy(*it);
        Widget_Destroy(root);
        WindowView_Free(&window);
        WidgetSystem_FreeClasses(&system);
        recording = nullptr;
        EngineTest::TearDown();
    }

    // Returns a snapshot taken while the handle is locked, so the caller holds no lock. Read it
    // again after an operation, because the copy does not follow later changes.
    Widget header(WidgetHandle widget)
    {
        Widget copy = *(Widget *)Heap_Lock(widget);
        Heap_Unlock(widget);
        return copy;
    }
    // The class data starts directly behind the Widget header, hence the step of one Widget. The
    // handle must be a view's, since nothing here checks the class before the cast.
    ViewData data(WidgetHandle view)
    {
        ViewData copy = *(ViewData *)((Widget *)Heap_Lock(view) + 1);
        Heap_Unlock(view);
        return copy;
    }
    // Adds flags and leaves those already set; it cannot clear one.
    void set_flags(WidgetHandle widget, uint32_t flags)
    {
        ((Widget *)Heap_Lock(widget))->flags |= flags;
        Heap_Unlock(widget);
    }
    // A child frame view of the root at rect, made through the display, shown.
    WidgetHandle child(Rect rect, DocumentFrame *shown = nullptr)
    {
        DisplayView view = nullptr;
        // The null frame list argument is allowed here: this caller has no use for that result.
        EXPECT_EQ(1, display->create_child_view((void *)WINDOW, nullptr, root, nullptr, &view));
        auto handle = (WidgetHandle)view;
        made.push_back(handle);
        // A view left unbound has no document frame, which is what the tests of refused controls
        // need.
        if (shown)
            display->bind_frame(handle, shown);
        View_SetRect(handle, &rect);
        // Calls the saved method directly, so that showing the new view adds no SHOWN entry of its
        // own. The view must be visible for View_HitChild to find it.
        original_view.show(handle, 1);
        return handle;
    }
    // Only these four words are set and the rest stay 0, so a test that needs another word fills
    // it in afterwards.
    ControlDescription describe(int32_t type, intptr_t size, WidgetHandle view, void *control)
    {
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = type;
        d.words[DESCRIBE_SIZE] = size;
        d.words[DESCRIBE_PARENT] = (intptr_t)view;
        d.words[DESCRIBE_CONTROL] = (intptr_t)control;
        return d;
    }
    // The slots of the calls in order, only those of the given slots.
    std::vector<size_t> order(std::vector<size_t> slots)
    {
        // The result follows the order of the calls, not of the argument. With BLURRED recorded
        // before FOCUSED, order({FOCUSED, BLURRED}) gives BLURRED, FOCUSED.
        std::vector<size_t> seen;
        for (const HostCall &call : host.calls)
            for (size_t s : slots)
                if (call.slot == s)
                    seen.push_back(s);
        return seen;
    }
};

int control_record;   // stands for a FormControl

// Type 11 is the one whose size matters: size 1 makes a drop-down, while 0 and 2 make a list box.
// The types with class 0 must return null and leave the number of heap handles unchanged.
TEST_F(DisplayViews, ControlTypesChooseTheirClassOrNone)
{
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    struct Case {
        int32_t type;
        intptr_t size;
        int32_t widget_class;   // 0: none made
    } cases[] = {
        {0, 0, CLASS_TEXT_FIELD}, {1, 0, CLASS_TEXT_FIELD}, {10, 0, CLASS_TEXT_FIELD},
        {2, 0, CLASS_CHECK_BOX}, {3, 0, CLASS_CHECK_BOX}, {4, 0, CLASS_BUTTON}, {5, 0, CLASS_BUTTON},
        {9, 0, CLASS_BUTTON}, {6, 0, CLASS_FILE_SELECT}, {11, 1, CLASS_DROP_DOWN}, {11, 0, CLASS_LIST_BOX},
        {11, 2, CLASS_LIST_BOX}, {14, 0, CLASS_SCROLL_BAR},
        {7, 0, 0}, {8, 0, 0}, {12, 0, 0}, {13, 0, 0}, {15, 0, 0}, {-1, 0, 0},
    };
    for (const Case &c : cases) {
        // Counted for each case, so that a handle left behind is reported for the type that left
        // it.
        int64_t before = HeapHandlesInUse();
        ControlDescription d = describe(c.type, c.size, view, &control_record);
        auto widget = (WidgetHandle)display->create_control(&d);
        if (!c.widget_class) {
            EXPECT_EQ(nullptr, widget) << c.type;
            EXPECT_EQ(before, HeapHandlesInUse()) << c.type;
            continue;
        }
        ASSERT_NE(nullptr, widget) << c.type;
        Widget w = header(widget);
        EXPECT_EQ((uint32_t)c.widget_class, w.widget_class->index) << c.type << " size " << c.size;
        EXPECT_EQ(view, w.parent);
        EXPECT_EQ(PAGE_TARGET_ELEMENT, w.page_target.kind);
        // The description names no frame. The control takes it from the view it is made in, so the
        // view has to be bound first.
        EXPECT_EQ(&frame, w.page_target.frame);
        EXPECT_EQ((void *)&control_record, w.page_target.control);
        // The type passed here matters as well as the widget: each type in this branch destroys
        // the control and brings the handle count back, whereas type 7 would only unlink it.
        display->release_control(view, widget, c.type);
        EXPECT_EQ(before, HeapHandlesInUse()) << c.type;
    }
}

// Whatever a view or control passes on to the page goes to the engine of
// its window: a frame view bound to a frame (a child frame's document, also
// after it was replaced) and a control both name that engine, which the
// page input wakes.
TEST_F(DisplayViews, PageTargetsNameTheWindowsEngine)
{
    DocumentFrame second{};
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    ControlDescription d = describe(0, 0, view, &control_record);
    auto control = (WidgetHandle)display->create_control(&d);
    ASSERT_NE(nullptr, control);
    struct Case {
        const char *what;
        WidgetHandle widget;
        DocumentFrame *rebind;   // bound again to this frame first, or null
        int32_t kind;
        DocumentFrame *frame;
    } cases[] = {
        {"frame view", view, nullptr, PAGE_TARGET_FRAME, &frame},
        {"frame view bound to a new document", view, &second, PAGE_TARGET_FRAME, &second},
        {"control", control, nullptr, PAGE_TARGET_ELEMENT, &frame},
    };
    // The cases depend on their order. By the third one the view has been bound to second, yet the
    // control still names frame, which was the view's frame when the control was made.
    for (const Case &c : cases) {
        if (c.rebind)
            display->bind_frame(c.widget, c.rebind);
        Widget w = header(c.widget);
        EXPECT_EQ(c.kind, w.page_target.kind) << c.what;
        EXPECT_EQ(c.frame, w.page_target.frame) << c.what;
        EXPECT_EQ(engine.get(), w.page_target.context) << c.what;
    }
    display->release_control(view, control, 0);
}

TEST_F(DisplayViews, ADropDownsPopupSpeaksForTheSameSelect)
{
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    int64_t before = HeapHandlesInUse();
    ControlDescription d = describe(CONTROL_SELECT, 1, view, &control_record);
    auto widget = (WidgetHandle)display->create_control(&d);
    ASSERT_NE(nullptr, widget);
    // The popup is a list box of its own whose parent is the view, not the drop-down. It carries
    // the same page target, so that a choice made in it reaches the same control.
    Widget popup = header(DropDown_Popup(widget));
    EXPECT_EQ((uint32_t)CLASS_LIST_BOX, popup.widget_class->index);
    EXPECT_EQ(view, popup.parent);
    EXPECT_EQ(PAGE_TARGET_ELEMENT, popup.page_target.kind);
    EXPECT_EQ(&frame, popup.page_target.frame);
    EXPECT_EQ((void *)&control_record, popup.page_target.control);
    // Releasing the drop-down must destroy its popup too; otherwise the count below would stay
    // higher than before.
    display->release_control(view, widget, CONTROL_SELECT);
    EXPECT_EQ(before, HeapHandlesInUse());
}

// Each case lacks one thing a control needs: a frame bound to its view, a control record, or the
// view itself. Creation must then return null, keep no handle and leave no child for the view to
// find.
TEST_F(DisplayViews, ControlWithoutFrameOrControlLeavesNothing)
{
    WidgetHandle unbound = child({0, 0, 200, 100});
    WidgetHandle bound = child({0, 100, 200, 100}, &frame);
    struct Case {
        WidgetHandle view;
        void *control;
    } cases[] = {{unbound, &control_record}, {bound, nullptr}, {nullptr, &control_record}};
    for (const Case &c : cases) {
        int64_t before = HeapHandlesInUse();
        ControlDescription d = describe(0, 20, c.view, c.control);
        EXPECT_EQ(nullptr, display->create_control(&d));
        EXPECT_EQ(before, HeapHandlesInUse());
        // The third case has no view that could be asked.
        if (c.view)
            EXPECT_EQ(nullptr, View_HitChild(c.view, 1, 1));
    }
}

// Type 7 gets no widget from create_control, so the test makes a button with type 4 and releases
// it as 7. The view must forget the widget, while the widget itself stays alive.
TEST_F(DisplayViews, ReleasingAHiddenInputOnlyUnlinks)
{
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    ControlDescription d = describe(4, 0, view, &control_record);
    auto widget = (WidgetHandle)display->create_control(&d);
    ASSERT_NE(nullptr, widget);
    auto *w = (Widget *)Heap_Lock(widget);
    // Nothing has laid the button out, so its place is set by hand. It spans 5 to 45 across and 5
    // to 25 down, so the point 10, 10 lies inside; the visible flag is set along with it for the
    // hit test.
    w->rect = w->content = {5, 5, 40, 20};
    w->flags |= WIDGET_VISIBLE;
    Heap_Unlock(widget);
    EXPECT_EQ(widget, View_HitChild(view, 10, 10));
    int64_t before = HeapHandlesInUse();
    display->release_control(view, widget, 7);
    EXPECT_EQ(nullptr, View_HitChild(view, 10, 10));
    EXPECT_EQ(before, HeapHandlesInUse());   // not destroyed
    EXPECT_EQ(CLASS_BUTTON, (int32_t)header(widget).widget_class->index);
    // The view no longer holds the button, so the test hands it to TearDown to be destroyed.
    made.push_back(widget);
}

// Ending the edit must come before the enable slot runs. A change of the read-only property ends
// the edit without reaching the enable slot, and a field that is not being edited gets no
// deactivate call.
TEST_F(DisplayViews, DisablingAnEditingFieldEndsTheEditFirst)
{
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    ControlDescription d = describe(0, 20, view, &control_record);
    auto field = (WidgetHandle)display->create_control(&d);
    ASSERT_NE(nullptr, field);
    made.push_back(field);
    struct Case {
        int32_t code;
        int editing;
        std::vector<size_t> order;
        int answer;
    } cases[] = {
        {PROPERTY_DISABLED, 1, {DEACTIVATED, ENABLED}, 1},
        {PROPERTY_DISABLED, 0, {ENABLED}, 1},
        {PROPERTY_READ_ONLY, 1, {DEACTIVATED}, 1},
        {PROPERTY_IGNORED, 0, {}, 0},
    };
    int disabled = 0;
    for (const Case &c : cases) {
        *(uint32_t *)((Widget *)Heap_Lock(field) + 1) = c.editing ? 1u : 0u;
        Heap_Unlock(field);
        // Confirms that the word written above is the one that decides whether the field is being
        // edited. Without this check the orders below could pass for the wrong reason.
        EXPECT_EQ(c.editing, Widget_IsActive(field));
        host.calls.clear();
        // Flips the value so that each message differs from the last: the four cases send 1, 0, 1,
        // 0. The second case therefore enables the field again, and that goes through the same
        // slot.
        disabled = !disabled;
        ControlMessage message = {{c.code, disabled}};
        EXPECT_EQ(c.answer, display->set_control_property(field, &message)) << c.code;
        EXPECT_EQ(c.order, order({DEACTIVATED, ENABLED})) << c.code;
    }
}

TEST_F(DisplayViews, SizeQuestionAnswersThroughTheMessage)
{
    // The message carries the widget's own answer for the description
    // (text_field_test and push_button_test check the answers themselves).
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    ControlDescription d = describe(CONTROL_TEXT, 0, view, &control_record);
    d.words[DESCRIBE_SIZE] = 30;
    auto field = (WidgetHandle)display->create_control(&d);
    ASSERT_NE(nullptr, field);
    made.push_back(field);
    // Asks the widget directly first, so that its answer can be compared with the one that comes
    // back through the message. Both put their results in words 2 and 3.
    WidgetProperty direct = {{PROPERTY_PREFERRED_SIZE, (intptr_t)&d}};
    ASSERT_EQ(1, Widget_GetProperty(field, &direct));
    ControlMessage question = {{CONTROL_MESSAGE_PREFERRED_SIZE, (intptr_t)&d}};
    EXPECT_EQ(1, display->get_control_property(field, &question));
    EXPECT_EQ((intptr_t)&d, question.words[1]);   // the description stays the caller's
    EXPECT_EQ(direct.words[2], question.words[2]);
    EXPECT_EQ(direct.words[3], question.words[3]);
    // Equal answers alone would also hold if both were zero, so one of them must be a real size.
    EXPECT_GT(question.words[2], 0);
}

// The shape is the first 32-bit value behind the sprite's Widget header. It is copied out before
// the handle is unlocked.
int32_t sprite_shape(WindowView *window)
{
    int32_t shape = *(int32_t *)((Widget *)Heap_Lock(window->sprite) + 1);
    Heap_Unlock(window->sprite);
    return shape;
}

// With selector 0 the sprite takes the first id, or the second when the first is negative: 3, 5
// gives 3 and -1, 7 gives 7. With selector 1 it takes the second id alone, so 4, -2 changes
// nothing even though the first id is usable. The host gets the request in each case, whatever the
// sprite does.
TEST_F(DisplayViews, PointerGoesToTheHostAndTheSprite)
{
    struct Case {
        PointerRequest request;
        int32_t sprite;   // expected shape after the call; -1: as before
    } cases[] = {
        {{-1, -2, {}, 0}, -1},   // the host's pointer only
        {{3, 5, {}, 0}, 3},
        {{3, 5, {}, 1}, 5},     // the selector takes the second id
        {{-1, 7, {}, 0}, 7},
        {{4, -2, {}, 1}, -1},
    };
    // The pass with the host's entry must come first, because the second pass nulls the entry and
    // nothing puts it back.
    for (int with_host = 1; with_host >= 0; with_host--) {
        if (!with_host)
            host.array.set_pointer = nullptr;
        // Gives both passes the same start. The shape then goes 1, 3, 5, 7, 7 through the five
        // cases, so the ones that keep it are checked against a known value.
        PointerSprite_SetShape(window, 1);
        for (const Case &c : cases) {
            host.calls.clear();
            int32_t before = sprite_shape(window);
            display->set_pointer((void *)WINDOW, root, &c.request);
            std::vector<HostCall> calls = host.of(HOST_SLOT(set_pointer));
            ASSERT_EQ(with_host ? 1u : 0u, calls.size());
            // The host receives the root view's context, CANVAS, in place of the widget handle,
            // and the caller's own request pointer.
            if (with_host)
                EXPECT_EQ(std::vector<intptr_t>({(intptr_t)WINDOW, (intptr_t)CANVAS, (intptr_t)&c.request}),
                          calls[0].words);
            EXPECT_EQ(c.sprite < 0 ? before : c.sprite, sprite_shape(window));
        }
    }
}

// The expected order is: old control blurred, old view blurred, host told, new view focused, new
// control focused. The host call thus falls between the two halves, when the old side has let go
// and the new one has not yet taken over.
TEST_F(DisplayViews, MoveFocusRunsInOrder)
{
    WidgetHandle a = child({0, 0, 150, 100}, &frame);
    WidgetHandle b = child({150, 0, 150, 100}, &frame);
    ControlDescription da = describe(4, 0, a, &control_record), db = describe(4, 0, b, &control_record);
    auto wa = (WidgetHandle)display->create_control(&da), wb = (WidgetHandle)display->create_control(&db);
    ASSERT_TRUE(wa && wb);
    made.push_back(wa);
    made.push_back(wb);
    // Gives the focus to a and wa first, so that the move has something to take it from. The view
    // comes before its control.
    Widget_Focus(a);
    Widget_Focus(wa);
    ASSERT_EQ(a, window->focused_view);
    ASSERT_EQ(wa, window->focused_control);
    host.calls.clear();
    // The new view and control are passed ahead of the old ones, the reverse of the order in which
    // they are handled.
    display->move_focus((void *)WINDOW, b, wb, nullptr, a, wa);
    std::vector<HostCall> focus_calls;
    // Other calls made along the way are left out, so that the five positions below count focus
    // steps only.
    for (const HostCall &call : host.calls)
        if (call.slot == BLURRED || call.slot == FOCUSED || call.slot == HOST_SLOT(move_focus))
            focus_calls.push_back(call);
    ASSERT_EQ(5u, focus_calls.size());
    EXPECT_EQ(std::vector<intptr_t>({BLURRED, (intptr_t)wa}), std::vector<intptr_t>({(intptr_t)focus_calls[0].slot, focus_calls[0].words[0]}));
    EXPECT_EQ(std::vector<intptr_t>({BLURRED, (intptr_t)a}), std::vector<intptr_t>({(intptr_t)focus_calls[1].slot, focus_calls[1].words[0]}));
    // A child view has no host context: the host gets 0 for both views.
    EXPECT_EQ(std::vector<intptr_t>({(intptr_t)WINDOW, 0, (intptr_t)wb, 0, 0, (intptr_t)wa}), focus_calls[2].words);
    EXPECT_EQ(std::vector<intptr_t>({FOCUSED, (intptr_t)b}), std::vector<intptr_t>({(intptr_t)focus_calls[3].slot, focus_calls[3].words[0]}));
    EXPECT_EQ(std::vector<intptr_t>({FOCUSED, (intptr_t)wb}), std::vector<intptr_t>({(intptr_t)focus_calls[4].slot, focus_calls[4].words[0]}));
    EXPECT_EQ(b, window->focused_view);
    EXPECT_EQ(wb, window->focused_control);
    // The new child view is repainted whole.
    ViewData after = data(b);
    // The area is in the view's own coordinates: x is 0 although b lies at 150 in the root view,
    // and 150 by 100 is its full size.
    ASSERT_LE(1u, after.pending_count);
    EXPECT_EQ(0, after.pending[0].area.x);
    EXPECT_EQ(150, after.pending[0].area.width);
    EXPECT_EQ(100, after.pending[0].area.height);
}

TEST_F(DisplayViews, FocusToTheRootViewErasesTheFrameViewsFocusFrame)
{
    WidgetHandle a = child({0, 0, 150, 100}, &frame);
    Widget_Focus(a);
    ASSERT_EQ(a, window->focused_view);
    // Painting empties the list of pending areas. What is pending after the move can then only
    // come from a losing the focus.
    View_PaintPending(a);
    ASSERT_EQ(0u, data(a).pending_count);
    host.calls.clear();
    // No old view is named, yet a still loses the focus, because the window's own focused_view
    // says who has it.
    display->move_focus((void *)WINDOW, root, nullptr, nullptr, nullptr, nullptr);
    // Null stands for the focus being at the root view; the root view's handle is not stored here.
    EXPECT_EQ(nullptr, window->focused_view);
    EXPECT_LE(1u, data(a).pending_count);   // the focus frame's bands
    std::vector<HostCall> calls = host.of(HOST_SLOT(move_focus));
    ASSERT_EQ(1u, calls.size());
    // The root view has a host context, so the host gets CANVAS here, where a child view would
    // give 0.
    EXPECT_EQ((intptr_t)CANVAS, calls[0].words[1]);
    EXPECT_TRUE(order({FOCUSED}).empty());   // the root view is not focused as a frame view
}

TEST_F(DisplayViews, ChildViewsJoinTheirParentAndLeaveNothing)
{
    int64_t before = HeapHandlesInUse();
    // Starts as a non-null value, so that the check below shows the call really wrote null.
    DisplayView view = nullptr, list_out = (DisplayView)1;
    ASSERT_EQ(1, display->create_child_view((void *)WINDOW, nullptr, root, &list_out, &view));
    EXPECT_EQ(nullptr, list_out);   // child frames get no frame list of their own
    EXPECT_EQ(VIEW_FRAME_LISTED, data((WidgetHandle)view).kind);
    EXPECT_EQ(root, data((WidgetHandle)view).root);
    Rect rect = {20, 20, 50, 50};
    View_SetRect((WidgetHandle)view, &rect);
    original_view.show((WidgetHandle)view, 1);
    // The point 30, 30 lies in the rectangle from 20 to 70, so the root view finds the child. The
    // same point must find nothing once the child is destroyed.
    EXPECT_EQ(view, View_HitChild(root, 30, 30));
    display->destroy_child_view(nullptr, view);
    EXPECT_EQ(nullptr, View_HitChild(root, 30, 30));
    EXPECT_EQ(before, HeapHandlesInUse());
    // A parent that is not a view: nothing made.
    DisplayView none = (DisplayView)1;
    // The sprite is a valid widget of another class, so this tests the check of the parent's
    // class. The output starts non-null and has to be reset even though the call fails.
    EXPECT_EQ(0, display->create_child_view((void *)WINDOW, nullptr, window->sprite, nullptr, &none));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ(before, HeapHandlesInUse());
}

TEST_F(DisplayViews, InlineViewMadeAndDestroyedLeavesTheHeapAsBefore)
{
    // Set before the view is made, because its scroll bars get their width then. The value 7
    // differs from the 10 that SetUp gives ordinary bars, so the checks below show which of the
    // two was used.
    system.look[LOOK_INNER_BAR_WIDTH] = 7;
    WidgetHandle parent = child({0, 0, 300, 200}, &frame);
    int64_t before = HeapHandlesInUse();
    DisplayView list = nullptr, view = nullptr;
    ASSERT_EQ(1, display->create_inline_view((void *)WINDOW, nullptr, parent, nullptr, &list, &view));
    ASSERT_TRUE(list && view);
    ViewData d = data((WidgetHandle)view);
    EXPECT_EQ(VIEW_INLINE, d.kind);
    // The root is the window's root view even though the parent is a child view; the two fields
    // must not be confused.
    EXPECT_EQ(root, d.root);
    EXPECT_EQ(parent, header((WidgetHandle)view).parent);
    EXPECT_EQ(7, ScrollBar_Thickness(d.vertical_bar));
    EXPECT_EQ(7, ScrollBar_Thickness(d.horizontal_bar));
    // The new list already counts the inline view made with it. The lock taken in this expression
    // is released on the next line.
    EXPECT_EQ(1, ((FrameListData *)((Widget *)Heap_Lock((WidgetHandle)list) + 1))->count);
    Heap_Unlock((WidgetHandle)list);
    display->destroy_inline_view(list, view);
    EXPECT_EQ(before, HeapHandlesInUse());
}

// Maximising moves the inline view under the root view, and restoring gives it back to its parent.
// On the way back the inline view must be hidden before the parent is shown.
TEST_F(DisplayViews, RestoringHidesTheInlineViewBeforeShowingItsParent)
{
    WidgetHandle parent = child({0, 0, 300, 200});
    DisplayView list = nullptr, view = nullptr;
    ASSERT_EQ(1, display->create_inline_view((void *)WINDOW, nullptr, parent, nullptr, &list, &view));
    auto inline_view = (WidgetHandle)view;
    set_flags(inline_view, WIDGET_WITH_PARENT);
    set_flags(parent, WIDGET_WITH_PARENT);
    set_flags(root, WIDGET_WITH_PARENT);
    // The last argument chooses the direction: 1 maximises and 0 restores. The other arguments are
    // the same in both calls.
    ASSERT_EQ(1, display->set_maximised_view((void *)WINDOW, nullptr, root, parent, list, inline_view, 1));
    EXPECT_EQ(inline_view, window->maximised_view);
    EXPECT_EQ(root, header(inline_view).parent);
    host.calls.clear();
    ASSERT_EQ(1, display->set_maximised_view((void *)WINDOW, nullptr, root, parent, list, inline_view, 0));
    EXPECT_EQ(nullptr, window->maximised_view);
    EXPECT_EQ(parent, header(inline_view).parent);
    std::vector<std::vector<intptr_t>> shows;
    for (const HostCall &call : host.of(SHOWN))
        shows.push_back(call.words);
    // Showing a view shows its children again; what counts is the order.
    std::vector<std::vector<intptr_t>> expected = {{(intptr_t)inline_view, 0}, {(intptr_t)parent, 1}};
    // Must stop the test when there are fewer than two entries, since the next line reads up to
    // begin() + 2.
    ASSERT_LE(2u, shows.size());
    EXPECT_EQ(expected, std::vector<std::vector<intptr_t>>(shows.begin(), shows.begin() + 2));
    // The root view has to be shown again as well, but its place after the first two entries is
    // left open.
    EXPECT_NE(shows.end(), std::find(shows.begin(), shows.end(), std::vector<intptr_t>({(intptr_t)root, 1})));
    // The inline view and its list are not in made, so they are destroyed here, before TearDown
    // destroys their parent.
    display->destroy_inline_view(list, view);
}

TEST_F(DisplayViews, PluginViewSendsOnePaintClippedToItsVisiblePart)
{
    // Paint events for plug-in views go to this handler of the widget system, so it must be set
    // before the view is shown.
    system.plugin_event_handler = plugin_event_noted;
    WidgetHandle frame_view = child({200, 100, 100, 100}, &frame);
    void *window_record = nullptr;
    auto view = (WidgetHandle)plugin->create_plugin_view(frame_view, 80, 60, &frame, 9, &window_record);
    ASSERT_NE(nullptr, view);
    // The window record handed back is the view's own handle.
    EXPECT_EQ((void *)view, window_record);
    EXPECT_EQ(VIEW_PLUGIN, data(view).kind);
    Widget w = header(view);
    EXPECT_EQ(PAGE_TARGET_PLUGIN, w.page_target.kind);
    EXPECT_EQ(9, w.page_target.instance);
    EXPECT_EQ(80, w.rect.width);
    // Placed 50, 60 into the frame view: the window shows 50 x 40 of it.
    plugin->move_plugin_view(frame_view, view, 50, 60);
    set_flags(view, WIDGET_WITH_PARENT);
    host.calls.clear();
    // One paint is expected, with the graphics context passed through. The event's area is in the
    // plug-in view's coordinates and covers only the visible part.
    plugin->show_plugin_view(frame_view, (DisplayGc)0x33, view, 1);
    ASSERT_EQ(1u, plugin_events.size());
    EXPECT_EQ(&frame, plugin_events[0].frame);
    EXPECT_EQ(9, plugin_events[0].instance);
    EXPECT_EQ(PLUGIN_EVENT_PAINT, plugin_events[0].event.code);
    EXPECT_EQ((DisplayGc)0x33, plugin_events[0].event.gc);
    Rect area = plugin_events[0].event.area;
    EXPECT_EQ(std::vector<int32_t>({0, 0, 50, 40}), std::vector<int32_t>({area.x, area.y, area.width, area.height}));
    // The clip is narrowed for the paint and given back.
    std::vector<HostCall> clips = host.of(HOST_SLOT(set_clip));
    ASSERT_EQ(2u, clips.size());
    // The rectangle starts at the third word. It is in window coordinates: 200 + 50 = 250 and 100
    // + 60 = 160, which leaves 50 by 40 of the 80 by 60 view inside the 300 by 200 window.
    EXPECT_EQ(std::vector<intptr_t>({250, 160, 50, 40}), std::vector<intptr_t>(clips[0].words.begin() + 2, clips[0].words.end()));
    EXPECT_EQ(std::vector<intptr_t>({0, 0, 300, 200}), std::vector<intptr_t>(clips[1].words.begin() + 2, clips[1].words.end()));
    // Without a graphics context, or hiding: no paint.
    plugin->show_plugin_view(frame_view, nullptr, view, 1);
    plugin->show_plugin_view(frame_view, (DisplayGc)0x33, view, 0);
    EXPECT_EQ(1u, plugin_events.size());
    int64_t before = HeapHandlesInUse();
    plugin->destroy_plugin_view(view);
    // The view was counted in before, so destroying it must leave fewer handles.
    EXPECT_GT(before, HeapHandlesInUse());
    // A view needs both an instance other than 0 and a frame; lacking either, none is made.
    EXPECT_EQ(nullptr, plugin->create_plugin_view(frame_view, 10, 10, &frame, 0, nullptr));
    EXPECT_EQ(nullptr, plugin->create_plugin_view(frame_view, 10, 10, nullptr, 9, nullptr));
}

}  // namespace

namespace {

// A host array without the entries the view and focus operations call:
// the operations go on without them.
TEST_F(DisplayViews, HostWithoutItsEntriesGetsNoCall)
{
    // Nulled after Display_Init has run, so the operations have to look at the host's entry at the
    // time of each call.
    host.array.set_pointer = nullptr;
    host.array.move_focus = nullptr;
    host.array.bind_frame = nullptr;
    host.array.set_title = nullptr;
    WidgetHandle a = child({0, 0, 150, 100});
    PointerRequest request = {4, -2, {}, 0};
    display->set_pointer((void *)WINDOW, root, &request);
    display->bind_frame(root, &frame);
    display->set_title(root, "title", 5);
    // Even without the host's entry the focus really moves: to a here, and back to the root view,
    // seen as null, in the second move.
    display->move_focus((void *)WINDOW, a, nullptr, nullptr, root, nullptr);
    EXPECT_EQ(a, window->focused_view);
    display->move_focus((void *)WINDOW, root, nullptr, nullptr, a, nullptr);
    EXPECT_EQ(nullptr, window->focused_view);
    // The first id, 4, with selector 0 reaches the sprite although the host has no pointer entry.
    EXPECT_EQ(4, sprite_shape(window));
    EXPECT_TRUE(host.of(HOST_SLOT(set_pointer)).empty() && host.of(HOST_SLOT(move_focus)).empty());
}

}  // namespace

namespace {

// A control must be visible and not already being edited to be focused here; otherwise neither
// slot runs. Focus comes before activation, so native editing starts in a control that already has
// the focus.
TEST_F(DisplayViews, FocusingAControlFocusesThenActivatesIt)
{
    WidgetHandle view = child({0, 0, 200, 100}, &frame);
    ControlDescription d = describe(0, 20, view, &control_record);
    auto field = (WidgetHandle)display->create_control(&d);
    ASSERT_NE(nullptr, field);
    made.push_back(field);
    // Hidden: nothing happens.
    display->focus_control(view, field);
    EXPECT_TRUE(order({FOCUSED, ACTIVATED}).empty());
    // The field is made hidden, so the test sets the flag itself.
    set_flags(field, WIDGET_VISIBLE);
    display->focus_control(view, field);
    EXPECT_EQ(std::vector<size_t>({FOCUSED, ACTIVATED}), order({FOCUSED, ACTIVATED}));
    EXPECT_EQ(field, window->focused_control);
    // Already editing natively: not again.
    *(uint32_t *)((Widget *)Heap_Lock(field) + 1) = 1;
    // The noted activate slot only records and does not mark the field as being edited, so the
    // word is set by hand above.
    Heap_Unlock(field);
    host.calls.clear();
    display->focus_control(view, field);
    EXPECT_TRUE(order({FOCUSED, ACTIVATED}).empty());
    // Without a widget the focused control loses the focus.
    display->focus_control(view, nullptr);
    // A null widget clears the window's focused control through that control's blur slot, which is
    // the only blur since the list was cleared.
    EXPECT_EQ(std::vector<size_t>({BLURRED}), order({BLURRED}));
    EXPECT_EQ(nullptr, window->focused_control);
}

}  // namespace
