// package_data.cpp: the package-data writer and reader and their drivers.
//
// The window (a movable GrowBuffer) holds the bytes between the output or
// input and the chunk being worked on; it is locked only while bytes are
// copied (and, on the reader side, while a consumer reads an item), so the
// heap may move it in between. Positions are offsets from its first byte.
//
// Writer: chunks are written in place (header first, rewritten with the
// length and checksum when the chunk ends); `flushable` covers the finished
// chunks at the front, which the flush hands to the output and then drops.
// Reader: a chunk's checksum is verified over its whole payload before any
// of it is read; `consumed` covers what the next fill may drop.
//
// Drivers (the state in the transfer's low 4 bits, 1 = finished):
//   writer: 2 next item, 3 begin item, 4 write item, 5 end item, 6/7/8 flush
//           and go back to 4/3/5
//   reader: 2 next item, 3 read item, 4/5 fill and go back to 2/3
// A -2 or -3 from the output or input returns from the driver with the
// state kept, so that the next call resumes the same step.
//
// Divisions: window; writer steps and operations; writer driver; reader
// steps and operations; reader driver.
#include "engine/base/package_data.h"

#include <zlib.h>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"

// The first 12 of the 16 bytes that open a package. write_file_header follows them with a 1 and
// three zeros; check_header compares the 12 and then the next two bytes, and leaves the last two
// unread.
const uint8_t PkdSignature[12] = {0, 0, 0, 0, 'Q', 'V', 'P', 'K', 'D', 'D', 'A', 'T'};

uint32_t Adler32_Update(uint32_t state, const void *bytes, int32_t count)
{
    // Returning the state for a null pointer matters: zlib's adler32 answers a null buffer with
    // its start value 1, which would throw away the sum so far. An empty value may come with a
    // null address.
    if (!bytes || count < 1)
        return state;
    return (uint32_t)adler32(state, (const Bytef *)bytes, (uInt)count);
}

namespace {

// ---------------------------------------------------------------- window

uint32_t get_u32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24); }

// Least significant byte first whatever the machine, as get_u32 reads it: 0x01020304 is stored as
// 04 03 02 01.
void put_u32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// The address holds until the matching unlock. Locks must nest: PkdReader_Lock keeps one while
// window_read and verify_chunk take and give back their own inside it.
uint8_t *lock(PkdWindow *w) { return (uint8_t *)w->buffer.address(w->buffer.reference, 1); }
void unlock(PkdWindow *w) { (void)w->buffer.address(w->buffer.reference, 0); }

int window_init(PkdWindow *w)
{
    // `total` counts the bytes put into the window since the start. discard leaves it alone, so it
    // equals `used` only while nothing has been dropped from the front; both file header steps
    // rely on that.
    w->total = 0;
    w->used = w->chunk = w->cur = w->end = 0;
    return GrowBuffer_Init(&w->buffer, 1024, GROW_BUFFER_MOVABLE);
}

// Moves cur (whence 0 from the start, 1 from cur, 2 from used, else to 0);
// a position beyond used grows the window. 1, or 0 when it cannot grow.
int seek(PkdWindow *w, int64_t offset, int whence)
{
    int64_t base = whence == 0 ? 0 : whence == 1 ? w->cur : whence == 2 ? w->used : 0;
    int64_t position = whence >= 0 && whence <= 2 ? base + offset : 0;
    if (position < 0)
        position = 0;
    // Leaves space for the 16 spare bytes asked for below, so that sizes and positions stay within
    // 32 bits. Nothing has changed yet when this refuses.
    if (position > INT32_MAX - 64)
        return 0;
    // The bytes gained count as used at once but hold nothing meaningful; the caller has to fill
    // them or truncate them away.
    if (position > w->used) {
        if (!GrowBuffer_Fit(&w->buffer, position + 16))
            return 0;
        w->total += position - w->used;
        w->used = (int32_t)position;
    }
    w->cur = (int32_t)position;
    return 1;
}

// The first three words of the 16-byte header; the fourth is written as 0 and not read back. The
// upper 16 bits of `type` are the chunk's class, the lower 16 its PKD_CHUNK_ bits.
struct ChunkHeader {
    uint32_t type, length, adler;
};

// The chunk header at end (at_end) or at chunk: 1, or 0 when fewer than
// 16 bytes follow that position.
int read_chunk_header(PkdWindow *w, int at_end, ChunkHeader *h)
{
    int32_t at = at_end ? w->end : w->chunk;
    // Both bounds are needed: `chunk` goes negative once its header has been dropped from the
    // front, and the reader's `end` lies past `used` while a payload is still arriving.
    if (at < 0 || at > w->used || w->used - at < PKD_HEADER_SIZE)
        return 0;
    const uint8_t *p = lock(w) + at;
    *h = ChunkHeader{get_u32(p), get_u32(p + 4), get_u32(p + 8)};
    unlock(w);
    return 1;
}

int write_chunk_header(PkdWindow *w, uint32_t type, uint32_t length, uint32_t adler)
{
    if (w->chunk < 0 || w->used - w->chunk < PKD_HEADER_SIZE)
        return 0;
    // The chunk is addressed by offset under a fresh lock, since the heap may have moved the
    // window after the seek that made the room.
    uint8_t *p = lock(w) + w->chunk;
    put_u32(p, type);
    put_u32(p + 4, length);
    put_u32(p + 8, adler);
    put_u32(p + 12, 0);
    unlock(w);
    return 1;
}

// Copies up to count bytes from cur: 0 with *n, or -2 when cur = used.
int window_read(PkdWindow *w, void *destination, int32_t count, int32_t *n)
{
    *n = 0;
    if (w->cur >= w->used)
        return PKD_BLOCKED;
    int32_t take = count < w->used - w->cur ? count : w->used - w->cur;
    if (take > 0) {
        Mem_Copy(destination, lock(w) + w->cur, take);
        unlock(w);
        w->cur += take;
    }
    *n = take;
    return PKD_OK;
}

// Cuts the tail, as if the bytes had not been added: `total` shrinks too, unlike in discard. With
// used 100 and total 300, a cut to 60 leaves used 60 and total 260. `cur` and `end` are pulled
// back to the new length and `chunk` to no more than `cur`; the writer's `flushable` is not
// touched.
void truncate(PkdWindow *w, int32_t length)
{
    if (length > w->used)
        length = w->used;
    if (length < 0)
        length = 0;
    if (w->cur > length)
        w->cur = length;
    w->total -= w->used - length;
    w->used = length;
    if (w->end > length)
        w->end = length;
    if (w->chunk > w->cur)
        w->chunk = w->cur;
}

// Drops count bytes from the front; every position (and the mark) follows.
void discard(PkdWindow *w, int32_t count, int32_t *mark)
{
    // Bytes at or after `cur` are still needed, so no more than `cur` is dropped and `cur` cannot
    // go negative. `chunk` can, when its header goes.
    if (count > w->cur)
        count = w->cur;
    if (count <= 0)
        return;
    uint8_t *p = lock(w);
    Mem_Move(p, p + count, w->used - count);
    unlock(w);
    w->used -= count;
    w->chunk -= count;
    w->cur -= count;
    w->end -= count;
    *mark = *mark > count ? *mark - count : 0;
}

// ---------------------------------------------------------------- writer steps

int write_file_header(PkdWriter *wr)
{
    PkdWindow *w = &wr->window;
    // The file header belongs at offset 0 of the output, so it is refused once any byte has passed
    // through the window.
    if (w->total != 0)
        return PKD_FAIL;
    int32_t at = w->cur;
    if (!seek(w, PKD_HEADER_SIZE, 1))
        return PKD_NO_MEMORY;
    uint8_t *p = lock(w) + at;
    Mem_Copy(p, PkdSignature, 12);
    p[12] = 1;
    p[13] = p[14] = p[15] = 0;
    unlock(w);
    // begin_chunk opens at `end`, so the first chunk will start right after these 16 bytes.
    w->chunk = w->end = w->cur;
    return PKD_OK;
}

// Opens a chunk at `end` with a provisional header: length 0 and checksum 1, the Adler-32 of no
// bytes. The chunk before must have been closed with end_chunk, because `chunk` moves on and its
// header can no longer be rewritten. The mark moves to the new payload's start, so a return to the
// mark does not cross into an earlier chunk.
int begin_chunk(PkdWriter *wr, uint32_t type)
{
    PkdWindow *w = &wr->window;
    if (!(wr->flags & PKDW_FILE_HEADER)) {
        int code = write_file_header(wr);
        if (code)
            return code;
        wr->flags |= PKDW_FILE_HEADER;
    }
    w->chunk = w->cur = w->end;
    // Not held to PKD_WINDOW_LIMIT as append is: opening a chunk adds just a header, so this step
    // does not answer PKD_BLOCKED.
    if (!seek(w, PKD_HEADER_SIZE, 1))
        return PKD_NO_MEMORY;
    if (!write_chunk_header(w, type, 0, 1))
        return PKD_FAIL;
    w->end = w->cur;
    wr->adler = wr->mark_adler = 1;
    wr->mark = w->cur;
    return PKD_OK;
}

// Adds all n bytes to the open chunk or none of them, so a refused call can be repeated as it was.
// The running checksum covers the payload only, not the header.
int append(PkdWriter *wr, const void *bytes, int32_t n)
{
    PkdWindow *w = &wr->window;
    if (!(wr->flags & PKDW_FILE_HEADER))
        return PKD_FAIL;
    // The limit is tested against what the window already holds, so one large append may go past
    // it. PKD_BLOCKED promises that a flush will make room; with no finished chunk to flush,
    // waiting would not help, and the answer is PKD_NO_MEMORY.
    if (w->used > PKD_WINDOW_LIMIT)
        return wr->flushable > 0 ? PKD_BLOCKED : PKD_NO_MEMORY;
    int32_t at = w->cur;
    if (n < 0 || !seek(w, n, 1))
        return PKD_NO_MEMORY;
    if (n > 0) {
        Mem_Copy(lock(w) + at, bytes, n);
        unlock(w);
    }
    w->end = w->cur;
    wr->adler = Adler32_Update(wr->adler, bytes, n);
    return PKD_OK;
}

int append_u32(PkdWriter *wr, uint32_t value)
{
    uint8_t b[4];
    put_u32(b, value);
    return append(wr, b, 4);
}

// Rewrites the open chunk's header with the bits, length and checksum: 1 or 0.
int end_chunk(PkdWriter *wr, uint32_t bits)
{
    PkdWindow *w = &wr->window;
    ChunkHeader h;
    // The bits are added to those set when the chunk was opened, so a descriptor ends up with both
    // its start and last bits. The length leaves the header out: a chunk at 16 whose `end` is 52
    // has 52 - 16 - 16 = 20 payload bytes.
    if (!read_chunk_header(w, 0, &h) ||
        !write_chunk_header(w, h.type | (bits & 0xFFFF), (uint32_t)(w->end - w->chunk - PKD_HEADER_SIZE), wr->adler))
        return 0;
    // From here the flush may hand the chunk out and drop it. Until this line an open chunk stays
    // in the window, as its header is still to be rewritten.
    wr->flushable = w->cur;
    return 1;
}

// Drops what was appended since the mark. The checksum goes back together with the bytes;
// otherwise the closed chunk would carry a sum over bytes it no longer has.
void return_to_mark(PkdWriter *wr)
{
    wr->window.cur = wr->mark;
    truncate(&wr->window, wr->mark);
    wr->adler = wr->mark_adler;
}

int write_descriptor(PkdWriter *wr)
{
    // The flag keeps a repeated call from opening a second descriptor chunk: return_to_mark below
    // empties the payload but leaves the chunk open, and the retry writes its fields from the
    // first one.
    if (!(wr->flags & PKDW_DESCRIPTOR_BEGUN)) {
        int code = begin_chunk(wr, PKD_CLASS_DESCRIPTOR | PKD_CHUNK_START);
        if (code)
            return code;
        wr->flags |= PKDW_DESCRIPTOR_BEGUN;
    }
    int32_t length = Str_Length(wr->header.name_text);
    uint8_t head[16];
    put_u32(head, wr->header.version);
    put_u32(head + 4, wr->header.revision);
    put_u32(head + 8, wr->header.third);
    // The payload is three header words, the name's length and the name without a terminator: a
    // name of 5 bytes makes 16 + 5 = 21.
    put_u32(head + 12, (uint32_t)length);
    int code = append(wr, head, 16);
    if (!code)
        code = append(wr, wr->header.name_text, length);
    if (code) {
        return_to_mark(wr);
        return code;
    }
    return end_chunk(wr, PKD_CHUNK_LAST) ? PKD_OK : PKD_FAIL;
}

// The class of the open chunk. The result has a meaning only when *ok is 1, because the header is
// not filled in otherwise; callers test *ok first.
uint32_t open_class(PkdWindow *w, int *ok)
{
    ChunkHeader h;
    *ok = read_chunk_header(w, 0, &h);
    return h.type & 0xFFFF0000u;
}

}  // namespace

// ---------------------------------------------------------------- writer operations

int PkdWriter_SetHeader(PkdWriterOps *ops, const PkdHeader *header)
{
    PkdHeader *own = &ops->writer->header;
    own->version = header->version;
    own->revision = header->revision;
    own->third = header->third;
    // A null name counts as empty, and a longer one is cut to PKD_NAME_MAX bytes, the most that
    // read_descriptor accepts. The text is copied, so the caller's header need not outlive the
    // call.
    int32_t length = header->name ? Str_Length(header->name) : 0;
    if (length > PKD_NAME_MAX)
        length = PKD_NAME_MAX;
    if (length > 0)
        Mem_Copy(own->name_text, header->name, length);
    own->name_text[length] = 0;
    own->name = own->name_text;
    return 1;
}

// Operation 0 begins an item, 1 ends it, 2 aborts it. Values and data go between 0 and 1. The
// first item begun also brings out the descriptor, through it the file header, so the order in the
// output is file header, descriptor, items.
int PkdWriter_Item(PkdWriterOps *ops, int op)
{
    PkdWriter *wr = ops->writer;
    int ok = 0;
    switch (op) {
    case 0:
        // Set only after the descriptor is complete, so a call that was blocked in the middle of
        // it comes back here.
        if (!(wr->flags & PKDW_DESCRIPTOR)) {
            int code = write_descriptor(wr);
            if (code)
                return code;
            wr->flags |= PKDW_DESCRIPTOR;
        }
        return begin_chunk(wr, PKD_CLASS_ITEM | PKD_CHUNK_START);
    case 1: {
        // A data stream still open ends first; the item then ends in a
        // chunk of its own. After a -2 from that chunk's bytes, the retry
        // finds the item chunk open and only ends it.
        uint32_t cls = open_class(&wr->window, &ok);
        if (!ok)
            return PKD_FAIL;
        // After a finished data stream PkdWriter_PutData has already opened an item chunk, so this
        // branch is for a stream that was not given its last piece.
        if (cls != PKD_CLASS_ITEM) {
            if (!end_chunk(wr, PKD_CHUNK_LAST))
                return PKD_FAIL;
            int code = begin_chunk(wr, PKD_CLASS_ITEM);
            if (!code)
                code = append_u32(wr, 0);
            if (code)
                return code;
        }
        return end_chunk(wr, PKD_CHUNK_LAST) ? PKD_OK : PKD_FAIL;
    }
    case 2:
        // Only the open chunk can be taken back; earlier chunks of the item may already be with
        // the output. The cut also brings `end` back to the chunk's start, where the empty aborted
        // chunk takes its place. Its result is dropped, as the item is being given up anyway.
        truncate(&wr->window, wr->window.chunk);
        if (begin_chunk(wr, PKD_CLASS_ITEM | PKD_CHUNK_ABORTED) == PKD_OK)
            (void)end_chunk(wr, 0);
        return PKD_OK;
    default:
        return PKD_FAIL;
    }
}

int PkdWriter_Mark(PkdWriterOps *ops, int op)
{
    PkdWriter *wr = ops->writer;
    // Both operations set the mark; 2 drops what came after it. A producer can mark before a group
    // of values and go back when one of them is blocked. Opening a chunk sets a new mark, so marks
    // do not reach across chunks.
    if (op == 0 || op == 1) {
        wr->mark = wr->window.cur;
        wr->mark_adler = wr->adler;
        return PKD_OK;
    }
    if (op == 2) {
        return_to_mark(wr);
        return PKD_OK;
    }
    return PKD_FAIL;
}

// An integer or a boolean takes one 4-byte word, bytes and text a length word and then the bytes;
// text is stored as UTF-8. The kind itself is not stored, so the reader must ask for the same
// kinds in the same order.
int PkdWriter_PutValue(PkdWriterOps *ops, int32_t kind, const PkdValue *value)
{
    PkdWriter *wr = ops->writer;
    switch (kind) {
    case PKD_INTEGER:
        return append_u32(wr, value->number);
    case PKD_BOOLEAN:
        return append_u32(wr, value->number ? 1 : 0);
    case PKD_BYTES:
    case PKD_TEXT:
        break;
    default:
        return PKD_BAD_DATA;
    }
    if (value->length < 0 || (value->length > 0 && !value->address))
        return PKD_FAIL;
    if (kind == PKD_BYTES || value->charset == CHARSET_UTF8) {
        // Two appends: when the second is refused, the length word is already in the chunk. The
        // caller has to return to a mark set before the value and put the value again whole.
        int code = append_u32(wr, (uint32_t)value->length);
        return code ? code : append(wr, value->address, value->length);
    }
    CharsetRange range{(const char *)value->address, value->length};
    // A first pass without a destination gives the size to allocate. Both passes take the range by
    // pointer, so it is built anew before the second.
    int32_t bound = Charset_Convert(nullptr, &range, CHARSET_UTF8, value->charset);
    if (bound < 0)
        return bound == ST_NO_MEMORY ? PKD_NO_MEMORY : PKD_FAIL;
    // At least one byte, so that empty text does not ask for a block of size 0.
    char *converted = (char *)Heap_Alloc(bound > 0 ? bound : 1);
    if (!converted)
        return PKD_NO_MEMORY;
    range = CharsetRange{(const char *)value->address, value->length};
    int32_t n = Charset_Convert(converted, &range, CHARSET_UTF8, value->charset);
    // The length stored is that of the converted text, which can differ both from value->length
    // and from the bound.
    int code = n < 0 ? (n == ST_NO_MEMORY ? PKD_NO_MEMORY : PKD_FAIL) : append_u32(wr, (uint32_t)n);
    if (!code)
        code = append(wr, converted, n);
    Heap_Free(converted);
    return code;
}

// Adds a piece of the item's data stream, split over as many chunks as it needs. *taken counts the
// bytes accepted whatever the result, so after PKD_BLOCKED the caller goes on from bytes + *taken.
// Each call must bring at least one byte, the one with `last` set too.
int PkdWriter_PutData(PkdWriterOps *ops, const void *bytes, int32_t count, int last, int32_t *taken)
{
    PkdWriter *wr = ops->writer;
    PkdWindow *w = &wr->window;
    *taken = 0;
    int ok = 0;
    if (count <= 0 || !bytes)
        return PKD_FAIL;
    uint32_t cls = open_class(w, &ok);
    if (!ok)
        return PKD_FAIL;
    // The stream's first piece closes the item chunk, without the last bit since the item goes on,
    // and opens a data chunk with the start bit. Later pieces find the data chunk open and join
    // it.
    if (cls != PKD_CLASS_DATA) {
        (void)end_chunk(wr, 0);
        int code = begin_chunk(wr, PKD_CLASS_DATA | PKD_CHUNK_START);
        if (code)
            return code;
    }
    const uint8_t *p = (const uint8_t *)bytes;
    while (count > 0) {
        // `end - chunk` includes the header, so PKD_DATA_CHUNK bounds the whole chunk and a full
        // one carries PKD_DATA_CHUNK - 16 bytes. When nothing is left, the chunk is closed and a
        // continuation without the start bit is opened.
        int32_t room = PKD_DATA_CHUNK - (w->end - w->chunk);
        int32_t n = room < count ? room : count;
        if (n <= 0) {   // the chunk is full
            (void)end_chunk(wr, 0);
            int code = begin_chunk(wr, PKD_CLASS_DATA);
            if (code)
                return code;
            continue;
        }
        int code = append(wr, p, n);
        if (code)
            return code;
        *taken += n;
        p += n;
        count -= n;
        // Only with bytes left to take: the last piece goes on to close
        // the stream, which adds nothing to the window.
        if (count > 0 && w->used > PKD_WINDOW_LIMIT)
            return PKD_BLOCKED;
    }
    if (last) {
        (void)open_class(w, &ok);
        if (!ok || !end_chunk(wr, PKD_CHUNK_LAST))
            return PKD_FAIL;
        // The item goes on in a chunk of its own, so that more values can follow the stream;
        // PkdWriter_Item with 1 later closes this chunk.
        return begin_chunk(wr, PKD_CLASS_ITEM);
    }
    return PKD_OK;
}

void PkdWriter_SetEnd(PkdWriterOps *ops) { ops->writer->flags |= PKDW_END_MARKED; }

int PkdWriter_Flush(PkdWriterOps *ops)
{
    PkdWriter *wr = ops->writer;
    int code = PKD_OK;
    // truncate does not move `flushable`, so it is brought back here to the bytes the window
    // really holds.
    if (wr->flushable > wr->window.used)
        wr->flushable = wr->window.used;
    if (wr->flushable > 0) {
        // The window stays locked across the output calls, so `front` holds for the whole loop.
        const uint8_t *front = lock(&wr->window);
        int32_t handed = 0;
        while (wr->flushable > 0) {
            int32_t taken = 0;
            code = wr->output(wr->output_context, front + handed, wr->flushable, &taken);
            // A count outside 0 to `flushable` cannot be used: it is taken as 0 and, unless the
            // output already gave a code, as a failure.
            if (taken < 0 || taken > wr->flushable)
                taken = 0, code = code ? code : PKD_FAIL;
            handed += taken;
            wr->flushable -= taken;
            if (code)
                break;
            if (taken == 0) {   // an output that takes nothing and asks for nothing
                code = PKD_BLOCKED;
                break;
            }
        }
        unlock(&wr->window);
        // Done also when the output stopped early, so that the next flush begins at the first byte
        // not yet taken: of 100 flushable bytes with 60 taken before a PKD_BLOCKED, 40 move to the
        // front and stay flushable.
        discard(&wr->window, handed, &wr->mark);
    }
    if (code)
        return code;
    // PKD_END needs both the end mark and every finished chunk handed over, as a code from the
    // output has returned above.
    return (wr->flags & PKDW_END_MARKED) ? PKD_END : PKD_OK;
}

// `ops` keeps the writer's address, so the writer must stay in place for as long as `ops` is used.
// The file header is not written here but with the first chunk.
int PkdWriter_Init(PkdWriter *writer, PkdWriterOps *ops, PkdOutputFn output, void *context)
{
    Mem_Set(writer, 0, (int32_t)sizeof *writer);
    if (!window_init(&writer->window))
        return 0;
    writer->adler = writer->mark_adler = 1;
    writer->output = output;
    writer->output_context = context;
    *ops = PkdWriterOps{writer,           PkdWriter_SetHeader, PkdWriter_Item,   PkdWriter_Mark,
                        PkdWriter_PutValue, PkdWriter_PutData,  PkdWriter_SetEnd, PkdWriter_Flush};
    return 1;
}

// Bytes not yet flushed are lost with the window.
void PkdWriter_Free(PkdWriter *writer) { GrowBuffer_Free(&writer->window.buffer); }

// ---------------------------------------------------------------- writer driver

int PkdFile_BeginTransfer(PkdTransfer *transfer, PkdProducer *producer, PkdWriterOps *ops)
{
    transfer->state = 2;
    transfer->producer = producer;
    transfer->consumer = nullptr;
    transfer->ops = ops;
    transfer->item = 0;
    // Zeroed first, so that fields the producer leaves alone are 0 and the name null. This header
    // lives only until the return, which is why set_header copies it.
    PkdHeader header;
    Mem_Set(&header, 0, (int32_t)sizeof header);
    producer->describe(producer, &header);
    return ops->set_header(ops, &header);
}

// Ends the transfer: the open item is aborted in the window and released by the producer, and
// clearing it prevents a second release. State 1 makes later calls return at once, so this call is
// the one that reports the failure. Codes other than PKD_NO_MEMORY become PKD_FAIL.
static int writer_failed(PkdTransfer *t, int code)
{
    PkdWriterOps *ops = (PkdWriterOps *)t->ops;
    if (t->item) {
        (void)ops->item(ops, 2);
        t->producer->release(t->producer, t->item);
        t->item = 0;
    }
    t->state = 1;
    return code == PKD_NO_MEMORY ? PKD_NO_MEMORY : PKD_FAIL;
}

int PkdFile_RunWriter(PkdTransfer *t)
{
    PkdWriterOps *ops = (PkdWriterOps *)t->ops;
    for (;;) {
        uint32_t state = t->state & PKD_STATE_MASK;
        int code;
        switch (state) {
        case 1:
            return PKD_OK;
        case 2:
            // t->item still holds the item before, if there was one: the driver does not release
            // an item that was written in full.
            code = t->producer->next(t->producer, &t->item);
            if (code == PKD_END) {
                t->item = 0;
                ops->set_end(ops);
                // State 6 normally leads back to writing the item, but with the end marked just
                // before, a completed flush answers PKD_END and the driver finishes instead.
                t->state = 6 | PKD_NO_MORE;
            } else if (code == PKD_OK) {
                t->state = (t->state & ~PKD_STATE_MASK) | 3;
            } else {
                return writer_failed(t, code);
            }
            break;
        case 3:
        case 5:
            // A blocked begin or end goes to state 7 or 8, which flushes and then repeats the same
            // operation; both are built to be called again.
            code = ops->item(ops, state == 3 ? 0 : 1);
            if (code == PKD_OK)
                t->state = (t->state & ~PKD_STATE_MASK) | (state == 3 ? 4 : 2);
            else if (code == PKD_BLOCKED || code == PKD_WAITING)
                t->state = (t->state & ~PKD_STATE_MASK) | (state == 3 ? 7 : 8);
            else
                return writer_failed(t, code);
            break;
        case 4:
            // After a flush this is called again for the same item, so the producer must remember
            // how far it got.
            code = t->producer->write(t->producer, t->item, ops);
            if (code == PKD_OK)
                t->state = (t->state & ~PKD_STATE_MASK) | 5;
            else if (code == PKD_BLOCKED || code == PKD_WAITING)
                t->state = (t->state & ~PKD_STATE_MASK) | 6;
            else
                return writer_failed(t, code);
            break;
        case 6:
        case 7:
        case 8:
            code = ops->flush(ops);
            if (code == PKD_OK) {
                // Each flush state returns to the step that was blocked: 6 to write, 7 to begin, 8
                // to end.
                t->state = (t->state & ~PKD_STATE_MASK) | (state == 6 ? 4 : state == 7 ? 3 : 5);
            } else if (code == PKD_END) {
                t->state = (t->state & ~PKD_STATE_MASK) | 1;
                return PKD_OK;
            } else if (code == PKD_BLOCKED || code == PKD_WAITING) {
                return code;
            } else {
                return writer_failed(t, code);
            }
            break;
        default:
            return writer_failed(t, PKD_FAIL);
        }
    }
}

// ---------------------------------------------------------------- reader steps

namespace {

int check_header(PkdReader *r)
{
    PkdWindow *w = &r->window;
    // The header can only be looked for while the window still starts at the input's first byte,
    // with nothing dropped or read.
    if (w->total != w->used || w->cur != 0)
        return PKD_FAIL;
    // Asks for more input. When the input has already ended, the driver turns this answer into a
    // failure, so an input of under 16 bytes is refused.
    if (w->used < PKD_HEADER_SIZE)
        return PKD_BLOCKED;
    const uint8_t *p = lock(w);
    int good = Mem_Compare(p, PkdSignature, 12) == 0 && p[12] == 1 && p[13] == 0;
    unlock(w);
    if (!good)
        return PKD_BAD_DATA;
    w->chunk = w->end = w->cur = PKD_HEADER_SIZE;
    return PKD_OK;
}

// Moves on to the chunk at `end`, wherever `cur` stands, so the rest of the current chunk may be
// left unread. When the header has not arrived, the pending flag makes read_bytes come back here
// before it reads.
int next_chunk(PkdReader *r)
{
    PkdWindow *w = &r->window;
    if (!(r->flags & PKDR_FILE_HEADER)) {
        int code = check_header(r);
        if (code)
            return code;
        r->flags |= PKDR_FILE_HEADER;
    }
    ChunkHeader h;
    if (!read_chunk_header(w, 1, &h)) {
        if (r->flags & PKDR_INPUT_ENDED)
            return PKD_END;
        r->flags |= PKDR_HEADER_PENDING;
        return PKD_BLOCKED;
    }
    // Checked before the length is used: it becomes a signed position below and decides how much
    // PkdReader_Fill asks for.
    if (h.length > PKD_MAX_CHUNK)
        return PKD_BAD_DATA;
    w->chunk = w->end;
    w->cur = w->chunk + PKD_HEADER_SIZE;
    // May lie past `used`: the payload need not have arrived. PkdReader_Fill takes the difference
    // as the amount still missing.
    w->end = w->cur + (int32_t)h.length;
    r->mark = w->cur;
    // The new payload has not been summed yet; the first read from it does that.
    r->flags &= ~(PKDR_VERIFIED | PKDR_HEADER_PENDING);
    return PKD_OK;
}

uint32_t current_type(PkdReader *r, int *ok)
{
    ChunkHeader h;
    *ok = read_chunk_header(&r->window, 0, &h);
    return h.type;
}

int verify_chunk(PkdReader *r)
{
    PkdWindow *w = &r->window;
    r->flags &= ~PKDR_VERIFIED;
    ChunkHeader h;
    if (!read_chunk_header(w, 0, &h))
        return PKD_FAIL;
    // Summed in 64 bits, so that a large length cannot wrap round and appear to fit.
    int64_t payload_end = (int64_t)w->chunk + PKD_HEADER_SIZE + h.length;
    // The sum is taken in one pass, so the whole payload must be in the window. A missing part is
    // worth waiting for only while input can still come.
    if (payload_end > w->used)
        return (r->flags & PKDR_INPUT_ENDED) ? PKD_BAD_DATA : PKD_BLOCKED;
    uint32_t adler = Adler32_Update(1, lock(w) + w->chunk + PKD_HEADER_SIZE, (int32_t)h.length);
    unlock(w);
    if (adler != h.adler)
        return PKD_BAD_DATA;
    r->flags |= PKDR_VERIFIED;
    return PKD_OK;
}

int read_bytes(PkdReader *r, void *destination, int32_t count, int32_t *n)
{
    PkdWindow *w = &r->window;
    *n = 0;
    if (!(r->flags & PKDR_FILE_HEADER))
        return PKD_FAIL;
    if (r->flags & PKDR_HEADER_PENDING) {
        int code = next_chunk(r);
        if (code)
            return code;
    }
    if (!(r->flags & PKDR_VERIFIED)) {
        int code = verify_chunk(r);
        if (code)
            return code;
    }
    // PKD_END here means the end of this chunk, not of the input.
    if (w->cur >= w->end)
        return PKD_END;
    int32_t rest = w->end - w->cur;
    int code = window_read(w, destination, count < rest ? count : rest, n);
    return code == PKD_BLOCKED && (r->flags & PKDR_INPUT_ENDED) ? PKD_END : code;
}

// Exactly count bytes of the current chunk; a field cut short by the end
// of its chunk is refused (-8).
int read_field(PkdReader *r, void *destination, int32_t count)
{
    int32_t n = 0;
    int code = read_bytes(r, destination, count, &n);
    if (code == PKD_END || (!code && n < count))
        return PKD_BAD_DATA;
    return code;
}

int read_descriptor(PkdReader *r)
{
    PkdWindow *w = &r->window;
    // The flag keeps a repeated call on the first chunk; without it, a retry after PKD_BLOCKED
    // would step on to the second.
    if (!(r->flags & PKDR_FIRST_CHUNK)) {
        int code = next_chunk(r);
        if (code)
            return code == PKD_END ? PKD_BAD_DATA : code;   // no descriptor: no package
        r->flags |= PKDR_FIRST_CHUNK;
    }
    uint8_t head[16];
    char name[PKD_NAME_MAX + 1];
    int code = read_field(r, head, 16);
    uint32_t length = code ? 0 : get_u32(head + 12);
    // The length comes from the input, so it is checked against both the local buffer and the rest
    // of the chunk before anything is copied.
    if (!code && (length > (uint32_t)PKD_NAME_MAX || length > (uint32_t)(w->end - w->cur)))
        code = PKD_BAD_DATA;
    if (!code && length > 0)
        code = read_field(r, name, (int32_t)length);
    if (code) {
        // Back to the payload's start, so that a retry reads the fields from the beginning. The
        // reader's header is filled only after all of them have been read.
        w->cur = r->mark;
        return code;
    }
    name[length] = 0;
    Mem_Copy(r->header.name_text, name, (int32_t)length + 1);
    r->header.name = r->header.name_text;
    r->header.version = get_u32(head);
    r->header.revision = get_u32(head + 4);
    r->header.third = get_u32(head + 8);
    r->consumed = r->mark = w->cur;
    return PKD_OK;
}

}  // namespace

// ---------------------------------------------------------------- reader operations

void PkdReader_GetHeader(PkdReaderOps *ops, PkdHeader *header)
{
    const PkdHeader *own = &ops->reader->header;
    header->version = own->version;
    header->revision = own->revision;
    header->third = own->third;
    int32_t length = Str_Length(own->name_text);
    if (length > PKD_NAME_MAX)
        length = PKD_NAME_MAX;
    Mem_Copy(header->name_text, own->name_text, length);
    header->name_text[length] = 0;
    // Points at the caller's own copy of the text, so the header stays usable after the reader is
    // gone.
    header->name = header->name_text;
}

int PkdReader_NextItem(PkdReaderOps *ops)
{
    PkdReader *r = ops->reader;
    if (!(r->flags & PKDR_DESCRIPTOR)) {
        int code = read_descriptor(r);
        if (code)
            return code;
        r->flags |= PKDR_DESCRIPTOR;
    }
    for (;;) {
        // Goes straight from header to header: a consumer may leave an item partly unread, and
        // chunks passed over here are not checked against their checksums.
        int code = next_chunk(r);
        if (code)
            return code;
        int ok = 0;
        uint32_t type = current_type(r, &ok);
        if (!ok)
            return PKD_FAIL;
        // Skipped chunks (item ends, continuations, aborted items, data)
        // need not stay in the window.
        r->consumed = r->mark = r->window.chunk;
        if ((type & 0xFFFF0000u) == PKD_CLASS_ITEM && (type & PKD_CHUNK_START))
            return PKD_OK;
    }
}

// Operation 0 locks the window and sets the mark, 1 unlocks and keeps the position, 2 unlocks and
// goes back to the mark so that the values can be read again. Addresses from PkdReader_GetValue
// hold until 1 or 2, and the lock has to be given back before a fill, which moves the window's
// bytes.
int PkdReader_Lock(PkdReaderOps *ops, int op)
{
    PkdReader *r = ops->reader;
    switch (op) {
    case 0:
        if (r->lock_address)
            return PKD_FAIL;
        r->lock_address = lock(&r->window);
        r->mark = r->window.cur;
        return PKD_OK;
    case 1:
    case 2:
        if (!r->lock_address)
            return PKD_FAIL;
        if (op == 2)
            r->window.cur = r->mark;
        unlock(&r->window);
        r->lock_address = nullptr;
        return PKD_OK;
    default:
        return PKD_FAIL;
    }
}

int PkdReader_GetValue(PkdReaderOps *ops, int32_t kind, PkdValue *value)
{
    PkdReader *r = ops->reader;
    if (kind < PKD_INTEGER || kind > PKD_TEXT)
        return PKD_BAD_DATA;
    // Bytes and text are given as addresses inside the window, which stay put only under the
    // consumer's lock.
    if (kind >= PKD_BYTES && !r->lock_address)
        return PKD_FAIL;
    if (kind == PKD_TEXT)
        value->charset = CHARSET_UTF8;
    uint8_t b[4];
    // Reading the length also verifies the chunk, so the bytes that follow it are known to be
    // present.
    int code = read_field(r, b, 4);
    if (code)
        return code;
    uint32_t number = get_u32(b);
    if (kind == PKD_INTEGER || kind == PKD_BOOLEAN) {
        value->number = kind == PKD_BOOLEAN ? number != 0 : number;
        return PKD_OK;
    }
    PkdWindow *w = &r->window;
    // Nothing is copied and no terminator follows the bytes. Address and length are set before the
    // check below, so they may be used only when the result is PKD_OK.
    value->address = r->lock_address + w->cur;
    value->length = (int32_t)(number & 0x7FFFFFFF);
    // Compared unsigned, so a huge length is refused instead of turning negative: with 10 bytes
    // left, both 12 and 0xFFFFFFFF fail.
    if (number > (uint32_t)(w->end - w->cur))
        return PKD_BAD_DATA;
    w->cur += (int32_t)number;
    return PKD_OK;
}

int PkdReader_GetData(PkdReaderOps *ops, void *destination, int32_t count, int32_t *got)
{
    PkdReader *r = ops->reader;
    *got = 0;
    int ok = 0;
    uint32_t type = current_type(r, &ok);
    if (!ok)
        return PKD_FAIL;
    // Values of the item that were not read are passed over to reach its data.
    while ((type & 0xFFFF0000u) != PKD_CLASS_DATA) {
        int code = next_chunk(r);
        if (code)
            return code;
        type = current_type(r, &ok);
    }
    uint8_t *out = (uint8_t *)destination;
    // Reads on across chunk borders. With chunks of 100 and 50 bytes, a count of 120 takes 100 and
    // then 20 and gives PKD_OK; a count of 200 gives PKD_END with *got at 150.
    while (count > 0) {
        if ((type & 0xFFFF0000u) != PKD_CLASS_DATA)
            return PKD_BAD_DATA;
        int32_t n = 0;
        int code = read_bytes(r, out, count, &n);
        if (code == PKD_END) {
            r->consumed = r->mark = r->window.cur;
            if (type & PKD_CHUNK_LAST)
                return PKD_END;
            if ((code = next_chunk(r)) != PKD_OK)
                return code;
            type = current_type(r, &ok);
            continue;
        }
        if (code)
            return code;
        *got += n;
        out += n;
        count -= n;
    }
    return PKD_OK;
}

int PkdReader_Fill(PkdReaderOps *ops)
{
    PkdReader *r = ops->reader;
    PkdWindow *w = &r->window;
    if (r->flags & PKDR_INPUT_ENDED)
        return PKD_END;
    // Dropping first keeps the window small: what the consumer is done with makes room for what
    // comes in.
    discard(w, r->consumed, &r->mark);
    r->consumed = 0;
    // At least what the current chunk still lacks, since its checksum needs all of it, and
    // otherwise PKD_WINDOW_LIMIT. With `used` 1200 and `end` 5000, 3800 bytes are missing.
    int64_t want = (int64_t)w->end - w->used;
    if (want < PKD_WINDOW_LIMIT)
        want = PKD_WINDOW_LIMIT;
    // The positions are logical: a chunk still arriving keeps its end.
    int32_t chunk = w->chunk, cur = w->cur, end = w->end, old_used = w->used;
    // Makes room so that the input writes straight into the window. This also moves `cur`, which
    // is one reason the positions were saved.
    if (!seek(w, old_used + want, 0))
        return PKD_NO_MEMORY;
    uint8_t *room = lock(w) + old_used;
    int64_t received = 0;
    int code = PKD_OK;
    while (received < want) {
        int32_t got = 0;
        code = r->input(r->input_context, room + received, (int32_t)(want - received), &got);
        if (got < 0 || got > want - received)
            got = 0, code = code ? code : PKD_FAIL;
        received += got;
        if (code)
            break;
        if (got == 0) {   // nothing now, and no end either
            code = PKD_BLOCKED;
            break;
        }
    }
    unlock(w);
    // Gives back the room that was not filled, so `used` and `total` grow by just what arrived.
    // With `used` 1000, `end` 5000 and 2000 bytes received, this would pull `end` down to 3000;
    // the saved 5000 is put back below. Bytes received before a PKD_BLOCKED are kept.
    truncate(w, (int32_t)(old_used + received));
    w->chunk = chunk;
    w->cur = cur;
    w->end = end;
    if (code == PKD_END)
        r->flags |= PKDR_INPUT_ENDED;
    return code;
}

// Sets up the reader and its transfer together. The transfer starts in state 4, a fill, because
// the window is still empty. `ops` and `transfer` keep the addresses they are given, so reader,
// ops and consumer must stay in place while the transfer runs.
int PkdReader_Init(PkdReader *reader, PkdReaderOps *ops, PkdInputFn input, void *context, PkdTransfer *transfer,
                   PkdConsumer *consumer)
{
    Mem_Set(reader, 0, (int32_t)sizeof *reader);
    if (!window_init(&reader->window))
        return 0;
    reader->input = input;
    reader->input_context = context;
    *ops = PkdReaderOps{reader,          PkdReader_GetHeader, PkdReader_NextItem, PkdReader_Lock,
                        PkdReader_GetValue, PkdReader_GetData,  PkdReader_Fill};
    *transfer = PkdTransfer{4, nullptr, consumer, ops, 0};
    return 1;
}

void PkdReader_Free(PkdReader *reader)
{
    // A consumer that failed in the middle of an item may have left its lock in place.
    if (reader->lock_address)
        unlock(&reader->window);
    reader->lock_address = nullptr;
    GrowBuffer_Free(&reader->window.buffer);
}

// ---------------------------------------------------------------- reader driver

static int reader_failed(PkdTransfer *t, int code)
{
    // The 2 tells the consumer that the item was given up; at the normal end it gets 1. Clearing
    // t->item afterwards prevents a second release.
    if (t->item && t->consumer->release_item)
        t->consumer->release_item(t->consumer, t->item, 2);
    t->item = 0;
    t->state = 1;
    return code == PKD_NO_MEMORY ? PKD_NO_MEMORY : PKD_FAIL;
}

int PkdFile_RunReader(PkdTransfer *t)
{
    PkdReaderOps *ops = (PkdReaderOps *)t->ops;
    PkdConsumer *consumer = t->consumer;
    for (;;) {
        uint32_t state = t->state & PKD_STATE_MASK;
        // The bits above the state, such as PKD_NO_MORE, are carried through each change of state.
        uint32_t flags = t->state & ~PKD_STATE_MASK;
        int code;
        switch (state) {
        case 1:
            return PKD_OK;
        case 2:
            code = ops->next_item(ops);
            if (code == PKD_OK) {
                // t->item still holds the item before, so the consumer can finish that one before
                // it stores the new one.
                code = consumer->new_item(consumer, &t->item);
                if (code)
                    return reader_failed(t, code);
                t->state = flags | 3;
            } else if (code == PKD_END) {
                // Also called for a package without items; t->item is then 0.
                if (consumer->release_item)
                    consumer->release_item(consumer, t->item, 1);
                t->item = 0;
                t->state = flags | 1;
                return PKD_OK;
            } else if (code == PKD_BLOCKED && !(flags & PKD_NO_MORE)) {
                t->state = flags | 4;
            } else {
                return reader_failed(t, code);
            }
            break;
        case 3:
            // Called again for the same item after a fill, so the consumer must remember how far
            // it got or go back with the lock's operation 2.
            code = consumer->read_item(consumer, t->item, ops);
            if (code == PKD_OK)
                t->state = flags | 2;
            else if ((code == PKD_BLOCKED || code == PKD_WAITING) && !(flags & PKD_NO_MORE))
                t->state = flags | 5;
            else
                return reader_failed(t, code);
            break;
        case 4:
        case 5:
            code = ops->fill(ops);
            // The end of input does not end the transfer: the window may still hold whole items,
            // so the waiting step runs again and finds the end itself.
            if (code == PKD_END)
                flags |= PKD_NO_MORE;
            if (code == PKD_OK || code == PKD_END)
                t->state = flags | (state == 4 ? 2 : 3);
            else if (code == PKD_BLOCKED || code == PKD_WAITING)
                return code;
            else
                return reader_failed(t, code);
            break;
        default:
            return reader_failed(t, PKD_FAIL);
        }
    }
}
