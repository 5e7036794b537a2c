// wap_registration_test.cpp: WML support switched on: what the
// registration sets up, the Accept line servers receive, WML documents in
// top and inner frames, the end of a WML page's load, and the cache rules
// for decks that must be revalidated, against real servers on loopback.
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/frame_load.h"
#include "engine/core/wap_registration.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_library.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/wml_fakes.h"

namespace {

const char kDeck[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE wml PUBLIC \"-//WAPFORUM//DTD WML 1.1//EN\" \"http://www.wapforum.org/DTD/wml_1.1.xml\">\n"
    "<wml><card id=\"a\"><p>deck</p></card></wml>\n";
const char kPage[] = "<html><body><p>page</p></body></html>";
const char kPosted[] = "<wml><card><p>posted</p></card></wml>";

class WapTest : public NginxWindowTest {
protected:
    RecordingWml wml;

    static void SetUpTestSuite()
    {
        StartServer({{"wml/deck.wml", kDeck}, {"page.html", kPage}},
                    "location /wml/ { types { text/vnd.wap.wml wml; }"
                    " add_header Cache-Control must-revalidate; }\n"
                    "location = /wml/post.wml { default_type text/vnd.wap.wml;"
                    " add_header Cache-Control must-revalidate; return 200 '" +
                        std::string(kPosted) + "'; }\n");
    }
    // The recording WML layer replaces the real one the test host's
    // assembly installed.
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        RecordingWml_Install(&wml);
    }
    void TearDown() override
    {
        NginxWindowTest::TearDown();
        RecordingWml_Uninstall();
    }

    // Asks for a load into the frame as a link would and runs until the window is idle again.
    void load_into(DocumentFrame *frame, const std::string &path)
    {
        const std::string url = Nginx_Url(&server, path);
        LoadRequest request;
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  url.data(), (int32_t)url.size(), CHARSET_UTF8, nullptr));
        seen.clear();
        ASSERT_EQ(1, Frame_RequestLoad(frame, nullptr, &request, 0, nullptr));
        ASSERT_TRUE(run([&] { return window_finished(); }));
    }
    // A fetch through the context's loader, run to its end: its status.
    int32_t fetch(const std::string &path, const FetchOptions &options = FetchOptions())
    {
        LoadHandle *handle = Loader_SubmitFetch(&ctx.loader, Nginx_Url(&server, path), options);
        EXPECT_NE(nullptr, handle);
        if (!handle)
            return -1;
        EXPECT_TRUE(run([&] { return LoadHandle_IsComplete(handle) != 0; }));
        int32_t status = handle->job ? handle->job->status : -1;
        LoadHandle_Release(handle);
        return status;
    }
    // nginx's log lines of the URI, waiting (bounded) until there are `count`.
    std::vector<NginxRequest> logged(const std::string &uri, size_t count)
    {
        std::vector<NginxRequest> out;
        for (int i = 0; i < 500; i++) {
            out.clear();
            for (const NginxRequest &r : Nginx_Log(&server))
                if (r.uri == uri)
                    out.push_back(r);
            if (out.size() >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return out;
    }
    std::string default_headers()
    {
        HandleString text = ctx.net->library.default_headers;
        if (!text)
            return std::string();
        std::string out((const char *)Heap_Lock(text));
        Heap_Unlock(text);
        return out;
    }
};

// ---- The registration ----------------------------------------------------------------

// WML text and WBXML-coded WML go to the WML builder with its parameter
// record; the WML public identifiers name document type 13, any other
// identifier type 14, both of vocabulary 11; the switch and mode words.
TEST_F(WapTest, RegistrationBindsTypesAndDocumentTypes)
{
    ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    ASSERT_EQ(1u, wml.inits.size());
    EXPECT_EQ(&ctx, wml.inits[0]);
    for (int32_t type : {MEDIA_WML, MEDIA_WMLC}) {
        ContentHandlerRecord handler;
        ASSERT_EQ(1, ContentRegistry_GetHandler(&ctx.registries.content,
                                                ContentRegistry_Lookup(&ctx.registries.content, type), &handler))
            << type;
        EXPECT_EQ(CONTENT_HANDLER_DISPLAY, handler.kind);
        EXPECT_EQ(&wml.builder.builder, handler.display.builder);
        EXPECT_EQ((void *)&wml.parameter, handler.display.parameter);
    }
    NamespaceRegistry *names = &ctx.registries.namespaces;
    struct Case {
        const char *public_id;
        int32_t type;
    } cases[] = {
        {"-//WAPFORUM//DTD WML 1.3//EN", DOCTYPE_WML},
        {"-//WAPFORUM//DTD WML 1.2//EN", DOCTYPE_WML},
        {"-//WAPFORUM//DTD WML 1.1//EN", DOCTYPE_WML},
        {"-//WAPFORUM//DTD WML 1.0//EN", DOCTYPE_WML},
        {"-//WAPFORUM//DTD WML 1.4//EN", DOCTYPE_WML_ANY},
        {"-//W3C//DTD XHTML 1.0 Strict//EN", DOCTYPE_WML_ANY},
        {"-//Netscape Communications//DTD RSS 0.91//EN", DOCTYPE_RSS091},   // registered before
    };
    for (const Case &c : cases) {
        const DocumentTypeRecord *record =
            NamespaceRegistry_FindByPublicId(names, c.public_id, (int32_t)std::strlen(c.public_id));
        ASSERT_NE(nullptr, record) << c.public_id;
        EXPECT_EQ(c.type, record->type) << c.public_id;
        if (c.type != DOCTYPE_RSS091)
            EXPECT_EQ(WML_VOCABULARY_SLOT, record->vocabulary) << c.public_id;
    }
    ASSERT_EQ(1u, wml.fills.size());
    EXPECT_EQ(WML_VOCABULARY_SLOT, wml.fills[0].index);
    EXPECT_EQ(NamespaceRegistry_Find(names, nullptr, DOCTYPE_WML, NAMESPACE_FIND_BY_TYPE), wml.fills[0].type);
    EXPECT_EQ(wml.fills[0].type, NamespaceRegistry_Vocabulary(names, WML_VOCABULARY_SLOT)->type);
    EXPECT_TRUE(ctx.switches & SWITCH_WAP_REGISTERED);
}

// The mode word gets flags 1, 2 and 8 unless the user interface already
// set flag 1.
TEST_F(WapTest, ModeWordKeepsAModeTheUserInterfaceSet)
{
    struct Case {
        uint32_t before, after;
    } cases[] = {{0, 0xb}, {4, 0xf}, {1, 1}, {0x11, 0x11}};
    for (const Case &c : cases) {
        ctx.wap_mode = c.before;
        ASSERT_EQ(1, Engine_RegisterWap(&ctx));
        EXPECT_EQ(c.after, ctx.wap_mode) << c.before;
    }
}

// Without the WML layer nothing changes; when the builder cannot be set
// up, the hooks stay but no type is bound.
TEST_F(WapTest, RegistrationFailures)
{
    const std::string accept = default_headers();
    RecordingWml_Uninstall();
    EXPECT_EQ(0, Engine_RegisterWap(&ctx));
    EXPECT_EQ(nullptr, ctx.dispatch_override);
    EXPECT_EQ(nullptr, ctx.frame_class.end_load_hook);
    EXPECT_EQ(accept, default_headers());
    RecordingWml_Install(&wml);
    wml.refuse_init = true;
    EXPECT_EQ(0, Engine_RegisterWap(&ctx));
    EXPECT_NE(nullptr, ctx.dispatch_override);
    EXPECT_EQ(0, ContentRegistry_Lookup(&ctx.registries.content, MEDIA_WML));
    EXPECT_EQ(accept, default_headers());
    EXPECT_EQ(0u, ctx.wap_mode);
}

// ---- The Accept line --------------------------------------------------------------------

// The line the server receives, before and after the registration.
TEST_F(WapTest, AcceptLineReachesTheServer)
{
    LoopbackServer recorder;
    ASSERT_TRUE(LoopbackServer_Start(&recorder, {NetHost_ServerScript("recording_server.py")}));
    const std::string base = "http://127.0.0.1:" + std::to_string(recorder.port);
    auto accept_of = [&](const std::string &path) {
        LoadHandle *handle = Loader_SubmitFetch(&ctx.loader, base + path);
        EXPECT_NE(nullptr, handle);
        if (!handle)
            return std::string();
        EXPECT_TRUE(run([&] { return LoadHandle_IsComplete(handle) != 0; }));
        LoadHandle_Release(handle);
        std::string last;   // the latest request's line
        for (const std::string &line : LoopbackServer_Ask(&recorder, "headers")) {
            size_t at = line.find(" Accept: ");
            if (at != std::string::npos)
                last = line.substr(at + 1);
        }
        return last;
    };
    EXPECT_EQ("Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*", accept_of("/a"));
    ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    EXPECT_EQ("Accept: multipart/mixed, application/vnd.wap.xhtml+xml, "
              "application/xhtml+xml;profile=\"http://www.wapforum.org/xhtml\", "
              "text/vnd.wap.wml, image/vnd.wap.wbmp, */*",
              accept_of("/b"));
    LoopbackServer_Stop(&recorder);
}

// ---- WML documents in frames --------------------------------------------------------------

// A deck in the top frame reaches the WML builder; a page that is not WML
// goes to its own builder and resets the window's WML variables.
TEST_F(WapTest, TopFrameShowsDeckAndOtherDocumentsResetVariables)
{
    ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    load_into(window->top_frame, "/wml/deck.wml");
    RecordedDocument *deck = RecordingBuilder_Last(&wml.builder);
    ASSERT_NE(nullptr, deck);
    EXPECT_EQ(Nginx_Url(&server, "/wml/deck.wml"), deck->url);
    EXPECT_EQ(window->top_frame, deck->frame);
    EXPECT_EQ(kDeck, deck->bytes);
    EXPECT_TRUE(of_kind(REQUEST_ERROR).empty());

    wml.vars[window] = WmlVarContext{WML_VARS_ACTIVE | 4, {5, 6, 7}};
    load_into(window->top_frame, "/page.html");
    ASSERT_NE(nullptr, RecordingBuilder_Last(&recorder));
    EXPECT_EQ(kPage, RecordingBuilder_Last(&recorder)->bytes);
    EXPECT_EQ(1u, wml.builder.documents.size());
    const WmlVarContext &vars = wml.vars[window];
    EXPECT_EQ(4u, vars.state);
    EXPECT_EQ(0, vars.words[0] | vars.words[1] | vars.words[2]);
}

// A deck aimed at an inline frame is refused (error 6, status -596) and
// never reaches the WML builder; a frame that shows nothing yet gets an
// empty placeholder document in its place.
TEST_F(WapTest, InlineFrameRefusesDeck)
{
    ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    load_into(window->top_frame, "/page.html");
    struct Case {
        bool shows_nothing_yet;
    } cases[] = {{true}, {false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shows_nothing_yet);
        DocumentFrame *child = nullptr;
        ASSERT_EQ(0, Frame_CreateChild(window->top_frame, 1, &child));
        child->state_flags |= FRAME_INLINE;
        if (!c.shows_nothing_yet)
            child->state_flags &= ~FRAME_NOT_SHOWN;
        size_t pages = recorder.documents.size();
        load_into(child, "/wml/deck.wml");
        std::vector<const EngineRequest *> errors = of_kind(REQUEST_ERROR);
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(6, Request_ErrorArgs(errors[0])->code);
        EXPECT_EQ(2, Request_ErrorArgs(errors[0])->scope);
        EXPECT_EQ(child, Request_ErrorArgs(errors[0])->frame);
        std::vector<const EngineRequest *> failures = of_kind(REQUEST_LOAD_ERROR);
        ASSERT_EQ(1u, failures.size());
        EXPECT_EQ(-596, Request_LoadErrorArgs(failures[0])->status);
        EXPECT_EQ(child, Request_LoadErrorArgs(failures[0])->frame);
        EXPECT_TRUE(wml.builder.documents.empty());
        if (c.shows_nothing_yet) {
            ASSERT_TRUE(run([&] { return recorder.documents.size() == pages + 1; }));
            EXPECT_EQ("about:blank", recorder.documents.back()->url);
            EXPECT_EQ(child, recorder.documents.back()->frame);
            EXPECT_TRUE(child->state_flags & FRAME_PLACEHOLDER);
        } else {
            EXPECT_EQ(pages, recorder.documents.size());
            EXPECT_EQ(nullptr, child->current_load);
        }
    }
}

// A load of a frame whose WML page is in state 2 or 3 ends stopped: the
// stop is taken back and the page shown again; the page state is reset in
// any case. A frame without a WML page is left as it is.
TEST_F(WapTest, StoppedLoadShowsWmlPageAgain)
{
    ASSERT_EQ(1, Engine_RegisterWap(&ctx));
    DocumentFrame *top = window->top_frame;
    load_into(top, "/page.html");
    struct Case {
        bool wml_page;
        int32_t state;
        bool shown_again;
    } cases[] = {{true, 2, true}, {true, 3, true}, {true, 5, false}, {false, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.wml_page << " " << c.state);
        wml.pages.clear();
        if (c.wml_page)
            wml.pages[top] = WmlPageState{c.state, 7, WML_PAGE_PENDING | 1};
        const std::string url = Nginx_Url(&server, "/page.html");
        LoadRequest request;
        ASSERT_EQ(0, Loader_CreateRequestFromText(&request, &ctx.loader, 0, METHOD_GET, nullptr, nullptr,
                                                  url.data(), (int32_t)url.size(), CHARSET_UTF8, nullptr));
        ASSERT_EQ(1, Frame_RequestLoad(top, nullptr, &request, 0, nullptr));
        ASSERT_TRUE(run([&] { return top->current_load != nullptr; }));
        size_t documents = recorder.documents.size();
        Frame_Stop(top, FRAME_STOP_LOADING, 0);
        EXPECT_EQ(nullptr, top->current_load);
        EXPECT_EQ(c.shown_again ? 0u : (uint32_t)FRAME_STOP_LOADING, top->state_flags & FRAME_STOP_LOADING);
        EXPECT_EQ(documents + (c.shown_again ? 1 : 0), recorder.documents.size());
        if (c.wml_page) {
            const WmlPageState &page = wml.pages[top];
            EXPECT_EQ(0, page.state);
            EXPECT_EQ(0, page.word);
            EXPECT_EQ(1u, page.flags);
        }
        top->state_flags &= ~FRAME_STOP_LOADING;
        seen.clear();
        ASSERT_TRUE(run([&] { return window_finished(); }));
    }
}

// ---- Cached decks ----------------------------------------------------------------------------

// A deck served with must-revalidate and asked for again from the history
// (where stored copies are taken as they are) is revalidated once WML
// support is on: nginx answers 304. A POST never takes the stored answer.
TEST_F(WapTest, CachedDeckIsRevalidatedAndNeverPosted)
{
    int32_t entries = 100, size = 4 << 20, data = 4 << 20, keep = -1;
    Cache_SetLimits(&ctx.net->cache, &entries, &size, &data, &keep, &keep, &keep);
    const uint32_t kHistory = CACHE_MODE_PREFER | LOAD_HISTORY_BACK;
    struct Case {
        bool wap;
        int32_t method;
        const char *path;
        std::vector<int> statuses;   // what nginx answered, in order
    } cases[] = {
        {false, METHOD_GET, "/wml/deck.wml?1", {200}},
        {false, METHOD_POST, "/wml/post.wml?2", {200}},
        {true, METHOD_GET, "/wml/deck.wml?3", {200, 304}},
        {true, METHOD_POST, "/wml/post.wml?4", {200, 200}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        if (c.wap)
            ASSERT_EQ(1, Engine_RegisterWap(&ctx));
        FetchOptions options;
        options.method = c.method;
        options.body = "x=1";
        EXPECT_EQ(200, fetch(c.path, options));
        options.flags = kHistory;
        (void)fetch(c.path, options);
        std::vector<NginxRequest> log = logged(c.path, c.statuses.size());
        std::vector<int> statuses;
        for (const NginxRequest &r : log)
            statuses.push_back(r.status);
        ASSERT_EQ(c.statuses, statuses);
        if (log.size() == 2)   // a validation names the stored copy; a POST goes out plain
            EXPECT_EQ(c.method == METHOD_POST, log[1].if_none_match == "-");
    }
}

}  // namespace
