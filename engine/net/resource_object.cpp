// resource_object.cpp: reference counting and the operations of resource
// objects (see resource_object.h).
#include "engine/net/resource_object.h"

#include "engine/base/status.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

// Reference-counted heap records get their behaviour here from a table of operations: a call locks
// the handle to reach the ResourceHeader, runs the matching slot if there is one and unlocks
// again. An empty table or slot gives a fixed answer instead of a call. The reference count
// decides lifetime: when a release brings it to zero, one last operation runs and the handle is
// freed. Resource_OpenPart ties objects to loading, turning a job from the table into a load
// handle that holds its own reference on the object, which LoadHandle_ArchiveSource later uses to
// ask for the source URL.
static ResourceHeader *lock(ResourceObject object) { return (ResourceHeader *)Heap_Lock(object); }

ResourceObject Resource_Create(const ResourceOps *ops, int32_t size)
{
    // A smaller size is raised to the header's size, so the writes to ops and references below
    // stay inside the record.
    if (size < (int32_t)sizeof(ResourceHeader))
        size = (int32_t)sizeof(ResourceHeader);
    ResourceObject object = Heap_AllocHandle(size, 1);
    if (!object)
        return nullptr;
    ResourceHeader *record = lock(object);
    record->ops = ops;
    record->references = 1;
    Heap_Unlock(object);
    return object;
}

// Returns its argument so that storing and counting fit in one expression, as in
// Resource_OpenPart; null passes through uncounted.
ResourceObject Resource_AddRef(ResourceObject object)
{
    if (object) {
        lock(object)->references++;
        Heap_Unlock(object);
    }
    return object;
}

// Drops one reference; at zero runs the cleanup (final) or destroy
// operation and frees the object.
static void release(ResourceObject object, int final)
{
    if (!object)
        return;
    ResourceHeader *record = lock(object);
    // The new count is kept in a local because the free is decided after the unlock, when the
    // record must no longer be read.
    int32_t left = --record->references;
    if (left <= 0) {
        void (*last)(ResourceHeader *) = record->ops ? (final ? record->ops->cleanup : record->ops->destroy)
                                                     : nullptr;
        // The operation runs while the record is still locked and not yet freed, so it can use the
        // record's fields.
        if (last)
            last(record);
    }
    Heap_Unlock(object);
    if (left <= 0)
        Heap_FreeHandleAndBlock(object);
}

void Resource_Release(ResourceObject object) { release(object, 0); }
void Resource_ReleaseFinal(ResourceObject object) { release(object, 1); }

void Resource_Stop(ResourceObject object)
{
    if (!object)
        return;
    ResourceHeader *record = lock(object);
    if (record->ops && record->ops->stop)
        record->ops->stop(record);
    Heap_Unlock(object);
}

int Resource_Equal(ResourceObject a, ResourceObject b)
{
    if (a == b)
        return 1;
    if (!a || !b)
        return 0;
    ResourceHeader *ra = lock(a);
    ResourceHeader *rb = lock(b);
    // The tables must match before equal runs, so an operation is not handed a record of another
    // kind. Objects without an equal slot are equal only to themselves.
    int equal = ra->ops == rb->ops && ra->ops && ra->ops->equal && ra->ops->equal(ra, rb, ra->ops);
    Heap_Unlock(b);
    Heap_Unlock(a);
    return equal;
}

HeapHandle Resource_Owner(ResourceObject object)
{
    if (!object)
        return nullptr;
    HeapHandle owner = lock(object)->owner;
    Heap_Unlock(object);
    return owner;
}

int Resource_Snapshot(ResourceObject object, ResourceObject *out)
{
    *out = nullptr;
    ResourceHeader *record = lock(object);
    const ResourceSnapshotOp *op = record->ops ? record->ops->snapshot : nullptr;
    int code = op && op->take ? op->take(op, record, out) : ST_INVALID;
    Heap_Unlock(object);
    // A take that fails after storing an object has that object released here, so *out is null
    // whenever the code is not ST_OK.
    if (code != ST_OK && *out) {
        Resource_ReleaseFinal(*out);
        *out = nullptr;
    }
    return code;
}

int Resource_Reopen(ResourceObject snapshot, ResourceObject *out)
{
    *out = nullptr;
    ResourceHeader *record = lock(snapshot);
    int code = record->ops && record->ops->reopen ? record->ops->reopen(record, out, 1) : ST_INVALID;
    Heap_Unlock(snapshot);
    // Success without an object becomes ST_INVALID, so a caller that gets ST_OK can use *out
    // unchecked.
    if (code == ST_OK && !*out)
        code = ST_INVALID;
    return code;
}

int Resource_ServesParts(ResourceObject object)
{
    if (!object)
        return 0;
    const ResourceOps *ops = lock(object)->ops;
    Heap_Unlock(object);
    return ops && ops->find_job;
}

int Resource_LookupPart(ResourceObject object, Atom *url_out, CertList **certificates_out)
{
    *url_out = nullptr;
    *certificates_out = nullptr;
    if (!object)
        return ST_NOT_FOUND;
    ResourceHeader *record = lock(object);
    int code = record->ops && record->ops->part_lookup ? record->ops->part_lookup(record, url_out, certificates_out)
                                                       : ST_NOT_FOUND;
    Heap_Unlock(object);
    return code;
}

int Resource_LookupUrl(ResourceObject object, const LoadRequest *request, Atom *url_out)
{
    *url_out = nullptr;
    if (!object)
        return ST_NOT_FOUND;
    ResourceHeader *record = lock(object);
    int code = record->ops && record->ops->lookup_url ? record->ops->lookup_url(record, request, url_out)
                                                      : ST_NOT_FOUND;
    Heap_Unlock(object);
    // The alias carries a reference, so one delivered along with a failure code must be given
    // back.
    if (code != ST_OK && *url_out) {
        Atom_AddRef(*url_out, -1);
        *url_out = nullptr;
    }
    return code == ST_OK && !*url_out ? ST_NOT_FOUND : code;
}

int LoadHandle_ArchiveSource(const LoadHandle *handle, Atom *url_out)
{
    *url_out = nullptr;
    CertList *certificates = nullptr;
    if (!handle || !handle->resource_object)
        return 0;
    Atom url = nullptr;
    if (Resource_LookupPart(handle->resource_object, &url, &certificates) != ST_OK || !url)
        return 0;
    *url_out = url;
    return 1;
}

// A handle for the request with the job attached (its reference passes to
// the handle): 0, or -6 with the job released.
static int handle_for_job(LoadRequest *request, LoadJob *job, LoadHandle **handle_out)
{
    LoadHandle *handle = LoadHandle_Create(job->loader, request);
    if (!handle) {
        // The job came with a holder reference from find_job; with no handle to take it over, it
        // is dropped here.
        LoadJob_Release(job, 0);
        return ST_NO_MEMORY;
    }
    LoadHandle_AttachJob(handle, job);
    *handle_out = handle;
    return ST_OK;
}

int Resource_OpenPart(ResourceObject object, LoadRequest *request, intptr_t entry,
                      LoadHandle **handle_out)
{
    *handle_out = nullptr;
    if (!object)
        return ST_NOT_FOUND;
    ResourceHeader *record = lock(object);
    const ResourceOps *ops = record->ops;
    int code = ST_FAIL;
    // find_job comes first. open_part has no entry parameter, so it serves only entry 0: entry 7
    // on an object with just open_part gives ST_NOT_FOUND, and entry 0 with neither slot keeps
    // ST_FAIL.
    if (ops && ops->find_job) {
        LoadJob *job = nullptr;
        code = ops->find_job(record, request, entry, &job);
        if (code == ST_OK)
            code = job ? handle_for_job(request, job, handle_out) : ST_NOT_FOUND;
    } else if (ops && ops->open_part && !entry) {
        code = ops->open_part(record, request, handle_out);
    } else if (entry) {
        code = ST_NOT_FOUND;
    }
    Heap_Unlock(object);
    if (code != ST_OK || !*handle_out) {
        if (*handle_out)
            LoadHandle_Release(*handle_out);
        *handle_out = nullptr;
        return code != ST_OK ? code : ST_NOT_FOUND;
    }
    LoadHandle *handle = *handle_out;
    // The handle may already hold a resource object; that reference is dropped before the field is
    // overwritten, or it would leak.
    if (handle->resource_object)
        Resource_Release(handle->resource_object);
    handle->resource_object = Resource_AddRef(object);
    return ST_OK;
}
