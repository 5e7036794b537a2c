// attr_index.h: the attribute indexes of a document tree (id and name values, class tokens).
//
// Two indexes per tree: the single-value index (attributes of class 1 id
// and 2 name, keyed by the whole value) and the token index (class 4,
// keyed by each white-space-separated token). Each is a list head of group
// nodes (one per value folded to lower case, in the folded table) holding
// value nodes (one per value as written, in the exact table) holding
// entries {element, block, record index, class, secondary bits} in
// document order. All are nodes of the tree's node heap, which never move;
// the hash tables chain them through their link and grow with their load,
// so a lookup is one short chain however many values a page has. A fifth
// table chains every entry by its element, so that an element's entries
// are found without walking a value's list: removing one costs the same
// however many elements share the value, and a new entry is placed beside
// the entry of the element nearest to it in the document.
#pragma once

#include <cstdint>

#include "engine/markup/names.h"

struct TextDecoder;

struct IndexGroup {
    void *link;              // next in the folded table's chain
    Atom folded;             // value folded to lower case
    uint32_t count;          // entries of all its value nodes
    uint32_t hash;           // the folded Atom's hash (places the group in its table)
};
struct IndexValue {
    void *link;              // next in the exact table's chain
    Atom value;              // value as written
    uint32_t count;          // its entries
    uint32_t hash;           // the Atom's hash (places the node in its table)
};
struct IndexEntry {
    void *link;              // next in the entries-by-element table's chain
    void *element;
    AttributeBlock *block;
    int16_t record;          // index in the block
    int16_t class_bits;
    uint32_t secondary;
};

// Scope relations of AttrIndex_FindNext (any one bit suffices; -1 no test).
enum : int32_t {
    SCOPE_ANY = -1, SCOPE_SELF = 1, SCOPE_PRECEDING_SIBLING = 2, SCOPE_ANCESTOR = 4,
    SCOPE_DESCENDANT = 8,
};

// Sets the five tables up empty (Document_Create).
void AttrIndex_InitTables(DocumentTree *tree);
// Releases every Atom of both indexes and the tables' heads (Document_Free;
// the nodes go with the heap).
void AttrIndex_ReleaseAll(DocumentTree *tree);

// 1, or 0 out of memory (what was entered stays).
[[nodiscard]] int AttrIndex_Add(DocumentTree *tree, const TextDecoder *decoder, void *element, uint32_t mask);
[[nodiscard]] int AttrIndex_Remove(DocumentTree *tree, const TextDecoder *decoder, void *element, uint32_t mask);
// Lookups: the value node (exact) or group node (folded) of a text, or null.
IndexValue *AttrIndex_LookupExact(DocumentTree *tree, int token_index, const char *text, int32_t length);
IndexGroup *AttrIndex_LookupFolded(DocumentTree *tree, int token_index, const char *text, int32_t length);
// The next entry after previous (null: the first) under a value node
// (exact 1) or a group node (exact 0) that matches the masks and the scope.
IndexEntry *AttrIndex_FindNext(DocumentTree *tree, void *node, int exact, IndexEntry *previous,
                               void *scope, int32_t relation, uint32_t class_mask,
                               uint32_t secondary_mask, void **element_out);
// The indexes' consistency beyond document_check's: every entry is in the
// entries-by-element table and the table holds nothing else. Null when they
// hold, else the broken rule.
const char *AttrIndex_CheckEntryTable(DocumentTree *tree);
