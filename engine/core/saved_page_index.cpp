// saved_page_index.cpp: the index of kept pages and its image.
//
// Entry bodies are copied in and out of the tree (IdTree_GetData/SetData),
// never used through a pointer across a call that may allocate. Every
// count and length read from an image is checked in 64 bits against the
// bytes given before anything is taken.
//
// Divisions: nodes; groups and entries; chains and files; the image
// writer; the image reader; crawl mode.
#include "engine/core/saved_page_index.h"

#include <cstddef>
#include <cstring>

#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/net/loader.h"

namespace {

// ---------------------------------------------------------------- nodes

struct GroupBody {
    uint32_t link;                // next group of the hash chain, 0 ends
    Atom url;                     // one reference
};

KeptPageRecord get_entry(SavedPageIndex *index, int32_t entry)
{
    KeptPageRecord r;
    IdTree_GetData(&index->tree, entry, (int32_t)sizeof r, &r);
    return r;
}

void set_entry(SavedPageIndex *index, int32_t entry, const KeptPageRecord &r)
{
    IdTree_SetData(&index->tree, entry, (int32_t)sizeof r, &r);
}

GroupBody get_group(SavedPageIndex *index, int32_t group)
{
    GroupBody g;
    IdTree_GetData(&index->tree, group, (int32_t)sizeof g, &g);
    return g;
}

IdTreeLinks links_of(SavedPageIndex *index, int32_t id)
{
    IdTreeLinks links;
    std::memcpy(&links, HandleArray_Lock(&index->tree.pages, (uint32_t)id, nullptr), sizeof links);
    Heap_Unlock(index->tree.pages.table[id >> HEAP_PAGE_SHIFT]);
    return links;
}

int32_t first_child(SavedPageIndex *index, int32_t id) { return id ? links_of(index, id).first_child : 0; }
int32_t next_sibling(SavedPageIndex *index, int32_t id) { return links_of(index, id).next; }
int32_t parent_of(SavedPageIndex *index, int32_t id) { return links_of(index, id).parent; }

void set_older(SavedPageIndex *index, int32_t entry, int32_t older)
{
    KeptPageRecord r = get_entry(index, entry);
    r.older = older;
    set_entry(index, entry, r);
}

void set_newer(SavedPageIndex *index, int32_t entry, int32_t newer)
{
    KeptPageRecord r = get_entry(index, entry);
    r.newer = newer;
    set_entry(index, entry, r);
}

void free_text(HandleString *text)
{
    if (*text)
        Heap_FreeHandleAndBlock(*text);
    *text = nullptr;
}


// Copies of both texts into *etag and *modified: 1, or 0 with none kept.
int copy_texts(const KeptPageRecord *record, HandleString *etag, HandleString *modified)
{
    *etag = record->etag ? HStr_Duplicate(record->etag) : nullptr;
    *modified = record->last_modified ? HStr_Duplicate(record->last_modified) : nullptr;
    if ((record->etag && !*etag) || (record->last_modified && !*modified)) {
        free_text(etag);
        free_text(modified);
        return 0;
    }
    return 1;
}

int same_copy(const KeptPageRecord &a, const KeptPageRecord &b)
{
    return a.file == b.file && a.check == b.check && a.mode == b.mode && a.start == b.start &&
           a.end == b.end;
}

// The group table's element callbacks: groups are tree nodes, keyed by their URL atom.
void *group_lock(void *context, uint32_t id)
{
    IdTree *tree = (IdTree *)context;
    return (char *)HandleArray_Lock(&tree->pages, id, nullptr) + ID_TREE_HEADER;
}
void group_unlock(void *context, uint32_t id)
{
    Heap_Unlock(((IdTree *)context)->pages.table[id >> HEAP_PAGE_SHIFT]);
}
const void *group_key(const void *element) { return &((const GroupBody *)element)->url; }
uint32_t atom_hash(const void *key) { return ((const AtomRecord *)(*(const Atom *)key)->block)->hash; }
uint32_t group_hash(void *, const void *key) { return atom_hash(key); }
int group_compare(void *, const void *element_key, const void *lookup_key, uint32_t)
{
    return *(const Atom *)element_key == *(const Atom *)lookup_key;
}

void init_group_table(SavedPageIndex *index)
{
    static const HashTableOps kGroupTable = {group_key, group_hash, atom_hash, group_compare, group_lock, group_unlock};
    HashTable_Init(&index->groups, index->buckets, KEPT_GROUP_BUCKETS, (int32_t)offsetof(GroupBody, link),
                   &kGroupTable, &index->tree, nullptr);
}

void clear_record(KeptPageRecord *r)
{
    *r = KeptPageRecord{};
    r->mode = KEPT_CLEARED_MODE;
    r->start = r->end = -1;
    r->data_length = r->status = -1;
}

// Joins the chain around a record that leaves it.
void unlink_chain(SavedPageIndex *index, const KeptPageRecord &r)
{
    if (r.older)
        set_newer(index, r.older, r.newer);
    if (r.newer)
        set_older(index, r.newer, r.older);
}

// The first entry of the file over the groups in order, skipping dropped
// ones with skip_dropped; 0 when none.
int32_t find_file_entry(SavedPageIndex *index, Atom file, int skip_dropped)
{
    for (int32_t g = first_child(index, index->root); g; g = next_sibling(index, g))
        for (int32_t e = first_child(index, g); e; e = next_sibling(index, e)) {
            KeptPageRecord r = get_entry(index, e);
            if (r.file == file && !(skip_dropped && (r.flags & KEPT_DROPPED)))
                return e;
        }
    return 0;
}

int32_t chain_head(SavedPageIndex *index, int32_t entry)
{
    for (int32_t older; (older = get_entry(index, entry).older) != 0;)
        entry = older;
    return entry;
}

}  // namespace

// ---------------------------------------------------------------- groups and entries

int SavedPageIndex_Init(SavedPageIndex *index, const SavedPageCallbacks *callbacks, ResourceLoader *loader)
{
    std::memset(index, 0, sizeof *index);
    if (!IdTree_Init(&index->tree))
        return 0;
    index->root = IdTree_NewNode(&index->tree, 4);
    if (!index->root) {
        HandleArray_FreeAll(&index->tree.pages);
        Heap_Free(index->tree.pages.table);
        return 0;
    }
    init_group_table(index);
    if (callbacks)
        index->set_callbacks = *callbacks;
    PageStore_Init(&index->set, &index->set_callbacks);
    index->mode = KEPT_MODE_OFF;
    index->loader = loader;
    return 1;
}

void SavedPageIndex_Term(SavedPageIndex *index)
{
    if (!index->root)
        return;
    PageStore_Free(&index->set);
    SavedPageIndex_Clear(index);
    IdTree_FreeSubtree(&index->tree, index->root);
    HandleArray_FreeAll(&index->tree.pages);
    Heap_Free(index->tree.pages.table);
    std::memset(index, 0, sizeof *index);
}

int32_t SavedPageIndex_FindGroup(SavedPageIndex *index, Atom url)
{
    return url ? (int32_t)HashTable_Lookup(&index->groups, &url, nullptr) : 0;
}

int32_t SavedPageIndex_AddGroup(SavedPageIndex *index, Atom url)
{
    uint32_t bucket = 0;
    if (!url || HashTable_Lookup(&index->groups, &url, &bucket))
        return 0;
    int32_t group = IdTree_NewNode(&index->tree, (int32_t)sizeof(GroupBody));
    if (!group)
        return 0;
    Atom_AddRef(url, 1);
    GroupBody body = {index->buckets[bucket], url};
    IdTree_SetData(&index->tree, group, (int32_t)sizeof body, &body);
    index->buckets[bucket] = (uint32_t)group;
    IdTree_InsertAfter(&index->tree, index->root, 0, group);
    return group;
}

int32_t SavedPageIndex_AddEntry(SavedPageIndex *index, int32_t group, const KeptPageRecord *record)
{
    KeptPageRecord r = *record;
    if (!copy_texts(record, &r.etag, &r.last_modified))
        return 0;
    int32_t entry = IdTree_NewNode(&index->tree, (int32_t)sizeof r);
    if (!entry) {
        free_text(&r.etag);
        free_text(&r.last_modified);
        return 0;
    }
    r.newer = 0;
    if (index->mode & KEPT_MODE_MARK_NEW)
        r.flags |= KEPT_NEW;
    if (r.file)
        Atom_AddRef(r.file, 1);
    set_entry(index, entry, r);
    if (r.older)
        set_newer(index, r.older, entry);
    IdTree_InsertAfter(&index->tree, group, 0, entry);
    return entry;
}

int32_t SavedPageIndex_FindEntry(SavedPageIndex *index, int32_t group, const KeptPageRecord *record)
{
    for (int32_t e = first_child(index, group); e; e = next_sibling(index, e))
        if (same_copy(get_entry(index, e), *record))
            return e;
    return 0;
}

int32_t SavedPageIndex_FindEntryByFile(SavedPageIndex *index, int32_t group, Atom file, int32_t after)
{
    for (int32_t e = after ? next_sibling(index, after) : first_child(index, group); e;
         e = next_sibling(index, e))
        if (get_entry(index, e).file == file)
            return e;
    return 0;
}

// Rebuilds an entry found by its file, check, mode, start and end from the
// record. The rebuilt entry keeps the record's check value and data length
// too: an image block needs one check value in all its entries, and
// FindEntry finds the entry again by it.
static int32_t rebuild_entry(SavedPageIndex *index, int32_t entry, const KeptPageRecord *record,
                             int take_date)
{
    HandleString etag, modified;
    if (!copy_texts(record, &etag, &modified))
        return 0;
    KeptPageRecord old = get_entry(index, entry);
    // A record whose older link is the entry itself (the same copy twice
    // in a row) leaves the entry where it stands in its chain.
    int in_place = record->older == entry;
    if (!in_place)
        unlink_chain(index, old);
    free_text(&old.etag);
    free_text(&old.last_modified);
    KeptPageRecord r;
    clear_record(&r);
    r.file = old.file;   // the entry's reference stays
    r.flags = record->flags;
    r.check = record->check;
    r.mode = record->mode;
    r.older = in_place ? old.older : record->older;
    r.newer = in_place ? old.newer : 0;
    r.start = record->start;
    r.end = record->end;
    r.date = take_date ? record->date : old.date;
    r.expiry = record->expiry;
    r.data_length = record->data_length;
    r.status = record->status;
    r.etag = etag;
    r.last_modified = modified;
    if (index->mode & KEPT_MODE_MARK_NEW)
        r.flags |= KEPT_NEW;
    set_entry(index, entry, r);
    if (r.older && !in_place)
        set_newer(index, r.older, entry);
    return entry;
}

int32_t SavedPageIndex_Put(SavedPageIndex *index, Atom url, const KeptPageRecord *record, int take_date)
{
    if (!record->file || !url)
        return 0;
    int32_t group = SavedPageIndex_FindGroup(index, url);
    if (!group && !(group = SavedPageIndex_AddGroup(index, url)))
        return 0;
    int32_t entry = SavedPageIndex_FindEntry(index, group, record);
    if (entry)
        return rebuild_entry(index, entry, record, take_date);
    entry = SavedPageIndex_AddEntry(index, group, record);
    if (!entry && !first_child(index, group))
        SavedPageIndex_RemoveGroup(index, group);
    return entry;
}

int SavedPageIndex_IsSuperseded(SavedPageIndex *index, int32_t entry, int *head_out)
{
    KeptPageRecord start = get_entry(index, entry);
    int32_t node = entry;
    KeptPageRecord r = start;
    while ((r.flags & KEPT_ALIAS) && r.older) {
        node = r.older;
        r = get_entry(index, node);
    }
    int head = r.older == 0;
    if (head_out)
        *head_out = head;
    if (start.flags & KEPT_ALIAS_PART)
        return head;
    // On through the newer aliases of other kinds; the last node looked at decides.
    KeptPageRecord last = r;
    for (int32_t n = r.newer; n;) {
        last = get_entry(index, n);
        if (!(last.flags & KEPT_ALIAS_OTHER))
            break;
        n = last.newer;
    }
    return (last.flags & KEPT_ALIAS_PART) && !head;
}

int32_t SavedPageIndex_FindNewest(SavedPageIndex *index, Atom url, int include_superseded)
{
    int32_t group = SavedPageIndex_FindGroup(index, url);
    int32_t first = first_child(index, group);
    if (!first)
        return 0;
    int32_t best = 0;
    DateTime latest{};
    for (int32_t e = first; e; e = next_sibling(index, e)) {
        if (!include_superseded && SavedPageIndex_IsSuperseded(index, e, nullptr))
            continue;
        KeptPageRecord r = get_entry(index, e);
        if (Date_Compare(&r.date, &latest, DATE_GREATER)) {
            latest = r.date;
            best = e;
        }
    }
    return best ? best : first;
}

void SavedPageIndex_GetEntry(SavedPageIndex *index, int32_t entry, KeptPageRecord *out)
{
    *out = get_entry(index, entry);
    out->newer = 0;
}

Atom SavedPageIndex_EntryUrl(SavedPageIndex *index, int32_t entry)
{
    return get_group(index, parent_of(index, entry)).url;
}

int SavedPageIndex_GetCacheControl(SavedPageIndex *index, int32_t entry, int copy_texts_too,
                                   CacheControlInfo *out)
{
    KeptPageRecord r = get_entry(index, entry);
    *out = CacheControlInfo{};
    out->flags = ((r.flags & KEPT_INCOMPLETE) ? 16u : 0u) | ((r.flags & KEPT_STORED_AGAIN) ? 32u : 0u) |
                 ((r.flags & KEPT_NO_CACHE) ? 2u : 0u) | ((r.flags & KEPT_NO_STORE) ? 4u : 0u);
    if (r.flags & KEPT_EXPIRES) {
        out->expiry_kind = EXPIRY_DATE;
        out->expiry = r.expiry;
    } else if (r.flags & KEPT_REVALIDATE) {
        out->expiry_kind = EXPIRY_REVALIDATE;
    }
    out->time = r.date;
    out->expected = -1;
    out->size_hint = -1;
    out->media_type = -2;
    if (!copy_texts_too) {
        out->etag = r.etag;
        out->last_modified = r.last_modified;
        return 0;
    }
    return copy_texts(&r, &out->etag, &out->last_modified) ? 0 : ST_NO_MEMORY;
}

void SavedPageIndex_ClearMarks(SavedPageIndex *index)
{
    for (int32_t g = first_child(index, index->root); g; g = next_sibling(index, g))
        for (int32_t e = first_child(index, g); e; e = next_sibling(index, e)) {
            KeptPageRecord r = get_entry(index, e);
            r.flags &= ~KEPT_MARKS;
            set_entry(index, e, r);
        }
}

void SavedPageIndex_ClearEntry(SavedPageIndex *index, KeptPageRecord *record, int keep)
{
    if (!keep) {
        if (record->file)
            Atom_AddRef(record->file, -1);
        free_text(&record->etag);
        free_text(&record->last_modified);
        unlink_chain(index, *record);
    }
    clear_record(record);
}

void SavedPageIndex_RemoveEntry(SavedPageIndex *index, int32_t entry, int drop_empty_group)
{
    KeptPageRecord r = get_entry(index, entry);
    SavedPageIndex_ClearEntry(index, &r, 0);
    if (index->current == entry)
        index->current = 0;
    int32_t group = parent_of(index, entry);
    IdTree_FreeSubtree(&index->tree, entry);
    if (drop_empty_group && group && !first_child(index, group))
        SavedPageIndex_RemoveGroup(index, group);
}

void SavedPageIndex_RemoveGroup(SavedPageIndex *index, int32_t group)
{
    while (int32_t e = first_child(index, group))
        SavedPageIndex_RemoveEntry(index, e, 0);
    HashTable_Remove(&index->groups, (uint32_t)group);
    Atom url = get_group(index, group).url;
    IdTree_FreeSubtree(&index->tree, group);
    Atom_AddRef(url, -1);
}

void SavedPageIndex_Clear(SavedPageIndex *index)
{
    while (int32_t g = first_child(index, index->root))
        SavedPageIndex_RemoveGroup(index, g);
    index->current = 0;
}

// ---------------------------------------------------------------- chains and files

void SavedPageIndex_DropFile(SavedPageIndex *index, Atom file, int how)
{
    if (!file)
        return;
    if (how == 0) {
        int32_t e = find_file_entry(index, file, 1);
        for (e = e ? chain_head(index, e) : 0; e;) {
            KeptPageRecord r = get_entry(index, e);
            r.flags |= KEPT_DROPPED;
            set_entry(index, e, r);
            e = r.newer;
        }
        return;
    }
    // Every chain of the file goes, so that a caller that drops a file
    // and looks again never meets it.
    for (int32_t e; (e = find_file_entry(index, file, 0)) != 0;)
        SavedPageIndex_RemoveEntry(index, e, 1);
}

void SavedPageIndex_SetMark(SavedPageIndex *index, Atom file, uint32_t value)
{
    int32_t e = find_file_entry(index, file, 1);
    for (e = e ? chain_head(index, e) : 0; e;) {
        KeptPageRecord r = get_entry(index, e);
        r.check = value;
        set_entry(index, e, r);
        e = r.newer;
    }
}

int SavedPageIndex_Next(SavedPageIndex *index, int32_t entry, int32_t *group_out, int32_t *entry_out)
{
    int32_t g = entry ? parent_of(index, entry) : first_child(index, index->root);
    int32_t e = entry ? next_sibling(index, entry) : first_child(index, g);
    while (g) {
        for (; e; e = next_sibling(index, e)) {
            KeptPageRecord r = get_entry(index, e);
            if (!r.older && !(r.flags & KEPT_DROPPED)) {
                *group_out = g;
                *entry_out = e;
                return 1;
            }
        }
        g = next_sibling(index, g);
        e = first_child(index, g);
    }
    *group_out = *entry_out = 0;
    return 0;
}

// ---------------------------------------------------------------- the image writer

namespace {

void put_word(char *at, uint32_t value)
{
    unsigned char *p = (unsigned char *)at;
    p[0] = (unsigned char)value;
    p[1] = (unsigned char)(value >> 8);
    p[2] = (unsigned char)(value >> 16);
    p[3] = (unsigned char)(value >> 24);
}

uint32_t get_word(const char *at)
{
    const unsigned char *p = (const unsigned char *)at;
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

constexpr int64_t RECORD_FIXED = 52, EXPIRY_BYTES = 8, OLD_RECORD_WORDS = 24;

int64_t record_size(SavedPageIndex *index, int32_t entry, const KeptPageRecord &r)
{
    return RECORD_FIXED + Atom_Length(SavedPageIndex_EntryUrl(index, entry)) + HStr_Length(r.etag) +
           HStr_Length(r.last_modified) + ((r.flags & KEPT_EXPIRES) ? EXPIRY_BYTES : 0);
}

char *put_text(char *at, HandleString text)
{
    int32_t n = HStr_Length(text);
    if (n) {
        std::memcpy(at, Heap_Lock(text), (size_t)n);
        Heap_Unlock(text);
    }
    return at + n;
}

// One record at `at` (room checked by the caller).
void put_record(SavedPageIndex *index, int32_t entry, const KeptPageRecord &r, int64_t size, char *at)
{
    Atom url = SavedPageIndex_EntryUrl(index, entry);
    int32_t u = Atom_Length(url);
    const uint32_t head[] = {(uint32_t)size, (uint32_t)u, (uint32_t)HStr_Length(r.etag),
                             (uint32_t)HStr_Length(r.last_modified)};
    for (uint32_t w : head) {
        put_word(at, w);
        at += 4;
    }
    std::memcpy(at, Atom_Text(url), (size_t)u);
    at += u;
    const uint32_t words[] = {r.flags & KEPT_STORED_FLAGS, r.check, r.mode, (uint32_t)r.start,
                              (uint32_t)r.end, (uint32_t)r.date.days, (uint32_t)r.date.ms,
                              (uint32_t)r.data_length, (uint32_t)r.status};
    for (uint32_t w : words) {
        put_word(at, w);
        at += 4;
    }
    if (r.flags & KEPT_EXPIRES) {
        put_word(at, (uint32_t)r.expiry.days);
        put_word(at + 4, (uint32_t)r.expiry.ms);
        at += 8;
    }
    at = put_text(at, r.etag);
    put_text(at, r.last_modified);
}

int64_t block_head_size(Atom file) { return 8 + (int64_t)Atom_Length(file); }

int64_t measure_block(SavedPageIndex *index, SavedPageIndexCursor *cursor)
{
    int64_t total = block_head_size(cursor->file) + 4;
    for (int32_t e = cursor->first; e;) {
        KeptPageRecord r = get_entry(index, e);
        total += record_size(index, e, r);
        e = r.newer;
    }
    return total;
}

}  // namespace

int64_t SavedPageIndex_Write(SavedPageIndex *index, SavedPageIndexCursor *cursor, char *buffer, int64_t size)
{
    if (!cursor->first || !cursor->file || (buffer && cursor->state == 2))
        return 0;
    cursor->check = get_entry(index, cursor->first).check;
    if (!buffer) {
        if (index->block_seen)
            index->block_seen(index->callback_context, cursor->file, cursor->check);
        return measure_block(index, cursor);
    }
    int64_t used = 0;
    if (cursor->state == 0) {
        int64_t head = block_head_size(cursor->file);
        if (head > size)
            return -2;
        put_word(buffer, KEPT_IMAGE_MARKER);
        put_word(buffer + 4, (uint32_t)Atom_Length(cursor->file));
        std::memcpy(buffer + 8, Atom_Text(cursor->file), (size_t)Atom_Length(cursor->file));
        used = head;
        cursor->state = 1;
        cursor->next = cursor->first;
    }
    while (cursor->next) {
        KeptPageRecord r = get_entry(index, cursor->next);
        int64_t n = record_size(index, cursor->next, r);
        if (n > size - used)
            return used ? used : -2;
        put_record(index, cursor->next, r, n, buffer + used);
        used += n;
        cursor->next = r.newer;
    }
    if (size - used < 4)
        return used ? used : -2;
    put_word(buffer + used, 0);
    cursor->state = 2;
    return used + 4;
}

// ---------------------------------------------------------------- the image reader

namespace {

// The block head at bytes: its length, 0 when incomplete, -1 malformed, -6
// out of memory. The cursor takes the file and the form.
int64_t read_block_head(SavedPageIndexCursor *cursor, const char *bytes, int64_t count)
{
    int form = get_word(bytes) == KEPT_IMAGE_MARKER;
    int64_t at = form ? 4 : 0;
    if (count - at < 4)
        return 0;
    int64_t name_length = (int32_t)get_word(bytes + at);
    if (name_length < 1)
        return -1;
    at += 4;
    if (count - at < name_length)
        return 0;
    if (Mem_FindByte(bytes + at, 0, (int32_t)name_length))
        return -1;   // a file name is a path: no NUL inside
    int64_t prefix_length = cursor->prefix ? HStr_Length(cursor->prefix) : 0;
    if (prefix_length + name_length > INT32_MAX - 1)
        return -1;
    HandleString name = HStr_Create(nullptr, (int32_t)(prefix_length + name_length));
    if (!name)
        return ST_NO_MEMORY;
    char *text = (char *)Heap_Lock(name);
    if (prefix_length)
        std::memcpy(text, Heap_Lock(cursor->prefix), (size_t)prefix_length);
    if (cursor->prefix)
        Heap_Unlock(cursor->prefix);
    std::memcpy(text + prefix_length, bytes + at, (size_t)name_length);
    Heap_Unlock(name);
    Atom file = Atom_InternHStr(name);
    Heap_FreeHandleAndBlock(name);
    if (!file)
        return ST_NO_MEMORY;
    if (cursor->file)
        Atom_AddRef(cursor->file, -1);
    cursor->file = file;
    cursor->form = form;
    cursor->next = 0;
    return at + name_length;
}

// Where a record's fields lie, from its lengths.
struct RecordLayout {
    int64_t size;                 // bytes the record takes
    int64_t url, url_length;      // offsets and lengths within the record
    int64_t words;                // the 24 bytes of check .. date
    int64_t tail;                 // data length and status (current form), -1 none
    int64_t etag, etag_length, modified, modified_length;
};

// The layout of the record at bytes: 1 complete, 0 incomplete, -1 malformed.
int record_layout(int form, const char *bytes, int64_t count, RecordLayout *l)
{
    *l = RecordLayout{};
    if (!form) {
        l->url = 4;
        l->url_length = (int32_t)get_word(bytes);
        if (l->url_length < 0)
            return -1;
        l->words = l->url + l->url_length;
        l->size = l->words + OLD_RECORD_WORDS;
        l->tail = -1;
        return count >= l->size;
    }
    int64_t declared = (int32_t)get_word(bytes);
    if (declared < 0)
        return -1;
    if (count < 16)
        return 0;
    l->url = 16;
    l->url_length = (int32_t)get_word(bytes + 4);
    l->etag_length = (int32_t)get_word(bytes + 8);
    l->modified_length = (int32_t)get_word(bytes + 12);
    if (l->url_length < 1 || l->etag_length < 0 || l->modified_length < 0)
        return 0;
    int64_t needed = RECORD_FIXED + l->url_length + l->etag_length + l->modified_length;
    if (declared < needed)
        return -1;
    if (count < declared)
        return 0;
    uint32_t flags = get_word(bytes + 16 + l->url_length);
    if ((flags & KEPT_EXPIRES) && declared < needed + EXPIRY_BYTES)
        return -1;
    l->size = declared;
    l->words = l->url + l->url_length + 4;
    l->tail = l->words + OLD_RECORD_WORDS;
    l->etag = l->tail + 8 + ((flags & KEPT_EXPIRES) ? EXPIRY_BYTES : 0);
    l->modified = l->etag + l->etag_length;
    return 1;
}

// The record's fields into r (file and links left to the caller): 0 or -6.
int decode_record(const char *bytes, const RecordLayout &l, KeptPageRecord *r)
{
    clear_record(r);
    const char *w = bytes + l.words;
    r->check = get_word(w);
    r->mode = get_word(w + 4);
    r->start = (int32_t)get_word(w + 8);
    r->end = (int32_t)get_word(w + 12);
    r->date = DateTime{(int32_t)get_word(w + 16), (int32_t)get_word(w + 20)};
    if (l.tail < 0) {
        r->flags = 0;
        return 0;
    }
    r->flags = get_word(bytes + l.words - 4) & KEPT_STORED_FLAGS;
    r->data_length = (int32_t)get_word(bytes + l.tail);
    r->status = (int32_t)get_word(bytes + l.tail + 4);
    if (r->flags & KEPT_EXPIRES)
        r->expiry = DateTime{(int32_t)get_word(bytes + l.tail + 8), (int32_t)get_word(bytes + l.tail + 12)};
    if (l.etag_length && !(r->etag = HStr_Create(bytes + l.etag, (int32_t)l.etag_length)))
        return ST_NO_MEMORY;
    if (l.modified_length && !(r->last_modified = HStr_Create(bytes + l.modified, (int32_t)l.modified_length))) {
        free_text(&r->etag);
        return ST_NO_MEMORY;
    }
    return 0;
}

// One record of the cursor's block: its size, 0 incomplete, or a code.
int64_t read_record(SavedPageIndex *index, SavedPageIndexCursor *cursor, const char *bytes, int64_t count)
{
    RecordLayout l;
    int complete = record_layout(cursor->form, bytes, count, &l);
    if (complete <= 0)
        return complete;
    KeptPageRecord r;
    int status = decode_record(bytes, l, &r);
    if (status < 0)
        return status;
    int first = cursor->next == 0;
    if (first && find_file_entry(index, cursor->file, 1))
        status = -1;   // a second live block for one file
    else if (!first && r.check != cursor->check)
        status = -1;   // every entry of a block carries its check value
    Atom url = status == 0 ? Atom_Intern(bytes + l.url, (int32_t)l.url_length, 0) : nullptr;
    if (status == 0 && !url)
        status = ST_NO_MEMORY;
    int32_t entry = 0;
    if (status == 0) {
        cursor->check = r.check;
        r.file = cursor->file;
        r.older = cursor->next;
        entry = SavedPageIndex_Put(index, url, &r, 1);
        Atom_AddRef(url, -1);
        if (!entry)
            status = ST_NO_MEMORY;
    }
    free_text(&r.etag);
    free_text(&r.last_modified);
    if (status < 0)
        return status;
    cursor->next = entry;
    return l.size;
}

}  // namespace

int64_t SavedPageIndex_Read(SavedPageIndex *index, SavedPageIndexCursor *cursor, const char *bytes, int64_t count)
{
    if (count <= 0 || !bytes)
        return 0;
    int64_t taken = 0;
    for (;;) {
        const char *at = bytes + taken;
        int64_t left = count - taken;
        if (left < 4)
            break;
        int64_t n;
        if (cursor->state != 1) {
            n = read_block_head(cursor, at, left);
            if (n > 0)
                cursor->state = 1;
        } else if (get_word(at) == 0) {
            n = 4;
            cursor->state = 0;
            if (index->block_seen)
                index->block_seen(index->callback_context, cursor->file, cursor->check);
        } else {
            n = read_record(index, cursor, at, left);
        }
        if (n < 0)
            return n;
        if (n == 0)
            break;
        taken += n;
    }
    return taken ? taken : -2;
}

void SavedPageIndex_EndRead(SavedPageIndexCursor *cursor)
{
    if (cursor->file)
        Atom_AddRef(cursor->file, -1);
    cursor->file = nullptr;
    cursor->state = 0;
}

// ---------------------------------------------------------------- crawl mode

void Engine_SetCrawlMode(EngineContext *ctx, uint32_t mode)
{
    SavedPageIndex *index = ctx->saved_index;
    if (!index)
        return;
    if ((index->mode | mode) & KEPT_MODE_MARK_NEW)
        SavedPageIndex_ClearMarks(index);
    index->mode = mode;
    NetContext *net = index->handler;
    if (!net)
        return;
    // What is in place while the hooks are off becomes the set they go back
    // to: a check installed after start (WAP's) survives a crawl.
    if (net->check_cache != index->cache_sets[0].decide)
        index->cache_sets[1] = KeptCacheOps{net->check_cache, net->cache_ops};
    const KeptCacheOps &set = index->cache_sets[mode == KEPT_MODE_OFF ? 1 : 0];
    net->check_cache = set.decide;
    net->cache_ops = set.ops;
}
