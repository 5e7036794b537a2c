// fragment_target.h: the element a URL's fragment names in a frame's
// document, where it stands and which focus item it has: what the frame's
// viewport asks to scroll a page to "#name" (LayoutOps::find_fragment,
// element_y and fragment_focus).
#pragma once

#include <cstdint>

struct LayoutView;

// The first element in document order whose id, or whose name as an <a>,
// is exactly the name (length bytes, the document's charset); null when
// none, when the name is empty or the view has no document.
void *Layout_FindFragment(LayoutView *view, const char *name, int32_t length);
// The document y of the element's box (its principal box by record code):
// 1, or 0 when the element has no laid-out box.
int Layout_ElementDocumentY(LayoutView *view, void *element, int32_t *y);
// The element's focus item, or null when it has none.
void *Layout_FragmentFocus(LayoutView *view, void *element);
