// url.cpp: URL schemes, parsing into components, comparison, derived URLs and mailto: parsing.
//
// Parsing never copies: UrlParts only points into the text. The scheme
// decides how the rest splits (its flags: authority, query, fragment, user
// information) and whether the authority carries a port (it does when the
// scheme has a default port). Built-in schemes come from a static folded
// KeywordTable; registered ones are IdTree nodes under the registry's root,
// newest first.
//
// Divisions: schemes; parsing; comparison; derived URLs; mailto:.
// Building, assembling and merging are in url_build.cpp, escaping in
// url_escape.cpp.

#include "engine/net/url.h"

#include <cassert>

#include "engine/base/id_tree.h"
#include "engine/base/keyword_table.h"
#include "engine/base/status.h"
#include "engine/base/text_scan.h"
#include "engine/net/url_internal.h"

// Lookup by name goes through key, while builtin_info uses a scheme id directly as the row index,
// so the rows must stand in SCHEME_* order. The assertion below checks only how many there are,
// not their order.
struct UrlSchemeRow {
    KeywordRow key;
    uint32_t flags;        // URL_SF_*
    int32_t default_port;  // -1 none; 80 and 443 are replaced by the registry's
};
#include "generated/url_schemes.inc"

static_assert(sizeof url_scheme_rows / sizeof url_scheme_rows[0] == SCHEME_BUILTIN_COUNT,
              "one row per built-in scheme");

// ---------------------------------------------------------------- schemes

// Calls visit with every registered scheme, newest first, until it returns
// non-zero; returns that node's id, or 0.
static int32_t walk_registered(const SchemeRegistry *registry,
                               bool (*visit)(const RegisteredScheme *, const void *),
                               const void *argument, RegisteredScheme *copy)
{
    if (!registry || !registry->root)
        return 0;
    IdTree *tree = registry->tree;
    IdTreeCursor cursor;
    if (!IdTree_CursorBegin(tree, registry->root, &cursor))
        return 0;
    // The cursor starts on the root, so this reads the root's own links. After each
    // IdTree_CursorMove the same cast reads the links of the node just visited.
    int32_t id = ((const IdTreeLinks *)cursor.address)->first_child;
    while (id) {
        auto *scheme = (const RegisteredScheme *)IdTree_CursorMove(tree, id, &cursor);
        if (visit(scheme, argument)) {
            // The copy has to be taken here, while the cursor still holds the node's page; after
            // the unlock below the body pointer may no longer be used. On a walk without a match,
            // copy stays unwritten.
            if (copy)
                *copy = *scheme;
            break;
        }
        id = ((const IdTreeLinks *)cursor.address)->next;
    }
    Heap_Unlock(cursor.page);
    // When the list runs out, id has become 0 through the last node's next link, so one return
    // serves both outcomes.
    return id;
}

static bool name_matches(const RegisteredScheme *scheme, const void *argument)
{
    auto *name = (const UrlRange *)argument;
    return Str_EqualNoCase(scheme->name, scheme->length, name->text, name->length);
}

static bool id_matches(const RegisteredScheme *scheme, const void *argument)
{
    return scheme->id == *(const int32_t *)argument;
}

// Because registered schemes are searched first, one registered under a built-in name hides the
// built-in. The walk returns a tree node id, which is not the scheme id, so the result is read
// from the copied body.
int32_t Url_SchemeId(const SchemeRegistry *registry, const char *name, int32_t length)
{
    UrlRange wanted = {name, length};
    RegisteredScheme found;
    if (walk_registered(registry, name_matches, &wanted, &found))
        return found.id;
    const KeywordRow *row = KeywordTable_FindNoCase(&url_scheme_table, url_scheme_pool,
                                                    url_scheme_rows, url_scheme_buckets,
                                                    name, length);
    return row ? row->id : -1;
}

int32_t Url_FindRegisteredScheme(const SchemeRegistry *registry, int32_t id)
{
    return walk_registered(registry, id_matches, &id, nullptr);
}

// A built-in row's port, special host and charset as the registry sets them.
static void builtin_info(const SchemeRegistry *registry, int32_t id, UrlScheme *out)
{
    // The id is not checked here; scheme_info calls this only for 0 to SCHEME_BUILTIN_COUNT - 1.
    const UrlSchemeRow *row = &url_scheme_rows[id];
    out->flags = row->flags;
    out->default_port = row->default_port;
    out->special_host = nullptr;
    // This -2 (none) is what http:, https: and pict: keep; the other cases below overwrite it.
    out->charset = -2;
    switch (id) {
    case SCHEME_HTTP:
    case SCHEME_PICT:
        out->default_port = registry ? registry->http_port : 80;
        out->special_host = id == SCHEME_PICT ? URL_PICTOGRAM_HOST : nullptr;
        break;
    case SCHEME_HTTPS:
        out->default_port = registry ? registry->https_port : 443;
        break;
    case SCHEME_FILE:
        out->special_host = "localhost";
        out->charset = registry ? SchemeRegistry_FileCharset(registry) : -2;
        break;
    default:
        out->charset = CHARSET_UTF8;   // javascript:, data:, about:
        break;
    }
}

// Fills out for an id; 0 (and the unknown-scheme values) when no scheme has it.
static int scheme_info(const SchemeRegistry *registry, int32_t id, UrlScheme *out)
{
    *out = UrlScheme{id, 0, nullptr, -1, -2, 0};
    if (id >= 0 && id < SCHEME_BUILTIN_COUNT) {
        builtin_info(registry, id, out);
    } else {
        RegisteredScheme node;
        // An id below the built-in count can only be negative at this point, so it is rejected
        // without walking the tree. The values set at the top then stay, with id forced to -1 and
        // has_port 0.
        if (id < SCHEME_BUILTIN_COUNT || !walk_registered(registry, id_matches, &id, &node)) {
            out->id = -1;
            return 0;
        }
        *out = UrlScheme{id, node.flags, node.special_host, node.default_port, node.charset, 0};
    }
    // Port 0 would still count as having a port; only a negative default turns port splitting off,
    // and a colon in the authority then stays in the host.
    out->has_port = out->default_port >= 0;
    return 1;
}

int Url_SchemeInfo(const SchemeRegistry *registry, int32_t id, uint32_t *flags,
                   const char **special_host, int32_t *default_port, CharsetId *charset,
                   int32_t *reserved)
{
    UrlScheme info;
    int known = scheme_info(registry, id, &info);
    if (flags)
        *flags = info.flags;
    if (special_host)
        *special_host = info.special_host;
    if (default_port)
        *default_port = info.default_port;
    if (charset)
        *charset = info.charset;
    if (reserved)
        *reserved = 0;
    return known;
}

// A new scheme starts with flags 0, so all text after its colon parses as path, with no authority,
// query or fragment. Names are not checked for duplicates: registering one again gives a second
// id, and the newer node wins the lookup by name.
int32_t Url_RegisterScheme(SchemeRegistry *registry, const char *name)
{
    assert(registry && registry->root && name);
    int32_t node = IdTree_NewNode(registry->tree, (int32_t)sizeof(RegisteredScheme));
    // The node is allocated before an id is taken, so running out of memory leaves next_id as it
    // was.
    if (!node)
        return -1;
    int32_t id = SchemeRegistry_NextId(registry);
    IdTreeCursor cursor;
    IdTree_CursorBegin(registry->tree, node, &cursor);
    auto *body = (RegisteredScheme *)IdTree_CursorMove(registry->tree, node, &cursor);
    *body = RegisteredScheme{name, (uint16_t)id, (uint16_t)Str_Length(name), 0, nullptr, -1, -2};
    Heap_Unlock(cursor.page);
    // The body is filled before the node is linked, so a walk cannot meet a half-written scheme.
    // Position 0 puts it first under the root, which gives the newest-first order.
    IdTree_InsertAfter(registry->tree, registry->root, 0, node);
    registry->next_id = id + 1;
    return id;
}

void url_lookup_scheme(const SchemeRegistry *registry, UrlRange scheme, UrlScheme *out)
{
    // Text without a scheme gets has_port 1 although its default port is -1, so "//h:81/a" still
    // yields port "81". This is the one case where the two disagree.
    if (scheme.length == 0) {
        *out = UrlScheme{-1, URL_SF_NO_SCHEME, nullptr, -1, -2, 1};
        return;
    }
    // The result is not needed: for an unknown name Url_SchemeId gives -1, and scheme_info fills
    // out with id -1 and flags 0.
    scheme_info(registry, Url_SchemeId(registry, scheme.text, scheme.length), out);
}

// ---------------------------------------------------------------- parsing

static bool scheme_char(uint8_t c, bool first)
{
    if (first)
        return Char_Is(c, CC_UPPER | CC_LOWER);
    return Char_Is(c, CC_ALNUM) || c == '+' || c == '-' || c == '.';
}

int Url_SchemeOf(const char *text, int32_t length, UrlParts *parts)
{
    // Set before any return, so callers that ignore the status can still use the component: an
    // empty range at the start of the text.
    parts->part[URL_SCHEME] = {text, 0};
    if (length < 1)
        return ST_NOT_FOUND;
    bool valid = true, colon = false;
    for (int32_t i = 0; i < length; i++) {
        uint8_t c = (uint8_t)text[i];
        if (c == '/' || c == '?' || c == '#')
            break;
        if (c == ':') {
            if (valid && i > 0) {
                parts->part[URL_SCHEME].length = i + 1;
                return 0;
            }
            colon = true;
            // This matters for a leading colon. If valid stayed true, ":a:" would be accepted at
            // its second colon as a scheme name.
            valid = false;
        } else if (!scheme_char(c, i == 0)) {
            valid = false;
        }
    }
    return colon ? ST_INVALID : ST_NOT_FOUND;
}

// An empty range answers null without a search, so callers may pass a start equal to the end, as
// read_items does after a trailing "&".
static const char *find_byte(const char *from, const char *end, char byte)
{
    return end > from ? (const char *)Mem_FindByte(from, byte, (int32_t)(end - from)) : nullptr;
}

// Cuts from the back, then from the front. With all flags set, "//h:81/a?b#c?d" gives fragment
// "#c?d", authority "//h:81", path "/a" and query "?b".
void Url_SplitRest(const char *rest, int32_t length, uint32_t flags, UrlParts *parts)
{
    UrlRange *p = parts->part;
    const char *end = rest + (length > 0 ? length : 0);
    // An empty fragment points at the end of the text, not at null. Url_RefererFor relies on this,
    // using the fragment's start as the end of what it copies.
    p[URL_FRAGMENT] = {end, 0};
    if (flags & URL_SF_FRAGMENT) {
        if (const char *hash = find_byte(rest, end, '#')) {
            p[URL_FRAGMENT] = {hash, (int32_t)(end - hash)};
            // Moving end back before the other searches keeps a "?" behind the "#" inside the
            // fragment.
            end = hash;
        }
    }
    p[URL_AUTHORITY] = {rest, 0};
    const char *after = rest;
    if ((flags & URL_SF_HIERARCHICAL) && end - rest >= 2 && rest[0] == '/' && rest[1] == '/') {
        after = rest + 2;
        // A "?" ends the authority even when the scheme has no query flag; the "?" then begins the
        // path.
        while (after < end && *after != '/' && *after != '?')
            after++;
        p[URL_AUTHORITY] = {rest, (int32_t)(after - rest)};
    }
    // Both ranges start out equal. Only a "?" under URL_SF_QUERY shortens URL_PATH; without that
    // flag the "?" and what follows remain path.
    p[URL_PATH_QUERY] = p[URL_PATH] = {after, (int32_t)(end - after)};
    p[URL_QUERY] = {end, 0};
    if (flags & URL_SF_QUERY) {
        if (const char *question = find_byte(after, end, '?')) {
            p[URL_PATH].length = (int32_t)(question - after);
            p[URL_QUERY] = {question, (int32_t)(end - question)};
        }
    }
}

// Reads only URL_AUTHORITY, so Url_SplitRest must have filled it first. Without a leading "//" the
// user, host and port are all empty ranges at its start.
void Url_SplitAuthority(uint32_t flags, int has_port, UrlParts *parts)
{
    UrlRange *p = parts->part;
    const char *start = p[URL_AUTHORITY].text;
    const char *end = start + p[URL_AUTHORITY].length;
    p[URL_USER] = p[URL_HOST] = p[URL_PORT] = {start, 0};
    if (!(flags & URL_SF_HIERARCHICAL) || end - start < 2 || start[0] != '/' || start[1] != '/')
        return;
    const char *host = start + 2;
    if (flags & URL_SF_USER) {
        if (const char *at = find_byte(host, end, '@')) {
            p[URL_USER] = {host, (int32_t)(at - host)};
            // The host moves past the "@" even when the user information is empty, as in "//@h".
            // Url_RefererFor and Url_GetOrigin detect that case by the host not starting right
            // after the "//".
            host = at + 1;
        }
    }
    const char *host_end = end;
    p[URL_PORT] = {end, 0};
    if (has_port) {
        const char *search = host;
        // Colons inside an IPv6 literal are not port separators. For "[::1]:8080" the search
        // starts after the "]" and finds "8080"; from the host's start it would take ":1]:8080".
        if (const char *open = find_byte(host, end, '['))
            if (const char *close = find_byte(open, end, ']'))
                search = close + 1;
        if (const char *colon = find_byte(search, end, ':')) {
            p[URL_PORT] = {colon + 1, (int32_t)(end - colon - 1)};
            if (p[URL_PORT].length > 0)
                host_end = colon;   // an empty port leaves its colon with the host
        }
    }
    p[URL_HOST] = {host, (int32_t)(host_end - host)};
}

void url_parse_scheme(const SchemeRegistry *registry, const char *text, int32_t length,
                      UrlParts *parts, UrlScheme *scheme)
{
    Str_Trim(&text, &length);
    // The status is dropped on purpose: both failures leave an empty scheme, which
    // url_lookup_scheme turns into the URL_SF_NO_SCHEME rules. The lookup must come before the
    // splits, since they need its flags and has_port.
    Url_SchemeOf(text, length, parts);
    url_lookup_scheme(registry, parts->part[URL_SCHEME], scheme);
    int32_t n = parts->part[URL_SCHEME].length;
    Url_SplitRest(text + n, length - n, scheme->flags, parts);
    Url_SplitAuthority(scheme->flags, scheme->has_port, parts);
}

// Needs no registry, because the split does not depend on which scheme was found. Even a "data:"
// text is cut at "#" and "?" here, unlike in url_parse_scheme, where the scheme's own flags
// decide.
void Url_Parse(const char *text, int32_t length, UrlParts *parts)
{
    Str_Trim(&text, &length);
    Url_SchemeOf(text, length, parts);
    int32_t n = parts->part[URL_SCHEME].length;
    Url_SplitRest(text + n, length - n, URL_SF_NO_SCHEME, parts);
    Url_SplitAuthority(URL_SF_NO_SCHEME, 1, parts);
}

void Url_ParseWithScheme(const SchemeRegistry *registry, const char *text, int32_t length,
                         UrlParts *parts, int32_t *id, uint32_t *flags,
                         const char **special_host, int32_t *default_port)
{
    UrlScheme scheme;
    url_parse_scheme(registry, text, length, parts, &scheme);
    if (id)
        *id = scheme.id;
    if (flags)
        *flags = scheme.flags;
    if (special_host)
        *special_host = scheme.special_host;
    if (default_port)
        *default_port = scheme.default_port;
}

int32_t Url_PortNumber(const UrlParts *parts, int32_t default_port, int32_t *digits)
{
    UrlRange port = parts->part[URL_PORT];
    if (digits)
        *digits = 0;
    // Testing the first character keeps a sign or blank away from the number parser. "80x" gives
    // 80 with 2 digits, while "x80" gives the default port with 0 digits.
    if (port.length < 1 || !Char_Is((uint8_t)port.text[0], CC_DIGIT))
        return default_port;
    const char *end = port.text;
    uint32_t value = Num_ParseUInt(port.text, port.length, &end, nullptr, 10);
    if (digits)
        *digits = (int32_t)(end - port.text);
    // Values beyond the signed range are capped, so an explicit port never comes out negative and
    // cannot be confused with -1, "no default port".
    return value > 0x7fffffff ? 0x7fffffff : (int32_t)value;
}

// ---------------------------------------------------------------- comparison

static UrlRange compared_host(const UrlParts *p, const char *special_host, int32_t default_port)
{
    // With the special host "localhost", an empty host compares equal to "localhost" in the other
    // URL. User information or a port other than the default keeps the empty host as it is.
    UrlRange host = p->part[URL_HOST];
    if (host.length == 0 && p->part[URL_USER].length == 0 && special_host &&
        Url_PortNumber(p, default_port, nullptr) == default_port)
        host = {special_host, Str_Length(special_host)};
    return host;
}

static bool same(UrlRange a, UrlRange b)
{
    return Str_Equal(a.text, a.length, b.text, b.length);
}

int Url_CompareParts(const UrlParts *a, const UrlParts *b, const char *special_host_a,
                     const char *special_host_b, int32_t default_port_a,
                     int32_t default_port_b, uint32_t mask)
{
    // Without this test an empty mask would pass every check below and report any two URLs as
    // equal.
    if (!(mask & URL_CMP_ALL))
        return 0;
    const UrlRange *pa = a->part, *pb = b->part;
    if ((mask & URL_CMP_SCHEME) && !Str_EqualNoCase(pa[URL_SCHEME].text, pa[URL_SCHEME].length,
                                                    pb[URL_SCHEME].text, pb[URL_SCHEME].length))
        return 0;
    if ((mask & URL_CMP_USER) && !same(pa[URL_USER], pb[URL_USER]))
        return 0;
    if (mask & URL_CMP_HOST) {
        UrlRange ha = compared_host(a, special_host_a, default_port_a);
        UrlRange hb = compared_host(b, special_host_b, default_port_b);
        if (!Str_EqualNoCase(ha.text, ha.length, hb.text, hb.length))
            return 0;
    }
    // A missing port stands for the default, so with default 80 an absent port, "80" and "080" all
    // match.
    if ((mask & URL_CMP_PORT) &&
        Url_PortNumber(a, default_port_a, nullptr) != Url_PortNumber(b, default_port_b, nullptr))
        return 0;
    if ((mask & URL_CMP_PATH) && !same(pa[URL_PATH], pb[URL_PATH]))
        return 0;
    // The ranges include their "?" or "#", so "/a?" and "/a" differ: one query is "?" and the
    // other is empty. User, path, query and fragment compare by exact bytes; scheme and host
    // ignore case.
    if ((mask & URL_CMP_QUERY) && !same(pa[URL_QUERY], pb[URL_QUERY]))
        return 0;
    if ((mask & URL_CMP_FRAGMENT) && !same(pa[URL_FRAGMENT], pb[URL_FRAGMENT]))
        return 0;
    return 1;
}

int Url_Compare(const SchemeRegistry *registry, Atom a, const char *b, int32_t length_b,
                uint32_t mask)
{
    // parts_a points into the atom's text, so the lock must last until the comparison is done.
    Heap_Lock(a);
    UrlParts parts_a, parts_b;
    UrlScheme scheme_a, scheme_b;
    url_parse_scheme(registry, Atom_Text(a), Atom_Length(a), &parts_a, &scheme_a);
    url_parse_scheme(registry, b, length_b, &parts_b, &scheme_b);
    int equal = Url_CompareParts(&parts_a, &parts_b, scheme_a.special_host,
                                 scheme_b.special_host, scheme_a.default_port,
                                 scheme_b.default_port, mask);
    Heap_Unlock(a);
    return equal;
}

// The mask covers path and query as well, so two URLs on one host with different paths give 0.
// With the null registry, schemes registered at run time count as unknown and split with flags 0.
int Url_SameOrigin(Atom a, const char *b, int32_t length_b)
{
    return Url_Compare(nullptr, a, b, length_b, URL_CMP_NO_FRAGMENT);
}

// ---------------------------------------------------------------- derived URLs

Atom url_intern_pieces(UrlRange a, UrlRange b, UrlRange c, UrlRange d)
{
    const UrlRange pieces[4] = {a, b, c, d};
    // Four 32-bit lengths can exceed 32 bits when added, so the sum is kept in 64.
    int64_t total = 0;
    for (const UrlRange &piece : pieces)
        total += piece.length > 0 ? piece.length : 0;
    // The limit leaves room for the extra byte below, so the block size still fits a signed 32-bit
    // number. Callers cannot tell this 0 from a failed allocation; store_result reports both as
    // ST_NO_MEMORY.
    if (total > 0x7ffffffe)
        return 0;
    // The extra byte keeps the request above zero when all pieces are empty.
    char *block = (char *)Heap_Alloc(total + 1);
    if (!block)
        return 0;
    int32_t n = 0;
    for (const UrlRange &piece : pieces) {
        // Unused pieces arrive as {} with a null pointer; the test keeps them out of the copy.
        if (piece.length > 0) {
            Mem_Copy(block + n, piece.text, piece.length);
            n += piece.length;
        }
    }
    Atom atom = Atom_Intern(block, n, 0);
    Heap_Free(block);
    return atom;
}

// Locks the atom and parses it with its scheme; the caller unlocks.
static const char *lock_and_parse(Atom url, const SchemeRegistry *registry, UrlParts *parts,
                                  UrlScheme *scheme)
{
    Heap_Lock(url);
    const char *text = Atom_Text(url);
    url_parse_scheme(registry, text, Atom_Length(url), parts, scheme);
    return text;
}

static int store_result(Atom made, Atom *out)
{
    *out = made;
    return made ? 0 : ST_NO_MEMORY;
}

static UrlRange span(const char *from, const char *to)
{
    return UrlRange{from, (int32_t)(to - from)};
}

int Url_StripFragment(Atom url, const SchemeRegistry *registry, Atom *out)
{
    UrlParts p;
    UrlScheme scheme;
    const char *text = lock_and_parse(url, registry, &p, &scheme);
    Atom made;
    if (p.part[URL_FRAGMENT].length == 0) {
        // The caller gets one reference to release whether or not a new atom was made.
        Atom_AddRef(url, 1);
        made = url;
    } else {
        made = url_intern_pieces(span(text, p.part[URL_FRAGMENT].text), {}, {}, {});
    }
    Heap_Unlock(url);
    return store_result(made, out);
}

// Gives the referrer without user information and fragment. When an https: referrer would go to a
// target that is not https:, the result is status 0 with *out still 0, so callers must test *out
// as well as the status.
int Url_RefererFor(const SchemeRegistry *registry, Atom referrer, Atom target, Atom *out)
{
    *out = 0;
    // A target of 0 counts as not secure, so an https: referrer is then withheld.
    int target_secure = 0;
    if (target) {
        UrlParts t;
        UrlScheme target_scheme;
        lock_and_parse(target, registry, &t, &target_scheme);
        target_secure = target_scheme.id == SCHEME_HTTPS;
        Heap_Unlock(target);
    }
    UrlParts p;
    UrlScheme scheme;
    const char *text = lock_and_parse(referrer, registry, &p, &scheme);
    Atom made = 0;
    int status = 0;
    if (scheme.id != SCHEME_HTTPS || target_secure) {
        // User information (even an empty one) lies between "//" and the host.
        const UrlRange &authority = p.part[URL_AUTHORITY], &host = p.part[URL_HOST];
        const char *after_slashes = authority.text + 2, *end = p.part[URL_FRAGMENT].text;
        made = authority.length >= 2 && host.text > after_slashes
                   ? url_intern_pieces(span(text, after_slashes), span(host.text, end), {}, {})
                   : url_intern_pieces(span(text, end), {}, {}, {});
        status = store_result(made, out);
    }
    Heap_Unlock(referrer);
    return status;
}

int Url_StripQuery(Atom url, const SchemeRegistry *registry, Atom *out)
{
    UrlParts p;
    UrlScheme scheme;
    const char *text = lock_and_parse(url, registry, &p, &scheme);
    Atom made;
    // The range includes its "?", so a URL ending in a bare "?" has length 1 here and loses it.
    if (p.part[URL_QUERY].length == 0) {
        Atom_AddRef(url, 1);
        made = url;
    } else {
        made = url_intern_pieces(span(text, p.part[URL_QUERY].text), p.part[URL_FRAGMENT], {}, {});
    }
    Heap_Unlock(url);
    return store_result(made, out);
}

int Url_GetOrigin(Atom url, const SchemeRegistry *registry, Atom *out)
{
    *out = 0;
    UrlParts p;
    UrlScheme scheme;
    const char *text = lock_and_parse(url, registry, &p, &scheme);
    int status = ST_INVALID;
    // A relative text such as "a/b" has neither part and leaves ST_INVALID with *out 0. A scheme
    // alone is enough: an unknown "foo:bar" gives "foo:".
    if (p.part[URL_SCHEME].length > 0 || p.part[URL_HOST].length > 0) {
        Atom made;
        // User information, even an empty one before "@", stays out of the origin.
        const UrlRange &authority = p.part[URL_AUTHORITY];
        bool user = p.part[URL_USER].length > 0 ||
                    (authority.length > 2 && p.part[URL_HOST].text > authority.text + 2);
        if (user) {
            bool port = p.part[URL_PORT].length > 0;
            made = url_intern_pieces(p.part[URL_SCHEME], UrlRange{"//", 2}, p.part[URL_HOST],
                                     port ? span(p.part[URL_PORT].text - 1,
                                                 p.part[URL_PORT].text + p.part[URL_PORT].length)
                                          : UrlRange{});
        } else {
            // Without user information the origin is simply everything before the path, copied as
            // written.
            made = url_intern_pieces(span(text, p.part[URL_PATH_QUERY].text), {}, {}, {});
        }
        status = store_result(made, out);
    }
    Heap_Unlock(url);
    return status;
}

// With query splitting on, "/a?x=1#f" and text "y 2" give "/a?x=1&y%202#f" when the query is kept
// and "/a?y%202#f" when not. Empty text still adds the joiner, so "/a" becomes "/a?".
Atom Url_Join(const SchemeRegistry *registry, Atom url, const char *text, int32_t length,
              int keep_query)
{
    UrlParts p;
    UrlScheme scheme;
    const char *start = lock_and_parse(url, registry, &p, &scheme);
    if (!registry) {
        // Without a registry every URL is read with all the component rules.
        Url_Parse(start, Atom_Length(url), &p);
        scheme.flags = URL_SF_NO_SCHEME;
    }
    const UrlRange &path = p.part[URL_PATH], &query = p.part[URL_QUERY];
    // Ending the head at the path drops the old query. For a scheme without URL_SF_QUERY a "?" is
    // part of the path, joiner and added stay empty, and text is not used.
    UrlRange head = span(start, path.text + path.length), joiner = {}, added = {};
    char *escaped = nullptr;
    if (scheme.flags & URL_SF_QUERY) {
        bool keep = keep_query && query.length > 0;
        if (keep)
            head = span(start, query.text + query.length);
        joiner = keep ? UrlRange{"&", 1} : UrlRange{"?", 1};
        // Controls and spaces of the query text are escaped, so that no
        // raw text reaches a request line through the joined URL.
        const uint32_t flags = URL_ESC_CONTROL | URL_ESC_SPACE;
        // An escaped byte takes up to three bytes ("%20"), so the length bound keeps the measured
        // size within 32 bits. This first call only measures; the second one writes.
        int32_t n = length > 0 && length <= 0x7fffffff / 3 ? Url_Escape(nullptr, text, length, flags) : 0;
        if ((n > 0 || length > 0x7fffffff / 3) && !(escaped = (char *)Heap_Alloc(n))) {
            Heap_Unlock(url);
            return 0;
        }
        added = {escaped, n > 0 ? Url_Escape(escaped, text, length, flags) : 0};
    }
    Atom made = url_intern_pieces(head, joiner, added, p.part[URL_FRAGMENT]);
    Heap_Free(escaped);
    // The head and fragment pieces point into the atom, so the unlock has to follow the interning.
    Heap_Unlock(url);
    return made;
}

// ---------------------------------------------------------------- mailto:

static const char *const MailtoNames[MAILTO_FIELDS] = {
    "to=", "cc=", "bcc=", "from=", "keywords=", "subject=", "comments=", "body=",
};

// Each field must be 0 or an owned handle on entry. Clearing them lets this run again on the same
// params, as Url_ParseMailto does at its start and on failure.
void Mailto_FreeParams(MailtoParams *params)
{
    for (HandleString &field : params->field) {
        Heap_FreeHandleAndBlock(field);
        field = 0;
    }
}

// A field's text length (no allocation happens while its block is read).
static int32_t field_length(HandleString field)
{
    return Str_Length((const char *)field->block);
}

// Appends the unescaped value to a field; address fields that hold text
// get the separator first. 1, or 0 when the field cannot grow.
static int append_field(MailtoParams *params, int index, const char *value, int32_t length)
{
    HandleString field = params->field[index];
    StrBuf buffer;
    int ok = 1;
    // StrBuf_Begin must stay the left operand: it sets up the buffer for every field, and with the
    // index test first it would be skipped for subject, comments and body. A second cc value "c@d"
    // after "a@b" gives "a@b,c@d" with the default separator.
    if (StrBuf_Begin(field, &buffer) > 0 && index <= MAILTO_KEYWORDS)
        ok = params->separator ? StrBuf_AppendHStr(field, &buffer, params->separator)
                               : StrBuf_AppendByte(field, &buffer, ',');
    ok = ok && StrBuf_AppendUnescaped(field, &buffer, value, length);
    // Runs after a failed append too, so every StrBuf_Begin has its matching end.
    StrBuf_End(field, &buffer);
    return ok;
}

// One "name=value" item: appended to the first collected field it names.
// A repeated subject, comments or body item is skipped (the first one stays).
static int read_item(MailtoParams *params, const char *item, int32_t length)
{
    // One index serves MailtoNames, params->field and the MAILTO_* constants, so their order must
    // agree. A field of 0 is not collected; an item that names no collected field is ignored and
    // counts as success.
    for (int i = 0; i < MAILTO_FIELDS; i++) {
        int32_t name_length = Str_Length(MailtoNames[i]);
        if (!params->field[i] || !Str_StartsWithNoCase(item, length, MailtoNames[i], name_length))
            continue;
        // Only a field that already holds text blocks a repeat: after an empty "subject=" the next
        // subject item is still taken.
        if (i > MAILTO_KEYWORDS && field_length(params->field[i]) > 0)
            return 1;
        return append_field(params, i, item + name_length, length - name_length);
    }
    return 1;
}

static int read_items(MailtoParams *params, const char *text, const char *end)
{
    for (;;) {
        // Items are split while still escaped, so a "%26" inside a value becomes "&" later without
        // ending the item. Empty items, as in "a&&b", match no name and are passed over.
        const char *amp = find_byte(text, end, '&');
        const char *item_end = amp ? amp : end;
        if (!read_item(params, text, (int32_t)(item_end - text)))
            return 0;
        if (!amp)
            return 1;
        text = amp + 1;
    }
}

// "mailto:a@b?cc=c@d&subject=Hi%20you" with all fields collected gives to "a@b", cc "c@d" and
// subject "Hi you". A further "to=" item is appended to the address before the "?".
int Url_ParseMailto(MailtoParams *params, const char *text, int32_t length)
{
    Str_Trim(&text, &length);
    // Releases what an earlier call left, so params must be zeroed before first use. Doing it
    // before the scheme test means a rejected text also leaves every field 0.
    Mailto_FreeParams(params);
    // Without this flag no prefix is removed, and a leading "mailto:" would end up in the first
    // address.
    if (params->flags & MAILTO_REQUIRE_SCHEME) {
        if (!Str_StartsWithNoCase(text, length, "mailto:", 7))
            return 0;
        text += 7;
        length -= 7;
    }
    int ok = 1;
    // Creating an empty string is what marks a field as collected for read_item. The loop stops at
    // the first failed creation, and the cleanup at the end frees those already made.
    for (int i = 0; i < MAILTO_FIELDS && ok; i++)
        if (params->flags & (1u << i))
            ok = (params->field[i] = HStr_Create(nullptr, 0)) != 0;
    const char *end = text + length;
    const char *question = find_byte(text, end, '?');
    if (ok && params->field[MAILTO_TO])
        ok = append_field(params, MAILTO_TO, text, (int32_t)((question ? question : end) - text));
    if (ok && question && !(params->flags & MAILTO_NO_ITEMS))
        ok = read_items(params, question + 1, end);
    if (!ok)
        Mailto_FreeParams(params);
    return ok;
}
