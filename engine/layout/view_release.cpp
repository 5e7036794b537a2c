// view_release.cpp: letting a view's resources, typed values and pending
// sheets go.
//
// LayoutView_ReleaseImages is the frame's image release (its layout
// operation): the images of one resource, or of all, whose uses lie
// outside a rectangle give their decoded pixels back.
//
// A resource holds its load until released here: a load not yet counted as
// finished is uncounted in the window, then stopped and released, so that
// the window's running-load count comes back and no LoadHandle is left.
#include "engine/layout/page_view_ops.h"

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/request_queue.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"

namespace {

// Whether a resource stays at unload (see PageView_ReleaseResources).
bool stays(PageView *view, ViewResource *r, int mode)
{
    switch (r->current_kind) {
    case RESOURCE_IMAGE:
        // Its image, decoder and uses go; mode 1 keeps one whose load runs.
        return !Image_ReleaseResource(view, r, r, 1) && mode == VIEW_UNLOAD_KEEP;
    case RESOURCE_OBJECT:
        return true;   // element handling's object release takes it
    case RESOURCE_CALLBACK: {
        ViewCallbackPart *part = ViewResource_Callback(r);
        if (r->declared_kind == RESOURCE_CALLBACK && part->release)
            part->release(part->context, r);
        break;
    }
    default:
        break;
    }
    r->current_kind = -1;
    bool no_url = !r->url || !*Atom_Text(r->url);
    return mode == VIEW_UNLOAD_KEEP && (r->load || no_url);
}

}  // namespace

void PageView_ReleaseResource(PageView *view, ViewResource *r)
{
    DocumentFrame *frame = view->frame;
    // A decision still asked for this resource must forget it: the notice
    // cancels the request (its end counts the held load as ended).
    if (r->flags & RES_DECISION_WAITING) {
        r->flags &= ~RES_DECISION_WAITING;
        EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
        if (ctx) {
            RequestFilter filter{FILTER_DECISION, frame, (intptr_t)r, 0};
            (void)Request_Notify(&ctx->requests, &filter);
        }
    }
    if (!r->load)
        return;
    if (!(r->flags & RES_LOAD_COUNTED) && frame && frame->window)
        BrowserWindow_CountLoad(frame->window, -1, frame, r->load, 1);
    LoadHandle_Stop(r->load);
    LoadHandle_Release(r->load);
    r->load = nullptr;
    r->flags = (r->flags & ~RES_LOAD_COUNTED) | RES_RELEASED;
}

void PageView_ReleaseResources(PageView *view, int mode)
{
    for (void *n = PageList_First(view, view->resources); n;) {
        void *next = PageList_Next(view, n);
        ViewResource *r = (ViewResource *)n;
        if (!stays(view, r, mode)) {
            PageView_ReleaseResource(view, r);
            PageView_DropAtom(&r->url);
            NodeHeap_FreeSubtree(&view->heap, n);
        }
        n = next;
    }
}


void PageView_ReleaseValues(PageView *view)
{
    for (void *n = PageList_First(view, view->values); n; n = PageList_Next(view, n)) {
        ValueBlock *block = (ValueBlock *)n;
        for (int i = 0; i < VALUE_SLOTS; i++) {
            if (block->types[i] == VALUE_STRING && block->values[i])
                Heap_FreeHandleAndBlock((HeapHandle)block->values[i]);
            else if ((block->types[i] == VALUE_ATOM || block->types[i] == VALUE_URL) && block->values[i])
                Atom_AddRef((Atom)block->values[i], -1);
            block->types[i] = 0;
            block->values[i] = 0;
        }
    }
}

void PendingList_ReleaseUrls(PageView *view, void *list_head)
{
    if (!list_head)
        return;
    NodeWalkCursor cursor;
    if (!NodeHeap_StartCursor(&view->heap, list_head, &cursor))
        return;
    void *node;
    int direction;
    do {
        NodeHeap_WalkNext(&cursor, &view->heap, &node, &direction);
        if (node && node != list_head && direction == 1) {
            PendingSheet *sheet = (PendingSheet *)node;
            PageView_DropAtom(&sheet->url);
            PageView_DropAtom(&sheet->title);
        }
    } while (node && !(node == list_head && direction == 0));
}

void LayoutView_ReleaseImages(LayoutView *lv, void *resource, const ViewRect *rect)
{
    PageView *view = lv->page_view;
    if (!view)
        return;
    Rect area;
    if (rect)
        area = {rect->x, rect->y, rect->width, rect->height};
    if (resource) {
        auto *r = (ViewResource *)resource;
        if (r->current_kind == RESOURCE_IMAGE)
            (void)PageView_ReleaseImages(view, r, rect ? &area : nullptr);
        return;
    }
    (void)PageView_ReleaseOffscreenImages(view, rect ? &area : nullptr);
}
