// input_panel_test.cpp: when the on-screen keyboard is shown, hidden and measured.
#include <vector>

#include <gtest/gtest.h>

#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/input_panel.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"

namespace {

// A panel whose state the test sets; every write is recorded.
struct FakePanel {
    // The defaults describe a panel that can be reached and read but is hidden, so a test sets
    // only what differs.
    bool window = true;
    bool readable = true;
    uint32_t flags = 0;
    int32_t height = 0;
    std::vector<uint32_t> writes;
};
// Global because the lambdas below capture nothing and have no other way to reach the test's
// state.
FakePanel fake;

// A write is only recorded and does not change fake.flags, so the code under test keeps seeing the
// state the test set.
const InputPanelOps FakeOps = {
    [] { return fake.window; },
    [](uint32_t *flags, int32_t *height) {
        *flags = fake.flags;
        *height = fake.height;
        // The outputs are filled even when the read is reported as failed, so code that ignored
        // the result would act on them and be caught.
        return fake.readable;
    },
    [](uint32_t flags) { fake.writes.push_back(flags); },
};

class InputPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake = FakePanel();
        InputPanel_SetOps(&FakeOps);
    }
    void TearDown() override
    {
        // The ops pointer and the allowed flag outlast a test, so both are reset here.
        InputPanel_SetOps(nullptr);
        InputPanel_SetAllowed(false);
    }
};

TEST_F(InputPanelTest, ShowsOnlyWhenAllowedAndHidesOnlyWhenShown)
{
    // Showing writes both flags; hiding clears only INPUT_PANEL_SHOWN and keeps
    // INPUT_PANEL_DOCKED. Permission matters only for showing: the sixth row hides the panel with
    // allowed false.
    struct Case {
        bool window, readable, allowed;
        uint32_t flags;
        int show;
        std::vector<uint32_t> writes;
    } cases[] = {
        {true, true, true, 0, 1, {INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED}},
        {true, true, false, 0, 1, {}},                                   // the user did not ask for it
        {true, true, true, INPUT_PANEL_SHOWN, 1, {}},                    // shown already
        {false, true, true, 0, 1, {}},                                   // no main window
        {true, false, true, 0, 1, {}},                                   // state unknown
        {true, true, false, INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED, 0, {INPUT_PANEL_DOCKED}},
        {true, true, true, INPUT_PANEL_DOCKED, 0, {}},                   // hidden already
        {false, true, true, INPUT_PANEL_SHOWN, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.show << " flags " << c.flags << " allowed " << c.allowed);
        fake = FakePanel();
        fake.window = c.window;
        fake.readable = c.readable;
        fake.flags = c.flags;
        InputPanel_SetAllowed(c.allowed);
        ShowInputPanel(c.show);
        EXPECT_EQ(c.writes, fake.writes);
    }
    fake = FakePanel();
    InputPanel_SetAllowed(true);
    // Permission is given and the panel is hidden, so the same single write is expected as from
    // ShowInputPanel(1).
    ShowInputPanelNow();
    EXPECT_EQ(std::vector<uint32_t>{INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED}, fake.writes);
}

TEST_F(InputPanelTest, HeightOnlyWhileShown)
{
    struct Case {
        bool readable;
        uint32_t flags;
        int result;
        int32_t height;
    } cases[] = {
        {true, INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED, 1, 120},
        {true, INPUT_PANEL_DOCKED, 0, 0},
        {false, INPUT_PANEL_SHOWN, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        fake.readable = c.readable;
        fake.flags = c.flags;
        // The fake reports 120 even for a hidden or unreadable panel, so the zeros expected above
        // must come from GetInputPanelHeight itself.
        fake.height = 120;
        // Starts at -1 to prove that the height is set to 0 when the call returns 0, not left
        // untouched.
        int32_t height = -1;
        EXPECT_EQ(c.result, GetInputPanelHeight(&height));
        EXPECT_EQ(c.height, height);
    }
}

// The engine's start hides a shown panel.
TEST_F(InputPanelTest, EngineStartHidesThePanel)
{
    TestApp();
    CBrowserPref pref;
    pref.SetDefaults();
    pref.TankMainTankKB = 16384;
    // Must be set before Init, which is where the hiding takes place.
    fake.flags = INPUT_PANEL_SHOWN | INPUT_PANEL_DOCKED;
    // Declared before the host so that it is destroyed after it.
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    // Checked before Term, so the one write counted here comes from the start and not from the
    // shutdown.
    EXPECT_EQ(std::vector<uint32_t>{INPUT_PANEL_DOCKED}, fake.writes);
    host.Term();
}

}  // namespace
