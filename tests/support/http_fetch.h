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

struct FetchEngine {
    EngineContext ctx;
    NetContext net;
    bool context_started = false;
    bool net_started = false;
};

struct FetchOptions {
    int32_t method = METHOD_GET;
    std::string body;              // the raw body of a POST (urlencoded)
    uint32_t flags = 0;            // request flags (REQUEST_*, cache mode)
    std::vector<std::string> headers;   // extra lines "Name: value"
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

// 1, or 0 with nothing left running.
bool FetchEngine_Start(FetchEngine *engine);
void FetchEngine_Stop(FetchEngine *engine);
// Submits a fetch; the handle is the caller's (LoadHandle_Release), null on failure.
LoadHandle *FetchEngine_Submit(FetchEngine *engine, const std::string &url,
                               const FetchOptions &options = FetchOptions());
// Runs the loop until done() holds (checked after every tick) or timeout_ms
// pass; whether done() held.
bool FetchEngine_Run(FetchEngine *engine, const std::function<bool()> &done, int timeout_ms);
// The state of a handle's job; the body bytes held are copied (from the
// front of what was not consumed yet).
FetchResult FetchEngine_Result(LoadHandle *handle);
// Moves the body bytes the job holds into out and drops them from the job.
void FetchEngine_TakeBody(LoadRef *reference, std::string *out);
// Submits every URL at once and runs until all are complete.
std::vector<FetchResult> FetchEngine_FetchAll(FetchEngine *engine, const std::vector<std::string> &urls,
                                              const FetchOptions &options, int timeout_ms);
