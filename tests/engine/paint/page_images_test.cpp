// page_images_test.cpp: images of real pages, served by Python's
// http.server on loopback, loaded by the engine's frame viewer and painted
// into the raster display (the pages of tests/data/render/images/):
// an image without width and height is laid out again at its own size
// once that is known, and a corrupt or missing image shows its
// placeholder in the box its attributes give it; IMG elements bind their
// uses, alternate texts and replaced boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_settings.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_pump.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/image/image.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/served_data_test.h"
#include "support/test_paths.h"

namespace {

const uint32_t kDivBackground = 0xffffcc, kBlue = 0x0066cc, kOrange = 0xff9900;

class PageImagesTest : public ServedDataPageTest {
protected:
    bool Load(PageRender *r, const std::string &page, const PageRenderOptions &options = PageRenderOptions())
    {
        return LoadServed(r, "render/images/" + page + ".html", options);
    }
    // The page's pixels at 240 x 320 (empty when it did not load).
    std::vector<uint32_t> Paint(const std::string &page)
    {
        PageRender r;
        return Load(&r, page) ? PageRender_Paint(&r, 0, nullptr) : std::vector<uint32_t>();
    }
    static uint32_t At(const std::vector<uint32_t> &pixels, int32_t x, int32_t y) { return pixels[(size_t)y * 240 + x]; }
};


// sized.png is 40 x 10: four 10-pixel columns, blue, orange, blue, orange.
// The first image has no size of its own in the page: its box takes the
// image's size once known, and the second image (20 x 5) follows it.
TEST_F(PageImagesTest, ImageWithoutSizeIsLaidOutAgainAtItsOwnSize)
{
    std::vector<uint32_t> p = Paint("reflow");
    ASSERT_FALSE(p.empty());
    const struct {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {10, 10, kBlue}, {25, 19, kOrange}, {49, 10, kOrange},            // the first image, 40 x 10
        {50, 10, kBlue}, {54, 14, kBlue}, {55, 10, kOrange}, {69, 14, kOrange},   // the second, 20 x 5
        {50, 15, kDivBackground}, {70, 10, kDivBackground},                // around it, the line
        {10, 20, 0xffffff},                                                // the line is 10 high
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, At(p, c.x, c.y)) << c.x << "," << c.y;
}

// Absolutely positioned images, each image served after the page: one
// at the image's own size, one sized by style alone, one with a border and
// no size, one with a border and size attributes, one sized by style with a
// border. Each shows its blue first and orange last column inside its
// border, at its offsets.
TEST_F(PageImagesTest, PositionedImagesArePaintedAtTheirSizeAndOffsets)
{
    std::vector<uint32_t> p = Paint("positioned");
    ASSERT_FALSE(p.empty());
    const uint32_t kBorder = 0x000000;
    const struct {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {10, 10, kBlue}, {45, 19, kOrange}, {50, 10, kDivBackground},                          // own size, 40 x 10
        {19, 30, kBlue}, {80, 49, kOrange}, {90, 40, kDivBackground}, {50, 50, kDivBackground},  // style, 80 x 20
        {100, 10, kBorder}, {105, 15, kBlue}, {144, 24, kOrange}, {149, 29, kBorder},           // bordered
        {150, 20, kDivBackground},
        {100, 40, kBorder}, {106, 46, kBlue}, {123, 49, kOrange}, {129, 54, kBorder},           // bordered, 20 x 5
        {130, 45, kDivBackground},
        {10, 60, kBorder}, {20, 70, kBlue}, {90, 84, kOrange}, {99, 89, kBorder},               // style, bordered
        {100, 75, kDivBackground}, {50, 90, kDivBackground},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, At(p, c.x, c.y)) << c.x << "," << c.y;
}

// A corrupt PNG and a 404, each 40 x 30 by its attributes: the placeholder
// frames the box and the div's background shows inside; the image after
// them is in its place, scaled to 40 x 30.
TEST_F(PageImagesTest, BrokenImagesShowTheirPlaceholder)
{
    std::vector<uint32_t> p = Paint("broken");
    ASSERT_FALSE(p.empty());
    for (int32_t left : {10, 50}) {
        SCOPED_TRACE(left);
        for (int32_t x : {left, left + 39})
            for (int32_t y : {10, 39})
                EXPECT_NE(kDivBackground, At(p, x, y)) << "frame corner " << x << "," << y;
        EXPECT_NE(kDivBackground, At(p, left + 20, 10));
        EXPECT_EQ(kDivBackground, At(p, left + 20, 25));
        EXPECT_EQ(kDivBackground, At(p, left + 5, 20));
    }
    EXPECT_EQ(kBlue, At(p, 90, 10));
    EXPECT_EQ(kOrange, At(p, 100, 39));
    EXPECT_EQ(kDivBackground, At(p, 130, 10));
}

// The page's base element names /render/, so "images/sized.png" is found
// only when resolved against it (against the page's own URL it is a 404):
// the IMG, a background from the style sheet and one from a style
// attribute all show the image.
TEST_F(PageImagesTest, BaseElementResolvesImageUrls)
{
    std::vector<uint32_t> p = Paint("base");
    ASSERT_FALSE(p.empty());
    for (int32_t top : {10, 20, 30}) {
        SCOPED_TRACE(top);
        EXPECT_EQ(kBlue, At(p, 10, top));
        EXPECT_EQ(kOrange, At(p, 25, top + 9));
        EXPECT_EQ(kOrange, At(p, 49, top));
        if (top > 10) {
            EXPECT_EQ(0xffffffu, At(p, 50, top));   // no-repeat, no colour
        }
    }
}

// The elements of an id in document order.
std::vector<void *> Elements(DocumentTree *tree, int32_t id)
{
    std::vector<void *> found, stack = {tree->heap.root};
    while (!stack.empty()) {
        void *n = stack.back();
        stack.pop_back();
        if (Node_IsElement(n) && Viewer_ElementId(n) == id)
            found.push_back(n);
        std::vector<void *> children;
        for (void *c = Node_FirstChild(tree, n); c; c = Node_Next(tree, c))
            children.push_back(c);
        stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return found;
}
std::vector<void *> Images(DocumentTree *tree) { return Elements(tree, HTML_EL_IMG); }

std::string AltText(ImageUse *use)
{
    if (!use->alt_text)
        return "(none)";
    std::string text((const char *)Heap_Lock(use->alt_text), (size_t)HStr_Length(use->alt_text));
    Heap_Unlock(use->alt_text);
    return text;
}

// Each IMG's data word holds its use, owned by its record, whose replaced
// box shows it. Two elements of one URL share its resource; the alternate
// text is decoded (an "alt" without a value is empty text); no src and an
// empty src get the built-in images.
TEST_F(PageImagesTest, ImageElementsBindTheirUses)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "uses"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(4u, images.size());
    std::vector<ImageUse *> uses;
    for (void *img : images) {
        auto *use = (ImageUse *)Viewer_ElementData(img)[0];
        ASSERT_NE(nullptr, use);
        auto *record = (RecordNode *)((ElementNode *)img)->layout;
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(&record->record, use->owner);
        LayoutNode *box = ImageUse_DisplayBox(view, use);
        ASSERT_NE(nullptr, box);
        EXPECT_EQ(use, ImageBox_Content(box)->use);
        uses.push_back(use);
    }
    EXPECT_EQ(ImageUse_Resource(view, uses[0]), ImageUse_Resource(view, uses[1]));
    EXPECT_NE(uses[0], uses[1]);
    EXPECT_EQ("a&b", AltText(uses[0]));
    EXPECT_EQ("", AltText(uses[1]));
    EXPECT_EQ("(none)", AltText(uses[2]));
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_NO_URL], ImageUse_Resource(view, uses[2]));
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_EMPTY_URL], ImageUse_Resource(view, uses[3]));
}

// An image on a line covers its item's content box: the line's place plus
// the item's margin, border and padding. The painted pixels agree, and a
// rectangle that misses the image finds it outside.
TEST_F(PageImagesTest, ImageRectangleComesFromItsLine)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "rects"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(2u, images.size());
    const Rect expected[] = {{20, 15, 40, 10}, {65, 10, 20, 5}};
    for (size_t i = 0; i < images.size(); i++) {
        SCOPED_TRACE(i);
        auto *use = (ImageUse *)Viewer_ElementData(images[i])[0];
        ASSERT_NE(nullptr, use);
        Rect got;
        ASSERT_EQ(1, ImageUse_GetRect(view, use, &got));
        EXPECT_EQ(expected[i].x, got.x);
        EXPECT_EQ(expected[i].y, got.y);
        EXPECT_EQ(expected[i].width, got.width);
        EXPECT_EQ(expected[i].height, got.height);
        Rect inside = {got.x + got.width - 1, got.y + got.height - 1, 5, 5};
        Rect beside = {got.x + got.width, got.y, 5, 5};
        EXPECT_EQ(0, ImageUse_IsOutside(view, use, &inside));
        EXPECT_EQ(1, ImageUse_IsOutside(view, use, &beside));
    }
    std::vector<uint32_t> p = PageRender_Paint(&r, 0, nullptr);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(0x000000u, At(p, 19 - 3, 15));   // the border
    EXPECT_EQ(kBlue, At(p, 20, 15));
    EXPECT_EQ(kOrange, At(p, 59, 24));
    EXPECT_EQ(kBlue, At(p, 65, 10));
    EXPECT_EQ(kOrange, At(p, 84, 14));
}

std::vector<Rect> gInvalidated;

bool SameRect(const Rect &a, const Rect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// A relatively positioned inline element moves what is painted inside it:
// two images in a SPAN moved 30, 100, the first laid out again at its own
// size once known (its line, not the moved place, is laid out again), the
// second with a background in its padding; a third image is itself moved
// 5, 7. Their rectangles and repaints follow the offsets, and the pixels are
// drawn there.
TEST_F(PageImagesTest, RelativeOffsetsMoveImageRectangles)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "relative"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(3u, images.size());
    ImageUse *uses[3];
    for (size_t i = 0; i < 3; i++) {
        uses[i] = (ImageUse *)Viewer_ElementData(images[i])[0];
        ASSERT_NE(nullptr, uses[i]);
    }
    // The second image's background: the kind-1 use of far.png.
    ImageUse *background = nullptr;
    PageView_FindResource(view, nullptr, [](ViewResource *res, void *context) {
        if (res->current_kind == RESOURCE_IMAGE && res->url && std::string(Atom_Text(res->url)).find("far.png") !=
                                                                   std::string::npos)
            *(ViewResource **)context = res;
        return 0;
    }, &background);
    ASSERT_NE(nullptr, background);
    ViewResource *far = (ViewResource *)background;
    background = ImageResource_FirstUse(view, far);
    ASSERT_NE(nullptr, background);
    ASSERT_EQ((uint32_t)IMAGE_USE_BACKGROUND, background->kind);
    const struct {
        ImageUse *use;
        ViewResource *resource;
        Rect want;
    } cases[] = {
        {uses[0], ImageUse_Resource(view, uses[0]), {40, 110, 40, 10}},  // from the line's 10, 10
        {uses[1], ImageUse_Resource(view, uses[1]), {82, 112, 20, 6}},   // its content box
        {background, far, {80, 110, 24, 10}},                            // its padding box
        {uses[2], ImageUse_Resource(view, uses[2]), {15, 27, 40, 10}},   // from the next line's 10, 20
    };
    DisplayRecord *d = frame->window->display_record;
    auto saved = d->invalidate_rect;
    d->invalidate_rect = [](DisplayView, const Rect *rect) {
        gInvalidated.push_back(*rect);
        return 1;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.want.y);
        Rect got;
        ASSERT_EQ(1, ImageUse_GetRect(view, c.use, &got));
        EXPECT_TRUE(SameRect(c.want, got)) << got.x << "," << got.y << " " << got.width << "x" << got.height;
        gInvalidated.clear();
        ImageUse_Update(view, c.resource, c.use, 1);
        ASSERT_EQ(1u, gInvalidated.size());
        EXPECT_TRUE(SameRect(c.want, gInvalidated[0]));
    }
    d->invalidate_rect = saved;
    std::vector<uint32_t> p = PageRender_Paint(&r, 0, nullptr);
    ASSERT_FALSE(p.empty());
    const struct {
        int32_t x, y;
        uint32_t colour;
    } pixels[] = {
        {40, 110, kBlue}, {79, 119, kOrange}, {10, 10, 0xffffff}, {39, 110, 0xffffff},   // the first image
        {82, 112, kBlue}, {87, 117, kOrange}, {80, 110, 0x00aa00}, {103, 119, 0x00aa00},   // the second
        {52, 12, 0xffffff}, {104, 110, 0xffffff},
        {15, 27, kBlue}, {54, 36, kOrange}, {10, 20, 0xffffff}, {14, 27, 0xffffff},   // the third
    };
    for (const auto &c : pixels)
        EXPECT_EQ(c.colour, At(p, c.x, c.y)) << c.x << "," << c.y;
}

// A view mode with an image margin of 0 makes the frame release the images
// whose uses lie outside the view: the image far below gives its pixels
// back and is held, the one in view keeps them and is still drawn.
TEST_F(PageImagesTest, ImagesOutsideTheViewAreReleased)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "offscreen"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(2u, images.size());
    ViewImagePart *near = ViewResource_Image(ImageUse_Resource(view, (ImageUse *)Viewer_ElementData(images[0])[0]));
    ViewImagePart *far = ViewResource_Image(ImageUse_Resource(view, (ImageUse *)Viewer_ElementData(images[1])[0]));
    // The image's frames, and whether it waits to be decoded again.
    auto frames = [](ViewImagePart *part) {
        auto *record = (ImageRecord *)Heap_Lock(part->image);
        int32_t n = record->frame_count;
        Heap_Unlock(part->image);
        return n;
    };
    ASSERT_NE(nullptr, near->image);
    ASSERT_NE(nullptr, far->image);
    EXPECT_EQ(1, frames(far));   // no margin set: nothing is released
    Engine_SetViewMode(frame->window->context, frame->window, 0);
    EXPECT_EQ(1, frames(near));
    EXPECT_EQ(ImgIdle, near->state);
    EXPECT_FALSE(near->image_flags & ImageFlag::Held);
    EXPECT_EQ(0, frames(far));
    EXPECT_EQ(ImgAwaitType, far->state);
    EXPECT_TRUE(far->image_flags & ImageFlag::Held);
    std::vector<uint32_t> p = PageRender_Paint(&r, 0, nullptr);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(kBlue, At(p, 10, 10));
}

// Runs the engine as its user interface would, answering every request
// with its preset answer, until its step has nothing pending: true, or
// false when it was still busy after timeout_ms.
bool RunUntilIdle(EngineContext *ctx, int timeout_ms)
{
    const int64_t kWaitMs = 20;
    auto now_ms = [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    };
    for (int64_t end = now_ms() + timeout_ms; now_ms() < end;) {
        while (EngineRequest *q = Request_Take(ctx))
            EngineContext_AnswerDefault(ctx, q);
        int32_t delay = Engine_NextTimeout(ctx);
        if (delay == ENGINE_NO_DEADLINE && RequestQueue_Count(&ctx->requests, QUEUE_PENDING) == 0)
            return true;
        if (delay > 0)
            NetHost_WaitNotify((int)std::min<int64_t>(delay, kWaitMs));
    }
    return false;
}

// With an image margin of 0 the frame releases, once the page is laid out,
// the image far below the view: it is held and gives its frames back. The
// image decoding setting then decides: decoding on demand (2) lets the
// held image decode again once the layout that released it has finished;
// another value keeps it held until it is painted. The page is shown again
// (a re-display) and the engine runs as the browser's pump runs it, so that
// the layout ends in the frame's own step.
TEST_F(PageImagesTest, DecodingOnDemandDecodesReleasedImagesAgainOnceLaidOut)
{
    const struct {
        int32_t decoding;
        int32_t far_frames;
        bool far_held;
    } cases[] = {{2, 1, false}, {1, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.decoding);
        PageRenderOptions options;
        options.settings = {{SET_IMAGE_RELEASE_MARGIN, 0}, {SET_RESOURCE_MODE, c.decoding}};
        PageRender r;
        ASSERT_TRUE(Load(&r, "offscreen", options));
        DocumentFrame *frame = PageRender_Frame(&r);
        PageView *view = &frame->page_view;
        ASSERT_EQ(c.decoding, frame->window->settings[WS_RESOURCE_MODE]);
        EngineContext *ctx = PageRender_Context(&r);
        ASSERT_EQ(1, Engine_Redisplay(ctx, frame->window, REDISPLAY_SETTINGS));
        ASSERT_TRUE(RunUntilIdle(ctx, options.timeout_ms));
        ASSERT_TRUE(frame->page_view.flags & VIEW_ACTIVE);
        std::vector<void *> images = Images(&frame->documents.current->tree);
        ASSERT_EQ(2u, images.size());
        ViewImagePart *near =
            ViewResource_Image(ImageUse_Resource(view, (ImageUse *)Viewer_ElementData(images[0])[0]));
        ViewImagePart *far =
            ViewResource_Image(ImageUse_Resource(view, (ImageUse *)Viewer_ElementData(images[1])[0]));
        auto frames = [](ViewImagePart *part) {
            auto *record = (ImageRecord *)Heap_Lock(part->image);
            int32_t n = record->frame_count;
            Heap_Unlock(part->image);
            return n;
        };
        EXPECT_EQ(1, frames(near));
        EXPECT_FALSE(near->image_flags & ImageFlag::Held);
        EXPECT_EQ(c.far_frames, frames(far));
        EXPECT_EQ(c.far_held, (far->image_flags & ImageFlag::Held) != 0);
        EXPECT_EQ(c.far_held ? ImgSized : ImgIdle, far->state);
    }
}

// With a deferred-loading distance, the image in view loads and the one
// far below does not, even once the view is painted. The user's request for the image at a point loads
// the one under it; a point without an image loads nothing.
TEST_F(PageImagesTest, DeferredImagesLoadWhenPaintedOrAskedFor)
{
    PageRenderOptions options;
    options.image_defer_distance = 0;
    PageRender r;
    ASSERT_TRUE(Load(&r, "offscreen", options));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(2u, images.size());
    auto *near_use = (ImageUse *)Viewer_ElementData(images[0])[0];
    auto *far_use = (ImageUse *)Viewer_ElementData(images[1])[0];
    auto deferred = [&](ImageUse *use) {
        ViewResource *res = ImageUse_Resource(view, use);
        return ViewResource_Image(res)->state == ImgDeferred && !res->load;
    };
    EXPECT_TRUE(deferred(far_use));
    (void)PageRender_Paint(&r, 0, nullptr);
    EXPECT_FALSE(deferred(near_use));
    EXPECT_TRUE(deferred(far_use));
    Rect rect;
    ASSERT_EQ(1, ImageUse_GetRect(view, far_use, &rect));
    EXPECT_GT(rect.y, 1000);
    Engine_LoadResourceAt(frame->window->context, frame, rect.x + rect.width + 20, rect.y + 2);
    EXPECT_TRUE(deferred(far_use));
    Engine_LoadResourceAt(frame->window->context, frame, rect.x + 2, rect.y + 2);
    EXPECT_FALSE(deferred(far_use));
}

// A deferred image without width and height is laid out at the
// placeholder's size: without a host icon, 2 x 2 (twice the padding of 1);
// with alternate text also that text's width plus one padding, and the
// line's height. The user's request for the image at a point inside such
// a box loads it.
TEST_F(PageImagesTest, DeferredImagesWithoutSizeTakeThePlaceholderSize)
{
    PageRenderOptions options;
    options.image_defer_distance = 0;
    PageRender r;
    ASSERT_TRUE(Load(&r, "deferred", options));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(3u, images.size());
    ASSERT_NE(nullptr, view->default_font);
    const int32_t line = view->default_font->metrics[FONT_ASCENT] + view->default_font->metrics[FONT_DESCENT];
    ASSERT_GT(line, 2);
    for (size_t i : {1, 2}) {
        SCOPED_TRACE(i);
        auto *use = (ImageUse *)Viewer_ElementData(images[i])[0];
        ASSERT_NE(nullptr, use);
        ViewResource *res = ImageUse_Resource(view, use);
        ASSERT_EQ(ImgDeferred, ViewResource_Image(res)->state);
        ASSERT_EQ(nullptr, res->load);
        int32_t pw, ph;
        uint32_t flags = Layout_ImagePlaceholderSize(view, use, nullptr, &pw, &ph);
        Rect rect;
        ASSERT_EQ(1, ImageUse_GetRect(view, use, &rect));
        EXPECT_EQ(pw, rect.width);
        EXPECT_EQ(ph, rect.height);
        if (i == 1) {
            EXPECT_EQ((uint32_t)IMAGE_BOX_ICON, flags);
            EXPECT_EQ(2, rect.width);
            EXPECT_EQ(2, rect.height);
        } else {
            EXPECT_EQ((uint32_t)(IMAGE_BOX_ICON | IMAGE_BOX_ALT_TEXT), flags);
            EXPECT_GT(rect.width, 3);
            EXPECT_EQ(line, rect.height);
        }
        EXPECT_GT(rect.y, 1000);
        Engine_LoadResourceAt(frame->window->context, frame, rect.x + rect.width - 1, rect.y + rect.height - 1);
        res = ImageUse_Resource(view, use);   // the use moved to a loading resource
        EXPECT_NE(nullptr, res->load);
        EXPECT_NE(ImgDeferred, ViewResource_Image(res)->state);
    }
}

// A new alternate text asks for the image box's relayout only while the
// image's size is unknown (the placeholder's size may follow the text);
// once the size is known the box no longer depends on it.
TEST_F(PageImagesTest, AlternateTextRelaysOutOnlyWithoutAKnownSize)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "broken"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> images = Images(&frame->documents.current->tree);
    ASSERT_EQ(3u, images.size());
    const struct {
        size_t index;
        bool size_known, relaid;
    } cases[] = {{1, false, true}, {2, true, false}};   // missing.png, sized.png
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        auto *use = (ImageUse *)Viewer_ElementData(images[c.index])[0];
        ASSERT_NE(nullptr, use);
        EXPECT_EQ(c.size_known, (ViewResource_Image(ImageUse_Resource(view, use))->image_flags &
                                 ImageFlag::SizeKnown) != 0);
        // The relayout mark clears the use's layout-pending flag.
        use->flags |= USE_LAYOUT_PENDING;
        ASSERT_EQ(1, ImageUse_SetAltText(view, use, "a longer text", 13));
        EXPECT_EQ(c.relaid, !(use->flags & USE_LAYOUT_PENDING));
        use->flags &= ~USE_LAYOUT_PENDING;
    }
}

// The decode limits: a maximum of 0 is none and a negative one the
// viewport's size; a frame laid out for a small screen narrows the width
// to its own, unless the image quality switch is on.
TEST_F(PageImagesTest, DecodeLimitsFollowTheSmallScreenLayout)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "uses"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    PageModuleRegistry *registry = view->registry;
    ASSERT_NE(nullptr, registry);
    const int32_t saved_limits[2] = {registry->image_limits[2], registry->image_limits[3]};
    const int32_t vw = Viewport_GetWidth(&frame->viewport), vh = Viewport_GetHeight(&frame->viewport);
    ASSERT_GT(vw, 100);
    const int32_t saved_options = frame->settings[WS_OPTIONS_A];
    const int32_t saved_quality = registry->pixel_formats ? registry->pixel_formats->quality : 0;
    struct Case {
        const char *name;
        int32_t max_width, max_height;
        bool small_screen, quality;
        int32_t width, height;
    } cases[] = {
        {"no limits", 0, 0, false, false, -1, -1},
        {"set limits", 5000, 60, false, false, 5000, 60},
        {"the viewport's size", -1, -1, false, false, vw, vh},
        {"small screen: no limit becomes its width", 0, 0, true, false, vw, -1},
        {"small screen: a wider limit narrowed", 5000, 0, true, false, vw, -1},
        {"small screen: a narrower limit kept", 100, 0, true, false, 100, -1},
        {"small screen with the quality switch", 5000, 0, true, true, 5000, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        registry->image_limits[2] = c.max_width;
        registry->image_limits[3] = c.max_height;
        frame->settings[WS_OPTIONS_A] = c.small_screen ? saved_options | 4 : saved_options & ~4;
        if (registry->pixel_formats)
            registry->pixel_formats->quality = c.quality ? 1 : 0;
        else
            ASSERT_FALSE(c.quality);
        int32_t w = 0, h = 0;
        PageView_ImageLimits(view, &w, &h);
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
    }
    frame->settings[WS_OPTIONS_A] = saved_options;
    registry->image_limits[2] = saved_limits[0];
    registry->image_limits[3] = saved_limits[1];
    if (registry->pixel_formats)
        registry->pixel_formats->quality = saved_quality;
}

// An OBJECT of an image type shows its data as an image, its fallback
// content skipped; one of another type is an ordinary element whose
// content (here an IMG) shows.
TEST_F(PageImagesTest, ObjectOfAnImageTypeShowsTheImage)
{
    PageRender r;
    ASSERT_TRUE(Load(&r, "object"));
    DocumentFrame *frame = PageRender_Frame(&r);
    PageView *view = &frame->page_view;
    std::vector<void *> objects = Elements(&frame->documents.current->tree, HTML_EL_OBJECT);
    ASSERT_EQ(2u, objects.size());
    auto *use = (ImageUse *)Viewer_ElementData(objects[0])[1];
    ASSERT_NE(nullptr, use);
    EXPECT_NE(nullptr, ImageUse_DisplayBox(view, use));
    EXPECT_EQ(nullptr, (void *)Viewer_ElementData(objects[1])[1]);
    std::vector<uint32_t> p = PageRender_Paint(&r, 0, nullptr);
    ASSERT_FALSE(p.empty());
    const struct {
        int32_t x, y;
        uint32_t colour;
    } cases[] = {
        {10, 10, kBlue}, {25, 19, kOrange}, {49, 10, kOrange},   // the object's image, 40 x 10
        {50, 10, kDivBackground}, {60, 15, kDivBackground},     // no fallback text after it
        {10, 20, kBlue}, {29, 24, kOrange}, {30, 20, kDivBackground},   // the fallback IMG, 20 x 5
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.colour, At(p, c.x, c.y)) << c.x << "," << c.y;
}

}  // namespace
