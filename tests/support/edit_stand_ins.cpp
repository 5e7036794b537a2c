// edit_stand_ins.cpp: the page maker's edit slots of the edit stand-in
// (see edit_stand_ins.h): removal tears the boxes of each reported node
// down, appending reopens the parent, runs the viewer's builders over the
// new nodes and closes the parent again.
#include "support/edit_stand_ins.h"

#include <memory>
#include <vector>

#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_remove.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_timers.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/viewer.h"

namespace {

struct Binding {
    DocumentFrame *frame = nullptr;
    PageMaker maker{};
};
std::vector<std::unique_ptr<Binding>> bindings;

LayoutView *layout_of(Binding *b) { return &b->frame->viewport.layout; }
PageView *page_view_of(Binding *b) { return &b->frame->page_view; }
PageDocument *document_of(Binding *b) { return b->frame->documents.current; }
DocumentTree *tree_of(Binding *b) { return &document_of(b)->tree; }

bool is_element(void *node) { return node && Node_Type(node) == NODE_ELEMENT; }
bool is_text(void *node) { return node && (Node_Type(node) == NODE_TEXT || Node_Type(node) == NODE_CDATA); }
RecordNode *record_of(void *node) { return is_element(node) ? (RecordNode *)((ElementNode *)node)->layout : nullptr; }

// ---- Removal

// One record with the records left under it (those no node reports:
// generated content), children first, from the last.
void remove_record(LayoutView *view, PageView *pv, LayoutNode *record)
{
    while (LayoutNode *child = Box_LastChild(view, record))
        remove_record(view, pv, child);
    if (Box_Kind(record) == BOX_KIND_TEXT_RECORD) {
        Box_RemoveElement(view, record);
        LayoutView_ForgetNode(view, record);
        return;
    }
    auto *element = (RecordNode *)record;
    Box_RemoveElementBoxes(view, element);
    PageView_DetachNodeFocus(pv, element);
    ImageMap_RemoveLink(pv, element);
    auto *item = (FocusItem *)element->focus;
    element->focus = nullptr;
    FocusItem_Remove(pv, item);
    LayoutView_ForgetNode(view, record);
}

// A node the unlinking reports (its children were reported before it).
int32_t node_removed(void *handler, void *node)
{
    auto *b = (Binding *)handler;
    LayoutView *view = layout_of(b);
    if (is_element(node)) {
        if (RecordNode *record = record_of(node)) {
            remove_record(view, page_view_of(b), &record->node);
            ((ElementNode *)node)->layout = nullptr;
        }
    } else if (is_text(node)) {
        TextRecord **slot = Viewer_TextSlot(node);
        if (*slot) {
            remove_record(view, page_view_of(b), &(*slot)->node);
            *slot = nullptr;
        }
    }
    return 0;
}

// The view's slots and queued events let go of the subtree first.
void forget_subtree(Binding *b, void *node)
{
    RecordNode *record = record_of(node);
    if (!record)
        return;
    LayoutView_ForgetSubtree(layout_of(b), &record->node);
    PageView_ForgetNode(page_view_of(b), &record->node);
}

// Marks the block that holds the parent's content, and the blocks around
// it that follow their content's size, for layout again, with the whole
// layer around them.
void mark_dirty(Binding *b, void *parent)
{
    RecordNode *record = record_of(parent);
    LayoutView *view = layout_of(b);
    if (!record) {
        if (b->frame->viewport.flags & VP_ACTIVE)
            b->frame->viewport.flags |= VP_REFLOW_UNFINISHED;
        return;
    }
    if (LayoutNode *block = Layout_FindContainingBlock(view, &record->node, nullptr)) {
        int32_t x = 0, y = 0;
        (void)Layout_BoxDocumentPosition(view, block, &x, &y);
        Layout_MarkLineDirty(view, block, y);
    }
    (void)LayoutView_MarkLinesDirty(view, record);
}

int32_t remove(void *handler, void *parent, void *first, void *last, const OriginRecord *)
{
    auto *b = (Binding *)handler;
    DocumentTree *tree = tree_of(b);
    for (void *n = first; n; n = n == last ? nullptr : Node_Next(tree, n))
        forget_subtree(b, n);
    int32_t status = PageDoc_CheckedRemove(document_of(b), parent, first, last);
    mark_dirty(b, parent);
    return status;
}

// A node moved from elsewhere in the document loses its boxes before it
// is linked again.
void tear_down(Binding *b, void *top)
{
    forget_subtree(b, top);
    DocumentTree *tree = tree_of(b);
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, top, &c))
        return;
    void *node;
    int entering;
    do {
        NodeHeap_WalkNext(&c, &tree->heap, &node, &entering);
        if (node && !entering)
            (void)node_removed(b, node);
    } while (node && (node != top || entering));
}

int32_t nodes_inserted(void *handler, void *, void *, void *node)
{
    auto *b = (Binding *)handler;
    if (record_of(node) || (is_text(node) && *Viewer_TextSlot(node)))
        tear_down(b, node);
    return 0;
}

// ---- Appending

// Where content appended to an inline element goes: before the box that
// followed its end marker, in its containing block; nothing (the end of
// the element's own box) for other elements.
InsertHint append_hint(LayoutView *view, RecordNode *record)
{
    InsertHint hint{};
    auto *box = (LayoutInlineBox *)Box_NodeOf(record->record.box);
    if (record->record.code != RECORD_CODE_INLINE || !box || Box_Kind(box) != BOX_KIND_INLINE)
        return hint;
    auto *start = (LayoutInlineItem *)box->item;
    LayoutNode *end = start && Box_Kind(start) == BOX_KIND_START_MARKER ? start->end : nullptr;
    if (!end)
        return hint;
    LayoutNode *lines = Box_Parent(view, end);
    hint.container = Layout_FindContainingBlock(view, &record->node, nullptr);
    hint.next_box = Box_Next(view, end) ? Box_Next(view, end) : lines ? Box_Next(view, lines) : nullptr;
    return hint;
}

// The viewer's box steps with a hint (Viewer_BoxOpen, Viewer_BoxClose and
// Viewer_BoxText build at the end of the parent): 1, or 0 out of memory.
int open_node(DocumentViewer *viewer, DocumentTree *tree, void *node, InsertHint hint)
{
    StylePropertyList *style = nullptr;
    if (!Viewer_ComputeNodeStyle(viewer, node, &style))
        return 0;
    int ok = Viewer_OpenElement(viewer, record_of(Node_Parent(tree, node)), &hint, node, &style);
    if (style)
        StyleRef_Release(&style, viewer->style.store);
    return ok;
}

int close_node(DocumentViewer *viewer, DocumentTree *tree, void *node, InsertHint hint)
{
    return Viewer_CloseElement(viewer, record_of(Node_Parent(tree, node)), &hint, node);
}

int text_node(DocumentViewer *viewer, void *node, InsertHint hint)
{
    if (viewer->current->flags & VS_NO_TEXT)
        return 1;
    RecordNode *parent = Viewer_NearestBox(viewer, node);
    if (!parent)
        return 1;
    auto *t = (TextNode *)node;
    TextRecord **slot = Viewer_TextSlot(node);
    uint32_t length = (uint32_t)(t->length < 0 ? 0 : t->length);
    LayoutView *view = viewer->run.layout;
    uint32_t sub = Node_Kind(node)->subtype;
    return sub & NODE_SUB_NBSP  ? Box_CreateText2(view, parent, &hint, t->offset, length, slot)
           : sub & NODE_SUB_SHY ? Box_CreateText3(view, parent, &hint, t->offset, length, slot)
                                : Box_CreateText(view, parent, &hint, t->offset, length, slot);
}

// The box steps over a new subtree in document order: 1, or 0.
int build(Binding *b, DocumentViewer *viewer, void *top, const InsertHint &hint)
{
    DocumentTree *tree = tree_of(b);
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, top, &c))
        return 1;
    void *node;
    int entering;
    do {
        NodeHeap_WalkNext(&c, &tree->heap, &node, &entering);
        if (!node)
            break;
        int ok = 1;
        if (is_element(node))
            ok = entering ? open_node(viewer, tree, node, hint) : close_node(viewer, tree, node, hint);
        else if (is_text(node) && entering)
            ok = text_node(viewer, node, hint);
        if (!ok)
            return 0;
    } while (node != top || entering);
    return 1;
}

int32_t build_appended(Binding *b, void *parent, void *first, void *last)
{
    DocumentViewer *viewer = Viewer_OfFrame(b->frame);
    RecordNode *record = record_of(parent);
    if (!viewer || !record)
        return 0;
    LayoutView *view = layout_of(b);
    DocumentTree *tree = tree_of(b);
    // The builders run as inside the body, whatever state the page's own
    // walk ended in; the state comes back afterwards.
    ViewerState *state = viewer->current;
    uint32_t saved = state->flags;
    state->flags = (saved | VS_IN_BODY) & ~(VS_NO_TEXT | VS_IN_SELECT | VS_IN_LABEL | VS_SKIP_OBJECT_BOXES);
    InsertHint hint = append_hint(view, record);
    // Content appended inside an inline element lands in its block's lines:
    // the block is reopened too, and closed again last.
    RecordNode *block = nullptr;
    for (void *e = parent; record_of(e) && !block; e = Node_Parent(tree, e))
        if (record_of(e)->record.code != RECORD_CODE_INLINE)
            block = record_of(e);
    Box_DetachGenerated(view, record);
    if (block && block != record)
        Box_DetachGenerated(view, block);
    int ok = 1;
    for (void *n = first; n && ok; n = n == last ? nullptr : Node_Next(tree, n))
        ok = build(b, viewer, n, hint);
    if (!close_node(viewer, tree, parent, hint))
        ok = 0;
    InsertHint none{};
    if (block && block != record && !Box_CreateControlBox(view, &none, block))
        ok = 0;
    state->flags = saved;
    mark_dirty(b, parent);
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t insert(void *handler, void *parent, void *reference, void *first, void *last, const OriginRecord *)
{
    auto *b = (Binding *)handler;
    if (reference)
        return -1;   // only appending is carried
    int32_t status = PageDoc_CheckedInsert(document_of(b), parent, nullptr, first, last);
    return status ? status : build_appended(b, parent, first, last);
}

int32_t insert_fragment(void *handler, void *target, int32_t position, void *root, intptr_t, const OriginRecord *)
{
    auto *b = (Binding *)handler;
    if (position != FRAGMENT_BEFORE_END)
        return -1;
    DocumentTree *tree = tree_of(b);
    void *first = Node_FirstChild(tree, root), *last = Node_LastChild(tree, root);
    if (!first)
        return 0;
    int32_t status = PageDoc_PlaceFragment(document_of(b), target, position, first, last);
    return status ? status : build_appended(b, target, first, last);
}

Binding *binding_of(DocumentFrame *frame)
{
    for (auto &b : bindings)
        if (b->frame == frame)
            return b.get();
    return nullptr;
}

}  // namespace

int EditStandIns_Attach(DocumentFrame *frame)
{
    if (!frame || !frame->documents.current || frame->documents.page_maker || binding_of(frame))
        return 0;
    auto b = std::make_unique<Binding>();
    b->frame = frame;
    b->maker.handler = b.get();
    b->maker.nodes_inserted = nodes_inserted;
    b->maker.node_removed = node_removed;
    b->maker.insert = insert;
    b->maker.remove = remove;
    b->maker.insert_fragment = insert_fragment;
    frame->documents.page_maker = &b->maker;
    bindings.push_back(std::move(b));
    return 1;
}

void EditStandIns_Detach(DocumentFrame *frame)
{
    for (size_t i = 0; i < bindings.size(); i++) {
        if (bindings[i]->frame != frame)
            continue;
        if (frame->documents.page_maker == &bindings[i]->maker)
            frame->documents.page_maker = nullptr;
        bindings.erase(bindings.begin() + (long)i);
        return;
    }
}

int32_t EditStandIns_Remove(DocumentFrame *frame, void *element)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    void *parent = pd && element ? Node_Parent(&pd->tree, element) : nullptr;
    if (!parent)
        return -8;
    return PageDoc_RemoveChild(pd, parent, element, element, nullptr);
}

int32_t EditStandIns_Append(DocumentFrame *frame, void *parent, const std::string &html)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    if (!pd || !parent || html.size() > (size_t)INT32_MAX)
        return -8;
    return Fragment_Insert(pd, parent, html.data(), (int32_t)html.size(), FRAGMENT_BEFORE_END, 0, 0, nullptr);
}

bool EditStandIns_Relayout(DocumentFrame *frame, int rounds)
{
    LayoutView *view = &frame->viewport.layout;
    for (int i = 0; i < rounds; i++)
        if (LayoutView_Reflow(view) & REFLOW_FINISHED)
            return true;
    return false;
}
