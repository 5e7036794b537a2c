// post_body.h: request bodies (form submissions, raw body texts) and their reader.
//
// A PostBody holds what a request sends: the fields and files of a form in
// form order, or a body text given whole. It is built once by its creator
// and never changes afterwards; holders share it by reference count (every
// holder owns one reference and drops it with PostBody_Release).
//
// Nobody reads the items directly: a PostBodyReader encodes them (as
// application/x-www-form-urlencoded, text/plain, multipart/form-data or a
// single part) in pieces of at most POST_BODY_BUFFER_SIZE bytes, so that a
// large file is never held in memory.
//
// Usage (the sender's loop):
//     PostBodyReader *reader = PostBodyReader_Create(body);   // 0: no memory, bad body
//     int32_t length = PostBodyReader_Measure(reader);        // Content-Length; < 0: refuse
//     for (;;) {
//         int status = PostBodyReader_Fill(reader);           // 0 all produced, -2 more
//         if (status != 0 && status != -2) fail;
//         if (reader->waiting == 0) break;                    // everything taken
//         n = send(reader->buffer + reader->read_offset, reader->waiting);
//         reader->read_offset += n;  reader->waiting -= n;
//     }
//     PostBodyReader_Free(reader);
// To send the body again from the start (a retry on a new connection),
// call PostBodyReader_Rewind: the boundary, and so the composed
// Content-Type line, stay the same.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/net/host_net.h"

// Mode bits of a PostBody.
enum : uint32_t {
    POST_BODY_ITEMS = 0x1,       // built from items (fields and files)
    POST_BODY_RAW = 0x2,         // the body text was given whole
    POST_BODY_HAS_PATH = 0x4,    // holds a file item with a path: never equals another body
};

// Kinds (encodings) of a PostBody.
enum : uint32_t {
    POST_KIND_URLENCODED = 1,    // application/x-www-form-urlencoded
    POST_KIND_PLAIN = 2,         // text/plain: name=value CR LF
    POST_KIND_MULTIPART = 4,     // multipart/form-data
    POST_KIND_SINGLE = 8,        // the first item's value or file contents alone
};

// Type bytes of the stored items.
enum : uint8_t { POST_ITEM_FIELD = 0x01, POST_ITEM_FILE = 0x02 };

enum : int32_t {
    POST_BODY_BUFFER_SIZE = 1460,   // a reader's output buffer (one TCP segment)
    POST_BOUNDARY_LENGTH = 42,      // characters of a generated boundary
};

// One request body, in a movable block reached through its HeapHandle.
// Stored bodies (the HTTP cache's index) keep {mode, kind, length} and the
// item data byte for byte, so the item layout below is a stored format.
//
// Item data: items follow one another with no gap; every length is 4
// bytes, most significant first; texts are stored unchanged.
//   field: name length, name, 0x01, value length, value
//   file:  name length, name, 0x02, file-name length, file name,
//          content-type length, content type, path length (path bytes + 1),
//          path, a 0 byte
struct PostBody {
    uint32_t mode;        // POST_BODY_* bits
    uint32_t kind;        // POST_KIND_*
    int32_t length;       // bytes of item data (or of the raw text) in data
    int32_t references;   // holders; starts at 1, freed at 0
    HeapHandle data;      // the items or the raw text; capacity may exceed length
};

// The encoder over one body. A fixed block owned by one user at a time (a
// stream, or PostBody_Serialize). The sender takes `waiting` bytes from
// buffer + read_offset and moves read_offset and waiting by what it took;
// a fill starts again at the buffer's start whenever waiting is 0.
struct PostBodyReader {
    int32_t step;           // where the encoder stands: 0 at an item start, 26 finished
    HeapHandle body;        // the PostBody; one reference
    int32_t position;       // bytes of the body's data consumed
    uint8_t *buffer;        // fixed block of buffer_size bytes
    int32_t buffer_size;    // POST_BODY_BUFFER_SIZE
    int32_t read_offset;    // first byte in buffer not yet taken by the sender
    int32_t waiting;        // bytes produced and not yet taken
    HandleString boundary;  // multipart only, without the leading "--"; 0 otherwise
    int32_t item_type;      // type byte of the current item, 0 between items
    HostFile file;          // the file part being read, -1 none
    int32_t piece_length;   // bytes left of the current name, value or text piece
    // What the last measurement found, so that sending can hold the files to it.
    int32_t measured;       // total bytes measured, -1 not measured
    HeapHandle file_sizes;  // int64 bytes of each file item in order (measured), 0 none
    int32_t file_index;     // file items begun since the start
    int64_t file_left;      // bytes still expected of the open file, -1 not checked
    int32_t failure;        // sticky failure code of a fill, 0 none
};

// ---- Bodies ----

// A new body with one reference and empty item data. Mode POST_BODY_ITEMS
// or POST_BODY_RAW (POST_BODY_HAS_PATH may ride along); kind one
// POST_KIND_*. 0 when out of memory or for an unknown mode or kind.
HeapHandle PostBody_Create(uint32_t mode, uint32_t kind);
// One reference more (for each new holder).
void PostBody_AddRef(HeapHandle body);
// One reference less; at 0 the data and the record are freed. Null is ignored.
void PostBody_Release(HeapHandle body);
// 1 when a and b are the same handle, or when a holds no file path and
// both have the same mode, kind, length and data bytes; else 0.
int PostBody_Equal(HeapHandle a, HeapHandle b);

// Appends a field item. 0; -1 for a raw body; -6 out of memory; -8 for a
// negative length. The body is unchanged on failure. The texts must not lie
// in an unlocked movable block.
[[nodiscard]] int PostBody_AddField(HeapHandle body, const char *name, int32_t name_length,
                                    const char *value, int32_t value_length);
// Appends a file item (path: the engine path of the chosen file, empty
// when none was chosen; a non-empty path sets POST_BODY_HAS_PATH). 0; -1
// for a raw body or a kind other than multipart or single part; -6; -8.
[[nodiscard]] int PostBody_AddFile(HeapHandle body, const char *name, int32_t name_length,
                                   const char *file_name, int32_t file_name_length,
                                   const char *content_type, int32_t content_type_length,
                                   const char *path, int32_t path_length);
// Copies the text as the body of a raw body. 0; -1 for a body built from
// items or one that already has data, and for a multipart text without a
// line break; -8 for a multipart text whose first line is shorter than 2
// bytes or does not begin with "--"; -6.
[[nodiscard]] int PostBody_SetRaw(HeapHandle body, const char *text, int32_t length);
// The whole encoded body in one new block: 0 with *handle_out (the
// caller's; Heap_FreeHandleAndBlock) and *length_out, or the reader's
// failure code (-6 out of memory, -1 a file that cannot be read, -8 bad
// item data) with nothing held.
[[nodiscard]] int PostBody_Serialize(HeapHandle body, HeapHandle *handle_out, int32_t *length_out);

// ---- Readers ----

// A reader at the body's start, holding one reference on it; multipart
// bodies get their boundary here (generated ones from the host's secret
// random source). 0 when out of memory, when no random bytes can be had,
// or for a raw multipart text whose first line does not begin with "--".
PostBodyReader *PostBodyReader_Create(HeapHandle body);
// Closes an open file, drops the body reference, frees everything. Null is ignored.
void PostBodyReader_Free(PostBodyReader *reader);
// The number of bytes the body encodes to, with files at their current
// sizes; the reader is left at the start and later fills are held to these
// sizes. -1 when a file cannot be read or the total passes 2^31 - 1, -6
// out of memory, -8 bad item data.
[[nodiscard]] int32_t PostBodyReader_Measure(PostBodyReader *reader);
// Produces the next bytes after those waiting: 0 when the whole body has
// been produced, -2 while more remains (the buffer is full), or a failure
// that stays until the reader is rewound: -1 a file that cannot be opened
// or read, or whose size differs from the measured one (found before the
// body reaches its measured length); -8 bad item data.
[[nodiscard]] int PostBodyReader_Fill(PostBodyReader *reader);
// Back to the start: nothing waiting, any file closed, failure cleared;
// the boundary and the measured sizes are kept.
void PostBodyReader_Rewind(PostBodyReader *reader);
