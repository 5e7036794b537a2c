// http_stream.cpp: stream records, route selection, request composition, closing and restarts.
//
// A composition resets the stream, chooses the route (direct, through the
// proxy, or through a CONNECT tunnel for https: via the proxy) and writes
// the request line and the header lines in a fixed order into
// request_text; the header block stays open (no blank line) until the
// first send step finishes it, so that the caller can still add and
// replace lines. The sending states are in http_send.cpp, the receiving
// states in http_receive.cpp.
//
// Restarts: a step restarts a request on a fresh connection (after a lost
// connection, or a failure on a reused one) only while nothing of its
// body has gone out and nothing of its response has been handed on, and
// at most HS_MAX_RESTARTS times for lost connections and HS_MAX_RETRIES
// times for reused ones; every restart rewinds the body reader. Any other
// failure goes to the caller, who decides whether to send again.
#include "engine/net/http_stream.h"

#include <cassert>

#include "engine/base/host_clock.h"
#include "engine/base/text_scan.h"
#include "engine/net/content_coding.h"
#include "engine/net/http_stream_internal.h"
#include "engine/net/load_request.h"
#include "engine/net/post_body.h"
#include "engine/net/resolver.h"
#include "engine/net/url.h"

static const char *const kMethodNames[8] = {"OPTIONS", "GET",    "HEAD",  "POST",
                                            "PUT",     "DELETE", "TRACE", "CONNECT"};
static const char *const kVersionNames[3] = {"HTTP/0.9", "HTTP/1.0", "HTTP/1.1"};

static HttpStream *lock(HeapHandle handle) { return (HttpStream *)Heap_Lock(handle); }

static int may_send(const HttpLibrary *library, int32_t index)
{
    return Http_MaskHas(library->request_header_mask, index);
}

// ---------------------------------------------------------------- shared helpers

PoolConn *hs_conn(HttpStream *s)
{
    return s->slot >= 0 ? s->library->pool.slots[s->slot].conn : nullptr;
}

void hs_event(HeapHandle handle, HttpStream *s, int32_t value)
{
    if (s->on_event.function)
        s->on_event.function(handle, s->url, value, s->on_event.data);
}

int hs_check_timeout(HttpStream *s, int32_t *time_left)
{
    *time_left = HS_NO_DEADLINE;
    if (s->slot < 0)
        return 0;
    StreamSlot *slot = &s->library->pool.slots[s->slot];
    int phase = slot->activity;
    if (phase < ACTIVITY_CONNECTING || phase > ACTIVITY_SENT || s->timeouts[phase] < 0)
        return 0;
    uint32_t now = slot->paused ? slot->pause_time : GetTickCount();
    int32_t elapsed = (int32_t)(now - slot->activity_time);
    if (elapsed < 0)
        elapsed = 0x7fffffff;
    int64_t left = (int64_t)s->timeouts[phase] - elapsed;
    if (left >= 1) {
        *time_left = (int32_t)left;
        return 0;
    }
    *time_left = 0;
    ConnPool_SetKeepAlive(&s->library->pool, s->slot, 0, -1, -1);
    static const int kCodes[3] = {HTTP_CONNECT, HTTP_RECEIVE_TIMEOUT, HTTP_SEND_TIMEOUT};
    return kCodes[phase];
}

void hs_reset_response(HttpStream *s)
{
    s->response_version = -1;
    s->status = -1;
    s->status_line_length = s->reason_offset = s->reason_length = -1;
    s->header_offset = s->header_length = s->header_block_length = -1;
    s->delivered = -1;
    s->response_text_length = 0;
    Heap_FreeHandleAndBlock(s->response_text);
    s->response_text = 0;
    ContentDecoder_Destroy(s->decoder);
    s->decoder = nullptr;
    s->flags &= ~(HS_RESPONSE_HEADERS_DONE | HS_CHUNKED | HS_LAST_CHUNK | HS_TRAILER_LINE |
                  HS_KEEP_ALIVE | HS_CLOSE_AFTER | HS_DEFLATE_CODED | HS_GZIP_CODED |
                  HS_CONTENT_CODED | HS_FRAMED_END);
    s->raw_received = 0;
    s->chunk_left = 0;
    s->content_length = -1;
    s->expected_length = -1;
}

void hs_close(HttpStream *s)
{
    if (s->slot >= 0) {
        ConnPool *pool = &s->library->pool;
        if (s->state != HS_CLOSED)
            ConnPool_SetKeepAlive(pool, s->slot, 0, -1, -1);
        ConnPool_ReleaseSlot(pool, s->slot);
        pool->slots[s->slot].flags &= ~SLOT_IN_USE;
        pool->slots[s->slot].owner = 0;
    }
    s->state = HS_CLOSED;
    s->slot = -1;
}

void hs_restart(HttpStream *s)
{
    if (s->state <= HS_SLOT)
        return;
    hs_close(s);
    s->state = HS_SLOT;
    s->sent = 0;
    s->flags &= ~HS_BODY_CUT;
    if (s->body_reader)
        PostBodyReader_Rewind(s->body_reader);
    hs_reset_response(s);
}

int hs_may_restart(const HttpStream *s, int lost)
{
    if (s->body_length >= 0 && s->sent > s->request_length)
        return 0;  // part of the body went out: the server may have acted on it
    if (s->delivered > 0)
        return 0;  // the caller already has part of this response
    return !lost || s->restarts < HS_MAX_RESTARTS;
}

int hs_valid(const HttpStream *s)
{
    if (s->state < HS_IDLE || s->state > HS_CLOSED)
        return 0;
    if (s->slot >= 0) {
        if (s->slot >= POOL_STREAM_SLOTS || !(s->library->pool.slots[s->slot].flags & SLOT_IN_USE))
            return 0;
        if (s->state < HS_ATTACH)
            return 0;
    } else if (s->slot != -1 && s->slot != -3) {
        return 0;
    } else if (s->state >= HS_ATTACH && s->state <= HS_END) {
        return 0;  // every state from attach to end holds a slot
    }
    if (s->state >= HS_COMPOSED && s->state <= HS_END && !s->request_text)
        return 0;
    if ((s->flags & HS_HEADERS_DONE) && s->request_length <= 0)
        return 0;
    int64_t total = (int64_t)s->request_length + (s->body_length > 0 ? s->body_length : 0);
    return s->sent <= total && (s->resolver_request < 0 || s->state == HS_RESOLVING);
}

// ---------------------------------------------------------------- reset

// Releases what a stream holds; a stream that still holds a pool slot
// gives it back first.
static void release_all(HttpStream *s)
{
    if (s->slot >= 0)
        hs_close(s);
    Atom *atoms[3] = {&s->url, &s->host, &s->connect_host};
    for (Atom *a : atoms) {
        if (*a)
            Atom_AddRef(*a, -1);
        *a = 0;
    }
    PostBodyReader_Free(s->body_reader);
    PostBody_Release(s->body);
    Heap_FreeHandleAndBlock(s->request_text);
    Heap_FreeHandleAndBlock(s->connect_text);
    if (s->resolver_request >= 0)
        Resolver_Abandon(s->resolver_request);
}

static void reset(HttpStream *s, int initial)
{
    if (!initial) {
        release_all(s);
    } else {
        s->response_text = 0;   // a new record: nothing to free yet
        s->decoder = nullptr;
    }
    hs_reset_response(s);   // frees the response text and the decoder
    s->state = HS_IDLE;
    s->retries = 0;
    s->restarts = 0;
    s->flags = 0;
    s->url = s->host = s->connect_host = 0;
    s->method = METHOD_GET;
    s->version = HS_HTTP_11;
    s->scheme = 0;
    s->body_length = -1;
    s->body = 0;
    s->body_reader = nullptr;
    s->request_text = s->connect_text = 0;
    s->request_length = 0;
    s->tls_options = 0;
    s->path_offset = s->path_length = 0;
    s->port = s->connect_port = -1;
    s->resolver_request = -1;
    Mem_Set(&s->address, 0, (int32_t)sizeof s->address);
    s->slot = -1;
    s->sent = 0;
    s->server_auth = s->proxy_auth = 0;
    s->interim_count = 0;
    s->timeouts[0] = s->library->timeout_connect;
    s->timeouts[1] = s->library->timeout_receive;
    s->timeouts[2] = s->library->timeout_send;
}

// ---------------------------------------------------------------- life cycle

HeapHandle HttpStream_Create(HttpLibrary *library)
{
    HeapHandle handle = Heap_AllocHandle((int64_t)sizeof(HttpStream), 1);
    if (!handle)
        return 0;
    int32_t id = ListPool_AppendPointer(&library->streams, handle);
    if (!id) {
        Heap_FreeHandleAndBlock(handle);
        return 0;
    }
    HttpStream *s = lock(handle);
    s->library = library;
    s->list_id = id;
    s->on_event = library->stream_events;
    reset(s, 1);
    Heap_Unlock(handle);
    return handle;
}

void HttpStream_Destroy(HeapHandle handle)
{
    if (!handle)
        return;
    HttpStream *s = lock(handle);
    hs_close(s);
    hs_event(handle, s, HS_EVENT_DESTROYED);
    reset(s, 0);
    ListPool_Delete(&s->library->streams, s->list_id);
    Heap_Unlock(handle);
    Heap_FreeHandleAndBlock(handle);
}

// ---------------------------------------------------------------- route selection

// 1 when the host is on the no-proxy list: an entry equal to the host, or
// a shorter entry that the host ends with right after a ".". Bytes compare
// exactly.
static int host_exempt(HttpLibrary *library, Atom host)
{
    if (!host || !library->no_proxy_hosts || Atom_Length(host) == 0)
        return 0;
    const char *h = (const char *)Heap_Lock(host) + ATOM_TEXT_OFFSET;
    int32_t hl = Atom_Length(host);
    const char *list = (const char *)Heap_Lock(library->no_proxy_hosts);
    int32_t rest = Str_Length(list), match = 0;
    while (rest > 0 && !match) {
        const void *comma = Mem_FindByte(list, ',', rest);
        int32_t n = comma ? (int32_t)((const char *)comma - list) : rest;
        const char *e = list;
        int32_t el = n;
        Str_Trim(&e, &el);
        if (el == hl)
            match = Mem_Compare(e, h, hl) == 0;
        else if (el < hl)
            match = Mem_Compare(e, h + hl - el, el) == 0 && h[hl - el - 1] == '.';
        list += n + (comma ? 1 : 0);
        rest -= n + (comma ? 1 : 0);
    }
    Heap_Unlock(library->no_proxy_hosts);
    Heap_Unlock(host);
    return match;
}

// Takes the URL, splits it and sets scheme, port, path, host and the
// connection's host and port. 0, or -6.
static int select_route(HttpStream *s, Atom url)
{
    HttpLibrary *library = s->library;
    Atom_AddRef(url, 1);
    s->url = url;
    const char *text = (const char *)Heap_Lock(url) + ATOM_TEXT_OFFSET;
    UrlParts parts;
    Url_Parse(text, Atom_Length(url), &parts);
    UrlRange scheme = parts.part[URL_SCHEME];
    s->scheme = Str_EqualNoCase(scheme.text, scheme.length, "https:", 6) ? 1 : 0;
    int32_t digits;
    int32_t port = Url_PortNumber(&parts, -1, &digits);
    if (digits > 0) {
        s->port = port;
        s->flags |= HS_EXPLICIT_PORT;
    } else {
        s->port = s->scheme ? library->https_port : library->http_port;
    }
    UrlRange path = parts.part[URL_PATH_QUERY];
    s->path_offset = (int32_t)(path.text - text);
    s->path_length = path.length;
    UrlRange host = parts.part[URL_HOST];
    if (host.length > 0)
        s->host = Atom_Intern(host.text, host.length, 0);
    Heap_Unlock(url);
    if (host.length > 0 && !s->host)
        return HTTP_NO_MEMORY;
    if (!host_exempt(library, s->host) && (library->flags & HTTP_USE_PROXY)) {
        s->connect_host = library->proxy_host;
        s->connect_port = s->scheme ? library->proxy_port_https : library->proxy_port_http;
        s->flags |= HS_VIA_PROXY;
    } else {
        s->connect_host = s->host;
        s->connect_port = s->port;
    }
    if (s->connect_host)
        Atom_AddRef(s->connect_host, 1);
    return HTTP_OK;
}

// ---------------------------------------------------------------- writing text

// Appends to one HandleString; the first failure sticks.
struct Text {
    HandleString string;
    StrBuf b;
    int ok;
};

static void text_begin(Text *t, HandleString string)
{
    t->string = string;
    StrBuf_Begin(string, &t->b);
    t->ok = 1;
}
static int text_end(Text *t)
{
    StrBuf_End(t->string, &t->b);
    return t->ok;
}
static void put(Text *t, const char *bytes, int32_t n)
{
    if (t->ok && n > 0)
        t->ok = StrBuf_AppendBytes(t->string, &t->b, bytes, n);
}
static void put_str(Text *t, const char *text) { put(t, text, Str_Length(text)); }
static void put_atom(Text *t, Atom atom)
{
    if (t->ok && atom)
        t->ok = StrBuf_AppendAtom(t->string, &t->b, atom);
}
static void put_hstr(Text *t, HandleString other)
{
    if (t->ok && other)
        t->ok = StrBuf_AppendHStr(t->string, &t->b, other);
}
static void put_int(Text *t, int32_t value)
{
    char digits[16];
    put(t, digits, Str_FromInt(digits, value));
}
// "Name: " for a header index.
static void put_name(Text *t, int32_t index)
{
    int32_t n;
    const char *name = HeaderNames_Name(index, &n);
    put(t, name, n);
    put(t, " ", 1);
}
// A whole line "Name: value" CR LF.
static void put_line(Text *t, int32_t index, const char *value)
{
    put_name(t, index);
    put_str(t, value);
    put(t, "\r\n", 2);
}

// ---------------------------------------------------------------- composing

static int contains_no_case(HandleString text, const char *needle)
{
    if (!text)
        return 0;
    const char *p = (const char *)Heap_Lock(text);
    int32_t n = Str_Length(p), k = Str_Length(needle), found = 0;
    for (int32_t i = 0; i + k <= n && !found; i++)
        found = Str_StartsWithNoCase(p + i, n - i, needle, k);
    Heap_Unlock(text);
    return found;
}

// Writes "Name: value" with the AuthCache's value for an entry. 0, -6.
static int put_credentials(Text *t, HttpStream *s, int32_t index, AuthEntryId entry,
                           const AuthChallenge *challenge, const char *method_name)
{
    HandleString value =
        AuthCache_BuildAuthorization(&s->library->auth, entry, challenge, method_name, s->url);
    if (!value)
        return HTTP_NO_MEMORY;
    if (may_send(s->library, index)) {
        put_name(t, index);
        put_hstr(t, value);
        put(t, "\r\n", 2);
    }
    Heap_FreeHandleAndBlock(value);
    return HTTP_OK;
}

// The proxy's credentials for a request through it, with their challenge.
static AuthEntryId proxy_entry(HttpStream *s, const AuthChallenge **challenge)
{
    return Http_FindAuthEntry(s->library, 1, 0, s->connect_host, s->connect_port, nullptr, 0,
                              challenge);
}

// The CONNECT request of an https: request through the proxy. 0, -6.
static int compose_connect(HttpStream *s, int16_t version)
{
    s->connect_text = HStr_Create("", 0);
    if (!s->connect_text)
        return HTTP_NO_MEMORY;
    HttpLibrary *library = s->library;
    Text t;
    text_begin(&t, s->connect_text);
    put_str(&t, "CONNECT ");
    put_atom(&t, s->host);
    put(&t, ":", 1);
    put_int(&t, s->port);
    put(&t, " ", 1);
    put_str(&t, kVersionNames[version]);
    put(&t, "\r\n", 2);
    if (may_send(library, HEADER_HOST)) {
        put_name(&t, HEADER_HOST);
        put_atom(&t, s->host);
        put(&t, ":", 1);
        put_int(&t, s->port);
        put(&t, "\r\n", 2);
    }
    if (library->user_agent && Atom_Length(library->user_agent) > 0) {
        put_name(&t, HEADER_USER_AGENT);
        put_atom(&t, library->user_agent);
        put(&t, "\r\n", 2);
    }
    const AuthChallenge *challenge;
    AuthEntryId entry = proxy_entry(s, &challenge);
    int r = HTTP_OK;
    if (entry) {
        r = put_credentials(&t, s, HEADER_PROXY_AUTHORIZATION, entry, challenge, "CONNECT");
        s->proxy_auth = entry;
    }
    put(&t, "\r\n", 2);
    return text_end(&t) && r == HTTP_OK ? HTTP_OK : HTTP_NO_MEMORY;
}

// 1 when the bytes hold no control byte and no space: nothing that could
// end the request line or start another line.
static int is_clean_target(const char *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if ((uint8_t)text[i] <= ' ' || (uint8_t)text[i] == 0x7f)
            return 0;
    return 1;
}

// The request line; the target is the path with query, absolute for a
// plain request through the proxy. 0, -6, or -1 when the target or host
// holds a control byte or a space, or the port is above 65535.
static int compose_request_line(HttpStream *s, Text *t)
{
    const char *url = (const char *)Heap_Lock(s->url) + ATOM_TEXT_OFFSET;
    int clean = is_clean_target(url + s->path_offset, s->path_length) &&
                (!s->host || is_clean_target(Atom_Text(s->host), Atom_Length(s->host)));
    Heap_Unlock(s->url);
    if (!clean || s->port > 65535)   // a larger port would be cut to 16 bits at connect
        return HTTP_FAILED;
    put_str(t, kMethodNames[s->method]);
    put(t, " ", 1);
    if (s->scheme == 0 && (s->flags & HS_VIA_PROXY)) {
        put_str(t, "http://");
        put_atom(t, s->host);
        if (s->flags & HS_EXPLICIT_PORT) {
            put(t, ":", 1);
            put_int(t, s->port);
        }
    }
    if (s->path_length > 0) {
        const char *text = (const char *)Heap_Lock(s->url) + ATOM_TEXT_OFFSET;
        put(t, text + s->path_offset, s->path_length);
        Heap_Unlock(s->url);
    } else {
        put(t, "/", 1);  // an empty path asks for the root
    }
    put(t, " ", 1);
    put_str(t, kVersionNames[s->version]);
    put(t, "\r\n", 2);
    return t->ok ? HTTP_OK : HTTP_NO_MEMORY;
}

// Host and User-Agent (the caller's own User-Agent line wins).
static void compose_identity(HttpStream *s, Text *t, HandleString extra)
{
    HttpLibrary *library = s->library;
    if (may_send(library, HEADER_HOST)) {
        put_name(t, HEADER_HOST);
        put_atom(t, s->host);
        if (s->flags & HS_EXPLICIT_PORT) {
            put(t, ":", 1);
            put_int(t, s->port);
        }
        put(t, "\r\n", 2);
    }
    if (library->user_agent && Atom_Length(library->user_agent) > 0 &&
        !contains_no_case(extra, "User-Agent:") && may_send(library, HEADER_USER_AGENT)) {
        put_name(t, HEADER_USER_AGENT);
        put_atom(t, library->user_agent);
        put(t, "\r\n", 2);
    }
}

// The server's credentials for the URL's directory and, for a plain
// request through the proxy, the proxy's. 0, or -6. *digest tells whether
// either answers a Digest challenge (such requests are not pipelined).
static int compose_credentials(HttpStream *s, Text *t, int *digest)
{
    const char *method = kMethodNames[s->method];
    const AuthChallenge *challenge;
    AuthEntryId entry = (s->flags & HS_NO_CACHED_CREDENTIALS)
                            ? 0
                            : Http_FindAuthEntry(s->library, 0, s->url, 0, 0, nullptr, 0, &challenge);
    if (entry) {
        if (put_credentials(t, s, HEADER_AUTHORIZATION, entry, challenge, method))
            return HTTP_NO_MEMORY;
        s->server_auth = entry;
        *digest |= challenge && challenge->scheme == AUTH_SCHEME_DIGEST;
    }
    if (s->scheme != 0 || !(s->flags & HS_VIA_PROXY))
        return HTTP_OK;
    entry = proxy_entry(s, &challenge);
    if (entry) {
        if (put_credentials(t, s, HEADER_PROXY_AUTHORIZATION, entry, challenge, method))
            return HTTP_NO_MEMORY;
        s->proxy_auth = entry;
        *digest |= challenge && challenge->scheme == AUTH_SCHEME_DIGEST;
    }
    return HTTP_OK;
}

// Cache directives, persistence and the codings accepted.
static void compose_directives(HttpStream *s, Text *t, int32_t cache_mode)
{
    HttpLibrary *library = s->library;
    int http11 = s->version == HS_HTTP_11;
    if (cache_mode == HS_CACHE_REVALIDATE && http11 && may_send(library, HEADER_CACHE_CONTROL))
        put_line(t, HEADER_CACHE_CONTROL, "max-age=0");
    if (cache_mode == HS_CACHE_REVALIDATE && !http11 && may_send(library, HEADER_PRAGMA))
        put_line(t, HEADER_PRAGMA, "no-cache");
    if (cache_mode == HS_CACHE_RELOAD && may_send(library, HEADER_PRAGMA))
        put_line(t, HEADER_PRAGMA, "no-cache");
    if (cache_mode == HS_CACHE_RELOAD && http11 && may_send(library, HEADER_CACHE_CONTROL))
        put_line(t, HEADER_CACHE_CONTROL, "no-cache");
    if (s->scheme == 1 || !(s->flags & HS_VIA_PROXY)) {
        if (may_send(library, HEADER_CONNECTION))
            put_line(t, HEADER_CONNECTION, "Keep-Alive");
    } else if ((library->flags & HTTP_PROXY_KEEP_ALIVE) &&
               may_send(library, HEADER_PROXY_CONNECTION)) {
        put_line(t, HEADER_PROXY_CONNECTION, "Keep-Alive");
    }
    if (may_send(library, HEADER_ACCEPT_ENCODING))
        put_line(t, HEADER_ACCEPT_ENCODING, "deflate, gzip");
}

// The header lines after the request line, in their fixed order.
static int compose_headers(HttpStream *s, Text *t, HandleString extra, int32_t cache_mode,
                           int may_pipeline)
{
    put_hstr(t, s->library->default_headers);
    compose_identity(s, t, extra);
    int digest = 0;
    if (compose_credentials(s, t, &digest) != HTTP_OK)
        return HTTP_NO_MEMORY;
    compose_directives(s, t, cache_mode);
    put_hstr(t, extra);
    int32_t m = s->method;
    if (may_pipeline == 1 && s->scheme == 0 && m != METHOD_POST && m != METHOD_CONNECT && !digest)
        s->flags |= HS_MAY_PIPELINE;
    else
        s->flags &= ~HS_MAY_PIPELINE;
    return t->ok ? HTTP_OK : HTTP_NO_MEMORY;
}

static int compose(HeapHandle handle, HttpStream *s, int32_t method, Atom url, HandleString extra,
                   int16_t version, int32_t cache_mode, int may_pipeline, uint32_t tls_options)
{
    uint32_t kept = s->flags & HS_NO_CACHED_CREDENTIALS;
    reset(s, 0);
    s->flags |= kept;
    s->method = method;
    s->request_text = HStr_Create("", 0);
    if (!s->request_text || select_route(s, url) != HTTP_OK)
        return HTTP_NO_MEMORY;
    HttpLibrary *library = s->library;
    if ((s->flags & HS_VIA_PROXY) && !(library->flags & HTTP_HTTP11_OVER_PROXY))
        version = HS_HTTP_10;
    s->tls_options = tls_options;
    if (s->scheme == 1 && (s->flags & HS_VIA_PROXY) && compose_connect(s, version) != HTTP_OK)
        return HTTP_NO_MEMORY;
    s->version = version;
    Text t;
    text_begin(&t, s->request_text);
    int r = compose_request_line(s, &t);
    s->state = HS_COMPOSED;
    if (r == HTTP_OK && library->max_request_line > 0 && t.b.length > library->max_request_line)
        r = HTTP_LINE_TOO_LONG;
    if (r == HTTP_OK)
        r = compose_headers(s, &t, extra, cache_mode, may_pipeline);
    if (!text_end(&t) && r == HTTP_OK)
        r = HTTP_NO_MEMORY;
    if (r == HTTP_OK)
        hs_event(handle, s, HS_EVENT_COMPOSED);
    return r;
}

int Http_BuildRequestHeaders(HeapHandle handle, int32_t method, Atom url,
                             HandleString extra_headers, int16_t version, int32_t cache_mode,
                             int may_pipeline, uint32_t tls_options)
{
    if (!handle || !url || method < METHOD_OPTIONS || method > METHOD_CONNECT ||
        version < HS_HTTP_09 || version > HS_HTTP_11)
        return HTTP_FAILED;
    HttpStream *s = lock(handle);
    int r = compose(handle, s, method, url, extra_headers, version, cache_mode, may_pipeline,
                    tls_options);
    Heap_Unlock(handle);
    return r;
}

int HttpStream_Open(HeapHandle handle, int32_t method, Atom url, HandleString extra_headers,
                    Atom referer, int16_t version, uint32_t tls_options)
{
    int r = Http_BuildRequestHeaders(handle, method, url, extra_headers, version,
                                     HS_CACHE_REVALIDATE, 0, tls_options);
    if (r != HTTP_OK)
        return r;
    HttpStream *s = lock(handle);
    HttpLibrary *library = s->library;
    int secure = s->scheme == 1;
    Heap_Unlock(handle);
    if ((library->flags & HTTP_SEND_REFERER) && referer && Atom_Length(referer) > 0) {
        Atom sent = nullptr;
        if (Url_RefererFor(nullptr, referer, url, &sent) != 0)
            return HTTP_NO_MEMORY;
        int ok = 1;
        if (sent) {
            const char *text = (const char *)Heap_Lock(sent) + ATOM_TEXT_OFFSET;
            ok = HttpStream_SetHeader(handle, HEADER_REFERER, text, Atom_Length(sent));
            Heap_Unlock(sent);
            Atom_AddRef(sent, -1);
        }
        if (!ok)
            return HTTP_NO_MEMORY;
    }
    if (library->flags & HTTP_SEND_COOKIES) {
        HandleString cookie = Http_GetCookieHeader(library, url, secure);
        int ok = HttpStream_SetHeaderHStr(handle, HEADER_COOKIE, cookie);
        Heap_FreeHandleAndBlock(cookie);
        if (!ok)
            return HTTP_NO_MEMORY;
    }
    return HTTP_OK;
}

// ---------------------------------------------------------------- header lines

// The first header line (after the request line) named by the header
// index: its offset and its length with its CR LF; 0 none.
static int find_line(HandleString text, int32_t index, int32_t *start, int32_t *length)
{
    int32_t name_length;
    const char *name = HeaderNames_Name(index, &name_length);
    const char *p = (const char *)Heap_Lock(text);
    int32_t n = Str_Length(p), found = 0;
    const void *first = Mem_FindByte(p, '\n', n);
    int32_t at = first ? (int32_t)((const char *)first - p) + 1 : n;
    while (at < n && !found) {
        const void *lf = Mem_FindByte(p + at, '\n', n - at);
        int32_t end = lf ? (int32_t)((const char *)lf - p) + 1 : n;
        if (Str_StartsWithNoCase(p + at, end - at, name, name_length)) {
            *start = at;
            *length = end - at;
            found = 1;
        }
        at = end;
    }
    Heap_Unlock(text);
    return found;
}

int HttpStream_SetHeader(HeapHandle handle, int32_t index, const char *value, int32_t length)
{
    int32_t name_length;
    if (!HeaderNames_Name(index, &name_length))
        return 0;
    HttpStream *s = lock(handle);
    int ok = s->request_text && !(s->flags & HS_HEADERS_DONE);
    int32_t start, line;
    while (ok && find_line(s->request_text, index, &start, &line))
        HStr_Delete(s->request_text, start, line);
    if (ok && value && may_send(s->library, index)) {
        Text t;
        text_begin(&t, s->request_text);
        put_name(&t, index);
        put(&t, value, length);
        put(&t, "\r\n", 2);
        ok = text_end(&t);
    }
    Heap_Unlock(handle);
    return ok;
}

int HttpStream_SetHeaderHStr(HeapHandle handle, int32_t index, HandleString value)
{
    if (!value)
        return 1;
    const char *text = (const char *)Heap_Lock(value);
    int ok = HttpStream_SetHeader(handle, index, text, Str_Length(text));
    Heap_Unlock(value);
    return ok;
}

// Finishing the header block (state 2): the body's Content-Type and
// Content-Length unless the caller gave them, then the blank line.
int hs_finish_headers(HttpStream *s)
{
    if (s->flags & HS_HEADERS_DONE) {
        s->state = HS_ADDRESS;
        return HTTP_IN_PROGRESS;
    }
    HttpLibrary *library = s->library;
    int32_t start, line;
    int has_type = find_line(s->request_text, HEADER_CONTENT_TYPE, &start, &line);
    int has_length = find_line(s->request_text, HEADER_CONTENT_LENGTH, &start, &line);
    Text t;
    text_begin(&t, s->request_text);
    if (s->body_length >= 0 && !has_type) {
        if (!(s->flags & HS_FORM_BODY)) {
            put_str(&t, "Content-Type: multipart/form-data; boundary=");
            put_hstr(&t, s->body_reader->boundary);
            put(&t, "\r\n", 2);
        } else if (may_send(library, HEADER_CONTENT_TYPE)) {
            put_line(&t, HEADER_CONTENT_TYPE, (s->flags & HS_PLAIN_TEXT_BODY)
                                                  ? "text/plain"
                                                  : "application/x-www-form-urlencoded");
        }
    }
    if (s->body_length >= 0 && !has_length && may_send(library, HEADER_CONTENT_LENGTH)) {
        put_name(&t, HEADER_CONTENT_LENGTH);
        put_int(&t, s->body_length);
        put(&t, "\r\n", 2);
    }
    put(&t, "\r\n", 2);
    int32_t length = t.b.length;
    if (!text_end(&t))
        return HTTP_NO_MEMORY;
    s->request_length = length;
    s->flags |= HS_HEADERS_DONE;
    s->state = HS_ADDRESS;
    return HTTP_IN_PROGRESS;
}

// ---------------------------------------------------------------- bodies

int HttpStream_SetPostBody(HeapHandle handle, HeapHandle body)
{
    if (!body)
        return HTTP_NO_BODY;
    PostBodyReader *reader = PostBodyReader_Create(body);
    if (!reader)
        return HTTP_NO_MEMORY;
    int32_t length = PostBodyReader_Measure(reader);
    HttpStream *s = lock(handle);
    int32_t limit = s->library->max_request_body;
    int r = length == HTTP_NO_MEMORY ? HTTP_NO_MEMORY
            : length < 0             ? HTTP_FAILED
            : limit > 0 && limit < length ? HTTP_BODY_TOO_LARGE
                                          : HTTP_OK;
    if (r != HTTP_OK) {
        PostBodyReader_Free(reader);
        Heap_Unlock(handle);
        return r;
    }
    PostBodyReader_Free(s->body_reader);
    PostBody_Release(s->body);
    PostBody_AddRef(body);
    s->body = body;
    s->body_reader = reader;
    s->body_length = length;
    uint32_t kind = ((const PostBody *)Heap_Lock(body))->kind;
    Heap_Unlock(body);
    s->flags &= ~(HS_FORM_BODY | HS_PLAIN_TEXT_BODY);
    if (kind != POST_KIND_MULTIPART)
        s->flags |= HS_FORM_BODY;
    if (kind == POST_KIND_PLAIN)
        s->flags |= HS_PLAIN_TEXT_BODY;
    Heap_Unlock(handle);
    return HTTP_OK;
}

// ---------------------------------------------------------------- closing, restarts, timers

void HttpStream_Close(HeapHandle handle)
{
    HttpStream *s = lock(handle);
    hs_close(s);
    Heap_Unlock(handle);
}

void HttpStream_Restart(HeapHandle handle)
{
    HttpStream *s = lock(handle);
    hs_restart(s);
    Heap_Unlock(handle);
}

void HttpStream_ResumeTimer(HeapHandle handle)
{
    HttpStream *s = lock(handle);
    if (s->slot >= 0) {
        StreamSlot *slot = &s->library->pool.slots[s->slot];
        if (slot->paused) {
            slot->paused = 0;
            slot->activity_time += GetTickCount() - slot->pause_time;
        }
    }
    Heap_Unlock(handle);
}

CertList *HttpStream_GetServerCertificates(HeapHandle handle)
{
    HttpStream *s = lock(handle);
    PoolConn *c = hs_conn(s);
    CertList *chain = nullptr;
    if (c && (c->flags & CONN_TLS) && c->table->tls_info) {
        TlsInfo info;
        Mem_Set(&info, 0, (int32_t)sizeof info);
        info.mask = TLS_INFO_CHAIN;
        if (c->table->tls_info(c->table->slots, c->socket, &info) == 0 &&
            (info.mask & TLS_INFO_CHAIN))
            chain = info.chain;
    }
    Heap_Unlock(handle);
    return chain;
}

uint32_t HttpStream_GetTlsVersion(HeapHandle handle)
{
    HttpStream *s = lock(handle);
    PoolConn *c = hs_conn(s);
    uint32_t version = 0;
    if (c && (c->flags & CONN_TLS) && c->table->tls_info) {
        TlsInfo info;
        Mem_Set(&info, 0, (int32_t)sizeof info);
        info.mask = TLS_INFO_VERSION;
        if (c->table->tls_info(c->table->slots, c->socket, &info) == 0 && (info.mask & TLS_INFO_VERSION))
            version = (uint32_t)info.major << 8 | info.minor;
    }
    Heap_Unlock(handle);
    return version;
}
