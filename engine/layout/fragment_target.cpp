// fragment_target.cpp: the element a fragment names, its document y and
// its focus item.
#include "engine/layout/fragment_target.h"

#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"

namespace {

// An id on any element, a name only on an <a> (its secondary index bit).
enum : uint32_t { FRAGMENT_CLASSES = ATTR_CLASS_ID | ATTR_CLASS_NAME, FRAGMENT_SECONDARY = 1 };

DocumentTree *document_of(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    return tree ? (DocumentTree *)tree->document : nullptr;
}

// The element test has to come before the cast, because the layout field exists only in an
// ElementNode.
RecordNode *record_of(void *element)
{
    return element && Node_IsElement(element) ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

}  // namespace

void *Layout_FindFragment(LayoutView *view, const char *name, int32_t length)
{
    DocumentTree *document = document_of(view);
    if (!document || !name || length <= 0)
        return nullptr;
    IndexValue *value = AttrIndex_LookupExact(document, 0, name, length);
    void *element = nullptr;
    // The search's own result is dropped: element starts null, so it alone tells whether a match
    // was found.
    if (value)
        (void)AttrIndex_FindNext(document, value, 1, nullptr, nullptr, SCOPE_ANY, FRAGMENT_CLASSES,
                                 FRAGMENT_SECONDARY, &element);
    return element && Node_IsElement(element) ? element : nullptr;
}

// On a 0 result *y is left untouched, so a caller must test the result before reading it.
int Layout_ElementDocumentY(LayoutView *view, void *element, int32_t *y)
{
    RecordNode *record = record_of(element);
    if (!view || !Layout_Tree(view) || !view->root_box || !record)
        return 0;
    LayoutNode *box = Box_OfRecord(view, &record->node);
    if (!box)
        return 0;
    // The position call needs a place for x, which is then thrown away. Its result is ignored too:
    // once a box is found the answer is 1.
    int32_t x = 0;
    *y = 0;
    (void)Layout_BoxDocumentPosition(view, box, &x, y);
    return 1;
}

// The view is tested here because its page_view is read for the lookup.
void *Layout_FragmentFocus(LayoutView *view, void *element)
{
    RecordNode *record = record_of(element);
    return view && record ? FocusItem_Find(view->page_view, record) : nullptr;
}
