// dom_origin.cpp: what concerns a document's address: the same-origin test
// of two URLs, the document's domain (which may widen the view's
// effective origin to a parent domain), and the URL parts of Location
// and links (hash, host, hostname, href, pathname, port, protocol,
// search), read and rebuilt through the URL parser.
//
// "about:blank" is no origin of its own: its views carry the origin of
// the frame that made them, so as a URL it is opaque and equals nothing.
// A domain is never widened to a single label or a public suffix, and the
// access check compares widened origins only between two views that both
// set their domain (DOCBIND_DOMAIN_SET). A page out of a web archive
// counts by the archive's own URL, not the name its part claims.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/host_psl.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/markup/document_tree.h"
#include "engine/net/pictograms.h"
#include "engine/net/resource_object.h"
#include "engine/net/url.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

// The part names, in the order of the URL_PART_* ids.
const char *const kPartNames[URL_PART_IDS] = {"hash", "host", "hostname", "href",
                                               "pathname", "port", "protocol", "search"};

struct ParsedUrl {
    UrlParts parts;
    uint32_t flags = 0;
    int32_t id = -1;
};

void parse(const SchemeRegistry *registry, const char *text, int32_t length, ParsedUrl *out)
{
    Url_ParseWithScheme(registry, text, length, &out->parts, &out->id, &out->flags, nullptr, nullptr);
}

// Text from the start of the URL to the start of its path.
UrlRange origin_span(const char *text, const UrlParts &parts)
{
    return UrlRange{text, (int32_t)(parts.part[URL_PATH_QUERY].text - text)};
}

// A range without its leading mark ("?" of a query, "#" of a fragment).
UrlRange without_mark(UrlRange range, char mark)
{
    if (range.length > 0 && range.text[0] == mark)
        return UrlRange{range.text + 1, range.length - 1};
    return range;
}

// Collects pieces in 64 bits and makes one HandleString of them.
struct Pieces {
    enum : int32_t { MAX = 24 };
    UrlRange piece[MAX];
    int32_t count = 0;
    int64_t total = 0;
    void add(const char *text, int32_t length)
    {
        if (length <= 0 || count >= MAX)
            return;
        piece[count++] = UrlRange{text, length};
        total += length;
    }
    void add(UrlRange r) { add(r.text, r.length); }
    void add(const char *text) { add(text, (int32_t)std::strlen(text)); }
    HandleString make() const
    {
        if (total > URL_PART_TEXT_MAX)
            return nullptr;
        HandleString s = HStr_Create("", 0);
        for (int32_t i = 0; s && i < count; i++) {
            if (!HStr_Append(s, piece[i].text, piece[i].length)) {
                Heap_FreeHandleAndBlock(s);
                s = nullptr;
            }
        }
        return s;
    }
};

// An IPv4 address (digits and dots) or a bracketed IPv6 one: no parent domain.
bool is_address(UrlRange host)
{
    if (host.length > 0 && host.text[0] == '[')
        return true;
    for (int32_t i = 0; i < host.length; i++)
        if (host.text[i] != '.' && (host.text[i] < '0' || host.text[i] > '9'))
            return false;
    return host.length > 0;
}

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// The component named by part as a range of the parsed text (host keeps
// its port, protocol its colon); fallback stands for an absent fragment.
UrlRange get_part(int32_t part, const char *text, int32_t length, const ParsedUrl &url, UrlRange fallback)
{
    const UrlParts &p = url.parts;
    switch (part) {
    case URL_PART_HASH: return p.part[URL_FRAGMENT].length > 0 ? p.part[URL_FRAGMENT] : fallback;
    case URL_PART_HOST: {
        UrlRange host = p.part[URL_HOST];
        if (p.part[URL_PORT].length > 0)
            host.length = (int32_t)(p.part[URL_PORT].text + p.part[URL_PORT].length - host.text);
        return host;
    }
    case URL_PART_HOSTNAME: return p.part[URL_HOST];
    case URL_PART_HREF: return UrlRange{text, length};
    case URL_PART_PATHNAME: return (url.flags & URL_SF_HIERARCHICAL) ? p.part[URL_PATH] : UrlRange{text, 0};
    case URL_PART_PORT: return p.part[URL_PORT];
    case URL_PART_PROTOCOL: return p.part[URL_SCHEME];
    case URL_PART_SEARCH: return p.part[URL_QUERY];
    default: return UrlRange{text, 0};
    }
}

// The URL rebuilt from its components with the part replaced by value.
HandleString set_part(int32_t part, const char *text, const ParsedUrl &url, const char *value,
                      int32_t value_length)
{
    Pieces out;
    UrlRange v{value, value_length};
    if (part == URL_PART_HREF) {
        out.add(v);
        return out.make();
    }
    const UrlParts &p = url.parts;
    if (part == URL_PART_PROTOCOL) {
        out.add(v);
        if (value_length == 0 || value[value_length - 1] != ':')
            out.add(":", 1);
    } else {
        out.add(p.part[URL_SCHEME]);
    }
    UrlRange host = p.part[URL_HOST], port = p.part[URL_PORT];
    if (part == URL_PART_HOST) {
        host = v;
        port = UrlRange{text, 0};   // the new host brings its own port, if any
    } else if (part == URL_PART_HOSTNAME) {
        host = v;
    } else if (part == URL_PART_PORT) {
        port = v;
    }
    // An authority stays even when its host is empty ("file:///x").
    if (host.length > 0 || p.part[URL_AUTHORITY].length > 0) {
        out.add("//", 2);
        if (p.part[URL_USER].length > 0) {
            out.add(p.part[URL_USER]);
            out.add("@", 1);
        }
        out.add(host);
        if (port.length > 0) {
            out.add(":", 1);
            out.add(port);
        }
    }
    if (part == URL_PART_PATHNAME) {
        if (value_length == 0 || value[0] != '/')
            out.add("/", 1);
        out.add(v);
    } else {
        out.add(p.part[URL_PATH]);
    }
    UrlRange query = without_mark(part == URL_PART_SEARCH ? v : p.part[URL_QUERY], '?');
    if (query.length > 0 || (part != URL_PART_SEARCH && p.part[URL_QUERY].length > 0)) {
        out.add("?", 1);
        out.add(query);
    }
    UrlRange fragment = without_mark(part == URL_PART_HASH ? v : p.part[URL_FRAGMENT], '#');
    if (fragment.length > 0 || (part != URL_PART_HASH && p.part[URL_FRAGMENT].length > 0)) {
        out.add("#", 1);
        out.add(fragment);
    }
    return out.make();
}

}  // namespace

// ---------------------------------------------------------------- same origin

int DomBind_SameOrigin(EngineContext *context, Atom a, Atom b)
{
    if (!a || !b || Url_IsAboutBlank(a) || Url_IsAboutBlank(b))
        return 0;
    const SchemeRegistry *registry = context ? &context->schemes : nullptr;
    Heap_Lock(a);
    Heap_Lock(b);
    const char *ta = Atom_Text(a), *tb = Atom_Text(b);
    ParsedUrl pa, pb;
    parse(registry, ta, Atom_Length(a), &pa);
    parse(registry, tb, Atom_Length(b), &pb);
    UrlRange oa = origin_span(ta, pa.parts), ob = origin_span(tb, pb.parts);
    // A URL without scheme and host has no origin to share.
    int same = (pa.parts.part[URL_SCHEME].length > 0 || pa.parts.part[URL_HOST].length > 0) &&
               oa.length == ob.length && std::memcmp(oa.text, ob.text, (size_t)oa.length) == 0;
    Heap_Unlock(b);
    Heap_Unlock(a);
    return same ? 1 : 0;
}

Atom DomBind_OriginUrl(const LoadHandle *load, Atom url)
{
    Atom source = nullptr;
    return load && LoadHandle_ArchiveSource(load, &source) ? source : url;
}

// ---------------------------------------------------------------- the domain

int DomBind_GetDomain(ScriptContextHandle ctx, DocumentBinding *db, ScriptValue *out)
{
    *out = Script_Undefined();
    Atom origin = db ? db->origin : nullptr;
    if (!origin)
        return DomBind_StringResult(ctx, out, "", 0) ? ST_OK : ST_NO_MEMORY;
    const SchemeRegistry *registry = db->binding && db->binding->context ? &db->binding->context->schemes : nullptr;
    Heap_Lock(origin);
    ParsedUrl url;
    parse(registry, Atom_Text(origin), Atom_Length(origin), &url);
    UrlRange host = url.parts.part[URL_HOST];
    // The host is copied before the string is made: making it may move the atom.
    char copy[DOMAIN_TEXT_MAX];
    int32_t n = host.length > 0 && host.length <= DOMAIN_TEXT_MAX ? host.length : 0;
    if (n)
        std::memcpy(copy, host.text, (size_t)n);
    Heap_Unlock(origin);
    return DomBind_StringResult(ctx, out, copy, n) ? ST_OK : ST_NO_MEMORY;
}

int DomBind_SetDomain(DocumentBinding *db, const char *domain, int32_t length)
{
    Atom origin = db ? db->origin : nullptr;
    if (!origin)
        return 0;
    if (!domain || length < 0 || length > DOMAIN_TEXT_MAX)
        return ST_FAIL;
    const SchemeRegistry *registry = db->binding && db->binding->context ? &db->binding->context->schemes : nullptr;
    Heap_Lock(origin);
    const char *text = Atom_Text(origin);
    int32_t total = Atom_Length(origin);
    ParsedUrl url;
    parse(registry, text, total, &url);
    UrlRange host = url.parts.part[URL_HOST];
    if (host.length == 0) {
        // A unique origin (a document without an address of its own) has no domain.
        Heap_Unlock(origin);
        return 0;
    }
    int status = 0;
    if (length == 0 || length > host.length)
        status = ST_FAIL;
    else if (length < host.length && host.text[host.length - length - 1] != '.')
        status = ST_FAIL;   // a suffix must begin just after a dot
    else if (std::memcmp(host.text + host.length - length, domain, (size_t)length) != 0)
        status = ST_FAIL;
    else if (length < host.length && (is_address(host) || !std::memchr(domain, '.', (size_t)length) ||
                                      HostPsl_IsPublicSuffix(domain, length)))
        status = ST_FAIL;   // never an address's tail, a single label or a public suffix
    Atom made = nullptr;
    if (status == 0 && length < host.length) {
        int32_t head = (int32_t)(host.text + host.length - length - text);
        Pieces pieces;
        pieces.add(text, (int32_t)(host.text - text));
        pieces.add(text + head, length);
        pieces.add(host.text + host.length, (int32_t)(text + total - (host.text + host.length)));
        HandleString s = pieces.make();
        if (s) {
            made = Atom_Intern((const char *)Heap_Lock(s), HStr_Length(s), 0);
            Heap_Unlock(s);
            Heap_FreeHandleAndBlock(s);
        }
        if (!made)
            status = ST_NO_MEMORY;
    }
    Heap_Unlock(origin);
    if (status != 0)
        return status;
    db->flags |= DOCBIND_DOMAIN_SET;
    if (made) {
        Tree_ReleaseAtom(db->origin);
        db->origin = made;
    }
    return 0;
}

int DomBind_DomainAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t,
                           const KeywordRow *, ScriptValue *value, int get)
{
    if (!value)
        return 1;
    DocumentBinding *db = DomBind_HostWords(engine_of(ctx), obj).db;
    if (get) {
        if (DomBind_GetDomain(ctx, db, value) == ST_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        return 1;
    }
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return 0;
    Heap_Lock(s.string);
    int status = DomBind_SetDomain(db, Script_StringBytes(s.string), Script_StringLength(s.string));
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    if (status == ST_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (status == ST_FAIL) {
        Script_Throw(ctx, SCRIPT_ERROR);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- URL parts

int32_t DomBind_UrlPartId(const char *name, int32_t length)
{
    for (int32_t i = 0; i < URL_PART_IDS; i++)
        if ((int32_t)std::strlen(kPartNames[i]) == length && std::memcmp(kPartNames[i], name, (size_t)length) == 0)
            return i;
    return -1;
}

HandleString DomBind_UrlPart(ScriptContextHandle ctx, EngineContext *context, int32_t part, Atom url,
                             const char *fallback, int32_t fallback_length, ScriptValue *value, int get)
{
    if (part < 0 || part >= URL_PART_IDS)
        return nullptr;
    const SchemeRegistry *registry = context ? &context->schemes : nullptr;
    if (get) {
        *value = Script_Undefined();
        HandleString copy = nullptr;
        if (url) {
            Heap_Lock(url);
            const char *text = Atom_Text(url);
            int32_t length = Atom_Length(url);
            ParsedUrl parsed;
            parse(registry, text, length, &parsed);
            UrlRange range = get_part(part, text, length, parsed,
                                      UrlRange{fallback, fallback && fallback_length > 0 ? fallback_length : 0});
            copy = HStr_Create(range.length > 0 ? range.text : "", range.length > 0 ? range.length : 0);
            Heap_Unlock(url);
            if (!copy) {
                Script_SetOutOfMemory(ctx);
                return nullptr;
            }
        }
        int ok = copy ? DomBind_StringResult(ctx, value, (const char *)Heap_Lock(copy), HStr_Length(copy))
                      : DomBind_StringResult(ctx, value, "", 0);
        if (copy) {
            Heap_Unlock(copy);
            Heap_FreeHandleAndBlock(copy);
        }
        if (!ok)
            Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return nullptr;
    HandleString made = nullptr;
    Heap_Lock(s.string);
    if (url) {
        Heap_Lock(url);
        const char *text = Atom_Text(url);
        int32_t length = Atom_Length(url);
        ParsedUrl parsed;
        parse(registry, text, length, &parsed);
        made = set_part(part, text, parsed, Script_StringBytes(s.string), Script_StringLength(s.string));
        Heap_Unlock(url);
    } else {
        ParsedUrl parsed;
        parse(registry, "", 0, &parsed);
        made = set_part(part, "", parsed, Script_StringBytes(s.string), Script_StringLength(s.string));
    }
    Heap_Unlock(s.string);
    Script_ReleaseValue(&s);
    if (!made)
        Script_SetOutOfMemory(ctx);
    return made;
}
