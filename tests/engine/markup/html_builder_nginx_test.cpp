// The engine's HTML builder end to end: pages from nginx loaded into a
// window through the engine's entry and request loop, and into a hidden
// window's frame, are the trees qvparse prints for the same files; each
// document tells its frame once whether it is a frameset; a background
// fetch collects the page's distinct link addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/core/background_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "support/command_output.h"
#include "support/engine_nginx.h"
#include "support/http_fetch.h"
#include "support/markup_trees.h"
#include "support/net_host.h"
#include "support/test_paths.h"

namespace {

// Serves a few pages from nginx and checks the trees and notices they give by two routes: a hidden
// window stepped by hand until its fetch ends, and an engine window driven by the request loop.
// Both routes end in tree_of, which prints the current document in UTF-8 for comparison with
// qvparse's output for the file on disk. Each suite starts the server once, while the text/html
// binding is made anew for each test. The window tests record the requests they answer, and their
// checks read that record, so it is cleared before every load. The last test steps a document by
// hand instead.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Both frame sources are among the served files, so the child frames have pages to load.
const char kFrameset[] = "<html><head><title>f</title></head><frameset cols=\"50%,50%\"><frame src=\"a.html\">"
                         "<frame src=\"b.html\"></frameset></html>";

// Two alternates for the same medium. The second is this page's own address, so a request for it
// would show up as a repeated URL in the test's list.
const char kHandheld[] = "<link rel=alternate type=text/html media=handheld href=/mobile.html>"
                         "<link rel=alternate type=text/html media=handheld href=/handheld.html><p>x";

// Five href values that come down to three addresses: the spellings b.html#top, b.html and
// b.html#other differ in their fragment alone, the area counts like a link, and the anchor without
// href gives nothing.
const char kLinks[] = "<html><body><a href=\"b.html#top\">b</a><a href=\"b.html\">b</a><a name=x>no href</a>"
                      "<map><area href=\"/c.html\"></map><p><a href='http://other.test/d#e'>d</a>"
                      "<a href=\"b.html#other\">b</a></body></html>";

class HtmlNginxTest : public NginxEngineTest {
protected:
    // Being static, this runs once for a suite and not for each test; HtmlWindowTest inherits it,
    // so that suite starts its server the same way.
    static void SetUpTestSuite()
    {
        // The page served as tree.html is the Shift_JIS fixture, so the cases that load it also
        // exercise the conversion in tree_of.
        StartServer({{"page.html", read_file(TestPaths_Data() + "/markup/page.html")},
                     {"tree.html", read_file(TestPaths_Data() + "/html_builder/sjis.html")},
                     {"links.html", kLinks}, {"frames.html", kFrameset}, {"a.html", "<p>a"}, {"handheld.html", kHandheld}, {"mobile.html", "<p>m"},
                     {"b.html", "<p>b"}});
    }
    void SetUp() override
    {
        NginxEngineTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // builder without checking it again.
        ASSERT_NE(nullptr, ctx.registries.builders.html) << "the engine's start makes the HTML builder";
        ASSERT_TRUE(bind(ctx.registries.builders.html));
    }
    // Binds text/html to the builder.
    bool bind(DocumentBuilder *builder)
    {
        // Every call makes a new display handler and registers it for text/html.
        // posts_with_one_notice relies on a later call taking over from an earlier one when it
        // swaps the recorder in and the HTML builder back.
        ContentHandlerRegistry *registry = &ctx.registries.content;
        int32_t handler = ContentRegistry_NewDisplayHandler(registry, builder, nullptr);
        // The 9 is the length of "text/html" and has to change with the name.
        int32_t html = MediaTypes_Lookup(&ctx.media_types, "text/html", 9, MEDIA_BY_NAME);
        // A handler id of 0 counts as failure and skips the registration.
        return handler && ContentRegistry_Register(registry, html, handler, nullptr);
    }
    // Steps the fetch until its status is something other than -2, or until 30 seconds have
    // passed. A timeout therefore returns -2, which load treats like any other status but 0: the
    // page is not loaded.
    int run(BackgroundFetch *fetch)
    {
        int status = -2;
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (status == -2 && std::chrono::steady_clock::now() < end) {
            status = BackgroundWindow_Step(fetch, 0, 0);
            // Waits for a network notice between steps, but for no more than 20 at a time: a
            // last_delay of 500 waits 20, one of 5 waits 5, and 0 steps again at once.
            if (status == -2 && fetch->last_delay > 0)
                NetHost_WaitNotify(fetch->last_delay < 20 ? fetch->last_delay : 20);
        }
        return status;
    }
    // The document's tree in UTF-8.
    static std::string tree_of(PageDocument *pd)
    {
        if (!pd)
            return "(no document)";
        std::string tree = TreePrinter_PrintDocument(&pd->tree, &pd->session.decoder);
        // A tree without a charset, or already in UTF-8, needs no conversion and is returned as
        // printed.
        if (pd->tree.charset < 0 || pd->tree.charset == CHARSET_UTF8)
            return tree;
        CharsetRange range = {tree.data(), (int32_t)tree.size()};
        // Four output bytes for each input byte, and four more so that the buffer is not empty
        // even for an empty tree: a tree of 10 bytes gets 44.
        std::string out(tree.size() * 4 + 4, '\0');
        int32_t n = Charset_Convert(&out[0], &range, CHARSET_UTF8, pd->tree.charset);
        // A conversion that fails or writes nothing gives an empty string, which the callers'
        // check for a non-empty expected tree keeps from passing as a match.
        out.resize(n > 0 ? (size_t)n : 0);
        return out;
    }
    // Loads the path in a hidden window: the document's tree in UTF-8.
    std::string load(const char *path, BackgroundFetch *fetch)
    {
        const std::string url = Nginx_Url(&server, path);
        if (BackgroundWindow_Load(&ctx, fetch->window, 0, url.data(), (int32_t)url.size(), 0, nullptr) != 0 ||
            run(fetch) != 0)
            return "(not loaded)";
        return tree_of(fetch->window->top_frame ? fetch->window->top_frame->documents.current : nullptr);
    }
};

TEST_F(HtmlNginxTest, FrameTreeIsTheTreeQvparsePrints)
{
    struct Case {
        const char *path, *file;
    } cases[] = {{"/page.html", "markup/page.html"}, {"/tree.html", "html_builder/sjis.html"}};
    for (const Case &c : cases) {
        BackgroundFetch fetch;
        ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
        std::string tree = load(c.path, &fetch);
        // qvparse reads the file from disk, while the window got the same file over HTTP, so a
        // difference points at the loading path or at how the builder is fed.
        std::string expected = CommandOutput(TestPaths_Tools() + "/qvparse " + TestPaths_Data() + "/" + c.file);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, tree) << c.path;
        // fetch.window is read here, so the window has to go before the fetch that holds the
        // pointer is freed.
        BackgroundWindow_Destroy(&ctx, fetch.window);
        BackgroundFetch_Free(&fetch);
    }
}

TEST_F(HtmlNginxTest, BackgroundFetchCollectsDistinctLinks)
{
    BackgroundFetch fetch;
    ASSERT_EQ(1, BackgroundWindow_Create(&fetch, &ctx, 0));
    EXPECT_NE("(not loaded)", load("/links.html", &fetch));
    std::vector<std::string> links;
    for (int32_t id = fetch.links.head; id;) {
        Atom url = nullptr;
        ListPool_GetData(&fetch.links, id, &url);
        links.emplace_back(Atom_Text(url), (size_t)Atom_Length(url));
        id = ListPool_Next(&fetch.links, id);
        // The list is a ring: after the last entry, Next gives the head again and the walk must
        // stop. An empty list has head 0 and does not enter the loop.
        if (id == fetch.links.head)
            break;
    }
    // The addresses come in the order of their first appearance, resolved against the page's URL
    // and without fragments.
    EXPECT_EQ((std::vector<std::string>{Nginx_Url(&server, "/b.html"), Nginx_Url(&server, "/c.html"),
                                        "http://other.test/d"}),
              links);
    BackgroundWindow_Destroy(&ctx, fetch.window);
    BackgroundFetch_Free(&fetch);
}

// A window of the engine, loaded through Engine_LoadUrl and the engine's
// request loop, its requests answered with their preset answers.
class HtmlWindowTest : public HtmlNginxTest {
protected:
    BrowserWindow *window = nullptr;
    // Copies of the requests of the latest load, in the order they were answered.
    std::vector<EngineRequest> seen;

    void SetUp() override
    {
        HtmlNginxTest::SetUp();
        ctx.settings[SET_FOCUS_NOTICES].number = 1;
        window = OpenWindow();
        ASSERT_NE(nullptr, window);
    }
    void TearDown() override
    {
        CloseWindow(window);
        HtmlNginxTest::TearDown();
    }
    // A window-state request with value 2 marks the end of a load. An entry left from an earlier
    // load would end the next one at once, which is why load clears the record first.
    bool finished() const
    {
        for (const EngineRequest &r : seen)
            if (r.kind == REQUEST_WINDOW_STATE && Request_WindowArgs(&r)->value == 2)
                return true;
        return false;
    }
    // Hides the base fixture's load, which fills a hidden window and returns a tree; this one
    // returns whether the engine took the URL and the load ended within the time limit.
    bool load(const char *path)
    {
        seen.clear();
        const std::string url = Nginx_Url(&server, path);
        return Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) == 1 &&
               EngineContext_RunUntil(&ctx, [&](EngineRequest *r) {
                   seen.push_back(*r);
                   EngineContext_AnswerDefault(&ctx, r);
               }, [&] { return finished(); }, 30000);
    }
    // The focus-state posts about the top frame: their states, sorted.
    std::vector<intptr_t> focus_posts() const
    {
        std::vector<intptr_t> states;
        for (const EngineRequest &r : seen)
            if (r.kind == REQUEST_FOCUS_STATE && Request_FrameStateArgs(&r)->frame == window->top_frame)
                states.push_back(Request_FrameStateArgs(&r)->state);
        // Sorting makes the comparison one of how often each state was posted, whatever the order
        // of the posts.
        std::sort(states.begin(), states.end());
        return states;
    }
    // The focus-state posts of loading the path with the recording builder
    // bound, one "updated" more: what the HTML builder's document adds.
    std::vector<intptr_t> posts_with_one_notice(const char *path)
    {
        // The HTML builder is bound again before returning, so the caller's next load uses it. An
        // empty result means that a step failed; a successful one holds at least the state added
        // below, so callers can assert on emptiness.
        if (!bind(&recorder.builder) || !load(path) || !bind(ctx.registries.builders.html))
            return {};
        std::vector<intptr_t> states = focus_posts();
        states.push_back(FOCUS_STATE_UPDATED);
        std::sort(states.begin(), states.end());
        return states;
    }
};

TEST_F(HtmlWindowTest, LoadUrlBuildsTheTreeQvparsePrintsAndPostsOneFrameNotice)
{
    struct Case {
        const char *path, *file;
    } cases[] = {{"/page.html", "markup/page.html"}, {"/tree.html", "html_builder/sjis.html"}};
    for (const Case &c : cases) {
        // The expected posts must be gathered first: this loads the path too, and the record that
        // focus_posts reads belongs to the last load.
        std::vector<intptr_t> expected_posts = posts_with_one_notice(c.path);
        ASSERT_FALSE(expected_posts.empty()) << c.path;
        ASSERT_TRUE(load(c.path)) << c.path;
        DocumentFrame *top = window->top_frame;
        ASSERT_NE(nullptr, top);
        std::string expected = CommandOutput(TestPaths_Tools() + "/qvparse " + TestPaths_Data() + "/" + c.file);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, tree_of(top->documents.current)) << c.path;
        // The document told its frame once that it is not a frameset (a focus-state post).
        EXPECT_EQ(expected_posts, focus_posts()) << c.path;
        EXPECT_FALSE(top->state_flags & FRAME_FRAMESET) << c.path;
    }
}

TEST_F(HtmlWindowTest, FramesetDocumentPostsOneNoticeAndMarksItsFrame)
{
    std::vector<intptr_t> expected_posts = posts_with_one_notice("/frames.html");
    ASSERT_FALSE(expected_posts.empty());
    ASSERT_TRUE(load("/frames.html"));
    DocumentFrame *top = window->top_frame;
    ASSERT_NE(nullptr, top);
    // The child frames' own posts do not disturb the count, because focus_posts keeps those about
    // the top frame.
    EXPECT_EQ(expected_posts, focus_posts());
    EXPECT_TRUE(top->state_flags & FRAME_FRAMESET);
}

TEST_F(HtmlWindowTest, HandheldAlternateSendsTheFrameOnHandhelds)
{
    // The URLs of the load requests (kind 0) for the top frame.
    auto loads = [&] {
        std::vector<std::string> urls;
        for (const EngineRequest &r : seen)
            if (r.kind == REQUEST_LOAD && Request_LoadArgs(&r)->frame == window->top_frame) {
                // The request's arguments hold the load request as plain storage, so it is cast
                // back to read its URL.
                Atom url = ((const LoadRequest *)&Request_LoadArgs(&r)->request)->url;
                urls.emplace_back(Atom_Text(url), (size_t)Atom_Length(url));
            }
        return urls;
    };
    ASSERT_TRUE(load("/handheld.html"));
    EXPECT_EQ(std::vector<std::string>{Nginx_Url(&server, "/handheld.html")}, loads()) << "the default medium";
    // Set on the frame that stays in the window, so it is in force when the same page is loaded a
    // second time.
    window->top_frame->page_view.media = 4;
    ASSERT_TRUE(load("/handheld.html"));
    EXPECT_EQ((std::vector<std::string>{Nginx_Url(&server, "/handheld.html"), Nginx_Url(&server, "/mobile.html")}),
              loads())
        << "one request for the alternate; the page's own URL is not asked for";
}

TEST_F(HtmlWindowTest, ScriptStartTagWaitsWhileALoadOfItsFrameIsQueued)
{
    DocumentFrame *top = window->top_frame;
    ASSERT_NE(nullptr, top);
    // A load into the frame waits in the engine's queue.
    const std::string other = Nginx_Url(&server, "/a.html");
    Atom url = Atom_Intern(other.data(), (int32_t)other.size(), 0);
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    ASSERT_EQ(0, Loader_CreateRequest(&request, &ctx.loader, 0, METHOD_GET, nullptr, url, CHARSET_UTF8, nullptr));
    ASSERT_TRUE(Frame_RequestLoad(top, nullptr, &request, 0, nullptr));
    Loader_ReleaseRequest(&request);
    // A page with a script is built in the frame meanwhile.
    LoadHandle *load = nullptr;
    ASSERT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, url, 10, CHARSET_UTF8, 0, &load));
    // Gives back the reference from Atom_Intern, now that the load request and the memory resource
    // have both been made from the address.
    Atom_AddRef(url, -1);
    PageDocType type = {ctx.registries.builders.html, nullptr, nullptr, nullptr};
    // The document is opened directly in the frame's holder, past the engine's own loading, so the
    // queued request stays untouched while the page is parsed.
    ASSERT_TRUE(PageDoc_Open(&top->documents, load, &type));
    PageDocument *pd = top->documents.current;
    const std::string page = "<p>a<script>s()</script><p>b";
    ASSERT_TRUE(LoadHandle_WriteData(load, page.data(), (int32_t)page.size()));
    LoadHandle_EndData(load);
    int32_t timeout = 1000;
    // A fixed number of steps, because the document is expected to stop at the script and a loop
    // waiting for PD_FINISHED would not end.
    for (int i = 0; i < 16; i++)
        PageDoc_Step(pd, &timeout);
    std::string held = tree_of(pd);
    EXPECT_NE(std::string::npos, held.find("\"a\"")) << held;
    EXPECT_EQ(std::string::npos, held.find("<script>")) << "the script start tag waits: " << held;
    EXPECT_FALSE(pd->flags & PD_FINISHED);
    // The request is taken (and refused): the parse goes on.
    EngineRequest *r = Request_Take(&ctx);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(REQUEST_LOAD, r->kind);
    RequestAnswer answer = {};
    Request_DefaultAnswer(&answer, r);
    // An answer of 0 refuses the load, so the frame keeps this document and its parse can finish.
    answer.answer = 0;
    (void)Request_Complete(&ctx, r, &answer);
    for (int i = 0; i < 16 && !(pd->flags & PD_FINISHED); i++)
        PageDoc_Step(pd, &timeout);
    EXPECT_TRUE(pd->flags & PD_FINISHED);
    EXPECT_NE(std::string::npos, tree_of(pd).find("\"b\""));
    // The documents are closed before the test lets go of the load that feeds them.
    PageDoc_CloseAll(&top->documents);
    LoadHandle_Release(load);
}

}  // namespace
