// page_view.cpp: a frame's page view and the way to its document holder.
#include "engine/core/page_view.h"

#include <cstring>

#include "engine/base/check.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/focus.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"

// Drives one frame's page view: opening, reopening, stepping, stopping and closing its documents,
// and keeping their title and script records. Document work goes through the hooks in
// DocumentHolderHooks, view work through PageViewHooks, and page making through the presentation
// of the frame's class, if it has one. Attach must come first, because the document calls reach
// the holder through the view's frame. Opening or reopening marks a run active; repeated step
// calls then advance parsing and page making separately, until documents_done is set and
// run_active is cleared.
DocumentHolderOps DocumentHolderHooks;
PageViewHooksRecord PageViewHooks;

static DocumentHolder *holder_of(const PageView *view) { return &view->frame->documents; }

// Null when the frame, its class or the presentation is absent, so callers test the result and
// then each callback before using it.
static const FramePresentation *presentation_of(const PageView *view)
{
    DocumentFrame *frame = view->frame;
    return frame && frame->frame_class ? frame->frame_class->presentation : nullptr;
}

// Zeroes the view without freeing anything, so it must not be used on a view that still owns a
// title or script records. Module slots stay null without a registry or with its module disabled.
void PageView_Attach(PageView *view, DocumentFrame *frame, PageModuleRegistry *registry)
{
    std::memset(view, 0, sizeof *view);
    view->frame = frame;
    view->registry = registry;
    if (registry)
        for (PageModuleSlot &slot : view->module_slots)
            slot.module = registry->module_enabled ? registry->module : nullptr;
    view->refresh_start = view->refresh_delay = -1;
    view->media = 1;
    view->media_mask = 0x80;   // screen and all
}

// Frees what the view itself holds about a document and resets its counters; a second call finds
// nothing left to free. The view's document pointer is left to close_documents.
void PageView_DropDocument(PageView *view)
{
    for (ScriptRecord *r = view->scripts; r;) {
        // The link is read before the record that holds it is freed.
        ScriptRecord *next = r->next;
        Heap_Free(r);
        r = next;
    }
    view->scripts = nullptr;
    if (view->title)
        Heap_FreeHandleAndBlock(view->title);
    view->title = nullptr;
    view->pending_loads = 0;
    view->external_scripts = 0;
    view->frame_notices = 0;
    view->frameset = 0;
    if (view->modules && view->modules->dropped)
        view->modules->dropped(view->modules->context);
}

// Appends at the tail, so the list keeps the order of the calls. The record only points to the
// element: dropping the document frees the record alone. Null when out of memory.
ScriptRecord *PageView_AddScript(PageView *view, void *element)
{
    ScriptRecord *r = (ScriptRecord *)Heap_Alloc((int64_t)sizeof(ScriptRecord));
    if (!r)
        return nullptr;
    std::memset(r, 0, sizeof *r);
    r->element = element;
    ScriptRecord **last = &view->scripts;
    while (*last)
        last = &(*last)->next;
    *last = r;
    return r;
}

ScriptRecord *PageView_FindScript(const PageView *view, const void *element)
{
    for (ScriptRecord *r = view->scripts; r; r = r->next)
        if (r->element == element)
            return r;
    return nullptr;
}

// The new string is made before the old one is freed, so a failure returns 0 with the former title
// intact.
int PageView_SetTitle(PageView *view, const char *text, int32_t length)
{
    HandleString title = HStr_Create(text, length);
    if (!title)
        return 0;
    if (view->title)
        Heap_FreeHandleAndBlock(view->title);
    view->title = title;
    if (view->frame) {
        Frame_SetTitle(view->frame, (const char *)Heap_Lock(title), 0);
        Heap_Unlock(title);
    }
    return 1;
}

void PageView_FrameNotice(PageView *view, int frameset)
{
    view->frame_notices++;
    view->frameset = frameset;
    DocumentFrame *frame = view->frame;
    if (frame && frame->window) {
        // A frameset shown inside the page (as a table of inline frames)
        // leaves its frame an ordinary page frame, which paints its page.
        if (frameset && !(frame->settings[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_FRAMES_SHOWN))
            frame->state_flags |= FRAME_FRAMESET;
        (void)Frame_UpdateFocus(frame, 0);
    }
}

// Closing comes first because it clears the options, which are set again only once init succeeds.
// Flags are added to those already there, not replaced.
int PageView_Setup(PageView *view, uint32_t flags, uint32_t options)
{
    PageView_Close(view, 1);
    assert(PageViewHooks.init);
    // A kept view (or one whose contents went in mode 2) still has its heap.
    if (!PageViewHooks.init(view, view->heap.pages.handles != nullptr))
        return 0;
    view->flags |= flags;
    view->options = options;
    view->setups++;
    return 1;
}

int32_t PageView_StepView(PageView *view, int images_only)
{
    assert(PageViewHooks.step);
    return PageViewHooks.step(view, images_only);
}

// Page making reads the documents' trees: it lets go of them first (mode
// 1: the view keeps its data). With keep the first page document stays,
// its build aborted, to be begun again; otherwise all are closed.
static void close_documents(PageView *view, int mode, bool keep)
{
    const FramePresentation *p = presentation_of(view);
    if (p && p->release)
        p->release(view->frame, mode);
    assert(DocumentHolderHooks.close_all && DocumentHolderHooks.keep);
    if (keep)
        DocumentHolderHooks.keep(holder_of(view));
    else
        DocumentHolderHooks.close_all(holder_of(view));
    PageView_DropDocument(view);
    // The root came from the holder, whose documents have just been closed or aborted; start_run
    // fetches it afresh.
    view->document = nullptr;
    view->documents_done = 0;
    view->run_active = 0;
}

// With keep_data the builder, its parameters and the load survive, which is what lets
// PageView_ReopenDocument work later. Without it they are cleared, and reopening returns 0 until
// another document is opened.
void PageView_Close(PageView *view, int keep_data)
{
    close_documents(view, keep_data ? 1 : 0, keep_data);
    assert(PageViewHooks.unload);
    PageViewHooks.unload(view, keep_data ? 1 : 0);
    if (!keep_data) {
        view->builder = nullptr;
        view->parameter = nullptr;
        view->node_size = nullptr;
        view->load = nullptr;
    }
    view->unload_from = nullptr;
    view->options = 0;
}

// The opened document's page making starts.
static void start_run(PageView *view)
{
    view->document = DocumentHolderHooks.root(holder_of(view));
    view->run_active = 1;
    // A document that page making cannot present is still parsed and shown
    // without boxes: a failed start is no failure of the opening.
    const FramePresentation *p = presentation_of(view);
    if (p && p->start)
        (void)p->start(view->frame);
}

int PageView_OpenDocument(PageView *view, LoadHandle *load, DocumentBuilder *builder, void *parameter,
                          DocumentNodeSizeFn node_size)
{
    // The old documents go even if the opening then fails, so a return of 0 leaves the view with
    // no document.
    close_documents(view, 1, false);
    assert(DocumentHolderHooks.open && DocumentHolderHooks.root);
    if (!builder || !DocumentHolderHooks.open(holder_of(view), load, builder, parameter, node_size))
        return 0;
    view->builder = builder;
    view->parameter = parameter;
    view->node_size = node_size;
    view->load = load;
    start_run(view);
    return 1;
}

int PageView_ReopenDocument(PageView *view, int keep_charset)
{
    if (!view->builder || !view->load)
        return 0;
    assert(DocumentHolderHooks.begin_again);
    int begun = DocumentHolderHooks.begin_again(holder_of(view), keep_charset);
    // A negative result means the holder could not begin again, so the document is opened anew
    // with the remembered arguments; 0 is a plain failure.
    if (begun < 0)
        return PageView_OpenDocument(view, view->load, view->builder, view->parameter, view->node_size);
    if (!begun)
        return 0;
    start_run(view);
    return 1;
}

// Returns 1 when there is nothing left to step, including when the holder has no current document,
// and 0 while work remains.
int PageView_StepDocuments(PageView *view, int32_t *timeout)
{
    DocumentHolder *holder = holder_of(view);
    if (!holder->current || view->documents_done)
        return 1;
    assert(DocumentHolderHooks.step);
    if (!DocumentHolderHooks.step(holder, timeout))
        return 0;
    view->documents_done = 1;
    return 1;
}

// The document pointer stays, so PageView_ResumePageMaking can still make the run active again.
void PageView_StopDocuments(PageView *view)
{
    DocumentHolder *holder = holder_of(view);
    assert(DocumentHolderHooks.stop_all);
    if (holder->current)
        DocumentHolderHooks.stop_all(holder);
    view->documents_done = 1;
    const FramePresentation *p = presentation_of(view);
    if (p && p->stop)
        p->stop(view->frame);
    view->run_active = 0;
}

void *PageView_Document(const PageView *view) { return view->document; }

int PageView_StepPageMaking(PageView *view)
{
    if (!view->run_active)
        return 1;
    const FramePresentation *p = presentation_of(view);
    // Only the lowest bit of the step's result means finished: 3 ends the run, 2 keeps it going.
    // Without a step callback, the run ends once the documents are done.
    int made = p && p->step ? (p->step(view->frame) & 1) : view->documents_done;
    if (made)
        view->run_active = 0;
    return made;
}

void PageView_ResumePageMaking(PageView *view)
{
    if (view->document)
        view->run_active = 1;
}

// Events are counted whether or not the hook takes them. For an unload it declines, the committing
// frame is remembered for PageView_StepPosted.
void PageView_PostEvent(PageView *view, const FramePageEvent *event)
{
    if (event->type == PAGE_EVENT_UNLOAD)
        view->unload_events++;
    else if (event->type == PAGE_EVENT_LOAD)
        view->load_events++;
    assert(PageViewHooks.post_event);
    if (PageViewHooks.post_event(view, event))
        return;
    // Without a page event the frame's step counts the unload down.
    if (event->type == PAGE_EVENT_UNLOAD)
        view->unload_from = event->committing;
}

void PageView_StepPosted(PageView *view)
{
    DocumentFrame *committing = view->unload_from;
    if (!committing)
        return;
    // Cleared before counting, so one remembered unload is counted once.
    view->unload_from = nullptr;
    // The count belongs to the committing frame's view, not this one. From 2, the first unload
    // leaves 1 and sets nothing; the second reaches 0 and sets the flag. A count already at 0 is
    // left alone.
    if (committing->page_view.unload_waiting > 0 && --committing->page_view.unload_waiting == 0)
        committing->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
}

int PageView_HasContent(const PageView *view)
{
    return (view->flags & VIEW_ACTIVE) && view->document != nullptr;
}
