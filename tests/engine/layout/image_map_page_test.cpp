// image_map_page_test.cpp: client-side image maps on real pages, with the
// map records the viewer makes from MAP, AREA and IMG usemap: qvinput's
// "hit" names the area headless Chromium's elementFromPoint finds at every grid point of a map
// image at natural size, away from the shapes' edges; a tap on an area
// follows its link, elsewhere (also under a nohref area) the image's own
// link; the areas with links become focus items in front of their image;
// removing the map unbinds the image, removes its area items and leaves
// the image's own link under every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/hit_links.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/markup/page_document.h"
#include "support/chromium_points.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"

namespace {

using Point = ChromiumPoint;

// An area of the page as written: its shape word and coordinates.
struct Shape {
    std::string shape;
    std::vector<double> c;
};

std::vector<Shape> AreasOfPage(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string page = text.str();
    std::regex area("<area [^>]*shape=(\\w+) coords=\"([^\"]*)\"");
    std::vector<Shape> out;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), area); it != std::sregex_iterator(); ++it) {
        Shape s{(*it)[1].str(), {}};
        std::stringstream coords((*it)[2].str());
        for (std::string n; std::getline(coords, n, ',');)
            s.c.push_back(std::stod(n));
        out.push_back(s);
    }
    return out;
}

double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay, length = dx * dx + dy * dy;
    double t = length > 0 ? ((px - ax) * dx + (py - ay) * dy) / length : 0;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Whether a point lies within `margin` pixels of an area's outline, where
// the two engines may round differently.
bool NearAnEdge(const std::vector<Shape> &shapes, double x, double y, double margin)
{
    for (const Shape &s : shapes) {
        const std::vector<double> &c = s.c;
        if (s.shape == "rect") {
            double l = std::min(c[0], c[2]), r = std::max(c[0], c[2]), t = std::min(c[1], c[3]),
                   b = std::max(c[1], c[3]);
            double corners[4][2] = {{l, t}, {r, t}, {r, b}, {l, b}};
            for (int i = 0; i < 4; i++)
                if (SegmentDistance(x, y, corners[i][0], corners[i][1], corners[(i + 1) % 4][0],
                                    corners[(i + 1) % 4][1]) < margin)
                    return true;
        } else if (s.shape == "circle") {
            if (std::fabs(std::hypot(x - c[0], y - c[1]) - c[2]) < margin)
                return true;
        } else {
            size_t n = c.size() / 2;
            for (size_t i = 0; i < n; i++) {
                size_t j = (i + 1) % n;
                if (SegmentDistance(x, y, c[2 * i], c[2 * i + 1], c[2 * j], c[2 * j + 1]) < margin)
                    return true;
            }
        }
    }
    return false;
}

TEST(ImageMapChromium, QvinputFindsTheAreaChromiumFinds)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    LoopbackServer server;
    ASSERT_TRUE(LoopbackServer_Start(&server, {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                                               TestPaths_Data()}));
    std::string base = "http://127.0.0.1:" + std::to_string(server.port) + "/hit/";
    std::map<Point, std::string> chromium = Chromium_ElementsAtPoints(base + "maps.html");
    std::vector<Shape> shapes = AreasOfPage(TestPaths_Data() + "/hit/maps.html");
    ASSERT_EQ(6u, shapes.size());
    // The map serves m1 at the page's corner and m2 below it, after its
    // margins (Chromium measures areas from the border box, so m2 has no
    // border or padding).
    for (size_t i = 0; i < 6; i++) {
        Shape moved = shapes[i];
        for (size_t k = 0; k < moved.c.size(); k++)
            if (moved.shape != "circle" || k < 2)
                moved.c[k] += k % 2 == 0 ? 9 : 120 + 7;
        shapes.push_back(moved);
    }
    std::vector<Point> points;
    std::string script = ::testing::TempDir() + "image_map_chromium.txt";
    {
        std::ofstream out(script);
        for (const auto &entry : chromium)
            if (!NearAnEdge(shapes, entry.first.x, entry.first.y, 1.5)) {
                points.push_back(entry.first);
                out << "hit " << entry.first.x << " " << entry.first.y << "\n";
            }
    }
    int status = -1;
    std::vector<std::string> lines = CommandLines(TestPaths_Tools() + "/qvinput --size 240x320 --timeout 60 " +
                                                      ShellQuote(base + "maps.html") + " " + ShellQuote(script),
                                                  &status);
    LoopbackServer_Stop(&server);
    ASSERT_GT(chromium.size(), 2000u) << "Chromium wrote no grid";
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    // "hit FLAGS ELEMENT URL TEXT": over an area the URL is the area's
    // ("ID.html"), elsewhere the image has no link.
    std::vector<std::string> found;
    for (const std::string &line : lines) {
        std::istringstream in(line);
        std::string word, flags, element, url;
        if (!(in >> word >> flags >> element >> url) || word != "hit")
            continue;
        size_t slash = url.rfind('/');
        found.push_back(url == "-" ? element : url.substr(slash + 1, url.size() - slash - 1 - 5));
    }
    ASSERT_EQ(points.size(), found.size());
    std::map<std::string, int> agreed;
    std::map<std::string, std::string> disagreed;
    for (size_t i = 0; i < points.size(); i++) {
        const std::string &name = chromium[points[i]];
        if (found[i] == name)
            agreed[name]++;
        else
            disagreed.emplace(name + " -> " + found[i],
                              std::to_string(points[i].x) + "," + std::to_string(points[i].y));
    }
    for (const auto &[pair, at] : disagreed)
        ADD_FAILURE() << "Chromium and qvinput disagree (" << pair << "), first at " << at;
    for (const char *id : {"m1", "m2", "body", "r1", "c1", "p1", "r2", "c2", "p2"})
        EXPECT_GT(agreed[id], 0) << id;
}

// A tap on an area loads its link; under the nohref area and outside every
// area, the link around the image.
TEST(ImageMapPage, TapFollowsTheAreaElseTheImageLink)
{
    std::string script = ::testing::TempDir() + "image_map_tap.txt";
    // The image lies at (0, 20).
    std::ofstream(script) << "tap 40 80\ntap 100 80\ntap 100 30\ntap 160 130\n";
    int status = -1;
    std::vector<std::string> lines = CommandLines(TestPaths_Tools() + "/qvinput --size 240x320 " +
                                                      ShellQuote(TestPaths_Data() + "/hit/map_links.html") + " " +
                                                      ShellQuote(script),
                                                  &status);
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    std::vector<std::string> loads;
    for (const std::string &line : lines)
        if (line.rfind("load ", 0) == 0)
            loads.push_back(line.substr(line.rfind('/') + 1));
    EXPECT_EQ((std::vector<std::string>{"left.html top", "image.html top", "image.html top", "right.html top"}),
              loads)
        << ::testing::PrintToString(lines);
}

class ImageMapPageTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        InteractionStandIns_Install();
        ASSERT_TRUE(PageRender_Load(&render_, "file://" + TestPaths_Data() + "/hit/map_links.html",
                                    PageRenderOptions()))
            << render_.error;
        frame_ = PageRender_Frame(&render_);
    }
    void TearDown() override
    {
        PageRender_Close(&render_);
        InteractionStandIns_Remove();
        NetHost_Stop();
        EngineTest::TearDown();
    }
    DocumentTree *Tree() { return &frame_->documents.current->tree; }
    RecordNode *Record(const char *id)
    {
        return InteractionStandIns_RecordOf(InteractionStandIns_ElementById(Tree(), id));
    }
    PageView *View() { return &frame_->page_view; }
    // The focus list by element name, areas as "area:NAME".
    std::vector<std::string> Items()
    {
        std::vector<std::string> out;
        for (FocusItem *i = FocusItems_First(View()); i; i = FocusItems_Next(View(), i)) {
            void *element = i->element ? i->element : InteractionStandIns_ElementOfRecord(Tree(), i->record);
            std::string name = InteractionStandIns_ElementName(Tree(), element);
            out.push_back((i->flags & FI_AREA) ? "area:" + name : name);
        }
        return out;
    }
    // The main navigation order from its head, named as Items names.
    std::vector<std::string> MainOrder()
    {
        std::vector<std::string> out;
        for (auto *i = (FocusItem *)View()->focus_state.heads[FOCUS_MAIN_FIRST]; i && out.size() < 100;
             i = i->order[ORDER_MAIN_NEXT]) {
            void *element = i->element ? i->element : InteractionStandIns_ElementOfRecord(Tree(), i->record);
            std::string name = InteractionStandIns_ElementName(Tree(), element);
            out.push_back((i->flags & FI_AREA) ? "area:" + name : name);
        }
        return out;
    }
    std::string LinkAt(int32_t x, int32_t y)
    {
        HitRecord hit;
        HitTest_Point(&frame_->viewport.layout, IMAGE_LIST_FOCUS_ITEM, nullptr, x, y, &hit);
        std::string url = hit.url ? std::string(Atom_Text(hit.url), (size_t)Atom_Length(hit.url)) : "-";
        HitRecord_Free(&hit);
        return url.substr(url.rfind('/') + 1);
    }

    PageRender render_;
    DocumentFrame *frame_ = nullptr;
};

// Once the image is laid out, its areas with links have items in front of
// its own, at the areas' places on the page.
TEST_F(ImageMapPageTest, AreaItemsJoinTheFocusList)
{
    PageView_UpdateFocusItems(View());
    std::vector<std::string> items = Items();
    std::vector<std::string> want = {"before", "wrap", "area:left", "area:right", "m2",
                                     "after", "area:left", "area:right", "m3"};
    // Items without use (the areas' own link items, which have no box)
    // may stand anywhere; the order of these is what counts.
    std::vector<std::string> seen;
    for (const std::string &name : items)
        if (std::find(want.begin(), want.end(), name) != want.end())
            seen.push_back(name);
    EXPECT_EQ(want, seen) << ::testing::PrintToString(items);
    // The navigation order (geometric: the link around the first image
    // shares its top with the left area) takes the areas at their images'
    // places; the images themselves are no stops.
    std::vector<std::string> order = MainOrder(), without_wrap;
    for (const std::string &name : order)
        if (name != "wrap")
            without_wrap.push_back(name);
    EXPECT_EQ(1u, order.size() - without_wrap.size()) << ::testing::PrintToString(order);
    EXPECT_EQ((std::vector<std::string>{"before", "area:left", "area:right", "after", "area:left", "area:right"}),
              without_wrap);
    FocusItem *image = (FocusItem *)Record("m2")->focus;
    ASSERT_NE(nullptr, image);
    FocusItem *left = FocusItem_FirstArea(View(), image);
    ASSERT_NE(nullptr, left);
    const int32_t want_rect[4] = {0, 20, 80, 120};
    EXPECT_EQ(0, std::memcmp(want_rect, left->rect, sizeof want_rect))
        << left->rect[0] << "," << left->rect[1] << "," << left->rect[2] << "," << left->rect[3];
    EXPECT_EQ(FI_FOCUSABLE | FI_AREA, left->flags & (FI_FOCUSABLE | FI_AREA | FI_HIDDEN | FI_EMPTY));
    // The AREA elements' own link items have no box: never a stop of
    // their own; they carry the mark of an area's element.
    for (const char *id : {"left", "right"}) {
        auto *own = (FocusItem *)Record(id)->focus;
        ASSERT_NE(nullptr, own) << id;
        EXPECT_NE(FI_FOCUSABLE, own->flags & FI_USABLE_MASK) << id;
        EXPECT_TRUE(own->flags & FI_RING_AREAS) << id;
    }
}

// An image shown at twice its width and half its height: points are
// scaled to the picture (rounded to the nearest pixel) before the shapes
// are tested; its usemap names the map in other letter case.
TEST_F(ImageMapPageTest, ScaledImageScalesThePoint)
{
    // m3 lies at (0, 160), 400 x 60 showing the 200 x 120 picture.
    struct Case {
        int32_t x, y;
        const char *want;
    } cases[] = {
        {150, 190, "left.html"},   // (75, 60)
        {159, 161, "-"},           // (79.5, 2) rounds to 80: on the right edge, outside
        {170, 190, "-"},           // (85, 60): on the nohref circle's edge
        {200, 190, "-"},           // (100, 60): under the nohref circle
        {230, 190, "-"},           // (115, 60): between the areas
        {239, 219, "right.html"},  // (119.5, 118) rounds to (120, 118)
        {398, 219, "right.html"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, LinkAt(c.x, c.y)) << c.x << "," << c.y;
}

// Removing the map unbinds its image: its area items go, and every point
// of the image gives the image's own link.
TEST_F(ImageMapPageTest, RemovingTheMapUnbindsItsImage)
{
    PageView_UpdateFocusItems(View());
    EXPECT_EQ("left.html", LinkAt(40, 80));
    EXPECT_EQ("right.html", LinkAt(160, 80));
    FocusItem *image = (FocusItem *)Record("m2")->focus;
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, FocusItem_FirstArea(View(), image));
    ImageMap_RemoveLink(View(), Record("nav"));
    EXPECT_EQ(nullptr, FocusItem_FirstArea(View(), image));
    NodeData *use = NodeData_Find(View(), image, 0, NODE_DATA_MAP_USE);
    ASSERT_NE(nullptr, use);
    EXPECT_EQ(0, use->value2);
    EXPECT_EQ("image.html", LinkAt(40, 80));
    EXPECT_EQ("image.html", LinkAt(160, 80));
    for (const std::string &name : Items())
        EXPECT_EQ(std::string::npos, name.find("area:")) << name;
}

}  // namespace
