// url_build.cpp: building URLs: resolution against a base, dot segments, assembling, display forms.
//
// Url_Build runs the fourteen steps of turning text into a URL atom (the
// order matters and is kept below, one helper per group of steps):
//   1-2  scheme of the text; the base's scheme, inherited when the text has none;
//   3-4  the URL charset, and the text converted into it;
//   5-6  CR and LF out of opaque schemes, tab, CR and LF out of all others,
//        "\" to "/" in file: paths;
//   7    escape flags of scheme and host;
//   8-9  split, and resolve a relative text against the base (RFC 3986 5.2.2,
//        with a repeated scheme read as relative);
//   10-13 scheme required, path merged without dot segments, authority split,
//        default port and special host dropped;
//   14   assembled with the escape mode and interned.
// Component ranges point into the text, its converted copy, the base atom
// (locked throughout) or the merge block; all temporary blocks are fixed
// blocks freed before returning.

#include "engine/net/url.h"

#include <cassert>

#include "engine/base/charset_substitute.h"
#include "engine/base/charset_text.h"
#include "engine/base/status.h"
#include "engine/net/idn.h"
#include "engine/net/url_internal.h"

// ---------------------------------------------------------------- dot segments

// 1 or 2 when the segment at p (up to "/" or end) is "." or ".." (a dot may
// be written "%2E"); else 0. *length gets the segment's bytes.
static int dot_segment(const char *p, const char *end, int32_t *length)
{
    const char *q = p;
    while (q < end && *q != '/')
        q++;
    *length = (int32_t)(q - p);
    int dots = 0;
    while (p < q) {
        if (*p == '.')
            p++;
        else if (q - p >= 3 && p[0] == '%' && p[1] == '2' && (p[2] == 'E' || p[2] == 'e'))
            p += 3;
        else
            return 0;
        dots++;
    }
    return dots <= 2 ? dots : 0;
}

// RFC 3986 remove_dot_segments in place; returns the new length. The output
// never overtakes the input, so both share the buffer.
static int32_t remove_dot_segments(char *buffer, int32_t length)
{
    const char *end = buffer + length;
    const char *in = buffer;
    char *out = buffer;
    while (in < end) {
        int32_t n;
        if (*in != '/') {
            // Only at the start: "./", "../", "." and ".." go.
            if (dot_segment(in, end, &n)) {
                in += n < end - in ? n + 1 : n;
                continue;
            }
            Mem_Move(out, in, n);
            out += n;
            in += n;
            continue;
        }
        int dots = dot_segment(in + 1, end, &n);
        bool last = in + 1 + n == end;
        if (dots == 2) {
            // Drop the output's last segment with its "/".
            while (out > buffer && *--out != '/') {
            }
        }
        if (dots && last) {
            *out++ = '/';
            in = end;
        } else if (dots) {
            in += 1 + n;   // the next "/" starts what follows
        } else {
            Mem_Move(out, in, n + 1);
            out += n + 1;
            in += n + 1;
        }
        assert(out <= in);
    }
    return (int32_t)(out - buffer);
}

char *Url_MergePath(UrlRange base_part, UrlRange *path)
{
    int32_t base = base_part.length > 0 ? base_part.length : 0;
    int32_t tail = path->length > 0 ? path->length : 0;
    char *block = (char *)Heap_Alloc((int64_t)base + tail + 1);
    if (!block)
        return nullptr;
    if (base)
        Mem_Copy(block, base_part.text, base);
    if (tail)
        Mem_Copy(block + base, path->text, tail);
    int32_t n = remove_dot_segments(block, base + tail);
    block[n] = 0;
    *path = {block, n};
    return block;
}

// ---------------------------------------------------------------- assembling

static bool omitted(uint32_t flags)
{
    return (flags & URL_ESC_OMIT) != 0;
}

// The host converted by URL_ESC_IDN_*: 0 with *out set (or left 0 when the
// name does not convert, so it is escaped as it stands); -6.
static int convert_host(UrlRange host, CharsetId charset, uint32_t flags, HandleString *out)
{
    *out = 0;
    if (omitted(flags) || !(flags & (URL_ESC_IDN_ASCII | URL_ESC_IDN_UNICODE)))
        return 0;
    int status = (flags & URL_ESC_IDN_ASCII)
                     ? Idn_HostToAscii(host.text, host.length, charset, out)
                     : Idn_HostToUnicode(host.text, host.length, charset, out);
    return status == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
}

static int append(HandleString s, StrBuf *b, const char *bytes, int32_t n)
{
    return StrBuf_AppendBytes(s, b, bytes, n);
}

static int append_authority(HandleString s, StrBuf *b, const UrlParts *parts, UrlRange host,
                            uint32_t user_flags, uint32_t host_flags, uint32_t port_flags)
{
    const UrlRange *p = parts->part;
    int ok = append(s, b, "//", 2);
    if (ok && !omitted(user_flags) && p[URL_USER].length > 0)
        ok = Url_AppendEscaped(s, b, p[URL_USER].text, p[URL_USER].length, user_flags) &&
             append(s, b, "@", 1);
    // A converted host is escaped too, so that controls and spaces it may
    // carry follow the host's rules like any other host.
    if (ok && !omitted(host_flags))
        ok = Url_AppendEscaped(s, b, host.text, host.length, host_flags);
    if (ok && !omitted(port_flags) && p[URL_PORT].length > 0)
        ok = append(s, b, ":", 1) &&
             Url_AppendEscaped(s, b, p[URL_PORT].text, p[URL_PORT].length, port_flags);
    return ok;
}

HandleString Url_Assemble(const SchemeRegistry *registry, const UrlParts *parts,
                          CharsetId charset, uint32_t scheme_flags, uint32_t user_flags,
                          uint32_t host_flags, uint32_t port_flags, uint32_t path_flags,
                          uint32_t query_flags, uint32_t fragment_flags)
{
    (void)registry;   // the host conversions need nothing of it
    const UrlRange *p = parts->part;
    HandleString converted;
    if (convert_host(p[URL_HOST], charset, host_flags, &converted) < 0)
        return 0;
    UrlRange host = p[URL_HOST];
    if (converted)
        host = {(const char *)Heap_Lock(converted), Str_Length((const char *)converted->block)};
    // Escaping writes at most three bytes for one; "//", "@" and ":" come on top.
    int64_t total = 4 + 3 * (int64_t)host.length;
    static const int sized[6] = {URL_SCHEME, URL_USER, URL_PORT, URL_PATH, URL_QUERY, URL_FRAGMENT};
    for (int i : sized)
        total += 3 * (int64_t)p[i].length;
    HandleString out = total < 0x7fffffff ? HStr_Create(nullptr, (int32_t)total) : 0;
    int ok = out != 0;
    if (ok) {
        StrBuf b;
        StrBuf_Begin(out, &b);
        bool authority = p[URL_AUTHORITY].length > 0 &&
                         !(omitted(user_flags) && omitted(host_flags) && omitted(port_flags));
        const uint32_t flags[4] = {scheme_flags, path_flags, query_flags, fragment_flags};
        const int index[4] = {URL_SCHEME, URL_PATH, URL_QUERY, URL_FRAGMENT};
        for (int k = 0; k < 4 && ok; k++) {
            if (!omitted(flags[k]))
                ok = Url_AppendEscaped(out, &b, p[index[k]].text, p[index[k]].length, flags[k]);
            if (ok && k == 0 && authority)
                ok = append_authority(out, &b, parts, host, user_flags, host_flags, port_flags);
        }
        assert(!ok || b.length <= total);   // the reservation held: the text never moved
        StrBuf_End(out, &b);
    }
    if (converted) {
        Heap_Unlock(converted);
        Heap_FreeHandleAndBlock(converted);
    }
    if (!ok) {
        Heap_FreeHandleAndBlock(out);
        return 0;
    }
    return out;
}

// ---------------------------------------------------------------- Url_Build

struct BuildState {
    const SchemeRegistry *registry;
    const char *text;         // the text being built (trimmed; maybe a copy)
    int32_t length;
    char *copy;               // fixed block holding the text when it was changed, or null
    char *merged;             // the merge block, or null
    UrlParts parts;           // the text's components, then the result's
    UrlScheme scheme;         // the effective scheme
    bool has_scheme;          // the text names a scheme
    UrlRange base_text;       // the trimmed base, {null, 0} without a base
    UrlParts base;            // the base's scheme (component 0)
    UrlScheme base_scheme;
    UrlRange base_directory;  // merged in front of a relative path
    CharsetId url_charset;
};

// The text's scheme, or the base's when it has none.
static void text_scheme(BuildState *s)
{
    s->has_scheme = Url_SchemeOf(s->text, s->length, &s->parts) == 0;
    if (!s->has_scheme && s->base_text.text)
        s->scheme = s->base_scheme;
    else
        url_lookup_scheme(s->registry, s->parts.part[URL_SCHEME], &s->scheme);
}

// Steps 1-2: the scheme of the base and of the text.
static void find_schemes(BuildState *s, Atom base)
{
    if (base) {
        const char *text = Atom_Text(base);
        int32_t length = Atom_Length(base);
        Str_Trim(&text, &length);
        s->base_text = {text, length};
        Url_SchemeOf(text, length, &s->base);
        url_lookup_scheme(s->registry, s->base.part[URL_SCHEME], &s->base_scheme);
    }
    text_scheme(s);
}

// Step 3. A charset that is not ASCII-compatible (UTF-16 and the UCS forms)
// cannot carry a URL's syntax; UTF-8 stands in for the whole Unicode family.
static CharsetId choose_charset(const BuildState *s, CharsetId text_charset,
                                CharsetId document_charset, uint32_t options)
{
    CharsetId chosen = document_charset;
    if (Charset_FamilyOf(chosen) == FAMILY_UNICODE)
        chosen = CHARSET_UTF8;
    if (!(options & URL_OPT_DOC_CHARSET)) {
        uint32_t registry_flags = s->registry ? SchemeRegistry_Flags(s->registry) : 0;
        if ((s->scheme.flags & URL_SF_UTF8) && (registry_flags & SCHEMES_UTF8_URLS))
            chosen = CHARSET_UTF8;
        else if (s->scheme.charset >= 0)
            chosen = s->scheme.charset;
        else if (!(s->scheme.flags & URL_SF_DOC_CHARSET))
            chosen = text_charset;
    }
    // A stateful charset (ISO-2022-JP) gives its characters bytes such as
    // "/" and ":" between escape sequences: the text is split in UTF-8.
    if (Charset_FamilyOf(chosen) == FAMILY_UNICODE ||
        (Charset_Descriptor(chosen)->flags & CHARSET_STATEFUL))
        chosen = CHARSET_UTF8;
    return chosen;
}

static bool ascii_compatible(CharsetId id)
{
    const CharsetDescriptor *d = Charset_Descriptor(id);
    return d->code_unit <= 1 && !(d->flags & CHARSET_NOT_ASCII);
}

static bool all_ascii(const char *text, int32_t length)
{
    for (int32_t i = 0; i < length; i++)
        if ((uint8_t)text[i] >= 0x80)
            return false;
    return true;
}

// Step 4: the text in the URL charset (a copy when it changes). 0 or -6.
static int convert_text(BuildState *s, CharsetId text_charset)
{
    if (text_charset == s->url_charset ||
        (ascii_compatible(text_charset) && ascii_compatible(s->url_charset) &&
         all_ascii(s->text, s->length)))
        return 0;
    CharsetRange range = {s->text, s->length};
    int32_t bound = Charset_ConvertSubstituting(nullptr, &range, s->url_charset, text_charset);
    if (bound == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (bound < 0)
        return 0;   // no route between the two: the text stays as it is
    char *block = (char *)Heap_Alloc((int64_t)bound + 1);
    if (!block)
        return ST_NO_MEMORY;
    range = {s->text, s->length};
    int32_t n = Charset_ConvertSubstituting(block, &range, s->url_charset, text_charset);
    if (n < 0) {
        Heap_Free(block);
        return n == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
    }
    s->copy = block;
    s->text = block;
    s->length = n;
    Str_Trim(&s->text, &s->length);
    text_scheme(s);   // dropped characters may have revealed or hidden a scheme
    return 0;
}

// The text made writable for steps 5 and 6: it lies in the copy block
// (copied there first when it is not yet). Null when out of memory.
static char *writable_text(BuildState *s)
{
    if (!s->copy) {
        char *block = (char *)Heap_Alloc((int64_t)s->length + 1);
        if (!block)
            return nullptr;
        Mem_Copy(block, s->text, s->length);
        s->copy = block;
        s->text = block;
        s->parts.part[URL_SCHEME].text = block;
    }
    assert(s->text >= s->copy);
    return s->copy + (s->text - s->copy);
}

// Step 5: CR and LF (and tab with with_tab) leave the text after the
// scheme's name. This happens before resolution, so that ".\t." is never
// taken apart from a dot segment it would form.
static int remove_line_breaks(BuildState *s, int with_tab)
{
    int32_t start = s->parts.part[URL_SCHEME].length;
    const char *rest = s->text + start;
    int32_t rest_length = s->length - start;
    if (!Mem_FindByte(rest, '\r', rest_length) && !Mem_FindByte(rest, '\n', rest_length) &&
        !(with_tab && Mem_FindByte(rest, '\t', rest_length)))
        return 0;
    char *text = writable_text(s);
    if (!text)
        return ST_NO_MEMORY;
    int32_t out = start;
    for (int32_t i = start; i < s->length; i++)
        if (text[i] != '\r' && text[i] != '\n' && !(with_tab && text[i] == '\t'))
            text[out++] = text[i];
    s->length = out;
    return 0;
}

// Step 6: "\" becomes "/" in a file: text up to its first "?" or "#",
// walked by whole characters of the URL charset.
static int file_backslashes(BuildState *s)
{
    int32_t start = s->parts.part[URL_SCHEME].length;
    if (!Mem_FindByte(s->text + start, '\\', s->length - start))
        return 0;
    char *rest = writable_text(s);
    if (!rest)
        return ST_NO_MEMORY;
    rest += start;
    CharsetText text = CharsetText_Make(rest, s->length - start, s->url_charset);
    CharIter it;
    CharIter_Init(&text, &it);
    while (it.position < text.length) {
        int32_t n = CharIter_Decode(&it);
        if (n == 0)
            break;
        char *c = rest + it.position;
        if (n == 1 && (*c == '?' || *c == '#'))
            break;
        if (n == 1 && *c == '\\')
            *c = '/';
        it.position += it.current_length;
    }
    return 0;
}

// The base path up to and including its last "/" ("/" for an authority
// with an empty path; empty without any "/").
static UrlRange base_directory(const UrlParts *base)
{
    UrlRange path = base->part[URL_PATH];
    if (base->part[URL_AUTHORITY].length > 0 && path.length == 0)
        return {"/", 1};
    for (int32_t i = path.length; i > 0; i--)
        if (path.text[i - 1] == '/')
            return {path.text, i};
    return {path.text, 0};
}

static bool is_relative(const BuildState *s)
{
    if (!s->has_scheme)
        return true;
    if (s->scheme.id >= 0 || s->base_scheme.id >= 0)
        return s->scheme.id == s->base_scheme.id;
    const UrlRange &a = s->parts.part[URL_SCHEME], &b = s->base.part[URL_SCHEME];
    return Str_EqualNoCase(a.text, a.length, b.text, b.length);
}

// Steps 8-9: split the text; resolve it against the base when relative.
static void split_and_resolve(BuildState *s)
{
    UrlRange *p = s->parts.part;
    int32_t n = p[URL_SCHEME].length;
    Url_SplitRest(s->text + n, s->length - n, s->scheme.flags, &s->parts);
    s->base_directory = {"", 0};
    if (!s->base_text.text || !is_relative(s))
        return;
    if (s->has_scheme)
        s->scheme = s->base_scheme;   // same id: the same information
    p[URL_SCHEME] = s->base.part[URL_SCHEME];
    if (p[URL_AUTHORITY].length > 0)
        return;
    int32_t m = s->base.part[URL_SCHEME].length;
    Url_SplitRest(s->base_text.text + m, s->base_text.length - m, s->scheme.flags, &s->base);
    const UrlRange *b = s->base.part;
    p[URL_AUTHORITY] = b[URL_AUTHORITY];
    if (p[URL_PATH].length == 0) {
        p[URL_PATH] = b[URL_PATH];
        if (p[URL_QUERY].length == 0)
            p[URL_QUERY] = b[URL_QUERY];
    } else if (p[URL_PATH].text[0] != '/') {
        s->base_directory = base_directory(&s->base);
    }
}

// Steps 11-13: path, authority, port and special host. 0, -6, or -8 for a
// port that is not a decimal number up to 65535.
static int normalise(BuildState *s, uint32_t options)
{
    UrlRange *p = s->parts.part;
    uint32_t flags = s->scheme.flags;
    if (p[URL_PATH].length == 0 && p[URL_AUTHORITY].length > 0 && (flags & URL_SF_ROOT_PATH)) {
        p[URL_PATH] = {"/", 1};
    } else if (p[URL_PATH].length > 0 && (flags & URL_SF_HIERARCHICAL)) {
        s->merged = Url_MergePath(s->base_directory, &p[URL_PATH]);
        if (!s->merged)
            return ST_NO_MEMORY;
    }
    Url_SplitAuthority(flags, s->scheme.has_port, &s->parts);
    if (p[URL_AUTHORITY].length == 0)
        return 0;
    if (s->scheme.default_port >= 0 && p[URL_PORT].length > 0) {
        // A port is decimal digits only and fits 16 bits; anything else
        // would reach a different port than the URL names.
        int32_t digits;
        int32_t port = Url_PortNumber(&s->parts, s->scheme.default_port, &digits);
        if (digits != p[URL_PORT].length || port > 65535)
            return ST_INVALID;
        if (!(options & URL_OPT_KEEP_PORT) && port == s->scheme.default_port)
            p[URL_PORT].length = 0;
    }
    if (options & URL_OPT_KEEP_PORT)
        return 0;
    const char *special = s->scheme.special_host;
    if (special && p[URL_USER].length == 0 && p[URL_PORT].length == 0 &&
        Str_EqualNoCase(p[URL_HOST].text, p[URL_HOST].length, special, Str_Length(special)))
        p[URL_HOST].length = 0;
    return 0;
}

// Step 14.
static int assemble(BuildState *s, uint32_t mode, uint32_t options, Atom *out_url)
{
    uint32_t scheme_flags = (options & URL_OPT_KEEP_CASE) ? 0u : (uint32_t)URL_ESC_LOWER;
    uint32_t host_flags = mode | scheme_flags;
    uint32_t idn = URL_SF_HIERARCHICAL | URL_SF_IDN;
    if ((options & URL_OPT_IDN_ASCII) && (s->scheme.flags & idn) == idn)
        host_flags |= URL_ESC_IDN_ASCII;
    // A data: URL's text after the scheme is what its handler reads: the
    // media type and parameters as written, so a space stays a space there
    // (";base64 ," must not become the parameter "base64%20").
    uint32_t rest_flags = s->scheme.id == SCHEME_DATA ? mode & ~(uint32_t)URL_ESC_SPACE : mode;
    HandleString text = Url_Assemble(s->registry, &s->parts, s->url_charset, scheme_flags, mode,
                                      host_flags, 0, rest_flags, rest_flags, mode);
    if (!text)
        return ST_NO_MEMORY;
    *out_url = Atom_InternHStr(text);
    Heap_FreeHandleAndBlock(text);
    return *out_url ? 0 : ST_NO_MEMORY;
}

// An IPv6 literal that does not close ("http://[::1") names no host.
static int unclosed_literal(const UrlParts *parts)
{
    UrlRange host = parts->part[URL_HOST];
    return host.length > 0 && host.text[0] == '[' && !Mem_FindByte(host.text, ']', host.length);
}

static int build(BuildState *s, Atom base, CharsetId text_charset, CharsetId document_charset,
                 uint32_t mode, uint32_t options, Atom *out_url)
{
    find_schemes(s, base);
    s->url_charset = choose_charset(s, text_charset, document_charset, options);
    if (convert_text(s, text_charset) < 0)
        return ST_NO_MEMORY;
    uint32_t flags = s->scheme.flags;
    // Opaque schemes lose CR and LF unless asked to keep them; every other
    // URL whose escape mode drops controls loses tab, CR and LF now.
    if (!(flags & URL_SF_OPAQUE)) {
        if (!(mode & URL_ESC_CONTROL) && remove_line_breaks(s, 1) < 0)
            return ST_NO_MEMORY;
    } else if (!(options & URL_OPT_KEEP_CRLF) && !(flags & URL_SF_DOC_CHARSET)) {
        if (remove_line_breaks(s, 0) < 0)
            return ST_NO_MEMORY;
    }
    if (s->scheme.id == SCHEME_FILE && file_backslashes(s) < 0)
        return ST_NO_MEMORY;
    split_and_resolve(s);
    if (s->parts.part[URL_SCHEME].length == 0 && !(options & URL_OPT_NO_SCHEME))
        return ST_INVALID;
    int status = normalise(s, options);
    if (status < 0)
        return status;
    if (unclosed_literal(&s->parts))
        return ST_INVALID;
    return assemble(s, mode, options, out_url);
}

int Url_Build(const SchemeRegistry *registry, Atom base, const char *text, int32_t length,
              CharsetId text_charset, CharsetId document_charset, uint32_t mode,
              uint32_t options, Atom *out_url, int32_t *out_scheme_id, CharsetId *out_charset)
{
    *out_url = 0;
    BuildState s = {};
    s.registry = registry;
    s.text = text;
    s.length = length > 0 ? length : 0;
    // Trimming raw bytes would cut a UTF-16 or UCS-4 text inside a character;
    // such texts are trimmed after their conversion instead.
    if (ascii_compatible(text_charset))
        Str_Trim(&s.text, &s.length);
    if (base)
        Heap_Lock(base);
    int status = build(&s, base, text_charset, document_charset, mode, options, out_url);
    if (out_scheme_id)
        *out_scheme_id = s.scheme.id;
    if (out_charset)
        *out_charset = s.url_charset;
    Heap_Free(s.copy);
    Heap_Free(s.merged);
    if (base)
        Heap_Unlock(base);
    return status;
}

int Url_ResolveText(Atom base, const char *text, int32_t length, CharsetId text_charset,
                    CharsetId document_charset, const SchemeRegistry *registry, Atom *out_url,
                    CharsetId *out_charset)
{
    uint32_t options = 0;
    if (registry && (SchemeRegistry_Flags(registry) & SCHEMES_IDN_TO_ASCII))
        options |= URL_OPT_IDN_ASCII;
    return Url_Build(registry, base, text, length, text_charset, document_charset,
                     URL_MODE_RESOLVE, options, out_url, nullptr, out_charset);
}

// ---------------------------------------------------------------- text for the user

// Appends an assembled or escaped text converted from source to target.
static int append_converted(HandleString out, StrBuf *b, HandleString text, CharsetId target,
                            CharsetId source)
{
    const char *bytes = (const char *)Heap_Lock(text);
    int ok = StrBuf_AppendConverted(out, b, bytes, Str_Length(bytes), target, source, nullptr);
    Heap_Unlock(text);
    return ok;
}

// The given fragment escaped with the fragment's display flags, "#" first.
static HandleString escape_fragment(const char *fragment, int32_t length)
{
    const uint32_t flags = URL_DEC_UNRESERVED | URL_DEC_OTHER | URL_DEC_HIGH;
    bool hash = length > 0 && fragment[0] != '#';
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return 0;
    StrBuf b;
    StrBuf_Begin(s, &b);
    int ok = (!hash || StrBuf_AppendByte(s, &b, '#')) &&
             Url_AppendEscaped(s, &b, fragment, length, flags);
    StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return 0;
    }
    return s;
}

int Url_Normalize(const SchemeRegistry *registry, Atom url, CharsetId url_charset,
                  const char *fragment, int32_t fragment_length, CharsetId fragment_charset,
                  CharsetId output_charset, HandleString *out)
{
    *out = 0;
    Heap_Lock(url);
    UrlParts p;
    UrlScheme scheme;
    url_parse_scheme(registry, Atom_Text(url), Atom_Length(url), &p, &scheme);
    bool given = fragment && fragment_length >= 0 && (scheme.flags & URL_SF_FRAGMENT);
    const uint32_t show = URL_DEC_UNRESERVED | URL_DEC_OTHER | URL_DEC_HIGH;
    HandleString text = Url_Assemble(registry, &p, url_charset, URL_ESC_LOWER, URL_ESC_OMIT,
                                     URL_ESC_LOWER, 0, 0, 0, given ? URL_ESC_OMIT : show);
    Heap_Unlock(url);
    HandleString extra = given && text ? escape_fragment(fragment, fragment_length) : 0;
    HandleString result = text && (extra || !given) ? HStr_Create(nullptr, 0) : 0;
    int ok = result != 0;
    if (ok) {
        StrBuf b;
        StrBuf_Begin(result, &b);
        ok = append_converted(result, &b, text, output_charset, url_charset) &&
             (!extra || append_converted(result, &b, extra, output_charset, fragment_charset));
        StrBuf_End(result, &b);
    }
    Heap_FreeHandleAndBlock(text);
    Heap_FreeHandleAndBlock(extra);
    if (!ok) {
        Heap_FreeHandleAndBlock(result);
        return ST_NO_MEMORY;
    }
    *out = result;
    return 0;
}

HandleString Url_ToDisplayForm(const char *text, int32_t length, CharsetId display_charset)
{
    UrlParts parts;
    Url_Parse(text, length, &parts);
    const UrlRange *p = parts.part;
    if (p[URL_HOST].length == 0)
        return HStr_Create(text, length > 0 ? length : 0);
    HandleString out = HStr_Create(nullptr, length);
    if (!out)
        return 0;
    StrBuf b;
    StrBuf_Begin(out, &b);
    int ok = append(out, &b, p[URL_SCHEME].text, p[URL_SCHEME].length) && append(out, &b, "//", 2);
    if (ok && p[URL_USER].length > 0)
        ok = append(out, &b, p[URL_USER].text, p[URL_USER].length) && append(out, &b, "@", 1);
    ok = ok && idn_append_display_host(out, &b, p[URL_HOST].text, p[URL_HOST].length,
                                       display_charset);
    if (ok && p[URL_PORT].length > 0)
        ok = append(out, &b, ":", 1) && append(out, &b, p[URL_PORT].text, p[URL_PORT].length);
    ok = ok && append(out, &b, p[URL_PATH_QUERY].text, p[URL_PATH_QUERY].length) &&
         append(out, &b, p[URL_FRAGMENT].text, p[URL_FRAGMENT].length);
    StrBuf_End(out, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(out);
        return 0;
    }
    return out;
}
