// widget_events_test.cpp: key and pen routing between controls, views and
// the page, against a window whose root view holds two frame views (the
// cells of a frameset) with controls in the right one, and a recording
// page input in place of the page-input functions.
#include "engine/widgets/widget_events.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "support/test_host.h"

namespace {

// One call seen by a widget slot ("event"), the page input ("page") or the
// display's flush ("flush").
struct Seen {
    std::string what;     // event kind number, page function name or "flush"
    intptr_t who;         // the widget, or the page target's frame / instance / window
    int32_t x, y;
    // All four fields take part, so comparing two Seen vectors checks the order and number of
    // calls as well as their arguments.
    bool operator==(const Seen &o) const { return what == o.what && who == o.who && x == o.x && y == o.y; }
};
// One log shared by the widget slots, the page functions and the flush hook, which keeps their
// relative order visible. Tests clear it before each call they check, so leftovers from an earlier
// step never reach a comparison.
std::vector<Seen> seen;
int answer = 1;   // what the recording slots answer

// One function serves each event kind because it reads the kind from the event's words and puts it
// in the name: kind 4 at (5, 5) is logged as "event4" with x 5 and y 5. Keys log x 0 and the key
// code in y; enter and leave log 0, 0 and leave their coordinate words unread.
int record_event(WidgetHandle widget, void *event)
{
    const intptr_t *e = ((const WidgetEvent *)event)->words;
    intptr_t kind = e[EVENT_KIND];
    // The key test relies on key down and key up being the lowest kinds, 0 and 1.
    bool key = kind <= WIDGET_EVENT_KEY_UP, plain = kind == WIDGET_EVENT_ENTER || kind == WIDGET_EVENT_LEAVE;
    EXPECT_EQ((intptr_t)widget, e[EVENT_WIDGET]);
    seen.push_back({"event" + std::to_string(kind), (intptr_t)widget, key || plain ? 0 : (int32_t)e[EVENT_X],
                    key ? (int32_t)e[EVENT_KEY_CODE] : plain ? 0 : (int32_t)e[EVENT_Y]});
    return answer;
}

// Any kind other than window or plug-in falls through to the frame pointer, so a target that was
// never filled in is logged as 0.
intptr_t who(const PageTarget *t)
{
    switch (t->kind) {
    case PAGE_TARGET_WINDOW: return (intptr_t)t->window;
    case PAGE_TARGET_PLUGIN: return t->instance;
    default: return (intptr_t)t->frame;
    }
}
void page(const char *name, const PageTarget *t, int32_t x, int32_t y) { seen.push_back({name, who(t), x, y}); }
// The key code goes into y, as in record_event, so key entries have one layout whether a widget or
// the page received them.
void key_down(const PageTarget *t, uint32_t key, uint32_t, uint32_t, int32_t) { page("key_down", t, 0, (int32_t)key); }
void key_up(const PageTarget *t, uint32_t key, uint32_t, uint32_t, int32_t) { page("key_up", t, 0, (int32_t)key); }
void pen_move(const PageTarget *t, int32_t x, int32_t y, uint32_t, int32_t) { page("pen_move", t, x, y); }
void pen_drag(const PageTarget *t, int32_t x, int32_t y, uint32_t, int32_t) { page("pen_drag", t, x, y); }
void pen_down(const PageTarget *t, int32_t x, int32_t y, int32_t, uint32_t, uint32_t, int32_t)
{
    page("pen_down", t, x, y);
}
void pen_up(const PageTarget *t, int32_t x, int32_t y, int32_t, uint32_t, uint32_t, int32_t) { page("pen_up", t, x, y); }
void wheel(const PageTarget *t, int32_t x, int32_t y, uint32_t, uint32_t, uint32_t, int32_t) { page("wheel", t, x, y); }
void tap(const PageTarget *t, int32_t x, int32_t y, int32_t, uint32_t, uint32_t, int32_t) { page("tap", t, x, y); }
void pointer8(const PageTarget *t, int32_t x, int32_t y, int32_t, uint32_t, int32_t) { page("pointer8", t, x, y); }
void pointer9(const PageTarget *t, int32_t x, int32_t y, int32_t, uint32_t, uint32_t, int32_t)
{
    page("pointer9", t, x, y);
}
void list_pick(const PageTarget *t) { page("list_pick", t, 0, 0); }
// The initializers are positional and must follow the member order of WidgetPageInput. Several
// functions have identical signatures (pen_down, pen_up, tap and pointer9, for example), so a swap
// would still compile and only show up as wrong names in the log.
const WidgetPageInput recording = {key_down, key_up, pen_move, pen_drag, pen_down, pen_up,
                                   wheel,    tap,    pointer8, pointer9, list_pick};

void record_flush(DisplayView view) { seen.push_back({"flush", (intptr_t)view, 0, 0}); }

class WidgetEvents : public EngineTest {
public:
    // The widget system keeps pointers to this host's arrays. Being declared before the system,
    // the host is also destroyed after it.
    RecordingDisplayHost host;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    std::unique_ptr<EngineContext> engine{new EngineContext()};
    std::unique_ptr<BrowserWindow> window{new BrowserWindow()};
    std::unique_ptr<DocumentFrame> top{new DocumentFrame()}, left_frame{new DocumentFrame()},
        right_frame{new DocumentFrame()};
    WindowView *owner = nullptr;
    WidgetHandle root = nullptr, left = nullptr, right = nullptr;
    WidgetHandle a = nullptr, b = nullptr, disabled = nullptr, field = nullptr, plugin = nullptr;
    // Views and controls in creation order, so a parent view always precedes its children. The
    // root is not in the list.
    std::vector<WidgetHandle> made;
    PageTarget window_target{};

    static constexpr uintptr_t CANVAS = 0x5000;
    static constexpr int32_t PLUGIN_INSTANCE = 7;

    // Builds the tree from the outside in: system and display, recording slots, window view and
    // root, then the frame views and their controls. Each step uses handles or pointers made by
    // the one before.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, WidgetSystem_Init(&system, engine.get(), &slot));
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        system.host_arrays[0] = &host.array;
        system.host_plugin_arrays[0] = &host.plugin_array;
        // Set after Display_Init, so that the initialisation cannot overwrite the hook.
        system.displays[0].flush_repaint = record_flush;
        host.view_width = 300;
        host.view_height = 200;
        host.clip = {0, 0, 300, 200};
        // Recording event slots on the view, button and text field classes.
        WidgetMethods slots{};
        // Only the event entries are filled; the rest of the table stays null. view() later calls
        // the view class's show method, so the fixture depends on WidgetClass_SetMethods keeping
        // existing methods where the table has null.
        for (int kind = 0; kind < WIDGET_EVENT_KINDS; kind++)
            slots.event[kind] = record_event;
        for (int32_t c : {CLASS_VIEW, CLASS_BUTTON, CLASS_TEXT_FIELD})
            WidgetClass_SetMethods(system.classes[c], &slots);
        owner = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, owner);
        ASSERT_EQ(1, WindowView_Init(owner, engine.get(), window.get()));
        root = RootView_Create(owner, CANVAS, 0);
        ASSERT_NE(nullptr, root);
        // These links let a target that names only a window or a frame be resolved: window to
        // window view, and frame to its window and view. view() fills in view_context for the left
        // and right frames.
        window->window_view = owner;
        window->top_frame = top.get();
        top->window = left_frame->window = right_frame->window = window.get();
        top->view_context = root;
        // The two frame views split the 300 by 200 area at x 150, so a window point with x below
        // 150 is over the left one.
        left = view(root, {0, 0, 150, 200}, VIEW_FRAME, left_frame.get());
        right = view(root, {150, 0, 150, 200}, VIEW_FRAME, right_frame.get());
        a = control(right, CLASS_BUTTON, {10, 10, 40, 20});
        b = control(right, CLASS_BUTTON, {60, 10, 40, 20});
        disabled = control(right, CLASS_BUTTON, {10, 50, 40, 20});
        ((Widget *)Heap_Lock(disabled))->flags |= WIDGET_DISABLED;
        Heap_Unlock(disabled);
        field = control(right, CLASS_TEXT_FIELD, {10, 100, 80, 20});
        // A plug-in view nested in the left frame view. It is given the left frame too, but its
        // kind keeps it from replacing the left view as that frame's view_context.
        plugin = view(left, {10, 150, 50, 40}, VIEW_PLUGIN, left_frame.get());
        auto *w = (Widget *)Heap_Lock(plugin);
        // Replaces the frame target that view() stored, so input for this view is logged under the
        // instance number instead of a frame.
        w->page_target.kind = PAGE_TARGET_PLUGIN;
        w->page_target.instance = PLUGIN_INSTANCE;
        Heap_Unlock(plugin);
        window_target.kind = PAGE_TARGET_WINDOW;
        window_target.window = window.get();
        WidgetEvent_SetPageInput(&recording);
        // Drops whatever the recording slots or the flush hook logged while the tree was being
        // built.
        seen.clear();
        answer = 1;
    }
    void TearDown() override
    {
        // The page input is set outside the fixture's own objects, so it is reset here to keep the
        // recording functions from outliving this test.
        WidgetEvent_SetPageInput(nullptr);
        // Reverse creation order destroys children before their parents: the plug-in view goes
        // before the left view, the controls before the right one. The root, the window view and
        // the classes follow, as widgets refer to all of them.
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            Widget_Destroy(*it);
        Widget_Destroy(root);
        WindowView_Free(&owner);
        WidgetSystem_FreeClasses(&system);
        EngineTest::TearDown();
    }

    // A shown view at rect (relative to the parent) showing the frame.
    WidgetHandle view(WidgetHandle parent, Rect rect, uint32_t kind, DocumentFrame *frame)
    {
        WidgetHandle v = Widget_Create(owner, CLASS_VIEW);
        EXPECT_NE(nullptr, v);
        // The parent's rect is copied so that the parent can be unlocked before the new view is
        // locked and added.
        Rect at = ((Widget *)Heap_Lock(parent))->rect;
        Heap_Unlock(parent);
        auto *w = (Widget *)Heap_Lock(v);
        w->parent = parent;
        w->page_target.kind = PAGE_TARGET_FRAME;
        w->page_target.frame = frame;
        // The view's own data sits directly behind the common Widget part in the same heap block.
        auto *d = (ViewData *)(w + 1);
        d->kind = kind;
        d->root = root;
        d->frame = frame;
        // Read while the widget is locked, because the class is reached through it, but called
        // only after the unlock, once the view has a parent and a rect.
        void (*show)(WidgetHandle, int) = w->widget_class->methods.show;
        Heap_Unlock(v);
        EXPECT_EQ(1, View_AddChild(parent, v));
        // View rects are kept in window coordinates, so the parent's origin is added: a view at x
        // 10 inside a parent at x 150 is stored at x 160. Control rects are not shifted this way.
        rect.x += at.x;
        rect.y += at.y;
        View_SetRect(v, &rect);
        show(v, 1);
        if (kind == VIEW_FRAME)
            frame->view_context = v;
        made.push_back(v);
        return v;
    }
    // An enabled, visible control. Its rect stays relative to the parent view, unlike a view's
    // rect, and its page target is left as created, which the forwarding test relies on.
    WidgetHandle control(WidgetHandle parent, int32_t class_index, Rect rect)
    {
        WidgetHandle widget = Widget_Create(owner, class_index);
        EXPECT_NE(nullptr, widget);
        auto *w = (Widget *)Heap_Lock(widget);
        w->parent = parent;
        w->rect = w->content = rect;
        w->flags |= WIDGET_VISIBLE;
        Heap_Unlock(widget);
        EXPECT_EQ(1, View_AddChild(parent, widget));
        made.push_back(widget);
        return widget;
    }
    // Writes the whole state word that follows the Widget part, so any other bit in it is cleared
    // as well.
    void set_editing(bool on)
    {
        auto *state = (uint32_t *)((Widget *)Heap_Lock(field) + 1);
        *state = on ? 1 : 0;   // the native-editing bit of a text field's state word
        Heap_Unlock(field);
    }
    intptr_t id(WidgetHandle w) { return (intptr_t)w; }
    intptr_t id(DocumentFrame *f) { return (intptr_t)f; }
};

TEST_F(WidgetEvents, PenEventsGoToTheEnabledControlUnderThePenOrThePageOfItsFrame)
{
    // Right frame view at window x 150: A at (160, 10), B at (210, 10),
    // the disabled control at (160, 50).
    struct Case {
        const char *name;
        // Pen down, pen up, tap and wheel share this signature, which lets one table drive them
        // all.
        int (*entry)(const PageTarget *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t);
        int32_t x, y;
        std::vector<Seen> expected;
    };
    // Expected points are relative to the receiver. For A, window (165, 15) less the view's x 150
    // and A's (10, 10) gives (5, 5); for the view itself only the 150 comes off. A control gets
    // just its slot call, while a view gets the page call first and then its own slot. The flush
    // names the frame view in both cases.
    const std::vector<Case> cases = {
        {"down on A reaches only A", Widget_PenDown, 165, 15, {{"event4", id(a), 5, 5}, {"flush", id(right), 0, 0}}},
        {"down on a disabled control: the page of the frame, as if absent", Widget_PenDown, 165, 55,
         {{"pen_down", id(right_frame.get()), 15, 55}, {"event4", id(right), 15, 55}, {"flush", id(right), 0, 0}}},
        {"tap on empty right frame: its own target in view coordinates", Widget_Tap, 290, 190,
         {{"tap", id(right_frame.get()), 140, 190}, {"event11", id(right), 140, 190}, {"flush", id(right), 0, 0}}},
        {"wheel over the left frame", Widget_WheelEvent, 20, 30,
         {{"wheel", id(left_frame.get()), 20, 30}, {"event6", id(left), 20, 30}, {"flush", id(left), 0, 0}}},
        {"up on B", Widget_PenUp, 215, 12, {{"event5", id(b), 5, 2}, {"flush", id(right), 0, 0}}},
    };
    for (const Case &c : cases) {
        seen.clear();
        EXPECT_EQ(1, c.entry(&window_target, c.x, c.y, 0, 0, 9, 0)) << c.name;
        EXPECT_EQ(c.expected, seen) << c.name;
        // None of these entries is a pen move, so hover stays empty even after a press on a
        // control.
        EXPECT_EQ(nullptr, owner->hover) << c.name;
    }
}

TEST_F(WidgetEvents, HoverFollowsThePenAndADisabledControlChangesNone)
{
    struct Case {
        const char *name;
        int32_t x, y;
        std::vector<Seen> expected;
        // Names the fixture member expected to be hovered afterwards; null means no widget is.
        WidgetHandle WidgetEvents::*hover;
    };
    // The cases run in order and each starts from the hover the previous one left, so they cannot
    // be reordered or run alone. Leave comes before enter, and enter before the move. Over the
    // disabled control the page gets the move but B stays hovered, so B's leave arrives only at
    // the empty page.
    const std::vector<Case> cases = {
        {"onto A", 165, 15, {{"event7", id(a), 0, 0}, {"event2", id(a), 5, 5}, {"flush", id(right), 0, 0}},
         &WidgetEvents::a},
        {"from A to B", 215, 15,
         {{"event8", id(a), 0, 0}, {"event7", id(b), 0, 0}, {"event2", id(b), 5, 5}, {"flush", id(right), 0, 0}},
         &WidgetEvents::b},
        {"within B", 216, 16, {{"event2", id(b), 6, 6}, {"flush", id(right), 0, 0}}, &WidgetEvents::b},
        {"onto the disabled control", 165, 55,
         {{"pen_move", id(right_frame.get()), 15, 55}, {"event2", id(right), 15, 55}, {"flush", id(right), 0, 0}},
         &WidgetEvents::b},
        {"onto empty page", 290, 190,
         {{"event8", id(b), 0, 0}, {"pen_move", id(right_frame.get()), 140, 190}, {"event2", id(right), 140, 190},
          {"flush", id(right), 0, 0}},
         nullptr},
    };
    for (const Case &c : cases) {
        seen.clear();
        Widget_PenMove(&window_target, c.x, c.y, 0, 0);
        EXPECT_EQ(c.expected, seen) << c.name;
        EXPECT_EQ(c.hover ? this->*c.hover : nullptr, owner->hover) << c.name;
    }
}

TEST_F(WidgetEvents, ACaptureTakesEveryPointerEventInItsOwnCoordinates)
{
    WidgetEvent_PushCapture(a);
    seen.clear();
    Widget_PenUp(&window_target, 290, 190, 0, 0, 9, 0);
    Widget_PenMove(&window_target, 5, 5, 0, 0);
    // A's origin in the window is (160, 10), so (290, 190) becomes (130, 180) and (5, 5) becomes
    // (-155, -5). The second point lies over the left view, yet A still gets the enter and the
    // move, since the capture replaces the search under the pen.
    EXPECT_EQ((std::vector<Seen>{{"event5", id(a), 130, 180}, {"flush", id(right), 0, 0},
                                 {"event7", id(a), 0, 0}, {"event2", id(a), -155, -5}, {"flush", id(right), 0, 0}}),
              seen);
    // A captured view takes events with the page of its frame in view coordinates.
    WidgetEvent_PushCapture(left);
    EXPECT_EQ(a, owner->previous_capture);
    seen.clear();
    // The point is over the right view, but the captured left view receives it. That view starts
    // at the window's origin, so the numbers stay (200, 20).
    Widget_PenDown(&window_target, 200, 20, 0, 0, 0, 0);
    EXPECT_EQ((std::vector<Seen>{{"pen_down", id(left_frame.get()), 200, 20}, {"event4", id(left), 200, 20},
                                 {"flush", id(left), 0, 0}}),
              seen);
    // Popping the newer capture brings back the one it displaced and empties previous_capture.
    WidgetEvent_PopCapture(left);
    EXPECT_EQ(a, owner->capture);
    EXPECT_EQ(nullptr, owner->previous_capture);
    WidgetEvent_PopCapture(a);
    EXPECT_EQ(nullptr, owner->capture);
}

TEST_F(WidgetEvents, KeysGoToTheNativelyEditingFieldButTabAndToAFocusedPlugInTarget)
{
    struct Case {
        const char *name;
        WidgetHandle WidgetEvents::*focused;
        bool editing;
        uint32_t key;
        std::vector<Seen> expected;
    };
    // An empty expected list stands for a key-down call on the window's page, filled in by the
    // loop because it depends on the case's key. A key that a page target takes brings no flush,
    // whereas one the field's slot answers does.
    const std::vector<Case> cases = {
        {"no focus: the page", nullptr, false, 0x10041, {}},
        {"editing field: a letter", &WidgetEvents::field, true, 0x10041, {{"event0", id(field), 0, 0x10041},
                                                                           {"flush", id(right), 0, 0}}},
        {"editing field: Enter", &WidgetEvents::field, true, ENGINE_KEY_ENTER,
         {{"event0", id(field), 0, (int32_t)ENGINE_KEY_ENTER}, {"flush", id(right), 0, 0}}},
        {"editing field: Tab to the page", &WidgetEvents::field, true, ENGINE_KEY_TAB, {}},
        {"focused field not editing: the page", &WidgetEvents::field, false, 0x10041, {}},
        {"focused plug-in view", &WidgetEvents::plugin, false, 0x10041,
         {{"key_down", PLUGIN_INSTANCE, 0, 0x10041}}},
    };
    for (const Case &c : cases) {
        // Focus is written straight into the window view, so no focus-change handling runs and
        // only the routing of the key is exercised.
        owner->focused_control = c.focused ? this->*c.focused : nullptr;
        set_editing(c.editing);
        seen.clear();
        EXPECT_EQ(1, Widget_KeyDown(&window_target, c.key, INPUT_NO_CHAR, 0, 0)) << c.name;
        std::vector<Seen> expected = c.expected;
        if (expected.empty())
            expected = {{"key_down", (intptr_t)window.get(), 0, (int32_t)c.key}};
        EXPECT_EQ(expected, seen) << c.name;
        // Key up takes the same road with kind 1.
        seen.clear();
        Widget_KeyUp(&window_target, c.key, 'x', 0, 0);
        // Must be an ASSERT: it stops the test before seen[0] is read from an empty log.
        ASSERT_EQ(expected.size(), seen.size()) << c.name;
        EXPECT_EQ(expected[0].what == "event0" ? "event1" : "key_up", seen[0].what) << c.name;
    }
    // The last case leaves the plug-in view focused; this clears it before TearDown destroys that
    // view.
    owner->focused_control = nullptr;
    set_editing(false);
}

TEST_F(WidgetEvents, AFrameTargetsPointIsInItsViewAndAZeroAnswerFlushesNothing)
{
    // The entry's own target names the right frame: the point is in its view.
    PageTarget frame_target{};
    frame_target.kind = PAGE_TARGET_FRAME;
    frame_target.frame = right_frame.get();
    // The same numbers through the window target would fall in the left view. Here they count from
    // the right view's origin, so (15, 15) less A's (10, 10) gives (5, 5).
    Widget_PenDown(&frame_target, 15, 15, 0, 0, 0, 0);
    EXPECT_EQ((std::vector<Seen>{{"event4", id(a), 5, 5}, {"flush", id(right), 0, 0}}), seen);
    // Handlers answering 0: the delivery's answer, no flush.
    answer = 0;
    seen.clear();
    EXPECT_EQ(0, Widget_PenDown(&window_target, 165, 15, 0, 0, 0, 0));
    // The page functions return nothing, so the 0 comes from the view's slot. The page is still
    // called before that slot; only the flush is dropped.
    EXPECT_EQ(0, Widget_PenDown(&window_target, 290, 190, 0, 0, 0, 0));
    EXPECT_EQ((std::vector<Seen>{{"event4", id(a), 5, 5}, {"pen_down", id(right_frame.get()), 140, 190},
                                 {"event4", id(right), 140, 190}}),
              seen);
    // A target with no window view reaches nothing.
    PageTarget bare{};
    bare.kind = 9;
    EXPECT_EQ(0, Widget_PenDown(&bare, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(0, Widget_KeyDown(&bare, 0x10041, INPUT_NO_CHAR, 0, 0));
}

TEST_F(WidgetEvents, ForwardingHandlersPassTheWordsToTheWidgetsOwnTarget)
{
    WidgetMethods table{};
    // Fills the pointer entries only; the key entry is set separately on the next line. The table
    // then replaces the recording slots of the button class, so A's events now reach the page
    // functions.
    WidgetClass_ForwardPointerEvents(&table);
    table.event[WIDGET_EVENT_KEY_DOWN] = WidgetEvent_ForwardKey;
    WidgetClass_SetMethods(system.classes[CLASS_BUTTON], &table);
    const struct {
        int32_t kind;
        const char *page;
    } cases[] = {{WIDGET_EVENT_PEN_MOVE, "pen_move"}, {WIDGET_EVENT_PEN_MOVE_FLAGGED, "pen_drag"},
                 {WIDGET_EVENT_PEN_DOWN, "pen_down"}, {WIDGET_EVENT_PEN_UP, "pen_up"},
                 {WIDGET_EVENT_WHEEL, "wheel"},       {WIDGET_EVENT_POINTER8, "pointer8"},
                 {WIDGET_EVENT_POINTER9, "pointer9"}, {WIDGET_EVENT_TAP, "tap"}};
    for (const auto &c : cases) {
        seen.clear();
        WidgetEvent e{{c.kind, (intptr_t)a, 3, 4}};
        // Delivery starts from a finished event that already names its widget, so there is no
        // search under the pen and no conversion: (3, 4) arrives unchanged. The forwarder's answer
        // of 1 is what brings the flush.
        EXPECT_EQ(1, Widget_DeliverEvent(&e)) << c.page;
        // The button's own target is not set: kind 0 with no window.
        EXPECT_EQ((std::vector<Seen>{{c.page, 0, 3, 4}, {"flush", id(right), 0, 0}}), seen) << c.page;
    }
    // A key through the forwarding key handler.
    seen.clear();
    // For a key event the two words after the widget hold the key code and the character, where a
    // pointer event has x and y.
    WidgetEvent e{{WIDGET_EVENT_KEY_DOWN, (intptr_t)a, ENGINE_KEY_ENTER, INPUT_NO_CHAR}};
    EXPECT_EQ(1, Widget_DeliverEvent(&e));
    EXPECT_EQ("key_down", seen.at(0).what);
    EXPECT_EQ((int32_t)ENGINE_KEY_ENTER, seen.at(0).y);
}

}  // namespace
