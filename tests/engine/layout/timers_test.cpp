// timers_test.cpp: the page view's timers on real pages loaded through a
// real window and frame, run by the real engine step on the tick-step
// clock: the order of timers due together, page-event timers, blinking
// text as the raster display shows it, marquee motion and the forgetting
// of a removed subtree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/host_clock.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_settings.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/view_timers.h"
#include "engine/markup/page_document.h"
#include "support/command_output.h"
#include "support/engine_clock.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/headless_chromium.h"

namespace {

constexpr uint32_t kRed = 0xff0000;

// A page whose marquee shows "AB" in red; style adds to the marquee's style.
std::string MarqueePage(const std::string &style, const std::string &attributes = "scrolldelay=100")
{
    return "<html><body style='margin:0;font-size:10px'>"
           "<marquee id=m style='display:-wap-marquee;width:200px;height:20px;color:#ff0000;" +
           style + "' " + attributes +
           ">AB</marquee>"
           "<div style='height:2000px'></div>"
           "</body></html>";
}

class TimersTest : public PageRenderTest {
protected:
    PageRender render;
    DocumentFrame *frame = nullptr;
    PageView *view = nullptr;
    int32_t width = 240, height = 320;

    // Loads the page; a failure fails the test and leaves frame null.
    void Load(const std::string &page, std::vector<std::pair<int, int32_t>> settings = {})
    {
        frame = nullptr;
        view = nullptr;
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
    // Loads MarqueePage(style): the marquee's timer, or null (the test failed).
    ViewTimer *LoadMarquee(const std::string &style, std::vector<std::pair<int, int32_t>> settings = {})
    {
        Load(MarqueePage(style), std::move(settings));
        RecordNode *record = frame ? Record("m") : nullptr;
        EXPECT_NE(nullptr, record);
        return record ? MarqueeTimer(record) : nullptr;
    }
};

const char kPlainPage[] = "<html><body style='margin:0'><p>plain</p></body></html>";

// Timers due at the same time run in the order they were scheduled,
// whatever their delays; an earlier due time goes first.
TEST_F(TimersTest, TimersDueTogetherRunInSchedulingOrder)
{
    Load(kPlainPage);
    ASSERT_NE(nullptr, frame);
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
    ASSERT_NE(nullptr, frame);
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
        ASSERT_NE(nullptr, frame);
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
    ASSERT_NE(nullptr, frame);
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


// The motion of a marquee step by step: scrolling marquees wrap to where
// they started, alternate ones turn at each end, sliding ones stop at the
// end of their travel after their last loop.
TEST(MarqueeMotion, StepsWrapTurnAndStop)
{
    const MarqueeGeometry g = {0, 0, 20, 20, 10, 10};
    struct Case {
        const char *name;
        MarqueeStyleWords style;
        int32_t first;                      // the place after Marquee_Begin with reset
        std::vector<int32_t> places;        // after each step
        std::vector<int> more;              // each step's answer
    } cases[] = {
        {"scroll left wraps", {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_LEFT, -1, 6, 100, 0}, 20,
         {14, 8, 2, -4, -10, 20, 14}, {1, 1, 1, 1, 1, 1, 1}},
        {"scroll right wraps", {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_RIGHT, -1, 6, 100, 0}, -10,
         {-4, 2, 8, 14, 20, -10, -4}, {1, 1, 1, 1, 1, 1, 1}},
        {"scroll down wraps", {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_DOWN, -1, 15, 100, 0}, -10,
         {5, 20, -10, 5}, {1, 1, 1, 1}},
        {"alternate turns at each end", {MARQUEE_BEHAVIOUR_ALTERNATE, MARQUEE_DIR_LEFT, -1, 6, 100, 0}, 16,
         {10, 4, 0, 0, 6, 10, 10, 4}, {1, 1, 1, 1, 1, 1, 1, 1}},
        {"alternate up turns", {MARQUEE_BEHAVIOUR_ALTERNATE, MARQUEE_DIR_UP, -1, 6, 100, 0}, 16,
         {10, 4, 0, 0, 6, 10, 10}, {1, 1, 1, 1, 1, 1, 1}},
        {"slide stops after its last loop", {MARQUEE_BEHAVIOUR_SLIDE, MARQUEE_DIR_RIGHT, 2, 6, 100, 0}, -10,
         {-4, 2, 8, 10, -10, -4, 2, 8, 10, 10}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}},
        {"slide left stops at its start", {MARQUEE_BEHAVIOUR_SLIDE, MARQUEE_DIR_LEFT, 1, 8, 100, 0}, 20,
         {12, 4, 0, 0}, {1, 1, 1, 0}},
        {"scroll stops at its natural place", {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_LEFT, 1, 8, 100, 1}, 20,
         {12, 4, -4, -10, 0}, {1, 1, 1, 1, 0}},
        {"scroll down stops at its natural place", {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_DOWN, 2, 15, 100, 1},
         -10, {5, 20, -10, 5, 20, 0}, {1, 1, 1, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        ViewTimer t = {};
        Marquee_Begin(&t, &c.style, &g, 1);
        bool vertical = c.style.direction == MARQUEE_DIR_UP || c.style.direction == MARQUEE_DIR_DOWN;
        auto place = [&] { return vertical ? t.motion.y : t.motion.x; };
        EXPECT_EQ(c.first, place()) << c.name;
        std::vector<int32_t> places;
        std::vector<int> more;
        for (size_t i = 0; i < c.places.size(); i++) {
            more.push_back(Marquee_Advance(&t));
            places.push_back(place());
        }
        EXPECT_EQ(c.places, places) << c.name;
        EXPECT_EQ(c.more, more) << c.name;
    }
}

// Page-given sizes and amounts near the 32-bit limits are clamped: the
// travel and every step stay inside it.
TEST(MarqueeMotion, HugeAmountsAndPlacesAreClamped)
{
    struct Case {
        MarqueeGeometry g;
        MarqueeStyleWords style;
    } cases[] = {
        {{INT32_MAX - 5, 0, INT32_MAX, 10, INT32_MAX, 10}, {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_RIGHT, -1, INT32_MAX, 1, 0}},
        {{INT32_MIN + 5, 0, INT32_MAX, 10, INT32_MAX, 10}, {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_LEFT, -1, INT32_MAX, 1, 0}},
        {{0, INT32_MIN, 10, INT32_MAX, 10, INT32_MAX}, {MARQUEE_BEHAVIOUR_ALTERNATE, MARQUEE_DIR_DOWN, -1, INT32_MAX, 1, 0}},
        {{0, 0, 10, 10, 5, 5}, {MARQUEE_BEHAVIOUR_SCROLL, MARQUEE_DIR_LEFT, -1, -50, 1, 0}},
    };
    for (const Case &c : cases) {
        ViewTimer t = {};
        Marquee_Begin(&t, &c.style, &c.g, 1);
        EXPECT_LE(t.motion.start, t.motion.end);
        EXPECT_GE(t.motion.amount, 0);
        for (int i = 0; i < 6; i++) {
            (void)Marquee_Advance(&t);
            int32_t p = c.style.direction == MARQUEE_DIR_DOWN ? t.motion.y : t.motion.x;
            EXPECT_GE(p, t.motion.start) << i;
            EXPECT_LE(p, t.motion.end) << i;
        }
    }
}

// A scrolling marquee on a page as a person sees it: each frame after the
// marquee's delay shows the text one amount further left, until it has
// left the box and comes in again from the right.
TEST_F(TimersTest, ScrollingMarqueeMovesAndWrapsOnScreen)
{
    ViewTimer *t = LoadMarquee("-wap-marquee-loop:infinite");
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(t->flags & TIMER_ARMED);
    EXPECT_EQ(200, t->motion.x);    // it starts at the right edge, hidden
    int32_t x, y;
    RedCorner(&x, &y);
    EXPECT_EQ(-1, x);
    std::vector<int32_t> seen;
    bool wrapped = false;
    int32_t previous = t->motion.x;
    for (int frame_number = 0; frame_number < 80; frame_number++) {
        RunFor(100);
        RedCorner(&x, &y);
        if (t->motion.x > previous)
            wrapped = true;
        previous = t->motion.x;
        if (t->motion.x >= 0 && t->motion.x < 190)
            EXPECT_EQ(t->motion.x, x) << frame_number;   // where the text is drawn
        if (x >= 0)
            seen.push_back(x);
    }
    EXPECT_TRUE(wrapped);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(194, seen[0]);
    EXPECT_EQ(188, seen[1]);
    EXPECT_EQ(182, seen[2]);
    // After the wrap the text comes in at the right edge again.
    EXPECT_GE(std::count(seen.begin(), seen.end(), 194), 2);
}

// What a marquee's attributes and speed ask, as the page shows it: the
// text moves by the scroll amount at each step and the steps come the
// delay apart (a delay below the floor is raised to it; the speeds fast,
// normal and slow without scrolldelay).
TEST_F(TimersTest, MarqueeStepsByItsAmountAndDelay)
{
    struct Case {
        const char *attributes;
        const char *style;
        int32_t amount, delay;
    } cases[] = {
        {"scrollamount=20 scrolldelay=200", "", 20, 200},
        {"scrollamount=13 scrolldelay=10", "", 13, MARQUEE_MIN_DELAY_MS},
        {"scrollamount='  12px' scrolldelay=300", "", 12, 300},
        {"scrollamount=+9", "", 9, 85},
        {"scrollamount=abc", "-wap-marquee-speed:slow", MARQUEE_DEFAULT_AMOUNT, 170},
        {"scrollamount=-3", "-wap-marquee-speed:fast", MARQUEE_DEFAULT_AMOUNT, 60},
        {"", "-wap-marquee-speed:normal", MARQUEE_DEFAULT_AMOUNT, 85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        Load(MarqueePage(std::string("-wap-marquee-loop:infinite;") + c.style, c.attributes));
        RecordNode *record = frame ? Record("m") : nullptr;
        ViewTimer *t = record ? MarqueeTimer(record) : nullptr;
        ASSERT_NE(nullptr, t);
        // Each step as the page shows it: where the text is and when the
        // next step is due.
        std::vector<int32_t> places, dues;
        int32_t x = t->motion.x;
        RunFor(5 * c.delay + c.delay / 2, [&] {
            if (t->motion.x == x)
                return;
            x = t->motion.x;
            int32_t px, py;
            RedCorner(&px, &py);
            places.push_back(px);
            dues.push_back(t->due);
        });
        ASSERT_GE(places.size(), 4u);
        for (size_t i = 1; i < places.size(); i++) {
            EXPECT_EQ(c.amount, places[i - 1] - places[i]) << i;
            // On the tick-step clock a step runs within a few reads of its
            // time, far less than the gap to the next speed.
            EXPECT_GE(dues[i] - dues[i - 1], c.delay) << i;
            EXPECT_LE(dues[i] - dues[i - 1], c.delay + c.delay / 4) << i;
        }
        PageRender_Close(&render);
    }
}

// scrollamount, scrolldelay and loop as headless Chromium reads them (its
// marquee's scrollAmount, scrollDelay and loop): the unsigned decimal
// number a value starts with, after spaces and one "+"; anything else
// keeps the default (amount 6, the normal delay, endless). Chromium steps
// no faster than the 60 ms floor either. The differences: a number past
// INT32_MAX is limited to it here, where Chromium takes the default, and
// a scrolldelay that reads as 0 (only delays of 1 or more count) gives
// the normal speed.
TEST_F(TimersTest, MarqueeAttributesReadAsChromiumReadsThem)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    const std::vector<std::string> values = {"20", "  12px", "+9", "abc", "-3", "", "0", "7.9", "\t5", "0x10",
                                             "300", "4294967296", "99999999999"};
    std::string page = "<html><body style='margin:0;font-size:10px'>";
    for (size_t i = 0; i < values.size(); i++) {
        const std::string &v = values[i];
        page += "<marquee id=m" + std::to_string(i) + " scrollamount='" + v + "' scrolldelay='" + v + "' loop='" +
                v + "'>AB</marquee>";
    }
    page += "<pre id=out></pre><script>var s = '\\n';"
            "document.querySelectorAll('marquee').forEach(function (m, i) {"
            " s += 'S' + i + ' ' + m.scrollAmount + ' ' + m.scrollDelay + ' ' + m.loop + '\\n'; });"
            "document.getElementById('out').textContent = s;</script></body></html>";
    std::string path = TestHost_TempDir() + "/marquee_attributes.html";
    std::ofstream(path) << page;
    std::vector<std::string> lines = CommandLines(HeadlessChromium() + "--no-sandbox --disable-gpu "
                                                  "--dump-dom file://" + path + " 2>/dev/null");
    struct Read {
        long long amount = -100, delay = -100, loop = -100;
    };
    std::vector<Read> chromium(values.size());
    for (const std::string &line : lines) {
        size_t i;
        Read r;
        if (std::sscanf(line.c_str(), "S%zu %lld %lld %lld", &i, &r.amount, &r.delay, &r.loop) == 4 &&
            i < values.size())
            chromium[i] = r;
    }
    Load(page);
    ASSERT_NE(nullptr, frame);
    for (size_t i = 0; i < values.size(); i++) {
        SCOPED_TRACE("value '" + values[i] + "'");
        RecordNode *record = Record("m" + std::to_string(i));
        ViewTimer *t = record ? MarqueeTimer(record) : nullptr;
        ASSERT_NE(nullptr, t);
        const Read &c = chromium[i];
        if (values[i].size() >= 10) {
            EXPECT_EQ(INT32_MAX, t->motion.amount);
            EXPECT_EQ(INT32_MAX, t->motion.delay);
            EXPECT_EQ(INT32_MAX, t->loops_left);
            EXPECT_EQ(MARQUEE_DEFAULT_AMOUNT, c.amount);
            EXPECT_EQ(85, c.delay);
            EXPECT_EQ(-1, c.loop);
            continue;
        }
        EXPECT_EQ(c.amount, t->motion.amount);
        EXPECT_EQ(c.delay == 0 ? 85 : std::max<long long>(c.delay, MARQUEE_MIN_DELAY_MS), t->motion.delay);
        EXPECT_EQ(c.loop, t->loops_left);
    }
}

// behavior, direction and loop come from the attributes: the text runs the
// way they say and a marquee with loops stops after its last: a scrolling
// one at its natural place, a sliding one at the end of its travel (a
// vertical marquee without a height is 200 pixels high).
TEST_F(TimersTest, MarqueeAttributesChooseBehaviourDirectionAndLoops)
{
    struct Case {
        const char *attributes;
        int32_t dx, dy;               // the text's motion between the first whole steps
        bool stops;
        bool at_end;                  // it stops at the end of its travel, not at its natural place
    } cases[] = {
        {"scrollamount=30 scrolldelay=60 loop=2", -30, 0, true, false},
        {"scrollamount=30 scrolldelay=60 direction=right loop=1", 30, 0, true, false},
        {"scrollamount=5 scrolldelay=60 direction=down loop=1", 0, 5, true, false},
        {"scrollamount=5 scrolldelay=60 behavior=slide direction=down loop=1", 0, 5, true, true},
        {"scrollamount=5 scrolldelay=60 behavior=alternate direction=down", 0, 5, false, false},
        {"scrollamount=9 scrolldelay=60 behavior=alternate direction=down loop=3", 0, 9, true, true},
        {"scrollamount=30 scrolldelay=60 direction=up", 0, -30, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        // An endless one is endless by its style (loop takes counts of 1 or more).
        Load(MarqueePage(std::string(c.dy ? "height:auto;" : "") + (c.stops ? "" : "-wap-marquee-loop:infinite"),
                         c.attributes));
        RecordNode *record = frame ? Record("m") : nullptr;
        ViewTimer *t = record ? MarqueeTimer(record) : nullptr;
        ASSERT_NE(nullptr, t);
        std::vector<std::pair<int32_t, int32_t>> corners;
        int32_t x = t->motion.x, y = t->motion.y;
        RunFor(20000, [&] {
            if ((t->motion.x == x && t->motion.y == y) || corners.size() > 3)
                return;
            x = t->motion.x;
            y = t->motion.y;
            int32_t px, py;
            RedCorner(&px, &py);
            if (px > 0 || py > 0)     // wholly inside the box
                corners.push_back({px, py});
        });
        ASSERT_GE(corners.size(), 2u);
        EXPECT_EQ(c.dx, corners[1].first - corners[0].first);
        EXPECT_EQ(c.dy, corners[1].second - corners[0].second);
        EXPECT_EQ(c.stops, !(t->flags & TIMER_ARMED));
        if (c.stops) {
            int32_t px, py;
            RedCorner(&px, &py);
            EXPECT_EQ(0, px);
            EXPECT_EQ(c.at_end ? t->motion.end : 0, py);
            if (c.at_end)
                EXPECT_GT(py, 100);   // the bottom of the 200-pixel box
        }
        PageRender_Close(&render);
    }
}

// A marquee whose loop count is 0, or one in a stopped frame, stands at
// its natural place with its timer disarmed.
TEST_F(TimersTest, MarqueeThatDoesNotAnimateStandsAtItsNaturalPlace)
{
    struct Case {
        const char *name;
        const char *style;
        bool stop_frame;
    } cases[] = {
        {"loop 0", "-wap-marquee-loop:0", false},
        {"stopped frame", "-wap-marquee-loop:infinite", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ViewTimer *t = LoadMarquee(c.style);
        ASSERT_NE(nullptr, t);
        if (c.stop_frame) {
            EXPECT_TRUE(t->flags & TIMER_ARMED);
            frame->state_flags |= FRAME_STOPPED;
            PageView_UpdateTimedBoxRects(view, nullptr);
        }
        EXPECT_FALSE(t->flags & TIMER_ARMED);
        RunFor(1000);
        int32_t x, y;
        RedCorner(&x, &y);
        EXPECT_EQ(0, x);
        EXPECT_EQ(0, y);
        EXPECT_FALSE(t->flags & TIMER_ARMED);
        frame->state_flags &= ~FRAME_STOPPED;
        PageRender_Close(&render);
    }
}

// The marquee element's node data takes a pen press: a marquee stopped
// with its frame moves again once pressed, from where it stood, or from
// its start when its motion never began (it was stopped from the first).
TEST_F(TimersTest, PressingAMarqueeRestartsIt)
{
    for (bool never_began : {false, true}) {
        SCOPED_TRACE(never_began);
        ViewTimer *t = LoadMarquee("-wap-marquee-loop:infinite");
        ASSERT_NE(nullptr, t);
        RecordNode *record = t->record;
        frame->state_flags |= FRAME_STOPPED;
        PageView_UpdateTimedBoxRects(view, nullptr);
        frame->state_flags &= ~FRAME_STOPPED;
        if (never_began)
            t->motion = MarqueeMotion{};
        ASSERT_FALSE(t->flags & TIMER_ARMED);
        RunFor(500);
        EXPECT_FALSE(t->flags & TIMER_ARMED);
        ASSERT_EQ(1u, PageEvent_PostOn(view, EVENT_MOUSEDOWN, record));
        RunFor(10);
        EXPECT_TRUE(t->flags & TIMER_ARMED);
        EXPECT_GE(t->motion.delay, (int32_t)MARQUEE_MIN_DELAY_MS);
        int32_t x = t->motion.x;
        RunFor(1000);
        EXPECT_LT(t->motion.x, x);
        PageRender_Close(&render);
    }
}

// A marquee that is not visible waits when the registry asks hidden
// marquees to: it neither moves nor re-arms; otherwise it moves on.
TEST_F(TimersTest, HiddenMarqueeWaitsWhenTheRegistryAsks)
{
    struct Case {
        bool wait_flag;
        const char *visibility;
        bool moves;
    } cases[] = {
        {false, "hidden", true},
        {true, "hidden", false},
        {true, "visible", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.visibility) + (c.wait_flag ? " with the flag" : ""));
        ViewTimer *t = LoadMarquee(std::string("-wap-marquee-loop:infinite;visibility:") + c.visibility);
        ASSERT_NE(nullptr, t);
        uint32_t &flags = Context()->page_modules.flag_word;
        flags = c.wait_flag ? flags | REGISTRY_HIDDEN_MARQUEES_WAIT : flags & ~REGISTRY_HIDDEN_MARQUEES_WAIT;
        int32_t x = t->motion.x;
        RunFor(1000);
        EXPECT_EQ(c.moves, t->motion.x < x);
        EXPECT_EQ(c.moves, (t->flags & TIMER_ARMED) != 0);
        flags &= ~REGISTRY_HIDDEN_MARQUEES_WAIT;
        PageRender_Close(&render);
    }
}

// With setting 169 a marquee scrolled out of view stops re-arming until the
// view comes back to it; without it, it goes on moving.
TEST_F(TimersTest, MarqueeOutOfViewStopsWithSetting169)
{
    for (int32_t visible_only : {1, 0}) {
        SCOPED_TRACE(visible_only);
        ViewTimer *t = LoadMarquee("-wap-marquee-loop:infinite", {{SET_MARQUEES_VISIBLE_ONLY, visible_only}});
        ASSERT_NE(nullptr, t);
        RunFor(350);
        ASSERT_EQ(1, Viewport_ScrollToPoint(&frame->viewport, 0, 1000, 1));
        RunFor(300);
        int32_t parked = t->motion.x;
        RunFor(1000);
        // About ten steps of 6 pixels in a second, a step a little over
        // each 100 ms.
        if (visible_only) {
            EXPECT_EQ(parked, t->motion.x);
            EXPECT_FALSE(t->flags & TIMER_ARMED);
        } else {
            EXPECT_GE(parked - t->motion.x, 48);
            EXPECT_LE(parked - t->motion.x, 60);
            EXPECT_TRUE(t->flags & TIMER_ARMED);
        }
        ASSERT_EQ(1, Viewport_ScrollToPoint(&frame->viewport, 0, 0, 1));
        EXPECT_TRUE(t->flags & TIMER_ARMED);
        int32_t back = t->motion.x;
        RunFor(1000);
        EXPECT_GE(back - t->motion.x, 48);
        EXPECT_LE(back - t->motion.x, 60);
        PageRender_Close(&render);
    }
}

// A marquee restarted by the view's update carries the marquees inside it:
// they restart with it though their own rectangles lie outside the area.
TEST_F(TimersTest, RestartingAMarqueeRestartsTheMarqueesInsideIt)
{
    Load("<html><body style='margin:0;font-size:10px'>"
         "<marquee id=outer style='display:-wap-marquee;width:200px;height:40px;-wap-marquee-loop:infinite' "
         "scrolldelay=100><marquee id=inner style='display:-wap-marquee;width:100px;height:20px;"
         "-wap-marquee-loop:infinite' scrolldelay=100>AB</marquee></marquee>"
         "<div style='height:2000px'></div></body></html>",
         {{SET_MARQUEES_VISIBLE_ONLY, 1}});
    RecordNode *outer_record = frame ? Record("outer") : nullptr;
    RecordNode *inner_record = frame ? Record("inner") : nullptr;
    ViewTimer *outer = outer_record ? MarqueeTimer(outer_record) : nullptr;
    ViewTimer *inner = inner_record ? MarqueeTimer(inner_record) : nullptr;
    ASSERT_NE(nullptr, outer);
    ASSERT_NE(nullptr, inner);
    RunFor(350);
    // Out of view both stop re-arming.
    ASSERT_EQ(1, Viewport_ScrollToPoint(&frame->viewport, 0, 1000, 1));
    RunFor(500);
    ASSERT_FALSE(outer->flags & TIMER_ARMED);
    ASSERT_FALSE(inner->flags & TIMER_ARMED);
    // The area meets the outer marquee's box, not the inner one, which
    // its outer marquee carried to the right.
    ViewRect area{0, 0, 100, 40};
    int32_t ix = 0, iy = 0;
    LayoutView *lv = PageView_LayoutView(view);
    ASSERT_NE(nullptr, inner_record->record.outer);
    (void)Layout_BoxDocumentPosition(lv, Box_NodeOf(inner_record->record.outer), &ix, &iy);
    ASSERT_GE(ix, area.x + area.width);
    PageView_UpdateTimedBoxRects(view, &area);
    EXPECT_TRUE(outer->flags & TIMER_ARMED);
    EXPECT_TRUE(inner->flags & TIMER_ARMED);
}

// Forgetting a node frees the page events queued for it and for the nodes
// under it (and only those), its blink record and the marquee timers of
// its records.
TEST_F(TimersTest, ForgetNodeFreesWhatTheSubtreeHeld)
{
    Load("<html><body style='margin:0'>"
         "<div id=sub><p id=inner>in <span id=b style='text-decoration:blink'>blink</span></p></div>"
         "<p id=other>other</p>"
         "<marquee id=m style='display:-wap-marquee;width:100px;-wap-marquee-loop:infinite'>M</marquee>"
         "</body></html>");
    ASSERT_NE(nullptr, frame);
    RecordNode *sub = Record("sub"), *inner = Record("inner"), *other = Record("other"), *b = Record("b"),
               *m = Record("m");
    ASSERT_TRUE(sub && inner && other && b && m);
    ASSERT_NE(nullptr, PageView_FindTimedRecord(view, &b->node));
    ASSERT_NE(nullptr, MarqueeTimer(m));
    InputEvent input = {};
    input.kind = INPUT_TAP;
    input.key_code = INPUT_NO_KEY;
    input.char_code = INPUT_NO_CHAR;
    input.index = -1;
    for (RecordNode *target : {inner, other, sub, b}) {
        PageEvent event = {};
        PageEvent_Init(&event, &input, FOCUS_EVENT_CLICK);
        event.target = target;
        ASSERT_EQ(1u, PageEvent_PostInput(view, &input, &event));
    }
    auto queued = [&] {
        std::vector<RecordNode *> out;
        for (void *n = PageList_First(view, view->page_events); n; n = PageList_Next(view, n))
            out.push_back(((QueuedEvent *)n)->event.target);
        return out;
    };
    ASSERT_EQ(4u, queued().size());
    int32_t blocks = view->heap.block_count;
    PageView_ForgetNode(view, &sub->node);
    EXPECT_EQ(std::vector<RecordNode *>{other}, queued());
    EXPECT_EQ(blocks - 3, view->heap.block_count);   // three queued events
    PageView_ForgetNode(view, &b->node);
    EXPECT_EQ(nullptr, PageView_FindTimedRecord(view, &b->node));
    PageView_ForgetNode(view, &m->node);
    EXPECT_EQ(nullptr, MarqueeTimer(m));
    EXPECT_EQ(nullptr, Layout_FindMarquee(&frame->viewport.layout, m));
    EXPECT_EQ(blocks - 5, view->heap.block_count);   // and the blink record and the marquee timer
}

// The focus item of a link inside a marquee moves with the marquee's
// content, so that the focus ring and the hit test follow the text.
TEST_F(TimersTest, FocusItemsInsideAMarqueeMoveWithIt)
{
    InteractionStandIns_Install();
    Load("<html><body style='margin:0;font-size:10px'>"
         "<marquee id=m style='display:-wap-marquee;width:200px;height:20px;-wap-marquee-loop:infinite' "
         "scrolldelay=100><a id=l href=/x>AB</a></marquee></body></html>");
    ASSERT_NE(nullptr, frame);
    RecordNode *link = Record("l");
    ASSERT_NE(nullptr, link);
    auto *item = (FocusItem *)link->focus;
    ASSERT_NE(nullptr, item);
    ViewTimer *t = MarqueeTimer(Record("m"));
    ASSERT_NE(nullptr, t);
    int32_t offset = item->rect[0] - t->motion.x;   // the link's place in the content
    std::vector<int32_t> places;
    for (int i = 0; i < 5; i++) {
        RunFor(100);
        EXPECT_EQ(t->motion.x + offset, item->rect[0]) << i;
        places.push_back(item->rect[0]);
    }
    for (size_t i = 1; i < places.size(); i++)
        EXPECT_LT(places[i], places[i - 1]) << i;
    PageRender_Close(&render);
    InteractionStandIns_Remove();
}

// qvinput's "wait MS" runs the engine's timers for MS ms of its time: a
// link scrolled in by a marquee is under the pen only after the wait.
TEST_F(TimersTest, QvinputWaitRunsTheTimers)
{
    std::string page = TestHost_TempDir() + "/qvinput_marquee.html";
    std::ofstream(page) << "<html><body style='margin:0'><marquee style='display:-wap-marquee;width:200px;"
                           "-wap-marquee-loop:infinite' scrolldelay=100><a id=l href=/x>AB</a></marquee></body></html>";
    struct Case {
        const char *script;
        std::vector<std::string> hits;
    } cases[] = {
        {"hit 150 5\nwait 1000\nhit 150 5\n", {"marquee -", "l file:///x"}},
        {"hit 150 5\nwait 0\nhit 150 5\n", {"marquee -", "marquee -"}},
    };
    for (const Case &c : cases) {
        std::string script = TestHost_TempDir() + "/qvinput_marquee.txt";
        std::ofstream(script) << c.script;
        int status = -1;
        std::vector<std::string> lines =
            CommandLines(TestPaths_Tools() + "/qvinput --timeout 60 " + ShellQuote(page) + " " + ShellQuote(script),
                         &status);
        EXPECT_EQ(0, status) << c.script;
        std::vector<std::string> hits;
        for (const std::string &line : lines) {
            std::istringstream in(line);
            std::string word, flags, element, url;
            if (in >> word >> flags >> element >> url && word == "hit")
                hits.push_back(element + " " + url);
        }
        EXPECT_EQ(c.hits, hits) << c.script;
    }
}

}  // namespace
