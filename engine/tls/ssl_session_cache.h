// ssl_session_cache.h: the sessions a later connection to the same host
// and port may resume, most recently used first, at most eight.
//
// Entries live in a ListPool; each holds the host name, the port and a
// session record whose server chain is an owned copy (the Certificate
// message body as the server sent it). Keys compare the port, then the
// host name's bytes (case matters). Entries never expire by time; they are
// evicted as the least recently used, or removed when a session must not
// be resumed again.
#pragma once

#include <cstdint>

#include "engine/base/list_pool.h"

enum : int32_t {
    SSL_SESSION_CACHE_CAPACITY = 8,
    SSL_SESSION_HOST_MAX = 255,
    SSL_SESSION_CHAIN_MAX = 1 << 16,   // bytes of a stored chain copy
};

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
};

struct SslSessionCache {
    ListPool pool;
    int32_t capacity;
    void *owner;
    int32_t setup;                  // 1 when the pool was made
};

// 1, or 0 when the pool cannot be made.
[[nodiscard]] int SslSessionCache_Init(SslSessionCache *cache, void *owner);
// Stores a copy of the record (its chain copied) under the key, as the
// newest entry, evicting the oldest when full. 0, or -6 out of memory.
int32_t SslSessionCache_Store(SslSessionCache *cache, const char *host, uint32_t port, const SslSessionRecord *record);
// -5 without an entry; else the entry becomes the newest and the record is
// copied out with a fresh chain copy the caller frees with
// SslSessionRecord_Free. -6 out of memory (nothing copied).
int32_t SslSessionCache_Lookup(SslSessionCache *cache, const char *host, uint32_t port, SslSessionRecord *out);
void SslSessionCache_Remove(SslSessionCache *cache, const char *host, uint32_t port);
void SslSessionCache_Clear(SslSessionCache *cache);
void SslSessionCache_Destroy(SslSessionCache *cache);
// Entries held.
int32_t SslSessionCache_Count(const SslSessionCache *cache);
// Frees a record's chain copy and wipes its secret.
void SslSessionRecord_Free(SslSessionRecord *record);
// Checks the cache (for tests): 1 when its count, capacity and entries are
// sound.
int SslSessionCache_Check(SslSessionCache *cache);
