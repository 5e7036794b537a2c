// The page canvas's delivery with the toolkit's own widget entries: pen
// events over a control of the window's widget tree reach the control
// through the routing, with hover enter and leave (the page's share goes to
// a recording page input).
#include "shell/host/page_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "support/test_host.h"

namespace {

// One event as the button received it. The widget handle is kept as an integer so that a whole
// sequence can be compared with == against a literal list.
struct Seen {
    intptr_t kind, widget, x, y;
    bool operator==(const Seen &o) const { return kind == o.kind && widget == o.widget && x == o.x && y == o.y; }
};
std::vector<Seen> seen;

int record(WidgetHandle widget, void *event)
{
    const intptr_t *w = ((const WidgetEvent *)event)->words;
    // Enter and leave are recorded with 0, 0 in place of their point words, so the expected lists
    // depend on coordinates only for the other kinds.
    bool plain = w[EVENT_KIND] == WIDGET_EVENT_ENTER || w[EVENT_KIND] == WIDGET_EVENT_LEAVE;
    seen.push_back({w[EVENT_KIND], (intptr_t)widget, plain ? 0 : w[EVENT_X], plain ? 0 : w[EVENT_Y]});
    return 0;
}

// Page moves the routing sends on: their points.
std::vector<std::pair<int32_t, int32_t>> page_moves;
void no_key(const PageTarget *, uint32_t, uint32_t, uint32_t, int32_t) {}
void page_move(const PageTarget *, int32_t x, int32_t y, uint32_t, int32_t) { page_moves.push_back({x, y}); }
void no_pen(const PageTarget *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) {}
void no_wheel(const PageTarget *, int32_t, int32_t, uint32_t, uint32_t, uint32_t, int32_t) {}
void no_pointer8(const PageTarget *, int32_t, int32_t, int32_t, uint32_t, int32_t) {}
// The entries are matched by position, so their order must follow the fields of WidgetPageInput.
// page_move fills both the third and fourth slots, so a move sent through either one is recorded;
// the other slots discard their calls.
const WidgetPageInput recording = {no_key, no_key, page_move, page_move, no_pen, no_pen, no_wheel, no_pen, no_pointer8, no_pen};

class PageWidgets : public EngineTest {
protected:
    RecordingDisplayHost host;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    std::unique_ptr<EngineContext> engine{new EngineContext()};
    std::unique_ptr<BrowserWindow> window{new BrowserWindow()};
    std::unique_ptr<DocumentFrame> top{new DocumentFrame()};
    WindowView *owner = nullptr;
    WidgetHandle root = nullptr, button = nullptr;
    // One flag per observer call, in order: whether that pane input went to a widget.
    std::vector<bool> to_widget;

    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(1, WidgetSystem_Init(&system, engine.get(), &slot));
        // The display is backed by the recording host, whose 300 by 200 view contains each point
        // the test uses.
        Display_Init(&system.displays[0], &system.plugin_displays[0], &host.array, &host.plugin_array);
        system.host_arrays[0] = &host.array;
        host.view_width = 300;
        host.view_height = 200;
        WidgetMethods slots{};
        // Each kind gets the same recorder, so an unexpected event on the button also lands in
        // seen and breaks the exact comparison.
        for (int kind = 0; kind < WIDGET_EVENT_KINDS; kind++)
            slots.event[kind] = record;
        WidgetClass_SetMethods(system.classes[CLASS_BUTTON], &slots);
        owner = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, owner);
        ASSERT_EQ(1, WindowView_Init(owner, engine.get(), window.get()));
        root = RootView_Create(owner, 0x5000, 0);
        ASSERT_NE(nullptr, root);
        // The window, its view, the top frame and the root are linked by hand here; Target() hands
        // over only the window and the frame, so the widget tree has to be reachable from them.
        window->window_view = owner;
        window->top_frame = top.get();
        top->window = window.get();
        top->view_context = root;
        button = Widget_Create(owner, CLASS_BUTTON);
        ASSERT_NE(nullptr, button);
        auto *w = (Widget *)Heap_Lock(button);
        w->parent = root;
        // Both rectangles start at 10, 10, so a window point becomes a button point by subtracting
        // 10 from each coordinate.
        w->rect = w->content = {10, 10, 40, 20};
        w->flags |= WIDGET_VISIBLE;
        Heap_Unlock(button);
        ASSERT_EQ(1, View_AddChild(root, button));
        PaneInput_SetWidgetEntries(nullptr);
        // The lambda captures nothing so that it can convert to a plain function pointer; the
        // fixture travels through the context argument instead.
        PaneInput_SetObserver([](void *c, const PaneInput &, bool w) { ((PageWidgets *)c)->to_widget.push_back(w); },
                              this);
        WidgetEvent_SetPageInput(&recording);
        // These lists are globals that outlive a fixture, so they are emptied last, which also
        // drops whatever the setup itself recorded.
        seen.clear();
        page_moves.clear();
    }
    void TearDown() override
    {
        // The observer holds a pointer to this fixture and must be gone before the fixture is
        // destroyed.
        PaneInput_SetObserver(nullptr, nullptr);
        WidgetEvent_SetPageInput(nullptr);
        // Teardown runs from the leaf up: button, root, the view that owns them, and the widget
        // classes only once no widget uses them.
        Widget_Destroy(button);
        Widget_Destroy(root);
        WindowView_Free(&owner);
        WidgetSystem_FreeClasses(&system);
        EngineTest::TearDown();
    }
    // The pane shows the top frame; no engine: what reaches the page is dropped.
    PageInputTarget Target() { return PageInputTarget{nullptr, window.get(), top.get(), nullptr}; }
};

TEST_F(PageWidgets, PenEventsOverAControlReachItThroughTheRouting)
{
    const intptr_t b = (intptr_t)button;
    PaneInput_Pen(Target(), PAGE_PEN_DOWN, 15, 12);
    PaneInput_Pen(Target(), PAGE_PEN_UP, 15, 12);
    PaneInput_Pen(Target(), PAGE_PEN_MOVE, 20, 20);
    PaneInput_Pen(Target(), PAGE_PEN_MOVE, 200, 150);   // off the control: leave, then the page
    // 15, 12 arrives as 5, 2 and 20, 20 as 10, 10. Down and up bring no enter; the first move
    // does, ahead of the move itself. The last move gives the button only a leave.
    EXPECT_EQ((std::vector<Seen>{{WIDGET_EVENT_PEN_DOWN, b, 5, 2},
                                 {WIDGET_EVENT_PEN_UP, b, 5, 2},
                                 {WIDGET_EVENT_ENTER, b, 0, 0},
                                 {WIDGET_EVENT_PEN_MOVE, b, 10, 10},
                                 {WIDGET_EVENT_LEAVE, b, 0, 0}}),
              seen);
    // The page gets just the last move, still in window coordinates.
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{200, 150}}), page_moves);
    // The fourth input counts as delivered to a widget because of the leave, although its move
    // also went on to the page.
    EXPECT_EQ((std::vector<bool>{true, true, true, true}), to_widget);
    // The leave has cleared the hover, which the lookup below relies on.
    EXPECT_EQ(nullptr, owner->hover);
    // With no hover and nothing under the pen the event is not the widgets'.
    WidgetHandle view, control;
    PageTarget frame{};
    frame.kind = PAGE_TARGET_FRAME;
    frame.frame = top.get();
    EXPECT_EQ(0, Widget_LocateTarget(&frame, 210, 150, &view, &control));
    EXPECT_EQ(nullptr, control);
}

}  // namespace
