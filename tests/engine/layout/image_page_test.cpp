// image_page_test.cpp: a whole page of images, end to end. The page and
// some images come from the throttled server (without a length, or
// trickled), the rest whole from Python's http.server; the engine loads,
// lays out and paints it. Every image posts one load or one error event,
// all before the page's own load event, the page's own URL as an image is
// refused without a request, and at most the set number of decoders run
// at once.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/image_use.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "support/command_output.h"
#include "support/file_contents.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/test_host.h"

namespace {

// A page of 22 images: the seven formats whole from http.server, without a
// length and (the four largest) trickled from the throttled server, which
// also serves the page; a 404, a text file, a corrupt PNG and the page's
// own URL. Loaded, laid out and painted, with four decoders at most
// (sampled at every page-view step and every image event).
class PageOfImagesTest : public EngineTest {
protected:
    static std::string root;
    static LoopbackServer whole;
    static void Write(const std::string &name, const std::string &bytes)
    {
        if (FILE *f = std::fopen((root + "/" + name).c_str(), "wb")) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
    }
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/qv_page_images_XXXXXX";
        root = mkdtemp(pattern) ? pattern : "";
        for (const char *ext : kFormats) {
            std::string command = std::string("convert -size 48x48 xc: +noise Random -depth 8 ") + ext + ":" + root +
                                  "/noise." + ext;
            (void)!std::system(command.c_str());
        }
        Write("note.txt", "plain text, no image\n");
        Write("corrupt.png", "\x89PNG\r\n\x1a\n but nothing after the signature is a PNG");
        LoopbackServer_Start(&whole, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root});
    }
    static void TearDownTestSuite()
    {
        LoopbackServer_Stop(&whole);
        for (const char *ext : kFormats)
            std::remove((root + "/noise." + ext).c_str());
        for (const char *name : {"note.txt", "corrupt.png", "page.html", "paused0.png", "paused1.png", "paused2.png",
                             "paused3.png"})
            std::remove((root + "/" + name).c_str());
        rmdir(root.c_str());
    }
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 32 << 20;
        return o;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        ASSERT_FALSE(root.empty());
        ASSERT_GT(whole.port, 0) << "http.server did not start";
        ASSERT_TRUE(LoopbackServer_Start(&paced, {NetHost_ServerScript("throttled_server.py"), root}));
        for (const char *ext : kFormats)
            ASSERT_FALSE(FileContents(root + "/noise." + ext).empty()) << "ImageMagick made no " << ext;
    }
    void TearDown() override
    {
        LayoutStandIns_SetDefaults();
        LoopbackServer_Stop(&paced);
        NetHost_Stop();
        EngineTest::TearDown();
    }
    std::string Whole(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(whole.port) + "/" + path;
    }
    std::string Paced(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(paced.port) + "/" + path;
    }
    static constexpr const char *kFormats[] = {"gif", "jpg", "png", "bmp", "ico", "wbmp", "mng"};
    static constexpr const char *kTypes[] = {"image/gif", "image/jpeg", "image/png", "image/bmp",
                                              "image/x-icon", "image/vnd.wap.wbmp", "video/x-mng"};
    LoopbackServer paced;
};

std::string PageOfImagesTest::root;
LoopbackServer PageOfImagesTest::whole;

struct ImageEvents {
    std::vector<std::pair<int32_t, void *>> seen;
    int32_t after_page_load = 0;   // image events that came after the page's "load" was posted
    int32_t most_decoders = 0;     // running at once, at any step or event
    int32_t most_decoding = 0;     // resources in state 5 at once
};
ImageEvents gImageEvents;
int32_t (*gRunTimers)(PageView *) = nullptr;

// The decoders running now, from the registry's counter and the states.
void sample_decoders(PageView *view)
{
    int32_t running = view->registry ? view->registry->decode_counters[1] : 0;
    gImageEvents.most_decoders = std::max(gImageEvents.most_decoders, running);
    int32_t decoding = 0;
    PageView_FindResource(view, nullptr, [](ViewResource *res, void *context) {
        if (res->current_kind == RESOURCE_IMAGE)
            *(int32_t *)context += ViewResource_Image(res)->state == ImgDecoding;
        return 0;
    }, &decoding);
    gImageEvents.most_decoding = std::max(gImageEvents.most_decoding, decoding);
}
void record_image_event(PageView *view, int32_t type, void *owner)
{
    gImageEvents.seen.emplace_back(type, owner);
    gImageEvents.after_page_load += (view->flags & VIEW_LOAD_POSTED) != 0;
    sample_decoders(view);
}
// Every page-view step runs the timers after its decode rounds.
int32_t sample_then_run_timers(PageView *view)
{
    sample_decoders(view);
    return gRunTimers(view);
}

TEST_F(PageOfImagesTest, EveryImagePostsOneEvent)
{
    // What each IMG shows: 1 an image (one load event), 0 a broken one (one
    // error event), -1 refused (no event, no request).
    std::vector<std::pair<std::string, int>> images;
    for (int i : {2, 3, 4, 6})   // the largest: PNG, BMP, ICO, MNG
        images.emplace_back(Paced(std::string("noise.") + kFormats[i] + "?trickle=12&amp;type=" + kTypes[i]), 1);
    for (size_t i = 0; i < std::size(kFormats); i++) {
        images.emplace_back(Paced(std::string("noise.") + kFormats[i] + "?nolength=1&amp;type=" + kTypes[i]), 1);
        images.emplace_back(Whole(std::string("noise.") + kFormats[i]), 1);
    }
    images.emplace_back(Whole("missing.png"), 0);
    images.emplace_back(Whole("note.txt"), 0);
    images.emplace_back(Whole("corrupt.png"), 0);
    images.emplace_back("page.html", -1);
    std::string page = "<!DOCTYPE html><html><body>\n";
    for (const auto &image : images)
        page += "<img src=\"" + image.first + "\" width=\"10\" height=\"10\">\n";
    Write("page.html", page + "</body></html>\n");

    gImageEvents = ImageEvents();
    LayoutStandIns.image_event = record_image_event;
    gRunTimers = LayoutStandIns.run_timers;
    LayoutStandIns.run_timers = sample_then_run_timers;
    PageRenderOptions options;
    options.images_at_once = 4;
    PageRender r;
    ASSERT_TRUE(PageRender_Load(&r, Paced("page.html"), options)) << r.error;
    PageView *view = &PageRender_Frame(&r)->page_view;
    // The view's image resources by URL.
    std::map<std::string, ViewResource *> resources;
    PageView_FindResource(view, nullptr, [](ViewResource *res, void *context) {
        if (res->current_kind == RESOURCE_IMAGE && res->url)
            (*(std::map<std::string, ViewResource *> *)context)[Atom_Text(res->url)] = res;
        return 0;
    }, &resources);
    for (const auto &image : images) {
        std::string url = image.first;
        for (size_t at; (at = url.find("&amp;")) != std::string::npos;)
            url.replace(at, 5, "&");
        if (url.find(':') == std::string::npos)
            url = Paced(url);
        SCOPED_TRACE(url);
        ASSERT_EQ(1u, resources.count(url));
        ViewResource *res = resources[url];
        ImageUse *use = ImageResource_FirstUse(view, res);
        ASSERT_NE(nullptr, use);
        EXPECT_EQ(nullptr, ImageUse_Next(view, use));
        int loads = 0, errors = 0;
        for (const auto &e : gImageEvents.seen) {
            loads += e.first == IMAGE_EVENT_LOAD && e.second == use->owner;
            errors += e.first == IMAGE_EVENT_ERROR && e.second == use->owner;
        }
        ViewImagePart *part = ViewResource_Image(res);
        switch (image.second) {
        case 1:
            EXPECT_EQ(1, loads);
            EXPECT_EQ(0, errors);
            EXPECT_EQ(48, part->intrinsic_width);
            EXPECT_FALSE(part->image_flags & ImageFlag::Broken);
            break;
        case 0:
            EXPECT_EQ(0, loads);
            EXPECT_EQ(1, errors);
            EXPECT_TRUE(part->image_flags & ImageFlag::Broken);
            break;
        default:
            EXPECT_EQ(0, loads + errors);
            EXPECT_TRUE(part->image_flags & ImageFlag::Refused);
            EXPECT_EQ(nullptr, res->load);
            break;
        }
    }
    // The page's own "load" waits for every image's load or error.
    EngineContext *ctx = PageRender_Context(&r);
    EXPECT_TRUE(EngineContext_RunUntil(
        ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [&] { return (view->flags & VIEW_LOAD_POSTED) != 0; }, 60000));
    EXPECT_EQ(0, gImageEvents.after_page_load);
    // The four trickled images hold the four decoders for seconds.
    EXPECT_EQ(4, gImageEvents.most_decoders);
    EXPECT_LE(gImageEvents.most_decoding, 4);
    // The page was asked for once: its own URL as an image made no request.
    int page_requests = 0;
    for (const std::string &line : LoopbackServer_Ask(&paced, "log"))
        page_requests += line.rfind("request /page.html", 0) == 0;
    EXPECT_EQ(1, page_requests);
    std::vector<uint32_t> pixels = PageRender_Paint(&r, 0, nullptr);
    EXPECT_FALSE(pixels.empty());
}

// The fifth image of a page waits in state 4 while four decoders run. The
// page's images lie outside the view and are deferred until asked for.
// Four PNGs are asked for: they send their first 300 bytes and pause, so
// that their decoders run wanting more data (and hold the connection
// pool's four connections). Then the fifth (a data:
// URL, which needs no connection) is asked for: it is probed and waits for
// a decoder. Released, the four end and the fifth decodes; every image
// posts one load event.
TEST_F(PageOfImagesTest, FifthImageWaitsForADecoder)
{
    const std::string fifth = "data:image/gif;base64," + CommandOutput("base64 -w0 " + root + "/noise.gif");
    ASSERT_GT(fifth.size(), 40u);
    // Far below the view: the view's own rebinding starts none of them.
    std::string page = "<!DOCTYPE html><html><body><div style=\"height: 5000px\"></div>\n";
    // A paused answer holds back later requests of its path: one path each.
    const std::string png = FileContents(root + "/noise.png");
    for (int i = 0; i < 4; i++) {
        Write("paused" + std::to_string(i) + ".png", png);
        page += "<img src=\"" + Paced("paused" + std::to_string(i) + ".png?pause=300") +
                "\" width=\"10\" height=\"10\">\n";
    }
    page += "<img src=\"" + fifth + "\" width=\"10\" height=\"10\">\n";
    Write("waits.html", page + "</body></html>\n");

    gImageEvents = ImageEvents();
    LayoutStandIns.image_event = record_image_event;
    PageRenderOptions options;
    options.images_at_once = 4;
    options.image_defer_distance = 0;   // nothing loads until asked for
    PageRender r;
    bool loaded = PageRender_Load(&r, Paced("waits.html"), options);
    std::remove((root + "/waits.html").c_str());
    ASSERT_TRUE(loaded) << r.error;
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    EngineContext *ctx = frame->window->context;
    std::vector<ImageUse *> uses;   // the four PNGs' first, then the fifth's
    struct Found {
        PageView *view;
        std::vector<ImageUse *> *uses;
    } found = {view, &uses};
    PageView_FindResource(view, nullptr, [](ViewResource *res, void *context) {
        auto *f = (Found *)context;
        if (res->current_kind == RESOURCE_IMAGE && res->url)
            if (ImageUse *use = ImageResource_FirstUse(f->view, res))
                f->uses->push_back(use);
        return 0;
    }, &found);
    ASSERT_EQ(5u, uses.size());
    auto resource = [&](size_t i) { return ViewResource_Image(ImageUse_Resource(view, uses[i])); };
    auto is_fifth = [&](ImageUse *u) {
        return std::string(Atom_Text(ImageUse_Resource(view, u)->url)).rfind("data:", 0) == 0;
    };
    std::stable_partition(uses.begin(), uses.end(), [&](ImageUse *u) { return !is_fifth(u); });
    ASSERT_TRUE(is_fifth(uses[4]));
    for (size_t i = 0; i < 5; i++)
        ASSERT_EQ(ImgDeferred, resource(i)->state) << i;
    auto run_until = [&](const std::function<bool()> &done) {
        return EngineContext_RunUntil(ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); }, done,
                                      60000);
    };
    auto running = [&] { return view->registry->decode_counters[1]; };
    auto decoding = [&] {
        int n = 0;
        for (size_t i = 0; i < 4; i++)
            n += resource(i)->state == ImgDecoding;
        return n;
    };
    for (size_t i = 0; i < 4; i++)
        ASSERT_NE(nullptr, PageView_MoveImageUses(view, uses[i], 1));
    ASSERT_TRUE(run_until([&] { return decoding() == 4; }));
    EXPECT_EQ(4, running());
    // The server holds each answer after its first bytes.
    ASSERT_TRUE(run_until([&] {
        int paused = 0;
        for (const std::string &line : LoopbackServer_Ask(&paced, "log"))
            paused += line.rfind("paused /paused", 0) == 0;
        return paused == 4;
    }));
    ASSERT_NE(nullptr, PageView_MoveImageUses(view, uses[4], 1));
    ASSERT_TRUE(run_until([&] { return resource(4)->state >= ImgSized; }));
    EXPECT_EQ(ImgSized, resource(4)->state);
    EXPECT_TRUE(resource(4)->image_flags & ImageFlag::SizeKnown);
    EXPECT_EQ(4, running());
    EXPECT_EQ(4, decoding());
    for (int i = 0; i < 4; i++)
        LoopbackServer_Ask(&paced, "release /paused" + std::to_string(i) + ".png");
    ASSERT_TRUE(run_until([&] {
        for (size_t i = 0; i < 5; i++)
            if (resource(i)->state != ImgIdle)
                return false;
        return true;
    }));
    EXPECT_EQ(0, running());
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(48, resource(i)->intrinsic_width);
        EXPECT_TRUE(resource(i)->image_flags & ImageFlag::FrameReady);
        int loads = 0, errors = 0;
        for (const auto &e : gImageEvents.seen) {
            loads += e.first == IMAGE_EVENT_LOAD && e.second == uses[i]->owner;
            errors += e.first == IMAGE_EVENT_ERROR && e.second == uses[i]->owner;
        }
        EXPECT_EQ(1, loads);
        EXPECT_EQ(0, errors);
    }
    EXPECT_LE(gImageEvents.most_decoders, 4);
}

}  // namespace
