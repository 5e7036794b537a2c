// bmp_decoder.cpp: the BMP and ICO decoders: Windows bitmaps of 1, 4, 8
// and 24 bits per pixel, bottom-up or top-down (a negative height), plain
// or run-length coded (RLE8, RLE4), and icon files, whose 16 x 16 entry (or
// first entry) is decoded with its AND mask as transparency, or by the PNG
// decoder when the entry is a PNG file. Plain rows padded to 32 bits are
// read with one family of row readers, coded ones by one RLE reader; both
// scale down while reading and resume where the data ran out.
//
// Every place in the data is an offset from its start, compared with the
// bytes available before anything is read there. A code of an RLE stream
// is taken only when all its bytes are there, and no code moves the
// position outside the picture: a delta or end of line past its last row,
// or pixels after it, end the decode with an error.
#include <cstring>

#include "engine/image/image_decoder.h"

namespace {

enum : int32_t {
    // BMP states.
    BMP_FILE_HEADER = 0, BMP_INFO = 1, BMP_INFO_REST = 2, BMP_PALETTE = 3, BMP_PICK_READER = 4,
    BMP_ROWS = 5, BMP_RLE_CODES = 6, BMP_FINISHED = 9,
    // ICO states.
    ICO_HEADER = 0, ICO_DIRECTORY = 1, ICO_INFO = 2, ICO_PALETTE = 3, ICO_PICK_READER = 4,
    ICO_ROWS = 5, ICO_MASK = 10, ICO_FINISHED = 11, ICO_PNG = 12,
};

// The info header's compression word.
enum : uint32_t { BMP_PLAIN = 0, BMP_RLE8 = 1, BMP_RLE4 = 2 };
// The second byte of an RLE code whose first byte (the run length) is 0;
// larger values start an absolute run of that many pixels.
enum : uint8_t { RLE_END_OF_LINE = 0, RLE_END_OF_BITMAP = 1, RLE_DELTA = 2 };

constexpr uint32_t kTransparent = 0xff000000u;
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

struct BmpInstance {
    const ImageDecoder *decoder;
    HeapHandle image;
    int32_t state;
    int32_t entry_count;           // ICO directory entries
    int32_t width, height;         // of the picture in the data (-1 until read)
    int32_t target_width, target_height;   // -2 until latched
    int32_t decoded_width, decoded_height;
    int64_t info;                  // offset of the info header
    int64_t info_size;
    int64_t pixel_data;            // offset of the first (bottom) row
    int32_t bit_count;
    int32_t colours;
    int32_t frame_made;
    int32_t top_down;              // 1: the first row in the data is the top one
    uint32_t compression;          // BMP_PLAIN, BMP_RLE8 or BMP_RLE4
    int64_t rle_at;                // offset of the next RLE code
    HeapHandle png;                // ICO: the PNG decoder's instance for a PNG entry, or null
    uint32_t palette[256];         // 0x00RRGGBB
    int32_t column, row;           // where the reader stopped; row counts data rows
};

struct Data {
    const uint8_t *bytes;
    int64_t available;
    int final;
};

int Lacking(const Data &d) { return d.final ? DECODE_FAILED : DECODE_MORE_DATA; }
bool Have(const Data &d, int64_t offset, int64_t n) { return offset >= 0 && offset + n <= d.available; }
uint32_t U32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
int32_t U16(const uint8_t *p) { return p[0] | p[1] << 8; }

int64_t RowBytes(int64_t width, int32_t bits) { return (width * bits + 31) / 32 * 4; }

// Scaled down, a data row (or column) is written only when it is the first
// to land on its target row (column): the first wins.
bool FirstOfRow(const BmpInstance *b, int64_t k)
{
    return k == 0 || (k - 1) * b->decoded_height / b->height != k * b->decoded_height / b->height;
}

bool FirstOfColumn(const BmpInstance *b, int64_t x)
{
    return x == 0 || (x - 1) * b->decoded_width / b->width != x * b->decoded_width / b->width;
}

// The target row data row k lands on: counted from the bottom unless the
// rows lie top-down.
int64_t TargetRow(const BmpInstance *b, int64_t k)
{
    const int64_t landing = k * b->decoded_height / b->height;
    return b->top_down ? landing : b->decoded_height - 1 - landing;
}

// Frame 0's changed band once `rows` data rows are finished: the target
// rows they reach, from the bottom or, top-down, from the top, where they
// also count as complete as they finish. (Bottom-up rows are complete only
// when the whole picture is.)
void NoteRows(const BmpInstance *b, ImageFrame *f, int64_t rows)
{
    const int64_t dh = b->decoded_height;
    const int64_t n = rows <= 0 ? 0 : (rows - 1) * dh / b->height + 1;
    f->changed_row_count = (int32_t)n;
    if (b->top_down) {
        f->first_changed_row = 0;
        f->rows_complete = (int32_t)n;
    } else {
        f->first_changed_row = (int32_t)(dh - n);
    }
}

// Fits the picture to the latched target and makes frame 0, cleared.
int MakeFrame(BmpInstance *b, int32_t format)
{
    if (b->width <= 0 || b->height <= 0)
        return 0;   // empty pictures are refused
    int32_t w = b->width, h = b->height;
    Image_FitSize(&w, &h, b->target_width, b->target_height);
    if (!Image_InitFirstFrame(b->image, format, w, h))
        return 0;
    b->decoded_width = w;
    b->decoded_height = h;
    b->frame_made = 1;
    ImageRecord *r = (ImageRecord *)Heap_Lock(b->image);
    r->loop_count = -2;
    ImageFrame *f = &r->frame0;
    Decoder_ClearFrame(f, nullptr);   // rows not read yet
    f->rows_complete = f->first_changed_row = f->changed_row_count = 0;
    Heap_Unlock(b->image);
    return 1;
}

void ReadPalette(BmpInstance *b, const uint8_t *p)
{
    for (int32_t i = 0; i < b->colours; i++, p += 4)
        b->palette[i] = (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

// The colour (or, for the mask, the transparency) of pixel k of a unit of
// bytes: 1, 4 or 8 bits index the palette, 24 and 32 are blue, green, red.
// The mask gives kTransparent for a set bit and 0 (leave) for a clear one.
uint32_t PixelOf(const BmpInstance *b, const uint8_t *unit, int32_t bits, int32_t k, bool mask)
{
    switch (bits) {
    case 1: {
        int bit = unit[0] >> (7 - k) & 1;
        return mask ? (bit ? kTransparent : 0) : b->palette[bit];
    }
    case 4: return b->palette[k == 0 ? unit[0] >> 4 : unit[0] & 15];
    case 8: return b->palette[unit[0]];
    default: return (uint32_t)unit[2] << 16 | (uint32_t)unit[1] << 8 | unit[0];
    }
}

// Reads bottom-up rows of `bits` per pixel from base into frame 0, from
// where the reader stopped. A data row landing on the target row of the
// row before it is skipped whole, a pixel landing on the column of the
// pixel before it is skipped (the first wins). 1 when every row is read.
int ReadRows(BmpInstance *b, const Data &d, int64_t base, int32_t bits, bool mask)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(b->image);
    ImageFrame *f = &r->frame0;
    uint32_t *px = (uint32_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
    const int64_t W = b->width, H = b->height, dw = b->decoded_width, dh = b->decoded_height;
    const int64_t stride = f->row_bytes / 4;
    const int64_t row_bytes = RowBytes(W, bits);
    const int32_t per_unit = bits < 8 ? 8 / bits : 1;
    const int64_t unit_bytes = bits < 8 ? 1 : bits / 8;
    int result = DECODE_DONE;
    while (b->row < H) {
        const int64_t k = b->row;
        if (!FirstOfRow(b, k)) {
            // On to the first row that lands on the next target row.
            const int64_t next = ((k * dh / H + 1) * H + dh - 1) / dh;
            b->row = (int32_t)(next < H ? next : H);
            continue;
        }
        if (k > d.available / row_bytes) {   // far beyond the data (and no overflow below)
            result = Lacking(d);
            goto out;
        }
        const int64_t start = base + k * row_bytes;
        uint32_t *out = px ? px + TargetRow(b, k) * stride : nullptr;
        while (b->column < W) {
            const int64_t at = start + (int64_t)b->column / per_unit * unit_bytes;
            if (!Have(d, at, unit_bytes)) {
                result = Lacking(d);
                goto out;
            }
            for (int32_t j = 0; j < per_unit && (int64_t)b->column + j < W; j++) {
                const int64_t x = (int64_t)b->column + j;
                if (!FirstOfColumn(b, x))
                    continue;
                uint32_t value = PixelOf(b, d.bytes + at, bits, j, mask);
                if (!out || (mask && value != kTransparent))
                    continue;
                out[x * dw / W] = value;
            }
            // The last unit of a row may hold pixels past its end.
            b->column = (int32_t)((int64_t)b->column + per_unit < W ? b->column + per_unit : W);
        }
        if (!Have(d, start, row_bytes)) {   // the row's padding
            result = Lacking(d);
            goto out;
        }
        b->row++;
        b->column = 0;
    }
out:
    NoteRows(b, f, b->row);
    ImageFrame_UnlockPixels(f);
    Heap_Unlock(b->image);
    return result;
}

// ---- RLE ----

// Writes `count` pixels of an RLE run from the reader's position on its
// row and moves the column on; pixels past the row's end are dropped.
// Pixel i takes its palette index from src[0] for a repeated run (RLE4
// runs alternate its two nibbles), else from src[i] (RLE4: nibble i of the
// bytes, high first).
void PutRun(BmpInstance *b, uint32_t *px, int64_t stride, const uint8_t *src, int32_t count,
            bool repeat)
{
    const bool nibbles = b->compression == BMP_RLE4;
    const int64_t W = b->width, column = b->column;
    if (px && FirstOfRow(b, b->row)) {
        uint32_t *out = px + TargetRow(b, b->row) * stride;
        for (int32_t i = 0; i < count && column + i < W; i++) {
            const int64_t x = column + i;
            if (!FirstOfColumn(b, x))
                continue;
            uint8_t index = src[repeat ? 0 : nibbles ? i / 2 : i];
            if (nibbles)
                index = i % 2 ? index & 15 : index >> 4;
            out[x * b->decoded_width / W] = b->palette[index];
        }
    }
    b->column = (int32_t)(column + count < W ? column + count : W);
}

// One RLE code at the reader's offset: DECODE_PROGRESS when it was taken,
// DECODE_DONE at the end of the bitmap, else what ends the reading.
int RleCode(BmpInstance *b, const Data &d, uint32_t *px, int64_t stride)
{
    const int64_t at = b->rle_at;
    if (!Have(d, at, 2)) {
        // Past the last row the picture is whole, with or without its end code.
        return b->row >= b->height && d.final ? DECODE_DONE : Lacking(d);
    }
    const uint8_t count = d.bytes[at], code = d.bytes[at + 1];
    if (count == 0 && code == RLE_END_OF_BITMAP)
        return DECODE_DONE;
    if (b->row >= b->height)
        return DECODE_FAILED;   // pixels, a line end or a delta past the last row
    if (count > 0) {
        PutRun(b, px, stride, d.bytes + at + 1, count, true);
        b->rle_at += 2;
    } else if (code == RLE_END_OF_LINE) {
        b->row++;
        b->column = 0;
        b->rle_at += 2;
    } else if (code == RLE_DELTA) {
        if (!Have(d, at, 4))
            return Lacking(d);
        const int64_t x = (int64_t)b->column + d.bytes[at + 2], y = (int64_t)b->row + d.bytes[at + 3];
        if (x > b->width || y >= b->height)
            return DECODE_FAILED;
        b->column = (int32_t)x;
        b->row = (int32_t)y;
        b->rle_at += 4;
    } else {
        // An absolute run: `code` pixels in bytes padded to an even count.
        const int64_t bytes = b->compression == BMP_RLE4 ? (code + 1) / 2 : code;
        const int64_t padded = (bytes + 1) / 2 * 2;
        if (!Have(d, at + 2, padded))
            return Lacking(d);
        PutRun(b, px, stride, d.bytes + at + 2, code, false);
        b->rle_at += 2 + padded;
    }
    return DECODE_PROGRESS;
}

// Reads RLE codes into frame 0 from where the reader stopped. 1 at the
// end of the bitmap, 4 or 3 when the data runs out, 3 for a code that
// leaves the picture.
int ReadRle(BmpInstance *b, const Data &d)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(b->image);
    ImageFrame *f = &r->frame0;
    uint32_t *px = (uint32_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
    int result;
    do
        result = RleCode(b, d, px, f->row_bytes / 4);
    while (result == DECODE_PROGRESS);
    NoteRows(b, f, result == DECODE_DONE ? b->height : b->row);
    if (b->row >= b->height)
        f->rows_complete = f->height;   // every row passed, even when a later code fails
    ImageFrame_UnlockPixels(f);
    Heap_Unlock(b->image);
    return result;
}

// Pixels no RLE code reaches (skipped by a delta or a line end, or after
// an early end of the bitmap) show palette entry 0.
void FillWithFirstColour(BmpInstance *b)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(b->image);
    ImageFrame *f = &r->frame0;
    const PixelRect whole = {0, 0, f->width, f->height};
    if (f->descriptor && f->descriptor->fill)
        f->descriptor->fill(f, &whole, b->palette[0]);
    Heap_Unlock(b->image);
}

void MarkComplete(BmpInstance *b, bool whole)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(b->image);
    r->frame0.flags |= IMAGE_FRAME_COMPLETE;
    if (whole)
        r->frame0.rows_complete = r->frame0.height;
    Heap_Unlock(b->image);
}

bool Reads(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

// ---- BMP ----

int BmpStep(BmpInstance *b, const Data &d)
{
    const uint8_t *p = d.bytes;
    switch (b->state) {
    case BMP_FILE_HEADER:
        if (!Have(d, 0, 14))
            return Lacking(d);
        if (p[0] != 'B' || p[1] != 'M')
            return DECODE_FAILED;
        b->pixel_data = U32(p + 10);
        b->info = 14;
        b->state = BMP_INFO;
        return DECODE_PROGRESS;
    case BMP_INFO:
        if (!Have(d, b->info, 14))
            return Lacking(d);
        // The palette follows the info header, whose own size is its first
        // word: 40 bytes, or 108 and 124 for the later versions.
        b->info_size = U32(p + b->info);
        if (b->info_size < 40)
            return DECODE_FAILED;
        b->width = (int32_t)U32(p + b->info + 4);
        b->height = (int32_t)U32(p + b->info + 8);
        if (b->height < 0 && b->height != INT32_MIN) {   // top-down rows
            b->height = -b->height;
            b->top_down = 1;
        }
        if (!MakeFrame(b, PIXEL_RGB32))
            return DECODE_FAILED;
        b->state = BMP_INFO_REST;
        return DECODE_PROGRESS;
    case BMP_INFO_REST: {
        if (!Have(d, b->info, 40))
            return Lacking(d);
        const uint8_t *info = p + b->info;
        b->bit_count = U16(info + 14);
        switch (b->bit_count) {
        case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
        default: return DECODE_FAILED;
        }
        // Plain rows, or run-length codes of 8 or 4 bits, which are never
        // top-down; bit fields and other codings are refused.
        b->compression = U32(info + 16);
        const bool coded = (b->compression == BMP_RLE8 && b->bit_count == 8) ||
                           (b->compression == BMP_RLE4 && b->bit_count == 4);
        if (b->compression != BMP_PLAIN && (!coded || b->top_down))
            return DECODE_FAILED;
        uint32_t colours = U32(info + 32);
        if (colours == 0 && b->bit_count <= 8)
            colours = 1u << b->bit_count;
        if (colours > 256)
            return DECODE_FAILED;
        b->colours = (int32_t)colours;
        b->state = b->bit_count <= 8 ? BMP_PALETTE : BMP_PICK_READER;
        return DECODE_PROGRESS;
    }
    case BMP_PALETTE: {
        const int64_t at = 14 + b->info_size;
        if (!Have(d, at, 4 * (int64_t)b->colours))
            return Lacking(d);
        ReadPalette(b, p + at);
        b->state = BMP_PICK_READER;
        return DECODE_PROGRESS;
    }
    case BMP_PICK_READER:
        if (!Reads(b->bit_count))
            return DECODE_FAILED;   // 2, 16 and 32 bits pass the header but are not read
        if (b->compression != BMP_PLAIN) {
            FillWithFirstColour(b);
            b->rle_at = b->pixel_data;
            b->state = BMP_RLE_CODES;
            return DECODE_PROGRESS;
        }
        b->state = BMP_ROWS;
        return DECODE_PROGRESS;
    case BMP_ROWS:
        return ReadRows(b, d, b->pixel_data, b->bit_count, false);
    case BMP_RLE_CODES:
        return ReadRle(b, d);
    default:
        return DECODE_DONE;
    }
}

// ---- ICO ----

// The directory entry to decode: the 16 x 16 one, else the first.
const uint8_t *ChooseEntry(const uint8_t *data, int32_t count)
{
    for (int32_t i = 0; i < count; i++) {
        const uint8_t *e = data + 6 + 16 * i;
        if (e[0] == 16 && e[1] == 16)
            return e;
    }
    return data + 6;
}

// A PNG entry: the rest of the data from the entry's offset is a PNG
// stream, decoded into frame 0 by the PNG decoder at its own size (the
// directory's size bytes are not read), with its own transparency.
int DecodePngEntry(BmpInstance *b, const Data &d)
{
    const ImageDecoder *png = ((const IcoDecoderRecord *)b->decoder)->png;
    if (!b->png && !(b->png = png->create(png)))
        return DECODE_FAILED;
    const int64_t rest = d.available - b->info;
    const int result = png->decode(b->png, b->image, d.bytes + b->info, (int32_t)rest,
                                   d.final ? (int32_t)rest : -1, b->target_width, b->target_height);
    ImageRecord *r = (ImageRecord *)Heap_Lock(b->image);
    if (r->frame_count >= 1)
        r->loop_count = -2;   // a still picture, as the other entries are
    Heap_Unlock(b->image);
    return result;
}

int IcoStep(BmpInstance *b, const Data &d)
{
    const uint8_t *p = d.bytes;
    switch (b->state) {
    case ICO_HEADER:
        if (!Have(d, 0, 6))
            return Lacking(d);
        if (p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0)
            return DECODE_FAILED;
        b->entry_count = U16(p + 4);
        if (b->entry_count == 0)
            return DECODE_FAILED;
        b->state = ICO_DIRECTORY;
        return DECODE_PROGRESS;
    case ICO_DIRECTORY: {
        const int64_t directory_end = 6 + 16 * (int64_t)b->entry_count;
        if (!Have(d, 0, directory_end))
            return Lacking(d);
        const uint8_t *e = ChooseEntry(p, b->entry_count);
        b->width = e[0];
        b->height = e[1];
        b->info = U32(e + 12);
        if (b->info < directory_end)
            return DECODE_FAILED;
        b->state = ICO_INFO;
        return DECODE_PROGRESS;
    }
    case ICO_INFO: {
        if (!Have(d, b->info, sizeof kPngSignature))
            return Lacking(d);
        if (std::memcmp(p + b->info, kPngSignature, sizeof kPngSignature) == 0) {
            b->state = ICO_PNG;
            return DECODE_PROGRESS;
        }
        if (!Have(d, b->info, 40))
            return Lacking(d);
        const uint8_t *info = p + b->info;
        b->info_size = U32(info);
        if (b->info_size < 40)
            return DECODE_FAILED;
        b->bit_count = U16(info + 14);
        switch (b->bit_count) {
        case 1: case 2: case 4: case 8: b->colours = 1 << b->bit_count; break;
        case 16: case 24: case 32: b->colours = 0; break;
        default: return DECODE_FAILED;
        }
        if (U32(info + 16) != 0)
            return DECODE_FAILED;
        b->pixel_data = b->info + b->info_size + 4 * (int64_t)b->colours;
        b->state = b->colours ? ICO_PALETTE : ICO_PICK_READER;
        return DECODE_PROGRESS;
    }
    case ICO_PALETTE: {
        const int64_t at = b->info + b->info_size;
        if (!Have(d, at, 4 * (int64_t)b->colours))
            return Lacking(d);
        ReadPalette(b, p + at);
        b->state = ICO_PICK_READER;
        return DECODE_PROGRESS;
    }
    case ICO_PICK_READER:
        if (!Reads(b->bit_count) && b->bit_count != 32)
            return DECODE_FAILED;
        if (!MakeFrame(b, PIXEL_RGB32_KEYED))
            return DECODE_FAILED;
        b->state = ICO_ROWS;
        return DECODE_PROGRESS;
    case ICO_ROWS: {
        int result = ReadRows(b, d, b->pixel_data, b->bit_count, false);
        if (result != DECODE_DONE)
            return result;
        b->column = b->row = 0;
        b->state = ICO_MASK;
        return DECODE_PROGRESS;
    }
    case ICO_MASK:
        return ReadRows(b, d, b->pixel_data + b->height * RowBytes(b->width, b->bit_count), 1, true);
    case ICO_PNG:
        return DecodePngEntry(b, d);
    default:
        return DECODE_DONE;
    }
}

HeapHandle CreateInstance(const ImageDecoder *decoder)
{
    // Zero-filled: palette entries the data never fills stay black.
    HeapHandle h = Heap_AllocHandle((int64_t)sizeof(BmpInstance), 1);
    if (!h)
        return nullptr;
    Heap_Trim();
    BmpInstance *b = (BmpInstance *)Heap_Lock(h);
    b->decoder = decoder;
    b->width = b->height = -1;
    b->target_width = b->target_height = -2;
    b->bit_count = 8;
    b->colours = 256;
    Heap_Unlock(h);
    return h;
}

int Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
           int32_t total, int32_t target_width, int32_t target_height, bool ico)
{
    BmpInstance *b = (BmpInstance *)Heap_Lock(instance);
    const int32_t finished = ico ? ICO_FINISHED : BMP_FINISHED;
    if (b->state == finished) {
        Heap_Unlock(instance);
        return DECODE_DONE;
    }
    b->image = image;
    Data d = {data, available < 0 ? 0 : available, available == total};
    if (b->target_width == -2 && b->target_height == -2 && (target_width >= -1 || target_height >= -1)) {
        b->target_width = target_width;
        b->target_height = target_height;
    }
    int result;
    do
        result = ico ? IcoStep(b, d) : BmpStep(b, d);
    while (result == DECODE_PROGRESS);
    if (result & DECODE_DONE) {
        b->state = finished;
        if (b->frame_made)
            MarkComplete(b, result == DECODE_DONE);
        if (result == DECODE_DONE)
            result = DECODE_LAST_FRAME;
    }
    Heap_Unlock(instance);
    return result;
}

// Fewer bytes than needed: 0 while more may come, 3 when they are all.
int ProbeShort(int32_t available, int32_t total)
{
    return total >= 0 && available < total ? PROBE_NEED_MORE : PROBE_NO;
}

}  // namespace

int BmpDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height)
{
    if (available < 26)
        return ProbeShort(available, total);
    if (data[0] != 'B' || data[1] != 'M')
        return PROBE_NO;
    int32_t w = (int32_t)U32(data + 18), h = (int32_t)U32(data + 22);
    if (h < 0 && h != INT32_MIN)
        h = -h;   // top-down rows
    Image_FitSize(&w, &h, max_width, max_height);
    *width = w;
    *height = h;
    return PROBE_MATCH;
}

HeapHandle BmpDecoder_Create(const ImageDecoder *decoder) { return CreateInstance(decoder); }

int BmpDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height)
{
    return Decode(instance, image, data, available, total, target_width, target_height, false);
}

int IcoDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                     int32_t max_height, int32_t *width, int32_t *height)
{
    if (available < 6)
        return ProbeShort(available, total);
    if (data[0] != 0 || data[1] != 0 || data[2] != 1 || data[3] != 0)
        return PROBE_NO;
    const int32_t count = U16(data + 4);
    if ((int64_t)available < 6 + 16 * (int64_t)count)
        return ProbeShort(available, total);
    if (count == 0)
        return PROBE_NO;
    const uint8_t *e = ChooseEntry(data, count);
    int32_t w = e[0], h = e[1];
    Image_FitSize(&w, &h, max_width, max_height);
    *width = w;
    *height = h;
    return PROBE_MATCH;
}

HeapHandle IcoDecoder_Create(const ImageDecoder *decoder) { return CreateInstance(decoder); }

void IcoDecoder_Destroy(HeapHandle instance)
{
    if (!instance)
        return;
    BmpInstance *b = (BmpInstance *)Heap_Lock(instance);
    if (b->png)
        ((const IcoDecoderRecord *)b->decoder)->png->destroy(b->png);
    Heap_Unlock(instance);
    BlockRecord_Free(instance);
}

int IcoDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t target_width, int32_t target_height)
{
    return Decode(instance, image, data, available, total, target_width, target_height, true);
}
