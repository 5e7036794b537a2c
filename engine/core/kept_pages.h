// kept_pages.h: pages kept by auto-cruise, recorded and served again.
//
// The user interface writes each page auto-cruise keeps into a file (a
// SavedPageSet, page_store.h); the recording callbacks below, installed on
// that set, put every entry and alias written into the SavedPageIndex
// (saved_page_index.h) with the byte range it took in the file. Later the
// HTTP handler's cache decision and operations, replaced by the hooks
// below while the crawl mode is not 1, serve a request from the newest
// kept copy: SavedPageIndex_LoadPage reads the copy's byte range from its
// file and restores it into the request's job as a finished load, as if
// it came from the cache.
//
// A kept copy is named by the cache kind KEPT_CACHE_KIND (an HttpJob's
// entry_kind) and the index entry id (its entry_id). Every other kind goes
// on to the handler's own operations (the index's second set).
#pragma once

#include <cstdint>

#include "engine/core/saved_page_index.h"

struct EngineContext;
struct LoadJob;
struct LoadRequest;
struct ResourceLoader;

enum : uint32_t { KEPT_CACHE_KIND = 4 };

// The index's first cache-operation set: the hooks below.
extern const KeptCacheOps KeptPage_CacheOps;

// ---- Start and end (engine context step 26) ----

// Makes the context's index (a fixed block) over the saved-page callbacks,
// takes the handler's own decision and operations as the index's second
// set and installs the loader's job hook. 1, or 0 with nothing made.
[[nodiscard]] int KeptPage_Start(EngineContext *ctx);
// Unhooks the loader, gives the handler its own operations back and frees the index.
void KeptPage_Stop(EngineContext *ctx);

// ---- Recording ----

// Makes the set one that records into the index: the three callbacks
// below and the index as the set's attached object.
void KeptPage_AttachSet(SavedPageSet *set, SavedPageIndex *index);
// Base-URL callback: the current entry is forgotten, the old file's
// entries removed, the new file's marked dropped. 1.
int KeptPage_FileChanged(SavedPageSet *set, Atom old_file, Atom new_file);
// Entry callback: puts the entry written (with the set's base URL as file)
// into the index and makes it the current entry; none ends the file. 0, or -6.
int KeptPage_Record(SavedPageSet *set, SavedPageEntry *entry);
// Alias callback: the copy of url in the current file, put again under
// alias after the current entry. 0, or -6.
int KeptPage_RecordAlias(SavedPageSet *set, Atom url, Atom alias, int32_t kind);

// ---- Cache hooks (KeptPage_CacheOps) ----

// The decision on a request the handler may serve from a stored copy
// (HttpHandler_CheckCache's arguments and answers). *kind_out is
// KEPT_CACHE_KIND for a kept copy, the cache's kind for a cached one.
int KeptPage_Decide(NetContext *net, HttpJob *job, Atom url, int32_t method, HeapHandle body,
                    uint32_t cache_mode, uint32_t options, uint32_t *kind_out, int32_t *id_out);
// Kind KEPT_CACHE_KIND: the newest entry of the URL in *id_out (1), or 0.
int KeptPage_Find(SavedPageIndex *index, Atom url, int include, uint32_t kind, int32_t *id_out);
int KeptPage_GetControl(HttpJob *job, uint32_t kind, int32_t id, CacheControlInfo *out);
int KeptPage_Release(HttpJob *job, int32_t delta, int32_t *out);
// Serves the job's kept copy (refresh: after a revalidation): 0 or a code.
int KeptPage_Deliver(HttpJob *job, uint32_t include, int refresh);
void KeptPage_Remove(HttpJob *job);

// The loader's job hook (LoaderSubmitHook) while kept pages are on.
int KeptPage_FindJob(void *index, ResourceLoader *loader, LoadRequest *request, LoadJob **job_out);

// ---- Serving ----

// Reads the newest kept copy of url from its file and restores it into
// the job: 0; -5 no kept copy; -6 out of memory; -1 a failed read, or the
// saved-page reader's code. A file that cannot be opened loses its
// entries and the next copy is tried; a file whose check value changed is
// read whole again into the index first. A copy kept as a kind-1 alias
// and asked with include turns the job into a redirect to the URL it
// stands for.
int SavedPageIndex_LoadPage(SavedPageIndex *index, Atom url, LoadJob *job, int include);
