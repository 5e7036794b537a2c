// resource_object.h: resource objects, the shared records behind archive
// parts, multipart stores and document snapshots.
//
// A ResourceObject is a HeapHandle whose record starts with a
// ResourceHeader {operations, reference count, owner}. The operations
// table says what the object can do; any slot may be empty. The owner is
// the handle of the store that owns the object (parts of an archive) and
// empty for objects of their own, such as document snapshots.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

struct LoadHandle;
struct LoadRequest;
struct ResourceOps;

typedef HeapHandle ResourceObject;

struct ResourceHeader {
    const ResourceOps *ops;
    int32_t references;
    HeapHandle owner;          // the owning store, or 0
};

// The snapshot operation of a document object: *out gets a new object
// holding a reusable copy of the document; 0, -6 (memory) or another code
// when the document cannot be copied.
struct ResourceSnapshotOp {
    intptr_t word;
    int (*take)(const ResourceSnapshotOp *op, ResourceHeader *record, ResourceObject *out);
};

struct ResourceOps {
    // Nonzero when the two records (same table) stand for the same thing.
    int (*equal)(ResourceHeader *a, ResourceHeader *b, const ResourceOps *ops);
    // Snapshots: *out gets an object from which the document opens again
    // (flag 1); 0, or nonzero on failure.
    int (*reopen)(ResourceHeader *record, ResourceObject *out, int flag);
    // Runs when Resource_ReleaseFinal drops the last reference.
    void (*cleanup)(ResourceHeader *record);
    const ResourceSnapshotOp *snapshot;   // document objects, or null
    // Runs when Resource_Release drops the last reference.
    void (*destroy)(ResourceHeader *record);
    void (*stop)(ResourceHeader *record);
    // A new handle for the job that serves the request (the root part for
    // none): 0, -5 no such part, -6 memory.
    int (*open_part)(ResourceHeader *record, LoadRequest *request, LoadHandle **handle_out);
};

// A new object of `size` bytes (at least the header), one reference, no
// owner, the rest zero; 0 when out of memory.
ResourceObject Resource_Create(const ResourceOps *ops, int32_t size);
ResourceObject Resource_AddRef(ResourceObject object);
void Resource_Release(ResourceObject object);
void Resource_ReleaseFinal(ResourceObject object);
void Resource_Stop(ResourceObject object);
int Resource_Equal(ResourceObject a, ResourceObject b);
HeapHandle Resource_Owner(ResourceObject object);
// A reusable copy of a document object: 0 with *out, -6, or another code
// (-8 when the object cannot make one).
int Resource_Snapshot(ResourceObject object, ResourceObject *out);
// The object from which a snapshot's document opens again: 0 with *out,
// or nonzero (-8 when the snapshot cannot).
int Resource_Reopen(ResourceObject snapshot, ResourceObject *out);
// A handle for the request (entry 0 only), holding one reference on the
// object: 0, -5 or -6.
int Resource_OpenPart(ResourceObject object, LoadRequest *request, intptr_t entry,
                      LoadHandle **handle_out);
