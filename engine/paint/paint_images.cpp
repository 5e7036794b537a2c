// paint_images.cpp: images drawn scaled and tiled within the scaling
// budget.
#include "engine/paint/paint_images.h"

#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/base/mul_div.h"
#include "engine/base/status.h"
#include "engine/core/page_modules.h"
#include "engine/image/image.h"
#include "engine/layout/image_use.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "engine/paint/paint_view.h"

namespace {

// Needs a view with a frame. It reads the clip that Canvas_SetClip and Canvas_GetClip narrow.
const Rect *clip_of(LayoutView *view) { return (const Rect *)&view->frame->paint_clip; }

// Widens before negating, because the negative of INT32_MIN does not fit in 32 bits.
int64_t magnitude(int32_t budget) { return budget < 0 ? -(int64_t)budget : budget; }

// The display format the map gives frames of the frame's format.
int32_t display_format(const ImageFormatMap *map, const ImageFrame *frame)
{
    // Without a map, or with a format code outside its table, the frame keeps its own format; the
    // range test also guards the table index.
    const bool mapped = map && frame->format >= PIXEL_NONE && frame->format < PIXEL_FORMAT_CODES;
    return mapped ? map->display[frame->format] : frame->format;
}

// A frame made here (scaled copy, strip or piece): zeroed, then filled by
// the image code; its pixels are released by the destructor.
struct MadeFrame {
    // Starts zeroed so that the destructor finds an empty frame when making the pixels failed
    // early. Every return from a painter releases the pixels this way.
    ImageFrame frame = {};
    ~MadeFrame() { ImageFrame_ReleasePixels(&frame); }
};

// Brings one axis of a tile origin into the area: with repeat into
// (-tile, 0]; without, cuts the area to the tile. false when the tile
// misses the area.
bool clip_axis(int64_t *origin, int32_t tile, int repeat, int32_t *start, int32_t *size)
{
    // With tile 8 an origin of 5 becomes -3, and -11 also becomes -3. The first tile then starts
    // at or before the area's edge, and the area itself is not changed.
    if (repeat) {
        int64_t m = *origin % tile;   // C++ keeps the sign: already in (-tile, tile)
        if (m > 0)
            m -= tile;
        *origin = m;
        return true;
    }
    // Without repeat the area shrinks to the single tile. For size 100 and tile 8, origin 10 gives
    // start + 10, size 8, origin 0; origin -3 gives size 5 and leaves the origin at -3. So the
    // origin ends in (-tile, 0] here as well.
    int64_t lo = *origin > 0 ? *origin : 0;
    int64_t hi = *origin + tile < *size ? *origin + tile : *size;
    if (hi <= lo)
        return false;
    *start = (int32_t)(*start + lo);
    *size = (int32_t)(hi - lo);
    *origin -= lo;
    return true;
}

// The visible source range of one tile along an axis: the tail of the
// first tile and, when the area ends inside the next one, its head.
int tile_ranges(int32_t origin, int32_t tile, int32_t size, int32_t starts[2], int32_t lengths[2])
{
    // Needs an origin in (-tile, 0], as clip_axis leaves it. With origin -3, tile 8 and size 7 the
    // area shows columns 3 to 7 of one tile and then 0 and 1 of the next: ranges (3, 5) and (0,
    // 2).
    int64_t first = -(int64_t)origin;                 // in [0, tile)
    // An area at least one tile long shows every source column, so one full range is enough.
    if ((int64_t)size >= tile) {
        starts[0] = 0;
        lengths[0] = tile;
        return 1;
    }
    int64_t end = first + size;
    starts[0] = (int32_t)first;
    lengths[0] = (int32_t)((end < tile ? end : tile) - first);
    if (end <= tile)
        return 1;
    starts[1] = 0;
    lengths[1] = (int32_t)(end - tile);
    return 2;
}

}  // namespace

// The size of the number limits the pixels of one scaled copy, and 0, also given without a
// context, means no limit. The sign matters for images already at their drawn size: with 0 or more
// they are drawn directly, with a negative number they too must keep within the limit.
int32_t Paint_ImageBudget(LayoutView *view)
{
    DocumentFrame *frame = view->frame;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    return ctx ? ctx->settings[SET_IMAGE_SCALE_BUDGET].number : 0;
}

// Cuts area to the clip and to the tile on axes without repeat, and rebases the origin on the new
// corner. On 0, when nothing is visible or a tile size is not positive, area and origins are
// unchanged.
int Tile_ClipOffsets(LayoutView *view, int32_t tile_width, int32_t tile_height, int repeat_x, int repeat_y,
                     int32_t *origin_x, int32_t *origin_y, Rect *area)
{
    Rect a;
    if (tile_width <= 0 || tile_height <= 0 || !Rect_Intersect(area, clip_of(view), &a))
        return 0;
    // Keeps area->x plus origin the same in view coordinates. Area at 10, origin 0 and a clip from
    // 40 give -30, which clip_axis turns into -6 for a repeated tile of 8.
    int64_t ox = (int64_t)*origin_x + area->x - a.x, oy = (int64_t)*origin_y + area->y - a.y;
    if (!clip_axis(&ox, tile_width, repeat_x, &a.x, &a.width) ||
        !clip_axis(&oy, tile_height, repeat_y, &a.y, &a.height))
        return 0;
    *area = a;
    *origin_x = (int32_t)ox;
    *origin_y = (int32_t)oy;
    return 1;
}

void Tile_DrawFrame(LayoutView *view, DisplayGc gc, ImageFrame *frame, const Rect *area, int32_t origin_x,
                    int32_t origin_y, int32_t step_x, int32_t step_y, int repeat_x, int repeat_y)
{
    // Uses only the rows decoded so far. The steps come from the caller, so a partly decoded tile
    // leaves its missing rows blank and does not pull the next tile up.
    int32_t tw = frame->width, th = frame->height < frame->rows_complete ? frame->height : frame->rows_complete;
    if (tw <= 0 || th <= 0)
        return;
    // Tiles outside the clip draw nothing: walking only the clipped area
    // bounds the loop by the frame's size whatever the area.
    Rect a;
    if (!Rect_Intersect(area, clip_of(view), &a))
        return;
    int64_t x0 = (int64_t)area->x + origin_x, y0 = (int64_t)area->y + origin_y;
    // Skips the tiles wholly left of the visible part in one step. With x0 0, width 10, step 10
    // and a.x 35 it adds (25 / 10 + 1) * 10, so the walk begins at 30, the tile that covers 35.
    // Rows are skipped in the same way below.
    if (repeat_x && step_x > 0 && x0 + tw <= a.x)
        x0 += ((a.x - x0 - tw) / step_x + 1) * step_x;
    if (repeat_y && step_y > 0 && y0 + th <= a.y)
        y0 += ((a.y - y0 - th) / step_y + 1) * step_y;
    const int64_t right = (int64_t)a.x + a.width, bottom = (int64_t)a.y + a.height;
    for (int64_t y = y0; y < bottom; y += step_y) {
        for (int64_t x = x0; x < right; x += step_x) {
            Rect tile = {(int32_t)x, (int32_t)y, tw, th}, part;
            if (Rect_Intersect(&tile, &a, &part))
                Canvas_DrawImage(view->frame, gc, frame, &part, (int32_t)(part.x - x), (int32_t)(part.y - y));
            // A step of zero or less would never reach the right edge, so it ends the walk after
            // one tile, as a missing repeat does.
            if (!repeat_x || step_x <= 0)
                break;
        }
        if (!repeat_y || step_y <= 0)
            break;
    }
}

// Scales the region of one tile piece by piece and draws each piece at all its repeats before
// making the next, so only one piece is in memory at a time. The region is in the coordinates of
// the full-size tile. Returns 0 when a piece cannot be made; those drawn before it stay.
int Tile_DrawScaledPieces(LayoutView *view, ImageFormatMap *map, DisplayGc gc, ImageFrame *frame, const Rect *area,
                          int32_t origin_x, int32_t origin_y, int32_t full_width, int32_t full_height,
                          int repeat_x, int repeat_y, int32_t piece_width, int32_t piece_height,
                          const Rect *region)
{
    // Without this test a piece size of zero would keep the loops from advancing.
    if (piece_width <= 0 || piece_height <= 0)
        return 1;
    const int64_t right = (int64_t)region->x + region->width, bottom = (int64_t)region->y + region->height;
    for (int64_t py = region->y; py < bottom; py += piece_height) {
        for (int64_t px = region->x; px < right; px += piece_width) {
            // The last piece of a row or column takes what is left: a region 100 wide in pieces of
            // 40 gives 40, 40 and 20.
            PixelRect part = {(int32_t)px, (int32_t)py, (int32_t)(right - px < piece_width ? right - px : piece_width),
                              (int32_t)(bottom - py < piece_height ? bottom - py : piece_height)};
            MadeFrame piece;
            if (!ImageFrame_MakeScaledPart(&piece.frame, display_format(map, frame), full_width, full_height, &part,
                                           frame))
                return 0;
            // Shifts the origin to the piece's place in the tile but steps by the full tile, so
            // each repeat receives this piece at the same spot.
            Tile_DrawFrame(view, gc, &piece.frame, area, (int32_t)(origin_x + px), (int32_t)(origin_y + py),
                           full_width, full_height, repeat_x, repeat_y);
        }
    }
    return 1;
}

// Chooses among three ways: the frame as it is, one scaled copy of a whole tile, or pieces within
// the budget covering only the visible part of a tile. A failed allocation ends the drawing
// silently.
void Paint_TiledFrame(LayoutView *view, ImageFormatMap *map, DisplayGc gc, ImageFrame *frame, int32_t tile_width,
                      int32_t tile_height, const Rect *area, int32_t origin_x, int32_t origin_y, int repeat_x,
                      int repeat_y, int incomplete)
{
    if (tile_width <= 0 || tile_height <= 0 || frame->width <= 0 || frame->height <= 0)
        return;
    const int32_t budget = Paint_ImageBudget(view);
    const int64_t limit = magnitude(budget), tile_pixels = (int64_t)tile_width * tile_height;
    // In an area smaller than the tile a full copy would scale pixels that are not shown, so with
    // a limit set such areas go to the pieces.
    const bool covers = area->width >= tile_width && area->height >= tile_height;
    // Direct: the display tiles a complete frame; one still decoding is
    // tiled here over its decoded rows.
    if (tile_width == frame->width && tile_height == frame->height && !incomplete &&
        (budget >= 0 || (covers && tile_pixels <= limit))) {
        if (frame->rows_complete >= frame->height)
            Canvas_DrawImagePart(view->frame, gc, frame, area, origin_x, origin_y, repeat_x, repeat_y);
        else
            Tile_DrawFrame(view, gc, frame, area, origin_x, origin_y, frame->width, frame->height, repeat_x,
                           repeat_y);
        return;
    }
    // One scaled copy of the whole tile.
    if (limit == 0 || (covers && tile_pixels <= limit)) {
        MadeFrame copy;
        if (!ImageFrame_MakeScaledCopy(&copy.frame, display_format(map, frame), tile_width, tile_height, frame))
            return;
        ImageFrame *s = &copy.frame;
        if (s->rows_complete >= s->height)
            Canvas_DrawImagePart(view->frame, gc, s, area, origin_x, origin_y, repeat_x, repeat_y);
        else
            Tile_DrawFrame(view, gc, s, area, origin_x, origin_y, s->width, s->height, repeat_x, repeat_y);
        return;
    }
    // Pieces of the visible part of one tile.
    Rect a = *area;
    int32_t ox = origin_x, oy = origin_y;
    // Leaves both origins in (-tile, 0], which tile_ranges relies on, and ends here when nothing
    // is visible.
    if (!Tile_ClipOffsets(view, tile_width, tile_height, repeat_x, repeat_y, &ox, &oy, &a))
        return;
    int32_t xs[2], xl[2], ys[2], yl[2];
    // At most two ranges on each axis, so up to four regions when the area crosses a tile corner.
    int columns = tile_ranges(ox, tile_width, a.width, xs, xl);
    int rows = tile_ranges(oy, tile_height, a.height, ys, yl);
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            // The limit is not zero here, since that case took the single copy. A limit of 1000
            // and a width of 300 give pieces of 3 rows, 900 pixels. A limit of 200 gives no full
            // row, so the pieces become 200 by 1.
            int32_t pw = xl[c], ph = (int32_t)(limit / pw);
            if (ph < 1) {
                pw = (int32_t)limit;
                ph = 1;
            }
            Rect region = {xs[c], ys[r], xl[c], yl[r]};
            if (!Tile_DrawScaledPieces(view, map, gc, frame, &a, ox, oy, tile_width, tile_height, repeat_x, repeat_y,
                                       pw, ph, &region))
                return;
        }
    }
}

// The image handle must not be null; width and height are the size of its stored frame, compared
// with rect to see whether scaling is needed. Returns ST_NOT_YET for an image without frames, -6
// when a scaled frame cannot be made, and otherwise 0, also when rect lies outside the clip.
int Paint_DrawImageScaled(LayoutView *view, DisplayGc gc, HeapHandle image, int32_t width, int32_t height,
                          const Rect *rect)
{
    auto *record = (ImageRecord *)Heap_Lock(image);
    const int32_t count = record->frame_count;
    // A negative current frame is taken as the first one.
    const int32_t index = record->current_frame < 0 ? 0 : record->current_frame;
    ImageFormatMap *map = record->map;
    Heap_Unlock(image);
    if (count < 1)
        return ST_NOT_YET;
    Rect c;
    if (rect->width <= 0 || rect->height <= 0 || !Rect_Intersect(rect, clip_of(view), &c))
        return 0;
    const int32_t budget = Paint_ImageBudget(view);
    const int64_t limit = magnitude(budget), pixels = (int64_t)rect->width * rect->height;
    const bool whole = c.width == rect->width && c.height == rect->height;
    ImageFrame *f = Image_LockFrame(image, index);
    int rc = 0;
    const int32_t target = display_format(map, f);
    // Draws a frame of rect's size at rect, cut to its decoded rows.
    auto draw_whole = [&](ImageFrame *s) {
        // Rows not decoded yet are left out, so what was painted there before, such as the
        // placeholder, stays visible.
        Rect r = *rect;
        if (r.height > s->rows_complete)
            r.height = s->rows_complete;
        if (r.height > 0)
            Canvas_DrawImage(view->frame, gc, s, &r, 0, 0);
    };
    // Equal size is not enough: the pixels must also be in the display's format already. Otherwise
    // the frame goes through a scaled copy of the same size, which brings it into the target
    // format.
    if (rect->width == width && rect->height == height && (budget >= 0 || (whole && pixels <= limit)) &&
        ((f->flags & IMAGE_FRAME_CONVERTED) || f->format == target)) {
        draw_whole(f);
    } else if (limit == 0 || (whole && pixels <= limit)) {
        MadeFrame copy;
        if (ImageFrame_MakeScaledCopy(&copy.frame, target, rect->width, rect->height, f))
            draw_whole(&copy.frame);
        else
            rc = -6;
    } else {
        // Strips of whole rows of the visible part, or pieces of one row.
        int64_t rows = limit / c.width, piece_width = c.width;
        if (rows == 0) {
            rows = 1;
            piece_width = limit;
        }
        const int64_t right = (int64_t)c.x + c.width, bottom = (int64_t)c.y + c.height;
        // Tests rc as well because the break on a failed piece leaves only the inner loop.
        for (int64_t y = c.y; y < bottom && rc == 0; y += rows) {
            for (int64_t x = c.x; x < right; x += piece_width) {
                // The part is relative to rect's corner, since the scaled picture has rect's size,
                // while the drawing position below stays in view coordinates. Only the visible
                // part is ever scaled.
                PixelRect part = {(int32_t)(x - rect->x), (int32_t)(y - rect->y),
                                  (int32_t)(right - x < piece_width ? right - x : piece_width),
                                  (int32_t)(bottom - y < rows ? bottom - y : rows)};
                MadeFrame piece;
                if (!ImageFrame_MakeScaledPart(&piece.frame, target, rect->width, rect->height, &part, f)) {
                    rc = -6;
                    break;
                }
                Rect r = {(int32_t)x, (int32_t)y, part.w,
                          part.h < piece.frame.rows_complete ? part.h : piece.frame.rows_complete};
                if (r.height > 0)
                    Canvas_DrawImage(view->frame, gc, &piece.frame, &r, 0, 0);
            }
        }
    }
    // Failures also come through here, so the frame locked above is always unlocked.
    Image_UnlockFrame(image, index);
    return rc;
}

// ---- Image uses

namespace {

PageView *page_of(LayoutView *view) { return view->page_view; }

EngineContext *context_of(LayoutView *view)
{
    return view->frame && view->frame->window ? view->frame->window->context : nullptr;
}

bool keep_scaled_copies(LayoutView *view)
{
    EngineContext *ctx = context_of(view);
    return ctx && ctx->settings[SET_KEEP_SCALED_COPIES].number != 0;
}

// The image's size, frame count and current frame index.
struct ImageInfo {
    // Values copied while the record is locked, so callers can use them after unlocking. The map
    // still belongs to its owner and is not released through this.
    int32_t width, height, count, index;
    ImageFormatMap *map;
};
ImageInfo info_of(HeapHandle image)
{
    auto *r = (ImageRecord *)Heap_Lock(image);
    ImageInfo i = {r->width, r->height, r->frame_count, r->current_frame < 0 ? 0 : r->current_frame, r->map};
    Heap_Unlock(image);
    return i;
}

// A keyword other than these two, such as the one for vertical repeat, counts as no repeat on this
// axis.
bool repeats_x(uint32_t repeat) { return repeat == CSS_KW_REPEAT || repeat == CSS_KW_REPEAT_X; }
bool repeats_y(uint32_t repeat) { return repeat == CSS_KW_REPEAT || repeat == CSS_KW_REPEAT_Y; }


}  // namespace

void Paint_BackgroundImage(LayoutView *view, DisplayGc gc, const Rect *area, const Rect *positioning,
                           const ComputedBackground *background)
{
    PageView *pv = page_of(view);
    auto *use = (ImageUse *)background->image;
    if (!pv || !use || !view->frame)
        return;
    ImageBusyScope busy(pv);
    // Must come before use->scaled is read below, so that a copy made now is already used in this
    // paint.
    if (keep_scaled_copies(view))
        ImageUse_PrepareScaledCopy(view, use, background);
    int32_t ox, oy, qw, qh;
    const Rect visible = {view->frame->paint_frame.x, view->frame->paint_frame.y, view->frame->paint_frame.width,
                          view->frame->paint_frame.height};
    // A fixed background is anchored at the view's corner: for an area at x 30 the origin is -30,
    // wherever the box stands. Percent positions then refer to the viewport's size, or to the
    // frame's without a viewport.
    if (background->attachment == CSS_KW_FIXED) {
        ox = -area->x;
        oy = -area->y;
        qw = view->viewport ? view->viewport->view_width : visible.width;
        qh = view->viewport ? view->viewport->view_height : visible.height;
    } else {
        ox = positioning->x - area->x;
        oy = positioning->y - area->y;
        qw = positioning->width;
        qh = positioning->height;
    }
    // An image about to be shown starts its deferred load.
    if (Rect_Intersect(area, &visible, nullptr)) {
        PageView_RebindImageIfAllowed(pv, use);
        if (ViewResource *r = ImageUse_Resource(pv, use))
            ViewResource_Image(r)->image_flags &= ~ImageFlag::Held;
    }
    // Looked up after the rebinding above, so that the use's present resource is the one painted.
    ViewResource *resource = ImageUse_Resource(pv, use);
    if (!resource)
        return;
    ViewImagePart *part = ViewResource_Image(resource);
    // Tile size and percent positions both depend on the image's size, so nothing can be placed
    // before it is known.
    if (!(part->image_flags & ImageFlag::SizeKnown))
        return;
    const int rx = repeats_x(background->repeat), ry = repeats_y(background->repeat);
    int32_t w = part->intrinsic_width, h = part->intrinsic_height;
    Layout_ZoomImageSize(pv, &w, &h);
    if (w <= 0 || h <= 0)
        return;
    // Tile multiplicity of the use's copy: how many images it holds each way.
    int32_t fx = 1, fy = 1;
    if (use->scaled) {
        int32_t base_w = w, base_h = h;
        // Kept copies were scaled to the zoomed size first, so w and h are their base. Otherwise a
        // copy was only widened from the image's own pixels and is measured against those: a copy
        // 32 wide of an image 8 wide gives fx 4.
        if (!keep_scaled_copies(view) && part->image) {
            ImageInfo own = info_of(part->image);
            base_w = own.width;
            base_h = own.height;
        }
        ImageInfo copy = info_of(use->scaled);
        fx = base_w > 0 && copy.width / base_w > 1 ? copy.width / base_w : 1;
        fy = base_h > 0 && copy.height / base_h > 1 ? copy.height / base_h : 1;
        // A copy widened for a repeat no longer wanted would show the image
        // several times: it is dropped and made again when needed.
        if ((fx > 1 && !rx) || (fy > 1 && !ry)) {
            // With the pointer cleared, the choice below falls back to the resource's own image.
            Image_Free(use->scaled);
            use->scaled = nullptr;
            fx = fy = 1;
        }
    }
    HeapHandle image = use->scaled ? use->scaled : part->image;
    if (!image)
        return;
    ImageInfo info = info_of(image);
    if (info.count < 1 || info.width <= 0 || info.height <= 0)
        return;
    ImageFrame *f = Image_LockFrame(image, info.index);
    const uint32_t frame_flags = f->flags;
    if (!(frame_flags & IMAGE_FRAME_COMPLETE)) {
        Image_UnlockFrame(image, info.index);
        return;
    }
    const bool final_frame = (frame_flags & IMAGE_FRAME_CONVERTED) != 0;
    // A percent position shares out the space the image leaves free: position 50000 with qw 200
    // and w 40 gives 80. For an image larger than the box the result is negative and it hangs over
    // both sides. Uses the size of one image, not of a widened tile.
    ox += background->units[0] == STYLE_UNIT_PERCENT ? Math_MulDiv(background->position[0], qw - w, 100000)
                                                     : background->position[0];
    oy += background->units[1] == STYLE_UNIT_PERCENT ? Math_MulDiv(background->position[1], qh - h, 100000)
                                                     : background->position[1];
    // A tiny repeated image is widened to a 32-pixel tile once.
    if ((rx && info.width <= 16) || (ry && info.height <= 16)) {
        // The frame is unlocked while the tiled image is made from the same handle, and locked
        // again below if that fails.
        Image_UnlockFrame(image, info.index);
        HeapHandle tiled = Image_MakeTiled(image, rx ? 32 : info.width, ry ? 32 : info.height);
        if (tiled) {
            ImageInfo t = info_of(tiled);
            ImageFrame *tf = Image_LockFrame(tiled, 0);
            // The widened tile holds several images, so its drawn size is that many zoomed images:
            // 32 over 8 with w 12 gives 4 * 12 = 48.
            Paint_TiledFrame(view, t.map, gc, tf, (t.width / info.width) * w, (t.height / info.height) * h, area, ox,
                             oy, rx, ry, 0);
            Image_UnlockFrame(tiled, 0);
            // Only a final, single frame may be kept, because a kept copy of an animation or a
            // partly decoded image would go stale. The use then owns it; in the other cases it is
            // freed after this one drawing.
            if (!use->scaled && info.count <= 1 && final_frame)
                use->scaled = tiled;
            else
                Image_Free(tiled);
            return;
        }
        f = Image_LockFrame(image, info.index);
    }
    // A widened copy shows fx by fy images, so its tile grows by the same factors and each image
    // keeps its size.
    Paint_TiledFrame(view, info.map, gc, f, fx * w, fy * h, area, ox, oy, rx, ry, !final_frame);
    Image_UnlockFrame(image, info.index);
}

int Paint_ImageUse(LayoutView *view, DisplayGc gc, ImageUse *use, const Rect *rect)
{
    PageView *pv = page_of(view);
    ViewResource *resource = pv ? ImageUse_Resource(pv, use) : nullptr;
    if (!resource)
        return ST_NOT_FOUND;
    ViewImagePart *part = ViewResource_Image(resource);
    // USE_NO_SCALED_COPY is set when ImageUse_PrepareScaledCopy fails. The image is then not
    // drawn, and Paint_ImagePlaceholder shows the use as broken.
    if (part->state == ImgDeferred || (part->image_flags & ImageFlag::Broken) || (use->flags & USE_NO_SCALED_COPY))
        return ST_NOT_FOUND;
    HeapHandle image = use->scaled ? use->scaled : part->image;
    int32_t w = part->decode_width, h = part->decode_height;
    // The size must be that of the picture handed on: a copy already at the box's size is then
    // recognised by Paint_DrawImageScaled and not scaled again.
    if (use->scaled) {
        ImageInfo i = info_of(use->scaled);
        w = i.width;
        h = i.height;
    }
    if (!image)
        return ST_NOT_FOUND;
    if (!(part->image_flags & ImageFlag::SizeKnown))
        return ST_NOT_YET;
    return Paint_DrawImageScaled(view, gc, image, w, h, rect);
}

int Paint_ImageBox(LayoutView *view, DisplayGc gc, ImageUse *use, int32_t x, int32_t y)
{
    PageView *pv = page_of(view);
    LayoutNode *box = pv ? ImageUse_DisplayBox(pv, use) : nullptr;
    if (!box)
        return ST_NOT_FOUND;
    ImageBusyScope busy(pv);
    if (keep_scaled_copies(view))
        ImageUse_PrepareScaledCopy(view, use, nullptr);
    // Painted first, with the image over it. It keeps to the rows not decoded yet, and
    // Paint_ImageUse draws only the decoded ones.
    Paint_ImagePlaceholder(view, gc, use, x, y);
    Rect rect = {x, y, 0, 0};
    ImageBox_Size(box, &rect.width, &rect.height);
    return Paint_ImageUse(view, gc, use, &rect);
}

// Gives the use its own copy at display size, so that later paints need no scaling. It does
// nothing while the image is still decoding, has several frames or already fits; a failure is
// recorded in the use's flags.
void ImageUse_PrepareScaledCopy(LayoutView *view, ImageUse *use, const ComputedBackground *background)
{
    PageView *pv = page_of(view);
    ViewResource *resource = pv ? ImageUse_Resource(pv, use) : nullptr;
    if (!resource)
        return;
    ViewImagePart *part = ViewResource_Image(resource);
    const uint32_t need = ImageFlag::FrameReady | ImageFlag::DecodeEnded;
    if ((part->image_flags & need) != need || !part->image)
        return;
    ImageInfo info = info_of(part->image);
    // The copy holds one frame, so an animation would stand still if it were drawn from it.
    if (info.count != 1)
        return;
    int32_t w, h;
    if (use->kind == IMAGE_USE_BACKGROUND) {
        // A background keeps the copy it has, whatever its size. An element's copy is compared
        // with the box below and made again when the box has changed size.
        if (use->scaled)
            return;
        w = part->intrinsic_width;
        h = part->intrinsic_height;
        Layout_ZoomImageSize(pv, &w, &h);
    } else if (use->kind == IMAGE_USE_ELEMENT) {
        LayoutNode *box = ImageUse_DisplayBox(pv, use);
        if (!box)
            return;
        ImageBox_Size(box, &w, &h);
        if (use->scaled) {
            ImageInfo s = info_of(use->scaled);
            if (s.width == w && s.height == h)
                return;
            Image_Free(use->scaled);
            use->scaled = nullptr;
        }
    } else {
        return;
    }
    if (w <= 0 || h <= 0)
        return;
    ImageFrame *f = Image_LockFrame(part->image, 0);
    const bool final_frame = (f->flags & IMAGE_FRAME_CONVERTED) != 0;
    // The stored frame already has the right size and its final pixels, so a copy would gain
    // nothing. At equal size but without the converted flag a copy is still made.
    if (w == part->decode_width && h == part->decode_height && final_frame) {
        Image_UnlockFrame(part->image, 0);
        return;
    }
    const int32_t target = display_format(info.map, f);
    HeapHandle copy = Image_Create(info.map);
    // The 1 by 1 frame only gives the new image a first frame to fill. Its pixels are released
    // before the scaled ones take their place, or they would leak.
    bool ok = copy && Image_InitFirstFrame(copy, target, 1, 1);
    if (ok) {
        ImageFrame *c = Image_LockFrame(copy, 0);
        ImageFrame_ReleasePixels(c);
        ok = ImageFrame_MakeScaledCopy(c, target, w, h, f);
        Image_UnlockFrame(copy, 0);
        auto *r = (ImageRecord *)Heap_Lock(copy);
        // The record was set up for a 1 by 1 image, so its size must be brought into line with the
        // new frame; info_of and the painters read the size from here.
        r->width = w;
        r->height = h;
        r->frame_count = 1;
        r->current_frame = 0;
        Heap_Unlock(copy);
    }
    Image_UnlockFrame(part->image, 0);
    // A narrow repeated background is widened as in Paint_BackgroundImage, but from the scaled
    // copy, so its size is measured after zooming. The plain copy is freed, whether or not the
    // widening worked.
    if (ok && use->kind == IMAGE_USE_BACKGROUND && background &&
        ((repeats_x(background->repeat) && w <= 16) || (repeats_y(background->repeat) && h <= 16))) {
        HeapHandle tiled = Image_MakeTiled(copy, repeats_x(background->repeat) ? 32 : w,
                                           repeats_y(background->repeat) ? 32 : h);
        Image_Free(copy);
        copy = tiled;
        ok = tiled != nullptr;
    }
    if (!ok) {
        Image_Free(copy);
        // Paint_ImageUse refuses a use with this flag. A later call that makes a copy clears it
        // again.
        use->flags |= USE_NO_SCALED_COPY;
        return;
    }
    use->scaled = copy;
    use->flags &= ~USE_NO_SCALED_COPY;
}

// Draws an icon, the alternate text and a sunken frame where the image has no decoded rows yet.
// Settings, a box that is too small or a fully decoded image end it early; until the clip is set
// nothing has been drawn.
void Paint_ImagePlaceholder(LayoutView *view, DisplayGc gc, ImageUse *use, int32_t x, int32_t y)
{
    PageView *pv = page_of(view);
    LayoutNode *box = pv ? ImageUse_DisplayBox(pv, use) : nullptr;
    ViewResource *resource = pv ? ImageUse_Resource(pv, use) : nullptr;
    if (!box || !resource || !view->frame)
        return;
    ViewImagePart *part = ViewResource_Image(resource);
    int32_t bw, bh;
    ImageBox_Size(box, &bw, &bh);
    const ImageBoxContent *content = ImageBox_Content(box);
    // An image input's control item keeps no replaced-content record: its
    // flags are those its placeholder size gives.
    const bool control_item = Box_Kind(box) == BOX_KIND_CONTROL;
    int32_t unused_w, unused_h;
    const uint32_t p = content ? (uint32_t)content->flags
                       : control_item ? Layout_ImagePlaceholderSize(pv, use, resource, &unused_w, &unused_h)
                                      : 0;
    // 1. Which icon.
    const uint32_t flags = part->image_flags;
    const bool broken = (flags & (ImageFlag::Broken | ImageFlag::DecodeFailed)) || (use->flags & USE_NO_SCALED_COPY);
    PageModuleRegistry *registry = pv->registry;
    int icon = -1;
    // A kind without its own icon falls through to the next test: a refused image without icon 2
    // takes icon 1 if it is also broken, else icon 0. Without a registry the index stays -1.
    if ((flags & ImageFlag::Refused) && registry && registry->icons[2])
        icon = 2;
    else if (broken && registry && registry->icons[1])
        icon = 1;
    else if (registry && registry->icons[0])
        icon = 0;
    // 2, 3. Frame thickness, icon size and padding.
    const int32_t zoom = Layout_FrameZoom(pv);
    // The frame grows in whole pixels with the zoom: 256 gives 1 and 640 gives 2, while 128 would
    // give 0 and is raised to 1.
    int32_t t = zoom == 256 ? 1 : zoom / 256;
    if (t < 1)
        t = 1;
    // Two sides must fit into the box: a width of 3 brings a thickness of 2 down to 1. A box 1
    // wide would give 0, which is raised to 1 again, and the size test below then rejects it.
    if (2 * t > bw)
        t = bw / 2;
    if (2 * t > bh)
        t = bh / 2;
    if (t < 1)
        t = 1;
    int32_t iw = 0, ih = 0, padding = t;
    HeapHandle icon_image = icon >= 0 ? (HeapHandle)registry->icons[icon] : nullptr;
    if (icon_image) {
        ImageInfo ii = info_of(icon_image);
        iw = Layout_ZoomLength(pv, ii.width);
        ih = Layout_ZoomLength(pv, ii.height);
        // Padding is never less than the frame's thickness, so the icon does not cover the frame.
        padding = Layout_ZoomLength(pv, ImagePlaceholders.padding);
        if (padding < t)
            padding = t;
    }
    // 4. Alternate text.
    const char *text = nullptr;
    int32_t text_length = 0;
    if (use->alt_text) {
        text_length = HStr_Length(use->alt_text);
        text = (const char *)Heap_Lock(use->alt_text);
    }
    // The text stays locked while it is measured and drawn. The destructor unlocks it on each of
    // the returns that follow.
    struct TextLock {
        HeapHandle h;
        ~TextLock() { if (h) Heap_Unlock(h); }
    } lock{use->alt_text};
    // 5, 6. Whether a placeholder is drawn at all.
    if (icon == 0 && (pv->flags & VIEW_NO_NOT_SHOWN_PLACEHOLDER))
        return;
    const uint32_t settings = ImagePlaceholders.flags;
    if (!text && (settings & 0x200))
        return;
    uint32_t state;
    // One state is chosen in order of precedence, refused before broken before the load states,
    // and its bit in the settings suppresses the placeholder. Settings of 48 hide it for images
    // whose load is running or complete, but not for refused ones.
    if (flags & ImageFlag::Refused)
        state = 64;
    else if (broken)
        state = 128;
    else if (part->state != ImgDeferred)
        state = resource->load && LoadHandle_IsComplete(resource->load) ? 16 : 32;
    else
        state = 256;
    if (settings & state)
        return;
    int32_t m = Layout_ZoomLength(pv, ImagePlaceholders.minimum);
    // At least one pixel must remain inside the frame: a thickness of 1 needs a box of 3. The
    // larger minimum applies only on axes the box's flags name, or on both when it has an icon.
    if (m < 2 * t + 1)
        m = 2 * t + 1;
    const int32_t min_w = (p & (IMAGE_BOX_MIN_WIDTH | IMAGE_BOX_ICON)) ? m : 2 * t + 1;
    const int32_t min_h = (p & (IMAGE_BOX_MIN_HEIGHT | IMAGE_BOX_ICON)) ? m : 2 * t + 1;
    if (bw < min_w || bh < min_h)
        return;
    // 7. Rows already covered by decoded pixels.
    int32_t covered = 0;
    if (part->image) {
        ImageInfo ii = info_of(part->image);
        if (ii.count > 0) {
            // A later frame is only reached once the first has been shown, so the whole box counts
            // as covered.
            if (ii.index != 0) {
                covered = bh;
            } else {
                ImageFrame *f = Image_LockFrame(part->image, 0);
                // Scales decoded rows to the box: 50 of 200 rows in a box 100 high cover 25. The
                // product is taken in 64 bits so that large images do not overflow it.
                covered = f->height > 0 ? (int32_t)((int64_t)f->rows_complete * bh / f->height) : 0;
                Image_UnlockFrame(part->image, 0);
            }
        }
    }
    if (covered >= bh)
        return;
    // 8. Clip to the uncovered part.
    Rect saved;
    Canvas_GetClip(view->frame, gc, &saved);
    Rect below = {x, y + covered, bw, bh - covered}, clip;
    // Returns before the display's clip is changed, so there is nothing to restore yet.
    if (!Rect_Intersect(&below, &saved, &clip))
        return;
    // Icon, text and frame are placed for the whole box and the clip hides what lies over decoded
    // rows. From here on there must be no return before the saved clip is set again at the end.
    Canvas_SetClip(view->frame, gc, &clip);
    int32_t text_x = t;
    if ((p & IMAGE_BOX_ICON) && icon_image) {
        Rect at = {x + padding, y + padding, iw, ih};
        ImageInfo ii = info_of(icon_image);
        Paint_DrawImageScaled(view, gc, icon_image, ii.width, ii.height, &at);
        // The text starts after the icon and the padding on both its sides: an icon 16 wide with
        // padding 2 gives 20. Without an icon it starts just inside the frame.
        text_x = iw + 2 * padding;
    }
    // 9. The alternate text.
    LayoutInlineBox *inline_box = Box_Kind(box) == BOX_KIND_REPLACED || control_item
                                      ? (LayoutInlineBox *)((LayoutInlineItem *)box)->inline_box
                                      : nullptr;
    if ((p & IMAGE_BOX_ALT_TEXT) && text && text_length > 0 && inline_box &&
        inline_box->box.foreground != PAINT_COLOUR_NONE && pv->default_font) {
        const FontRecord *font = pv->default_font;
        // Half the height the font leaves free, held between 0 and the padding. For a box 40 high
        // with ascent 12 and descent 4 that is 12, cut to a padding of 3. It only shortens the
        // text's height; the top comes from the padding.
        int32_t v = (bh - font->metrics[FONT_ASCENT] - font->metrics[FONT_DESCENT]) / 2;
        if (v > padding)
            v = padding;
        if (v < 0)
            v = 0;
        Canvas_DrawText(view->frame, gc, font->font, text, text_length, CHARSET_UTF8, x + text_x, y + padding,
                        bw - text_x, bh - v, inline_box->box.foreground, 0);
    }
    // 10. The sunken frame.
    Rect outer = {x, y, bw, bh}, inner = {x + t, y + t, bw - 2 * t, bh - 2 * t};
    // In the order top, right, bottom, left: dark above and on the left, light on the right and
    // below, which makes the box look sunken.
    static const uint32_t colours[4] = {0x808080, 0xc0c0c0, 0xc0c0c0, 0x808080};
    static const uint32_t styles[4] = {131, 131, 131, 131};
    Canvas_DrawInRect(view->frame, gc, &outer, &inner, colours, styles);
    Canvas_SetClip(view->frame, gc, &saved);
}
