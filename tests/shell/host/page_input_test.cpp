// Key mapping, modifier bits and the delivery routine of the page canvas.
#include "shell/host/page_input.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <vector>

#include "shell/test_app.h"

namespace {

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
        EXPECT_EQ(MapKeyToEngine(vk), c.code) << std::hex << c.key;
    }
}

TEST(PageInput, ModifierBits)
{
    EXPECT_EQ(EngineModifiers(Qt::NoModifier, Qt::NoButton, false), 0u);
    EXPECT_EQ(EngineModifiers(Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, Qt::NoButton, false),
              1u | 2u | 8u);
    EXPECT_EQ(EngineModifiers(Qt::MetaModifier, Qt::RightButton | Qt::MiddleButton, true), 16u | 32u | 64u);
    EXPECT_EQ(EngineModifiers(Qt::NoModifier, Qt::LeftButton, false), 0u);

    TestApp();
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    int holder;
    PageInput_SetCaptured(&holder);
    EXPECT_NE(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    PageInput_SetCaptured(nullptr);
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    // Any widget that grabs the pen counts too.
    QWidget widget;
    widget.show();
    widget.grabMouse();
    EXPECT_NE(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
    widget.releaseMouse();
    EXPECT_EQ(GetEngineModifierState() & ENGINE_MOD_CAPTURE, 0u);
}

struct Seen {
    PaneInput event;
    bool to_widget;
};

struct Recorder : PageInputHooks {
    std::vector<Seen> seen;
    std::vector<PaneInput> widget;
    std::vector<int32_t> hooked;
    bool take_keys = false;
    bool focused = false;
    bool under_pen = false;
    bool KeyDownHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
    bool KeyUpHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
    bool CharHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
    bool WheelHook(const PaneInput &e) override { hooked.push_back(e.kind); return take_keys; }
};

class Delivery : public ::testing::Test {
protected:
    void SetUp() override
    {
        entries_ = PageWidgetEntries{
            &rec_,
            [](void *c, const PaneInput &) { return static_cast<Recorder *>(c)->focused; },
            [](void *c, const PaneInput &) { return static_cast<Recorder *>(c)->under_pen; },
            [](void *c, const PaneInput &e) { static_cast<Recorder *>(c)->widget.push_back(e); },
        };
        PageInput_SetWidgetEntries(&entries_);
        PageInput_SetObserver(
            [](void *c, const PaneInput &e, bool w) { static_cast<Recorder *>(c)->seen.push_back({e, w}); }, &rec_);
    }
    void TearDown() override
    {
        PageInput_SetWidgetEntries(nullptr);
        PageInput_SetObserver(nullptr, nullptr);
    }
    void SendAll(const PageInputTarget &t)
    {
        PageInput_KeyDown(t, 0x1000A, 1);
        PageInput_Char(t, 'a', 0);
        PageInput_KeyUp(t, 0x1000A, 1);
        PageInput_Pen(t, PAGE_PEN_DOWN, 5, 6, 3);
        PageInput_Pen(t, PAGE_PEN_UP, 5, 6, 3);
        PageInput_Pen(t, PAGE_PEN_MOVE, 7, 8, 3);
        PageInput_Wheel(t, 9, 10, 16, -240, 6);
        PageInput_Pen(t, PAGE_TAP, 5, 6);
    }
    Recorder rec_;
    PageWidgetEntries entries_;
};

TEST_F(Delivery, EveryKindCarriesItsWords)
{
    PageInputTarget t{nullptr, nullptr, nullptr, &rec_};
    SendAll(t);
    ASSERT_EQ(rec_.seen.size(), 8u);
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
    // The scroller's hooks saw the keys, the character and the wheel.
    EXPECT_EQ(rec_.hooked, (std::vector<int32_t>{PAGE_KEY_DOWN, PAGE_CHAR, PAGE_KEY_UP, PAGE_WHEEL}));
    EXPECT_TRUE(rec_.widget.empty());
}

TEST_F(Delivery, WidgetsTakeEventsDirectly)
{
    PageInputTarget t{nullptr, nullptr, nullptr, &rec_};
    // The focused widget takes keys and characters, never pen events.
    rec_.focused = true;
    SendAll(t);
    ASSERT_EQ(rec_.widget.size(), 3u);
    EXPECT_EQ(rec_.widget[0].kind, PAGE_KEY_DOWN);
    EXPECT_EQ(rec_.widget[1].kind, PAGE_CHAR);
    EXPECT_EQ(rec_.widget[2].kind, PAGE_KEY_UP);
    EXPECT_EQ(rec_.hooked, (std::vector<int32_t>{PAGE_WHEEL}));

    // A target widget whose hook answers takes every kind.
    rec_ = Recorder{};
    rec_.under_pen = true;
    SendAll(t);
    EXPECT_EQ(rec_.widget.size(), 8u);
    EXPECT_TRUE(rec_.hooked.empty());
    for (const Seen &s : rec_.seen)
        EXPECT_TRUE(s.to_widget);
}

TEST_F(Delivery, TakenByTheHooksNeverReachesFurther)
{
    rec_.take_keys = true;
    PageInputTarget t{nullptr, nullptr, nullptr, &rec_};
    SendAll(t);
    EXPECT_EQ(rec_.hooked.size(), 4u);
    EXPECT_TRUE(rec_.widget.empty());
    // Without hooks every event goes on (to no engine here: nothing breaks).
    PageInputTarget bare{nullptr, nullptr, nullptr, nullptr};
    SendAll(bare);
    EXPECT_EQ(rec_.hooked.size(), 4u);
}

}  // namespace
