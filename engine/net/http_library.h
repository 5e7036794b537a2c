// http_library.h: the engine's HTTP/1.0 and HTTP/1.1 client state.
//
// One HttpLibrary lives in the engine context, started by the network
// start-up with Http_InitLibrary and freed with Http_FreeLibrary after its
// streams (http_stream.h) are destroyed. It owns what outlives a request:
// the configuration (proxy, default ports, limits, phase time-outs, which
// header lines may be sent or honoured), the default header texts, a small
// cache of resolved addresses, the list of live streams, the listener
// hooks, and three embedded members: the connection pool, the credential
// cache and the cookie jar.
//
// Everything here runs on the engine's thread and never blocks. Results:
// 0 done, negative codes (HTTP_* below), or a flag (1/0) or an object (0
// on failure) where a function says so. Configuration fields are written
// directly by the engine settings and the engine context, except the
// HandleString and Atom fields (Http_SetTextField, Http_SetHandleField).
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/list_pool.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/net/connection_pool.h"
#include "engine/net/cookie_jar.h"
#include "engine/net/http_auth.h"

// A network address as the socket layer takes it: kind 4 (IPv4, the first
// 4 address bytes in network order, the rest 0) or 6.
typedef HostAddress NetAddress;

// Result codes of the HTTP client (the user interface turns them into texts).
enum : int32_t {
    HTTP_OK = ST_OK,
    HTTP_FAILED = ST_FAIL,           // bad argument, malformed data, protocol violation
    HTTP_IN_PROGRESS = ST_NOT_YET,      // call the step again
    HTTP_WAITING = ST_WAITING,          // waiting for a shared resource or a socket: call again later
    HTTP_NOT_FOUND = ST_NOT_FOUND,
    HTTP_NO_MEMORY = ST_NO_MEMORY,
    HTTP_CONNECTION_LOST = ST_RECONNECT,  // the stream may be restarted on a new connection
    HTTP_REFUSED = ST_INVALID,          // an expired entry, or something not allowed
    HTTP_NO_SECURE_TRANSPORT = ST_NO_SECURE_TRANSPORT,// no secure transport is available for an https: connection
    HTTP_TLS_RETRY = ST_TLS_RETRY,      // secure handshake failed; a retry with other options may work
    HTTP_RESPONSE_TOO_BIG = ST_HTTP_RESPONSE_TOO_BIG,   // the response's header block or trailers pass the limit
    HTTP_BODY_TOO_LARGE = ST_HTTP_BODY_TOO_BIG,
    HTTP_LINE_TOO_LONG = ST_HTTP_HEADER_TOO_BIG,  // request line
    HTTP_NO_BODY = -185,           // no request body given: a caller's mistake, never a
                                 // load's status (loads use -185 for ST_HTTP_EXPIRED)
    HTTP_RECEIVE_TIMEOUT = ST_HTTP_RESPONSE_TIMEOUT,
    HTTP_SEND_TIMEOUT = ST_HTTP_REQUEST_TIMEOUT,
    HTTP_TLS_WRITE = ST_NET_TLS_WRITE,
    HTTP_TLS_READ = ST_NET_TLS_READ,
    HTTP_TLS_HANDSHAKE = ST_NET_TLS_HANDSHAKE,
    HTTP_TLS_HUNG_UP = ST_SSL_HELLO_REFUSED,   // the server closed in answer to the TLS hello
    HTTP_TLS_TRUNCATED = ST_SSL_TRUNCATED,     // a body that ends with the connection lost its close_notify
    HTTP_TUNNEL = ST_NET_PROXY_REPLY,         // the proxy tunnel cannot be set up
    HTTP_WRITE = ST_NET_TCP_WRITE,
    HTTP_READ = ST_NET_TCP_READ,           // closed or failed before the response was complete
    HTTP_CONNECT = ST_NET_TCP_CONNECT,        // connecting failed or timed out
    HTTP_SOCKET = ST_NET_TCP_OPEN,         // no socket could be opened
    HTTP_HOST_NOT_FOUND = ST_NET_HOST_NOT_FOUND, // the resolver found no address for the host
    HTTP_RESOLVE_TIMEOUT = ST_NET_RESOLVE_TIMEOUT,
    HTTP_NO_NAME_SERVER = ST_NET_NO_NAME_SERVER,
    HTTP_NAME_REFUSED = ST_NET_NAME_REFUSED,   // the host name cannot be handed to the resolver
};

// HttpLibrary flags.
enum : uint32_t {
    HTTP_USE_PROXY = 0x1,            // requests go through the proxy (unless the host is exempt)
    HTTP_PROXY_ADDRESS_KNOWN = 0x2,  // proxy_address holds the proxy's resolved address
    HTTP_HTTP11_OVER_PROXY = 0x4,    // proxied requests keep HTTP/1.1 (else sent as HTTP/1.0)
    HTTP_SEND_REFERER = 0x8,         // HttpStream_Open adds the caller's Referer
    HTTP_PROXY_KEEP_ALIVE = 0x10,    // "Proxy-Connection: Keep-Alive" sent and honoured
    HTTP_SEND_COOKIES = 0x20,        // HttpStream_Open adds the Cookie line
    HTTP_DEFAULT_FLAGS = 0x38,
};

enum : int32_t {
    HTTP_DEFAULT_TIMEOUT = 20000,    // ms, each phase
    HTTP_ADDRESS_CACHE_LIMIT = 10,
    HTTP_RESOLVED_LIFETIME = 10,     // seconds a resolver answer stays in the address cache
    HTTP_AUTH_HOST_LIMIT = 5,
};

inline constexpr char HTTP_LIBRARY_NAME[] = "Tovan HTTP Stream Library";
inline constexpr char HTTP_DEFAULT_HEADERS[] =
    "Accept: image/png, image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n";

struct SslConnection;
struct CertList;

// Listener hooks; a null function is no hook. Arguments stay valid for the call only.
struct HttpReadyHook {
    void (*function)(void *data);    // a stream's host-name answer arrived
    void *data;
};
struct HttpServerCertHook {
    int (*function)(SslConnection *connection, uint32_t flags, CertList *chain, void *data);
    void *data;
};
struct HttpClientCertHook {
    int (*function)(SslConnection *connection, void *request, void *data);
    void *data;
};
struct HttpTlsEndHook {
    int (*function)(SslConnection *connection, void *data);
    void *data;
};
// The event callback every new stream inherits: called as (stream handle,
// URL, value, data) with the stream's new state after each state change of
// a step, 0 when a request was composed, 21 when the stream is destroyed.
struct HttpStreamEvents {
    void (*function)(HeapHandle stream, Atom url, int32_t value, void *data);
    void *data;
};

// One address-cache record (the data of an address_cache element).
struct CachedAddress {
    Atom host;                   // one reference held by the record
    NetAddress address;
    uint32_t permanent;          // 1: never expires
    DateTime expires;            // valid unless permanent
};

struct HttpLibrary {
    uint32_t resolver;           // the library's user id of the resolver thread, 0 until started
    ConnPool pool;               // sockets, the four connections and the sixteen stream slots
    AuthCache auth;              // credentials
    uint32_t flags;              // HTTP_USE_PROXY .. HTTP_SEND_COOKIES
    int32_t http_port;           // port of an http: URL naming none, 80
    int32_t https_port;          // port of an https: URL naming none, 443
    int32_t max_request_line;    // above 0: longest request line with its CR LF, else no limit
    int32_t max_request_body;    // above 0: largest request body, else no limit
    Atom proxy_host;             // the empty text's Atom when no proxy is set
    NetAddress proxy_address;    // valid while HTTP_PROXY_ADDRESS_KNOWN
    int32_t proxy_port_http;     // 8080
    int32_t proxy_port_https;    // 8080
    HandleString no_proxy_hosts; // comma-separated hosts reached directly; 0 = empty
    Atom user_agent;             // HTTP_LIBRARY_NAME until the engine's setting replaces it
    HandleString default_headers;// complete lines with CR LF, sent with every request; 0 = none
    CookieJar cookies;
    ListPool address_cache;      // CachedAddress, most recently used first
    int32_t address_cache_limit; // records kept, 10
    int32_t timeout_connect;     // ms; negative: none
    int32_t timeout_receive;
    int32_t timeout_send;
    uint32_t request_header_mask[2];   // bit i (word i / 32): header i may be sent
    uint32_t response_header_mask[2];  // bit i: response header i is honoured and found
    ListPool streams;            // one HttpStream handle each, in creation order
    HttpReadyHook on_address_ready;
    HttpServerCertHook on_server_certificate;
    HttpClientCertHook on_client_certificate;
    HttpTlsEndHook on_tls_end;
    HttpStreamEvents stream_events;
    int16_t conn_version[POOL_CONNECTIONS];  // per pool connection: the HTTP version of its
                                             // last status line, -1 unknown, 0 HTTP/0.9
};

// 1 when bit i of a 64-bit header mask is set.
inline int Http_MaskHas(const uint32_t mask[2], int32_t i)
{
    return i >= 0 && i < 64 && (mask[i >> 5] >> (i & 31) & 1) != 0;
}

// ---------------------------------------------------------------- life cycle

// Sets every default and makes the address cache, the resolver use, the
// pool, the credential cache and the stream list. 1, or 0 with everything
// made so far freed again.
[[nodiscard]] int Http_InitLibrary(HttpLibrary *library);
// Frees everything the library holds; its streams must be destroyed before.
void Http_FreeLibrary(HttpLibrary *library);
// Replaces a HandleString field with a copy of text (null clears it). 1, or
// 0 when the copy cannot be made (the field is then empty).
int Http_SetTextField(HandleString *field, const char *text, int32_t length);
// Replaces an Atom field, taking a reference on the new atom (may be 0). 1.
int Http_SetHandleField(Atom *field, Atom atom);
// Writing the proxy configuration: the next proxied request resolves the
// proxy host again.
inline void Http_ProxyChanged(HttpLibrary *library) { library->flags &= ~HTTP_PROXY_ADDRESS_KNOWN; }

// ---------------------------------------------------------------- address cache

// 0 found (copied out), -5 not cached, -8 the record had expired (it is removed).
int DnsCache_Lookup(HttpLibrary *library, Atom host, NetAddress *address_out);
// Caches the host's address for lifetime_seconds (-1: for good). 0; -8 for
// a lifetime of 0 (nothing cached); -6 for a null host or out of memory.
int DnsCache_Add(HttpLibrary *library, Atom host, const NetAddress *address,
                 int64_t lifetime_seconds);

// ---------------------------------------------------------------- credentials

// The key of a URL: host Atom (Auth_ServerHostKey: the lower-case scheme,
// "//" and the host with its case kept; the caller's reference), port
// (explicit, else the library's default for the scheme) and directory (the
// path up to its last "/", a new HandleString). Outputs may be null. 1, or
// 0 when something cannot be made (nothing is left held).
int Http_AuthKeyFromUrl(HttpLibrary *library, Atom url, Atom *host_out, int32_t *port_out,
                        HandleString *directory_out);
// Credentials of a server and realm: by the URL's key (by_host 0) or by
// host and port. 1 with new copies (the caller's) and flags; 0 with every
// output 0.
int Http_FindCredentials(HttpLibrary *library, Atom url, int by_host, Atom host, int32_t port,
                         HandleString realm, HandleString *user_out, HandleString *password_out,
                         uint32_t *flag_a_out, uint32_t *flag_b_out);
// 1 when credentials are held for that server and realm.
int Http_HasCredentials(HttpLibrary *library, Atom url, int by_host, Atom host, int32_t port,
                        HandleString realm);
// The credentials to offer: a proxy's by {host, port}, a server's by the
// URL's key; with a realm ({text, length}) the active ones of that realm,
// without the ones covering the URL's directory (a proxy's: any) with
// their challenge record. The entry, or 0.
AuthEntryId Http_FindAuthEntry(HttpLibrary *library, int proxy, Atom url, Atom host, int32_t port,
                               const char *realm, int32_t realm_length,
                               const AuthChallenge **challenge_out);
// Stores credentials under the URL's key (the cache takes user and
// password on success). 1, 0.
int Http_AddCredentialsForUrl(HttpLibrary *library, int proxy, HandleString user,
                              HandleString password, HandleString realm, HandleString challenge,
                              Atom url, uint32_t word_a, uint32_t word_b);
// Copies the texts and stores them by host and port (proxy credentials,
// no directory) or under the URL's key, for the scheme the challenge named
// (AUTH_SCHEME_*). 1, 0.
int Http_SaveCredentials(HttpLibrary *library, int with_user, int by_host, int32_t scheme, const char *user,
                         int32_t user_length, const char *password, int32_t password_length,
                         HandleString realm, HandleString challenge, Atom url, Atom host,
                         int32_t port, uint32_t word_a, uint32_t word_b);
// A credentials record handed over whole.
struct HttpCredentialsRecord {
    int32_t kind;                // 0 server, 1 proxy
    HandleString user;
    HandleString password;
    HandleString realm;
    HandleString challenge;
    HandleString digest_state;   // or 0
    uint32_t digest_word;
};
// Stores the record (by host: the URL's host with the given port); keeps a
// copy of a Digest state. 0, or -6.
int Http_AddCredentialsRecord(HttpLibrary *library, int by_host, Atom url, int32_t port,
                              const HttpCredentialsRecord *record);
// Forgets the credentials covering the URL's directory. 0, or -6.
int Http_ForgetCredentials(HttpLibrary *library, Atom url);

// ---------------------------------------------------------------- cookies and proxy

// The Cookie value for the URL (a new HandleString, the caller's), or 0
// for a URL of another scheme than http: and https:, when nothing applies,
// or on failure.
HandleString Http_GetCookieHeader(HttpLibrary *library, Atom url, int secure);
// 0 with a new Atom "http://" host ":" port of the proxy (the https port
// when for_https); -5 when no proxy host is set; -6.
int Http_ProxyUrl(HttpLibrary *library, int for_https, Atom *url_out);
