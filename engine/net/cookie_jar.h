// cookie_jar.h: the engine's cookies: Set-Cookie parsing, the acceptance
// rules, the jar with its limits, and the Cookie request value.
//
// One CookieJar lives in the HTTP library and keeps every cookie of the
// engine in one list, ordered from the least recently used (first) to the
// most recently used or newest (last). Set-Cookie values reach the jar
// through Cookie_Accept, which asks the user interface, stores or drops by
// the jar's mode; each stored header is parsed into cookies that must pass
// the domain and path rules and fit the count and size limits. For every
// request Cookie_BuildHeader gives the "Cookie:" value of the URL.
//
// Usage:
//     CookieJar jar;
//     Cookie_InitJar(&jar);
//     status = Cookie_Accept(&jar, url, set_cookie_value, length);
//     HandleString value = Cookie_BuildHeader(&jar, url_text, url_length, secure, &n);
//     ...
//     Cookie_ClearJar(&jar);                        // frees every cookie
//
// Texts passed as bytes must not lie in an unlocked movable block: these
// calls allocate. The jar is used on the engine's thread only.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/dates.h"
#include "engine/base/strings.h"

struct CookieJar;

// Cookie flags (Cookie::flags, ParsedCookie::flags, field 3 of a cookie-file line).
enum : uint32_t {
    COOKIE_HAS_EXPIRY = 0x1,     // persistent: expiry is set
    COOKIE_SECURE = 0x2,         // sent over secure connections only
    COOKIE_DOMAIN_ATTR = 0x4,    // the domain came from a "domain" attribute
    COOKIE_PATH_ATTR = 0x8,      // the path came from a "path" attribute
    COOKIE_VERSION_1 = 0x10,     // "version=1" (RFC 2109)
    COOKIE_HTTP_ONLY = 0x20,     // "HttpOnly": sent with requests, never shown to or set by scripts
    COOKIE_STORED_FLAGS = 0x3f,  // the bits a cookie keeps and the cookie file holds
};

// Jar and parser flags (CookieJar::flags).
enum : uint32_t {
    COOKIE_JAR_QUOTE_NAME_INVALID = 0x1,  // a '"' inside a name makes the header invalid
    COOKIE_JAR_QUOTE_NAME_PLAIN = 0x2,    // a '"' inside a name or attribute name is ordinary
    COOKIE_JAR_QUOTE_VALUE_PLAIN = 0x4,   // a '"' inside a value is ordinary
    COOKIE_JAR_IGNORE_EXPIRES = 0x8,
    COOKIE_JAR_IGNORE_MAX_AGE = 0x10,
    COOKIE_JAR_IGNORE_VERSION = 0x40,
    COOKIE_JAR_NO_DOT_TOLERANCE = 0x80,   // domains compare without leading-dot tolerance
    COOKIE_JAR_V1_ANY_DOMAIN = 0x100,     // a version-1 domain need not begin with "."
    COOKIE_JAR_LONE_WORD_NAME = 0x200,    // a lone word is the name (else the value)
    // 0x2 | 0x4 | 0x40. "max-age" is honoured: today's sites give a
    // lasting cookie its life by it alone, and ignoring it made every such
    // cookie end with the session.
    COOKIE_JAR_DEFAULT_FLAGS = 0x46,
};

// Jar modes (CookieJar::mode); any other value drops every cookie.
enum : int32_t {
    COOKIE_MODE_ASK = 0,
    COOKIE_MODE_ACCEPT = 1,
};

// Results of Cookie_ParseSetCookie.
enum : int {
    COOKIE_PARSE_MORE = 0,     // a cookie, and another follows
    COOKIE_PARSE_LAST = 1,     // a cookie, and the text is used up
    COOKIE_PARSE_INVALID = 3,  // the header is invalid; no cookie
};

// One stored cookie: a fixed heap block made by Cookie_Store, linked into
// its jar's list and freed by Cookie_Free. The four texts are the cookie's
// own HandleStrings, each NUL-terminated, none holding a control character
// other than a TAB inside the value.
struct Cookie {
    Cookie *previous;       // towards the least recently used; null: first
    Cookie *next;           // towards the most recently used; null: last
    HandleString name;
    HandleString value;
    HandleString domain;    // the request host, or the "domain" attribute
    HandleString path;      // the request's directory, or the "path" attribute
    uint16_t name_length;   // bytes of each text
    uint16_t value_length;
    uint16_t domain_length;
    uint16_t path_length;
    DateTime expiry;        // UTC; meaningful only with COOKIE_HAS_EXPIRY
    uint32_t flags;         // COOKIE_* (COOKIE_STORED_FLAGS)
};

// A piece of the parsed text; {null or anywhere, 0} when absent.
struct CookieText {
    const char *text;
    int32_t length;
};

// The parser's output for one cookie; every range points into the parsed
// text (or, after Cookie_SetFromHeader's defaults, into the URL).
struct ParsedCookie {
    uint32_t flags;       // COOKIE_*
    CookieText name;
    CookieText value;
    CookieText comment;   // parsed and otherwise unused
    CookieText domain;
    CookieText path;
    DateTime expiry;      // with COOKIE_HAS_EXPIRY
};

// The state of one run of Cookie_ParseSetCookie over a header value.
struct CookieParser {
    const char *position;  // next unread byte
    int32_t remaining;     // bytes left
    uint32_t flags;        // the jar's flags
    uint8_t comma_ends;    // a "version" attribute was met: "," also ends a cookie
    uint8_t has_base;      // base holds the time that "max-age" counts from
    DateTime base;
};

// Hooks, each {function, context}; a null function is not installed.
// Ask: posts the question whether to store the header (Request_PostCookieConfirm);
// 1 posted, 0 it could not be. The texts are valid only during the call.
struct CookieAskHook {
    void *context;
    int (*function)(CookieJar *jar, Atom url, const char *text, int32_t length, void *context);
};
// Store: sees a new cookie before it is linked (expired or not); 0 drops
// it, 1 keeps it. It may change the eviction candidates, the first cookie
// of the new cookie's domain and the first of the jar (either may be null).
struct CookieStoreHook {
    int (*function)(void *context, CookieJar *jar, const Cookie *cookie, Cookie **domain_first,
                    Cookie **jar_first);
    void *context;
};
// Rule: replaces the built-in domain and path rules: 1 accept, 0 reject.
// host and path are the request's; path is at least "/".
struct CookieRuleHook {
    int (*function)(void *context, const ParsedCookie *cookie, const char *host,
                    int32_t host_length, const char *path, int32_t path_length);
    void *context;
};

// The jar. Embedded in the HTTP library; Cookie_InitJar gives the defaults.
struct CookieJar {
    uint32_t flags;          // COOKIE_JAR_*, COOKIE_JAR_DEFAULT_FLAGS
    int32_t mode;            // COOKIE_MODE_*, 1
    CookieAskHook ask;       // none
    CookieStoreHook store;   // none
    CookieRuleHook rule;     // none
    Cookie *first;           // least recently used; null: empty
    Cookie *last;            // most recently used or newest
    int32_t max_cookies;     // 1000
    int32_t max_per_domain;  // 20
    int32_t max_size;        // largest name + value in bytes, 4096
    int64_t total_size;      // bytes of every name and value in the list
    int64_t total_limit;     // bytes total_size may reach; -1: no limit
};

// ---- The jar ----

// An empty jar with the defaults.
void Cookie_InitJar(CookieJar *jar);
// Unlinks and frees every cookie.
void Cookie_ClearJar(CookieJar *jar);
// Sets the total size limit (-1: none) and removes cookies from the front
// until the total fits.
void Cookie_SetTotalLimit(CookieJar *jar, int64_t limit);
// Takes the cookie out of the list and its size out of the total.
void Cookie_Unlink(CookieJar *jar, Cookie *cookie);
// Frees an unlinked cookie and its texts (null is ignored).
void Cookie_Free(CookieJar *jar, Cookie *cookie);
// Number of cookies in the list.
int32_t Cookie_Count(const CookieJar *jar);

// ---- Setting cookies ----

// Offers a Set-Cookie value for the URL: mode 0 calls the ask hook (none
// installed: dropped), mode 1 stores it (Cookie_SetFromHeader), other modes
// drop it. 0 handled, -1 the question could not be posted, -6 no memory.
[[nodiscard]] int Cookie_Accept(CookieJar *jar, Atom url, const char *value, int32_t length);
// Cookie_Accept for a text a page's script wrote: the same, except that a
// cookie marked HttpOnly, or one that would replace a stored HttpOnly
// cookie, is not stored (in the ask mode the whole text is then dropped).
[[nodiscard]] int Cookie_AcceptFromScript(CookieJar *jar, Atom url, const char *value, int32_t length);
// Parses the value and stores each cookie that passes the rules, for http:
// and https: URLs only. 0 (rejected cookies are skipped silently, an
// invalid header stops there), or -6 when memory ran out.
[[nodiscard]] int Cookie_SetFromHeader(CookieJar *jar, Atom url, const char *value,
                                       int32_t length);
// Starts a parser over text with the jar's flags; base (or null) is the
// time "max-age" counts from.
void Cookie_BeginParse(CookieParser *parser, const char *text, int32_t length, uint32_t flags,
                       const DateTime *base);
// The next cookie: COOKIE_PARSE_MORE, COOKIE_PARSE_LAST or COOKIE_PARSE_INVALID.
int Cookie_ParseSetCookie(CookieParser *parser, ParsedCookie *out);
// Stores a cookie whose domain and path are filled. now (or null when the
// clock cannot be read) decides expiry and how replacement works. 0 stored
// or dropped; -8 refused (too large, a control character in a text, a text
// longer than 65535 bytes); -6 no memory (the jar unchanged).
[[nodiscard]] int Cookie_Store(CookieJar *jar, const ParsedCookie *cookie, const DateTime *now);

// ---- Sending cookies ----

// The "Cookie:" value for the URL (cookies not marked secure unless the
// connection is), longest paths first; the cookies sent become the most
// recently used. A new HandleString (the caller frees it) and its length in
// *length_out, or 0 when no cookie applies or memory ran out.
HandleString Cookie_BuildHeader(CookieJar *jar, const char *url, int32_t url_length, int secure,
                                int32_t *length_out);
// The same for a page's script: HttpOnly cookies are left out.
HandleString Cookie_BuildScriptHeader(CookieJar *jar, const char *url, int32_t url_length, int secure,
                                      int32_t *length_out);

// ---- Domain rules ----

// 1 when the host ends with the domain (ASCII case ignored) at a label
// boundary, 0 not. An empty domain covers only an empty host; with
// tolerance a domain that is the host with a leading "." covers it too.
int Cookie_DomainMatch(const char *domain, int32_t domain_length, const char *host,
                       int32_t host_length, int tolerance);
// 1 when the domain (one leading "." allowed) has enough labels for its
// top-level label, no empty label, and is no public suffix (host_psl.h).
int Cookie_DomainIsValid(const char *domain, int32_t length);
// Labels a domain whose labels are given (without a leading ".") needs.
int Cookie_DomainLabelsNeeded(const char *domain, int32_t length);
