// document_order.cpp: the document-order step of the test walks.
#include "support/document_order.h"

void *DocumentOrder_Next(DocumentTree *tree, void *node, void *root)
{
    if (void *child = Node_FirstChild(tree, node))
        return child;
    for (void *n = node; n && n != root; n = Node_Parent(tree, n))
        if (void *next = Node_Next(tree, n))
            return next;
    return nullptr;
}
