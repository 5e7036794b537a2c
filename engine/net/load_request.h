// load_request.h: load requests, load handles and references, header names, memory resources.
//
// Whatever wants bytes from a URL describes the fetch in a LoadRequest and
// submits it to the ResourceLoader (Loader_Submit, loader.h), which answers
// with a LoadHandle. The request is the caller's: it lives until it is
// submitted and released. The handle is the caller's reference to the
// running or finished fetch; several handles may share one LoadJob. A
// LoadRef is a lighter reference kept by history, external content and
// downloads. A memory resource is a handle whose bytes the engine writes
// itself (a blank page, a document built by a script).
//
// Usage:
//     LoadRequest request;
//     if (Loader_CreateRequest(&request, loader, flags, METHOD_GET, 0, url, charset, 0) == 0)
//         status = Loader_Submit(loader, &request, &handle);
//     Loader_ReleaseRequest(&request);        // in every case
//     ...
//     LoadHandle_Release(handle);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/base/keyword_table.h"
#include "engine/base/strings.h"
#include "engine/net/loader.h"

// ---------------------------------------------------------------- constants

// HTTP method numbers (the HTTP library's method table).
enum : int32_t {
    METHOD_OPTIONS = 0, METHOD_GET = 1, METHOD_HEAD = 2, METHOD_POST = 3,
    METHOD_PUT = 4, METHOD_DELETE = 5, METHOD_TRACE = 6, METHOD_CONNECT = 7,
};

// Request flags (32 bits; the job and the handle keep a copy). The low five
// bits belong to the job's own state and are cleared in a job.
constexpr uint32_t REQUEST_SNIFF_MAGIC = 0x20;      // sniffing order, see the content classifier
constexpr uint32_t REQUEST_SNIFF_MARKUP = 0x40;
constexpr uint32_t REQUEST_CACHE_MODE = 0xf00;      // CACHE_MODE_*
constexpr uint32_t REQUEST_NO_PARENT_LOOKUP = 0x1000;  // do not look the URL up in the parent's resource object
constexpr uint32_t REQUEST_TOP_LEVEL = 0x2000;      // a top-level document load
constexpr uint32_t REQUEST_PARENT_LOOKUP = 0x20000;  // look the URL up in the parent's resource object
constexpr uint32_t REQUEST_NEVER_SHARE = 0x100000;  // never share this job
constexpr uint32_t REQUEST_IDENTITY = 0x1000000;    // ask for the identity content coding
constexpr uint32_t REQUEST_NO_REFERER = 0x2000000;  // send no "Referer:"; from LOADER_NO_REFERRER
constexpr uint32_t REQUEST_NO_COOKIE = 0x4000000;   // send no "Cookie:"; from LOADER_NO_COOKIES
// Cached credentials go with the request only over https:, or once the
// load itself was challenged and answered (a window nobody watches).
constexpr uint32_t REQUEST_SECURE_CREDENTIALS = 0x8000000;

// Cache modes (the value of REQUEST_CACHE_MODE).
constexpr uint32_t CACHE_MODE_DEFAULT = 0;          // the loader's default
constexpr uint32_t CACHE_MODE_PARENT = 0x100;       // the parent handle's mode (none: the loader's default)
constexpr uint32_t CACHE_MODE_BYPASS = 0x200;       // neither read the cache nor share a running job
constexpr uint32_t CACHE_MODE_NORMAL = 0x400;       // a fresh entry answers, a stale one is revalidated
constexpr uint32_t CACHE_MODE_PREFER = 0x500;       // an entry answers without revalidation unless it must
constexpr uint32_t CACHE_MODE_ONLY = 0x600;         // any entry answers; none: the load fails
constexpr uint32_t CACHE_MODE_BYPASS_ALT = 0x700;   // as CACHE_MODE_BYPASS
constexpr uint32_t CACHE_MODE_REVALIDATE = 0x900;   // always revalidate

// Bits of a request's sharing word.
enum : uint32_t { REQUEST_SHARING_NEVER = 0x4 };

// Handle state bits.
enum : uint32_t {
    HANDLE_STOPPED = 0x2,
    HANDLE_FROM_KEPT_STORE = 0x4,   // opened from a store kept in memory, not fetched for this load
};

// AuthAnswer flags.
enum : uint32_t { AUTH_KEEP_USER = 0x2, AUTH_KEEP_PASSWORD = 0x4 };

// Mode bits of Loader_GetFileName.
enum : uint32_t {
    FILE_NAME_CURRENT_URL = 1,       // the URL after redirects
    FILE_NAME_FIRST_URL = 2,         // the URL before redirects
    FILE_NAME_DISPOSITION = 4,       // the "Content-Disposition:" file name
    FILE_NAME_MEDIA_TYPE = 8,        // answer the media type of the name's extension instead
};

// ---------------------------------------------------------------- header names

// Indexes of the HTTP header names the engine knows (the header-name table,
// generated from tools/gen/header_names/header_names.txt).
enum : int32_t {
    HEADER_CACHE_CONTROL = 0, HEADER_CONNECTION, HEADER_DATE, HEADER_PRAGMA, HEADER_TRAILER,
    HEADER_TRANSFER_ENCODING, HEADER_UPGRADE, HEADER_VIA, HEADER_WARNING, HEADER_KEEP_ALIVE,
    HEADER_PROXY_CONNECTION,
    HEADER_ACCEPT = 11, HEADER_ACCEPT_CHARSET, HEADER_ACCEPT_ENCODING, HEADER_ACCEPT_LANGUAGE,
    HEADER_AUTHORIZATION, HEADER_EXPECT, HEADER_FROM, HEADER_HOST, HEADER_IF_MATCH,
    HEADER_IF_MODIFIED_SINCE, HEADER_IF_NONE_MATCH, HEADER_IF_RANGE, HEADER_IF_UNMODIFIED_SINCE,
    HEADER_MAX_FORWARDS, HEADER_PROXY_AUTHORIZATION, HEADER_RANGE, HEADER_REFERER, HEADER_TE,
    HEADER_USER_AGENT, HEADER_COOKIE,
    HEADER_ACCEPT_RANGES = 31, HEADER_AGE, HEADER_ETAG, HEADER_LOCATION, HEADER_PROXY_AUTHENTICATE,
    HEADER_RETRY_AFTER, HEADER_SERVER, HEADER_VARY, HEADER_WWW_AUTHENTICATE, HEADER_SET_COOKIE,
    HEADER_AUTHENTICATION_INFO, HEADER_PROXY_AUTHENTICATION_INFO,
    HEADER_ALLOW = 43, HEADER_CONTENT_ENCODING, HEADER_CONTENT_DISPOSITION, HEADER_CONTENT_LANGUAGE,
    HEADER_CONTENT_LENGTH, HEADER_CONTENT_LOCATION, HEADER_CONTENT_MD5, HEADER_CONTENT_RANGE,
    HEADER_CONTENT_TYPE, HEADER_EXPIRES, HEADER_LAST_MODIFIED,
    HEADER_NAME_COUNT = 54,
};

// Header classes.
enum : uint8_t { HEADER_GENERAL = 0, HEADER_REQUEST = 1, HEADER_RESPONSE = 2, HEADER_ENTITY = 3 };

// One row: the name with its colon (hashed folded), its index and length
// (colon included), and its class.
struct HeaderNameRow {
    KeywordRow key;
    uint8_t header_class;  // HEADER_GENERAL .. HEADER_ENTITY
};

// The name of an index with its colon (NUL-terminated) and its length
// (colon included) in *length_out (may be null); null outside 0..53.
const char *HeaderNames_Name(int32_t index, int32_t *length_out);
// The row of an index, or null.
const HeaderNameRow *HeaderNames_Row(int32_t index);
// The index of a header name given with or without its colon (ASCII case
// ignored), or -1.
int32_t HeaderNames_Find(const char *name, int32_t length);

// ---------------------------------------------------------------- records

// Authentication answer (made by the authentication code, handed over
// through the request to the job). A fixed heap block.
struct AuthAnswer {
    uint32_t flags;            // AUTH_KEEP_USER | AUTH_KEEP_PASSWORD
    int32_t scheme;            // the scheme of the challenge answered: 0 Basic, 1 Digest
    HandleString user;         // or 0
    HandleString password;     // or 0
    HandleString texts[2];     // the authentication code's own texts, or 0
    Atom atom;                 // or 0; one reference
};

// One URL component as a place in the URL text.
struct UrlSpan {
    int32_t offset;            // from the start of the URL text
    int32_t length;            // 0: empty
};
enum { URL_COMPONENTS = 9 };   // the order of UrlParts

// A fetch description; caller-owned (usually on the stack), filled by one
// of the creation operations and released by Loader_ReleaseRequest.
struct LoadRequest {
    ResourceLoader *loader;
    int32_t method;                   // METHOD_*
    uint32_t flags;                   // REQUEST_* and the cache mode
    Atom url;                         // without its fragment; one reference
    HandleString fragment;            // with its "#", or 0
    int32_t url_charset;              // CharsetId the URL was encoded in
    int32_t fragment_charset;         // CharsetId of the fragment text
    int32_t scheme_id;                // of the URL, -1 none
    UrlSpan components[URL_COMPONENTS];  // of the URL as given at creation
    Atom referrer;                    // or 0; one reference
    HeapHandle body;                  // PostBody, or 0; one reference
    HandleString extra_headers;       // "Name: value\r\n" lines, or 0
    uint32_t sharing;                 // REQUEST_SHARING_NEVER
    LoadHandle *parent;               // a clone of the asking document's handle, or 0
    AuthAnswer *server_answer;        // or 0
    AuthAnswer *proxy_answer;         // or 0
};

// A multipart part's data.
struct LoadPartRecord {
    int32_t media_type;        // -2 none
    HeapHandle data;           // or 0
    int32_t length;
    int32_t received;          // bytes received
};

// The caller's reference to a fetch; a fixed heap block owned by whoever
// holds it, freed by LoadHandle_Release.
struct LoadHandle {
    LoadJob *job;                     // one holder reference, or 0
    uint32_t flags;                   // the request flags with the settled cache mode
    Atom referrer;                    // or 0
    int32_t charset;                  // the request's URL charset
    int32_t content_type_override;    // replaces the detected type; -1 none
    HandleString fragment;            // escaped in fragment_charset, with its "#", or 0
    int32_t fragment_charset;
    int32_t forced_charset;           // the body reader must use it; -2 none
    uint32_t state;                   // HANDLE_STOPPED, HANDLE_FROM_KEPT_STORE
    HeapHandle resource_object;       // serves archive parts for this handle, or 0
    int32_t part_length;              // of the selected part; -1 the whole job
    int32_t part_complete;            // 1 when the selected part has all its data
    LoadPartRecord *part_record;      // of a multipart part, or 0
    Atom part_id;                     // the selected part, or 0
};

// A lighter reference to a job (history, external content, downloads); a
// fixed heap block.
struct LoadRef {
    LoadJob *job;                     // one holder reference
    uint32_t flags;
    Atom referrer;                    // or 0
    int32_t charset;
    int32_t content_type_override;
    HeapHandle resource_object;       // one reference, or 0
};

// A found header value: a place in the stream's header text.
struct HeaderSpan {
    int32_t offset;            // of the value (leading blanks skipped)
    int32_t length;
};

// ---------------------------------------------------------------- requests

// Results: 0 success, -6 out of memory, -8 invalid, unless stated.

// Fills the request for a URL Atom made by the URL library, encoded in
// `charset`. The referrer and the parent handle may be null. On failure
// everything taken is given back; the caller releases the request anyway.
[[nodiscard]] int Loader_CreateRequest(LoadRequest *request, ResourceLoader *loader, uint32_t flags,
                                       int32_t method, Atom referrer, Atom url, int32_t charset,
                                       LoadHandle *parent);
// Resolves URL text against a base (in the text's charset; UTF-8 for a
// Unicode charset) and creates the request with the resolved URL.
[[nodiscard]] int Loader_CreateRequestFromText(LoadRequest *request, ResourceLoader *loader,
                                               uint32_t flags, int32_t method, Atom referrer,
                                               Atom base, const char *text, int32_t length,
                                               int32_t text_charset, LoadHandle *parent);
// Repeats the fetch behind a handle (reload, WML task, archive part).
[[nodiscard]] int Loader_CreateRequestFrom(LoadRequest *request, uint32_t flags, LoadHandle *handle);
// Replaces the URL by the URL with the query appended (GET form
// submissions); the component places stay those of the URL given at
// creation. 1, or 0 when out of memory.
int Loader_SetRequestUrl(LoadRequest *request, const char *query, int32_t length, int keep_query);
// Appends "Name: value\r\n" to the extra headers (made when missing). The
// name is trimmed of blanks and controls and must then be an HTTP token
// (RFC 9110), optionally ending in ":"; a colon is added when it has none.
// The value is appended as given and may hold no CR, LF or NUL. A null
// value with a positive length does nothing and answers 1; a null value
// with length 0 is an empty value. A negative name length is refused (the
// table's names are given by index, below). The headers that frame the
// request or steer its connection (Content-Length, Transfer-Encoding, Host,
// Connection, Keep-Alive, Proxy-Connection, TE, Trailer, Upgrade) are the
// stream's own and are refused with -8. 1 when appended; 0 when malformed
// or out of memory; -8 (the headers are then as they were).
int Loader_AddRequestHeader(LoadRequest *request, const char *name, int32_t name_length,
                            const char *value, int32_t value_length);
// The same with the header-name table's name of `index` (HEADER_*).
int Loader_AddRequestHeader(LoadRequest *request, int32_t index, const char *value,
                            int32_t value_length);
// Releases whatever the request still holds.
void Loader_ReleaseRequest(LoadRequest *request);

// ---------------------------------------------------------------- handles

// A new handle (without a job) from the request, or 0 when out of memory.
LoadHandle *LoadHandle_Create(ResourceLoader *loader, const LoadRequest *request);
// A new handle on the same job (one more holder), or 0.
LoadHandle *LoadHandle_Clone(LoadHandle *handle);
// Gives up the previous job and takes `job` (its holder reference passes to the handle).
void LoadHandle_AttachJob(LoadHandle *handle, LoadJob *job);
void LoadHandle_Release(LoadHandle *handle);
void LoadHandle_Stop(LoadHandle *handle);
int LoadHandle_IsComplete(const LoadHandle *handle);
int32_t LoadHandle_GetContentType(const LoadHandle *handle);
int32_t LoadHandle_GetContentTypeIfKnown(const LoadHandle *handle);
int32_t LoadHandle_GetContentLength(const LoadHandle *handle);
int32_t LoadHandle_GetReceivedLength(const LoadHandle *handle);
// The data buffer (the part record's, else the stream's), or 0; lock it while reading.
HeapHandle LoadHandle_GetData(const LoadHandle *handle);
// The certificate list of an https load, or 0 (owned by the stream). A
// load restored from a saved page has none: its stored chain proves nothing.
CertList *LoadHandle_GetSecurityInfo(LoadHandle *handle);
// The protocol version of the connection that brought the load's https
// response (major << 8 | minor, as HttpStream_GetTlsVersion), or 0 when it
// is not known: no secure response, or one answered from the cache.
uint32_t LoadHandle_GetTlsVersion(const LoadHandle *handle);
// 1 when the load is a copy restored from a saved page (STREAM_SAVED_COPY):
// whoever gives the page an origin gives it an opaque one.
int LoadHandle_IsSavedCopy(const LoadHandle *handle);
// Stores the fragment escaped in the charset; null clears it. 1, or 0.
int LoadHandle_SetFragment(LoadHandle *handle, const char *fragment, int32_t length, int32_t charset);
// A new string with the fragment unescaped, or 0.
HandleString LoadHandle_GetFragment(const LoadHandle *handle);
// The job's current URL with the unescaped fragment (a new reference), or
// 0 when out of memory; the fragment's charset in *charset_out (may be null).
Atom LoadHandle_GetUrlWithFragment(const LoadHandle *handle, int32_t *charset_out);
// Releases the handle's part record (its Atom and its block); nothing without one.
void LoadHandle_FreePartRecord(LoadHandle *handle);
// -14 for an archive load (an empty part record attached), -8 for others, -6.
int LoadHandle_OpenPart(LoadHandle *handle, const void *part_selector);

// A response header by name (NUL-terminated, with or without its colon,
// ASCII case ignored) or, when name is null, by table index: 1 with the
// trimmed value's place in the stream's header text (a movable block), 0
// when missing.
int Loader_GetResponseHeader(const LoadHandle *handle, const char *name, int32_t index,
                             HeaderSpan *out);
// The media type and the charset of "Content-Type:", -1 when missing.
int32_t Loader_GetResponseMediaType(const LoadHandle *handle);
int32_t Loader_GetResponseCharset(const LoadHandle *handle);
// A name for saving the body (FILE_NAME_* mode): from "Content-Disposition:"
// or the last URL path segment, reduced to a plain base name (no directory
// part, no "." or "..", no control characters). 0 with a new string in
// *name_out (or, with FILE_NAME_MEDIA_TYPE, the extension's media type in
// *type_out, -1 when the name has none), -5 when no name is found, -6.
int Loader_GetFileName(const LoadHandle *handle, HandleString *name_out, int32_t *type_out,
                       uint32_t mode);
// Reduces a server-chosen file name in place to a plain base name: the
// text after the last "/" or "\\", without control characters; "." and
// ".." give nothing. The new length.
int32_t Loader_ReduceFileName(char *name, int32_t length);

// ---------------------------------------------------------------- memory resources

// A handle and a job without a scheme handler whose bytes the caller
// writes: cache mode 0x200, the URL (one more reference), the media type
// and the forced charset given. 0 with *handle_out, or -6.
int Loader_CreateMemoryResource(ResourceLoader *loader, Atom url, int32_t media_type,
                                int32_t forced_charset, uint32_t flags, LoadHandle **handle_out);
// Appends bytes; 1, or 0 when no room could be had (the job then fails with -6).
int LoadHandle_WriteData(LoadHandle *handle, const void *bytes, int32_t count);
// Ends the stream and marks the job done.
void LoadHandle_EndData(LoadHandle *handle);

// ---------------------------------------------------------------- references

int LoadRef_Create(LoadHandle *handle, LoadRef **reference_out);
void LoadRef_Release(LoadRef *reference);
// Drops up to count bytes from the front of the data; the bytes dropped.
int32_t LoadRef_Consume(LoadRef *reference, int32_t count);
void LoadRef_Stop(LoadRef *reference);

// ---------------------------------------------------------------- authentication answers

// A new empty answer, or 0 (for the authentication code).
AuthAnswer *AuthAnswer_Create();
// Replace the user name or the password with a copy (null text or negative
// length clears it) and set or clear its keep bit. 1, or 0 when out of memory.
int AuthAnswer_SetUser(AuthAnswer *answer, const char *text, int32_t length, int keep);
int AuthAnswer_SetPassword(AuthAnswer *answer, const char *text, int32_t length, int keep);
void AuthAnswer_Free(AuthAnswer *answer);
