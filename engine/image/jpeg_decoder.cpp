// jpeg_decoder.cpp: the JPEG decoder, glue around libjpeg.
//
// libjpeg decodes; this file feeds it from the caller's growing buffer
// through a suspending source manager, brings its errors back with
// setjmp/longjmp, gives it the engine heap as its memory manager, runs a
// resumable state machine over its calls, picks its DCT scaling from the
// size wanted and writes its RGB rows into frame 0. Four-channel files
// (CMYK, and YCCK, which the library turns into CMYK) come out of the
// library as CMYK and are turned into RGB here, as the library cannot.
//
// States of an instance (each call resumes where the library suspended):
//   0 make the decompressor         5 finished: the decompressor is gone
//   1 read the header               6 start an output pass (pass by pass)
//   2 start decompressing, frame 0  7 read the rows of that pass
//   3 read rows (one pass)          8 finish the pass; 6 again or 4
//   4 finish decompressing         10 failed
//
// Invariants:
//   1. The library never blocks: its fill callback only ever suspends; the
//      glue refills the 4096-byte input buffer before each library call.
//   2. `consumed` counts the bytes of the caller's data handed to the
//      library (copied into the buffer or skipped); `pending_skip` the bytes
//      the library asked to skip that have not arrived.
//   3. The functions that set the jump hold no object with a destructor;
//      after a jump back the decompressor is destroyed at once.
//   4. Every block the library asks for is a fixed block of the engine
//      heap, listed per pool and freed with its pool.
#include <climits>
#include <csetjmp>
#include <cstdio>   // jpeglib.h names FILE
#include <initializer_list>
#include <cstring>

#include <jerror.h>
#include <jpeglib.h>

#include "engine/image/image_decoder.h"

// The library's virtual arrays, kept whole in memory.
struct jvirt_sarray_control {
    JSAMPARRAY rows;
    JDIMENSION per_row, row_count;
    boolean pre_zero;
    jvirt_sarray_control *next;
};
struct jvirt_barray_control {
    JBLOCKARRAY rows;
    JDIMENSION per_row, row_count;
    boolean pre_zero;
    jvirt_barray_control *next;
};

namespace {

enum : int32_t {
    JPEG_CREATE = 0, JPEG_HEADER = 1, JPEG_START = 2, JPEG_ROWS = 3, JPEG_FINISH = 4,
    JPEG_DONE = 5, JPEG_PASS_START = 6, JPEG_PASS_ROWS = 7, JPEG_PASS_FINISH = 8,
    JPEG_FAILED = 10,
};

// Instance flags.
enum : uint32_t {
    JPEG_ASKED_PAST_END = 2,  // the library asked for data after the last byte
    JPEG_ONE_PASS = 4,        // a progressive file decoded in one pass
    JPEG_BY_PASS = 8,         // a progressive file decoded pass by pass
};

constexpr int32_t kInputBytes = 4096;
constexpr int kAlign = 64;    // the library's SIMD rows want 32-byte alignment

struct JpegInstance;

struct JpegSource {
    jpeg_source_mgr mgr;
    JpegInstance *instance;   // set again at every call: the instance moves
    JOCTET buffer[kInputBytes];
};

// One allocation of the library: the header sits right before the aligned
// block it describes.
struct PoolBlock {
    void *raw;                // what Heap_Alloc gave
    PoolBlock *next;
};

// The fixed block behind an instance's decompressor.
struct JpegBlock {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    std::jmp_buf jump;
    PoolBlock *pools[JPOOL_NUMPOOLS];
    jvirt_sarray_control *sarrays;
    jvirt_barray_control *barrays;
    void (*library_free_pool)(j_common_ptr, int);
    void (*library_self_destruct)(j_common_ptr);
};

struct JpegInstance {
    const JpegDecoderRecord *decoder;
    HeapHandle image;
    int32_t state;
    uint32_t flags;
    const uint8_t *data;      // the data of the current call
    int32_t total;            // -1 unknown
    int32_t available;
    int32_t consumed;
    int64_t pending_skip;
    int32_t output_format;
    JpegBlock *block;         // null when there is no decompressor
    JSAMPARRAY row;           // one output row, from the library's image pool
    int32_t unset_from;       // first row of frame 0 neither decoded nor cleared; kNothingUnset when none
};

constexpr int32_t kNothingUnset = INT32_MAX;

JpegBlock *BlockOf(j_common_ptr cinfo) { return (JpegBlock *)cinfo; }

// ---- Memory: the engine heap as the library's allocator ----

void *PoolAlloc(j_common_ptr cinfo, int pool, size_t size)
{
    JpegBlock *b = BlockOf(cinfo);
    if (pool < 0 || pool >= JPOOL_NUMPOOLS)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    const int64_t want = (int64_t)size + (int64_t)sizeof(PoolBlock) + kAlign;
    void *raw = size < (size_t)HEAP_MAX_REQUEST ? Heap_Alloc(want) : nullptr;
    if (!raw)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    uintptr_t at = ((uintptr_t)raw + sizeof(PoolBlock) + kAlign - 1) & ~(uintptr_t)(kAlign - 1);
    PoolBlock *head = (PoolBlock *)at - 1;
    head->raw = raw;
    head->next = b->pools[pool];
    b->pools[pool] = head;
    return (void *)at;
}

// Rows of `per_row` units of `unit` bytes, each row aligned.
void **RowsAlloc(j_common_ptr cinfo, int pool, JDIMENSION per_row, JDIMENSION rows, size_t unit)
{
    const int64_t row_bytes = ((int64_t)per_row * (int64_t)unit + kAlign - 1) / kAlign * kAlign;
    if (row_bytes * (int64_t)rows >= HEAP_MAX_REQUEST)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 1);
    void **list = (void **)PoolAlloc(cinfo, pool, sizeof(void *) * (size_t)(rows ? rows : 1));
    uint8_t *space = (uint8_t *)PoolAlloc(cinfo, pool, (size_t)(row_bytes * rows + 1));
    for (JDIMENSION k = 0; k < rows; k++)
        list[k] = space + (int64_t)k * row_bytes;
    return list;
}

JSAMPARRAY SampleRows(j_common_ptr cinfo, int pool, JDIMENSION per_row, JDIMENSION rows)
{
    return (JSAMPARRAY)RowsAlloc(cinfo, pool, per_row, rows, sizeof(JSAMPLE));
}

JBLOCKARRAY BlockRows(j_common_ptr cinfo, int pool, JDIMENSION per_row, JDIMENSION rows)
{
    return (JBLOCKARRAY)RowsAlloc(cinfo, pool, per_row, rows, sizeof(JBLOCK));
}

// A virtual array is asked for now and made at realize time.
template <typename Control>
Control *RequestArray(j_common_ptr cinfo, int pool, boolean pre_zero, JDIMENSION per_row,
                      JDIMENSION rows, Control **list)
{
    if (pool != JPOOL_IMAGE)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    auto *a = (Control *)PoolAlloc(cinfo, pool, sizeof(Control));
    *a = Control{nullptr, per_row, rows, pre_zero, *list};
    *list = a;
    return a;
}

jvirt_sarray_ptr RequestSamples(j_common_ptr cinfo, int pool, boolean pre_zero,
                                JDIMENSION per_row, JDIMENSION rows, JDIMENSION)
{
    return RequestArray(cinfo, pool, pre_zero, per_row, rows, &BlockOf(cinfo)->sarrays);
}

jvirt_barray_ptr RequestBlocks(j_common_ptr cinfo, int pool, boolean pre_zero,
                               JDIMENSION per_row, JDIMENSION rows, JDIMENSION)
{
    return RequestArray(cinfo, pool, pre_zero, per_row, rows, &BlockOf(cinfo)->barrays);
}

// Every array is made whole at once (zeroed when asked), so an access is
// only an index.
template <typename Control>
void RealizeList(j_common_ptr cinfo, Control *list, size_t unit)
{
    for (Control *a = list; a; a = a->next)
        if (!a->rows) {
            a->rows = (decltype(a->rows))RowsAlloc(cinfo, JPOOL_IMAGE, a->per_row, a->row_count, unit);
            if (a->pre_zero)
                for (JDIMENSION k = 0; k < a->row_count; k++)
                    std::memset(a->rows[k], 0, a->per_row * unit);
        }
}

void RealizeArrays(j_common_ptr cinfo)
{
    RealizeList(cinfo, BlockOf(cinfo)->sarrays, sizeof(JSAMPLE));
    RealizeList(cinfo, BlockOf(cinfo)->barrays, sizeof(JBLOCK));
}

template <typename Control>
decltype(Control::rows) AccessArray(j_common_ptr cinfo, Control *a, JDIMENSION start, JDIMENSION count)
{
    if (!a->rows || (int64_t)start + count > a->row_count)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return a->rows + start;
}

JSAMPARRAY AccessSamples(j_common_ptr cinfo, jvirt_sarray_ptr a, JDIMENSION start,
                         JDIMENSION count, boolean)
{
    return AccessArray(cinfo, a, start, count);
}

JBLOCKARRAY AccessBlocks(j_common_ptr cinfo, jvirt_barray_ptr a, JDIMENSION start,
                         JDIMENSION count, boolean)
{
    return AccessArray(cinfo, a, start, count);
}

void FreeOwnPool(JpegBlock *b, int pool)
{
    for (PoolBlock *p = b->pools[pool]; p;) {
        PoolBlock *next = p->next;
        Heap_Free(p->raw);
        p = next;
    }
    b->pools[pool] = nullptr;
    if (pool == JPOOL_IMAGE) {
        b->sarrays = nullptr;
        b->barrays = nullptr;
    }
}

void FreePool(j_common_ptr cinfo, int pool)
{
    if (pool < 0 || pool >= JPOOL_NUMPOOLS)
        ERREXIT1(cinfo, JERR_BAD_POOL_ID, pool);
    FreeOwnPool(BlockOf(cinfo), pool);
    BlockOf(cinfo)->library_free_pool(cinfo, pool);
}

void SelfDestruct(j_common_ptr cinfo)
{
    JpegBlock *b = BlockOf(cinfo);
    for (int pool = JPOOL_NUMPOOLS - 1; pool >= 0; pool--)
        FreeOwnPool(b, pool);
    b->library_self_destruct(cinfo);
}

// The library made its memory manager with its first blocks; from here on
// every request comes to the engine heap.
void TakeMemory(JpegBlock *b)
{
    jpeg_memory_mgr *m = b->cinfo.mem;
    b->library_free_pool = m->free_pool;
    b->library_self_destruct = m->self_destruct;
    m->alloc_small = PoolAlloc;
    m->alloc_large = PoolAlloc;
    m->alloc_sarray = SampleRows;
    m->alloc_barray = BlockRows;
    m->request_virt_sarray = RequestSamples;
    m->request_virt_barray = RequestBlocks;
    m->realize_virt_arrays = RealizeArrays;
    m->access_virt_sarray = AccessSamples;
    m->access_virt_barray = AccessBlocks;
    m->free_pool = FreePool;
    m->self_destruct = SelfDestruct;
}

// ---- Errors ----

[[noreturn]] void ErrorExit(j_common_ptr cinfo) { std::longjmp(BlockOf(cinfo)->jump, 1); }
void SilentOutput(j_common_ptr) {}
void SilentEmit(j_common_ptr, int) {}

// ---- Source manager ----

JpegInstance *InstanceOf(j_decompress_ptr cinfo) { return ((JpegSource *)cinfo->src)->instance; }

void SourceNothing(j_decompress_ptr) {}

// Never supplies data: the glue refills the buffer before the next library
// call. When the library wants more than the whole data holds, a file
// decoded pass by pass gets an end-of-image marker, as a file reader gives
// a cut file, so that its last pass shows every row the scans reach; the
// result is still a failure.
boolean SourceFill(j_decompress_ptr cinfo)
{
    JpegInstance *j = InstanceOf(cinfo);
    if (j->pending_skip == 0 && j->consumed >= j->available && j->total >= 0 &&
        j->available >= j->total) {
        j->flags |= JPEG_ASKED_PAST_END;
        if (j->flags & JPEG_BY_PASS) {
            JpegSource *s = (JpegSource *)cinfo->src;
            s->buffer[0] = 0xFF;
            s->buffer[1] = JPEG_EOI;
            s->mgr.next_input_byte = s->buffer;
            s->mgr.bytes_in_buffer = 2;
            return TRUE;
        }
    }
    return FALSE;
}

void SourceSkip(j_decompress_ptr cinfo, long count)
{
    if (count <= 0)
        return;
    jpeg_source_mgr *src = cinfo->src;
    if ((size_t)count <= src->bytes_in_buffer) {
        src->next_input_byte += count;
        src->bytes_in_buffer -= (size_t)count;
        return;
    }
    JpegInstance *j = InstanceOf(cinfo);
    const int64_t rest = (int64_t)count - (int64_t)src->bytes_in_buffer;
    JpegSource *s = (JpegSource *)src;
    src->next_input_byte = s->buffer;
    src->bytes_in_buffer = 0;
    const int64_t there = (int64_t)j->available - j->consumed;
    if (there >= rest) {
        j->consumed += (int32_t)rest;
    } else {
        j->pending_skip = rest - there;
        j->consumed = j->available;
    }
}

// ---- The decompressor ----

void DestroyDecompressor(JpegInstance *j)
{
    if (!j->block)
        return;
    jpeg_destroy_decompress(&j->block->cinfo);
    Heap_Free(j->block);
    j->block = nullptr;
    j->row = nullptr;
}

// Makes the decompressor with its source manager: 1, or 0 when memory is
// short. Has its own jump: no library call runs under the caller's yet.
int MakeDecompressor(JpegInstance *j)
{
    JpegBlock *b = (JpegBlock *)Heap_Alloc((int64_t)sizeof(JpegBlock));
    if (!b)
        return 0;
    std::memset(b, 0, sizeof *b);
    b->cinfo.err = jpeg_std_error(&b->err);
    b->err.error_exit = ErrorExit;
    b->err.output_message = SilentOutput;
    b->err.emit_message = SilentEmit;
    if (setjmp(b->jump)) {
        jpeg_destroy_decompress(&b->cinfo);
        Heap_Free(b);
        return 0;
    }
    jpeg_CreateDecompress(&b->cinfo, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    TakeMemory(b);
    j_common_ptr c = (j_common_ptr)&b->cinfo;
    JpegSource *s = (JpegSource *)c->mem->alloc_small(c, JPOOL_PERMANENT, sizeof(JpegSource));
    s->mgr.init_source = SourceNothing;
    s->mgr.fill_input_buffer = SourceFill;
    s->mgr.skip_input_data = SourceSkip;
    s->mgr.resync_to_restart = jpeg_resync_to_restart;
    s->mgr.term_source = SourceNothing;
    s->mgr.next_input_byte = s->buffer;
    s->mgr.bytes_in_buffer = 0;
    b->cinfo.src = &s->mgr;
    j->block = b;
    j->output_format = j->decoder->output_format;
    return 1;
}

// The scale divisor for a target: the largest of 8, 4 and 2 whose scaled
// size is still at least the target on both sides; 1 when none is or no
// side has a target.
int32_t ScaleDivisor(int64_t width, int64_t height, int32_t max_width, int32_t max_height)
{
    if (max_width <= 0 && max_height <= 0)
        return 1;
    for (int32_t d : {8, 4, 2}) {
        const bool w_ok = max_width <= 0 || width + d - 1 >= (int64_t)max_width * d;
        const bool h_ok = max_height <= 0 || height + d - 1 >= (int64_t)max_height * d;
        if (w_ok && h_ok)
            return d;
    }
    return 1;
}

// A row of CMYK samples turned into RGB in place. The stored values are
// Adobe's inverted CMYK (255 minus the ink), as Photoshop writes them and
// as every reader takes four-channel files: a channel is its stored value
// scaled by the stored black, rounded.
void CmykToRgb(JSAMPLE *row, JDIMENSION width)
{
    for (JDIMENSION x = 0; x < width; x++) {
        const uint32_t c = row[4 * x], m = row[4 * x + 1], y = row[4 * x + 2], k = row[4 * x + 3];
        row[3 * x] = (JSAMPLE)((c * k + 127) / 255);
        row[3 * x + 1] = (JSAMPLE)((m * k + 127) / 255);
        row[3 * x + 2] = (JSAMPLE)((y * k + 127) / 255);
    }
}

// Reads rows into frame 0 from the library's output row; 1 when every row
// is out, 0 when the library suspended.
int ReadRows(JpegInstance *j)
{
    jpeg_decompress_struct *c = &j->block->cinfo;
    ImageRecord *r = (ImageRecord *)Heap_Lock(j->image);
    ImageFrame *f = &r->frame0;
    uint8_t *px = (uint8_t *)ImageFrame_LockPixels(f, nullptr, nullptr);
    const int32_t first = (int32_t)c->output_scanline;
    const int32_t width = f->width, height = f->height;
    while (c->output_scanline < c->output_height) {
        const int64_t y = c->output_scanline;
        if (jpeg_read_scanlines(c, j->row, 1) != 1)
            break;
        if (!px || y >= height)
            continue;
        if (y == j->unset_from)   // rows come in order from the top in every pass
            j->unset_from = (int32_t)y + 1;
        if (c->out_color_space == JCS_CMYK)
            CmykToRgb(j->row[0], c->output_width);
        const JSAMPLE *s = j->row[0];
        uint8_t *out = px + y * f->row_bytes;
        if (j->output_format == PIXEL_RGB565 || j->output_format == PIXEL_RGB555_KEYED) {
            const bool five = j->output_format == PIXEL_RGB555_KEYED;
            for (int32_t x = 0; x < width; x++, s += 3) {
                const uint16_t v = five ? (uint16_t)((s[0] >> 3) << 10 | (s[1] >> 3) << 5 | s[2] >> 3)
                                        : (uint16_t)((s[0] >> 3) << 11 | (s[1] >> 2) << 5 | s[2] >> 3);
                std::memcpy(out + 2 * x, &v, 2);
            }
        } else {
            for (int32_t x = 0; x < width; x++, s += 3) {
                const uint32_t v = (uint32_t)s[0] << 16 | (uint32_t)s[1] << 8 | s[2];
                std::memcpy(out + 4 * x, &v, 4);
            }
        }
    }
    // The changed band grows to take in the rows of this call.
    const int32_t last = (int32_t)c->output_scanline < height ? (int32_t)c->output_scanline : height;
    if (last > first) {
        if (f->changed_row_count == 0) {
            f->first_changed_row = first;
            f->changed_row_count = last - first;
        } else {
            const int32_t lo = first < f->first_changed_row ? first : f->first_changed_row;
            const int32_t end = f->first_changed_row + f->changed_row_count;
            f->first_changed_row = lo;
            f->changed_row_count = (last > end ? last : end) - lo;
        }
    }
    if (last > f->rows_complete)
        f->rows_complete = last;
    ImageFrame_UnlockPixels(f);
    Heap_Unlock(j->image);
    return c->output_scanline >= c->output_height;
}

// Frame 0 at the library's output size (kept when a pass-by-pass retry
// finds it made already). 0 when it cannot be had.
int MakeFrame(JpegInstance *j)
{
    jpeg_decompress_struct *c = &j->block->cinfo;
    ImageRecord *r = (ImageRecord *)Heap_Lock(j->image);
    const bool have = r->frame_count >= 1 && r->frame0.width == (int32_t)c->output_width &&
                      r->frame0.height == (int32_t)c->output_height && r->frame0.format == j->output_format;
    Heap_Unlock(j->image);
    if (!have) {
        if (!Image_InitFirstFrame(j->image, j->output_format, (int32_t)c->output_width,
                                  (int32_t)c->output_height))
            return 0;
        ImageFrame *f = Image_LockFrame(j->image, 0);
        f->rows_complete = f->first_changed_row = f->changed_row_count = 0;
        Image_UnlockFrame(j->image, 0);
        j->unset_from = 0;   // cleared where decoding leaves rows unwritten (ClearUnsetRows)
    }
    ((ImageRecord *)Heap_Lock(j->image))->loop_count = -2;
    Heap_Unlock(j->image);
    return 1;
}

// Runs the states until one suspends (0) or ends (9 or 3). Runs under the
// caller's jump.
int RunStates(JpegInstance *j, int32_t target_width, int32_t target_height)
{
    for (;;) {
        jpeg_decompress_struct *c = &j->block->cinfo;
        switch (j->state) {
        case JPEG_HEADER:
            if (jpeg_read_header(c, TRUE) == JPEG_SUSPENDED)
                return DECODE_PROGRESS;
            c->out_color_space = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK
                                     ? JCS_CMYK : JCS_RGB;
            c->dct_method = j->decoder->dct == 1 ? JDCT_IFAST : JDCT_ISLOW;
            c->do_fancy_upsampling = j->decoder->upsampling != 0;
            if (jpeg_has_multiple_scans(c)) {
                if (!(j->flags & (JPEG_ONE_PASS | JPEG_BY_PASS)) && j->total >= 0 &&
                    j->available >= j->total) {
                    j->flags |= JPEG_ONE_PASS;
                } else {
                    c->buffered_image = TRUE;
                    j->flags |= JPEG_BY_PASS;
                }
            }
            c->scale_num = 1;
            c->scale_denom = (unsigned)ScaleDivisor(c->image_width, c->image_height,
                                                    target_width, target_height);
            // A picture whose frame would be refused is refused before the
            // library allocates for it.
            jpeg_calc_output_dimensions(c);
            if (PixelFormat_RowBytes(j->output_format, (int32_t)c->output_width) *
                    (int64_t)c->output_height > PIXEL_MAX_BLOCK_BYTES)
                return DECODE_FAILED;
            j->state = JPEG_START;
            break;
        case JPEG_START:
            if (!jpeg_start_decompress(c))
                return DECODE_PROGRESS;
            if (!MakeFrame(j))
                return DECODE_FAILED;
            j->row = c->mem->alloc_sarray((j_common_ptr)c, JPOOL_IMAGE,
                                          c->output_width * (JDIMENSION)c->output_components, 1);
            j->state = c->buffered_image ? JPEG_PASS_START : JPEG_ROWS;
            break;
        case JPEG_ROWS:
            if (!ReadRows(j))
                return DECODE_PROGRESS;
            j->state = JPEG_FINISH;
            break;
        case JPEG_FINISH:
            if (!jpeg_finish_decompress(c))
                return DECODE_PROGRESS;
            DestroyDecompressor(j);
            if (j->flags & JPEG_ASKED_PAST_END) {   // a cut file, shown as far as it goes
                j->state = JPEG_FAILED;
                return DECODE_FAILED;
            }
            j->state = JPEG_DONE;
            return DECODE_LAST_FRAME;
        case JPEG_PASS_START: {
            // Show the latest scan the data reaches.
            int status;
            do
                status = jpeg_consume_input(c);
            while (status != JPEG_SUSPENDED && status != JPEG_REACHED_EOI);
            if (!jpeg_start_output(c, c->input_scan_number > 0 ? c->input_scan_number : 1))
                return DECODE_PROGRESS;
            j->state = JPEG_PASS_ROWS;
            break;
        }
        case JPEG_PASS_ROWS:
            if (!ReadRows(j))
                return DECODE_PROGRESS;
            j->state = JPEG_PASS_FINISH;
            break;
        case JPEG_PASS_FINISH:
            if (!jpeg_finish_output(c))
                return DECODE_PROGRESS;
            j->state = jpeg_input_complete(c) ? JPEG_FINISH : JPEG_PASS_START;
            break;
        default:
            return DECODE_FAILED;
        }
    }
}

enum Feed : int { FEED_RUN, FEED_MORE, FEED_FAIL };

// Hands the library what this call adds: a pending skip, then as many new
// bytes as the input buffer takes.
Feed FeedInput(JpegInstance *j)
{
    const bool whole = j->total >= 0 && j->available >= j->total;
    if (j->pending_skip > 0) {
        const int64_t there = (int64_t)j->available - j->consumed;
        if (there <= j->pending_skip)
            return whole ? FEED_FAIL : FEED_MORE;
        j->consumed += (int32_t)j->pending_skip;
        j->pending_skip = 0;
    }
    if (j->consumed < j->available) {
        JpegSource *s = (JpegSource *)j->block->cinfo.src;
        const size_t kept = s->mgr.bytes_in_buffer;
        std::memmove(s->buffer, s->mgr.next_input_byte, kept);
        const int64_t room = kInputBytes - (int64_t)kept;
        const int64_t there = (int64_t)j->available - j->consumed;
        const int64_t n = room < there ? room : there;
        if (n <= 0)
            return FEED_FAIL;   // one segment larger than the buffer
        std::memcpy(s->buffer + kept, j->data + j->consumed, (size_t)n);
        j->consumed += (int32_t)n;
        s->mgr.next_input_byte = s->buffer;
        s->mgr.bytes_in_buffer = kept + (size_t)n;
        return FEED_RUN;
    }
    return whole ? FEED_RUN : FEED_MORE;
}

// One decode call before the final adjustment of its result.
int Run(JpegInstance *j, const uint8_t *data, int32_t available, int32_t total,
        int32_t target_width, int32_t target_height)
{
    j->data = data;
    j->total = total;
    j->available = available;
    for (;;) {
        bool failed = false;
        if (j->state == JPEG_CREATE) {
            if (!MakeDecompressor(j)) {
                j->state = JPEG_FAILED;
                return DECODE_FAILED;
            }
            j->state = JPEG_HEADER;
        }
        if (!j->block)
            return j->state == JPEG_DONE ? DECODE_DONE : DECODE_FAILED;
        ((JpegSource *)j->block->cinfo.src)->instance = j;
        if ((j->flags & (JPEG_ASKED_PAST_END | JPEG_BY_PASS)) == JPEG_ASKED_PAST_END) {
            failed = true;
        } else {
            const Feed feed = FeedInput(j);
            if (feed == FEED_MORE)
                return DECODE_MORE_DATA;
            failed = feed == FEED_FAIL;
        }
        if (!failed) {
            if (setjmp(j->block->jump)) {
                const int code = j->block->err.msg_code;
                DestroyDecompressor(j);
                if (code == JERR_OUT_OF_MEMORY) {
                    j->state = JPEG_FAILED;
                    return DECODE_FAILED;
                }
                failed = true;
            } else {
                const int r = RunStates(j, target_width, target_height);
                if (r != DECODE_FAILED)
                    return r;
                failed = true;
            }
        }
        // The failure step: a progressive file that failed in one pass is
        // decoded again pass by pass, so that the scans received show.
        DestroyDecompressor(j);
        if ((j->flags & (JPEG_ONE_PASS | JPEG_BY_PASS)) != JPEG_ONE_PASS) {
            j->state = JPEG_FAILED;
            return DECODE_FAILED;
        }
        j->flags = JPEG_ONE_PASS | JPEG_BY_PASS;
        j->state = JPEG_CREATE;
        j->consumed = 0;
        j->pending_skip = 0;
    }
}

// Rows of a new frame 0 that no decoding has written are cleared, once,
// when a decode call returns waiting for data or ended, so that they show
// no old memory; later calls write over cleared rows.
void ClearUnsetRows(JpegInstance *j)
{
    if (j->unset_from == kNothingUnset)
        return;
    ImageFrame *f = Image_LockFrame(j->image, 0);
    if (j->unset_from < f->height) {
        const PixelRect rest = {0, j->unset_from, f->width, f->height - j->unset_from};
        Decoder_ClearFrame(f, &rest);
    }
    Image_UnlockFrame(j->image, 0);
    j->unset_from = kNothingUnset;
}

uint32_t Be16(const uint8_t *p) { return (uint32_t)p[0] << 8 | p[1]; }

}  // namespace

// ---- Interface ----

int Jpeg_ScanHeader(const uint8_t *data, int64_t length, int32_t *width, int32_t *height)
{
    if (length < 2)
        return PROBE_NEED_MORE;
    if (data[0] != 0xFF || data[1] != 0xD8)
        return PROBE_NO;
    int64_t w = 0, h = 0, at = 0;
    for (;;) {
        while (at < length && data[at] != 0xFF)
            at++;
        while (at < length && data[at] == 0xFF)
            at++;
        if (at >= length)
            return PROBE_NEED_MORE;
        const uint8_t marker = data[at++];
        if ((marker >= 0xD0 && marker <= 0xD8) || marker == 0x01)
            continue;
        if (marker == 0xD9 || marker == 0xDA)
            break;
        if (at + 2 > length)
            return PROBE_NEED_MORE;
        const int64_t L = Be16(data + at);
        if (at + L > length)
            return PROBE_NEED_MORE;
        const uint8_t *seg = data + at;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2 || marker == 0xC9 || marker == 0xCA) {
            if (L < 8)
                return PROBE_NO;
            h = Be16(seg + 3);
            w = Be16(seg + 5);
        } else if (marker == 0xDC) {
            if (L < 4)
                return PROBE_NO;
            h = Be16(seg + 2);
        }
        if (L < 2)
            return PROBE_NO;   // a length that counts not even itself would not move on
        at += L;
    }
    if (w < 1 || h < 1)
        return PROBE_NO;
    *width = (int32_t)w;
    *height = (int32_t)h;
    return PROBE_MATCH;
}

int JpegDecoder_Probe(const uint8_t *data, int32_t available, int32_t total, int32_t max_width,
                      int32_t max_height, int32_t *width, int32_t *height)
{
    int32_t w = 0, h = 0;
    int r = Jpeg_ScanHeader(data, available, &w, &h);
    if (r == PROBE_NEED_MORE && total >= 0 && available >= total)
        return PROBE_NO;
    if (r != PROBE_MATCH)
        return r;
    const int32_t d = ScaleDivisor(w, h, max_width, max_height);
    *width = (int32_t)(((int64_t)w + d - 1) / d);
    *height = (int32_t)(((int64_t)h + d - 1) / d);
    return PROBE_MATCH;
}

HeapHandle JpegDecoder_Create(const ImageDecoder *decoder)
{
    HeapHandle h = Heap_AllocHandle((int64_t)sizeof(JpegInstance), 0);
    Heap_Trim();
    if (!h)
        return nullptr;
    JpegInstance *j = (JpegInstance *)Heap_Lock(h);
    std::memset(j, 0, sizeof *j);
    j->decoder = (const JpegDecoderRecord *)decoder;
    j->state = JPEG_CREATE;
    j->total = -1;
    j->unset_from = kNothingUnset;
    Heap_Unlock(h);
    return h;
}

void JpegDecoder_Destroy(HeapHandle instance)
{
    if (!instance)
        return;
    DestroyDecompressor((JpegInstance *)Heap_Lock(instance));
    Heap_Unlock(instance);
    Heap_FreeHandleAndBlock(instance);
}

int JpegDecoder_Decode(HeapHandle instance, HeapHandle image, const uint8_t *data,
                       int32_t available, int32_t total, int32_t target_width,
                       int32_t target_height)
{
    JpegInstance *j = (JpegInstance *)Heap_Lock(instance);
    j->image = image;
    int r = Run(j, data, available < 0 ? 0 : available, total, target_width, target_height);
    if (r & DECODE_DONE) {
        ImageRecord *rec = (ImageRecord *)Heap_Lock(image);
        if (rec->frame_count == 1)
            rec->frame0.flags |= IMAGE_FRAME_COMPLETE;
        Heap_Unlock(image);
    } else if (r == DECODE_PROGRESS && j->consumed >= j->available && j->total > j->available) {
        r = DECODE_MORE_DATA;
    }
    // While the caller is to call again at once the rows stay as they are:
    // a picture whose data is all there is then never cleared.
    if (r != DECODE_PROGRESS)
        ClearUnsetRows(j);
    Heap_Unlock(instance);
    return r;
}
