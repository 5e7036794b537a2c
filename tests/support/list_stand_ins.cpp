// list_stand_ins.cpp: list counters and item numbers (see list_stand_ins.h).
#include "support/list_stand_ins.h"

#include <cstdint>
#include <string>
#include <unordered_map>

#include "engine/base/text_scan.h"
#include "engine/layout/layout_build.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_in_records.h"

namespace {

// Replaces the open actions of the list elements and of LI in the viewer's action table, so that
// list items are built with running numbers. Opening a list stores its first number in a map keyed
// by the element; opening an item finds the nearest list above it, takes the stored number and
// writes the following one back, so a list has to open before its items. The replaced rows stay in
// the shared state, to build the elements with and to put the table back.
constexpr int kAncestorLimit = 4096;   // elements walked up to find the list
// The position in this array is also the index into State::rows, so Install, Remove and saved_row
// depend on this one order.
constexpr int32_t kLists[] = {HTML_EL_OL, HTML_EL_UL, HTML_EL_DIR, HTML_EL_MENU};

struct State {
    bool installed = false;
    ElementAction rows[std::size(kLists) + 1] = {};   // the lists' rows, then LI's
    std::unordered_map<void *, int32_t> counters;     // list element -> number of its next item
};
State state;

bool is_list(int32_t id)
{
    for (int32_t list : kLists)
        if (list == id)
            return true;
    return false;
}

const ElementAction &saved_row(int32_t id)
{
    for (size_t i = 0; i < std::size(kLists); i++)
        if (kLists[i] == id)
            return state.rows[i];
    // An id that is not one of the lists ends here, so pass a list's id or HTML_EL_LI.
    return state.rows[std::size(kLists)];
}

int open_saved(const ElementAction &row, DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node,
               StylePropertyList **style)
{
    return row.open ? row.open(v, parent, hint, node, style) : Viewer_GenericOpen(v, parent, hint, node, style);
}

// An attribute read as an unsigned decimal number, limited to INT32_MAX:
// false when it is absent or has no digits.
bool number_attribute(DocumentTree *tree, void *element, int32_t id, int32_t *out)
{
    std::string text;
    if (!StandIn_Attribute(tree, element, id, &text) || text.empty())
        return false;
    const char *end = nullptr;
    uint32_t value = Num_ParseUInt(text.data(), (int32_t)text.size(), &end, nullptr, 10);
    // No digit was consumed: *out keeps the caller's value, which open_item relies on for its
    // default.
    if (end == text.data())
        return false;
    *out = value > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)value;
    return true;
}

// The nearest list from the node upward, or null.
void *find_list(DocumentTree *tree, void *node)
{
    for (int i = 0; node && i < kAncestorLimit; i++, node = Node_Parent(tree, node))
        if (is_list(Viewer_ElementId(node)))
            return node;
    return nullptr;
}

int open_list(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    int32_t id = Viewer_ElementId(node);
    int32_t start = 1;
    if (id != HTML_EL_OL || !number_attribute(v->run.tree, node, HTML_AT_START, &start))
        start = 1;
    // Overwrites an older count, so a list that is opened again starts over.
    state.counters[node] = start;
    return open_saved(saved_row(id), v, parent, hint, node, style);
}

int open_item(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    DocumentTree *tree = v->run.tree;
    void *list = find_list(tree, Node_Parent(tree, node));
    // With no list to count in, or nothing to build into, LI's earlier action runs and no counter
    // moves.
    if (!list || !parent || !v->run.layout)
        return open_saved(saved_row(HTML_EL_LI), v, parent, hint, node, style);
    // The counter is the default and "value" replaces it when it parses: after items 1 and 2, an
    // item with value 7 gets 7 and the one after it 8.
    auto found = state.counters.find(list);
    int32_t number = found != state.counters.end() ? found->second : 1;
    (void)number_attribute(tree, node, HTML_AT_VALUE, &number);
    if (number < 0)
        number = 0;
    // Added in 64 bits because 2147483647 + 1 does not fit an int32_t.
    int64_t next = (int64_t)number + 1;
    state.counters[list] = next > INT32_MAX ? 0 : (int32_t)next;
    RecordNode **slot = (RecordNode **)&((ElementNode *)node)->layout;
    // LI's earlier action does not run on this path, so the style and the boxes are made here,
    // both through the element's own layout field.
    if (!Layout_AttachStyle(v->run.layout, &parent->node, hint ? hint->next_record : nullptr, *style, slot))
        return 0;
    ElementData data = {};
    data.ordinal = &number;
    return Box_CreateForDisplay(v->run.layout, parent, hint, node, &data, slot);
}

}  // namespace

void ListStandIns_Install()
{
    // A second install would save open_list and open_item as the earlier actions, and they would
    // then call themselves without end.
    if (state.installed)
        return;
    state.installed = true;
    for (size_t i = 0; i < std::size(kLists); i++) {
        state.rows[i] = ViewerElementActions.rows[kLists[i]];
        ViewerElementActions.rows[kLists[i]].open = open_list;
    }
    state.rows[std::size(kLists)] = ViewerElementActions.rows[HTML_EL_LI];
    ViewerElementActions.rows[HTML_EL_LI].open = open_item;
}

void ListStandIns_Remove()
{
    if (!state.installed)
        return;
    for (size_t i = 0; i < std::size(kLists); i++)
        ViewerElementActions.rows[kLists[i]] = state.rows[i];
    ViewerElementActions.rows[HTML_EL_LI] = state.rows[std::size(kLists)];
    // Also drops the counters, whose keys are node addresses.
    state = State{};
}
