// input_events_test.cpp: the host's input records and handler table, page
// events seen by the host, and the widgets' PageInput entries by target
// kind, delivered to frames of the test host's recording layout.
#include "engine/layout/input_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/engine_interface.h"
#include "engine/core/page_modules.h"
#include "engine/layout/interaction.h"
#include "support/fake_layout.h"

namespace {

// Fixture for tests on one shown page, top, which is also the window's focused frame. The handler
// table is not installed in the context by default: most tests pass it straight to the functions,
// and the hook test installs it itself.
class InputEvents : public LayoutWindowTest {
protected:
    InputHandlerTable table{};
    InteractionCalls saved{};   // the assembled record, put back after each test
    int control = 0;   // stands for a form control record

    // The base set-up has to run first, since window and top are used right after it. The
    // interaction record is copied before a test can replace its entries.
    void SetUp() override
    {
        LayoutWindowTest::SetUp();
        show_page(top);
        window->focus_frame = top;
        table.context = &ctx;
        saved = InteractionLater;
    }
    // The table is a member of this fixture, so the context must let go of its address before the
    // fixture is destroyed. This runs after every test, also those that installed nothing, and
    // comes before the base tear-down while ctx is still in use.
    void TearDown() override
    {
        InputEvent_InstallHostTable(&ctx, nullptr);
        InteractionLater = saved;
        LayoutWindowTest::TearDown();
    }
    // Returns a reference to the recording itself, so clearing it through this call resets what
    // the next check sees.
    std::vector<InputEvent> &inputs() { return layout.page(top).inputs; }
    // Builds a descriptor with just the fields its kind needs. A window target has a window and no
    // frame, while the other kinds have top as frame and no window. The control is set for
    // elements alone, and instance 7 for plug-ins alone.
    PageTarget target(int32_t kind, int32_t mode = TARGET_MODE_ELEMENT, intptr_t part = 0)
    {
        PageTarget t{};
        t.kind = kind;
        t.context = &ctx;
        t.window = kind == PAGE_TARGET_WINDOW ? window : nullptr;
        t.frame = kind == PAGE_TARGET_WINDOW ? nullptr : top;
        t.control = kind == PAGE_TARGET_ELEMENT ? &control : nullptr;
        t.instance = kind == PAGE_TARGET_PLUGIN ? 7 : 0;
        t.element_mode = mode;
        t.part = part;
        return t;
    }
};

TEST_F(InputEvents, InitFillsTheTargetFromTheDescriptor)
{
    // The reference must come from the table, so 12 is expected in each case below, even the one
    // without a descriptor.
    table.script_ref = 12;
    PageTarget plugin = target(PAGE_TARGET_PLUGIN);
    PageTarget unknown = target(PAGE_TARGET_PLUGIN);
    // Kind 9 is put on a descriptor that still holds top and instance 7. The expected nulls and 0
    // then show that an unknown kind copies none of them.
    unknown.kind = 9;
    struct Case {
        PageTarget descriptor;
        // When false, a null descriptor is passed and the one in the row serves just the failure
        // message.
        bool given;
        int32_t kind;
        BrowserWindow *window;
        DocumentFrame *frame;
        void *element;
        int32_t instance;
    } cases[] = {
        {target(PAGE_TARGET_WINDOW), true, HOST_TARGET_WINDOW, window, top, nullptr, 0},
        {target(PAGE_TARGET_FRAME), true, HOST_TARGET_FRAME, window, top, nullptr, 0},
        {target(PAGE_TARGET_ELEMENT), true, HOST_TARGET_ELEMENT, window, top, &control, 0},
        {plugin, true, HOST_TARGET_PLUGIN, window, top, nullptr, 7},
        {unknown, true, HOST_TARGET_NONE, nullptr, nullptr, nullptr, 0},
        {PageTarget{}, false, HOST_TARGET_NONE, nullptr, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        HostInputEvent e;
        std::memset(&e, 0xab, sizeof e);   // every word is written
        InputEvent_Init(&e, &table, c.given ? &c.descriptor : nullptr);
        EXPECT_EQ(c.kind, e.target_kind) << c.descriptor.kind;
        EXPECT_EQ(&ctx, e.context);
        EXPECT_EQ(12, e.reference);
        // The frame, element and plug-in descriptors carry a null window, yet the window is
        // expected here, so it has to be found through the frame.
        EXPECT_EQ(c.window, e.window) << c.descriptor.kind;
        EXPECT_EQ(c.frame, e.frame) << c.descriptor.kind;
        EXPECT_EQ(c.element, e.element) << c.descriptor.kind;
        EXPECT_EQ(c.instance, e.instance) << c.descriptor.kind;
        EXPECT_EQ(0u, e.flags);
        EXPECT_EQ(nullptr, e.item);
    }
    // A window target's frame is the window's focused frame.
    DocumentFrame *other = child(top);
    ASSERT_NE(nullptr, other);
    // Until now the focused frame was top, the same frame the other kinds name. Moving the focus
    // to a child tells the two apart.
    window->focus_frame = other;
    PageTarget w = target(PAGE_TARGET_WINDOW);
    HostInputEvent e;
    InputEvent_Init(&e, &table, &w);
    EXPECT_EQ(other, e.frame);
}

// What the handlers and filters of a dispatch saw.
struct Calls {
    int filters = 0, handlers = 0;
    // The defaults let a dispatch succeed: a filter answer of 1 lets the handler run, and a
    // handler answer of 0 means it took the event.
    uint32_t filter_answer = 1, handler_answer = 0;
    // No row has index -1, so the value shows that no filter has run.
    int32_t index = -1;
};
// Filters and handlers are plain function pointers and can't carry state of their own, so they
// count in this global. A test must reset it before each dispatch it wants to measure.
Calls calls;
// Counts the call before looking at the handler, so a call made with a null handler would still
// show up in the count.
uint32_t counting_filter(InputHandlerTable *, HostInputEvent *, int32_t index, InputHandler handler)
{
    calls.filters++;
    calls.index = index;
    return handler ? calls.filter_answer : 0;
}
uint32_t counting_handler(InputHandlerTable *, HostInputEvent *)
{
    calls.handlers++;
    return calls.handler_answer;
}

// The result is 1 when the handler ran and answered 0, or when the event is already prevented. The
// handled flag follows the handler alone: in the last row the handler declines with 1, so the
// result is 1 through the prevented flag while the handled flag stays clear.
TEST_F(InputEvents, DispatchRunsTheRowsFilterAndHandler)
{
    struct Case {
        bool filter, handler;
        uint32_t filter_answer, handler_answer, flags;
        uint32_t result;
        // Expected call counts. The row with a filter but no handler expects 0 filter calls, so
        // the handler must be looked up before the filter is asked.
        int filters, handlers;
        bool handled;
    } cases[] = {
        {true, true, 1, 0, 0, 1, 1, 1, true},             // handled
        {true, true, 1, 1, 0, 0, 1, 1, false},            // the handler declines
        {true, true, 0, 0, 0, 0, 1, 0, false},            // the filter refuses
        {false, true, 1, 0, 0, 0, 0, 0, false},           // no filter: nothing runs
        {true, false, 1, 0, 0, 0, 0, 0, false},           // no handler
        {false, false, 1, 0, HOST_INPUT_PREVENTED, 1, 0, 0, false},   // prevented: 1 without a handler
        {true, true, 1, 1, HOST_INPUT_PREVENTED, 1, 1, 1, false},
    };
    for (const Case &c : cases) {
        // Runs each case on every row, so a dispatch that reads a fixed or shifted row fails.
        for (int32_t index = 0; index < INPUT_HANDLER_COUNT; index++) {
            SCOPED_TRACE(testing::Message() << "case " << (&c - cases) << " index " << index);
            table = InputHandlerTable{};
            // Only the event's row is set; the others would count if run.
            table.dispatch_filters[index] = c.filter ? counting_filter : nullptr;
            table.handlers[index] = c.handler ? counting_handler : nullptr;
            // The neighbouring row, wrapping from the last one to 0. It always holds both
            // functions, so a dispatch off by one would raise the counts even in cases that expect
            // none.
            int32_t other = (index + 1) % INPUT_HANDLER_COUNT;
            table.dispatch_filters[other] = counting_filter;
            table.handlers[other] = counting_handler;
            // The reset also puts back the default answers, so the answers of the case have to be
            // set after it.
            calls = Calls{};
            calls.filter_answer = c.filter_answer;
            calls.handler_answer = c.handler_answer;
            // Dispatch writes the handled flag into the event, so each run needs a fresh one.
            HostInputEvent e{};
            e.handler_index = index;
            e.flags = c.flags;
            EXPECT_EQ(c.result, InputEvent_Dispatch(&table, &e));
            EXPECT_EQ(c.filters, calls.filters);
            EXPECT_EQ(c.handlers, calls.handlers);
            // Without a filter call the index stays -1, so there is nothing to compare.
            if (c.filters)
                EXPECT_EQ(index, calls.index);
            EXPECT_EQ(c.handled, (e.flags & HOST_INPUT_HANDLED) != 0);
        }
    }
    // An index outside the rows and a missing table run nothing.
    HostInputEvent e{};
    // The table still holds the rows of the last pass, the final row and row 0, both with a filter
    // and a handler. A clamped or wrapped index would therefore run one of them and be counted.
    e.handler_index = INPUT_HANDLER_COUNT;
    calls = Calls{};
    EXPECT_EQ(0u, InputEvent_Dispatch(&table, &e));
    e.handler_index = -1;
    EXPECT_EQ(0u, InputEvent_Dispatch(&table, &e));
    // Index 0 is valid, so here the null table alone has to stop the dispatch.
    e.handler_index = 0;
    EXPECT_EQ(0u, InputEvent_Dispatch(nullptr, &e));
    // The prevented flag gives 1 even with no table to ask, the same answer as for a row without a
    // handler.
    e.flags = HOST_INPUT_PREVENTED;
    EXPECT_EQ(1u, InputEvent_Dispatch(nullptr, &e));
    // The counts were last reset before the first of these four dispatches, so the sum covers them
    // all.
    EXPECT_EQ(0, calls.filters + calls.handlers);
}

// The first filter refuses events that carry the from-page flag, whatever their target. The second
// refuses element and plug-in targets and prevented events, but accepts a target of no kind. The
// handled flag changes neither answer.
TEST_F(InputEvents, TheTwoFilters)
{
    struct Case {
        int32_t kind;
        uint32_t flags;
        uint32_t not_from_page, frame_target;
    } cases[] = {
        {HOST_TARGET_NONE, 0, 1, 1},
        {HOST_TARGET_WINDOW, 0, 1, 1},
        {HOST_TARGET_FRAME, 0, 1, 1},
        {HOST_TARGET_ELEMENT, 0, 1, 0},
        {HOST_TARGET_PLUGIN, 0, 1, 0},
        {HOST_TARGET_FRAME, HOST_INPUT_FROM_PAGE, 0, 1},
        {HOST_TARGET_WINDOW, HOST_INPUT_PREVENTED, 1, 0},
        {HOST_TARGET_WINDOW, HOST_INPUT_FROM_PAGE | HOST_INPUT_PREVENTED, 0, 0},
        {HOST_TARGET_FRAME, HOST_INPUT_HANDLED, 1, 1},
    };
    for (const Case &c : cases) {
        HostInputEvent e{};
        e.target_kind = c.kind;
        e.flags = c.flags;
        // The filters are called directly, outside a dispatch, with a handler that is merely
        // non-null.
        EXPECT_EQ(c.not_from_page, InputFilter_NotFromPage(&table, &e, 0, counting_handler)) << c.kind << " " << c.flags;
        EXPECT_EQ(c.frame_target, InputFilter_FrameTarget(&table, &e, 0, counting_handler)) << c.kind << " " << c.flags;
    }
}

// Type rows of the page events built here (the conversion reads the id only).
PageEventType type_row(int32_t id)
{
    // Every row built here is cancelable. An event with EVENT_PREVENTED alone is still expected to
    // count as not prevented further down, so the event's own flags decide, not those of its type.
    return PageEventType{(uint32_t)id, EVENT_BUBBLES | EVENT_CANCELABLE};
}

// Keeps the pointer to the type, so the type must outlive the event. Target and details start out
// empty for the caller to fill in.
PageEvent page_event(const PageEventType *type, uint32_t flags)
{
    PageEvent event{};
    event.type = type;
    event.flags = flags;
    event.script_ref = 33;
    return event;
}

// Checks which page events become host events and where their details land. Types without a
// handler row give 0, and nothing is then read from the event.
TEST_F(InputEvents, PageEventsConvertByType)
{
    struct Case {
        int32_t type;
        uint32_t converts;
        int32_t index, target_kind;
        // These two fields are shared. A key event holds the key code and the character, with a
        // marker for the one it lacks; a pointer event holds the button and the client x. Key down
        // thus expects 0x10041 with INPUT_NO_CHAR, and key press INPUT_NO_KEY with 'a'.
        uint32_t key_or_button, char_or_x;
        int32_t y;
        uint32_t modifiers, extra1, extra2;
    } cases[] = {
        {EVENT_KEYDOWN, 1, INPUT_INDEX_KEY_DOWN, HOST_TARGET_WINDOW, 0x10041, INPUT_NO_CHAR, 0, 2, 0, 0},
        {EVENT_KEYPRESS, 1, INPUT_INDEX_KEY_PRESS, HOST_TARGET_WINDOW, INPUT_NO_KEY, 'a', 0, 2, 0, 0},
        {EVENT_KEYUP, 1, INPUT_INDEX_KEY_UP, HOST_TARGET_WINDOW, 0x10041, INPUT_NO_CHAR, 0, 2, 0, 0},
        {EVENT_MOUSEDOWN, 1, INPUT_INDEX_PEN_DOWN, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_MOUSEUP, 1, INPUT_INDEX_PEN_UP, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_MOUSEMOVE, 1, INPUT_INDEX_PEN_MOVE, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_MOUSEWHEEL, 1, INPUT_INDEX_WHEEL, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_CLICK, 1, INPUT_INDEX_TAP, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_DBLCLICK, 1, INPUT_INDEX_DOUBLE_TAP, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_CONTEXTMENU, 1, INPUT_INDEX_CONTEXT, HOST_TARGET_FRAME, 1, 15, 25, 8, 100, 3},
        {EVENT_MOUSEOVER, 0, 0, HOST_TARGET_NONE, 0, 0, 0, 0, 0, 0},
        {EVENT_MOUSEOUT, 0, 0, HOST_TARGET_NONE, 0, 0, 0, 0, 0, 0},
        {EVENT_LOAD, 0, 0, HOST_TARGET_NONE, 0, 0, 0, 0, 0, 0},
        {EVENT_USER, 0, 0, HOST_TARGET_NONE, 0, 0, 0, 0, 0, 0},
    };
    RecordNode record{};
    // Only the address matters: it must come back as the event's item.
    int item = 0;
    record.focus = &item;
    for (const Case &c : cases) {
        PageEventType type = type_row(c.type);
        PageEvent p = page_event(&type, 0);
        p.target = &record;
        // Rows that don't convert have index 0, so the index alone can't tell them from key rows.
        // The target kind sorts them out.
        if (c.index <= INPUT_INDEX_KEY_UP && c.target_kind == HOST_TARGET_WINDOW) {
            p.detail[DETAIL_KEY_CODE] = 0x10041;
            // Key code and character are both set for each key type, so the test sees that the one
            // not belonging to the type is dropped.
            p.detail[DETAIL_CHAR_CODE] = 'a';
            p.detail[DETAIL_KEY_MODIFIERS] = 2;
        } else {
            p.detail[DETAIL_CLIENT_X] = 15;
            p.detail[DETAIL_CLIENT_Y] = 25;
            p.detail[DETAIL_PAGE_X] = 115;   // not the client position: not used
            p.detail[DETAIL_BUTTON] = 1;
            p.detail[DETAIL_MODIFIERS] = 8;
            p.detail[DETAIL_EXTRA1] = 100;
            p.detail[DETAIL_EXTRA2] = 3;
        }
        HostInputEvent e;
        EXPECT_EQ(c.converts, InputEvent_FromPageEvent(&e, &top->viewport.layout, &p, nullptr, 0)) << c.type;
        if (!c.converts)
            continue;
        EXPECT_EQ(c.index, e.handler_index) << c.type;
        EXPECT_EQ(c.target_kind, e.target_kind) << c.type;
        EXPECT_EQ(c.key_or_button, e.key_or_button) << c.type;
        EXPECT_EQ(c.char_or_x, e.char_or_x) << c.type;
        EXPECT_EQ(c.y, e.y) << c.type;
        EXPECT_EQ(c.modifiers, e.modifiers) << c.type;
        EXPECT_EQ(c.extra1, e.extra1) << c.type;
        EXPECT_EQ(c.extra2, e.extra2) << c.type;
        // The whole flag word is compared, so a stray prevented or handled flag fails too.
        EXPECT_EQ(HOST_INPUT_FROM_PAGE, e.flags) << c.type;
        EXPECT_EQ((FocusItem *)&item, e.item) << c.type;
        EXPECT_EQ(nullptr, e.element);
        // Frame and window are not in the page event; they follow from the layout passed to the
        // conversion.
        EXPECT_EQ(top, e.frame);
        EXPECT_EQ(window, e.window);
        EXPECT_EQ(window->context, e.context);
        // This is the page event's own script reference, 33, as no handler table takes part in the
        // conversion.
        EXPECT_EQ(33, e.reference);
    }
}

// A plug-in instance decides the target first, then a control if EVENT_FROM_CONTROL is set, and
// otherwise the frame. The focus item is expected for the frame target alone. Prevention needs
// both the cancelable and the prevented flag on the event.
TEST_F(InputEvents, PageEventTargetsAndPrevention)
{
    // Mouse down is used because a key event without a control aims at the window instead of the
    // frame.
    PageEventType down = type_row(EVENT_MOUSEDOWN);
    RecordNode record{};
    int item = 0;
    record.focus = &item;
    struct Case {
        uint32_t flags;
        bool with_control;
        int32_t plugin;
        int32_t target_kind;
        bool element, has_item, prevented;
    } cases[] = {
        {0, false, 0, HOST_TARGET_FRAME, false, true, false},
        {EVENT_CANCELABLE | EVENT_PREVENTED, false, 0, HOST_TARGET_FRAME, false, true, true},
        {EVENT_PREVENTED, false, 0, HOST_TARGET_FRAME, false, true, false},      // not cancelable
        {EVENT_CANCELABLE, false, 0, HOST_TARGET_FRAME, false, true, false},
        {EVENT_FROM_CONTROL, true, 0, HOST_TARGET_ELEMENT, true, false, false},
        {0, true, 0, HOST_TARGET_FRAME, false, true, false},                      // control without the flag
        {EVENT_FROM_CONTROL, false, 0, HOST_TARGET_FRAME, false, true, false},
        {EVENT_FROM_CONTROL, true, 5, HOST_TARGET_PLUGIN, false, false, false},   // the plug-in wins
        {0, false, 5, HOST_TARGET_PLUGIN, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        PageEvent p = page_event(&down, c.flags);
        p.target = &record;
        HostInputEvent e;
        ASSERT_EQ(1u, InputEvent_FromPageEvent(&e, &top->viewport.layout, &p, c.with_control ? &control : nullptr,
                                               c.plugin));
        EXPECT_EQ(c.target_kind, e.target_kind);
        // In the row with both a control and plug-in 5 the control is passed in, yet the element
        // must stay null.
        EXPECT_EQ(c.element ? (void *)&control : nullptr, e.element);
        EXPECT_EQ(c.plugin, e.instance);
        EXPECT_EQ(c.has_item ? (FocusItem *)&item : nullptr, e.item);
        EXPECT_EQ(c.prevented, (e.flags & HOST_INPUT_PREVENTED) != 0);
    }
    // Without a target there is no item.
    PageEvent p = page_event(&down, 0);
    HostInputEvent e;
    ASSERT_EQ(1u, InputEvent_FromPageEvent(&e, &top->viewport.layout, &p, nullptr, 0));
    EXPECT_EQ(nullptr, e.item);
}

// The host's handler as the hook reaches it.
std::vector<HostInputEvent> hooked;
// 0 takes the event over; any other value declines it.
uint32_t hook_answer = 0;
// Stores a copy, so the event can be checked after the hook has returned.
uint32_t recording_handler(InputHandlerTable *, HostInputEvent *event)
{
    hooked.push_back(*event);
    return hook_answer;
}

// Follows a page event through the installed hook: conversion, the filter of its row, the handler,
// and the answer that tells whether the engine's default is skipped.
TEST_F(InputEvents, HostHookAsksTheInstalledTable)
{
    // Every row gets the same pair, so the handler is reached whichever row the conversion picks.
    for (int32_t i = 0; i < INPUT_HANDLER_COUNT; i++) {
        table.dispatch_filters[i] = InputFilter_FrameTarget;
        table.handlers[i] = recording_handler;
    }
    InputEvent_InstallHostTable(&ctx, &table);
    // The context stores the table's address rather than a copy, so the table must stay alive
    // while it is installed.
    EXPECT_EQ((intptr_t)&table, ctx.page_modules.layout.words[LS_INPUT_TABLE]);
    auto hook = (PageEventHostHookFn)ctx.page_modules.layout.words[LS_EVENT_HOOK];
    // A hard check, because the pointer is called in the loop below.
    ASSERT_EQ(&PageEvent_HostHook, hook);

    PageEventType key = type_row(EVENT_KEYDOWN), over = type_row(EVENT_MOUSEOVER), load_type = type_row(EVENT_LOAD);
    // Both flags are needed to count as prevented; the load row has EVENT_PREVENTED alone and
    // expects 0.
    const uint32_t prevented = EVENT_CANCELABLE | EVENT_PREVENTED;
    struct Case {
        const PageEventType *type;
        uint32_t flags;
        uint32_t handler_answer;
        bool with_control;
        // In the third row the filter refuses the prevented key event, so no handler runs, but the
        // dispatch still answers 1. In the fourth the conversion yields an element target, the
        // filter refuses it, and the answer is 0.
        uint32_t result;
        size_t handler_calls;
    } cases[] = {
        {&key, 0, 0, false, 1, 1},            // the host takes the default over
        {&key, 0, 1, false, 0, 1},            // the host declines: the engine's default runs
        {&key, prevented, 0, false, 1, 0},    // prevented by the page: no handler
        {&key, EVENT_FROM_CONTROL, 0, true, 0, 0},   // aimed at a control: the frame filter refuses
        {&over, 0, 0, false, 0, 0},           // no conversion: whether prevented
        {&over, prevented, 0, false, 1, 0},
        {&load_type, EVENT_PREVENTED, 0, false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        hooked.clear();
        hook_answer = c.handler_answer;
        PageEvent p = page_event(c.type, c.flags);
        EXPECT_EQ(c.result, hook(&top->viewport.layout, &p, c.with_control ? &control : nullptr, 0));
        ASSERT_EQ(c.handler_calls, hooked.size());
        if (!hooked.empty()) {
            EXPECT_EQ(HOST_INPUT_FROM_PAGE, hooked[0].flags & HOST_INPUT_FROM_PAGE);
            EXPECT_EQ(&ctx, hooked[0].context);
        }
    }
    // Removed again, the hook finds no table: only prevention counts.
    InputEvent_InstallHostTable(&ctx, nullptr);
    EXPECT_EQ(0, ctx.page_modules.layout.words[LS_EVENT_HOOK]);
    hooked.clear();
    PageEvent p = page_event(&key, 0);
    // Called by name, since the hook word in the context is now 0. The key event that reached the
    // handler before gets 0 here.
    EXPECT_EQ(0u, PageEvent_HostHook(&top->viewport.layout, &p, nullptr, 0));
    p.flags = prevented;
    EXPECT_EQ(1u, PageEvent_HostHook(&top->viewport.layout, &p, nullptr, 0));
    EXPECT_TRUE(hooked.empty());
}

// Plug-in input as the later plug-in code would receive it.
struct PluginInput {
    int32_t instance;
    DocumentFrame *frame;
    InputEvent input;
};
std::vector<PluginInput> plugin_inputs;
// Stands in for the plug-in entry of the interaction record. It copies the input, so the record
// outlasts the call.
void record_plugin(EngineContext *, DocumentFrame *frame, int32_t instance, const InputEvent *input)
{
    plugin_inputs.push_back({instance, frame, *input});
}

// One entry of the family, called with a target.
struct Entry {
    const char *name;
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    void (*call)(const PageTarget *target);
    // Decides which target besides elements and plug-ins is served: the window for key entries,
    // the frame for pointer entries.
    bool key;
    InputEvent want;   // control, index and sub-item filled per target below
};

// Modifiers 3 and script reference 44 repeat the arguments of the key calls in kEntries and must
// change with them. Position and button stay 0.
InputEvent want_key(int32_t kind, uint32_t key, uint32_t character)
{
    InputEvent e{};
    e.kind = kind;
    e.key_code = key;
    e.char_code = character;
    e.modifiers = 3;
    e.script_ref = 44;
    return e;
}

// Position 10, 20 and reference 44 match the pointer calls in kEntries. Key and character hold
// their markers, not 0.
InputEvent want_pointer(int32_t kind, int32_t button, uint32_t modifiers, uint32_t extra1, uint32_t extra2)
{
    InputEvent e{};
    e.kind = kind;
    e.x = 10;
    e.y = 20;
    e.button = button;
    e.modifiers = modifiers;
    e.extra1 = extra1;
    e.extra2 = extra2;
    e.key_code = INPUT_NO_KEY;
    e.char_code = INPUT_NO_CHAR;
    e.script_ref = 44;
    return e;
}

// Pairs each call with the input it must produce. Entries without a button argument expect -1.
// Pointer8 takes no value for extra2 and expects 2, while the flagged move adds INPUT_MOD_PEN_HELD
// to the modifiers it was given. The wheel's -120 arrives in extra1 as an unsigned word.
const Entry kEntries[] = {
    {"KeyDown", [](const PageTarget *t) { PageInput_KeyDown(t, 0x10041, INPUT_NO_CHAR, 3, 44); }, true,
     want_key(INPUT_KEY_DOWN, 0x10041, INPUT_NO_CHAR)},
    {"KeyUp", [](const PageTarget *t) { PageInput_KeyUp(t, 0x10041, INPUT_NO_CHAR, 3, 44); }, true,
     want_key(INPUT_KEY_UP, 0x10041, INPUT_NO_CHAR)},
    {"PenDown", [](const PageTarget *t) { PageInput_PenDown(t, 10, 20, 1, 4, 6, 44); }, false,
     want_pointer(INPUT_PEN_DOWN, 1, 4, 0, 6)},
    {"PenUp", [](const PageTarget *t) { PageInput_PenUp(t, 10, 20, 1, 4, 6, 44); }, false,
     want_pointer(INPUT_PEN_UP, 1, 4, 0, 6)},
    {"PenMove", [](const PageTarget *t) { PageInput_PenMove(t, 10, 20, 4, 44); }, false,
     want_pointer(INPUT_PEN_MOVE, -1, 4, 0, 0)},
    {"PenMoveFlagged", [](const PageTarget *t) { PageInput_PenMoveFlagged(t, 10, 20, 4, 44); }, false,
     want_pointer(INPUT_PEN_MOVE, -1, 4 | INPUT_MOD_PEN_HELD, 0, 0)},
    {"Wheel", [](const PageTarget *t) { PageInput_Wheel(t, 10, 20, 4, (uint32_t)-120, 3, 44); }, false,
     want_pointer(INPUT_WHEEL, -1, 4, (uint32_t)-120, 3)},
    {"Tap", [](const PageTarget *t) { PageInput_Tap(t, 10, 20, 1, 4, 6, 44); }, false,
     want_pointer(INPUT_TAP, 1, 4, 0, 6)},
    {"Pointer8", [](const PageTarget *t) { PageInput_Pointer8(t, 10, 20, 1, 4, 44); }, false,
     want_pointer(INPUT_DOUBLE_TAP, 1, 4, 0, 2)},
    {"Pointer9", [](const PageTarget *t) { PageInput_Pointer9(t, 10, 20, 1, 4, 6, 44); }, false,
     want_pointer(INPUT_CONTEXT, 1, 4, 0, 6)},
};

// Uses non-fatal checks, so one run reports every field that differs; the caller's trace names the
// entry and the target.
void expect_input(const InputEvent &want, const InputEvent &got)
{
    EXPECT_EQ(want.kind, got.kind);
    EXPECT_EQ(want.x, got.x);
    EXPECT_EQ(want.y, got.y);
    EXPECT_EQ(want.button, got.button);
    EXPECT_EQ(want.modifiers, got.modifiers);
    EXPECT_EQ(want.key_code, got.key_code);
    EXPECT_EQ(want.char_code, got.char_code);
    EXPECT_EQ(want.extra1, got.extra1);
    EXPECT_EQ(want.extra2, got.extra2);
    EXPECT_EQ(want.control, got.control);
    EXPECT_EQ(want.index, got.index);
    EXPECT_EQ(want.sub_item, got.sub_item);
    EXPECT_EQ(want.script_ref, got.script_ref);
}

// Calls every entry with every target and checks that the input arrives once, in the right place,
// or not at all.
TEST_F(InputEvents, PageInputEntriesByTargetKind)
{
    // Replaces an entry of a global record; TearDown puts the saved one back.
    InteractionLater.send_to_plugin = record_plugin;
    struct Target {
        PageTarget target;
        void *control;
        // The part number lands here or in sub_item, depending on the element mode. Option index
        // with part 4 gives index 4 and sub-item 0; sub-item with part 9 gives index -1 and
        // sub-item 9.
        int32_t index;
        uint32_t sub_item;
    } targets[] = {
        {target(PAGE_TARGET_WINDOW), nullptr, -1, 0},
        {target(PAGE_TARGET_FRAME), nullptr, -1, 0},
        {target(PAGE_TARGET_ELEMENT), &control, -1, 0},
        {target(PAGE_TARGET_ELEMENT, TARGET_MODE_OPTION_INDEX, 4), &control, 4, 0},
        {target(PAGE_TARGET_ELEMENT, TARGET_MODE_SUB_ITEM, 9), &control, -1, 9},
        {target(PAGE_TARGET_PLUGIN), nullptr, -1, 0},
    };
    for (const Entry &entry : kEntries) {
        for (const Target &t : targets) {
            SCOPED_TRACE(testing::Message() << entry.name << " target kind " << t.target.kind << " mode "
                                            << t.target.element_mode);
            inputs().clear();
            plugin_inputs.clear();
            entry.call(&t.target);
            int32_t kind = t.target.kind;
            // A key down on the window target reaches top, its focused frame, but a pen down on it
            // is dropped. On a frame target it is the other way round.
            bool served = kind == PAGE_TARGET_ELEMENT || kind == PAGE_TARGET_PLUGIN ||
                          (entry.key ? kind == PAGE_TARGET_WINDOW : kind == PAGE_TARGET_FRAME);
            // The table entry is constant and shared by all targets, so the fields that depend on
            // the target are filled into a copy.
            InputEvent want = entry.want;
            want.control = t.control;
            want.index = t.index;
            want.sub_item = t.sub_item;
            if (kind == PAGE_TARGET_PLUGIN) {
                EXPECT_TRUE(inputs().empty());
                // A hard check, because the first element is read next.
                ASSERT_EQ(1u, plugin_inputs.size());
                EXPECT_EQ(7, plugin_inputs[0].instance);
                EXPECT_EQ(top, plugin_inputs[0].frame);
                want.script_ref = 0;   // plug-ins get no script reference
                expect_input(want, plugin_inputs[0].input);
                continue;
            }
            EXPECT_TRUE(plugin_inputs.empty());
            ASSERT_EQ(served ? 1u : 0u, inputs().size());
            if (served)
                expect_input(want, inputs()[0]);
        }
    }
    // Without a target nothing breaks.
    for (const Entry &entry : kEntries)
        entry.call(nullptr);
    // The last target in the loop is the plug-in, whose pass leaves the page's inputs empty, so
    // anything found here would come from the null calls.
    EXPECT_TRUE(inputs().empty());
}

// A list pick is delivered for element targets alone, with the part turned into an index or
// sub-item as for the other inputs. The remaining kinds must record nothing.
TEST_F(InputEvents, ListPickGoesToTheElementsFrame)
{
    struct Case {
        PageTarget target;
        bool delivered;
        int32_t index;
        uint32_t sub_item;
    } cases[] = {
        {target(PAGE_TARGET_ELEMENT, TARGET_MODE_OPTION_INDEX, 3), true, 3, 0},
        {target(PAGE_TARGET_ELEMENT, TARGET_MODE_SUB_ITEM, 8), true, -1, 8},
        {target(PAGE_TARGET_ELEMENT), true, -1, 0},
        {target(PAGE_TARGET_FRAME), false, 0, 0},
        {target(PAGE_TARGET_WINDOW), false, 0, 0},
        {target(PAGE_TARGET_PLUGIN), false, 0, 0},
    };
    // Both descriptors start from an element target that would be delivered, so the one missing
    // field is what stops them.
    PageTarget no_control = target(PAGE_TARGET_ELEMENT);
    no_control.control = nullptr;
    PageTarget no_frame = target(PAGE_TARGET_ELEMENT);
    no_frame.frame = nullptr;
    for (const Case &c : cases) {
        inputs().clear();
        PageInput_SendEvent4110(&c.target);
        // Has to be fatal: with no input recorded, the reads of the first element below would be
        // out of range.
        ASSERT_EQ(c.delivered ? 1u : 0u, inputs().size()) << c.target.kind;
        if (!c.delivered)
            continue;
        EXPECT_EQ(INPUT_LIST_PICK, inputs()[0].kind);
        EXPECT_EQ(&control, inputs()[0].control);
        EXPECT_EQ(c.index, inputs()[0].index);
        EXPECT_EQ(c.sub_item, inputs()[0].sub_item);
    }
    inputs().clear();
    PageInput_SendEvent4110(&no_control);
    PageInput_SendEvent4110(&no_frame);
    PageInput_SendEvent4110(nullptr);
    EXPECT_TRUE(inputs().empty());
}

}  // namespace
