// ssl_session_cache.cpp: the most-recently-used list of resumable sessions.
#include "engine/tls/ssl_session_cache.h"

#include <cstring>

#include "engine/tls/crypto/bytes.h"

namespace {

// One pool item, passed in and out of the pool by value. A local copy therefore holds the master
// secret and must be wiped, while its chain pointer still refers to the block the pool's entry
// owns.
struct Entry {
    char host[SSL_SESSION_HOST_MAX + 1];
    int32_t host_length;
    uint32_t port;
    SslSessionTime stored;          // when the session was stored
    SslSessionRecord record;
};

// Without a clock the result is tick 0 and an unknown calendar.
SslSessionTime now(const SslSessionCache *cache)
{
    SslSessionTime t = {0, -1};
    if (cache->clock)
        cache->clock(&t, cache->clock_argument);
    return t;
}

// A lifetime has passed by the ticks, or by the calendar in either
// direction.
bool too_old(const SslSessionTime &stored, const SslSessionTime &t)
{
    // Unsigned subtraction stays right across one wrap of the counter: stored at 0xFFFFFF00 and
    // read at 0x100 gives 0x200, or 512 ms. After a full turn of 2^32 ms (about 49.7 days) the
    // difference starts again from 0, which only the calendar test below can notice.
    if ((uint32_t)(t.ticks - stored.ticks) >= (uint32_t)SSL_SESSION_LIFETIME_MS)
        return true;
    if (stored.calendar_ms < 0 || t.calendar_ms < 0)
        return false;
    // A calendar set back two days gives minus two days here, and the negated test drops the
    // entry.
    const int64_t apart = t.calendar_ms - stored.calendar_ms;
    return apart >= SSL_SESSION_LIFETIME_MS || -apart >= SSL_SESSION_LIFETIME_MS;
}

bool key_equal(const Entry &e, const char *host, int32_t length, uint32_t port)
{
    return e.port == port && e.host_length == length && std::memcmp(e.host, host, (size_t)length) == 0;
}

// The id of the key's entry, or 0.
int32_t find(SslSessionCache *cache, const char *host, uint32_t port)
{
    const int32_t length = (int32_t)std::strlen(host);
    int32_t id = cache->pool.head;
    // The count bounds the walk, so damaged links cannot make it loop forever.
    for (int32_t k = 0; id != 0 && k < cache->pool.count; k++) {
        Entry e;
        ListPool_GetData(&cache->pool, id, &e);
        bool same = key_equal(e, host, length, port);
        Bytes_Wipe(&e, sizeof e);
        if (same)
            return id;
        id = ListPool_Next(&cache->pool, id);
    }
    return 0;
}

// Frees the chain, then writes the wiped copy over the pool's item before deleting it, so that the
// secret does not stay behind in the released slot.
void delete_entry(SslSessionCache *cache, int32_t id)
{
    Entry e;
    ListPool_GetData(&cache->pool, id, &e);
    SslSessionRecord_Free(&e.record);
    Bytes_Wipe(&e, sizeof e);
    ListPool_SetData(&cache->pool, id, &e);
    ListPool_Delete(&cache->pool, id);
}

// Null alone is ambiguous: with status 0 the record has no chain, otherwise the copy failed. A
// chain of 65,536 bytes is still accepted; one byte more is refused.
uint8_t *copy_chain(const SslSessionRecord *record, int32_t *status)
{
    *status = 0;
    if (!record->chain || record->chain_length <= 0)
        return nullptr;
    if (record->chain_length > SSL_SESSION_CHAIN_MAX) {
        *status = ST_NO_MEMORY;
        return nullptr;
    }
    uint8_t *copy = static_cast<uint8_t *>(Heap_Alloc(record->chain_length));
    if (!copy) {
        *status = ST_NO_MEMORY;
        return nullptr;
    }
    std::memcpy(copy, record->chain, (size_t)record->chain_length);
    return copy;
}

}  // namespace

int SslSessionCache_Init(SslSessionCache *cache, void *owner)
{
    // Clears the clock too, so a caller installs its clock after this call.
    std::memset(cache, 0, sizeof *cache);
    cache->capacity = SSL_SESSION_CACHE_CAPACITY;
    cache->owner = owner;
    if (!ListPool_Init(&cache->pool, (int32_t)sizeof(ListLinks), (int32_t)sizeof(Entry)))
        return 0;
    cache->setup = 1;
    return 1;
}

int32_t SslSessionCache_Store(SslSessionCache *cache, const char *host, uint32_t port, const SslSessionRecord *record)
{
    const int32_t length = (int32_t)std::strlen(host);
    if (!cache->setup || length > SSL_SESSION_HOST_MAX)
        return ST_NO_MEMORY;
    SslSessionCache_Expire(cache);
    int32_t status;
    // Copied before the list is touched, so a failure here leaves an existing entry for the key
    // intact.
    uint8_t *chain = copy_chain(record, &status);
    if (status != 0)
        return status;
    int32_t id = find(cache, host, port);
    if (id == 0) {
        // A full cache of eight drops to seven here, and the new entry makes eight again.
        while (cache->pool.count >= cache->capacity)
            delete_entry(cache, ListPool_Last(&cache->pool));
        id = ListPool_AddAfter(&cache->pool, 0, nullptr);
        if (id == 0) {
            Heap_Free(chain);
            return ST_NO_MEMORY;
        }
    } else {
        // The chain freed here is still named by the pool's item until ListPool_SetData below
        // replaces it, so nothing in between may return early or read the entry.
        Entry old;
        ListPool_GetData(&cache->pool, id, &old);
        SslSessionRecord_Free(&old.record);
        Bytes_Wipe(&old, sizeof old);
        if (id != cache->pool.head) {
            ListPool_Unlink(&cache->pool, id);
            ListPool_InsertAfter(&cache->pool, 0, id, nullptr);
        }
    }
    Entry e;
    std::memset(&e, 0, sizeof e);
    // The clock callback runs while the entry is unfinished and must not call back into the cache.
    e.stored = now(cache);
    std::memcpy(e.host, host, (size_t)length);
    e.host_length = length;
    e.port = port;
    e.record = *record;
    e.record.chain = chain;
    // A null chain with a nonzero length is stored as length 0, which keeps the pairing
    // SslSessionCache_Check tests.
    e.record.chain_length = chain ? record->chain_length : 0;
    ListPool_SetData(&cache->pool, id, &e);
    Bytes_Wipe(&e, sizeof e);
    return 0;
}

int32_t SslSessionCache_Lookup(SslSessionCache *cache, const char *host, uint32_t port, SslSessionRecord *out)
{
    if (!cache->setup)
        return ST_SSL_NO_SESSION;
    SslSessionCache_Expire(cache);
    int32_t id = find(cache, host, port);
    if (id == 0)
        return ST_SSL_NO_SESSION;
    Entry e;
    ListPool_GetData(&cache->pool, id, &e);
    int32_t status;
    // Done before the reordering and before out is written, so a failure changes neither.
    uint8_t *chain = copy_chain(&e.record, &status);
    if (status != 0) {
        Bytes_Wipe(&e, sizeof e);
        return status;
    }
    if (id != cache->pool.head) {
        ListPool_Unlink(&cache->pool, id);
        ListPool_InsertAfter(&cache->pool, 0, id, nullptr);
    }
    *out = e.record;
    // Replaces the pool's own pointer; otherwise the caller's SslSessionRecord_Free would free the
    // chain the entry still uses. Whatever out held before is overwritten, not freed.
    out->chain = chain;
    Bytes_Wipe(&e, sizeof e);
    return 0;
}

void SslSessionCache_Remove(SslSessionCache *cache, const char *host, uint32_t port)
{
    if (!cache->setup)
        return;
    int32_t id = find(cache, host, port);
    if (id != 0)
        delete_entry(cache, id);
}

void SslSessionCache_Clear(SslSessionCache *cache)
{
    if (!cache->setup)
        return;
    while (cache->pool.head != 0)
        delete_entry(cache, cache->pool.head);
}

void SslSessionCache_Expire(SslSessionCache *cache)
{
    if (!cache->setup || !cache->clock)
        return;
    const SslSessionTime t = now(cache);
    int32_t id = cache->pool.head;
    // The count is taken once because delete_entry lowers it during the walk, and the next id is
    // fetched before its entry can go.
    for (int32_t k = cache->pool.count; id != 0 && k > 0; k--) {
        const int32_t next = ListPool_Next(&cache->pool, id);
        Entry e;
        ListPool_GetData(&cache->pool, id, &e);
        const bool old = too_old(e.stored, t);
        Bytes_Wipe(&e, sizeof e);
        if (old)
            delete_entry(cache, id);
        id = next;
    }
}

void SslSessionCache_Destroy(SslSessionCache *cache)
{
    if (!cache->setup)
        return;
    // The chains are separate heap blocks, reachable only through the entries, so they must go
    // before the pool's pages.
    SslSessionCache_Clear(cache);
    if (cache->pool.pages.table) {
        HandleArray_FreeAll(&cache->pool.pages);
        Heap_Free(cache->pool.pages.table);
        cache->pool.pages.table = nullptr;
    }
    cache->setup = 0;
}

int32_t SslSessionCache_Count(const SslSessionCache *cache) { return cache->setup ? cache->pool.count : 0; }

// Only for a record that owns its chain, never for a plain copy of one still in use.
void SslSessionRecord_Free(SslSessionRecord *record)
{
    Heap_Free(record->chain);
    Bytes_Wipe(record, sizeof *record);
}

int SslSessionCache_Check(SslSessionCache *cache)
{
    if (!cache->setup)
        return cache->pool.count == 0;
    if (cache->capacity != SSL_SESSION_CACHE_CAPACITY || cache->pool.count < 0 ||
        cache->pool.count > cache->capacity)
        return 0;
    int32_t id = cache->pool.head;
    // A list that ends before the count is reached is unsound.
    for (int32_t k = 0; k < cache->pool.count; k++) {
        if (id == 0)
            return 0;
        Entry e;
        ListPool_GetData(&cache->pool, id, &e);
        bool sound = e.host_length >= 0 && e.host_length <= SSL_SESSION_HOST_MAX &&
                     e.record.session_id_length >= 0 && e.record.session_id_length <= 32 &&
                     e.record.chain_length >= 0 && e.record.chain_length <= SSL_SESSION_CHAIN_MAX &&
                     (e.record.chain != nullptr) == (e.record.chain_length > 0);
        Bytes_Wipe(&e, sizeof e);
        if (!sound)
            return 0;
        id = ListPool_Next(&cache->pool, id);
    }
    return 1;
}
