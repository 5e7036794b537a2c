// Key mapping, modifier bits and the delivery routine of the page canvas.
#include "shell/host/page_input.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/id_tree.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/heap_record.h"
#include "engine/core/tree_nodes.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_events.h"
#include "engine/widgets/widget_keys.h"
#include "engine/widgets/widgets.h"
#include "support/display_host.h"
#include "shell/test_app.h"
#include "support/focused_field.h"
#include "support/fake_layout.h"
#include "support/test_host.h"

namespace {

// Follows input from a Qt key or pen action to the page that receives it. Qt keys become virtual
// keys and then engine codes, and the PaneInput calls offer each event to widgets, to the target's
// hooks and lastly to a page. Recorder objects note which of these saw an event, so the tests
// check both the fields carried and the route taken. The widget entries, the observer and the
// handler table are shared by the tests, so a fixture or test that changes them must put them back
// before the next one runs.
TEST(PageInput, MapKeyToEngine)
{
    struct Case {
        int vk;
        int32_t code;
    } cases[] = {
        {3, 0x10003},   {8, 0x10008},   {9, 0x10009},   {12, 0x1000C},  {13, 0x1000A},  {44, 0x1009A},
        {45, 0x1009B},  {46, 0x1007F},  {47, 0x1009C},  {144, 0x10090}, {145, 0x10091}, {160, 0x10010},
        {161, 0x10010}, {162, 0x10011}, {163, 0x10011}, {164, 0x10012}, {165, 0x10012}, {16, 0x10010},
        {27, 0x1001B},  {40, 0x10028},  {41, 0x10000},  {43, 0x10000},  {48, 0x10030},  {57, 0x10039},
        {58, 0x10000},  {64, 0x10000},  {65, 0x10041},  {90, 0x1005A},  {91, 0x10000},  {95, 0x10000},
        {96, 0x10060},  {123, 0x1007B}, {124, 0x10000}, {0, 0x10000},   {15, 0x10000},  {255, 0x10000},
        {-1, 0x10000},  {0x10000, 0x10000},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MapKeyToEngine(c.vk), c.code) << c.vk;
}

// Checks both steps of the chain, so a failure shows which one went wrong. The keypad modifier
// changes the first step: Key_5 alone gives 53 and 0x10035, with the keypad it gives 101 and
// 0x10065. Key_Select does get a virtual key, 41, but that one has no engine code of its own and
// ends as 0x10000.
TEST(PageInput, QtKeysReachTheEngineCodes)
{
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        int vk;
        int32_t code;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, 13, 0x1000A},
        {Qt::Key_Enter, Qt::KeypadModifier, 13, 0x1000A},
        {Qt::Key_Delete, Qt::NoModifier, 46, 0x1007F},
        {Qt::Key_Backspace, Qt::NoModifier, 8, 0x10008},
        {Qt::Key_Backtab, Qt::ShiftModifier, 9, 0x10009},
        {Qt::Key_Select, Qt::NoModifier, 41, 0x10000},
        {Qt::Key_F12, Qt::NoModifier, 123, 0x1007B},
        {Qt::Key_F13, Qt::NoModifier, 124, 0x10000},
        {Qt::Key_F1, Qt::NoModifier, 112, 0x10070},
        {Qt::Key_Shift, Qt::ShiftModifier, 16, 0x10010},
        {Qt::Key_Control, Qt::NoModifier, 17, 0x10011},
        {Qt::Key_Alt, Qt::NoModifier, 18, 0x10012},
        {Qt::Key_PageUp, Qt::NoModifier, 33, 0x10021},
        {Qt::Key_End, Qt::NoModifier, 35, 0x10023},
        {Qt::Key_Home, Qt::NoModifier, 36, 0x10024},
        {Qt::Key_Left, Qt::NoModifier, 37, 0x10025},
        {Qt::Key_Down, Qt::NoModifier, 40, 0x10028},
        {Qt::Key_Print, Qt::NoModifier, 44, 0x1009A},
        {Qt::Key_Insert, Qt::NoModifier, 45, 0x1009B},
        {Qt::Key_A, Qt::NoModifier, 65, 0x10041},
        {Qt::Key_Z, Qt::ShiftModifier, 90, 0x1005A},
        {Qt::Key_5, Qt::NoModifier, 53, 0x10035},
        {Qt::Key_5, Qt::KeypadModifier, 101, 0x10065},
        {Qt::Key_Asterisk, Qt::KeypadModifier, 106, 0x1006A},
        {Qt::Key_Slash, Qt::KeypadModifier, 111, 0x1006F},
        {Qt::Key_NumLock, Qt::NoModifier, 144, 0x10090},
        {Qt::Key_Slash, Qt::NoModifier, 0, 0x10000},
        {Qt::Key_Eacute, Qt::NoModifier, 0, 0x10000},
    };
    for (const Case &c : cases) {
        int vk = VirtualKeyFromQt(c.key, c.modifiers);
        EXPECT_EQ(vk, c.vk) << std::hex << c.key;
        // Uses the computed vk and not the table's, so the whole path is tested as a real key
        // takes it.
        EXPECT_EQ(MapKeyToEngine(vk), c.code) << std::hex << c.key;
    }
}

TEST(PageInput, ModifierBits)
{
    EXPECT_EQ(EngineModifiers(Qt::NoModifier, Qt::NoButton, false), 0u);
    // The bits add up independently: 1, 2 and 8 make 11 for the three modifiers together.
    EXPECT_EQ(EngineModifiers(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, Qt::NoButton, false),
              1u | 2u | 8u);
    EXPECT_EQ(EngineModifiers(Qt::MetaModifier, Qt::RightButton | Qt::MiddleButton, true), 16u | 32u | 64u);
    // The left button sets no bit, unlike the other buttons above.
    EXPECT_EQ(EngineModifiers(Qt::NoModifier, Qt::LeftButton, false), 0u);

    // Qt cannot build a QWidget before the application object exists, so this must come before the
    // widget below.
    TestApp();
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    // Stands for the owner of the capture; the test uses its address and never its value.
    int holder;
    PaneInput_SetCaptured(&holder);
    EXPECT_NE(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    // Clears the pane's own capture first, so the bit seen after grabMouse() can come from the
    // widget alone.
    PaneInput_SetCaptured(nullptr);
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    // Any widget that grabs the pen counts too.
    QWidget widget;
    // Qt lets only visible widgets grab the mouse, so the widget is shown first.
    widget.show();
    widget.grabMouse();
    EXPECT_NE(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    widget.releaseMouse();
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
}

// One report of the observer: a copy of the event, and whether it went to a widget instead of
// through the table.
struct Seen {
    PaneInput event;
    bool to_widget;
};

// Listens at several places at once: as the target's hooks, as the context of the widget entries
// and of the observer, and through g_recorder for the focused field. Each place fills its own
// list, so comparing the lists tells which way an event went.
struct Recorder : PageInputHooks {
    std::vector<Seen> seen;
    std::vector<PaneInput> widget;
    std::vector<int32_t> hooked;
    // Filled by control_key, whether or not the field is editing.
    std::vector<WidgetKeyEvent> control_keys;
    // The answer of all four hooks, the wheel's included; true ends the delivery there.
    bool take_keys = false;
    // The answer to the widget entries' question whether the target has a widget for the event.
    bool under_pen = false;
    // The kind is noted before the answer is given, so taken events are in the list too.
    bool KeyDownHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
    bool KeyUpHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
    bool CharHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
    bool WheelHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
};
// control_key gets no context argument, so it finds the recorder here. SetUp points it at the
// fixture's rec_, which lives no longer than the test.
Recorder *g_recorder;

// The focused control's key slot: records the key.
int control_key(WidgetHandle, void *event)
{
    g_recorder->control_keys.push_back(WidgetKeyEvent_Of(event));
    return 1;
}

// Every kind once, to a target.
void SendAll(const PageInputTarget &t)
{
    PaneInput_KeyDown(t, 0x1000A, 1);
    PaneInput_Char(t, 'a', 0);
    PaneInput_KeyUp(t, 0x1000A, 1);
    // The modifiers 3 are passed to all three pen events, but the tests expect just the move to
    // carry them; down and up arrive with 0.
    PaneInput_Pen(t, PAGE_PEN_DOWN, 5, 6, 3);
    PaneInput_Pen(t, PAGE_PEN_UP, 5, 6, 3);
    PaneInput_Pen(t, PAGE_PEN_MOVE, 7, 8, 3);
    // Position 9,10, modifiers 16, a turn of -240 and 6 lines: two notches of 120, three lines
    // each.
    PaneInput_Wheel(t, 9, 10, 16, -240, 6);
    PaneInput_Pen(t, PAGE_TAP, 5, 6);
}

// A window whose focused text field is what keys reach first.
class Delivery : public EngineTest {
protected:
    // Builds the field first, then connects rec_ to the field, the widget entries and the
    // observer. The callbacks get rec_ by address, so a test that wants empty lists assigns a new
    // Recorder to it and the connections stay valid.
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_TRUE(keys_.Make(control_key));
        field_ = keys_.field;
        g_recorder = &rec_;
        entries_ = PageWidgetEntries{
            &rec_,
            [](void *c, const PaneInput &) { return static_cast<Recorder *>(c)->under_pen; },
            [](void *c, const PaneInput &e) { static_cast<Recorder *>(c)->widget.push_back(e); },
        };
        PaneInput_SetWidgetEntries(&entries_);
        PaneInput_SetObserver(
            [](void *c, const PaneInput &e, bool w) { static_cast<Recorder *>(c)->seen.push_back({e, w}); }, &rec_);
    }
    // Disconnects the callbacks that point into this fixture before its members go, then drops the
    // field before the base class ends the engine, in the reverse order of SetUp.
    void TearDown() override
    {
        PaneInput_SetWidgetEntries(nullptr);
        PaneInput_SetObserver(nullptr, nullptr);
        // The table outlives the test, so a skip flag set by one test would otherwise change the
        // route in the next.
        PaneInput_Table()->flags = 0;
        keys_.Drop();
        EngineTest::TearDown();
    }
    void SetEditing(bool on) { keys_.SetEditing(on); }
    // Has a window and hooks but no engine context and no frame, so what nobody takes ends without
    // reaching a page.
    PageInputTarget Target() { return PageInputTarget{nullptr, &window_, nullptr, &rec_}; }
    std::vector<int32_t> WidgetKinds() const
    {
        std::vector<int32_t> kinds;
        for (const PaneInput &e : rec_.widget)
            kinds.push_back(e.kind);
        return kinds;
    }
    Recorder rec_;
    PageWidgetEntries entries_;
    FocusedField keys_;
    // Refers to the window inside keys_, which is declared before it and so already exists when
    // the reference is bound.
    BrowserWindow &window_ = keys_.window;
    WidgetHandle field_ = nullptr;
};

TEST_F(Delivery, EveryKindCarriesItsWords)
{
    SendAll(Target());
    // Stops here on a wrong count, since the loop below indexes eight entries.
    ASSERT_EQ(rec_.seen.size(), 8u);
    // The expected fields in SendAll's order. Keys and characters carry no position; the character
    // travels in key with 0x10000 in value, while real keys have 0xFFFF there.
    struct Want {
        int32_t kind, x, y, key;
        uint32_t modifiers;
        int32_t value, delta, lines;
    } want[] = {
        {PAGE_KEY_DOWN, 0, 0, 0x1000A, 1, 0xFFFF, 0, 0}, {PAGE_CHAR, 0, 0, 'a', 0, 0x10000, 0, 0},
        {PAGE_KEY_UP, 0, 0, 0x1000A, 1, 0xFFFF, 0, 0},   {PAGE_PEN_DOWN, 5, 6, 0, 0, 0, 0, 0},
        {PAGE_PEN_UP, 5, 6, 0, 0, 0, 0, 0},              {PAGE_PEN_MOVE, 7, 8, 0, 3, 0, 0, 0},
        {PAGE_WHEEL, 9, 10, 0, 16, 0, -240, 6},          {PAGE_TAP, 5, 6, 0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < 8; i++) {
        const PaneInput &e = rec_.seen[i].event;
        EXPECT_EQ(e.kind, want[i].kind);
        EXPECT_EQ(e.x, want[i].x) << i;
        EXPECT_EQ(e.y, want[i].y) << i;
        EXPECT_EQ(e.key, want[i].key) << i;
        EXPECT_EQ(e.modifiers, want[i].modifiers) << i;
        EXPECT_EQ(e.value, want[i].value) << i;
        EXPECT_EQ(e.delta, want[i].delta) << i;
        EXPECT_EQ(e.lines, want[i].lines) << i;
        EXPECT_FALSE(rec_.seen[i].to_widget);
    }
    // The scroller's rows of the table saw the keys, the character and the
    // wheel, in the engine's record that the hooks read back.
    EXPECT_EQ(rec_.hooked, (std::vector<int32_t>{PAGE_KEY_DOWN, PAGE_CHAR, PAGE_KEY_UP, PAGE_WHEEL}));
    EXPECT_TRUE(rec_.widget.empty());
    // The focused field was offered the keys and the character; not editing, it let them pass.
    ASSERT_EQ(3u, rec_.control_keys.size());
    EXPECT_EQ(WIDGET_EVENT_KEY_DOWN, rec_.control_keys[0].kind);
    EXPECT_EQ(0x1000Au, rec_.control_keys[0].key_code);
    EXPECT_EQ(INPUT_NO_CHAR, rec_.control_keys[0].character);
    EXPECT_EQ(1u, rec_.control_keys[0].modifiers);
    // The field gets a character as a second key down, with no key code and the character filled
    // in; that is how it tells the two apart.
    EXPECT_EQ(WIDGET_EVENT_KEY_DOWN, rec_.control_keys[1].kind);
    EXPECT_EQ(INPUT_NO_KEY, rec_.control_keys[1].key_code);
    EXPECT_EQ((uint32_t)'a', rec_.control_keys[1].character);
    EXPECT_EQ(WIDGET_EVENT_KEY_UP, rec_.control_keys[2].kind);
}

TEST_F(Delivery, AnEditingControlTakesTheKeys)
{
    // The editing field takes keys and characters, never pen events.
    SetEditing(true);
    SendAll(Target());
    EXPECT_EQ(WidgetKinds(), (std::vector<int32_t>{PAGE_KEY_DOWN, PAGE_CHAR, PAGE_KEY_UP}));
    EXPECT_EQ(3u, rec_.control_keys.size());
    // The wheel is not offered to the editing field, so it alone still comes to the hooks.
    EXPECT_EQ(rec_.hooked, (std::vector<int32_t>{PAGE_WHEEL}));
    // Without a focused control nothing is taken.
    rec_ = Recorder{};
    (void)Widget_Blur(field_);
    // Editing is still switched on, so it is the lost focus that sends the keys back to the hooks.
    SendAll(Target());
    EXPECT_TRUE(rec_.widget.empty());
    EXPECT_TRUE(rec_.control_keys.empty());
    EXPECT_EQ(rec_.hooked.size(), 4u);
}

TEST_F(Delivery, WithTheToolkitsOwnEntriesAKeyTheEditingControlTookIsNotDeliveredAgain)
{
    // A null pointer replaces the fixture's recording entries with the toolkit's own, which hand
    // the keys to the real field.
    PaneInput_SetWidgetEntries(nullptr);
    SetEditing(true);
    PaneInput_KeyDown(Target(), 0x10041, 0);
    PaneInput_Char(Target(), 'a', 0);
    PaneInput_KeyUp(Target(), 0x10041, 0);
    // Three inputs give three records: a second delivery of a key the field had already taken
    // would make more.
    ASSERT_EQ(3u, rec_.control_keys.size());
    EXPECT_EQ(0x10041u, rec_.control_keys[0].key_code);
    EXPECT_EQ((uint32_t)'a', rec_.control_keys[1].character);
    EXPECT_EQ(WIDGET_EVENT_KEY_UP, rec_.control_keys[2].kind);
    EXPECT_TRUE(rec_.hooked.empty());
}

TEST_F(Delivery, TheTablesPrefiltersSendTargetWidgetsTheirKinds)
{
    // A target with a widget takes key down to pen move (the rows with a
    // pre-filter); the wheel and the tap go through the table.
    rec_.under_pen = true;
    SendAll(Target());
    EXPECT_EQ(WidgetKinds(), (std::vector<int32_t>{PAGE_KEY_DOWN, PAGE_CHAR, PAGE_KEY_UP, PAGE_PEN_DOWN,
                                                   PAGE_PEN_UP, PAGE_PEN_MOVE}));
    EXPECT_EQ(rec_.hooked, (std::vector<int32_t>{PAGE_WHEEL}));
    // Relies on the order of the kinds: those from key down to pen move are numbered below
    // PAGE_WHEEL, the wheel and the tap are not.
    for (const Seen &s : rec_.seen)
        EXPECT_EQ(s.to_widget, s.event.kind < PAGE_WHEEL) << s.event.kind;

    // A busy table skips the pre-filters: everything goes through it.
    rec_ = Recorder{};
    // The new Recorder cleared this; it is set again so that a skipped pre-filter, and not a
    // missing widget, explains the empty list below.
    rec_.under_pen = true;
    PaneInput_Table()->flags |= INPUT_TABLE_SKIP_PREFILTERS;
    SendAll(Target());
    EXPECT_TRUE(rec_.widget.empty());
    EXPECT_EQ(rec_.hooked.size(), 4u);
}

TEST_F(Delivery, TakenByTheHooksNeverReachesFurther)
{
    rec_.take_keys = true;
    SendAll(Target());
    // Four of the eight events have a hook: key down, character, key up and wheel. Each hook is
    // asked once, even when it takes the event.
    EXPECT_EQ(rec_.hooked.size(), 4u);
    EXPECT_TRUE(rec_.widget.empty());
    // Without hooks every event goes on (to no engine here: nothing breaks).
    PageInputTarget bare{nullptr, nullptr, nullptr, nullptr};
    SendAll(bare);
    EXPECT_EQ(rec_.hooked.size(), 4u);
}

TEST_F(Delivery, PageEventsComeBackWithTheirDefaultLeftToTheEngine)
{
    // The table's scroller rows decline input built from a page event:
    // its hooks ran when the input came in.
    InputHandlerTable *table = PaneInput_Table();
    for (int32_t index : {PAGE_KEY_DOWN, PAGE_CHAR, PAGE_KEY_UP, PAGE_WHEEL}) {
        ASSERT_NE(nullptr, table->handlers[index]);
        HostInputEvent e{};
        e.handler_index = index;
        e.target_kind = HOST_TARGET_WINDOW;
        e.flags = HOST_INPUT_FROM_PAGE;
        // A result of 0 means the row declined the event, which leaves the default action to the
        // engine.
        EXPECT_EQ(0u, InputEvent_Dispatch(table, &e)) << index;
    }
    EXPECT_TRUE(rec_.hooked.empty());

    // The real case: the page's key event comes back while its input is
    // being delivered (the page dispatches it at once). The hook runs once.
    struct Reentering : Recorder {
        // Lets the hook dispatch just once. If the nested event did run the hook again, the test
        // would otherwise recurse without end instead of failing on the count.
        bool inside = false;
        // Starts at a value other than the expected 0, so the check fails if the hook never ran.
        uint32_t nested = 99;
        bool KeyDownHook(const PaneInput &e) override
        {
            (void)Recorder::KeyDownHook(e);
            if (!inside) {
                inside = true;
                HostInputEvent page{};
                page.handler_index = INPUT_INDEX_KEY_DOWN;
                page.target_kind = HOST_TARGET_WINDOW;
                page.flags = HOST_INPUT_FROM_PAGE;
                page.key_or_button = (uint32_t)e.key;
                // Runs while the outer PaneInput_KeyDown is still under way, which is the moment
                // the row must recognise a page event by its flag.
                nested = InputEvent_Dispatch(PaneInput_Table(), &page);
                inside = false;
            }
            return false;
        }
    } hooks;
    PaneInput_KeyDown(PageInputTarget{nullptr, &window_, nullptr, &hooks}, 0x10028, 0);
    EXPECT_EQ(0u, hooks.nested);
    // The outer input accounts for the one entry; a nested run of the hook would make it two.
    EXPECT_EQ(1u, hooks.hooked.size());
    for (int32_t index : {INPUT_INDEX_PEN_DOWN, INPUT_INDEX_PEN_UP, INPUT_INDEX_PEN_MOVE, INPUT_INDEX_TAP,
                          INPUT_INDEX_DOUBLE_TAP, INPUT_INDEX_CONTEXT})
        EXPECT_EQ(nullptr, table->handlers[index]) << index;
    EXPECT_TRUE(rec_.hooked.empty());
}

// A counted record standing for a script's event object: its release
// callback notes that the delivery let it go.
int released_notes;
void note_release(IdTree *, intptr_t, intptr_t) { released_notes++; }

// Hangs a counted record with a release callback on the table as its pending script reference,
// then delivers two keys. The first must release the record and clear the reference, the second
// must find nothing to release.
TEST_F(Delivery, TheScriptRecordOfTheInputEndsWithIt)
{
    EngineContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ASSERT_EQ(1, IdTree_Init(&ctx.tree));
    int32_t record = IdTree_NewNode(&ctx.tree, sizeof(int32_t));
    ASSERT_NE(0, record);
    // With a count of one, a single release is the last one and runs the entry's callback.
    int32_t count = 1;
    Node_Write(&ctx.tree, record, &count, sizeof count);
    CountedRecordEntry entry{nullptr, 0, note_release, 0};
    int32_t entry_id = IdTree_NewNode(&ctx.tree, sizeof entry);
    Node_Write(&ctx.tree, entry_id, &entry, sizeof entry);
    Node_Append(&ctx.tree, record, entry_id);

    InputHandlerTable *table = PaneInput_Table();
    // The reference is just a number in a tree, so the table also needs the context that holds
    // this tree.
    table->context = &ctx;
    table->script_ref = record;
    released_notes = 0;
    PaneInput_KeyDown(Target(), 0x10041, 0);
    EXPECT_EQ(1, released_notes);
    EXPECT_EQ(0, table->script_ref);
    // Nothing pending: nothing released.
    PaneInput_KeyDown(Target(), 0x10041, 0);
    EXPECT_EQ(1, released_notes);
    // ctx is a local variable, while the table stays in use after the test; it must not keep the
    // pointer.
    table->context = nullptr;
    // The pages are freed through their table, so the table itself goes last.
    HandleArray_FreeAll(&ctx.tree.pages);
    Heap_Free(ctx.tree.pages.table);
}

// Delivery to a real window whose frames record their page input.
// A tap over a child frame's view (an iframe or a frame of a frameset)
// belongs to the child frame's page, which only the view knows: with the
// toolkit's own entries it goes the widgets' way, as the pen down and up
// before it, and reaches the page through the view's target in the view's
// coordinates. A tap on the root view stays with the table.
struct TapSeen {
    int32_t kind;
    DocumentFrame *frame;
    int32_t x, y;
};
// The page input callbacks are plain functions without a capture, so the taps are collected in a
// global that SetUp and each case clear.
std::vector<TapSeen> g_taps;

class TapOnChildView : public EngineTest {
protected:
    static constexpr uintptr_t CANVAS = 0x5000;
    static void Tap(const PageTarget *t, int32_t x, int32_t y, int32_t, uint32_t, uint32_t, int32_t)
    {
        g_taps.push_back({t->kind, t->frame, x, y});
    }
    // Builds a small window by hand: a widget system on a recording display, a root view, and a
    // visible child view bound to child_frame_. The later steps use what the earlier ones made, so
    // the order matters.
    void SetUp() override
    {
        EngineTest::SetUp();
        g_taps.clear();
        // Only the tap is recorded; the other callbacks do nothing, so g_taps holds no other kind
        // of input.
        page_input_ = WidgetPageInput{
            [](const PageTarget *, uint32_t, uint32_t, uint32_t, int32_t) {},
            [](const PageTarget *, uint32_t, uint32_t, uint32_t, int32_t) {},
            [](const PageTarget *, int32_t, int32_t, uint32_t, int32_t) {},
            [](const PageTarget *, int32_t, int32_t, uint32_t, int32_t) {},
            [](const PageTarget *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) {},
            [](const PageTarget *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) {},
            [](const PageTarget *, int32_t, int32_t, uint32_t, uint32_t, uint32_t, int32_t) {},
            Tap,
            [](const PageTarget *, int32_t, int32_t, int32_t, uint32_t, int32_t) {},
            [](const PageTarget *, int32_t, int32_t, int32_t, uint32_t, uint32_t, int32_t) {},
            nullptr,
        };
        WidgetEvent_SetPageInput(&page_input_);
        PaneInput_SetWidgetEntries(nullptr);
        ASSERT_EQ(1, WidgetSystem_Init(&system_, engine_.get(), &slot_));
        Display_Init(&system_.displays[0], &system_.plugin_displays[0], &host_.array, &host_.plugin_array);
        system_.host_arrays[0] = &host_.array;
        system_.host_plugin_arrays[0] = &host_.plugin_array;
        // The view and its clip cover 300 by 200 pixels, so all the points of the test lie inside
        // the root view.
        host_.view_width = 300;
        host_.view_height = 200;
        host_.clip = {0, 0, 300, 200};
        owner_ = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
        ASSERT_NE(nullptr, owner_);
        ASSERT_EQ(1, WindowView_Init(owner_, engine_.get(), &window_));
        // The test's target names nothing but the window, so the views have to be found from
        // there.
        window_.window_view = owner_;
        root_ = RootView_Create(owner_, CANVAS, 0);
        ASSERT_NE(nullptr, root_);
        DisplayView view = nullptr;
        ASSERT_EQ(1, system_.displays[0].create_child_view((void *)0x7000, nullptr, root_, nullptr, &view));
        child_ = (WidgetHandle)view;
        child_frame_.window = &window_;
        system_.displays[0].bind_frame(child_, &child_frame_);
        // Left, top, width and height: the child covers x 40 to 139 and y 30 to 109, so 139,109 is
        // its last pixel.
        Rect rect = {40, 30, 100, 80};
        View_SetRect(child_, &rect);
        Widget_Methods(child_).show(child_, 1);
    }
    // Children go before their parents and the widget classes after the views. The null checks
    // matter because a failed ASSERT in SetUp leaves the later pointers unset and TearDown still
    // runs.
    void TearDown() override
    {
        if (child_)
            Widget_Destroy(child_);
        if (root_)
            Widget_Destroy(root_);
        if (owner_)
            WindowView_Free(&owner_);
        WidgetSystem_FreeClasses(&system_);
        WidgetEvent_SetPageInput(nullptr);
        EngineTest::TearDown();
    }
    std::unique_ptr<EngineContext> engine_{new EngineContext()};
    WidgetSystem system_;
    WidgetSystem *slot_ = &system_;
    RecordingDisplayHost host_;
    WidgetPageInput page_input_;
    BrowserWindow window_{};
    WindowView *owner_ = nullptr;
    WidgetHandle root_ = nullptr, child_ = nullptr;
    // The test compares its address to know which frame a tap was delivered to.
    DocumentFrame child_frame_{};
};

TEST_F(TapOnChildView, ReachesTheChildFramesPage)
{
    struct Case {
        int32_t x, y;
        bool to_child;
    } cases[] = {{50, 40, true}, {139, 109, true}, {10, 10, false}, {200, 150, false}};
    for (const Case &c : cases) {
        g_taps.clear();
        PaneInput_Pen(PageInputTarget{nullptr, &window_, nullptr, nullptr}, PAGE_TAP, c.x, c.y, 0);
        if (!c.to_child) {
            EXPECT_TRUE(g_taps.empty()) << c.x << "," << c.y;
            continue;
        }
        ASSERT_EQ(1u, g_taps.size()) << c.x << "," << c.y;
        EXPECT_EQ(PAGE_TARGET_FRAME, g_taps[0].kind);
        EXPECT_EQ(&child_frame_, g_taps[0].frame);
        // The view's corner is taken off: 50,40 arrives as 10,10 and 139,109 as 99,79.
        EXPECT_EQ(c.x - 40, g_taps[0].x);
        EXPECT_EQ(c.y - 30, g_taps[0].y);
    }
}

class DeliveryToPage : public LayoutWindowTest {
protected:
    void SetUp() override
    {
        LayoutWindowTest::SetUp();
        show_page(top);
        // Keys follow the window's focused frame and not the target's, so it must be set for them
        // to reach top.
        window->focus_frame = top;
    }
};

TEST_F(DeliveryToPage, WhatNoHandlerTakesReachesThePage)
{
    Recorder hooks;
    SendAll(PageInputTarget{&ctx, window, top, &hooks});
    // The same eight inputs as the page's events. The character comes as a key down without a key
    // code; the pen move and the wheel have button -1. The wheel keeps its turn in extra1 as an
    // unsigned number, -240 becoming 4294967056, and its lines in extra2.
    struct Want {
        int32_t kind, x, y, button;
        uint32_t modifiers, key, character, extra1, extra2;
    } want[] = {
        {INPUT_KEY_DOWN, 0, 0, 0, 1, 0x1000A, INPUT_NO_CHAR, 0, 0},
        {INPUT_KEY_DOWN, 0, 0, 0, 0, INPUT_NO_KEY, 'a', 0, 0},
        {INPUT_KEY_UP, 0, 0, 0, 1, 0x1000A, INPUT_NO_CHAR, 0, 0},
        {INPUT_PEN_DOWN, 5, 6, 0, 0, INPUT_NO_KEY, INPUT_NO_CHAR, 0, 0},
        {INPUT_PEN_UP, 5, 6, 0, 0, INPUT_NO_KEY, INPUT_NO_CHAR, 0, 0},
        {INPUT_PEN_MOVE, 7, 8, -1, 3, INPUT_NO_KEY, INPUT_NO_CHAR, 0, 0},
        {INPUT_WHEEL, 9, 10, -1, 16, INPUT_NO_KEY, INPUT_NO_CHAR, (uint32_t)-240, 6},
        {INPUT_TAP, 5, 6, 0, 0, INPUT_NO_KEY, INPUT_NO_CHAR, 0, 0},
    };
    const std::vector<InputEvent> &got = layout.page(top).inputs;
    ASSERT_EQ(8u, got.size());
    for (size_t i = 0; i < 8; i++) {
        EXPECT_EQ(want[i].kind, got[i].kind) << i;
        EXPECT_EQ(want[i].x, got[i].x) << i;
        EXPECT_EQ(want[i].y, got[i].y) << i;
        EXPECT_EQ(want[i].button, got[i].button) << i;
        EXPECT_EQ(want[i].modifiers, got[i].modifiers) << i;
        EXPECT_EQ(want[i].key, got[i].key_code) << i;
        EXPECT_EQ(want[i].character, got[i].char_code) << i;
        EXPECT_EQ(want[i].extra1, got[i].extra1) << i;
        EXPECT_EQ(want[i].extra2, got[i].extra2) << i;
        EXPECT_EQ(nullptr, got[i].control) << i;
    }
    // The hooks were asked first and declined, so running them does not keep an event from the
    // page.
    EXPECT_EQ(hooks.hooked.size(), 4u);

    // What the hooks take stays away from the page; keys go to the
    // window's focused frame, pointer input to the pane's frame.
    DocumentFrame *other = child(top);
    ASSERT_NE(nullptr, other);
    // Makes the focused frame differ from the target's frame, so the two routes can be told apart.
    window->focus_frame = other;
    layout.page(top).inputs.clear();
    hooks.take_keys = true;
    SendAll(PageInputTarget{&ctx, window, top, &hooks});
    EXPECT_EQ(4u, layout.page(top).inputs.size());   // pen down, up, move and tap; the hook took the wheel
    for (const InputEvent &e : layout.page(top).inputs)
        EXPECT_TRUE(e.kind != INPUT_KEY_DOWN && e.kind != INPUT_KEY_UP);
    hooks.take_keys = false;
    layout.page(top).inputs.clear();
    // The target still names top, yet the key must arrive at other, the focused frame.
    PaneInput_KeyDown(PageInputTarget{&ctx, window, top, &hooks}, 0x10041, 0);
    EXPECT_TRUE(layout.page(top).inputs.empty());
    ASSERT_EQ(1u, layout.page(other).inputs.size());
    EXPECT_EQ(0x10041u, layout.page(other).inputs[0].key_code);
}

}  // namespace
