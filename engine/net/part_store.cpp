// part_store.cpp: part stores, the part scheme handler and the document
// part store (see part_store.h).
//
// Invariants: every entry is a child of exactly one list head, and
// list_count[i] is the number of children of list_head[i]; an entry's
// first word is a job it holds one holder reference to, or null.
#include "engine/net/part_store.h"

#include <cassert>

#include "engine/base/status.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"

static const IdTreeLinks *links_of(const IdTreeCursor *cursor) { return (const IdTreeLinks *)cursor->address; }

static void cursor_done(IdTreeCursor *cursor)
{
    if (cursor->page)
        Heap_Unlock(cursor->page);
    cursor->page = nullptr;
}

static IdTree *tree_of(const PartStore *store) { return PartStore_Owner(store)->tree; }

// ---- The ops every store of an owner points to ----

static void store_destroy(ResourceHeader *record)
{
    PartStore *store = (PartStore *)record;
    PartStore_Owner(store)->destroy(store);
}

static void store_stop(ResourceHeader *record)
{
    PartStore *store = (PartStore *)record;
    if (PartStore_Owner(store)->stop)
        PartStore_Owner(store)->stop(store);
}

static int store_find_job(ResourceHeader *record, LoadRequest *request, intptr_t entry, LoadJob **job_out)
{
    PartStore *store = (PartStore *)record;
    *job_out = nullptr;
    if (entry) {
        LoadJob *job = PartStore_JobOf(store, (int32_t)entry);
        if (!job)
            return ST_NOT_FOUND;
        job->holders++;
        *job_out = job;
        return ST_OK;
    }
    const PartStoreOwner *owner = PartStore_Owner(store);
    return owner->find_job ? owner->find_job(store, request, job_out) : ST_FAIL;
}

static int store_part_lookup(ResourceHeader *record, Atom *url_out, CertList **certificates_out)
{
    PartStore *store = (PartStore *)record;
    const PartStoreOwner *owner = PartStore_Owner(store);
    return owner->part_lookup ? owner->part_lookup(store, url_out, certificates_out) : ST_NOT_FOUND;
}

void PartStoreOwner_Init(PartStoreOwner *owner)
{
    owner->ops = ResourceOps{};
    owner->ops.destroy = store_destroy;
    owner->ops.stop = store_stop;
    owner->ops.find_job = store_find_job;
    owner->ops.part_lookup = store_part_lookup;
    if (!owner->part_handler)
        owner->part_handler = &PartHandler_Ops;
}

// ---- Life cycle ----

ResourceObject PartStore_Create(PartStoreOwner *owner, int32_t size)
{
    ResourceObject object = Resource_Create(&owner->ops, size < (int32_t)sizeof(PartStore) ? (int32_t)sizeof(PartStore) : size);
    if (!object)
        return nullptr;
    PartStore *store = (PartStore *)Heap_Lock(object);
    int ok = PartStore_Init(store, object, owner);
    Heap_Unlock(object);
    if (!ok) {
        Heap_FreeHandleAndBlock(object);
        return nullptr;
    }
    return object;
}

int PartStore_Init(PartStore *store, HeapHandle self, PartStoreOwner *owner)
{
    store->header.ops = &owner->ops;
    store->header.references = 1;
    store->header.owner = self;
    store->self = self;
    store->list_count[0] = store->list_count[1] = 0;
    store->list_head[0] = IdTree_NewNode(owner->tree, 4);
    store->list_head[1] = store->list_head[0] ? IdTree_NewNode(owner->tree, 4) : 0;
    if (!store->list_head[1]) {
        if (store->list_head[0])
            IdTree_FreeBlock(owner->tree, store->list_head[0]);
        store->list_head[0] = 0;
        return 0;
    }
    return 1;
}

// A copy of the node's links.
static IdTreeLinks links(IdTree *tree, int32_t node)
{
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, node, &cursor);
    IdTreeLinks copy = *links_of(&cursor);
    cursor_done(&cursor);
    return copy;
}

static int32_t first_child(IdTree *tree, int32_t node) { return links(tree, node).first_child; }

void PartStore_Clear(PartStore *store)
{
    for (int32_t list = 0; list < 2; list++) {
        if (!store->list_head[list])
            continue;
        int32_t entry;
        while ((entry = first_child(tree_of(store), store->list_head[list])) != 0)
            PartStore_Remove(store, entry);
        IdTree_FreeBlock(tree_of(store), store->list_head[list]);
        store->list_head[list] = 0;
    }
}

// ---- Entries ----

int32_t PartStore_Add(PartStore *store, const void *bytes, int32_t size, int32_t list)
{
    if (list < 0 || list > 1 || size < (int32_t)sizeof(LoadJob *) || !store->list_head[list])
        return 0;
    IdTree *tree = tree_of(store);
    int32_t entry = IdTree_NewNode(tree, size);
    if (!entry)
        return 0;
    IdTreeCursor cursor{};
    Mem_Copy(IdTree_CursorMove(tree, entry, &cursor), bytes, size);
    cursor_done(&cursor);
    IdTree_InsertBefore(tree, store->list_head[list], 0, entry);
    store->list_count[list]++;
    return entry;
}

int32_t PartStore_Next(PartStore *store, int32_t entry)
{
    return entry ? links(tree_of(store), entry).next : 0;
}

int32_t PartStore_Previous(PartStore *store, int32_t entry)
{
    if (!entry)
        return 0;
    IdTreeLinks own = links(tree_of(store), entry);
    // The first child's prev link is the last child.
    return own.parent && first_child(tree_of(store), own.parent) == entry ? 0 : own.prev;
}

LoadJob *PartStore_JobOf(PartStore *store, int32_t entry)
{
    LoadJob *job = nullptr;
    if (entry)
        IdTree_GetData(tree_of(store), entry, (int32_t)sizeof job, &job);
    return job;
}

void PartStore_GetEntry(PartStore *store, int32_t entry, void *out, int32_t size)
{
    IdTree_GetData(tree_of(store), entry, size, out);
}

void PartStore_SetEntry(PartStore *store, int32_t entry, const void *bytes, int32_t size)
{
    IdTree_SetData(tree_of(store), entry, size, bytes);
}

void PartStore_Remove(PartStore *store, int32_t entry)
{
    IdTree *tree = tree_of(store);
    int32_t parent = links(tree, entry).parent;
    int32_t list = parent && parent == store->list_head[0] ? 0 : parent && parent == store->list_head[1] ? 1 : -1;
    if (list >= 0) {
        const PartStoreOwner *owner = PartStore_Owner(store);
        if (owner->entry_removed)
            owner->entry_removed(store, entry, list);
        LoadJob *job = PartStore_JobOf(store, entry);
        if (job)
            LoadJob_Release(job, 0);
        store->list_count[list]--;
    }
    IdTree_FreeSubtree(tree, entry);
}

int32_t PartStore_GetAt(PartStore *store, int32_t n)
{
    if (n < 0 || n >= store->list_count[0])
        return 0;
    IdTree *tree = tree_of(store);
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, store->list_head[0], &cursor);
    int32_t entry = links_of(&cursor)->first_child;
    while (entry && n-- > 0) {
        IdTree_CursorMove(tree, entry, &cursor);
        entry = links_of(&cursor)->next;
    }
    cursor_done(&cursor);
    return entry;
}

int32_t PartStore_IndexOf(PartStore *store, int32_t entry)
{
    if (!entry || !store->list_count[0])
        return -1;
    IdTree *tree = tree_of(store);
    IdTreeCursor cursor{};
    IdTree_CursorMove(tree, store->list_head[0], &cursor);
    int32_t at = links_of(&cursor)->first_child;
    int32_t index = 0;
    while (at && at != entry) {
        IdTree_CursorMove(tree, at, &cursor);
        at = links_of(&cursor)->next;
        index++;
    }
    cursor_done(&cursor);
    return at ? index : -1;
}

int32_t PartStore_Find(PartStore *store, int32_t start, PartStorePredicate predicate, void *context,
                       int32_t list)
{
    if (list < 0 || list > 1 || !store->list_head[list])
        return 0;
    IdTree *tree = tree_of(store);
    int32_t entry = start ? start : first_child(tree, store->list_head[list]);
    while (entry) {
        // The entry's page stays locked while the predicate reads its body.
        IdTreeCursor cursor{};
        const void *body = IdTree_CursorMove(tree, entry, &cursor);
        int32_t next = links_of(&cursor)->next;
        int match = predicate(store, entry, body, context);
        cursor_done(&cursor);
        if (match == 1)
            return entry;
        entry = next;
    }
    return 0;
}

int PartStore_MatchUrl(PartStore *store, int32_t, const void *body, void *context)
{
    const LoadJob *job = *(LoadJob *const *)body;
    Atom wanted = (Atom)context;
    if (!job || !job->url || !wanted)
        return 0;
    if (job->url == wanted)
        return 1;
    const ResourceLoader *loader = PartStore_Owner(store)->loader;
    Heap_Lock(wanted);
    int equal = Url_Compare(loader ? loader->schemes : nullptr, job->url, Atom_Text(wanted), Atom_Length(wanted),
                            URL_CMP_ALL);
    Heap_Unlock(wanted);
    return equal;
}

// ---- Part jobs ----

struct PartInstance {
    const SchemeHandlerOps *handler;
    HeapHandle store;   // the store's handle (no reference: the store outlives its jobs' entries)
};

int PartStore_StartPart(PartStore *store, LoadRequest *request, LoadJob **job_out)
{
    *job_out = nullptr;
    const PartStoreOwner *owner = PartStore_Owner(store);
    LoadJob *job = LoadJob_Create(owner->loader, request);
    if (!job)
        return ST_NO_MEMORY;
    if (!job->url && !(job->url = Atom_Intern("", 0, 0))) {
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    job->status = PART_JOB_STATUS;
    job->handler = owner->part_handler;
    job->instance = job->handler->create(job->handler, job, job->flags);
    if (!job->instance) {
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    ((PartInstance *)job->instance)->store = store->self;
    if (owner->loader && Loader_QueueJob(owner->loader, job, 2) < 0) {
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    *job_out = job;
    return ST_OK;
}

void PartStore_ReplaceJob(PartStore *store, int32_t waiting, int32_t part)
{
    IdTree *tree = tree_of(store);
    LoadJob *replacement = PartStore_JobOf(store, waiting);
    if (replacement)
        replacement->holders++;
    LoadJob *old = PartStore_JobOf(store, part);
    IdTreeCursor cursor{};
    *(LoadJob **)IdTree_CursorMove(tree, part, &cursor) = replacement;
    cursor_done(&cursor);
    if (old)
        LoadJob_Release(old, 0);
    PartStore_Remove(store, waiting);
}

int32_t PartStore_FindRoot(PartStore *store)
{
    if (!store->list_head[1])
        return 0;
    int32_t first = first_child(tree_of(store), store->list_head[1]);
    LoadJob *job = PartStore_JobOf(store, first);
    return job && job->stream && job->stream->media_type == PART_TYPE_NOT_YET_KNOWN ? first : 0;
}

int32_t PartStore_LoadStart(PartStore *store)
{
    int32_t root = PartStore_FindRoot(store);
    if (root)
        return root;
    LoadJob *job = nullptr;
    if (PartStore_StartPart(store, nullptr, &job) != ST_OK)
        return 0;
    job->stream->media_type = PART_TYPE_NOT_YET_KNOWN;
    int32_t entry = PartStore_Add(store, &job, (int32_t)sizeof job, 1);
    if (!entry) {
        LoadJob_Release(job, 0);
        return 0;
    }
    IdTree *tree = tree_of(store);
    IdTree_InsertAfter(tree, store->list_head[1], 0, entry);  // first in list 1
    return entry;
}

// ---- The part scheme handler ----

static void *part_create(const SchemeHandlerOps *record, LoadJob *, uint32_t)
{
    PartInstance *instance = (PartInstance *)Heap_Alloc(sizeof(PartInstance));
    if (instance)
        *instance = PartInstance{record, nullptr};
    return instance;
}

static void part_free(void *instance, LoadJob *) { Heap_Free(instance); }

static int fail_job(LoadJob *job, int32_t error)
{
    job->error = error;
    job->flags |= JOB_FAILED;
    return HANDLER_FAILED;
}

static int part_step(void *instance, LoadJob *job, int32_t *)
{
    HeapHandle handle = ((PartInstance *)instance)->store;
    if (!handle)
        return fail_job(job, ST_NOT_FOUND);
    PartStore *store = (PartStore *)Heap_Lock(handle);
    const PartStoreOwner *owner = PartStore_Owner(store);
    int r = owner->serve ? owner->serve(store, job, 1) : ST_NOT_FOUND;
    Heap_Unlock(handle);
    if (r == ST_OK)
        return (job->flags & JOB_DONE) ? HANDLER_FINISHED : HANDLER_BUSY;
    if (r == -2)
        return HANDLER_BUSY;
    if (r == ST_NOT_FOUND && (job->job_state & PART_JOB_FALLS_BACK))
        return HANDLER_RESTART;
    return fail_job(job, r);
}

const SchemeHandlerOps PartHandler_Ops = {part_create, part_free, part_step, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr};

// ---- The document part store ----

static int doc_find_job(PartStore *store, LoadRequest *request, LoadJob **job_out)
{
    int32_t entry = 0;
    if (request)
        entry = PartStore_Find(store, 0, PartStore_MatchUrl, request->url, 0);
    else
        entry = ((DocStore *)store)->current ? ((DocStore *)store)->current : PartStore_GetAt(store, 0);
    LoadJob *job = PartStore_JobOf(store, entry);
    if (!job)
        return ST_NOT_FOUND;
    job->holders++;
    *job_out = job;
    return ST_OK;
}

static void doc_destroy(PartStore *store) { PartStore_Clear(store); }

int DocStore_NoExtra(PartStore *, DateTime *date_out)
{
    *date_out = DateTime{};
    return 1;
}

void DocStore_InitOwner(PartStoreOwner *owner, ResourceLoader *loader, IdTree *tree)
{
    *owner = PartStoreOwner{};
    owner->loader = loader;
    owner->tree = tree;
    owner->kind = PART_STORE_DOCUMENT;
    owner->find_job = doc_find_job;
    owner->destroy = doc_destroy;
    owner->flags = PART_DOCUMENT_STORE;
    owner->part_date = DocStore_NoExtra;
    PartStoreOwner_Init(owner);
}

ResourceObject DocStore_Create(PartStoreOwner *owner)
{
    return PartStore_Create(owner, (int32_t)sizeof(DocStore));
}
