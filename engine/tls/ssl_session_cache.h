// ssl_session_cache.h: the sessions a later connection to the same host
// and port may resume, most recently used first, at most eight.
//
// Entries live in a ListPool; each holds the host name, the port and a
// session record whose server chain is an owned copy (the Certificate
// message body as the server sent it) with its first certificate's
// fingerprint. Keys compare the port, then the host name's bytes (case
// matters). Entries live a day at most by the cache's clock; before that
// they are evicted as the least recently used, or removed when a session
// must not be resumed again (and all at once when trust settings change).
#pragma once

#include <cstdint>

#include "engine/base/dates.h"
#include "engine/base/list_pool.h"
#include "engine/base/status.h"

enum : int32_t {
    SSL_SESSION_CACHE_CAPACITY = 8,
    SSL_SESSION_HOST_MAX = 255,
    SSL_SESSION_CHAIN_MAX = 1 << 16,   // bytes of a stored chain copy
    SSL_SESSION_LIFETIME_MS = DATE_MS_PER_DAY,
};

// The time of the cache's clock: the engine's millisecond ticks and, when
// known, the calendar time in milliseconds (calendar_ms < 0: not known).
// An entry is too old when either says a lifetime has passed, so that the
// ticks' wrap and a calendar set back cannot keep it.
struct SslSessionTime {
    uint32_t ticks;
    int64_t calendar_ms;
};
typedef void (*SslSessionClock)(SslSessionTime *now, void *argument);

struct SslSessionRecord {
    uint32_t major;
    uint32_t minor;
    uint8_t session_id[32];
    int32_t session_id_length;      // at least 1 for a usable record
    uint32_t suite;
    uint8_t *chain;                 // owned copy, or null
    int32_t chain_length;
    uint32_t accepted_flags;
    uint8_t master_secret[48];      // SSL 2.0: the master key
    uint32_t extended_master;       // 1 when the session used the extended master secret
    int32_t master_key_length;      // SSL 2.0
    uint8_t key_arg[16];            // SSL 2.0
    int32_t key_arg_length;
    uint8_t leaf_fingerprint[32];   // SHA-256 of the chain's first certificate, zero without a chain
    uint32_t chain_flags;           // the chain's verification flags when the session was made
};

struct SslSessionCache {
    ListPool pool;
    int32_t capacity;
    void *owner;
    int32_t setup;                  // 1 when the pool was made
    SslSessionClock clock;          // stamps and ages entries; none: entries do not age
    void *clock_argument;
};

// 1, or 0 when the pool cannot be made.
[[nodiscard]] int SslSessionCache_Init(SslSessionCache *cache, void *owner);
// Stores a copy of the record (its chain copied) under the key, as the
// newest entry stamped with the clock's time, evicting the oldest when
// full. 0, or ST_NO_MEMORY.
int32_t SslSessionCache_Store(SslSessionCache *cache, const char *host, uint32_t port, const SslSessionRecord *record);
// ST_SSL_NO_SESSION without an entry (entries a lifetime old are removed
// first); else the entry becomes the newest and the record is
// copied out with a fresh chain copy the caller frees with
// SslSessionRecord_Free. ST_NO_MEMORY (nothing copied).
int32_t SslSessionCache_Lookup(SslSessionCache *cache, const char *host, uint32_t port, SslSessionRecord *out);
void SslSessionCache_Remove(SslSessionCache *cache, const char *host, uint32_t port);
// Removes every entry: trust settings changed, or the context ends.
void SslSessionCache_Clear(SslSessionCache *cache);
// Removes the entries a lifetime old by the clock.
void SslSessionCache_Expire(SslSessionCache *cache);
void SslSessionCache_Destroy(SslSessionCache *cache);
// Entries held.
int32_t SslSessionCache_Count(const SslSessionCache *cache);
// Frees a record's chain copy and wipes its secret.
void SslSessionRecord_Free(SslSessionRecord *record);
// Checks the cache (for tests): 1 when its count, capacity and entries are
// sound.
int SslSessionCache_Check(SslSessionCache *cache);
