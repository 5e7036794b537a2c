// loader_cache.cpp: the caching facts of a response.
//
// Loader_EvaluateFreshness reads a response's header lines into a
// CacheControlInfo: validators (ETag, Last-Modified), the no-cache and
// no-store flags and an expiry. Expiries are set on the response's own
// clock: a server's "Expires:" is taken as a lifetime from its "Date:" and
// added to the time the response arrived, so that a server clock that is
// off does not make a response fresh or stale; without "Expires:" a tenth of
// the time since the last modification is the estimated lifetime. The info
// then moves into the job's stream (Loader_ApplyCacheControl), and the
// cache reads it back from there (LoadStream_GetCacheControl).
#include <cstdint>

#include "engine/base/status.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

// HTTP dates: any of the three forms, a text without a zone is UTC.
enum { HTTP_DATE_MODE = 6 };

static int is_zero(const DateTime &time) { return time.days == 0 && time.ms == 0; }

// The trimmed value of the first header of a table index, or 0.
static int find_header(const char *text, int32_t length, int32_t index, HeaderRange *value)
{
    HeaderCursor cursor{text, length, nullptr, 0, nullptr, 0};
    if (!Http_GetHeaderValue(&cursor, nullptr, index))
        return 0;
    *value = HeaderRange{cursor.value, cursor.value_length};
    return 1;
}

static int parse_date(const HeaderRange &value, DateTime *out)
{
    return value.length > 0 && Date_Parse(value.bytes, (size_t)value.length, HTTP_DATE_MODE, out);
}

// time + seconds, the seconds capped to what a DateTime step takes.
static DateTime plus_seconds(DateTime time, int64_t seconds)
{
    if (seconds > INT32_MAX)
        seconds = INT32_MAX;
    if (seconds < INT32_MIN)
        seconds = INT32_MIN;
    Date_AddSeconds(&time, (int32_t)seconds);
    return time;
}

static void set_expiry(CacheControlInfo *info, DateTime expiry)
{
    info->expiry = expiry;
    info->expiry_kind = EXPIRY_DATE;
}

// A copy of a header's value into *slot (replacing what it held) when the
// header is present. 0 when out of memory.
static int copy_header(const char *text, int32_t length, int32_t index, HandleString *slot,
                       HeaderRange *value)
{
    *value = HeaderRange{nullptr, 0};
    if (!find_header(text, length, index, value))
        return 1;
    HandleString copy = HStr_Create(value->bytes, value->length);
    if (!copy)
        return 0;
    Heap_FreeHandleAndBlock(*slot);
    *slot = copy;
    return 1;
}

void CacheControl_Clear(CacheControlInfo *info)
{
    Heap_FreeHandleAndBlock(info->etag);
    Heap_FreeHandleAndBlock(info->last_modified);
    *info = CacheControlInfo{};
}

// Without "Expires:": an estimate from the age of the last modification,
// else the default lifetime.
static void estimate_expiry(CacheControlInfo *info, const DateTime &now, int has_date,
                            const DateTime &date, const HeaderRange &last_modified,
                            int32_t default_lifetime, uint32_t loader_flags)
{
    DateTime modified;
    if ((loader_flags & LOADER_ESTIMATE_EXPIRY) && has_date && parse_date(last_modified, &modified)) {
        int64_t age = Date_DiffSeconds(&date, &modified);
        if (age < 0)
            age = 0;
        set_expiry(info, is_zero(now) ? DateTime{} : plus_seconds(now, age / 10));
    } else if (default_lifetime >= 0) {
        set_expiry(info, plus_seconds(now, default_lifetime));
    }
}

// "Expires:" as a lifetime from the server's "Date:" when both clocks are
// known; an unreadable date means already expired.
static void expiry_from_expires(CacheControlInfo *info, const HeaderRange &expires_text,
                                const DateTime &now, int has_date, const DateTime &date)
{
    DateTime expires;
    if (!parse_date(expires_text, &expires)) {
        set_expiry(info, now);
    } else if (!is_zero(now) && has_date) {
        int64_t lifetime = Date_DiffSeconds(&expires, &date);
        set_expiry(info, plus_seconds(now, lifetime > 0 ? lifetime : 0));
    } else {
        set_expiry(info, expires);
    }
}

// Every "Cache-Control:" line counts; of several max-age values the
// smallest holds.
static void apply_cache_control(CacheControlInfo *info, const char *text, int32_t length,
                                const DateTime &now, int has_date, const DateTime &date)
{
    HeaderCursor cursor{text, length, nullptr, 0, nullptr, 0};
    int32_t max_age = -1;
    int revalidate = 0;
    while (Http_GetHeaderValue(&cursor, nullptr, HEADER_CACHE_CONTROL)) {
        int32_t age = -1;
        int no_cache = 0, no_store = 0, must_revalidate = 0;
        Http_ParseCacheControl(cursor.value, cursor.value_length, &age, &no_cache, &no_store,
                               &must_revalidate);
        if (no_cache)
            info->flags |= STREAM_NO_CACHE;
        if (no_store)
            info->flags |= STREAM_NO_STORE;
        if (age >= 0 && (max_age < 0 || age < max_age))
            max_age = age;
        revalidate |= must_revalidate;
    }
    if (max_age >= 0) {
        if (!is_zero(now))
            set_expiry(info, plus_seconds(now, max_age));
        else if (has_date)
            set_expiry(info, plus_seconds(date, max_age));
        else
            set_expiry(info, DateTime{});
    }
    if (revalidate)
        info->expiry_kind = EXPIRY_REVALIDATE;
}

int Loader_EvaluateFreshness(CacheControlInfo *info, const char *text, int32_t length,
                             const DateTime *response_time, int32_t default_lifetime,
                             uint32_t loader_flags)
{
    DateTime now = response_time ? *response_time : DateTime{};
    HeaderRange value, last_modified;
    DateTime date{};
    int has_date = find_header(text, length, HEADER_DATE, &value) && parse_date(value, &date);
    if (!copy_header(text, length, HEADER_ETAG, &info->etag, &value) ||
        !copy_header(text, length, HEADER_LAST_MODIFIED, &info->last_modified, &last_modified)) {
        CacheControl_Clear(info);
        return ST_NO_MEMORY;
    }
    if (find_header(text, length, HEADER_EXPIRES, &value))
        expiry_from_expires(info, value, now, has_date, date);
    else
        estimate_expiry(info, now, has_date, date, last_modified, default_lifetime, loader_flags);
    if (find_header(text, length, HEADER_PRAGMA, &value) &&
        Str_EqualNoCase(value.bytes, value.length, "no-cache", 8))
        info->flags |= STREAM_NO_CACHE;
    apply_cache_control(info, text, length, now, has_date, date);
    return 0;
}

// Moves a text into a stream's slot; a missing text leaves the stream's.
static void move_text(HandleString *from, HandleString *to)
{
    if (!*from)
        return;
    Heap_FreeHandleAndBlock(*to);
    *to = *from;
    *from = nullptr;
}

// The notice bit is the loader's own bookkeeping, never a fact of the response.
static const uint32_t kFactBits = STREAM_CACHE_FACTS & ~STREAM_NOTICE_PENDING;

void Loader_ApplyCacheControl(LoadJob *job, CacheControlInfo *info)
{
    LoadStream *stream = job->stream;
    stream->flags |= info->flags & kFactBits;
    if (info->expected >= 0)
        stream->expected = info->expected;
    if (info->size_hint >= 0)
        stream->size_hint = info->size_hint;
    if (!is_zero(info->time))
        stream->time = info->time;
    if (info->expiry_kind == EXPIRY_DATE)
        stream->expiry = info->expiry;
    if (info->expiry_kind == EXPIRY_DATE || info->expiry_kind == EXPIRY_REVALIDATE)
        stream->expiry_kind = info->expiry_kind;
    move_text(&info->etag, &stream->etag);
    move_text(&info->last_modified, &stream->last_modified);
}

void LoadStream_GetCacheControl(const LoadStream *stream, CacheControlInfo *info)
{
    *info = CacheControlInfo{};
    info->flags = stream->flags & ~STREAM_NOTICE_PENDING;
    info->time = stream->time;
    info->expected = stream->expected;
    info->size_hint = stream->size_hint;
    info->media_type = stream->media_type;
    info->etag = stream->etag;
    info->last_modified = stream->last_modified;
    info->expiry = stream->expiry;
    info->expiry_kind = stream->expiry_kind;
}
