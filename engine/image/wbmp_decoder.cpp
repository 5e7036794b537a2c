// wbmp_decoder.cpp: the WBMP decoder: type-0 wireless bitmaps (one bit a
// pixel, set bits white, rows padded to whole bytes), scaled while reading.
#include "engine/image/image_decoder.h"

namespace {

// Turns a WBMP file that arrives piece by piece into a 32-bit frame, choosing source pixels to fit
// the target size. Wbmp_ParseHeader serves both WbmpDecoder_Probe, which reports the fitted size,
// and WbmpDecoder_Decode, which parses once and then resumes from the state kept in the instance.
// Each decode call needs the data from the start of the file, not just the new bytes, since rows
// are found by their offset after the header.
struct WbmpInstance {
    const ImageDecoder *decoder;
    WbmpHeader header;             // width and height 0 until parsed
    int32_t target_width, target_height;   // -2 until latched, then the decoded size
    int32_t rows_done;             // target rows written
};

// A multi-byte integer: 7 bits a byte, most significant group first, bit 7
// set on every byte but the last. 1 read, 4 cut off, 3 beyond 31 bits.
int ReadNumber(const uint8_t *data, int32_t available, int32_t *position, int32_t *value)
{
    // Two bytes 0x81 0x00 give 1 << 7 | 0, or 128. The limit is tested after each byte, so the
    // 64-bit value cannot overflow at the next shift, however many bytes follow.
    int64_t v = 0;
    for (;;) {
        if (*position >= available)
            return 4;
        uint8_t byte = data[(*position)++];
        v = v << 7 | (byte & 0x7f);
        if (v > 0x7fffffff)
            return 3;
        if (!(byte & 0x80))
            break;
    }
    *value = (int32_t)v;
    return 1;
}

}  // namespace

int Wbmp_ParseHeader(WbmpHeader *header, const uint8_t *data, int32_t available, int32_t total)
{
    // Running short means "wait" only while more data can come; once all of the file is here, the
    // same shortage is a rejection.
    const int more = available == total ? 3 : 4;
    // Four bytes is the least a header can take: two leading zeros and at least one byte each for
    // width and height.
    if (available < 4)
        return more;
    if (data[0] != 0 || data[1] != 0)
        return 3;
    int32_t position = 2, width = 0, height = 0;
    int r = ReadNumber(data, available, &position, &width);
    if (r == 1)
        r = ReadNumber(data, available, &position, &height);
    if (r != 1)
        return r == 4 ? more : 3;
    // Zero sizes are refused because later code divides by the row size, and because width 0 in
    // the instance means the header is not parsed yet. A width of 10 takes (10 + 7) / 8 = 2 bytes
    // a row, added in 64 bits so a huge width cannot overflow.
    if (width == 0 || height == 0)
        return 3;
    *header = WbmpHeader{width, height, position, (int32_t)(((int64_t)width + 7) / 8)};
    return 1;
}

int WbmpDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                      int32_t max_height, int32_t *width, int32_t *height)
{
    WbmpHeader header;
    switch (Wbmp_ParseHeader(&header, data, available, total)) {
    case 1:
        Image_FitSize(&header.width, &header.height, max_width, max_height);
        *width = header.width;
        *height = header.height;
        return PROBE_MATCH;
    case 4:
        return PROBE_NEED_MORE;
    default:
        return PROBE_NO;
    }
}

HeapHandle WbmpDecoder_Create(const ImageDecoder *decoder)
{
    // Decoding relies on the header width and rows_done starting at 0, and nothing below sets
    // them, so the block has to come cleared.
    HeapHandle h = Heap_AllocHandle((int64_t)sizeof(WbmpInstance), 1);
    if (!h)
        return nullptr;
    Heap_Trim();
    WbmpInstance *w = (WbmpInstance *)Heap_Lock(h);
    w->decoder = decoder;
    w->target_width = w->target_height = -2;
    Heap_Unlock(h);
    return h;
}

int WbmpDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data,
                       int32_t available, int32_t total, int32_t target_width,
                       int32_t target_height)
{
    WbmpInstance *w = (WbmpInstance *)Heap_Lock(instance);
    int result = DECODE_MORE_DATA;
    if (w->header.width == 0) {
        WbmpHeader header;
        int r = Wbmp_ParseHeader(&header, data, available, total);
        if (r != 1) {
            Heap_Unlock(instance);
            return r == 4 && available == total ? DECODE_FAILED : r;
        }
        int32_t dw = header.width, dh = header.height;
        Image_FitSize(&dw, &dh, target_width, target_height);
        if (!Image_InitFirstFrame(image, PIXEL_RGB32, dw, dh)) {
            Heap_Unlock(instance);
            return DECODE_FAILED;
        }
        // The header is stored only after the frame was set up, so a failed setup leaves width 0
        // and a later call starts over.
        w->header = header;
        w->target_width = dw;
        w->target_height = dh;
        ImageRecord *r0 = (ImageRecord *)Heap_Lock(image);
        r0->loop_count = -2;
        ImageFrame *f = &r0->frame0;
        Decoder_ClearFrame(f, nullptr);   // rows not read yet
        f->rows_complete = f->first_changed_row = f->changed_row_count = 0;
        Heap_Unlock(image);
    }
    const WbmpHeader &h = w->header;
    const int64_t W = h.width, H = h.height, dw = w->target_width, dh = w->target_height;
    // Once all target rows are written, further calls skip this block and report the last frame
    // again.
    if (w->rows_done < dh) {
        // Only whole rows count: with a 4-byte header, 2 bytes a row and 9 bytes available, 2 rows
        // can be read. Bytes past the last row are ignored.
        int64_t rows = ((int64_t)available - h.header_length) / h.row_bytes;
        if (rows > H)
            rows = H;
        ImageRecord *r = (ImageRecord *)Heap_Lock(image);
        ImageFrame *f = &r->frame0;
        uint32_t *px = (uint32_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
        const int32_t before = w->rows_done;
        for (; w->rows_done < dh; w->rows_done++) {
            // Source rows never go backwards, so the first one not yet received ends the pass.
            // Scaling 100 rows to 50 reads 0, 2, 4 up to 98, so decoding can finish before row 99
            // arrives.
            const int64_t source = w->rows_done * H / dh;
            if (source >= rows)
                break;
            const uint8_t *in = data + h.header_length + source * h.row_bytes;
            uint32_t *out = px ? px + (int64_t)w->rows_done * (f->row_bytes / 4) : nullptr;
            for (int64_t x = 0; out && x < dw; x++) {
                const int64_t sx = x * W / dw;
                // The leftmost pixel is the top bit: sx 10 is byte 1, shifted right by 5.
                out[x] = in[sx >> 3] >> (7 - (sx & 7)) & 1 ? 0x00ffffffu : 0;
            }
        }
        ImageFrame_UnlockPixels(f);
        f->rows_complete = w->rows_done;
        // A count of 0 starts a new changed range at this call's first row; otherwise the old
        // range grows. Rows 10 to 14 and then 15 to 19 give first row 10 and count 10.
        if (f->changed_row_count == 0)
            f->first_changed_row = before;
        f->changed_row_count = w->rows_done - f->first_changed_row;
        Heap_Unlock(image);
    }
    if (w->rows_done >= dh)
        result = DECODE_LAST_FRAME;
    else if (available == total)
        result = DECODE_FAILED;
    if (result & DECODE_DONE) {
        ImageRecord *r = (ImageRecord *)Heap_Lock(image);
        r->frame0.flags |= IMAGE_FRAME_COMPLETE;
        Heap_Unlock(image);
    }
    Heap_Unlock(instance);
    return result;
}
