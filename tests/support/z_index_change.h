// z_index_change.h: a style change (a z-index change among them) on a
// laid-out page, as a page script setting element.style would make it,
// and the page's stacking order as text (for qvinput's "zindex" and the
// stacking tests).
#pragma once

#include <string>

#include "engine/layout/box_tree.h"

struct DocumentTree;

// A copy of the record's declared list with the declarations (CSS text,
// "height: 20px; position: absolute") applied over it in *list (which the
// caller releases). 1, 0 when the text is refused or memory ran out.
int StyleChange_List(LayoutView *view, RecordNode *record, const std::string &declarations, StylePropertyList **list);
// Gives the element's declared style those declarations and hands the
// new list to the layout view's style change, as a page script setting
// element.style would. 1, 0 as StyleChange_List (the style is then as it
// was) or when the change failed.
int StyleChange_Apply(LayoutView *view, void *element, RecordNode *record, const std::string &declarations);

// A copy of the record's declared list with the declaration "z-index:
// VALUE" (a number, "auto" or "inherit") in *list (which the caller
// releases). 1, 0 when VALUE is no z-index value or memory ran out.
int ZIndexChange_List(LayoutView *view, RecordNode *record, const std::string &value, StylePropertyList **list);

// Gives the element's declared style the declaration "z-index: VALUE"
// (a number, "auto" or "inherit") and hands the new list to the layout
// view's style change. 1, 0 when VALUE is no z-index value or memory ran
// out (the element's style is then as it was).
int ZIndexChange_Apply(LayoutView *view, void *element, RecordNode *record, const std::string &value);

// The layers and kind-5 and kind-6 entries of the view in paint order,
// each as NAME:Z (Z the z-index or "auto"; NAME as
// InteractionStandIns_ElementName gives it), its own stacking children in
// parentheses after it: "a:2 b:auto c:3(d:1 e:auto)".
std::string ZIndexChange_StackText(LayoutView *view, DocumentTree *tree);
