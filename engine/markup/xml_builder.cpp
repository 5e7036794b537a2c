// xml_builder.cpp: the XML document builder.
//
// Divisions: naming through the registry; the SAX handlers (elements,
// text, lexical events, errors); source capture; feeding; the decoder
// callbacks; the tree-editing slots; init.
#include "engine/markup/xml_builder.h"

#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/markup/xml_vocab.h"
#include "engine/net/loader.h"

// Builds a document tree from a stream of XML tokens. Bytes reach XmlBuilder_Data and then
// XmlBuilder_Feed, which steps the dialect's parser; tokens pass through dispatch(), and the
// resulting SAX events reach the handlers, which append nodes at the session's insertion point and
// move it down and up. The state of one parse lives in the tail of its ParseSession, hence the
// size check, while XmlBuilder holds the handler tables and hooks. XmlBuilder_BeginParse comes
// first, then XmlBuilder_OpenDocument, then data; XmlBuilder_End frees the parser.
static_assert(sizeof(XmlSession) <= PARSE_SESSION_TAIL_BYTES, "the session tail holds the XML state");

namespace {

XmlSession *X(ParseSession *s) { return XmlBuilder_Session(s); }
// The cast holds because the DocumentBuilder base sits at the start of XmlBuilder. The session
// must belong to a builder set up by XmlDocumentBuilder_Init.
XmlBuilder *B(ParseSession *s) { return (XmlBuilder *)s->builder; }
ParseSession *session_of(SaxHandlerRef *ref) { return (ParseSession *)ref->user; }

// Class bits that put an element into the attribute index; start_element tests the bits gathered
// from its attributes against them.
enum : uint32_t { ID_NAME_CLASS = 1 | 2 | 4 };

// The default row has id -1, which reads as 0xFFFF in 16 bits. Such a row counts as no name, so
// make_name falls back to a dynamic one.
int static_row(const KeywordRow *row) { return row && (uint16_t)row->id != 0xFFFF; }

// ---------------------------------------------------------------- naming

// The document type of the vocabulary that claims a namespace: the
// registry's first row that claims the URI, turned into its record by the
// builder's hook factory or the vocabulary descriptor; null when none does.
const DocumentTypeRecord *claimed_type(ParseSession *s, const char *uri, int32_t length)
{
    NamespaceRegistry *registry = s->builder->vocabularies;
    if (length <= 0 || !registry)
        return nullptr;
    const DocumentTypeRecord *row = NamespaceRegistry_Find(registry, uri, length, NAMESPACE_FIND_BY_NAME);
    // A namespace can be registered without a vocabulary; it then counts as unclaimed.
    if (!row || row->vocabulary == VOCABULARY_NONE)
        return nullptr;
    // The hook factory takes precedence: when there is one, its answer stands even if it is null,
    // and the descriptor is not asked.
    if (s->builder->hook_factory)
        return (const DocumentTypeRecord *)s->builder->hook_factory(s, row->vocabulary, 0);
    const VocabularyRecord *v = Vocab_Descriptor(s, row->vocabulary);
    return v ? v->type : nullptr;
}

// The claimed document type of a namespace, else the session's default type.
const DocumentTypeRecord *type_of(ParseSession *s, const char *uri, int32_t length,
                                  const DocumentTypeRecord **claimed)
{
    *claimed = claimed_type(s, uri, length);
    // *claimed stays null on the fallback, so callers can tell a real claim from the default type.
    return *claimed ? *claimed : X(s)->default_type;
}

// A static name of the type's vocabulary for the row, else a dynamic name
// of the engine's dynamic vocabulary: 1, or 0 out of memory.
int make_name(ParseSession *s, const DocumentTypeRecord *type, const KeywordRow *row, const char *text,
              int32_t length, QName *out)
{
    // A static name needs both a real row and the descriptor of the type's vocabulary; lacking
    // either, the text itself becomes a dynamic name.
    const VocabularyRecord *v = type && static_row(row) ? Vocab_Descriptor(s, type->vocabulary) : nullptr;
    if (v) {
        *out = QName_MakeStatic(v, row);
        return 1;
    }
    const VocabularyRecord *dynamic = Vocab_Descriptor(s, VOCABULARY_UNKNOWN);
    // An engine whose unknown vocabulary is not dynamic gives 0 as well, which callers treat like
    // a lack of memory.
    return Vocabulary_IsDynamic(dynamic) && QName_MakeDynamic(out, dynamic, text, length);
}

// Whether a type's attribute lookup names anything at all (the xmlns,
// Dublin Core and module namespaces name no attributes).
int names_attributes(const DocumentTypeRecord *type)
{
    // The comparison is between function pointers: a type that uses the same lookup as the xmlns
    // type counts as naming no attributes.
    return type->attribute_lookup && type->attribute_lookup != XmlVocab_Lookup(DOCTYPE_XMLNS, 1);
}

// Keeps an atom locked while its text is in use, so range.text stays valid for the life of the
// object. A null atom gives an empty range. Objects must not be copied, since each destructor
// unlocks once.
struct AtomRange {
    Atom atom;
    SaxRange range;
    explicit AtomRange(Atom a) : atom(a), range{nullptr, 0}
    {
        if (atom) {
            Heap_Lock(atom);
            range = {Atom_Text(atom), Atom_Length(atom)};
        }
    }
    ~AtomRange()
    {
        if (atom)
            Heap_Unlock(atom);
    }
};

// Names one attribute and adds it to the list: 1 added or dropped, 0 out of memory.
int add_attribute(ParseSession *s, const DocumentTypeRecord *element_type, const QName *element,
                  SaxAttributes *list, int32_t index, AttrList *out, uint32_t *mask)
{
    const char *qname, *local, *value;
    int32_t qname_length, local_length, value_length;
    // An attribute whose strings cannot be read is skipped with 1, because 0 would end the whole
    // parse.
    if (!SaxAttr_GetString(list, index, &qname, &qname_length, SAX_ATTR_QNAME) ||
        !SaxAttr_GetString(list, index, &local, &local_length, SAX_ATTR_LOCAL) ||
        !SaxAttr_GetString(list, index, &value, &value_length, SAX_ATTR_VALUE))
        return 1;
    AtomRange uri(SaxAttr_Uri(list, index));
    const DocumentTypeRecord *claimed = nullptr;
    // An attribute without a namespace belongs to the element's type. One with a namespace goes to
    // the type that claims it, or to the session's default.
    const DocumentTypeRecord *type = uri.range.length > 0 ? type_of(s, uri.range.text, uri.range.length, &claimed)
                                                          : element_type;
    // The resolver names a namespaced attribute; without one the type's lookup must know the name.
    int namespaced = element_type && element_type->resolver;
    const KeywordRow *row;
    const DocumentTypeRecord *owner = type;
    if (namespaced) {
        // A namespace whose vocabulary names no attributes drops them.
        if (claimed && !names_attributes(claimed))
            return 1;
        row = element_type->resolver(s->builder->vocabularies, element_type, uri.range.text, uri.range.length,
                                     local, local_length);
        // A namespaced attribute takes a row of its own namespace's names only
        // (the resolver falls back to the element's names); else a dynamic name.
        owner = element_type;
        if (uri.range.length > 0) {
            owner = claimed;
            // The claimed type's own lookup must give the very same row as the resolver. A row
            // that came from the element's names is dropped, and make_name then makes a dynamic
            // name from the local text.
            if (!claimed || !row || claimed->attribute_lookup(local, local_length, -1) != row)
                row = nullptr;
        }
    } else {
        // Without a resolver an unknown attribute is left out of the list, and the parse goes on.
        row = type && type->attribute_lookup ? type->attribute_lookup(local, local_length, -1) : nullptr;
        if (!row)
            return 1;
    }
    QName name;
    if (!make_name(s, owner, row, local, local_length, &name))
        return 0;
    const VocabularyRecord *ev = element->vocabulary;
    uint32_t secondary = 0;
    // The element's vocabulary classifies the attribute, because the same attribute can mean
    // different things on different elements. No callback means no bits.
    uint32_t bits = ev && ev->attribute_class ? ev->attribute_class(ev, &element->name, name.vocabulary, &name.name,
                                                                    &secondary)
                                              : 0;
    int ok;
    if (namespaced) {
        // The prefix is what is left of the qualified name without the local name and the colon:
        // "xlink:href" gives 10 - 4 - 1 = 5. A plain "href" gives -1, meaning no prefix.
        int32_t prefix_length = qname_length - local_length - 1;
        ok = AttrList_AddNS(out, &name, uri.range.text, uri.range.length, prefix_length > 0 ? qname : nullptr,
                            prefix_length > 0 ? prefix_length : 0, value, value_length, bits);
    } else {
        ok = AttrList_Add(out, &name, value, value_length, bits);
    }
    // The bits count once the attribute is in the list, so the mask describes what the element
    // really carries.
    if (ok)
        *mask |= bits;
    QName_Release(&name);
    return ok;
}

// Gives the source offset of the current token, or -1 when there is none: during script writes,
// outside a dispatched token, or for a token that starts before the fed buffer. A token 40 bytes
// into a buffer whose feed_base is 1000 gives 1040.
int32_t source_position(ParseSession *s)
{
    XmlSession *x = X(s);
    const MarkupToken *t = x->token;
    if (s->write_depth != 0 || !t || !x->feed_bytes || t->start < x->feed_bytes)
        return -1;
    int64_t p = (int64_t)(t->start - x->feed_bytes) + s->feed_base;
    return p <= 0x7ffffffe ? (int32_t)p : -1;
}

// ---------------------------------------------------------------- content handlers

int32_t end_capture(ParseSession *s);

// Opens an element in three steps: name it, gather its attributes, then create the node and make
// it the insertion point. A failure on the way releases the name and returns SAX_STOP.
int start_element(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname, const SaxAttributes *attributes)
{
    ParseSession *s = session_of(ref);
    XmlSession *x = X(s);
    // Elements inside a captured one get no node, since their source is copied as text. They are
    // counted so that end_element can recognise the end tag that closes the capture.
    if (x->flags & XML_CAPTURING) {
        x->depth++;
        return 0;
    }
    DocumentTree *tree = s->tree;
    const DocumentTypeRecord *claimed;
    const DocumentTypeRecord *type = type_of(s, uri.text, uri.length, &claimed);
    const KeywordRow *row = type && type->element_lookup ? type->element_lookup(local.text, local.length, -1)
                                                        : nullptr;
    QName name;
    if (!make_name(s, type, row, local.text, local.length, &name))
        return SAX_STOP;
    SaxAttributes *list = (SaxAttributes *)attributes;
    int32_t count = SaxAttr_Count(list);
    AttrList al;
    uint32_t mask = 0;
    int ok = AttrList_Begin(&al, tree, count);
    for (int32_t i = 0; ok && i < count; i++)
        ok = add_attribute(s, type, &name, list, i, &al, &mask);
    if (!ok) {
        // The list is not yet attached to a node, so the attributes gathered so far have to be
        // freed here.
        AttrList_Free(tree, al.first);
        QName_Release(&name);
        return SAX_STOP;
    }
    int32_t prefix_length = qname.length - local.length - 1;
    SaxRange prefix = prefix_length > 0 ? SaxRange{qname.text, prefix_length} : SaxRange{nullptr, 0};
    int32_t position = source_position(s);
    void *element = nullptr;
    XmlElementStartFn custom = B(s)->element_start;
    // A custom hook takes over node creation and has to keep insertion and depth itself. The
    // attribute list is its own from the call on: nothing here frees it, even when the hook
    // reports failure. A new node is recognised by the insertion point having moved.
    if (custom) {
        void *before = x->insertion;
        if (custom(s, x->insertion, &name, uri, prefix, al.first, position) != 0)
            ok = 0;
        else if (x->insertion != before)
            element = x->insertion;
    } else {
        element = Node_AppendElementNS(tree, x->insertion, &name, uri.text, uri.length, prefix.text, prefix.length,
                                       al.first, position);
        if (element) {
            x->insertion = element;
            x->depth++;
        } else {
            AttrList_Free(tree, al.first);
            ok = 0;
        }
    }
    QName_Release(&name);
    // Indexing comes last because it needs the finished node. When it fails, the parse stops but
    // the element stays in the tree.
    if (ok && element && (mask & ID_NAME_CLASS) && !AttrIndex_Add(tree, &s->decoder, element, mask))
        ok = 0;
    return ok ? 0 : SAX_STOP;
}

// Closes the open element by moving the insertion point to its parent, or leaves that to the
// builder's own hook.
int end_element(SaxHandlerRef *ref, SaxRange, SaxRange, SaxRange)
{
    ParseSession *s = session_of(ref);
    XmlSession *x = X(s);
    if (x->flags & XML_CAPTURING) {
        // With a capture begun at depth 3, an inner start tag raises depth to 4 and its end tag
        // brings it back to 3. The next end tag finds the two equal, ends the capture and goes on
        // to close the open element.
        if (x->depth != x->capture_depth) {
            x->depth--;
            return 0;
        }
        if (end_capture(s) != 0)
            return SAX_STOP;
    }
    void *insertion = x->insertion;
    void *parent = insertion ? Node_Parent(s->tree, insertion) : nullptr;
    if (B(s)->element_end)
        return B(s)->element_end(s, parent, insertion);
    // A node without a parent remains the insertion point, so a surplus end tag cannot leave the
    // tree without a place to append to.
    if (x->depth > 0 && parent) {
        x->insertion = parent;
        x->depth--;
    }
    return 0;
}

// Appends character data of the kind, stored with its lines kept (line
// ends become LF); text continues the last child when that is text whose
// range ends where the new text begins: 1, or 0 out of memory.
int append_chardata(ParseSession *s, int kind, const char *text, int32_t length, int32_t position)
{
    DocumentTree *tree = s->tree;
    void *parent = X(s)->insertion;
    uint32_t offset;
    int32_t stored;
    // The text is stored first, because whether it can continue the previous node depends on the
    // offset it is given.
    if (!Document_StoreText(tree, text, length, STORE_LINES, &offset, &stored))
        return 0;
    void *last = Node_LastChild(tree, parent);
    if (kind == KIND_TEXT && last && Node_Kind(last) == &NodeKinds[KIND_TEXT]) {
        TextNode *previous = (TextNode *)last;
        // A text node at offset 100 with length 5 is continued by text stored at 105. The second
        // test keeps the summed length within int32_t. Comments and CDATA get a node of their own.
        if (previous->offset + (uint32_t)previous->length == offset && previous->length <= INT32_MAX - stored) {
            previous->length += stored;
            return 1;
        }
    }
    void *node = Node_CreateCharData(tree, kind, offset, stored, position);
    if (!node) {
        // No node refers to the stored range, so it is given back.
        Document_FreeText(tree, offset, stored);
        return 0;
    }
    NodeHeap_InsertBefore(&tree->heap, parent, nullptr, node);
    return 1;
}

// Makes text or CDATA nodes from character data. Inside a capture the data is ignored, because
// end_capture copies the same source as a whole.
int characters(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    ParseSession *s = session_of(ref);
    XmlSession *x = X(s);
    if ((x->flags & XML_CAPTURING) || length <= 0)
        return 0;
    DocumentTree *tree = s->tree;
    int32_t position = source_position(s);
    if (x->flags & XML_IN_CDATA)
        return append_chardata(s, KIND_CDATA, text + start, length, position) ? 0 : SAX_STOP;
    // Set by dispatch() while the token is a reference, so last_code_point belongs to this very
    // text. For other charset families a no-break space (160) and a soft hyphen (173) go through
    // their own append calls instead of being stored as ordinary text.
    if (x->flags & XML_REFERENCE_TEXT) {
        int32_t family = Charset_FamilyOf(tree->charset);
        if (family != FAMILY_WESTERN && family != FAMILY_UNICODE) {
            if (x->last_code_point == 160)
                return Node_AppendSpace(tree, x->insertion, position) ? 0 : SAX_STOP;
            if (x->last_code_point == 173)
                return Node_AppendHyphen(tree, x->insertion, position) ? 0 : SAX_STOP;
        }
    }
    return append_chardata(s, KIND_TEXT, text + start, length, position) ? 0 : SAX_STOP;
}

// The tree is no longer loading; its open node is the root again.
void close_tree(ParseSession *s)
{
    // Used by a normal end, by XmlBuilder_Finish and by a fatal error, so a broken document also
    // ends up as a completed tree with what was built so far.
    DocumentTree *tree = s->tree;
    ParseSession_FixCharset(s);
    tree->flags |= TREE_COMPLETE;
    tree->build_node = tree->heap.root;
    tree->build_mode = 0;
    tree->last_node = nullptr;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
}

int end_document(SaxHandlerRef *ref)
{
    ParseSession *s = session_of(ref);
    close_tree(s);
    // From here on XmlBuilder_Data accepts no more bytes.
    X(s)->flags |= XML_ENDED;
    return 0;
}

// ---------------------------------------------------------------- lexical handlers

int comment(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length)
{
    ParseSession *s = session_of(ref);
    XmlSession *x = X(s);
    // The raw source copied at the end of the capture already contains the comment.
    if (x->flags & XML_CAPTURING)
        return 0;
    return append_chardata(s, KIND_COMMENT, text + start, length, source_position(s)) ? 0 : SAX_STOP;
}

int start_cdata(SaxHandlerRef *ref)
{
    // Tells characters() to make CDATA nodes until end_cdata clears the flag.
    X(session_of(ref))->flags |= XML_IN_CDATA;
    return 0;
}

int end_cdata(SaxHandlerRef *ref)
{
    X(session_of(ref))->flags &= ~XML_IN_CDATA;
    return 0;
}

// ---------------------------------------------------------------- source capture

struct Rebuild {
    HandleString text;
    StrBuf buffer;
    // Stays 0 after the first failed append; later appends are skipped, so a single test at the
    // end is enough.
    int ok;
};

// Writes one binding as an xmlns attribute: prefix "p" gives xmlns:p="uri", and an empty prefix
// gives xmlns="uri". The context is the Rebuild that rebuild_start_tag passes along.
int32_t add_binding(Atom prefix, Atom uri, void *context)
{
    Rebuild *r = (Rebuild *)context;
    r->ok = r->ok && StrBuf_AppendCStr(r->text, &r->buffer, " xmlns");
    if (r->ok && Atom_Length(prefix) > 0)
        r->ok = StrBuf_AppendByte(r->text, &r->buffer, ':') && StrBuf_AppendAtom(r->text, &r->buffer, prefix);
    r->ok = r->ok && StrBuf_AppendCStr(r->text, &r->buffer, "=\"") && StrBuf_AppendAtom(r->text, &r->buffer, uri) &&
            StrBuf_AppendByte(r->text, &r->buffer, '"');
    return r->ok ? 0 : -6;
}

int is_declaration(const char *name, int32_t length)
{
    // The length must exceed 6, so "xmlns:" with nothing after the colon is no declaration.
    return Str_Equal(name, length, "xmlns", 5) || (length > 6 && Mem_Compare(name, "xmlns:", 6) == 0);
}

// The start tag with every binding in scope written out.
int rebuild_start_tag(ParseSession *s, const MarkupToken *t, Rebuild *r)
{
    // For a start tag <a xmlns:p="u" b="1"> with p bound to u, the pieces are "<a", then b="1",
    // then the binding, then ">", which gives <a b="1" xmlns:p="u">.
    const char *name_end = t->first + t->first_length;
    r->ok = StrBuf_AppendBytes(r->text, &r->buffer, t->start, (int32_t)(name_end - t->start));
    // Marks the end of the last attribute seen. What follows it in the tag, such as "/>", is
    // copied at the end.
    const char *rest = name_end;
    AttributeCursor cursor = {t->second, t->second ? t->second_length : 0, nullptr, 0, nullptr, 0};
    while (r->ok && cursor.remaining > 0) {
        uint32_t word = 0;
        int32_t error = 0, before = cursor.remaining;
        // A step that fails or consumes nothing ends the loop, which could otherwise run forever.
        if (Scanner_NextAttribute(&cursor, 1, SCAN_XML, &word, &error) != 0 || cursor.remaining >= before)
            break;
        const char *end = cursor.position;
        while (end > cursor.name && Char_Is((uint8_t)end[-1], CC_SPACE_OR_CONTROL))
            end--;
        // Moved on before declarations are skipped, so a trailing declaration is not copied again
        // with the end of the tag.
        if (end > rest)
            rest = end;
        // Declarations in the tag itself are left out, because the bindings in scope are written
        // in full below and a repeated attribute would not be well-formed.
        if (cursor.name_length <= 0 || is_declaration(cursor.name, cursor.name_length))
            continue;
        r->ok = StrBuf_AppendByte(r->text, &r->buffer, ' ') &&
                StrBuf_AppendBytes(r->text, &r->buffer, cursor.name, (int32_t)(end - cursor.name));
    }
    if (r->ok && Sax_ForEachBinding(X(s)->parser, add_binding, r) != 0)
        r->ok = 0;
    const char *tag_end = t->start + t->length;
    if (r->ok && tag_end > rest)
        r->ok = StrBuf_AppendBytes(r->text, &r->buffer, rest, (int32_t)(tag_end - rest));
    return r->ok;
}

int32_t end_capture(ParseSession *s)
{
    XmlSession *x = X(s);
    const MarkupToken *t = x->token;
    x->flags &= ~XML_CAPTURING;
    if (!t || !x->feed_bytes)
        return 0;
    // The end tag is part of the captured source. With capture_start 10 and an end tag of 4 bytes
    // at offset 20, end is 24 and 14 bytes are stored.
    int64_t end = (int64_t)(t->start + t->length - x->feed_bytes);
    int64_t length = end - x->capture_start;
    if (length > 0 && !append_chardata(s, KIND_TEXT, x->feed_bytes + x->capture_start, (int32_t)length, -1))
        return 3;
    // The rebuilt start tag and the copied body were appended separately; this joins adjacent text
    // children of the element.
    Node_MergeTextChildren(s->tree, x->insertion);
    return 0;
}

// ---------------------------------------------------------------- token dispatch

int32_t dispatch(SaxTokenSink *sink, const void *token, MarkupScannerDriver *driver)
{
    ParseSession *s = (ParseSession *)sink->parser->user;
    XmlSession *x = X(s);
    const MarkupToken *t = (const MarkupToken *)token;
    // Kept for the length of this call, so source_position, end_capture and
    // XmlBuilder_CaptureSource can find the token behind a SAX event. Outside the call it is null
    // and they give no position or do nothing.
    x->token = t;
    if (t->type == TOKEN_REFERENCE)
        x->flags |= XML_REFERENCE_TEXT;
    int32_t r = B(s)->dispatch(sink, token, driver);
    x->flags &= ~XML_REFERENCE_TEXT;
    x->token = nullptr;
    return r;
}

// ---------------------------------------------------------------- tree editing

int32_t create_element(ParseSession *s, const char *name, int32_t length, void **out)
{
    DocumentTree *tree = s->tree;
    *out = nullptr;
    if (!name || length <= 0 || !tree->creation_root)
        return ST_INVALID;
    // The name carries no namespace, so the document's default type supplies the row, and an
    // unknown name becomes a dynamic one.
    const DocumentTypeRecord *type = X(s)->default_type;
    const KeywordRow *row = type && type->element_lookup ? type->element_lookup(name, length, -1) : nullptr;
    QName qname;
    if (!make_name(s, type, row, name, length, &qname))
        return ST_NO_MEMORY;
    void *node = Node_CreateElement(tree, &qname, nullptr, -1, 0);
    QName_Release(&qname);
    if (!node)
        return ST_NO_MEMORY;
    // The new element hangs under creation_root, not in the document proper, until the caller
    // inserts it elsewhere.
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, node);
    *out = node;
    return 0;
}

int32_t insert_nodes(ParseSession *s, void *parent, void *reference, void *first, void *last)
{
    return PageDoc_CheckedInsert(s->page_document, parent, reference, first, last);
}

int32_t replace_nodes(ParseSession *s, void *parent, void *first, void *last, void *old_child)
{
    return PageDoc_CheckedReplace(s->page_document, parent, first, last, old_child);
}

int32_t remove_node(ParseSession *s, void *parent, void *first, void *last)
{
    return PageDoc_CheckedRemove(s->page_document, parent, first, last);
}

int32_t check_node(ParseSession *s, void *node)
{
    if (!node || !Node_Kind(node))
        return ST_INVALID;
    DocumentTree *tree = s->tree;
    // While the tree is loading, the parser still appends below the insertion point and the build
    // node. Those two and all their ancestors are therefore refused; moving one would pull the
    // open branch out from under the parser.
    if (!(tree->flags & TREE_COMPLETE)) {
        void *open[] = {X(s)->insertion, tree->build_node};
        for (void *start : open)
            for (void *n = start; n; n = Node_Parent(tree, n))
                if (n == node)
                    return ST_INVALID;
    }
    return 0;
}

// Lets the change go ahead and reports no class bits for it.
int32_t attribute_changing(ParseSession *, void *, const void *, uint32_t *class_bits)
{
    if (class_bits)
        *class_bits = 0;
    return 0;
}

// A property by its prefix and name: 0 set.
int32_t set_property(SaxParser *p, const char *prefix, const char *name, intptr_t value)
{
    // Prefix and name together must fit this buffer. The joined text has no terminating zero, so
    // its length is passed along.
    char uri[96];
    int32_t n = (int32_t)std::strlen(prefix), m = (int32_t)std::strlen(name);
    Mem_Copy(uri, prefix, n);
    Mem_Copy(uri + n, name, m);
    return Sax_SetProperty(p, uri, n + m, value);
}

}  // namespace

// ---------------------------------------------------------------- public

int XmlBuilder_NameInNamespace(ParseSession *s, const char *uri, int32_t uri_length, const char *local,
                               int32_t length, QName *out)
{
    // Unlike start_element, this does not fall back to the default type: in an unclaimed namespace
    // the name becomes dynamic.
    const DocumentTypeRecord *type = claimed_type(s, uri, uri_length);
    const KeywordRow *row = type && type->element_lookup ? type->element_lookup(local, length, -1) : nullptr;
    return make_name(s, type, row, local, length, out);
}

// Ends the document at the first fatal error and, when the page is shown in a frame, posts the
// message with its line and column. XML_ERROR makes XmlBuilder_Data report the load as failed.
int XmlBuilder_FatalError(SaxHandlerRef *ref, const SaxErrorRecord *record)
{
    ParseSession *s = session_of(ref);
    XmlSession *x = X(s);
    close_tree(s);
    x->depth = 0;
    x->flags = (x->flags & ~(XML_IN_CDATA | XML_CAPTURING)) | XML_ENDED | XML_ERROR;
    PageDocument *pd = s->page_document;
    // Without a frame there is nowhere to show the error, and the closed tree is the whole result.
    if (!pd || !pd->holder || !pd->holder->frame)
        return 0;
    EngineContext *ctx = s->builder->engine;
    if (!record || !ctx)
        return SAX_STOP;
    // The request gets a copy of its own, as the record belongs to the parser. The URL gains a
    // reference for the same reason.
    HandleString message = HStr_Duplicate(record->message);
    if (!message)
        return SAX_STOP;
    if (pd->url)
        Atom_AddRef(pd->url, 1);
    return Request_PostXmlError(ctx, message, pd->url, record->line, record->column) ? 0 : SAX_STOP;
}

int Doctype_Store(SaxHandlerRef *ref, SaxRange name, SaxRange public_id, SaxRange system_id)
{
    ParseSession *s = session_of(ref);
    int r = Document_SetDoctype(s->tree, name.text, name.length, public_id.text, public_id.length, system_id.text,
                                system_id.length);
    // Running out of memory stops the parse; with other failures it goes on.
    return r == -6 ? SAX_STOP : 0;
}

int XmlBuilder_AttachParser(ParseSession *s)
{
    XmlSession *x = X(s);
    XmlBuilder *b = B(s);
    SaxParser *p = (SaxParser *)Heap_Alloc((int64_t)sizeof(SaxParser));
    if (!p)
        return 0;
    if (!Sax_Init(p, b->dialect, s)) {
        Heap_Free(p);
        return 0;
    }
    // This file's dispatch() is put in front of the builder's dispatcher, because the token must
    // be noted before the handlers run.
    p->xml_sink.dispatch = dispatch;
    p->content = &x->content;
    p->errors = &x->errors;
    if (set_property(p, kSaxPropertyPrefix, "lexical-handler", (intptr_t)&x->lexical) != 0 ||
        set_property(p, kSaxOwnPropertyPrefix, "cdata-formatter", (intptr_t)&s->decoder) != 0) {
        Sax_Free(p);
        Heap_Free(p);
        return 0;
    }
    // Set last, after everything has succeeded. A failed attach leaves parser null, and
    // XmlBuilder_End then has no parser to free.
    x->parser = p;
    return 1;
}

int XmlBuilder_BeginParse(ParseSession *s, DocumentBuilder *builder, LoadHandle *load, int32_t type)
{
    XmlBuilder *b = (XmlBuilder *)builder;
    XmlSession *x = X(s);
    // Clears whatever an earlier parse left, so its parser must have been released by
    // XmlBuilder_End before this runs.
    std::memset(x, 0, sizeof *x);
    NamespaceRegistry *registry = builder->vocabularies;
    x->default_type = registry ? NamespaceRegistry_Find(registry, nullptr, type, NAMESPACE_FIND_BY_TYPE) : nullptr;
    // Ties the builder's handler tables to this session; the session pointer is what session_of
    // gives back inside a handler.
    x->content = SaxHandlerRef{&b->content, s};
    x->errors = SaxHandlerRef{&b->errors, s};
    x->lexical = SaxHandlerRef{&b->lexical, s};
    if (!XmlBuilder_AttachParser(s))
        return 0;
    Scanner_Init(&x->driver, nullptr, 0, CharsetState_InternalCharset(&s->charset), 0);
    // The parser copies the system id into its error records: a string of the load's URL.
    Atom url = load && load->job ? load->job->url : nullptr;
    if (url) {
        Heap_Lock(url);
        x->driver.system_id = HStr_Create(Atom_Text(url), Atom_Length(url));
        Heap_Unlock(url);
        if (!x->driver.system_id) {
            // The parser is already attached at this point, so the failure path has to release it.
            XmlBuilder_End(s);
            return 0;
        }
    }
    // From now on the load's body arrives at XmlBuilder_Data with the session as context.
    s->reader.consumer = XmlBuilder_Data;
    s->reader.context = s;
    return 1;
}

int XmlBuilder_OpenDocument(ParseSession *s, int32_t media_type)
{
    DocumentTree *tree = s->tree;
    XmlSession *x = X(s);
    if (!tree || !tree->heap.root)
        return 0;
    tree->mode = (uint32_t)media_type;
    tree->flags &= ~TREE_COMPLETE;
    tree->build_node = tree->heap.root;
    tree->build_mode = 0;
    tree->mark = TREE_NO_MARK;
    tree->last_node = tree->heap.root;
    tree->last_mode = 0;
    tree->flags |= TREE_LAST_NODE_VALID;
    // Has to follow XmlBuilder_BeginParse, which would clear the insertion point again. Depth
    // starts at 1 because the root counts as the first open level.
    x->insertion = tree->heap.root;
    x->depth = 1;
    return 1;
}

int32_t XmlBuilder_Data(LoadHandle *, const char *bytes, int32_t *count, int32_t position, CharsetId charset,
                        int final, void *context)
{
    ParseSession *s = (ParseSession *)context;
    XmlSession *x = X(s);
    // Bytes after the end are refused with a count of 0, and the earlier outcome is repeated.
    if (x->flags & XML_ENDED) {
        *count = 0;
        return (x->flags & XML_ERROR) ? BODY_DONE | BODY_FAILED : BODY_DONE;
    }
    x->driver.charset = charset;
    int32_t consumed = 0;
    int32_t status = ParseSession_Feed(s, bytes, *count, position, charset, final, &consumed);
    if (status == FEED_ENDED) {
        *count = consumed;
        s->tree->flags |= TREE_COMPLETE;
        return (x->flags & XML_ERROR) ? BODY_DONE | BODY_FAILED : BODY_DONE;
    }
    *count = consumed > 0 ? consumed : 0;
    // Fewer than zero bytes consumed marks a failed feed. XML_ERROR is tested as well, since a
    // handler may have recorded an error while the feed itself reported no failure.
    return consumed < 0 || (x->flags & XML_ERROR) ? BODY_DONE | BODY_FAILED : 0;
}

int32_t XmlBuilder_Feed(ParseSession *s, const char *bytes, int32_t length, CharsetId, int input_ended,
                        int32_t *consumed)
{
    XmlSession *x = X(s);
    if (!x->parser) {
        *consumed = -1;
        return FEED_FAILED;
    }
    Scanner_SetBuffer(&x->driver, bytes, length, input_ended);
    // Positions and captures are worked out from this pointer. It is cleared after the loop,
    // because the buffer belongs to the caller and holds good for this call alone.
    x->feed_bytes = bytes;
    const XmlDialect *d = B(s)->dialect;
    // -1 means no time limit. The clock is read after a step, so even a budget of 0 lets one step
    // through.
    int32_t budget = s->builder->step_budget ? *s->builder->step_budget : -1;
    uint32_t started = GetTickCount();
    int32_t r;
    for (;;) {
        r = d->step(x->parser, &x->driver);
        if (r != SAX_STEP_AGAIN)
            break;
        // Subtracting unsigned tick counts gives the right span even when the counter wraps around
        // in between.
        if (budget >= 0 && (int32_t)(GetTickCount() - started) >= budget) {
            // A spent budget looks like a need for more input, so the caller comes back later and
            // the parse goes on from there.
            r = SAX_STEP_MORE;
            break;
        }
    }
    x->feed_bytes = nullptr;
    switch (r) {
    // Nothing counts as consumed until the document ends, even though the scanner may have moved
    // on.
    case SAX_STEP_MORE: *consumed = 0; return FEED_STOPPED;
    case SAX_STEP_ENDED: *consumed = length; return FEED_ENDED;
    case SAX_STEP_STOPPED: x->flags |= XML_NO_MEMORY; *consumed = -1; return FEED_NO_MEMORY;
    default: x->flags |= XML_FAILURE; *consumed = -1; return FEED_FAILED;
    }
}

uint32_t XmlBuilder_BodyStatus(ParseSession *s)
{
    XmlSession *x = X(s);
    int32_t status = BodyReader_Status(&s->reader);
    // The reader can be done before the parser is, and polling the status is then what brings the
    // document to its end.
    if ((status & BODY_DONE) && !(x->flags & XML_ENDED)) {
        // A load that failed, or ended without a byte to offer, still ends the document.
        if ((status & BODY_FAILED) || Scanner_Window(&x->driver)->position > 0) {
            XmlBuilder_Finish(s);
        } else {
            // Not ended yet (a spent budget): the next step goes on.
            int32_t count = 0;
            // Passes no new bytes but marks the input as final; the answer replaces the reader's
            // status.
            status = XmlBuilder_Data(s->load, "", &count, s->reader.position,
                                     CharsetState_InternalCharset(&s->charset), 1, s);
        }
    }
    // The reader's bits are returned as build bits, so BUILD_FINISHED and BUILD_FAILED must line
    // up with BODY_DONE and BODY_FAILED.
    return (uint32_t)status & (BUILD_FINISHED | BUILD_FAILED);
}

// Closes the tree without marking an error. The parser stays allocated until XmlBuilder_End.
int XmlBuilder_Finish(ParseSession *s)
{
    XmlSession *x = X(s);
    if (s->tree)
        close_tree(s);
    x->depth = 0;
    x->flags = (x->flags & ~(XML_IN_CDATA | XML_CAPTURING)) | XML_ENDED;
    return 1;
}

// Serves as both the end and the abort slot and as clean-up for a failed XmlBuilder_BeginParse.
// The pointers are cleared after freeing, so a second call does no harm.
void XmlBuilder_End(ParseSession *s)
{
    XmlSession *x = X(s);
    if (!s->builder)
        return;
    if (x->parser) {
        // The dialect's finish takes the parser and so has to run before it is freed.
        if (B(s)->dialect && B(s)->dialect->finish)
            B(s)->dialect->finish(x->parser);
        Sax_Free(x->parser);
        Heap_Free(x->parser);
        x->parser = nullptr;
    }
    HandleString ids[] = {x->driver.public_id, x->driver.system_id};
    for (HandleString id : ids)
        if (id)
            Heap_FreeHandleAndBlock(id);
    x->driver.public_id = x->driver.system_id = nullptr;
}

void XmlBuilder_InitDecoder(ParseSession *, int32_t, TextDecoder *decoder)
{
    decoder->lookup = XmlBuilder_EntityLookup;
    decoder->custom = XmlBuilder_DecodeReference;
    // With this bit in every option word, XmlBuilder_EntityLookup compares names by exact case
    // unless the lenient bit is set too.
    for (uint32_t &word : decoder->options)
        word |= DECODE_XML;
}

int32_t XmlBuilder_CaptureSource(ParseSession *s)
{
    XmlSession *x = X(s);
    const MarkupToken *t = x->token;
    // Works while a token is being dispatched; at other times, or with a capture already running,
    // it does nothing and answers 0.
    if ((x->flags & XML_CAPTURING) || !t || !x->feed_bytes || !x->parser)
        return 0;
    Rebuild r = {HStr_Create(nullptr, 0), {nullptr, 0}, 1};
    if (!r.text)
        return 3;
    StrBuf_Begin(r.text, &r.buffer);
    int ok = rebuild_start_tag(s, t, &r);
    // The buffer is closed even after a failure, so the string is in order before it is locked or
    // freed.
    int32_t length = StrBuf_End(r.text, &r.buffer);
    if (ok) {
        const char *text = (const char *)Heap_Lock(r.text);
        ok = append_chardata(s, KIND_TEXT, text, length, source_position(s));
        Heap_Unlock(r.text);
    }
    Heap_FreeHandleAndBlock(r.text);
    if (!ok)
        return 3;
    // Kept as an offset from the start of the buffer, not as a pointer, because the end tag may
    // arrive in a later feed whose buffer lies elsewhere.
    x->capture_start = (int32_t)(t->start + t->length - x->feed_bytes);
    // The depth at which end_element will recognise the closing end tag.
    x->capture_depth = x->depth;
    x->flags |= XML_CAPTURING;
    return 0;
}

int XmlBuilder_EntityLookup(const TextDecoder *decoder, const char *name, int32_t length, int semicolon,
                            uint32_t *code_point, uint32_t options)
{
    // Numeric references begin with "#" and are not names; 0 leaves them to the caller.
    if (length <= 0 || name[0] == '#')
        return 0;
    ParseSession *s = decoder ? (ParseSession *)decoder->owner : nullptr;
    uint32_t mode = s ? X(s)->entity_mode : 0;
    // HTML mode comes first and hands the whole lookup over, so the two entity bits below have no
    // effect with it.
    if (mode & XML_ENTITIES_HTML)
        return HtmlBuilder_EntityLookup(decoder, name, length, semicolon, code_point, options);
    int exact = (options & DECODE_XML) && !(options & DECODE_LENIENT_XML);
    auto is = [&](const char *word, int32_t n) {
        return exact ? Str_Equal(name, length, word, n) : Str_EqualNoCase(name, length, word, n);
    };
    // Both entities are switched on by bits of their own. The values 160 and 173 are the ones
    // characters() later looks for in last_code_point.
    if ((mode & XML_ENTITY_NBSP) && is("nbsp", 4)) {
        *code_point = 160;
        return 1;
    }
    if ((mode & XML_ENTITY_SHY) && is("shy", 3)) {
        *code_point = 173;
        return 1;
    }
    return 0;
}

int32_t XmlBuilder_DecodeReference(const TextDecoder *decoder, char *out, const char *name, int32_t length,
                                   int semicolon, CharsetId charset, uint32_t options)
{
    uint32_t code_point = 0;
    // -1 tells the decoder that the reference could not be resolved, and last_code_point keeps its
    // old value.
    if (!Scanner_ResolveReference(decoder, name, length, semicolon, &code_point, options))
        return -1;
    ParseSession *s = decoder ? (ParseSession *)decoder->owner : nullptr;
    // Remembered for characters(), which sees the encoded bytes and could not tell from them which
    // code point was meant.
    if (s && s->builder)
        X(s)->last_code_point = code_point;
    return Scanner_EncodeChar(decoder, out, code_point, charset, options);
}

void XmlDocumentBuilder_Init(XmlBuilder *b, EngineContext *engine, const TextDecoder *decoder_settings,
                             const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                             const int32_t *step_budget, const XmlDialect *dialect)
{
    // Slots not set below stay null. That matters for element_start, element_end and hook_factory,
    // where null selects the built-in path.
    std::memset(b, 0, sizeof *b);
    DocumentBuilder_InitBase(&b->base, engine, decoder_settings, charset_settings, vocabularies, step_budget);
    b->base.feed = XmlBuilder_Feed;
    b->base.end = XmlBuilder_End;
    b->base.abort = XmlBuilder_End;
    b->base.step = XmlBuilder_BodyStatus;
    b->base.finish = XmlBuilder_Finish;
    b->base.init = XmlBuilder_InitDecoder;
    b->base.create_element = create_element;
    b->base.insert_nodes = insert_nodes;
    b->base.replace_nodes = replace_nodes;
    b->base.remove_node = remove_node;
    b->base.check_node = check_node;
    b->base.attribute_changing = attribute_changing;
    b->errors.fatal_error = XmlBuilder_FatalError;
    b->content.end_document = end_document;
    b->content.start_element = start_element;
    b->content.end_element = end_element;
    b->content.characters = characters;
    b->lexical.comment = comment;
    b->lexical.start_cdata = start_cdata;
    b->lexical.end_cdata = end_cdata;
    b->lexical.start_dtd = Doctype_Store;
    b->dialect = dialect;
    // The default dispatcher. A builder based on this one can replace it after this call, and
    // dispatch() will still note the token first.
    b->dispatch = Sax_DispatchToken;
}
