// Painting a damaged rectangle gives the pixels that a whole paint puts
// there and leaves the rest alone, over a grid of rectangles on a scene of
// layers, borders, outlines, floats and clipped content.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "engine/layout/reflow.h"
#include "engine/style/style.h"
#include "paint_fixture.h"
#include "support/raster_display.h"

namespace {

// Paints one scene into pixel surfaces, first whole and then once for each damage rectangle, and
// compares the results pixel by pixel. SetUp builds the scene, with Borders and Decorate filling
// in the style records of its boxes. PaintInto lends the window a fresh raster display for one
// paint and puts the recording display back afterwards, so no paint sees the pixels of an earlier
// one.
class DamageTest : public PaintTest {
public:
    void SetUp() override
    {
        PaintTest::SetUp();
        LayoutElementBox *root = RootBox0();
        BoxRect r{0, 0, 200, 150};
        Box_SetRect(&root->node, &r);
        root->flags |= ELEMENT_LAID_OUT;
        vp_.background = 0xeeeeee;
        // Offsets of 3 and 7 make view and page coordinates differ, so a rectangle cut in the
        // wrong one shows up as wrong pixels.
        vp_.scroll_x = 3;
        vp_.scroll_y = 7;

        LayoutElementBox *bordered = Block(&root->node, {10, 12, 90, 70}, 0x3366cc, CONSTRUCT_BLOCK, ELEMENT_CLIPS);
        Borders(bordered, {4, 6, 8, 2}, {0xff0000, 0x00ff00, 0x0000ff, 0x000000});
        Block(&bordered->node, {-15, 30, 140, 20}, 0xcc9900);   // overflows, clipped to the padding box
        LayoutElementBox *outlined = Block(&root->node, {120, 20, 40, 30}, 0x99cc33);
        Outline(outlined, 3, 2);
        Decorate(outlined, [](BlockDecoration &d) {
            d.outline.color = 0x660066;
            d.outline.style = CSS_KW_SOLID;
        });

        auto *layer = (LayoutLayer *)Box_NewNode(view_, BOX_KIND_LAYER, 0);
        Box_Insert(view_, &Top()->node, nullptr, &layer->node);
        layer->z_index = 1;
        Flow(&layer->node, FLOW_ABSOLUTE, 60, 60);
        LayoutElementBox *positioned = Block(layer->box, {0, 0, 80, 60}, 0x20a0a0, CONSTRUCT_POSITIONED);
        // The arguments are top, right, bottom, left. Clip also sets BOX_CLIP on the box besides
        // storing the values.
        Clip(positioned, 5, 70, 50, 10);
        Borders(positioned, {3, 3, 3, 3}, {0x101010, 0x202020, 0x303030, 0x404040});
        Block(&positioned->node, {-5, -5, 30, 30}, 0xa02020);
    }
    // Widths live in the geometry record, colours and styles in the decoration record, so both
    // have to be changed.
    void Borders(LayoutElementBox *box, std::array<int32_t, 4> widths, std::array<uint32_t, 4> colours)
    {
        Geometry(box, [&](BlockGeometry &g) {
            for (int i = 0; i < 4; i++)
                g.borders[i] = widths[i];
        });
        Decorate(box, [&](BlockDecoration &d) {
            for (int i = 0; i < 4; i++) {
                d.border_colors[i] = colours[i];
                d.border_styles[i] = CSS_KW_SOLID;
            }
        });
    }
    // Interned records can be shared between boxes, so the change is made in a buffer started from
    // the box's present record and then interned into its slot. Values set earlier, such as
    // Block's background, are kept.
    void Decorate(LayoutElementBox *box, const std::function<void(BlockDecoration &)> &set)
    {
        ComputedRecord buffer;
        ComputedRecord_Init(&tree_->style, box->box.records[COMPUTED_BLOCK_DECORATION], &buffer,
                            COMPUTED_BLOCK_DECORATION);
        set(buffer.block_decoration);
        ComputedRecord_Intern(&tree_->style, &box->box.records[COMPUTED_BLOCK_DECORATION], &buffer);
    }
    // The pixels of a paint of rect (null: the whole view) on a fresh surface.
    std::vector<uint32_t> PaintInto(const Rect *rect)
    {
        // No box or border of the scene uses 0x123456, so an untouched pixel can be told from a
        // painted one.
        RasterDisplay display(200, 150, 1, 0x123456);
        window_->display_record = &display.record;
        if (!rect) {
            Paint_View(view_);
        } else {
            // Paint_View opens and closes the paint itself; Paint_Damage takes a context from its
            // caller, so the brackets and the display's clip are set here.
            DisplayGc gc = display.record.begin_paint(frame_->view_context, rect);
            display.record.set_clip(frame_->view_context, gc, rect);
            ViewRect damage = {rect->x, rect->y, rect->width, rect->height};
            Paint_Damage(view_, gc, &damage);
            display.record.end_paint(frame_->view_context, gc);
        }
        // The raster display is local to this call, so the window must not keep its record.
        window_->display_record = &rd_.record;
        return display.Pixels();
    }
};

TEST_F(DamageTest, DamagedRectanglesMatchTheWholePaint)
{
    const std::vector<uint32_t> whole = PaintInto(nullptr);
    const std::vector<uint32_t> blank = [] {
        RasterDisplay display(200, 150, 1, 0x123456);
        return display.Pixels();
    }();
    // If the scene drew nothing, every comparison below would pass without testing anything.
    ASSERT_NE(blank, whole);
    std::vector<Rect> grid;
    for (int32_t y = 0; y < 150; y += 30)
        for (int32_t x = 0; x < 200; x += 40)
            grid.push_back({x, y, 40, 30});
    // Beyond the 25 tiles that cover the view: rectangles off the grid, a sliver 3 wide, the whole
    // view, and one that runs past the right and bottom edges to 250,200.
    for (Rect odd : {Rect{13, 7, 37, 23}, Rect{59, 58, 3, 90}, Rect{0, 0, 200, 150}, Rect{150, 100, 100, 100}})
        grid.push_back(odd);
    for (const Rect &r : grid) {
        SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
                     std::to_string(r.height));
        std::vector<uint32_t> part = PaintInto(&r);
        // Counted, so that a bad rectangle gives one failure instead of up to 30000.
        int wrong = 0;
        for (int32_t y = 0; y < 150; y++)
            for (int32_t x = 0; x < 200; x++) {
                bool inside = x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                uint32_t want = inside ? whole[y * 200 + x] : blank[y * 200 + x];
                wrong += part[y * 200 + x] != want;
            }
        EXPECT_EQ(0, wrong);
    }
}

}  // namespace
