// layout_build.h: building boxes for elements and styling them.
//
// Element handling calls the box builders for every element and text node
// with the parent's record and an insertion hint; each builder computes
// the element's style and construction code, makes the nodes of its
// structure at the insertion point the searches of box_tree.h give, writes
// the record code and box into the record and runs the style steps of its
// boxes. LayoutView_BuildNode (re)runs the style steps of one record by
// its record code, LayoutView_BuildSubtree over a subtree; the style-change
// operations decide how much of the page a changed declaration list
// repaints, relays out or rebuilds.
//
//   InsertHint hint = {};                        // append at the end
//   Box_CreateListItem(view, root_list, body_list, &body);
//   Box_AttachStyleAndCreate(view, body, &hint, element, list, &slot);
//   Box_CreateText(view, slot, &hint, start, length, &text);
//   Box_CreateControlBox(view, &hint, slot);     // the element is complete
//
// Every builder answers 1 on success (also when nothing is built: no place,
// no parent box, a display without boxes) and 0 when memory ran out; nodes
// already linked then stay.
#pragma once

#include <cstdint>

#include "engine/core/display_record.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"

// ---- Style steps of a record

// The steps LayoutView_BuildNode runs, by record code.
enum : int32_t {
    STYLE_STEP_NODE = 0,            // Style_ComputeNode
    STYLE_STEP_ROOT,                // Style_ComputeRoot
    STYLE_STEP_CONTROL,             // the form-control style hook, else LayoutView_SyncControlStyle
    STYLE_STEP_TEXT,                // text style of the record's box
    STYLE_STEP_TEXT_OF_CONTENT,     // text style of a replaced or control box's content
    STYLE_STEP_DECORATION,
    STYLE_STEP_BLOCK_GEOMETRY,
    STYLE_STEP_LIST_MARKER,
    STYLE_STEP_CODE2_GEOMETRY,
    STYLE_STEP_CODE3_GEOMETRY,
    STYLE_STEP_CODE4_DECORATION,
    STYLE_STEP_CODE4_GEOMETRY,
    STYLE_STEP_BLOCK_INLINE,
    STYLE_STEP_BLOCK_INLINE_FINISH,
    STYLE_STEP_INLINE_TEXT,
    STYLE_STEP_REPLACED,            // with a content type
    STYLE_STEP_REPLACED_INLINE,
    STYLE_STEP_REPLACED_DECORATION,
    STYLE_STEP_REPLACED_GEOMETRY,
    STYLE_STEP_CONTROL_INLINE,      // with a content type
    STYLE_STEP_FINISH,
    STYLE_STEP_TABLE,
    STYLE_STEP_TABLE_PART,
    STYLE_STEP_CODE11_GEOMETRY,
    STYLE_STEP_TABLE_ROW_GEOMETRY,
    STYLE_STEP_CODE14_GEOMETRY,
    STYLE_STEP_CODE15_GEOMETRY,
    STYLE_STEP_CODE18_LEAD,
    STYLE_STEP_CODE18_GEOMETRY,
    STYLE_STEP_MARQUEE,
    STYLE_STEP_CODE38_GEOMETRY,
    STYLE_STEP_MARQUEE_GEOMETRY,
    STYLE_STEP_MARQUEE_FINISH,
    STYLE_STEP_TABLE_WIDTH_UPDATE,  // a table's width again against the line extent where it was placed
    STYLE_STEP_COUNT,
};
// The name of a step ("node", "text", "code2-geometry" ...).
const char *LayoutStyleStep_Name(int32_t step);
// Runs one style step: 1, or 0 out of memory.
int LayoutStyleStep_Run(LayoutView *view, RecordNode *record, int32_t step, int32_t type);
// When set, every style step of the builders and of LayoutView_BuildNode
// goes here instead (tests record them).
extern int (*LayoutStyleStep_Hook)(LayoutView *view, RecordNode *record, int32_t step, int32_t type);

// ---- Calls into parts that come later: stand-ins until they exist

// A blink record of the page view: the node it watches, state bit 2 stale.
enum : uint32_t { BLINK_STALE = 2 };
struct LayoutBlinkRecord {
    LayoutNode *node;
    uint32_t state;
    ViewRect rect;
};
// The page view's marquee timer and marquee record, as records only (the
// animation comes with the timers).
enum : uint32_t { MARQUEE_RESTART = 1, MARQUEE_STOPPED = 2, MARQUEE_FOCUS_COLLECTED = 4 };
struct MarqueeRecord {
    MarqueeRecord *next;
    RecordNode *record;
    ViewTimer *timer;
    uint32_t flags;                 // MARQUEE_*
    void *focus_items;              // the focus items collected inside the marquee (freed on close)
};
// The page view's timed lists (the layout tree keeps them until the timers exist).
struct LayoutTimedLists {
    ViewTimer *timers;
    MarqueeRecord *marquees;
    int32_t marquee_restart;        // the engine setting copied into new marquee records
};
// The lists of a view (made on first use; null when out of memory).
LayoutTimedLists *Layout_TimedLists(LayoutView *view);
// Frees the lists of a view.
void Layout_ReleaseTimedLists(LayoutView *view);
// The marquee record of a record, or null.
MarqueeRecord *Layout_FindMarquee(LayoutView *view, RecordNode *record);
// Frees the record's marquee record with what it collected (its timer is the page view's).
void Layout_ForgetMarquee(LayoutView *view, RecordNode *record);

// A text of a plug-in's arguments: {text, length}, text null none.
struct PluginArgText {
    const char *text;
    int32_t length;
};
// The arguments of a plug-in instance: its size, and element handling's
// argument list (names and values in one text block, the "PARAM" entry
// with a null value between the attributes and the PARAM children).
struct PluginArgs {
    int32_t width, height;          // from the style unless no_size is set
    int32_t no_size;                // non-zero: both stay 0
    void *frame_word;               // receives the instance's frame
    PluginArgText src, type, class_id;   // point into text (type may be a constant)
    uint32_t hidden;                // 1 when the element is hidden
    char *text;                     // every name and value, each NUL-terminated; null while counting
    uint32_t size;                  // bytes of text (counted, then used)
    uint32_t count;                 // arguments
    char **values;                  // value of argument i, null for the "PARAM" separator
    char **names;                   // name of argument i
    uint32_t params;                // 1 when a named PARAM child was found
    uint32_t text_room, slot_room;  // bytes and arguments allocated
};
// A plug-in record of element handling: flag PLUGIN_INSTANCE once made.
enum : uint32_t { PLUGIN_INSTANCE = 1 };
struct PluginRecord {
    uint32_t flags;
    int32_t instance;               // 0 none
};

// A message to a form control's widget through the display record's
// control-property slots: word 0 the code, then its payload. Sent here:
// {14, text colour, background colour}, {15, font}, and the size question
// {16, description} whose answer is width in word 2, height in word 3.
enum : int32_t { CONTROL_MESSAGE_COLOURS = 14, CONTROL_MESSAGE_FONT = 15, CONTROL_MESSAGE_PREFERRED_SIZE = 16 };
enum { CONTROL_MESSAGE_WORDS = 12 };
struct ControlMessage {
    intptr_t words[CONTROL_MESSAGE_WORDS];
};
// Room for a control's description (its words: DESCRIBE_* of display_record.h).
enum { CONTROL_DESCRIPTION_ROOM = CONTROL_DESCRIPTION_WORDS };
// The data an element's focus item carries for a marquee (NODE_DATA_MARQUEE
// of interaction.h): {flags, value, the MarqueeRecord}.
enum : uint32_t { NODE_DATA_MARQUEE_FLAGS = 512 };
enum : int32_t { NODE_DATA_MARQUEE_VALUE = 5 };

struct LayoutBuildLaterCalls {
    // Blink records: get or make the one for root (1, 0 out of memory);
    // find the one for root (null none).
    int (*get_blink)(LayoutView *view, LayoutNode *root);
    LayoutBlinkRecord *(*find_blink)(LayoutView *view, LayoutNode *root);
    // Marquee animation start.
    void (*start_marquee)(LayoutView *view, RecordNode *record);
    // Sizes of children changed (1) or not.
    int (*children_changed)(LayoutView *view, RecordNode *record);
    // Recomputes the box's size: 1 with *changed, 0 out of memory.
    int (*recompute_box_size)(LayoutView *view, RecordNode *record, int *changed);
    // The document extent changed (1) or not.
    int (*compute_extent)(LayoutView *view);
    void (*reset_controls)(LayoutView *view);
    // Focus and area rectangles, timer times, timers cleared.
    void (*update_geometry)(LayoutView *view);
    void (*update_animations)(LayoutView *view);
    void (*flush_repaint)(LayoutView *view);
    // The presentation's rebuild hook: null none; 0 stops.
    int (*rebuild)(LayoutView *view, void *node);
    // Creates a plug-in instance: 0 with *instance, -6 out of memory.
    int (*create_plugin)(LayoutView *view, PluginRecord *plugin, PluginArgs *args, int32_t *instance);
    // Hands a child frame's control record to the page view; refreshes its widget.
    void (*register_control)(LayoutView *view, void *control);
    void (*notify_widget)(LayoutView *view, void *control);
    // Element handling's form controls: describe the control for its
    // widget (description holds CONTROL_DESCRIPTION_ROOM words) and ask the
    // widget for its size with that description (1 when it changed).
    void (*describe_control)(LayoutView *view, FormControl *control, intptr_t *description);
    int (*measure_control)(LayoutView *view, FormControl *control, const intptr_t *description);
    // Focus items: the element's item, made on demand (1 with *item, null
    // when the view keeps none; 0 out of memory); node data of a kind on it unless it has one of that kind
    // already (1, 0 out of memory).
    int (*ensure_focus_item)(LayoutView *view, RecordNode *record, void **item);
    int (*attach_node_data)(LayoutView *view, void *item, uint32_t kind, uint32_t flags, int32_t value, void *data);
};
// Defaults: blink records and plug-ins are always had (instance 1),
// nothing changed, no rebuild hook, the repaint flushed to the frame's
// window (Viewport_FlushRepaint); a control is described from what its
// record holds and measured by asking its widget; a record's focus item
// is made on demand (FocusItem_Ensure) and takes its node data
// (NodeData_Attach).
// Its defaults are set where it is defined (layout_view.cpp); only tests replace them yet.
extern LayoutBuildLaterCalls LayoutBuildStandIns;

// The style services that read and set a form control's widget: the box's
// content is the control's FormControl record.
struct LayoutStyleServices;
void LayoutView_FillWidgetServices(LayoutStyleServices *services);

// ---- Per-node build and style changes

enum : uint32_t { DECORATION_BLINK_STOPPED = 32 };

int LayoutView_BuildNode(LayoutView *view, RecordNode *record);
int LayoutView_BuildSubtree(LayoutView *view, LayoutNode *root, int *blink_started);
int LayoutView_ApplyStyleChange(LayoutView *view, void *node, RecordNode *record, StylePropertyList *const *list,
                                int flush);
// The layout work a style change of the class (CHANGE_*) and change bits
// needs once the record holds its new style: the subtree's style steps,
// then a repaint, an extent update, or dirty lines; *change comes back
// raised where the steps show more changed (a size, a blink). A rebuild
// (CHANGE_REBUILD) is left to the caller. flush: the repaint is flushed.
// 1, or 0 out of memory.
int LayoutView_ApplyChangeClass(LayoutView *view, RecordNode *record, int32_t *change, uint32_t flags, int flush);
// *level and *flags are the batch's, raised here; rect (may be null)
// receives the subtree's rectangle at level 2.
int LayoutView_MergeStyleChange(LayoutView *view, RecordNode *record, StylePropertyList *const *list, int32_t *level,
                                uint32_t *flags, ViewRect *rect);
uint32_t LayoutRecord_DecorationFlags(LayoutView *view, RecordNode *record, uint32_t mask, int set);
// Sets (value bit 5) or clears the blink-stopped flag on every record of the subtree.
void LayoutView_SetBlinkStopped(LayoutView *view, LayoutNode *root, uint32_t value);
int LayoutView_SyncControlStyle(LayoutView *view, RecordNode *record);

// ---- Box builders

// The replaced-content record of element handling: its fifth word
// receives the owning record.
struct ReplacedContent {
    intptr_t words[4];
    LayoutRecord *owner;
};

// Element data the builders read.
struct ElementData {
    uint32_t frame, rules;          // a table's frame-sides and rules words
    int32_t span[3];                // a cell's row span, column span, no-wrap; 0 0 0: none
    int32_t has_span;
    int32_t caption;                // a caption's word
    const ColumnSpec *column_group; // templates, or null
    const ColumnSpec *column;
    const int32_t *ordinal;         // a list item's ordinal, null none (LIST_MARKER_DEFAULT_ORDINAL)
    const int32_t *marquee;         // ten words, or null
};

int Box_AttachStyleAndCreate(LayoutView *view, RecordNode *parent, const InsertHint *hint, void *element,
                             StylePropertyList *list, RecordNode **slot);
int Box_CreateForDisplay(LayoutView *view, RecordNode *parent, const InsertHint *hint, void *element,
                         const ElementData *data, RecordNode **slot);
int Box_CreateByHostCode(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode **slot);
int Box_CreateByCode(LayoutView *view, RecordNode *parent, const InsertHint *hint, void *content, RecordNode **slot);
// A marquee's scroll amount when the page gives none: the layout settings'
// word, else MARQUEE_DEFAULT_AMOUNT.
enum : int32_t { MARQUEE_DEFAULT_AMOUNT = 6 };
int32_t Layout_MarqueeDefaultAmount(LayoutView *view);
int Box_CreateByCodeRange(LayoutView *view, RecordNode *parent, const InsertHint *hint, const int32_t *marquee,
                          RecordNode **slot);
int Box_CreateTablePart(LayoutView *view, RecordNode *parent, const InsertHint *hint, StylePropertyList *list,
                        RecordNode **slot);
int Box_CreateForControl(LayoutView *view, RecordNode *parent, const InsertHint *hint, StylePropertyList *list,
                         void *control, RecordNode **slot);
// Builds a form control drawn by a widget by placement class, as record
// codes family (RECORD_CODE_CONTROL: 25 to 28, styled as controls) or
// family + 4 (RECORD_CODE_REPLACED_2: 29 to 32, styled as replaced
// content); its control box (kind 26) names the control. Element
// handling's two control-box families call it with the attached record.
int Box_CreateFormControl(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                          FormControl *control, int32_t family);
int Box_RebuildGeneratedFor(LayoutView *view, RecordNode *parent, const InsertHint *hint, PluginRecord *plugin,
                            PluginArgs *args, RecordNode **slot);
int Box_RebuildGenerated(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                         PluginRecord *plugin, PluginArgs *args);
int Box_CreateText(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                   TextRecord **slot);
int Box_CreateText2(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                    TextRecord **slot);
int Box_CreateText3(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                    TextRecord **slot);
// Builds a br element's line-break box.
int Box_CreateListMarker(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode **slot);
// Closes an element whose content is complete.
int Box_CreateControlBox(LayoutView *view, const InsertHint *hint, RecordNode *record);
// Builds the root element's and the body's records and boxes.
int Box_CreateListItem(LayoutView *view, StylePropertyList *root_list, StylePropertyList *body_list,
                       RecordNode **body_slot);

// The structures, also called by element handling for its own controls.
// record_code: the record code to write.
// Builds a block in the flow (element box of code 16).
int Box_CreateInlineElement(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                            int32_t record_code);
int Box_CreateKind28(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                     int32_t record_code);
int Box_CreateKind29(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                     int32_t record_code);
int Box_CreateKind32(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record);
int Box_CreateKind6(LayoutView *view, RecordNode *record, LayoutInlineBox *inline_box, LayoutNode *container);
int Box_CreateTextChild(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record);
int Box_CreateBlockFlow(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record);

// The placement class of a construction code.
enum : int32_t {
    PLACE_INLINE = 0, PLACE_FLOAT = 1, PLACE_POSITIONED = 2, PLACE_BLOCK = 3, PLACE_NONE = 4,
};
int32_t Layout_PlacementClass(uint32_t code);
