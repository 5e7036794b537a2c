// tree_edits.cpp: linking runs of nodes into a live page document, and fragment insertion.
#include "engine/markup/tree_edits.h"

#include <cstring>

#include "engine/base/handle_heap.h"

static int in_main_tree(const DocumentTree *tree, void *node)
{
    void *root = tree->heap.root;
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
        if (maker && maker->node_removed && maker->node_removed(maker->handler, node) == -6)
            return 0;
    }
    return 1;
}

int32_t PageDoc_InsertRun(PageDocument *pd, void *parent, void *reference, void *first, void *last)
{
    DocumentTree *tree = &pd->tree;
    if (!first)
        return 0;
    int from_main = in_main_tree(tree, first);
    int into_main = in_main_tree(tree, parent);
    PageMaker *maker = PageDoc_PageMaker(pd);
    DocumentBuilder *builder = pd->session.builder;
    for (void *node = first; node;) {
        void *next = node == last ? nullptr : Node_Next(tree, node);
        if (from_main && !report_subtree(pd, node, MUT_REMOVED, nullptr))
            return -6;
        if (maker && maker->nodes_inserted && maker->nodes_inserted(maker->handler, parent, reference, node) == -6)
            return -6;
        if (builder && builder->node_removed)
            builder->node_removed(&pd->session, node);
        if (Node_Parent(tree, node))
            NodeHeap_Unlink(&tree->heap, node);
        NodeHeap_InsertBefore(&tree->heap, parent, reference, node);
        if (into_main && !report_subtree(pd, node, MUT_ADDED, nullptr))
            return -6;
        node = next;
    }
    return 0;
}

int32_t PageDoc_RemoveRun(PageDocument *pd, void *first, void *last)
{
    DocumentTree *tree = &pd->tree;
    PageMaker *maker = PageDoc_PageMaker(pd);
    DocumentBuilder *builder = pd->session.builder;
    for (void *node = first; node;) {
        void *next = node == last ? nullptr : Node_Next(tree, node);
        if (in_main_tree(tree, node) && !report_subtree(pd, node, MUT_REMOVED, maker))
            return -6;
        if (builder && builder->node_removed)
            builder->node_removed(&pd->session, node);
        if (Node_Parent(tree, node))
            NodeHeap_Unlink(&tree->heap, node);
        NodeHeap_InsertBefore(&tree->heap, tree->removal_root, nullptr, node);
        node = next;
    }
    return 0;
}

int32_t PageDoc_PlaceFragment(PageDocument *pd, void *node, int32_t position, void *first, void *last)
{
    DocumentTree *tree = &pd->tree;
    void *parent = Node_Parent(tree, node);
    switch (position) {
    case FRAGMENT_INNER: {
        void *old_first = Node_FirstChild(tree, node);
        void *old_last = Node_LastChild(tree, node);
        int32_t status = PageDoc_InsertRun(pd, node, old_first, first, last);
        if (status == 0 && old_first)
            status = PageDoc_RemoveRun(pd, old_first, old_last);
        return status;
    }
    case FRAGMENT_OUTER: {
        if (!parent)
            return -8;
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
        return parent ? PageDoc_InsertRun(pd, parent, Node_Next(tree, node), first, last) : -8;
    default:
        return -8;
    }
}

// The builder's checkNode for the node; a missing builder or slot refuses.
static int32_t check_node(PageDocument *pd, void *node)
{
    DocumentBuilder *builder = pd->session.builder;
    if (!builder || !builder->check_node)
        return -8;
    return builder->check_node(&pd->session, node);
}

static void end_fragment(PageDocument *pd)
{
    pd->flags &= ~PD_FRAGMENT;
    std::memset(&pd->origin, 0, sizeof pd->origin);
}

int32_t Fragment_Insert(PageDocument *pd, void *node, const char *markup, int32_t length, int32_t position,
                        intptr_t begin_word, intptr_t extra, const OriginRecord *origin)
{
    DocumentBuilder *builder = pd->session.builder;
    PageMaker *maker = PageDoc_PageMaker(pd);
    if (!builder || !builder->begin_fragment || !builder->end_fragment ||
        (pd->holder && pd->holder->frame && (!maker || !maker->insert_fragment)))
        return -1;
    if (position < FRAGMENT_INNER || position > FRAGMENT_AFTER_END || length < 0)
        return -8;
    DocumentTree *tree = &pd->tree;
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
    int context_is_parent = position == FRAGMENT_OUTER || position == FRAGMENT_BEFORE_BEGIN ||
                            position == FRAGMENT_AFTER_END;
    void *context = context_is_parent ? Node_Parent(tree, node) : node;
    if (!context)
        return -8;
    pd->fragment_target = node;
    pd->fragment_position = position;
    pd->fragment_extra = extra;
    if (pd->fragment)
        Heap_FreeHandleAndBlock(pd->fragment);
    pd->fragment = HStr_Create(markup, length);
    if (!pd->fragment)
        return -6;
    int32_t status = builder->begin_fragment(&pd->session, context, begin_word);
    if (status) {
        Heap_FreeHandleAndBlock(pd->fragment);
        pd->fragment = nullptr;
        return status;
    }
    pd->flags |= PD_FRAGMENT;
    OriginRecord_Copy(&pd->origin, origin);
    status = PageDoc_CompleteFragment(pd);
    if (status == -2)
        return 0;
    end_fragment(pd);
    return status;
}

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
        s->write_depth++;
        const char *text = (const char *)Heap_Lock(pd->fragment);
        status = ParseSession_Feed(s, text, length, 0, pd->tree.charset, 1, &consumed);
        Heap_Unlock(pd->fragment);
        s->write_depth--;
        if (consumed < 0 || consumed >= length) {
            Heap_FreeHandleAndBlock(pd->fragment);
            pd->fragment = nullptr;
        } else if (consumed > 0) {
            (void)HStr_Delete(pd->fragment, 0, consumed);
        }
        if (status == FEED_STOPPED && !pd->fragment)
            status = FEED_ENDED;
    }
    if (status == FEED_STOPPED)
        return -2;
    if (status == FEED_ENDED)
        status = 0;
    void *root = nullptr;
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
