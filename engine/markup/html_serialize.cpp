// html_serialize.cpp: inner and outer HTML of a node.
//
// The walk is the node heap's enter/leave walk from the node to its leave
// (for a form, to the leave of its end marker: a form's content is not
// nested under it but runs to the marker). The engine's own elements write
// no tags, ">REMOVED<" hides its content, and nodes beyond the builder's
// hold point (the tree's node-number mark) are left out. The text of
// elements the builder keeps raw (script, style, xmp, plaintext, xml) is
// written as stored.
#include "engine/base/status.h"
#include "engine/markup/serialize.h"

#include "engine/markup/html_vocabulary.h"
#include "engine/markup/scanner.h"

static int append(HandleString s, StrBuf *b, const char *text, int32_t n)
{
    return StrBuf_AppendBytes(s, b, text, n);
}

static int append_name(const QName *name, int element, HandleString s, StrBuf *b)
{
    NameText t;
    if (!QName_Text(name, element, &t))
        return 1;
    int ok = append(s, b, t.text, t.length);
    QName_EndText(name, element);
    return ok;
}

// ISO-2022-JP and its kin: bytes of two-byte runs are not characters of their own.
static int stateful(CharsetId charset)
{
    return charset >= 0 && charset < CHARSET_COUNT && (Charset_Descriptor(charset)->flags & CHARSET_STATEFUL);
}

// Writes text with "<", ">" and "&" as references, and the double quote
// too inside an attribute value; bytes of multi-byte characters and of
// two-byte runs are never taken for these.
static int escape(DocumentTree *tree, const char *text, int32_t length, HandleString s, StrBuf *b,
                  int attribute)
{
    CharsetId charset = tree->charset;
    int multibyte = charset >= 0 && charset < CHARSET_COUNT && Charset_Descriptor(charset)->fixed_size != 1;
    int two_byte_run = 0;
    int32_t run = 0, i = 0;
    while (i < length) {
        uint8_t c = (uint8_t)text[i];
        int32_t step = 1;
        if (stateful(charset) && c == 0x1B && i + 2 < length) {
            two_byte_run = text[i + 1] == '$';
            step = 3;
        } else if (multibyte && !stateful(charset)) {
            int32_t n = Charset_CharLength(text + i, length - i, charset);
            step = n > 0 ? n : 1;
        }
        const char *entity = nullptr;
        if (step == 1 && !two_byte_run)
            entity = c == '<'                ? "&lt;"
                     : c == '>'              ? "&gt;"
                     : c == '&'              ? "&amp;"
                     : c == '"' && attribute ? "&quot;"
                                             : nullptr;
        if (entity) {
            if (!append(s, b, text + run, i - run) || !StrBuf_AppendCStr(s, b, entity))
                return 0;
            run = i + 1;
        }
        i += step;
    }
    return append(s, b, text + run, length - run);
}

int Markup_EscapeText(DocumentTree *tree, const char *text, int32_t length, HandleString s,
                      StrBuf *b, int raw)
{
    return raw ? append(s, b, text, length) : escape(tree, text, length, s, b, 0);
}

int Markup_WriteTextNode(DocumentTree *tree, void *text, HandleString s, StrBuf *b, int raw)
{
    const TextNode *t = (const TextNode *)text;
    const char *base = Document_LockText(tree);
    int ok = Markup_EscapeText(tree, base + t->offset, t->length, s, b, raw);
    Document_UnlockText(tree);
    return ok;
}

// A value between double quotes as readers see it (a value in source form,
// as HTML elements keep them, has its references decoded first), with
// "&", "<", ">" and the double quote as references so that reading the
// markup in again gives the same value.
static int write_value(DocumentTree *tree, const char *value, int32_t n, int source_form, HandleString s,
                       StrBuf *b)
{
    if (!StrBuf_AppendByte(s, b, '"'))
        return 0;
    int ok;
    if (!source_form || !Mem_FindByte(value, '&', n)) {
        ok = escape(tree, value, n, s, b, 1);
    } else {
        TextDecoder decoder;
        TextDecoder_InitHtml(&decoder);
        CharsetId charset = tree->charset;
        uint32_t options = decoder.options[0] | DECODE_ATTRIBUTE;
        int32_t size = Scanner_DecodeText(&decoder, nullptr, value, n, charset, charset, options);
        char *decoded = size >= 0 ? (char *)Heap_Alloc(size > 0 ? size : 1) : nullptr;
        if (!decoded) {
            if (size >= 0)
                return 0;
            ok = escape(tree, value, n, s, b, 1);   // undecodable: written as stored
        } else {
            int32_t length = Scanner_DecodeText(&decoder, decoded, value, n, charset, charset, options);
            ok = escape(tree, decoded, length, s, b, 1);
            Heap_Free(decoded);
        }
    }
    return ok && StrBuf_AppendByte(s, b, '"');
}

// The attribute's name with the prefix of its namespace declaration.
static int write_attribute_name(const AttributeRecord *r, HandleString s, StrBuf *b)
{
    Atom prefix = r->ns ? r->ns->prefix : nullptr;
    if (prefix) {
        Heap_Lock(prefix);
        int ok = append(s, b, Atom_Text(prefix), Atom_Length(prefix)) && StrBuf_AppendByte(s, b, ':');
        Heap_Unlock(prefix);
        if (!ok)
            return 0;
    }
    return append_name(&r->name, 0, s, b);
}

int Markup_WriteAttributes(DocumentTree *tree, AttributeBlock *first, int source_form, HandleString s, StrBuf *b)
{
    AttrIterator it;
    if (!Attr_IterBegin(&it, tree, first))
        return 1;
    const AttributeRecord *r;
    const char *value;
    int32_t n;
    int ok = 1;
    while (ok && Attr_IterNext(&it, &r, &value, &n)) {
        int32_t index = QName_Index(&r->name);
        if (!r->name.name || (index != HTML_VOCABULARY && index != VOCABULARY_UNKNOWN))
            continue;
        ok = StrBuf_AppendByte(s, b, ' ') && write_attribute_name(r, s, b) && StrBuf_AppendByte(s, b, '=') &&
             write_value(tree, value ? value : "", value ? n : 0, source_form, s, b);
    }
    Attr_IterEnd(&it);
    return ok;
}

int Markup_WriteTag(DocumentTree *tree, void *element, HandleString s, StrBuf *b, int enter,
                    int has_end_tag, int self_close)
{
    ElementNode *e = (ElementNode *)element;
    if (enter)
        return StrBuf_AppendByte(s, b, '<') && append_name(&e->name, 1, s, b) &&
               Markup_WriteAttributes(tree, e->attributes, QName_Index(&e->name) == HTML_VOCABULARY, s, b) &&
               StrBuf_AppendCStr(s, b, !has_end_tag && self_close ? " />" : ">");
    if (!has_end_tag)
        return 1;
    return StrBuf_AppendCStr(s, b, "</") && append_name(&e->name, 1, s, b) && StrBuf_AppendByte(s, b, '>');
}

static int without_end_tag(uint32_t element_class)
{
    switch (element_class) {
    case HTML_CLASS_VOID: case HTML_CLASS_BASE: case HTML_CLASS_COL: case HTML_CLASS_FRAME:
    case HTML_CLASS_INPUT: case HTML_CLASS_AREA: case HTML_CLASS_META: case HTML_CLASS_LINK:
        return 1;
    default: return 0;
    }
}

static int keeps_raw_text(int32_t id)
{
    return id == HTML_EL_SCRIPT || id == HTML_EL_STYLE || id == HTML_EL_XMP || id == HTML_EL_PLAINTEXT ||
           id == HTML_EL_XML;
}

// One element step; *skip_content set for ">REMOVED<".
static int write_element(DocumentTree *tree, void *node, int enter, uint32_t options, HandleString s,
                         StrBuf *b, int *skip_content)
{
    int32_t index = QName_Index(&((ElementNode *)node)->name);
    if (index != HTML_VOCABULARY && index != VOCABULARY_UNKNOWN)
        return 1;
    const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
    switch (int32_t id = Html_RowId(&row->key)) {
    case HTML_EL_X_CAPTION: case HTML_EL_X_TD: case HTML_EL_X_TR:
    case HTML_EL_IGNORED: case HTML_EL_VIEWER_ROOT: case HTML_EL_VIEWER_SYSTEM: case HTML_EL_VIEWER_USER:
        return 1;
    case HTML_EL_REMOVED:
        *skip_content = enter;
        return 1;
    case HTML_EL_FORM:
        return enter ? Markup_WriteTag(tree, node, s, b, 1, 1, 0) : 1;
    case HTML_EL_END_FORM:
        return enter ? 1 : StrBuf_AppendCStr(s, b, "</form>");
    default:
        (void)id;
        return Markup_WriteTag(tree, node, s, b, enter, !without_end_tag(row->element_class),
                               (options & HTML_OUT_SELF_CLOSE) != 0);
    }
}

static int write_char_data(DocumentTree *tree, void *node, uint32_t options, HandleString s, StrBuf *b)
{
    const TextNode *t = (const TextNode *)node;
    const char *base;
    int ok = 1;
    switch (Node_Type(node)) {
    case NODE_TEXT: {
        void *parent = Node_Parent(tree, node);
        int raw = (options & HTML_OUT_RAW_TEXT) ||
                  (parent && Node_Type(parent) == NODE_ELEMENT && keeps_raw_text(Html_RowId(&Node_ElementEntry(parent, nullptr)->key)));
        return Markup_WriteTextNode(tree, node, s, b, raw);
    }
    case NODE_COMMENT:
        if (options & HTML_OUT_TEXT_ONLY)
            return 1;
        base = Document_LockText(tree);
        ok = StrBuf_AppendCStr(s, b, "<!--") && append(s, b, base + t->offset, t->length) &&
             StrBuf_AppendCStr(s, b, "-->");
        Document_UnlockText(tree);
        return ok;
    case NODE_CDATA: {
        int bare = (options & HTML_OUT_BARE_CDATA) != 0;
        base = Document_LockText(tree);
        ok = (bare || StrBuf_AppendCStr(s, b, "<![CDATA[")) && append(s, b, base + t->offset, t->length) &&
             (bare || StrBuf_AppendCStr(s, b, "]]>"));
        Document_UnlockText(tree);
        return ok;
    }
    case NODE_PI:
        return (options & (HTML_OUT_TEXT_ONLY | HTML_OUT_BARE_CDATA)) ? 1 : Xml_WritePi(tree, node, s, b);
    default:
        return 1;
    }
}

int Markup_SerializeHtml(DocumentTree *tree, void *node, uint32_t options, HandleString *out)
{
    *out = nullptr;
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return ST_NO_MEMORY;
    void *end = node;
    if (Node_Type(node) == NODE_ELEMENT && Html_RowId(&Node_ElementEntry(node, nullptr)->key) == HTML_EL_FORM)
        if (void *marker = Node_FormEnd(tree, node))
            end = marker;
    StrBuf b;
    StrBuf_Begin(s, &b);
    int ok = Markup_Walk(tree, node, end, (options & HTML_OUT_OUTER) != 0, [&](void *n, int enter, int *skip) {
        if (Node_Type(n) == NODE_ELEMENT)
            return (options & HTML_OUT_TEXT_ONLY) || write_element(tree, n, enter, options, s, &b, skip);
        return !enter || write_char_data(tree, n, options, s, &b);
    });
    StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return ST_NO_MEMORY;
    }
    *out = s;
    return 0;
}
