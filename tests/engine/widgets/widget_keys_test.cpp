// widget_keys_test.cpp: keys handed to the window's focused control first.
#include "engine/widgets/widget_keys.h"

#include <cstring>
#include <vector>

#include "engine/core/browser_window.h"
#include "support/focused_field.h"
#include "support/test_host.h"

namespace {

// What the text field's key slots received, and what they do then.
struct KeySlots {
    // Copies rather than pointers, so a test can still read each event after the send that
    // delivered it has returned.
    std::vector<WidgetKeyEvent> seen;
    bool activate = false;   // the key starts native editing
    bool blur = false;       // the key moves the focus away
};
KeySlots slots;
// A widget slot is a plain function with no context argument, so key_slot reaches the fixture's
// field through this pointer.
class FocusedField *g_field;

// Records the event before it acts on it, so a key that blurs the field still counts as seen. It
// returns 1 every time, yet several sends below answer 0: the answer comes from the control's
// state afterwards, not from this value.
int key_slot(WidgetHandle widget, void *event)
{
    slots.seen.push_back(WidgetKeyEvent_Of(event));
    if (slots.activate)
        g_field->SetEditing(true);
    if (slots.blur)
        (void)Widget_Blur(widget);
    return 1;
}

class WidgetKeys : public EngineTest {
protected:
    FocusedField keys;
    BrowserWindow &window = keys.window;
    WindowView &owner = keys.owner;
    WidgetHandle field = nullptr;

    void SetUp() override
    {
        EngineTest::SetUp();
        // Set before Make hands over key_slot, so the slot never finds the pointer unset.
        g_field = &keys;
        ASSERT_TRUE(keys.Make(key_slot));
        field = keys.field;
        // Reset last, which drops anything recorded while the field was being made.
        slots = KeySlots{};
    }
    void TearDown() override
    {
        keys.Drop();
        EngineTest::TearDown();
    }
    static HostInputEvent key(int32_t index, uint32_t code, uint32_t character)
    {
        HostInputEvent e{};
        e.handler_index = index;
        e.key_or_button = code;
        e.char_or_x = character;
        // Fixed non-zero values, so the table test can tell that modifiers and reference were
        // carried across and not just left at zero.
        e.modifiers = 2;
        e.reference = 5;
        return e;
    }
};

TEST_F(WidgetKeys, NoFocusedControlTakesNothing)
{
    (void)Widget_Blur(field);
    HostInputEvent e = key(INPUT_INDEX_KEY_DOWN, 0x10041, INPUT_NO_CHAR);
    EXPECT_EQ(0u, Focus_SendToFocusedWidget(&window, &e));
    EXPECT_TRUE(slots.seen.empty());
    BrowserWindow bare;
    // An all-zero window has no view to look in for a focused control, and the send must answer 0
    // without following that pointer.
    std::memset(&bare, 0, sizeof bare);
    EXPECT_EQ(0u, Focus_SendToFocusedWidget(&bare, &e));
    EXPECT_EQ(0u, Focus_SendToFocusedWidget(nullptr, &e));
}

TEST_F(WidgetKeys, TheFocusedControlReceivesKeysAndAnswersWhetherActive)
{
    (void)Widget_Focus(field);
    ASSERT_EQ(field, owner.focused_control);
    struct Case {
        int32_t index;
        uint32_t code, character;
        // active_before is set before the send, activate during it. The Enter row goes from false
        // to true and expects 1, so activity is read after the slot has run.
        bool active_before, activate;
        int32_t slot_kind;   // -1: not delivered
        uint32_t result;
    } cases[] = {
        {INPUT_INDEX_KEY_DOWN, 0x10041, INPUT_NO_CHAR, false, false, WIDGET_EVENT_KEY_DOWN, 0},
        {INPUT_INDEX_KEY_PRESS, INPUT_NO_KEY, 'a', false, false, WIDGET_EVENT_KEY_DOWN, 0},
        {INPUT_INDEX_KEY_UP, 0x10041, INPUT_NO_CHAR, false, false, WIDGET_EVENT_KEY_UP, 0},
        {INPUT_INDEX_KEY_DOWN, 0x1000A, INPUT_NO_CHAR, false, true, WIDGET_EVENT_KEY_DOWN, 1},   // Enter starts editing
        {INPUT_INDEX_KEY_PRESS, INPUT_NO_KEY, 'b', true, false, WIDGET_EVENT_KEY_DOWN, 1},
        {INPUT_INDEX_PEN_DOWN, 0, 0, true, false, -1, 0},   // pointer input is not a key
        {INPUT_INDEX_WHEEL, 0, 0, true, false, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // Every row sets its own starting state, because a row with activate leaves the field
        // editing.
        keys.SetEditing(c.active_before);
        slots = KeySlots{};
        slots.activate = c.activate;
        HostInputEvent e = key(c.index, c.code, c.character);
        EXPECT_EQ(c.result, Focus_SendToFocusedWidget(&window, &e));
        if (c.slot_kind < 0) {
            EXPECT_TRUE(slots.seen.empty());
            continue;
        }
        // An ASSERT, since the next line reads element 0.
        ASSERT_EQ(1u, slots.seen.size());
        const WidgetKeyEvent &k = slots.seen[0];
        EXPECT_EQ(c.slot_kind, k.kind);
        EXPECT_EQ(field, k.widget);
        EXPECT_EQ(c.code, k.key_code);
        EXPECT_EQ(c.character, k.character);
        EXPECT_EQ(2u, k.modifiers);
        EXPECT_EQ(5, k.reference);
    }
}

TEST_F(WidgetKeys, AControlThatGivesTheFocusUpDoesNotTakeTheKey)
{
    (void)Widget_Focus(field);
    // With editing on, a delivered key would answer 1, as in the 'b' row above. The 0 expected
    // here can therefore only come from the lost focus.
    keys.SetEditing(true);
    slots.blur = true;
    HostInputEvent e = key(INPUT_INDEX_KEY_DOWN, 0x10009, INPUT_NO_CHAR);
    EXPECT_EQ(0u, Focus_SendToFocusedWidget(&window, &e));
    EXPECT_EQ(1u, slots.seen.size());
    EXPECT_EQ(nullptr, owner.focused_control);
}

}  // namespace
