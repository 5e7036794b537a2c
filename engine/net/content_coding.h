// content_coding.h: decoders of the HTTP content codings gzip (x-gzip) and
// deflate, through zlib, pulled in pieces from the raw body.
//
// The HTTP stream's header reader makes a ContentDecoder of the coding's kind
// (none when the request asked for identity); its body reader then pulls
// decoded bytes through decoder->ops->read, and the decoder pulls raw body
// bytes (after chunked decoding) through the ContentSource. zlib allocates
// from the engine heap (Heap_ZlibAlloc / Heap_ZlibFree).
//
// Usage:
//     ContentDecoder *d = ContentDecoder_Create(ContentCoding_KindFromName(name, length));
//     r = d->ops->read(d, &source, buffer, size, &count);   // -2 with count, or an error
//     ... until the source's state reads STREAM_BODY_COMPLETE after a call;
//     if (!ContentDecoder_IsComplete(d)) the body was cut off: keep it as incomplete
//     ContentDecoder_Destroy(d);
#pragma once

#include <cstdint>

#include "engine/base/status.h"

struct z_stream_s;

// Decoder kinds.
enum : int32_t { CODING_IDENTITY = 0, CODING_DEFLATE = 1, CODING_GZIP = 2 };

// The coded data is corrupt (also a gzip trailer whose CRC or length does not match).
enum : int { CODING_CORRUPT = ST_HTTP_ERROR };

// States of the HTTP stream as the decoder reads and sets them.
enum : int { STREAM_BODY_READING = 18, STREAM_BODY_COMPLETE = 19 };

// The raw body under a decoder: the HTTP stream's body reader and its state.
struct ContentSource {
    void *stream;  // the HttpStream
    // Copies up to size raw body bytes (chunked coding removed) and sets
    // *count: -2 or -3 (nothing more now; -3: a socket notice will come),
    // 0 at the end of the body, another negative code on failure.
    int (*read_body)(void *stream, char *buffer, int32_t size, int32_t *count);
    // The stream's state: STREAM_BODY_READING while its body is read,
    // STREAM_BODY_COMPLETE once the raw body is complete.
    int (*get_state)(void *stream);
    void (*set_state)(void *stream, int state);
};

struct ContentDecoder;

// The operations of a kind (slot order: init, header step, read, free).
struct ContentDecoderOps {
    int (*init)(ContentDecoder *decoder);                        // 1, or 0 on failure
    int (*header_step)(ContentDecoder *decoder, const ContentSource *source);  // 0 header done, or a code
    // Up to size decoded bytes into output (null: dropped). -2 with *count
    // bytes delivered; -3 nothing delivered and the source waits; -1, -6,
    // CODING_CORRUPT or the source's error code.
    int (*read)(ContentDecoder *decoder, const ContentSource *source, char *output, int32_t size,
                int32_t *count);
    void (*free)(ContentDecoder *decoder);                       // releases the zlib state
};

enum : int { CODING_BUFFER_SIZE = 4096 };

// One decoder, made by ContentDecoder_Create for one response body and freed
// with ContentDecoder_Destroy. An identity decoder is allocated only up to
// zlib (it needs the kind and the operations alone).
struct ContentDecoder {
    int32_t kind;                         // CODING_*
    const ContentDecoderOps *ops;         // the kind's operations
    // -- kinds deflate and gzip only --
    z_stream_s *zlib;                     // the inflater (fixed heap block), null until made
    uint8_t input[CODING_BUFFER_SIZE];    // raw bytes: the header being examined, then zlib's input
    uint8_t output[CODING_BUFFER_SIZE];   // decoded bytes waiting for the caller
    int32_t input_capacity;               // CODING_BUFFER_SIZE
    int32_t output_capacity;              // CODING_BUFFER_SIZE
    int32_t waiting;                      // decoded bytes at the front of output
    int32_t spare;                        // unused
    int32_t state;                        // 0 new, 1-14 gzip header, 15 header read, 16 inflating,
                                          // 17 raw input ended, 18 only output left, 19 finished
    uint8_t gzip_flags;                   // the gzip header's flags byte
    int8_t raw_ended;                     // 1 once the raw body has ended
    int8_t stream_end;                    // 1 once zlib reached the end of the coded data
    int8_t complete;                      // 1 once the coded data ended properly (gzip: trailer checked)
    int32_t counter;                      // bytes left of a gzip header field being skipped
    int32_t held;                         // raw bytes in input while the header is examined
    uint32_t crc;                         // gzip: CRC32 of the decoded bytes so far
    uint32_t decoded_size;                // gzip: decoded bytes so far, modulo 2^32
    int32_t trailer_count;                // gzip: trailer bytes read, 0..8
    uint8_t trailer[8];                   // gzip: CRC32 and size, little-endian
};

// The kind for a Content-Encoding value: gzip and x-gzip CODING_GZIP,
// deflate CODING_DEFLATE, identity CODING_IDENTITY (all without case); -1
// for codings the engine cannot decode.
int ContentCoding_KindFromName(const char *name, int32_t length);

// A new decoder of the kind, or null when memory runs out or zlib fails.
ContentDecoder *ContentDecoder_Create(int32_t kind);
// Frees the zlib state and the decoder.
void ContentDecoder_Destroy(ContentDecoder *decoder);
// 1 when the decoder has finished and its coded data ended properly; 0 for
// a body cut off before the end of its coded data (it must be kept as
// incomplete, never as a whole copy). Identity decoders answer 1.
int ContentDecoder_IsComplete(const ContentDecoder *decoder);

// The operations of the deflate and gzip kinds.
[[nodiscard]] int ContentDecoder_NewInflater(ContentDecoder *decoder, int window_bits);
int ContentDecoder_SniffDeflate(ContentDecoder *decoder, const ContentSource *source);
int ContentDecoder_SkipGzipHeader(ContentDecoder *decoder, const ContentSource *source);
int ContentDecoder_Read(ContentDecoder *decoder, const ContentSource *source, char *output,
                        int32_t size, int32_t *count);
void ContentDecoder_Free(ContentDecoder *decoder);
