// http_stream.h: one HTTP request and its response over a connection of the HTTP library.
//
// An HttpStream is a state machine that never blocks. The caller composes
// a request (Http_BuildRequestHeaders or HttpStream_Open), may add header
// lines (HttpStream_SetHeader) and a body (HttpStream_SetPostBody), then
// calls HttpStream_SendStep until the request is out and
// HttpStream_ReceiveStep until the response is in. Each call does what the
// sockets allow and answers -2 (call again) or -3 (wait for a socket or a
// shared resource) otherwise. One stream may carry several requests in
// turn: each composition starts it afresh.
//
//     HeapHandle s = HttpStream_Create(library);
//     Http_BuildRequestHeaders(s, METHOD_GET, url, 0, 2, 0, 0, 0);
//     do r = HttpStream_SendStep(s, &left); while (r == -2 || r == -3);   // waiting between
//     do r = HttpStream_ReceiveStep(s, buffer, size, &count, &left); ...  // until state 20
//     HttpStream_Destroy(s);
//
// The stream is a movable block reached through its handle; every
// operation here locks it for its own duration, and callers lock it to
// read `state`, `flags` and `expected_length`.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/net/http_library.h"

struct ContentDecoder;
struct PostBodyReader;

// Stream flags.
enum : uint32_t {
    HS_MAY_PIPELINE = 0x1,          // may share a busy kept-alive connection
    HS_FORM_BODY = 0x2,             // urlencoded or plain-text body (not multipart)
    HS_VIA_PROXY = 0x4,             // the connection goes to the proxy
    HS_HEADERS_DONE = 0x8,          // the request's header block is finished
    HS_RESPONSE_HEADERS_DONE = 0x10,// the response's header block is parsed
    HS_CHUNKED = 0x20,              // chunked transfer coding
    HS_LAST_CHUNK = 0x40,           // the zero-size chunk was read; trailer lines follow
    HS_TRAILER_LINE = 0x80,         // the current "chunk" is a trailer line for response_text
    HS_KEEP_ALIVE = 0x100,          // the connection stays open after this response
    HS_CLOSE_AFTER = 0x200,         // the server announced that it closes
    HS_EXPLICIT_PORT = 0x1000,      // the URL names a port
    HS_PLAIN_TEXT_BODY = 0x2000,    // the form body is text/plain
    HS_DEFLATE_CODED = 0x4000,
    HS_GZIP_CODED = 0x8000,
    HS_BODY_CUT = 0x10000,          // the server answered before the whole body was sent
    HS_NO_DECODING = 0x40000,       // the caller wants the body as sent; no decoder is made
    HS_CONTENT_CODED = 0x80000,     // the response named a content coding
    HS_NO_CACHED_CREDENTIALS = 0x100000, // no server credentials from the cache; kept by composing
    HS_FRAMED_END = 0x200000,       // the raw body was read to the end its framing gives
};

// States.
enum : int16_t {
    HS_IDLE = 1,                    // created or reset, nothing composed
    HS_COMPOSED = 2,                // composed; the header block is open
    HS_ADDRESS = 3,                 // find the address to connect to
    HS_RESOLVING = 4,               // waiting for the resolver
    HS_SLOT = 5,                    // claim a pool slot
    HS_ATTACH = 6,                  // bind the slot to a connection
    HS_CONNECTING = 7,              // waiting for the TCP connection
    HS_TUNNEL = 8,                  // https: CONNECT to the proxy, or straight to the handshake
    HS_PROXY_ANSWER = 9,            // waiting for the proxy's answer to CONNECT
    HS_HANDSHAKE = 10,              // secure handshake
    HS_READY = 11,                  // connection ready (a pause point)
    HS_TRANSMIT = 12,               // sending header block and body
    HS_SENT = 13,                   // sending finished
    HS_FIRST_BYTES = 14,            // waiting for the first response bytes
    HS_INTERIM = 15,                // an interim 1xx response (not 101) is being skipped
    HS_STATUS_LINE = 16,
    HS_HEADER_BLOCK = 17,
    HS_BODY = 18,
    HS_END = 19,                    // response complete
    HS_CLOSED = 20,                 // the slot was given back
};

enum : int32_t {
    HS_EVENT_COMPOSED = 0,          // on_event value after a composition
    HS_EVENT_DESTROYED = 21,        // on_event value at destruction
    HS_MAX_RETRIES = 2,             // restarts after a failure on a reused connection
    HS_MAX_RESTARTS = 3,            // restarts after a lost connection, per request
    HS_RESPONSE_STEP = 2048,        // response_text's first size; it grows by doubling
    HS_MAX_RESPONSE_TEXT = 256 * 1024, // the largest header block, or header block and trailers
    HS_PEEK_BYTES = 2048,           // the most bytes looked at in the connection buffer
    HS_BATCH_BYTES = 8192,          // the most bytes of pipelined requests written together
    HS_NO_DEADLINE = 0x7fffffff,
};

// Cache directives of a composition.
enum : int32_t { HS_CACHE_NONE = 0, HS_CACHE_REVALIDATE = 1, HS_CACHE_RELOAD = 2 };

// Request versions.
enum : int16_t { HS_HTTP_09 = 0, HS_HTTP_10 = 1, HS_HTTP_11 = 2 };

struct HttpStream {
    HttpLibrary *library;
    int16_t state;                  // HS_IDLE .. HS_CLOSED
    int16_t retries;                // restarts after a failure on a reused connection, at most 2
    uint32_t flags;                 // HS_*
    Atom url;                       // the request URL, one reference
    int32_t method;                 // METHOD_OPTIONS .. METHOD_CONNECT
    int16_t version;                // version sent: HS_HTTP_09 .. HS_HTTP_11
    int16_t scheme;                 // 0 http:, 1 https:
    Atom host;                      // the URL's host (one reference), 0 none
    int32_t body_length;            // request body bytes, -1 none
    HeapHandle body;                // PostBody, one reference, or 0
    PostBodyReader *body_reader;    // owned, or null
    HandleString request_text;      // request line and header lines, or 0
    int32_t request_length;         // the finished header block with its blank line
    uint32_t tls_options;           // option bits for the secure connection
    HandleString connect_text;      // CONNECT request of an https: request through the proxy, or 0
    Atom connect_host;              // the host connected to (proxy or URL host), one reference
    int32_t path_offset;            // path with query within the URL text
    int32_t path_length;
    int32_t port;                   // the URL's port, explicit or the scheme's default
    int32_t connect_port;           // the port connected to
    int32_t resolver_request;       // pending resolver request number, -1 none
    NetAddress address;             // the address connected to
    int32_t slot;                   // pool slot 0..15; -1 none; -3 none free at the last try
    int32_t sent;                   // bytes sent: the header block, then the body
    int16_t restarts;               // restarts after a lost connection (-7) for this request
    int16_t spare;
    // Response side.
    int64_t raw_received;           // body bytes received against Content-Length; -1 chunked
    int64_t chunk_left;             // bytes left of the chunk or trailer line, 0 between
    HeapHandle response_text;       // status line, header block, trailer lines; or 0
    int32_t response_text_length;
    int16_t response_version;       // 0 HTTP/0.9, 1 HTTP/1.0, 2 HTTP/1.1 (and 1.x), -1 unknown
    int16_t status;                 // status code, -1 unknown
    int32_t status_line_length;     // status line with its break (where the header lines start)
    int32_t reason_offset;          // reason phrase within response_text
    int32_t reason_length;
    int32_t header_offset;          // header lines within response_text
    int32_t header_length;
    int32_t header_block_length;    // the whole header block with its blank line, -1 unknown
    int64_t delivered;              // body bytes handed on (after chunk decoding), -1 before
    int64_t content_length;         // Content-Length (up to 2^63-1), -1 none or malformed
    int64_t expected_length;        // body bytes to deliver, -1 until the end is seen
    AuthEntryId server_auth;        // credentials used for Authorization, 0 none
    AuthEntryId proxy_auth;         // credentials used for Proxy-Authorization, 0 none
    int32_t interim_count;          // interim 1xx responses skipped
    int32_t timeouts[3];            // ms limits: connect, receive, send phases; negative: none
    ContentDecoder *decoder;        // owned, or null
    int32_t list_id;                // the stream's element in the library's stream list
    HttpStreamEvents on_event;
};

// ---------------------------------------------------------------- life cycle

// A new stream in state 1 in the library's list, or 0 when out of memory.
HeapHandle HttpStream_Create(HttpLibrary *library);
// Closes, reports event 21, releases everything and frees the stream.
void HttpStream_Destroy(HeapHandle stream);

// ---------------------------------------------------------------- composing

// Resets the stream and composes the request: method (METHOD_*), URL,
// caller's header lines (each with CR LF; or 0), version (HS_HTTP_*),
// cache directive (HS_CACHE_*), pipelining allowed, secure-connection
// options. 0, -6, or -177 (request line too long; the stream stays in
// state 2 with what it has).
[[nodiscard]] int Http_BuildRequestHeaders(HeapHandle stream, int32_t method, Atom url,
                                           HandleString extra_headers, int16_t version,
                                           int32_t cache_mode, int may_pipeline,
                                           uint32_t tls_options);
// Http_BuildRequestHeaders with revalidation and no pipelining, then the
// Referer (when the library sends it and referer is non-empty) and the
// Cookie line (when the library sends cookies). 0 or a code.
[[nodiscard]] int HttpStream_Open(HeapHandle stream, int32_t method, Atom url,
                                  HandleString extra_headers, Atom referer, int16_t version,
                                  uint32_t tls_options);
// Replaces header `index` (HEADER_*) of the open header block: every line
// of that name is removed, then with a value "Name: value" is appended
// unless the library's request mask clears the bit. 1; 0 out of memory,
// no open header block, or an index without a name.
int HttpStream_SetHeader(HeapHandle stream, int32_t index, const char *value, int32_t length);
// The same with a HandleString value; a null value changes nothing (1).
int HttpStream_SetHeaderHStr(HeapHandle stream, int32_t index, HandleString value);
// Attaches a request body (the stream takes a reference and makes its own
// reader): 0, -185 no body, -6, -1 the length cannot be measured, -176
// larger than the library allows.
[[nodiscard]] int HttpStream_SetPostBody(HeapHandle stream, HeapHandle body);

// ---------------------------------------------------------------- running

// Runs the sending states (2 to 13): 0, -2, -3 or a code. *time_left_out
// gets the milliseconds until the current phase times out (0x7fffffff none).
int HttpStream_SendStep(HeapHandle stream, int32_t *time_left_out);
// Runs the receiving states (14 to 19): 0 at the end, -2, -3 or a code.
// Body bytes go to buffer (*count_out of them); a size below 1 runs the
// response up to its headers only.
int HttpStream_ReceiveStep(HeapHandle stream, char *buffer, int32_t size, int32_t *count_out,
                           int32_t *time_left_out);
// Gives the pool slot back (a request abandoned before state 20 never
// leaves its connection for reuse); state 20.
void HttpStream_Close(HeapHandle stream);
// From a state above 5: closes the connection use, rewinds the request
// body and goes back to state 5, so that the same request is sent again on
// another connection.
void HttpStream_Restart(HeapHandle stream);
// Ends a pause of the slot's phase clock; the paused time is not counted.
void HttpStream_ResumeTimer(HeapHandle stream);
// A copy of the server's certificate chain (the caller frees it with
// CertList_Free), or null without a secure connection.
CertList *HttpStream_GetServerCertificates(HeapHandle stream);
// The protocol version the secure connection negotiated (major << 8 |
// minor: 0x0303 TLS 1.2, 0x0200 SSL 2.0), or 0 without one.
uint32_t HttpStream_GetTlsVersion(HeapHandle stream);

// ---------------------------------------------------------------- response

// Finds header `index` (HEADER_*) in response_text from byte `from`: 1 with
// the value's offset and length, 0 not found (also for a header the
// library's response mask clears).
int HttpStream_GetResponseHeader(HeapHandle stream, int32_t index, int32_t from,
                                 int32_t *offset_out, int32_t *length_out);
// The raw body reader under the content decoders (chunked coding removed):
// -2 or a code; a null buffer reads and drops. The stream must be locked.
int Http_ReadBody(HttpStream *stream, char *buffer, int32_t size, int32_t *count_out);
// 1 when the text is at least 9 bytes, begins with "HTTP/1." (any case)
// and one or more digits, followed by a blank or a control character.
int Http_IsStatusLine(const char *text, int32_t length);
// Reads "timeout=" (as seconds * 1000 - 500 ms) and "maxreq=" of a
// Keep-Alive value; each stays -1 when absent.
void Http_ParseKeepAlive(const char *value, int32_t length, int32_t *timeout_out,
                         int32_t *maxreq_out);
