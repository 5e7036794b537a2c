// browser_window_host.h: windows and frames on the test host.
//
// WindowTest is a CoreTest whose primary window class has a frame class
// with its pool and a fake display that hands out numbered widgets and
// views and records what it was asked. Fake loads (a handle, a job and a
// stream in test memory) stand for the loader's records where only their
// numbers are read; tests detach them before frames are unloaded.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "engine/net/load_request.h"
#include "support/core_host.h"

struct FakeDisplay {
    DisplayRecord record;
    intptr_t next = 1;
    int widgets_live = 0;
    int views_live = 0;
    bool refuse_child_view = false;
    std::vector<std::string> titles;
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
