// cache_decisions.h: what the http handler asks of the HTTP cache.
//
// Whether a LoadJob is answered from the NetContext's HttpCache, validated
// against the server (If-None-Match / If-Modified-Since, or Range and
// If-Range to complete an incomplete copy) or fetched; the cache operation
// table (HttpCacheOps) through which the handler and the engine's cache
// services reach the cache; whether a finished response is kept; and the
// writing of the cache's index when the loader is idle.
//
// An HttpJob names its entry by a kind (CACHE_ENTRY_*) and an id. Only
// kinds whose low 16 bits are 2 belong to the HttpCache. Memory and disk
// entries are held through their key {URL, method, body} (a use count
// taken with Cache_Touch); in-use entries directly by id.
#pragma once

#include <cstdint>

#include "engine/net/http_handler.h"

// Lookup options of HttpHandler_CheckCache.
enum : uint32_t {
    CACHE_LOOKUP_LENIENT = 1,      // accept no-cache and must-revalidate entries as they are
    CACHE_LOOKUP_ALIASES = 2,      // follow the redirect table
    CACHE_LOOKUP_SKIP = 4,         // do not look up (a first answer could not be used)
};

// Decisions of HttpHandler_CheckCache.
enum : int {
    CACHE_DECIDE_FETCH = 0,
    CACHE_DECIDE_VALIDATE = 1,
    CACHE_DECIDE_SERVE = 2,
    CACHE_DECIDE_FAIL = 3,         // cache only, and nothing cached
};

// Control bits of an entry's caching facts as the decisions read them.
enum : uint32_t {
    CACHE_CONTROL_NO_CACHE = 0x2,
    CACHE_CONTROL_INCOMPLETE = 0x10,
    CACHE_CONTROL_VALIDATED = 0x20,   // bound by a 304 or 206: served in CACHE_MODE_NORMAL
    CACHE_CONTROL_STALE = 0x80,       // not fresh even before its expiry
};

// The operation table Net_Init installs in net->cache_ops.
extern const HttpCacheOps HttpHandler_CacheOps;

// Decides for {URL, method, body} in a cache mode (CACHE_MODE_*) with
// CACHE_LOOKUP_* options: CACHE_DECIDE_*; the entry's kind and id go out
// for validate and serve (else 0).
int HttpHandler_CheckCache(NetContext *net, HttpJob *job, Atom url, int32_t method, HeapHandle body,
                           uint32_t cache_mode, uint32_t options, uint32_t *kind_out,
                           int32_t *id_out);
// Holds the validation texts of the entry and a use of it (HJ_VALIDATING):
// 0 (also when the entry has nothing to validate with: nothing is held);
// -5 no use of the entry could be taken; -6 out of memory (nothing held).
[[nodiscard]] int HttpJob_PrepareValidation(HttpJob *job, uint32_t kind, int32_t id);

// The operations, in slot order (see HttpCacheOps).
int HttpHandler_CacheLookup(HttpJob *job, Atom url, int32_t method, HeapHandle body,
                            uint32_t options, int32_t *id_out, uint32_t *kind_out);
int HttpHandler_CacheControl(HttpJob *job, uint32_t kind, int32_t id, CacheControlInfo *out);
void HttpHandler_CacheControlDone(HttpJob *job, CacheControlInfo *info);
int HttpHandler_CacheRelease(HttpJob *job, int32_t delta, int32_t *out);
int HttpHandler_CacheStore(HttpJob *job, uint32_t option, int mark);
void HttpHandler_CacheRemove(HttpJob *job);
void HttpHandler_StoreResponse(HttpJob *job);
int32_t HttpHandler_NextTimeout(HttpJob *job);

// Writes the cache's index when it changed (the loader's idle notice).
void HttpHandler_FlushCacheIndex(const SchemeHandlerOps *record);
