// document_tree.h: the document tree: nodes, their kinds and the shared text buffer.
//
// A DocumentTree holds every node of one document in a NodeHeap (pinned
// pages: nodes are plain pointers that never move) and the bytes of every
// text node, comment, CDATA section, processing instruction and attribute
// value in one movable text buffer, addressed by offset. Nodes are made
// detached and linked with the NodeHeap operations; each node's first word
// points to a static NodeKind. Names and attributes (QName, AttributeBlock)
// are in names.h, the attribute indexes in attr_index.h.
//
// Pointers into the text buffer are valid only while it is locked
// (Document_LockText / Document_UnlockText); it moves whenever it is
// unlocked and something allocates.
#pragma once

#include <cstdint>

#include "engine/base/check.h"
#include "engine/base/atoms.h"
#include "engine/base/grow_hash.h"
#include "engine/base/node_heap.h"
#include "engine/base/strings.h"
#include "engine/base/charset.h"

struct VocabularyRecord;
struct NamespaceDecl;
struct NamespaceIndex;
struct AttributeBlock;

// The static {node type, subtype bits} record every node points to.
struct NodeKind {
    uint32_t type;      // NODE_* below
    uint32_t subtype;   // NODE_SUB_* bits
};

enum : uint32_t {
    NODE_DOCUMENT = 0,       // document root (also the creation and removal roots)
    NODE_ELEMENT_LIKE = 1,   // element without a layout word (copies only)
    NODE_ELEMENT = 2,
    NODE_TEXT = 3,
    NODE_COMMENT = 4,
    NODE_CDATA = 5,
    NODE_PI = 6,

    NODE_SUB_NBSP = 1,       // text: generated, stands for a no-break space
    NODE_SUB_SHY = 2,        // text: generated, stands for a soft hyphen
    NODE_SUB_LEAF = 4,       // takes no children
    NODE_SUB_IMPLIED = 8,    // element made without an attribute list
};

// The kinds, in their stored order.
enum NodeKindIndex : int {
    KIND_DOCUMENT, KIND_ELEMENT_LIKE, KIND_ELEMENT, KIND_ELEMENT_IMPLIED, KIND_ELEMENT_LEAF,
    KIND_TEXT, KIND_TEXT_NBSP, KIND_TEXT_SHY, KIND_COMMENT, KIND_PI, KIND_CDATA, KIND_COUNT
};
extern const NodeKind NodeKinds[KIND_COUNT];

// A QName: the vocabulary and, within it, a row of its name table (static
// vocabularies) or an Atom holding one reference (dynamic ones); name null:
// no name.
struct QName {
    const VocabularyRecord *vocabulary;
    const void *name;
};

// Node records (the node's body; the NodeHeader lies in front of it).
struct NodeRecord {            // the words every node starts with
    const NodeKind *kind;
    int32_t source_position;   // byte position of the node's token, -1 none
};
struct ElementNode {
    const NodeKind *kind;
    int32_t source_position;
    QName name;
    NamespaceDecl *ns;             // the element's namespace declaration, null none
    AttributeBlock *attributes;    // first block of the chain, null none
    void *layout;                  // layout view's style record (not in type-1 nodes)
};
struct TextNode {              // text, comment, CDATA section
    const NodeKind *kind;
    int32_t source_position;
    uint32_t offset;           // in the text buffer
    int32_t length;
};
struct PiNode {
    const NodeKind *kind;
    int32_t source_position;
    uint32_t target_offset;
    int32_t target_length;
    uint32_t data_offset;
    int32_t data_length;
    intptr_t extra[2];         // 0 when made
};
enum : int32_t { ELEMENT_LIKE_SIZE = (int32_t)(sizeof(ElementNode) - sizeof(void *)) };

// Drops one reference of an Atom; null is ignored.
inline void Tree_ReleaseAtom(Atom atom)
{
    if (atom)
        Atom_AddRef(atom, -1);
}

inline const NodeKind *Node_Kind(const void *node) { return ((const NodeRecord *)node)->kind; }
inline uint32_t Node_Type(const void *node) { return Node_Kind(node)->type; }
inline int Node_IsElement(const void *node)
{
    uint32_t t = Node_Type(node);
    return t == NODE_ELEMENT || t == NODE_ELEMENT_LIKE;
}

// (node type, name or null, record size, source position) -> bytes to
// allocate for the node (at least the record size): lets a tree's owner
// keep data of its own behind each node record.
typedef int32_t (*NodeSizeFn)(uint32_t type, const QName *name, int32_t record_size,
                              int32_t source_position);

// Tree flags.
enum : uint32_t {
    TREE_CHARSET_FIXED = 1,
    TREE_DYNAMIC_NAMES = 16,
    TREE_HAS_DOCTYPE = 64,
    TREE_LAST_NODE_VALID = 128,
    TREE_FREE_LIST = 0x800,
};

enum : int32_t {
    TREE_TEXT_STEP = 4096,       // the text buffer starts at and grows in steps of this
    TREE_NO_MARK = 0x7fffffff,   // node-number mark: nothing is held back
};

// One document. Made by Document_Create, freed by Document_Free; the owner
// (a page document, or a builder with a private tree) calls both.
struct DocumentTree {
    NodeHeap heap;                 // its root is the document root
    const intptr_t *settings;      // owner's settings block: [0] default vocabulary, [1] tab width; null: 8
    NodeSizeFn node_size;          // null: records only
    uint32_t flags;                // TREE_*; builders keep further bits here
    uint32_t mode;                 // set by each builder when it starts
    Atom extra_name;               // released with the tree
    Atom doctype_name, doctype_public, doctype_system;
    int32_t source_base;           // added to source positions of the current builder run
    HeapHandle text;               // the text buffer
    int32_t text_used;             // end of the used part
    CharsetId charset;             // of the text buffer's bytes, -1 until fixed
    int32_t free_floor;            // offsets below are never freed
    int32_t free_head;             // first free block, -1 none
    CharsetId source_charset;      // of the source bytes, -1 until set
    void *last_node;               // builder's last insertion point (TREE_LAST_NODE_VALID)
    uint32_t last_mode;            // 0 appending inside, 1 inserting before
    void *build_node;              // where the builder stands while a script runs
    uint32_t build_mode;
    int32_t mark;                  // node-number mark: nodes at or above it are held back
    void *creation_root;           // nodes made by scripts wait here
    void *removal_root;            // nodes taken out of the tree are kept here
    void *namespace_list;          // children: NamespaceDecl records
    NamespaceIndex *namespace_index;   // those records by (URI, prefix) (names.cpp); null until the first
    void *value_list;              // single-value index (id, name): group nodes
    GrowHash value_folded, value_exact;   // its groups by folded value, its value nodes by value (attr_index.h)
    void *token_list;              // token index (class)
    GrowHash token_folded, token_exact;
    GrowHash index_entries;        // both indexes' entries by element (attr_index.h)
};

// ---- Creation and release

// 1, or 0 with nothing left allocated.
[[nodiscard]] int Document_Create(DocumentTree *tree, NodeSizeFn node_size);
void Document_Free(DocumentTree *tree);
// 0 stored, -1 a DOCTYPE is already stored, -6 out of memory (nothing stored).
int Document_SetDoctype(DocumentTree *tree, const char *name, int32_t name_length,
                        const char *public_id, int32_t public_length, const char *system_id,
                        int32_t system_length);

// ---- Nodes (made detached; null when memory runs out)

void *Node_CreateRoot(DocumentTree *tree);
enum : uint32_t { ELEMENT_IMPLIED = 8, ELEMENT_LEAF = 4 };
// Flags ELEMENT_LEAF or ELEMENT_IMPLIED select the kind; the name is copied.
void *Node_CreateElement(DocumentTree *tree, const QName *name, AttributeBlock *attributes,
                         int32_t source_position, uint32_t flags);
void *Node_CreateText(DocumentTree *tree, uint32_t offset, int32_t length, int32_t source_position);
// A text, comment or CDATA node of the kind (KIND_TEXT ... KIND_CDATA) over a stored range.
void *Node_CreateCharData(DocumentTree *tree, int kind, uint32_t offset, int32_t length,
                          int32_t source_position);
// A processing instruction over two stored ranges.
void *Node_CreatePiAt(DocumentTree *tree, uint32_t target_offset, int32_t target_length,
                      uint32_t data_offset, int32_t data_length, int32_t source_position);
// Stored with Document_StoreText and linked as the parent's last child.
void *Node_AppendText(DocumentTree *tree, void *parent, const char *bytes, int32_t length,
                      uint32_t options, int32_t source_position);
void *Node_AppendSpace(DocumentTree *tree, void *parent, int32_t source_position);
void *Node_AppendHyphen(DocumentTree *tree, void *parent, int32_t source_position);
void *Node_AppendComment(DocumentTree *tree, void *parent, const char *bytes, int32_t length,
                         int32_t source_position);
void *Node_AppendCData(DocumentTree *tree, void *parent, const char *bytes, int32_t length,
                       uint32_t options, int32_t source_position);
// A detached processing instruction (target and data stored with options 1).
void *Node_CreatePi(DocumentTree *tree, const char *target, int32_t target_length,
                    const char *data, int32_t data_length, int32_t source_position);
// Releases what the node owns and frees it with its subtree (descendants
// are freed without releasing what they own).
void Node_Free(DocumentTree *tree, void *node);

// ---- Text buffer

enum : uint32_t {
    STORE_LINES = 1,        // keep line structure (CR LF and lone CR become LF)
    STORE_EXPAND_TABS = 2,  // with STORE_LINES: tabs to the next multiple of the tab width
    STORE_KEEP_TABS = 4,    // with both: tabs kept, room reserved as if expanded
};
// 1 with the offset and stored length, or 0 out of memory. Null bytes only
// reserve length bytes.
[[nodiscard]] int Document_StoreText(DocumentTree *tree, const char *bytes, int32_t length,
                                     uint32_t options, uint32_t *offset_out, int32_t *length_out);
void Document_FreeText(DocumentTree *tree, uint32_t offset, int32_t length);
// Copies length bytes from the source tree's buffer (may be this tree)
// into a range already reserved in this tree.
void Document_CopyText(DocumentTree *tree, const DocumentTree *source, uint32_t source_offset,
                       int32_t length, uint32_t offset);
inline char *Document_LockText(const DocumentTree *tree) { return (char *)Heap_Lock(tree->text); }
inline void Document_UnlockText(const DocumentTree *tree) { Heap_Unlock(tree->text); }
inline int32_t Document_TabWidth(const DocumentTree *tree)
{
    return tree->settings && tree->settings[1] > 0 ? (int32_t)tree->settings[1] : 8;
}

// ---- Reading and walking

enum : uint32_t { TEXT_TRIM = 1, TEXT_COLLAPSE = 2 };
// 0 with a new HandleString (the caller frees it), -5 no text or CDATA child, -6 out of memory.
int Node_GetTextContent(DocumentTree *tree, void *node, HandleString *out, uint32_t options);
void Node_MergeTextChildren(DocumentTree *tree, void *node);
int Node_IsWithinSiblings(DocumentTree *tree, void *node, void *first, void *last);
// (top, tree root): see document_tree.cpp.
void Node_TopAncestor(DocumentTree *tree, void *node, void **top_out, void **root_out);
void Document_GetBuildPosition(DocumentTree *tree, void **node_out, uint32_t *mode_out);
void *Document_HtmlElement(DocumentTree *tree);
void *Document_HeadElement(DocumentTree *tree);
void *Document_BodyElement(DocumentTree *tree);
void *Node_OwnerForm(DocumentTree *tree, void *node);
void *Node_FormEnd(DocumentTree *tree, void *form);
void Node_FormRange(DocumentTree *tree, void *element, void **parent_out, void **boundary_out);
// Frees the children of a temporary node list, then the list node.
void NodeList_Free(DocumentTree *tree, void *list);

// ---- Consistency (document_check.cpp)

// A broken rule of the tree: the rule in words and the node (or attribute
// index record) that breaks it.
struct DocumentFault {
    const char *rule;   // static text; null: no fault
    const void *node;   // null: the tree as a whole
};
// Walks every node of the tree and both attribute indexes and checks their
// links, names and index entries (document_check.cpp lists the rules). 1
// when all hold; else 0 with the first fault in *fault when fault is not
// null. For tests and the switch below; costs a visit of every node.
int Document_Check(DocumentTree *tree, DocumentFault *fault = nullptr);
// The switch of the checks under the edits and builders (a CheckMode of
// engine/base/check.h): while on, the tree edits check the tree at their
// entry and exit and the builders after each feed and step
// (Document_CheckIfOn), and a broken rule stops the program naming it.
// CHECKS_DEFAULT at start: paced in debug and test builds, off in release
// builds; tests set CHECKS_EVERY_STEP or, while they time, CHECKS_OFF.
extern int DocumentChecks;
// The first fault a check under the switch found, kept until a test clears
// it (only seen while CheckFaultsKept lets the program go on).
extern DocumentFault DocumentFirstFault;
// With the switch on, a tree made and no fault kept yet: Document_Check
// when the pace allows (always when at_end: a parse has finished), its
// fault kept in DocumentFirstFault and passed to Check_Failed.
void Document_CheckStep(DocumentTree *tree, bool at_end);
// Document_CheckStep, compiled in only where QV_CHECKS is 1.
inline void Document_CheckIfOn(DocumentTree *tree, bool at_end = false)
{
    if constexpr (QV_CHECKS) {
        if (DocumentChecks)
            Document_CheckStep(tree, at_end);
    }
}
// Document_CheckIfOn at a mutating call's entry and again as it returns:
//     DocumentCheckScope check(&pd->tree);
struct DocumentCheckScope {
    DocumentTree *tree;
    explicit DocumentCheckScope(DocumentTree *t) : tree(t) { Document_CheckIfOn(t); }
    ~DocumentCheckScope() { Document_CheckIfOn(tree); }
    DocumentCheckScope(const DocumentCheckScope &) = delete;
    DocumentCheckScope &operator=(const DocumentCheckScope &) = delete;
};

inline NodeHeader *Node_Links(const DocumentTree *tree, void *node)
{
    return NodeHeap_Header(&tree->heap, node);
}
inline void *Node_Parent(const DocumentTree *tree, void *node) { return Node_Links(tree, node)->parent; }
inline void *Node_FirstChild(const DocumentTree *tree, void *node) { return Node_Links(tree, node)->first_child; }
inline void *Node_Next(const DocumentTree *tree, void *node) { return Node_Links(tree, node)->next; }
inline void *Node_LastChild(const DocumentTree *tree, void *node)
{
    void *first = Node_FirstChild(tree, node);
    return first ? Node_Links(tree, first)->prev : nullptr;
}
