// http_fetch.cpp: the loader with the http handler in a real-time loop on the test host.
#include "support/http_fetch.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/base/charset.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/request_queue.h"
#include "engine/net/cookie_file.h"
#include "engine/net/http_response.h"
#include "engine/net/post_body.h"
#include "engine/net/tls_glue.h"
#include "support/net_host.h"
#include "support/test_assembly.h"

namespace {

// Runs the loader and its http handler from a plain loop, so that tests can fetch from real
// servers. FetchEngine_Start brings an engine up in stages, Loader_SubmitFetch turns a URL and its
// options into a load, and FetchEngine_Run ticks the loader until the caller's condition holds. A
// credential question raised by a job is parked in engine->question and answered by the loop
// between ticks. Results are copied out of a load's job and stream before its handle is released.
// The fixture at the end wraps an engine around one nginx shared by a suite.
const char kCookieFileName[] = "cookies.txt";

// The steady clock keeps a change of the wall clock from stretching or cutting a timeout. Only
// differences between two readings mean anything.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The copy ends at the first zero byte, so the text must be zero-terminated. It is taken while the
// block is locked, because the pointer is not to be used after the unlock.
std::string HandleText(HandleString text)
{
    if (!text)
        return std::string();
    const char *bytes = (const char *)Heap_Lock(text);
    std::string copy(bytes);
    Heap_Unlock(text);
    return copy;
}

// A raw urlencoded body, or 0.
HeapHandle MakeBody(const std::string &text)
{
    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    // The body exists before it has its bytes, so a failed fill has to release it here; the caller
    // sees null for either failure.
    if (body && PostBody_SetRaw(body, text.data(), (int32_t)text.size()) != 0) {
        PostBody_Release(body);
        body = nullptr;
    }
    return body;
}

}  // namespace

void FetchEngine_PushSettings(EngineContext *ctx)
{
    EngineSettings record = {};
    record.value[SET_IDN].number = 1;
    record.set[SET_IDN] = 1;
    Settings_Apply(ctx, &record, 0);
}

bool FetchEngine_Start(FetchEngine *engine)
{
    if (!EngineContext_Init(&engine->ctx))
        return false;
    // Each flag is raised as soon as its stage has succeeded, so FetchEngine_Stop can run after a
    // partial start and undo just that part.
    engine->context_started = true;
    FetchEngine_PushSettings(&engine->ctx);
    NetHost_Start();
    // When either check fails, net_started is still false: FetchEngine_Stop then skips Net_Term
    // but still ends the context and the network host.
    if (!TestHost_CheckHost(ASSEMBLY_NO_WINDOW) ||
        !Net_Init(&engine->net, &engine->ctx.media_types, &engine->ctx.schemes)) {
        FetchEngine_Stop(engine);
        return false;
    }
    engine->net_started = true;
    // The context started before the host's services: give its file:
    // handler the file services now and bind it.
    FileHandlerRecord *files = &engine->ctx.file_handler;
    files->file_context = HostFileServices.ctx;
    files->open_file = HostFileServices.open;
    files->read_file = HostFileServices.read;
    files->close_file = HostFileServices.close;
    Engine_BindFileScheme(&engine->ctx);
    // Both schemes point at the operations inside engine->net, so the hooks must be cleared before
    // that NetContext ends.
    Engine_SetHostHook(&engine->ctx, SCHEME_HTTP, &engine->net.ops);
    Engine_SetHostHook(&engine->ctx, SCHEME_HTTPS, &engine->net.ops);
    // https through the context's secure transport.
    NetTls_Install();
    NetTls_UseContext(&engine->net.library.pool.sockets, engine->ctx.ssl_context);
    return true;
}

// Writes the jar's lasting cookies as the cookie file. False on failure.
static bool SaveCookies(FetchEngine *engine)
{
    DateTime now;
    // When the clock cannot be read, null is passed in place of a date that was never filled in.
    bool clock = Date_Now(&now) != 0;
    std::string path = engine->data_directory + "/" + kCookieFileName;
    return Cookie_SaveFile(&engine->net.library.cookies, clock ? &now : nullptr, path.c_str()) == 1;
}

// Gives back the proxy host reference that AskCredentials took. The reset makes job null, which
// means no question is pending, so dropping twice is harmless.
static void DropQuestion(FetchQuestion *q)
{
    if (q->proxy_host)
        Atom_AddRef(q->proxy_host, -1);
    *q = FetchQuestion();
}

// Takes the stages down in reverse. The cookies are saved first because the jar lives inside
// engine->net, and the hooks are cleared before Net_Term. The cleared flags make a second call do
// nothing.
void FetchEngine_Stop(FetchEngine *engine)
{
    DropQuestion(&engine->question);
    if (engine->net_started && !engine->data_directory.empty()) {
        SaveCookies(engine);
        engine->data_directory.clear();
    }
    if (engine->net_started) {
        Engine_ClearHostHook(&engine->ctx, SCHEME_HTTP);
        Engine_ClearHostHook(&engine->ctx, SCHEME_HTTPS);
        Net_Term(&engine->net);
        engine->net_started = false;
    }
    if (engine->context_started) {
        EngineContext_Term(&engine->ctx);
        // The network host has no flag of its own: it is started right after context_started is
        // set, so it is stopped under the same flag.
        NetHost_Stop();
        engine->context_started = false;
    }
}

LoadHandle *FetchEngine_Submit(FetchEngine *engine, const std::string &url, const FetchOptions &options)
{
    return Loader_SubmitFetch(&engine->ctx.loader, url, options);
}

// status keeps the first failure and switches off the steps after it, so every path reaches the
// single release of the request at the end. Null means that some step failed.
LoadHandle *Loader_SubmitFetch(ResourceLoader *loader, const std::string &url, const FetchOptions &options)
{
    LoadRequest request;
    LoadHandle *handle = nullptr;
    Atom referrer = options.referrer.empty()
                        ? nullptr
                        : Atom_Intern(options.referrer.data(), (int32_t)options.referrer.size(), 0);
    int status = Loader_CreateRequestFromText(&request, loader, options.flags, options.method,
                                              referrer, nullptr, url.data(), (int32_t)url.size(),
                                              CHARSET_UTF8, nullptr);
    // The local reference is dropped whether or not the request was created, so no later step has
    // to think of it.
    if (referrer)
        Atom_AddRef(referrer, -1);
    for (const std::string &line : options.headers) {
        if (status != 0)
            break;
        int added = Loader_AddHeaderLine(&request, line);
        // A 0 from Loader_AddHeaderLine means the line was not added, but in status it would read
        // as success, so it becomes -6. Negative codes pass through unchanged.
        if (added != 1)
            status = added < 0 ? added : -6;
    }
    // options.body is used for POST alone; with another method it is ignored.
    if (status == 0 && options.method == METHOD_POST) {
        request.body = MakeBody(options.body);
        if (!request.body)
            status = -6;
    }
    if (status == 0 && Loader_Submit(loader, &request, &handle) != 0)
        handle = nullptr;
    Loader_ReleaseRequest(&request);
    return handle;
}

int Loader_AddHeaderLine(LoadRequest *request, const std::string &line)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return 0;
    // The name is passed with its colon. For "Accept: a" the colon is at 6, so the name is 7
    // characters long and the value starts at 8 with length 1. For "X:" nothing follows, so value
    // becomes the line's size and an empty value is passed.
    size_t value = line.find_first_not_of(' ', colon + 1);
    if (value == std::string::npos)
        value = line.size();
    return Loader_AddRequestHeader(request, line.data(), (int32_t)colon + 1, line.data() + value,
                                   (int32_t)(line.size() - value));
}

namespace {

// Called by the http handler when a server or proxy wants credentials. It stores the question for
// FetchEngine_Run and returns 0, or tells the handler to read on when the question will not be
// answered.
int AskCredentials(void *context, HttpJob *job, int32_t side, int32_t scheme, const char *params,
                   int32_t params_length, const char *realm, int32_t realm_length, Atom, Atom proxy_host,
                   int32_t proxy_port)
{
    FetchEngine *engine = (FetchEngine *)context;
    for (LoadJob *load : engine->answered)
        if (load == job->job)
            return HTTP_LOAD_CHALLENGE_READ_ON;   // refused once: show the answer
    if (engine->question.job)
        return HTTP_LOAD_CHALLENGE_READ_ON;       // one question at a time
    FetchQuestion &q = engine->question;
    q.job = job;
    q.side = side;
    q.scheme = scheme;
    // The question is answered after this callback has returned, so the texts are copied and the
    // proxy host gets a reference of its own.
    q.params.assign(params, (size_t)params_length);
    q.realm.assign(realm, (size_t)realm_length);
    q.proxy_host = proxy_host;
    if (proxy_host)
        Atom_AddRef(proxy_host, 1);
    q.proxy_port = proxy_port;
    return 0;
}

// A pending question holds a bare job pointer. Dropping it when that job closes keeps
// AnswerQuestion from using a job that is gone; the closing of other jobs leaves it alone.
void JobClosed(void *context, HttpJob *job)
{
    FetchEngine *engine = (FetchEngine *)context;
    if (engine->question.job == job)
        DropQuestion(&engine->question);
}

// The pending question answered with the engine's credentials.
void AnswerQuestion(FetchEngine *engine)
{
    FetchQuestion &q = engine->question;
    if (!q.job)
        return;
    // The load is listed before the answer goes out, so a further question for it is read as a
    // refusal.
    engine->answered.push_back(q.job->job);
    HttpJob_AnswerAuth(q.job, q.scheme, q.side, q.params.data(), (int32_t)q.params.size(),
                       q.realm.data(), (int32_t)q.realm.size(), engine->user.data(),
                       (int32_t)engine->user.size(), engine->password.data(),
                       (int32_t)engine->password.size(), q.proxy_host, q.proxy_port, 0, 0);
    // The call above reads its texts and the proxy host from the question, so it can be dropped
    // only afterwards.
    DropQuestion(&q);
}

}  // namespace

void FetchEngine_SetCredentials(FetchEngine *engine, const std::string &user, const std::string &password)
{
    engine->answer_credentials = true;
    engine->user = user;
    engine->password = password;
    engine->net.flags |= NET_ASK_CREDENTIALS;
    // Both callbacks keep the engine's address, so the engine must not move while its NetContext
    // can still call them.
    engine->net.credential_prompt = {AskCredentials, engine};
    engine->net.job_closed = {JobClosed, engine};
}

bool Net_UseCacheDirectory(NetContext *net, const std::string &directory)
{
    if (Net_SetCacheDirectory(net, directory.data(), (int32_t)directory.size()) != 0)
        return false;
    // Cache_SetLimits takes pointers, hence the named variables. The shifts give bytes: 16 << 20
    // is 16 MB and 64 << 20 is 64 MB.
    int32_t memory_entries = 100, memory_size = 16 << 20, memory_data = 16 << 20;
    int32_t disk_entries = 1000, disk_bytes = 64 << 20, body_bytes = 64 << 20;
    Cache_SetLimits(&net->cache, &memory_entries, &memory_size, &memory_data, &disk_entries, &disk_bytes,
                    &body_bytes);
    return true;
}

bool FetchEngine_UseDataDirectory(FetchEngine *engine, const std::string &directory)
{
    if (!Net_UseCacheDirectory(&engine->net, directory))
        return false;
    // A non-empty data_directory is what makes FetchEngine_Stop save the cookies, so it is set
    // only once the cache has accepted the folder.
    engine->data_directory = directory;
    std::string path = directory + "/" + kCookieFileName;
    return Cookie_LoadFile(&engine->net.library.cookies, path.c_str()) == 1;
}

bool FetchEngine_Run(FetchEngine *engine, const std::function<bool()> &done, int timeout_ms)
{
    int64_t end = NowMs() + timeout_ms;
    for (;;) {
        int32_t busy = 0;
        int32_t next = Loader_Tick(&engine->ctx.loader, &busy);
        // An answered question calls for another tick at once, before done() or the deadline is
        // looked at.
        if (engine->question.job) {
            AnswerQuestion(engine);
            continue;
        }
        // done() is asked before the time is checked, so a load that finishes in the last tick
        // still counts, and a timeout of 0 still gets one tick.
        if (done())
            return true;
        int64_t left = end - NowMs();
        if (left <= 0)
            return false;
        // A next of 0 or less loops again without waiting. Otherwise the wait is capped: next 10
        // waits 10 ms, next 200 waits 50, and next 200 with 30 ms left waits 30.
        if (next > 0)
            NetHost_WaitNotify((int)(next < 50 ? next : left < 50 ? left : 50));
    }
}

bool EngineContext_RunUntil(EngineContext *ctx, const std::function<void(EngineRequest *)> &handle,
                            const std::function<bool()> &done, int timeout_ms)
{
    int64_t end = NowMs() + timeout_ms;
    while (NowMs() < end) {
        // The queue is emptied before done() is asked, so the condition sees the effect of every
        // request handled in this round.
        while (EngineRequest *r = Request_Take(ctx))
            handle(r);
        if (done())
            return true;
        int32_t delay = Engine_NextTimeout(ctx);
        // The engine's step may have queued new requests; sleeping then would delay them. The cap
        // of 20 ms keeps done() polled even when the engine's next timeout is far off.
        if (delay > 0 && RequestQueue_Count(&ctx->requests, QUEUE_PENDING) == 0)
            NetHost_WaitNotify(delay < 20 ? delay : 20);
    }
    return false;
}

void EngineContext_AnswerDefault(EngineContext *ctx, EngineRequest *request)
{
    RequestAnswer answer = {};
    Request_DefaultAnswer(&answer, request);
    (void)Request_Complete(ctx, request, &answer);
}

FetchResult FetchEngine_Result(LoadHandle *handle)
{
    FetchResult result;
    LoadJob *job = handle ? handle->job : nullptr;
    // A null handle, as a failed submit gives, yields the default result: not complete, status -1.
    if (!job)
        return result;
    result.complete = (job->flags & JOB_DONE) != 0;
    result.failed = (job->flags & JOB_FAILED) != 0;
    result.error = job->error;
    result.status = job->status;
    result.redirects = job->redirect_count;
    result.url = std::string(Atom_Text(job->url), Atom_Length(job->url));
    LoadStream *stream = job->stream;
    result.headers = HandleText(stream->header_text);
    // The block starts at the first byte not yet consumed. With 1000 received and 300 consumed,
    // the 700 bytes at its front are copied. Nothing is consumed here, so asking again gives them
    // again.
    int32_t held = stream->received - job->consumed;
    if (stream->data && held > 0) {
        const char *bytes = (const char *)Heap_Lock(stream->data);
        result.body.assign(bytes, (size_t)held);
        Heap_Unlock(stream->data);
    }
    return result;
}

void FetchEngine_TakeBody(LoadRef *reference, std::string *out)
{
    LoadJob *job = reference->job;
    LoadStream *stream = job->stream;
    int32_t held = stream->received - job->consumed;
    if (!stream->data || held <= 0)
        return;
    const char *bytes = (const char *)Heap_Lock(stream->data);
    out->append(bytes, (size_t)held);
    Heap_Unlock(stream->data);
    // Consuming comes after the copy and the unlock, since it drops these bytes from the job. The
    // next call then appends only what has arrived since.
    LoadRef_Consume(reference, held);
}

std::vector<FetchResult> FetchEngine_FetchAll(FetchEngine *engine, const std::vector<std::string> &urls,
                                              const FetchOptions &options, int timeout_ms)
{
    std::vector<LoadHandle *> handles;
    // A failed submit keeps its null in the list, so that results line up with urls by index.
    for (const std::string &url : urls)
        handles.push_back(FetchEngine_Submit(engine, url, options));
    FetchEngine_Run(engine, [&] {
        // Null handles count as finished; otherwise one failed submit would hold the loop until
        // the timeout. After a timeout, unfinished loads show complete as false.
        for (LoadHandle *handle : handles)
            if (handle && !LoadHandle_IsComplete(handle))
                return false;
        return true;
    }, timeout_ms);
    std::vector<FetchResult> results;
    for (LoadHandle *handle : handles) {
        results.push_back(FetchEngine_Result(handle));
        if (handle)
            LoadHandle_Release(handle);
    }
    return results;
}

// ---------------------------------------------------------------- the fixture

NginxServer NginxFetchTest::server;

void NginxFetchTest::StartServer(const std::string &server_text,
                                 const std::vector<std::pair<std::string, std::string>> &files)
{
    // A failed start is not reported here; the pid check in SetUp then fails each test of the
    // suite.
    if (!Nginx_Start(&server, server_text))
        return;
    for (const auto &file : files)
        Nginx_WriteFile(&server, file.first, file.second);
}

void NginxFetchTest::StopServer() { Nginx_Stop(&server); }

TestHostOptions NginxFetchTest::Options()
{
    TestHostOptions options;
    options.main_block = 8 << 20;
    return options;
}

void NginxFetchTest::SetUp()
{
    // The base fixture goes first because the heap must be running before the engine starts.
    // TearDown goes the other way round.
    EngineTest::SetUp();
    ASSERT_GT(server.pid, 0) << "nginx did not start (is nginx-light installed?)";
    ASSERT_TRUE(FetchEngine_Start(&engine));
    // Tests share one access log, so the number of lines already there marks where this test's own
    // begin.
    log_start = Nginx_Log(&server).size();
}

void NginxFetchTest::TearDown()
{
    FetchEngine_Stop(&engine);
    EngineTest::TearDown();
}

FetchResult NginxFetchTest::Fetch(const std::string &path, const FetchOptions &options)
{
    return FetchEngine_FetchAll(&engine, {Url(path)}, options, 20000).at(0);
}

std::vector<NginxRequest> NginxFetchTest::NewRequests(size_t count)
{
    std::vector<NginxRequest> all;
    // Log lines can lag behind the answers, so the log is read up to 100 times, 20 ms apart. With
    // log_start 5 and count 2 it waits for 7 lines; with count 0 it normally returns after the
    // first read.
    for (int i = 0; i < 100; i++) {
        all = Nginx_Log(&server);
        if (all.size() >= log_start + count)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The minimum keeps the start inside the list: with log_start 5 and only 3 lines read, the
    // result is empty.
    return std::vector<NginxRequest>(all.begin() + (long)std::min(log_start, all.size()), all.end());
}
