// part_store.h: part stores, the resource objects that serve loads from
// parts the engine already holds (an archive's parts, a saved page's
// resources, a document kept for the session history).
//
// A PartStore is a ResourceObject with two lists of entries in an IdTree
// of its owner: list 0 holds the parts, list 1 the owner's other entries
// (requests waiting for a part, the root being loaded). An entry's body is
// a copy of bytes the owner gives; its first word is the LoadJob that
// serves it (or null), of which the entry holds one holder reference.
// Entries keep the order they were added in; positions count from 0 in
// list 0.
//
// What differs between kinds of stores is in their PartStoreOwner, one per
// kind: the loader and tree the entries live in, the part scheme handler
// their jobs run on, and the operations that find a part's job, serve its
// bytes, stop, and say where the parts came from. The owner's ops record
// (the ResourceOps every store of the owner points to) is filled by
// PartStoreOwner_Init; a store lives until its last reference goes, when
// the owner's destroy releases what it holds.
//
// A part job runs on the part scheme handler: each step asks the owner to
// serve the part's bytes into the job's stream.
#pragma once

#include <cstdint>

#include "engine/base/id_tree.h"
#include "engine/net/loader.h"
#include "engine/net/resource_object.h"

struct PartStore;

// Owner flags.
enum : uint32_t {
    PART_SERVE_TOP_LEVEL = 0x1,          // also serve requests with REQUEST_TOP_LEVEL
    PART_MISSING_FALLS_BACK = 0x2,       // a missing part falls back instead of failing
    PART_DOCUMENT_STORE = 0x4,           // the document part store's flag word
};

// Kind tags of stores.
enum : int32_t {
    PART_STORE_ARCHIVE = 1,
    PART_STORE_DOCUMENT = 3,
};

enum : int32_t {
    PART_JOB_STATUS = 7,                 // the status code of a part job
    PART_TYPE_NOT_YET_KNOWN = 109,       // stream type of a root whose part is not known yet
};

// The operations of one kind of store. `ops` comes first: a store's
// ResourceHeader points to it.
struct PartStoreOwner {
    ResourceOps ops;                      // filled by PartStoreOwner_Init
    ResourceLoader *loader;               // makes the stores' handles and jobs
    IdTree *tree;                         // holds the entries of every store of this owner
    int32_t kind;                         // PART_STORE_*
    const SchemeHandlerOps *part_handler; // the handler part jobs run on (PartHandler_Ops, or the owner's)
    const ResourceOps *request_ops;       // the owner's remembered-request objects, or null
    // The job for a request (null: the default part): 0 with one more holder
    // reference, or a negative code. Null: stores of the owner find nothing (-1).
    int (*find_job)(PartStore *store, LoadRequest *request, LoadJob **job_out);
    // Releases everything the store holds; must be set.
    void (*destroy)(PartStore *store);
    // Told before an entry goes, with its list (0 or 1); may be null.
    void (*entry_removed)(PartStore *store, int32_t entry, int32_t list);
    // Delivers a part's bytes into the job's stream: 0 (the job's done flag
    // says whether all came), -2 not arrived yet, -5 no such part (setting
    // PART_JOB_FALLS_BACK in the job's flags to fall back), another code.
    int (*serve)(PartStore *store, LoadJob *job, int flag);
    void (*stop)(PartStore *store);       // the loads the store serves are stopped; may be null
    // The source's URL and certificates: 0 with both, nonzero none; may be null.
    int (*part_lookup)(PartStore *store, Atom *url_out, CertList **certificates_out);
    uint32_t flags;                       // PART_SERVE_TOP_LEVEL | PART_MISSING_FALLS_BACK ...
    // The date of the store's parts: 1 with *date_out (zero: none). Null:
    // the owner keeps no dates.
    int (*part_date)(PartStore *store, DateTime *date_out);
    // 1 when the URL text names the same resource as the Atom (the owner's
    // own comparison); null: Url_Compare over every component.
    int (*compare_url)(const PartStoreOwner *owner, Atom url, const char *text, int32_t length);
};

// A job state bit the serve operation sets for a missing part that falls back.
constexpr uint32_t PART_JOB_FALLS_BACK = 0x200;

// The record of a store; an owner may append fields after these.
struct PartStore {
    ResourceHeader header;    // ops = &owner->ops; owner = self (the store owns its parts)
    HeapHandle self;          // the store's own handle (handed to part jobs)
    int32_t list_head[2];     // IdTree nodes whose children are the entries
    int32_t list_count[2];    // entries in each list
};

inline const PartStoreOwner *PartStore_Owner(const PartStore *store)
{
    return (const PartStoreOwner *)store->header.ops;
}

// Fills the owner's ops record with the part-store operations.
void PartStoreOwner_Init(PartStoreOwner *owner);

// A new store of `size` bytes (at least a PartStore) with one reference,
// or null. The record is set up by PartStore_Init.
ResourceObject PartStore_Create(PartStoreOwner *owner, int32_t size);
// Sets ops, one reference and the two list heads: 1, or 0 when a head
// cannot be made (nothing kept then).
[[nodiscard]] int PartStore_Init(PartStore *store, HeapHandle self, PartStoreOwner *owner);
// Removes every entry of list 0 from first to last and frees its head,
// then the same for list 1.
void PartStore_Clear(PartStore *store);

// A new entry holding a copy of `size` bytes (at least one pointer: the
// first word is its job, whose reference passes to the entry), appended to
// the list: its id, or 0 out of memory (nothing taken then).
int32_t PartStore_Add(PartStore *store, const void *bytes, int32_t size, int32_t list);
// Tells the owner, drops the entry's job reference and frees the entry; a
// node under neither head is only freed.
void PartStore_Remove(PartStore *store, int32_t entry);
// The entry at position n of list 0, or 0.
int32_t PartStore_GetAt(PartStore *store, int32_t n);
// The position of the entry in list 0, or -1.
int32_t PartStore_IndexOf(PartStore *store, int32_t entry);
// The entry after / before this one in its list, or 0.
int32_t PartStore_Next(PartStore *store, int32_t entry);
int32_t PartStore_Previous(PartStore *store, int32_t entry);
// The entry's job (no reference added), or null.
LoadJob *PartStore_JobOf(PartStore *store, int32_t entry);
// Copies up to size bytes of the entry's body out.
void PartStore_GetEntry(PartStore *store, int32_t entry, void *out, int32_t size);
// Writes size bytes over the start of the entry's body (the job word
// included: the caller keeps its reference right).
void PartStore_SetEntry(PartStore *store, int32_t entry, const void *bytes, int32_t size);

typedef int (*PartStorePredicate)(PartStore *store, int32_t entry, const void *body, void *context);
// The first entry of the list from `start` (0: the list's first) for which
// the predicate answers 1, or 0.
int32_t PartStore_Find(PartStore *store, int32_t start, PartStorePredicate predicate, void *context,
                       int32_t list);
// Predicate: 1 when the entry's job URL equals the Atom given as context
// in every component.
int PartStore_MatchUrl(PartStore *store, int32_t entry, const void *body, void *context);

// A new part job for the request (none: an empty URL) on the owner's part
// handler, queued with the loader: 0 with *job_out (one reference, the
// caller's), or -6 (nothing left behind).
int PartStore_StartPart(PartStore *store, LoadRequest *request, LoadJob **job_out);
// The waiting entry's job replaces the part entry's; the waiting entry goes.
void PartStore_ReplaceJob(PartStore *store, int32_t waiting, int32_t part);
// The first entry of list 1 when its job's stream has type
// PART_TYPE_NOT_YET_KNOWN, else 0.
int32_t PartStore_FindRoot(PartStore *store);
// PartStore_FindRoot, or a new root: a part job for the empty URL with
// stream type PART_TYPE_NOT_YET_KNOWN, in a one-word entry placed first in
// list 1. Its id, or 0 on failure.
int32_t PartStore_LoadStart(PartStore *store);

// The part scheme handler's operations (create, free, step).
extern const SchemeHandlerOps PartHandler_Ops;

// ---- The document part store ----

// Entries are one-word records {job}. A request finds the list-0 entry
// whose job URL equals the request's; no request the current entry, else
// the first.
struct DocStore {
    PartStore store;
    int32_t current;          // the entry the store shows now, 0 none
};
// Fills an owner record (kept by the caller as long as its stores live)
// for document stores of the loader, with entries in the tree.
void DocStore_InitOwner(PartStoreOwner *owner, ResourceLoader *loader, IdTree *tree);
// A new document store of that owner, or null.
ResourceObject DocStore_Create(PartStoreOwner *owner);
// The document owner's part-date slot: a stored document has no date of
// its own: *date_out zero, 1.
int DocStore_NoExtra(PartStore *store, DateTime *date_out);
