// dom_wrappers.cpp: the per-view object store: each native thing (node,
// window, Attr, collection, prototype, host method ...) has one script
// object per view, found again through its wrapper entry in the view's hash.
//
// Entries are raw blocks of the view's NodeHeap (pinned pages), named in the
// hash by their 32-bit page position (page index x 4096 + offset). The hash
// keeps its chain heads in a fixed block that starts at 33 heads and grows
// (each chain rehashed once) when the entries outnumber the heads twice, so
// that look-ups stay short with many wrappers; the bucket is the key's hash
// modulo the head count. New entries go to the head of their chain.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/net/media_type.h"
#include "engine/net/pictograms.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_strings.h"

namespace {

// The longest text is "null:" (5 characters), 20 digits for the largest 64-bit counter and the
// terminating zero, 26 bytes in all, so 40 leaves room to spare.
enum : int32_t { UNIQUE_ORIGIN_TEXT_MAX = 40 };

// The extra words of a collection entry (kinds 11 to 13).
enum : int32_t {
    // COLL_ITEMS heads a linked list whose items hold their next pointer in their second word.
    // COLL_NAMESPACE belongs to the key of the namespace kind, so resetting the walk must leave it
    // alone.
    COLL_TRAVERSAL = 0, COLL_ITEMS = 1, COLL_COUNT = 2, COLL_CURSOR = 3, COLL_FIRST_ID = 4, COLL_NAMESPACE = 5,
};
// The extra words of other kinds.
enum : int32_t {
    NODE_ATTRIBUTES = 0,                                  // kind 4: the "attributes" collection's entry
    ATTR_LOCAL_NAME = 0, ATTR_VALUE = 1, ATTR_HASH = 2,   // kind 6
    EXTERNAL_ZERO = 0, EXTERNAL_HOOKS = 1, EXTERNAL_DATA = 2,   // kind 8
};

// Counter of the unique origins of views whose document has no origin.
uint64_t unique_origins = 0;

// The context is dereferenced without a test, so callers must pass a live one.
ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// A null realm handle gives a null realm, which callers turn into "no prototype", "no holder" or
// "no global" instead of failing here.
ScriptRealm *realm_of(ScriptRealmHandle realm) { return realm ? (ScriptRealm *)realm->block : nullptr; }

// Callers may pass a null out when they want just the returned object index. Object index 0 means
// "no object" and reaches the script as undefined.
void set_out(ScriptValue *out, ScriptEngine *engine, int32_t obj)
{
    if (out)
        *out = obj ? Script_ObjectValue(engine, obj) : Script_Undefined();
}

// ---- Entries and the hash

uint32_t entry_id(DocumentBinding *db, const WrapperEntry *entry)
{
    // The heap's hint page is tried first, since a freshly stored entry is likely to lie there;
    // otherwise NodeHeap_FindPage searches for the page. An entry 96 bytes into page 2 gets the id
    // 2 x 4096 + 96 = 8288.
    int32_t hint = db->entries.hint_page;
    if (hint >= 0 && hint < db->entries.pages.capacity) {
        const char *page = db->entries.pages.pointers[hint];
        const char *a = (const char *)entry;
        if (page && a >= page && a < page + HEAP_PAGE_SIZE)
            return ((uint32_t)hint << HEAP_PAGE_SHIFT) + (uint32_t)(a - page);
    }
    return NodeHeap_FindPage(&db->entries, entry, nullptr);
}

// Turns an id back into an address. Id 0 is the end of a chain, so it gives null and no entry may
// have that id. The result stays valid while the entry is stored, because the pages are pinned.
WrapperEntry *entry_at(DocumentBinding *db, uint32_t id)
{
    if (!id)
        return nullptr;
    return (WrapperEntry *)(db->entries.pages.pointers[id >> HEAP_PAGE_SHIFT] + (id & (HEAP_PAGE_SIZE - 1)));
}

// Uses the current head count, so a bucket number is stale once grow_hash has run.
uint32_t bucket_of(const DocumentBinding *db, uint32_t hash) { return hash % (uint32_t)db->bucket_count; }

// The HashTable callbacks: the table record carries them and the link word;
// the chains themselves live in the growing head block (HashTable_Lookup
// wants its heads inside the owner's record, which cannot grow).
const void *hash_element_key(const void *element) { return element; }
// The element hash and the look-up hash must be the same function, or a stored entry would be
// sought in another bucket than the one it was linked into.
uint32_t hash_element_hash(void *, const void *key) { return DomBind_EntryHash((const WrapperEntry *)key); }
uint32_t hash_lookup_hash(const void *key) { return DomBind_EntryHash((const WrapperEntry *)key); }
// Answers nonzero for equal keys, unlike memcmp.
int hash_compare(void *, const void *element_key, const void *lookup_key, uint32_t)
{
    return DomBind_CompareKeys((const WrapperEntry *)element_key, (const WrapperEntry *)lookup_key);
}
void *hash_lock(void *context, uint32_t id) { return entry_at((DocumentBinding *)context, id); }
void hash_unlock(void *, uint32_t) {}

void init_hash_record(DocumentBinding *db)
{
    // The record describes the first head count and the link word, with the view itself as context
    // for the callbacks, so the view must not move while the record is in use.
    HashTable &t = db->hash;
    t = HashTable{};
    t.bucket_offset = 0;
    t.bucket_count = (int16_t)WRAPPER_HASH_FIRST_BUCKETS;
    t.mask = 0;
    t.link_offset = (int16_t)offsetof(WrapperEntry, link);
    t.element_context = db;
    t.key_context = db;
    t.element_key = hash_element_key;
    t.element_hash = hash_element_hash;
    t.lookup_hash = hash_lookup_hash;
    t.compare = hash_compare;
    t.lock = hash_lock;
    t.unlock = hash_unlock;
}

// Rehashes every entry into a head block of about twice the size; nothing
// changes when that block cannot be had.
void grow_hash(DocumentBinding *db)
{
    // Doubling and adding one keeps the count odd, from 33 to 67 to 135, so the bucket does not
    // depend on the low bits of the hash alone.
    int64_t wanted = (int64_t)db->bucket_count * 2 + 1;
    // At the limit the table stays as it is. Chains then get longer, but look-ups still find every
    // linked entry.
    if (wanted > WRAPPER_HASH_MAX_BUCKETS)
        return;
    uint32_t *heads = (uint32_t *)Heap_Alloc(wanted * (int64_t)sizeof(uint32_t));
    // A failed allocation leaves the old heads in use, and the next link_entry over the load tries
    // again.
    if (!heads)
        return;
    std::memset(heads, 0, (size_t)wanted * sizeof(uint32_t));
    for (int32_t b = 0; b < db->bucket_count; b++) {
        uint32_t id = db->buckets[b];
        while (id) {
            WrapperEntry *e = entry_at(db, id);
            // The next id must be read before the link word is overwritten, or the rest of the old
            // chain would be lost.
            uint32_t next = e->link;
            // bucket_of cannot serve here, since it still divides by the old head count until the
            // new block is in place.
            uint32_t nb = DomBind_EntryHash(e) % (uint32_t)wanted;
            e->link = heads[nb];
            heads[nb] = id;
            id = next;
        }
    }
    // The old block goes after the last chain has moved, as its heads are the way to the entries
    // not yet rehashed.
    Heap_Free(db->buckets);
    db->buckets = heads;
    db->bucket_count = (int32_t)wanted;
    // The table record's count is a 16-bit field, so it is clamped; db->bucket_count holds the
    // real number that bucket_of divides by.
    db->hash.bucket_count = (int16_t)(wanted > INT16_MAX ? INT16_MAX : wanted);
}

// The entry must already lie in this view's heap with its final kind, flag and first key word,
// because these choose the bucket. Keys are not checked for duplicates here, so callers look the
// key up first.
void link_entry(DocumentBinding *db, WrapperEntry *entry)
{
    uint32_t id = entry_id(db, entry);
    uint32_t b = bucket_of(db, DomBind_EntryHash(entry));
    entry->link = db->buckets[b];
    db->buckets[b] = id;
    db->entry_count++;
    // With a load of 2 and 33 heads, the 67th entry is the first to exceed 66 and makes the table
    // grow to 67 heads. The new entry is already linked by then, so it is rehashed along with the
    // others.
    if (db->entry_count > WRAPPER_HASH_LOAD * db->bucket_count)
        grow_hash(db);
}

// Frees the item list of a collection entry and resets its walk.
void reset_collection(DocumentBinding *db, WrapperEntry *entry)
{
    // The entry itself and its key stay, so the script's collection object lives on with an empty
    // list. The next pointer is taken from the item's second word before the item is freed.
    void *item = (void *)entry->extra[COLL_ITEMS];
    int64_t guard = 0;
    while (item && guard++ < INT32_MAX) {
        void *next = ((void **)item)[1];
        NodeHeap_FreeRaw(&db->entries, item);
        item = next;
    }
    entry->extra[COLL_ITEMS] = 0;
    entry->extra[COLL_COUNT] = 0;
    entry->extra[COLL_CURSOR] = 0;
    // Word 4 is cleared for the kind keyed by name; the other collection kinds keep whatever it
    // holds.
    if (entry->kind == WRAP_COLLECTION_NAME)
        entry->extra[COLL_FIRST_ID] = 0;
}

// The key's references (Atoms, text) and its cached list; the object index
// is cleared (a pin of kinds 0, 2 and 3 dropped).
void release_entry(DocumentBinding *db, ScriptEngine *engine, WrapperEntry *entry)
{
    // The list is freed here, with the view at hand, because DomBind_ReleaseKey finds the view
    // through the object's host words. During teardown make_inert has already cleared those, and
    // the list would be left behind.
    if (entry->kind >= WRAP_COLLECTION && entry->kind <= WRAP_COLLECTION_NAME && db)
        reset_collection(db, entry);
    DomBind_ReleaseKey(engine, entry);
}

WrapperEntry *store_entry(DocumentBinding *db, const WrapperEntry *key)
{
    // The bytes of the key are copied as they are, so the references it holds to Atoms and text
    // pass to the stored entry without being counted again. On a null return they still belong to
    // the caller.
    WrapperEntry *e = (WrapperEntry *)NodeHeap_AllocRaw(&db->entries, (int32_t)sizeof(WrapperEntry), nullptr);
    if (!e)
        return nullptr;
    std::memcpy(e, key, sizeof *e);
    e->link = 0;
    return e;
}

// The parent InterfaceId of an interface, -1 none.
int32_t interface_parent(const DomBinding *binding, int32_t iface)
{
    // An interface id packs a group and a member number. The record is found by the group's own
    // stride, so groups may use records larger than InterfaceRecord as long as they begin with
    // one. Ids outside the tables answer IFACE_NONE, which ends a climb.
    int32_t g = Iface_Group(iface), m = Iface_Member(iface);
    if (iface < 0 || g >= binding->group_count || g >= IFACE_GROUP_ROOM)
        return IFACE_NONE;
    const InterfaceGroup &group = binding->groups[g];
    if (!group.records || m >= group.member_count || group.stride <= 0)
        return IFACE_NONE;
    // With a stride of 48 bytes, for example, member 3 lies 144 bytes into the group's records.
    const InterfaceRecord *r = (const InterfaceRecord *)((const char *)group.records + (int64_t)m * group.stride);
    return r->parent;
}

// The realm's Object prototype, 0 none.
int32_t object_prototype(DocumentBinding *db)
{
    // A view without a realm gives 0, which leaves the object without a prototype.
    ScriptRealm *realm = realm_of(db->realm);
    return realm ? realm->prototypes[SCRIPT_PROTO_OBJECT] : 0;
}

// The DocumentBinding a context's wrappers go to for a record: the record's,
// else the realm's own.
DocumentBinding *binding_for(DomBinding *binding, ScriptContextHandle ctx, int32_t record)
{
    // A record may have no view of its own, in which case the wrappers go to the view of the
    // running context's realm. The result can still be null, and callers must test it.
    DocumentBinding *db = record ? DomBind_RecordBinding(binding, record) : nullptr;
    if (!db) {
        ScriptRealm *realm = realm_of(((ScriptContext *)ctx->block)->realm);
        db = realm ? (DocumentBinding *)realm->host_data : nullptr;
    }
    return db;
}

// A pinned object of a per-view kind (2 interface, 3 prototype) ->
// 0 made, -11 existed, -6 out of memory; *out the object.
int32_t pinned_object(DocumentBinding *db, ScriptContextHandle ctx, int16_t kind, int32_t record, int32_t iface,
                      int32_t *out)
{
    // The record is not part of the key: a view has one object per kind and interface, whichever
    // record first asked for it.
    WrapperEntry key{};
    key.kind = kind;
    key.key[0] = iface;
    WrapperEntry *found = DomBind_FindEntry(db, &key);
    if (found) {
        *out = found->object;
        return BIND_EXISTED;
    }
    *out = 0;
    ScriptEngine *engine = db->engine;
    int32_t obj = Script_NewObject(ctx, SCRIPT_GEN_OLD);
    if (!obj)
        return BIND_NO_MEMORY;
    WrapperEntry *e = store_entry(db, &key);
    if (!e) {
        // The object is not yet linked to an entry, so it is detached and its creation reference
        // dropped here; nothing else would let go of it.
        Script_DetachObject(engine, obj, 0);
        Script_RefObject(engine, obj, -1);
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    e->object = obj;
    Script_SetClass(engine, obj, kind == WRAP_PROTOTYPE ? &db->binding->prototype_class : &db->binding->interface_class);
    // Object's prototype is the default parent. pinned_chain replaces it for interfaces that have
    // a parent, so the topmost interface of a chain keeps it.
    Script_SetPrototype(engine, obj, object_prototype(db));
    HostWords words{db, e, record, iface};
    DomBind_SetHostWords(engine, obj, &words);
    // The last argument is the change of the reference count: 1 takes a reference for the object's
    // host words, and -1 elsewhere gives one back.
    if (record)
        DomBind_ReleaseRecord(db->binding, record, 1);
    // Linking comes last, when object, class and host words are set, so a look-up cannot meet a
    // half-made entry.
    link_entry(db, e);
    *out = obj;   // the creation pin stays: pinned for the view's life
    return BIND_DONE;
}

// The chain of interface objects (kind 2) or prototypes (kind 3) from iface
// up through its parents, stopping at one that existed already.
int32_t pinned_chain(DomBinding *binding, ScriptContextHandle ctx, int16_t kind, int32_t record, int32_t iface)
{
    DocumentBinding *db = binding_for(binding, ctx, record);
    if (!db) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t first = 0;
    int32_t r = pinned_object(db, ctx, kind, record, iface, &first);
    if (r == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    // An object that was there before is returned as it stands, and its parents are not visited.
    if (r == BIND_EXISTED)
        return first;
    int32_t child = first;
    // Each pass makes or finds the parent, sets it as prototype of the child and climbs on. If A
    // has parent B and B has parent C, and C existed already, A is linked to B, B to C, and the
    // climb stops there.
    int32_t parent = interface_parent(binding, iface);
    for (int32_t steps = 0; parent != IFACE_NONE && steps < PROTOTYPE_CHAIN_MAX; steps++) {
        int32_t pobj = 0;
        r = pinned_object(db, ctx, kind, record, parent, &pobj);
        if (r == BIND_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        Script_SetPrototype(db->engine, child, pobj);
        Script_NoteReference(db->engine, child, nullptr, pobj);
        // The child has been linked to the existing parent by now, so the break comes after
        // Script_SetPrototype and not before it.
        if (r == BIND_EXISTED)
            break;
        child = pobj;
        parent = interface_parent(binding, parent);
    }
    return first;
}

// The host words of a live host object with an entry, or null words.
HostWords words_of(ScriptEngine *engine, int32_t obj)
{
    // Object 0 gives empty words, so callers can test db or entry without checking the object
    // index first.
    if (!obj)
        return HostWords{};
    return DomBind_HostWords(engine, obj);
}

// The unique origin of a view whose document has none of its own: a text
// that no URL can produce ("null:" and a counter).
Atom unique_origin()
{
    // The counter is shared by all views of the process and raised before use, so the first text
    // is "null:1" and no two views get the same one. Atom_Intern's result may be null, which
    // choose_origin reports as a failure.
    char text[UNIQUE_ORIGIN_TEXT_MAX];
    int n = std::snprintf(text, sizeof text, "null:%llu", (unsigned long long)++unique_origins);
    return Atom_Intern(text, n, 0);
}

// The view's effective origin: its document URL's origin (a page out of a
// web archive: the archive's own URL's); for a document without URL or
// about:blank, the origin of the frame that made this one (parent, else
// opener) when that has a script view, else a unique one.
int choose_origin(DocumentBinding *db, PageDocument *document, Atom *out)
{
    *out = nullptr;
    // The caller receives a reference in *out when the answer is 1. The flags must be zero on
    // entry, since DOCBIND_ABOUT_BLANK is set here and also steers the choice below.
    Atom url = document ? document->url : nullptr;
    if (url && Url_IsAboutBlank(url))
        db->flags |= DOCBIND_ABOUT_BLANK;
    if (url && !(db->flags & DOCBIND_ABOUT_BLANK)) {
        EngineContext *context = db->binding->context;
        if (context) {
            int r = Url_GetOrigin(DomBind_OriginUrl(document->resource, url), &context->schemes, out);
            if (r == 0 && *out)
                return 1;
            // Running out of memory fails the whole view. Falling through to a unique origin would
            // silently cut the page off from others of its own origin.
            if (r == -6)
                return 0;
            *out = nullptr;   // a URL without scheme and host: no origin of its own
        }
    } else {
        // Reached for a missing URL or about:blank. A parent takes precedence over an opener, and
        // a document without holder or frame has no maker, so it ends with a unique origin.
        DocumentFrame *frame = document && document->holder ? document->holder->frame : nullptr;
        DocumentFrame *maker = frame ? (frame->parent ? frame->parent : frame->opener) : nullptr;
        PageModuleSlot *slot = maker ? &maker->page_view.module_slots[0] : nullptr;
        ScriptAdapterInstance *in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
        // The maker's first origin: a domain it widened stays its own.
        if (in && in->db.first_origin) {
            // The maker keeps its own reference, so another is taken for the caller, which
            // releases it independently when this view ends.
            Atom_AddRef(in->db.first_origin, 1);
            *out = in->db.first_origin;
            return 1;
        }
    }
    *out = unique_origin();
    // False just when the text of the unique origin could not be interned.
    return *out != nullptr;
}

// The pages are freed before the two arrays that list them. Every WrapperEntry pointer into this
// view is dead afterwards, so entries must have been released first.
void free_entries_store(DocumentBinding *db)
{
    PinnedPageTable_FreeAll(&db->entries.pages);
    Heap_Free(db->entries.pages.handles);
    Heap_Free(db->entries.pages.pointers);
    db->entries.pages.handles = nullptr;
    db->entries.pages.pointers = nullptr;
}

// Makes the object of a torn-down view inert: no host words but its record,
// no prototype, the inert class (which keeps the record reference until the
// object is collected).
void make_inert(DocumentBinding *db, WrapperEntry *e)
{
    // The words are read, changed and written back, so that the record survives for
    // DomBind_FinalizeInert. A null db and entry is how the other functions notice that the
    // object's view is gone.
    ScriptEngine *engine = db->engine;
    HostWords words = DomBind_HostWords(engine, e->object);
    words.db = nullptr;
    words.entry = nullptr;
    DomBind_SetHostWords(engine, e->object, &words);
    Script_SetPrototype(engine, e->object, 0);
    Script_SetClass(engine, e->object, &db->binding->inert_class);
}

}  // namespace

// ---------------------------------------------------------------- keys

uint32_t DomBind_EntryHash(const WrapperEntry *entry)
{
    // The kind fills the low half, the flag the high half, and the low 32 bits of the first key
    // word are added. Kind 11 with flag 2 and owner 5 gives 131072 + 11 + 5 = 131088, which is
    // bucket 12 of 33. Changing any of these three while an entry is linked makes it unfindable.
    uint32_t head = (uint32_t)(uint16_t)entry->kind | ((uint32_t)(uint16_t)entry->key_flag << 16);
    return head + (uint32_t)(uintptr_t)entry->key[0];
}

// Decides identity, as the hash covers just part of the key. Entries that differ in the later key
// words share a bucket and are told apart here.
int DomBind_CompareKeys(const WrapperEntry *a, const WrapperEntry *b)
{
    if (a->kind != b->kind || a->key_flag != b->key_flag)
        return 0;
    switch (a->kind) {
    // These kinds are identified by one word. For a method it is the address of the name's bytes,
    // so the text itself is not compared.
    case WRAP_METHOD: case WRAP_INTERFACE: case WRAP_PROTOTYPE: case WRAP_STYLE: case WRAP_EXTERNAL:
        return a->key[0] == b->key[0];
    case WRAP_WINDOW_PROXY: case WRAP_NODE: case WRAP_WINDOW: case WRAP_SUB_OBJECT: case WRAP_INDEXED_ITEM:
        return a->key[0] == b->key[0] && a->key[1] == b->key[1];
    case WRAP_ATTR: {
        // Atoms are interned, so equal names have equal pointers. The hash word in ATTR_HASH is
        // not compared.
        if (a->key[0] != b->key[0] || a->key[1] != b->key[1] || a->key[2] != b->key[2] ||
            a->extra[ATTR_LOCAL_NAME] != b->extra[ATTR_LOCAL_NAME])
            return 0;
        // Values are script strings, which may hold the same text in different blocks, so unequal
        // pointers still need a comparison of length and bytes.
        ScriptString sa = (ScriptString)a->extra[ATTR_VALUE], sb = (ScriptString)b->extra[ATTR_VALUE];
        if (sa == sb)
            return 1;
        // A missing value and an empty string are different keys.
        if (!sa || !sb)
            return 0;
        int32_t la = Script_StringLength(sa), lb = Script_StringLength(sb);
        return la == lb && std::memcmp(Script_StringBytes(sa), Script_StringBytes(sb), (size_t)la) == 0;
    }
    case WRAP_COLLECTION: case WRAP_COLLECTION_NAME:
        return a->key[0] == b->key[0] && a->key[1] == b->key[1] && a->key[2] == b->key[2];
    // The namespace sits in an extra word because the three key words are taken by owner, defining
    // row and local name.
    case WRAP_COLLECTION_NS:
        return a->key[0] == b->key[0] && a->key[1] == b->key[1] && a->key[2] == b->key[2] &&
               a->extra[COLL_NAMESPACE] == b->extra[COLL_NAMESPACE];
    // An unlisted kind matches nothing, not even itself, so each look-up for it would miss. A new
    // kind needs a case here.
    default:
        return 0;
    }
}

// Returns null for a missing view or a view without heads as well as for an unknown key. Takes no
// reference on the object found.
WrapperEntry *DomBind_FindEntry(DocumentBinding *db, const WrapperEntry *key)
{
    if (!db || !db->buckets || !key)
        return nullptr;
    uint32_t id = db->buckets[bucket_of(db, DomBind_EntryHash(key))];
    while (id) {
        WrapperEntry *e = entry_at(db, id);
        // An entry whose object index has been cleared stays in its chain but no longer counts as
        // a match.
        if (e->object && DomBind_CompareKeys(e, key))
            return e;
        id = e->link;
    }
    return nullptr;
}

// Works on a stored entry and also on a loose key that was not stored. A loose key must have
// object 0, or the pin of an object it does not own would be dropped. The released words are
// zeroed, so a second call finds nothing left in them to release.
void DomBind_ReleaseKey(ScriptEngine *engine, WrapperEntry *entry)
{
    switch (entry->kind) {
    case WRAP_METHOD: case WRAP_INTERFACE: case WRAP_PROTOTYPE:
        if (entry->object)
            Script_RefObject(engine, entry->object, -1);
        break;
    case WRAP_ATTR:
        Tree_ReleaseAtom((Atom)entry->key[1]);
        Tree_ReleaseAtom((Atom)entry->key[2]);
        Tree_ReleaseAtom((Atom)entry->extra[ATTR_LOCAL_NAME]);
        if (entry->extra[ATTR_VALUE])
            Script_ReleaseString((ScriptString)entry->extra[ATTR_VALUE], -1);
        entry->key[1] = entry->key[2] = entry->extra[ATTR_LOCAL_NAME] = entry->extra[ATTR_VALUE] = 0;
        break;
    case WRAP_COLLECTION_NS:
        Tree_ReleaseAtom((Atom)entry->extra[COLL_NAMESPACE]);
        Tree_ReleaseAtom((Atom)entry->key[2]);
        entry->extra[COLL_NAMESPACE] = entry->key[2] = 0;
        break;
    case WRAP_COLLECTION_NAME:
        Tree_ReleaseAtom((Atom)entry->key[2]);
        entry->key[2] = 0;
        break;
    default:
        break;
    }
    // For callers that have no view at hand: the list is freed through the object's host words.
    // After release_entry the list is already gone and this is skipped.
    if (entry->kind >= WRAP_COLLECTION && entry->kind <= WRAP_COLLECTION_NAME && entry->extra[COLL_ITEMS] &&
        entry->object) {
        HostWords words = DomBind_HostWords(engine, entry->object);
        if (words.db)
            reset_collection(words.db, entry);
    }
    entry->object = 0;
}

// ---------------------------------------------------------------- views

int DomBind_InitDocument(DocumentBinding *db, DomBinding *binding, ScriptEngine *engine, ScriptRealmHandle realm,
                         PageDocument *document, void *instance)
{
    // Zeroing first matters: choose_origin adds to the flags, and the failure path below tells
    // from null fields what has been made.
    std::memset(db, 0, sizeof *db);
    db->binding = binding;
    db->engine = engine;
    db->realm = realm;
    db->instance = instance;
    db->bucket_count = WRAPPER_HASH_FIRST_BUCKETS;
    db->buckets = (uint32_t *)Heap_Alloc((int64_t)WRAPPER_HASH_FIRST_BUCKETS * (int64_t)sizeof(uint32_t));
    if (!db->buckets)
        return 0;
    // A zero head is an empty chain.
    std::memset(db->buckets, 0, sizeof(uint32_t) * WRAPPER_HASH_FIRST_BUCKETS);
    init_hash_record(db);
    Atom origin = nullptr;
    // An early exit: so far the head block is all there is to free.
    if (!choose_origin(db, document, &origin) || !origin) {
        Heap_Free(db->buckets);
        db->buckets = nullptr;
        return 0;
    }
    db->origin = origin;
    // origin and first_origin each hold a reference of their own, since origin may later change
    // while first_origin keeps the value that frames made by this one inherit.
    Atom_AddRef(origin, 1);
    db->first_origin = origin;
    // The remaining steps run while ok holds, so the first failure skips the rest and leaves their
    // fields zero for the clean-up.
    bool ok = NodeHeap_Init(&db->entries, 0) != 0;
    if (ok)
        ok = (db->empty_string = Script_NewString("", 0)) != nullptr;
    EngineContext *context = binding->context;
    // The keyed node is needed just when the context has a record tree; without one the view is
    // made with keyed_node 0.
    if (ok && context && context->record_root) {
        db->keyed_node = IdTree_NewNode(&context->tree, 0);
        if (db->keyed_node)
            IdTree_InsertBefore(&context->tree, context->record_root, 0, db->keyed_node);
        ok = db->keyed_node != 0;
    }
    if (ok)
        ok = (db->task_node = IdTree_NewNode(&binding->records, 0)) != 0;
    if (!ok) {
        // A nonzero keyed_node proves that context is not null, which is why context is used here
        // without a test.
        if (db->keyed_node)
            IdTree_FreeSubtree(&context->tree, db->keyed_node);
        if (db->empty_string)
            Script_ReleaseString(db->empty_string, -1);
        if (db->entries.pages.handles || db->entries.pages.pointers)
            free_entries_store(db);
        Tree_ReleaseAtom(db->origin);
        Tree_ReleaseAtom(db->first_origin);
        Heap_Free(db->buckets);
        // A null binding makes a later DomBind_TeardownDocument return at once, so calling it
        // after a failed set-up does nothing.
        std::memset(db, 0, sizeof *db);
        return 0;
    }
    return 1;
}

void DomBind_TeardownDocument(DocumentBinding *db)
{
    // The binding is cleared as the last step below, so a second call returns here.
    if (!db || !db->binding)
        return;
    DomBinding *binding = db->binding;
    ScriptEngine *engine = db->engine;
    for (int32_t b = 0; db->buckets && b < db->bucket_count; b++) {
        uint32_t id = db->buckets[b];
        while (id) {
            WrapperEntry *e = entry_at(db, id);
            // Read before the entry is freed, as the link lies inside it.
            uint32_t next = e->link;
            if (e->object) {
                if (e->kind == WRAP_EXTERNAL) {
                    // The host words are copied before Script_DetachObject, because the record in
                    // them is still needed to give its reference back afterwards. Other objects
                    // give theirs back later, through DomBind_FinalizeInert.
                    HostWords words = DomBind_HostWords(engine, e->object);
                    Script_DetachObject(engine, e->object, 0);
                    const ExternalHooks *hooks = (const ExternalHooks *)e->extra[EXTERNAL_HOOKS];
                    if (hooks && hooks->release)
                        hooks->release(db, e->extra[EXTERNAL_DATA]);
                    if (words.record)
                        DomBind_ReleaseRecord(binding, words.record, -1);
                } else if (e->kind != WRAP_METHOD) {
                    make_inert(db, e);
                }
            }
            // Must follow make_inert and the external branch, which need the object index that
            // this clears. The pins of methods, interfaces and prototypes go here too.
            release_entry(db, engine, e);
            NodeHeap_FreeRaw(&db->entries, e);
            id = next;
        }
        db->buckets[b] = 0;
    }
    db->entry_count = 0;
    if (db->task_node)
        IdTree_FreeSubtree(&binding->records, db->task_node);
    db->task_node = 0;
    EngineContext *context = binding->context;
    if (context && db->keyed_node) {
        // The records kept under the node are freed before the node that leads to them.
        HeapRecord_FreeAll(&context->tree, db->keyed_node);
        IdTree_FreeSubtree(&context->tree, db->keyed_node);
    }
    db->keyed_node = 0;
    if (db->pinned)
        Script_RefObject(engine, db->pinned, -1);
    db->pinned = 0;
    if (db->empty_string)
        Script_ReleaseString(db->empty_string, -1);
    db->empty_string = nullptr;
    Tree_ReleaseAtom(db->origin);
    Tree_ReleaseAtom(db->first_origin);
    db->origin = db->first_origin = nullptr;
    // All entries have been released by the loop above, so the pages can go as a whole.
    free_entries_store(db);
    Heap_Free(db->buckets);
    db->buckets = nullptr;
    db->bucket_count = 0;
    // Gives back the reference that DomBind_WindowObject kept when it bound the view. The global's
    // own reference is separate and goes with its host words.
    if (db->window_record)
        DomBind_ReleaseRecord(binding, db->window_record, -1);
    db->window_record = 0;
    db->frame = nullptr;
    db->binding = nullptr;
}

// ---------------------------------------------------------------- wrappers

int32_t DomBind_WrapNode(DocumentBinding *db, ScriptContextHandle ctx, const WrapperEntry *key, int32_t record,
                         int32_t entry_size, int32_t iface, ScriptValue *out)
{
    // The key's references belong to this function from the call on: they move to the stored
    // entry, or are released when the object exists already or anything fails. Callers add them
    // beforehand and must not release them afterwards.
    ScriptEngine *engine = engine_of(ctx);
    WrapperEntry copy = *key;
    // With object 0, DomBind_ReleaseKey on the copy touches nothing but the key's references.
    copy.object = 0;
    if (!db || !db->buckets || entry_size <= 0 || entry_size > (int32_t)sizeof(WrapperEntry)) {
        DomBind_ReleaseKey(engine, &copy);
        Script_SetOutOfMemory(ctx);
        set_out(out, engine, 0);
        return 0;
    }
    // A hit keeps the class, prototype and interface chosen at first wrapping; iface and record
    // are not applied again.
    WrapperEntry *found = DomBind_FindEntry(db, key);
    if (found) {
        DomBind_ReleaseKey(engine, &copy);
        set_out(out, engine, found->object);
        return found->object;
    }
    // A negative iface asks for a plain object with Object's prototype. Record 0 builds the chain
    // under the view's own window record.
    int32_t proto = iface >= 0 ? DomBind_PrototypeChain(db->binding, ctx, record ? record : db->window_record, iface)
                               : object_prototype(db);
    // A missing prototype is an error for a real interface, but not for a plain object, whose view
    // may have no realm.
    int32_t obj = (iface < 0 || proto) ? Script_NewObject(ctx, SCRIPT_GEN_YOUNG) : 0;
    WrapperEntry *e = obj ? store_entry(db, &copy) : nullptr;
    if (!e) {
        if (obj) {
            Script_DetachObject(engine, obj, 0);
            Script_RefObject(engine, obj, -1);
        }
        DomBind_ReleaseKey(engine, &copy);
        Script_SetOutOfMemory(ctx);
        set_out(out, engine, 0);
        return 0;
    }
    e->object = obj;
    Script_SetClass(engine, obj, &db->binding->node_class);
    Script_SetPrototype(engine, obj, proto);
    HostWords words{db, e, record, iface};
    DomBind_SetHostWords(engine, obj, &words);
    // This reference belongs to the host words and lasts as long as the object, so callers can
    // drop their own look-up reference afterwards.
    if (record)
        DomBind_ReleaseRecord(db->binding, record, 1);
    link_entry(db, e);
    // Dropped after the object is complete and linked. The entry itself does not keep the object
    // alive, unlike the pinned kinds.
    Script_RefObject(engine, obj, -1);   // lives by reachability from here
    set_out(out, engine, obj);
    return obj;
}

// A negative iface in DomBind_WrapDocumentNode is resolved here. A null node or one without a kind
// falls back to the base interface.
int32_t DomBind_NodeInterface(PageDocument *document, void *node)
{
    if (!node)
        return IFACE_NODE;
    const NodeKind *kind = Node_Kind(node);
    if (!kind)
        return IFACE_NODE;
    switch (kind->type) {
    case NODE_DOCUMENT: {
        // Fragments share the document's node type, so being the root of the tree is what tells
        // the two apart. Without a known document the answer is also a fragment.
        if (!document || node != document->tree.heap.root)
            return IFACE_DOCUMENT_FRAGMENT;
        // The content type's media class says HTML; without a load, a root
        // element of the HTML vocabulary does.
        DocumentFrame *frame = document->holder ? document->holder->frame : nullptr;
        EngineContext *context = frame && frame->frame_class ? frame->frame_class->context : nullptr;
        if (document->resource && context) {
            int32_t type = LoadHandle_GetContentType(document->resource);
            return MediaTypes_HasClass(&context->media_types, type, MEDIA_CLASS_HTML) ? IFACE_HTML_DOCUMENT
                                                                                     : IFACE_DOCUMENT;
        }
        NodeHeader *h = NodeHeap_Header(&document->tree.heap, node);
        // Comments and other nodes ahead of the root element are skipped; the first element
        // decides, and a document without one is a plain document.
        for (void *child = h->first_child; child; child = NodeHeap_Header(&document->tree.heap, child)->next) {
            if (Node_IsElement(child)) {
                int32_t index = QName_Index(&((ElementNode *)child)->name);
                return index == HTML_VOCABULARY || index == XHTML_VOCABULARY ? IFACE_HTML_DOCUMENT : IFACE_DOCUMENT;
            }
        }
        return IFACE_DOCUMENT;
    }
    case NODE_ELEMENT:
    case NODE_ELEMENT_LIKE: {
        const ElementNode *e = (const ElementNode *)node;
        int32_t index = QName_Index(&e->name);
        const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
        // An element counts as HTML by its vocabulary, or by having a row of a known HTML element
        // even when its name carries another vocabulary.
        bool html = index == HTML_VOCABULARY || index == XHTML_VOCABULARY ||
                    (row && Html_RowId(&row->key) != HTML_EL_UNKNOWN);
        // Without a row there is no interface number to add, so even an element of the HTML
        // vocabulary stays a plain element.
        if (!html || !row)
            return IFACE_ELEMENT;
        // The row stores an offset from the base interface: 0 is IFACE_HTML_ELEMENT itself, 3 the
        // interface three ids further on.
        return IFACE_HTML_ELEMENT + (int32_t)row->dom_interface;
    }
    case NODE_TEXT:
        return IFACE_TEXT;
    case NODE_COMMENT:
        return IFACE_COMMENT;
    case NODE_CDATA:
        return IFACE_CDATA_SECTION;
    case NODE_PI:
        return IFACE_PROCESSING_INSTRUCTION;
    default:
        return IFACE_NODE;
    }
}

int32_t DomBind_WrapDocumentNode(DomBinding *binding, ScriptContextHandle ctx, int32_t record, void *node,
                                 int32_t key_flag, int32_t iface, ScriptValue *out)
{
    DocumentBinding *db = binding_for(binding, ctx, record);
    if (!db || !node) {
        Script_SetOutOfMemory(ctx);
        set_out(out, engine_of(ctx), 0);
        return 0;
    }
    // A negative iface means the caller leaves the choice to the node.
    if (iface < 0) {
        BindingRecord *r = DomBind_Record(binding, record);
        iface = DomBind_NodeInterface(r ? r->document : nullptr, node);
    }
    WrapperEntry key{};
    key.kind = WRAP_NODE;
    // The flag is part of the key, so a node wrapped as a document has another entry than the same
    // node wrapped plainly.
    key.key_flag = (int16_t)(key_flag ? WRAP_KEY_DOCUMENT : 0);
    key.key[0] = (intptr_t)node;
    key.key[1] = record;
    return DomBind_WrapNode(db, ctx, &key, record, (int32_t)sizeof key, iface, out);
}

// Returns 0 with the context marked out of memory when any link of the chain cannot be made.
int32_t DomBind_PrototypeChain(DomBinding *binding, ScriptContextHandle ctx, int32_t record, int32_t iface)
{
    return pinned_chain(binding, ctx, WRAP_PROTOTYPE, record, iface);
}

// Makes or finds this one prototype without linking it to its parents. The status tells whether it
// was made now, so that the caller can fill it just once.
int32_t DomBind_PrototypeObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t record, int32_t iface,
                                int32_t *out)
{
    int32_t r = pinned_object(db, ctx, WRAP_PROTOTYPE, record, iface, out);
    if (r == BIND_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    return r;
}

int32_t DomBind_InterfaceObject(DomBinding *binding, ScriptContextHandle ctx, int32_t record, int32_t iface)
{
    return pinned_chain(binding, ctx, WRAP_INTERFACE, record, iface);
}

// The name row of a method of the interface's group whose row is method
// (the receiver guard reads it from the function's extra word), or null for
// a function of no row (a constructor).
static const KeywordRow *method_name_row(const DomBinding *binding, int32_t iface, const DomName *name,
                                         const HostMethodRow *method)
{
    // The same group bounds as in interface_parent, checked before the groups array is read.
    int32_t g = Iface_Group(iface);
    if (iface < 0 || g >= binding->group_count || g >= IFACE_GROUP_ROOM || !name || !name->bytes)
        return nullptr;
    const InterfaceGroup *group = &binding->groups[g];
    if (!group->method_lookup)
        return nullptr;
    const HostMethodRow *found = nullptr;
    const KeywordRow *row = group->method_lookup(group, name->bytes, name->length, &found, nullptr);
    // A name may lead to another method than the one passed in; that row would describe the wrong
    // function, so null is returned.
    return row && found == method ? row : nullptr;
}

int32_t DomBind_MethodFunction(ScriptContextHandle ctx, DomBinding *binding, int32_t record, int32_t iface,
                               const DomName *name, const HostMethodRow *method, int constructor)
{
    DocumentBinding *db = binding_for(binding, ctx, record);
    if (!db || !method) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    WrapperEntry key{};
    key.kind = WRAP_METHOD;
    // The address of the name's bytes is the identity, so the bytes must stay in place for the
    // life of the view. The same text at another address would get a function of its own.
    key.key[0] = (intptr_t)(name && name->bytes ? name->bytes : method->name);
    WrapperEntry *found = DomBind_FindEntry(db, &key);
    if (found)
        return found->object;
    ScriptRealm *realm = realm_of(db->realm);
    int32_t holder = realm ? realm->holder : 0;
    intptr_t extra = (intptr_t)method_name_row(binding, iface, name, method);
    // An interface's constructor has the interface's prototype (the window's
    // own constructors keep the plain one made on first read).
    int32_t prototype = constructor && iface != IFACE_WINDOW ? DomBind_PrototypeChain(binding, ctx, record, iface) : 0;
    if (constructor && iface != IFACE_WINDOW && !prototype)
        return 0;
    // Both kinds are made old and keep their creation reference, which DomBind_ReleaseKey drops at
    // teardown.
    int32_t fn = constructor ? Script_NewNativeFunction(ctx, holder, SCRIPT_GEN_OLD, prototype, 0, method, extra)
                             : Script_NewNativeMethod(ctx, holder, SCRIPT_GEN_OLD, method, extra);
    if (!fn)
        return 0;
    WrapperEntry *e = store_entry(db, &key);
    if (!e) {
        Script_DetachObject(db->engine, fn, 0);
        Script_RefObject(db->engine, fn, -1);
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    e->object = fn;
    if (iface == IFACE_WINDOW)
        Script_SetClass(db->engine, fn, &binding->function_class);
    link_entry(db, e);
    return fn;   // pinned for the view's life (the creation reference)
}

// With bind set, ties the view to its frame and makes the realm's global its window. Without it,
// returns the global for the view's own frame, or a proxy for any other frame.
int32_t DomBind_WindowObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t obj, ScriptValue *out,
                             DocumentFrame *frame, int bind)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = db->binding;
    if (bind) {
        ScriptRealm *realm = realm_of(db->realm);
        int32_t global = obj ? obj : (realm ? realm->global : 0);
        // The record comes with a reference. On success it stays with window_record until
        // teardown.
        int32_t record = global ? DomBind_FindRecord(binding, frame) : 0;
        if (!record) {
            Script_SetOutOfMemory(ctx);
            set_out(out, engine, 0);
            return 0;
        }
        db->frame = frame;
        db->window_record = record;
        BindingRecord *r = DomBind_Record(binding, record);
        // The record must name this view before the prototype chain is asked for, because
        // binding_for looks for the view through the record first.
        r->db = db;
        r->document = frame ? frame->documents.current : nullptr;
        int32_t proto = DomBind_PrototypeChain(binding, ctx, record, IFACE_WINDOW);
        WrapperEntry key{};
        key.kind = WRAP_WINDOW;
        key.key[0] = (intptr_t)frame;
        key.key[1] = record;
        // The global existed before, so just an entry is stored; no object is made and no creation
        // reference dropped.
        WrapperEntry *e = proto ? store_entry(db, &key) : nullptr;
        if (!e) {
            Script_SetOutOfMemory(ctx);
            set_out(out, engine, 0);
            return 0;
        }
        e->object = global;
        HostWords words{db, e, record, IFACE_WINDOW};
        DomBind_SetHostWords(engine, global, &words);
        DomBind_ReleaseRecord(binding, record, 1);   // the global's own reference
        link_entry(db, e);
        Script_SetClass(engine, global, &binding->node_class);
        Script_SetPrototype(engine, global, proto);
        set_out(out, engine, global);
        return global;
    }
    // The view's own window is looked up and not made, so before binding the answer is 0 without
    // an out-of-memory mark.
    if (frame == db->frame) {
        WrapperEntry key{};
        key.kind = WRAP_WINDOW;
        key.key[0] = (intptr_t)frame;
        key.key[1] = db->window_record;
        WrapperEntry *e = DomBind_FindEntry(db, &key);
        set_out(out, engine, e ? e->object : 0);
        return e ? e->object : 0;
    }
    int32_t record = DomBind_FindRecordWithout(binding, frame, RECORD_WINDOW_GONE | RECORD_STANDALONE);
    if (!record) {
        Script_SetOutOfMemory(ctx);
        set_out(out, engine, 0);
        return 0;
    }
    int32_t proxy = DomBind_WindowProxy(db, ctx, record, IFACE_WINDOW);
    // Gives back the look-up's reference. The proxy took its own in DomBind_WrapNode.
    DomBind_ReleaseRecord(binding, record, -1);
    set_out(out, engine, proxy);
    return proxy;
}

int32_t DomBind_WindowProxy(DocumentBinding *db, ScriptContextHandle ctx, int32_t record, int32_t iface)
{
    // One proxy per record in each view, so a script comparing two reads of the same foreign
    // window sees the same object.
    WrapperEntry key{};
    key.kind = WRAP_WINDOW_PROXY;
    key.key[0] = IFACE_WINDOW;
    key.key[1] = record;
    WrapperEntry *found = DomBind_FindEntry(db, &key);
    if (found)
        return found->object;
    int32_t obj = DomBind_WrapNode(db, ctx, &key, record, (int32_t)sizeof key, iface, nullptr);
    if (obj) {
        // DomBind_WrapNode sets the ordinary node class and this view's window prototype. Both are
        // replaced, so the proxy inherits nothing from the window prototype of the view that looks
        // on.
        Script_SetClass(db->engine, obj, &db->binding->proxy_class);
        Script_SetPrototype(db->engine, obj, 0);
    }
    return obj;
}

// The window of frame as the script view of view_frame sees it.
static int32_t frame_window(ScriptContextHandle ctx, DocumentFrame *view_frame, DocumentFrame *frame, ScriptValue *out,
                            int32_t *window_out)
{
    DocumentBinding *db = DomBind_FrameBinding(view_frame);
    if (!db)
        return BIND_NOT_APPLICABLE;
    *window_out = DomBind_WindowObject(db, ctx, 0, out, frame, 0);
    if (*window_out)
        return BIND_DONE;
    // Object 0 has two causes. The context's fault flag separates lack of memory from a window
    // that simply is not there.
    return ((ScriptContext *)ctx->block)->flags & SCRIPT_CTX_FAULT ? BIND_NO_MEMORY : BIND_NOT_APPLICABLE;
}

int32_t DomBind_ResolveWindowProxy(ScriptContextHandle ctx, int32_t proxy, int32_t *window_out)
{
    ScriptEngine *engine = engine_of(ctx);
    *window_out = 0;
    DocumentFrame *frame = nullptr;
    int32_t r = DomBind_ProxyFrame(engine, proxy, &frame);
    // The answer is not known yet: the pause flag is set on the context and no window is given
    // out.
    if (r == BIND_PENDING) {
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
        return BIND_PENDING;
    }
    if (r != BIND_DONE || !frame || !frame->documents.current)
        return BIND_NOT_APPLICABLE;
    int32_t window = 0;
    // The frame is passed both as viewer and as target, so the result is its real window and not a
    // proxy.
    int32_t answer = frame_window(ctx, frame, frame, nullptr, &window);
    if (answer == BIND_DONE)
        *window_out = window;
    return answer;
}

int32_t DomBind_WindowForFrame(ScriptContextHandle ctx, int32_t window, DocumentFrame *target, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    set_out(out, engine, 0);
    DocumentFrame *frame = nullptr;
    if (!DomBind_ObjectFrame(engine, window, &frame) || !target)
        return BIND_NOT_APPLICABLE;
    int32_t obj = 0;
    // The window's frame is seen from the target's view here: the same frame gives its own window,
    // another one a proxy.
    return frame_window(ctx, target, frame, out, &obj);
}

int32_t DomBind_WrapAttr(DomBinding *binding, ScriptContextHandle ctx, int32_t record, int32_t owner, Atom ns,
                         Atom prefix, Atom local_name, ScriptString value)
{
    ScriptEngine *engine = engine_of(ctx);
    // The Attr belongs in the view of its owner element. The record's view serves when the owner
    // has no live view any more.
    DocumentBinding *db = words_of(engine, owner).db;
    if (!db)
        db = binding_for(binding, ctx, record);
    // Leaves before any reference is taken, so nothing needs releasing.
    if (!owner || !db)
        return 0;
    WrapperEntry key{};
    key.kind = WRAP_ATTR;
    key.key[0] = owner;
    key.key[1] = (intptr_t)ns;
    key.key[2] = (intptr_t)prefix;
    key.extra[ATTR_LOCAL_NAME] = (intptr_t)local_name;
    key.extra[ATTR_VALUE] = (intptr_t)value;
    key.extra[ATTR_HASH] = local_name ? (intptr_t)static_cast<const AtomRecord *>(local_name->block)->hash : 0;
    // The key's own references, which move to the stored entry or are dropped.
    for (Atom a : {ns, prefix, local_name})
        if (a)
            Atom_AddRef(a, 1);
    // A count change of 1 adds a reference to the value, matching the Atoms above.
    if (value)
        Script_ReleaseString(value, 1);
    return DomBind_WrapNode(db, ctx, &key, record, (int32_t)sizeof key, IFACE_ATTR, nullptr);
}

// The Atoms and the value are lent from the entry without new references, so a caller that keeps
// them must add its own. Answers 0 for objects that are not Attrs or whose view is gone, leaving
// the outputs unset.
int DomBind_AttrKey(ScriptEngine *engine, int32_t obj, int32_t *owner, Atom *ns, Atom *prefix, Atom *local_name,
                    ScriptString *value)
{
    HostWords words = words_of(engine, obj);
    const WrapperEntry *e = (const WrapperEntry *)words.entry;
    if (!e || e->kind != WRAP_ATTR)
        return 0;
    *owner = e->key[0] > 0 ? (int32_t)e->key[0] : 0;   // below 0: detached, unique per object
    *ns = (Atom)e->key[1];
    *prefix = (Atom)e->key[2];
    *local_name = (Atom)e->extra[ATTR_LOCAL_NAME];
    if (value)
        *value = (ScriptString)e->extra[ATTR_VALUE];
    return 1;
}

// Attr object 57 owned by element 12 has the key word 12; with owner 0 it becomes -57. Returns 0
// without changing anything when the object is no live Attr or the owner is negative.
int DomBind_SetAttrOwner(ScriptEngine *engine, int32_t attr, int32_t owner)
{
    HostWords words = words_of(engine, attr);
    WrapperEntry *e = (WrapperEntry *)words.entry;
    DocumentBinding *db = words.db;
    if (!db || !e || e->kind != WRAP_ATTR || owner < 0)
        return 0;
    // The owner is a hashed key word: take the entry out of its chain, change
    // it, put it back. A detached Attr keys on its own negated index so that
    // no two detached Attrs share a key.
    intptr_t key = owner ? (intptr_t)owner : -(intptr_t)attr;
    // Nothing is moved when the owner stays the same.
    if (e->key[0] == key)
        return 1;
    uint32_t id = entry_id(db, e);
    // Walks with a pointer to the link word itself, so the head of a chain and a later entry are
    // taken out in the same way. The bucket is found with the old key, which is why the key
    // changes afterwards.
    uint32_t *at = &db->buckets[bucket_of(db, DomBind_EntryHash(e))];
    while (*at && *at != id)
        at = &entry_at(db, *at)->link;
    if (!*at)
        return 0;
    *at = e->link;
    e->link = 0;
    // link_entry counts the entry again, so it is taken off here to keep the total right.
    db->entry_count--;
    e->key[0] = key;
    link_entry(db, e);
    return 1;
}

int32_t DomBind_WrapSubObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t owner, intptr_t sub_key, int on,
                              int32_t iface, ScriptValue *out)
{
    HostWords words = words_of(db->engine, owner);
    WrapperEntry key{};
    key.kind = WRAP_SUB_OBJECT;
    // The flag is hashed and compared, so the two states of on give two distinct objects for the
    // same owner and sub key.
    key.key_flag = (int16_t)(on ? 3 : 2);
    key.key[0] = owner;
    key.key[1] = sub_key;
    return DomBind_WrapNode(db, ctx, &key, words.record, (int32_t)sizeof key, iface, out);
}

// The collection wrappers: the entry keeps the key and the collection
// record (traversal kind, item list, count, walk cursor), empty at first.
static int32_t wrap_collection(DomBinding *binding, ScriptContextHandle ctx, WrapperEntry *key, int32_t iface,
                               ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    // The owner's object index is the first key word in all collection kinds, and its view takes
    // the collection.
    HostWords words = words_of(engine, (int32_t)key->key[0]);
    DocumentBinding *db = words.db ? words.db : binding_for(binding, ctx, words.record);
    if (!db) {
        // DomBind_WrapNode is not reached on this path, so the references its callers added are
        // dropped here.
        DomBind_ReleaseKey(engine, key);
        set_out(out, engine, 0);
        return 0;
    }
    key->extra[COLL_TRAVERSAL] = 0;
    return DomBind_WrapNode(db, ctx, key, words.record, (int32_t)sizeof *key, iface, out);
}

// Owner, defining row, filter and flag together are the identity, so repeated reads of one
// property give the same live object. This key holds no references.
int32_t DomBind_WrapCollection(DomBinding *binding, ScriptContextHandle ctx, int32_t owner, const KeywordRow *defining,
                               intptr_t filter, int key_flag, int32_t iface, ScriptValue *out)
{
    WrapperEntry key{};
    key.kind = WRAP_COLLECTION;
    key.key_flag = (int16_t)(key_flag ? 2 : 0);
    key.key[0] = owner;
    key.key[1] = (intptr_t)defining;
    key.key[2] = filter;
    return wrap_collection(binding, ctx, &key, iface, out);
}

int32_t DomBind_WrapNamedCollectionNS(DomBinding *binding, ScriptContextHandle ctx, int32_t owner,
                                      const KeywordRow *defining, Atom ns, Atom local_name, int32_t iface)
{
    WrapperEntry key{};
    key.kind = WRAP_COLLECTION_NS;
    key.key[0] = owner;
    key.key[1] = (intptr_t)defining;
    key.key[2] = (intptr_t)local_name;
    key.extra[COLL_NAMESPACE] = (intptr_t)ns;
    // The references are added before wrap_collection, which takes them over on success and
    // failure alike.
    if (local_name)
        Atom_AddRef(local_name, 1);
    if (ns)
        Atom_AddRef(ns, 1);
    return wrap_collection(binding, ctx, &key, iface, nullptr);
}

int32_t DomBind_WrapNamedCollection(DomBinding *binding, ScriptContextHandle ctx, int32_t owner,
                                    const KeywordRow *defining, Atom name, int key_flag, int32_t iface,
                                    ScriptValue *out)
{
    WrapperEntry key{};
    key.kind = WRAP_COLLECTION_NAME;
    key.key_flag = (int16_t)(key_flag ? 2 : 0);
    key.key[0] = owner;
    key.key[1] = (intptr_t)defining;
    key.key[2] = (intptr_t)name;
    // Handed over to wrap_collection with the key; this function must not release it.
    if (name)
        Atom_AddRef(name, 1);
    return wrap_collection(binding, ctx, &key, iface, out);
}

int32_t DomBind_AttributesOf(ScriptContextHandle ctx, int32_t obj, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = words_of(engine, obj);
    WrapperEntry *node_entry = (WrapperEntry *)words.entry;
    // Objects that do not wrap a live node have no attribute map, and the script sees null instead
    // of undefined.
    if (!words.db || !node_entry || node_entry->kind != WRAP_NODE) {
        if (out)
            *out = Script_Null();
        return 0;
    }
    // The collection's entry is remembered in the node's entry, which spares the property and hash
    // look-ups on later reads. Its object is tested because that index may have been cleared.
    WrapperEntry *cached = (WrapperEntry *)node_entry->extra[NODE_ATTRIBUTES];
    if (cached && cached->object) {
        set_out(out, engine, cached->object);
        return cached->object;
    }
    DomBinding *binding = words.db->binding;
    const KeywordRow *defining = nullptr;
    const InterfaceGroup &dom = binding->groups[IFACE_GROUP_DOM];
    if (binding->group_count > IFACE_GROUP_DOM && dom.property_lookup) {
        DomAccessor accessor = nullptr;
        DomName name{};
        // The defining row is part of the collection's key, so it must be the same row that other
        // ways to this property use. The 10 is the length of "attributes".
        defining = dom.property_lookup(&dom, "attributes", 10, &accessor, &name);
    }
    int32_t coll = DomBind_WrapCollection(binding, ctx, obj, defining, 0, 0, IFACE_NAMED_NODE_MAP, out);
    if (!coll) {
        if (out)
            *out = Script_Null();
        return 0;
    }
    // The node's entry may not move (pinned pages): keep the collection's entry there.
    node_entry->extra[NODE_ATTRIBUTES] = (intptr_t)DomBind_HostWords(engine, coll).entry;
    return coll;
}

// The item is identified by owner and index, not by what stands at that index.
int32_t DomBind_WrapIndexedItem(DomBinding *binding, ScriptContextHandle ctx, int32_t owner, int32_t index,
                                int32_t iface, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = words_of(engine, owner);
    DocumentBinding *db = words.db ? words.db : binding_for(binding, ctx, words.record);
    WrapperEntry key{};
    key.kind = WRAP_INDEXED_ITEM;
    key.key_flag = 1;
    key.key[0] = owner;
    key.key[1] = index;
    if (!db) {
        set_out(out, engine, 0);
        return 0;
    }
    return DomBind_WrapNode(db, ctx, &key, words.record, (int32_t)sizeof key, iface, out);
}

int32_t DomBind_ExternalObject(DocumentBinding *db, ScriptContextHandle ctx, int32_t record, ScriptValue *out)
{
    WrapperEntry key{};
    key.kind = WRAP_EXTERNAL;
    key.key[0] = record;
    // Looked up before the create hook runs, so a repeated read neither creates nor leaks a second
    // piece of external data.
    WrapperEntry *found = DomBind_FindEntry(db, &key);
    if (found) {
        set_out(out, db->engine, found->object);
        return found->object;
    }
    const ExternalHooks *hooks = &db->binding->external;
    intptr_t data = 0;
    if (hooks->create && hooks->create(db, &data) != 0) {
        Script_SetOutOfMemory(ctx);
        set_out(out, db->engine, 0);
        return 0;
    }
    key.extra[EXTERNAL_ZERO] = 0;
    // Points into the binding, and teardown calls release through it, so the binding must outlive
    // the entry.
    key.extra[EXTERNAL_HOOKS] = (intptr_t)hooks;
    key.extra[EXTERNAL_DATA] = data;
    int32_t obj = DomBind_WrapNode(db, ctx, &key, record, (int32_t)sizeof key, IFACE_EXTERNAL, out);
    // Without an object there is no entry for teardown to find, so the data just created is
    // released here.
    if (!obj && hooks->release && hooks->create)
        hooks->release(db, data);
    return obj;
}

// A frame's document lets scripts at it while the frame shows a page
// document with a tree (an image or other content shown without one does not).
static int document_open_to_scripts(DocumentFrame *frame)
{
    PageDocument *document = frame->documents.current;
    return document && document->tree.heap.root && !(document->flags & PD_ABORTED);
}

int32_t DomBind_FrameDocumentObject(DomBinding *binding, ScriptContextHandle ctx, int32_t window, int32_t iface,
                                    ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    DocumentFrame *frame = nullptr;
    int32_t r = DomBind_ProxyFrame(engine, window, &frame);
    // Undefined is a placeholder here: the pause flag tells the caller that the frame's answer is
    // still to come.
    if (r == BIND_PENDING) {
        ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
        if (out)
            *out = Script_Undefined();
        return BIND_PENDING;
    }
    // A window without a reachable frame is no error for the script, which gets null and the
    // status BIND_DONE.
    if (r != BIND_DONE || !frame) {
        if (out)
            *out = Script_Null();
        return BIND_DONE;
    }
    // Refused with a script exception, so the status differs from the null answer above.
    if (!document_open_to_scripts(frame)) {
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        if (out)
            *out = Script_Undefined();
        return BIND_REFUSED;
    }
    int32_t record = DomBind_FindRecord(binding, frame);
    if (!record) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    BindingRecord *rec = DomBind_Record(binding, record);
    // Filled in when the record has no document yet; a document already named there is left alone.
    if (!rec->document)
        rec->document = frame->documents.current;
    int32_t obj = DomBind_WrapDocumentNode(binding, ctx, record, frame->documents.current->tree.heap.root, 1, iface,
                                           out);
    // The document's wrapper holds its own reference by now, so the look-up's is given back on
    // success and failure alike.
    DomBind_ReleaseRecord(binding, record, -1);
    return obj ? BIND_DONE : BIND_NO_MEMORY;
}

// ---------------------------------------------------------------- invalidation and checks

namespace {
// Either node may be null. Both null means the place of the change is unknown, and every
// collection that is checked counts as touched.
struct ChangedNodes {
    PageDocument *document;
    void *first, *second;
};

// Nodes climbed at most looking for a collection's root above a changed node.
constexpr int64_t ANCESTOR_CLIMB_MAX = (int64_t)1 << 24;

// Climbs from the node to its ancestors, which costs the depth of the tree and not the size of the
// subtree. A null node is contained in nothing.
bool is_or_contains(DocumentTree *tree, void *root, void *node)
{
    int64_t guard = 0;
    for (void *n = node; n && guard++ < ANCESTOR_CLIMB_MAX; n = Node_Parent(tree, n))
        if (n == root)
            return true;
    return false;
}

// Whether a change of the nodes can touch the collection: node lists and
// HTML collections only when it lies inside their root (form controls and
// images on any change: they reach beyond the form's subtree); other
// collections (attribute maps) on every change.
bool change_touches(DocumentBinding *db, WrapperEntry *e, const ChangedNodes *changed)
{
    // True is the cautious answer, costing no more than a rebuilt list, while a wrong false would
    // leave scripts with stale items. Every doubtful case therefore returns true.
    HostWords words = DomBind_HostWords(db->engine, e->object);
    if (words.iface != IFACE_NODE_LIST && words.iface != IFACE_HTML_COLLECTION &&
        words.iface != IFACE_HTML_OPTIONS_COLLECTION)
        return true;
    // The low byte of the traversal word is the kind of walk; the higher bits are masked off.
    int32_t kind = (int32_t)(e->extra[COLL_TRAVERSAL] & 0xff);
    if (kind == COLL_KIND_FORM_CONTROLS || kind == COLL_KIND_FORM_IMAGES || (!changed->first && !changed->second))
        return true;
    PageDocument *pd = nullptr;
    void *root = nullptr;
    // The first key word is the owner, whose node is the root of the collection. If it cannot be
    // resolved, the change cannot be ruled out.
    if (!DomBind_ObjectNode(db->engine, (int32_t)e->key[0], &pd, &root) || !pd || !root)
        return true;
    DocumentTree *tree = &pd->tree;
    return is_or_contains(tree, root, changed->first) || is_or_contains(tree, root, changed->second);
}

void invalidate_view(DomBinding *, int32_t, BindingRecord *record, void *context)
{
    // Drops cached lists but leaves entries and objects in place, so scripts keep their collection
    // objects. As no entry is freed, the link can be read after the reset.
    DocumentBinding *db = record->db;
    if (!db || !db->buckets)
        return;
    const ChangedNodes *changed = (const ChangedNodes *)context;
    for (int32_t b = 0; b < db->bucket_count; b++)
        for (uint32_t id = db->buckets[b]; id;) {
            WrapperEntry *e = entry_at(db, id);
            // Attribute maps change only through their own operations.
            if (e->kind >= WRAP_COLLECTION && e->kind <= WRAP_COLLECTION_NAME && e->object &&
                DomBind_HostWords(db->engine, e->object).iface != IFACE_NAMED_NODE_MAP &&
                change_touches(db, e, changed))
                reset_collection(db, e);
            id = e->link;
        }
}
}  // namespace

void DomBind_InvalidateCollection(DomBinding *binding, PageDocument *document, void *first, void *second)
{
    // The struct lives on this stack frame, which suffices because the callback reads it during
    // the walk over the document's live records.
    ChangedNodes changed{document, first, second};
    DomBind_EachLiveRecord(binding, document, invalidate_view, &changed);
}

void DomBind_FinalizeInert(ScriptEngine *engine, int32_t obj)
{
    // Ends what make_inert left over: the record reference that the object kept after its view was
    // gone.
    HostWords words = DomBind_HostWords(engine, obj);
    DomBinding *binding = DomBind_Of(engine);
    if (!words.record || !binding)
        return;
    DomBind_ReleaseRecord(binding, words.record, -1);
    // Cleared so that a second call cannot give the same reference back twice.
    words.record = 0;
    DomBind_SetHostWords(engine, obj, &words);
}

// A consistency check that changes nothing: 1 when chains, count and back pointers agree, 0 at the
// first mismatch or for a view that is not set up.
int DomBind_CheckDocumentBinding(DocumentBinding *db)
{
    if (!db || !db->buckets || db->bucket_count < WRAPPER_HASH_FIRST_BUCKETS)
        return 0;
    int64_t count = 0;
    for (int32_t b = 0; b < db->bucket_count; b++) {
        for (uint32_t id = db->buckets[b]; id;) {
            // Counting past the known total also ends the walk when a damaged chain runs in a
            // circle.
            if (++count > (int64_t)db->entry_count)
                return 0;
            WrapperEntry *e = entry_at(db, id);
            // Catches an entry whose hashed words were changed while it was linked, and one left
            // in its chain without an object.
            if ((int32_t)bucket_of(db, DomBind_EntryHash(e)) != b || !e->object)
                return 0;
            // Functions have no host words; all other objects must point back to this view and
            // this very entry.
            if (e->kind != WRAP_METHOD) {
                HostWords words = DomBind_HostWords(db->engine, e->object);
                if (words.db != db || words.entry != e)
                    return 0;
            }
            // The look-up returns the first match in the chain, so of two entries with the same
            // key the later one fails here.
            if (DomBind_FindEntry(db, e) != e)
                return 0;
            id = e->link;
        }
    }
    // Fewer entries than counted means that some were lost from their chains.
    return count == db->entry_count;
}
