// resource_cache.h: the tree that holds the skin images of a widget system.
//
// A small tree in movable memory (IdTree) with five levels: the root,
// skin sections, states, image indexes, and leaves that each hold one
// SkinImage and the sizes it serves. What each level does is a table of
// operations (CacheNodeType), so that a lookup walks a fixed key path;
// the index level picks among its leaves by the nearest size, and each
// section keeps a direct index from state to node.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"

struct ResourceCache;
struct CacheNodeType;

enum : int32_t { CACHE_LEVELS = 5, CACHE_ROOT = 0, CACHE_SECTION = 1, CACHE_STATE = 2, CACHE_INDEX = 3,
                 CACHE_LEAF = 4 };
// How a key matches leaves: 0 and 1 the leaf holding the key's item, 2 by size.
enum : int32_t { CACHE_MATCH_ITEM = 0, CACHE_MATCH_EXACT = 1, CACHE_MATCH_SIZE = 2 };
// The state index of a section starts with room for this many states.
enum : int32_t { CACHE_STATE_INDEX_START = 119 };

// The record that walks the tree.
struct ResourceCacheKey {
    ResourceCache *cache;
    int32_t mode;       // CACHE_MATCH_*
    int32_t section;
    int32_t capacity;   // state index room of a new section node
    int32_t state;
    int32_t index;
    int32_t smallest, largest;
    int32_t node;       // set by the walk
    HeapHandle item;    // the result of a find; the item to add
};

// Every node's body: its level's operations, then three words.
struct CacheNodeBody {
    CacheNodeType *type;
    int32_t a, b;
    intptr_t c;
};

struct CacheNodeType {
    int (*get)(CacheNodeType *type, int32_t node, ResourceCacheKey *key);
    int (*put)(CacheNodeType *type, int32_t node, ResourceCacheKey *key);
    int32_t (*find_child)(CacheNodeType *type, int32_t node, ResourceCacheKey *key);
    int (*make_child)(CacheNodeType *type, CacheNodeBody *child, ResourceCacheKey *key);
    int (*match)(CacheNodeType *type, int32_t node, ResourceCacheKey *key);
    void (*note_child)(CacheNodeType *type, int32_t node, int32_t child);
    int32_t (*find_indexed)(CacheNodeType *type, int32_t node, ResourceCacheKey *key);
    void (*forget_child)(CacheNodeType *type, int32_t node, int32_t child);
    void (*destroy)(CacheNodeType *type, int32_t node);
    void (*release)(CacheNodeType *type, int32_t node);
    uint32_t level;
    ResourceCache *cache;
};

struct ResourceCache {
    IdTree tree;
    uint32_t ready;
    CacheNodeType *types[CACHE_LEVELS];
};

// 1, or 0 with nothing kept.
int ResourceCache_Init(ResourceCache *cache);
// Frees every node (the leaves' items with them) and the tree.
void ResourceCache_Free(ResourceCache *cache);
// Adds the key's item along its path from nodeId (the root), making the
// nodes missing. 1, or 0 with the tree as it was.
int ResourceCache_Insert(ResourceCache *cache, ResourceCacheKey *key, int32_t nodeId);
// 1 with the key's item set when a leaf serves the key.
int ResourceCache_Find(ResourceCache *cache, ResourceCacheKey *key, int32_t nodeId);
// Deletes the leaf of the key's item (mode 1) and every ancestor left
// without children; the item is freed with its leaf.
void ResourceCache_RemoveItem(ResourceCache *cache, ResourceCacheKey *key);
// The items of the leaves in tree order: up to max into out; how many.
int32_t ResourceCache_Items(ResourceCache *cache, HeapHandle *out, int32_t max);
// Room of a section's state index (0 without one or without the section).
int32_t ResourceCache_IndexCapacity(ResourceCache *cache, int32_t section);
// Checks the tree: levels follow each other, every section's index names
// only its children under their states, every item names its leaf. 1 when
// sound.
int ResourceCache_Check(ResourceCache *cache);
