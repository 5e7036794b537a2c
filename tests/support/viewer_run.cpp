// viewer_run.cpp: the document viewer over the HTML builder and a box page.
#include "support/viewer_run.h"

#include "engine/markup/html_vocabulary.h"
#include "engine/layout/reflow.h"
#include "support/box_dump.h"
#include "support/document_order.h"

namespace {

// Steps a document viewer alongside the HTML builder, so tests can watch boxes appear while a page
// is still arriving. ViewerRun_Start hooks a viewer step onto each builder step, and the first
// such step attaches the viewer to the document through bind, which returns at once when that is
// already done. After the parse, ViewerRun_Finish goes on stepping until the page is made. The
// bound and failed flags carry the state between these calls, and ViewerRun_Free ends the page
// maker before it frees the box page and stops the pages.
bool bind(ViewerRun *run, PageDocument *pd)
{
    if (run->bound)
        return true;
    DocumentViewer *v = &run->viewer;
    v->run.layout = &run->page.view;
    v->style = ViewerStyle{&run->page.style.parser, &run->page.style.store, nullptr};
    v->slice_budget = run->budget;
    run->document = pd;
    if (!PageMaker_Start(&v->run, &run->handlers, pd, nullptr)) {
        run->failed = true;
        return false;
    }
    run->bound = true;
    if (run->on_bound)
        run->on_bound(run);
    return true;
}

}  // namespace

bool ViewerRun_Start(ViewerRun *run, EngineContext *ctx, const std::string &sheet)
{
    run->pages.Start(ctx);
    run->pages.type.node_size = Viewer_ElementNodeSize;
    if (!BoxPage_Init(&run->page))
        return false;
    if (!sheet.empty())
        PageView_ParseStyleSheet(&run->page.style, nullptr, "", sheet, CHARSET_UTF8, 0);
    // Handlers the caller filled in beforehand are kept; a null step marks them as unset.
    if (!run->handlers.step)
        Viewer_InitHandlers(&run->handlers);
    // The hook holds the run pointer, so the ViewerRun must stay at the same address while the
    // pages can call it.
    run->pages.after_step = [run](PageDocument *pd) {
        bool before_end = !(pd->flags & PD_FINISHED);
        int32_t records = Layout_Tree(&run->page.view)->root_record ? 1 : 0;
        std::string before = before_end && records ? BoxDump(&run->page.view) : "";
        (void)ViewerRun_Step(run, pd);
        // A step counts when it changed the dump. With no root record beforehand the old dump is
        // empty, so the first step that yields dump text takes the count from 0 to 1. Steps after
        // the load has ended are left out.
        if (before_end && run->bound && BoxDump(&run->page.view) != before)
            run->boxes_before_end++;
    };
    return true;
}

// A failed binding answers 3, the same as a failed step, so callers have one value to check.
int32_t ViewerRun_Step(ViewerRun *run, PageDocument *pd)
{
    if (!bind(run, pd))
        return 3;
    if (run->before_step)
        run->before_step(pd);
    run->last_result = PageMaker_Step(&run->viewer.run);
    if (run->last_result == 3)
        run->failed = true;
    return run->last_result;
}

bool ViewerRun_Finish(ViewerRun *run)
{
    for (int i = 0; i < 100000; i++) {
        if (!run->bound || run->failed)
            return false;
        int32_t r = ViewerRun_Step(run, run->document);
        // The done bit alone is not success: 1 gives true, but 3 has bit 0 set too and gives
        // false.
        if (r & PAGE_MAKING_DONE)
            return r == 1;
    }
    return false;
}

bool ViewerRun_Load(ViewerRun *run, EngineContext *ctx, const std::string &html, const std::vector<size_t> &cuts,
                    const std::string &sheet)
{
    if (!ViewerRun_Start(run, ctx, sheet))
        return false;
    PageDocument *pd = run->pages.Parse(html, cuts, 10, CHARSET_UTF8);
    if (!pd)
        return false;
    // Usually the hook has bound the viewer during the parse and this changes nothing.
    if (!bind(run, pd))
        return false;
    return ViewerRun_Finish(run) && !run->failed;
}

bool ViewerRun_LoadEdited(ViewerRun *run, EngineContext *ctx, const std::string &html,
                          const std::function<void(PageDocument *)> &edit)
{
    if (!ViewerRun_Start(run, ctx))
        return false;
    // Removes the hook set by ViewerRun_Start, so no viewer step runs during the parse and the
    // viewer first meets the tree after edit has changed it.
    run->pages.after_step = nullptr;
    PageDocument *pd = run->pages.Parse(html, {}, 10, CHARSET_UTF8);
    if (!pd)
        return false;
    // Set ahead of bind so that edit can already use ViewerRun_Find, which gives null without a
    // document.
    run->document = pd;
    edit(pd);
    if (!bind(run, pd))
        return false;
    return ViewerRun_Finish(run) && !run->failed;
}

void ViewerRun_Free(ViewerRun *run)
{
    if (run->bound)
        PageMaker_End(&run->viewer.run, PAGE_MAKER_END_REBUILD);
    BoxPage_Free(&run->page);
    run->pages.Stop();
}

std::string ViewerRun_Dump(ViewerRun *run)
{
    LayoutView *view = &run->page.view;
    // Laid out whole first, so that what earlier partial layouts did not
    // reach does not show.
    WalkRecord walk = {};
    walk.time_left = -1;
    if (view->root_box)
        (void)LayoutView_Relayout(view, (LayoutNode *)view->root_box, &walk);
    return "records:\n" + BoxDump(view, Layout_Tree(view)->root) + "boxes:\n" + BoxGeometryDump(view);
}

void *ViewerRun_Find(ViewerRun *run, int32_t element_id, int nth)
{
    if (!run->document)
        return nullptr;
    DocumentTree *tree = &run->document->tree;
    // nth drops only on an element with the right id, because the tests before it stop the
    // expression. With nth 1 the first match lowers it to 0 and the second match is returned.
    for (void *n = tree->heap.root; n; n = DocumentOrder_Next(tree, n))
        if (Node_IsElement(n) && Viewer_ElementId(n) == element_id && nth-- == 0)
            return n;
    return nullptr;
}
