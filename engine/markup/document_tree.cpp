// document_tree.cpp: the document tree's creation, nodes, text buffer and walks.
//
// Text buffer invariants:
//   1. Bytes [0, text_used) are used or free; the buffer holds at least
//      text_used bytes.
//   2. Once the free list is on (TREE_FREE_LIST), every range at or above
//      free_floor is allocated in 8-byte units, and free blocks {i32 next,
//      i32 size} lie at ascending offsets, never touching each other; the
//      used size is then the buffer's capacity rounded down to 8 as soon as
//      text has been appended at the end.
//   3. Nothing below free_floor is ever given back.
#include "engine/markup/document_tree.h"
#include "engine/base/status.h"

#include <cassert>
#include <cstring>

#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/attr_index.h"

// Keeps a markup document as linked nodes in a node heap plus one growing text buffer;
// text-bearing nodes hold only an offset and a length into that buffer. Text is normally stored
// first and a node made for it afterwards, so a failed node must hand its text back. Freeing text
// for the first time switches the buffer from plain appending to a first-fit free list, and the
// tree stays in that mode. Later sections read text, merge neighbours and work out form extents by
// walking in document order. The rows below are indexed by the KIND_ constants, so both must keep
// the same order.
const NodeKind NodeKinds[KIND_COUNT] = {
    {NODE_DOCUMENT, 0},
    {NODE_ELEMENT_LIKE, 0},
    {NODE_ELEMENT, 0},
    {NODE_ELEMENT, NODE_SUB_IMPLIED},
    {NODE_ELEMENT, NODE_SUB_LEAF | NODE_SUB_IMPLIED},
    {NODE_TEXT, NODE_SUB_LEAF},
    {NODE_TEXT, NODE_SUB_LEAF | NODE_SUB_NBSP},
    {NODE_TEXT, NODE_SUB_LEAF | NODE_SUB_SHY},
    {NODE_COMMENT, NODE_SUB_LEAF},
    {NODE_PI, NODE_SUB_LEAF},
    {NODE_CDATA, NODE_SUB_LEAF},
};

// ---- Creation and release -----------------------------------------------------

static void *new_node(DocumentTree *tree, uint32_t type, const QName *name, int32_t record_size,
                      int32_t source_position)
{
    // The tree's node_size callback may ask for a larger record but never gets a smaller one than
    // the type needs. It also runs for roots and text nodes, where name is null, so a callback
    // must check before reading it.
    int32_t size = record_size;
    if (tree->node_size) {
        size = tree->node_size(type, name, record_size, source_position);
        if (size < record_size)
            size = record_size;
    }
    return NodeHeap_NewNode(&tree->heap, size);
}

void *Node_CreateRoot(DocumentTree *tree)
{
    NodeRecord *root = (NodeRecord *)new_node(tree, NODE_DOCUMENT, nullptr, sizeof(NodeRecord), -1);
    if (root) {
        root->kind = &NodeKinds[KIND_DOCUMENT];
        root->source_position = -1;
    }
    return root;
}

// Pages go first, then the two tables that track them. The memset also clears heap.root, so
// nothing in the heap struct points to released memory.
static void free_heap(DocumentTree *tree)
{
    if (tree->heap.pages.handles || tree->heap.pages.pointers) {
        PinnedPageTable_FreeAll(&tree->heap.pages);
        Heap_Free(tree->heap.pages.handles);
        Heap_Free(tree->heap.pages.pointers);
    }
    std::memset(&tree->heap, 0, sizeof tree->heap);
}

// Returns 1 on success and 0 on failure, whereas Document_SetDoctype and Node_GetTextContent
// return 0 on success. Each allocation is tried only if the one before it worked, so a single
// check at the end covers them all.
int Document_Create(DocumentTree *tree, NodeSizeFn node_size)
{
    std::memset(tree, 0, sizeof *tree);
    tree->node_size = node_size;
    tree->charset = tree->source_charset = -1;
    // Offset 0 is a valid place for a block, so -1 has to mark an empty free list.
    tree->free_head = -1;
    tree->mark = TREE_NO_MARK;
    tree->text = Heap_AllocHandle(TREE_TEXT_STEP, 0);
    if (!tree->text)
        return 0;
    int ok = NodeHeap_Init(&tree->heap, (int32_t)sizeof(NodeHeader));
    void *root = ok ? Node_CreateRoot(tree) : nullptr;
    tree->heap.root = root;
    tree->creation_root = root ? Node_CreateRoot(tree) : nullptr;
    tree->removal_root = tree->creation_root ? Node_CreateRoot(tree) : nullptr;
    void **heads[] = {&tree->namespace_list, &tree->value_list, &tree->token_list};
    ok = tree->removal_root != nullptr;
    for (void **head : heads)
        if (ok)
            ok = (*head = NodeHeap_NewNode(&tree->heap, 0)) != nullptr;
    // Clearing text makes a later Document_Free on this tree return at once, because that function
    // takes a null text handle to mean there is nothing to release.
    if (!ok) {
        free_heap(tree);
        Heap_FreeHandleAndBlock(tree->text);
        tree->text = nullptr;
        return 0;
    }
    tree->build_node = root;
    AttrIndex_InitTables(tree);
    return 1;
}

// Acts only on visits with a non-zero direction, so an element met both on the way in and on the
// way out does not give up its names twice. The constant 0 never reports a match, which lets the
// search run through the whole tree.
static int release_names(void *node, int direction, void *, void *context)
{
    if (direction && Node_IsElement(node))
        Element_ReleaseNames(node, (DocumentTree *)context);
    return 0;
}

void Document_Free(DocumentTree *tree)
{
    if (!tree->text)
        return;
    // The flag is set by Node_CreateElement when a name comes from a dynamic vocabulary. Without
    // it the walk over all three roots is skipped.
    if (tree->flags & TREE_DYNAMIC_NAMES) {
        void *roots[] = {tree->heap.root, tree->creation_root, tree->removal_root};
        void *found;
        for (void *root : roots)
            if (root)
                NodeHeap_Find(&tree->heap, 1, root, release_names, tree, &found);
    }
    // Names, namespaces and attribute indexes must go before the heap: the nodes to visit and the
    // list heads made by Document_Create live in its pages.
    NamespaceDecl_ReleaseAll(tree);
    AttrIndex_ReleaseAll(tree);
    free_heap(tree);
    Heap_FreeHandleAndBlock(tree->text);
    tree->text = nullptr;
    Atom *atoms[] = {&tree->extra_name, &tree->doctype_name, &tree->doctype_public,
                     &tree->doctype_system};
    for (Atom *atom : atoms) {
        Tree_ReleaseAtom(*atom);
        *atom = nullptr;
    }
}

// The first doctype wins: a second call returns -1 and changes nothing. Parts that are null or
// empty are left as null atoms.
int Document_SetDoctype(DocumentTree *tree, const char *name, int32_t name_length,
                        const char *public_id, int32_t public_length, const char *system_id,
                        int32_t system_length)
{
    if (tree->flags & TREE_HAS_DOCTYPE)
        return -1;
    const char *texts[] = {name, public_id, system_id};
    int32_t lengths[] = {name_length, public_length, system_length};
    // All three parts are interned into locals before the tree is touched, so running out of
    // memory halfway releases what was made and leaves the tree without a partial doctype.
    Atom atoms[3] = {};
    for (int i = 0; i < 3; i++) {
        if (!texts[i] || lengths[i] <= 0)
            continue;
        atoms[i] = Atom_Intern(texts[i], lengths[i], 0);
        if (!atoms[i]) {
            for (Atom a : atoms)
                Tree_ReleaseAtom(a);
            return ST_NO_MEMORY;
        }
    }
    tree->doctype_name = atoms[0];
    tree->doctype_public = atoms[1];
    tree->doctype_system = atoms[2];
    tree->flags |= TREE_HAS_DOCTYPE;
    return 0;
}

// ---- Text buffer ----------------------------------------------------------------

struct FreeBlock {
    int32_t next;   // offset of the next free block, -1 none
    int32_t size;   // bytes, a multiple of 8
};

// Adds in 64 bits so that the + 7 cannot overflow. For example 13 gives 20, masked to 16, while 16
// stays 16.
static inline int32_t round8(int64_t n) { return (int32_t)((n + 7) & ~(int64_t)7); }

// The 8-byte unit is exactly the size of this header, so even the smallest free range can hold its
// own link and size.
static FreeBlock *free_block(char *base, int32_t offset) { return (FreeBlock *)(base + offset); }

// Copies by the options; returns the bytes written (at most room).
static int32_t copy_text(char *out, const char *in, int32_t length, uint32_t options, int32_t tab)
{
    // Without STORE_LINES each run of spaces and control characters becomes one space, so "a \\n
    // b" is stored as "a b". Output never outgrows the input in this mode.
    int32_t n = 0;
    if (!(options & STORE_LINES)) {
        for (int32_t i = 0; i < length;) {
            if (Char_Is((uint8_t)in[i], CC_SPACE_OR_CONTROL)) {
                while (i < length && Char_Is((uint8_t)in[i], CC_SPACE_OR_CONTROL))
                    i++;
                out[n++] = ' ';
            } else {
                out[n++] = in[i++];
            }
        }
        return n;
    }
    int expand = (options & STORE_EXPAND_TABS) && !(options & STORE_KEEP_TABS);
    int32_t column = 0;
    for (int32_t i = 0; i < length; i++) {
        char c = in[i];
        if (c == '\r' || c == '\n') {
            // The \\r of a \\r\\n pair has already produced the newline, so the \\n is dropped. A
            // lone \\r or \\n still gives one newline.
            if (c == '\n' && i > 0 && in[i - 1] == '\r')
                continue;
            out[n++] = '\n';
            column = 0;
        } else if (c == '\t' && expand) {
            // Moves to the next tab stop; the mask needs a tab width that is a power of two. With
            // width 8 and column 3, (8 + 3) & ~7 is 8, so five spaces are written. Columns count
            // from the start of this piece of text or its last newline.
            int32_t next = (tab + column) & ~(tab - 1);
            while (column < next) {
                out[n++] = ' ';
                column++;
            }
        } else {
            out[n++] = c;
            column++;
        }
    }
    return n;
}

// Links a free block {offset, size} after prev (-1: at the head).
static void link_free(DocumentTree *tree, char *base, int32_t prev, int32_t offset, int32_t size,
                      int32_t next)
{
    // The caller passes next explicitly, so the same helper serves for inserting a block, for
    // replacing one that was taken and for merging with a successor. The caller must keep offsets
    // ascending.
    FreeBlock *b = free_block(base, offset);
    b->size = size;
    b->next = next;
    if (prev < 0)
        tree->free_head = offset;
    else
        free_block(base, prev)->next = offset;
}

// First fit: the block's offset and its predecessor, or -1.
static int32_t find_free(DocumentTree *tree, char *base, int32_t need, int32_t *prev_out)
{
    int32_t prev = -1;
    for (int32_t at = tree->free_head; at >= 0; at = free_block(base, at)->next) {
        if (free_block(base, at)->size >= need) {
            *prev_out = prev;
            return at;
        }
        prev = at;
    }
    return -1;
}

// Reserves room for the worst case, copies, then keeps only what was written. Empty input succeeds
// with length 0 and takes no space. Null bytes reserve length bytes and leave them unwritten for
// the caller to fill. Returns 0 if the text is too large or the buffer cannot grow.
int Document_StoreText(DocumentTree *tree, const char *bytes, int32_t length, uint32_t options,
                       uint32_t *offset_out, int32_t *length_out)
{
    *offset_out = (uint32_t)tree->text_used;
    *length_out = 0;
    if (length <= 0)
        return 1;
    int32_t tab = Document_TabWidth(tree);
    int64_t room = length;
    if ((options & STORE_EXPAND_TABS) && bytes) {   // each tab takes at most the tab width
        for (int32_t i = 0; i < length; i++)
            if (bytes[i] == '\t')
                room += tab - 1;
    } else if (options & STORE_EXPAND_TABS) {
        // There are no bytes to inspect, so every one is counted as a possible tab.
        room = (int64_t)tab * length;
    }
    int free_list = (tree->flags & TREE_FREE_LIST) != 0;
    // The limit keeps the rounded room well inside int32_t; the end offset below is still computed
    // in 64 bits.
    if (room > 0x3fffffff)
        return 0;
    char *base = (char *)Heap_Lock(tree->text);
    int32_t prev = -1, offset = -1;
    // The search uses the worst-case size, because the written length is known only after the
    // copy.
    if (free_list)
        offset = find_free(tree, base, round8(room), &prev);
    int at_end = offset < 0;
    if (at_end) {
        offset = tree->text_used;
        if (free_list) {   // the tail block, if any, is the last free block: take it
            int32_t p = -1;
            // The first-fit search has already found every block too small, the tail one included.
            // The tail can still be used because the buffer can grow behind it: with a 16-byte
            // tail at 1008 and text_used 1024, a 40-byte request starts at 1008 and ends at 1048.
            for (int32_t at = tree->free_head; at >= 0; at = free_block(base, at)->next) {
                if (free_block(base, at)->next < 0 && at + free_block(base, at)->size == tree->text_used) {
                    offset = at;
                    prev = p;
                }
                p = at;
            }
        }
        int64_t end = (int64_t)offset + (free_list ? round8(room) : room);
        if (end > Heap_HandleSize(tree->text)) {
            // The handle is unlocked for the resize, which may move the block, so base has to be
            // fetched again afterwards. Offsets remain valid, which is why nodes store them
            // instead of pointers.
            Heap_Unlock(tree->text);
            if (!Heap_ResizeHandle(tree->text, (end + TREE_TEXT_STEP - 1) & ~(int64_t)(TREE_TEXT_STEP - 1)))
                return 0;
            base = (char *)Heap_Lock(tree->text);
        }
    }
    FreeBlock taken_block = at_end ? FreeBlock{-1, 0} : *free_block(base, offset);   // before the copy overwrites it
    int32_t written = bytes ? copy_text(base + offset, bytes, length, options, tab) : length;
    *offset_out = (uint32_t)offset;
    *length_out = written;
    if (!free_list) {
        tree->text_used += written;
    } else {
        // Only the rounded written size is taken. With tab width 8, "a\\t" needs room for 9 bytes,
        // rounded to 16, but writes 8; from a 24-byte block, 8 are used and 16 stay free at offset
        // + 8.
        int32_t taken = round8(written > 0 ? written : 1);
        if (!at_end) {
            FreeBlock b = taken_block;
            if (taken == b.size) {
                if (prev < 0)
                    tree->free_head = b.next;
                else
                    free_block(base, prev)->next = b.next;
            } else {
                link_free(tree, base, prev, offset + taken, b.size - taken, b.next);
            }
        } else {
            if (offset != tree->text_used) {   // the tail block was taken: unlink it
                if (prev < 0)
                    tree->free_head = -1;
                else
                    free_block(base, prev)->next = -1;
            }
            // Everything behind the new text becomes one tail block and text_used jumps to the
            // capacity. If the text ends at 24 in a 1024-byte buffer, the block is {offset 24,
            // size 1000}. Later requests then find this space through the list.
            int32_t capacity = (int32_t)(Heap_HandleSize(tree->text) & ~(int64_t)7);
            int32_t rest = offset + taken;
            if (capacity - rest >= 8) {
                int32_t last = -1;
                for (int32_t at = tree->free_head; at >= 0; at = free_block(base, at)->next)
                    last = at;
                link_free(tree, base, last, rest, capacity - rest, -1);
                tree->text_used = capacity;
            } else {
                tree->text_used = rest;
            }
        }
    }
    Heap_Unlock(tree->text);
    return 1;
}

// Any call turns the free list on, even one with nothing to free. Text stored before that was
// packed without 8-byte rounding, so free_floor is put at its rounded end: with text_used 13 both
// become 16. The range passed to that first call therefore lies below the floor and stays in use.
void Document_FreeText(DocumentTree *tree, uint32_t offset, int32_t length)
{
    if (!(tree->flags & TREE_FREE_LIST)) {
        tree->flags |= TREE_FREE_LIST;
        tree->text_used = round8(tree->text_used);
        tree->free_floor = tree->text_used;
        if (tree->text_used > Heap_HandleSize(tree->text))
            tree->text_used = (int32_t)Heap_HandleSize(tree->text);
    }
    if (length <= 0 || (int64_t)offset < tree->free_floor)
        return;
    int32_t at = (int32_t)offset;
    // Must round as Document_StoreText did, so the caller has to pass the stored length, not the
    // length of the original input.
    int32_t size = round8(length);
    char *base = (char *)Heap_Lock(tree->text);
    // Finds the neighbours of the range by offset, which keeps the list ascending and lets
    // touching blocks be joined.
    int32_t pred = -1, succ = tree->free_head;
    while (succ >= 0 && succ < at) {
        pred = succ;
        succ = free_block(base, succ)->next;
    }
    assert(succ != at && "text range freed twice");
    int32_t succ_size = succ >= 0 ? free_block(base, succ)->size : 0;
    int32_t succ_next = succ >= 0 ? free_block(base, succ)->next : -1;
    // When the range closes the gap between two free blocks, all three become one. Blocks {16,
    // size 8} and {32, size 8} with 24..31 freed between them end as {16, size 24}. Leaving them
    // apart would break the rule that free blocks never touch.
    if (pred >= 0 && pred + free_block(base, pred)->size == at) {
        FreeBlock *p = free_block(base, pred);
        p->size += size;
        if (succ >= 0 && at + size == succ) {
            p->size += succ_size;
            p->next = succ_next;
        }
    } else if (succ >= 0 && at + size == succ) {
        link_free(tree, base, pred, at, size + succ_size, succ_next);
    } else {
        link_free(tree, base, pred, at, size, succ);
    }
    Heap_Unlock(tree->text);
}

// Copies into a range that must already be reserved in tree, for instance by Document_StoreText
// with null bytes; nothing is allocated here.
void Document_CopyText(DocumentTree *tree, const DocumentTree *source, uint32_t source_offset,
                       int32_t length, uint32_t offset)
{
    if (length <= 0)
        return;
    char *to = (char *)Heap_Lock(tree->text);
    // Within one tree both pointers come from the same lock, so the handle is locked and unlocked
    // just once.
    const char *from = source == tree ? to : (const char *)Heap_Lock(source->text);
    Mem_Move(to + offset, from + source_offset, length);
    if (source != tree)
        Heap_Unlock(source->text);
    Heap_Unlock(tree->text);
}

// ---- Nodes ------------------------------------------------------------------------

void *Node_CreateElement(DocumentTree *tree, const QName *name, AttributeBlock *attributes,
                         int32_t source_position, uint32_t flags)
{
    ElementNode *e = (ElementNode *)new_node(tree, NODE_ELEMENT, name, sizeof(ElementNode),
                                             source_position);
    if (!e)
        return nullptr;
    if (!QName_Copy(&e->name, name)) {
        // The name was not copied, so only the heap record is dropped here instead of going
        // through Node_Free. On either failure the attributes have not been attached and remain
        // the caller's.
        NodeHeap_FreeSubtree(&tree->heap, e);
        return nullptr;
    }
    // Leaf takes precedence when both flags are set, and its table row carries the implied bit as
    // well.
    e->kind = &NodeKinds[(flags & ELEMENT_LEAF) ? KIND_ELEMENT_LEAF
                         : (flags & ELEMENT_IMPLIED) ? KIND_ELEMENT_IMPLIED : KIND_ELEMENT];
    e->source_position = source_position;
    e->attributes = attributes;
    if (Vocabulary_IsDynamic(name->vocabulary))
        tree->flags |= TREE_DYNAMIC_NAMES;
    return e;
}

// The node takes over the text range: Node_Free later returns exactly this offset and length. When
// null is returned the range is still the caller's to free.
void *Node_CreateCharData(DocumentTree *tree, int kind, uint32_t offset, int32_t length,
                          int32_t source_position)
{
    TextNode *t = (TextNode *)new_node(tree, NodeKinds[kind].type, nullptr, sizeof(TextNode),
                                       source_position);
    if (t) {
        t->kind = &NodeKinds[kind];
        t->source_position = source_position;
        t->offset = offset;
        t->length = length;
    }
    return t;
}

void *Node_CreateText(DocumentTree *tree, uint32_t offset, int32_t length, int32_t source_position)
{
    return (TextNode *)Node_CreateCharData(tree, KIND_TEXT, offset, length, source_position);
}

// Stores the bytes, makes a node of the kind and links it under parent
// (when given); the stored text goes back when the node cannot be made.
static void *store_node(DocumentTree *tree, void *parent, int kind, const char *bytes,
                        int32_t length, uint32_t options, int32_t source_position)
{
    uint32_t offset;
    int32_t stored;
    if (!Document_StoreText(tree, bytes, length, options, &offset, &stored))
        return nullptr;
    TextNode *t = (TextNode *)Node_CreateCharData(tree, kind, offset, stored, source_position);
    if (!t) {
        Document_FreeText(tree, offset, stored);
        return nullptr;
    }
    if (parent)
        NodeHeap_InsertBefore(&tree->heap, parent, nullptr, t);
    return t;
}

void *Node_AppendText(DocumentTree *tree, void *parent, const char *bytes, int32_t length,
                      uint32_t options, int32_t source_position)
{
    return store_node(tree, parent, KIND_TEXT, bytes, length, options, source_position);
}

// The buffer gets an ordinary space; only the node's kind marks it as non-breaking. That mark is
// what exempts it from trimming, collapsing and merging later.
void *Node_AppendSpace(DocumentTree *tree, void *parent, int32_t source_position)
{
    return store_node(tree, parent, KIND_TEXT_NBSP, " ", 1, STORE_LINES, source_position);
}

// Also stored as a plain byte. Node_GetTextContent has no special case for this kind, so the
// hyphen appears in its result.
void *Node_AppendHyphen(DocumentTree *tree, void *parent, int32_t source_position)
{
    return store_node(tree, parent, KIND_TEXT_SHY, "-", 1, STORE_LINES, source_position);
}

// Options of 0 mean that line breaks and runs of spaces inside a comment are collapsed to single
// spaces.
void *Node_AppendComment(DocumentTree *tree, void *parent, const char *bytes, int32_t length,
                         int32_t source_position)
{
    return store_node(tree, parent, KIND_COMMENT, bytes, length, 0, source_position);
}

void *Node_AppendCData(DocumentTree *tree, void *parent, const char *bytes, int32_t length,
                       uint32_t options, int32_t source_position)
{
    return store_node(tree, parent, KIND_CDATA, bytes, length, options, source_position);
}

// Stores target and data as two separate ranges and undoes them if a later step fails. The node is
// returned unlinked, unlike those from the Node_Append functions.
void *Node_CreatePi(DocumentTree *tree, const char *target, int32_t target_length,
                    const char *data, int32_t data_length, int32_t source_position)
{
    uint32_t t_off, d_off;
    int32_t t_len, d_len;
    if (!Document_StoreText(tree, target, target_length, STORE_LINES, &t_off, &t_len))
        return nullptr;
    if (!Document_StoreText(tree, data, data_length, STORE_LINES, &d_off, &d_len)) {
        Document_FreeText(tree, t_off, t_len);
        return nullptr;
    }
    void *pi = Node_CreatePiAt(tree, t_off, t_len, d_off, d_len, source_position);
    if (!pi) {
        Document_FreeText(tree, d_off, d_len);
        Document_FreeText(tree, t_off, t_len);
    }
    return pi;
}

void *Node_CreatePiAt(DocumentTree *tree, uint32_t target_offset, int32_t target_length,
                      uint32_t data_offset, int32_t data_length, int32_t source_position)
{
    PiNode *pi = (PiNode *)new_node(tree, NODE_PI, nullptr, sizeof(PiNode), source_position);
    if (pi)
        *pi = PiNode{&NodeKinds[KIND_PI], source_position, target_offset, target_length,
                     data_offset, data_length, {0, 0}};
    return pi;
}

// Gives back what the node itself holds outside its record, then drops the record. The fields have
// to be read first, since the record is gone after NodeHeap_FreeSubtree. Descendants do not pass
// through this switch; NodeList_Free shows how direct children are freed one by one beforehand.
void Node_Free(DocumentTree *tree, void *node)
{
    switch (Node_Type(node)) {
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE: {
        ElementNode *e = (ElementNode *)node;
        QName_Release(&e->name);
        AttrList_Free(tree, e->attributes);
        e->attributes = nullptr;
        break;
    }
    case NODE_TEXT:
    case NODE_COMMENT:
    case NODE_CDATA: {
        TextNode *t = (TextNode *)node;
        Document_FreeText(tree, t->offset, t->length);
        break;
    }
    case NODE_PI: {
        PiNode *pi = (PiNode *)node;
        Document_FreeText(tree, pi->target_offset, pi->target_length);
        Document_FreeText(tree, pi->data_offset, pi->data_length);
        break;
    }
    default:
        break;
    }
    NodeHeap_FreeSubtree(&tree->heap, node);
}

void NodeList_Free(DocumentTree *tree, void *list)
{
    if (!list)
        return;
    // Asks for the first child again each time, because the previous one no longer exists after
    // Node_Free.
    while (void *child = Node_FirstChild(tree, list))
        Node_Free(tree, child);
    Node_Free(tree, list);
}

// ---- Reading --------------------------------------------------------------------

static int is_char_data(const void *node)
{
    uint32_t t = Node_Type(node);
    return t == NODE_TEXT || t == NODE_CDATA;
}

// Joins the text and CDATA among the direct children only; deeper text is not included. With no
// such child it returns ST_NOT_FOUND, which differs from a child whose text is empty. On success
// the caller owns the string.
int Node_GetTextContent(DocumentTree *tree, void *node, HandleString *out, uint32_t options)
{
    *out = nullptr;
    int found = 0;
    for (void *c = Node_FirstChild(tree, node); c && !found; c = Node_Next(tree, c))
        found = is_char_data(c);
    if (!found)
        return ST_NOT_FOUND;
    HandleString s = HStr_Create(nullptr, 0);
    if (!s)
        return ST_NO_MEMORY;
    StrBuf b;
    StrBuf_Begin(s, &b);
    const char *base = Document_LockText(tree);
    int ok = 1;
    for (void *c = Node_FirstChild(tree, node); c && ok; c = Node_Next(tree, c)) {
        if (!is_char_data(c))
            continue;
        const TextNode *t = (const TextNode *)c;
        const char *p = base + t->offset;
        int32_t n = t->length;
        // Leading space is cut while the result is still empty, trailing space only where no text
        // or CDATA node follows directly. So " a" and "b " give "ab", and "a ", an element, " c"
        // give "a c": the first loses its end, the last keeps its start.
        if (!(t->kind->subtype & NODE_SUB_NBSP) && (options & TEXT_TRIM)) {
            if (b.length == 0)
                Str_SkipSpace(&p, &n);
            void *next = Node_Next(tree, c);
            if (!next || !is_char_data(next))
                while (n > 0 && Char_Is((uint8_t)p[n - 1], CC_SPACE_OR_CONTROL))
                    n--;
        }
        if (!(t->kind->subtype & NODE_SUB_NBSP) && (options & TEXT_COLLAPSE)) {
            for (int32_t i = 0; i < n && ok; i++) {
                if (!Char_Is((uint8_t)p[i], CC_SPACE_OR_CONTROL)) {
                    ok = StrBuf_AppendByte(s, &b, p[i]);
                    continue;
                }
                while (i + 1 < n && Char_Is((uint8_t)p[i + 1], CC_SPACE_OR_CONTROL))
                    i++;
                // Looks at the output rather than the current node, so a run split over two nodes
                // still yields one space: "a " and " b" give "a b". A non-breaking space just
                // before counts too, as it is stored as ' '.
                int last_space = b.length > 0 && b.data[b.length - 1] == ' ';
                if (!last_space)
                    ok = StrBuf_AppendByte(s, &b, ' ');
            }
        } else {
            ok = StrBuf_AppendBytes(s, &b, p, n);
        }
    }
    Document_UnlockText(tree);
    // The buffer is closed before the error check, so that the handle is finished with before it
    // is freed.
    StrBuf_End(s, &b);
    if (!ok) {
        Heap_FreeHandleAndBlock(s);
        return ST_NO_MEMORY;
    }
    *out = s;
    return 0;
}

static int is_plain_text(const void *node)
{
    return Node_Type(node) == NODE_TEXT &&
           !(Node_Kind(node)->subtype & (NODE_SUB_NBSP | NODE_SUB_SHY));
}

// Joins plain text neighbours whose ranges touch, without moving bytes. Going from last to first
// lets merges add up: ranges 0+3, 3+2 and 5+4 become 0+3 and 3+6, then 0+9.
void Node_MergeTextChildren(DocumentTree *tree, void *node)
{
    void *child = Node_LastChild(tree, node);
    while (child) {
        void *prev = NodeHeap_PrevSibling(&tree->heap, child);
        if (prev && is_plain_text(prev) && is_plain_text(child)) {
            TextNode *a = (TextNode *)prev, *b = (TextNode *)child;
            if ((int64_t)a->offset + a->length == b->offset) {
                a->length += b->length;
                // Drops only the record. Node_Free would also release the bytes, which now belong
                // to the node before it.
                NodeHeap_FreeSubtree(&tree->heap, b);
            }
        }
        child = prev;
    }
}

// True if node is one of the siblings from first to last, inclusive, or lies inside one. A null
// last extends the range to the end of the sibling list.
int Node_IsWithinSiblings(DocumentTree *tree, void *node, void *first, void *last)
{
    for (void *s = first; s; s = Node_Next(tree, s)) {
        for (void *a = node; a; a = Node_Parent(tree, a))
            if (a == s)
                return 1;
        if (s == last)
            break;
    }
    return 0;
}

// Three outcomes: in the main tree both results are its root; under the creation or removal root,
// top is the child of that root which contains node; in a detached piece, top is its highest node
// and root is null. For the creation or removal root itself, top is null.
void Node_TopAncestor(DocumentTree *tree, void *node, void **top_out, void **root_out)
{
    *top_out = *root_out = nullptr;
    if (!node)
        return;
    void *below = nullptr, *n = node;
    while (void *parent = Node_Parent(tree, n)) {
        below = n;
        n = parent;
    }
    if (n == tree->heap.root) {
        *top_out = *root_out = n;
    } else if (n == tree->creation_root || n == tree->removal_root) {
        *top_out = below;
        *root_out = n;
    } else {
        *top_out = n;
    }
}

void Document_GetBuildPosition(DocumentTree *tree, void **node_out, uint32_t *mode_out)
{
    void *last = tree->last_node;
    // Without the flag the stored pair is handed out unchanged; the rest derives a position from
    // the last node.
    if (!(tree->flags & TREE_LAST_NODE_VALID)) {
        *node_out = last;
        *mode_out = tree->last_mode;
        return;
    }
    // The position lies just before last. For a parent P with children A and B, last = B gives (A,
    // 0), and last = A, with nothing before it, gives (P, 1).
    if (last && tree->last_mode == 1) {
        void *prev = NodeHeap_PrevSibling(&tree->heap, last);
        if (prev) {
            *node_out = prev;
            *mode_out = 0;
        } else {
            *node_out = Node_Parent(tree, last);
            *mode_out = 1;
        }
        return;
    }
    if (!last) {
        *node_out = tree->heap.root;
        *mode_out = 0;
    } else if (!Node_FirstChild(tree, last)) {
        *node_out = last;
        *mode_out = 1;
    } else {
        *node_out = Node_LastChild(tree, last);
        *mode_out = 0;
    }
}

static int element_id(const void *node)
{
    // The -1 for anything that is not an element matches none of the HTML ids compared here.
    return Node_IsElement(node) ? Html_RowId(&Node_ElementEntry(node, nullptr)->key) : -1;
}

static void *child_with_id(DocumentTree *tree, void *first, int id)
{
    for (void *c = first; c; c = Node_Next(tree, c))
        if (Node_Type(c) == NODE_ELEMENT && element_id(c) == id)
            return c;
    return nullptr;
}

void *Document_HtmlElement(DocumentTree *tree)
{
    return tree->heap.root ? child_with_id(tree, Node_FirstChild(tree, tree->heap.root), HTML_EL_HTML)
                           : nullptr;
}

void *Document_HeadElement(DocumentTree *tree)
{
    void *html = Document_HtmlElement(tree);
    return html ? child_with_id(tree, Node_FirstChild(tree, html), HTML_EL_HEAD) : nullptr;
}

// Searches only the siblings after the head, so a document without a head element gives null here.
void *Document_BodyElement(DocumentTree *tree)
{
    void *head = Document_HeadElement(tree);
    return head ? child_with_id(tree, Node_Next(tree, head), HTML_EL_BODY) : nullptr;
}

// ---- Form ranges ------------------------------------------------------------------

void *Node_OwnerForm(DocumentTree *tree, void *node)
{
    void *top, *root;
    Node_TopAncestor(tree, node, &top, &root);
    NodeWalkCursor c;
    if (!node || !NodeHeap_StartCursor(&tree->heap, node, &c))
        return nullptr;
    // Because the walk goes backwards from the node's own start, a form is not reported as its own
    // owner. The nearest form start met wins, whether or not it is an ancestor; an end-form
    // element met earlier means that form was already closed.
    c.direction = 0;   // start leaving the node: its own subtree comes after it
    c.started = 1;
    void *n;
    int d;
    for (;;) {
        NodeHeap_WalkPrev(&c, &tree->heap, &n, &d);
        if (!n)
            return nullptr;
        if (d == 0 && Node_Type(n) == NODE_ELEMENT) {   // met at its start
            int id = element_id(n);
            if (id == HTML_EL_FORM)
                return n;
            if (id == HTML_EL_END_FORM)
                return nullptr;
        }
        // Checked after the id test, so a top node that is itself a form still counts. Stopping
        // here keeps the search inside the node's own piece of the tree.
        if (n == top && d == 0)
            return nullptr;
    }
}

void *Node_FormEnd(DocumentTree *tree, void *form)
{
    void *top, *root;
    Node_TopAncestor(tree, form, &top, &root);
    NodeWalkCursor c;
    if (!top || !NodeHeap_StartCursor(&tree->heap, form, &c))
        return nullptr;
    // Starts by entering the form, so its contents are searched first and then whatever follows
    // it, since the end-form element need not be inside the form.
    c.direction = 1;
    c.started = 1;
    void *n;
    int d;
    for (;;) {
        NodeHeap_WalkNext(&c, &tree->heap, &n, &d);
        if (!n || (n == top && d == 0))
            return nullptr;
        if (d != 1)
            continue;
        // Tested before the ids, so an end-form element at or past the mark does not close the
        // form. Turning the direction to 0 makes the walk go on behind the element without
        // visiting its children.
        if (Node_IsElement(n) && ((NodeRecord *)n)->source_position >= tree->mark) {
            c.direction = 0;   // held back: not entered
            continue;
        }
        if (Node_Type(n) != NODE_ELEMENT)
            continue;
        int id = element_id(n);
        if (id == HTML_EL_FORM)
            return nullptr;
        if (id == HTML_EL_END_FORM)
            return n;
    }
}

// Gives the range as a parent and the node it stops before; a null boundary means all children
// belong. A form with an end-form element stops at that element, under that element's parent.
void Node_FormRange(DocumentTree *tree, void *element, void **parent_out, void **boundary_out)
{
    void *end = element_id(element) == HTML_EL_FORM ? Node_FormEnd(tree, element) : nullptr;
    if (end) {
        *parent_out = Node_Parent(tree, end);
        *boundary_out = end;
        return;
    }
    *parent_out = element;
    *boundary_out = nullptr;
    // Moves back over the trailing children at or past the mark. With mark 100 and positions 10,
    // 50, 120, 130 the boundary is the child at 120. The first child below the mark ends the
    // search, so 10, 120, 50 leaves it null.
    for (void *c = Node_LastChild(tree, element); c; c = NodeHeap_PrevSibling(&tree->heap, c)) {
        if (((NodeRecord *)c)->source_position < tree->mark)
            break;
        *boundary_out = c;
    }
}
