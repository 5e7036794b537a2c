// element_teardown.cpp: taking apart what the viewer made for the nodes a
// tree edit moves or removes, and keeping the page-wide lists right while
// the document links, unlinks and frees nodes.
//
// The teardown walk runs over a sibling range in document order and acts
// at each leave position (children before their parent), checking the
// clock after every step so that a large subtree is taken apart across
// several viewer steps. Each element loses its boxes, focus items and
// layout records (the walks build them again when the element returns);
// what lives in its data words (form control, frame record, image use,
// plug-in holder) stays with it until the node is freed.
#include <cstring>

#include "engine/base/check.h"
#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/layout/box_remove.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/list_markers.h"
#include "engine/layout/pending_sheets.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_timers.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/pending_edits.h"

TeardownPluginCalls ViewerTeardownPlugins = {};

namespace {

enum : uint32_t { LEAVING = 0, ENTERING = 1 };
// Data words of an element (Viewer_ElementData).
// Form elements keep their control or form record in the first word
// (Viewer_ControlOfElement); an image input its image use in the second.
enum { WORD_FIRST = 0, WORD_INPUT_IMAGE = 1 };

int32_t element_id(void *node) { return node && Node_Type(node) == NODE_ELEMENT ? Viewer_ElementId(node) : -1; }

// A detached form element's control leaves the form tree.
void remove_control(DocumentViewer *viewer, void *element)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (control && viewer->page_view)
        FormControl_Remove(viewer->page_view, control);
}

// A freed form element's control forgets it; its widget (options and
// groups have none of their own) goes back to the display.
void release_control(DocumentViewer *viewer, void *element)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (!control)
        return;
    int32_t kind = control->common.kind;
    if (viewer->page_view && kind != CONTROL_OPTION && kind != CONTROL_OPTION_GROUP)
        FormControl_ReleaseWidget(viewer->page_view, control);
    control->element = nullptr;
    Viewer_SetElementRecord(element, nullptr);
}

RecordNode *record_of(void *node)
{
    return node && Node_Type(node) == NODE_ELEMENT ? (RecordNode *)((ElementNode *)node)->layout : nullptr;
}

bool is_text(void *node)
{
    if (!node)
        return false;
    uint32_t type = Node_Type(node);
    return type == NODE_TEXT || type == NODE_CDATA;
}

bool plugin_applet(void *node)
{
    return element_id(node) == HTML_EL_APPLET && Viewer_ElementData(node)[1] == APPLET_HAS_PLUGIN;
}

// One record with the records left under it (generated content, which no
// node reports), children first from the last: boxes, focus, image-map
// link and focus item go, then the record itself.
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
    if (pv) {
        PageView_DetachNodeFocus(pv, element);
        ImageMap_RemoveLink(pv, element);
        auto *item = (FocusItem *)element->focus;
        element->focus = nullptr;
        FocusItem_Remove(pv, item);
    }
    LayoutView_ForgetNode(view, record);
}

// The view's slots and queued events let go of the node's subtree.
void forget_subtree(DocumentViewer *v, void *node)
{
    LayoutNode *record = Node_Type(node) == NODE_ELEMENT ? (LayoutNode *)((ElementNode *)node)->layout
                         : is_text(node)      ? (LayoutNode *)*Viewer_TextSlot(node)
                                              : nullptr;
    if (!record)
        return;
    LayoutView_ForgetSubtree(v->run.layout, record);
    if (v->page_view)
        PageView_ForgetNode(v->page_view, record);
}

// A frame record's child view is hidden.
void hide_frame_view(DocumentViewer *v, intptr_t record)
{
    if (record && v->page_view)
        Control_NotifyWidget(v->page_view, (FrameRecord *)record);
}

// An image use forgets the record that showed it.
void clear_image_back_link(intptr_t use)
{
    if (use)
        ((ImageUse *)use)->owner = nullptr;
}

bool frames_shown(DocumentViewer *v) { return (v->flags & VIEWER_FRAMESET) != 0; }

// A frame record (or an object resolved as a frame) leaves the document:
// it counts as loaded and the page's load event may now be due.
void frame_left(DocumentViewer *v, void *node)
{
    int32_t id = element_id(node);
    intptr_t *data = Viewer_ElementData(node);
    intptr_t record = id == HTML_EL_IFRAME ? data[WORD_FIRST]
                      : id == HTML_EL_OBJECT && data[WORD_FIRST] == OBJECT_AS_FRAME ? data[1]
                                                                                   : 0;
    if (!record)
        return;
    ((FrameRecord *)record)->flags |= FRAME_RECORD_LOADED;
    if (v->page_view)
        (void)PageEvent_PostLoad(v->page_view);
}

// The layout record of a node (element record or text record), dropped.
void drop_layout_record(DocumentViewer *v, void *node)
{
    LayoutView *view = v->run.layout;
    if (Node_Type(node) == NODE_ELEMENT) {
        if (RecordNode *r = record_of(node)) {
            LayoutView_ForgetSubtree(view, &r->node);
            if (v->page_view)
                PageView_ForgetNode(v->page_view, &r->node);
            remove_record(view, v->page_view, &r->node);
            ((ElementNode *)node)->layout = nullptr;
        }
    } else if (is_text(node)) {
        TextRecord **slot = Viewer_TextSlot(node);
        if (*slot) {
            remove_record(view, v->page_view, &(*slot)->node);
            *slot = nullptr;
        }
    }
}

// The lines the record's content sits in are laid out again.
void mark_lines(DocumentViewer *v, RecordNode *record)
{
    LayoutView *view = v->run.layout;
    if (!record) {
        record = Layout_Tree(view) ? Layout_Tree(view)->root_record : nullptr;
        if (!record)
            return;
    }
    // A record without boxes (display none) has no lines of its own.
    LayoutNode *block = Box_OfRecord(view, &record->node) ? Layout_FindContainingBlock(view, &record->node, nullptr)
                                                          : nullptr;
    if (block && Box_Kind(block) > BOX_KIND_TEXT_RECORD)
        Layout_MarkLineDirty(view, block, 0);
    (void)LayoutView_MarkLinesDirty(view, record);
}

// The nearest record at or above node (its element's, or an ancestor's).
RecordNode *nearest_record(DocumentViewer *v, void *node)
{
    for (void *n = node; n; n = Node_Parent(v->run.tree, n))
        if (RecordNode *r = record_of(n))
            return r;
    return nullptr;
}


// An image use whose element is freed: marked stale with its links
// cleared; its resource prunes it (and is released when it has no uses left).
void orphan_image_use(DocumentViewer *v, intptr_t word)
{
    auto *use = (ImageUse *)word;
    if (!use || !v->page_view)
        return;
    use->flags |= USE_STALE;
    use->owner = nullptr;
    if (ViewResource *r = ImageUse_Resource(v->page_view, use))
        ViewResource_Image(r)->image_flags |= ImageFlag::PruneUses;
    v->page_view->flags |= VIEW_PRUNE_IMAGE_USES;
}

// The element that points to the use forgets it.
void forget_use(DocumentViewer *v, void *element, ImageUse *use)
{
    int32_t id = element_id(element);
    if (id < 0)
        return;
    (void)v;
    intptr_t *data = Viewer_ElementData(element);
    if ((id == HTML_EL_IMG || id == HTML_EL_INPUT) && data[WORD_FIRST] == (intptr_t)use)
        data[WORD_FIRST] = 0;
    else if (id == HTML_EL_OBJECT && data[WORD_FIRST] == OBJECT_AS_IMAGE && data[1] == (intptr_t)use)
        data[WORD_FIRST] = data[1] = 0;
}

// One list item's number from the list's counter; a marker already made
// shows the new number (its lines are laid out again when it changed).
void renumber_item(DocumentViewer *v, void *item, void *list)
{
    int32_t number = Viewer_ListItemNumber(v, item, list);
    Viewer_SetListCounter(v, list, number == INT32_MAX ? 0 : number + 1);
    RecordNode *r = record_of(item);
    if (!r || r->record.code < 2 || r->record.code > 5)
        return;
    LayoutView *view = v->run.layout;
    auto *box = (LayoutElementBox *)Box_OfRecord(view, &r->node);
    if (!box || Box_Kind(box) != BOX_KIND_ELEMENT || !(box->flags & ELEMENT_MARKER))
        return;
    LayoutMarkerItem *marker = ListMarker_ItemOf(view, box);
    if (!marker || marker->ordinal == number)
        return;
    marker->ordinal = number;
    (void)ListMarker_RunStyle(view, r);
    mark_lines(v, r);
}

}  // namespace

// ---------------------------------------------------------------- the teardown walk

void Viewer_StartTeardownWalk(DocumentViewer *viewer, ViewerState *state, void *parent, void *first, void *last)
{
    state->teardown.first = first;
    state->teardown.last = last;
    state->teardown.cursor = ViewerCursor{first, ENTERING, 0};
    state->flags &= ~VS_OPTIONS_TOUCHED;
    LayoutView *view = viewer->run.layout;
    LayoutTree *tree = Layout_Tree(view);
    // The lines of the layer the range is shown in are laid out afresh.
    LayoutNode *r = record_of(parent) ? &record_of(parent)->node : tree && tree->root_record ? &tree->root_record->node
                                                                                          : nullptr;
    for (; r && Box_Kind(r) != BOX_KIND_RECORD_ROOT; r = Box_Parent(view, r)) {
        LayoutNode *box = Box_OfRecord(view, r);
        if (!box)
            continue;
        if (Box_Kind(box) == BOX_KIND_INLINE && Box_FirstChild(view, box))
            box = Box_FirstChild(view, box);
        while (box && Box_Kind(box) != BOX_KIND_LAYER)
            box = Box_Parent(view, box);
        if (box)
            LayoutView_ResetLineData(view, box);
        break;
    }
    view->flags |= LAYOUT_HELD;
    // The view's pointers into the range go first.
    for (void *n = first; n; n = n == last ? nullptr : Node_Next(viewer->run.tree, n))
        forget_subtree(viewer, n);
}

int32_t Viewer_RunTeardownWalk(DocumentViewer *viewer, ViewerState *state, int32_t budget)
{
    auto &t = state->teardown;
    if (!t.first)
        return 0;
    DocumentTree *tree = viewer->run.tree;
    LayoutView *view = viewer->run.layout;
    uint32_t start = GetTickCount();
    for (;;) {
        if (t.cursor.started && t.cursor.node == t.last && t.cursor.direction == LEAVING)
            break;
        NodeWalkCursor c = {t.cursor.node, t.cursor.direction, t.cursor.started};
        void *node = nullptr;
        int direction = 0;
        (void)NodeHeap_WalkNext(&c, &tree->heap, &node, &direction);
        if (!node)
            break;
        t.cursor = ViewerCursor{c.node, c.direction, 1};
        if (!direction) {
            if (RecordNode *r = record_of(node)) {
                Box_DetachGenerated(view, r);
                if (plugin_applet(node))
                    Box_RemoveElementBoxes(view, r);
                Viewer_RemoveGeneratedContent(viewer, GENERATED_AFTER, r);
            }
            Viewer_TeardownElement(viewer, state, Node_Parent(tree, node), node);
        }
        if (budget >= 0 && (int32_t)(GetTickCount() - start) >= budget) {
            if (!(t.cursor.node == t.last && t.cursor.direction == LEAVING))
                return ST_NOT_YET;
        }
    }
    std::memset(&t, 0, sizeof t);
    view->flags &= ~LAYOUT_HELD;
    return 0;
}

void Viewer_TeardownElement(DocumentViewer *viewer, ViewerState *state, void *parent, void *element)
{
    if (is_text(element)) {
        drop_layout_record(viewer, element);
        return;
    }
    if (Node_Type(element) != NODE_ELEMENT)
        return;
    int32_t id = element_id(element);
    intptr_t *data = id >= 0 ? Viewer_ElementData(element) : nullptr;
    switch (id) {
    case HTML_EL_IFRAME:
        hide_frame_view(viewer, data[WORD_FIRST]);
        break;
    case HTML_EL_APPLET: case HTML_EL_EMBED:
        assert(ViewerTeardownPlugins.hide_window);
        if (data[WORD_FIRST])
            ViewerTeardownPlugins.hide_window(viewer, data[WORD_FIRST]);
        break;
    case HTML_EL_BODY:
        if (viewer->page_view)
            viewer->page_view->flags &= ~VIEW_NO_STYLE_MODE;
        viewer->run.layout->flags &= ~LAYOUT_ROOT_BOX;
        break;
    case HTML_EL_BUTTON: case HTML_EL_TEXTAREA:
        remove_control(viewer, element);
        break;
    case HTML_EL_INPUT:
        clear_image_back_link(data[WORD_INPUT_IMAGE]);
        remove_control(viewer, element);
        break;
    case HTML_EL_IMG:
        clear_image_back_link(data[WORD_FIRST]);
        break;
    case HTML_EL_FRAME:
        if (frames_shown(viewer))
            hide_frame_view(viewer, data[WORD_FIRST]);
        break;
    case HTML_EL_FRAMESET:
        if (frames_shown(viewer) && record_of(element))
            Box_RemoveSubtree(viewer->run.layout, record_of(element));
        break;
    case HTML_EL_OBJECT:
        assert(ViewerTeardownPlugins.hide_window);
        if (data[WORD_FIRST] == OBJECT_AS_PLUGIN)
            ViewerTeardownPlugins.hide_window(viewer, data[1]);
        else if (data[WORD_FIRST] == OBJECT_AS_FRAME)
            hide_frame_view(viewer, data[1]);
        else if (data[WORD_FIRST] == OBJECT_AS_IMAGE)
            clear_image_back_link(data[1]);
        break;
    case HTML_EL_OPTGROUP: case HTML_EL_OPTION:
        state->flags |= VS_OPTIONS_TOUCHED;
        remove_control(viewer, element);
        break;
    case HTML_EL_SELECT:
        state->flags &= ~VS_OPTIONS_TOUCHED;
        remove_control(viewer, element);
        break;
    default:
        break;
    }
    RecordNode *r = record_of(element);
    if (!r)
        return;
    // Matched again when the element is shown again (its place may match
    // other selectors).
    *Viewer_DeclarationSlot(element) = nullptr;
    Viewer_RemoveGeneratedContent(viewer, GENERATED_BEFORE, r);
    // The top frameset (the html element's child after the head) going:
    // the document shows no frames any more.
    if (id == HTML_EL_FRAMESET && parent && parent == Document_HtmlElement(viewer->run.tree)) {
        void *head = Document_HeadElement(viewer->run.tree);
        if (!head || NodeHeap_PrevSibling(&viewer->run.tree->heap, element) == head)
            viewer->flags &= ~VIEWER_FRAMESET;
    }
    drop_layout_record(viewer, element);
}

void Viewer_RemoveGeneratedContent(DocumentViewer *viewer, int32_t which, RecordNode *record)
{
    if (!record)
        return;
    LayoutView *view = viewer->run.layout;
    uint32_t variant = which == GENERATED_BEFORE ? 1 : 2;
    for (LayoutNode *c = Box_FirstChild(view, &record->node); c;) {
        LayoutNode *next = Box_Next(view, c);
        if (Box_Kind(c) == BOX_KIND_RECORD && (Box_Variant(c) & variant)) {
            LayoutView_ForgetSubtree(view, c);
            remove_record(view, viewer->page_view, c);
        }
        c = next;
    }
}

// ---------------------------------------------------------------- node hooks

int32_t Viewer_NodesAdded(DocumentViewer *viewer, void *parent, void *reference, void *node)
{
    DocumentTree *tree = viewer->run.tree;
    bool inside = false;
    for (void *n = parent; n; n = Node_Parent(tree, n))
        if (n == tree->heap.root)
            inside = true;
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, node, &c))
        return 0;
    void *n;
    int entering;
    do {
        NodeHeap_WalkNext(&c, &tree->heap, &n, &entering);
        if (!n)
            break;
        if (!entering) {
            // Stale records go, children first: the walks build them
            // again at the new place.
            drop_layout_record(viewer, n);
            continue;
        }
        int32_t id = element_id(n);
        if (!inside && (id == HTML_EL_IFRAME || id == HTML_EL_OBJECT))
            frame_left(viewer, n);
        // The node is linked just after this call: its new place is
        // before the reference, or at the end of the parent.
        if (id == HTML_EL_LINK || id == HTML_EL_STYLE)
            Viewer_MoveSheet(viewer, n, inside, reference ? reference : parent, reference ? ENTERING : LEAVING);
    } while (!(n == node && !entering));
    return 0;
}

int32_t Viewer_NodeDetached(DocumentViewer *viewer, void *node)
{
    int32_t id = element_id(node);
    if (id == HTML_EL_IFRAME || id == HTML_EL_OBJECT)
        frame_left(viewer, node);
    if (id == HTML_EL_LINK || id == HTML_EL_STYLE)
        Viewer_MoveSheet(viewer, node, false, nullptr, ENTERING);
    drop_layout_record(viewer, node);
    return 0;
}

int32_t Viewer_NodeFreed(DocumentViewer *viewer, void *node)
{
    int32_t id = element_id(node);
    intptr_t *data = id >= 0 ? Viewer_ElementData(node) : nullptr;
    switch (id) {
    case HTML_EL_LINK: case HTML_EL_STYLE:
        Viewer_MoveSheet(viewer, node, false, nullptr, ENTERING);
        for (int32_t i = 0; i < viewer->sheet_count; i++)
            if (viewer->sheet_elements[i] == node)
                viewer->sheet_elements[i] = nullptr;
        Viewer_ElementData(node)[0] = 0;
        break;
    case HTML_EL_APPLET: case HTML_EL_EMBED:
        assert(ViewerTeardownPlugins.close_holder);
        if (data[WORD_FIRST])
            ViewerTeardownPlugins.close_holder(viewer, data[WORD_FIRST]);
        break;
    case HTML_EL_IFRAME:
        if (data[WORD_FIRST] && viewer->page_view)
            PageView_DetachChildFrame(viewer->page_view, (FrameRecord *)data[WORD_FIRST]);
        data[WORD_FIRST] = 0;
        break;
    case HTML_EL_FRAME: case HTML_EL_FRAMESET:
        if (data[WORD_FIRST]) {
            auto *record = (FrameRecord *)data[WORD_FIRST];
            record->element = nullptr;
            record->flags |= FRAME_RECORD_LOADED;
        }
        break;
    case HTML_EL_OBJECT:
        assert(ViewerTeardownPlugins.close_holder);
        if (data[WORD_FIRST] == OBJECT_AS_PLUGIN && data[1])
            ViewerTeardownPlugins.close_holder(viewer, data[1]);
        else if (data[WORD_FIRST] == OBJECT_AS_FRAME && data[1] && viewer->page_view)
            PageView_DetachChildFrame(viewer->page_view, (FrameRecord *)data[1]);
        else if (data[WORD_FIRST] == OBJECT_AS_IMAGE)
            orphan_image_use(viewer, data[1]);
        if (data[WORD_FIRST] == OBJECT_AS_FRAME || data[WORD_FIRST] == OBJECT_AS_PLUGIN)
            data[1] = 0;
        break;
    case HTML_EL_IMG:
        orphan_image_use(viewer, data[WORD_FIRST]);
        break;
    default:
        break;
    }
    if (id == HTML_EL_INPUT)
        orphan_image_use(viewer, data[WORD_INPUT_IMAGE]);
    release_control(viewer, node);
    drop_layout_record(viewer, node);
    return 0;
}

// ---------------------------------------------------------------- refreshing

void Viewer_RefreshOptions(DocumentViewer *viewer, void *node, uint32_t flag)
{
    DocumentTree *tree = viewer->run.tree;
    if (flag && node) {
        for (void *n = node; n; n = Node_Parent(tree, n)) {
            int32_t id = element_id(n);
            FormControlRecord *option = id == HTML_EL_OPTION ? Viewer_ControlOfElement(n) : nullptr;
            if (option && viewer->page_view) {
                HandleString text = nullptr;
                // The option keeps the text.
                if (Node_GetTextContent(tree, n, &text, TEXT_TRIM | TEXT_COLLAPSE) == 0 && text)
                    FormControl_SetOptionText(viewer->page_view, option, text);
            }
            if (id == HTML_EL_SELECT) {
                auto control = (intptr_t)Viewer_ControlOfElement(n);
                if (control && FormControl_MeasureStyled(viewer, control))
                    FormControl_MarkLayoutDirty(viewer, control);
                break;
            }
        }
    }
    mark_lines(viewer, node ? nearest_record(viewer, node) : nullptr);
}

void Viewer_RenumberLists(DocumentViewer *viewer, void *node, bool outer)
{
    DocumentTree *tree = viewer->run.tree;
    const ViewerCursor &presented = viewer->main_state.box_cursor;
    void *point = presented.node;
    uint32_t point_dir = presented.direction;
    for (void *list = node ? Viewer_FindListAncestor(viewer, node) : nullptr; list;
         list = outer ? Viewer_FindListAncestor(viewer, Node_Parent(tree, list)) : nullptr) {
        int at = NodeHeap_ComparePosition(&tree->heap, point, point_dir ? 1 : 0, list, 1);
        if (at == 0)   // the presented point is before the list: the walks number it
            continue;
        if (at == 3)
            return;
        Viewer_ReadListStart(viewer, list);
        NodeWalkCursor c;
        if (!NodeHeap_StartCursor(&tree->heap, list, &c))
            return;
        bool stopped = false;
        void *n;
        int entering;
        for (;;) {
            NodeHeap_WalkNext(&c, &tree->heap, &n, &entering);
            if (!n || (n == list && !entering))
                break;
            if (n == point && (uint32_t)entering == point_dir) {
                stopped = true;
                break;
            }
            if (!entering || n == list)
                continue;
            int32_t id = element_id(n);
            if (id == HTML_EL_UL || id == HTML_EL_OL || id == HTML_EL_DIR || id == HTML_EL_MENU) {
                // Nested lists keep their own numbers: passed over whole.
                c = NodeWalkCursor{n, 0, 0};
                continue;
            }
            if (id == HTML_EL_LI)
                renumber_item(viewer, n, list);
        }
        if (stopped) {
            point = list;
            point_dir = LEAVING;
        }
    }
}

void Viewer_ReleaseViewImages(DocumentViewer *viewer, uint32_t mask)
{
    PageView *view = viewer->page_view;
    if (!view)
        return;
    if (mask & RELEASE_IMAGES) {
        // Every element's use is dropped; a resource left without uses is
        // released, the others wait to be requested again.
        for (auto *r = (ViewResource *)PageList_First(view, view->resources); r;
             r = (ViewResource *)PageList_Next(view, r)) {
            if (r->current_kind != RESOURCE_IMAGE)
                continue;
            for (ImageUse *u = ImageResource_FirstUse(view, r); u; u = ImageUse_Next(view, u)) {
                if (u->kind != IMAGE_USE_ELEMENT)
                    continue;
                forget_use(viewer, (void *)u->key, u);
                u->flags |= USE_STALE;
                u->owner = nullptr;
            }
            ViewResource_Image(r)->image_flags |= ImageFlag::PruneUses;
        }
        view->flags |= VIEW_PRUNE_IMAGE_USES;
        PageView_PruneImageUses(view);
    }
    assert(ViewerTeardownPlugins.destroy_frame_instances);
    if (mask & RELEASE_PLUGINS)
        ViewerTeardownPlugins.destroy_frame_instances(viewer);
}
