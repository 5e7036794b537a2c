// css_rule_store.cpp: the rule store: its node heap, atom lists, string
// pool and four hash tables, and the filing of selectors into buckets.
//
// The tables name their elements by node id (page index x 4096 + offset in
// the node heap's pinned pages), so that a 32-bit link word in each record
// chains a bucket. Records never move: a node id and a pointer are two
// names of the same record.
//
// Ownership of declaration lists: the rule references made for the
// selectors of one ruleset are chained through ruleset_next in filing
// order; the last one (ruleset_next null) owns the list and frees it.
#include <cstddef>

#include "engine/base/strings.h"
#include "engine/style/css_context.h"
#include "engine/style/css_sheet.h"

namespace {

// ---- Table callbacks ----

void *lock_record(void *context, uint32_t id)
{
    return CssRuleStore_Record((CssRuleStore *)context, id);
}
void unlock_record(void *, uint32_t) {}
const void *self_key(const void *element) { return element; }

struct BucketKey {
    const void *element;
    uint32_t key;
};

uint32_t bucket_hash(const void *element, uint32_t key)
{
    if (!element)
        return 1;
    if ((key & 0xff) == CSS_COMPOUND_XML)
        return ((const AtomRecord *)((Atom)element)->block)->hash;
    return ((const KeywordRow *)element)->id;
}
uint32_t bucket_element_hash(void *, const void *element)
{
    const CssBucket *b = (const CssBucket *)element;
    return bucket_hash(b->element, b->key);
}
uint32_t bucket_lookup_hash(const void *key)
{
    const BucketKey *k = (const BucketKey *)key;
    return bucket_hash(k->element, k->key);
}
int bucket_compare(void *, const void *element, const void *key, uint32_t)
{
    const CssBucket *b = (const CssBucket *)element;
    const BucketKey *k = (const BucketKey *)key;
    return b->key == k->key && b->element == k->element;
}

uint32_t selector_element_hash(void *, const void *element)
{
    return ((const CssSelector *)element)->table_hash;
}
uint32_t selector_lookup_hash(const void *key)
{
    return ((const CssSelector *)key)->table_hash;
}

uint32_t mix(uint32_t h, uint32_t word)
{
    return (h ^ word) * 16777619u;
}

// A hash of everything that identical selectors share (see
// selector_compare), so that selectors which differ anywhere in their
// chains fall into different chains of the table.
uint32_t selector_table_hash(CssRuleStore *store, const CssSelector *s)
{
    uint32_t h = 2166136261u;
    h = mix(h, s->item_hash);
    h = mix(h, s->specificity);
    h = mix(h, s->pseudo_mask);
    h = mix(h, s->ancestor_mask);
    for (const CssCompound *c = s->chain; c; c = c->next) {
        h = mix(h, (uint32_t)((uintptr_t)c->element >> 3));
        h = mix(h, (uint32_t)c->kind << 8 | c->combinator);
        for (const CssSelectorItem *i = c->items; i; i = i->next) {
            h = mix(h, i->type << 16 | (uint32_t)(i->row & 0xffff));
            if (i->type != CSS_ITEM_PSEUDO) {
                h = mix(h, Str_Hash(Css_PoolText(store->owner, i->name), i->name.length));
                h = mix(h, Str_Hash(Css_PoolText(store->owner, i->value), i->value.length));
            }
        }
    }
    return h;
}

bool same_pooled(CssRuleStore *store, CssPooledText a, CssPooledText b)
{
    return Str_Equal(Css_PoolText(store->owner, a), a.length, Css_PoolText(store->owner, b),
                     b.length);
}

bool same_items(CssRuleStore *store, const CssSelectorItem *a, const CssSelectorItem *b)
{
    for (; a && b; a = a->next, b = b->next) {
        if (a->type != b->type)
            return false;
        switch (a->type) {
        case CSS_ITEM_ID:
        case CSS_ITEM_CLASS:
        case CSS_ITEM_ATTR:
            if (!same_pooled(store, a->name, b->name))
                return false;
            break;
        case CSS_ITEM_PSEUDO:
            if (a->row != b->row)
                return false;
            break;
        case CSS_ITEM_LANG:
            if (a->row != b->row || !same_pooled(store, a->value, b->value))
                return false;
            break;
        default:
            if (!same_pooled(store, a->name, b->name) || !same_pooled(store, a->value, b->value))
                return false;
        }
    }
    return !a && !b;
}

int selector_compare(void *context, const void *element, const void *key, uint32_t)
{
    CssRuleStore *store = (CssRuleStore *)context;
    const CssSelector *a = (const CssSelector *)element, *b = (const CssSelector *)key;
    if (a->item_hash != b->item_hash || a->specificity != b->specificity ||
        a->pseudo_mask != b->pseudo_mask || a->ancestor_mask != b->ancestor_mask)
        return 0;
    const CssCompound *x = a->chain, *y = b->chain;
    for (; x && y; x = x->next, y = y->next)
        if (x->element != y->element || x->kind != y->kind || x->combinator != y->combinator ||
            !same_items(store, x->items, y->items))
            return 0;
    return !x && !y;
}

struct ValueKey {
    const void *entry;
    int32_t size;
};
uint32_t value_element_hash(void *, const void *element)
{
    const CssValueRecord *v = (const CssValueRecord *)element;
    return Str_Hash((const char *)CssValue_Entry(v), v->size);
}
uint32_t value_lookup_hash(const void *key)
{
    const ValueKey *k = (const ValueKey *)key;
    return Str_Hash((const char *)k->entry, k->size);
}
int value_compare(void *, const void *element, const void *key, uint32_t)
{
    const CssValueRecord *v = (const CssValueRecord *)element;
    const ValueKey *k = (const ValueKey *)key;
    return v->size == k->size && Mem_Compare(CssValue_Entry(v), k->entry, k->size) == 0;
}

uint32_t match_hash(const CssMatchSet *m)
{
    const CssMatchEntry *e = CssMatchSet_Entries(m);
    uint32_t h = m->keys;
    for (int32_t i = 0; i < m->count; i++) {
        h = h + (h ^ (h >> 1)) + (uint32_t)((uintptr_t)e[i].value >> 3) * 314159u + e[i].key +
            e[i].priority * 31u;
        while (h >= 516595003u)
            h -= 516595003u;
    }
    return h;
}
uint32_t match_element_hash(void *, const void *element)
{
    return match_hash((const CssMatchSet *)element);
}
uint32_t match_lookup_hash(const void *key)
{
    return match_hash((const CssMatchSet *)key);
}
int match_compare(void *, const void *element, const void *key, uint32_t)
{
    const CssMatchSet *a = (const CssMatchSet *)element, *b = (const CssMatchSet *)key;
    return a->count == b->count && a->keys == b->keys &&
           Mem_Compare(CssMatchSet_Entries(a), CssMatchSet_Entries(b),
                       a->count * (int32_t)sizeof(CssMatchEntry)) == 0;
}

template <int N>
void table_init(CssHashTable<N> *t, CssRuleStore *store, int16_t link_offset,
                uint32_t (*element_hash)(void *, const void *),
                uint32_t (*lookup_hash)(const void *),
                int (*compare)(void *, const void *, const void *, uint32_t))
{
    t->table.bucket_offset = (int16_t)offsetof(CssHashTable<N>, buckets);
    t->table.bucket_count = N;
    t->table.mask = 0;
    t->table.link_offset = link_offset;
    t->table.element_context = store;
    t->table.key_context = store;
    t->table.element_key = self_key;
    t->table.element_hash = element_hash;
    t->table.lookup_hash = lookup_hash;
    t->table.compare = compare;
    t->table.lock = lock_record;
    t->table.unlock = unlock_record;
    Mem_Set(t->buckets, 0, (int32_t)sizeof(t->buckets));
}

// Inserts record (after a lookup that gave bucket) at the bucket's head.
template <int N>
void table_insert(CssRuleStore *store, CssHashTable<N> *t, void *record, uint32_t *link,
                  uint32_t bucket)
{
    *link = t->buckets[bucket];
    t->buckets[bucket] = CssRuleStore_Id(store, record);
}

void *alloc_zeroed(CssRuleStore *store, int32_t size)
{
    void *p = NodeHeap_AllocRaw(&store->heap, size, nullptr);
    if (p)
        Mem_Set(p, 0, size);
    return p;
}

bool values_shared(const CssRuleStore *store)
{
    const CssParser *p = store->owner;
    return !(p && p->config && (p->config->options & CSS_CONFIG_UNSHARED_VALUES));
}

void release_atoms(CssAtomEntry *list)
{
    for (; list; list = list->next)
        Atom_AddRef(list->atom, -1);
}

}  // namespace

// ---------------------------------------------------------------- store

int CssParser_InitTables(CssParser *parser, int xml_names)
{
    CssRuleStore *store = &parser->store;
    Mem_Set(store, 0, (int32_t)sizeof(*store));
    store->owner = parser;
    store->options = xml_names ? (uint32_t)CSS_STORE_XML_NAMES : 0u;
    if (!NodeHeap_Init(&store->heap, 0))
        return 0;
    table_init(&store->buckets, store, (int16_t)offsetof(CssBucket, link), bucket_element_hash,
               bucket_lookup_hash, bucket_compare);
    table_init(&store->selectors, store, (int16_t)offsetof(CssSelector, link),
               selector_element_hash, selector_lookup_hash, selector_compare);
    table_init(&store->values, store, (int16_t)offsetof(CssValueRecord, link), value_element_hash,
               value_lookup_hash, value_compare);
    table_init(&store->matches, store, (int16_t)offsetof(CssMatchSet, link), match_element_hash,
               match_lookup_hash, match_compare);
    store->work_units = NODE_PAGE_ROOM / 12;
    for (void *&array : store->work) {
        array = Heap_Alloc((int64_t)store->work_units * 3 * (int64_t)sizeof(uintptr_t));
        if (!array) {
            CssRuleStore_Free(store);
            return 0;
        }
    }
    store->ready = 1;
    return 1;
}

void CssRuleStore_Free(CssRuleStore *store)
{
    release_atoms(store->atoms);
    release_atoms(store->urls);
    if (store->held)
        Heap_Free(store->held);
    while (CssAtomBlock *block = store->atom_blocks) {
        store->atom_blocks = block->next;
        Heap_Free(block);
    }
    for (void *&array : store->work) {
        if (array)
            Heap_Free(array);
        array = nullptr;
    }
    if (store->pool)
        Heap_FreeHandleAndBlock(store->pool);
    PinnedPageTable_FreeAll(&store->heap.pages);
    if (store->heap.pages.handles)
        Heap_Free(store->heap.pages.handles);
    if (store->heap.pages.pointers)
        Heap_Free(store->heap.pages.pointers);
    CssParser *owner = store->owner;
    Mem_Set(store, 0, (int32_t)sizeof(*store));
    store->owner = owner;
}

void StyleSheetSet_Clear(CssRuleStore *store)
{
    if (!store->ready)
        return;
    // Every record of the tables lives in the node heap, and nothing else
    // does: emptying the tables and giving back the pages frees them all.
    Mem_Set(store->buckets.buckets, 0, (int32_t)sizeof(store->buckets.buckets));
    Mem_Set(store->selectors.buckets, 0, (int32_t)sizeof(store->selectors.buckets));
    Mem_Set(store->values.buckets, 0, (int32_t)sizeof(store->values.buckets));
    Mem_Set(store->matches.buckets, 0, (int32_t)sizeof(store->matches.buckets));
    PinnedPageTable_FreeAll(&store->heap.pages);
    NodeHeap_ForgetPages(&store->heap);
    store->heap.root = nullptr;
    if (store->pool)
        Heap_FreeHandleAndBlock(store->pool);
    store->pool = nullptr;
    store->pool_used = 0;
}

uint32_t CssRuleStore_Id(CssRuleStore *store, const void *record)
{
    return NodeHeap_FindPage(&store->heap, record, nullptr);
}

void *CssRuleStore_Record(CssRuleStore *store, uint32_t id)
{
    return store->heap.pages.pointers[id >> HEAP_PAGE_SHIFT] + (id & (HEAP_PAGE_SIZE - 1));
}

int CssRuleStore_HoldAtom(CssRuleStore *store, Atom atom, int32_t kind)
{
    if (!store->held) {
        store->held = (CssAtomEntry **)Heap_Alloc(CSS_HELD_BUCKETS * (int64_t)sizeof(CssAtomEntry *));
        if (!store->held) {
            Atom_AddRef(atom, -1);
            return 0;
        }
        Mem_Set(store->held, 0, CSS_HELD_BUCKETS * (int32_t)sizeof(CssAtomEntry *));
    }
    CssAtomEntry **bucket = &store->held[((uintptr_t)atom >> 4) % CSS_HELD_BUCKETS];
    for (CssAtomEntry *e = *bucket; e; e = e->same_bucket)
        if (e->atom == atom && e->kind == kind) {
            Atom_AddRef(atom, -1);   // already held once
            return 1;
        }
    CssAtomBlock *block = store->atom_blocks;
    if (!block || block->used == CSS_ATOM_BLOCK_ENTRIES) {
        block = (CssAtomBlock *)Heap_Alloc((int64_t)sizeof(CssAtomBlock));
        if (!block) {
            Atom_AddRef(atom, -1);
            return 0;
        }
        block->used = 0;
        block->next = store->atom_blocks;
        store->atom_blocks = block;
    }
    CssAtomEntry *entry = &block->entries[block->used++];
    CssAtomEntry **list = kind ? &store->urls : &store->atoms;
    entry->kind = kind;
    entry->atom = atom;
    entry->next = *list;
    *list = entry;
    entry->same_bucket = *bucket;
    *bucket = entry;
    return 1;
}

// ---------------------------------------------------------------- values and declarations

CssValueRecord *CssRuleStore_InternValue(CssRuleStore *store, const void *entry, int32_t size,
                                         int share)
{
    if (size < 0 || size > 256)
        return nullptr;
    uint32_t bucket = 0;
    if (share) {
        ValueKey key = {entry, size};
        if (uint32_t id = HashTable_Lookup(&store->values.table, &key, &bucket))
            return (CssValueRecord *)CssRuleStore_Record(store, id);
    }
    CssValueRecord *value =
        (CssValueRecord *)alloc_zeroed(store, (int32_t)sizeof(CssValueRecord) + size);
    if (!value)
        return nullptr;
    value->size = size;
    Mem_Copy(CssValue_Entry(value), entry, size);
    if (share)
        table_insert(store, &store->values, value, &value->link, bucket);
    return value;
}

void CssRuleStore_FreeValue(CssRuleStore *store, CssValueRecord *value)
{
    if (value)
        NodeHeap_FreeRaw(&store->heap, value);
}

CssDeclaration *CssRuleStore_NewDeclaration(CssRuleStore *store)
{
    return (CssDeclaration *)alloc_zeroed(store, (int32_t)sizeof(CssDeclaration));
}

void CssRuleStore_FreeDeclaration(CssRuleStore *store, CssDeclaration *declaration)
{
    if (!declaration)
        return;
    if (declaration->value && !values_shared(store))
        CssRuleStore_FreeValue(store, declaration->value);
    NodeHeap_FreeRaw(&store->heap, declaration);
}

void CssRuleStore_FreeDeclarations(CssRuleStore *store, CssDeclaration *list)
{
    while (list) {
        CssDeclaration *next = list->next;
        CssRuleStore_FreeDeclaration(store, list);
        list = next;
    }
}

const CssMatchSet *CssRuleStore_InternMatches(CssRuleStore *store, int32_t count, uint32_t keys,
                                              const CssMatchEntry *entries)
{
    if (count <= 0 || count > 1000)
        return nullptr;
    int32_t bytes = count * (int32_t)sizeof(CssMatchEntry);
    CssMatchSet *probe = (CssMatchSet *)alloc_zeroed(store, (int32_t)sizeof(CssMatchSet) + bytes);
    if (!probe)
        return nullptr;
    probe->count = count;
    probe->keys = keys;
    Mem_Copy((void *)CssMatchSet_Entries(probe), entries, bytes);
    uint32_t bucket;
    if (uint32_t id = HashTable_Lookup(&store->matches.table, probe, &bucket)) {
        NodeHeap_FreeRaw(&store->heap, probe);
        return (const CssMatchSet *)CssRuleStore_Record(store, id);
    }
    table_insert(store, &store->matches, probe, &probe->link, bucket);
    return probe;
}

// ---------------------------------------------------------------- selectors

CssSelector *CssRuleStore_NewSelector(CssRuleStore *store)
{
    return (CssSelector *)alloc_zeroed(store, (int32_t)sizeof(CssSelector));
}

CssCompound *CssRuleStore_NewCompound(CssRuleStore *store)
{
    return (CssCompound *)alloc_zeroed(store, (int32_t)sizeof(CssCompound));
}

CssSelectorItem *CssRuleStore_NewItem(CssRuleStore *store)
{
    return (CssSelectorItem *)alloc_zeroed(store, (int32_t)sizeof(CssSelectorItem));
}

void Css_FreeCompounds(CssRuleStore *store, CssCompound *chain)
{
    while (chain) {
        CssCompound *next = chain->next;
        for (CssSelectorItem *item = chain->items; item;) {
            CssSelectorItem *following = item->next;
            NodeHeap_FreeRaw(&store->heap, item);
            item = following;
        }
        NodeHeap_FreeRaw(&store->heap, chain);
        chain = next;
    }
}

void Css_FreeSelectors(CssRuleStore *store, CssSelector *list)
{
    while (list) {
        CssSelector *next = list->next;
        for (CssRuleRef *ref = list->rules; ref;) {
            CssRuleRef *following = ref->next;
            if (!ref->ruleset_next)
                CssRuleStore_FreeDeclarations(store, ref->declarations);
            NodeHeap_FreeRaw(&store->heap, ref);
            ref = following;
        }
        Css_FreeCompounds(store, list->chain);
        NodeHeap_FreeRaw(&store->heap, list);
        list = next;
    }
}

uint32_t Css_SelectorFilter(CssRuleStore *store, const CssSelector *selector,
                            uint32_t *item_hash)
{
    uint32_t hash = 0, mask = 0;
    const CssCompound *subject = selector->chain;
    for (const CssSelectorItem *item = subject ? subject->items : nullptr; item; item = item->next) {
        hash ^= 1u << (item->type & 31);
        if (item->type == CSS_ITEM_ID || item->type == CSS_ITEM_CLASS) {
            uint32_t h = Str_HashNoCase(Css_PoolText(store->owner, item->name), item->name.length);
            hash ^= h;
            mask |= item->type == CSS_ITEM_ID ? h << 28 : 1u << (h % 28);
        }
    }
    if (item_hash)
        *item_hash = hash;
    return mask;
}

CssBucket *CssRuleStore_FindBucket(CssRuleStore *store, const void *element, uint32_t key)
{
    BucketKey k = {element, key};
    uint32_t id = HashTable_Lookup(&store->buckets.table, &k, nullptr);
    return id ? (CssBucket *)CssRuleStore_Record(store, id) : nullptr;
}

CssRuleRef *Css_AddRuleToBucket(CssParser *parser, CssSelector *selector,
                                CssDeclaration *declarations, const void *element, uint32_t key,
                                CssRuleRef *previous)
{
    CssRuleStore *store = &parser->store;
    BucketKey k = {element, key};
    uint32_t slot;
    uint32_t id = HashTable_Lookup(&store->buckets.table, &k, &slot);
    CssBucket *bucket;
    if (id) {
        bucket = (CssBucket *)CssRuleStore_Record(store, id);
    } else {
        bucket = (CssBucket *)alloc_zeroed(store, (int32_t)sizeof(CssBucket));
        if (!bucket)
            return nullptr;
        bucket->element = element;
        bucket->key = key;
        table_insert(store, &store->buckets, bucket, &bucket->link, slot);
    }
    CssRuleRef *ref = (CssRuleRef *)alloc_zeroed(store, (int32_t)sizeof(CssRuleRef));
    if (!ref)
        return nullptr;
    ref->declarations = declarations;
    if (previous)
        previous->ruleset_next = ref;
    selector->rules = ref;
    selector->last_rule = ref;
    selector->quick_reject = 0;
    if (selector->ancestor_mask)
        store->options |= CSS_STORE_ANCESTOR_MASKS;
    uint32_t item_hash;
    uint32_t mask = Css_SelectorFilter(store, selector, &item_hash);
    selector->item_hash = item_hash;
    selector->table_hash = selector_table_hash(store, selector);
    if (uint32_t same = HashTable_Lookup(&store->selectors.table, selector, &slot)) {
        CssSelector *filed = (CssSelector *)CssRuleStore_Record(store, same);
        filed->last_rule->next = ref;
        filed->last_rule = ref;
        selector->rules = nullptr;
        selector->next = nullptr;
        Css_FreeSelectors(store, selector);
        return ref;
    }
    selector->quick_reject = mask;
    table_insert(store, &store->selectors, selector, &selector->link, slot);
    selector->next = bucket->selectors;
    bucket->selectors = selector;
    return ref;
}
