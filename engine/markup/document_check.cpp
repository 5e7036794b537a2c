// document_check.cpp: the consistency walker of a document tree (Document_Check).
//
// The rules it checks, each named in the fault it reports:
//   Links   every node of the document, creation and removal roots is its
//           parent's child; children run first to last through `next`, the
//           first child's `prev` is the last child and every other `prev` the
//           sibling before; roots have no parent; no walk meets more nodes than
//           the heap holds blocks (so a loop is a fault, not a hang).
//   Nodes   each node's kind is one of NodeKinds; character data and leaf
//           elements have no children; every text range lies in the used part
//           of the text buffer.
//   Names   every element has a vocabulary and a name with text; its namespace
//           record, and each attribute's, is one of the tree's declarations
//           and is found through the declarations' index; attribute blocks
//           hold no more records than their room and chain through their
//           only child.
//   Index   (attr_index.cpp's invariants) every group and value node is in its
//           table and under the right parent, counts add up and none is 0;
//           every entry names an element, one of its blocks, a record of that
//           block with the entry's class in the block's mask; entries run in
//           document order.
// The walk reads and never writes. It costs a visit of every node and, for
// the index, a position comparison per entry: it runs in tests and, under
// the switch DocumentChecks, in debug and test builds, never in release
// builds. Paced (check.h), it walks once the edits and parse steps since
// its last walk number the heap's blocks / CHECK_PACE_CREDIT, and always
// when a parse ends.
#include "engine/markup/document_tree.h"

#include "engine/markup/attr_index.h"
#include "engine/markup/names.h"

int DocumentChecks = CHECKS_DEFAULT;
DocumentFault DocumentFirstFault = {nullptr, nullptr};

namespace {

// The walk's state: the tree, the node budget, the first fault.
struct Walk {
    DocumentTree *tree;
    int64_t budget;        // nodes still allowed: the heap's block count
    DocumentFault *fault;
};

int fail(Walk *w, const void *node, const char *rule)
{
    if (w->fault && !w->fault->rule)
        *w->fault = DocumentFault{rule, node};
    return 0;
}

NodeHeader *links(Walk *w, const void *node) { return NodeHeap_Header(&w->tree->heap, (void *)node); }

int is_kind(const NodeKind *kind)
{
    return kind >= &NodeKinds[0] && kind < &NodeKinds[KIND_COUNT];
}

int range_in_text(Walk *w, int64_t offset, int64_t length)
{
    return offset >= 0 && length >= 0 && offset + length <= w->tree->text_used;
}

// A namespace record of the tree: under its namespace list and in the index.
int known_namespace(Walk *w, const NamespaceDecl *ns)
{
    if (links(w, ns)->parent != w->tree->namespace_list)
        return 0;
    const char *uri = ns->uri ? Atom_Text(ns->uri) : nullptr;
    const char *prefix = ns->prefix ? Atom_Text(ns->prefix) : nullptr;
    return NamespaceDecl_Lookup(w->tree, uri, ns->uri ? Atom_Length(ns->uri) : 0, prefix,
                                ns->prefix ? Atom_Length(ns->prefix) : 0) == ns;
}

int check_attributes(Walk *w, const ElementNode *e)
{
    int32_t blocks = 0;
    for (AttributeBlock *b = e->attributes; b; b = AttrBlock_Next(w->tree, b)) {
        if (++blocks > w->budget)
            return fail(w, e, "the attribute blocks of an element loop");
        AttributeBlock *next = AttrBlock_Next(w->tree, b);
        if (next && links(w, next)->parent != b)
            return fail(w, e, "an attribute block's next block does not name it as parent");
        if (b->capacity < 1 || b->capacity > ATTR_BLOCK_MAX || b->count < 0 || b->count > b->capacity)
            return fail(w, e, "an attribute block holds more records than its room");
        for (int32_t i = 0; i < b->count; i++) {
            const AttributeRecord *r = &b->records[i];
            if (r->name.name && !r->name.vocabulary)
                return fail(w, e, "an attribute's name has no vocabulary");
            if (r->value_offset >= 0 ? !range_in_text(w, r->value_offset, r->value_length) : r->value_length != 0)
                return fail(w, e, "an attribute's value lies outside the used text");
            if (r->ns && !known_namespace(w, r->ns))
                return fail(w, e, "an attribute's namespace record is not one of the tree's declarations");
        }
    }
    return 1;
}

int check_element(Walk *w, const ElementNode *e)
{
    NameText t;
    if (!e->name.vocabulary || !QName_Text(&e->name, 1, &t))
        return fail(w, e, "an element has no name in a vocabulary");
    QName_EndText(&e->name, 1);
    if (e->ns && !known_namespace(w, e->ns))
        return fail(w, e, "an element's namespace record is not one of the tree's declarations");
    return check_attributes(w, e);
}

// What one node holds, apart from its links.
int check_node(Walk *w, void *node)
{
    const NodeKind *kind = Node_Kind(node);
    if (!is_kind(kind))
        return fail(w, node, "a node's kind is not one of the node kinds");
    int has_children = Node_FirstChild(w->tree, node) != nullptr;
    switch (kind->type) {
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE:
        if (has_children && (kind->subtype & NODE_SUB_LEAF))
            return fail(w, node, "a leaf element has children");
        return check_element(w, (const ElementNode *)node);
    case NODE_TEXT:
    case NODE_COMMENT:
    case NODE_CDATA: {
        const TextNode *t = (const TextNode *)node;
        if (has_children)
            return fail(w, node, "character data has children");
        return range_in_text(w, t->offset, t->length) ? 1 : fail(w, node, "a text range lies outside the used text");
    }
    case NODE_PI: {
        const PiNode *p = (const PiNode *)node;
        if (has_children)
            return fail(w, node, "a processing instruction has children");
        return range_in_text(w, p->target_offset, p->target_length) && range_in_text(w, p->data_offset, p->data_length)
                   ? 1 : fail(w, node, "a processing instruction's text lies outside the used text");
    }
    default:
        return 1;
    }
}

// The children links of one node: parents, the run of next, the ring of prev.
int check_children(Walk *w, void *node)
{
    void *where = nullptr;
    const char *rule = NodeHeap_CheckChildren(&w->tree->heap, node, &w->budget, &where);
    return rule ? fail(w, where, rule) : 1;
}

// Every node under a root, in document order, without recursion.
int check_subtree(Walk *w, void *root)
{
    if (!root)
        return 1;
    if (links(w, root)->parent)
        return fail(w, root, "a root has a parent");
    if (!is_kind(Node_Kind(root)) || Node_Type(root) != NODE_DOCUMENT)
        return fail(w, root, "a root is not a document node");
    void *node = root;
    while (node) {
        if (!check_children(w, node) || !check_node(w, node))
            return 0;
        void *next = Node_FirstChild(w->tree, node);
        while (!next && node != root) {
            next = links(w, node)->next;
            if (!next)
                node = links(w, node)->parent;
        }
        node = next;
    }
    return 1;
}

// Whether the block is one of the element's.
int block_of(Walk *w, const ElementNode *e, const AttributeBlock *block)
{
    int32_t n = 0;
    for (AttributeBlock *b = e->attributes; b && n++ < w->tree->heap.block_count; b = AttrBlock_Next(w->tree, b))
        if (b == block)
            return 1;
    return 0;
}

// One entry after the one before it under the same value node.
int check_entry(Walk *w, const IndexEntry *e, const IndexEntry *before)
{
    if (!e->element || !is_kind(Node_Kind(e->element)) || !Node_IsElement(e->element))
        return fail(w, e, "an index entry's element is not an element");
    const ElementNode *element = (const ElementNode *)e->element;
    if (!block_of(w, element, e->block))
        return fail(w, e, "an index entry's block is not one of its element's blocks");
    if (e->record < 0 || e->record >= e->block->count)
        return fail(w, e, "an index entry's record lies beyond its block");
    if (!(e->block->mask & (uint32_t)(uint16_t)e->class_bits))
        return fail(w, e, "an index entry's class is not in its block's mask");
    if (!before)
        return 1;
    if (before->element == e->element)
        return before->block != e->block || before->record < e->record
                   ? 1 : fail(w, e, "index entries of one element are out of record order");
    int order = NodeHeap_ComparePosition(&w->tree->heap, before->element, 1, e->element, 1);
    return order == 0 || order == 3 ? 1 : fail(w, e, "index entries are out of document order");
}

// One index: its list of groups, their value nodes and entries, and its two tables.
int check_index(Walk *w, void *list, int token_index, const GrowHash *exact, const GrowHash *folded)
{
    uint32_t groups = 0, values = 0;
    for (void *g = Node_FirstChild(w->tree, list); g; g = Node_Next(w->tree, g), groups++) {
        const IndexGroup *group = (const IndexGroup *)g;
        if (--w->budget < 0)
            return fail(w, list, "the index's groups loop");
        if (!group->folded ||
            AttrIndex_LookupFolded(w->tree, token_index, Atom_Text(group->folded), Atom_Length(group->folded)) != g)
            return fail(w, g, "an index group is not found in its folded table");
        uint32_t sum = 0;
        for (void *v = Node_FirstChild(w->tree, g); v; v = Node_Next(w->tree, v), values++) {
            const IndexValue *value = (const IndexValue *)v;
            if (--w->budget < 0)
                return fail(w, g, "an index group's values loop");
            if (!value->value ||
                AttrIndex_LookupExact(w->tree, token_index, Atom_Text(value->value), Atom_Length(value->value)) != v)
                return fail(w, v, "an index value is not found in its exact table");
            if (!Str_EqualNoCase(Atom_Text(value->value), Atom_Length(value->value), Atom_Text(group->folded),
                                 Atom_Length(group->folded)))
                return fail(w, v, "an index value lies under the group of another folded value");
            uint32_t entries = 0;
            const IndexEntry *before = nullptr;
            for (void *n = Node_FirstChild(w->tree, v); n; n = Node_Next(w->tree, n), entries++) {
                if (--w->budget < 0)
                    return fail(w, v, "an index value's entries loop");
                if (!check_entry(w, (const IndexEntry *)n, before))
                    return 0;
                before = (const IndexEntry *)n;
            }
            if (entries == 0 || entries != value->count)
                return fail(w, v, "an index value's count is not its number of entries");
            sum += value->count;
        }
        if (sum == 0 || sum != group->count)
            return fail(w, g, "an index group's count is not the sum of its values' counts");
    }
    if (groups != folded->count || values != exact->count)
        return fail(w, list, "an index table holds records its list does not");
    return 1;
}

}  // namespace

int Document_Check(DocumentTree *tree, DocumentFault *fault)
{
    if (fault)
        *fault = DocumentFault{nullptr, nullptr};
    Walk w = {tree, tree->heap.block_count, fault};
    if (!tree->text || !tree->heap.root)
        return fail(&w, nullptr, "the tree has no text buffer or no root");
    void *roots[] = {tree->heap.root, tree->creation_root, tree->removal_root};
    for (void *root : roots)
        if (!check_subtree(&w, root))
            return 0;
    if (!check_index(&w, tree->value_list, 0, &tree->value_exact, &tree->value_folded) ||
        !check_index(&w, tree->token_list, 1, &tree->token_exact, &tree->token_folded))
        return 0;
    const char *rule = AttrIndex_CheckEntryTable(tree);
    return rule ? fail(&w, tree->value_list, rule) : 1;
}

void Document_CheckStep(DocumentTree *tree, bool at_end)
{
    static CheckPace pace;
    if (!tree || !tree->text || DocumentFirstFault.rule)
        return;   // no tree made yet, or a fault already kept
    if (!CheckPace_Due(&pace, DocumentChecks, tree->heap.block_count) && !at_end)
        return;
    DocumentFault fault;
    if (Document_Check(tree, &fault))
        return;
    DocumentFirstFault = fault;
    Check_Failed("document", fault.rule, fault.node);
}
