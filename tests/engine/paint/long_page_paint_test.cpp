// long_page_paint_test.cpp: pages of many blocks, painted in part (the view
// scrolled, or a damaged rectangle), where the paint passes over the
// blocks outside the painted rows: content that overflows its block into
// those rows is still drawn, and after the page changes (a block taller,
// one removed, blocks appended) the paint shows what the page loaded with
// the change in its markup shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/viewport.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "support/file_page_test.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/page_edits.h"
#include "support/page_render.h"

namespace {

constexpr int kTimeoutMs = 60000;
constexpr int32_t kWidth = 240, kHeight = 320;

// count blocks 20 pixels tall without a background; block `at` holds
// `inner` (markup) instead of its text.
std::string Blocks(int count, int at, const std::string &inner)
{
    std::string page = "<!DOCTYPE html><html><head><style>body{margin:0} div.b{height:20px}</style></head><body>";
    for (int i = 0; i < count; i++)
        page += "<div class=b>" + (i == at ? inner : "block " + std::to_string(i)) + "</div>";
    return page + "</body></html>";
}

// count blocks with a colour each, the first extra high.
std::string Coloured(int count, int first_height, const std::string &tail)
{
    std::string page = "<!DOCTYPE html><html><head><style>body{margin:0} div{height:20px}</style></head><body>";
    for (int i = 0; i < count; i++) {
        char colour[8];
        std::snprintf(colour, sizeof colour, "%02x%02x%02x", (i * 37) & 0xff, (i * 91) & 0xff, (i * 53) & 0xff);
        page += "<div id=d" + std::to_string(i) + " style=\"background:#" + colour +
                (i == 0 ? ";height:" + std::to_string(first_height) + "px" : "") + "\"></div>";
    }
    return page + tail + "</body></html>";
}

// count paragraphs from `from` on, each with a float and an inline-block
// in colours; paragraph `at` has the style `style`.
std::string ColouredEntries(int count, int at, const std::string &style, const std::string &tail, int from = 0)
{
    std::string page = "<!DOCTYPE html><html><head><style>body{margin:0} p{margin:0;height:20px} "
                       "span{width:30px;height:15px} .f{float:left} .i{display:inline-block;vertical-align:top}"
                       "</style></head><body>";
    for (int i = from; i < count; i++) {
        char colours[2][8];
        std::snprintf(colours[0], sizeof colours[0], "%02x%02x%02x", (i * 37) & 0xff, (i * 91) & 0xff, (i * 53) & 0xff);
        std::snprintf(colours[1], sizeof colours[1], "%02x%02x%02x", (i * 53) & 0xff, (i * 37) & 0xff, (i * 91) & 0xff);
        page += "<p id=d" + std::to_string(i) +
                (i == at ? " style=\"" + style + "\"" : std::string()) +
                "><span class=f style=\"background:#" + colours[0] + "\"></span><span class=i style=\"background:#" +
                colours[1] + "\"></span></p>";
    }
    return page + tail + "</body></html>";
}

// A point of a page that must show a colour once painted.
struct DrawnPoint {
    const char *name;
    std::string page;
    int32_t scroll, x, y;   // the point in the view
    uint32_t colour;
};

class LongPagePaintTest : public FilePageTest {
protected:
    PageRenderOptions View()
    {
        PageRenderOptions o;
        o.width = kWidth;
        o.height = kHeight;
        return o;
    }
    uint32_t Pixel(const std::vector<uint32_t> &pixels, int32_t x, int32_t y)
    {
        return pixels[(size_t)y * kWidth + x] & 0xffffff;
    }
    // The whole view's pixels at each of the scroll positions.
    std::vector<std::vector<uint32_t>> Views(const std::vector<int32_t> &scrolls)
    {
        std::vector<std::vector<uint32_t>> views;
        for (int32_t s : scrolls)
            views.push_back(PageRender_Paint(&render, s, nullptr));
        return views;
    }
    // The point shows its colour in the view scrolled there and in a paint
    // of a small damaged rectangle around it alone.
    void ExpectDrawn(const char *file, const DrawnPoint &c)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LoadFile(file, c.page, View()));
        std::vector<uint32_t> whole = PageRender_Paint(&render, c.scroll, nullptr);
        EXPECT_EQ(c.colour, Pixel(whole, c.x, c.y));
        const Rect around = {c.x - 2, c.y - 2, 5, 5};
        std::vector<uint32_t> part = PageRender_Paint(&render, c.scroll, &around);
        EXPECT_EQ(c.colour, Pixel(part, c.x, c.y));
        PageRender_Close(&render);
    }
    bool Settle()
    {
        EngineContext *ctx = PageRender_Context(&render);
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return PageEdits_AtRest(frame) && !(frame->viewport.flags & VP_REFLOW_UNFINISHED); }, kTimeoutMs);
    }
};

// A block far from the painted rows whose content reaches into them: a
// child below a short block (down), a block moved up by a negative margin,
// and an outline around a block just outside the rows. Each point is painted in the view scrolled there and in
// a damaged rectangle around it alone.
TEST_F(LongPagePaintTest, ContentOverflowingIntoThePaintedRowsIsDrawn)
{
    const std::string kDown = "<div style=\"height:10px\"><div style=\"margin-top:1500px;height:40px;"
                              "background:#00ff00\"></div></div>";
    const DrawnPoint cases[] = {
        // Block 3 stands at 60; its child at 1570.
        {"child reaching down", Blocks(200, 3, kDown), 1450, 200, 130, 0x00ff00},
        // Block 150 (at 3000) moved up with its child's margin to 100.
        {"block moved up", Blocks(200, 150, "<div style=\"margin-top:-2900px;height:30px;background:#0000ff\"></div>"),
         0, 200, 110, 0x0000ff},
        {"block moved up, scrolled", Blocks(200, 150, "<div style=\"margin-top:-2900px;height:30px;background:#0000ff\"></div>"),
         90, 200, 30, 0x0000ff},
        {"outline below the rows", Blocks(200, 16, "<div style=\"height:20px;outline:12px solid #ff00ff\"></div>"),
         0, 200, 315, 0xff00ff},
        {"block in the rows", Blocks(200, 120, "<div style=\"height:20px;background:#00ffff\"></div>"), 2300, 200,
         2400 + 10 - 2300, 0x00ffff},
    };
    for (const DrawnPoint &c : cases)
        ExpectDrawn("overflow.html", c);
}

// A page long enough to arrive in many steps, painted while it loads:
// once loaded, every block shows its own colour wherever the view is
// scrolled, in whole paints and in damaged rectangles.
TEST_F(LongPagePaintTest, BlocksLaidOutAfterAPaintShowWhereTheyStand)
{
    const int kBlocks = 1200;
    ASSERT_NO_FATAL_FAILURE(LoadFile("long.html", Coloured(kBlocks, 20, ""), View()));
    for (int32_t scroll : {0, 333, 9000, 17017, kBlocks * 20 - kHeight}) {
        SCOPED_TRACE(scroll);
        std::vector<uint32_t> whole = PageRender_Paint(&render, scroll, nullptr);
        const Rect damage = {100, 150, 120, 40};
        std::vector<uint32_t> part = PageRender_Paint(&render, scroll, &damage);
        int wrong = 0;
        for (int32_t y = 5; y < kHeight; y += 10) {
            int i = (scroll + y) / 20;
            uint32_t colour = (uint32_t)(((i * 37) & 0xff) << 16 | ((i * 91) & 0xff) << 8 | ((i * 53) & 0xff));
            wrong += Pixel(whole, 200, y) != colour;
            if (y >= damage.y && y < damage.y + damage.height)
                wrong += Pixel(part, 200, y) != colour;
        }
        EXPECT_EQ(0, wrong);
    }
}

// Changes after the page was painted at several scroll positions: the
// first block taller (everything after it moves down), a block removed
// (everything after it moves up), blocks appended at the end, a block near
// the end taller. Each shows, at the same positions, as the page loaded
// with the change in its markup.
TEST_F(LongPagePaintTest, ChangesAfterAPaintShowAsMarkup)
{
    const std::vector<int32_t> scrolls = {0, 700, 1500, 1900};
    const std::string kMore = "<div style=\"background:#ff0000\"></div><div style=\"background:#00ff00\"></div>";
    const std::string kMoreEntries = "<p><span class=f style=\"background:#ff0000\"></span>"
                                     "<span class=i style=\"background:#00ff00\"></span></p>";
    enum Edit { STYLE, REMOVE, APPEND };
    const struct {
        const char *name;
        Edit edit;
        const char *id, *value;   // the element and its new style, or the markup appended to the body
        std::string before, at_once;
    } cases[] = {
        {"first block taller", STYLE, "d0", "background:#000000;height:300px", Coloured(100, 20, ""),
         Coloured(100, 300, "")},
        {"block removed", REMOVE, "d0", "", Coloured(100, 20, ""),
         "<!DOCTYPE html><html><head><style>body{margin:0} div{height:20px}</style></head><body>" +
             Coloured(100, 20, "").substr(Coloured(100, 20, "").find("<div id=d1"))},
        {"blocks appended", APPEND, "", kMore.c_str(), Coloured(100, 20, ""), Coloured(100, 20, kMore)},
        {"block near the end taller", STYLE, "d95", "background:#010203;height:200px", Coloured(100, 20, ""),
         [] {
             std::string p = Coloured(100, 20, "");
             size_t at = p.find("<div id=d95 ");
             size_t end = p.find("></div>", at);
             return p.substr(0, at) + "<div id=d95 style=\"background:#010203;height:200px\"" + p.substr(end);
         }()},
        // The same with a float and an inline-block in each block: those
        // after the change move with it.
        {"first block taller, floats and inline-blocks", STYLE, "d0", "height:300px", ColouredEntries(100, -1, "", ""),
         ColouredEntries(100, 0, "height:300px", "")},
        {"block removed, floats and inline-blocks", REMOVE, "d0", "", ColouredEntries(100, -1, "", ""),
         ColouredEntries(100, -1, "", "", 1)},
        {"blocks appended, floats and inline-blocks", APPEND, "", kMoreEntries.c_str(), ColouredEntries(100, -1, "", ""),
         ColouredEntries(100, -1, "", kMoreEntries)},
        {"block near the end taller, floats and inline-blocks", STYLE, "d95", "height:200px",
         ColouredEntries(100, -1, "", ""), ColouredEntries(100, 95, "height:200px", "")},
        {"block moved relatively, floats and inline-blocks", STYLE, "d50", "position:relative;top:-500px",
         ColouredEntries(100, -1, "", ""), ColouredEntries(100, 50, "position:relative;top:-500px", "")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(LoadFile("markup.html", c.at_once, View()));
        const std::vector<std::vector<uint32_t>> at_once = Views(scrolls);
        PageRender_Close(&render);
        ASSERT_NO_FATAL_FAILURE(LoadFile("changed.html", c.before, View()));
        (void)Views(scrolls);
        DocumentTree *tree = &frame->documents.current->tree;
        switch (c.edit) {
        case STYLE: {
            void *element = InteractionStandIns_ElementById(tree, c.id);
            ASSERT_NE(nullptr, element);
            ASSERT_EQ(0, Element_SetAttribute(frame->documents.current, element, nullptr, 0, nullptr, 0, "style", 5,
                                              c.value, (int32_t)std::strlen(c.value), nullptr));
            break;
        }
        case REMOVE:
            ASSERT_EQ(0, PageEdits_Remove(frame, InteractionStandIns_ElementById(tree, c.id)));
            break;
        case APPEND:
            ASSERT_EQ(0, PageEdits_Append(frame, Document_BodyElement(tree), c.value));
            break;
        }
        ASSERT_TRUE(Settle());
        const std::vector<std::vector<uint32_t>> late = Views(scrolls);
        for (size_t i = 0; i < scrolls.size(); i++)
            EXPECT_TRUE(at_once[i] == late[i]) << "scrolled to " << scrolls[i];
        PageRender_Close(&render);
    }
}

// count paragraphs 20 pixels tall, each with a float at the right (or an
// inline-block there, with `filler` "ib"); the paragraph `at` holds
// `inner` (markup) instead.
std::string Floats(int count, int at, const std::string &inner, const char *filler = "r")
{
    std::string page = "<!DOCTYPE html><html><head><style>body{margin:0} p{margin:0;height:20px} "
                       ".r{float:right;width:40px} .ib{display:inline-block;width:40px;margin-left:150px}"
                       "</style></head><body>";
    for (int i = 0; i < count; i++)
        page += "<p>" + (i == at ? inner : std::string("<span class=") + filler + ">f" + std::to_string(i) + "</span>") +
                "</p>";
    return page + "</body></html>";
}

// A float or inline-block far from the painted rows whose content reaches
// into them, one inside another, one moved by a negative margin or
// relatively, and an outline just outside the rows, among floats or among
// inline-blocks: each point is painted in the view scrolled there and in a
// damaged rectangle around it alone.
TEST_F(LongPagePaintTest, FloatsAndInlineBlocksReachingIntoThePaintedRowsAreDrawn)
{
    const std::string kLeft = "<span style=\"float:left;width:60px;height:10px";
    const std::string kBlock = "<span style=\"display:inline-block;vertical-align:top;width:60px;height:30px";
    const std::string kUp = ";margin-top:-2900px;height:30px;background:#0000ff\"></span>";
    const DrawnPoint cases[] = {
        // Paragraph 3 stands at 60; the float's second child at 1560.
        {"float reaching down", Floats(200, 3, kLeft + ";height:auto\"><div style=\"height:1500px\"></div>"
                                                       "<div style=\"height:40px;background:#00ff00\"></div></span>"),
         1450, 30, 130, 0x00ff00},
        // Paragraph 150 stands at 3000; its float moved up to 100.
        {"float moved up", Floats(200, 150, kLeft + ";margin-top:-2900px;height:30px;background:#0000ff\"></span>"),
         0, 30, 110, 0x0000ff},
        {"float moved up, scrolled",
         Floats(200, 150, kLeft + ";margin-top:-2900px;height:30px;background:#0000ff\"></span>"), 90, 30, 20,
         0x0000ff},
        {"float in a float moved up",
         Floats(200, 150, kLeft + "\"><span style=\"float:left;width:50px;margin-top:-2900px;height:30px;"
                                  "background:#ff0000\"></span></span>"),
         0, 30, 110, 0xff0000},
        {"relative float moved up",
         Floats(200, 150, kLeft + ";position:relative;top:-2900px;height:30px;background:#ffff00\"></span>"), 0,
         30, 110, 0xffff00},
        // Paragraph 16 stands at 320, just below the rows.
        {"outline below the rows",
         Floats(200, 16, kLeft + ";height:20px;outline:12px solid #ff00ff\"></span>"), 0, 30, 315, 0xff00ff},
        // Paragraph 100 stands at 2000 to 2020, just above the rows.
        {"outline above the rows",
         Floats(200, 100, kLeft + ";height:20px;outline:12px solid #ff00ff\"></span>"), 2025, 30, 3, 0xff00ff},
        {"float in the rows", Floats(200, 120, kLeft + ";background:#00ffff\"></span>"), 2300, 30,
         2400 + 5 - 2300, 0x00ffff},
        // The same among inline-blocks: paragraph 3's reaches down to 1560.
        {"inline-block reaching down",
         Floats(200, 3, kBlock + ";height:auto\"><div style=\"height:1500px\"></div>"
                                 "<div style=\"height:40px;background:#00ff00\"></div></span>", "ib"),
         1450, 30, 130, 0x00ff00},
        {"inline-block moved up", Floats(200, 150, kBlock + kUp, "ib"), 0, 30, 110, 0x0000ff},
        {"inline-block moved up, scrolled", Floats(200, 150, kBlock + kUp, "ib"), 90, 30, 20, 0x0000ff},
        {"inline-block in an inline-block moved up", Floats(200, 150, kBlock + "\">" + kBlock + kUp + "</span>", "ib"),
         0, 30, 110, 0x0000ff},
        {"float in an inline-block moved up", Floats(200, 150, kBlock + "\">" + kLeft + kUp + "</span>", "ib"), 0, 30,
         110, 0x0000ff},
        {"inline-block in a float moved up", Floats(200, 150, kLeft + ";height:auto\">" + kBlock + kUp + "</span>"),
         0, 30, 110, 0x0000ff},
        {"relative inline-block moved up",
         Floats(200, 150, kBlock + ";position:relative;top:-2900px;background:#ffff00\"></span>", "ib"), 0, 30, 110,
         0xffff00},
        {"inline-block's outline below the rows",
         Floats(200, 16, kBlock + ";height:20px;outline:12px solid #ff00ff\"></span>", "ib"), 0, 30, 315, 0xff00ff},
        {"inline-block in the rows", Floats(200, 120, kBlock + ";background:#00ffff\"></span>", "ib"), 2300, 30,
         2400 + 5 - 2300, 0x00ffff},
    };
    for (const DrawnPoint &c : cases)
        ExpectDrawn("floats.html", c);
}

}  // namespace
