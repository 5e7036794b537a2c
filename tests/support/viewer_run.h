// viewer_run.h: the document viewer over the HTML builder and a box page,
// for tests: the page arrives in pieces, the viewer is bound once the
// builder has a document and stepped after every builder step, then until
// it reports that the page is made.
//
//   ViewerRun run;
//   ViewerRun_Load(&run, &ctx, html, cuts);   // bound, stepped, finished
//   ... BoxDump(&run.page.view) ...
//   ViewerRun_Free(&run);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/viewer/viewer.h"
#include "support/box_page.h"
#include "support/html_page_view.h"

struct ViewerRun {
    HtmlPages pages;
    BoxPage page;
    ViewerHandlers handlers{};
    DocumentViewer viewer{};
    PageDocument *document = nullptr;
    bool bound = false;
    bool failed = false;             // a step answered 3, or binding failed
    int32_t budget = -1;             // the viewer's slice budget
    int32_t boxes_before_end = 0;    // steps before the load ended that built boxes
    int32_t last_result = 0;
    // Called after the viewer is bound (adjust handlers or the tree), and
    // before each viewer step with the page document.
    std::function<void(ViewerRun *)> on_bound;
    std::function<void(PageDocument *)> before_step;
};

// Sets the run up (handlers filled by Viewer_InitHandlers) and parses html
// cut at cuts, stepping the viewer; then steps until done (bounded). The
// style sheet text, when given, goes into the page's rules first. False
// when something failed.
bool ViewerRun_Load(ViewerRun *run, EngineContext *ctx, const std::string &html, const std::vector<size_t> &cuts,
                    const std::string &sheet = "");
// Parses the whole page first, hands its document to edit, then binds the
// viewer and steps it to the end: for trees the builder would not make.
bool ViewerRun_LoadEdited(ViewerRun *run, EngineContext *ctx, const std::string &html,
                          const std::function<void(PageDocument *)> &edit);
// Sets up only: the caller parses with run->pages and steps itself.
bool ViewerRun_Start(ViewerRun *run, EngineContext *ctx, const std::string &sheet = "");
// One guarded viewer step (binding first when the document exists).
int32_t ViewerRun_Step(ViewerRun *run, PageDocument *pd);
// Steps until the viewer reports bit 0 (bounded): whether it did.
bool ViewerRun_Finish(ViewerRun *run);
void ViewerRun_Free(ViewerRun *run);
// The record tree, then the box tree.
std::string ViewerRun_Dump(ViewerRun *run);
// The first element of the id in document order, or null.
void *ViewerRun_Find(ViewerRun *run, int32_t element_id, int nth = 0);
