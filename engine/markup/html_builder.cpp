// html_builder.cpp: the HTML builder's session, token dispatch, namespaces and attributes.
//
// Divisions: bookkeeping; namespaces; attributes and new elements; tokens;
// the session; fragments and edits; the public calls. Where tags and text
// go is html_tree_rules.cpp's; what elements ask of the page is
// html_page_effects.cpp's (html_builder_internal.h joins the three).
#include "engine/markup/html_builder.h"
#include "engine/base/status.h"

#include <cstring>

#include "engine/markup/attr_index.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/foreign_names.h"
#include "engine/markup/html_builder_internal.h"
#include "engine/markup/tree_edits.h"
#include "engine/markup/xml_builder.h"

// ---------------------------------------------------------------- bookkeeping

// The first place of needle in text ignoring ASCII case, or -1.
static int32_t find_no_case(const char *text, int32_t length, const char *needle, int32_t n)
{
    for (int32_t i = 0; i + n <= length; i++)
        if (Str_EqualNoCase(text + i, n, needle, n))
            return i;
    return -1;
}

static int32_t find_bytes(const char *text, int32_t length, const char *needle, int32_t n)
{
    for (int32_t i = 0; i + n <= length; i++)
        if (std::memcmp(text + i, needle, (size_t)n) == 0)
            return i;
    return -1;
}

static int32_t source_position(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    if (s->write_depth != 0 || !h->feed_bytes || t->start < h->feed_bytes)
        return -1;
    int64_t p = (int64_t)(t->start - h->feed_bytes) + s->feed_base;
    return p <= 0x7ffffffe ? (int32_t)p : -1;
}

void hb_set_last(ParseSession *s, void *node, uint32_t mode)
{
    HtmlSession *h = H(s);
    if (h->flags & (F_FRAGMENT | F_HEAD_OPEN))
        return;
    s->tree->last_node = node;
    s->tree->last_mode = mode;
    s->tree->flags |= TREE_LAST_NODE_VALID;
}

int hb_mutation(ParseSession *s, uint32_t event, void *node)
{
    if ((H(s)->flags & F_FRAGMENT) || !s->page_document)
        return 1;
    return PageDoc_Mutation(s->page_document, event, node);
}

void hb_save_state(HtmlSession *h, BuilderState *state)
{
    *state = BuilderState{h->flags, h->insertion, raw_modes(h), h->raw_end, h->table_depth, h->pre_depth,
                          h->form, h->title_position};
}

void hb_restore_state(HtmlSession *h, const BuilderState *state)
{
    h->flags = state->flags;
    h->insertion = state->insertion;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | state->modes;
    h->raw_end = state->raw_end;
    h->table_depth = state->table_depth;
    h->pre_depth = state->pre_depth;
    h->form = state->form;
    h->title_position = state->title_position;
}

// ---------------------------------------------------------------- namespaces

void hb_drop_scope(HtmlSession *h, void *owner)
{
    while (h->ns_count > 0 && (owner == nullptr || h->ns[h->ns_count - 1].owner == owner)) {
        NsScope *d = &h->ns[--h->ns_count];
        Tree_ReleaseAtom(d->prefix);
        Tree_ReleaseAtom(d->uri);
    }
}

static void free_scopes(HtmlSession *h)
{
    hb_drop_scope(h, nullptr);
    Heap_Free(h->ns);
    h->ns = nullptr;
    h->ns_capacity = 0;
}

static int strict_xml(HtmlSession *h)
{
    return (h->tokenizer.options & (SCAN_XML | SCAN_STRICT)) == (SCAN_XML | SCAN_STRICT);
}

static int same_name(HtmlSession *h, const char *a, int32_t n, const char *b, int32_t m)
{
    return strict_xml(h) ? n == m && std::memcmp(a, b, (size_t)n) == 0 : Str_EqualNoCase(a, n, b, m);
}

// The xmlns and xmlns:prefix attributes of a tag, owned by the insertion node. 1, or 0 out of memory.
static int declare_namespaces(ParseSession *s, const char *text, int32_t length)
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

static Atom lookup_prefix(HtmlSession *h, const char *prefix, int32_t length)
{
    for (int32_t i = h->ns_count - 1; i >= 0; i--)
        if (same_name(h, Atom_Text(h->ns[i].prefix), Atom_Length(h->ns[i].prefix), prefix, length))
            return h->ns[i].uri;
    return nullptr;
}

// Resolves a tag in the declarations in scope (namespaces on): a prefix
// bound to XHTML's namespace is dropped and the tag is HTML; a tag bound
// to another namespace is foreign; an unknown prefix, no namespace and
// xmlns="" keep the whole name as HTML. Without namespaces every tag is HTML.
static TagName resolve_tag(HtmlSession *h, const char *name, int32_t length)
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

// ---------------------------------------------------------------- attributes

static uint32_t class_bits_of(int32_t id)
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

static void collector_reset(Collector *c, int keep)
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
static int collector_room(Collector *c)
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
static int32_t collector_add(ParseSession *s, Collector *c, const char *name, int32_t name_length, int32_t id,
                             const char *value, int32_t length)
{
    if (c->count >= COLLECTOR_MAX)
        return -1;
    if (!collector_room(c))
        return ST_NO_MEMORY;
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
            return ST_NO_MEMORY;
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
            return ST_NO_MEMORY;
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

static int same_uri(const AttrRecord *r, const AttrName *n)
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
static int32_t collector_add_ns(ParseSession *s, Collector *c, const AttrName *n, const QName *element,
                                const char *value, int32_t length)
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
        return ST_NO_MEMORY;
    const VocabularyRecord *dynamic = Vocab_Descriptor(s, VOCABULARY_UNKNOWN);
    AttrRecord *r = &c->records[c->count];
    if (!Vocabulary_IsDynamic(dynamic) || !QName_MakeDynamic(&r->name, dynamic, n->local, n->length))
        return ST_NO_MEMORY;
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

static int is_declaration(HtmlSession *h, const char *name, int32_t length)
{
    return same_name(h, name, length, "xmlns", 5) || (length > 6 && same_name(h, name, 6, "xmlns:", 6));
}

// A prefixed attribute name in the declarations in scope (namespaces on):
// the XML namespace for xml:, the URI bound to the prefix (XHTML's too: a
// prefixed attribute is not the element's own), else the whole name
// without namespace.
static AttrName attribute_in_scope(HtmlSession *h, const char *name, int32_t length)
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

// 1, or 0 out of memory; hb_lower_release frees what it took.
int hb_lower_name(LowerName *n, const char *name, int32_t length)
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

void hb_lower_release(LowerName *n) { Heap_Free(n->block); }

// Reads the attribute text of a foreign element (element, of the space)
// into the collector: in HTML syntax names are read in lower case and take
// their foreign spelling and namespace; with namespaces on, the
// declarations are left out and prefixes resolve in scope. 1, or 0 out of memory.
static int collect_foreign(ParseSession *s, const QName *element, int32_t space, const char *text, int32_t length)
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
            if (!hb_lower_name(&lower, cursor.name, cursor.name_length))
                return 0;
            ForeignAttributeName f = Foreign_AttributeName(space, lower.text, lower.length);
            AttrName n = {f.local, f.local_length, f.uri, nullptr, f.prefix, f.prefix ? Str_Length(f.prefix) : 0};
            r = collector_add_ns(s, c, &n, element, cursor.value, cursor.value_length);
            hb_lower_release(&lower);
        }
        if (r == -6)
            return 0;
    }
    return 1;
}

// The presentation of frames as a table: attributes added after the
// parsed ones, so that a value in the markup wins. 1, or 0 out of memory.
static int add_frame_defaults(ParseSession *s, const HtmlElementRow *element)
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
static int collect(ParseSession *s, const HtmlElementRow *element, const char *text, int32_t length)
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
static int build_block(ParseSession *s, const HtmlElementRow *row, AttributeBlock **out, uint32_t *mask)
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
int32_t hb_attr_text(ParseSession *s, void *element, int32_t id, char *out, int32_t room)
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
static int register_handlers(ParseSession *s, void *element, const HtmlElementRow *row)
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

// ---------------------------------------------------------------- new elements

// Makes the element with the block (which it takes over) and the
// namespace record, appends it to the insertion node and enters it. 1, or 0.
static int enter_element(ParseSession *s, const QName *name, const HtmlElementRow *row, AttributeBlock *block,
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
        hb_set_last(s, node, 1);
        if (!(h->flags & F_FRAGMENT))
            h->flags |= F_HEAD_OPEN;
        break;
    default:
        hb_set_last(s, node, 0);
    }
    if (block && !register_handlers(s, node, row))
        return 0;
    if (h->flags & F_FRAGMENT)
        return 1;
    if (mask && !AttrIndex_Add(tree, &s->decoder, node, mask))
        return 0;
    return hb_mutation(s, EVENT_ELEMENT, node);
}

// Makes the HTML element with the tag's attributes (null: an implied
// element), appends it to the insertion node and enters it. 1, or 0.
static int push_named(ParseSession *s, const QName *name, const HtmlElementRow *row, const char *attributes,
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
int hb_push_foreign(ParseSession *s, const TagName *tag, const char *attributes, int32_t length, int32_t position)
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

int hb_push(ParseSession *s, const HtmlElementRow *row, const char *attributes, int32_t length, int32_t position)
{
    QName name = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row->key);
    return push_named(s, &name, row, attributes, length, position);
}

int hb_push_implied(ParseSession *s, int32_t id) { return hb_push(s, row_of(id), nullptr, 0, -1); }

int hb_push_block(ParseSession *s, const HtmlElementRow *row, AttributeBlock *block, int32_t position)
{
    QName name = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row->key);
    return enter_element(s, &name, row, block, 0, nullptr, 0, position);
}

// A tag whose name is not in the vocabulary: a dynamic name.
int hb_push_unknown(ParseSession *s, const char *tag, int32_t tag_length, const char *attributes, int32_t length,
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
int hb_merge_attributes(ParseSession *s, void *element, const char *attributes, int32_t length)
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
    return hb_mutation(s, EVENT_ATTRIBUTES, element);
}

// ---------------------------------------------------------------- notices to the frame

static DocumentFrame *frame_of(ParseSession *s)
{
    PageDocument *pd = s->page_document;
    return pd && pd->holder ? pd->holder->frame : nullptr;
}

// Tells the frame, once per document, whether the document is a frameset.
void hb_frame_notice(ParseSession *s, int frameset)
{
    if (s->page_document && (s->page_document->flags & PD_HELD)) {
        H(s)->flags |= F_NOTICE_PENDING;
        return;
    }
    if (view_of(s))
        PageView_FrameNotice(view_of(s), frameset);
}

void hb_note_visible(ParseSession *s)
{
    HtmlSession *h = H(s);
    h->flags |= F_VISIBLE;
    if (h->flags & F_LAYOUT)
        return;
    h->flags |= F_LAYOUT;
    hb_frame_notice(s, 0);
}

// ---------------------------------------------------------------- tokens

static void set_rendering_mode(ParseSession *s, int32_t mode)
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

static int on_text(ParseSession *s, const char *text, int32_t length, int32_t position)
{
    HtmlSession *h = H(s);
    int pre = raw_modes(h) != 0 || hb_in_pre_context(s);
    int32_t lead = 0;
    while (lead < length && Scanner_IsSpace((uint8_t)text[lead]))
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
    return hb_place_and_append(s, text, length, lead, position);
}

static int on_reference(ParseSession *s, const MarkupToken *t, int32_t position)
{
    HtmlSession *h = H(s);
    h->flags &= ~F_WHITE_SPACE;
    int semicolon = t->length > 0 && t->start[t->length - 1] == ';';
    uint32_t cp = 0;
    int found = Scanner_ResolveReference(&s->decoder, t->first, t->first_length, semicolon, &cp, s->decoder.options[1]);
    if (found && (cp == 0xA0 || cp == 0xAD)) {
        int r = hb_place_text(s, 0);
        if (r < 0)
            return 0;
        if (r == 1)
            return 1;
        void *node = cp == 0xA0 ? Node_AppendSpace(s->tree, h->insertion, position)
                                : Node_AppendHyphen(s->tree, h->insertion, position);
        if (!node)
            return 0;
        hb_set_last(s, node, 0);
        return hb_mutation(s, EVENT_TEXT, node);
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

static int on_start_tag(ParseSession *s, const MarkupToken *t)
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
    int r = hb_start_foreign_tag(s, t, &tag, position);
    if (r < 0) {
        row = Html_FindElement(tag.local, tag.length);
        if (!row || id_of(row) >= HTML_EL_REMOVED || id_of(row) == HTML_EL_END_FORM || tag.local[0] == '_')
            row = row_of(HTML_EL_UNKNOWN);
        if ((page_options(s, 0) & PAGE_OPT_TABLES_OFF) && (row->builder_flags & HTML_FLAG_TABLE_PART) &&
            id_of(row) != HTML_EL_SCRIPT) {
            hb_drop_scope(h, h->insertion);
            return 0;
        }
        r = hb_start_tag(s, row, t, &tag, position);
    }
    if (r == 0)
        return 3;
    hb_drop_scope(h, h->insertion);   // declarations of a tag that opened nothing end with it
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

static int on_end_tag(ParseSession *s, const MarkupToken *t)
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
    if (hb_end_foreign_tag(s, &tag) || tag.space != FOREIGN_HTML)
        return 0;
    if (!hb_end_tag(s, row))
        return 3;
    if (h->flags & F_CHANGED) {
        h->flags &= ~F_WHITE_SPACE;
        h->lf_pending = 0;
        if (row->builder_flags & HTML_FLAG_WS_AFTER_END)
            h->flags |= F_DROP_WS_END;
    }
    return 0;
}

int HtmlBuilder_OnStartTag(ParseSession *s, const MarkupToken *t) { return on_start_tag(s, t); }
int HtmlBuilder_OnEndTag(ParseSession *s, const MarkupToken *t) { return on_end_tag(s, t); }

static int on_comment(ParseSession *s, const MarkupToken *t)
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
    hb_set_last(s, node, 0);
    return hb_mutation(s, EVENT_TEXT, node) ? 0 : 3;
}

static int on_cdata(ParseSession *s, const MarkupToken *t)
{
    HtmlSession *h = H(s);
    if (h->flags & F_IFRAME)
        return 0;
    int32_t position = source_position(s, t);
    if (!(h->flags & F_XML) && hb_in_svg_or_math(h->insertion))   // CDATA in SVG or MathML content is text
        return on_text(s, t->first, t->first_length, position) ? 0 : 3;
    if (raw_modes(h) && !(h->flags & F_XML)) {
        h->flags &= ~F_WHITE_SPACE;
        return on_text(s, t->start, t->length, position) ? 0 : 3;
    }
    h->flags &= ~F_DROP_NEWLINE;
    h->lf_pending = 0;
    void *node = Node_AppendCData(s->tree, h->insertion, t->first, t->first_length, hb_store_options(s), position);
    if (!node)
        return 3;
    hb_set_last(s, node, 0);
    return hb_mutation(s, EVENT_TEXT, node) ? 0 : 3;
}

static int on_doctype(ParseSession *s, const MarkupToken *t)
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

static int on_pi(ParseSession *s, const MarkupToken *t)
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
                hb_try_charset_switch(s, CharsetDescriptor_Id(c));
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
    hb_set_last(s, node, 0);
    if (!hb_mutation(s, EVENT_PI, node))
        return 3;
    if (t->first_length == 14 && std::memcmp(t->first, "xml-stylesheet", 14) == 0 &&
        !hb_xml_stylesheet(s, node, t->second, t->second_length))
        return 3;
    return 0;
}

// The override slot of a token type.
static int override_of(int32_t type)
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

static int on_token(MarkupTokenHandler *, const MarkupToken *t, void *context)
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

static void reset_state(ParseSession *s, uint32_t keep)
{
    HtmlSession *h = H(s);
    h->flags &= keep;
    hb_raw_off(s);
    h->table_depth = 0;
    h->pre_depth = 0;
    h->form = nullptr;
    h->fragment_root = nullptr;
    h->lf_pending = 0;
    set_rendering_mode(s, (h->flags & F_XML) ? MODE_STANDARDS : MODE_QUIRKS);
}

static int begin_document(ParseSession *s)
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

static int end_document(ParseSession *s)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    int ok = 1;
    if (!(h->flags & (F_BODY | F_FRAMESET)) && !(h->flags & F_FRAGMENT))
        ok = hb_ensure_body(s, nullptr, 0, -1);
    ParseSession_FixCharset(s);
    while (entry_of(h->insertion)) {
        hb_close_action(s, h->insertion);
        hb_pop(s);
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
        hb_frame_notice(s, 0);
    }
    return ok;
}

int hb_end_document(ParseSession *s) { return end_document(s); }

static int32_t on_data(LoadHandle *, const char *bytes, int32_t *count, int32_t position, CharsetId charset, int final,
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

static void attach_tokenizer(ParseSession *s)
{
    HtmlSession *h = H(s);
    std::memset(&h->tokenizer, 0, sizeof h->tokenizer);
    if (B(s)->table)
        (void)Scanner_AttachTable(&h->tokenizer, B(s)->table);
    h->tokenizer.raw_switch = 0;
    if (h->flags & F_XML)
        h->tokenizer.options |= SCAN_XML;
}

static int start(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, PageDocument *pd, DocumentTree *tree,
                 int)
{
    HtmlBuilder *b = (HtmlBuilder *)builder;
    HtmlSession *h = H(s);
    std::memset(h, 0, sizeof *h);
    h->raw_end = -1;
    h->title_position = -1;
    h->hold = -1;
    if (pd)
        pd->flags |= 0x1000;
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

static int32_t feed(ParseSession *s, const char *bytes, int32_t length, CharsetId charset, int ended, int32_t *consumed)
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

static void end(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (s->builder) {
        h->flags &= ~F_RESET;
        h->title_position = -1;
        collector_reset(&h->collector, 0);
        free_scopes(h);
        hb_free_holds(h);
    }
}

static void abort_build(ParseSession *s) { end(s); }

static uint32_t step(ParseSession *s)
{
    if (page_paused(s))
        return 0;
    int32_t status = BodyReader_Status(&s->reader);
    PageDocument *pd = s->page_document;
    if (!hb_step_hold(s))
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

static int finish(ParseSession *s)
{
    HtmlSession *h = H(s);
    h->flags &= ~F_RESET;
    h->title_position = -1;
    if (s->page_document)
        PageDoc_ClearWrites(s->page_document);
    if (h->hold >= 0)
        hb_end_script_wait(s);
    return end_document(s);
}

// Rebuilds the document from its first byte in the charset the page declared.
static int32_t reset(ParseSession *s)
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
        hb_end_script_wait(s);
    hb_free_holds(h);
    NodeSizeFn node_size = s->tree->node_size;
    Document_Free(s->tree);
    if (!Document_Create(s->tree, node_size))
        return ST_NO_MEMORY;
    if (pd)
        s->tree->settings = pd->owner ? pd->owner->settings : s->tree->settings;
    reset_state(s, F_SWITCH_TRIED | F_BASE_TAKEN | F_XML | F_NAMESPACES);
    attach_tokenizer(s);
    if (frame_of(s))
        Frame_SetTitle(frame_of(s), nullptr, 0);
    if (!begin_document(s))
        return ST_NO_MEMORY;
    s->tree->source_base = 0;
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, 0))
        return ST_NO_MEMORY;
    return 0;
}

// An unterminated title: its text is dropped and the rest parsed again as markup.
static int32_t title_recovery(ParseSession *s)
{
    HtmlSession *h = H(s);
    int32_t position = h->title_position;
    h->title_position = -1;
    if (id_of(entry_of(h->insertion)) == HTML_EL_TITLE) {
        for (void *n = Node_FirstChild(s->tree, h->insertion); n; n = Node_Next(s->tree, n))
            if (Node_Type(n) == NODE_TEXT)
                ((TextNode *)n)->length = 0;
        hb_take_title(s, h->insertion);
        hb_close_elements(s, 1);
        h->flags &= ~F_WHITE_SPACE;
    }
    s->tree->source_base = position;
    if (!s->reader.rewind || !s->reader.rewind(&s->reader, position))
        return ST_NO_MEMORY;
    return 0;
}

static int32_t complete_deferred(ParseSession *s)
{
    HtmlSession *h = H(s);
    if (h->flags & F_RESET)
        return reset(s);
    if (h->title_position >= 0)
        return title_recovery(s);
    if (s->page_document && (s->page_document->flags & PD_HELD))
        return hb_roll_back(s);
    return -1;
}

// ---------------------------------------------------------------- fragments and edits

// Table parts and selects place their content by rules that look for the
// open table, row group, row or select above the insertion point. A
// fragment parsed for such a context starts inside stand-ins: elements of
// the context's kind (and the table or select it belongs in) made under
// the fragment root as though their start tags had just been read, so that
// rows, cells and options go where they would in the page. Ending the
// fragment puts each stand-in's children in its place.
enum : int32_t { STAND_IN_MAX = 3 };

struct StandIns {
    int32_t count;
    int32_t ids[STAND_IN_MAX];   // outermost first; the last is the context's kind
};

static StandIns stand_ins_of(int32_t context_id)
{
    switch (context_id) {
    case HTML_EL_TABLE: return {1, {HTML_EL_TABLE}};
    case HTML_EL_TBODY: case HTML_EL_THEAD: case HTML_EL_TFOOT: case HTML_EL_COLGROUP:
        return {2, {HTML_EL_TABLE, context_id}};
    case HTML_EL_TR: return {3, {HTML_EL_TABLE, HTML_EL_TBODY, HTML_EL_TR}};
    case HTML_EL_SELECT: return {1, {HTML_EL_SELECT}};
    case HTML_EL_OPTGROUP: return {2, {HTML_EL_SELECT, HTML_EL_OPTGROUP}};
    default: return {0, {}};
    }
}

// Opens the context's stand-ins with what their start tags set in the
// session. 1, or 0 out of memory.
static int open_stand_ins(ParseSession *s, int32_t context_id)
{
    HtmlSession *h = H(s);
    StandIns chain = stand_ins_of(context_id);
    for (int32_t i = 0; i < chain.count; i++) {
        if (!hb_push_implied(s, chain.ids[i]))
            return 0;
        h->stand_ins++;
        if (chain.ids[i] == HTML_EL_TABLE)
            h->table_depth++;
        else if (chain.ids[i] == HTML_EL_SELECT)
            h->flags |= F_SELECT;
    }
    if (chain.count > 0 && (row_of(chain.ids[chain.count - 1])->builder_flags & HTML_FLAG_WS_AFTER_START))
        h->flags |= F_DROP_WS_START;
    return 1;
}

int hb_is_stand_in(ParseSession *s, void *node)
{
    HtmlSession *h = H(s);
    void *at = h->fragment_root;
    for (int32_t i = 0; at && node && i < h->stand_ins; i++) {
        at = Node_FirstChild(s->tree, at);
        if (at == node)
            return 1;
    }
    return 0;
}

// Replaces the stand-ins under the root by their children, innermost
// first, so that what was built inside and after each keeps its order.
static void remove_stand_ins(ParseSession *s, void *root)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    void *chain[STAND_IN_MAX];
    int32_t count = 0;
    for (void *at = root; count < h->stand_ins && count < STAND_IN_MAX; count++) {
        at = Node_FirstChild(tree, at);
        if (!at || Node_Kind(at) != &NodeKinds[KIND_ELEMENT_IMPLIED])
            break;
        chain[count] = at;
    }
    h->stand_ins = 0;
    while (count > 0) {
        void *stand_in = chain[--count];
        void *parent = Node_Parent(tree, stand_in);
        while (void *child = Node_FirstChild(tree, stand_in)) {
            NodeHeap_Unlink(&tree->heap, child);
            NodeHeap_InsertBefore(&tree->heap, parent, stand_in, child);
        }
        NodeHeap_Unlink(&tree->heap, stand_in);
        Node_Free(tree, stand_in);
    }
}

static int32_t begin_fragment(ParseSession *s, void *context, intptr_t plain_text)
{
    HtmlSession *h = H(s);
    DocumentTree *tree = s->tree;
    if (h->fragment_root)
        return -2;
    const HtmlElementRow *row = entry_of(context);
    if (!row || id_of(row) == HTML_EL_HTML)
        return ST_INVALID;
    void *root = Node_CreateRoot(tree);
    if (!root || !tree->creation_root) {
        if (root)
            Node_Free(tree, root);
        return ST_NO_MEMORY;
    }
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, root);
    hb_save_state(h, &h->saved);
    h->flags = F_FRAGMENT | F_HTML | F_HEAD | F_BODY | F_VISIBLE | (h->flags & (F_LAYOUT | F_XML | F_NAMESPACES));
    uint32_t mode = 0;
    switch (row->element_class) {
    case HTML_CLASS_TITLE: case HTML_CLASS_TEXTAREA: mode = SCAN_RCDATA; break;
    case HTML_CLASS_SCRIPT: case HTML_CLASS_STYLE: case HTML_CLASS_XMP: case HTML_CLASS_XML: mode = SCAN_RAW; break;
    case HTML_CLASS_PLAINTEXT: mode = SCAN_PLAINTEXT; break;
    case HTML_CLASS_NOEMBED: mode = page_options(s, 0) & PAGE_OPT_PLUGINS_OFF ? 0u : (uint32_t)SCAN_RAW; break;
    case HTML_CLASS_NOFRAMES: mode = page_options(s, 0) & PAGE_OPT_FRAMES_OFF ? 0u : (uint32_t)SCAN_RAW; break;
    case HTML_CLASS_NOSCRIPT: mode = hb_noscript_raw(s) ? (uint32_t)SCAN_RAW : 0u; break;
    default: break;
    }
    if (plain_text)
        mode = SCAN_PLAINTEXT;
    h->tokenizer.options = (h->tokenizer.options & ~SCAN_MODES) | mode;
    h->raw_end = -1;
    h->insertion = root;
    h->fragment_root = root;
    h->stand_ins = 0;
    h->table_depth = 0;
    h->pre_depth = 0;
    h->form = nullptr;
    h->title_position = -1;
    h->lf_pending = 0;
    if (!plain_text && !open_stand_ins(s, id_of(row))) {
        remove_stand_ins(s, root);
        h->fragment_root = nullptr;
        hb_restore_state(h, &h->saved);
        NodeHeap_Unlink(&tree->heap, root);
        Node_Free(tree, root);
        return ST_NO_MEMORY;
    }
    return 0;
}

static int32_t end_fragment(ParseSession *s, int32_t status, void **root_out)
{
    HtmlSession *h = H(s);
    void *root = h->fragment_root;
    *root_out = nullptr;
    if (!root)
        return ST_INVALID;
    while (h->insertion != root && entry_of(h->insertion)) {
        hb_close_action(s, h->insertion);
        hb_pop(s);
    }
    remove_stand_ins(s, root);
    h->fragment_root = nullptr;
    hb_restore_state(h, &h->saved);
    if (status != 0) {
        NodeHeap_Unlink(&s->tree->heap, root);
        Node_Free(s->tree, root);
        return status == FEED_NO_MEMORY ? -6 : status;
    }
    *root_out = root;
    return 0;
}

static int32_t insert_fragment(ParseSession *s, void *target, int32_t position, void *root, intptr_t)
{
    DocumentTree *tree = s->tree;
    if (!root || !s->page_document)
        return ST_INVALID;
    void *first = Node_FirstChild(tree, root);
    int32_t status = first ? PageDoc_PlaceFragment(s->page_document, target, position, first, Node_LastChild(tree, root)) : 0;
    if (status == 0) {
        NodeHeap_Unlink(&tree->heap, root);
        Node_Free(tree, root);
    }
    return status;
}

static int32_t create_element(ParseSession *s, const char *name, int32_t length, void **out)
{
    DocumentTree *tree = s->tree;
    *out = nullptr;
    if (!name || length <= 0 || !tree->creation_root)
        return ST_INVALID;
    const HtmlElementRow *row = Html_FindElement(name, length);
    QName qname;
    int dynamic = !row || id_of(row) >= HTML_EL_REMOVED || id_of(row) == HTML_EL_END_FORM;
    if (dynamic) {
        const VocabularyRecord *v = Vocab_Descriptor(s, -1);
        if (!Vocabulary_IsDynamic(v) || !QName_MakeDynamic(&qname, v, name, length))
            return ST_NO_MEMORY;
    } else {
        qname = QName_MakeStatic(Vocab_Descriptor(s, HTML_VOCABULARY), &row->key);
    }
    void *node = Node_CreateElement(tree, &qname, nullptr, -1, 0);
    if (dynamic)
        QName_Release(&qname);
    if (!node)
        return ST_NO_MEMORY;
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, node);
    *out = node;
    return 0;
}

static int32_t insert_run(ParseSession *s, void *parent, void *reference, void *first, void *last)
{
    PageDocument *pd = s->page_document;
    if (pd && ((pd->flags & PD_FRAGMENT) || (H(s)->flags & F_RESET)))
        return -2;
    return PageDoc_CheckedInsert(pd, parent, reference, first, last);
}

// Appending to a form puts the nodes before its end marker, inside its range.
static int32_t insert_nodes(ParseSession *s, void *parent, void *reference, void *first, void *last)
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

static int32_t replace_nodes(ParseSession *s, void *parent, void *first, void *last, void *old_child)
{
    if (s->page_document && (H(s)->flags & F_RESET))
        return -2;
    return PageDoc_CheckedReplace(s->page_document, parent, first, last, old_child);
}

static int32_t remove_node(ParseSession *s, void *parent, void *first, void *last)
{
    if (s->page_document && (H(s)->flags & F_RESET))
        return -2;
    return PageDoc_CheckedRemove(s->page_document, parent, first, last);
}

static int32_t check_node(ParseSession *s, void *node)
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
                return ST_INVALID;
    }
    if (node == tree->heap.root)
        return ST_INVALID;
    int32_t id = id_of(entry_of(node));
    if (Node_IsElement(node) && Node_Parent(tree, node) &&
        (id == HTML_EL_HTML || id == HTML_EL_HEAD || id == HTML_EL_BODY))
        return ST_INVALID;
    return 0;
}

static void node_removed(ParseSession *s, void *node)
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

static void init_decoder(ParseSession *, int32_t, TextDecoder *decoder)
{
    decoder->lookup = HtmlBuilder_EntityLookup;
    for (uint32_t &word : decoder->options)
        word |= DECODE_CP1252;
}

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
    b->base.compile_script = hb_compile_script;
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
