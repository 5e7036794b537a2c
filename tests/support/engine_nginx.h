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
