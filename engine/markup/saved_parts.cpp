// saved_parts.cpp: saved-page part stores (see saved_parts.h).
#include "engine/markup/saved_parts.h"

#include <cstring>

#include "engine/base/status.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"

namespace {

// Keeps the parts of a saved page as entries of a part store and finds them again by URL.
// SavedPart_InitOwner fills the owner's operations, SavedPart_Create makes a store, and the
// setters add parts, the default entry, the page's URL and an order. Lookups go through
// SavedPart_FindJob, which hands out a job with an added holder. The setters lock the store's
// handle while they touch it, and SavedPart_Destroy gives back what they took.
enum : int32_t { ORDER_MAX = 100000 };

const SavedPartOwner *owner_of(PartStore *store) { return (const SavedPartOwner *)PartStore_Owner(store); }

SavedPartStore *lock(ResourceObject store) { return (SavedPartStore *)Heap_Lock(store); }

// Carries the wanted text through PartStore_Find's untyped context pointer to match_url.
struct UrlText {
    const char *text;
    int32_t length;
};

// An entry matches when its job's first URL names the wanted text.
int match_url(PartStore *store, int32_t, const void *body, void *context)
{
    const LoadJob *job = ((const SavedPartBody *)body)->job;
    const UrlText *wanted = (const UrlText *)context;
    // first_url takes precedence over url, so a job that has both is found under the first one
    // alone.
    Atom url = job ? (job->first_url ? job->first_url : job->url) : nullptr;
    const SavedPartOwner *owner = owner_of(store);
    return url && owner->compare_url && owner->compare_url(owner, url, wanted->text, wanted->length) ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------- the owner's operations

int32_t ResourceStore_FindByUrl(PartStore *store, const char *text, int32_t length)
{
    if (!text || length < 0)
        return 0;
    // The struct lives on the stack, which is enough because it is used during the search alone.
    UrlText wanted = {text, length};
    return PartStore_Find(store, 0, match_url, &wanted, 0);
}

// Without a request it answers with the default entry; a request without a URL finds nothing. On
// success the caller owns one holder of the job and must release it.
int SavedPart_FindJob(PartStore *store, LoadRequest *request, LoadJob **job_out)
{
    *job_out = nullptr;
    int32_t entry = 0;
    if (!request) {
        entry = ((SavedPartStore *)store)->default_entry;
    } else if (request->url) {
        // The lock covers the search because the atom's text is read throughout it.
        Heap_Lock(request->url);
        entry = ResourceStore_FindByUrl(store, Atom_Text(request->url), Atom_Length(request->url));
        Heap_Unlock(request->url);
    }
    LoadJob *job = entry ? PartStore_JobOf(store, entry) : nullptr;
    if (!job)
        return ST_NOT_FOUND;
    job->holders++;
    *job_out = job;
    return ST_OK;
}

int SavedPart_Date(PartStore *, DateTime *out)
{
    *out = DateTime{0, 0};
    return 1;
}

int SavedPart_CompareUrl(const SavedPartOwner *owner, Atom url, const char *text, int32_t length)
{
    const ResourceLoader *loader = owner->base.loader;
    return Url_Compare(loader ? loader->schemes : nullptr, url, text, length, URL_CMP_ALL) == 1;
}

void SavedPart_Destroy(PartStore *store)
{
    SavedPartStore *saved = (SavedPartStore *)store;
    // The job is looked up through its entry, so the holder added by SavedPart_SetDefault is
    // released before the entry is removed.
    if (saved->default_entry) {
        LoadJob *job = PartStore_JobOf(store, saved->default_entry);
        if (job)
            LoadJob_Release(job, 0);
        PartStore_Remove(store, saved->default_entry);   // tells the owner's entry-removed slot, when set
        saved->default_entry = 0;
    }
    if (saved->url)
        Atom_AddRef(saved->url, -1);
    saved->url = nullptr;
    Heap_Free(saved->order);
    saved->order = nullptr;
    saved->order_count = 0;
    PartStore_Clear(store);
}

void SavedPart_InitOwner(SavedPartOwner *owner, ResourceLoader *loader, IdTree *tree)
{
    *owner = SavedPartOwner{};
    owner->base.loader = loader;
    owner->base.tree = tree;
    owner->base.kind = PART_STORE_SAVED;
    owner->base.find_job = SavedPart_FindJob;
    owner->base.destroy = SavedPart_Destroy;
    owner->base.flags = 8;
    owner->date = SavedPart_Date;
    owner->compare_url = SavedPart_CompareUrl;
    // Comes last, after the owner's fields and operations have been filled in.
    PartStoreOwner_Init(&owner->base);
}

// ---------------------------------------------------------------- stores

ResourceObject SavedPart_Create(SavedPartOwner *owner)
{
    // The larger size makes room for the fields behind the PartStore, which the casts to
    // SavedPartStore rely on.
    return PartStore_Create(&owner->base, (int32_t)sizeof(SavedPartStore));
}

int32_t SavedPart_AddPart(ResourceObject store, LoadJob *job, uint32_t flags)
{
    // Adds no holder to the job here, unlike SavedPart_SetDefault.
    SavedPartBody body = {job, flags};
    int32_t entry = PartStore_Add(&lock(store)->store, &body, (int32_t)sizeof body, 0);
    Heap_Unlock(store);
    return entry;
}

int SavedPart_SetDefault(ResourceObject store, int32_t entry)
{
    SavedPartStore *saved = lock(store);
    int ok = 0;
    LoadJob *job = PartStore_IndexOf(&saved->store, entry) >= 0 ? PartStore_JobOf(&saved->store, entry) : nullptr;
    // The default can be set once; a second call, or an entry that isn't in the store, returns 0
    // and changes nothing.
    if (job && !saved->default_entry) {
        job->holders++;
        saved->default_entry = entry;
        ok = 1;
    }
    Heap_Unlock(store);
    return ok;
}

void SavedPart_SetUrl(ResourceObject store, Atom url)
{
    SavedPartStore *saved = lock(store);
    // The new URL is held before the old one is released, so setting the same atom again can't
    // drop its last hold.
    if (url)
        Atom_AddRef(url, 1);
    if (saved->url)
        Atom_AddRef(saved->url, -1);
    saved->url = url;
    Heap_Unlock(store);
}

// Copies the pairs before touching the store, so a bad count or a failed allocation leaves the old
// order in place. A count of 0 clears it.
int SavedPart_SetOrder(ResourceObject store, const SavedPartOrder *pairs, int32_t count)
{
    if (count < 0 || count > ORDER_MAX)
        return 0;
    SavedPartOrder *copy = nullptr;
    if (count > 0) {
        copy = (SavedPartOrder *)Heap_Alloc((int64_t)count * (int64_t)sizeof *copy);
        if (!copy)
            return 0;
        std::memcpy(copy, pairs, (size_t)count * sizeof *copy);
    }
    SavedPartStore *saved = lock(store);
    Heap_Free(saved->order);
    saved->order = copy;
    saved->order_count = count;
    Heap_Unlock(store);
    return 1;
}

// Returns the flags stored with the part at this position, or 0 when there is no store, no such
// entry or a negative position.
uint32_t PageDoc_PartResource(ResourceObject store, int32_t position)
{
    if (!store || position < 0)
        return 0;
    PartStore *part_store = &lock(store)->store;
    int32_t entry = PartStore_GetAt(part_store, position);
    SavedPartBody body = {nullptr, 0};
    if (entry)
        PartStore_GetEntry(part_store, entry, &body, (int32_t)sizeof body);
    Heap_Unlock(store);
    return body.flags;
}
