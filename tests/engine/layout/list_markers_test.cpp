// list_markers_test.cpp: the text of list markers against a Python
// reference and the bounds of its buffer; marker items and their measures
// on real pages; the markers qvrender draws.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/list_markers.h"
#include "engine/markup/page_document.h"
#include "support/box_font.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

const int32_t kTypes[] = {
    LIST_MARKER_DECIMAL,     LIST_MARKER_DECIMAL_LEADING_ZERO, LIST_MARKER_LOWER_ALPHA, LIST_MARKER_LOWER_LATIN,
    LIST_MARKER_LOWER_ROMAN, LIST_MARKER_UPPER_ALPHA,          LIST_MARKER_UPPER_LATIN, LIST_MARKER_UPPER_ROMAN,
    LIST_MARKER_DISC,        LIST_MARKER_CIRCLE,               LIST_MARKER_SQUARE,      LIST_MARKER_NONE,
    CSS_KW_BLOCK,   // a keyword that is no list-style-type: decimal
};
const int32_t kDirections[] = {CSS_KW_LTR, CSS_KW_RTL};

std::string Join(const std::vector<int64_t> &values)
{
    std::string out;
    for (int64_t v : values)
        out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// The ordinals the marker rules single out, every value around the
// alphabet's and the numerals' edges, and a spread over the whole range.
std::vector<int64_t> Ordinals()
{
    std::vector<int64_t> n = {0, 1, 9, 10, 26, 27, 52, 53, 399, 400, 702, 703, -3, INT32_MIN, INT32_MAX,
                              INT32_MIN + 1, INT32_MAX - 1, -1, -9, -10, 18278, 18279, 475254, 475255,
                              12356630, 12356631, 321272406, 321272407};
    for (int64_t i = 2; i <= 40; i++)
        n.push_back(i);
    for (int64_t i = 41; i < 400; i += 7)
        n.push_back(i);
    for (int64_t v = 1000; v < INT32_MAX / 3; v = v * 3 + 17)
        n.push_back(v);
    return n;
}

struct Expected {
    int32_t type, ordinal, direction, number_length, total;
    std::string text;
};

std::vector<Expected> Reference(const std::vector<int64_t> &ordinals)
{
    std::vector<int64_t> types(std::begin(kTypes), std::end(kTypes));
    std::vector<int64_t> directions(std::begin(kDirections), std::end(kDirections));
    std::string command = "python3 " + TestPaths_Data() + "/list_markers/reference.py '" + Join(types) + "' '" +
                          Join(ordinals) + "' '" + Join(directions) + "'";
    std::istringstream lines(CommandOutput(command));
    std::vector<Expected> out;
    std::string line;
    while (std::getline(lines, line)) {
        Expected e;
        std::istringstream fields(line);
        std::string bracketed;
        fields >> e.type >> e.ordinal >> e.direction >> e.number_length >> e.total >> bracketed;
        e.text = bracketed.size() >= 2 ? bracketed.substr(1, bracketed.size() - 2) : "?";
        out.push_back(e);
    }
    return out;
}

// Every type, both directions, every ordinal: the text, the number part's
// length and the total length are the reference's, and the text ends
// inside the buffer with its NUL.
TEST(ListMarkerFormat, EqualsTheReference)
{
    std::vector<int64_t> ordinals = Ordinals();
    std::vector<Expected> expected = Reference(ordinals);
    ASSERT_EQ(std::size(kTypes) * ordinals.size() * std::size(kDirections), expected.size())
        << "python3 did not answer";
    for (const Expected &e : expected) {
        char text[LIST_MARKER_TEXT_ROOM + 8];
        std::memset(text, 0x7f, sizeof text);
        int32_t total = -1;
        int32_t length = ListMarker_Format(nullptr, e.type, e.ordinal, e.direction, text, &total);
        SCOPED_TRACE(std::to_string(e.type) + " " + std::to_string(e.ordinal) + " " + std::to_string(e.direction));
        EXPECT_EQ(e.text, std::string(text, (size_t)std::max(0, std::min<int32_t>(total, LIST_MARKER_TEXT_ROOM))));
        EXPECT_EQ(e.number_length, length);
        EXPECT_EQ(e.total, total);
        EXPECT_LE(total, (int32_t)LIST_MARKER_TEXT_LONGEST);
        EXPECT_EQ('\0', text[total]);
        for (size_t i = LIST_MARKER_TEXT_ROOM; i < sizeof text; i++)
            ASSERT_EQ(0x7f, text[i]) << "wrote past the buffer";
    }
}

// The cases the rules name, spelled out.
TEST(ListMarkerFormat, NamedCases)
{
    const struct {
        int32_t type, ordinal, direction;
        const char *text;
    } cases[] = {
        {LIST_MARKER_LOWER_ALPHA, 0, CSS_KW_LTR, "."},
        {LIST_MARKER_DECIMAL_LEADING_ZERO, 0, CSS_KW_LTR, "00."},
        {LIST_MARKER_DECIMAL, 0, CSS_KW_LTR, "0."},
        {LIST_MARKER_UPPER_ROMAN, 399, CSS_KW_LTR, "CCCXCIX."},
        {LIST_MARKER_UPPER_ROMAN, 400, CSS_KW_LTR, "400."},
        {LIST_MARKER_LOWER_LATIN, 27, CSS_KW_LTR, "aa."},
        {LIST_MARKER_LOWER_LATIN, 27, CSS_KW_RTL, ".aa"},
        {LIST_MARKER_DECIMAL, -3, CSS_KW_LTR, "-3."},
        {LIST_MARKER_DECIMAL_LEADING_ZERO, -3, CSS_KW_LTR, "-3."},
        {LIST_MARKER_DECIMAL, INT32_MIN, CSS_KW_LTR, "-2147483648."},
        {LIST_MARKER_DECIMAL_LEADING_ZERO, INT32_MIN, CSS_KW_RTL, ".-2147483648"},
        {LIST_MARKER_UPPER_ALPHA, INT32_MAX, CSS_KW_LTR, "FXSHRXW."},
    };
    for (const auto &c : cases) {
        char text[LIST_MARKER_TEXT_ROOM];
        int32_t total = 0;
        (void)ListMarker_Format(nullptr, c.type, c.ordinal, c.direction, text, &total);
        EXPECT_STREQ(c.text, text) << c.type << " " << c.ordinal;
        EXPECT_EQ((int32_t)std::strlen(c.text), total);
    }
}

// The letter and numeral writers count without a buffer what they write with one.
TEST(ListMarkerFormat, CountingWithoutBuffer)
{
    int32_t (*const writers[])(char *, int32_t) = {ListMarker_AlphaLower, ListMarker_AlphaUpper,
                                                    ListMarker_RomanLower, ListMarker_RomanUpper};
    for (auto write : writers) {
        for (int32_t n : {INT32_MIN, -1, 0, 1, 26, 27, 388, 399, 400, 703, INT32_MAX}) {
            char text[LIST_MARKER_TEXT_ROOM] = {};
            int32_t counted = write(nullptr, n);
            EXPECT_EQ(counted, write(text, n)) << n;
            EXPECT_EQ((size_t)counted, std::strlen(text)) << n;
        }
    }
}

// ---- marker items on real pages

class ListMarkerPage : public PageRenderTest {
protected:
    PageRender render;
    DocumentFrame *frame = nullptr;
    void SetUp() override
    {
        PageRenderTest::SetUp();
        ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(TestPaths_Data() + "/list_markers/measures.html"),
                                    PageRenderOptions()))
            << render.error;
        frame = PageRender_Frame(&render);
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        PageRenderTest::TearDown();
    }
    LayoutView *View() { return &frame->viewport.layout; }
    LayoutMarkerItem *Marker(const std::string &id)
    {
        void *element = InteractionStandIns_ElementById(&frame->documents.current->tree, id);
        auto *record = element ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
        LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
        EXPECT_TRUE(box && Box_Kind(box) == BOX_KIND_ELEMENT) << id;
        return box && Box_Kind(box) == BOX_KIND_ELEMENT ? ListMarker_ItemOf(View(), (LayoutElementBox *)box)
                                                        : nullptr;
    }
};

// The box font of the page is 16 pixels: characters 16 wide, ascent 13,
// descent 3; its glyph markers are 8 by 8 on the baseline. Each item's
// marker measures as its kind says, and line layout gave the item that width.
TEST_F(ListMarkerPage, MeasuresByKind)
{
    const struct {
        const char *id;
        int32_t type, ordinal;
        bool image;
        int answer, width, height, ascent;
    } cases[] = {
        {"text", LIST_MARKER_DECIMAL, 12, false, 0, 3 * 16, 16, 13},   // "12."
        {"disc", LIST_MARKER_DISC, 1, false, 0, 8, 8, 8},
        {"none", LIST_MARKER_NONE, 2, false, 0, 0, 0, 0},
        {"image", LIST_MARKER_DISC, 3, true, 1, 12, 7, 0},
        {"broken", LIST_MARKER_DISC, 4, true, 0, 8, 8, 8},            // the type's marker
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        LayoutMarkerItem *m = Marker(c.id);
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.type, m->type);
        EXPECT_EQ(c.ordinal, m->ordinal);
        EXPECT_EQ(c.image, m->image != nullptr);
        const InlineFormat *f = InlineLayout_Format(View(), m->inline_box);
        int32_t w = -1, h = -1, a = -1;
        EXPECT_EQ(c.answer, ListMarker_Measure(View(), m->type, m->ordinal, (DisplayFont)f->host_font, CSS_KW_LTR,
                                               (ImageUse *)m->image, &w, &h, &a));
        EXPECT_EQ(c.width, w);
        EXPECT_EQ(c.height, h);
        EXPECT_EQ(c.ascent, a);
        EXPECT_EQ(c.width, InlineItem_Width(&m->node));
    }
}

// An image whose size is not known yet measures as the type's marker.
TEST_F(ListMarkerPage, ImageWithoutKnownSize)
{
    LayoutMarkerItem *m = Marker("image");
    ASSERT_TRUE(m && m->image);
    ViewResource *resource = ImageUse_Resource(View()->page_view, (ImageUse *)m->image);
    ASSERT_NE(nullptr, resource);
    ViewImagePart *part = ViewResource_Image(resource);
    part->image_flags &= ~ImageFlag::SizeKnown;
    auto font = (DisplayFont)InlineLayout_Format(View(), m->inline_box)->host_font;
    int32_t w = -1, h = -1, a = -1;
    EXPECT_EQ(0, ListMarker_Measure(View(), LIST_MARKER_SQUARE, 1, font, CSS_KW_LTR, (ImageUse *)m->image, &w, &h,
                                    &a));
    EXPECT_EQ(8, w);
    EXPECT_EQ(8, h);
    EXPECT_EQ(8, a);
    part->image_flags |= ImageFlag::SizeKnown;
    EXPECT_EQ(1, ListMarker_Measure(View(), LIST_MARKER_SQUARE, 1, font, CSS_KW_LTR, (ImageUse *)m->image, &w, &h,
                                    &a));
    EXPECT_EQ(12, w);
}

// A marker image is zoomed as the view's lengths are, to at least a pixel.
TEST_F(ListMarkerPage, ImageZoomsWithTheLengths)
{
    LayoutMarkerItem *m = Marker("image");
    ASSERT_TRUE(m && m->image);
    auto *settings = const_cast<StyleViewSettings *>(Layout_Tree(View())->style.style.settings);
    ASSERT_NE(nullptr, settings);
    const StyleViewSettings saved = *settings;
    const struct {
        uint32_t options;
        int32_t zoom, width, height;
    } cases[] = {
        {0, 384, 12, 7},                     // lengths not zoomed
        {STYLE_ZOOM_LENGTHS, 384, 18, 10},   // 12 x 1.5, 7 x 1.5 rounded down
        {STYLE_ZOOM_LENGTHS, 10, 1, 1},      // never below a pixel
    };
    for (const auto &c : cases) {
        settings->zoom_options = c.options;
        settings->length_zoom = c.zoom;
        int32_t w = -1, h = -1, a = -1;
        EXPECT_EQ(1, ListMarker_Measure(View(), LIST_MARKER_DISC, 1, nullptr, CSS_KW_LTR, (ImageUse *)m->image, &w,
                                        &h, &a));
        EXPECT_EQ(c.width, w) << c.zoom;
        EXPECT_EQ(c.height, h) << c.zoom;
        EXPECT_EQ(0, a);
    }
    *settings = saved;
}

// ---- glyph markers painted

// What the display reports for a glyph marker and what the paint handed
// to its slots: the glyph's rectangle and the top of the item's text.
struct GlyphPaint {
    int32_t size, above, below;   // answered by measure_bullet
    bool host_like;               // answered as the host does, from the font
    std::vector<Rect> glyphs;
    std::vector<int32_t> disc_text_tops;   // draw_text of "disc"
    DisplayRecord raster;
};
GlyphPaint *glyph_paint = nullptr;

void PrepareGlyphDisplay(DisplayRecord *record, void *)
{
    glyph_paint->raster = *record;
    // The host's marker metrics: a third of the font's height, standing on
    // the baseline unless the descent is more than a quarter of it.
    record->measure_bullet = [](DisplayView, DisplayFont font, int32_t, int32_t *size, int32_t *above,
                                int32_t *below) {
        GlyphPaint *g = glyph_paint;
        if (!g->host_like) {
            *size = g->size, *above = g->above, *below = g->below;
            return;
        }
        int32_t s = BoxFont_Size(font), descent = s - BoxFont_Ascent(s);
        *size = s / 3;
        *below = std::max(0, descent - s / 4);
        *above = *size - *below;
    };
    record->draw_bullet = [](DisplayView view, DisplayGc gc, DisplayFont font, int32_t keyword, const Rect *rect,
                             uint32_t colour) {
        glyph_paint->glyphs.push_back(*rect);
        glyph_paint->raster.draw_bullet(view, gc, font, keyword, rect, colour);
    };
    record->draw_text = [](DisplayView view, DisplayGc gc, DisplayFont font, const char *text, int32_t length,
                           uint32_t flags, int32_t x, int32_t y, int32_t width, int32_t height, uint32_t colour,
                           uint32_t style) {
        if (std::string(text, (size_t)std::max(length, 0)) == "disc")
            glyph_paint->disc_text_tops.push_back(y);
        glyph_paint->raster.draw_text(view, gc, font, text, length, flags, x, y, width, height, colour, style);
    };
}

class GlyphMarkerPaint : public PageRenderTest {};

// A disc is drawn in a rectangle of the size the display measured, its
// ascent above the baseline of its item's text (the text's top plus the
// 16-pixel font's ascent of 13), whatever the glyph's size: the host's own
// metrics, a glyph hanging below the baseline, one taller than the text.
TEST_F(GlyphMarkerPaint, DrawnInItsMeasuredRectangleOnTheBaseline)
{
    const struct {
        const char *name;
        bool host_like;
        int32_t size, above, below;
    } cases[] = {
        {"host", true, 5, 5, 0},   // 16 / 3, nothing below
        {"hanging", false, 6, 4, 2},
        {"tall", false, 24, 20, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        GlyphPaint g = {};
        g.host_like = c.host_like;
        g.size = c.size, g.above = c.above, g.below = c.below;
        glyph_paint = &g;
        PageRender render;
        PageRenderOptions options;
        options.prepare_display = PrepareGlyphDisplay;
        ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(TestPaths_Data() + "/list_markers/measures.html"),
                                    options))
            << render.error;
        // Loading may have painted already: the glyphs of one paint.
        g.glyphs.clear();
        g.disc_text_tops.clear();
        PageRender_Draw(&render, 0, nullptr);
        PageRender_Close(&render);
        glyph_paint = nullptr;
        // The discs of "disc" and "broken" (its image is missing).
        ASSERT_EQ(2u, g.glyphs.size());
        ASSERT_EQ(1u, g.disc_text_tops.size());
        const Rect &r = g.glyphs[0];
        EXPECT_EQ(c.size, r.width);
        EXPECT_EQ(c.above + c.below, r.height);
        int32_t baseline = g.disc_text_tops[0] + BoxFont_Ascent(16);
        EXPECT_EQ(baseline - c.above, r.y);
        EXPECT_EQ(baseline + c.below, r.y + r.height);
    }
}

// ---- qvrender

// The lines of qvrender's display log that draw markers: texts of the
// marker kind and glyphs, in the order painted (the first paint only).
std::vector<std::string> DrawnMarkers(const std::string &log)
{
    std::vector<std::string> out;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("end_paint", 0) == 0)
            break;
        std::istringstream fields(line);
        std::string slot, a, b, c, d, text;
        fields >> slot;
        if (slot == "draw_bullet") {
            std::string keyword, rect, colour;
            fields >> a >> b >> c >> keyword >> rect >> colour;
            out.push_back("glyph " + keyword + " " + colour);
        } else if (slot == "draw_text") {
            fields >> a >> text;
            if (!text.empty() && (text[1] == '.' || text[text.size() - 2] == '.')) {
                std::string x, y, w, h, colour;
                fields >> b >> c >> d >> x >> y >> w >> h >> colour;
                out.push_back(text + " " + colour);
            }
        }
    }
    return out;
}

// An ordered list drawn by qvrender: its numbers from start and value
// (within 0 to 2^31 - 1), roman and letters, and the glyphs of an unordered list, in the items'
// colour (0x000080); list-style-type none draws nothing.
TEST(ListMarkerRender, QvrenderDrawsTheMarkers)
{
    std::string base = ::testing::TempDir() + "list_markers_" + std::to_string(getpid());
    std::string log = base + ".log";
    int status = -1;
    CommandOutput(TestPaths_Tools() + "/qvrender --height 600 --log " + log + " " + TestPaths_Data() +
                      "/list_markers/lists.html " + base + ".png",
                  &status);
    ASSERT_EQ(0, status);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(log.c_str());
    std::remove((base + ".png").c_str());
    std::vector<std::string> want = {
        "\"5.\" 128",  "\"6.\" 128",   "\"7.\" 128",        "\"1.\" 128",    "\"10.\" 128",
        "\"11.\" 128", "\"1.\" 128",   "\"CCCXCIX.\" 128",  "\"400.\" 128",  "\"aa.\" 128",
        // A start past 2^31 - 1 stops there, the next item is 0, a value
        // without digits counts on.
        "\"2147483647.\" 128", "\"0.\" 128", "\"1.\" 128",
        "glyph 42 128", "glyph 26 128", "glyph 132 128",
    };
    EXPECT_EQ(want, DrawnMarkers(text.str()));
}

}  // namespace
