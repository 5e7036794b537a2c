// count_nodes.h: the elements and text nodes of a document tree, the
// measure of the viewer benches' nodes per millisecond.
#pragma once

#include <cstdint>

#include "engine/markup/document_tree.h"

inline int64_t CountNodes(DocumentTree *tree)
{
    int64_t n = 0;
    for (void *node = Node_FirstChild(tree, tree->heap.root); node;) {
        uint32_t type = Node_Type(node);
        n += type == NODE_ELEMENT || type == NODE_TEXT;
        if (void *child = Node_FirstChild(tree, node)) {
            node = child;
            continue;
        }
        while (node && !Node_Next(tree, node))
            node = Node_Parent(tree, node);
        node = node ? Node_Next(tree, node) : nullptr;
    }
    return n;
}
