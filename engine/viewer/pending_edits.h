// pending_edits.h: tree edits of a shown document, queued and drained by
// the viewer, and the teardown of what the viewer made for the nodes an
// edit takes away.
//
// The viewer never edits the tree at once. A checking hook refuses an edit
// while the viewer is busy (-2: the caller retries later), lets the
// document check it, and appends a PendingEdit to the queue (an IdTree
// whose root's children are the entries, oldest first). The viewer's step
// drains the queue in time slices: each entry tears down the presentation
// of the nodes it moves or removes (a budgeted, resumable teardown walk),
// lets the document link or unlink them, and has the new nodes presented,
// either by rewinding the main walks (the edit lies ahead of what is
// shown) or by running the walks of the secondary state over the new nodes
// only (it lies behind). While an edit is queued, scripts that touch its
// nodes are told to wait (Viewer_IsNodePending, Viewer_IsNodeNotReady).
//
// Hook answers: 0 done, -2 busy, -6 the viewer has failed or memory ran
// out; other negative codes are the document's refusal, passed on.
//
//   PageDoc_InsertBefore(pd, parent, reference, first, last, origin);
//       -> Viewer_InsertNodes: checks, queues kind EDIT_INSERT
//   ... the viewer's step: Viewer_DrainPending(viewer) until the queue is empty
#pragma once

#include <cstdint>

#include "engine/core/heap_record.h"
#include "engine/viewer/viewer.h"

// ---- The queue's entries

enum : uint32_t {
    EDIT_INSERT = 0,     // insert a sibling range
    EDIT_REPLACE = 1,    // insert a range and remove another
    EDIT_FRAGMENT = 2,   // place a range by placement mode (becomes EDIT_REPLACE when drained)
    EDIT_REMOVE = 3,     // remove a sibling range
    EDIT_REBUILD = 4,    // rebuild the presentation of one element
};
// Entry flags.
enum : uint32_t {
    EDIT_INSERTED_OPTIONS = 2,    // the teardown of the inserted range met an option or select
    EDIT_REMOVED_OPTIONS = 4,     // the same for the removed range
    EDIT_APPLY_SETTINGS = 8,      // re-apply the frame's settings
    EDIT_RESET_STYLE = 16,        // reset the frame's style context
    EDIT_TREE_UPDATED = 0x100,    // the document linked and unlinked the nodes (a retry only presents)
};
// Entry states: new, tearing down the inserted range, the removed range, torn down.
enum : uint32_t {
    EDIT_NEW = 0, EDIT_STARTED = 1, EDIT_TEARING_INSERTED = 2, EDIT_TEARING_REMOVED = 3, EDIT_TORN_DOWN = 4,
};
// Rebuild request mode bits.
enum : uint32_t { REBUILD_APPLY_SETTINGS = 1, REBUILD_RESET_STYLE = 2 };
// Placement modes (the low four bits; other values act as PLACE_INNER).
enum : uint32_t {
    PLACE_INNER = 0,         // replace the target's content
    PLACE_OUTER = 1,         // replace the target
    PLACE_BEFORE = 2,        // before the target
    PLACE_AT_START = 3,      // as the target's first children
    PLACE_AT_END = 4,        // as its last children, before those still being built
    PLACE_AFTER = 5,         // after the target
    PLACE_MODE_MASK = 0xf,
};
// The precedence of the rule that suppresses the display while a style
// context reset is queued.
enum : uint32_t { SUPPRESS_RULE_PRECEDENCE = 0x71ffffff };

struct PendingEdit {
    uint32_t kind;            // EDIT_*
    uint32_t placement;       // EDIT_FRAGMENT: PLACE_*
    uint32_t flags;           // EDIT_* flags
    uint32_t state;           // EDIT_NEW .. EDIT_TORN_DOWN
    void *parent;             // where the range goes (EDIT_FRAGMENT: the target)
    void *reference;          // the range goes before it; null appends
    void *fragment_root;      // EDIT_FRAGMENT: the parsed nodes' container, freed after placing; or null
    void *first, *last;       // the inserted range (EDIT_REBUILD: the element twice)
    void *first_removed, *last_removed;
    void *insertion_origin;   // the inserted range's parent when processed (its old place)
    void *removal_parent;     // the removed range's parent when processed
    void *requester;          // the script context that assigned a fragment, or null
    OriginRecord origin;
};

// ---- The queue

// 1 with the queue's tree and root made, 0 out of memory (nothing left).
int Viewer_InitPending(DocumentViewer *viewer);
// Frees every entry and the queue.
void Viewer_FreePending(DocumentViewer *viewer);
// Frees every entry unprocessed; the queue stays (allocates nothing).
void Viewer_DropPending(DocumentViewer *viewer);
// Entries queued.
int32_t Viewer_PendingCount(DocumentViewer *viewer);
// 1 while the viewer cannot take an edit: a teardown walk is set, the
// secondary state is current, the document is placing parsed markup, or
// the queue is not empty.
int Viewer_IsBusy(DocumentViewer *viewer);

// ---- The checking hooks (the tree-edit slots of the handler record)

int32_t Viewer_InsertNodes(DocumentViewer *viewer, void *parent, void *reference, void *first, void *last,
                           const OriginRecord *origin);
int32_t Viewer_ReplaceNodes(DocumentViewer *viewer, void *parent, void *first, void *last, void *old_child,
                            const OriginRecord *origin);
// The parsed fragment under root goes to target by mode; queued even while
// busy (the fragment's own parse keeps the document busy) and when empty.
int32_t Viewer_FragmentParsed(DocumentViewer *viewer, void *target, uint32_t mode, void *root, void *requester,
                              const OriginRecord *origin);
// Places the existing range first..last by mode relative to target.
int32_t Viewer_PlaceNodes(DocumentViewer *viewer, void *target, uint32_t mode, void *first, void *last,
                          const OriginRecord *origin);
int32_t Viewer_RemoveNodes(DocumentViewer *viewer, void *parent, void *first, void *last,
                           const OriginRecord *origin);
// Element (null: the html element), REBUILD_* bits: queued, or merged into
// an unstarted request for the same element.
int32_t Viewer_RequestRebuild(DocumentViewer *viewer, void *element, uint32_t mode);

// ---- Queries

// 1 when the node is related to a queued edit (rebuild requests skipped when asked).
int Viewer_IsNodeQueued(DocumentViewer *viewer, void *node, bool skip_rebuilds);
int Viewer_IsNodePending(DocumentViewer *viewer, void *node);
// 1 when the node's presentation is not ready for layout queries.
int Viewer_IsNodeNotReady(DocumentViewer *viewer, void *node);
// 0 or -2 (an ancestor's presentation is still to come).
int32_t Viewer_AncestorPresentation(DocumentViewer *viewer, void *element);
// 1 when a queued edit was requested by the script context.
int Viewer_HasEditsOf(DocumentViewer *viewer, void *requester);

// ---- Draining

// 0 (the queue is empty, or the secondary state was started), -2 (the
// budget ran out in a teardown walk), -6 (applying an entry's flags failed).
int32_t Viewer_DrainPending(DocumentViewer *viewer);
// The secondary state's box cursor left its end node: 1 when more edits
// are queued, 0 when none, -6 out of memory.
int Viewer_FinishInsertWalk(DocumentViewer *viewer);
// Presents first..last (under a parent already shown) by the secondary state.
int Viewer_StartInsertWalk(DocumentViewer *viewer, void *first, void *last, void *insertion_origin,
                           uint32_t option_flag, const OriginRecord *origin);
// The nearest following sibling of node that has a layout record, or the
// parent's generated after-content record; null when none.
LayoutNode *Viewer_NextPresentedSibling(DocumentViewer *viewer, void *node);
// Where the secondary state's box walk builds a node of the inserted range:
// before the first presented box that follows the range (a node directly
// under the range's parent also takes the following record); empty
// outside the insert walk.
InsertHint Viewer_InsertWalkHint(DocumentViewer *viewer, void *node);
// Moves the state's cursors at or after (node, direction) to just before
// that position: before an enter position, the previous sibling's leave
// (else the parent's enter); before a leave position, the last child's
// leave (else the node's own enter), so that an append rewinds no further
// than the parent's end and its earlier children keep their boxes.
void ViewerState_RewindBefore(DocumentViewer *viewer, ViewerState *state, void *node, uint32_t direction,
                              void *context);
// The walks' context bits of a position under node.
uint32_t Viewer_ContextFlags(DocumentViewer *viewer, void *node);
// The engine rule that hides everything until the style context is reset: 1, or 0.
int Viewer_SuppressDisplay(DocumentViewer *viewer);
// EDIT_APPLY_SETTINGS and EDIT_RESET_STYLE: 0, or -6.
int32_t Viewer_ApplyEditFlags(DocumentViewer *viewer, uint32_t flags);
// The builder frees the nodes after (node, direction): the presentation
// after that position is undone (flags: TRUNCATE_KEEP_BEGUN of
// page_document.h, the begin phase need not run again).
int32_t Viewer_TreeTruncated(DocumentViewer *viewer, uint32_t flags, void *node, uint32_t direction);

// ---- Teardown (element_teardown.cpp)

// Sets the state's teardown walk over first..last under parent.
void Viewer_StartTeardownWalk(DocumentViewer *viewer, ViewerState *state, void *parent, void *first, void *last);
// Runs it: 0 done (the walk cleared), -2 the budget (ms, negative: none) ran out.
int32_t Viewer_RunTeardownWalk(DocumentViewer *viewer, ViewerState *state, int32_t budget);
// Takes one element's presentation apart (its records go; the element keeps
// its form control and frame records).
void Viewer_TeardownElement(DocumentViewer *viewer, ViewerState *state, void *parent, void *element);
// Generated content of a record: GENERATED_BEFORE or GENERATED_AFTER.
enum : int32_t { GENERATED_AFTER = 7, GENERATED_BEFORE = 8 };
void Viewer_RemoveGeneratedContent(DocumentViewer *viewer, int32_t which, RecordNode *record);
// The document's node hooks.
int32_t Viewer_NodesAdded(DocumentViewer *viewer, void *parent, void *reference, void *node);
int32_t Viewer_NodeDetached(DocumentViewer *viewer, void *node);
int32_t Viewer_NodeFreed(DocumentViewer *viewer, void *node);
// Option texts (with flag) and lines around node.
void Viewer_RefreshOptions(DocumentViewer *viewer, void *node, uint32_t flag);
// Renumbers the list around node (outer: and the lists around it) up to the presented point.
void Viewer_RenumberLists(DocumentViewer *viewer, void *node, bool outer);
// Image uses and resources released by a settings change mask (bit 0 images, bit 1 plug-ins).
void Viewer_ReleaseViewImages(DocumentViewer *viewer, uint32_t mask);
enum : uint32_t { RELEASE_IMAGES = 1, RELEASE_PLUGINS = 2 };

// ---- The page maker record of a frame's viewer

// Fills the record's slots with the viewer's hooks (handler: the viewer).
void Viewer_FillPageMaker(DocumentViewer *viewer, PageMaker *maker);

// ---- A control measured again after a change (control: its
// FormControlRecord; control_boxes.cpp)
// Asks the widget for its size again: 1 when it changed and the style
// leaves the width or the height to the widget (the widget then takes the
// new size); with both fixed the widget keeps its size and the answer is 0.
int FormControl_MeasureStyled(DocumentViewer *viewer, intptr_t control);
// The control's box follows its widget: its style steps run again and its
// lines are laid out again from its line.
void FormControl_MarkLayoutDirty(DocumentViewer *viewer, intptr_t control);

// ---- Plug-in calls of teardown and release; the defaults do nothing
// until plug-in instances fill them.
struct TeardownPluginCalls {
    void (*hide_window)(DocumentViewer *viewer, intptr_t holder);
    void (*close_holder)(DocumentViewer *viewer, intptr_t holder);
    void (*destroy_frame_instances)(DocumentViewer *viewer);
};
extern TeardownPluginCalls ViewerTeardownPlugins;
