// page_saving.h: saving a window's page into a SavedPageSet, and showing a
// saved page again from its set.
//
// Saving (page_collect.cpp) gathers one entry for each frame's document
// and one for each resource the frame's page view used. The entries point
// into the loads' own buffers and header texts: the set must be written
// and freed while the window's loads still hold them.
//
// Showing (page_resources.cpp) serves the entries of a set as the parts of
// a StoredPageResource, a part store (engine/net/part_store.h): each entry
// becomes a finished load job, and the shown document's requests for its
// images, style sheets and frames find those jobs by URL instead of going
// to the network. A resource of kind 2 shows a set that was read whole; a
// resource of kind 4 owns a set that a feeder is still reading, and
// requests that come before their part wait on a placeholder job that
// takes the part over once it is read.
//
// A load restored from a saved entry is only a copy of what a server once
// sent: it keeps the stored certificate chain readable, but it gives no
// security information (LoadHandle_GetSecurityInfo answers none) and its
// stream carries STREAM_SAVED_COPY, by which the script bindings give the
// page an opaque origin (LoadHandle_IsSavedCopy).
#pragma once

#include <cstdint>

#include "engine/core/page_store.h"
#include "engine/net/part_store.h"

struct BrowserWindow;
struct DocumentFrame;
struct EngineContext;
struct LoadHandle;
struct LoadRequest;
struct PageView;

// ---- Saving ----

// Save flags: the caller's word.
enum : uint32_t {
    SAVE_OWN_HEADERS = 1u << 20,      // keep the load's own response header text when it has one
    SAVE_CERTIFICATES = 1u << 21,     // store the certificate chain of a secure document
    SAVE_VALIDATORS = 1u << 22,       // status line, Content-Type, ETag, Last-Modified (else Content-Type)
    SAVE_NO_IMAGES = 1u << 23,        // leave out resources of kind 0
    SAVE_NO_SHEETS = 1u << 24,        // kind 2
    SAVE_NO_SCRIPTS = 1u << 25,       // kind 3
    SAVE_NO_OBJECTS = 1u << 26,       // kind 1
    SAVE_NO_KIND4 = 1u << 27,         // kind 4
    SAVE_ALL_FRAMES = 1u << 28,       // every frame of the tree, not only the top frame
};

// Collection flags of an entry (SavedPageEntry::collection_flags).
enum : uint32_t {
    COLLECT_VIEW_IMAGES = 0x11,       // document: the view has images; resource: kind 0
    COLLECT_VIEW_SHEETS = 0x22,       // kind 2
    COLLECT_VIEW_SCRIPTS = 0x44,      // kind 3
    COLLECT_VIEW_OBJECTS = 0x88,      // kind 1
    COLLECT_FRAME_BITS = 0xF0,        // what a frameset's entry takes over from its frames' documents
    COLLECT_DISPLAY_A = 0x100,        // settings word 2: bit 7 set, bit 0 clear
    COLLECT_DISPLAY_B = 0x200,        // bit 7 clear, bit 0 set (both clear: 0x300)
    COLLECT_DISPLAY_BIT12_CLEAR = 0x400,
    COLLECT_DISPLAY_BIT4_CLEAR = 0x800,   // settings word 1 bit 4 clear
    COLLECT_IMAGES_KEPT = 0x1000,     // unless SAVE_NO_IMAGES
    COLLECT_SHEETS_KEPT = 0x2000,     // unless SAVE_NO_SHEETS
    COLLECT_SCRIPTS_KEPT = 0x4000,    // unless SAVE_NO_SCRIPTS
    COLLECT_OBJECTS_KEPT = 0x8000,    // unless SAVE_NO_OBJECTS
    COLLECT_KIND4_KEPT = 0x10000,     // unless SAVE_NO_KIND4
};

// Which header lines PageStore_BuildHeaderText keeps (bits of `which`).
enum : uint32_t {
    HEADERS_STATUS_LINE = 1, HEADERS_CONTENT_TYPE = 2, HEADERS_ETAG = 4, HEADERS_LAST_MODIFIED = 8,
};

// A resource of a page view as saving sees it.
struct SavedViewResource {
    LoadHandle *load;                 // or null (nothing loaded)
    uint32_t flags;                   // VIEW_RESOURCE_NOT_SAVED
    int32_t kind;                     // 0 image, 1 object data, 2 style sheet, 3 script, 4
};
enum : uint32_t { VIEW_RESOURCE_NOT_SAVED = 2 };

// The page view's side of saving, filled by the layout (or a test's page
// view). Null: a view lists no resources, and only documents are saved.
struct PageSaveHooksRecord {
    // Calls visit(resource, context) for each resource of the view until
    // it returns 1; the record is valid during the call only.
    void (*each_resource)(PageView *view, int (*visit)(const SavedViewResource *resource, void *context),
                          void *context);
};
// Filled by PageSave_InstallViewHooks (engine/layout/page_save_view.cpp); FakePageView_Install in the tests.
extern PageSaveHooksRecord PageSaveHooks;

// Collects the window's loads from the top frame (every frame with
// SAVE_ALL_FRAMES) into the set, which must be initialised and empty.
// 0; -1 when the top frame has no document or no load; -5 when no
// document entry was made; -6 out of memory (the caller frees the set).
[[nodiscard]] int PageStore_Collect(SavedPageSet *set, DocumentFrame *top, uint32_t flags);
// The frame's document: 1 added (or counted when add is 0), 0 skipped, or
// a negative code.
int PageStore_AddFrameDocument(DocumentFrame *frame, SavedPageSet *set, uint32_t flags, int is_top, int add);
// The frame's view resources: the number accepted.
int32_t PageStore_AddViewResources(DocumentFrame *frame, SavedPageSet *set, uint32_t flags, int add);
// One load as the next entry: 0, -1 (no load, no data), -8 (refused) or -6.
int PageStore_AddLoad(SavedPageSet *set, LoadHandle *load, uint32_t flags, uint32_t collection_flags,
                      int is_document, int add);
// Gives the entry a header text of its own built from the response header
// text (which: HEADERS_*); no such lines: none. 0, or -6.
int PageStore_BuildHeaderText(SavedPageEntry *entry, HandleString text, uint32_t which);

// ---- Showing ----

struct StoredPageType;

// Kinds of stored-page resources.
enum : int32_t {
    STORED_PAGE_SHOWN = 2,            // a set read whole, the caller's
    STORED_PAGE_READING = 4,          // a set the feeder is reading, the resource's
};

// The record of a stored-page resource: a part store and the set it serves.
// Published parts (list 0) and waiting parts (list 1) are one-word records
// {job}; parts match by their job's URL.
struct StoredPageResource {
    PartStore store;
    int32_t kind;                     // STORED_PAGE_*
    SavedPageSet *set;                // null once the set is finished with
    int32_t next;                     // index of the next entry to publish
    void *context;                    // kind 4: the feeder's page
    const StoredPageFeeder *feeder;   // kind 4: reads the page into the set (opened at creation)
    // The URL the page's origin and cookies count by: a local file's. The
    // URLs its entries name are only names inside the file the user opened.
    Atom source;
};

// A counted reference to a kind-4 resource that is not made yet: a
// movable record.
struct StoredPageRef {
    const StoredPageType *type;
    int32_t references;               // 1 at creation
    int32_t kind;                     // STORED_PAGE_READING
    void *context;
    const StoredPageFeeder *feeder;
};

// What the engine registers for stored pages: the part-store owner and
// the record's own slots. Kept by the engine context.
struct StoredPageType {
    PartStoreOwner owner;             // find job, destroy, serve; first
    const SavedPageCallbacks *callbacks;   // the callbacks of kind-4 sets
    int32_t extra_kind;               // ORed into a resource's kind: 0
    int (*refuses)(StoredPageResource *resource, LoadRequest *request);
};

// Fills the type for the loader and tree; kind-4 sets get the callbacks.
void StoredPage_InitType(StoredPageType *type, ResourceLoader *loader, IdTree *tree,
                         const SavedPageCallbacks *callbacks);

// A new resource (one reference, the caller's) or null: kind 2 on the set
// (context; every entry is published at once), kind 4 with a new set that
// the feeder fills; other kinds null.
ResourceObject StoredPage_Create(StoredPageType *type, int32_t kind, void *context, const StoredPageFeeder *feeder);
// Publishes the entries read so far: 0 or a code.
int StoredPage_Publish(StoredPageResource *resource);
// The job for the request (null: the document's): 0 with one more holder
// reference, -5 not held (or a "data:" URL), -1, -6.
int StoredPage_FindJob(StoredPageResource *resource, LoadRequest *request, LoadJob **job_out);
// 0 when the job is one of the published parts; -2 while the set is still
// being read; -5 once it has ended.
int StoredPage_HasPart(StoredPageResource *resource, LoadJob *job);
// 1 when the resource refuses to make a failed job for a request it does
// not hold (kind bit 0 clear, or REQUEST_TOP_LEVEL), else 0.
int StoredPage_Refuses(StoredPageResource *resource, LoadRequest *request);

// A reference for a kind-4 resource (kind word bits 2 and 4 must give 4,
// else -8): 0 with *out (the caller's, freed with StoredPage_ReleaseRef), -6.
int StoredPage_MakeRef(const StoredPageType *type, uint32_t kind_word, void *context,
                       const StoredPageFeeder *feeder, HeapHandle *out);
void StoredPage_ReleaseRef(HeapHandle reference);
// 1 when both references name a kind-4 resource with the same two words.
int StoredPage_RefEqual(HeapHandle a, HeapHandle b);
// The resource a reference names: 0 with *out, -8, -6.
int StoredPage_CreateFromRef(HeapHandle reference, ResourceObject *out);

// Makes the job the finished load of the entry: the stream takes over the
// entry's header text and data (the entry gives them up) and a rebuilt
// certificate list; the stream is marked STREAM_SAVED_COPY. 0, or -6.
int PageStore_RestoreEntry(SavedPageEntry *entry, ResourceLoader *loader, LoadJob *job);

// Shows a read set in the window's top frame: 0; -1 no entries, a first
// entry of a WML type, no top frame; -6; or the failure of opening the
// document's part. The set must stay alive while the page is shown.
int PageStore_ShowInFrame(SavedPageSet *set, BrowserWindow *window);
