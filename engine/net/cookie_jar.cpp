// cookie_jar.cpp: the cookie jar: Set-Cookie parsing, acceptance rules,
// storing within limits, and the Cookie request value.
//
// Invariants of a CookieJar (checked by jar_check in debug builds):
//   1. first/last and the previous/next links form one list;
//   2. total_size is the sum of name_length + value_length over the list;
//   3. every cookie's texts hold no control byte (a TAB is allowed inside
//      the value only), so no cookie can break a request header or add a
//      line to the cookie file.
// The list runs from the least recently used cookie to the most recently
// used or newest; the count limits evict from the front. Expired cookies
// are removed whenever a walk with a known time meets them.
//
// Divisions: jar basics; parsing; acceptance rules; storing; the request
// value; domain rules.
#include "cookie_jar.h"

#include <cassert>
#include <cstring>

#include "engine/base/status.h"
#include "engine/base/text_scan.h"
#include "engine/base/host_psl.h"
#include "engine/net/url.h"

// Transient mark of Cookie_BuildHeader: selected for the current value.
// Never left set between calls and never stored.
static constexpr uint32_t COOKIE_SELECTED = 0x100;

static inline const char *text_of(HandleString s) { return (const char *)s->block; }

// ---------------------------------------------------------------- jar basics

#ifndef NDEBUG
static int jar_check(const CookieJar *jar)
{
    int64_t total = 0;
    const Cookie *previous = nullptr;
    for (const Cookie *c = jar->first; c; c = c->next) {
        if (c->previous != previous || (c->flags & ~COOKIE_STORED_FLAGS))
            return 0;
        total += c->name_length + c->value_length;
        previous = c;
    }
    return previous == jar->last && total == jar->total_size;
}
#endif

void Cookie_InitJar(CookieJar *jar)
{
    *jar = CookieJar{};
    jar->flags = COOKIE_JAR_DEFAULT_FLAGS;
    jar->mode = COOKIE_MODE_ACCEPT;
    jar->max_cookies = 1000;
    jar->max_per_domain = 20;
    jar->max_size = 4096;
    jar->total_limit = -1;
}

void Cookie_Unlink(CookieJar *jar, Cookie *cookie)
{
    if (cookie->previous)
        cookie->previous->next = cookie->next;
    else
        jar->first = cookie->next;
    if (cookie->next)
        cookie->next->previous = cookie->previous;
    else
        jar->last = cookie->previous;
    cookie->previous = cookie->next = nullptr;
    jar->total_size -= cookie->name_length + cookie->value_length;
}

void Cookie_Free(CookieJar *, Cookie *cookie)
{
    if (!cookie)
        return;
    Heap_FreeHandleAndBlock(cookie->name);
    Heap_FreeHandleAndBlock(cookie->value);
    Heap_FreeHandleAndBlock(cookie->domain);
    Heap_FreeHandleAndBlock(cookie->path);
    Heap_Free(cookie);
}

static void remove_cookie(CookieJar *jar, Cookie *cookie)
{
    Cookie_Unlink(jar, cookie);
    Cookie_Free(jar, cookie);
}

static void append_cookie(CookieJar *jar, Cookie *cookie)
{
    cookie->previous = jar->last;
    cookie->next = nullptr;
    if (jar->last)
        jar->last->next = cookie;
    else
        jar->first = cookie;
    jar->last = cookie;
    jar->total_size += cookie->name_length + cookie->value_length;
}

void Cookie_ClearJar(CookieJar *jar)
{
    while (jar->first)
        remove_cookie(jar, jar->first);
    assert(jar->total_size == 0);
}

// Removes cookies from the front until the total plus room fits the limit.
static void evict_to_fit(CookieJar *jar, int64_t room)
{
    if (jar->total_limit < 0)
        return;
    while (jar->first && jar->total_size + room > jar->total_limit)
        remove_cookie(jar, jar->first);
}

void Cookie_SetTotalLimit(CookieJar *jar, int64_t limit)
{
    jar->total_limit = limit < 0 ? -1 : limit;
    evict_to_fit(jar, 0);
    assert(jar_check(jar));
}

int32_t Cookie_Count(const CookieJar *jar)
{
    int32_t n = 0;
    for (const Cookie *c = jar->first; c; c = c->next)
        n++;
    return n;
}

static int is_expired(const Cookie *cookie, const DateTime *now)
{
    return now && (cookie->flags & COOKIE_HAS_EXPIRY) &&
           Date_Compare(&cookie->expiry, now, DATE_LESS_EQUAL);
}

// ---------------------------------------------------------------- parsing

// How a double quote is taken inside a piece.
enum { QUOTE_PLAIN, QUOTE_RUN, QUOTE_INVALID };

// Reads one piece up to ";" (also "," once a version attribute was met, and
// "=" when stop_at_equals), trimmed into *out, and moves past the byte that
// ended it. Returns that byte, 0 at the end of the text, or -1 for a double
// quote under QUOTE_INVALID. Under QUOTE_RUN a double quote skips to the
// closing one (the quotes stay in the piece).
static int read_piece(CookieParser *p, int stop_at_equals, int quotes, CookieText *out)
{
    const char *start = p->position;
    const char *end = start + p->remaining;
    const char *q = start;
    while (q < end) {
        char c = *q;
        if (c == ';' || (c == ',' && p->comma_ends) || (c == '=' && stop_at_equals))
            break;
        if (c == '"' && quotes == QUOTE_INVALID)
            return -1;
        if (c == '"' && quotes == QUOTE_RUN) {
            const void *close = Mem_FindByte(q + 1, '"', (int32_t)(end - q - 1));
            q = close ? (const char *)close + 1 : end;
            continue;
        }
        q++;
    }
    out->text = start;
    out->length = (int32_t)(q - start);
    Str_Trim(&out->text, &out->length);
    int stop = q < end ? (uint8_t)*q : 0;
    if (q < end)
        q++;
    p->position = q;
    p->remaining = (int32_t)(end - q);
    return stop;
}

// Drops one pair of enclosing double quotes.
static CookieText unquote(CookieText t)
{
    if (t.length >= 2 && t.text[0] == '"' && t.text[t.length - 1] == '"')
        return CookieText{t.text + 1, t.length - 2};
    return t;
}

// "max-age": a decimal number of at least 1 (larger ones held at the
// largest 32-bit count); anything else counts as -1.
static int32_t max_age_seconds(CookieText t)
{
    if (t.length <= 0)
        return -1;
    int64_t n = 0;
    for (int32_t i = 0; i < t.length; i++) {
        if (!Char_Is((uint8_t)t.text[i], CC_DIGIT))
            return -1;
        n = n * 10 + (t.text[i] - '0');
        if (n > INT32_MAX)
            n = INT32_MAX;
    }
    return n >= 1 ? (int32_t)n : -1;
}

static int is_attribute(CookieText name, const char *literal)
{
    return Str_EqualNoCase(name.text, name.length, literal, Str_Length(literal));
}

// Applies one attribute; ignored and unknown names do nothing.
static void apply_attribute(const CookieParser *p, ParsedCookie *out, CookieText name,
                            CookieText value)
{
    if (is_attribute(name, "secure")) {
        out->flags |= COOKIE_SECURE;
    } else if (is_attribute(name, "httponly")) {
        out->flags |= COOKIE_HTTP_ONLY;
    } else if (is_attribute(name, "domain")) {
        out->domain = unquote(value);
        out->flags |= COOKIE_DOMAIN_ATTR;
    } else if (is_attribute(name, "path")) {
        out->path = unquote(value);
        out->flags |= COOKIE_PATH_ATTR;
    } else if (is_attribute(name, "comment")) {
        out->comment = unquote(value);
    } else if (is_attribute(name, "expires") && !(p->flags & COOKIE_JAR_IGNORE_EXPIRES)) {
        DateTime when;
        if (Date_Parse(value.text, (size_t)value.length, 6, &when)) {
            out->expiry = when;
            out->flags |= COOKIE_HAS_EXPIRY;
        } else {
            out->flags &= ~COOKIE_HAS_EXPIRY;
        }
    } else if (is_attribute(name, "max-age") && !(p->flags & COOKIE_JAR_IGNORE_MAX_AGE)) {
        int32_t seconds = max_age_seconds(unquote(value));
        if (p->has_base) {
            out->expiry = p->base;
            Date_AddSeconds(&out->expiry, seconds);
            out->flags |= COOKIE_HAS_EXPIRY;
        }
    } else if (is_attribute(name, "version") && !(p->flags & COOKIE_JAR_IGNORE_VERSION)) {
        CookieText v = unquote(value);
        if (v.length == 1 && v.text[0] == '1')
            out->flags |= COOKIE_VERSION_1;
        else
            out->flags &= ~COOKIE_VERSION_1;
    }
}

void Cookie_BeginParse(CookieParser *parser, const char *text, int32_t length, uint32_t flags,
                       const DateTime *base)
{
    *parser = CookieParser{};
    parser->position = text;
    parser->remaining = length > 0 ? length : 0;
    parser->flags = flags;
    if (base) {
        parser->has_base = 1;
        parser->base = *base;
    }
}

int Cookie_ParseSetCookie(CookieParser *p, ParsedCookie *out)
{
    *out = ParsedCookie{};
    int name_quotes = (p->flags & COOKIE_JAR_QUOTE_NAME_INVALID) ? QUOTE_INVALID
                      : (p->flags & COOKIE_JAR_QUOTE_NAME_PLAIN) ? QUOTE_PLAIN : QUOTE_RUN;
    int attr_quotes = (p->flags & COOKIE_JAR_QUOTE_NAME_PLAIN) ? QUOTE_PLAIN : QUOTE_RUN;
    int value_quotes = (p->flags & COOKIE_JAR_QUOTE_VALUE_PLAIN) ? QUOTE_PLAIN : QUOTE_RUN;

    CookieText piece;
    int stop = read_piece(p, 1, name_quotes, &piece);
    if (stop < 0)
        return COOKIE_PARSE_INVALID;
    if (stop == '=') {
        out->name = piece;
        stop = read_piece(p, 0, value_quotes, &out->value);
    } else if (p->flags & COOKIE_JAR_LONE_WORD_NAME) {
        out->name = piece;
    } else {
        out->value = piece;
    }
    while (stop == ';') {
        CookieText name, value{p->position, 0};
        stop = read_piece(p, 1, attr_quotes, &name);
        if (is_attribute(name, "version") && !(p->flags & COOKIE_JAR_IGNORE_VERSION))
            p->comma_ends = 1;
        if (stop == '=')
            stop = read_piece(p, 0, value_quotes, &value);
        apply_attribute(p, out, name, value);
    }
    if (stop == ',') {
        const char *rest = p->position;
        int32_t left = p->remaining;
        Str_SkipSpace(&rest, &left);
        if (left > 0)
            return COOKIE_PARSE_MORE;
    }
    return COOKIE_PARSE_LAST;
}

// ---------------------------------------------------------------- acceptance rules

// The byte-for-byte path rule: the cookie path begins the request path.
static int path_covers(CookieText cookie_path, const char *path, int32_t path_length)
{
    return Str_StartsWith(path, path_length, cookie_path.text, cookie_path.length);
}

// The host less the domain, without the joining dot, must be one label.
static int host_part_is_one_label(CookieText domain, const char *host, int32_t host_length,
                                  int tolerance)
{
    if (tolerance && domain.length > 0 && domain.text[0] == '.') {
        domain.text++;
        domain.length--;
    }
    if (host_length <= domain.length)
        return 1;
    int32_t n = host_length - domain.length;
    if (domain.length > 0 && domain.text[0] != '.' && host[n - 1] == '.')
        n--;
    return n >= 1 && !Mem_FindByte(host, '.', n);
}

static int version1_rules(const CookieJar *jar, const ParsedCookie *c, const char *host,
                          int32_t host_length, const char *path, int32_t path_length,
                          int tolerance)
{
    if (c->flags & COOKIE_PATH_ATTR) {
        if (c->path.length <= 0 || !path_covers(c->path, path, path_length))
            return 0;
    }
    if (!(c->flags & COOKIE_DOMAIN_ATTR))
        return 1;
    CookieText d = c->domain;
    if (d.length <= 0)
        return 0;
    if (d.text[0] != '.' && !(jar->flags & COOKIE_JAR_V1_ANY_DOMAIN))
        return 0;
    return Cookie_DomainIsValid(d.text, d.length) &&
           Cookie_DomainMatch(d.text, d.length, host, host_length, tolerance) &&
           host_part_is_one_label(d, host, host_length, tolerance);
}

// 1 when the parsed cookie may be stored for the request host and path.
static int passes_rules(const CookieJar *jar, const ParsedCookie *c, const char *host,
                        int32_t host_length, const char *path, int32_t path_length)
{
    if (jar->rule.function)
        return jar->rule.function(jar->rule.context, c, host, host_length, path, path_length) == 1;
    if (c->name.length <= 0 && c->value.length <= 0)
        return 0;
    int tolerance = !(jar->flags & COOKIE_JAR_NO_DOT_TOLERANCE);
    if (c->flags & COOKIE_VERSION_1)
        return version1_rules(jar, c, host, host_length, path, path_length, tolerance);
    if (c->flags & COOKIE_DOMAIN_ATTR)
        return Cookie_DomainIsValid(c->domain.text, c->domain.length) &&
               Cookie_DomainMatch(c->domain.text, c->domain.length, host, host_length,
                                  tolerance);
    return 1;
}

// The host and path of an http: or https: URL (a path shorter than 2
// bytes counts as "/"); 0 for other schemes.
static int split_http_url(const char *url, int32_t length, CookieText *host, CookieText *path)
{
    UrlParts parts;
    Url_Parse(url, length, &parts);
    UrlRange scheme = parts.part[URL_SCHEME];
    if (!Str_EqualNoCase(scheme.text, scheme.length, "http:", 5) &&
        !Str_EqualNoCase(scheme.text, scheme.length, "https:", 6))
        return 0;
    *host = CookieText{parts.part[URL_HOST].text, parts.part[URL_HOST].length};
    *path = CookieText{parts.part[URL_PATH].text, parts.part[URL_PATH].length};
    if (path->length < 2)
        *path = CookieText{"/", 1};
    return 1;
}

static int guarded_by_http_only(const CookieJar *jar, const ParsedCookie *c);

// Parses and stores every cookie of the value; the URL text stays locked.
// For a script (script 1) HttpOnly cookies are neither made nor replaced;
// with store 0 nothing is stored and the answer is 1 when a cookie would
// have been refused for that reason.
static int set_from_header(CookieJar *jar, const char *url, int32_t url_length,
                           const char *value, int32_t length, int script = 0, int store = 1)
{
    CookieText host, path;
    if (!split_http_url(url, url_length, &host, &path))
        return 0;
    Str_Trim(&value, &length);
    DateTime now;
    const DateTime *clock = Date_Now(&now) ? &now : nullptr;
    CookieParser parser;
    Cookie_BeginParse(&parser, value, length, jar->flags, clock);
    for (;;) {
        ParsedCookie c;
        int result = Cookie_ParseSetCookie(&parser, &c);
        if (result == COOKIE_PARSE_INVALID)
            return 0;
        if (passes_rules(jar, &c, host.text, host.length, path.text, path.length)) {
            if (!(c.flags & COOKIE_DOMAIN_ATTR))
                c.domain = host;
            if (!(c.flags & COOKIE_PATH_ATTR)) {
                const char *slash = path.text + path.length;
                while (slash > path.text && slash[-1] != '/')
                    slash--;
                c.path = CookieText{path.text, (int32_t)(slash - path.text)};
            }
            if (script && ((c.flags & COOKIE_HTTP_ONLY) || guarded_by_http_only(jar, &c))) {
                if (!store)
                    return 1;
            } else if (store && Cookie_Store(jar, &c, clock) == ST_NO_MEMORY) {
                return ST_NO_MEMORY;
            }
        }
        if (result == COOKIE_PARSE_LAST)
            return 0;
    }
}

int Cookie_SetFromHeader(CookieJar *jar, Atom url, const char *value, int32_t length)
{
    if (!url)
        return 0;
    Heap_Lock(url);
    int status = set_from_header(jar, Atom_Text(url), Atom_Length(url), value, length);
    Heap_Unlock(url);
    return status;
}

// 1 when a stored HttpOnly cookie has the cookie's domain, path and name.
static int guarded_by_http_only(const CookieJar *jar, const ParsedCookie *c)
{
    for (const Cookie *stored = jar->first; stored; stored = stored->next) {
        if (!(stored->flags & COOKIE_HTTP_ONLY))
            continue;
        const char *domain = (const char *)Heap_Lock(stored->domain);
        int same = Str_EqualNoCase(domain, stored->domain_length, c->domain.text, c->domain.length);
        Heap_Unlock(stored->domain);
        if (!same || stored->path_length != c->path.length || stored->name_length != c->name.length)
            continue;
        const char *path = (const char *)Heap_Lock(stored->path);
        const char *name = (const char *)Heap_Lock(stored->name);
        same = std::memcmp(path, c->path.text, (size_t)c->path.length) == 0 &&
               std::memcmp(name, c->name.text, (size_t)c->name.length) == 0;
        Heap_Unlock(stored->name);
        Heap_Unlock(stored->path);
        if (same)
            return 1;
    }
    return 0;
}

int Cookie_AcceptFromScript(CookieJar *jar, Atom url, const char *value, int32_t length)
{
    if (!url)
        return 0;
    if (jar->mode == COOKIE_MODE_ACCEPT) {
        Heap_Lock(url);
        int status = set_from_header(jar, Atom_Text(url), Atom_Length(url), value, length, 1, 1);
        Heap_Unlock(url);
        return status;
    }
    if (jar->mode != COOKIE_MODE_ASK || !jar->ask.function)
        return 0;
    Heap_Lock(url);
    int refused = set_from_header(jar, Atom_Text(url), Atom_Length(url), value, length, 1, 0);
    Heap_Unlock(url);
    if (refused)
        return 0;
    return jar->ask.function(jar, url, value, length, jar->ask.context) ? 0 : ST_FAIL;
}

int Cookie_Accept(CookieJar *jar, Atom url, const char *value, int32_t length)
{
    if (jar->mode == COOKIE_MODE_ACCEPT)
        return Cookie_SetFromHeader(jar, url, value, length);
    if (jar->mode != COOKIE_MODE_ASK || !jar->ask.function)
        return 0;
    return jar->ask.function(jar, url, value, length, jar->ask.context) ? 0 : ST_FAIL;
}

// ---------------------------------------------------------------- storing

// 1 when the text holds a control byte (a TAB passes when tab_ok).
static int has_control(CookieText t, int tab_ok)
{
    for (int32_t i = 0; i < t.length; i++) {
        uint8_t b = (uint8_t)t.text[i];
        if (Char_Is(b, CC_CONTROL) && !(tab_ok && b == '\t'))
            return 1;
    }
    return 0;
}

// A cookie's texts must fit their 16-bit lengths and hold no control byte.
static int is_safe(const ParsedCookie *c)
{
    const CookieText *texts[] = {&c->name, &c->value, &c->domain, &c->path};
    for (const CookieText *t : texts)
        if (t->length > 0xffff || has_control(*t, t == &c->value))
            return 0;
    return 1;
}

static HandleString copy_text(CookieText t)
{
    return HStr_Create(t.length > 0 ? t.text : nullptr, t.length > 0 ? t.length : 0);
}

// A new unlinked cookie holding copies of the parsed texts, or null.
static Cookie *make_cookie(const ParsedCookie *p)
{
    Cookie *c = (Cookie *)Heap_Alloc(sizeof(Cookie));
    if (!c)
        return nullptr;
    *c = Cookie{};
    c->name = copy_text(p->name);
    c->value = c->name ? copy_text(p->value) : nullptr;
    c->domain = c->value ? copy_text(p->domain) : nullptr;
    c->path = c->domain ? copy_text(p->path) : nullptr;
    if (!c->path) {
        Cookie_Free(nullptr, c);
        return nullptr;
    }
    c->name_length = (uint16_t)(p->name.length > 0 ? p->name.length : 0);
    c->value_length = (uint16_t)(p->value.length > 0 ? p->value.length : 0);
    c->domain_length = (uint16_t)(p->domain.length > 0 ? p->domain.length : 0);
    c->path_length = (uint16_t)(p->path.length > 0 ? p->path.length : 0);
    c->flags = p->flags & COOKIE_STORED_FLAGS;
    if (c->flags & COOKIE_HAS_EXPIRY)
        c->expiry = p->expiry;
    return c;
}

static int same_text(HandleString a, int32_t a_length, HandleString b, int32_t b_length)
{
    return Str_Equal(text_of(a), a_length, text_of(b), b_length);
}

// What the walk over the list found for a new cookie.
struct StoreWalk {
    int32_t count;          // cookies left after removing the expired ones
    int32_t domain_count;   // of those, with the new cookie's domain
    Cookie *jar_first;      // eviction candidates
    Cookie *domain_first;
    Cookie *replaced;       // same domain, path and name; the walk stopped there
};

static void walk_for(CookieJar *jar, const Cookie *fresh, const DateTime *now, StoreWalk *w)
{
    *w = StoreWalk{};
    Cookie *next;
    for (Cookie *c = jar->first; c; c = next) {
        next = c->next;
        if (is_expired(c, now)) {
            remove_cookie(jar, c);
            continue;
        }
        w->count++;
        if (!w->jar_first)
            w->jar_first = c;
        if (!Str_EqualNoCase(text_of(c->domain), c->domain_length, text_of(fresh->domain),
                             fresh->domain_length))
            continue;
        w->domain_count++;
        if (!w->domain_first)
            w->domain_first = c;
        if (same_text(c->path, c->path_length, fresh->path, fresh->path_length) &&
            same_text(c->name, c->name_length, fresh->name, fresh->name_length)) {
            w->replaced = c;
            return;
        }
    }
}

// Reading a file without a clock: 1 when the stored cookie should stay and
// the new one go, because the stored one lives longer (or for the session).
static int keep_stored(const Cookie *stored, const Cookie *fresh)
{
    if (!(fresh->flags & COOKIE_HAS_EXPIRY))
        return 0;
    return !(stored->flags & COOKIE_HAS_EXPIRY) ||
           Date_Compare(&stored->expiry, &fresh->expiry, DATE_GREATER);
}

int Cookie_Store(CookieJar *jar, const ParsedCookie *parsed, const DateTime *now)
{
    assert(jar_check(jar));
    int64_t size = (int64_t)(parsed->name.length > 0 ? parsed->name.length : 0) +
                   (parsed->value.length > 0 ? parsed->value.length : 0);
    if (size > jar->max_size || (jar->total_limit >= 0 && size > jar->total_limit) ||
        !is_safe(parsed))
        return ST_INVALID;
    Cookie *fresh = make_cookie(parsed);
    if (!fresh)
        return ST_NO_MEMORY;
    StoreWalk w;
    walk_for(jar, fresh, now, &w);
    if (jar->store.function &&
        !jar->store.function(jar->store.context, jar, fresh, &w.domain_first, &w.jar_first)) {
        Cookie_Free(jar, fresh);
        return 0;
    }
    if (is_expired(fresh, now)) {
        // A server deletes a cookie by sending it again already expired.
        if (w.replaced)
            remove_cookie(jar, w.replaced);
        Cookie_Free(jar, fresh);
        return 0;
    }
    if (!w.replaced) {
        if (w.domain_count >= jar->max_per_domain && w.domain_first)
            remove_cookie(jar, w.domain_first);
        else if (w.count >= jar->max_cookies && w.jar_first)
            remove_cookie(jar, w.jar_first);
    } else if (!now && keep_stored(w.replaced, fresh)) {
        Cookie_Free(jar, fresh);
        return 0;
    } else {
        remove_cookie(jar, w.replaced);
    }
    evict_to_fit(jar, size);
    append_cookie(jar, fresh);
    assert(jar_check(jar));
    return 0;
}

// ---------------------------------------------------------------- the request value

// Marks the cookies to send and returns their count; expired ones go.
static int32_t select_cookies(CookieJar *jar, CookieText host, CookieText path, int secure,
                              const DateTime *now, int *any_version1, uint32_t skip)
{
    int tolerance = !(jar->flags & COOKIE_JAR_NO_DOT_TOLERANCE);
    int32_t n = 0;
    Cookie *next;
    for (Cookie *c = jar->first; c; c = next) {
        next = c->next;
        if (is_expired(c, now)) {
            remove_cookie(jar, c);
            continue;
        }
        if (((c->flags & COOKIE_SECURE) && !secure) || (c->flags & skip))
            continue;
        if (!Cookie_DomainMatch(text_of(c->domain), c->domain_length, host.text, host.length,
                                tolerance) ||
            !Str_StartsWith(path.text, path.length, text_of(c->path), c->path_length))
            continue;
        c->flags |= COOKIE_SELECTED;
        if (c->flags & COOKIE_VERSION_1)
            *any_version1 = 1;
        n++;
    }
    return n;
}

// Collects the marked cookies (clearing the marks), longest path first;
// equal lengths keep their list order.
static void collect_selected(CookieJar *jar, Cookie **out)
{
    int32_t n = 0;
    for (Cookie *c = jar->first; c; c = c->next) {
        if (!(c->flags & COOKIE_SELECTED))
            continue;
        c->flags &= ~COOKIE_SELECTED;
        int32_t i = n++;
        while (i > 0 && out[i - 1]->path_length < c->path_length) {
            out[i] = out[i - 1];
            i--;
        }
        out[i] = c;
    }
}

static void clear_marks(CookieJar *jar)
{
    for (Cookie *c = jar->first; c; c = c->next)
        c->flags &= ~COOKIE_SELECTED;
}

static int append_text(HandleString s, StrBuf *b, HandleString text, int32_t length)
{
    if (!StrBuf_Reserve(s, b, length))
        return 0;
    Mem_Copy(b->data + b->length, text_of(text), length);  // text_of after the growth
    b->length += length;
    return 1;
}

static int append_quoted(HandleString s, StrBuf *b, const char *label, HandleString text,
                         int32_t length)
{
    return StrBuf_AppendCStr(s, b, label) && StrBuf_AppendByte(s, b, '"') &&
           append_text(s, b, text, length) && StrBuf_AppendByte(s, b, '"');
}

static int append_cookie_text(HandleString s, StrBuf *b, const Cookie *c, int first)
{
    int ok = (first || StrBuf_AppendBytes(s, b, "; ", 2)) &&
             append_text(s, b, c->name, c->name_length) && StrBuf_AppendByte(s, b, '=') &&
             append_text(s, b, c->value, c->value_length);
    if (ok && (c->flags & COOKIE_VERSION_1) && (c->flags & COOKIE_PATH_ATTR))
        ok = append_quoted(s, b, "; $Path=", c->path, c->path_length);
    if (ok && (c->flags & COOKIE_VERSION_1) && (c->flags & COOKIE_DOMAIN_ATTR))
        ok = append_quoted(s, b, "; $Domain=", c->domain, c->domain_length);
    return ok;
}

// The value text of the selected cookies, or null when memory ran out.
static HandleString format_header(Cookie **selected, int32_t n, int version1,
                                  int32_t *length_out)
{
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return nullptr;
    StrBuf b;
    StrBuf_Begin(s, &b);
    int ok = !version1 || StrBuf_AppendCStr(s, &b, "$Version=\"1\"; ");
    for (int32_t i = 0; ok && i < n; i++)
        ok = append_cookie_text(s, &b, selected[i], i == 0);
    int32_t length = StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return nullptr;
    }
    *length_out = length;
    return s;
}

// The value of the cookies that apply, without those carrying a skip flag.
static HandleString build_header(CookieJar *jar, const char *url, int32_t url_length, int secure,
                                 int32_t *length_out, uint32_t skip)
{
    assert(jar_check(jar));
    *length_out = 0;
    CookieText host, path;
    UrlParts parts;
    Url_Parse(url, url_length, &parts);
    host = CookieText{parts.part[URL_HOST].text, parts.part[URL_HOST].length};
    path = CookieText{parts.part[URL_PATH].text, parts.part[URL_PATH].length};
    if (path.length < 2)
        path = CookieText{"/", 1};
    DateTime now;
    const DateTime *clock = Date_Now(&now) ? &now : nullptr;
    int version1 = 0;
    int32_t n = select_cookies(jar, host, path, secure, clock, &version1, skip);
    if (n == 0)
        return nullptr;
    Cookie **selected = (Cookie **)Heap_Alloc((int64_t)n * (int64_t)sizeof(Cookie *));
    if (!selected) {
        clear_marks(jar);
        return nullptr;
    }
    collect_selected(jar, selected);
    HandleString value = format_header(selected, n, version1, length_out);
    if (value) {
        // The cookies sent become the most recently used, in list order.
        for (int32_t i = 0; i < n; i++)
            selected[i]->flags |= COOKIE_SELECTED;
        Cookie *stop = jar->last;
        for (Cookie *c = jar->first, *next; c; c = next) {
            next = c->next;
            if (c->flags & COOKIE_SELECTED) {
                c->flags &= ~COOKIE_SELECTED;
                Cookie_Unlink(jar, c);
                append_cookie(jar, c);
            }
            if (c == stop)
                break;
        }
    }
    Heap_Free(selected);
    assert(jar_check(jar));
    return value;
}

// ---------------------------------------------------------------- domain rules

// A domain covers a host when the host ends with it (without ASCII case)
// at a label boundary. An empty domain covers only an empty host; with
// tolerance, ".example.com" also covers "example.com".
int Cookie_DomainMatch(const char *domain, int32_t domain_length, const char *host,
                       int32_t host_length, int tolerance)
{
    if (domain_length <= 0)
        return host_length <= 0;
    if (tolerance && domain_length == host_length + 1 && domain[0] == '.') {
        domain++;
        domain_length--;
    }
    if (domain_length > host_length)
        return 0;
    int32_t at = host_length - domain_length;
    if (domain[0] != '.' && at > 0 && host[at - 1] != '.')
        return 0;
    return Str_EqualNoCase(host + at, domain_length, domain, domain_length);
}

static int in_list(const char *label, int32_t length, const char *const *list)
{
    for (; *list; list++)
        if (Str_EqualNoCase(label, length, *list, Str_Length(*list)))
            return 1;
    return 0;
}

int Cookie_DomainLabelsNeeded(const char *domain, int32_t length)
{
    static const char *const two_labels[] = {
        "com", "net", "org", "info", "biz", "gov", "edu", "int", "mil", "coop", "aero",
        "museum", nullptr};
    static const char *const three_labels[] = {
        "name", "pro", "ai", "au", "bd", "bh", "ck", "eg", "et", "fk", "il", "in", "kh",
        "kr", "mk", "mt", "na", "np", "nz", "pg", "pk", "qa", "sa", "sb", "sg", "sv", "ua",
        "ug", "uk", "uy", "vn", "za", "zw", nullptr};
    int32_t dot = length;
    while (dot > 0 && domain[dot - 1] != '.')
        dot--;
    const char *last = domain + dot;
    int32_t last_length = length - dot;
    int digits = last_length > 0;
    for (int32_t i = 0; i < last_length; i++)
        digits = digits && Char_Is((uint8_t)last[i], CC_DIGIT);
    if (digits)
        return 4;
    if (in_list(last, last_length, two_labels))
        return 2;
    if (in_list(last, last_length, three_labels))
        return 3;
    int32_t before = dot > 0 ? dot - 1 : 0;
    int32_t start = before;
    while (start > 0 && domain[start - 1] != '.')
        start--;
    return before - start > 2 ? 2 : 3;
}

// Besides the label count, an empty label ("a..com", a trailing dot) makes
// a domain invalid, and so does a public suffix named by the host's list.
int Cookie_DomainIsValid(const char *domain, int32_t length)
{
    if (length > 0 && domain[0] == '.') {
        domain++;
        length--;
    }
    if (length <= 0)
        return 0;
    int32_t labels = 1;
    for (int32_t i = 0; i < length; i++) {
        if (domain[i] != '.')
            continue;
        if (i == 0 || i == length - 1 || domain[i - 1] == '.')
            return 0;
        labels++;
    }
    if (labels < 2 || labels < Cookie_DomainLabelsNeeded(domain, length))
        return 0;
    return !HostPsl_IsPublicSuffix(domain, length);
}

HandleString Cookie_BuildHeader(CookieJar *jar, const char *url, int32_t url_length, int secure,
                                int32_t *length_out)
{
    return build_header(jar, url, url_length, secure, length_out, 0);
}

HandleString Cookie_BuildScriptHeader(CookieJar *jar, const char *url, int32_t url_length, int secure,
                                      int32_t *length_out)
{
    return build_header(jar, url, url_length, secure, length_out, COOKIE_HTTP_ONLY);
}
