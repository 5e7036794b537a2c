// core_child_frame.cpp: an inline child frame made through the engine core.
#include "support/core_child_frame.h"

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/core/frame_load.h"
#include "engine/core/page_view.h"
#include "engine/layout/interaction.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "support/document_order.h"
#include "support/http_fetch.h"

DocumentFrame *CoreChildFrame_Make(PageRender *render, const char *holder, const std::string &html,
                                   const std::function<bool(DocumentFrame *)> &ready)
{
    return CoreChildFrame_MakeIn(render, PageRender_Frame(render), holder, html, ready);
}

DocumentFrame *CoreChildFrame_MakeIn(PageRender *render, DocumentFrame *parent, const char *holder,
                                     const std::string &html, const std::function<bool(DocumentFrame *)> &ready)
{
    // The page's IFRAME with id holder has its child frame from the engine;
    // the test's document is loaded into it.
    auto *element = parent ? (ElementNode *)DocumentOrder_ElementById(&parent->documents.current->tree, holder)
                           : nullptr;
    DocumentFrame *child = element ? parent->first_child : nullptr;
    while (child && child->frame_element != element)
        child = child->next_sibling;
    if (!child) {
        ADD_FAILURE() << "the engine made no child frame for #" << holder;
        return nullptr;
    }
    Atom url = Atom_Intern("about:inner", 11, 0);
    int loaded = Frame_LoadFromMemory(child, url, MEDIA_TEXT_HTML, html.data(), CHARSET_UTF8, LOAD_FROM_MEMORY);
    Atom_AddRef(url, -1);
    if (loaded != 1) {
        ADD_FAILURE() << "the child frame's document did not load";
        return nullptr;
    }
    EngineContext *ctx = PageRender_Context(render);
    LayoutView *view = &child->viewport.layout;
    if (!EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return !child->current_load && Layout_Tree(view) && view->root_box && (!ready || ready(child)); },
            20000)) {
        ADD_FAILURE() << "the child frame was not laid out";
        return nullptr;
    }
    return child;
}
