// paint_images.h: drawing images: scaled to their display size, tiled as
// backgrounds, and the placeholder of an image box.
//
// Every copy made on the way (a scaled frame, a strip of one, a piece of
// a tile) stays within the scaling budget, EngineSettings value 154: 0 no
// limit; a positive value bounds every copy to that many pixels; a
// negative value bounds copies to its magnitude and also sends unscaled
// images that are clipped, or larger than it, through the copies. Large
// images are then drawn in strips of whole rows of their visible part (or
// pieces of one row), tiles in pieces of their visible columns and rows.
//
// Complete frames in their display format go to the display whole (tiled
// by the display); frames still decoding are tiled here, cut to the rows
// decoded so far. Rectangles are in view coordinates and everything is
// cut to the frame's clip (DocumentFrame::paint_clip).
//
//   Paint_DrawImageScaled(view, gc, image, w, h, &box);  // one image
//   Paint_TiledFrame(view, map, gc, frame, tw, th, &area, ox, oy, 1, 0, 0);
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/core/display_record.h"
#include "engine/layout/box_tree.h"

struct ComputedBackground;
struct ImageFrame;
struct ImageFormatMap;
struct ImageUse;

// Settings fields: keep a scaled copy per image use (non-zero), and the
// scaling budget.
enum : int { SET_KEEP_SCALED_COPIES = 77, SET_IMAGE_SCALE_BUDGET = 154 };

// The budget for the view's engine (0 when the view has no engine).
int32_t Paint_ImageBudget(LayoutView *view);

// Tiles frame scaled to tile_width x tile_height over area, the first tile
// at (origin_x, origin_y) from area's corner; without repeat in a
// direction only the one tile. incomplete: the frame may still change, so
// it is never handed to the display to tile.
void Paint_TiledFrame(LayoutView *view, ImageFormatMap *map, DisplayGc gc, ImageFrame *frame, int32_t tile_width,
                      int32_t tile_height, const Rect *area, int32_t origin_x, int32_t origin_y, int repeat_x,
                      int repeat_y, int incomplete);
// Cuts area to the frame's clip and brings the origin to the first tile
// that reaches into it: with repeat within (-tile, 0]; without, the area
// narrows to the one tile. 0 when nothing is left to draw.
int Tile_ClipOffsets(LayoutView *view, int32_t tile_width, int32_t tile_height, int repeat_x, int repeat_y,
                     int32_t *origin_x, int32_t *origin_y, Rect *area);
// Tiles an unscaled frame (its decoded rows) over area every step pixels.
void Tile_DrawFrame(LayoutView *view, DisplayGc gc, ImageFrame *frame, const Rect *area, int32_t origin_x,
                    int32_t origin_y, int32_t step_x, int32_t step_y, int repeat_x, int repeat_y);
// Draws the region (tile coordinates) of frame scaled to full_width x
// full_height in pieces of at most piece_width x piece_height, each tiled
// over area. 0 when a piece could not be made (drawing stops there).
int Tile_DrawScaledPieces(LayoutView *view, ImageFormatMap *map, DisplayGc gc, ImageFrame *frame, const Rect *area,
                          int32_t origin_x, int32_t origin_y, int32_t full_width, int32_t full_height,
                          int repeat_x, int repeat_y, int32_t piece_width, int32_t piece_height,
                          const Rect *region);
// The current frame of image drawn scaled to rect; width x height is the
// image's own size. 0, -2 the image has no frames, -6 out of memory.
int Paint_DrawImageScaled(LayoutView *view, DisplayGc gc, HeapHandle image, int32_t width, int32_t height,
                          const Rect *rect);

// ---- Image uses

// The background image of a record over area (view coordinates), placed
// in the positioning rectangle (or the visible area when fixed) by its
// position and repeat. Painting an image near the visible area starts
// its deferred load.
void Paint_BackgroundImage(LayoutView *view, DisplayGc gc, const Rect *area, const Rect *positioning,
                           const ComputedBackground *background);
// The use's image drawn at rect: 0 drawn, -2 not decodable yet, -5 nothing
// to draw, -6 out of memory.
int Paint_ImageUse(LayoutView *view, DisplayGc gc, ImageUse *use, const Rect *rect);
// An image box at x, y: its placeholder, then its image; Paint_ImageUse's answer.
int Paint_ImageBox(LayoutView *view, DisplayGc gc, ImageUse *use, int32_t x, int32_t y);
// Makes or refreshes the use's copy at its displayed size (background
// null for element images); on failure the use gets USE_NO_SCALED_COPY.
void ImageUse_PrepareScaledCopy(LayoutView *view, ImageUse *use, const ComputedBackground *background);
// The placeholder (sunken frame, icon, alternate text) over the rows of an
// image box that hold no decoded pixels yet.
void Paint_ImagePlaceholder(LayoutView *view, DisplayGc gc, ImageUse *use, int32_t x, int32_t y);
