// engine_request_test.cpp: default answers, completion paths, owned data.
#include <cstring>
#include <vector>

#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/tls/ssl_client.h"
#include "support/core_host.h"

namespace {

// Checks what a request answers by default, what its completion changes and who frees the data it
// carries. Some tests build a zeroed request on the stack and call the answer or completion
// functions directly; others post one and either take it from the queue or let a fired timer
// deliver it to the scripted listener. Ownership is checked by comparing heap usage before and
// after, so those tests first fill the spare list of request nodes, whose memory would otherwise
// count as growth. A request that was taken must be completed or cleared by its holder.
class EngineRequestTest : public CoreTest {
protected:
    // Builds a request outside the queue. All flags are zero, so it owns nothing until a test says
    // so.
    EngineRequest make(int32_t kind)
    {
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = kind;
        return r;
    }
};

// Preset answers by kind; `unset` kinds leave the record as it was. The
// kinds whose answer says more than yes or no preset their answer struct.
TEST_F(EngineRequestTest, DefaultAnswerForEveryKind)
{
    const intptr_t U = 77;   // marks a word the preset must not touch
    // Kinds with no row, such as 11 and the download range, are expected to keep the mark 77.
    const struct Row {
        int32_t kind;
        intptr_t answer;
    } rows[] = {
        {0, 1},  {1, 1},  {2, 1},  {3, 0},  {4, 0},  {5, 1},  {6, 0},  {7, 0},  {8, 0},
        {9, 0},  {10, 0}, {12, 0}, {13, 0}, {14, 1}, {15, 0}, {16, 1}, {17, 0},
    };
    std::vector<int32_t> kinds;
    for (int32_t k = 0; k < REQUEST_KIND_COUNT; k++)
        kinds.push_back(k);
    // The download kinds are a separate range with an inclusive end, unlike the count that bounds
    // the ordinary kinds.
    for (int32_t k = REQUEST_DOWNLOAD_FIRST; k <= REQUEST_DOWNLOAD_LAST; k++)
        kinds.push_back(k);
    for (int32_t kind : kinds) {
        SCOPED_TRACE(kind);
        intptr_t expected = U;
        for (const Row &row : rows)
            if (row.kind == kind)
                expected = row.answer;
        EngineRequest r = make(kind);
        RequestAnswer answer, untouched;
        // A nonzero fill makes a stray write of zeros visible too. The copy taken afterwards is
        // what the default branch compares with.
        std::memset(&answer, 0x4d, sizeof answer);
        answer.answer = U;
        untouched = answer;
        Request_DefaultAnswer(&answer, &r);
        EXPECT_EQ(expected, answer.answer);
        switch (kind) {
        case REQUEST_REDIRECT_CONFIRM:
            EXPECT_EQ(METHOD_GET, RequestAnswer_Redirect(&answer, &r)->method);
            break;
        case REQUEST_AUTHENTICATION: {
            const CredentialsAnswer *c = RequestAnswer_Credentials(&answer, &r);
            EXPECT_EQ(nullptr, c->user);
            EXPECT_EQ(nullptr, c->password);
            EXPECT_EQ(0, c->keep_user);
            EXPECT_EQ(0, c->keep_flag);
            break;
        }
        case REQUEST_CLIENT_CERT:
            // Positions in the offered set start at 0, so -1 is the value that selects none.
            EXPECT_EQ(-1, RequestAnswer_ClientCert(&answer, &r)->index);
            break;
        case REQUEST_SCRIPT_PROMPT:
            EXPECT_EQ(nullptr, RequestAnswer_Prompt(&answer, &r)->text);
            break;
        case REQUEST_OPEN_WINDOW:
            EXPECT_EQ(nullptr, RequestAnswer_OpenWindow(&answer, &r)->frame);
            EXPECT_EQ(1, RequestAnswer_OpenWindow(&answer, &r)->load);
            break;
        default:   // nothing but the answer word
            // Compares the detail alone, since the answer word may rightly have changed for these
            // kinds.
            EXPECT_EQ(0, std::memcmp(&answer.detail, &untouched.detail, sizeof answer.detail));
            break;
        }
    }
}

TEST_F(EngineRequestTest, RedirectPresetFollowsStatus)
{
    // The original method is POST in all rows, and only the 307 row keeps it; 301, 302 and 303
    // preset GET.
    struct {
        int32_t status, expected;
    } cases[] = {{307, METHOD_POST}, {302, METHOD_GET}, {301, METHOD_GET}, {303, METHOD_GET}};
    for (auto c : cases) {
        EngineRequest r = make(REQUEST_REDIRECT_CONFIRM);
        Request_RedirectArgs(&r)->status = c.status;
        Request_RedirectArgs(&r)->method = METHOD_POST;
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, &r);
        EXPECT_EQ(1, answer.answer);
        EXPECT_EQ(c.expected, RequestAnswer_Redirect(&answer, &r)->method) << c.status;
    }
}

TEST_F(EngineRequestTest, UnansweredLoadRestoresLoadCount)
{
    BrowserWindow window;
    std::memset(&window, 0, sizeof window);
    DocumentFrame frame;
    std::memset(&frame, 0, sizeof frame);
    // The post finds the load counter through the frame's window.
    frame.window = &window;
    // Starting at 2 makes errors visible in both directions: a load that is not counted off leaves
    // 3, and one counted off twice leaves 1.
    window.all_loads = 2;
    TestPump_Resume(&host);
    ASSERT_EQ(1, Request_PostLoad(&ctx, &frame, nullptr, nullptr, 0, 1, nullptr, nullptr));
    EXPECT_EQ(3, window.all_loads);
    ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));   // delivered, nobody answers
    ASSERT_EQ(1u, host.script.seen.size());
    // The listener saw a preset of yes but did not complete the request, so the count must be
    // restored by the path for unanswered requests.
    EXPECT_EQ(1, host.script.seen[0].preset.answer);
    EXPECT_EQ(2, window.all_loads);
    // Answered: counted as ended once, not twice.
    host.script.by_kind[REQUEST_LOAD].what = ScriptAction::COMPLETE_PRESET;
    ASSERT_EQ(1, Request_PostLoad(&ctx, &frame, nullptr, nullptr, 0, 2, nullptr, nullptr));
    // The post has already woken the pump; waking an armed pump adds no second timer, so one is
    // left to fire.
    EnginePump_Wake(&host.pump);
    ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));
    EXPECT_EQ(2, window.all_loads);
    // Cancelled while pending: the done function counts it.
    ASSERT_EQ(1, Request_PostLoad(&ctx, &frame, nullptr, nullptr, 0, 3, nullptr, nullptr));
    RequestFilter gone = {FILTER_WINDOW_GONE, &window, 0, 0};
    // Cancels the pending request without delivering it, so the count falls from 3 to 2 with no
    // timer fired.
    Request_Notify(&ctx.requests, &gone);
    EXPECT_EQ(2, window.all_loads);
}

TEST_F(EngineRequestTest, CloseWithoutTopFramePostsClosable)
{
    BrowserWindow window;
    // Zeroed, so the window has no top frame and there is no page to ask before it closes.
    std::memset(&window, 0, sizeof window);
    TestPump_Resume(&host);
    host.script.by_kind[REQUEST_CLOSE_WINDOW].what = ScriptAction::COMPLETE_PRESET;
    ASSERT_EQ(1, Request_PostCloseWindow(&ctx, &window, nullptr, 1));
    // One pass delivers both requests: completing the first posts the second while the step is
    // still running.
    ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));
    EXPECT_EQ((std::vector<int32_t>{REQUEST_CLOSE_WINDOW, REQUEST_WINDOW_CLOSABLE}),
              RequestScript_Kinds(&host.script));
    EXPECT_EQ(&window, Request_WindowArgs(&host.script.seen[1])->window);
    // Answered no: nothing follows.
    host.script.seen.clear();
    host.script.by_kind[REQUEST_CLOSE_WINDOW].what = ScriptAction::COMPLETE;
    ASSERT_EQ(1, Request_PostCloseWindow(&ctx, &window, nullptr, 1));
    EnginePump_Wake(&host.pump);
    ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));
    EXPECT_EQ(std::vector<int32_t>{REQUEST_CLOSE_WINDOW}, RequestScript_Kinds(&host.script));
}

TEST_F(EngineRequestTest, MemoryNoticeOvertakesEarlierRequests)
{
    TestPump_Resume(&host);
    ASSERT_EQ(1, Request_PostWindowState(&ctx, nullptr, 0));
    ASSERT_EQ(1, Request_PostError(&ctx, 0, ENGINE_ERROR_NO_MEMORY, nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(1, Request_PostError(&ctx, 1, ENGINE_ERROR_PAGE_ALLOC, nullptr, nullptr, nullptr, 0));
    ASSERT_EQ(1, FakeTimers_FireOnly(&host.timers));
    ASSERT_EQ(3u, host.script.seen.size());
    // Posted second but delivered first. The page allocation error, posted third, keeps its place
    // behind the window state, so not all error requests move ahead.
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY, Request_ErrorArgs(&host.script.seen[0])->code);
    EXPECT_EQ(REQUEST_WINDOW_STATE, host.script.seen[1].kind);
    EXPECT_EQ(ENGINE_ERROR_PAGE_ALLOC, Request_ErrorArgs(&host.script.seen[2])->code);
    // Each of the two errors leaves its own report bit in the pump state; the window state request
    // leaves none.
    EXPECT_EQ(PUMP_REPORT_0 | PUMP_REPORT_2, host.pump.state & PUMP_REPORTS);
}

// A failed load reports the engine's general codes as a failure, but an
// exhausted heap as itself, so that the user reads that memory ran out.
TEST_F(EngineRequestTest, LoadErrorKeepsOutOfMemory)
{
    // The two rows around ST_LAST_GENERAL fix the boundary: that code is still reported as
    // ST_FAIL, while the next lower one passes through unchanged. ST_NO_MEMORY is the exception
    // inside the general range.
    struct {
        int32_t status, reported;
    } cases[] = {
        {ST_FAIL, ST_FAIL},           {ST_NOT_FOUND, ST_FAIL}, {ST_NO_MEMORY, ST_NO_MEMORY},
        {ST_INVALID, ST_FAIL},        {ST_LAST_GENERAL, ST_FAIL}, {ST_LAST_GENERAL - 1, ST_LAST_GENERAL - 1},
        {-197, -197},                 {ST_REDIRECTS, ST_REDIRECTS},
    };
    for (auto c : cases) {
        ASSERT_EQ(1, Request_PostLoadError(&ctx, c.status, -1, nullptr, nullptr, nullptr, 0, 0, 0));
        EngineRequest *r = Request_Take(&ctx);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(REQUEST_LOAD_ERROR, r->kind);
        EXPECT_EQ(c.reported, Request_LoadErrorArgs(r)->status) << c.status;
        // Ends the taken request, so the next round starts with an empty queue.
        Request_Clear(r, 0);
    }
}

// The answer lands in the script flags of the frame's page view, and only
// when that view asked: a page that did not ask is not answered for.
TEST_F(EngineRequestTest, PermissionAnswerSetsViewScriptFlags)
{
    DocumentFrame frame;
    std::memset(&frame, 0, sizeof frame);
    // Rows give the answer, then the flags before and after. With the asked bit set, yes adds the
    // allowed bit and no adds the refused bit; without it the flags stay as they were, even if
    // another bit is set.
    struct Case {
        intptr_t yes;
        uint32_t before, after;
    } cases[] = {
        {1, VIEW_SCRIPT_ASKED, VIEW_SCRIPT_ASKED | VIEW_SCRIPT_ALLOWED},
        {0, VIEW_SCRIPT_ASKED, VIEW_SCRIPT_ASKED | VIEW_SCRIPT_REFUSED},
        {1, 0, 0},
        {0, VIEW_SCRIPT_START_HOOK_CALLED, VIEW_SCRIPT_START_HOOK_CALLED},
    };
    for (const Case &c : cases) {
        EngineRequest r = make(REQUEST_SCRIPT_PERMISSION);
        Request_PermissionArgs(&r)->frame = &frame;
        RequestAnswer answer = {};
        answer.answer = c.yes;
        frame.page_view.script_flags = c.before;
        EXPECT_EQ(1, Request_Complete(&ctx, &r, &answer));
        EXPECT_EQ(c.after, frame.page_view.script_flags) << c.yes << " " << c.before;
        // Completion also ends the request and marks it free, which is why every round builds a
        // new one.
        EXPECT_EQ(REQUEST_FREE, r.kind);
    }
}

TEST_F(EngineRequestTest, EndingReleasesOwnedTextsAndUrls)
{
    // Warm up: three nodes go to the spare list and are reused below.
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(1, Request_PostWindowState(&ctx, nullptr, i));
    while (EngineRequest *r = Request_Take(&ctx))
        Request_Clear(r, 0);
    // Taken after the warm-up but before the URL is interned, so the later comparison also covers
    // the URL's reference.
    HeapUsage before = CoreHost_HeapUsage();
    Atom url = Atom_Intern("http://example.com/", 19, 0);
    ASSERT_NE(nullptr, url);
    // The text and the URL reference pass to the request. The test does not release them itself,
    // so the heap returns to its earlier size only if the request does.
    ASSERT_EQ(1, Request_PostXmlError(&ctx, HStr_Create("bad tag", 7), url, 3, 9));
    // The empty third slot checks that posting and releasing accept a missing text.
    HandleString texts[3] = {HStr_Create("a", 1), HStr_Create("b", 1), nullptr};
    ASSERT_EQ(1, Request_PostScriptConfirm(&ctx, nullptr, nullptr, texts, nullptr, nullptr));
    ASSERT_EQ(1, Request_PostInputFormatError(&ctx, nullptr, HStr_Create("NNN", 3), HStr_Create("x", 1)));
    // Shows that the measurement notices the held texts; without this the equal sizes below would
    // prove little.
    EXPECT_NE(before, CoreHost_HeapUsage());
    RequestAnswer answer = {};
    // Requests come out in the order they were posted. The third, the input format error, stays in
    // the queue for the cancellation below.
    EngineRequest *xml = Request_Take(&ctx);   // completed
    ASSERT_NE(nullptr, xml);
    EXPECT_EQ(1, Request_Complete(&ctx, xml, &answer));
    EngineRequest *confirm = Request_Take(&ctx);   // cancelled, then completed
    ASSERT_NE(nullptr, confirm);
    // Sets the mark by hand, as if the request had been cancelled while its holder still had it.
    // Completing it must still release the texts.
    confirm->flags |= REQUEST_CANCELLED;
    EXPECT_EQ(1, Request_Complete(&ctx, confirm, &answer));
    RequestFilter all = {FILTER_ALL, nullptr, 0, 0};   // cancelled while pending
    // Empties the queue without delivering anything, so the release has to happen inside the
    // cancellation.
    Request_Notify(&ctx.requests, &all);
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ(before, CoreHost_HeapUsage());
    // A cookie question without a URL is not posted and keeps nothing.
    EXPECT_EQ(0, Request_PostCookieConfirm(nullptr, nullptr, "a=b", 3, &ctx));
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

// Certificate questions take copies of the chain (kind 8) and of the
// offered set (kind 9), so the caller's lists may go at once; the copies
// are freed however the request ends (answered, cancelled with its
// connection, cancelled and answered late). Without a chain or a set
// nothing is posted.
TEST_F(EngineRequestTest, CertificateQuestionsOwnCopiesOfTheirLists)
{
    ASSERT_NE(nullptr, ctx.ssl_context);
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(1, Request_PostWindowState(&ctx, nullptr, i));
    while (EngineRequest *r = Request_Take(&ctx))
        Request_Clear(r, 0);
    // Created before the measurement and freed after the last comparison, so its own memory does
    // not enter the difference.
    SslConnection *connection = Ssl_NewConnection(ctx.ssl_context, 0, "example.test", 443);
    ASSERT_NE(nullptr, connection);
    HeapUsage before = CoreHost_HeapUsage();
    // Two entries of five bytes that differ in the last one; the length matches the 5 passed when
    // adding them and the 5 read back from the copy.
    const uint8_t der_a[] = {0x30, 0x03, 0x02, 0x01, 0x01}, der_b[] = {0x30, 0x03, 0x02, 0x01, 0x02};
    // Returns a new list with one entry, which the caller owns.
    auto chain = [&](const uint8_t *der) {
        CertList *list = CertList_New(CERT_LIST_SERVER);
        EXPECT_GE(CertList_AddDer(list, der, 5, 0), 0);
        return list;
    };
    // Round 0 answers both questions, round 1 cancels them in the queue, and round 2 cancels them
    // after they were taken. All three are measured against the same starting size.
    for (int ending = 0; ending < 3; ending++) {
        SCOPED_TRACE(ending);
        CertList *server = chain(der_a);
        CertListSet *offered = CertListSet_New();
        for (const uint8_t *der : {der_a, der_b}) {
            CertListSetEntry entry = {0x4u, chain(der)};
            // The set takes over the entry's list: the test frees just the set, and the heap still
            // returns to its earlier size.
            ASSERT_GE(CertListSet_Add(offered, &entry), 0);
        }
        ASSERT_EQ(1, Request_PostServerCertVerdict(connection, 0x5, server, &ctx));
        ASSERT_EQ(1, Request_PostClientCertChoice(connection, offered, &ctx));
        // Freed before anything is read back, so the checks below can succeed only on copies held
        // by the requests.
        CertList_Free(server);
        CertListSet_Free(offered);
        if (ending == 1) {   // the connection ends: both are cancelled while pending
            RequestFilter filter = {FILTER_CONNECTION, connection, 0, 0};
            Request_Notify(&ctx.requests, &filter);
            EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
            continue;
        }
        EngineRequest *question = Request_Take(&ctx);
        ASSERT_NE(nullptr, question);
        ASSERT_EQ(REQUEST_SERVER_CERT, question->kind);
        EXPECT_EQ(0x5, Request_ServerCertArgs(question)->flags);
        EXPECT_EQ(connection, Request_ServerCertArgs(question)->connection);
        CertList *copy = Request_ServerCertArgs(question)->chain;
        ASSERT_NE(nullptr, copy);
        EXPECT_EQ(1, CertList_Length(copy));
        EngineRequest *choice = Request_Take(&ctx);
        ASSERT_NE(nullptr, choice);
        ASSERT_EQ(REQUEST_CLIENT_CERT, choice->kind);
        EXPECT_EQ(connection, Request_ClientCertArgs(choice)->connection);
        const CertListSet *set = Request_ClientCertArgs(choice)->offered;
        ASSERT_EQ(2, CertListSet_Length(set));
        // Takes the position first and the set second. Position 1 is the entry added last.
        EXPECT_EQ(0x4u, CertListSet_Flags(1, set));
        CertListEntry entry;
        ASSERT_TRUE(CertList_GetEntry(CertListSet_Get(1, set), 0, &entry));
        EXPECT_EQ(5, entry.length);
        RequestAnswer answer = {};
        answer.answer = 1;
        RequestAnswer chosen = {};
        chosen.answer = 1;
        RequestAnswer_ClientCert(&chosen, choice)->index = 1;
        if (ending == 2) {   // cancelled while the user interface holds them
            RequestFilter filter = {FILTER_CONNECTION, connection, 0, 0};
            // Taken requests are marked, not freed, because the holder still has pointers to them.
            // Both must still be completed, and that is what frees the copies.
            Request_Notify(&ctx.requests, &filter);
            EXPECT_NE(0u, question->flags & REQUEST_CANCELLED);
            EXPECT_NE(0u, choice->flags & REQUEST_CANCELLED);
        }
        // The connection is not waiting: the client ignores the answers.
        EXPECT_EQ(1, Request_Complete(&ctx, question, &answer));
        EXPECT_EQ(1, Request_Complete(&ctx, choice, &chosen));
    }
    // Compared once after all rounds, so a copy left over by one of the endings shows here.
    EXPECT_EQ(before, CoreHost_HeapUsage());
    EXPECT_EQ(0, Request_PostServerCertVerdict(connection, 0x1, nullptr, &ctx));
    EXPECT_EQ(0, Request_PostClientCertChoice(connection, nullptr, &ctx));
    EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));
    EXPECT_EQ(before, CoreHost_HeapUsage());
    Ssl_FreeConnection(connection);
}

// The pre-request hook asks (kind 6) only before a POST with a body is sent
// again; the request holds the URL and the body and gives both back.
TEST_F(EngineRequestTest, ResendPostAsksOnlyForResentBodies)
{
    ASSERT_EQ(1, Request_PostWindowState(&ctx, nullptr, 0));   // warm the spare list
    while (EngineRequest *r = Request_Take(&ctx))
        Request_Clear(r, 0);
    HeapUsage before = CoreHost_HeapUsage();
    Atom url = Atom_Intern("http://example.com/form", 23, 0);
    HeapHandle body = PostBody_Create(POST_BODY_RAW, POST_KIND_URLENCODED);
    ASSERT_NE(nullptr, body);
    ASSERT_EQ(0, PostBody_SetRaw(body, "a=1", 3));
    // Reads the count from the locked block and unlocks it before returning, so the handle does
    // not stay locked between checks.
    auto references = [&] {
        int32_t n = ((PostBody *)Heap_Lock(body))->references;
        Heap_Unlock(body);
        return n;
    };
    // A result of 0 lets the request go out without a question; -2 means that a question was
    // posted. The first four rows each lack one condition: a resend flag in the first two, the
    // POST method in the third, the body in the fourth. The 0x2000 row shows that not every flag
    // counts as a resend.
    struct Case {
        int32_t method;
        bool with_body;
        uint32_t flags;
        int result;
    } cases[] = {
        {METHOD_POST, true, 0, 0},            // a first POST goes
        {METHOD_POST, true, 0x2000, 0},
        {METHOD_GET, true, 0x20000, 0},
        {METHOD_POST, false, 0x20000, 0},
        {METHOD_POST, true, 0x4000, -2},      // history back
        {METHOD_POST, true, 0x8000, -2},      // history forward
        {METHOD_POST, true, 0x10000, -2},
        {METHOD_POST, true, 0x20000, -2},     // reload
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        // The question stores this address, so it has to be cleared before the round ends and the
        // job goes out of scope.
        HttpJob job;
        std::memset(&job, 0, sizeof job);
        job.request_flags = c.flags;
        EXPECT_EQ(c.result, Request_PostResendPost(&ctx, &job, url, c.method, c.with_body ? body : nullptr));
        // Taken in all rows, since an empty queue is part of what a result of 0 promises.
        EngineRequest *r = Request_Take(&ctx);
        if (c.result == 0) {
            EXPECT_EQ(nullptr, r);
            continue;
        }
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(REQUEST_RESEND_POST, r->kind);
        EXPECT_EQ(&job, Request_PostArgs(r)->job);
        EXPECT_EQ(url, Request_PostArgs(r)->url);
        EXPECT_EQ(body, Request_PostArgs(r)->body);
        // One reference is the test's own and the other is held by the question; clearing the
        // question brings the count back to 1.
        EXPECT_EQ(2, references());
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        EXPECT_EQ(0, answer.answer);   // asked, not answered: the body is not sent
        Request_Clear(r, 0);
        EXPECT_EQ(1, references());
    }
    // Without a context and a job there is nowhere to post, so even a POST with a body gives 0.
    EXPECT_EQ(0, Request_PostResendPost(nullptr, nullptr, url, METHOD_POST, body));
    // Gives up the test's own references to the body and the URL; until then the heap cannot
    // return to its earlier size.
    PostBody_Release(body);
    Atom_AddRef(url, -1);
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

// The sub-kind of a load request is bit 0 of the load's option word.
TEST_F(EngineRequestTest, LoadSubKindFollowsTheOptionWord)
{
    // The values 0, 1, 3 and 2 must give the sub-kinds 0, 1, 1 and 0, which shows that bit 1 has
    // no influence.
    for (uint32_t options : {0u, 1u, 3u, 2u}) {
        LoadRequest request;
        std::memset(&request, 0, sizeof request);
        request.sharing = options;
        // Posted without a frame, so there is no window whose load count would need restoring.
        ASSERT_EQ(1, Request_PostLoad(&ctx, nullptr, nullptr, &request, 0, 1, nullptr, nullptr));
        EngineRequest *r = Request_Take(&ctx);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ((int32_t)(options & 1), r->sub_kind) << options;
        Request_Clear(r, 0);
    }
}

// Global counters, because the request stores plain function pointers, which cannot capture a
// test's locals.
int own_released;
void own_release(EngineRequest *, int, int32_t) { own_released++; }
int own_completed;
int own_complete(EngineContext *, EngineRequest *, RequestAnswer *) { return ++own_completed; }

TEST_F(EngineRequestTest, DownloadKindsUseTheirOwnFunctions)
{
    own_released = own_completed = 0;
    EngineRequest r = make(2002);
    // This flag makes the request use the functions stored in it. With it set, one completion
    // calls the completion function once and the release function once.
    r.flags = REQUEST_OWNS_BLOCK;
    *Request_OwnArgs(&r) = {Heap_Alloc(64), own_complete, own_release, nullptr};
    RequestAnswer answer = {};
    EXPECT_EQ(1, Request_Complete(&ctx, &r, &answer));
    EXPECT_EQ(1, own_completed);
    EXPECT_EQ(1, own_released);
    EngineRequest plain = make(2005);   // no flags: nothing of its own is called
    // The function is filled in but the flag is missing, so the counter must stay at 1 while
    // completion still succeeds.
    Request_OwnArgs(&plain)->complete = own_complete;
    EXPECT_EQ(1, Request_Complete(&ctx, &plain, &answer));
    EXPECT_EQ(1, own_completed);
}

}  // namespace

namespace {

// Reading a request through another kind's accessor, or its answer through
// another kind's answer struct, stops the program where checks are on.
TEST(EngineRequestAccess, AnotherKindsAccessorStops)
{
    // With checks off, a wrong accessor would simply return and each death expectation below would
    // fail.
    if (!QV_CHECKS)
        GTEST_SKIP() << "assertions are off in this build";
    EngineRequest cookie = {}, window = {}, own = {};
    cookie.kind = REQUEST_COOKIE_CONFIRM;
    window.kind = REQUEST_WINDOW_STATE;
    own.kind = REQUEST_WINDOW_STEP;
    RequestAnswer answer = {};
    // The statement runs in a child process, so the stop does not end the test run. The text is
    // matched against the child's error output and tells a wrong argument accessor from a wrong
    // answer accessor.
    EXPECT_DEATH((void)Request_LoadArgs(&cookie), "does not carry");
    EXPECT_DEATH((void)Request_FrameStateArgs(&window), "does not carry");
    EXPECT_DEATH((void)Request_OwnArgs(&own), "does not carry");   // kind 39 has no own functions
    EXPECT_DEATH((void)RequestAnswer_Credentials(&answer, &cookie), "no such answer");
    EXPECT_DEATH((void)RequestAnswer_ClientCert(&answer, &window), "no such answer");
    // Kinds 26 and 39 share their struct; each kind reaches its own.
    EXPECT_NE(nullptr, Request_WindowArgs(&window));
    EXPECT_NE(nullptr, Request_WindowArgs(&own));
    EXPECT_NE(nullptr, Request_CookieArgs(&cookie));
}

}  // namespace
