// resource_cache.cpp: the skin image tree (resource_cache.h).
#include "resource_cache.h"

#include "engine/base/strings.h"
#include "widget_system.h"

namespace {

// The body comes back as a copy, so a change to it reaches the tree only through set_body. It
// starts zeroed, so a read that copies nothing leaves a null type, which callers test before using
// any operation.
CacheNodeBody body_of(ResourceCache *cache, int32_t node)
{
    CacheNodeBody body = {};
    IdTree_GetData(&cache->tree, node, (int32_t)sizeof body, &body);
    return body;
}

void set_body(ResourceCache *cache, int32_t node, const CacheNodeBody &body)
{
    IdTree_SetData(&cache->tree, node, (int32_t)sizeof body, &body);
}

// ---- Shared operations

int32_t shared_find_child(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    // A 0 from the index means "not known here", not "absent": the child may have a state the
    // index does not cover. The scan of the children below settles it.
    if (type->find_indexed)
        if (int32_t child = type->find_indexed(type, node, key))
            return child;
    ResourceCache *cache = type->cache;
    for (int32_t child = IdTree_Links(&cache->tree, node).first_child; child;
         child = IdTree_Links(&cache->tree, child).next) {
        CacheNodeBody body = body_of(cache, child);
        if (body.type && body.type->match && body.type->match(body.type, child, key))
            return child;
    }
    return 0;
}

// ---- Root

int root_make_child(CacheNodeType *type, CacheNodeBody *child, ResourceCacheKey *key)
{
    // Until a state index exists, b merely keeps the key's capacity; c is the index handle, and 0
    // marks that there is none yet.
    child->type = type->cache->types[CACHE_SECTION];
    child->a = key->section;
    child->b = key->capacity;
    child->c = 0;
    return 1;
}

// ---- Sections, with their state index

int section_match(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    return body_of(type->cache, node).a == key->section;
}

int section_make_child(CacheNodeType *type, CacheNodeBody *child, ResourceCacheKey *key)
{
    child->type = type->cache->types[CACHE_STATE];
    child->a = key->state;
    return 1;
}

// Records a newly linked child under its state, so that section_find_indexed can reach it without
// a scan. The index is an optional shortcut: each early return leaves the child linked in the
// tree, where shared_find_child still finds it by section's child matching.
void section_note_child(CacheNodeType *type, int32_t node, int32_t child)
{
    ResourceCache *cache = type->cache;
    CacheNodeBody body = body_of(cache, node);
    int32_t state = body_of(cache, child).a;
    if (state < 0 || state >= INT32_MAX / 2)
        return;   // found by matching
    auto index = (HeapHandle)body.c;
    // Without an index, b is not an entry count, so the capacity counts as 0.
    int32_t capacity = index ? body.b : 0;
    if (!index || state >= capacity) {
        // The index grows just far enough to hold the state, but not below the starting size.
        // State 64 needs entries 0 to 64, so wanted is 65 if CACHE_STATE_INDEX_START is no larger.
        int32_t wanted = state + 1 > CACHE_STATE_INDEX_START ? state + 1 : CACHE_STATE_INDEX_START;
        if (!index) {
            index = Heap_AllocHandle((int64_t)wanted * (int64_t)sizeof(int32_t), 1);
            if (!index)
                return;
        } else {
            if (!Heap_ResizeHandle(index, (int64_t)wanted * (int64_t)sizeof(int32_t)))
                return;   // finds fall back to matching
            // Entry value 0 means "no child", so the entries gained by growing must be cleared;
            // otherwise a lookup would return leftover bytes as a node id.
            auto *ids = (int32_t *)Heap_Lock(index);
            Mem_Set(ids + capacity, 0, (int32_t)((wanted - capacity) * (int32_t)sizeof(int32_t)));
            Heap_Unlock(index);
        }
        // From here on b is the number of entries in the index. Handle and count are stored
        // together because section_find_indexed and section_forget_child bound their access by b.
        body.c = (intptr_t)index;
        body.b = wanted;
        set_body(cache, node, body);
    }
    auto *ids = (int32_t *)Heap_Lock(index);
    ids[state] = child;
    Heap_Unlock(index);
}

// Returns 0 for a state outside the index as well as for an empty entry. With 9 entries, state 8
// is read from the index, while state 64 gives 0 and is left to the scan.
int32_t section_find_indexed(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    CacheNodeBody body = body_of(type->cache, node);
    auto index = (HeapHandle)body.c;
    if (!index || key->state < 0 || key->state >= body.b)
        return 0;
    int32_t id = ((int32_t *)Heap_Lock(index))[key->state];
    Heap_Unlock(index);
    return id;
}

// Clears entries by child id, not by the child's state, so the child's body is not needed. A stale
// entry would make section_find_indexed return a deleted node.
void section_forget_child(CacheNodeType *type, int32_t node, int32_t child)
{
    CacheNodeBody body = body_of(type->cache, node);
    auto index = (HeapHandle)body.c;
    if (!index)
        return;
    auto *ids = (int32_t *)Heap_Lock(index);
    for (int32_t i = 0; i < body.b; i++)
        if (ids[i] == child)
            ids[i] = 0;
    Heap_Unlock(index);
}

// Clearing c and b in the stored body keeps a second call from freeing the index again.
void section_release(CacheNodeType *type, int32_t node)
{
    CacheNodeBody body = body_of(type->cache, node);
    if (body.c) {
        Heap_FreeHandleAndBlock((HeapHandle)body.c);
        body.c = 0;
        body.b = 0;
        set_body(type->cache, node, body);
    }
}

// ---- States and image indexes

int state_match(CacheNodeType *type, int32_t node, ResourceCacheKey *key) { return body_of(type->cache, node).a == key->state; }

int state_make_child(CacheNodeType *type, CacheNodeBody *child, ResourceCacheKey *key)
{
    child->type = type->cache->types[CACHE_INDEX];
    child->a = key->index;
    return 1;
}

int index_match(CacheNodeType *type, int32_t node, ResourceCacheKey *key) { return body_of(type->cache, node).a == key->index; }

// Fills a leaf with its size range and the item's handle. A null item gives 0, which makes
// ResourceCache_Insert drop the new node before it is linked.
int index_make_child(CacheNodeType *type, CacheNodeBody *child, ResourceCacheKey *key)
{
    child->type = type->cache->types[CACHE_LEAF];
    child->a = key->smallest;
    child->b = key->largest;
    child->c = (intptr_t)key->item;
    return key->item != nullptr;
}

// Gives how far a size lies outside the leaf's range. For a leaf of 10 to 20, size 7 gives 3, size
// 15 gives 0 and size 25 gives 5. The subtraction is done in 64 bits, since two int32_t values can
// differ by more than an int32_t holds.
int64_t size_distance(const CacheNodeBody &leaf, int32_t size)
{
    if (size < leaf.a)
        return (int64_t)leaf.a - size;
    if (size > leaf.b)
        return (int64_t)size - leaf.b;
    return 0;
}

// The first leaf that matches; by size, else the one nearest the key's
// smallest size (the first of equals).
int32_t index_find_child(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    ResourceCache *cache = type->cache;
    int32_t nearest = 0;
    int64_t best = INT64_MAX;
    for (int32_t child = IdTree_Links(&cache->tree, node).first_child; child;
         child = IdTree_Links(&cache->tree, child).next) {
        CacheNodeBody body = body_of(cache, child);
        if (body.type && body.type->match && body.type->match(body.type, child, key))
            return child;
        if (key->mode == CACHE_MATCH_SIZE) {
            // Only the smallest size counts here. A key of 15 to 25 does not match a leaf of 10 to
            // 20, yet its distance is 0, so that leaf is taken unless a later one matches fully.
            // In the other modes nothing is taken as nearest, and the resulting 0 lets an insert
            // make a new leaf.
            int64_t distance = size_distance(body, key->smallest);
            if (distance < best) {
                best = distance;
                nearest = child;
            }
        }
    }
    return nearest;
}

// ---- Leaves

int leaf_get(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    key->item = (HeapHandle)body_of(type->cache, node).c;
    return 1;
}

// Completes an insert by writing the node id into the image itself. ResourceCache_RemoveItem
// starts from that id, and check_node verifies it.
int leaf_put(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    auto item = (HeapHandle)body_of(type->cache, node).c;
    if (!item)
        return 0;
    ((SkinImage *)Heap_Lock(item))->leaf = node;
    Heap_Unlock(item);
    return 1;
}

int leaf_match(CacheNodeType *type, int32_t node, ResourceCacheKey *key)
{
    CacheNodeBody body = body_of(type->cache, node);
    // By size, the leaf's range must contain the key's whole range: a leaf of 10 to 20 matches 12
    // to 18 but not 15 to 25. The other two modes compare handles and ignore sizes.
    switch (key->mode) {
    case CACHE_MATCH_ITEM:
    case CACHE_MATCH_EXACT: return (HeapHandle)body.c == key->item;
    case CACHE_MATCH_SIZE: return key->smallest >= body.a && key->largest <= body.b;
    default: return 0;
    }
}

// The leaf owns its image, so destroying the node frees it. The handle is cleared in the stored
// body first, so the tree no longer names the image while it is being freed and a repeated call
// does nothing.
void leaf_destroy(CacheNodeType *type, int32_t node)
{
    CacheNodeBody body = body_of(type->cache, node);
    auto item = (HeapHandle)body.c;
    if (!item)
        return;
    body.c = 0;
    set_body(type->cache, node, body);
    SkinImage_Free(item);
}

// Frees what a node owns through its destroy operation, else its release.
void clean_up(ResourceCache *cache, int32_t node)
{
    CacheNodeBody body = body_of(cache, node);
    if (!body.type)
        return;
    if (body.type->destroy)
        body.type->destroy(body.type, node);
    else if (body.type->release)
        body.type->release(body.type, node);
}

// Run for nodes when the whole tree is freed. Parents are not told through forget_child, as their
// indexes go too.
void free_node_callback(IdTree *, int32_t id, void *argument) { clean_up((ResourceCache *)argument, id); }

void free_types(ResourceCache *cache)
{
    for (CacheNodeType *&type : cache->types) {
        Heap_Free(type);
        type = nullptr;
    }
}

void free_tree(ResourceCache *cache)
{
    if (!cache->tree.pages.table)
        return;
    HandleArray_FreeAll(&cache->tree.pages);
    Heap_Free(cache->tree.pages.table);
    cache->tree.pages.table = nullptr;
}

// Fills in the operations for one level. Slots left null mean the level lacks that operation, and
// callers test for this. The type keeps a pointer to the cache, so the cache must stay at the same
// address while it is in use.
void ResourceCache_InitNodeType(ResourceCache *cache, CacheNodeType *type, uint32_t level)
{
    Mem_Set(type, 0, (int32_t)sizeof *type);
    type->level = level;
    type->cache = cache;
    switch (level) {
    case CACHE_ROOT:
        type->find_child = shared_find_child;
        type->make_child = root_make_child;
        break;
    case CACHE_SECTION:
        type->match = section_match;
        type->make_child = section_make_child;
        type->note_child = section_note_child;
        type->find_indexed = section_find_indexed;
        type->forget_child = section_forget_child;
        type->release = section_release;
        type->find_child = shared_find_child;
        break;
    case CACHE_STATE:
        type->match = state_match;
        type->make_child = state_make_child;
        type->find_child = shared_find_child;
        break;
    // This level has its own search because its leaves can also be chosen by nearest size, which
    // shared_find_child cannot do.
    case CACHE_INDEX:
        type->match = index_match;
        type->make_child = index_make_child;
        type->find_child = index_find_child;
        break;
    // A leaf has neither find_child nor make_child, so both descents end here.
    default:
        type->get = leaf_get;
        type->put = leaf_put;
        type->match = leaf_match;
        type->destroy = leaf_destroy;
        break;
    }
}

int has_children(ResourceCache *cache, int32_t node) { return IdTree_Links(&cache->tree, node).first_child != 0; }

// Unlinks a node, frees what it owns and its block, telling its parent.
void delete_node(ResourceCache *cache, int32_t node)
{
    // The parent is told while the node still exists, so its index drops the id before the block
    // is released.
    int32_t parent = IdTree_Links(&cache->tree, node).parent;
    if (parent) {
        CacheNodeBody up = body_of(cache, parent);
        if (up.type && up.type->forget_child)
            up.type->forget_child(up.type, parent, node);
    }
    // Only this node is cleaned up, not its descendants, whose images or indexes would be left
    // unfreed. Callers therefore pass nodes without children.
    clean_up(cache, node);
    IdTree_FreeSubtree(&cache->tree, node);
}

void collect(ResourceCache *cache, int32_t node, HeapHandle *out, int32_t max, int32_t *count)
{
    CacheNodeBody body = body_of(cache, node);
    if (body.type && body.type->level == CACHE_LEAF) {
        if (*count < max)
            out[*count] = (HeapHandle)body.c;
        // Counting goes on past max, so the total tells the caller how much room is needed; with
        // max 0 nothing is written to out.
        ++*count;
        return;
    }
    for (int32_t child = IdTree_Links(&cache->tree, node).first_child; child;
         child = IdTree_Links(&cache->tree, child).next)
        collect(cache, child, out, max, count);
}

// Checks a subtree: each node must have its level's type, and each leaf an image that points back
// to it, no children and an ordered size range. Leaves return before the recursion, so level stays
// within the types array.
int check_node(ResourceCache *cache, int32_t node, uint32_t level)
{
    CacheNodeBody body = body_of(cache, node);
    if (body.type != cache->types[level])
        return 0;
    if (level == CACHE_LEAF) {
        auto item = (HeapHandle)body.c;
        if (!item || has_children(cache, node) || body.a > body.b)
            return 0;
        int32_t leaf = ((SkinImage *)Heap_Lock(item))->leaf;
        Heap_Unlock(item);
        return leaf == node;
    }
    // Each filled index entry must name a child of this section with that very state. An empty
    // entry is no error, since lookups then fall back to matching.
    if (level == CACHE_SECTION && body.c) {
        auto *ids = (int32_t *)Heap_Lock((HeapHandle)body.c);
        int sound = 1;
        for (int32_t state = 0; state < body.b && sound; state++)
            sound = !ids[state] || (IdTree_Links(&cache->tree, ids[state]).parent == node &&
                                    body_of(cache, ids[state]).a == state);
        Heap_Unlock((HeapHandle)body.c);
        if (!sound)
            return 0;
    }
    for (int32_t child = IdTree_Links(&cache->tree, node).first_child; child;
         child = IdTree_Links(&cache->tree, child).next)
        if (!check_node(cache, child, level + 1))
            return 0;
    return 1;
}

} // namespace

int ResourceCache_Init(ResourceCache *cache)
{
    Mem_Set(cache, 0, (int32_t)sizeof *cache);
    if (!IdTree_Init(&cache->tree))
        return 0;
    for (uint32_t level = 0; level < CACHE_LEVELS; level++) {
        cache->types[level] = (CacheNodeType *)Heap_Alloc((int64_t)sizeof(CacheNodeType));
        if (!cache->types[level]) {
            free_types(cache);
            free_tree(cache);
            return 0;
        }
        ResourceCache_InitNodeType(cache, cache->types[level], level);
    }
    int32_t root = IdTree_NewNode(&cache->tree, (int32_t)sizeof(CacheNodeBody));
    if (!root) {
        free_types(cache);
        free_tree(cache);
        return 0;
    }
    CacheNodeBody body = {cache->types[CACHE_ROOT], 0, 0, 0};
    set_body(cache, root, body);
    cache->tree.root = root;
    // Set last, so a cache whose setup failed counts as empty for ResourceCache_Free and the other
    // calls that test ready.
    cache->ready = 1;
    return 1;
}

void ResourceCache_Free(ResourceCache *cache)
{
    if (!cache->ready)
        return;
    if (cache->tree.root)
        IdTree_FreeSubtreeWith(&cache->tree, cache->tree.root, free_node_callback, cache);
    free_tree(cache);
    // The types must outlast the nodes, because cleaning up a node calls through the type pointer
    // in its body.
    free_types(cache);
    cache->ready = 0;
}

// Works down one level per call: the node's put operation may finish the job, otherwise a fitting
// child is found or made and the insert goes on there. On success the leaf owns key->item; on
// failure the caller still does.
int ResourceCache_Insert(ResourceCache *cache, ResourceCacheKey *key, int32_t nodeId)
{
    key->node = nodeId;
    CacheNodeBody body = body_of(cache, nodeId);
    CacheNodeType *type = body.type;
    if (!type)
        return 0;
    if (type->put && type->put(type, nodeId, key))
        return 1;
    if (type->level >= CACHE_LEAF)
        return 0;
    int32_t child = type->find_child ? type->find_child(type, nodeId, key) : 0;
    if (!child) {
        child = IdTree_NewNode(&cache->tree, (int32_t)sizeof(CacheNodeBody));
        if (!child)
            return 0;
        CacheNodeBody made_body = {};
        if (!type->make_child || !type->make_child(type, &made_body, key)) {
            // The node is not linked yet and owns nothing, so freeing its block is enough.
            IdTree_FreeBlock(&cache->tree, child);
            return 0;
        }
        // The body must be stored before note_child runs, because the section reads the child's
        // state from it.
        set_body(cache, child, made_body);
        IdTree_InsertBefore(&cache->tree, nodeId, 0, child);
        key->node = child;
        if (type->note_child)
            type->note_child(type, nodeId, child);
    }
    if (ResourceCache_Insert(cache, key, child))
        return 1;
    // Undoes a failed insert from the bottom up. With a null item, a new section, state and index
    // are made before index_make_child refuses; then index, state and section are deleted in turn
    // as each is found childless. Nodes with other children stay.
    if (!has_children(cache, child)) {
        // Leave the tree as it was: the leaf's item stays the caller's.
        CacheNodeBody child_body = body_of(cache, child);
        if (child_body.type && child_body.type->level == CACHE_LEAF) {
            child_body.c = 0;
            set_body(cache, child, child_body);
        }
        delete_node(cache, child);
    }
    return 0;
}

// Follows one path down without backtracking, from section to state to index to leaf. key->node is
// left at the last node reached, and key->item is set only when a leaf is reached. The depth limit
// ends the walk after one node per level.
int ResourceCache_Find(ResourceCache *cache, ResourceCacheKey *key, int32_t nodeId)
{
    for (int32_t node = nodeId, depth = 0; node && depth < CACHE_LEVELS; depth++) {
        key->node = node;
        CacheNodeBody body = body_of(cache, node);
        if (!body.type)
            return 0;
        if (body.type->get && body.type->get(body.type, node, key))
            return key->item != nullptr;
        node = body.type->find_child ? body.type->find_child(body.type, node, key) : 0;
    }
    return 0;
}

// Also frees the image, through leaf_destroy, so the caller must not use key->item after a
// successful removal.
void ResourceCache_RemoveItem(ResourceCache *cache, ResourceCacheKey *key)
{
    if (!cache->ready || key->mode != CACHE_MATCH_EXACT || !key->item)
        return;
    int32_t leaf = ((SkinImage *)Heap_Lock(key->item))->leaf;
    Heap_Unlock(key->item);
    // The id stored in the image is trusted only if that node is a leaf holding this same item;
    // otherwise another image's node could be deleted.
    CacheNodeBody body = body_of(cache, leaf);
    if (!leaf || !body.type || body.type->level != CACHE_LEAF || (HeapHandle)body.c != key->item)
        return;
    int32_t node = leaf;
    // Ancestors left empty go as well. Removing a section's last image deletes leaf, index, state
    // and section, while the root stays for later inserts. The parent is read first, as the links
    // are gone after the deletion.
    while (node && node != cache->tree.root && !has_children(cache, node)) {
        int32_t parent = IdTree_Links(&cache->tree, node).parent;
        delete_node(cache, node);
        node = parent;
    }
}

int32_t ResourceCache_Items(ResourceCache *cache, HeapHandle *out, int32_t max)
{
    int32_t count = 0;
    if (cache->ready && cache->tree.root)
        collect(cache, cache->tree.root, out, max, &count);
    return count;
}

int32_t ResourceCache_IndexCapacity(ResourceCache *cache, int32_t section)
{
    if (!cache->ready)
        return 0;
    ResourceCacheKey key = {};
    key.section = section;
    CacheNodeType *root = cache->types[CACHE_ROOT];
    int32_t node = root->find_child(root, cache->tree.root, &key);
    if (!node)
        return 0;
    CacheNodeBody body = body_of(cache, node);
    // Without an index, b is just the capacity from the inserting key, so 0 is reported.
    return body.c ? body.b : 0;
}

int ResourceCache_Check(ResourceCache *cache)
{
    // A cache that is not set up has nothing to check and passes.
    if (!cache->ready)
        return 1;
    return cache->tree.root && check_node(cache, cache->tree.root, CACHE_ROOT);
}
