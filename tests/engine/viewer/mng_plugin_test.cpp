// mng_plugin_test.cpp: the built-in MNG plug-in on the engine's registry,
// fed MNG files ImageMagick writes at run time: what it paints (the frame
// over its "bgcolor", scaled to a larger window), a one-frame file painted
// and its timer cleared, loop counts on the test host's clock (frames decoded anew each loop,
// and two frames held), the
// engine's deadline once the animation has finished, a tap with "href",
// and its arguments.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/image/image.h"
#include "engine/layout/layout_build.h"
#include "engine/viewer/mng_plugin.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/net_host.h"

#include "plugin_test_files.h"

namespace {

struct MemorySource {
    std::string bytes;
    static const char *Type(void *) { return "video/x-mng"; }
    static const uint8_t *Data(void *c, int64_t *n)
    {
        auto *m = (MemorySource *)c;
        *n = (int64_t)m->bytes.size();
        return (const uint8_t *)m->bytes.data();
    }
    // The stream counts as complete from the first query, because all its bytes are already in
    // memory; Show can run it to the end without waiting for more data.
    static int32_t State(void *) { return PLUGIN_SOURCE_COMPLETE; }
    static int64_t Expected(void *c) { return (int64_t)((MemorySource *)c)->bytes.size(); }
    // The source carries this object's address, not a copy of the bytes, so the MemorySource has
    // to outlive the stream. The fixture holds it as a member for that reason.
    PluginStreamSource Source() { return {this, Type, Data, nullptr, State, Expected, nullptr}; }
};

// Global because new_temp_name takes no arguments and so has no way to reach the fixture; SetUp
// gives it the folder.
std::string temp_folder;
char *new_temp_name() { return PluginTest_NewTempName(temp_folder, "mng"); }

// What the plug-in drew: fills and images (their pixels as 0xRRGGBB).
struct Drawn {
    // Colours only: a test can tell which colours were filled and how often, but not where.
    std::vector<uint32_t> fills;
    struct Image {
        int32_t width, height;
        std::vector<uint32_t> pixels;
    };
    std::vector<Image> images;
    int invalidations = 0;
} drawn;

DisplayView create_view(DisplayView, int32_t, int32_t, DocumentFrame *, int32_t, void *) { return (DisplayView)0x77; }
void destroy_view(DisplayView) {}
void fill_rect(DisplayView, DisplayGc, const Rect *, uint32_t colour) { drawn.fills.push_back(colour); }
// Copies the frame at its own size into a 32-bit frame and masks off the top byte, so tests
// compare plain 0xRRGGBB values whatever format the plug-in draws in. If the copy or the lock
// fails, the image is still recorded with its size but with no pixels.
void draw_image(DisplayView, DisplayGc, ImageFrame *frame, const Rect *, int32_t, int32_t)
{
    Drawn::Image image = {frame->width, frame->height, {}};
    ImageFrame copy = {};
    ImageFrame_SetFormat(&copy, PIXEL_RGB32);
    if (ImageFrame_MakeScaledCopy(&copy, PIXEL_RGB32, frame->width, frame->height, frame)) {
        auto *pixels = (uint32_t *)ImageFrame_LockPixels(&copy, nullptr, nullptr);
        // Rows lie row_bytes apart, which need not be width times 4, so the start of a row is
        // found in bytes before it is indexed by pixel.
        for (int32_t y = 0; pixels && y < copy.height; y++)
            for (int32_t x = 0; x < copy.width; x++)
                image.pixels.push_back(((uint32_t *)((uint8_t *)pixels + (int64_t)y * copy.row_bytes))[x] & 0xffffff);
        if (pixels)
            ImageFrame_UnlockPixels(&copy);
        ImageFrame_ReleasePixels(&copy);
    }
    drawn.images.push_back(image);
}
int invalidate_rect(DisplayView, const Rect *)
{
    drawn.invalidations++;
    return 1;
}
void flush_repaint(DisplayView) {}

std::vector<std::string> submitted;
// Stands in for the engine's submit hook: it notes the request as text and reports success, so no
// page is loaded. A missing target is written as "-", which keeps it apart from a named one.
int16_t record_submit(PluginRegistry *, PluginInstance *, const PluginUrlRequest *q)
{
    submitted.push_back(std::string(q->url) + " target=" + (q->target ? q->target : "-"));
    return NPERR_NO_ERROR;
}

class MngPluginTest : public CoreTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o;
        // With frozen ticks a frame's delay passes through TestHost_AdvanceMs, so the order of
        // frames does not depend on the speed of the machine.
        o.frozen_ticks = true;
        o.main_block = 8 << 20;
        return o;
    }
    void SetUp() override
    {
        CoreTest::SetUp();
        NetHost_Start();
        dir = TestHost_TempDir() + "/mng";
        mkdir(dir.c_str(), 0700);
        temp_folder = dir + "/temp";
        mkdir(temp_folder.c_str(), 0700);
        display = PluginDisplayRecord{};
        display.create_plugin_view = create_view;
        display.destroy_plugin_view = destroy_view;
        display.fill_rect = fill_rect;
        display.draw_image = draw_image;
        display.invalidate_rect = invalidate_rect;
        display.flush_repaint = flush_repaint;
        display.new_temp_file_name = new_temp_name;
        display.free_temp_file_name = PluginTest_FreeTempName;
        drawn = Drawn{};
        submitted.clear();
        // The hook table is shared by the whole process; without the saved value later tests would
        // go on recording requests instead of submitting them.
        saved_submit = PluginHost_UrlHooks.submit;
        PluginHost_UrlHooks.submit = record_submit;
        r = ctx.plugins;
        ASSERT_NE(nullptr, r);
        r->display = &display;
    }
    void TearDown() override
    {
        // Instances go first, while the registry, the display record and the network host they may
        // use in closing still exist.
        Plugin_DestroyAllInstances(r);
        PluginHost_UrlHooks.submit = saved_submit;
        NetHost_Stop();
        CoreTest::TearDown();
    }
    // An MNG file ImageMagick writes from its arguments.
    std::string Mng(const std::string &name, const std::string &arguments)
    {
        std::string path = dir + "/" + name + ".mng";
        int status = 0;
        // The arguments reach the shell as they are, so callers quote their own colours: # and
        // parentheses mean something to it. A failed conversion is noted here, but the test
        // carries on with whatever ReadFile returns.
        CommandOutput("convert " + arguments + " '" + path + "' 2>&1", &status);
        EXPECT_EQ(0, status) << arguments;
        return ReadFile(path);
    }
    // An instance of the plug-in with the attributes and the file, started and fed.
    PluginInstance *Show(const std::vector<std::pair<std::string, std::string>> &attrs, const std::string &file,
                         int32_t width, int32_t height)
    {
        PluginArgs args = PluginTest_Args(attrs, width, height);
        Atom url = Atom_Intern("http://h/a.mng", 14, 0);
        PluginInstance *i = nullptr;
        EXPECT_EQ(0, Plugin_CreateInstance(r, nullptr, nullptr, &args, url, &i));
        // Both the atom reference and the arguments are given back before the null check, so a
        // failed creation leaks neither.
        Atom_AddRef(url, -1);
        PluginArgs_Free(&args);
        if (!i)
            return nullptr;
        // No host loop runs here, so the requests that creation queued are drained by hand. A
        // start request is answered 1 and the others 0; without the 1 the started flag checked
        // below would not be expected.
        while (EngineRequest *q = Request_Take(&ctx)) {
            RequestAnswer a = {};
            a.answer = q->kind == REQUEST_PLUGIN_START ? 1 : 0;
            (void)Request_Complete(&ctx, q, &a);
        }
        EXPECT_TRUE(i->flags & PLUGIN_INST_STARTED);
        // Set before the stream opens, since the source reads these bytes by address. A later Show
        // in the same test replaces them, by which time the earlier stream has been run to its
        // end.
        source.bytes = file;
        PluginStreamSource src = source.Source();
        PluginStream *s = Plugin_OpenStream(i, "http://h/a.mng", &src, 0, nullptr);
        // A 0 means the stream wants another call. The limit of 100 turns a stream that never ends
        // into a failed state check instead of a hang.
        for (int n = 0; n < 100 && Plugin_RunStream(s) == 0; n++) {
        }
        EXPECT_EQ(STREAM_DESTROYED, s->state);
        return i;
    }
    MngInstance *M(PluginInstance *i) { return (MngInstance *)i->npp->pdata; }
    void Paint(PluginInstance *i)
    {
        PluginEvent e = {PLUGIN_EVENT_PAINT, 0, 0, 0, (void *)0x9};
        EXPECT_EQ(1, Plugin_HandleEvent(r, i, &e));
    }
    // Runs the plug-in timers for ms of the test host's clock, 5 ms a step.
    void RunFor(int32_t ms)
    {
        // Small steps give timers a chance to run close to their due time. RunFor(100) makes 20
        // steps; a value that is no multiple of 5 is rounded up.
        for (int32_t t = 0; t < ms; t += 5) {
            TestHost_AdvanceMs(5);
            Plugin_RunTimers(r);
        }
    }

    PluginRegistry *r = nullptr;
    PluginDisplayRecord display;
    decltype(PluginUrlHooks::submit) saved_submit = nullptr;
    MemorySource source;
    std::string dir;
};

TEST_F(MngPluginTest, AOneFrameFileIsPaintedAndItsTimerCleared)
{
    std::string file = Mng("one", "-size 8x6 xc:'#ff0000'");
    PluginInstance *i = Show({{"type", "video/x-mng"}, {"bgcolor", "#00ff00"}}, file, 8, 6);
    ASSERT_NE(nullptr, i);
    MngInstance *m = M(i);
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(0x00ff00u, m->background);
    // Show has already run the whole stream, so the first frame, index 0, is up and the finished
    // flag set before any timer run or paint.
    EXPECT_EQ(0, m->shown);
    EXPECT_TRUE(m->flags & MNG_FINISHED);
    // Finished: no timer, and the engine's next deadline is not bounded by it.
    EXPECT_EQ(nullptr, i->timer);
    EXPECT_EQ(PLUGIN_IDLE, Plugin_TimerDeadline(r));
    Paint(i);
    ASSERT_EQ(1u, drawn.images.size());
    EXPECT_EQ(8, drawn.images[0].width);
    // 8 by 6 is 48 pixels, all red: the frame is opaque, so none of the green background may show
    // through.
    EXPECT_EQ(std::vector<uint32_t>(48, 0xff0000u), drawn.images[0].pixels);
    // Twenty timer runs after the finish must change nothing: the frame stays, and the paint count
    // stays at the one made above.
    RunFor(100);
    EXPECT_EQ(0, m->shown);
    EXPECT_EQ(1u, m->paints);
}

// Three frames are decoded anew for each loop; two are held and shown
// again without the decoder.
TEST_F(MngPluginTest, ALoopCountStopsOnTheLastFrameOfTheLastLoop)
{
    const struct {
        const char *frames;
        int loops;
        // Frame indexes in the order they appear, beginning with the one up after loading; three
        // frames in two loops give 0, 1, 2, 0, 1, 2.
        std::vector<int32_t> shown;
        uint32_t last;
    } cases[] = {
        {"xc:'#ff0000' xc:'#00ff00' xc:'#0000ff'", 2, {0, 1, 2, 0, 1, 2}, 0x0000ffu},
        {"xc:'#ff0000' xc:'#00ff00'", 3, {0, 1, 0, 1, 0, 1}, 0x00ff00u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        std::string file = Mng("anim", "-delay 10 -loop " + std::to_string(c.loops) + " -size 8x6 " + c.frames);
        PluginInstance *i = Show({{"type", "video/x-mng"}}, file, 8, 6);
        ASSERT_NE(nullptr, i);
        MngInstance *m = M(i);
        EXPECT_EQ(0, m->shown);
        EXPECT_FALSE(m->flags & MNG_FINISHED);
        ASSERT_NE(nullptr, i->timer);
        EXPECT_GT(Plugin_TimerDeadline(r), 0);   // armed for the next frame's time, not every millisecond
        std::vector<int32_t> shown = {m->shown};
        // A delay of 10 is 100 ms, so six frames need about 600 ms, or 120 steps. The limit of 400
        // steps only ends a run that never finishes. Steps of 5 ms are far shorter than a frame,
        // so no change of index is missed.
        for (int step = 0; step < 400 && !(m->flags & MNG_FINISHED); step++) {
            TestHost_AdvanceMs(5);
            Plugin_RunTimers(r);
            if (m->shown != shown.back())
                shown.push_back(m->shown);
        }
        EXPECT_EQ(c.shown, shown);
        EXPECT_TRUE(m->flags & MNG_FINISHED);
        EXPECT_EQ(nullptr, i->timer);
        EXPECT_EQ(PLUGIN_IDLE, Plugin_TimerDeadline(r));
        EXPECT_EQ(ENGINE_NO_DEADLINE, Engine_NextTimeout(&ctx));
        // Drops whatever was drawn during the animation, so the one image counted below comes from
        // this paint.
        drawn = Drawn{};
        Paint(i);
        ASSERT_EQ(1u, drawn.images.size());
        EXPECT_EQ(c.last, drawn.images[0].pixels[0]);
        // Destroyed within the loop so that the next case's deadline checks see no other instance;
        // i and m are invalid from here on.
        Plugin_DestroyInstance(r, i);
    }
}

TEST_F(MngPluginTest, ALargerWindowDrawsTheFrameScaledOverItsBackground)
{
    std::string file = Mng("half", "-size 4x4 xc:'rgba(255,0,0,0.5)'");
    // The attribute name is in capitals here and must still be found, or the blue expected below
    // would be missing.
    PluginInstance *i = Show({{"type", "video/x-mng"}, {"BGCOLOR", "#0000ff"}}, file, 12, 8);
    ASSERT_NE(nullptr, i);
    Paint(i);
    ASSERT_EQ(1u, drawn.images.size());
    // The plug-in hands over an image already at window size, not the 4 by 4 frame: three times as
    // wide and twice as high.
    EXPECT_EQ(12, drawn.images[0].width);
    EXPECT_EQ(8, drawn.images[0].height);
    // Half red over blue: both channels near half, whichever way the file keeps its transparency.
    uint32_t p = drawn.images[0].pixels[5 * 12 + 6];
    // The pixel is at x 6, y 5, index 66 of 96. Half of 255 is 127.5, so red and blue may each be
    // off by 2 to allow for rounding.
    EXPECT_NEAR((int)((p >> 16) & 255), 128, 2) << std::hex << p;
    EXPECT_NEAR((int)(p & 255), 127, 2) << std::hex << p;
}

TEST_F(MngPluginTest, WithoutDataTheBackgroundIsFilled)
{
    // The stream still runs to its end but yields no frame, so a paint comes down to a single
    // fill. The name teal stands for 0x008080, so bgcolor takes colour names as well as # values.
    PluginInstance *i = Show({{"type", "video/x-mng"}, {"bgcolor", "teal"}}, "not an mng", 10, 10);
    ASSERT_NE(nullptr, i);
    Paint(i);
    EXPECT_TRUE(drawn.images.empty());
    EXPECT_EQ(std::vector<uint32_t>{0x008080u}, drawn.fills);
    EXPECT_EQ(nullptr, i->timer);
}

TEST_F(MngPluginTest, ATapWithAnHrefLoadsItInTheSameFrame)
{
    std::string file = Mng("tap", "-size 8x6 xc:'#ff0000'");
    PluginInstance *i = Show({{"type", "video/x-mng"}, {"href", "next.html"}}, file, 8, 6);
    // The plug-in's own event function: these instances have no box on a
    // page for the host to route a pen down to.
    PluginEvent down = {PLUGIN_EVENT_PEN_DOWN, 3, 3, 0, nullptr};
    EXPECT_EQ(1, MngPlugin_HandleEvent(i->npp, &down));
    EXPECT_EQ(std::vector<std::string>{"next.html target=_self"}, submitted);
    // The target is given twice in different case, and the later value is the one submitted: _top,
    // not top.
    PluginInstance *j = Show({{"type", "video/x-mng"}, {"href", "x.html"}, {"target", "top"}, {"TARGET", "_top"}},
                             file, 8, 6);
    EXPECT_EQ(1, MngPlugin_HandleEvent(j->npp, &down));
    EXPECT_EQ("x.html target=_top", submitted.back());
    PluginInstance *k = Show({{"type", "video/x-mng"}}, file, 8, 6);
    EXPECT_EQ(1, MngPlugin_HandleEvent(k->npp, &down));
    EXPECT_EQ(2u, submitted.size());   // no link: nothing to follow
}

}  // namespace
