// pending_edits.cpp: the viewer's pending-edit queue: the checking hooks,
// rebuild requests, draining, rewinding the walks, the secondary state's
// insert walk, the builder's roll-back and the pending queries.
//
// Invariants:
//  1. An edit is only queued while the viewer is not busy, so at most one
//     edit that changes the tree is queued (rebuild requests may follow it)
//     and no edit sees the tree in the middle of another.
//  2. An entry moves EDIT_NEW -> EDIT_STARTED -> EDIT_TEARING_INSERTED ->
//     EDIT_TEARING_REMOVED -> EDIT_TORN_DOWN; a teardown walk that runs out
//     of its budget leaves the entry in its state, and the next step
//     resumes there. The tree changes only after both teardowns.
//  3. Everything before the presented point (the main state's box cursor)
//     has its boxes; new nodes behind it are presented by the secondary
//     state, new nodes ahead of it by the main walks after a rewind.
#include "engine/viewer/pending_edits.h"

#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/layout/box_remove.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/pending_sheets.h"
#include "engine/layout/reflow.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/tree_edits.h"
#include "engine/style/css_values.h"
#include "engine/style/style_list.h"

namespace {

// NodeHeap_ComparePosition's answers.
enum { POS_BEFORE = 0, POS_AFTER = 1, POS_SAME = 2, POS_APART = 3 };
enum : uint32_t { LEAVING = 0, ENTERING = 1 };
// The context bits each walk keeps in the state's flags.
constexpr uint32_t BOX_CONTEXT = 0xf80, STYLE_CONTEXT = VS_IN_HEAD | VS_SKIP_OBJECT_STYLES,
                   RESOURCE_CONTEXT = VS_SKIP_OBJECT_RESOURCES;

DocumentTree *tree_of(DocumentViewer *v) { return v->run.tree; }

int compare(DocumentViewer *v, void *a, uint32_t a_dir, void *b, uint32_t b_dir)
{
    if (!a || !b)
        return POS_APART;
    return NodeHeap_ComparePosition(&tree_of(v)->heap, a, a_dir ? 1 : 0, b, b_dir ? 1 : 0);
}

// The presented point against a position.
int presented_vs(DocumentViewer *v, void *node, uint32_t direction)
{
    const ViewerCursor &c = v->main_state.box_cursor;
    return compare(v, c.node, c.direction, node, direction);
}

int32_t element_id(void *node) { return node && Node_Type(node) == NODE_ELEMENT ? Viewer_ElementId(node) : -1; }

// ---- The queue's tree

int32_t first_entry(DocumentViewer *v) { return v->pending_root ? IdTree_Links(&v->pending, v->pending_root).first_child : 0; }
int32_t next_entry(DocumentViewer *v, int32_t id) { return IdTree_Links(&v->pending, id).next; }

PendingEdit read_entry(DocumentViewer *v, int32_t id)
{
    PendingEdit e;
    IdTree_GetData(&v->pending, id, (int32_t)sizeof e, &e);
    return e;
}

void write_entry(DocumentViewer *v, int32_t id, const PendingEdit &e)
{
    IdTree_SetData(&v->pending, id, (int32_t)sizeof e, &e);
}

void drop_entry(DocumentViewer *v, int32_t id) { IdTree_FreeSubtree(&v->pending, id); }

int32_t append_entry(DocumentViewer *v, const PendingEdit &e)
{
    int32_t id = v->pending_root ? IdTree_NewNode(&v->pending, (int32_t)sizeof(PendingEdit)) : 0;
    if (!id)
        return ST_NO_MEMORY;
    write_entry(v, id, e);
    IdTree_InsertBefore(&v->pending, v->pending_root, 0, id);
    // A page whose making had ended is stepped again until the queue drains.
    if (v->page_view)
        PageView_ResumePageMaking(v->page_view);
    return 0;
}

void copy_origin(PendingEdit *e, const OriginRecord *origin)
{
    if (origin)
        OriginRecord_Copy(&e->origin, origin);
}

// Runs the tree's check on a copy of the origin, then queues the edit
// (with the origin) when it has a first and a last node.
template <class Check>
int32_t check_and_queue(DocumentViewer *viewer, const OriginRecord *origin, const void *first, const void *last,
                        PendingEdit e, Check check)
{
    OriginRecord o = {};
    if (origin)
        OriginRecord_Copy(&o, origin);
    if (int32_t status = check(&o))
        return status;
    if (!first || !last)
        return 0;
    copy_origin(&e, origin);
    return append_entry(viewer, e);
}

// Steps 1 and 2 of every checking hook.
int32_t gate(DocumentViewer *v, bool busy_too)
{
    if ((v->flags & VIEWER_FAILED) || !v->pending_root || !v->run.document)
        return ST_NO_MEMORY;
    if (busy_too && Viewer_IsBusy(v))
        return ST_NOT_YET;
    return 0;
}

// The parent, reference and removed range a placement mode gives for target.
struct Placement {
    void *parent, *reference, *first_removed, *last_removed;
};
Placement resolve(DocumentTree *tree, void *target, uint32_t mode)
{
    Placement p = {};
    void *parent = Node_Parent(tree, target);
    switch (mode & PLACE_MODE_MASK) {
    case PLACE_OUTER:
        p = {parent, target, target, target};
        break;
    case PLACE_BEFORE:
        p = {parent, target, nullptr, nullptr};
        break;
    case PLACE_AT_START:
        p = {target, Node_FirstChild(tree, target), nullptr, nullptr};
        break;
    case PLACE_AT_END:
        // Before the children still being built; in a form, before its end
        // marker, so that the new nodes belong to the form.
        Node_FormRange(tree, target, &p.parent, &p.reference);
        break;
    case PLACE_AFTER:
        p = {parent, Node_Next(tree, target), nullptr, nullptr};
        break;
    default:
        p = {target, Node_FirstChild(tree, target), Node_FirstChild(tree, target), Node_LastChild(tree, target)};
        break;
    }
    return p;
}

// Where the parser stands: nodes it makes from now on have source
// positions at or above this (those held back at a blocking script too).
int32_t parse_point(DocumentTree *tree)
{
    return tree->mark < tree->source_base ? tree->mark : tree->source_base;
}

bool parsed_since(void *node, int32_t point) { return ((NodeRecord *)node)->source_position >= point; }

// An edit goes where the tree stood when it was queued: the children the
// parser appended since are neither passed by an append nor replaced by
// inner markup.
void skip_parsed_since(DocumentTree *tree, PendingEdit *e, bool inner)
{
    if (!e->parent)
        return;
    if (inner && e->last_removed) {
        while (e->last_removed && parsed_since(e->last_removed, e->parse_point))
            e->last_removed = e->last_removed == e->first_removed ? nullptr
                                                                  : NodeHeap_PrevSibling(&tree->heap, e->last_removed);
        if (!e->last_removed)
            e->first_removed = nullptr;
    }
    if (e->reference)
        return;
    for (void *c = Node_LastChild(tree, e->parent); c && parsed_since(c, e->parse_point);
         c = NodeHeap_PrevSibling(&tree->heap, c))
        e->reference = c;
}

// ---- Draining, step by step

// Sets the teardown walk over a range about to move or go; when the range
// lies at or ahead of the presented point, the main walks are first rewound
// to just before it.
void prepare_teardown(DocumentViewer *v, void *first, void *last, void *parent)
{
    int at = presented_vs(v, last, LEAVING);
    if (at == POS_APART)
        return;
    if (at != POS_AFTER)
        ViewerState_RewindBefore(v, &v->main_state, first, ENTERING, parent);
    Viewer_StartTeardownWalk(v, &v->main_state, parent, first, last);
}

// Runs the main state's teardown walk when one is set: 0 or -2.
int32_t run_teardown(DocumentViewer *v)
{
    if (!v->main_state.teardown.first)
        return 0;
    return Viewer_RunTeardownWalk(v, &v->main_state, v->slice_budget);
}

bool options_touched(DocumentViewer *v) { return (v->main_state.flags & VS_OPTIONS_TOUCHED) != 0; }

// The document links and unlinks the entry's nodes: 0 or -6.
int32_t update_document(DocumentViewer *v, const PendingEdit &e)
{
    PageDocument *pd = v->run.document;
    DocumentTree *tree = tree_of(v);
    PageModuleRegistry *registry = v->page_view ? v->page_view->registry : nullptr;
    int32_t status = 0;
    switch (e.kind) {
    case EDIT_INSERT:
        if (registry)
            PageModules_NotifyFrame(registry, pd, (intptr_t)e.parent, (intptr_t)Node_Parent(tree, e.first));
        status = PageDoc_InsertRun(pd, e.parent, e.reference, e.first, e.last);
        break;
    case EDIT_REPLACE:
        if (registry)
            PageModules_NotifyFrame(registry, pd, (intptr_t)e.parent,
                                    (intptr_t)(e.first ? Node_Parent(tree, e.first) : nullptr));
        if (e.first)
            status = PageDoc_InsertRun(pd, e.parent, e.reference, e.first, e.last);
        if (status == 0 && e.first_removed)
            status = PageDoc_RemoveRun(pd, e.first_removed, e.last_removed);
        if (e.fragment_root)
            Node_Free(tree, e.fragment_root);
        break;
    case EDIT_REMOVE:
        if (registry)
            PageModules_NotifyFrame(registry, pd, (intptr_t)e.parent, 0);
        status = PageDoc_RemoveRun(pd, e.first_removed, e.last_removed);
        break;
    default:
        break;
    }
    return status == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
}

// Step 5: where an inserted range is presented. True when the main walks
// will present it (rewound when it lies ahead of the presented point).
bool main_walks_reach(DocumentViewer *v, const PendingEdit &e)
{
    void *node = e.reference ? e.reference : e.parent;
    uint32_t direction = e.reference ? ENTERING : LEAVING;
    int at = presented_vs(v, node, direction);
    if (at == POS_BEFORE) {
        ViewerState_RewindBefore(v, &v->main_state, node, direction, e.parent);
        return true;
    }
    return at == POS_APART;
}

// Steps 7 and 8 once the tree is updated: the flags, then the presentation.
int32_t present_result(DocumentViewer *v, PendingEdit *e, bool reached)
{
    if (Viewer_ApplyEditFlags(v, e->flags) != 0)
        return ST_NO_MEMORY;
    if (e->kind == EDIT_REBUILD) {
        int at = presented_vs(v, e->first, ENTERING);
        reached = at == POS_BEFORE || at == POS_APART;
    }
    if (e->first) {
        if (reached) {
            Viewer_RefreshOptions(v, e->insertion_origin, e->flags & EDIT_INSERTED_OPTIONS);
            Viewer_RenumberLists(v, e->insertion_origin, false);
        } else if (!Viewer_StartInsertWalk(v, e->first, e->last, e->insertion_origin,
                                           (e->flags & EDIT_INSERTED_OPTIONS) ? VS_OPTIONS_TOUCHED : 0,
                                           &e->origin)) {
            return ST_NO_MEMORY;
        }
    } else if (e->first_removed) {
        Viewer_RefreshOptions(v, e->removal_parent, e->flags & EDIT_REMOVED_OPTIONS);
        Viewer_RenumberLists(v, e->removal_parent, false);
    }
    return 0;
}

// One entry from where it stands: 0 processed, -2 or -6 (left queued).
int32_t process_entry(DocumentViewer *v, PendingEdit *e)
{
    DocumentTree *tree = tree_of(v);
    if (e->state == EDIT_NEW) {
        e->state = EDIT_STARTED;
        // The html element's record is the layout's root record, which
        // holds the canvas and stays: a rebuild of the html element
        // rebuilds its children, as they stand when the rebuild starts.
        void *html = Document_HtmlElement(tree);
        if (e->kind == EDIT_REBUILD && html && e->first == html) {
            e->first = Node_FirstChild(tree, html);
            e->last = e->first ? Node_LastChild(tree, html) : nullptr;
        }
    }
    if (e->state == EDIT_STARTED) {
        if (e->kind == EDIT_FRAGMENT) {
            Placement p = resolve(tree, e->parent, e->placement);
            e->kind = EDIT_REPLACE;
            e->parent = p.parent;
            e->reference = p.reference;
            e->first_removed = p.first_removed;
            e->last_removed = p.last_removed;
            skip_parsed_since(tree, e, (e->placement & PLACE_MODE_MASK) == PLACE_INNER);
        } else if (e->kind == EDIT_INSERT) {
            skip_parsed_since(tree, e, false);
        }
        if (e->first) {
            e->insertion_origin = Node_Parent(tree, e->first);
            prepare_teardown(v, e->first, e->last, e->insertion_origin);
        }
        e->state = EDIT_TEARING_INSERTED;
    }
    if (e->state == EDIT_TEARING_INSERTED) {
        if (run_teardown(v) == ST_NOT_YET)
            return ST_NOT_YET;
        if (e->first && options_touched(v))
            e->flags |= EDIT_INSERTED_OPTIONS;
        if (e->first_removed) {
            e->removal_parent = Node_Parent(tree, e->first_removed);
            prepare_teardown(v, e->first_removed, e->last_removed, e->removal_parent);
        }
        e->state = EDIT_TEARING_REMOVED;
    }
    if (e->state == EDIT_TEARING_REMOVED) {
        if (run_teardown(v) == ST_NOT_YET)
            return ST_NOT_YET;
        if (e->first_removed && options_touched(v))
            e->flags |= EDIT_REMOVED_OPTIONS;
        e->state = EDIT_TORN_DOWN;
    }
    bool reached = e->first && e->kind != EDIT_REBUILD ? main_walks_reach(v, *e) : false;
    // The tree changes once; a later retry (after -6) only presents.
    if (!(e->flags & EDIT_TREE_UPDATED)) {
        if (update_document(v, *e) != 0)
            return ST_NO_MEMORY;
        e->flags |= EDIT_TREE_UPDATED;
        e->fragment_root = nullptr;
    }
    return present_result(v, e, reached);
}

// The style context was reset: every element's matched declarations went
// with it; each is matched again when it is needed.
void forget_declarations(DocumentViewer *v)
{
    DocumentTree *tree = tree_of(v);
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(&tree->heap, tree->heap.root, &c))
        return;
    void *n;
    int entering;
    do {
        NodeHeap_WalkNext(&c, &tree->heap, &n, &entering);
        if (n && entering && Node_Type(n) == NODE_ELEMENT)
            *Viewer_DeclarationSlot(n) = nullptr;
    } while (n && !(n == tree->heap.root && !entering));
}

// ---- The secondary state

ViewerState *secondary(DocumentViewer *v) { return &v->secondary_state; }

RecordNode *record_of(void *node)
{
    return node && Node_Type(node) == NODE_ELEMENT ? (RecordNode *)((ElementNode *)node)->layout : nullptr;
}

LayoutNode *layout_record(void *node)
{
    if (!node)
        return nullptr;
    if (Node_Type(node) == NODE_ELEMENT)
        return (LayoutNode *)((ElementNode *)node)->layout;
    uint32_t type = Node_Type(node);
    if (type == NODE_TEXT || type == NODE_CDATA) {
        TextRecord *t = *Viewer_TextSlot(node);
        return t ? &t->node : nullptr;
    }
    return nullptr;
}

// The parent's generated after-content record (variant 2), or null.
LayoutNode *after_content(LayoutView *view, RecordNode *parent)
{
    if (!parent)
        return nullptr;
    for (LayoutNode *c = Box_LastChild(view, &parent->node); c; c = Box_Prev(view, c))
        if (Box_Kind(c) == BOX_KIND_RECORD && (Box_Variant(c) & 2))
            return c;
    return nullptr;
}

// Where the insert walk's boxes go: before the principal box of the first
// presented sibling after last, inside the parent's containing block.
InsertHint find_insert_hint(DocumentViewer *v, void *parent, void *last)
{
    InsertHint hint = {};
    LayoutView *view = v->run.layout;
    RecordNode *pr = record_of(parent);
    if (!pr || !Layout_FindContainingBlock(view, &pr->node, nullptr))
        return hint;
    hint.container = Layout_FindContainingBlock(view, &pr->node, nullptr);
    DocumentTree *tree = tree_of(v);
    for (void *n = Node_Next(tree, last); n; n = Node_Next(tree, n)) {
        LayoutNode *r = layout_record(n);
        if (!r)
            continue;
        if (!hint.next_record)
            hint.next_record = r;
        if (LayoutNode *box = Box_OfRecord(view, r)) {
            hint.next_box = box;
            return hint;
        }
    }
    if (LayoutNode *after = after_content(view, pr)) {
        if (!hint.next_record)
            hint.next_record = after;
        hint.next_box = Box_OfRecord(view, after);
    }
    if (!hint.next_box && pr->record.code == RECORD_CODE_INLINE) {
        // Last children of an inline element go before its end marker.
        LayoutNode *box = Box_NodeOf(pr->record.box);
        auto *start = box && Box_Kind(box) == BOX_KIND_INLINE ? (LayoutInlineItem *)((LayoutInlineBox *)box)->item
                                                              : nullptr;
        if (start && Box_Kind(start) == BOX_KIND_START_MARKER)
            hint.next_box = start->end;
    }
    if (!hint.next_box)
        hint.container = nullptr;   // nothing follows: the end of the parent
    return hint;
}

void reset_state(DocumentViewer *v, ViewerState *s)
{
    std::memset(s, 0, sizeof *s);
    s->resource_position = ViewerPosition{nullptr, ENTERING};
    s->style_position = ViewerPosition{nullptr, ENTERING};
    s->basefont_color = 0xff000000u;
    s->initial_word = v->run.handlers ? v->run.handlers->initial_word : 0;
}

// ---- Roll-back

// Drops the queued rebuild requests that end after the position (moving it
// back to an element that starts before it); their flags are collected.
uint32_t drop_edits_after(DocumentViewer *v, void **node, uint32_t *direction)
{
    uint32_t flags = 0;
    for (int32_t id = first_entry(v); id;) {
        int32_t next = next_entry(v, id);
        PendingEdit e = read_entry(v, id);
        if (e.kind == EDIT_REBUILD && compare(v, e.first, LEAVING, *node, *direction) == POS_AFTER) {
            if (compare(v, e.first, ENTERING, *node, *direction) == POS_BEFORE) {
                *node = e.first;
                *direction = ENTERING;
            }
            flags |= e.flags;
            if (e.state >= EDIT_TEARING_INSERTED && v->main_state.teardown.first == e.first) {
                std::memset(&v->main_state.teardown, 0, sizeof v->main_state.teardown);
                v->run.layout->flags &= ~LAYOUT_HELD;
            }
            drop_entry(v, id);
        }
        id = next;
    }
    ViewerState *s = secondary(v);
    if (v->current == s && s->end_node && compare(v, *node, *direction, s->end_node, LEAVING) == POS_BEFORE) {
        if (compare(v, s->first_inserted, ENTERING, *node, *direction) != POS_AFTER) {
            // Just before the range: the main walks present all of it,
            // whatever part the insert walk had made.
            void *previous = NodeHeap_PrevSibling(&tree_of(v)->heap, s->first_inserted);
            *node = previous ? previous : Node_Parent(tree_of(v), s->first_inserted);
            *direction = previous ? LEAVING : ENTERING;
        }
        if (v->unflagged_box)
            ((LayoutLineContainer *)v->unflagged_box)->flags |= LINES_BLOCK_FOLLOWS;
        v->unflagged_box = nullptr;
        v->reopened_parent = nullptr;   // the main walks close it again
        reset_state(v, s);
        v->insert_hint = InsertHint{};
        v->current = &v->main_state;
    }
    return flags;
}

// Undoes the presentation of one position met walking backwards.
void undo_position(DocumentViewer *v, ViewerState *s, void *node, int entering)
{
    LayoutView *view = v->run.layout;
    uint32_t type = Node_Type(node);
    if (type == NODE_ELEMENT) {
        RecordNode *r = record_of(node);
        if (!entering) {
            if (r) {
                Box_DetachGenerated(view, r);
                if (element_id(node) == HTML_EL_APPLET && Viewer_ElementData(node)[1] == APPLET_HAS_PLUGIN)
                    Box_RemoveElementBoxes(view, r);
                Viewer_RemoveGeneratedContent(v, GENERATED_AFTER, r);
            }
            return;
        }
        Viewer_TeardownElement(v, s, Node_Parent(tree_of(v), node), node);
    } else if ((type == NODE_TEXT || type == NODE_CDATA) && entering) {
        Viewer_TeardownElement(v, s, Node_Parent(tree_of(v), node), node);
    }
}

// Moves a position that lies after (node, direction) back onto it.
void move_back(DocumentViewer *v, ViewerPosition *p, void *node, uint32_t direction)
{
    if (p->node && compare(v, p->node, p->direction, node, direction) == POS_AFTER)
        *p = ViewerPosition{node, direction};
}

}  // namespace

// ---------------------------------------------------------------- the queue

int Viewer_InitPending(DocumentViewer *viewer)
{
    Viewer_FreePending(viewer);
    if (!IdTree_Init(&viewer->pending))
        return 0;
    int32_t root = IdTree_NewNode(&viewer->pending, 4);
    if (!root) {
        HandleArray_FreeAll(&viewer->pending.pages);
        Heap_Free(viewer->pending.pages.table);
        std::memset(&viewer->pending, 0, sizeof viewer->pending);
        return 0;
    }
    viewer->pending.root = root;
    viewer->pending_root = root;
    return 1;
}

void Viewer_DropPending(DocumentViewer *viewer)
{
    // Fragment roots of unprocessed placements go with their entries.
    while (int32_t id = first_entry(viewer)) {
        PendingEdit e = read_entry(viewer, id);
        if (e.kind == EDIT_FRAGMENT && e.fragment_root && viewer->run.tree)
            Node_Free(viewer->run.tree, e.fragment_root);
        drop_entry(viewer, id);
    }
}

void Viewer_FreePending(DocumentViewer *viewer)
{
    if (!viewer->pending_root)
        return;
    Viewer_DropPending(viewer);
    HandleArray_FreeAll(&viewer->pending.pages);
    Heap_Free(viewer->pending.pages.table);
    std::memset(&viewer->pending, 0, sizeof viewer->pending);
    viewer->pending_root = 0;
}

int32_t Viewer_PendingCount(DocumentViewer *viewer)
{
    int32_t n = 0;
    for (int32_t id = first_entry(viewer); id; id = next_entry(viewer, id))
        n++;
    return n;
}

int Viewer_IsBusy(DocumentViewer *viewer)
{
    return viewer->main_state.teardown.first || viewer->current == &viewer->secondary_state ||
           (viewer->run.document && (viewer->run.document->flags & PD_FRAGMENT)) || first_entry(viewer);
}

// ---------------------------------------------------------------- checking hooks

int32_t Viewer_InsertNodes(DocumentViewer *viewer, void *parent, void *reference, void *first, void *last,
                           const OriginRecord *origin)
{
    if (int32_t status = gate(viewer, true))
        return status;
    if (!reference)
        Node_FormRange(tree_of(viewer), parent, &parent, &reference);
    PendingEdit e = {};
    e.kind = EDIT_INSERT;
    e.parent = parent;
    e.reference = reference;
    e.parse_point = parse_point(tree_of(viewer));
    e.first = first;
    e.last = last;
    return check_and_queue(viewer, origin, first, last, e, [&](OriginRecord *o) {
        return Tree_CheckInsert(viewer->run.document, parent, reference, first, last, o);
    });
}

int32_t Viewer_ReplaceNodes(DocumentViewer *viewer, void *parent, void *first, void *last, void *old_child,
                            const OriginRecord *origin)
{
    if (int32_t status = gate(viewer, true))
        return status;
    PendingEdit e = {};
    e.kind = EDIT_REPLACE;
    e.parent = parent;
    e.reference = old_child;
    e.first = first;
    e.last = last;
    e.first_removed = e.last_removed = old_child;
    return check_and_queue(viewer, origin, first, last, e, [&](OriginRecord *o) {
        return Tree_CheckReplace(viewer->run.document, parent, first, last, old_child, o);
    });
}

int32_t Viewer_FragmentParsed(DocumentViewer *viewer, void *target, uint32_t mode, void *root, void *requester,
                              const OriginRecord *origin)
{
    if (int32_t status = gate(viewer, false))
        return status;
    DocumentTree *tree = tree_of(viewer);
    PendingEdit e = {};
    e.kind = EDIT_FRAGMENT;
    e.placement = mode;
    e.parent = target;
    e.parse_point = parse_point(tree);
    e.fragment_root = root;
    e.first = root ? Node_FirstChild(tree, root) : nullptr;
    e.last = root ? Node_LastChild(tree, root) : nullptr;
    e.requester = requester;
    copy_origin(&e, origin);
    return append_entry(viewer, e);
}

int32_t Viewer_PlaceNodes(DocumentViewer *viewer, void *target, uint32_t mode, void *first, void *last,
                          const OriginRecord *origin)
{
    if (int32_t status = gate(viewer, true))
        return status;
    DocumentTree *tree = tree_of(viewer);
    Placement p = resolve(tree, target, mode);
    if (!p.parent)
        return ST_INVALID;
    PendingEdit e = {};
    e.kind = EDIT_FRAGMENT;
    e.placement = mode;
    e.parent = target;
    e.parse_point = parse_point(tree);
    e.first = first;
    e.last = last;
    return check_and_queue(viewer, origin, first, last, e, [&](OriginRecord *o) {
        return Tree_CheckInsert(viewer->run.document, p.parent, p.reference, first, last, o);
    });
}

int32_t Viewer_RemoveNodes(DocumentViewer *viewer, void *parent, void *first, void *last,
                           const OriginRecord *origin)
{
    if (int32_t status = gate(viewer, true))
        return status;
    PendingEdit e = {};
    e.kind = EDIT_REMOVE;
    e.parent = parent;
    e.first_removed = first;
    e.last_removed = last;
    return check_and_queue(viewer, origin, first, last, e, [&](OriginRecord *o) {
        return Tree_CheckRemove(viewer->run.document, parent, first, last, o);
    });
}

int32_t Viewer_RequestRebuild(DocumentViewer *viewer, void *element, uint32_t mode)
{
    if ((viewer->flags & VIEWER_FAILED) || !viewer->pending_root || !viewer->run.tree)
        return ST_NO_MEMORY;
    uint32_t flags = ((mode & REBUILD_APPLY_SETTINGS) ? EDIT_APPLY_SETTINGS : 0) |
                     ((mode & REBUILD_RESET_STYLE) ? EDIT_RESET_STYLE : 0);
    DocumentTree *tree = tree_of(viewer);
    if (!element)
        element = Document_HtmlElement(tree);
    if (!element || !(tree->flags & TREE_CHARSET_FIXED))
        return Viewer_ApplyEditFlags(viewer, flags);
    // Unstarted rebuild requests at the end of the queue merge.
    int32_t ids[64];
    int32_t count = 0;
    for (int32_t id = first_entry(viewer); id; id = next_entry(viewer, id)) {
        PendingEdit e = read_entry(viewer, id);
        if (e.kind != EDIT_REBUILD || e.state != EDIT_NEW)
            count = 0;
        else if (count < 64)
            ids[count++] = id;
    }
    for (int32_t i = count - 1; i >= 0; i--) {
        PendingEdit e = read_entry(viewer, ids[i]);
        if (e.first != element)
            continue;
        if ((flags & EDIT_RESET_STYLE) && !(e.flags & EDIT_RESET_STYLE) && !Viewer_SuppressDisplay(viewer))
            return ST_NO_MEMORY;
        e.flags |= flags;
        write_entry(viewer, ids[i], e);
        return 0;
    }
    if ((flags & EDIT_RESET_STYLE) && !Viewer_SuppressDisplay(viewer))
        return ST_NO_MEMORY;
    PendingEdit e = {};
    e.kind = EDIT_REBUILD;
    e.flags = flags;
    e.first = e.last = element;
    if (viewer->page_view)
        OriginRecord_Copy(&e.origin, &viewer->page_view->origin);
    return append_entry(viewer, e);
}

int Viewer_SuppressDisplay(DocumentViewer *viewer)
{
    CssParser *parser = viewer->style.parser;
    const CssPropertyRow *display = Css_PropertyRow(CSS_PROP_DISPLAY);
    if (!parser || !display)
        return 0;
    StyleEntry none;
    std::memset(&none, 0, sizeof none);
    none.id = STYLE_ID_DISPLAY;
    const StylePropertyInfo *info = Style_PropertyInfo(STYLE_ID_DISPLAY);
    none.type = info && info->initial_type ? info->initial_type : (uint8_t)STYLE_TYPE_KEYWORD;
    none.flags = STYLE_FLAG_LOCKED;
    none.keyword = CSS_KW_NONE;
    CssSelectorItem item;
    std::memset(&item, 0, sizeof item);
    item.type = CSS_ITEM_NONE;
    if (!Css_AddGeneratedRule(parser, nullptr, &item, display, &none, (int32_t)SUPPRESS_RULE_PRECEDENCE))
        return 0;
    if (viewer->page_view)
        viewer->page_view->flags |= VIEW_NO_LAYOUT;
    return 1;
}

int32_t Viewer_ApplyEditFlags(DocumentViewer *viewer, uint32_t flags)
{
    DocumentFrame *frame = viewer->run.frame;
    PageView *view = viewer->page_view;
    if ((flags & EDIT_APPLY_SETTINGS) && frame) {
        uint32_t mask = Frame_ApplySettings(frame);
        Viewer_ReleaseViewImages(viewer, mask);
        if (view)
            PageView_CancelLoads(view, mask);
    }
    if ((flags & EDIT_RESET_STYLE) && view) {
        if (PageView_ResetStyleContext(view) != 0)
            return ST_NO_MEMORY;
        forget_declarations(viewer);
    }
    return 0;
}

// ---------------------------------------------------------------- draining

int32_t Viewer_DrainPending(DocumentViewer *viewer)
{
    while (int32_t id = first_entry(viewer)) {
        PendingEdit e = read_entry(viewer, id);
        if (e.state > EDIT_TORN_DOWN) {
            drop_entry(viewer, id);
            continue;
        }
        int32_t status = process_entry(viewer, &e);
        if (status != 0) {
            write_entry(viewer, id, e);
            return status;
        }
        drop_entry(viewer, id);
        if (viewer->current != &viewer->main_state)
            return 0;
    }
    return 0;
}

int Viewer_StartInsertWalk(DocumentViewer *viewer, void *first, void *last, void *insertion_origin,
                           uint32_t option_flag, const OriginRecord *origin)
{
    DocumentTree *tree = tree_of(viewer);
    void *parent = Node_Parent(tree, first);
    ViewerState *s = secondary(viewer);
    reset_state(viewer, s);
    s->flags = VS_BEGUN | option_flag | Viewer_ContextFlags(viewer, parent);
    s->resource_cursor = s->style_cursor = s->box_cursor = ViewerCursor{first, ENTERING, 0};
    s->phase = PHASE_RESOURCES;
    s->insert_parent = parent;
    s->first_inserted = first;
    s->end_node = last;
    s->insertion_origin = insertion_origin;
    if (origin)
        OriginRecord_Copy(&s->origin, origin);
    viewer->insert_hint = find_insert_hint(viewer, parent, last);
    viewer->current = s;
    // A line container just before the new boxes stops promising that a
    // block follows it; the finish puts the flag back. Content appended to
    // a block goes into it reopened, and the block is closed again at the end.
    LayoutView *view = viewer->run.layout;
    viewer->unflagged_box = nullptr;
    viewer->reopened_parent = nullptr;
    if (LayoutNode *box = viewer->insert_hint.next_box) {
        LayoutNode *lines = Box_Kind(box) == BOX_KIND_ELEMENT ? Box_Prev(view, box) : nullptr;
        if (lines && Box_Kind(lines) == BOX_KIND_LINE_CONTAINER &&
            (((LayoutLineContainer *)lines)->flags & LINES_BLOCK_FOLLOWS)) {
            ((LayoutLineContainer *)lines)->flags &= ~LINES_BLOCK_FOLLOWS;
            viewer->unflagged_box = lines;
        }
    } else if (RecordNode *pr = record_of(parent)) {
        Box_DetachGenerated(view, pr);
        viewer->reopened_parent = parent;
    }
    return 1;
}

int Viewer_FinishInsertWalk(DocumentViewer *viewer)
{
    ViewerState *s = secondary(viewer);
    std::memset(&s->origin, 0, sizeof s->origin);
    if (viewer->unflagged_box)
        ((LayoutLineContainer *)viewer->unflagged_box)->flags |= LINES_BLOCK_FOLLOWS;
    viewer->unflagged_box = nullptr;
    void *parent = s->insert_parent;
    void *origin = s->insertion_origin;
    int ok = 1;
    if (viewer->reopened_parent) {
        InsertHint none = {};
        const CssMatchSet *set = nullptr;
        if (Viewer_EnsureDeclarations(viewer, parent, &set) == ST_NO_MEMORY)
            ok = 0;
        else
            ok = Viewer_CloseElement(viewer, record_of(Node_Parent(tree_of(viewer), parent)), &none, parent);
        viewer->reopened_parent = nullptr;
    }
    Viewer_RefreshOptions(viewer, parent, s->flags & VS_IN_SELECT);
    Viewer_RenumberLists(viewer, parent, false);
    if (origin && origin != parent) {
        Viewer_RefreshOptions(viewer, origin, s->flags & VS_OPTIONS_TOUCHED);
        if (Viewer_FindListAncestor(viewer, origin) != Viewer_FindListAncestor(viewer, parent))
            Viewer_RenumberLists(viewer, origin, false);
    }
    s->insert_parent = s->first_inserted = s->end_node = s->insertion_origin = nullptr;
    viewer->insert_hint = InsertHint{};
    viewer->current = &viewer->main_state;
    if (!ok)
        return -6;
    return first_entry(viewer) != 0;
}

LayoutNode *Viewer_NextPresentedSibling(DocumentViewer *viewer, void *node)
{
    DocumentTree *tree = tree_of(viewer);
    for (void *n = Node_Next(tree, node); n; n = Node_Next(tree, n))
        if (LayoutNode *r = layout_record(n))
            return r;
    return after_content(viewer->run.layout, record_of(Node_Parent(tree, node)));
}

InsertHint Viewer_InsertWalkHint(DocumentViewer *viewer, void *node)
{
    ViewerState *s = secondary(viewer);
    if (viewer->current != s || !s->insert_parent)
        return InsertHint{};
    DocumentTree *tree = tree_of(viewer);
    void *parent = Node_Parent(tree, node);
    if (parent == s->insert_parent) {
        // Taken afresh: the walk's own boxes may have split what lay there.
        viewer->insert_hint = find_insert_hint(viewer, s->insert_parent, s->end_node);
        return viewer->insert_hint;
    }
    // Deeper nodes are built inside their new parents, which lie before
    // the same following box; their records go at their parents' ends.
    InsertHint hint = viewer->insert_hint;
    hint.next_record = nullptr;
    return hint;
}

// ---------------------------------------------------------------- rewinding

uint32_t Viewer_ContextFlags(DocumentViewer *viewer, void *node)
{
    DocumentTree *tree = tree_of(viewer);
    uint32_t bits = 0;
    if (!node)
        return VS_NO_TEXT;
    void *head = Document_HeadElement(tree);
    for (void *n = node; n; n = Node_Parent(tree, n)) {
        switch (element_id(n)) {
        case HTML_EL_SELECT: bits |= VS_IN_SELECT | VS_NO_TEXT; break;
        case HTML_EL_HEAD: bits |= VS_IN_HEAD | VS_NO_TEXT; break;
        case HTML_EL_OBJECT:
            if (Viewer_ObjectDecision(n) != OBJECT_UNDECIDED)
                bits |= VS_SKIP_OBJECT_BOXES | VS_SKIP_OBJECT_STYLES | VS_SKIP_OBJECT_RESOURCES;
            break;
        case HTML_EL_APPLET:
            if (Viewer_ElementData(n)[1] == APPLET_HAS_PLUGIN)
                bits |= VS_SKIP_OBJECT_BOXES | VS_SKIP_OBJECT_STYLES | VS_SKIP_OBJECT_RESOURCES;
            break;
        case HTML_EL_BODY: bits |= VS_IN_BODY; break;
        case HTML_EL_FRAMESET:
            bits |= VS_NO_TEXT;
            if ((viewer->flags & VIEWER_FRAMESET) && head && NodeHeap_PrevSibling(&tree->heap, n) == head)
                bits |= VS_IN_BODY;
            break;
        case HTML_EL_SCRIPT: case HTML_EL_TEXTAREA: case HTML_EL_TITLE: bits |= VS_NO_TEXT; break;
        default: break;
        }
    }
    if (!(bits & VS_IN_BODY))
        bits |= VS_NO_TEXT;
    return bits;
}

void ViewerState_RewindBefore(DocumentViewer *viewer, ViewerState *state, void *node, uint32_t direction,
                              void *context)
{
    DocumentTree *tree = tree_of(viewer);
    int at = compare(viewer, state->resource_cursor.node, state->resource_cursor.direction, node, direction);
    if (at == POS_BEFORE || at == POS_APART || !node)
        return;
    // Just before an enter position: the previous sibling's leave, else the
    // parent's enter. Just before a leave position: the last child's leave,
    // else the node's own enter.
    void *previous = direction == ENTERING ? NodeHeap_PrevSibling(&tree->heap, node) : Node_LastChild(tree, node);
    void *target = previous ? previous : direction == ENTERING ? Node_Parent(tree, node) : node;
    uint32_t target_dir = previous ? LEAVING : ENTERING;
    if (!target)
        return;
    uint32_t bits = Viewer_ContextFlags(viewer, context);
    auto moves = [&](void *n, uint32_t d) {
        int c = compare(viewer, n, d, node, direction);
        return c == POS_AFTER || c == POS_SAME;
    };
    if (moves(state->box_cursor.node, state->box_cursor.direction)) {
        state->box_cursor = ViewerCursor{target, (uint16_t)target_dir, 1};
        state->flags = (state->flags & ~BOX_CONTEXT) | (bits & BOX_CONTEXT);
    }
    if (state->style_position.node && moves(state->style_position.node, state->style_position.direction))
        state->style_position = ViewerPosition{target, target_dir};
    if (moves(state->style_cursor.node, state->style_cursor.direction)) {
        state->style_cursor = ViewerCursor{target, (uint16_t)target_dir, 1};
        state->flags = (state->flags & ~STYLE_CONTEXT) | (bits & STYLE_CONTEXT);
    }
    if (state->resource_position.node && moves(state->resource_position.node, state->resource_position.direction))
        state->resource_position = ViewerPosition{target, target_dir};
    if (moves(state->resource_cursor.node, state->resource_cursor.direction)) {
        state->resource_cursor = ViewerCursor{target, (uint16_t)target_dir, 1};
        state->flags = (state->flags & ~(RESOURCE_CONTEXT | VS_RESOURCES_LEFT_ROOT | VS_FINISHED)) |
                       (bits & RESOURCE_CONTEXT);
    }
    state->flags &= ~VS_FINISHED;
    state->phase = PHASE_BEGIN;
}

// ---------------------------------------------------------------- roll-back

int32_t Viewer_TreeTruncated(DocumentViewer *viewer, uint32_t flags, void *node, uint32_t direction)
{
    if (viewer->flags & VIEWER_FAILED)
        return ST_NO_MEMORY;
    DocumentTree *tree = tree_of(viewer);
    ViewerState *s = &viewer->main_state;
    if ((s->flags & VS_BEGUN) && !(flags & TRUNCATE_KEEP_BEGUN)) {
        node = tree->heap.root;
        direction = ENTERING;
        s->flags &= ~VS_BEGUN;
    }
    uint32_t collected = drop_edits_after(viewer, &node, &direction);
    int at = compare(viewer, s->resource_cursor.node, s->resource_cursor.direction, node, direction);
    if (at == POS_BEFORE || at == POS_SAME || at == POS_APART)
        return Viewer_ApplyEditFlags(viewer, collected);
    s->flags &= ~VS_OPTIONS_TOUCHED;
    ViewerCursor &box = s->box_cursor;
    if (compare(viewer, node, direction, box.node, box.direction) == POS_BEFORE) {
        // Backwards from the box cursor: a node is met leaving first, then
        // after its children entering.
        NodeWalkCursor c = {box.node, (uint16_t)(box.direction ? 0 : 1), box.started};
        if (box.started) {
            // The cursor's own position was visited: undo it first.
            undo_position(viewer, s, box.node, box.direction);
        }
        c.started = 1;
        for (;;) {
            void *n = nullptr;
            int prev_dir = 0;
            NodeHeap_WalkPrev(&c, &tree->heap, &n, &prev_dir);
            if (!n)
                break;
            int entering = !prev_dir;   // the backward walk's flags are the inverse of the forward walk's
            if (n == node && (uint32_t)entering == direction)
                break;
            undo_position(viewer, s, n, entering);
        }
        box = ViewerCursor{node, (uint16_t)direction, 1};
        s->flags = (s->flags & ~BOX_CONTEXT) | (Viewer_ContextFlags(viewer, node) & BOX_CONTEXT);
    }
    uint32_t bits = Viewer_ContextFlags(viewer, node);
    if (compare(viewer, s->style_cursor.node, s->style_cursor.direction, node, direction) == POS_AFTER) {
        s->style_cursor = ViewerCursor{node, (uint16_t)direction, 1};
        s->flags = (s->flags & ~STYLE_CONTEXT) | (bits & STYLE_CONTEXT);
    }
    move_back(viewer, &s->style_position, node, direction);
    move_back(viewer, &s->resource_position, node, direction);
    if (compare(viewer, s->resource_cursor.node, s->resource_cursor.direction, node, direction) == POS_AFTER) {
        s->resource_cursor = ViewerCursor{node, (uint16_t)direction, 1};
        s->flags = (s->flags & ~(RESOURCE_CONTEXT | VS_RESOURCES_LEFT_ROOT)) | (bits & RESOURCE_CONTEXT);
    }
    s->flags &= ~VS_FINISHED;
    s->phase = PHASE_BEGIN;
    void *context = direction == ENTERING ? node : Node_Parent(tree, node);
    Viewer_RefreshOptions(viewer, context, s->flags & VS_OPTIONS_TOUCHED);
    Viewer_RenumberLists(viewer, context, true);
    return Viewer_ApplyEditFlags(viewer, collected);
}

// ---------------------------------------------------------------- queries

int Viewer_IsNodeQueued(DocumentViewer *viewer, void *node, bool skip_rebuilds)
{
    DocumentTree *tree = tree_of(viewer);
    auto is_ancestor = [&](void *a, void *of) {
        for (void *n = of; n; n = Node_Parent(tree, n))
            if (n == a)
                return true;
        return false;
    };
    for (int32_t id = first_entry(viewer); id; id = next_entry(viewer, id)) {
        PendingEdit e = read_entry(viewer, id);
        if (skip_rebuilds && e.kind == EDIT_REBUILD)
            continue;
        if (e.parent && (is_ancestor(node, e.parent) || is_ancestor(e.parent, node)))
            return 1;
        if (e.first && (Node_IsWithinSiblings(tree, node, e.first, e.last) || is_ancestor(node, e.first)))
            return 1;
        if (e.first_removed && (Node_IsWithinSiblings(tree, node, e.first_removed, e.last_removed) ||
                                is_ancestor(node, e.first_removed)))
            return 1;
    }
    return 0;
}

int Viewer_IsNodePending(DocumentViewer *viewer, void *node) { return Viewer_IsNodeQueued(viewer, node, true); }

int Viewer_HasEditsOf(DocumentViewer *viewer, void *requester)
{
    if (!requester)
        return 0;
    for (int32_t id = first_entry(viewer); id; id = next_entry(viewer, id))
        if (read_entry(viewer, id).requester == requester)
            return 1;
    return 0;
}

int32_t Viewer_AncestorPresentation(DocumentViewer *viewer, void *element)
{
    DocumentTree *tree = tree_of(viewer);
    bool sheets_provisional = viewer->page_view && (viewer->page_view->style_flags & VIEW_STYLES_PROVISIONAL);
    for (void *n = Node_Parent(tree, element); n && Node_Type(n) == NODE_ELEMENT; n = Node_Parent(tree, n)) {
        int32_t id = element_id(n);
        if (id < 0)
            continue;
        if (id == HTML_EL_BODY)
            return ST_NOT_YET;
        if (id == HTML_EL_FRAMESET)
            return (element_id(element) == HTML_EL_FRAME || element_id(element) == HTML_EL_FRAMESET) ? 0 : ST_NOT_YET;
        if (id == HTML_EL_HEAD)
            return 0;
        if (record_of(n) && !sheets_provisional) {
            if (id == HTML_EL_OBJECT && Viewer_ObjectDecision(n) != OBJECT_UNDECIDED)
                return 0;
            if (id == HTML_EL_APPLET && Viewer_ElementData(n)[1] == APPLET_HAS_PLUGIN)
                return 0;
            return ST_NOT_YET;
        }
    }
    return 0;
}

int Viewer_IsNodeNotReady(DocumentViewer *viewer, void *node)
{
    DocumentTree *tree = tree_of(viewer);
    ViewerState *s = secondary(viewer);
    if (viewer->current == s && s->first_inserted) {
        for (void *n = node; n; n = Node_Parent(tree, n))
            if (Node_IsWithinSiblings(tree, n, s->first_inserted, s->end_node))
                return 1;
    }
    const auto &t = viewer->main_state.teardown;
    if (t.first) {
        for (void *n = node; n; n = Node_Parent(tree, n))
            if (Node_IsWithinSiblings(tree, n, t.first, t.last))
                return 1;
    }
    if (Viewer_IsNodeQueued(viewer, node, false))
        return 1;
    if (viewer->run.frame && (viewer->run.frame->state_flags & FRAME_LOAD_END_DONE))
        return 0;
    void *top = nullptr, *root = nullptr;
    Node_TopAncestor(tree, node, &top, &root);
    if (top == tree->creation_root || top == tree->removal_root || root != tree->heap.root)
        return 0;
    if (!(tree->flags & TREE_CHARSET_FIXED))
        return 0;
    if (!(tree->flags & TREE_COMPLETE)) {
        void *build = nullptr;
        uint32_t mode = 0;
        Document_GetBuildPosition(tree, &build, &mode);
        if (build && compare(viewer, build, mode, node, ENTERING) == POS_BEFORE)
            return 0;
    }
    const ViewerCursor &box = viewer->main_state.box_cursor;
    bool finished = box.started && box.node == tree->heap.root && box.direction == LEAVING;
    if (!finished && compare(viewer, box.node, box.direction, node, ENTERING) == POS_BEFORE) {
        void *html = Document_HtmlElement(tree);
        for (void *n = Node_Parent(tree, node); n; n = Node_Parent(tree, n)) {
            int32_t id = element_id(n);
            if (id == HTML_EL_BODY || (id == HTML_EL_FRAMESET && Node_Parent(tree, n) == html))
                return 1;
        }
    }
    if (Node_Type(node) != NODE_ELEMENT || element_id(node) < 0)
        return 0;
    // Provisional styles are not ready for layout queries, even where built.
    if (record_of(node) && !(viewer->page_view && (viewer->page_view->style_flags & VIEW_STYLES_PROVISIONAL)))
        return 0;
    switch (element_id(node)) {
    case HTML_EL_HTML: case HTML_EL_HEAD: case HTML_EL_META: case HTML_EL_SCRIPT: case HTML_EL_TITLE:
    case HTML_EL_END_FORM:
        return 0;
    case HTML_EL_BODY: case HTML_EL_FRAME: case HTML_EL_FRAMESET:
        return 1;
    default:
        return Viewer_AncestorPresentation(viewer, node) == ST_NOT_YET;
    }
}

// ---------------------------------------------------------------- the page maker record

namespace {

DocumentViewer *viewer_of(void *handler) { return (DocumentViewer *)handler; }
const ViewerHandlers *slots_of(void *handler) { return viewer_of(handler)->run.handlers; }

int32_t maker_nodes_inserted(void *h, void *parent, void *reference, void *node)
{
    auto *s = slots_of(h);
    return s && s->nodes_added ? s->nodes_added(viewer_of(h), parent, reference, node) : 0;
}
int32_t maker_node_removed(void *h, void *node)
{
    auto *s = slots_of(h);
    return s && s->node_detached ? s->node_detached(viewer_of(h), node) : 0;
}
void maker_node_freed(void *h, void *node)
{
    auto *s = slots_of(h);
    if (s && s->node_freed)
        (void)s->node_freed(viewer_of(h), node);
}
int32_t maker_insert(void *h, void *parent, void *reference, void *first, void *last, const OriginRecord *origin)
{
    auto *s = slots_of(h);
    return s && s->insert_nodes ? s->insert_nodes(viewer_of(h), parent, reference, first, last, origin) : -1;
}
int32_t maker_replace(void *h, void *parent, void *first, void *last, void *old_child, const OriginRecord *origin)
{
    auto *s = slots_of(h);
    return s && s->replace_nodes ? s->replace_nodes(viewer_of(h), parent, first, last, old_child, origin) : -1;
}
int32_t maker_fragment(void *h, void *target, int32_t position, void *root, intptr_t extra,
                       const OriginRecord *origin)
{
    auto *s = slots_of(h);
    return s && s->fragment_parsed
               ? s->fragment_parsed(viewer_of(h), target, (uint32_t)position, root, (void *)extra, origin)
               : -1;
}
int32_t maker_remove(void *h, void *parent, void *first, void *last, const OriginRecord *origin)
{
    auto *s = slots_of(h);
    return s && s->remove_nodes ? s->remove_nodes(viewer_of(h), parent, first, last, origin) : -1;
}
int32_t maker_pending(void *h, void *node, intptr_t)
{
    auto *s = slots_of(h);
    return s && s->node_pending ? s->node_pending(viewer_of(h), node) : 0;
}
int32_t maker_pending_layout(void *h, void *node, intptr_t)
{
    auto *s = slots_of(h);
    return s && s->node_not_ready ? s->node_not_ready(viewer_of(h), node) : 0;
}
int32_t maker_element_created(void *h, void *node)
{
    auto *s = slots_of(h);
    return s && s->element_created ? s->element_created(viewer_of(h), node) : 0;
}
int32_t maker_text_replaced(void *h, void *node, uint32_t offset, int32_t length, int32_t shift)
{
    return Viewer_TextReplaced(&viewer_of(h)->run, node, offset, length, shift);
}
int32_t maker_text_appended(void *h, void *node, uint32_t offset, int32_t length, uint32_t old_offset,
                            int32_t old_length)
{
    return Viewer_TextAppended(&viewer_of(h)->run, node, offset, length, old_offset, old_length);
}
// Attribute changes go to the viewer's slots; without them to the
// document builder's own, as they do for documents without a viewer.
int32_t maker_attr_changing(void *h, void *element, const void *attribute, uint32_t *class_bits)
{
    auto *s = slots_of(h);
    if (s && s->attribute_changing)
        return s->attribute_changing(viewer_of(h), element, attribute, class_bits);
    PageDocument *pd = viewer_of(h)->run.document;
    DocumentBuilder *builder = pd ? pd->session.builder : nullptr;
    if (!builder || !builder->attribute_changing)
        return -10;
    return builder->attribute_changing(&pd->session, element, attribute, class_bits);
}
int32_t maker_attr_changed(void *h, void *element, const void *attribute, const char *value, int32_t length,
                           const OriginRecord *origin)
{
    auto *s = slots_of(h);
    if (s && s->attribute_changed)
        return s->attribute_changed(viewer_of(h), element, attribute, value, length, origin);
    PageDocument *pd = viewer_of(h)->run.document;
    DocumentBuilder *builder = pd ? pd->session.builder : nullptr;
    if (!builder || !builder->attribute_changed)
        return 0;
    return builder->attribute_changed(&pd->session, element, attribute, value, length);
}
// An edit is followed by one page-making step, which drains it.
void maker_step(void *h) { (void)PageMaker_Step(&viewer_of(h)->run); }
int32_t maker_tree_truncated(void *h, uint32_t flags, void *node, uint32_t direction)
{
    return slots_of(h) ? Viewer_TreeTruncated(viewer_of(h), flags, node, direction) : 0;
}

}  // namespace

void Viewer_FillPageMaker(DocumentViewer *viewer, PageMaker *maker)
{
    *maker = PageMaker{};
    maker->handler = viewer;
    maker->nodes_inserted = maker_nodes_inserted;
    maker->node_removed = maker_node_removed;
    maker->node_freed = maker_node_freed;
    maker->insert = maker_insert;
    maker->replace = maker_replace;
    maker->insert_fragment = maker_fragment;
    maker->remove = maker_remove;
    maker->pending = maker_pending;
    maker->pending_layout = maker_pending_layout;
    maker->element_created = maker_element_created;
    maker->attr_changing = maker_attr_changing;
    maker->attr_changed = maker_attr_changed;
    maker->text_replaced = maker_text_replaced;
    maker->text_appended = maker_text_appended;
    maker->step = maker_step;
    maker->tree_truncated = maker_tree_truncated;
}
