// image_maps.h: client-side image maps: the map links of a page view with
// their areas, and the area under a point of an image that uses a map.
//
// Element handling makes a link per MAP element (ImageMap_SetLink) and an
// area per AREA element (ImageMap_AddArea) while the document is made, and
// takes a map away with its element (ImageMap_RemoveLink). An image names
// its map in its kind-2 NodeData (NodeData_SetMapName); the record is bound
// to the first link of that name, compared without regard to case, when it
// is first used. Hit testing and pointer input ask ImageMap_FindArea which
// area lies under a point of the image.
//
// Coordinates come from the page: each is clamped to MAP_COORDINATE_LIMIT
// when it is read, and the shape tests compute in 64 bits.
#pragma once

#include <cstdint>

struct FocusItem;
struct ImageMapArea;
struct ImageMapLink;
struct LayoutView;
struct PageView;
struct RecordNode;

enum : int32_t {
    MAP_COORDINATE_LIMIT = 1 << 24,        // |coordinate| and |radius| at most this
    MAP_POLY_COORDINATES_MIN = 6,          // a polygon has 6 to 50 coordinates
    MAP_POLY_COORDINATES_MAX = 50,
    MAP_RECT_COORDINATES = 4,
    MAP_CIRCLE_COORDINATES = 3,
};

// The link record whose key is `key`, its name replaced by the name
// (interned with its case), or a new link {name, key} at the end of the
// view's list; null out of memory (nothing changed).
ImageMapLink *ImageMap_SetLink(PageView *view, const char *name, int32_t length, const void *key);
// A new area at the end of the link's areas, from the AREA's shape and
// coords texts (either may be null); the AREA's item, when it has one,
// gets FI_RING_AREAS. Null out of memory (nothing added).
ImageMapArea *ImageMap_AddArea(PageView *view, ImageMapLink *link, RecordNode *area, const char *shape,
                               int32_t shape_length, const char *coords, int32_t coords_length, uint32_t has_link,
                               uint32_t no_link);
// Removes every link with the key: images bound to it are unbound and the
// area items in front of them removed; the links and their areas are freed.
void ImageMap_RemoveLink(PageView *view, const void *key);
// The image no longer uses a map: its map use record and the area items
// in front of it are removed (nothing when it used none).
void ImageMap_UnbindImage(PageView *view, FocusItem *image);
// The area with a link under (x, y), a point of the image as shown (its
// item `image`, may be null: no scaling), else null. An area with nohref
// found first answers null.
ImageMapArea *ImageMap_HitTest(PageView *view, ImageMapLink *link, int32_t x, int32_t y, FocusItem *image);
// The same for an image of natural size (size[0], size[1]) shown at
// (size[2], size[3]), at the frame zoom (1/256; FOCUS_ZOOM_NONE: none).
ImageMapArea *ImageMap_HitTestSized(PageView *view, ImageMapLink *link, int32_t x, int32_t y, const int32_t size[4],
                                    int32_t zoom);
// The AREA record under (x, y) of an image that uses a map, else the
// image's own record (the InteractionLater.image_map_find_area slot).
RecordNode *ImageMap_FindArea(LayoutView *view, RecordNode *image, int32_t x, int32_t y);

// The map an image item uses, bound on first use; null when the image
// names no map or no link has its name.
ImageMapLink *ImageMap_LinkOfImage(PageView *view, FocusItem *image);
// The link's areas in order (null at the end).
ImageMapArea *ImageMap_FirstArea(PageView *view, ImageMapLink *link);
ImageMapArea *ImageMap_NextArea(PageView *view, ImageMapArea *area);
// A point of an image shown at (shown_w, shown_h) as a point of its
// picture of (natural_w, natural_h) at the frame zoom (1/256; 256 none).
void ImageMap_ScalePoint(int32_t natural_w, int32_t natural_h, int32_t shown_w, int32_t shown_h, int32_t zoom,
                         int32_t *x, int32_t *y);
// The first area of the link that contains (x, y) in picture pixels,
// whatever its link, or null.
ImageMapArea *ImageMap_AreaAt(PageView *view, ImageMapLink *link, int32_t x, int32_t y);
// 1 when the area's shape contains (x, y) in picture pixels.
int32_t ImageMapArea_Contains(const ImageMapArea *area, int32_t x, int32_t y);
