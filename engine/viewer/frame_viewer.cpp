// frame_viewer.cpp: the document viewer of every frame. The viewer lives in
// the frame's page-making room; the frame code reaches it through the
// frame class's presentation record, which Viewer_Install puts in place
// with the engine's HTML handler record and the node sizes of the
// documents the viewer shows.
#include <cstring>
#include <initializer_list>

#include "engine/base/status.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/heap_record.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/feed_builders.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/feed_viewer.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/part_viewer.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/plugin_instances.h"
#include "engine/viewer/plugin_registry.h"
#include "engine/viewer/simplified_requests.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_process_frame.h"

static_assert(sizeof(DocumentViewer) <= FRAME_PAGE_MAKING_BYTES, "the frame's page-making room is too small");
static_assert(alignof(DocumentViewer) <= 16, "the frame's page-making room is not aligned for the viewer");

namespace {

// The engine's handler records (start steps 17 and 24); the same in every
// engine context of the process.
ViewerHandlers html_handlers;
ViewerHandlers part_viewer_handlers;

int init_handlers(EngineContext *ctx)
{
    Viewer_InitHandlers(&html_handlers);
    ctx->viewer_handlers = &html_handlers;
    return 1;
}

// Composed documents are shown by the part viewer's record.
int init_element_handling(EngineContext *ctx)
{
    PartViewer_InitHandlers(&part_viewer_handlers);
    ctx->part_viewer_handlers = &part_viewer_handlers;
    Viewer_BindSimplifiedRequests(ctx);
    return 1;
}

const ViewerHandlers *handlers_of(DocumentFrame *frame)
{
    EngineContext *ctx = frame->frame_class ? frame->frame_class->context : nullptr;
    if (!ctx)
        return nullptr;
    PageDocument *pd = frame->documents.current;
    bool composed = pd && pd->resource && LoadHandle_GetContentType(pd->resource) == CONTENT_TYPE_PAGE_MAKER;
    return (const ViewerHandlers *)(composed && ctx->part_viewer_handlers ? ctx->part_viewer_handlers
                                                                           : ctx->viewer_handlers);
}

// A WML deck is shown by the WML viewer's record.
bool is_wml_document(DocumentFrame *frame, PageDocument *pd)
{
    EngineContext *ctx = frame->frame_class ? frame->frame_class->context : nullptr;
    int32_t type = pd && pd->resource ? LoadHandle_GetContentType(pd->resource) : MEDIA_NONE;
    return ctx && type != MEDIA_NONE && MediaTypes_HasClass(&ctx->media_types, type, MEDIA_CLASS_WML);
}

void release(DocumentFrame *frame, int mode)
{
    Plugin_ReleaseFrame(frame);   // the document's plug-in instances go with it
    DocumentViewer *v = Viewer_OfFrame(frame);
    if (v->run.handlers)
        PageMaker_End(&v->run, mode == 2 ? PAGE_MAKER_END_REBUILD : PAGE_MAKER_END_FAILED);
    Viewer_DropSheetElements(v);
    if (frame->documents.page_maker == &v->maker)
        frame->documents.page_maker = nullptr;
    if (frame->documents.script_jobs == &v->scripts.queue)
        frame->documents.script_jobs = nullptr;
    if (frame->page_view.modules == &v->scripts.modules)
        frame->page_view.modules = nullptr;
}

// A "javascript:" URL that made the frame load its empty document runs
// once that document is in place; the record goes either way.
void queue_javascript_url(DocumentFrame *frame)
{
    IdTree *tree = &frame->window->context->tree;
    for (int32_t owner : {frame->document_records, frame->pending_records}) {
        int32_t id = owner ? HeapRecord_Find(tree, HEAP_RECORD_JAVASCRIPT_URL, owner) : 0;
        if (!id)
            continue;
        JavascriptUrlRecord record;
        IdTree_GetData(tree, id, (int32_t)sizeof record, &record);
        if (record.url)
            (void)ScriptJob_QueueSource(&frame->page_view, record.url, 0, &record.origin);
        HeapRecord_Free(tree, id);
        return;
    }
}

int start(DocumentFrame *frame)
{
    release(frame, 2);
    DocumentViewer *v = Viewer_OfFrame(frame);
    std::memset(v, 0, sizeof *v);
    PageDocument *pd = frame->documents.current;
    PageView *view = &frame->page_view;
    // A deck of the WML user agent runs its processing with the WML
    // viewer; a WML document without it is only presented.
    const ViewerHandlers *handlers = Wml_HandlersFor(view->parameter);
    if (!handlers)
        handlers = is_wml_document(frame, pd) ? Wml_ViewerHandlers() : handlers_of(frame);
    if (!pd || !handlers)
        return 0;
    v->page_view = view;
    // The builder queues the document's scripts on the frame's jobs.
    ScriptJob_InitQueue(&v->scripts, view);
    frame->documents.script_jobs = &v->scripts.queue;
    view->modules = &v->scripts.modules;
    v->style = ViewerStyle{PageView_StyleParser(view), PageView_StyleStore(view), pd->url};
    // A feed's view is laid out by the feed viewer; it takes no tree edits.
    if (FeedBuilders_IsView(pd))
        return FeedViewer_CreateForFrame(v, pd, frame);
    if (!Viewer_CreateForFrame(v, handlers, pd, frame))
        return 0;
    // Tree edits of the frame's documents reach the viewer's hooks.
    Viewer_FillPageMaker(v, &v->maker);
    frame->documents.page_maker = &v->maker;
    (void)Viewer_RunViewHookOnce(view);
    queue_javascript_url(frame);
    return 1;
}

// Unbound (a document the viewer does not show): made once the page
// documents are.
int32_t step(DocumentFrame *frame)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    if (!v->run.handlers)
        return frame->page_view.documents_done ? PAGE_MAKING_DONE : 0;
    PageDocument *pd = v->run.document;
    v->style.base_url = pd->second_url ? pd->second_url : pd->url;
    return PageMaker_Step(&v->run);
}

void stop(DocumentFrame *frame)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    if (v->run.handlers && v->run.handlers->stop)
        (void)v->run.handlers->stop(&v->run);
}

int32_t style_element(DocumentFrame *frame, int32_t id, void *sheet, int32_t mode)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    void *element = v->run.handlers ? Viewer_SheetElement(v, id) : nullptr;
    if (!element || !v->run.handlers->style_text)
        return ST_NOT_FOUND;
    return v->run.handlers->style_text(v, element, sheet, mode);
}

// The HTML viewer takes no load requests over: the frame loads them.
const FramePresentation presentation = {style_element, start, step, stop, release, nullptr};

}  // namespace

DocumentViewer *Viewer_OfFrame(DocumentFrame *frame) { return (DocumentViewer *)(void *)frame->page_making; }

void Viewer_Install()
{
    FrameClass_DefaultPresentation = &presentation;
    ContentRegistry_ViewerNodeSize = Viewer_ElementNodeSize;
    EngineViewerHooks = EngineViewerHooksRecord{init_handlers, init_element_handling, nullptr, nullptr, nullptr, nullptr};
    Plugin_Install();
    InteractionLater.state_style = Viewer_StateStyle;
    FormElements_Install();
    ScriptJob_Install();
    // Forms: the layout's form slots over the view's form tree.
    FormControl_InstallLayoutSlots();
    // Frames: a child frame's record handed to the page view by its boxes.
    LayoutBuildStandIns.register_control = Viewer_RegisterFrameControl;
}
