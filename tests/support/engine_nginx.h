// engine_nginx.h: an engine context with its network, and nginx on
// loopback, for tests that load pages end to end.
//
// NginxEngineTest starts the test host's network side and an engine
// context over it (the context then has its http/https network), and binds
// a recording builder to text/html. A suite starts nginx once with its
// files from its own SetUpTestSuite:
//
//     static void SetUpTestSuite() { StartServer({{"a.html", kPage}}); }
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine_context.h"
#include "support/nginx.h"
#include "support/recording_builder.h"
#include "support/test_host.h"

class NginxEngineTest : public EngineTest {
protected:
    static NginxServer server;
    // Starts nginx with the files (path under the root, bytes).
    static void StartServer(const std::vector<std::pair<std::string, std::string>> &files,
                            const std::string &server_text = std::string());
    static void TearDownTestSuite();
    TestHostOptions Options() override;
    void SetUp() override;
    void TearDown() override;

    // A window of the primary class on the background display set (taken
    // here), or null; CloseWindow closes it and gives the set back.
    BrowserWindow *OpenWindow();
    void CloseWindow(BrowserWindow *window);

    EngineContext ctx;
    RecordingBuilder recorder;
    bool started = false;
};

// NginxEngineTest with one window of the primary class, stepped by the test
// the way the pump does: every request the user interface would receive is
// kept and answered with its preset answer.
class NginxWindowTest : public NginxEngineTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Delivers every queued request, else runs the engine's step and waits
    // (bounded) for the network, until done() holds; whether it did.
    bool run(const std::function<bool()> &done, int timeout_ms = 30000);
    // The requests of a kind among those delivered, in order.
    std::vector<const EngineRequest *> of_kind(int32_t kind) const;
    // Whether the window reported the end of its loads (kind 26, state 2).
    bool window_finished() const;
    // HTML pages are built for the frame's viewer; the window's display
    // record becomes `record` (a RecordingDisplay's: the box font), whose
    // views are 400 x 300 (the viewport asks again, for one, when a page
    // sets its overflow). It stays the caller's. 1, or 0 when the content
    // handler could not be registered.
    int ShowPagesInViewer(DisplayRecord *record);

    BrowserWindow *window = nullptr;
    std::vector<EngineRequest> seen;   // every request delivered, as delivered
};
