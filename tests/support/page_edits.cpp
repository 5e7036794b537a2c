// page_edits.cpp: see page_edits.h.
#include "support/page_edits.h"

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/reflow.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

namespace {

// Steps the viewer takes at most to drain what is queued.
enum { BUSY_STEPS = 100000 };

}  // namespace

// A viewer without handlers counts as drained: no step is taken and the answer is true. False
// means it was still busy when the steps ran out or page making ended.
bool PageEdits_Drain(DocumentFrame *frame)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    PageDocument *pd = frame->documents.current;
    for (int i = 0; i < BUSY_STEPS && v->run.handlers && Viewer_IsBusy(v); i++) {
        // As the frame's step: the document (a fragment parse that ran out
        // of its slice goes on), then page making.
        if (pd && (pd->flags & PD_FRAGMENT))
            (void)PageDoc_Step(pd, nullptr);
        if (PageMaker_Step(&v->run) == PAGE_MAKING_ENDED)
            break;
    }
    return !v->run.handlers || !Viewer_IsBusy(v);
}

int32_t PageEdits_Remove(DocumentFrame *frame, void *element)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    // A null frame, document or element leaves parent null, as does an element without a parent,
    // so the one test below refuses them all with -8 before anything is drained.
    void *parent = pd && element ? Node_Parent(&pd->tree, element) : nullptr;
    if (!parent)
        return -8;
    (void)PageEdits_Drain(frame);
    return PageDoc_RemoveChild(pd, parent, element, element, nullptr);
}

int32_t PageEdits_Append(DocumentFrame *frame, void *parent, const std::string &html)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    // The length goes on as an int32_t, so a longer text is refused here instead of being cut by
    // the cast.
    if (!pd || !parent || html.size() > (size_t)INT32_MAX)
        return -8;
    (void)PageEdits_Drain(frame);
    return Fragment_Insert(pd, parent, html.data(), (int32_t)html.size(), FRAGMENT_BEFORE_END, 0, 0, nullptr);
}

bool PageEdits_AtRest(DocumentFrame *frame)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    const uint32_t restyle = VIEW_STYLES_PROVISIONAL | VIEW_RESTYLE_WANTED | VIEW_SHEETS_CHANGED;
    return Viewer_PendingCount(v) == 0 && v->current == &v->main_state && !v->main_state.teardown.first &&
           (v->main_state.flags & VS_FINISHED) && !(frame->page_view.style_flags & restyle);
}

bool PageEdits_Settle(DocumentFrame *frame, int rounds)
{
    DocumentViewer *v = Viewer_OfFrame(frame);
    int i = 0;
    for (; i < rounds && !PageEdits_AtRest(frame); i++)
        if (PageMaker_Step(&v->run) == PAGE_MAKING_ENDED)
            break;
    // Asked again because the loop also stops when the rounds are used up or page making ends, and
    // neither proves rest.
    if (!PageEdits_AtRest(frame))
        return false;
    LayoutView *view = &frame->viewport.layout;
    // Layout has its own count: with rounds 10000, up to 10000 viewer steps and then up to 10000
    // reflow calls. With rounds 0 the answer is false even for a page at rest.
    for (i = 0; i < rounds; i++)
        if (LayoutView_Reflow(view) & REFLOW_FINISHED)
            return true;
    return false;
}
