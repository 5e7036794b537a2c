// image_maps.cpp: image-map links and areas, and their hit test.
#include "engine/layout/image_maps.h"

#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/mul_div.h"
#include "engine/base/node_heap.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"

namespace {

// Points further out than any shape reaches (a circle's edge lies within
// twice the coordinate limit) are clamped here, which keeps every answer.
constexpr int64_t kPointLimit = 4 * (int64_t)MAP_COORDINATE_LIMIT;

// The tree links (first_child, next, prev, parent) live in a header beside the node, not in
// ImageMapLink or ImageMapArea, so walking a list goes through this lookup.
NodeHeader *links(PageView *view, void *node) { return NodeHeap_Header(&view->heap, node); }

int64_t clamp(int64_t value, int64_t limit) { return value < -limit ? -limit : value > limit ? limit : value; }

// Tokens of a text split at any of the separators, empty ones skipped.
struct Tokens {
    const char *text;
    int32_t length;
    const char *separators;
    int32_t at = 0;

    // strchr also matches the terminator of the separator list, so a zero byte in the text needs
    // its own test to count as part of a token.
    bool separator(char c) const { return std::strchr(separators, c) != nullptr && c != 0; }
    // The next token; false at the end.
    bool Next(const char **start, int32_t *n)
    {
        // Runs of separators are skipped before a token starts, so "1,,2" gives two tokens and an
        // empty coordinate takes no place. The text is bounded by length and needs no terminator.
        while (at < length && separator(text[at]))
            at++;
        if (at >= length)
            return false;
        int32_t begin = at;
        while (at < length && !separator(text[at]))
            at++;
        *start = text + begin;
        *n = at - begin;
        return true;
    }
};

bool equal_no_case(const char *text, int32_t n, const char *word)
{
    return Str_EqualNoCase(text, n, word, (int32_t)std::strlen(word)) != 0;
}

// A missing or unrecognised shape counts as a rectangle. For polygons just the first four
// characters are compared, so "poly" and "polygon" both match, while "default" and "circle" must
// match in full.
int32_t shape_of(const char *shape, int32_t n)
{
    if (!shape || n <= 0)
        return AREA_SHAPE_RECT;
    if (equal_no_case(shape, n, "default"))
        return AREA_SHAPE_DEFAULT;
    if (equal_no_case(shape, n, "circle"))
        return AREA_SHAPE_CIRCLE;
    if (n >= 4 && equal_no_case(shape, 4, "poly"))
        return AREA_SHAPE_POLY;
    return AREA_SHAPE_RECT;
}

// A polygon's coordinate count: the tokens between commas, counting no
// further than one past the most, made even and at least the least.
int32_t polygon_count(const char *coords, int32_t n)
{
    Tokens tokens{coords, coords ? n : 0, ","};
    const char *start;
    int32_t length, count = 0;
    while (count <= MAP_POLY_COORDINATES_MAX && tokens.Next(&start, &length))
        count++;
    if (count > MAP_POLY_COORDINATES_MAX)
        count = MAP_POLY_COORDINATES_MAX;
    // Clearing the low bit drops an x without its y: 7 tokens give 6 coordinates. With 60 tokens
    // the loop stops at 51, which is cut to 50; with 3 the count becomes 2 and is raised to 6.
    count &= ~1;
    return count < MAP_POLY_COORDINATES_MIN ? MAP_POLY_COORDINATES_MIN : count;
}

// The answer sizes the area's node and is also the number of values read_coordinates writes, so
// both must use the same count.
int32_t coordinate_count(int32_t shape, const char *coords, int32_t n)
{
    switch (shape) {
    case AREA_SHAPE_DEFAULT: return 0;
    case AREA_SHAPE_CIRCLE: return MAP_CIRCLE_COORDINATES;
    case AREA_SHAPE_POLY: return polygon_count(coords, n);
    default: return MAP_RECT_COORDINATES;
    }
}

// Coordinate i is the next decimal token (split at commas and spaces),
// clamped; once the tokens run out it repeats the first x or the first y.
void read_coordinates(const char *coords, int32_t n, int32_t *out, int32_t count)
{
    Tokens tokens{coords, coords ? n : 0, ", "};
    // Exactly count values are written however long the text is. For a rectangle "5,6" gives 5, 6,
    // 5, 6, which contains no point; a polygon short of points repeats its first point, adding no
    // new corner.
    for (int32_t i = 0; i < count; i++) {
        const char *start;
        int32_t length;
        if (tokens.Next(&start, &length))
            out[i] = (int32_t)clamp(Num_ParseInt(start, length, nullptr, nullptr, 10), MAP_COORDINATE_LIMIT);
        else
            out[i] = i < 2 ? 0 : out[i % 2];
    }
}

void swap_if_greater(int32_t *a, int32_t *b)
{
    if (*a > *b) {
        int32_t t = *a;
        *a = *b;
        *b = t;
    }
}

// One edge of the crossing rule: whether the edge from (xi, yi) to (xj, yj)
// counts for the point (x, y).
bool edge_crosses(int64_t x, int64_t y, int64_t xi, int64_t yi, int64_t xj, int64_t yj)
{
    // Edges run from i to j. A level edge is left out, which also keeps the sign tests below from
    // meeting a zero height.
    if (yj == yi)
        return false;
    // The two adjustments settle points level with a vertex: an edge counts at its end with the
    // greater y and not at the other. Two edges that pass through a shared vertex then flip the
    // answer once, not twice.
    int64_t a = y - yi - (y == yi ? 1 : 0);
    int64_t b = yj - yi + (yj == y ? 1 : 0);
    bool same_sign = (a > 0 && b > 0) || (a < 0 && b < 0);
    int64_t abs_a = a < 0 ? -a : a, abs_b = b < 0 ? -b : b;
    // The products compare the edge's x at height y with x without dividing. For edge (10,0) to
    // (0,10) and point (2,2), a is 2 and b is 10, and -20 > -80 holds, so the edge lies to the
    // right and counts. For (12,2) the test is -20 > 20 and fails.
    return same_sign && abs_a <= abs_b && abs_a * (xj - xi) > abs_b * (x - xi);
}

bool polygon_contains(const int32_t *c, int32_t n, int64_t x, int64_t y)
{
    int32_t points = n / 2;
    bool inside = false;
    for (int32_t i = 0; i < points; i++) {
        // The last point joins the first, so the polygon is closed without the page repeating its
        // starting point. An odd number of crossings means inside.
        int32_t j = i + 1 < points ? i + 1 : 0;
        int64_t xi = clamp(c[2 * i], MAP_COORDINATE_LIMIT), yi = clamp(c[2 * i + 1], MAP_COORDINATE_LIMIT);
        int64_t xj = clamp(c[2 * j], MAP_COORDINATE_LIMIT), yj = clamp(c[2 * j + 1], MAP_COORDINATE_LIMIT);
        if (edge_crosses(x, y, xi, yi, xj, yj))
            inside = !inside;
    }
    return inside;
}

}  // namespace

ImageMapArea *ImageMap_FirstArea(PageView *view, ImageMapLink *link)
{
    return link ? (ImageMapArea *)links(view, link)->first_child : nullptr;
}

ImageMapArea *ImageMap_NextArea(PageView *view, ImageMapArea *area)
{
    return area ? (ImageMapArea *)links(view, area)->next : nullptr;
}

ImageMapLink *ImageMap_SetLink(PageView *view, const char *name, int32_t length, const void *key)
{
    if (!view || (!name && length > 0) || length < 0)
        return nullptr;
    if (!view->map_links && !(view->map_links = NodeHeap_NewNode(&view->heap, NODE_GRANULE)))
        return nullptr;
    // The name is interned before the list is searched, so a failure here leaves an existing link
    // with its old name. From here on the atom's reference must end up in a link or be given back.
    Atom atom = Atom_Intern(name ? name : "", length, 0);
    if (!atom)
        return nullptr;
    for (void *c = links(view, view->map_links)->first_child; c; c = links(view, c)->next) {
        auto *link = (ImageMapLink *)c;
        if (link->key != key)
            continue;
        if (link->name)
            Atom_AddRef(link->name, -1);
        link->name = atom;
        return link;
    }
    auto *link = (ImageMapLink *)NodeHeap_NewNode(&view->heap, sizeof(ImageMapLink));
    if (!link) {
        Atom_AddRef(atom, -1);
        return nullptr;
    }
    link->name = atom;
    link->key = key;
    NodeHeap_InsertBefore(&view->heap, view->map_links, nullptr, link);
    return link;
}

ImageMapArea *ImageMap_AddArea(PageView *view, ImageMapLink *link, RecordNode *area_record, const char *shape,
                               int32_t shape_length, const char *coords, int32_t coords_length, uint32_t has_link,
                               uint32_t no_link)
{
    if (!view || !link)
        return nullptr;
    if (coords_length < 0)
        coords_length = 0;
    int32_t kind = shape_of(shape, shape_length);
    int32_t count = coordinate_count(kind, coords, coords_length);
    // The coordinates sit directly behind the area in the same node, so they are freed with it and
    // need no allocation of their own. A circle adds three int32_t values, the default shape none.
    auto *area = (ImageMapArea *)NodeHeap_NewNode(&view->heap,
                                                  (int32_t)(sizeof(ImageMapArea) + (size_t)count * sizeof(int32_t)));
    if (!area)
        return nullptr;
    auto *c = (int32_t *)(area + 1);
    read_coordinates(coords, coords_length, c, count);
    // The corners may come in either order, but ImageMapArea_Contains expects the smaller ones
    // first: "30,40,10,20" is stored as 10, 20, 30, 40.
    if (kind == AREA_SHAPE_RECT) {
        swap_if_greater(&c[0], &c[2]);
        swap_if_greater(&c[1], &c[3]);
    }
    area->shape = kind;
    area->coordinate_count = count;
    area->coordinates = count ? c : nullptr;
    area->has_link = has_link ? 1 : 0;
    area->no_link = no_link ? 1 : 0;
    area->record = area_record;
    area->shortcut_key = 0;
    area->tab_index = 0;
    NodeHeap_InsertBefore(&view->heap, link, nullptr, area);
    if (area_record && area_record->focus)
        ((FocusItem *)area_record->focus)->flags |= FI_RING_AREAS;
    return area;
}

void ImageMap_RemoveLink(PageView *view, const void *key)
{
    if (!view || !view->map_links)
        return;
    for (void *c = links(view, view->map_links)->first_child; c;) {
        // The next link is fetched before this one may be freed. The walk goes on after a match,
        // since several links can share a key.
        void *next = links(view, c)->next;
        auto *link = (ImageMapLink *)c;
        if (link->key != key) {
            c = next;
            continue;
        }
        if (link->name)
            Atom_AddRef(link->name, -1);
        link->name = nullptr;
        // The images bound to it, from the last item to the first, with the
        // area items in front of each.
        void *first = view->focus_items ? links(view, view->focus_items)->first_child : nullptr;
        // The first child's prev link is read to reach the last item. Walking backwards from there
        // passes an image before the area items in front of it, so they can be removed while the
        // image stays as the place to continue from.
        auto *item = first ? (FocusItem *)links(view, first)->prev : nullptr;
        while (item) {
            NodeData *use = (item->flags & FI_MAP_IMAGE) ? NodeData_Find(view, item, 0, NODE_DATA_MAP_USE) : nullptr;
            if (use && (ImageMapLink *)use->value2 == link) {
                // The binding is cleared, but the map name in the record stays, so
                // ImageMap_LinkOfImage can bind the image to another link of that name later.
                use->value2 = 0;
                for (auto *p = (FocusItem *)NodeHeap_PrevSibling(&view->heap, item); p && (p->flags & FI_AREA);) {
                    auto *before = (FocusItem *)NodeHeap_PrevSibling(&view->heap, p);
                    FocusItem_Remove(view, p);
                    p = before;
                }
            }
            item = (FocusItem *)NodeHeap_PrevSibling(&view->heap, item);
        }
        NodeHeap_FreeSubtree(&view->heap, link);
        c = next;
    }
}

void ImageMap_ScalePoint(int32_t natural_w, int32_t natural_h, int32_t shown_w, int32_t shown_h, int32_t zoom,
                         int32_t *x, int32_t *y)
{
    // A size below 1 on either side turns scaling off for that axis, which also keeps the divisor
    // from being zero.
    if (natural_w < 1 || shown_w < 1)
        natural_w = shown_w = 1;
    if (natural_h < 1 || shown_h < 1)
        natural_h = shown_h = 1;
    // Shown pixels become picture pixels: with a natural width of 200 shown at 100, x 30 becomes
    // 60. The zoom is then divided out of that result, so at zoom 512 it becomes 30.
    if (natural_w != shown_w)
        *x = Math_MulDiv(*x, natural_w, shown_w);
    if (natural_h != shown_h)
        *y = Math_MulDiv(*y, natural_h, shown_h);
    if (zoom > 0 && zoom != FOCUS_ZOOM_NONE) {
        for (int32_t *v : {x, y}) {
            // A point right of or below the origin must not fall onto 0 by rounding. At zoom 1024
            // a value of 1 scales to a quarter and is kept at 1.
            int32_t scaled = Math_MulDiv(*v, FOCUS_ZOOM_NONE, zoom);
            *v = *v > 0 && scaled < 1 ? 1 : scaled;
        }
    }
}

int32_t ImageMapArea_Contains(const ImageMapArea *area, int32_t x, int32_t y)
{
    const int32_t *c = area->coordinates;
    // Without coordinates n is 0, so the tests on n fail before at() reads through a null pointer.
    // The default shape needs none and contains every point, even one outside the picture.
    int32_t n = c ? area->coordinate_count : 0;
    int64_t px = clamp(x, kPointLimit), py = clamp(y, kPointLimit);
    auto at = [&](int32_t i) { return clamp(c[i], MAP_COORDINATE_LIMIT); };
    switch (area->shape) {
    case AREA_SHAPE_DEFAULT:
        return 1;
    case AREA_SHAPE_RECT:
        // The left and top edges belong to the rectangle, the right and bottom do not. Stored as
        // 10, 20, 30, 40 it contains (10,20) but not (30,40), so areas that share an edge do not
        // both claim a point.
        return n >= MAP_RECT_COORDINATES && at(0) <= px && px < at(2) && at(1) <= py && py < at(3);
    case AREA_SHAPE_CIRCLE: {
        if (n < MAP_CIRCLE_COORDINATES)
            return 0;
        int64_t dx = px - at(0), dy = py - at(1), r = at(2);
        // The circle's edge is outside: with centre (0,0) and radius 5 the point (3,4) gives 25 <
        // 25, which is false. The clamped values keep the squares well within 64 bits.
        return dx * dx + dy * dy < r * r;
    }
    case AREA_SHAPE_POLY:
        return n >= MAP_POLY_COORDINATES_MIN && polygon_contains(c, n, px, py);
    default:
        return 0;
    }
}

ImageMapArea *ImageMap_AreaAt(PageView *view, ImageMapLink *link, int32_t x, int32_t y)
{
    // List order settles overlaps: the area added first wins. A null link has no first area and
    // gives null.
    for (ImageMapArea *a = ImageMap_FirstArea(view, link); a; a = ImageMap_NextArea(view, a))
        if (ImageMapArea_Contains(a, x, y))
            return a;
    return nullptr;
}

ImageMapArea *ImageMap_HitTest(PageView *view, ImageMapLink *link, int32_t x, int32_t y, FocusItem *image)
{
    if (!view || !link)
        return nullptr;
    int32_t size[4] = {1, 1, 1, 1};
    // The sizes may have been partly filled in when the lookup fails, so they go back to 1, which
    // ImageMap_ScalePoint treats as no scaling.
    if (image && image->record && !Image_NaturalSize(view, image->record, &size[0], &size[1], &size[2], &size[3]))
        size[0] = size[1] = size[2] = size[3] = 1;
    return ImageMap_HitTestSized(view, link, x, y, size, FocusItems_Zoom(view));
}

ImageMapArea *ImageMap_HitTestSized(PageView *view, ImageMapLink *link, int32_t x, int32_t y, const int32_t size[4],
                                    int32_t zoom)
{
    ImageMap_ScalePoint(size[0], size[1], size[2], size[3], zoom, &x, &y);
    ImageMapArea *area = ImageMap_AreaAt(view, link, x, y);
    // The no_link test comes after the search, so such an area hides a later one beneath it
    // instead of letting the point through.
    return area && !area->no_link ? area : nullptr;
}

ImageMapLink *ImageMap_LinkOfImage(PageView *view, FocusItem *image)
{
    NodeData *use = view && image ? NodeData_Find(view, image, 0, NODE_DATA_MAP_USE) : nullptr;
    if (!use)
        return nullptr;
    // An earlier binding is returned without comparing names again. ImageMap_RemoveLink clears it
    // before freeing the link, so that the pointer does not outlive its target.
    if (use->value2)
        return (ImageMapLink *)use->value2;
    Atom name = (Atom)use->value;
    if (!name || !view->map_links)
        return nullptr;
    for (void *c = links(view, view->map_links)->first_child; c; c = links(view, c)->next) {
        auto *link = (ImageMapLink *)c;
        if (link->name &&
            Str_EqualNoCase(Atom_Text(link->name), Atom_Length(link->name), Atom_Text(name), Atom_Length(name))) {
            // The match is kept in the record, so later hit tests skip the name search. When
            // nothing matches, nothing is stored and the next call searches again.
            use->value2 = (intptr_t)link;
            return link;
        }
    }
    return nullptr;
}

RecordNode *ImageMap_FindArea(LayoutView *view, RecordNode *image, int32_t x, int32_t y)
{
    PageView *pv = view ? view->page_view : nullptr;
    FocusItem *item = pv ? FocusItem_Find(pv, image) : nullptr;
    ImageMapLink *link = item ? ImageMap_LinkOfImage(pv, item) : nullptr;
    ImageMapArea *area = link ? ImageMap_HitTest(pv, link, x, y, item) : nullptr;
    // Any missing step, and an area without a record of its own, falls back to the image, so the
    // caller gets back its own argument when no area applies.
    return area && area->record ? area->record : image;
}

void ImageMap_UnbindImage(PageView *view, FocusItem *image)
{
    NodeData *use = view && image ? NodeData_Find(view, image, 0, NODE_DATA_MAP_USE) : nullptr;
    if (!use)
        return;
    // The area items in front of the image go with its map.
    for (auto *p = (FocusItem *)NodeHeap_PrevSibling(&view->heap, image); p && (p->flags & FI_AREA);) {
        // The previous sibling is read before the removal, since p cannot be used to find it
        // afterwards. The walk ends at the first item that is not an area.
        auto *before = (FocusItem *)NodeHeap_PrevSibling(&view->heap, p);
        FocusItem_Remove(view, p);
        p = before;
    }
    // What the record holds is released first, then it is unlinked and freed. The flags are
    // cleared last, so that ImageMap_RemoveLink no longer looks for a map record on this item.
    NodeData_Release(view, use);
    NodeHeap_Unlink(&view->heap, use);
    NodeHeap_FreeSubtree(&view->heap, use);
    image->flags &= ~(FI_MAP_IMAGE | FI_MAP_UNNAMED);
}
