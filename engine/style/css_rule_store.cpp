// css_rule_store.cpp: the rule store: its node heap, atom lists, string
// pool and five hash tables, and the filing of selectors into buckets and
// onto the key lists of their buckets.
//
// Records of the node heap never move, so the tables chain the records
// themselves through a link in each; the tables (and the table of held
// atoms) grow with their load, so that a sheet of any size files each
// selector, value and atom in constant time.
//
// Ownership of declaration lists: the rule references made for the
// selectors of one ruleset are chained through ruleset_next in filing
// order; the last one (ruleset_next null) owns the list and frees it.
#include <cstddef>

#include "engine/base/strings.h"
#include "engine/style/css_context.h"
#include "engine/style/css_sheet.h"

namespace {

// ---- Hashes and comparisons ----

uint32_t bucket_hash(const void *element, uint32_t key)
{
    // A bucket for no particular element hashes to 1, whatever its key.
    if (!element)
        return 1;
    // The low byte of the key tells what element points to: an atom, whose block begins with a
    // record that holds its hash, or a keyword row, hashed by its id. The rest of the key is left
    // out of the hash, so buckets of one element with different keys share a chain and
    // CssRuleStore_FindBucket must compare the keys.
    if ((key & 0xff) == CSS_COMPOUND_XML)
        return ((const AtomRecord *)((Atom)element)->block)->hash;
    return ((const KeywordRow *)element)->id;
}
uint32_t bucket_record_hash(void *, const void *record)
{
    const CssBucket *b = (const CssBucket *)record;
    return bucket_hash(b->element, b->key);
}

// Reads the hash stored when the selector was filed, so nothing that went into table_hash may
// change while the selector is in the table.
uint32_t selector_record_hash(void *, const void *record) { return ((const CssSelector *)record)->table_hash; }

// Xor, then multiply modulo 2^32. The result depends on the order of the words, so the same parts
// in another order normally hash differently.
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
        // Elements enter by address, just as same_selector compares them. The shift drops low bits
        // that alignment tends to leave equal.
        h = mix(h, (uint32_t)((uintptr_t)c->element >> 3));
        h = mix(h, (uint32_t)c->kind << 8 | c->combinator);
        for (const CssSelectorItem *i = c->items; i; i = i->next) {
            h = mix(h, i->type << 16 | (uint32_t)(i->row & 0xffff));
            // A pseudo item is told apart by its row, so its name and value are not hashed.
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

// Walks both lists in step, so the order of items counts: ".a.b" and ".b.a" are different
// selectors here. Names and values are compared by their exact bytes, and which fields count
// depends on the item type.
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
    // Both lists must have run out together; otherwise one is only a prefix of the other.
    return !a && !b;
}

bool same_selector(CssRuleStore *store, const CssSelector *a, const CssSelector *b)
{
    // The stored hashes and masks are cheap to compare and rule out nearly all unequal pairs
    // before the chains are walked.
    if (a->table_hash != b->table_hash || a->item_hash != b->item_hash || a->specificity != b->specificity ||
        a->pseudo_mask != b->pseudo_mask || a->ancestor_mask != b->ancestor_mask)
        return false;
    const CssCompound *x = a->chain, *y = b->chain;
    for (; x && y; x = x->next, y = y->next)
        if (x->element != y->element || x->kind != y->kind || x->combinator != y->combinator ||
            !same_items(store, x->items, y->items))
            return false;
    return !x && !y;
}

uint32_t value_record_hash(void *, const void *record) { return ((const CssValueRecord *)record)->hash; }

// Value records enter by address, so two sets hash alike when they refer to the same records, not
// merely to equal values. For one entry with a null value, key 5 and priority 1, and keys 0, the
// result is 0 + 5 + 31 = 36.
uint32_t match_hash(const CssMatchSet *m)
{
    const CssMatchEntry *e = CssMatchSet_Entries(m);
    uint32_t h = m->keys;
    for (int32_t i = 0; i < m->count; i++) {
        h = h + (h ^ (h >> 1)) + (uint32_t)((uintptr_t)e[i].value >> 3) * 314159u + e[i].key +
            e[i].priority * 31u;
        // Brings the sum back below the modulus after each entry, so h stays in range before the
        // next entry is mixed in.
        while (h >= 516595003u)
            h -= 516595003u;
    }
    return h;
}
uint32_t match_record_hash(void *, const void *record) { return match_hash((const CssMatchSet *)record); }
bool same_matches(const CssMatchSet *a, const CssMatchSet *b)
{
    // Compares the raw bytes of the entries, so equal sets must list the same entries in the same
    // order.
    return a->count == b->count && a->keys == b->keys &&
           Mem_Compare(CssMatchSet_Entries(a), CssMatchSet_Entries(b), a->count * (int32_t)sizeof(CssMatchEntry)) == 0;
}

// The kind is part of the identity: one atom can be held once as a name and once as a URL, in two
// entries.
uint32_t held_hash(Atom atom, int32_t kind) { return (uint32_t)((uintptr_t)atom >> 4) * 2654435761u + (uint32_t)kind; }
uint32_t held_record_hash(void *, const void *record)
{
    const CssAtomEntry *e = (const CssAtomEntry *)record;
    return held_hash(e->atom, e->kind);
}

uint32_t key_record_hash(void *, const void *record) { return ((const CssKeyList *)record)->hash; }

// The five tables and the held atoms, empty.
void init_tables(CssRuleStore *store)
{
    // Each table is given the offset of the link inside its records and a function that yields a
    // record's hash. That function must agree with the hash passed to GrowHash_Insert, or a record
    // could not be found again.
    GrowHash_Init(&store->buckets, (int32_t)offsetof(CssBucket, link), bucket_record_hash, nullptr);
    GrowHash_Init(&store->selectors, (int32_t)offsetof(CssSelector, link), selector_record_hash, nullptr);
    GrowHash_Init(&store->values, (int32_t)offsetof(CssValueRecord, link), value_record_hash, nullptr);
    GrowHash_Init(&store->matches, (int32_t)offsetof(CssMatchSet, link), match_record_hash, nullptr);
    GrowHash_Init(&store->keys, (int32_t)offsetof(CssKeyList, link), key_record_hash, nullptr);
    GrowHash_Init(&store->held, (int32_t)offsetof(CssAtomEntry, same_bucket), held_record_hash, nullptr);
}

// The five tables emptied (their records go with the node heap's pages).
void free_tables(CssRuleStore *store)
{
    // The held atoms are left out on purpose: their entries live in atom blocks rather than in the
    // node heap, and they outlast StyleSheetSet_Clear.
    GrowHash *tables[] = {&store->buckets, &store->selectors, &store->values, &store->matches, &store->keys};
    for (GrowHash *t : tables)
        GrowHash_Free(t);
}

// Zeroing gives new records null links and zero counts, which the callers rely on instead of
// setting each field. Returns null when the heap has no room.
void *alloc_zeroed(CssRuleStore *store, int32_t size)
{
    void *p = NodeHeap_AllocRaw(&store->heap, size, nullptr);
    if (p)
        Mem_Set(p, 0, size);
    return p;
}

// Sharing is the rule, also without an owner or a configuration. With CSS_CONFIG_UNSHARED_VALUES
// set, each declaration owns its value and frees it.
bool values_shared(const CssRuleStore *store)
{
    const CssParser *p = store->owner;
    return !(p && p->config && (p->config->options & CSS_CONFIG_UNSHARED_VALUES));
}

// Gives back the one reference each entry holds. The entries themselves go later, with their
// blocks.
void release_atoms(CssAtomEntry *list)
{
    for (; list; list = list->next)
        Atom_AddRef(list->atom, -1);
}

// ---- Ancestor hashes ----

// Adds a hash to the selector's list unless it is full or has it; false
// once full.
bool add_ancestor_hash(CssSelector *selector, uint32_t hash)
{
    // Slots fill from the front and a zero slot marks the end of the list, which is why
    // Css_AncestorHash must not return 0.
    for (uint32_t &slot : selector->ancestor_hashes) {
        if (slot == hash)
            return true;
        if (!slot) {
            slot = hash;
            return true;
        }
    }
    return false;
}

// The names that compounds left of a descendant or child combinator ask of
// the subject's ancestors (a compound reached over such a combinator
// stands for an ancestor, even past a sibling), nearest first.
void set_ancestor_hashes(CssRuleStore *store, CssSelector *selector)
{
    // The chain starts with the subject, which is not its own ancestor, so the walk begins at the
    // second compound. For "div#a p" the chain is p, then div#a with the descendant combinator,
    // and the hashes of the id and then of the element div are added.
    for (const CssCompound *c = selector->chain ? selector->chain->next : nullptr; c; c = c->next) {
        if (c->combinator != CSS_COMBINATOR_DESCENDANT && c->combinator != CSS_COMBINATOR_CHILD)
            continue;
        for (const CssSelectorItem *item = c->items; item; item = item->next) {
            if (item->type != CSS_ITEM_ID && item->type != CSS_ITEM_CLASS)
                continue;
            uint32_t kind = item->type == CSS_ITEM_ID ? CSS_NAME_ID : CSS_NAME_CLASS;
            // A full list ends the walk. The names left out are simply not listed, and the nearest
            // ones are already in.
            if (!add_ancestor_hash(selector, Css_AncestorHash(kind, nullptr, Css_PoolText(store->owner, item->name),
                                                              item->name.length)))
                return;
        }
        if (c->element && !add_ancestor_hash(selector, Css_AncestorHash(CSS_NAME_ELEMENT, c->element, nullptr, 0)))
            return;
    }
}

// ---- Key lists ----

CssKeyList *find_key_list(CssRuleStore *store, const CssBucket *bucket, const char *name,
                          int32_t length, uint32_t hash)
{
    // Names match without regard to case, which fits the case-insensitive hash used in
    // file_by_key. The bucket is compared as well, since different buckets may have lists for the
    // same name.
    for (auto *k = (CssKeyList *)GrowHash_First(&store->keys, hash); k;
         k = (CssKeyList *)GrowHash_Next(&store->keys, k))
        if (k->hash == hash && k->bucket == bucket &&
            Str_EqualNoCase(Css_PoolText(store->owner, k->item->name), k->item->name.length, name, length))
            return k;
    return nullptr;
}

// Puts a selector just filed in a keyed bucket at the head of the key list
// of its key item, made when there is none. Without a key item, or when the
// list cannot be made, it goes on the bucket's loose list, which every
// element tries: it is found either way.
void file_by_key(CssRuleStore *store, CssBucket *bucket, CssSelector *selector)
{
    CssKeyList *list = nullptr;
    if (const CssSelectorItem *item = Css_SelectorKeyItem(bucket, selector)) {
        const char *name = Css_PoolText(store->owner, item->name);
        uint32_t hash = Css_KeyHash(bucket, Str_HashNoCase(name, item->name.length));
        list = find_key_list(store, bucket, name, item->name.length, hash);
        if (!list && (list = (CssKeyList *)alloc_zeroed(store, (int32_t)sizeof(CssKeyList)))) {
            list->bucket = bucket;
            // The list has no copy of its name: find_key_list reads it through this item, which
            // belongs to the first selector filed here. That selector must therefore live as long
            // as the list.
            list->item = item;
            list->hash = hash;
            if (!GrowHash_Insert(&store->keys, list, hash)) {
                // Without a place in the table the list could not be found by name, so it is given
                // back and the selector goes to the loose list.
                NodeHeap_FreeRaw(&store->heap, list);
                list = nullptr;
            }
        }
    }
    // Either head is handled the same way: the selector goes in front, so the newest one filed
    // comes first.
    CssSelector **head = list ? &list->selectors : &bucket->loose;
    selector->key_next = *head;
    *head = selector;
}

}  // namespace

// ---------------------------------------------------------------- store

int CssParser_InitTables(CssParser *parser, int xml_names)
{
    CssRuleStore *store = &parser->store;
    // Starts from zeroes so that CssRuleStore_Free can run on a store that is only partly set up:
    // arrays not yet allocated are null and are passed over.
    Mem_Set(store, 0, (int32_t)sizeof(*store));
    store->owner = parser;
    store->options = xml_names ? (uint32_t)CSS_STORE_XML_NAMES : 0u;
    if (!NodeHeap_Init(&store->heap, 0))
        return 0;
    init_tables(store);
    store->work_units = NODE_PAGE_ROOM / 12;
    for (void *&array : store->work) {
        // Each unit takes three pointer-sized words, which makes 24 bytes where pointers have 64
        // bits.
        array = Heap_Alloc((int64_t)store->work_units * 3 * (int64_t)sizeof(uintptr_t));
        if (!array) {
            CssRuleStore_Free(store);
            return 0;
        }
    }
    // Set last, because StyleSheetSet_Clear does nothing on a store that is not ready.
    store->ready = 1;
    return 1;
}

void CssRuleStore_Free(CssRuleStore *store)
{
    // The atoms must be released before the atom blocks are freed, since both lists run through
    // entries inside those blocks.
    release_atoms(store->atoms);
    release_atoms(store->urls);
    free_tables(store);
    GrowHash_Free(&store->held);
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
    // The owner survives the wipe; everything else, including ready, returns to zero, so the store
    // needs CssParser_InitTables before it is used again.
    CssParser *owner = store->owner;
    Mem_Set(store, 0, (int32_t)sizeof(*store));
    store->owner = owner;
}

// Empties the store for new sheets. The held atoms, the work arrays and the option bits stay, and
// filing can go on afterwards without a new CssParser_InitTables.
void StyleSheetSet_Clear(CssRuleStore *store)
{
    if (!store->ready)
        return;
    // Every record of the tables lives in the node heap, and nothing else
    // does: emptying the tables and giving back the pages frees them all.
    free_tables(store);
    PinnedPageTable_FreeAll(&store->heap.pages);
    // The pages are gone, so the heap must also drop its own record of them and its root, or the
    // next allocation would work on freed memory.
    NodeHeap_ForgetPages(&store->heap);
    store->heap.root = nullptr;
    if (store->pool)
        Heap_FreeHandleAndBlock(store->pool);
    store->pool = nullptr;
    store->pool_used = 0;
    // Sequence numbers start again at 1 with the next selector filed.
    store->filed = 0;
}

// Takes over the caller's reference whatever the outcome: a new entry keeps it, while a duplicate
// or a failure drops it. After a 0 the caller must not go on using the atom on the strength of
// that reference.
int CssRuleStore_HoldAtom(CssRuleStore *store, Atom atom, int32_t kind)
{
    uint32_t hash = held_hash(atom, kind);
    for (auto *e = (CssAtomEntry *)GrowHash_First(&store->held, hash); e;
         e = (CssAtomEntry *)GrowHash_Next(&store->held, e))
        if (e->atom == atom && e->kind == kind) {
            Atom_AddRef(atom, -1);   // already held once
            return 1;
        }
    CssAtomBlock *block = store->atom_blocks;
    // Entries are handed out from the newest block, and a full block is never moved or enlarged,
    // because the table and the lists point straight at its entries.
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
    CssAtomEntry *entry = &block->entries[block->used];
    entry->kind = kind;
    entry->atom = atom;
    if (!GrowHash_Insert(&store->held, entry, hash)) {
        Atom_AddRef(atom, -1);
        return 0;
    }
    // Counted only once the insertion has succeeded, so after a failure the same slot is used for
    // the next atom.
    block->used++;
    CssAtomEntry **list = kind ? &store->urls : &store->atoms;
    entry->next = *list;
    *list = entry;
    return 1;
}

// ---------------------------------------------------------------- values and declarations

CssValueRecord *CssRuleStore_InternValue(CssRuleStore *store, const void *entry, int32_t size,
                                         int share)
{
    // Takes entries of 0 to 256 bytes and refuses the rest with null.
    if (size < 0 || size > 256)
        return nullptr;
    uint32_t hash = Str_Hash((const char *)entry, size);
    // With share set, an equal record already stored is returned, so equal values have equal
    // addresses, on which match_hash and same_matches depend. Without it a separate record is made
    // and kept out of the table, which allows it to be freed alone.
    if (share) {
        for (auto *v = (CssValueRecord *)GrowHash_First(&store->values, hash); v;
             v = (CssValueRecord *)GrowHash_Next(&store->values, v))
            if (v->hash == hash && v->size == size && Mem_Compare(CssValue_Entry(v), entry, size) == 0)
                return v;
    }
    CssValueRecord *value =
        (CssValueRecord *)alloc_zeroed(store, (int32_t)sizeof(CssValueRecord) + size);
    if (!value)
        return nullptr;
    value->size = size;
    value->hash = hash;
    Mem_Copy(CssValue_Entry(value), entry, size);
    if (share && !GrowHash_Insert(&store->values, value, hash)) {
        NodeHeap_FreeRaw(&store->heap, value);
        return nullptr;
    }
    return value;
}

// Does not take the record out of the value table, so it must be given a value that was made
// without sharing.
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
    // A shared value may serve other declarations and is still chained in the value table, so it
    // stays until the node heap's pages are given back.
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

// Returns the one stored copy of a match set, so that equal sets can be recognised by address.
// Counts outside 1 to 1000 and failed allocations give null.
const CssMatchSet *CssRuleStore_InternMatches(CssRuleStore *store, int32_t count, uint32_t keys,
                                              const CssMatchEntry *entries)
{
    if (count <= 0 || count > 1000)
        return nullptr;
    int32_t bytes = count * (int32_t)sizeof(CssMatchEntry);
    // The candidate is built as a complete record first, so the same hash and comparison functions
    // work on it and on stored sets. If an equal set exists the candidate is freed, otherwise it
    // becomes the stored record.
    CssMatchSet *probe = (CssMatchSet *)alloc_zeroed(store, (int32_t)sizeof(CssMatchSet) + bytes);
    if (!probe)
        return nullptr;
    probe->count = count;
    probe->keys = keys;
    Mem_Copy((void *)CssMatchSet_Entries(probe), entries, bytes);
    uint32_t hash = match_hash(probe);
    for (auto *m = (CssMatchSet *)GrowHash_First(&store->matches, hash); m;
         m = (CssMatchSet *)GrowHash_Next(&store->matches, m)) {
        if (same_matches(m, probe)) {
            NodeHeap_FreeRaw(&store->heap, probe);
            return m;
        }
    }
    if (!GrowHash_Insert(&store->matches, probe, hash)) {
        NodeHeap_FreeRaw(&store->heap, probe);
        return nullptr;
    }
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
            // References that have a successor leave the declarations alone, so a list used by
            // several selectors of a ruleset is freed once.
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

// Digests the subject compound alone; what stands left of a combinator has no part in it. The item
// hash is built with xor, so it does not depend on the order of the items.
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
            // An id puts the low four bits of its hash in the top four bits of the mask, and a
            // class sets one of the low 28 bits. A hash of 0x15 gives 0x50000000 for an id; a hash
            // of 30 gives bit 2 for a class.
            mask |= item->type == CSS_ITEM_ID ? h << 28 : 1u << (h % 28);
        }
    }
    if (item_hash)
        *item_hash = hash;
    return mask;
}

CssBucket *CssRuleStore_FindBucket(CssRuleStore *store, const void *element, uint32_t key)
{
    for (auto *b = (CssBucket *)GrowHash_First(&store->buckets, bucket_hash(element, key)); b;
         b = (CssBucket *)GrowHash_Next(&store->buckets, b))
        if (b->key == key && b->element == element)
            return b;
    return nullptr;
}

// Files a selector and returns its new rule reference, which the caller passes as previous for the
// next selector of the ruleset. On success the store owns the selector and may already have freed
// it as a duplicate, so the caller must not touch it again. On null the selector was not filed and
// stays with the caller, as do the declarations.
CssRuleRef *Css_AddRuleToBucket(CssParser *parser, CssSelector *selector,
                                CssDeclaration *declarations, const void *element, uint32_t key,
                                CssRuleRef *previous)
{
    CssRuleStore *store = &parser->store;
    CssBucket *bucket = CssRuleStore_FindBucket(store, element, key);
    if (!bucket) {
        bucket = (CssBucket *)alloc_zeroed(store, (int32_t)sizeof(CssBucket));
        if (!bucket)
            return nullptr;
        bucket->element = element;
        bucket->key = key;
        if (!GrowHash_Insert(&store->buckets, bucket, bucket_hash(element, key))) {
            NodeHeap_FreeRaw(&store->heap, bucket);
            return nullptr;
        }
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
    // The item hash feeds the table hash, so the filter has to be computed before
    // selector_table_hash runs.
    uint32_t mask = Css_SelectorFilter(store, selector, &item_hash);
    selector->item_hash = item_hash;
    selector->table_hash = selector_table_hash(store, selector);
    for (auto *filed = (CssSelector *)GrowHash_First(&store->selectors, selector->table_hash); filed;
         filed = (CssSelector *)GrowHash_Next(&store->selectors, filed)) {
        if (!same_selector(store, filed, selector))
            continue;
        // An identical selector is already filed, so the reference is added at the end of its
        // rules, which keeps them in filing order.
        filed->last_rule->next = ref;
        filed->last_rule = ref;
        // Detaches the reference, which now belongs to the filed selector, and cuts the list after
        // this selector, so that Css_FreeSelectors frees just the duplicate and its compounds.
        selector->rules = nullptr;
        selector->next = nullptr;
        Css_FreeSelectors(store, selector);
        return ref;
    }
    if (!GrowHash_Insert(&store->selectors, selector, selector->table_hash)) {
        // Undoes the link from the previous reference, which thereby becomes the last of its
        // ruleset again and owns the declaration list.
        if (previous)
            previous->ruleset_next = nullptr;
        NodeHeap_FreeRaw(&store->heap, ref);
        selector->rules = selector->last_rule = nullptr;
        return nullptr;
    }
    selector->quick_reject = mask;
    selector->next = bucket->selectors;
    bucket->selectors = selector;
    // Bucket lists run newest first; the sequence number, counted from 1, records the filing
    // order. A duplicate merged above takes no number.
    selector->sequence = ++store->filed;
    set_ancestor_hashes(store, selector);
    if (Css_BucketIsKeyed(bucket))
        file_by_key(store, bucket, selector);
    return ref;
}

const CssKeyList *CssRuleStore_FindKeyList(CssRuleStore *store, const CssBucket *bucket,
                                           const char *name, int32_t length, uint32_t name_hash)
{
    // The name hash must come from Str_HashNoCase, as in file_by_key, or the list will be missed.
    return find_key_list(store, bucket, name, length, Css_KeyHash(bucket, name_hash));
}

uint32_t Css_AncestorHash(uint32_t kind, const void *element, const char *name, int32_t length)
{
    uint64_t word = (uint64_t)(uintptr_t)element;
    // An element is hashed by its address, folding the upper half in, and a name without regard to
    // case. The kind is mixed in next, so that an id and a class of the same name give different
    // hashes.
    uint32_t h = kind == CSS_NAME_ELEMENT ? (uint32_t)(word >> 3) ^ (uint32_t)(word >> 35) : Str_HashNoCase(name, length);
    h = (h ^ kind * 0x9e3779b9u) * 0x85ebca6bu;
    h ^= h >> 13;
    h *= 0xc2b2ae35u;
    h ^= h >> 16;
    // Zero marks an empty slot in a selector's list of ancestor hashes, so a result of 0 is
    // replaced by 1.
    return h ? h : 1;
}

const CssSelectorItem *Css_SelectorKeyItem(const CssBucket *bucket, const CssSelector *selector)
{
    // The compound flags sit in the key from bit 16 up. A bucket whose compounds have an id is
    // keyed by the id, any other by a class; the first item of that type in the subject is used.
    uint32_t type = ((bucket->key >> 16) & CSS_COMPOUND_HAS_ID) ? CSS_ITEM_ID : CSS_ITEM_CLASS;
    for (const CssSelectorItem *item = selector->chain ? selector->chain->items : nullptr; item;
         item = item->next)
        if (item->type == type)
            return item;
    return nullptr;
}
