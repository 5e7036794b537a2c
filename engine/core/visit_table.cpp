// visit_table.cpp: recorded visits, one IdTree node each under a list node.
#include "engine/core/visit_table.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/core/tree_nodes.h"

void VisitTable_Init(VisitTable *table, IdTree *tree)
{
    table->params = nullptr;
    table->tree = tree;
    table->list = 0;
    table->count = 0;
}

static void drop_atom(Atom atom)
{
    if (atom)
        Atom_AddRef(atom, -1);
}

void VisitTable_Term(VisitTable *table)
{
    if (!table->list)
        return;
    for (int32_t id = Node_FirstChild(table->tree, table->list); id;
         id = Node_NextSibling(table->tree, id)) {
        VisitInfo info;
        Node_Read(table->tree, id, &info, sizeof info);
        drop_atom(info.url);
        drop_atom(info.referrer);
        if (info.title)
            Heap_FreeHandleAndBlock(info.title);
    }
    IdTree_FreeSubtree(table->tree, table->list);
    table->list = 0;
    table->count = 0;
}

int VisitTable_AddVisit(VisitTable *table, const VisitInfo *info)
{
    if (!table->list && !(table->list = IdTree_NewNode(table->tree, 1)))
        return ST_NO_MEMORY;
    VisitInfo copy = *info;
    if (info->title) {
        copy.title = HStr_Duplicate(info->title);
        if (!copy.title)
            return ST_NO_MEMORY;
    }
    int32_t id = IdTree_NewNode(table->tree, (int32_t)sizeof copy);
    if (!id) {
        if (copy.title)
            Heap_FreeHandleAndBlock(copy.title);
        return ST_NO_MEMORY;
    }
    if (copy.url)
        Atom_AddRef(copy.url, 1);
    if (copy.referrer)
        Atom_AddRef(copy.referrer, 1);
    Node_Write(table->tree, id, &copy, sizeof copy);
    Node_Append(table->tree, table->list, id);
    table->count++;
    return 0;
}

int VisitTable_Get(VisitTable *table, int32_t index, VisitInfo *out)
{
    if (!table->list || index < 0)
        return 0;
    for (int32_t id = Node_FirstChild(table->tree, table->list); id;
         id = Node_NextSibling(table->tree, id), index--)
        if (index == 0) {
            Node_Read(table->tree, id, out, sizeof *out);
            return 1;
        }
    return 0;
}
