// sax_parser.cpp: the SAX parser over the strict XML scanner: step, token dispatch, namespaces, errors.
//
// One step handles one token. Sax_Step asks the tokenizer for the token
// at the driver's read position, counts lines and columns over the bytes
// it consumes, moves the read position past it and hands it to the sink's
// dispatch (XML here, WBXML in wbxml_events.cpp). Handler answers are
// mapped onto step results by Sax_Answer; a dispatch answers 0 to go on
// or a step result. A pause is remembered until the token is finished, so
// that an empty-element tag still ends and a text run is delivered whole.
//
// The namespace store (SaxNamespaces) is a stack of contexts, one per open
// element with its name, over a stack of the bindings {prefix, URI, the
// binding it shadows} they declared in declaration order. The bindings are
// also chained by prefix in a hash table whose chains run innermost first,
// so a name resolves in one probe, and opening or closing an element costs
// the same at any depth. Without a declaration an unprefixed name has no
// namespace; "xml" always names the XML namespace.
//
// Attribute lists check duplicates by comparing every attribute while they
// are short, and through a hash index of {namespace, local name} past
// SAX_ATTR_LINEAR attributes, so that a tag with many attributes is read in
// time linear in their number.
//
// Document states (parser->state): 0 not started, 1 prolog, 2 after a
// start tag, 4 after an end tag inside the root, 8 after character data,
// 16 epilog, 32 ended. White space at the start of a text run in states
// 1, 2 and 16, and white space before an end tag, goes to
// ignorableWhitespace; other text in the prolog or epilog is rule error 1.
#include "engine/markup/sax_parser.h"

#include <cassert>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/base/text_scan.h"

const char kSaxFeaturePrefix[] = "http://xml.org/sax/features/";
const char kSaxPropertyPrefix[] = "http://xml.org/sax/properties/";
const char kSaxOwnFeaturePrefix[] = "http://brenholt.com/sax/features/";
const char kSaxOwnPropertyPrefix[] = "http://brenholt.com/sax/properties/";
const char kSaxExceptionPrefix[] = "http://xml.org/sax/exception/";
static const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

static_assert(sizeof kSaxFeaturePrefix - 1 == 28 && sizeof kSaxPropertyPrefix - 1 == 30 &&
              sizeof kSaxOwnFeaturePrefix - 1 == 33 && sizeof kSaxOwnPropertyPrefix - 1 == 35,
              "the feature and property prefixes have their published lengths");

// ---- Dialects ---------------------------------------------------------------------------

static int32_t xml_dialect_step(SaxParser *parser, MarkupScannerDriver *driver)
{
    if (parser->wbxml)
        return SAX_STEP_FAILED;   // the XML sink reads MarkupTokens only
    return Sax_Step(&parser->xml_sink, driver);
}

void Sax_FinishTokenizer(SaxParser *parser)
{
    if (parser->tokenizer) {
        const ScannerTokenTable *table = *(const ScannerTokenTable *const *)parser->tokenizer;
        if (table && table->free)
            table->free(parser->tokenizer);
    }
}

static void set_decoder_settings(XmlDialect *dialect)
{
    std::memset(&dialect->decoder, 0, sizeof dialect->decoder);
    static const uint32_t kOptions[] = {0x48, 0, 0x8, 0x180, 0x180};
    for (int i = 0; i < 5; i++)
        dialect->decoder.options[i] = kOptions[i];
}

void Sax_MakeXmlDialect(XmlDialect *dialect)
{
    std::memset(dialect, 0, sizeof *dialect);
    dialect->step = xml_dialect_step;
    dialect->finish = Sax_FinishTokenizer;
    set_decoder_settings(dialect);
    Scanner_MakeXmlTable(&dialect->table, 0);
}

// ---- Attribute lists --------------------------------------------------------------------

void SaxAttr_Init(SaxAttributes *list) { std::memset(list, 0, sizeof *list); }

int32_t SaxAttr_Count(const SaxAttributes *list) { return list ? list->count : 0; }

static int get_record(SaxAttributes *list, int32_t index, SaxAttributeRecord *out)
{
    if (!list || index < 0 || index >= list->count)
        return 0;
    ArrayCursor cursor;
    Pow2Array_CursorBegin(&list->records, index, &cursor);
    std::memcpy(out, cursor.address, sizeof *out);
    Heap_Unlock(cursor.page);
    return 1;
}

int SaxAttr_GetString(SaxAttributes *list, int32_t index, const char **text, int32_t *length,
                      int32_t which)
{
    SaxAttributeRecord r;
    if (!get_record(list, index, &r) || !list->text)
        return 0;
    int32_t offset = which == SAX_ATTR_VALUE ? r.value_offset : which == SAX_ATTR_LOCAL ? r.local_offset : r.qname_offset;
    *length = which == SAX_ATTR_VALUE ? r.value_length : which == SAX_ATTR_LOCAL ? r.local_length : r.qname_length;
    *text = (const char *)list->text->block + offset;
    return 1;
}

Atom SaxAttr_Uri(SaxAttributes *list, int32_t index)
{
    SaxAttributeRecord r;
    return get_record(list, index, &r) ? r.uri : nullptr;
}

// The hash of {namespace, local name} in the list's index.
static uint32_t attribute_hash(Atom uri, const char *local, int32_t local_length)
{
    return Str_Hash(local, local_length) ^ (uint32_t)((uintptr_t)uri >> 4) * 2654435761u;
}

// Whether record r (read under the caller's locks) is {uri, local}.
static int same_attribute(const SaxAttributeRecord *r, const char *text, Atom uri, const char *local,
                          int32_t local_length)
{
    return r->uri == uri && Str_Equal(text + r->local_offset, r->local_length, local, local_length);
}

int32_t SaxAttr_Find(SaxAttributes *list, Atom uri, const char *local, int32_t local_length)
{
    if (!list || !list->count)
        return -1;
    ArrayCursor cursor;
    Pow2Array_CursorBegin(&list->records, 0, &cursor);
    const char *text = (const char *)Heap_Lock(list->text);
    int32_t found = -1;
    if (list->index) {
        const int32_t *index = (const int32_t *)Heap_Lock(list->index);
        uint32_t mask = (uint32_t)list->index_mask;
        for (uint32_t slot = attribute_hash(uri, local, local_length) & mask; index[slot]; slot = (slot + 1) & mask) {
            int32_t i = index[slot] - 1;
            if (same_attribute((const SaxAttributeRecord *)Pow2Array_CursorSeek(&list->records, i, &cursor), text, uri,
                               local, local_length)) {
                found = i;
                break;
            }
        }
        Heap_Unlock(list->index);
    } else {
        for (int32_t i = 0; i < list->count && found < 0; i++)
            if (same_attribute((const SaxAttributeRecord *)Pow2Array_CursorSeek(&list->records, i, &cursor), text, uri,
                               local, local_length))
                found = i;
    }
    Heap_Unlock(list->text);
    Heap_Unlock(cursor.page);
    return found;
}

// Enters records [from, count) in the index; the slots must have room.
static void index_records(SaxAttributes *list, int32_t from)
{
    ArrayCursor cursor;
    Pow2Array_CursorBegin(&list->records, from, &cursor);
    const char *text = (const char *)Heap_Lock(list->text);
    int32_t *index = (int32_t *)Heap_Lock(list->index);
    uint32_t mask = (uint32_t)list->index_mask;
    for (int32_t i = from; i < list->count; i++) {
        const SaxAttributeRecord *r = (const SaxAttributeRecord *)Pow2Array_CursorSeek(&list->records, i, &cursor);
        uint32_t slot = attribute_hash(r->uri, text + r->local_offset, r->local_length) & mask;
        while (index[slot])
            slot = (slot + 1) & mask;
        index[slot] = i + 1;
    }
    Heap_Unlock(list->index);
    Heap_Unlock(list->text);
    Heap_Unlock(cursor.page);
}

// Before a list grows to `count` attributes: past SAX_ATTR_LINEAR of them
// the index must stay at most half full, so it is made or doubled (with
// the records there are entered again). 1, or 0 out of memory.
static int reserve_index(SaxAttributes *list, int32_t count)
{
    int64_t slots = list->index ? (int64_t)list->index_mask + 1 : 0;
    if (count <= SAX_ATTR_LINEAR || 2 * (int64_t)count <= slots)
        return 1;
    int64_t grown = slots ? 2 * slots : 4 * SAX_ATTR_LINEAR;
    while (grown < 2 * (int64_t)count)
        grown *= 2;
    HeapHandle index = Heap_AllocHandle(grown * (int64_t)sizeof(int32_t), 1);
    if (!index)
        return 0;
    if (list->index)
        Heap_FreeHandleAndBlock(list->index);
    list->index = index;
    list->index_mask = (int32_t)grown - 1;
    index_records(list, 0);
    return 1;
}

// Room for n more bytes and a NUL in the list's text; 0 out of memory.
static int reserve_text(SaxAttributes *list, int32_t used, int64_t n)
{
    int64_t need = (int64_t)used + n + 1;
    if (need > 0x7fffffff)
        return 0;
    if (!list->text) {
        list->text = Heap_AllocHandle(need < 256 ? 256 : need, 0);
        return list->text != nullptr;
    }
    int64_t size = Heap_HandleSize(list->text);
    if (size >= need)
        return 1;
    int64_t grown = size * 2 > need ? size * 2 : need;
    return Heap_ResizeHandle(list->text, grown);
}

// Bytes used in the list's text: the end of the last record's value.
static int32_t text_used(SaxAttributes *list)
{
    SaxAttributeRecord r;
    return get_record(list, list->count - 1, &r) ? r.value_offset + r.value_length + 1 : 0;
}

int32_t SaxAttr_Add(SaxAttributes *list, Atom uri, SaxRange local, SaxRange qname, SaxRange value)
{
    if (local.length <= 0 || qname.length <= 0 || local.length > qname.length)
        return -3;
    if (value.length < 0)
        value.length = 0;
    if (SaxAttr_Find(list, uri, local.text, local.length) >= 0)
        return -2;
    if (!list->ready) {
        if (!Pow2Array_Init(&list->records, (int32_t)sizeof(SaxAttributeRecord)))
            return -4;
        list->ready = 1;
    }
    int32_t used = text_used(list);
    if (!reserve_text(list, used, (int64_t)qname.length + value.length + 1) || !reserve_index(list, list->count + 1))
        return -4;
    SaxAttributeRecord r = {uri, used + qname.length - local.length, local.length, used, qname.length,
                            used + qname.length, value.length};
    if (Pow2Array_Push(&list->records, &r) < 0)
        return -4;
    char *text = (char *)Heap_Lock(list->text);
    Mem_Copy(text + used, qname.text, qname.length);
    if (value.length)
        Mem_Copy(text + used + qname.length, value.text, value.length);
    text[used + qname.length + value.length] = 0;
    Heap_Unlock(list->text);
    list->count++;
    if (list->index)
        index_records(list, list->count - 1);
    return list->count - 1;
}

void SaxAttr_Free(SaxAttributes *list)
{
    if (list->ready) {
        HandleArray_FreeAll(&list->records.pages);
        Heap_Free(list->records.pages.table);
    }
    if (list->text)
        Heap_FreeHandleAndBlock(list->text);
    if (list->index)
        Heap_FreeHandleAndBlock(list->index);
    SaxAttr_Init(list);
}

// ---- The namespace store -------------------------------------------------------------

enum : int32_t { FIRST_HEADS = 8, MOST_HEADS = 1 << 16 };

static int atom_is(Atom atom, const char *text, int32_t length)
{
    return atom && Atom_Length(atom) == (length > 0 ? length : 0) &&
           (length <= 0 || Mem_Compare(Atom_Text(atom), text, length) == 0);
}

static SaxBinding binding_at(SaxNamespaces *n, int32_t i)
{
    SaxBinding b;
    PagedArray_Get(&n->bindings, i, &b);
    return b;
}

static SaxContext context_at(SaxNamespaces *n, int32_t i)
{
    SaxContext c;
    PagedArray_Get(&n->contexts, i, &c);
    return c;
}

// Sets the `shadowed` mark of binding i.
static void mark_shadowed(SaxNamespaces *n, int32_t i, int32_t shadowed)
{
    ArrayCursor c;
    PagedArray_CursorBegin(&n->bindings, i, &c);
    ((SaxBinding *)c.address)->shadowed = shadowed;
    Heap_Unlock(c.page);
}

// The innermost binding of a prefix ("" the default namespace), -1 none.
static int32_t find_binding(SaxParser *p, const char *prefix, int32_t length)
{
    SaxNamespaces *n = &p->names;
    if (!n->heads)
        return -1;
    uint32_t hash = Str_Hash(prefix, length > 0 ? length : 0);
    int32_t b = ((const int32_t *)Heap_Lock(n->heads))[hash & (uint32_t)n->mask];
    Heap_Unlock(n->heads);
    while (b >= 0) {
        SaxBinding binding = binding_at(n, b);
        if (binding.hash == hash && atom_is(binding.prefix, prefix, length))
            return b;
        b = binding.chain;
    }
    return -1;
}

// The URI atom of a binding (null for an empty URI or no binding).
static Atom binding_uri(SaxParser *p, int32_t binding)
{
    if (binding < 0)
        return nullptr;
    Atom uri = binding_at(&p->names, binding).uri;
    return uri && Atom_Length(uri) > 0 ? uri : nullptr;
}

// The namespace of a prefix ("" the default one): "xml" always, then the
// innermost declaration. Null: none (no default namespace, or an
// undeclared prefix, which is no error).
static Atom resolve_prefix(SaxParser *p, const char *prefix, int32_t length)
{
    if (length == 3 && Mem_Compare(prefix, "xml", 3) == 0)
        return p->names.xml_uri;
    return binding_uri(p, find_binding(p, prefix, length));
}

// Links bindings [from, count) at the heads of their chains, oldest
// first, so that each chain runs innermost first.
static void link_bindings(SaxNamespaces *n, int32_t from)
{
    int32_t *heads = (int32_t *)Heap_Lock(n->heads);
    ArrayCursor c;
    PagedArray_CursorBegin(&n->bindings, from, &c);
    for (int32_t b = from; b < n->bindings.count; b++) {
        SaxBinding *binding = (SaxBinding *)PagedArray_CursorSeek(&n->bindings, b, &c);
        int32_t *head = &heads[binding->hash & (uint32_t)n->mask];
        binding->chain = *head;
        *head = b;
    }
    if (c.page)
        Heap_Unlock(c.page);
    Heap_Unlock(n->heads);
}

// Keeps the chains short as bindings are added: heads are made for the
// first one and double once the bindings outnumber them twice (up to
// MOST_HEADS). 1, or 0 when the first heads cannot be made; a failure to
// grow keeps the old heads, which stay correct.
static int grow_heads(SaxNamespaces *n)
{
    int32_t count = n->bindings.count;
    int64_t slots = n->heads ? (int64_t)n->mask + 1 : 0;
    if (n->heads && (count <= 2 * slots || slots >= MOST_HEADS))
        return 1;
    int64_t grown = slots ? 2 * slots : FIRST_HEADS;
    HeapHandle heads = Heap_AllocHandle(grown * (int64_t)sizeof(int32_t), 0);
    if (!heads)
        return n->heads != nullptr;
    int32_t *h = (int32_t *)Heap_Lock(heads);
    for (int64_t i = 0; i < grown; i++)
        h[i] = -1;
    Heap_Unlock(heads);
    if (n->heads)
        Heap_FreeHandleAndBlock(n->heads);
    n->heads = heads;
    n->mask = (int32_t)grown - 1;
    link_bindings(n, 0);
    return 1;
}

static void release_binding(SaxBinding *b)
{
    if (b->prefix)
        Atom_AddRef(b->prefix, -1);
    if (b->uri)
        Atom_AddRef(b->uri, -1);
    b->prefix = b->uri = nullptr;
}

int32_t Sax_OpenElements(SaxParser *p) { return p->names.contexts.count; }

int Sax_PushContext(SaxParser *p, const char *qname, int32_t length)
{
    SaxNamespaces *n = &p->names;
    SaxContext c = {Atom_Intern(qname, length, 0), n->bindings.count};
    if (!c.name)
        return 0;
    if (PagedArray_Push(&n->contexts, &c) < 0) {
        Atom_AddRef(c.name, -1);
        return 0;
    }
    return 1;
}

int Sax_InnermostName(SaxParser *p, Atom *name)
{
    int32_t depth = p->names.contexts.count;
    if (!depth)
        return 0;
    *name = context_at(&p->names, depth - 1).name;
    return 1;
}

int32_t Sax_ForEachBinding(SaxParser *p, int32_t (*fn)(Atom prefix, Atom uri, void *context), void *context)
{
    // Collected first: the handler may allocate, which the locked pages forbid.
    SaxNamespaces *n = &p->names;
    Atom *pairs = (Atom *)Heap_Alloc(2 * ((int64_t)n->bindings.count + 1) * (int64_t)sizeof(Atom));
    if (!pairs)
        return ST_NO_MEMORY;
    int32_t filled = 0, end = n->bindings.count;
    for (int32_t c = n->contexts.count - 1; c >= 0; c--) {
        int32_t first = context_at(n, c).first_binding;
        for (int32_t b = first; b < end; b++) {
            SaxBinding binding = binding_at(n, b);
            if (binding.shadowed)
                continue;
            pairs[2 * filled] = binding.prefix;
            pairs[2 * filled + 1] = binding.uri;
            Atom_AddRef(binding.prefix, 1);
            Atom_AddRef(binding.uri, 1);
            filled++;
        }
        end = first;
    }
    int32_t result = 0;
    for (int32_t i = 0; i < filled; i++) {
        if (!result)
            result = fn(pairs[2 * i], pairs[2 * i + 1], context);
        Atom_AddRef(pairs[2 * i], -1);
        Atom_AddRef(pairs[2 * i + 1], -1);
    }
    Heap_Free(pairs);
    return result;
}

// Binds a prefix in the innermost context (declaration order kept).
static int declare(SaxParser *p, const char *prefix, int32_t prefix_length, const char *uri,
                   int32_t uri_length)
{
    SaxNamespaces *n = &p->names;
    if (!n->contexts.count)
        return 0;
    SaxBinding b = {Atom_Intern(prefix, prefix_length, 0), Atom_Intern(uri, uri_length, 0), -1, 0, -1,
                    Str_Hash(prefix, prefix_length > 0 ? prefix_length : 0)};
    b.shadows = find_binding(p, prefix, prefix_length);
    if (!b.prefix || !b.uri || PagedArray_Push(&n->bindings, &b) < 0) {
        release_binding(&b);
        return 0;
    }
    if (!grow_heads(n)) {   // no heads: no binding without its chain
        PagedArray_Pop(&n->bindings);
        release_binding(&b);
        return 0;
    }
    if (b.shadows >= 0)
        mark_shadowed(n, b.shadows, 1);
    // A binding the growth did not link yet goes to the head of its chain.
    int32_t id = n->bindings.count - 1;
    int32_t head = ((const int32_t *)Heap_Lock(n->heads))[b.hash & (uint32_t)n->mask];
    Heap_Unlock(n->heads);
    if (head != id)
        link_bindings(n, id);
    return 1;
}

// Takes the innermost context's bindings off the stack, newest first (each
// is then the head of its chain), and the context itself.
static void pop_names(SaxParser *p)
{
    SaxNamespaces *n = &p->names;
    SaxContext c = context_at(n, n->contexts.count - 1);
    while (n->bindings.count > c.first_binding) {
        int32_t id = n->bindings.count - 1;
        SaxBinding b = binding_at(n, id);
        int32_t *heads = (int32_t *)Heap_Lock(n->heads);
        int32_t *head = &heads[b.hash & (uint32_t)n->mask];
        assert(*head == id);
        *head = b.chain;
        Heap_Unlock(n->heads);
        if (b.shadows >= 0)
            mark_shadowed(n, b.shadows, 0);
        release_binding(&b);
        PagedArray_Pop(&n->bindings);
    }
    Atom_AddRef(c.name, -1);
    PagedArray_Pop(&n->contexts);
}

// ---- Handler calls ---------------------------------------------------------------------

int32_t Sax_MapResult(int answer)
{
    switch (answer) {
    case 0: case 1: return 0;
    case SAX_PAUSE: return SAX_STEP_MORE;
    case SAX_STOP: return SAX_STEP_STOPPED;
    case SAX_FATAL: return SAX_STEP_FATAL;
    default: return SAX_STEP_FAILED;
    }
}

int32_t Sax_Answer(SaxParser *p, int answer)
{
    int32_t r = Sax_MapResult(answer);
    if (r != SAX_STEP_MORE)
        return r;
    p->paused = 1;   // the token is finished first; the step then answers 1
    return 0;
}

static const SaxContentHandler *content_of(SaxParser *p)
{
    return p->content ? (const SaxContentHandler *)p->content->table : nullptr;
}

static const SaxLexicalHandler *lexical_of(SaxParser *p)
{
    return p->lexical ? (const SaxLexicalHandler *)p->lexical->table : nullptr;
}

// Hands an atom's text to a handler as a range: the atom stays referenced
// and locked meanwhile (a context popped under it may drop its binding).
struct AtomText {
    Atom atom;
    SaxRange range;
    explicit AtomText(Atom a) : atom(a), range{nullptr, 0} {
        if (atom) {
            Atom_AddRef(atom, 1);
            Heap_Lock(atom);
            range = {Atom_Text(atom), Atom_Length(atom)};
        }
    }
    ~AtomText() {
        if (atom) {
            Heap_Unlock(atom);
            Atom_AddRef(atom, -1);
        }
    }
};

int32_t Sax_StartElement(SaxParser *p, SaxRange uri, SaxRange local, SaxRange qname,
                         SaxAttributes *attributes)
{
    const SaxContentHandler *h = content_of(p);
    if (!h || !h->start_element)
        return 0;
    if (attributes->text)
        Heap_Lock(attributes->text);
    int answer = h->start_element(p->content, uri, local, qname, attributes);
    if (attributes->text)
        Heap_Unlock(attributes->text);
    return Sax_Answer(p, answer);
}

int32_t Sax_EndElement(SaxParser *p, SaxRange uri, SaxRange local, SaxRange qname)
{
    const SaxContentHandler *h = content_of(p);
    return h && h->end_element ? Sax_Answer(p, h->end_element(p->content, uri, local, qname)) : 0;
}

int32_t Sax_Characters(SaxParser *p, const char *text, int32_t length)
{
    const SaxContentHandler *h = content_of(p);
    if (length <= 0 || !h || !h->characters)
        return 0;
    return Sax_Answer(p, h->characters(p->content, text, 0, length));
}

static int32_t ignorable(SaxParser *p, const char *text, int32_t length)
{
    const SaxContentHandler *h = content_of(p);
    if (length <= 0 || !h || !h->ignorable_whitespace)
        return 0;
    return Sax_Answer(p, h->ignorable_whitespace(p->content, text, 0, length));
}

int32_t Sax_ProcessingInstruction(SaxParser *p, SaxRange target, SaxRange data)
{
    const SaxContentHandler *h = content_of(p);
    return h && h->processing_instruction ? Sax_Answer(p, h->processing_instruction(p->content, target, data)) : 0;
}

static int32_t entity_event(SaxParser *p, SaxRange name, int end)
{
    const SaxLexicalHandler *h = lexical_of(p);
    auto slot = h ? (end ? h->end_entity : h->start_entity) : nullptr;
    return slot ? Sax_Answer(p, slot(p->lexical, name)) : 0;
}

// ---- Life cycle --------------------------------------------------------------------------

static void free_names(SaxParser *p)
{
    SaxNamespaces *n = &p->names;
    if (n->ready) {
        while (n->contexts.count > 0)
            pop_names(p);
    }
    PagedArray *arrays[] = {&n->contexts, &n->bindings};
    for (PagedArray *a : arrays) {
        if (a->pages.table) {
            HandleArray_FreeAll(&a->pages);
            Heap_Free(a->pages.table);
        }
    }
    if (n->heads)
        Heap_FreeHandleAndBlock(n->heads);
    if (n->xml_uri)
        Atom_AddRef(n->xml_uri, -1);
    *n = SaxNamespaces{};
}

static void free_record(SaxErrorRecord *r)
{
    HandleString strings[] = {r->message, r->public_id, r->system_id};
    for (HandleString s : strings)
        if (s)
            Heap_FreeHandleAndBlock(s);
    Heap_Free(r);
}

static void free_error(SaxParser *p)
{
    if (p->error)
        free_record(p->error);
    p->error = nullptr;
}

int Sax_Init(SaxParser *p, const XmlDialect *dialect, void *user)
{
    std::memset(p, 0, sizeof *p);
    p->dialect = dialect;
    p->user = user;
    p->features = SAX_FEATURE_NAMESPACE_PREFIXES;
    TextDecoder_Init(&p->decoder, &dialect->decoder);
    p->decoder.owner = p;
    p->line = p->column = 1;
    SaxNamespaces *n = &p->names;
    n->ready = PagedArray_Init(&n->contexts, (int32_t)sizeof(SaxContext)) &&
               PagedArray_Init(&n->bindings, (int32_t)sizeof(SaxBinding));
    n->xml_uri = n->ready ? Atom_Intern(kXmlNamespace, (int32_t)sizeof kXmlNamespace - 1, 0) : nullptr;
    int32_t size = dialect->table.instance_size;
    p->tokenizer = n->xml_uri && size >= (int32_t)sizeof(void *) ? Heap_Alloc(size) : nullptr;
    if (p->tokenizer) {
        std::memset(p->tokenizer, 0, (size_t)size);
        if (!Scanner_AttachTable(p->tokenizer, &dialect->table)) {
            Heap_Free(p->tokenizer);
            p->tokenizer = nullptr;
        }
    }
    if (!p->tokenizer) {
        free_names(p);
        return 0;
    }
    p->xml_sink = SaxTokenSink{p, p->tokenizer, Sax_DispatchToken, Sax_TokenError};
    return 1;
}

void Sax_Free(SaxParser *p)
{
    free_error(p);
    free_names(p);
    Wbxml_FreeState(p);
    Sax_FinishTokenizer(p);   // the finish slots may run twice: they clear what they free
    if (p->tokenizer)
        Heap_Free(p->tokenizer);
    p->tokenizer = nullptr;
    p->public_id = p->system_id = nullptr;
}

// ---- Features and properties ----------------------------------------------------------

struct NamedBit {
    const char *name;
    uint32_t bit;
};

// The name after a prefix, or null when the URI does not start with it.
static const char *after_prefix(const char *uri, int32_t length, const char *prefix, int32_t *rest)
{
    int32_t n = Str_Length(prefix);
    if (!uri || length < n || Mem_Compare(uri, prefix, n) != 0)
        return nullptr;
    *rest = length - n;
    return uri + n;
}

static int32_t set_bit(uint32_t *word, const NamedBit *names, int32_t count, const char *uri, int32_t length,
                       const char *prefix)
{
    int32_t n;
    const char *name = after_prefix(uri, length, prefix, &n);
    if (!name)
        return 8;
    for (int32_t i = 0; i < count; i++) {
        if (Str_Equal(name, n, names[i].name, Str_Length(names[i].name))) {
            *word |= names[i].bit;
            return 0;
        }
    }
    return 9;
}

int32_t Sax_SetFeature(SaxParser *p, const char *uri, int32_t length, intptr_t)
{
    static const NamedBit kNames[] = {
        {"is-standalone", SAX_FEATURE_STANDALONE},
        {"lexical-handler/parameter-entities", SAX_FEATURE_LEXICAL_PARAMETER_ENTITIES},
        {"namespaces", SAX_FEATURE_NAMESPACES},
        {"namespace-prefixes", SAX_FEATURE_NAMESPACE_PREFIXES},
        {"validation", SAX_FEATURE_VALIDATION},
    };
    return set_bit(&p->features, kNames, 5, uri, length, kSaxFeaturePrefix);
}

int32_t Sax_SetOwnFeature(SaxParser *p, const char *uri, int32_t length, intptr_t)
{
    static const NamedBit kNames[] = {
        {"wbxml", SAX_OWN_WBXML},
        {"ignore-grammer-error", SAX_OWN_IGNORE_GRAMMAR_ERROR},
        {"permit-invalid-reference", SAX_OWN_PERMIT_INVALID_REFERENCE},
    };
    return set_bit(&p->own_features, kNames, 3, uri, length, kSaxOwnFeaturePrefix);
}

int32_t Sax_SetOwnProperty(SaxParser *p, const char *uri, int32_t length, intptr_t value)
{
    int32_t n;
    const char *name = after_prefix(uri, length, kSaxOwnPropertyPrefix, &n);
    if (!name)
        return 8;
    if (Str_Equal(name, n, "callbacks", 9)) {
        p->callbacks = (SaxCallbacks *)value;
        return 0;
    }
    if (Str_Equal(name, n, "cdata-formatter", 15)) {
        p->cdata_formatter = (TextDecoder *)value;
        return 0;
    }
    return 9;
}

int32_t Sax_SetFeatureAny(SaxParser *p, const char *uri, int32_t length, intptr_t value)
{
    int32_t r = Sax_SetFeature(p, uri, length, value);
    if (r != 0)
        r = Sax_SetOwnFeature(p, uri, length, value);
    if (r != 0 && p->dialect->set_feature)
        r = p->dialect->set_feature(p, uri, length, value);
    return r;
}

int32_t Sax_SetProperty(SaxParser *p, const char *uri, int32_t length, intptr_t value)
{
    int32_t n;
    const char *name = after_prefix(uri, length, kSaxPropertyPrefix, &n);
    if (name && Str_Equal(name, n, "lexical-handler", 15)) {
        p->lexical = (SaxHandlerRef *)value;
        return 0;
    }
    int32_t r = Sax_SetOwnProperty(p, uri, length, value);
    if (r != 0 && p->dialect->set_property)
        r = p->dialect->set_property(p, uri, length, value);
    return r;
}

// ---- Errors ------------------------------------------------------------------------------

int32_t Sax_ErrorId(int32_t kind, int32_t number, const char *name, HandleString *out)
{
    static const char *const kParts[] = {"xml/rule-", "xml/wfc-", "xml/vc-"};
    if (kind < 0 || kind > 2)
        return ST_INVALID;
    char digits[16];
    int32_t n = 0;
    if (kind == SAX_ERROR_RULE) {
        char reversed[16];
        uint32_t v = number < 0 ? 0 : (uint32_t)number;
        do {
            reversed[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        for (int32_t i = 0; i < n; i++)
            digits[i] = reversed[n - 1 - i];
    }
    HandleString s = *out ? *out : HStr_Create(nullptr, 64);
    if (!s)
        return ST_NO_MEMORY;
    StrBuf b;
    StrBuf_Begin(s, &b);
    b.length = 0;
    int ok = StrBuf_AppendCStr(s, &b, kSaxExceptionPrefix) && StrBuf_AppendCStr(s, &b, kParts[kind]) &&
             (kind == SAX_ERROR_RULE ? StrBuf_AppendBytes(s, &b, digits, n)
                                     : StrBuf_AppendCStr(s, &b, name ? name : ""));
    StrBuf_End(s, &b);
    if (!ok) {
        if (!*out)
            Heap_FreeHandleAndBlock(s);
        return ST_NO_MEMORY;
    }
    *out = s;
    return 1;
}

static SaxErrorRecord *make_record(SaxParser *p, int32_t kind, int32_t number, const char *name)
{
    SaxErrorRecord *r = (SaxErrorRecord *)Heap_Alloc((int64_t)sizeof(SaxErrorRecord));
    if (!r)
        return nullptr;
    *r = SaxErrorRecord{nullptr, kind, p->line, p->column, nullptr, nullptr};
    int ok = Sax_ErrorId(kind, number, name, &r->message) == 1;
    if (ok && p->public_id)
        ok = (r->public_id = HStr_Duplicate(p->public_id)) != nullptr;
    if (ok && p->system_id)
        ok = (r->system_id = HStr_Duplicate(p->system_id)) != nullptr;
    if (!ok) {
        free_record(r);
        return nullptr;
    }
    return r;
}

int32_t Sax_RaiseError(SaxParser *p, int32_t kind, int32_t number, const char *name)
{
    free_error(p);
    p->error = make_record(p, kind, number, name);
    const SaxErrorHandler *h = p->errors ? (const SaxErrorHandler *)p->errors->table : nullptr;
    if (h && h->fatal_error)
        h->fatal_error(p->errors, p->error);
    return SAX_STEP_FATAL;
}

int32_t Sax_TokenError(SaxTokenSink *sink)
{
    const MarkupTokenizer *z = (const MarkupTokenizer *)sink->tokenizer;
    return Sax_RaiseError(sink->parser, SAX_ERROR_RULE, z->error, nullptr);
}

// A grammar error: raised, or dropped (0) under ignore-grammer-error.
static int32_t grammar_error(SaxParser *p, int32_t kind, int32_t number, const char *name)
{
    return Sax_Ignoring(p) ? 0 : Sax_RaiseError(p, kind, number, name);
}

// ---- The step ----------------------------------------------------------------------------

// Counts lines and columns over consumed bytes.
static void count_location(SaxParser *p, const char *bytes, int32_t n, CharsetId charset)
{
    int32_t line_start = 0;
    for (int32_t i = 0; i < n; i++) {
        char c = bytes[i];
        if (c == '\n') {
            if (!p->after_cr)
                p->line++;
            line_start = i + 1;
            p->column = 1;
        } else if (c == '\r') {
            p->line++;
            line_start = i + 1;
            p->column = 1;
        }
        p->after_cr = c == '\r';
    }
    int32_t rest = n - line_start;
    if (rest <= 0)
        return;
    const char *tail = bytes + line_start;
    int32_t chars = 0;
    if (charset < 0 || charset >= CHARSET_COUNT || charset == CHARSET_UTF8) {
        for (int32_t i = 0; i < rest; i++)
            chars += ((uint8_t)tail[i] & 0xC0) != 0x80;
    } else {
        chars = Charset_CountChars(tail, rest, charset);
        if (chars < 0)
            chars = rest;
    }
    p->column += chars;
}

// The step result once a token is handled: 1 when a handler asked to pause.
static int32_t paused(SaxParser *p, int32_t result)
{
    if (!p->paused)
        return result;
    p->paused = 0;
    return SAX_STEP_MORE;
}

static int32_t start_document(SaxParser *p, MarkupScannerDriver *driver)
{
    TextWindow *w = Scanner_Window(driver);
    p->line = p->column = 1;
    p->after_cr = 0;
    if (w->position > 0 && w->text)
        count_location(p, w->text, w->position, driver->charset);
    p->public_id = driver->public_id;
    p->system_id = driver->system_id;
    p->state = SAX_STATE_PROLOG;
    const SaxContentHandler *h = content_of(p);
    if (h && h->set_document_locator) {
        SaxLocation location = {p->line, p->column, p->public_id, p->system_id};
        int32_t r = Sax_Answer(p, h->set_document_locator(p->content, &location));
        if (r)
            return r;
    }
    int32_t r = h && h->start_document ? Sax_Answer(p, h->start_document(p->content)) : 0;
    return r ? r : paused(p, SAX_STEP_AGAIN);
}

static int32_t end_document(SaxParser *p)
{
    if (Sax_OpenElements(p) > 0 && !Sax_Ignoring(p))
        return Sax_RaiseError(p, SAX_ERROR_RULE, XML_ELEMENT, nullptr);
    if (p->state == SAX_STATE_PROLOG && !Sax_Ignoring(p))
        return Sax_RaiseError(p, SAX_ERROR_RULE, 1, nullptr);   // no root element
    p->state = SAX_STATE_ENDED;
    const SaxContentHandler *h = content_of(p);
    int32_t r = h && h->end_document ? Sax_Answer(p, h->end_document(p->content)) : 0;
    p->paused = 0;
    return r ? r : SAX_STEP_ENDED;
}

// Character data ending in white space is split before an end tag that
// follows (the tail is ignorable): while the next token has not arrived
// whole, the run waits for more input, so that how the input is cut does
// not decide what is ignorable.
static int text_waits(SaxTokenSink *sink, const ScannerToken *token, MarkupScannerDriver *driver, int32_t end)
{
    const MarkupToken *t = (const MarkupToken *)token;
    if (sink != &sink->parser->xml_sink || driver->final || t->type != TOKEN_TEXT || t->first_length <= 0 ||
        !Char_Is((uint8_t)t->first[t->first_length - 1], CC_SPACE_OR_CONTROL))
        return 0;
    TextWindow *w = Scanner_Window(driver);
    int32_t at = w->position;
    w->position = end;
    const MarkupTokenizer *z = (const MarkupTokenizer *)sink->tokenizer;
    MarkupToken next = {};
    uint32_t word = z->options;
    int32_t error = 0;
    int32_t r = Scanner_NextToken(z->options, driver, &next, &word, &error);
    w->position = at;
    return r == STEP_MORE;
}

int32_t Sax_Step(SaxTokenSink *sink, MarkupScannerDriver *driver)
{
    SaxParser *p = sink->parser;
    if (!p || !sink->tokenizer || !driver)
        return SAX_STEP_FAILED;
    if (p->state == SAX_STATE_NONE)
        return start_document(p, driver);
    if (p->state == SAX_STATE_ENDED)
        return SAX_STEP_ENDED;
    TextWindow *w = Scanner_Window(driver);
    if (w->position >= w->end)
        return driver->final ? end_document(p) : SAX_STEP_MORE;
    void *z = sink->tokenizer;
    const ScannerTokenTable *table = *(const ScannerTokenTable *const *)z;
    if (table->new_data)
        table->new_data(z, driver->charset, w->end);
    int32_t r = table->scan_step ? table->scan_step(z, driver) : STEP_FAILURE;
    const ScannerToken *token = table->current_token ? table->current_token(z) : nullptr;
    if (!token)
        return SAX_STEP_FAILED;
    if (r == STEP_READY || r == STEP_ERROR_STOP) {
        int32_t end = token->text ? (int32_t)(token->text - w->text) + token->length : w->position;
        if (end <= w->position || end > w->end)
            return SAX_STEP_FAILED;   // a token that does not move on would loop forever
        if (r == STEP_READY && text_waits(sink, token, driver, end))
            return SAX_STEP_MORE;
        count_location(p, w->text + w->position, end - w->position, driver->charset);
        w->position = end;
    }
    switch (r) {
    case STEP_READY: {
        int32_t d = sink->dispatch(sink, token, driver);
        return d ? d : paused(p, SAX_STEP_AGAIN);
    }
    case STEP_MORE: return SAX_STEP_MORE;
    case STEP_ERROR_STOP: return sink->error ? sink->error(sink) : SAX_STEP_FATAL;
    case STEP_STOP: return SAX_STEP_STOPPED;
    default: return SAX_STEP_FAILED;
    }
}

// ---- Token dispatch --------------------------------------------------------------------

static int strict_of(const SaxTokenSink *sink)
{
    uint32_t o = ((const MarkupTokenizer *)sink->tokenizer)->options;
    return (o & (SCAN_XML | SCAN_STRICT)) == (SCAN_XML | SCAN_STRICT);
}

static int keyword(int strict, const char *text, int32_t length, const char *word, int32_t n)
{
    return strict ? Str_Equal(text, length, word, n) : Str_EqualNoCase(text, length, word, n);
}

static TextDecoder *active_decoder(SaxParser *p)
{
    return p->cdata_formatter ? p->cdata_formatter : &p->decoder;
}

// Splits a qualified name at its first ":" (prefix length -1: none).
static void split_name(const char *name, int32_t length, int32_t *prefix_length, SaxRange *local)
{
    const char *colon = length > 0 ? (const char *)Mem_FindByte(name, ':', length) : nullptr;
    *prefix_length = colon ? (int32_t)(colon - name) : -1;
    *local = colon ? SaxRange{colon + 1, length - *prefix_length - 1} : SaxRange{name, length};
}

static Atom resolve_element(SaxParser *p, const char *name, int32_t length, SaxRange *local)
{
    int32_t prefix_length;
    split_name(name, length, &prefix_length, local);
    return resolve_prefix(p, name, prefix_length < 0 ? 0 : prefix_length);
}

// An xmlns attribute: 1 with the prefix (empty for the default namespace).
static int declaration_prefix(int strict, const char *name, int32_t length, SaxRange *prefix)
{
    if (keyword(strict, name, length, "xmlns", 5)) {
        *prefix = {name, 0};
        return 1;
    }
    if (length > 6 && keyword(strict, name, 6, "xmlns:", 6)) {
        *prefix = {name + 6, length - 6};
        return 1;
    }
    return 0;
}

static int starts_xml(const char *text, int32_t length)
{
    return length >= 3 && Str_StartsWithNoCase(text, length, "xml", 3);
}

// The next attribute of a tag's attribute text (the scanner checked it already): 1 read, 0 none left.
static int next_attribute(AttributeCursor *cursor)
{
    uint32_t word = 0;
    int32_t error = 0;
    int32_t before = cursor->remaining;
    return before > 0 && Scanner_NextAttribute(cursor, 1, SCAN_XML, &word, &error) == 0 && cursor->remaining < before;
}

// Declares the tag's xmlns attributes in the new context, with startPrefixMapping.
static int32_t declare_prefixes(SaxTokenSink *sink, const MarkupToken *t)
{
    SaxParser *p = sink->parser;
    int strict = strict_of(sink);
    AttributeCursor cursor = {t->second, t->second_length, nullptr, 0, nullptr, 0};
    while (next_attribute(&cursor)) {
        SaxRange prefix;
        if (cursor.name_length <= 0 || !declaration_prefix(strict, cursor.name, cursor.name_length, &prefix))
            continue;
        if (prefix.length > 0 && starts_xml(prefix.text, prefix.length))
            continue;
        SaxRange uri = {cursor.value ? cursor.value : "", cursor.value ? cursor.value_length : 0};
        if (!declare(p, prefix.text, prefix.length, uri.text, uri.length))
            return SAX_STEP_STOPPED;
        const SaxContentHandler *h = content_of(p);
        if (h && h->start_prefix_mapping) {
            int32_t r = Sax_Answer(p, h->start_prefix_mapping(p->content, prefix, uri, strict));
            if (r)
                return r;
        }
    }
    return 0;
}

// Decodes one attribute value into the list; 0, -1 undecodable, -4 out of memory, -2/-3 as SaxAttr_Add.
static int32_t add_attribute(SaxParser *p, SaxAttributes *list, CharsetId charset, Atom uri, SaxRange local,
                             SaxRange qname, const char *value, int32_t value_length)
{
    TextDecoder *decoder = active_decoder(p);
    int href = Str_Equal(local.text, local.length, "href", 4);
    uint32_t options = decoder->options[href ? 7 : 0];
    int32_t measured = value_length > 0 ? Scanner_DecodeText(decoder, nullptr, value, value_length, charset,
                                                             charset, options)
                                        : 0;
    if (measured < 0)
        return -1;
    char small[256];
    char *out = measured <= (int32_t)sizeof small ? small : (char *)Heap_Alloc((int64_t)measured);
    if (!out)
        return -4;
    int32_t written = measured > 0 ? Scanner_DecodeText(decoder, out, value, value_length, charset, charset, options)
                                   : 0;
    int32_t r = written < 0 ? -1 : written > measured ? -4 : SaxAttr_Add(list, uri, local, qname, {out, written});
    if (out != small)
        Heap_Free(out);
    return r < 0 ? r : 0;
}

// Builds the attribute list of a start tag (declarations left out).
static int32_t build_attributes(SaxTokenSink *sink, const MarkupToken *t, MarkupScannerDriver *driver,
                                SaxAttributes *list)
{
    SaxParser *p = sink->parser;
    int strict = strict_of(sink);
    AttributeCursor cursor = {t->second, t->second_length, nullptr, 0, nullptr, 0};
    while (next_attribute(&cursor)) {
        SaxRange prefix;
        if (cursor.name_length > 0 && declaration_prefix(strict, cursor.name, cursor.name_length, &prefix))
            continue;
        SaxRange qname = {cursor.name, cursor.name_length}, local;
        int32_t prefix_length;
        split_name(qname.text, qname.length, &prefix_length, &local);
        Atom uri = prefix_length >= 0 ? resolve_prefix(p, qname.text, prefix_length) : nullptr;
        int32_t r = add_attribute(p, list, driver->charset, uri, local, qname, cursor.value,
                                  cursor.value ? cursor.value_length : 0);
        if (r == -4)
            return SAX_STEP_STOPPED;
        if (r == -1) {
            if (Sax_Ignoring(p))
                return 0;   // the list ends here; the element is still reported
            return Sax_RaiseError(p, SAX_ERROR_RULE, XML_REFERENCE, nullptr);
        }
        if (r == -2 && !Sax_Ignoring(p))
            return Sax_RaiseError(p, SAX_ERROR_WFC, 0, "UniqueAttSpec");
        if (r == -3 && !Sax_Ignoring(p))
            return Sax_RaiseError(p, SAX_ERROR_WFC, 0, "");
    }
    return 0;
}

int32_t Sax_PopContext(SaxParser *p)
{
    SaxNamespaces *n = &p->names;
    if (!n->contexts.count)
        return 0;
    const SaxContentHandler *h = content_of(p);
    int32_t answer = 0;
    // endPrefixMapping in declaration order, until a handler answers other
    // than go on; the bindings go in any case.
    int32_t first = context_at(n, n->contexts.count - 1).first_binding;
    for (int32_t b = first; b < n->bindings.count && !answer && h && h->end_prefix_mapping; b++) {
        AtomText prefix(binding_at(n, b).prefix);
        answer = Sax_Answer(p, h->end_prefix_mapping(p->content, prefix.range));
    }
    pop_names(p);
    p->state = n->contexts.count > 0 ? SAX_STATE_END_TAG : SAX_STATE_EPILOG;
    return answer;
}

// The end of an element: endElement, then the context released on a match.
static int32_t end_element(SaxParser *p, const char *name, int32_t length)
{
    Atom open = nullptr;
    int match = Sax_InnermostName(p, &open) && atom_is(open, name, length);
    if (!match && !Sax_Ignoring(p))
        return Sax_RaiseError(p, SAX_ERROR_WFC, 0, "ElementTypeMatch");
    SaxRange local;
    AtomText uri(resolve_element(p, name, length, &local));
    int32_t r = Sax_EndElement(p, uri.range, local, {name, length});
    if (r)
        return r;
    if (match)
        return Sax_PopContext(p);
    p->state = Sax_OpenElements(p) > 0 ? SAX_STATE_END_TAG : SAX_STATE_EPILOG;
    return 0;
}

static int32_t start_element(SaxTokenSink *sink, const MarkupToken *t, MarkupScannerDriver *driver)
{
    SaxParser *p = sink->parser;
    if (p->state == SAX_STATE_EPILOG) {   // a second root element
        int32_t e = grammar_error(p, SAX_ERROR_RULE, 1, nullptr);
        if (e)
            return e;
    }
    if (!Sax_PushContext(p, t->first, t->first_length))
        return SAX_STEP_STOPPED;
    int32_t r = declare_prefixes(sink, t);
    if (r)
        return r;
    SaxAttributes list;
    SaxAttr_Init(&list);
    r = build_attributes(sink, t, driver, &list);
    if (!r) {
        SaxRange local;
        AtomText uri(resolve_element(p, t->first, t->first_length, &local));
        r = Sax_StartElement(p, uri.range, local, {t->first, t->first_length}, &list);
    }
    SaxAttr_Free(&list);
    p->state = SAX_STATE_START_TAG;
    return r;
}

static int32_t element_token(SaxTokenSink *sink, const MarkupToken *t, MarkupScannerDriver *driver)
{
    if (t->type != TOKEN_END_TAG) {
        int32_t r = start_element(sink, t, driver);
        if (r || t->type == TOKEN_START_TAG)
            return r;
    }
    return end_element(sink->parser, t->first, t->first_length);
}

static int blank(uint8_t c) { return Char_Is(c, CC_SPACE_OR_CONTROL); }

// Whether the next token (looked at without moving) is an end tag.
static int end_tag_follows(SaxTokenSink *sink, MarkupScannerDriver *driver)
{
    const MarkupTokenizer *z = (const MarkupTokenizer *)sink->tokenizer;
    MarkupToken next = {};
    uint32_t word = z->options;
    int32_t error = 0;
    return Scanner_NextToken(z->options, driver, &next, &word, &error) == STEP_READY &&
           next.type == TOKEN_END_TAG;
}

// A run of character data through the white-space and state rules.
static int32_t characters(SaxTokenSink *sink, const char *text, int32_t length, MarkupScannerDriver *driver,
                          int split_tail)
{
    SaxParser *p = sink->parser;
    uint32_t state = p->state & SAX_STATE_MASK;
    int outside = state == SAX_STATE_PROLOG || state == SAX_STATE_EPILOG;
    if (outside && p->dropping)
        return 0;   // the rest of a run whose stray text was dropped: however the run was cut
    int32_t lead = 0;
    if (state == SAX_STATE_PROLOG || state == SAX_STATE_START_TAG || state == SAX_STATE_EPILOG) {
        while (lead < length && blank((uint8_t)text[lead]))
            lead++;
        int32_t r = ignorable(p, text, lead);
        if (r)
            return r;
    }
    int32_t end = length;
    if (split_tail && end > lead && blank((uint8_t)text[end - 1]) && end_tag_follows(sink, driver)) {
        while (end > lead && blank((uint8_t)text[end - 1]))
            end--;
    }
    if (end > lead) {
        if (outside) {
            int32_t e = grammar_error(p, SAX_ERROR_RULE, 1, nullptr);
            if (e)
                return e;
            p->dropping = 1;
            return 0;
        } else {
            int32_t r = Sax_Characters(p, text + lead, end - lead);
            if (r)
                return r;
            p->state = SAX_STATE_TEXT;
        }
    }
    return ignorable(p, text + end, length - end);
}

static int32_t reference(SaxTokenSink *sink, const MarkupToken *t, MarkupScannerDriver *driver)
{
    SaxParser *p = sink->parser;
    int named = t->first_length <= 0 || t->first[0] != '#';
    SaxRange name = {t->first, t->first_length};
    int32_t r = named ? entity_event(p, name, 0) : 0;
    if (r)
        return r;
    int semicolon = t->length > 0 && t->start[t->length - 1] == ';';
    TextDecoder *decoder = active_decoder(p);
    uint32_t options = decoder->options[1];
    char bytes[SAX_REFERENCE_BYTES];
    int32_t n;
    if (p->callbacks && p->callbacks->reference_text) {
        n = p->callbacks->reference_text(p->callbacks, bytes, t->first, t->first_length, semicolon, driver->charset);
        if (n > SAX_REFERENCE_BYTES)
            return SAX_STEP_FAILED;
    } else {
        n = Scanner_DecodeReference(decoder, nullptr, t->first, t->first_length, semicolon, driver->charset, options);
        if (n > SAX_REFERENCE_BYTES)
            return SAX_STEP_FAILED;
        if (n >= 0)
            n = Scanner_DecodeReference(decoder, bytes, t->first, t->first_length, semicolon, driver->charset, options);
    }
    if (n < 0) {
        if (p->own_features & SAX_OWN_PERMIT_INVALID_REFERENCE)
            r = characters(sink, t->start, t->length, driver, 0);
        else if (!Sax_Ignoring(p))
            return Sax_RaiseError(p, SAX_ERROR_RULE, XML_REFERENCE, nullptr);
    } else {
        r = characters(sink, bytes, n, driver, 0);
    }
    if (r)
        return r;
    return named ? entity_event(p, name, 1) : 0;
}

static int32_t xml_declaration(SaxTokenSink *sink, const MarkupToken *t, MarkupScannerDriver *driver)
{
    SaxParser *p = sink->parser;
    XmlDeclaration d;
    if (!Scanner_ParseXmlDecl(t->second, t->second_length, strict_of(sink), &d)) {
        if (Sax_Ignoring(p))
            return 0;
        Sax_RaiseError(p, SAX_ERROR_RULE, 23, nullptr);
        return SAX_STEP_FAILED;
    }
    if (d.standalone == 1) {
        static const char kStandalone[] = "http://xml.org/sax/features/is-standalone";
        Sax_SetFeatureAny(p, kStandalone, (int32_t)sizeof kStandalone - 1, 1);
    }
    if (d.encoding) {
        const CharsetDescriptor *found = Charset_FindByName(d.encoding, d.encoding_length);
        CharsetId id = found ? CharsetDescriptor_Id(found) : -1;
        if (found && id != driver->charset && p->callbacks && p->callbacks->charset_announced)
            p->callbacks->charset_announced(p->callbacks, id);
    }
    return 0;
}

static int32_t lexical_text(SaxParser *p, int (*slot)(SaxHandlerRef *, const char *, int32_t, int32_t),
                            const char *text, int32_t length)
{
    return slot ? Sax_Answer(p, slot(p->lexical, text, 0, length)) : 0;
}

// A CDATA section is character data: outside the root it is stray text (rule 1).
static int32_t cdata(SaxParser *p, const MarkupToken *t)
{
    if (p->state == SAX_STATE_PROLOG || p->state == SAX_STATE_EPILOG)
        return grammar_error(p, SAX_ERROR_RULE, 1, nullptr);
    const SaxLexicalHandler *h = lexical_of(p);
    int32_t r = h && h->start_cdata ? Sax_Answer(p, h->start_cdata(p->lexical)) : 0;
    if (!r && t->first_length > 0) {
        r = Sax_Characters(p, t->first, t->first_length);
        if (!r)
            p->state = SAX_STATE_TEXT;
    }
    if (!r && h && h->end_cdata)
        r = Sax_Answer(p, h->end_cdata(p->lexical));
    return r;
}

static int32_t doctype(SaxParser *p, const MarkupToken *t)
{
    const SaxLexicalHandler *h = lexical_of(p);
    int32_t r = h && h->start_dtd ? Sax_Answer(p, h->start_dtd(p->lexical, {t->first, t->first_length},
                                                                {t->second, t->second_length},
                                                                {t->system, t->system_length}))
                                  : 0;
    return r ? r : h && h->end_dtd ? Sax_Answer(p, h->end_dtd(p->lexical)) : 0;
}

int32_t Sax_DispatchToken(SaxTokenSink *sink, const void *token, MarkupScannerDriver *driver)
{
    const MarkupToken *t = (const MarkupToken *)token;
    SaxParser *p = sink->parser;
    if (t->type != TOKEN_TEXT && t->type != TOKEN_REFERENCE)
        p->dropping = 0;   // a text run ends at any other token
    switch (t->type) {
    case TOKEN_START_TAG:
    case TOKEN_END_TAG:
    case TOKEN_EMPTY_TAG: return element_token(sink, t, driver);
    case TOKEN_TEXT: return characters(sink, t->first, t->first_length, driver, 1);
    case TOKEN_REFERENCE: return reference(sink, t, driver);
    case TOKEN_PI:
        if (keyword(strict_of(sink), t->first, t->first_length, "xml", 3))
            return xml_declaration(sink, t, driver);
        return Sax_ProcessingInstruction(p, {t->first, t->first_length}, {t->second, t->second_length});
    case TOKEN_COMMENT: {
        const SaxLexicalHandler *h = lexical_of(p);
        return lexical_text(p, h ? h->comment : nullptr, t->first, t->first_length);
    }
    case TOKEN_CDATA: return cdata(p, t);
    case TOKEN_DOCTYPE: return doctype(p, t);
    default: return 0;
    }
}

// ---- Engine start --------------------------------------------------------------------------

int Sax_InitDialects(MarkupTables *tables)
{
    XmlDialect *d = (XmlDialect *)Heap_Alloc(2 * (int64_t)sizeof(XmlDialect));
    if (!d)
        return 0;
    Sax_MakeXmlDialect(&d[0]);
    Sax_MakeWbxmlDialect(&d[1], &tables->wbxml);
    tables->dialects = d;
    return 1;
}
