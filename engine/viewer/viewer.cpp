// viewer.cpp: the HTML viewer's handler record, its start, stop and end,
// the step with its phases and the three budgeted walks.
#include "engine/viewer/viewer.h"

#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/pending_edits.h"

namespace {

// The cast holds because run is the first field of DocumentViewer, so both share one address.
// Moving that field would break each handler slot that receives a PageMakerRun.
DocumentViewer *viewer_of(PageMakerRun *run) { return (DocumentViewer *)run; }

enum : int32_t { RELAYOUT_INTERVAL_MS = 1000, DEFAULT_SLICE_MS = 150 };

// Puts a walk state before the first node. All three cursors stand on the root, entering and not
// started, so a walk's first advance yields the root itself. The null positions keep the style and
// box walks idle until the walk ahead of them has passed a node.
void start_state(DocumentViewer *v, ViewerState *s)
{
    std::memset(s, 0, sizeof *s);
    void *root = v->run.tree ? v->run.tree->heap.root : nullptr;
    s->resource_cursor = ViewerCursor{root, 1, 0};
    s->style_cursor = s->resource_cursor;
    s->box_cursor = s->resource_cursor;
    s->resource_position = ViewerPosition{nullptr, 1};
    s->style_position = ViewerPosition{nullptr, 1};
    // The marker for no basefont colour is not zero, so it has to be set after the memset.
    s->basefont_color = 0xff000000u;
    s->initial_word = v->run.handlers ? v->run.handlers->initial_word : 0;
}

// Binds the viewer to a tree and resets both walk states. It answers 0 when the tree is absent or
// its nodes lack the viewer's words, or when the pending-edit queue cannot be set up.
int viewer_start(PageMakerRun *run, const ViewerHandlers *, PageDocument *, DocumentFrame *)
{
    DocumentViewer *v = viewer_of(run);
    // The viewer's words behind each node exist only in trees sized for it.
    if (!run->tree || run->tree->node_size != Viewer_ElementNodeSize)
        return 0;
    // This also clears VIEWER_FAILED, which otherwise makes viewer_step answer 3 at once.
    v->flags = 0;
    start_state(v, &v->main_state);
    start_state(v, &v->secondary_state);
    v->current = &v->main_state;
    v->part_regions[0] = v->part_regions[1] = v->part_regions[2] = -1;
    v->cycles = 0;
    v->unflagged_box = nullptr;
    v->insert_hint = InsertHint{};
    if (!Viewer_InitPending(v))
        return 0;
    Viewer_InitHints(v);
    // Zero means that no budget was chosen and becomes 150 ms. A negative budget stays as it is,
    // because it means no limit.
    if (v->slice_budget == 0)
        v->slice_budget = DEFAULT_SLICE_MS;
    return 1;
}

// The clean-up is the same for any end reason, so the reason is not read. The current state goes
// back to the main one before the queue and the sheet elements are released.
void viewer_end(PageMakerRun *run, int32_t)
{
    DocumentViewer *v = viewer_of(run);
    v->current = &v->main_state;
    Viewer_FreePending(v);
    Viewer_DropSheetElements(v);
}

// Only flags the state. The next viewer_step sees VS_FINISHED once the pending edits are drained
// and takes 1 as its result without walking. During an insert walk the flag lands on the current
// state, not on main_state.
ViewerState *viewer_stop(PageMakerRun *run)
{
    DocumentViewer *v = viewer_of(run);
    // current is still null when viewer_start refused the tree, since it returns before setting
    // it.
    if (!v->current)
        v->current = &v->main_state;
    v->current->flags |= VS_FINISHED;
    return v->current;
}

// The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x00000010
// gives 32 ms.
int32_t elapsed_since(uint32_t start) { return (int32_t)(GetTickCount() - start); }

// A negative budget never runs out. A budget of 0 is spent at once, since 0 ms elapsed already
// reaches it.
bool over_budget(int32_t budget, uint32_t start)
{
    return budget >= 0 && elapsed_since(start) >= budget;
}

// An unstarted cursor has not yet delivered the position it names, so it does not count as being
// there. This is what lets a node that answered -2 be offered again even when it is the limit.
bool at(const ViewerCursor &c, void *node, uint32_t direction)
{
    return c.started && c.node == node && c.direction == direction;
}

bool is_element(void *node, int32_t id)
{
    return Node_IsElement(node) && Viewer_ElementId(node) == id;
}

bool is_object(void *node) { return is_element(node, HTML_EL_OBJECT) || is_element(node, HTML_EL_APPLET); }

// Content that follows a closed block-level or replaced record goes into
// a layer that must be laid out again: the next box made marks it.
void mark_after_close(DocumentViewer *v, void *node)
{
    // Text nodes and elements without a layout record have no box to close and leave the flag
    // alone.
    RecordNode *r = Node_IsElement(node) ? (RecordNode *)((ElementNode *)node)->layout : nullptr;
    if (!r)
        return;
    switch (r->record.code) {
    case 4: case 9: case 14: case 23: case 27: case 31: case 35: case 38:
        v->run.layout->flags |= LAYOUT_MARK_NEXT;
        break;
    default:
        break;
    }
}

// Which nodes a walk hands to its handlers while an object's content is skipped.
enum SkipRule { SKIP_NONE, SKIP_RESOURCES, SKIP_OTHER };

// Walks one cursor up to limit (or the root's end): 1 stopped for now, 0 failure.
int run_walk(DocumentViewer *v, const WalkTable *table, ViewerCursor *cursor, ViewerPosition *position,
             const int32_t *hold, ViewerPosition limit, uint32_t skip_flag, SkipRule rule, int32_t budget,
             bool box_walk)
{
    ViewerState *s = v->current;
    const NodeHeap *heap = &v->run.tree->heap;
    void *root = heap->root;
    // The time is counted from this walk's own start. viewer_step passes in only what is left of
    // the step, so the walks share one budget.
    uint32_t start = GetTickCount();
    for (;;) {
        // Tested before advancing: a cursor resting on the limit has already handled that node.
        // Leaving the root, or leaving the end node of an insert walk, also ends the walk,
        // whatever the limit.
        if (at(*cursor, limit.node, limit.direction) || at(*cursor, root, 0) ||
            (s->end_node && at(*cursor, s->end_node, 0)))
            return 1;
        // The advance works on a copy, and the cursor takes it over only once a node came back. At
        // the end of the tree the cursor keeps its last position.
        NodeWalkCursor c = {cursor->node, cursor->direction, cursor->started};
        void *node = nullptr;
        int direction = 0;
        (void)NodeHeap_WalkNext(&c, heap, &node, &direction);
        if (!node)
            return 1;
        *cursor = ViewerCursor{c.node, c.direction, c.started};
        bool dispatch = true;
        // Inside skipped content the walk still moves node by node but hands over only the leaving
        // of an OBJECT or APPLET, nested ones included. The resource walk also hands over each
        // SCRIPT it enters.
        if (s->flags & skip_flag) {
            bool object_leaving = direction == 0 && is_object(node);
            bool script_entering = rule == SKIP_RESOURCES && direction == 1 && is_element(node, HTML_EL_SCRIPT);
            dispatch = object_leaving || script_entering;
        }
        if (dispatch) {
            int32_t r = Viewer_Dispatch(table, v, node, direction);
            // Returning before the position is updated keeps the walk behind from passing the
            // waiting node.
            if (r == -2) {
                cursor->started = 0;   // offered again next time
                return 1;
            }
            // The box walk fails on any answer other than 0 and -2. The other walks fail only on
            // -6 and -1, so an answer of -5 lets them go on but would end the box walk.
            if (r != 0 && (box_walk || r == -6 || r == -1))
                return 0;
            if (box_walk && direction == 0)
                mark_after_close(v, node);
        }
        // Read after the handler ran, through the pointer, so a hold raised on this node in the
        // resource walk already keeps the position back. The cursor moves on regardless. Skipped
        // nodes advance the position too.
        if (*hold <= 0)
            *position = ViewerPosition{node, (uint32_t)direction};
        // Checked after the node is handled, so even a spent budget gets one node done and
        // repeated short steps still make progress.
        if (over_budget(budget, start))
            return 1;
    }
}

// Walks up to the builder's insertion point, whose mode serves as the limit's direction. Once the
// tree is complete and has no such point, the limit becomes the leaving of the root.
int resource_walk(DocumentViewer *v, int32_t budget)
{
    ViewerState *s = v->current;
    void *node = nullptr;
    uint32_t mode = 0;
    Document_GetBuildPosition(v->run.tree, &node, &mode);
    if (!node) {
        if (!(v->run.tree->flags & TREE_COMPLETE))
            return 1;   // no insertion point while building: nothing is safe to walk
        node = v->run.tree->heap.root;
        mode = 0;
    }
    int ok = run_walk(v, &v->run.handlers->resource_walk, &s->resource_cursor, &s->resource_position,
                      &s->resource_hold, ViewerPosition{node, mode}, VS_SKIP_OBJECT_RESOURCES, SKIP_RESOURCES,
                      budget, false);
    // From here on viewer_step leaves this walk out of the cycle. The style walk goes on from the
    // stored resource position.
    if (at(s->resource_cursor, v->run.tree->heap.root, 0))
        s->flags |= VS_RESOURCES_LEFT_ROOT;
    return ok;
}

// Follows the resource walk and never passes its position. With no position yet there is nothing
// to style, which counts as success.
int style_walk(DocumentViewer *v, int32_t budget)
{
    ViewerState *s = v->current;
    if (!s->resource_position.node)
        return 1;
    // Late sheets: provisional styles give way to the full ones.
    int32_t late = Viewer_RestyleAfterSheets(v, 0);
    // A restyle that ran takes the place of this round's walk. When none was due, or one still
    // waits for sheets, the walk goes on as usual.
    if (late == 1 || late == ST_NO_MEMORY)
        return late == 1;
    int32_t no_hold = 0;
    return run_walk(v, &v->run.handlers->style_walk, &s->style_cursor, &s->style_position,
                    s->style_hold > 0 ? &s->style_hold : &no_hold, s->resource_position, VS_SKIP_OBJECT_STYLES,
                    SKIP_OTHER, budget, false);
}

// The last of the three walks. No other walk follows it, so its position goes to a throwaway
// variable and no hold applies.
int box_walk(DocumentViewer *v, int32_t budget)
{
    ViewerState *s = v->current;
    if (!s->style_position.node)
        return 1;
    int32_t no_hold = 0;
    ViewerPosition unused = {};
    return run_walk(v, &v->run.handlers->box_walk, &s->box_cursor, &unused, &no_hold, s->style_position,
                    VS_SKIP_OBJECT_BOXES, SKIP_OTHER, budget, true);
}

// The partial page's relayout, at most once a second. A frame's layout is
// left to the frame's own time-sliced reflow, which runs right after each
// page-making step over the layers the box builders marked: a whole
// relayout here would take seconds on a large page, uncut by any budget.
int periodic_relayout(DocumentViewer *v)
{
    // Framesets and views with a frame return here, so only a standalone view is laid out below.
    if ((v->flags & VIEWER_FRAMESET) || v->run.frame)
        return 1;
    uint32_t now = GetTickCount();
    // The signed difference keeps the comparison right across a wrap of the tick count.
    if ((int32_t)(now - (uint32_t)v->relayout_time) < 0)
        return 1;
    // Counted from now and not from the old due time, so intervals missed during long steps are
    // not made up.
    v->relayout_time = (int32_t)(now + RELAYOUT_INTERVAL_MS);
    LayoutView *layout = v->run.layout;
    LayoutTree *tree = Layout_Tree(layout);
    if (!tree || !layout->root_box || Box_Kind(layout->root_box) != BOX_KIND_LAYER)
        return 1;
    WalkRecord walk = {};
    walk.time_left = -1;
    return LayoutView_Relayout(layout, (LayoutNode *)layout->root_box, &walk);
}

// Phase 0: 1 begun, 0 not yet (the step ends).
int begin(DocumentViewer *v, ViewerState *s)
{
    DocumentTree *tree = v->run.tree;
    if (!v->run.document)
        return 0;
    // Nothing is walked until the charset is settled. If the document finished without settling
    // it, the state is marked finished so that later steps can end and not wait for ever.
    if (!(tree->flags & TREE_CHARSET_FIXED)) {
        if (v->run.document->flags & PD_FINISHED)
            s->flags |= VS_FINISHED;
        return 0;
    }
    s->flags = (s->flags & ~VS_IN_BODY) | VS_BEGUN | VS_NO_TEXT;
    if (tree->flags & TREE_QUIRKS)
        v->flags |= VIEWER_QUIRKS_TREE;
    v->hints.document_charset = tree->charset;
    // Due at once: the first periodic relayout need not wait out the interval.
    v->relayout_time = (int32_t)GetTickCount();
    s->phase = PHASE_RESOURCES;
    return 1;
}

// Runs the phases from where the last step left them, since the phase lives in the state. The
// answer is 0 when more work remains, 1 when the page is made or stopped, and 3 on failure. A
// failure is kept in the viewer's flags and repeated by later steps.
int32_t viewer_step(PageMakerRun *run)
{
    DocumentViewer *v = viewer_of(run);
    if (v->flags & VIEWER_FAILED)
        return 3;
    int32_t budget = v->slice_budget;
    uint32_t start = GetTickCount();
    int32_t result = 0;
    bool cycle_done = false;
    // The first box the step makes marks its layer for layout.
    v->run.layout->flags |= LAYOUT_MARK_NEXT;
    // A further round happens only when an insert walk ended with another edit queued and time
    // left in the budget.
    for (bool more = true; more;) {
        more = false;
        // Edits are drained only in the main state, so an insert walk under way is not disturbed.
        // An answer of -2 ends the step with 0.
        if (v->current == &v->main_state) {
            int32_t r = Viewer_DrainPending(v);
            if (r == -2)
                break;
            if (r != 0) {
                result = 3;
                break;
            }
        }
        // Read again after the drain, which may have switched the current state.
        ViewerState *s = v->current;
        if (s->flags & VS_FINISHED) {
            result = 1;
            break;
        }
        int32_t remaining = budget < 0 ? -1 : budget - elapsed_since(start);
        bool stop = false;
        while (!stop) {
            switch (s->phase) {
            case PHASE_BEGIN:
                if (!(s->flags & VS_BEGUN) && !begin(v, s)) {
                    stop = true;   // a finished state answers 1 from the next step on
                    continue;
                }
                s->phase = PHASE_RESOURCES;
                break;
            case PHASE_RESOURCES:
                if (!(s->flags & VS_RESOURCES_LEFT_ROOT) && !resource_walk(v, remaining)) {
                    result = 3;
                    stop = true;
                    continue;
                }
                // No node has been passed yet, so the walks behind have nothing to do. The phase
                // stays and the next step tries the resource walk again.
                if (!s->resource_position.node) {
                    stop = true;
                    continue;
                }
                s->phase = PHASE_STYLES;
                break;
            case PHASE_STYLES:
                if (!style_walk(v, remaining)) {
                    result = 3;
                    stop = true;
                    continue;
                }
                s->phase = PHASE_BOXES;
                break;
            case PHASE_BOXES:
                if (!box_walk(v, remaining)) {
                    result = 3;
                    stop = true;
                    continue;
                }
                s->phase = PHASE_END_CHECK;
                cycle_done = true;
                v->cycles++;
                break;
            case PHASE_END_CHECK:
                // Tested before the root, because an insert walk ends at its own end node while
                // the rest of the tree is not its concern.
                if (s->end_node && at(s->box_cursor, s->end_node, 0)) {
                    // The inserted subtree is presented: back to the main state.
                    int finished = Viewer_FinishInsertWalk(v);
                    bool queued = finished == 1;
                    if (finished < 0)
                        result = 3;
                    else if (queued && budget >= 0 && budget - elapsed_since(start) > 0)
                        more = true;
                    else if (v->main_state.flags & VS_FINISHED)
                        result = 1;
                    stop = true;
                    continue;
                }
                if (at(s->box_cursor, v->run.tree->heap.root, 0)) {
                    result = Viewer_Finish(v) ? 1 : 3;
                    stop = true;
                    continue;
                }
                if (!periodic_relayout(v)) {
                    result = 3;
                    stop = true;
                    continue;
                }
                s->phase = PHASE_RESOURCES;
                // When the step before ran out of time just after the box walk, this step enters
                // at the end check with cycle_done false and goes on into a full cycle. Otherwise
                // it stops here, having completed one.
                if (cycle_done)
                    stop = true;
                break;
            default:
                s->phase = PHASE_RESOURCES;
                stop = true;
                continue;
            }
            if (budget >= 0) {
                remaining = budget - elapsed_since(start);
                // With a budget of 150 and 150 ms elapsed, remaining is 0 and the next phase still
                // runs, for one node if it has any. At 151 ms the step stops, and the next one
                // resumes at the stored phase.
                if (remaining < 0)
                    stop = true;
            }
        }
    }
    // A restyle the sheets asked for runs once the page is made.
    if (result == 1) {
        // A restyle waiting for sheets keeps the page being made.
        int32_t r = Viewer_RestyleAfterSheets(v, 1);
        // Only an answer of 0, no restyle due, lets the page count as done. After a restyle that
        // ran, or while one waits for sheets, the step answers 0 so that the caller steps again.
        result = r == 0 ? 1 : r == ST_NO_MEMORY ? 3 : 0;
    }
    // Taken back so that boxes made outside a step do not mark their layer through a leftover
    // flag.
    v->run.layout->flags &= ~LAYOUT_MARK_NEXT;
    if (result == 3)
        v->flags |= VIEWER_FAILED;
    return result;
}

}  // namespace

void Viewer_InitHandlers(ViewerHandlers *record)
{
    // Saved across the memset because the caller sets the options before this call. Slots not
    // filled below stay null.
    uint32_t options = record->options;
    std::memset(record, 0, sizeof *record);
    record->options = options;
    record->kind = VIEWER_KIND_HTML;
    record->end = viewer_end;
    record->start = viewer_start;
    record->step = viewer_step;
    record->stop = viewer_stop;
    record->element_style = Viewer_ElementStyle;
    record->style_text = Viewer_ParseStyleText;
    // The resource walk queues the document's style sheets and passes its
    // scripts (no script engine runs them); images, frames and plug-in
    // objects get their resources from the features that show them.
    record->resource_walk.slots[WALK_ELEMENT_IN] = Viewer_StartResources;
    record->resource_walk.slots[WALK_ELEMENT_OUT] = Viewer_EndResources;
    record->style_walk.slots[WALK_ROOT_OUT] = Viewer_StyleDone;
    record->style_walk.slots[WALK_ELEMENT_IN] = Viewer_StyleEnter;
    record->style_walk.slots[WALK_ELEMENT_OUT] = Viewer_StyleLeave;
    record->box_walk.slots[WALK_ROOT_OUT] = Viewer_BoxDone;
    record->box_walk.slots[WALK_TEXT_IN] = Viewer_BoxText;
    record->box_walk.slots[WALK_ELEMENT_IN] = Viewer_BoxOpen;
    record->box_walk.slots[WALK_ELEMENT_OUT] = Viewer_BoxClose;
    record->default_styles = PresHint_ElementStyles;
    record->attribute_styles = PresHint_AttributeStyles;
    record->style_routines = PRES_HINT_TABLE_COUNT;
    // start_state copies this word into both walk states at each start.
    record->initial_word = 3;
    record->nodes_added = Viewer_NodesAdded;
    record->node_detached = Viewer_NodeDetached;
    record->node_freed = Viewer_NodeFreed;
    record->attribute_changing = Viewer_AttributeChanging;
    record->attribute_changed = Viewer_AttributeChanged;
    record->element_created = Viewer_ElementCreated;
    record->insert_nodes = Viewer_InsertNodes;
    record->replace_nodes = Viewer_ReplaceNodes;
    record->fragment_parsed = Viewer_FragmentParsed;
    record->place_nodes = Viewer_PlaceNodes;
    record->remove_nodes = Viewer_RemoveNodes;
    record->request_rebuild = Viewer_RequestRebuild;
    record->has_edits_of = Viewer_HasEditsOf;
    record->node_pending = Viewer_IsNodePending;
    record->node_not_ready = Viewer_IsNodeNotReady;
}

int Viewer_CreateForFrame(DocumentViewer *viewer, const ViewerHandlers *handlers, PageDocument *document,
                          DocumentFrame *frame)
{
    // The frame's table settings: tables as single columns or with their
    // cells scanned deeply, and the deep scan of small-screen layout.
    viewer->table_mode = frame ? frame->settings[WS_TABLE_MODE] : VIEWER_TABLE_NORMAL;
    // These fields are set before PageMaker_Start, and viewer_start does not touch them.
    viewer->frame_options = 0;
    viewer->positive_tab_indexes = 0;
    if (frame && (frame->settings[WS_OPTIONS_A] & WS_A_SMALL_SCREEN))
        viewer->frame_options |= VIEWER_FRAME_DEEP_CELL_SCAN;
    return PageMaker_Start(&viewer->run, handlers, document, frame);
}

// Picks the handler for a node and a direction. A missing viewer or node answers -1, which
// run_walk takes as a failure. Node types without a slot answer 0 and are passed over.
int32_t Viewer_Dispatch(const WalkTable *table, DocumentViewer *viewer, void *node, int direction)
{
    if (!viewer || !node)
        return -1;
    int slot;
    switch (Node_Type(node)) {
    case NODE_DOCUMENT: slot = WALK_ROOT_IN; break;
    // Element-like nodes carry neither a layout word nor the viewer's words.
    case NODE_ELEMENT: slot = WALK_ELEMENT_IN; break;
    case NODE_TEXT: case NODE_CDATA: slot = WALK_TEXT_IN; break;
    default: return 0;
    }
    // The slots come in pairs, entering first, so leaving adds 1: a text node starts at
    // WALK_TEXT_IN (2) and on leaving uses WALK_TEXT_OUT (3).
    WalkHandler h = table->slots[slot + (direction ? 0 : 1)];
    return h ? h(viewer, node) : 0;
}
