// attr_index.cpp: the id/name and class indexes of a document tree.
//
// Invariants:
//   1. Every value node is in its index's exact table and is a child of the
//      group whose folded Atom equals its value folded; every group is in
//      the folded table and a child of the index's list head.
//   2. A value node's count equals its entries; a group's count is the sum
//      of its value nodes' counts; neither exists with a count of 0.
//   3. Entries of a value node are in document order of their elements, and
//      within one element by block (earlier blocks first) and record index.
//   4. Every entry is in the entries-by-element table under its element's
//      hash, and nothing else is.
// The tables chain the group, value and entry nodes themselves (node-heap
// records never move) and grow with their load (engine/base/grow_hash.h),
// so that finding a value, or an element's entries, costs the same on a
// page of any size.
#include "engine/markup/attr_index.h"
#include "engine/base/status.h"

#include <cstddef>

#include "engine/markup/html_vocabulary.h"
#include "engine/markup/scanner.h"

enum : uint32_t { INDEX_VALUE_CLASSES = ATTR_CLASS_ID | ATTR_CLASS_NAME, INDEX_TOKEN_CLASS = ATTR_CLASS_CLASS };
enum : int { DECODE_CONTEXT_INDEX = 1 };

// ---- Tables ----------------------------------------------------------------------------

// Group and value nodes both hold {link, Atom, count, hash}: a node's hash
// is its Atom's stored hash, Str_Hash of the value (for a group's folded
// Atom, Str_HashNoCase of the value as written).
static uint32_t node_hash(void *, const void *node) { return ((const IndexValue *)node)->hash; }

// An entry's place in the entries-by-element table: its element's address, mixed.
static uint32_t element_hash(const void *element)
{
    uint64_t x = (uint64_t)(uintptr_t)element;
    x ^= x >> 29;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 32;
    return (uint32_t)x;
}
static uint32_t entry_hash(void *, const void *entry) { return element_hash(((const IndexEntry *)entry)->element); }

void AttrIndex_InitTables(DocumentTree *tree)
{
    GrowHash *tables[] = {&tree->value_folded, &tree->value_exact, &tree->token_folded, &tree->token_exact};
    for (GrowHash *t : tables)
        GrowHash_Init(t, (int32_t)offsetof(IndexValue, link), node_hash, nullptr);
    GrowHash_Init(&tree->index_entries, (int32_t)offsetof(IndexEntry, link), entry_hash, nullptr);
}

void AttrIndex_ReleaseAll(DocumentTree *tree)
{
    void *lists[] = {tree->value_list, tree->token_list};
    for (void *list : lists) {
        if (!list)
            continue;
        for (void *g = Node_FirstChild(tree, list); g; g = Node_Next(tree, g)) {
            for (void *v = Node_FirstChild(tree, g); v; v = Node_Next(tree, v))
                Atom_AddRef(((IndexValue *)v)->value, -1);
            Atom_AddRef(((IndexGroup *)g)->folded, -1);
        }
    }
    GrowHash *tables[] = {&tree->value_folded, &tree->value_exact, &tree->token_folded, &tree->token_exact,
                          &tree->index_entries};
    for (GrowHash *t : tables)
        GrowHash_Free(t);
}

// The group (folded) or value node whose Atom's text is the text, exactly
// or without case; *hash gets the text's hash for an insertion.
template <int Folded>
static void *lookup(GrowHash *t, const char *text, int32_t length, uint32_t *hash)
{
    uint32_t h = Folded ? Str_HashNoCase(text, length) : Str_Hash(text, length);
    if (hash)
        *hash = h;
    for (void *n = GrowHash_First(t, h); n; n = GrowHash_Next(t, n)) {
        Atom atom = ((IndexValue *)n)->value;
        if (((IndexValue *)n)->hash == h &&
            (Folded ? Str_EqualNoCase(Atom_Text(atom), Atom_Length(atom), text, length)
                    : Str_Equal(Atom_Text(atom), Atom_Length(atom), text, length)))
            return n;
    }
    return nullptr;
}

IndexValue *AttrIndex_LookupExact(DocumentTree *tree, int token_index, const char *text, int32_t length)
{
    return (IndexValue *)lookup<0>(token_index ? &tree->token_exact : &tree->value_exact, text, length, nullptr);
}

IndexGroup *AttrIndex_LookupFolded(DocumentTree *tree, int token_index, const char *text, int32_t length)
{
    return (IndexGroup *)lookup<1>(token_index ? &tree->token_folded : &tree->value_folded, text, length, nullptr);
}

// ---- Values and entries --------------------------------------------------------------------

static IndexValue *find_or_add_value(DocumentTree *tree, void *list, GrowHash *exact, GrowHash *folded,
                                     const char *text, int32_t length)
{
    uint32_t exact_hash, folded_hash;
    if (IndexValue *hit = (IndexValue *)lookup<0>(exact, text, length, &exact_hash))
        return hit;
    Atom atom = Atom_Intern(text, length, 0);
    IndexValue *value = atom ? (IndexValue *)NodeHeap_NewNode(&tree->heap, sizeof(IndexValue)) : nullptr;
    if (!value) {
        Tree_ReleaseAtom(atom);
        return nullptr;
    }
    value->value = atom;
    value->hash = exact_hash;
    IndexGroup *group = (IndexGroup *)lookup<1>(folded, text, length, &folded_hash);
    int new_group = !group;
    if (new_group) {
        Atom folded_atom = Atom_Intern(text, length, 1);
        group = folded_atom ? (IndexGroup *)NodeHeap_NewNode(&tree->heap, sizeof(IndexGroup)) : nullptr;
        if (group)
            *group = IndexGroup{nullptr, folded_atom, 0, folded_hash};
        if (!group || !GrowHash_Insert(folded, group, folded_hash)) {
            Tree_ReleaseAtom(folded_atom);
            if (group)
                NodeHeap_FreeSubtree(&tree->heap, group);
            Tree_ReleaseAtom(atom);
            NodeHeap_FreeSubtree(&tree->heap, value);
            return nullptr;
        }
        NodeHeap_InsertBefore(&tree->heap, list, nullptr, group);
    }
    if (!GrowHash_Insert(exact, value, exact_hash)) {
        Tree_ReleaseAtom(atom);
        NodeHeap_FreeSubtree(&tree->heap, value);
        if (new_group) {
            GrowHash_Remove(folded, group, folded_hash);
            Tree_ReleaseAtom(group->folded);
            NodeHeap_FreeSubtree(&tree->heap, group);
        }
        return nullptr;
    }
    NodeHeap_InsertBefore(&tree->heap, group, nullptr, value);
    return value;
}

// One of the element's entries under the value node, or null.
static IndexEntry *entry_of(DocumentTree *tree, IndexValue *value, void *element)
{
    for (void *n = GrowHash_First(&tree->index_entries, element_hash(element)); n;
         n = GrowHash_Next(&tree->index_entries, n))
        if (((IndexEntry *)n)->element == element && Node_Parent(tree, n) == value)
            return (IndexEntry *)n;
    return nullptr;
}

// Walks of the document outward from one node, a step of bounded work at a
// time: Forward visits the nodes after it in document order (its own
// descendants first), Backward the nodes before it (ancestors included).
// step() returns 1 with a node visited in *node, 0 having only moved, -1 at
// the end of the document.
struct ForwardWalk {
    void *at;
    int climbing;   // at's subtree is done: its next sibling, or its parent's
    int step(DocumentTree *tree, void **node)
    {
        if (!climbing) {
            if (void *child = Node_FirstChild(tree, at)) {
                *node = at = child;
                return 1;
            }
            climbing = 1;
        }
        if (void *next = Node_Next(tree, at)) {
            *node = at = next;
            climbing = 0;
            return 1;
        }
        at = Node_Parent(tree, at);
        return at ? 0 : -1;
    }
};
struct BackwardWalk {
    void *at;
    int descending;   // at is a preceding sibling's subtree: its last descendant comes first
    int step(DocumentTree *tree, void **node)
    {
        if (descending) {
            if (void *last = Node_LastChild(tree, at)) {
                at = last;
                return 0;
            }
            descending = 0;
            *node = at;
            return 1;
        }
        if (void *previous = NodeHeap_PrevSibling(&tree->heap, at)) {
            at = previous;
            descending = 1;
            return 0;
        }
        at = Node_Parent(tree, at);
        if (!at)
            return -1;
        *node = at;
        return 1;
    }
};

// Whether a new entry (block, index) of an element goes before its entry e:
// earlier blocks of the element first, then lower record indexes.
static int block_is_ancestor(DocumentTree *tree, AttributeBlock *ancestor, AttributeBlock *block)
{
    for (void *b = Node_Parent(tree, block); b; b = Node_Parent(tree, b))
        if (b == ancestor)
            return 1;
    return 0;
}
static int goes_before(DocumentTree *tree, AttributeBlock *block, int32_t index, const IndexEntry *e)
{
    return e->block == block ? index < e->record : block_is_ancestor(tree, block, e->block);
}

// Where a new entry of the element goes in the value's list: after *after
// (null: first). Among the element's own entries when it has some; else
// beside the entry of the element nearest to it in the document, found by
// walking the document both ways from the element in turn, so the work
// grows with the distance to that neighbour rather than with the list.
// 0 when the same entry is there already.
static int place_entry(DocumentTree *tree, IndexValue *value, void *element, AttributeBlock *block,
                       int32_t index, void **after)
{
    void *heap_node;
    if (IndexEntry *own = entry_of(tree, value, element)) {
        void *n = own;
        for (void *p; (p = NodeHeap_PrevSibling(&tree->heap, n)) && ((IndexEntry *)p)->element == element;)
            n = p;
        *after = NodeHeap_PrevSibling(&tree->heap, n);
        for (; n && ((IndexEntry *)n)->element == element; n = Node_Next(tree, n)) {
            IndexEntry *e = (IndexEntry *)n;
            if (e->block == block && e->record == index)
                return 0;
            if (goes_before(tree, block, index, e))
                break;
            *after = n;
        }
        return 1;
    }
    void *last = Node_LastChild(tree, value);
    if (!last) {
        *after = nullptr;
        return 1;
    }
    ForwardWalk forward{element, 0};
    BackwardWalk backward{element, 0};
    // Each walk ends at the document's edge, so one of them answers.
    for (;;) {
        int r = forward.step(tree, &heap_node);
        if (r < 0) {
            // Nothing of the value follows the element.
            *after = last;
            return 1;
        }
        if (r > 0 && heap_node != element)
            if (IndexEntry *e = entry_of(tree, value, heap_node)) {
                void *n = e;
                for (void *p; (p = NodeHeap_PrevSibling(&tree->heap, n)) && ((IndexEntry *)p)->element == heap_node;)
                    n = p;
                *after = NodeHeap_PrevSibling(&tree->heap, n);
                return 1;
            }
        r = backward.step(tree, &heap_node);
        if (r < 0) {
            // Nothing of the value comes before the element.
            *after = nullptr;
            return 1;
        }
        if (r > 0)
            if (IndexEntry *e = entry_of(tree, value, heap_node)) {
                void *n = e;
                for (void *x; (x = Node_Next(tree, n)) && ((IndexEntry *)x)->element == heap_node;)
                    n = x;
                *after = n;
                return 1;
            }
    }
}

static int add_entry(DocumentTree *tree, IndexValue *value, void *element, AttributeBlock *block,
                     int32_t index, uint32_t class_bits, uint32_t secondary)
{
    void *after = nullptr;
    if (!place_entry(tree, value, element, block, index, &after))
        return 1;
    IndexEntry *entry = (IndexEntry *)NodeHeap_NewNode(&tree->heap, sizeof(IndexEntry));
    if (!entry)
        return 0;
    *entry = IndexEntry{nullptr, element, block, (int16_t)index, (int16_t)class_bits, secondary};
    if (!GrowHash_Insert(&tree->index_entries, entry, element_hash(element))) {
        NodeHeap_FreeSubtree(&tree->heap, entry);
        return 0;
    }
    NodeHeap_InsertAfter(&tree->heap, value, after, entry);
    value->count++;
    ((IndexGroup *)Node_Parent(tree, value))->count++;
    return 1;
}

static void drop_value(DocumentTree *tree, GrowHash *exact, GrowHash *folded, IndexValue *value)
{
    IndexGroup *group = (IndexGroup *)Node_Parent(tree, value);
    GrowHash_Remove(exact, value, node_hash(nullptr, value));
    Tree_ReleaseAtom(value->value);
    NodeHeap_FreeSubtree(&tree->heap, value);
    if (!Node_FirstChild(tree, group)) {
        GrowHash_Remove(folded, group, node_hash(nullptr, group));
        Tree_ReleaseAtom(group->folded);
        NodeHeap_FreeSubtree(&tree->heap, group);
    }
}

static void remove_entry(DocumentTree *tree, GrowHash *exact, GrowHash *folded, const char *text, int32_t length,
                         void *element, AttributeBlock *block, int32_t index)
{
    IndexValue *value = (IndexValue *)lookup<0>(exact, text, length, nullptr);
    if (!value)
        return;
    uint32_t hash = element_hash(element);
    for (void *n = GrowHash_First(&tree->index_entries, hash); n; n = GrowHash_Next(&tree->index_entries, n)) {
        IndexEntry *e = (IndexEntry *)n;
        if (e->element == element && e->block == block && e->record == index && Node_Parent(tree, e) == value) {
            GrowHash_Remove(&tree->index_entries, e, hash);
            NodeHeap_FreeSubtree(&tree->heap, e);
            value->count--;
            ((IndexGroup *)Node_Parent(tree, value))->count--;
            break;
        }
    }
    if (!Node_FirstChild(tree, value))
        drop_value(tree, exact, folded, value);
}

// ---- Attributes --------------------------------------------------------------------------------

// The value as readers see it: *text over the locked buffer or *copy
// (a fixed block the caller frees). 1, -8 rejected (skip it), -6 no memory.
static int value_text(DocumentTree *tree, const TextDecoder *decoder, const char *base,
                      const AttributeRecord *r, const char **text, int32_t *length, char **copy)
{
    *copy = nullptr;
    *text = r->value_offset >= 0 ? base + r->value_offset : "";
    *length = r->value_offset >= 0 ? r->value_length : 0;
    if (!decoder)
        return 1;
    uint32_t options = decoder->options[DECODE_CONTEXT_INDEX] | DECODE_ATTRIBUTE;
    if ((options & DECODE_XML) || !Mem_FindByte(*text, '&', *length))
        return 1;
    TextDecoder d = *decoder;
    int32_t size = Scanner_DecodeText(&d, nullptr, *text, *length, tree->charset, tree->charset, options);
    if (size < 0)
        return size == -8 ? -8 : -6;
    *copy = (char *)Heap_Alloc(size > 0 ? size : 1);
    if (!*copy)
        return ST_NO_MEMORY;
    int32_t n = Scanner_DecodeText(&d, *copy, *text, *length, tree->charset, tree->charset, options);
    if (n < 0) {
        Heap_Free(*copy);
        *copy = nullptr;
        return n == -8 ? -8 : -6;
    }
    *text = *copy;
    *length = n;
    return 1;
}

static int blank_byte(char c) { return Char_Is((uint8_t)c, CC_SPACE_OR_CONTROL); }

// Calls each(token, length) for the white-space-separated tokens of the
// trimmed text; returns 0 when a call fails, else 1; *several: more than one.
template <typename Each>
static int for_each_token(const char *text, int32_t length, int *several, Each each)
{
    Str_Trim(&text, &length);
    *several = 0;
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        while (i < length && !blank_byte(text[i]))
            i++;
        if (!each(text + start, i - start))
            return 0;
        if (i < length)
            *several = 1;
        while (i < length && blank_byte(text[i]))
            i++;
    }
    return 1;
}

// One entry under its value, the value made when new; a value made for an
// entry that could not be added goes again (a value never stands empty).
static int add_to_value(DocumentTree *tree, void *list, GrowHash *exact, GrowHash *folded, const char *text,
                        int32_t length, void *element, AttributeBlock *block, int32_t index, uint32_t class_bits,
                        uint32_t secondary)
{
    IndexValue *v = find_or_add_value(tree, list, exact, folded, text, length);
    if (!v)
        return 0;
    if (add_entry(tree, v, element, block, index, class_bits, secondary))
        return 1;
    if (!Node_FirstChild(tree, v))
        drop_value(tree, exact, folded, v);
    return 0;
}

static int add_one(DocumentTree *tree, const char *text, int32_t length, void *element,
                   AttributeBlock *block, int32_t index, uint32_t class_bits, uint32_t secondary)
{
    if (class_bits & INDEX_VALUE_CLASSES)
        return add_to_value(tree, tree->value_list, &tree->value_exact, &tree->value_folded, text, length,
                            element, block, index, class_bits & INDEX_VALUE_CLASSES, secondary);
    int several;
    int ok = for_each_token(text, length, &several, [&](const char *token, int32_t n) {
        return add_to_value(tree, tree->token_list, &tree->token_exact, &tree->token_folded, token, n, element,
                            block, index, INDEX_TOKEN_CLASS, secondary);
    });
    if (several)
        block->mask |= ATTR_MASK_SEVERAL_TOKENS;
    else if (ok)
        block->mask &= ~ATTR_MASK_SEVERAL_TOKENS;
    return ok;
}

static void remove_one(DocumentTree *tree, const char *text, int32_t length, void *element,
                       AttributeBlock *block, int32_t index, uint32_t class_bits)
{
    if (class_bits & INDEX_VALUE_CLASSES) {
        remove_entry(tree, &tree->value_exact, &tree->value_folded, text, length, element, block, index);
        return;
    }
    if (!(block->mask & ATTR_MASK_SEVERAL_TOKENS)) {
        Str_Trim(&text, &length);
        remove_entry(tree, &tree->token_exact, &tree->token_folded, text, length, element, block, index);
        return;
    }
    int several;
    for_each_token(text, length, &several, [&](const char *token, int32_t n) {
        remove_entry(tree, &tree->token_exact, &tree->token_folded, token, n, element, block, index);
        return 1;
    });
}

// Runs visit(record index, class bits, secondary) over the indexed records
// of the element's blocks that the mask meets; thins the masks.
template <typename Visit>
static int visit_records(DocumentTree *tree, void *element, uint32_t mask, Visit visit)
{
    ElementNode *e = (ElementNode *)element;
    uint32_t wanted = mask & (INDEX_VALUE_CLASSES | INDEX_TOKEN_CLASS);
    for (AttributeBlock *b = e->attributes; b; b = AttrBlock_Next(tree, b)) {
        if (!(b->mask & wanted))
            continue;
        uint32_t provided = 0;
        for (int32_t i = 0; i < b->count; i++) {
            const AttributeRecord *r = &b->records[i];
            const VocabularyRecord *v = e->name.vocabulary;
            if (!r->name.name || !v || !v->attribute_class)
                continue;
            uint32_t secondary = 0;
            uint32_t cls = v->attribute_class(v, &e->name.name, r->name.vocabulary, &r->name.name,
                                              &secondary);
            provided |= cls;
            if ((cls & wanted) && !visit(b, i, cls & wanted, secondary))
                return 0;
        }
        b->mask &= ~(wanted & ~provided);
    }
    return 1;
}

int AttrIndex_Add(DocumentTree *tree, const TextDecoder *decoder, void *element, uint32_t mask)
{
    if (!Node_IsElement(element))
        return 1;
    return visit_records(tree, element, mask, [&](AttributeBlock *b, int32_t i, uint32_t cls, uint32_t secondary) {
        const char *base = Document_LockText(tree);
        const char *text;
        int32_t length;
        char *copy;
        int r = value_text(tree, decoder, base, &b->records[i], &text, &length, &copy);
        int ok = r == -8 || (r == 1 && add_one(tree, text, length, element, b, i, cls, secondary));
        Heap_Free(copy);
        Document_UnlockText(tree);
        return ok;
    });
}

int AttrIndex_Remove(DocumentTree *tree, const TextDecoder *decoder, void *element, uint32_t mask)
{
    if (!Node_IsElement(element))
        return 1;
    int ok = visit_records(tree, element, mask, [&](AttributeBlock *b, int32_t i, uint32_t cls, uint32_t) {
        const char *base = Document_LockText(tree);
        const char *text;
        int32_t length;
        char *copy;
        int r = value_text(tree, decoder, base, &b->records[i], &text, &length, &copy);
        if (r == 1)
            remove_one(tree, text, length, element, b, i, cls);
        Heap_Free(copy);
        Document_UnlockText(tree);
        return r != -6;
    });
    if (mask & INDEX_TOKEN_CLASS)
        for (AttributeBlock *b = ((ElementNode *)element)->attributes; b; b = AttrBlock_Next(tree, b))
            b->mask &= ~ATTR_MASK_SEVERAL_TOKENS;
    return ok;
}

// ---- Finding ------------------------------------------------------------------------------------

static int in_scope(DocumentTree *tree, void *element, void *scope, int32_t relation)
{
    if (relation == SCOPE_ANY)
        return 1;
    if (element == scope)
        return (relation & SCOPE_SELF) != 0;
    if (relation & SCOPE_ANCESTOR)
        for (void *a = Node_Parent(tree, scope); a; a = Node_Parent(tree, a))
            if (a == element)
                return 1;
    if (relation & SCOPE_DESCENDANT)
        for (void *a = Node_Parent(tree, element); a; a = Node_Parent(tree, a))
            if (a == scope)
                return 1;
    if ((relation & SCOPE_PRECEDING_SIBLING) && Node_Parent(tree, element) == Node_Parent(tree, scope))
        for (void *s = NodeHeap_PrevSibling(&tree->heap, scope); s; s = NodeHeap_PrevSibling(&tree->heap, s))
            if (s == element)
                return 1;
    return 0;
}

IndexEntry *AttrIndex_FindNext(DocumentTree *tree, void *node, int exact, IndexEntry *previous,
                               void *scope, int32_t relation, uint32_t class_mask,
                               uint32_t secondary_mask, void **element_out)
{
    *element_out = nullptr;
    if (!node)
        return nullptr;
    void *value, *entry;
    if (previous) {
        value = Node_Parent(tree, previous);
        entry = Node_Next(tree, previous);
    } else {
        value = exact ? node : Node_FirstChild(tree, node);
        entry = value ? Node_FirstChild(tree, value) : nullptr;
    }
    for (;;) {
        while (!entry) {
            if (exact || !value || !(value = Node_Next(tree, value)))
                return nullptr;
            entry = Node_FirstChild(tree, value);
        }
        IndexEntry *e = (IndexEntry *)entry;
        if (((uint32_t)(uint16_t)e->class_bits & class_mask) &&
            (!secondary_mask || (e->secondary & secondary_mask)) &&
            in_scope(tree, e->element, scope, relation)) {
            *element_out = e->element;
            return e;
        }
        entry = Node_Next(tree, entry);
    }
}

// ---- Checking ------------------------------------------------------------------------------------

const char *AttrIndex_CheckEntryTable(DocumentTree *tree)
{
    uint64_t entries = 0;
    void *lists[] = {tree->value_list, tree->token_list};
    for (void *list : lists) {
        if (!list)
            continue;
        for (void *g = Node_FirstChild(tree, list); g; g = Node_Next(tree, g))
            for (void *v = Node_FirstChild(tree, g); v; v = Node_Next(tree, v))
                for (void *n = Node_FirstChild(tree, v); n; n = Node_Next(tree, n), entries++) {
                    IndexEntry *e = (IndexEntry *)n;
                    void *found = nullptr;
                    for (void *c = GrowHash_First(&tree->index_entries, element_hash(e->element)); c && !found;
                         c = GrowHash_Next(&tree->index_entries, c))
                        if (c == n)
                            found = c;
                    if (!found)
                        return "an index entry is missing from the entries-by-element table";
                }
    }
    if (entries != tree->index_entries.count)
        return "the entries-by-element table holds records that are no index entries";
    return nullptr;
}
