// timers_test.cpp: the page view's timers on real pages loaded through a
// real window and frame, run by the real engine step on the tick-step
// clock: the order of timers due together, page-event timers, blinking
// text as the raster display shows it, marquee motion and the forgetting
// of a removed subtree.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/host_clock.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_settings.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/layout/view_timers.h"
#include "engine/markup/page_document.h"
#include "support/engine_clock.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

constexpr uint32_t kRed = 0xff0000;

class TimersTest : public PageRenderTest {
protected:
    PageRender render;
    DocumentFrame *frame = nullptr;
    PageView *view = nullptr;
    int32_t width = 240, height = 320;

    void Load(const std::string &page, std::vector<std::pair<int, int32_t>> settings = {})
    {
        std::string path = TestHost_TempDir() + "/timers.html";
        std::ofstream(path) << page;
        PageRenderOptions options;
        options.width = width;
        options.height = height;
        options.settings = std::move(settings);
        ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(path), options)) << render.error;
        frame = PageRender_Frame(&render);
        view = &frame->page_view;
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        PageRenderTest::TearDown();
    }
    EngineContext *Context() { return PageRender_Context(&render); }
    void RunFor(int32_t ms, const std::function<void()> &after_round = {})
    {
        EngineContext *ctx = Context();
        EngineClock_RunFor(
            ctx, ms, [ctx](EngineRequest *r) { EngineContext_AnswerDefault(ctx, r); }, after_round);
    }
    RecordNode *Record(const std::string &id)
    {
        void *element = InteractionStandIns_ElementById(&frame->documents.current->tree, id);
        return element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
    }
    // Red pixels of the view painted at the frame's scroll position.
    int RedPixels()
    {
        int n = 0;
        for (uint32_t p : PageRender_Paint(&render, frame->viewport.scroll_y, nullptr))
            n += p == kRed;
        return n;
    }
    // The leftmost and topmost red pixel of the view (-1 none).
    void RedCorner(int32_t *x, int32_t *y)
    {
        std::vector<uint32_t> pixels = PageRender_Paint(&render, frame->viewport.scroll_y, nullptr);
        *x = *y = -1;
        for (int32_t row = 0; row < height; row++)
            for (int32_t col = 0; col < width; col++)
                if (pixels[(size_t)row * width + col] == kRed) {
                    if (*x < 0 || col < *x)
                        *x = col;
                    if (*y < 0)
                        *y = row;
                }
    }
    // The view's timers in list order.
    std::vector<ViewTimer *> Timers()
    {
        std::vector<ViewTimer *> out;
        for (void *n = PageList_First(view, view->timers); n; n = PageList_Next(view, n))
            out.push_back((ViewTimer *)n);
        return out;
    }
    ViewTimer *MarqueeTimer(RecordNode *record)
    {
        for (ViewTimer *t : Timers())
            if (t->kind == TIMER_KIND_MARQUEE && t->record == record)
                return t;
        return nullptr;
    }
};

const char kPlainPage[] = "<html><body style='margin:0'><p>plain</p></body></html>";

// Timers due at the same time run in the order they were scheduled,
// whatever their delays; an earlier due time goes first.
TEST_F(TimersTest, TimersDueTogetherRunInSchedulingOrder)
{
    Load(kPlainPage);
    TestHost_SetTickCount(100000);
    struct Case {
        const char *name;
        int32_t delay;
    } cases[] = {{"a", 100}, {"b", 100}, {"early", 50}, {"c", 100}, {"late", 150}};
    std::vector<ViewTimer *> timers;
    for (const Case &c : cases) {
        ViewTimer *t = PageView_NewEventTimer(view, nullptr, 0);
        ASSERT_NE(nullptr, t) << c.name;
        (void)PageView_ScheduleTimer(view, t, c.delay);
        timers.push_back(t);
    }
    TestHost_AdvanceMs(150);
    std::vector<std::string> ran;
    for (int round = 0; round < 20 && ran.size() < timers.size(); round++) {
        (void)PageView_RunTimers(view);
        for (size_t i = 0; i < timers.size(); i++)
            if (!(timers[i]->flags & TIMER_ARMED) &&
                std::find(ran.begin(), ran.end(), cases[i].name) == ran.end())
                ran.push_back(cases[i].name);
    }
    EXPECT_EQ((std::vector<std::string>{"early", "a", "b", "c", "late"}), ran);
}

// A due page-event timer with a control and data delivers a WML action to
// the control and makes the step's delay 0; without data nothing is
// delivered and the step waits for the next timer.
TEST_F(TimersTest, PageEventTimerMakesTheStepDelayZero)
{
    Load(kPlainPage);
    TestHost_SetTickCount(5000);
    static std::vector<void *> seen;
    seen.clear();
    InteractionCalls saved = InteractionLater;
    InteractionLater.control_record = [](LayoutView *, FormControl *control) -> RecordNode * {
        seen.push_back(control);
        return nullptr;
    };
    int control = 0;
    struct Case {
        intptr_t data;
        bool delivered;
    } cases[] = {{7, true}, {0, false}};
    for (const Case &c : cases) {
        seen.clear();
        ViewTimer *later = PageView_NewEventTimer(view, &control, 1);
        ViewTimer *now = PageView_NewEventTimer(view, &control, c.data);
        ASSERT_TRUE(later && now);
        (void)PageView_ScheduleTimer(view, later, 1000);
        (void)PageView_ScheduleTimer(view, now, 0);
        int32_t delay = PageView_Step(view, 0);
        if (c.delivered) {
            EXPECT_EQ(0, delay) << c.data;
            EXPECT_EQ(std::vector<void *>{&control}, seen) << c.data;
        } else {
            EXPECT_GT(delay, 0) << c.data;
            EXPECT_TRUE(seen.empty()) << c.data;
        }
        later->flags = now->flags = 0;
    }
    InteractionLater = saved;
}

const char kBlinkPage[] =
    "<html><body style='margin:0;font-size:16px'>"
    "<div style='height:1000px'></div>"
    "<span id=b style='text-decoration:blink;color:#ff0000'>Blink</span>"
    "<div style='height:1000px'></div>"
    "</body></html>";

// Phase changes of the view's blink phase while the engine runs, with the
// engine time of each.
struct PhaseLog {
    std::vector<std::pair<uint32_t, bool>> changes;
    bool last = false;
};

// Blinking text scrolled into view blinks for the blink duration, then
// stays shown; with -1 it blinks for ever. The engine runs its frames
// marked as being stepped, so both phases show only when that mark does
// not stop the blinking. The raster display shows the text in the shown
// phase and hides it in the other.
TEST_F(TimersTest, BlinkingTextBlinksForItsDurationOnceInView)
{
    struct Case {
        int32_t duration;
        bool stops;
    } cases[] = {{3000, true}, {-1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.duration);
        Load(kBlinkPage, {{SET_BLINK_DURATION, c.duration}, {SET_BLINK_ON, 400}, {SET_BLINK_OFF, 600}});
        RecordNode *record = Record("b");
        ASSERT_NE(nullptr, record);
        BlinkRecord *blink = PageView_FindTimedRecord(view, &record->node);
        ASSERT_NE(nullptr, blink);
        PhaseLog log;
        auto watch = [&] {
            bool phase = view->flags & VIEW_BLINK_PHASE;
            if (phase != log.last)
                log.changes.emplace_back(GetTickCount(), phase);
            log.last = phase;
        };
        if (c.duration != -1) {
            // Out of view a blink record with an end stays stopped.
            RunFor(2000, watch);
            EXPECT_TRUE(log.changes.empty());
        }
        ASSERT_EQ(1, Viewport_ScrollToPoint(&frame->viewport, 0, 900, 1));
        uint32_t scrolled = GetTickCount();
        RunFor(8000, watch);
        ASSERT_GE(log.changes.size(), 4u);
        // Each phase lasts its period.
        for (size_t i = 1; i < log.changes.size(); i++) {
            uint32_t span = log.changes[i].first - log.changes[i - 1].first;
            uint32_t period = log.changes[i - 1].second ? 400 : 600;
            EXPECT_GE(span, period) << i;
            EXPECT_LE(span, period + 50) << i;
        }
        uint32_t last_hidden = 0;
        for (const auto &change : log.changes)
            if (change.second)
                last_hidden = change.first;
        if (c.stops) {
            // It ends at the first hidden phase after 3 s, and the phase
            // after it shows the text for good.
            EXPECT_GE(last_hidden - scrolled, 3000u);
            EXPECT_LE(last_hidden - scrolled, 3000u + 600u + 400u + 100u);
            EXPECT_FALSE(log.changes.back().second);
            EXPECT_TRUE(blink->layout.state & BLINK_STOPPED);
            EXPECT_GT(RedPixels(), 0);   // stays shown, whatever the phase
        } else {
            EXPECT_GE(last_hidden - scrolled, 7000u);
            EXPECT_FALSE(blink->layout.state & BLINK_STOPPED);
            // Both phases as a person sees them.
            bool hidden_seen = false, shown_seen = false;
            for (int i = 0; i < 4 && !(hidden_seen && shown_seen); i++) {
                RunFor(500);
                ((view->flags & VIEW_BLINK_PHASE) ? hidden_seen : shown_seen) = true;
                EXPECT_EQ(!(view->flags & VIEW_BLINK_PHASE), RedPixels() > 0);
            }
            EXPECT_TRUE(hidden_seen && shown_seen);
        }
        PageRender_Close(&render);
    }
}

// A stopped frame, or a window without view updates, does not blink; a
// frame merely being stepped does.
TEST_F(TimersTest, BlinkStepStopsOnlyForAStoppedFrame)
{
    Load(kBlinkPage, {{SET_BLINK_DURATION, -1}});
    ASSERT_EQ(1, Viewport_ScrollToPoint(&frame->viewport, 0, 900, 1));
    ViewTimer *blink = Timers().front();
    ASSERT_EQ(TIMER_KIND_BLINK, blink->kind);
    struct Case {
        uint32_t frame_flags, window_flags;
        bool flips;
    } cases[] = {
        {0, 0, true},
        {FRAME_IN_STEP, 0, true},
        {FRAME_STOPPED, 0, false},
        {0, WINDOW_NO_VIEW_UPDATES, false},
    };
    for (const Case &c : cases) {
        uint32_t before = view->flags & VIEW_BLINK_PHASE;
        frame->state_flags |= c.frame_flags;
        frame->window->state_flags |= c.window_flags;
        PageView_BlinkStep(view, blink);
        frame->state_flags &= ~c.frame_flags;
        frame->window->state_flags &= ~c.window_flags;
        EXPECT_EQ(c.flips, (view->flags & VIEW_BLINK_PHASE) != before) << c.frame_flags << " " << c.window_flags;
    }
}

std::string MarqueePage(const std::string &attributes)
{
    return "<html><body style='margin:0;font-size:10px'>"
           "<marquee id=m style='display:-wap-marquee;width:200px;height:20px;color:#ff0000' " +
           attributes +
           ">AB</marquee>"
           "<div style='height:2000px'></div>"
           "</body></html>";
}

}  // namespace
