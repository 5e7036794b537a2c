// document_order.h: walking a document tree in document order, for the
// stand-ins and fixtures that visit every node below a root.
#pragma once

#include <string>

#include "engine/markup/document_tree.h"

// The node after node in document order (its first child, else the next
// sibling of it or of its nearest ancestor that has one), staying inside
// root: null once the walk would leave root. A null root bounds the walk
// by the whole tree.
void *DocumentOrder_Next(DocumentTree *tree, void *node, void *root = nullptr);

// Calls fn(node) for every node below root, in document order.
template <typename Fn>
void DocumentOrder_ForEach(DocumentTree *tree, void *root, Fn fn)
{
    for (void *n = DocumentOrder_Next(tree, root, root); n; n = DocumentOrder_Next(tree, n, root))
        fn(n);
}

// The first element in document order whose id attribute is id, or null.
void *DocumentOrder_ElementById(DocumentTree *tree, const std::string &id);
