// names.cpp: QNames, namespace declarations and the attribute blocks of elements.
//
// A name's text always comes through its vocabulary's text slot and goes
// back through the release slot, since a dynamic name's Atom is locked in
// between. Static names compare by row id, dynamic ones by Atom identity.
// Attribute blocks are node-heap nodes: an element names its first block,
// and each further block is the only child of the one before.
#include "engine/markup/names.h"
#include "engine/base/status.h"

#include <cassert>
#include <cstddef>

// ---- Names ----------------------------------------------------------------------

int QName_MakeDynamic(QName *name, const VocabularyRecord *vocabulary, const char *text,
                      int32_t length)
{
    // The name owns one reference on the interned Atom, which QName_Release gives back. When
    // interning fails, the name is left with its vocabulary and a null text, the same state as a
    // released name.
    Atom atom = Atom_Intern(text, length, 0);
    *name = QName{vocabulary, atom};
    return atom != nullptr;
}

// Takes its own reference when the name is dynamic, so source and destination are released
// independently. A dynamic source without a name answers 0 and leaves the destination without a
// reference; a static name is a plain pointer copy and succeeds.
int QName_Copy(QName *destination, const QName *source)
{
    *destination = *source;
    if (Vocabulary_IsDynamic(source->vocabulary)) {
        if (!source->name) {
            destination->name = nullptr;
            return 0;
        }
        Atom_AddRef((Atom)source->name, 1);
    }
    return 1;
}

// A static name just loses its pointer; a dynamic one also gives back its Atom reference. The null
// left behind makes a second release do nothing, and it marks an attribute record as dead for the
// searches below, which pass over records without a name.
void QName_Release(QName *name)
{
    if (Vocabulary_IsDynamic(name->vocabulary) && name->name)
        Atom_AddRef((Atom)name->name, -1);
    name->name = nullptr;
}

// On 1 the text stays locked until QName_EndText is called with the same name and the same element
// flag, since the flag picks which pair of vocabulary slots is used. On 0 there is nothing to end,
// and out holds null and length 0.
int QName_Text(const QName *name, int element, NameText *out)
{
    *out = NameText{nullptr, 0};
    const VocabularyRecord *v = name->vocabulary;
    if (!v || !name->name)
        return 0;
    VocabularyTextFn text = element ? v->element_text : v->attribute_text;
    return text ? text(v, &name->name, out) : 0;
}

// The name must still hold the pointer it had when its text was taken: after a QName_Release in
// between, the early return would skip the vocabulary's release slot.
void QName_EndText(const QName *name, int element)
{
    const VocabularyRecord *v = name->vocabulary;
    if (!v || !name->name)
        return;
    VocabularyReleaseFn release = element ? v->element_release : v->attribute_release;
    if (release)
        release(v, &name->name);
}

// An unknown index on either side acts as a wildcard. The relation is therefore not transitive:
// two different known indexes both agree with the unknown one but not with each other.
static int indexes_agree(int32_t a, int32_t b)
{
    return a == b || a == VOCABULARY_UNKNOWN || b == VOCABULARY_UNKNOWN;
}

// Has two modes. With text, length_or_id is a length and the spellings are compared; without text
// it is the id of a keyword row, and index says which static vocabulary that id belongs to.
int QName_Equal(const QName *name, const char *text, int32_t length_or_id, int32_t index, int element)
{
    if (!name->name || !name->vocabulary)
        return 0;
    int32_t own = name->vocabulary->index;
    // Row ids mean something only within one vocabulary, so here the indexes must be the same and
    // the unknown index is no wildcard. The id is cut to 16 bits to match the row's field.
    if (!text) {
        return !Vocabulary_IsDynamic(name->vocabulary) && Vocabulary_IsStatic(name->vocabulary) &&
               own == index && ((const KeywordRow *)name->name)->id == (uint16_t)length_or_id;
    }
    if (!indexes_agree(own, index))
        return 0;
    NameText t;
    if (!QName_Text(name, element, &t))
        return 0;
    // The name's own vocabulary decides about case, not the caller. The result is kept in a
    // variable so that the text can be unlocked before returning.
    int equal = (name->vocabulary->flags & VOCABULARY_CASELESS)
                    ? Str_EqualNoCase(t.text, t.length, text, length_or_id)
                    : Str_Equal(t.text, t.length, text, length_or_id);
    QName_EndText(name, element);
    return equal;
}

// Tries the cheap comparisons first, by Atom or by row id, and falls back to text when one name is
// static and the other dynamic, or when two different Atoms stand under a caseless vocabulary.
// Names without text or vocabulary equal nothing, not even each other.
int QName_EqualQName(const QName *a, const QName *b)
{
    if (!a->name || !b->name || !a->vocabulary || !b->vocabulary)
        return 0;
    if (!indexes_agree(a->vocabulary->index, b->vocabulary->index))
        return 0;
    int da = Vocabulary_IsDynamic(a->vocabulary), db = Vocabulary_IsDynamic(b->vocabulary);
    // Dynamic names keep the case they were written in: the same atom is
    // the same name, and under a caseless vocabulary so is another
    // spelling of it ("Foo" and "FOO").
    if (da && db && (a->name == b->name || !(a->vocabulary->flags & VOCABULARY_CASELESS)))
        return a->name == b->name;
    if (!da && !db)
        return ((const KeywordRow *)a->name)->id == ((const KeywordRow *)b->name)->id;
    NameText ta, tb;
    // Both texts are held at once for the comparison, so each successful QName_Text gets its own
    // QName_EndText; a failure on b must still end a. The names are read through the attribute
    // slots, and a's vocabulary decides about case.
    if (!QName_Text(a, 0, &ta))
        return 0;
    int equal = 0;
    if (QName_Text(b, 0, &tb)) {
        equal = (a->vocabulary->flags & VOCABULARY_CASELESS) ? Str_EqualNoCase(ta.text, ta.length, tb.text, tb.length)
                                                            : Str_Equal(ta.text, ta.length, tb.text, tb.length);
        QName_EndText(b, 0);
    }
    QName_EndText(a, 0);
    return equal;
}

// ---- Namespace declarations --------------------------------------------------------

static int atom_is(Atom atom, const char *text, int32_t length)
{
    return Str_Equal(Atom_Text(atom), Atom_Length(atom), text, length);
}

// The index of a tree's declarations: open addressing over a power-of-two
// table of record pointers, kept at most half full so that a probe ends
// soon at an empty slot. Records are never removed before the tree goes.
struct NamespaceIndex {
    // The mask capacity - 1 picks a slot only because this is a power of two.
    int32_t capacity;            // slots, a power of two
    int32_t count;               // records entered
    // Declared with one slot but allocated with capacity slots; index_reserve computes the size
    // from the offset of this field.
    NamespaceDecl *slots[1];     // capacity slots, null empty
};
enum : int32_t { NAMESPACE_INDEX_FIRST = 16 };

// The place of a pair: its URI's hash (0 without URI) and its prefix's
// (a record without prefix differs from one with an empty prefix).
static uint32_t pair_hash(uint32_t uri_hash, int has_prefix, uint32_t prefix_hash)
{
    // The + 1 keeps a present prefix whose hash is 0 apart from a missing one: with a URI hash of
    // 0 the first gives h = 1, the second h = 0. The shift then mixes the high half into the low
    // bits, which are the ones the table mask looks at.
    uint32_t h = uri_hash * 0x9e3779b1u ^ (has_prefix ? prefix_hash * 0x85ebca6bu + 1 : 0);
    return h ^ (h >> 16);
}

static uint32_t atom_hash(Atom atom) { return static_cast<const AtomRecord *>(atom->block)->hash; }

// Rebuilds the hash from the record's Atoms when the table grows. It has to agree with lookup_hash
// for the same pair, or a record would move to a slot where lookups do not probe.
static uint32_t decl_hash(const NamespaceDecl *d)
{
    return pair_hash(d->uri ? atom_hash(d->uri) : 0, d->prefix != nullptr, d->prefix ? atom_hash(d->prefix) : 0);
}

// Probes linearly from the hash's slot, wrapping at the end of the table. It checks neither for
// duplicates nor for space: the caller has already searched for the pair and called index_reserve,
// and without an empty slot the loop would not end.
static void index_put(NamespaceIndex *index, NamespaceDecl *d, uint32_t hash)
{
    uint32_t mask = (uint32_t)index->capacity - 1;
    uint32_t i = hash & mask;
    while (index->slots[i])
        i = (i + 1) & mask;
    index->slots[i] = d;
    index->count++;
}

// Room for one more record: 1, or 0 out of memory (the index unchanged).
static int index_reserve(DocumentTree *tree)
{
    NamespaceIndex *old = tree->namespace_index;
    // With 16 slots, seven records still leave room for an eighth (8 * 2 <= 16); with eight
    // entered, 9 * 2 = 18 is too much and the table doubles to 32.
    if (old && (int64_t)(old->count + 1) * 2 <= old->capacity)
        return 1;
    int64_t capacity = old ? (int64_t)old->capacity * 2 : NAMESPACE_INDEX_FIRST;
    // Keeps the capacity within int32_t: 0x40000000 is the largest power of two that fits.
    if (capacity > 0x40000000)
        return 0;
    NamespaceIndex *grown = (NamespaceIndex *)Heap_Alloc((int64_t)offsetof(NamespaceIndex, slots) +
                                                         capacity * (int64_t)sizeof(NamespaceDecl *));
    if (!grown)
        return 0;
    grown->capacity = (int32_t)capacity;
    grown->count = 0;
    for (int64_t i = 0; i < capacity; i++)
        grown->slots[i] = nullptr;
    // Slots depend on the mask, so each record is placed anew under the larger table instead of
    // being copied across by position.
    for (int32_t i = 0; old && i < old->capacity; i++)
        if (old->slots[i])
            index_put(grown, old->slots[i], decl_hash(old->slots[i]));
    // The old table goes only once the new one is complete, so a failed allocation above leaves
    // the tree's index usable.
    Heap_Free(old);
    tree->namespace_index = grown;
    return 1;
}

// The hash of a looked-up pair, its lengths made 0 where there is no text.
static uint32_t lookup_hash(const char *uri, int32_t *uri_length, const char *prefix, int32_t *prefix_length)
{
    // A null or negative-length URI becomes the empty one, so "no URI" and "empty URI" are the
    // same declaration. For prefixes only the length is corrected, because a null prefix and an
    // empty one stay different.
    if (!uri || *uri_length < 0)
        *uri_length = 0;
    if (prefix && *prefix_length < 0)
        *prefix_length = 0;
    return pair_hash(*uri_length > 0 ? Str_Hash(uri, *uri_length) : 0, prefix != nullptr,
                     prefix ? Str_Hash(prefix, *prefix_length) : 0);
}

// The record of (uri, prefix) in the index, or null.
static NamespaceDecl *index_find(const DocumentTree *tree, uint32_t hash, const char *uri, int32_t uri_length,
                                 const char *prefix, int32_t prefix_length)
{
    NamespaceIndex *index = tree->namespace_index;
    if (!index)
        return nullptr;
    uint32_t mask = (uint32_t)index->capacity - 1;
    // The first empty slot proves the pair absent, which holds only because records are not
    // removed one by one. At most half the slots are in use, so there is such a slot.
    for (uint32_t i = hash & mask; index->slots[i]; i = (i + 1) & mask) {
        NamespaceDecl *d = index->slots[i];
        // The hash is not stored in the record, so a match is decided by comparing both texts. A
        // record without a URI matches length 0, since NamespaceDecl_Find does not intern an empty
        // URI.
        int uri_ok = d->uri ? atom_is(d->uri, uri, uri_length) : uri_length == 0;
        int prefix_ok = d->prefix ? (prefix && atom_is(d->prefix, prefix, prefix_length)) : !prefix;
        if (uri_ok && prefix_ok)
            return d;
    }
    return nullptr;
}

NamespaceDecl *NamespaceDecl_Lookup(const DocumentTree *tree, const char *uri, int32_t uri_length,
                                    const char *prefix, int32_t prefix_length)
{
    uint32_t hash = lookup_hash(uri, &uri_length, prefix, &prefix_length);
    return index_find(tree, hash, uri, uri_length, prefix, prefix_length);
}

// Gives the tree's record for the pair, adding it when missing, so equal pairs in one tree share
// one record. The tree owns the record and its Atoms; callers keep the pointer and release
// nothing. Null means memory ran out.
NamespaceDecl *NamespaceDecl_Find(DocumentTree *tree, const char *uri, int32_t uri_length,
                                  const char *prefix, int32_t prefix_length)
{
    uint32_t hash = lookup_hash(uri, &uri_length, prefix, &prefix_length);
    if (NamespaceDecl *d = index_find(tree, hash, uri, uri_length, prefix, prefix_length))
        return d;
    // Space in the index is secured before anything else is made, so once the node is linked into
    // the list nothing more can fail and the list and the index hold the same records. A table
    // that grew before a later failure simply stays larger.
    if (!index_reserve(tree))
        return nullptr;
    Atom u = nullptr, p = nullptr;
    if (uri_length > 0 && !(u = Atom_Intern(uri, uri_length, 0)))
        return nullptr;
    if (prefix && !(p = Atom_Intern(prefix, prefix_length, 0))) {
        Tree_ReleaseAtom(u);
        return nullptr;
    }
    // Until the record exists, the two Atom references belong to this function and are given back
    // by hand on failure; afterwards the record holds them until NamespaceDecl_ReleaseAll.
    NamespaceDecl *d = (NamespaceDecl *)NodeHeap_NewNode(&tree->heap, sizeof(NamespaceDecl));
    if (!d) {
        Tree_ReleaseAtom(u);
        Tree_ReleaseAtom(p);
        return nullptr;
    }
    d->uri = u;
    d->prefix = p;
    NodeHeap_InsertBefore(&tree->heap, tree->namespace_list, nullptr, d);
    index_put(tree->namespace_index, d, hash);
    assert(decl_hash(d) == hash && "a record is placed by the hash its lookups compute");
    return d;
}

// Gives back the Atom references and the index, but not the record nodes, which stay in the node
// heap with stale Atom pointers. Call it once, while the tree is being torn down, and use no
// declaration of the tree afterwards.
void NamespaceDecl_ReleaseAll(DocumentTree *tree)
{
    for (void *n = Node_FirstChild(tree, tree->namespace_list); n; n = Node_Next(tree, n)) {
        NamespaceDecl *decl = (NamespaceDecl *)n;
        Tree_ReleaseAtom(decl->uri);
        Tree_ReleaseAtom(decl->prefix);
    }
    Heap_Free(tree->namespace_index);
    tree->namespace_index = nullptr;
}

// Records belong to one tree, so a node moving to another needs the equal record there. No
// declaration, or the same tree, passes the pointer through and succeeds; 0 means memory ran out,
// with null in out.
int NamespaceDecl_Import(DocumentTree *tree, const DocumentTree *source, NamespaceDecl *decl,
                         NamespaceDecl **out)
{
    *out = decl;
    if (!decl || source == tree)
        return 1;
    // The source Atoms stay locked: interning may move unlocked blocks.
    const char *uri = decl->uri ? (const char *)Heap_Lock(decl->uri) + ATOM_TEXT_OFFSET : nullptr;
    const char *prefix = decl->prefix ? (const char *)Heap_Lock(decl->prefix) + ATOM_TEXT_OFFSET : nullptr;
    NamespaceDecl *found = NamespaceDecl_Find(tree, uri, uri ? Atom_Length(decl->uri) : 0, prefix,
                                              prefix ? Atom_Length(decl->prefix) : 0);
    // The locks are dropped on success and failure alike, and only after NamespaceDecl_Find has
    // finished reading the texts.
    if (decl->uri)
        Heap_Unlock(decl->uri);
    if (decl->prefix)
        Heap_Unlock(decl->prefix);
    *out = found;
    return found != nullptr;
}

void *Node_AppendElementNS(DocumentTree *tree, void *parent, const QName *name, const char *uri,
                           int32_t uri_length, const char *prefix, int32_t prefix_length,
                           AttributeBlock *attributes, int32_t source_position)
{
    // The declaration is found first, so a failure here leaves no half-built element behind. If
    // the element itself then fails, the declaration remains in the tree for later use.
    NamespaceDecl *ns = NamespaceDecl_Find(tree, uri, uri_length, prefix, prefix_length);
    if (!ns)
        return nullptr;
    ElementNode *e = (ElementNode *)Node_CreateElement(tree, name, attributes, source_position, 0);
    if (!e)
        return nullptr;
    e->ns = ns;
    // The element is inserted with a null successor, which makes it the parent's last child, and
    // only after its namespace is set.
    NodeHeap_InsertBefore(&tree->heap, parent, nullptr, e);
    return e;
}

// ---- Blocks ---------------------------------------------------------------------------

AttributeBlock *AttrBlock_Create(DocumentTree *tree, int32_t capacity)
{
    assert(capacity >= 1 && capacity <= ATTR_BLOCK_MAX);
    // The size covers the fixed fields up to records plus exactly capacity records.
    int32_t size = (int32_t)offsetof(AttributeBlock, records) + capacity * (int32_t)sizeof(AttributeRecord);
    // Neither count nor mask is set here: the code relies on new nodes coming zeroed. The block
    // hangs under nothing yet, so the caller must chain it, store it in an element or free it.
    AttributeBlock *b = (AttributeBlock *)NodeHeap_NewNode(&tree->heap, size);
    if (b)
        b->capacity = capacity;
    return b;
}

// Child links double as the chain: AttrBlock_Next walks from a block to its child, and freeing a
// block's subtree takes the blocks after it too.
static void chain_under(DocumentTree *tree, AttributeBlock *parent, AttributeBlock *block)
{
    NodeHeap_InsertBefore(&tree->heap, parent, nullptr, block);
}

static int append_record(AttributeBlock *block, DocumentTree *tree, const QName *name,
                         NamespaceDecl *ns, const char *value, int32_t length, uint32_t class_bits)
{
    if (block->count >= block->capacity)
        return 0;
    // The record is filled beyond count, where no reader looks; count goes up only when name and
    // value are both stored, so a failed append leaves the block's visible content as it was.
    AttributeRecord *r = &block->records[block->count];
    if (!QName_Copy(&r->name, name))
        return 0;
    r->ns = ns;
    // Offset -1 stands for a missing value, as opposed to an empty one, which gets an offset and
    // length 0.
    r->value_offset = -1;
    r->value_length = 0;
    if (value) {
        uint32_t offset;
        int32_t stored;
        if (!Document_StoreText(tree, value, length, STORE_LINES, &offset, &stored)) {
            QName_Release(&r->name);
            return 0;
        }
        r->value_offset = (int32_t)offset;
        // The length reported by the store is kept, not the one passed in, because the two may
        // differ.
        r->value_length = stored;
    }
    block->count++;
    // The block mask gathers the classes of its records, and Attr_FindByClass skips a block on the
    // strength of it. A class bit left out here would hide the attribute from that search.
    block->mask |= class_bits;
    // Set as soon as one record holds an Atom reference; nothing in these functions clears it.
    if (Vocabulary_IsDynamic(name->vocabulary))
        tree->flags |= TREE_DYNAMIC_NAMES;
    return 1;
}

int Attr_Append(AttributeBlock *block, DocumentTree *tree, const QName *name, const char *value,
                int32_t length, uint32_t class_bits)
{
    return append_record(block, tree, name, nullptr, value, length, class_bits);
}

// The declaration is made before the record. If the record then fails, the declaration stays in
// the tree, which owns it.
int Attr_AppendNS(AttributeBlock *block, DocumentTree *tree, const QName *name, const char *uri,
                  int32_t uri_length, const char *prefix, int32_t prefix_length,
                  const char *value, int32_t length, uint32_t class_bits)
{
    NamespaceDecl *ns = NamespaceDecl_Find(tree, uri, uri_length, prefix, prefix_length);
    return ns && append_record(block, tree, name, ns, value, length, class_bits);
}

static void free_block_records(DocumentTree *tree, AttributeBlock *block)
{
    for (int32_t i = 0; i < block->count; i++) {
        AttributeRecord *r = &block->records[i];
        QName_Release(&r->name);
        if (r->value_offset >= 0)
            Document_FreeText(tree, (uint32_t)r->value_offset, r->value_length);
    }
    // The emptied block can be walked or freed again without releasing a name or a text range
    // twice.
    block->count = 0;
}

// Needs two passes: releasing names and value texts walks the chain, so the blocks must live until
// that is done. An element that still points at the chain is not updated; the caller must drop
// that pointer. A null chain is fine.
void AttrList_Free(DocumentTree *tree, AttributeBlock *first)
{
    for (AttributeBlock *b = first; b; b = AttrBlock_Next(tree, b))
        free_block_records(tree, b);
    if (first)
        NodeHeap_FreeSubtree(&tree->heap, first);
}

// ---- Collecting ------------------------------------------------------------------------

int AttrList_Begin(AttrList *list, DocumentTree *tree, int32_t announced)
{
    *list = AttrList{tree, 0, nullptr, nullptr, nullptr};
    // Nothing announced means no block and still success; a later add then fails, because
    // room_for_one has nothing left to allot.
    if (announced < 1)
        return 1;
    int32_t n = announced < ATTR_BLOCK_MAX ? announced : ATTR_BLOCK_MAX;
    AttributeBlock *b = AttrBlock_Create(tree, n);
    if (!b)
        return 0;
    list->first = list->current = b;
    // Holds what is still without a block. With ATTR_BLOCK_MAX + 3 announced, the first block
    // takes ATTR_BLOCK_MAX and 3 remain for the next one.
    list->announced = announced - n;
    return 1;
}

// The block the next record goes into, made when the current one is full.
static AttributeBlock *room_for_one(AttrList *list)
{
    AttributeBlock *cur = list->current;
    if (cur && cur->count < cur->capacity)
        return cur;
    if (list->announced < 1)
        return nullptr;   // more than announced
    int32_t n = list->announced < ATTR_BLOCK_MAX ? list->announced : ATTR_BLOCK_MAX;
    AttributeBlock *b = AttrBlock_Create(list->tree, n);
    if (!b)
        return nullptr;
    // Each new block hangs under the full one before it at once, so freeing list->first also
    // reaches blocks added later, including one still empty because its first append failed.
    chain_under(list->tree, cur, b);
    list->parent = cur;
    list->current = b;
    list->announced -= n;
    return b;
}

// On 0 the records added so far stay in the list, and the caller still has to free the chain. The
// same answer covers lack of memory and more attributes than announced.
int AttrList_Add(AttrList *list, const QName *name, const char *value, int32_t length,
                 uint32_t class_bits)
{
    AttributeBlock *b = room_for_one(list);
    return b && Attr_Append(b, list->tree, name, value, length, class_bits);
}

int AttrList_AddNS(AttrList *list, const QName *name, const char *uri, int32_t uri_length,
                   const char *prefix, int32_t prefix_length, const char *value, int32_t length,
                   uint32_t class_bits)
{
    AttributeBlock *b = room_for_one(list);
    return b && Attr_AppendNS(b, list->tree, name, uri, uri_length, prefix, prefix_length, value,
                              length, class_bits);
}

// ---- Chains of an element ------------------------------------------------------------------

AttributeBlock *AttrChain_Last(DocumentTree *tree, AttributeBlock *first)
{
    AttributeBlock *last = first;
    for (AttributeBlock *b = first; b; b = AttrBlock_Next(tree, b))
        last = b;
    return last;
}

// Adds one attribute to an existing chain; last must be its last block, or null for an element
// without attributes. Blocks have a fixed size, so a last block below ATTR_BLOCK_MAX is replaced
// by one a record larger, and a full one gets a new block behind it. A null uri adds the attribute
// without a namespace.
int AttrChain_Append(DocumentTree *tree, void *element, AttributeBlock *last, const char *uri,
                     int32_t uri_length, const char *prefix, int32_t prefix_length,
                     const QName *name, const char *value, int32_t length, uint32_t class_bits)
{
    ElementNode *e = (ElementNode *)element;
    int grow = last && last->count < ATTR_BLOCK_MAX;
    // For example, a last block with 3 records gives a block of 4: three moved records and the new
    // one.
    AttributeBlock *b = AttrBlock_Create(tree, grow ? last->count + 1 : 1);
    if (!b)
        return 0;
    if (grow) {
        // The records are copied bit by bit without new references: for the moment both blocks
        // name the same Atoms and text ranges, and just one of them may release them in the end.
        for (int32_t i = 0; i < last->count; i++)
            b->records[i] = last->records[i];
        b->count = last->count;
        b->mask = last->mask;
    }
    int ok = uri ? Attr_AppendNS(b, tree, name, uri, uri_length, prefix, prefix_length, value,
                                 length, class_bits)
                 : Attr_Append(b, tree, name, value, length, class_bits);
    if (!ok) {
        // Frees only the block's memory. The copied records still belong to last, which is
        // untouched, so releasing them here with AttrList_Free would take them away from the
        // element.
        NodeHeap_FreeSubtree(&tree->heap, b);
        return 0;
    }
    if (!grow) {
        if (last)
            chain_under(tree, last, b);
        else
            e->attributes = b;
        return 1;
    }
    // The new block takes the old one's place; the old records moved over.
    AttributeBlock *parent = (AttributeBlock *)Node_Parent(tree, last);
    AttributeBlock *next = AttrBlock_Next(tree, last);   // none: last is the chain's last block
    assert(!next);
    (void)next;
    if (parent)
        chain_under(tree, parent, b);
    else
        e->attributes = b;
    // Ownership of the names and values has passed to the new block; the old one is emptied before
    // it is freed. It must be the last block, since freeing its subtree would take any block
    // chained below it.
    last->count = 0;
    NodeHeap_FreeSubtree(&tree->heap, last);
    return 1;
}

// Takes over the chain: it is either linked to the element or freed, so the caller must not use it
// as its own afterwards. An attribute the element already has wins over the new one.
void Element_MergeAttributes(DocumentTree *tree, void *element, AttributeBlock *chain)
{
    ElementNode *e = (ElementNode *)element;
    if (!chain)
        return;
    int kept = 0;
    for (AttributeBlock *nb = chain; nb; nb = AttrBlock_Next(tree, nb)) {
        for (int32_t i = 0; i < nb->count; i++) {
            AttributeRecord *r = &nb->records[i];
            int exists = 0;
            // The chain is linked to the element only after these loops, so this walk sees just
            // the attributes the element had before.
            for (AttributeBlock *ob = e->attributes; ob && !exists; ob = AttrBlock_Next(tree, ob))
                for (int32_t j = 0; j < ob->count && !exists; j++)
                    exists = QName_EqualQName(&ob->records[j].name, &r->name);
            // A duplicate is not cut out of its block; it loses its name, and searches and copies
            // pass over it from then on.
            if (exists)
                QName_Release(&r->name);
            else if (r->name.name)
                kept = 1;
        }
    }
    // When each new attribute was a duplicate or nameless, linking the chain would only add dead
    // records, so it is freed whole.
    if (!kept) {
        AttrList_Free(tree, chain);
        return;
    }
    if (e->attributes)
        chain_under(tree, AttrChain_Last(tree, e->attributes), chain);
    else
        e->attributes = chain;
}

// Gives back name references only; the blocks, values and namespace pointers remain. Since
// released names are null, running it again does no harm.
void Element_ReleaseNames(void *element, DocumentTree *tree)
{
    ElementNode *e = (ElementNode *)element;
    for (AttributeBlock *b = e->attributes; b; b = AttrBlock_Next(tree, b))
        for (int32_t i = 0; i < b->count; i++)
            QName_Release(&b->records[i].name);
    QName_Release(&e->name);
}

// ---- Iterating and finding -----------------------------------------------------------------

int Attr_IterBegin(AttrIterator *it, DocumentTree *tree, AttributeBlock *first)
{
    *it = AttrIterator{};
    // After a 0 the iterator has no base, so Attr_IterNext answers 0 and Attr_IterEnd does
    // nothing; callers can run the whole sequence without checking.
    if (!first || !tree)
        return 0;
    it->tree = tree;
    it->block = first;
    it->block_mask = first->mask;
    it->record = first->records;
    // The end is taken once for each block, so a record appended to the current block during the
    // walk is not seen.
    it->end = first->records + first->count;
    // The text stays locked from here to Attr_IterEnd. Values are handed out as pointers into it
    // and must not be used after that call.
    it->base = Document_LockText(tree);
    return 1;
}

int Attr_IterNext(AttrIterator *it, const AttributeRecord **record, const char **value,
                  int32_t *length)
{
    if (!it->base)
        return 0;
    // A loop and not a single step, because a chain may contain blocks without records.
    while (it->record == it->end) {
        AttributeBlock *next = AttrBlock_Next(it->tree, it->block);
        if (!next)
            return 0;
        it->block = next;
        it->block_mask = next->mask;
        it->record = next->records;
        it->end = next->records + next->count;
    }
    const AttributeRecord *r = it->record++;
    it->last = r;
    // A missing value comes out as null with length 0, an empty one as a real pointer with length
    // 0.
    it->value = r->value_offset >= 0 ? it->base + r->value_offset : nullptr;
    it->value_length = r->value_length;
    if (record)
        *record = r;
    if (value)
        *value = it->value;
    if (length)
        *length = it->value_length;
    return 1;
}

void Attr_IterEnd(AttrIterator *it)
{
    if (it->base)
        Document_UnlockText(it->tree);
    it->base = nullptr;
}

// The first match in chain order wins, and on 0 the outputs are left untouched. The name and
// length_or_id follow the two modes of QName_Equal: a text with its length, or null with a keyword
// id. An offset of -1 in the output means the attribute exists without a value.
int Attr_Find(DocumentTree *tree, AttributeBlock *first, const char *name, int32_t length_or_id,
              int32_t index, int32_t *offset_out, int32_t *length_out, const void *element,
              const char *text_base, uint32_t *flags_out)
{
    for (AttributeBlock *b = first; b; b = AttrBlock_Next(tree, b)) {
        for (int32_t i = 0; i < b->count; i++) {
            const AttributeRecord *r = &b->records[i];
            if (!QName_Equal(&r->name, name, length_or_id, index, 0))
                continue;
            if (offset_out)
                *offset_out = r->value_offset;
            if (length_out)
                *length_out = r->value_length;
            if (flags_out) {
                *flags_out = 0;
                const ElementNode *e = (const ElementNode *)element;
                const VocabularyRecord *v = e ? e->name.vocabulary : nullptr;
                // The flags depend on the value's text, so they are asked for only when the caller
                // passes a text base; otherwise they stay 0. A missing value is presented as empty
                // text.
                if (v && v->value_flags && text_base)
                    *flags_out = v->value_flags(v, &e->name.name, r->name.vocabulary, &r->name.name,
                                                r->value_offset >= 0 ? text_base + r->value_offset : "",
                                                r->value_length);
            }
            return 1;
        }
    }
    return 0;
}

int Attr_FindOnElement(DocumentTree *tree, const void *node, const char *name,
                       int32_t length_or_id, int32_t index, int32_t *offset_out,
                       int32_t *length_out)
{
    if (!node || !Node_IsElement(node))
        return 0;
    return Attr_Find(tree, ((const ElementNode *)node)->attributes, name, length_or_id, index,
                     offset_out, length_out, node, nullptr, nullptr);
}

// The class depends on the element as well as the attribute, which is why both names go to the
// vocabulary's slot. Dead records and vocabularies without the slot have class 0 and so match no
// mask.
static uint32_t record_class(const QName *element_name, const AttributeRecord *r, uint32_t *secondary)
{
    *secondary = 0;
    const VocabularyRecord *v = element_name->vocabulary;
    if (!v || !v->attribute_class || !r->name.name)
        return 0;
    return v->attribute_class(v, &element_name->name, r->name.vocabulary, &r->name.name, secondary);
}

// Starts at the cursor's block and on a match moves the cursor to the block that holds it. The
// cursor names a block, not a record, so a call that passes it back scans that block again from
// its first record. On 0 the cursor stays where it was.
int Attr_FindByClass(DocumentTree *tree, uint32_t mask, const QName *element_name,
                     AttributeBlock **cursor, int32_t *offset_out, int32_t *length_out,
                     uint32_t *block_mask_out)
{
    for (AttributeBlock *b = *cursor; b; b = AttrBlock_Next(tree, b)) {
        // The mask is a hint that may promise too much but must not promise too little: a set bit
        // means the records are checked, a clear one skips the block.
        if (!(b->mask & mask))
            continue;
        for (int32_t i = 0; i < b->count; i++) {
            uint32_t secondary;
            if (record_class(element_name, &b->records[i], &secondary) & mask) {
                *cursor = b;
                if (offset_out)
                    *offset_out = b->records[i].value_offset;
                if (length_out)
                    *length_out = b->records[i].value_length;
                if (block_mask_out)
                    *block_mask_out = b->mask;
                return 1;
            }
        }
        // With a block mask of 0x5 and a search for 0x1 that finds nothing, 0x4 remains. The
        // search thus writes to the tree, although it changes no attribute.
        b->mask &= ~mask;   // nothing of these classes here: later searches skip it
    }
    return 0;
}

int Attr_FindByClassOnElement(DocumentTree *tree, const void *node, uint32_t mask,
                              int32_t *offset_out, int32_t *length_out)
{
    if (!node || !Node_IsElement(node))
        return 0;
    const ElementNode *e = (const ElementNode *)node;
    AttributeBlock *cursor = e->attributes;
    return Attr_FindByClass(tree, mask, &e->name, &cursor, offset_out, length_out, nullptr);
}

// Ignores case whatever the vocabulary says. The answer is an index within the block given in
// block_out, not within the chain. On -1 block_out holds the chain's last block, or null for an
// empty chain, which is the last argument that AttrChain_Append takes.
int Attr_FindNoCase(DocumentTree *tree, AttributeBlock *first, const char *name, int32_t length,
                    AttributeBlock **block_out)
{
    *block_out = nullptr;
    for (AttributeBlock *b = first; b; b = AttrBlock_Next(tree, b)) {
        *block_out = b;
        for (int32_t i = 0; i < b->count; i++) {
            NameText t;
            if (!QName_Text(&b->records[i].name, 0, &t))
                continue;
            int equal = Str_EqualNoCase(t.text, t.length, name, length);
            QName_EndText(&b->records[i].name, 0);
            if (equal)
                return i;
        }
    }
    return -1;
}

// Matches by namespace URI and local name; the prefix plays no part. The local name is compared
// with case even under a caseless vocabulary. The index returned counts within the block in
// block_out, and on -1 the outputs are not written.
int Attr_FindQualified(DocumentTree *tree, AttributeBlock *first, const char *uri,
                       int32_t uri_length, const char *local, int32_t local_length,
                       int32_t *offset_out, int32_t *length_out, AttributeBlock **block_out)
{
    if (!uri)
        uri_length = 0;
    for (AttributeBlock *b = first; b; b = AttrBlock_Next(tree, b)) {
        for (int32_t i = 0; i < b->count; i++) {
            const AttributeRecord *r = &b->records[i];
            Atom ns_uri = r->ns ? r->ns->uri : nullptr;
            // A record without a declaration and one whose declaration has no URI both count as
            // having no namespace, and match a null or empty uri.
            if (ns_uri ? !atom_is(ns_uri, uri, uri_length) : uri_length != 0)
                continue;
            NameText t;
            if (!QName_Text(&r->name, 0, &t))
                continue;
            int equal = Str_Equal(t.text, t.length, local, local_length);
            QName_EndText(&r->name, 0);
            if (!equal)
                continue;
            if (offset_out)
                *offset_out = r->value_offset;
            if (length_out)
                *length_out = r->value_length;
            if (block_out)
                *block_out = b;
            return i;
        }
    }
    return -1;
}

// Answers 1 for an element whose name matches the context, and 0 for other nodes, the skipped node
// and calls with direction 0. With a null text in the context, its length field serves as a
// keyword id, as in QName_Equal.
int Node_NameMatchCallback(void *node, int direction, void *, void *context)
{
    const NodeNameMatch *m = (const NodeNameMatch *)context;
    if (!direction || node == m->skip || !Node_IsElement(node))
        return 0;
    return QName_Equal(&((ElementNode *)node)->name, m->text, m->length, m->index, 1) ? 1 : 0;
}

// ---- Copying between trees -------------------------------------------------------------------

// Reserves length bytes in tree and copies them from the source tree.
static int copy_range(DocumentTree *tree, const DocumentTree *source, uint32_t from, int32_t length,
                      uint32_t *offset_out)
{
    int32_t stored;
    // A null source text makes the store reserve the range without filling it; the bytes are then
    // copied from one tree's text to the other. After success the caller owns the range and must
    // free it if the node that should hold it cannot be made.
    if (!Document_StoreText(tree, nullptr, length, STORE_LINES, offset_out, &stored))
        return 0;
    Document_CopyText(tree, source, from, length, *offset_out);
    return 1;
}

// Appends to the records already in the target, whose capacity is not checked: it must have room
// for each named record of the source. AttrList_Copy ensures this by giving the new block the
// source's capacity.
int AttrBlock_CopyFrom(DocumentTree *tree, const DocumentTree *source, const AttributeBlock *from,
                       AttributeBlock *to)
{
    for (int32_t i = 0; i < from->count; i++) {
        const AttributeRecord *r = &from->records[i];
        // Records that lost their name in a merge are dropped here, so the copy may hold fewer
        // records than the source.
        if (!r->name.name)
            continue;
        AttributeRecord *n = &to->records[to->count];
        if (!NamespaceDecl_Import(tree, source, r->ns, &n->ns) && r->ns)
            return 0;
        // The Atom is shared between the trees and merely gains a reference. From here on a
        // failure must release it, because the record is not counted yet and AttrList_Free would
        // not reach it.
        if (!QName_Copy(&n->name, &r->name))
            return 0;
        uint32_t offset;
        // For a record without a value the offset -1 is replaced by 0 and the length is 0, so no
        // source byte is read.
        if (!copy_range(tree, source, (uint32_t)(r->value_offset > 0 ? r->value_offset : 0),
                        r->value_offset >= 0 ? r->value_length : 0, &offset)) {
            QName_Release(&n->name);
            return 0;
        }
        n->value_offset = (int32_t)offset;
        n->value_length = r->value_offset >= 0 ? r->value_length : 0;
        to->count++;
        if (Vocabulary_IsDynamic(n->name.vocabulary))
            tree->flags |= TREE_DYNAMIC_NAMES;
    }
    to->mask = from->mask & 0xffff;
    return 1;
}

// Copies block by block with the same capacities. On failure nothing is left over and out is null;
// an empty chain also gives null, but with the answer 1.
int AttrList_Copy(DocumentTree *tree, const DocumentTree *source, AttributeBlock *first,
                  AttributeBlock **out)
{
    *out = nullptr;
    AttributeBlock *prev = nullptr;
    for (AttributeBlock *b = first; b; b = AttrBlock_Next(source, b)) {
        AttributeBlock *n = AttrBlock_Create(tree, b->capacity);
        if (!n) {
            AttrList_Free(tree, *out);
            *out = nullptr;
            return 0;
        }
        // The new block is linked before it is filled, so that on failure AttrList_Free finds it
        // from the first block and releases the records it already received.
        if (prev)
            chain_under(tree, prev, n);
        else
            *out = n;
        prev = n;
        if (!AttrBlock_CopyFrom(tree, source, b, n)) {
            AttrList_Free(tree, *out);
            *out = nullptr;
            return 0;
        }
    }
    return 1;
}

// Copies the element's name, attributes and namespace, but not its children, and leaves the new
// element without a parent. The attribute chain is built first and belongs to this function until
// Node_CreateElement has accepted it, so each failure before that frees it.
static int copy_element(DocumentTree *tree, const DocumentTree *source, const ElementNode *e,
                        void **out)
{
    AttributeBlock *chain;
    if (!AttrList_Copy(tree, source, e->attributes, &chain))
        return ST_NO_MEMORY;
    NamespaceDecl *ns;
    if (!NamespaceDecl_Import(tree, source, e->ns, &ns) && e->ns) {
        AttrList_Free(tree, chain);
        return ST_NO_MEMORY;
    }
    ElementNode *n = (ElementNode *)Node_CreateElement(tree, &e->name, chain, -1, 0);
    if (!n) {
        AttrList_Free(tree, chain);
        return ST_NO_MEMORY;
    }
    n->ns = ns;
    // The element is created as an ordinary one, so an element-like source needs its kind put back
    // on the copy.
    if (Node_Type(e) == NODE_ELEMENT_LIKE)
        n->kind = &NodeKinds[KIND_ELEMENT_LIKE];
    *out = n;
    return 0;
}

// Copies a single node, not its subtree, and leaves it for the caller to insert. Returns 0 with
// the copy in out; ST_NO_MEMORY and COPY_NOT_POSSIBLE leave out null.
int Node_CopyInto(DocumentTree *tree, const DocumentTree *source, void *node, void **out)
{
    *out = nullptr;
    const NodeKind *kind = Node_Kind(node);
    switch (kind->type) {
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE:
        return copy_element(tree, source, (const ElementNode *)node, out);
    case NODE_TEXT:
    case NODE_COMMENT:
    case NODE_CDATA: {
        const TextNode *t = (const TextNode *)node;
        // The node kind is rebuilt from type and subtype. A text whose subtype has both marks
        // becomes the NBSP kind, since that is tested first.
        int k = kind->type == NODE_COMMENT ? KIND_COMMENT
                : kind->type == NODE_CDATA ? KIND_CDATA
                : (kind->subtype & NODE_SUB_NBSP) ? KIND_TEXT_NBSP
                : (kind->subtype & NODE_SUB_SHY) ? KIND_TEXT_SHY : KIND_TEXT;
        uint32_t offset;
        if (!copy_range(tree, source, t->offset, t->length, &offset))
            return ST_NO_MEMORY;
        void *n = Node_CreateCharData(tree, k, offset, t->length, -1);
        if (!n) {
            // The range has no owner until a node holds it, so it is given back by hand when the
            // node cannot be made.
            Document_FreeText(tree, offset, t->length);
            return ST_NO_MEMORY;
        }
        *out = n;
        return 0;
    }
    case NODE_PI: {
        const PiNode *p = (const PiNode *)node;
        uint32_t t_off, d_off;
        if (!copy_range(tree, source, p->target_offset, p->target_length, &t_off))
            return ST_NO_MEMORY;
        // Target and data are two separate ranges, so a failure at the second step gives back the
        // first, and a failed node gives back both.
        if (!copy_range(tree, source, p->data_offset, p->data_length, &d_off)) {
            Document_FreeText(tree, t_off, p->target_length);
            return ST_NO_MEMORY;
        }
        void *n = Node_CreatePiAt(tree, t_off, p->target_length, d_off, p->data_length, -1);
        if (!n) {
            Document_FreeText(tree, d_off, p->data_length);
            Document_FreeText(tree, t_off, p->target_length);
            return ST_NO_MEMORY;
        }
        *out = n;
        return 0;
    }
    default:
        return COPY_NOT_POSSIBLE;
    }
}
