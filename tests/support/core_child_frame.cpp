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
    DocumentFrame *child = nullptr;
    if (!parent || Frame_CreateChild(parent, 1, &child) != 0 || !child) {
        ADD_FAILURE() << "the core made no child frame";
        return nullptr;
    }
    // The core knows a frame's element by its focus item.
    auto *element = (ElementNode *)DocumentOrder_ElementById(&parent->documents.current->tree, holder);
    FocusItem *item = element ? FocusItem_Ensure(&parent->viewport.layout, (RecordNode *)element->layout,
                                                 FI_FOCUSABLE | FI_FRAME)
                              : nullptr;
    if (!item) {
        ADD_FAILURE() << "no focus item for #" << holder;
        return nullptr;
    }
    FocusItem_UpdateGeometry(&parent->page_view, item);
    parent->page_view.flags |= VIEW_ORDERS_STALE;
    child->frame_element = item;
    child->state_flags = (child->state_flags | FRAME_INLINE) & ~FRAME_NOT_SHOWN;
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
