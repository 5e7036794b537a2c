// gif_decoder.cpp: the GIF decoder: GIF87a and GIF89a streams decoded
// incrementally into one frame per GIF image, scaled while decoding, with
// the graphic control extension (delay, disposal, transparency), the
// "NETSCAPE2.0" loop count and interlaced images in four passes.
//
// Frames are 32-bit colours: format 1 when the GIF image is opaque and
// covers the logical screen, else format 2, where 0xff000000 is transparent.
#include <cstring>

#include "engine/base/text_scan.h"
#include "engine/image/gif_lzw.h"
#include "engine/image/image_decoder.h"

namespace {

// Parse states.
enum : int32_t {
    GIF_SIGNATURE, GIF_SCREEN, GIF_GLOBAL_TABLE, GIF_BLOCK, GIF_EXTENSION, GIF_DESCRIPTOR,
    GIF_CONTROL, GIF_APPLICATION, GIF_LOCAL_TABLE, GIF_START_FRAME, GIF_IMAGE_DATA,
    GIF_SKIP_BLOCKS, GIF_TRAILER, GIF_FINISHED,
};

// At most this many bytes past the position are parsed in one call.
constexpr int64_t kWindowBytes = 4096;
constexpr uint32_t kTransparent = 0xff000000u;
// Restore index of the screen before the first image: the cleared frame.
constexpr int32_t kRestoreCleared = -3;

struct GifInstance {
    const GifDecoderRecord *decoder;
    HeapHandle image;
    int32_t state;
    int32_t column, row;           // next pixel, in GIF image coordinates
    int32_t frames_started;
    int32_t pass;
    int32_t target_width, target_height;   // -2 until latched
    Rect clip;                     // {0, 0, -1, -1} until an option or the first frame
    int64_t position;              // offset of the next byte from the data start
    Rect previous_rect;
    int32_t previous_disposal;
    ImageFrame saved;              // pixels kept for disposal 3 when their frame was discarded
    int32_t restore_index;         // -3 cleared, -2 none, -1 the saved frame, else a frame of the image
    int32_t screen_width, screen_height;
    int32_t global_flag, global_size;
    int32_t decoded_width, decoded_height;  // the screen fitted to the target
    uint8_t disposal, user_input, transparency, transparent_index;
    uint32_t delay;                // hundredths of a second
    int32_t left, top, width, height;
    int32_t local_size;
    uint8_t local_flag, interlaced;
    int32_t loop_count;            // -1 none seen
    uint8_t frame0_raw;            // frame 0 has pixels neither decoded nor cleared yet
    uint32_t global_table[256];
    uint32_t local_table[256];
    uint32_t saved_colour;
    LzwDecoder lzw;
};

// The bytes one decode call may parse.
struct Window {
    const uint8_t *data;
    int64_t end;
    int final;
};

int Lacking(const Window &w) { return w.final ? DECODE_FAILED : DECODE_MORE_DATA; }
bool Have(const GifInstance *g, const Window &w, int64_t n) { return w.end - g->position >= n; }
int32_t U16(const uint8_t *p) { return p[0] | p[1] << 8; }

uint32_t *Table(GifInstance *g) { return g->local_flag ? g->local_table : g->global_table; }

void ReadTable(uint32_t *table, const uint8_t *p, int32_t size)
{
    for (int32_t i = 0; i < size; i++, p += 3)
        table[i] = (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
}

// Landing column and row of a GIF pixel in the current frame.
int64_t LandX(const GifInstance *g, int64_t x)
{
    if (g->decoded_width != g->screen_width)
        x = x * g->decoded_width / g->screen_width;
    return x - g->clip.x;
}
int64_t LandY(const GifInstance *g, int64_t y)
{
    if (g->decoded_height != g->screen_height)
        y = y * g->decoded_height / g->screen_height;
    return y - g->clip.y;
}

int32_t ClampRows(int64_t v, int32_t height) { return (int32_t)(v < 0 ? 0 : v > height ? height : v); }

// Rows above the image's top, which the frame's set-up already shows.
int32_t RowsAboveImage(const GifInstance *g, const ImageFrame *f)
{
    return ClampRows((int64_t)g->top * f->height / g->screen_height, f->height);
}

// Grows the frame's changed band to cover rows [from, to).
void ExtendBand(ImageFrame *f, int64_t from, int64_t to)
{
    int32_t a = ClampRows(from, f->height), b = ClampRows(to, f->height);
    if (b <= a)
        return;
    if (f->changed_row_count <= 0) {
        f->first_changed_row = a;
        f->changed_row_count = b - a;
        return;
    }
    int32_t first = f->first_changed_row < a ? f->first_changed_row : a;
    int32_t last = f->first_changed_row + f->changed_row_count;
    f->first_changed_row = first;
    f->changed_row_count = (last > b ? last : b) - first;
}


// Scales a rectangle of the screen to the decoded size.
Rect ScaleRect(Rect r, int32_t sw, int32_t sh, int32_t w, int32_t h)
{
    int64_t x0 = r.x, x1 = (int64_t)r.x + r.width - 1, y0 = r.y, y1 = (int64_t)r.y + r.height - 1;
    if (w != sw) {
        x0 = x0 * w / sw;
        x1 = x1 * w / sw;
    }
    if (h != sh) {
        y0 = y0 * h / sh;
        y1 = y1 * h / sh;
    }
    return Rect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 + 1 - x0), (int32_t)(y1 + 1 - y0)};
}

// ---- Frame set-up ----

// Whether frame index of the image holds pixels (the caller may have
// discarded it).
bool HasPixels(HeapHandle image, int32_t index)
{
    ImageFrame *f = Image_LockFrame(image, index);
    const bool has = (f->flags & IMAGE_FRAME_STORAGE) != IMAGE_STORAGE_NONE && f->pixels;
    Image_UnlockFrame(image, index);
    return has;
}

// Copies frame from into the new frame at index; a source without pixels
// (discarded by the caller) leaves the new frame cleared instead.
void CopyOrClear(HeapHandle image, int32_t from, int32_t index, ImageFrame *f)
{
    if (HasPixels(image, from))
        Image_CopyFrame(image, from, index);
    else
        Decoder_ClearFrame(f, nullptr);
}

// The previous image's disposal applied to the new frame at index: every
// pixel of the new frame is copied or cleared here.
void ApplyDisposal(GifInstance *g, HeapHandle image, int32_t index, ImageFrame *f)
{
    switch (g->previous_disposal) {
    case 2: {
        CopyOrClear(image, index - 1, index, f);
        Rect r = ScaleRect(g->previous_rect, g->screen_width, g->screen_height, g->decoded_width,
                           g->decoded_height);
        r.x -= g->clip.x;
        r.y -= g->clip.y;
        Rect whole = {0, 0, f->width, f->height}, part;
        if (Rect_Intersect(&r, &whole, &part)) {
            PixelRect clear = {part.x, part.y, part.width, part.height};
            Decoder_ClearFrame(f, &clear);
        }
        break;
    }
    case 3:
        if (g->restore_index >= 0)
            CopyOrClear(image, g->restore_index, index, f);
        else if (g->restore_index == -1 && g->saved.pixels)
            ImageFrame_CopyPixels(&g->saved, f);
        else if (g->restore_index == -2)
            CopyOrClear(image, index - 1, index, f);
        else
            Decoder_ClearFrame(f, nullptr);   // the cleared screen before the first image
        break;
    default:
        CopyOrClear(image, index - 1, index, f);
        break;
    }
}

int StartFrame(GifInstance *g, const Window &w)
{
    if (!Have(g, w, 1))
        return Lacking(w);
    if (!Lzw_Init(&g->lzw, w.data[g->position]))
        return DECODE_FAILED;
    g->position++;
    const bool covers = g->left == 0 && g->top == 0 && g->width >= g->screen_width &&
                        g->height >= g->screen_height;
    const int32_t kind = !g->transparency && covers ? 3 : 4;

    int32_t dw = g->screen_width, dh = g->screen_height;
    Image_FitSize(&dw, &dh, g->target_width, g->target_height);
    g->decoded_width = dw;
    g->decoded_height = dh;
    Rect whole = {0, 0, dw, dh};
    if (g->clip.width == -1 || g->clip.height == -1)
        g->clip = whole;
    else
        (void)Rect_Intersect(&g->clip, &whole, &g->clip);
    const int32_t fw = g->clip.width < dw ? g->clip.width : dw;
    const int32_t fh = g->clip.height < dh ? g->clip.height : dh;

    HeapHandle image = g->image;
    const int32_t index = g->frames_started;
    ImageFrame *f;
    if (index == 0) {
        if (!Image_InitFirstFrameByKind(image, kind, fw, fh))
            return DECODE_FAILED;
        f = Image_LockFrame(image, 0);
        if (g->transparency)
            f->flags |= IMAGE_FRAME_TRANSPARENT;
        // Pixels outside the GIF image are cleared now; an image that
        // covers the frame is cleared only where its data leaves pixels
        // unwritten when a call returns (ClearUnwritten).
        if (covers)
            g->frame0_raw = 1;
        else
            Decoder_ClearFrame(f, nullptr);
        f->rows_complete = f->changed_row_count = RowsAboveImage(g, f);
        f->first_changed_row = 0;
        // A first image that restores to previous leaves the cleared
        // screen behind it, not itself.
        g->restore_index = g->disposal == 3 ? kRestoreCleared : 0;
    } else {
        if (!Image_AddFrame(image, kind == 3 ? PIXEL_RGB32 : PIXEL_RGB32_KEYED, index))
            return DECODE_FAILED;
        f = Image_LockFrame(image, index);
        ApplyDisposal(g, image, index, f);
        f->first_changed_row = 0;
        f->changed_row_count = RowsAboveImage(g, f);
        if (g->disposal != 3) {
            if (g->restore_index == -1)
                ImageFrame_ReleasePixels(&g->saved);
            g->restore_index = index;
        }
        ImageRecord *r = (ImageRecord *)image->block;
        int32_t loops = 1;
        if (g->loop_count != -1) {
            loops = g->loop_count;
            int32_t most = r->map ? r->map->max_loops : -1;
            if (most != -1 && (loops == 0 || loops > most))
                loops = most;
        }
        r->loop_count = loops;
    }
    f->delay = g->delay ? (int32_t)(g->decoder->delay_unit_ms * g->delay)
                        : g->decoder->default_delay_ms;
    Image_UnlockFrame(image, index);

    g->previous_rect = Rect{g->left, g->top, g->width, g->height};
    g->previous_disposal = g->disposal;
    g->column = g->left;
    g->row = g->top;
    g->pass = 0;
    g->frames_started++;
    if (g->transparency) {
        uint32_t *table = Table(g);
        g->saved_colour = table[g->transparent_index];
        table[g->transparent_index] = kTransparent;
    }
    g->state = GIF_IMAGE_DATA;
    return DECODE_PROGRESS;
}

// ---- Image data ----

// Writes the rows' pixels of one GIF row: each popped index lands on
// `repeat` GIF rows from y (cut at the image bottom).
struct PixelSink {
    GifInstance *g;
    ImageFrame *f;
    uint32_t *pixels;
    const uint32_t *table;
    bool later;                    // a frame after the first: transparent pixels keep what is there
};

void Put(const PixelSink &s, int32_t x, int32_t y, int32_t repeat, uint32_t colour)
{
    if (s.later && colour == kTransparent)
        return;
    const GifInstance *g = s.g;
    int64_t lx = LandX(g, x);
    if (lx < 0 || lx >= s.f->width || !s.pixels)
        return;
    int64_t bottom = (int64_t)g->top + g->height;
    for (int32_t k = 0; k < repeat && y + k < bottom; k++) {
        int64_t ly = LandY(g, (int64_t)y + k);
        if (ly >= 0 && ly < s.f->height)
            s.pixels[ly * (s.f->row_bytes / 4) + lx] = colour;
    }
}

// Decodes the rest of the current row, each pixel landing on `repeat` GIF
// rows. LZW_STRING when the row is done, else the LZW result that stopped
// it; top counts the bytes left on the shared output stack.
int DecodeRowRest(const PixelSink &s, const Window &w, int32_t repeat, int32_t *top)
{
    GifInstance *g = s.g;
    uint8_t *stack = g->decoder->work;
    const int32_t right = g->left + g->width;
    if (repeat == 1 && g->decoded_width == g->screen_width && g->decoded_height == g->screen_height) {
        // Unscaled, each pixel on one row: the row's place is found once.
        const int64_t ly = (int64_t)g->row - g->clip.y;
        uint32_t *row = s.pixels && ly >= 0 && ly < s.f->height ? s.pixels + ly * (s.f->row_bytes / 4) : nullptr;
        const int64_t shift = g->clip.x, width = s.f->width;
        int32_t column = g->column, n = *top;
        while (column < right) {
            if (n == 0) {
                g->column = column;
                int r = Lzw_DecodeBlock(&g->lzw, w.data, &g->position, w.end, stack, w.final);
                if (r != LZW_STRING)
                    return r;
                n = g->lzw.output_count;
            }
            const uint32_t colour = s.table[stack[--n]];
            const int64_t lx = column - shift;
            if (row && lx >= 0 && lx < width && !(s.later && colour == kTransparent))
                row[lx] = colour;
            column++;
        }
        *top = n;
        g->column = g->left;
        return LZW_STRING;
    }
    while (g->column < right) {
        if (*top == 0) {
            int r = Lzw_DecodeBlock(&g->lzw, w.data, &g->position, w.end, stack, w.final);
            if (r != LZW_STRING)
                return r;
            *top = g->lzw.output_count;
        }
        Put(s, g->column, g->row, repeat, s.table[stack[--*top]]);
        g->column++;
    }
    g->column = g->left;
    return LZW_STRING;
}

int ResultOf(int lzw)
{
    switch (lzw) {
    case LZW_END: return DECODE_PROGRESS;
    case LZW_MORE: return DECODE_MORE_DATA;
    default: return DECODE_FAILED;
    }
}

int DecodeRows(const PixelSink &s, const Window &w)
{
    GifInstance *g = s.g;
    ImageFrame *f = s.f;
    const int32_t bottom = g->top + g->height;
    const int64_t start = LandY(g, g->row);
    int32_t top = 0, lzw = LZW_STRING;
    while (g->row < bottom && lzw == LZW_STRING) {
        lzw = DecodeRowRest(s, w, 1, &top);
        if (lzw == LZW_STRING)
            g->row++;
    }
    int result = lzw == LZW_STRING ? DECODE_PROGRESS : ResultOf(lzw);
    int32_t rows = result == DECODE_PROGRESS ? f->height : ClampRows(LandY(g, g->row), f->height);
    ExtendBand(f, start, rows);
    if (rows > f->rows_complete)
        f->rows_complete = rows;
    return result;
}

const int32_t kPassStart[4] = {0, 4, 2, 1};
const int32_t kPassStep[4] = {8, 8, 4, 2};
const int32_t kPassRepeat[4] = {8, 4, 2, 1};

int DecodeInterlaced(const PixelSink &s, const Window &w)
{
    GifInstance *g = s.g;
    ImageFrame *f = s.f;
    const int32_t bottom = g->top + g->height;
    const int64_t start = LandY(g, g->row);
    int32_t top = 0, lzw = LZW_STRING;
    bool pass_done = false;
    while (g->pass < 4 && lzw == LZW_STRING) {
        if (g->row >= bottom) {
            if (++g->pass < 4)
                g->row = g->top + kPassStart[g->pass];
            pass_done = true;
            continue;
        }
        int32_t repeat = s.later && g->transparency ? 1 : kPassRepeat[g->pass];
        lzw = DecodeRowRest(s, w, repeat, &top);
        if (lzw == LZW_STRING)
            g->row += kPassStep[g->pass];
    }
    int result = lzw == LZW_STRING ? DECODE_PROGRESS : ResultOf(lzw);
    if (result == DECODE_PROGRESS || g->pass > 0) {
        f->rows_complete = f->height;
    } else {
        int32_t rows = ClampRows(LandY(g, g->row), f->height);
        if (rows > f->rows_complete)
            f->rows_complete = rows;
    }
    if (pass_done || result == DECODE_PROGRESS)
        ExtendBand(f, 0, f->height);
    else
        ExtendBand(f, start, LandY(g, g->row < bottom ? g->row : bottom));
    return result;
}

int DecodeImageData(GifInstance *g, const Window &w)
{
    const int32_t index = g->frames_started - 1;
    ImageFrame *f = Image_LockFrame(g->image, index);
    PixelSink s = {g, f, (uint32_t *)ImageFrame_LockPixels(f, nullptr, nullptr), Table(g), index > 0};
    int result = g->interlaced ? DecodeInterlaced(s, w) : DecodeRows(s, w);
    if (result != DECODE_MORE_DATA)
        f->flags |= IMAGE_FRAME_COMPLETE;
    ImageFrame_UnlockPixels(f);
    Image_UnlockFrame(g->image, index);
    return result;
}

// Clears what frame 0's data has not written yet when frame 0 covers the
// frame (any other frame 0 was cleared whole at its start), so that a
// frame cut short shows no old memory; later data writes over the cleared
// pixels. Rows from the top are written in order (interlaced: pass 0 in
// blocks of eight rows), so the unwritten part is the rest of the current
// row band from the current column, and every row below it.
void ClearUnwritten(GifInstance *g)
{
    g->frame0_raw = 0;
    ImageFrame *f = Image_LockFrame(g->image, 0);
    const int32_t bottom = g->top + g->height;
    if (g->pass == 0 && g->row < bottom) {
        const int32_t band = g->interlaced ? kPassRepeat[0] : 1;
        const int32_t last = g->row + band < bottom ? g->row + band - 1 : bottom - 1;
        const int32_t done = g->row > g->top ? ClampRows(LandY(g, g->row - 1) + 1, f->height) : 0;
        const int32_t below = ClampRows(LandY(g, last) + 1, f->height);
        const int32_t column = g->column > g->left ? ClampRows(LandX(g, g->column - 1) + 1, f->width) : 0;
        if (below > done && column < f->width) {
            const PixelRect rest = {column, done, f->width - column, below - done};
            Decoder_ClearFrame(f, &rest);
        }
        const int32_t from = below > done ? below : done;
        if (from < f->height) {
            const PixelRect rows = {0, from, f->width, f->height - from};
            Decoder_ClearFrame(f, &rows);
        }
    }
    Image_UnlockFrame(g->image, 0);
}

// ---- The parse states ----

// Skips sub-blocks up to and including the terminator.
int SkipBlocks(GifInstance *g, const Window &w)
{
    for (;;) {
        if (!Have(g, w, 1))
            return Lacking(w);
        int64_t length = w.data[g->position];
        if (length == 0) {
            g->position++;
            g->state = GIF_BLOCK;
            return DECODE_PROGRESS;
        }
        if (!Have(g, w, 1 + length))
            return Lacking(w);
        g->position += 1 + length;
    }
}

// The application extension: a "NETSCAPE2.0" block's loop count.
int Application(GifInstance *g, const Window &w)
{
    if (!Have(g, w, 1) || !Have(g, w, 1 + (int64_t)w.data[g->position]))
        return Lacking(w);
    const uint8_t *p = w.data + g->position;
    int64_t length = p[0];
    if (length >= 11 && std::memcmp(p + 1, "NETSCAPE2.0", 11) == 0) {
        int64_t next = 1 + length;
        if (!Have(g, w, next + 1) || !Have(g, w, next + 1 + (int64_t)p[next]))
            return Lacking(w);
        int64_t sub = p[next];
        if (sub >= 3 && g->loop_count == -1) {
            int32_t n = U16(p + next + 2);
            g->loop_count = n > 0 ? n + 1 : 0;
        }
        // A zero length is the terminator, which the skip state reads.
        g->position += sub ? next + 1 + sub : next;
    } else if (length) {
        g->position += 1 + length;
    }
    g->state = GIF_SKIP_BLOCKS;
    return DECODE_PROGRESS;
}

int Step(GifInstance *g, const Window &w)
{
    const uint8_t *p = w.data + g->position;
    switch (g->state) {
    case GIF_SIGNATURE:
        if (!Have(g, w, 6))
            return Lacking(w);
        if (std::memcmp(p, "GIF87a", 6) != 0 && std::memcmp(p, "GIF89a", 6) != 0)
            return DECODE_FAILED;
        g->position += 6;
        g->state = GIF_SCREEN;
        return DECODE_PROGRESS;
    case GIF_SCREEN:
        if (!Have(g, w, 7))
            return Lacking(w);
        g->screen_width = U16(p);
        g->screen_height = U16(p + 2);
        if (g->screen_width == 0 || g->screen_height == 0)
            return DECODE_FAILED;   // nothing to land pixels on (and no division by zero)
        g->global_flag = p[4] >> 7;
        g->global_size = 2 << (p[4] & 7);
        g->position += 7;
        g->state = g->global_flag ? GIF_GLOBAL_TABLE : GIF_BLOCK;
        return DECODE_PROGRESS;
    case GIF_GLOBAL_TABLE:
        if (!Have(g, w, 3 * g->global_size))
            return Lacking(w);
        ReadTable(g->global_table, p, g->global_size);
        g->position += 3 * g->global_size;
        g->state = GIF_BLOCK;
        return DECODE_PROGRESS;
    case GIF_BLOCK:
        if (!Have(g, w, 1))
            return Lacking(w);
        g->position++;
        switch (p[0]) {
        case 0x21: g->state = GIF_EXTENSION; return DECODE_PROGRESS;
        case 0x2C: g->state = GIF_DESCRIPTOR; return DECODE_PROGRESS;
        case 0x3B: g->state = GIF_TRAILER; return DECODE_PROGRESS;
        default: return DECODE_FAILED;
        }
    case GIF_EXTENSION:
        if (!Have(g, w, 1))
            return Lacking(w);
        g->position++;
        g->state = p[0] == 0xF9 ? GIF_CONTROL : p[0] == 0xFF ? GIF_APPLICATION : GIF_SKIP_BLOCKS;
        return DECODE_PROGRESS;
    case GIF_DESCRIPTOR:
        if (!Have(g, w, 9))
            return Lacking(w);
        g->left = U16(p);
        g->top = U16(p + 2);
        g->width = U16(p + 4);
        g->height = U16(p + 6);
        g->local_flag = p[8] >> 7;
        g->interlaced = (p[8] >> 6) & 1;
        g->local_size = 2 << (p[8] & 7);
        g->position += 9;
        g->state = g->local_flag ? GIF_LOCAL_TABLE : GIF_START_FRAME;
        return DECODE_PROGRESS;
    case GIF_CONTROL:
        if (!Have(g, w, 6))
            return Lacking(w);
        g->disposal = (p[1] >> 2) & 7;
        g->user_input = (p[1] >> 1) & 1;
        g->transparency = p[1] & 1;
        g->delay = (uint32_t)U16(p + 2);
        g->transparent_index = p[4];
        g->position += 6;
        g->state = GIF_BLOCK;
        return DECODE_PROGRESS;
    case GIF_APPLICATION:
        return Application(g, w);
    case GIF_LOCAL_TABLE:
        if (!Have(g, w, 3 * g->local_size))
            return Lacking(w);
        ReadTable(g->local_table, p, g->local_size);
        g->position += 3 * g->local_size;
        g->state = GIF_START_FRAME;
        return DECODE_PROGRESS;
    case GIF_START_FRAME:
        return StartFrame(g, w);
    case GIF_IMAGE_DATA: {
        int result = DecodeImageData(g, w);
        if (result != DECODE_PROGRESS)
            return result;
        if (g->transparency)
            Table(g)[g->transparent_index] = g->saved_colour;
        g->disposal = g->transparency = 0;
        g->delay = 0;
        g->state = GIF_SKIP_BLOCKS;
        return DECODE_FRAME;
    }
    case GIF_SKIP_BLOCKS:
        return SkipBlocks(g, w);
    default:
        return DECODE_DONE;
    }
}

}  // namespace

int GifDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height)
{
    if (available < 13)
        return available == total ? PROBE_NO : PROBE_NEED_MORE;
    if (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)
        return PROBE_NO;
    int32_t w = U16(data + 6), h = U16(data + 8);
    if (w == 0 || h == 0)
        return PROBE_NO;
    Image_FitSize(&w, &h, max_width, max_height);
    if (w == 0 || h == 0)
        return PROBE_NO;
    *width = w;
    *height = h;
    return PROBE_MATCH;
}

HeapHandle GifDecoder_Create(const ImageDecoder *decoder)
{
    // Zero-filled: colour-table entries the data never fills stay black.
    HeapHandle h = Heap_AllocHandle((int64_t)sizeof(GifInstance), 1);
    if (!h)
        return nullptr;
    Heap_Trim();
    GifInstance *g = (GifInstance *)Heap_Lock(h);
    g->decoder = (const GifDecoderRecord *)decoder;
    g->state = GIF_SIGNATURE;
    g->target_width = g->target_height = -2;
    g->clip = Rect{0, 0, -1, -1};
    g->restore_index = -2;
    g->loop_count = -1;
    g->saved.delay = -1;
    Heap_Unlock(h);
    return h;
}

void GifDecoder_Destroy(HeapHandle instance)
{
    if (!instance)
        return;
    GifInstance *g = (GifInstance *)Heap_Lock(instance);
    if (g->restore_index == -1)
        ImageFrame_ReleasePixels(&g->saved);
    Heap_Unlock(instance);
    Heap_FreeHandleAndBlock(instance);
}

int GifDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height)
{
    GifInstance *g = (GifInstance *)Heap_Lock(instance);
    if (g->state == GIF_FINISHED) {
        Heap_Unlock(instance);
        return DECODE_DONE;
    }
    g->image = image;
    int64_t end = g->position + kWindowBytes;
    if (end > available)
        end = available;
    if (end < g->position)
        end = g->position;
    Window w = {data, end, end == total};
    if (g->target_width == -2 && g->target_height == -2 && (target_width >= -1 || target_height >= -1)) {
        g->target_width = target_width;
        g->target_height = target_height;
    }
    int result;
    do
        result = Step(g, w);
    while (result == DECODE_PROGRESS);
    if (result == DECODE_DONE || result == DECODE_FAILED) {
        if (g->frames_started == 0)
            result = DECODE_FAILED;
        ImageRecord *r = (ImageRecord *)Heap_Lock(image);
        if (r->loop_count == -1)
            r->loop_count = -2;
        Heap_Unlock(image);
        g->state = GIF_FINISHED;
    }
    if (result == DECODE_MORE_DATA && available > end)
        result = DECODE_PROGRESS;   // more data is waiting: the caller calls again at once
    else if (g->frame0_raw)
        ClearUnwritten(g);
    Heap_Unlock(instance);
    return result;
}

int32_t GifDecoder_SetOption(HeapHandle instance, const void *argument)
{
    if (argument) {
        const PixelRect *r = (const PixelRect *)argument;
        GifInstance *g = (GifInstance *)Heap_Lock(instance);
        g->clip = Rect{r->x, r->y, r->w, r->h};
        Heap_Unlock(instance);
    }
    return 0;
}

void GifDecoder_DiscardFrame(HeapHandle instance, HeapHandle image, int32_t index)
{
    GifInstance *g = (GifInstance *)Heap_Lock(instance);
    ImageRecord *r = (ImageRecord *)Heap_Lock(image);
    const int32_t count = r->frame_count;
    Heap_Unlock(image);
    if (index >= 0 && index < count && index == g->restore_index) {
        // The frame disposal 3 may need moves into the instance.
        ImageFrame *f = Image_LockFrame(image, index);
        g->saved = *f;
        f->pixels = f->plane = f->extra = nullptr;
        f->format = PIXEL_NONE;
        f->flags = 0;
        f->rows_complete = 0;
        f->changed_row_count = 0;
        f->delay = -1;
        Image_UnlockFrame(image, index);
        g->restore_index = -1;
    } else {
        Image_DiscardFrame(image, index);
    }
    Heap_Unlock(instance);
}
