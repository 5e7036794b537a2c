// web_archive_write.cpp: the web archive writer (see web_archive.h).
//
// WebArchive_Write keeps its place in the set (state, entry_index,
// field_position, stream_offset) and resumes there on the next call:
//   0  build the head into archive_buffer                      -> 1
//   1  copy archive_buffer out, free it                        -> 2
//   2  build the boundary line (two or more entries)           -> 3
//   3  copy it out; after the last entry: done                 -> 4 or 7
//   4  build the current entry's part headers                  -> 5
//   5  copy them out                                           -> 6
//   6  encode the body straight into the caller's buffer, in
//      whole lines of 57 input bytes; then tell the entry's end -> 2
//   7  complete: nothing more
// The builders write through a Sink that only counts in measuring mode, so
// that the measure and the bytes written come from the same code.
#include <cassert>

#include "engine/base/charset.h"
#include "engine/markup/web_archive.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/text_codecs.h"

enum : int32_t {
    WRITE_HEAD = 0, WRITE_COPY_HEAD = 1, WRITE_BOUNDARY = 2, WRITE_COPY_BOUNDARY = 3,
    WRITE_PART_HEADERS = 4, WRITE_COPY_PART_HEADERS = 5, WRITE_BODY = 6, WRITE_DONE = 7,
};

enum : int32_t {
    BASE64_LINE_INPUT = 57,   // input bytes of one full base64 line
    BASE64_LINE_ROOM = 78,    // 76 characters and CR LF
};

// Text being built, or only measured (string null).
struct Sink {
    HandleString string;
    StrBuf buffer;
    int64_t length;
    int ok;
};

static void put(Sink *s, const char *bytes, int64_t n)
{
    s->length += n;
    if (s->string && s->ok)
        s->ok = n <= 0x7fffffff && StrBuf_AppendBytes(s->string, &s->buffer, bytes, (int32_t)n);
}

static void put_text(Sink *s, const char *text) { put(s, text, Str_Length(text)); }

static void put_atom(Sink *s, Atom atom, int32_t skip)
{
    Heap_Lock(atom);
    put(s, Atom_Text(atom) + skip, Atom_Length(atom) - skip);
    Heap_Unlock(atom);
}

static const MediaTypeRegistry *media_types(const SavedPageSet *set)
{
    return set->callbacks ? set->callbacks->media_types : nullptr;
}

// The name written for a type id: "*/*" and ids without a name are text/plain.
static const char *type_name(const SavedPageSet *set, int32_t type)
{
    const MediaTypeRegistry *types = media_types(set);
    const char *name = types ? MediaTypes_Name(types, type) : MediaTypes_BuiltinName(type);
    if (!name || Str_Equal(name, Str_Length(name), "*/*", 3))
        return "text/plain";
    return name;
}

static int is_text_type(const SavedPageSet *set, int32_t type)
{
    const MediaTypeRegistry *types = media_types(set);
    if (types)
        return MediaTypes_HasClass(types, type, MEDIA_CLASS_TEXT) != 0;
    const MediaTypeRow *row = MediaTypes_BuiltinRow(type);
    return row && (row->class_bits & MEDIA_CLASS_TEXT);
}

static int is_zero(const DateTime *date) { return date->days == 0 && date->ms == 0; }

// "Sun, 13 Dec 2026 10:12:00 +0100": local time and the zone's offset at
// that instant.
static void put_date(Sink *s, const DateTime *date)
{
    DateFields local;
    Date_ToLocalFields(date, &local);
    DateTime as_utc;
    int64_t minutes = Date_FromFields(&local, &as_utc) ? Date_DiffSeconds(&as_utc, date) / 60 : 0;
    char text[64];
    size_t n = Date_Format(text, sizeof text - 8, "%a, %d %b %Y %H:%M:%S ", &local);
    uint64_t magnitude = minutes < 0 ? (uint64_t)-minutes : (uint64_t)minutes;
    magnitude %= 100 * 60;
    uint64_t hhmm = magnitude / 60 * 100 + magnitude % 60;
    text[n++] = minutes < 0 ? '-' : '+';
    for (int digit = 3; digit >= 0; digit--, hhmm /= 10)
        text[n + digit] = (char)('0' + hhmm % 10);
    put(s, text, (int64_t)n + 4);
}

static void put_boundary_line(Sink *s, int closing)
{
    put_text(s, "--");
    put_text(s, WEB_ARCHIVE_BOUNDARY);
    put_text(s, closing ? "--\r\n" : "\r\n");
}

// The archive's head (layout item 1, or the Mime-Version line alone for
// fewer than two entries).
static void build_head(const SavedPageSet *set, Sink *s)
{
    put_text(s, "Mime-Version: 1.0\r\n");
    if (set->entry_count < 2)
        return;
    if (!is_zero(&set->date)) {
        put_text(s, "Date: ");
        put_date(s, &set->date);
        put_text(s, "\r\n");
    }
    put_text(s, "Content-Type: multipart/related; \r\n\tboundary=\"");
    put_text(s, WEB_ARCHIVE_BOUNDARY);
    put_text(s, "\";\r\n\ttype=\"");
    put_text(s, type_name(set, set->entries[0].type));
    put_text(s, "\"\r\n\r\nThis is a multi-part message in MIME format.\r\n");
}

// The headers named by index in an entry's header block.
static void put_stored_header(Sink *s, const char *label, const char *block, int32_t length,
                              int32_t index)
{
    HeaderCursor cursor = {block, length, nullptr, 0, nullptr, 0};
    if (!Http_GetHeaderValue(&cursor, nullptr, index))
        return;
    put_text(s, label);
    put(s, cursor.value, cursor.value_length);
    put_text(s, "\r\n");
}

// The lines that the entry's header block enables (items 4 to 11).
static void build_stored_headers(SavedPageSet *set, const SavedPageEntry *e, Sink *s)
{
    Atom alias = e->url ? PageStore_FindPart(&set->aliases, e->url) : nullptr;
    if (alias) {
        put_text(s, "Content-Alias: ");
        put_atom(s, alias, 0);
        put_text(s, "\r\n");
    }
    if (!is_zero(&e->date)) {
        put_text(s, "Date: ");
        put_date(s, &e->date);
        put_text(s, "\r\n");
        if (e->freshness == SAVED_FRESH_EXPIRES) {
            put_text(s, "Expires: ");
            put_date(s, &e->expires);
            put_text(s, "\r\n");
        }
    }
    if (e->stream_flags & SAVED_INCOMPLETE)
        put_text(s, "Incomplete-Copy: \r\n");
    int32_t line_offset = 0, line_length = 0;
    int status = Http_SplitStatusLine(e->headers, &line_offset, &line_length, nullptr, nullptr);
    const char *block = (const char *)Heap_Lock(e->headers);
    int32_t length = Http_HeaderTextLength(e->headers);
    if (status >= 0) {
        put_text(s, "X-HTTP-Status-Line: ");
        put(s, block + line_offset, line_length);
        put_text(s, "\r\n");
    }
    put_stored_header(s, "X-HTTP-ETag: ", block, length, HEADER_ETAG);
    put_stored_header(s, "X-HTTP-Last-Modified: ", block, length, HEADER_LAST_MODIFIED);
    Heap_Unlock(e->headers);
    const char *directives[3] = {
        (e->stream_flags & SAVED_NO_CACHE) ? "no-cache" : nullptr,
        (e->stream_flags & SAVED_NO_STORE) ? "no-store" : nullptr,
        e->freshness == SAVED_FRESH_REVALIDATE ? "must-revalidate" : nullptr,
    };
    const char *separator = "X-HTTP-Cache-Control: ";
    for (const char *directive : directives) {
        if (!directive)
            continue;
        put_text(s, separator);
        put_text(s, directive);
        separator = ",";
    }
    if (separator[0] == ',')
        put_text(s, "\r\n");
}

// One entry's part headers (item 2), ending with the empty line.
static void build_part_headers(SavedPageSet *set, const SavedPageEntry *e, Sink *s)
{
    put_text(s, "Content-Type: ");
    put_text(s, type_name(set, e->type));
    if (e->charset && e->charset[0] && is_text_type(set, e->type)) {
        put_text(s, ";\r\n\tcharset=\"");
        put_text(s, e->charset);
        put_text(s, "\"");
    }
    put_text(s, "\r\nContent-Transfer-Encoding: base64\r\n");
    if (e->url) {
        Heap_Lock(e->url);
        const char *key = Atom_Text(e->url);
        int32_t key_length = Atom_Length(e->url);
        int cid = Str_StartsWithNoCase(key, key_length, "cid:", 4);
        int mid = Str_StartsWithNoCase(key, key_length, "mid:", 4);
        Heap_Unlock(e->url);
        put_text(s, cid ? "Content-ID: " : mid ? "Message-ID: " : "Content-Location: ");
        put_atom(s, e->url, cid || mid ? 4 : 0);
        put_text(s, "\r\n");
    }
    if (e->headers)
        build_stored_headers(set, e, s);
    put_text(s, "\r\n");
}

// The bytes of an entry's body: its length, within its block.
static int32_t body_length(const SavedPageEntry *e)
{
    if (!e->data || e->data_length <= 0)
        return 0;
    int64_t held = Heap_HandleSize(e->data);
    return e->data_length < held ? e->data_length : (int32_t)held;
}

// Characters of n bytes in base64 lines, breaks included.
static int64_t encoded_size(int64_t n)
{
    int64_t characters = (n + 2) / 3 * 4;
    return characters + (characters + 75) / 76 * 2;
}

// Builds text into the set's buffer: 1, or 0 out of memory.
template <typename Build>
static int build_buffer(SavedPageSet *set, Build build)
{
    HandleString string = HStr_Create(nullptr, 0);
    if (!string)
        return 0;
    Sink s = {string, {}, 0, 1};
    StrBuf_Begin(string, &s.buffer);
    build(&s);
    StrBuf_End(string, &s.buffer);
    if (!s.ok) {
        Heap_FreeHandleAndBlock(string);
        return 0;
    }
    set->archive_buffer = string;
    set->archive_length = s.length;
    set->field_position = 0;
    return 1;
}

struct Output {
    char *bytes;
    int64_t size;
    int64_t used;
};

// Copies what is left of the set's buffer: 1 when all of it went out.
static int copy_buffer(SavedPageSet *set, Output *o)
{
    if (!set->archive_buffer)
        return 1;
    int64_t length = set->archive_length;
    Heap_Lock(set->archive_buffer);
    int64_t n = length - set->field_position;
    if (n > o->size - o->used)
        n = o->size - o->used;
    Mem_Copy(o->bytes + o->used, (const char *)set->archive_buffer->block + set->field_position, (int32_t)n);
    Heap_Unlock(set->archive_buffer);
    o->used += n;
    set->field_position += n;
    set->stream_offset += n;
    if (set->field_position < length)
        return 0;
    Heap_FreeHandleAndBlock(set->archive_buffer);
    set->archive_buffer = nullptr;
    set->field_position = 0;
    return 1;
}

// Encodes whole lines of the current entry's body: 1 when the body is done.
static int write_body(SavedPageSet *set, Output *o)
{
    const SavedPageEntry *e = &set->entries[set->entry_index];
    int32_t length = body_length(e);
    const uint8_t *data = length ? (const uint8_t *)Heap_Lock(e->data) : nullptr;
    while (set->field_position < length) {
        int32_t chunk = length - (int32_t)set->field_position;
        if (chunk > BASE64_LINE_INPUT)
            chunk = BASE64_LINE_INPUT;
        int64_t need = encoded_size(chunk);
        if (need > o->size - o->used)
            break;
        int32_t n = Base64_Encode(o->bytes + o->used, data + set->field_position, chunk, 76, "\r\n");
        o->used += n;
        set->stream_offset += n;
        set->field_position += chunk;
    }
    if (data)
        Heap_Unlock(e->data);
    return set->field_position >= length;
}

static int64_t fail(SavedPageSet *set)
{
    if (set->archive_buffer)
        Heap_FreeHandleAndBlock(set->archive_buffer);
    set->archive_buffer = nullptr;
    set->entry_first = set->entry_last = -1;
    if (set->entry_done)
        set->entry_done(set, nullptr);
    return -1;
}

// The end of an entry's part: tell it, then its alias.
static void entry_written(SavedPageSet *set)
{
    SavedPageEntry *e = &set->entries[set->entry_index];
    set->entry_last = set->stream_offset;
    if (set->entry_done)
        set->entry_done(set, e);
    set->entry_first = set->entry_last = -1;
    Atom alias = e->url ? PageStore_FindPart(&set->aliases, e->url) : nullptr;
    if (alias)
        PageStore_Progress(set, e->url, alias, SAVED_ALIAS_PART);
    set->entry_index++;
    set->field_position = 0;
}

static int64_t measure(SavedPageSet *set)
{
    Sink s = {nullptr, {}, 0, 1};
    build_head(set, &s);
    int64_t boundary_line = Str_Length(WEB_ARCHIVE_BOUNDARY) + 4;
    for (int32_t i = 0; i < set->entry_count; i++) {
        if (set->entry_count >= 2)
            s.length += boundary_line;
        build_part_headers(set, &set->entries[i], &s);
        s.length += encoded_size(body_length(&set->entries[i]));
    }
    if (set->entry_count >= 2)
        s.length += boundary_line + 2;
    return s.length;
}

int64_t WebArchive_Write(SavedPageSet *set, char *buffer, int64_t size)
{
    if (!set || set->entry_count < 0 || (set->entry_count && !set->entries))
        return -1;
    if (!buffer)
        return measure(set);
    if (size <= 0)
        return -1;
    Output o = {buffer, size, 0};
    int multipart = set->entry_count >= 2;
    for (;;) {
        switch (set->state) {
        case WRITE_HEAD:
            if (!build_buffer(set, [set](Sink *s) { build_head(set, s); }))
                return fail(set);
            set->entry_index = 0;
            set->stream_offset = 0;
            set->entry_first = 0;
            set->state = WRITE_COPY_HEAD;
            break;
        case WRITE_COPY_HEAD:
            if (!copy_buffer(set, &o))
                return o.used;
            set->state = WRITE_BOUNDARY;
            break;
        case WRITE_BOUNDARY:
            if (multipart) {
                int closing = set->entry_index == set->entry_count;
                if (!build_buffer(set, [closing](Sink *s) { put_boundary_line(s, closing); }))
                    return fail(set);
            }
            set->entry_first = set->entry_last = -1;
            set->state = WRITE_COPY_BOUNDARY;
            break;
        case WRITE_COPY_BOUNDARY:
            if (!copy_buffer(set, &o))
                return o.used;
            if (set->entry_index == set->entry_count) {
                set->state = WRITE_DONE;
                if (set->entry_done)
                    set->entry_done(set, nullptr);
                return o.used;
            }
            set->state = WRITE_PART_HEADERS;
            break;
        case WRITE_PART_HEADERS: {
            SavedPageEntry *e = &set->entries[set->entry_index];
            if (!build_buffer(set, [set, e](Sink *s) { build_part_headers(set, e, s); }))
                return fail(set);
            set->entry_first = set->stream_offset;
            set->state = WRITE_COPY_PART_HEADERS;
            break;
        }
        case WRITE_COPY_PART_HEADERS:
            if (!copy_buffer(set, &o))
                return o.used;
            set->state = WRITE_BODY;
            break;
        case WRITE_BODY:
            if (!write_body(set, &o))
                return o.used ? o.used : fail(set);
            entry_written(set);
            set->state = WRITE_BOUNDARY;
            break;
        case WRITE_DONE:
            return o.used;
        default:   // a state no write left (a set another operation used): nothing to go on from
            return -1;
        }
    }
}
