// dom_tree_methods.cpp: the DOM methods that edit the tree, make nodes,
// read and write attributes and edit character data.
//
// Each is a native of the DOM method table: it reads its arguments, checks
// the nodes, asks the document for the edit and sets the result. A tree
// edit the document cannot take now pauses the context, so the call is
// made again when the run resumes; nothing changes on such a call.
// String arguments in use carry a reference of their own: setting the
// call's result may release the stack's.
//
// Divisions: tree structure (append, insert, remove, replace, clone,
// import, normalize), factories, character data, attributes by name,
// contains and table parts, attributes by namespace, select options, Attr
// nodes.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

// Drops the entry of that name from the element's attribute map (the map
// made when the element has none yet); a removed Attr is let go.
void remove_map_entry(ScriptContextHandle ctx, int32_t element, const char *name, int32_t length)
{
    int32_t map = DomBind_AttributesObject(ctx, element);
    int32_t removed = 0;
    if (map && DomAttrMap_RemoveNamedItem(ctx, map, name, length, &removed) == 0 && removed)
        Script_RefObject(((ScriptContext *)ctx->block)->engine, removed, -1);
}

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }
int32_t args_given(ScriptValueStack *stack)
{
    ScriptValue *values = nullptr;
    int32_t n = stack ? Script_ArgArray(stack, &values) : 0;
    if (stack)
        Script_ArgRelease(stack);
    return n;
}
bool past(uint32_t now, uint32_t deadline) { return (int32_t)(now - deadline) > 0; }

void answer(ScriptContextHandle ctx, ScriptValue v) { Script_SetResult(ctx, &v); }
void answer_undefined(ScriptContextHandle ctx) { answer(ctx, Script_Undefined()); }
void answer_null(ScriptContextHandle ctx) { answer(ctx, Script_Null()); }
void answer_bool(ScriptContextHandle ctx, int b) { answer(ctx, Script_Bool(b ? 1 : 0)); }

// Argument n by ToInt32 of ToNumber: 1, or 0 while the conversion is not
// done (a nested call, an exception).
int arg_int32(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t *out)
{
    *out = 0;
    ScriptValue number;
    if (!Script_ArgNumber(ctx, stack, n, &number))
        return 0;
    *out = Script_ToInt32(&number, context_of(ctx)->realm);
    return 1;
}

// The node of a live node object and its interface; 0 for anything else.
int node_of(ScriptContextHandle ctx, int32_t obj, PageDocument **pd, void **node, int32_t *iface)
{
    *pd = nullptr;
    *node = nullptr;
    *iface = IFACE_NONE;
    return obj && DomBind_ObjectNodeChecked(engine_of(ctx), obj, pd, node, nullptr, iface);
}

// Wraps a node of the document of `like` (same binding record) as the result.
void return_node(ScriptContextHandle ctx, int32_t like, void *node)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t obj = DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, DomBind_HostWords(engine, like).record, node, 0,
                                           IFACE_NONE, nullptr);
    if (!obj) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_ReturnObject(ctx, obj);
}

// The document object of a node object's document, or 0 (out of memory set).
int32_t document_object(ScriptContextHandle ctx, int32_t obj, PageDocument *pd)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t doc = DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, DomBind_HostWords(engine, obj).record,
                                           pd->tree.heap.root, 0, IFACE_NONE, nullptr);
    if (!doc)
        Script_SetOutOfMemory(ctx);
    return doc;
}


// A binding answer of the node operations: 1 done, else 0 (the context
// holds why: paused, an exception, out of memory).
int op_done(int32_t answer) { return answer == BIND_DONE; }

// The element of a live element object, or null.
void *element_of(ScriptContextHandle ctx, int32_t obj, PageDocument **pd)
{
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, obj, pd, &node, &iface) || iface == IFACE_ATTR || Node_Type(node) != NODE_ELEMENT)
        return nullptr;
    return node;
}

// The element of `this` and the method's string argument 0: false when
// the call ended (undefined answered for a `this` that is no live element;
// the context says why when the argument could not be read).
bool element_and_string(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, PageDocument **pd,
                        void **element, ScriptString *text)
{
    *element = element_of(ctx, self, pd);
    if (!*element) {
        answer_undefined(ctx);
        return false;
    }
    *text = Script_ArgString(ctx, stack, 0);
    return *text != nullptr;
}

// The tree's attribute of that name (ASCII case ignored) as the result, or null.
// Answers an attribute record's value, decoded.
void return_attribute_value(ScriptContextHandle ctx, const DocumentTree *tree, const AttributeRecord *r)
{
    int32_t length = r->value_offset < 0 || r->value_length < 0 ? 0 : r->value_length;
    const char *base = Document_LockText(tree);
    ScriptString s = DomBind_AttrValueString(tree, length > 0 ? base + r->value_offset : "", length);
    Document_UnlockText(tree);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    Script_ReleaseString(s, -1);
}

void return_tree_attribute(ScriptContextHandle ctx, PageDocument *pd, void *element, const char *name, int32_t length)
{
    DocumentTree *tree = &pd->tree;
    AttributeBlock *block = nullptr;
    int32_t i = Attr_FindNoCase(tree, ((ElementNode *)element)->attributes, name, length, &block);
    if (i < 0 || !block) {
        answer_null(ctx);
        return;
    }
    return_attribute_value(ctx, tree, &block->records[i]);
}

// Runs fn with the string argument's bytes held in place. A reference is
// taken: setting the call's result may drop the stack's own one.
template <typename Fn> auto with_text(ScriptString s, Fn fn)
{
    Script_ReleaseString(s, 1);
    Heap_Lock(s);
    const char *bytes = Script_StringBytes(s);
    int32_t length = (int32_t)strnlen(bytes, (size_t)Script_StringLength(s));
    auto result = fn(bytes, length);
    Heap_Unlock(s);
    Script_ReleaseString(s, -1);
    return result;
}

// ---------------------------------------------------------------- tree structure

// The shared checks of `this` as the parent of an edit: 1 with its node, or
// 0 with NO_MODIFICATION_ALLOWED_ERR raised.
int parent_of(ScriptContextHandle ctx, int32_t self, PageDocument **pd, void **node)
{
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, pd, node, &iface) || iface == IFACE_ATTR) {
        DomBind_ThrowException(ctx, DOM_NO_MODIFICATION_ALLOWED_ERR);
        return 0;
    }
    return 1;
}

// A child argument that must be a node other than an Attr: 1 with its node,
// or 0 with HIERARCHY_REQUEST_ERR raised.
int child_of(ScriptContextHandle ctx, int32_t obj, PageDocument **pd, void **node)
{
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, obj, pd, node, &iface) || iface == IFACE_ATTR) {
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        return 0;
    }
    return 1;
}

// appendChild and insertBefore: `reference` 0 appends.
void insert_nodes(ScriptContextHandle ctx, int32_t self, int32_t child, int32_t reference)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *range_pd = nullptr;
    void *first = nullptr, *last = nullptr;
    if (!DomBind_InsertableNodes(engine, child, &range_pd, &first, &last)) {
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        return;
    }
    PageDocument *pd = nullptr;
    void *parent = nullptr;
    if (!parent_of(ctx, self, &pd, &parent))
        return;
    PageDocument *ref_pd = pd;
    void *ref_node = nullptr;
    if (reference && !child_of(ctx, reference, &ref_pd, &ref_node))
        return;
    if (range_pd != pd || ref_pd != pd) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return;
    }
    if (first) {
        OriginRecord origin;
        ScriptAdapter_ScriptOrigin(ctx, self, &origin);
        if (!DomTree_EditDone(ctx, PageDoc_InsertBefore(pd, parent, ref_node, first, last, &origin)))
            return;
    }
    Script_ReturnObject(ctx, child);
}

}  // namespace

void DomTree_AppendChild(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t child = 0;
    if (DomBind_ArgHostObject(stack, 0, &child) != BIND_DONE || !child) {
        answer_undefined(ctx);
        return;
    }
    insert_nodes(ctx, self, child, 0);
}

void DomTree_InsertBefore(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t child = 0, reference = 0;
    if (DomBind_ArgHostObject(stack, 0, &child) != BIND_DONE || !child) {
        answer_undefined(ctx);
        return;
    }
    // A missing reference appends as a null one does.
    if (args_given(stack) >= 2 && DomBind_ArgHostObject(stack, 1, &reference) != BIND_DONE) {
        answer_undefined(ctx);
        return;
    }
    // `this` is checked before the arguments here (appendChild checks the child first).
    PageDocument *pd = nullptr;
    void *parent = nullptr;
    if (!parent_of(ctx, self, &pd, &parent))
        return;
    insert_nodes(ctx, self, child, reference);
}

void DomTree_RemoveChild(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t child = 0;
    if (DomBind_ArgHostObject(stack, 0, &child) != BIND_DONE || !child) {
        answer_undefined(ctx);
        return;
    }
    PageDocument *child_pd = nullptr, *pd = nullptr;
    void *node = nullptr, *parent = nullptr;
    if (!child_of(ctx, child, &child_pd, &node) || !parent_of(ctx, self, &pd, &parent))
        return;
    if (child_pd != pd) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return;
    }
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    if (DomTree_EditDone(ctx, PageDoc_RemoveChild(pd, parent, node, node, &origin)))
        Script_ReturnObject(ctx, child);
}

void DomTree_ReplaceChild(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t child = 0, old_child = 0;
    if (DomBind_ArgHostObject(stack, 0, &child) != BIND_DONE || !child ||
        DomBind_ArgHostObject(stack, 1, &old_child) != BIND_DONE || !old_child) {
        answer_undefined(ctx);
        return;
    }
    PageDocument *pd = nullptr;
    void *parent = nullptr;
    if (!parent_of(ctx, self, &pd, &parent))
        return;
    PageDocument *range_pd = nullptr, *old_pd = nullptr;
    void *first = nullptr, *last = nullptr, *old_node = nullptr;
    if (!DomBind_InsertableNodes(engine, child, &range_pd, &first, &last)) {
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        return;
    }
    if (!child_of(ctx, old_child, &old_pd, &old_node))
        return;
    if (range_pd != pd || old_pd != pd) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return;
    }
    // A node replacing itself stays where it is.
    if (first == old_node && last == old_node) {
        Script_ReturnObject(ctx, old_child);
        return;
    }
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    if (DomTree_EditDone(ctx, PageDoc_ReplaceChild(pd, parent, first, last, old_node, &origin)))
        Script_ReturnObject(ctx, old_child);
}

void DomTree_HasChildNodes(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &node, &iface) || iface == IFACE_ATTR) {
        answer_bool(ctx, 0);
        return;
    }
    answer_bool(ctx, Node_FirstChild(&pd->tree, node) != nullptr);
}

void DomTree_CloneNode(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &node, &iface) || iface == IFACE_ATTR) {
        answer_null(ctx);
        return;
    }
    ScriptValue deep_arg = Script_Undefined();
    if (args_given(stack) > 0)
        Script_ArgCopy(stack, 0, &deep_arg);
    int deep = Script_ToBoolean(&deep_arg);
    int32_t document = document_object(ctx, self, pd);
    if (!document)
        return;
    int32_t copy = 0;
    int32_t status = DomBind_CloneNodeObject(ctx, document, self, deep, &copy);
    if (status == BIND_REFUSED) {
        answer_null(ctx);
        return;
    }
    if (op_done(status))
        Script_ReturnObject(ctx, copy);
}

void DomTree_ImportNode(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 2) {
        answer_undefined(ctx);
        return;
    }
    int32_t source = 0;
    if (DomBind_ArgHostObject(stack, 0, &source) != BIND_DONE || !source) {
        answer_null(ctx);   // null, or no live object of the DOM
        return;
    }
    PageDocument *from = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, source, &from, &node, &iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    if (iface == IFACE_ATTR) {
        answer_null(ctx);
        return;
    }
    ScriptValue deep_arg;
    Script_ArgCopy(stack, 1, &deep_arg);
    int32_t copy = 0;
    // DomBind_ImportNodeObject raises TypeError for a `this` that is no document.
    if (op_done(DomBind_ImportNodeObject(ctx, self, source, Script_ToBoolean(&deep_arg), &copy)))
        Script_ReturnObject(ctx, copy);
}

void DomTree_Normalize(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &node, &iface) || iface == IFACE_ATTR) {
        answer_undefined(ctx);
        return;
    }
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    uint32_t deadline = context_of(ctx)->deadline;
    for (;;) {
        int32_t status = Node_Normalize(pd, node, &origin);
        if (status == 0)
            break;
        if (status == -3 || (status == ST_NOT_YET && past(GetTickCount(), deadline))) {
            pause(ctx);
            return;
        }
        if (status == ST_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        if (status != ST_NOT_YET)
            break;   // nothing the document can join
    }
    answer_undefined(ctx);
}

// ---------------------------------------------------------------- factories

void DomTree_CreateElement(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptString name = nullptr;
    if (!DomBind_ArgStringOrNull(ctx, stack, 0, &name))
        return;
    int32_t obj = 0;
    void *node = nullptr;
    int32_t status;
    if (!name) {
        status = DomBind_CreateElementObject(ctx, self, nullptr, 0, &node, &obj);
    } else {
        status = with_text(name, [&](const char *bytes, int32_t length) {
            return DomBind_CreateElementObject(ctx, self, bytes, length, &node, &obj);
        });
    }
    if (status == BIND_DONE)
        Script_ReturnObject(ctx, obj);
    else if (status != BIND_NO_MEMORY && status != BIND_BAD_ARGUMENT && status != BIND_PENDING)
        answer_null(ctx);
}

void DomTree_CreateTextNode(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    void *root = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &root, &iface) || !pd || root != pd->tree.heap.root ||
        !DomBind_IsA(DomBind_Of(engine), IFACE_DOCUMENT, iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    void *node = with_text(text, [&](const char *bytes, int32_t length) {
        return PageDoc_CreateTextNode(pd, bytes, length);
    });
    if (!node) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    return_node(ctx, self, node);
}

static void char_data_factory(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int cdata)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    int32_t obj = 0;
    int32_t status = with_text(text, [&](const char *bytes, int32_t length) {
        return cdata ? DomBind_CreateCData(ctx, self, bytes, length, &obj)
                     : DomBind_CreateComment(ctx, self, bytes, length, &obj);
    });
    if (op_done(status))
        Script_ReturnObject(ctx, obj);
}

void DomTree_CreateComment(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    char_data_factory(ctx, self, stack, 0);
}

void DomTree_CreateCDATASection(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    char_data_factory(ctx, self, stack, 1);
}

void DomTree_CreateDocumentFragment(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    PageDocument *pd = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &node, &iface) || !pd) {
        answer_null(ctx);
        return;
    }
    DocumentTree *tree = &pd->tree;
    void *fragment = Node_CreateRoot(tree);
    if (!fragment) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    // Detached fragments wait under the creation root like other made nodes.
    NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, fragment);
    int32_t obj = DomBind_WrapDocumentNode(DomBind_Of(engine), ctx, DomBind_HostWords(engine, self).record, fragment,
                                           0, IFACE_DOCUMENT_FRAGMENT, nullptr);
    if (!obj) {
        NodeHeap_Unlink(&tree->heap, fragment);
        Node_Free(tree, fragment);
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_ReturnObject(ctx, obj);
}

// ---------------------------------------------------------------- character data

// `this` as character data of any kind: 1, or 0 with TypeError raised.
static int is_char_data_object(ScriptContextHandle ctx, int32_t self, PageDocument **pd, void **node)
{
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, pd, node, &iface) || iface == IFACE_ATTR ||
        !DomBind_IsA(DomBind_Of(engine_of(ctx)), IFACE_CHARACTER_DATA, iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    return 1;
}

void DomTree_AppendData(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!is_char_data_object(ctx, self, &pd, &node))
        return;
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    int32_t status = with_text(text, [&](const char *bytes, int32_t length) {
        return DomBind_AppendText(ctx, self, bytes, length);
    });
    if (op_done(status))
        answer_undefined(ctx);
}

// insertData (with_text, no count), deleteData (count, no text) and replaceData.
static void edit_data(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int has_count, int has_text)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!is_char_data_object(ctx, self, &pd, &node))
        return;
    int32_t offset = 0, count = 0;
    if (!arg_int32(ctx, stack, 0, &offset) || (has_count && !arg_int32(ctx, stack, 1, &count)))
        return;
    ScriptString text = nullptr;
    if (has_text && !(text = Script_ArgString(ctx, stack, has_count ? 2 : 1)))
        return;
    int32_t status = text ? with_text(text, [&](const char *bytes, int32_t length) {
        return DomBind_EditText(ctx, self, offset, count, bytes, length);
    })
                          : DomBind_EditText(ctx, self, offset, count, nullptr, 0);
    if (op_done(status))
        answer_undefined(ctx);
}

void DomTree_InsertData(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    edit_data(ctx, self, stack, 0, 1);
}

void DomTree_DeleteData(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    edit_data(ctx, self, stack, 1, 0);
}

void DomTree_ReplaceData(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    edit_data(ctx, self, stack, 1, 1);
}

void DomTree_SubstringData(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!is_char_data_object(ctx, self, &pd, &node))
        return;
    if (args_given(stack) < 2) {
        answer_undefined(ctx);
        return;
    }
    int32_t offset = 0, count = 0;
    if (!arg_int32(ctx, stack, 0, &offset) || !arg_int32(ctx, stack, 1, &count))
        return;
    int32_t at = 0, span = 0;
    int32_t status = Text_CharRangeToBytes(pd, node, offset, count, &at, &span);
    if (status == ST_INVALID) {
        DomBind_ThrowException(ctx, DOM_INDEX_SIZE_ERR);
        return;
    }
    if (status != 0) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptString s = Script_NewString(nullptr, span);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    DocumentTree *tree = &pd->tree;
    const char *base = Document_LockText(tree);
    std::memcpy((char *)Script_StringBytes(s), base + ((const TextNode *)node)->offset + at, (size_t)span);
    Document_UnlockText(tree);
    ScriptValue v = Script_StringValue(s);
    Script_SetResult(ctx, &v);
    Script_ReleaseString(s, -1);
}

void DomTree_SplitText(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 1) {
        answer_undefined(ctx);
        return;
    }
    int32_t offset = 0;
    if (!arg_int32(ctx, stack, 0, &offset))
        return;
    if (offset < 0) {
        DomBind_ThrowException(ctx, DOM_INDEX_SIZE_ERR);
        return;
    }
    int32_t made = 0;
    int32_t status = DomBind_SplitText(ctx, self, offset, &made);
    if (status == BIND_DONE)
        Script_ReturnObject(ctx, made);
    else if (status == BIND_NOT_APPLICABLE)
        answer_undefined(ctx);
}

// ---------------------------------------------------------------- attributes

void DomTree_GetAttribute(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 1) {
        answer_undefined(ctx);
        return;
    }
    PageDocument *pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    if (!element) {
        answer_null(ctx);
        return;
    }
    ScriptString name = Script_ArgString(ctx, stack, 0);
    if (!name)
        return;
    if (DomBind_HasAttributesObject(ctx, self)) {
        int32_t attr = with_text(name, [&](const char *bytes, int32_t length) {
            return DomAttrMap_AttributeNode(ctx, self, bytes, length);
        });
        if (!attr) {
            answer_null(ctx);
            return;
        }
        ScriptValue v = Script_Undefined();
        if (!DomBind_AttrNodeValue(ctx, attr, &v, 1, 0))
            return;
        Script_SetResult(ctx, &v);
        Script_ReleaseValue(&v);
        return;
    }
    with_text(name, [&](const char *bytes, int32_t length) {
        return_tree_attribute(ctx, pd, element, bytes, length);
        return 0;
    });
}

void DomTree_HasAttribute(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    if (!element) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    ScriptString name = Script_ArgString(ctx, stack, 0);
    if (!name)
        return;
    int found = with_text(name, [&](const char *bytes, int32_t length) {
        // The map is made when needed: it may hold attributes the tree
        // refused (a document made by script).
        if (DomAttrMap_AttributeNode(ctx, self, bytes, length))
            return 1;
        AttributeBlock *block = nullptr;
        return Attr_FindNoCase(&pd->tree, ((ElementNode *)element)->attributes, bytes, length, &block) >= 0 ? 1 : 0;
    });
    answer_bool(ctx, found);
}

// An attribute the document refuses to take (one it cannot carry out, or
// a document without page maker or builder): the value goes to the
// element's property of that name when the host class has one (a
// read-only one raises NO_MODIFICATION_ALLOWED_ERR), else it is kept as an
// Attr of the element's map. 1 done, 0 ended (the context holds why).
static int set_refused(ScriptContextHandle ctx, int32_t self, const char *name, int32_t length, ScriptString value)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    Atom atom = Atom_Intern(name, length, 0);
    if (!atom) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    uint32_t flags = 0;
    int held = DomBind_NodeFlags(ctx, self, atom, &flags);
    Atom_AddRef(atom, -1);
    if (held == SCRIPT_OK && (flags & SCRIPT_ATTR_READ_ONLY)) {
        DomBind_ThrowException(ctx, DOM_NO_MODIFICATION_ALLOWED_ERR);
        return 0;
    }
    HostWords words = DomBind_HostWords(engine, self);
    DomAccessor accessor = nullptr;
    const KeywordRow *row =
        DomBind_LookupProperty(binding, words.iface, name, length, DOM_LOOKUP_READ, &accessor);
    ScriptValue v = Script_StringValue(value);
    if (row && accessor && accessor != DomBind_PlaceholderAccessor &&
        accessor(ctx, words.db, self, words.iface, row, &v, 0) == 1)
        return 1;
    if (context_of(ctx)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT | SCRIPT_CTX_PAUSE))
        return 0;
    return DomBind_AttrByName(ctx, self, name, length, &v, 0, 0);
}

void DomTree_SetAttribute(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 2) {
        answer_undefined(ctx);
        return;
    }
    ScriptString name = Script_ArgString(ctx, stack, 0);
    if (!name)
        return;
    ScriptString value = Script_ArgString(ctx, stack, 1);
    if (!value)
        return;
    Script_ReleaseString(name, 1);
    Heap_Lock(name);
    const char *bytes = Script_StringBytes(name);
    int32_t length = (int32_t)strnlen(bytes, (size_t)Script_StringLength(name));
    int32_t status = length > 0 ? DomBind_SetAttrByName(ctx, self, bytes, length, value) : BIND_BAD_ARGUMENT;
    if (status == BIND_BAD_ARGUMENT && length == 0)
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
    int done = status == BIND_DONE;
    if (status == BIND_REFUSED) {
        done = set_refused(ctx, self, bytes, length, value);
    } else if (done && DomBind_HasAttributesObject(ctx, self)) {
        // A map kept beside the tree follows the tree.
        ScriptValue v = Script_StringValue(value);
        done = DomBind_AttrByName(ctx, self, bytes, length, &v, 0, 0);
    }
    Heap_Unlock(name);
    Script_ReleaseString(name, -1);
    if (done)
        answer_undefined(ctx);
}

void DomTree_RemoveAttribute(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *element = nullptr;
    ScriptString name = nullptr;
    if (!element_and_string(ctx, self, stack, &pd, &element, &name))
        return;
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    Heap_Lock(name);
    const char *bytes = Script_StringBytes(name);
    int32_t length = (int32_t)strnlen(bytes, (size_t)Script_StringLength(name));
    // The tree's name as stored (its case) is found first, so that the
    // removal matches what getAttribute reads.
    AttributeBlock *block = nullptr;
    int32_t i = Attr_FindNoCase(&pd->tree, ((ElementNode *)element)->attributes, bytes, length, &block);
    int32_t status = 0;
    if (i >= 0 && block) {
        NameText t;
        if (QName_Text(&block->records[i].name, 0, &t)) {
            // The name's text may move when the tree changes: copy it.
            char stored[256];
            int32_t n = t.length < (int32_t)sizeof stored ? t.length : -1;
            if (n >= 0)
                std::memcpy(stored, t.text, (size_t)n);
            QName_EndText(&block->records[i].name, 0);
            status = n >= 0 ? Element_RemoveAttribute(pd, element, nullptr, 0, stored, n, &origin)
                            : Element_RemoveAttribute(pd, element, nullptr, 0, bytes, length, &origin);
        }
    }
    if (status == ST_NOT_YET) {
        Heap_Unlock(name);
        pause(ctx);
        return;
    }
    if (status != 0 && status != BIND_REFUSED) {
        Heap_Unlock(name);
        Script_SetOutOfMemory(ctx);
        return;
    }
    if (status == BIND_REFUSED || DomBind_HasAttributesObject(ctx, self))
        remove_map_entry(ctx, self, bytes, length);
    Heap_Unlock(name);
    answer_undefined(ctx);
}

void DomTree_HasAttributes(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    PageDocument *pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    if (!element) {
        answer_bool(ctx, 0);
        return;
    }
    // A map answers for itself (it may hold attributes the tree refused);
    // without one the tree's named records do.
    if (DomBind_HasAttributesObject(ctx, self)) {
        int32_t map = DomBind_AttributesObject(ctx, self);
        if (map && DomAttrMap_Refresh(ctx, map) != 0)
            return;
        answer_bool(ctx, map && DomAttrMap_Item(ctx, map, ATTR_MAP_COUNT, 0) > 0);
        return;
    }
    int named = 0;
    AttrIterator it;
    if (Attr_IterBegin(&it, &pd->tree, ((ElementNode *)element)->attributes)) {
        const AttributeRecord *record = nullptr;
        const char *value = nullptr;
        int32_t length = 0;
        while (!named && Attr_IterNext(&it, &record, &value, &length))
            named = record && record->name.name != nullptr;
        Attr_IterEnd(&it);
    }
    answer_bool(ctx, named);
}

void DomTree_Contains(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t other = 0;
    if (DomBind_ArgHostObject(stack, 0, &other) != BIND_DONE || !other) {
        answer_bool(ctx, 0);
        return;
    }
    if (!DomBind_IsA(DomBind_Of(engine), IFACE_ELEMENT, DomBind_HostWords(engine, other).iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    PageDocument *pd = nullptr, *other_pd = nullptr;
    void *node = nullptr, *inner = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &node, &iface) || !node_of(ctx, other, &other_pd, &inner, &iface)) {
        DomBind_ThrowException(ctx, DOM_NOT_FOUND_ERR);
        return;
    }
    int found = 0;
    if (pd == other_pd)
        for (void *at = inner; at && !found; at = Node_Parent(&pd->tree, at))
            found = at == node;
    answer_bool(ctx, found);
}

namespace {

// Whether the element's name is one of the two (ASCII case ignored; b may be null).
int named_one_of(void *node, const char *a, const char *b)
{
    if (Node_Type(node) != NODE_ELEMENT)
        return 0;
    NameText t;
    if (!QName_Text(&((ElementNode *)node)->name, 1, &t))
        return 0;
    int match = Str_EqualNoCase(t.text, t.length, a, (int32_t)std::strlen(a)) ||
                (b && Str_EqualNoCase(t.text, t.length, b, (int32_t)std::strlen(b)));
    QName_EndText(&((ElementNode *)node)->name, 1);
    return match;
}

// The index-th descendant of top (document order) named a or b, and the
// count of such descendants up to it (all of them when not found).
void *nth_descendant(DocumentTree *tree, void *top, const char *a, const char *b, int64_t index, int64_t *count)
{
    *count = 0;
    void *node = Node_FirstChild(tree, top);
    while (node) {
        if (named_one_of(node, a, b)) {
            if (*count == index)
                return node;
            ++*count;
        }
        if (void *child = Node_FirstChild(tree, node)) {
            node = child;
            continue;
        }
        while (node != top && !Node_Next(tree, node))
            node = Node_Parent(tree, node);
        node = node == top ? nullptr : Node_Next(tree, node);
    }
    return nullptr;
}

// insertRow (a row "tr") and insertCell (a cell "td" among "td" and "th").
void insert_table_part(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int row)
{
    PageDocument *pd = nullptr;
    void *node = element_of(ctx, self, &pd);
    if (!node) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    int32_t index = 0;
    if (args_given(stack) > 0 && !arg_int32(ctx, stack, 0, &index))
        return;
    DocumentTree *tree = &pd->tree;
    int64_t count = 0;
    void *reference = nullptr;
    if (index >= 0)
        reference = nth_descendant(tree, node, row ? "tr" : "td", row ? nullptr : "th", index, &count);
    if (index < -1 || (index >= 0 && !reference && index != count)) {
        DomBind_ThrowException(ctx, DOM_INDEX_SIZE_ERR);
        return;
    }
    void *parent = node;
    if (row && named_one_of(node, "table", nullptr)) {
        // Appended: into the table's last row group, unless rows stand in
        // the table itself after it (then beside them); never into a row,
        // a caption or text.
        if (reference) {
            parent = Node_Parent(tree, reference);
        } else {
            for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
                if (named_one_of(c, "tbody", "thead") || named_one_of(c, "tfoot", nullptr))
                    parent = c;
                else if (named_one_of(c, "tr", nullptr))
                    parent = node;
            }
        }
    } else if (reference) {
        parent = Node_Parent(tree, reference);
    }
    int32_t document = document_object(ctx, self, pd);
    if (!document)
        return;
    void *made = nullptr;
    int32_t obj = 0;
    if (DomBind_CreateElementObject(ctx, document, row ? "tr" : "td", 2, &made, &obj) != BIND_DONE)
        return;
    // Held while the edit runs (it allocates).
    ScriptEngine *engine = engine_of(ctx);
    Script_RefObject(engine, obj, 1);
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    int done = DomTree_EditDone(ctx, PageDoc_InsertBefore(pd, parent, reference, made, made, &origin));
    if (done)
        Script_ReturnObject(ctx, obj);
    Script_RefObject(engine, obj, -1);
}

}  // namespace

void DomTree_InsertRow(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    insert_table_part(ctx, self, stack, 1);
}

void DomTree_InsertCell(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    insert_table_part(ctx, self, stack, 0);
}

// ---------------------------------------------------------------- attributes by namespace

namespace {

// A string argument held in place while the call runs (bytes null for a
// null argument of a nullable one).
struct ArgText {
    ScriptString s = nullptr;
    const char *bytes = nullptr;
    int32_t length = 0;
    ~ArgText()
    {
        if (s) {
            Heap_Unlock(s);
            Script_ReleaseString(s, -1);
        }
    }
};
// 1, or 0 when the conversion ended the call.
int read_text(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int nullable, ArgText *out)
{
    ScriptString s = nullptr;
    if (nullable) {
        if (!DomBind_ArgStringOrNull(ctx, stack, n, &s))
            return 0;
    } else if (!(s = Script_ArgString(ctx, stack, n))) {
        return 0;
    }
    if (!s)
        return 1;
    // Held by a reference of its own: setting the result may drop the stack's.
    Script_ReleaseString(s, 1);
    Heap_Lock(s);
    out->s = s;
    out->bytes = Script_StringBytes(s);
    out->length = (int32_t)strnlen(out->bytes, (size_t)Script_StringLength(s));
    return 1;
}

// A qualified name split at its colon: the prefix's length (0 none) and
// the local name.
struct QualifiedName {
    int32_t prefix_length;
    const char *local;
    int32_t local_length;
};
// 1, or 0 after raising NAMESPACE_ERR (a prefix without a namespace, or
// nothing after the colon) or INVALID_CHARACTER_ERR (an empty name).
int split_qualified(ScriptContextHandle ctx, const ArgText &ns, const ArgText &qualified, QualifiedName *out)
{
    const char *colon =
        qualified.length ? (const char *)std::memchr(qualified.bytes, ':', (size_t)qualified.length) : nullptr;
    out->prefix_length = colon ? (int32_t)(colon - qualified.bytes) : 0;
    if (!ns.bytes && out->prefix_length > 0) {
        DomBind_ThrowException(ctx, DOM_NAMESPACE_ERR);
        return 0;
    }
    out->local = colon ? colon + 1 : qualified.bytes;
    out->local_length = colon ? qualified.length - out->prefix_length - 1 : qualified.length;
    if (out->local_length <= 0) {
        DomBind_ThrowException(ctx, colon ? DOM_NAMESPACE_ERR : DOM_INVALID_CHARACTER_ERR);
        return 0;
    }
    return 1;
}

// The tree's attribute of namespace (null or empty: none) and local name, or -1.
int32_t find_ns(PageDocument *pd, void *element, const ArgText &ns, const ArgText &local, const AttributeRecord **out)
{
    AttributeBlock *block = nullptr;
    int32_t i = Attr_FindQualified(&pd->tree, ((ElementNode *)element)->attributes, ns.length ? ns.bytes : nullptr,
                                   ns.length, local.bytes ? local.bytes : "", local.length, nullptr, nullptr, &block);
    *out = i >= 0 && block ? &block->records[i] : nullptr;
    return *out ? i : -1;
}


// The namespace (argument 0, or null) and the local name (argument 1) of
// the namespace forms: false when the call ended.
bool read_ns_local(ScriptContextHandle ctx, ScriptValueStack *stack, ArgText *ns, ArgText *local)
{
    return read_text(ctx, stack, 0, 1, ns) && read_text(ctx, stack, 1, 0, local);
}

// Takes the element's attribute of the namespace and local name out of the
// tree when it has one: 1 to go on, 0 when the call ended (paused, or out
// of memory). `object` is the script object whose origin acts.
int remove_tree_attr_ns(ScriptContextHandle ctx, int32_t object, PageDocument *pd, void *element, const ArgText &ns,
                        const ArgText &local)
{
    const AttributeRecord *r = nullptr;
    if (find_ns(pd, element, ns, local, &r) < 0)
        return 1;
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, object, &origin);
    int32_t status = Element_RemoveAttribute(pd, element, ns.length ? ns.bytes : nullptr, ns.length, local.bytes,
                                             local.length, &origin);
    if (status == ST_NOT_YET) {
        pause(ctx);
        return 0;
    }
    if (status != 0 && status != BIND_REFUSED) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    return 1;
}

// The Attr of that name in the element's map as the result, or null.
void answer_attr(ScriptContextHandle ctx, int32_t element, const ArgText &name)
{
    int32_t attr = DomAttrMap_AttributeNode(ctx, element, name.bytes, name.length);
    if (attr)
        Script_ReturnObject(ctx, attr);
    else
        answer_null(ctx);
}

// The start of the element methods that answer an Attr: too few arguments
// answer undefined, a `this` that is no element null. True to go on.
bool attr_call_ready(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t needed)
{
    if (args_given(stack) < needed) {
        answer_undefined(ctx);
        return false;
    }
    PageDocument *pd = nullptr;
    if (!element_of(ctx, self, &pd)) {
        answer_null(ctx);
        return false;
    }
    return true;
}

}  // namespace

void DomTree_GetAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    if (!element) {
        answer_null(ctx);
        return;
    }
    ArgText ns, local;
    if (!read_ns_local(ctx, stack, &ns, &local))
        return;
    const AttributeRecord *r = nullptr;
    if (find_ns(pd, element, ns, local, &r) < 0) {
        Script_ReturnString(ctx, "", 0);
        return;
    }
    return_attribute_value(ctx, &pd->tree, r);
}

void DomTree_HasAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    if (!element) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    ArgText ns, local;
    if (!read_ns_local(ctx, stack, &ns, &local))
        return;
    if (DomBind_HasAttributesObject(ctx, self)) {
        int32_t map = DomBind_AttributesObject(ctx, self), attr = 0;
        if (map && DomAttrMap_GetNamedItemNS(ctx, map, ns.bytes, ns.length, local.bytes, local.length, &attr) != 0)
            return;
        if (attr) {
            answer_bool(ctx, 1);
            return;
        }
    }
    const AttributeRecord *r = nullptr;
    answer_bool(ctx, find_ns(pd, element, ns, local, &r) >= 0);
}

void DomTree_SetAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 3) {
        answer_undefined(ctx);
        return;
    }
    ArgText ns, qualified;
    if (!read_text(ctx, stack, 0, 1, &ns) || !read_text(ctx, stack, 1, 0, &qualified))
        return;
    ScriptString value = Script_ArgString(ctx, stack, 2);
    if (!value)
        return;
    QualifiedName qn;
    if (!split_qualified(ctx, ns, qualified, &qn))
        return;
    const char *local = qn.local;
    int32_t prefix_length = qn.prefix_length, local_length = qn.local_length;
    Atom ns_atom = ns.length ? Atom_Intern(ns.bytes, ns.length, 0) : nullptr;
    Atom prefix = prefix_length ? Atom_Intern(qualified.bytes, prefix_length, 0) : nullptr;
    Atom local_atom = Atom_Intern(local, local_length, 0);
    int32_t status = BIND_NO_MEMORY;
    if ((!ns.length || ns_atom) && (!prefix_length || prefix) && local_atom)
        status = DomBind_SetAttrNS(ctx, self, ns_atom, prefix, local_atom, value);
    else
        Script_SetOutOfMemory(ctx);
    // A map kept beside the tree follows it: attributes without a
    // namespace by name, the others by namespace and local name.
    if (status == BIND_DONE && DomBind_HasAttributesObject(ctx, self)) {
        if (!ns.length) {
            ScriptValue v = Script_StringValue(value);
            if (!DomBind_AttrByName(ctx, self, local, local_length, &v, 0, 0))
                status = BIND_NO_MEMORY;
        } else {
            int32_t map = DomBind_AttributesObject(ctx, self);
            if (map && DomAttrMap_SetValueNS(ctx, map, ns_atom, prefix, local_atom, value) != 0)
                status = BIND_NO_MEMORY;
        }
    }
    Atom made[] = {ns_atom, prefix, local_atom};
    for (Atom a : made)
        if (a)
            Atom_AddRef(a, -1);
    if (status == BIND_DONE)
        answer_undefined(ctx);
}

void DomTree_RemoveAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    if (!element) {
        answer_undefined(ctx);
        return;
    }
    ArgText ns, local;
    if (!read_ns_local(ctx, stack, &ns, &local))
        return;
    if (!remove_tree_attr_ns(ctx, self, pd, element, ns, local))
        return;
    // The map's entries without a namespace are found by name, the others
    // by namespace and local name.
    if (DomBind_HasAttributesObject(ctx, self)) {
        if (!ns.length) {
            remove_map_entry(ctx, self, local.bytes, local.length);
        } else {
            int32_t map = DomBind_AttributesObject(ctx, self), removed = 0;
            if (map && DomAttrMap_RemoveNamedItemNS(ctx, map, ns.bytes, ns.length, local.bytes, local.length,
                                                    &removed) != 0)
                return;
            if (removed)
                Script_RefObject(engine_of(ctx), removed, -1);
        }
    }
    answer_undefined(ctx);
}

void DomTree_CreateElementNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ArgText ns, qualified;
    if (!read_text(ctx, stack, 0, 1, &ns) || !read_text(ctx, stack, 1, 1, &qualified))
        return;
    Atom prefix = nullptr, local = nullptr;
    if (qualified.bytes &&
        !DomBind_CheckQualifiedName(ns.bytes, ns.length, qualified.bytes, qualified.length, &prefix, &local)) {
        DomBind_ThrowException(ctx, DOM_NAMESPACE_ERR);
        return;
    }
    Tree_ReleaseAtom(prefix);
    Tree_ReleaseAtom(local);
    // The element is made by its qualified name, as createElement makes
    // one by its tag name (the name is no start-tag markup).
    int32_t obj = 0;
    void *node = nullptr;
    int32_t status = DomBind_CreateElementObject(ctx, self, qualified.bytes, qualified.length, &node, &obj);
    if (status == BIND_DONE)
        Script_ReturnObject(ctx, obj);
    else if (status != BIND_NO_MEMORY && status != BIND_BAD_ARGUMENT)
        answer_null(ctx);
}

// ---------------------------------------------------------------- select options

namespace {

// Interfaces of the elements a select takes.
constexpr int32_t kOptGroupInterface = 0x0120;   // HTMLOptGroupElement
constexpr int32_t kOptionInterface = 0x0121;     // HTMLOptionElement

// A decimal integer at the start of the text (blanks before it, a sign):
// 1 with it, 0 when there is none. Saturates rather than overflowing.
int parse_decimal(const char *text, int32_t length, int64_t *out)
{
    int32_t at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r'))
        at++;
    int negative = at < length && (text[at] == '-' || text[at] == '+') ? text[at++] == '-' : 0;
    if (at >= length || text[at] < '0' || text[at] > '9')
        return 0;
    int64_t value = 0;
    for (; at < length && text[at] >= '0' && text[at] <= '9'; at++)
        value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (text[at] - '0');
    *out = negative ? -value : value;
    return 1;
}

}  // namespace

void DomTree_SelectAdd(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t option = 0;
    if (DomBind_ArgHostObject(stack, 0, &option) != BIND_DONE || !option) {
        answer_undefined(ctx);
        return;
    }
    int32_t kind = DomBind_HostWords(engine, option).iface;
    if (kind != kOptionInterface && kind != kOptGroupInterface) {
        answer_undefined(ctx);
        return;
    }
    PageDocument *pd = nullptr, *option_pd = nullptr, *ref_pd = nullptr;
    void *select = element_of(ctx, self, &pd), *node = nullptr, *reference = nullptr;
    int32_t iface = IFACE_NONE;
    if (!select || !node_of(ctx, option, &option_pd, &node, &iface)) {
        answer_undefined(ctx);
        return;
    }
    ref_pd = pd;
    int32_t before = 0;
    if (args_given(stack) >= 2 && DomBind_ArgHostObject(stack, 1, &before) == BIND_DONE && before) {
        if (!node_of(ctx, before, &ref_pd, &reference, &iface)) {
            answer_undefined(ctx);
            return;
        }
    } else if (args_given(stack) >= 2) {
        ScriptValue arg;
        Script_ArgCopy(stack, 1, &arg);
        if (arg.type != SCRIPT_NULL && arg.type != SCRIPT_UNDEFINED) {
            int32_t index = 0;
            if (!arg_int32(ctx, stack, 1, &index))
                return;
            int64_t count = 0;
            if (index >= 0)
                reference = nth_descendant(&pd->tree, select, "option", nullptr, index, &count);
        }
    }
    if (option_pd != pd || ref_pd != pd) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return;
    }
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    int32_t status = PageDoc_InsertBefore(pd, select, reference, node, node, &origin);
    if (status == ST_INVALID) {
        DomBind_ThrowException(ctx, DOM_NOT_FOUND_ERR);
        return;
    }
    if (DomTree_EditDone(ctx, status))
        answer_undefined(ctx);
}

void DomTree_SelectRemove(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = nullptr;
    void *select = nullptr;
    ScriptString text = nullptr;
    if (!element_and_string(ctx, self, stack, &pd, &select, &text))
        return;
    int64_t index = -1;
    int parsed = with_text(text, [&](const char *bytes, int32_t length) { return parse_decimal(bytes, length, &index); });
    int64_t count = 0;
    void *option = parsed && index >= 0 ? nth_descendant(&pd->tree, select, "option", nullptr, index, &count) : nullptr;
    if (option) {
        OriginRecord origin;
        ScriptAdapter_ScriptOrigin(ctx, self, &origin);
        if (!DomTree_EditDone(ctx, PageDoc_RemoveChild(pd, Node_Parent(&pd->tree, option), option, option, &origin)))
            return;
    }
    answer_undefined(ctx);
}

// ---------------------------------------------------------------- Attr nodes

namespace {

// An Attr object of the document (no element): 1 set as the result, 0 ended.
void return_new_attr(ScriptContextHandle ctx, int32_t document, Atom ns, const char *prefix, int32_t prefix_length,
                     const char *local, int32_t local_length)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, document);
    Atom prefix_atom = prefix_length > 0 ? Atom_Intern(prefix, prefix_length, 0) : nullptr;
    Atom local_atom = Atom_Intern(local, local_length, 0);
    int32_t attr = 0;
    if ((prefix_length <= 0 || prefix_atom) && local_atom && words.db)
        attr = DomBind_WrapAttr(DomBind_Of(engine), ctx, words.record, document, ns, prefix_atom, local_atom,
                                words.db->empty_string);
    Tree_ReleaseAtom(prefix_atom);
    Tree_ReleaseAtom(local_atom);
    if (!attr) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_ReturnObject(ctx, attr);
}

// `this` as a document object: 1, or 0 with TypeError raised.
int is_document_object(ScriptContextHandle ctx, int32_t self)
{
    PageDocument *pd = nullptr;
    void *root = nullptr;
    int32_t iface = IFACE_NONE;
    if (!node_of(ctx, self, &pd, &root, &iface) || !pd || root != pd->tree.heap.root ||
        !DomBind_IsA(DomBind_Of(engine_of(ctx)), IFACE_DOCUMENT, iface)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    return 1;
}

}  // namespace

void DomTree_CreateAttribute(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (!is_document_object(ctx, self))
        return;
    ArgText name;
    if (!read_text(ctx, stack, 0, 0, &name))
        return;
    if (name.length <= 0) {
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
        return;
    }
    return_new_attr(ctx, self, nullptr, nullptr, 0, name.bytes, name.length);
}

void DomTree_CreateAttributeNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (!is_document_object(ctx, self))
        return;
    ArgText ns, qualified;
    if (!read_text(ctx, stack, 0, 1, &ns) || !read_text(ctx, stack, 1, 0, &qualified))
        return;
    QualifiedName qn;
    if (!split_qualified(ctx, ns, qualified, &qn))
        return;
    const char *local = qn.local;
    int32_t prefix_length = qn.prefix_length, local_length = qn.local_length;
    Atom ns_atom = ns.length ? Atom_Intern(ns.bytes, ns.length, 0) : nullptr;
    if (ns.length && !ns_atom) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    return_new_attr(ctx, self, ns_atom, qualified.bytes, prefix_length, local, local_length);
    Tree_ReleaseAtom(ns_atom);
}

void DomTree_GetAttributeNode(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (!attr_call_ready(ctx, self, stack, 1))
        return;
    ArgText name;
    if (!read_text(ctx, stack, 0, 0, &name))
        return;
    if (!DomBind_AttributesOf(ctx, self, nullptr))
        return;   // the map could not be made (the context says why)
    answer_attr(ctx, self, name);
}

void DomTree_SetAttributeNode(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptValue out = Script_Null();
    if (DomBind_SetAttrNode(ctx, self, stack, &out))
        Script_SetResult(ctx, &out);
}

// Takes the Attr of that name out of the tree and the map when the map
// holds that very object: BIND_DONE, or another answer with the context
// holding why (NOT_FOUND_ERR raised, paused, out of memory). The Attr gets
// a reference the caller drops.
static int32_t remove_attr_node(ScriptContextHandle ctx, int32_t self, PageDocument *pd, void *element, int32_t attr,
                                const char *name, int32_t length)
{
    Script_RefObject(engine_of(ctx), attr, 1);   // held while it leaves the map
    if (length <= 0 || DomAttrMap_AttributeNode(ctx, self, name, length) != attr) {
        DomBind_ThrowException(ctx, DOM_NOT_FOUND_ERR);
        return BIND_ABSENT;
    }
    // The tree first: a call the document puts off leaves both as they were.
    OriginRecord origin;
    ScriptAdapter_ScriptOrigin(ctx, self, &origin);
    int32_t status = Element_RemoveAttribute(pd, element, nullptr, 0, name, length, &origin);
    if (status == ST_NOT_YET) {
        pause(ctx);
        return BIND_PENDING;
    }
    if (status != 0 && status != BIND_REFUSED) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    remove_map_entry(ctx, self, name, length);
    return BIND_DONE;
}

void DomTree_RemoveAttributeNode(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue arg = Script_Undefined();
    if (args_given(stack) > 0)
        Script_ArgCopy(stack, 0, &arg);
    if (arg.type == SCRIPT_UNDEFINED || arg.type == SCRIPT_NULL) {
        answer_null(ctx);
        return;
    }
    PageDocument *pd = nullptr, *attr_pd = nullptr;
    void *element = element_of(ctx, self, &pd);
    int32_t attr = arg.type == SCRIPT_OBJECT ? arg.index : 0;
    int32_t owner = 0;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString value = nullptr;
    if (!element || !attr || !DomBind_AttrKey(engine, attr, &owner, &ns, &prefix, &local, &value) || !local) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    if (!DomBind_ObjectDocument(engine, attr, &attr_pd) || attr_pd != pd) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return;
    }
    if (!DomBind_AttributesOf(ctx, self, nullptr))
        return;
    // The name is held in place by a reference of its own while the map
    // and the tree allocate.
    Atom_AddRef(local, 1);
    Heap_Lock(local);
    int32_t status = remove_attr_node(ctx, self, pd, element, attr, Atom_Text(local), Atom_Length(local));
    Heap_Unlock(local);
    Atom_AddRef(local, -1);
    if (status == BIND_DONE)
        Script_ReturnObject(ctx, attr);
    Script_RefObject(engine, attr, -1);
}

// ---------------------------------------------------------------- the attribute map's methods

namespace {

// The element whose attribute map `this` is: its object, 0 when `this` is
// a map of no element (the result is then null), or -1 with TypeError
// raised when `this` is no attribute map.
int32_t map_element(ScriptContextHandle ctx, int32_t self)
{
    HostWords words = DomBind_HostWords(engine_of(ctx), self);
    if (words.iface != IFACE_NAMED_NODE_MAP) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return -1;
    }
    const WrapperEntry *entry = (const WrapperEntry *)words.entry;
    int32_t element = entry ? (int32_t)entry->key[0] : 0;
    return element && DomBind_AttributesObject(ctx, element) == self ? element : 0;
}

// The element of a map whose method reads `needed` arguments, or 0 when
// the call ended (null answered for a map without its element or for
// missing arguments).
int32_t map_call_element(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t needed)
{
    int32_t element = map_element(ctx, self);
    if (element < 0)
        return 0;
    if (!element || args_given(stack) < needed) {
        answer_null(ctx);
        return 0;
    }
    return element;
}

}  // namespace

void DomTree_GetNamedItem(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t element = map_call_element(ctx, self, stack, 1);
    ArgText name;
    if (element && read_text(ctx, stack, 0, 0, &name))
        answer_attr(ctx, element, name);
}

void DomTree_SetNamedItem(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t element = map_element(ctx, self);
    if (element < 0)
        return;
    if (!element) {
        answer_null(ctx);
        return;
    }
    ScriptValue out = Script_Null();
    if (DomBind_SetAttrNode(ctx, element, stack, &out))
        Script_SetResult(ctx, &out);
}

void DomTree_RemoveNamedItem(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t element = map_element(ctx, self);
    if (element < 0)
        return;
    PageDocument *pd = nullptr;
    void *node = element ? element_of(ctx, element, &pd) : nullptr;
    if (!node) {
        answer_null(ctx);
        return;
    }
    ArgText name;
    if (!read_text(ctx, stack, 0, 0, &name))
        return;
    int32_t attr = DomAttrMap_AttributeNode(ctx, element, name.bytes, name.length);
    if (!attr) {
        DomBind_ThrowException(ctx, DOM_NOT_FOUND_ERR);
        return;
    }
    int32_t status = remove_attr_node(ctx, element, pd, node, attr, name.bytes, name.length);
    if (status == BIND_DONE)
        Script_ReturnObject(ctx, attr);
    Script_RefObject(engine, attr, -1);
}

// ---------------------------------------------------------------- namespace forms of the attribute look-ups

namespace {

// The Attr of the namespace and local name in the element's map (made when
// needed): 1 with *attr (0 none), or 0 when the call ended (the context
// says why).
int map_attr_ns(ScriptContextHandle ctx, int32_t element, const ArgText &ns, const ArgText &local, int32_t *attr)
{
    *attr = 0;
    if (!DomBind_AttributesOf(ctx, element, nullptr))
        return 0;
    int32_t map = DomBind_AttributesObject(ctx, element);
    return !map || DomAttrMap_GetNamedItemNS(ctx, map, ns.bytes, ns.length, local.bytes, local.length, attr) == 0;
}

// As map_attr_ns, with the namespace (argument 0, or null) and the local
// name (argument 1) read first.
int map_attr_ns_args(ScriptContextHandle ctx, int32_t element, ScriptValueStack *stack, ArgText *ns, ArgText *local,
                     int32_t *attr)
{
    return read_ns_local(ctx, stack, ns, local) && map_attr_ns(ctx, element, *ns, *local, attr);
}

}  // namespace

namespace {

// The Attr of the element's map named by namespace (argument 0) and local
// name (argument 1) as the result, or null.
void answer_attr_ns(ScriptContextHandle ctx, int32_t element, ScriptValueStack *stack)
{
    ArgText ns, local;
    int32_t attr = 0;
    if (!map_attr_ns_args(ctx, element, stack, &ns, &local, &attr))
        return;
    if (attr)
        Script_ReturnObject(ctx, attr);
    else
        answer_null(ctx);
}

}  // namespace

void DomTree_GetAttributeNodeNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (attr_call_ready(ctx, self, stack, 2))
        answer_attr_ns(ctx, self, stack);
}

void DomTree_GetNamedItemNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t element = map_call_element(ctx, self, stack, 2);
    if (element)
        answer_attr_ns(ctx, element, stack);
}

void DomTree_RemoveNamedItemNS(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t element = map_element(ctx, self);
    if (element < 0)
        return;
    PageDocument *pd = nullptr;
    void *node = element ? element_of(ctx, element, &pd) : nullptr;
    if (!node || args_given(stack) < 2) {
        answer_null(ctx);
        return;
    }
    ArgText ns, local;
    int32_t attr = 0;
    if (!map_attr_ns_args(ctx, element, stack, &ns, &local, &attr))
        return;
    if (!attr) {
        DomBind_ThrowException(ctx, DOM_NOT_FOUND_ERR);
        return;
    }
    // The tree first: a call the document puts off leaves both as they
    // were. The tree's attribute is the one of the same namespace and
    // local name, so that a same-named attribute of another namespace stays.
    if (!remove_tree_attr_ns(ctx, element, pd, node, ns, local))
        return;
    int32_t map = DomBind_AttributesObject(ctx, element), removed = 0;
    if (!map || DomAttrMap_RemoveNamedItemNS(ctx, map, ns.bytes, ns.length, local.bytes, local.length, &removed) != 0)
        return;
    if (removed) {
        Script_ReturnObject(ctx, removed);
        Script_RefObject(engine, removed, -1);
    } else {
        DomBind_ThrowException(ctx, DOM_NOT_FOUND_ERR);
    }
}

int DomTree_EditDone(ScriptContextHandle ctx, int32_t status)
{
    switch (status) {
    case 0:
        return 1;
    case ST_NOT_YET:
        pause(ctx);
        return 0;
    case ST_INVALID:
        DomBind_ThrowException(ctx, DOM_HIERARCHY_REQUEST_ERR);
        return 0;
    default:
        Script_SetOutOfMemory(ctx);
        return 0;
    }
}
