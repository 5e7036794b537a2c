// http_cache.cpp: the HTTP cache's four tables, its two levels and their limits.
//
// Divisions: keys and tables; the memory level; the disk level; aliases;
// lookup, touch, take and release; limits, directory, clearing, start and
// end; the consistency check. The index and entry files are cache_index.cpp's.
//
// Invariants (checked by Cache_Check):
//  1. Each level's sums equal the sums over its entries: memory total_size
//     = sum of (fixed + state + data), total_data = sum of data; disk
//     index_size = sum of record sizes, body_total = sum of bodies,
//     disk_usage = sum of blocks(extra + body).
//  2. The in-use sums cover exactly the entries whose use count is above 0.
//  3. Every list element is in its table; the memory and disk levels never
//     hold two entries with equal keys (an offer replaces or gives up).
//  4. Eviction takes only entries whose use count is below 1, from the
//     least recently stored end of the list.
// A use count that moves across 0 moves its entry in or out of the in-use
// sums, whatever the size of the step.
#include "engine/net/http_cache.h"

#include <cassert>
#include <cstddef>

#include "engine/base/dates.h"
#include "engine/base/status.h"
#include "engine/net/cache_index.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"

// Stores finished HTTP responses in a memory level and a disk level, beside a table of responses
// in use and a table that maps redirected URLs to their final ones. All four share one shape: a
// ListPool keeps the records in order, and a hash table is chained through a link inside each
// record. A response enters the in-use table through Cache_RegisterResponse or Cache_Take; when
// Cache_ReleaseEntry brings its count to 0 it is offered to memory, from where Cache_Take can
// bring it back. The disk level is filled separately by Cache_OfferToDisk and read back by
// Cache_Take. Sums must change together with the records and their use counts, since the eviction
// decisions rest on them.
static_assert(offsetof(CacheMemoryEntry, use_count) == offsetof(CacheEntryHead, use_count));
// use_count_of reads any of these records through CacheEntryHead, so the count has to sit at the
// same offset in each of them.
static_assert(offsetof(CacheDiskEntry, use_count) == offsetof(CacheEntryHead, use_count));
static_assert(offsetof(CacheInUseEntry, use_count) == offsetof(CacheEntryHead, use_count));

// ---- Keys and tables -------------------------------------------------------------

static uint32_t atom_hash(Atom atom)
{
    // The hash is kept in the atom's own record and is not computed here. A null atom hashes to 0.
    return atom ? static_cast<const AtomRecord *>(atom->block)->hash : 0;
}

// A null URL marks a key that owns nothing; CacheKey_Copy and CacheKey_Release both decide by it.
static const CacheKey EmptyKey = {nullptr, -1, nullptr};

int CacheKey_Equal(const CacheKey *a, const CacheKey *b)
{
    // URLs are compared as atoms, by identity and not by their text.
    if (a->url != b->url || a->method != b->method)
        return 0;
    // The body counts only for POST. Two keys with the same URL and another common method are
    // equal whatever bodies they carry.
    if (a->method != METHOD_POST)
        return 1;
    return a->body && b->body && PostBody_Equal(a->body, b->body);
}

// The copy owns one reference on the URL and one on the body, to be given back with
// CacheKey_Release. The destination is overwritten without a release, so it must not own anything
// beforehand. A source without a URL gives an empty key and 0, which the callers here treat as a
// failure.
int CacheKey_Copy(CacheKey *destination, const CacheKey *source)
{
    if (!source->url) {
        *destination = EmptyKey;
        return 0;
    }
    *destination = *source;
    Atom_AddRef(destination->url, 1);
    if (destination->body)
        PostBody_AddRef(destination->body);
    return 1;
}

// Resetting the key to EmptyKey afterwards means that a second release drops no further URL
// reference.
void CacheKey_Release(CacheKey *key)
{
    if (key->url)
        Atom_AddRef(key->url, -1);
    PostBody_Release(key->body);
    *key = EmptyKey;
}

// The item-data length of a request body, 0 without one.
static int32_t body_length(HeapHandle body)
{
    if (!body)
        return 0;
    int32_t length = static_cast<const PostBody *>(Heap_Lock(body))->length;
    Heap_Unlock(body);
    return length;
}


// An element's record, with its page locked until unlock_entry.
template <typename T> static T *lock_entry(ListPool *pool, int32_t id)
{
    // Id 0 stands for no element throughout, so it must never be locked. The record lies
    // data_offset bytes into the element, behind the list links.
    assert(id > 0);
    return reinterpret_cast<T *>(static_cast<char *>(HandleArray_Lock(&pool->pages, (uint32_t)id, nullptr)) +
                                 pool->data_offset);
}

static void unlock_entry(ListPool *pool, int32_t id)
{
    // The bits of the id above HEAP_PAGE_SHIFT are the page's index, so the lock is undone from
    // the id alone, without the record's pointer.
    Heap_Unlock(pool->pages.table[id >> HEAP_PAGE_SHIFT]);
}

// The hash table is handed the record, not the element around it. That is why the link offsets
// given to init_table are offsets inside the record types.
static void *table_lock(void *pool, uint32_t id)
{
    return lock_entry<char>(static_cast<ListPool *>(pool), (int32_t)id);
}
static void table_unlock(void *pool, uint32_t id) { unlock_entry(static_cast<ListPool *>(pool), (int32_t)id); }

// Keyed tables: the record starts with its CacheKey.
static const void *record_key(const void *element) { return element; }
// Only the URL is hashed. Keys with one URL but different methods or POST bodies share a bucket,
// and key_compare tells them apart. The lookup hash goes through this same function, because a
// differing hash would search the wrong bucket.
static uint32_t key_hash(void *, const void *key) { return atom_hash(static_cast<const CacheKey *>(key)->url); }
static uint32_t key_lookup_hash(const void *key) { return key_hash(nullptr, key); }
static int key_compare(void *, const void *element_key, const void *lookup_key, uint32_t)
{
    return CacheKey_Equal(static_cast<const CacheKey *>(element_key), static_cast<const CacheKey *>(lookup_key));
}

// The alias table: keyed by the requested URL's identity.
static const void *alias_key(const void *element) { return &static_cast<const CacheAlias *>(element)->requested_url; }
static uint32_t atom_key_hash(void *, const void *key) { return atom_hash(*static_cast<const Atom *>(key)); }
static uint32_t atom_lookup_hash(const void *key) { return atom_key_hash(nullptr, key); }
// Aliases match on the requested atom itself; the method and body of a request play no part.
static int atom_compare(void *, const void *element_key, const void *lookup_key, uint32_t)
{
    return *static_cast<const Atom *>(element_key) == *static_cast<const Atom *>(lookup_key);
}

static const HashTableOps kKeyedTable = {record_key, key_hash, key_lookup_hash, key_compare, table_lock, table_unlock};
static const HashTableOps kAliasTable = {alias_key, atom_key_hash, atom_lookup_hash, atom_compare, table_lock,
                                         table_unlock};

// Sets up a pool of records and the 256-bucket table over it.
static int init_table(ListPool *pool, HashTable *table, uint32_t *buckets, int32_t record_size,
                      size_t link_offset, bool by_atom)
{
    // The ListLinks header goes in front of each record, so a record type needs room only for its
    // own bucket link.
    if (!ListPool_Init(pool, (int32_t)sizeof(ListLinks), record_size))
        return 0;
    HashTable_Init(table, buckets, CACHE_BUCKETS, (int32_t)link_offset, by_atom ? &kAliasTable : &kKeyedTable, pool,
                   nullptr);
    return 1;
}

// Frees the pages and the page table only. Keys, streams and texts that records still refer to are
// not released, so the records have to be taken out first, as Cache_Free does.
static void free_pool(ListPool *pool)
{
    HandleArray_FreeAll(&pool->pages);
    Heap_Free(pool->pages.table);
    pool->pages.table = nullptr;
}

// Enters element `id` at the head of the bucket of `hash`.
static void table_insert(HashTable *table, int32_t id, uint32_t hash)
{
    // Pushes onto the bucket's chain: the element's link receives the old head, then the bucket
    // receives the id. Reversing the two would lose the rest of the chain. With a mask of 255,
    // hash 0x1234 falls in bucket 0x34. There is no check for an equal key; callers that must not
    // have duplicates look first.
    uint32_t *buckets = HashTable_Buckets(table);
    uint32_t bucket = hash & (uint32_t)table->mask;
    char *element = static_cast<char *>(table->lock(table->element_context, (uint32_t)id));
    Mem_Copy(element + table->link_offset, &buckets[bucket], (int32_t)sizeof(uint32_t));
    table->unlock(table->element_context, (uint32_t)id);
    buckets[bucket] = (uint32_t)id;
}

// A new element holding a copy of the record, first in the list (last
// with at_tail) and entered in the table. Its id, or 0 when out of memory.
static int32_t add_record(ListPool *pool, HashTable *table, const void *record, uint32_t hash, bool at_tail)
{
    char *slot;
    // The hash must be the one the table's own operations compute for this record's key, or later
    // lookups search another bucket. On failure nothing has changed and the caller still owns what
    // the record refers to.
    int32_t id = ListPool_AllocSlot(pool, &slot);
    if (!id)
        return 0;
    // A plain byte copy, so the references in the record pass to the pool. The caller must not
    // release them once this succeeds.
    Mem_Copy(slot + pool->data_offset, record, pool->data_size);
    // Anchor 0 stands for the ends of the list: inserting before it makes the element last,
    // inserting after it makes it first.
    if (at_tail)
        ListPool_InsertBefore(pool, 0, id, slot);
    else
        ListPool_InsertAfter(pool, 0, id, slot);
    table_insert(table, id, hash);
    return id;
}

// Takes element `id` out of its table and list and copies its record out.
static void take_record(ListPool *pool, HashTable *table, int32_t id, void *record_out)
{
    // The record is copied out first, and the table removal comes before the list deletion because
    // it needs the key still in place to find the bucket. The references now belong to record_out,
    // and the id is no longer valid.
    ListPool_GetData(pool, id, record_out);
    int removed = HashTable_Remove(table, (uint32_t)id);
    assert(removed);
    (void)removed;
    ListPool_Delete(pool, id);
}

static int32_t use_count_of(ListPool *pool, int32_t id)
{
    int32_t count = lock_entry<CacheEntryHead>(pool, id)->use_count;
    unlock_entry(pool, id);
    return count;
}

// Walks from the tail towards the head and returns the first entry with a count of 0 or less, or 0
// when every entry is in use or the list is empty. The newest entry stands at the head and is
// therefore considered last.
int32_t Cache_FindEvictable(ListPool *entries)
{
    for (int32_t id = ListPool_Last(entries); id; id = ListPool_Prev(entries, id))
        if (use_count_of(entries, id) < 1)
            return id;
    return 0;
}

// Hands the stream back so that taking a reference can be written inside an expression. Null
// passes through.
static LoadStream *retain(LoadStream *stream)
{
    if (stream)
        stream->references++;
    return stream;
}

// Marks the entry expired when it is not in use, expires by date, and the
// date has passed (or the clock cannot be read). 1 when newly marked.
static int mark_expired(uint32_t *flags, int32_t use_count, const CacheControlInfo &facts,
                        const DateTime *now, int have_now)
{
    // Entries in use are left unmarked even when their date has passed. An entry already marked
    // returns 0, so the disk level is not made dirty again for it.
    if (use_count >= 1 || facts.expiry_kind != EXPIRY_DATE || (*flags & CACHE_FLAG_EXPIRED))
        return 0;
    // An expiry equal to the current time has not passed yet, as the test is strictly less.
    if (have_now && !Date_Compare(&facts.expiry, now, DATE_LESS))
        return 0;
    *flags |= CACHE_FLAG_EXPIRED;
    return 1;
}

// ---- The memory level ------------------------------------------------------------

int64_t Cache_MemoryEntrySize(const CacheKey *key, const LoadStream *stream, int64_t *data_out)
{
    // Everything but the body data counts as state: the URL, the request body, the header text and
    // the two validators. With 200 bytes of state and 1000 of data the entry is charged
    // CACHE_MEMORY_FIXED_SIZE + 1200, and data_out receives 1000.
    int64_t state = key->url ? Heap_HandleSize(key->url) : 0;
    if (key->body)
        state += body_length(key->body) + 12;
    if (stream->header_text)
        state += Heap_HandleSize(stream->header_text);
    if (stream->etag)
        state += Heap_HandleSize(stream->etag);
    if (stream->last_modified)
        state += Heap_HandleSize(stream->last_modified);
    // Counted as the size of the data's heap block, whereas the disk level counts the bytes
    // received.
    int64_t data = stream->data ? Heap_HandleSize(stream->data) : 0;
    if (data_out)
        *data_out = data;
    return CACHE_MEMORY_FIXED_SIZE + state + data;
}

// Uses the sizes recorded when the entry was added, not the stream's present ones, so a removal
// subtracts exactly what was added even if the stream has changed since. Widening the first term
// keeps the sum out of 32-bit arithmetic.
static int64_t memory_entry_size(const CacheMemoryEntry &entry)
{
    return (int64_t)entry.fixed_size + entry.state_size + entry.data_size;
}

void Cache_MarkExpiredMemory(CacheMemoryStore *memory)
{
    DateTime now;
    // The clock is read once, so the whole pass judges every entry against the same moment.
    int have_now = Date_Now(&now);
    for (int32_t id = memory->entries.head; id; id = ListPool_Next(&memory->entries, id)) {
        CacheMemoryEntry *entry = lock_entry<CacheMemoryEntry>(&memory->entries, id);
        LoadStream *stream = entry->stream;
        CacheControlInfo facts;
        LoadStream_GetCacheControl(stream, &facts);
        // The mark goes onto the stream itself, so everyone else who holds the stream sees it too.
        // Marking removes nothing.
        mark_expired(&stream->flags, entry->use_count, facts, &now, have_now);
        unlock_entry(&memory->entries, id);
    }
}

// Works whatever the use count is; an entry still in use leaves the in-use sums as well. The
// level's reference on the stream goes last, so a caller that wants to keep the stream must take
// its own reference before the call.
void Cache_RemoveMemoryEntry(CacheMemoryStore *memory, int32_t id)
{
    CacheMemoryEntry entry;
    take_record(&memory->entries, &memory->table, id, &entry);
    memory->total_size -= memory_entry_size(entry);
    memory->total_data -= entry.data_size;
    if (entry.use_count > 0) {
        memory->in_use_size -= memory_entry_size(entry);
        memory->in_use_data -= entry.data_size;
    }
    CacheKey_Release(&entry.key);
    LoadStream_Release(entry.stream);
}

int Cache_PurgeMemory(CacheMemoryStore *memory, int all)
{
    int removed = 0;
    for (int32_t id = memory->entries.head; id;) {
        // The following id is read first, because the removal deletes the element that holds the
        // link.
        int32_t next = ListPool_Next(&memory->entries, id);
        if (all || use_count_of(&memory->entries, id) == 0) {
            Cache_RemoveMemoryEntry(memory, id);
            removed = 1;
        }
        id = next;
    }
    return removed;
}

// Only a step across 0 moves the sums. From 1 to 2 changes nothing, 1 to 0 takes the entry out,
// and a delta of 2 from -1 lands on 1 and enters it once. The sizes are read while the record is
// locked and applied after the unlock.
void Cache_AddMemoryUse(CacheMemoryStore *memory, int32_t id, int32_t delta)
{
    CacheMemoryEntry *entry = lock_entry<CacheMemoryEntry>(&memory->entries, id);
    int32_t before = entry->use_count;
    entry->use_count += delta;
    int32_t after = entry->use_count;
    int64_t size = memory_entry_size(*entry), data = entry->data_size;
    unlock_entry(&memory->entries, id);
    if (before <= 0 && after > 0) {
        memory->in_use_size += size;
        memory->in_use_data += data;
    } else if (before > 0 && after <= 0) {
        memory->in_use_size -= size;
        memory->in_use_data -= data;
    }
}

// Removes least recently stored entries not in use while `over` holds.
template <typename Over> static void evict_memory_while(CacheMemoryStore *memory, Over over)
{
    // The condition is asked again after every removal. When only entries in use remain the loop
    // gives up, so the level may stay over its limit.
    while (over()) {
        int32_t id = Cache_FindEvictable(&memory->entries);
        if (!id)
            return;
        Cache_RemoveMemoryEntry(memory, id);
    }
}

static void trim_memory_count(CacheMemoryStore *memory)
{
    // A negative max_entries means no limit on the count.
    if (memory->max_entries >= 0)
        evict_memory_while(memory, [&] { return memory->entries.count > memory->max_entries; });
}

// A new entry at the head with a copy of the key, use count 0 and one more
// reference on the stream. 1, or 0 when out of memory.
static int add_memory_entry(CacheMemoryStore *memory, const CacheKey *key, LoadStream *stream,
                            int64_t size, int64_t data)
{
    CacheMemoryEntry entry{};
    if (!CacheKey_Copy(&entry.key, key))
        return 0;
    entry.fixed_size = CACHE_MEMORY_FIXED_SIZE;
    entry.data_size = (int32_t)data;
    // Recovers the state part from the total, so that memory_entry_size gives back exactly the
    // size added to total_size below.
    entry.state_size = (int32_t)(size - data - CACHE_MEMORY_FIXED_SIZE);
    entry.stream = stream;
    if (!add_record(&memory->entries, &memory->table, &entry, atom_hash(key->url), false)) {
        CacheKey_Release(&entry.key);
        return 0;
    }
    // The reference is taken only once the record is in the level, so the failure path above has
    // just the key to give back.
    retain(stream);
    memory->total_size += size;
    memory->total_data += data;
    return 1;
}

// Offers a response to the memory level, which takes its own references on the key and the stream.
// The caller keeps those it had, whether the result is 1 or 0.
int Cache_OfferToMemory(CacheMemoryStore *memory, const CacheKey *key, LoadStream *stream)
{
    // A limit of 0 switches the level off.
    if (memory->max_entries == 0)
        return 0;
    Cache_MarkExpiredMemory(memory);
    // Media type -2 is the value that emptied disk facts carry, so such a stream has no response
    // worth keeping.
    if (!stream || !stream->data || stream->media_type == -2)
        return 0;
    // An equal entry in use wins over the new response. One that is not in use is dropped here,
    // before the new response has been found to fit.
    if (int32_t old = (int32_t)HashTable_Lookup(&memory->table, key, nullptr)) {
        if (use_count_of(&memory->entries, old) >= 1)
            return 0;
        Cache_RemoveMemoryEntry(memory, old);
    }
    // Tested only after the old entry has gone, so a response that may not be cached still
    // displaces the older one for its key.
    if (stream->flags & CACHE_FLAG_NOT_CACHEABLE)
        return 0;
    int64_t data;
    int64_t size = Cache_MemoryEntrySize(key, stream, &data);
    int stored = 0;
    // Entries in use cannot be evicted, so the most that can be freed is the limit less the in-use
    // sum. With max_size 1000, 300 in use and a size of 800, only 700 could be had, and the offer
    // fails without evicting anything.
    if (memory->max_size - memory->in_use_size >= size && memory->max_data - memory->in_use_data >= data) {
        // Makes room before adding: with max_size 1000 and a new size of 200, entries go until the
        // total is 800 or less. The data limit gets its own pass, as meeting one limit does not
        // imply the other.
        evict_memory_while(memory, [&] { return memory->total_size > memory->max_size - size; });
        evict_memory_while(memory, [&] { return memory->total_data > memory->max_data - data; });
        stored = add_memory_entry(memory, key, stream, size, data);
    }
    // The count limit is applied after adding. The new entry stands at the head, so older unused
    // entries go before it.
    trim_memory_count(memory);
    return stored;
}

// ---- The disk level --------------------------------------------------------------

static int64_t whole_blocks(const CacheDiskStore *disk, int64_t bytes)
{
    // Rounds up to a multiple of block_size, which must not be 0. With blocks of 4096, 5000 bytes
    // take 8192, 4096 take 4096 and 0 take 0.
    return (bytes + disk->block_size - 1) / disk->block_size * disk->block_size;
}

// The blocks the index file takes now.
static int64_t index_blocks(const CacheDiskStore *disk)
{
    // The header is counted even when the level lists no entries.
    return whole_blocks(disk, disk->index_size + CACHE_INDEX_HEADER);
}

static int64_t entry_blocks(const CacheDiskStore *disk, const CacheDiskEntry &entry)
{
    // Headers, certificate and body are rounded together, not one by one. With blocks of 4096, an
    // extra size of 300 and a body of 4000 make 4300 bytes, which take 8192.
    return whole_blocks(disk, (int64_t)entry.extra_size + entry.body_size);
}

static void delete_file(CacheDiskStore *disk, HandleString name)
{
    const char *path = static_cast<const char *>(Heap_Lock(name));
    (void)disk->files.remove(disk->files.ctx, path);
    Heap_Unlock(name);
}

// The mode decides about the file: delete always removes it, flush only when the entry is marked
// no-cache or expired, and keep-file leaves it. These modes also give back the key and the texts.
// Reset reads nothing from the entry, so it is the only mode fit for a record that has not been
// filled in yet.
void CacheDiskEntry_Clear(CacheDiskStore *disk, CacheDiskEntry *entry, int mode)
{
    if (mode != CACHE_CLEAR_RESET) {
        bool stale = (entry->facts.flags & (CACHE_FLAG_NO_CACHE | CACHE_FLAG_EXPIRED)) != 0;
        // The file has to go before its name is freed below.
        if (entry->file_name && (mode == CACHE_CLEAR_DELETE || (mode == CACHE_CLEAR_FLUSH && stale)))
            delete_file(disk, entry->file_name);
        CacheKey_Release(&entry->key);
        Heap_FreeHandleAndBlock(entry->file_name);
        Heap_FreeHandleAndBlock(entry->facts.etag);
        Heap_FreeHandleAndBlock(entry->facts.last_modified);
    }
    // After zeroing, the fields whose empty value is not 0 are set: the key's method and the file
    // number become -1, the media type -2.
    Mem_Set(entry, 0, (int32_t)sizeof *entry);
    entry->key = EmptyKey;
    entry->facts.media_type = -2;
    entry->file_number = -1;
}

// On success the level takes over the entry's key, file name and texts, and the caller must not
// clear its copy. On 0 nothing has been counted and the caller still owns them. The caller must
// have ruled out an equal key.
int32_t Cache_InsertDiskEntry(CacheDiskStore *disk, const CacheDiskEntry *entry, int at_tail)
{
    int32_t id = add_record(&disk->entries, &disk->table, entry, atom_hash(entry->key.url), at_tail != 0);
    if (!id)
        return 0;
    disk->index_size += entry->record_size;
    disk->body_total += entry->body_size;
    disk->disk_usage += entry_blocks(disk, *entry);
    if (entry->use_count > 0) {
        disk->in_use_usage += entry_blocks(disk, *entry);
        disk->in_use_body += entry->body_size;
    }
    return id;
}

// Does nothing while the level is inactive, so a loop that waits for the list to empty cannot rely
// on it there.
void Cache_RemoveDiskEntry(CacheDiskStore *disk, int32_t id, int mode)
{
    if (!disk->active)
        return;
    CacheDiskEntry entry;
    take_record(&disk->entries, &disk->table, id, &entry);
    disk->index_size -= entry.record_size;
    disk->body_total -= entry.body_size;
    disk->disk_usage -= entry_blocks(disk, entry);
    if (entry.use_count > 0) {
        disk->in_use_usage -= entry_blocks(disk, entry);
        disk->in_use_body -= entry.body_size;
    }
    // Comes after the sums have been reduced, since clearing sets the sizes to 0.
    CacheDiskEntry_Clear(disk, &entry, mode);
    disk->dirty = 1;
}

int Cache_PurgeDisk(CacheDiskStore *disk, int mode, int all)
{
    int removed = 0;
    // Tests the active flag in each round because removals have no effect on an inactive level.
    for (int32_t id = disk->entries.head; id && disk->active;) {
        int32_t next = ListPool_Next(&disk->entries, id);
        if (all || use_count_of(&disk->entries, id) < 1) {
            Cache_RemoveDiskEntry(disk, id, mode);
            removed = 1;
        }
        id = next;
    }
    return removed;
}

// Returns the new count and, through removed_out, whether the entry has gone. After a removal the
// id must not be used again.
int32_t Cache_AddDiskUse(CacheDiskStore *disk, int32_t id, int32_t delta, int *removed_out)
{
    CacheDiskEntry *entry = lock_entry<CacheDiskEntry>(&disk->entries, id);
    int32_t before = entry->use_count;
    entry->use_count += delta;
    int32_t after = entry->use_count;
    // Sizes and flags are copied under the lock because the entry may be removed further down.
    int64_t blocks = entry_blocks(disk, *entry), body = entry->body_size;
    uint32_t flags = entry->facts.flags;
    unlock_entry(&disk->entries, id);
    if (before <= 0 && after > 0) {
        disk->in_use_usage += blocks;
        disk->in_use_body += body;
    } else if (before > 0 && after <= 0) {
        disk->in_use_usage -= blocks;
        disk->in_use_body -= body;
    }
    int removed = 0;
    // A no-store or archive entry lives only as long as it is used and goes with its file when the
    // count reaches exactly 0. The in-use sums were already reduced above; the removal sees a
    // count of 0 and does not reduce them twice.
    if (after == 0 && (flags & (CACHE_FLAG_NO_STORE | CACHE_FLAG_ARCHIVE)) && disk->active) {
        Cache_RemoveDiskEntry(disk, id, CACHE_CLEAR_DELETE);
        removed = 1;
    }
    if (removed_out)
        *removed_out = removed;
    return after;
}

void Cache_MarkExpiredDisk(CacheDiskStore *disk)
{
    DateTime now;
    int have_now = Date_Now(&now);
    for (int32_t id = disk->entries.head; id; id = ListPool_Next(&disk->entries, id)) {
        CacheDiskEntry *entry = lock_entry<CacheDiskEntry>(&disk->entries, id);
        // Here the mark is kept in the entry's own facts. A new mark makes the level dirty, unlike
        // in memory, where only the stream's flags change.
        if (mark_expired(&entry->facts.flags, entry->use_count, entry->facts, &now, have_now))
            disk->dirty = 1;
        unlock_entry(&disk->entries, id);
    }
}

// Removes least recently stored entries not in use (mode 3) while `over`
// holds: 1, or 0 when none was left to remove.
template <typename Over> static int evict_disk_while(CacheDiskStore *disk, Over over)
{
    while (over()) {
        int32_t id = Cache_FindEvictable(&disk->entries);
        if (!id)
            return 0;
        Cache_RemoveDiskEntry(disk, id, CACHE_CLEAR_DELETE);
    }
    return 1;
}

static void trim_disk_count(CacheDiskStore *disk)
{
    if (disk->max_entries >= 0)
        evict_disk_while(disk, [&] { return disk->entries.count > disk->max_entries; });
}

// The limit covers the index file as well as the entry files. With a limit of 40960 and an index
// of 4096, entries may take 36864. The index is measured once, before any eviction, so what it
// shrinks by is not credited. If the first limit cannot be met, the body pass is skipped and the
// result is 0.
int Cache_TrimDisk(CacheDiskStore *disk, int64_t limit, int64_t body_limit)
{
    int64_t allowed = limit - index_blocks(disk);
    if (allowed < 0)
        allowed = 0;
    return evict_disk_while(disk, [&] { return disk->disk_usage > allowed; }) &&
           evict_disk_while(disk, [&] { return disk->body_total > body_limit; });
}

// The sizes a disk entry for the key and stream takes: its index record,
// its header and certificate bytes, and its body.
struct DiskSizes {
    // The record's length in the index, rounded up to a multiple of 4.
    int32_t record;
    // Bytes stored in the entry file besides the body; they count towards blocks but not towards
    // the body limit.
    int32_t extra;
    // Bytes received, counted both in the file's blocks and in body_total.
    int32_t body;
};

static DiskSizes disk_entry_sizes(const CacheDiskStore *disk, const CacheKey *key, const LoadStream *stream)
{
    int64_t record = CACHE_RECORD_FIXED + (key->url ? Atom_Length(key->url) : 0) + HStr_Length(stream->etag) +
                     HStr_Length(stream->last_modified) + disk->name_length;
    if (key->body)
        record += body_length(key->body) + 12;
    DiskSizes sizes;
    // Adding 3 and clearing the two low bits rounds up: 101 becomes 104, and 104 stays 104.
    // Cache_Check insists on this multiple.
    sizes.record = (int32_t)((record + 3) & ~(int64_t)3);
    sizes.extra = Cache_StoredHeaderLength(stream) + Cache_StoredCertLength(stream);
    sizes.body = stream->received;
    return sizes;
}

// Fills the entry's facts and lengths from the stream: 1, or 0 with the
// facts emptied when a text could not be copied.
static int disk_entry_from_stream(CacheDiskEntry *entry, const LoadStream *stream)
{
    CacheControlInfo &facts = entry->facts;
    // The pending notice concerns the live stream, so it is not stored with the entry.
    facts.flags = stream->flags & ~STREAM_NOTICE_PENDING;
    facts.time = stream->time;
    facts.size_hint = stream->size_hint;
    facts.expiry = stream->expiry;
    facts.expiry_kind = stream->expiry_kind;
    facts.expected = stream->received;
    facts.media_type = stream->media_type;
    entry->header_length = Cache_StoredHeaderLength(stream);
    entry->cert_length = Cache_StoredCertLength(stream);
    // The entry gets copies of its own, as it may outlive the stream.
    facts.etag = stream->etag ? HStr_Duplicate(stream->etag) : nullptr;
    facts.last_modified = stream->last_modified ? HStr_Duplicate(stream->last_modified) : nullptr;
    // One failed copy fails the whole step. Emptying the facts after the frees matters, because
    // store_on_disk then clears the entry and would otherwise free the same texts again.
    if ((stream->etag && !facts.etag) || (stream->last_modified && !facts.last_modified)) {
        Heap_FreeHandleAndBlock(facts.etag);
        Heap_FreeHandleAndBlock(facts.last_modified);
        facts = CacheControlInfo{};
        facts.media_type = -2;
        return 0;
    }
    return 1;
}

// Writes the response's entry file and lists it at the head of the level:
// 1 stored (or a no-store response, which is not written), 0 not.
static int store_on_disk(CacheDiskStore *disk, const CacheKey *key, LoadStream *stream, const DiskSizes &sizes)
{
    if (!disk->active)
        return 0;
    if (stream->flags & CACHE_FLAG_NO_STORE)
        return 1;
    if (stream->flags & CACHE_FLAG_ARCHIVE)
        return 0;
    CacheDiskEntry entry;
    // The local record is still uninitialised here, hence the reset mode, which does not read it.
    CacheDiskEntry_Clear(disk, &entry, CACHE_CLEAR_RESET);
    entry.record_size = sizes.record;
    entry.extra_size = sizes.extra;
    entry.body_size = sizes.body;
    entry.unflushed = 1;
    if (!CacheKey_Copy(&entry.key, key))
        return 0;
    // Each step runs only if the one before succeeded. Listing comes last, so the level never
    // lists an entry from here whose file was not written.
    int ok = (entry.file_name = Cache_MakeEntryName(disk, &entry.file_number)) != nullptr &&
             disk_entry_from_stream(&entry, stream) &&
             Cache_WriteEntryFile(disk, entry.file_name, &entry, stream) == 0 &&
             Cache_InsertDiskEntry(disk, &entry, 0) != 0;
    if (!ok) {
        // Undoes whatever was reached: the key and texts are given back, and if a name was made,
        // its file is removed, even a partly written one.
        CacheDiskEntry_Clear(disk, &entry, CACHE_CLEAR_DELETE);
        return 0;
    }
    disk->dirty = 1;
    return 1;
}

// Follows the same steps as Cache_OfferToMemory: replace an unused equal entry, keep one in use,
// then check the fit before evicting. The room needed also includes what the index file grows by.
int Cache_OfferToDisk(CacheDiskStore *disk, const CacheKey *key, LoadStream *stream)
{
    if (disk->max_entries == 0)
        return 0;
    Cache_MarkExpiredDisk(disk);
    if (!stream || !stream->data || stream->media_type == -2)
        return 0;
    if (int32_t old = (int32_t)HashTable_Lookup(&disk->table, key, nullptr)) {
        if (use_count_of(&disk->entries, old) >= 1)
            return 0;
        Cache_RemoveDiskEntry(disk, old, CACHE_CLEAR_DELETE);
    }
    if (stream->flags & CACHE_FLAG_NOT_CACHEABLE)
        return 0;
    DiskSizes sizes = disk_entry_sizes(disk, key, stream);
    // The index grows only when the new record crosses a block boundary. With blocks of 4096 and
    // 4000 bytes in use, a record of 200 reaches 4200 and costs 4096 more, while one of 48 costs
    // nothing. An empty index is charged for its header together with the first record.
    int64_t growth = disk->index_size == 0
                         ? whole_blocks(disk, (int64_t)sizes.record + CACHE_INDEX_HEADER)
                         : whole_blocks(disk, disk->index_size + sizes.record + CACHE_INDEX_HEADER) -
                               index_blocks(disk);
    int64_t needed = growth + whole_blocks(disk, (int64_t)sizes.extra + sizes.body);
    // An inactive level counts nothing as in use; store_on_disk still turns the response away
    // later.
    int64_t in_use = disk->active ? index_blocks(disk) + disk->in_use_usage : 0;
    int64_t in_use_body = disk->active ? disk->in_use_body : 0;
    int stored = 0;
    if (disk->max_disk_bytes - in_use >= needed && disk->max_body_bytes - in_use_body >= sizes.body) {
        // The result is not looked at: in an active level the test above has shown that dropping
        // unused entries is enough.
        Cache_TrimDisk(disk, disk->max_disk_bytes - needed, (int64_t)disk->max_body_bytes - sizes.body);
        stored = store_on_disk(disk, key, stream, sizes);
    }
    trim_disk_count(disk);
    return stored;
}

// On 0 the caller owns the one reference on the new stream; on any other status stream_out is
// null. The entry stays listed even if its file cannot be read, and Cache_Take decides what
// becomes of it.
int Cache_LoadDiskEntry(CacheDiskStore *disk, int32_t id, LoadStream **stream_out)
{
    *stream_out = nullptr;
    if (!disk->active)
        return -1;
    CacheDiskEntry entry;   // the level's record, its texts lent
    ListPool_GetData(&disk->entries, id, &entry);
    LoadStream *stream = LoadStream_Create();
    if (!stream)
        return ST_NO_MEMORY;
    int status = Cache_ReadEntryFile(disk, entry.file_name, &entry, stream);
    if (status != 0) {
        LoadStream_Release(stream);
        return status;
    }
    *stream_out = stream;
    return 0;
}

// 1 when the disk entry's file is there and as long as the entry says.
static int entry_file_intact(CacheDiskStore *disk, int32_t id)
{
    CacheDiskEntry entry;   // the level's record, its texts lent
    ListPool_GetData(&disk->entries, id, &entry);
    return Cache_CheckEntryFile(disk, &entry);
}

// Copies the stream's current facts into a disk entry (a refresh).
static void refresh_disk_entry(CacheDiskEntry *entry, const LoadStream *stream)
{
    CacheControlInfo &facts = entry->facts;
    facts.media_type = stream->media_type;
    // A response without an expiry of its own leaves the stored one in force.
    if (stream->expiry_kind != EXPIRY_NONE) {
        facts.expiry = stream->expiry;
        facts.expiry_kind = stream->expiry_kind;
    }
    // A refresh (a 304 among them) makes the entry current again: the
    // expired mark goes, and the next marking puts it back only when the
    // refreshed expiry has passed too.
    facts.flags &= ~CACHE_FLAG_EXPIRED;
    // The proxy bit is replaced and so follows the stream both ways. The incomplete bit below can
    // only be cleared, and the no-cache, no-store and archive bits can only be added.
    facts.flags = (facts.flags & ~CACHE_FLAG_VIA_PROXY) | (stream->flags & CACHE_FLAG_VIA_PROXY);
    if (!(stream->flags & CACHE_FLAG_INCOMPLETE))
        facts.flags &= ~CACHE_FLAG_INCOMPLETE;
    facts.flags |= stream->flags & (CACHE_FLAG_NO_CACHE | CACHE_FLAG_NO_STORE | CACHE_FLAG_ARCHIVE);
}

// ---- Aliases -----------------------------------------------------------------------

static int init_aliases(CacheAliasTable *aliases)
{
    aliases->limit = CACHE_ALIAS_LIMIT;
    return init_table(&aliases->entries, &aliases->table, aliases->buckets, (int32_t)sizeof(CacheAlias),
                      offsetof(CacheAlias, bucket_link), true);
}

// The final URL is handed out without a reference, so it must not be released. A caller that keeps
// it beyond the alias needs a reference of its own.
int32_t CacheAlias_Find(CacheAliasTable *aliases, Atom requested, Atom *final_out)
{
    int32_t id = requested ? (int32_t)HashTable_Lookup(&aliases->table, &requested, nullptr) : 0;
    if (final_out) {
        *final_out = nullptr;
        if (id) {
            *final_out = lock_entry<CacheAlias>(&aliases->entries, id)->final_url;
            unlock_entry(&aliases->entries, id);
        }
    }
    return id;
}

void CacheAlias_Remove(CacheAliasTable *aliases, int32_t id)
{
    CacheAlias alias;
    // The atoms are released only after this, because the table removal reads the hash from the
    // requested URL's atom.
    take_record(&aliases->entries, &aliases->table, id, &alias);
    Atom_AddRef(alias.final_url, -1);
    Atom_AddRef(alias.requested_url, -1);
}

void Cache_ClearKeyTable(CacheAliasTable *aliases)
{
    while (aliases->entries.head)
        CacheAlias_Remove(aliases, aliases->entries.head);
}

// Records that `requested` leads to `final_url` and returns the alias's id, or 0 when a URL is
// missing, the limit is below 1 or memory runs out. Repeating a known pair only moves it to the
// front and takes no new references.
int32_t CacheAlias_Set(CacheAliasTable *aliases, Atom final_url, Atom requested)
{
    if (!final_url || !requested || aliases->limit < 1)
        return 0;
    Atom old_final;
    if (int32_t old = CacheAlias_Find(aliases, requested, &old_final)) {
        if (old_final == final_url) {
            ListPool_MoveAfter(&aliases->entries, 0, old);
            return old;
        }
        CacheAlias_Remove(aliases, old);
    }
    // Makes room beforehand: with a limit of 10, aliases go from the tail until 9 are left, so the
    // new one makes 10.
    while (aliases->entries.count >= 1 && aliases->entries.count >= aliases->limit)
        CacheAlias_Remove(aliases, ListPool_Last(&aliases->entries));
    CacheAlias alias{final_url, requested, 0};
    int32_t id = add_record(&aliases->entries, &aliases->table, &alias, atom_hash(requested), false);
    if (id) {
        // References are taken only after the record is in, so a failed add leaves nothing to
        // undo.
        Atom_AddRef(final_url, 1);
        Atom_AddRef(requested, 1);
    }
    return id;
}

// The alias step of a lookup: a redirected URL in the key is replaced by
// its final URL (no reference taken) and its alias moves to the front.
// The final URL, or 0.
static Atom apply_alias(HttpCache *cache, CacheKey *key)
{
    Atom final_url;
    // Follows a single step: the final URL is not looked up as a requested one in turn.
    int32_t id = CacheAlias_Find(&cache->aliases, key->url, &final_url);
    if (!id)
        return nullptr;
    ListPool_MoveAfter(&cache->aliases.entries, 0, id);
    if (final_url)
        key->url = final_url;
    return final_url;
}

// ---- Lookup, touch, take and release -------------------------------------------------

int32_t Cache_Lookup(HttpCache *cache, int use_aliases, CacheKey *key, uint32_t *kind_out)
{
    // Changes the caller's key in place, so after the call it names the final URL. That URL is
    // borrowed from the alias; a key changed this way must not be released as if it owned it.
    if (use_aliases)
        apply_alias(cache, key);
    // The order is the order of preference: a response in use is found before a copy in memory,
    // and memory before disk. Each id is valid only in its own table, so the caller needs the kind
    // along with it.
    struct Level {
        HashTable *table;
        uint32_t kind;
    } levels[] = {{&cache->in_use.table, CACHE_KIND_IN_USE},
                  {&cache->memory.table, CACHE_KIND_MEMORY},
                  {&cache->disk.table, CACHE_KIND_DISK}};
    for (const Level &level : levels)
        if (int32_t id = (int32_t)HashTable_Lookup(level.table, key, nullptr)) {
            if (kind_out)
                *kind_out = level.kind;
            return id;
        }
    return 0;
}

// For a disk entry the facts are copied as they stand, with the entry's own text handles in them,
// so the caller must not free those. For an in-use entry without a stream, or an unknown kind,
// info is left untouched.
void Cache_GetEntryControl(HttpCache *cache, uint32_t kind, int32_t id, CacheControlInfo *info)
{
    if (kind == CACHE_KIND_IN_USE) {
        CacheInUseEntry *entry = lock_entry<CacheInUseEntry>(&cache->in_use.entries, id);
        if (entry->stream)
            LoadStream_GetCacheControl(entry->stream, info);
        unlock_entry(&cache->in_use.entries, id);
    } else if (kind == CACHE_KIND_MEMORY) {
        CacheMemoryEntry *entry = lock_entry<CacheMemoryEntry>(&cache->memory.entries, id);
        LoadStream_GetCacheControl(entry->stream, info);
        unlock_entry(&cache->memory.entries, id);
    } else if (kind == CACHE_KIND_DISK) {
        *info = lock_entry<CacheDiskEntry>(&cache->disk.entries, id)->facts;
        unlock_entry(&cache->disk.entries, id);
    }
}

// Cache_Touch; without check_file a disk entry's file is taken as it is
// (for a caller that reads the file next and checks it then).
static int touch(HttpCache *cache, const CacheKey *key, int32_t delta, int use_aliases, int check_file)
{
    // Works on a copy, so the caller's key keeps its URL when an alias applies.
    CacheKey lookup = *key;
    if (use_aliases)
        apply_alias(cache, &lookup);
    // A memory entry takes the whole step; a disk entry with the same key is then left alone.
    if (int32_t id = (int32_t)HashTable_Lookup(&cache->memory.table, &lookup, nullptr)) {
        Cache_AddMemoryUse(&cache->memory, id, delta);
        return 1;
    }
    CacheDiskStore *disk = &cache->disk;
    int32_t id = (int32_t)HashTable_Lookup(&disk->table, &lookup, nullptr);
    if (!id)
        return 0;
    if (!check_file || entry_file_intact(disk, id)) {
        Cache_AddDiskUse(disk, id, delta, nullptr);
        return 1;
    }
    // A negative step is applied even though the file does not fit, and that may remove the entry.
    // In that case the id is gone and the removal below must not run.
    if (delta < 0) {
        int removed;
        Cache_AddDiskUse(disk, id, delta, &removed);
        if (removed)
            return 0;
    }
    // Reached only with a file that does not fit. The entry goes even if others still use it, and
    // the removal takes it out of the in-use sums.
    Cache_RemoveDiskEntry(disk, id, CACHE_CLEAR_DELETE);
    return 0;
}

int Cache_Touch(HttpCache *cache, const CacheKey *key, int32_t delta, int use_aliases)
{
    return touch(cache, key, delta, use_aliases, 1);
}

// The job's URL becomes `url` (one reference); its previous URL becomes
// its first URL when it has none, and a first URL equal to the new one is dropped.
static void adopt_url(LoadJob *job, Atom url)
{
    // A job at A that adopts B keeps A as its first URL. If it then adopts A again, B's reference
    // is dropped, and the first URL, now equal to the current one, is cleared. The new reference
    // is taken before the old one can go, so adopting the same URL is harmless.
    Atom previous = job->url;
    Atom_AddRef(url, 1);
    job->url = url;
    if (!job->first_url)
        job->first_url = previous;
    else if (previous)
        Atom_AddRef(previous, -1);
    if (job->first_url == url) {
        Atom_AddRef(job->first_url, -1);
        job->first_url = nullptr;
    }
}

static int32_t add_in_use(HttpCache *cache, const CacheInUseEntry *entry)
{
    return add_record(&cache->in_use.entries, &cache->in_use.table, entry, atom_hash(entry->key.url), false);
}

// Moves a response into use and gives back the one use the caller holds on the level's entry, so a
// step of +1 must have come before, as in Cache_OpenEntry. From memory the stream changes tables;
// a disk entry normally stays listed and a new stream is read from its file. On success id_out
// names an in-use entry with a count of 1.
int Cache_Take(HttpCache *cache, CacheKey *key, int32_t *id_out, LoadJob *job, int use_aliases)
{
    *id_out = 0;
    Atom final_url = use_aliases ? apply_alias(cache, key) : nullptr;
    // The entry file is checked by the load below, which drops an entry
    // whose file does not fit.
    if (!touch(cache, key, -1, use_aliases, 0))
        return ST_NOT_FOUND;
    CacheInUseEntry entry{};
    if (!CacheKey_Copy(&entry.key, key))
        return ST_NO_MEMORY;
    entry.use_count = 1;
    CacheDiskStore *disk = &cache->disk;
    if (int32_t id = (int32_t)HashTable_Lookup(&cache->memory.table, key, nullptr)) {
        // The reference is taken before the memory entry goes, because the removal releases the
        // level's own and could free the stream.
        entry.stream = retain(lock_entry<CacheMemoryEntry>(&cache->memory.entries, id)->stream);
        unlock_entry(&cache->memory.entries, id);
        Cache_RemoveMemoryEntry(&cache->memory, id);
    } else if (int32_t id = (int32_t)HashTable_Lookup(&disk->table, key, nullptr)) {
        int status = Cache_LoadDiskEntry(disk, id, &entry.stream);
        // An entry that cannot be read goes with its file: its URL is
        // fetched again instead of failing until it expires.
        if (status != 0 && status != -6 && disk->active) {
            // Status -6 is the exception that leaves the entry in the level and is returned as it
            // is.
            Cache_RemoveDiskEntry(disk, id, CACHE_CLEAR_DELETE);
            status = -5;
        }
        if (status != 0) {
            CacheKey_Release(&entry.key);
            return status;
        }
    } else {
        // Can happen although the touch succeeded: giving back the last use of a no-store or
        // archive entry removes it from the disk level.
        CacheKey_Release(&entry.key);
        return ST_NOT_FOUND;
    }
    int32_t id = add_in_use(cache, &entry);
    if (!id) {
        CacheKey_Release(&entry.key);
        LoadStream_Release(entry.stream);
        return ST_NO_MEMORY;
    }
    *id_out = id;
    if (job) {
        if (final_url)
            adopt_url(job, final_url);
        // The job gets a reference of its own, separate from the one the in-use entry holds.
        LoadJob_SetStream(job, retain(entry.stream));
    }
    return 0;
}

// Enters the job's response with a use count of 1, to be given back with Cache_ReleaseEntry. There
// is no search for an equal key, so the in-use table may hold several. A job without a stream yet
// is accepted, which is why other methods test an in-use entry's stream for null.
int32_t Cache_RegisterResponse(HttpCache *cache, LoadJob *job)
{
    CacheKey key = {job->url, job->method, job->body};
    CacheInUseEntry entry{};
    if (!CacheKey_Copy(&entry.key, &key))
        return 0;
    entry.use_count = 1;
    entry.stream = retain(job->stream);
    int32_t id = add_in_use(cache, &entry);
    if (!id) {
        CacheKey_Release(&entry.key);
        if (entry.stream)
            LoadStream_Release(entry.stream);
    }
    return id;
}

// Gives the job the entry's stream but does not change the use count; the caller accounts for
// that. The record copied here only borrows its references, so it is not released.
void Cache_AttachJob(HttpCache *cache, int32_t id, LoadJob *job, int adopt)
{
    CacheInUseEntry entry;
    ListPool_GetData(&cache->in_use.entries, id, &entry);
    if (adopt && entry.key.url && job->url != entry.key.url)
        adopt_url(job, entry.key.url);
    if (entry.stream)
        LoadJob_SetStream(job, retain(entry.stream));
}

int32_t Cache_ReleaseEntry(HttpCache *cache, int32_t id, int32_t delta)
{
    CacheInUseEntry *held = lock_entry<CacheInUseEntry>(&cache->in_use.entries, id);
    // Delta is signed and may also add uses: Cache_OpenEntry passes 1.
    int32_t count = held->use_count += delta;
    unlock_entry(&cache->in_use.entries, id);
    if (count > 0)
        return count;
    CacheInUseEntry entry;
    // The entry leaves the in-use table before it is offered, and the id is invalid from here on.
    take_record(&cache->in_use.entries, &cache->in_use.table, id, &entry);
    // The memory level takes its own references if it accepts, so those of the in-use entry are
    // dropped either way. A refused stream goes with its last reference.
    Cache_OfferToMemory(&cache->memory, &entry.key, entry.stream);
    CacheKey_Release(&entry.key);
    if (entry.stream)
        LoadStream_Release(entry.stream);
    return count;
}

// Returns an in-use id on which the caller holds one use, or 0. A response already in use just
// gains one; otherwise it is brought over from memory or disk.
int32_t Cache_OpenEntry(HttpCache *cache, const CacheKey *key)
{
    CacheKey lookup = *key;
    uint32_t kind = 0;
    int32_t id = Cache_Lookup(cache, 1, &lookup, &kind);
    if (!id)
        return 0;
    if (kind == CACHE_KIND_IN_USE) {
        Cache_ReleaseEntry(cache, id, 1);
        return id;
    }
    // The +1 here is what Cache_Take gives back, so the two cancel out. This touch also checks a
    // disk entry's file, which the one inside Cache_Take leaves out.
    if (!Cache_Touch(cache, &lookup, 1, 1))
        return 0;
    int32_t taken;
    return Cache_Take(cache, &lookup, &taken, nullptr, 1) == 0 ? taken : 0;
}

// The key is used as given, without aliases, and responses in the in-use table are not affected.
// On disk the file goes as well.
void Cache_RemoveUnused(HttpCache *cache, const CacheKey *key)
{
    CacheMemoryStore *memory = &cache->memory;
    int32_t id = (int32_t)HashTable_Lookup(&memory->table, key, nullptr);
    if (id && use_count_of(&memory->entries, id) < 1)
        Cache_RemoveMemoryEntry(memory, id);
    CacheDiskStore *disk = &cache->disk;
    id = disk->active ? (int32_t)HashTable_Lookup(&disk->table, key, nullptr) : 0;
    if (id && use_count_of(&disk->entries, id) < 1)
        Cache_RemoveDiskEntry(disk, id, CACHE_CLEAR_DELETE);
}

// The id names an in-use entry; the disk entry is found through its key. Without such an entry, or
// without a stream, nothing happens. Only the facts are refreshed, not the stored file.
void Cache_RefreshDiskEntry(HttpCache *cache, int32_t id)
{
    CacheDiskStore *disk = &cache->disk;
    CacheInUseEntry held;
    ListPool_GetData(&cache->in_use.entries, id, &held);
    int32_t found = (int32_t)HashTable_Lookup(&disk->table, &held.key, nullptr);
    if (!found || !held.stream)
        return;
    CacheDiskEntry *entry = lock_entry<CacheDiskEntry>(&disk->entries, found);
    // A response that may no longer be stored goes at once if nobody uses the disk entry. If it is
    // in use, the refresh copies the flags and Cache_AddDiskUse removes it when the count reaches
    // 0.
    if (entry->use_count == 0 && (held.stream->flags & (CACHE_FLAG_NO_STORE | CACHE_FLAG_ARCHIVE))) {
        unlock_entry(&disk->entries, found);
        Cache_RemoveDiskEntry(disk, found, CACHE_CLEAR_DELETE);
        return;
    }
    refresh_disk_entry(entry, held.stream);
    unlock_entry(&disk->entries, found);
    // A refreshed entry counts as newly stored and so becomes the last candidate for eviction.
    ListPool_MoveAfter(&disk->entries, 0, found);
    disk->dirty = 1;
}

// ---- Limits, directory, clearing, start and end ---------------------------------------

// Stores each value of 0 or more; hands the stored value back for a
// negative one. 1 when any was stored.
static int exchange_limits(int32_t *const *values, int32_t *const *fields, int n)
{
    int stored = 0;
    for (int i = 0; i < n; i++) {
        // A null pointer leaves that limit alone. A pointer to -1 asks for the present value, so
        // no limit can be made negative this way.
        if (!values[i])
            continue;
        if (*values[i] >= 0) {
            *fields[i] = *values[i];
            stored = 1;
        } else {
            *values[i] = *fields[i];
        }
    }
    return stored;
}

void Cache_SetLimits(HttpCache *cache, int32_t *memory_entries, int32_t *memory_size, int32_t *memory_data,
                     int32_t *disk_entries, int32_t *disk_bytes, int32_t *body_bytes)
{
    CacheMemoryStore *memory = &cache->memory;
    int32_t *const memory_values[] = {memory_entries, memory_size, memory_data};
    int32_t *const memory_fields[] = {&memory->max_entries, &memory->max_size, &memory->max_data};
    // A call that only asks for values trims nothing. After a change the count, size and data
    // limits are enforced in turn, though entries in use stay even when they exceed them.
    if (exchange_limits(memory_values, memory_fields, 3)) {
        Cache_MarkExpiredMemory(memory);
        trim_memory_count(memory);
        evict_memory_while(memory, [&] { return memory->total_size > memory->max_size; });
        evict_memory_while(memory, [&] { return memory->total_data > memory->max_data; });
    }
    CacheDiskStore *disk = &cache->disk;
    int32_t *const disk_values[] = {disk_entries, disk_bytes, body_bytes};
    int32_t *const disk_fields[] = {&disk->max_entries, &disk->max_disk_bytes, &disk->max_body_bytes};
    if (exchange_limits(disk_values, disk_fields, 3)) {
        Cache_MarkExpiredDisk(disk);
        trim_disk_count(disk);
        Cache_TrimDisk(disk, disk->max_disk_bytes, disk->max_body_bytes);
        // Written after the trimming, so the index no longer names entries that were just removed.
        Cache_WriteIndex(disk);
    }
    assert(Cache_Check(cache));
}

// Writes the index and lets go of the directory's entries (mode 2) and
// makes the level inactive.
static void flush_disk(CacheDiskStore *disk)
{
    // The order matters. Marking comes first so that the purge also deletes the files of newly
    // expired entries. The index is written while the entries are still listed. The level turns
    // inactive last, since removals do nothing after that.
    Cache_MarkExpiredDisk(disk);
    Cache_WriteIndex(disk);
    Cache_PurgeDisk(disk, CACHE_CLEAR_FLUSH, 1);
    disk->active = 0;
}

// Returns -1 for an empty name, an inactive level or incomplete file services, and -2 while any
// disk entry has a use count other than 0. In both cases, and when memory runs out, the present
// directory stays as it is.
int Cache_SetDirectory(HttpCache *cache, const char *text, int32_t length)
{
    CacheDiskStore *disk = &cache->disk;
    if (!text || length < 1 || !disk->active || !HostFiles_Complete(&disk->files))
        return -1;
    for (int32_t id = disk->entries.head; id; id = ListPool_Next(&disk->entries, id))
        if (use_count_of(&disk->entries, id) != 0)
            return -2;
    // Both texts are finished before the old directory is let go, so running out of memory changes
    // nothing.
    HandleString directory = HStr_Create(text, length);
    HandleString index_path = HStr_Create(text, length);
    const char tail[] = {disk->separator, 0};
    if (!directory || !index_path || !HStr_Append(index_path, tail, 1) ||
        !HStr_Append(index_path, CACHE_INDEX_NAME, (int32_t)sizeof CACHE_INDEX_NAME - 1)) {
        Heap_FreeHandleAndBlock(directory);
        Heap_FreeHandleAndBlock(index_path);
        return ST_NO_MEMORY;
    }
    // Has to run while the level still holds the old directory and index path, because the index
    // is written during the flush.
    flush_disk(disk);
    Heap_FreeHandleAndBlock(disk->directory);
    Heap_FreeHandleAndBlock(disk->index_path);
    disk->directory = directory;
    disk->index_path = index_path;
    (void)Cache_ReadIndex(disk);
    assert(Cache_Check(cache));
    return 0;
}

void Cache_Clear(HttpCache *cache, int what)
{
    // The aliases go whichever levels are asked for. Responses in the in-use table stay, as do
    // level entries that are still in use.
    Cache_ClearKeyTable(&cache->aliases);
    if (what & CACHE_CLEAR_MEMORY_HALF)
        Cache_PurgeMemory(&cache->memory, 0);
    if ((what & CACHE_CLEAR_DISK_HALF) && cache->disk.active) {
        Cache_PurgeDisk(&cache->disk, CACHE_CLEAR_DELETE, 0);
        Cache_WriteIndex(&cache->disk);
    }
    assert(Cache_Check(cache));
}

static int init_disk(CacheDiskStore *disk)
{
    if (!init_table(&disk->entries, &disk->table, disk->buckets, (int32_t)sizeof(CacheDiskEntry),
                    offsetof(CacheDiskEntry, bucket_link), false))
        return 0;
    disk->block_size = CACHE_DISK_BLOCK;
    disk->separator = '/';
    disk->files = HostFileServices;
    disk->extension = HStr_Create(CACHE_ENTRY_EXTENSION, (int32_t)sizeof CACHE_ENTRY_EXTENSION - 1);
    if (!disk->extension) {
        // The pool was already set up, so it is undone here; Cache_Init counts this step only when
        // it succeeds as a whole.
        free_pool(&disk->entries);
        return 0;
    }
    return 1;
}

int Cache_Init(HttpCache *cache)
{
    // Zeroing also sets the memory limits to 0, so Cache_OfferToMemory refuses everything until
    // max_entries is changed.
    Mem_Set(cache, 0, (int32_t)sizeof *cache);
    int made = 0;
    if (init_table(&cache->memory.entries, &cache->memory.table, cache->memory.buckets,
                   (int32_t)sizeof(CacheMemoryEntry), offsetof(CacheMemoryEntry, bucket_link), false)) {
        made = 1;
        if (init_disk(&cache->disk)) {
            made = 2;
            if (init_table(&cache->in_use.entries, &cache->in_use.table, cache->in_use.buckets,
                           (int32_t)sizeof(CacheInUseEntry), offsetof(CacheInUseEntry, bucket_link), false)) {
                made = 3;
                if (init_aliases(&cache->aliases))
                    made = 4;
            }
        }
    }
    // `made` counts the finished steps, and exactly those are undone. With 2, the disk pool, the
    // extension and the memory pool are freed, but not the in-use pool.
    if (made < 4) {
        if (made >= 3)
            free_pool(&cache->in_use.entries);
        if (made >= 2) {
            free_pool(&cache->disk.entries);
            Heap_FreeHandleAndBlock(cache->disk.extension);
        }
        if (made >= 1)
            free_pool(&cache->memory.entries);
        return 0;
    }
    (void)Cache_ReadIndex(&cache->disk);   // no directory yet: active and empty
    return 1;
}

// Records go before their pools, because freeing a pool does not release what its records refer
// to. Every id and entry is invalid afterwards.
void Cache_Free(HttpCache *cache)
{
    Cache_PurgeMemory(&cache->memory, 1);
    CacheDiskStore *disk = &cache->disk;
    if (disk->active)
        flush_disk(disk);
    // Taken out whatever their use counts and without being offered to memory, which has already
    // been emptied.
    while (int32_t id = cache->in_use.entries.head) {
        CacheInUseEntry entry;
        take_record(&cache->in_use.entries, &cache->in_use.table, id, &entry);
        CacheKey_Release(&entry.key);
        if (entry.stream)
            LoadStream_Release(entry.stream);
    }
    Cache_ClearKeyTable(&cache->aliases);
    // An inactive level may still list entries: let go of them keeping their files.
    while (int32_t id = disk->entries.head) {
        CacheDiskEntry entry;
        // Done directly, as Cache_RemoveDiskEntry would do nothing on an inactive level and the
        // loop would not end.
        take_record(&disk->entries, &disk->table, id, &entry);
        CacheDiskEntry_Clear(disk, &entry, CACHE_CLEAR_KEEP_FILE);
    }
    free_pool(&cache->memory.entries);
    free_pool(&disk->entries);
    free_pool(&cache->in_use.entries);
    free_pool(&cache->aliases.entries);
    Heap_FreeHandleAndBlock(disk->directory);
    Heap_FreeHandleAndBlock(disk->index_path);
    Heap_FreeHandleAndBlock(disk->extension);
    disk->directory = disk->index_path = disk->extension = nullptr;
}

// ---- Consistency check ------------------------------------------------------------------

int Cache_Check(HttpCache *cache)
{
    // Recomputes the sums of the memory and disk levels from their lists and compares them with
    // the kept ones, changing nothing. It returns 1 when all agree. The in-use and alias tables
    // are not examined.
    CacheMemoryStore *memory = &cache->memory;
    int64_t size = 0, data = 0, used_size = 0, used_data = 0;
    int32_t count = 0;
    for (int32_t id = memory->entries.head; id; id = ListPool_Next(&memory->entries, id), count++) {
        CacheMemoryEntry entry;
        ListPool_GetData(&memory->entries, id, &entry);
        size += memory_entry_size(entry);
        data += entry.data_size;
        if (entry.use_count > 0) {
            used_size += memory_entry_size(entry);
            used_data += entry.data_size;
        }
        // The lookup has to return this very id, which catches a missing table entry as well as a
        // second entry with an equal key.
        if ((int32_t)HashTable_Lookup(&memory->table, &entry.key, nullptr) != id)
            return 0;
    }
    if (count != memory->entries.count || size != memory->total_size || data != memory->total_data ||
        used_size != memory->in_use_size || used_data != memory->in_use_data)
        return 0;
    CacheDiskStore *disk = &cache->disk;
    int64_t index = 0, usage = 0, body = 0, used_usage = 0, used_body = 0;
    count = 0;
    for (int32_t id = disk->entries.head; id; id = ListPool_Next(&disk->entries, id), count++) {
        CacheDiskEntry entry;
        ListPool_GetData(&disk->entries, id, &entry);
        index += entry.record_size;
        usage += entry_blocks(disk, entry);
        body += entry.body_size;
        if (entry.use_count > 0) {
            used_usage += entry_blocks(disk, entry);
            used_body += entry.body_size;
        }
        // The extra size must be the header and certificate lengths together, and the record size
        // a multiple of 4 as disk_entry_sizes makes it.
        if (entry.extra_size != entry.header_length + entry.cert_length || entry.record_size % 4 != 0 ||
            !HashTable_Lookup(&disk->table, &entry.key, nullptr))
            return 0;
    }
    return count == disk->entries.count && index == disk->index_size && usage == disk->disk_usage &&
           body == disk->body_total && used_usage == disk->in_use_usage && used_body == disk->in_use_body;
}
