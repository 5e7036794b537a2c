// dom_attr_map.cpp: element attribute maps (the NamedNodeMap behind
// element.attributes).
//
// A map is the element's "attributes" collection entry. Its item list holds
// the element's Attr objects in attribute order, built once from the tree on
// first use; afterwards it changes only through the functions here, which
// the attribute methods and reflected properties call to keep it in step.
// The list is the collection's raw blocks {object, next}, so the collector
// marks every Attr a map holds.
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/node_heap.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_strings.h"

namespace {

// The extra words of a map's collection entry: the first list block, the
// count, the built mark (nonzero once built), the last list block.
enum : int32_t { MAP_ITEMS = 1, MAP_COUNT = 2, MAP_BUILT = 3, MAP_TAIL = 4 };
// The extra word of an Attr entry holding its value.
enum : int32_t { ATTR_ENTRY_VALUE = 1 };

// A nonzero answer means the context already holds the out-of-memory error, so callers pass the
// number on and report nothing more.
enum : int32_t { MAP_NO_MEMORY = -6 };

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// A short-lived view of one map. The list words stay in entry->extra, so functions taking a const
// Map still change the list, and a Map taken before DomAttrMap_Refresh sees what the build added.
// A null entry marks an object that is no attribute map.
struct Map {
    DocumentBinding *db;
    WrapperEntry *entry;
    // Object number of the element, from the entry's first key word; Attrs in the list name it as
    // their owner.
    int32_t element;
    int32_t record;
};

// The map record of an object, or {} when it is no attribute map.
Map map_of(ScriptEngine *engine, int32_t map)
{
    HostWords words = DomBind_HostWords(engine, map);
    WrapperEntry *e = (WrapperEntry *)words.entry;
    if (!words.db || !e || e->kind != WRAP_COLLECTION || words.iface != IFACE_NAMED_NODE_MAP)
        return Map{};
    return Map{words.db, e, (int32_t)e->key[0], words.record};
}

// The extra words keep block pointers as integers. Read this after DomAttrMap_Refresh, since an
// unbuilt map has nothing listed yet.
void **first_item(const Map &m) { return (void **)m.entry->extra[MAP_ITEMS]; }
int32_t item_object(void **item) { return (int32_t)(intptr_t)item[0]; }
void **next_item(void **item) { return (void **)item[1]; }

// What key_of reads out of an Attr. The functions here release none of these words afterwards, so
// use them while the Attr is held.
struct AttrKeyWords {
    int32_t owner = 0;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString value = nullptr;
};

int key_of(ScriptEngine *engine, int32_t attr, AttrKeyWords *k)
{
    return DomBind_AttrKey(engine, attr, &k->owner, &k->ns, &k->prefix, &k->local, &k->value);
}

// Folds A to Z by arithmetic, independent of locale; bytes outside that range come back unchanged.
int fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Both texts must have at least n bytes, so callers compare the lengths first. With n of 0 the
// answer is 1.
int same_folded(const char *a, const char *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (fold((unsigned char)a[i]) != fold((unsigned char)b[i]))
            return 0;
    return 1;
}

// Whether the Attr's qualified name ("prefix:local" or "local") equals the
// name, ASCII case ignored.
int qualified_name_is(const AttrKeyWords &k, const char *name, int32_t length)
{
    if (!k.local)
        return 0;
    // A missing prefix counts as -1 so that the colon's place cancels out: "href" gives -1 + 1 + 4
    // = 4, while "xlink:href" gives 5 + 1 + 4 = 10. The sum is 64-bit, so long atoms cannot
    // overflow it.
    int64_t p = k.prefix ? Atom_Length(k.prefix) : -1;
    int64_t l = Atom_Length(k.local);
    if (p + 1 + l != length)
        return 0;
    if (k.prefix) {
        // The length test above has already shown that name[p] lies inside the name.
        if (!same_folded(Atom_Text(k.prefix), name, (int32_t)p) || name[p] != ':')
            return 0;
    }
    // Without a prefix p is -1, so the comparison starts at the name's first byte.
    return same_folded(Atom_Text(k.local), name + p + 1, (int32_t)l);
}

// Whether an atom (none: null) holds exactly the text (none: null or empty).
int atom_is(Atom a, const char *text, int32_t length)
{
    // Null and empty are the same here, so a lookup with an empty namespace finds the Attrs that
    // have none.
    if (!text || length == 0)
        return !a || Atom_Length(a) == 0;
    return a && Atom_Length(a) == length && std::memcmp(Atom_Text(a), text, (size_t)length) == 0;
}

// Atoms are compared by pointer, not by text, except that null and an empty atom count as equal.
// This is the rule for namespaces; local names are compared directly.
int same_atom(Atom a, Atom b)
{
    if (!a || !b)
        return (!a || Atom_Length(a) == 0) && (!b || Atom_Length(b) == 0);
    return a == b;
}

// Appends the Attr to the list: 0, or MAP_NO_MEMORY with the context told.
int32_t append(ScriptContextHandle ctx, const Map &m, int32_t attr)
{
    // The limit is tested before anything is allocated, and going over it is reported as running
    // out of memory. On either failure the list, its count and its tail are as they were.
    if (m.entry->extra[MAP_COUNT] >= ATTR_MAP_ENTRIES_MAX) {
        Script_SetOutOfMemory(ctx);
        return MAP_NO_MEMORY;
    }
    void *block = nullptr;
    void **item = (void **)NodeHeap_AllocRaw(&m.db->entries, (int32_t)(2 * sizeof(void *)), &block);
    if (!item) {
        Script_SetOutOfMemory(ctx);
        return MAP_NO_MEMORY;
    }
    // No reference is taken on the Attr: being in the list is what keeps it marked. A caller that
    // has just made one must therefore append it before anything can collect.
    item[0] = (void *)(intptr_t)attr;
    item[1] = nullptr;
    // A null tail means the list is empty, so the new block also becomes the first one. Keeping
    // the tail makes an append cost the same whatever the length.
    void **tail = (void **)m.entry->extra[MAP_TAIL];
    if (tail)
        tail[1] = item;
    else
        m.entry->extra[MAP_ITEMS] = (intptr_t)item;
    m.entry->extra[MAP_TAIL] = (intptr_t)item;
    m.entry->extra[MAP_COUNT]++;
    return 0;
}

// Unlinks the list block after previous (null: the first), frees it, clears
// the Attr's owner and returns the Attr pinned for the caller.
int32_t unlink(ScriptEngine *engine, const Map &m, void **previous, void **item)
{
    // Read the object number now, because the block is freed below.
    int32_t attr = item_object(item);
    if (previous)
        previous[1] = item[1];
    else
        m.entry->extra[MAP_ITEMS] = (intptr_t)item[1];
    // Removing C from A, B, C makes B the tail. Removing the sole item stores null, which append
    // takes as an empty list.
    if ((void **)m.entry->extra[MAP_TAIL] == item)
        m.entry->extra[MAP_TAIL] = (intptr_t)previous;
    m.entry->extra[MAP_COUNT]--;
    NodeHeap_FreeRaw(&m.db->entries, item);
    // Off the list, the Attr is no longer marked through the map, so it is pinned before anything
    // else happens to it. The caller owes the matching release.
    Script_RefObject(engine, attr, 1);
    DomBind_SetAttrOwner(engine, attr, 0);
    return attr;
}

// Replaces an Attr's value string (the new one gains a reference).
void set_value(ScriptEngine *engine, int32_t attr, ScriptString value)
{
    WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine, attr).entry;
    if (!e || e->kind != WRAP_ATTR)
        return;
    // The new string gains its reference before the old one loses its own, so setting the string
    // the Attr already holds cannot free it in between.
    if (value)
        Script_ReleaseString(value, 1);
    ScriptString old = (ScriptString)e->extra[ATTR_ENTRY_VALUE];
    e->extra[ATTR_ENTRY_VALUE] = (intptr_t)value;
    if (old)
        Script_ReleaseString(old, -1);
}

// The element node of a map's root, or null when it is no element.
void *root_element(ScriptEngine *engine, const Map &m, PageDocument **pd_out)
{
    *pd_out = nullptr;
    // The element's own wrapper entry must be a node wrapper; its first key word is the tree node.
    // *pd_out can be set even when the answer is null, so test the node.
    const WrapperEntry *oe = (const WrapperEntry *)DomBind_HostWords(engine, m.element).entry;
    if (!oe || oe->kind != WRAP_NODE || !DomBind_ObjectDocument(engine, m.element, pd_out) || !*pd_out)
        return nullptr;
    void *node = (void *)oe->key[0];
    return node && Node_Type(node) == NODE_ELEMENT ? node : nullptr;
}

// Makes one Attr of the element from a tree record and appends it.
int32_t add_from_record(ScriptContextHandle ctx, const Map &m, const DocumentTree *tree,
                        const AttributeRecord *record, const char *value, int32_t length)
{
    ScriptEngine *engine = engine_of(ctx);
    NameText name{};
    // Answering 0 here lets the build go on with the next record.
    if (!record->name.name || !QName_Text(&record->name, 0, &name))
        return 0;   // a record without a name is left out
    // The name is interned before QName_EndText, while the text is still open for reading. From
    // then on the atom stands for it.
    Atom local = Atom_Intern(name.text, name.length, 0);
    QName_EndText(&record->name, 0);
    // A record without a value gives an Attr with an empty string, and its length is then taken as
    // 0 whatever was passed.
    ScriptString text = local ? DomBind_AttrValueString(tree, value ? value : "", value ? length : 0) : nullptr;
    // The string is not tried when interning failed, so the atom is the one thing that may need
    // releasing here.
    if (!local || !text) {
        if (local)
            Atom_AddRef(local, -1);
        Script_SetOutOfMemory(ctx);
        return MAP_NO_MEMORY;
    }
    Atom ns = record->ns ? record->ns->uri : nullptr;
    Atom prefix = record->ns ? record->ns->prefix : nullptr;
    int32_t attr = DomBind_WrapAttr(DomBind_Of(engine), ctx, m.record, m.element, ns, prefix, local, text);
    // The references made in this function end here, before the result is tested, so the failure
    // path below has nothing left to release.
    Atom_AddRef(local, -1);
    Script_ReleaseString(text, -1);
    if (!attr) {
        Script_SetOutOfMemory(ctx);
        return MAP_NO_MEMORY;
    }
    return append(ctx, m, attr);
}

// A new Attr of the map's element appended: 0 or MAP_NO_MEMORY.
int32_t add_new(ScriptContextHandle ctx, const Map &m, Atom ns, Atom prefix, Atom local, ScriptString value)
{
    // The caller keeps its own references to the atoms and the value and releases them itself, as
    // DomAttrMap_SetValue does with its interned name.
    ScriptEngine *engine = engine_of(ctx);
    int32_t attr = DomBind_WrapAttr(DomBind_Of(engine), ctx, m.record, m.element, ns, prefix, local, value);
    if (!attr) {
        Script_SetOutOfMemory(ctx);
        return MAP_NO_MEMORY;
    }
    // Appending does not collect; the new Attr is held by the list after it.
    return append(ctx, m, attr);
}

}  // namespace

// Builds the list on the first call; later calls stop at the built mark. An object that is no map
// also answers 0, so callers test map_of themselves.
int32_t DomAttrMap_Refresh(ScriptContextHandle ctx, int32_t map)
{
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    if (!m.entry || m.entry->extra[MAP_BUILT])
        return 0;
    // Marked before the work starts, so a call that comes back here during the build returns at
    // once instead of adding the records a second time. A map whose element has no element node
    // stays marked with nothing added.
    m.entry->extra[MAP_BUILT] = 1;
    PageDocument *pd = nullptr;
    void *element = root_element(engine, m, &pd);
    if (!element)
        return 0;
    // Hold the map while Attrs are made: their making may collect.
    Script_RefObject(engine, map, 1);
    AttrIterator it;
    int32_t answer = 0;
    if (Attr_IterBegin(&it, &pd->tree, ((ElementNode *)element)->attributes)) {
        const AttributeRecord *record = nullptr;
        const char *value = nullptr;
        int32_t length = 0;
        // The answer is tested before the iterator moves, so the first failure stops the build;
        // Attr_IterEnd and the release of the map still run.
        while (answer == 0 && Attr_IterNext(&it, &record, &value, &length))
            answer = add_from_record(ctx, m, &pd->tree, record, value, length);
        Attr_IterEnd(&it);
    }
    Script_RefObject(engine, map, -1);
    return answer;
}

int32_t DomAttrMap_OfElement(ScriptContextHandle ctx, int32_t element)
{
    return DomBind_AttributesOf(ctx, element, nullptr);
}

// Answers the count or the object at an index, by mode. 0 also stands for an index out of range,
// an object that is no map and a failed build; in the last case the context holds the error.
int32_t DomAttrMap_Item(ScriptContextHandle ctx, int32_t map, int32_t mode, int32_t index)
{
    Map m = map_of(engine_of(ctx), map);
    if (!m.entry || DomAttrMap_Refresh(ctx, map) != 0)
        return 0;
    // Answered before the range test, so the index is ignored in this mode.
    if (mode == ATTR_MAP_COUNT)
        return (int32_t)m.entry->extra[MAP_COUNT];
    if (index < 0 || index >= m.entry->extra[MAP_COUNT])
        return 0;
    void **item = first_item(m);
    // Walks the links from the start: with three items, index 2 takes two steps, and index 3 was
    // turned away above. The cost grows with the index.
    for (int32_t i = 0; item && i < index; i++)
        item = next_item(item);
    return item ? item_object(item) : 0;
}

// Finds the first Attr in list order whose qualified name matches without ASCII case. No match is
// 0 with *out 0, so a nonzero answer is kept for a failed build. The Attr is not pinned for the
// caller.
int32_t DomAttrMap_GetNamedItem(ScriptContextHandle ctx, int32_t map, const char *name, int32_t length, int32_t *out)
{
    *out = 0;
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    if (!m.entry || !name || length < 0)
        return 0;
    int32_t answer = DomAttrMap_Refresh(ctx, map);
    if (answer != 0)
        return answer;
    for (void **item = first_item(m); item; item = next_item(item)) {
        AttrKeyWords k;
        if (key_of(engine, item_object(item), &k) && qualified_name_is(k, name, length)) {
            *out = item_object(item);
            return 0;
        }
    }
    return 0;
}

// Unlike DomAttrMap_GetNamedItem this matches exact case, and the prefix plays no part. A null or
// empty namespace asks for Attrs without one.
int32_t DomAttrMap_GetNamedItemNS(ScriptContextHandle ctx, int32_t map, const char *ns, int32_t ns_length,
                                  const char *local, int32_t local_length, int32_t *out)
{
    *out = 0;
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    if (!m.entry || !local || local_length < 0 || ns_length < 0)
        return 0;
    int32_t answer = DomAttrMap_Refresh(ctx, map);
    if (answer != 0)
        return answer;
    for (void **item = first_item(m); item; item = next_item(item)) {
        AttrKeyWords k;
        // The test for a nonempty local name is needed because atom_is lets empty text match an
        // empty atom; an empty name finds nothing.
        if (key_of(engine, item_object(item), &k) && atom_is(k.ns, ns, ns_length) && k.local &&
            atom_is(k.local, local, local_length) && local_length > 0) {
            *out = item_object(item);
            return 0;
        }
    }
    return 0;
}

int32_t DomAttrMap_AttributeNode(ScriptContextHandle ctx, int32_t element, const char *name, int32_t length)
{
    if (!element || !name || length < 0)
        return 0;
    int32_t map = DomAttrMap_OfElement(ctx, element);
    int32_t attr = 0;
    // The answer is dropped: on failure attr stays 0 and the context already holds the error.
    if (map)
        DomAttrMap_GetNamedItem(ctx, map, name, length, &attr);
    return attr;
}

// Gives the named Attr this value, making the Attr when there is none. An empty name changes
// nothing and answers 0.
int32_t DomAttrMap_SetValue(ScriptContextHandle ctx, int32_t map, const char *name, int32_t length,
                            ScriptString value)
{
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    if (!m.entry || !name || length <= 0)
        return 0;
    int32_t answer = DomAttrMap_Refresh(ctx, map);
    if (answer != 0)
        return answer;
    int32_t found = 0;
    // The lookup ignores case, so setting "ID" on a map that has "id" changes that Attr and keeps
    // its spelling.
    DomAttrMap_GetNamedItem(ctx, map, name, length, &found);
    if (found) {
        // The value changes inside the existing Attr, so a script already holding that object sees
        // the new value.
        set_value(engine, found, value);
        return 0;
    }
    // The whole name becomes the local name, without splitting at a colon: "a:b" is stored as
    // three characters with no prefix, and qualified_name_is still finds it as -1 + 1 + 3 = 3.
    Atom local = Atom_Intern(name, length, 0);
    if (!local) {
        Script_SetOutOfMemory(ctx);
        return MAP_NO_MEMORY;
    }
    answer = add_new(ctx, m, nullptr, nullptr, local, value);
    Atom_AddRef(local, -1);
    return answer;
}

// Sets a value by namespace and local name. An Attr that matches takes over the given prefix, so
// the prefix does not decide which Attr is found.
int32_t DomAttrMap_SetValueNS(ScriptContextHandle ctx, int32_t map, Atom ns, Atom prefix, Atom local,
                              ScriptString value)
{
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    if (!m.entry || !local)
        return 0;
    int32_t answer = DomAttrMap_Refresh(ctx, map);
    if (answer != 0)
        return answer;
    for (void **item = first_item(m); item; item = next_item(item)) {
        int32_t attr = item_object(item);
        AttrKeyWords k;
        // The local name is compared as an atom pointer, so case matters here.
        if (!key_of(engine, attr, &k) || !same_atom(k.ns, ns) || k.local != local)
            continue;
        // The prefix is a compared key word outside the hash: replace it in place.
        WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine, attr).entry;
        // Referenced before the old prefix is released, which keeps the atom alive when both are
        // the same.
        if (prefix)
            Atom_AddRef(prefix, 1);
        Atom old = (Atom)e->key[2];
        e->key[2] = (intptr_t)prefix;
        Tree_ReleaseAtom(old);
        set_value(engine, attr, value);
        return 0;
    }
    // With no match the new Attr goes to the end of the list.
    return add_new(ctx, m, ns, prefix, local, value);
}

// Puts a given Attr in the map, in the place of the one with the same name if there is one. That
// one comes back in *replaced, pinned, and the caller must release it.
int32_t DomAttrMap_SetNamedItem(ScriptContextHandle ctx, int32_t map, int32_t attr, int32_t *replaced)
{
    *replaced = 0;
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    AttrKeyWords given;
    if (!m.entry || !key_of(engine, attr, &given) || !given.local)
        return 0;
    Script_RefObject(engine, attr, 1);   // held while the map may build
    int32_t answer = DomAttrMap_Refresh(ctx, map);
    if (answer == 0) {
        // The loop leaves item at the match, or null when there is none. That gives three cases:
        // another Attr is replaced, the same Attr stays where it is, or the Attr is appended.
        void **item = first_item(m);
        for (; item; item = next_item(item)) {
            AttrKeyWords k;
            if (!key_of(engine, item_object(item), &k) || !same_atom(k.ns, given.ns))
                continue;
            // Without a namespace names match as getNamedItem matches them.
            if (given.ns && Atom_Length(given.ns) > 0 ? k.local == given.local
                                                       : k.prefix == given.prefix && k.local &&
                                                             Atom_Length(k.local) == Atom_Length(given.local) &&
                                                             same_folded(Atom_Text(k.local), Atom_Text(given.local),
                                                                         Atom_Length(k.local)))
                break;
        }
        if (item && item_object(item) != attr) {
            int32_t old = item_object(item);
            // The block is reused, so the order, the count and the tail stay right without further
            // work.
            item[0] = (void *)(intptr_t)attr;
            // The list has stopped holding the old Attr, so it is pinned before its owner is
            // cleared.
            Script_RefObject(engine, old, 1);
            DomBind_SetAttrOwner(engine, old, 0);
            *replaced = old;
        } else if (!item) {
            answer = append(ctx, m, attr);
        }
        // The owner is set after the list has taken the Attr, so a failed append leaves the Attr's
        // owner untouched.
        if (answer == 0)
            DomBind_SetAttrOwner(engine, attr, m.element);
    }
    Script_RefObject(engine, attr, -1);
    return answer;
}

// Removes by object, not by name; an Attr that is not in this map leaves *removed at 0. A removed
// one comes back pinned by unlink and without an owner, for the caller to release.
int32_t DomAttrMap_RemoveItem(ScriptContextHandle ctx, int32_t map, int32_t attr, int32_t *removed)
{
    *removed = 0;
    ScriptEngine *engine = engine_of(ctx);
    Map m = map_of(engine, map);
    if (!m.entry || !attr)
        return 0;
    int32_t answer = DomAttrMap_Refresh(ctx, map);
    if (answer != 0)
        return answer;
    // The links run one way, so the walk carries the block before the current one for unlink to
    // join up.
    void **previous = nullptr;
    for (void **item = first_item(m); item; previous = item, item = next_item(item))
        if (item_object(item) == attr) {
            *removed = unlink(engine, m, previous, item);
            // Leave at once: the block is freed, and another loop step would read its link.
            return 0;
        }
    return 0;
}

int32_t DomAttrMap_RemoveNamedItem(ScriptContextHandle ctx, int32_t map, const char *name, int32_t length,
                                   int32_t *removed)
{
    *removed = 0;
    int32_t attr = 0;
    int32_t answer = DomAttrMap_GetNamedItem(ctx, map, name, length, &attr);
    if (answer != 0 || !attr)
        return answer;
    // The lookup has already built the list, so the second refresh inside returns straight away
    // and attr is still the object found.
    return DomAttrMap_RemoveItem(ctx, map, attr, removed);
}

// The same two steps as DomAttrMap_RemoveNamedItem, with the exact match of
// DomAttrMap_GetNamedItemNS.
int32_t DomAttrMap_RemoveNamedItemNS(ScriptContextHandle ctx, int32_t map, const char *ns, int32_t ns_length,
                                     const char *local, int32_t local_length, int32_t *removed)
{
    *removed = 0;
    int32_t attr = 0;
    int32_t answer = DomAttrMap_GetNamedItemNS(ctx, map, ns, ns_length, local, local_length, &attr);
    if (answer != 0 || !attr)
        return answer;
    return DomAttrMap_RemoveItem(ctx, map, attr, removed);
}

// Tests a map's list against its rules and changes nothing; it does not build an unbuilt map but
// judges the words as they stand. 0 means a broken rule or an object that is no map.
int DomAttrMap_Check(ScriptEngine *engine, int32_t map)
{
    Map m = map_of(engine, map);
    if (!m.entry)
        return 0;
    int64_t count = 0;
    void **last = nullptr;
    for (void **item = first_item(m); item; last = item, item = next_item(item)) {
        // A list longer than its stored count fails at the first extra item: with a count of 2,
        // the third gives 3 > 2.
        if (++count > m.entry->extra[MAP_COUNT] || count > ATTR_MAP_ENTRIES_MAX)
            return 0;
        AttrKeyWords k;
        if (!key_of(engine, item_object(item), &k) || k.owner != m.element || !k.local)
            return 0;
        // Compares the item with those after it, so each pair is seen once: four Attrs make six
        // comparisons.
        for (void **other = next_item(item); other; other = next_item(other)) {
            AttrKeyWords o;
            if (!key_of(engine, item_object(other), &o) || item_object(other) == item_object(item))
                return 0;
            // The prefix is part of this test, so two Attrs that differ in nothing but the prefix
            // pass.
            if (same_atom(o.ns, k.ns) && o.prefix == k.prefix && o.local == k.local)
                return 0;
        }
    }
    // Catches a list shorter than its count and a tail that is not the last block. An empty list
    // passes with a count of 0 and a null tail.
    return count == m.entry->extra[MAP_COUNT] && (void **)m.entry->extra[MAP_TAIL] == last;
}
