// dom_collect.cpp: what the collector asks of the DOM binding's wrappers:
// which wrappers are roots, what a live wrapper keeps alive, and what a
// dying one lets go.
//
// A node wrapper is a root while its document holds the node. The
// wrappers of a subtree taken out of the document form a ring (each marks
// the next wrapped node of the subtree in document order), so they live
// and die together; the first of them finalized cuts the others loose and
// parks the subtree under the document's removal root, where the
// document's own freeing of detached nodes finds no wrapper left and
// frees it. A standalone document (an XML response) is treated as one
// detached tree: its wrappers live while one of them is reachable.
//
// A young pass does not scan long-lived objects, so a ring can look dead
// from a young member while an old member is alive. A dying wrapper whose
// subtree still has a marked (surviving) wrapper therefore only takes its
// own entry away and cuts nothing loose.
#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"

namespace {

// Nodes walked at most by one ring step or one subtree release: a bound on
// a corrupt tree, far above any page's node count.
constexpr int64_t SUBTREE_WALK_MAX = (int64_t)1 << 26;
// Items of a collection's cached list followed at most.
constexpr int64_t COLLECTION_ITEMS_MAX = (int64_t)1 << 24;
// NodeData records of one holder followed at most.
constexpr int32_t HANDLER_RECORDS_MAX = 1 << 16;
// The extra word of a node entry naming its "attributes" collection's entry.
constexpr int NODE_ATTRIBUTES_WORD = 0;
// The extra word of a collection entry holding its cached item list.
constexpr int COLLECTION_ITEMS_WORD = 1;

// The entry of a host object that its view's hash still names for it.
WrapperEntry *own_entry(ScriptEngine *engine, int32_t obj, HostWords *words_out)
{
    HostWords words = DomBind_HostWords(engine, obj);
    if (words_out)
        *words_out = words;
    WrapperEntry *e = (WrapperEntry *)words.entry;
    return words.db && e && e->object == obj ? e : nullptr;
}

// A live record (the frame's document not gone), or null.
BindingRecord *live_record(DomBinding *binding, int32_t record)
{
    BindingRecord *r = record ? DomBind_Record(binding, record) : nullptr;
    return r && !(r->flags & RECORD_DOCUMENT_GONE) ? r : nullptr;
}

// The next node after node in document order inside the subtree of top,
// or null past its last node.
void *next_in_subtree(DocumentTree *tree, void *top, void *node)
{
    if (void *child = Node_FirstChild(tree, node))
        return child;
    for (void *n = node; n && n != top; n = Node_Parent(tree, n))
        if (void *next = Node_Next(tree, n))
            return next;
    return nullptr;
}

// The top of the tree a node lies in: its main root, or the top node of a
// subtree (parked under an extra root, or not linked at all).
void *subtree_top(DocumentTree *tree, void *node, bool *main_tree)
{
    void *top = nullptr, *root = nullptr;
    Node_TopAncestor(tree, node, &top, &root);
    *main_tree = root && root == tree->heap.root;
    return top ? top : node;
}

bool has_children(DocumentTree *tree, void *root) { return root && Node_FirstChild(tree, root) != nullptr; }

// The node entry of a node under a record (taken as a node, or as the
// document object when that is asked), or null.
WrapperEntry *node_entry(DocumentBinding *db, void *node, int32_t record, int16_t key_flag)
{
    WrapperEntry key{};
    key.kind = WRAP_NODE;
    key.key_flag = key_flag;
    key.key[0] = (intptr_t)node;
    key.key[1] = record;
    return DomBind_FindEntry(db, &key);
}

// Takes an entry out of its view's hash chain; 1 when it was there.
int unlink_entry(DocumentBinding *db, WrapperEntry *entry)
{
    if (!db->buckets || db->bucket_count <= 0)
        return 0;
    uint32_t bucket = DomBind_EntryHash(entry) % (uint32_t)db->bucket_count;
    uint32_t *link = &db->buckets[bucket];
    for (int64_t guard = 0; *link && guard <= (int64_t)db->entry_count; guard++) {
        uint32_t id = *link;
        WrapperEntry *e =
            (WrapperEntry *)(db->entries.pages.pointers[id >> HEAP_PAGE_SHIFT] + (id & (HEAP_PAGE_SIZE - 1)));
        if (e == entry) {
            *link = e->link;
            e->link = 0;
            db->entry_count--;
            return 1;
        }
        link = &e->link;
    }
    return 0;
}

// Releases an entry's references, takes it out of the hash and frees it.
void drop_entry(DocumentBinding *db, ScriptEngine *engine, WrapperEntry *entry)
{
    DomBind_ReleaseKey(engine, entry);
    unlink_entry(db, entry);
    NodeHeap_FreeRaw(&db->entries, entry);
}

// 1 when the object survives the pass that is sweeping (its mark is set).
int still_marked(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    if (!record)
        return 0;
    int marked = record->mark ? 1 : 0;
    Script_UnlockObject(engine, obj);
    return marked;
}

// The event-handler holder (the focus item of the layout record) of a
// node, or of the document's root element for none.
FocusItem *handler_holder(PageDocument *document, void *node)
{
    if (!document)
        return nullptr;
    DocumentTree *tree = &document->tree;
    if (!node) {
        for (void *child = tree->heap.root ? Node_FirstChild(tree, tree->heap.root) : nullptr; child;
             child = Node_Next(tree, child))
            if (Node_Type(child) == NODE_ELEMENT) {
                node = child;
                break;
            }
    }
    if (!node || Node_Type(node) != NODE_ELEMENT)
        return nullptr;
    RecordNode *record = (RecordNode *)((ElementNode *)node)->layout;
    return record ? (FocusItem *)record->focus : nullptr;
}

// Calls each for every live handler record (kinds 7 and 8) under the holder.
template <typename Each>
void each_handler(PageView *view, FocusItem *holder, Each each)
{
    if (!view || !holder || !view->heap.pages.pointers)
        return;
    int32_t seen = 0;
    for (NodeData *r = (NodeData *)NodeHeap_Header(&view->heap, holder)->first_child; r && seen < HANDLER_RECORDS_MAX;
         r = (NodeData *)NodeHeap_Header(&view->heap, r)->next, seen++) {
        if ((r->kind == NODE_DATA_TEXT || r->kind == NODE_DATA_LISTENER) && !(r->flags & ND_REMOVED))
            each(r);
    }
}

// The function object a handler record holds, 0 none.
int32_t handler_function(const NodeData *r)
{
    return (r->flags & ND_LOCKED) && r->value2 > 0 && r->value2 <= INT32_MAX ? (int32_t)r->value2 : 0;
}

// Forgets what a dying node's handler records hold: the script's function
// and, for a handler property, its text.
void clear_handlers(PageView *view, PageDocument *document, void *node)
{
    each_handler(view, handler_holder(document, node), [&](NodeData *r) {
        if (r->kind == NODE_DATA_TEXT) {
            NodeData_ReplaceText(view, r, 0);
        } else {
            r->value2 = 0;
            r->flags = (uint16_t)((r->flags & ~ND_LOCKED) | ND_REMOVED);
        }
    });
}

PageView *document_view(PageDocument *document)
{
    DocumentFrame *frame = document && document->holder ? document->holder->frame : nullptr;
    return frame ? &frame->page_view : nullptr;
}

// The node a wrapper of kinds 5, 6 and 11 to 13 stands for (its owner's
// node), with the owner's record; null when the owner is no node wrapper.
void *owner_node(ScriptEngine *engine, const WrapperEntry *e, int32_t *record_out)
{
    HostWords owner;
    if (e->key[0] <= 0)   // a detached Attr
        return nullptr;
    const WrapperEntry *oe = own_entry(engine, (int32_t)e->key[0], &owner);
    if (!oe || oe->kind != WRAP_NODE)
        return nullptr;
    *record_out = owner.record;
    return (void *)oe->key[0];
}

// The root answer for a node under a record: held nodes of a live record.
int node_rooted(DomBinding *binding, int32_t record, void *node)
{
    BindingRecord *r = live_record(binding, record);
    if (!r)
        return 0;
    PageDocument *document = DomBind_RecordDocument(binding, record);
    if (!document)
        return 1;   // a live record whose document is not known yet: nothing to judge by, keep it
    return DomBind_NodeHeld(document, node, (r->flags & RECORD_STANDALONE) ? 1 : 0);
}

}  // namespace

int DomBind_NodeHeld(PageDocument *document, void *node, int standalone)
{
    if (!document || !node)
        return 0;
    if (standalone)
        return PageDoc_NodePending(document, node);
    DocumentTree *tree = &document->tree;
    if (!has_children(tree, tree->creation_root) && !has_children(tree, tree->removal_root))
        return 1;
    bool main_tree = false;
    subtree_top(tree, node, &main_tree);
    if (main_tree)
        return 1;
    return PageDoc_NodePending(document, node);
}

int DomBind_IsHostRoot(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    HostWords words;
    const WrapperEntry *e = binding ? own_entry(engine, obj, &words) : nullptr;
    if (!e)
        return 0;
    const ScriptClass *cls = Script_ObjectClass(engine, obj);
    if (cls == &binding->proxy_class) {
        BindingRecord *r = DomBind_Record(binding, words.record);
        return r && !(r->flags & RECORD_WINDOW_GONE) ? 1 : 0;
    }
    if (words.record && !live_record(binding, words.record))
        return 0;
    switch (e->kind) {
    case WRAP_NODE:
        return node_rooted(binding, words.record, (void *)e->key[0]);
    case WRAP_STYLE: case WRAP_ATTR: case WRAP_COLLECTION: case WRAP_COLLECTION_NS: case WRAP_COLLECTION_NAME: {
        int32_t record = 0;
        void *node = owner_node(engine, e, &record);
        if (!node) {
            // A collection of a window or document-less owner lives as the
            // other kinds do; an Attr or style object without an element
            // lives by reachability.
            return e->kind >= WRAP_COLLECTION ? 1 : 0;
        }
        return node_rooted(binding, record, node);
    }
    default:
        return 1;
    }
}

int32_t DomBind_FindNodeWrapper(DocumentBinding *db, void *node, int32_t record, int root)
{
    if (!db || !node)
        return 0;
    WrapperEntry *e = node_entry(db, node, record, (int16_t)(root ? WRAP_KEY_DOCUMENT : 0));
    return e ? e->object : 0;
}

void DomBind_MarkSubtreeRing(DocumentBinding *db, ScriptEngine *engine, DocumentTree *tree, void *node,
                             int32_t record, int standalone)
{
    if (!db || !tree || !node)
        return;
    bool main_tree = false;
    void *top = subtree_top(tree, node, &main_tree);
    if (!standalone) {
        if (main_tree)
            return;
        if (!has_children(tree, tree->creation_root) && !has_children(tree, tree->removal_root) &&
            Node_Parent(tree, top) != nullptr)
            return;   // no detached nodes: every wrapper is a root anyway
    }
    // The next wrapped node after this one, wrapping round at the top; the
    // walk ends at the node itself when it is the only one.
    void *n = node;
    for (int64_t steps = 0; steps < SUBTREE_WALK_MAX; steps++) {
        n = next_in_subtree(tree, top, n);
        if (!n)
            n = top;
        if (n == node)
            return;
        for (int16_t flag : {(int16_t)0, (int16_t)WRAP_KEY_DOCUMENT}) {
            if (WrapperEntry *e = node_entry(db, n, record, flag)) {
                Script_MarkObject(engine, e->object);
                return;
            }
        }
    }
}

void DomBind_MarkHandlers(ScriptEngine *engine, DocumentFrame *frame, void *node)
{
    PageDocument *document = frame ? frame->documents.current : nullptr;
    if (!document)
        return;
    each_handler(&frame->page_view, handler_holder(document, node), [&](NodeData *r) {
        if (int32_t function = handler_function(r))
            Script_MarkObject(engine, function);
    });
}

void DomBind_MarkWrapper(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    HostWords words;
    const WrapperEntry *e = binding ? own_entry(engine, obj, &words) : nullptr;
    if (!e)
        return;
    switch (e->kind) {
    case WRAP_NODE: {
        void *node = (void *)e->key[0];
        BindingRecord *r = live_record(binding, words.record);
        PageDocument *document = r ? DomBind_RecordDocument(binding, words.record) : nullptr;
        if (document) {
            uint32_t flags = r->flags;
            DocumentFrame *frame = r->frame;
            DomBind_MarkSubtreeRing(words.db, engine, &document->tree, node, words.record,
                                    (flags & RECORD_STANDALONE) ? 1 : 0);
            if (frame && frame->documents.current == document)
                DomBind_MarkHandlers(engine, frame, node);
        }
        const WrapperEntry *attributes = (const WrapperEntry *)e->extra[NODE_ATTRIBUTES_WORD];
        if (attributes && attributes->object)
            Script_MarkObject(engine, attributes->object);
        return;
    }
    case WRAP_STYLE: case WRAP_SUB_OBJECT: case WRAP_INDEXED_ITEM: case WRAP_ATTR:
        if (e->key[0] > 0)   // a detached Attr keys below 0
            Script_MarkObject(engine, (int32_t)e->key[0]);
        return;
    case WRAP_WINDOW: {
        BindingRecord *r = live_record(binding, words.record);
        DocumentFrame *frame = r ? r->frame : nullptr;
        if (frame && frame->documents.current)
            DomBind_MarkHandlers(engine, frame, nullptr);
        return;
    }
    case WRAP_COLLECTION: case WRAP_COLLECTION_NS: case WRAP_COLLECTION_NAME: {
        if (e->key[0])
            Script_MarkObject(engine, (int32_t)e->key[0]);
        // The cached list: raw blocks {object, next}.
        int64_t guard = 0;
        for (void **item = (void **)e->extra[COLLECTION_ITEMS_WORD]; item && guard < COLLECTION_ITEMS_MAX;
             item = (void **)item[1], guard++)
            if (intptr_t object = (intptr_t)item[0])
                Script_MarkObject(engine, (int32_t)object);
        return;
    }
    default:
        return;
    }
}

void DomBind_ReleaseSubtree(DocumentBinding *db, ScriptEngine *engine, PageDocument *document, int32_t record,
                            void *node, int32_t dying)
{
    DomBinding *binding = db->binding;
    DocumentTree *tree = &document->tree;
    bool main_tree = false;
    void *top = subtree_top(tree, node, &main_tree);
    const int16_t flags[] = {0, WRAP_KEY_DOCUMENT};

    // A wrapper of the subtree that survives this pass keeps the subtree:
    // only the dying wrapper's own entry goes.
    bool survivor = false;
    int64_t steps = 0;
    for (void *n = top; n && !survivor && steps < SUBTREE_WALK_MAX; n = next_in_subtree(tree, top, n), steps++)
        for (int16_t flag : flags) {
            WrapperEntry *e = node_entry(db, n, record, flag);
            if (e && e->object != dying && still_marked(engine, e->object))
                survivor = true;
        }
    int32_t count = 0;
    bool dying_dropped = false;   // the walk freed the dying wrapper's entry
    if (!survivor) {
        PageView *view = document_view(document);
        steps = 0;
        for (void *n = top; n && steps < SUBTREE_WALK_MAX; n = next_in_subtree(tree, top, n), steps++) {
            bool wrapped = false;
            for (int16_t flag : flags) {
                WrapperEntry *e = node_entry(db, n, record, flag);
                if (!e)
                    continue;
                int32_t obj = e->object;
                if (obj != dying) {
                    Script_DetachObject(engine, obj, 0);
                    HostWords none{};
                    DomBind_SetHostWords(engine, obj, &none);
                } else {
                    dying_dropped = true;
                }
                drop_entry(db, engine, e);
                count++;
                wrapped = true;
            }
            if (wrapped && view)
                clear_handlers(view, document, n);
        }
        if (!main_tree && Node_Parent(tree, top) != tree->removal_root && tree->removal_root) {
            if (Node_Parent(tree, top))
                NodeHeap_Unlink(&tree->heap, top);
            NodeHeap_InsertBefore(&tree->heap, tree->removal_root, nullptr, top);
        }
    }
    // The dying wrapper's entry when the walk did not reach it.
    HostWords words;
    WrapperEntry *own = dying_dropped ? nullptr : own_entry(engine, dying, &words);
    if (own) {
        drop_entry(db, engine, own);
        count++;
    }
    if (count > 0)
        DomBind_ReleaseRecord(binding, record, -count);
}

void DomBind_FinalizeWrapper(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    if (!binding)
        return;
    HostWords words;
    WrapperEntry *e = own_entry(engine, obj, &words);
    if (!e) {
        // Made but never entered, or already cut loose: only its record reference.
        if (words.record)
            DomBind_ReleaseRecord(binding, words.record, -1);
        HostWords none{};
        DomBind_SetHostWords(engine, obj, &none);
        return;
    }
    if (e->kind == WRAP_NODE && live_record(binding, words.record)) {
        if (PageDocument *document = DomBind_RecordDocument(binding, words.record)) {
            DomBind_ReleaseSubtree(words.db, engine, document, words.record, (void *)e->key[0], obj);
            return;
        }
    }
    drop_entry(words.db, engine, e);
    if (words.record)
        DomBind_ReleaseRecord(binding, words.record, -1);
}

void DomBind_FinalizeProxy(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    if (!binding)
        return;
    HostWords words;
    WrapperEntry *e = own_entry(engine, obj, &words);
    if (e)
        drop_entry(words.db, engine, e);
    if (words.record)
        DomBind_ReleaseRecord(binding, words.record, -1);
}
