// interaction.h: the records of a page's interaction and the operations
// that several interaction files call.
//
// Every user action on a page (a tap, a key, a hover or focus change), every
// finished load and every event a script makes becomes a PageEvent queued
// in the PageView of its frame and dispatched later, in order, from the
// view's step (page_events.cpp). Dispatch walks the target's ancestors in
// the three DOM phases and hands the event to the NodeData records hung
// under each element's FocusItem (node_data.cpp). FocusItems keep the
// focus state, geometry and item orders of a frame (focus_items.cpp).
// Input reaches a frame as an InputEvent (engine/core/layout_view.h); the
// pointer and key road turns it into page events and runs the default
// actions (page_input.cpp); the host's side of input, its handler table
// and the widget entries are in input_events.cpp.
//
// Element records are the layout's RecordNodes (box_tree.h): their state
// word carries the focused, hovered, pressed and active bits, their focus
// word the element's FocusItem.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/core/document_frame.h"
#include "engine/core/heap_record.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"

struct BrowserWindow;
struct DocumentTree;
struct EngineContext;
struct FocusItem;
struct NodeData;

// ---------------------------------------------------------------- event types

// Type ids, in the order of PageEventTypeTable and DomEventNameTable.
enum : int32_t {
    EVENT_DOM_FOCUS_IN = 0, EVENT_DOM_FOCUS_OUT = 1, EVENT_DOM_ACTIVATE = 2, EVENT_CLICK = 3,
    EVENT_DBLCLICK = 4, EVENT_MOUSEDOWN = 5, EVENT_MOUSEUP = 6, EVENT_MOUSEOVER = 7, EVENT_MOUSEMOVE = 8,
    EVENT_MOUSEOUT = 9, EVENT_MOUSEWHEEL = 10, EVENT_CONTEXTMENU = 11, EVENT_LOAD = 12, EVENT_UNLOAD = 13,
    EVENT_ABORT = 14, EVENT_ERROR = 15, EVENT_SELECT = 16, EVENT_CHANGE = 17, EVENT_SUBMIT = 18,
    EVENT_RESET = 19, EVENT_FOCUS = 20, EVENT_BLUR = 21, EVENT_RESIZE = 22, EVENT_SCROLL = 23,
    EVENT_WML_ACTION = 24, EVENT_PICK = 25, EVENT_KEYPRESS = 26, EVENT_KEYDOWN = 27, EVENT_KEYUP = 28,
    EVENT_SCRIPT_SCHEME = 29, EVENT_SMIL_BEGIN = 30, EVENT_SMIL_END = 31, EVENT_DOM_MOUSE_SCROLL = 32,
    EVENT_USER = 33,
    EVENT_TYPE_COUNT = 34,
};

// A row of the type table; an event points at its row.
struct PageEventType {
    uint32_t id;      // EVENT_*
    uint32_t flags;   // EVENT_BUBBLES, EVENT_CANCELABLE
};
extern const PageEventType PageEventTypeTable[EVENT_TYPE_COUNT];
// The DOM names of the types, in table order ("DOMFocusIn" ... "user").
extern const char *const DomEventNameTable[EVENT_TYPE_COUNT];
// The type id of a DOM event name (bytes, compared exactly); EVENT_USER
// for a name not in the table.
int32_t PageEvent_TypeOfName(const char *name, int32_t length);

// ---------------------------------------------------------------- page events

// PageEvent flags.
enum : uint32_t {
    EVENT_BUBBLES = 0x1,
    EVENT_CANCELABLE = 0x2,
    EVENT_STOPPED = 0x4,             // propagation stopped
    EVENT_PREVENTED = 0x8,           // default prevented
    EVENT_OPTION_INDEX = 0x20,       // with EVENT_FROM_CONTROL: the input named an option index
    EVENT_SUB_ITEM = 0x40,           // with EVENT_FROM_CONTROL: the input named a sub-item
    EVENT_NO_CONTROL_DEFAULT = 0x80, // no default action for a control change
    EVENT_FROM_CONTROL = 0x100,      // the event comes from an input aimed at a control
    EVENT_HAS_ORIGIN = 0x200,        // the origin record is valid
    EVENT_TRUSTED = 0x400,           // made on the user-input road, not by a script
    EVENT_AWAITS_PLACEMENT = 0x800,  // its target is in the document: dispatch waits for its record's place
};
// Dispatch phases.
enum : uint32_t { PHASE_CAPTURING = 1, PHASE_AT_TARGET = 2, PHASE_BUBBLING = 3 };

// Detail words (indexes into PageEvent::detail). Pointer events:
enum {
    DETAIL_CLIENT_X = 0, DETAIL_CLIENT_Y = 1,   // frame coordinates
    DETAIL_OFFSET_X = 2, DETAIL_OFFSET_Y = 3,   // relative to the target box
    DETAIL_PAGE_X = 4, DETAIL_PAGE_Y = 5,       // document coordinates
    DETAIL_SCREEN_X = 6, DETAIL_SCREEN_Y = 7,   // client plus the frame's place in the window
    DETAIL_BUTTON = 8, DETAIL_MODIFIERS = 9,
    DETAIL_RELATED = 10,                        // RecordNode* left or entered, or 0
    DETAIL_EXTRA1 = 11, DETAIL_EXTRA2 = 12,
    // Key events.
    DETAIL_KEY_CODE = 0, DETAIL_CHAR_CODE = 1, DETAIL_KEY_MODIFIERS = 2,
    // "submit" and "reset": the form and the submitting control (after the click positions).
    DETAIL_FORM = 4, DETAIL_CONTROL = 5,
    // "change": flags, the frame, the option record.
    DETAIL_CHANGE_FLAGS = 0, DETAIL_CHANGE_FRAME = 1, DETAIL_CHANGE_OPTION = 3,
    // "unload": the unloading frame, its sub-frames still unloading, the
    // close notice wanted (UNLOAD_CLOSE_NOTICE) and its argument.
    // DETAIL_UNLOAD_FRAME: the committing DocumentFrame (whose own event
    // waits for the others); DETAIL_UNLOAD_COUNT: on the committing frame's
    // own event, its frames whose "unload" has not run yet (itself
    // included); DETAIL_UNLOAD_NOTICE: UNLOAD_CLOSE_NOTICE when the window
    // closes, and then DETAIL_UNLOAD_ARGUMENT is the BrowserWindow that
    // the "may close now" request (kind 22) names.
    DETAIL_UNLOAD_FRAME = 0, DETAIL_UNLOAD_COUNT = 1, DETAIL_UNLOAD_NOTICE = 2, DETAIL_UNLOAD_ARGUMENT = 4,
    PAGE_EVENT_DETAIL_WORDS = 13,
};
enum : intptr_t { UNLOAD_CLOSE_NOTICE = FRAME_EVENT_CLOSE_NOTICE };

struct PageEvent {
    const PageEventType *type;
    Atom custom_name;                // EVENT_USER: the event's own name; held while queued
    RecordNode *target;              // or null: no target
    uint32_t flags;                  // EVENT_*
    RecordNode *current_node;        // dispatch cursor: whose listeners run now (null: ended)
    NodeData *current_listener;  // the record handled last on current_node (null: from the first)
    uint32_t phase;                  // PHASE_*
    int32_t script_ref;              // a counted HeapRecord of the script side, 0 none
    OriginRecord origin;             // who caused it (EVENT_HAS_ORIGIN)
    intptr_t detail[PAGE_EVENT_DETAIL_WORDS];
};

// A queued event: a node of the view's heap under its page_events head,
// its script job (a child node) once a handler started.
enum : uint32_t {
    QUEUE_INPUT_DONE = 1,            // the input pre-step is done or not needed
    QUEUE_STATE_DONE = 2,            // the target's state bits were updated for this event
    QUEUE_JOB_WAITING = 4,           // a handler job was left unfinished by the current listener
    QUEUE_BEGIN_PENDING = 8,         // posted: the walk's start is chosen again when its dispatch begins
};
struct QueuedEvent {
    PageEvent event;
    uint32_t queue_flags;            // QUEUE_*
};
// An event queued with its input (PageEvent_PostInput).
struct QueuedInputEvent : QueuedEvent {
    InputEvent input;
};

// Page view flags of this subsystem (PageView::flags); the load state
// bits VIEW_LOAD_END and VIEW_LOAD_POSTED are core's.
enum : uint32_t {
    VIEW_BUILDING = 0x2000,          // the view is being built: records attached now hide their holder
    VIEW_CAPTURE_LISTENERS = 0x8000, // a capture listener was attached: dispatch starts at the root
    VIEW_LOAD_STATE = VIEW_LOAD_END | VIEW_LOAD_POSTED,
};

// A state-style record's mask (its key): the event types it takes; with
// STATE_MASK_ALL every type.
enum : int32_t {
    STATE_MASK_FOCUS = 0x200, STATE_MASK_BLUR = 0x400, STATE_MASK_MOUSEDOWN = 0x800,
    STATE_MASK_MOUSEUP = 0x1000, STATE_MASK_MOUSEOUT = 0x2000, STATE_MASK_ACTIVATE = 0x4000,
    STATE_MASK_MOUSEOVER = 0x8000, STATE_MASK_ALL = 0x10000,
};
// A record's key when it reacts to no event type.
enum : int32_t { EVENT_KEY_NONE = -1 };

// The registry's after-event callback (event_hooks[0], its context in
// event_hooks[1]): called after each event's default action with the
// context, 0, the drain's time wish and the registry.
typedef void (*AfterEventFn)(intptr_t context, intptr_t zero, int32_t next_time, PageModuleRegistry *registry);

// Delay word: no wish to run again.
enum : int32_t { EVENT_NO_TIME = 0x7fffffff };

void PageEvent_Init(PageEvent *event, const InputEvent *input, int32_t type);
// Queues a copy (before `before`, a queued node, or last); 1, or 0 when
// the view is not active, a user event has no name, or memory ran out.
// An event that is first in the queue is dispatched before this returns.
uint32_t PageEvent_Post(PageView *view, const PageEvent *event, void *before);
uint32_t PageEvent_PostInput(PageView *view, const InputEvent *input, const PageEvent *event);
void PageEvent_BeginDispatch(PageView *view, PageEvent *event);
// One call of the dispatch of a queued event: > 0 finished, else call
// again later; *next_time the delay wished (EVENT_NO_TIME none).
int32_t PageEvent_Drain(PageView *view, void *queue_node, PageEvent *event, int32_t *next_time);
// Whether queued input of the view has not had its turn yet (where a
// press moves the focus).
bool PageEvent_InputWaiting(PageView *view);
// Dispatches the view's queued events now, in order, up to the last input
// event among them that has not had its turn, so that a host action that
// reads or moves the focus follows the input before it. False when
// nothing ran to that end: no input waits, an event must wait (its
// handler is not done), or an event is being dispatched already.
bool PageEvent_RunQueuedInput(PageView *view);
// Releases a queued node's script jobs, name and script reference.
void PageEvent_Release(PageView *view, void *queue_node);
// A leaving page's queued script runs (timers, script URLs) are let go,
// a script that waits for a dialog among them: the "unload" posted after
// them then runs. Nothing is dropped while a script slice runs.
void PageEvent_DropScriptRuns(PageView *view);
// Posts a plain event of the type (no detail) on the target record: PageEvent_Post's answer.
uint32_t PageEvent_PostOn(PageView *view, int32_t type, RecordNode *target);
uint32_t PageEvent_PostLoad(PageView *view);
uint32_t PageEvent_PostFrameLoad(PageView *view, DocumentFrame *sub_frame);
int32_t PageEvent_LoadDefault(PageView *view, PageEvent *event, int32_t *next_time);
// Updates the focused, hovered, pressed and active bits of the event's
// target and its ancestors for the event's type (from the target, whatever
// the dispatch cursor stands on; the drain calls it once per event).
void LayoutRecord_UpdateState(PageView *view, PageEvent *event);
// Delivers the event to one record of a holder (the record is its own node).
void PageEvent_InvokeRecord(PageView *view, FocusItem *holder, void *record_node, NodeData *record,
                            void *queue_node, PageEvent *event);
// The layout view of a page view's frame, or null (no frame, nothing laid out).
LayoutView *PageView_LayoutView(PageView *view);
// 1 when the record is a node of the view's record tree (its layout heap).
// A posted event whose target is not is posted without one.
int PageView_OwnsRecord(PageView *view, const void *record);
// A frame's load or unload notice as a page event: the engine core's
// PageViewHooks.post_event, installed by Layout_Install. 1 when queued.
int PageEvent_PostFrameNotice(PageView *view, const FramePageEvent *notice);

// ---------------------------------------------------------------- node data

enum : uint16_t {
    NODE_DATA_LINK = 0, NODE_DATA_ISMAP = 1, NODE_DATA_MAP_USE = 2, NODE_DATA_RADIO = 3, NODE_DATA_CHECKBOX = 4,
    NODE_DATA_LABEL = 5, NODE_DATA_STATE_STYLE = 6, NODE_DATA_TEXT = 7, NODE_DATA_LISTENER = 8,
    NODE_DATA_WML_TASK = 9, NODE_DATA_MARQUEE = 10,
};
enum : uint16_t {
    ND_LISTENS = 1, ND_REMOVED = 2,
    ND_LOCKED = 4,          // kind 7: set by a script; kind 8: the handler is a function object
    ND_CAPTURE = 8,
    ND_STOP = 16, ND_PREVENT = 32, ND_BUSY = 64, ND_JOB_QUEUED = 128,   // results of the last delivery
    ND_WITH_RECORD = 0x200, // released with its layout record
    ND_STATE_STYLE = 0x400,
};
struct NodeData {
    uint16_t kind;          // NODE_DATA_*
    uint16_t flags;         // ND_*
    int32_t key;            // event type, -1 none, or the kind's key
    Atom name;              // kind 8 with EVENT_USER: the event name
    // By kind: 0 href and target Atoms; 1 the link's kind-0 record; 2 the
    // map name Atom and the bound map; 3, 4 the FormControl; 5 the "for"
    // id Atom and the labelled record; 6 the style value; 7 the text
    // (HandleString) and a script's value; 8 the handler's source text and
    // the script's function object; 9 the task's callback and release
    // callback; 10 the marquee's box.
    intptr_t value;
    intptr_t value2;
};
// A WML task record: the NodeData words, then the task's own.
typedef int32_t (*WmlTaskCallback)(PageView *view, void *record_node, NodeData *record, PageEvent *event);
typedef void (*WmlTaskRelease)(NodeData *record);

// A new record, not attached, all value words 0; null out of memory. The
// caller attaches it (NodeData_Attach) or frees it (NodeHeap_FreeSubtree).
NodeData *NodeData_New(PageView *view, uint16_t kind, uint16_t flags, int32_t key);
void NodeData_Attach(PageView *view, FocusItem *holder, NodeData *record);
NodeData *NodeData_Find(PageView *view, FocusItem *holder, int32_t zero, uint16_t kind);
NodeData *NodeData_FindKeyed(PageView *view, FocusItem *holder, uint16_t kind, int32_t key);
NodeData *NodeData_FindListener(PageView *view, FocusItem *holder, int32_t type, const char *name,
                                int32_t name_length, intptr_t function, uint16_t capture);
NodeData *NodeData_SetKind0(PageView *view, FocusItem *holder, Atom href, Atom target);
NodeData *NodeData_SetMapName(PageView *view, FocusItem *holder, const char *name, int32_t length);
NodeData *NodeData_SetPair(PageView *view, FocusItem *holder, int32_t mask, intptr_t value);
NodeData *NodeData_CreateText(PageView *view, int32_t key, uint32_t offset, int32_t length);
void NodeData_ReplaceText(PageView *view, NodeData *record, intptr_t script_value);
NodeData *NodeData_SetText(PageView *view, FocusItem *holder, int32_t key, const char *text, int32_t length);
void NodeData_Release(PageView *view, NodeData *record);

// ---------------------------------------------------------------- focus items

enum : uint32_t {
    FI_FOCUSABLE = 0x1, FI_EMPTY = 0x2, FI_CONTROL_BOX = 0x4, FI_CONTROL = 0x8, FI_DEFAULT_RING = 0x10,
    FI_PRESSABLE = 0x20, FI_MAP_IMAGE = 0x40, FI_AREA = 0x80, FI_RING_AREAS = 0x100, FI_FRAME = 0x200,
    FI_LINK = 0x400, FI_LINK_2 = 0x800, FI_LINK_HOVERED = 0x1000, FI_LINK_ACTIVATED = 0x2000,
    FI_LINK_FOCUSED = 0x4000, FI_NO_LISTENERS = 0x8000, FI_PLUGIN = 0x10000, FI_HIDDEN = 0x20000,
    FI_FIXED = 0x40000, FI_CONTENT_0 = 0x80000, FI_CONTENT_1 = 0x100000, FI_CONTENT_2 = 0x200000,
    FI_CONTENT_3 = 0x400000, FI_LINK_PRESSED = 0x800000, FI_REMOVED = 0x1000000, FI_INLINE = 0x2000000,
    FI_MAP_UNNAMED = 0x4000000, FI_TEXT_REPLACED = 0x8000000, FI_CONTENT_IMAGE = 0x10000000,
    FI_LINKS = FI_LINK | FI_LINK_2,
    FI_ACTIVATED_BY_CONTROL = FI_CONTROL | FI_PRESSABLE,
    FI_USABLE_MASK = 0x1028003,      // flags & mask == FI_FOCUSABLE: focusable, shown, not hidden or removed
};
enum : uint32_t { FOCUS_ITEM_KIND = 2 };
enum { ORDER_ALT_PREV = 0, ORDER_ALT_NEXT = 1, ORDER_MAIN_PREV = 2, ORDER_MAIN_NEXT = 3 };
struct FocusItem {
    uint32_t kind;          // FOCUS_ITEM_KIND
    void *element;          // the document element
    uint32_t flags;         // FI_*
    RecordNode *record;     // the element's record
    int32_t shortcut_key;   // accesskey character, 0 none
    int32_t tab_index;      // below 1: none
    int32_t rect[4];        // x, y, width, height in the frame's document
    int32_t anchor[2];
    FocusItem *order[4];    // ORDER_*
    uint32_t round;         // the geometry update that last measured it (PageFocusState::geometry_round)
};

// Image-map records: a map link (a node of the view's map_links list, in
// document order) with its areas as its child nodes, in the order they
// were added (engine/layout/image_maps.h makes and removes them).
struct ImageMapArea {
    int32_t shape;          // AREA_SHAPE_*
    int32_t coordinate_count;
    const int32_t *coordinates;   // image pixels; made by ImageMap_AddArea they follow the record
    uint32_t has_link;      // the AREA has an href
    uint32_t no_link;       // the AREA has nohref: it hides what lies below
    RecordNode *record;     // the AREA element's record
    int32_t shortcut_key;
    int32_t tab_index;
};
struct ImageMapLink {
    Atom name;              // held; case kept
    const void *key;        // the MAP element's record that made it
};

FocusItem *FocusItem_Create(PageView *view, RecordNode *record, void *element, uint32_t flags);
// The element's item, made when missing (flags added to the made item's);
// null out of memory. Made this way the item knows no element node: a
// caller that knows it uses FocusItem_EnsureForNode.
FocusItem *FocusItem_Ensure(LayoutView *view, RecordNode *record, uint32_t flags);
// FocusItem_Ensure as the tree edits' hook (LayoutViewRecord::focus_item_ensure
// of engine/markup/tree_edits.h): view a LayoutView, style_record the
// element's record (ElementNode::layout, a RecordNode); the item keeps node
// as its element.
void *FocusItem_EnsureForNode(void *view, void *style_record, void *node);
void FocusItem_Remove(PageView *view, FocusItem *item);
uint32_t FocusItem_BuildMapAreas(PageView *view, FocusItem *image_item, const int32_t image_rect[4]);
// The rectangle of an item for a purpose (0 document, 1 box, 2 focus ring)
// and the ring width; 1, or 0 when it has none.
enum : int32_t { RECT_DOCUMENT = 0, RECT_BOX = 1, RECT_RING = 2 };
uint32_t PageView_NodeRect(PageView *view, FocusItem *item, int32_t out_rect[4], int32_t *out_ring, int32_t purpose);
uint32_t PageView_IsVisibleStyle(PageView *view, FocusItem *item);
// Measures every item again; the orders are rebuilt when one was measured.
void PageView_UpdateFocusItems(PageView *view);
// After a layout of lv: measures the items made since the last update and
// those the layout's walks may have moved (LayoutTree::walk_starts),
// or every item when that is not known.
void PageView_UpdateMovedFocusItems(PageView *view, LayoutView *lv);
// Rectangle queries of the geometry updates so far (FocusItem_UpdateGeometry
// asks one for each focusable item it measures), for the scaling tests.
extern uint64_t FocusGeometryQueries;
void FocusItem_DeliverStateStyle(PageView *view, FocusItem *item, NodeData *record, PageEvent *event);
// Scales a click on an image from its shown to its natural size and the frame zoom.
void Image_ScaleClickPosition(PageView *view, RecordNode *record, int32_t *x, int32_t *y);
// A server-side image map's address for a click at (x, y) on the image's
// box: href followed by "?x,y" in image pixels (Image_ScaleClickPosition).
// A new Heap_Alloc block (not NUL-terminated) with its length, or null
// (no href, out of memory).
enum : int32_t { SERVER_MAP_SUFFIX_BYTES = 32 };   // room for "?x,y"
char *Image_ServerMapAddress(PageView *view, RecordNode *record, Atom href, int32_t x, int32_t y, int32_t *length);

// Image-map area shapes (ImageMapArea::shape) and the areas of one map
// that get items at most.
enum : int32_t { AREA_SHAPE_DEFAULT = 0, AREA_SHAPE_RECT = 1, AREA_SHAPE_CIRCLE = 2, AREA_SHAPE_POLY = 3 };
enum : int32_t { MAP_AREAS_MAX = 4096 };
// FocusItem_Ensure: an item made before its element opened carries this
// bit; when the element's box is known it becomes FI_EMPTY (the geometry
// is then asked for). Removed items carry the same bit as FI_REMOVED.
enum : uint32_t { FI_PENDING_EMPTY = FI_REMOVED };
// Page view flag: new area items are hidden from navigation.
enum : uint32_t { VIEW_NEW_ITEMS_HIDDEN = 0x40000000 };
// State-style index bits (the style layer's pseudo-class state bits).
enum : int32_t {
    STATE_STYLE_LINK = 0x2, STATE_STYLE_VISITED = 0x4, STATE_STYLE_HOVERED = 0x8, STATE_STYLE_ACTIVE = 0x10,
    STATE_STYLE_FOCUSED = 0x20,
};
// Zoom of the frame in 1/256: 256 no zoom.
enum : int32_t { FOCUS_ZOOM_NONE = 256 };
// Focus-ring widths of the registry (PageModuleRegistry::focus_ring_widths).
enum { RING_DEFAULT = 0, RING_PLUGIN = 1, RING_CONTROL = 2, RING_FRAME = 3 };
// The frame's remembered focus position and element sequence number
// (PageFocusState words): none.
enum : int32_t { FOCUS_NONE_REMEMBERED = -1 };
// Page view flags of the focus items (PageView::flags).
enum : uint32_t { VIEW_ORDERS_STALE = 0x8000000, VIEW_GEOMETRY_PENDING = 0x10000000 };

// The layout view whose records the view's items name: the one the view's
// focus state names (a view without a frame), else the frame's.
LayoutView *FocusItems_Layout(PageView *view);
// The focus list in order (null at the end).
FocusItem *FocusItems_First(PageView *view);
FocusItem *FocusItems_Next(PageView *view, FocusItem *item);
// The focus bookkeeping of a view set up for a new document: empty orders,
// the remembered position and sequence number taken from the frame.
void PageView_BeginFocusState(PageView *view);
// The document sequence number of an element (its place in document
// order), FOCUS_NONE_REMEMBERED for other nodes.
int32_t FocusItem_SequenceNumber(const void *element);
// The zoom factor the view's lengths are scaled with (FOCUS_ZOOM_NONE: none).
int32_t FocusItems_Zoom(PageView *view);
// An area's rectangle by its shape inside an image of image_rect's size
// (coordinates zoomed); 1, or 0 when the shape gives none.
int32_t FocusItem_ShapeRect(const ImageMapArea *area, const int32_t image_rect[4], int32_t zoom, int32_t out[4]);
// The state-style index of an item's link state bits.
int32_t FocusItem_StateIndex(uint32_t flags);
// An image that uses a map (its own item is not focusable, its areas are).
inline bool FocusItem_UsesMap(const FocusItem *item)
{
    return (item->flags & (FI_MAP_UNNAMED | FI_MAP_IMAGE | FI_FOCUSABLE)) == FI_MAP_IMAGE;
}
// The first of the area items in front of an image's item (null: none).
FocusItem *FocusItem_FirstArea(PageView *view, FocusItem *image);
// The engine's focus navigation flags (EngineContext::focus_navigation):
// the main order is the layout order (else the geometric one); the
// geometric order sorts by anchor y (else by top); both orders are kept.
enum : uint32_t { FOCUS_NAV_LAYOUT_MAIN = 1, FOCUS_NAV_ANCHOR = 2, FOCUS_NAV_BOTH = 4 };
// A frame in first-item mode focuses a visible item after each load.
enum : uint32_t { FRAME_FIRST_ITEM_MODE = FRAME_OUTSIDE_8000 };
// The registry's host hooks of the focus code (PageModuleRegistry::host_hooks).
enum { REGISTRY_HOOK_FOCUS_ORDER = 4, REGISTRY_HOOK_FIRST_FOCUS = 5 };
// Builds the four order heads (FOCUS_* of PageFocusState) instead of the view.
typedef void (*FocusOrderHook)(PageView *view, void *heads[4]);
// Chooses the first focus of a frame in first-item mode.
typedef void (*FirstFocusHook)(PageView *view);
// The orders on one link pair (ORDER_*_PREV, ORDER_*_NEXT), with their ends.
void FocusOrder_BuildGeometric(PageView *view, int prev, int next, FocusItem **first, FocusItem **last);
void FocusOrder_BuildLayout(PageView *view, int prev, int next, FocusItem **first, FocusItem **last);
// Lets go of what every item's records hold, before the view's lists are
// freed (an unload); items and records stay until their nodes are freed.
void FocusItems_Release(PageView *view);
FocusItem *FocusItem_Find(PageView *view, RecordNode *record);
int32_t FocusItem_UpdateGeometry(PageView *view, FocusItem *item);
void PageView_UpdateFocusRects(PageView *view);
void PageView_UpdateFocusTarget(PageView *view);
int32_t FocusItem_RingWidth(PageView *view, FocusItem *item);
// 1 when the item's style is visible and its rectangle meets the visible
// area scrolled by (dx, dy); the rectangle in out_rect (may be null).
uint32_t PageView_IsNodeVisible(PageView *view, FocusItem *item, int32_t dx, int32_t dy, int32_t out_rect[4]);
void PageView_ChooseInitialFocus(PageView *view, int32_t index);
uint32_t PageView_RestoreFocus(PageView *view);
FocusItem *Focus_FirstVisibleItem(PageView *view);
FocusItem *FocusItem_FirstByTabIndex(PageView *view, uint32_t *out_visible, int32_t out_rect[4]);
// The next item of an order (ORDER_MAIN_NEXT, ORDER_ALT_NEXT) after item
// (null: from the order's head) that lies in the viewport scrolled by
// (dx, dy); *out_visible 1 when it is visible after the scroll.
FocusItem *PageView_FindFocusNear(PageView *view, FocusItem *item, int32_t order, int32_t dx, int32_t dy,
                                  int32_t out_rect[4], uint32_t *out_visible);
// The document sequence numbers before and after a node (its own for an element); -1 none.
void Focus_TabIndexOfNode(PageView *view, void *node, int32_t *out_before, int32_t *out_after);
// The node after node in document order inside root's subtree (root null:
// the whole tree), null at its end.
void *Focus_NextNode(DocumentTree *doc, void *node, void *root);
// Updates the link state bits of an item for an event type; 1 when they
// changed. *repaint: a repaint is wanted; *index: the state-style index.
uint32_t FocusItem_LinkStateIndex(PageView *view, FocusItem *item, int32_t type, uint32_t *repaint, int32_t *index);
void Focus_ApplyStateStyle(PageView *view, FocusItem *item, NodeData *holder, int32_t index, int32_t type);
// The natural and shown size of an image record's picture; 1, or 0 when unknown.
uint32_t Image_NaturalSize(PageView *view, RecordNode *record, int32_t *natural_w, int32_t *natural_h,
                           int32_t *shown_w, int32_t *shown_h);

// The frame's focus services (LayoutOps slots of the layout's frame class):
// the main order is the frame's focus list; elements are FocusItems.
int32_t FocusOps_Count(LayoutView *lv);
void *FocusOps_Item(LayoutView *lv, int32_t index);
int32_t FocusOps_Index(LayoutView *lv, void *element);
int32_t FocusOps_ItemKind(LayoutView *lv, void *element);
int FocusOps_TabIndex(LayoutView *lv, void *element, int32_t *index);
int FocusOps_ElementRect(LayoutView *lv, void *element, ViewRect *rect);
int FocusOps_IsActivatable(LayoutView *lv, void *element);
int FocusOps_IsVisible(LayoutView *lv, void *element);
void FocusOps_ChooseInitialFocus(LayoutView *lv);
int FocusOps_RestoreFocus(LayoutView *lv);
void FocusOps_UpdateGeometry(LayoutView *lv);

// ---------------------------------------------------------------- element geometry
//
// The boxes of an element as the focus code and the input road see them.

// What a rectangle query found (BoxRectAccumulator::flags).
enum : uint32_t {
    BOXRECT_IMAGE = 0x1, BOXRECT_CONTROL = 0x2, BOXRECT_OBJECT = 0x4, BOXRECT_PLUGIN = 0x8,
    BOXRECT_FIXED = 0x10,          // a box in a fixed-position flow
    BOXRECT_SMALL_IMAGE = 0x80,    // an image too small for its focus ring
};
enum : int32_t { BOXRECT_NO_ANCHOR_X = INT32_MIN, BOXRECT_NO_ANCHOR_Y = INT32_MAX };
// One rectangle query: start with flags 0, anchor_x BOXRECT_NO_ANCHOR_X,
// anchor_y BOXRECT_NO_ANCHOR_Y and an empty bounds.
struct BoxRectAccumulator {
    uint32_t flags;          // BOXRECT_*
    int32_t anchor_x;        // left of the first box found
    int32_t anchor_y;        // smallest bottom of blocks, baseline of items and first lines
    int32_t bounds[4];       // the union, document coordinates
};
void BoxRect_Begin(BoxRectAccumulator *acc);
// Accumulates one box (its kind decides how; rectangles ending at or
// before 0 add nothing): 0, or -2 when it is not laid out yet.
int32_t Layout_AccumulateBoxRect(LayoutView *view, LayoutNode *box, BoxRectAccumulator *acc);
// Unites r into bounds (an empty rectangle adds nothing).
void BoxRect_Unite(int32_t bounds[4], const int32_t r[4]);
// The node after n in a walk of root's subtree (children first unless
// skipped), null at its end.
LayoutNode *Layout_NextInSubtree(LayoutView *view, LayoutNode *n, LayoutNode *root, bool skip_children);
// Accumulates the boxes of the record's subtree (from the record itself
// when start_at_record, else from its first child): 0, or -2 when a box is
// not laid out yet.
int32_t Layout_FindElementBoxRect(LayoutView *view, RecordNode *record, int start_at_record, BoxRectAccumulator *acc);
// The box painted topmost at the point (view coordinates) with its
// rectangle (view coordinates, may be null): painting's search
// (LayoutPaint.focus_rect). Before painting is installed nothing is
// under any point: null and an empty rectangle.
LayoutNode *Layout_FocusRect(LayoutView *view, int32_t x, int32_t y, int32_t out_rect[4]);

// ---------------------------------------------------------------- pointer and key road
//
// page_input.cpp turns a frame's InputEvents into page events (targets,
// hover, cursor, drag); page_defaults.cpp runs the default actions after
// dispatch (links, buttons, labels, forms, shortcut keys, the unload
// handshake). Events made on this road carry EVENT_TRUSTED; events that
// a default action posts copy the mark of the event that caused them.

// The window's frames of the pointer road (BrowserWindow::page_event_frames).
enum { WINDOW_HOVER_FRAME = 0, WINDOW_CURSOR_FRAME = 1, WINDOW_PRESS_FRAME = 2 };
// Layout view flags of the input road (LayoutView::flags): the view takes
// no key input and no shortcut keys while its focus is in its widgets; a
// drag is under way.
enum : uint32_t { LAYOUT_INPUT_BLOCKED = LAYOUT_WIDGET_FOCUS, LAYOUT_DRAGGING = 8 };

// Pointer cursor numbers: the CSS cursor keywords in this order, -1 for
// "auto" (and anything else), -2 for an automatic cursor not worked out.
enum : int32_t {
    CURSOR_NOT_COMPUTED = -2, CURSOR_AUTO = -1,
    CURSOR_DEFAULT = 0, CURSOR_CROSSHAIR = 1, CURSOR_POINTER = 2, CURSOR_MOVE = 3, CURSOR_E_RESIZE = 4,
    CURSOR_NE_RESIZE = 5, CURSOR_NW_RESIZE = 6, CURSOR_N_RESIZE = 7, CURSOR_SE_RESIZE = 8,
    CURSOR_SW_RESIZE = 9, CURSOR_S_RESIZE = 10, CURSOR_W_RESIZE = 11, CURSOR_TEXT = 12, CURSOR_WAIT = 13,
    CURSOR_PROGRESS = 14, CURSOR_HELP = 15, CURSOR_NONE = 16, CURSOR_CONTEXT_MENU = 17, CURSOR_CELL = 18,
    CURSOR_VERTICAL_TEXT = 19, CURSOR_ALIAS = 20, CURSOR_COPY = 21, CURSOR_NO_DROP = 22,
    CURSOR_NOT_ALLOWED = 23, CURSOR_EW_RESIZE = 24, CURSOR_NS_RESIZE = 25, CURSOR_NESW_RESIZE = 26,
    CURSOR_NWSE_RESIZE = 27, CURSOR_COL_RESIZE = 28, CURSOR_ROW_RESIZE = 29, CURSOR_ALL_SCROLL = 30,
    CURSOR_HAND = 31, CURSOR_GRAB = 32, CURSOR_GRABBING = 33, CURSOR_ZOOM_IN = 34, CURSOR_ZOOM_OUT = 35,
    CURSOR_SHAPES = 36,
};
// The cursor record handed to the display (InteractionCalls::set_cursor).
enum {
    CURSOR_WORD_STYLE = 0, CURSOR_WORD_AUTOMATIC = 1, CURSOR_WORD_CONTROL_VALUE = 2, CURSOR_WORD_INDEX = 3,
    CURSOR_WORD_SUB_ITEM = 4, CURSOR_RECORD_WORDS = 7,
};
// Record state bits that make the automatic cursor a pointer (the
// element layer's: a pressable element, an element with a click handler).
enum : uint16_t { RECORD_PRESSABLE = 16, RECORD_CLICK_HANDLER = 32 };

// The layout settings' cursor hook (word LS_CURSOR_HOOK): the automatic
// cursor for the record and box under the pen.
typedef int32_t (*CursorHook)(LayoutView *view, RecordNode *record, LayoutNode *box, const InputEvent *input,
                              PageEvent *event);

// A label's kind-5 NodeData (NODE_DATA_LABEL): value the "for" id (an Atom,
// held; 0 none).

// Character codes that activate the focused element (Enter).
enum : uint32_t { CHAR_LINE_FEED = 10, CHAR_CARRIAGE_RETURN = 13, CHAR_SPACE = 32 };

// 1 when the frame's page takes page events: a document, an active page
// view and a laid-out tree.
int PageView_IsLive(LayoutView *view);
// Entry from PageEvent_Dispatch.
void PageEvent_HandleInput(LayoutView *view, const InputEvent *input);
// A pointer input as its page event: queued with its input on a live page
// (the target is found at its turn), else aimed now.
void PageEvent_PostPointer(LayoutView *view, int live, const InputEvent *input);
// Fills a pointer event's detail words; with find_target also its target
// (and *out_record, *out_box: the record and box under the point or of the
// input's control; may be null).
void PageEvent_FillPointerDetail(LayoutView *view, int find_target, const InputEvent *input, PageEvent *event,
                                 RecordNode **out_record, LayoutNode **out_box);
// The default action of an event after its dispatch; > 0 done.
int32_t PageEvent_Handle(LayoutView *view, PageEvent *event, int32_t *next_time);
// The pre-step of a queued pointer event: finds the target, sets the cursor.
void PageEvent_InputPreStep(LayoutView *view, void *queue_node, InputEvent *input, PageEvent *event);
// Moves the hover to record (null: nowhere): "mouseout" and "mouseover"
// right after cause_node (a queued event; null: at the end).
void PageEvent_PostHover(LayoutView *view, RecordNode *record, void *cause_node, const PageEvent *cause);
// Gives the record's control the widget focus; with post, clicks it (or the
// enclosing BUTTON's control) unless it is hidden or disabled.
void PageEvent_PostControlClick(LayoutView *view, RecordNode *record, const PageEvent *cause, int post);
// Activates an element as Enter or a shortcut key does.
void Element_Activate(LayoutView *view, RecordNode *record, const PageEvent *cause);
// Carries out a shortcut key (the HTML accesskey): 1 when an item took it.
uint32_t Focus_ActivateAccessKey(LayoutView *view, int32_t key);
// A plug-in instance's input as page events for the host's event hook
// (LS_EVENT_HOOK) only; nothing is queued.
void PageEvent_FromPluginInput(LayoutView *view, const InputEvent *input, int32_t plugin);

// Supporting queries.
int32_t Element_InteractionClass(const RecordNode *record);   // CURSOR_*, CURSOR_AUTO
int32_t Cursor_AutoShape(LayoutView *view, RecordNode *record, LayoutNode *box, const InputEvent *input);
void PageView_UpdateCursor(LayoutView *view, RecordNode *record, LayoutNode *box, const InputEvent *input,
                           PageEvent *event);
// The default action of a held pen's move: scrolls at the edges, extends
// the selection, starts the drag past the threshold.
void PageEvent_PenDrag(LayoutView *view, const PageEvent *event);
// The usable item that a press on `pressed` focuses (target: the event's).
FocusItem *Focus_ItemAtPress(LayoutView *view, RecordNode *pressed, RecordNode *target);
// The record an input aimed at a control stands for (a list's option when
// index or sub_item names one); out words may be null.
RecordNode *Control_ElementOfInput(LayoutView *view, FormControl *control, int32_t index, uint32_t sub_item,
                                   LayoutNode **out_box, FormControl **out_box_control, uint32_t *out_disabled);
// The element record a box belongs to, or null.
RecordNode *Box_OwnerRecord(LayoutView *view, LayoutNode *box);
// A control box's (kind 26) FormControl in *out (null: none); its value word.
intptr_t Control_OfBox(FormControl **out, LayoutNode *box);
// The control of the nearest BUTTON at or above the record, or null.
FormControl *Button_ControlOf(LayoutView *view, RecordNode *record);
// The element a label item labels, or null.
RecordNode *Label_Target(LayoutView *view, FocusItem *item);

// ---------------------------------------------------------------- calls into later parts
//
// Parts that come later (selection, marquees, child frames, image maps)
// and the layers above layout (forms and script jobs of element handling,
// the display's cursor) are reached through these slots. The defaults do
// nothing and answer "none"; tests set them to record and answer.
struct InteractionCalls {
    // The text position under a point (frame coordinates): 1 with the record and offset.
    int (*text_position_at_point)(LayoutView *view, int32_t x, int32_t y, void **node, int32_t *offset);
    // A collapsed selection at a point; the selection's focus end moved to
    // a text position; the selection emptied. Each repaints.
    void (*selection_start_at_point)(LayoutView *view, int32_t x, int32_t y);
    void (*selection_extend)(LayoutView *view, void *node, int32_t offset);
    void (*selection_clear)(LayoutView *view);
    void (*start_marquee)(PageView *view, void *box);
    // 1 when every child frame of the view has loaded (default: PageView_ChildFramesLoaded).
    int (*child_frames_loaded)(PageView *view);
    // The record of an image-map area under a point of the image's record, or null.
    RecordNode *(*image_map_find_area)(LayoutView *view, RecordNode *image, int32_t x, int32_t y);
    // The display's cursor: {style cursor, automatic cursor, control value, index, sub-item, 0, 0}.
    void (*set_cursor)(LayoutView *view, const intptr_t cursor[7]);
    // The widget focus of a control (null: the focused widget loses it).
    void (*focus_widget)(LayoutView *view, FormControl *control);
    // The declared style of an element in a dynamic state (STATE_STYLE_*
    // bits): 1 with a new list the caller releases (StyleRef_Release), 0
    // when it cannot be built. Filled by element handling.
    int (*state_style)(LayoutView *view, void *element, uint32_t state, StylePropertyList **out);
    // A list control's option whose item id is item_id, or null.
    FormControl *(*option_by_item)(LayoutView *view, FormControl *list, uint32_t item_id);
    // The control of a BUTTON element's record, or null (any other record).
    FormControl *(*button_control)(LayoutView *view, RecordNode *record);
    // Runs an object element's plug-in activation; 1 when it has a running instance.
    int (*activate_plugin)(LayoutView *view, RecordNode *record);
    // Input of a widget aimed at a plug-in instance (PageInput family): the
    // input's kind and words as a frame would get them, no script reference.
    void (*send_to_plugin)(EngineContext *ctx, DocumentFrame *frame, int32_t instance, const InputEvent *input);

    // Forms of element handling. A control's form (an opaque record) and
    // the records of the control's and the form's elements; the form's
    // controls in order.
    void *(*form_of)(LayoutView *view, FormControl *control);
    RecordNode *(*control_record)(LayoutView *view, FormControl *control);
    RecordNode *(*form_record)(LayoutView *view, void *form);
    int32_t (*form_control_count)(LayoutView *view, void *form);
    FormControl *(*form_control)(LayoutView *view, void *form, int32_t index);
    void (*check_radio)(LayoutView *view, FormControl *control);
    // Stores a value (flags STORE_CHECKED_NOTIFY: the checked state, and tell the widget).
    int (*store_value)(LayoutView *view, FormControl *control, const FormControlValue *value, uint32_t flags);
    // Submits the form (control: the submitter or null; with_position: x, y of an image click).
    void (*submit_form)(LayoutView *view, void *form, FormControl *control, int with_position, int32_t x, int32_t y);
    void (*reset_form)(LayoutView *view, void *form);

    // Script jobs of element handling: queues (or reuses) the event's job
    // for a listener record, setting the record's ND_JOB_QUEUED or ND_BUSY;
    // 0 when the view takes no events or there is no script module.
    int (*queue_event_handler)(PageView *view, FocusItem *holder, void *record_node, NodeData *record,
                               void *queue_node, PageEvent *event);
    // One slice of a job (a child node of a queued event): 1 finished, 0 not; *next_time.
    int (*script_job_step)(PageView *view, void *job, PageEvent *event, int32_t *next_time);
    void (*script_job_release)(PageView *view, void *job);
};
enum : uint32_t { STORE_CHECKED_NOTIFY = 5 };
extern InteractionCalls InteractionLater;
void InteractionLater_SetDefaults();
