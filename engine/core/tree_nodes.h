// tree_nodes.h: small helpers over the IdTree for the core's lists.
//
// The request queue, the pump's listeners and the record nodes keep lists
// as children of IdTree nodes. These helpers read the sibling links and
// lock a node's body for the few lines that use it. A body pointer is valid
// only until NodeBody_Unlock, and nothing that may allocate may run while
// the caller relies on it.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"

struct NodeBody {
    HeapHandle page;   // the locked page, null when nothing is locked
    char *header;      // the node's header (its id's address)
    void *body;        // the node's body
};

// Locks the node's page and returns its body.
void *NodeBody_Lock(IdTree *tree, int32_t id, NodeBody *out);
void NodeBody_Unlock(NodeBody *locked);
int32_t Node_FirstChild(IdTree *tree, int32_t id);
int32_t Node_NextSibling(IdTree *tree, int32_t id);
int32_t Node_Parent(IdTree *tree, int32_t id);
// Body bytes of the node (the block size less the header).
int32_t Node_BodySize(IdTree *tree, int32_t id);
// Appends the node as the parent's last child / inserts it as the first.
void Node_Append(IdTree *tree, int32_t parent, int32_t node);
void Node_Prepend(IdTree *tree, int32_t parent, int32_t node);
// Copies n bytes into / out of the node's body.
void Node_Write(IdTree *tree, int32_t id, const void *data, int32_t n);
void Node_Read(IdTree *tree, int32_t id, void *data, int32_t n);
