// package_data.h: a streaming container of items in checksummed chunks.
//
// A producer hands the writer a sequence of items, each a run of untagged
// values (integers, booleans, byte strings, UTF-8 texts) and optional raw
// data streams; the writer frames them into chunks behind a 16-byte file
// header and hands the bytes to an output function in pieces. The reader
// takes bytes from an input function, checks each chunk's Adler-32 before
// anything of it is read, and hands the items to a consumer. Both sides
// work in a movable window that holds little more than 4096 bytes plus
// one chunk, and both drivers can be called again after they returned -2
// or -3 (output full, input missing) and resume where they stopped.
//
// File (numbers little-endian):
//   OFFSET SIZE  DESCRIPTION
//   0      4     00 00 00 00
//   4      8     "QVPKDDAT"
//   12     1     1 (format version)
//   13     1     0
//   14     2     0 (not checked)
// then chunks back to back, each a 16-byte header {u32 type, u32 payload
// length, u32 Adler-32 of the payload, 4 reserved bytes} and its payload.
// Type: class in the high 16 bits (0 descriptor, 1 item, 2 data stream),
// bits in the low 16 (1 start, 2 last, 4 aborted item). The first chunk is
// the descriptor 0x00000003: version, revision, third word, name length
// (at most 35) and the name. Data chunks are at most 1024 bytes with
// their header.
//
// Codes: 0 done; -1 failure; -2 would block (writer: flush first; reader:
// more input); -3 as -2; -6 out of memory; -8 bad data; -9 end.
#pragma once

#include <cstdint>

#include "engine/base/grow_buffer.h"

enum : int {
    PKD_OK = 0,
    PKD_FAIL = -1,
    PKD_BLOCKED = -2,
    PKD_WAITING = -3,
    PKD_NO_MEMORY = -6,
    PKD_BAD_DATA = -8,
    PKD_END = -9,
};

// Value kinds.
enum : int32_t {
    PKD_INTEGER = 0,    // u32
    PKD_BOOLEAN = 1,    // u32 0 or 1
    PKD_BYTES = 2,      // u32 length, the bytes
    PKD_TEXT = 3,       // u32 length, the text in UTF-8 (no NUL)
};

// Chunk types.
enum : uint32_t {
    PKD_CHUNK_START = 1,
    PKD_CHUNK_LAST = 2,
    PKD_CHUNK_ABORTED = 4,
    PKD_CLASS_DESCRIPTOR = 0x00000000,
    PKD_CLASS_ITEM = 0x00010000,
    PKD_CLASS_DATA = 0x00020000,
};

constexpr int32_t PKD_NAME_MAX = 35;
constexpr int32_t PKD_HEADER_SIZE = 16;
constexpr int32_t PKD_WINDOW_LIMIT = 4096;     // the writer asks for a flush beyond this
constexpr int32_t PKD_DATA_CHUNK = 1024;       // a data chunk with its header, at most
constexpr int64_t PKD_MAX_CHUNK = 1 << 24;     // the reader refuses longer chunks
extern const uint8_t PkdSignature[12];         // the first 12 bytes of every file

struct PkdHeader {
    const char *name;             // points to name_text once copied
    uint32_t version;
    uint32_t revision;
    uint32_t third;
    char name_text[PKD_NAME_MAX + 1];
};

// A value: kinds 0 and 1 use `number`; kinds 2 and 3 `address` and
// `length`; kind 3 also `charset` (a CharsetId; 32 is UTF-8).
struct PkdValue {
    uint32_t number;
    const void *address;
    int32_t length;
    int32_t charset;
};

// The window: a movable GrowBuffer and positions in it (byte offsets from
// its first byte, except total).
struct PkdWindow {
    GrowBuffer buffer;
    int64_t total;     // stream offset of the window's end
    int32_t used;      // bytes held
    int32_t chunk;     // header of the open (writer) or current (reader) chunk
    int32_t cur;       // current position
    int32_t end;       // writer: end of written data; reader: end of the current chunk's payload
};

// Writer flags.
enum : uint32_t {
    PKDW_FILE_HEADER = 1,
    PKDW_DESCRIPTOR = 2,
    PKDW_END_MARKED = 4,
    PKDW_DESCRIPTOR_BEGUN = 8,
};

// The output takes up to count bytes and says how many in *taken: 0, or a
// negative code (-2 or -3: call again later).
typedef int (*PkdOutputFn)(void *context, const uint8_t *bytes, int32_t count, int32_t *taken);

struct PkdWriter {
    uint32_t flags;            // PKDW_*
    PkdWindow window;
    int32_t flushable;         // bytes at the window's front that belong to finished chunks
    uint32_t adler;            // running Adler-32 of the open chunk's payload
    void *output_context;
    PkdOutputFn output;
    PkdHeader header;
    int32_t mark;              // position to return to
    uint32_t mark_adler;       // the Adler-32 value at the mark
};

// Reader flags.
enum : uint32_t {
    PKDR_FILE_HEADER = 1,
    PKDR_DESCRIPTOR = 2,
    PKDR_INPUT_ENDED = 4,
    PKDR_VERIFIED = 8,
    PKDR_FIRST_CHUNK = 16,
    PKDR_HEADER_PENDING = 32,
};

// The input puts up to room bytes into buffer and says how many in *got:
// 0, -9 when the input has ended, or another negative code (-2 or -3:
// call again later).
typedef int (*PkdInputFn)(void *context, uint8_t *buffer, int32_t room, int32_t *got);

struct PkdReader {
    uint32_t flags;            // PKDR_*
    PkdWindow window;
    int32_t consumed;          // bytes at the window's front that the next fill may drop
    void *input_context;
    PkdInputFn input;
    uint8_t *lock_address;     // the window while a consumer holds it locked, else null
    PkdHeader header;
    int32_t mark;              // position to return to
};

// The operations through which producers, consumers and the drivers reach
// a writer or a reader; each receives the ops record first.
struct PkdWriterOps {
    PkdWriter *writer;
    int (*set_header)(PkdWriterOps *ops, const PkdHeader *header);
    int (*item)(PkdWriterOps *ops, int op);
    int (*mark)(PkdWriterOps *ops, int op);
    int (*put_value)(PkdWriterOps *ops, int32_t kind, const PkdValue *value);
    int (*put_data)(PkdWriterOps *ops, const void *bytes, int32_t count, int last, int32_t *taken);
    void (*set_end)(PkdWriterOps *ops);
    int (*flush)(PkdWriterOps *ops);
};

struct PkdReaderOps {
    PkdReader *reader;
    void (*get_header)(PkdReaderOps *ops, PkdHeader *header);
    int (*next_item)(PkdReaderOps *ops);
    int (*lock)(PkdReaderOps *ops, int op);
    int (*get_value)(PkdReaderOps *ops, int32_t kind, PkdValue *value);
    int (*get_data)(PkdReaderOps *ops, void *destination, int32_t count, int32_t *got);
    int (*fill)(PkdReaderOps *ops);
};

// Items are opaque words of the producer or consumer; 0 is none.
typedef uintptr_t PkdItem;

// A producer: `next` receives the previous item (0 before the first) and
// replaces it: 0, or -9 after the last (releasing the previous one
// itself). `write` writes the item's values between mark 0 and mark 1
// (mark 2 and the code when a value fails).
struct PkdProducer {
    void *context;
    void (*describe)(PkdProducer *self, PkdHeader *header);
    int (*next)(PkdProducer *self, PkdItem *item);
    void (*release)(PkdProducer *self, PkdItem item);
    int (*write)(PkdProducer *self, PkdItem item, PkdWriterOps *ops);
};

// A consumer: `read_item` locks the reader (lock 0), takes the values and
// unlocks with 1 (success) or 2 (read again after a fill). release_item
// may be null; how = 1 at the end, 2 after a failure.
struct PkdConsumer {
    void *context;
    int (*new_item)(PkdConsumer *self, PkdItem *item);
    int (*read_item)(PkdConsumer *self, PkdItem item, PkdReaderOps *ops);
    void (*release_item)(PkdConsumer *self, PkdItem item, int how);
};

enum : uint32_t {
    PKD_STATE_MASK = 0x0F,
    PKD_NO_MORE = 0x10,       // no more items (writer) or the input has ended (reader)
};

// A run of the writer or the reader.
struct PkdTransfer {
    uint32_t state;            // PKD_STATE_MASK bits and PKD_NO_MORE
    PkdProducer *producer;     // writer side
    PkdConsumer *consumer;     // reader side
    void *ops;                 // PkdWriterOps or PkdReaderOps
    PkdItem item;              // current item, 0 none
};

// The Adler-32 checksum of RFC 1950 continued over count bytes; null bytes
// or a count below 1 leave it as it was. Every chunk starts at 1.
uint32_t Adler32_Update(uint32_t state, const void *bytes, int32_t count);

// ---- Writer side ----

// Sets up the writer (a 1024-byte movable window) and its ops record.
// 1, or 0 when the window cannot be had.
[[nodiscard]] int PkdWriter_Init(PkdWriter *writer, PkdWriterOps *ops, PkdOutputFn output, void *context);
void PkdWriter_Free(PkdWriter *writer);
// Starts a transfer: describes the producer's header to the writer. 1 or 0.
int PkdFile_BeginTransfer(PkdTransfer *transfer, PkdProducer *producer, PkdWriterOps *ops);
// 0 finished; -2/-3 suspended (call again when the output can take more);
// -1 or -6 failed.
int PkdFile_RunWriter(PkdTransfer *transfer);

int PkdWriter_SetHeader(PkdWriterOps *ops, const PkdHeader *header);
// op 0 begins an item, 1 ends it, 2 aborts it; the code of the steps.
int PkdWriter_Item(PkdWriterOps *ops, int op);
// op 0 and 1 set the mark at the current position; 2 returns to it.
int PkdWriter_Mark(PkdWriterOps *ops, int op);
int PkdWriter_PutValue(PkdWriterOps *ops, int32_t kind, const PkdValue *value);
// Appends raw data as a data stream; *taken says how much was accepted,
// also when -2 comes back (call again with the rest after a flush).
int PkdWriter_PutData(PkdWriterOps *ops, const void *bytes, int32_t count, int last, int32_t *taken);
void PkdWriter_SetEnd(PkdWriterOps *ops);
// Hands the finished chunks to the output: 0; -9 once all is handed over
// after the end was marked; or the output's code.
int PkdWriter_Flush(PkdWriterOps *ops);

// ---- Reader side ----

// Sets up the reader (a 1024-byte movable window), its ops record and a
// transfer in its start state. 1, or 0 when the window cannot be had.
[[nodiscard]] int PkdReader_Init(PkdReader *reader, PkdReaderOps *ops, PkdInputFn input, void *context,
                                 PkdTransfer *transfer, PkdConsumer *consumer);
void PkdReader_Free(PkdReader *reader);
// 0 finished; -2/-3 suspended (call again when more input is there); -1
// or -6 failed.
int PkdFile_RunReader(PkdTransfer *transfer);

void PkdReader_GetHeader(PkdReaderOps *ops, PkdHeader *header);
int PkdReader_NextItem(PkdReaderOps *ops);
// op 0 locks the window and marks the position; 1 unlocks; 2 returns to
// the mark and unlocks.
int PkdReader_Lock(PkdReaderOps *ops, int op);
// Kinds 2 and 3 point into the locked window (valid until it is unlocked).
int PkdReader_GetValue(PkdReaderOps *ops, int32_t kind, PkdValue *value);
int PkdReader_GetData(PkdReaderOps *ops, void *destination, int32_t count, int32_t *got);
int PkdReader_Fill(PkdReaderOps *ops);
