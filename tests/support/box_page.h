// box_page.h: a layout view with its box tree over a stand-in page's
// style (parser, store, stand-in fonts), for tests of the box builders.
//
// No frame, page view or viewport: the test sets view.viewport and
// view.frame when it needs them. Declared lists are made from CSS
// declaration text with the page's parser and held until the page is freed.
#pragma once

#include <string>
#include <vector>

#include "engine/layout/layout_build.h"
#include "support/style_page_view.h"
#include "support/style_stand_ins.h"

struct BoxPage {
    CssConfig config{};
    StylePageView style;
    StandInFonts fonts;
    LayoutView view{};
    std::vector<StylePropertyList *> lists;   // held
    bool ready = false;
};

// Sets the page up (standards mode): false when a step failed.
bool BoxPage_Init(BoxPage *page);
void BoxPage_Free(BoxPage *page);
// What element handling does after building boxes: every layer of the
// view asks for layout from its first box not laid out.
void BoxPage_MarkLayersForLayout(LayoutView *view);
// A declared list of declaration text (author origin), held by the page;
// null for empty text.
StylePropertyList *BoxPage_List(BoxPage *page, const std::string &css);
// The root and body records and boxes from two declaration texts.
RecordNode *BoxPage_Body(BoxPage *page, const std::string &root_css = "display: block",
                         const std::string &body_css = "display: block");
// An element record under parent with the declaration text, built by
// Box_CreateForDisplay at the end of its parent (0 when the build failed).
RecordNode *BoxPage_Element(BoxPage *page, RecordNode *parent, const std::string &css,
                            const ElementData *data = nullptr, int *result = nullptr);
