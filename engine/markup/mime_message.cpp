// mime_message.cpp: the MIME message reader (see mime_message.h).
//
// Feeding splits the input at CR LF and hands each whole line to the line
// step; the tail of a call waits in the line buffer. The line step runs the
// parse states:
//   MIME_HEADERS      a header line (or a continuation) joins the pending
//                     header fields; an empty line ends them
//   MIME_HEADERS_END  the part record is made from the pending fields: the
//                     first part is the root, later ones the last child of
//                     the current container; a multipart becomes the
//                     container and its boundary the current one
//   MIME_BODY         a body line is decoded into the current part, unless
//                     it is the current boundary (MIME_BOUNDARY) or the
//                     closing boundary (MIME_CLOSING)
//   MIME_BOUNDARY     the current part ends; the next part's headers follow
//   MIME_CLOSING      the current part ends and so does its container; the
//                     container's remaining lines up to the parent's next
//                     boundary are its (unused) body; the root's close
//                     finishes the message
//   MIME_FINISHED     input is ignored
// Invariants: `current` is -1 exactly in the header states; `container` is
// -1 or a multipart part; a part's body length never runs past the bytes
// its block holds.
//
// Every step answers 1 (go on), 0 (the message is finished), ST_FAIL
// (malformed input, or a limit on hostile input passed) or ST_NO_MEMORY;
// the two failures travel unchanged up to MimeMessage_Feed.
//
// "binary" bodies and "8bit" bodies of types that are not text are kept
// byte for byte: a line's CR LF is added to the body only when the next
// line turns out not to be a boundary, since the break before a boundary
// belongs to the boundary. "7bit" and "8bit" text lines end in one LF.
// Base64 is decoded across line ends: up to three characters of a line
// wait for the next.
#include "engine/markup/mime_message.h"

#include <cassert>

#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/net/media_type.h"
#include "engine/net/text_codecs.h"

enum : int32_t {
    ENC_7BIT = 0,      // also "8bit" text: each line ends in LF
    ENC_EXACT = 1,     // "binary", "8bit" of other types: byte for byte
    ENC_QP = 2,
    ENC_BASE64 = 3,
    ENC_OTHER = 4,     // unknown: nothing is kept
};

// One header field: name and raw value as ranges of the header text.
struct MimeField {
    int32_t name_offset, name_length;
    int32_t value_offset, value_length;
};

// The header fields of one part.
struct MimeFields {
    char *text;            // Heap_Alloc block: names and raw values, one after the other
    int32_t text_length;
    int32_t text_capacity;
    MimeField *fields;     // Heap_Alloc block
    int32_t count;
    int32_t capacity;
};

struct MimePart {
    int32_t parent, first_child, last_child, next_sibling;  // part indexes, -1 none
    int32_t depth;            // containers above it
    MimeFields headers;
    HeapHandle body;          // decoded bytes, or null
    int64_t body_length;      // bytes used; -1 no body yet
    int64_t start, end;       // stream offsets (-1 unknown)
    int32_t encoding;         // ENC_*
    int32_t is_multipart;
    int32_t boundary_offset;  // the boundary parameter in headers.text
    int32_t boundary_length;
    int32_t pending_break;    // ENC_EXACT: the last line's CR LF is not yet in the body
    int32_t carry_length;     // ENC_BASE64: characters waiting for their group
    char carry[4];
    int32_t base64_ended;     // padding seen: later characters are ignored
};

struct MimeMessage {
    const MediaTypeRegistry *types;
    MimePartDoneFn part_done;
    void *owner;
    MimePart *parts;          // Heap_Alloc block, document order
    int32_t count, capacity;
    int32_t container;        // innermost open multipart, -1 none
    int32_t current;          // part receiving body lines, -1 in the header states
    MimeFields pending;       // header fields of the part being read
    int32_t state;            // MIME_HEADERS ... MIME_FINISHED
    char *line;               // Heap_Alloc block: a line split across calls
    int64_t line_length, line_capacity;
    int64_t offset;           // stream offset of the next line
    int64_t part_start;       // offset of the pending part's first header line, -1
};

// ---------------------------------------------------------------- growth

// Makes *block hold at least need bytes: 1, ST_FAIL past the limit, or
// ST_NO_MEMORY.
static int reserve(char **block, int64_t *capacity, int64_t need, int64_t limit)
{
    if (need <= *capacity)
        return 1;
    if (need > limit)
        return ST_FAIL;
    int64_t size = *capacity < 64 ? 64 : *capacity;
    while (size < need)
        size *= 2;
    if (size > limit)
        size = limit;
    char *grown = (char *)Heap_Realloc(*block, size);
    if (!grown)
        return ST_NO_MEMORY;
    *block = grown;
    *capacity = size;
    return 1;
}

static void free_fields(MimeFields *f)
{
    Heap_Free(f->text);
    Heap_Free(f->fields);
    *f = MimeFields{};
}

// Appends bytes to the header text: 1, or what reserve answers.
static int fields_append_text(MimeFields *f, const char *bytes, int32_t n)
{
    int64_t capacity = f->text_capacity;
    int r = reserve(&f->text, &capacity, (int64_t)f->text_length + n, MIME_MAX_HEADER_TEXT);
    if (r < 0)
        return r;
    f->text_capacity = (int32_t)capacity;
    Mem_Copy(f->text + f->text_length, bytes, n);
    f->text_length += n;
    return 1;
}

// Adds a field: 1, ST_FAIL past a limit, or ST_NO_MEMORY.
static int fields_add(MimeFields *f, const char *name, int32_t name_length, const char *value,
                      int32_t value_length)
{
    if (f->count >= MIME_MAX_HEADERS)
        return ST_FAIL;
    if (f->count == f->capacity) {
        int32_t capacity = f->capacity ? f->capacity * 2 : 8;
        MimeField *grown = (MimeField *)Heap_Realloc(f->fields, (int64_t)capacity * sizeof(MimeField));
        if (!grown)
            return ST_NO_MEMORY;
        f->fields = grown;
        f->capacity = capacity;
    }
    MimeField field = {f->text_length, name_length, f->text_length + name_length, value_length};
    int r = fields_append_text(f, name, name_length);
    if (r > 0)
        r = fields_append_text(f, value, value_length);
    if (r < 0)
        return r;
    f->fields[f->count++] = field;
    return 1;
}

// ---------------------------------------------------------------- header values

static int is_blank(char c) { return c == ' ' || c == '\t'; }

// Skips white space (with folds) and comments.
static void skip_cfws(const char **p, const char *end)
{
    const char *s = *p;
    while (s < end) {
        if (is_blank(*s) || *s == '\r' || *s == '\n') {
            s++;
        } else if (*s == '(') {
            int depth = 0;
            while (s < end) {
                if (*s == '\\' && s + 1 < end) {
                    s += 2;
                    continue;
                }
                if (*s == '(')
                    depth++;
                else if (*s == ')' && --depth == 0) {
                    s++;
                    break;
                }
                s++;
            }
        } else {
            break;
        }
    }
    *p = s;
}

static int is_token_char(uint8_t c)
{
    if (c < 33 || c > 126)
        return 0;
    return !Mem_FindByte("()<>@,;:\\\"[]?=", c, 15);
}

static MimeText read_token(const char **p, const char *end)
{
    const char *s = *p;
    while (s < end && is_token_char((uint8_t)*s))
        s++;
    MimeText token = {*p, (int32_t)(s - *p)};
    *p = s;
    return token;
}

// A token or a quoted string (its inside, escapes as written); an
// unclosed quoted string runs to the end of the value.
static MimeText read_value(const char **p, const char *end)
{
    const char *s = *p;
    if (s >= end || *s != '"')
        return read_token(p, end);
    const char *inside = ++s;
    while (s < end && *s != '"')
        s += *s == '\\' && s + 1 < end ? 2 : 1;
    MimeText value = {inside, (int32_t)(s - inside)};
    *p = s < end ? s + 1 : s;
    return value;
}

// The parameter parse: the main token, then {attribute = value} pairs; it
// stops quietly at the first parameter that does not fit. With `wanted`
// null returns the main token, else the first parameter of that name.
static MimeText parse_parameters(const char *value, int32_t length, const char *wanted)
{
    const char *p = value, *end = value + length;
    skip_cfws(&p, end);
    MimeText main = read_token(&p, end);
    if (!wanted)
        return main;
    int32_t wanted_length = Str_Length(wanted);
    skip_cfws(&p, end);
    if (p < end && *p == ';')
        p++;
    for (;;) {
        skip_cfws(&p, end);
        MimeText attribute = read_token(&p, end);
        skip_cfws(&p, end);
        if (!attribute.length || p >= end || *p != '=')
            break;
        p++;
        skip_cfws(&p, end);
        MimeText v = read_value(&p, end);
        if (Str_EqualNoCase(attribute.bytes, attribute.length, wanted, wanted_length))
            return v;
        skip_cfws(&p, end);
        if (p < end && *p == ';')
            p++;
    }
    return MimeText{nullptr, 0};
}

// The plain value: white space and comments skipped, the rest as it
// stands; an empty value counts as none.
static MimeText plain_value(const char *value, int32_t length)
{
    const char *p = value, *end = value + length;
    skip_cfws(&p, end);
    if (p == end)
        return MimeText{nullptr, 0};
    return MimeText{p, (int32_t)(end - p)};
}

static const MimeField *find_field(const MimeFields *f, const char *name)
{
    int32_t name_length = Str_Length(name);
    for (int32_t i = 0; i < f->count; i++) {
        const MimeField *field = &f->fields[i];
        if (Str_EqualNoCase(f->text + field->name_offset, field->name_length, name, name_length))
            return field;
    }
    return nullptr;
}

static int is_parameterised(const char *name)
{
    return Str_EqualNoCase(name, Str_Length(name), "Content-Type", 12) ||
           Str_EqualNoCase(name, Str_Length(name), "Content-Transfer-Encoding", 25);
}

static MimeText fields_value(const MimeFields *f, const char *name, const char *parameter)
{
    const MimeField *field = find_field(f, name);
    if (!field)
        return MimeText{nullptr, 0};
    const char *value = f->text + field->value_offset;
    if (parameter || is_parameterised(name)) {
        MimeText text = parse_parameters(value, field->value_length, parameter);
        return text.length || parameter ? text : MimeText{nullptr, 0};
    }
    return plain_value(value, field->value_length);
}

// ---------------------------------------------------------------- bodies

// Makes room for n more body bytes and puts where they go in *room (the
// body stays locked until body_done): 1, ST_FAIL beyond the limit, or
// ST_NO_MEMORY.
static int body_room(MimePart *part, int64_t n, uint8_t **room)
{
    int64_t used = part->body_length < 0 ? 0 : part->body_length;
    if (used + n > MIME_MAX_BODY)
        return ST_FAIL;
    if (!part->body) {
        part->body = Heap_AllocHandle(n < 256 ? 256 : n, 0);
        if (!part->body)
            return ST_NO_MEMORY;
    } else if (Heap_HandleSize(part->body) < used + n) {
        int64_t size = Heap_HandleSize(part->body);
        while (size < used + n)
            size *= 2;
        if (size > MIME_MAX_BODY)
            size = MIME_MAX_BODY;
        if (!Heap_ResizeHandle(part->body, size))
            return ST_NO_MEMORY;
    }
    part->body_length = used;
    *room = (uint8_t *)Heap_Lock(part->body) + used;
    return 1;
}

static void body_done(MimePart *part, int64_t written)
{
    part->body_length += written;
    Heap_Unlock(part->body);
}

static int body_append(MimePart *part, const char *bytes, int64_t n)
{
    uint8_t *room;
    int r = body_room(part, n, &room);
    if (r < 0)
        return r;
    if (n)
        Mem_Copy(room, bytes, (int32_t)n);
    body_done(part, n);
    return 1;
}

static int is_base64_char(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

// Decodes the base64 characters of a line together with those carried from
// the line before; whole groups only unless `final`.
static int decode_base64(MimePart *part, const char *line, int64_t n, int final)
{
    if (part->base64_ended)
        return 1;
    uint8_t *room;
    int r = body_room(part, (n + part->carry_length) / 4 * 3 + 3, &room);
    if (r < 0)
        return r;
    // A line of whole groups and its CR LF, as writers make them, decodes
    // in one call; anything else goes group by group below.
    int64_t data = n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n' ? n - 2 : n;
    int whole = part->carry_length == 0 && data > 0 && data % 4 == 0 && n <= MIME_MAX_LINE;
    for (int64_t i = 0; whole && i < data; i++)
        whole = is_base64_char((uint8_t)line[i]);
    if (whole) {
        int32_t decoded = 0;
        (void)Base64_DecodeLines(line, (int32_t)n, room, &decoded);
        part->base64_ended = Mem_FindByte(line, '=', (int32_t)data) != nullptr;
        body_done(part, decoded);
        return 1;
    }
    int64_t written = 0;
    char group[4];
    int32_t fill = part->carry_length;
    Mem_Copy(group, part->carry, fill);
    for (int64_t i = 0; i <= n && !part->base64_ended; i++) {
        if (i < n && !is_base64_char((uint8_t)line[i]))
            continue;
        if (i < n)
            group[fill++] = line[i];
        if (fill == 4 || (i == n && final && fill > 0)) {
            written += Base64_Decode(group, fill, room + written, nullptr);
            part->base64_ended = Mem_FindByte(group, '=', fill) != nullptr;
            fill = 0;
        }
    }
    part->carry_length = part->base64_ended ? 0 : fill;
    Mem_Copy(part->carry, group, part->carry_length);
    body_done(part, written);
    return 1;
}

// Decodes a line of quoted-printable text, which may hold lone LF breaks
// inside: each of them ends a line of its own. A last line without any
// break is decoded as if it had one, and that break is not kept.
static int decode_quoted(MimePart *part, const char *line, int64_t n)
{
    uint8_t *room;
    int r = body_room(part, n + 2, &room);
    if (r < 0)
        return r;
    int64_t used = 0, written = 0;
    while (used < n) {
        int32_t out = 0;
        int32_t took = QuotedPrintable_Decode(line + used, (int32_t)(n - used), room + written, &out);
        if (took <= 0)
            break;
        used += took;
        written += out;
    }
    if (used < n) {  // a tail without a break: decode it with one added
        int64_t left = n - used;
        char *tail = (char *)Heap_Alloc(left + 1);
        if (!tail) {
            body_done(part, written);
            return ST_NO_MEMORY;
        }
        Mem_Copy(tail, line + used, (int32_t)left);
        tail[left] = '\n';
        int32_t out = 0;
        QuotedPrintable_Decode(tail, (int32_t)left + 1, room + written, &out);
        Heap_Free(tail);
        if (out > 0 && room[written + out - 1] == '\n')
            out--;
        written += out;
    }
    body_done(part, written);
    return 1;
}

// Appends one body line (with its CR LF when `has_break`): 1, or what
// body_room answers.
static int append_line(MimePart *part, const char *line, int64_t n, int has_break)
{
    int64_t data = has_break ? n - 2 : n;
    int r;
    switch (part->encoding) {
    case ENC_7BIT:
        r = body_append(part, line, data);
        return r > 0 && has_break ? body_append(part, "\n", 1) : r;
    case ENC_EXACT:
        if (part->pending_break && (r = body_append(part, "\r\n", 2)) < 0)
            return r;
        part->pending_break = has_break;
        return body_append(part, line, data);
    case ENC_QP:
        return decode_quoted(part, line, n);
    case ENC_BASE64:
        return decode_base64(part, line, n, 0);
    default:
        return 1;
    }
}

// What a part's body still holds back when it ends: base64 characters of
// an unfinished group, and (unless a boundary follows) the last break of
// a byte-exact body. 1, or what body_room answers.
static int finish_body(MimePart *part, int boundary_follows)
{
    if (part->encoding == ENC_BASE64 && part->carry_length)
        return decode_base64(part, "", 0, 1);
    if (part->encoding == ENC_EXACT && part->pending_break && !boundary_follows) {
        part->pending_break = 0;
        return body_append(part, "\r\n", 2);
    }
    part->pending_break = 0;
    return 1;
}

// ---------------------------------------------------------------- the line step

static int ends_with_break(const char *line, int64_t n) { return n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n'; }

// A header line or a continuation line (state MIME_HEADERS).
static int header_line(MimeMessage *m, const char *line, int64_t n)
{
    int64_t data = ends_with_break(line, n) ? n - 2 : n;
    if (data > MIME_MAX_HEADER_TEXT)
        return ST_FAIL;
    if (is_blank(line[0])) {
        MimeFields *f = &m->pending;
        if (!f->count)
            return ST_FAIL;
        int r = fields_append_text(f, line + 1, (int32_t)(data - 1));
        if (r < 0)
            return r;
        f->fields[f->count - 1].value_length += (int32_t)(data - 1);
        return 1;
    }
    int64_t colon = 0;
    while (colon < data && line[colon] != ':') {
        uint8_t c = (uint8_t)line[colon];
        if (!Char_Is(c, CC_ALNUM) && c != '-')
            return ST_FAIL;
        colon++;
    }
    if (colon == data || colon == 0)
        return ST_FAIL;
    if (m->part_start < 0)
        m->part_start = m->offset;
    return fields_add(&m->pending, line, (int32_t)colon, line + colon + 1, (int32_t)(data - colon - 1));
}

static int32_t encoding_of(MimeMessage *m, const MimeFields *f)
{
    MimeText name = fields_value(f, "Content-Transfer-Encoding", nullptr);
    if (!name.bytes || Str_EqualNoCase(name.bytes, name.length, "7bit", 4))
        return ENC_7BIT;
    if (Str_EqualNoCase(name.bytes, name.length, "quoted-printable", 16))
        return ENC_QP;
    if (Str_EqualNoCase(name.bytes, name.length, "base64", 6))
        return ENC_BASE64;
    if (Str_EqualNoCase(name.bytes, name.length, "binary", 6))
        return ENC_EXACT;
    if (!Str_EqualNoCase(name.bytes, name.length, "8bit", 4))
        return ENC_OTHER;
    MimeText type = fields_value(f, "Content-Type", nullptr);
    if (!type.bytes)
        return ENC_EXACT;
    int32_t id = m->types ? MediaTypes_Lookup(m->types, type.bytes, type.length, MEDIA_BY_NAME) : -1;
    uint32_t text = 0;
    if (m->types)
        text = MediaTypes_HasClass(m->types, id, MEDIA_CLASS_TEXT);
    else if (const MediaTypeRow *row = MediaTypes_FindBuiltin(type.bytes, type.length))
        text = row->class_bits & MEDIA_CLASS_TEXT;
    return text ? ENC_7BIT : ENC_EXACT;
}

// The end of a part's headers: makes its record (state MIME_HEADERS_END).
static int open_part(MimeMessage *m)
{
    MimeFields *f = &m->pending;
    MimeText type = fields_value(f, "Content-Type", nullptr);
    if (!find_field(f, "Content-Type") || m->count >= MIME_MAX_PARTS)
        return ST_FAIL;
    int32_t parent = m->count ? m->container : -1;
    if (m->count && parent < 0)
        return ST_FAIL;
    int32_t depth = parent < 0 ? 0 : m->parts[parent].depth + 1;
    int is_multipart = type.length >= 10 && Str_StartsWithNoCase(type.bytes, type.length, "multipart/", 10);
    MimeText boundary = {nullptr, 0};
    if (is_multipart) {
        boundary = fields_value(f, "Content-Type", "boundary");
        if (!boundary.bytes || boundary.length > MIME_MAX_BOUNDARY || depth >= MIME_MAX_DEPTH)
            return ST_FAIL;
    }
    if (m->count == m->capacity) {
        int32_t capacity = m->capacity ? m->capacity * 2 : 8;
        MimePart *grown = (MimePart *)Heap_Realloc(m->parts, (int64_t)capacity * sizeof(MimePart));
        if (!grown)
            return ST_NO_MEMORY;
        m->parts = grown;
        m->capacity = capacity;
    }
    int32_t index = m->count++;
    MimePart *part = &m->parts[index];
    *part = MimePart{};
    part->parent = parent;
    part->first_child = part->last_child = part->next_sibling = -1;
    part->depth = depth;
    part->body_length = -1;
    part->start = m->part_start;
    part->end = -1;
    part->encoding = encoding_of(m, f);
    part->is_multipart = is_multipart;
    part->boundary_offset = boundary.bytes ? (int32_t)(boundary.bytes - f->text) : 0;
    part->boundary_length = boundary.length;
    part->headers = *f;
    *f = MimeFields{};
    if (parent >= 0) {
        MimePart *p = &m->parts[parent];
        if (p->last_child >= 0)
            m->parts[p->last_child].next_sibling = index;
        else
            p->first_child = index;
        p->last_child = index;
    }
    if (is_multipart)
        m->container = index;
    m->current = index;
    m->part_start = -1;
    m->state = MIME_BODY;
    return 1;
}

// Ends the current part at the stream offset `end` and tells the owner
// (whose failure code is passed on).
static int close_part(MimeMessage *m, int64_t end, int boundary_follows)
{
    MimePart *part = &m->parts[m->current];
    int r = finish_body(part, boundary_follows);
    if (r < 0)
        return r;
    part->end = end;
    if (m->part_done && (r = m->part_done(m, m->current, m->owner)) < 0)
        return r;
    return 1;
}

// 0 no boundary, MIME_BOUNDARY or MIME_CLOSING. A delimiter is a whole
// line: "--", the boundary, "--" when it closes, then only spaces and tabs
// up to the line end, so a body line that merely begins with the boundary
// ("--abcd" for "abc") is data.
static int32_t boundary_kind(const MimeMessage *m, const char *line, int64_t n)
{
    if (m->container < 0 || n < 2 || line[0] != '-' || line[1] != '-')
        return 0;
    const MimePart *c = &m->parts[m->container];
    const char *b = c->headers.text + c->boundary_offset;
    int32_t bl = c->boundary_length;
    if (n - 2 < bl || Mem_Compare(line + 2, b, bl) != 0)
        return 0;
    int64_t at = bl + 2;
    int32_t kind = MIME_BOUNDARY;
    if (n >= at + 2 && line[at] == '-' && line[at + 1] == '-') {
        kind = MIME_CLOSING;
        at += 2;
    }
    while (at < n && is_blank(line[at]))
        at++;
    if (at == n || (at == n - 2 && ends_with_break(line, n)))
        return kind;
    return 0;
}

static int body_line(MimeMessage *m, const char *line, int64_t n)
{
    int32_t kind = boundary_kind(m, line, n);
    if (!kind)
        return append_line(&m->parts[m->current], line, n, ends_with_break(line, n));
    int r = close_part(m, m->offset, 1);
    if (r < 0)
        return r;
    if (kind == MIME_BOUNDARY) {
        if (!m->parts[m->current].is_multipart)
            m->container = m->parts[m->current].parent;
        m->current = -1;
        m->state = MIME_HEADERS;
        return 1;
    }
    int32_t closed = m->container;
    m->current = closed;
    m->container = m->parts[closed].parent;
    if (m->container < 0) {
        m->state = MIME_FINISHED;
        return 0;
    }
    return 1;
}

// One whole line (with its CR LF, or without at the end of the input).
static int line_step(MimeMessage *m, const char *line, int64_t n)
{
    int result = 1;
    switch (m->state) {
    case MIME_HEADERS:
        if (n == 2 && line[0] == '\r' && line[1] == '\n') {
            m->state = MIME_HEADERS_END;
            result = open_part(m);
        } else {
            result = header_line(m, line, n);
        }
        break;
    case MIME_BODY:
        result = body_line(m, line, n);
        break;
    default:
        return 0;
    }
    m->offset += n;
    return result;
}

// ---------------------------------------------------------------- feeding

// The end of the input: the open part ends where the input ends.
static int end_input(MimeMessage *m)
{
    if (m->state == MIME_FINISHED)
        return 0;
    if (m->line_length > 0) {  // a last line without its break
        int64_t n = m->line_length;
        m->line_length = 0;
        int result = line_step(m, m->line, n);
        if (result <= 0)
            return result;
    }
    if (m->state == MIME_BODY) {
        int r = close_part(m, m->offset, 0);
        if (r < 0)
            return r;
    }
    m->state = MIME_FINISHED;
    return m->count ? 0 : ST_FAIL;
}

int MimeMessage_Feed(MimeMessage *m, const char *bytes, int64_t length)
{
    if (!m || length < 0 || (length && !bytes))
        return ST_FAIL;
    if (m->state == MIME_FINISHED)
        return 0;
    if (length == 0)
        return end_input(m);
    const int64_t piece = 1 << 30;  // keeps every count below within 32 bits
    for (; length > piece; bytes += piece, length -= piece) {
        int result = MimeMessage_Feed(m, bytes, piece);
        if (result <= 0)
            return result;
    }
    int64_t start = 0;
    // A line begun in an earlier call: complete it first.
    if (m->line_length > 0) {
        int64_t end = -1;
        if (m->line[m->line_length - 1] == '\r' && bytes[0] == '\n')
            end = 1;
        for (int64_t i = 1; end < 0 && i < length; i++)
            if (bytes[i - 1] == '\r' && bytes[i] == '\n')
                end = i + 1;
        int64_t take = end < 0 ? length : end;
        int r = reserve(&m->line, &m->line_capacity, m->line_length + take, MIME_MAX_LINE);
        if (r < 0)
            return r;
        Mem_Copy(m->line + m->line_length, bytes, (int32_t)take);
        m->line_length += take;
        if (end < 0)
            return 1;
        int64_t n = m->line_length;
        m->line_length = 0;
        int result = line_step(m, m->line, n);
        if (result <= 0)
            return result;
        start = end;
    }
    int64_t line_start = start;
    for (int64_t i = start; i + 1 < length; i++) {
        const void *cr = Mem_FindByte(bytes + i, '\r', (int32_t)(length - 1 - i));
        if (!cr)
            break;
        i = (const char *)cr - bytes;
        if (bytes[i + 1] != '\n')
            continue;
        int result = line_step(m, bytes + line_start, i + 2 - line_start);
        if (result <= 0)
            return result;
        line_start = i + 2;
        i++;
    }
    int64_t tail = length - line_start;
    if (tail > 0) {
        int r = reserve(&m->line, &m->line_capacity, tail, MIME_MAX_LINE);
        if (r < 0)
            return r;
        Mem_Copy(m->line, bytes + line_start, (int32_t)tail);
        m->line_length = tail;
    }
    return 1;
}

// ---------------------------------------------------------------- life cycle and queries

MimeMessage *MimeMessage_Create(const MediaTypeRegistry *types, MimePartDoneFn part_done, void *owner)
{
    MimeMessage *m = (MimeMessage *)Heap_Alloc(sizeof(MimeMessage));
    if (!m)
        return nullptr;
    *m = MimeMessage{};
    m->types = types;
    m->part_done = part_done;
    m->owner = owner;
    m->container = -1;
    m->current = -1;
    m->part_start = -1;
    return m;
}

void MimeMessage_Free(MimeMessage *m)
{
    if (!m)
        return;
    for (int32_t i = 0; i < m->count; i++) {
        free_fields(&m->parts[i].headers);
        if (m->parts[i].body)
            Heap_FreeHandleAndBlock(m->parts[i].body);
    }
    Heap_Free(m->parts);
    free_fields(&m->pending);
    Heap_Free(m->line);
    Heap_Free(m);
}

int32_t MimeMessage_PartCount(const MimeMessage *m) { return m->count; }
int32_t MimeMessage_Parent(const MimeMessage *m, int32_t part) { return m->parts[part].parent; }
int32_t MimeMessage_FirstChild(const MimeMessage *m, int32_t part) { return m->parts[part].first_child; }
int32_t MimeMessage_NextSibling(const MimeMessage *m, int32_t part) { return m->parts[part].next_sibling; }

void MimeMessage_PartRange(const MimeMessage *m, int32_t part, int64_t *start, int64_t *end)
{
    *start = m->parts[part].start;
    *end = m->parts[part].end;
}

MimeText MimeMessage_Header(MimeMessage *m, int32_t part, const char *name)
{
    return fields_value(&m->parts[part].headers, name, nullptr);
}

int MimeMessage_HasHeader(MimeMessage *m, int32_t part, const char *name)
{
    return find_field(&m->parts[part].headers, name) != nullptr;
}

MimeText MimeMessage_Parameter(MimeMessage *m, int32_t part, const char *name, const char *parameter)
{
    return fields_value(&m->parts[part].headers, name, parameter);
}

int64_t MimeMessage_BodyLength(const MimeMessage *m, int32_t part) { return m->parts[part].body_length; }

HeapHandle MimeMessage_TakeBody(MimeMessage *m, int32_t part)
{
    HeapHandle body = m->parts[part].body;
    m->parts[part].body = nullptr;
    return body;
}

const uint8_t *MimeMessage_LockBody(MimeMessage *m, int32_t part)
{
    return m->parts[part].body ? (const uint8_t *)Heap_Lock(m->parts[part].body) : nullptr;
}

void MimeMessage_UnlockBody(MimeMessage *m, int32_t part)
{
    if (m->parts[part].body)
        Heap_Unlock(m->parts[part].body);
}
