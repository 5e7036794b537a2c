// page_maker.cpp: binding a page maker to a frame, its guarded step, and
// the text hooks that keep text boxes in step with edits of text nodes.
#include "engine/viewer/viewer.h"

#include <climits>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "engine/markup/page_document.h"

namespace {

// Ties a page maker's handler table to a frame, drives it step by step, and carries text edits
// over to the layout. PageMaker_Start fills the run and calls the table's start, PageMaker_Step
// advances it, and PageMaker_End stops it. A non-null run->handlers marks a bound run; clearing it
// here turns later Step and End calls into no-ops. The text hooks depend on run->layout instead:
// they correct box and run offsets, then mark the line container dirty where needed.
void unbind(PageMakerRun *run) { run->handlers = nullptr; }

// The text box of a text or CDATA node, given the node's new range; or null.
LayoutTextBox *text_box_of(PageMakerRun *run, void *node, uint32_t offset, int32_t length)
{
    // A non-null result also proves run->layout is set, so the callers use it untested.
    if (!node || !run->layout)
        return nullptr;
    uint32_t type = Node_Type(node);
    if (type != NODE_TEXT && type != NODE_CDATA)
        return nullptr;
    TextRecord *record = *Viewer_TextSlot(node);
    if (!record || !record->box || Box_Kind(record->box) != BOX_KIND_TEXT)
        return nullptr;
    auto *text = (LayoutTextBox *)record->box;
    text->start = offset;
    // The box length is unsigned: without the test, -1 would become 4294967295.
    text->length = (uint32_t)(length < 0 ? 0 : length);
    return text;
}

// Marks the text box's line container for layout again from top (box terms).
void mark_from(LayoutView *view, LayoutTextBox *text, int32_t top)
{
    LayoutNode *parent = Box_Parent(view, &text->node);
    if (!parent)
        return;
    int32_t x = 0, y = 0;
    (void)Layout_BoxDocumentPosition(view, parent, &x, &y);
    // A container at y 120 and a top of 30 mark from 150; an unplaced top marks from the
    // container's own top. The sum is 64-bit so that it can be clamped to 0..INT32_MAX instead of
    // overflowing.
    int64_t from = (int64_t)y + (top == BOX_NOT_PLACED ? 0 : top);
    Layout_MarkLineDirty(view, parent, from > INT32_MAX ? INT32_MAX : from < 0 ? 0 : (int32_t)from);
}

}  // namespace

int PageMaker_Start(PageMakerRun *run, const ViewerHandlers *handlers, PageDocument *document,
                    DocumentFrame *frame)
{
    run->handlers = handlers;
    run->document = document;
    run->tree = document ? &document->tree : nullptr;
    run->frame = frame;
    if (frame) {
        run->viewport = &frame->viewport;
        run->view_context = frame->view_context;
        run->display = frame->viewport.layout.display;
        run->layout = &frame->viewport.layout;
        if (frame->frame_class && frame->frame_class->context)
            run->engine_flags = &frame->frame_class->context->flags;
    }
    run->insertion = InsertHint{};
    // The run's fields are filled before this call because start receives the run. If start
    // refuses, the run is unbound without a call to end.
    if (!handlers || !handlers->start || !run->layout || !handlers->start(run, handlers, document, frame)) {
        unbind(run);
        return 0;
    }
    // The document's top record: attached under the record root when absent.
    // Line layout reads the document's text through the tree.
    LayoutTree *tree = Layout_Tree(run->layout);
    if (tree && run->tree)
        tree->document = run->tree;
    if (tree && !tree->root_record &&
        !Layout_AttachStyle(run->layout, tree->root, nullptr, nullptr, &tree->root_record)) {
        // Here start has already succeeded, so end is called to match it before the run is
        // unbound.
        if (handlers->end)
            handlers->end(run, PAGE_MAKER_END_FAILED);
        unbind(run);
        return 0;
    }
    return 1;
}

int32_t PageMaker_Step(PageMakerRun *run)
{
    const ViewerHandlers *h = run->handlers;
    if (!h || !h->step)
        return PAGE_MAKING_DONE;
    static uint32_t standalone_flags;   // runs without an engine context share one guard
    uint32_t *flags = run->engine_flags ? run->engine_flags : &standalone_flags;
    // A step begun while another is under way on the same flags word returns 0, which is not
    // "done", so the caller can try again later. Runs sharing an engine context share this guard.
    if (*flags & CONTEXT_PAGE_MAKING)
        return 0;
    *flags |= CONTEXT_PAGE_MAKING;
    int32_t result = h->step(run);
    *flags &= ~CONTEXT_PAGE_MAKING;
    if (result & PAGE_MAKING_DONE)
        return result;
    // Both bits must be set: a document that is only finished, or only failed, returns the step's
    // own result.
    if (run->document && (run->document->flags & (PD_FINISHED | PD_FAILED)) == (PD_FINISHED | PD_FAILED))
        return PAGE_MAKING_ENDED;
    return result;
}

void PageMaker_End(PageMakerRun *run, int32_t reason)
{
    // The local copy keeps end reachable even if stop clears run->handlers. A second PageMaker_End
    // finds null and does nothing.
    const ViewerHandlers *h = run->handlers;
    if (!h)
        return;
    if (h->stop)
        (void)h->stop(run);
    if (h->end)
        h->end(run, reason);
    unbind(run);
}

int32_t Viewer_TextReplaced(PageMakerRun *run, void *node, uint32_t offset, int32_t length, int32_t shift)
{
    LayoutTextBox *text = text_box_of(run, node, offset, length);
    if (!text)
        return 0;
    LayoutView *view = run->layout;
    if (Box_Variant(text) != 0)   // a no-break space or soft hyphen turns into plain text
        text->node.kind = BoxKind_Entry(BOX_KIND_TEXT, 0);
    int32_t top = INT32_MAX;
    for (LayoutNode *c = Box_FirstChild(view, text); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) != BOX_KIND_TEXT_RUN)
            continue;
        auto *r = (LayoutTextRun *)c;
        // Runs hold offsets into the document's text, so they move with it: start 40 and shift -8
        // give 32. Their lengths stay until layout runs again.
        r->start = (uint32_t)((int64_t)r->start + shift);
        if (r->y != BOX_NOT_PLACED && r->y < top)
            top = r->y;
    }
    // INT32_MAX means no run was placed, so marking starts at the container's top.
    mark_from(view, text, top == INT32_MAX ? BOX_NOT_PLACED : top);
    return 0;
}

int32_t Viewer_TextAppended(PageMakerRun *run, void *node, uint32_t offset, int32_t length, uint32_t old_offset,
                            int32_t old_length)
{
    LayoutTextBox *text = text_box_of(run, node, offset, length);
    if (!text)
        return 0;
    LayoutView *view = run->layout;
    int64_t shift = (int64_t)offset - old_offset;
    bool grew = length > old_length;
    bool marked = false;
    int32_t top = BOX_NOT_PLACED;
    LayoutNode *last = nullptr;
    for (LayoutNode *c = Box_FirstChild(view, text); c; c = Box_Next(view, c))
        if (Box_Kind(c) == BOX_KIND_TEXT_RUN)
            last = c;
    for (LayoutNode *c = Box_FirstChild(view, text); c; c = Box_Next(view, c)) {
        if (Box_Kind(c) != BOX_KIND_TEXT_RUN)
            continue;
        auto *r = (LayoutTextRun *)c;
        r->start = (uint32_t)((int64_t)r->start + shift);
        if (c == last && grew) {
            // The last run takes in the added text. If 20 characters at 80 become 30 at 100, a
            // last run at 90 moves to 110 and, with the end at 130, its length becomes 20.
            int64_t end = (int64_t)offset + length;
            r->length = end > r->start ? (uint32_t)(end - r->start) : 0;
            top = r->y;
            marked = true;
        }
    }
    // Text that did not grow only has its runs moved; no line is marked.
    if (marked)
        mark_from(view, text, top);
    return 0;
}

int32_t Viewer_RunViewHookOnce(PageView *view)
{
    if (view->script_flags & VIEW_SCRIPT_START_HOOK_CALLED)
        return 0;
    // Set before the hook runs, so a call made from inside the hook returns 0 instead of running
    // it again.
    view->script_flags |= VIEW_SCRIPT_START_HOOK_CALLED;
    PageModuleRegistry *registry = view->registry;
    int32_t answer = registry && registry->page_start_hook ? registry->page_start_hook(view) : -1;
    // A missing hook answers -1 and so counts as OK; only an answer of 0 leaves the flag unset.
    if (answer != 0)
        view->script_flags |= VIEW_SCRIPT_START_HOOK_OK;
    return answer;
}
