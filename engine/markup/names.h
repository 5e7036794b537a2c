// names.h: element and attribute names, namespace declarations and attribute blocks.
//
// A QName (document_tree.h) names an element or attribute through its
// vocabulary's descriptor (VocabularyRecord, engine/core/content_registry.h):
// static vocabularies by a row of their name table, dynamic ones by an Atom
// the QName holds one reference to. Attributes of an element live in a
// chain of AttributeBlocks (node-heap nodes, each the only child of the one
// before), their values in the tree's text buffer. Namespace declarations
// are shared records under the tree's namespace list.
#pragma once

#include <cstdint>

#include "engine/core/content_registry.h"
#include "engine/markup/document_tree.h"

struct NamespaceDecl {
    Atom uri;      // null: no namespace
    Atom prefix;   // null: no prefix
};

struct AttributeRecord {
    QName name;              // name null: the record lost its name (matches nothing)
    int32_t value_offset;    // in the text buffer, -1 without a value
    int32_t value_length;    // 0 without a value
    NamespaceDecl *ns;       // null none
};

enum : int32_t { ATTR_BLOCK_MAX = 24 };
enum : uint32_t { ATTR_MASK_SEVERAL_TOKENS = 0x80000000u };

struct AttributeBlock {
    uint32_t mask;            // OR of the records' class bits; bit 31: the class holds several tokens
    int32_t count;            // records held
    int32_t capacity;         // records it was made for (1..24)
    AttributeRecord records[1];
};

// Collects a tag's attributes.
struct AttrList {
    DocumentTree *tree;
    int32_t announced;        // records still announced beyond the current block
    AttributeBlock *first;
    AttributeBlock *parent;   // block to chain the next one under
    AttributeBlock *current;
};

// Iterates an element's records; holds the text buffer locked while active.
struct AttrIterator {
    const AttributeRecord *record;   // next record
    const AttributeRecord *end;      // end of the current block's records
    const AttributeRecord *last;     // last record returned
    const char *value;
    int32_t value_length;
    char *base;                      // locked text buffer, null inactive
    AttributeBlock *block;
    uint32_t block_mask;
    DocumentTree *tree;
};

// ---- Names

inline int Vocabulary_IsStatic(const VocabularyRecord *v) { return v && (v->flags & VOCABULARY_STATIC); }
inline int Vocabulary_IsDynamic(const VocabularyRecord *v) { return v && (v->flags & VOCABULARY_DYNAMIC); }
// The name's index: its vocabulary's, VOCABULARY_NONE without one.
inline int32_t QName_Index(const QName *name) { return name->vocabulary ? name->vocabulary->index : -2; }
// A dynamic name from text: interns an Atom (case kept). 1, or 0 out of memory.
[[nodiscard]] int QName_MakeDynamic(QName *name, const VocabularyRecord *vocabulary,
                                    const char *text, int32_t length);
// A static name from a row.
inline QName QName_MakeStatic(const VocabularyRecord *vocabulary, const KeywordRow *row)
{
    return QName{vocabulary, row};
}
// 1, or 0 when a dynamic source has no Atom.
int QName_Copy(QName *destination, const QName *source);
void QName_Release(QName *name);
// Text of an element (element 1) or attribute name, released with QName_EndText.
int QName_Text(const QName *name, int element, NameText *out);
void QName_EndText(const QName *name, int element);
// With text: compares the name's text (the vocabularies must agree: equal
// indexes, or either -1). Without text (null): length is an id; matches a
// static name of that vocabulary index with that row id.
int QName_Equal(const QName *name, const char *text, int32_t length_or_id, int32_t index, int element);
int QName_EqualQName(const QName *a, const QName *b);

// The tree's declaration of (uri, prefix), made when missing; null out of
// memory. Found through the tree's hashed index of its declarations, so a
// lookup costs the same however many declarations the tree holds.
NamespaceDecl *NamespaceDecl_Find(DocumentTree *tree, const char *uri, int32_t uri_length,
                                  const char *prefix, int32_t prefix_length);
// The tree's declaration of (uri, prefix) when it has one, else null (nothing is made).
NamespaceDecl *NamespaceDecl_Lookup(const DocumentTree *tree, const char *uri, int32_t uri_length,
                                    const char *prefix, int32_t prefix_length);
// Releases every declaration's Atoms and the index (Document_Free).
void NamespaceDecl_ReleaseAll(DocumentTree *tree);
// 1, or 0 out of memory (*out null).
int NamespaceDecl_Import(DocumentTree *tree, const DocumentTree *source, NamespaceDecl *decl,
                         NamespaceDecl **out);
void *Node_AppendElementNS(DocumentTree *tree, void *parent, const QName *name, const char *uri,
                           int32_t uri_length, const char *prefix, int32_t prefix_length,
                           AttributeBlock *attributes, int32_t source_position);

// ---- Collecting a tag's attributes

[[nodiscard]] int AttrList_Begin(AttrList *list, DocumentTree *tree, int32_t announced);
[[nodiscard]] int AttrList_Add(AttrList *list, const QName *name, const char *value, int32_t length,
                               uint32_t class_bits);
[[nodiscard]] int AttrList_AddNS(AttrList *list, const QName *name, const char *uri,
                                 int32_t uri_length, const char *prefix, int32_t prefix_length,
                                 const char *value, int32_t length, uint32_t class_bits);
// Value stored with STORE_LINES; null value: no value. 1, or 0 (block unchanged).
[[nodiscard]] int Attr_Append(AttributeBlock *block, DocumentTree *tree, const QName *name,
                              const char *value, int32_t length, uint32_t class_bits);
[[nodiscard]] int Attr_AppendNS(AttributeBlock *block, DocumentTree *tree, const QName *name,
                                const char *uri, int32_t uri_length, const char *prefix,
                                int32_t prefix_length, const char *value, int32_t length,
                                uint32_t class_bits);
// Releases names and values and frees every block of the chain.
void AttrList_Free(DocumentTree *tree, AttributeBlock *first);
// A new block with room for capacity records; null out of memory.
AttributeBlock *AttrBlock_Create(DocumentTree *tree, int32_t capacity);
inline AttributeBlock *AttrBlock_Next(const DocumentTree *tree, AttributeBlock *block)
{
    return (AttributeBlock *)NodeHeap_Header(&tree->heap, block)->first_child;
}

// ---- Adding to and merging into an element

// Appends one attribute at the chain's end (last: the chain's last block or
// null); blocks stay exactly as large as their count. uri null: no namespace.
[[nodiscard]] int AttrChain_Append(DocumentTree *tree, void *element, AttributeBlock *last,
                                   const char *uri, int32_t uri_length, const char *prefix,
                                   int32_t prefix_length, const QName *name, const char *value,
                                   int32_t length, uint32_t class_bits);
AttributeBlock *AttrChain_Last(DocumentTree *tree, AttributeBlock *first);
void Element_MergeAttributes(DocumentTree *tree, void *element, AttributeBlock *chain);
void Element_ReleaseNames(void *element, DocumentTree *tree);

// ---- Iterating and finding

int Attr_IterBegin(AttrIterator *it, DocumentTree *tree, AttributeBlock *first);
int Attr_IterNext(AttrIterator *it, const AttributeRecord **record, const char **value,
                  int32_t *length);
void Attr_IterEnd(AttrIterator *it);
// text_base: the locked text buffer when value flags are asked for.
int Attr_Find(DocumentTree *tree, AttributeBlock *first, const char *name, int32_t length_or_id,
              int32_t index, int32_t *offset_out, int32_t *length_out, const void *element,
              const char *text_base, uint32_t *flags_out);
int Attr_FindOnElement(DocumentTree *tree, const void *node, const char *name,
                       int32_t length_or_id, int32_t index, int32_t *offset_out,
                       int32_t *length_out);
int Attr_FindByClass(DocumentTree *tree, uint32_t mask, const QName *element_name,
                     AttributeBlock **cursor, int32_t *offset_out, int32_t *length_out,
                     uint32_t *block_mask_out);
int Attr_FindByClassOnElement(DocumentTree *tree, const void *node, uint32_t mask,
                              int32_t *offset_out, int32_t *length_out);
int Attr_FindNoCase(DocumentTree *tree, AttributeBlock *first, const char *name, int32_t length,
                    AttributeBlock **block_out);
int Attr_FindQualified(DocumentTree *tree, AttributeBlock *first, const char *uri,
                       int32_t uri_length, const char *local, int32_t local_length,
                       int32_t *offset_out, int32_t *length_out, AttributeBlock **block_out);
// Node-heap predicate: context is a NodeNameMatch.
struct NodeNameMatch {
    const void *skip;        // this node never matches
    const char *text;
    int32_t length;
    int32_t index;           // vocabulary index
};
int Node_NameMatchCallback(void *node, int direction, void *node_again, void *context);

// ---- Copying between trees

enum : int { COPY_NOT_POSSIBLE = -10 };
// 0 with a detached copy, -6 out of memory, -10 a node that cannot be copied.
int Node_CopyInto(DocumentTree *tree, const DocumentTree *source, void *node, void **out);
int AttrList_Copy(DocumentTree *tree, const DocumentTree *source, AttributeBlock *first,
                  AttributeBlock **out);
int AttrBlock_CopyFrom(DocumentTree *tree, const DocumentTree *source,
                       const AttributeBlock *from, AttributeBlock *to);
