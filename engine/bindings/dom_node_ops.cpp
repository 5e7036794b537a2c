// dom_node_ops.cpp: nodes made by scripts (elements, elements from a tag's
// markup, comments, CDATA sections, copies of nodes), the character-data
// edits, the qualified-name check, and the box object of getBoxObjectFor.
//
// Made nodes wait under the document's creation root until a script links
// them in. A node whose wrapper cannot be made is moved under the removal
// root, where the document's next pass frees it (no wrapper names it).
// Text handed in must stay in place for the call (the callers lock it);
// what reaches the document ends at the first NUL byte.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"

namespace {

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

void pause(ScriptContextHandle ctx) { ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE; }

int32_t text_length(const char *text, int32_t length)
{
    if (!text || length <= 0)
        return 0;
    return (int32_t)strnlen(text, (size_t)length);
}

// The document record of a live document object, with its binding record;
// otherwise a TypeError is raised and 0 answered.
int document_of(ScriptContextHandle ctx, int32_t document, PageDocument **pd_out, int32_t *record_out)
{
    ScriptEngine *engine = engine_of(ctx);
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!DomBind_ObjectNodeChecked(engine, document, pd_out, &node, nullptr, &iface) || !*pd_out ||
        node != (*pd_out)->tree.heap.root || !DomBind_IsA(DomBind_Of(engine), IFACE_DOCUMENT, iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    *record_out = DomBind_HostWords(engine, document).record;
    return 1;
}

// The frame's layout view as the tree edits see it, or null without layout.
LayoutViewRecord *layout_of(PageDocument *pd)
{
    return pd->holder && pd->holder->frame ? (LayoutViewRecord *)pd->holder->layout_view : nullptr;
}

// Gives every element of the subtree that has none a style record; 0 when
// one cannot be made.
int give_style_records(PageDocument *pd, void *top)
{
    LayoutViewRecord *layout = layout_of(pd);
    if (!layout || !layout->create_style_record)
        return 1;
    DocumentTree *tree = &pd->tree;
    void *node = top;
    while (node) {
        if (Node_Type(node) == NODE_ELEMENT) {
            ElementNode *element = (ElementNode *)node;
            if (!element->layout && !(element->layout = layout->create_style_record(layout->view, node)))
                return 0;
        }
        // On in document order, never leaving the subtree.
        if (void *child = Node_FirstChild(tree, node)) {
            node = child;
            continue;
        }
        while (node != top && !Node_Next(tree, node))
            node = Node_Parent(tree, node);
        node = node == top ? nullptr : Node_Next(tree, node);
    }
    return 1;
}

// A made node nobody will reach: under the removal root for the document's
// next pass to free.
void discard(PageDocument *pd, void *node)
{
    DocumentTree *tree = &pd->tree;
    if (Node_Parent(tree, node))
        NodeHeap_Unlink(&tree->heap, node);
    NodeHeap_InsertBefore(&tree->heap, tree->removal_root, nullptr, node);
}

// The made node's wrapper into *obj_out: BIND_DONE, or BIND_NO_MEMORY with
// the node discarded.
int32_t wrap_made(ScriptContextHandle ctx, PageDocument *pd, int32_t record, void *node, int32_t *obj_out)
{
    ScriptEngine *engine = engine_of(ctx);
    if (!give_style_records(pd, node)) {
        discard(pd, node);
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    int32_t obj = DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, record, node, 0, IFACE_NONE, nullptr);
    if (!obj) {
        discard(pd, node);
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    *obj_out = obj;
    return BIND_DONE;
}

// A tree answer as a binding answer; out of memory for anything unknown.
int32_t tree_answer(ScriptContextHandle ctx, int32_t answer)
{
    switch (answer) {
    case 0:
        return BIND_DONE;
    case BIND_PENDING:
        pause(ctx);
        return BIND_PENDING;
    default:
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
}

int is_name_start(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_' || c >= 0x80;
}
int is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The character-data node of a live node object, not pending: BIND_DONE,
// BIND_PENDING (the script waits) or BIND_BAD_ARGUMENT (TypeError raised).
int32_t char_data_of(ScriptContextHandle ctx, int32_t obj, int text_only, PageDocument **pd_out, void **node_out)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t iface = IFACE_NONE;
    if (!DomBind_ObjectNodeChecked(engine, obj, pd_out, node_out, nullptr, &iface) || iface == IFACE_ATTR) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return BIND_BAD_ARGUMENT;
    }
    int32_t type = Node_Type(*node_out);
    if (text_only ? type != NODE_TEXT : (type != NODE_TEXT && type != NODE_COMMENT && type != NODE_CDATA)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return BIND_BAD_ARGUMENT;
    }
    if (PageDoc_NodePending(*pd_out, *node_out)) {
        pause(ctx);
        return BIND_PENDING;
    }
    return BIND_DONE;
}

// Replaces the node's text by head bytes of its text, the inserted text,
// and its text from tail_from on.
int32_t replace_text(ScriptContextHandle ctx, int32_t obj, PageDocument *pd, void *node, int32_t head,
                     const char *text, int32_t length, int32_t tail_from)
{
    DocumentTree *tree = &pd->tree;
    const TextNode *t = (const TextNode *)node;
    int64_t tail = (int64_t)t->length - tail_from;
    int64_t total = (int64_t)head + length + tail;
    if (head < 0 || tail < 0 || total > INT32_MAX) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    char *joined = (char *)Heap_Alloc(total > 0 ? total : 1);
    if (!joined) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    const char *old = Document_LockText(tree) + t->offset;
    std::memcpy(joined, old, (size_t)head);
    std::memcpy(joined + head + length, old + tail_from, (size_t)tail);
    Document_UnlockText(tree);
    if (length > 0)
        std::memcpy(joined + head, text, (size_t)length);
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, obj, &origin);
    int32_t answer = Text_SetData(pd, node, joined, (int32_t)total, &origin);
    Heap_Free(joined);
    return tree_answer(ctx, answer);
}

int bytes_equal(const char *a, int32_t la, const char *b)
{
    return la == (int32_t)std::strlen(b) && std::memcmp(a, b, (size_t)la) == 0;
}

// One attribute of element markup: its name and its value's bytes as written.
struct MarkupAttribute {
    const char *name;
    int32_t name_length;
    const char *value;
    int32_t value_length;
};

// The end of a tag ("/>" or ">") at text[at], or 0.
int32_t tag_end_at(const char *text, int32_t length, int32_t at)
{
    if (at < length && text[at] == '>')
        return 1;
    return at + 1 < length && text[at] == '/' && text[at + 1] == '>' ? 2 : 0;
}

int32_t skip_spaces(const char *text, int32_t length, int32_t at)
{
    while (at < length && is_space((unsigned char)text[at]))
        at++;
    return at;
}

// One attribute at text[*at] (blanks skipped): 1 with it read and *at past
// it, 0 when the text is no attribute.
int scan_attribute(const char *text, int32_t length, int32_t *at, MarkupAttribute *out)
{
    int32_t i = *at;
    const char *name = text + i;
    while (i < length && !is_space((unsigned char)text[i]) && text[i] != '=' && !tag_end_at(text, length, i))
        i++;
    int32_t name_length = (int32_t)(text + i - name);
    if (name_length == 0 || name[0] == '"' || name[0] == '\'')
        return 0;
    i = skip_spaces(text, length, i);
    *out = MarkupAttribute{name, name_length, "", 0};
    if (i < length && text[i] == '=') {
        i = skip_spaces(text, length, i + 1);
        if (i >= length)
            return 0;
        char quote = text[i];
        if (quote == '"' || quote == '\'') {
            const char *value = text + ++i;
            while (i < length && text[i] != quote)
                i++;
            if (i >= length)
                return 0;
            *out = MarkupAttribute{name, name_length, value, (int32_t)(text + i - value)};
            i++;
        } else {
            const char *value = text + i;
            while (i < length && !is_space((unsigned char)text[i]) && !tag_end_at(text, length, i))
                i++;
            *out = MarkupAttribute{name, name_length, value, (int32_t)(text + i - value)};
        }
    }
    *at = i;
    return 1;
}

// Whether one of the first n attributes has the name (ASCII case ignored).
int name_listed(const MarkupAttribute *attributes, int32_t n, const MarkupAttribute &a)
{
    for (int32_t i = 0; i < n; i++) {
        if (attributes[i].name_length != a.name_length)
            continue;
        int32_t k = 0;
        for (; k < a.name_length; k++) {
            unsigned char x = (unsigned char)attributes[i].name[k], y = (unsigned char)a.name[k];
            if (x >= 'A' && x <= 'Z')
                x = (unsigned char)(x + ('a' - 'A'));
            if (y >= 'A' && y <= 'Z')
                y = (unsigned char)(y + ('a' - 'A'));
            if (x != y)
                break;
        }
        if (k == a.name_length)
            return 1;
    }
    return 0;
}

// A start tag alone ("<name attr=value ...>" or ".../>", blanks around it):
// 1 with the name and the attributes (a repeated name keeps its first
// value; at most ELEMENT_MARKUP_ATTRIBUTES_MAX), 0 when the text is no
// such tag.
int parse_start_tag(const char *text, int32_t length, const char **name, int32_t *name_length,
                    MarkupAttribute *attributes, int32_t *count)
{
    int32_t at = skip_spaces(text, length, 0), n = 0;
    if (at + 1 >= length || text[at] != '<' || !is_name_start((unsigned char)text[at + 1]))
        return 0;
    *name = text + ++at;
    while (at < length && !is_space((unsigned char)text[at]) && text[at] != '/' && text[at] != '>')
        at++;
    *name_length = (int32_t)(text + at - *name);
    for (;;) {
        at = skip_spaces(text, length, at);
        if (at >= length)
            return 0;
        if (int32_t end = tag_end_at(text, length, at)) {
            at += end;
            break;
        }
        if (text[at] == '/') {   // a slash of its own separates, as a blank does
            at++;
            continue;
        }
        MarkupAttribute a;
        if (!scan_attribute(text, length, &at, &a))
            return 0;
        if (name_listed(attributes, n, a))
            continue;
        if (n >= ELEMENT_MARKUP_ATTRIBUTES_MAX)
            return 0;
        attributes[n++] = a;
    }
    *count = n;
    return skip_spaces(text, length, at) == length;
}

// Stores an attribute on a made element that the page would not take as
// a change (it only judges elements it shows): added to the element's
// chain with the class bits the page gives the name, as the parser would.
int32_t append_attribute(PageDocument *pd, void *node, const MarkupAttribute &a)
{
    QName name;
    int32_t answer = Element_AttributeQNameNS(pd, node, nullptr, 0, a.name, a.name_length, &name);
    if (answer != 0)
        return answer;
    uint32_t class_bits = 0;
    (void)PageDoc_AttrChanging(pd, node, &name, &class_bits);
    AttributeBlock *last = AttrChain_Last(&pd->tree, ((ElementNode *)node)->attributes);
    int ok = Element_AppendAttribute(pd, node, last, nullptr, 0, nullptr, 0, &name, a.value, a.value_length,
                                     class_bits);
    QName_Release(&name);
    return ok ? 0 : ST_NO_MEMORY;
}

// The element of that name, made under the creation root; BIND_DONE or a
// failure code with the reason raised or set.
int32_t make_element(ScriptContextHandle ctx, PageDocument *pd, const char *name, int32_t length, void **node_out)
{
    *node_out = nullptr;
    if (length <= 0 || !is_name_start((unsigned char)name[0])) {
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
        return BIND_BAD_ARGUMENT;
    }
    int32_t answer = PageDoc_CreateElement(pd, name, length, 0, node_out);
    if (answer == ST_INVALID) {
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
        return BIND_BAD_ARGUMENT;
    }
    if (answer != 0 || !*node_out) {
        if (*node_out)
            discard(pd, *node_out);
        *node_out = nullptr;
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    return BIND_DONE;
}

int32_t make_char_data(ScriptContextHandle ctx, int32_t document, const char *text, int32_t length, int cdata,
                       int32_t *obj_out)
{
    *obj_out = 0;
    PageDocument *pd = nullptr;
    int32_t record = 0;
    if (!document_of(ctx, document, &pd, &record))
        return BIND_BAD_ARGUMENT;
    length = text_length(text, length);
    DocumentTree *tree = &pd->tree;
    void *node = cdata ? Node_AppendCData(tree, tree->creation_root, length ? text : "", length, 0, -1)
                       : Node_AppendComment(tree, tree->creation_root, length ? text : "", length, -1);
    if (!node) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    return wrap_made(ctx, pd, record, node, obj_out);
}

int32_t copy_node(ScriptContextHandle ctx, int32_t document, int32_t source, int deep, int import,
                  int32_t *obj_out)
{
    ScriptEngine *engine = engine_of(ctx);
    *obj_out = 0;
    PageDocument *pd = nullptr;
    int32_t record = 0;
    if (!document_of(ctx, document, &pd, &record))
        return BIND_BAD_ARGUMENT;
    PageDocument *from = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!DomBind_ObjectNodeChecked(engine, source, &from, &node, nullptr, &iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return BIND_BAD_ARGUMENT;
    }
    void *copy = nullptr;
    // An Attr object names its owner's node: copying it is refused.
    int32_t answer = iface == IFACE_ATTR ? BIND_REFUSED : PageDoc_ImportNode(pd, from, node, deep ? 1 : 0, &copy);
    if (answer == BIND_REFUSED) {
        if (copy)
            discard(pd, copy);
        if (!import)
            return BIND_REFUSED;
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        return BIND_BAD_ARGUMENT;
    }
    if (answer != 0 || !copy) {
        if (copy)
            discard(pd, copy);
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    return wrap_made(ctx, pd, record, copy, obj_out);
}

}  // namespace

int DomBind_CheckQualifiedName(const char *ns, int32_t ns_length, const char *name, int32_t length, Atom *prefix,
                               Atom *local_name)
{
    *prefix = *local_name = nullptr;
    if (!name || length <= 0)
        return 0;
    if (!ns || ns_length < 0)
        ns_length = 0;
    const char *colon = (const char *)std::memchr(name, ':', (size_t)length);
    const char *local = name;
    int32_t local_length = length, prefix_length = 0;
    if (colon) {
        prefix_length = (int32_t)(colon - name);
        local = colon + 1;
        local_length = length - prefix_length - 1;
        if (prefix_length == 0 || local_length == 0 || std::memchr(local, ':', (size_t)local_length))
            return 0;
    }
    int is_xml_ns = ns_length > 0 && bytes_equal(ns, ns_length, DOM_XML_NAMESPACE);
    int is_xmlns_ns = ns_length > 0 && bytes_equal(ns, ns_length, DOM_XMLNS_NAMESPACE);
    if (colon && ns_length == 0)
        return 0;
    if (colon && bytes_equal(name, prefix_length, "xml") && !is_xml_ns)
        return 0;
    int xmlns_name = colon ? bytes_equal(name, prefix_length, "xmlns") : bytes_equal(name, length, "xmlns");
    if (xmlns_name != is_xmlns_ns)
        return 0;
    if (colon && !(*prefix = Atom_Intern(name, prefix_length, 0)))
        return 0;
    if (!(*local_name = Atom_Intern(local, local_length, 0))) {
        Tree_ReleaseAtom(*prefix);
        *prefix = nullptr;
        return 0;
    }
    return 1;
}

int32_t DomBind_CreateElementObject(ScriptContextHandle ctx, int32_t document, const char *name, int32_t length,
                                    void **node_out, int32_t *obj_out)
{
    *node_out = nullptr;
    *obj_out = 0;
    PageDocument *pd = nullptr;
    int32_t record = 0;
    if (!document_of(ctx, document, &pd, &record))
        return BIND_BAD_ARGUMENT;
    void *node = nullptr;
    int32_t answer = make_element(ctx, pd, name, text_length(name, length), &node);
    if (answer != BIND_DONE)
        return answer;
    answer = wrap_made(ctx, pd, record, node, obj_out);
    if (answer == BIND_DONE)
        *node_out = node;
    return answer;
}

int32_t DomBind_ParseElementObject(ScriptContextHandle ctx, int32_t document, const char *markup, int32_t length,
                                   int32_t *obj_out)
{
    *obj_out = 0;
    PageDocument *pd = nullptr;
    int32_t record = 0;
    if (!document_of(ctx, document, &pd, &record))
        return BIND_BAD_ARGUMENT;
    length = text_length(markup, length);
    MarkupAttribute *attributes =
        (MarkupAttribute *)Heap_Alloc((int64_t)ELEMENT_MARKUP_ATTRIBUTES_MAX * (int64_t)sizeof(MarkupAttribute));
    if (!attributes) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    const char *name = nullptr;
    int32_t name_length = 0, count = 0;
    if (length == 0 || length > ELEMENT_MARKUP_BYTES_MAX ||
        !parse_start_tag(markup, length, &name, &name_length, attributes, &count)) {
        Heap_Free(attributes);
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
        return BIND_BAD_ARGUMENT;
    }
    void *node = nullptr;
    int32_t answer = make_element(ctx, pd, name, name_length, &node);
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, document, &origin);
    for (int32_t i = 0; answer == BIND_DONE && i < count; i++) {
        const MarkupAttribute &a = attributes[i];
        int32_t set = Element_SetAttribute(pd, node, nullptr, 0, nullptr, 0, a.name, a.name_length, a.value,
                                           a.value_length, &origin);
        if (set == BIND_REFUSED)
            set = append_attribute(pd, node, a);
        if (set != 0) {
            discard(pd, node);
            Script_SetOutOfMemory(ctx);
            answer = BIND_NO_MEMORY;
        }
    }
    Heap_Free(attributes);
    if (answer != BIND_DONE)
        return answer;
    return wrap_made(ctx, pd, record, node, obj_out);
}

int32_t DomBind_CreateComment(ScriptContextHandle ctx, int32_t document, const char *text, int32_t length,
                              int32_t *obj_out)
{
    return make_char_data(ctx, document, text, length, 0, obj_out);
}

int32_t DomBind_CreateCData(ScriptContextHandle ctx, int32_t document, const char *text, int32_t length,
                            int32_t *obj_out)
{
    return make_char_data(ctx, document, text, length, 1, obj_out);
}

int32_t DomBind_CloneNodeObject(ScriptContextHandle ctx, int32_t document, int32_t source, int deep, int32_t *obj_out)
{
    return copy_node(ctx, document, source, deep, 0, obj_out);
}

int32_t DomBind_ImportNodeObject(ScriptContextHandle ctx, int32_t document, int32_t source, int deep,
                                 int32_t *obj_out)
{
    return copy_node(ctx, document, source, deep, 1, obj_out);
}

int32_t DomBind_AppendText(ScriptContextHandle ctx, int32_t obj, const char *text, int32_t length)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t answer = char_data_of(ctx, obj, 0, &pd, &node);
    if (answer != BIND_DONE)
        return answer;
    int32_t end = ((const TextNode *)node)->length;
    return replace_text(ctx, obj, pd, node, end, text, text_length(text, length), end);
}

int32_t DomBind_EditText(ScriptContextHandle ctx, int32_t obj, int32_t offset, int32_t count, const char *text,
                         int32_t length)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t answer = char_data_of(ctx, obj, 0, &pd, &node);
    if (answer != BIND_DONE)
        return answer;
    int32_t at = 0, span = 0;
    answer = offset < 0 || count < 0 ? ST_INVALID : Text_CharRangeToBytes(pd, node, offset, count, &at, &span);
    if (answer == ST_INVALID) {
        DomBind_ThrowException(ctx, DOM_INDEX_SIZE_ERR);
        return BIND_BAD_ARGUMENT;
    }
    if (answer != 0)
        return tree_answer(ctx, answer);
    return replace_text(ctx, obj, pd, node, at, text, text_length(text, length), at + span);
}

int32_t DomBind_SplitText(ScriptContextHandle ctx, int32_t obj, int32_t offset, int32_t *obj_out)
{
    ScriptEngine *engine = engine_of(ctx);
    *obj_out = 0;
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t answer = char_data_of(ctx, obj, 1, &pd, &node);
    if (answer != BIND_DONE)
        return answer;
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, obj, &origin);
    void *made = nullptr;
    answer = offset < 0 ? ST_INVALID : Text_Split(pd, node, offset, &made, &origin);
    if (answer == ST_INVALID) {
        DomBind_ThrowException(ctx, DOM_INDEX_SIZE_ERR);
        return BIND_BAD_ARGUMENT;
    }
    if (answer != 0 || !made)
        return tree_answer(ctx, answer != 0 ? answer : ST_NO_MEMORY);
    int32_t split = DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, DomBind_HostWords(engine, obj).record, made, 0,
                                             IFACE_NONE, nullptr);
    if (!split) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    *obj_out = split;
    return BIND_DONE;
}

int32_t DomBind_NewBoxObject(ScriptContextHandle ctx, const int32_t box[6], ScriptValue *out)
{
    static const char *const kFields[BOX_OBJECT_FIELDS] = {"x", "y", "screenX", "screenY", "width", "height"};
    ScriptEngine *engine = engine_of(ctx);
    *out = Script_Undefined();
    ScriptRealmHandle realm = ((ScriptContext *)ctx->block)->realm;
    int32_t holder = realm ? ((ScriptRealm *)realm->block)->holder : 0;
    int32_t obj = holder ? Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_YOUNG) : 0;
    if (!obj) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    for (int32_t i = 0; i < BOX_OBJECT_FIELDS; i++) {
        ScriptValue v = Script_Int(box[i]);
        if (Script_PutPropertyByName(ctx, obj, kFields[i], (int32_t)std::strlen(kFields[i]), &v, 0) != 1) {
            Script_RefObject(engine, obj, -1);
            Script_SetOutOfMemory(ctx);
            return BIND_NO_MEMORY;
        }
    }
    *out = Script_ObjectValue(engine, obj);
    Script_RefObject(engine, obj, -1);   // lives by reachability from the caller's value
    return BIND_DONE;
}
