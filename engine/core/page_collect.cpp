// page_collect.cpp: collecting a window's loads into a SavedPageSet (see
// page_saving.h).
//
// Collection runs in two passes over the same frames: the first counts
// the documents and resources that would be accepted, the second, over an
// entry block of that size, adds them. A URL is saved once: a load whose
// key URL is already an entry's is refused in the adding pass, so the
// count is an upper bound and the set's entry count is what was added.
// Entries borrow the loads' buffers and header texts (the set does not
// own its data); a header text built here is the entry's own.
#include <cassert>

#include "engine/base/charset.h"
#include "engine/base/check.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_saving.h"
#include "engine/tls/pki/cert_list.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"

PageSaveHooksRecord PageSaveHooks;

enum : int32_t { SAVE_MAX_ENTRIES = 1 << 20 };   // bound of one collection's entry block

static const MediaTypeRegistry *media_types_of(const SavedPageSet *set)
{
    return set->callbacks ? set->callbacks->media_types : nullptr;
}

// The class bits of a type (mask), from the set's registry; without one,
// only the built-in types are known.
static uint32_t type_class(const SavedPageSet *set, int32_t type, uint32_t mask)
{
    const MediaTypeRegistry *registry = media_types_of(set);
    if (!registry && (type <= MEDIA_ANY || type >= MEDIA_BUILTIN_COUNT))
        return 0;
    return MediaTypes_HasClass(registry, type, mask);
}

// ---- Collection flags ----

static uint32_t frame_collection_flags(const DocumentFrame *frame, uint32_t flags)
{
    uint32_t word1 = (uint32_t)frame->settings[0];
    uint32_t word2 = (uint32_t)frame->settings[1];
    uint32_t bits = 0;
    int bit7 = (word2 & 0x80) != 0, bit0 = (word2 & 0x1) != 0;
    if (bit7 && !bit0)
        bits |= COLLECT_DISPLAY_A;
    else if (!bit7 && bit0)
        bits |= COLLECT_DISPLAY_B;
    else if (!bit7 && !bit0)
        bits |= COLLECT_DISPLAY_A | COLLECT_DISPLAY_B;
    if (!(word2 & 0x1000))
        bits |= COLLECT_DISPLAY_BIT12_CLEAR;
    if (!(word1 & 0x10))
        bits |= COLLECT_DISPLAY_BIT4_CLEAR;
    static const uint32_t kept[][2] = {
        {SAVE_NO_IMAGES, COLLECT_IMAGES_KEPT},   {SAVE_NO_SHEETS, COLLECT_SHEETS_KEPT},
        {SAVE_NO_SCRIPTS, COLLECT_SCRIPTS_KEPT}, {SAVE_NO_OBJECTS, COLLECT_OBJECTS_KEPT},
        {SAVE_NO_KIND4, COLLECT_KIND4_KEPT},
    };
    for (const auto &row : kept)
        if (!(flags & row[0]))
            bits |= row[1];
    return bits;
}

// A document entry's bits for what its view holds.
static uint32_t view_collection_flags(const PageView *view)
{
    static const uint32_t map[][2] = {
        {VIEW_HAS_IMAGE, COLLECT_VIEW_IMAGES}, {VIEW_HAS_SHEET, COLLECT_VIEW_SHEETS},
        {VIEW_HAS_SCRIPT, COLLECT_VIEW_SCRIPTS}, {VIEW_HAS_OBJECT, COLLECT_VIEW_OBJECTS},
    };
    uint32_t bits = 0;
    for (const auto &row : map)
        if (view->flags & row[0])
            bits |= row[1];
    return bits;
}

// Per resource kind: the save flag that leaves it out and its entry bits.
struct KindRule {
    uint32_t excluded_by;
    uint32_t bits;
};
static const KindRule kind_rules[5] = {
    {SAVE_NO_IMAGES, COLLECT_VIEW_IMAGES}, {SAVE_NO_OBJECTS, COLLECT_VIEW_OBJECTS},
    {SAVE_NO_SHEETS, COLLECT_VIEW_SHEETS}, {SAVE_NO_SCRIPTS, COLLECT_VIEW_SCRIPTS},
    {SAVE_NO_KIND4, 0},
};

// ---- Header text ----

struct HeaderRow {
    uint32_t which;
    int32_t index;   // HEADER_*
};
static const HeaderRow kept_headers[] = {
    {HEADERS_CONTENT_TYPE, HEADER_CONTENT_TYPE},
    {HEADERS_ETAG, HEADER_ETAG},
    {HEADERS_LAST_MODIFIED, HEADER_LAST_MODIFIED},
};

static void clear_header_text(SavedPageEntry *entry)
{
    if (entry->owns_headers && entry->headers)
        Heap_FreeHandleAndBlock(entry->headers);
    entry->headers = nullptr;
    entry->header_length = 0;
    entry->owns_headers = 0;
}

// Appends "Name: value\r\n" for each kept header found; *found counts them.
static int append_headers(HandleString out, StrBuf *buffer, const char *text, int32_t length, uint32_t which,
                          int *found)
{
    for (const HeaderRow &row : kept_headers) {
        if (!(which & row.which))
            continue;
        HeaderCursor cursor{text, length, nullptr, 0, nullptr, 0};
        if (!Http_GetHeaderValue(&cursor, nullptr, row.index))
            continue;
        int32_t name_length = 0;
        const char *name = HeaderNames_Name(row.index, &name_length);
        (*found)++;
        if (!StrBuf_AppendBytes(out, buffer, name, name_length) || !StrBuf_AppendByte(out, buffer, ' ') ||
            !StrBuf_AppendBytes(out, buffer, cursor.value, cursor.value_length) ||
            !StrBuf_AppendBytes(out, buffer, "\r\n", 2))
            return 0;
    }
    return 1;
}

int PageStore_BuildHeaderText(SavedPageEntry *entry, HandleString text, uint32_t which)
{
    clear_header_text(entry);
    if (!text)
        return ST_OK;
    HandleString out = HStr_Create(nullptr, 0);
    if (!out)
        return ST_NO_MEMORY;
    int32_t length = Http_HeaderTextLength(text);
    int32_t line_offset = 0, line_length = 0;
    int status_found = (which & HEADERS_STATUS_LINE) &&
                       Http_SplitStatusLine(text, &line_offset, &line_length, nullptr, nullptr) >= 0;
    const char *source = (const char *)Heap_Lock(text);
    StrBuf buffer;
    StrBuf_Begin(out, &buffer);
    int ok = !status_found || (StrBuf_AppendBytes(out, &buffer, source + line_offset, line_length) &&
                               StrBuf_AppendBytes(out, &buffer, "\r\n", 2));
    int found = 0;
    ok = ok && append_headers(out, &buffer, source, length, which, &found) &&
         StrBuf_AppendBytes(out, &buffer, "\r\n", 2);
    int32_t built = StrBuf_End(out, &buffer);
    Heap_Unlock(text);
    if (!ok || !found) {
        Heap_FreeHandleAndBlock(out);
        return ok ? ST_OK : ST_NO_MEMORY;
    }
    entry->headers = out;
    entry->header_length = built;
    entry->owns_headers = 1;
    return ST_OK;
}

// ---- Loads ----

static int is_data_url(Atom url)
{
    return Str_StartsWithNoCase(Atom_Text(url), Atom_Length(url), "data:", 5);
}

// 1 when an entry already has the URL.
static int has_entry(const SavedPageSet *set, Atom url)
{
    for (int32_t i = 0; i < set->entry_count; i++) {
        Atom other = set->entries[i].url;
        if (!other)
            continue;
        if (other == url)
            return 1;
        Heap_Lock(url);
        int equal = Url_Compare(set->aliases.url_context, other, Atom_Text(url), Atom_Length(url), URL_CMP_ALL);
        Heap_Unlock(url);
        if (equal)
            return 1;
    }
    return 0;
}

// 1 when the load's content is an archive whose stream is one of its parts.
static int is_archive_part(const SavedPageSet *set, const LoadHandle *load)
{
    return type_class(set, LoadHandle_GetContentType(load), MEDIA_CLASS_ARCHIVE) != 0;
}

// Fills the next entry from the load (see PageStore_AddLoad).
static int fill_entry(SavedPageSet *set, SavedPageEntry *entry, LoadHandle *load, uint32_t flags, int is_document)
{
    LoadJob *job = load->job;
    LoadStream *stream = job->stream;
    int archive = is_archive_part(set, load);
    entry->data = stream->data;
    entry->type = archive ? stream->media_type : LoadHandle_GetContentType(load);
    entry->charset = type_class(set, entry->type, MEDIA_CLASS_TEXT)
                         ? Charset_Name((CharsetId)Loader_GetResponseCharset(load)) : nullptr;
    int status = ST_OK;
    if (stream->header_text && ((flags & SAVE_OWN_HEADERS) || archive)) {
        entry->headers = stream->header_text;
        entry->header_length = Http_HeaderTextLength(stream->header_text);
        entry->owns_headers = 0;
    } else {
        uint32_t which = (flags & SAVE_VALIDATORS) ? HEADERS_STATUS_LINE | HEADERS_CONTENT_TYPE | HEADERS_ETAG |
                                                         HEADERS_LAST_MODIFIED
                                                   : HEADERS_CONTENT_TYPE;
        status = PageStore_BuildHeaderText(entry, stream->header_text, which);
    }
    int64_t length = stream->received;
    if (stream->expected >= 0 && length > stream->expected)
        length = stream->expected;
    int64_t held = stream->data ? Heap_HandleSize(stream->data) : 0;
    entry->data_length = (int32_t)(length < 0 ? 0 : length > held ? held : length);
    entry->size_hint = stream->size_hint;
    Atom alias = nullptr;
    if (!job->first_url) {
        entry->url = job->url;
    } else if (is_document) {
        entry->url = job->url;
        alias = job->first_url;
    } else {
        entry->url = job->first_url;
        alias = job->url;
    }
    entry->url_length = Atom_Length(entry->url);
    if (alias && !PageStore_AddPart(&set->aliases, entry->url, alias, SAVED_ALIAS_PART))
        status = ST_NO_MEMORY;
    entry->date = stream->time;
    entry->stream_flags = stream->flags & (SAVED_NO_CACHE | SAVED_NO_STORE | SAVED_INCOMPLETE);
    entry->freshness = stream->expiry_kind;
    entry->expires = stream->expiry_kind == EXPIRY_DATE ? stream->expiry : DateTime{};
    entry->certificates = nullptr;
    entry->cert_length = 0;
    return status;
}

int PageStore_AddLoad(SavedPageSet *set, LoadHandle *load, uint32_t flags, uint32_t collection_flags,
                      int is_document, int add)
{
    // A load whose readers dropped bytes from the front no longer holds its body.
    if (!load || !load->job || !load->job->stream || load->job->consumed > 0 || LoadHandle_GetContentLength(load) < 1)
        return ST_FAIL;
    LoadJob *job = load->job;
    const SavedPageCallbacks *callbacks = set->callbacks;
    if (callbacks && callbacks->filter) {
        if (!callbacks->filter(set, load, flags, is_document))
            return ST_INVALID;
    } else {
        Atom key = !is_document && job->first_url ? job->first_url : job->url;
        if (!key || is_data_url(key) || has_entry(set, key))
            return ST_INVALID;
    }
    if (!job->url)
        return ST_FAIL;
    if (!add)
        return ST_OK;
    if (!set->entries || set->entry_count >= set->entry_capacity)
        return ST_NO_MEMORY;
    SavedPageEntry *entry = &set->entries[set->entry_count];
    PageStore_SetEntry(entry, 0, 1);
    int status = fill_entry(set, entry, load, flags, is_document);
    entry->collection_flags = collection_flags;
    set->entry_count++;
    return status;
}

// ---- Frames ----

int PageStore_AddFrameDocument(DocumentFrame *frame, SavedPageSet *set, uint32_t flags, int is_top, int add)
{
    (void)is_top;
    LoadHandle *load = frame->document_load;
    if (!load)
        return 0;
    uint32_t bits = frame_collection_flags(frame, flags) | view_collection_flags(&frame->page_view);
    int code = PageStore_AddLoad(set, load, flags, bits, 1, add);
    if (code == ST_INVALID)
        return 0;
    if (code != ST_OK)
        return code;
    if (!add || !(flags & SAVE_CERTIFICATES))
        return 1;
    CertList *chain = LoadHandle_GetSecurityInfo(load);
    int64_t size = chain ? CertList_DataSize(chain) : 0;
    if (size <= 0)
        return 1;   // no chain, or one that is not written as an image
    SavedPageEntry *entry = &set->entries[set->entry_count - 1];
    entry->certificates = CertList_Serialize(chain);
    if (!entry->certificates)
        return ST_NO_MEMORY;
    // The serialised bytes only: the block's slack past them is not the chain's.
    entry->cert_length = (int32_t)size;
    return 1;
}

struct ResourceWalk {
    SavedPageSet *set;
    uint32_t flags;
    uint32_t frame_bits;
    int add;
    int32_t accepted;
    int status;        // the first failure other than a refusal
};

static int add_resource(const SavedViewResource *resource, void *context)
{
    ResourceWalk *walk = (ResourceWalk *)context;
    LoadHandle *load = resource->load;
    if (!load || (resource->flags & VIEW_RESOURCE_NOT_SAVED) || LoadHandle_GetReceivedLength(load) <= 0)
        return 0;
    if (resource->kind < 0 || resource->kind > 4 || (walk->flags & kind_rules[resource->kind].excluded_by))
        return 0;
    int code = PageStore_AddLoad(walk->set, load, walk->flags, walk->frame_bits | kind_rules[resource->kind].bits,
                                 0, walk->add);
    if (code == ST_OK)
        walk->accepted++;
    else if (code == ST_NO_MEMORY && walk->status == ST_OK)
        walk->status = code;
    return 0;
}

int32_t PageStore_AddViewResources(DocumentFrame *frame, SavedPageSet *set, uint32_t flags, int add)
{
    assert(PageSaveHooks.each_resource);
    ResourceWalk walk{set, flags, frame_collection_flags(frame, flags), add, 0, ST_OK};
    PageSaveHooks.each_resource(&frame->page_view, add_resource, &walk);
    return walk.status == ST_OK ? walk.accepted : walk.status;
}

// ---- The collection ----

// Calls step(frame) for the frames collected: the top frame alone, or
// with SAVE_ALL_FRAMES every frame with a load in pre-order; leave(frame)
// as the walk leaves each frame. The first negative result of step stops
// the walk and is returned.
template <typename Step, typename Leave>
static int each_frame(DocumentFrame *top, uint32_t flags, Step step, Leave leave)
{
    if (!(flags & SAVE_ALL_FRAMES)) {
        int code = step(top);
        leave(top);
        return code < 0 ? code : ST_OK;
    }
    int code = ST_OK;
    Frame_ForEach(top, 0, [&](DocumentFrame *frame, int entering) {
        if (code < 0)
            return;
        if (!entering) {
            leave(frame);
            return;
        }
        if (frame->document_load) {
            int r = step(frame);
            if (r < 0)
                code = r;
        }
    });
    return code;
}

// The documents pass: each frame's document entry; with every frame, the
// bits 0xF0 of a frame's document entry go to the entry of the frame that
// holds it as the walk leaves the frame.
static int add_documents(SavedPageSet *set, DocumentFrame *top, uint32_t flags)
{
    enum { MAX_DEPTH = 64 };
    int32_t stack[MAX_DEPTH];
    int32_t depth = 0;
    return each_frame(
        top, flags,
        [&](DocumentFrame *frame) {
            int32_t before = set->entry_count;
            int code = PageStore_AddFrameDocument(frame, set, flags, frame == top, 1);
            if (depth < MAX_DEPTH)
                stack[depth] = set->entry_count > before ? before : -1;
            depth++;
            return code;
        },
        [&](DocumentFrame *frame) {
            if (!frame->document_load && (flags & SAVE_ALL_FRAMES))
                return;
            depth--;
            if (depth <= 0 || depth >= MAX_DEPTH)
                return;
            int32_t own = stack[depth], parent = stack[depth - 1];
            if (own >= 0 && parent >= 0)
                set->entries[parent].collection_flags |= set->entries[own].collection_flags & COLLECT_FRAME_BITS;
        });
}

int PageStore_Collect(SavedPageSet *set, DocumentFrame *top, uint32_t flags)
{
    if (!top || !top->document_load)
        return ST_FAIL;
    set->entry_first = set->entry_last = -1;
    int64_t documents = 0, resources = 0;
    int code = each_frame(
        top, flags,
        [&](DocumentFrame *frame) {
            int r = PageStore_AddFrameDocument(frame, set, flags, frame == top, 0);
            if (r < 0)
                return r;
            documents += r;
            int32_t n = PageStore_AddViewResources(frame, set, flags, 0);
            if (n < 0)
                return (int)n;
            resources += n;
            return (int)ST_OK;
        },
        [](DocumentFrame *) {});
    if (code < 0)
        return code;
    if (documents == 0)
        return ST_NOT_FOUND;
    int64_t total = documents + resources;
    if (total > SAVE_MAX_ENTRIES)
        return ST_NO_MEMORY;
    set->entries = (SavedPageEntry *)Heap_Alloc(total * (int64_t)sizeof(SavedPageEntry));
    if (!set->entries)
        return ST_NO_MEMORY;
    Mem_Set(set->entries, 0, (int32_t)(total * (int64_t)sizeof(SavedPageEntry)));
    set->entry_capacity = (int32_t)total;
    set->entry_count = 0;
    set->owns_data = 0;
    code = add_documents(set, top, flags);
    if (code == ST_OK && resources > 0)
        code = each_frame(
            top, flags,
            [&](DocumentFrame *frame) {
                int32_t n = PageStore_AddViewResources(frame, set, flags, 1);
                return n < 0 ? (int)n : (int)ST_OK;
            },
            [](DocumentFrame *) {});
    if (code != ST_OK)
        return code;
    Date_Now(&set->date);
    return set->entry_count > 0 ? ST_OK : ST_NOT_FOUND;
}
