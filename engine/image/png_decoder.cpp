// png_decoder.cpp: the PNG decoder, glue around libpng's progressive reader.
//
// libpng decodes; this file makes its read record on the engine heap,
// brings its errors back through the record's jump buffer, asks it for
// rows of 32-bit words 0xTTRRGGBB (TT = 255 minus alpha, 0 for opaque
// types), scales rows to the target width as they arrive, and keeps the
// rows-complete and changed-band bookkeeping of frame 0, pass by pass for
// interlaced images. The MNG decoder drives further instances for the PNG
// images inside its streams, with a palette of its own for those whose
// PLTE is empty.
//
// Invariants:
//   1. At most 4096 bytes are handed to libpng per call; the instance
//      keeps the offset of the next byte, so the caller's buffer may move.
//   2. The function that sets libpng's jump (Feed) holds no object with a
//      destructor; it sets the jump again on every call, with the instance
//      locked, together with the error and progressive callbacks that point
//      at the instance.
//   3. While a call runs and frame 0 exists, the image and frame 0's pixels
//      are locked (locked = 1), and unlocked before the call returns.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "engine/image/image_decoder.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "libpng's B, G, R, T bytes are read as 0xTTRRGGBB words");

namespace {

constexpr int32_t kWindowBytes = 4096;
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

enum : int32_t { PNG_RUNNING = 4 };   // with DECODE_FAILED and DECODE_LAST_FRAME

struct PngInstance {
    const ImageDecoder *decoder;
    HeapHandle image;
    ImageFrame *frame;           // frame 0 while locked
    uint8_t *pixels;             // its pixels while locked
    int64_t position;            // offset of the next byte to hand to libpng
    uint32_t *row_buffer;        // one full-width row when the widths differ
    int32_t frame_made;
    int32_t locked;              // image and pixels locked in this call
    int32_t status;              // 0 before the first call, 4 running, 9 finished, 3 failed
    png_structp png;             // null once destroyed
    png_infop info;
    uint32_t width, height;
    int32_t target_width, target_height;   // -2 until latched
    int32_t decoded_width, decoded_height;
    int32_t bit_depth, colour_type, interlace;
    int32_t passes;              // 7 interlaced, else 1
    int32_t row_bytes;
    uint32_t *user_colours;      // 256 words 0xTTRRGGBB (unused entries 0), or null
    int32_t palette_count;
    int32_t indexed;             // 1: rows of indices mapped through the user colours
    uint8_t *index_rows;         // the indices so far: every row when interlaced, else one
    int32_t no_signature;        // the data starts at IHDR
    int32_t signature_set;
};

PngInstance *InstanceOf(png_structp png) { return (PngInstance *)png_get_progressive_ptr(png); }

// ---- libpng's hooks ----

[[noreturn]] void Error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Warning(png_structp, png_const_charp) {}

png_voidp Malloc(png_structp, png_alloc_size_t size)
{
    return size < (png_alloc_size_t)HEAP_MAX_REQUEST ? Heap_Alloc((int64_t)size) : nullptr;
}

void Free(png_structp, png_voidp block) { Heap_Free(block); }

int CreateReader(PngInstance *p)
{
    p->png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, Error, Warning, nullptr,
                                      Malloc, Free);
    if (!p->png)
        return 0;
    p->info = png_create_info_struct(p->png);
    if (!p->info) {
        png_destroy_read_struct(&p->png, nullptr, nullptr);
        return 0;
    }
    // An image inside an MNG stream may have an empty PLTE.
    png_permit_mng_features(p->png, PNG_FLAG_MNG_EMPTY_PLTE);
    return 1;
}

void DestroyReader(PngInstance *p)
{
    if (p->png)
        png_destroy_read_struct(&p->png, &p->info, nullptr);
    p->png = nullptr;
    p->info = nullptr;
}

void LockFrame(PngInstance *p)
{
    p->frame = Image_LockFrame(p->image, 0);
    p->pixels = (uint8_t *)ImageFrame_LockPixels(p->frame, nullptr, nullptr);
    p->locked = 1;
}

void UnlockFrame(PngInstance *p)
{
    if (!p->locked)
        return;
    ImageFrame_UnlockPixels(p->frame);
    Image_UnlockFrame(p->image, 0);
    p->frame = nullptr;
    p->pixels = nullptr;
    p->locked = 0;
}

// tRNS becomes inverted alpha; without it the filler byte is 0 (opaque).
void AlphaOrFiller(png_structp png, png_infop info)
{
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
        png_set_invert_alpha(png);
    } else {
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    }
}

// After IHDR and the chunks before the image data: the transformations,
// the decoded size and frame 0.
void Info(png_structp png, png_infop info)
{
    PngInstance *p = InstanceOf(png);
    png_uint_32 w, h;
    int depth, type, interlace;
    if (!png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr))
        png_error(png, "no IHDR");
    p->width = w;
    p->height = h;
    p->bit_depth = depth;
    p->colour_type = type;
    p->interlace = interlace;
    int32_t dw = (int32_t)w, dh = (int32_t)h;
    Image_FitSize(&dw, &dh, p->target_width, p->target_height);
    p->decoded_width = dw;
    p->decoded_height = dh;

    if (depth < 8)
        png_set_packing(png);
    if (depth == 16)
        png_set_strip_16(png);
    switch (type) {
    case PNG_COLOR_TYPE_GRAY:
        png_set_gray_to_rgb(png);
        png_set_expand(png);
        AlphaOrFiller(png, info);
        break;
    case PNG_COLOR_TYPE_RGB:
        AlphaOrFiller(png, info);
        break;
    case PNG_COLOR_TYPE_PALETTE: {
        png_colorp palette;
        int count = 0;
        if (!png_get_PLTE(png, info, &palette, &count))
            png_error(png, "no PLTE");
        if (count > 0) {
            png_set_expand(png);
            AlphaOrFiller(png, info);
        } else if (p->user_colours) {
            // libpng keeps a tRNS it did not read out of its expansion, so
            // the indices are mapped here.
            p->indexed = 1;
        } else {
            png_error(png, "empty PLTE without a palette of the stream");
        }
        break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        png_set_gray_to_rgb(png);
        png_set_invert_alpha(png);
        break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        png_set_invert_alpha(png);
        break;
    default:
        png_error(png, "unknown colour type");
    }
    if (!p->indexed)
        png_set_bgr(png);
    p->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const int64_t row_bytes = ((int64_t)png_get_rowbytes(png, info) + 3) & ~(int64_t)3;
    if (row_bytes != (p->indexed ? (int64_t)(w + 3) & ~(int64_t)3 : 4 * (int64_t)w))
        png_error(png, "unexpected row size");
    p->row_bytes = (int32_t)row_bytes;
    if (p->indexed) {
        const int64_t size = row_bytes * (p->passes > 1 ? (int64_t)h : 1);
        p->index_rows = size <= PIXEL_MAX_BLOCK_BYTES ? (uint8_t *)Heap_Alloc(size) : nullptr;
        if (!p->index_rows) {
            p->status = DECODE_FAILED;
            png_error(png, "no memory for the indices");
        }
        std::memset(p->index_rows, 0, (size_t)size);
    } else if (dw != (int32_t)w) {
        p->row_buffer = (uint32_t *)Heap_Alloc(row_bytes);
        if (!p->row_buffer) {
            p->status = DECODE_FAILED;
            png_error(png, "no memory for a row");
        }
        std::memset(p->row_buffer, 0, (size_t)row_bytes);
    }
    if (!Image_InitFirstFrameByKind(p->image, 1, dw, dh)) {
        p->status = DECODE_FAILED;
        png_error(png, "no memory for the frame");
    }
    p->frame_made = 1;
    LockFrame(p);
    Decoder_ClearFrame(p->frame, nullptr);   // rows not decoded show nothing
    p->frame->rows_complete = p->frame->changed_row_count = 0;
    p->frame->first_changed_row = 0;
}

void Row(png_structp png, png_bytep new_row, png_uint_32 r, int pass)
{
    PngInstance *p = InstanceOf(png);
    if (r >= p->height)
        png_error(png, "row beyond the height");
    ImageFrame *f = p->frame;
    if (!p->pixels)
        return;
    const int64_t W = p->width, dw = p->decoded_width, dh = p->decoded_height;
    const int32_t d = (int32_t)((int64_t)r * dh / p->height);
    uint32_t *out = (uint32_t *)(p->pixels + (int64_t)d * f->row_bytes);
    if (p->indexed) {
        uint8_t *indices = p->index_rows + (p->passes > 1 ? (int64_t)r * p->row_bytes : 0);
        if (new_row) {
            png_progressive_combine_row(png, indices, new_row);
            for (int64_t x = 0; x < dw; x++)
                out[x] = p->user_colours[indices[x * W / dw]];
        }
    } else if (dw == W) {
        if (new_row)
            png_progressive_combine_row(png, (png_bytep)out, new_row);
    } else {
        uint32_t *full = p->row_buffer;
        if (p->passes > 1) {
            // The pixels this pass leaves alone come from the frame.
            for (int64_t k = 0; k < W; k++) {
                const int64_t x = (k * dw + W - 1) / W;
                full[k] = out[x < dw ? x : dw - 1];
            }
        }
        if (new_row) {
            png_progressive_combine_row(png, (png_bytep)full, new_row);
            for (int64_t x = 0; x < dw; x++)
                out[x] = full[x * W / dw];
        }
    }
    if (f->changed_row_count == 0 || d == 0 || f->first_changed_row > d)
        f->first_changed_row = d;
    if (pass == 0) {
        f->rows_complete = d + 1;
        f->changed_row_count = d - f->first_changed_row + 1;
    } else {
        f->rows_complete = (int32_t)dh;
        f->changed_row_count = (int32_t)dh - f->first_changed_row;
    }
}

void End(png_structp png, png_infop)
{
    PngInstance *p = InstanceOf(png);
    if (!p->frame_made)
        png_error(png, "no image data");
    p->status = DECODE_LAST_FRAME;
}

// Hands bytes to libpng: 1, or 0 after an error (the reader is gone).
int Feed(PngInstance *p, const uint8_t *bytes, int64_t length)
{
    png_set_error_fn(p->png, p, Error, Warning);
    png_set_progressive_read_fn(p->png, p, Info, Row, End);
    if (setjmp(png_jmpbuf(p->png))) {
        DestroyReader(p);
        return 0;
    }
    // The progressive reader checks a signature even when told it was
    // seen, so data without one is led by the signature itself.
    if (p->no_signature && !p->signature_set) {
        p->signature_set = 1;
        png_process_data(p->png, p->info, (png_bytep)kSignature, sizeof kSignature);
    }
    png_process_data(p->png, p->info, (png_bytep)bytes, (size_t)length);
    return 1;
}

void FreePalette(PngInstance *p)
{
    Heap_Free(p->user_colours);
    p->user_colours = nullptr;
    p->palette_count = 0;
}

uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

}  // namespace

// ---- Interface ----

int PngDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height)
{
    if (available < 24)
        return total >= 0 && available >= total ? PROBE_NO : PROBE_NEED_MORE;
    if (std::memcmp(data, kSignature, 8) != 0)
        return PROBE_NO;
    int32_t w = (int32_t)(Be32(data + 16) & 0x7fffffff), h = (int32_t)(Be32(data + 20) & 0x7fffffff);
    if (w < 1 || h < 1)
        return PROBE_NO;
    Image_FitSize(&w, &h, max_width, max_height);
    *width = w;
    *height = h;
    return PROBE_MATCH;
}

HeapHandle PngDecoder_Create(const ImageDecoder *decoder)
{
    HeapHandle h = Heap_AllocHandle((int64_t)sizeof(PngInstance), 0);
    Heap_Trim();
    if (!h)
        return nullptr;
    PngInstance *p = (PngInstance *)Heap_Lock(h);
    std::memset(p, 0, sizeof *p);
    p->decoder = decoder;
    p->target_width = p->target_height = -2;
    const int ok = CreateReader(p);
    Heap_Unlock(h);
    if (!ok) {
        Heap_FreeHandleAndBlock(h);
        return nullptr;
    }
    return h;
}

void PngDecoder_Destroy(HeapHandle instance)
{
    if (!instance)
        return;
    PngInstance *p = (PngInstance *)Heap_Lock(instance);
    DestroyReader(p);
    FreePalette(p);
    Heap_Free(p->row_buffer);
    Heap_Free(p->index_rows);
    Heap_Unlock(instance);
    Heap_FreeHandleAndBlock(instance);
}

void PngDecoder_SetPalette(HeapHandle instance, const uint32_t *colours, int32_t count)
{
    PngInstance *p = (PngInstance *)Heap_Lock(instance);
    FreePalette(p);
    if (colours && count > 0) {
        if (count > 256)
            count = 256;
        // Entries past the count are opaque black, as libpng gives them.
        p->user_colours = (uint32_t *)Heap_Alloc(256 * sizeof(uint32_t));
        if (p->user_colours) {
            std::memset(p->user_colours, 0, 256 * sizeof(uint32_t));
            std::memcpy(p->user_colours, colours, (size_t)count * sizeof(uint32_t));
            p->palette_count = count;
        }
    }
    Heap_Unlock(instance);
}

void PngDecoder_SetNoSignature(HeapHandle instance)
{
    ((PngInstance *)Heap_Lock(instance))->no_signature = 1;
    Heap_Unlock(instance);
}

int PngDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height)
{
    PngInstance *p = (PngInstance *)Heap_Lock(instance);
    if (p->status & DECODE_DONE) {
        const int r = p->status;
        Heap_Unlock(instance);
        return r;
    }
    if (!p->png) {   // the reader was lost without an error of the data
        p->status = DECODE_FAILED;
        Heap_Unlock(instance);
        return DECODE_FAILED;
    }
    p->status = PNG_RUNNING;
    p->image = image;
    if (p->target_width == -2 && target_width >= -1 && target_height >= -1) {
        p->target_width = target_width;
        p->target_height = target_height;
    }
    const int64_t have = available < 0 ? 0 : available;
    const int64_t start = p->position < have ? p->position : have;
    const int64_t end = start + kWindowBytes < have ? start + kWindowBytes : have;
    if (p->frame_made)
        LockFrame(p);
    int result;
    if (!Feed(p, data + start, end - start)) {
        p->status = DECODE_FAILED;
    } else if (p->status == PNG_RUNNING && total >= 0 && end >= total) {
        p->status = DECODE_FAILED;   // the data ended before IEND
    }
    p->position = end;
    if (p->status & DECODE_DONE)
        result = p->status;
    else
        result = have > end ? DECODE_PROGRESS : DECODE_MORE_DATA;
    if (p->locked) {
        if ((p->status & DECODE_DONE) && ((ImageRecord *)image->block)->frame_count == 1)
            p->frame->flags |= IMAGE_FRAME_COMPLETE;
        UnlockFrame(p);
    }
    Heap_Unlock(instance);
    return result;
}
