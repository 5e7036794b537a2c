// host_window.h: a window of a real engine host's engine, for the shell
// tests that load pages through the host (Qt timers, socket notifiers,
// resolver notices). Header only: it needs the shell library, which the
// shell tests link and the engine tests do not.
//
// Usage, with the host started on a stub main frame:
//     HostWindow w(&host);
//     ASSERT_TRUE(w.Open());
//     ASSERT_EQ(1, host.LoadUrl(w.window, url));
//     ASSERT_TRUE(RunUntil([&] { return w.finished > 0; }));
//     ... w.Shown() ...
//     w.Close();
//     host.Term();
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/background_window.h"
#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_interface.h"
#include "engine/net/pictograms.h"
#include "shell/host/browser_host.h"
#include "support/recording_builder.h"

// A window on the background display. With `record` (the default) the
// recording builder shows its pages (and, when Open is asked, PNG images);
// without, the engine's own builders do. Every request the engine makes
// is counted by kind, and finished counts the loads that ended.
struct HostWindow {
    CBrowserHost *host;
    EngineContext *ctx;
    RecordingBuilder recorder;
    bool record = true;
    BrowserWindow *window = nullptr;
    std::vector<int32_t> kinds;
    int finished = 0;
    std::function<void(EngineRequest *, RequestAnswer *)> extra;   // called after the counting

    explicit HostWindow(CBrowserHost *h) : host(h), ctx(h->Engine()) {}
    // Opens the window, answers its loads and resumes the engine; false
    // when a step failed (Close still undoes what was done).
    bool Open(bool images = false)
    {
        if (!BackgroundDisplay_Acquire(ctx) || (record && RecordingBuilder_Register(&recorder, ctx) != 1))
            return false;
        if (record && images) {
            int32_t handler = ContentRegistry_NewDisplayHandler(&ctx->registries.content, &recorder.builder, nullptr);
            if (!handler || !ContentRegistry_Register(&ctx->registries.content, PICTOGRAM_MEDIA_TYPE, handler, nullptr))
                return false;
        }
        window = BrowserWindow_Create(&ctx->window_class, ctx, nullptr, nullptr, nullptr, nullptr,
                                      BACKGROUND_DISPLAY_INDEX);
        host->SetRequestObserver([this](EngineRequest *r, RequestAnswer *answer) {
            kinds.push_back(r->kind);
            if (r->kind == REQUEST_LOAD)
                answer->answer = 1;
            if (r->kind == REQUEST_WINDOW_STATE && Request_WindowArgs(r)->value == 2)
                finished++;
            if (extra)
                extra(r, answer);
        });
        host->ResumeEngine();
        return window != nullptr;
    }
    // The bytes the top frame's last document took.
    std::string Shown() const
    {
        std::string bytes;
        for (const auto &doc : recorder.documents)
            if (doc->frame == window->top_frame)
                bytes = doc->bytes;
        return bytes;
    }
    int Count(int32_t kind) const { return (int)std::count(kinds.begin(), kinds.end(), kind); }
    void Close()
    {
        host->SetRequestObserver(nullptr);
        if (window)
            BrowserWindow_Close(window);
        BackgroundDisplay_Release(ctx);
    }
};
