// mng_decoder.cpp: the MNG decoder.
//
// Reads an MNG stream chunk by chunk (each checked against its CRC) and
// turns it into an animated image: each embedded PNG (IHDR ... IEND) or JNG
// (JHDR ... JDAT ... IEND) is decoded by an instance of the PNG or JPEG
// decoder into a layer image of its own (a JNG's alpha channel, from its
// IDAT or JDAA chunks, decoded by another instance and written into the
// layer's transparency at IEND), which is then drawn into the
// frames at the DEFI position, clipped by DEFI and FRAM, over a cleared
// background or over the previous frame as the framing mode says. MHDR,
// MEND, TERM, BACK, DEFI, FRAM and the global PLTE and tRNS are read;
// every other chunk is passed over. A plain PNG stream goes whole to one
// PNG instance.
//
// States: 0 signature; 1 plain PNG; 2 chunk loop; 3 embedded PNG; 4 JNG
// chunks; 5 JNG image data; 6 MEND seen; 7 failed. The data is always
// given from its start; the instance keeps offsets into it, counted in 64
// bits.
#include <cstring>

#include <zlib.h>

#include "engine/image/image_decoder.h"

namespace {

enum : int32_t {
    MNG_SIGNATURE = 0, MNG_PLAIN_PNG = 1, MNG_CHUNKS = 2, MNG_EMBEDDED_PNG = 3, MNG_JNG = 4,
    MNG_JNG_DATA = 5, MNG_ENDED = 6, MNG_FAILED = 7,
};

constexpr uint32_t Tag(const char (&s)[5])
{
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
           (uint8_t)s[3];
}

const uint8_t kMngSignature[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// What FRAM controls; one current and one default set.
struct Subframe {
    int32_t mode;                // framing mode 1 to 4
    uint32_t delay;              // interframe delay in ticks
    uint32_t timeout;
    int32_t termination;
    int32_t left, right, top, bottom;   // clip
    uint32_t sync;
};

struct ObjectRecord {            // from DEFI
    uint16_t id;
    uint8_t do_not_show, concrete;
    int32_t x, y;
    int32_t left, right, top, bottom;
};

struct FramRecord {
    int32_t mode;                // 0: unchanged
    uint8_t change_delay, change_timeout, change_clip, change_sync;
    uint32_t delay, timeout;
    uint8_t delta;               // 0 the clip replaces, else it is added
    int32_t left, right, top, bottom;
    uint32_t sync;
};

struct MngInstance {
    const MngDecoderRecord *decoder;
    HeapHandle image;
    HeapHandle layer;            // the embedded image's own image, or null
    int64_t position;            // offset of the next chunk
    int64_t chunk_end;           // just past the chunk read last
    int64_t embedded_start;      // offset of the embedded PNG's IHDR chunk
    int32_t state;
    int32_t result;
    HeapHandle png, jpeg;        // embedded decoder instances, or null
    uint32_t frame_width, frame_height, ticks_per_second;
    ObjectRecord object;
    uint8_t palette[256][3];
    int32_t palette_count;
    uint8_t transparency[256];
    int32_t transparency_count;
    struct {
        uint8_t action, after;   // TERM action 0-3; action after iterations 0-2
        uint32_t delay, maximum; // ticks; iteration maximum
    } term;
    struct {
        uint16_t red, green, blue;
        uint8_t mandatory;
    } back;
    FramRecord fram;
    Subframe current, defaults;
    struct {
        uint32_t width, height;
        uint8_t colour_type, depth, compression, interlace, alpha_depth, alpha_compression,
            alpha_filter, alpha_interlace;
    } jhdr;
    int32_t frames_made;
    int32_t layers_in_subframe;
    // A JNG's alpha data: for PNG alpha a whole greyscale PNG stream being
    // built around the IDAT data, for JPEG alpha the JDAA data.
    HeapHandle alpha;
    int64_t alpha_length, alpha_capacity;
    uint8_t alpha_dropped;       // too large or out of memory: the layer stays opaque
    uint8_t jpeg_done;           // the layer holds the JDAT picture
};

struct Data {
    const uint8_t *bytes;
    int64_t available;
    int64_t total;
};

uint32_t Be32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
uint16_t Be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

int32_t Clamp32(int64_t v) { return v > 0x7fffffff ? 0x7fffffff : v < -0x7fffffff ? -0x7fffffff : (int32_t)v; }

struct Box {                     // a rectangle in 64 bits: no sum overflows
    int64_t x, y, w, h;
};

Box Cut(const Box &a, const Box &b)
{
    const int64_t x0 = a.x > b.x ? a.x : b.x, y0 = a.y > b.y ? a.y : b.y;
    const int64_t x1 = a.x + a.w < b.x + b.w ? a.x + a.w : b.x + b.w;
    const int64_t y1 = a.y + a.h < b.y + b.h ? a.y + a.h : b.y + b.h;
    if (x1 <= x0 || y1 <= y0)
        return Box{0, 0, 0, 0};
    return Box{x0, y0, x1 - x0, y1 - y0};
}

PixelRect ToRect(const Box &b) { return PixelRect{Clamp32(b.x), Clamp32(b.y), Clamp32(b.w), Clamp32(b.h)}; }

int32_t DelayMs(uint32_t ticks, uint32_t per_second)
{
    if (per_second == 0)
        return 0;
    const uint64_t ms = (uint64_t)ticks * 1000u / per_second;
    return ms > 0x7fffffff ? 0x7fffffff : (int32_t)ms;
}

void InitSubframe(Subframe *s, const MngInstance *m)
{
    *s = Subframe{1, 1, 0x7fffffff, 0, 0, Clamp32(m->frame_width), 0, Clamp32(m->frame_height), 0};
}

void DefaultObject(MngInstance *m)
{
    m->object = ObjectRecord{0, 0, 0, 0, 0, 0, Clamp32(m->frame_width), 0, Clamp32(m->frame_height)};
}

void DefaultFram(MngInstance *m)
{
    m->fram = FramRecord{0, 0, 0, 0, 0, 1, 0x7fffffff, 0, 0, Clamp32(m->frame_width), 0,
                         Clamp32(m->frame_height), 0};
}

// Fails the stream: from here on every call answers 3.
void Fail(MngInstance *m)
{
    m->state = MNG_FAILED;
    m->result = DECODE_FAILED;
}

// The chunk at the position: 1 when whole and its CRC right. An incomplete
// chunk asks for more data, or fails the stream when the data is whole.
int ReadChunk(MngInstance *m, const Data &d, uint32_t *type, const uint8_t **body, int64_t *length)
{
    const int64_t at = m->position;
    if (at + 8 > d.available || at + 12 + (int64_t)Be32(d.bytes + at) > d.available) {
        if (d.total >= 0 && d.available >= d.total)
            Fail(m);
        else
            m->result = DECODE_MORE_DATA;
        return 0;
    }
    const int64_t n = Be32(d.bytes + at);
    const uint8_t *p = d.bytes + at;
    if (crc32(0, p + 4, (uInt)(n + 4)) != Be32(p + 8 + n)) {
        Fail(m);
        return 0;
    }
    *type = Be32(p + 4);
    *body = p + 8;
    *length = n;
    m->chunk_end = at + n + 12;
    return 1;
}

int ParseDefi(ObjectRecord *o, const uint8_t *p, int64_t n)
{
    if (n < 2)
        return 0;
    o->id = Be16(p);
    if (n >= 3)
        o->do_not_show = p[2];
    if (n >= 4)
        o->concrete = p[3];
    if (n >= 12) {
        o->x = (int32_t)Be32(p + 4);
        o->y = (int32_t)Be32(p + 8);
    }
    if (n >= 28) {
        o->left = (int32_t)Be32(p + 12);
        o->right = (int32_t)Be32(p + 16);
        o->top = (int32_t)Be32(p + 20);
        o->bottom = (int32_t)Be32(p + 24);
    }
    return 1;
}

int ParseFram(FramRecord *f, const uint8_t *p, int64_t n)
{
    if (n < 1)
        return 1;
    f->mode = p[0];
    int64_t at = 1;
    while (at < n && p[at] != 0)
        at++;
    if (at >= n)
        return 0;   // no end to the subframe name
    at++;
    uint8_t *flags[4] = {&f->change_delay, &f->change_timeout, &f->change_clip, &f->change_sync};
    for (int k = 0; k < 4 && at < n; k++)
        *flags[k] = p[at++];
    // The fields follow in order, each while its flag and every flag
    // before it are set.
    if (!f->change_delay)
        return 1;
    if (at + 4 > n)
        return 0;
    f->delay = Be32(p + at);
    at += 4;
    if (!f->change_timeout)
        return 1;
    if (at + 4 > n)
        return 0;
    f->timeout = Be32(p + at);
    at += 4;
    if (!f->change_clip)
        return 1;
    if (at + 17 > n)
        return 0;
    f->delta = p[at];
    f->left = (int32_t)Be32(p + at + 1);
    f->right = (int32_t)Be32(p + at + 5);
    f->top = (int32_t)Be32(p + at + 9);
    f->bottom = (int32_t)Be32(p + at + 13);
    at += 17;
    if (!f->change_sync)
        return 1;
    if (at + 4 > n)
        return 0;
    f->sync = Be32(p + at);
    return 1;
}

void ApplyFram(const FramRecord &f, Subframe *d, Subframe *c)
{
    if (f.mode > 0)
        c->mode = d->mode = f.mode;
    if (f.change_delay > 0) {
        c->delay = f.delay;
        if (f.change_delay == 2)
            d->delay = f.delay;
    }
    if (f.change_timeout > 0) {
        c->timeout = f.timeout;
        c->termination = (f.change_timeout - 1) / 2;
        if (f.change_timeout % 2 == 0) {
            d->timeout = c->timeout;
            d->termination = c->termination;
        }
    }
    if (f.change_clip > 0) {
        if (f.delta != 0) {
            c->left = Clamp32((int64_t)c->left + f.left);
            c->right = Clamp32((int64_t)c->right + f.right);
            c->top = Clamp32((int64_t)c->top + f.top);
            c->bottom = Clamp32((int64_t)c->bottom + f.bottom);
        } else {
            c->left = f.left;
            c->right = f.right;
            c->top = f.top;
            c->bottom = f.bottom;
        }
        if (f.change_clip == 2) {
            d->left = c->left;
            d->right = c->right;
            d->top = c->top;
            d->bottom = c->bottom;
        }
    }
    if (f.change_sync > 0) {
        c->sync = f.sync;
        if (f.change_sync == 2)
            d->sync = f.sync;
    }
}

// A PNG instance for the embedded image starting at the position, with
// the stream's global palette for an empty PLTE.
int StartPng(MngInstance *m)
{
    m->embedded_start = m->position;
    const ImageDecoder *png = m->decoder->png;
    m->png = png->create(png);
    if (!m->png)
        return 0;
    if (m->palette_count > 0) {
        uint32_t colours[256];
        for (int32_t i = 0; i < m->palette_count; i++) {
            const uint32_t alpha = i < m->transparency_count ? m->transparency[i] : 255;
            colours[i] = (255 - alpha) << 24 | (uint32_t)m->palette[i][0] << 16 |
                         (uint32_t)m->palette[i][1] << 8 | m->palette[i][2];
        }
        PngDecoder_SetPalette(m->png, colours, m->palette_count);
    }
    return 1;
}

void DropAlpha(MngInstance *m)
{
    if (m->alpha)
        Heap_FreeHandleAndBlock(m->alpha);
    m->alpha = nullptr;
    m->alpha_length = m->alpha_capacity = 0;
    m->alpha_dropped = 0;
}

void DropLayer(MngInstance *m)
{
    DropAlpha(m);
    m->jpeg_done = 0;
    if (m->png) {
        m->decoder->png->destroy(m->png);
        m->png = nullptr;
    }
    if (m->jpeg) {
        m->decoder->jpeg->destroy(m->jpeg);
        m->jpeg = nullptr;
    }
    Image_Free(m->layer);
    m->layer = nullptr;
}

// Starts an embedded image's layer: a new image of the stream's map.
HeapHandle NewLayer(MngInstance *m)
{
    ImageFormatMap *map = ((ImageRecord *)Heap_Lock(m->image))->map;
    Heap_Unlock(m->image);
    return Image_Create(map);
}

enum : int { JNG_ALPHA_PNG = 0, JNG_ALPHA_JPEG = 8 };
enum : int64_t { PNG_HEAD_BYTES = 8 + 25 + 8 };   // signature, IHDR, the IDAT's length and type

// Adds n bytes to the alpha data; on failure the alpha is dropped.
void AppendAlpha(MngInstance *m, const uint8_t *p, int64_t n)
{
    if (m->alpha_dropped)
        return;
    const int64_t need = m->alpha_length + n;
    if (need > PIXEL_MAX_BLOCK_BYTES) {
        DropAlpha(m);
        m->alpha_dropped = 1;
        return;
    }
    if (need > m->alpha_capacity) {
        int64_t capacity = m->alpha_capacity < 256 ? 256 : m->alpha_capacity;
        while (capacity < need)
            capacity *= 2;
        if (!m->alpha)
            m->alpha = Heap_AllocHandle(capacity, 0);
        if (!m->alpha || (m->alpha_capacity != 0 && !Heap_ResizeHandle(m->alpha, capacity))) {
            DropAlpha(m);
            m->alpha_dropped = 1;
            return;
        }
        m->alpha_capacity = capacity;
    }
    if (n > 0) {
        std::memcpy((uint8_t *)Heap_Lock(m->alpha) + m->alpha_length, p, (size_t)n);
        Heap_Unlock(m->alpha);
    }
    m->alpha_length = need;
}

void PutBe32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// One alpha chunk's data. PNG alpha data goes after a greyscale IHDR made
// from the JHDR's alpha fields, so the PNG decoder reads it as a PNG.
void CollectAlpha(MngInstance *m, const uint8_t *p, int64_t n)
{
    if (m->alpha_length == 0 && m->jhdr.alpha_compression == JNG_ALPHA_PNG) {
        uint8_t head[PNG_HEAD_BYTES];
        std::memcpy(head, kPngSignature, 8);
        PutBe32(head + 8, 13);
        std::memcpy(head + 12, "IHDR", 4);
        PutBe32(head + 16, m->jhdr.width);
        PutBe32(head + 20, m->jhdr.height);
        head[24] = m->jhdr.alpha_depth;
        head[25] = 0;   // greyscale
        head[26] = 0;   // deflate
        head[27] = m->jhdr.alpha_filter;
        head[28] = m->jhdr.alpha_interlace;
        PutBe32(head + 29, (uint32_t)crc32(0, head + 12, 17));
        std::memcpy(head + 37, "IDAT", 4);   // its length is set at the end
        AppendAlpha(m, head, PNG_HEAD_BYTES);
    }
    AppendAlpha(m, p, n);
}

// Decodes the whole alpha data into an image of its own; null when it
// fails or makes no frame of the layer's size.
HeapHandle DecodeAlpha(MngInstance *m, int32_t width, int32_t height)
{
    const bool png = m->jhdr.alpha_compression == JNG_ALPHA_PNG;
    if (png) {
        const int64_t data = m->alpha_length - PNG_HEAD_BYTES;
        if (data > 0x7fffffff - 64)
            return nullptr;
        // The IDAT's CRC, then IEND; both CRCs are written below.
        const uint8_t tail[16] = {0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
        AppendAlpha(m, tail, 16);
        if (m->alpha_dropped)
            return nullptr;
        uint8_t *b = (uint8_t *)Heap_Lock(m->alpha);
        PutBe32(b + PNG_HEAD_BYTES - 8, (uint32_t)data);
        PutBe32(b + PNG_HEAD_BYTES + data, (uint32_t)crc32(0, b + PNG_HEAD_BYTES - 4, (uInt)(data + 4)));
        PutBe32(b + m->alpha_length - 4, (uint32_t)crc32(0, b + m->alpha_length - 8, 4));
        Heap_Unlock(m->alpha);
    }
    if (m->alpha_length > 0x7fffffff)
        return nullptr;
    if (!png) {   // JPEG alpha of another size is refused before it is decoded
        int32_t w = 0, h = 0;
        const int found = Jpeg_ScanHeader((const uint8_t *)Heap_Lock(m->alpha), m->alpha_length, &w, &h);
        Heap_Unlock(m->alpha);
        if (found != 1 || w != width || h != height)
            return nullptr;
    }
    const ImageDecoder *decoder = png ? m->decoder->png : m->decoder->jpeg;
    HeapHandle image = NewLayer(m);
    HeapHandle instance = image ? decoder->create(decoder) : nullptr;
    int r = DECODE_FAILED;
    if (instance) {
        const int32_t n = (int32_t)m->alpha_length;
        for (int calls = 0; calls < 64; calls++) {
            r = decoder->decode(instance, image, (const uint8_t *)Heap_Lock(m->alpha), n, n, -1, -1);
            Heap_Unlock(m->alpha);
            if ((r & DECODE_DONE) || r == DECODE_MORE_DATA)
                break;
        }
        decoder->destroy(instance);
    }
    bool fits = false;
    if (image && r != DECODE_FAILED && (r & DECODE_DONE)) {
        const ImageRecord *rec = (const ImageRecord *)Heap_Lock(image);
        fits = rec->frame_count >= 1 && rec->width == width && rec->height == height;
        Heap_Unlock(image);
    }
    if (fits) {   // a decoder that stops early keeps the rows it has: all must be there
        const ImageFrame *f = Image_LockFrame(image, 0);
        fits = f->rows_complete >= height;
        Image_UnlockFrame(image, 0);
    }
    if (!fits) {
        Image_Free(image);
        return nullptr;
    }
    return image;
}

bool Is32(int32_t format) { return format == PIXEL_RGB32 || format == PIXEL_RGB32_KEYED; }

// Writes the decoded alpha channel into the layer's transparency byte. A
// layer not in a 32-bit format, or an alpha channel that does not decode,
// leaves the layer opaque.
void ApplyAlpha(MngInstance *m)
{
    if (m->jhdr.alpha_depth == 0 || m->alpha_length == 0 || m->alpha_dropped)
        return;
    ImageFrame *L = Image_LockFrame(m->layer, 0);
    const int32_t w = L->width, h = L->height;
    // The alpha data has the JHDR's size, which must be the picture's.
    const bool usable = Is32(L->format) && (int64_t)m->jhdr.width == w && (int64_t)m->jhdr.height == h;
    Image_UnlockFrame(m->layer, 0);
    if (!usable)
        return;
    HeapHandle alpha = DecodeAlpha(m, w, h);
    if (!alpha)
        return;
    ImageFrame *A = Image_LockFrame(alpha, 0);
    L = Image_LockFrame(m->layer, 0);
    if (Is32(A->format)) {
        uint8_t *lp = (uint8_t *)ImageFrame_LockPixels(L, nullptr, nullptr);
        const uint8_t *ap = (const uint8_t *)ImageFrame_LockPixels(A, nullptr, nullptr);
        if (lp && ap) {
            ImageFrame_SetFormat(L, PIXEL_RGB32_KEYED);
            L->flags &= ~(uint32_t)IMAGE_FRAME_OPAQUE;
            for (int64_t y = 0; y < h; y++) {
                uint32_t *out = (uint32_t *)(lp + y * L->row_bytes);
                const uint32_t *in = (const uint32_t *)(ap + y * A->row_bytes);
                for (int64_t x = 0; x < w; x++) {
                    const uint32_t level = in[x] & 0xff;   // grey: every channel the same
                    out[x] = (out[x] & 0x00ffffffu) | (255 - level) << 24;
                }
            }
        }
        ImageFrame_UnlockPixels(A);
        ImageFrame_UnlockPixels(L);
    }
    Image_UnlockFrame(m->layer, 0);
    Image_UnlockFrame(alpha, 0);
    Image_Free(alpha);
}

// Draws layer frame L into frame `index` (T): background or the previous
// frame first, as the framing mode asks. 0 for a mode outside 1 to 4.
int ComposeLayer(MngInstance *m, ImageFrame *L, int32_t index, bool first_of_image)
{
    const Subframe &s = m->current;
    const ObjectRecord &o = m->object;
    const Box frame = {0, 0, m->frame_width, m->frame_height};
    const Box sub = {s.left, s.top, (int64_t)s.right - s.left, (int64_t)s.bottom - s.top};
    const Box A = Cut(Box{o.x, o.y, L->width, L->height}, frame);
    const Box B = Cut(Box{o.left, o.top, (int64_t)o.right - o.left, (int64_t)o.bottom - o.top}, sub);
    const Box D = Cut(frame, sub);
    const Box E = Cut(A, B);
    if (s.mode < 1 || s.mode > 4)
        return 0;
    const bool fresh = m->layers_in_subframe == 0;
    if (first_of_image || s.mode == 3 || (s.mode == 4 && fresh)) {
        ImageFrame *T = Image_LockFrame(m->image, index);
        const PixelRect r = ToRect(D);
        if (r.w > 0 && r.h > 0) {
            if (m->back.mandatory && T->descriptor->fill)
                T->descriptor->fill(T, &r, (uint32_t)(m->back.red >> 8) << 16 |
                                               (uint32_t)(m->back.green >> 8) << 8 | m->back.blue >> 8);
            else
                Decoder_ClearFrame(T, &r);
        }
        Image_UnlockFrame(m->image, index);
    } else if (index > 0 && (s.mode == 1 || (s.mode == 2 && fresh))) {
        Image_CopyFrame(m->image, index - 1, index);
    }
    const PixelRect e = ToRect(E);
    if (e.w > 0 && e.h > 0 && L->descriptor->draw) {
        ImageFrame *T = Image_LockFrame(m->image, index);
        L->descriptor->draw(L, Clamp32(E.x - o.x), Clamp32(E.y - o.y), T, &e);
        Image_UnlockFrame(m->image, index);
    }
    return 1;
}

// Draws the finished layer image into a new frame or the last one.
int AddLayer(MngInstance *m)
{
    if (!m->layer || ((ImageRecord *)Heap_Lock(m->layer))->frame_count < 1) {
        if (m->layer)
            Heap_Unlock(m->layer);
        return 1;   // the embedded image made no frame: no layer
    }
    Heap_Unlock(m->layer);
    const int32_t w = Clamp32(m->frame_width), h = Clamp32(m->frame_height);
    bool first_of_image = false;
    if (m->frames_made == 0) {
        if (!Image_InitFirstFrameByKind(m->image, 1, w, h))
            return 0;
        m->frames_made = 1;
        first_of_image = true;
    } else if (m->layers_in_subframe == 0 || m->current.mode % 2 == 1) {
        if (!Image_AddFrame(m->image, PIXEL_RGB32_KEYED, m->frames_made))
            return 0;
        m->frames_made++;
    }
    const int32_t index = m->frames_made - 1;
    if (first_of_image || m->layers_in_subframe == 0 || m->current.mode % 2 == 1) {
        ImageFrame *T = Image_LockFrame(m->image, index);
        Decoder_ClearFrame(T, nullptr);   // a new frame shows no old memory
        Image_UnlockFrame(m->image, index);
    }
    ImageFrame *L = Image_LockFrame(m->layer, 0);
    (void)ComposeLayer(m, L, index, first_of_image);
    Image_UnlockFrame(m->layer, 0);
    m->layers_in_subframe++;
    ImageFrame *T = Image_LockFrame(m->image, index);
    T->flags |= IMAGE_FRAME_COMPLETE;
    T->rows_complete = T->height;
    T->first_changed_row = 0;
    T->changed_row_count = T->height;
    T->delay = DelayMs(m->current.delay, m->ticks_per_second);
    Image_UnlockFrame(m->image, index);
    m->result = DECODE_FRAME;
    return 1;
}

void Finish(MngInstance *m)
{
    ImageRecord *r = (ImageRecord *)Heap_Lock(m->image);
    if (m->term.action == 3 && m->term.maximum != 0) {
        if (m->term.maximum >= 0x7fffffff) {
            r->loop_count = 0;   // for ever
        } else {
            r->loop_count = (int32_t)m->term.maximum;
            r->end_action = m->term.after == 1 || m->term.after == 2 ? m->term.after : 0;
        }
        const int32_t most = r->map ? r->map->max_loops : -1;
        if (most != -1 && (r->loop_count == 0 || r->loop_count > most))
            r->loop_count = most;
    } else {
        r->loop_count = 1;
        r->end_action = m->term.action == 1 || m->term.action == 2 ? m->term.action : 0;
    }
    r->width = Clamp32(m->frame_width);
    r->height = Clamp32(m->frame_height);
    Heap_Unlock(m->image);
    if (m->ticks_per_second != 0 && m->frames_made > 0) {
        ImageFrame *f = Image_LockFrame(m->image, m->frames_made - 1);
        f->delay = Clamp32((int64_t)f->delay + DelayMs(m->term.delay, m->ticks_per_second));
        Image_UnlockFrame(m->image, m->frames_made - 1);
    }
}

void HandleChunk(MngInstance *m, uint32_t type, const uint8_t *p, int64_t n)
{
    switch (type) {
    case Tag("MHDR"):
        if (n >= 12) {
            m->frame_width = Be32(p);
            m->frame_height = Be32(p + 4);
            m->ticks_per_second = Be32(p + 8);
        }
        DefaultObject(m);
        DefaultFram(m);
        InitSubframe(&m->current, m);
        InitSubframe(&m->defaults, m);
        break;
    case Tag("MEND"):
        Finish(m);
        m->state = MNG_ENDED;
        m->result = DECODE_DONE;
        break;
    case Tag("TERM"):
        if (n >= 1)
            m->term.action = p[0];
        if (n >= 10 && m->term.action == 3) {
            m->term.after = p[1];
            if (m->term.after < 3) {
                m->term.delay = Be32(p + 2);
                m->term.maximum = Be32(p + 6);
            }
        }
        break;
    case Tag("BACK"):
        std::memset(&m->back, 0, sizeof m->back);
        if (n >= 6) {
            m->back.red = Be16(p);
            m->back.green = Be16(p + 2);
            m->back.blue = Be16(p + 4);
            m->back.mandatory = n >= 7 ? p[6] : 0;
        }
        break;
    case Tag("DEFI"):
        DefaultObject(m);
        (void)ParseDefi(&m->object, p, n);
        break;
    case Tag("FRAM"):
        DefaultFram(m);
        m->layers_in_subframe = 0;
        (void)ParseFram(&m->fram, p, n);
        m->current = m->defaults;
        ApplyFram(m->fram, &m->defaults, &m->current);
        break;
    case Tag("PLTE"):
        if (n / 3 <= 256) {
            m->palette_count = (int32_t)(n / 3);
            std::memcpy(m->palette, p, (size_t)m->palette_count * 3);
        }
        break;
    case Tag("tRNS"):
        m->transparency_count = (int32_t)(n < 256 ? n : 256);
        std::memcpy(m->transparency, p, (size_t)m->transparency_count);
        break;
    case Tag("IHDR"):
        m->layer = NewLayer(m);
        if (!m->layer || !StartPng(m)) {
            DropLayer(m);
            Fail(m);
            break;
        }
        PngDecoder_SetNoSignature(m->png);
        m->state = MNG_EMBEDDED_PNG;
        m->chunk_end = m->position;   // the PNG instance reads IHDR itself
        break;
    case Tag("JHDR"): {
        std::memset(&m->jhdr, 0, sizeof m->jhdr);
        if (n >= 16) {
            m->jhdr.width = Be32(p);
            m->jhdr.height = Be32(p + 4);
            m->jhdr.colour_type = p[8];
            m->jhdr.depth = p[9];
            m->jhdr.compression = p[10];
            m->jhdr.interlace = p[11];
            m->jhdr.alpha_depth = p[12];
            m->jhdr.alpha_compression = p[13];
            m->jhdr.alpha_filter = p[14];
            m->jhdr.alpha_interlace = p[15];
        }
        const ImageDecoder *jpeg = m->decoder->jpeg;
        m->layer = NewLayer(m);
        m->jpeg = m->layer ? jpeg->create(jpeg) : nullptr;
        if (!m->jpeg) {
            DropLayer(m);
            Fail(m);
            break;
        }
        m->state = MNG_JNG;
        break;
    }
    default:
        break;
    }
}

// One step of the states; false ends the call.
bool Step(MngInstance *m, const Data &d)
{
    uint32_t type = 0;
    const uint8_t *body = nullptr;
    int64_t n = 0;
    switch (m->state) {
    case MNG_SIGNATURE:
        if (d.available < 8) {
            if (d.total >= 0 && d.available >= d.total)
                Fail(m);
            else
                m->result = DECODE_MORE_DATA;
            return false;
        }
        if (std::memcmp(d.bytes, kMngSignature, 8) == 0) {
            m->position = m->chunk_end = 8;
            m->state = MNG_CHUNKS;
        } else if (std::memcmp(d.bytes, kPngSignature, 8) == 0 && StartPng(m)) {
            m->state = MNG_PLAIN_PNG;
        } else {
            Fail(m);
        }
        return true;
    case MNG_PLAIN_PNG:
        m->result = m->decoder->png->decode(m->png, m->image, d.bytes, (int32_t)d.available,
                                            (int32_t)d.total, -1, -1);
        return false;
    case MNG_CHUNKS:
        if (!ReadChunk(m, d, &type, &body, &n))
            return false;
        HandleChunk(m, type, body, n);
        if (m->state != MNG_FAILED)
            m->position = m->chunk_end;
        return true;
    case MNG_EMBEDDED_PNG: {
        if (!ReadChunk(m, d, &type, &body, &n))
            return false;
        const int r = m->decoder->png->decode(m->png, m->layer, d.bytes + m->embedded_start,
                                              (int32_t)(m->chunk_end - m->embedded_start), -1, -1, -1);
        if (r == DECODE_PROGRESS) {
            m->result = DECODE_PROGRESS;
            return false;
        }
        m->position = m->chunk_end;
        const bool end = type == Tag("IEND");
        if (end && !AddLayer(m))
            Fail(m);
        if (end || r == DECODE_FAILED) {
            DropLayer(m);
            if (m->state != MNG_FAILED)
                m->state = MNG_CHUNKS;
            return false;
        }
        return true;
    }
    case MNG_JNG:
        if (!ReadChunk(m, d, &type, &body, &n))
            return false;
        if (type == Tag("JDAT") && m->layer && !m->jpeg_done) {
            m->state = MNG_JNG_DATA;
            return true;
        }
        m->position = m->chunk_end;
        if (m->layer && ((type == Tag("IDAT") && m->jhdr.alpha_compression == JNG_ALPHA_PNG) ||
                         (type == Tag("JDAA") && m->jhdr.alpha_compression == JNG_ALPHA_JPEG)))
            CollectAlpha(m, body, n);
        if (type == Tag("IEND")) {
            const bool layer = m->layer && m->jpeg_done;
            if (layer) {
                ApplyAlpha(m);
                if (!AddLayer(m))
                    Fail(m);
            }
            DropLayer(m);
            if (m->state != MNG_FAILED)
                m->state = MNG_CHUNKS;
            return !layer;   // a drawn layer ends the call
        }
        return true;
    case MNG_JNG_DATA: {
        if (!ReadChunk(m, d, &type, &body, &n))
            return false;
        const int r = m->decoder->jpeg->decode(m->jpeg, m->layer, body, (int32_t)n, (int32_t)n, -1, -1);
        if (!(r & DECODE_DONE)) {
            m->result = r;
            return false;
        }
        // The picture waits in the layer for the alpha chunks and IEND.
        m->decoder->jpeg->destroy(m->jpeg);
        m->jpeg = nullptr;
        if (r == DECODE_FAILED) {
            Image_Free(m->layer);
            m->layer = nullptr;
        } else {
            m->jpeg_done = 1;
        }
        m->position = m->chunk_end;
        m->state = MNG_JNG;
        return true;
    }
    case MNG_ENDED:
        m->result = DECODE_DONE;
        return false;
    default:
        m->result = DECODE_FAILED;
        return false;
    }
}

}  // namespace

// ---- Interface ----

int MngDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t, int32_t,
                     int32_t *width, int32_t *height)
{
    if (available < 24)
        return total >= 0 && available >= total ? PROBE_NO : PROBE_NEED_MORE;
    if (std::memcmp(data, kMngSignature, 8) != 0 && std::memcmp(data, kPngSignature, 8) != 0)
        return PROBE_NO;
    const int32_t w = (int32_t)(Be32(data + 16) & 0x7fffffff), h = (int32_t)(Be32(data + 20) & 0x7fffffff);
    if (w == 0 || h == 0)
        return PROBE_NO;
    *width = w;
    *height = h;
    return PROBE_MATCH;
}

HeapHandle MngDecoder_Create(const ImageDecoder *decoder)
{
    HeapHandle h = Heap_AllocHandle((int64_t)sizeof(MngInstance), 0);
    Heap_Trim();
    if (!h)
        return nullptr;
    MngInstance *m = (MngInstance *)Heap_Lock(h);
    std::memset(m, 0, sizeof *m);
    m->decoder = (const MngDecoderRecord *)decoder;
    m->term.maximum = 1;
    DefaultObject(m);
    DefaultFram(m);
    InitSubframe(&m->current, m);
    InitSubframe(&m->defaults, m);
    Heap_Unlock(h);
    return h;
}

void MngDecoder_Destroy(HeapHandle instance)
{
    if (!instance)
        return;
    DropLayer((MngInstance *)Heap_Lock(instance));
    Heap_Unlock(instance);
    Heap_FreeHandleAndBlock(instance);
}

int MngDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data, int32_t available,
                      int32_t total, int32_t, int32_t)
{
    MngInstance *m = (MngInstance *)Heap_Lock(instance);
    m->image = image;
    m->result = DECODE_NEXT_STEP;
    const Data d = {data, available < 0 ? 0 : available, total};
    while (Step(m, d)) {
    }
    const int r = m->result;
    Heap_Unlock(instance);
    return r;
}
