// http_fetch.h: the engine's loader with the http handler, driven on the test host.
//
// FetchEngine starts an engine context, the test host's network side
// (net_host.h) and a NetContext bound to the http and https scheme ids,
// then runs the loader's tick in a real-time loop: tick, and while the
// loader has nothing to do at once, wait (bounded) for socket
// notifications. qvfetch, the end-to-end tests and the fetch benchmark
// use it to drive the real engine against real servers. The heap must be
// started (TestHost_Start) before FetchEngine_Start.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "support/nginx.h"
#include "support/test_host.h"

// A credential question the engine asked and the loop has not answered yet.
struct FetchQuestion {
    HttpJob *job = nullptr;        // null: none pending
    int32_t side = 0, scheme = 0;
    std::string params, realm;
    Atom proxy_host = nullptr;     // one reference while pending
    int32_t proxy_port = -1;
};

struct FetchEngine {
    EngineContext ctx;
    NetContext net;
    bool context_started = false;
    bool net_started = false;
    // FetchEngine_SetCredentials: questions are answered with these, once per load.
    bool answer_credentials = false;
    std::string user, password;
    FetchQuestion question;
    std::vector<LoadJob *> answered;   // loads answered once already
    // FetchEngine_UseDataDirectory: the disk cache and the cookie file live here.
    std::string data_directory;
};

struct FetchOptions {
    int32_t method = METHOD_GET;
    std::string body;              // the raw body of a POST (urlencoded)
    uint32_t flags = 0;            // request flags (REQUEST_*, cache mode)
    std::vector<std::string> headers;   // extra lines "Name: value"
    std::string referrer;          // the origin the request comes from, or empty
};

struct FetchResult {
    bool complete = false;         // the job finished
    bool failed = false;
    int32_t error = 0;             // the job's error code
    int32_t status = -1;
    std::string headers;           // the response header text as received
    std::string body;
    std::string url;               // the URL after redirects
    int32_t redirects = 0;
};

// Pushes the settings a browser runs with and a new context lacks: host
// names are converted to their ASCII form, as the shell's settings do.
void FetchEngine_PushSettings(EngineContext *ctx);
// 1, or 0 with nothing left running. Pushes the settings above.
bool FetchEngine_Start(FetchEngine *engine);
// Saves the cookie file when a data directory is in use, then stops
// everything (the cache writes its index).
void FetchEngine_Stop(FetchEngine *engine);
// Answers authentication questions with the user and password: the first
// question of each load is answered by the loop (HttpJob_AnswerAuth); a
// second one (the credentials were refused) lets the 401 or 407 through.
void FetchEngine_SetCredentials(FetchEngine *engine, const std::string &user,
                                const std::string &password);
// Keeps the context's disk cache in an existing folder, with room for 1000
// entries (64 MB); its index is written when the context ends. False when
// the cache cannot use the folder.
bool Net_UseCacheDirectory(NetContext *net, const std::string &directory);
// Keeps the disk cache (with room for 1000 entries, 64 MB) and the cookie
// file "cookies.txt" (Cookie_SaveFile's format) in an existing folder: the
// cookies are read now, saved by FetchEngine_Stop. False when the cache cannot use
// the folder or the cookies cannot be read.
bool FetchEngine_UseDataDirectory(FetchEngine *engine, const std::string &directory);
// Submits a fetch; the handle is the caller's (LoadHandle_Release), null on failure.
LoadHandle *FetchEngine_Submit(FetchEngine *engine, const std::string &url,
                               const FetchOptions &options = FetchOptions());
// The same through any loader (an engine context's own, with its network).
LoadHandle *Loader_SubmitFetch(ResourceLoader *loader, const std::string &url,
                               const FetchOptions &options = FetchOptions());
// Adds one line of FetchOptions::headers ("Name: value"; blanks after the
// colon are skipped) to the request's extra headers, as
// Loader_AddRequestHeader answers: 1 added; 0 malformed (no colon among
// them) or out of memory; ST_INVALID for a header the engine sets itself.
int Loader_AddHeaderLine(LoadRequest *request, const std::string &line);
// Runs the loop until done() holds (checked after every tick) or timeout_ms
// pass; whether done() held.
bool FetchEngine_Run(FetchEngine *engine, const std::function<bool()> &done, int timeout_ms);
// Runs a whole engine context as its user interface would: hands every
// request it takes to handle (which answers it, or keeps it to answer
// later), then runs the engine's step and waits (bounded) for the network,
// until done() holds or timeout_ms pass; whether done() held.
bool EngineContext_RunUntil(EngineContext *ctx, const std::function<void(EngineRequest *)> &handle,
                            const std::function<bool()> &done, int timeout_ms);
// The answer of a user who takes every preset answer.
void EngineContext_AnswerDefault(EngineContext *ctx, EngineRequest *request);
// The state of a handle's job; the body bytes held are copied (from the
// front of what was not consumed yet).
FetchResult FetchEngine_Result(LoadHandle *handle);
// Moves the body bytes the job holds into out and drops them from the job.
void FetchEngine_TakeBody(LoadRef *reference, std::string *out);
// Submits every URL at once and runs until all are complete.
std::vector<FetchResult> FetchEngine_FetchAll(FetchEngine *engine, const std::vector<std::string> &urls,
                                              const FetchOptions &options, int timeout_ms);

// A test fixture: the heap, the engine with the http handler, and one
// nginx for the whole suite, started with the suite's server text and
// files (SuiteServerText, SuiteFiles). The tests of a suite share nginx:
// NewRequests gives the access-log lines written since the test began.
class NginxFetchTest : public EngineTest {
protected:
    static NginxServer server;
    static void StartServer(const std::string &server_text,
                            const std::vector<std::pair<std::string, std::string>> &files);
    static void StopServer();
    TestHostOptions Options() override;
    void SetUp() override;
    void TearDown() override;
    std::string Url(const std::string &path) const { return Nginx_Url(&server, path); }
    FetchResult Fetch(const std::string &path, const FetchOptions &options = FetchOptions());
    // The log lines since the test began; waits (at most 2 s) for at least `count`.
    std::vector<NginxRequest> NewRequests(size_t count = 0);
    FetchEngine engine;
    size_t log_start = 0;
};
