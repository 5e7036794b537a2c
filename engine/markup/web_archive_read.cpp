// web_archive_read.cpp: the web archive reader (see web_archive.h).
//
// The bytes go to a MimeMessage. Each part that ends is told to the set
// through a temporary entry (entry_done), and its aliases go into the
// set's alias table: "Content-Alias" as a part alias, "cid:" and "mid:"
// identities as identity aliases. At the end the root is selected and
// every leaf part under it becomes an entry taking the part's decoded
// body: the page part's leaves first (the part the start or type
// parameter names), the rest in document order.
#include <cassert>

#include "engine/base/charset.h"
#include "engine/base/text_scan.h"
#include "engine/markup/mime_message.h"
#include "engine/markup/web_archive.h"
#include "engine/net/header_values.h"
#include "engine/net/media_type.h"
#include "engine/net/sniff.h"

static const MediaTypeRegistry *media_types(const SavedPageSet *set)
{
    return set->callbacks ? set->callbacks->media_types : nullptr;
}

static int is_named(MimeText text, const char *name)
{
    return text.bytes && Str_EqualNoCase(text.bytes, text.length, name, Str_Length(name));
}

// ---- Keys ----

// "prefix" + text as an atom, or null.
static Atom intern_with_prefix(const char *prefix, MimeText text)
{
    int32_t prefix_length = Str_Length(prefix);
    if (!text.bytes || text.length > 0x7fffffff - prefix_length)
        return nullptr;
    char *joined = (char *)Heap_Alloc((int64_t)prefix_length + text.length);
    if (!joined)
        return nullptr;
    Mem_Copy(joined, prefix, prefix_length);
    Mem_Copy(joined + prefix_length, text.bytes, text.length);
    Atom atom = Atom_Intern(joined, prefix_length + text.length, 0);
    Heap_Free(joined);
    return atom;
}

enum : int32_t {
    KEY_NONE = 0, KEY_LOCATION = 1, KEY_CID = 2, KEY_MID = 3, KEY_INDEX = 4,
};

// The part's key (a new reference) and which header gave it; the index
// fallback only when index >= 0. *memory_failed is set when an atom could
// not be made.
static Atom part_key(MimeMessage *m, int32_t part, int32_t index, int32_t *kind, int *memory_failed)
{
    struct Source {
        const char *header;
        const char *prefix;
        int32_t kind;
    };
    static const Source sources[] = {
        {"Content-Location", "", KEY_LOCATION},
        {"Content-ID", "cid:", KEY_CID},
        {"Message-ID", "mid:", KEY_MID},
    };
    for (const Source &source : sources) {
        MimeText value = MimeMessage_Header(m, part, source.header);
        if (!value.bytes)
            continue;
        *kind = source.kind;
        Atom atom = intern_with_prefix(source.prefix, value);
        *memory_failed |= !atom;
        return atom;
    }
    *kind = KEY_NONE;
    if (index < 0)
        return nullptr;
    char digits[16];
    int32_t n = Str_FromInt(digits, index);
    *kind = KEY_INDEX;
    Atom atom = Atom_Intern(digits, n, 0);
    *memory_failed |= !atom;
    return atom;
}

// ---- Entries ----

static int32_t type_of(const SavedPageSet *set, MimeText name)
{
    if (!name.bytes)
        return MEDIA_NONE;
    if (const MediaTypeRegistry *types = media_types(set))
        return MediaTypes_Lookup(types, name.bytes, name.length, MEDIA_BY_NAME);
    const MediaTypeRow *row = MediaTypes_FindBuiltin(name.bytes, name.length);
    return row ? (int32_t)row->key.id : MEDIA_NONE;
}

// A date header read in the archive's way, or 0.
static int read_date(MimeMessage *m, int32_t part, const char *name, DateTime *out)
{
    MimeText text = MimeMessage_Header(m, part, name);
    return text.bytes && Date_Parse(text.bytes, (size_t)text.length, 2, out);
}

static int append_line(HandleString block, StrBuf *b, const char *label, MimeText value)
{
    return StrBuf_AppendCStr(block, b, label) && StrBuf_AppendBytes(block, b, value.bytes, value.length) &&
           StrBuf_AppendBytes(block, b, "\r\n", 2);
}

// The header block of an entry: status line, Content-Type, ETag,
// Last-Modified and the empty line. 1, or 0 out of memory.
static int build_header_block(MimeMessage *m, int32_t part, SavedPageEntry *e)
{
    MimeText status = MimeMessage_Header(m, part, "X-HTTP-Status-Line");
    MimeText type = MimeMessage_Header(m, part, "Content-Type");
    MimeText charset = MimeMessage_Parameter(m, part, "Content-Type", "charset");
    MimeText etag = MimeMessage_Header(m, part, "X-HTTP-ETag");
    MimeText modified = MimeMessage_Header(m, part, "X-HTTP-Last-Modified");
    if (!status.bytes && !type.bytes && !etag.bytes && !modified.bytes)
        return 1;
    HandleString block = HStr_Create(nullptr, 0);
    if (!block)
        return 0;
    StrBuf b;
    StrBuf_Begin(block, &b);
    int ok = 1;
    if (status.bytes)
        ok = StrBuf_AppendBytes(block, &b, status.bytes, status.length) && StrBuf_AppendBytes(block, &b, "\r\n", 2);
    if (ok && type.bytes) {
        ok = StrBuf_AppendCStr(block, &b, "Content-Type: ") && StrBuf_AppendBytes(block, &b, type.bytes, type.length);
        if (ok && charset.bytes)
            ok = StrBuf_AppendCStr(block, &b, ";charset=\"") &&
                 StrBuf_AppendBytes(block, &b, charset.bytes, charset.length) && StrBuf_AppendByte(block, &b, '"');
        ok = ok && StrBuf_AppendBytes(block, &b, "\r\n", 2);
    }
    if (ok && etag.bytes)
        ok = append_line(block, &b, "ETag: ", etag);
    if (ok && modified.bytes)
        ok = append_line(block, &b, "Last-Modified: ", modified);
    ok = ok && StrBuf_AppendBytes(block, &b, "\r\n", 2);
    int32_t length = StrBuf_End(block, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(block);
        return 0;
    }
    e->headers = block;
    e->header_length = length;
    e->owns_headers = 1;
    return 1;
}

// Fills an entry from a part (its key a new reference): 1, or 0 out of
// memory (what was filled stays with the entry, which the caller clears).
static int fill_entry(MimeMessage *m, int32_t part, int32_t index, SavedPageEntry *e, int32_t *key_kind)
{
    e->date = DateTime{};
    for (int32_t p = part; p >= 0; p = MimeMessage_Parent(m, p))
        if (read_date(m, p, "Date", &e->date))
            break;
    // A part without body lines has an empty body (an entry with data
    // length 0 is written that way); -1 would mark the entry cleared.
    int64_t length = MimeMessage_BodyLength(m, part);
    e->data_length = length > 0 ? (int32_t)length : 0;
    MimeText charset = MimeMessage_Parameter(m, part, "Content-Type", "charset");
    const CharsetDescriptor *descriptor = charset.bytes ? Charset_FindByName(charset.bytes, charset.length) : nullptr;
    e->charset = descriptor ? Charset_Name(CharsetDescriptor_Id(descriptor)) : nullptr;
    if (MimeMessage_HasHeader(m, part, "Incomplete-Copy"))
        e->stream_flags |= SAVED_INCOMPLETE;
    if (read_date(m, part, "Expires", &e->expires))
        e->freshness = SAVED_FRESH_EXPIRES;
    MimeText cache = MimeMessage_Header(m, part, "X-HTTP-Cache-Control");
    if (cache.bytes) {
        int no_cache = 0, no_store = 0, revalidate = 0;
        Http_ParseCacheControl(cache.bytes, cache.length, nullptr, &no_cache, &no_store, &revalidate);
        e->stream_flags |= (no_cache ? (uint32_t)SAVED_NO_CACHE : 0u) | (no_store ? (uint32_t)SAVED_NO_STORE : 0u);
        if (revalidate)
            e->freshness = SAVED_FRESH_REVALIDATE;
    }
    if (!build_header_block(m, part, e))
        return 0;
    int memory_failed = 0;
    e->url = part_key(m, part, index, key_kind, &memory_failed);
    e->url_length = e->url ? Atom_Length(e->url) : 0;
    return !memory_failed;
}

// Adds an alias to the table and announces it: 1, or 0 out of memory.
static int add_alias(SavedPageSet *set, Atom key, Atom alias, int32_t kind)
{
    if (!alias)
        return 0;
    int ok = PageStore_AddPart(&set->aliases, key, alias, kind);
    if (ok)
        PageStore_Progress(set, key, alias, kind);
    Atom_AddRef(alias, -1);
    return ok;
}

// The aliases a part's headers give its key.
static int add_aliases(SavedPageSet *set, MimeMessage *m, int32_t part, Atom key, int32_t kind)
{
    MimeText alias = MimeMessage_Header(m, part, "Content-Alias");
    if (alias.bytes && !add_alias(set, key, intern_with_prefix("", alias), SAVED_ALIAS_PART))
        return 0;
    MimeText cid = MimeMessage_Header(m, part, "Content-ID");
    if (kind == KEY_LOCATION && cid.bytes && !add_alias(set, key, intern_with_prefix("cid:", cid), SAVED_ALIAS_IDENTITY))
        return 0;
    MimeText mid = MimeMessage_Header(m, part, "Message-ID");
    if (kind != KEY_MID && mid.bytes && !add_alias(set, key, intern_with_prefix("mid:", mid), SAVED_ALIAS_IDENTITY))
        return 0;
    return 1;
}

// The message's part-done callback: tells the set of the part and records
// its aliases. 1, or ST_NO_MEMORY.
static int part_done(MimeMessage *m, int32_t part, void *owner)
{
    SavedPageSet *set = (SavedPageSet *)owner;
    SavedPageEntry entry;
    PageStore_SetEntry(&entry, 0, 1);
    int32_t kind = KEY_NONE;
    int ok = fill_entry(m, part, -1, &entry, &kind);
    MimeMessage_PartRange(m, part, &set->entry_first, &set->entry_last);
    if (ok && set->entry_done)
        set->entry_done(set, &entry);
    if (ok && entry.url)
        ok = add_aliases(set, m, part, entry.url, kind);
    PageStore_SetEntry(&entry, 1, 0);
    return ok ? 1 : ST_NO_MEMORY;
}

// ---- Root and index ----

static int32_t select_from(MimeMessage *m, int32_t part)
{
    MimeText type = MimeMessage_Header(m, part, "Content-Type");
    if (is_named(type, "multipart/related") || is_named(type, "multipart/mixed"))
        return part;
    int alternative = is_named(type, "multipart/alternative");
    for (int32_t child = MimeMessage_FirstChild(m, part); child >= 0; child = MimeMessage_NextSibling(m, child)) {
        if (alternative && is_named(MimeMessage_Header(m, child, "Content-Type"), "text/html"))
            return child;
        int32_t found = select_from(m, child);
        if (found >= 0)
            return found;
    }
    return -1;
}

int32_t WebArchive_SelectRoot(MimeMessage *m, int32_t part)
{
    if (!m || part < 0 || part >= MimeMessage_PartCount(m))
        return -1;
    int32_t found = select_from(m, part);
    return found >= 0 ? found : part;
}

// The leaves of the root's subtree: parts are numbered in document order,
// so a subtree is the run of parts from its root to its last descendant.
static int32_t subtree_end(MimeMessage *m, int32_t root)
{
    int32_t end = root + 1;
    while (end < MimeMessage_PartCount(m)) {
        int32_t p = MimeMessage_Parent(m, end);
        while (p > root)
            p = MimeMessage_Parent(m, p);
        if (p != root)
            break;
        end++;
    }
    return end;
}

// A Content-ID with its angle brackets, or without: the id itself.
static MimeText unbracket(MimeText text)
{
    if (text.bytes && text.length >= 2 && text.bytes[0] == '<' && text.bytes[text.length - 1] == '>') {
        text.bytes++;
        text.length -= 2;
    }
    return text;
}

// The root's child that holds the page: the one whose Content-ID the
// start parameter names (angle brackets optional on either side), else,
// with no start, the first of the type parameter's type, else the first
// child. A start or type naming no child gives the first child; a root
// without children is its own page.
static int32_t page_part(MimeMessage *m, int32_t root)
{
    int32_t first = MimeMessage_FirstChild(m, root);
    if (first < 0)
        return root;
    MimeText start = unbracket(MimeMessage_Parameter(m, root, "Content-Type", "start"));
    MimeText type = MimeMessage_Parameter(m, root, "Content-Type", "type");
    int by_start = start.bytes && start.length > 0;
    if (!by_start && !(type.bytes && type.length > 0))
        return first;
    for (int32_t child = first; child >= 0; child = MimeMessage_NextSibling(m, child)) {
        if (by_start) {
            MimeText id = unbracket(MimeMessage_Header(m, child, "Content-ID"));
            if (id.bytes && id.length == start.length && Mem_Compare(id.bytes, start.bytes, start.length) == 0)
                return child;
        } else {
            MimeText child_type = MimeMessage_Header(m, child, "Content-Type");
            if (child_type.bytes && Str_EqualNoCase(child_type.bytes, child_type.length, type.bytes, type.length))
                return child;
        }
    }
    return first;
}

// Makes entries[*filled] from a leaf part: 1, or 0 out of memory.
static int fill_leaf(SavedPageSet *set, MimeMessage *m, int32_t p, int32_t *filled)
{
    SavedPageEntry *e = &set->entries[*filled];
    e->type = type_of(set, MimeMessage_Header(m, p, "Content-Type"));
    int64_t length = MimeMessage_BodyLength(m, p);
    if (e->type == MEDIA_OCTET_STREAM && length > 0) {
        const uint8_t *body = MimeMessage_LockBody(m, p);
        int32_t sniffed = Sniff_ChooseType(body, (int32_t)length, SNIFF_MAGIC_FIRST, MEDIA_OCTET_STREAM);
        MimeMessage_UnlockBody(m, p);
        if (sniffed >= 0)
            e->type = sniffed;
    }
    e->data = MimeMessage_TakeBody(m, p);
    int32_t kind = KEY_NONE;
    int ok = fill_entry(m, p, *filled, e, &kind);
    (*filled)++;
    return ok;
}

// One entry per leaf of the root's subtree: the page part's leaves first
// (the set's first entry is its page), then the others in document order.
static int build_index(SavedPageSet *set, MimeMessage *m)
{
    int32_t root = WebArchive_SelectRoot(m, 0);
    int32_t end = subtree_end(m, root);
    int32_t page = page_part(m, root);
    int32_t page_end = subtree_end(m, page);
    int32_t count = 0;
    for (int32_t p = root; p < end; p++)
        count += MimeMessage_FirstChild(m, p) < 0;
    SavedPageEntry *entries = (SavedPageEntry *)Heap_Alloc((int64_t)count * sizeof(SavedPageEntry));
    if (!entries)
        return 0;
    for (int32_t i = 0; i < count; i++)
        PageStore_SetEntry(&entries[i], 0, 1);
    set->entries = entries;
    set->entry_count = count;
    set->owns_data = 1;
    int32_t filled = 0;
    for (int32_t p = page; p < page_end; p++)
        if (MimeMessage_FirstChild(m, p) < 0 && !fill_leaf(set, m, p, &filled))
            return 0;
    for (int32_t p = root; p < end; p++) {
        if (p >= page && p < page_end)
            continue;
        if (MimeMessage_FirstChild(m, p) < 0 && !fill_leaf(set, m, p, &filled))
            return 0;
    }
    set->index_ready = 1;
    set->filled = filled;
    return 1;
}

// ---- Reading ----

static void end_read(SavedPageSet *set)
{
    MimeMessage_Free(set->message);
    set->message = nullptr;
    set->reading = 0;
}

int64_t WebArchive_Read(SavedPageSet *set, const char *bytes, int64_t length)
{
    if (!set)
        return -1;
    if (set->reading && set->reading != PAGE_STORE_READING)
        return -2;
    if (set->index_ready)
        return 0;
    if (!bytes && length)
        return -1;
    if (!bytes)
        bytes = "";
    if (!set->message) {
        set->message = MimeMessage_Create(media_types(set), part_done, set);
        if (!set->message)
            return ST_NO_MEMORY;
        set->reading = PAGE_STORE_READING;
    }
    int result = MimeMessage_Feed(set->message, bytes, length);
    if (result > 0)
        return length;
    set->entry_first = set->entry_last = -1;
    if (set->entry_done)
        set->entry_done(set, nullptr);
    if (result == 0 && !build_index(set, set->message))
        result = ST_NO_MEMORY;
    end_read(set);
    // The bytes of the call that finished the archive were taken: they
    // count, and the next call answers 0.
    return result < 0 ? result : length;
}
