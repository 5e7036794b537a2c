// content_coding.cpp: gzip and deflate decoders over zlib.
//
// A decoder runs through its states in order:
//   0 new -> 1..14 gzip header (deflate: the sniff, no states) -> 15 header
//   read -> 16 inflating -> 17 raw input ended -> 18 only decoded output
//   left -> 19 finished.
// The stream's body counts as complete only after the decoder reached 19
// and said so by setting the stream's state: while the decoder works it
// puts the stream back to "reading" whenever the raw body is complete, so
// that the stream's reader keeps calling until every byte is delivered.
//
// Deflate bodies come both zlib-wrapped and raw; the sniff looks at the
// first bytes. gzip headers are skipped by a byte-at-a-time walk that
// survives between calls; the deflate data is inflated raw, and the
// trailer (CRC32 and length of the decoded data) is read and checked
// afterwards. A body whose raw input ends before the end of the coded data
// (or before a whole, matching trailer) is delivered as far as it goes
// without an error and reported incomplete by ContentDecoder_IsComplete.
#include "content_coding.h"

#include <cassert>
#include <cstddef>

#include <zlib.h>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"

enum : uint8_t {
    GZIP_FHCRC = 0x02,
    GZIP_FEXTRA = 0x04,
    GZIP_FNAME = 0x08,
    GZIP_FCOMMENT = 0x10,
    GZIP_RESERVED = 0xE0,
};

enum : int32_t {
    CD_NEW = 0,
    CD_HEADER_DONE = 15,
    CD_INFLATING = 16,
    CD_INPUT_ENDED = 17,
    CD_OUTPUT_LEFT = 18,
    CD_FINISHED = 19,
};

// ---- Identity ----

static int identity_init(ContentDecoder *) { return 1; }
static int identity_header(ContentDecoder *, const ContentSource *) { return 0; }
static void identity_free(ContentDecoder *) {}

static int identity_read(ContentDecoder *, const ContentSource *source, char *output, int32_t size,
                         int32_t *count)
{
    *count = 0;
    return source->read_body(source->stream, output, size, count);
}

// ---- Life cycle ----

static int deflate_init(ContentDecoder *decoder)
{
    decoder->input_capacity = decoder->output_capacity = CODING_BUFFER_SIZE;
    return 1;
}

static int gzip_init(ContentDecoder *decoder)
{
    deflate_init(decoder);
    decoder->crc = (uint32_t)crc32(0L, Z_NULL, 0);
    return ContentDecoder_NewInflater(decoder, -15);
}

static const ContentDecoderOps kOps[3] = {
    {identity_init, identity_header, identity_read, identity_free},
    {deflate_init, ContentDecoder_SniffDeflate, ContentDecoder_Read, ContentDecoder_Free},
    {gzip_init, ContentDecoder_SkipGzipHeader, ContentDecoder_Read, ContentDecoder_Free},
};

int ContentCoding_KindFromName(const char *name, int32_t length)
{
    Str_Trim(&name, &length);
    if (Str_EqualNoCase(name, length, "gzip", 4) || Str_EqualNoCase(name, length, "x-gzip", 6))
        return CODING_GZIP;
    if (Str_EqualNoCase(name, length, "deflate", 7))
        return CODING_DEFLATE;
    if (Str_EqualNoCase(name, length, "identity", 8))
        return CODING_IDENTITY;
    return -1;
}

ContentDecoder *ContentDecoder_Create(int32_t kind)
{
    if (kind < CODING_IDENTITY || kind > CODING_GZIP)
        return nullptr;
    int64_t size = kind == CODING_IDENTITY ? (int64_t)offsetof(ContentDecoder, zlib)
                                           : (int64_t)sizeof(ContentDecoder);
    ContentDecoder *decoder = (ContentDecoder *)Heap_Alloc(size);
    if (!decoder)
        return nullptr;
    Mem_Set(decoder, 0, (int32_t)size);
    decoder->kind = kind;
    decoder->ops = &kOps[kind];
    if (!decoder->ops->init(decoder)) {
        Heap_Free(decoder);
        return nullptr;
    }
    return decoder;
}

void ContentDecoder_Free(ContentDecoder *decoder)
{
    if (!decoder->zlib)
        return;
    inflateEnd(decoder->zlib);
    Heap_Free(decoder->zlib);
    decoder->zlib = nullptr;
}

void ContentDecoder_Destroy(ContentDecoder *decoder)
{
    if (!decoder)
        return;
    decoder->ops->free(decoder);
    Heap_Free(decoder);
}

int ContentDecoder_IsComplete(const ContentDecoder *decoder)
{
    if (decoder->kind == CODING_IDENTITY)
        return 1;
    return decoder->state == CD_FINISHED && decoder->complete;
}

int ContentDecoder_NewInflater(ContentDecoder *decoder, int window_bits)
{
    z_stream *z = (z_stream *)Heap_Alloc((int64_t)sizeof(z_stream));
    if (!z)
        return 0;
    Mem_Set(z, 0, (int32_t)sizeof(*z));
    z->zalloc = Heap_ZlibAlloc;
    z->zfree = Heap_ZlibFree;
    if (inflateInit2(z, window_bits) != Z_OK) {
        Heap_Free(z);
        return 0;
    }
    z->next_in = decoder->input;
    z->avail_in = 0;
    z->next_out = decoder->output;
    z->avail_out = (uInt)decoder->output_capacity;
    decoder->zlib = z;
    return 1;
}

// ---- Raw input ----

// Reads raw body bytes into buffer and notes the end of the raw body: a
// read answering 0, or nothing while the stream is no longer reading its
// body. A stream that reports its body complete is put back to reading.
static int read_raw(ContentDecoder *decoder, const ContentSource *source, uint8_t *buffer,
                    int32_t size, int32_t *count)
{
    *count = 0;
    int r = source->read_body(source->stream, (char *)buffer, size, count);
    if (*count < 0 || r < -3 || r > 0)
        *count = 0;
    if (r == 0 || (r == ST_NOT_YET && *count == 0 && source->get_state(source->stream) != STREAM_BODY_READING))
        decoder->raw_ended = 1;
    if (source->get_state(source->stream) == STREAM_BODY_COMPLETE) {
        decoder->raw_ended = 1;
        source->set_state(source->stream, STREAM_BODY_READING);
    }
    return r;
}

// The answer of a header step that needs more bytes than it holds.
static int header_wait(const ContentDecoder *decoder, int read_result)
{
    if (decoder->raw_ended)
        return ST_FAIL;
    return read_result == ST_WAITING ? ST_WAITING : ST_NOT_YET;
}

// ---- Deflate: wrapped or raw ----

int ContentDecoder_SniffDeflate(ContentDecoder *decoder, const ContentSource *source)
{
    int r = ST_NOT_YET;
    if (!decoder->raw_ended && decoder->held < decoder->input_capacity) {
        int32_t n = 0;
        r = read_raw(decoder, source, decoder->input + decoder->held,
                     decoder->input_capacity - decoder->held, &n);
        if (r != 0 && r != ST_NOT_YET && r != ST_WAITING)
            return r;
        decoder->held += n;
    }
    const uint8_t *b = decoder->input;
    if (decoder->held < 2)
        return header_wait(decoder, r);
    int wrapped = (b[0] * 256 + b[1]) % 31 == 0 && (b[0] & 0x8F) == 8;
    if (wrapped) {
        if (decoder->held < 5)
            return header_wait(decoder, r);
        // A raw stored block whose length bytes happen to look like a zlib header.
        if (b[1] + b[2] * 256 + b[3] + b[4] * 256 == 65535)
            wrapped = 0;
    }
    if (!ContentDecoder_NewInflater(decoder, wrapped ? 15 : -15))
        return ST_NO_MEMORY;
    decoder->zlib->next_in = decoder->input;
    decoder->zlib->avail_in = (uInt)decoder->held;
    decoder->held = 0;
    decoder->state = CD_HEADER_DONE;
    return 0;
}

// ---- gzip header ----

// Moves past header fields that are absent or already skipped (no byte is read).
static void settle_gzip_state(ContentDecoder *decoder)
{
    for (;;) {
        switch (decoder->state) {
        case 6:
            if (decoder->gzip_flags & GZIP_FEXTRA)
                return;
            decoder->state = 9;
            break;
        case 8:
            if (decoder->counter > 0)
                return;
            decoder->state = 9;
            break;
        case 9:
            decoder->state = (decoder->gzip_flags & GZIP_FNAME) ? 10 : 11;
            break;
        case 11:
            decoder->state = (decoder->gzip_flags & GZIP_FCOMMENT) ? 12 : 13;
            break;
        case 13:
            decoder->counter = 2;
            decoder->state = (decoder->gzip_flags & GZIP_FHCRC) ? 14 : CD_HEADER_DONE;
            break;
        case 14:
            if (decoder->counter > 0)
                return;
            decoder->state = CD_HEADER_DONE;
            break;
        default:
            return;
        }
    }
}

// Walks one header byte. 0, or -1 for a header that is no gzip header.
static int walk_gzip_byte(ContentDecoder *decoder, uint8_t b)
{
    switch (decoder->state) {
    case 1: if (b != 0x1F) return ST_FAIL; decoder->state = 2; break;
    case 2: if (b != 0x8B) return ST_FAIL; decoder->state = 3; break;
    case 3: if (b != 8) return ST_FAIL; decoder->state = 4; break;  // deflate
    case 4:
        if (b & GZIP_RESERVED)
            return ST_FAIL;
        decoder->gzip_flags = b;
        decoder->counter = 6;  // modification time, extra flags, operating system
        decoder->state = 5;
        break;
    case 5: if (--decoder->counter == 0) decoder->state = 6; break;
    case 6: decoder->counter = b; decoder->state = 7; break;
    case 7: decoder->counter |= b << 8; decoder->state = 8; break;
    case 8: case 14: decoder->counter--; break;
    case 10: if (b == 0) decoder->state = 11; break;
    case 12: if (b == 0) decoder->state = 13; break;
    default: assert(!"gzip header walk in a state that reads no byte");
    }
    settle_gzip_state(decoder);
    return 0;
}

int ContentDecoder_SkipGzipHeader(ContentDecoder *decoder, const ContentSource *source)
{
    int32_t at = 0;
    while (decoder->state < CD_HEADER_DONE) {
        if (at == decoder->held) {
            at = decoder->held = 0;
            if (decoder->raw_ended)
                return ST_FAIL;  // the body ended inside the header
            int32_t n = 0;
            int r = read_raw(decoder, source, decoder->input, decoder->input_capacity, &n);
            if (r != 0 && r != ST_NOT_YET && r != ST_WAITING)
                return r;
            decoder->held = n;
            if (n == 0)
                return header_wait(decoder, r);
            continue;
        }
        int r = walk_gzip_byte(decoder, decoder->input[at++]);
        if (r != 0)
            return r;
    }
    decoder->held -= at;
    Mem_Move(decoder->input, decoder->input + at, decoder->held);
    decoder->zlib->next_in = decoder->input;
    decoder->zlib->avail_in = (uInt)decoder->held;
    decoder->held = 0;
    return 0;
}

// ---- Inflating ----

// The end of the decoded data: only output is left, or nothing at all.
static void end_of_data(ContentDecoder *decoder)
{
    decoder->state = decoder->waiting > 0 ? CD_OUTPUT_LEFT : CD_FINISHED;
}

static uint32_t le32(const uint8_t *b)
{
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

// Reads the gzip trailer from the input and checks it. 1 progress, 0 none, or an error.
static int read_trailer(ContentDecoder *decoder)
{
    z_stream *z = decoder->zlib;
    int progress = 0;
    while (z->avail_in > 0 && decoder->trailer_count < 8) {
        decoder->trailer[decoder->trailer_count++] = *z->next_in++;
        z->avail_in--;
        progress = 1;
    }
    if (decoder->trailer_count == 8) {
        if (le32(decoder->trailer) != decoder->crc || le32(decoder->trailer + 4) != decoder->decoded_size)
            return CODING_CORRUPT;
        decoder->complete = 1;
        end_of_data(decoder);  // bytes after the trailer are not read
        return 1;
    }
    if (decoder->raw_ended && z->avail_in == 0)
        end_of_data(decoder);  // cut off inside the trailer
    return progress;
}

// One run of inflate into the free part of the output buffer. 1 progress,
// 0 none, or an error code.
static int inflate_some(ContentDecoder *decoder)
{
    z_stream *z = decoder->zlib;
    if (decoder->stream_end)
        return read_trailer(decoder);
    uInt in_before = z->avail_in;
    uint8_t *out = decoder->output + decoder->waiting;
    uInt room = (uInt)(decoder->output_capacity - decoder->waiting);
    z->next_out = out;
    z->avail_out = room;
    int zr = inflate(z, Z_NO_FLUSH);
    uInt produced = room - z->avail_out;
    if (decoder->kind == CODING_GZIP && produced > 0) {
        decoder->crc = (uint32_t)crc32(decoder->crc, out, produced);
        decoder->decoded_size += produced;
    }
    decoder->waiting += (int32_t)produced;
    if (decoder->state == CD_HEADER_DONE)
        decoder->state = CD_INFLATING;
    int progress = produced > 0 || z->avail_in != in_before;
    switch (zr) {
    case Z_OK:
        return progress;
    case Z_STREAM_END:
        decoder->stream_end = 1;
        if (decoder->kind == CODING_GZIP)
            return 1;  // the trailer follows
        decoder->complete = 1;
        end_of_data(decoder);
        return 1;
    case Z_BUF_ERROR:
        if (z->avail_in > 0)
            return CODING_CORRUPT;
        if (decoder->raw_ended)
            end_of_data(decoder);  // cut off: nothing more can be decoded
        return progress;
    case Z_MEM_ERROR:
        return ST_NO_MEMORY;
    default:
        return CODING_CORRUPT;
    }
}

// Hands waiting output to the caller. Returns the bytes given.
static int32_t deliver(ContentDecoder *decoder, char *output, int32_t room)
{
    int32_t n = decoder->waiting < room ? decoder->waiting : room;
    if (n <= 0)
        return 0;
    if (output)
        Mem_Copy(output, decoder->output, n);
    decoder->waiting -= n;
    Mem_Move(decoder->output, decoder->output + n, decoder->waiting);
    return n;
}

int ContentDecoder_Read(ContentDecoder *decoder, const ContentSource *source, char *output,
                        int32_t size, int32_t *count)
{
    if (decoder->kind == CODING_IDENTITY)  // its record ends before the zlib fields
        return identity_read(decoder, source, output, size, count);
    *count = 0;
    if (decoder->state == CD_FINISHED) {
        source->set_state(source->stream, STREAM_BODY_COMPLETE);
        return ST_NOT_YET;
    }
    if (decoder->state < CD_HEADER_DONE) {
        if (decoder->state == CD_NEW)
            decoder->state = 1;
        int r = decoder->ops->header_step(decoder, source);
        if (r != 0)
            return r;
        decoder->state = CD_HEADER_DONE;
        source->set_state(source->stream, STREAM_BODY_READING);
        return ST_NOT_YET;
    }
    z_stream *z = decoder->zlib;
    int32_t delivered = 0;
    for (;;) {
        if (decoder->raw_ended && decoder->state >= CD_HEADER_DONE && decoder->state < CD_INPUT_ENDED)
            decoder->state = CD_INPUT_ENDED;
        int progress = 0;
        int32_t n = deliver(decoder, output ? output + delivered : nullptr, size - delivered);
        delivered += n;
        progress |= n > 0;
        if (delivered >= size)
            break;
        if (decoder->waiting == 0 && decoder->state == CD_OUTPUT_LEFT) {
            decoder->state = CD_FINISHED;
            break;
        }
        if (decoder->state < CD_OUTPUT_LEFT && decoder->waiting < decoder->output_capacity &&
            (z->avail_in > 0 || decoder->raw_ended)) {
            int r = inflate_some(decoder);
            if (r < 0) {
                decoder->state = CD_FINISHED;
                return r;
            }
            if (r > 0)
                continue;  // deliver what it made, then go on
        }
        if (decoder->state < CD_INPUT_ENDED && z->avail_in == 0 && !decoder->raw_ended) {
            int32_t got = 0;
            int r = read_raw(decoder, source, decoder->input, decoder->input_capacity, &got);
            if (got > 0) {
                z->next_in = decoder->input;
                z->avail_in = (uInt)got;
                progress = 1;
            }
            if (r != 0 && r != ST_NOT_YET && r != ST_WAITING) {
                decoder->state = CD_FINISHED;
                return r;
            }
            if (got == 0 && !decoder->raw_ended) {
                *count = delivered;
                return (r == ST_WAITING && delivered == 0) ? ST_WAITING : ST_NOT_YET;
            }
        }
        if (!progress)
            break;
    }
    *count = delivered;
    return ST_NOT_YET;
}
