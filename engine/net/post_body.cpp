// post_body.cpp: request bodies, their four encoders and the 1460-byte reader.
//
// A body's items are stored as length-prefixed texts (post_body.h). The
// reader turns them into the wire form one buffer at a time: each encoder
// is a small state machine over `step` that writes fixed units (separators,
// header texts, escapes) only when they fit with one byte to spare, and
// runs of stored bytes and file contents up to the buffer's end; when the
// buffer is full it returns -2 and continues at the same step next time.
// Measuring runs the same encoders with writing switched off.
//
// Files: a file part whose path cannot be opened or read fails the body
// (never an empty part in its place). Measuring records each file's size,
// and later fills read exactly that many bytes and then make sure the file
// ends there, so a file that grew or shrank fails the body before it
// reaches its Content-Length.
//
// Names and file names in multipart headers stand between quotation
// marks: '"', CR and LF in them are written as %22, %0D and %0A. Generated
// boundaries come from the host's secret random source.
//
// Divisions: bodies; item data; output units; the encoders; files;
// readers; serialising.
#include "engine/net/post_body.h"

#include <cassert>

#include "engine/base/check.h"
#include "engine/base/host_random.h"
#include "engine/base/status.h"

// Encoder steps (reader.step).
enum : int32_t {
    STEP_ITEM = 0,             // at an item start (or the end of the items)
    STEP_URL_NAME = 1,         // urlencoded: the escaped name
    STEP_URL_EQUALS = 2,       // "="
    STEP_URL_VALUE = 3,        // the escaped value
    STEP_PLAIN_NAME = 4,       // plain: the name as stored
    STEP_PLAIN_EQUALS = 5,     // "="
    STEP_PLAIN_VALUE = 6,      // the value as stored
    STEP_PLAIN_END = 7,        // CR LF
    STEP_MP_DISPOSITION = 8,   // multipart: the Content-Disposition text up to the name's quote
    STEP_MP_NAME = 9,          // the quoted name
    STEP_MP_NAME_END = 10,     // the closing quote and what follows by the item's type
    STEP_MP_VALUE = 11,        // a field's value
    STEP_MP_FILE_NAME = 12,    // the quoted file name
    STEP_MP_TYPE_HEAD = 13,    // closing quote, CR LF, "Content-Type: "
    STEP_MP_TYPE = 14,         // the stored content type
    STEP_MP_TYPE_DEFAULT = 15, // "application/octet-stream"
    STEP_MP_HEAD_END = 16,     // the blank line after the part's headers
    STEP_MP_FILE_OPEN = 17,    // open (or measure) the file
    STEP_MP_FILE = 18,         // the file's bytes
    STEP_MP_PART_END = 19,     // CR LF after a part's content
    STEP_MP_CLOSE = 20,        // the closing delimiter
    STEP_SINGLE_VALUE = 21,    // single part: the field's value
    STEP_SINGLE_FILE = 22,     // single part: the file's bytes
    STEP_FINISHED = 26,
};

static const char BOUNDARY_ALPHABET[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// ---------------------------------------------------------------- bodies

HeapHandle PostBody_Create(uint32_t mode, uint32_t kind)
{
    uint32_t source = mode & (POST_BODY_ITEMS | POST_BODY_RAW);
    if ((source != POST_BODY_ITEMS && source != POST_BODY_RAW) || (mode & ~7u) != 0)
        return nullptr;
    if (kind != POST_KIND_URLENCODED && kind != POST_KIND_PLAIN && kind != POST_KIND_MULTIPART &&
        kind != POST_KIND_SINGLE)
        return nullptr;
    HeapHandle data = Heap_AllocHandle(0, 0);
    if (!data)
        return nullptr;
    HeapHandle body = Heap_AllocHandle(sizeof(PostBody), 1);
    if (!body) {
        Heap_FreeHandleAndBlock(data);
        return nullptr;
    }
    PostBody *b = (PostBody *)Heap_Lock(body);
    b->mode = mode;
    b->kind = kind;
    b->length = 0;
    b->references = 1;
    b->data = data;
    Heap_Unlock(body);
    return body;
}

void PostBody_AddRef(HeapHandle body)
{
    assert(body);
    PostBody *b = (PostBody *)Heap_Lock(body);
    assert(b->references > 0);
    b->references++;
    Heap_Unlock(body);
}

void PostBody_Release(HeapHandle body)
{
    if (!body)
        return;
    PostBody *b = (PostBody *)Heap_Lock(body);
    assert(b->references > 0);
    int32_t left = --b->references;
    HeapHandle data = b->data;
    Heap_Unlock(body);
    if (left > 0)
        return;
    Heap_FreeHandleAndBlock(data);
    Heap_FreeHandleAndBlock(body);
}

int PostBody_Equal(HeapHandle a, HeapHandle b)
{
    if (a == b)
        return 1;
    if (!a || !b)
        return 0;
    const PostBody *x = (const PostBody *)Heap_Lock(a);
    const PostBody *y = (const PostBody *)Heap_Lock(b);
    int equal = !(x->mode & POST_BODY_HAS_PATH) && x->mode == y->mode && x->kind == y->kind &&
                x->length == y->length;
    if (equal && x->length > 0) {
        const void *p = Heap_Lock(x->data);
        const void *q = Heap_Lock(y->data);
        equal = Mem_Compare(p, q, x->length) == 0;
        Heap_Unlock(y->data);
        Heap_Unlock(x->data);
    }
    Heap_Unlock(b);
    Heap_Unlock(a);
    return equal;
}

// ---------------------------------------------------------------- item data

// One text of an item about to be stored.
struct Piece {
    const char *bytes;
    int32_t length;
};

static int pieces_valid(const Piece *pieces, int count)
{
    for (int i = 0; i < count; i++)
        if (pieces[i].length < 0 || (pieces[i].length > 0 && !pieces[i].bytes))
            return 0;
    return 1;
}

// Makes the data block hold at least `needed` bytes (growing by half again
// when it can, so that many items cost few moves). 1, or 0 unchanged.
static int reserve_data(HeapHandle data, int64_t needed)
{
    if (Heap_HandleSize(data) >= needed)
        return 1;
    int64_t roomy = needed + needed / 2;
    if (roomy <= HEAP_MAX_REQUEST && Heap_ResizeHandle(data, roomy))
        return 1;
    return Heap_ResizeHandle(data, needed);
}

static uint8_t *put_length(uint8_t *at, uint32_t n)
{
    at[0] = (uint8_t)(n >> 24);
    at[1] = (uint8_t)(n >> 16);
    at[2] = (uint8_t)(n >> 8);
    at[3] = (uint8_t)n;
    return at + 4;
}

static uint8_t *put_piece(uint8_t *at, const Piece &piece, int32_t stored_length)
{
    at = put_length(at, (uint32_t)stored_length);
    if (piece.length > 0)
        Mem_Copy(at, piece.bytes, piece.length);
    return at + piece.length;
}

// Appends one item: the name, the type byte, then the other texts, each
// with its length; a file item's last text is the path, stored with its
// length plus one and a 0 byte. The block grows before anything is written.
static int append_item(HeapHandle body, uint8_t type, const Piece *pieces, int count)
{
    PostBody *b = (PostBody *)Heap_Lock(body);
    int64_t need = 1;
    for (int i = 0; i < count; i++)
        need += 4 + (int64_t)pieces[i].length;
    if (type == POST_ITEM_FILE)
        need += 1;
    int64_t total = b->length + need;
    if (total > HEAP_MAX_REQUEST || !reserve_data(b->data, total)) {
        Heap_Unlock(body);
        return ST_NO_MEMORY;
    }
    uint8_t *at = (uint8_t *)Heap_Lock(b->data) + b->length;
    at = put_piece(at, pieces[0], pieces[0].length);
    *at++ = type;
    for (int i = 1; i < count; i++) {
        int path = type == POST_ITEM_FILE && i == count - 1;
        at = put_piece(at, pieces[i], pieces[i].length + path);
        if (path)
            *at++ = 0;
    }
    Heap_Unlock(b->data);
    b->length = (int32_t)total;
    if (type == POST_ITEM_FILE && pieces[count - 1].length > 0)
        b->mode |= POST_BODY_HAS_PATH;
    Heap_Unlock(body);
    return ST_OK;
}

int PostBody_AddField(HeapHandle body, const char *name, int32_t name_length, const char *value,
                      int32_t value_length)
{
    Piece pieces[2] = {{name, name_length}, {value, value_length}};
    if (!body || !pieces_valid(pieces, 2))
        return ST_INVALID;
    const PostBody *b = (const PostBody *)Heap_Lock(body);
    int raw = (b->mode & POST_BODY_RAW) != 0;
    Heap_Unlock(body);
    if (raw)
        return ST_FAIL;
    return append_item(body, POST_ITEM_FIELD, pieces, 2);
}

int PostBody_AddFile(HeapHandle body, const char *name, int32_t name_length, const char *file_name,
                     int32_t file_name_length, const char *content_type, int32_t content_type_length,
                     const char *path, int32_t path_length)
{
    Piece pieces[4] = {{name, name_length},
                       {file_name, file_name_length},
                       {content_type, content_type_length},
                       {path, path_length}};
    if (!body || !pieces_valid(pieces, 4))
        return ST_INVALID;
    // The path is handed to the host as a C string: a NUL inside would name another file.
    if (path_length > 0 && Mem_FindByte(path, 0, path_length))
        return ST_INVALID;
    const PostBody *b = (const PostBody *)Heap_Lock(body);
    int refused = (b->mode & POST_BODY_RAW) ||
                  (b->kind != POST_KIND_MULTIPART && b->kind != POST_KIND_SINGLE);
    Heap_Unlock(body);
    if (refused)
        return ST_FAIL;
    return append_item(body, POST_ITEM_FILE, pieces, 4);
}

// The first line of a text: up to the first CR or LF. -1 when there is none.
static int32_t first_line_length(const char *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if (text[i] == '\r' || text[i] == '\n')
            return i;
    return -1;
}

int PostBody_SetRaw(HeapHandle body, const char *text, int32_t length)
{
    if (!body || length < 0 || (length > 0 && !text))
        return ST_INVALID;
    PostBody *b = (PostBody *)Heap_Lock(body);
    int status = ST_OK;
    if ((b->mode & POST_BODY_ITEMS) || b->length > 0) {
        status = ST_FAIL;
    } else if (b->kind == POST_KIND_MULTIPART) {
        int32_t line = first_line_length(text, length);
        if (line < 0)
            status = ST_FAIL;
        else if (line < 2 || text[0] != '-' || text[1] != '-')
            status = ST_INVALID;
    }
    if (status == ST_OK && !reserve_data(b->data, length))
        status = ST_NO_MEMORY;
    if (status == ST_OK && length > 0) {
        Mem_Copy(Heap_Lock(b->data), text, length);
        Heap_Unlock(b->data);
        b->length = length;
    }
    Heap_Unlock(body);
    return status;
}

static uint32_t get_length(const uint8_t *at)
{
    return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

// Steps *at over one length-prefixed text that must end by `length`:
// the text's length, or -1 when it runs past the end.
static int64_t skip_checked(const uint8_t *data, int32_t length, int64_t *at)
{
    if (length - *at < 4)
        return -1;
    int64_t n = get_length(data + *at);
    if (n > length - *at - 4)
        return -1;
    *at += 4 + n;
    return n;
}

// Checks the item at `position` against the data's end (stored bodies come
// back from disk, so nothing is trusted): the item's end with its type
// byte in *type_out, or -1 when it is malformed.
static int64_t check_item(const uint8_t *data, int32_t length, int32_t position, uint8_t *type_out)
{
    int64_t at = position;
    if (skip_checked(data, length, &at) < 0 || at >= length)
        return -1;
    uint8_t type = data[at++];
    *type_out = type;
    if (type == POST_ITEM_FIELD)
        return skip_checked(data, length, &at) < 0 ? -1 : at;
    if (type != POST_ITEM_FILE || skip_checked(data, length, &at) < 0 ||
        skip_checked(data, length, &at) < 0)
        return -1;
    // The path: its byte count plus one, the bytes and a 0 byte.
    if (skip_checked(data, length, &at) < 1 || data[at - 1] != 0)
        return -1;
    return at;
}

// The number of file items, or -1 when the item data is malformed.
static int32_t count_files(const uint8_t *data, int32_t length)
{
    int32_t files = 0;
    for (int64_t position = 0; position < length;) {
        uint8_t type;
        position = check_item(data, length, (int32_t)position, &type);
        if (position < 0)
            return -1;
        files += type == POST_ITEM_FILE;
    }
    return files;
}

// ---------------------------------------------------------------- output units

// One fill or measurement in progress: the locked body and where output goes.
struct Encoder {
    PostBodyReader *reader;
    const uint8_t *data;      // the locked item data
    int32_t length;           // bytes of item data
    const char *boundary;     // locked boundary text, null when none
    int32_t boundary_length;
    uint8_t *out;             // the reader's buffer; null while measuring
    int32_t end;              // write end in out
    int32_t limit;            // the buffer's size
    int64_t counted;          // measuring: bytes counted
    int64_t *sizes;           // locked file sizes (measured or to be held to), or null
};

static int measuring(const Encoder *e) { return e->out == nullptr; }

// A fixed unit: written only when it fits with one byte to spare. 1 written
// (or counted), 0 when it does not fit.
static int unit(Encoder *e, const char *text, int32_t n)
{
    if (measuring(e)) {
        e->counted += n;
        return 1;
    }
    assert(n < e->limit);
    if (e->limit - e->end <= n)
        return 0;
    Mem_Copy(e->out + e->end, text, n);
    e->end += n;
    return 1;
}

// Copies up to n stored bytes of the current piece, as many as fit in the
// buffer (all while measuring); the count copied.
static int32_t copy_bytes(Encoder *e, int32_t n)
{
    PostBodyReader *r = e->reader;
    assert(n <= r->piece_length);
    if (measuring(e)) {
        e->counted += n;
    } else {
        if (n > e->limit - e->end)
            n = e->limit - e->end;
        Mem_Copy(e->out + e->end, e->data + r->position, n);
        e->end += n;
    }
    r->position += n;
    r->piece_length -= n;
    return n;
}

// A run of the current piece's stored bytes, up to the buffer's end. 1 when
// the piece is done, 0 when the buffer filled first.
static int run(Encoder *e)
{
    copy_bytes(e, e->reader->piece_length);
    return e->reader->piece_length == 0;
}

// Reads the length that stands at the position (within a checked item).
static int32_t take_length(Encoder *e)
{
    PostBodyReader *r = e->reader;
    assert(e->length - r->position >= 4);
    int32_t n = (int32_t)get_length(e->data + r->position);
    r->position += 4;
    return n;
}

// Skips a length-prefixed text (within a checked item).
static void skip_text(Encoder *e) { e->reader->position += take_length(e); }

// The current piece, form-encoded: letters, digits and * - . _ stay, a
// blank becomes "+", CR LF, a lone CR and a lone LF each become %0D%0A,
// everything else %XX. 1 when done, 0 when the buffer filled first.
static int form_escape(Encoder *e)
{
    static const char hex[] = "0123456789ABCDEF";
    PostBodyReader *r = e->reader;
    while (r->piece_length > 0) {
        uint8_t c = e->data[r->position];
        char text[3];
        const char *out = text;
        int32_t n = 1, used = 1;
        if (Char_Is(c, CC_ALNUM | CC_FORM_PLAIN)) {
            text[0] = (char)c;
        } else if (c == ' ') {
            text[0] = '+';
        } else if (c == '\r' || c == '\n') {
            out = "%0D%0A";
            n = 6;
            if (c == '\r' && r->piece_length > 1 && e->data[r->position + 1] == '\n')
                used = 2;
        } else {
            text[0] = '%';
            text[1] = hex[c >> 4];
            text[2] = hex[c & 15];
            n = 3;
        }
        if (!unit(e, out, n))
            return 0;
        r->position += used;
        r->piece_length -= used;
    }
    return 1;
}

// The current piece between quotation marks of a multipart header: stored
// bytes run, but '"', CR and LF become %22, %0D and %0A so that a name
// cannot end its quotes or the header line. 1 when done, 0 when full.
static int quoted_escape(Encoder *e)
{
    PostBodyReader *r = e->reader;
    while (r->piece_length > 0) {
        const uint8_t *at = e->data + r->position;
        int32_t plain = 0;
        while (plain < r->piece_length && at[plain] != '"' && at[plain] != '\r' && at[plain] != '\n')
            plain++;
        if (plain > 0) {
            if (copy_bytes(e, plain) < plain)
                return 0;
            continue;
        }
        const char *escape = at[0] == '"' ? "%22" : at[0] == '\r' ? "%0D" : "%0A";
        if (!unit(e, escape, 3))
            return 0;
        r->position++;
        r->piece_length--;
    }
    return 1;
}

// "--" and the boundary, then the tail ("\r\n" or "--\r\n").
static int delimiter(Encoder *e, const char *tail, int32_t tail_length)
{
    char text[POST_BOUNDARY_LENGTH + 8];
    assert(e->boundary && e->boundary_length == POST_BOUNDARY_LENGTH);
    text[0] = text[1] = '-';
    Mem_Copy(text + 2, e->boundary, e->boundary_length);
    Mem_Copy(text + 2 + e->boundary_length, tail, tail_length);
    return unit(e, text, 2 + e->boundary_length + tail_length);
}

// ---------------------------------------------------------------- files

// Bytes of a file, read through to its end (the host's file layer offers no
// seek). -1 when it cannot be opened or read.
static int64_t file_size(Encoder *e, const char *path)
{
    PostBodyReader *r = e->reader;
    HostFile file = HostFileServices.open(HostFileServices.ctx, path, FILE_MODE_READ);
    if (file == -1)
        return -1;
    int64_t size = 0;
    for (;;) {
        int32_t got = HostFileServices.read(HostFileServices.ctx, file, r->buffer, r->buffer_size);
        if (got <= 0) {
            HostFileServices.close(HostFileServices.ctx, file);
            return got < 0 ? -1 : size;
        }
        size += got;
    }
}

// Starts the file of the current file item, whose path piece (bytes + NUL)
// stands at the position; consumes the path. 1 when bytes are to be read
// (fill), 0 when the part is complete already (no path, or measured), or -1
// when the file cannot be opened or measured.
static int begin_file(Encoder *e)
{
    PostBodyReader *r = e->reader;
    int32_t index = r->file_index++;
    const char *path = (const char *)e->data + r->position;
    int has_path = r->piece_length > 1;
    r->position += r->piece_length;
    r->piece_length = 0;
    if (measuring(e)) {
        int64_t size = has_path ? file_size(e, path) : 0;
        if (size < 0)
            return ST_FAIL;
        e->sizes[index] = size;
        e->counted += size;
        return 0;
    }
    if (!has_path)
        return 0;
    r->file = HostFileServices.open(HostFileServices.ctx, path, FILE_MODE_READ);
    if (r->file == -1)
        return ST_FAIL;
    r->file_left = e->sizes ? e->sizes[index] : -1;
    return 1;
}

static void close_file(PostBodyReader *r)
{
    if (r->file != -1)
        HostFileServices.close(HostFileServices.ctx, r->file);
    r->file = -1;
}

// Reads the open file into the buffer up to its end. 0 when the file is
// done (and closed), -2 when the buffer is full, -1 on a read failure or
// when the file is longer or shorter than measured. A measured file is read
// to exactly its size and then must end, so no byte beyond the measured
// body is produced and a file that grew fails before the body completes.
static int read_file(Encoder *e)
{
    PostBodyReader *r = e->reader;
    for (;;) {
        if (r->file_left == 0) {
            uint8_t extra;
            int32_t got = HostFileServices.read(HostFileServices.ctx, r->file, &extra, 1);
            close_file(r);
            return got == 0 ? ST_OK : ST_FAIL;
        }
        int32_t room = e->limit - e->end;
        if (room == 0)
            return ST_NOT_YET;
        if (r->file_left > 0 && r->file_left < room)
            room = (int32_t)r->file_left;
        int32_t got = HostFileServices.read(HostFileServices.ctx, r->file, e->out + e->end, room);
        if (got < 0 || (got == 0 && r->file_left > 0) || got > room)
            return ST_FAIL;
        if (got == 0) {
            close_file(r);
            return ST_OK;
        }
        e->end += got;
        if (r->file_left > 0)
            r->file_left -= got;
    }
}

// ---------------------------------------------------------------- the encoders

// At an item start: checks the item and notes its type. 0 when malformed.
static int begin_item(Encoder *e)
{
    uint8_t type;
    if (check_item(e->data, e->length, e->reader->position, &type) < 0)
        return 0;
    e->reader->item_type = type;
    return 1;
}

// The steps that write one thing and then go on to a fixed next step, as a
// table: what they write, what they read of the item afterwards, and the
// step that follows. The encoders below handle only the steps that decide.
enum : uint8_t {
    WRITE_UNIT,     // the fixed text
    WRITE_RUN,      // the current piece's bytes as stored
    WRITE_FORM,     // the current piece, form-encoded
    WRITE_QUOTED,   // the current piece, escaped for a quoted header value
};

enum : uint8_t {
    THEN_NOTHING,
    THEN_LENGTH,            // the next piece's length
    THEN_TYPE_AND_LENGTH,   // the item's type byte, then the next piece's length
    THEN_ITEM_DONE,         // the item is complete
};

struct SimpleStep {
    int32_t step;
    uint8_t write;
    uint8_t then;
    int32_t next;
    const char *text;   // WRITE_UNIT: the text
    int32_t text_length;
};

static const char MP_DISPOSITION[] = "Content-Disposition: form-data; name=\"";
static const char MP_FILE_NAME[] = "\"; filename=\"";
static const char MP_TYPE_HEAD[] = "\"\r\nContent-Type: ";
static const char MP_OCTETS[] = "application/octet-stream";

static const SimpleStep SIMPLE_STEPS[] = {
    {STEP_URL_NAME, WRITE_FORM, THEN_NOTHING, STEP_URL_EQUALS, nullptr, 0},
    {STEP_URL_EQUALS, WRITE_UNIT, THEN_TYPE_AND_LENGTH, STEP_URL_VALUE, "=", 1},
    {STEP_URL_VALUE, WRITE_FORM, THEN_ITEM_DONE, STEP_ITEM, nullptr, 0},
    {STEP_PLAIN_NAME, WRITE_RUN, THEN_NOTHING, STEP_PLAIN_EQUALS, nullptr, 0},
    {STEP_PLAIN_EQUALS, WRITE_UNIT, THEN_TYPE_AND_LENGTH, STEP_PLAIN_VALUE, "=", 1},
    {STEP_PLAIN_VALUE, WRITE_RUN, THEN_NOTHING, STEP_PLAIN_END, nullptr, 0},
    {STEP_PLAIN_END, WRITE_UNIT, THEN_ITEM_DONE, STEP_ITEM, "\r\n", 2},
    {STEP_MP_DISPOSITION, WRITE_UNIT, THEN_NOTHING, STEP_MP_NAME, MP_DISPOSITION,
     sizeof MP_DISPOSITION - 1},
    {STEP_MP_NAME, WRITE_QUOTED, THEN_NOTHING, STEP_MP_NAME_END, nullptr, 0},
    {STEP_MP_VALUE, WRITE_RUN, THEN_NOTHING, STEP_MP_PART_END, nullptr, 0},
    {STEP_MP_FILE_NAME, WRITE_QUOTED, THEN_NOTHING, STEP_MP_TYPE_HEAD, nullptr, 0},
    {STEP_MP_TYPE, WRITE_RUN, THEN_NOTHING, STEP_MP_HEAD_END, nullptr, 0},
    {STEP_MP_TYPE_DEFAULT, WRITE_UNIT, THEN_NOTHING, STEP_MP_HEAD_END, MP_OCTETS,
     sizeof MP_OCTETS - 1},
    {STEP_MP_HEAD_END, WRITE_UNIT, THEN_LENGTH, STEP_MP_FILE_OPEN, "\r\n\r\n", 4},
    {STEP_MP_PART_END, WRITE_UNIT, THEN_ITEM_DONE, STEP_ITEM, "\r\n", 2},
    {STEP_SINGLE_VALUE, WRITE_RUN, THEN_NOTHING, STEP_FINISHED, nullptr, 0},
};

static const SimpleStep *find_simple_step(int32_t step)
{
    for (const SimpleStep &s : SIMPLE_STEPS)
        if (s.step == step)
            return &s;
    return nullptr;
}

// Writes what a simple step writes: 1 done, 0 when the buffer filled first.
static int write_simple(Encoder *e, const SimpleStep *s)
{
    switch (s->write) {
    case WRITE_UNIT:
        return unit(e, s->text, s->text_length);
    case WRITE_RUN:
        return run(e);
    case WRITE_FORM:
        return form_escape(e);
    default:
        return quoted_escape(e);
    }
}

static int take_simple_step(Encoder *e, const SimpleStep *s)
{
    PostBodyReader *r = e->reader;
    if (!write_simple(e, s))
        return ST_NOT_YET;
    if (s->then == THEN_TYPE_AND_LENGTH)
        r->position++;
    if (s->then == THEN_LENGTH || s->then == THEN_TYPE_AND_LENGTH)
        r->piece_length = take_length(e);
    if (s->then == THEN_ITEM_DONE)
        r->item_type = 0;
    r->step = s->next;
    return ST_OK;
}

// Takes steps until the body is finished (0) or the buffer is full (-2):
// the table's steps here, the others by the encoder's `decide`, which
// returns 0 once it has moved on.
static int take_steps(Encoder *e, int (*decide)(Encoder *))
{
    for (;;) {
        int32_t step = e->reader->step;
        if (step == STEP_FINISHED)
            return ST_OK;
        const SimpleStep *s = find_simple_step(step);
        int status = s ? take_simple_step(e, s) : decide(e);
        if (status != ST_OK)
            return status;
    }
}

// An item start of a body of fields only: the separator (none before the
// first item), then the name's length; the first step follows.
static int begin_field(Encoder *e, const char *separator, int32_t first)
{
    PostBodyReader *r = e->reader;
    if (NEVER(r->step != STEP_ITEM))
        return ST_INVALID;
    if (r->position == e->length) {
        r->step = STEP_FINISHED;
        return ST_OK;
    }
    if (!begin_item(e) || r->item_type != POST_ITEM_FIELD)
        return ST_INVALID;
    if (separator && r->position > 0 && !unit(e, separator, Str_Length(separator)))
        return ST_NOT_YET;
    r->piece_length = take_length(e);
    r->step = first;
    return ST_OK;
}

// urlencoded: name=value pairs joined by "&".
static int encode_urlencoded(Encoder *e)
{
    return take_steps(e, [](Encoder *x) { return begin_field(x, "&", STEP_URL_NAME); });
}

// Plain text: name=value CR LF for every item, all bytes as stored.
static int encode_plain(Encoder *e)
{
    return take_steps(e, [](Encoder *x) { return begin_field(x, nullptr, STEP_PLAIN_NAME); });
}

// Opens (or measures) the current file item's file: `reading` follows when
// there are bytes to read, `after` when the part is complete already.
static int open_file_step(Encoder *e, int32_t reading, int32_t after)
{
    int status = begin_file(e);
    if (status < 0)
        return status;
    e->reader->step = status ? reading : after;
    return ST_OK;
}

static int read_file_step(Encoder *e, int32_t after)
{
    int status = read_file(e);
    if (status == ST_OK)
        e->reader->step = after;
    return status;
}

// A multipart item start: its delimiter line (after the last item, the
// closing step; for a body without items, nothing at all).
static int begin_part(Encoder *e)
{
    PostBodyReader *r = e->reader;
    if (r->position == e->length) {
        r->step = e->length == 0 ? STEP_FINISHED : STEP_MP_CLOSE;
        return ST_OK;
    }
    if (!begin_item(e))
        return ST_INVALID;
    if (!delimiter(e, "\r\n", 2))
        return ST_NOT_YET;
    r->piece_length = take_length(e);
    r->step = STEP_MP_DISPOSITION;
    return ST_OK;
}

// After the quoted name: a field's value follows the header's end, a
// file's quoted file name follows its own header text.
static int end_part_name(Encoder *e)
{
    PostBodyReader *r = e->reader;
    int field = r->item_type == POST_ITEM_FIELD;
    if (field ? !unit(e, "\"\r\n\r\n", 5) : !unit(e, MP_FILE_NAME, sizeof MP_FILE_NAME - 1))
        return ST_NOT_YET;
    r->position++;   // the type byte
    r->piece_length = take_length(e);
    r->step = field ? STEP_MP_VALUE : STEP_MP_FILE_NAME;
    return ST_OK;
}

// The multipart steps that decide.
static int decide_multipart(Encoder *e)
{
    PostBodyReader *r = e->reader;
    switch (r->step) {
    case STEP_ITEM:
        return begin_part(e);
    case STEP_MP_NAME_END:
        return end_part_name(e);
    case STEP_MP_TYPE_HEAD:
        if (!unit(e, MP_TYPE_HEAD, sizeof MP_TYPE_HEAD - 1))
            return ST_NOT_YET;
        r->piece_length = take_length(e);
        r->step = r->piece_length > 0 ? STEP_MP_TYPE : STEP_MP_TYPE_DEFAULT;
        return ST_OK;
    case STEP_MP_FILE_OPEN:
        return open_file_step(e, STEP_MP_FILE, STEP_MP_PART_END);
    case STEP_MP_FILE:
        return read_file_step(e, STEP_MP_PART_END);
    case STEP_MP_CLOSE:
        if (!delimiter(e, "--\r\n", 4))
            return ST_NOT_YET;
        r->step = STEP_FINISHED;
        return ST_OK;
    default:
        assert(!"multipart step");
        return ST_INVALID;
    }
}

// multipart/form-data: one part per item, then the closing delimiter (none
// at all for a body without items).
static int encode_multipart(Encoder *e) { return take_steps(e, decide_multipart); }

// The single-part item start: a field's value, or a file's contents.
static int begin_single(Encoder *e)
{
    PostBodyReader *r = e->reader;
    if (r->position == e->length) {
        r->step = STEP_FINISHED;
        return ST_OK;
    }
    if (!begin_item(e))
        return ST_INVALID;
    skip_text(e);      // the name
    r->position++;     // the type byte
    if (r->item_type == POST_ITEM_FIELD) {
        r->piece_length = take_length(e);
        r->step = STEP_SINGLE_VALUE;
        return ST_OK;
    }
    skip_text(e);      // the file name
    skip_text(e);      // the content type
    r->piece_length = take_length(e);
    return open_file_step(e, STEP_SINGLE_FILE, STEP_FINISHED);
}

static int decide_single(Encoder *e)
{
    switch (e->reader->step) {
    case STEP_ITEM:
        return begin_single(e);
    case STEP_SINGLE_FILE:
        return read_file_step(e, STEP_FINISHED);
    default:
        assert(!"single-part step");
        return ST_INVALID;
    }
}

// Single part: the first item's value or file contents, nothing else.
static int encode_single(Encoder *e) { return take_steps(e, decide_single); }

// A raw body: its text unchanged.
static int encode_raw(Encoder *e)
{
    PostBodyReader *r = e->reader;
    if (r->step == STEP_ITEM) {
        r->piece_length = e->length - r->position;
        if (run(e))
            r->step = STEP_FINISHED;
    }
    return r->step == STEP_FINISHED ? ST_OK : ST_NOT_YET;
}

// Runs the body's encoder with the body, its data, the boundary and the
// sizes locked (no allocation happens meanwhile).
static int encode(Encoder *e, PostBodyReader *r)
{
    const PostBody *b = (const PostBody *)Heap_Lock(r->body);
    e->reader = r;
    e->length = b->length;
    e->data = (const uint8_t *)Heap_Lock(b->data);
    e->boundary = r->boundary ? (const char *)Heap_Lock(r->boundary) : nullptr;
    e->boundary_length = e->boundary ? Str_Length(e->boundary) : 0;
    if (r->file_sizes)
        e->sizes = (int64_t *)Heap_Lock(r->file_sizes);
    int status;
    if (b->mode & POST_BODY_RAW)
        status = encode_raw(e);
    else if (b->kind == POST_KIND_URLENCODED)
        status = encode_urlencoded(e);
    else if (b->kind == POST_KIND_PLAIN)
        status = encode_plain(e);
    else if (b->kind == POST_KIND_MULTIPART)
        status = encode_multipart(e);
    else
        status = encode_single(e);
    if (r->file_sizes)
        Heap_Unlock(r->file_sizes);
    if (r->boundary)
        Heap_Unlock(r->boundary);
    Heap_Unlock(b->data);
    Heap_Unlock(r->body);
    return status;
}

// ---------------------------------------------------------------- readers

// 42 characters of the alphabet, each drawn uniformly from secret random
// bytes (bytes from 248 up are dropped so that no character is favoured).
// 0 with *boundary_out, -1 when the host gives no random bytes, -6.
static int new_boundary(HandleString *boundary_out)
{
    char text[POST_BOUNDARY_LENGTH];
    int32_t made = 0;
    for (int rounds = 0; made < POST_BOUNDARY_LENGTH; rounds++) {
        uint8_t bytes[64];
        if (rounds == 16 || !Host_RandomFill(bytes, sizeof bytes))
            return ST_FAIL;
        for (size_t i = 0; i < sizeof bytes && made < POST_BOUNDARY_LENGTH; i++)
            if (bytes[i] < 248)
                text[made++] = BOUNDARY_ALPHABET[bytes[i] % 62];
    }
    *boundary_out = HStr_Create(text, POST_BOUNDARY_LENGTH);
    return *boundary_out ? ST_OK : ST_NO_MEMORY;
}

// The boundary of a raw multipart text: its first line (or all of it)
// without the leading "--". 0 when the line does not begin with "--" or
// out of memory.
static HandleString raw_boundary(const PostBody *b)
{
    const char *text = (const char *)Heap_Lock(b->data);   // stays put while HStr_Create allocates
    int32_t line = first_line_length(text, b->length);
    if (line < 0)
        line = b->length;
    HandleString boundary = nullptr;
    if (line >= 2 && text[0] == '-' && text[1] == '-')
        boundary = HStr_Create(text + 2, line - 2);
    Heap_Unlock(b->data);
    return boundary;
}

void PostBodyReader_Rewind(PostBodyReader *reader)
{
    close_file(reader);
    reader->step = STEP_ITEM;
    reader->position = 0;
    reader->read_offset = 0;
    reader->waiting = 0;
    reader->item_type = 0;
    reader->piece_length = 0;
    reader->file_index = 0;
    reader->file_left = -1;
    reader->failure = 0;
}

// Makes a reader for the body: 0 with *reader_out, -6 out of memory, -1
// when no secret random bytes can be had, -8 for a raw multipart text
// whose first line does not begin with "--".
static int make_reader(HeapHandle body, PostBodyReader **reader_out)
{
    *reader_out = nullptr;
    PostBodyReader *r = (PostBodyReader *)Heap_Alloc(sizeof(PostBodyReader));
    if (!r)
        return ST_NO_MEMORY;
    Mem_Set(r, 0, sizeof *r);
    r->file = -1;
    r->measured = -1;
    r->buffer_size = POST_BODY_BUFFER_SIZE;
    r->buffer = (uint8_t *)Heap_Alloc(POST_BODY_BUFFER_SIZE);
    int status = r->buffer ? ST_OK : ST_NO_MEMORY;
    const PostBody *b = (const PostBody *)Heap_Lock(body);
    if (status == ST_OK && b->kind == POST_KIND_MULTIPART) {
        if (b->mode & POST_BODY_RAW) {
            const char *text = (const char *)Heap_Lock(b->data);
            int raw_ok = b->length >= 2 && text[0] == '-' && text[1] == '-';
            Heap_Unlock(b->data);
            r->boundary = raw_ok ? raw_boundary(b) : nullptr;
            status = !raw_ok ? ST_INVALID : r->boundary ? ST_OK : ST_NO_MEMORY;
        } else {
            status = new_boundary(&r->boundary);
        }
    }
    Heap_Unlock(body);
    if (status != ST_OK) {
        Heap_Free(r->buffer);
        Heap_Free(r);
        return status;
    }
    PostBody_AddRef(body);
    r->body = body;
    PostBodyReader_Rewind(r);
    *reader_out = r;
    return ST_OK;
}

PostBodyReader *PostBodyReader_Create(HeapHandle body)
{
    PostBodyReader *reader = nullptr;
    if (body)
        (void)make_reader(body, &reader);
    return reader;
}

void PostBodyReader_Free(PostBodyReader *reader)
{
    if (!reader)
        return;
    close_file(reader);
    PostBody_Release(reader->body);
    Heap_Free(reader->buffer);
    Heap_FreeHandleAndBlock(reader->boundary);
    Heap_FreeHandleAndBlock(reader->file_sizes);
    Heap_Free(reader);
}

// A new block of one int64 per file item of the body: *sizes_out (0 when
// there are none). 0, -6 or -8 (malformed items).
static int new_size_table(HeapHandle body, HeapHandle *sizes_out)
{
    *sizes_out = nullptr;
    const PostBody *b = (const PostBody *)Heap_Lock(body);
    int32_t files = 0;
    if (b->mode & POST_BODY_ITEMS) {
        files = count_files((const uint8_t *)Heap_Lock(b->data), b->length);
        Heap_Unlock(b->data);
    }
    Heap_Unlock(body);
    if (files < 0)
        return ST_INVALID;
    if (files == 0)
        return ST_OK;
    *sizes_out = Heap_AllocHandle((int64_t)files * (int64_t)sizeof(int64_t), 1);
    return *sizes_out ? ST_OK : ST_NO_MEMORY;
}

int32_t PostBodyReader_Measure(PostBodyReader *reader)
{
    assert(reader);
    PostBodyReader_Rewind(reader);
    Heap_FreeHandleAndBlock(reader->file_sizes);
    reader->file_sizes = nullptr;
    reader->measured = -1;
    HeapHandle sizes;
    int status = new_size_table(reader->body, &sizes);
    if (status != ST_OK)
        return status;
    reader->file_sizes = sizes;
    Encoder e = {};
    e.limit = reader->buffer_size;
    status = encode(&e, reader);
    PostBodyReader_Rewind(reader);
    if (status == ST_OK && e.counted > 0x7fffffff)
        status = ST_FAIL;
    if (status != ST_OK) {
        Heap_FreeHandleAndBlock(reader->file_sizes);
        reader->file_sizes = nullptr;
        return status;
    }
    reader->measured = (int32_t)e.counted;
    return reader->measured;
}

int PostBodyReader_Fill(PostBodyReader *reader)
{
    assert(reader && reader->waiting >= 0 && reader->read_offset >= 0);
    assert(reader->read_offset + reader->waiting <= reader->buffer_size);
    if (reader->failure)
        return reader->failure;
    if (reader->waiting == 0)
        reader->read_offset = 0;
    Encoder e = {};
    e.out = reader->buffer;
    e.end = reader->read_offset + reader->waiting;
    e.limit = reader->buffer_size;
    int status = encode(&e, reader);
    reader->waiting = e.end - reader->read_offset;
    if (status != ST_OK && status != ST_NOT_YET) {
        close_file(reader);
        reader->failure = status;
    }
    return status;
}

// ---------------------------------------------------------------- serialising

int PostBody_Serialize(HeapHandle body, HeapHandle *handle_out, int32_t *length_out)
{
    *handle_out = nullptr;
    *length_out = 0;
    if (!body)
        return ST_INVALID;
    PostBodyReader *reader;
    int status = make_reader(body, &reader);
    if (status != ST_OK)
        return status;
    HeapHandle out = Heap_AllocHandle(POST_BODY_BUFFER_SIZE, 0);
    int64_t length = 0;
    status = out ? ST_NOT_YET : ST_NO_MEMORY;
    while (status == ST_NOT_YET) {
        status = PostBodyReader_Fill(reader);
        if (status != ST_OK && status != ST_NOT_YET)
            break;
        int64_t needed = length + reader->waiting;
        if (needed > HEAP_MAX_REQUEST || !reserve_data(out, needed)) {
            status = ST_NO_MEMORY;
            break;
        }
        uint8_t *at = (uint8_t *)Heap_Lock(out);
        Mem_Copy(at + length, reader->buffer + reader->read_offset, reader->waiting);
        Heap_Unlock(out);
        length = needed;
        reader->read_offset += reader->waiting;
        reader->waiting = 0;
    }
    PostBodyReader_Free(reader);
    if (status != ST_OK) {
        Heap_FreeHandleAndBlock(out);
        return status;
    }
    *handle_out = out;
    *length_out = (int32_t)length;
    return ST_OK;
}
