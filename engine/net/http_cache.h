// http_cache.h: the two-level cache of HTTP responses.
//
// The HttpCache keeps the responses (LoadStreams, loader.h) of the http and
// https scheme handler so that they can be delivered again without the
// network. Four tables, each a ListPool of records with a 256-bucket
// HashTable over it:
//   - the in-use table: responses that jobs or engine records hold now,
//     each with a use count;
//   - the memory level: responses nobody holds any more, kept in the heap
//     within a count and two size limits;
//   - the disk level: responses kept as entry files in a cache directory
//     and listed in the index file "cache.fat" (cache_index.h), within a
//     count and two size limits;
//   - the alias table: for up to 200 redirected URLs, where the fetch ended.
// Both levels list their entries most recently stored first and evict the
// least recently stored entry that nobody uses. Entries are named by their
// ListPool element id; lookups add a kind word (CACHE_KIND_*).
//
// Life: Cache_Init at network start-up, Cache_SetDirectory at once, then
// Cache_SetLimits from the engine settings (every limit starts at 0, so
// both levels take nothing before); Cache_Free at shutdown. The record is
// embedded in the network record and must not move (its tables point at
// its pools). Single-threaded: everything runs on the engine's thread.
//
// Keys: a CacheKey is {URL Atom, method, PostBody}; whoever stores a key
// holds one reference on its Atom and its body. Two keys are equal with
// the same Atom (identity), the same method and, for POST only, equal
// bodies (PostBody_Equal); the hash is the one stored in the URL Atom.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/base/hash_table.h"
#include "engine/base/list_pool.h"
#include "engine/base/strings.h"
#include "engine/net/host_net.h"
#include "engine/net/loader.h"

// ---------------------------------------------------------------- constants

// Kind words of lookups: low 16 bits 2 (the HTTP cache), high 16 bits the table.
enum : uint32_t {
    CACHE_KIND_HTTP = 2,
    CACHE_KIND_IN_USE = 0x10002,
    CACHE_KIND_MEMORY = 0x20002,
    CACHE_KIND_DISK = 0x40002,
};

// The caching flags of streams and entries, as the cache reads them.
enum : uint32_t {
    CACHE_FLAG_VIA_PROXY = 0x1,      // fetched through a proxy; written to the index
    CACHE_FLAG_NO_CACHE = 0x2,       // kept, but never written to the index; file deleted at a flush
    CACHE_FLAG_NO_STORE = 0x4,       // never stored on disk (reported as stored)
    CACHE_FLAG_INCOMPLETE = 0x10,    // only the first part of the body is kept; written to the index
    CACHE_FLAG_NOT_CACHEABLE = 0x40, // neither level takes the response
    CACHE_FLAG_EXPIRED = 0x80,       // set by the cache; never written; file deleted at a flush
    CACHE_FLAG_ARCHIVE = 0x100,      // archive content: never stored on disk
};

// Clearing modes of disk entries (every removal from the disk level uses one).
enum : int {
    CACHE_CLEAR_RESET = 0,           // only reset the fields (a fresh entry)
    CACHE_CLEAR_KEEP_FILE = 1,       // release key, name, ETag, Last-Modified; keep the file
    CACHE_CLEAR_FLUSH = 2,           // as 1, and delete the file of a no-cache or expired entry
    CACHE_CLEAR_DELETE = 3,          // as 1, and delete the file
};

// What Cache_Clear clears.
enum : int {
    CACHE_CLEAR_MEMORY_HALF = 1,     // the aliases and the memory entries not in use
    CACHE_CLEAR_DISK_HALF = 2,       // the aliases, the disk entries not in use, and the index
};

enum : int32_t {
    CACHE_BUCKETS = 256,
    CACHE_ALIAS_LIMIT = 200,
    CACHE_MEMORY_FIXED_SIZE = 40,    // counted for each memory entry besides its blocks
    CACHE_DISK_BLOCK = 1024,         // disk space is counted in whole blocks of this size
};

// ---------------------------------------------------------------- records

// The key of a response. An empty key has url 0, method -1, body 0.
struct CacheKey {
    Atom url;                        // one reference when stored; 0 none
    int32_t method;                  // METHOD_* (load_request.h); 3 POST; -1 none
    HeapHandle body;                 // PostBody (post_body.h), one reference when stored; 0 none
};

// Every entry record starts with these two fields (Cache_FindEvictable
// reads the use count of either level through them).
struct CacheEntryHead {
    CacheKey key;
    int32_t use_count;               // in use while above 0
};

// A response of the memory level. Its size is fixed_size + state_size + data_size.
struct CacheMemoryEntry {
    CacheKey key;
    int32_t use_count;               // uses taken through Cache_Touch
    int32_t fixed_size;              // CACHE_MEMORY_FIXED_SIZE
    int32_t state_size;              // heap block sizes of URL, header text, ETag,
                                     // Last-Modified, plus the body's item data + 12
    int32_t data_size;               // heap block size of the stream's data buffer
    LoadStream *stream;              // one reference
    uint32_t bucket_link;            // next element in the hash chain, 0 ends
};

// A response of the disk level: its facts, and the entry file that holds
// header text, body and certificate data.
struct CacheDiskEntry {
    CacheKey key;
    int32_t use_count;               // uses taken through Cache_Touch
    int32_t record_size;             // bytes of its index record (a multiple of 4)
    int32_t extra_size;              // header_length + cert_length
    int32_t body_size;               // body bytes in the entry file
    CacheControlInfo facts;          // flags, time, body length (expected), size hint,
                                     // media type (-2 unknown), ETag and Last-Modified
                                     // (owned), expiry and its kind
    int32_t header_length;           // header text bytes in the entry file
    int32_t cert_length;             // certificate data bytes in the entry file
    HandleString file_name;          // the entry file's engine path, or 0
    int32_t file_number;             // the eight-digit number of the name, -1 none
    int32_t unflushed;               // 1: the file was written since the last index and may
                                     // not be on the disk yet (the next index write flushes it)
    uint32_t bucket_link;
};

// A response held by jobs or engine records.
struct CacheInUseEntry {
    CacheKey key;
    int32_t use_count;               // holders of a cache reference
    LoadStream *stream;              // one reference, or 0
    uint32_t bucket_link;
};

// A redirected URL and where its fetch ended.
struct CacheAlias {
    Atom final_url;                  // one reference
    Atom requested_url;              // one reference; the table's key (identity)
    uint32_t bucket_link;
};

struct CacheMemoryStore {
    ListPool entries;                // CacheMemoryEntry, most recently stored first
    HashTable table;                 // over entries
    uint32_t buckets[CACHE_BUCKETS];
    int32_t max_entries;             // 0: the level is off; negative: no limit on the count
    int32_t max_size;                // bytes: limit of total_size
    int32_t max_data;                // bytes: limit of total_data
    int64_t total_size;              // sum of the entries' sizes
    int64_t total_data;              // sum of the entries' data sizes
    int64_t in_use_size;             // the same sums over entries whose use count is above 0
    int64_t in_use_data;
};

struct CacheDiskStore {
    ListPool entries;                // CacheDiskEntry, most recently stored or refreshed first
    HashTable table;                 // over entries
    uint32_t buckets[CACHE_BUCKETS];
    int32_t max_entries;             // 0: the level is off; negative: no limit on the count
    int32_t max_disk_bytes;          // limit of the disk usage, the index file's blocks included
    int32_t max_body_bytes;          // limit of body_total
    int32_t block_size;              // CACHE_DISK_BLOCK
    int32_t name_length;             // length of every entry file name in the directory
    HandleString index_path;         // directory + "/" + "cache.fat", or 0
    HandleString directory;          // the cache directory (an engine path), or 0
    HandleString extension;          // ".dcf"
    char separator;                  // '/'
    uint8_t active;                  // 1 once an index was read (or found missing) for the directory
    uint8_t dirty;                   // 1 when the entries differ from the index file
    HostFiles files;                 // the host's file operations, copied at Cache_Init
    int64_t index_size;              // sum of the entries' record sizes (file = this + 24)
    int64_t disk_usage;              // sum of the entries' extra + body rounded up to whole blocks
    int64_t body_total;              // sum of the entries' body sizes
    int64_t in_use_usage;            // the same two sums over entries whose use count is above 0
    int64_t in_use_body;
};

struct CacheInUseTable {
    ListPool entries;                // CacheInUseEntry, newest first
    HashTable table;
    uint32_t buckets[CACHE_BUCKETS];
};

struct CacheAliasTable {
    ListPool entries;                // CacheAlias, most recently used first
    HashTable table;                 // keyed by the requested URL
    uint32_t buckets[CACHE_BUCKETS];
    int32_t limit;                   // CACHE_ALIAS_LIMIT
};

struct HttpCache {
    CacheMemoryStore memory;
    CacheDiskStore disk;
    CacheInUseTable in_use;
    CacheAliasTable aliases;
};

// ---------------------------------------------------------------- keys

// 1 when the keys are equal (see above).
int CacheKey_Equal(const CacheKey *a, const CacheKey *b);
// Copies the key into *destination taking its references: 1; 0 and an
// empty record for a key without URL.
int CacheKey_Copy(CacheKey *destination, const CacheKey *source);
// Drops the key's references and empties it.
void CacheKey_Release(CacheKey *key);

// ---------------------------------------------------------------- life cycle and settings

// Sets up the four tables and the disk level (no directory yet: active and
// empty); every limit 0. 1, or 0 when out of memory with everything freed.
// The host's file operations (HostFileServices) are copied here.
[[nodiscard]] int Cache_Init(HttpCache *cache);
// Removes every memory entry, flushes the disk level (expired entries
// marked, index written, every entry removed with CACHE_CLEAR_FLUSH) and
// frees everything, in-use entries and aliases included.
void Cache_Free(HttpCache *cache);
// Each argument is an in/out limit: a value of 0 or more is set, a negative
// one receives the current value (a null pointer is left alone). Order:
// memory max entries, max size, max data; disk max entries, max disk bytes,
// max body bytes. A level whose values changed is brought within them (the
// disk level then writes its index).
void Cache_SetLimits(HttpCache *cache, int32_t *memory_entries, int32_t *memory_size,
                     int32_t *memory_data, int32_t *disk_entries, int32_t *disk_bytes,
                     int32_t *body_bytes);
// Moves the disk level to the directory (an engine path of `length`
// bytes, not in an unlocked movable block): the old one is flushed, the
// new one's index read. 0; -1 no text, an inactive level or a host
// without every file operation; -2 while a disk entry's use count is not 0; -6 out
// of memory. Nothing changes on failure.
[[nodiscard]] int Cache_SetDirectory(HttpCache *cache, const char *text, int32_t length);
// Clears the halves named by CACHE_CLEAR_*_HALF bits; entries in use survive.
void Cache_Clear(HttpCache *cache, int what);

// ---------------------------------------------------------------- finding and holding responses

// Finds the key in the in-use table, the memory level and the disk level,
// in that order: the entry's id with its kind in *kind_out, or 0 (kind
// untouched). With use_aliases, a redirected URL is replaced in *key by
// its final URL first (no reference taken) and its alias moves to the front.
int32_t Cache_Lookup(HttpCache *cache, int use_aliases, CacheKey *key, uint32_t *kind_out);
// The caching facts of an entry of the kind. In-use and memory entries
// answer LoadStream_GetCacheControl of their stream; disk entries their
// facts as they are; ETag and Last-Modified are lent, never to be freed.
// Other kinds leave *info alone.
void Cache_GetEntryControl(HttpCache *cache, uint32_t kind, int32_t id, CacheControlInfo *info);
// Makes sure the key is held in the in-use table with one more use: its
// in-use id, or 0.
int32_t Cache_OpenEntry(HttpCache *cache, const CacheKey *key);
// Gives back the use the caller took with Cache_Touch(+1) and moves (memory)
// or loads (disk) the entry into a new in-use entry with use count 1;
// with a job, hands the job its stream (and a final URL of the alias).
// 0 with *id_out; -5 no entry (or its file is gone or cannot be read: the
// entry goes too, with its file); -6 out of memory.
int Cache_Take(HttpCache *cache, CacheKey *key, int32_t *id_out, LoadJob *job, int use_aliases);
// Enters the job's response {URL, method, body, stream} as a new in-use
// entry with use count 1: its id, or 0 (no URL, out of memory).
int32_t Cache_RegisterResponse(HttpCache *cache, LoadJob *job);
// Hands the job the in-use entry's stream (one more reference); with
// adopt_url, the job's URL becomes the entry's.
void Cache_AttachJob(HttpCache *cache, int32_t id, LoadJob *job, int adopt_url);
// Adds delta to the in-use entry's use count and returns the new count; at
// 0 or below the entry leaves the table and its response is offered to the
// memory level.
int32_t Cache_ReleaseEntry(HttpCache *cache, int32_t id, int32_t delta);
// Adds delta to the use count of the memory or disk entry with the key: 1;
// 0 when there is none, or its entry file is gone or not as long as the
// entry says (the entry is dropped with its file).
int Cache_Touch(HttpCache *cache, const CacheKey *key, int32_t delta, int use_aliases);
// Removes the key's memory and disk entries that are not in use (the disk
// entry with its file); entries in use stay.
void Cache_RemoveUnused(HttpCache *cache, const CacheKey *key);
// Copies the in-use entry's current caching facts into the disk entry with
// the same key and moves it to the front; the entry is no longer marked
// expired (the next marking judges its new expiry).
void Cache_RefreshDiskEntry(HttpCache *cache, int32_t id);

// ---------------------------------------------------------------- the memory level

// Stores a response whose last use ended, when the level is on and it fits: 1, else 0.
int Cache_OfferToMemory(CacheMemoryStore *memory, const CacheKey *key, LoadStream *stream);
void Cache_RemoveMemoryEntry(CacheMemoryStore *memory, int32_t id);
// Removes every memory entry (all = 1) or every one not in use: 1 when any went.
int Cache_PurgeMemory(CacheMemoryStore *memory, int all);
// use count += delta, keeping the in-use sums.
void Cache_AddMemoryUse(CacheMemoryStore *memory, int32_t id, int32_t delta);
// The size a memory entry for the key and stream would have; its data size to *data_out.
int64_t Cache_MemoryEntrySize(const CacheKey *key, const LoadStream *stream, int64_t *data_out);
void Cache_MarkExpiredMemory(CacheMemoryStore *memory);

// ---------------------------------------------------------------- the disk level

// Stores a response on disk when the level is on, the response may be
// stored and it fits: 1 (also for a no-store response, which is not
// written), else 0.
int Cache_OfferToDisk(CacheDiskStore *disk, const CacheKey *key, LoadStream *stream);
// Removes one disk entry with a CACHE_CLEAR_* mode (only while active).
void Cache_RemoveDiskEntry(CacheDiskStore *disk, int32_t id, int mode);
// Removes every disk entry (all = 1) or every one not in use: 1 when any went.
int Cache_PurgeDisk(CacheDiskStore *disk, int mode, int all);
// use count += delta, keeping the in-use sums: the new count. An entry
// left at 0 with no-store or archive content is removed (*removed_out 1).
int32_t Cache_AddDiskUse(CacheDiskStore *disk, int32_t id, int32_t delta, int *removed_out);
void Cache_MarkExpiredDisk(CacheDiskStore *disk);
// Evicts least recently stored entries not in use until the disk usage
// fits limit (less the index file's blocks) and the body total fits
// body_limit: 1, or 0 when no entry could be evicted any more.
int Cache_TrimDisk(CacheDiskStore *disk, int64_t limit, int64_t body_limit);
// A new in-use stream from the disk entry's facts and entry file: 0 with
// *stream_out (the caller's reference); -1 level inactive; -5 the file is
// missing; -6; -1 a short file.
int Cache_LoadDiskEntry(CacheDiskStore *disk, int32_t id, LoadStream **stream_out);
// Resets a disk entry record with a CACHE_CLEAR_* mode (see the modes).
void CacheDiskEntry_Clear(CacheDiskStore *disk, CacheDiskEntry *entry, int mode);
// Links a filled entry record into the level (at the head, or at the tail
// for an index being read), enters it in the table and adds it to the
// sums. The level owns what the record holds from then on. The id, or 0
// when out of memory (nothing changed; the record is still the caller's).
int32_t Cache_InsertDiskEntry(CacheDiskStore *disk, const CacheDiskEntry *entry, int at_tail);

// ---------------------------------------------------------------- both levels

// The least recently stored entry of a level whose use count is below 1,
// or 0 (pass &memory->entries or &disk->entries).
int32_t Cache_FindEvictable(ListPool *entries);

// ---------------------------------------------------------------- aliases

// Records that `requested` ends at `final_url` (one reference each): the
// alias's id, or 0 (a URL missing, out of memory). The 201st alias drops
// the least recently used one.
int32_t CacheAlias_Set(CacheAliasTable *aliases, Atom final_url, Atom requested);
// The alias of a requested URL and its final URL (lent), or 0.
int32_t CacheAlias_Find(CacheAliasTable *aliases, Atom requested, Atom *final_out);
void CacheAlias_Remove(CacheAliasTable *aliases, int32_t id);
// Releases every alias and empties the table.
void Cache_ClearKeyTable(CacheAliasTable *aliases);

// ---------------------------------------------------------------- consistency

// 1 when both levels' sums and counts agree with their entries and every
// entry is in its table. For asserts and tests; walks every entry.
int Cache_Check(HttpCache *cache);
