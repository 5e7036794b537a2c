// skin_draw.cpp: drawing skin images into rectangles: plain, in nine
// parts, tiled, stretched or centred, with the copies kept with an image.
#include "widget_system.h"

#include "engine/image/image.h"

namespace {

// Draws a skin image into a rectangle according to its mode, and makes the cropped and scaled
// copies that speed up repeated drawing. SkinImage_Draw is the entry that picks the mode;
// nine-part images go on to SkinImage_DrawNinePart, which cuts source and target into matching
// parts and tiles the edges and centre. Single image draws end in draw_at, which trims them to the
// pixels the image has. Copies are kept in the item's variant list under their rectangle or size,
// so they belong to the item and callers must not free them. When a copy cannot be had, drawing
// falls back to working from the image itself.
int has_area(const Rect &r) { return r.width > 0 && r.height > 0; }

// Returns a snapshot, so the item is not left locked while drawing. Variants added afterwards do
// not show in it, and its image pointer is still the item's.
SkinImage read_item(HeapHandle item)
{
    SkinImage skin = *(SkinImage *)Heap_Lock(item);
    Heap_Unlock(item);
    return skin;
}

// Draws without scaling, from source corner (sx, sy). An image 10 wide with sx = 7 gives at most 3
// columns; a corner beyond the image leaves no area and draws nothing.
void draw_at(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect &to, int32_t sx,
             int32_t sy)
{
    if (!frame || !display->draw_image || sx < 0 || sy < 0)
        return;
    // Only what the image has from the source corner.
    Rect part = to;
    if ((int64_t)sx + part.width > frame->width)
        part.width = frame->width - sx;
    if ((int64_t)sy + part.height > frame->height)
        part.height = frame->height - sy;
    if (has_area(part))
        display->draw_image(view, gc, frame, &part, sx, sy);
}

// Takes over just the pixel format table; format, size and pixels are left for the caller to fill.
ImageFrame *new_frame_like(const ImageFrame *like)
{
    auto *frame = (ImageFrame *)Heap_Alloc((int64_t)sizeof(ImageFrame));
    if (!frame)
        return nullptr;
    Mem_Set(frame, 0, (int32_t)sizeof *frame);
    frame->table = like->table;
    frame->delay = -1;
    return frame;
}

// The format a scaled copy takes: palette and transparency variants fold
// into their opaque layout.
int32_t folded_format(int32_t format)
{
    switch (format) {
    case PIXEL_RGB32_KEYED: return PIXEL_RGB32;
    case PIXEL_RGB565_PLANE: return PIXEL_RGB565;
    case PIXEL_RGB565_BE_PLANE: return PIXEL_RGB565_BE;
    case PIXEL_RGB444_PLANE: return PIXEL_RGB444;
    case PIXEL_HOST32_PLANE: return PIXEL_HOST32;
    case PIXEL_HOST16_PLANE: return PIXEL_HOST16;
    default: return format;
    }
}

ImageFrame *find_variant(HeapHandle item, int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t words[4] = {a, b, c, d};
    return SkinImage_FindVariant(item, kind, words);
}

// Frees the frame when the list cannot take it, so after 0 the caller must not touch it again.
int add_variant(HeapHandle item, ImageFrame *frame, int32_t kind, int32_t a, int32_t b, int32_t c, int32_t d)
{
    const int32_t words[4] = {a, b, c, d};
    if (SkinImage_AddVariant(item, frame, kind, words))
        return 1;
    Skin_FreeFrame(frame);
    return 0;
}

// Draws one part of a nine-part image repeated over `to`: the kept cut-out
// copy tiled by the display when the item keeps copies, else cell by cell
// from the image.
void tile_part(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item, const SkinImage &skin,
               const Rect &to, const Rect &source)
{
    if (!has_area(to) || !has_area(source))
        return;
    // Failure to get a copy is not an error: control drops through to SkinImage_TileArea.
    if (skin.keep_copies && display->draw_image_tiled)
        if (ImageFrame *copy = SkinImage_GetCropped(item, source)) {
            display->draw_image_tiled(view, gc, copy, &to, 0, 0, 1, 1);
            return;
        }
    SkinImage_TileArea(display, view, gc, skin.image, to, source);
}

} // namespace

// Parts run row by row: 0 to 2 the top, 3 and 4 the left and right edges, 5 to 7 the bottom, then
// 8 the centre and 9 the whole image. With width 20, x1 = 6 and x2 = 12, part 1 starts at x = 6
// and is 6 wide, and part 2 is 8 wide.
int SkinImage_PartSource(HeapHandle item, int32_t part, Rect *out)
{
    if (!item)
        return 0;
    SkinImage s = read_item(item);
    if (s.mode != SKIN_MODE_NINE_PARTS || part < 0 || part > 9)
        return 0;
    int32_t r = s.width - s.x2, b = s.height - s.y2;
    const Rect parts[10] = {
        {0, 0, s.x1, s.y1},           {s.x1, 0, s.x2 - s.x1, s.y1},           {s.x2, 0, r, s.y1},
        {0, s.y1, s.x1, s.y2 - s.y1}, {s.x2, s.y1, r, s.y2 - s.y1},           {0, s.y2, s.x1, b},
        {s.x1, s.y2, s.x2 - s.x1, b}, {s.x2, s.y2, r, b},                     {s.x1, s.y1, s.x2 - s.x1, s.y2 - s.y1},
        {0, 0, s.width, s.height},
    };
    *out = parts[part];
    return 1;
}

// Uses the numbering of SkinImage_PartSource, plus 10 for the image's own size at the target's
// corner. Corners keep their source size, so in a small target they overlap and the middle sizes
// go negative: with sides 6 and 8 in a width of 10, mid_w is -4. SkinImage_DrawNinePart trims the
// corners and skips such middles.
int SkinImage_PartDest(HeapHandle item, int32_t part, const Rect &t, Rect *out)
{
    if (!item)
        return 0;
    SkinImage s = read_item(item);
    if (s.mode != SKIN_MODE_NINE_PARTS || part < 0 || part > 10)
        return 0;
    int32_t l = s.x1, r = s.width - s.x2, top = s.y1, b = s.height - s.y2;
    int32_t mid_w = t.width - r - l, mid_h = t.height - b - top;
    const Rect parts[11] = {
        {t.x, t.y, l, top},
        {t.x + l, t.y, mid_w, top},
        {t.x + t.width - r, t.y, r, top},
        {t.x, t.y + top, l, mid_h},
        {t.x + t.width - r, t.y + top, r, mid_h},
        {t.x, t.y + t.height - b, l, b},
        {t.x + l, t.y + t.height - b, mid_w, b},
        {t.x + t.width - r, t.y + t.height - b, r, b},
        {t.x + l, t.y + top, mid_w, mid_h},
        t,
        {t.x, t.y, s.width, s.height},
    };
    *out = parts[part];
    return 1;
}

// Returns the item's kept cut-out of rect, making it on first use, or null when rect is empty,
// leaves the image or memory runs out.
ImageFrame *SkinImage_GetCropped(HeapHandle item, const Rect &rect)
{
    if (ImageFrame *found = find_variant(item, SKIN_VARIANT_CROPPED, rect.x, rect.y, rect.width, rect.height))
        return found;
    SkinImage skin = read_item(item);
    if (!skin.image || !has_area(rect) || rect.x < 0 || rect.y < 0 || (int64_t)rect.x + rect.width > skin.width ||
        (int64_t)rect.y + rect.height > skin.height)
        return nullptr;
    ImageFrame *frame = new_frame_like(skin.image);
    if (!frame)
        return nullptr;
    const PixelRect part = {rect.x, rect.y, rect.width, rect.height};
    if (!ImageFrame_MakeScaledPart(frame, skin.image->format, skin.image->width, skin.image->height, &part,
                                   skin.image)) {
        Skin_FreeFrame(frame);
        return nullptr;
    }
    return add_variant(item, frame, SKIN_VARIANT_CROPPED, rect.x, rect.y, rect.width, rect.height) ? frame : nullptr;
}

// The result may be the item's own image, when the size already matches, or a kept copy; either
// way the item owns it. Each new size adds another entry to the variant list.
ImageFrame *SkinImage_GetScaled(HeapHandle item, int32_t width, int32_t height)
{
    SkinImage skin = read_item(item);
    if (!skin.image || width < 1 || height < 1)
        return nullptr;
    if (width == skin.image->width && height == skin.image->height)
        return skin.image;
    if (ImageFrame *found = find_variant(item, SKIN_VARIANT_SCALED, width, height, 0, 0))
        return found;
    ImageFrame *frame = new_frame_like(skin.image);
    if (!frame)
        return nullptr;
    if (!ImageFrame_MakeScaledCopy(frame, folded_format(skin.image->format), width, height, skin.image)) {
        Skin_FreeFrame(frame);
        return nullptr;
    }
    return add_variant(item, frame, SKIN_VARIANT_SCALED, width, height, 0, 0) ? frame : nullptr;
}

void SkinImage_DrawStretched(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame,
                             const Rect &d)
{
    if (!frame || !has_area(d))
        return;
    if (d.width == frame->width && d.height == frame->height) {
        draw_at(display, view, gc, frame, d, 0, 0);
        return;
    }
    // A temporary frame for this one draw, with its pixels released at the end. It keeps the
    // image's format, where SkinImage_GetScaled folds it.
    ImageFrame scaled;
    Mem_Set(&scaled, 0, (int32_t)sizeof scaled);
    scaled.table = frame->table;
    scaled.delay = -1;
    if (ImageFrame_MakeScaledCopy(&scaled, frame->format, d.width, d.height, frame))
        draw_at(display, view, gc, &scaled, d, 0, 0);
    ImageFrame_ReleasePixels(&scaled);
}

void SkinImage_DrawCentred(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame,
                           const Rect &d)
{
    if (!frame)
        return;
    // A larger image gets a corner outside d and is cropped on both sides. An image 16 wide in a
    // width of 10 at x = 0 starts at -3, so drawing begins at source column 3.
    Rect image = {(int32_t)(d.x + ((int64_t)d.width - frame->width) / 2),
                  (int32_t)(d.y + ((int64_t)d.height - frame->height) / 2), frame->width, frame->height};
    Rect part;
    if (Rect_Intersect(&image, &d, &part))
        draw_at(display, view, gc, frame, part, part.x - image.x, part.y - image.y);
}

void SkinImage_TileArea(DisplayRecord *display, DisplayView view, DisplayGc gc, ImageFrame *frame, const Rect &d,
                        const Rect &source)
{
    if (!frame || !has_area(d) || !has_area(source))
        return;
    // The last row and column are cut to what remains: a width of 100 with a source 48 wide gives
    // cells of 48, 48 and 4. The 64-bit counters cannot wrap near the top of the 32-bit range.
    for (int64_t y = d.y; y < (int64_t)d.y + d.height; y += source.height)
        for (int64_t x = d.x; x < (int64_t)d.x + d.width; x += source.width) {
            int64_t w = (int64_t)d.x + d.width - x, h = (int64_t)d.y + d.height - y;
            Rect cell = {(int32_t)x, (int32_t)y, (int32_t)(w < source.width ? w : source.width),
                         (int32_t)(h < source.height ? h : source.height)};
            draw_at(display, view, gc, frame, cell, source.x, source.y);
        }
}

void SkinImage_DrawNinePart(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item, const Rect &d)
{
    SkinImage s = read_item(item);
    if (!s.image)
        return;
    // All cuts at zero means there are no parts to lay out, so the image is drawn whole.
    if (!s.x1 && !s.x2 && !s.y1 && !s.y2) {
        SkinImage_DrawCentred(display, view, gc, s.image, d);
        return;
    }
    // With cuts set but no middle column or no middle row, there is nothing to tile between the
    // corners, so the image is filled over or stretched as one piece. Other centre modes draw
    // nothing.
    if (s.x1 && s.x2 && s.y1 && s.y2 && (s.x1 == s.x2 || s.y1 == s.y2)) {
        if (s.centre_mode == SKIN_CENTRE_FILL) {
            if (display->fill_rect && has_area(d))
                display->fill_rect(view, gc, &d, s.colour);
        } else if (s.centre_mode == SKIN_CENTRE_PART) {
            ImageFrame *copy = s.keep_copies ? SkinImage_GetScaled(item, d.width, d.height) : nullptr;
            if (copy)
                draw_at(display, view, gc, copy, d, 0, 0);
            else
                SkinImage_DrawStretched(display, view, gc, s.image, d);
        }
        return;
    }
    const int32_t L = s.x1, R = s.width - s.x2, T = s.y1, B = s.height - s.y2;
    // Positive when the two fixed sides do not fit, negative when there is room for a middle, and
    // zero when they just meet.
    const int64_t h_over = (int64_t)L + R - d.width, v_over = (int64_t)T + B - d.height;
    const int middle_column = h_over < 0, middle_row = v_over < 0;
    const int cut_x = h_over > 0, cut_y = v_over > 0;
    // The excess is shared between the sides, with an odd pixel going to the far one. Sides 6 and
    // 8 in a width of 9 are 5 over: the left loses 2 and the right 3, leaving 4 + 5 = 9.
    const int32_t trim_x = cut_x ? (int32_t)(h_over / 2) : 0, trim_y = cut_y ? (int32_t)(v_over / 2) : 0;
    // What the far corners lose at their near side.
    const int32_t drop_x = cut_x ? (int32_t)(h_over - trim_x) : 0, drop_y = cut_y ? (int32_t)(v_over - trim_y) : 0;
    SkinImage tiling = s;
    // Trimmed strips vary with the target size, and each would add its own cropped copy to the
    // item. Clearing the flag in this local snapshot makes tile_part draw from the image instead.
    if (cut_x || cut_y)
        tiling.keep_copies = 0;
    Rect src, to;

    if (middle_column && middle_row) {
        SkinImage_PartDest(item, 8, d, &to);
        if (s.centre_mode == SKIN_CENTRE_FILL) {
            if (display->fill_rect && has_area(to))
                display->fill_rect(view, gc, &to, s.colour);
        } else if (s.centre_mode == SKIN_CENTRE_PART) {
            SkinImage_PartSource(item, 8, &src);
            tile_part(display, view, gc, item, tiling, to, src);
        }
    }
    // Top-left corner.
    SkinImage_PartDest(item, 0, d, &to);
    // Just the target shrinks: draw_at takes the size from it, so the corner loses its inner
    // columns and rows and keeps its outer ones.
    to.width -= trim_x;
    to.height -= trim_y;
    draw_at(display, view, gc, s.image, to, 0, 0);
    if (middle_column) {   // top edge
        SkinImage_PartSource(item, 1, &src);
        SkinImage_PartDest(item, 1, d, &to);
        // Source and target lose the same rows, so the strip stays one tile high.
        src.height -= trim_y;
        to.height -= trim_y;
        tile_part(display, view, gc, item, tiling, to, src);
    }
    if (middle_row) {   // left edge
        SkinImage_PartSource(item, 3, &src);
        SkinImage_PartDest(item, 3, d, &to);
        src.width -= trim_x;
        to.width -= trim_x;
        tile_part(display, view, gc, item, tiling, to, src);
    }
    // Top-right corner.
    SkinImage_PartSource(item, 2, &src);
    SkinImage_PartDest(item, 2, d, &to);
    // A far corner loses its near side, so source and target both move in by drop_x and the outer
    // edge stays in place.
    src.x += drop_x;
    to.x += drop_x;
    to.width -= drop_x;
    to.height -= trim_y;
    draw_at(display, view, gc, s.image, to, src.x, src.y);
    // Bottom-left corner.
    SkinImage_PartSource(item, 5, &src);
    SkinImage_PartDest(item, 5, d, &to);
    src.y += drop_y;
    to.y += drop_y;
    to.height -= drop_y;
    to.width -= trim_x;
    draw_at(display, view, gc, s.image, to, src.x, src.y);
    if (middle_row) {   // right edge
        SkinImage_PartSource(item, 4, &src);
        SkinImage_PartDest(item, 4, d, &to);
        src.x += drop_x;
        src.width -= drop_x;
        to.x += drop_x;
        to.width -= drop_x;
        tile_part(display, view, gc, item, tiling, to, src);
    }
    if (middle_column) {   // bottom edge
        SkinImage_PartSource(item, 6, &src);
        SkinImage_PartDest(item, 6, d, &to);
        // The bottom strip is cut from its top, in step with the corners beside it.
        src.y += drop_y;
        src.height -= drop_y;
        to.y += drop_y;
        to.height -= drop_y;
        tile_part(display, view, gc, item, tiling, to, src);
    }
    // Bottom-right corner.
    SkinImage_PartSource(item, 7, &src);
    SkinImage_PartDest(item, 7, d, &to);
    src.x += drop_x;
    to.x += drop_x;
    to.width -= drop_x;
    src.y += drop_y;
    to.y += drop_y;
    to.height -= drop_y;
    draw_at(display, view, gc, s.image, to, src.x, src.y);
}

void SkinImage_Draw(DisplayRecord *display, DisplayView view, DisplayGc gc, HeapHandle item, const Rect &d)
{
    // The mode functions below use display without a check of their own.
    if (!display || !item || !has_area(d))
        return;
    SkinImage s = read_item(item);
    if (!s.image)
        return;
    switch (s.mode) {
    case SKIN_MODE_PLAIN:
        // Drawn at its own size from the top-left corner and cropped to d; a smaller image leaves
        // the rest of d untouched.
        draw_at(display, view, gc, s.image, d, 0, 0);
        break;
    case SKIN_MODE_NINE_PARTS:
        SkinImage_DrawNinePart(display, view, gc, item, d);
        break;
    case SKIN_MODE_TILED:
        if (display->draw_image_tiled)
            display->draw_image_tiled(view, gc, s.image, &d, 0, 0, 1, 1);
        break;
    case SKIN_MODE_STRETCHED: {
        // Without a kept copy, the image is scaled afresh on every draw.
        ImageFrame *copy = s.keep_copies ? SkinImage_GetScaled(item, d.width, d.height) : nullptr;
        if (copy)
            draw_at(display, view, gc, copy, d, 0, 0);
        else
            SkinImage_DrawStretched(display, view, gc, s.image, d);
        break;
    }
    case SKIN_MODE_CENTRED:
        SkinImage_DrawCentred(display, view, gc, s.image, d);
        break;
    // The parser stores the blob's mode word as it is, so unknown values can arrive here; they
    // draw nothing.
    default:
        break;
    }
}
