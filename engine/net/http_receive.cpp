// http_receive.cpp: the receiving states of an HttpStream, the raw body reader and the driver.
//
// States and what each one guarantees on leaving it:
//  14 first bytes  -> 16: bytes of the response are buffered.
//  16 status line  -> 17: response_text holds the status line and the
//                     header block up to its blank line, and only those
//                     bytes were consumed; -> 18 for an HTTP/0.9 answer
//                     (no status line: the rest of the connection is the body).
//                     The block is searched for its end in new bytes only
//                     and may not pass HS_MAX_RESPONSE_TEXT (nor may the
//                     trailers added later).
//  17 header block -> 18: the transport's header lines took effect (length,
//                     transfer and content coding, persistence, cookies,
//                     authentication info) and a decoder exists; -> 15 for
//                     an interim 1xx (every one but 101, which fails).
//  15 interim      -> 16: the interim answer is forgotten.
//  18 body         -> 19: the body is complete (Content-Length reached, the
//                     last chunk and its trailer read, the connection's end,
//                     or the decoder's end).
//  19 end          -> 20: the pipeline's receive turns moved up. A body
//                     that ended before its framing did (a decoder that
//                     reached the end of the coded data first) leaves bytes
//                     on the connection: it is then not kept alive.
// All reads go through the stream's pool slot, whose connection buffers up
// to 2048 received bytes; a response consumes exactly its own bytes, so the
// next pipelined response stays untouched. Byte counts are 64-bit.
#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/net/content_coding.h"
#include "engine/net/header_values.h"
#include "engine/net/http_stream_internal.h"
#include "engine/net/load_request.h"

static ConnPool *pool_of(HttpStream *s) { return &s->library->pool; }

static int would_block(int r) { return r == HTTP_IN_PROGRESS || r == HTTP_WAITING; }

// Grows response_text to hold `length` bytes and a NUL, doubling its size,
// so that a block read in many pieces is copied a bounded number of times. 1, 0.
static int reserve_text(HttpStream *s, int32_t length)
{
    int64_t need = (int64_t)length + 1;
    if (!s->response_text) {
        s->response_text = Heap_AllocHandle(need > HS_RESPONSE_STEP ? need : (int64_t)HS_RESPONSE_STEP, 0);
        return s->response_text != 0;
    }
    int64_t size = Heap_HandleSize(s->response_text);
    if (size >= need)
        return 1;
    while (size < need)
        size *= 2;
    return Heap_ResizeHandle(s->response_text, size);
}

// Appends bytes (which must not lie in a movable block) to response_text:
// 0, -6, or HTTP_RESPONSE_TOO_BIG when the text would pass its limit (the
// connection is then not kept: the rest of the response stays unread).
static int append_text(HttpStream *s, const char *bytes, int32_t n)
{
    if (s->response_text_length + (int64_t)n > HS_MAX_RESPONSE_TEXT) {
        ConnPool_SetKeepAlive(pool_of(s), s->slot, 0, -1, -1);
        s->flags &= ~HS_KEEP_ALIVE;
        return HTTP_RESPONSE_TOO_BIG;
    }
    if (!reserve_text(s, s->response_text_length + n))
        return HTTP_NO_MEMORY;
    char *text = (char *)Heap_Lock(s->response_text);
    Mem_Copy(text + s->response_text_length, bytes, n);
    s->response_text_length += n;
    text[s->response_text_length] = 0;
    Heap_Unlock(s->response_text);
    return HTTP_OK;
}

// ---------------------------------------------------------------- small parsers

int Http_IsStatusLine(const char *text, int32_t length)
{
    if (length < 9 || !Str_StartsWithNoCase(text, length, "HTTP/1.", 7))
        return 0;
    int32_t i = 7;
    if (!Char_Is((uint8_t)text[i], CC_DIGIT))
        return 0;
    while (i < length && Char_Is((uint8_t)text[i], CC_DIGIT))
        i++;
    return i < length && Char_Is((uint8_t)text[i], CC_BLANK | CC_CONTROL);
}

// Splits at blanks and commas; calls back with each token. The callback
// answers 0 to stop.
template <typename F>
static void each_token(const char *p, int32_t n, F f)
{
    int32_t i = 0;
    while (i < n) {
        while (i < n && (p[i] == ',' || Char_Is((uint8_t)p[i], CC_SPACE_OR_CONTROL)))
            i++;
        int32_t start = i;
        while (i < n && p[i] != ',' && !Char_Is((uint8_t)p[i], CC_SPACE_OR_CONTROL))
            i++;
        if (i > start && !f(p + start, i - start, i))
            return;
    }
}

void Http_ParseKeepAlive(const char *value, int32_t length, int32_t *timeout_out,
                         int32_t *maxreq_out)
{
    *timeout_out = *maxreq_out = -1;
    each_token(value, length, [&](const char *t, int32_t n, int32_t) {
        if (Str_StartsWithNoCase(t, n, "timeout=", 8)) {
            int64_t v = Http_LeadingDecimal(t + 8, n - 8, 0x7fffffff);
            if (v >= 0) {
                int64_t ms = v * 1000 - 500;
                *timeout_out = (int32_t)(ms > 0x7fffffff ? 0x7fffffff : ms);
            }
        } else if (Str_StartsWithNoCase(t, n, "maxreq=", 7)) {
            int64_t v = Http_LeadingDecimal(t + 7, n - 7, 0x7fffffff);
            if (v >= 0)
                *maxreq_out = (int32_t)v;
        }
        return 1;
    });
}

// ---------------------------------------------------------------- raw body

static void put_count(int32_t *count_out, int32_t count) { *count_out = count; }

// A body delimited by Content-Length or by the connection's end.
static int read_plain(HttpStream *s, char *buffer, int32_t size, int32_t *count_out)
{
    ConnPool *pool = pool_of(s);
    int32_t limit = size;
    if (s->content_length >= 0 && s->content_length - s->raw_received < limit)
        limit = (int32_t)(s->content_length - s->raw_received);
    int32_t r = 0;
    if (limit > 0 && buffer) {
        char *destination = buffer;
        r = ConnPool_Recv(pool, s->slot, &destination, limit, RECV_COPY);
    } else if (limit > 0) {
        char *held;
        r = ConnPool_Recv(pool, s->slot, &held, limit, 0);
        if (r > 0)
            ConnPool_Consume(pool, s->slot, r);
    }
    if (r == 0) {
        if (s->delivered < s->expected_length)
            return HTTP_READ;  // the connection ended early
        // Over TLS only the server's close_notify ends such a body: a bare
        // TCP close may be anyone's, so the body is not known to be whole.
        if (s->content_length < 0 && ConnPool_EndWasCut(pool, s->slot))
            return HTTP_TLS_TRUNCATED;
        if (s->content_length < 0 || s->raw_received >= s->content_length)
            s->flags |= HS_FRAMED_END;
        s->state = HS_END;
        return HTTP_IN_PROGRESS;
    }
    if (r < 0)
        return r;
    s->raw_received += r;
    s->delivered += r;
    put_count(count_out, r);
    if (s->content_length >= 0 && s->raw_received >= s->content_length)
        s->flags |= HS_FRAMED_END;
    if (!(s->flags & HS_CONTENT_CODED) && s->expected_length >= 0 &&
        s->delivered >= s->expected_length)
        s->state = HS_END;
    return HTTP_IN_PROGRESS;
}

// The first complete line of the held bytes: 1 with its length and the
// length of its break; 0 when none is complete (a break at the very end
// counts as incomplete: the other half of a CR LF may follow).
static int find_line(const char *p, int32_t n, int32_t *line, int32_t *brk)
{
    int32_t i = 0;
    while (i < n && p[i] != '\r' && p[i] != '\n')
        i++;
    if (i >= n - 1)
        return 0;
    *line = i;
    *brk = p[i] == '\r' && p[i + 1] == '\n' ? 2 : 1;
    return 1;
}

// A chunk-size line: hexadecimal before any ";", blanks around it allowed;
// at most 2^63-1, else -1.
static int64_t parse_chunk_size(const char *p, int32_t n)
{
    const void *semicolon = Mem_FindByte(p, ';', n);
    if (semicolon)
        n = (int32_t)((const char *)semicolon - p);
    Str_Trim(&p, &n);
    if (n < 1)
        return -1;
    int64_t value = 0;
    for (int32_t i = 0; i < n; i++) {
        int d = Char_Is((uint8_t)p[i], CC_HEX) ? Num_DigitValue((uint8_t)p[i]) : -1;
        if (d < 0 || value > (INT64_MAX - d) / 16)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

// Copies up to want bytes of a chunk (or of a trailer line, into
// response_text). The bytes read, 0 when the connection ended, or a code.
static int32_t take_chunk_bytes(HttpStream *s, char *buffer, int32_t want)
{
    ConnPool *pool = pool_of(s);
    if (buffer && !(s->flags & HS_TRAILER_LINE)) {
        char *destination = buffer;
        return ConnPool_Recv(pool, s->slot, &destination, want, RECV_COPY);
    }
    char *held;
    int32_t r = ConnPool_Recv(pool, s->slot, &held, want, 0);
    if (r > 0 && (s->flags & HS_TRAILER_LINE)) {
        int appended = append_text(s, held, r);
        if (appended != HTTP_OK)
            return appended;
    }
    if (r > 0)
        ConnPool_Consume(pool, s->slot, r);
    return r;
}

// The next line of a chunked body is needed: 1 with it (pointer into the
// connection buffer), or 0 with *result set.
static int next_line(HttpStream *s, char **p, int32_t *line, int32_t *brk, int *result)
{
    ConnPool *pool = pool_of(s);
    int32_t n = ConnPool_Recv(pool, s->slot, p, HS_PEEK_BYTES, 0);
    for (int pass = 0; pass < 2; pass++) {
        if (n <= 0) {
            *result = n == 0 ? HTTP_READ : n;
            return 0;
        }
        if (find_line(*p, n, line, brk))
            return 1;
        if (n >= POOL_BUFFER_BYTES) {
            *result = HTTP_FAILED;  // a line that long is refused
            return 0;
        }
        PoolConn *c = hs_conn(s);
        if (!c || (c->flags & CONN_DEAD)) {
            *result = HTTP_READ;
            return 0;
        }
        n = ConnPool_Recv(pool, s->slot, p, HS_PEEK_BYTES, RECV_READ_MORE);
    }
    *result = HTTP_IN_PROGRESS;  // still no whole line: call again
    return 0;
}

static int read_chunked(HttpStream *s, char *buffer, int32_t size, int32_t *count_out)
{
    ConnPool *pool = pool_of(s);
    int32_t got = 0;
    while (got < size) {
        if (s->chunk_left > 0) {
            int32_t want = size - got < s->chunk_left ? size - got : (int32_t)s->chunk_left;
            int32_t r = take_chunk_bytes(s, buffer ? buffer + got : nullptr, want);
            if (r <= 0) {
                put_count(count_out, got);
                return r == 0 ? HTTP_READ : got > 0 && would_block(r) ? HTTP_IN_PROGRESS : r;
            }
            if (!(s->flags & HS_TRAILER_LINE)) {
                got += r;
                if (!(s->flags & HS_CONTENT_CODED))
                    s->delivered += r;
            }
            s->chunk_left -= r;
            if (s->chunk_left == 0)
                s->flags &= ~HS_TRAILER_LINE;
            continue;
        }
        char *p;
        int32_t line, brk;
        int result;
        if (!next_line(s, &p, &line, &brk, &result)) {
            put_count(count_out, got);
            return got > 0 && would_block(result) ? HTTP_IN_PROGRESS : result;
        }
        if (line == 0) {
            ConnPool_Consume(pool, s->slot, brk);
            if (s->flags & HS_LAST_CHUNK) {
                s->flags |= HS_FRAMED_END;
                s->state = HS_END;
                break;
            }
            continue;
        }
        if (s->flags & HS_LAST_CHUNK) {  // a trailer line, copied by the chunk step
            s->chunk_left = line + brk;
            s->flags |= HS_TRAILER_LINE;
            continue;
        }
        int64_t chunk = parse_chunk_size(p, line);
        if (chunk < 0) {
            put_count(count_out, got);
            return HTTP_FAILED;
        }
        ConnPool_Consume(pool, s->slot, line + brk);
        if (chunk == 0)
            s->flags |= HS_LAST_CHUNK;
        else
            s->chunk_left = chunk;
    }
    put_count(count_out, got);
    return HTTP_IN_PROGRESS;
}

int Http_ReadBody(HttpStream *s, char *buffer, int32_t size, int32_t *count_out)
{
    *count_out = 0;
    if (s->flags & HS_CHUNKED)
        return read_chunked(s, buffer, size, count_out);
    return read_plain(s, buffer, size, count_out);
}

// The stream as the content decoders see it.
static int source_read(void *stream, char *buffer, int32_t size, int32_t *count)
{
    return Http_ReadBody((HttpStream *)stream, buffer, size, count);
}
static int source_state(void *stream) { return ((HttpStream *)stream)->state; }
static void source_set_state(void *stream, int state)
{
    ((HttpStream *)stream)->state = (int16_t)state;
}

// ---------------------------------------------------------------- status line (16)

// No status line: an HTTP/0.9 answer whose body is the rest of the
// connection, unless this connection answered with status lines before.
static int begin_http09(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    PoolConn *c = hs_conn(s);
    int16_t *version = &s->library->conn_version[c - pool->conns];
    s->flags &= ~HS_CHUNKED;
    s->response_version = HS_HTTP_09;
    s->delivered = 0;
    s->raw_received = 0;
    s->state = HS_BODY;
    if (*version > 0) {
        ConnPool_SetKeepAlive(pool, s->slot, 0, -1, -1);
        s->flags &= ~HS_KEEP_ALIVE;
        return HTTP_CONNECTION_LOST;  // garbage: send the request again elsewhere
    }
    *version = HS_HTTP_09;
    s->decoder = ContentDecoder_Create(CODING_IDENTITY);
    if (!s->decoder)
        return HTTP_NO_MEMORY;
    s->flags |= HS_RESPONSE_HEADERS_DONE;
    return HTTP_IN_PROGRESS;
}

// Before the first byte of response_text: skips blanks and decides between
// a status line and HTTP/0.9. 1 when response_text was made (the status
// line is next in the buffer), else 0 with *result.
static int start_response(HttpStream *s, int *result)
{
    ConnPool *pool = pool_of(s);
    for (int look = 0;; look++) {
        char *p;
        uint32_t mode = look ? (uint32_t)RECV_READ_MORE : 0u;
        int32_t n = ConnPool_Recv(pool, s->slot, &p, HS_PEEK_BYTES, mode);
        if (n < 1) {
            *result = n == 0 ? HTTP_READ : n;
            return 0;
        }
        int32_t skip = 0;
        while (skip < n && Char_Is((uint8_t)p[skip], CC_SPACE_OR_CONTROL))
            skip++;
        int status_line = n - skip > 8 && Http_IsStatusLine(p + skip, n - skip);
        ConnPool_Consume(pool, s->slot, skip);
        if (status_line) {
            if (!reserve_text(s, 0)) {
                *result = HTTP_NO_MEMORY;
                return 0;
            }
            return 1;
        }
        if (n - skip > 8) {
            *result = begin_http09(s);
            return 0;
        }
        if (look > 0) {
            PoolConn *c = hs_conn(s);
            *result = !c                      ? (int)HTTP_FAILED
                      : (c->flags & CONN_DEAD) ? (int)HTTP_READ
                                               : (int)HTTP_IN_PROGRESS;
            return 0;
        }
    }
}

static int state_status_line(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    if (!s->response_text) {
        int result;
        if (!start_response(s, &result))
            return result;
    }
    // Takes what the connection has until the block ends or nothing more came.
    int32_t before, end;
    for (;;) {
        char *p;
        int32_t n = ConnPool_Recv(pool, s->slot, &p, HS_PEEK_BYTES, 0);
        if (n < 1)
            return n == 0 ? HTTP_READ : n;
        before = s->response_text_length;
        int appended = append_text(s, p, n);
        if (appended != HTTP_OK)
            return appended;
        const char *text = (const char *)Heap_Lock(s->response_text);
        end = Http_FindHeaderEnd(text, s->response_text_length, before);
        Heap_Unlock(s->response_text);
        if (end >= 0)
            break;
        ConnPool_Consume(pool, s->slot, n);
    }
    assert(end > before);
    ConnPool_Consume(pool, s->slot, end - before);
    s->header_block_length = end;
    s->response_text_length = end;
    if (!Heap_ResizeHandle(s->response_text, (int64_t)end + 1))
        return HTTP_NO_MEMORY;
    ((char *)Heap_Lock(s->response_text))[end] = 0;
    Heap_Unlock(s->response_text);
    s->delivered = 0;
    s->state = HS_HEADER_BLOCK;
    return HTTP_IN_PROGRESS;
}

// ---------------------------------------------------------------- header block (17)

// What the header lines said, gathered while response_text is locked.
struct HeaderScan {
    int result;             // 0, or the first failure (-1, -6) to report after the block
    int32_t ka_timeout;     // a Keep-Alive line's parameters, -1 none
    int32_t ka_max;
    int64_t length_seen;    // the Content-Length of an earlier line, -1 none
    int transfer_coded;     // 1 after a Transfer-Encoding line: Content-Length is ignored
    int length_malformed;   // 1 after a malformed Content-Length value: the length stays unknown
};

// 1 for an interim answer that another answer follows: 1xx but 101.
static int is_interim(int status) { return status >= 100 && status < 200 && status != 101; }

static void keep(HttpStream *s, int persistent, int32_t timeout, int32_t max)
{
    ConnPool_SetKeepAlive(pool_of(s), s->slot, persistent, timeout, max);
    if (persistent)
        s->flags |= HS_KEEP_ALIVE;
    else
        s->flags &= ~HS_KEEP_ALIVE;
}

static void header_connection(HttpStream *s, HeaderScan *scan, const char *v, int32_t n)
{
    while (n > 0) {
        const void *comma = Mem_FindByte(v, ',', n);
        int32_t k = comma ? (int32_t)((const char *)comma - v) : n;
        const char *t = v;
        int32_t tl = k;
        Str_Trim(&t, &tl);
        if (Str_EqualNoCase(t, tl, "close", 5)) {
            keep(s, 0, -1, -1);
            s->flags |= HS_CLOSE_AFTER;
        } else if (Str_EqualNoCase(t, tl, "Keep-Alive", 10)) {
            keep(s, 1, scan->ka_timeout, scan->ka_max);
        }
        v += k + (comma ? 1 : 0);
        n -= k + (comma ? 1 : 0);
    }
}

static void header_proxy_connection(HttpStream *s, const char *v, int32_t n)
{
    each_token(v, n, [&](const char *t, int32_t tl, int32_t end) {
        if (Str_EqualNoCase(t, tl, "close", 5)) {
            keep(s, 0, -1, -1);
            s->flags |= HS_CLOSE_AFTER;
        } else if (Str_EqualNoCase(t, tl, "Keep-Alive", 10)) {
            int32_t timeout, max;
            Http_ParseKeepAlive(v + end, n - end, &timeout, &max);
            keep(s, 1, timeout, max);
        }
        return 1;
    });
}

// The coding a name gives (gzip, x-gzip, deflate), or -1.
static int32_t coding_kind(const char *v, int32_t n)
{
    return Str_StartsWithNoCase(v, n, "gzip", 4) || Str_StartsWithNoCase(v, n, "x-gzip", 6)
               ? CODING_GZIP
           : Str_StartsWithNoCase(v, n, "deflate", 7) ? CODING_DEFLATE
                                                      : -1;
}

// Makes the decoder of a content or transfer coding. One coding is decoded;
// a second one on top of the first cannot be, and fails the response.
static void apply_coding(HttpStream *s, HeaderScan *scan, int32_t kind)
{
    if (kind < 0)
        return;
    if ((s->flags & HS_CONTENT_CODED) && scan->result == 0)
        scan->result = HTTP_FAILED;
    ContentDecoder_Destroy(s->decoder);
    s->decoder = nullptr;
    s->flags = (s->flags & ~(HS_GZIP_CODED | HS_DEFLATE_CODED)) | HS_CONTENT_CODED;
    if (s->flags & HS_NO_DECODING)
        return;
    s->decoder = ContentDecoder_Create(kind);
    if (!s->decoder && scan->result == 0)
        scan->result = HTTP_NO_MEMORY;
    s->flags |= kind == CODING_GZIP ? HS_GZIP_CODED : HS_DEFLATE_CODED;
    s->expected_length = -1;
}

static void header_content_encoding(HttpStream *s, HeaderScan *scan, const char *v, int32_t n)
{
    apply_coding(s, scan, coding_kind(v, n));
}

// Transfer-Encoding: the codings in the order applied. A final "chunked"
// is the framing, undone first; a coding before it is decoded after. A
// list that does not end in "chunked" leaves the body to the connection's
// end. "identity" stands for nothing; any other coding fails the response.
// Content-Length does not count beside it.
static void header_transfer_encoding(HttpStream *s, HeaderScan *scan, const char *v, int32_t n)
{
    int chunked_last = 0;
    each_token(v, n, [&](const char *t, int32_t tl, int32_t) {
        chunked_last = Str_EqualNoCase(t, tl, "chunked", 7);
        if (chunked_last || Str_EqualNoCase(t, tl, "identity", 8))
            return 1;
        int32_t kind = coding_kind(t, tl);
        if (kind < 0 && scan->result == 0)
            scan->result = HTTP_FAILED;
        apply_coding(s, scan, kind);
        return 1;
    });
    scan->transfer_coded = 1;
    s->expected_length = -1;
    s->content_length = -1;
    if (chunked_last) {
        s->flags = (s->flags & ~(HS_LAST_CHUNK | HS_TRAILER_LINE)) | HS_CHUNKED;
        s->chunk_left = 0;
    }
}

// Content-Length: one number up to 2^63-1, or a list of equal numbers (RFC
// 9110 8.6; a repeated line counts as part of the list). Numbers that
// differ fail the response; a malformed value leaves the length unknown,
// so that the body ends with the connection.
static void header_content_length(HttpStream *s, HeaderScan *scan, const char *v, int32_t n)
{
    int64_t length = scan->length_seen;
    int malformed = 0;
    each_token(v, n, [&](const char *t, int32_t tl, int32_t) {
        int64_t value;
        if (!Http_ParseDecimal(t, tl, &value))
            malformed = 1;
        else if (length >= 0 && value != length && scan->result == 0)
            scan->result = HTTP_FAILED;
        else
            length = value;
        return 1;
    });
    scan->length_seen = length;
    // A malformed value anywhere, on this line or another, leaves the
    // length unknown whatever the order of the lines.
    scan->length_malformed |= malformed;
    s->content_length = scan->length_malformed ? -1 : length;
    if (!(s->flags & (HS_GZIP_CODED | HS_DEFLATE_CODED)))
        s->expected_length = s->content_length;
}

static void header_line(HttpStream *s, HeaderScan *scan, int32_t index, const char *v, int32_t n)
{
    HttpLibrary *library = s->library;
    switch (index) {
    case HEADER_SET_COOKIE: {
        int r = Cookie_Accept(&library->cookies, s->url, v, n);
        if ((r == HTTP_FAILED || r == HTTP_NO_MEMORY) && scan->result == 0)
            scan->result = r;
        break;
    }
    case HEADER_CONNECTION:
        header_connection(s, scan, v, n);
        break;
    case HEADER_TRANSFER_ENCODING:
        header_transfer_encoding(s, scan, v, n);
        break;
    case HEADER_KEEP_ALIVE:
        Http_ParseKeepAlive(v, n, &scan->ka_timeout, &scan->ka_max);
        if (s->flags & HS_KEEP_ALIVE)
            keep(s, 1, scan->ka_timeout, scan->ka_max);
        break;
    case HEADER_PROXY_CONNECTION:
        if (library->flags & HTTP_PROXY_KEEP_ALIVE)
            header_proxy_connection(s, v, n);
        break;
    case HEADER_AUTHENTICATION_INFO:
    case HEADER_PROXY_AUTHENTICATION_INFO: {
        AuthEntryId entry = index == HEADER_AUTHENTICATION_INFO ? s->server_auth : s->proxy_auth;
        if (entry && !AuthCache_TakeNextNonce(&library->auth, entry, v, n) && scan->result == 0)
            scan->result = HTTP_FAILED;
        break;
    }
    case HEADER_CONTENT_ENCODING:
        header_content_encoding(s, scan, v, n);
        break;
    case HEADER_CONTENT_LENGTH:
        if (n > 0 && !scan->transfer_coded)
            header_content_length(s, scan, v, n);
        break;
    default:
        break;
    }
}

// Status line fields: version, code, reason. 0, or -1 for a line without
// a break or without a three-digit code.
static int parse_status_line(HttpStream *s, const char *text, int32_t length)
{
    int32_t end = 0;
    while (end < length && text[end] != '\r' && text[end] != '\n')
        end++;
    if (end == length)
        return HTTP_FAILED;
    int32_t brk = text[end] == '\r' && end + 1 < length && text[end + 1] == '\n' ? 2 : 1;
    s->status_line_length = s->header_offset = end + brk;
    s->header_length = length - s->status_line_length;
    if (Str_StartsWithNoCase(text, end, "HTTP/1.0", 8))
        s->response_version = HS_HTTP_10;
    else if (Str_StartsWithNoCase(text, end, "HTTP/1.1", 8) ||
             (end > 7 && Http_IsStatusLine(text, length)))
        s->response_version = HS_HTTP_11;
    int32_t i = 0;
    while (i < end && !Char_Is((uint8_t)text[i], CC_BLANK | CC_TAB))
        i++;
    while (i < end && Char_Is((uint8_t)text[i], CC_BLANK | CC_TAB))
        i++;
    int64_t code;
    if (end - i < 3 || !Http_ParseDecimal(text + i, 3, &code))
        return HTTP_FAILED;
    s->status = (int16_t)code;
    while (i < end && !Char_Is((uint8_t)text[i], CC_BLANK | CC_TAB))
        i++;
    while (i < end && Char_Is((uint8_t)text[i], CC_BLANK | CC_TAB))
        i++;
    s->reason_offset = i;
    s->reason_length = end - i;
    return HTTP_OK;
}

// Walks the header lines after the status line.
static void scan_headers(HttpStream *s, HeaderScan *scan, const char *text, int32_t length)
{
    HeaderCursor cursor;
    Mem_Set(&cursor, 0, (int32_t)sizeof cursor);
    cursor.rest = text + s->status_line_length;
    cursor.rest_length = length - s->status_line_length;
    while (Http_NextHeaderField(&cursor)) {
        int32_t index = HeaderNames_Find(cursor.name, cursor.name_length);
        if (index >= 0 && Http_MaskHas(s->library->response_header_mask, index))
            header_line(s, scan, index, cursor.value, cursor.value_length);
    }
}

// Whether the connection serves another request after this response.
static void decide_persistence(HttpStream *s, HeaderScan *scan)
{
    PoolConn *c = hs_conn(s);
    int coded = (s->flags & (HS_CHUNKED | HS_CONTENT_CODED)) != 0;
    int framed = (s->flags & HS_CHUNKED) || s->content_length >= 0 || s->expected_length == 0;
    int http11 = s->response_version == HS_HTTP_11;
    if (is_interim(s->status) || s->status == 304) {
        if ((s->flags & HS_CHUNKED) && c && c->held >= 5 &&
            Mem_Compare(c->buffer + c->read_position, "0\r\n\r\n", 5) == 0) {
            ConnPool_Consume(pool_of(s), s->slot, 5);  // an empty chunked body: it is all read
            s->flags &= ~HS_CHUNKED;
            s->expected_length = 0;
        } else if (coded || s->expected_length > 0) {
            keep(s, 0, -1, -1);  // a body where none is allowed
            if (s->expected_length > 0)
                s->expected_length = 0;
            if (is_interim(s->status) && scan->result == 0)
                scan->result = HTTP_FAILED;
        } else {
            s->expected_length = 0;
            if (http11 && !(s->flags & (HS_CLOSE_AFTER | HS_KEEP_ALIVE)))
                keep(s, 1, -1, -1);
        }
    } else if (!framed) {
        keep(s, 0, -1, -1);  // the body ends with the connection
    } else if (!http11 && !(s->flags & HS_KEEP_ALIVE)) {
        keep(s, 0, -1, -1);
    } else if (http11 && !(s->flags & (HS_CLOSE_AFTER | HS_KEEP_ALIVE))) {
        keep(s, 1, -1, -1);
    }
    // A connection whose request body was cut short, or whose proxy refused
    // the tunnel, must not carry another request.
    if ((s->flags & HS_BODY_CUT) || (c && (c->flags & (CONN_PROXY_AUTH | CONN_TUNNEL_REFUSED))))
        keep(s, 0, -1, -1);
}

// Credentials the server (401) or the proxy (407) refused are not offered again.
static void drop_refused_credentials(HttpStream *s)
{
    HttpLibrary *library = s->library;
    if (s->status == 401 && s->server_auth) {
        if (Http_FindAuthEntry(library, 0, s->url, 0, 0, nullptr, 0, nullptr) == s->server_auth) {
            AuthCache_Deactivate(&library->auth, s->server_auth);
            s->server_auth = 0;
        }
    } else if (s->status == 407 && s->proxy_auth) {
        if (Http_FindAuthEntry(library, 1, 0, s->connect_host, s->connect_port, nullptr, 0,
                               nullptr) == s->proxy_auth) {
            AuthCache_Deactivate(&library->auth, s->proxy_auth);
            s->proxy_auth = 0;
        }
    }
}

static int state_header_block(HttpStream *s)
{
    int32_t length = s->response_text_length;
    if (Http_UnfoldHeaders(s->response_text, &length) != 0)
        return HTTP_NO_MEMORY;
    char *text = (char *)Heap_Lock(s->response_text);
    int32_t at = 0;
    while (at + 4 <= length && !Str_StartsWithNoCase(text + at, length - at, "HTTP", 4))
        at++;
    if (at > 0 && at + 4 <= length) {
        Mem_Move(text, text + at, length - at);
        length -= at;
        text[length] = 0;
    }
    s->response_text_length = s->header_block_length = length;
    int r = parse_status_line(s, text, length);
    if (r != HTTP_OK) {
        Heap_Unlock(s->response_text);
        return r;
    }
    PoolConn *c = hs_conn(s);
    if (c)
        s->library->conn_version[c - pool_of(s)->conns] = s->response_version;
    s->expected_length = -1;
    s->flags &= ~(HS_CHUNKED | HS_KEEP_ALIVE | HS_CLOSE_AFTER);
    HeaderScan scan = {0, -1, -1, -1, 0, 0};
    scan_headers(s, &scan, text, length);
    Heap_Unlock(s->response_text);
    if (!s->decoder) {
        s->decoder = ContentDecoder_Create(CODING_IDENTITY);
        if (!s->decoder)
            return HTTP_NO_MEMORY;
    }
    if (s->method == METHOD_HEAD) {  // the answer to HEAD never has a body
        s->flags &= ~HS_CHUNKED;
        s->expected_length = 0;
    }
    if (s->status == 204 && s->expected_length < 0)
        s->expected_length = 0;
    decide_persistence(s, &scan);
    drop_refused_credentials(s);
    if (s->status == 304 && s->expected_length < 0)
        s->expected_length = 0;
    if (s->status == 101 && scan.result == 0) {
        keep(s, 0, -1, -1);  // no upgrade was asked for: what follows is no HTTP
        scan.result = HTTP_FAILED;
    }
    if (scan.result != 0)
        return scan.result;
    if (is_interim(s->status)) {
        s->state = HS_INTERIM;
    } else {
        s->state = HS_BODY;
        s->flags |= HS_RESPONSE_HEADERS_DONE;
        s->raw_received = (s->flags & HS_CHUNKED) ? -1 : 0;
    }
    return HTTP_IN_PROGRESS;
}

// ---------------------------------------------------------------- the other states

static int state_first_bytes(HttpStream *s)
{
    char *p;
    int32_t n = ConnPool_Recv(pool_of(s), s->slot, &p, HS_PEEK_BYTES, 0);
    if (n < 1)
        return n == 0 ? HTTP_READ : n;
    s->state = HS_STATUS_LINE;
    return HTTP_IN_PROGRESS;
}

// An interim answer reaches this state only without a body (the header
// step refuses one, or reads an empty chunked one whatever its content
// coding), so nothing is left of it on the connection.
static int state_interim(HttpStream *s)
{
    assert(s->expected_length == 0 && !(s->flags & HS_CHUNKED));
    hs_reset_response(s);
    s->interim_count++;
    s->state = HS_STATUS_LINE;
    return HTTP_IN_PROGRESS;
}

static int state_body(HttpStream *s, char *buffer, int32_t size, int32_t *count)
{
    if (size < 1)
        return HTTP_IN_PROGRESS;
    if (s->expected_length == 0) {
        s->flags |= HS_FRAMED_END;
        s->state = HS_END;
        return HTTP_IN_PROGRESS;
    }
    ContentSource source = {s, source_read, source_state, source_set_state};
    return s->decoder->ops->read(s->decoder, &source, buffer, size, count);
}

static int state_end(HttpStream *s)
{
    ConnPool *pool = pool_of(s);
    if (!(s->flags & HS_FRAMED_END))
        keep(s, 0, -1, -1);  // bytes of this response are left unread: never reuse
    ConnPool_FinishResponse(pool, s->slot);
    StreamSlot *slot = &pool->slots[s->slot];
    slot->paused = 0;
    slot->activity = ACTIVITY_NONE;
    if (s->expected_length < 0)
        s->expected_length = s->delivered;
    s->state = HS_CLOSED;
    return HTTP_OK;
}

int hs_receive_state(HttpStream *s, char *buffer, int32_t size, int32_t *count)
{
    *count = 0;
    if (s->slot < 0)
        return HTTP_FAILED;
    if (s->library->pool.slots[s->slot].flags & SLOT_RECONNECT)
        return HTTP_CONNECTION_LOST;
    switch (s->state) {
    case HS_FIRST_BYTES: return state_first_bytes(s);
    case HS_INTERIM: return state_interim(s);
    case HS_STATUS_LINE: return state_status_line(s);
    case HS_HEADER_BLOCK: return state_header_block(s);
    case HS_BODY: return state_body(s, buffer, size, count);
    case HS_END: return state_end(s);
    default: return HTTP_FAILED;
    }
}

// ---------------------------------------------------------------- the driver

static int after_receive(HttpStream *s, int r)
{
    if (s->state < HS_BODY) {
        if (r == HTTP_CONNECTION_LOST) {
            if (!hs_may_restart(s, 1))
                return r;
            s->restarts++;
            hs_restart(s);
            return HTTP_IN_PROGRESS;
        }
        if (r == HTTP_READ) {
            PoolConn *c = hs_conn(s);
            if (c && (c->flags & CONN_PERSISTENT) && s->retries++ < HS_MAX_RETRIES &&
                hs_may_restart(s, 0)) {
                hs_restart(s);
                return HTTP_IN_PROGRESS;
            }
        }
        return r;
    }
    if (r == HTTP_CONNECTION_LOST && s->state == HS_BODY && hs_may_restart(s, 1)) {
        s->restarts++;
        hs_restart(s);
        return HTTP_IN_PROGRESS;
    }
    if (r == HTTP_CONNECTION_LOST && s->state >= HS_END)
        return HTTP_FAILED;
    return r;
}

int HttpStream_ReceiveStep(HeapHandle handle, char *buffer, int32_t size, int32_t *count_out,
                           int32_t *time_left_out)
{
    *count_out = 0;
    HttpStream *s = (HttpStream *)Heap_Lock(handle);
    assert(hs_valid(s));
    int32_t left = HS_NO_DEADLINE;
    int r = HTTP_OK;
    while (s->state >= HS_FIRST_BYTES && s->state <= HS_END) {
        r = hs_check_timeout(s, &left);
        if (r != 0)
            break;
        int16_t before = s->state;
        int32_t count = 0;
        r = hs_receive_state(s, buffer, size, &count);
        *count_out += count;
        if (r == HTTP_OK || r == HTTP_IN_PROGRESS || r == HTTP_WAITING) {
            int t = hs_check_timeout(s, &left);
            if (t != 0)
                r = t;
        }
        if (s->state != before)
            hs_event(handle, s, s->state);
        if (s->state == before || r != HTTP_IN_PROGRESS)
            break;
        if (s->state == HS_STATUS_LINE || s->state == HS_BODY || s->state == HS_CLOSED)
            break;
    }
    r = after_receive(s, r);
    assert(hs_valid(s));
    *time_left_out = left;
    Heap_Unlock(handle);
    return r;
}

// ---------------------------------------------------------------- header look-up

int HttpStream_GetResponseHeader(HeapHandle handle, int32_t index, int32_t from,
                                 int32_t *offset_out, int32_t *length_out)
{
    HttpStream *s = (HttpStream *)Heap_Lock(handle);
    int found = 0;
    int allowed =
        index >= HEADER_NAME_COUNT || Http_MaskHas(s->library->response_header_mask, index);
    if (allowed && s->response_text && from >= 0 && from < s->response_text_length) {
        const char *text = (const char *)Heap_Lock(s->response_text);
        HeaderCursor cursor;
        Mem_Set(&cursor, 0, (int32_t)sizeof cursor);
        cursor.rest = text + from;
        cursor.rest_length = s->response_text_length - from;
        if (Http_GetHeaderValue(&cursor, nullptr, index)) {
            *offset_out = (int32_t)(cursor.value - text);
            *length_out = cursor.value_length;
            found = 1;
        }
        Heap_Unlock(s->response_text);
    }
    Heap_Unlock(handle);
    return found;
}
