// Tests of the resource loader: sharing of equal GETs, cache modes, handler
// binding, the tick's passes and notices, restarts after redirects, type
// detection, write areas, caching facts and the referrer policy. Scheme
// handlers are fakes that log what the loader asks of them; every unlocked
// block moves at every allocation.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/dates.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"
#include "support/test_host.h"

namespace {

std::string AtomString(Atom atom) { return atom ? std::string(Atom_Text(atom), Atom_Length(atom)) : "<none>"; }

// The string is copied while the block is locked, because the address is good only until the
// unlock. The copy stops at the first zero byte, so a text with embedded zeros would come back
// shortened.
std::string Text(HandleString string)
{
    if (!string)
        return "<none>";
    std::string out((const char *)Heap_Lock(string));
    Heap_Unlock(string);
    return out;
}

// The caller owns the reference this returns and drops it with Atom_AddRef(atom, -1), unless it
// hands the atom over, as Redirect does by storing it in the job.
Atom Intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

// ---- A fake scheme handler ---------------------------------------------------------

struct FakeHandler;

// One is made per binding of a job to a handler. A restart frees it and creates another, so
// `steps` starts again at 0 there, while the handler's own counter runs on.
struct FakeInstance {
    FakeHandler *handler;
    LoadJob *job;
    int steps;
};

// The loader sees `ops`; `owner` leads back to the test's record.
struct FakeOps {
    // This has to stay the first member: owner_of casts the pointer the loader passes straight
    // back to the FakeOps around it.
    SchemeHandlerOps ops;
    FakeHandler *owner;
};

// What the handler does in a step: a HANDLER_* result, *delay for waiting.
using StepFn = std::function<int(FakeInstance &, LoadJob *, int32_t *)>;

// An object must stay at its address while it is bound, because the loader keeps a pointer to
// `record` and `record.owner` points back here.
struct FakeHandler {
    explicit FakeHandler(const char *name);
    FakeOps record;
    std::string name;
    std::vector<std::string> *log = nullptr;   // shared by the fixture's handlers
    StepFn step;                               // null: busy
    // The attempt is still counted and logged when this is set, so `creates` includes creations
    // that failed.
    bool fail_create = false;
    uint32_t job_state = 0;                    // given to every job it is bound to
    // These are sums over the instances of this handler. Nothing resets them between ticks, so
    // tests either expect running totals or set them to 0 by hand.
    int creates = 0, frees = 0, steps = 0, cancels = 0, notices = 0, final_notices = 0;
    int idles = 0, pumps = 0;
    int32_t pump_result = LOADER_NO_DEADLINE;
    const SchemeHandlerOps *ops() const { return &record.ops; }
    void Log(const std::string &what, LoadJob *job)
    {
        if (!log)
            return;
        std::string line = name;
        line.append(" ").append(what);
        if (job)
            line.append(" ").append(AtomString(job->url));
        log->push_back(line);
    }
};

FakeHandler *owner_of(const SchemeHandlerOps *ops) { return reinterpret_cast<const FakeOps *>(ops)->owner; }

void *fake_create(const SchemeHandlerOps *ops, LoadJob *job, uint32_t)
{
    FakeHandler *h = owner_of(ops);
    h->creates++;
    h->Log("create", job);
    // A null instance is the sign of a failed creation, and the submission then reports
    // ST_NO_MEMORY.
    if (h->fail_create)
        return nullptr;
    // The bits are merged at binding time, so a test has to set the handler's job_state before it
    // submits the job.
    job->job_state |= h->job_state;
    return new FakeInstance{h, job, 0};
}

void fake_free(void *instance, LoadJob *job)
{
    FakeInstance *i = static_cast<FakeInstance *>(instance);
    i->handler->frees++;
    // The log entry comes before the delete because it reaches the handler through the instance.
    i->handler->Log("free", job);
    delete i;
}

int fake_step(void *instance, LoadJob *job, int32_t *delay)
{
    FakeInstance *i = static_cast<FakeInstance *>(instance);
    // Both counters go up before the test's function runs, so a function that checks `steps == 1`
    // sees its first call as 1, not 0.
    i->steps++;
    i->handler->steps++;
    i->handler->Log("step", job);
    // Without a function the job stays busy, which keeps it in the active part of the list and
    // makes the tick return 0.
    return i->handler->step ? i->handler->step(*i, job, delay) : HANDLER_BUSY;
}

// The instance must survive this call: a cancel only announces the end, and fake_free deletes it
// later.
void fake_cancel(void *instance)
{
    FakeInstance *i = static_cast<FakeInstance *>(instance);
    i->handler->cancels++;
    i->handler->Log("cancel", i->job);
}

void fake_notice(void *instance, int final)
{
    FakeInstance *i = static_cast<FakeInstance *>(instance);
    (final ? i->handler->final_notices : i->handler->notices)++;
    i->handler->Log(final ? "final" : "notice", i->job);
}

// The idle notice concerns the handler record, not a job, so it is counted on the owner without an
// instance.
void fake_idle(const SchemeHandlerOps *ops) { owner_of(ops)->idles++; }

int32_t fake_pump(const SchemeHandlerOps *ops)
{
    owner_of(ops)->pumps++;
    return owner_of(ops)->pump_result;
}

FakeHandler::FakeHandler(const char *handler_name) : name(handler_name)
{
    // The record is cleared first, so an operation not assigned below stays null rather than
    // holding a stray pointer.
    record.ops = SchemeHandlerOps{};
    record.ops.create = fake_create;
    record.ops.free = fake_free;
    record.ops.step = fake_step;
    record.ops.cancel = fake_cancel;
    record.ops.data_notice = fake_notice;
    record.ops.idle_notice = fake_idle;
    record.ops.pump = fake_pump;
    record.owner = this;
}

// Appends bytes to the job's open stream as a handler does; false when no
// write area could be had (the job then fails with -6).
bool Append(LoadJob *job, const std::string &bytes)
{
    int32_t room = 0;
    char *area = LoadStream_GetWriteBuffer(job, (int32_t)bytes.size(), &room);
    if (!area || room < (int32_t)bytes.size()) {
        // An area that was handed out has to be closed by a commit even when it is too small to
        // use, so 0 bytes are committed before the failure is recorded.
        if (area)
            LoadStream_Commit(job, 0);
        // The flag and the error are set here, so a caller needs no more than the false result;
        // Answer turns it into HANDLER_FAILED.
        job->flags |= JOB_FAILED;
        job->error = ST_NO_MEMORY;
        return false;
    }
    // The copy goes between obtaining the area and the commit, as the address is not valid once
    // the commit has released the area.
    std::memcpy(area, bytes.data(), bytes.size());
    LoadStream_Commit(job, (int32_t)bytes.size());
    return true;
}

void SetHeaders(LoadJob *job, const std::string &headers)
{
    // The previous text is freed before the field is overwritten, otherwise a second set of
    // headers on one stream would leak the first.
    Heap_FreeHandleAndBlock(job->stream->header_text);
    job->stream->header_text = HStr_Create(headers.data(), (int32_t)headers.size());
}

// A whole response in one step: status, headers and body; the stream ends
// with it.
int Answer(LoadJob *job, int32_t status, const std::string &body, const std::string &headers = "")
{
    job->status = status;
    if (!headers.empty())
        SetHeaders(job, headers);
    // The full length is announced up front, so the first buffer can be sized for the whole body.
    LoadStream_Begin(job, (int32_t)body.size());
    // An empty body asks for no write area at all and counts as written. This is how the tests
    // produce an error status with no data.
    bool written = body.empty() || Append(job, body);
    // The stream is ended even when the append failed, so the job is not left with an open stream.
    LoadStream_End(job);
    return written ? HANDLER_FINISHED : HANDLER_FAILED;
}

StepFn Respond(int32_t status, std::string body, std::string headers = "")
{
    // The status and the strings are captured by value, because the function runs in a later tick,
    // after the caller's temporaries are gone.
    return [=](FakeInstance &, LoadJob *job, int32_t *) { return Answer(job, status, body, headers); };
}

// ---- The fixture -------------------------------------------------------------------

class LoaderTest : public MovingHeapTest {
protected:
    void SetUp() override
    {
        MovingHeapTest::SetUp();
        // The tree comes first: the media types and the scheme registry both keep their nodes in
        // it.
        ASSERT_EQ(1, IdTree_Init(&tree));
        ASSERT_EQ(1, MediaTypes_Init(&types, &tree));
        // This is a positional initialiser, so the values depend on the field order of
        // SchemeRegistry.
        schemes = SchemeRegistry{&tree, IdTree_NewNode(&tree, 20), SCHEME_BUILTIN_COUNT, 0, 80, 443, -2};
        ASSERT_EQ(1, Loader_Init(&loader, nullptr, nullptr, &types, &schemes));
        params = LoaderParams{};
        params.media_types = &types;
        params.charset_family = &family;
        // The loader gets only a pointer to these parameters, and they in turn point at `family`,
        // so both are fixture members and outlive every job.
        params.word2 = -1;
        params.word3 = 1;
        for (int32_t &size : params.sizes)
            size = 4096;
        loader.classifier_params = &params;
        // The three handlers write to one vector, so a test can check the order of events across
        // handlers, such as the old one's free before the new one's create.
        for (FakeHandler *h : {&http, &secure, &other})
            h->log = &log;
        // `other` gets its log but no binding; a test that needs it binds it to a scheme of its
        // own.
        Bind(SCHEME_HTTP, &http);
        Bind(SCHEME_HTTPS, &secure);
    }
    void TearDown() override
    {
        // The handles go first, while the loader and the handlers still exist, since dropping the
        // last holder of a job cancels and frees its instance.
        for (LoadHandle *h : handles)
            LoadHandle_Release(h);
        handles.clear();
        // Releasing a job takes its undelivered notice with it, so the count must be back at 0
        // once the handles are gone.
        EXPECT_EQ(0, loader.pending_notices);
        Loader_Term(&loader);
        MediaTypes_Term(&types);
        // The tree's pages go after the loader and the media types, which still use the tree when
        // they shut down.
        HandleArray_FreeAll(&tree.pages);
        Heap_Free(tree.pages.table);
        EXPECT_EQ(1, Heap_Check());
        MovingHeapTest::TearDown();
    }

    void Bind(int32_t id, FakeHandler *h)
    {
        for (SchemeBinding &b : loader.handlers) {
            // Takes the first slot that is free or already has this id, so binding a scheme again
            // replaces its handler in place. After SetUp, slots 0 and 1 are in use and a new
            // scheme goes to slot 2.
            if (b.scheme_id == -1 || b.scheme_id == id) {
                b = SchemeBinding{id, h->ops()};
                return;
            }
        }
        // FAIL returns from the function without a value, which is why Bind has to return void.
        FAIL() << "handler table full";
    }

    // Submits a request; the handle is released at tear-down (or by Release).
    LoadHandle *Submit(const std::string &url, int32_t method = METHOD_GET, uint32_t flags = 0,
                       uint32_t sharing = 0, LoadHandle *parent = nullptr, int *status_out = nullptr)
    {
        Atom atom = Intern(url);
        LoadRequest request;
        EXPECT_EQ(0, Loader_CreateRequest(&request, &loader, flags, method, nullptr, atom,
                                          CHARSET_UTF8, parent));
        // The local reference is dropped before the submission, so from here on the request relies
        // on the reference it holds itself.
        Atom_AddRef(atom, -1);
        // The sharing word is no parameter of Loader_CreateRequest, so it has to be set between
        // the creation and the submission.
        request.sharing = sharing;
        LoadHandle *handle = nullptr;
        int status = Loader_Submit(&loader, &request, &handle);
        // The request is released whether the submission worked or not; the handle does not depend
        // on it.
        Loader_ReleaseRequest(&request);
        // A caller that passes status_out checks the status itself. Without it the submission is
        // expected to succeed, and the URL is printed if it does not.
        if (status_out)
            *status_out = status;
        else
            EXPECT_EQ(0, status) << url;
        if (handle)
            handles.push_back(handle);
        return handle;
    }
    // The handle leaves the list before it is released, or TearDown would release it a second
    // time. The later entries move up, so positions in `handles` change.
    void Release(LoadHandle *handle)
    {
        for (size_t i = 0; i < handles.size(); i++)
            if (handles[i] == handle)
                handles.erase(handles.begin() + (long)i);
        LoadHandle_Release(handle);
    }
    // Returns the tick's deadline: 0 asks to run again at once and LOADER_NO_DEADLINE means there
    // is nothing to wait for. `count` receives the number of active network jobs; the start value
    // -1 shows up if the tick does not set it.
    int32_t Tick(int32_t *count = nullptr)
    {
        int32_t busy = -1;
        int32_t deadline = Loader_Tick(&loader, &busy);
        if (count)
            *count = busy;
        return deadline;
    }
    // The jobs in list order, each as its URL, "|" at the finished marker.
    std::string List()
    {
        std::string out;
        for (int32_t n = first_child(); n; n = next(n)) {
            // The marker is the id of the first finished job, not a node of its own, so the bar is
            // printed before that job's URL: "b c | a". With no finished job there is no bar.
            if (n == loader.finished_marker)
                out += "| ";
            LoadJob *job = nullptr;
            // A node's data is the job pointer itself, so the pointer's size is read, not the
            // job's.
            IdTree_GetData(&loader.jobs, n, (int32_t)sizeof job, &job);
            out += AtomString(job->url) + " ";
        }
        return out;
    }
    // The cursor leaves its page locked, so the id is copied out before the unlock and the address
    // is not used afterwards. An empty list gives 0, which also ends the loop in List.
    int32_t first_child()
    {
        IdTreeCursor c{};
        IdTree_CursorMove(&loader.jobs, loader.list_head, &c);
        int32_t id = ((const IdTreeLinks *)c.address)->first_child;
        Heap_Unlock(c.page);
        return id;
    }
    int32_t next(int32_t node)
    {
        IdTreeCursor c{};
        IdTree_CursorMove(&loader.jobs, node, &c);
        int32_t id = ((const IdTreeLinks *)c.address)->next;
        Heap_Unlock(c.page);
        return id;
    }

    IdTree tree{};
    MediaTypeRegistry types{};
    SchemeRegistry schemes{};
    ResourceLoader loader{};
    LoaderParams params{};
    int32_t family = 1;
    // Holds the handles TearDown has to release. Those a test releases itself must go through
    // Release or never be added.
    std::vector<LoadHandle *> handles;
    std::vector<std::string> log;
    // As fixture members these live until after TearDown, where the loader still calls their
    // cancel and free operations.
    FakeHandler http{"http"}, secure{"https"}, other{"other"};
};

// ---- Sharing -----------------------------------------------------------------------

TEST_F(LoaderTest, EqualGetsShareOneJob)
{
    LoadHandle *a = Submit("http://a.test/page");
    LoadHandle *b = Submit("http://a.test/page");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->job, b->job);
    // `holders` counts the handles on the job. It decides when a release cancels: only the last
    // one does.
    EXPECT_EQ(2, a->job->holders);
    EXPECT_EQ(1, http.creates);

    // A bypass of the cache gets its own job, which later equal GETs then share.
    LoadHandle *c = Submit("http://a.test/page", METHOD_GET, CACHE_MODE_BYPASS);
    EXPECT_NE(a->job, c->job);
    EXPECT_EQ(2, http.creates);
    LoadHandle *d = Submit("http://a.test/page");
    // The newer job has replaced the first one under this key, so a plain GET now finds c's job
    // and not a's, although both are still running.
    EXPECT_EQ(c->job, d->job);

    // A fragment is not part of the key; another URL is.
    EXPECT_EQ(c->job, Submit("http://a.test/page#part")->job);
    EXPECT_NE(c->job, Submit("http://a.test/other")->job);
    EXPECT_EQ(3, http.creates);

    // One tick steps each job once, however many handles share it.
    Tick();
    // Five more handles on three jobs: the first page, the bypassed page and the other URL. The
    // steps follow the jobs, so 3 is expected.
    EXPECT_EQ(3, http.steps);
}

// A second request for the URL of a running GET: shared or a job of its own.
TEST_F(LoaderTest, WhatPreventsSharing)
{
    struct Case {
        const char *what;
        int32_t method;
        uint32_t flags;
        uint32_t sharing;
        // Changes the running job before the second request arrives, for the rows where the state
        // of the job rather than the request forbids sharing.
        std::function<void(LoadJob *)> first;   // done to the running job first
        bool shared;
    };
    const Case cases[] = {
        {"plain GET", METHOD_GET, 0, 0, nullptr, true},
        {"revalidate", METHOD_GET, CACHE_MODE_REVALIDATE, 0, nullptr, true},
        {"POST", METHOD_POST, 0, 0, nullptr, false},
        {"HEAD", METHOD_HEAD, 0, 0, nullptr, false},
        {"bypass", METHOD_GET, CACHE_MODE_BYPASS, 0, nullptr, false},
        {"bypass 0x700", METHOD_GET, CACHE_MODE_BYPASS_ALT, 0, nullptr, false},
        {"sharing word", METHOD_GET, 0, REQUEST_SHARING_NEVER, nullptr, false},
        {"never-share job", METHOD_GET, 0, 0, [](LoadJob *j) { j->flags |= REQUEST_NEVER_SHARE; }, false},
        {"done job", METHOD_GET, 0, 0, [](LoadJob *j) { j->flags |= JOB_DONE; }, false},
        {"consumed job", METHOD_GET, 0, 0, [](LoadJob *j) { j->consumed = 1; }, false},
    };
    for (const Case &c : cases) {
        // The row's name is part of the URL, so a job left over from an earlier row cannot match.
        std::string url = std::string("http://share.test/") + c.what;
        LoadHandle *first = Submit(url);
        if (c.first)
            c.first(first->job);
        LoadHandle *second = Submit(url, c.method, c.flags, c.sharing);
        EXPECT_EQ(c.shared, first->job == second->job) << c.what;
        if (c.what == std::string("done job"))
            first->job->flags &= ~JOB_DONE;   // let it be cancelled normally
    }
}

TEST_F(LoaderTest, PostsNeverShareAndUnlistedJobsAreNeverFound)
{
    // Two POSTs to one URL may carry different bodies and may each have an effect, so neither may
    // join the other.
    LoadHandle *p1 = Submit("http://a.test/form", METHOD_POST);
    LoadHandle *p2 = Submit("http://a.test/form", METHOD_POST);
    EXPECT_NE(p1->job, p2->job);

    // A job started with the sharing word's bit stays out of the table.
    LoadHandle *lone = Submit("http://a.test/lone", METHOD_GET, 0, REQUEST_SHARING_NEVER);
    // The bit works in both directions: the lone job does not look for a partner, and as it is not
    // in the table, the next plain GET cannot find it.
    EXPECT_FALSE(lone->job->job_state & JOB_STATE_IN_TABLE);
    LoadHandle *next = Submit("http://a.test/lone");
    EXPECT_NE(lone->job, next->job);
    EXPECT_TRUE(next->job->job_state & JOB_STATE_IN_TABLE);
}

TEST_F(LoaderTest, CacheModeIsSettledAtSubmission)
{
    struct Case {
        uint32_t request_mode;
        uint32_t parent_mode;   // 0xffff: no parent
        int32_t loader_default;
        uint32_t expected;
    };
    // The first and the last two rows show the order: the cache-only default wins over whatever
    // was asked; otherwise an explicit mode stands, the parent mode copies the parent's, and with
    // no parent it falls back to the loader's default, as in 0x900 to 0x900.
    const Case cases[] = {
        {CACHE_MODE_DEFAULT, 0xffff, 0x400, 0x400},
        {CACHE_MODE_PARENT, CACHE_MODE_BYPASS, 0x400, CACHE_MODE_BYPASS},
        {CACHE_MODE_PARENT, CACHE_MODE_PREFER, 0x400, CACHE_MODE_PREFER},
        {CACHE_MODE_PARENT, 0xffff, 0x900, 0x900},
        {CACHE_MODE_REVALIDATE, 0xffff, 0x400, CACHE_MODE_REVALIDATE},
        {CACHE_MODE_BYPASS, 0xffff, 0x600, CACHE_MODE_ONLY},   // cache-only overrides everything
        {CACHE_MODE_PARENT, CACHE_MODE_BYPASS, 0x600, CACHE_MODE_ONLY},
    };
    int i = 0;
    for (const Case &c : cases) {
        loader.default_load_mode = c.loader_default;
        LoadHandle *parent = nullptr;
        if (c.parent_mode != 0xffff) {
            Atom url = Intern("http://parent.test/");
            // A memory resource gives a handle without a load, so it can act as parent without
            // touching a handler.
            ASSERT_EQ(0, Loader_CreateMemoryResource(&loader, url, MEDIA_TEXT_HTML, -2, 0, &parent));
            Atom_AddRef(url, -1);
            // Just the mode bits are replaced; the parent's other flags stay as they were created.
            parent->flags = (parent->flags & ~REQUEST_CACHE_MODE) | c.parent_mode;
        }
        // A new URL per row keeps the job from being shared with an earlier one, whose mode was
        // settled under another default.
        std::string url = "http://mode.test/" + std::to_string(i++);
        LoadHandle *handle = Submit(url, METHOD_GET, c.request_mode | REQUEST_TOP_LEVEL, 0, parent);
        EXPECT_EQ(c.expected, handle->flags & REQUEST_CACHE_MODE) << url;
        // The mode is checked on the job as well as on the handle, since both carry a copy of the
        // flags.
        EXPECT_EQ(c.expected, handle->job->flags & REQUEST_CACHE_MODE) << url;
        EXPECT_TRUE(handle->job->flags & REQUEST_TOP_LEVEL);
        // The parent did not come from Submit, so TearDown does not know it and it has to be
        // released here.
        LoadHandle_Release(parent);
    }
}

TEST_F(LoaderTest, SchemesWithoutAHandlerFailTheSubmission)
{
    int status = 0;
    EXPECT_EQ(nullptr, Submit("gopher://old.test/", METHOD_GET, 0, 0, nullptr, &status));
    EXPECT_EQ(ST_NOT_FOUND, status);
    EXPECT_EQ(nullptr, Submit("file:///etc/hosts", METHOD_GET, 0, 0, nullptr, &status));
    EXPECT_EQ(ST_NOT_FOUND, status);

    // A record without its operations counts as no handler.
    SchemeHandlerOps empty{};
    // Slot 2 is the first free one after the two bindings of SetUp. It is written directly because
    // Bind takes a FakeHandler and would supply the operations.
    loader.handlers[2] = SchemeBinding{SCHEME_FILE, &empty};
    EXPECT_EQ(nullptr, Submit("file:///etc/hosts", METHOD_GET, 0, 0, nullptr, &status));
    EXPECT_EQ(ST_NOT_FOUND, status);

    // Here the handler is found but cannot make an instance, so the error is ST_NO_MEMORY and not
    // ST_NOT_FOUND.
    http.fail_create = true;
    EXPECT_EQ(nullptr, Submit("http://a.test/", METHOD_GET, 0, 0, nullptr, &status));
    EXPECT_EQ(ST_NO_MEMORY, status);
    EXPECT_EQ(0, first_child());   // nothing queued

    // Scheme ids come from the registry, registered schemes too.
    int32_t id = Url_RegisterScheme(&schemes, "x-app:");
    // Registered schemes get ids from SCHEME_BUILTIN_COUNT upwards, so they cannot collide with
    // the built-in ones.
    ASSERT_GE(id, SCHEME_BUILTIN_COUNT);
    Bind(id, &other);
    // The scheme was registered in lower case; the upper-case URL shows that the lookup ignores
    // case.
    Atom url = Intern("X-APP:thing");
    EXPECT_EQ(other.ops(), Loader_FindSchemeHandler(&loader, url, -1));
    // An explicit id overrides the URL: with SCHEME_HTTPS the https handler is returned for an
    // x-app URL, while -1 takes the scheme from the text.
    EXPECT_EQ(secure.ops(), Loader_FindSchemeHandler(&loader, url, SCHEME_HTTPS));
    Atom_AddRef(url, -1);
    EXPECT_TRUE(Submit("x-app:thing"));
    EXPECT_EQ(1, other.creates);
}

TEST_F(LoaderTest, SubmitHookObtainsTheJob)
{
    struct Hook {
        int calls = 0;
    } hook;
    loader.submit_hook.context = &hook;
    // The hook is a plain function pointer, so the lambda cannot capture and reaches the counter
    // through the context pointer.
    loader.submit_hook.function = [](void *context, ResourceLoader *l, LoadRequest *request,
                                     LoadJob **job_out) {
        static_cast<Hook *>(context)->calls++;
        // The hook passes on to the loader's usual lookup, which is why the two GETs still end up
        // on one job.
        return Loader_GetOrCreateJob(l, request, job_out);
    };
    LoadHandle *a = Submit("http://hook.test/");
    LoadHandle *b = Submit("http://hook.test/");
    EXPECT_EQ(2, hook.calls);
    EXPECT_EQ(a->job, b->job);

    loader.submit_hook.function = [](void *, ResourceLoader *, LoadRequest *, LoadJob **) {
        return (int)ST_NO_MEMORY;
    };
    int status = 0;
    EXPECT_EQ(nullptr, Submit("http://hook.test/", METHOD_GET, 0, 0, nullptr, &status));
    EXPECT_EQ(ST_NO_MEMORY, status);
    // The refused submission would have matched the running job, but the hook failed before it
    // could join, so the holder count stays at 2.
    EXPECT_EQ(2, a->job->holders);
}

// ---- The tick ---------------------------------------------------------------------

TEST_F(LoaderTest, TickCombinesPumpStepsAndDelays)
{
    http.pump_result = 5000;
    // With no job in the list, the pump's 5000 is the sole candidate for the deadline.
    EXPECT_EQ(5000, Tick());   // no job: the pump's deadline
    EXPECT_EQ(1, http.pumps);
    EXPECT_EQ(0, secure.pumps);   // only the handler of scheme id 0 is pumped
    EXPECT_EQ(1, http.idles);
    EXPECT_EQ(1, secure.idles);

    // A record bound to two ids hears the idle notice once.
    Bind(SCHEME_HTTPS, &http);
    Tick();
    EXPECT_EQ(2, http.idles);
    Bind(SCHEME_HTTPS, &secure);

    // Set before the submissions, because the handler hands these bits to a job when it is
    // created.
    http.job_state = JOB_STATE_NETWORK;
    int32_t delay = 700;
    // `delay` is captured by reference, so assigning it later changes what the next step answers.
    http.step = [&](FakeInstance &, LoadJob *, int32_t *d) {
        *d = delay;
        return HANDLER_WAITING;
    };
    secure.step = [](FakeInstance &, LoadJob *, int32_t *d) {
        *d = 10000;
        return HANDLER_WAITING;
    };
    Submit("http://a.test/1");
    Submit("http://a.test/2");
    Submit("https://b.test/3");   // not a network job: not counted
    int32_t count = -1;
    // The smallest wait wins: 700 from the http jobs, 10000 from the https job and 5000 from the
    // pump.
    EXPECT_EQ(700, Tick(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(1, secure.steps);
    delay = 9000;
    // The jobs are stepped again although 700 ms have not passed: their new delay of 9000 replaces
    // the old one, and the pump's 5000 is now the smallest. The delay is advice to the caller, not
    // a lock on the job.
    EXPECT_EQ(5000, Tick(&count));   // the pump comes sooner
    EXPECT_EQ(2, count);

    http.step = nullptr;   // busy: run again at once
    // One busy job is enough to bring the deadline to 0, whatever the pump and the waiting job
    // answer.
    EXPECT_EQ(0, Tick(&count));
    EXPECT_EQ(2, count);
    EXPECT_EQ(2, http.idles);   // no idle notice while jobs are active
}

TEST_F(LoaderTest, PriorityJobsAreSteppedFirst)
{
    http.step = nullptr;
    Submit("http://a.test/normal");
    LoadHandle *p = Submit("http://a.test/priority");
    // The priority bit is set before the job is queued, by whoever starts it.
    LoadJob *job = p->job;
    // The place in the list and the priority count are settled when a job is queued, so the job is
    // taken out, marked and queued again. Setting the bit on a queued job would leave the count
    // wrong.
    Loader_UnqueueJob(&loader, job);
    job->job_state |= JOB_STATE_PRIORITY;
    ASSERT_NE(0, Loader_QueueJob(&loader, job, 0));
    EXPECT_EQ(1, loader.priority_count);
    // Drops the creation entries, so that the comparison sees just the steps of the one tick.
    log.clear();
    Tick();
    std::vector<std::string> expected = {"http step http://a.test/priority", "http step http://a.test/normal"};
    EXPECT_EQ(expected, log);
    // The priority job is released before the check, because leaving the list must lower the count
    // again.
    Release(p);
    EXPECT_EQ(0, loader.priority_count);
}

// A job whose step answers parked is not stepped again until its handler
// wakes it: the woken job runs at the next pass, a wake during a pass makes
// the tick ask to run again at once, and a parked job that is cancelled
// moves behind the marker at the next pass without a step.
TEST_F(LoaderTest, ParkedJobsWaitForTheirWake)
{
    std::vector<LoadJob *> parked;
    http.step = [&](FakeInstance &i, LoadJob *job, int32_t *) {
        // `steps` belongs to the instance, so each job parks at its own first step. They are
        // stepped in list order, which makes parked[0] a, parked[1] b and parked[2] c.
        if (i.steps == 1) {
            parked.push_back(job);
            return (int)HANDLER_PARKED;
        }
        if (job == parked[1])
            LoadJob_Wake(parked[0]);   // b's answer wakes a
        return Answer(job, 200, "x");
    };
    Submit("http://a.test/a");
    Submit("http://a.test/b");
    LoadHandle *c = Submit("http://a.test/c");
    http.pump_result = 3000;
    // Parked jobs add no deadline and do not count as busy, so the pump's 3000 comes through.
    EXPECT_EQ(3000, Tick());
    EXPECT_EQ(3, http.steps);
    EXPECT_EQ(3000, Tick());
    EXPECT_EQ(3, http.steps);   // parked: not stepped
    ASSERT_EQ(3u, parked.size());
    LoadJob_Wake(parked[1]);
    LoadJob_Wake(parked[1]);   // a second wake changes nothing
    // a stands before b in the list, so its turn had passed when b woke it. Without the 0 it would
    // have to wait for the pump's 3000.
    EXPECT_EQ(0, Tick());      // b ran and woke a
    EXPECT_EQ(4, http.steps);
    EXPECT_EQ("http://a.test/a http://a.test/c | http://a.test/b ", List());
    Tick();
    EXPECT_EQ(5, http.steps);
    // Finished jobs are added at the end, so the part behind the bar is in order of finishing: b,
    // then a.
    EXPECT_EQ("http://a.test/c | http://a.test/b http://a.test/a ", List());
    LoadRef *ref = nullptr;
    ASSERT_EQ(0, LoadRef_Create(c, &ref));
    // c has a single handle, so stopping its one reference leaves nobody interested and cancels
    // the job.
    LoadRef_Stop(ref);
    EXPECT_EQ(JOB_DONE | JOB_CANCELLED, c->job->flags & (JOB_DONE | JOB_CANCELLED));
    Tick();
    EXPECT_EQ(5, http.steps);
    EXPECT_EQ("| http://a.test/b http://a.test/a http://a.test/c ", List());
    LoadRef_Release(ref);
}

TEST_F(LoaderTest, FinishedJobsMoveBehindTheMarkerAndGetTheirNoticesWhenAllAreDone)
{
    // While this is 0 just a answers; setting it to 1 lets b finish in a later tick.
    int finish_b = 0;
    http.step = [&](FakeInstance &, LoadJob *job, int32_t *) {
        if (AtomString(job->url) == "http://a.test/a" || finish_b)
            return Answer(job, 200, "body");
        return (int)HANDLER_BUSY;
    };
    Submit("http://a.test/a");
    Submit("http://a.test/b");
    Submit("http://a.test/c");
    EXPECT_EQ("http://a.test/a http://a.test/b http://a.test/c ", List());
    EXPECT_EQ(0, Tick());
    EXPECT_EQ("http://a.test/b http://a.test/c | http://a.test/a ", List());
    // a is finished but b and c still run, so its final notice is held back and counted here.
    EXPECT_EQ(1, loader.pending_notices);
    EXPECT_EQ(0, http.final_notices);

    // The job that holds a due notice may go before it is delivered.
    Release(handles[2]);   // c, still running: cancelled, then freed
    EXPECT_EQ(1, http.cancels);
    finish_b = 1;
    // The tick that finishes the last active job does not deliver the notices itself; it returns 0
    // so that the next tick follows at once.
    EXPECT_EQ(0, Tick());   // b finished: the next tick delivers the notices
    EXPECT_EQ("| http://a.test/a http://a.test/b ", List());
    EXPECT_EQ(0, http.final_notices);
    EXPECT_EQ(2, loader.pending_notices);
    // The release lowers the count from 2 to 1, so the tick does not try to notify a job that is
    // gone.
    Release(handles[0]);   // a's notice goes with it
    EXPECT_EQ(1, loader.pending_notices);

    http.pump_result = 1234;
    EXPECT_EQ(1234, Tick());
    EXPECT_EQ(1, http.final_notices);
    EXPECT_EQ(0, loader.pending_notices);
    // The idle notice comes in the same tick as the held-back final notices, as no job is active
    // any more.
    EXPECT_EQ(1, http.idles);
    EXPECT_EQ(1234, Tick());
    EXPECT_EQ(1, http.final_notices);   // once only
}

TEST_F(LoaderTest, ReleasingTheLastHolderCancelsBeforeFreeing)
{
    LoadHandle *a = Submit("http://a.test/");
    LoadHandle *b = Submit("http://a.test/");
    // The job has run once but is still busy, so the release below meets a live load that has to
    // be cancelled.
    Tick();
    Release(a);
    // b still holds the job, so the first release just lowers the count.
    EXPECT_EQ(0, http.cancels);
    log.clear();
    Release(b);
    std::vector<std::string> expected = {"http cancel http://a.test/", "http free http://a.test/"};
    EXPECT_EQ(expected, log);
    EXPECT_EQ(0, first_child());
}

TEST_F(LoaderTest, StoppedJobsCountAsFinished)
{
    LoadHandle *a = Submit("http://a.test/");
    LoadRef *ref = nullptr;
    ASSERT_EQ(0, LoadRef_Create(a, &ref));
    LoadRef_Stop(ref);   // every holder stops: cancelled
    EXPECT_EQ(JOB_DONE | JOB_CANCELLED, a->job->flags & (JOB_DONE | JOB_CANCELLED));
    EXPECT_EQ(1, http.cancels);
    Tick();
    // The job was cancelled before its first step, so the tick moves it behind the marker and does
    // not call the handler's step.
    EXPECT_EQ(0, http.steps);
    EXPECT_EQ("| http://a.test/ ", List());
    Tick();
    // A cancelled job gets its final notice like a finished one, one tick after it moved.
    EXPECT_EQ(1, http.final_notices);
    LoadRef_Release(ref);
}

TEST_F(LoaderTest, FinishingEndsAnOpenStream)
{
    http.step = [](FakeInstance &, LoadJob *job, int32_t *) {
        LoadStream_Begin(job, 100);
        Append(job, "0123456789");   // fewer bytes than announced, stream left open
        return (int)HANDLER_FINISHED;
    };
    LoadHandle *h = Submit("http://a.test/");
    Tick();
    LoadJob *job = h->job;
    EXPECT_FALSE(job->flags & JOB_STREAM_OPEN);
    // The announced 100 is corrected to the 10 bytes received, so later readers do not wait for
    // the rest.
    EXPECT_EQ(10, job->stream->expected);
    // The first buffer was sized for 100 bytes; ending the stream shrinks it. The check allows for
    // rounding and asks just for less than 100.
    EXPECT_GT(100, Heap_HandleSize(job->stream->data));   // shrunk to what it holds
    EXPECT_TRUE(LoadHandle_IsComplete(h));
    // Type detection also ran on a body this short, since the end of the load leaves nothing more
    // to wait for.
    EXPECT_TRUE(job->flags & JOB_TYPE_KNOWN);
}

// Error answers without a body fail with -599; with a body they stand.
TEST_F(LoaderTest, ErrorStatusWithoutBodyFails)
{
    struct Case {
        int32_t status;
        const char *body;
        uint32_t job_state;
        int32_t error_before;
        int32_t error;
    };
    // The rows fix the limits of the rule: a body saves a 404, 200 and 304 may be empty, -1 is not
    // an error status, the job state bit switches the check off, and an error already set is kept.
    const Case cases[] = {
        {404, "", 0, 0, ST_ERROR_NO_BODY},
        {404, "<html>Not found</html>", 0, 0, 0},
        {500, "", 0, 0, ST_ERROR_NO_BODY},
        {200, "", 0, 0, 0},
        {304, "", 0, 0, 0},
        {-1, "", 0, 0, 0},
        {404, "", JOB_STATE_NO_STATUS_CHECK, 0, 0},
        {302, "", 0, ST_REDIRECTS, ST_REDIRECTS},
    };
    for (const Case &c : cases) {
        http.job_state = c.job_state;
        http.step = [&](FakeInstance &i, LoadJob *job, int32_t *d) {
            // The error is stored before the answer, so the last row can show that the check does
            // not overwrite it.
            job->error = c.error_before;
            return Respond(c.status, c.body)(i, job, d);
        };
        LoadHandle *h = Submit("http://status.test/" + std::to_string(c.status));
        Tick();
        EXPECT_EQ(c.error, h->job->error) << c.status << " " << c.body;
        // The 302 row carries an error without JOB_FAILED, because its step answered finished; the
        // flag is expected just where the missing body was the failure.
        EXPECT_EQ(c.error == ST_ERROR_NO_BODY, (h->job->flags & JOB_FAILED) != 0) << c.status;
        EXPECT_TRUE(h->job->flags & JOB_DONE);
        // Several rows use 404 and so the same URL. Releasing the handle makes the next row start
        // with a job of its own.
        Release(h);
    }
}

TEST_F(LoaderTest, FailedStepsMarkTheJob)
{
    http.step = [](FakeInstance &, LoadJob *job, int32_t *) {
        // The handler's own error must survive the failure; the loader does not replace it with a
        // general one.
        job->error = -195;
        return (int)HANDLER_FAILED;
    };
    LoadHandle *h = Submit("http://a.test/");
    Tick();
    // JOB_CANCELLED is in the mask to show that it is not set: a failure is an end of its own, not
    // a cancellation.
    EXPECT_EQ(JOB_DONE | JOB_FAILED, h->job->flags & (JOB_DONE | JOB_FAILED | JOB_CANCELLED));
    EXPECT_EQ(-195, h->job->error);
    EXPECT_TRUE(LoadHandle_IsComplete(h));
}

// ---- Restarts -----------------------------------------------------------------------

// The handler stores a redirect target, marks the restart and answers restart.
int Redirect(LoadJob *job, const char *target)
{
    // The job takes over the reference from Intern, so it is not dropped here.
    if (target)
        job->redirect_target = Intern(target);
    // The mark and the returned result belong together: a step that answers restart without this
    // bit ends its job as cancelled.
    job->job_state |= JOB_STATE_RESTART;
    return HANDLER_RESTART;
}

TEST_F(LoaderTest, RedirectRebindsToTheTargetsHandler)
{
    http.step = [](FakeInstance &, LoadJob *job, int32_t *) {
        LoadStream_Begin(job, -1);
        Append(job, "moved");
        // Two flags that must survive the restart are mixed with two that must not, to be told
        // apart below.
        job->stream->flags |= 0x1 | STREAM_NO_CACHE | STREAM_NO_STORE | 0x20;
        job->status = 302;
        return Redirect(job, "https://b.test/next?q=1#frag");
    };
    LoadHandle *h = Submit("http://a.test/start");
    LoadJob *job = h->job;
    // Kept for comparing addresses alone. The restart replaces the stream, so this pointer must
    // not be read through after the tick.
    LoadStream *old_stream = job->stream;
    log.clear();
    EXPECT_EQ(0, Tick());   // the restarted job waits for its first step
    // The old instance is freed after the URL has changed, hence the target's URL in its line, and
    // the target's handler is not stepped in the same tick.
    std::vector<std::string> expected = {"http step http://a.test/start",
                                         "http free https://b.test/next?q=1",
                                         "https create https://b.test/next?q=1"};
    EXPECT_EQ(expected, log);
    EXPECT_EQ(job, h->job);
    // The fragment is cut from the job's URL, as it is no part of what is asked from the server.
    EXPECT_EQ("https://b.test/next?q=1", AtomString(job->url));
    EXPECT_EQ("http://a.test/start", AtomString(job->first_url));
    EXPECT_EQ(nullptr, job->redirect_target);
    EXPECT_NE(old_stream, job->stream);
    EXPECT_EQ(0x1u | 0x20u, job->stream->flags);   // no-cache and no-store stay behind
    EXPECT_EQ(0, job->stream->received);
    EXPECT_EQ(-2, job->stream->media_type);
    EXPECT_EQ(0u, job->flags & (JOB_DONE | JOB_HAS_DATA | JOB_TYPE_KNOWN | JOB_STREAM_OPEN));
    EXPECT_FALSE(job->job_state & JOB_STATE_RESTART);
    EXPECT_EQ(0, secure.steps);
    // The submission of the old URL below starts a new http job; with this it stays busy instead
    // of redirecting as well.
    http.step = nullptr;

    // The job is found under its new URL only.
    EXPECT_EQ(job, Submit("https://b.test/next?q=1")->job);
    // The old URL must lead to a fresh job: the redirected one was taken out of the table under
    // its old key before it went in under the new one.
    EXPECT_NE(job, Submit("http://a.test/start")->job);

    // A further redirect keeps the URL before the first one.
    secure.step = [](FakeInstance &, LoadJob *job, int32_t *) { return Redirect(job, "http://c.test/"); };
    Tick();
    EXPECT_EQ("http://c.test/", AtomString(job->url));
    // `first_url` is set by the first change of URL and then left alone, so after a.test, b.test
    // and c.test it still names a.test.
    EXPECT_EQ("http://a.test/start", AtomString(job->first_url));
    EXPECT_EQ(1, secure.frees);

    // A file name comes from the first URL.
    HandleString name = nullptr;
    ASSERT_EQ(0, Loader_GetFileName(h, &name, nullptr, FILE_NAME_FIRST_URL));
    EXPECT_EQ("start", Text(name));
    Heap_FreeHandleAndBlock(name);
}

TEST_F(LoaderTest, RestartWithoutTargetRetriesTheSameUrl)
{
    int steps = 0;
    http.step = [&](FakeInstance &, LoadJob *job, int32_t *) {
        // The counter is shared by both instances, so the second one knows that it is the retry
        // and answers.
        return ++steps == 1 ? Redirect(job, nullptr) : Answer(job, 200, "done");
    };
    LoadHandle *h = Submit("http://a.test/auth");
    EXPECT_EQ(0, Tick());
    EXPECT_EQ("http://a.test/auth", AtomString(h->job->url));
    // The URL did not change, so there is no earlier one to remember.
    EXPECT_EQ(nullptr, h->job->first_url);
    // Even a retry of the same URL gets a new instance, so a handler cannot carry state over in
    // it.
    EXPECT_EQ(2, http.creates);
    EXPECT_EQ(1, http.frees);
    EXPECT_EQ(h->job, Submit("http://a.test/auth")->job);   // back in the table
    Tick();
    EXPECT_TRUE(LoadHandle_IsComplete(h));
    EXPECT_EQ(0, h->job->error);
}

TEST_F(LoaderTest, FailedRestartsStopTheJob)
{
    struct Case {
        const char *target;   // null: no target
        bool mark_restart;
        int32_t error;
        int frees;            // instances freed by the failed restart
    };
    // In the first row the old instance is freed and no new one can be bound, so one free and no
    // cancel. In the second nothing is freed, so the live instance is cancelled. That gives 1 -
    // frees cancels.
    const Case cases[] = {
        {"gopher://x.test/", true, ST_FAIL, 1},   // no handler for the target's scheme
        {nullptr, false, 0, 0},                    // restart answered without being marked
    };
    int n = 0;
    for (const Case &c : cases) {
        // `steps` is not reset here but after the check at the end of the round.
        http.frees = http.cancels = 0;
        http.step = [&](FakeInstance &, LoadJob *job, int32_t *) {
            if (c.target)
                job->redirect_target = Intern(c.target);
            if (c.mark_restart)
                job->job_state |= JOB_STATE_RESTART;
            return (int)HANDLER_RESTART;
        };
        LoadHandle *h = Submit("http://restart.test/" + std::to_string(n++));
        Tick();
        LoadJob *job = h->job;
        EXPECT_EQ(JOB_DONE | JOB_CANCELLED, job->flags & (JOB_DONE | JOB_CANCELLED)) << n;
        EXPECT_EQ(c.error, job->error) << n;
        EXPECT_EQ(c.frees, http.frees) << n;
        EXPECT_EQ(1 - c.frees, http.cancels) << n;   // a live instance hears the cancel
        EXPECT_NE(0, job->node);
        // The failed job is already behind the marker when the same tick returns, and being the
        // one finished job it is the marker itself.
        EXPECT_EQ(job->node, loader.finished_marker);
        // This tick delivers the final notice and finds nothing left to run, so it gives no
        // deadline; the step count shows that the job was left alone.
        EXPECT_EQ(LOADER_NO_DEADLINE, Tick());
        EXPECT_EQ(1, http.steps);
        http.steps = 0;
        Release(h);
    }
}

TEST_F(LoaderTest, EndlessRestartsRunOncePerTick)
{
    http.step = [](FakeInstance &, LoadJob *job, int32_t *) { return Redirect(job, nullptr); };
    Submit("http://loop.test/");
    for (int tick = 1; tick <= 3; tick++) {
        // A restarted job gets its next step in the following tick. Without that limit a handler
        // that restarts each time would keep one tick running for good; the 0 keeps the load
        // moving.
        EXPECT_EQ(0, Tick());
        EXPECT_EQ(tick, http.steps);
    }
}

// ---- Type detection ---------------------------------------------------------------

TEST_F(LoaderTest, TypeIsDetectedOnceDataArrive)
{
    // The lengths are given because the bytes contain zeros. The first literal has 13 bytes, 6 of
    // signature and 7 after it; without the count the string would end behind the first \x01.
    const std::string gif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(20, '\0');
    struct Case {
        const char *headers;
        std::string body;
        int32_t type;
    };
    // The third row shows that a declared text/plain is kept although the body looks like HTML;
    // the first and the last have no headers, so their type comes from the bytes.
    const Case cases[] = {
        {"", "<html><head><title>t</title></head><body>hi</body></html>", MEDIA_TEXT_HTML},
        {"HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\n", gif, MEDIA_GIF},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n", "<html>shown as text</html>", MEDIA_TEXT_PLAIN},
        {"", gif, MEDIA_GIF},
    };
    int n = 0;
    for (const Case &c : cases) {
        http.step = Respond(200, c.body, c.headers);
        LoadHandle *h = Submit("http://type.test/" + std::to_string(n++));
        Tick();
        EXPECT_TRUE(h->job->flags & JOB_TYPE_KNOWN) << n;
        EXPECT_EQ(c.type, LoadHandle_GetContentTypeIfKnown(h)) << n;
        // Detection must leave the loader's default handle without a job, or it would point at a
        // job that is later freed.
        EXPECT_EQ(nullptr, loader.default_handle->job);
        EXPECT_EQ(1, h->job->holders);   // the classifier took no holder
    }
}

TEST_F(LoaderTest, TypeWaitsForEnoughData)
{
    // The signature has no zero byte and can be a plain literal; the part after it starts with
    // three zeros and needs its length of 8.
    const std::string png = "\x89PNG\r\n\x1a\n" + std::string("\0\0\0\rIHDR", 8) + std::string(16, '\0');
    http.step = [&](FakeInstance &i, LoadJob *job, int32_t *) {
        if (i.steps == 1) {
            SetHeaders(job, "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n");
            LoadStream_Begin(job, -1);
            // With 4 of the 8 signature bytes even a declared image/png is not accepted yet, so
            // the decision waits for the next step.
            Append(job, png.substr(0, 4));   // too few bytes to decide
        } else {
            Append(job, png.substr(4));
        }
        return (int)HANDLER_BUSY;
    };
    LoadHandle *h = Submit("http://type.test/image");
    Tick();
    // Data without a known type is a valid state between two ticks; callers get MEDIA_UNKNOWN
    // until it is settled.
    EXPECT_TRUE(h->job->flags & JOB_HAS_DATA);
    EXPECT_FALSE(h->job->flags & JOB_TYPE_KNOWN);
    EXPECT_EQ(MEDIA_UNKNOWN, LoadHandle_GetContentTypeIfKnown(h));
    Tick();
    EXPECT_EQ(MEDIA_PNG, LoadHandle_GetContentTypeIfKnown(h));
    EXPECT_FALSE(h->job->flags & JOB_DONE);   // known before the load ends
}

// ---- Write areas ---------------------------------------------------------------------

class WriteAreaTest : public LoaderTest {
protected:
    // The usable size of a block of n bytes: blocks come in fixed sizes.
    static int64_t Rounded(int64_t n)
    {
        HeapHandle h = Heap_AllocHandle(n, 0);
        EXPECT_TRUE(h);
        int64_t size = Heap_HandleSize(h);
        Heap_FreeHandleAndBlock(h);
        return size;
    }
    LoadJob *Job()
    {
        // The job is made directly, without a request, a handler or a place in the list, so the
        // stream functions can be tested alone.
        LoadJob *job = LoadJob_Create(&loader, nullptr);
        EXPECT_TRUE(job);
        jobs.push_back(job);
        return job;
    }
    void TearDown() override
    {
        // These jobs are not reached through `handles`, so they are released here, before the base
        // class shuts the loader down.
        for (LoadJob *job : jobs)
            LoadJob_Release(job, 1);
        LoaderTest::TearDown();
    }
    std::vector<LoadJob *> jobs;
};

TEST_F(WriteAreaTest, FirstBufferIsSizedFromTheAnnouncedLength)
{
    struct Case {
        int32_t announced;   // -1 none
        int32_t wanted;
        int32_t room;
    };
    // The rows follow max(wanted, min(announced, STREAM_MAX_FIRST_BUFFER)): 5 announced and 10
    // wanted give 10, and 10 << 20 is cut to the limit. The last row shows that a larger wish
    // passes the limit, but the announced 300000 does not.
    const Case cases[] = {
        {-1, 10, 10},
        {1000, 10, 1000},
        {5, 10, 10},
        {10 << 20, 10, STREAM_MAX_FIRST_BUFFER},
        {300000, 250000, 250000},
    };
    for (const Case &c : cases) {
        LoadJob *job = Job();
        LoadStream_Begin(job, c.announced);
        int32_t room = -1;
        char *area = LoadStream_GetWriteBuffer(job, c.wanted, &room);
        ASSERT_NE(nullptr, area);
        EXPECT_EQ(Rounded(c.room), room) << c.announced << " " << c.wanted;
        EXPECT_EQ(room, Heap_HandleSize(job->stream->data));
        // Nothing was written, yet the area has to be closed before the job is released.
        LoadStream_Commit(job, 0);
        EXPECT_FALSE(job->flags & JOB_HAS_DATA);   // nothing committed yet
    }
}

TEST_F(WriteAreaTest, WholeBodyGrowsAndWindowsLimit)
{
    LoadJob *job = Job();
    LoadStream_Begin(job, -1);
    std::string expected;
    for (int piece = 0; piece < 40; piece++) {
        // The pieces grow from 37 to 76 bytes, 2260 in all, so the block has to grow several
        // times; the changing letter shows bytes that ended up in the wrong place.
        std::string bytes(37 + piece, (char)('a' + piece % 26));
        int32_t room = 0;
        char *area = LoadStream_GetWriteBuffer(job, (int32_t)bytes.size(), &room);
        ASSERT_NE(nullptr, area);
        ASSERT_GE(room, (int32_t)bytes.size());
        std::memcpy(area, bytes.data(), bytes.size());
        LoadStream_Commit(job, (int32_t)bytes.size());
        expected += bytes;
    }
    EXPECT_EQ((int32_t)expected.size(), job->stream->received);
    std::string held((const char *)Heap_Lock(job->stream->data), expected.size());
    Heap_Unlock(job->stream->data);
    EXPECT_EQ(expected, held);
    LoadStream_End(job);
    EXPECT_EQ((int32_t)expected.size(), job->stream->expected);
    // Ending the stream gives back the spare room: the block is as large as one allocated for
    // exactly the received bytes.
    EXPECT_EQ(Rounded((int64_t)expected.size()), Heap_HandleSize(job->stream->data));

    // A fixed window: room up to the window, none when it is full.
    struct Case {
        int32_t window;
        int32_t held;
        int32_t room;
        int32_t offset;   // of the pointer in the block
    };
    // Room is the window minus the bytes held: 64 - 16 = 48, starting at offset 16. A full window,
    // a window smaller than what is held and a window of 0 give a valid pointer with no room.
    const Case cases[] = {{64, 16, 48, 16}, {64, 64, 0, 0}, {16, 32, 0, 0}, {0, 8, 0, 0}};
    for (const Case &c : cases) {
        LoadJob *w = Job();
        LoadStream_Begin(w, -1);
        int32_t room = 0;
        char *first = LoadStream_GetWriteBuffer(w, c.held, &room);
        ASSERT_NE(nullptr, first);
        std::memset(first, 'x', (size_t)c.held);
        LoadStream_Commit(w, c.held);
        // The window is set after the first bytes are in, so that more bytes than it allows can be
        // held, as in the 16/32 row.
        w->window = c.window;
        // 100 bytes are wanted, more than a window of 64 can give. The answer is the smaller room,
        // not a refusal, so callers must check the room and not just the pointer.
        char *area = LoadStream_GetWriteBuffer(w, 100, &room);
        ASSERT_NE(nullptr, area);
        EXPECT_EQ(c.room, room) << c.window << " " << c.held;
        // The offset is taken while the area is still open; after the commit the block may move.
        EXPECT_EQ(c.offset, area - (char *)w->stream->data->block) << c.window;
        if (c.room > 0) {
            EXPECT_EQ(Rounded(c.window), Heap_HandleSize(w->stream->data));
        }
        LoadStream_Commit(w, 0);
        LoadStream_End(w);
        // Ending a windowed stream keeps the larger of window and held bytes: 64 for 64/16, 32 for
        // 16/32 and 8 for 0/8.
        int64_t kept = c.window > c.held ? c.window : c.held;
        EXPECT_EQ(Rounded(kept), Heap_HandleSize(w->stream->data)) << c.window;
    }

    // A stream ended with nothing received keeps a 1-byte buffer.
    LoadJob *empty = Job();
    LoadStream_Begin(empty, 50);
    int32_t room = 0;
    ASSERT_NE(nullptr, LoadStream_GetWriteBuffer(empty, 10, &room));
    LoadStream_Commit(empty, 0);
    LoadStream_End(empty);
    EXPECT_EQ(Rounded(1), Heap_HandleSize(empty->stream->data));
    EXPECT_EQ(0, empty->stream->expected);
    // The flag is set by the end of the stream although no byte arrived, so a reader of an empty
    // body is not left waiting.
    EXPECT_TRUE(empty->flags & JOB_HAS_DATA);
}

// The stream counts in 32 bits: near 2^31-1 bytes received, a write area
// is refused when the bytes asked for would pass it, and the room given
// never lets a commit pass it.
TEST_F(WriteAreaTest, RoomStopsAtTheLargestCount)
{
    struct Case {
        int32_t left;     // bytes the count may still take
        int32_t wanted;
        bool given;
        int32_t room;
    };
    // Window 64 with 16 held leaves 48. With 100 left in the count, 48 stands; with 20 left, a
    // wish for 100 is refused and one for 20 gets exactly 20; with 0 left, even 1 byte is refused.
    const Case cases[] = {{100, 100, true, 48}, {20, 100, false, 0}, {20, 20, true, 20}, {0, 1, false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left);
        LoadJob *w = Job();
        LoadStream_Begin(w, -1);
        int32_t room = 0;
        char *first = LoadStream_GetWriteBuffer(w, 16, &room);
        ASSERT_NE(nullptr, first);
        std::memset(first, 'x', 16);
        LoadStream_Commit(w, 16);
        w->window = 64;
        w->stream->received = INT32_MAX - c.left;   // as after a long streamed body
        // The bytes held are received minus consumed, so `consumed` is moved along to keep them at
        // the 16 that are really in the block.
        w->consumed = w->stream->received - 16;
        char *area = LoadStream_GetWriteBuffer(w, c.wanted, &room);
        EXPECT_EQ(c.given, area != nullptr);
        EXPECT_EQ(c.room, room);
        if (area) {
            // Commits the whole room, the worst case: with 20 left the count lands on INT32_MAX,
            // and one byte more would make it negative.
            LoadStream_Commit(w, room);
            EXPECT_LE(0, w->stream->received);
        }
        // The counts are put back to what the block holds before the job is released at tear-down.
        w->stream->received = 16;
        w->consumed = 0;
    }
}

// ---- Caching facts ---------------------------------------------------------------------

class FreshnessTest : public LoaderTest {
protected:
    // The server's "Date:" of every case and the time the response arrived.
    static constexpr const char *kDate = "Mon, 01 Jan 2024 00:00:00 GMT";
    DateTime date{}, now{};
    void SetUp() override
    {
        LoaderTest::SetUp();
        ASSERT_EQ(1, Date_Parse(kDate, std::strlen(kDate), 6, &date));
        now = date;
        Date_AddSeconds(&now, 100);   // the response arrived 100 s after the server's date
    }
    static std::string HttpDate(DateTime time)
    {
        DateFields fields;
        Date_ToFields(&time, &fields);
        char text[64];
        EXPECT_NE(0u, Date_Format(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &fields));
        return text;
    }
    static DateTime Plus(DateTime time, int32_t seconds)
    {
        // The parameter is a copy, so the caller's time stays unchanged and the result can be used
        // inside the table below.
        Date_AddSeconds(&time, seconds);
        return time;
    }
    CacheControlInfo Evaluate(const std::string &headers, const DateTime *response_time,
                              int32_t default_lifetime = -1, uint32_t flags = LOADER_ESTIMATE_EXPIRY)
    {
        CacheControlInfo info{};
        // -1 stands for "not given" in these two fields, since 0 would be a real length.
        info.expected = info.size_hint = -1;
        HandleString text = HStr_Create(headers.data(), (int32_t)headers.size());
        // The headers stay locked during the whole evaluation, because it allocates the copies of
        // the validators and an unlocked text would move under the parser.
        const char *bytes = (const char *)Heap_Lock(text);
        EXPECT_EQ(0, Loader_EvaluateFreshness(&info, bytes, (int32_t)headers.size(), response_time,
                                              default_lifetime, flags));
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
        // The result owns its etag and last_modified texts. The caller clears it or passes them on
        // with Loader_ApplyCacheControl.
        return info;
    }
};

TEST_F(FreshnessTest, ExpiryFollowsTheHeaders)
{
    const std::string d = "Date: " + HttpDate(date) + "\r\n";
    auto at = [&](int32_t seconds_after_date) {
        return "Expires: " + HttpDate(Plus(date, seconds_after_date)) + "\r\n";
    };
    auto lm = [&](int32_t seconds_after_date) {
        return "Last-Modified: " + HttpDate(Plus(date, seconds_after_date)) + "\r\n";
    };
    const DateTime zero{};
    struct Case {
        const char *what;
        std::string headers;
        // Null means the arrival time is not known; lifetimes then count from the server's date,
        // if there is one.
        const DateTime *time;
        int32_t default_lifetime;
        uint32_t loader_flags;
        int32_t kind;
        DateTime expiry;
        uint32_t flags;
    };
    // With both clocks an expiry is a lifetime added to the arrival: 3600 s after the date becomes
    // now + 3600, so a wrong server clock does no harm. Ten days since the last change give a
    // tenth, 86400 s. Bad or past dates expire at once.
    const Case cases[] = {
        {"expires as a lifetime from the date", d + at(3600), &now, -1, 16, 1, Plus(now, 3600), 0},
        {"expires without a date", at(3600), &now, -1, 16, 1, Plus(date, 3600), 0},
        {"expires without a response time", d + at(3600), nullptr, -1, 16, 1, Plus(date, 3600), 0},
        {"expires before the date", d + at(-60), &now, -1, 16, 1, now, 0},
        {"unreadable expires", d + "Expires: 0\r\n", &now, -1, 16, 1, now, 0},
        {"tenth of the age", d + lm(-10 * 86400), &now, -1, 16, 1, Plus(now, 86400), 0},
        {"age estimate off", d + lm(-10 * 86400), &now, 60, 0, 1, Plus(now, 60), 0},
        {"nothing to go by", d + lm(-10 * 86400), &now, -1, 0, 0, zero, 0},
        {"modified after the date", d + lm(86400), &now, -1, 16, 1, now, 0},
        {"modified, no date", lm(-86400), &now, 30, 16, 1, Plus(now, 30), 0},
        {"estimate without a response time", d + lm(-86400), nullptr, -1, 16, 1, zero, 0},
        {"max-age wins over expires", d + "Cache-Control: max-age=120\r\n" + at(3600), &now, -1, 16,
         1, Plus(now, 120), 0},
        {"max-age from the date", d + "Cache-Control: max-age=120\r\n", nullptr, -1, 16, 1,
         Plus(date, 120), 0},
        {"max-age without clocks", "Cache-Control: max-age=120\r\n", nullptr, -1, 16, 1, zero, 0},
        {"must-revalidate", d + at(3600) + "Cache-Control: max-age=600, must-revalidate\r\n", &now, -1,
         16, 2, Plus(now, 600), 0},
        {"every cache-control line", d + "Cache-Control: no-cache\r\nX-Other: 1\r\n"
                                         "cache-control: no-store, max-age=90\r\nCache-Control: max-age=50\r\n",
         &now, -1, 16, 1, Plus(now, 50), STREAM_NO_CACHE | STREAM_NO_STORE},
        {"pragma", d + "Pragma: No-Cache\r\n", &now, -1, 16, 0, zero, STREAM_NO_CACHE},
        {"other pragma", d + "Pragma: no-cache-please\r\n", &now, -1, 16, 0, zero, 0},
        {"status line first", "HTTP/1.1 200 OK\r\n" + d + at(10), &now, -1, 16, 1, Plus(now, 10), 0},
    };
    for (const Case &c : cases) {
        CacheControlInfo info = Evaluate(c.headers, c.time, c.default_lifetime, c.loader_flags);
        EXPECT_EQ(c.kind, info.expiry_kind) << c.what;
        // With kind 0 there is no expiry, so its date is not compared.
        if (c.kind != 0) {
            EXPECT_EQ(c.expiry.days, info.expiry.days) << c.what;
            EXPECT_EQ(c.expiry.ms, info.expiry.ms) << c.what;
        }
        EXPECT_EQ(c.flags, info.flags) << c.what;
        EXPECT_EQ(-1, info.expected);
        // Some rows allocate a last_modified text; clearing it keeps the loop from leaking.
        CacheControl_Clear(&info);
    }
}

TEST_F(FreshnessTest, ValidatorsMoveIntoTheStreamAndBack)
{
    const std::string headers = "HTTP/1.1 200 OK\r\nETag: \"v1\"\r\nLast-Modified: " + HttpDate(date) +
                                "\r\nCache-Control: no-store, max-age=60\r\n";
    CacheControlInfo info = Evaluate(headers, &now);
    EXPECT_EQ("\"v1\"", Text(info.etag));
    EXPECT_EQ(HttpDate(date), Text(info.last_modified));
    // The headers above give neither value, so both are set by hand to see them move into the
    // stream.
    info.expected = 42;
    info.time = now;

    LoadJob *job = LoadJob_Create(&loader, nullptr);
    ASSERT_TRUE(job);
    job->stream->flags = STREAM_NOTICE_PENDING | STREAM_ARCHIVE;
    // An older validator is put in place to show that the new one replaces it.
    job->stream->etag = HStr_Create("old", 3);
    info.flags |= STREAM_NOTICE_PENDING;   // never taken from a fact
    Loader_ApplyCacheControl(job, &info);
    LoadStream *stream = job->stream;
    // The texts were handed over, not copied. The nulls make sure that clearing the info later
    // cannot free what the stream now owns.
    EXPECT_EQ(nullptr, info.etag);
    EXPECT_EQ(nullptr, info.last_modified);
    EXPECT_EQ("\"v1\"", Text(stream->etag));
    // The flags are added to those the stream had: STREAM_NO_STORE is new and the two earlier ones
    // stay.
    EXPECT_EQ(STREAM_NOTICE_PENDING | STREAM_ARCHIVE | STREAM_NO_STORE, stream->flags);
    EXPECT_EQ(42, stream->expected);
    EXPECT_EQ(-1, stream->size_hint);   // not given: kept
    EXPECT_EQ(now.days, stream->time.days);
    EXPECT_EQ(EXPIRY_DATE, stream->expiry_kind);
    EXPECT_EQ(Plus(now, 60).ms, stream->expiry.ms);

    // A revalidation answer: the kind alone changes, the validators stay.
    CacheControlInfo again = Evaluate("Cache-Control: must-revalidate\r\n", &now);
    // This info has a kind but no date and no validators, and missing values must not wipe what
    // the stream knows.
    Loader_ApplyCacheControl(job, &again);
    EXPECT_EQ(EXPIRY_REVALIDATE, stream->expiry_kind);
    EXPECT_EQ(Plus(now, 60).ms, stream->expiry.ms);
    EXPECT_EQ("\"v1\"", Text(stream->etag));

    CacheControlInfo out;
    LoadStream_GetCacheControl(stream, &out);
    // The handles are compared, not their contents: this info borrows the stream's texts, so it
    // must not be cleared.
    EXPECT_EQ(stream->etag, out.etag);   // the stream's own texts
    EXPECT_EQ(stream->last_modified, out.last_modified);
    EXPECT_EQ(STREAM_ARCHIVE | STREAM_NO_STORE, out.flags);
    EXPECT_EQ(42, out.expected);
    EXPECT_EQ(MEDIA_UNKNOWN, out.media_type);
    EXPECT_EQ(EXPIRY_REVALIDATE, out.expiry_kind);
    // The flag was set by hand without raising loader.pending_notices. Left on, the release would
    // take off a notice that was never counted, and TearDown expects 0.
    job->stream->flags &= ~STREAM_NOTICE_PENDING;
    LoadJob_Release(job, 1);
}

class FreshnessMemoryTest : public FreshnessTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // A heap of 512 KiB that may not grow, so that filling it makes allocations fail.
        o.main_block = 512 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

TEST_F(FreshnessMemoryTest, OutOfMemoryClearsTheInfo)
{
    // Both validators are larger than the 1 KiB given back per round, so evaluation fails several
    // times, with none and possibly with one of the copies made.
    const std::string headers = "ETag: \"" + std::string(2000, 'e') + "\"\r\nLast-Modified: " +
                                std::string(3000, 'm') + "\r\nExpires: " + HttpDate(date) + "\r\n";
    std::vector<void *> blocks;
    // Fills the heap until it refuses, so that the first evaluation starts with next to no free
    // memory.
    for (void *p; (p = Heap_Alloc(256)) != nullptr;)
        blocks.push_back(p);
    // The text lives outside the engine heap, as a locked header block would stay put.
    int failures = 0;
    for (;;) {
        CacheControlInfo info{};
        info.expected = info.size_hint = -1;
        int status = Loader_EvaluateFreshness(&info, headers.data(), (int32_t)headers.size(), &now, -1,
                                              LOADER_ESTIMATE_EXPIRY);
        if (status == 0) {
            EXPECT_EQ(EXPIRY_DATE, info.expiry_kind);
            EXPECT_EQ(std::string(3000, 'm'), Text(info.last_modified));
            CacheControl_Clear(&info);
            break;
        }
        failures++;
        EXPECT_EQ(ST_NO_MEMORY, status);
        // A copy made before the failing one must be freed and its field cleared, so a caller has
        // nothing to clean up after an error.
        EXPECT_EQ(nullptr, info.etag);
        EXPECT_EQ(nullptr, info.last_modified);
        EXPECT_EQ(0, info.expiry_kind);
        ASSERT_FALSE(blocks.empty());
        // Gives back four blocks of 256 bytes per round, so the failure moves on through the
        // evaluation until it succeeds.
        for (int i = 0; i < 4 && !blocks.empty(); i++) {
            Heap_Free(blocks.back());
            blocks.pop_back();
        }
    }
    // Without a single failure the loop would have tested nothing.
    EXPECT_GT(failures, 0);
    for (void *p : blocks)
        Heap_Free(p);
}

// ---- Referrer policy --------------------------------------------------------------------

TEST_F(LoaderTest, ReferrerPolicy)
{
    struct Case {
        const char *url;
        const char *referrer;
        bool sent;
    };
    // A referrer is sent when its scheme is http or https, but from an https page just to an https
    // URL. The fourth row shows that the schemes are compared without regard to case.
    const Case cases[] = {
        {"http://a.test/", "http://b.test/page", true},
        {"https://a.test/", "http://b.test/page", true},
        {"https://a.test/", "https://b.test/page", true},
        {"HTTPS://a.test/", "hTTpS://b.test/page", true},
        {"http://a.test/", "https://b.test/page", false},
        {"ftp://a.test/", "https://b.test/page", false},
        {"http://a.test/", "file:///home/page", false},
        {"http://a.test/", "data:text/html,x", false},
    };
    for (const Case &c : cases) {
        Atom url = Intern(c.url), referrer = Intern(c.referrer);
        Atom sent = loader.referrer_policy(&loader, url, referrer, 0);
        EXPECT_EQ(c.sent ? referrer : nullptr, sent) << c.url << " " << c.referrer;
        // The policy returns a reference of its own when it allows the referrer, so it is dropped
        // apart from the one Intern gave.
        if (sent)
            Atom_AddRef(sent, -1);
        Atom_AddRef(url, -1);
        Atom_AddRef(referrer, -1);
    }
    EXPECT_EQ(nullptr, Loader_ReferrerPolicy(&loader, nullptr, nullptr, 0));
}

// ---- Out of memory ---------------------------------------------------------------------

class LoaderMemoryTest : public LoaderTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 512 << 10;
        o.growth_enabled = 0;
        return o;
    }
};

// Submission, a redirect and the response, with memory running out at
// every point in turn: each failure is reported as -6 and leaves nothing.
TEST_F(LoaderMemoryTest, SubmitAndRestartFailCleanly)
{
    http.step = [](FakeInstance &, LoadJob *job, int32_t *) {
        // The long target with a fragment makes the restart allocate texts of its own, which adds
        // points where memory can run out.
        return Redirect(job, "https://b.test/a-rather-long-target-path#fragment");
    };
    secure.step = Respond(200, std::string(3000, 'x'));
    // Interned before the heap is filled, so the loop starts failing in the request and not in its
    // own preparation.
    Atom url = Intern("http://a.test/start");
    std::vector<void *> blocks;
    // Small blocks of 32 bytes make the free memory grow in fine steps, so that few allocation
    // points are skipped.
    for (void *p; (p = Heap_Alloc(32)) != nullptr;)
        blocks.push_back(p);
    int failures = 0;
    for (bool complete = false; !complete;) {
        LoadRequest request;
        int status = Loader_CreateRequest(&request, &loader, 0, METHOD_GET, nullptr, url, CHARSET_UTF8,
                                          nullptr);
        LoadHandle *h = nullptr;
        if (status == 0)
            status = Loader_Submit(&loader, &request, &h);
        // Runs after a failed creation too, so Loader_CreateRequest has to leave the request in a
        // state that can be released.
        Loader_ReleaseRequest(&request);
        if (status != 0) {
            EXPECT_EQ(ST_NO_MEMORY, status);
            EXPECT_EQ(nullptr, h);
        } else {
            Tick();   // the redirect
            Tick();   // the response
            LoadJob *job = h->job;
            EXPECT_TRUE(job->flags & JOB_DONE);
            // A round counts as complete when the whole 3000-byte body is there without a failure;
            // otherwise the job must carry ST_NO_MEMORY.
            complete = !(job->flags & JOB_FAILED) && job->stream->received == 3000;
            if (complete)
                EXPECT_EQ("https://b.test/a-rather-long-target-path", AtomString(job->url));
            else
                EXPECT_EQ(ST_NO_MEMORY, job->error);
            Tick();   // the final notice
            LoadHandle_Release(h);
        }
        // Checked after each round, failed or not: no job may stay in the list and no notice may
        // stay counted.
        EXPECT_EQ(0, first_child());
        EXPECT_EQ(0, loader.pending_notices);
        if (!complete) {
            failures++;
            ASSERT_FALSE(blocks.empty());
            Heap_Free(blocks.back());
            blocks.pop_back();
        }
    }
    // Several failures are needed to show that different steps ran out of memory and not just the
    // first allocation.
    EXPECT_GT(failures, 2);
    for (void *p : blocks)
        Heap_Free(p);
    Atom_AddRef(url, -1);
}

// ---- In the engine context ---------------------------------------------------------------

class LoaderContextTest : public EngineTest {};

TEST_F(LoaderContextTest, ContextLoaderRunsBoundHandlers)
{
    {
        static EngineContext ctx;
        ASSERT_EQ(1, EngineContext_Init(&ctx));
        // Declared inside the block and still alive at EngineContext_Term below, since the
        // context's loader keeps the pointer to its operations.
        FakeHandler net("net");
        net.step = Respond(200, "<!DOCTYPE html><html><body>page</body></html>");
        ASSERT_EQ(1, Engine_SetHostHook(&ctx, SCHEME_HTTP, net.ops()));
        // One handler serves both schemes, so the idle count of 1 at the end also shows that it is
        // not told twice.
        ASSERT_EQ(1, Engine_SetHostHook(&ctx, SCHEME_HTTPS, net.ops()));
        Atom url = Intern("https://ctx.test/");
        LoadRequest request;
        ASSERT_EQ(0, Loader_CreateRequest(&request, &ctx.loader, 0, METHOD_GET, nullptr, url, CHARSET_UTF8,
                                          nullptr));
        LoadHandle *h = nullptr;
        ASSERT_EQ(0, Loader_Submit(&ctx.loader, &request, &h));
        Loader_ReleaseRequest(&request);
        Atom_AddRef(url, -1);
        EXPECT_EQ(0x400u, h->flags & REQUEST_CACHE_MODE);   // the default settings' mode
        int32_t busy = 0;
        Loader_Tick(&ctx.loader, &busy);
        // The response arrived whole in the one tick, so the type is already decided from the body
        // when it is asked for.
        EXPECT_EQ(MEDIA_TEXT_HTML, LoadHandle_GetContentType(h));
        Loader_Tick(&ctx.loader, &busy);
        EXPECT_EQ(1, net.final_notices);
        EXPECT_EQ(1, net.idles);
        // The handle goes before the context ends, as releasing it works on the context's loader.
        LoadHandle_Release(h);
        EngineContext_Term(&ctx);
    }
}

}  // namespace
