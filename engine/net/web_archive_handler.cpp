// web_archive_handler.cpp: archive stores over multipart/related loads
// (see web_archive_handler.h).
//
// Divisions: the store record; parsing (boundary, tokens, finishing
// entries); finding parts; opening parts and waiting loads; serving and
// decoding; the owner's operations; remembered requests.
//
// Invariants: offsets are absolute positions in the archive load's data
// (counted from the first byte received, whatever readers dropped); list 0
// holds the parts in the order the parser met them, last_entry is its last
// entry; an entry is complete only when its header block and body are.
#include "engine/net/web_archive_handler.h"

#include <cstddef>

#include "engine/base/status.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/post_body.h"
#include "engine/net/text_codecs.h"
#include "engine/net/url.h"

// ---- The store record ----

// Status bits besides the last step result (bits 0-1).
enum : uint32_t {
    STATUS_RESULT = 0x3,
    STATUS_TYPE_READ = 0x4,        // the response's Content-Type was read
    STATUS_BOUNDARY = 0x8,         // the boundary came from it
};

struct ArchiveStore {
    PartStore store;
    uint32_t status;
    int32_t first_open;            // first entry left open for nested parts, 0 none
    LoadHandle *archive;           // a clone of the archive load's handle (no resource object)
    int32_t parsed;                // absolute offset the parser has consumed to
    int32_t seen_received;         // the received length at the last step
    int32_t last_entry;            // the last part entry, 0 none
    Atom start;                    // the root's Content-ID (start parameter, brackets removed), or null
    int32_t root_type;             // the root's media type (type parameter), -1 none
    MultipartParser parser;
};

static MultipartHandler *handler_of(ArchiveStore *s) { return (MultipartHandler *)PartStore_Owner(&s->store); }
static const SchemeRegistry *schemes_of(ArchiveStore *s)
{
    ResourceLoader *loader = handler_of(s)->owner.loader;
    return loader ? loader->schemes : nullptr;
}

static ArchivePart get_part(ArchiveStore *s, int32_t entry)
{
    ArchivePart part;
    PartStore_GetEntry(&s->store, entry, &part, (int32_t)sizeof part);
    return part;
}
static void set_part(ArchiveStore *s, int32_t entry, const ArchivePart &part)
{
    PartStore_SetEntry(&s->store, entry, &part, (int32_t)sizeof part);
}
static ArchiveWaiting get_waiting(ArchiveStore *s, int32_t entry)
{
    ArchiveWaiting waiting;
    PartStore_GetEntry(&s->store, entry, &waiting, (int32_t)sizeof waiting);
    return waiting;
}

static Atom archive_url(ArchiveStore *s)
{
    return s->archive && s->archive->job ? s->archive->job->url : nullptr;
}

static void set_atom(Atom *slot, Atom value)
{
    if (value)
        Atom_AddRef(value, 1);
    if (*slot)
        Atom_AddRef(*slot, -1);
    *slot = value;
}

// A Content-ID with its angle brackets, or without: the id itself.
static void unbracket(const char **text, int32_t *length)
{
    if (*length >= 2 && (*text)[0] == '<' && (*text)[*length - 1] == '>') {
        (*text)++;
        *length -= 2;
    }
}

// The root's start and type parameters of a multipart/related Content-Type
// value (the response's, or the archive's own header block's); a later
// value replaces an earlier one. 1, or 0 out of memory.
static int read_root_params(ArchiveStore *s, const char *value, int32_t length)
{
    MultipartParams params;
    params.boundary = HeaderRange{value, length};
    if (!Http_ParseMultipartParams(&params))
        return 1;
    const char *id = params.start.bytes;
    int32_t id_length = params.start.length;
    unbracket(&id, &id_length);
    Atom start = id_length > 0 ? Atom_Intern(id, id_length, 0) : nullptr;
    if (id_length > 0 && !start)
        return 0;
    set_atom(&s->start, start);
    if (start)
        Atom_AddRef(start, -1);
    int32_t type = -1;
    if (params.type.length > 0)
        (void)ContentType_Parse(handler_of(s)->owner.loader->media_types, params.type.bytes, params.type.length,
                                &type, nullptr);
    s->root_type = type;
    return 1;
}

// ---- Parsing ----

static int32_t add_entry(ArchiveStore *s, int32_t depth)
{
    if (s->store.list_count[0] >= ARCHIVE_MAX_PARTS)
        return 0;
    ArchivePart part = {nullptr, nullptr, nullptr, depth, -2, -1, 0, -1, 0, 0, 0};
    int32_t entry = PartStore_Add(&s->store, &part, (int32_t)sizeof part, 0);
    if (entry)
        s->last_entry = entry;
    return entry;
}

// An entry without URL takes the archive's; one not complete gets an empty
// header block and body at the offset when it has none, and its body ends there.
static void finish_entry(ArchiveStore *s, ArchivePart *part, int32_t offset)
{
    if (!part->url)
        set_atom(&part->url, archive_url(s));
    if (part->flags & ARCHIVE_PART_COMPLETE)
        return;
    if (!(part->flags & ARCHIVE_PART_HEADERS)) {
        if (part->header_start < 0)
            part->header_start = offset;
        part->header_length = offset - part->header_start;
        part->flags |= ARCHIVE_PART_HEADERS;
    }
    if (!(part->flags & ARCHIVE_PART_BODY)) {
        part->body_start = offset;
        part->flags |= ARCHIVE_PART_BODY;
    }
    part->body_length = offset - part->body_start;
}

// The last entry ends at the offset: complete when it lies at the parser's
// depth, else (its body holds a nested multipart) left open.
static void finish_last(ArchiveStore *s, int32_t offset)
{
    if (!s->last_entry)
        return;
    ArchivePart part = get_part(s, s->last_entry);
    if (part.flags & ARCHIVE_PART_COMPLETE)
        return;
    finish_entry(s, &part, offset);
    if (part.depth == MultipartParser_PartDepth(&s->parser))
        part.flags |= ARCHIVE_PART_COMPLETE;
    else if (!s->first_open)
        s->first_open = s->last_entry;
    set_part(s, s->last_entry, part);
}

// From the entry backwards, the first entry not complete becomes complete
// with its body ending at the offset.
static void close_open(ArchiveStore *s, int32_t from, int32_t offset)
{
    for (int32_t entry = from; entry; entry = PartStore_Previous(&s->store, entry)) {
        ArchivePart part = get_part(s, entry);
        if (part.flags & ARCHIVE_PART_COMPLETE)
            continue;
        finish_entry(s, &part, offset);
        part.flags |= ARCHIVE_PART_COMPLETE;
        set_part(s, entry, part);
        if (s->first_open == entry)
            s->first_open = 0;
        return;
    }
}

// Every entry becomes complete, open ones ending at the offset.
static void close_all(ArchiveStore *s, int32_t offset)
{
    for (int32_t entry = PartStore_GetAt(&s->store, 0); entry; entry = PartStore_Next(&s->store, entry)) {
        ArchivePart part = get_part(s, entry);
        if (!(part.flags & ARCHIVE_PART_COMPLETE)) {
            finish_entry(s, &part, offset);
            part.flags |= ARCHIVE_PART_COMPLETE;
            set_part(s, entry, part);
        }
    }
    s->first_open = 0;
}

static int is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static void trim(const char **text, int32_t *length)
{
    while (*length > 0 && is_space((*text)[0])) {
        (*text)++;
        (*length)--;
    }
    while (*length > 0 && is_space((*text)[*length - 1]))
        (*length)--;
}

// A Content-Location is a name inside the archive: only http: and https:
// names are taken, so that no part claims a local file or a script URL.
static int location_allowed(Atom url)
{
    const char *text = Atom_Text(url);
    int32_t length = Atom_Length(url);
    return Str_StartsWithNoCase(text, length, "http:", 5) || Str_StartsWithNoCase(text, length, "https:", 6);
}

// One header field of the last entry (made when there is none).
static int on_header(ArchiveStore *s, const MultipartToken *t, int32_t begin, int32_t end)
{
    if (!s->last_entry && !add_entry(s, 0))
        return 0;
    ArchivePart part = get_part(s, s->last_entry);
    if (part.header_start < 0)
        part.header_start = begin;
    part.header_length = end - part.header_start;
    const char *value = t->value;
    int32_t length = t->value_length;
    trim(&value, &length);
    int ok = 1;
    if (Str_EqualNoCase(t->name, t->name_length, "Content-Location", 16) && length > 0 && archive_url(s)) {
        Atom url = nullptr;
        // The value lies in the locked archive data; the new atom may allocate.
        int code = Url_ResolveText(archive_url(s), value, length, CHARSET_NONE, CHARSET_NONE, schemes_of(s),
                                   &url, nullptr);
        if (code == ST_NO_MEMORY) {
            ok = 0;
        } else if (code == ST_OK && url) {
            Heap_Lock(url);
            int allowed = location_allowed(url);
            Heap_Unlock(url);
            if (allowed) {
                set_atom(&part.url, url);
                part.flags |= ARCHIVE_PART_LOCATION;
            }
        }
        if (url)
            Atom_AddRef(url, -1);
    } else if (Str_EqualNoCase(t->name, t->name_length, "Content-Type", 12)) {
        int32_t type = -1;
        if (ContentType_Parse(handler_of(s)->owner.loader->media_types, value, length, &type, nullptr))
            part.content_type = type;
        // The archive's own header block names its root.
        if (part.depth == 0)
            ok = read_root_params(s, value, length);
    } else if (Str_EqualNoCase(t->name, t->name_length, "Content-ID", 10)) {
        Atom id = Atom_Intern(value, length, 0);
        if (id) {
            set_atom(&part.content_id, id);
            Atom_AddRef(id, -1);
        }
        ok = id != nullptr;
    } else if (Str_EqualNoCase(t->name, t->name_length, "Content-Transfer-Encoding", 25)) {
        int32_t word = 0;
        while (word < length && value[word] != ' ' && value[word] != '\t' && value[word] != '\r' &&
               value[word] != ';')
            word++;
        uint32_t encoding = Str_EqualNoCase(value, word, "base64", 6)             ? ARCHIVE_ENCODING_BASE64
                            : Str_EqualNoCase(value, word, "quoted-printable", 16) ? ARCHIVE_ENCODING_QP
                                                                                   : ARCHIVE_ENCODING_NONE;
        part.flags = (part.flags & ~ARCHIVE_PART_ENCODING) | encoding;
    }
    if (t->kind == MULTIPART_LAST_HEADER) {
        part.flags |= ARCHIVE_PART_HEADERS;
        if (!part.url)
            set_atom(&part.url, archive_url(s));
    }
    set_part(s, s->last_entry, part);
    return ok;
}

// The token callback: 1 go on, 0 stop the parse (out of memory, too many parts).
static int on_token(ArchiveStore *s, const MultipartToken *t, int32_t begin)
{
    int32_t end = begin + t->text_length;
    switch (t->kind) {
    case MULTIPART_HEADER:
    case MULTIPART_LAST_HEADER:
        return on_header(s, t, begin, end);
    case MULTIPART_DELIMITER:
        finish_last(s, begin);
        return add_entry(s, MultipartParser_PartDepth(&s->parser)) != 0;
    case MULTIPART_BODY: {
        if (!s->last_entry)
            return 1;
        ArchivePart part = get_part(s, s->last_entry);
        if (part.flags & ARCHIVE_PART_COMPLETE)
            return 1;
        if (!(part.flags & ARCHIVE_PART_BODY)) {
            part.body_start = begin;
            part.flags |= ARCHIVE_PART_BODY;
        }
        part.body_length = end - part.body_start;
        set_part(s, s->last_entry, part);
        return 1;
    }
    case MULTIPART_CLOSE:
        finish_last(s, begin);
        if (s->last_entry)
            close_open(s, s->last_entry, begin);
        return 1;
    default:
        return 1;   // preamble and epilogue text
    }
}

// The boundary of the response's Content-Type, fed to the parser as the
// archive's own header block: 1 read (or none: the data carry their own
// header block), -2 no response yet, -5 a Content-Type without one that
// names an empty boundary or no Content-Type in a response, -6.
static int read_boundary(ArchiveStore *s)
{
    LoadHandle *archive = s->archive;
    LoadJob *job = archive->job;
    if (!job->stream->header_text) {
        // Loads without response headers (file:, memory) carry their own header block.
        return LoadHandle_IsComplete(archive) || LoadHandle_GetReceivedLength(archive) > 0 ? 1 : ST_NOT_YET;
    }
    HeaderSpan span;
    if (!Loader_GetResponseHeader(archive, "Content-Type", 0, &span))
        return ST_NOT_FOUND;
    const char *text = (const char *)Heap_Lock(job->stream->header_text) + span.offset;
    if (!read_root_params(s, text, span.length)) {
        Heap_Unlock(job->stream->header_text);
        return ST_NO_MEMORY;
    }
    int has_boundary = 0, empty = 0;
    MimeCursor cursor = {text, span.length, nullptr, 0, nullptr, 0};
    for (;;) {
        int32_t before = cursor.remaining;
        int r = Mime_ReadParameter(&cursor, 1, 0);
        if ((r == MIME_SYNTAX && cursor.remaining <= 0) || cursor.remaining >= before)
            break;
        if (r != MIME_DONE)
            continue;
        if (!Str_EqualNoCase(cursor.name, cursor.name_length, "boundary", 8))
            continue;
        const char *value = cursor.token;
        int32_t length = cursor.token_length;
        trim(&value, &length);
        if (length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0])
            length -= 2;
        if (length <= 0)
            empty = 1;
        else
            has_boundary = 1;
    }
    int result = 1;
    if (empty) {
        result = ST_NOT_FOUND;
    } else if (has_boundary) {
        // "Content-Type: value CR LF CR LF" through the parser's header hook
        // pushes the boundaries and leaves it in the preamble.
        int64_t size = 14 + (int64_t)span.length + 4;
        char *block = size <= 1 << 20 ? (char *)Heap_Alloc(size) : nullptr;
        if (!block) {
            result = size <= 1 << 20 ? ST_NO_MEMORY : ST_NOT_FOUND;
        } else {
            Mem_Copy(block, "Content-Type: ", 14);
            Mem_Copy(block + 14, text, span.length);
            Mem_Copy(block + 14 + span.length, "\r\n\r\n", 4);
            TextWindow in = {block, (int32_t)size, 0, (int32_t)size};
            while (in.position < in.end) {
                int r = Multipart_ParseBody(&s->parser, &in, 0);
                if (r == MIME_NO_MEMORY || r == MIME_TOO_DEEP) {
                    result = r == MIME_NO_MEMORY ? ST_NO_MEMORY : ST_NOT_FOUND;
                    break;
                }
                if (r == MIME_MORE)
                    break;
                const MultipartToken *t = MultipartParser_CurrentToken(&s->parser);
                int32_t next = (int32_t)(t->text + t->text_length - block);
                if (next <= in.position && t->kind == MULTIPART_NOTHING)
                    break;
                in.position = next;
            }
            Heap_Free(block);
            if (result == 1 && s->parser.current)
                s->status |= STATUS_BOUNDARY;
            else if (result == 1) {
                // Not a multipart after all: the data's own header block decides.
                MultipartParser_Free(&s->parser);
                MultipartParser_Init(&s->parser, handler_of(s)->table);
            }
        }
    }
    Heap_Unlock(job->stream->header_text);
    return result;
}

static uint32_t set_result(ArchiveStore *s, uint32_t result)
{
    if (result != ARCHIVE_WAITING) {
        int32_t end = s->archive && s->archive->job ? LoadHandle_GetReceivedLength(s->archive) : s->parsed;
        close_all(s, end > s->parsed ? s->parsed : end);
    }
    s->status = (s->status & ~STATUS_RESULT) | result;
    return result;
}

static uint32_t step(ArchiveStore *s)
{
    uint32_t last = s->status & STATUS_RESULT;
    if (last == ARCHIVE_PARSED || last == ARCHIVE_ENDED)
        return last;
    LoadHandle *archive = s->archive;
    LoadJob *job = archive ? archive->job : nullptr;
    if (!job)
        return set_result(s, ARCHIVE_ENDED);
    int complete = LoadHandle_IsComplete(archive);
    int failed = (job->flags & JOB_FAILED) != 0;
    int32_t received = LoadHandle_GetReceivedLength(archive);
    if (last == ARCHIVE_WAITING && received == s->seen_received && !complete)
        return ARCHIVE_WAITING;
    s->seen_received = received;
    if (!(s->status & STATUS_TYPE_READ)) {
        int r = read_boundary(s);
        if (r == ST_NOT_YET)
            return set_result(s, complete ? ARCHIVE_ENDED : ARCHIVE_WAITING);
        if (r != 1)
            return set_result(s, ARCHIVE_ENDED);
        s->status |= STATUS_TYPE_READ;
    }
    HeapHandle data = LoadHandle_GetData(archive);
    int32_t dropped = job->consumed;
    if (dropped > s->parsed)
        return set_result(s, ARCHIVE_ENDED);   // a reader took bytes the parse had not seen
    int final = complete || failed;
    uint32_t result = ARCHIVE_WAITING;
    if (data && received > s->parsed) {
        const char *bytes = (const char *)Heap_Lock(data);
        TextWindow in = {bytes, received - dropped, s->parsed - dropped, received - dropped};
        while (in.position < in.end) {
            int r = Multipart_ParseBody(&s->parser, &in, final);
            if (r == MIME_MORE)
                break;
            if (r == MIME_NO_MEMORY || r == MIME_TOO_DEEP) {
                result = ARCHIVE_ENDED;
                break;
            }
            const MultipartToken *t = MultipartParser_CurrentToken(&s->parser);
            int32_t begin = (int32_t)(t->text - bytes);
            int32_t next = begin + t->text_length;
            if (r == MIME_DONE && !on_token(s, t, begin + dropped)) {
                result = ARCHIVE_ENDED;
                break;
            }
            if (next <= in.position && t->kind == MULTIPART_NOTHING)
                break;   // nothing more to take from the final input
            in.position = next;
        }
        s->parsed = in.position + dropped;
        Heap_Unlock(data);
    }
    if (result == ARCHIVE_WAITING) {
        if (final && s->parsed >= received)
            result = failed ? ARCHIVE_ENDED : ARCHIVE_PARSED;
        else if (final)
            result = ARCHIVE_ENDED;
    }
    return set_result(s, result);
}

// ---- Finding parts ----

struct MatchContext {
    ArchiveStore *s;
    Atom url;            // by URL or content id
    const char *id;      // the bytes after "cid:", when the URL is one
    int32_t id_length;
    int32_t base_depth;  // by type: the base's depth
    int32_t type;
    int ended;           // by type: an entry at the base's depth or shallower ended the search
};

static int match_url(PartStore *, int32_t, const void *body, void *context)
{
    const ArchivePart *part = (const ArchivePart *)body;
    MatchContext *c = (MatchContext *)context;
    if (c->id) {
        if (!part->content_id)
            return 0;
        if (c->base_depth > 0 && part->depth != c->base_depth)
            return 0;
        Heap_Lock(part->content_id);
        const char *id = Atom_Text(part->content_id);
        int32_t length = Atom_Length(part->content_id);
        unbracket(&id, &length);
        int equal = length > 0 && Str_Equal(id, length, c->id, c->id_length);
        Heap_Unlock(part->content_id);
        return equal;
    }
    if (!part->url || part->depth == 0)
        return 0;   // the archive's own header block is no part to be found by name
    if (part->url == c->url)
        return 1;
    Heap_Lock(c->url);
    int equal = Url_Compare(schemes_of(c->s), part->url, Atom_Text(c->url), Atom_Length(c->url), URL_CMP_ALL);
    Heap_Unlock(c->url);
    return equal;
}

static int match_type(PartStore *, int32_t, const void *body, void *context)
{
    const ArchivePart *part = (const ArchivePart *)body;
    MatchContext *c = (MatchContext *)context;
    if (part->depth <= c->base_depth) {
        c->ended = 1;
        return 1;
    }
    return part->depth == c->base_depth + 1 && part->content_type == c->type;
}

// The entry after `entry` in list 0, or 0.
static int32_t next_entry(ArchiveStore *s, int32_t entry) { return PartStore_Next(&s->store, entry); }

// The first part from `start` (0: the first) whose URL, or content id for a
// "cid:" URL (any letter case; the id itself exactly, without its angle
// brackets), matches; 0 none. The entry of the archive's own header block
// matches by content id only.
static int32_t find_part(ArchiveStore *s, int32_t start, Atom url)
{
    if (!url)
        return 0;
    MatchContext c = {s, url, nullptr, 0, 0, 0, 0};
    Heap_Lock(url);
    int32_t length = Atom_Length(url);
    int is_cid = Str_StartsWithNoCase(Atom_Text(url), length, "cid:", 4);
    // The wanted atom stays locked while the walk compares with it.
    if (is_cid) {
        c.id = Atom_Text(url) + 4;
        c.id_length = length - 4;
    }
    int32_t found = PartStore_Find(&s->store, start, match_url, &c, 0);
    Heap_Unlock(url);
    return found;
}

// The first entry after the base, one level deeper than the base, with the
// content type; without a base, the first of the archive's parts (depth 1)
// with it. 0 none.
static int32_t find_part_by_type(ArchiveStore *s, int32_t base, int32_t type)
{
    int32_t base_depth = base ? get_part(s, base).depth : 0;
    int32_t start = base ? next_entry(s, base) : PartStore_GetAt(&s->store, 0);
    if (!base && start && get_part(s, start).depth == 0)
        start = next_entry(s, start);   // the archive's own header block
    if (!start)
        return 0;
    MatchContext c = {s, nullptr, nullptr, 0, base_depth, type, 0};
    int32_t found = PartStore_Find(&s->store, start, match_type, &c, 0);
    return c.ended ? 0 : found;
}

// The archive's root part: the part of the archive (depth 1) whose
// Content-ID the start parameter names, else (no start) the first part of
// the type parameter's type, else the first part. A start or type that no
// part answers falls back to the first part once the parse is over; until
// then 0, as while the first part has not arrived.
static int32_t find_root(ArchiveStore *s)
{
    int32_t first = PartStore_GetAt(&s->store, 0);
    if (first && get_part(s, first).depth == 0)
        first = next_entry(s, first);   // the archive's own header block
    int32_t found = 0;
    if (s->start) {
        MatchContext c = {s, nullptr, nullptr, 0, 1, 0, 0};
        Heap_Lock(s->start);
        c.id = Atom_Text(s->start);
        c.id_length = Atom_Length(s->start);
        found = first ? PartStore_Find(&s->store, first, match_url, &c, 0) : 0;
        Heap_Unlock(s->start);
    } else if (s->root_type >= 0) {
        found = find_part_by_type(s, 0, s->root_type);
    }
    if (found)
        return found;
    if ((s->start || s->root_type >= 0) && (s->status & STATUS_RESULT) == ARCHIVE_WAITING)
        return 0;   // the named part may still come
    return first;
}

// The position of the root part in list 0 (known before it arrives when
// no start or type parameter names it); -1 while one leaves it open.
static int32_t root_index(ArchiveStore *s)
{
    int32_t entry = find_root(s);
    if (entry)
        return PartStore_IndexOf(&s->store, entry);
    if (s->start || s->root_type >= 0)
        return -1;
    return (s->status & STATUS_BOUNDARY) ? 0 : 1;   // the first part, after the own header block if any
}

// The part entry served by the job, 0 none.
static int match_job(PartStore *, int32_t, const void *body, void *context)
{
    return *(LoadJob *const *)body == (LoadJob *)context;
}
static int32_t entry_of_job(ArchiveStore *s, LoadJob *job, int32_t list)
{
    return job ? PartStore_Find(&s->store, 0, match_job, job, list) : 0;
}

// ---- Serving ----

static int base64_value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Decodes whole groups of four base64 characters (other bytes passed over;
// "=" ends the data) from in[0, n) into out (room bytes). With `last` the
// characters of a final short group are decoded too. *used gets the input
// taken (up to the end of the last group decoded, or n when the data
// ended); the bytes written.
static int32_t decode_base64(const char *in, int32_t n, char *out, int32_t room, int last, int32_t *used)
{
    int32_t written = 0, taken = 0, count = 0;
    uint32_t bits = 0;
    for (int32_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)in[i];
        if (c == '=') {
            // Padding: the group's characters so far give their bytes; the data end here.
            if (count >= 2 && written + count - 1 > room)
                break;
            bits <<= 6 * (4 - count);
            for (int32_t k = 0; count >= 2 && k < count - 1; k++)
                out[written++] = (char)(bits >> (16 - 8 * k));
            *used = n;
            return written;
        }
        int v = base64_value(c);
        if (v < 0)
            continue;
        bits = bits << 6 | (uint32_t)v;
        if (++count == 4) {
            if (written + 3 > room)
                break;
            out[written++] = (char)(bits >> 16);
            out[written++] = (char)(bits >> 8);
            out[written++] = (char)bits;
            bits = 0;
            count = 0;
            taken = i + 1;
        }
    }
    if (last && count >= 2 && written + count - 1 <= room) {
        bits <<= 6 * (4 - count);
        for (int32_t k = 0; k < count - 1; k++)
            out[written++] = (char)(bits >> (16 - 8 * k));
        taken = n;
    } else if (last && count < 2) {
        taken = n;   // a lone character or trailing white space: nothing more to decode
    }
    *used = taken;
    return written;
}

// Decodes quoted-printable lines from in[0, n) into out (room bytes). With
// `last` the final line, whose break belongs to the boundary, is decoded
// too. *used gets the input taken; the bytes written.
static int32_t decode_qp(const char *in, int32_t n, char *out, int32_t room, int last, int32_t *used)
{
    int32_t written = 0, taken = 0;
    while (taken < n) {
        int32_t line = 0;
        while (taken + line < n && in[taken + line] != '\n')
            line++;
        if (taken + line < n) {
            line++;   // through the break
            if (written + line > room)
                break;
            int32_t out_count = 0;
            int32_t step = QuotedPrintable_Decode(in + taken, line, out + written, &out_count);
            if (step <= 0)
                break;
            written += out_count;
            taken += step;
            continue;
        }
        if (!last || written + line > room)
            break;
        // The last line: decoded with a break of its own, which is then dropped.
        char *copy = (char *)Heap_Alloc((int64_t)line + 1);
        char *decoded = copy ? (char *)Heap_Alloc((int64_t)line + 1) : nullptr;
        if (!decoded) {
            Heap_Free(copy);
            break;
        }
        Mem_Copy(copy, in + taken, line);
        copy[line] = '\n';
        int32_t out_count = 0;
        QuotedPrintable_Decode(copy, line + 1, decoded, &out_count);
        if (out_count > 0 && decoded[out_count - 1] == '\n')
            out_count--;
        Mem_Copy(out + written, decoded, out_count);
        written += out_count;
        taken += line;
        Heap_Free(decoded);
        Heap_Free(copy);
    }
    *used = taken;
    return written;
}

// Appends what can be delivered of the part's body to the job's stream and
// advances the read position. 0, or -6.
static int read_body(ArchiveStore *s, const ArchivePart *part, int32_t *read_position, LoadJob *job)
{
    uint32_t encoding = part->flags & ARCHIVE_PART_ENCODING;
    int complete = (part->flags & ARCHIVE_PART_COMPLETE) != 0;
    int32_t dropped = s->archive->job->consumed;
    int32_t from = part->body_start + *read_position;
    int32_t available = part->body_length - *read_position;
    if (available <= 0 || from < dropped)
        return from < dropped ? ST_FAIL : ST_OK;
    if (encoding != ARCHIVE_ENCODING_NONE && encoding != ARCHIVE_ENCODING_BASE64 &&
        encoding != ARCHIVE_ENCODING_QP)
        return ST_OK;
    HeapHandle data = LoadHandle_GetData(s->archive);
    if (!data)
        return ST_OK;
    const char *in = (const char *)Heap_Lock(data) + (from - dropped);
    if (encoding != ARCHIVE_ENCODING_NONE && !complete) {
        // Only whole lines while the part is arriving.
        while (available > 0 && in[available - 1] != '\n')
            available--;
    }
    int code = ST_OK;
    while (available > 0) {
        int32_t room = 0;
        char *area = LoadStream_GetWriteBuffer(job, available, &room);
        if (!area) {
            code = ST_NO_MEMORY;
            break;
        }
        int32_t used = 0, written = 0;
        if (encoding == ARCHIVE_ENCODING_NONE) {
            used = written = available < room ? available : room;
            Mem_Copy(area, in, written);
        } else if (encoding == ARCHIVE_ENCODING_BASE64) {
            written = decode_base64(in, available, area, room, complete, &used);
        } else {
            written = decode_qp(in, available, area, room, complete, &used);
        }
        LoadStream_Commit(job, written);
        if (used <= 0)
            break;   // the rest waits for data, or for room
        in += used;
        available -= used;
        *read_position += used;
    }
    Heap_Unlock(data);
    return code;
}

static int fail(LoadJob *job, int32_t code)
{
    if (job->flags & JOB_STREAM_OPEN)
        LoadStream_End(job);
    LoadJob_Fail(job, code);
    return code;
}

// A waiting job whose part is known takes the part's URL and becomes the
// part's job (the waiting entry goes); when the part has a job already,
// the waiting entry stays and remembers the part, with a read position of
// its own. The part entry, or 0 while the part is unknown.
static int32_t settle_waiting(ArchiveStore *s, int32_t waiting_entry, LoadJob *job)
{
    ArchiveWaiting w = get_waiting(s, waiting_entry);
    if (w.part)
        return w.part;
    int32_t part_entry = 0;
    if (w.position == ARCHIVE_ROOT_POSITION)
        part_entry = find_root(s);
    else if (w.position >= 0)
        part_entry = PartStore_GetAt(&s->store, w.position);
    else if (w.url)
        part_entry = find_part(s, w.base, w.url);
    else
        part_entry = find_part_by_type(s, w.base, w.content_type);
    if (!part_entry)
        return 0;
    ArchivePart part = get_part(s, part_entry);
    if (!part.url)
        return 0;
    set_atom(&job->url, part.url);
    job->stream->media_type = -2;
    if (part.job) {
        w.part = part_entry;
        PartStore_SetEntry(&s->store, waiting_entry, &w, (int32_t)sizeof w);
    } else {
        PartStore_ReplaceJob(&s->store, waiting_entry, part_entry);
    }
    return part_entry;
}

// Delivers what there is of the part from *read_position on.
static int deliver(ArchiveStore *s, const ArchivePart &part, int32_t *read_position, LoadJob *job)
{
    if ((part.flags & ARCHIVE_PART_HEADERS) && !job->stream->header_text) {
        HeapHandle data = LoadHandle_GetData(s->archive);
        int32_t at = part.header_start - s->archive->job->consumed;
        if (data && at >= 0) {
            const char *bytes = (const char *)Heap_Lock(data) + at;
            job->stream->header_text = HStr_Create(bytes, part.header_length);
            Heap_Unlock(data);
        }
        if (!job->stream->header_text)
            return fail(job, ST_NO_MEMORY);
    }
    if ((part.flags & ARCHIVE_PART_BODY) && *read_position < part.body_length) {
        if (!(job->flags & (JOB_STREAM_OPEN | JOB_HAS_DATA)))
            LoadStream_Begin(job, (part.flags & ARCHIVE_PART_COMPLETE) &&
                                          (part.flags & ARCHIVE_PART_ENCODING) == ARCHIVE_ENCODING_NONE
                                      ? part.body_length
                                      : -1);
        job->flags |= JOB_HAS_DATA;
        int code = read_body(s, &part, read_position, job);
        if (code != ST_OK)
            return fail(job, code);
        LoadJob_DetectContentType(job);
    }
    if ((part.flags & ARCHIVE_PART_COMPLETE) && *read_position >= part.body_length) {
        if (!(job->flags & (JOB_STREAM_OPEN | JOB_HAS_DATA))) {
            // An empty image or message still has a (empty) stream.
            MediaTypeRegistry *types = handler_of(s)->owner.loader->media_types;
            if (MediaTypes_HasClass(types, part.content_type, 64) ||
                MediaTypes_Lookup(types, "message/rfc822", 14, MEDIA_BY_NAME) == part.content_type) {
                LoadStream_Begin(job, 0);
                job->flags |= JOB_HAS_DATA;
            }
        }
        if (job->flags & JOB_STREAM_OPEN)
            LoadStream_End(job);
        job->flags |= JOB_DONE;
        LoadJob_DetectContentType(job);
    }
    return ST_OK;
}

static int serve(PartStore *store, LoadJob *job, int)
{
    ArchiveStore *s = (ArchiveStore *)store;
    if (job->flags & JOB_DONE)
        return ST_OK;
    uint32_t status = step(s);
    if (status == ARCHIVE_ENDED && !s->store.list_count[0])
        return ST_FAIL;
    int32_t waiting = entry_of_job(s, job, 1);
    int32_t shared_part = waiting ? settle_waiting(s, waiting, job) : 0;
    int32_t entry = entry_of_job(s, job, 0);
    if (entry) {
        ArchivePart part = get_part(s, entry);
        int code = deliver(s, part, &part.read_position, job);
        set_part(s, entry, part);
        return code;
    }
    if (shared_part && entry_of_job(s, job, 1) == waiting) {
        ArchiveWaiting w = get_waiting(s, waiting);
        int code = deliver(s, get_part(s, shared_part), &w.read_position, job);
        PartStore_SetEntry(store, waiting, &w, (int32_t)sizeof w);
        return code;
    }
    if (status == ARCHIVE_WAITING)
        return ST_NOT_YET;
    if (PartStore_Owner(store)->flags & PART_MISSING_FALLS_BACK)
        job->job_state |= PART_JOB_FALLS_BACK;
    return ST_NOT_FOUND;
}

// ---- Opening parts ----

// The entry's job with one more holder; a complete entry without one gets
// a new job, served at once. -2 not complete (and without job), -6, or the
// serve error.
static int get_part_job(ArchiveStore *s, int32_t entry, LoadJob **job_out)
{
    *job_out = nullptr;
    ArchivePart part = get_part(s, entry);
    if (part.job) {
        part.job->holders++;
        *job_out = part.job;
        return ST_OK;
    }
    if (!(part.flags & ARCHIVE_PART_COMPLETE))
        return ST_NOT_YET;
    LoadJob *job = nullptr;
    if (PartStore_StartPart(&s->store, nullptr, &job) != ST_OK)
        return ST_NO_MEMORY;
    set_atom(&job->url, part.url ? part.url : archive_url(s));
    part.job = job;
    job->holders++;   // the entry's
    set_part(s, entry, part);
    int code = serve(&s->store, job, 1);
    if (code != ST_OK) {
        LoadJob_Release(job, 0);
        return code;
    }
    *job_out = job;
    return ST_OK;
}

// A new waiting entry with a new job (the caller gets a holder): its id, or 0.
static int32_t add_waiting(ArchiveStore *s, int32_t position, int32_t type, Atom url, int32_t base,
                           LoadJob **job_out)
{
    *job_out = nullptr;
    LoadJob *job = nullptr;
    if (PartStore_StartPart(&s->store, nullptr, &job) != ST_OK)
        return 0;
    if (url)
        set_atom(&job->url, url);
    job->stream->media_type = PART_TYPE_NOT_YET_KNOWN;
    ArchiveWaiting w = {job, position, type, url, base, 0, 0};
    if (url)
        Atom_AddRef(url, 1);
    int32_t entry = PartStore_Add(&s->store, &w, (int32_t)sizeof w, 1);
    if (!entry) {
        if (url)
            Atom_AddRef(url, -1);
        LoadJob_Release(job, 0);
        return 0;
    }
    job->holders++;
    *job_out = job;
    return entry;
}

static ArchiveStore *lock_store(ResourceObject store) { return (ArchiveStore *)Heap_Lock(store); }

// A handle for the requester on the part's job (the caller's holder goes
// to it), with one more store reference. 0, or -6.
static int part_handle(ResourceObject store, ResourceLoader *loader, LoadHandle *requester, LoadJob *job,
                       LoadHandle **handle_out)
{
    LoadHandle *handle = LoadHandle_Create(loader, nullptr);
    if (!handle) {
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    LoadHandle_AttachJob(handle, job);
    if (requester && requester->fragment) {
        handle->fragment = HStr_Duplicate(requester->fragment);
        handle->fragment_charset = requester->fragment_charset;
        if (!handle->fragment) {
            LoadHandle_Release(handle);
            return ST_NO_MEMORY;
        }
    }
    if (requester)
        handle->flags = requester->flags;
    handle->resource_object = Resource_AddRef(store);
    *handle_out = handle;
    return ST_OK;
}

int Multipart_OpenPart(ResourceObject store, LoadHandle *requester, int32_t position, int32_t content_type,
                       Atom url, LoadHandle **handle_out)
{
    *handle_out = nullptr;
    if ((position < 0 && content_type < 0 && !url) || (position >= 0 && content_type >= 0 && url))
        return ST_INVALID;
    ArchiveStore *s = lock_store(store);
    uint32_t status = step(s);
    // The requester's part: its entry, or the one its waiting entry stands for.
    LoadJob *requester_job = requester ? requester->job : nullptr;
    int32_t base = entry_of_job(s, requester_job, 0), base_index = -1;
    if (base) {
        base_index = PartStore_IndexOf(&s->store, base);
    } else if (int32_t waiting = entry_of_job(s, requester_job, 1)) {
        ArchiveWaiting w = get_waiting(s, waiting);
        base = w.part;
        base_index = base ? PartStore_IndexOf(&s->store, base) : w.position;
        // A root not settled yet: positions count after it.
        if (!base && w.position == ARCHIVE_ROOT_POSITION)
            base_index = root_index(s);
    }
    int32_t entry = 0, absolute = -1;
    if (position >= 0) {
        absolute = base_index >= 0 ? base_index + 1 + position : position;
        entry = PartStore_GetAt(&s->store, absolute);
    } else if (url) {
        entry = find_part(s, base, url);
    } else {
        entry = find_part_by_type(s, base, content_type);
    }
    LoadJob *job = nullptr;
    int code = entry ? get_part_job(s, entry, &job) : status == ARCHIVE_WAITING ? ST_NOT_YET : ST_NOT_FOUND;
    if (code == ST_NOT_YET) {
        code = ST_NO_MEMORY;
        if (position >= 0 ? add_waiting(s, absolute, -1, nullptr, 0, &job)
                          : add_waiting(s, -1, url ? -1 : content_type, url, base, &job))
            code = ST_OK;
    }
    ResourceLoader *loader = handler_of(s)->owner.loader;
    Heap_Unlock(store);
    if (code != ST_OK)
        return code;
    return part_handle(store, loader, requester, job, handle_out);
}

int Multipart_OpenRoot(ResourceObject store, LoadHandle *archive, LoadHandle **handle_out)
{
    *handle_out = nullptr;
    ArchiveStore *s = lock_store(store);
    uint32_t status = step(s);
    int32_t entry = find_root(s);
    LoadJob *job = nullptr;
    int code = entry ? get_part_job(s, entry, &job) : status == ARCHIVE_WAITING ? ST_NOT_YET : ST_NOT_FOUND;
    if (code == ST_NOT_YET)
        code = add_waiting(s, ARCHIVE_ROOT_POSITION, -1, nullptr, 0, &job) ? ST_OK : ST_NO_MEMORY;
    ResourceLoader *loader = handler_of(s)->owner.loader;
    Heap_Unlock(store);
    if (code != ST_OK)
        return code;
    return part_handle(store, loader, archive, job, handle_out);
}

// ---- Queries ----

int Multipart_GetPart(ResourceObject store, int32_t n, ArchivePart *out)
{
    ArchiveStore *s = lock_store(store);
    int32_t entry = PartStore_GetAt(&s->store, n);
    if (entry)
        *out = get_part(s, entry);
    Heap_Unlock(store);
    return entry != 0;
}

int32_t Multipart_PartCount(ResourceObject store)
{
    int32_t count = lock_store(store)->store.list_count[0];
    Heap_Unlock(store);
    return count;
}

int32_t Multipart_WaitingCount(ResourceObject store)
{
    int32_t count = lock_store(store)->store.list_count[1];
    Heap_Unlock(store);
    return count;
}

uint32_t Multipart_Step(ResourceObject store)
{
    uint32_t result = step(lock_store(store));
    Heap_Unlock(store);
    return result;
}

// ---- The owner's operations ----

// A request with the top-level flag is refused; a complete part gives its
// job; while the parse goes on, the load waits for the URL.
static int find_job(PartStore *store, LoadRequest *request, LoadJob **job_out)
{
    ArchiveStore *s = (ArchiveStore *)store;
    *job_out = nullptr;
    uint32_t status = step(s);
    if (status == ARCHIVE_ENDED && !s->store.list_count[0])
        return ST_FAIL;
    if (!request || !request->url)
        return ST_NOT_FOUND;
    if ((request->flags & 0xfff000) == REQUEST_TOP_LEVEL && !(PartStore_Owner(store)->flags & PART_SERVE_TOP_LEVEL))
        return ST_NOT_FOUND;
    int32_t entry = find_part(s, 0, request->url);
    if (entry && (get_part(s, entry).flags & ARCHIVE_PART_COMPLETE))
        return get_part_job(s, entry, job_out);
    if (status != ARCHIVE_WAITING)
        return ST_NOT_FOUND;
    int32_t waiting = PartStore_Find(store, 0, PartStore_MatchUrl, request->url, 1);
    if (waiting) {
        LoadJob *job = PartStore_JobOf(store, waiting);
        job->holders++;
        *job_out = job;
        return ST_OK;
    }
    LoadJob *job = nullptr;
    return add_waiting(s, -1, -1, request->url, 0, &job) ? (*job_out = job, ST_OK) : ST_NO_MEMORY;
}

static void destroy(PartStore *store)
{
    ArchiveStore *s = (ArchiveStore *)store;
    MultipartParser_Free(&s->parser);
    PartStore_Clear(store);
    set_atom(&s->start, nullptr);
    if (s->archive)
        LoadHandle_Release(s->archive);
    s->archive = nullptr;
}

static void entry_removed(PartStore *store, int32_t entry, int32_t list)
{
    ArchiveStore *s = (ArchiveStore *)store;
    if (list == 0) {
        ArchivePart part = get_part(s, entry);
        set_atom(&part.url, nullptr);
        set_atom(&part.content_id, nullptr);
        set_part(s, entry, part);
    } else {
        ArchiveWaiting w = get_waiting(s, entry);
        if (w.url)
            Atom_AddRef(w.url, -1);
        w.url = nullptr;
        PartStore_SetEntry(store, entry, &w, (int32_t)sizeof w);
    }
}

static void stop(PartStore *store)
{
    ArchiveStore *s = (ArchiveStore *)store;
    if (s->archive)
        LoadHandle_Stop(s->archive);
}

static int part_lookup(PartStore *store, Atom *url_out, CertList **certificates_out)
{
    ArchiveStore *s = (ArchiveStore *)store;
    if (!s->archive || !s->archive->job || !s->archive->job->url)
        return ST_NOT_FOUND;
    *url_out = s->archive->job->url;
    *certificates_out = s->archive->job->stream->certificates;
    return ST_OK;
}

// A "cid:" URL names the part whose Content-Location is its own name there,
// when no earlier part has that name too.
static int lookup_url(ResourceHeader *record, const LoadRequest *request, Atom *url_out)
{
    ArchiveStore *s = (ArchiveStore *)record;
    *url_out = nullptr;
    if (!request->url)
        return ST_NOT_FOUND;
    step(s);
    int32_t entry = find_part(s, 0, request->url);
    if (!entry)
        return ST_NOT_FOUND;
    ArchivePart part = get_part(s, entry);
    if (!(part.flags & ARCHIVE_PART_LOCATION) || part.url == request->url || find_part(s, 0, part.url) != entry)
        return ST_NOT_FOUND;
    Atom_AddRef(part.url, 1);
    *url_out = part.url;
    return ST_OK;
}

// ---- Remembered requests ----

struct RequestObject {
    ResourceHeader header;
    LoadRequest request;      // without parent
};

static int request_take(const ResourceSnapshotOp *op, ResourceHeader *record, ResourceObject *out)
{
    MultipartHandler *handler = (MultipartHandler *)op->word;
    ArchiveStore *s = (ArchiveStore *)record;
    *out = nullptr;
    if (!s->archive || !s->archive->job)
        return ST_INVALID;
    LoadRequest copy;
    int code = Loader_CreateRequestFrom(&copy, s->archive->flags & ~(JOB_OWN_BITS | JOB_STREAM_OPEN), s->archive);
    if (code != ST_OK) {
        Loader_ReleaseRequest(&copy);
        return code;
    }
    // The copy names the archive load as its parent: a request without one
    // goes to the network, not back into this archive.
    if (copy.parent)
        LoadHandle_Release(copy.parent);
    copy.parent = nullptr;
    ResourceObject object = Resource_Create(&handler->request_ops, (int32_t)sizeof(RequestObject));
    if (!object) {
        Loader_ReleaseRequest(&copy);
        return ST_NO_MEMORY;
    }
    ((RequestObject *)Heap_Lock(object))->request = copy;
    Heap_Unlock(object);
    *out = object;
    return ST_OK;
}

static int request_equal(ResourceHeader *a, ResourceHeader *b, const ResourceOps *)
{
    const LoadRequest &ra = ((RequestObject *)a)->request;
    const LoadRequest &rb = ((RequestObject *)b)->request;
    if (ra.scheme_id != rb.scheme_id || ra.method != rb.method || !ra.url || !rb.url)
        return 0;
    if (ra.url != rb.url) {
        Heap_Lock(rb.url);
        int same = Url_Compare(ra.loader ? ra.loader->schemes : nullptr, ra.url, Atom_Text(rb.url),
                               Atom_Length(rb.url), URL_CMP_ALL);
        Heap_Unlock(rb.url);
        if (!same)
            return 0;
    }
    if (ra.method != METHOD_POST)
        return 1;
    if (!ra.body || !rb.body)
        return !ra.body && !rb.body;
    return PostBody_Equal(ra.body, rb.body);
}

// Submits the request again and makes the store over the new load.
static int request_open(ResourceHeader *record, ResourceObject *out, int)
{
    *out = nullptr;
    const LoadRequest &kept = ((RequestObject *)record)->request;
    MultipartHandler *handler = (MultipartHandler *)((const char *)record->ops - offsetof(MultipartHandler, request_ops));
    LoadRequest request;
    int code = Loader_CreateRequest(&request, kept.loader, kept.flags, kept.method, kept.referrer, kept.url,
                                    kept.url_charset, nullptr);
    if (code == ST_OK && kept.body) {
        PostBody_AddRef(kept.body);
        request.body = kept.body;
    }
    LoadHandle *handle = nullptr;
    if (code == ST_OK)
        code = Loader_Submit(kept.loader, &request, &handle);
    Loader_ReleaseRequest(&request);
    if (code != ST_OK)
        return code;
    *out = Multipart_CreateStore(handler, handle);
    LoadHandle_Release(handle);
    return *out ? ST_OK : ST_NO_MEMORY;
}

static void request_cleanup(ResourceHeader *record) { Loader_ReleaseRequest(&((RequestObject *)record)->request); }

// ---- The record ----

void Multipart_InitHandler(MultipartHandler *handler, ResourceLoader *loader, IdTree *tree,
                           const SchemeHandlerOps *part_handler)
{
    *handler = MultipartHandler{};
    PartStoreOwner *owner = &handler->owner;
    owner->loader = loader;
    owner->tree = tree;
    owner->kind = PART_STORE_ARCHIVE;
    owner->part_handler = part_handler;
    owner->request_ops = &handler->request_ops;
    owner->find_job = find_job;
    owner->destroy = destroy;
    owner->entry_removed = entry_removed;
    owner->serve = serve;
    owner->stop = stop;
    owner->part_lookup = part_lookup;
    owner->flags = 0;
    PartStoreOwner_Init(owner);
    owner->ops.lookup_url = lookup_url;
    handler->snapshot = ResourceSnapshotOp{(intptr_t)handler, request_take};
    owner->ops.snapshot = &handler->snapshot;
    handler->table = &MultipartDefaultTable;
    handler->request_ops.equal = request_equal;
    handler->request_ops.reopen = request_open;
    handler->request_ops.cleanup = request_cleanup;
}

ResourceObject Multipart_CreateStore(MultipartHandler *handler, LoadHandle *archive)
{
    if (archive->resource_object && Resource_ServesParts(archive->resource_object)) {
        const ResourceHeader *record = (const ResourceHeader *)Heap_Lock(archive->resource_object);
        int ours = record->ops == &handler->owner.ops;
        Heap_Unlock(archive->resource_object);
        if (ours)
            return Resource_AddRef(archive->resource_object);
    }
    LoadHandle *clone = LoadHandle_Clone(archive);
    if (!clone)
        return nullptr;
    // The store holds the load; the load's clone must not hold the store.
    if (clone->resource_object)
        Resource_Release(clone->resource_object);
    clone->resource_object = nullptr;
    ResourceObject object = PartStore_Create(&handler->owner, (int32_t)sizeof(ArchiveStore));
    if (!object) {
        LoadHandle_Release(clone);
        return nullptr;
    }
    ArchiveStore *s = lock_store(object);
    s->archive = clone;
    s->status = 0;
    s->start = nullptr;
    s->root_type = -1;
    MultipartParser_Init(&s->parser, handler->table);
    Heap_Unlock(object);
    return object;
}
