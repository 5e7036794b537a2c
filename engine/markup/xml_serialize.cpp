// xml_serialize.cpp: a node, its subtree or a range of the tree as XML text.
//
// Namespace declarations are written where a {prefix, URI} pair first comes
// into scope; the scope list holds {element, declaration} pairs of the
// declarations written for elements still open and loses an element's
// pairs when it is left. Attribute values are written as readers see them
// (values of HTML elements, kept in source form, are decoded first) and
// escaped so that the output is well-formed whatever they hold.
#include "engine/markup/serialize.h"

#include "engine/base/paged_array.h"
#include "engine/base/status.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/scanner.h"

namespace {

// Turns a node range into XML text through one forward walk. Xml_Serialize sets up the writer and
// lets Markup_Walk call write_node on entering and on leaving a node, and write_node passes
// elements on to write_start_tag and write_end_tag. These share the writer's scope list as a
// stack: start tags push the declarations they write, end tags pop them. A step answers 0 only
// when it could not finish, and Xml_Serialize turns that into ST_NO_MEMORY and drops the partial
// text.
struct ScopePair {
    void *element;
    NamespaceDecl *decl;
};

// The state of one run. Appends take s and b together, so b must stay between StrBuf_Begin and
// StrBuf_End on that same s.
struct XmlWriter {
    DocumentTree *tree;
    HandleString s;
    StrBuf b;
    PagedArray scope;
};

}  // namespace

int Xml_WritePi(DocumentTree *tree, void *pi, HandleString s, StrBuf *b)
{
    const PiNode *p = (const PiNode *)pi;
    // Target and data are offsets into the tree's text, so the text stays locked until both are
    // copied. The appends form one expression, which lets a failed one still reach the unlock.
    const char *base = Document_LockText(tree);
    int ok = StrBuf_AppendCStr(s, b, "<?") && StrBuf_AppendBytes(s, b, base + p->target_offset, p->target_length) &&
             StrBuf_AppendByte(s, b, ' ') && StrBuf_AppendBytes(s, b, base + p->data_offset, p->data_length) &&
             StrBuf_AppendCStr(s, b, "?>");
    Document_UnlockText(tree);
    return ok;
}

// "&", "<", ">", the double quote, CR, LF and TAB as references.
static int write_escaped_value(XmlWriter *w, const char *value, int32_t n)
{
    // Start of the bytes not yet copied, so plain stretches go out in one append. For a<b the loop
    // copies "a" at i = 1, writes "&lt;" and sets run to 2; the append after the loop copies "b".
    int32_t run = 0;
    for (int32_t i = 0; i < n; i++) {
        const char *entity;
        switch (value[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        // An XML reader turns a literal CR, LF or TAB in an attribute value into a space, so these
        // three survive a round trip only as character references.
        case '\r': entity = "&#13;"; break;
        case '\n': entity = "&#10;"; break;
        case '\t': entity = "&#9;"; break;
        // Continues the for loop, not the switch: the byte stays in the current run.
        default: continue;
        }
        if (!StrBuf_AppendBytes(w->s, &w->b, value + run, i - run) || !StrBuf_AppendCStr(w->s, &w->b, entity))
            return 0;
        run = i + 1;
    }
    return StrBuf_AppendBytes(w->s, &w->b, value + run, n - run);
}

static int write_prefixed(XmlWriter *w, const QName *name, const NamespaceDecl *ns, int element, int *written)
{
    NameText t;
    *written = QName_Text(name, element, &t);
    // A name without text is no error: the answer is 1 with *written 0, and the attribute loop
    // then leaves out the value. Nothing was handed out, so QName_EndText is not called.
    if (!*written)
        return 1;
    int ok = 1;
    if (ns && ns->prefix) {
        Heap_Lock(ns->prefix);
        ok = StrBuf_AppendBytes(w->s, &w->b, Atom_Text(ns->prefix), Atom_Length(ns->prefix)) &&
             StrBuf_AppendByte(w->s, &w->b, ':');
        Heap_Unlock(ns->prefix);
    }
    ok = ok && StrBuf_AppendBytes(w->s, &w->b, t.text, t.length);
    QName_EndText(name, element);
    return ok;
}

// Compares declaration pointers, not prefix and URI text. The list holds only declarations of open
// elements, so the scan stays short.
static int in_scope(XmlWriter *w, NamespaceDecl *decl)
{
    for (int32_t i = 0; i < w->scope.count; i++) {
        ScopePair p;
        PagedArray_Get(&w->scope, i, &p);
        if (p.decl == decl)
            return 1;
    }
    return 0;
}

static int write_declaration(XmlWriter *w, void *element, NamespaceDecl *decl)
{
    if (!decl || in_scope(w, decl))
        return 1;
    // Recorded before anything is written, so a second name of the same element that uses this
    // declaration does not repeat it.
    ScopePair pair = {element, decl};
    if (PagedArray_Push(&w->scope, &pair) < 0)
        return 0;
    // A declaration without a URI counts as in scope but produces no text.
    if (!decl->uri)
        return 1;
    // Prefix a with URI u gives xmlns:a="u"; without a prefix it is xmlns="u".
    int ok = StrBuf_AppendCStr(w->s, &w->b, " xmlns");
    if (ok && decl->prefix) {
        Heap_Lock(decl->prefix);
        ok = StrBuf_AppendByte(w->s, &w->b, ':') &&
             StrBuf_AppendBytes(w->s, &w->b, Atom_Text(decl->prefix), Atom_Length(decl->prefix));
        Heap_Unlock(decl->prefix);
    }
    if (ok) {
        Heap_Lock(decl->uri);
        ok = StrBuf_AppendCStr(w->s, &w->b, "=\"") &&
             write_escaped_value(w, Atom_Text(decl->uri), Atom_Length(decl->uri)) &&
             StrBuf_AppendByte(w->s, &w->b, '"');
        Heap_Unlock(decl->uri);
    }
    return ok;
}

// The value as readers see it: HTML elements keep the source form.
static int write_value(XmlWriter *w, const ElementNode *e, const char *value, int32_t n)
{
    // The element's vocabulary decides, not the attribute's. Without an ampersand there is no
    // reference to decode, and the value can be escaped directly.
    if (QName_Index(&e->name) != HTML_VOCABULARY || !Mem_FindByte(value, '&', n))
        return write_escaped_value(w, value, n);
    TextDecoder decoder;
    TextDecoder_InitHtml(&decoder);
    CharsetId charset = w->tree->charset;
    // The first call has no output buffer and only measures; the second one fills a block of that
    // size.
    int32_t size = Scanner_DecodeText(&decoder, nullptr, value, n, charset, charset, decoder.options[0]);
    char *decoded = size >= 0 ? (char *)Heap_Alloc(size > 0 ? size : 1) : nullptr;
    // A negative size means the value could not be decoded, and its source form is escaped
    // instead. With a valid size, only the allocation can have failed.
    if (!decoded)
        return size < 0 ? write_escaped_value(w, value, n) : 0;
    int32_t length = Scanner_DecodeText(&decoder, decoded, value, n, charset, charset, decoder.options[0]);
    int ok = write_escaped_value(w, decoded, length);
    Heap_Free(decoded);
    return ok;
}

static int write_start_tag(XmlWriter *w, void *node)
{
    ElementNode *e = (ElementNode *)node;
    int written;
    if (!StrBuf_AppendByte(w->s, &w->b, '<') || !write_prefixed(w, &e->name, e->ns, 1, &written))
        return 0;
    // The declaration follows the name that uses it, which XML permits because a declaration
    // covers the whole tag it stands in. Attribute prefixes below rely on the same rule.
    if (!write_declaration(w, node, e->ns))
        return 0;
    AttrIterator it;
    int ok = 1;
    if (Attr_IterBegin(&it, w->tree, e->attributes)) {
        const AttributeRecord *r;
        const char *value;
        int32_t n;
        while (ok && Attr_IterNext(&it, &r, &value, &n)) {
            if (!r->name.name)
                continue;
            ok = StrBuf_AppendByte(w->s, &w->b, ' ') && write_prefixed(w, &r->name, r->ns, 0, &written);
            if (!ok || !written)
                continue;
            ok = StrBuf_AppendCStr(w->s, &w->b, "=\"") && write_value(w, e, value ? value : "", value ? n : 0) &&
                 StrBuf_AppendByte(w->s, &w->b, '"') && write_declaration(w, node, r->ns);
        }
        // Reached after a failed append too, since ok ends the loop instead of a return.
        Attr_IterEnd(&it);
    }
    // An element without children is closed here. write_end_tag makes the same child test, so the
    // tree must not change during the walk.
    return ok && StrBuf_AppendCStr(w->s, &w->b, Node_FirstChild(w->tree, node) ? ">" : " />");
}

static int write_end_tag(XmlWriter *w, void *node)
{
    ElementNode *e = (ElementNode *)node;
    int written, ok = 1;
    if (Node_FirstChild(w->tree, node))
        ok = StrBuf_AppendCStr(w->s, &w->b, "</") && write_prefixed(w, &e->name, e->ns, 1, &written) &&
             StrBuf_AppendByte(w->s, &w->b, '>');
    // Runs for childless elements too, as their start tag may have pushed pairs. Descendants have
    // already removed theirs, so this element's pairs lie together on top.
    while (w->scope.count > 0) {
        ScopePair p;
        PagedArray_Get(&w->scope, w->scope.count - 1, &p);
        if (p.element != node)
            break;
        PagedArray_Pop(&w->scope);
    }
    return ok;
}

static int write_node(XmlWriter *w, void *n, int enter, uint32_t options)
{
    DocumentTree *tree = w->tree;
    switch (Node_Type(n)) {
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE:
        if (options & XML_OUT_TEXT_ONLY)
            return 1;
        return enter ? write_start_tag(w, n) : write_end_tag(w, n);
    case NODE_TEXT:
        return !enter || Markup_WriteTextNode(tree, n, w->s, &w->b, (options & XML_OUT_RAW_TEXT) != 0);
    case NODE_COMMENT:
    case NODE_CDATA: {
        // CDATA content counts as text and is kept under XML_OUT_TEXT_ONLY, while comments are
        // dropped.
        if (!enter || (Node_Type(n) == NODE_COMMENT && (options & XML_OUT_TEXT_ONLY)))
            return 1;
        // Bare CDATA loses its markers, and its content goes out without escaping.
        int bare = Node_Type(n) == NODE_CDATA && (options & XML_OUT_BARE_CDATA);
        const char *open = Node_Type(n) == NODE_COMMENT ? "<!--" : "<![CDATA[";
        const char *close = Node_Type(n) == NODE_COMMENT ? "-->" : "]]>";
        const TextNode *t = (const TextNode *)n;
        const char *base = Document_LockText(tree);
        int ok = (bare || StrBuf_AppendCStr(w->s, &w->b, open)) &&
                 StrBuf_AppendBytes(w->s, &w->b, base + t->offset, t->length) &&
                 (bare || StrBuf_AppendCStr(w->s, &w->b, close));
        Document_UnlockText(tree);
        return ok;
    }
    case NODE_PI:
        return !enter || (options & (XML_OUT_TEXT_ONLY | XML_OUT_BARE_CDATA)) || Xml_WritePi(tree, n, w->s, &w->b);
    default:
        return 1;
    }
}

int Xml_Serialize(DocumentTree *tree, void *first, void *last, uint32_t options, HandleString *out)
{
    *out = nullptr;
    XmlWriter w = {tree, HStr_Create(nullptr, 0), {}, {}};
    if (!w.s)
        return ST_NO_MEMORY;
    if (!PagedArray_Init(&w.scope, (int32_t)sizeof(ScopePair))) {
        Heap_FreeHandleAndBlock(w.s);
        return ST_NO_MEMORY;
    }
    StrBuf_Begin(w.s, &w.b);
    // The walk's result is the only error signal, so a new failure in write_node would also be
    // reported as out of memory.
    int ok = Markup_Walk(tree, first, last, (options & XML_OUT_ENDS) != 0, [&](void *n, int enter, int *) {
        return write_node(&w, n, enter, options);
    });
    StrBuf_End(w.s, &w.b);
    // Freed on both paths, because a walk that stops early leaves pairs of open elements behind.
    HandleArray_FreeAll(&w.scope.pages);
    Heap_Free(w.scope.pages.table);
    if (!ok) {
        Heap_FreeHandleAndBlock(w.s);
        return ST_NO_MEMORY;
    }
    *out = w.s;
    return 0;
}
