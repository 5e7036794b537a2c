// hit_test_test.cpp: the box painted topmost under a point, checked
// against what the raster test display drew. On a page of coloured blocks
// (z-index overlaps, a negative layer under a block, a clipping block with
// its border, a hidden block over a lower layer, a relatively positioned
// block) every point of a grid hits the block whose colour was drawn last
// there, or the root or body block where no block was drawn. Text pages:
// text over a float of its layer, a relatively positioned inline element
// found through its own layer, hidden text never hit, and the root
// element's content box when nothing is under the point. A point in a
// cell's padding answers the cell's content block; a point inside a
// block button below its text answers the button, and one inside a
// marquee beside its text the marquee box. An inline element's margins
// are not its own: its start and end pieces are hit inside them only. A
// block hit as a whole answers itself over its text.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/paint/hit_test.h"
#include "engine/paint/paint_boxes.h"
#include "support/document_order.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_paths.h"

namespace {

class HitTestTest : public PageRenderTest {
protected:
    PageRender r;
    LayoutView *view = nullptr;

    void Load(const std::string &page)
    {
        ASSERT_TRUE(PageRender_Load(&r, PageRender_Url(TestPaths_Data() + "/hit/" + page), PageRenderOptions()))
            << r.error;
        view = &PageRender_Frame(&r)->viewport.layout;
    }
    void *ById(const std::string &id)
    {
        auto *tree = (DocumentTree *)Layout_Tree(view)->document;
        return DocumentOrder_ElementById(tree, id);
    }
    // The element's principal box.
    LayoutNode *BoxOf(const std::string &id) { return BlockOf(id); }
    // The record of the element whose inline box holds a hit item.
    RecordNode *ItemOwner(LayoutNode *item)
    {
        LayoutInlineBox *s = Item_InlineBox(view, item);
        return s ? Record_Node(s->box.record) : nullptr;
    }
    // The element's outermost block: for a scrolling or marquee element
    // the block that carries its border (its box is the inner content).
    LayoutNode *BlockOf(const std::string &id)
    {
        RecordNode *record = id == "body" ? BodyRecord() : RecordOf(id);
        LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
        if (box && record->record.code >= RECORD_CODE_MARQUEE && record->record.code <= RECORD_CODE_SCROLL)
            for (int i = 0; i < 3 && box; i++)
                box = Box_Parent(view, box);
        return box;
    }
    RecordNode *BodyRecord()
    {
        RecordNode *root = Layout_Tree(view)->root_record;
        for (LayoutNode *n = Box_FirstChild(view, Box_NodeOf(root->record.box)); n; n = Box_Next(view, n))
            if (Box_Kind(n) == BOX_KIND_ELEMENT)
                return Record_Node(((LayoutElementBox *)n)->box.record);
        return nullptr;
    }
    // A block's border box in view coordinates (the view is not scrolled).
    Rect ViewRect(LayoutNode *box)
    {
        BoxRect b;
        Box_GetRect(box, &b);
        int32_t x = 0, y = 0;
        Layout_BoxDocumentPosition(view, box, &x, &y);
        return {x, y, b.width, b.height};
    }
    void TearDown() override
    {
        PageRender_Close(&r);
        PageRenderTest::TearDown();
    }
    RecordNode *RecordOf(const std::string &id)
    {
        void *n = ById(id);
        return n ? (RecordNode *)((ElementNode *)n)->layout : nullptr;
    }
};

TEST_F(HitTestTest, GridHitsTheBlockDrawnLast)
{
    ASSERT_NO_FATAL_FAILURE(Load("stack.html"));
    const std::vector<uint32_t> pixels = PageRender_Paint(&r, 0, nullptr);
    const PageRenderOptions o;
    ASSERT_EQ((size_t)o.width * o.height, pixels.size());
    // Colour drawn -> the element whose block drew it (the clipping
    // block's border and background are the clipping block).
    const std::map<uint32_t, std::string> owner = {
        {0xff0000, "a"},    {0x00ff00, "b"},    {0x0000ff, "c"},     {0xff00ff, "d"},     {0xffff00, "e"},
        {0x00ffff, "clip"}, {0x808080, "clip"}, {0x800000, "inner"}, {0x008000, "under"}, {0x808000, "rel"}};
    std::map<std::string, LayoutNode *> boxes;
    for (const auto &entry : owner) {
        boxes[entry.second] = BlockOf(entry.second);
        ASSERT_NE(nullptr, boxes[entry.second]) << entry.second;
    }
    LayoutNode *root = Box_NodeOf(Layout_Tree(view)->root_record->record.box);
    // The body: the root's block child, transparent but painted (as a
    // nested block) over the layers of negative z-index, which it hides
    // from the hit test where it lies over them.
    LayoutNode *body = BlockOf("body");
    ASSERT_NE(nullptr, body);
    const Rect body_rect = ViewRect(body);
    auto on_body = [&](int32_t x, int32_t y) {
        return x >= body_rect.x && y >= body_rect.y && x < body_rect.x + body_rect.width &&
               y < body_rect.y + body_rect.height;
    };
    std::map<std::string, int> seen;
    int32_t rect[4];
    for (int32_t y = 1; y < o.height; y += 3)
        for (int32_t x = 1; x < o.width; x += 3) {
            uint32_t colour = pixels[(size_t)y * o.width + x] & 0xffffff;
            LayoutNode *hit = Paint_FocusRect(view, x, y, rect);
            ASSERT_NE(nullptr, hit);
            auto it = owner.find(colour);
            if (it == owner.end()) {
                EXPECT_TRUE(hit == root || hit == body) << "at " << x << "," << y << " colour " << std::hex << colour;
                continue;
            }
            bool negative = it->second == "d" || it->second == "under";
            if (negative && on_body(x, y)) {
                EXPECT_EQ(body, hit) << "at " << x << "," << y;
                continue;
            }
            seen[it->second]++;
            EXPECT_EQ(boxes[it->second], hit) << "at " << x << "," << y << " expected " << it->second;
            // The rectangle is the block's content box, which holds the
            // point except on a border.
            if (it->second != "clip")
                EXPECT_TRUE(x >= rect[0] && y >= rect[1] && x < rect[0] + rect[2] && y < rect[1] + rect[3])
                    << "at " << x << "," << y;
        }
    // Every block was hit somewhere, the clipping block on its border too.
    for (const auto &entry : owner)
        EXPECT_GT(seen[entry.second], 0) << entry.second;
    Rect clip_rect = ViewRect(boxes["clip"]);
    EXPECT_EQ(boxes["clip"], Paint_FocusRect(view, clip_rect.x + 2, clip_rect.y + 2, rect));
    EXPECT_EQ(nullptr, Paint_FocusRect(nullptr, 0, 0, rect));
}

TEST_F(HitTestTest, TextHits)
{
    ASSERT_NO_FATAL_FAILURE(Load("text.html"));
    PageRender_Paint(&r, 0, nullptr);
    int32_t rect[4];
    // Text beside the float: a run of #t's text, painted after the float.
    LayoutNode *f = BoxOf("f");
    ASSERT_NE(nullptr, f);
    int32_t fx = 0, fy = 0;
    Layout_BoxDocumentPosition(view, f, &fx, &fy);
    LayoutNode *hit = Paint_FocusRect(view, fx + 55, fy + 5, rect);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(BOX_KIND_TEXT_RUN, Box_Kind(hit));
    EXPECT_EQ(RecordOf("t"), ItemOwner(hit));
    // Lower in the float, below the text: the float's block.
    hit = Paint_FocusRect(view, fx + 5, fy + 75, rect);
    EXPECT_EQ(f, hit);

    // The relatively positioned span's text, moved 100 right and 40 down:
    // hit at its painted place through its layer, not at its place in the line.
    LayoutNode *line = BoxOf("line");
    ASSERT_NE(nullptr, line);
    int32_t lx = 0, ly = 0;
    Layout_BoxDocumentPosition(view, line, &lx, &ly);
    bool found_moved = false;
    for (int32_t x = lx; x < lx + 240 && !found_moved; x += 2) {
        hit = Paint_FocusRect(view, x, ly + 45, rect);
        if (hit && Box_Kind(hit) == BOX_KIND_TEXT_RUN && ItemOwner(hit) == RecordOf("r")) {
            found_moved = true;
            EXPECT_TRUE(x >= rect[0] && x < rect[0] + rect[2] && ly + 45 >= rect[1] && ly + 45 < rect[1] + rect[3]);
        }
    }
    EXPECT_TRUE(found_moved);
    for (int32_t x = lx; x < lx + 240; x += 2) {
        hit = Paint_FocusRect(view, x, ly + 5, rect);
        ASSERT_NE(nullptr, hit);
        EXPECT_FALSE(Box_Kind(hit) == BOX_KIND_TEXT_RUN && ItemOwner(hit) == RecordOf("r")) << "at " << x;
    }

    // The paragraph's text after the span (on the span's line) is the
    // paragraph's again, hit where it lies.
    bool found_after = false;
    for (int32_t x = lx; x < lx + 240 && !found_after; x += 2) {
        hit = Paint_FocusRect(view, x, ly + 5, rect);
        found_after = hit && Box_Kind(hit) == BOX_KIND_TEXT_RUN && ItemOwner(hit) == RecordOf("line") &&
                      x >= lx + 120;
    }
    EXPECT_TRUE(found_after);

    // Hidden text is never hit: its paragraph's block is.
    LayoutNode *hp = BoxOf("hp");
    ASSERT_NE(nullptr, hp);
    int32_t hx = 0, hy = 0;
    Layout_BoxDocumentPosition(view, hp, &hx, &hy);
    hit = Paint_FocusRect(view, hx + 5, hy + 5, rect);
    EXPECT_EQ(hp, hit);

    // Below everything: the root element's block and its content box.
    const PageRenderOptions o;
    LayoutNode *root = Box_NodeOf(Layout_Tree(view)->root_record->record.box);
    hit = Paint_FocusRect(view, o.width - 1, o.height - 1, rect);
    EXPECT_EQ(root, hit);
    BoxRect b;
    Box_GetRect(root, &b);
    EXPECT_EQ(b.width, rect[2]);
}

TEST_F(HitTestTest, CellPaddingHitsTheCellsContentBlock)
{
    ASSERT_NO_FATAL_FAILURE(Load("table.html"));
    LayoutNode *inner = BoxOf("inner");
    ASSERT_NE(nullptr, inner);
    Rect r = ViewRect(inner);
    int32_t rect[4];
    // On the inner block: the inner block.
    EXPECT_EQ(inner, Paint_FocusRect(view, r.x + 2, r.y + 2, rect));
    // In the cell's padding, beside the inner block: the cell's content
    // block, the inner block's parent.
    LayoutNode *hit = Paint_FocusRect(view, r.x - 10, r.y + 2, rect);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(Box_Parent(view, inner), hit);
    EXPECT_EQ(BOX_KIND_ELEMENT, Box_Kind(hit));
}

TEST_F(HitTestTest, InsideAClippingBlockBesideItsContentHitsTheBlock)
{
    // A block button clips its content; a press below its text, inside
    // its padding box, is on the button.
    ASSERT_NO_FATAL_FAILURE(Load("buttons.html"));
    LayoutNode *a = BlockOf("a");
    ASSERT_NE(nullptr, a);
    int32_t rect[4];
    EXPECT_EQ(a, Paint_FocusRect(view, 20, 20, rect));
    EXPECT_EQ(BlockOf("b"), Paint_FocusRect(view, 20, 90, rect));
}

TEST_F(HitTestTest, InsideAMarqueeBesideItsTextHitsTheMarqueeBox)
{
    ASSERT_NO_FATAL_FAILURE(Load("marquee.html"));
    LayoutNode *block = BlockOf("m");
    ASSERT_NE(nullptr, block);
    Rect r = ViewRect(block);
    int32_t rect[4];
    LayoutNode *hit = Paint_FocusRect(view, r.x + r.width - 5, r.y + r.height - 5, rect);
    ASSERT_NE(nullptr, hit);
    EXPECT_EQ(BOX_KIND_MARQUEE, Box_Kind(hit));
}

// Where an inline element's piece was first hit.
struct MarkerHit {
    int32_t x = 0, y = 0;
    LayoutNode *item = nullptr;
    int32_t rect[4] = {0, 0, 0, 0};
};

TEST_F(HitTestTest, InlineMarginsAreNotTheElements)
{
    ASSERT_NO_FATAL_FAILURE(Load("markers.html"));
    PageRender_Paint(&r, 0, nullptr);
    const struct {
        const char *block, *span;
        uint32_t kind;
        int32_t margin;         // the margin on the marker's side
        bool left;              // the margin lies left of the piece
    } cases[] = {
        {"sp", "s", BOX_KIND_START_MARKER, 30, true},
        {"wp", "w", BOX_KIND_CONTINUED_END, 30, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.span);
        Rect area = ViewRect(BlockOf(c.block));
        MarkerHit found;
        for (int32_t y = area.y; y < area.y + area.height && !found.item; y += 2)
            for (int32_t x = area.x; x < area.x + area.width && !found.item; x += 2) {
                int32_t rect[4];
                LayoutNode *hit = Paint_FocusRect(view, x, y, rect);
                if (hit && Box_Kind(hit) == c.kind && ItemOwner(hit) == RecordOf(c.span)) {
                    found.x = x, found.y = y, found.item = hit;
                    std::memcpy(found.rect, rect, sizeof rect);
                }
            }
        ASSERT_NE(nullptr, found.item);
        // The piece is the item's rectangle less the margin.
        EXPECT_EQ(Paint_ItemRect(found.item).width - c.margin, found.rect[2]);
        // Halfway into the margin the piece is not hit, nor anything of the element.
        int32_t x = c.left ? found.rect[0] - c.margin / 2 : found.rect[0] + found.rect[2] + c.margin / 2;
        int32_t rect[4];
        LayoutNode *hit = Paint_FocusRect(view, x, found.y, rect);
        ASSERT_NE(nullptr, hit);
        EXPECT_NE(c.kind, Box_Kind(hit));
        EXPECT_NE(RecordOf(c.span), Box_Kind(hit) == BOX_KIND_ELEMENT ? nullptr : ItemOwner(hit)) << x;
    }
}

TEST_F(HitTestTest, ABlockHitAsAWholeAnswersItselfOverItsText)
{
    ASSERT_NO_FATAL_FAILURE(Load("markers.html"));
    PageRender_Paint(&r, 0, nullptr);
    auto *block = (LayoutElementBox *)BlockOf("whole");
    ASSERT_NE(nullptr, block);
    Rect area = ViewRect(&block->node);
    int32_t rect[4];
    LayoutNode *text = Paint_FocusRect(view, area.x + 2, area.y + 5, rect);
    ASSERT_NE(nullptr, text);
    ASSERT_EQ(BOX_KIND_TEXT_RUN, Box_Kind(text));
    block->flags |= ELEMENT_HIT_WHOLE;
    EXPECT_EQ(&block->node, Paint_FocusRect(view, area.x + 2, area.y + 5, rect));
    // Below its text, inside it: itself as before.
    EXPECT_EQ(&block->node, Paint_FocusRect(view, area.x + 2, area.y + 35, rect));
    block->flags &= ~ELEMENT_HIT_WHOLE;
    EXPECT_EQ(text, Paint_FocusRect(view, area.x + 2, area.y + 5, rect));
}

}  // namespace
