// reflow.h: the time-sliced layout of a layout view, layer by layer.
//
// Every layer (kind 3) keeps where its layout resumes: its flags word
// (LAYER_*), its pending table and its LayerWalkState. While a layer is
// laid out the view works on a copy of them in the tree (line_flags,
// line_table, line_state: the line state) and writes it back afterwards.
// LayoutView_Reflow finds the layers that need layout, undoes what lies
// after each one's restart point and walks it in document order within the
// slice budget of the layout settings (word 19 while the dirty part is
// visible, word 20 below it); the walks enter and leave blocks, element
// boxes, tables and line containers and run the placement and size steps
// of block_flow.h and layout_geometry.h.
//
//   uint32_t r = LayoutView_Reflow(view);        // the viewport's step
//   if (r & REFLOW_FINISHED) ... laid out ...
//   LayoutView_MarkLinesDirty(view, record);     // a style change
//
// Results: the walks answer 1 done, 2 interrupted (the budget ran out), 3
// failure (out of memory); the other operations 1, or 0 on failure.
#pragma once

#include <cstdint>

#include "engine/layout/block_flow.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"

// Layer flags (LayoutLayer::flags and the line state's line_flags), beside
// LAYER_NEEDS_LAYOUT (8: counted in the view's count of layers in
// progress) and LAYER_TABLE_NEEDS_LAYOUT (16: resume at the pending table).
enum : uint32_t {
    LAYER_CELL_PASS = 1,          // a table cell pass is active
    LAYER_DIRTY_FROM_HEIGHT = 2,  // lines are dirty from the dirty height
    LAYER_RELAYOUT_ALL = 4,       // lay out again from the start
    LAYER_TABLE_PUT_OFF = 32,     // a growing table's layout waits for the load's end
    LAYER_ITEM_CHANGED = 64,      // content came into the sized item its walk is inside
};
// Layout view flag of the driver (LayoutView::flags; LAYOUT_TABLE_PASS:
// a table's measuring pass is open).
enum : uint32_t { LAYOUT_HELD = 0x200 };

// Block flow mode bits of layout (LayoutBlockFlow::mode beside FLOW_*).
enum : uint32_t {
    FLOW_POSITIONED_RESTART = 16, // an absolutely positioned flow laid out from its layer's start
    FLOW_TABLE_LAID_OUT = 64,     // a cell or caption flow its table has laid out
    FLOW_MEASURED = 0x80,         // measured by a table pass
    FLOW_ENTERED = 0x100,         // entered by the current walk
    FLOW_CLEAN = 0x200,           // laid out with unchanged inputs
    FLOW_REWRAP = 0x400,          // to be wrapped again
    FLOW_CLEAN_FIELD = 0x600,
    FLOW_BY_TABLE_PASS = 0x800,   // laid out by a table pass
};
// Low mode values (mode & FLOW_MODE_LOW) of table flows.
enum : uint32_t { FLOW_LOW_MARQUEE = 5, FLOW_LOW_CELL = 6, FLOW_LOW_CAPTION = 7 };

// Float placeholder flag (LayoutFloatPlaceholder::zero): its float is placed.
enum : uint32_t { FLOAT_PLACED = 1 };

// The walk record a caller hands through a walk to the line layout.
struct WalkRecord {
    int32_t state;        // 1: a timed walk is running (LayoutView_Relayout then does nothing)
    int32_t left, right;  // extents of the lines just laid out, in their container's parent
    int32_t top, bottom;
    int32_t time_left;    // ms the line layout may use (-1 no limit, 0 one line)
    int32_t changed;      // the walk laid out something
    int32_t not_ready;    // an item of a line is not ready: end the slice / walk again
};

// The containing-block metrics that table layout asks for.
struct ContainingMetrics {
    int32_t width;        // -1 none
    int32_t x, y;         // offsets
};
struct ContainingEdges {
    int32_t maximum;      // INT32_MAX none
    int32_t words[7];
};

// Skips the children of the node the cursor has just entered; the walk
// meets the node's leaving next.
inline void WalkCursor_SkipChildren(NodeWalkCursor *cursor)
{
    cursor->direction = 0;
    cursor->started = 0;
}

// ---- The driver

// REFLOW_FINISHED when everything is laid out, 0 when more is to do (or
// it failed and the earlier layout stays).
// A box about to be freed: a walk start the running pass keeps for the
// focus geometry update (LayoutTree::walk_starts) is dropped with the
// others, and the next update measures every item.
void Reflow_ForgetWalkStart(LayoutView *view, LayoutNode *box);
uint32_t LayoutView_Reflow(LayoutView *view);
// The document has finished loading: flag LAYOUT_LOAD_FINISHED, and
// LAYOUT_DONE with the frame's view mode applied when no layer waits for
// layout. Unless the window takes no view updates, a waiting scroll
// position is applied; when one moved the view, the controls, scroll bars,
// picture and extent are brought up to date. 0 when no waiting scroll
// moved the view, else 1.
int LayoutView_FinishLoad(LayoutView *view);
// 0, 1 layout has ended, 3 failure; *cursor gets the next layer or null.
int LayoutView_NextDirtyLayer(LayoutView *view, LayoutLayer **cursor);
// Where the layer's layout must start again, or null when nothing waits.
// The search of the top layer goes on from where the last one ended
// (LayoutTree::scan_resume) while nothing before that point changed.
LayoutNode *Layer_FindRestart(LayoutView *view, LayoutLayer *layer);
// Undoes the layout of the blocks above node up to stop (null: the top):
// clean flags cleared, float bands rebuilt up to node. 1, or 0.
int LayoutView_Rewind(LayoutView *view, LayoutNode *stop, LayoutNode *node);
// *budget: ms (negative: none); what is left on return.
int LayoutView_WalkLayerTimed(LayoutView *view, NodeWalkCursor *cursor, LayoutNode *root, WalkRecord *walk,
                              int32_t *budget);
// The same walk without a budget: 1, or 0.
int LayoutView_WalkLayer(LayoutView *view, LayoutNode *root, WalkRecord *walk);
int LayoutView_LayoutLayer(LayoutView *view, LayoutLayer *layer, WalkRecord *walk);
// Lays out every layer of the subtree at once. 1, or 0.
int LayoutView_Relayout(LayoutView *view, LayoutNode *root, WalkRecord *walk);
void LayoutView_ResetLineData(LayoutView *view, LayoutNode *root);

// ---- Dirty marks

int LayoutView_MarkLinesDirty(LayoutView *view, RecordNode *record);
void Layout_MarkLineDirty(LayoutView *view, LayoutNode *box, int32_t height);

void Layout_ContainingMetrics(LayoutView *view, LayoutNode *box, LayoutElementBox *element,
                              ContainingMetrics *metrics, ContainingEdges *edges);

// ---- Walk steps at blocks, element boxes and tables

// A positioned box's flow takes the position the box's style step solved
// and the box sits at its margins inside it, as layout leaves them after
// the step; a restyle without layout calls it too. 1, or 0 when the box
// is not the content of an absolute or fixed flow (nothing changes).
int Layout_PlacePositionedBox(LayoutView *view, LayoutElementBox *box);

int LayoutView_TrySkipBlock(LayoutView *view, LayoutBlockFlow *block, NodeWalkCursor *cursor, WalkRecord *walk);
int LayoutView_CheckKeepBlock(LayoutView *view, LayoutBlockFlow *block);
void LayoutView_MarkRewrap(LayoutView *view, LayoutNode *stop, LayoutElementBox *box);
int LayoutView_FinishBlock(LayoutView *view, LayoutBlockFlow *block);
int LayoutView_EnterElement(LayoutView *view, LayoutElementBox *box);
int LayoutView_LeaveElement(LayoutView *view, LayoutElementBox *box);
void LayoutView_DropTableWalk(LayoutView *view, LayoutNode *root);
// limit_ms negative: none. 1 done or interrupted (the cursor keeps the place), 0 failure.
int LayoutView_MeasureTables(LayoutView *view, NodeWalkCursor *cursor, LayoutNode *root, WalkRecord *walk,
                             int32_t limit_ms);
// deadline: engine time, -1 none. 0 measured (or another table is
// pending), -2 the time ran out, -6 failure.
int LayoutView_MeasureTableSlice(LayoutView *view, LayoutNode *table, WalkRecord *walk, int32_t deadline);
int LayoutView_LayoutTable(LayoutView *view, LayoutNode *table, WalkRecord *walk);
// The untimed walk over a table whose grid is measured. 1, or 0.
int Reflow_LayoutTableSubtree(LayoutView *view, LayoutNode *table, WalkRecord *walk);

// ---- Line layout and table layout, as the walks call them

// Lays out the lines of a line container: 1, or 0 out of memory. Sets
// walk->not_ready or leaves the view's interrupted line to stop early.
int InlineLayout_Lines(LayoutView *view, LayoutLineContainer *container, WalkRecord *walk);

// The table work of the walks. A table has a table layout only once its
// grid is built; without one the walks pass it over as an empty box.
struct ReflowTableCalls {
    int (*has_layout)(LayoutView *view, LayoutNode *table);
    int (*preferred_widths)(LayoutView *view, LayoutBlockFlow *block);          // 1, 0
    int (*build)(LayoutView *view, LayoutNode *table);                           // 1, 0
    void (*free)(LayoutView *view, LayoutNode *table);
    int (*reflow)(LayoutView *view, LayoutNode *table, WalkRecord *walk);         // 1, 0
    int (*place_rows)(LayoutView *view, LayoutNode *table);                      // 1, 0
    int (*measure_marquee)(LayoutView *view, LayoutNode *marquee);               // 1, 0
    // 1 when the table's layout may wait while the document loads (stopped:
    // the first box in it not laid out), else 0.
    int (*put_off)(LayoutView *view, LayoutNode *table, LayoutNode *stopped);
};
// Defaults in walk_steps.cpp; TableLayout_InstallReflowCalls (table_driver.cpp) fills the table calls.
extern ReflowTableCalls ReflowTables;

// Kept for tests and benches: blocks skipped as clean, the budget of the
// last slice (ms) and the largest overrun of a slice past its budget (ms).
extern int64_t ReflowSkippedBlocks;
// Restart searches that let a growing table's layout wait.
extern int64_t ReflowTablesPutOff;
// Rewinds that built a flow's float bands again from its first float.
extern int64_t ReflowBandsBuilt;
extern int32_t ReflowLastBudget;
extern int32_t ReflowWorstOverrun;

// The frame class's layout services over these operations (init, term,
// reflow, relayout, compute_extent, finish_load).
extern const LayoutOps LayoutFrameOps;

// Calls fn(node, entering) over root's subtree; fn answers 2 to skip the
// children of the node entered, 0 to stop.
template <typename Fn> void Layout_WalkSubtree(LayoutView *view, LayoutNode *root, Fn fn)
{
    NodeHeap *heap = Layout_Heap(view);
    NodeWalkCursor c;
    if (!root || !NodeHeap_StartCursor(heap, root, &c))
        return;
    void *node;
    int direction;
    for (;;) {
        NodeHeap_WalkNext(&c, heap, &node, &direction);
        if (!node)
            return;
        int r = fn((LayoutNode *)node, direction == 1);
        if (r == 0)
            return;
        if (r == 2 && direction == 1)
            c.direction = 0;
        if (node == root && direction == 0)
            return;
    }
}
