// browser_window_test.cpp: window creation and its limit, rings, the
// settings block, load counting, progress and the window mode.
#include "support/browser_window_host.h"

namespace {

using BrowserWindowTest = WindowTest;

// Each window opened here has just its top frame, so the engine-wide frame limit is reached after
// FRAME_ENGINE_LIMIT windows, and frame_count can stand for the number of windows.
TEST_F(BrowserWindowTest, FortyEighthFrameOfTheEngineIsTheLastWindow)
{
    for (int i = 0; i < FRAME_ENGINE_LIMIT; i++)
        ASSERT_NE(nullptr, open()) << "window " << i;
    for (int i = 0; i < FRAME_POOL_SLOTS; i++)   // the pool was used first
        EXPECT_EQ(&pool[i], windows[i]->top_frame);
    EXPECT_EQ(FRAME_ENGINE_LIMIT, frames.frame_count);
    // Filling the last place is still a success and posts no error; only the refused call after it
    // does.
    EXPECT_TRUE(pending(REQUEST_ERROR).empty());
    EXPECT_EQ(nullptr, open());
    std::vector<EngineRequest> errors = pending(REQUEST_ERROR);
    ASSERT_EQ(1u, errors.size());
    // Scope 0 here contrasts with the error of the byte limit further down, which is posted with
    // scope 1.
    EXPECT_EQ(0, Request_ErrorArgs(&errors[0])->scope);
    EXPECT_EQ(ENGINE_ERROR_WINDOW_LIMIT, Request_ErrorArgs(&errors[0])->code);
    EXPECT_EQ(1, Request_ErrorArgs(&errors[0])->extra);
    // The loop ends only because close() takes the window out of windows. Closing starts with the
    // newest here, while the next test starts with the oldest, so both orders are covered.
    while (!windows.empty())
        close(windows.back());
    EXPECT_EQ(0, frames.frame_count);
    EXPECT_EQ(0, display.widgets_live);
    // Closing must also mark the pool slots as free, or later windows could not take them again
    // even though frame_count is 0.
    for (const DocumentFrame &slot : pool)
        EXPECT_EQ(FRAME_FREE_SLOT, slot.state_flags);
}

TEST_F(BrowserWindowTest, ClosingEveryWindowGivesBackTheHeap)
{
    open();   // the queue and the pool settle first
    close(windows.back());
    HeapUsage before = CoreHost_HeapUsage();
    for (int i = 0; i < 6; i++)
        ASSERT_NE(nullptr, open());
    // The child frame is never closed by hand. Its memory must go with its window, or the heap
    // comparison below fails.
    ASSERT_NE(nullptr, child(windows[5]->top_frame));
    while (!windows.empty())
        close(windows.front());
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EXPECT_EQ(0, display.views_live);
}

// A new window goes in right behind the head: a alone, then a-b, then a-c-b, each closing back on
// a. Walking the ring therefore meets the head first and then the others from newest to oldest.
TEST_F(BrowserWindowTest, RingTakesNewWindowsAfterItsHeadAndHealsOnDestroy)
{
    BrowserWindow *a = open(), *b = open(), *c = open();
    EXPECT_EQ(a, ctx.window_class.ring);
    EXPECT_EQ(c, a->ring_next);
    EXPECT_EQ(b, c->ring_next);
    EXPECT_EQ(a, b->ring_next);
    close(a);
    EXPECT_EQ(c, ctx.window_class.ring);   // the successor becomes the ring
    EXPECT_EQ(b, c->ring_next);
    EXPECT_EQ(c, b->ring_next);
    close(c);
    // The last window left must point to itself. A ring_next still naming c would lead into a
    // closed window.
    EXPECT_EQ(b, b->ring_next);
    close(b);
    EXPECT_EQ(nullptr, ctx.window_class.ring);
}

TEST_F(BrowserWindowTest, FreshWindowState)
{
    ctx.settings[SET_NEW_WINDOW_FLAG].number = 1;
    BrowserWindow *w = open();
    // The whole word is compared, not single bits, so any further flag set during creation makes
    // this fail.
    EXPECT_EQ(uint32_t(WINDOW_FROM_SETTING_139 | WINDOW_INITIALISED), w->state_flags);
    EXPECT_EQ(32, w->frame_limit);
    EXPECT_EQ(8, w->nesting_limit);
    EXPECT_EQ(1, w->frame_count);
    EXPECT_EQ(w->top_frame, w->focus_frame);
    // Completion 7 with 100 percent is the record of a window with nothing to load. The gathering
    // tests below start their own arrays from the same values.
    EXPECT_EQ(7, w->progress[PROGRESS_COMPLETION]);
    EXPECT_EQ(100, w->progress[PROGRESS_PERCENT]);
    // Depth counts from 1, so the top frame itself already uses one level.
    EXPECT_EQ(1, w->top_frame->depth);
    // The top frame holds the same settings block as the window, word for word.
    EXPECT_EQ(0, std::memcmp(w->settings, w->top_frame->settings, sizeof w->settings));
}

// Settings are read when a window is created. The first half checks how they are packed into the
// block, the second which source wins when a template is given.
TEST_F(BrowserWindowTest, SettingsBlockFromSettingsOrTemplate)
{
    ctx.settings[SET_ZOOM].number = 300;
    ctx.settings[SET_TEXT_SIZE].number = 256;
    ctx.settings[52].number = 1;     // option A 4, and display flag 8
    ctx.settings[70].number = 5;     // option B mask 7
    ctx.settings[SET_STYLE_INHIBIT].number = 0x220;      // option B mask 0x7e0, as it is
    ctx.settings[SET_SCRIPT_SWITCHES].number = 2048;     // scripts off: option B 0x800
    ctx.settings[158].number = 2;    // word 8, display flags 0x60
    ctx.settings[110].number = 1;
    ctx.settings[168].number = 7;    // word 15
    ctx.settings[143].number = 9;    // word 16
    BrowserWindow *plain = open();
    const int32_t *s = plain->settings;
    // Bit 0 goes with the zoom: it is set for 300 here and clear for 256 in the last window below.
    EXPECT_EQ(0x1u, s[WS_OPTIONS_A] & 0x3);
    EXPECT_EQ(0x4u, s[WS_OPTIONS_A] & 0x4);
    // The three sources are joined by OR: 0x5, 0x220 and 0x800 give 0xa25. The mask 0x1fe7 leaves
    // bits 0x18 out of the comparison.
    EXPECT_EQ(5u | 0x220u | 0x800u, s[WS_OPTIONS_B] & 0x1fe7);
    EXPECT_EQ(300, s[WS_ZOOM]);
    EXPECT_EQ(256, s[WS_TEXT_SIZE]);
    EXPECT_EQ(2, s[WS_WORD_8]);
    EXPECT_EQ(7, s[WS_RESOURCE_MODE]);
    EXPECT_EQ(9, s[WS_SUBLOAD_ASK]);
    EXPECT_EQ(16, s[WS_WORD_17]);
    // Two settings share this word: 8 from setting 52 and 0x60 from setting 158 make 0x68.
    EXPECT_EQ(0x68, s[WS_DISPLAY_FLAGS]);
    EXPECT_EQ(5, s[WS_WORD_23]);
    EXPECT_EQ(10, s[WS_WORD_24]);
    EXPECT_EQ(0x7fffffff, s[WS_WORD_26]);

    // Mask A bit 1 takes zoom (word and option bit) from the template.
    ctx.settings[SET_ZOOM].number = 256;
    // The setting now says 256 while the first window keeps 300, so a zoom of 300 in the new
    // window can only have come from the template.
    ctx.settings[SET_TEMPLATE_MASK_A].number = 0x1 | 0x20000;
    Engine_SetWindowMode(&ctx, plain, 3);
    BrowserWindow *from_template = open(plain);
    EXPECT_EQ(300, from_template->settings[WS_ZOOM]);
    EXPECT_EQ(0x1u, from_template->settings[WS_OPTIONS_A] & 0x1);
    EXPECT_EQ(3, from_template->mode);
    // The mask is still set, but without a template there is nothing to take, so zoom and mode
    // come out as for an ordinary new window.
    BrowserWindow *without = open();
    EXPECT_EQ(256, without->settings[WS_ZOOM]);
    EXPECT_EQ(0u, without->settings[WS_OPTIONS_A] & 0x1);
    EXPECT_EQ(0, without->mode);
}

TEST_F(BrowserWindowTest, CreateHookRefusalUndoesEverything)
{
    // One window is opened and closed first so that memory kept after first use is already part of
    // the measured heap.
    open();
    close(windows.back());
    HeapUsage before = CoreHost_HeapUsage();
    // A hook that returns 0 refuses the window. Creation must then return null and leave no
    // memory, widget or ring entry behind.
    ctx.window_class.create_hook = [](BrowserWindow *) { return 0; };
    EXPECT_EQ(nullptr, open());
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EXPECT_EQ(0, display.widgets_live);
    EXPECT_EQ(nullptr, ctx.window_class.ring);
}

TEST_F(BrowserWindowTest, SecondaryWindowsCarryTheirWords)
{
    BrowserWindowClass_Init(&ctx.window_class2, &frames, nullptr);
    // The size has to cover the whole SecondaryWindow, because the hook fills in fields that lie
    // beyond the plain BrowserWindow part. The casts below rely on that part coming first in the
    // object.
    ctx.window_class2.object_size = sizeof(SecondaryWindow);
    ctx.window_class2.create_hook = SecondaryWindow_Init;
    ctx.window_class2.displays[0] = &display.record;
    // Created directly in the second class and not through open(), so the test closes it directly
    // as well.
    BrowserWindow *w = BrowserWindow_Create(&ctx.window_class2, &ctx, nullptr, nullptr, nullptr,
                                            nullptr, 0);
    ASSERT_NE(nullptr, w);
    EXPECT_TRUE(w->state_flags & WINDOW_SECONDARY);
    EXPECT_EQ(0u, ((SecondaryWindow *)w)->flags);
    EXPECT_EQ(-1, ((SecondaryWindow *)w)->word);
    BrowserWindow_Close(w);
    EXPECT_EQ(nullptr, ctx.window_class2.ring);
}

// ---------------------------------------------------------------- load counting

TEST_F(BrowserWindowTest, CountingLoadsPostsStatesAndFinalProgress)
{
    ctx.flags |= CONTEXT_PROGRESS_NOTICES;
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame;
    FakeLoad net, mem;
    net.set(0, 100);
    net.job.job_state = JOB_STATE_NETWORK;
    mem.set(0, 100);
    BrowserWindow_CountLoad(w, 1, top, &mem.handle, 0);
    EXPECT_EQ(0, w->network_loads);
    BrowserWindow_CountLoad(w, 1, top, &net.handle, 0);
    BrowserWindow_CountLoad(w, 1, top, nullptr, 0);   // a page being made
    EXPECT_EQ(3, w->all_loads);
    EXPECT_EQ(1, w->network_loads);
    // The mark on the handle records that this load is in network_loads, so that its end is
    // subtracted once.
    EXPECT_TRUE(net.handle.state & HANDLE_NET_COUNTED);
    net.job.error = -20;
    net.job.status = 404;
    BrowserWindow_CountLoad(w, -1, top, &net.handle, LOAD_COUNT_RESENT);
    EXPECT_EQ(0, w->network_loads);
    // The same handle ends a second time. all_loads goes down again, but network_loads must stay
    // at 0 and not become -1.
    BrowserWindow_CountLoad(w, -1, top, &net.handle, LOAD_COUNT_NO_ERROR);   // no longer counted
    EXPECT_EQ(0, w->network_loads);
    BrowserWindow_CountLoad(w, -1, top, &mem.handle, 0);
    EXPECT_EQ(0, w->all_loads);

    std::vector<int32_t> kinds;
    std::vector<intptr_t> window_states;
    for (const EngineRequest &r : pending()) {
        kinds.push_back(r.kind);
        if (r.kind == REQUEST_WINDOW_STATE)
            window_states.push_back(Request_WindowArgs(&r)->value);
    }
    // Six calls post just three window states, in this order: a state is sent when the window's
    // situation changes, not for each load.
    EXPECT_EQ((std::vector<intptr_t>{0, 1, 2}), window_states);
    std::vector<EngineRequest> errors = pending(REQUEST_LOAD_ERROR);
    // Of the two ends of net, only the first reports the error; LOAD_COUNT_NO_ERROR keeps the
    // second one silent.
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(-20, Request_LoadErrorArgs(&errors[0])->status);
    EXPECT_EQ(404, Request_LoadErrorArgs(&errors[0])->reason);
    EXPECT_EQ(top, Request_LoadErrorArgs(&errors[0])->frame);
    EXPECT_EQ(3u, pending(REQUEST_FRAME_STATE).size());
    std::vector<EngineRequest> progress = pending(REQUEST_PROGRESS);
    // One record of 0 percent and one of 100 are posted. The ends in between, while other loads
    // are still counted, add none.
    ASSERT_EQ(2u, progress.size());
    EXPECT_EQ(0, Request_ProgressArgs(&progress[0])->progress[PROGRESS_PERCENT]);
    EXPECT_EQ(100, Request_ProgressArgs(&progress[1])->progress[PROGRESS_PERCENT]);
    EXPECT_EQ(7, w->progress[PROGRESS_COMPLETION]);
    EXPECT_FALSE(w->state_flags & WINDOW_NETWORK_REPORTED);
}

TEST_F(BrowserWindowTest, QuietEndsAndMemoryLoads)
{
    BrowserWindow *w = open();
    FakeLoad cached;
    cached.set(0, 10);
    cached.job.job_state = JOB_STATE_NETWORK;
    // A cache answer keeps the job out of network_loads although its state is JOB_STATE_NETWORK,
    // so window state 1 must not appear below.
    cached.job.cache_answer = 77;   // answered from the HTTP cache
    cached.job.error = -5;
    BrowserWindow_CountLoad(w, 1, w->top_frame, &cached.handle, 0);
    EXPECT_EQ(0, w->network_loads);
    BrowserWindow_CountLoad(w, -1, w->top_frame, &cached.handle, LOAD_COUNT_QUIET);
    for (const EngineRequest &r : pending()) {
        if (r.kind == REQUEST_WINDOW_STATE) {
            EXPECT_NE(1, Request_WindowArgs(&r)->value);
        }
    }
    EXPECT_TRUE(pending(REQUEST_LOAD_ERROR).empty());
    EXPECT_TRUE(pending(REQUEST_FRAME_STATE).empty());
    // The same quiet end is repeated with only this setting changed, so the setting alone accounts
    // for the error that now appears.
    ctx.settings[SET_REPORT_ALL_ERRORS].number = 1;   // quiet errors reported after all
    BrowserWindow_CountLoad(w, 1, w->top_frame, &cached.handle, 0);
    BrowserWindow_CountLoad(w, -1, w->top_frame, &cached.handle, LOAD_COUNT_QUIET);
    EXPECT_EQ(1u, pending(REQUEST_LOAD_ERROR).size());
}

// ---------------------------------------------------------------- progress

struct ProgressCase {
    const char *name;
    int32_t known_received, known_expected;
    bool unknown;
    int32_t percent;
};

// The expected values fit received * 99 / expected, rounded down, then scaled by the share of
// loads whose size is known. For 500 of 1000 that is 49, and with one of two loads unknown 24. The
// factor 99 keeps 100 for a window that has finished.
TEST_F(BrowserWindowTest, ProgressPercent)
{
    // Large rows guard the multiplication: 30000000 * 99 is already above the 32-bit signed
    // maximum, and 2000000000 * 99 is far above it though both byte counts still fit.
    const ProgressCase cases[] = {
        {"half of one known, one unknown", 500, 1000, true, 24},
        {"known complete, loads remain", 1000, 1000, false, 99},
        {"past 21 MB", 30000000, 40000000, false, 74},
        {"past 2 GB of products", 2000000000, 2100000000, true, 47},
        {"nothing received", 0, 1000, false, 0},
    };
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame;
    DocumentFrame *below = child(top);
    ASSERT_NE(nullptr, below);
    for (const ProgressCase &c : cases) {
        FakeLoad known, unknown;
        known.set(c.known_received, c.known_expected);
        // An expected size of -1 means unknown. The 700 bytes received do not enter the percent;
        // the load only lowers it by being counted.
        unknown.set(700, -1);
        top->current_load = &known.handle;
        below->current_load = c.unknown ? &unknown.handle : nullptr;
        int32_t p[WINDOW_PROGRESS_WORDS] = {7, 0, 0, 0, 0, 0, 0, 0, 100};
        BrowserWindow_GatherProgress(w, p);
        EXPECT_EQ(c.percent, p[PROGRESS_PERCENT]) << c.name;
        EXPECT_EQ(0, p[PROGRESS_COMPLETION]) << c.name;
        EXPECT_EQ(c.unknown ? 1 : 0, p[PROGRESS_UNKNOWN_COUNT]) << c.name;
    }
    // The loads are locals of the loop, so the frames must not keep pointers to them after it.
    top->current_load = below->current_load = nullptr;
}

// Two transfers of 1.5 GB each: the sums stop at the largest 32-bit value
// instead of wrapping, and the percent is that of the true sums (3 of 4 GB).
TEST_F(BrowserWindowTest, ProgressSumsPastTwoGigabytes)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *below = child(top);
    ASSERT_NE(nullptr, below);
    FakeLoad a, b;
    for (FakeLoad *load : {&a, &b}) {
        load->set(1500000000, 2000000000);
        load->job.received_bytes = 1500000000;
        load->job.request_size = 1500000000;
    }
    top->current_load = &a.handle;
    below->current_load = &b.handle;
    int32_t p[WINDOW_PROGRESS_WORDS] = {7, 0, 0, 0, 0, 0, 0, 0, 100};
    BrowserWindow_GatherProgress(w, p);
    for (int word : {PROGRESS_REQUEST_BYTES, PROGRESS_RECEIVED_BYTES, PROGRESS_KNOWN_RECEIVED,
                     PROGRESS_KNOWN_EXPECTED})
        EXPECT_EQ(INT32_MAX, p[word]) << word;
    EXPECT_EQ(2, p[PROGRESS_KNOWN_COUNT]);
    // The percent cannot be worked out from the stored sums: both are capped at the same value and
    // would give 99. The true sums give 3 * 99 / 4 = 74.
    EXPECT_EQ(74, p[PROGRESS_PERCENT]);
    // One more job added to the full record: the sums stay saturated.
    FakeLoad c;
    c.set(10, 20);
    LoadStats_AddResource(p, &c.job);
    EXPECT_EQ(INT32_MAX, p[PROGRESS_KNOWN_RECEIVED]);
    EXPECT_EQ(3, p[PROGRESS_KNOWN_COUNT]);
    top->current_load = below->current_load = nullptr;
}

// If the internal frame were counted, the known count would be 2 and the percent 60 * 99 / 110 =
// 54 instead of 49. If the shared job were counted twice, its 300 and 400 bytes would double.
TEST_F(BrowserWindowTest, ProgressCountsAJobOnceAndSkipsInternalFrames)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *a = child(top), *b = child(top);
    FakeLoad shared, internal;
    shared.set(50, 100);
    shared.job.request_size = 300;
    shared.job.received_bytes = 400;
    internal.set(10, 10, true);
    top->current_load = &shared.handle;
    a->document_load = &shared.handle;   // the same job: counted once
    b->document_load = &internal.handle;
    b->state_flags |= FRAME_INTERNAL;
    int32_t p[WINDOW_PROGRESS_WORDS] = {7, 0, 0, 0, 0, 0, 0, 0, 100};
    BrowserWindow_GatherProgress(w, p);
    EXPECT_EQ(1, p[PROGRESS_KNOWN_COUNT]);
    EXPECT_EQ(300, p[PROGRESS_REQUEST_BYTES]);
    EXPECT_EQ(400, p[PROGRESS_RECEIVED_BYTES]);
    EXPECT_EQ(49, p[PROGRESS_PERCENT]);
    top->current_load = a->document_load = b->document_load = nullptr;

    // Documents alone: complete ones with processed load ends read 7 (a
    // shown document's view is active and, here, has no loads of its own).
    FakeLoad done;
    done.set(10, 10, true);
    top->document_load = &done.handle;
    uint32_t view_flags = top->page_view.flags;
    top->page_view.flags |= VIEW_ACTIVE;
    int32_t q[WINDOW_PROGRESS_WORDS] = {7, 0, 0, 0, 0, 0, 0, 0, 100};
    BrowserWindow_GatherProgress(w, q);
    // Gathering only takes completion bits away from the starting 7; a document with nothing
    // outstanding leaves them all in place.
    EXPECT_EQ(7, q[PROGRESS_COMPLETION]);
    top->state_flags &= ~FRAME_LOAD_END_DONE;
    int32_t r[WINDOW_PROGRESS_WORDS] = {7, 0, 0, 0, 0, 0, 0, 0, 100};
    BrowserWindow_GatherProgress(w, r);
    // An unprocessed load end costs bit 2, leaving 5. The hidden view below costs bit 4 instead,
    // leaving 3, so the two causes can be told apart.
    EXPECT_EQ(5, r[PROGRESS_COMPLETION]);
    // A document whose view is not shown (neither active nor kept) is not complete.
    top->state_flags |= FRAME_LOAD_END_DONE;
    top->page_view.flags = view_flags & ~(uint32_t)(VIEW_ACTIVE | VIEW_KEPT);
    int32_t s[WINDOW_PROGRESS_WORDS] = {7, 0, 0, 0, 0, 0, 0, 0, 100};
    BrowserWindow_GatherProgress(w, s);
    EXPECT_EQ(3, s[PROGRESS_COMPLETION]);
    top->page_view.flags = view_flags;
    top->document_load = nullptr;
}

TEST_F(BrowserWindowTest, ByteLimitStopsTheTree)
{
    // The hook is a plain function pointer and its lambda can capture nothing, so the list is
    // static. It must be emptied first, since it outlives one run of the test.
    static std::vector<DocumentFrame *> ended;
    ended.clear();
    frames.end_load_hook = [](DocumentFrame *f, int reason, intptr_t) {
        if (reason == 2)
            ended.push_back(f);
    };
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *a = child(top);
    w->byte_limit = 1000;
    FakeLoad load;
    // The size is unknown, so the limit of 1000 has to act on the 1500 bytes already received, not
    // on an announced length.
    load.set(1500, -1);
    load.queue(&ctx.loader);
    a->current_load = &load.handle;
    // The load is attached by hand and never went through BrowserWindow_CountLoad, so the counter
    // is set here and put back at the end.
    w->network_loads = 1;
    EXPECT_EQ(1, BrowserWindow_StepLoads(w));
    std::vector<EngineRequest> errors = pending(REQUEST_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(1, Request_ErrorArgs(&errors[0])->scope);
    EXPECT_EQ(4, Request_ErrorArgs(&errors[0])->code);
    EXPECT_EQ((std::vector<DocumentFrame *>{a, top}), ended);   // children first
    EXPECT_TRUE(top->state_flags & FRAME_STOP_LOADING);
    EXPECT_EQ(1, BrowserWindow_StepLoads(w));   // already stopped: no second error
    EXPECT_EQ(1u, pending(REQUEST_ERROR).size());
    a->current_load = nullptr;
    w->network_loads = 0;
}

TEST_F(BrowserWindowTest, StepPostsProgressOnlyWhenItChanged)
{
    ctx.flags |= CONTEXT_PROGRESS_NOTICES;
    BrowserWindow *w = open();
    FakeLoad load;
    load.set(100, 1000);
    load.queue(&ctx.loader);
    w->top_frame->current_load = &load.handle;
    EXPECT_EQ(1, BrowserWindow_StepLoads(w));
    EXPECT_EQ(9, w->progress[PROGRESS_PERCENT]);
    EXPECT_EQ(1, BrowserWindow_StepLoads(w));
    // pending() only looks at the queue and removes nothing, so counts add up: still 1 after an
    // unchanged step, 2 after the next change.
    EXPECT_EQ(1u, pending(REQUEST_PROGRESS).size());
    // Moving the stream from 100 to 500 of 1000 bytes changes the gathered record, which is what
    // makes the next step post again.
    load.stream.received = 500;
    EXPECT_EQ(1, BrowserWindow_StepLoads(w));
    EXPECT_EQ(2u, pending(REQUEST_PROGRESS).size());
    w->top_frame->current_load = nullptr;
}

// ---------------------------------------------------------------- mode

TEST_F(BrowserWindowTest, WindowModeReachesEveryShownFrame)
{
    BrowserWindow *w = open();
    DocumentFrame *top = w->top_frame, *a = child(top), *dormant = child(top);
    dormant->state_flags |= FRAME_DORMANT;
    a->state_flags |= FRAME_CONTAINER;
    // The values lie just outside the range 0 to 3. They are ignored, and the window keeps the
    // mode it had.
    for (int32_t bad : {4, -1}) {
        Engine_SetWindowMode(&ctx, w, bad);
        EXPECT_EQ(0, w->mode);
    }
    Engine_SetWindowMode(&ctx, w, 1);   // no document yet: only the window
    EXPECT_EQ(1, w->mode);
    EXPECT_EQ(0, top->mode);
    FakeLoad doc;
    doc.set(1, 1, true);
    top->document_load = &doc.handle;
    Engine_SetWindowMode(&ctx, w, 2);
    EXPECT_EQ(2, top->mode);
    // An ordinary frame goes to switch state 1 and a container to 2. The dormant frame is passed
    // over and keeps its old mode.
    EXPECT_EQ(1, top->switch_state);
    EXPECT_EQ(2, a->mode);
    EXPECT_EQ(2, a->switch_state);
    EXPECT_EQ(0, dormant->mode);

    // Not all frames in state 0 and all in 0 or 2: the notice goes out once.
    top->state_flags |= FRAME_LOAD_END_DONE;
    a->state_flags |= FRAME_LOAD_END_DONE;
    // The top frame is put in state 0 by hand. With the container in 2, that is the mix which lets
    // the notice go out.
    top->switch_state = 0;
    EXPECT_EQ(1, BrowserWindow_PostModeNotice(w));
    EXPECT_EQ(1u, pending(REQUEST_WINDOW_STEP).size());
    // Moving the container from 2 to 3 is what stops a repeat: the second call finds a state other
    // than 0 or 2 and posts nothing.
    EXPECT_EQ(3, a->switch_state);
    EXPECT_EQ(1, BrowserWindow_PostModeNotice(w));   // a is in state 3 now
    EXPECT_EQ(1u, pending(REQUEST_WINDOW_STEP).size());
    top->document_load = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- held requests

namespace {
int unfinished_reflows = 0;
// Returning 0 tells the caller that the layout is not finished. The count shows how often it was
// tried.
uint32_t reflow_never_finishes(LayoutView *)
{
    unfinished_reflows++;
    return 0;
}
}  // namespace

// While the user interface holds requests (a dialog is open) a page whose
// layout cannot finish, because its load waits behind the dialog, is
// looked at again after a pause, not in a busy loop.
TEST_F(BrowserWindowTest, HeldRequestsPaceALayoutThatCannotFinish)
{
    BrowserWindow *w = open();
    ASSERT_NE(nullptr, w);
    Viewport *vp = &w->top_frame->viewport;
    LayoutOps ops{};
    ops.reflow = reflow_never_finishes;
    const LayoutOps *saved_ops = vp->layout.ops;
    void *saved_root = vp->layout.root_box;
    uint32_t saved_flags = vp->flags;
    // Only the address is used, to give the layout a root that is not null; the reflow above never
    // looks at it.
    int box = 0;
    vp->layout.ops = &ops;
    vp->layout.root_box = &box;
    vp->flags |= VP_ACTIVE;
    TestPump_Resume(&host);
    TestPump_HoldRequests(&host);
    unfinished_reflows = 0;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));
        std::vector<uint32_t> next = FakeTimers_Pending(&host.timers);
        // Each firing must leave exactly one new timer. None would mean the page is never looked
        // at again, and two would make the timers pile up.
        ASSERT_EQ(1u, next.size());
        // The delay must be at least the minimum; a delay of 0 would be the busy loop.
        EXPECT_LE(PUMP_LAYOUT_ONLY_MIN_DELAY, FakeTimers_Delay(&host.timers, next[0]));
    }
    // Three firings, three attempts: holding requests slows the layout down but does not suspend
    // it.
    EXPECT_EQ(3, unfinished_reflows);
    TestPump_ReleaseRequests(&host);
    // ops and box live on this function's stack, so the viewport has to get its own pointers back
    // before the test returns.
    vp->layout.ops = saved_ops;
    vp->layout.root_box = saved_root;
    vp->flags = saved_flags;
}
