// heap_record.cpp: typed records under owner nodes of the record tree.
//
// An owner is an empty node; its records are its children, each a node
// whose body starts with a HeapRecord header. The tree's pages are locked
// only while one operation reads or writes a node. Walks read the next
// sibling before they act on a child, since acting may unlink or free it.
#include "engine/core/heap_record.h"

#include <cassert>
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/core/browser_window.h"
#include "engine/core/engine_context.h"
#include "engine/core/tree_nodes.h"

// Copies just the common header out of the node, so it works on a record of any type, and the
// caller's copy stays usable after the node is moved or freed.
static void read_header(IdTree *tree, int32_t id, HeapRecord *header)
{
    Node_Read(tree, id, header, sizeof *header);
}

// Scans the owner's children in order and returns the first of the kind, or 0 when there is none;
// HeapRecord_Set keeps one record per kind by calling this first.
int32_t HeapRecord_Find(IdTree *tree, uint32_t kind, int32_t owner)
{
    for (int32_t id = Node_FirstChild(tree, owner); id; id = Node_NextSibling(tree, id)) {
        HeapRecord header;
        read_header(tree, id, &header);
        if (header.kind == kind)
            return id;
    }
    return 0;
}

// The bytes are copied as they are, so references held by the record pass to the node and are
// given back by its release function; the caller must not drop them again after success.
int32_t HeapRecord_Set(IdTree *tree, const HeapRecord *record, int32_t size, int32_t owner)
{
    assert(size >= (int32_t)sizeof(HeapRecord));
    int32_t old = HeapRecord_Find(tree, record->kind, owner);
    // The old record goes before the new node is requested, so when 0 is returned the owner has no
    // record of this kind left.
    if (old)
        HeapRecord_Free(tree, old);
    int32_t id = IdTree_NewNode(tree, size);
    if (!id)
        return 0;
    Node_Write(tree, id, record, size);
    Node_Append(tree, owner, id);
    return id;
}

void HeapRecord_Free(IdTree *tree, int32_t id)
{
    NodeBody locked;
    HeapRecord *record = (HeapRecord *)NodeBody_Lock(tree, id, &locked);
    // The release function gets a pointer into the locked body, so it must run before the unlock
    // and before the node is freed.
    if (record->release)
        record->release(record);
    NodeBody_Unlock(&locked);
    IdTree_FreeSubtree(tree, id);
}

// Empties the owner but leaves the owner node itself, which the caller still has to free.
void HeapRecord_FreeAll(IdTree *tree, int32_t owner)
{
    int32_t id = Node_FirstChild(tree, owner);
    while (id) {
        int32_t next = Node_NextSibling(tree, id);
        HeapRecord_Free(tree, id);
        id = next;
    }
}

// Makes the copy of one record; 0 when the node cannot be had or the copy
// function fails (the new node is then freed without its release).
static int32_t copy_record(IdTree *tree, int32_t source)
{
    HeapRecord header;
    read_header(tree, source, &header);
    int32_t id = IdTree_NewNode(tree, header.size);
    if (!id)
        return 0;
    NodeBody from, to;
    HeapRecord *src = (HeapRecord *)NodeBody_Lock(tree, source, &from);
    HeapRecord *dst = (HeapRecord *)NodeBody_Lock(tree, id, &to);
    int ok = 1;
    // A copy function has to fill the whole new body, header included; without one the bytes are
    // duplicated and no reference is counted.
    if (header.copy)
        ok = header.copy(src, dst) != 0;
    else
        std::memcpy(dst, src, (size_t)header.size);
    NodeBody_Unlock(&to);
    NodeBody_Unlock(&from);
    if (!ok) {
        IdTree_FreeSubtree(tree, id);
        return 0;
    }
    return id;
}

// All or nothing: returns a new owner with copies in the same order, or 0. An owner without
// matching records gives an empty clone, not 0.
int32_t HeapRecord_CloneAllIn(IdTree *tree, int32_t owner, int filter)
{
    int32_t clone = IdTree_NewNode(tree, 1);
    if (!clone)
        return 0;
    for (int32_t id = Node_FirstChild(tree, owner); id; id = Node_NextSibling(tree, id)) {
        HeapRecord header;
        read_header(tree, id, &header);
        // The flags are compared as a whole, so a record with any further bit set is left out too.
        if (filter && header.flags != HEAP_RECORD_CLONED)
            continue;
        int32_t copy = copy_record(tree, id);
        if (!copy) {
            // The copies already made go through their release functions first, since freeing the
            // subtree alone would not run them.
            HeapRecord_FreeAll(tree, clone);
            IdTree_FreeSubtree(tree, clone);
            return 0;
        }
        Node_Append(tree, clone, copy);
    }
    return clone;
}

static IdTree *record_tree(DocumentFrame *frame) { return &frame->window->context->tree; }

int32_t HeapRecord_CloneAll(DocumentFrame *frame, int32_t owner, int filter)
{
    return HeapRecord_CloneAllIn(record_tree(frame), owner, filter);
}

// Relinks the nodes, so ids stay valid and nothing is copied. With kinds 1 and 2 moving to an
// owner that has 2, replace frees the target's 2 and moves both; otherwise 1 moves and 2 stays
// behind. The owners must differ, or replace would free the very record being moved.
void HeapRecord_MoveAllIn(IdTree *tree, int32_t from_owner, int32_t to_owner, int replace)
{
    int32_t id = Node_FirstChild(tree, from_owner);
    while (id) {
        int32_t next = Node_NextSibling(tree, id);
        HeapRecord header;
        read_header(tree, id, &header);
        int32_t present = HeapRecord_Find(tree, header.kind, to_owner);
        if (present && replace)
            HeapRecord_Free(tree, present);
        if (!present || replace)
            Node_Append(tree, to_owner, id);
        id = next;
    }
}

void HeapRecord_MoveAll(DocumentFrame *frame, int32_t from_owner, int32_t to_owner, int replace)
{
    HeapRecord_MoveAllIn(record_tree(frame), from_owner, to_owner, replace);
}

// The count is the first 32-bit word of the body, so this is for counted nodes, not for those
// starting with a HeapRecord header.
void HeapRecord_AddRef(IdTree *tree, int32_t id)
{
    NodeBody locked;
    int32_t *count = (int32_t *)NodeBody_Lock(tree, id, &locked);
    ++*count;
    NodeBody_Unlock(&locked);
}

void HeapRecord_Release(IdTree *tree, int32_t id)
{
    NodeBody locked;
    int32_t *count = (int32_t *)NodeBody_Lock(tree, id, &locked);
    int32_t left = --*count;
    NodeBody_Unlock(&locked);
    // With a count of 2 the first release leaves 1 and returns; the second reaches 0 and takes the
    // entries down.
    if (left > 0)
        return;
    int32_t entry_id = Node_FirstChild(tree, id);
    while (entry_id) {
        int32_t next = Node_NextSibling(tree, entry_id);
        CountedRecordEntry entry;
        Node_Read(tree, entry_id, &entry, sizeof entry);
        if (entry.atom)
            Atom_AddRef(entry.atom, -1);
        // Works from the stack copy with no body locked here, while the entry is still in the
        // tree; the callback must not free the next sibling, whose id is already held.
        if (entry.callback)
            entry.callback(tree, entry.argument1, entry.argument2);
        IdTree_FreeSubtree(tree, entry_id);
        entry_id = next;
    }
    IdTree_FreeSubtree(tree, id);
}

// A null source gives an all-zero record, so callers can pass on an optional origin unchecked.
void OriginRecord_Copy(OriginRecord *destination, const OriginRecord *source)
{
    if (source)
        std::memcpy(destination, source, sizeof *destination);
    else
        std::memset(destination, 0, sizeof *destination);
}

static void release_javascript_url(HeapRecord *record)
{
    JavascriptUrlRecord *r = (JavascriptUrlRecord *)record;
    if (r->url)
        Atom_AddRef(r->url, -1);
    // Clearing the field keeps a second call from dropping the reference twice.
    r->url = nullptr;
}

// Takes its own reference on the URL, which release_javascript_url gives back, so the caller keeps
// its own.
void JavascriptUrlRecord_Init(JavascriptUrlRecord *record, HeapHandle url, const OriginRecord *origin,
                              int32_t charset)
{
    std::memset(record, 0, sizeof *record);
    record->head.kind = HEAP_RECORD_JAVASCRIPT_URL;
    record->head.release = release_javascript_url;
    // copy_record sizes the new node and its byte copy from this field, so it must cover the full
    // record, not just the header.
    record->head.size = (int16_t)sizeof *record;
    if (url)
        Atom_AddRef(url, 1);
    record->url = url;
    OriginRecord_Copy(&record->origin, origin);
    record->charset = charset;
}
