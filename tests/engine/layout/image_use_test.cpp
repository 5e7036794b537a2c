// image_use_test.cpp: image requests under the frame's image policy, the
// uses of one resource, built-in and refused images, binding, pruning and
// the events an element learns of, against nginx.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/core/page_modules.h"
#include "engine/image/image.h"
#include "engine/layout/image_use.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "engine/style/layout_style.h"
#include "support/view_page.h"

namespace {

std::vector<std::pair<int32_t, void *>> gEvents;
void record_event(PageView *, int32_t type, void *owner) { gEvents.emplace_back(type, owner); }

// A 2 x 2 24-bit BMP.
std::string Bmp()
{
    std::string s = "BM";
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; i++)
            s.push_back((char)(v >> (8 * i)));
    };
    put(54 + 16), put(0), put(54), put(40), put(2), put(2), put(1 | (24 << 16)), put(0), put(16), put(2835),
        put(2835), put(0), put(0);
    s.append(16, '\x40');
    return s;
}

class ImageUseTest : public ViewPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"page.html", "<p>p</p>\n"}, {"a.bmp", Bmp()}, {"b.bmp", Bmp()}, {"c.bmp", Bmp()},
                     {"d.bmp", Bmp()}, {"e.bmp", Bmp()}});
    }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        ASSERT_TRUE(Open("/page.html"));
        gEvents.clear();
        LayoutStandIns.image_event = record_event;
        view->frame->image_options = 0;
        window->image_defer_distance = -1;
    }
    void TearDown() override
    {
        for (Atom a : atoms)
            Atom_AddRef(a, -1);
        LayoutStandIns_SetDefaults();
        ViewPageTest::TearDown();
    }
    // The URL of a path, released at the end.
    Atom U(const std::string &path)
    {
        atoms.push_back(Url(path));
        return atoms.back();
    }
    std::vector<Atom> atoms;
    ViewResource *Load(const char *src, uint32_t mode = 0)
    {
        return PageView_LoadImageUrl(view, U("/page.html"), src, src ? (int32_t)std::strlen(src) : -1, mode);
    }
    int Uses(ViewResource *r)
    {
        int n = 0;
        for (ImageUse *u = ImageResource_FirstUse(view, r); u; u = ImageUse_Next(view, u))
            n++;
        return n;
    }
    int Events(int32_t type, void *owner)
    {
        int n = 0;
        for (const auto &e : gEvents)
            n += e.first == type && e.second == owner;
        return n;
    }
    // Runs the page view's steps until the resource's load has ended and it is idle.
    bool Settle(ViewResource *r)
    {
        return Run([&] {
            PageView_Step(view, 1);
            return r->load && LoadHandle_IsComplete(r->load) && ViewResource_Image(r)->state == ImgIdle;
        });
    }
    static uint32_t Flags(ViewResource *r) { return ViewResource_Image(r)->image_flags; }
};

TEST_F(ImageUseTest, TwoElementsShareOneResource)
{
    ViewResource *a = Load("a.bmp");
    ViewResource *b = Load("  a.bmp");
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, b);
    LayoutRecord owner1{}, owner2{};  // elements without boxes
    ImageUse *u1 = ImageUse_Get(view, a, &owner1, 101, 0);
    ImageUse *u2 = ImageUse_Get(view, a, &owner2, 102, 1);
    ASSERT_NE(nullptr, u1);
    ASSERT_NE(nullptr, u2);
    EXPECT_NE(u1, u2);
    EXPECT_EQ(u1, ImageUse_Get(view, a, &owner1, 101, 0));   // found again by its key
    EXPECT_EQ(2, Uses(a));
    EXPECT_EQ(USE_EXTENDED, u2->flags);
    EXPECT_EQ(-1, u2->paint_cache[0]);
    ImageUse_Remove(view, u1);
    EXPECT_EQ(1, Uses(a));
    EXPECT_EQ(a, ImageUse_Resource(view, u2));
    ASSERT_TRUE(Settle(a));
    EXPECT_EQ(1, Requests("/a.bmp"));
    EXPECT_TRUE(Flags(a) & ImageFlag::SizeKnown);
}

// The image list in both directions from every entry, against the order
// the uses were made in: after each step and after lookups elsewhere on
// the list, after removing an entry (the one stepped to last among them),
// and from an entry that is not on the list.
TEST_F(ImageUseTest, TheImageListStepsBothWaysFromEachEntry)
{
    ViewResource *a = Load("a.bmp");
    ASSERT_NE(nullptr, a);
    const int kUses = 9;
    std::vector<LayoutRecord> owners(kUses);
    std::vector<ImageUse *> made;
    for (int i = 0; i < kUses; i++)
        made.push_back(ImageUse_Get(view, a, &owners[(size_t)i], 200 + i, i % 2));
    auto check = [&](const std::vector<ImageUse *> &order) {
        std::vector<ImageUse *> forward, backward;
        for (ImageUse *u = PageView_NextImageListEntry(view, nullptr, 1); u && forward.size() <= order.size();
             u = PageView_NextImageListEntry(view, u, 1))
            forward.push_back(u);
        for (ImageUse *u = PageView_NextImageListEntry(view, nullptr, 0); u && backward.size() <= order.size();
             u = PageView_NextImageListEntry(view, u, 0))
            backward.push_back(u);
        EXPECT_EQ(order, forward);
        EXPECT_EQ(std::vector<ImageUse *>(order.rbegin(), order.rend()), backward);
        // Each step alone, with the entry looked up before it elsewhere.
        for (size_t i = 0; i < order.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(PageView_IsImageListEntry(view, order[order.size() - 1 - i]));
            EXPECT_EQ(i + 1 < order.size() ? order[i + 1] : nullptr, PageView_NextImageListEntry(view, order[i], 1));
            EXPECT_TRUE(PageView_IsImageListEntry(view, order[(i + 3) % order.size()]));
            EXPECT_EQ(i ? order[i - 1] : nullptr, PageView_NextImageListEntry(view, order[i], 0));
        }
    };
    check(made);
    // The entry stepped to last goes, and one from the middle.
    ASSERT_EQ(made[1], PageView_NextImageListEntry(view, made[0], 1));
    for (ImageUse *gone : {made[1], made[5]}) {
        ImageUse_Remove(view, gone);
        made.erase(std::find(made.begin(), made.end(), gone));
    }
    check(made);
    ImageUse *style = PageView_GetImageUseForStyle(view, U("/b.bmp"));   // a use that is no entry
    ASSERT_NE(nullptr, style);
    EXPECT_FALSE(PageView_IsImageListEntry(view, style));
    EXPECT_EQ(nullptr, PageView_NextImageListEntry(view, style, 1));
    EXPECT_EQ(nullptr, PageView_NextImageListEntry(view, style, 0));
}

// Missing, empty and switched-off URLs; the page's own URL and a local
// file from a network page are refused before any request.
TEST_F(ImageUseTest, BuiltInAndRefusedImages)
{
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_NO_URL], Load(nullptr));
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_EMPTY_URL], Load("   "));
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_EMPTY_URL], Load(""));
    for (const char *src : {"page.html", "file:///etc/passwd", "file:///no/such/file.png"}) {
        SCOPED_TRACE(src);
        int before = Requests("/page.html");
        ViewResource *r = Load(src);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(ImageFlag::Broken | ImageFlag::Refused,
                  Flags(r) & (ImageFlag::Broken | ImageFlag::Refused));
        EXPECT_EQ(nullptr, r->load);
        EXPECT_EQ(ImgIdle, ViewResource_Image(r)->state);
        EXPECT_EQ(before, Requests("/page.html"));
    }
    // Images off: a state-1 resource that loads nothing; nothing at all for
    // an empty URL.
    view->frame->image_options = IMAGE_OPTION_NO_ELEMENT_IMAGES;
    ViewResource *off = Load("b.bmp");
    ASSERT_NE(nullptr, off);
    EXPECT_EQ(ImgDeferred, ViewResource_Image(off)->state);
    EXPECT_EQ(nullptr, off->load);
    EXPECT_EQ(off, Load("b.bmp"));
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_OFF], Load(""));
    // Backgrounds are not element images: they still load.
    ImageUse *background = nullptr;
    ASSERT_EQ(0, PageView_SetBackgroundAttachment(view, U("/c.bmp"), nullptr, 0, &background));
    ASSERT_NE(nullptr, background);
    ViewResource *c = ImageUse_Resource(view, background);
    EXPECT_NE(nullptr, c->load);
    EXPECT_TRUE(Flags(c) & ImageFlag::IntrinsicLimits);
    ASSERT_TRUE(Settle(c));
    EXPECT_EQ(0, Requests("/b.bmp"));
    EXPECT_EQ(1, Requests("/c.bmp"));
}

TEST_F(ImageUseTest, FixedBackgroundsAreCounted)
{
    Viewport *vp = &view->frame->viewport;
    int32_t before = vp->fixed_backgrounds;
    LayoutRecord owner{};  // an element without boxes
    ImageUse *use = nullptr;
    ASSERT_EQ(0, PageView_SetBackgroundAttachment(view, U("/d.bmp"), &owner, BACKGROUND_FIXED, &use));
    EXPECT_EQ(before + 1, vp->fixed_backgrounds);
    EXPECT_TRUE(use->flags & USE_FIXED);
    use->owner = &owner;
    ImageUse *again = nullptr;
    ASSERT_EQ(0, PageView_SetBackgroundAttachment(view, U("/d.bmp"), &owner, BACKGROUND_FIXED, &again));
    EXPECT_EQ(use, again);
    EXPECT_EQ(before + 1, vp->fixed_backgrounds);   // once
    vp->flags &= ~VP_NO_BLIT;
    ASSERT_EQ(0, PageView_SetBackgroundAttachment(view, U("/d.bmp"), &owner, CSS_KW_SCROLL, &again));
    EXPECT_EQ(use, again);
    EXPECT_EQ(before, vp->fixed_backgrounds);
    EXPECT_TRUE(vp->flags & VP_NO_BLIT);
    ASSERT_EQ(0, PageView_SetBackgroundAttachment(view, U("/d.bmp"), &owner, BACKGROUND_FIXED, &again));
    ImageUse_Free(view, again);
    EXPECT_EQ(before, vp->fixed_backgrounds);
}

// Deferred loads start only when painting asks, and only for the kinds
// the image options allow; with every image loading at once painting
// starts nothing.
TEST_F(ImageUseTest, DeferredLoadsStartWhenRebound)
{
    window->image_defer_distance = 100;
    ViewResource *r = Load("e.bmp");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(ImgDeferred, ViewResource_Image(r)->state);
    LayoutRecord owner{};  // an element without boxes
    ImageUse *u = ImageUse_Get(view, r, &owner, 7, 0);
    view->frame->image_options = IMAGE_OPTION_NO_ELEMENT_IMAGES;
    PageView_RebindImageIfAllowed(view, u);
    EXPECT_EQ(r, ImageUse_Resource(view, u));
    view->frame->image_options = 0;
    window->image_defer_distance = -1;
    PageView_RebindImageIfAllowed(view, u);
    EXPECT_EQ(r, ImageUse_Resource(view, u));
    window->image_defer_distance = 100;
    PageView_RebindImageIfAllowed(view, u);
    ViewResource *live = ImageUse_Resource(view, u);
    ASSERT_NE(nullptr, live);
    EXPECT_NE(r, live);
    EXPECT_NE(nullptr, live->load);
    EXPECT_TRUE(Flags(live) & ImageFlag::Shown);
    ASSERT_TRUE(Settle(live));
    EXPECT_EQ(1, Requests("/e.bmp"));
}

// Moving the uses of a deferred image to its live resource: with all = 0
// the given use and the uses without an owner move, an element's other
// use stays deferred; with all = 1 every use moves and the emptied
// deferred resource goes.
TEST_F(ImageUseTest, MovingUsesToTheLiveResource)
{
    window->image_defer_distance = 100;
    ViewResource *r = Load("d.bmp");
    ASSERT_NE(nullptr, r);
    ASSERT_EQ(ImgDeferred, ViewResource_Image(r)->state);
    LayoutRecord first{}, second{};
    ImageUse *a = ImageUse_Get(view, r, &first, 1, 0);
    ImageUse *b = ImageUse_Get(view, r, &second, 2, 0);
    ImageUse *ownerless = ImageUse_Get(view, r, nullptr, 3, 0);
    ASSERT_TRUE(a && b && ownerless);
    ASSERT_EQ(3, Uses(r));
    ViewResource *live = PageView_MoveImageUses(view, a, 0);
    ASSERT_NE(nullptr, live);
    ASSERT_NE(r, live);
    EXPECT_NE(nullptr, live->load);
    EXPECT_TRUE(Flags(live) & ImageFlag::Shown);
    EXPECT_EQ(live, ImageUse_Resource(view, a));
    EXPECT_EQ(live, ImageUse_Resource(view, ownerless));
    EXPECT_EQ(r, ImageUse_Resource(view, b));
    EXPECT_EQ(1, Uses(r));
    EXPECT_EQ(live, PageView_MoveImageUses(view, b, 1));
    EXPECT_EQ(3, Uses(live));
    ResourceQuery deferred = {2, live->url, 0, 1};
    EXPECT_EQ(nullptr, PageView_FindResourceByQuery(view, nullptr, &deferred));
    ASSERT_TRUE(Settle(live));
    EXPECT_EQ(1, Requests("/d.bmp"));
}

// Binding: the same URL twice does nothing the second time; a changed URL
// leaves the old use stale until the prune; an image that failed before
// its element was bound tells the element at binding.
TEST_F(ImageUseTest, BindingAndPruning)
{
    view->flags |= VIEW_IMAGE_EVENTS;
    LayoutRecord owner{};  // an element without boxes
    ImageUse *slot = nullptr;
    PageView_BindImageElement(view, 11, &owner, "a.bmp", 5, 0, &slot);
    ASSERT_NE(nullptr, slot);
    ImageUse *first = slot;
    ViewResource *a = ImageUse_Resource(view, first);
    ASSERT_TRUE(Settle(a));
    EXPECT_EQ(1, Events(IMAGE_EVENT_LOAD, &owner));
    PageView_BindImageElement(view, 11, &owner, "a.bmp", 5, 0, &slot);
    EXPECT_EQ(first, slot);
    EXPECT_EQ(1, Events(IMAGE_EVENT_LOAD, &owner));
    EXPECT_FALSE(view->flags & VIEW_PRUNE_IMAGE_USES);

    // A new URL: the old use goes stale, the prune removes it.
    ImageUse_SetAltText(view, first, "alt", 3);
    PageView_BindImageElement(view, 11, &owner, "", 0, 0, &slot);
    EXPECT_NE(first, slot);
    EXPECT_EQ(view->builtin_images[BUILTIN_IMAGE_EMPTY_URL], ImageUse_Resource(view, slot));
    EXPECT_TRUE(first->flags & USE_STALE);
    EXPECT_NE(nullptr, slot->alt_text);   // the text moved along
    EXPECT_TRUE(view->flags & VIEW_PRUNE_IMAGE_USES);
    PageView_PruneImageUses(view);
    EXPECT_FALSE(view->flags & VIEW_PRUNE_IMAGE_USES);
    EXPECT_EQ(0, Uses(a));
    EXPECT_TRUE(Flags(a) & ImageFlag::AwaitRequest);   // kept for its load, waiting

    // The empty-URL image is broken from the start: a newly bound element
    // hears its error at once.
    LayoutRecord other{};  // an element without boxes
    ViewResource *empty = view->builtin_images[BUILTIN_IMAGE_EMPTY_URL];
    PageEvent_PostImageLoad(view, empty, IMAGE_EVENT_ERROR);
    gEvents.clear();
    ImageUse *other_slot = nullptr;
    PageView_BindImageElement(view, 12, &other, "", 0, 0, &other_slot);
    EXPECT_EQ(1, Events(IMAGE_EVENT_ERROR, &other));
    EXPECT_EQ(0, Events(IMAGE_EVENT_ERROR, &owner));
}

// Events that happened while the page could not take them are posted
// once when decoding resumes.
TEST_F(ImageUseTest, WithheldEventsArePostedOnce)
{
    view->flags &= ~VIEW_IMAGE_EVENTS;
    ViewResource *r = Load("b.bmp");
    LayoutRecord owner{};  // an element without boxes
    ASSERT_NE(nullptr, ImageUse_Get(view, r, &owner, 21, 0));
    ASSERT_TRUE(Settle(r));
    EXPECT_TRUE(Flags(r) & ImageFlag::LoadSeen);
    EXPECT_EQ(0, Events(IMAGE_EVENT_LOAD, &owner));
    PageView_ResumeImageDecodes(view);
    EXPECT_EQ(1, Events(IMAGE_EVENT_LOAD, &owner));
    PageView_ResumeImageDecodes(view);
    EXPECT_EQ(1, Events(IMAGE_EVENT_LOAD, &owner));
    EXPECT_EQ(1, Focus_IsActivatable(view, r));
    EXPECT_EQ(0, Focus_IsActivatable(view, nullptr));
    EXPECT_EQ(0, Focus_IsActivatable(view, view->builtin_images[BUILTIN_IMAGE_NO_URL]));
}

}  // namespace

namespace {

// Which rows of an image box a frame change repaints.
TEST(ImageUseBands, ChangedRowsScaleToTheBox)
{
    struct Case {
        const char *name;
        int32_t first, count, frame_height;
        Rect box;
        int scaled;
        std::vector<std::pair<int32_t, int32_t>> bands;   // y and height of each; none: the whole box
    } cases[] = {
        {"rows 10-19 of 100 shown 50 high: rows 5-9", 10, 10, 100, {7, 20, 40, 50}, 1, {{25, 5}}},
        {"unscaled", 10, 10, 100, {7, 20, 40, 100}, 0, {{30, 10}}},
        {"scaled up, rounding up", 3, 2, 10, {0, 0, 40, 25}, 1, {{8, 5}}},
        {"every row: whole", 0, 100, 100, {0, 0, 40, 50}, 1, {}},
        {"nothing changed", 0, 0, 100, {0, 0, 40, 50}, 1, {{0, 0}}},
        {"wraps past the bottom", 90, 20, 100, {0, 10, 40, 100}, 0, {{100, 10}, {10, 10}}},
        {"no frame height", 1, 1, 0, {0, 0, 40, 50}, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rect out[2];
        int n = ImageUse_ChangedBands(&c.box, c.first, c.count, c.frame_height, c.scaled, out);
        std::vector<std::pair<int32_t, int32_t>> got;
        for (int i = 0; i < n; i++) {
            EXPECT_EQ(c.box.x, out[i].x);
            EXPECT_EQ(c.box.width, out[i].width);
            got.emplace_back(out[i].y, out[i].height);
        }
        EXPECT_EQ(c.bands, got);
    }
}

}  // namespace

namespace {

// The size an image box takes before its image: icon, padding, the
// alternate text by the placeholder flags; the intrinsic size once known.
TEST_F(ImageUseTest, PlaceholderSizes)
{
    PageModuleRegistry *registry = view->registry;
    void *saved_icon = registry->icons[0];
    const ImagePlaceholderSettings saved = ImagePlaceholders;
    HeapHandle icon = Image_Create(registry->format_map);
    ASSERT_NE(nullptr, icon);
    ASSERT_EQ(1, Image_InitFirstFrame(icon, 1, 16, 12));
    view->frame->settings[WS_ZOOM] = 256;
    const FontRecord *font = view->default_font;
    const int32_t line = font ? font->metrics[FONT_ASCENT] + font->metrics[FONT_DESCENT] : 0;
    int32_t text = 0;
    if (font) {
        MeasureState state;
        MeasureState_Init(&state, CHARSET_UTF8);
        text = PageView_MeasureText(view, font, "Hello", 5, CHARSET_UTF8, &state);
    }
    LayoutRecord owner{};
    ViewResource *r = Load("d.bmp");
    ASSERT_NE(nullptr, r);
    ImageUse *u = ImageUse_Get(view, r, &owner, 31, 0);
    ASSERT_NE(nullptr, u);
    struct Case {
        const char *name;
        bool with_icon;
        const char *alt;   // null: none
        uint32_t flags;
        uint32_t want_flags;
        int32_t w, h;
    } cases[] = {
        {"no icon record, no text", false, nullptr, 0, IMAGE_BOX_ICON, 2, 2},
        {"icon, no text", true, nullptr, 0, IMAGE_BOX_ICON, 16 + 4, 12 + 4},
        {"icon, empty text", true, "", 0, IMAGE_BOX_ICON, 20, 16},
        {"no icon for an empty text", true, "", 2, 0, 2, line + 2},
        {"no icon without text", true, nullptr, 1, 0, 2, line + 2},
        {"icon and text", true, "Hello", 0, IMAGE_BOX_ICON | (text > 0 ? IMAGE_BOX_ALT_TEXT : 0u),
         text > 0 ? 20 + text + 2 : 20, text > 0 ? std::max(line, 16) : 16},
        {"text without icon", true, "Hello", 4, text > 0 ? IMAGE_BOX_ALT_TEXT : IMAGE_BOX_ICON,
         text > 0 ? 2 + text : 20, text > 0 ? line + 2 : 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        registry->icons[0] = c.with_icon ? icon : nullptr;
        ImagePlaceholders.flags = c.flags;
        ASSERT_EQ(1, ImageUse_SetAltText(view, u, c.alt, c.alt ? (int32_t)std::strlen(c.alt) : 0));
        int32_t w = 0, h = 0;
        EXPECT_EQ(c.want_flags, Layout_ImagePlaceholderSize(view, u, nullptr, &w, &h));
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, h);
    }
    // Known: the intrinsic size, zoomed.
    ASSERT_TRUE(Settle(r));
    ImagePlaceholders.flags = 0;
    int32_t w = 0, h = 0;
    EXPECT_EQ(IMAGE_BOX_INTRINSIC, Layout_ImagePlaceholderSize(view, u, nullptr, &w, &h) & IMAGE_BOX_INTRINSIC);
    EXPECT_EQ(2, w);
    EXPECT_EQ(2, h);
    view->frame->settings[WS_ZOOM] = 512;
    Layout_ImagePlaceholderSize(view, u, nullptr, &w, &h);
    EXPECT_EQ(4, w);
    EXPECT_EQ(4, h);
    // A background use has no placeholder: -1 until the size is known.
    ImageUse *background = nullptr;
    ASSERT_EQ(0, PageView_SetBackgroundAttachment(view, U("/e.bmp"), nullptr, 0, &background));
    EXPECT_EQ(0u, Layout_ImagePlaceholderSize(view, background, nullptr, &w, &h));
    EXPECT_EQ(-1, w);
    EXPECT_EQ(-1, h);
    view->frame->settings[WS_ZOOM] = 256;
    registry->icons[0] = saved_icon;
    ImagePlaceholders = saved;
    Image_Free(icon);
}

}  // namespace
