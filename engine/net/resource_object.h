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

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"

struct CertList;
struct LoadHandle;
struct LoadJob;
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
    // none): 0, -5 no such part, -6 memory. Used when find_job is empty.
    int (*open_part)(ResourceHeader *record, LoadRequest *request, LoadHandle **handle_out);
    // Stores of parts (part_store.h): the job that serves the request, or
    // with an entry id that entry's job: 0 with one more holder reference in
    // *job_out, or a negative code (-5 no such part).
    int (*find_job)(ResourceHeader *record, LoadRequest *request, intptr_t entry, LoadJob **job_out);
    // The URL of the source the parts came from and its certificates (an
    // archived https page): 0 with both (no references added), nonzero
    // when there is none.
    int (*part_lookup)(ResourceHeader *record, Atom *url_out, CertList **certificates_out);
    // The URL under which the object holds the request's URL (an alias, such
    // as the Content-Location of the part a "cid:" URL names): 0 with a new
    // reference in *url_out, nonzero when it holds none.
    int (*lookup_url)(ResourceHeader *record, const LoadRequest *request, Atom *url_out);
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
// 1 when the object serves parts to requests (it has find_job).
int Resource_ServesParts(ResourceObject object);
// The source URL and certificates behind the object's parts (see
// part_lookup): 0 with both, nonzero when there are none.
int Resource_LookupPart(ResourceObject object, Atom *url_out, CertList **certificates_out);
// The object's alias for the request's URL (see lookup_url): 0 with a new
// reference in *url_out, nonzero when there is none.
int Resource_LookupUrl(ResourceObject object, const LoadRequest *request, Atom *url_out);
// 1 when the handle's bytes come from an archive (a store whose source
// names itself through part_lookup), with the archive's URL in *url_out
// (no reference added; valid while the handle lives); 0 otherwise. A page
// from an archive takes the archive's origin and cookies: the URL its
// parts claim is only a name inside the archive.
int LoadHandle_ArchiveSource(const LoadHandle *handle, Atom *url_out);
// A reusable copy of a document object: 0 with *out, -6, or another code
// (-8 when the object cannot make one).
int Resource_Snapshot(ResourceObject object, ResourceObject *out);
// The object from which a snapshot's document opens again: 0 with *out,
// or nonzero (-8 when the snapshot cannot).
int Resource_Reopen(ResourceObject snapshot, ResourceObject *out);
// A handle for the request, holding one reference on the object: the job
// of the entry (an entry id), or the one find_job gives for the request
// (entry 0); without find_job, open_part makes the handle. 0, -5 when
// there is no such part, -1 when the object serves no parts, -6 when the
// handle cannot be made.
int Resource_OpenPart(ResourceObject object, LoadRequest *request, intptr_t entry,
                      LoadHandle **handle_out);
