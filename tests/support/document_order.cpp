// document_order.cpp: the document-order step of the test walks.
#include "support/document_order.h"

#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"

// Walks the tree in preorder without a stack or recursion: each step is found from the node's own
// child, sibling and parent links, and the id lookup is a loop over those steps.
void *DocumentOrder_Next(DocumentTree *tree, void *node, void *root)
{
    if (void *child = Node_FirstChild(tree, node))
        return child;
    // The climb starts at node itself, so a root without children ends the walk here rather than
    // passing to its sibling.
    for (void *n = node; n && n != root; n = Node_Parent(tree, n))
        if (void *next = Node_Next(tree, n))
            return next;
    return nullptr;
}

void *DocumentOrder_ElementById(DocumentTree *tree, const std::string &id)
{
    for (void *n = Node_FirstChild(tree, tree->heap.root); n; n = DocumentOrder_Next(tree, n)) {
        int32_t offset, length;
        if (!Node_IsElement(n) || !Attr_FindByClassOnElement(tree, n, ATTR_CLASS_ID, &offset, &length) ||
            offset < 0)
            continue;
        const char *text = Document_LockText(tree);
        bool same = std::string(text + offset, (size_t)length) == id;
        Document_UnlockText(tree);
        if (same)
            return n;
    }
    return nullptr;
}
