// hit_links_test.cpp: hit records on a real page of links (links get their
// items and link records from the interaction stand-in). An image inside a
// link, a link's text with and without the images' alternative texts, a
// link without an href (an empty URL the record owns, released again), a
// server-side image map shown at twice its size with and without a zoom
// (the point in image pixels, worked out from where the picture was
// painted), plain text outside every link, a focus item as the target,
// and the focused item of the active frame.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_settings.h"
#include "engine/core/page_modules.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "support/document_order.h"
#include "support/heap_count.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

std::string atom_text(Atom atom) { return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : "(none)"; }

std::string hstr_text(HandleString s)
{
    if (!s)
        return "(none)";
    std::string out((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return out;
}

std::string tail(const std::string &url)
{
    size_t slash = url.rfind('/');
    return slash == std::string::npos ? url : url.substr(slash + 1);
}

class HitLinksTest : public PageRenderTest {
protected:
    PageRender r;
    LayoutView *view = nullptr;

    void SetUp() override
    {
        PageRenderTest::SetUp();
        InteractionStandIns_Install();
    }
    void TearDown() override
    {
        PageRender_Close(&r);
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }
    void Load(const std::string &page, int32_t zoom = 256)
    {
        PageRenderOptions o;
        if (zoom != 256)
            o.settings = {{SET_ZOOM, zoom}, {SET_TEMPLATE_MASK_A, 1}};
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/hit/" + page), o)) << r.error;
        view = &PageRender_Frame(&r)->viewport.layout;
        PageRender_Paint(&r, 0, nullptr);
    }
    RecordNode *RecordOf(const std::string &id)
    {
        void *n = DocumentOrder_ElementById((DocumentTree *)Layout_Tree(view)->document, id);
        return n ? (RecordNode *)((ElementNode *)n)->layout : nullptr;
    }
    // Where an image's picture was painted (view coordinates): its item's
    // content box.
    bool PictureRect(const std::string &id, int32_t out[4])
    {
        RecordNode *record = RecordOf(id);
        LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
        if (!box || Box_Kind(box) != BOX_KIND_INLINE)
            return false;
        LayoutNode *item = ((LayoutInlineBox *)box)->item;
        const ImageBoxContent *content = ImageBox_Content(item);
        if (!content || !Layout_BoxRect(view, item, out))
            return false;
        const intptr_t *edges = ((LayoutInlineItem *)item)->layout;
        out[0] += (int32_t)edges[ITEM_LEFT_EDGE] - view->viewport->scroll_x;
        out[1] += (int32_t)edges[ITEM_TOP_EDGE] - view->viewport->scroll_y;
        out[2] = (int32_t)content->width;
        out[3] = (int32_t)content->height;
        return true;
    }
    // A focusable link item for the record, measured as the focus code
    // measures new items.
    bool MakeLinkItem(RecordNode *record)
    {
        // The viewer gave every A an item; this one is made a stop.
        FocusItem *item = FocusItem_Ensure(view, record, 0);
        if (!item)
            return false;
        item->flags |= FI_FOCUSABLE | FI_LINK;
        (void)FocusItem_UpdateGeometry(view->page_view, item);
        return (item->flags & FI_USABLE_MASK) == FI_FOCUSABLE;
    }
    // The middle of an element's first rectangle (view coordinates).
    bool Middle(const std::string &id, int32_t *x, int32_t *y)
    {
        int32_t rect[4];
        RecordNode *record = RecordOf(id);
        if (!record)
            return false;
        Layout_ElementRect(view, record, rect, nullptr, nullptr, nullptr, 1);
        *x = rect[0] + 3 - view->viewport->scroll_x;
        *y = rect[1] + rect[3] / 2 - view->viewport->scroll_y;
        return rect[2] > 0 && rect[3] > 0;
    }
};

TEST_F(HitLinksTest, LinksUnderAPoint)
{
    ASSERT_NO_FATAL_FAILURE(Load("links.html"));
    // A link without an href gets a link item as element handling makes
    // one for an anchor that takes the focus.
    RecordNode *bare = RecordOf("bare");
    ASSERT_NE(nullptr, bare);
    ASSERT_TRUE(MakeLinkItem(bare));
    struct Case {
        const char *at;           // the element whose middle is hit
        uint32_t flags;           // HIT_* expected (kind bits included)
        const char *element;      // the record named (id)
        const char *url;          // the URL's last part; "" the empty URL; null none
        const char *text;         // the link text; null none
    } cases[] = {
        {"pic", HIT_KIND_IMAGE | HIT_LINK, "pic", "target.html", ""},
        {"bold", HIT_KIND_TEXT | HIT_LINK, "bold", "other.html", "Some bold words"},
        {"bare", HIT_KIND_TEXT | HIT_LINK | HIT_OWNS_URL, "bare", "", "no href here"},
        {"altimg", HIT_KIND_IMAGE | HIT_LINK, "altimg", "alt.html", "Go  there"},
        {"plain", HIT_KIND_TEXT, "plain", nullptr, nullptr},
        // A line end and indent in the source: one space, as shown.
        {"lines", HIT_KIND_TEXT | HIT_LINK, "lines", "wrapped.html", "two lines"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        int32_t x, y;
        ASSERT_TRUE(Middle(c.at, &x, &y));
        HitRecord hit;
        HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
        EXPECT_EQ(c.flags, hit.flags);
        EXPECT_EQ(RecordOf(c.element), hit.element);
        EXPECT_EQ(c.url ? c.url : "(none)", c.url ? tail(atom_text(hit.url)) : atom_text(hit.url));
        EXPECT_EQ(c.text ? c.text : "(none)", hstr_text(hit.link_text));
        if (c.url)
            EXPECT_EQ(IMAGE_LIST_FOCUS_ITEM, hit.focus_kind);
        if ((hit.flags & HIT_KIND_MASK) == HIT_KIND_IMAGE) {
            EXPECT_NE(nullptr, hit.resource);
            EXPECT_NE(0u, hit.resource_type);
        }
        HitRecord_Free(&hit);
        EXPECT_EQ(nullptr, hit.url);
    }
}

TEST_F(HitLinksTest, AltTextsOnlyWithTheSettingsFlag)
{
    ASSERT_NO_FATAL_FAILURE(Load("links.html"));
    LayoutSettings *settings = Layout_Tree(view)->settings;
    ASSERT_NE(nullptr, settings);
    int32_t x, y;
    ASSERT_TRUE(Middle("altimg", &x, &y));
    const struct {
        bool flag;
        const char *text;
    } cases[] = {{false, "Go  there"}, {true, "Go ALT there"}};
    for (const auto &c : cases) {
        if (c.flag)
            settings->words[LS_FLAGS] |= LS_FLAG_LINK_ALT_TEXT;
        else
            settings->words[LS_FLAGS] &= ~(intptr_t)LS_FLAG_LINK_ALT_TEXT;
        HitRecord hit;
        HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
        EXPECT_EQ(c.text, hstr_text(hit.link_text)) << c.flag;
        HitRecord_Free(&hit);
    }
    settings->words[LS_FLAGS] &= ~(intptr_t)LS_FLAG_LINK_ALT_TEXT;
}

TEST_F(HitLinksTest, TheEmptyUrlOfALinkWithoutHrefIsReleased)
{
    ASSERT_NO_FATAL_FAILURE(Load("links.html"));
    RecordNode *bare = RecordOf("bare");
    ASSERT_NE(nullptr, bare);
    ASSERT_TRUE(MakeLinkItem(bare));
    int32_t x, y;
    ASSERT_TRUE(Middle("bare", &x, &y));
    Atom empty = Atom_Intern("", 0, 0);   // a reference of this test's own
    ASSERT_NE(nullptr, empty);
    int32_t refs = Atom_AddRef(empty, 0);
    int64_t handles = HeapHandlesInUse();
    HitRecord hit;
    HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
    EXPECT_EQ(HIT_LINK | HIT_OWNS_URL, hit.flags & (HIT_LINK | HIT_OWNS_URL)) << hit.flags;
    EXPECT_EQ(empty, hit.url);
    EXPECT_EQ(refs + 1, Atom_AddRef(empty, 0));
    EXPECT_GT(HeapHandlesInUse(), handles);   // the link text
    HitRecord_Free(&hit);
    EXPECT_EQ(refs, Atom_AddRef(empty, 0));
    EXPECT_EQ(handles, HeapHandlesInUse());
    Atom_AddRef(empty, -1);
}

// The server-side map URL carries the point in the picture's own pixels
// (the file is 40 x 20): one image shown at 80 x 40, one at its own size,
// each without and with zoom 384 (which enlarges the one at its own size).
TEST_F(HitLinksTest, ServerSideMapGivesThePointInImagePixels)
{
    const struct {
        const char *id, *url;
    } images[] = {{"mapimg", "map.cgi"}, {"mapnat", "nat.cgi"}};
    for (int32_t zoom : {256, 384}) {
        ASSERT_NO_FATAL_FAILURE(Load("links.html", zoom));
        for (const auto &image : images) {
            SCOPED_TRACE(std::string(image.id) + " zoom " + std::to_string(zoom));
            int32_t pic[4];
            ASSERT_TRUE(PictureRect(image.id, pic));
            ASSERT_GT(pic[2], 0);
            ASSERT_GT(pic[3], 0);
            const struct {
                int32_t natural_x, natural_y;
            } points[] = {{0, 0}, {1, 1}, {10, 5}, {30, 15}, {39, 19}};
            for (const auto &p : points) {
                // The middle of the painted area of picture pixel (natural_x, natural_y).
                int32_t x = pic[0] + (int32_t)(((int64_t)p.natural_x * 2 + 1) * pic[2] / 80);
                int32_t y = pic[1] + (int32_t)(((int64_t)p.natural_y * 2 + 1) * pic[3] / 40);
                HitRecord hit;
                HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
                EXPECT_EQ(HIT_KIND_IMAGE | HIT_SERVER_MAP | HIT_OWNS_URL, hit.flags) << x << "," << y;
                EXPECT_EQ(std::string(image.url) + "?" + std::to_string(p.natural_x) + "," +
                              std::to_string(p.natural_y),
                          tail(atom_text(hit.url)))
                    << "at " << x << "," << y << " painted " << pic[2] << "x" << pic[3];
                EXPECT_EQ(RecordOf(image.id), hit.element);
                HitRecord_Free(&hit);
            }
        }
        PageRender_Close(&r);
    }
}

TEST_F(HitLinksTest, AFocusItemAsTargetAndTheFocusedItem)
{
    ASSERT_NO_FATAL_FAILURE(Load("links.html"));
    RecordNode *link = RecordOf("textlink");
    ASSERT_NE(nullptr, link);
    auto *item = (FocusItem *)link->focus;
    ASSERT_NE(nullptr, item);
    // The item names its own box, whatever the point.
    HitRecord hit;
    HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, item, 0, 0, &hit);
    EXPECT_EQ(HIT_LINK, hit.flags & HIT_LINK);
    EXPECT_EQ(link, hit.element);
    EXPECT_EQ("other.html", tail(atom_text(hit.url)));
    EXPECT_EQ(0u, hit.focused);
    HitRecord_Free(&hit);
    // Focused in the window's active frame: flag 1 and focused.
    DocumentFrame *frame = PageRender_Frame(&r);
    ASSERT_NE(nullptr, frame->window);
    frame->window->active_frame = frame;
    frame->focus_element = item;
    int32_t x, y;
    ASSERT_TRUE(Middle("bold", &x, &y));
    HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
    EXPECT_EQ(HIT_FOCUSED, hit.flags & HIT_FOCUSED);
    EXPECT_EQ(1u, hit.focused);
    EXPECT_EQ(item, hit.focus_item);
    HitRecord_Free(&hit);
    frame->focus_element = nullptr;
    // No laid-out view: nothing.
    HitTest_Point(nullptr, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
    EXPECT_EQ(0u, hit.flags);
    EXPECT_EQ(nullptr, hit.element);
}

// In the view's activation mode a ready image is the focus record (its
// image use on the view's image list) and links are not looked for; an
// image use as the target names the image and finds its link.
TEST_F(HitLinksTest, ImagesAsFocusRecords)
{
    ASSERT_NO_FATAL_FAILURE(Load("links.html"));
    RecordNode *pic = RecordOf("pic");
    ASSERT_NE(nullptr, pic);
    void *use = PageView_FindImageListEntry(view->page_view, pic, IMAGE_USE_ELEMENT);
    ASSERT_NE(nullptr, use);
    EXPECT_EQ(nullptr, PageView_FindImageListEntry(view->page_view, RecordOf("plain"), IMAGE_USE_ELEMENT));
    EXPECT_EQ(nullptr, PageView_FindImageListEntry(view->page_view, pic, IMAGE_LIST_PLUGIN));
    int32_t x, y;
    ASSERT_TRUE(Middle("pic", &x, &y));
    HitRecord hit;
    view->flags |= LAYOUT_WIDGET_FOCUS;
    HitTest_Point(view, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
    view->flags &= ~LAYOUT_WIDGET_FOCUS;
    EXPECT_EQ(HIT_KIND_IMAGE, hit.flags);
    EXPECT_EQ(use, hit.focus_item);
    EXPECT_EQ((uint32_t)IMAGE_LIST_USE, hit.focus_kind);
    HitRecord_Free(&hit);
    HitTest_Point(view, IMAGE_LIST_USE, use, 5, 5, &hit);
    EXPECT_EQ(HIT_KIND_IMAGE | HIT_LINK, hit.flags);
    EXPECT_EQ(pic, hit.element);
    EXPECT_EQ("target.html", tail(atom_text(hit.url)));
    HitRecord_Free(&hit);
}

}  // namespace
