// cache_decisions.cpp: the http handler's decisions over the HTTP cache.
//
// HttpHandler_CheckCache chooses between fetching, validating and serving
// a stored copy from the entry's caching facts and the request's cache
// mode; HttpJob_PrepareValidation turns an entry into the texts of a
// conditional or range request; the operation table binds, releases,
// removes and registers entries of the NetContext's HttpCache for the
// handler and the engine's cache services; HttpHandler_StoreResponse
// decides whether a finished response is kept.
//
// Divisions: helpers; the operation table; the decisions; storing.
#include "engine/net/cache_decisions.h"

#include "engine/base/dates.h"
#include "engine/base/status.h"
#include "engine/net/cache_index.h"
#include "engine/net/http_cache.h"
#include "engine/net/load_request.h"

// ---------------------------------------------------------------- helpers

static HttpCache *cache_of(const HttpJob *hj) { return &hj->net->cache; }

// The key borrows the job's url, method and body. CacheRelease, CacheStore and CacheRemove build
// it afresh on each call, so it follows whatever url the job holds at that moment.
static CacheKey job_key(const HttpJob *hj) { return CacheKey{hj->url, hj->method, hj->job->body}; }

// Only the low 16 bits are compared, so kinds that differ above them pass alike.
static int is_http_cache_kind(uint32_t kind) { return (kind & 0xffff) == CACHE_KIND_HTTP; }

static uint32_t cache_mode(const HttpJob *hj) { return hj->request_flags & REQUEST_CACHE_MODE; }

// Memory and disk entries are reached through the redirect table for
// cache-only loads and loads from the history (the lookup did the same).
static int uses_aliases(const HttpJob *hj)
{
    return (hj->request_flags & REQUEST_LOOKUP_OPTIONS) || cache_mode(hj) == CACHE_MODE_ONLY;
}

static int url_is_https(Atom url)
{
    return Str_StartsWithNoCase(Atom_Text(url), Atom_Length(url), "https:", 6);
}

// Accepts an empty slot and leaves null behind, so PrepareValidation can run it over all its
// texts, filled or not.
static void free_text(HandleString *text)
{
    if (*text)
        Heap_FreeHandleAndBlock(*text);
    *text = nullptr;
}

// A copy of a lent text, or 0. *ok becomes 0 when the copy failed.
static HandleString copy_text(HandleString source, int *ok)
{
    // A missing text is not a failure: *ok stays as it was, which lets the caller tell an absent
    // header from lack of memory.
    if (!source)
        return nullptr;
    const char *bytes = (const char *)Heap_Lock(source);
    HandleString copy = HStr_Create(bytes, Str_Length(bytes));
    Heap_Unlock(source);
    if (!copy)
        *ok = 0;
    return copy;
}

// "bytes=" N "-".
static HandleString range_text(int32_t from)
{
    // The digits come out lowest first and are then written back in reverse: 1500 is gathered as
    // 0, 0, 5, 1 and gives "bytes=1500-". The do loop gives 0 its one digit. The longest result is
    // 6 + 10 + 1 = 17 characters, within the 24.
    char text[24] = "bytes=";
    char digits[12];
    int32_t n = 0;
    uint32_t value = (uint32_t)from;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value);
    int32_t length = 6;
    while (n > 0)
        text[length++] = digits[--n];
    text[length++] = '-';
    return HStr_Create(text, length);
}

// ---------------------------------------------------------------- the operation table

int HttpHandler_CacheLookup(HttpJob *hj, Atom url, int32_t method, HeapHandle body, uint32_t options,
                            int32_t *id_out, uint32_t *kind_out)
{
    CacheKey key = {url, method, body};
    uint32_t kind = CACHE_ENTRY_NONE;
    int32_t id = Cache_Lookup(cache_of(hj), (options & CACHE_LOOKUP_ALIASES) != 0, &key, &kind);
    *id_out = id;
    *kind_out = id ? kind : CACHE_ENTRY_NONE;
    return id != 0;
}

int HttpHandler_CacheControl(HttpJob *hj, uint32_t kind, int32_t id, CacheControlInfo *out)
{
    *out = CacheControlInfo{};
    // These defaults are what the caller reads when the kind is not the HTTP cache's or the id is
    // 0; the call returns 1 even then.
    out->expected = -1;
    out->size_hint = -1;
    out->media_type = -2;
    if (is_http_cache_kind(kind) && id)
        Cache_GetEntryControl(cache_of(hj), kind, id, out);
    return 1;
}

// The texts of a copied record are the cache's (lent): nothing to give back.
void HttpHandler_CacheControlDone(HttpJob *, CacheControlInfo *) {}

// Changes the use count by delta, so a positive delta takes a use, as PrepareValidation does with
// 1. An entry in use is reached by its id; any other kind is looked up again by the job's key, and
// *out = 1 reports that route.
int HttpHandler_CacheRelease(HttpJob *hj, int32_t delta, int32_t *out)
{
    *out = 0;
    if (!is_http_cache_kind(hj->entry_kind) || !hj->entry_id)
        return 0;
    if (hj->entry_kind == CACHE_ENTRY_IN_USE) {
        Cache_ReleaseEntry(cache_of(hj), hj->entry_id, delta);
        return 1;
    }
    *out = 1;
    CacheKey key = job_key(hj);
    return Cache_Touch(cache_of(hj), &key, delta, uses_aliases(hj));
}

// Binds the job to the entry named by entry_kind and entry_id. A memory or disk entry is first
// taken into use under the job's key, which yields a new id. Returns 0 on success, else a status.
int HttpHandler_CacheStore(HttpJob *hj, uint32_t option, int mark)
{
    LoadJob *job = hj->job;
    if (hj->entry_kind == CACHE_ENTRY_IN_USE && hj->entry_id) {
        Cache_AttachJob(cache_of(hj), hj->entry_id, job, option != 0);
    } else if (hj->entry_kind == CACHE_ENTRY_MEMORY || hj->entry_kind == CACHE_ENTRY_DISK) {
        CacheKey key = job_key(hj);
        int32_t id = 0;
        int status = Cache_Take(cache_of(hj), &key, &id, job, option != 0);
        // On failure entry_kind and entry_id still name the memory or disk entry.
        if (status != 0)
            return status;
        hj->entry_kind = CACHE_ENTRY_IN_USE;
        hj->entry_id = id;
    } else {
        return ST_NOT_FOUND;
    }
    // Reached only after the binding succeeded, so a failed one never sets the flag.
    if (mark)
        job->stream->flags |= STREAM_BOUND_BY_VALIDATION;
    return 0;
}

void HttpHandler_CacheRemove(HttpJob *hj)
{
    CacheKey key = job_key(hj);
    Cache_RemoveUnused(cache_of(hj), &key);
}

int32_t HttpHandler_NextTimeout(HttpJob *) { return LOADER_NO_DEADLINE; }

// The initialisers are positional and must follow the member order of HttpCacheOps. CheckCache and
// PrepareValidation call through net->cache_ops rather than naming these functions.
const HttpCacheOps HttpHandler_CacheOps = {
    HttpHandler_CacheLookup,  HttpHandler_CacheControl, HttpHandler_CacheControlDone,
    HttpHandler_CacheRelease, HttpHandler_CacheStore,   HttpHandler_CacheRemove,
    HttpHandler_StoreResponse, HttpHandler_NextTimeout,
};

void HttpHandler_FlushCacheIndex(const SchemeHandlerOps *record)
{
    // The cast holds only for a record that lies at the very start of a NetContext.
    NetContext *net = (NetContext *)record;
    Cache_WriteIndex(&net->cache.disk);
}

// ---------------------------------------------------------------- the decisions

// A found entry's answer by its facts (the entry exists and counts).
static int decide(uint32_t mode, uint32_t options, const CacheControlInfo &info)
{
    // Comes before every other test: a cache-only load may not go to the network, so even an
    // incomplete or stale entry is served.
    if (mode == CACHE_MODE_ONLY)
        return CACHE_DECIDE_SERVE;
    // The lenient option waives only the revalidate expiry; an incomplete entry is still
    // validated. Both tests precede CACHE_MODE_PREFER, which otherwise serves entries of any age.
    int must_revalidate = !(options & CACHE_LOOKUP_LENIENT) && info.expiry_kind == EXPIRY_REVALIDATE;
    if ((info.flags & CACHE_CONTROL_INCOMPLETE) || must_revalidate)
        return CACHE_DECIDE_VALIDATE;
    if (mode == CACHE_MODE_PREFER)
        return CACHE_DECIDE_SERVE;
    if (mode == CACHE_MODE_NORMAL && (info.flags & CACHE_CONTROL_VALIDATED))
        return CACHE_DECIDE_SERVE;
    if (mode == CACHE_MODE_REVALIDATE)
        return CACHE_DECIDE_VALIDATE;
    DateTime now;
    // The expiry moment itself still counts as fresh: an entry expiring at 12:00:00 is served at
    // 12:00:00 and validated once the clock is past it. If the clock cannot be read, the entry is
    // validated.
    if (!(info.flags & CACHE_CONTROL_STALE) && info.expiry_kind == EXPIRY_DATE && Date_Now(&now) &&
        Date_Compare(&now, &info.expiry, DATE_LESS_EQUAL))
        return CACHE_DECIDE_SERVE;
    return CACHE_DECIDE_VALIDATE;
}

int HttpHandler_CheckCache(NetContext *net, HttpJob *hj, Atom url, int32_t method, HeapHandle body,
                           uint32_t mode, uint32_t options, uint32_t *kind_out, int32_t *id_out)
{
    *kind_out = CACHE_ENTRY_NONE;
    *id_out = 0;
    if (mode == CACHE_MODE_BYPASS || mode == CACHE_MODE_BYPASS_ALT)
        return CACHE_DECIDE_FETCH;
    if (mode != CACHE_MODE_PREFER && mode != CACHE_MODE_ONLY && url_is_https(url) &&
        !(net->flags & NET_CACHE_HTTPS))
        return CACHE_DECIDE_FETCH;
    uint32_t kind = CACHE_ENTRY_NONE;
    int32_t id = 0;
    CacheControlInfo info{};
    int found = 0;
    if (!(options & CACHE_LOOKUP_SKIP) &&
        net->cache_ops.lookup(hj, url, method, body, options & CACHE_LOOKUP_ALIASES, &id, &kind)) {
        found = 1;
        net->cache_ops.control(hj, kind, id, &info);
        // A no-cache entry counts as not found, so the result is a plain fetch and not a
        // validation. Cache-only loads keep it, since they would otherwise fail.
        if (!(options & CACHE_LOOKUP_LENIENT) && (info.flags & CACHE_CONTROL_NO_CACHE) &&
            mode != CACHE_MODE_ONLY)
            found = 0;
    }
    int decision = found ? decide(mode, options, info)
                         : mode == CACHE_MODE_ONLY ? CACHE_DECIDE_FAIL : CACHE_DECIDE_FETCH;
    if (found)
        net->cache_ops.control_done(hj, &info);
    // A POST is never sent as a conditional request; it is fetched anew.
    if (decision == CACHE_DECIDE_VALIDATE && method == METHOD_POST)
        decision = CACHE_DECIDE_FETCH;
    // For a fetch or a failure the outputs keep CACHE_ENTRY_NONE and 0, even when the lookup found
    // an entry.
    if (decision == CACHE_DECIDE_VALIDATE || decision == CACHE_DECIDE_SERVE) {
        *kind_out = kind;
        *id_out = id;
    }
    return decision;
}

int HttpJob_PrepareValidation(HttpJob *hj, uint32_t kind, int32_t id)
{
    NetContext *net = hj->net;
    CacheControlInfo info;
    net->cache_ops.control(hj, kind, id, &info);
    HandleString texts[HJ_VALIDATION_TEXTS] = {};
    int ok = 1;
    // A complete entry is validated by its etag and its date, whichever exist. An incomplete one
    // asks for the rest: with expected 1500 the range is "bytes=1500-", guarded by the etag or,
    // without one, the date. With expected 0 or less no text is made.
    if (!(info.flags & CACHE_CONTROL_INCOMPLETE)) {
        texts[HJ_IF_NONE_MATCH] = copy_text(info.etag, &ok);
        texts[HJ_IF_MODIFIED_SINCE] = copy_text(info.last_modified, &ok);
    } else if (info.expected > 0) {
        texts[HJ_IF_RANGE] = copy_text(info.etag ? info.etag : info.last_modified, &ok);
        texts[HJ_RANGE] = range_text(info.expected);
        ok = ok && texts[HJ_RANGE];
    }
    // The info's texts are only lent, so the copies above have to be made before this call.
    net->cache_ops.control_done(hj, &info);
    int nothing = 1;
    for (HandleString text : texts)
        nothing = nothing && !text;
    if (!ok || nothing) {
        // Nothing to validate with: the request goes out as an ordinary fetch.
        for (HandleString &text : texts)
            free_text(&text);
        return ok ? 0 : ST_NO_MEMORY;
    }
    // The release operation finds the entry through these two fields, so they are set first and
    // reset if no use could be taken.
    hj->entry_kind = kind;
    hj->entry_id = id;
    int32_t out = 0;
    if (!net->cache_ops.release(hj, 1, &out)) {
        hj->entry_kind = CACHE_ENTRY_NONE;
        hj->entry_id = 0;
        for (HandleString &text : texts)
            free_text(&text);
        return ST_NOT_FOUND;
    }
    // Ownership of the texts passes to hj only here; each earlier exit has freed them.
    for (int i = 0; i < HJ_VALIDATION_TEXTS; i++)
        hj->validation[i] = texts[i];
    hj->flags |= HJ_VALIDATING;
    return 0;
}

// ---------------------------------------------------------------- storing

void HttpHandler_StoreResponse(HttpJob *hj)
{
    LoadJob *job = hj->job;
    uint32_t kind = hj->entry_kind;
    // An entry already in use is not registered again.
    if (!(job->flags & JOB_HAS_DATA) ||
        (kind != CACHE_ENTRY_NONE && kind != CACHE_ENTRY_MEMORY && kind != CACHE_ENTRY_DISK))
        return;
    LoadStream *ls = job->stream;
    int finished = hj->state == HJ_FINISHED || hj->state == HJ_FAILED;
    int good_status = hj->status == 200 || hj->status == 206 || hj->status == 304;
    // Set before the exits below, so a response that is not stored is marked too. A finished 404
    // is marked, for example, while an incomplete body escapes this mark only if HJ_RANGES is set.
    if (hj->state == HJ_WAIT || (finished && !good_status) || ls->received <= 0 ||
        ((ls->flags & STREAM_BODY_INCOMPLETE) && !(hj->flags & HJ_RANGES)))
        ls->flags |= STREAM_NOT_REUSABLE;
    if (hj->flags & HJ_NO_STORE_AUTH)
        return;
    if (hj->request_flags & REQUEST_DO_NOT_STORE)
        return;
    if (!(hj->net->flags & NET_KEEP_AUTH) && (hj->flags & HJ_CODED) &&
        (ls->flags & STREAM_BODY_INCOMPLETE))
        return;
    // Runs while entry_kind and entry_id still hold their old values; a successful registration
    // overwrites them.
    HttpJob_ReleaseValidation(hj);
    // A refused store (out of memory) leaves the response delivered but not kept.
    int32_t id = Cache_RegisterResponse(&hj->net->cache, job);
    if (id) {
        hj->entry_kind = CACHE_ENTRY_IN_USE;
        hj->entry_id = id;
    }
}
