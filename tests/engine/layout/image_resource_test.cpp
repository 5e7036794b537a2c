// image_resource_test.cpp: the image steps of a page view's image
// resources: probing and decode-size limits, the decoder count limit, one
// load or error event per image, animation on the test clock, the
// off-screen release and the engine's memory release.
//
// Images come from memory loads whose bytes the test writes (so a load can
// stop half-way) or from nginx; animated GIFs are made by ImageMagick.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/image/image.h"
#include "engine/image/image_decoder.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/http_cache.h"
#include "engine/net/http_handler.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/style/layout_style.h"
#include "support/command_output.h"
#include "support/file_contents.h"
#include "support/image_decode.h"
#include "support/net_host.h"
#include "support/test_paths.h"
#include "support/test_host.h"
#include "support/view_page.h"

namespace {

std::vector<std::pair<int32_t, void *>> gEvents;
void record_event(PageView *, int32_t type, void *owner) { gEvents.emplace_back(type, owner); }

void put32(std::string *s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->push_back((char)(v >> (8 * i)));
}

// A 24-bit BMP of w x h; without pixels only its 54-byte head.
std::string Bmp(int32_t w, int32_t h, bool pixels = true)
{
    int64_t row = ((int64_t)w * 3 + 3) & ~3;
    std::string s = "BM";
    put32(&s, (uint32_t)(54 + row * h));
    put32(&s, 0);
    put32(&s, 54);
    put32(&s, 40);
    put32(&s, (uint32_t)w);
    put32(&s, (uint32_t)h);
    put32(&s, 1 | (24 << 16));
    put32(&s, 0);
    put32(&s, (uint32_t)(row * h));
    put32(&s, 2835);
    put32(&s, 2835);
    put32(&s, 0);
    put32(&s, 0);
    if (pixels)
        s.append((size_t)(row * h), '\x40');
    return s;
}

// An animated GIF made by ImageMagick: frames of 4 x 4, delay 0, the loop count given.
std::string Gif(int frames, int loops)
{
    std::string command = "convert -delay 0 -loop " + std::to_string(loops) + " -size 4x4";
    const char *colours[] = {"red", "green", "blue", "white"};
    for (int i = 0; i < frames; i++)
        command += std::string(" xc:") + colours[i % 4];
    return CommandOutput(command + " gif:-");
}

// A decoder whose probe answers a set size (fitted to the maxima, as the
// real probes do) and records the maxima it was given.
struct FakeProbe {
    int32_t width = 0, height = 0;
    std::vector<std::pair<int32_t, int32_t>> maxima;
} gFake;
int fake_probe(const uint8_t *, int32_t available, int32_t total, int32_t mw, int32_t mh, int32_t *w, int32_t *h)
{
    gFake.maxima.emplace_back(mw, mh);
    if (available < 26)
        return total >= 0 && available >= total ? PROBE_NO : PROBE_NEED_MORE;
    *w = gFake.width;
    *h = gFake.height;
    Image_FitSize(w, h, mw, mh);
    return PROBE_MATCH;
}

class ImageResourceTest : public ViewPageTest {
protected:
    static void SetUpTestSuite() { StartServer({{"page.html", "<p>p</p>\n"}, {"bad.png", "not a png at all, really not"}}); }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        ASSERT_TRUE(Open("/page.html"));
        gEvents.clear();
        LayoutStandIns.image_event = record_event;
        view->flags |= VIEW_IMAGE_EVENTS;
        registry = view->registry;
        saved_limits_at_once = registry->images_at_once;
        std::memcpy(saved_limits, registry->image_limits, sizeof saved_limits);
    }
    void TearDown() override
    {
        for (ViewResource *r : made)
            PageView_FreeResource(view, r);
        registry->images_at_once = saved_limits_at_once;
        std::memcpy(registry->image_limits, saved_limits, sizeof saved_limits);
        LayoutStandIns_SetDefaults();
        ViewPageTest::TearDown();
    }
    // An image resource on a memory load of the media type, with one element use.
    ViewResource *Memory(int32_t type, const std::string &bytes, bool end = true)
    {
        Atom url = Url("/m" + std::to_string(made.size()));
        LoadHandle *load = nullptr;
        ViewResource *r = nullptr;
        EXPECT_EQ(0, Loader_CreateMemoryResource(&ctx.loader, url, type, -2, 0, &load));
        EXPECT_EQ(0, PageView_CreateResource(view, RESOURCE_IMAGE, url, load, 0, &r));
        Atom_AddRef(url, -1);
        EXPECT_EQ(1, ImageResource_Init(view, r, 0, ImgAwaitType));
        if (!bytes.empty())
            EXPECT_EQ(1, LoadHandle_WriteData(load, bytes.data(), (int32_t)bytes.size()));
        if (end)
            LoadHandle_EndData(load);
        AddUse(r);
        made.push_back(r);
        return r;
    }
    // An image resource loading the URL (mode 2: always a new one), with one element use.
    ViewResource *Image(const std::string &url)
    {
        Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        LoadHandle *page = window->top_frame->document_load;
        LoadRequest request;
        EXPECT_EQ(0, Loader_CreateRequest(&request, window->top_frame->frame_class->loader, 0, METHOD_GET,
                                          page->job->url, atom, CHARSET_UTF8, page));
        Atom_AddRef(atom, -1);
        ViewResource *r = nullptr;
        EXPECT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_IMAGE, 0, 0, &r, 2)) << url;
        Loader_ReleaseRequest(&request);
        if (!r)
            return nullptr;
        EXPECT_EQ(1, ImageResource_Init(view, r, 0, ImgAwaitType));
        AddUse(r);
        made.push_back(r);
        return r;
    }
    // The text of a path's nginx URL.
    std::string UrlText(const std::string &path) const
    {
        Atom url = Url(path);
        std::string text = Atom_Text(url);
        Atom_AddRef(url, -1);
        return text;
    }
    ImageUse *AddUse(ViewResource *r)
    {
        ImageUse *u = (ImageUse *)NodeHeap_NewNode(&view->heap, ImageUse_NodeSize(IMAGE_USE_ELEMENT, 0));
        std::memset(u, 0, (size_t)ImageUse_NodeSize(IMAGE_USE_ELEMENT, 0));
        // An element record without boxes: the use has no box or rectangle.
        owners.push_back(std::make_unique<LayoutRecord>());
        u->owner = owners.back().get();
        owner_of[r] = u->owner;
        u->paint_cache[0] = u->paint_cache[1] = -1;
        NodeHeap_InsertBefore(&view->heap, r, nullptr, u);
        return u;
    }
    // Start steps until the step has nothing to do at once.
    void Start(ViewResource *r)
    {
        for (int i = 0; i < 20 && ImageResource_StartStep(view, r) == 0; i++) {
        }
    }
    // Start and decode steps until neither has more to do now.
    void Steps(ViewResource *r)
    {
        for (int i = 0; i < 200; i++) {
            int progress = 0;
            int32_t a = ImageResource_StartStep(view, r);
            int32_t b = ImageResource_DecodeStep(view, r, &progress);
            if (a != 0 && b != 0 && !progress)
                break;
        }
    }
    int Events(ViewResource *r, int32_t type) const
    {
        int n = 0;
        for (const auto &e : gEvents)
            n += e.first == type && e.second == owner_of.at(r);
        return n;
    }
    static ViewImagePart *P(ViewResource *r) { return ViewResource_Image(r); }

    PageModuleRegistry *registry = nullptr;
    int32_t saved_limits_at_once = 0;
    int32_t saved_limits[6] = {};
    std::vector<ViewResource *> made;
    std::vector<std::unique_ptr<LayoutRecord>> owners;
    std::map<ViewResource *, void *> owner_of;
};

TEST_F(ImageResourceTest, ProbingWaitsForDataAndFitsTheLimits)
{
    ImageDecoder fake = *ImageDecoder_Find(registry, IMAGE_TYPE_BMP)->decoder;
    fake.probe = fake_probe;
    PageDecoderRow *row = const_cast<PageDecoderRow *>(ImageDecoder_Find(registry, IMAGE_TYPE_BMP));
    const ImageDecoder *real = row->decoder;
    row->decoder = &fake;
    struct Case {
        const char *name;
        int32_t width, height, decoded_limit;
        int broken;
        int32_t decode_width, decode_height;
        std::vector<std::pair<int32_t, int32_t>> maxima;
    } cases[] = {
        {"halved twice", 1000, 1000, 100000, 0, 250, 250, {{-1, -1}, {-1, -1}, {500, 500}, {250, 250}}},
        {"fits", 300, 200, 100000, 0, 300, 200, {{-1, -1}, {-1, -1}}},
        {"no width", 0, 10, -1, 1, -1, -1, {{-1, -1}}},
        {"too wide", 40000, 10, -1, 1, -1, -1, {{-1, -1}}},
        // Unlimited by the settings, the largest frame block still bounds it.
        {"too many pixels to hold", 32767, 32767, -1, 1, -1, -1, {{-1, -1}, {-1, -1}}},
        {"halved to nothing", 1000, 1, 10, 1, -1, -1, {{-1, -1}, {-1, -1}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        gFake = FakeProbe();
        gFake.width = c.width;
        gFake.height = c.height;
        registry->image_limits[5] = c.decoded_limit;
        gEvents.clear();
        ViewResource *r = Memory(IMAGE_TYPE_BMP, Bmp(c.width, c.height, false));
        Start(r);
        EXPECT_EQ(c.broken, (P(r)->image_flags & ImageFlag::Broken) ? 1 : 0);
        EXPECT_EQ(c.broken ? ImgIdle : ImgSized, P(r)->state);
        EXPECT_EQ(c.broken, Events(r, IMAGE_EVENT_ERROR));
        EXPECT_EQ(c.decode_width, P(r)->decode_width);
        EXPECT_EQ(c.decode_height, P(r)->decode_height);
        EXPECT_EQ(c.maxima, gFake.maxima);
    }
    // 20 bytes of a running load are not probed; once the load ends they are.
    gFake = FakeProbe();
    gFake.width = gFake.height = 10;
    gEvents.clear();
    ViewResource *r = Memory(IMAGE_TYPE_BMP, std::string(20, 'x'), false);
    Start(r);
    EXPECT_EQ(ImgProbing, P(r)->state);
    EXPECT_TRUE(gFake.maxima.empty());
    LoadHandle_EndData(r->load);
    Start(r);
    EXPECT_EQ(1u, gFake.maxima.size());
    EXPECT_TRUE(P(r)->image_flags & ImageFlag::Broken);   // too short for this format
    EXPECT_EQ(1, Events(r, IMAGE_EVENT_ERROR));
    row->decoder = real;
}

TEST_F(ImageResourceTest, AtMostFourDecodersRunAndEachImagePostsOneEvent)
{
    registry->images_at_once = 4;
    std::string whole = Bmp(40, 40);
    std::vector<ViewResource *> images;
    for (int i = 0; i < 5; i++)
        images.push_back(Memory(IMAGE_TYPE_BMP, whole.substr(0, 200), false));
    for (ViewResource *r : images)
        Steps(r);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(ImgDecoding, P(images[i])->state) << i;
    EXPECT_EQ(ImgSized, P(images[4])->state);
    EXPECT_EQ(4, registry->decode_counters[1]);
    // One finishes: the fifth gets its slot.
    ASSERT_EQ(1, LoadHandle_WriteData(images[0]->load, whole.data() + 200, (int32_t)whole.size() - 200));
    LoadHandle_EndData(images[0]->load);
    Steps(images[0]);
    EXPECT_EQ(ImgIdle, P(images[0])->state);
    EXPECT_EQ(3, registry->decode_counters[1]);
    Steps(images[4]);
    EXPECT_EQ(ImgDecoding, P(images[4])->state);
    for (int i = 1; i < 5; i++) {
        ASSERT_EQ(1, LoadHandle_WriteData(images[i]->load, whole.data() + 200, (int32_t)whole.size() - 200));
        LoadHandle_EndData(images[i]->load);
    }
    for (int round = 0; round < 3; round++)
        for (ViewResource *r : images)
            Steps(r);
    EXPECT_EQ(0, registry->decode_counters[1]);
    for (ViewResource *r : images) {
        EXPECT_EQ(ImgIdle, P(r)->state);
        EXPECT_EQ(1, Events(r, IMAGE_EVENT_LOAD));
        EXPECT_EQ(0, Events(r, IMAGE_EVENT_ERROR));
        EXPECT_FALSE(P(r)->image_flags & ImageFlag::Broken);
        EXPECT_EQ(40, P(r)->intrinsic_width);
    }
    // A decoding image whose load went away fails and gives its decoder slot back.
    ViewResource *lost = Memory(IMAGE_TYPE_BMP, whole.substr(0, 200), false);
    Steps(lost);
    ASSERT_EQ(ImgDecoding, P(lost)->state);
    EXPECT_EQ(1, registry->decode_counters[1]);
    LoadHandle_Release(lost->load);
    lost->load = nullptr;
    Steps(lost);
    EXPECT_TRUE(P(lost)->image_flags & ImageFlag::Broken);
    EXPECT_EQ(1, Events(lost, IMAGE_EVENT_ERROR));
    EXPECT_EQ(0, registry->decode_counters[1]);
    EXPECT_EQ(nullptr, P(lost)->instance);
    // Corrupt data, a type without a decoder and a load without data: broken, one error each.
    ViewResource *corrupt = Memory(IMAGE_TYPE_BMP, "BM this is no bitmap header at all, no");
    ViewResource *unsupported = Memory(MEDIA_TEXT_HTML, "<p>html</p> and more text to probe");
    ViewResource *empty = Memory(IMAGE_TYPE_BMP, "");
    for (ViewResource *r : {corrupt, unsupported, empty}) {
        Steps(r);
        Steps(r);
        EXPECT_TRUE(P(r)->image_flags & ImageFlag::Broken);
        EXPECT_EQ(ImgIdle, P(r)->state);
        EXPECT_EQ(1, Events(r, IMAGE_EVENT_ERROR));
        EXPECT_EQ(0, Events(r, IMAGE_EVENT_LOAD));
    }
}

// Limits that grow restart a running decode at the larger size; limits that
// shrink never restart it.
TEST_F(ImageResourceTest, ALargerDecodeSizeRestartsTheDecode)
{
    registry->image_limits[5] = 2500;
    std::string whole = Bmp(100, 100);
    ViewResource *r = Memory(IMAGE_TYPE_BMP, whole.substr(0, 300), false);
    Steps(r);
    ASSERT_EQ(ImgDecoding, P(r)->state);
    EXPECT_EQ(50, P(r)->decode_width);
    registry->image_limits[5] = 900;   // smaller: kept
    P(r)->image_flags &= ~ImageFlag::DecodeSizeSet;
    ctx.flags &= ~CONTEXT_RUN_AGAIN;
    Steps(r);
    EXPECT_EQ(ImgDecoding, P(r)->state);
    EXPECT_EQ(50, P(r)->decode_width);
    EXPECT_TRUE(P(r)->image_flags & ImageFlag::DecodeSizeSet);
    EXPECT_FALSE(ctx.flags & CONTEXT_RUN_AGAIN);
    registry->image_limits[5] = -1;    // larger: restarted
    P(r)->image_flags &= ~ImageFlag::DecodeSizeSet;
    int progress = 0;
    (void)ImageResource_DecodeStep(view, r, &progress);
    EXPECT_EQ(ImgAwaitType, P(r)->state);
    EXPECT_EQ(100, P(r)->decode_width);
    EXPECT_EQ(100, P(r)->decode_height);
    EXPECT_FALSE(P(r)->image_flags & ImageFlag::Held);
    EXPECT_TRUE(ctx.flags & CONTEXT_RUN_AGAIN);
    EXPECT_EQ(0, registry->decode_counters[1]);
    ASSERT_EQ(1, LoadHandle_WriteData(r->load, whole.data() + 300, (int32_t)whole.size() - 300));
    LoadHandle_EndData(r->load);
    Steps(r);
    EXPECT_EQ(ImgIdle, P(r)->state);
    EXPECT_EQ(100, ((const ImageRecord *)P(r)->image->block)->frame0.width);
    EXPECT_EQ(1, Events(r, IMAGE_EVENT_LOAD));
}

// Image display held: the data is loaded, the load event posted once, nothing decoded.
TEST_F(ImageResourceTest, AHeldImagePostsItsLoadEventWithoutDecoding)
{
    window->image_display = 1;
    uint32_t saved = view->flags;
    view->flags &= ~VIEW_NO_ROOT_WIDGET;
    ViewResource *r = Memory(IMAGE_TYPE_BMP, Bmp(8, 8));
    EXPECT_TRUE(P(r)->image_flags & ImageFlag::Held);
    Steps(r);
    Steps(r);
    EXPECT_EQ(ImgSized, P(r)->state);
    EXPECT_EQ(nullptr, P(r)->instance);
    EXPECT_EQ(0, ((const ImageRecord *)P(r)->image->block)->frame_count);
    EXPECT_EQ(1, Events(r, IMAGE_EVENT_LOAD));
    view->flags = saved;
    window->image_display = 0;
}

// An http page naming a local file as an image: refused before any load,
// whether the file exists or not.
TEST_F(ImageResourceTest, LocalFileOfANetworkPageIsRefusedBeforeAnyLoad)
{
    int32_t loads = window->all_loads;
    for (const char *url : {"file:///etc/hostname", "file:///no/such/file.png"}) {
        LoadRequest request;
        ASSERT_EQ(0, MakeRequest(&request, "/x.png"));
        Atom file = Atom_Intern(url, (int32_t)std::strlen(url), 0);
        Atom_AddRef(request.url, -1);
        request.url = file;
        ViewResource *r = nullptr;
        EXPECT_EQ(-2, PageView_RequestResource(view, &request, RESOURCE_IMAGE, 0, 0, &r, 2)) << url;
        EXPECT_EQ(nullptr, r);
        Loader_ReleaseRequest(&request);
        EXPECT_EQ(loads, window->all_loads);
    }
}

TEST_F(ImageResourceTest, AnimationLoopsOnTheTestClock)
{
    registry->image_limits[1] = 100;   // minimum frame delay
    registry->image_limits[0] = -1;
    struct Case {
        int loops;
        int ends;   // 1: stops on the last frame after `loops` loops
    } cases[] = {{2, 1}, {0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.loops);
        std::string gif = Gif(3, c.loops);
        ASSERT_GT(gif.size(), 30u);
        TestHost_SetTickCount(10000);
        ViewResource *r = Memory(IMAGE_TYPE_GIF, gif);
        P(r)->image_flags |= ImageFlag::Shown;
        std::vector<int32_t> shown;
        uint32_t now = 10000;
        for (int tick = 0; tick < 12; tick++) {
            Steps(r);
            EXPECT_LE(P(r)->frames_ahead, 2);
            int32_t delay = ImageResource_AnimateStep(view, r);
            Steps(r);
            EXPECT_LE(P(r)->frames_ahead, 2);
            const ImageRecord *rec = (const ImageRecord *)P(r)->image->block;
            shown.push_back(rec->current_frame);
            if (P(r)->image_flags & ImageFlag::AnimationEnded)
                break;
            // Frames of delay 0 show for the minimum delay.
            if (rec->current_frame >= 0 && !(P(r)->image_flags & ImageFlag::FrameWait))
                EXPECT_EQ(100, (int32_t)(P(r)->next_frame_time - (int32_t)now)) << tick;
            EXPECT_LE(delay, 100);
            now += 100;
            TestHost_SetTickCount(now);
        }
        const ImageRecord *rec = (const ImageRecord *)P(r)->image->block;
        if (c.ends) {
            EXPECT_TRUE(P(r)->image_flags & ImageFlag::AnimationEnded);
            EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0, 1, 2, 2}), shown);
            EXPECT_EQ(2, rec->current_frame);
        } else {
            EXPECT_FALSE(P(r)->image_flags & ImageFlag::AnimationEnded);
            EXPECT_EQ(12u, shown.size());
            EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2}), shown);
        }
    }
    // A still image: state 0, frame 0 and ended after its first animation step.
    ViewResource *still = Memory(IMAGE_TYPE_BMP, Bmp(8, 8));
    P(still)->image_flags |= ImageFlag::Shown;
    Steps(still);
    EXPECT_EQ(ImgIdle, P(still)->state);
    (void)ImageResource_AnimateStep(view, still);
    EXPECT_TRUE(P(still)->image_flags & ImageFlag::AnimationEnded);
    EXPECT_EQ(0, ((const ImageRecord *)P(still)->image->block)->current_frame);
}

// An animation of many frames that changes small parts with every disposal,
// and ImageMagick's composed frames of it (RGBA, one after another).
struct Animation {
    std::string gif, frames;
    int32_t count = 0, width = 0, height = 0;
};
Animation MakeAnimation(int32_t count, int32_t width, int32_t height, int32_t loops)
{
    Animation a;
    a.count = count;
    a.width = width;
    a.height = height;
    char path[] = "/tmp/qv-animation-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return a;
    close(fd);
    std::string make = "/usr/bin/python3 " + TestPaths_Source() + "/tests/engine/image/make_animation.py " +
                       path + " " + std::to_string(count) + " " + std::to_string(width) + " " +
                       std::to_string(height) + " " + std::to_string(loops);
    int status = -1;
    (void)CommandOutput(make, &status);
    if (status == 0) {
        a.gif = FileContents(path);
        a.frames = CommandOutput(std::string("convert ") + path + " -coalesce -depth 8 RGBA:-");
    }
    unlink(path);
    return a;
}

// Pixels of the frame that differ from ImageMagick's; transparent pixels
// compare by their transparency alone. A frame already converted into a
// display format of fewer bits may differ by that format's step.
int64_t DiffersFromOracle(HeapHandle image, int32_t index, const Animation &a, int32_t oracle_index)
{
    int32_t w = 0, h = 0;
    std::vector<uint8_t> got = FrameRgba(image, index, &w, &h);
    const ImageFrame *f = Image_LockFrame(image, index);
    const int step = (f->flags & IMAGE_FRAME_CONVERTED) && f->descriptor && f->descriptor->bytes_per_pixel < 4 ? 8 : 0;
    Image_UnlockFrame(image, index);
    const size_t size = (size_t)a.width * a.height * 4;
    if (w != a.width || h != a.height || got.size() != size || a.frames.size() < size * (oracle_index + 1))
        return -1;
    const uint8_t *want = (const uint8_t *)a.frames.data() + size * oracle_index;
    int64_t bad = 0;
    for (size_t i = 0; i < size; i += 4) {
        bool clear = want[i + 3] == 0, differs = clear != (got[i + 3] == 0);
        for (size_t c = 0; c < 3 && !clear; c++)
            differs |= std::abs((int)got[i + c] - (int)want[i + c]) > step;
        bad += differs;
    }
    return bad;
}

TEST_F(ImageResourceTest, AnimationHoldsFewFramesAndEveryLoopShowsTheSamePictures)
{
    registry->image_limits[0] = registry->image_limits[1] = -1;   // the file's own delays
    const int32_t kFrames = 24, kLoops = 3, kWidth = 40, kHeight = 30;
    // Each frame takes a tick of the clock; a frame not ready yet a few more.
    const int kMostTicks = kFrames * kLoops * 6;
    Animation a = MakeAnimation(kFrames, kWidth, kHeight, kLoops);
    ASSERT_FALSE(a.gif.empty());
    ASSERT_EQ((size_t)kFrames * kWidth * kHeight * 4, a.frames.size());
    // The whole file at once, or a piece of it with each tick of the clock.
    for (size_t piece : {a.gif.size(), (size_t)97}) {
        SCOPED_TRACE(piece);
        uint32_t now = 10000;
        TestHost_SetTickCount(now);
        ViewResource *r = Memory(IMAGE_TYPE_GIF, a.gif.substr(0, piece), piece >= a.gif.size());
        P(r)->image_flags |= ImageFlag::Shown;
        size_t written = std::min(piece, a.gif.size());
        std::vector<int32_t> shown;
        int32_t most_held = 0;
        for (int tick = 0; tick < kMostTicks && !(P(r)->image_flags & ImageFlag::AnimationEnded); tick++) {
            if (written < a.gif.size()) {
                size_t n = std::min(piece, a.gif.size() - written);
                ASSERT_EQ(1, LoadHandle_WriteData(r->load, a.gif.data() + written, (int32_t)n));
                written += n;
                if (written == a.gif.size())
                    LoadHandle_EndData(r->load);
            }
            Steps(r);
            (void)ImageResource_AnimateStep(view, r);
            Steps(r);
            most_held = std::max(most_held, Image_FramesHeld(P(r)->image, nullptr));
            const int32_t cur = ((const ImageRecord *)P(r)->image->block)->current_frame;
            if (cur >= 0 && (shown.empty() || shown.back() != cur || (P(r)->image_flags & ImageFlag::AnimationEnded))) {
                shown.push_back(cur);
                ASSERT_EQ(0, DiffersFromOracle(P(r)->image, cur, a, cur)) << "frame " << cur << " shown " << shown.size();
            }
            int32_t next = P(r)->next_frame_time;
            now = (int32_t)(next - (int32_t)now) > 0 ? (uint32_t)next : now + 1;
            TestHost_SetTickCount(now);
        }
        EXPECT_TRUE(P(r)->image_flags & ImageFlag::AnimationEnded);
        std::vector<int32_t> expected;
        for (int loop = 0; loop < kLoops; loop++)
            for (int32_t k = 0; k < kFrames; k++)
                expected.push_back(k);
        expected.push_back(kFrames - 1);
        EXPECT_EQ(expected, shown);
        // The frame shown and the frames decoded ahead of it (two at most).
        const int32_t kMostFramesHeld = 3;
        EXPECT_LE(most_held, kMostFramesHeld);
    }
}

TEST_F(ImageResourceTest, MemoryReleaseTakesOffscreenImagesUnlessAStepRuns)
{
    std::string whole = Bmp(40, 40);
    ViewResource *r = Memory(IMAGE_TYPE_BMP, whole.substr(0, 200), false);
    Steps(r);
    ASSERT_EQ(ImgDecoding, P(r)->state);
    while (Request_Take(&ctx)) {
    }
    // A cached response nobody uses goes first (cache memory mode 2): no image is released.
    int32_t entries = 16, size = 1 << 20, data = 1 << 20;
    Cache_SetLimits(&ctx.net->cache, &entries, &size, &data, nullptr, nullptr, nullptr);
    LoadRequest request;
    ASSERT_EQ(0, MakeRequest(&request, "/bad.png"));
    ViewResource *cached = nullptr;
    ASSERT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &cached, 2));
    Loader_ReleaseRequest(&request);
    ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(cached->load); }));
    PageView_FreeResource(view, cached);
    ASSERT_NE(0, Cache_FindEvictable(&ctx.net->cache.memory.entries));
    ctx.cache_memory_mode = 2;
    ctx.image_busy = 1;   // mode 2 evicts even while an image step runs
    EXPECT_EQ(1, Engine_ReleaseMemory(&ctx, 4096));
    EXPECT_EQ(0, Cache_FindEvictable(&ctx.net->cache.memory.entries));
    EXPECT_EQ(ImgDecoding, P(r)->state);
    EXPECT_EQ(nullptr, Request_Take(&ctx));
    ctx.cache_memory_mode = 0;
    // While an image step runs, nothing is released and the error is at level 1.
    ctx.image_busy = 1;
    EXPECT_EQ(0, Engine_ReleaseMemory(&ctx, 4096));
    EXPECT_EQ(ImgDecoding, P(r)->state);
    const EngineRequest *error = Request_Take(&ctx);
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY_LEVEL1, Request_ErrorArgs(error)->code);
    EXPECT_EQ(4096, Request_ErrorArgs(error)->extra);
    ctx.image_busy = 0;
    // Otherwise the image (its use is off screen) stops decoding.
    EXPECT_EQ(1, Engine_ReleaseMemory(&ctx, 4096));
    EXPECT_EQ(ImgAwaitType, P(r)->state);
    EXPECT_TRUE(P(r)->image_flags & ImageFlag::Held);
    EXPECT_EQ(0, registry->decode_counters[1]);
    // Nothing left to release: the error at level 0.
    EXPECT_EQ(0, Engine_ReleaseMemory(&ctx, 100));
    error = Request_Take(&ctx);
    ASSERT_NE(nullptr, error);
    EXPECT_EQ(ENGINE_ERROR_NO_MEMORY, Request_ErrorArgs(error)->code);
}

// Images of the seven formats from the throttled server: trickled, without
// a length, or whole. At most four decoders run at once, each image posts
// one load event; a 404, a type without a decoder and corrupt data give one
// error each.
class ImageLoadsTest : public ImageResourceTest {
protected:
    static std::string Root()
    {
        static std::string root;
        if (root.empty()) {
            char pattern[] = "/tmp/qv_images_XXXXXX";
            root = mkdtemp(pattern) ? pattern : "/tmp";
        }
        return root;
    }
    // The seven formats made by ImageMagick, served whole by nginx and paced
    // by the throttled server from the same folder.
    static void SetUpTestSuite()
    {
        std::vector<std::pair<std::string, std::string>> files = {{"page.html", "<p>p</p>\n"},
                                                                  {"note.txt", "plain text, no image\n"}};
        for (const char *ext : {"gif", "jpg", "png", "bmp", "ico", "wbmp", "mng"}) {
            std::string name = std::string("noise.") + ext;
            std::string command = "convert -size 48x48 xc: +noise Random -depth 8 " + std::string(ext) + ":" +
                                  Root() + "/" + name;
            if (std::system(command.c_str()) == 0)
                files.emplace_back(name, FileContents(Root() + "/" + name));
        }
        files.emplace_back("corrupt.png", "\x89PNG\r\n\x1a\n but nothing after the signature is a PNG");
        StartServer(files);
    }
    static void TearDownTestSuite()
    {
        ImageResourceTest::TearDownTestSuite();
        for (const char *name : {"gif", "jpg", "png", "bmp", "ico", "wbmp", "mng"})
            std::remove((Root() + "/noise." + name).c_str());
        rmdir(Root().c_str());
    }
    void SetUp() override
    {
        ImageResourceTest::SetUp();
        ASSERT_TRUE(LoopbackServer_Start(&throttled, {NetHost_ServerScript("throttled_server.py"), Root()}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&throttled);
        ImageResourceTest::TearDown();
    }
    // An image of the throttled server (with a query), or of nginx.
    ViewResource *Paced(const std::string &path)
    {
        return Image("http://127.0.0.1:" + std::to_string(throttled.port) + path);
    }
    LoopbackServer throttled;
};

TEST_F(ImageLoadsTest, FourDecodersAtOnceAndOneEventPerImage)
{
    registry->images_at_once = 4;
    const char *types[][2] = {{"gif", "image/gif"},  {"jpg", "image/jpeg"}, {"png", "image/png"},
                              {"bmp", "image/bmp"},  {"ico", "image/x-icon"}, {"wbmp", "image/vnd.wap.wbmp"},
                              {"mng", "video/x-mng"}};
    // Slow loads hold the four decoders while the rest arrive whole.
    std::vector<ViewResource *> good;
    for (int i : {2, 3, 4, 6})   // the largest: PNG, BMP, ICO, MNG
        good.push_back(Paced(std::string("/noise.") + types[i][0] + "?trickle=12&type=" + types[i][1]));
    for (const auto &t : types) {
        good.push_back(Paced(std::string("/noise.") + t[0] + "?nolength=1&type=" + t[1]));
        good.push_back(Image(UrlText(std::string("/noise.") + t[0])));
    }
    ViewResource *missing = Image(UrlText("/missing.png"));
    ViewResource *unsupported = Image(UrlText("/note.txt"));
    ViewResource *corrupt = Image(UrlText("/corrupt.png"));
    int32_t most = 0;
    ASSERT_TRUE(Run([&] {
        most = std::max(most, registry->decode_counters[1]);
        for (ViewResource *r : made)
            if (!Events(r, IMAGE_EVENT_LOAD) && !Events(r, IMAGE_EVENT_ERROR))
                return false;
        return true;
    }));
    // (A fifth waiting in state 4 is shown on memory loads, where the test
    // sets the pace; here the network's timing decides which arrive together.)
    EXPECT_LE(most, 4);
    for (ViewResource *r : good) {
        EXPECT_EQ(1, Events(r, IMAGE_EVENT_LOAD)) << Atom_Text(r->url);
        EXPECT_EQ(0, Events(r, IMAGE_EVENT_ERROR)) << Atom_Text(r->url);
        EXPECT_FALSE(P(r)->image_flags & ImageFlag::Broken) << Atom_Text(r->url);
        EXPECT_EQ(48, P(r)->intrinsic_width) << Atom_Text(r->url);
    }
    for (ViewResource *r : {missing, unsupported, corrupt}) {
        EXPECT_EQ(1, Events(r, IMAGE_EVENT_ERROR)) << Atom_Text(r->url);
        EXPECT_EQ(0, Events(r, IMAGE_EVENT_LOAD)) << Atom_Text(r->url);
        EXPECT_TRUE(P(r)->image_flags & ImageFlag::Broken) << Atom_Text(r->url);
    }
}

}  // namespace
