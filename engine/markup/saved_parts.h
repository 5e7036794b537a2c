// saved_parts.h: the part stores that serve a saved page's document and resources.
//
// A saved page being shown is a SavedPartStore: a PartStore (engine/net/
// part_store.h) with one entry per stored part, each owning the LoadJob that
// delivers the part's bytes, plus the default entry (served to a request that
// names no part), the page's URL and the order list the viewer page follows.
// Entry bodies are SavedPartBody records. The stores' owner is a
// SavedPartOwner, one per engine.
//
//     SavedPartOwner owner;
//     SavedPart_InitOwner(&owner, &ctx->loader, &ctx->tree);
//     ResourceObject store = SavedPart_Create(&owner);
//     int32_t doc = SavedPart_AddPart(store, job, 0);        // the job's reference passes
//     SavedPart_SetDefault(store, doc);
//     ... Resource_OpenPart(store, request, 0, &handle) ...
//     Resource_Release(store);
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/dates.h"
#include "engine/net/part_store.h"

enum : int32_t { PART_STORE_SAVED = 2 };

// Part flags (the entry body's second word).
enum : uint32_t { SAVED_PART_SYSTEM = 1, SAVED_PART_TITLE_TO_HEAD = 64 };

struct SavedPartBody {
    LoadJob *job;       // one holder reference (the entry's)
    uint32_t flags;     // SAVED_PART_*
};

struct SavedPartOrder {
    int32_t entry;      // entry id
    CharsetId charset;  // the part's charset, -1 none
};

struct SavedPartOwner;
struct SavedPartStore {
    PartStore store;
    int32_t default_entry;      // 0 none; its job holds one reference of the store's own
    Atom url;                   // the page's URL, or null
    int32_t order_count;
    SavedPartOrder *order;      // Heap_Alloc block, or null
};

// The owner: the PartStoreOwner slots and two more.
struct SavedPartOwner {
    PartStoreOwner base;
    int (*date)(PartStore *store, DateTime *out);
    int (*compare_url)(const SavedPartOwner *owner, Atom url, const char *text, int32_t length);
};

void SavedPart_InitOwner(SavedPartOwner *owner, ResourceLoader *loader, IdTree *tree);
// A new store with one reference, or null.
ResourceObject SavedPart_Create(SavedPartOwner *owner);

// Filling a store (the saved-page reader's side). AddPart appends an entry
// for the job (its reference passes to the entry): the id, or 0 (the job is
// then the caller's still). SetDefault makes an entry of list 0 the default
// one, with one more job reference: 1, or 0 when it is no such entry.
// SetUrl takes one more reference of url. SetOrder copies count pairs
// (at most 100,000): 1, or 0 out of memory or past the bound.
int32_t SavedPart_AddPart(ResourceObject store, LoadJob *job, uint32_t flags);
int SavedPart_SetDefault(ResourceObject store, int32_t entry);
void SavedPart_SetUrl(ResourceObject store, Atom url);
int SavedPart_SetOrder(ResourceObject store, const SavedPartOrder *pairs, int32_t count);

// The owner's operations.
// The job of the request's URL (none: of the default entry) with one more
// reference: 0, or -5 when there is no such part.
int SavedPart_FindJob(PartStore *store, LoadRequest *request, LoadJob **job_out);
// Sets the date to zero (a stored part has none of its own): 1.
int SavedPart_Date(PartStore *store, DateTime *out);
// 1 when the URL and the text name the same URL in every component.
int SavedPart_CompareUrl(const SavedPartOwner *owner, Atom url, const char *text, int32_t length);
// Releases the default entry's extra reference, the entry, the URL, the
// order list and both lists.
void SavedPart_Destroy(PartStore *store);

// The first entry of list 0 whose job's URL (the one it was first requested
// with, when a redirect replaced it) is the text's, else 0.
int32_t ResourceStore_FindByUrl(PartStore *store, const char *text, int32_t length);
// The flags word of the part at that position of list 0, or 0.
uint32_t PageDoc_PartResource(ResourceObject store, int32_t position);
