// box_page.cpp: a layout view over a stand-in page's style.
#include "support/box_page.h"

#include <vector>

#include "engine/style/style_declarations.h"

// Sets up a layout view on a page style without a real page, and builds styled records and boxes
// in it from CSS text. BoxPage_Init joins the view's tree to the page's style store and fonts, so
// it has to come before the builders. BoxPage_Body makes the root and body, and BoxPage_Element
// adds elements below a record; both get their declarations from BoxPage_List, which leaves the
// page holding each list until BoxPage_Free.
bool BoxPage_Init(BoxPage *page)
{
    CssConfig_SetDefaults(&page->config);
    page->config.options |= CSS_CONFIG_STANDARDS;
    if (!StylePageView_Init(&page->style, &page->config))
        return false;
    if (!LayoutView_Init(&page->view)) {
        StylePageView_Free(&page->style);
        return false;
    }
    LayoutTree *tree = Layout_Tree(&page->view);
    tree->style.style.store = &page->style.store;
    tree->style.style.fonts = StandInFonts_Module(&page->fonts);
    page->ready = true;
    return true;
}

void BoxPage_Free(BoxPage *page)
{
    // Makes a second call, or one after a failed BoxPage_Init, do nothing.
    if (!page->ready)
        return;
    Layout_ReleaseTimedLists(&page->view);
    // The view goes before the lists its records were styled with, and the lists before the store
    // they are released to.
    LayoutView_Release(&page->view);
    for (StylePropertyList *&list : page->lists)
        StyleRef_Release(&list, &page->style.store);
    page->lists.clear();
    StylePageView_Free(&page->style);
    CssConfig_Free(&page->config);
    page->ready = false;
}

StylePropertyList *BoxPage_List(BoxPage *page, const std::string &css)
{
    StylePropertyList *list = nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, &page->style.store, &list, nullptr, STYLE_ORIGIN_LEVEL2))
        return nullptr;
    Style_ApplyDeclarationText(&page->style.parser, &b, css.data(), (int32_t)css.size(), -1);
    if (!StyleBuilder_Commit(&b))
        return nullptr;
    // Empty text and a failed build both give null, and nothing is held for either.
    if (list)
        page->lists.push_back(list);
    return list;
}

RecordNode *BoxPage_Body(BoxPage *page, const std::string &root_css, const std::string &body_css)
{
    RecordNode *body = nullptr;
    if (!Box_CreateListItem(&page->view, BoxPage_List(page, root_css), BoxPage_List(page, body_css), &body))
        return nullptr;
    return body;
}

RecordNode *BoxPage_Element(BoxPage *page, RecordNode *parent, const std::string &css, const ElementData *data,
                            int *result)
{
    RecordNode *record = nullptr;
    InsertHint hint = {};
    if (!Layout_AttachStyle(&page->view, &parent->node, nullptr, BoxPage_List(page, css), &record))
        return nullptr;
    // The record is passed again as an output, so the one returned is whatever the build leaves
    // there. The result is written only when this call is reached, not when attaching the style
    // fails.
    int rc = Box_CreateForDisplay(&page->view, parent, &hint, &record->node, data, &record);
    if (result)
        *result = rc;
    return rc ? record : nullptr;
}

void BoxPage_MarkLayersForLayout(LayoutView *view)
{
    std::vector<LayoutNode *> stack;
    if (Layout_TopLayer(view))
        stack.push_back(&Layout_TopLayer(view)->node);
    while (!stack.empty()) {
        LayoutNode *n = stack.back();
        stack.pop_back();
        // Block flows are not entered, so layers below one are not marked from here.
        if (Box_Kind(n) == BOX_KIND_BLOCK_FLOW)
            continue;
        // A layer already marked is not counted again in dirty_layers, but its children are still
        // visited.
        if (Box_Kind(n) == BOX_KIND_LAYER && !(((LayoutLayer *)n)->flags & LAYER_NEEDS_LAYOUT)) {
            ((LayoutLayer *)n)->flags |= LAYER_NEEDS_LAYOUT;
            Layout_Tree(view)->dirty_layers++;
        }
        for (LayoutNode *c = Box_FirstChild(view, n); c; c = Box_Next(view, c))
            stack.push_back(c);
    }
}
