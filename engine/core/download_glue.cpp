// download_glue.cpp: the download queue's link to the user interface.
#include "engine/core/download_glue.h"

#include "engine/base/handle_heap.h"
#include "engine/base/status.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/core/request_queue.h"

static EngineContext *context_of(DownloadQueue *queue) { return (EngineContext *)queue->context; }

int DownloadGlue_OnContent(const ContentHandlerRecord *handler, LoadHandle *load, DocumentFrame *frame)
{
    DownloadQueue *queue = (DownloadQueue *)handler->function.context;
    if (!queue || !load || !load->job)
        return ST_INVALID;
    int32_t type = LoadHandle_GetContentTypeIfKnown(load);
    Atom url = load->job->first_url ? load->job->first_url : load->job->url;
    int32_t listener = DownloadQueue_FindListener(queue, DOWNLOAD_LISTENER_BY_TYPE, type,
                                                  url ? Atom_Text(url) : nullptr, url ? Atom_Length(url) : 0);
    int32_t entry = Download_AddFromLoad(queue, load);
    if (!entry)
        return ST_NO_MEMORY;
    if (listener)
        (void)Download_SetListener(queue, entry, listener);
    EngineContext *ctx = context_of(queue);
    const ContentFrameHooks *hooks = ctx ? ctx->registries.content.frames : nullptr;
    if (frame && hooks && hooks->is_incoming && hooks->is_incoming(frame, load)) {
        // The frame lets go of its load; the job runs on for the download.
        if (hooks->end_load)
            hooks->end_load(frame, END_LOAD_KEEP_JOB);
        else
            Frame_EndLoad(frame, END_LOAD_KEEP_JOB);
    } else {
        LoadHandle_Release(load);
    }
    return ST_OK;
}

void DownloadGlue_FreeStartRequest(EngineRequest *request, int, int32_t)
{
    auto *block = (DownloadStartBlock *)Request_OwnArgs(request)->block;
    if (block)
        Loader_ReleaseRequest(&block->request);
}

int DownloadGlue_OnStartAnswer(EngineContext *, EngineRequest *request, RequestAnswer *answer)
{
    auto *block = (DownloadStartBlock *)Request_OwnArgs(request)->block;
    if (!block || !block->queue)
        return 1;
    DownloadEntry entry;
    if (!Download_Get(block->queue, block->entry, &entry))
        return 1;   // removed meanwhile
    if (answer->answer == 0) {
        (void)Download_Pause(block->queue, block->entry);
        return 1;
    }
    int result = Download_StartLoad(block->queue, block->entry, &block->request);
    if (result != ST_OK && Download_Get(block->queue, block->entry, &entry)) {
        Download_SetState(block->queue, block->entry, DOWNLOAD_STOPPED);
        Download_Get(block->queue, block->entry, &entry);
    }
    DownloadGlue_Wake(block->queue, block->entry);
    return result == ST_NO_MEMORY ? 0 : 1;
}

int DownloadGlue_AskStart(DownloadQueue *queue, int32_t entry, LoadRequest *request)
{
    EngineContext *ctx = context_of(queue);
    if (!ctx)
        return ST_FAIL;
    DownloadStartBlock *block = (DownloadStartBlock *)Heap_Alloc((int64_t)sizeof(DownloadStartBlock));
    if (!block)
        return ST_FAIL;
    block->queue = queue;
    block->entry = entry;
    block->request = *request;   // taken over: the caller no longer releases it
    EngineRequest r{};
    r.kind = DOWNLOAD_REQUEST_START;
    r.flags = REQUEST_OWNS_BLOCK | REQUEST_OWN_FUNCTIONS;
    *Request_OwnArgs(&r) = {block, DownloadGlue_OnStartAnswer, DownloadGlue_FreeStartRequest, nullptr};
    if (!Request_Post(ctx, &r)) {
        // The request goes back to the caller untouched.
        Heap_Free(block);
        return ST_FAIL;
    }
    return ST_NOT_YET;
}

int DownloadGlue_PostNotice(DownloadQueue *queue, int32_t entry, int32_t kind)
{
    EngineContext *ctx = context_of(queue);
    if (!ctx || kind < DOWNLOAD_REQUEST_HEADERS || kind > DOWNLOAD_REQUEST_FINISHED)
        return ST_FAIL;
    DownloadNoticeBlock *block = (DownloadNoticeBlock *)Heap_Alloc((int64_t)sizeof(DownloadNoticeBlock));
    if (!block)
        return ST_NO_MEMORY;
    block->queue = queue;
    block->entry = entry;
    EngineRequest r{};
    r.kind = kind;
    r.flags = REQUEST_OWNS_BLOCK | REQUEST_OWN_FUNCTIONS;
    Request_OwnArgs(&r)->block = block;
    if (!Request_Post(ctx, &r)) {
        Heap_Free(block);
        return ST_FAIL;
    }
    return ST_OK;
}

void DownloadGlue_OnHeaders(DownloadQueue *q, int32_t, int32_t e) { (void)DownloadGlue_PostNotice(q, e, DOWNLOAD_REQUEST_HEADERS); }
void DownloadGlue_OnType(DownloadQueue *q, int32_t, int32_t e) { (void)DownloadGlue_PostNotice(q, e, DOWNLOAD_REQUEST_TYPE); }
void DownloadGlue_OnData(DownloadQueue *q, int32_t, int32_t e) { (void)DownloadGlue_PostNotice(q, e, DOWNLOAD_REQUEST_DATA); }
void DownloadGlue_OnFinished(DownloadQueue *q, int32_t, int32_t e) { (void)DownloadGlue_PostNotice(q, e, DOWNLOAD_REQUEST_FINISHED); }

void DownloadGlue_Wake(DownloadQueue *queue, int32_t)
{
    if (EngineContext *ctx = context_of(queue))
        Engine_Wake(ctx, nullptr);
}

int DownloadGlue_Install(EngineContext *ctx, DownloadQueue *queue, int32_t listener)
{
    DownloadListener record;
    if (!DownloadQueue_GetListener(queue, listener, &record) || record.media_type < 0)
        return 0;
    queue->context = ctx;
    queue->start_hook = DownloadGlue_AskStart;
    queue->change_hook = DownloadGlue_Wake;
    ctx->downloads = queue;
    ContentHandlerRegistry *registry = &ctx->registries.content;
    ContentHandlerRecord templ{};
    templ.kind = CONTENT_HANDLER_FUNCTION;
    templ.function.function = DownloadGlue_OnContent;
    templ.function.context = (intptr_t)queue;
    int32_t handler = ContentRegistry_FindHandler(registry, &templ);
    if (!handler)
        handler = ContentRegistry_NewFunctionHandler(registry, DownloadGlue_OnContent, nullptr, (intptr_t)queue);
    return handler && ContentRegistry_Register(registry, record.media_type, handler, nullptr);
}

void DownloadGlue_Uninstall(EngineContext *ctx, DownloadQueue *queue)
{
    if (ctx && ctx->downloads == queue)
        ctx->downloads = nullptr;
}
