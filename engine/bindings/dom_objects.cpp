// dom_objects.cpp: from a script object back to its native things: the
// node, the document, the frame, the layout record; and the comparison of
// origins.
//
// A host object is live while its class is the node-object row and its
// binding record is live (the frame's document not gone). Collections and
// Attr nodes reach their node through their owner object's entry.
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/markup/names.h"
#include "engine/markup/html_vocabulary.h"

#include "engine/bindings/bindings.h"

namespace {

// The entry word is cast without a check, so a null entry passes through and callers test the
// result before reading it.
const WrapperEntry *entry_of(const HostWords &words) { return (const WrapperEntry *)words.entry; }

// Record number 0 means no record and counts as not live, the same answer as for a lookup that
// finds nothing.
int record_live(DomBinding *binding, int32_t record)
{
    BindingRecord *r = record ? DomBind_Record(binding, record) : nullptr;
    return r && !(r->flags & RECORD_DOCUMENT_GONE);
}

// The node of an entry: kind 4 its own, kind 5 (style) and 6 (Attr) and
// 11 to 13 (collections) their owner object's, followed once.
void *entry_node(ScriptEngine *engine, const WrapperEntry *e, int follow)
{
    if (!e)
        return nullptr;
    switch (e->kind) {
    case WRAP_NODE:
        return (void *)e->key[0];
    case WRAP_STYLE: case WRAP_ATTR: case WRAP_COLLECTION: case WRAP_COLLECTION_NS: case WRAP_COLLECTION_NAME: {
        // Zero is refused along with the negative values, since the key is used as an object
        // number just below.
        if (!follow || e->key[0] <= 0)   // below 0: a detached Attr
            return nullptr;
        HostWords owner = DomBind_HostWords(engine, (int32_t)e->key[0]);
        const WrapperEntry *oe = entry_of(owner);
        // The owner must itself be a node entry. An owner of another kind gives null instead of a
        // second hop, so a lookup cannot loop through owners.
        return oe && oe->kind == WRAP_NODE ? (void *)oe->key[0] : nullptr;
    }
    default:
        return nullptr;
    }
}

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// Whether an InterfaceId derives from ancestor, following the interface
// records' parents.
int derives_from(const DomBinding *binding, int32_t iface, int32_t ancestor)
{
    for (int32_t steps = 0; iface != IFACE_NONE && steps < PROTOTYPE_CHAIN_MAX; steps++) {
        if (iface == ancestor)
            return 1;
        int32_t g = Iface_Group(iface), m = Iface_Member(iface);
        // The group number is checked against both the count in use and the table's room before it
        // indexes the table; an unknown group ends the search with 0.
        if (g >= binding->group_count || g >= IFACE_GROUP_ROOM)
            return 0;
        const InterfaceGroup &group = binding->groups[g];
        if (!group.records || m >= group.member_count || group.stride <= 0)
            return 0;
        // Groups can have records of different sizes, so the address is worked out in bytes from
        // the group's own stride: member 3 with a stride of 24 lies 72 bytes in. The product is
        // taken in 64 bits so that it cannot overflow.
        iface = ((const InterfaceRecord *)((const char *)group.records + (int64_t)m * group.stride))->parent;
    }
    return 0;
}

}  // namespace

// The class is compared by address before the host words are read, so an object of another class,
// the proxy class included, is turned away without its record being looked up.
int DomBind_IsLiveNodeObject(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    if (!binding || !obj || Script_ObjectClass(engine, obj) != &binding->node_class)
        return 0;
    return record_live(binding, DomBind_HostWords(engine, obj).record);
}

// The output is cleared first and stays null on failure. A live record that yields no document
// also counts as failure, so a result of 1 guarantees a usable pointer.
int DomBind_ObjectDocument(ScriptEngine *engine, int32_t obj, PageDocument **document_out)
{
    *document_out = nullptr;
    if (!DomBind_IsLiveNodeObject(engine, obj))
        return 0;
    *document_out = DomBind_RecordDocument(DomBind_Of(engine), DomBind_HostWords(engine, obj).record);
    return *document_out != nullptr;
}

// Success needs both a document and a node. When only the node is missing, the result is 0 but
// document_out has already been filled, so callers must go by the return value and not by that
// pointer.
int DomBind_ObjectNode(ScriptEngine *engine, int32_t obj, PageDocument **document_out, void **node_out)
{
    *node_out = nullptr;
    if (!DomBind_ObjectDocument(engine, obj, document_out))
        return 0;
    HostWords words = DomBind_HostWords(engine, obj);
    const WrapperEntry *e = entry_of(words);
    void *node = entry_node(engine, e, 1);
    if (!node)
        return 0;
    *node_out = node;
    return 1;
}

// Adds an interface test to DomBind_ObjectNode: a style or collection object also resolves to a
// node, namely its owner's, and passes only if its own interface derives from IFACE_NODE. db_out
// and iface_out may be null, and both are left untouched on failure.
int DomBind_ObjectNodeChecked(ScriptEngine *engine, int32_t obj, PageDocument **document_out, void **node_out,
                              DocumentBinding **db_out, int32_t *iface_out)
{
    if (!DomBind_ObjectNode(engine, obj, document_out, node_out))
        return 0;
    HostWords words = DomBind_HostWords(engine, obj);
    if (!derives_from(DomBind_Of(engine), words.iface, IFACE_NODE))
        return 0;
    if (db_out)
        *db_out = words.db;
    if (iface_out)
        *iface_out = words.iface;
    return 1;
}

// Gives the run of siblings that an insertion would move: a fragment's children, or the single
// node as both first and last. An empty fragment succeeds with both ends null, so callers must
// allow for a run with nothing in it.
int DomBind_InsertableNodes(ScriptEngine *engine, int32_t obj, PageDocument **document_out, void **first_out,
                            void **last_out)
{
    *first_out = *last_out = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!DomBind_ObjectNodeChecked(engine, obj, document_out, &node, nullptr, &iface))
        return 0;
    // An Attr resolves to its owner's node, so without this test the owner element would be
    // offered for insertion in place of the Attr.
    if (iface == IFACE_ATTR)
        return 0;
    if (iface == IFACE_DOCUMENT_FRAGMENT) {
        NodeHeader *h = NodeHeap_Header(&(*document_out)->tree.heap, node);
        // The last child is read from the first child's prev link, which avoids walking the list;
        // prev is therefore not null at the head of a child list.
        void *first = h->first_child;
        *first_out = first;
        *last_out = first ? NodeHeap_Header(&(*document_out)->tree.heap, first)->prev : nullptr;
        return 1;
    }
    *first_out = *last_out = node;
    return 1;
}

// Does not test whether the object is live, unlike DomBind_ObjectNode, and gives null for
// collections even though they have an owner.
void *DomBind_ObjectOwnerNode(ScriptEngine *engine, int32_t obj)
{
    const WrapperEntry *e = entry_of(DomBind_HostWords(engine, obj));
    if (!e)
        return nullptr;
    if (e->kind == WRAP_NODE)
        return (void *)e->key[0];
    if (e->kind == WRAP_STYLE || e->kind == WRAP_ATTR)
        return entry_node(engine, e, 1);
    return nullptr;
}

// BIND_DONE does not promise a layout: a text node, or an element that fails the test below,
// leaves layout_out null. The view is null too when the document has no holder or the holder has
// no frame.
int32_t DomBind_NodeLayout(ScriptEngine *engine, int32_t obj, PageView **view_out, void **layout_out)
{
    *view_out = nullptr;
    *layout_out = nullptr;
    PageDocument *document = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &document, &node))
        return BIND_NOT_APPLICABLE;
    // Tested before any layout field is read; a pending node returns with both outputs still null.
    if (PageDoc_NodePendingLayout(document, node))
        return BIND_PENDING;
    DocumentFrame *frame = document->holder ? document->holder->frame : nullptr;
    *view_out = frame ? &frame->page_view : nullptr;
    if (Node_Type(node) == NODE_ELEMENT && Node_ElementEntry(node, nullptr) &&
        QName_Index(&((ElementNode *)node)->name) >= HTML_VOCABULARY)
        *layout_out = ((ElementNode *)node)->layout;
    return BIND_DONE;
}

// Differs from DomBind_NodeLayout in three ways: it gives the holder's layout view, takes the
// layout of any element without the name test, and flags the context to pause when layout is
// pending.
int32_t DomBind_NodeLayoutView(ScriptContextHandle ctx, int32_t obj, void **layout_view_out, void **layout_out)
{
    ScriptEngine *engine = engine_of(ctx);
    *layout_view_out = nullptr;
    *layout_out = nullptr;
    PageDocument *document = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine, obj, &document, &node))
        return BIND_NOT_APPLICABLE;
    if (PageDoc_NodePendingLayout(document, node)) {
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
        return BIND_PENDING;
    }
    *layout_view_out = document->holder ? document->holder->layout_view : nullptr;
    if (Node_Type(node) == NODE_ELEMENT)
        *layout_out = ((ElementNode *)node)->layout;
    else if (node == document->tree.heap.root) {
        // The document's main root: the layout record of its root element.
        for (void *child = NodeHeap_Header(&document->tree.heap, node)->first_child; child;
             child = NodeHeap_Header(&document->tree.heap, child)->next)
            if (Node_Type(child) == NODE_ELEMENT) {
                *layout_out = ((ElementNode *)child)->layout;
                // Stops at the first element child, so comments or other nodes ahead of the root
                // element are skipped.
                break;
            }
    }
    return BIND_DONE;
}

int DomBind_HasAttributesObject(ScriptContextHandle ctx, int32_t obj)
{
    return DomBind_AttributesObject(ctx, obj) != 0;
}

// Only reports an attributes object that already exists; nothing is created here, and 0 means
// there is none.
int32_t DomBind_AttributesObject(ScriptContextHandle ctx, int32_t obj)
{
    const WrapperEntry *e = entry_of(DomBind_HostWords(engine_of(ctx), obj));
    if (!e || e->kind != WRAP_NODE)
        return 0;
    const WrapperEntry *coll = (const WrapperEntry *)e->extra[0];
    return coll ? coll->object : 0;
}

// The arguments of a native's call (the stack's argument_count word
// counts those of the next call from the frame, not these).
static int32_t arguments_given(ScriptValueStack *stack)
{
    ScriptValue *values = nullptr;
    int32_t n = Script_ArgArray(stack, &values);
    Script_ArgRelease(stack);
    return n;
}

// A script null is a valid answer, BIND_DONE with object 0, while a missing argument or an object
// that is not live is BIND_NOT_APPLICABLE. With two arguments given, index 2 is missing.
int32_t DomBind_ArgHostObject(ScriptValueStack *stack, int32_t index, int32_t *obj_out)
{
    *obj_out = 0;
    if (index < 0 || index >= arguments_given(stack))
        return BIND_NOT_APPLICABLE;
    ScriptValue value;
    Script_ArgCopy(stack, index, &value);
    if (value.type == SCRIPT_NULL)
        return BIND_DONE;
    if (value.type != SCRIPT_OBJECT || !DomBind_IsLiveNodeObject(value.engine, value.index))
        return BIND_NOT_APPLICABLE;
    *obj_out = value.index;
    return BIND_DONE;
}

// A result of 1 with a null string means the script passed null; a result of 0 means no string
// could be had. The null must be caught before the conversion to keep these two apart.
int DomBind_ArgStringOrNull(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t index, ScriptString *out)
{
    *out = nullptr;
    if (index >= 0 && index < arguments_given(stack)) {
        ScriptValue value;
        Script_ArgCopy(stack, index, &value);
        if (value.type == SCRIPT_NULL)
            return 1;
    }
    *out = Script_ArgString(ctx, stack, index);
    return *out != nullptr;
}

// Accepts node and proxy objects alike and tests RECORD_WINDOW_GONE, not RECORD_DOCUMENT_GONE, so
// a record whose document is gone can still lead to its frame.
int DomBind_ObjectFrame(ScriptEngine *engine, int32_t obj, DocumentFrame **frame_out)
{
    *frame_out = nullptr;
    DomBinding *binding = DomBind_Of(engine);
    const ScriptClass *cls = obj ? Script_ObjectClass(engine, obj) : nullptr;
    if (!binding || (cls != &binding->node_class && cls != &binding->proxy_class))
        return 0;
    BindingRecord *r = DomBind_Record(binding, DomBind_HostWords(engine, obj).record);
    if (!r || (r->flags & RECORD_WINDOW_GONE))
        return 0;
    *frame_out = r->frame;
    return r->frame != nullptr;
}

// The class is not tested here. A frame whose view is not yet prepared gives BIND_PENDING while a
// load is current, and BIND_NOT_APPLICABLE otherwise; frame_out is set only with BIND_DONE.
int32_t DomBind_ProxyFrame(ScriptEngine *engine, int32_t obj, DocumentFrame **frame_out)
{
    *frame_out = nullptr;
    DomBinding *binding = DomBind_Of(engine);
    if (!binding || !obj)
        return BIND_NOT_APPLICABLE;
    BindingRecord *r = DomBind_Record(binding, DomBind_HostWords(engine, obj).record);
    if (!r || (r->flags & RECORD_WINDOW_GONE) || !r->frame)
        return BIND_NOT_APPLICABLE;
    DocumentFrame *frame = r->frame;
    if (frame->state_flags & FRAME_VIEW_PREPARED) {
        *frame_out = frame;
        return BIND_DONE;
    }
    if (frame->current_load)
        return BIND_PENDING;
    return BIND_NOT_APPLICABLE;
}

// Compares the whole texts without parsing them, so both must already be bare origins. Two null
// atoms are not the same origin.
int DomBind_SameOrigin(Atom a, Atom b)
{
    if (!a || !b)
        return 0;
    if (a == b)
        return 1;
    int32_t la = Atom_Length(a), lb = Atom_Length(b);
    if (la != lb)
        return 0;
    // Scheme and host compare without case; the port exactly (the origin
    // text is made normalised, so this is a plain caseless compare).
    const char *ta = Atom_Text(a), *tb = Atom_Text(b);
    for (int32_t i = 0; i < la; i++) {
        unsigned char x = (unsigned char)ta[i], y = (unsigned char)tb[i];
        // Only A to Z is folded, by adding 32, so 'H' (72) becomes 'h' (104); digits, punctuation
        // and bytes above 127 must match exactly.
        if (x >= 'A' && x <= 'Z')
            x = (unsigned char)(x + 32);
        if (y >= 'A' && y <= 'Z')
            y = (unsigned char)(y + 32);
        if (x != y)
            return 0;
    }
    return 1;
}
