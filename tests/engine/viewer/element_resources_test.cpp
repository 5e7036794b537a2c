// element_resources_test.cpp: what the viewer waits for and loads for
// elements, on pages loaded into an engine window from the throttled
// loopback server (answers held, paused and cut on the test's word): the
// style walk holds an image without width and height until its size is
// known, its load completes or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_steps.h"
#include "engine/core/external_content.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/media_type.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/command_output.h"
#include "support/document_order.h"
#include "support/engine_nginx.h"
#include "support/net_host.h"
#include "support/plugin_stand_ins.h"
#include "support/recording_display.h"
#include "support/test_paths.h"

namespace {

// A 12 x 7 PNG.
std::string Png()
{
    std::ifstream in(TestPaths_Data() + "/list_markers/mark12x7.png", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The box that shows the image's place is followed by a 40 x 30 block:
// it has its box once the style walk passed the image.
std::string ImagePage(const std::string &img)
{
    return "<!DOCTYPE html><html><body style=\"margin:0\">" + img +
           "<div style=\"width:40px;height:30px\"></div></body></html>";
}
const char kAfter[] = "40x30";

// A page of images (sized and not), objects (image, untyped, other type
// with its fallback) and scripts, some kilobytes long.
constexpr int kMixedImages = 20;
std::string MixedPage()
{
    std::string page = "<!DOCTYPE html><html><head><script src=s0.js></script></head><body style=\"margin:0\">";
    for (int i = 0; i < kMixedImages; i++) {
        std::string n = std::to_string(i);
        page += "<p>Paragraph " + n + " with some text to fill the chunks, and more words after it.</p>";
        page += i % 2 ? "<img src=m" + n + ".png>" : "<img src=m" + n + ".png width=12 height=7>";
        if (i == 2)
            page += "<object type=image/png data=m0.png><p>image fallback</p></object><script src=s1.js></script>";
        if (i == 4)
            page += "<object data=m1.png><p>untyped fallback</p></object>"
                    "<object type=application/x-thing data=x.bin><p>other fallback</p></object>";
    }
    return page + "<div style=\"width:40px;height:30px\"></div></body></html>";
}

class ElementResourceTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite() { StartServer({{"unused.html", "<p>x"}}); }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        std::string root = TestHost_TempDir();
        // Each page has an image of its own: the server's holds, pauses
        // and log are by path, and the engine caches what it loaded.
        for (const char *image : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "n1", "n2", "n3", "n4",
                                  "n5", "n6"})
            std::ofstream(root + "/" + image + ".png", std::ios::binary) << Png();
        const std::pair<const char *, const char *> pages[] = {
            {"plain.html", "<img src=a.png>"},
            {"paused.html", "<img src=\"b.png?pause=12\">"},
            {"cut.html", "<img src=\"c.png?cut=12\">"},
            {"missing.html", "<img src=missing.png>"},
            {"sized.html", "<img src=d.png width=12 height=7>"},
            {"no-wait.html", "<img src=e.png>"},
            {"one-side.html", "<img src=f.png width=12 height>"},
            {"deferred.html", "<div style=\"height:1000px\"></div><img src=g.png>"},
            {"object-image.html", "<object type=image/png data=a.png><img src=fallback.png></object>"},
            {"as-load.html", "<object type=application/octet-stream data=thing.bin><p>load fallback</p></object>"},
            {"untyped.html", "<object data=h.png><p>untyped fallback</p></object>"},
            {"untyped-text.html", "<object data=notes.txt><p>text fallback</p></object>"},
            {"plugin-type.html", "<object type=image/png data=a.png><p>fallback</p></object>"},
            {"plugin-class.html", "<object classid=clsid:viewer type=image/png data=a.png>"
                                  "<param name=p value=v><p>fallback</p></object>"},
            {"plugin-thing.html", "<object type=application/x-thing data=x.bin><p>fallback</p></object>"},
            {"embeds.html", "<embed src=x.bin hidden=TrUe><embed src=x.bin hidden=false><embed src=x.bin hidden>"},
            {"applet.html", "<applet code=A.class><param name=p value=v><p>fallback</p></applet>"},
            {"bgsound.html", "<bgsound src=sound.wav>"},
            {"object-html.html", "<object type=text/html data=inner.html><p>fallback</p></object>"},
            {"object-untyped-html.html", "<object data=inner.html><p>fallback</p></object>"},
            {"input-image.html", "<input type=image src=\"i.png?pause=12\">"},
            {"list-image.html", "<ul><li style=\"list-style-image:url(l.png)\">item</ul>"},
            {"images-all.html", "<img src=n1.png><div style=\"background:url(n2.png)\">x</div>"},
            {"images-element.html", "<img src=n3.png><div style=\"background:url(n4.png)\">x</div>"},
            {"images-none.html", "<img src=n5.png><div style=\"background:url(n6.png)\">x</div>"},
            {"list-missing.html", "<ul><li style=\"list-style:url(missing-mark.png) square\">item</ul>"},
            {"input-sized.html", "<input type=IMAGE src=j.png width=12 height=7>"},
            {"deferred-link.html", "<div style=\"height:1000px\"></div><a href=next.html><img src=k.png></a>"},
            {"tabbable.html", "<embed src=x.bin tabbable><embed src=x.bin tabbable hidden><embed src=x.bin>"},
            {"untyped-thing.html", "<object data=\"thing.bin?type=application/octet-stream\"><p>fallback</p></object>"},
            {"objects.html", "<object type=image/png data=a.png><p>image fallback</p></object>"
                             "<object data=movie.swf><p>fallback</p></object>"
                             "<object type=image/png data=missing.png><p>broken fallback</p></object>"},
        };
        for (const auto &[name, img] : pages)
            std::ofstream(root + "/" + name) << ImagePage(img);
        std::ofstream(root + "/notes.txt") << "plain text\n";
        std::ofstream(root + "/thing.bin") << "bytes";
        std::ofstream(root + "/mixed.html") << MixedPage();
        for (int i = 0; i < kMixedImages; i++)
            std::ofstream(root + "/m" + std::to_string(i) + ".png", std::ios::binary) << Png();
        for (const char *script : {"/s0.js", "/s1.js"})
            std::ofstream(root + script) << "var x = 1;\n";
        ASSERT_TRUE(LoopbackServer_Start(&paced_, {NetHost_ServerScript("throttled_server.py"), root}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&paced_);
        NginxWindowTest::TearDown();
    }
    std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(paced_.port) + path; }
    std::vector<std::string> Ask(const std::string &line) { return LoopbackServer_Ask(&paced_, line); }
    bool Logged(const std::string &entry) { return Count(entry) > 0; }
    int Count(const std::string &entry)
    {
        int n = 0;
        for (const std::string &line : Ask("log"))
            n += line == entry;
        return n;
    }
    LayoutView *Layout() { return &window->top_frame->viewport.layout; }
    DocumentViewer *Viewer() { return Viewer_OfFrame(window->top_frame); }
    bool Start(const std::string &page)
    {
        seen.clear();
        std::string url = Url("/" + page);
        return Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) == 1;
    }
    // The page is whole and its resource walk has passed every element.
    bool PageWhole()
    {
        PageDocument *pd = window->top_frame->documents.current;
        DocumentViewer *v = Viewer();
        return pd && (pd->flags & PD_FINISHED) && v && v->run.handlers &&
               (v->main_state.flags & VS_RESOURCES_LEFT_ROOT);
    }
    bool AfterShown() { return BoxGeometryDump(Layout()).find(kAfter) != std::string::npos; }
    // Runs until the window's loads ended, the page is made and laid out.
    bool WaitMade()
    {
        return run([&] {
            return window_finished() && window->top_frame->page_view.run_active == 0 && Engine_LayoutPass(&ctx) > 0;
        });
    }
    // With the image's answer held at the server (after `logged`), the
    // whole page is walked up to the image: the block after it gets no box.
    void ExpectHeld(const std::string &logged)
    {
        ASSERT_TRUE(run([&] { return Logged(logged) && PageWhole(); })) << logged;
        for (int i = 0; i < 20; i++)
            (void)Engine_NextTimeout(&ctx);
        EXPECT_FALSE(AfterShown()) << BoxGeometryDump(Layout());
        EXPECT_EQ(0u, Viewer()->main_state.flags & VS_FINISHED);
    }
    // The page's first element of the id, or null.
    void *ElementOf(int32_t id)
    {
        DocumentTree *tree = &window->top_frame->documents.current->tree;
        for (void *n = tree->heap.root; n; n = DocumentOrder_Next(tree, n))
            if (Viewer_ElementId(n) == id)
                return n;
        return nullptr;
    }
    // The size of the first IMG's image box ({-1, -1} without one).
    std::pair<int32_t, int32_t> ImageSize()
    {
        void *img = ElementOf(HTML_EL_IMG);
        auto *use = img ? (ImageUse *)Viewer_ElementData(img)[0] : nullptr;
        LayoutNode *box = use ? ImageUse_DisplayBox(&window->top_frame->page_view, use) : nullptr;
        int32_t w = -1, h = -1;
        if (box)
            ImageBox_Size(box, &w, &h);
        return {w, h};
    }
    RecordingDisplay display;
    LoopbackServer paced_;
};

// Held at its head, then paused in its body before the size: the walk waits
// both times and goes on once the image arrives, below the image's height.
TEST_F(ElementResourceTest, ImageWithoutSizeHoldsTheStyleWalkUntilItsSizeIsKnown)
{
    struct Case {
        const char *page, *image, *logged;
    } cases[] = {
        {"plain.html", "/a.png", "request /a.png"},
        {"paused.html", "/b.png", "paused /b.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        if (std::string(c.logged).rfind("paused", 0) != 0)
            Ask(std::string("hold ") + c.image);   // else the pause in the body holds it
        ASSERT_TRUE(Start(c.page));
        ExpectHeld(c.logged);
        if (HasFatalFailure())
            return;
        Ask(std::string("release ") + c.image);
        ASSERT_TRUE(WaitMade());
        std::string dump = BoxGeometryDump(Layout());
        // The block sits below the 7-pixel image.
        EXPECT_NE(std::string::npos, dump.find(" 0,7 40x30 @0,7")) << dump;
    }
}

// An image whose load fails (404, the server closing mid-body) lets the
// walk go on: the page is made with the block after it.
TEST_F(ElementResourceTest, FailedImageLoadsEndTheWait)
{
    for (const char *page : {"missing.html", "cut.html"}) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(Start(page));
        ASSERT_TRUE(WaitMade());
        EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
        EXPECT_NE(0u, Viewer()->main_state.flags & VS_FINISHED);
    }
}

// With both width and height, or with the engine's no-wait setting,
// nothing waits: the block after the image has its box while the image is
// still held. Only one of the two attributes with a value still waits.
// The view counts a relayout where the image's size arrived after its box
// was placed; an image that held the walk had no box yet.
TEST_F(ElementResourceTest, SizedImagesAndTheNoWaitSettingDoNotWait)
{
    struct Case {
        const char *page, *image;
        bool no_wait_setting;
        bool waits;
        int32_t relayouts;
    } cases[] = {
        {"sized.html", "/d.png", false, false, 1},
        {"no-wait.html", "/e.png", true, false, 1},
        {"one-side.html", "/f.png", false, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.page);
        ctx.settings[SET_NO_IMAGE_SIZE_WAIT].number = c.no_wait_setting;
        Ask(std::string("hold ") + c.image);
        ASSERT_TRUE(Start(c.page));
        std::string logged = std::string("request ") + c.image;
        if (c.waits) {
            ExpectHeld(logged);
            if (HasFatalFailure())
                return;
        } else {
            ASSERT_TRUE(run([&] { return Logged(logged) && PageWhole() && AfterShown(); }))
                << BoxGeometryDump(Layout());
        }
        int32_t before = window->top_frame->page_view.relayouts;
        Ask(std::string("release ") + c.image);
        ASSERT_TRUE(WaitMade());
        EXPECT_TRUE(AfterShown());
        EXPECT_EQ(c.relayouts, window->top_frame->page_view.relayouts - before);
    }
    ctx.settings[SET_NO_IMAGE_SIZE_WAIT].number = 0;
}

// An image whose load waits until painting asks for it (below the view)
// does not hold the walk; without width and height its box has the
// placeholder's size, the size of a broken image's.
TEST_F(ElementResourceTest, DeferredImageWithoutSizeHasThePlaceholderSize)
{
    ASSERT_TRUE(Start("missing.html"));
    ASSERT_TRUE(WaitMade());
    std::pair<int32_t, int32_t> broken = ImageSize();
    ASSERT_GT(broken.first, 0);
    ASSERT_GT(broken.second, 0);

    window->image_defer_distance = 0;   // nothing out of view loads until asked for
    ASSERT_TRUE(Start("deferred.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_TRUE(AfterShown());
    EXPECT_EQ(broken, ImageSize());
    EXPECT_FALSE(Logged("request /g.png"));
}

// The window's image display bits (what the shell's Images command sets)
// reach the frame at its next load: element images, background images or
// both are not requested.
TEST_F(ElementResourceTest, WindowImageDisplayBitsKeepImagesFromLoading)
{
    const struct {
        const char *page, *img, *background;
        int32_t bits;   // option word B bits 0 to 2
        bool img_loads, background_loads;
    } cases[] = {
        {"images-all.html", "/n1.png", "/n2.png", 7, false, false},
        {"images-element.html", "/n3.png", "/n4.png", 1, false, true},
        {"images-none.html", "/n5.png", "/n6.png", 0, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        window->settings[WS_OPTIONS_B] = (window->settings[WS_OPTIONS_B] & ~7) | c.bits;
        ASSERT_TRUE(Start(c.page));
        ASSERT_TRUE(WaitMade());
        EXPECT_EQ(c.img_loads, Logged(std::string("request ") + c.img));
        EXPECT_EQ(c.background_loads, Logged(std::string("request ") + c.background));
    }
}

// An OBJECT without a type holds the walks until its data's headers are in
// (held at the server), then decides by their Content-Type: an image is
// shown as that image and its fallback is skipped; text stays an ordinary
// element whose fallback shows.
TEST_F(ElementResourceTest, ObjectWithoutTypeWaitsForItsDataHeaders)
{
    Ask("hold /h.png");
    ASSERT_TRUE(Start("untyped.html"));
    ASSERT_TRUE(run([&] {
        PageDocument *pd = window->top_frame->documents.current;
        return Logged("request /h.png") && pd && (pd->flags & PD_FINISHED) && Viewer() && Viewer()->run.handlers;
    }));
    for (int i = 0; i < 20; i++)
        (void)Engine_NextTimeout(&ctx);
    EXPECT_FALSE(AfterShown()) << BoxGeometryDump(Layout());
    void *object = ElementOf(HTML_EL_OBJECT);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(OBJECT_UNDECIDED, Viewer_ObjectDecision(object));
    Ask("release /h.png");
    ASSERT_TRUE(WaitMade());
    object = ElementOf(HTML_EL_OBJECT);
    EXPECT_EQ(OBJECT_AS_IMAGE, Viewer_ObjectDecision(object));
    std::string dump = BoxGeometryDump(Layout());
    EXPECT_NE(std::string::npos, dump.find(" 0,7 40x30 @0,7")) << dump;   // below the 7-pixel image
    EXPECT_EQ(nullptr, ((ElementNode *)ElementOf(HTML_EL_P))->layout) << "the fallback is skipped";

    ASSERT_TRUE(Start("untyped-text.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(OBJECT_UNDECIDED, Viewer_ObjectDecision(ElementOf(HTML_EL_OBJECT)));
    EXPECT_NE(nullptr, ((ElementNode *)ElementOf(HTML_EL_P))->layout) << "the fallback shows";
}

// The content of an OBJECT shown as an image is neither styled nor
// waited for: a fallback image without size, held at the server, holds
// nothing and is never requested.
TEST_F(ElementResourceTest, FallbackOfAnObjectShownAsAnImageDoesNotWait)
{
    Ask("hold /fallback.png");
    ASSERT_TRUE(Start("object-image.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(OBJECT_AS_IMAGE, Viewer_ObjectDecision(ElementOf(HTML_EL_OBJECT)));
    EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
    EXPECT_FALSE(Logged("request /fallback.png"));
    Ask("release /fallback.png");
}

// An OBJECT of a known type that nothing shows stays an ordinary element
// (its content shows, its data is not loaded); with the handler record's
// option VIEWER_OPT_OBJECT_AS_LOAD its data is opened once as a load of
// its own, and the object gets no boxes.
TEST_F(ElementResourceTest, ObjectOfATypeNothingShowsIsASeparateLoadOnlyWithTheOption)
{
    ASSERT_TRUE(Start("as-load.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(OBJECT_UNDECIDED, Viewer_ObjectDecision(ElementOf(HTML_EL_OBJECT)));
    EXPECT_NE(nullptr, ((ElementNode *)ElementOf(HTML_EL_P))->layout) << "the content shows";
    EXPECT_EQ(0, Count("request /thing.bin"));

    // The user interface takes the type's loads (as downloads).
    ASSERT_EQ(1, ContentRegistry_AddExternal(&ctx.external, MEDIA_OCTET_STREAM, nullptr, 1, &ctx));
    auto *handlers = const_cast<ViewerHandlers *>(Viewer()->run.handlers);
    uint32_t options = handlers->options;
    handlers->options |= VIEWER_OPT_OBJECT_AS_LOAD;
    bool started = Start("as-load.html");
    bool made = started && WaitMade() && run([&] { return Logged("done /thing.bin"); });
    handlers->options = options;
    ASSERT_TRUE(made);
    void *object = ElementOf(HTML_EL_OBJECT);
    EXPECT_EQ(OBJECT_AS_LOAD, Viewer_ObjectDecision(object));
    EXPECT_EQ(nullptr, ((ElementNode *)object)->layout) << "no boxes";
    EXPECT_EQ(nullptr, ((ElementNode *)ElementOf(HTML_EL_P))->layout) << "nor for its content";
    EXPECT_TRUE(AfterShown());
    EXPECT_EQ(1, Count("request /thing.bin"));
}

// Trickled 512 bytes at a time, the page gives qvfetch's dump (boxes and
// object decisions) of the page served whole, and the same requests, each
// made once. (Their order at the server is not compared: they arrive over
// several connections at once.)
TEST_F(ElementResourceTest, PageFedInPiecesEqualsThePageServedWhole)
{
    ASSERT_GT(MixedPage().size(), 2048u);
    auto fetch = [&](const std::string &query, std::vector<std::string> *requests) {
        Ask("hold /none");   // the log so far is dropped below
        size_t before = Ask("log").size();
        int status = -1;
        std::string out = CommandOutput(
            TestPaths_Tools() + "/qvfetch --boxes --timeout 60 " + Url("/mixed.html" + query) + " 2>&1", &status);
        EXPECT_EQ(0, status) << out;
        std::vector<std::string> log = Ask("log");
        for (size_t i = before; i < log.size(); i++)
            if (log[i].rfind("request ", 0) == 0)
                requests->push_back(log[i]);
        return out;
    };
    std::vector<std::string> whole_requests, trickled_requests;
    std::string whole = fetch("", &whole_requests);
    std::string trickled = fetch("?trickle=512", &trickled_requests);
    EXPECT_NE(std::string::npos, whole.find("object 0: image\nobject 1: image\nobject 2: undecided\n")) << whole;
    EXPECT_EQ(whole, trickled);
    std::sort(whole_requests.begin(), whole_requests.end());
    std::sort(trickled_requests.begin(), trickled_requests.end());
    EXPECT_EQ(whole_requests, trickled_requests);
    EXPECT_EQ(whole_requests.end(), std::adjacent_find(whole_requests.begin(), whole_requests.end()));
    EXPECT_GE(whole_requests.size(), 1u + kMixedImages);   // the page and each image once
}

// qvfetch --boxes ends its dump with each OBJECT's decision, in document order.
TEST_F(ElementResourceTest, QvfetchBoxesPrintsEachObjectsDecision)
{
    int status = -1;
    std::string out =
        CommandOutput(TestPaths_Tools() + "/qvfetch --boxes --timeout 60 " + Url("/objects.html") + " 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    size_t at = out.find("object 0:");
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_EQ("object 0: image\nobject 1: undecided\nobject 2: image\n", out.substr(at)) << out;
}

}  // namespace

// The OBJECT decision with plug-ins (the scripted registry takes
// image/png, application/x-thing and application/octet-stream by type,
// and the class id "clsid:viewer"): a type an image decoder takes shows as
// an image even when a plug-in takes it too; a class id match wins over
// that; without a type the data's Content-Type finds the plug-in; a
// plug-in instance without a stream, or plug-ins off, leaves the object
// undecided with its fallback shown.
TEST_F(ElementResourceTest, ObjectDecisionWithPlugins)
{
    PluginStandIn plugins;
    plugins.matches = {{"", "image/png", 1}, {"clsid:viewer", "", 2}, {"", "application/x-thing", 3},
                       {"", "application/octet-stream", 5}};
    PluginStandInScope scope(&plugins);
    struct Case {
        const char *page;
        PluginStandIn::Answer answer;
        bool plugins_off;
        intptr_t decision;
        bool fallback_shown;
    } cases[] = {
        {"plugin-type.html", PluginStandIn::ANSWER_STREAM, false, OBJECT_AS_IMAGE, false},
        {"plugin-class.html", PluginStandIn::ANSWER_STREAM, false, OBJECT_AS_PLUGIN, false},
        {"plugin-thing.html", PluginStandIn::ANSWER_STREAM, false, OBJECT_AS_PLUGIN, false},
        {"plugin-thing.html", PluginStandIn::ANSWER_NO_STREAM, false, OBJECT_UNDECIDED, true},
        {"plugin-class.html", PluginStandIn::ANSWER_STREAM, true, OBJECT_UNDECIDED, true},
        {"plugin-thing.html", PluginStandIn::ANSWER_STREAM, true, OBJECT_UNDECIDED, true},
        // No type: the Content-Type of its data's answer finds the plug-in.
        {"untyped-thing.html", PluginStandIn::ANSWER_STREAM, false, OBJECT_AS_PLUGIN, false},
        {"untyped-thing.html", PluginStandIn::ANSWER_STREAM, true, OBJECT_UNDECIDED, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.page) + (c.plugins_off ? " plug-ins off" : ""));
        plugins.answer = c.answer;
        plugins.made.clear();
        uint32_t &options = window->top_frame->page_view.page_options[0];
        options = c.plugins_off ? options | PAGE_OPT_PLUGINS_OFF : options & ~PAGE_OPT_PLUGINS_OFF;
        ASSERT_TRUE(Start(c.page));
        bool made = WaitMade();
        options &= ~PAGE_OPT_PLUGINS_OFF;
        ASSERT_TRUE(made);
        void *object = ElementOf(HTML_EL_OBJECT);
        EXPECT_EQ(c.decision, Viewer_ObjectDecision(object));
        EXPECT_EQ(c.fallback_shown, ((ElementNode *)ElementOf(HTML_EL_P))->layout != nullptr);
        EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
        EXPECT_EQ(c.decision == OBJECT_AS_PLUGIN ? 1u : 0u, plugins.made.size());
    }
    // The class id's plug-in gets the object's arguments: "data" as "src",
    // the separator, then the named PARAM.
    plugins.answer = PluginStandIn::ANSWER_STREAM;
    plugins.made.clear();
    ASSERT_TRUE(Start("plugin-class.html"));
    ASSERT_TRUE(WaitMade());
    ASSERT_EQ(1u, plugins.made.size());
    std::vector<std::pair<std::string, std::string>> want = {
        {"classid", "clsid:viewer"}, {"type", "image/png"}, {"src", "a.png"}, {"PARAM", "(null)"}, {"p", "v"}};
    EXPECT_EQ(want, plugins.made[0].args);
    ASSERT_FALSE(plugins.urls.empty());
    EXPECT_EQ(Url("/a.png"), plugins.urls.back()) << "the instance is asked for the resolved data URL";
}

// An instance that is not resolved yet holds the walk (-2); once it
// answers, the object is decided and the page goes on.
TEST_F(ElementResourceTest, ObjectWaitsForItsPluginInstance)
{
    PluginStandIn plugins;
    plugins.matches = {{"", "application/x-thing", 3}};
    plugins.answer = PluginStandIn::ANSWER_WAIT;
    PluginStandInScope scope(&plugins);
    ASSERT_TRUE(Start("plugin-thing.html"));
    ASSERT_TRUE(run([&] {
        PageDocument *pd = window->top_frame->documents.current;
        return plugins.requests > 0 && pd && (pd->flags & PD_FINISHED) && Viewer() && Viewer()->run.handlers;
    }));
    for (int i = 0; i < 20; i++)
        (void)Engine_NextTimeout(&ctx);
    EXPECT_FALSE(AfterShown()) << BoxGeometryDump(Layout());
    EXPECT_EQ(OBJECT_UNDECIDED, Viewer_ObjectDecision(ElementOf(HTML_EL_OBJECT)));
    plugins.answer = PluginStandIn::ANSWER_STREAM;
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(OBJECT_AS_PLUGIN, Viewer_ObjectDecision(ElementOf(HTML_EL_OBJECT)));
    EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
}

// EMBED hidden="TrUe" and a bare hidden hide the plug-in; "false" shows it.
TEST_F(ElementResourceTest, EmbedHiddenReachesTheInstancesArguments)
{
    PluginStandIn plugins;
    PluginStandInScope scope(&plugins);
    ASSERT_TRUE(Start("embeds.html"));
    ASSERT_TRUE(WaitMade());
    ASSERT_EQ(3u, plugins.made.size());
    const uint32_t hidden[] = {1, 0, 1};
    const char *values[] = {"TrUe", "false", ""};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(hidden[i], plugins.made[i].hidden) << i;
        std::vector<std::pair<std::string, std::string>> want = {{"src", "x.bin"}, {"hidden", values[i]}};
        EXPECT_EQ(want, plugins.made[i].args) << i;
    }
    EXPECT_EQ(3, plugins.requests);
}

// An APPLET is shown by the plug-in that takes "application/x-java" (its
// attributes, the separator and its PARAMs, its content skipped); without
// one, or with plug-ins off, its content shows.
TEST_F(ElementResourceTest, AppletShownByTheJavaPlugin)
{
    PluginStandIn plugins;
    PluginStandInScope scope(&plugins);
    for (bool java : {true, false})
        for (bool off : {false, true}) {
            SCOPED_TRACE(std::string(java ? "java plug-in" : "none") + (off ? ", plug-ins off" : ""));
            plugins.matches.clear();
            if (java)
                plugins.matches.push_back({"", "application/x-java", 4});
            plugins.made.clear();
            uint32_t &options = window->top_frame->page_view.page_options[0];
            options = off ? options | PAGE_OPT_PLUGINS_OFF : options & ~PAGE_OPT_PLUGINS_OFF;
            ASSERT_TRUE(Start("applet.html"));
            bool made = WaitMade();
            options &= ~PAGE_OPT_PLUGINS_OFF;
            ASSERT_TRUE(made);
            bool shown = java && !off;
            EXPECT_EQ(!shown, ((ElementNode *)ElementOf(HTML_EL_P))->layout != nullptr);
            EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
            ASSERT_EQ(shown ? 1u : 0u, plugins.made.size());
            if (shown) {
                std::vector<std::pair<std::string, std::string>> want = {
                    {"code", "A.class"}, {"PARAM", "(null)"}, {"p", "v"}};
                EXPECT_EQ(want, plugins.made[0].args);
                EXPECT_EQ("application/x-java", plugins.made[0].type);
            }
        }
}

// BGSOUND's sound is loaded only with the handler option.
TEST_F(ElementResourceTest, BackgroundSoundLoadsOnlyWithTheOption)
{
    std::ofstream(TestHost_TempDir() + "/sound.wav") << "RIFF";
    ASSERT_TRUE(Start("bgsound.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(0, Count("request /sound.wav"));
    auto *handlers = const_cast<ViewerHandlers *>(Viewer()->run.handlers);
    uint32_t options = handlers->options;
    handlers->options |= VIEWER_OPT_BGSOUND;
    bool started = Start("bgsound.html");
    bool loaded = started && WaitMade() && run([&] { return Logged("done /sound.wav"); });
    handlers->options = options;
    ASSERT_TRUE(loaded);
    EXPECT_EQ(1, Count("request /sound.wav"));
    EXPECT_NE(0, Viewer_ElementData(ElementOf(HTML_EL_BGSOUND))[0]) << "the resource is the first word";
}

// An OBJECT of text/html (named by its type, or by its data's
// Content-Type) becomes an inline frame through the frame preparation
// hook, opened by the frame hook at the box walk, its fallback skipped;
// with inline frames off, or a preparation that makes no frame, it stays
// an ordinary element whose content shows.
TEST_F(ElementResourceTest, TextHtmlObjectBecomesAnInlineFrame)
{
    std::ofstream(TestHost_TempDir() + "/inner.html") << "<p>inner";
    FrameStandIn frames;
    FrameStandInScope scope(&frames);
    struct Case {
        const char *page;
        bool frame_made, iframes_off;
        intptr_t decision;
    } cases[] = {
        {"object-html.html", true, false, OBJECT_AS_FRAME},
        {"object-untyped-html.html", true, false, OBJECT_AS_FRAME},
        {"object-html.html", false, false, OBJECT_UNDECIDED},
        {"object-html.html", true, true, OBJECT_UNDECIDED},
        {"object-untyped-html.html", true, true, OBJECT_UNDECIDED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.page) + (c.frame_made ? "" : ", no frame") + (c.iframes_off ? ", off" : ""));
        frames.calls.clear();
        frames.framed.clear();
        if (c.frame_made)
            frames.framed.push_back(FRAME_PREPARE_INLINE);
        uint32_t &options = window->top_frame->page_view.page_options[0];
        options = c.iframes_off ? options | PAGE_OPT_IFRAMES_OFF : options & ~PAGE_OPT_IFRAMES_OFF;
        ASSERT_TRUE(Start(c.page));
        bool made = WaitMade();
        options &= ~PAGE_OPT_IFRAMES_OFF;
        ASSERT_TRUE(made);
        void *object = ElementOf(HTML_EL_OBJECT);
        EXPECT_EQ(c.decision, Viewer_ObjectDecision(object));
        bool framed = c.decision == OBJECT_AS_FRAME;
        EXPECT_EQ(!framed, ((ElementNode *)ElementOf(HTML_EL_P))->layout != nullptr);
        EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
        int prepared = 0, opened = 0;
        for (const FrameStandIn::Call &call : frames.calls) {
            EXPECT_EQ(HTML_EL_OBJECT, call.element_id);
            prepared += call.mode == FRAME_PREPARE_INLINE;
            opened += call.mode == -1;
        }
        EXPECT_EQ(c.iframes_off ? 0 : 1, prepared);
        EXPECT_EQ(framed ? 1 : 0, opened);
        if (framed)
            EXPECT_EQ((intptr_t)&frames.token, Viewer_ElementData(object)[1]);
    }
}

// An INPUT of type image holds the style walk as an IMG does (its image
// paused in its body before the size), and with width and height does not.
TEST_F(ElementResourceTest, ImageInputWithoutSizeHoldsTheStyleWalk)
{
    ASSERT_TRUE(Start("input-image.html"));
    ExpectHeld("paused /i.png");
    if (HasFatalFailure())
        return;
    Ask("release /i.png");
    ASSERT_TRUE(WaitMade());
    EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());

    Ask("hold /j.png");
    ASSERT_TRUE(Start("input-sized.html"));
    ASSERT_TRUE(run([&] { return Logged("request /j.png") && AfterShown(); })) << "requested, and nothing waits";
    Ask("release /j.png");
}

// An LI whose own style names a list-style-image holds the style walk
// until that image arrives, as an IMG without size does; one whose image
// is missing (404) lets the walk go on.
TEST_F(ElementResourceTest, ListItemImageHoldsTheStyleWalk)
{
    Ask("hold /l.png");
    ASSERT_TRUE(Start("list-image.html"));
    ExpectHeld("request /l.png");
    if (HasFatalFailure())
        return;
    Ask("release /l.png");
    ASSERT_TRUE(WaitMade());
    EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());

    ASSERT_TRUE(Start("list-missing.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_TRUE(Logged("request /missing-mark.png"));
    EXPECT_TRUE(AfterShown()) << BoxGeometryDump(Layout());
}

// Object data requested by URL text: resolved against the base given, one
// resource (and one load at the server) for one URL however often it is
// asked for, its load reaching the end; text that does not resolve gives
// an error and no resource.
TEST_F(ElementResourceTest, ObjectDataRequestsShareOneResourcePerUrl)
{
    ASSERT_TRUE(Start("bgsound.html"));
    ASSERT_TRUE(WaitMade());
    PageView *pv = &window->top_frame->page_view;
    Atom base = PageView_DocumentBase(pv);
    ASSERT_NE(nullptr, base);
    ViewResource *first = nullptr, *again = nullptr, *other = nullptr;
    ASSERT_EQ(0, PageView_RequestObjectData(pv, "thing.bin", 9, base, &first));
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(Url("/thing.bin"), Atom_Text(first->url));
    ASSERT_EQ(0, PageView_RequestObjectData(pv, "./thing.bin", 11, base, &again));
    EXPECT_EQ(first, again) << "the same URL is the same resource";
    ASSERT_EQ(0, PageView_RequestObjectData(pv, "notes.txt", 9, base, &other));
    ASSERT_NE(nullptr, other);
    EXPECT_NE(first, other);
    ASSERT_TRUE(run([&] { return Logged("done /thing.bin") && Logged("done /notes.txt"); }));
    EXPECT_EQ(1, Count("request /thing.bin"));
    ASSERT_TRUE(run([&] { return first->load && LoadHandle_IsComplete(first->load); }));

    ViewResource *bad = nullptr;
    EXPECT_NE(0, PageView_RequestObjectData(pv, "http://[", 8, base, &bad));
    EXPECT_EQ(nullptr, bad);
}

// A deferred image without size keeps its placeholder's place in the
// page: a point inside it hits the image, with the link around it and
// the image's resource, and one just below the placeholder does not.
TEST_F(ElementResourceTest, DeferredImageWithoutSizeTakesATap)
{
    window->image_defer_distance = 0;   // nothing out of view loads until asked for
    ASSERT_TRUE(Start("deferred-link.html"));
    ASSERT_TRUE(WaitMade());
    EXPECT_FALSE(Logged("request /k.png"));
    std::pair<int32_t, int32_t> size = ImageSize();
    ASSERT_GT(size.first, 0);
    ASSERT_GT(size.second, 0);
    HitRecord inside{}, below{};
    HitTest_Point(Layout(), IMAGE_LIST_FOCUS_ITEM, nullptr, size.first / 2, 1000 + size.second / 2, &inside);
    EXPECT_EQ((RecordNode *)((ElementNode *)ElementOf(HTML_EL_IMG))->layout, inside.element);
    ASSERT_NE(nullptr, inside.url);
    EXPECT_EQ(Url("/next.html"), Atom_Text(inside.url));
    EXPECT_NE(nullptr, inside.resource);
    HitRecord_Free(&inside);
    HitTest_Point(Layout(), IMAGE_LIST_FOCUS_ITEM, nullptr, size.first / 2, 1000 + size.second + 40, &below);
    EXPECT_EQ(nullptr, below.url);
    HitRecord_Free(&below);
}

// A shown plug-in marked "tabbable" takes focus when the page module
// registry allows focusable plug-ins; a hidden one, one without the
// attribute, or any without the registry's flag does not.
TEST_F(ElementResourceTest, TabbablePluginsTakeFocusOnlyWhenTheRegistryAllows)
{
    PluginStandIn plugins;
    PluginStandInScope scope(&plugins);
    PageModuleRegistry *registry = window->top_frame->page_view.registry;
    ASSERT_NE(nullptr, registry);
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "allowed" : "not allowed");
        uint32_t saved = registry->flag_word;
        registry->flag_word = allowed ? saved | REGISTRY_FOCUSABLE_PLUGINS : saved & ~REGISTRY_FOCUSABLE_PLUGINS;
        bool made = Start("tabbable.html") && WaitMade();
        registry->flag_word = saved;
        ASSERT_TRUE(made);
        std::vector<bool> focusable;
        DocumentTree *tree = &window->top_frame->documents.current->tree;
        for (void *n = tree->heap.root; n; n = DocumentOrder_Next(tree, n))
            if (Viewer_ElementId(n) == HTML_EL_EMBED) {
                auto *record = (RecordNode *)((ElementNode *)n)->layout;
                FocusItem *item = record ? FocusItem_Find(&window->top_frame->page_view, record) : nullptr;
                focusable.push_back(item && (item->flags & FI_PLUGIN) && (item->flags & FI_FOCUSABLE));
            }
        EXPECT_EQ((std::vector<bool>{allowed, false, false}), focusable);
    }
}
