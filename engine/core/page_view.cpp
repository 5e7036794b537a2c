// page_view.cpp: a frame's page view, document holder and page-making run.
//
// The holder hands the document load's bytes to the builder from the
// stream's buffer: `written` counts what the builder had, so every byte
// goes to it once and in order, however the bytes arrive. The document
// finishes once the load is complete and every byte was written; a failed
// or stopped load finishes it as stopped.
#include "engine/core/page_view.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"

void PageView_Init(PageView *view, DocumentFrame *frame)
{
    std::memset(view, 0, sizeof *view);
    view->frame = frame;
    view->charset = -1;
}

int PageView_Setup(PageView *view, uint32_t flags, uint32_t options)
{
    PageView_Unload(view, 1);
    view->flags = VIEW_ACTIVE | VIEW_RUNNING | flags;
    view->options = options;
    view->setups++;
    return 1;
}

static void close_document(PageView *view)
{
    if (view->builder && view->document && view->builder->close)
        view->builder->close(view->builder, view->document);
    view->document = nullptr;
    view->written = 0;
    view->document_flags = 0;
    view->run_active = 0;
}

void PageView_Unload(PageView *view, int keep_data)
{
    close_document(view);
    if (!keep_data) {
        view->builder = nullptr;
        view->parameter = nullptr;
        view->load = nullptr;
    }
    view->unload_from = nullptr;
    view->flags = 0;
    view->options = 0;
    view->charset = -1;
}

int PageView_OpenDocument(PageView *view, LoadHandle *load, DocumentBuilder *builder, void *parameter)
{
    close_document(view);
    if (!builder || !builder->open)
        return 0;
    void *document = builder->open(builder, view->frame, load, parameter);
    if (!document)
        return 0;
    view->builder = builder;
    view->parameter = parameter;
    view->document = document;
    view->load = load;
    view->document_flags = DOC_OPEN;
    view->run_active = 1;
    return 1;
}

// Writes the bytes received since the last call; 0 when the builder stopped.
static int write_new_bytes(PageView *view)
{
    LoadJob *job = view->load ? view->load->job : nullptr;
    LoadStream *stream = job ? job->stream : nullptr;
    if (!stream || !stream->data || stream->received <= view->written)
        return 1;
    int32_t start = view->written - job->consumed;
    if (start < 0)
        return 0;   // bytes the builder never had were dropped: cannot go on
    int32_t count = stream->received - view->written;
    const char *bytes = (const char *)Heap_Lock(stream->data);
    int ok = view->builder->write ? view->builder->write(view->builder, view->document, bytes + start, count)
                                  : 1;
    Heap_Unlock(stream->data);
    view->written += count;
    return ok;
}

int PageView_StepDocuments(PageView *view)
{
    if (!(view->document_flags & DOC_OPEN) || (view->document_flags & (DOC_FINISHED | DOC_STOPPED)))
        return 1;
    LoadJob *job = view->load ? view->load->job : nullptr;
    if (!job || !write_new_bytes(view) || (job->flags & (JOB_FAILED | JOB_CANCELLED))) {
        view->document_flags |= DOC_STOPPED;
        return 1;
    }
    if (!(job->flags & JOB_DONE))
        return 0;
    view->document_flags |= DOC_FINISHED;
    if (view->builder->finish)
        view->builder->finish(view->builder, view->document);
    return 1;
}

void PageView_StopDocuments(PageView *view)
{
    if ((view->document_flags & DOC_OPEN) && !(view->document_flags & DOC_FINISHED))
        view->document_flags |= DOC_STOPPED;
    view->run_active = 0;
}

int PageView_ReopenDocument(PageView *view)
{
    DocumentBuilder *builder = view->builder;
    void *parameter = view->parameter;
    LoadHandle *load = view->load;
    if (!builder)
        return 0;
    return PageView_OpenDocument(view, load, builder, parameter);
}

int PageView_StepRun(PageView *view)
{
    if (!view->run_active)
        return 1;
    if (!(view->document_flags & (DOC_FINISHED | DOC_STOPPED)))
        return 0;
    view->run_active = 0;
    return 1;
}

void PageView_PostEvent(PageView *view, const PageEvent *event)
{
    if (event->type == PAGE_EVENT_UNLOAD) {
        view->unload_events++;
        view->unload_from = event->committing;
    } else if (event->type == PAGE_EVENT_LOAD) {
        view->load_events++;
    }
}

void PageView_Step(PageView *view)
{
    DocumentFrame *committing = view->unload_from;
    if (!committing)
        return;
    view->unload_from = nullptr;
    if (committing->page_view.unload_waiting > 0 && --committing->page_view.unload_waiting == 0)
        committing->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
}

int PageView_HasContent(const PageView *view)
{
    return (view->flags & VIEW_ACTIVE) && view->document != nullptr;
}
