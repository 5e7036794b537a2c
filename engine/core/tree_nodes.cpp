// tree_nodes.cpp: sibling links and locked bodies of IdTree nodes.
#include "engine/core/tree_nodes.h"

#include <cassert>
#include <cstring>

void *NodeBody_Lock(IdTree *tree, int32_t id, NodeBody *out)
{
    assert(id != 0);
    IdTreeCursor cursor;
    int ok = IdTree_CursorBegin(tree, id, &cursor);
    assert(ok && cursor.address);
    (void)ok;
    out->page = cursor.page;
    out->header = cursor.address;
    out->body = cursor.address + ID_TREE_HEADER;
    return out->body;
}

void NodeBody_Unlock(NodeBody *locked)
{
    if (locked->page)
        Heap_Unlock(locked->page);
    locked->page = nullptr;
    locked->header = nullptr;
    locked->body = nullptr;
}

static IdTreeLinks read_links(IdTree *tree, int32_t id)
{
    NodeBody locked;
    NodeBody_Lock(tree, id, &locked);
    IdTreeLinks links;
    std::memcpy(&links, locked.header, sizeof links);
    NodeBody_Unlock(&locked);
    return links;
}

int32_t Node_FirstChild(IdTree *tree, int32_t id) { return id ? read_links(tree, id).first_child : 0; }
int32_t Node_NextSibling(IdTree *tree, int32_t id) { return id ? read_links(tree, id).next : 0; }
int32_t Node_Parent(IdTree *tree, int32_t id) { return id ? read_links(tree, id).parent : 0; }

int32_t Node_BodySize(IdTree *tree, int32_t id)
{
    NodeBody locked;
    NodeBody_Lock(tree, id, &locked);
    uint16_t block_size;
    std::memcpy(&block_size, locked.header + ID_TREE_HEADER - 2, sizeof block_size);
    NodeBody_Unlock(&locked);
    return (int32_t)block_size - ID_TREE_HEADER;
}

void Node_Append(IdTree *tree, int32_t parent, int32_t node)
{
    IdTree_InsertBefore(tree, parent, 0, node);
}

void Node_Prepend(IdTree *tree, int32_t parent, int32_t node)
{
    IdTree_InsertAfter(tree, parent, 0, node);
}

void Node_Write(IdTree *tree, int32_t id, const void *data, int32_t n)
{
    NodeBody locked;
    std::memcpy(NodeBody_Lock(tree, id, &locked), data, (size_t)n);
    NodeBody_Unlock(&locked);
}

void Node_Read(IdTree *tree, int32_t id, void *data, int32_t n)
{
    NodeBody locked;
    std::memcpy(data, NodeBody_Lock(tree, id, &locked), (size_t)n);
    NodeBody_Unlock(&locked);
}
