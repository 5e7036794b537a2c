// browser_window.cpp: browser windows and their classes.
//
// Window classes and their rings, creating a window (widgets, record node,
// settings block from the settings or a template window, top frame) and
// destroying it, counting running loads with the window and progress
// notices, gathering the progress record (in 64-bit arithmetic, so that
// large transfers do not overflow), the byte limit, and the window mode
// with both halves of the mode switch.
#include "engine/core/browser_window.h"
#include "engine/core/session_history.h"

#include <cassert>
#include <cstring>

#include "engine/base/check.h"
#include "engine/base/strings.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/window_progress.h"
#include "engine/core/request_queue.h"
#include "engine/core/tree_nodes.h"
#include "engine/net/load_request.h"

// Clears the whole record first, so whatever was set before this call is lost. The caller must
// fill `displays` afterwards, because BrowserWindow_Create asserts that the chosen entry is there.
// A class with a larger window also raises `object_size` and sets its create hook after this call.
void BrowserWindowClass_Init(BrowserWindowClass *window_class, FrameClass *frame_class,
                             void *history_params)
{
    std::memset(window_class, 0, sizeof *window_class);
    window_class->frame_class = frame_class;
    window_class->history_params = history_params;
    window_class->reserved[0] = window_class->reserved[1] = -1;
    // Any negative value means no limit. 0 is a real limit: BrowserWindow_StepLoads would stop the
    // window at the first byte received.
    window_class->byte_limit = -1;
    window_class->object_size = sizeof(BrowserWindow);   // 332 bytes on the 32-bit machine
    window_class->step_hook = BrowserWindow_StepLoads;
    window_class->progress_hook = BrowserWindow_GatherProgress;
}

// The cast holds only when the class's `object_size` covers a SecondaryWindow. As a create hook it
// runs after BrowserWindow_Init, which assigns `state_flags` afresh and would wipe a flag set
// earlier. Returning 0 would make BrowserWindow_Create undo the window.
int SecondaryWindow_Init(BrowserWindow *window)
{
    SecondaryWindow *w = (SecondaryWindow *)window;
    window->state_flags |= WINDOW_SECONDARY;
    w->flags = 0;
    w->word = -1;
    return 1;
}

// ---------------------------------------------------------------- settings block

enum { TEST_NONZERO, TEST_ZERO, TEST_NOT_256 };

// One option bit of settings words 1 and 2: its source setting, how it is
// tested, and the template mask bit (word 173 = A, 174 = B; 0 none).
struct OptionBit {
    int word;
    uint32_t bit;
    int setting;
    int test;
    int mask_word;
    uint32_t mask;
};

// A TEST_ZERO row turns its setting round: the bit is set when the setting is 0. With
// TEST_NOT_256, a zoom setting of 256 leaves bit 0x1 clear and 300 sets it. Rows with mask word 0
// take the engine setting even when there is a template.
static const OptionBit option_bits[] = {
    {WS_OPTIONS_A, 0x1, SET_ZOOM, TEST_NOT_256, SET_TEMPLATE_MASK_A, 0x1},
    {WS_OPTIONS_A, 0x2, SET_TEXT_SIZE, TEST_NOT_256, SET_TEMPLATE_MASK_A, 0x2},
    {WS_OPTIONS_A, 0x4, SET_FIT_TO_WIDTH, TEST_NONZERO, SET_TEMPLATE_MASK_A, 0x4},
    {WS_OPTIONS_A, 0x8, SET_DISPLAY_TABLES, TEST_ZERO, SET_TEMPLATE_MASK_A, 0x8},
    {WS_OPTIONS_A, 0x10, 44, TEST_ZERO, SET_TEMPLATE_MASK_A, 0x1000},
    {WS_OPTIONS_A, 0x20, 45, TEST_ZERO, 0, 0},
    {WS_OPTIONS_A, 0x40, 47, TEST_ZERO, 0, 0},
    {WS_OPTIONS_A, 0x80, SET_WORD_WRAP, TEST_ZERO, SET_TEMPLATE_MASK_B, 0x1},
    {WS_OPTIONS_A, 0x100, SET_KINSOKU, TEST_ZERO, SET_TEMPLATE_MASK_B, 0x2},
    {WS_OPTIONS_A, 0x200, 150, TEST_NONZERO, SET_TEMPLATE_MASK_A, 0x80000},
    {WS_OPTIONS_A, 0x400, 152, TEST_NONZERO, SET_TEMPLATE_MASK_A, 0x100000},
    {WS_OPTIONS_B, 0x8, 72, TEST_ZERO, SET_TEMPLATE_MASK_A, 0x20},
    {WS_OPTIONS_B, 0x10, SET_ANIMATE_IMAGES, TEST_ZERO, SET_TEMPLATE_MASK_A, 0x40},
    {WS_OPTIONS_B, 0x2000, 41, TEST_ZERO, SET_TEMPLATE_MASK_A, 0x80},
    {WS_OPTIONS_B, 0x4000, 48, TEST_ZERO, SET_TEMPLATE_MASK_A, 0x100},
    {WS_OPTIONS_B, 0x8000, SET_FOCUS_OPTION, TEST_NONZERO, SET_TEMPLATE_MASK_A, 0x800},
    {WS_OPTIONS_B, 0x20000, 144, TEST_NONZERO, 0, 0},
    {WS_OPTIONS_B, 0x40000, 50, TEST_NONZERO, SET_TEMPLATE_MASK_A, 0x2000000},
};

// Bit fields of option bits B that take a setting's value as it is (the
// values already lie in their masks): mask, setting, template bit of A.
struct OptionField {
    uint32_t mask;
    int setting;
    uint32_t mask_a;
};
// These masks overlap neither each other nor the option B bits in the table above, so
// fill_settings can OR all of them into one word.
static const OptionField option_fields[] = {
    {0x7, SET_IMAGE_DISPLAY, 0x10}, {0x7e0, SET_STYLE_INHIBIT, 0x200}, {0x1800, SET_SCRIPT_SWITCHES, 0x400},
};

// Whole words: index, setting and template bit of A (0 none).
struct OptionWord {
    int index;
    int setting;
    uint32_t mask_a;
};
// Zoom and text size use the same template bits (0x1 and 0x2) as their "not 256" bits in
// option_bits, so a value and its bit come from the same source.
static const OptionWord option_words[] = {
    {WS_ZOOM, SET_ZOOM, 0x1},
    {WS_TEXT_SIZE, SET_TEXT_SIZE, 0x2},
    {WS_WORD_5, SET_WINDOW_WORD_5, 0x8000},
    {WS_DISPLAY_MODE, SET_DISPLAY_MODE, 0x40000},
    {WS_TABLE_MODE, SET_TABLE_MODE, 0x2000},
    {WS_HEIGHT_MODE, SET_HEIGHT_MODE, 0x800000},
    {WS_CELL_HEIGHT, SET_CELL_HEIGHT, 0x1000000},
    {WS_WORD_12, SET_WINDOW_WORD_12, 0x200000},
    {WS_WORD_13, SET_VISIBLE_MARGIN, 0x10000},
    {WS_IMAGE_MARGIN, SET_IMAGE_RELEASE_MARGIN, 0},
    {WS_RESOURCE_MODE, SET_RESOURCE_MODE, 0},
    {WS_SUBLOAD_ASK, SET_SUBLOAD_ASK, 0x4000},
};

// Must be installed before the first window is made, because fill_settings calls it for every
// window.
uint32_t (*BrowserWindow_StyleMaskHook)(uint32_t display_mode_bits) = nullptr;

static int32_t setting(const EngineContext *ctx, int n) { return ctx->settings[n].number; }

// The mask words are read from the engine's settings, not from the template, so the engine decides
// which options a new window inherits. Mask word 0 is ruled out before it could be used as an
// index.
static bool from_template(const EngineContext *ctx, const BrowserWindow *tmpl, int mask_word,
                          uint32_t mask)
{
    return tmpl && mask_word && (setting(ctx, mask_word) & mask);
}

// Each option is taken on its own, either from the template window or from the engine settings, so
// a window can mix both. The order matters: the tables are applied first, since the style mask and
// display flags at the end are worked out from the finished words.
static void fill_settings(BrowserWindow *window, const EngineContext *ctx, const BrowserWindow *tmpl)
{
    int32_t *s = window->settings;
    std::memset(s, 0, sizeof window->settings);
    for (const OptionBit &b : option_bits) {
        bool on;
        if (from_template(ctx, tmpl, b.mask_word, b.mask)) {
            // The template's bit is copied as it stands and not tested again, since it already
            // holds the result of the row's test.
            on = (tmpl->settings[b.word] & b.bit) != 0;
        } else {
            int32_t v = setting(ctx, b.setting);
            on = b.test == TEST_NONZERO ? v != 0 : b.test == TEST_ZERO ? v == 0 : v != 256;
        }
        if (on)
            s[b.word] |= b.bit;
    }
    for (const OptionField &f : option_fields) {
        // The mask cuts off anything outside the field: a setting of 0xd under mask 0x7 adds 5.
        uint32_t v = from_template(ctx, tmpl, SET_TEMPLATE_MASK_A, f.mask_a)
                         ? (uint32_t)tmpl->settings[WS_OPTIONS_B] & f.mask
                         : (uint32_t)setting(ctx, f.setting) & f.mask;
        s[WS_OPTIONS_B] |= v;
    }
    for (const OptionWord &w : option_words)
        s[w.index] = from_template(ctx, tmpl, SET_TEMPLATE_MASK_A, w.mask_a) ? tmpl->settings[w.index]
                                                                              : setting(ctx, w.setting);
    s[WS_WORD_17] = from_template(ctx, tmpl, SET_TEMPLATE_MASK_A, 0x400000)
                        ? tmpl->settings[WS_WORD_17]
                        : (setting(ctx, SET_LINK_DISCOVERY) ? 16 : 1);
    assert(BrowserWindow_StyleMaskHook);
    s[WS_STYLE_MASK] = (int32_t)BrowserWindow_StyleMaskHook((uint32_t)s[WS_DISPLAY_MODE]);
    // These flags are worked out from this window's own words and not copied from the template, so
    // they agree with whatever source those words came from. With both conditions true the word
    // becomes 0x68.
    if (s[WS_OPTIONS_A] & 0x4)
        s[WS_DISPLAY_FLAGS] |= 8;
    if (s[WS_TABLE_MODE] == TABLE_MODE_BANDS)
        s[WS_DISPLAY_FLAGS] |= 0x60;
    s[WS_WORD_23] = 5;
    s[WS_WORD_24] = 10;
    s[WS_WORD_26] = 0x7fffffff;
}

// ---------------------------------------------------------------- creation

static void ring_link(BrowserWindowClass *window_class, BrowserWindow *window)
{
    // The new window goes in behind the head, and the head stays. With A alone, adding B gives A,
    // B, A; adding C then gives A, C, B, A.
    BrowserWindow *head = window_class->ring;
    if (head) {
        window->ring_next = head->ring_next;
        head->ring_next = window;
    } else {
        window_class->ring = window;
        window->ring_next = window;
    }
}

// The ring has single links, so the window before this one is found by walking all the way round.
// The window must be on the ring, or the walk would not find it.
static void ring_unlink(BrowserWindowClass *window_class, BrowserWindow *window)
{
    if (window->ring_next == window) {
        window_class->ring = nullptr;
        return;
    }
    BrowserWindow *prev = window->ring_next;
    while (prev->ring_next != window)
        prev = prev->ring_next;
    prev->ring_next = window->ring_next;
    window_class->ring = window->ring_next;
}

// Expects a zeroed block, because some fields, such as `canvas_scroller`, are not set here. On
// failure it releases what it made itself in reverse order and returns 0; the widgets stay with
// the caller.
int BrowserWindow_Init(BrowserWindow *window, BrowserWindowClass *window_class, EngineContext *ctx,
                       void *host_context, void *frame_view_widget, void *root_widget,
                       BrowserWindow *tmpl, int display_index)
{
    window->record_node = IdTree_NewNode(&ctx->tree, 1);
    if (!window->record_node)
        return 0;
    window->window_class = window_class;
    window->frame_count = 0;
    window->frame_limit = 32;
    window->nesting_limit = 8;
    window->context = ctx;
    window->display = window_class->displays[display_index];
    window->display_record = window->display ? window->display->record : nullptr;
    window->window_view = window->display ? window->display->window_view : nullptr;
    window->network_loads = window->all_loads = 0;
    window->host_context = host_context;
    window->byte_limit = window_class->byte_limit;
    for (HeapHandle &text : window->strings)
        text = nullptr;
    window->request_flags = 0;
    window->image_defer_distance = -1;
    window->image_display = 0;
    // This is an assignment, so flags set before this call are dropped.
    window->state_flags = setting(ctx, SET_NEW_WINDOW_FLAG) ? (uint32_t)WINDOW_FROM_SETTING_139 : 0u;
    fill_settings(window, ctx, tmpl);
    // The mode has its own template bit, 0x20000, which none of the option tables use.
    window->mode = tmpl && (setting(ctx, SET_TEMPLATE_MASK_A) & 0x20000) ? tmpl->mode : ctx->default_window_mode;
    if (!History_Init(&window->history, (HistoryPolicy *)window_class->history_params, ctx, window)) {
        IdTree_FreeSubtree(&ctx->tree, window->record_node);
        return 0;
    }
    // The frame is made only after the settings, mode, limits and history of its window are in
    // place.
    window->top_frame = Frame_Create(window_class->frame_class, window, nullptr, root_widget);
    if (!window->top_frame) {
        History_Term(&window->history);
        IdTree_FreeSubtree(&ctx->tree, window->record_node);
        return 0;
    }
    window->top_frame->frame_view_widget = frame_view_widget;
    std::memset(window->page_event_frames, 0, sizeof window->page_event_frames);
    window->selection_frame = window->active_frame = window->active_frame_restore = nullptr;
    window->focus_frame = window->top_frame;
    std::memset(window->progress, 0, sizeof window->progress);
    // 7 and 100 stand for an idle window. BrowserWindow_CountLoad compares against this pair to
    // decide whether a closing progress notice is still needed.
    window->progress[PROGRESS_COMPLETION] = 7;
    window->progress[PROGRESS_PERCENT] = 100;
    // Linking comes after the last step that can fail, so a failed init never has to touch the
    // ring.
    ring_link(window_class, window);
    window->state_flags |= WINDOW_INITIALISED;
    return 1;
}

// Makes the block, the root widget and the frame view inside it, then lets BrowserWindow_Init fill
// the record and the class's create hook finish it. Each failure after the block exists falls
// through to the shared cleanup at the end, which releases only what was made.
BrowserWindow *BrowserWindow_Create(BrowserWindowClass *window_class, EngineContext *ctx,
                                    void *host_context, void *view_user_data, void *parent_widget,
                                    BrowserWindow *tmpl, int display_index)
{
    FrameClass *frame_class = window_class->frame_class;
    // The 1 stands for the top frame that every window brings. With a limit of 10, a count of 9
    // still passes and a count of 10 is refused.
    if (frame_class->frame_count + 1 > frame_class->frame_limit) {
        Request_PostError(ctx, 0, ENGINE_ERROR_WINDOW_LIMIT, nullptr, nullptr, nullptr, 1);
        return nullptr;
    }
    assert(display_index >= 0 && display_index < WINDOW_DISPLAYS);
    assert(window_class->object_size >= sizeof(BrowserWindow));
    WindowDisplay *display = window_class->displays[display_index];
    assert(display);
    BrowserWindow *window = (BrowserWindow *)Heap_Alloc(window_class->object_size);
    if (!window)
        return nullptr;
    // Clears `object_size` bytes, not just sizeof(BrowserWindow), so the extra fields of a larger
    // window type start at zero too.
    std::memset(window, 0, window_class->object_size);
    void *root = display->create_widget(display, WIDGET_ROOT, parent_widget);
    void *frame_view = root ? display->create_widget(display, WIDGET_FRAME_VIEW, root) : nullptr;
    if (frame_view) {
        display->set_widget_data(display, frame_view, view_user_data);
        display->link_views(display, root, frame_view);
        if (BrowserWindow_Init(window, window_class, ctx, host_context, frame_view, root, tmpl,
                               display_index)) {
            if (!window_class->create_hook || window_class->create_hook(window))
                return window;
            // BrowserWindow_Destroy leaves the block and widgets alone, so control goes on to the
            // cleanup below. The class's destroy hook runs on this path as well and must cope with
            // a window whose create hook returned 0.
            BrowserWindow_Destroy(window);
        }
    }
    // The frame view was created inside the root, so it goes first.
    if (frame_view)
        display->destroy_widget(display, frame_view);
    if (root)
        display->destroy_widget(display, root);
    Heap_Free(window);
    return nullptr;
}

// Needs a window that BrowserWindow_Init completed, since it takes the window off the ring. Frames
// are unloaded first, while the history, texts and records they may use still exist.
void BrowserWindow_Destroy(BrowserWindow *window)
{
    EngineContext *ctx = window->context;
    BrowserWindowClass *window_class = window->window_class;
    if (window->top_frame)
        Frame_UnloadTree(window->top_frame, UNLOAD_FREE);
    RequestFilter filter = {FILTER_WINDOW_GONE, window, 0, 0};
    // Sent after the unload, so requests the unload may have queued for this window are already in
    // the queue.
    Request_Notify(&ctx->requests, &filter);
    // The hook still sees the window on its ring, with its history, texts and records intact, but
    // with its frames already unloaded.
    if (window_class->destroy_hook)
        window_class->destroy_hook(window);
    ring_unlink(window_class, window);
    History_Term(&window->history);
    for (HeapHandle &s : window->strings) {
        if (s)
            Heap_FreeHandleAndBlock(s);
        s = nullptr;
    }
    HeapRecord_FreeAll(&ctx->tree, window->record_node);
    IdTree_FreeSubtree(&ctx->tree, window->record_node);
    window->record_node = 0;
}

void BrowserWindow_Close(BrowserWindow *window)
{
    // The display and both widgets are read now because the frames and the window's block are gone
    // by the time the widgets are destroyed. The window pointer is invalid once this function
    // returns.
    WindowDisplay *display = window->display;
    void *frame_view = window->top_frame ? window->top_frame->frame_view_widget : nullptr;
    void *root = window->top_frame ? window->top_frame->view_context : nullptr;
    if (window->top_frame)
        Frame_StopTree(window->top_frame, FRAME_STOP_ANY);
    BrowserWindow_Destroy(window);
    Heap_Free(window);
    if (display && frame_view)
        display->destroy_widget(display, frame_view);
    if (display && root)
        display->destroy_widget(display, root);
}

// ---------------------------------------------------------------- load counting

static void reset_progress(int32_t *progress, int32_t completion, int32_t percent)
{
    std::memset(progress, 0, WINDOW_PROGRESS_WORDS * sizeof *progress);
    progress[PROGRESS_COMPLETION] = completion;
    progress[PROGRESS_PERCENT] = percent;
}

static bool counts_for_network(const LoadHandle *handle)
{
    const LoadJob *job = handle->job;
    return job && (job->job_state & JOB_STATE_NETWORK) && job->cache_answer == 0 &&
           !LoadHandle_IsComplete(handle);
}

// The first load of a busy period posts window state 0 and a progress record of 0 and 0 before
// anything is counted. A null handle adds to `all_loads` only.
static void count_start(BrowserWindow *window, int32_t delta, LoadHandle *handle)
{
    EngineContext *ctx = window->context;
    if (window->all_loads == 0) {
        Request_PostWindowState(ctx, window, 0);
        reset_progress(window->progress, 0, 0);
        Request_PostProgress(ctx, window, window->progress);
    }
    window->all_loads += delta;
    if (!handle)
        return;
    // The mark on the handle remembers that this load went into `network_loads`. The ending side
    // goes by the mark and not by the job, whose state will have changed by then.
    if (counts_for_network(handle))
        handle->state |= HANDLE_NET_COUNTED;
    if (handle->state & HANDLE_NET_COUNTED) {
        // The flag stays set until all loads have ended, so state 1 is posted once per busy period
        // even if the network count drops to 0 and rises again.
        if (window->network_loads == 0 && !(window->state_flags & WINDOW_NETWORK_REPORTED)) {
            window->state_flags |= WINDOW_NETWORK_REPORTED;
            Request_PostWindowState(ctx, window, 1);
        }
        window->network_loads += delta;
    }
}

static void report_end(BrowserWindow *window, DocumentFrame *frame, LoadHandle *handle,
                       uint32_t flags)
{
    EngineContext *ctx = window->context;
    const LoadJob *job = handle->job;
    // A quiet load hides its error unless the setting asks for all errors; LOAD_COUNT_NO_ERROR
    // hides it whatever the setting says.
    bool quiet = (flags & LOAD_COUNT_QUIET) && !setting(ctx, SET_REPORT_ALL_ERRORS);
    if (job && job->error && !quiet && !(flags & LOAD_COUNT_NO_ERROR)) {
        if (job->url)
            Atom_AddRef(job->url, 1);
        Request_PostLoadError(ctx, job->error, job->status, window, frame, job->url,
                              handle->flags & 0xfff000, flags & LOAD_COUNT_QUIET,
                              flags & LOAD_COUNT_RESENT);
    }
    if (!(flags & LOAD_COUNT_QUIET))
        Request_PostFrameState(ctx, window, frame, 2);
}

// A positive delta goes to count_start; anything else is treated as an ending. With two loads
// running, the first -1 leaves 1 and returns after reporting that load, and the second reaches 0
// and closes the busy period with the final progress record and window state 2.
void BrowserWindow_CountLoad(BrowserWindow *window, int32_t delta, DocumentFrame *frame,
                             LoadHandle *handle, uint32_t flags)
{
    if (!window)
        return;
    if (delta > 0) {
        count_start(window, delta, handle);
        return;
    }
    window->all_loads += delta;
    if (window->all_loads < 0)
        window->all_loads = 0;
    if (handle) {
        report_end(window, frame, handle, flags);
        // Clearing the mark keeps a second ending of the same handle from being subtracted twice.
        if (handle->state & HANDLE_NET_COUNTED) {
            window->network_loads += delta;
            handle->state &= ~HANDLE_NET_COUNTED;
        }
    }
    if (window->all_loads != 0)
        return;
    EngineContext *ctx = window->context;
    window->state_flags &= ~WINDOW_NETWORK_REPORTED;
    if (window->progress[PROGRESS_COMPLETION] != 7 || window->progress[PROGRESS_PERCENT] != 100) {
        reset_progress(window->progress, 7, 100);
        window->window_class->progress_hook(window, window->progress);
        // The hook may have lowered both words, since BrowserWindow_GatherProgress clears
        // completion bits and gives at most 99 percent for frames it counts. The final notice must
        // say finished, so they are set again.
        window->progress[PROGRESS_COMPLETION] = 7;
        window->progress[PROGRESS_PERCENT] = 100;
        Request_PostProgress(ctx, window, window->progress);
    }
    Request_PostWindowState(ctx, window, 2);
    // Starts the next busy period from 0 even if some network loads ended without a handle to take
    // them off.
    window->network_loads = 0;
}

// ---------------------------------------------------------------- progress

// The progress record's sums are gathered in 64 bits (transfers add up
// past 2 GB) and stored saturated at the largest 32-bit value.
static void add_job(int64_t *sums, LoadJob *job)
{
    // The mark lets a job reached through several handles or pages add its bytes once per
    // gathering.
    if (!job || !LoadJob_MarkCounted(job))
        return;
    sums[PROGRESS_REQUEST_BYTES] += job->request_size;
    sums[PROGRESS_RECEIVED_BYTES] += job->received_bytes;
    const LoadStream *stream = job->stream;
    if (!stream)
        return;
    // A negative `expected` means the size is not known, while 0 is a known size. A stream with
    // expected -1 and 500 bytes received adds 1 to the unknown count and 500 to the unknown bytes.
    if (stream->expected >= 0) {
        sums[PROGRESS_KNOWN_COUNT] += 1;
        sums[PROGRESS_KNOWN_RECEIVED] += stream->received;
        sums[PROGRESS_KNOWN_EXPECTED] += stream->expected;
    } else {
        sums[PROGRESS_UNKNOWN_COUNT] += 1;
        sums[PROGRESS_UNKNOWN_RECEIVED] += stream->received;
    }
}

void (*WindowProgress_ViewResources)(PageView *view, int32_t *progress) = nullptr;

static void widen_sums(int64_t *sums, const int32_t *progress)
{
    // Covers words 1 to 7. Completion and percent, at either end of the record, are not sums and
    // are left alone here and in store_sums.
    for (int i = PROGRESS_REQUEST_BYTES; i <= PROGRESS_UNKNOWN_RECEIVED; i++)
        sums[i] = progress[i];
}

static void store_sums(int32_t *progress, const int64_t *sums)
{
    // A sum of 3,000,000,000 is stored as 2,147,483,647 instead of wrapping to a negative number.
    for (int i = PROGRESS_REQUEST_BYTES; i <= PROGRESS_UNKNOWN_RECEIVED; i++)
        progress[i] = sums[i] > INT32_MAX ? INT32_MAX : sums[i] < 0 ? 0 : (int32_t)sums[i];
}

// Leaves the job marked as counted; the marks are cleared at the end of
// BrowserWindow_GatherProgress.
void LoadStats_AddResource(int32_t *progress, LoadJob *job)
{
    int64_t sums[WINDOW_PROGRESS_WORDS] = {};
    widen_sums(sums, progress);
    add_job(sums, job);
    store_sums(progress, sums);
}

// Percent from the 64-bit sums; the product of counts and byte sums stays
// far below 2^63.
static int32_t progress_percent(const int64_t *p)
{
    // Multiplies the share of streams with a known size by the share of their bytes received. With
    // 2 known and 1 unknown stream and 500 of 1000 known bytes, this is 99 * 2 * 500 / 3000 = 33.
    // The cap at 99 also covers streams that receive more than they announced.
    int64_t known = p[PROGRESS_KNOWN_COUNT], expected = p[PROGRESS_KNOWN_EXPECTED];
    if (known != 0 && expected != 0) {
        int64_t denominator = (known + p[PROGRESS_UNKNOWN_COUNT]) * expected;
        int64_t percent = 99 * known * p[PROGRESS_KNOWN_RECEIVED] / denominator;
        return percent > 99 ? 99 : (int32_t)percent;
    }
    // Without a usable total, 1 only shows that some data has arrived.
    return p[PROGRESS_UNKNOWN_RECEIVED] > 0 || p[PROGRESS_KNOWN_RECEIVED] > 0 ? 1 : 0;
}

// Completion bits are only ever cleared, so the result reflects the least finished frame. Starting
// from 7, a frame with a current load gives 0, a document still arriving gives 6, and a complete
// document whose load end is not done gives 5.
void BrowserWindow_GatherProgress(BrowserWindow *window, int32_t *progress)
{
    DocumentFrame *top = window->top_frame;
    int counted = 0;
    int64_t sums[WINDOW_PROGRESS_WORDS] = {};
    widen_sums(sums, progress);
    // An internal frame still affects the completion bits, but the bytes of its own load are left
    // out.
    auto add_handle = [&](const DocumentFrame *f, LoadHandle *handle) {
        if (handle && !(f->state_flags & FRAME_INTERNAL))
            add_job(sums, handle->job);
    };
    if (top) {
        Frame_ForEach(top, 0, [&](DocumentFrame *f, int entering) {
            if (!entering || (f->state_flags & FRAME_CONTAINER))
                return;
            counted++;
            if (f->current_load) {
                progress[PROGRESS_COMPLETION] &= ~7;
                add_handle(f, f->current_load);
            } else if (f->document_load) {
                if (LoadHandle_IsComplete(f->document_load)) {
                    if (!(f->state_flags & FRAME_LOAD_END_DONE))
                        progress[PROGRESS_COMPLETION] &= ~2;
                } else {
                    progress[PROGRESS_COMPLETION] &= ~1;
                }
                add_handle(f, f->document_load);
                // The page's images, sheets and scripts count too.
                assert(WindowProgress_ViewResources);
                // The hook works on the 32-bit record, so the sums are stored before the call and
                // read back after it. Without the first step it would add to old values, and
                // without the second its additions would be lost.
                store_sums(progress, sums);
                WindowProgress_ViewResources(&f->page_view, progress);
                widen_sums(sums, progress);
            }
        });
    }
    // Done after the whole walk, so that jobs shared between frames count once here yet are
    // counted again in the next gathering.
    Loader_ClearCountedMarks(&window->context->loader);
    store_sums(progress, sums);
    // With no frame counted, the percent keeps the value the caller put in.
    if (counted)
        progress[PROGRESS_PERCENT] = progress_percent(sums);
}

// Gathers into a fresh record and compares it with the stored one, so a notice goes out only when
// something visible changed. Returns 1 at once when neither notices nor a byte limit call for the
// work.
int BrowserWindow_StepLoads(BrowserWindow *window)
{
    EngineContext *ctx = window->context;
    bool notices = (ctx->flags & CONTEXT_PROGRESS_NOTICES) != 0;
    bool limited = window->byte_limit >= 0 && window->network_loads > 0;
    if (!notices && !limited)
        return 1;
    int32_t fresh[WINDOW_PROGRESS_WORDS];
    reset_progress(fresh, 7, 100);
    window->window_class->progress_hook(window, fresh);
    // Each word can be as large as 2,147,483,647, so the addition is done in 64 bits.
    int64_t received = (int64_t)fresh[PROGRESS_KNOWN_RECEIVED] + fresh[PROGRESS_UNKNOWN_RECEIVED];
    DocumentFrame *top = window->top_frame;
    if (limited && received > window->byte_limit && top &&
        !(top->state_flags & FRAME_STOP_LOADING)) {
        // The loads are stopped even when the error could not be posted; the failure is returned
        // only afterwards.
        int posted = Request_PostError(ctx, 1, 4, window, nullptr, nullptr, 0);
        Frame_StopTree(top, FRAME_STOP_LOADING);
        if (!posted)
            return 0;
        // Stopping the tree changes what is loading, so the first gathering no longer holds.
        reset_progress(fresh, 7, 100);
        window->window_class->progress_hook(window, fresh);
    }
    // Byte counts alone do not cause a notice. They are still stored below, so the window's record
    // stays current.
    bool changed = fresh[PROGRESS_PERCENT] != window->progress[PROGRESS_PERCENT] ||
                   fresh[PROGRESS_KNOWN_COUNT] != window->progress[PROGRESS_KNOWN_COUNT];
    std::memcpy(window->progress, fresh, sizeof fresh);
    if (notices && changed && !Request_PostProgress(ctx, window, window->progress))
        return 0;
    return 1;
}

// ---------------------------------------------------------------- window mode

void Engine_SetWindowMode(EngineContext *, BrowserWindow *window, int32_t mode)
{
    if (mode < 0 || mode > 3)
        return;
    // The window keeps the mode even when there is no page yet whose frames could be switched.
    window->mode = mode;
    DocumentFrame *top = window->top_frame;
    if (!top || !top->document_load)
        return;
    Frame_ForEach(top, 1, [mode](DocumentFrame *f, int entering) {
        if (entering)
            return;
        f->mode = f->requested_mode = mode;
        // Framesets and containers start at 2, which BrowserWindow_PostModeNotice accepts as
        // ready. Other frames start at 1, which holds the notice back until their state moves on.
        f->switch_state = (f->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)) ? 2 : 1;
    });
}

void BrowserWindow_ApplyModeAnswers(BrowserWindow *window)
{
    DocumentFrame *top = window->top_frame;
    if (top && top->document_load) {
        int answered = 0;
        Frame_ForEach(top, 1, [&](DocumentFrame *f, int entering) {
            if (!entering && f->mode == 2 && f->switch_state == 4 &&
                !(f->state_flags & (FRAME_DORMANT | FRAME_NOT_SHOWN | FRAME_CONTAINER)))
                answered++;
        });
        // One re-display from the top frame serves all answered frames. The history state is saved
        // first, while the pages it describes are still there.
        if (answered) {
            (void)History_SaveState(&window->history, window->history.current, 0, 0);
            // Re-display finds the answered frames while the flag is still set.
            RedisplayKind kind = {REDISPLAY_MODE_SWITCH, {0, 0}};
            Frame_Redisplay(top, &kind);
        }
    }
    // Cleared even when no frame had an answer, because BrowserWindow_PostModeNotice does nothing
    // while the flag is set.
    window->state_flags &= ~WINDOW_MODE_ANSWERED;
}

// Returns 0 only when posting failed; 1 covers both a posted notice and nothing to do yet.
int BrowserWindow_PostModeNotice(BrowserWindow *window)
{
    DocumentFrame *top = window->top_frame;
    if ((window->state_flags & WINDOW_MODE_ANSWERED) || !top || !top->document_load)
        return 1;
    int32_t in_mode = 0, state0 = 0, state2 = 0;
    bool loading = false;   // a frame in mode 2 still loads: not yet
    Frame_ForEach(top, 1, [&](DocumentFrame *f, int entering) {
        if (!entering || f->mode != 2)
            return;
        loading |= f->current_load || ((f->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER)) &&
                                       !(f->state_flags & FRAME_LOAD_END_DONE));
        in_mode++;
        state0 += f->switch_state == 0;
        state2 += f->switch_state == 2;
    });
    // Every frame in mode 2 must be in state 0 or 2, with at least one in state 2. States 2, 2, 0
    // post the notice; 0, 0, 0 has nothing to switch, and 2, 1, 0 waits for the frame in state 1.
    if (loading || !in_mode || state0 == in_mode || state0 + state2 != in_mode)
        return 1;
    if (!Request_PostWindowStep(window->context, window))
        return 0;
    // Moving from 2 to 3 keeps the next call from posting the same notice again. It happens only
    // after a successful post, so a failed one can be tried again.
    Frame_ForEach(top, 1, [](DocumentFrame *f, int entering) {
        if (entering && f->mode == 2 && f->switch_state == 2)
            f->switch_state = 3;
    });
    return 1;
}

// Bad arguments also return 0. A length of 0 is allowed with null bytes and stores an empty
// string, not a null handle.
int BrowserWindow_SetText(BrowserWindow *window, int32_t which, const char *bytes, int32_t length)
{
    if (!window || which < 0 || which >= WINDOW_TEXTS || length < 0 || (length && !bytes))
        return 0;
    HandleString copy = HStr_Create(length ? bytes : "", length);
    if (!copy)
        return 0;
    // The old text is freed only once the copy exists, so a failed copy changes nothing and
    // `bytes` may point into the old text. The window owns the new handle until it is replaced or
    // BrowserWindow_Destroy frees it.
    if (window->strings[which])
        Heap_FreeHandleAndBlock(window->strings[which]);
    window->strings[which] = copy;
    return 1;
}
