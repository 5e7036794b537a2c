// browser_window_host.h: windows and frames on the test host.
//
// WindowTest is a CoreTest whose primary window class has a frame class
// with its pool and a fake display that hands out numbered widgets and
// views and records what it was asked. Fake loads (a handle, a job and a
// stream in test memory) stand for the loader's records where only their
// numbers are read; tests detach them before frames are unloaded.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/display_record.h"
#include "engine/net/load_request.h"
#include "support/core_host.h"

// What the fake display was asked about one view's bars and painting.
struct FakeBarCall {
    void *view;
    uint32_t which;                    // DISPLAY_BAR_*
    int32_t a, b, c;                   // show: on; set: position, page, range
};
struct FakeCopy {
    void *view;
    ViewRect rect;
    int32_t dx, dy;
};

struct FakeDisplay {
    WindowDisplay record;
    // The display's own record: every slot does nothing and answers 0,
    // except the focus, maximise, title, scroll bar, invalidate, flush,
    // size, offset, paint, fill, copy and frameset-clearing slots, which
    // answer from the fields below and record.
    DisplayRecord display_record;
    intptr_t next = 1;
    int widgets_live = 0;
    int views_live = 0;
    bool refuse_child_view = false;
    std::vector<std::string> titles;
    // Sizes every view reports (per view when set in view_sizes).
    int32_t view_width = 0, view_height = 0;
    int32_t canvas_width = -1, canvas_height = -1;     // negative: the view size
    int32_t bar_width = 0, bar_height = 0;
    std::map<void *, std::pair<int32_t, int32_t>> view_sizes;
    std::map<void *, std::pair<int32_t, int32_t>> offsets;   // get_relative_offset answers
    bool paint_gives_context = true;
    bool refuse_maximise = false;
    // Recorded.
    std::vector<FakeBarCall> bar_shows, bar_sets;
    std::vector<FakeCopy> copies;
    std::vector<ViewRect> invalidations, fills;
    int begin_paints = 0, end_paints = 0, flushes = 0;
    std::vector<int> maximised;        // the `on` of each call
    std::vector<std::pair<void *, void *>> focus_moves;      // {new control's widget, old control's widget}
    std::vector<std::pair<void *, void *>> cleared_framesets;   // {frame list, view}
    // Drops the copy operation (a display that cannot copy).
    void without_copy() { display_record.scroll_rect = nullptr; }
    // The last set_scroll_bar of a view's bar, or null.
    const FakeBarCall *last_set(void *view, uint32_t which) const;
    // 1 shown, 0 hidden, -1 never told.
    int bar_state(void *view, uint32_t which) const;
};

struct FakeLoad {
    LoadHandle handle;
    LoadJob job;
    LoadStream stream;
    ResourceLoader *queued;   // the loader whose job list holds the job, or null
    FakeLoad() { std::memset((void *)this, 0, sizeof *this); }
    ~FakeLoad() { unqueue(); }
    // expected -1: unknown length.
    void set(int32_t received, int32_t expected, bool done = false)
    {
        unqueue();
        std::memset((void *)this, 0, sizeof *this);
        handle.job = &job;
        handle.part_length = -1;
        job.stream = &stream;
        job.flags = done ? (uint32_t)JOB_DONE : 0u;
        stream.received = received;
        stream.expected = expected;
    }
    // Lists the job among the loader's jobs, as running jobs are.
    void queue(ResourceLoader *loader)
    {
        if (Loader_QueueJob(loader, &job, 2))
            queued = loader;
    }
    void unqueue()
    {
        if (queued)
            Loader_UnqueueJob(queued, &job);
        queued = nullptr;
    }
};

// The engine's pending requests in order, read without taking them: all
// of them (kind -1) or those of one kind.
std::vector<EngineRequest> PendingRequests(EngineContext *ctx, int32_t kind);

class WindowTest : public CoreTest {
protected:
    FakeDisplay display;
    FrameClass frames;
    DocumentFrame pool[FRAME_POOL_SLOTS];
    std::vector<BrowserWindow *> windows;
    bool own_loader = false;

    void SetUp() override;
    void TearDown() override;
    BrowserWindow *open(BrowserWindow *tmpl = nullptr);
    void close(BrowserWindow *window);
    DocumentFrame *child(DocumentFrame *parent, bool inline_frame = false);
    // Pending requests in order, read without taking them.
    std::vector<EngineRequest> pending();
    // Pending requests of one kind.
    std::vector<EngineRequest> pending(int32_t kind);
};
