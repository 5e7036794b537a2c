// reflow.cpp: the time-sliced layout driver: finding the layers that need
// layout, undoing what lies after their restart points, the timed and the
// untimed walks, and the dirty marks through which the rest of the engine
// asks for layout.
#include "engine/layout/child_frames.h"
#include "engine/layout/interaction.h"
#include "engine/layout/reflow.h"
#include "engine/layout/form_hooks.h"
#include "engine/layout/held_sizes.h"

#include <cstring>
#include <utility>

#include "engine/base/host_clock.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/focus_notices.h"
#include "engine/layout/focus_navigate.h"
#include "engine/layout/fragment_target.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/line_boxes.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/view_timers.h"

int64_t ReflowSkippedBlocks;
int64_t ReflowBandsBuilt;
int64_t ReflowTablesPutOff;
int32_t ReflowLastBudget;
int32_t ReflowWorstOverrun;

namespace {

// Window flag: lay the document out in one go once it is complete.
constexpr uint32_t WINDOW_LAYOUT_WHOLE = 2;
// Page view flag: the view changed since the last layout.
constexpr uint32_t VIEW_LAYOUT_CHANGED = 0x8000000;

int32_t now_ms() { return (int32_t)GetTickCount(); }
// Milliseconds since start, across a wrap of the tick count.
int32_t elapsed(int32_t start)
{
    int32_t d = (int32_t)((uint32_t)now_ms() - (uint32_t)start);
    return d < 0 ? 0 : d;
}

LayoutTree *tree_of(LayoutView *view) { return Layout_Tree(view); }

bool is_kind(const void *node, uint32_t kind) { return node && Box_Kind(node) == kind; }

LayoutElementBox *as_element(LayoutNode *node) { return (LayoutElementBox *)node; }

void clear_walk_state(LayerWalkState *state)
{
    std::memset(state, 0, sizeof *state);
    state->dirty_height = INT32_MAX;
    state->float_marks[0] = state->float_marks[1] = -1;
}

// The layer's state into the view's working copy; the layer is current.
void load_state(LayoutView *view, LayoutLayer *layer)
{
    LayoutTree *tree = tree_of(view);
    tree->line_flags = layer->flags;
    tree->line_table = layer->table;
    tree->line_state = layer->walk;
    tree->current_layer = layer;
}

// The working copy back into the current layer; the copy is cleared.
void store_state(LayoutView *view)
{
    LayoutTree *tree = tree_of(view);
    LayoutLayer *layer = tree->current_layer;
    if (layer) {
        layer->flags = tree->line_flags;
        layer->table = tree->line_table;
        layer->walk = tree->line_state;
    }
    tree->line_flags = 0;
    tree->line_table = nullptr;
    clear_walk_state(&tree->line_state);
    tree->current_layer = nullptr;
}

// The pending table's walk of a layer state, dropped.
void close_pending_table(LayoutView *view, uint32_t *flags, LayoutNode **table)
{
    if (*table)
        LayoutView_DropTableWalk(view, *table);
    *table = nullptr;
    *flags &= ~LAYER_TABLE_NEEDS_LAYOUT;
    view->flags &= ~LAYOUT_TABLE_PASS;
}

// Calls fn(layer) for every layer under root in document order, the
// subtrees of blocks skipped; fn answers false to stop.
template <typename Fn> void for_each_layer(LayoutView *view, LayoutNode *root, Fn fn)
{
    Layout_WalkSubtree(view, root, [&](LayoutNode *node, bool entering) {
        if (!entering)
            return 1;
        if (Box_Kind(node) == BOX_KIND_BLOCK_FLOW)
            return 2;
        return Box_Kind(node) == BOX_KIND_LAYER && !fn((LayoutLayer *)node) ? 0 : 1;
    });
}

Viewport *viewport_of(LayoutView *view) { return view->viewport; }

int32_t visible_height(Viewport *vp) { return vp ? Viewport_GetHeight(vp) : 0; }

// Everything after a finished or failed layout that depends on geometry.
void finish_view(LayoutView *view, int bars_allow_hide)
{
    LayoutView_ComputeExtent(view);
    Viewport *vp = viewport_of(view);
    LayoutBuildStandIns.update_geometry(view);
    if (vp && view->frame)
        (void)Viewport_ApplyPendingScroll(vp, 0);
    LayoutBuildStandIns.reset_controls(view);
    if (vp && view->frame) {
        Viewport_UpdateBarsVFirst(vp, bars_allow_hide);
        Viewport_UpdateBarsHFirst(vp, bars_allow_hide);
    }
    BoxTreeStandIns.paint_view(view);
    if (vp && view->frame)
        Viewport_UpdateExtent(vp);
}

void tell_frame_finished(LayoutView *view)
{
    view->flags |= LAYOUT_DONE;
    if (view->frame)
        Frame_ApplyViewMode(view->frame, nullptr, 0);
}

// Layout has ended: the scroll position kept within the document and the
// bars and view brought up to date when they need it. Answers 1.
int ended(LayoutView *view)
{
    Viewport *vp = viewport_of(view);
    if (!vp || !view->frame)
        return 1;
    if (!Viewport_ClampScroll(vp, vp->scroll_x, vp->scroll_y)) {
        int32_t mode = Viewport_ScrollMode(vp);
        if (mode == SCROLL_ALWAYS)
            return 1;
        bool go_on = false;
        if ((vp->flags & VP_VBAR_SHOWN) && (mode != 0 || vp->content_height <= Viewport_GetHeight(vp)))
            go_on = true;
        else if ((vp->flags & VP_HBAR_SHOWN) && (mode != 0 || vp->content_width <= Viewport_GetWidth(vp)))
            go_on = true;
        if (!go_on)
            return 1;
    }
    LayoutBuildStandIns.reset_controls(view);
    Viewport_UpdateBarsVFirst(vp, 1);
    Viewport_UpdateBarsHFirst(vp, 1);
    BoxTreeStandIns.paint_view(view);
    Viewport_UpdateExtent(vp);
    return 1;
}

// The slice budget of the current layer, lowered into *budget.
void slice_budget(LayoutView *view, int32_t *budget)
{
    LayoutTree *tree = tree_of(view);
    DocumentFrame *frame = view->frame;
    if (frame && frame->window && (frame->window->state_flags & WINDOW_LAYOUT_WHOLE)) {
        *budget = INT32_MAX;
    } else {
        Viewport *vp = viewport_of(view);
        int32_t limit = tree->line_state.dirty_height;
        if (limit == INT32_MAX)
            limit = vp ? vp->content_height : 0;
        int64_t bottom = vp ? (int64_t)vp->scroll_y + visible_height(vp) : 0;
        const LayoutSettings *settings = tree->settings;
        int64_t below = settings ? settings->words[LS_SLICE_BELOW] : 250;
        int64_t visible = settings ? settings->words[LS_SLICE_VISIBLE] : 100;
        int64_t candidate = bottom < limit ? below : visible;
        if (candidate < 0)
            candidate = 0;
        if (candidate < *budget)
            *budget = (int32_t)candidate;
    }
    tree->line_state.dirty_height = INT32_MAX;
}

}  // namespace

// ---------------------------------------------------------------- the driver

namespace {

bool is_top_level_item(LayoutView *view, LayoutNode *node);
LayoutNode *item_restart(LayoutView *view, LayoutNode *item);

// The outermost box sized by its content that holds node (node itself
// included) below the layer's box, or null.
LayoutNode *outermost_item(LayoutView *view, LayoutLayer *layer, LayoutNode *node)
{
    LayoutNode *item = nullptr;
    for (LayoutNode *n = node; n && n != layer->box && Box_Kind(n) != BOX_KIND_LAYER; n = Box_Parent(view, n))
        if (is_top_level_item(view, n))
            item = n;
    return item;
}

// One reflow; *caught_up is set when no layer is left waiting for layout.
// wanted: a script waits for the boxes, so the walk has no time limit and
// lays out what the document holds so far.
uint32_t reflow_pass(LayoutView *view, bool wanted, bool *caught_up)
{
    BoxTreeCheckScope check(view);
    LayoutTree *tree = tree_of(view);
    if (view->flags & LAYOUT_HELD)
        return 0;
    DocumentFrame *frame = view->frame;
    if (frame && ((frame->window && (frame->window->state_flags & WINDOW_NO_VIEW_UPDATES)) || !frame->document_load))
        return REFLOW_FINISHED;
    LayoutLayer *top = tree ? Layout_TopLayer(view) : nullptr;
    if (!top)
        return (view->flags & LAYOUT_LOAD_FINISHED) ? (uint32_t)REFLOW_FINISHED : 0u;
    if (!is_kind(top, BOX_KIND_LAYER))
        return REFLOW_FINISHED;
    if (frame && frame->window && (frame->window->state_flags & WINDOW_LAYOUT_WHOLE) &&
        !(view->flags & LAYOUT_LOAD_FINISHED))
        return 0;
    if (view->viewport) {
        // The style steps size the root and view-relative lengths from these.
        tree->style_settings.view_width = Viewport_GetWidth(view->viewport);
        tree->style_settings.view_height = Viewport_GetHeight(view->viewport);
    }
    bool changed = view->page_view && (view->page_view->flags & VIEW_LAYOUT_CHANGED);
    // A change found before the pass may have moved anything.
    tree->walk_start_count = changed ? -1 : 0;
    int32_t budget = INT32_MAX;
    LayoutLayer *cursor = nullptr;
    int r = LayoutView_NextDirtyLayer(view, &cursor);
    bool failure = r == 3;
    if (!failure && !cursor) {
        *caught_up = true;
        if (changed) {
            finish_view(view, 0);
            return 0;
        }
        if (r == 0)
            return 0;
        return ended(view) ? (uint32_t)REFLOW_FINISHED : 0u;
    }
    int last = 0;
    while (!failure && cursor) {
        load_state(view, cursor);
        slice_budget(view, &budget);
        if (wanted)
            budget = -1;   // no time limit: neither do lines wait for content still to come
        ReflowLastBudget = budget;
        WalkRecord walk = {};
        walk.state = 1;
        NodeWalkCursor at = tree->line_state.restart_at;
        last = LayoutView_WalkLayerTimed(view, &at, cursor->box, &walk, &budget);
        if (walk.changed)
            changed = true;
        tree->line_state.restart_at = at;
        tree->line_state.restart = (LayoutNode *)at.node;
        // Content that comes into the item the walk stopped in changes
        // the size the walk gave it (Layer_NoteContent).
        tree->line_state.sized_item = last == 2 ? outermost_item(view, cursor, (LayoutNode *)at.node) : nullptr;
        store_state(view);
        if (last != 1 && last != 2) {
            failure = true;
            break;
        }
        if (wanted ? last == 2 : budget < 1)
            break;
        r = LayoutView_NextDirtyLayer(view, &cursor);
        if (r == 3)
            failure = true;
    }
    if (!failure && !cursor)
        *caught_up = true;
    if (!failure) {
        bool complete = last == 1 && (budget > 0 || wanted) && (view->flags & LAYOUT_LOAD_FINISHED) &&
                        tree->dirty_layers < 1 && !cursor;
        if (!complete) {
            if (!changed)
                return 0;
            finish_view(view, 0);
            return 0;
        }
    } else {
        tree->walk_start_count = -1;
        LayoutView_ResetLineData(view, &top->node);
    }
    tell_frame_finished(view);
    finish_view(view, 0);
    return 0;
}

}  // namespace

uint32_t LayoutView_Reflow(LayoutView *view)
{
    bool wanted = (view->flags & LAYOUT_SCRIPT_WANTS_LAYOUT) != 0;
    bool caught_up = false;
    uint32_t result = reflow_pass(view, wanted, &caught_up);
    // Outside a pass nothing says what moved.
    if (LayoutTree *tree = tree_of(view))
        tree->walk_start_count = -1;
    // Boxes are current once the walk caught up with every change; a
    // script that waited for them reads what this untimed pass could lay
    // out, so that no read waits for a layout that cannot finish.
    view->flags &= ~(uint32_t)LAYOUT_SCRIPT_WANTS_LAYOUT;
    if (wanted || caught_up || (result & REFLOW_FINISHED))
        view->flags &= ~(uint32_t)LAYOUT_BOXES_STALE;
    if (wanted)
        view->flags |= LAYOUT_SCRIPT_LAYOUT_RAN;
    return result;
}

int LayoutView_FinishLoad(LayoutView *view)
{
    view->flags |= LAYOUT_LOAD_FINISHED;
    LayoutTree *tree = tree_of(view);
    // A table whose layout waited is laid out now.
    LayoutLayer *top = tree ? Layout_TopLayer(view) : nullptr;
    if (top && (top->flags & LAYER_TABLE_PUT_OFF)) {
        top->flags &= ~LAYER_TABLE_PUT_OFF;
        if (!(top->flags & LAYER_NEEDS_LAYOUT)) {
            top->flags |= LAYER_NEEDS_LAYOUT;
            tree->dirty_layers++;
        }
    }
    if (tree && !tree->line_state.restart && tree->dirty_layers < 1)
        tell_frame_finished(view);
    else if (view->viewport)
        view->viewport->flags |= VP_REFLOW_UNFINISHED;
    DocumentFrame *frame = view->frame;
    Viewport *vp = viewport_of(view);
    if (!frame || !vp || (frame->window && (frame->window->state_flags & WINDOW_NO_VIEW_UPDATES)))
        return 1;
    if (!Viewport_ApplyPendingScroll(vp, 0))
        return 0;
    LayoutBuildStandIns.reset_controls(view);
    Viewport_UpdateBarsVFirst(vp, 0);
    Viewport_UpdateBarsHFirst(vp, 0);
    BoxTreeStandIns.paint_view(view);
    Viewport_UpdateExtent(vp);
    return 1;
}

int LayoutView_NextDirtyLayer(LayoutView *view, LayoutLayer **cursor)
{
    LayoutTree *tree = tree_of(view);
    NodeHeap *heap = Layout_Heap(view);
    int32_t count = tree->dirty_layers;
    LayoutLayer *given = *cursor;
    LayoutLayer *top = Layout_TopLayer(view);
    LayoutLayer *found = nullptr;
    bool failure = false;
    NodeWalkCursor c;
    if (top && NodeHeap_StartCursor(heap, given ? (void *)given : (void *)top, &c)) {
        if (given)
            c.started = 1;   // from after the given layer's entering
        void *node;
        int direction;
        for (;;) {
            NodeHeap_WalkNext(&c, heap, &node, &direction);
            if (!node || (node == top && direction == 0))
                break;
            if (direction != 1)
                continue;
            if (Box_Kind(node) == BOX_KIND_BLOCK_FLOW) {
                c.direction = 0;
                continue;
            }
            if (Box_Kind(node) != BOX_KIND_LAYER) {
                // A layer's kept floats and inline-blocks hold no layers.
                if (LayoutNode *last = EntryExtents_InRun((LayoutNode *)node) ? EntryExtents_Skip(view, (LayoutNode *)node)
                                                                              : nullptr) {
                    c.node = last;
                    c.direction = 0;
                }
                continue;
            }
            auto *layer = (LayoutLayer *)node;
            if (view->flags & LAYOUT_TABLE_PASS) {
                if (layer->table) {
                    found = layer;
                    break;
                }
                continue;
            }
            constexpr uint32_t behind = LAYER_DIRTY_FROM_HEIGHT | LAYER_RELAYOUT_ALL | LAYER_ITEM_CHANGED;
            if (layer->flags & (behind | LAYER_NEEDS_LAYOUT)) {
                LayoutNode *fresh = Layer_FindRestart(view, layer);
                LayoutNode *current = layer->walk.restart;
                // The item the walk is inside took new content: it is laid
                // out again as a whole.
                if ((layer->flags & LAYER_ITEM_CHANGED) && layer->walk.sized_item) {
                    LayoutNode *item = item_restart(view, layer->walk.sized_item);
                    if (!fresh || NodeHeap_ComparePosition(heap, item, 1, fresh, 1) != 1)
                        fresh = item;
                }
                bool keep = current && (!fresh || !(layer->flags & behind) ||
                                        NodeHeap_ComparePosition(heap, fresh, 1, current,
                                                                 layer->walk.restart_at.direction) == 1);
                if (!keep) {
                    layer->walk.restart = nullptr;
                    layer->walk.kept_block = nullptr;
                    close_pending_table(view, &layer->flags, &layer->table);
                    // Nor do the lines of a container the walk suspended
                    // resume where they stopped when the new walk comes to it.
                    layer->walk.interrupted = nullptr;
                    layer->walk.sized_item = nullptr;
                    std::memset(layer->walk.line_words, 0, sizeof layer->walk.line_words);
                    layer->walk.after_kept = 0;
                    if (layer->flags & LAYER_NEEDS_LAYOUT) {
                        layer->flags &= ~LAYER_NEEDS_LAYOUT;
                        tree->dirty_layers--;
                    }
                    if (fresh) {
                        layer->walk.restart = fresh;
                        layer->walk.restart_at = NodeWalkCursor{fresh, 1, 0};
                        if (!LayoutView_Rewind(view, nullptr, fresh))
                            failure = true;
                    }
                }
                layer->flags &= ~behind;
            }
            if (layer->walk.restart) {
                found = layer;
                break;
            }
        }
    }
    *cursor = found;
    if (failure)
        return 3;
    if (found)
        return 0;
    if (view->flags & LAYOUT_DONE)
        return 1;
    if (view->flags & LAYOUT_LOAD_FINISHED) {
        tell_frame_finished(view);
        Viewport *vp = viewport_of(view);
        if (count > 0 && !given && vp && view->frame && Viewport_ApplyPendingScroll(vp, 0)) {
            LayoutBuildStandIns.reset_controls(view);
            Viewport_UpdateBarsVFirst(vp, 0);
            Viewport_UpdateBarsHFirst(vp, 0);
            BoxTreeStandIns.paint_view(view);
            Viewport_UpdateExtent(vp);
        }
    }
    return 0;
}

namespace {

// An item whose layout starts over as a whole when anything in it changes.
// A box whose width its content decides (a float, inline-block or
// positioned box of automatic width) is one too: new content measures it
// again.
bool is_top_level_item(LayoutView *view, LayoutNode *node)
{
    switch (Box_Kind(node)) {
    case BOX_KIND_ELEMENT:
        return (as_element(node)->flags & ELEMENT_SHRINK_TO_FIT) || Layout_WidthFromContent(view, as_element(node));
    case BOX_KIND_TABLE: case BOX_KIND_MARQUEE: return true;
    case BOX_KIND_BLOCK_FLOW: return (((LayoutBlockFlow *)node)->mode & FLOW_BY_TABLE_PASS) != 0;
    default: return false;
    }
}

// Where the walk starts over to lay an item out again as a whole: the
// content box of a block flow, a table and a marquee at their parent.
LayoutNode *item_restart(LayoutView *view, LayoutNode *item)
{
    uint32_t kind = Box_Kind(item);
    bool at_parent = (kind == BOX_KIND_ELEMENT && (as_element(item)->flags & ELEMENT_FLOW_CONTENT)) ||
                     kind == BOX_KIND_TABLE || kind == BOX_KIND_MARQUEE;
    LayoutNode *restart = at_parent ? Box_Parent(view, item) : item;
    // Laid out again from here: a float flow must not be skipped as clean.
    if (is_kind(restart, BOX_KIND_BLOCK_FLOW))
        ((LayoutBlockFlow *)restart)->mode &= ~FLOW_CLEAN;
    return restart;
}

}  // namespace

namespace {

// How far Layer_NoteChange looks, up from a changed box and along the
// siblings of the resume path, before it gives the resume record up.
constexpr int NOTE_REACH = 16;

// Kinds that live only inside line containers or outside the box tree's
// flow (records, float bands): the restart search never meets them.
bool search_ignores(uint32_t kind)
{
    return kind <= BOX_KIND_TEXT_RECORD || kind == BOX_KIND_BAND_LIST || kind == BOX_KIND_FLOAT_BAND ||
           (kind >= BOX_KIND_INLINE && kind <= BOX_KIND_LINE_BOX);
}

// The index of node in the resume path, or -1.
int32_t path_index(const LayerScanResume *resume, const LayoutNode *node)
{
    for (int32_t i = resume->depth - 1; i >= 0; i--)
        if (resume->path[i] == node)
            return i;
    return -1;
}

// Whether node, a child of the same parent as reference, comes after it
// (as far as NOTE_REACH siblings show; false when unknown).
bool sibling_after(LayoutView *view, LayoutNode *reference, LayoutNode *node)
{
    if (node == reference)
        return false;
    if (!Box_Next(view, node))
        return true;
    LayoutNode *n = reference;
    for (int i = 0; i < NOTE_REACH && n; i++) {
        n = Box_Next(view, n);
        if (n == node)
            return true;
    }
    return false;
}

// Whether the search's resume record still holds after node changed (was
// inserted or marked for layout): node is the resume box, lies inside it
// or after it, or lies outside the searched layer's flow.
bool resume_holds(LayoutView *view, const LayerScanResume *resume, LayoutNode *node)
{
    int32_t at = path_index(resume, node);
    if (at >= 0)
        return at == resume->depth - 1;
    LayoutNode *below = node;
    for (int i = 0; i < NOTE_REACH; i++) {
        LayoutNode *a = Box_Parent(view, below);
        if (!a)
            return false;
        if (Box_Kind(a) == BOX_KIND_LAYER)
            return true;
        at = path_index(resume, a);
        if (at == resume->depth - 1)
            return true;
        if (at >= 0)
            return sibling_after(view, resume->path[at + 1], below);
        below = a;
    }
    return false;
}

// Records node (an element or line container the search entered last) as
// where the next search of layer resumes, or drops the record when node
// lies too deep.
void remember_resume(LayoutView *view, LayoutLayer *layer, LayoutNode *node)
{
    if (layer != Layout_TopLayer(view))
        return;
    LayerScanResume *resume = &tree_of(view)->scan_resume;
    resume->layer = nullptr;
    if (!node)
        return;
    int32_t depth = 0;
    for (LayoutNode *n = node; n; n = n == layer->box ? nullptr : Box_Parent(view, n)) {
        if (depth == SCAN_PATH_MAX)
            return;
        resume->path[depth++] = n;
    }
    if (resume->path[depth - 1] != layer->box)
        return;
    for (int32_t i = 0; i < depth / 2; i++)
        std::swap(resume->path[i], resume->path[depth - 1 - i]);
    resume->depth = depth;
    resume->layer = layer;
}

// The search's state on entering an item (see Layer_FindRestart).
struct SearchState {
    int depth = 0;                  // top-level items entered and not left
    LayoutNode *candidate = nullptr;  // the outermost of them
};

void enter_item(LayoutView *view, SearchState *st, LayoutNode *node)
{
    if (!is_top_level_item(view, node))
        return;
    if (st->depth == 0)
        st->candidate = node;
    st->depth++;
}

// Puts the cursor on the resume box of layer's record, entering it, with
// the state its ancestors give. False when there is no record for layer
// or the tree above the resume box is no longer the one recorded.
bool resume_search(LayoutView *view, LayoutLayer *layer, NodeWalkCursor *c, SearchState *st)
{
    const LayerScanResume *resume = &tree_of(view)->scan_resume;
    if (resume->layer != layer || resume->path[0] != layer->box)
        return false;
    for (int32_t i = resume->depth - 1; i > 0; i--)
        if (Box_Parent(view, resume->path[i]) != resume->path[i - 1])
            return false;
    for (int32_t i = 0; i + 1 < resume->depth; i++) {
        LayoutNode *a = resume->path[i];
        if (Box_Kind(a) == BOX_KIND_ELEMENT && !(as_element(a)->flags & ELEMENT_LAID_OUT))
            return false;
        enter_item(view, st, a);
    }
    *c = NodeWalkCursor{resume->path[resume->depth - 1], 1, 0};
    return true;
}

}  // namespace

void Layer_NoteChange(LayoutView *view, LayoutNode *node)
{
    LayoutTree *tree = tree_of(view);
    if (!tree || !tree->scan_resume.layer || !node || search_ignores(Box_Kind(node)))
        return;
    if (!resume_holds(view, &tree->scan_resume, node))
        tree->scan_resume.layer = nullptr;
}

void Layer_NoteContent(LayoutView *view, LayoutNode *parent, LayoutNode *node)
{
    // Records, bands and lines are not content; nor is what a walk makes.
    LayoutTree *tree = tree_of(view);
    LayoutLayer *top = Layout_TopLayer(view);
    LayoutNode *item = top && is_kind(top, BOX_KIND_LAYER) ? top->walk.sized_item : nullptr;
    uint32_t kind = Box_Kind(node);
    if (!item || tree->current_layer || kind <= BOX_KIND_TEXT_RECORD || kind == BOX_KIND_BAND_LIST ||
        kind == BOX_KIND_FLOAT_BAND || kind == BOX_KIND_LINE_LIST || kind == BOX_KIND_LINE_BOX)
        return;
    // Content that comes into the table whose pass is open has the table
    // laid out again when the walk leaves it; other content the item as a
    // whole.
    bool in_table = false;
    LayoutNode *n = parent;
    for (; n && n != item && Box_Kind(n) != BOX_KIND_LAYER; n = Box_Parent(view, n))
        in_table = in_table || n == top->table;
    if (n != item)
        return;
    top->flags |= in_table || n == top->table ? LAYER_TABLE_NEEDS_LAYOUT : LAYER_ITEM_CHANGED;
}

LayoutNode *Layer_FindRestart(LayoutView *view, LayoutLayer *layer)
{
    LayoutNode *root = layer->box;
    if (!root)
        return nullptr;
    // Set again below while a growing table's layout still waits.
    layer->flags &= ~LAYER_TABLE_PUT_OFF;
    if (layer->flags & LAYER_RELAYOUT_ALL)
        return root;
    NodeHeap *heap = Layout_Heap(view);
    NodeWalkCursor c;
    SearchState st;
    if (!resume_search(view, layer, &c, &st)) {
        st = SearchState{};
        if (!NodeHeap_StartCursor(heap, root, &c))
            return nullptr;
    }
    LayoutNode *stopped = nullptr, *last = nullptr;
    bool at_line = false;
    void *n;
    int direction;
    for (;;) {
        NodeHeap_WalkNext(&c, heap, &n, &direction);
        auto *node = (LayoutNode *)n;
        if (!node)
            break;
        uint32_t kind = Box_Kind(node);
        if (direction == 1) {
            enter_item(view, &st, node);
            if (kind == BOX_KIND_ELEMENT) {
                last = node;
                if (!(as_element(node)->flags & ELEMENT_LAID_OUT)) {
                    stopped = node;
                    break;
                }
            }
            if (kind == BOX_KIND_LINE_CONTAINER) {
                c.direction = 0;
                last = node;
                if (!(((LayoutLineContainer *)node)->flags & LINES_LAID_OUT)) {
                    stopped = node;
                    at_line = true;
                    break;
                }
            }
        } else if (is_top_level_item(view, node)) {
            if (--st.depth == 0)
                st.candidate = nullptr;
        }
        if (node == root && direction == 0)
            break;
    }
    if (last)
        remember_resume(view, layer, last);
    if (!stopped)
        return nullptr;
    // A table that grows at the end of the page while it loads may wait
    // with its layout (the load's end lays it out).
    if (st.candidate && layer == Layout_TopLayer(view) && Box_Kind(st.candidate) == BOX_KIND_TABLE &&
        ReflowTables.put_off && ReflowTables.put_off(view, st.candidate, stopped)) {
        layer->flags |= LAYER_TABLE_PUT_OFF;
        ReflowTablesPutOff++;
        return nullptr;
    }
    if (st.candidate)
        return item_restart(view, st.candidate);
    if (!at_line && is_kind(stopped, BOX_KIND_ELEMENT) && (as_element(stopped)->flags & ELEMENT_FLOW_CONTENT))
        return Box_Parent(view, stopped);
    return stopped;
}

bool Layout_PlacedFloatRect(LayoutView *view, LayoutFloatPlaceholder *placeholder, FloatRect *rect)
{
    auto *flow = (LayoutBlockFlow *)placeholder->flow;
    LayoutNode *first = flow ? Box_FirstChild(view, flow) : nullptr;
    if (!is_kind(first, BOX_KIND_ELEMENT))
        return false;
    const LayoutBox &b = as_element(first)->box;
    // The flow is placed against its anchor (the placeholder's line container).
    int32_t ax = 0, ay = 0;
    if (flow->anchor)
        Layout_OffsetToBlock(view, flow->anchor, &ax, &ay);
    rect->x = ax + (int32_t)flow->layout1[FLOW_WORD_X] + b.x - b.margins[SIDE_LEFT];
    rect->y = ay + (int32_t)flow->layout1[FLOW_WORD_Y] + b.y - b.margins[SIDE_TOP];
    rect->width = b.extent_width + b.margins[SIDE_LEFT] + b.margins[SIDE_RIGHT];
    rect->height = b.extent_height + b.margins[SIDE_TOP] + b.margins[SIDE_BOTTOM];
    return true;
}

int FloatBands_AddPlacedBefore(LayoutView *view, LayoutBlockFlow *block, LayoutNode *end)
{
    NodeHeap *heap = Layout_Heap(view);
    NodeWalkCursor c;
    if (!NodeHeap_StartCursor(heap, block, &c))
        return 1;
    void *n;
    int direction;
    for (;;) {
        NodeHeap_WalkNext(&c, heap, &n, &direction);
        auto *node = (LayoutNode *)n;
        if (!node || node == end || (node == &block->node && direction == 0))
            return 1;
        if (direction != 1 || node == &block->node)
            continue;
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_FLOAT_PLACEHOLDER) {
            auto *placeholder = (LayoutFloatPlaceholder *)node;
            FloatRect rect;
            if ((placeholder->zero & FLOAT_PLACED) && Layout_PlacedFloatRect(view, placeholder, &rect) &&
                FloatBands_AddPlaced(view, block, placeholder, &rect) <= 0)
                return 0;
        }
        bool walk_into = kind == BOX_KIND_ELEMENT || kind == BOX_KIND_SCROLL ||
                         (kind == BOX_KIND_LINE_CONTAINER && (((LayoutLineContainer *)node)->flags & LINES_HOLD_FLOAT));
        if (!walk_into)
            c.direction = 0;
    }
}

int FloatBands_CutBefore(LayoutView *view, LayoutBlockFlow *block, LayoutNode *end)
{
    // A layout step restarting after every float the bands hold lays out
    // only what it adds: the bands stay.
    LayoutNode *last = block->last_banded;
    if (last && block->banded_moves == tree_of(view)->float_moves &&
        NodeHeap_ComparePosition(Layout_Heap(view), last, 1, end, 1) == 0)
        return 1;
    if (!FloatBands_Reset(view, block))
        return 1;
    ReflowBandsBuilt++;
    return FloatBands_AddPlacedBefore(view, block, end);
}

int LayoutView_Rewind(LayoutView *view, LayoutNode *stop, LayoutNode *node)
{
    EntryExtents_Rewind(view, node);
    LayoutNode *below = node;
    for (LayoutNode *a = node ? Box_Parent(view, node) : nullptr; a && a != stop; a = Box_Parent(view, a)) {
        if (Box_Kind(a) != BOX_KIND_BLOCK_FLOW)
            continue;
        auto *block = (LayoutBlockFlow *)a;
        block->mode &= ~FLOW_CLEAN;
        if (!FloatBands_CutBefore(view, block, below))
            return 0;
        below = a;
    }
    return 1;
}

// ---------------------------------------------------------------- the walks

namespace {

// The walk's shared step code: the timed walk and the untimed one differ
// in what they do with tables, marquees and interrupted lines.
struct Walk {
    LayoutView *view;
    LayoutTree *tree;
    WalkRecord *record;
    bool timed;
    int32_t start, budget;   // timed only
    LayoutNode *table_root = nullptr;  // a table laid out at once: its own walk's root
    int32_t unclocked = 0;   // nodes still to walk before the clock is read again
};

// Nodes the timed walk takes between readings of the clock while at least
// CLOCK_SPARE_MS of its budget are left.
constexpr int32_t CLOCK_STRIDE = 16, CLOCK_SPARE_MS = 2;

int32_t time_left(const Walk &w)
{
    if (!w.timed || w.budget < 0)
        return -1;
    int32_t left = w.budget - (elapsed(w.start));
    return left < 0 ? 0 : left;
}

// A block flow's mode bits and low mode.
uint32_t low_mode(const LayoutBlockFlow *block) { return block->mode & FLOW_MODE_LOW; }
bool is_table_flow(const LayoutBlockFlow *block)
{
    uint32_t low = low_mode(block);
    return (block->mode & FLOW_TOP_LAYER) && (low == FLOW_LOW_CELL || low == FLOW_LOW_CAPTION);
}
bool is_float_or_cell(const LayoutBlockFlow *block)
{
    uint32_t low = low_mode(block);
    return (low == FLOW_FLOAT && !(block->mode & FLOW_TOP_LAYER)) || ((block->mode & FLOW_TOP_LAYER) && low == FLOW_LOW_CELL);
}

// 1 done, 3 failure.
int leave_block(Walk &w, LayoutBlockFlow *block)
{
    LayoutView *view = w.view;
    if (is_table_flow(block) && !(block->mode & FLOW_TABLE_LAID_OUT))
        return 1;
    if (w.tree->line_state.kept_block == &block->node)
        w.tree->line_state.kept_block = nullptr;
    if (!(view->flags & LAYOUT_RELAYOUT)) {
        if (is_float_or_cell(block)) {
            if ((block->mode & FLOW_CLEAN_FIELD) == FLOW_CLEAN)
                return 1;
            if (block->mode & FLOW_ENTERED) {
                if (!(block->mode & FLOW_CLEAN) && w.tree->clean_flows < INT32_MAX)
                    w.tree->clean_flows++;
                block->mode = (block->mode & ~FLOW_CLEAN_FIELD) | FLOW_CLEAN;
            }
        }
    } else {
        block->mode &= ~FLOW_CLEAN;
    }
    return LayoutView_FinishBlock(view, block) ? 1 : 3;
}

// The change a table, a marquee or a scroll box hands up.
int propagate_box(LayoutView *view, LayoutNode *box, int32_t change)
{
    return Layout_PropagateChange(view, box, change, 0, -1, 0, 0, -1);
}

// A table laid out: its wrapper sized again from it, with its overflow.
int finish_table(LayoutView *view, LayoutNode *node)
{
    auto *table = (LayoutTableBox *)node;
    LayoutNode *wrapper = Box_Parent(view, node);
    if (is_kind(wrapper, BOX_KIND_ELEMENT))
        as_element(wrapper)->box.extent_height = 0;
    BoxRect rect;
    Box_GetRect(node, &rect);
    int32_t o[OVERFLOW_SIDES];
    Box_Overflow(table->overflow, o);
    auto positive = [](int32_t v) { return v > 0 ? v : 0; };
    return Layout_PropagateChange(view, node, rect.height, -positive(o[OVERFLOW_LEFT]),
                                  rect.width + positive(o[OVERFLOW_RIGHT]), 0, -positive(o[OVERFLOW_TOP]),
                                  rect.height + positive(o[OVERFLOW_BOTTOM]));
}

// A marquee or scroll box left: the height of its flow's content handed up.
int propagate_scroll_box(LayoutView *view, LayoutNode *node)
{
    LayoutNode *flow = Box_FirstChild(view, node);
    LayoutNode *content = flow ? Box_FirstChild(view, flow) : nullptr;
    int32_t height = is_kind(content, BOX_KIND_ELEMENT) ? as_element(content)->box.extent_height : 0;
    return propagate_box(view, node, height);
}

int leave_other(Walk &w, LayoutNode *node)
{
    LayoutView *view = w.view;
    switch (Box_Kind(node)) {
    case BOX_KIND_ELEMENT:
        return LayoutView_LeaveElement(view, as_element(node)) ? 1 : 3;
    case BOX_KIND_TABLE: {
        if (!ReflowTables.has_layout(view, node))
            return 1;
        if (!ReflowTables.place_rows(view, node))
            return 3;
        return finish_table(view, node) ? 1 : 3;
    }
    case BOX_KIND_CELL:
        w.tree->line_flags &= ~LAYER_CELL_PASS;
        return 1;
    case BOX_KIND_MARQUEE:
    case BOX_KIND_SCROLL: {
        if (!propagate_scroll_box(view, node))
            return 3;
        if (Box_Kind(node) == BOX_KIND_MARQUEE) {
            LayoutNode *parent = Box_Parent(view, node);
            LayoutBox *style = parent ? Box_StyleBox(parent) : nullptr;
            if (style && style->record)
                LayoutBuildStandIns.start_marquee(view, Record_Node(style->record));
        }
        return 1;
    }
    default:
        return 1;
    }
}

// Entering a line container: placement, its lines, the change carried up.
// 1 done, 2 the slice ends, 3 failure.
int enter_lines(Walk &w, LayoutLineContainer *lines, bool resuming)
{
    LayoutView *view = w.view;
    LayoutTree *tree = w.tree;
    if (!resuming && !Block_PlaceLineContainer(view, lines))
        return 3;
    WalkRecord *walk = w.record;
    walk->not_ready = 0;
    walk->time_left = time_left(w);
    int32_t old_height = lines->height;
    LayoutNode *interrupted = tree->line_state.interrupted;
    if (!InlineLayout_Lines(view, lines, walk))
        return 3;
    if (w.timed && walk->not_ready) {
        w.budget = 0;
        return 2;
    }
    if (!Layout_PropagateChange(view, &lines->node, lines->height - old_height, walk->left, walk->right, 0,
                                walk->top, walk->bottom))
        return 3;
    if (w.timed && tree->line_state.interrupted) {
        if (tree->line_state.interrupted != interrupted)
            walk->changed = 1;
        w.budget = time_left(w);
        return 2;
    }
    lines->flags |= LINES_LAID_OUT;
    walk->changed = 1;
    return 1;
}

// A table that has no table layout, laid out as an empty box.
void empty_table(LayoutView *view, LayoutNode *table)
{
    BoxRect zero = {0, 0, 0, 0};
    Box_SetRect(table, &zero);
    LayoutNode *wrapper = Box_Parent(view, table);
    if (is_kind(wrapper, BOX_KIND_ELEMENT)) {
        LayoutBox &b = as_element(wrapper)->box;
        if (b.width < 0)
            b.width = 0;
        if (b.height < 0)
            b.height = 0;
    }
}

// The table slice of the timed walk for a table, a marquee or a block of
// the table pass: 1 go on, 2 the slice ends, 3 failure.
int table_slice(Walk &w, LayoutNode *node)
{
    if (!w.timed)
        return 1;
    if (w.tree->line_table && w.tree->line_table != node)
        return 1;
    int32_t deadline = w.budget < 0 || w.budget == INT32_MAX ? -1 : (int32_t)((uint32_t)w.start + (uint32_t)w.budget);
    int r = LayoutView_MeasureTableSlice(w.view, node, w.record, deadline);
    if (r == -2) {
        w.budget = 0;
        return 2;
    }
    return r == -6 ? 3 : 1;
}

// Entering a node. 1 go on, 2 the slice ends, 3 failure.
int enter(Walk &w, NodeWalkCursor *cursor, LayoutNode *node)
{
    LayoutView *view = w.view;
    LayoutTree *tree = w.tree;
    switch (Box_Kind(node)) {
    case BOX_KIND_BLOCK_FLOW: {
        auto *block = (LayoutBlockFlow *)node;
        if (!(block->mode & FLOW_BY_TABLE_PASS)) {
            if (!(view->flags & LAYOUT_TABLE_PASS))
                block->mode |= FLOW_ENTERED;
        } else if (w.timed) {
            int r = table_slice(w, node);
            if (r != 1)
                return r;
        }
        if (LayoutView_TrySkipBlock(view, block, cursor, w.record))
            return 1;
        (void)FloatBands_Reset(view, block);
        return 1;
    }
    case BOX_KIND_ELEMENT:
        return LayoutView_EnterElement(view, as_element(node)) ? 1 : 3;
    case BOX_KIND_TABLE: {
        int r = table_slice(w, node);
        if (r != 1)
            return r;
        if (!w.timed && node != w.table_root) {
            WalkCursor_SkipChildren(cursor);
            return LayoutView_LayoutTable(view, node, w.record) ? 1 : 3;
        }
        if (!ReflowTables.has_layout(view, node)) {
            // Without a table layout the table is an empty box.
            WalkCursor_SkipChildren(cursor);
            empty_table(view, node);
            return 1;
        }
        if (!ReflowTables.reflow(view, node, w.record))
            return 3;
        LayoutNode *wrapper = Box_Parent(view, node);
        if (wrapper && is_kind(wrapper, BOX_KIND_ELEMENT) && !Block_AlignTable(view, as_element(wrapper)))
            return 3;
        w.record->changed = 1;
        return 1;
    }
    case BOX_KIND_ROW:
        tree->line_state.float_marks[0] = tree->line_state.float_marks[1] = -1;
        return 1;
    case BOX_KIND_CELL: {
        auto *cell = (LayoutCellBox *)node;
        LayoutNode *table = Box_Parent(view, node);
        for (int i = 0; i < 2 && table; i++)
            table = Box_Parent(view, table);
        if ((cell->flags & 0x300) == 0x200 && table && is_kind(table, BOX_KIND_TABLE) &&
            (((LayoutTableBox *)table)->flags & 2)) {
            tree->line_flags |= LAYER_CELL_PASS;
            tree->line_state.cell_record = nullptr;
        }
        return 1;
    }
    case BOX_KIND_MARQUEE: {
        if (!w.timed && node != w.table_root) {
            WalkCursor_SkipChildren(cursor);
            return LayoutView_LayoutTable(view, node, w.record) ? 1 : 3;
        }
        return table_slice(w, node);
    }
    case BOX_KIND_LINE_CONTAINER: {
        WalkCursor_SkipChildren(cursor);
        return enter_lines(w, (LayoutLineContainer *)node, false);
    }
    default:
        return 1;
    }
}

// Leaving a node. 1 go on, 3 failure; *reenter when the walk must enter
// the node again (a pending table closed with its resume flag).
int leave(Walk &w, LayoutNode *node, bool *reenter)
{
    int r = is_kind(node, BOX_KIND_BLOCK_FLOW) ? leave_block(w, (LayoutBlockFlow *)node) : leave_other(w, node);
    if (r != 1)
        return r;
    uint32_t kind = Box_Kind(node);
    LayoutTree *tree = w.tree;
    if ((kind == BOX_KIND_BLOCK_FLOW || kind == BOX_KIND_TABLE || kind == BOX_KIND_MARQUEE) &&
        tree->line_table == node) {
        tree->line_table = nullptr;
        w.view->flags &= ~LAYOUT_TABLE_PASS;
        if (tree->line_flags & LAYER_TABLE_NEEDS_LAYOUT) {
            tree->line_flags &= ~LAYER_TABLE_NEEDS_LAYOUT;
            // A table that grew while it was laid out goes through the
            // restart search of its layer (marked for layout) when its
            // layout may wait, else it is laid out again at once.
            bool may_wait = kind == BOX_KIND_TABLE && tree->current_layer == Layout_TopLayer(w.view) &&
                            (tree->line_flags & LAYER_NEEDS_LAYOUT) && ReflowTables.put_off &&
                            ReflowTables.put_off(w.view, node, nullptr);
            *reenter = !may_wait;
        }
    }
    return 1;
}

// One walk over root from cursor. 1 done, 2 interrupted, 3 failure;
// *last is the node it entered or left last.
int walk_nodes(Walk &w, NodeWalkCursor *cursor, LayoutNode *root, LayoutNode **last)
{
    LayoutView *view = w.view;
    LayoutTree *tree = w.tree;
    NodeHeap *heap = Layout_Heap(view);
    if (!cursor->node && !NodeHeap_StartCursor(heap, root, cursor))
        return 1;
    for (;;) {
        LayoutNode *node;
        int direction;
        int r;
        if (w.timed && tree->line_state.interrupted) {
            // The line container whose lines ran out of time, entered again.
            auto *lines = (LayoutLineContainer *)tree->line_state.interrupted;
            tree->line_state.interrupted = nullptr;
            r = enter_lines(w, lines, true);
            node = &lines->node;
            *last = node;
            direction = 1;
        } else if (w.timed && tree->line_table && tree->line_state.table_cursor.node) {
            // The table whose measuring ran out of time, entered again.
            node = tree->line_table;
            *last = node;
            direction = 1;
            r = enter(w, cursor, node);
        } else {
            void *n;
            NodeHeap_WalkNext(cursor, heap, &n, &direction);
            node = (LayoutNode *)n;
            if (!node) {
                cursor->node = nullptr;
                return 1;
            }
            w.record->changed = 1;
            *last = node;
            if (direction == 1) {
                r = enter(w, cursor, node);
            } else {
                bool reenter = false;
                r = leave(w, node, &reenter);
                if (r == 1 && reenter) {
                    cursor->node = node;
                    cursor->direction = 1;
                    cursor->started = 0;
                }
            }
        }
        if (r == 3)
            return 3;
        if (node == root && direction == 0) {
            cursor->node = nullptr;
            return 1;
        }
        if (r == 2)
            return 2;
        // While the slice has time to spare the clock is read every
        // CLOCK_STRIDE nodes (reading it costs more than most nodes' own
        // steps), and after every table or marquee, whose steps may take long.
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_TABLE || kind == BOX_KIND_MARQUEE)
            w.unclocked = 0;
        if (w.timed && w.budget >= 0 && w.unclocked > 0) {
            w.unclocked--;
        } else if (w.timed && w.budget >= 0) {
            int32_t spent = elapsed(w.start);
            if (spent >= w.budget) {
                if (spent - w.budget > ReflowWorstOverrun)
                    ReflowWorstOverrun = spent - w.budget;
                w.budget = 0;
                return 2;
            }
            w.unclocked = w.budget - spent >= CLOCK_SPARE_MS ? CLOCK_STRIDE : 0;
        }
    }
}

// walk_nodes under a number of its own: the elements it enters hold back
// what they hand up until it leaves them or stops.
// Whether what a walk lays out from start on can move nothing before it:
// no box around start sizes itself from its content across (a float,
// inline block, table, cell or marquee does; content that follows can
// move or widen what it already holds).
bool only_later_moves(LayoutView *view, LayoutNode *start)
{
    for (LayoutNode *n = Box_Parent(view, start); n; n = Box_Parent(view, n)) {
        uint32_t kind = Box_Kind(n);
        if (kind == BOX_KIND_BLOCK_FLOW ? low_mode((LayoutBlockFlow *)n) != 0
                                        : kind != BOX_KIND_ELEMENT && kind != BOX_KIND_LAYER)
            return false;
    }
    return true;
}

// The walk starts lost: the next focus geometry update measures every item.
void lose_walk_starts(LayoutView *view, LayoutTree *tree)
{
    tree->walk_start_count = -1;
    if (view->page_view)
        view->page_view->focus_state.geometry_current = 0;
}

// Notes where a walk that no other walk holds starts for the focus
// geometry update: the line container a slice left unfinished and the
// cursor's node (the root when it has none). A walk of another layer than
// the top one leaves the starts unknown.
void note_walk_start(LayoutView *view, LayoutTree *tree, const NodeWalkCursor *cursor, LayoutNode *root)
{
    LayoutLayer *top = Layout_TopLayer(view);
    if (tree->walk_start_count < 0) {
        lose_walk_starts(view, tree);   // a walk outside a pass
        return;
    }
    if (!top || root != top->box) {
        lose_walk_starts(view, tree);
        return;
    }
    LayoutNode *starts[2] = {tree->line_state.interrupted, cursor->node ? (LayoutNode *)cursor->node : root};
    for (LayoutNode *s : starts) {
        if (!s)
            continue;
        if (tree->walk_start_count >= WALK_STARTS_MAX || !only_later_moves(view, s)) {
            lose_walk_starts(view, tree);
            return;
        }
        tree->walk_starts[tree->walk_start_count++] = s;
    }
}

// The trees of the walks running, the outermost first: a walk inside
// another of its tree (a table's, a marquee's) lays out only what that
// walk's start covers; one of another frame's tree starts its own.
constexpr int32_t WALK_NESTING_MAX = 16;
LayoutTree *walking[WALK_NESTING_MAX];
int32_t walk_depth = 0;

bool tree_walking(const LayoutTree *tree)
{
    for (int32_t i = 0; i < walk_depth && i < WALK_NESTING_MAX; i++)
        if (walking[i] == tree)
            return true;
    return false;
}

int run_walk(Walk &w, NodeWalkCursor *cursor, LayoutNode *root)
{
    if (walk_depth >= WALK_NESTING_MAX)
        lose_walk_starts(w.view, w.tree);
    else if (!tree_walking(w.tree))
        note_walk_start(w.view, w.tree, cursor, root);
    if (walk_depth < WALK_NESTING_MAX)
        walking[walk_depth] = w.tree;
    walk_depth++;
    const intptr_t outer = Layout_WalkStarts();
    // Going on inside the elements an earlier slice entered: the node at
    // the cursor is open too when it was entered, or is to be left next.
    auto *at = (LayoutNode *)cursor->node;
    const bool at_open = at && (cursor->started ? cursor->direction == 1 : cursor->direction == 0);
    Layout_WalkResumes(w.view, at && !at_open ? Box_Parent(w.view, at) : at, root);
    LayoutNode *last = nullptr;
    int r = walk_nodes(w, cursor, root, &last);
    walk_depth--;
    // A walk that finished left every element it entered.
    if (!Layout_WalkEnds(w.view, r == 1 ? nullptr : last, root, outer))
        r = 3;
    return r;
}

}  // namespace

void Reflow_ForgetWalkStart(LayoutView *view, LayoutNode *box)
{
    LayoutTree *tree = view && view->tree ? tree_of(view) : nullptr;
    if (!tree || tree->walk_start_count <= 0)
        return;
    for (int32_t i = 0; i < tree->walk_start_count && i < WALK_STARTS_MAX; i++)
        if (tree->walk_starts[i] == box) {
            lose_walk_starts(view, tree);
            return;
        }
}

int LayoutView_WalkLayerTimed(LayoutView *view, NodeWalkCursor *cursor, LayoutNode *root, WalkRecord *walk,
                              int32_t *budget)
{
    Walk w{view, tree_of(view), walk, true, now_ms(), *budget};
    if (!root) {
        cursor->node = nullptr;
        return 1;
    }
    int r = run_walk(w, cursor, root);
    if (r == 1) {
        int32_t left = *budget < 0 ? *budget : *budget - (elapsed(w.start));
        *budget = left < 0 ? 0 : left;
    } else if (r == 2) {
        *budget = w.budget > 0 ? w.budget : 0;
    }
    return r;
}

int LayoutView_WalkLayer(LayoutView *view, LayoutNode *root, WalkRecord *walk)
{
    LayoutTree *tree = tree_of(view);
    Walk w{view, tree, walk, false, 0, -1};
    NodeWalkCursor cursor = tree->line_state.restart_at;
    if (!tree->line_state.restart)
        cursor.node = nullptr;
    int r = root ? run_walk(w, &cursor, root) : 1;
    tree->line_state.restart_at = cursor;
    tree->line_state.restart = (LayoutNode *)cursor.node;
    return r == 1 ? 1 : 0;
}

int Reflow_LayoutTableSubtree(LayoutView *view, LayoutNode *table, WalkRecord *walk)
{
    Walk w{view, tree_of(view), walk, false, 0, -1};
    w.table_root = table;
    NodeWalkCursor cursor{};
    int r = run_walk(w, &cursor, table);
    return r == 1 ? 1 : 0;
}

int LayoutView_LayoutLayer(LayoutView *view, LayoutLayer *layer, WalkRecord *walk)
{
    LayoutTree *tree = tree_of(view);
    load_state(view, layer);
    tree->line_flags &= ~LAYER_TABLE_NEEDS_LAYOUT;
    tree->line_state.restart = nullptr;
    tree->line_state.restart_at = NodeWalkCursor{};
    tree->line_state.table_cursor = NodeWalkCursor{};
    close_pending_table(view, &tree->line_flags, &tree->line_table);
    tree->line_state.interrupted = nullptr;
    tree->line_state.kept_block = nullptr;
    if (tree->line_flags & LAYER_NEEDS_LAYOUT)
        tree->dirty_layers--;
    tree->line_flags &= ~(LAYER_DIRTY_FROM_HEIGHT | LAYER_RELAYOUT_ALL | LAYER_NEEDS_LAYOUT);
    tree->line_state.dirty_height = INT32_MAX;
    int r;
    do {
        walk->not_ready = 0;
        r = LayoutView_WalkLayer(view, layer->box, walk);
    } while (r && walk->not_ready);
    store_state(view);
    return r;
}

int LayoutView_Relayout(LayoutView *view, LayoutNode *root, WalkRecord *walk)
{
    if (!root || walk->state == 1)
        return 1;
    Viewport *vp = viewport_of(view);
    int32_t sx = vp ? vp->scroll_x : 0, sy = vp ? vp->scroll_y : 0;
    if (vp)
        vp->scroll_x = vp->scroll_y = 0;
    EntryExtents_DropAll(tree_of(view));
    bool ok = true;
    for_each_layer(view, root, [&](LayoutLayer *layer) {
        ok = LayoutView_LayoutLayer(view, layer, walk) != 0;
        return ok;
    });
    LayoutView_ComputeExtent(view);
    if (vp)
        (void)Viewport_ClampScroll(vp, sx, sy);
    DocumentFrame *frame = view->frame;
    if (!(frame && frame->window && (frame->window->state_flags & WINDOW_NO_VIEW_UPDATES)))
        finish_view(view, 1);
    return ok ? 1 : 0;
}

void LayoutView_ResetLineData(LayoutView *view, LayoutNode *root)
{
    EntryExtents_DropAll(tree_of(view));
    for_each_layer(view, root, [&](LayoutLayer *layer) {
        layer->walk.restart = nullptr;
        layer->walk.restart_at = NodeWalkCursor{};
        layer->walk.table_cursor = NodeWalkCursor{};
        close_pending_table(view, &layer->flags, &layer->table);
        layer->walk.interrupted = nullptr;
        layer->walk.kept_block = nullptr;
        return true;
    });
}

// ---------------------------------------------------------------- dirty marks

int LayoutView_MarkLinesDirty(LayoutView *view, RecordNode *record)
{
    LayoutNode *box = nullptr;
    for (LayoutNode *n = record ? &record->node : nullptr; n && !box; n = Box_Parent(view, n)) {
        box = Box_OfRecord(view, n);
        if (box && is_kind(box, BOX_KIND_INLINE) && !((LayoutInlineBox *)box)->item)
            box = nullptr;
    }
    // The root record stands for the whole page: its element box is in the
    // top layer, which a change of the root's style lays out again.
    LayoutTree *tree = tree_of(view);
    if (!box && record && tree && record == tree->root_record)
        box = Box_NodeOf(record->record.box);
    LayoutLayer *layer = nullptr;
    for (LayoutNode *n = box; n; n = Box_Parent(view, n)) {
        if (is_kind(n, BOX_KIND_BLOCK_FLOW))
            Box_ClearFlowMode(view, (LayoutBlockFlow *)n, FLOW_LAYOUT_STATE);
        else if (is_kind(n, BOX_KIND_LAYER)) {
            layer = (LayoutLayer *)n;
            break;
        }
    }
    if (layer) {
        for_each_layer(view, &layer->node, [&](LayoutLayer *l) {
            l->flags |= LAYER_RELAYOUT_ALL;
            if (l == tree->current_layer)
                tree->line_flags |= LAYER_RELAYOUT_ALL;
            return true;
        });
    }
    view->flags = (view->flags | LAYOUT_BOXES_STALE) & ~(uint32_t)LAYOUT_SCRIPT_LAYOUT_RAN;
    if (view->viewport)
        view->viewport->flags |= VP_REFLOW_UNFINISHED;
    return 1;
}

void Layout_MarkLineDirty(LayoutView *view, LayoutNode *box, int32_t height)
{
    bool first = true;
    LayoutLayer *layer = nullptr;
    for (LayoutNode *n = box; n; n = Box_Parent(view, n)) {
        uint32_t kind = Box_Kind(n);
        if (kind == BOX_KIND_LAYER) {
            layer = (LayoutLayer *)n;
            break;
        }
        if (kind == BOX_KIND_BLOCK_FLOW) {
            Box_ClearFlowMode(view, (LayoutBlockFlow *)n, FLOW_LAYOUT_STATE);
        } else if (kind == BOX_KIND_ELEMENT) {
            auto *e = as_element(n);
            Layout_ForgetChildrenBottom(e);
            if ((first || (e->flags & ELEMENT_SIZE_FOLLOWS_CONTENT)) && (e->flags & ELEMENT_LAID_OUT)) {
                e->flags &= ~ELEMENT_LAID_OUT;
                Layer_NoteChange(view, n);
            }
            first = false;
        } else if (kind == BOX_KIND_LINE_CONTAINER && first) {
            ((LayoutLineContainer *)n)->flags &= ~LINES_LAID_OUT;
            Layer_NoteChange(view, n);
            first = false;
        }
    }
    if (layer) {
        LayoutTree *tree = tree_of(view);
        layer->flags |= LAYER_DIRTY_FROM_HEIGHT;
        if (height < layer->walk.dirty_height)
            layer->walk.dirty_height = height;
        if (layer == tree->current_layer) {
            tree->line_flags |= LAYER_DIRTY_FROM_HEIGHT;
            if (height < tree->line_state.dirty_height)
                tree->line_state.dirty_height = height;
        }
    }
    view->flags = (view->flags | LAYOUT_BOXES_STALE) & ~(uint32_t)LAYOUT_SCRIPT_LAYOUT_RAN;
    if (view->viewport)
        view->viewport->flags |= VP_REFLOW_UNFINISHED;
}

// ---------------------------------------------------------------- containing metrics

void Layout_ContainingMetrics(LayoutView *view, LayoutNode *box, LayoutElementBox *element,
                              ContainingMetrics *metrics, ContainingEdges *edges)
{
    (void)box;
    *metrics = ContainingMetrics{-1, 0, 0};
    *edges = ContainingEdges{};
    edges->maximum = INT32_MAX;
    if (!element)
        return;
    uint32_t code = element->box.construction;
    LayoutRecord *record = element->box.record;
    int32_t rc = record ? record->code : RECORD_CODE_NONE;
    switch (code) {
    case CONSTRUCT_ROOT:
        if (view->viewport)
            metrics->width = Viewport_GetWidth(view->viewport);
        return;
    case CONSTRUCT_TABLE:
        if (record) {
            metrics->width = element->box.width;
            metrics->x = element->box.x;
            metrics->y = element->box.y;
        }
        return;
    default:
        break;
    }
    bool ask = false;
    if (code == CONSTRUCT_BLOCK || code == CONSTRUCT_MARQUEE || code == CONSTRUCT_SCROLL)
        ask = rc != 10 && rc != 24 && rc != 28 && rc != 32 && rc != 36;
    else if (code == CONSTRUCT_INLINE_BLOCK)
        ask = rc != 12;
    else if (code == CONSTRUCT_LEFT_FLOAT || code == CONSTRUCT_RIGHT_FLOAT)
        ask = !(element->flags & ELEMENT_SIZE_FOLLOWS_CONTENT) && rc == RECORD_CODE_FLOAT;
    if (ask && record && element->box.parent) {
        // The containing block's content width, from the box above.
        LayoutBox *containing = element->box.parent;
        metrics->width = containing->width;
    }
}

// ---------------------------------------------------------------- the frame's services

namespace {

// A new document: the marquee records of the last one go with its records.
int init_view(LayoutView *view)
{
    Layout_ReleaseTimedLists(view);
    return LayoutView_Init(view);
}
void term_view(LayoutView *view)
{
    Layout_ReleaseTimedLists(view);
    LayoutView_Release(view);
}
uint32_t reflow_view(LayoutView *view) { return Layout_Tree(view) ? LayoutView_Reflow(view) : REFLOW_FINISHED; }
void relayout_view(LayoutView *view)
{
    if (!Layout_Tree(view))
        return;
    WalkRecord walk = {};
    (void)LayoutView_Relayout(view, (LayoutNode *)view->root_box, &walk);
}
void extent_of_view(LayoutView *view)
{
    if (Layout_Tree(view))
        (void)LayoutView_ComputeExtent(view);
}

LayoutOps frame_ops()
{
    LayoutOps ops = {};
    ops.init = init_view;
    ops.term = term_view;
    ops.reflow = reflow_view;
    ops.finish_load = LayoutView_FinishLoad;
    ops.relayout = relayout_view;
    ops.compute_extent = extent_of_view;
    ops.paint = Layout_PaintDamage;
    ops.paint_view = Layout_PaintView;
    ops.release_images = LayoutView_ReleaseImages;
    ops.handle_input = PageEvent_HandleInput;
    // Focus items.
    ops.focus_count = FocusOps_Count;
    ops.focus_item = FocusOps_Item;
    ops.focus_index = FocusOps_Index;
    ops.item_kind = FocusOps_ItemKind;
    ops.tab_index = FocusOps_TabIndex;
    ops.element_rect = FocusOps_ElementRect;
    ops.is_activatable = FocusOps_IsActivatable;
    ops.is_visible = FocusOps_IsVisible;
    ops.choose_initial_focus = FocusOps_ChooseInitialFocus;
    ops.restore_focus = FocusOps_RestoreFocus;
    // The element a URL's fragment names.
    ops.find_fragment = Layout_FindFragment;
    ops.element_y = Layout_ElementDocumentY;
    ops.fragment_focus = Layout_FragmentFocus;
    ops.update_geometry = ViewTimers_UpdateGeometry;
    ops.visible_changed = ViewTimers_VisibleChanged;
    ops.navigate = FocusNav_Navigate;
    // The page events of the core's focus moves.
    ops.post_event = FocusNotice_PostEvent;
    ops.hover = FocusNotice_Hover;
    ops.post_control_click = FocusNotice_ControlClick;
    // Child frames: the view's new size and a child frame's new content size.
    ops.recheck_replaced = LayoutView_RecheckReplaced;
    ops.move_frame_box = LayoutView_MoveFrameBox;
    ops.frame_element_rect = LayoutView_FrameElementRect;
    ops.reset_controls = LayoutView_ResetControls;
    // Form controls: element handling's tree.
    LayoutForms_FillOps(&ops);
    return ops;
}

}  // namespace

const LayoutOps LayoutFrameOps = frame_ops();
