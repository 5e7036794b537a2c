// view_resource.cpp: a page view's sub-resources and typed values.
//
// Invariants: every resource on the list holds one reference of its URL
// atom; a resource holds a LoadHandle exactly while RES_RELEASED is clear
// (a load that failed to start leaves it released); every held handle was
// counted once in the window (+1) and is uncounted once (-1) when released
// unless the step already counted it finished (RES_LOAD_COUNTED).
#include "engine/base/check.h"
#include "engine/layout/view_resource.h"
#include "engine/layout/page_stand_ins.h"

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_modules.h"
#include "engine/markup/attr_decode.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/url.h"

// The part after the common one, aligned for pointers.
static constexpr int32_t kCommon = (int32_t)((sizeof(ViewResource) + sizeof(void *) - 1) & ~(sizeof(void *) - 1));

static int32_t node_size(int32_t kind)
{
    switch (kind) {
    case RESOURCE_IMAGE:
    case RESOURCE_UNTYPED_OBJECT:
        return kCommon + (int32_t)sizeof(ViewImagePart);
    case RESOURCE_OBJECT:
        return kCommon + (int32_t)sizeof(ViewObjectPart);
    case RESOURCE_CALLBACK:
        return kCommon + (int32_t)sizeof(ViewCallbackPart);
    default:
        return kCommon;
    }
}

ViewImagePart *ViewResource_Image(ViewResource *r) { return (ViewImagePart *)((char *)r + kCommon); }
ViewObjectPart *ViewResource_Object(ViewResource *r) { return (ViewObjectPart *)((char *)r + kCommon); }
ViewCallbackPart *ViewResource_Callback(ViewResource *r) { return (ViewCallbackPart *)((char *)r + kCommon); }

static ViewResource *first_resource(PageView *view)
{
    return (ViewResource *)PageList_First(view, view->resources);
}
static ViewResource *next_resource(PageView *view, ViewResource *r) { return (ViewResource *)PageList_Next(view, r); }

static BrowserWindow *window_of(PageView *view) { return view->frame ? view->frame->window : nullptr; }
static LoadHandle *document_load(PageView *view)
{
    return view->frame && view->frame->document_load ? view->frame->document_load : view->load;
}
static Atom page_url(PageView *view)
{
    LoadHandle *h = document_load(view);
    return h && h->job ? h->job->url : nullptr;
}
static ResourceLoader *loader_of(PageView *view)
{
    return view->frame && view->frame->frame_class ? view->frame->frame_class->loader : nullptr;
}
static void count_load(PageView *view, int32_t delta, LoadHandle *handle)
{
    BrowserWindow_CountLoad(window_of(view), delta, view->frame, handle, 0);
}

// ---- Creation and kinds

int32_t PageView_CreateResource(PageView *view, int32_t kind, Atom url, LoadHandle *load, uint32_t flags,
                                ViewResource **out)
{
    *out = nullptr;
    if (kind < RESOURCE_IMAGE || kind > RESOURCE_CALLBACK)
        return ST_INVALID;
    if (!view->resources)
        return ST_NO_MEMORY;
    int32_t size = node_size(kind);
    ViewResource *r = (ViewResource *)NodeHeap_NewNode(&view->heap, size);
    if (!r)
        return ST_NO_MEMORY;
    Mem_Set(r, 0, size);
    if (url) {
        Atom_AddRef(url, 1);
    } else if (!(url = Atom_Intern("", 0, 0))) {
        NodeHeap_FreeSubtree(&view->heap, r);
        return ST_NO_MEMORY;
    }
    r->declared_kind = (int16_t)kind;
    r->current_kind = -1;
    r->url = url;
    r->load = load;
    r->flags = flags;
    NodeHeap_InsertBefore(&view->heap, view->resources, nullptr, r);
    *out = r;
    return 0;
}

// Whether a resource declared as `declared` may be treated as `kind`.
static int can_hold(int32_t declared, int32_t kind)
{
    switch (declared) {
    case RESOURCE_IMAGE:
    case RESOURCE_UNTYPED_OBJECT:
        return 1;
    case RESOURCE_OBJECT:
        return kind != RESOURCE_IMAGE && kind != RESOURCE_UNTYPED_OBJECT;
    case RESOURCE_CALLBACK:
        return kind == RESOURCE_SHEET || kind == RESOURCE_SCRIPT || kind == RESOURCE_CALLBACK ||
               kind == RESOURCE_REFUSED;
    default:   // sheets and scripts
        return kind == RESOURCE_SHEET || kind == RESOURCE_SCRIPT || kind == RESOURCE_REFUSED;
    }
}

int ViewResource_SetState(PageView *view, ViewResource *a, ViewResource *b, int32_t kind)
{
    ViewResource *r = b ? b : a;
    if (!r)
        return 0;
    if (r->current_kind != kind && kind != -1 && !can_hold(r->declared_kind, kind))
        return 0;
    r->current_kind = (int16_t)kind;
    static const uint32_t kFlags[] = {VIEW_HAS_IMAGE, VIEW_HAS_OBJECT, VIEW_HAS_SHEET, VIEW_HAS_SCRIPT};
    if (kind >= 0 && kind <= RESOURCE_SCRIPT)
        view->flags |= kFlags[kind];
    return 1;
}

// ---- Finding

static int matches_unset(const ViewResource *r, const ResourceQuery *q)
{
    return r->url == q->url && (r->current_kind == q->kind ||
                                (r->current_kind == -1 && (r->declared_kind == q->kind ||
                                                           r->declared_kind == RESOURCE_UNTYPED_OBJECT)));
}

ViewResource *PageView_FindResourceByQuery(PageView *view, ViewResource *start, const ResourceQuery *q)
{
    if (!(view->flags & VIEW_ACTIVE))
        return nullptr;
    for (ViewResource *r = start ? start : first_resource(view); r; r = next_resource(view, r)) {
        switch (q->mode) {
        case 0:
            if (r->current_kind == q->kind && r->url == q->url)
                return r;
            break;
        case 1:
            if (matches_unset(r, q))
                return r;
            break;
        case 2:
            if (r->current_kind == RESOURCE_IMAGE && r->url == q->url &&
                (ViewResource_Image(r)->state == 1 ? q->word != 0 : q->kind != 0))
                return r;
            break;
        case 3:
            if ((r->flags & RES_JOIN_WAITING) && matches_unset(r, q)) {
                r->flags &= ~RES_JOIN_WAITING;
                LoadHandle *shared = (LoadHandle *)q->word;
                if (shared && !r->load) {
                    LoadHandle *clone = LoadHandle_Clone(shared);
                    if (!clone)
                        return r;
                    r->load = clone;
                    r->flags &= ~RES_RELEASED;
                    count_load(view, 1, clone);
                }
            }
            break;
        default:
            return nullptr;
        }
    }
    return nullptr;
}

ViewResource *PageView_FindResource(PageView *view, ViewResource *,
                                    int (*callback)(ViewResource *resource, void *context), void *context)
{
    if (!(view->flags & VIEW_ACTIVE) || !callback)
        return nullptr;
    for (ViewResource *r = first_resource(view); r; r = next_resource(view, r))
        if (callback(r, context) == 1)
            return r;
    return nullptr;
}

// ---- Loading

typedef int (*ResourceSubmitHook)(ResourceLoader *loader, LoadRequest *request, LoadHandle **handle_out);

// The resource whose load is being handed to the decision callback: its
// frame is what the callback asks for.
struct AskingResource {
    DocumentFrame *frame;
    ViewResource *resource;
};
static AskingResource asking;

static DocumentFrame *resource_frame(void *resource)
{
    return resource && resource == asking.resource ? asking.frame : nullptr;
}
static void mark_waiting(void *resource) { ((ViewResource *)resource)->flags |= RES_DECISION_WAITING; }
// The user's answer ended the wait: a load to keep, or none (code 1 or 2).
static void resource_decided(void *resource, LoadHandle *load, int32_t code)
{
    ViewResource *r = (ViewResource *)resource;
    r->flags &= ~RES_DECISION_WAITING;
    if (load) {
        r->load = load;
        r->flags &= ~RES_RELEASED;
    } else if (LayoutStandIns.resource_no_load) {   // optional (engine_assembly.cpp)
        LayoutStandIns.resource_no_load(r, code);
    }
}

void ViewResource_InstallDecisionHooks()
{
    Frame_SetResourceHooks(resource_frame, mark_waiting, resource_decided);
}

int32_t PageView_StartResourceLoad(PageView *view, LoadRequest *request, int32_t kind, int32_t tag,
                                   ViewResource *resource)
{
    DocumentFrame *frame = view->frame;
    PageModuleRegistry *registry = view->registry;
    // Every load passes the security hook, https pages included: the hook
    // decides mixed content and local files by the parsed schemes. Its
    // refusal is a refusal, with or without a notice: the requester shows
    // a refused resource (an image of a local file on a network page looks
    // the same whether the file exists or not).
    if (registry && registry->security_hook) {
        int32_t answer = registry->security_hook(frame, kind, request->url, page_url(view));
        if (answer != 1)
            return ST_INVALID;
    }
    LoadHandle *doc = document_load(view);
    uint32_t flags = request->flags | 0x1000;
    if (doc) {
        flags |= doc->flags & 0xc000;
        if ((flags & REQUEST_CACHE_MODE) == CACHE_MODE_PARENT)
            flags = (flags & ~REQUEST_CACHE_MODE) | (doc->flags & REQUEST_CACHE_MODE);
    }
    if (frame && (frame->state_flags & FRAME_STOP_LOADING))
        flags = (flags & ~REQUEST_CACHE_MODE) | CACHE_MODE_ONLY;
    if (view->origin.field[0])
        flags |= 0x40000;
    request->flags = flags;
    if (frame)
        Frame_PrepareLoad(frame, request);
    ResourceLoader *loader = loader_of(view);
    LoadHandle *handle = nullptr;
    int result;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    if (registry && registry->resource_submit_hook)
        result = ((ResourceSubmitHook)registry->resource_submit_hook)(loader, request, &handle);
    else if (loader && ctx && ctx->load_decision) {
        // The decision callback may hold the request for the user's answer
        // (request kind 1): the resource then waits without a load.
        asking = AskingResource{frame, resource};
        result = ctx->load_decision(resource, request, kind, tag, &view->origin, &handle);
        asking = AskingResource{};
        if (result == 0 && !handle && (resource->flags & RES_DECISION_WAITING))
            return 0;
    } else if (loader)
        result = Loader_Submit(loader, request, &handle);
    else
        result = ST_INVALID;
    if (result != 0)
        return result;
    if (!handle)
        return ST_INVALID;
    resource->flags &= ~RES_RELEASED;
    resource->load = handle;
    count_load(view, 1, handle);
    return 0;
}

static int32_t share_resource(PageView *view, ViewResource *found, LoadRequest *request, int32_t kind,
                              ViewResource **out)
{
    LoadHandle *clone = nullptr;
    int owed = 0;
    if (found->load) {
        if (!(clone = LoadHandle_Clone(found->load)))
            return -1;
        if (HandleString fragment = request->fragment) {
            const char *text = (const char *)Heap_Lock(fragment);
            int set = LoadHandle_SetFragment(clone, text, Str_Length(text), request->fragment_charset);
            Heap_Unlock(fragment);
            if (!set) {
                LoadHandle_Release(clone);
                return -1;
            }
        }
    } else {
        owed = (found->flags & RES_DECISION_WAITING) != 0;
    }
    ViewResource *r;
    if (PageView_CreateResource(view, kind, found->url, clone, 0, &r) != 0) {
        if (clone)
            LoadHandle_Release(clone);
        return -1;
    }
    if (owed) {
        found->flags |= RES_JOIN_WAITING;
        r->flags |= RES_JOIN_WAITING;
    }
    if (clone)
        count_load(view, 1, clone);
    else
        r->flags |= RES_RELEASED;
    *out = r;
    return 1;
}

int32_t PageView_RequestResource(PageView *view, LoadRequest *request, int32_t kind, int32_t tag, int share,
                                 ViewResource **out, int32_t mode)
{
    *out = nullptr;
    if (mode < 0 || mode > 2)
        return -1;
    if (mode != 2 && request->url) {
        ResourceQuery q = {1, request->url, kind, 0};
        ViewResource *found = PageView_FindResourceByQuery(view, nullptr, &q);
        if (found) {
            if (share && found->current_kind != -1)
                return share_resource(view, found, request, kind, out);
            int32_t code = found->current_kind != -1 ? 0 : 1;
            if (!(found->flags & RES_RELEASED) && found->load) {
                *out = found;
                return code;
            }
            int32_t started = PageView_StartResourceLoad(view, request, kind, tag, found);
            if (started == 0) {
                *out = found;
                return code;
            }
            return started == ST_NO_MEMORY ? -1 : -2;
        }
    }
    ViewResource *r;
    if (PageView_CreateResource(view, kind, request->url, nullptr, RES_RELEASED, &r) != 0)
        return -1;
    int32_t started = PageView_StartResourceLoad(view, request, kind, tag, r);
    if (started == 0) {
        *out = r;
        return 1;
    }
    PageView_FreeResource(view, r);
    return started == ST_NO_MEMORY ? -1 : -2;
}

// ---- Release

void PageView_FreeResource(PageView *view, ViewResource *r)
{
    if (r->current_kind == RESOURCE_IMAGE)
        (void)Image_ReleaseResource(view, r, r, 1);
    PageView_ReleaseResource(view, r);
    if (r->url)
        Atom_AddRef(r->url, -1);
    r->url = nullptr;
    NodeHeap_Unlink(&view->heap, r);
    NodeHeap_FreeSubtree(&view->heap, r);
}

void PageView_CancelLoads(PageView *view, uint32_t mask)
{
    if (!(view->flags & VIEW_ACTIVE))
        return;
    for (ViewResource *r = first_resource(view); r; r = next_resource(view, r))
        if (r->load && r->current_kind >= 0 && r->current_kind < 32 && (mask & (1u << r->current_kind)) &&
            !LoadHandle_IsComplete(r->load))
            LoadHandle_Stop(r->load);
}

void PageView_DropStaleResources(PageView *view)
{
    const uint32_t reload_with_scripts = (uint32_t)VIEW_REBUILD_SCRIPTS | (uint32_t)VIEW_HAS_SCRIPT;
    if ((view->flags & reload_with_scripts) != reload_with_scripts)
        return;
    for (ViewResource *r = first_resource(view); r; r = next_resource(view, r))
        if (r->current_kind == RESOURCE_SCRIPT)
            r->flags |= RES_STALE;
    if (view->script_records)
        for (void *n = PageList_First(view, view->script_records); n; n = PageList_Next(view, n)) {
            ViewScriptRecord *s = (ViewScriptRecord *)n;
            if (!(s->flags & 2) || !s->resource)
                continue;
            if (s->type != 4 && (s->flags & 32) && !(s->flags & 16) && s->runs < 2) {
                s->flags &= ~(1u | 2u | 32u | 64u);
                s->resource = nullptr;
            } else {
                s->resource->flags &= ~RES_STALE;
            }
        }
    ViewResource *next;
    for (ViewResource *r = first_resource(view); r; r = next) {
        next = next_resource(view, r);
        if (r->current_kind == RESOURCE_SCRIPT && (r->flags & RES_STALE))
            PageView_FreeResource(view, r);
    }
}

// ---- Completeness

int PageView_ImagesComplete(PageView *view)
{
    if (!(view->flags & VIEW_ACTIVE))
        return 1;
    for (ViewResource *r = first_resource(view); r; r = next_resource(view, r)) {
        if (r->current_kind == RESOURCE_IMAGE) {
            if (!ImageResource_FirstUse(view, r))
                continue;   // nothing shows it
            const ViewImagePart *image = ViewResource_Image(r);
            uint32_t f = image->image_flags;
            bool waiting = image->state == ImgAwaitType || image->state == ImgProbing ||
                           (image->state == ImgSized && !(f & (ImageFlag::Held | ImageFlag::AwaitRequest))) ||
                           (image->state == ImgDecoding && !(f & ImageFlag::FrameReady));
            if (waiting)
                return 0;
        } else if (r->current_kind == RESOURCE_OBJECT) {
            ViewObjectPart *object = ViewResource_Object(r);
            if (object->element && !(*(const uint32_t *)object->element & OBJECT_DATA_DONE))
                return 0;
        }
    }
    return 1;
}

int PageView_SwitchResourcesReady(PageView *view)
{
    int32_t counted = 0, complete = 0;
    for (ViewResource *r = first_resource(view); r; r = next_resource(view, r)) {
        if (r->current_kind != RESOURCE_IMAGE && r->current_kind != RESOURCE_SHEET &&
            r->current_kind != RESOURCE_SCRIPT)
            continue;
        counted++;
        // A resource waiting for a decision or for its shared load is not complete.
        if (!(r->flags & (RES_DECISION_WAITING | RES_JOIN_WAITING)) && (!r->load || LoadHandle_IsComplete(r->load)))
            complete++;
    }
    return counted ? complete == counted : -1;
}

void PageView_ResourcesLoaded(PageView *view, int32_t *progress)
{
    if (!(view->flags & (VIEW_ACTIVE | VIEW_KEPT))) {
        progress[PROGRESS_COMPLETION] &= ~4;
        return;
    }
    LoadHandle *doc = document_load(view);
    LoadJob *own = doc ? doc->job : nullptr;
    int complete = 1;
    for (ViewResource *r = first_resource(view); r; r = next_resource(view, r)) {
        if (r->flags & RES_NO_PROGRESS)
            continue;
        if (r->load && r->load->job && r->load->job != own) {
            LoadStats_AddResource(progress, r->load->job);
            if (!LoadHandle_IsComplete(r->load))
                complete = 0;
        } else if (!r->load && r->current_kind == RESOURCE_OBJECT) {
            LoadJob *job = (LoadJob *)ViewResource_Object(r)->data;
            if (job) {
                LoadStats_AddResource(progress, job);
                if (!(job->flags & JOB_DONE))
                    complete = 0;
            }
        }
    }
    if (!complete)
        progress[PROGRESS_COMPLETION] &= ~4;
}

// ---- Requests by URL

static int32_t request_charset(PageView *view)
{
    assert(DocumentHolderHooks.charset);
    int32_t charset = view->frame ? DocumentHolderHooks.charset(&view->frame->documents, 0) : -1;
    if (charset < 0)
        charset = CHARSET_UTF8;
    return Charset_FamilyOf((CharsetId)charset) == FAMILY_UNICODE ? CHARSET_UTF8 : charset;
}

static int32_t request_and_set(PageView *view, Atom url, uint32_t flags, int32_t kind, int32_t tag, int32_t set_kind,
                               ViewResource **out)
{
    LoadRequest request;
    Mem_Set(&request, 0, (int32_t)sizeof request);
    LoadHandle *doc = document_load(view);
    int made = Loader_CreateRequest(&request, loader_of(view), flags, METHOD_GET, page_url(view), url,
                                    request_charset(view), doc);
    if (made != 0) {
        Loader_ReleaseRequest(&request);
        return made == ST_NO_MEMORY ? ST_NO_MEMORY : ST_INVALID;
    }
    ViewResource *r = nullptr;
    int32_t answer = PageView_RequestResource(view, &request, kind, tag, 0, &r, 0);
    Loader_ReleaseRequest(&request);
    if (answer == -1)
        return ST_NO_MEMORY;
    if (answer < 0 || !r)
        return ST_INVALID;
    if (!ViewResource_SetState(view, r, nullptr, set_kind)) {
        // Only a resource this request made is dropped; a shared one stays its owner's.
        if (answer == 1 && r->current_kind == -1)
            PageView_FreeResource(view, r);
        return ST_INVALID;
    }
    *out = r;
    return 0;
}

int32_t PageView_RequestUrl(PageView *view, Atom url, int32_t element_kind, ViewResource **out)
{
    *out = nullptr;
    int32_t kind = -1;
    if (element_kind == PAGE_REQUEST_SHEET) {
        kind = RESOURCE_SHEET;
        view->flags |= VIEW_HAS_SHEET;
    } else if (element_kind == PAGE_REQUEST_SCRIPT) {
        kind = RESOURCE_SCRIPT;
        view->flags |= VIEW_HAS_SCRIPT;
    }
    if (kind < 0 || !url)
        return ST_INVALID;
    Atom own = page_url(view);
    EngineContext *ctx = window_of(view) ? window_of(view)->context : nullptr;
    if (own && Url_Compare(ctx ? &ctx->schemes : nullptr, own, Atom_Text(url), Atom_Length(url), URL_CMP_ALL) == 1)
        return ST_INVALID;
    return request_and_set(view, url, 0x140, kind, element_kind, kind, out);
}

int32_t PageView_RequestObjectData(PageView *view, const char *text, int32_t length, Atom base, ViewResource **out)
{
    *out = nullptr;
    EngineContext *ctx = window_of(view) ? window_of(view)->context : nullptr;
    Atom url = nullptr;
    int resolved = Attr_ResolveUrl(base, text, length, (CharsetId)request_charset(view), view->frame,
                                   ctx ? &ctx->schemes : nullptr, &url, nullptr);
    if (resolved != 0)
        return resolved;
    int32_t answer = request_and_set(view, url, 0x160, RESOURCE_UNTYPED_OBJECT, 0, RESOURCE_UNTYPED_OBJECT, out);
    Atom_AddRef(url, -1);
    return answer;
}

// ---- Typed values

int PageView_AddValue(PageView *view, uint8_t type, intptr_t value)
{
    if (!view->values)
        return 0;
    ValueBlock *block = (ValueBlock *)PageList_First(view, view->values);
    int slot = -1;
    for (int i = 0; block && i < VALUE_SLOTS && slot < 0; i++)
        if (block->types[i] == VALUE_FREE)
            slot = i;
    if (slot < 0) {
        block = (ValueBlock *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(ValueBlock));
        if (!block)
            return 0;
        Mem_Set(block, 0, (int32_t)sizeof *block);
        NodeHeap_InsertAfter(&view->heap, view->values, nullptr, block);
        slot = 0;
    }
    block->types[slot] = type;
    block->values[slot] = value;
    return 1;
}

Atom Prez_ParseColorAttr(PageView *view, const char *text, int32_t length)
{
    Atom atom = Atom_Intern(text, length, 0);
    if (!atom)
        return nullptr;
    if (!PageView_AddValue(view, VALUE_ATOM, (intptr_t)atom)) {
        Atom_AddRef(atom, -1);
        return nullptr;
    }
    return atom;
}

int32_t Prez_ParseUrlAttr(PageView *view, const char *text, int32_t length, Atom base, Atom *out)
{
    *out = nullptr;
    EngineContext *ctx = window_of(view) ? window_of(view)->context : nullptr;
    Atom url = nullptr;
    int resolved = Url_ResolveInCharset(base, text, length, (CharsetId)request_charset(view),
                                        (CharsetId)request_charset(view), ctx ? &ctx->schemes : nullptr, &url,
                                        nullptr);
    if (resolved != 0)
        return resolved;
    if (!PageView_AddValue(view, VALUE_URL, (intptr_t)url)) {
        Atom_AddRef(url, -1);
        return ST_NO_MEMORY;
    }
    *out = url;
    return 0;
}
