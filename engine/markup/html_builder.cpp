// html_builder.cpp: the HTML builder's session, token dispatch and tree-construction rules.
#include "engine/markup/html_builder.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/foreign_names.h"
#include "engine/markup/frameset_grid.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/markup/xml_builder.h"
#include "engine/markup/xml_sniff.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"

namespace {

// The first place of needle in text ignoring ASCII case, or -1.
int32_t find_no_case(const char *text, int32_t length, const char *needle, int32_t n)
{
    for (int32_t i = 0; i + n <= length; i++)
        if (Str_EqualNoCase(text + i, n, needle, n))
            return i;
    return -1;
}

int32_t find_bytes(const char *text, int32_t length, const char *needle, int32_t n)
{
    for (int32_t i = 0; i + n <= length; i++)
        if (std::memcmp(text + i, needle, (size_t)n) == 0)
            return i;
    return -1;
}

// Session state flags.
enum : uint32_t {
    F_BODY = 0x1, F_CELL = 0x2, F_SELECT = 0x4, F_IFRAME = 0x8, F_APPLET = 0x10, F_MAP = 0x20,
    F_FRAMESET = 0x40, F_VISIBLE = 0x80, F_RESET = 0x100, F_SUSPEND = 0x200, F_HEAD_OPEN = 0x400,
    F_SWITCH_TRIED = 0x800, F_BASE_TAKEN = 0x1000, F_DROP_WS_START = 0x2000, F_DROP_WS_END = 0x4000,
    F_DROP_NEWLINE = 0x8000, F_CHANGED = 0x10000, F_XML = 0x20000, F_NAMESPACES = 0x40000,
    F_LAYOUT = 0x100000, F_FRAGMENT = 0x200000, F_STARTED = 0x400000, F_QUIRKS = 0x800000,
    F_RAW_OPEN = 0x1000000, F_BLOCKING = 0x4000000, F_NOTICE_PENDING = 0x8000000,
    F_HTML = 0x10000000, F_HEAD = 0x20000000,
    F_DROP_WS = F_DROP_WS_START | F_DROP_WS_END,
    F_WHITE_SPACE = F_DROP_WS | F_DROP_NEWLINE,
};

// FindOpen modes.
enum : int { FIND_MASK = 1, FIND_TABLE_BARRIER = 2, FIND_SELECT_BARRIER = 4 };

// Mutation events.
enum : uint32_t {
    EVENT_BEGUN = 0, EVENT_DROPPED = 1, EVENT_ELEMENT = 18, EVENT_TEXT = 34, EVENT_PI = 50, EVENT_ATTRIBUTES = 69,
};

struct AttrRecord {
    QName name;
    const char *value;
    int32_t length;
    uint32_t class_bits;
    const char *uri;          // a namespaced attribute's URI as static text, else null
    Atom uri_atom;            // or as the Atom of a declaration in scope, else null
    const char *prefix;       // null: no prefix
    int32_t prefix_length;
};

enum : int32_t { COLLECTOR_MAX = 1024 };

struct Collector {
    int32_t count, capacity;
    int dynamic;
    uint32_t seen[8];
    AttrRecord *records;
};

// A namespace declaration in scope: owned by the element that was the
// insertion node when it was declared, dropped when the insertion point
// returns to that element.
struct NsScope {
    Atom prefix;      // empty for the default namespace
    Atom uri;
    void *owner;
};
enum : int32_t { NS_SCOPE_MAX = 1024 };

// The builder's state at a blocking script's end tag: the parse goes on
// ahead while the script loads, and goes back here when the script writes.
struct HoldRecord {
    void *element;
    int32_t blocking;         // 1 until the script has run
    int32_t filled;           // 1 once its end tag was seen
    uint32_t flags;
    void *insertion;
    uint32_t modes;
    int16_t raw_end, table_depth, pre_depth;
    void *form;
    int32_t title_position;
    int32_t after;            // source position after the end tag
    uint32_t tree_flags;
};
enum : int32_t { HOLD_MAX = 256 };

struct HtmlSession {
    uint32_t flags;
    void *insertion;
    void *fragment_root;
    int16_t raw_end;
    int16_t table_depth;
    int16_t pre_depth;
    void *form;
    MarkupTokenizer tokenizer;
    MarkupTokenHandler handler;     // its table is the builder's token dispatcher
    ScannerBinding binding;
    MarkupScannerDriver input;
    Collector collector;
    int32_t line_count;
    int32_t title_position;
    const char *feed_bytes;         // the first byte of the current feed
    int32_t mode;                   // rendering mode
    int32_t lf_pending;             // a lone CR ended the dropped newline: drop an LF that follows
    void *quote;                    // the last quote text of a q element: text is not merged into it
    const char *unhandled;          // a token left for later: the feed consumes up to its start
    struct NsScope *ns;             // namespace declarations in scope (namespaces on), innermost last
    int32_t ns_count, ns_capacity;
    HoldRecord *holds;              // blocking scripts of the document
    int32_t hold_count, hold_capacity;
    int32_t hold;                   // the record the page document holds at, -1 none
    int32_t after_end;              // source position after the end tag being handled
    struct {
        uint32_t flags;
        void *insertion;
        uint32_t modes;
        int16_t raw_end, table_depth, pre_depth;
        void *form;
        int32_t title_position;
    } saved;
};
static_assert(sizeof(HtmlSession) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the HTML state");

HtmlSession *H(ParseSession *s) { return (HtmlSession *)s->tail; }
HtmlBuilder *B(ParseSession *s) { return (HtmlBuilder *)s->builder; }
// The page view of the document's holder, or null (the tree only).
PageView *view_of(ParseSession *s)
{
    PageDocument *pd = s->page_document;
    return pd && pd->holder ? pd->holder->view : nullptr;
}
const PageViewModules *modules_of(ParseSession *s) { return view_of(s) ? view_of(s)->modules : nullptr; }
uint32_t page_options(ParseSession *s, int word) { return view_of(s) ? view_of(s)->page_options[word] : 0; }
int page_paused(ParseSession *s)
{
    return view_of(s) && (view_of(s)->state & PAGE_STATE_MASK) == PAGE_STATE_PAUSED;
}
uint32_t frames_setting(ParseSession *s) { return s->builder && s->builder->engine ? s->builder->engine->frames_as_table : 0; }

const HtmlElementRow *row_of(int32_t id) { return Html_ElementRow(id); }
int32_t id_of(const HtmlElementRow *row) { return row ? Html_RowId(&row->key) : -2; }

// The element entry of an open node; null for the document root, a
// fragment root or a node that is not an element.
const HtmlElementRow *entry_of(void *node)
{
    if (!node || !Node_IsElement(node))
        return nullptr;
    return Node_ElementEntry(node, nullptr);
}

uint32_t raw_modes(HtmlSession *h) { return h->tokenizer.options & SCAN_MODES; }

int32_t source_position(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    if (s->write_depth != 0 || !h->feed_bytes || t->start < h->feed_bytes)
        return -1;
    int64_t p = (int64_t)(t->start - h->feed_bytes) + s->feed_base;
    return p <= 0x7ffffffe ? (int32_t)p : -1;
}

void set_last(ParseSession *s, void *node, uint32_t mode)
{
    HtmlSession *h = H(s);
    if (h->flags & (F_FRAGMENT | F_HEAD_OPEN))
        return;
    s->tree->last_node = node;
    s->tree->last_mode = mode;
    s->tree->flags |= TREE_LAST_NODE_VALID;
}

int mutation(ParseSession *s, uint32_t event, void *node)
{
    if ((H(s)->flags & F_FRAGMENT) || !s->page_document)
        return 1;
    return PageDoc_Mutation(s->page_document, event, node);
}

// ---------------------------------------------------------------- namespaces

void drop_scope(HtmlSession *h, void *owner)
{
    while (h->ns_count > 0 && (owner == nullptr || h->ns[h->ns_count - 1].owner == owner)) {
        NsScope *d = &h->ns[--h->ns_count];
        Tree_ReleaseAtom(d->prefix);
        Tree_ReleaseAtom(d->uri);
    }
}

void free_scopes(HtmlSession *h)
{
    drop_scope(h, nullptr);
    Heap_Free(h->ns);
    h->ns = nullptr;
    h->ns_capacity = 0;
}

int strict_xml(HtmlSession *h) { return (h->tokenizer.options & (SCAN_XML | SCAN_STRICT)) == (SCAN_XML | SCAN_STRICT); }

int same_name(HtmlSession *h, const char *a, int32_t n, const char *b, int32_t m)
{
    return strict_xml(h) ? n == m && std::memcmp(a, b, (size_t)n) == 0 : Str_EqualNoCase(a, n, b, m);
}

// The xmlns and xmlns:prefix attributes of a tag, owned by the insertion node. 1, or 0 out of memory.
int declare_namespaces(ParseSession *s, const char *text, int32_t length)
{
    HtmlSession *h = H(s);
    AttributePairCursor cursor = {text, length, nullptr, 0, nullptr, 0};
    while (text && Markup_NextAttributePair(&cursor)) {
        const char *prefix;
        int32_t prefix_length;
        if (same_name(h, cursor.name, cursor.name_length, "xmlns", 5)) {
            prefix = "", prefix_length = 0;
        } else if (cursor.name_length > 6 && same_name(h, cursor.name, 6, "xmlns:", 6)) {
            prefix = cursor.name + 6, prefix_length = cursor.name_length - 6;
        } else {
            continue;
        }
        if (h->ns_count >= NS_SCOPE_MAX)
            continue;
        if (h->ns_count == h->ns_capacity) {
            int32_t capacity = h->ns_capacity ? h->ns_capacity * 2 : 8;
            NsScope *grown = (NsScope *)Heap_Realloc(h->ns, (int64_t)capacity * sizeof(NsScope));
            if (!grown)
                return 0;
            h->ns = grown;
            h->ns_capacity = capacity;
        }
        Atom p = Atom_Intern(prefix, prefix_length, 0);
        Atom u = Atom_Intern(cursor.value ? cursor.value : "", cursor.value ? cursor.value_length : 0, 0);
        if (!p || !u) {
            Tree_ReleaseAtom(p);
            Tree_ReleaseAtom(u);
            return 0;
        }
        h->ns[h->ns_count++] = NsScope{p, u, h->insertion};
    }
    return 1;
}

Atom lookup_prefix(HtmlSession *h, const char *prefix, int32_t length)
{
    for (int32_t i = h->ns_count - 1; i >= 0; i--)
        if (same_name(h, Atom_Text(h->ns[i].prefix), Atom_Length(h->ns[i].prefix), prefix, length))
            return h->ns[i].uri;
    return nullptr;
}

// A tag's name as the builder builds it.
struct TagName {
    const char *local;        // the name without a resolved prefix
    int32_t length;
    const char *prefix;       // a foreign tag's prefix, null none
    int32_t prefix_length;
    const char *uri;          // a foreign tag's namespace, null for HTML
    int32_t uri_length;
    Atom uri_atom;            // the declaration's Atom holding uri (locked while the tag is built), or null
    int32_t space;            // FOREIGN_*
};

// Resolves a tag in the declarations in scope (namespaces on): a prefix
// bound to XHTML's namespace is dropped and the tag is HTML; a tag bound
// to another namespace is foreign; an unknown prefix, no namespace and
// xmlns="" keep the whole name as HTML. Without namespaces every tag is HTML.
TagName resolve_tag(HtmlSession *h, const char *name, int32_t length)
{
    TagName tag = {name, length, nullptr, 0, nullptr, 0, nullptr, FOREIGN_HTML};
    if (!(h->flags & F_NAMESPACES))
        return tag;
    const char *colon = (const char *)Mem_FindByte(name, ':', length);
    int32_t prefix_length = colon ? (int32_t)(colon - name) : 0;
    Atom uri = lookup_prefix(h, name, prefix_length);
    if (!uri || Atom_Length(uri) == 0 || (colon && prefix_length + 1 >= length))
        return tag;
    tag.space = Foreign_SpaceOf(Atom_Text(uri), Atom_Length(uri));
    if (colon) {
        tag.local = colon + 1;
        tag.length = length - prefix_length - 1;
    }
    if (tag.space != FOREIGN_HTML) {
        tag.prefix = colon ? name : nullptr;
        tag.prefix_length = prefix_length;
        tag.uri_atom = uri;
    }
    return tag;
}

// The namespace of an element: FOREIGN_HTML for HTML's and for none.
int32_t space_of(void *node)
{
    if (!node || !Node_IsElement(node))
        return FOREIGN_HTML;
    const NamespaceDecl *ns = ((ElementNode *)node)->ns;
    return ns && ns->uri ? Foreign_SpaceOf(Atom_Text(ns->uri), Atom_Length(ns->uri)) : FOREIGN_HTML;
}

int in_svg_or_math(void *node)
{
    int32_t space = space_of(node);
    return space == FOREIGN_SVG || space == FOREIGN_MATHML;
}

// Whether an element's local name is the text (exactly, or ignoring case).
int local_name_is(void *node, const char *text, int32_t length, int ignore_case)
{
    const QName *name = &((ElementNode *)node)->name;
    NameText t;
    if (!QName_Text(name, 1, &t))
        return 0;
    int same = ignore_case ? Str_EqualNoCase(t.text, t.length, text, length) : Str_Equal(t.text, t.length, text, length);
    QName_EndText(name, 1);
    return same;
}

// An element inside which HTML tags are HTML again: SVG foreignObject, desc
// and title, and a MathML annotation-xml whose encoding is HTML.
int html_point(ParseSession *s, void *node)
{
    int32_t space = space_of(node);
    NameText t;
    const QName *name = &((ElementNode *)node)->name;
    if (space != FOREIGN_SVG && space != FOREIGN_MATHML)
        return 0;
    if (!QName_Text(name, 1, &t))
        return 0;
    int point = space == FOREIGN_SVG ? Foreign_IsSvgHtmlPoint(t.text, t.length)
                                     : Str_Equal(t.text, t.length, "annotation-xml", 14);
    QName_EndText(name, 1);
    if (!point || space == FOREIGN_SVG)
        return point;
    int32_t offset = 0, length = 0;
    AttributeBlock *block;
    if (Attr_FindQualified(s->tree, ((ElementNode *)node)->attributes, "", 0, "encoding", 8, &offset, &length,
                           &block) < 0 || offset < 0)
        return 0;
    const char *base = Document_LockText(s->tree);
    int html = Str_EqualNoCase(base + offset, length, "text/html", 9) ||
               Str_EqualNoCase(base + offset, length, "application/xhtml+xml", 21);
    Document_UnlockText(s->tree);
    return html;
}

// In HTML syntax, whether a start tag at the insertion node is foreign:
// the insertion node is SVG or MathML and no integration point lets the
// tag be HTML.
int foreign_start(ParseSession *s, const char *name, int32_t length)
{
    void *node = H(s)->insertion;
    int32_t space = space_of(node);
    if (space != FOREIGN_SVG && space != FOREIGN_MATHML)
        return 0;
    if (space == FOREIGN_MATHML) {
        NameText t;
        const QName *q = &((ElementNode *)node)->name;
        if (QName_Text(q, 1, &t)) {
            int text_point = Foreign_IsMathTextPoint(t.text, t.length);
            int annotation = Str_Equal(t.text, t.length, "annotation-xml", 14);
            QName_EndText(q, 1);
            if (text_point && !Foreign_StaysMath(name, length))
                return 0;
            if (annotation && Str_EqualNoCase(name, length, "svg", 3))
                return 0;
        }
    }
    return !html_point(s, node);
}

// A tag written with "/>" in HTML syntax (a "/" that ends an unquoted
// attribute value belongs to the value).
int self_closing(const MarkupToken *t)
{
    if (t->length < 2 || t->start[t->length - 1] != '>' || t->start[t->length - 2] != '/')
        return 0;
    const char *slash = t->start + t->length - 2;
    return !t->second || slash >= t->second + t->second_length;
}

// ---------------------------------------------------------------- attributes

uint32_t class_bits_of(int32_t id)
{
    switch (id) {
    case HTML_AT_CLASS: return ATTR_CLASS_CLASS;
    case HTML_AT_ID: return ATTR_CLASS_ID;
    case HTML_AT_LANG: return ATTR_CLASS_LANG;
    case HTML_AT_NAME: return ATTR_CLASS_NAME;
    case HTML_AT_STYLE: return ATTR_CLASS_STYLE;
    case HTML_AT_TITLE: return ATTR_CLASS_TITLE;
    default: return 0;
    }
}

void collector_reset(Collector *c, int keep)
{
    for (int32_t i = 0; c->dynamic && i < c->count; i++)
        if (Vocabulary_IsDynamic(c->records[i].name.vocabulary))
            QName_Release(&c->records[i].name);
    c->count = 0;
    c->dynamic = 0;
    std::memset(c->seen, 0, sizeof c->seen);
    if (!keep) {
        Heap_Free(c->records);
        c->records = nullptr;
        c->capacity = 0;
    }
}

// Room for one more record: 1, or 0 out of memory.
int collector_room(Collector *c)
{
    if (c->count < c->capacity)
        return 1;
    int32_t capacity = c->capacity ? c->capacity * 2 : 16;
    AttrRecord *grown = (AttrRecord *)Heap_Realloc(c->records, (int64_t)capacity * sizeof(AttrRecord));
    if (!grown)
        return 0;
    c->records = grown;
    c->capacity = capacity;
    return 1;
}

// The record index, -1 a duplicate, -6 out of memory or no dynamic names.
int32_t collector_add(ParseSession *s, Collector *c, const char *name, int32_t name_length, int32_t id,
                      const char *value, int32_t length)
{
    if (c->count >= COLLECTOR_MAX)
        return -1;
    if (!collector_room(c))
        return -6;
    AttrRecord *r = &c->records[c->count];
    if (id >= 0) {
        if (id < 256) {
            if (c->seen[id >> 5] & (1u << (id & 31)))
                return -1;
            c->seen[id >> 5] |= 1u << (id & 31);
        }
        r->name = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), Html_AttributeRow(id));
        r->class_bits = class_bits_of(id);
    } else {
        // A name outside the vocabulary: the first of the same spelling wins as well.
        const VocabularyRecord *dynamic = Vocab_Descriptor(s, -1);
        if (!Vocabulary_IsDynamic(dynamic))
            return -6;
        for (int32_t i = 0; i < c->count; i++) {
            NameText text;
            if (Vocabulary_IsDynamic(c->records[i].name.vocabulary) && QName_Text(&c->records[i].name, 0, &text)) {
                int same = text.length == name_length && Str_EqualNoCase(text.text, text.length, name, name_length);
                QName_EndText(&c->records[i].name, 0);
                if (same)
                    return -1;
            }
        }
        if (!QName_MakeDynamic(&r->name, dynamic, name, name_length))
            return -6;
        c->dynamic = 1;
        r->class_bits = 0;
    }
    r->value = value;
    r->length = value ? length : 0;
    r->uri = nullptr;
    r->uri_atom = nullptr;
    r->prefix = nullptr;
    r->prefix_length = 0;
    return c->count++;
}

// An attribute's namespace and the name it is stored under.
struct AttrName {
    const char *local;
    int32_t length;
    const char *uri;          // static text, or null
    Atom uri_atom;            // a declaration's Atom in scope, or null
    const char *prefix;       // null: none
    int32_t prefix_length;
};

int same_uri(const AttrRecord *r, const AttrName *n)
{
    const char *a = r->uri_atom ? Atom_Text(r->uri_atom) : r->uri;
    const char *b = n->uri_atom ? Atom_Text(n->uri_atom) : n->uri;
    if (!a || !b)
        return a == b;
    return Str_Equal(a, r->uri_atom ? Atom_Length(r->uri_atom) : Str_Length(a), b,
                     n->uri_atom ? Atom_Length(n->uri_atom) : Str_Length(b));
}

// An attribute of a foreign element, or a namespaced one of any element: a
// dynamic name (case kept) with its namespace; the first of the same
// namespace and name wins. The record index, -1 a duplicate, -6 out of memory.
int32_t collector_add_ns(ParseSession *s, Collector *c, const AttrName *n, const QName *element, const char *value,
                         int32_t length)
{
    if (c->count >= COLLECTOR_MAX)
        return -1;
    for (int32_t i = 0; i < c->count; i++) {
        NameText text;
        if (!same_uri(&c->records[i], n) || !QName_Text(&c->records[i].name, 0, &text))
            continue;
        int same = Str_Equal(text.text, text.length, n->local, n->length);
        QName_EndText(&c->records[i].name, 0);
        if (same)
            return -1;
    }
    if (!collector_room(c))
        return -6;
    const VocabularyRecord *dynamic = Vocab_Descriptor(s, VOCABULARY_UNKNOWN);
    AttrRecord *r = &c->records[c->count];
    if (!Vocabulary_IsDynamic(dynamic) || !QName_MakeDynamic(&r->name, dynamic, n->local, n->length))
        return -6;
    c->dynamic = 1;
    const VocabularyRecord *ev = element->vocabulary;
    uint32_t secondary = 0;
    r->class_bits = ev && ev->attribute_class
                        ? ev->attribute_class(ev, &element->name, r->name.vocabulary, &r->name.name, &secondary)
                        : 0;
    r->value = value;
    r->length = value ? length : 0;
    r->uri = n->uri;
    r->uri_atom = n->uri_atom;
    r->prefix = n->prefix;
    r->prefix_length = n->prefix_length;
    return c->count++;
}

int is_declaration(HtmlSession *h, const char *name, int32_t length)
{
    return same_name(h, name, length, "xmlns", 5) || (length > 6 && same_name(h, name, 6, "xmlns:", 6));
}

// A prefixed attribute name in the declarations in scope (namespaces on):
// the XML namespace for xml:, the URI bound to the prefix (XHTML's too: a
// prefixed attribute is not the element's own), else the whole name
// without namespace.
AttrName attribute_in_scope(HtmlSession *h, const char *name, int32_t length)
{
    AttrName n = {name, length, nullptr, nullptr, nullptr, 0};
    const char *colon = (const char *)Mem_FindByte(name, ':', length);
    int32_t prefix_length = colon ? (int32_t)(colon - name) : 0;
    if (!colon || prefix_length == 0 || prefix_length + 1 >= length)
        return n;
    Atom uri = nullptr;
    if (Str_Equal(name, prefix_length, "xml", 3))
        n.uri = kXmlNamespace;
    else if (!(uri = lookup_prefix(h, name, prefix_length)) || Atom_Length(uri) == 0)
        return n;
    n.local = colon + 1;
    n.length = length - prefix_length - 1;
    n.uri_atom = uri;
    n.prefix = name;
    n.prefix_length = prefix_length;
    return n;
}

// A name in lower case, as HTML syntax reads tags and attributes: in the
// inline room, or in a fixed block for a long name.
struct LowerName {
    char room[64];
    char *block;
    const char *text;
    int32_t length;
};

// 1, or 0 out of memory; lower_release frees what it took.
int lower_name(LowerName *n, const char *name, int32_t length)
{
    n->block = length > (int32_t)sizeof n->room ? (char *)Heap_Alloc(length) : nullptr;
    char *out = length > (int32_t)sizeof n->room ? n->block : n->room;
    if (!out)
        return 0;
    for (int32_t i = 0; i < length; i++)
        out[i] = (char)Char_Lower((uint8_t)name[i]);
    n->text = out;
    n->length = length;
    return 1;
}

void lower_release(LowerName *n) { Heap_Free(n->block); }

// Reads the attribute text of a foreign element (element, of the space)
// into the collector: in HTML syntax names are read in lower case and take
// their foreign spelling and namespace; with namespaces on, the
// declarations are left out and prefixes resolve in scope. 1, or 0 out of memory.
int collect_foreign(ParseSession *s, const QName *element, int32_t space, const char *text, int32_t length)
{
    HtmlSession *h = H(s);
    Collector *c = &h->collector;
    collector_reset(c, 1);
    AttributePairCursor cursor = {text, length, nullptr, 0, nullptr, 0};
    while (Markup_NextAttributePair(&cursor)) {
        if (cursor.name_length <= 0 ||
            ((h->flags & F_NAMESPACES) && is_declaration(h, cursor.name, cursor.name_length)))
            continue;
        int32_t r;
        if (h->flags & F_XML) {
            AttrName n = attribute_in_scope(h, cursor.name, cursor.name_length);
            r = collector_add_ns(s, c, &n, element, cursor.value, cursor.value_length);
        } else {
            LowerName lower;
            if (!lower_name(&lower, cursor.name, cursor.name_length))
                return 0;
            ForeignAttributeName f = Foreign_AttributeName(space, lower.text, lower.length);
            AttrName n = {f.local, f.local_length, f.uri, nullptr, f.prefix, f.prefix ? Str_Length(f.prefix) : 0};
            r = collector_add_ns(s, c, &n, element, cursor.value, cursor.value_length);
            lower_release(&lower);
        }
        if (r == -6)
            return 0;
    }
    return 1;
}

int frames_as_table(ParseSession *s) { return (frames_setting(s) & FRAMES_AS_TABLE) != 0; }

// The presentation of frames as a table: attributes added after the
// parsed ones, so that a value in the markup wins. 1, or 0 out of memory.
int add_frame_defaults(ParseSession *s, const HtmlElementRow *element)
{
    if (!frames_as_table(s) || !(H(s)->flags & F_FRAMESET))
        return 1;
    Collector *c = &H(s)->collector;
    struct Default {
        int32_t id;
        const char *value;
    };
    static const Default kTable[] = {{HTML_AT_WIDTH, "100%"}, {HTML_AT_BORDER, "1"}, {HTML_AT_FRAME, "void"},
                                     {HTML_AT_RULES, "all"}, {HTML_AT_CELLSPACING, "0"}};
    static const Default kIframe[] = {{HTML_AT_WIDTH, "100%"}, {HTML_AT_HEIGHT, "50%"}};
    static const Default kCell[] = {{HTML_AT_STYLE, "background-color: #ccf0ff; border-width: 1; border-color: white;"}};
    const Default *list = nullptr;
    int n = 0;
    switch (id_of(element)) {
    case HTML_EL_TABLE: list = kTable, n = 5; break;
    case HTML_EL_IFRAME: list = kIframe, n = 2; break;
    case HTML_EL_TD:
        if (!(frames_setting(s) & FRAMES_AS_IFRAMES))
            list = kCell, n = 1;
        break;
    case HTML_EL_A:
        for (int32_t i = 0; i < c->count; i++)
            if (c->records[i].name.name == Html_AttributeRow(HTML_AT_SRC) &&
                collector_add(s, c, nullptr, 0, HTML_AT_HREF, c->records[i].value, c->records[i].length) == -6)
                return 0;
        return 1;
    default: break;
    }
    for (int i = 0; i < n; i++)
        if (collector_add(s, c, nullptr, 0, list[i].id, list[i].value, Str_Length(list[i].value)) == -6)
            return 0;
    return 1;
}

// Reads the tag's attribute text into the collector: 1, or 0 out of memory.
int collect(ParseSession *s, const HtmlElementRow *element, const char *text, int32_t length)
{
    Collector *c = &H(s)->collector;
    collector_reset(c, 1);
    AttributePairCursor cursor = {text, length, nullptr, 0, nullptr, 0};
    int32_t element_id = id_of(element);
    // The document type may refuse attributes on some elements.
    const VocabularyRecord *html = Vocab_Descriptor(s, HTML_VOCABULARY);
    ElementAttributeFilterFn filter = html && html->type ? html->type->attribute_filter : nullptr;
    while (Markup_NextAttributePair(&cursor)) {
        if (cursor.name_length <= 0)
            continue;
        const char *name = cursor.name;
        int32_t name_length = cursor.name_length;
        if (H(s)->flags & F_NAMESPACES) {
            if (is_declaration(H(s), name, name_length))
                continue;   // declared already
            AttrName n = attribute_in_scope(H(s), name, name_length);
            if (n.uri || n.uri_atom) {
                QName own = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &element->key);
                if (collector_add_ns(s, c, &n, &own, cursor.value, cursor.value_length) == -6)
                    return 0;
                continue;
            }
            name = n.local, name_length = n.length;
        }
        const KeywordRow *row = Html_FindAttribute(name, name_length);
        int32_t id = row ? Html_RowId(row) : -1;
        if (id >= 0 && filter && !filter(nullptr, 0, element_id, name, name_length, id))
            continue;
        if (id < 0 && !Vocabulary_IsDynamic(Vocab_Descriptor(s, -1)) && element_id != HTML_EL_APPLET &&
            element_id != HTML_EL_EMBED && element_id != HTML_EL_OBJECT)
            continue;
        if (collector_add(s, c, name, name_length, id, cursor.value, cursor.value_length) == -6)
            return 0;
    }
    return add_frame_defaults(s, element);
}

// The collected attributes as a new block (null when none); 1, or 0.
int build_block(ParseSession *s, const HtmlElementRow *row, AttributeBlock **out, uint32_t *mask)
{
    Collector *c = &H(s)->collector;
    *out = nullptr;
    *mask = 0;
    int32_t keep = c->count;
    if (B(s)->attribute_observer && keep > 0) {
        keep = B(s)->attribute_observer(s, row, c->count);
        keep = keep < 0 ? 0 : keep > c->count ? c->count : keep;
    }
    if (keep == 0)
        return 1;
    AttrList list;
    if (!AttrList_Begin(&list, s->tree, keep))
        return 0;
    for (int32_t i = 0; i < keep; i++) {
        AttrRecord *r = &c->records[i];
        int ok;
        if (r->uri_atom) {
            // The URI is interned again for the tree's record: its Atom stays in place meanwhile.
            Heap_Lock(r->uri_atom);
            ok = AttrList_AddNS(&list, &r->name, Atom_Text(r->uri_atom), Atom_Length(r->uri_atom), r->prefix,
                                r->prefix_length, r->value, r->length, r->class_bits);
            Heap_Unlock(r->uri_atom);
        } else if (r->uri) {
            ok = AttrList_AddNS(&list, &r->name, r->uri, Str_Length(r->uri), r->prefix, r->prefix_length, r->value,
                                r->length, r->class_bits);
        } else {
            ok = AttrList_Add(&list, &r->name, r->value, r->length, r->class_bits);
        }
        if (!ok) {
            AttrList_Free(s->tree, list.first);
            return 0;
        }
        *mask |= r->class_bits;
    }
    *out = list.first;
    return 1;
}

// An attribute's value as stored (no references decoded), copied into out.
int32_t attr_text(ParseSession *s, void *element, int32_t id, char *out, int32_t room)
{
    int32_t offset = 0, length = 0;
    if (!Attr_FindOnElement(s->tree, element, nullptr, id, HTML_VOCABULARY, &offset, &length) || offset < 0)
        return -1;
    if (length > room)
        length = room;
    const char *base = Document_LockText(s->tree);
    std::memcpy(out, base + offset, (size_t)length);
    Document_UnlockText(s->tree);
    return length;
}

// Registers the element's event-handler attributes with the page. 1, or 0 out of memory.
int register_handlers(ParseSession *s, void *element, const HtmlElementRow *row)
{
    const PageViewModules *m = modules_of(s);
    HtmlSession *h = H(s);
    if (!m || !m->event_handler || !(h->flags & (F_BODY | F_FRAMESET)))
        return 1;
    void *target = (row->builder_flags & HTML_FLAG_BODY_KIND) ? s->tree->heap.root : element;
    AttrIterator it;
    if (!Attr_IterBegin(&it, s->tree, ((ElementNode *)element)->attributes))
        return 1;
    const AttributeRecord *record;
    const char *value;
    int32_t length;
    struct Found { int32_t event; uint32_t offset; int32_t length; } found[32];
    int n = 0;
    while (n < 32 && Attr_IterNext(&it, &record, &value, &length)) {
        if (!value)
            continue;
        int32_t event = Html_EventOfAttribute(&row->key, Node_AttributeEntry(record));
        if (event >= 0)
            found[n++] = {event, (uint32_t)record->value_offset, record->value_length};
    }
    Attr_IterEnd(&it);
    for (int i = 0; i < n; i++)
        if (m->event_handler(m->context, target, found[i].event, found[i].offset, found[i].length) < 0)
            return 0;
    return 1;
}

// ---------------------------------------------------------------- the tree

void close_action(ParseSession *s, void *node);

void pop(ParseSession *s)
{
    HtmlSession *h = H(s);
    void *parent = Node_Parent(s->tree, h->insertion);
    if (!parent)
        return;
    h->insertion = parent;
    set_last(s, parent, 0);
    h->flags |= F_CHANGED;
    drop_scope(h, parent);
}

void close_elements(ParseSession *s, int32_t n)
{
    HtmlSession *h = H(s);
    for (int32_t i = 0; i < n; i++) {
        if (!entry_of(h->insertion))
            break;
        close_action(s, h->insertion);
        pop(s);
        h->flags &= ~F_HEAD_OPEN;
    }
}

// Depth from the insertion node (1) to the node where the walk stopped; 0 none.
int32_t find_open(ParseSession *s, uint32_t mask, const HtmlElementRow *want, int mode,
                  const HtmlElementRow **found)
{
    int32_t depth = 0;
    *found = nullptr;
    for (void *node = H(s)->insertion; node; node = Node_Parent(s->tree, node)) {
        depth++;
        const HtmlElementRow *e = entry_of(node);
        if (!e)
            return 0;
        int match = (mode & FIND_MASK) ? (e->builder_flags & mask) != 0 : e == want;
        int32_t id = id_of(e);
        if (match || ((mode & FIND_TABLE_BARRIER) && id == HTML_EL_TABLE) ||
            ((mode & FIND_SELECT_BARRIER) && id == HTML_EL_SELECT)) {
            *found = e;
            return depth;
        }
    }
    return 0;
}

// Closes through the nearest open element of the row (table barrier unless none): 1 closed.
int close_through(ParseSession *s, const HtmlElementRow *row, int mode)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, 0, row, mode, &found);
    if (found != row)
        return 0;
    close_elements(s, depth);
    return 1;
}

// Makes the element with the block (which it takes over) and the
// namespace record, appends it to the insertion node and enters it. 1, or 0.
int enter_element(ParseSession *s, const QName *name, const HtmlElementRow *row, AttributeBlock *block,
                  uint32_t mask, NamespaceDecl *ns, int implied, int32_t position)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    uint32_t flags = id_of(row) == HTML_EL_END_FORM ? (uint32_t)ELEMENT_LEAF : implied ? (uint32_t)ELEMENT_IMPLIED : 0u;
    void *node = Node_CreateElement(tree, name, block, position, flags);
    if (!node) {
        AttrList_Free(tree, block);
        return 0;
    }
    ((ElementNode *)node)->ns = ns;
    NodeHeap_InsertBefore(&tree->heap, h->insertion, nullptr, node);
    h->insertion = node;
    h->flags |= F_CHANGED;
    switch (row->element_class) {
    case HTML_CLASS_TITLE: case HTML_CLASS_SCRIPT: case HTML_CLASS_STYLE: case HTML_CLASS_META:
    case HTML_CLASS_LINK: case HTML_CLASS_XML:
        set_last(s, node, 1);
        if (!(h->flags & F_FRAGMENT))
            h->flags |= F_HEAD_OPEN;
        break;
    default:
        set_last(s, node, 0);
    }
    if (block && !register_handlers(s, node, row))
        return 0;
    if (h->flags & F_FRAGMENT)
        return 1;
    if (mask && !AttrIndex_Add(tree, &s->decoder, node, mask))
        return 0;
    return mutation(s, EVENT_ELEMENT, node);
}

// Makes the HTML element with the tag's attributes (null: an implied
// element), appends it to the insertion node and enters it. 1, or 0.
int push_named(ParseSession *s, const QName *name, const HtmlElementRow *row, const char *attributes,
               int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    AttributeBlock *block = nullptr;
    uint32_t mask = 0;
    if (attributes && (length > 0 || (frames_as_table(s) && (h->flags & F_FRAMESET))) &&
        (!collect(s, row, attributes, length) || !build_block(s, row, &block, &mask))) {
        collector_reset(&h->collector, 1);
        return 0;
    }
    collector_reset(&h->collector, 1);
    return enter_element(s, name, row, block, mask, nullptr, attributes == nullptr, position);
}

// Makes an element of a foreign namespace (the tag's) with its attributes,
// appends it to the insertion node and enters it. 1, or 0 out of memory.
int push_foreign(ParseSession *s, const TagName *tag, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    QName name;
    if (!XmlBuilder_NameInNamespace(s, tag->uri, tag->uri_length, tag->local, tag->length, &name))
        return 0;
    const HtmlElementRow *row = row_of(HTML_EL_UNKNOWN);
    AttributeBlock *block = nullptr;
    uint32_t mask = 0;
    int ok = !attributes || length <= 0 ||
             (collect_foreign(s, &name, tag->space, attributes, length) && build_block(s, row, &block, &mask));
    collector_reset(&h->collector, 1);
    NamespaceDecl *ns = ok ? NamespaceDecl_Find(s->tree, tag->uri, tag->uri_length, tag->prefix, tag->prefix_length)
                           : nullptr;
    if (!ns)
        AttrList_Free(s->tree, block);
    ok = ns && enter_element(s, &name, row, block, mask, ns, 0, position);
    QName_Release(&name);
    return ok;
}

int push(ParseSession *s, const HtmlElementRow *row, const char *attributes, int32_t length, int32_t position)
{
    QName name = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row->key);
    return push_named(s, &name, row, attributes, length, position);
}

int push_implied(ParseSession *s, int32_t id) { return push(s, row_of(id), nullptr, 0, -1); }

// A tag whose name is not in the vocabulary: a dynamic name.
int push_unknown(ParseSession *s, const char *tag, int32_t tag_length, const char *attributes, int32_t length,
                 int32_t position)
{
    const VocabularyRecord *v = Vocab_Descriptor(s, -1);
    if (!Vocabulary_IsDynamic(v))
        return 0;
    QName name;
    if (!QName_MakeDynamic(&name, v, tag, tag_length))
        return 0;
    int ok = push_named(s, &name, row_of(HTML_EL_UNKNOWN), attributes, length, position);
    QName_Release(&name);
    return ok;
}

// Adds to an existing element the attributes it does not have yet.
int merge_attributes(ParseSession *s, void *element, const char *attributes, int32_t length)
{
    if (!attributes || length <= 0)
        return 1;
    const HtmlElementRow *row = entry_of(element);
    AttributeBlock *block = nullptr;
    uint32_t mask = 0;
    int ok = collect(s, row, attributes, length) && build_block(s, row, &block, &mask);
    collector_reset(&H(s)->collector, 1);
    if (!ok)
        return 0;
    if (!block)
        return 1;
    Element_MergeAttributes(s->tree, element, block);
    if (!(H(s)->flags & F_FRAGMENT) && mask && !AttrIndex_Add(s->tree, &s->decoder, element, mask))
        return 0;
    return mutation(s, EVENT_ATTRIBUTES, element);
}

DocumentFrame *frame_of(ParseSession *s)
{
    PageDocument *pd = s->page_document;
    return pd && pd->holder ? pd->holder->frame : nullptr;
}

// Tells the frame, once per document, whether the document is a frameset.
void frame_notice(ParseSession *s, int frameset)
{
    if (s->page_document && (s->page_document->flags & PD_HELD)) {
        H(s)->flags |= F_NOTICE_PENDING;
        return;
    }
    if (view_of(s))
        PageView_FrameNotice(view_of(s), frameset);
}

void note_visible(ParseSession *s)
{
    HtmlSession *h = H(s);
    h->flags |= F_VISIBLE;
    if (h->flags & F_LAYOUT)
        return;
    h->flags |= F_LAYOUT;
    frame_notice(s, 0);
}

void *find_child(ParseSession *s, void *parent, int32_t id)
{
    for (void *n = parent ? Node_FirstChild(s->tree, parent) : nullptr; n; n = Node_Next(s->tree, n))
        if (id_of(entry_of(n)) == id)
            return n;
    return nullptr;
}

void *html_element(ParseSession *s) { return find_child(s, s->tree->heap.root, HTML_EL_HTML); }

int ensure_html(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!(h->flags & F_HTML)) {
        h->flags |= F_HTML;
        return push(s, row_of(HTML_EL_HTML), attributes, length, position);
    }
    if (!(s->tree->flags & TREE_CHARSET_FIXED) && html_element(s))
        return merge_attributes(s, html_element(s), attributes, length);
    return 1;
}

int ensure_head(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!ensure_html(s, nullptr, 0, -1))
        return 0;
    if (!(h->flags & F_HEAD)) {
        h->flags |= F_HEAD;
        return push(s, row_of(HTML_EL_HEAD), attributes, length, position);
    }
    void *head = find_child(s, html_element(s), HTML_EL_HEAD);
    if (!(s->tree->flags & TREE_CHARSET_FIXED) && head)
        return merge_attributes(s, head, attributes, length);
    return 1;
}

int ensure_body(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!ensure_head(s, nullptr, 0, -1))
        return 0;
    if (!(h->flags & F_BODY)) {
        h->flags |= F_BODY;
        close_through(s, row_of(HTML_EL_HEAD), FIND_TABLE_BARRIER);
        return push(s, row_of(HTML_EL_BODY), attributes, length, position);
    }
    void *body = Document_BodyElement(s->tree);
    if (!body)
        return 1;
    s->tree->flags |= TREE_BODY_ATTRIBUTES;
    return merge_attributes(s, body, attributes, length);
}

void set_raw(ParseSession *s, uint32_t mode, int32_t end_id)
{
    HtmlSession *h = H(s);
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | mode;
    if (mode & (SCAN_RCDATA | SCAN_RAW)) {
        h->raw_end = (int16_t)end_id;
        h->flags |= F_RAW_OPEN;
    }
}

void raw_off(ParseSession *s)
{
    HtmlSession *h = H(s);
    h->tokenizer.options &= ~SCAN_MODES;
    h->raw_end = -1;
    h->flags &= ~F_RAW_OPEN;
}

// What the script jobs say: 0 scripts may run, -8 not available, -2 being
// started, -6 out of memory.
int32_t scripts_allowed(ParseSession *s)
{
    ScriptJobQueue *jobs = s->page_document ? PageDoc_ScriptJobs(s->page_document) : nullptr;
    return jobs && jobs->check_allowed ? jobs->check_allowed(jobs) : -8;
}

// noscript content is raw text when scripts run or the page hides it.
int noscript_raw(ParseSession *s)
{
    return scripts_allowed(s) == 0 || (page_options(s, 1) & PAGE_OPT2_HIDE_NOSCRIPT);
}

// A request of kind 0 (a load into the frame) or 2 (a history move of its
// window) that concerns the page view.
int concerns_view(EngineRequest *request, void *object)
{
    PageView *view = (PageView *)object;
    if (request->kind == REQUEST_LOAD)
        return request->arg[LOAD_ARG_FRAME] == (intptr_t)view->frame;
    return request->kind == REQUEST_HISTORY_LOAD && view->frame &&
           request->arg[HISTORY_ARG_WINDOW] == (intptr_t)view->frame->window;
}

// Scripts wait while the page view has loads pending, or while a load or
// history move of its frame waits in the engine's request queue.
int scripts_must_wait(ParseSession *s)
{
    PageView *view = view_of(s);
    if (!view)
        return 0;
    if (view->pending_loads > 0)
        return 1;
    EngineContext *ctx = s->builder->engine;
    if (!ctx || !view->frame)
        return 0;
    RequestFilter filter = {FILTER_FUNCTION, view, (intptr_t)concerns_view, 0};
    return Request_HasListener(&ctx->requests, &filter) != 0;
}

void close_action(ParseSession *s, void *node)
{
    HtmlSession *h = H(s);
    const HtmlElementRow *row = entry_of(node);
    if (!row)
        return;
    switch (row->element_class) {
    case HTML_CLASS_TITLE: h->title_position = -1; raw_off(s); break;
    case HTML_CLASS_SCRIPT: case HTML_CLASS_STYLE: case HTML_CLASS_XML: raw_off(s); break;
    case HTML_CLASS_TABLE:
        h->table_depth--;
        if (h->table_depth > 0) h->flags |= F_CELL; else h->flags &= ~F_CELL;
        break;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP: case HTML_CLASS_ROW:
    case HTML_CLASS_CELL:
        h->flags &= ~F_CELL;
        break;
    case HTML_CLASS_IFRAME: if (!(h->flags & F_XML)) h->flags &= ~F_IFRAME; break;
    case HTML_CLASS_SELECT: h->flags &= ~F_SELECT; break;
    case HTML_CLASS_TEXTAREA: case HTML_CLASS_XMP: h->tokenizer.options &= ~SCAN_MODES; h->raw_end = -1; break;
    case HTML_CLASS_PRE: h->pre_depth--; break;
    case HTML_CLASS_APPLET: h->flags &= ~F_APPLET; break;
    case HTML_CLASS_MAP: h->flags &= ~F_MAP; break;
    case HTML_CLASS_NOEMBED: if (!(page_options(s, 0) & PAGE_OPT_PLUGINS_OFF)) raw_off(s); break;
    case HTML_CLASS_NOFRAMES: if (!(page_options(s, 0) & PAGE_OPT_FRAMES_OFF)) raw_off(s); break;
    case HTML_CLASS_NOSCRIPT: if (noscript_raw(s)) raw_off(s); break;
    default: break;
    }
}

// The text store options at the insertion point.
int in_pre_context(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (h->pre_depth <= 0)
        return 0;
    if (h->table_depth <= 0)
        return 1;
    for (void *n = h->insertion; n; n = Node_Parent(s->tree, n)) {
        int32_t id = id_of(entry_of(n));
        if (id == HTML_EL_PRE)
            return 1;
        if (id == HTML_EL_TABLE)
            return 0;
    }
    return 0;
}

uint32_t store_options(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (id_of(entry_of(h->insertion)) == HTML_EL_TITLE)
        return 0;
    uint32_t modes = raw_modes(h);
    if (modes & SCAN_RAW)
        return STORE_LINES;
    if (modes & SCAN_RCDATA)
        return STORE_LINES | STORE_EXPAND_TABS | STORE_KEEP_TABS;
    if (modes & SCAN_PLAINTEXT)
        return STORE_LINES | STORE_EXPAND_TABS;
    return in_pre_context(s) ? STORE_LINES | STORE_EXPAND_TABS : 0;
}

// Places text at the insertion node, merged into a text last child. 1, or 0.
int append_text(ParseSession *s, const char *text, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    uint32_t options = store_options(s);
    void *last = Node_LastChild(tree, h->insertion);
    if (last && last != h->quote && Node_Kind(last) == &NodeKinds[KIND_TEXT] && s->page_document) {
        int32_t r = Text_AppendData(s->page_document, last, text, length, options);
        if (r == 0)
            return 1;
        if (r == -6)
            return 0;
    }
    void *node = Node_AppendText(tree, h->insertion, text, length, options, position);
    if (!node)
        return 0;
    set_last(s, node, 0);
    return mutation(s, EVENT_TEXT, node);
}

// The quote text a q element starts and ends with: a node of its own.
int append_quote(ParseSession *s)
{
    HtmlSession *h = H(s);
    void *node = Node_AppendText(s->tree, h->insertion, "\"", 1, 0, -1);
    if (!node)
        return 0;
    h->quote = node;
    set_last(s, node, 0);
    return mutation(s, EVENT_TEXT, node);
}

// Opens the implied stray-content element of the current table context.
int stray_content(ParseSession *s)
{
    HtmlSession *h = H(s);
    const HtmlElementRow *found;
    int32_t depth = find_open(s, HTML_FLAG_ROW | HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    int ok;
    if (found && found->element_class == HTML_CLASS_ROW) {
        ok = push_implied(s, HTML_EL_X_TD);
    } else if (found && (found->builder_flags & HTML_FLAG_ROW_GROUP)) {
        ok = push_implied(s, HTML_EL_X_TR);
    } else {
        if (found && id_of(found) != HTML_EL_TABLE)
            close_elements(s, depth);
        ok = push_implied(s, HTML_EL_X_CAPTION);
    }
    h->flags |= F_CELL;
    return ok;
}

// 0 place the text, 1 drop it, -1 failure.
int place_text(ParseSession *s, int all_white)
{
    HtmlSession *h = H(s);
    if (h->flags & F_FRAMESET)
        return 1;
    if (space_of(h->insertion) != FOREIGN_HTML) {
        // Text in a foreign element stays there.
        if (!all_white && !(h->flags & F_VISIBLE)) {
            note_visible(s);
            ParseSession_FixCharset(s);
        }
        return 0;
    }
    int raw = raw_modes(h) != 0;
    if (!(h->flags & F_VISIBLE)) {
        int kept_outside_raw = 1;
        if (!(h->flags & F_BODY)) {
            if (all_white && !raw)
                return 1;
            if (h->flags & F_RAW_OPEN)
                kept_outside_raw = 0;
            else if (!(h->flags & F_FRAGMENT) && !ensure_body(s, nullptr, 0, -1))
                return -1;
        } else if (all_white && !raw && h->pre_depth <= 0) {
            return 1;
        }
        if (kept_outside_raw) {
            note_visible(s);
            ParseSession_FixCharset(s);
        }
    }
    if (h->table_depth > 0 && !(h->flags & F_CELL)) {
        if (!stray_content(s))
            return -1;
    } else if (h->flags & F_SELECT) {
        int32_t id = id_of(entry_of(h->insertion));
        if (id != HTML_EL_OPTION && id != HTML_EL_SCRIPT)
            return 1;
    } else if (h->flags & F_IFRAME) {
        return 1;
    }
    return 0;
}

int place_and_append(ParseSession *s, const char *text, int32_t length, int all_white, int32_t position)
{
    int r = place_text(s, all_white);
    if (r < 0)
        return 0;
    return r == 1 || append_text(s, text, length, position);
}

// ---------------------------------------------------------------- side effects

int is_css(const char *type, int32_t length)
{
    if (length < 0)
        return 1;
    int32_t i = 0;
    while (i < length && Char_Is((uint8_t)type[i], CC_SPACE_OR_CONTROL))
        i++;
    int32_t end = i;
    while (end < length && type[end] != ';' && !Char_Is((uint8_t)type[end], CC_SPACE_OR_CONTROL))
        end++;
    return Str_EqualNoCase(type + i, end - i, "text/css", 8);
}

int has_word(const char *text, int32_t length, const char *word)
{
    int32_t n = Str_Length(word);
    for (int32_t i = 0; i < length;) {
        while (i < length && Char_Is((uint8_t)text[i], CC_SPACE_OR_CONTROL))
            i++;
        int32_t start = i;
        while (i < length && !Char_Is((uint8_t)text[i], CC_SPACE_OR_CONTROL))
            i++;
        if (i > start && Str_EqualNoCase(text + start, i - start, word, n))
            return 1;
    }
    return 0;
}

enum : int32_t { VALUE_ROOM = 2048 };

// The value resolved against the document's base (its URL), copied into
// out; its length, or the value as written when it does not resolve.
int32_t resolve_url(ParseSession *s, char *out, int32_t length)
{
    PageDocument *pd = s->page_document;
    Atom base = pd ? (pd->second_url ? pd->second_url : pd->url) : nullptr;
    Atom url = nullptr;
    if (!base || !s->builder->engine ||
        Attr_ResolveUrl(base, out, length, s->tree->charset, nullptr, &s->builder->engine->schemes, &url, nullptr) != 0 ||
        !url)
        return length;
    int32_t n = Atom_Length(url);
    if (n <= VALUE_ROOM) {
        std::memcpy(out, Atom_Text(url), (size_t)n);
        length = n;
    }
    Tree_ReleaseAtom(url);
    return length;
}

// The frame's title from the document's first title element, once per
// page view (its title slot).
void take_title(ParseSession *s, void *title)
{
    PageView *view = view_of(s);
    if (!view || view->title)
        return;
    Node_MergeTextChildren(s->tree, title);
    HandleString text = nullptr;
    if (Node_GetTextContent(s->tree, title, &text, TEXT_TRIM | TEXT_COLLAPSE) == 0 && text) {
        const char *bytes = (const char *)Heap_Lock(text);
        (void)PageView_SetTitle(view, bytes, Str_Length(bytes));
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
    } else {
        (void)PageView_SetTitle(view, "", 0);
    }
}

// The first base href becomes the document's base URL (later URLs resolve
// against it); each base target replaces the default target. 1, or 0 out
// of memory.
int apply_base(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    char href[VALUE_ROOM], target[256];
    int32_t href_length = h->flags & F_BASE_TAKEN ? -1 : attr_text(s, element, HTML_AT_HREF, href, VALUE_ROOM);
    int32_t target_length = attr_text(s, element, HTML_AT_TARGET, target, (int32_t)sizeof target);
    if (!pd)
        return 1;
    if (href_length >= 0) {
        h->flags |= F_BASE_TAKEN;
        href_length = resolve_url(s, href, href_length);
        Atom base = Atom_Intern(href, href_length, 0);
        if (!base)
            return 0;
        Tree_ReleaseAtom(pd->second_url);
        pd->second_url = base;
    }
    if (target_length >= 0) {
        Atom name = Atom_Intern(target, target_length, 0);
        if (!name)
            return 0;
        Tree_ReleaseAtom(pd->target);
        pd->target = name;
    }
    return 1;
}

void try_charset_switch(ParseSession *s, CharsetId id)
{
    HtmlSession *h = H(s);
    if (id < 0 || (h->flags & (F_SWITCH_TRIED | F_FRAGMENT)) || (s->tree->flags & TREE_CHARSET_FIXED))
        return;
    h->flags |= F_SWITCH_TRIED;
    if (ParseSession_ChangeCharset(s, id)) {
        h->flags |= F_RESET | F_SUSPEND;
        if (s->page_document)
            s->page_document->flags |= PD_DEFERRED;
    }
}

// A charset attribute counts as a content-type charset does (the HTML of
// today declares its charset so).
void apply_meta(ParseSession *s, void *element)
{
    if ((s->tree->flags & TREE_CHARSET_FIXED) || s->classifier.forced_charset != CHARSET_NONE ||
        s->classifier.detected_charset != CHARSET_NONE)
        return;
    char equiv[64], content[VALUE_ROOM];
    int32_t named_length = attr_text(s, element, HTML_AT_CHARSET, content, VALUE_ROOM);
    CharsetId named = named_length >= 0 ? Xml_MetaCharset(content, named_length) : CHARSET_NONE;
    if (named != CHARSET_NONE) {
        try_charset_switch(s, named);
        return;
    }
    int32_t equiv_length = attr_text(s, element, HTML_AT_HTTP_EQUIV, equiv, (int32_t)sizeof equiv);
    int32_t content_length = attr_text(s, element, HTML_AT_CONTENT, content, VALUE_ROOM);
    if (equiv_length < 0 || content_length < 0)
        return;
    if (Str_EqualNoCase(equiv, equiv_length, "content-type", 12)) {
        int32_t charset = CHARSET_NONE;
        if (ContentType_Parse(nullptr, content, content_length, nullptr, &charset))
            try_charset_switch(s, charset);
    } else if (Str_EqualNoCase(equiv, equiv_length, "content-language", 16)) {
        Atom language = Atom_Intern(content, content_length, 0);
        if (language) {
            Tree_ReleaseAtom(s->tree->extra_name);
            s->tree->extra_name = language;
        }
    }
}

// The type, media and title of a link or style element.
struct SheetAttributes {
    char type[128], media[256], title[256];
    int32_t type_length, media_length, title_length;
    uint32_t mask;   // the media's, or the page view's default
};

// A sheet for the style module (url null: the element's own text). 1, or 0 out of memory.
int queue_sheet(ParseSession *s, void *element, const char *url, int32_t url_length, const SheetAttributes *a,
                uint32_t flags)
{
    const PageViewModules *m = modules_of(s);
    void *record = nullptr;
    return !m || !m->queue_sheet ||
           m->queue_sheet(m->context, element, url, url_length, a->mask, a->title_length >= 0 ? a->title : nullptr,
                          a->title_length, flags, &record) != -6;
}

// Sends the frame to a URL: a GET load request in the document's charset
// (UTF-8 for the Unicode charsets). 1, or 0 out of memory.
int send_frame(ParseSession *s, DocumentFrame *frame, const char *url, int32_t length)
{
    Atom u = Atom_Intern(url, length, 0);
    if (!u)
        return 0;
    CharsetId charset = s->tree->charset;
    if (charset >= 0 && Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    int32_t made = s->builder->engine ? Loader_CreateRequest(&request, &s->builder->engine->loader, 0x8400000,
                                                             METHOD_GET, nullptr, u, charset, nullptr)
                                      : -8;
    Tree_ReleaseAtom(u);
    if (made == 0)
        (void)Frame_RequestLoad(frame, nullptr, &request, 0, nullptr);
    Loader_ReleaseRequest(&request);
    return made != -6;
}

void read_sheet_attributes(ParseSession *s, void *element, SheetAttributes *a)
{
    a->type_length = attr_text(s, element, HTML_AT_TYPE, a->type, (int32_t)sizeof a->type);
    a->media_length = attr_text(s, element, HTML_AT_MEDIA, a->media, (int32_t)sizeof a->media);
    a->title_length = attr_text(s, element, HTML_AT_TITLE, a->title, (int32_t)sizeof a->title);
    a->mask = a->media_length >= 0 ? Media_Matches(a->media, a->media_length)
              : view_of(s) ? view_of(s)->media_mask : 0;
}

int apply_link(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    char href[VALUE_ROOM], rel[256];
    int32_t href_length = attr_text(s, element, HTML_AT_HREF, href, VALUE_ROOM);
    if (href_length < 0 || !view)
        return 1;
    href_length = resolve_url(s, href, href_length);
    int32_t rel_length = attr_text(s, element, HTML_AT_REL, rel, (int32_t)sizeof rel);
    SheetAttributes a;
    read_sheet_attributes(s, element, &a);
    int sheet = rel_length > 0 && has_word(rel, rel_length, "stylesheet");
    int alternate = rel_length > 0 && has_word(rel, rel_length, "alternate");
    if (sheet && is_css(a.type, a.type_length)) {
        uint32_t flags = SHEET_EXTERNAL | (alternate ? (uint32_t)SHEET_ALTERNATE : 0u) |
                         (h->flags & F_BODY ? (uint32_t)SHEET_IN_BODY : 0u);
        return queue_sheet(s, element, href, href_length, &a, flags);
    }
    if (alternate && !sheet && a.type_length > 0 && !is_css(a.type, a.type_length) &&
        (Str_EqualNoCase(a.type, a.type_length, "text/html", 9) ||
         Str_EqualNoCase(a.type, a.type_length, "application/xhtml+xml", 21)) &&
        view->media != 1 && view->media >= 0 && view->media < 32 && (a.mask & (1u << view->media)) && view->frame) {
        Atom url = s->load ? LoadHandle_GetUrlWithFragment(s->load, nullptr) : nullptr;
        const char *own = url ? Atom_Text(url) : nullptr;
        int32_t own_length = own ? Atom_Length(url) : 0;
        int ok = 1;
        if (!own || own_length != href_length || std::memcmp(own, href, (size_t)href_length) != 0)
            ok = send_frame(s, view->frame, href, href_length);
        Tree_ReleaseAtom(url);
        return ok;
    }
    return 1;
}

int apply_style(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    if (!modules_of(s) || !modules_of(s)->queue_sheet)
        return 1;
    Node_MergeTextChildren(s->tree, element);
    SheetAttributes a;
    read_sheet_attributes(s, element, &a);
    if (!is_css(a.type, a.type_length))
        return 1;
    return queue_sheet(s, element, nullptr, 0, &a, h->flags & F_BODY ? (uint32_t)SHEET_IN_BODY : 0u);
}

int32_t script_line(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    int32_t line = h->line_count;
    if (s->write_depth == 0 && h->feed_bytes && t->start >= h->feed_bytes)
        for (const char *p = h->feed_bytes; p < t->start; p++)
            if (*p == '\n' || (*p == '\r' && (p + 1 >= t->start || p[1] != '\n')))
                line++;
    return line + 1;
}

int add_hold(HtmlSession *h, void *element);

// A script that runs when its turn comes (not deferred, not refused).
int runs_later(ParseSession *s, void *element)
{
    ScriptRecord *r = view_of(s) ? PageView_FindScript(view_of(s), element) : nullptr;
    int32_t offset, length;
    return r && (r->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)) && ((NodeRecord *)element)->source_position >= 0 &&
           !Attr_FindOnElement(s->tree, element, nullptr, HTML_AT_DEFER, HTML_VOCABULARY, &offset, &length);
}

// Registers the script on the page view's list: an external one is
// requested, an inline one keeps its line; a blocking external script gets
// its hold record. 1, or 0 out of memory.
int register_script(ParseSession *s, void *element, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    if (!view)
        return 1;
    ScriptRecord *r = PageView_AddScript(view, element);
    if (!r)
        return 0;
    if ((h->flags & F_FRAGMENT) || (s->page_document && s->page_document->write_depth >= PD_WRITE_STACK) ||
        !Html_ScriptTypeSupported(s->tree, element) || (view->state & PAGE_STATE_SCRIPTS_DISABLED) ||
        scripts_allowed(s) != 0)
        return 1;   // registered, never requested nor run
    char src[VALUE_ROOM];
    int32_t src_length = attr_text(s, element, HTML_AT_SRC, src, VALUE_ROOM);
    if (src_length <= 0) {
        r->flags = SCRIPT_INLINE;
        r->line = script_line(s, t);
        return 1;
    }
    src_length = resolve_url(s, src, src_length);
    view->external_scripts = 1;
    const PageViewModules *m = view->modules;
    if (!m || !m->request_url || (m->refuses_scripts && m->refuses_scripts(m->context))) {
        r->flags = SCRIPT_REFUSED;
        return 1;
    }
    LoadHandle *load = nullptr;
    int32_t asked = m->request_url(m->context, src, src_length, PAGE_REQUEST_SCRIPT, &load);
    if (asked == -6)
        return 0;
    if (asked != 0 || !load) {
        r->flags = SCRIPT_REFUSED;   // never runs
        return 1;
    }
    r->flags = SCRIPT_EXTERNAL;
    r->load = load;
    return !(h->flags & F_BLOCKING) || ((NodeRecord *)element)->source_position < 0 || add_hold(h, element);
}

HoldRecord *hold_of(HtmlSession *h, void *element)
{
    for (int32_t i = 0; i < h->hold_count; i++)
        if (h->holds[i].element == element)
            return &h->holds[i];
    return nullptr;
}

// A blocking script: the parse will hold at its end tag. 1, or 0 out of memory.
int add_hold(HtmlSession *h, void *element)
{
    if (h->hold_count >= HOLD_MAX)
        return 1;   // beyond the bound a script simply does not block
    if (h->hold_count == h->hold_capacity) {
        int32_t capacity = h->hold_capacity ? h->hold_capacity * 2 : 8;
        HoldRecord *grown = (HoldRecord *)Heap_Realloc(h->holds, (int64_t)capacity * sizeof(HoldRecord));
        if (!grown)
            return 0;
        h->holds = grown;
        h->hold_capacity = capacity;
    }
    HoldRecord *r = &h->holds[h->hold_count++];
    std::memset(r, 0, sizeof *r);
    r->element = element;
    r->blocking = 1;
    return 1;
}

void free_holds(HtmlSession *h)
{
    Heap_Free(h->holds);
    h->holds = nullptr;
    h->hold_count = h->hold_capacity = 0;
    h->hold = -1;
}

// The end tag of a blocking script: its record takes the builder's state;
// the first one makes the page document hold there.
void hold_at(ParseSession *s, HoldRecord *r)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    PageDocument *pd = s->page_document;
    r->filled = 1;
    r->flags = h->flags;
    r->insertion = h->insertion;
    r->modes = raw_modes(h);
    r->raw_end = h->raw_end;
    r->table_depth = h->table_depth;
    r->pre_depth = h->pre_depth;
    r->form = h->form;
    r->title_position = h->title_position;
    r->after = h->after_end;
    r->tree_flags = tree->flags & ((uint32_t)TREE_CHARSET_FIXED | (uint32_t)TREE_BODY_ATTRIBUTES);
    if (pd->flags & PD_HELD)
        return;
    pd->flags |= PD_HELD;
    tree->build_node = r->element;
    tree->build_mode = 0;
    tree->mark = r->after;
    h->hold = (int32_t)(r - h->holds);
    h->flags &= ~F_NOTICE_PENDING;
}

// The page's modules learn that the document moved on (past a held script).
void notify_modules(ParseSession *s, void *node)
{
    const PageViewModules *m = modules_of(s);
    if (m && m->notify_frame)
        m->notify_frame(m->context, s->page_document, node);
}

void end_script_wait(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    s->tree->mark = TREE_NO_MARK;
    notify_modules(s, nullptr);
    if (pd)
        pd->flags &= ~PD_HELD;
    h->hold = -1;
    if (h->flags & F_NOTICE_PENDING) {
        h->flags &= ~F_NOTICE_PENDING;
        frame_notice(s, (h->flags & F_FRAMESET) != 0);
    }
}

int run_script(ParseSession *s, void *element);

// While holding: the blocking scripts from the hold point on run in
// document order as their loads finish. 1, or 0 out of memory.
int step_hold(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    DocumentTree *tree = s->tree;
    if (!pd || !(pd->flags & PD_HELD) || pd->write_depth > 0 || h->hold < 0)
        return 1;
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, h->holds[h->hold].element, &c))
        return 1;
    for (;;) {
        void *node;
        int enter;
        NodeHeap_WalkNext(&c, &tree->heap, &node, &enter);
        if (!node)
            break;
        HoldRecord *r = enter ? hold_of(h, node) : nullptr;
        if (!r || !r->blocking || !r->filled)
            continue;
        if (scripts_must_wait(s))
            return 1;   // loads are pending: the step ends
        r->blocking = 0;
        if (!run_script(s, node))
            return 0;
        if (pd->write_depth > 0) {
            // The hold moves to this script: what it writes goes before the rest.
            h->hold = (int32_t)(r - h->holds);
            void *previous = NodeHeap_PrevSibling(&tree->heap, node);
            if (!previous) {
                previous = Node_CreateText(tree, 0, 0, -1);
                if (!previous)
                    return 0;
                NodeHeap_InsertBefore(&tree->heap, Node_Parent(tree, node), node, previous);
            }
            tree->build_node = previous;
            tree->build_mode = 1;
            tree->mark = r->after;
            notify_modules(s, node);
            return 1;
        }
    }
    end_script_wait(s);
    return 1;
}

// A script wrote while the parse held: the nodes parsed after the hold
// point go, the state of the hold returns, and the rest of the page is read
// again after the written text.
int32_t roll_back(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    DocumentTree *tree = s->tree;
    if (h->hold < 0 || !pd)
        return -1;
    HoldRecord r = h->holds[h->hold];
    PageDoc_DropNodesBeyondMark(pd, r.element, 1);
    h->flags = r.flags & ~F_SUSPEND;
    h->insertion = r.insertion;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | r.modes;
    h->raw_end = r.raw_end;
    h->table_depth = r.table_depth;
    h->pre_depth = r.pre_depth;
    h->form = r.form;
    h->title_position = r.title_position;
    tree->flags = (tree->flags & ~((uint32_t)TREE_CHARSET_FIXED | (uint32_t)TREE_BODY_ATTRIBUTES)) | r.tree_flags;
    void *body = Document_BodyElement(tree);
    if ((h->flags & F_BODY) && !(h->flags & F_VISIBLE) && !body) {
        // An implied body that had become the frameset is the body again.
        void *html = html_element(s);
        void *frameset = find_child(s, html, HTML_EL_FRAMESET);
        if (frameset)
            ((ElementNode *)frameset)->name =
                QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row_of(HTML_EL_BODY)->key);
    }
    for (int32_t i = 0; i < h->hold_count; i++)   // records of scripts parsed after the hold point went with them
        if (h->holds[i].filled && h->holds[i].after > r.after)
            h->holds[i].element = nullptr;
    tree->last_node = h->insertion;
    tree->last_mode = 0;
    end_script_wait(s);
    tree->source_base = r.after;
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, r.after))
        return -6;
    return 0;
}

// Runs the script at its end tag: its job is queued and what it writes is
// parsed at this point before the parse goes on; a deferred script waits
// for the end of the page. 1, or 0 out of memory.
int run_script(ParseSession *s, void *element)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    PageDocument *pd = s->page_document;
    ScriptRecord *record = view ? PageView_FindScript(view, element) : nullptr;
    if (!record || !pd || (h->flags & F_FRAGMENT) || !(record->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)))
        return 1;
    int32_t offset, length;
    if (Attr_FindOnElement(s->tree, element, nullptr, HTML_AT_DEFER, HTML_VOCABULARY, &offset, &length)) {
        record->flags |= SCRIPT_DEFERRED;
        return 1;
    }
    ScriptJobQueue *jobs = PageDoc_ScriptJobs(pd);
    if (pd->write_depth >= PD_WRITE_STACK || !jobs || !jobs->queue_element)
        return 1;
    ScriptJob *after = pd->write_depth > 0 ? pd->writes[pd->write_depth - 1].job : nullptr;
    ScriptJob *job = nullptr;
    int32_t queued = jobs->queue_element(jobs, record, after, &job);
    if (queued == -6)
        return 0;
    if (queued == 0 && job && PageDoc_PushWrite(pd, job))
        h->flags |= F_SUSPEND;   // the written text is parsed first
    return 1;
}

// The compileScript slot: the script's text (the element's, or the body of
// its finished load), its comment wrapper cut off, compiled by the page's
// script module.
int32_t compile_script(ParseSession *s, void *script, void **module, void **compiled)
{
    ScriptRecord *r = (ScriptRecord *)script;
    *module = nullptr;
    *compiled = nullptr;
    const PageViewModules *m = modules_of(s);
    if (!r || (r->flags & SCRIPT_REFUSED) || !(r->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)) || !m || !m->compile)
        return -8;
    HandleString text = nullptr;
    int32_t line = 1;
    if (r->flags & SCRIPT_EXTERNAL) {
        if (!r->load || !LoadHandle_IsComplete(r->load))
            return -3;
        if (!r->load->job || (r->load->job->flags & JOB_FAILED))
            return -8;
        ContentClassifier classifier;
        Classifier_Init(&classifier, s->builder->charset_settings, r->load);
        classifier.parent_charset = s->tree->source_charset;
        CharsetState charset = {s->builder->default_family, -1, -1};
        char name[64];
        int32_t name_length = attr_text(s, r->element, HTML_AT_CHARSET, name, (int32_t)sizeof name);
        const CharsetDescriptor *d = name_length > 0 ? Charset_FindByName(name, name_length) : nullptr;
        if (d) {
            charset.id = (int16_t)CharsetDescriptor_Id(d);
            charset.family = (int16_t)Charset_FamilyOf(charset.id);
        } else {
            Classifier_Setup(&classifier);
        }
        text = Loader_GetBodyText(r->load, &charset, &classifier);
        if (!text)
            return -6;
    } else {
        Node_MergeTextChildren(s->tree, r->element);
        int32_t got = Node_GetTextContent(s->tree, r->element, &text, 0);
        if (got == -6)
            return -6;
        if (got != 0 || !text)
            return -5;
        line = r->line;
    }
    const char *bytes = (const char *)Heap_Lock(text);
    int32_t length = HtmlBuilder_StripCommentWrapper(bytes, Str_Length(bytes));
    *compiled = m->compile(m->context, bytes, length, line);
    Heap_Unlock(text);
    Heap_FreeHandleAndBlock(text);
    if (!*compiled)
        return -6;
    *module = m->context;
    return 0;
}

// ---------------------------------------------------------------- frames as a table

// A frameset becomes a table, each frame a cell with a link to the frame's
// page (or an inline frame). 1, or 0 out of memory.
int frames_table(ParseSession *s, const HtmlElementRow *row, const char *attributes, int32_t length,
                 int32_t position)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    const HtmlElementRow *found;
    if (h->table_depth > 0) {
        int32_t depth = find_open(s, HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && found->element_class == HTML_CLASS_CELL)
            close_elements(s, depth);
        void *tr = h->insertion;
        int32_t cells = 0;
        for (void *n = id_of(entry_of(tr)) == HTML_EL_TR ? Node_FirstChild(tree, tr) : nullptr; n; n = Node_Next(tree, n))
            cells += entry_of(n) && entry_of(n)->element_class == HTML_CLASS_CELL;
        int32_t columns = 1;
        void *table = Node_Parent(tree, Node_Parent(tree, tr));
        char cols[256];
        int32_t cols_length = (frames_setting(s) & FRAMES_BY_COLS) && table
                                  ? attr_text(s, table, HTML_AT_COLS, cols, (int32_t)sizeof cols) : -1;
        if (cols_length > 0) {
            int32_t values[64], units[64];
            int32_t n = Frameset_ParseLengths(cols, cols_length, values, units);
            columns = n > 0 ? n : 1;
        }
        if (cells > 0 && cells >= columns) {
            if (id_of(entry_of(h->insertion)) == HTML_EL_TR)
                close_elements(s, 1);
            if (!push(s, row_of(HTML_EL_TR), "", 0, -1))
                return 0;
        }
        if (!push(s, row_of(HTML_EL_TD), "", 0, -1))
            return 0;
        h->flags |= F_CELL;
    }
    if (row->element_class == HTML_CLASS_FRAMESET) {
        h->flags |= F_FRAMESET;
        if (!push(s, row_of(HTML_EL_TABLE), attributes, length, position) || !push(s, row_of(HTML_EL_TBODY), "", 0, -1) ||
            !push(s, row_of(HTML_EL_TR), "", 0, -1))
            return 0;
        h->table_depth++;
        h->flags = (h->flags & ~F_CELL) | F_DROP_WS_START;
        return 1;
    }
    if (h->table_depth <= 0)
        return 1;
    int ok;
    if (frames_setting(s) & FRAMES_AS_IFRAMES) {
        ok = push(s, row_of(HTML_EL_IFRAME), attributes, length, position);
    } else {
        // Made while still a frameset document (for the link's defaults), then
        // labelled as an ordinary one (a frameset document drops text).
        ok = push(s, row_of(HTML_EL_A), attributes, length, position);
        h->flags &= ~F_FRAMESET;
        char label[VALUE_ROOM];
        int32_t n = ok ? attr_text(s, h->insertion, HTML_AT_NAME, label, VALUE_ROOM) : -1;
        if (ok && n <= 0)
            n = attr_text(s, h->insertion, HTML_AT_SRC, label, VALUE_ROOM);
        if (ok && n > 0)
            ok = append_text(s, label, n, -1);
    }
    h->flags |= F_FRAMESET;
    if (!ok)
        return 0;
    close_elements(s, 2);   // the link or inline frame, and the cell
    h->flags = (h->flags & ~F_CELL) | F_DROP_WS_END;
    return 1;
}

// ---------------------------------------------------------------- start tags

int table_open_outside_cell(HtmlSession *h) { return h->table_depth > 0 && !(h->flags & F_CELL); }

// Closes the nearest level of the mask unless it is the table: 1.
void close_level(ParseSession *s, uint32_t mask)
{
    const HtmlElementRow *found;
    int32_t depth = find_open(s, mask, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
    if (found && id_of(found) != HTML_EL_TABLE)
        close_elements(s, depth);
}

int start_frameset(ParseSession *s, const char *attributes, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    if (!ensure_head(s, nullptr, 0, -1))
        return 0;
    void *body = Document_BodyElement(s->tree);
    if (!(h->flags & F_BODY) || !body) {
        close_through(s, row_of(HTML_EL_HEAD), FIND_TABLE_BARRIER);
        ParseSession_FixCharset(s);
        return push(s, row_of(HTML_EL_FRAMESET), attributes, length, position);
    }
    // The implied body becomes the frameset.
    ElementNode *e = (ElementNode *)body;
    e->name = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row_of(HTML_EL_FRAMESET)->key);
    return merge_attributes(s, body, attributes, length);
}

int start_html_foreign(ParseSession *s, const MarkupToken *t, const TagName *written, int32_t space,
                       int32_t position);

int start_tag(ParseSession *s, const HtmlElementRow *row, const MarkupToken *t, const TagName *tag,
              int32_t position)
{
    HtmlSession *h = H(s);
    const char *attributes = t->second ? t->second : "";
    int32_t length = t->second ? t->second_length : 0;
    uint32_t bf = row->builder_flags;
    int32_t id = id_of(row);
    uint32_t cls = row->element_class;
    int fragment = (h->flags & F_FRAGMENT) != 0;
    const HtmlElementRow *found;
    int32_t depth;
    // 1. Frameset documents and implied structure.
    if (h->flags & F_FRAMESET) {
        if (!(bf & HTML_FLAG_FRAMESET))
            return 1;
    } else if (!(h->flags & F_BODY) && !fragment) {
        if (!(bf & HTML_FLAG_HTML) && !(h->flags & F_HTML) && !ensure_html(s, nullptr, 0, -1))
            return 0;
        if (!(bf & HTML_FLAG_BEFORE_HEAD) && !(h->flags & F_HEAD) && !ensure_head(s, nullptr, 0, -1))
            return 0;
        if (!(bf & HTML_FLAG_BEFORE_BODY) && !ensure_body(s, nullptr, 0, -1))
            return 0;
    }
    // 2. Stray content in tables.
    if (table_open_outside_cell(h) && (!(bf & HTML_FLAG_TABLE_PART) || id == HTML_EL_SCRIPT) &&
        !(frames_as_table(s) && (h->flags & F_FRAMESET)) && !stray_content(s))
        return 0;
    // 3. Select.
    if ((h->flags & F_SELECT) && !(bf & HTML_FLAG_SELECT) && id != HTML_EL_TABLE &&
        !((bf & HTML_FLAG_TABLE_PART) && h->table_depth > 0))
        return 1;
    // 4. Iframe.
    if ((h->flags & F_IFRAME) && !(h->flags & F_XML) && id != HTML_EL_IFRAME)
        return 1;
    // 5. Visible content.
    if (bf & HTML_FLAG_VISIBLE) {
        note_visible(s);
        ParseSession_FixCharset(s);
    }
    // 6. Paragraph.
    if (((bf & HTML_FLAG_CLOSES_P) || (id == HTML_EL_TABLE && !(h->flags & F_QUIRKS))) &&
        id_of(entry_of(h->insertion)) == HTML_EL_P)
        close_elements(s, 1);
    // 7. The rule of the element class.
    switch (cls) {
    case HTML_CLASS_VOID:
        if (id == HTML_EL_IMAGE)
            row = row_of(HTML_EL_IMG);
        if (!push(s, row, attributes, length, position))
            return 0;
        pop(s);
        return 1;
    case HTML_CLASS_INLINE: case HTML_CLASS_BLOCK:
        if (!push(s, row, attributes, length, position))
            return 0;
        return id != HTML_EL_Q || append_quote(s);
    case HTML_CLASS_TITLE:
        if (!push(s, row, attributes, length, position))
            return 0;
        set_raw(s, SCAN_RCDATA, id);
        if (!(h->flags & F_XML) && h->title_position < 0 && position >= 0)
            h->title_position = position + t->length;
        return 1;
    case HTML_CLASS_SCRIPT: {
        int32_t answer = scripts_allowed(s);
        if (answer == -6)
            return 0;
        if (answer == -2 || (s->write_depth == 0 && scripts_must_wait(s))) {
            h->unhandled = t->start;   // seen again when the parse resumes
            return 2;
        }
        if (!push(s, row, attributes, length, position) || !register_script(s, h->insertion, t))
            return 0;
        set_raw(s, SCAN_RAW, id);
        return 1;
    }
    case HTML_CLASS_STYLE:
        if (!push(s, row, attributes, length, position))
            return 0;
        set_raw(s, SCAN_RAW, id);
        return 1;
    case HTML_CLASS_HTML: return fragment || ensure_html(s, attributes, length, position);
    case HTML_CLASS_HEAD: return fragment || ensure_head(s, attributes, length, position);
    case HTML_CLASS_BODY: return fragment || ensure_body(s, attributes, length, position);
    case HTML_CLASS_BASE:
        if (!push(s, row, attributes, length, position))
            return 0;
    {
        int ok = apply_base(s, h->insertion);
        pop(s);
        return ok;
    }
    case HTML_CLASS_ANCHOR: {
        int32_t levels = 0;
        for (void *n = h->insertion; n; n = Node_Parent(s->tree, n)) {
            const HtmlElementRow *e = entry_of(n);
            if (!e || (e->builder_flags & HTML_FLAG_BLOCK))
                break;
            levels++;
            if (id_of(e) == HTML_EL_A) {
                close_elements(s, levels);
                break;
            }
        }
        return push(s, row, attributes, length, position);
    }
    case HTML_CLASS_TABLE:
        if (h->flags & F_SELECT)
            close_through(s, row_of(HTML_EL_SELECT), 0);
        if (h->table_depth > 0) {
            depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW | HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
            int32_t fid = id_of(found);
            if (!(h->flags & F_CELL) || fid == HTML_EL_X_CAPTION || fid == HTML_EL_X_TR || fid == HTML_EL_X_TD)
                close_through(s, row_of(HTML_EL_TABLE), 0);
        }
        if (!push(s, row, attributes, length, position))
            return 0;
        h->table_depth++;
        h->flags &= ~F_CELL;
        return 1;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP:
        if (h->table_depth <= 0)
            return 1;
        close_level(s, HTML_FLAG_GROUP);
        if (!push(s, row, attributes, length, position))
            return 0;
        if (cls == HTML_CLASS_CAPTION) h->flags |= F_CELL; else h->flags &= ~F_CELL;
        return 1;
    case HTML_CLASS_COL:
        if (h->table_depth <= 0)
            return 1;
        depth = find_open(s, HTML_FLAG_GROUP, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) != HTML_EL_COLGROUP) {
            if (found && id_of(found) != HTML_EL_TABLE)
                close_elements(s, depth);
            if (!push_implied(s, HTML_EL_COLGROUP))
                return 0;
        }
        if (!push(s, row, attributes, length, position))
            return 0;
        pop(s);
        h->flags &= ~F_CELL;
        return 1;
    case HTML_CLASS_ROW:
        if (h->table_depth <= 0)
            return 1;
        depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && found->element_class == HTML_CLASS_ROW) {
            close_elements(s, depth);
        } else if (id_of(found) == HTML_EL_TABLE) {
            if (!push_implied(s, HTML_EL_TBODY))
                return 0;
        } else if (found && !(found->builder_flags & HTML_FLAG_ROW_GROUP)) {
            close_elements(s, depth);
            if (!push_implied(s, HTML_EL_TBODY))
                return 0;
        }
        h->flags &= ~F_CELL;
        return push(s, row, attributes, length, position);
    case HTML_CLASS_CELL:
        if (h->table_depth <= 0)
            return 1;
        depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW | HTML_FLAG_CELL, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found && found->element_class == HTML_CLASS_CELL) {
            close_elements(s, depth);
            depth = find_open(s, HTML_FLAG_GROUP | HTML_FLAG_ROW, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        }
        if (id_of(found) == HTML_EL_TABLE) {
            if (!push_implied(s, HTML_EL_TBODY) || !push_implied(s, HTML_EL_TR))
                return 0;
        } else if (found && (found->builder_flags & HTML_FLAG_ROW_GROUP)) {
            if (!push_implied(s, HTML_EL_TR))
                return 0;
        } else if (id_of(found) == HTML_EL_X_TR) {
            close_elements(s, depth);
            if (!push_implied(s, HTML_EL_TR))
                return 0;
        } else if (found && found->element_class != HTML_CLASS_ROW) {
            close_elements(s, depth);
            if (!push_implied(s, HTML_EL_TBODY) || !push_implied(s, HTML_EL_TR))
                return 0;
        }
        if (!push(s, row, attributes, length, position))
            return 0;
        h->flags |= F_CELL;
        return 1;
    case HTML_CLASS_FRAMESET: case HTML_CLASS_FRAME: {
        if (page_options(s, 0) & PAGE_OPT_FRAMES_OFF)
            return 1;
        if (frames_as_table(s)) {
            if (cls == HTML_CLASS_FRAME && h->table_depth <= 0)
                return 1;
            if (cls == HTML_CLASS_FRAMESET && !(h->flags & F_BODY) && !ensure_body(s, nullptr, 0, -1))
                return 0;
            return frames_table(s, row, attributes, length, position);
        }
        const HtmlElementRow *at = entry_of(h->insertion);
        if (cls == HTML_CLASS_FRAME) {
            if (!(h->flags & F_FRAMESET) || id_of(at) != HTML_EL_FRAMESET)
                return 1;
            if (!push(s, row, attributes, length, position))
                return 0;
            pop(s);
            return 1;
        }
        if (h->flags & F_FRAMESET)
            return id_of(at) != HTML_EL_FRAMESET || push(s, row, attributes, length, position);
        if ((h->flags & F_VISIBLE) || fragment)
            return 1;
        h->flags |= F_FRAMESET;
        s->tree->flags |= TREE_FRAMESET;
        frame_notice(s, 1);
        int had_body = (h->flags & F_BODY) != 0;
        if (!start_frameset(s, attributes, length, position))
            return 0;
        if (had_body) {
            // Everything above the frameset closes.
            void *frameset = Document_BodyElement(s->tree);
            while (h->insertion && h->insertion != frameset && entry_of(h->insertion)) {
                close_action(s, h->insertion);
                pop(s);
            }
            h->flags &= ~F_BODY;
            ParseSession_FixCharset(s);
        }
        return 1;
    }
    case HTML_CLASS_IFRAME:
        if (page_options(s, 0) & PAGE_OPT_IFRAMES_OFF)
            return 1;
        close_through(s, row_of(HTML_EL_IFRAME), FIND_TABLE_BARRIER);
        if (!(h->flags & F_XML))
            h->flags |= F_IFRAME;
        return push(s, row, attributes, length, position);
    case HTML_CLASS_LIST_ITEM:
        depth = find_open(s, HTML_FLAG_LIST, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_LI)
            close_elements(s, depth);
        return push(s, row, attributes, length, position);
    case HTML_CLASS_LIST: return push(s, row, attributes, length, position);
    case HTML_CLASS_DEFINITION:
        depth = find_open(s, HTML_FLAG_DEFINITION, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_DD || id_of(found) == HTML_EL_DT)
            close_elements(s, depth);
        return push(s, row, attributes, length, position);
    case HTML_CLASS_FORM:
        if (h->form || id != HTML_EL_FORM)
            return 1;
        if (!push(s, row, attributes, length, position))
            return 0;
        h->form = h->insertion;
        if (table_open_outside_cell(h))
            pop(s);
        return 1;
    case HTML_CLASS_INPUT:
        if (!push(s, row, attributes, length, position))
            return 0;
        pop(s);
        return 1;
    case HTML_CLASS_BUTTON:
        close_through(s, row, FIND_TABLE_BARRIER);
        return push(s, row, attributes, length, position);
    case HTML_CLASS_LEGEND:
        depth = find_open(s, HTML_FLAG_LEGEND, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (!found || !(found->builder_flags & HTML_FLAG_LEGEND))
            return 1;
        if (id_of(found) == HTML_EL_LEGEND)
            close_elements(s, depth);
        return push(s, row, attributes, length, position);
    case HTML_CLASS_OPTGROUP:
        if (!(h->flags & F_SELECT))
            return 1;
        depth = find_open(s, 0, row_of(HTML_EL_SELECT), FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_SELECT && depth > 1)
            close_elements(s, depth - 1);
        return push(s, row, attributes, length, position);
    case HTML_CLASS_OPTION:
        if (!(h->flags & F_SELECT))
            return 1;
        depth = find_open(s, HTML_FLAG_SELECT, nullptr, FIND_MASK | FIND_SELECT_BARRIER, &found);
        if (!found)
            return 1;
        if (id_of(found) == HTML_EL_OPTION)
            close_elements(s, depth);
        return push(s, row, attributes, length, position);
    case HTML_CLASS_SELECT:
        if (h->flags & F_SELECT)
            return 1;
        if (!push(s, row, attributes, length, position))
            return 0;
        h->flags |= F_SELECT;
        return 1;
    case HTML_CLASS_TEXTAREA: case HTML_CLASS_XMP:
        if (!push(s, row, attributes, length, position))
            return 0;
        h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | (cls == HTML_CLASS_TEXTAREA ? SCAN_RCDATA : SCAN_RAW);
        h->raw_end = (int16_t)id;
        return 1;
    case HTML_CLASS_PLAINTEXT:
        if (!push(s, row, attributes, length, position))
            return 0;
        h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | SCAN_PLAINTEXT;
        return 1;
    case HTML_CLASS_PRE:
        if (!push(s, row, attributes, length, position))
            return 0;
        h->pre_depth++;
        return 1;
    case HTML_CLASS_APPLET:
        close_through(s, row, FIND_TABLE_BARRIER);
        h->flags |= F_APPLET;
        return push(s, row, attributes, length, position);
    case HTML_CLASS_MAP:
        close_through(s, row, 0);
        h->flags |= F_MAP;
        return push(s, row, attributes, length, position);
    case HTML_CLASS_AREA:
        if (!(h->flags & F_MAP))
            return 1;
        if (!push(s, row, attributes, length, position))
            return 0;
        pop(s);
        return 1;
    case HTML_CLASS_META:
        if (!push(s, row, attributes, length, position))
            return 0;
        if (!fragment)
            apply_meta(s, h->insertion);
        pop(s);
        h->flags &= ~F_HEAD_OPEN;
        return 1;
    case HTML_CLASS_LINK: {
        if (!push(s, row, attributes, length, position))
            return 0;
        int ok = apply_link(s, h->insertion);
        pop(s);
        h->flags &= ~F_HEAD_OPEN;
        return ok;
    }
    case HTML_CLASS_NOEMBED: case HTML_CLASS_NOFRAMES: case HTML_CLASS_NOSCRIPT: {
        if (cls == HTML_CLASS_NOSCRIPT) {
            int32_t answer = scripts_allowed(s);
            if (answer == -6)
                return 0;
            if (answer == -2) {
                h->unhandled = t->start;
                return 2;
            }
        }
        if (!push(s, row, attributes, length, position))
            return 0;
        int raw = cls == HTML_CLASS_NOEMBED ? !(page_options(s, 0) & PAGE_OPT_PLUGINS_OFF)
                : cls == HTML_CLASS_NOFRAMES ? !(page_options(s, 0) & PAGE_OPT_FRAMES_OFF) : noscript_raw(s);
        if (raw)
            set_raw(s, SCAN_RAW, id);
        return 1;
    }
    case HTML_CLASS_XML:
        if (!push(s, row, attributes, length, position))
            return 0;
        set_raw(s, SCAN_RAW, id);
        return 1;
    case HTML_CLASS_UNKNOWN:
        if (!(h->flags & F_XML) && Str_EqualNoCase(tag->local, tag->length, "svg", 3))
            return start_html_foreign(s, t, tag, FOREIGN_SVG, position);
        if (!(h->flags & F_XML) && Str_EqualNoCase(tag->local, tag->length, "math", 4))
            return start_html_foreign(s, t, tag, FOREIGN_MATHML, position);
        return push_unknown(s, tag->local, tag->length, attributes, length, position);
    default:
        return 1;
    }
}

// ---------------------------------------------------------------- end tags

// 1 done, 0 failure.
int end_tag(ParseSession *s, const HtmlElementRow *row)
{
    HtmlSession *h = H(s);
    uint32_t bf = row->builder_flags;
    uint32_t cls = row->element_class;
    int32_t id = id_of(row);
    uint32_t modes = raw_modes(h);
    const HtmlElementRow *found;
    int32_t depth;
    if ((h->flags & F_FRAMESET) && !(bf & HTML_FLAG_FRAMESET))
        return 1;
    int frames_table_doc = frames_as_table(s) && (h->flags & F_FRAMESET);
    if (!frames_table_doc && table_open_outside_cell(h) && !(bf & HTML_FLAG_TABLE_PART) && cls != HTML_CLASS_FORM)
        return 1;
    if ((h->flags & F_SELECT) && !(bf & HTML_FLAG_SELECT) && !((bf & HTML_FLAG_TABLE_PART) && h->table_depth > 0))
        return 1;
    if ((h->flags & F_IFRAME) && id != HTML_EL_IFRAME)
        return 1;
    switch (cls) {
    case HTML_CLASS_INLINE: case HTML_CLASS_BLOCK: case HTML_CLASS_ANCHOR: case HTML_CLASS_LIST: case HTML_CLASS_BUTTON: case HTML_CLASS_PRE:
        depth = find_open(s, 0, row, FIND_TABLE_BARRIER, &found);
        if (found != row)
            return 1;
        if (id == HTML_EL_Q && !append_quote(s))
            return 0;
        close_elements(s, depth);
        return 1;
    case HTML_CLASS_TITLE:
        if (!(modes & SCAN_RCDATA) || id_of(entry_of(h->insertion)) != HTML_EL_TITLE)
            return 1;
        take_title(s, h->insertion);
        close_elements(s, 1);
        return 1;
    case HTML_CLASS_SCRIPT: {
        void *script = h->insertion;
        if (!(modes & SCAN_RAW) || id_of(entry_of(script)) != HTML_EL_SCRIPT)
            return 1;
        h->flags &= ~F_HEAD_OPEN;
        close_elements(s, 1);
        PageDocument *pd = s->page_document;
        HoldRecord *r = (h->flags & F_BLOCKING) && pd ? hold_of(h, script) : nullptr;
        if (!r && pd && (pd->flags & PD_HELD) && !(h->flags & F_FRAGMENT) && runs_later(s, script)) {
            // Reached while the parse holds at an earlier script: it runs in
            // its turn, after that one, so that what it writes lands here.
            if (!add_hold(h, script))
                return 0;
            r = hold_of(h, script);
        }
        if (r && r->blocking && !(h->flags & F_FRAGMENT)) {
            hold_at(s, r);
            return 1;
        }
        return run_script(s, script);
    }
    case HTML_CLASS_STYLE: {
        if (!(modes & SCAN_RAW) || id_of(entry_of(h->insertion)) != HTML_EL_STYLE)
            return 1;
        int ok = apply_style(s, h->insertion);
        close_elements(s, 1);
        return ok;
    }
    case HTML_CLASS_TABLE:
        if (h->table_depth > 0)
            close_through(s, row, 0);
        return 1;
    case HTML_CLASS_CAPTION: case HTML_CLASS_COLGROUP: case HTML_CLASS_ROW_GROUP: case HTML_CLASS_ROW: case HTML_CLASS_CELL:
        if (h->table_depth > 0)
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_FRAMESET:
        if (page_options(s, 0) & PAGE_OPT_FRAMES_OFF)
            return 1;
        if (frames_as_table(s)) {
            if (h->table_depth > 0)
                close_through(s, row_of(HTML_EL_TABLE), 0);   // the table that stands for the frameset
            return 1;
        }
        if ((h->flags & F_FRAMESET) && id_of(entry_of(h->insertion)) == HTML_EL_FRAMESET)
            close_elements(s, 1);
        return 1;
    case HTML_CLASS_IFRAME:
        if ((page_options(s, 0) & PAGE_OPT_IFRAMES_OFF) || !(h->flags & F_IFRAME))
            return 1;
        close_through(s, row, 0);
        return 1;
    case HTML_CLASS_LIST_ITEM:
        depth = find_open(s, HTML_FLAG_LIST, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_LI)
            close_elements(s, depth);
        return 1;
    case HTML_CLASS_DEFINITION:
        depth = find_open(s, HTML_FLAG_DEFINITION, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (found == row)
            close_elements(s, depth);
        return 1;
    case HTML_CLASS_FORM:
        if (id != HTML_EL_FORM)
            return 1;
        h->form = nullptr;
        if (!push_implied(s, HTML_EL_END_FORM))
            return 0;
        pop(s);
        if (!table_open_outside_cell(h))
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_LEGEND:
        depth = find_open(s, HTML_FLAG_LEGEND, nullptr, FIND_MASK | FIND_TABLE_BARRIER, &found);
        if (id_of(found) == HTML_EL_LEGEND)
            close_elements(s, depth);
        return 1;
    case HTML_CLASS_OPTGROUP: case HTML_CLASS_OPTION: case HTML_CLASS_SELECT:
        if (h->flags & F_SELECT)
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_TEXTAREA:
        if ((modes & SCAN_RCDATA) && id_of(entry_of(h->insertion)) == id)
            close_elements(s, 1);
        return 1;
    case HTML_CLASS_XMP:
        if ((modes & SCAN_RAW) && id_of(entry_of(h->insertion)) == id)
            close_elements(s, 1);
        return 1;
    case HTML_CLASS_APPLET:
        if (h->flags & F_APPLET)
            close_through(s, row, 0);
        return 1;
    case HTML_CLASS_MAP:
        if (h->flags & F_MAP)
            close_through(s, row, FIND_TABLE_BARRIER);
        return 1;
    case HTML_CLASS_NOEMBED: case HTML_CLASS_NOFRAMES: case HTML_CLASS_NOSCRIPT: {
        int parsed = cls == HTML_CLASS_NOEMBED ? (page_options(s, 0) & PAGE_OPT_PLUGINS_OFF) != 0
                   : cls == HTML_CLASS_NOFRAMES ? (page_options(s, 0) & PAGE_OPT_FRAMES_OFF) != 0 : !noscript_raw(s);
        if (parsed)
            close_through(s, row, FIND_TABLE_BARRIER);
        else if ((modes & SCAN_RAW) && id_of(entry_of(h->insertion)) == id)
            close_elements(s, 1);
        return 1;
    }
    case HTML_CLASS_XML:
        if ((modes & SCAN_RAW) && id_of(entry_of(h->insertion)) == id) {
            Node_MergeTextChildren(s->tree, h->insertion);
            close_elements(s, 1);
        }
        return 1;
    case HTML_CLASS_UNKNOWN:
        if (entry_of(h->insertion) == row_of(HTML_EL_UNKNOWN))
            close_elements(s, 1);
        return 1;
    default:
        return 1;
    }
}

// ---------------------------------------------------------------- foreign content

// A MathML text element (mi, mo, mn, ms, mtext): HTML tags inside it are HTML.
int math_text_point(void *node)
{
    if (space_of(node) != FOREIGN_MATHML)
        return 0;
    const QName *name = &((ElementNode *)node)->name;
    NameText t;
    if (!QName_Text(name, 1, &t))
        return 0;
    int point = Foreign_IsMathTextPoint(t.text, t.length);
    QName_EndText(name, 1);
    return point;
}

// An element of SVG or MathML written in HTML syntax: its name in lower case
// (SVG's own spelling where it has capitals), in the namespace; a tag
// written with "/>" closes at once. 1, or 0 out of memory.
int start_html_foreign(ParseSession *s, const MarkupToken *t, const TagName *written, int32_t space,
                       int32_t position)
{
    LowerName lower;
    if (!lower_name(&lower, written->local, written->length))
        return 0;
    const char *uri = Foreign_SpaceUri(space);
    TagName tag = {lower.text, lower.length, nullptr, 0, uri, Str_Length(uri), nullptr, space};
    if (space == FOREIGN_SVG)
        Foreign_SvgElementName(&tag.local, &tag.length);
    int ok = push_foreign(s, &tag, t->second, t->second ? t->second_length : 0, position);
    lower_release(&lower);
    if (ok && self_closing(t))
        close_elements(s, 1);
    return ok;
}

// A start tag that makes a foreign element: one bound to a foreign
// namespace in scope, or in HTML syntax one inside SVG or MathML content.
// 1 built, 0 out of memory, -1 the tag is HTML (an HTML tag that ends
// foreign content has closed it up to HTML or an integration point).
int start_foreign_tag(ParseSession *s, const MarkupToken *t, TagName *tag, int32_t position)
{
    HtmlSession *h = H(s);
    if (tag->space != FOREIGN_HTML) {
        Heap_Lock(tag->uri_atom);   // its text is interned again for the tree's record
        tag->uri = Atom_Text(tag->uri_atom);
        tag->uri_length = Atom_Length(tag->uri_atom);
        int ok = push_foreign(s, tag, t->second, t->second ? t->second_length : 0, position);
        Heap_Unlock(tag->uri_atom);
        tag->uri = nullptr;
        if (ok && !(h->flags & F_XML) && self_closing(t))
            close_elements(s, 1);
        return ok;
    }
    if ((h->flags & F_XML) || !foreign_start(s, tag->local, tag->length))
        return -1;
    if (!Foreign_EndsForeignContent(tag->local, tag->length, t->second, t->second ? t->second_length : 0))
        return start_html_foreign(s, t, tag, space_of(h->insertion), position);
    while (in_svg_or_math(h->insertion) && !math_text_point(h->insertion) && !html_point(s, h->insertion))
        close_elements(s, 1);
    return -1;
}

// Closes the foreign element an end tag names, the nearest in the run of
// foreign elements from the insertion node up: by namespace and name when
// the tag is bound to a foreign namespace, in HTML syntax inside SVG or
// MathML content by name ignoring case. 1 closed, 0 not (HTML rules go on).
int end_foreign_tag(ParseSession *s, const TagName *tag)
{
    HtmlSession *h = H(s);
    int by_name = tag->space == FOREIGN_HTML;
    if (by_name && ((h->flags & F_XML) || !in_svg_or_math(h->insertion)))
        return 0;
    int32_t depth = 0;
    for (void *n = h->insertion; n && space_of(n) != FOREIGN_HTML; n = Node_Parent(s->tree, n)) {
        depth++;
        int same = by_name ? local_name_is(n, tag->local, tag->length, 1)
                           : ((ElementNode *)n)->ns->uri == tag->uri_atom &&
                                 local_name_is(n, tag->local, tag->length, 0);
        if (same) {
            close_elements(s, depth);
            return 1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- tokens

// The style sheet an xml-stylesheet instruction names, with its pseudo-attributes
// (a name given twice makes the whole instruction ignored). 1, or 0 out of memory.
int xml_stylesheet(ParseSession *s, void *node, const char *data, int32_t length)
{
    HtmlSession *h = H(s);
    const PageViewModules *m = modules_of(s);
    if (!m || !m->queue_sheet || !data)
        return 1;
    int strict = (h->tokenizer.options & (SCAN_XML | SCAN_STRICT)) == (SCAN_XML | SCAN_STRICT);
    auto same = [strict](const char *a, int32_t n, const char *b) {
        int32_t m = Str_Length(b);
        return strict ? n == m && std::memcmp(a, b, (size_t)n) == 0 : Str_EqualNoCase(a, n, b, m);
    };
    static const char *const kNames[] = {"href", "media", "type", "alternate", "title"};
    const char *values[5] = {};
    int32_t lengths[5] = {};
    AttributePairCursor cursor = {data, length, nullptr, 0, nullptr, 0};
    while (Markup_NextAttributePair(&cursor)) {
        for (int i = 0; i < 5; i++) {
            if (!same(cursor.name, cursor.name_length, kNames[i]))
                continue;
            if (values[i])
                return 1;   // given twice
            values[i] = cursor.value ? cursor.value : "";
            lengths[i] = cursor.value ? cursor.value_length : 0;
        }
    }
    if (!values[0] || !is_css(values[2], values[2] ? lengths[2] : -1))
        return 1;
    char href[VALUE_ROOM];
    int32_t href_length = lengths[0] < VALUE_ROOM ? lengths[0] : VALUE_ROOM;
    std::memcpy(href, values[0], (size_t)href_length);
    href_length = resolve_url(s, href, href_length);
    uint32_t media = values[1] ? Media_Matches(values[1], lengths[1]) : view_of(s)->media_mask;
    uint32_t flags = SHEET_EXTERNAL;
    if (values[3] && same(values[3], lengths[3], "yes"))
        flags |= SHEET_ALTERNATE;
    if (h->flags & F_BODY)
        flags |= SHEET_IN_BODY;
    void *record = nullptr;
    return m->queue_sheet(m->context, node, href, href_length, media, values[4], lengths[4], flags, &record) != -6;
}

void set_rendering_mode(ParseSession *s, int32_t mode)
{
    HtmlSession *h = H(s);
    PageView *view = view_of(s);
    if (view && view->forced_mode >= 1 && view->forced_mode <= 3)
        mode = view->forced_mode - 1;   // the page view counts one above the modes
    h->mode = mode;
    s->tree->flags &= ~(TREE_QUIRKS | TREE_STANDARDS);
    h->flags &= ~F_QUIRKS;
    if (mode == MODE_QUIRKS) {
        h->flags |= F_QUIRKS;
        s->tree->flags |= TREE_QUIRKS;
    } else if (mode == MODE_STANDARDS) {
        s->tree->flags |= TREE_STANDARDS;
    }
    if (view) {
        view->page_flags = mode == MODE_QUIRKS ? view->page_flags | PAGE_FLAG_QUIRKS : view->page_flags & ~PAGE_FLAG_QUIRKS;
        view->style_sheet = mode == MODE_QUIRKS ? 0 : 1;
    }
}

int on_text(ParseSession *s, const char *text, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    int pre = raw_modes(h) != 0 || in_pre_context(s);
    int32_t lead = 0;
    while (lead < length && Char_Is((uint8_t)text[lead], CC_SPACE_OR_CONTROL))
        lead++;
    if (h->lf_pending) {
        h->lf_pending = 0;
        if (length > 0 && text[0] == '\n') {
            text++;
            length--;
            lead = lead > 0 ? lead - 1 : 0;
        }
    }
    if (h->flags & F_DROP_WS) {
        if (!pre) {
            if (lead == length)
                return 1;   // the flags stay for the white space that may follow in the next piece
            text += lead;
            length -= lead;
            lead = 0;
        }
        h->flags &= ~F_WHITE_SPACE;
    } else if (h->flags & F_DROP_NEWLINE) {
        h->flags &= ~F_DROP_NEWLINE;
        if (length >= 2 && text[0] == '\r' && text[1] == '\n') {
            text += 2, length -= 2, lead = lead >= 2 ? lead - 2 : 0;
        } else if (length >= 1 && (text[0] == '\n' || text[0] == '\r')) {
            h->lf_pending = text[0] == '\r' && length == 1;
            text += 1, length -= 1, lead = lead >= 1 ? lead - 1 : 0;
        }
    }
    if (length <= 0)
        return 1;
    return place_and_append(s, text, length, lead == length, position);
}

int on_reference(ParseSession *s, const MarkupToken *t, int32_t position)
{
    HtmlSession *h = H(s);
    h->flags &= ~F_WHITE_SPACE;
    int semicolon = t->length > 0 && t->start[t->length - 1] == ';';
    uint32_t cp = 0;
    int found = Scanner_ResolveReference(&s->decoder, t->first, t->first_length, semicolon, &cp, s->decoder.options[1]);
    if (found && (cp == 0xA0 || cp == 0xAD)) {
        int r = place_text(s, 0);
        if (r < 0)
            return 0;
        if (r == 1)
            return 1;
        void *node = cp == 0xA0 ? Node_AppendSpace(s->tree, h->insertion, position)
                                : Node_AppendHyphen(s->tree, h->insertion, position);
        if (!node)
            return 0;
        set_last(s, node, 0);
        return mutation(s, EVENT_TEXT, node);
    }
    char out[SCANNER_MAX_CHAR_BYTES * 2 + 2];
    CharsetId internal = CharsetState_InternalCharset(&s->charset);
    int32_t n = found ? Scanner_EncodeChar(&s->decoder, nullptr, cp, internal, s->decoder.options[1]) : -1;
    if (n >= 0 && n <= 32 && n <= (int32_t)sizeof out) {
        Scanner_EncodeChar(&s->decoder, out, cp, internal, s->decoder.options[1]);
        return n == 0 || on_text(s, out, n, position);
    }
    return on_text(s, t->start, t->length, position);
}

int on_start_tag(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    h->flags |= F_STARTED;
    if (!t->first || t->first_length <= 0)
        return 0;
    if ((h->flags & F_NAMESPACES) && !declare_namespaces(s, t->second, t->second_length))
        return 3;
    TagName tag = resolve_tag(h, t->first, t->first_length);
    int32_t position = source_position(s, t);
    h->flags &= ~F_CHANGED;
    const HtmlElementRow *row = row_of(HTML_EL_UNKNOWN);
    int r = start_foreign_tag(s, t, &tag, position);
    if (r < 0) {
        row = Html_FindElement(tag.local, tag.length);
        if (!row || id_of(row) >= HTML_EL_REMOVED || id_of(row) == HTML_EL_END_FORM || tag.local[0] == '_')
            row = row_of(HTML_EL_UNKNOWN);
        if ((page_options(s, 0) & PAGE_OPT_TABLES_OFF) && (row->builder_flags & HTML_FLAG_TABLE_PART) &&
            id_of(row) != HTML_EL_SCRIPT) {
            drop_scope(h, h->insertion);
            return 0;
        }
        r = start_tag(s, row, t, &tag, position);
    }
    if (r == 0)
        return 3;
    drop_scope(h, h->insertion);   // declarations of a tag that opened nothing end with it
    if (r == 2)
        return 2;
    if (h->flags & F_CHANGED) {
        h->flags &= ~F_WHITE_SPACE;
        h->lf_pending = 0;
        if (row->builder_flags & HTML_FLAG_WS_AFTER_START)
            h->flags |= F_DROP_WS_START;
        if (row->builder_flags & HTML_FLAG_NEWLINE)
            h->flags |= F_DROP_NEWLINE;
    }
    return 0;
}

int on_end_tag(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    TagName tag = resolve_tag(h, t->first, t->first_length);
    const HtmlElementRow *row =
        tag.space == FOREIGN_HTML && tag.length > 0 ? Html_FindElement(tag.local, tag.length) : nullptr;
    if (row && (id_of(row) >= HTML_EL_REMOVED || id_of(row) == HTML_EL_END_FORM || tag.local[0] == '_'))
        row = nullptr;
    if (raw_modes(h) && (!row || id_of(row) != h->raw_end || (raw_modes(h) & SCAN_PLAINTEXT)))
        return on_text(s, t->start, t->length, source_position(s, t)) ? 0 : 3;
    if (!row)
        row = row_of(HTML_EL_UNKNOWN);
    h->flags &= ~F_CHANGED;
    int32_t position = source_position(s, t);
    h->after_end = position >= 0 ? position + t->length : -1;
    if (end_foreign_tag(s, &tag) || tag.space != FOREIGN_HTML)
        return 0;
    if (!end_tag(s, row))
        return 3;
    if (h->flags & F_CHANGED) {
        h->flags &= ~F_WHITE_SPACE;
        h->lf_pending = 0;
        if (row->builder_flags & HTML_FLAG_WS_AFTER_END)
            h->flags |= F_DROP_WS_END;
    }
    return 0;
}

int on_comment(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    if (h->flags & F_IFRAME)
        return 0;
    int32_t position = source_position(s, t);
    if (raw_modes(h) && !(h->flags & F_XML))
        return on_text(s, t->start, t->length, position) ? 0 : 3;
    h->flags &= ~F_DROP_NEWLINE;
    h->lf_pending = 0;
    void *node = Node_AppendComment(s->tree, h->insertion, t->first, t->first_length, position);
    if (!node)
        return 3;
    set_last(s, node, 0);
    return mutation(s, EVENT_TEXT, node) ? 0 : 3;
}

int on_cdata(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    if (h->flags & F_IFRAME)
        return 0;
    int32_t position = source_position(s, t);
    if (!(h->flags & F_XML) && in_svg_or_math(h->insertion))   // CDATA in SVG or MathML content is text
        return on_text(s, t->first, t->first_length, position) ? 0 : 3;
    if (raw_modes(h) && !(h->flags & F_XML)) {
        h->flags &= ~F_WHITE_SPACE;
        return on_text(s, t->start, t->length, position) ? 0 : 3;
    }
    h->flags &= ~F_DROP_NEWLINE;
    h->lf_pending = 0;
    void *node = Node_AppendCData(s->tree, h->insertion, t->first, t->first_length, store_options(s), position);
    if (!node)
        return 3;
    set_last(s, node, 0);
    return mutation(s, EVENT_TEXT, node) ? 0 : 3;
}

int on_doctype(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    h->flags &= ~F_WHITE_SPACE;
    h->lf_pending = 0;
    if (h->flags & (F_STARTED | F_FRAGMENT))
        return 0;
    set_rendering_mode(s, Doctype_Classify(t->start, t->length));
    int r = Document_SetDoctype(s->tree, t->first, t->first_length, t->second, t->second_length, t->system,
                                t->system_length);
    return r == -6 ? 3 : 0;
}

int on_pi(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    if (h->flags & F_IFRAME)
        return 0;
    h->flags &= ~F_WHITE_SPACE;
    h->lf_pending = 0;
    if (t->first_length == 3 && Str_EqualNoCase(t->first, 3, "xml", 3)) {
        XmlDeclaration d;
        if (Scanner_ParseXmlDecl(t->second, t->second_length, 0, &d) && d.encoding) {
            const CharsetDescriptor *c = Charset_FindByName(d.encoding, d.encoding_length);
            if (c)
                try_charset_switch(s, CharsetDescriptor_Id(c));
        }
        return 0;
    }
    if (!(h->flags & F_XML))
        return 0;   // HTML syntax drops processing instructions
    int32_t position = source_position(s, t);
    void *node = Node_CreatePi(s->tree, t->first, t->first_length, t->second, t->second_length, position);
    if (!node)
        return 3;
    NodeHeap_InsertBefore(&s->tree->heap, h->insertion, nullptr, node);
    set_last(s, node, 0);
    if (!mutation(s, EVENT_PI, node))
        return 3;
    if (t->first_length == 14 && std::memcmp(t->first, "xml-stylesheet", 14) == 0 &&
        !xml_stylesheet(s, node, t->second, t->second_length))
        return 3;
    return 0;
}

// The override slot of a token type.
int override_of(int32_t type)
{
    switch (type) {
    case TOKEN_START_TAG: case TOKEN_EMPTY_TAG: return HTML_OVERRIDE_START;
    case TOKEN_END_TAG: return HTML_OVERRIDE_END;
    case TOKEN_CDATA: return HTML_OVERRIDE_CDATA;
    case TOKEN_DOCTYPE: return HTML_OVERRIDE_DOCTYPE;
    case TOKEN_COMMENT: return HTML_OVERRIDE_COMMENT;
    case TOKEN_PI: return HTML_OVERRIDE_PI;
    case TOKEN_REFERENCE: return HTML_OVERRIDE_REFERENCE;
    default: return HTML_OVERRIDE_TEXT;
    }
}

int on_token(MarkupTokenHandler *, const MarkupToken *t, void *context)
{
    ParseSession *s = (ParseSession *)context;
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    if (page_paused(s) ||
        (pd && !(pd->flags & PD_HELD) && (pd->flags & PD_WRITING) && s->write_depth < pd->write_depth)) {
        h->unhandled = t->start;   // handled when the parse resumes
        return 2;
    }
    int r;
    if (t->type != TOKEN_TEXT && t->type != TOKEN_REFERENCE)
        h->lf_pending = 0;
    HtmlTokenOverride replaced = B(s)->overrides[override_of(t->type)];
    if (replaced)
        r = replaced(s, t, t->type);
    else switch (t->type) {
    case TOKEN_START_TAG:
    case TOKEN_EMPTY_TAG:
        r = on_start_tag(s, t);
        if (r == 0 && t->type == TOKEN_EMPTY_TAG && (h->flags & F_XML))
            r = on_end_tag(s, t);
        break;
    case TOKEN_END_TAG: r = on_end_tag(s, t); break;
    case TOKEN_REFERENCE: r = on_reference(s, t, source_position(s, t)) ? 0 : 3; break;
    case TOKEN_PI: r = on_pi(s, t); break;
    case TOKEN_COMMENT: r = on_comment(s, t); break;
    case TOKEN_CDATA: r = on_cdata(s, t); break;
    case TOKEN_DOCTYPE: r = on_doctype(s, t); break;
    case TOKEN_NONE: r = 0; break;
    default: r = on_text(s, t->first, t->first_length, source_position(s, t)) ? 0 : 3; break;
    }
    if (h->flags & F_SUSPEND) {
        h->flags &= ~F_SUSPEND;
        if (r == 0)
            r = 2;
    }
    return r;
}

// ---------------------------------------------------------------- the session

void reset_state(ParseSession *s, uint32_t keep)
{
    HtmlSession *h = H(s);
    h->flags &= keep;
    raw_off(s);
    h->table_depth = 0;
    h->pre_depth = 0;
    h->form = nullptr;
    h->fragment_root = nullptr;
    h->lf_pending = 0;
    set_rendering_mode(s, (h->flags & F_XML) ? MODE_STANDARDS : MODE_QUIRKS);
}

int begin_document(ParseSession *s)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    tree->mode = 10;
    tree->build_node = tree->heap.root;
    tree->build_mode = 0;
    tree->mark = TREE_NO_MARK;
    h->insertion = tree->heap.root;
    tree->last_node = tree->heap.root;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
    if ((page_options(s, 0) & PAGE_OPT_FRAMES_OFF) || frames_as_table(s))
        h->flags |= F_LAYOUT;   // no frameset can hold layout back
    if (s->builder->document_begun)
        s->builder->document_begun(s);
    if (s->page_document && !PageDoc_Mutation(s->page_document, EVENT_BEGUN, tree->heap.root)) {
        s->page_document->mutation_hook.fn = nullptr;
        return 0;
    }
    h->line_count = 0;
    h->title_position = -1;
    return 1;
}

int end_document(ParseSession *s)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    int ok = 1;
    if (!(h->flags & (F_BODY | F_FRAMESET)) && !(h->flags & F_FRAGMENT))
        ok = ensure_body(s, nullptr, 0, -1);
    ParseSession_FixCharset(s);
    while (entry_of(h->insertion)) {
        close_action(s, h->insertion);
        pop(s);
    }
    h->flags &= ~F_HEAD_OPEN;
    tree->flags |= TREE_COMPLETE;
    if (!(tree->flags & TREE_FREE_LIST)) {
        tree->flags |= TREE_FREE_LIST;
        tree->text_used = (tree->text_used + 7) & ~7;
        tree->free_floor = tree->text_used;
        tree->free_head = -1;
    }
    tree->last_node = nullptr;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
    h->title_position = -1;
    if (!(h->flags & (F_LAYOUT | F_FRAMESET))) {
        h->flags |= F_LAYOUT;
        frame_notice(s, 0);
    }
    return ok;
}

int32_t on_data(LoadHandle *, const char *bytes, int32_t *count, int32_t position, CharsetId charset, int final,
                void *context)
{
    ParseSession *s = (ParseSession *)context;
    HtmlSession *h = H(s);
    int32_t offered = *count;
    int32_t consumed = 0;
    (void)ParseSession_Feed(s, bytes, offered, position, charset, final, &consumed);
    if (consumed < 0) {
        end_document(s);
        *count = 0;
        return BODY_DONE | BODY_FAILED;
    }
    *count = consumed;
    PageDocument *pd = s->page_document;
    if (consumed == offered && final && !(h->flags & F_RESET) &&
        !(pd && (pd->flags & (PD_HELD | PD_WRITING)))) {
        if (h->title_position < 0)
            return end_document(s) ? BODY_DONE : BODY_DONE | BODY_FAILED;
        if (pd)
            pd->flags |= PD_DEFERRED;
    }
    return 0;
}

void attach_tokenizer(ParseSession *s)
{
    HtmlSession *h = H(s);
    std::memset(&h->tokenizer, 0, sizeof h->tokenizer);
    if (B(s)->table)
        (void)Scanner_AttachTable(&h->tokenizer, B(s)->table);
    h->tokenizer.raw_switch = 0;
    if (h->flags & F_XML)
        h->tokenizer.options |= SCAN_XML;
}

int start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd, DocumentTree *tree,
          int)
{
    HtmlBuilder *b = (HtmlBuilder *)builder;
    HtmlSession *h = H(s);
    std::memset(h, 0, sizeof *h);
    h->raw_end = -1;
    h->title_position = -1;
    h->hold = -1;
    if (pd)
        pd->flags |= 0x1000 | 0x2000;
    int32_t type = load ? LoadHandle_GetContentType(load) : -1;
    int xhtml = type == 11;
    if (xhtml && (b->options & HTML_OPT_XHTML_XML))
        h->flags |= F_XML;
    if ((xhtml && (b->options & HTML_OPT_XHTML_NAMESPACES)) || (page_options(s, 0) & PAGE_OPT_NAMESPACES))
        h->flags |= F_NAMESPACES;
    attach_tokenizer(s);
    h->handler.table = &b->handler;
    h->binding = ScannerBinding{&h->handler, &h->tokenizer, s};
    if (b->options & HTML_OPT_BLOCKING_SCRIPTS)
        h->flags |= F_BLOCKING;
    if (pd) {
        if (!(h->flags & F_XML) || (b->options & HTML_OPT_XML_WRITABLE))
            pd->flags |= PD_WRITABLE;
        if ((h->flags & F_XML) && (b->options & HTML_OPT_XML_WRITABLE))
            h->flags &= ~F_BLOCKING;
    }
    set_rendering_mode(s, (h->flags & F_XML) ? MODE_STANDARDS : MODE_QUIRKS);
    s->reader.consumer = on_data;
    s->reader.context = s;
    (void)tree;
    if (!begin_document(s)) {
        collector_reset(&h->collector, 0);
        return 0;
    }
    return 1;
}

int32_t feed(ParseSession *s, const char *bytes, int32_t length, CharsetId charset, int ended, int32_t *consumed)
{
    HtmlSession *h = H(s);
    if (page_paused(s)) {
        *consumed = 0;
        return FEED_STOPPED;
    }
    h->feed_bytes = bytes;
    h->unhandled = nullptr;
    Scanner_Init(&h->input, bytes, length, charset, ended);
    int32_t budget = s->builder->step_budget ? *s->builder->step_budget : -1;
    int32_t r = Scanner_Run(&h->binding, &h->input, budget);
    int32_t status;
    TextWindow *w = Scanner_Window(&h->input);
    int32_t read = w->position;
    if (r == RUN_INPUT_LEFT && h->unhandled && h->unhandled >= bytes && h->unhandled <= bytes + read)
        read = (int32_t)(h->unhandled - bytes);
    h->unhandled = nullptr;
    switch (r) {
    case RUN_INPUT_LEFT: status = FEED_STOPPED; *consumed = read; break;
    case RUN_DONE: status = FEED_ENDED; *consumed = length; break;
    case RUN_NEED_INPUT: status = FEED_MORE; *consumed = read; break;
    case RUN_STOPPED: status = FEED_NO_MEMORY; *consumed = -1; break;
    default: status = FEED_FAILED; *consumed = -1; break;
    }
    if (*consumed > 0 && s->write_depth == 0 && !(page_options(s, 1) & PAGE_OPT2_NO_LINE_COUNT)) {
        for (int32_t i = 0; i < *consumed; i++)
            if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 >= *consumed || bytes[i + 1] != '\n')))
                h->line_count++;
    }
    h->feed_bytes = nullptr;
    return status;
}

void end(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (s->builder) {
        h->flags &= ~F_RESET;
        h->title_position = -1;
        collector_reset(&h->collector, 0);
        free_scopes(h);
        free_holds(h);
    }
}

void abort_build(ParseSession *s) { end(s); }

uint32_t step(ParseSession *s)
{
    if (page_paused(s))
        return 0;
    int32_t status = BodyReader_Status(&s->reader);
    PageDocument *pd = s->page_document;
    if (!step_hold(s))
        return BUILD_FINISHED | BUILD_FAILED;
    if (pd && (pd->flags & (PD_HELD | PD_WRITING | PD_DEFERRED)))
        return 0;   // the document goes on once the scripts are done
    // A body that ended without offering a byte more (an empty page, or the
    // end came while a script held the parse) still makes a document.
    if ((status & BODY_DONE) && !(status & BODY_FAILED) && !(s->tree->flags & TREE_COMPLETE) &&
        !(H(s)->flags & F_RESET) && !end_document(s))
        status |= BODY_FAILED;
    return (uint32_t)status & (BUILD_FINISHED | BUILD_FAILED);
}

int finish(ParseSession *s)
{
    HtmlSession *h = H(s);
    h->flags &= ~F_RESET;
    h->title_position = -1;
    if (s->page_document)
        PageDoc_ClearWrites(s->page_document);
    if (h->hold >= 0)
        end_script_wait(s);
    return end_document(s);
}

// Rebuilds the document from its first byte in the charset the page declared.
int32_t reset(ParseSession *s)
{
    HtmlSession *h = H(s);
    PageDocument *pd = s->page_document;
    h->flags &= ~F_RESET;
    if (pd)
        PageDoc_ClearWrites(pd);
    if (view_of(s))
        PageView_DropDocument(view_of(s));
    if (pd) {
        (void)PageDoc_Mutation(pd, EVENT_DROPPED, s->tree->heap.root);
        pd->mutation_hook.fn = nullptr;
    }
    if (modules_of(s) && modules_of(s)->destroy_plugins)
        modules_of(s)->destroy_plugins(modules_of(s)->context);
    free_scopes(h);
    if (h->hold >= 0)
        end_script_wait(s);
    free_holds(h);
    NodeSizeFn node_size = s->tree->node_size;
    Document_Free(s->tree);
    if (!Document_Create(s->tree, node_size))
        return -6;
    if (pd)
        s->tree->settings = pd->owner ? pd->owner->settings : s->tree->settings;
    reset_state(s, F_SWITCH_TRIED | F_BASE_TAKEN | F_XML | F_NAMESPACES);
    attach_tokenizer(s);
    if (frame_of(s))
        Frame_SetTitle(frame_of(s), nullptr, 0);
    if (!begin_document(s))
        return -6;
    s->tree->source_base = 0;
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, 0))
        return -6;
    return 0;
}

// An unterminated title: its text is dropped and the rest parsed again as markup.
int32_t title_recovery(ParseSession *s)
{
    HtmlSession *h = H(s);
    int32_t position = h->title_position;
    h->title_position = -1;
    if (id_of(entry_of(h->insertion)) == HTML_EL_TITLE) {
        for (void *n = Node_FirstChild(s->tree, h->insertion); n; n = Node_Next(s->tree, n))
            if (Node_Type(n) == NODE_TEXT)
                ((TextNode *)n)->length = 0;
        take_title(s, h->insertion);
        close_elements(s, 1);
        h->flags &= ~F_WHITE_SPACE;
    }
    s->tree->source_base = position;
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, position))
        return -6;
    return 0;
}

int32_t complete_deferred(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (h->flags & F_RESET)
        return reset(s);
    if (h->title_position >= 0)
        return title_recovery(s);
    if (s->page_document && (s->page_document->flags & PD_HELD))
        return roll_back(s);
    return -1;
}

// ---------------------------------------------------------------- fragments and edits

int32_t begin_fragment(ParseSession *s, void *context, intptr_t plain_text)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    if (h->fragment_root)
        return -2;
    const HtmlElementRow *row = entry_of(context);
    if (!row || id_of(row) == HTML_EL_HTML)
        return -8;
    void *root = Node_CreateRoot(tree);
    if (!root || !tree->creation_root) {
        if (root)
            Node_Free(tree, root);
        return -6;
    }
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, root);
    h->saved.flags = h->flags;
    h->saved.insertion = h->insertion;
    h->saved.modes = raw_modes(h);
    h->saved.raw_end = h->raw_end;
    h->saved.table_depth = h->table_depth;
    h->saved.pre_depth = h->pre_depth;
    h->saved.form = h->form;
    h->saved.title_position = h->title_position;
    h->flags = F_FRAGMENT | F_HTML | F_HEAD | F_BODY | F_VISIBLE | (h->flags & (F_LAYOUT | F_XML | F_NAMESPACES));
    uint32_t mode = 0;
    switch (row->element_class) {
    case HTML_CLASS_TITLE: case HTML_CLASS_TEXTAREA: mode = SCAN_RCDATA; break;
    case HTML_CLASS_SCRIPT: case HTML_CLASS_STYLE: case HTML_CLASS_XMP: case HTML_CLASS_XML: mode = SCAN_RAW; break;
    case HTML_CLASS_PLAINTEXT: mode = SCAN_PLAINTEXT; break;
    case HTML_CLASS_NOEMBED: mode = page_options(s, 0) & PAGE_OPT_PLUGINS_OFF ? 0u : (uint32_t)SCAN_RAW; break;
    case HTML_CLASS_NOFRAMES: mode = page_options(s, 0) & PAGE_OPT_FRAMES_OFF ? 0u : (uint32_t)SCAN_RAW; break;
    case HTML_CLASS_NOSCRIPT: mode = noscript_raw(s) ? (uint32_t)SCAN_RAW : 0u; break;
    default: break;
    }
    if (plain_text)
        mode = SCAN_PLAINTEXT;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | mode;
    h->raw_end = -1;
    h->insertion = root;
    h->fragment_root = root;
    h->table_depth = 0;
    h->pre_depth = 0;
    h->form = nullptr;
    h->title_position = -1;
    h->lf_pending = 0;
    return 0;
}

int32_t end_fragment(ParseSession *s, int32_t status, void **root_out)
{
    HtmlSession *h = H(s);
    void *root = h->fragment_root;
    *root_out = nullptr;
    if (!root)
        return -8;
    while (h->insertion != root && entry_of(h->insertion)) {
        close_action(s, h->insertion);
        pop(s);
    }
    h->fragment_root = nullptr;
    h->flags = h->saved.flags;
    h->insertion = h->saved.insertion;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | h->saved.modes;
    h->raw_end = h->saved.raw_end;
    h->table_depth = h->saved.table_depth;
    h->pre_depth = h->saved.pre_depth;
    h->form = h->saved.form;
    h->title_position = h->saved.title_position;
    if (status != 0) {
        NodeHeap_Unlink(&s->tree->heap, root);
        Node_Free(s->tree, root);
        return status == FEED_NO_MEMORY ? -6 : status;
    }
    *root_out = root;
    return 0;
}

int32_t insert_fragment(ParseSession *s, void *target, int32_t position, void *root, intptr_t)
{
    DocumentTree *tree = s->tree;
    if (!root || !s->page_document)
        return -8;
    void *first = Node_FirstChild(tree, root);
    int32_t status = first ? PageDoc_PlaceFragment(s->page_document, target, position, first, Node_LastChild(tree, root)) : 0;
    if (status == 0) {
        NodeHeap_Unlink(&tree->heap, root);
        Node_Free(tree, root);
    }
    return status;
}

int32_t create_element(ParseSession *s, const char *name, int32_t length, void **out)
{
    DocumentTree *tree = s->tree;
    *out = nullptr;
    if (!name || length <= 0 || !tree->creation_root)
        return -8;
    const HtmlElementRow *row = Html_FindElement(name, length);
    QName qname;
    int dynamic = !row || id_of(row) >= HTML_EL_REMOVED || id_of(row) == HTML_EL_END_FORM;
    if (dynamic) {
        const VocabularyRecord *v = Vocab_Descriptor(s, -1);
        if (!Vocabulary_IsDynamic(v) || !QName_MakeDynamic(&qname, v, name, length))
            return -6;
    } else {
        qname = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row->key);
    }
    void *node = Node_CreateElement(tree, &qname, nullptr, -1, 0);
    if (dynamic)
        QName_Release(&qname);
    if (!node)
        return -6;
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, node);
    *out = node;
    return 0;
}

int32_t insert_run(ParseSession *s, void *parent, void *reference, void *first, void *last)
{
    PageDocument *pd = s->page_document;
    if (pd && ((pd->flags & PD_FRAGMENT) || (H(s)->flags & F_RESET)))
        return -2;
    return PageDoc_CheckedInsert(pd, parent, reference, first, last);
}

// Appending to a form puts the nodes before its end marker, inside its range.
int32_t insert_nodes(ParseSession *s, void *parent, void *reference, void *first, void *last)
{
    if (!reference && id_of(entry_of(parent)) == HTML_EL_FORM) {
        void *range_parent = parent, *boundary = nullptr;
        if (Node_FormEnd(s->tree, parent)) {
            Node_FormRange(s->tree, parent, &range_parent, &boundary);
            parent = range_parent;
            reference = boundary;
        }
    }
    return insert_run(s, parent, reference, first, last);
}

int32_t replace_nodes(ParseSession *s, void *parent, void *first, void *last, void *old_child)
{
    if (s->page_document && (H(s)->flags & F_RESET))
        return -2;
    return PageDoc_CheckedReplace(s->page_document, parent, first, last, old_child);
}

int32_t remove_node(ParseSession *s, void *parent, void *first, void *last)
{
    if (s->page_document && (H(s)->flags & F_RESET))
        return -2;
    return PageDoc_CheckedRemove(s->page_document, parent, first, last);
}

int32_t check_node(ParseSession *s, void *node)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    PageDocument *pd = s->page_document;
    if (!(tree->flags & TREE_COMPLETE)) {
        if (pd && (pd->flags & PD_HELD) && ((NodeRecord *)node)->source_position >= tree->mark) {
            pd->flags |= PD_DEFERRED;
            return -2;
        }
        void *open = h->flags & F_FRAGMENT ? h->saved.insertion : h->insertion;
        for (void *n = open; n; n = Node_Parent(tree, n))
            if (n == node)
                return -8;
    }
    if (node == tree->heap.root)
        return -8;
    int32_t id = id_of(entry_of(node));
    if (Node_IsElement(node) && Node_Parent(tree, node) &&
        (id == HTML_EL_HTML || id == HTML_EL_HEAD || id == HTML_EL_BODY))
        return -8;
    return 0;
}

void node_removed(ParseSession *s, void *node)
{
    DocumentTree *tree = s->tree;
    if (tree->flags & TREE_COMPLETE)
        return;
    for (void *n = tree->last_node; n; n = Node_Parent(tree, n)) {
        if (n != node)
            continue;
        void *previous = NodeHeap_PrevSibling(&tree->heap, node);
        tree->last_node = previous ? previous : Node_Parent(tree, node);
        tree->last_mode = previous ? 1 : 0;
        return;
    }
}

void init_decoder(ParseSession *, int32_t, TextDecoder *decoder)
{
    decoder->lookup = HtmlBuilder_EntityLookup;
    for (uint32_t &word : decoder->options)
        word |= DECODE_CP1252;
}

}  // namespace

// ---------------------------------------------------------------- public

int HtmlBuilder_EntityLookup(const TextDecoder *, const char *name, int32_t length, int semicolon,
                             uint32_t *code_point, uint32_t)
{
    if (length <= 0 || name[0] == '#')
        return 0;
    const HtmlEntityRow *row = Html_FindEntity(name, length);
    if (!row || (!semicolon && !row->no_semicolon))
        return 0;
    *code_point = (uint32_t)row->key.id;
    return 1;
}

int32_t HtmlBuilder_RenderingMode(ParseSession *session) { return H(session)->mode; }

void HtmlBuilder_Init(HtmlBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                      const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                      const int32_t *step_budget, const ScannerTokenTable *table)
{
    std::memset(b, 0, sizeof *b);
    DocumentBuilder_InitBase(&b->base, engine, decoder_settings, charset_settings, vocabularies, step_budget);
    b->base.start = start;
    b->base.feed = feed;
    b->base.end = end;
    b->base.step = step;
    b->base.finish = finish;
    b->base.abort = abort_build;
    b->base.complete_deferred = complete_deferred;
    b->base.init = init_decoder;
    b->base.begin_fragment = begin_fragment;
    b->base.end_fragment = end_fragment;
    b->base.create_element = create_element;
    b->base.insert_nodes = insert_nodes;
    b->base.replace_nodes = replace_nodes;
    b->base.remove_node = remove_node;
    b->base.insert_fragment = insert_fragment;
    b->base.insert_run = insert_run;
    b->base.check_node = check_node;
    b->base.node_removed = node_removed;
    b->base.compile_script = compile_script;
    b->options = HTML_OPT_XML_WRITABLE;
    b->table = table;
    b->handler.token = on_token;
}

int32_t Doctype_Classify(const char *text, int32_t length)
{
    if (length < 10)
        return MODE_STANDARDS;
    const char *p = text + 9;
    int32_t n = length - 10;
    int32_t i = 0;
    int xhtml = 0, html = 0, loose = 0, url = 0, version = -1;
    while (i < n) {
        while (i < n && Char_Is((uint8_t)p[i], CC_SPACE_OR_CONTROL))
            i++;
        if (i >= n)
            break;
        char q = p[i];
        if (q != '"' && q != '\'') {
            while (i < n && !Char_Is((uint8_t)p[i], CC_SPACE_OR_CONTROL) && p[i] != '"' && p[i] != '\'')
                i++;
            continue;
        }
        int32_t start = ++i;
        while (i < n && p[i] != q)
            i++;
        if (i >= n)
            break;
        const char *item = p + start;
        int32_t item_length = i - start;
        i++;
        if (find_no_case(item, item_length, "http://", 7) >= 0) {
            url = 1;
            continue;
        }
        int32_t at = find_no_case(item, item_length, " xhtml", 6);
        int32_t skip = 6;
        if (at >= 0) {
            xhtml = 1;
        } else if ((at = find_no_case(item, item_length, " html", 5)) >= 0) {
            html = 1;
            skip = 5;
        } else {
            continue;
        }
        const char *rest = item + at + skip;
        int32_t rest_length = item_length - at - skip;
        int32_t slash = 0;
        while (slash < rest_length && rest[slash] != '/')
            slash++;
        if (slash == 0) {
            version = 0;
            continue;
        }
        if (!Char_Is((uint8_t)rest[0], CC_SPACE_OR_CONTROL))
            continue;
        for (int32_t k = 0; k < slash;) {
            while (k < slash && Char_Is((uint8_t)rest[k], CC_SPACE_OR_CONTROL))
                k++;
            int32_t w = k;
            while (k < slash && !Char_Is((uint8_t)rest[k], CC_SPACE_OR_CONTROL))
                k++;
            if (k == w)
                break;
            if (rest[w] >= '0' && rest[w] <= '9') {
                int32_t v = 0;
                for (int32_t d = w; d < k && rest[d] >= '0' && rest[d] <= '9' && v < 100000; d++)
                    v = v * 10 + (rest[d] - '0');
                version = v;
            } else if (Str_EqualNoCase(rest + w, k - w, "transitional", 12) ||
                       Str_EqualNoCase(rest + w, k - w, "frameset", 8)) {
                loose = 1;
            }
        }
    }
    if (xhtml)
        return loose ? MODE_ALMOST : MODE_STANDARDS;
    if (html && version == 4)
        return loose ? (url ? MODE_ALMOST : MODE_QUIRKS) : MODE_STANDARDS;
    if (html && version >= 0)
        return MODE_QUIRKS;
    return MODE_STANDARDS;
}

int32_t HtmlBuilder_StripCommentWrapper(const char *text, int32_t length)
{
    while (length > 0 && Char_Is((uint8_t)text[length - 1], CC_SPACE_OR_CONTROL))
        length--;
    if (length < 3 || std::memcmp(text + length - 3, "-->", 3) != 0)
        return length;
    int32_t line_start = length - 3;
    while (line_start > 0 && text[line_start - 1] != '\n' && text[line_start - 1] != '\r')
        line_start--;
    int32_t line_length = length - 3 - line_start;
    if (find_bytes(text + line_start, line_length, "//", 2) >= 0 || find_bytes(text + line_start, line_length, "<!--", 4) >= 0)
        return length;
    if (line_start == 0)
        return 0;
    int32_t cut = line_start - 1;
    if (cut > 0 && text[cut] == '\n' && text[cut - 1] == '\r')
        cut--;
    return cut;
}
