// image_maps_test.cpp: image-map links and areas on a page view: the hit
// test against a Python reference of the shape rules (tests/tools/
// image_map_oracle.py) on random maps and points, shown at natural size,
// scaled and zoomed, and at the coordinate limit; how shape and coords
// texts become areas; area order and nohref; names, keys, binding and
// removal; out of memory. The tests run under ASan and UBSan.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/atoms.h"
#include "engine/base/node_heap.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "support/python_runner.h"
#include "support/standalone_page_view.h"

namespace {

struct AreaText {
    const char *shape;   // null: no shape attribute
    std::string coords;
    int nohref;
};

std::string Quote(const char *text)
{
    if (!text)
        return "null";
    std::string out = "\"";
    for (const char *p = text; *p; p++) {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

class ImageMapsTest : public StandalonePageViewTest {
protected:
    void SetUp() override
    {
        StandalonePageViewTest::SetUp();
        ASSERT_EQ(1, PageView_Init(&view_, 0));
    }
    ImageMapLink *Link(const char *name, const void *key)
    {
        return ImageMap_SetLink(&view_, name, (int32_t)std::strlen(name), key);
    }
    ImageMapArea *Add(ImageMapLink *link, const AreaText &a, RecordNode *record = nullptr)
    {
        return ImageMap_AddArea(&view_, link, record, a.shape, a.shape ? (int32_t)std::strlen(a.shape) : 0,
                                a.coords.data(), (int32_t)a.coords.size(), !a.nohref, (uint32_t)a.nohref);
    }
    std::vector<ImageMapArea *> Areas(ImageMapLink *link)
    {
        std::vector<ImageMapArea *> out;
        for (ImageMapArea *a = ImageMap_FirstArea(&view_, link); a; a = ImageMap_NextArea(&view_, a))
            out.push_back(a);
        return out;
    }
    std::vector<ImageMapLink *> Links()
    {
        std::vector<ImageMapLink *> out;
        if (view_.map_links)
            for (void *c = NodeHeap_Header(&view_.heap, view_.map_links)->first_child; c;
                 c = NodeHeap_Header(&view_.heap, c)->next)
                out.push_back((ImageMapLink *)c);
        return out;
    }
    // The reference's answers (area index or -1) for the points.
    std::vector<int> Oracle(const std::vector<AreaText> &areas, const int32_t size[4], int32_t zoom,
                            const std::vector<std::pair<int32_t, int32_t>> &points)
    {
        std::ostringstream doc;
        doc << "{\"areas\": [";
        for (size_t i = 0; i < areas.size(); i++)
            doc << (i ? ", " : "") << "{\"shape\": " << Quote(areas[i].shape)
                << ", \"coords\": " << Quote(areas[i].coords.c_str()) << ", \"nohref\": " << areas[i].nohref << "}";
        doc << "], \"scale\": [" << size[0] << ", " << size[1] << ", " << size[2] << ", " << size[3] << ", " << zoom
            << "], \"points\": [";
        for (size_t i = 0; i < points.size(); i++)
            doc << (i ? ", " : "") << "[" << points[i].first << ", " << points[i].second << "]";
        doc << "]}";
        std::vector<std::string> lines = PythonLines(PythonTool("image_map_oracle.py"), {}, doc.str());
        std::vector<int> out;
        for (const std::string &line : lines)
            out.push_back(std::atoi(line.c_str()));
        return out;
    }
    // The hit test's answers as area indexes.
    std::vector<int> Engine(ImageMapLink *link, const int32_t size[4], int32_t zoom,
                            const std::vector<std::pair<int32_t, int32_t>> &points)
    {
        std::vector<ImageMapArea *> areas = Areas(link);
        std::vector<int> out;
        for (auto [x, y] : points) {
            ImageMapArea *hit = ImageMap_HitTestSized(&view_, link, x, y, size, zoom);
            int index = -1;
            for (size_t i = 0; i < areas.size(); i++)
                if (areas[i] == hit)
                    index = (int)i;
            out.push_back(index);
        }
        return out;
    }
    // Builds the areas on a new link, asks both sides, compares.
    void Compare(const std::vector<AreaText> &areas, const int32_t size[4], int32_t zoom,
                 const std::vector<std::pair<int32_t, int32_t>> &points, const std::string &what)
    {
        static char key;
        ImageMapLink *link = Link("m", &key);
        ASSERT_NE(nullptr, link);
        for (const AreaText &a : areas)
            ASSERT_NE(nullptr, Add(link, a));
        std::vector<int> want = Oracle(areas, size, zoom, points), got = Engine(link, size, zoom, points);
        ASSERT_EQ(points.size(), want.size()) << "the reference did not answer";
        int shown = 0;
        for (size_t i = 0; i < points.size(); i++)
            if (want[i] != got[i] && shown++ < 10)
                ADD_FAILURE() << what << ": point " << points[i].first << "," << points[i].second << " reference "
                              << want[i] << " engine " << got[i];
        ImageMap_RemoveLink(&view_, &key);
    }
};

std::string RandomCoords(std::mt19937 &rng, int count, int32_t low, int32_t high)
{
    std::uniform_int_distribution<int32_t> value(low, high);
    std::uniform_int_distribution<int> sep(0, 3);
    const char *separators[] = {",", ", ", " ", " , "};
    std::string out;
    for (int i = 0; i < count; i++) {
        if (i)
            out += separators[sep(rng)];
        out += std::to_string(value(rng));
    }
    return out;
}

std::vector<AreaText> RandomAreas(std::mt19937 &rng, int32_t low, int32_t high)
{
    const char *shapes[] = {"rect", "RECT", "circle", "Circle", "poly", "POLYGON", "polyline", "circ",
                            nullptr, "default"};
    std::uniform_int_distribution<int> pick(0, 9), count(0, 14), nohref(0, 5);
    std::vector<AreaText> areas;
    int n = 1 + pick(rng) % 6;
    for (int i = 0; i < n; i++) {
        const char *shape = shapes[pick(rng)];
        // Defaults are rare, so that the areas behind them are reached.
        if (shape && !std::strcmp(shape, "default") && pick(rng) > 1)
            shape = "rect";
        areas.push_back({shape, RandomCoords(rng, count(rng), low, high), nohref(rng) == 0});
    }
    return areas;
}

// Random maps and points against the reference: at natural size, on an
// image shown larger in one direction and smaller in the other, and with
// the frame zoomed to 384/256.
TEST_F(ImageMapsTest, HitTestEqualsReference)
{
    std::mt19937 rng(71);
    struct Scale {
        int32_t size[4];
        int32_t zoom;
        const char *what;
    } scales[] = {
        {{200, 150, 200, 150}, FOCUS_ZOOM_NONE, "natural size"},
        {{200, 150, 300, 100}, 384, "scaled, zoom 384"},
        {{200, 150, 0, 150}, 384, "no width shown"},
    };
    std::uniform_int_distribution<int32_t> coordinate(-20, 320);
    for (int round = 0; round < 30; round++) {
        std::vector<AreaText> areas = RandomAreas(rng, -10, 220);
        std::vector<std::pair<int32_t, int32_t>> points;
        for (int i = 0; i < 300; i++)
            points.push_back({coordinate(rng), coordinate(rng)});
        for (const Scale &s : scales)
            Compare(areas, s.size, s.zoom, points, std::string(s.what) + " round " + std::to_string(round));
    }
}

// Coordinates and radii at the limit and beyond (clamped when read), with
// points at the ends of the 32-bit range: no overflow (UBSan) and the
// reference's answers.
TEST_F(ImageMapsTest, CoordinateLimit)
{
    const std::string L = std::to_string(MAP_COORDINATE_LIMIT), M = "-" + L;
    const std::vector<AreaText> areas = {
        {"circle", L + "," + M + "," + L, 0},
        {"circle", "0,0,99999999999", 0},
        {"rect", M + "," + M + ",2147483647,-2147483648", 0},
        {"poly", M + "," + M + "," + L + "," + M + "," + L + "," + L + "," + M + "," + L, 0},
        {"poly", "2147483647,-2147483648,-2147483648,2147483647,5,5", 0},
    };
    const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, -MAP_COORDINATE_LIMIT - 1, -MAP_COORDINATE_LIMIT, -1, 0,
                                1, MAP_COORDINATE_LIMIT - 1, MAP_COORDINATE_LIMIT, 2 * MAP_COORDINATE_LIMIT,
                                INT32_MAX};
    std::vector<std::pair<int32_t, int32_t>> points;
    for (int32_t x : extremes)
        for (int32_t y : extremes)
            points.push_back({x, y});
    const int32_t natural[4] = {1, 1, 1, 1};
    for (size_t i = 0; i < areas.size(); i++)
        Compare({areas[i]}, natural, FOCUS_ZOOM_NONE, points, "limit area " + std::to_string(i));
    Compare(areas, natural, FOCUS_ZOOM_NONE, points, "limit, all areas");
}

// How the shape and coords texts become an area.
TEST_F(ImageMapsTest, ShapesAndCoordinates)
{
    std::string fifty_one, first_fifty;
    for (int i = 1; i <= 51; i++) {
        fifty_one += (i > 1 ? "," : "") + std::to_string(i);
    }
    struct Case {
        AreaText text;
        int32_t shape;
        std::vector<int32_t> coords;
    } cases[] = {
        {{"polygon", "1,2,3,4,5,6", 0}, AREA_SHAPE_POLY, {1, 2, 3, 4, 5, 6}},
        {{"PolyGon", "1,2,3,4,5,6,7", 0}, AREA_SHAPE_POLY, {1, 2, 3, 4, 5, 6}},
        {{"POLY", "10,20", 0}, AREA_SHAPE_POLY, {10, 20, 10, 20, 10, 20}},
        {{"poly", "1 2 3 4 5 6 7 8", 0}, AREA_SHAPE_POLY, {1, 2, 3, 4, 5, 6}},   // no comma: six
        {{"poly", "", 0}, AREA_SHAPE_POLY, {0, 0, 0, 0, 0, 0}},
        {{"circ", "1,2,3", 0}, AREA_SHAPE_RECT, {1, 2, 3, 2}},
        {{"CIRCLE", " 5 , 6,7 ", 0}, AREA_SHAPE_CIRCLE, {5, 6, 7}},
        {{"rect", "30,40,10,20", 0}, AREA_SHAPE_RECT, {10, 20, 30, 40}},
        {{nullptr, "1,2,3,4", 0}, AREA_SHAPE_RECT, {1, 2, 3, 4}},
        {{"", "4,3", 0}, AREA_SHAPE_RECT, {4, 3, 4, 3}},
        {{"Default", "1,2,3,4", 0}, AREA_SHAPE_DEFAULT, {}},
        {{"rect", "1x,-2,+3,abc", 0}, AREA_SHAPE_RECT, {1, -2, 3, 0}},
        {{"circle", "99999999999,-99999999999,7", 0},
         AREA_SHAPE_CIRCLE,
         {MAP_COORDINATE_LIMIT, -MAP_COORDINATE_LIMIT, 7}},
    };
    static char key;
    ImageMapLink *link = Link("m", &key);
    ASSERT_NE(nullptr, link);
    for (const Case &c : cases) {
        ImageMapArea *area = Add(link, c.text);
        ASSERT_NE(nullptr, area);
        EXPECT_EQ(c.shape, area->shape) << c.text.shape << " " << c.text.coords;
        std::vector<int32_t> got(area->coordinates, area->coordinates + area->coordinate_count);
        EXPECT_EQ(c.coords, got) << (c.text.shape ? c.text.shape : "(none)") << " " << c.text.coords;
    }
    // 51 coordinates keep the first 50.
    ImageMapArea *poly = Add(link, {"poly", fifty_one, 0});
    ASSERT_NE(nullptr, poly);
    ASSERT_EQ(MAP_POLY_COORDINATES_MAX, poly->coordinate_count);
    EXPECT_EQ(50, poly->coordinates[49]);
    EXPECT_EQ(1, poly->coordinates[0]);
}

// Edges, order and nohref, by hand: the reference test covers them on
// random points, these name the rules.
TEST_F(ImageMapsTest, EdgesOrderAndNoHref)
{
    static char key;
    ImageMapLink *link = Link("m", &key);
    ImageMapArea *circle = Add(link, {"circle", "50,50,10", 0});
    ImageMapArea *hidden = Add(link, {"rect", "0,0,20,20", 1});
    ImageMapArea *under = Add(link, {"rect", "0,0,100,100", 0});
    ASSERT_TRUE(circle && hidden && under);
    const int32_t natural[4] = {100, 100, 100, 100};
    struct Case {
        int32_t x, y;
        ImageMapArea *want;
    } cases[] = {
        {50, 50, circle}, {59, 50, circle}, {60, 50, under},   // on the circle's edge: outside
        {50, 41, circle}, {50, 40, under},
        {5, 5, nullptr},                                     // nohref hides the rectangle below it
        {19, 19, nullptr}, {20, 19, under},                  // the right edge is outside
        {99, 99, under}, {100, 99, nullptr}, {99, 100, nullptr},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.want, ImageMap_HitTestSized(&view_, link, c.x, c.y, natural, FOCUS_ZOOM_NONE))
            << c.x << "," << c.y;
}

// Names keep their case and match an image's without regard to it; a
// link's key finds it again; removal takes every link of the key.
TEST_F(ImageMapsTest, NamesKeysBindingAndRemoval)
{
    static char key_a, key_b;
    ImageMapLink *a = Link("NavMap", &key_a);
    ImageMapLink *b = Link("other", &key_b);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::string("NavMap"), std::string(Atom_Text(a->name), Atom_Length(a->name)));
    // The same key: the same record in its place, with the new name.
    EXPECT_EQ(a, Link("Second", &key_a));
    EXPECT_EQ(std::string("Second"), std::string(Atom_Text(a->name), Atom_Length(a->name)));
    EXPECT_EQ((std::vector<ImageMapLink *>{a, b}), Links());
    ASSERT_NE(nullptr, Add(a, {"default", "", 0}));

    FocusItem *image = FocusItem_Create(&view_, nullptr, nullptr, FI_MAP_IMAGE);
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, NodeData_SetMapName(&view_, image, "sECOND", 6));
    EXPECT_EQ(a, ImageMap_LinkOfImage(&view_, image));
    NodeData *use = NodeData_Find(&view_, image, 0, NODE_DATA_MAP_USE);
    ASSERT_NE(nullptr, use);
    EXPECT_EQ((intptr_t)a, use->value2);   // bound

    // Area items in front of the image go with its map.
    FocusItem *area_item = FocusItem_Create(&view_, nullptr, nullptr, FI_AREA | FI_FOCUSABLE);
    FocusItem *plain = FocusItem_Create(&view_, nullptr, nullptr, FI_FOCUSABLE);
    ASSERT_TRUE(area_item && plain);
    NodeHeap_Unlink(&view_.heap, area_item);
    NodeHeap_InsertBefore(&view_.heap, view_.focus_items, image, area_item);
    ImageMap_RemoveLink(&view_, &key_a);
    EXPECT_EQ((std::vector<ImageMapLink *>{b}), Links());
    EXPECT_EQ(0, use->value2);
    EXPECT_EQ(nullptr, ImageMap_LinkOfImage(&view_, image));
    std::vector<FocusItem *> items;
    for (FocusItem *i = FocusItems_First(&view_); i; i = FocusItems_Next(&view_, i))
        items.push_back(i);
    EXPECT_EQ((std::vector<FocusItem *>{image, plain}), items);
    ImageMap_RemoveLink(&view_, &key_b);
    ImageMap_RemoveLink(&view_, &key_b);   // none left: nothing happens
    EXPECT_TRUE(Links().empty());
}

// Out of memory adds nothing: no link, no area, no name held (the heap
// check at the end of the test sees a name kept).
TEST_F(ImageMapsTest, OutOfMemory)
{
    static char key;
    ImageMapLink *link = Link("m", &key);   // makes the list head
    ASSERT_NE(nullptr, link);
    static char other;
    NodeHeapFailCountdown = 1;
    EXPECT_EQ(nullptr, Link("new", &other));
    NodeHeapFailCountdown = 1;
    EXPECT_EQ(nullptr, Add(link, {"rect", "1,2,3,4", 0}));
    NodeHeapFailCountdown = 0;
    EXPECT_EQ(1u, Links().size());
    EXPECT_TRUE(Areas(link).empty());
}

}  // namespace
