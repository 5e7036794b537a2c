// tree_edits.cpp: linking runs of nodes into a live page document, and fragment insertion.
#include "engine/markup/tree_edits.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_modules.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/names.h"

// Edits a live page document by moving runs of sibling nodes between the main tree and two parking
// places, the removal root and the creation root. The checks run before a change, and the insert
// and remove runs then relink node by node, telling the page document, page maker and builder.
// Markup fragments are parsed through the builder's slots, and PD_FRAGMENT in the page document
// marks one as under way. New and imported nodes wait under the creation root; removed ones stay
// under the removal root until PageDoc_FreeDetached frees them or moves them to the creation root.
static int in_main_tree(const DocumentTree *tree, void *node)
{
    void *root = tree->heap.root;
    // The walk starts at the node itself, so the root counts as inside; a null node, or one whose
    // topmost ancestor is another root, gives 0.
    for (; node; node = Node_Parent(tree, node))
        if (node == root)
            return 1;
    return 0;
}

// Reports the subtree: added parents first, removed children first.
static int report_subtree(PageDocument *pd, void *node, uint32_t event, PageMaker *maker)
{
    if (event == MUT_ADDED && !PageDoc_NodeNotify(pd, node, event))
        return 0;
    for (void *child = Node_FirstChild(&pd->tree, node); child; child = Node_Next(&pd->tree, child))
        if (!report_subtree(pd, child, event, maker))
            return 0;
    if (event == MUT_REMOVED) {
        if (!PageDoc_NodeNotify(pd, node, event))
            return 0;
        // Of the page maker's answers only -6 stops the walk; other values are ignored.
        if (maker && maker->node_removed && maker->node_removed(maker->handler, node) == -6)
            return 0;
    }
    return 1;
}

// Moves the siblings first to last in front of reference, or to the end of parent when reference
// is null. It checks nothing itself: a reference inside the run, or a parent below it, must be
// ruled out beforehand, as Tree_CheckInsert does. A failure part way leaves the nodes already
// moved in their new place.
int32_t PageDoc_InsertRun(PageDocument *pd, void *parent, void *reference, void *first, void *last)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    if (!first)
        return 0;
    // Asked once, for the first node: siblings share their ancestors, so the answer holds for the
    // whole run, and it must be taken before the first node is moved.
    int from_main = in_main_tree(tree, first);
    int into_main = in_main_tree(tree, parent);
    PageMaker *maker = PageDoc_PageMaker(pd);
    DocumentBuilder *builder = pd->session.builder;
    for (void *node = first; node;) {
        // The next sibling is read before the node is unlinked, since afterwards its links belong
        // to the new place. With a null last the run goes on to the final sibling.
        void *next = node == last ? nullptr : Node_Next(tree, node);
        if (from_main && !report_subtree(pd, node, MUT_REMOVED, nullptr))
            return ST_NO_MEMORY;
        // The page maker hears of the node while it still stands in its old place; the builder's
        // node_removed follows, also before the unlinking.
        if (maker && maker->nodes_inserted && maker->nodes_inserted(maker->handler, parent, reference, node) == -6)
            return ST_NO_MEMORY;
        if (builder && builder->node_removed)
            builder->node_removed(&pd->session, node);
        if (Node_Parent(tree, node))
            NodeHeap_Unlink(&tree->heap, node);
        // Each node goes before the same reference, which keeps the order: A then B before R gives
        // A, B, R.
        NodeHeap_InsertBefore(&tree->heap, parent, reference, node);
        if (into_main && !report_subtree(pd, node, MUT_ADDED, nullptr))
            return ST_NO_MEMORY;
        node = next;
    }
    return 0;
}

// Moves the run to the end of the removal root instead of freeing it, so pointers to the nodes
// stay good until PageDoc_FreeDetached. Unlike PageDoc_InsertRun, it passes the page maker to
// report_subtree, so the maker's node_removed slot is called for nodes leaving the main tree.
int32_t PageDoc_RemoveRun(PageDocument *pd, void *first, void *last)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    PageMaker *maker = PageDoc_PageMaker(pd);
    DocumentBuilder *builder = pd->session.builder;
    for (void *node = first; node;) {
        void *next = node == last ? nullptr : Node_Next(tree, node);
        if (in_main_tree(tree, node) && !report_subtree(pd, node, MUT_REMOVED, maker))
            return ST_NO_MEMORY;
        if (builder && builder->node_removed)
            builder->node_removed(&pd->session, node);
        if (Node_Parent(tree, node))
            NodeHeap_Unlink(&tree->heap, node);
        NodeHeap_InsertBefore(&tree->heap, tree->removal_root, nullptr, node);
        node = next;
    }
    return 0;
}

// Links an already parsed run at one of six places relative to node. The outer, before-begin and
// after-end places lie in node's parent and fail without one; the others lie in node itself.
int32_t PageDoc_PlaceFragment(PageDocument *pd, void *node, int32_t position, void *first, void *last)
{
    DocumentCheckScope check(&pd->tree);
    DocumentTree *tree = &pd->tree;
    void *parent = Node_Parent(tree, node);
    switch (position) {
    case FRAGMENT_INNER: {
        void *old_first = Node_FirstChild(tree, node);
        void *old_last = Node_LastChild(tree, node);
        // The new nodes go in ahead of the old children, which are removed only once that has
        // worked. With children X Y and a run A B the list is A B X Y, then A B. An empty run
        // simply clears the node.
        int32_t status = PageDoc_InsertRun(pd, node, old_first, first, last);
        if (status == 0 && old_first)
            status = PageDoc_RemoveRun(pd, old_first, old_last);
        return status;
    }
    case FRAGMENT_OUTER: {
        if (!parent)
            return ST_INVALID;
        int32_t status = PageDoc_InsertRun(pd, parent, node, first, last);
        return status ? status : PageDoc_RemoveRun(pd, node, node);
    }
    case FRAGMENT_BEFORE_BEGIN:
        return parent ? PageDoc_InsertRun(pd, parent, node, first, last) : -8;
    case FRAGMENT_AFTER_BEGIN:
        return PageDoc_InsertRun(pd, node, Node_FirstChild(tree, node), first, last);
    case FRAGMENT_BEFORE_END:
        return PageDoc_InsertRun(pd, node, nullptr, first, last);
    case FRAGMENT_AFTER_END:
        // When node is the last child, the next sibling is null and the run lands at the end of
        // parent.
        return parent ? PageDoc_InsertRun(pd, parent, Node_Next(tree, node), first, last) : -8;
    default:
        return ST_INVALID;
    }
}

// Leaf kinds (text, comments, the form's end marker) hold no children.
static int takes_children(void *node) { return !(Node_Kind(node)->subtype & NODE_SUB_LEAF); }

// The builder's checkNode for the node; a missing builder or slot refuses.
static int32_t check_node(PageDocument *pd, void *node)
{
    DocumentBuilder *builder = pd->session.builder;
    if (!builder || !builder->check_node)
        return ST_INVALID;
    return builder->check_node(&pd->session, node);
}

// Closes the fragment state: the target area is no longer pending and another Fragment_Insert is
// accepted. The fragment's text handle is not touched here.
static void end_fragment(PageDocument *pd)
{
    pd->flags &= ~PD_FRAGMENT;
    std::memset(&pd->origin, 0, sizeof pd->origin);
}

// Parses markup in the context of a node and hands the result on for insertion. All refusals come
// before pd is altered: -1 when a needed slot is missing, ST_INVALID for a bad position, length or
// context, -2 while another fragment is under way.
int32_t Fragment_Insert(PageDocument *pd, void *node, const char *markup, int32_t length, int32_t position,
                        intptr_t begin_word, intptr_t extra, const OriginRecord *origin)
{
    DocumentBuilder *builder = pd->session.builder;
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (!builder || !builder->begin_fragment || !builder->end_fragment ||
        (pd->holder && pd->holder->frame && (!maker || !maker->insert_fragment)))
        return -1;
    if (position < FRAGMENT_INNER || position > FRAGMENT_AFTER_END || length < 0)
        return ST_INVALID;
    DocumentTree *tree = &pd->tree;
    // Only the inner and outer places throw away existing nodes, so only there does the builder
    // get to refuse: each child for inner, the node itself for outer.
    if (position == FRAGMENT_INNER) {
        for (void *child = Node_FirstChild(tree, node); child; child = Node_Next(tree, child)) {
            int32_t status = check_node(pd, child);
            if (status)
                return status;
        }
    } else if (position == FRAGMENT_OUTER) {
        int32_t status = check_node(pd, node);
        if (status)
            return status;
    }
    if (pd->flags & PD_FRAGMENT)
        return -2;
    // The context is the element that will hold the new nodes. For an li in a ul, the outer,
    // before-begin and after-end places parse in the ul, and the other three in the li.
    int context_is_parent = position == FRAGMENT_OUTER || position == FRAGMENT_BEFORE_BEGIN ||
                            position == FRAGMENT_AFTER_END;
    void *context = context_is_parent ? Node_Parent(tree, node) : node;
    if (!context || !takes_children(context))
        return ST_INVALID;
    pd->fragment_target = node;
    pd->fragment_position = position;
    pd->fragment_extra = extra;
    // Text may be left from an earlier fragment that was not consumed to its end, so it is freed
    // before the handle is replaced.
    if (pd->fragment)
        Heap_FreeHandleAndBlock(pd->fragment);
    pd->fragment = HStr_Create(markup, length);
    if (!pd->fragment)
        return ST_NO_MEMORY;
    int32_t status = builder->begin_fragment(&pd->session, context, begin_word);
    if (status) {
        Heap_FreeHandleAndBlock(pd->fragment);
        pd->fragment = nullptr;
        return status;
    }
    pd->flags |= PD_FRAGMENT;
    OriginRecord_Copy(&pd->origin, origin);
    status = PageDoc_CompleteFragment(pd);
    // An answer of -2 counts as success, but PD_FRAGMENT and the origin stay set: node_pending
    // goes on reporting the target area and a further Fragment_Insert is refused.
    if (status == -2)
        return 0;
    end_fragment(pd);
    return status;
}

// Feeds what is left of the fragment text, lets the builder close the fragment, and passes the
// resulting root to the page maker, or to the builder when there is no maker. It can be called
// again after ST_NOT_YET, because the unread text and the target stay in pd.
int32_t PageDoc_CompleteFragment(PageDocument *pd)
{
    ParseSession *s = &pd->session;
    DocumentBuilder *builder = s->builder;
    if (!builder || !builder->end_fragment)
        return -1;
    int32_t status = FEED_ENDED;
    if (pd->fragment) {
        int32_t length = Str_Length((const char *)Heap_Lock(pd->fragment));
        Heap_Unlock(pd->fragment);
        int32_t consumed = 0;
        // A nonzero write_depth marks text that is not from the document body; the text builder's
        // token_position, for one, then answers -1 rather than a body offset.
        s->write_depth++;
        const char *text = (const char *)Heap_Lock(pd->fragment);
        status = ParseSession_Feed(s, text, length, 0, pd->tree.charset, 1, &consumed);
        Heap_Unlock(pd->fragment);
        s->write_depth--;
        // The handle is freed once everything is consumed, and also for an empty text, where 0 >=
        // 0 holds. Otherwise the consumed start is cut off: after 60 of 100 bytes, 40 remain and
        // the next call feeds those.
        if (consumed < 0 || consumed >= length) {
            Heap_FreeHandleAndBlock(pd->fragment);
            pd->fragment = nullptr;
        } else if (consumed > 0) {
            (void)HStr_Delete(pd->fragment, 0, consumed);
        }
        // A stop that came after the last byte leaves nothing to resume, so it counts as the end;
        // otherwise the caller would be told to wait.
        if (status == FEED_STOPPED && !pd->fragment)
            status = FEED_ENDED;
    }
    if (status == FEED_STOPPED)
        return ST_NOT_YET;
    if (status == FEED_ENDED)
        status = 0;
    void *root = nullptr;
    // The builder's slot is called after a failed feed too, with that status, and its own answer
    // decides whether the insertion goes ahead.
    status = builder->end_fragment(s, status, &root);
    if (status != 0)
        return status;
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker) {
        status = maker->insert_fragment(maker->handler, pd->fragment_target, pd->fragment_position, root,
                                        pd->fragment_extra, &pd->origin);
        if (status == 0 && maker->building && maker->step)
            maker->step(maker->handler);
        return status;
    }
    if (!builder->insert_fragment)
        return -1;
    return builder->insert_fragment(s, pd->fragment_target, pd->fragment_position, root, pd->fragment_extra);
}

// ---------------------------------------------------------------- creating nodes

static int name_start_ok(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ':' || c == '_' || c >= 0x80;
}

// The page maker's element-created slot; -6 from it answers -6.
static int32_t tell_created(PageDocument *pd, void *node)
{
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->element_created && maker->element_created(maker->handler, node) == -6)
        return ST_NO_MEMORY;
    return 0;
}

// Gives a new node without a parent a place under the creation root; one that is already linked is
// left where it is.
static void park_created(PageDocument *pd, void *node)
{
    DocumentTree *tree = &pd->tree;
    if (!Node_Parent(tree, node))
        NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, node);
}

int32_t PageDoc_CreateElement(PageDocument *pd, const char *name, int32_t length, intptr_t, void **out)
{
    *out = nullptr;
    DocumentBuilder *builder = pd->session.builder;
    if (!pd->resource || !pd->type || !builder || !builder->create_element)
        return ST_INVALID;
    if (length <= 0 || !name_start_ok((unsigned char)name[0]))
        return ST_INVALID;
    void *node = nullptr;
    int32_t status = builder->create_element(&pd->session, name, length, &node);
    if (status)
        return status;
    // A builder that reports success without a node is treated as out of memory.
    if (!node)
        return ST_NO_MEMORY;
    park_created(pd, node);
    *out = node;
    // The node is parked and stored in out before the page maker is told, so after ST_NO_MEMORY
    // from here out still holds a linked node.
    return tell_created(pd, node);
}

// The vocabulary and row of a local name: the document type that accepts
// the namespace (its vocabulary and element lookup), else HTML's, whose
// lookup serves the session's own name hook.
static int32_t resolve_element_name(PageDocument *pd, const char *uri, int32_t uri_length, const char *local,
                                    int32_t local_length, QName *name)
{
    DocumentBuilder *builder = pd->session.builder;
    NamespaceRegistry *registry = builder->vocabularies;
    const DocumentTypeRecord *type = nullptr;
    if (registry && uri && uri_length > 0)
        type = NamespaceRegistry_Find(registry, uri, uri_length, 1);
    if (!type && registry)
        type = NamespaceRegistry_Find(registry, nullptr, 0, 0);
    const VocabularyRecord *vocabulary =
        type && registry ? NamespaceRegistry_Vocabulary(registry, type->vocabulary) : nullptr;
    const KeywordRow *row = type && type->element_lookup ? type->element_lookup(local, local_length, 0) : nullptr;
    // The id 0xFFFF marks a row that stands for no known element, so it takes the dynamic path
    // like a missing row.
    if (vocabulary && row && row->id != 0xFFFF) {
        *name = QName_MakeStatic(vocabulary, row);
        return 0;
    }
    const VocabularyRecord *unknown = Vocab_Descriptor(&pd->session, -1);
    if (!Vocabulary_IsDynamic(unknown) || !QName_MakeDynamic(name, unknown, local, local_length))
        return ST_NO_MEMORY;
    return 0;
}

int32_t PageDoc_CreateElementNS(PageDocument *pd, const char *uri, int32_t uri_length, const char *prefix,
                                int32_t prefix_length, const char *local, int32_t local_length, void **out)
{
    *out = nullptr;
    if (!pd->resource || !pd->session.builder || local_length <= 0)
        return ST_INVALID;
    if (!name_start_ok((unsigned char)local[0]) || (prefix_length > 0 && !name_start_ok((unsigned char)prefix[0])))
        return ST_INVALID;
    QName name;
    int32_t status = resolve_element_name(pd, uri, uri_length, local, local_length, &name);
    if (status)
        return status;
    DocumentTree *tree = &pd->tree;
    // The element is created directly under the creation root, so park_created is not needed. The
    // position -1 says that it has no place in a source text.
    void *node = Node_AppendElementNS(tree, tree->creation_root, &name, uri, uri ? uri_length : 0, prefix,
                                      prefix_length, nullptr, -1);
    // Released before the node is tested, so the name is given back on the failure path too.
    QName_Release(&name);
    if (!node)
        return ST_NO_MEMORY;
    *out = node;
    return tell_created(pd, node);
}

// Answers null for a negative length, a missing creation root or lack of memory. Unlike the
// element calls, it does not tell the page maker.
void *PageDoc_CreateTextNode(PageDocument *pd, const char *text, int32_t length)
{
    DocumentTree *tree = &pd->tree;
    if (length < 0 || !tree->creation_root)
        return nullptr;
    return Node_AppendText(tree, tree->creation_root, text, length, STORE_LINES, -1);   // kept as written
}

// Copies a node of another page document, with its subtree when deep is set, and parks the copy
// under this document's creation root. If memory runs out during a deep copy, out still holds the
// part made so far.
int32_t PageDoc_ImportNode(PageDocument *pd, PageDocument *source, void *node, int deep, void **out)
{
    *out = nullptr;
    DocumentTree *tree = &pd->tree;
    const DocumentTree *from = &source->tree;
    void *copy = nullptr;
    int32_t status = Node_CopyInto(tree, from, node, &copy);
    if (status)
        return status;
    park_created(pd, copy);
    *out = copy;
    if (!deep)
        return 0;
    // Document order: each node under the copy of its parent; a node that
    // cannot be copied is left out with its subtree.
    void *at = Node_FirstChild(&source->tree, node);
    void *copy_parent = copy;
    // Walks the source without recursion while copy_parent follows in the copy. For R(A(B), C): A
    // is copied under R's copy, B under A's, then the climb from B to A brings copy_parent back to
    // R's copy, where C goes.
    while (at) {
        void *made = nullptr;
        status = Node_CopyInto(tree, from, at, &made);
        if (status == -6)
            return ST_NO_MEMORY;
        void *down = nullptr;
        if (status == 0) {
            NodeHeap_InsertBefore(&tree->heap, copy_parent, nullptr, made);
            down = Node_FirstChild(&source->tree, at);
        }
        if (down) {
            copy_parent = made;
            at = down;
            continue;
        }
        while (at && at != node && !Node_Next(&source->tree, at)) {
            at = Node_Parent(&source->tree, at);
            // On reaching the top node copy_parent stays put, as the walk ends there and must not
            // climb out of the copy.
            if (at != node)
                copy_parent = Node_Parent(tree, copy_parent);
        }
        at = at && at != node ? Node_Next(&source->tree, at) : nullptr;
    }
    return 0;
}

// ---------------------------------------------------------------- checks

static int is_child(const DocumentTree *tree, void *parent, void *node)
{
    return node && Node_Parent(tree, node) == parent;
}

// 1 when node is target or one of its ancestors.
static int is_self_or_ancestor(const DocumentTree *tree, void *node, void *target)
{
    for (void *at = target; at; at = Node_Parent(tree, at))
        if (at == node)
            return 1;
    return 0;
}

// Checks each node of the run with the builder.
static int32_t check_run(PageDocument *pd, void *first, void *last)
{
    // The end test comes before the step, so last itself is checked; a null first checks nothing.
    for (void *node = first; node; node = node == last ? nullptr : Node_Next(&pd->tree, node)) {
        int32_t status = check_node(pd, node);
        if (status)
            return status;
    }
    return 0;
}

// -8 when a node of the run is the target or one of its ancestors.
static int32_t run_contains_ancestor(PageDocument *pd, void *first, void *last, void *target)
{
    if (!target)
        return 0;
    for (void *node = first; node; node = node == last ? nullptr : Node_Next(&pd->tree, node))
        if (is_self_or_ancestor(&pd->tree, node, target))
            return ST_INVALID;
    return 0;
}

// Refuses an insertion that would tie the tree into a loop or lose its insertion point, then asks
// the builder about each node. An empty run is accepted before parent is looked at.
int32_t Tree_CheckInsert(PageDocument *pd, void *parent, void *reference, void *first, void *last,
                         OriginRecord *)
{
    DocumentTree *tree = &pd->tree;
    if (!first)
        return 0;
    if ((reference && !is_child(tree, parent, reference)) || !takes_children(parent))
        return ST_INVALID;
    int32_t status = run_contains_ancestor(pd, first, last, parent);
    // As reference is a child of parent, the new case caught here is reference being itself in the
    // run: PageDoc_InsertRun would unlink it and then insert before it.
    if (!status)
        status = run_contains_ancestor(pd, first, last, reference);
    return status ? status : check_run(pd, first, last);
}

int32_t Tree_CheckRemove(PageDocument *pd, void *parent, void *first, void *last, OriginRecord *)
{
    DocumentTree *tree = &pd->tree;
    // Testing the two ends is enough for a proper run, since the nodes between them are their
    // siblings.
    if (first && last && (!is_child(tree, parent, first) || !is_child(tree, parent, last)))
        return ST_INVALID;
    return check_run(pd, first, last);
}

int32_t Tree_CheckReplace(PageDocument *pd, void *parent, void *first, void *last, void *old_child,
                          OriginRecord *)
{
    if (!is_child(&pd->tree, parent, old_child) || !takes_children(parent))
        return ST_INVALID;
    // Starting from old_child covers parent and its ancestors as well, so this one call also
    // prevents loops. Putting old_child in its own replacement is refused too.
    int32_t status = run_contains_ancestor(pd, first, last, old_child);
    if (!status)
        status = check_run(pd, first, last);
    return status ? status : check_node(pd, old_child);
}

// ---------------------------------------------------------------- requests

// A page maker's answer: 0 is followed by one page-making step.
static int32_t maker_answer(PageMaker *maker, int32_t status)
{
    if (status == 0 && maker->step)
        maker->step(maker->handler);
    return status;
}

// A request goes to the page maker when there is one. The builder's slot serves only documents
// without a maker; a maker that lacks the slot gives -1 and does not fall back to the builder.
// Removal and replacement choose in the same way.
int32_t PageDoc_InsertBefore(PageDocument *pd, void *parent, void *reference, void *first, void *last,
                             const OriginRecord *origin)
{
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->insert)
        return maker_answer(maker, maker->insert(maker->handler, parent, reference, first, last, origin));
    DocumentBuilder *builder = pd->session.builder;
    if (!maker && builder && builder->insert_nodes)
        return builder->insert_nodes(&pd->session, parent, reference, first, last);
    return -1;
}

int32_t PageDoc_RemoveChild(PageDocument *pd, void *parent, void *first, void *last, const OriginRecord *origin)
{
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->remove)
        return maker_answer(maker, maker->remove(maker->handler, parent, first, last, origin));
    DocumentBuilder *builder = pd->session.builder;
    if (!maker && builder && builder->remove_node)
        return builder->remove_node(&pd->session, parent, first, last);
    return -1;
}

int32_t PageDoc_ReplaceChild(PageDocument *pd, void *parent, void *first, void *last, void *old_child,
                             const OriginRecord *origin)
{
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (maker && maker->replace)
        return maker_answer(maker, maker->replace(maker->handler, parent, first, last, old_child, origin));
    DocumentBuilder *builder = pd->session.builder;
    if (!maker && builder && builder->replace_nodes)
        return builder->replace_nodes(&pd->session, parent, first, last, old_child);
    return -1;
}

// ---------------------------------------------------------------- parked subtrees

// 1 when a registered page module still refers to a node of the subtree.
static int referenced(PageDocument *pd, PageModule *module, void *top)
{
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&pd->tree.heap, top, &c))
        return 0;
    void *node;
    int entering;
    do {
        NodeHeap_WalkNext(&c, &pd->tree.heap, &node, &entering);
        int found = 0;
        // The walk meets a node on entering and again on leaving; asking only on entering puts one
        // question per node. The loop ends when top is left.
        if (entering)
            module->node_referenced(module, pd, node, &found);
        if (found)
            return 1;
    } while (node && !(node == top && !entering));
    return 0;
}

// Frees a parked subtree node by node, children first, as removal frees:
// each node leaves the attribute indexes (a parked node is normally out of
// them already), the page maker is told, and the node's own names, values
// and text go with it. No recursion: parked subtrees are as deep as pages.
static void free_subtree(PageDocument *pd, PageMaker *maker, void *top)
{
    DocumentTree *tree = &pd->tree;
    void *node = top;
    for (;;) {
        // Goes down to the deepest first child, so children are freed before their parents:
        // top(A(B), C) is freed as B, A, C, top. This relies on Node_Free taking a node out of its
        // parent's child list, or the descent would meet it again.
        while (void *child = Node_FirstChild(tree, node))
            node = child;
        // Read before the node is freed. For top both stay null, so the walk cannot step out to
        // nodes beside or above it.
        void *next = node == top ? nullptr : Node_Next(tree, node);
        void *parent = node == top ? nullptr : Node_Parent(tree, node);
        if (Node_IsElement(node))
            (void)AttrIndex_Remove(tree, &pd->session.decoder, node, PD_INDEXED_CLASSES);
        if (maker && maker->node_freed)
            maker->node_freed(maker->handler, node);
        Node_Free(tree, node);
        if (node == top)
            return;
        node = next ? next : parent;
    }
}

// Empties the removal root. A subtree with even one node still in use by the page module moves
// whole to the creation root, where this function does not look again; the rest is freed. Nothing
// happens for an aborted document or one without a resource.
void PageDoc_FreeDetached(PageDocument *pd)
{
    DocumentCheckScope check(&pd->tree);
    if ((pd->flags & PD_ABORTED) || !pd->resource)
        return;
    DocumentTree *tree = &pd->tree;
    DocumentBuilder *builder = pd->session.builder;
    EngineContext *ctx = builder ? builder->engine : nullptr;
    PageModule *module = ctx && ctx->page_modules.module_count > 0 ? ctx->page_modules.module : nullptr;
    if (module && !module->node_referenced)
        module = nullptr;
    PageMaker *maker = PageDoc_PageMaker(pd);
    void *node = Node_FirstChild(tree, tree->removal_root);
    while (node) {
        void *next = Node_Next(tree, node);
        NodeHeap_Unlink(&tree->heap, node);
        if (module && referenced(pd, module, node))
            NodeHeap_InsertBefore(&tree->heap, tree->creation_root, nullptr, node);
        else
            free_subtree(pd, maker, node);
        node = next;
    }
}

// ---------------------------------------------------------------- pending tests and boxes

static int fragment_blocks(PageDocument *pd, void *node)
{
    if (!(pd->flags & PD_FRAGMENT) || !pd->fragment_target)
        return 0;
    DocumentTree *tree = &pd->tree;
    return is_self_or_ancestor(tree, pd->fragment_target, node) || is_self_or_ancestor(tree, node, pd->fragment_target);
}

// A fragment's target area, else the page maker's slot 22 or 23.
static int node_pending(PageDocument *pd, void *node, int layout)
{
    if (fragment_blocks(pd, node))
        return 1;
    PageMaker *maker = PageDoc_PageMaker(pd);
    int32_t (*slot)(void *, void *, intptr_t) = !maker ? nullptr : layout ? maker->pending_layout : maker->pending;
    return slot && slot(maker->handler, node, 0) ? 1 : 0;
}

int PageDoc_NodePending(PageDocument *pd, void *node) { return node_pending(pd, node, 0); }
int PageDoc_NodePendingLayout(PageDocument *pd, void *node) { return node_pending(pd, node, 1); }

static LayoutViewRecord *layout_of(PageDocument *pd)
{
    return pd->holder && pd->holder->frame ? (LayoutViewRecord *)pd->holder->layout_view : nullptr;
}

// Answers 0 only when making a record fails; having no layout view, or a node that is neither root
// nor element, is a success with a null box. With make set the box comes from focus_item_ensure,
// otherwise it is the element's existing layout record, if any.
static int box_of(PageDocument *pd, void *node, void **store, void **box, int make)
{
    *store = *box = nullptr;
    LayoutViewRecord *layout = layout_of(pd);
    if (!layout)
        return 1;
    if (node == pd->tree.heap.root) {
        *store = layout->node_store;
        *box = layout->root_record;
        return 1;
    }
    if (Node_Type(node) != NODE_ELEMENT)
        return 1;
    ElementNode *element = (ElementNode *)node;
    *store = layout->node_store;
    if (!element->layout) {
        if (!make)
            return 1;
        // The new record is kept in the element, so later calls find it and do not create another.
        if (!layout->create_style_record || !(element->layout = layout->create_style_record(layout->view, node)))
            return 0;
    }
    if (!make) {
        *box = element->layout;
        return 1;
    }
    *box = layout->focus_item_ensure ? layout->focus_item_ensure(layout->view, element->layout, node) : nullptr;
    return *box != nullptr;
}

int PageDoc_GetBox(PageDocument *pd, void *node, void **store, void **box)
{
    return box_of(pd, node, store, box, 1);
}

void PageDoc_FindBox(PageDocument *pd, void *node, void **store, void **box)
{
    (void)box_of(pd, node, store, box, 0);
}

// The check covers the whole run before the first node moves, so a refused insertion leaves the
// tree as it was.
int32_t PageDoc_CheckedInsert(PageDocument *pd, void *parent, void *reference, void *first, void *last)
{
    if (!pd)
        return ST_INVALID;
    int32_t status = Tree_CheckInsert(pd, parent, reference, first, last, nullptr);
    return status ? status : PageDoc_InsertRun(pd, parent, reference, first, last);
}

int32_t PageDoc_CheckedReplace(PageDocument *pd, void *parent, void *first, void *last, void *old_child)
{
    if (!pd)
        return ST_INVALID;
    int32_t status = Tree_CheckReplace(pd, parent, first, last, old_child, nullptr);
    // Inserting before old_child and removing it afterwards keeps the place without remembering a
    // neighbour, and leaves old_child linked if the insertion fails. With an empty run the
    // replacement is a plain removal.
    if (!status && first)
        status = PageDoc_InsertRun(pd, parent, old_child, first, last);
    return status ? status : PageDoc_RemoveRun(pd, old_child, old_child);
}

int32_t PageDoc_CheckedRemove(PageDocument *pd, void *parent, void *first, void *last)
{
    if (!pd)
        return ST_INVALID;
    int32_t status = Tree_CheckRemove(pd, parent, first, last, nullptr);
    return status ? status : PageDoc_RemoveRun(pd, first, last);
}
