// view_resource.h: the sub-resources of a page view and its typed values.
//
// Everything a page loads besides its document (images, object data, style
// sheets, scripts) is a ViewResource on the view's resource list (record
// in page_view.h): its URL atom, its LoadHandle and flags, then a part of
// its declared kind. A resource is created with current kind -1, given its
// kind by its requester (ViewResource_SetState), loads while it holds a
// handle, is released (RES_RELEASED, no handle) when its load stops and is
// freed at unload or when its owner drops it. Equal requests share: mode 0
// and 1 requests find an equal live resource, and a sharing request gets a
// second resource on a clone of the first one's handle.
//
// Typed values keep presentational attribute values alive for the page:
// blocks of 16 type bytes and 16 value words, newest block first.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/page_view_ops.h"

struct LoadRequest;
struct LoadJob;

// The object-data part's words as the checks read them: `element` points
// at the element's data word (complete with any of OBJECT_DATA_DONE), and
// `data` is the LoadJob of data bound without a load.
enum : uint32_t { OBJECT_DATA_DONE = 0x430 };

// The leading words of element handling's script records on the view's
// script list, as dropping stale scripts reads and writes them.
struct ViewScriptRecord {
    uint32_t flags;                // 1, 2 has a resource, 16, 32, 64
    int32_t type;                  // 4: never gives its resource up
    int32_t runs;                  // times the script ran
    ViewResource *resource;        // or null
};
// View flag of a reload of a page with scripts (with VIEW_HAS_SCRIPT).
enum : uint32_t { VIEW_REBUILD_SCRIPTS = 0x1000000 };

// The kind-specific parts of a resource.
ViewObjectPart *ViewResource_Object(ViewResource *resource);
ViewCallbackPart *ViewResource_Callback(ViewResource *resource);

// A lookup: mode 0 same kind and URL atom; 1 same URL and kind, or an
// unset resource declared of the kind or 4; 2 an image of the URL, in
// state 1 when `word` is set and in another state when `kind` is set; 3 joins every waiting
// resource that matches as mode 1 to the load in `word` (a LoadHandle).
struct ResourceQuery {
    int32_t mode;
    Atom url;
    int32_t kind;
    intptr_t word;
};

// 0 with *out, -8 for a kind outside 0 to 5, -6 out of memory.
[[nodiscard]] int32_t PageView_CreateResource(PageView *view, int32_t kind, Atom url, LoadHandle *load,
                                              uint32_t flags, ViewResource **out);
// Sets the current kind of b (a when b is null): 1, or 0 when the declared
// kind's part cannot hold the new kind.
int ViewResource_SetState(PageView *view, ViewResource *a, ViewResource *b, int32_t kind);
// mode 0 or 1 reuse an equal resource, 2 always a new one. 0 an existing
// resource answers, 1 a new or revived one is loading, -1 failure, -2 refused.
int32_t PageView_RequestResource(PageView *view, LoadRequest *request, int32_t kind, int32_t tag, int share,
                                 ViewResource **out, int32_t mode);
// Installs the frame hooks through which a resource's load asks the user
// (request kind 1) when its window's sub-load bits say so.
void ViewResource_InstallDecisionHooks();
// Checks, flags and submits the load. 0, -6, -8 or the submit's error.
int32_t PageView_StartResourceLoad(PageView *view, LoadRequest *request, int32_t kind, int32_t tag,
                                   ViewResource *resource);
ViewResource *PageView_FindResourceByQuery(PageView *view, ViewResource *start, const ResourceQuery *query);
ViewResource *PageView_FindResource(PageView *view, ViewResource *start,
                                    int (*callback)(ViewResource *resource, void *context), void *context);
// Lets page saving list the views' resources (page_save_view.cpp).
void PageSave_InstallViewHooks();
// Releases and frees a resource: its load, URL and node.
void PageView_FreeResource(PageView *view, ViewResource *resource);
void PageView_CancelLoads(PageView *view, uint32_t kind_mask);
void PageView_DropStaleResources(PageView *view);
// 1 when every image and object is complete (or the view is not active).
int PageView_ImagesComplete(PageView *view);
// For a mode switch: 1 when every image, style sheet and script is complete
// (none waits for a decision or a shared load), 0 when one is not, -1 none.
int PageView_SwitchResourcesReady(PageView *view);
// Clears bit 4 of the progress record's completion word when a load is unfinished.
void PageView_ResourcesLoaded(PageView *view, int32_t *progress);
// A style link (21) or script (22) by URL. 0 with *out, -8, -6.
int32_t PageView_RequestUrl(PageView *view, Atom url, int32_t element_kind, ViewResource **out);
int32_t PageView_RequestObjectData(PageView *view, const char *text, int32_t length, Atom base,
                                   ViewResource **out);

// ---- Typed values
enum : uint8_t { VALUE_FREE = 0, VALUE_STRING = 1, VALUE_ATOM = 2, VALUE_URL = 3 };
enum { VALUE_SLOTS = 16 };
// A block of the view's values: 16 type bytes, then 16 value words.
struct ValueBlock {
    uint8_t types[VALUE_SLOTS];
    intptr_t values[VALUE_SLOTS];
};
// 1, or 0 out of memory (the value is not kept then).
[[nodiscard]] int PageView_AddValue(PageView *view, uint8_t type, intptr_t value);
Atom Prez_ParseColorAttr(PageView *view, const char *text, int32_t length);
int32_t Prez_ParseUrlAttr(PageView *view, const char *text, int32_t length, Atom base, Atom *out);
