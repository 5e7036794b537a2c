// background_window_test.cpp: hidden fetch windows: how a fetch ends, the
// shared display, the safe answers given for nobody, link addresses, and
// pages fetched from nginx (a frameset's frames made on the virtual screen).
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/background_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_certificates.h"
#include "engine/core/engine_request.h"
#include "engine/net/http_handler.h"
#include "engine/net/http_library.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/tls_glue.h"
#include "engine/tls/pki/cert_list.h"
#include "support/core_host.h"
#include "support/net_host.h"
#include "support/engine_nginx.h"
#include "support/memory_sweep.h"
#include "support/test_paths.h"

namespace {

class BackgroundTest : public CoreTest {
protected:
    Atom atom(const char *text) { return Atom_Intern(text, (int32_t)std::strlen(text), 0); }
};

// The fetch ends when the window reports finished: done when the top frame
// reported loaded before, failed otherwise.
TEST_F(BackgroundTest, FetchEndsOnceTheWindowFinishes)
{
    for (bool top_reported : {false, true}) {
        BackgroundFetch fetch;
        ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
        EXPECT_EQ(BACKGROUND_LOAD_MODE, ctx.loader.default_load_mode);
        BrowserWindow *w = fetch.window;
        EXPECT_EQ(-2, BackgroundWindow_Step(&fetch, 0, 0));   // nothing reported yet
        ASSERT_EQ(1, Request_PostFrameState(&ctx, w, w->top_frame, 0));
        if (top_reported) {
            ASSERT_EQ(1, Request_PostFrameState(&ctx, w, w->top_frame, 1));
        }
        ASSERT_EQ(1, Request_PostFrameState(&ctx, nullptr, nullptr, 1));   // another window's
        ASSERT_EQ(1, Request_PostWindowState(&ctx, w, 2));
        int status = -2;
        for (int i = 0; i < 10 && status == -2; i++)
            status = BackgroundWindow_Step(&fetch, 0, 0);
        EXPECT_EQ(top_reported ? 0 : -1, status) << top_reported;
        EXPECT_EQ(0, RequestQueue_Count(&ctx.requests, QUEUE_PENDING));   // all answered
        BackgroundWindow_Destroy(&ctx, fetch.window);
        BackgroundFetch_Free(&fetch);
        EXPECT_EQ(0x400, ctx.loader.default_load_mode);   // given back
    }
}

TEST_F(BackgroundTest, DisplaySetIsSharedAndFreedWithTheLast)
{
    HeapUsage before = CoreHost_HeapUsage();
    BackgroundFetch a, b;
    ASSERT_EQ(1, BackgroundWindow_Create(&a, &ctx, 0));
    ASSERT_EQ(1, BackgroundWindow_Create(&b, &ctx, 0));
    BackgroundDisplaySet *set = ctx.background_displays;
    ASSERT_NE(nullptr, set);
    EXPECT_EQ(2, set->references);
    EXPECT_EQ(&set->display, ctx.window_class.displays[BACKGROUND_DISPLAY_INDEX]);
    EXPECT_EQ(&set->display, ctx.window_class2.displays[BACKGROUND_DISPLAY_INDEX]);
    EXPECT_EQ(&set->display, a.window->display);
    BackgroundWindow_Destroy(&ctx, a.window);
    BackgroundFetch_Free(&a);
    EXPECT_EQ(set, ctx.background_displays);
    EXPECT_EQ(1, set->references);
    EXPECT_EQ(2, set->widgets_live);   // the other window's root and frame view
    BackgroundWindow_Destroy(&ctx, b.window);
    BackgroundFetch_Free(&b);
    EXPECT_EQ(nullptr, ctx.background_displays);
    EXPECT_EQ(nullptr, ctx.window_class.displays[BACKGROUND_DISPLAY_INDEX]);
    EXPECT_EQ(before, CoreHost_HeapUsage());
}

// The answers given where a user would be asked.
TEST_F(BackgroundTest, AnswersTakeTheSafeSide)
{
    HttpJob https_job, http_job, post_job, unverified_job;
    LoadJob load, secure_load;
    LoadStream secure_stream;
    std::memset(&https_job, 0, sizeof https_job);
    std::memset(&load, 0, sizeof load);
    std::memset(&secure_stream, 0, sizeof secure_stream);
    http_job = post_job = unverified_job = https_job;
    secure_load = load;
    // A response over a completed handshake carries the server's chain.
    secure_stream.certificates = CertList_New(CERT_LIST_SERVER);
    secure_load.stream = &secure_stream;
    https_job.url = atom("https://secure.test/a");
    https_job.job = &secure_load;
    unverified_job.url = https_job.url;   // an https job whose response has no chain (a proxy's reply)
    http_job.url = atom("http://plain.test/a");
    post_job.url = http_job.url;
    post_job.method = METHOD_POST;
    post_job.job = &load;
    load.body = (HeapHandle)&load;   // only looked at, never used
    post_job.request_flags = 0x4000;

    struct Case {
        const char *name;
        int32_t kind;
        HttpJob *job;
        bool cached;          // kind 7: the credential cache knows the realm
        intptr_t answer;
        intptr_t value;       // the redirect's method, the new window's load, the user name given
    } cases[] = {
        {"history load", REQUEST_HISTORY_LOAD, nullptr, false, 0, 0},
        {"close window", REQUEST_CLOSE_WINDOW, nullptr, false, 0, 0},
        {"certificate problem", REQUEST_SERVER_CERT, nullptr, false, 0, 0},
        {"scripts", REQUEST_SCRIPT_PERMISSION, nullptr, false, 1, 0},
        {"new window", REQUEST_OPEN_WINDOW, nullptr, false, 0, 0},
        {"form post", REQUEST_AUTO_POST, &post_job, false, 0, 0},
        {"plain get", REQUEST_AUTO_POST, &http_job, false, 1, 0},
        {"credentials over http", REQUEST_AUTHENTICATION, &http_job, true, 0, 0},
        {"credentials over https", REQUEST_AUTHENTICATION, &https_job, true, 1, 0},
        {"credentials over https without a chain", REQUEST_AUTHENTICATION, &unverified_job, true, 0, 0},
        {"nothing cached", REQUEST_AUTHENTICATION, &https_job, false, 0, 0},
        {"redirect", REQUEST_REDIRECT_CONFIRM, nullptr, false, 1, 1},
    };
    for (const Case &c : cases) {
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = c.kind;
        if (c.kind == REQUEST_AUTO_POST)
            Request_PostArgs(&r)->job = c.job;
        if (c.kind == REQUEST_AUTHENTICATION)
            Request_AuthArgs(&r)->job = c.job;
        if (c.cached) {
            Request_AuthArgs(&r)->user = HStr_Create("user", 4);
            Request_AuthArgs(&r)->password = HStr_Create("secret", 6);
            Request_AuthArgs(&r)->keep_user = 1;
        }
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, &r);
        BackgroundFetch_Decide(&r, &answer);
        EXPECT_EQ(c.answer, answer.answer) << c.name;
        intptr_t value = 0;
        if (c.kind == REQUEST_REDIRECT_CONFIRM)
            value = RequestAnswer_Redirect(&answer, &r)->method;
        else if (c.kind == REQUEST_OPEN_WINDOW)
            value = RequestAnswer_OpenWindow(&answer, &r)->load;
        else if (c.kind == REQUEST_AUTHENTICATION)
            value = (intptr_t)RequestAnswer_Credentials(&answer, &r)->user;
        EXPECT_EQ(c.value, value) << c.name;
        if (c.kind == REQUEST_AUTHENTICATION) {
            EXPECT_EQ(c.answer ? 1 : 0, RequestAnswer_Credentials(&answer, &r)->keep_user) << c.name;
            Request_AuthArgs(&r)->job = nullptr;   // release only the texts
        }
        Request_Clear(&r, 0);
    }
    // Refused over http: the job stops waiting and keeps the challenge.
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    http_job.flags = HJ_WAIT_CREDENTIALS | HJ_RETRY | HJ_DISCARD;
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = REQUEST_AUTHENTICATION;
    Request_AuthArgs(&r)->job = &http_job;
    Request_AuthArgs(&r)->user = HStr_Create("user", 4);
    Request_AuthArgs(&r)->password = HStr_Create("secret", 6);
    RequestAnswer answer = {};
    Request_DefaultAnswer(&answer, &r);
    EXPECT_EQ(0, BackgroundFetch_DefaultAnswer(&fetch.listener, &r, &answer));
    EXPECT_EQ(REQUEST_FREE, r.kind);   // completed and released
    EXPECT_EQ(0u, (uint32_t)http_job.flags);
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
    Atom_AddRef(https_job.url, -1);
    Atom_AddRef(http_job.url, -1);
    CertList_Free(secure_stream.certificates);
}

// Kind 7 answered over https: the job gets copies of the credentials, and
// when a copy cannot be made it is refused instead (nothing leaks).
namespace credentials {
std::string user, password;
int answers;
int record(HttpJob *, int32_t, int32_t, const char *, int32_t, const char *, int32_t,
           const char *u, int32_t ul, const char *p, int32_t pl, Atom, int32_t, int, int)
{
    user.assign(u, ul);
    password.assign(p, pl);
    answers++;
    return 1;
}
}  // namespace credentials

TEST_F(BackgroundTest, CredentialsCopiedOrRefused)
{
    // The job's network context only makes the answer (recorded here).
    auto net = std::make_unique<NetContext>();
    std::memset(net.get(), 0, sizeof *net);
    net->auth.create_answer = credentials::record;
    HttpJob job;
    LoadJob load;
    LoadStream stream;
    std::memset(&job, 0, sizeof job);
    std::memset(&load, 0, sizeof load);
    std::memset(&stream, 0, sizeof stream);
    stream.certificates = CertList_New(CERT_LIST_SERVER);
    load.stream = &stream;
    job.url = atom("https://secure.test/a");
    job.net = net.get();
    job.job = &load;
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    const std::string big_user(6000, 'u'), big_password(6000, 'p');
    struct Case {
        const char *name;
        std::string user, password;
        bool filled;   // the heap is full when the answer is made
    } cases[] = {
        {"copies made", big_user, big_password, false},
        {"user copy fails", big_user, "secret", true},
        {"password copy fails", "alice", big_password, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        credentials::answers = 0;
        job.flags = HJ_WAIT_CREDENTIALS | HJ_RETRY | HJ_DISCARD;
        HeapUsage before = CoreHost_HeapUsage();
        EngineRequest r;
        std::memset(&r, 0, sizeof r);
        r.kind = REQUEST_AUTHENTICATION;
        Request_AuthArgs(&r)->job = &job;
        Request_AuthArgs(&r)->user = HStr_Create(c.user.data(), (int32_t)c.user.size());
        Request_AuthArgs(&r)->password = HStr_Create(c.password.data(), (int32_t)c.password.size());
        ASSERT_TRUE(Request_AuthArgs(&r)->user && Request_AuthArgs(&r)->password);
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, &r);
        {
            std::unique_ptr<HeapFiller> filler(c.filled ? new HeapFiller : nullptr);
            EXPECT_EQ(0, BackgroundFetch_DefaultAnswer(&fetch.listener, &r, &answer));
        }
        EXPECT_EQ(REQUEST_FREE, r.kind);   // completed and released
        if (c.filled) {
            EXPECT_EQ(0, credentials::answers);
            EXPECT_EQ(0u, (uint32_t)job.flags);   // refused: the job keeps the challenge
        } else {
            EXPECT_EQ(1, credentials::answers);
            EXPECT_EQ(c.user, credentials::user);
            EXPECT_EQ(c.password, credentials::password);
            EXPECT_EQ(0u, job.flags & HJ_WAIT_CREDENTIALS);
        }
        EXPECT_EQ(before, CoreHost_HeapUsage());
    }
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
    Atom_AddRef(job.url, -1);
    CertList_Free(stream.certificates);
}

TEST_F(BackgroundTest, LinksAreDistinctAndWithoutFragment)
{
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    const char *links[] = {"http://h.test/a#one", "http://h.test/a#two", "http://h.test/b",
                           "http://h.test/a", "http://h.test/b?q#x"};
    const int added[] = {1, 0, 1, 0, 1};
    for (int i = 0; i < 5; i++) {
        Atom url = atom(links[i]);
        EXPECT_EQ(added[i], BackgroundFetch_AddLink(&fetch, url)) << links[i];
        Atom_AddRef(url, -1);
    }
    std::vector<std::string> kept;
    for (int32_t id = fetch.links.head; id;) {
        Atom url = nullptr;
        ListPool_GetData(&fetch.links, id, &url);
        kept.emplace_back(Atom_Text(url), Atom_Length(url));
        id = ListPool_Next(&fetch.links, id);
        if (id == fetch.links.head)
            break;
    }
    EXPECT_EQ((std::vector<std::string>{"http://h.test/a", "http://h.test/b", "http://h.test/b?q"}), kept);
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
}

// ---- A page fetched from nginx -------------------------------------------------------------

const char kPage[] = "<html><body><a href=\"b.html#top\">b</a><a href=\"b.html\">b</a></body></html>";

class BackgroundFetchTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"a.html", kPage},
                     {"private/p.html", kPage},
                     {"htpasswd", "alice:{PLAIN}wonderland\n"},
                     {"frames.html", "<frameset rows=\"50%,50%\"><frame src=\"a.html\"><frame src=\"form.html\">"
                                     "</frameset>"},
                     {"form.html", "<form><input name=\"q\" value=\"a\"><select name=\"s\"><option>o</select>"
                                   "<textarea name=\"t\">t</textarea><input type=\"checkbox\" name=\"c\"></form>"}},
                    "location /private/ { auth_basic \"club\"; auth_basic_user_file root/htpasswd; }\n");
    }
    // Runs the fetch to its end: its last step result.
    int run(BackgroundFetch *fetch)
    {
        int status = -2;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (status == -2 && std::chrono::steady_clock::now() < end) {
            status = BackgroundWindow_Step(fetch, 0, 0);
            if (status == -2 && fetch->last_delay > 0)
                NetHost_WaitNotify(fetch->last_delay < 20 ? fetch->last_delay : 20);
        }
        return status;
    }
};

TEST_F(BackgroundFetchTest, PageArrivesAndTheFetchEnds)
{
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    const std::string url = Nginx_Url(&server, "/a.html");
    ASSERT_EQ(0, BackgroundWindow_Load(&ctx, fetch.window, 0, url.data(), (int32_t)url.size(), 0, nullptr));
    EXPECT_EQ(-1, BackgroundWindow_Load(&ctx, fetch.window, 0, "nosuch:x", 8, 0, nullptr));
    EXPECT_EQ(0, run(&fetch));
    EXPECT_EQ(1, fetch.top_loaded);
    RecordedDocument *doc = RecordingBuilder_Last(&recorder);
    ASSERT_NE(nullptr, doc);
    EXPECT_EQ(kPage, doc->bytes);
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
}

// Kinds of the requests a fetch's listener was given.
std::vector<int32_t> *g_kinds = nullptr;
int record_kind(RequestListener *listener, EngineRequest *request, RequestAnswer *answer)
{
    if (g_kinds)
        g_kinds->push_back(request->kind);
    return BackgroundFetch_HandleRequest(listener, request, answer);
}

// A hidden window lays its pages out on the virtual screen: a frameset's
// frames are made and their pages loaded before the fetch ends, and form
// controls, which get no widgets there, raise no error.
TEST_F(BackgroundFetchTest, PagesAreLaidOutAndFramesetsMakeTheirFrames)
{
    ContentHandlerRegistry *registry = &ctx.registries.content;
    int32_t viewer = ContentRegistry_NewDisplayHandler(registry, ctx.registries.builders.html, nullptr,
                                                       ContentRegistry_ViewerNodeSize);
    ASSERT_TRUE(viewer && ContentRegistry_Register(registry, MEDIA_TEXT_HTML, viewer, nullptr));
    std::vector<int32_t> kinds;
    g_kinds = &kinds;
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    fetch.listener.handler = record_kind;
    const std::string url = Nginx_Url(&server, "/frames.html");
    ASSERT_EQ(0, BackgroundWindow_Load(&ctx, fetch.window, 0, url.data(), (int32_t)url.size(), 0, nullptr));
    EXPECT_EQ(0, run(&fetch));
    g_kinds = nullptr;
    std::vector<std::string> pages;
    for (DocumentFrame *f = fetch.window->top_frame->first_child; f; f = f->next_sibling) {
        Atom page = f->document_load && f->document_load->job ? f->document_load->job->url : nullptr;
        pages.push_back(page ? std::string(Atom_Text(page), (size_t)Atom_Length(page)) : "-");
    }
    EXPECT_EQ((std::vector<std::string>{Nginx_Url(&server, "/a.html"), Nginx_Url(&server, "/form.html")}), pages);
    EXPECT_EQ(kinds.end(), std::find(kinds.begin(), kinds.end(), (int32_t)REQUEST_ERROR));
    EXPECT_EQ(kinds.end(), std::find(kinds.begin(), kinds.end(), (int32_t)REQUEST_LOAD_ERROR));
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
}

// Credentials the cache holds for the server go with a background fetch
// only over https: over http nginx sees the request without them (401) and
// the fetch does not ask for them. A window without the restriction sends
// them at once (200).
TEST_F(BackgroundFetchTest, CachedCredentialsStayOffPlainHttp)
{
    const std::string url = Nginx_Url(&server, "/private/p.html");
    Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    // The cache takes the user and the password and copies the other texts.
    HandleString realm = HStr_Create("club", 4), challenge = HStr_Create("Basic realm=\"club\"", 18);
    ASSERT_EQ(1, Http_AddCredentialsForUrl(&ctx.net->library, 0, HStr_Create("alice", 5),
                                           HStr_Create("wonderland", 10), realm, challenge, atom, 1, 1));
    Heap_FreeHandleAndBlock(realm);
    Heap_FreeHandleAndBlock(challenge);
    Atom_AddRef(atom, -1);
    struct Case {
        bool restricted;
        int status;   // nginx's answer
        int end;      // the fetch's: the 401 page is a failed load
    } cases[] = {{true, 401, -1}, {false, 200, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.restricted);
        size_t before = Nginx_Log(&server).size();
        BackgroundFetch fetch;
        ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
        if (!c.restricted)
            fetch.window->request_flags = 0;
        ASSERT_EQ(0, BackgroundWindow_Load(&ctx, fetch.window, 0, url.data(), (int32_t)url.size(), 0, nullptr));
        EXPECT_EQ(c.end, run(&fetch));
        BackgroundWindow_Destroy(&ctx, fetch.window);
        BackgroundFetch_Free(&fetch);
        // nginx may write its log line after the response went out: wait (bounded).
        std::vector<NginxRequest> log = Nginx_Log(&server);
        for (int i = 0; i < 100 && log.size() <= before; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            log = Nginx_Log(&server);
        }
        ASSERT_EQ(before + 1, log.size());
        EXPECT_EQ("/private/p.html", log.back().uri);
        EXPECT_EQ(c.status, log.back().status);
    }
}

// ---- Over https ------------------------------------------------------------------------------

std::string g_pki;

// nginx with ssl and a certificate under a root the engine trusts.
class BackgroundHttpsTest : public NginxEngineTest {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qv_background_https_XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            return;
        g_pki = made;
        if (std::system(("/usr/bin/python3 " + TestPaths_Source() + "/tests/tools/cert_cases.py " + g_pki).c_str()) != 0)
            return;
        StartServer({{"private/p.html", kPage}, {"htpasswd", "alice:{PLAIN}wonderland\n"}},
                    "    ssl on;\n    ssl_certificate " + g_pki + "/good.pem;\n    ssl_certificate_key " + g_pki +
                        "/good.key;\n    location /private/ { auth_basic \"club\"; auth_basic_user_file root/htpasswd; }\n");
    }
    static void TearDownTestSuite()
    {
        NginxEngineTest::TearDownTestSuite();
        if (!g_pki.empty())
            (void)std::system(("rm -rf " + g_pki).c_str());
    }
    void SetUp() override
    {
        NginxEngineTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(0, Engine_SetTrustPath(&ctx, (g_pki + "/trust").c_str()));
        // The certificates are valid around the real date.
        TestHost_SetUtcMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count());
    }
};

// The credentials the cache holds for the realm go with a background fetch
// only over a connection whose chain verified: with the root trusted, the
// server's challenge is answered from the cache (401, then 200); without
// it the certificate question is refused and nothing reaches the server.
TEST_F(BackgroundHttpsTest, CachedCredentialsGoOnlyOverAVerifiedConnection)
{
    const std::string base = "https://127.0.0.1:" + std::to_string(server.port);
    const std::string url = base + "/private/p.html";
    // Kept for another folder of the realm: the first request goes without
    // them and the server's challenge asks for them.
    const std::string kept = base + "/private/other/";
    Atom atom = Atom_Intern(kept.data(), (int32_t)kept.size(), 0);
    HandleString realm = HStr_Create("club", 4), challenge = HStr_Create("Basic realm=\"club\"", 18);
    ASSERT_EQ(1, Http_AddCredentialsForUrl(&ctx.net->library, 0, HStr_Create("alice", 5),
                                           HStr_Create("wonderland", 10), realm, challenge, atom, 1, 1));
    Heap_FreeHandleAndBlock(realm);
    Heap_FreeHandleAndBlock(challenge);
    Atom_AddRef(atom, -1);
    // The questions are put, as the browser's host does.
    ctx.net->flags |= NET_ASK_CREDENTIALS;
    ctx.net->library.on_server_certificate = HttpServerCertHook{Request_PostServerCertVerdict, &ctx};
    NetTls_SetQuestions(ctx.ssl_context, &ctx.net->library);
    const std::string empty = g_pki + "/empty";
    ASSERT_EQ(0, std::system(("mkdir -p " + empty).c_str()));
    const struct {
        const char *name;
        std::string trust;
        int end;
        std::vector<int> statuses;
    } cases[] = {
        {"no trusted root", empty, -1, {}},
        {"root trusted", g_pki + "/trust", 0, {401, 200}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, Engine_SetTrustPath(&ctx, c.trust.c_str()));
        size_t before = Nginx_Log(&server).size();
        BackgroundFetch fetch;
        ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
        ASSERT_EQ(0, BackgroundWindow_Load(&ctx, fetch.window, 0, url.data(), (int32_t)url.size(), 0, nullptr));
        int status = -2;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (status == -2 && std::chrono::steady_clock::now() < end) {
            status = BackgroundWindow_Step(&fetch, 0, 0);
            if (status == -2 && fetch.last_delay > 0)
                NetHost_WaitNotify(fetch.last_delay < 20 ? fetch.last_delay : 20);
        }
        EXPECT_EQ(c.end, status);
        BackgroundWindow_Destroy(&ctx, fetch.window);
        BackgroundFetch_Free(&fetch);
        std::vector<NginxRequest> log = Nginx_Log(&server);
        std::vector<int> statuses;
        for (size_t i = before; i < log.size(); i++)
            if (log[i].uri == "/private/p.html")   // not nginx's own readiness probes
                statuses.push_back(log[i].status);
        EXPECT_EQ(c.statuses, statuses);
    }
}

}  // namespace
