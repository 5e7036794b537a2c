// history_fakes.cpp: fake document and snapshot objects (see history_fakes.h).
#include "support/history_fakes.h"

#include "engine/base/atoms.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"

namespace {

// Builds heap objects whose operation tables answer from a FakeResources: a document makes
// snapshots, a snapshot reopens as a document, and a document's bytes are served as a finished
// memory load. The index into urls and bytes is passed on at each step, which ties a copy to its
// page. Records keep a plain pointer to the FakeResources and count into it even when freed, so it
// must outlive them. The header stays the first member because operations cast a ResourceHeader to
// the whole record.
struct FakeRecord {
    ResourceHeader header;
    FakeResources *fakes;
    int32_t index;
    int32_t snapshot;   // 1 for a snapshot object
};

FakeRecord *fake(ResourceHeader *record) { return (FakeRecord *)record; }

ResourceObject make(FakeResources *fakes, const ResourceOps *ops, int32_t index, int snapshot)
{
    ResourceObject object = Resource_Create(ops, (int32_t)sizeof(FakeRecord));
    if (!object)
        return nullptr;
    FakeRecord *r = (FakeRecord *)Heap_Lock(object);
    r->fakes = fakes;
    r->index = index;
    r->snapshot = snapshot;
    // A snapshot gets no owner here; a document takes the store, which must therefore exist before
    // make is called.
    if (!snapshot)
        r->header.owner = fakes->store;
    Heap_Unlock(object);
    return object;
}

// Declared ahead because take_snapshot and reopen name these tables, while the tables name those
// functions.
extern const ResourceOps kDocumentOps;
extern const ResourceOps kSnapshotOps;

int take_snapshot(const ResourceSnapshotOp *, ResourceHeader *record, ResourceObject *out)
{
    FakeRecord *r = fake(record);
    // A forced failure returns before an object is made, so *out and the count stay untouched.
    if (r->fakes->snapshot_result)
        return r->fakes->snapshot_result;
    *out = make(r->fakes, &kSnapshotOps, r->index, 1);
    if (!*out)
        return -6;
    r->fakes->snapshots++;
    return 0;
}
const ResourceSnapshotOp kSnapshotOp = {0, take_snapshot};

int open_part(ResourceHeader *record, LoadRequest *request, LoadHandle **handle_out)
{
    FakeRecord *r = fake(record);
    const std::string &url = r->fakes->urls[(size_t)r->index];
    const std::string &bytes = r->fakes->bytes[(size_t)r->index];
    Atom a = Atom_Intern(url.data(), (int32_t)url.size(), 0);
    if (!a)
        return -6;
    int code = Loader_CreateMemoryResource(r->fakes->loader, a, MEDIA_TEXT_HTML, -2,
                                           request ? request->flags : 0, handle_out);
    // Released before the code is looked at, so success and failure both give the reference back.
    Atom_AddRef(a, -1);
    if (code != 0)
        return code;
    if (!LoadHandle_WriteData(*handle_out, bytes.data(), (int32_t)bytes.size()))
        return -6;
    // The whole body is written and ended here, so the caller receives a load that needs no
    // further data.
    LoadHandle_EndData(*handle_out);
    r->fakes->parts_opened++;
    return 0;
}

void document_freed(ResourceHeader *record) { fake(record)->fakes->documents_freed++; }
void snapshot_freed(ResourceHeader *record) { fake(record)->fakes->snapshots_freed++; }

// Compares indexes, not URLs: two document() calls with one URL get indexes 0 and 1, and their
// snapshots differ.
int same_document(ResourceHeader *a, ResourceHeader *b, const ResourceOps *)
{
    return fake(a)->index == fake(b)->index;
}

int reopen(ResourceHeader *record, ResourceObject *out, int)
{
    FakeRecord *r = fake(record);
    *out = make(r->fakes, &kDocumentOps, r->index, 0);
    if (!*out)
        return -6;
    r->fakes->reopens++;
    return 0;
}

const ResourceOps kDocumentOps = {nullptr, nullptr, document_freed, &kSnapshotOp, document_freed, nullptr,
                                  open_part, nullptr, nullptr, nullptr};
const ResourceOps kSnapshotOps = {same_document, reopen, snapshot_freed, nullptr, snapshot_freed, nullptr,
                                  nullptr, nullptr, nullptr, nullptr};

}  // namespace

ResourceObject FakeResources::document(const std::string &url, const std::string &page_bytes)
{
    if (!store && !(store = Heap_AllocHandle(8, 1)))
        return nullptr;
    // Both lists grow together, so one index serves both; reopening adds nothing to them.
    urls.push_back(url);
    bytes.push_back(page_bytes);
    return make(this, &kDocumentOps, (int32_t)urls.size() - 1, 0);
}

int FakeResources::index_of(ResourceObject object)
{
    if (!object)
        return -1;
    int index = ((FakeRecord *)Heap_Lock(object))->index;
    Heap_Unlock(object);
    return index;
}

bool FakeResources::is_snapshot(ResourceObject object)
{
    if (!object)
        return false;
    bool snapshot = ((FakeRecord *)Heap_Lock(object))->snapshot != 0;
    Heap_Unlock(object);
    return snapshot;
}

void FakeResources::clear()
{
    if (store)
        Heap_FreeHandleAndBlock(store);
    // Nulled so that the destructor's second call does nothing and a later document() allocates a
    // new store.
    store = nullptr;
}
