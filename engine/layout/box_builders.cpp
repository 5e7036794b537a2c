// box_builders.cpp: the boxes of an element by its construction code.
//
// Each structure builder finds its insertion point, makes and links its
// nodes, writes the record code and the record's box, places floated and
// positioned structures in the layer tree and runs the style steps of the
// new boxes. A structure that finds no place, or whose parent has no box,
// is not an error: the element simply has no boxes.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/list_markers.h"
#include "engine/layout/view_timers.h"
#include "engine/style/style_list.h"

namespace {

// ---- small helpers

LayoutStyleView *style_of(LayoutView *view) { return &Layout_Tree(view)->style; }

// Runs one style step for the record. A nonzero answer means success; builders chain the calls
// with && and hand a 0 on as their own out-of-memory result. Neither a box nor a parent is passed,
// so a box that a step is to fill has to be reachable through the record before the call. type is
// given with STYLE_STEP_REPLACED alone, where it tells the kind of content.
int step(LayoutView *view, RecordNode *record, int32_t which, int32_t type = 0)
{
    return LayoutStyleStep_Run(view, record, which, type);
}

// The position sits in its own bits of the code, beside the class and the float. Code 20 is 16 +
// 4, and 4 is the value Box_CreateByHostCode turns into the relative keyword; 24 (16 + 8) is
// absolute and 28 (16 + 12) fixed, so neither passes this test.
bool relative(uint32_t code) { return (code & CONSTRUCT_POSITION_MASK) == CONSTRUCT_RELATIVE; }

// The record code and box; the outer box (wrapper) is set by the builders
// whose record box sits inside another box of the element.
void set_record(RecordNode *record, int32_t code, LayoutBox *box)
{
    record->record.code = code;
    record->record.box = box;
    // Each call clears the outer box, so a builder with an outer box stores it after its last
    // set_record. build_table has to save it across table_wrapper, which calls this a second time.
    record->record.outer = nullptr;
    // The back pointer goes into the new box alone. A box that the record named before keeps its
    // own pointer to the record, which is how a wrapper and the box inside it can both lead to the
    // same record.
    if (box)
        box->record = &record->record;
}

// The parent lets its children have boxes: it has a box and is no column
// group, column or child frame.
bool parent_takes_boxes(RecordNode *parent)
{
    // The tests run from left to right and lean on each other: the parent must exist and be a
    // record node before its record word is read, and it must have a box before its code means
    // anything. Builders answer 1 when this fails, as the element then has no boxes by rule and
    // not by error.
    return parent && Box_Kind(parent) == BOX_KIND_RECORD && parent->record.box &&
           !RecordCode_HasNoChildBoxes(parent->record.code);
}

// Whether a new layer or entry of record goes after every one of its
// z-index: built in document order nothing follows the record; content
// added to a finished page (an append inside an element that is not the
// page's last) is placed by document order instead.
int at_end(LayoutView *view, const InsertHint *hint, RecordNode *record)
{
    // A following record in the hint settles the question without a walk.
    if (hint && hint->next_record)
        return 0;
    // The walk climbs from the record towards the record root and looks for a later sibling at
    // each level. If the record is the last child of its parent but the parent has a sibling after
    // it, the second round finds that sibling and the answer is 0. The record must be linked into
    // the record tree before this is called.
    for (LayoutNode *n = &record->node; n && Box_Kind(n) != BOX_KIND_RECORD_ROOT; n = Box_Parent(view, n))
        if (Box_Next(view, n))
            return 0;
    return 1;
}

const InsertHint kNoHint = {nullptr, nullptr, nullptr};
// The insertion-point searches are handed a hint object in every case, so builders may take a null
// hint from their callers and pass it through here.
const InsertHint *hint_or_none(const InsertHint *hint) { return hint ? hint : &kNoHint; }

// The insertion-point searches: 1 with a place, 0 none (*status 1: not an
// error), or out of memory (*status 0).
bool placed(int rc, int *status)
{
    *status = rc == INSERT_NO_MEMORY ? 0 : 1;
    // The status is written on each outcome, so a caller can return it as it stands when this
    // answers false: 1 for a missing place, 0 for lack of memory.
    return rc == INSERT_DONE;
}

uint32_t code_of(LayoutView *view, RecordNode *record) { return Layout_ConstructionCode(view, record); }

// The layer in which box is painted, walked up to one whose z-index is
// given (or the top layer).
LayoutLayer *given_layer(LayoutView *view, LayoutNode *box)
{
    // The search starts at the layer that holds the box and climbs while the layer found has no
    // z-index of its own. new_entry uses it for relatively positioned content, whose z-index is
    // ordered among the entries of such a layer and not among those of the nearest float or block
    // entry.
    LayoutLayer *layer = Layout_EnclosingLayer(view, box);
    while (layer && (layer->z_mode & Z_MODE_MASK) != Z_MODE_GIVEN) {
        LayoutNode *up = Box_Parent(view, &layer->node);
        // This test relies on the box kinds from BOX_KIND_LAYER to BOX_KIND_INLINE_ENTRY being one
        // unbroken range of layer nodes. The walk stops inside that range or at null, and the cast
        // below depends on that. A new kind numbered into the range has to be a LayoutLayer too.
        while (up && (Box_Kind(up) < BOX_KIND_LAYER || Box_Kind(up) > BOX_KIND_INLINE_ENTRY))
            up = Box_Parent(view, up);
        layer = (LayoutLayer *)up;
    }
    if (!layer)
        layer = Layout_TopLayer(view);
    return layer;
}

// A layer entry of kind placed in the layer of box (walked up when asked).
LayoutLayer *new_entry(LayoutView *view, uint32_t kind, RecordNode *record, LayoutNode *box, int32_t z_index,
                       uint32_t z_mode, bool walk_up, int end)
{
    // With walk_up the entry goes to the nearest layer with a given z-index, without it to the
    // enclosing layer whatever its mode. The layer is looked up before the entry is allocated, so
    // a failed allocation leaves the layer tree as it was.
    LayoutLayer *layer = walk_up ? given_layer(view, box) : Layout_EnclosingLayer(view, box);
    if (!layer)
        layer = Layout_TopLayer(view);
    auto *entry = (LayoutLayer *)Box_NewNode(view, kind, 0);
    if (!entry)
        return nullptr;
    entry->z_mode = z_mode;
    entry->z_index = z_index;
    entry->record = record;
    // If there is no layer at all, the entry is still returned, filled in but linked nowhere. Its
    // mode, z-index and record are set before the insertion, and the caller adds the box the entry
    // stands for afterwards.
    if (layer)
        Layout_InsertLayer(view, layer, entry, z_index, z_mode, record, end);
    return entry;
}

// The kind-5 entry of a relatively positioned element box.
int block_entry(LayoutView *view, RecordNode *record, LayoutElementBox *box, int end)
{
    int32_t z;
    uint32_t mode;
    Layout_ZIndexOf(view, record, &z, &mode);
    // The walk-up is asked for because a relative block has a z-index to be ordered by. The entry
    // leads to the box, and the two flags set below let other code see from the box that such an
    // entry exists.
    LayoutLayer *entry = new_entry(view, BOX_KIND_BLOCK_ENTRY, record, &box->node, z, mode, true, end);
    if (!entry)
        return 0;
    entry->box = &box->node;
    box->flags |= ELEMENT_BLOCK_ENTRY | ELEMENT_RELATIVE;
    return 1;
}

// An element box with its inline root, the record's.
LayoutElementBox *element_box(LayoutView *view, LayoutNode *parent, LayoutNode *next, uint32_t code,
                              RecordNode *record, uint32_t flags)
{
    // The parent and the following node are given to the constructor, so callers don't insert the
    // element box themselves. They still have to call set_record, since here the box learns its
    // record but the record does not yet learn its box.
    LayoutElementBox *box = Box_NewElementBox(view, parent, next, code);
    if (!box)
        return nullptr;
    box->box.record = &record->record;
    // The caller's flags are added to those the constructor may have set.
    box->flags |= flags;
    // An inline root is made just when the constructor has left none. The root's own style box is
    // then pointed at the record below, so that inline content directly in this element finds the
    // same record as the element box.
    if (!box->inline_root) {
        LayoutInlineBox *root = Box_NewInlineRoot(view, box);
        if (!root)
            return nullptr;
        box->inline_root = &root->node;
    }
    Box_StyleBox(box->inline_root)->record = &record->record;
    return box;
}

void insert_node(LayoutView *view, LayoutNode *parent, LayoutNode *next, LayoutNode *node)
{
    Box_Insert(view, parent, next, node);
}

// ---- structures: each makes its nodes and writes the record; the caller
// runs the style steps. Answers the element box, or null with *status.

struct Place {
    // A null lines means that no place was found, and the other two fields are then not to be
    // used. context is the inline box under which new inline boxes are made, and next is the node
    // in lines before which a new item goes.
    LayoutLineContainer *lines = nullptr;
    LayoutInlineBox *context = nullptr;
    LayoutNode *next = nullptr;
};

// The inline insertion point for content of record's parent.
bool inline_place(LayoutView *view, RecordNode *parent, const InsertHint *hint, Place *place, int *status)
{
    // The search wants this output, but nothing here reads it.
    intptr_t cleared = 0;
    // Two results have to be kept apart: a search that answers 0 ran out of memory and gives
    // status 0, while a search that succeeds with lines still null found no place and gives status
    // 1. Both return false, so the caller returns the status and needs no test of its own.
    if (!Layout_FindInsertPoint(view, &parent->node, hint_or_none(hint), &place->lines, &place->context, &cleared,
                                &place->next)) {
        *status = 0;
        return false;
    }
    *status = 1;
    if (!place->lines)
        return false;
    // A container made before a block-level sibling (content built out of
    // document order) has that block after it as well.
    LayoutNode *after = Box_Next(view, &place->lines->node);
    // A later block sibling ends the last line of this container, so the container gets the same
    // flag that Box_CreateControlBox sets when an element closes.
    if (after && Box_Kind(after) == BOX_KIND_ELEMENT)
        place->lines->flags |= LINES_BLOCK_FOLLOWS;
    return true;
}

// The text style and blink registration that end a structure (the
// inline-block step too for an inline-block): false when out of memory.
bool structure_styles(LayoutView *view, RecordNode *record, bool inline_block, int *status)
{
    *status = step(view, record, STYLE_STEP_TEXT) && (!inline_block || step(view, record, STYLE_STEP_BLOCK_INLINE)) &&
              Layout_RegisterBlink(view, record);
    // The steps run in the order text, inline block, blink, and stop at the first that fails. The
    // status becomes 1 or 0 and the answer repeats it, so a caller can return null at once without
    // writing the status again.
    return *status != 0;
}

// construct is the class given to the new element box, while code is the element's own
// construction code and is read just for its position bits. styled is false for marquees and
// scroll boxes: their text step has to wait until inner_flow has made the inner box and stored it
// in the record.
LayoutElementBox *block_structure(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                                  int32_t record_code, uint32_t construct, uint32_t code, int *status,
                                  bool styled = true)
{
    LayoutNode *at = nullptr, *next = nullptr;
    if (!placed(Layout_InsertPointInElement(view, &parent->node, hint_or_none(hint), &at, &next), status))
        return nullptr;
    *status = 0;
    // The status was set to 0 above, so each early return between here and the point where it
    // becomes 1 again reports lack of memory. The other structures keep the same order, and a new
    // allocation belongs inside that stretch.
    LayoutElementBox *box = element_box(view, at, next, construct, record, 0);
    if (!box)
        return nullptr;
    // The record needs its box before structure_styles, because the style steps are given the
    // record and no box.
    set_record(record, record_code, &box->box);
    if (relative(code) && !block_entry(view, record, box, at_end(view, hint, record)))
        return nullptr;
    *status = 1;
    if (styled && !structure_styles(view, record, false, status))
        return nullptr;
    return box;
}

// The kind-4 entry of a float or inline-block, placed in the layer of its line container.
LayoutLayer *flow_entry(LayoutView *view, RecordNode *record, LayoutLineContainer *lines, uint32_t code, int end)
{
    // Content that isn't relative gets z-index 0 with the not-positioned mode and stays in the
    // enclosing layer. Relative content takes its z-index from the style and is placed from the
    // nearest layer with a given one, so both the mode and the walk-up follow the same test.
    int32_t z = 0;
    uint32_t mode = Z_MODE_NOT_POSITIONED;
    if (relative(code))
        Layout_ZIndexOf(view, record, &z, &mode);
    return new_entry(view, BOX_KIND_FLOAT_ENTRY, record, &lines->node, z, mode, relative(code), end);
}

// Where the flow of a new float or inline-block placeholder goes: the
// flows before a line container stand in the order of their placeholders,
// so before the flow of the first such placeholder after the new one (one
// built inside a finished container has some), else just before the
// container.
LayoutNode *flow_reference(LayoutView *view, LayoutNode *holder, LayoutLineContainer *lines)
{
    // Take placeholders A and C with flows A' and C' before the container, and a new placeholder B
    // between them. The walk from B meets C first and returns C', so B' is put before it and the
    // flows read A', B', C' like their placeholders. The new placeholder must already be inserted,
    // as the walk starts from its next sibling.
    for (LayoutNode *c = Box_Next(view, holder); c; c = Box_Next(view, c)) {
        LayoutNode *flow = Box_Kind(c) == BOX_KIND_FLOAT_PLACEHOLDER ? ((LayoutFloatPlaceholder *)c)->flow
                           : Box_Kind(c) == BOX_KIND_INLINE_BLOCK_PLACEHOLDER ? ((LayoutInlineBlockPlaceholder *)c)->flow
                                                                               : nullptr;
        // A placeholder may have no flow, or one under another parent. Such a flow can't serve as
        // a reference, because the new flow is inserted among the siblings of the container, so
        // the walk goes on.
        if (flow && Box_Parent(view, flow) == Box_Parent(view, &lines->node))
            return flow;
    }
    return &lines->node;
}

// A float is spread over three places: a placeholder in the line container, an entry in the layer
// tree and a block flow before the container that holds the element box. The placeholder goes in
// first because flow_reference starts from it, and the links among the parts are set at the end,
// when all of them exist.
LayoutElementBox *float_structure(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                                  int32_t record_code, uint32_t code, int *status, bool styled = true)
{
    Place p;
    if (!inline_place(view, parent, hint, &p, status))
        return nullptr;
    *status = 0;
    auto *holder = (LayoutFloatPlaceholder *)Box_NewNode(view, BOX_KIND_FLOAT_PLACEHOLDER, 0);
    if (!holder)
        return nullptr;
    // Any code whose float bits don't say right counts as left. The same test picks the class of
    // the element box further down, and the two must agree.
    holder->side = (code & CONSTRUCT_FLOAT_MASK) == CONSTRUCT_FLOAT_RIGHT ? FLOAT_SIDE_RIGHT : FLOAT_SIDE_LEFT;
    insert_node(view, &p.lines->node, p.next, &holder->node);
    LayoutLayer *entry = flow_entry(view, record, p.lines, code, at_end(view, hint, record));
    if (!entry)
        return nullptr;
    LayoutBlockFlow *flow =
        Box_NewBlockFlowBefore(view, Box_Parent(view, &p.lines->node), flow_reference(view, &holder->node, p.lines),
                               FLOW_FLOAT);
    if (!flow)
        return nullptr;
    uint32_t side = (code & CONSTRUCT_FLOAT_MASK) == CONSTRUCT_FLOAT_RIGHT ? CONSTRUCT_RIGHT_FLOAT : CONSTRUCT_LEFT_FLOAT;
    // The element box is marked as the content of a flow, and as relative where the code says so.
    // block_structure gets the relative flag from block_entry instead; a float has its entry from
    // flow_entry, so it must not get a second one.
    LayoutElementBox *box = element_box(view, &flow->node, nullptr, side, record,
                                        ELEMENT_FLOW_CONTENT | (relative(code) ? (uint32_t)ELEMENT_RELATIVE : 0u));
    if (!box)
        return nullptr;
    p.lines->flags |= LINES_HOLD_FLOAT;
    // From here on each part can be reached from the others: entry and placeholder lead to the
    // flow, and the flow leads back to both and to the line container it is anchored to. Code that
    // removes or moves one part has to keep all of these in step.
    entry->box = &flow->node;
    flow->owner = &entry->node;
    flow->anchor = &p.lines->node;
    flow->placeholder = &holder->node;
    holder->flow = &flow->node;
    set_record(record, record_code, &box->box);
    *status = 1;
    if (styled && !structure_styles(view, record, false, status))
        return nullptr;
    return box;
}

// The placeholder keeps the position in the lines, while the content goes into a layer of its own.
// If a containing element is found, a link node in it also leads to that layer. Unlike the float,
// this structure gets a real layer and no entry, and its flow has no reference among the flows
// before the line container.
LayoutElementBox *positioned_structure(LayoutView *view, RecordNode *parent, const InsertHint *hint,
                                       RecordNode *record, int32_t record_code, uint32_t code, int *status,
                                       bool styled = true)
{
    Place p;
    if (!inline_place(view, parent, hint, &p, status))
        return nullptr;
    *status = 0;
    auto *holder = (LayoutPositionedPlaceholder *)Box_NewNode(view, BOX_KIND_POSITIONED_PLACEHOLDER, 0);
    if (!holder)
        return nullptr;
    insert_node(view, &p.lines->node, p.next, &holder->node);
    LayoutElementBox *containing = nullptr;
    // The search starts from the line container of the placeholder and so follows the box tree. It
    // gives the parent layer and, through containing, the element the box is positioned against,
    // which can stay null.
    LayoutLayer *parent_layer = Layout_FindPositionedContainer(view, &p.lines->node, &containing);
    if (!parent_layer)
        parent_layer = Layout_TopLayer(view);
    int32_t z;
    uint32_t mode;
    Layout_ZIndexOf(view, record, &z, &mode);
    LayoutLayer *layer = Box_NewLayer(view, parent_layer, z, mode, record, at_end(view, hint, record));
    if (!layer)
        return nullptr;
    bool fixed = (code & CONSTRUCT_POSITION_MASK) == CONSTRUCT_FIXED;
    LayoutBlockFlow *flow = Box_NewBlockFlow(view, &layer->node, fixed ? FLOW_FIXED : FLOW_ABSOLUTE);
    if (!flow)
        return nullptr;
    // dirty_layers counts layers that carry this flag, so it goes up just when the flag goes from
    // clear to set. Raising it for a layer that is already marked would count that layer twice.
    if (!(layer->flags & LAYER_NEEDS_LAYOUT)) {
        layer->flags |= LAYER_NEEDS_LAYOUT;
        Layout_Tree(view)->dirty_layers++;
    }
    // The new layer makes the present layout out of date, so the boxes are marked stale and the
    // sign that a script-driven layout has run is dropped in the same write.
    view->flags = (view->flags | LAYOUT_BOXES_STALE) & ~(uint32_t)LAYOUT_SCRIPT_LAYOUT_RAN;
    // A fixed box has no anchor and is counted in the viewport if there is one. An absolute box is
    // anchored to its containing element, which is then marked as a containing block; with no such
    // element the anchor stays null.
    if (fixed) {
        flow->anchor = nullptr;
        if (view->viewport)
            view->viewport->fixed_boxes++;
    } else {
        flow->anchor = containing ? &containing->node : nullptr;
        if (containing)
            containing->flags |= ELEMENT_CONTAINING_BLOCK;
    }
    // The link is put before the present first child of the containing element and names the
    // layer; the placeholder in turn names the link. This applies to fixed boxes as well when a
    // containing element was found, even though their flow has no anchor.
    if (containing) {
        auto *link = (LayoutPositionedLink *)Box_NewNode(view, BOX_KIND_POSITIONED_LINK, 0);
        if (!link)
            return nullptr;
        link->layer = &layer->node;
        insert_node(view, &containing->node, Box_FirstChild(view, &containing->node), &link->node);
        holder->link = &link->node;
    }
    // The caller passes the marquee class in the code to get the marquee kind of element box. It
    // also turns off the style steps below, whatever styled says, since inner_flow runs the text
    // step once the inner box exists.
    bool marquee = (code & CONSTRUCT_CLASS_MASK) == CONSTRUCT_MARQUEE;
    LayoutElementBox *box = element_box(view, &flow->node, nullptr,
                                        marquee ? CONSTRUCT_POSITIONED_MARQUEE : CONSTRUCT_POSITIONED, record,
                                        ELEMENT_FLOW_CONTENT);
    if (!box)
        return nullptr;
    flow->placeholder = &holder->node;
    holder->flow = &flow->node;
    set_record(record, record_code, &box->box);
    *status = 1;
    // A marquee's own builder runs its text style.
    if (styled && !marquee && !structure_styles(view, record, false, status))
        return nullptr;
    return box;
}

// An inline block has two boxes for its element: an inline box in the inline context of the line,
// and an element box in a block flow before the line container. The placeholder in the line ties
// them together, and its entry and flow are made as for a float.
LayoutElementBox *inline_block_structure(LayoutView *view, RecordNode *parent, const InsertHint *hint,
                                         RecordNode *record, int32_t record_code, uint32_t code, int *status)
{
    Place p;
    if (!inline_place(view, parent, hint, &p, status))
        return nullptr;
    *status = 0;
    LayoutInlineBox *ib = Box_NewKind22(view, p.context, nullptr);
    if (!ib)
        return nullptr;
    ib->box.record = &record->record;
    auto *holder = (LayoutInlineBlockPlaceholder *)Box_NewNode(view, BOX_KIND_INLINE_BLOCK_PLACEHOLDER, 0);
    if (!holder)
        return nullptr;
    // The placeholder and the inline box name each other. Box_CreateControlBox later reads the
    // item of an inline box and tests its kind, because this placeholder is no LayoutInlineItem.
    holder->inline_box = &ib->node;
    insert_node(view, &p.lines->node, p.next, &holder->node);
    ib->item = &holder->node;
    LayoutLayer *entry = flow_entry(view, record, p.lines, code, at_end(view, hint, record));
    if (!entry)
        return nullptr;
    LayoutBlockFlow *flow =
        Box_NewBlockFlowBefore(view, Box_Parent(view, &p.lines->node), flow_reference(view, &holder->node, p.lines),
                               FLOW_INLINE_BLOCK);
    if (!flow)
        return nullptr;
    LayoutElementBox *box = element_box(view, &flow->node, nullptr, CONSTRUCT_INLINE_BLOCK, record,
                                        ELEMENT_FLOW_CONTENT | (relative(code) ? (uint32_t)ELEMENT_RELATIVE : 0u));
    if (!box)
        return nullptr;
    entry->box = &flow->node;
    flow->owner = &entry->node;
    flow->anchor = &p.lines->node;
    flow->placeholder = &holder->node;
    holder->flow = &flow->node;
    set_record(record, record_code, &box->box);
    // The inline box is stored after set_record, which has just cleared the word. The record's box
    // is the element box that takes the content, so children go inside the block and not beside
    // it. build_table relies on finding the inline box here.
    record->record.outer = &ib->box;
    *status = 1;
    if (!structure_styles(view, record, true, status))
        return nullptr;
    return box;
}

// The structure of a placement class for record_code's family.
LayoutElementBox *structure_for(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                                int32_t placement, int32_t record_code, uint32_t code, int *status)
{
    // Any placement other than float and positioned ends as a block, inline included. Callers that
    // treat inline content in another way have to branch off before they come here. The style
    // steps run in each case, because styled is left at its default.
    switch (placement) {
    case PLACE_FLOAT: return float_structure(view, parent, hint, record, record_code, code, status);
    case PLACE_POSITIONED: return positioned_structure(view, parent, hint, record, record_code, code, status);
    default:
        return block_structure(view, parent, hint, record, record_code, CONSTRUCT_BLOCK, code, status);
    }
}

// ---- inline content

// An inline box for the element under the context, variant 1 when relative.
LayoutInlineBox *inline_box(LayoutView *view, LayoutInlineBox *context, RecordNode *record, uint32_t code)
{
    // The code is read for its position alone. build_wrapped_content passes 0 to get the plain
    // variant, as the wrapper around the inline box already carries the element's position.
    LayoutInlineBox *ib = relative(code) ? Box_NewKind22Variant1(view, context, nullptr)
                                         : Box_NewKind22(view, context, nullptr);
    if (ib)
        ib->box.record = &record->record;
    return ib;
}

// An in-flow item of kind for ib, into the line container before next.
LayoutInlineItem *inline_item(LayoutView *view, uint32_t kind, LayoutInlineBox *ib, const Place &p, void *content)
{
    // Makes the item for the inline box, puts it into the line container and stores it as the item
    // of that box. Box_CreateControlBox uses this stored item to find where the element's content
    // ends and to tie the end marker to it.
    LayoutInlineItem *item = Box_NewInlineItem(view, kind, &ib->node);
    if (!item)
        return nullptr;
    item->content = content;
    // The style steps size a control's box by its widget, reached
    // through the control's record.
    if (kind == BOX_KIND_CONTROL)
        ib->box.content = content;
    insert_node(view, &p.lines->node, p.next, &item->node);
    ib->item = &item->node;
    return item;
}

// The owner word of a replaced element's content record.
void own_content(void *content, RecordNode *record)
{
    // Elements without content pass null and are left alone. The pointer is taken as a
    // ReplacedContent, so no other kind of content may be given here.
    if (content)
        ((ReplacedContent *)content)->owner = &record->record;
}

// Plug-in instance for an object that has none yet: 1, or 0 out of memory.
int make_plugin(LayoutView *view, RecordNode *record, PluginRecord *plugin, PluginArgs *args)
{
    // With no plug-in, or with one that already has its instance, there is nothing to do and the
    // answer is success. This keeps a rebuilt element from creating a second instance. args is
    // then left as the caller filled it.
    if (!plugin || (plugin->flags & PLUGIN_INSTANCE))
        return 1;
    if (args) {
        if (args->no_size) {
            args->width = args->height = 0;
        } else {
            StyleReader reader;
            Style_OpenContext(&reader, &record->record.style.computed, style_of(view)->style.store);
            Viewport *vp = view->viewport;
            // Finds the starting size for one direction from the computed style. A property that
            // is missing or set to a keyword, such as auto, gives 50. whole is the view's extent
            // in that direction and matters for percentages alone.
            auto size = [&](int32_t id, int32_t whole) {
                const StyleEntry *e = Style_FindFinal(&reader, id);
                if (!e || e->keyword != CSS_KW_NO_KEYWORD)
                    return 50;
                if ((e->flags & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT) {
                    // Percentages are brought to thousandths first: a fixed value already counts
                    // them, an integer is multiplied by 1000. So 50 becomes 50000, and 50000 * 800
                    // / 100000 gives 400 for a view 800 wide; a fixed 12500 gives 100. The 64-bit
                    // type keeps the product from overflowing before the division.
                    int64_t value = e->type == STYLE_TYPE_FIXED ? e->number : (int64_t)e->number * 1000;
                    return (int32_t)(value * whole / 100000);
                }
                return e->number;
            };
            // Without a viewport the extent is 0, so percentages come out as 0 while other sizes
            // are not affected.
            args->width = size(STYLE_ID_WIDTH, vp ? vp->view_width : 0);
            args->height = size(STYLE_ID_HEIGHT, vp ? vp->view_height : 0);
        }
    }
    int32_t instance = 0;
    PluginArgs none = {};
    // The call is given an empty argument block when the caller has none. Just the answer -6 ends
    // in a 0 here; after any other answer the instance word is stored, even if it is still 0, and
    // the flag is set. That is why Box_RebuildGenerated also tests the instance itself before it
    // uses it.
    if (LayoutBuildStandIns.create_plugin(view, plugin, args ? args : &none, &instance) == -6)
        return 0;
    plugin->instance = instance;
    plugin->flags |= PLUGIN_INSTANCE;
    return 1;
}

// Replaced, plug-in and child-frame families: inline form.
int build_inline_content(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                         uint32_t code, int32_t record_code, uint32_t item_kind, void *content, int32_t type)
{
    // The inline form needs no wrapper: the record's box is the inline box itself and the outer
    // box stays null. The record is written before the item is made, and the relative entry comes
    // after the item, just before the single style step that sizes the content.
    Place p;
    int status;
    if (!inline_place(view, parent, hint, &p, &status))
        return status;
    LayoutInlineBox *ib = inline_box(view, p.context, record, code);
    if (!ib)
        return 0;
    set_record(record, record_code, &ib->box);
    if (!inline_item(view, item_kind, ib, p, content))
        return 0;
    if (relative(code) && !Box_CreateKind6(view, record, ib, &p.lines->node))
        return 0;
    return step(view, record, STYLE_STEP_REPLACED, type);
}

// Non-inline form: a float, positioned or block structure, then the
// element's own line container holding its item.
int build_wrapped_content(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                          uint32_t code, int32_t family, uint32_t item_kind, void *content, int32_t type,
                          bool edges_for_block)
{
    // The wrapper is built first as a normal structure of the element, and the content then goes
    // into the wrapper as if it were the wrapper's child. The record code is the family plus the
    // form, so a float of the replaced family gets RECORD_CODE_REPLACED + RECORD_FORM_FLOAT.
    int32_t placement = Layout_PlacementClass(code);
    int32_t form = placement == PLACE_FLOAT ? RECORD_FORM_FLOAT
                   : placement == PLACE_POSITIONED ? RECORD_FORM_POSITIONED : RECORD_FORM_BLOCK;
    int status;
    LayoutElementBox *box = structure_for(view, parent, hint, record, placement, family + form, code, &status);
    if (!box)
        return status;
    if ((code & CONSTRUCT_CLASS_MASK) == CONSTRUCT_LIST_ITEM)
        box->flags |= ELEMENT_LIST_ITEM;
    // A positioned wrapper takes its size from the content it holds and
    // is placed by its style once that is known.
    if (form == RECORD_FORM_POSITIONED)
        box->flags |= ELEMENT_SIZE_FOLLOWS_CONTENT;
    Place p;
    // The record itself is the parent here, so the search finds a place inside the wrapper that
    // set_record has just stored. The caller's hint speaks of siblings of the element and would be
    // wrong inside it, hence the empty one.
    if (!inline_place(view, record, &kNoHint, &p, &status))
        return status;
    LayoutInlineBox *ib = inline_box(view, p.context, record, 0);
    if (!ib)
        return 0;
    if (!inline_item(view, item_kind, ib, p, content))
        return 0;
    // The record is turned round: its box becomes the inline box of the content and the wrapper
    // moves to the outer word. set_record isn't used because the record code must stay and the
    // outer word must not be cleared. The steps below have to come after this, and
    // Box_CreateControlBox knows such an element by its outer box.
    record->record.box = &ib->box;
    record->record.outer = &box->box;
    p.lines->flags |= LINES_BLOCK_FOLLOWS;
    if (!step(view, record, STYLE_STEP_REPLACED_DECORATION) || !step(view, record, STYLE_STEP_REPLACED, type))
        return 0;
    // Floats and positioned wrappers have their content edges set up in each case, a block wrapper
    // just when the caller asks; of the callers here Box_CreateByCode does.
    if (form != RECORD_FORM_BLOCK || edges_for_block)
        BoxTreeStandIns.init_content_edges(view, box);
    return 1;
}

// ---- tables

// The wrapper of a table under parent: element box of code 96, inline
// root, text style, table box; frame and rules from data.
LayoutElementBox *table_wrapper(LayoutView *view, LayoutNode *parent, LayoutNode *next, RecordNode *record,
                                int32_t record_code, const ElementData *data)
{
    LayoutElementBox *box = element_box(view, parent, next, CONSTRUCT_TABLE, record, 0);
    if (!box)
        return nullptr;
    // This overwrites the box that an outer structure may have stored and clears the outer word,
    // so build_table puts the outer box back after the call. The text step below runs on the
    // wrapper.
    set_record(record, record_code, &box->box);
    if (!step(view, record, STYLE_STEP_TEXT))
        return nullptr;
    auto *table = (LayoutTableBox *)Box_NewNode(view, BOX_KIND_TABLE, 0);
    if (!table)
        return nullptr;
    // The defaults come first, so that frame and rules from the element data overwrite them.
    // Without data the defaults stand. The wrapper then gets a pointer to the table part of the
    // box, which has to be set before the caller runs the table step on the record.
    Box_TableDefaults(&table->table);
    insert_node(view, &box->node, nullptr, &table->node);
    box->box.table = &table->table;
    view->flags |= LAYOUT_TABLES_CHANGED;
    if (data) {
        table->table.frame_mask = data->frame;
        table->table.rules_mask = data->rules;
    }
    return box;
}

int build_table(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record, uint32_t code,
                const ElementData *data)
{
    // An inline table counts as inline by its class; other codes go through the placement table,
    // where 96 is a block, 97 a float and 104 positioned. The block form needs just the wrapper;
    // the others put the wrapper inside an inline block, float or positioned structure.
    int32_t placement = (code & CONSTRUCT_CLASS_MASK) == CONSTRUCT_INLINE_TABLE ? PLACE_INLINE
                                                                                 : Layout_PlacementClass(code);
    int status;
    if (placement == PLACE_BLOCK) {
        LayoutNode *at = nullptr, *next = nullptr;
        if (!placed(Layout_InsertPointInElement(view, &parent->node, hint_or_none(hint), &at, &next), &status))
            return status;
        LayoutElementBox *box = table_wrapper(view, at, next, record, RECORD_CODE_TABLE, data);
        if (!box)
            return 0;
        if (relative(code) && !block_entry(view, record, box, at_end(view, hint, record)))
            return 0;
        return step(view, record, STYLE_STEP_TABLE) && Layout_RegisterBlink(view, record);
    }
    // The structure runs its text style and registers the blink.
    int32_t record_code = placement == PLACE_INLINE ? RECORD_CODE_TABLE + 1
                          : placement == PLACE_FLOAT ? RECORD_CODE_TABLE + 2 : RECORD_CODE_TABLE + 3;
    LayoutElementBox *outer =
        placement == PLACE_INLINE ? inline_block_structure(view, parent, hint, record, record_code, code, &status)
        : placement == PLACE_FLOAT ? float_structure(view, parent, hint, record, record_code, code, &status)
                                   : positioned_structure(view, parent, hint, record, record_code, code, &status);
    if (!outer)
        return status;
    // The outer box has to be read before table_wrapper runs, because set_record in there clears
    // the word. For an inline table it is the inline box that inline_block_structure stored; for
    // the other two forms it is the element box of the structure.
    LayoutBox *wrapper_box = placement == PLACE_INLINE ? record->record.outer : &outer->box;
    if (!table_wrapper(view, &outer->node, nullptr, record, record_code, data))
        return 0;
    record->record.outer = wrapper_box;
    // The order matters: the table-part step runs when both boxes are in the record again, the
    // content edges of the outer box follow, and the table step comes last.
    if (!step(view, record, STYLE_STEP_TABLE_PART))
        return 0;
    BoxTreeStandIns.init_content_edges(view, outer);
    return step(view, record, STYLE_STEP_TABLE);
}

// The nearest table box at or above node.
LayoutTableBox *table_above(LayoutView *view, LayoutNode *node)
{
    // The start node itself counts, and a null start or a walk past the top gives null.
    for (; node; node = Box_Parent(view, node))
        if (Box_Kind(node) == BOX_KIND_TABLE)
            return (LayoutTableBox *)node;
    return nullptr;
}

int build_caption(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                  const ElementData *data)
{
    LayoutNode *at = nullptr, *next = nullptr;
    LayoutNode *table = nullptr;
    // With the caption flag in the data the caption goes straight into the table box, whichever
    // part of the table is its parent record. Under a table record that box is the last child of
    // the wrapper, because table_wrapper adds it after the wrapper's other content; under a row
    // group or row it is found by walking up.
    if (data && data->caption) {
        LayoutNode *pbox = Box_NodeOf(parent->record.box);
        int32_t pc = parent->record.code;
        if (pc >= RECORD_CODE_TABLE && pc <= RECORD_CODE_TABLE + 3)
            table = pbox ? Box_LastChild(view, pbox) : nullptr;
        else if (pc == RECORD_CODE_ROW_GROUP || pc == RECORD_CODE_ROW)
            table = &table_above(view, pbox)->node;
        // The last child of a wrapper need not be a table box. If it is something else, the normal
        // search below decides.
        if (table && Box_Kind(table) != BOX_KIND_TABLE)
            table = nullptr;
    }
    int status;
    if (table) {
        at = table;
        // The hinted box is used just when it is a direct child of the table, since it has to be a
        // sibling of the caption to serve as the node after it.
        next = hint && hint->next_box && Box_Parent(view, hint->next_box) == table ? hint->next_box : nullptr;
    } else if (!placed(Layout_InsertPointInTable(view, &parent->node, hint_or_none(hint), &at, &next), &status)) {
        return status;
    }
    // The caption is built from the outside in: caption node, block flow, element box. The element
    // box is the one stored in the record, and its pointer to the caption part lets the steps
    // below reach the outer node.
    LayoutNode *caption = Box_NewNode(view, BOX_KIND_CAPTION, 0);
    if (!caption)
        return 0;
    insert_node(view, at, next, caption);
    view->flags |= LAYOUT_TABLES_CHANGED;
    LayoutBlockFlow *flow = Box_NewBlockFlow(view, caption, FLOW_CAPTION);
    if (!flow)
        return 0;
    LayoutElementBox *box = element_box(view, &flow->node, nullptr, CONSTRUCT_CAPTION, record, ELEMENT_FLOW_CONTENT);
    if (!box)
        return 0;
    // The caption's style step fills the caption box's own edges and colours.
    box->box.caption = &((LayoutCaptionBox *)caption)->caption;
    set_record(record, RECORD_CODE_CAPTION, &box->box);
    return step(view, record, STYLE_STEP_CODE15_GEOMETRY) && step(view, record, STYLE_STEP_TEXT) &&
           Layout_RegisterBlink(view, record);
}

int build_row_group(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record, uint32_t code)
{
    LayoutNode *at = nullptr, *next = nullptr;
    int status;
    if (!placed(Layout_InsertPointInTable(view, &parent->node, hint_or_none(hint), &at, &next), &status))
        return status;
    LayoutRowGroup *group = Box_NewRowGroup(view, at, next, 0);
    if (!group)
        return 0;
    // The table is looked up from the insertion point and not from the parent record. The header
    // and footer flags on it say that such a group exists; groups of the default class mark
    // nothing. The record is written after the section is known, and the group runs no style step
    // here, just the blink registration.
    LayoutTableBox *table = table_above(view, at);
    switch (code & CONSTRUCT_CLASS_MASK) {
    case CONSTRUCT_HEADER_GROUP:
        group->section = SECTION_HEADER;
        if (table)
            table->flags |= TABLE_HAS_HEADER;
        break;
    case CONSTRUCT_FOOTER_GROUP:
        group->section = SECTION_FOOTER;
        if (table)
            table->flags |= TABLE_HAS_FOOTER;
        break;
    default: group->section = SECTION_BODY; break;
    }
    set_record(record, RECORD_CODE_ROW_GROUP, &group->box);
    return Layout_RegisterBlink(view, record);
}

int build_row(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record)
{
    LayoutNode *at = nullptr, *next = nullptr;
    int status;
    if (!placed(Layout_InsertPointInRowGroup(view, &parent->node, hint_or_none(hint), &at, &next), &status))
        return status;
    // A row is linked by its constructor, given the place found, and its record points at the row
    // itself; there is no element box inside it, as cells bring their own. No style step runs here
    // beyond the one that computed the style.
    LayoutRow *row = Box_NewRow(view, at, next, 0);
    if (!row)
        return 0;
    set_record(record, RECORD_CODE_ROW, &row->box);
    return Layout_RegisterBlink(view, record);
}

int build_cell(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record, uint32_t code,
               const ElementData *data)
{
    LayoutNode *at = nullptr, *next = nullptr;
    int status;
    if (!placed(Layout_InsertPointInRow(view, &parent->node, hint_or_none(hint), &at, &next), &status))
        return status;
    auto *cell = (LayoutCellBox *)Box_NewNode(view, BOX_KIND_CELL, 0);
    if (!cell)
        return 0;
    // A cell without data spans one row and one column and has no width given, which -1 stands
    // for. Spans from the data are copied as they are, and a nonzero third word turns wrapping
    // off. All this is set before the cell is linked into the row.
    cell->row_span = cell->column_span = 1;
    cell->specified_width[0] = cell->specified_width[1] = -1;
    if (data && data->has_span) {
        cell->row_span = data->span[0];
        cell->column_span = data->span[1];
        if (data->span[2])
            cell->flags |= CELL_NO_WRAP;
    }
    insert_node(view, at, next, &cell->node);
    view->flags |= LAYOUT_TABLES_CHANGED;
    LayoutBlockFlow *flow = Box_NewBlockFlow(view, &cell->node, FLOW_CELL);
    if (!flow)
        return 0;
    LayoutElementBox *box = element_box(view, &flow->node, nullptr, CONSTRUCT_CELL, record,
                                        ELEMENT_FLOW_CONTENT | (relative(code) ? (uint32_t)ELEMENT_RELATIVE : 0u));
    if (!box)
        return 0;
    // The element box gets a pointer to the cell part and the record gets the element box before
    // the steps run. The cell's own step comes first and the text step second.
    box->box.cell = &cell->cell;
    set_record(record, RECORD_CODE_CELL, &box->box);
    return step(view, record, STYLE_STEP_CODE18_LEAD) && step(view, record, STYLE_STEP_TEXT) &&
           Layout_RegisterBlink(view, record);
}

// The width and unit of a column from the style.
void column_width(LayoutView *view, RecordNode *record, ColumnSpec *spec)
{
    // A width in the style replaces the one in the spec, which came from the element data or the
    // defaults. A missing property or a keyword such as auto leaves the spec alone, so a width
    // from the data survives.
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, style_of(view)->style.store);
    const StyleEntry *e = Style_FindFinal(&reader, STYLE_ID_WIDTH);
    if (e && e->keyword == CSS_KW_NO_KEYWORD && (e->type == STYLE_TYPE_INTEGER || e->type == STYLE_TYPE_FIXED)) {
        spec->width = e->number;
        spec->width_unit = e->flags & STYLE_KIND_MASK;
    }
}

// Groups and columns differ in where they are inserted, which part of the data they read and who
// links the node: the constructor of a group takes the place, while a plain column is filled in
// and inserted here. Both end with the width from the style and have no element box.
int build_column(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record, bool group,
                 const ElementData *data)
{
    LayoutNode *at = nullptr, *next = nullptr;
    int status;
    int rc = group ? Layout_InsertPointInTable(view, &parent->node, hint_or_none(hint), &at, &next)
                   : Layout_InsertPointInColumnGroup(view, &parent->node, hint_or_none(hint), &at, &next);
    if (!placed(rc, &status))
        return status;
    const ColumnSpec *spec = data ? (group ? data->column_group : data->column) : nullptr;
    LayoutColumn *column;
    if (group) {
        column = Box_NewColumnGroup(view, at, next, spec, 0);
    } else {
        column = (LayoutColumn *)Box_NewNode(view, BOX_KIND_COLUMN, 0);
        if (column) {
            // The spec from the data is copied whole. Without one the column spans 1 and both
            // widths are -1, the value for none given, which column_width may then replace.
            if (spec) {
                column->spec = *spec;
            } else {
                column->spec.span = 1;
                column->spec.width = -1;
                column->spec.relative_width = -1;
            }
            insert_node(view, at, next, &column->node);
        }
    }
    if (!column)
        return 0;
    set_record(record, group ? RECORD_CODE_COLUMN_GROUP : RECORD_CODE_COLUMN, &column->box);
    column_width(view, record, &column->spec);
    return 1;
}

// ---- marquees and scroll boxes

struct TimedEntry {
    // One entry for each view that has asked for its lists. The lists are part of the entry, so
    // their address stays the same until Layout_ReleaseTimedLists frees it.
    TimedEntry *next;
    LayoutView *view;
    LayoutTimedLists lists;
};
// The head of the list shared by all views. There is no locking around it here, so callers on
// different threads would have to arrange that themselves.
TimedEntry *g_timed = nullptr;

// Ties a marquee box to the timed record of its element. A record that is already known is used
// again, so a rebuilt element keeps its timer; otherwise a timer and a marquee record are made
// together or not at all. Answers 0 when memory runs out.
int register_marquee(LayoutView *view, RecordNode *record, LayoutMarqueeBox *box)
{
    // The lookup comes first because a second record for the same element would also mean a second
    // timer.
    MarqueeRecord *marquee = Layout_FindMarquee(view, record);
    if (!marquee) {
        LayoutTimedLists *lists = Layout_TimedLists(view);
        if (!lists)
            return 0;
        // The timer goes on the page view's list; a layout without a
        // page view keeps it on the tree's own.
        PageView *pv = view->page_view && (view->page_view->flags & VIEW_ACTIVE) ? view->page_view : nullptr;
        // The owner of the timer depends on the page view: it comes from an active page view or
        // else from the general heap. Each must be given back to where it came from, which the
        // failure branch below observes.
        ViewTimer *timer = pv ? PageView_NewMarqueeTimer(pv, record) : (ViewTimer *)Heap_Alloc(sizeof(ViewTimer));
        marquee = (MarqueeRecord *)Heap_Alloc(sizeof(MarqueeRecord));
        if (!timer || !marquee) {
            if (pv && timer)
                NodeHeap_FreeSubtree(&pv->heap, timer);
            else
                Heap_Free(timer);
            Heap_Free(marquee);
            return 0;
        }
        // A timer from the page view arrives set up. One from the heap is cleared and filled here,
        // then linked at the tail of the view's own list, which Layout_ReleaseTimedLists frees.
        if (!pv) {
            std::memset(timer, 0, sizeof *timer);
            timer->kind = TIMER_KIND_MARQUEE;
            timer->loops_left = -1;
            timer->record = record;
            ViewTimer **t = &lists->timers;
            while (*t)
                t = &(*t)->next;
            *t = timer;
        }
        *marquee = MarqueeRecord{nullptr, record, timer, lists->marquee_restart ? MARQUEE_RESTART : 0u, nullptr};
        // New marquees go to the end, so the list stays in the order in which they were
        // registered.
        MarqueeRecord **m = &lists->marquees;
        while (*m)
            m = &(*m)->next;
        *m = marquee;
    }
    // Building the box again lets a stopped marquee run on. The new box is then pointed at the
    // record, whether that was found or just made.
    marquee->flags &= ~MARQUEE_STOPPED;
    box->marquee = marquee;
    void *item = nullptr;
    // Having no focus item for the element is no error, and the marquee then simply has no node
    // data. If there is one, the marquee record is attached to it, so the item holds a pointer to
    // a record that Layout_ForgetMarquee and Layout_ReleaseTimedLists free.
    if (!LayoutBuildStandIns.ensure_focus_item(view, record, &item))
        return 0;
    return !item || LayoutBuildStandIns.attach_node_data(view, item, NODE_DATA_MARQUEE, NODE_DATA_MARQUEE_FLAGS,
                                                          NODE_DATA_MARQUEE_VALUE, marquee);
}

// The inside of a marquee or scroll box: node under outer, a block flow of
// mode in it and the element's own box in that; runs the marquee and text
// steps. 1, or 0 out of memory.
int inner_flow(LayoutView *view, LayoutElementBox *outer, LayoutNode *node, uint32_t mode, uint32_t construction,
               RecordNode *record)
{
    // The nodes are built from the outside in: the given node under the outer element box, a flow
    // in it, and an element box in the flow.
    insert_node(view, &outer->node, nullptr, node);
    LayoutBlockFlow *flow = Box_NewBlockFlow(view, node, mode);
    if (!flow)
        return 0;
    LayoutElementBox *inner = element_box(view, &flow->node, nullptr, construction, record, ELEMENT_FLOW_CONTENT);
    if (!inner)
        return 0;
    // From here on the record's box is the inner one, so the children of the element are placed
    // inside the marquee or scroll box. The outer box moves to the outer word, and the record code
    // set by the structure stays.
    record->record.box = &inner->box;
    record->record.outer = &outer->box;
    // The marquee style step fills the marquee box's style record.
    if (Box_Kind(node) == BOX_KIND_MARQUEE)
        inner->box.marquee = &((LayoutMarqueeBox *)node)->style;
    // Both steps wait for the record to name the inner box. They are the reason why the outer
    // structure was built without its style steps. The content edges are set up last, when the
    // styles are in place.
    if (!step(view, record, STYLE_STEP_MARQUEE) || !step(view, record, STYLE_STEP_TEXT))
        return 0;
    BoxTreeStandIns.init_content_edges(view, inner);
    return 1;
}

}  // namespace

int32_t Layout_MarqueeDefaultAmount(LayoutView *view)
{
    const LayoutSettings *settings = Layout_Tree(view)->settings;
    // The setting counts just from 1 to INT32_MAX. A missing settings block, 0, a negative value
    // or one too large for the 32-bit parameter gives MARQUEE_DEFAULT_AMOUNT.
    intptr_t amount = settings ? settings->words[LS_MARQUEE_SCROLL_AMOUNT] : 0;
    return amount > 0 && amount <= INT32_MAX ? (int32_t)amount : MARQUEE_DEFAULT_AMOUNT;
}

namespace {

// The marquee box and its inner structure under outer.
int marquee_box(LayoutView *view, LayoutElementBox *outer, RecordNode *record, const int32_t *parameters)
{
    auto *box = (LayoutMarqueeBox *)Box_NewNode(view, BOX_KIND_MARQUEE, 0);
    if (!box)
        return 0;
    // A caller's parameters are copied whole, so the array has to be at least as long as the one
    // in the box. Without them just the scroll amount is set, and the others stay as the new node
    // has them.
    if (parameters)
        std::memcpy(box->parameters, parameters, sizeof box->parameters);
    else
        box->parameters[MARQUEE_SCROLL_AMOUNT] = Layout_MarqueeDefaultAmount(view);
    view->flags |= LAYOUT_TABLES_CHANGED;
    // The box is built fully before it is registered, so a marquee whose structure failed gets no
    // timer.
    return inner_flow(view, outer, &box->node, FLOW_MARQUEE, CONSTRUCT_WRAPPER, record) &&
           register_marquee(view, record, box);
}

int build_marquee(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record, uint32_t code,
                  const int32_t *parameters)
{
    int status;
    LayoutElementBox *outer;
    // The comparison works on the masked position bits, where absolute is 8 and fixed 12. Code 264
    // (256 + 8) is built as a positioned structure, while 256 and the relative 260 become blocks.
    if ((code & CONSTRUCT_POSITION_MASK) >= CONSTRUCT_ABSOLUTE) {
        // The code passed on is put together anew from the marquee class and the position bits.
        // The class makes positioned_structure choose the marquee element box and leave out its
        // style steps.
        outer = positioned_structure(view, parent, hint, record, RECORD_CODE_POSITIONED_MARQUEE,
                                     CONSTRUCT_MARQUEE | (code & CONSTRUCT_POSITION_MASK), &status);
    } else {
        outer = block_structure(view, parent, hint, record, RECORD_CODE_MARQUEE, CONSTRUCT_MARQUEE, code, &status,
                                false);
    }
    if (!outer)
        return status;
    return marquee_box(view, outer, record, parameters) && Layout_RegisterBlink(view, record);
}

int build_scroll(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record, uint32_t code)
{
    int status;
    // The outer block is built without style steps, since inner_flow runs them on the inner box.
    // The node inside is a scroll box in place of the marquee box; the rest of the structure is
    // the same, without a timer.
    LayoutElementBox *outer =
        block_structure(view, parent, hint, record, RECORD_CODE_SCROLL, CONSTRUCT_SCROLL, code, &status, false);
    if (!outer)
        return status;
    LayoutNode *scroll = Box_NewNode(view, BOX_KIND_SCROLL, 0);
    if (!scroll)
        return 0;
    return inner_flow(view, outer, scroll, FLOW_SCROLL, CONSTRUCT_WRAPPER_2, record) &&
           Layout_RegisterBlink(view, record);
}

// Computes the element's style and code: 1 with *code, 0 out of memory.
int compute(LayoutView *view, RecordNode *record, uint32_t *code)
{
    // The node step fills the computed style, and the construction code is read from the result,
    // so the two can't change places. On failure *code isn't written.
    if (!step(view, record, STYLE_STEP_NODE))
        return 0;
    *code = code_of(view, record);
    return 1;
}

// Text boxes of three variants.
int create_text(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                TextRecord **slot, int variant)
{
    // The text record is attached before the parent is tested for boxes. Text under an element
    // without boxes thus still has its record in the slot, with success as the answer, and just
    // the box is missing. A null parent is a failure.
    if (!parent || !Layout_AttachTextRecord(view, &parent->node, hint ? hint->next_record : nullptr, slot))
        return 0;
    if (!parent_takes_boxes(parent))
        return 1;
    Place p;
    int status;
    if (!inline_place(view, parent, hint, &p, &status))
        return status;
    // The three variants take the same place and the same range of text and differ in the
    // constructor alone; any variant other than 1 and 2 gives the plain box. The box is stored in
    // the text record when it exists.
    LayoutTextBox *text =
        variant == 1 ? Box_NewTextBoxVariant1(view, &p.lines->node, p.next, &p.context->node, start, length)
        : variant == 2 ? Box_NewTextBoxVariant2(view, &p.lines->node, p.next, &p.context->node, start, length)
                       : Box_NewTextBox(view, &p.lines->node, p.next, &p.context->node, start, length);
    if (!text)
        return 0;
    (*slot)->box = &text->node;
    return 1;
}

}  // namespace

// ---- timed lists

LayoutTimedLists *Layout_TimedLists(LayoutView *view)
{
    // Looks for the view's entry and makes one at the first request, so asking has a lasting
    // effect. Use Layout_FindMarquee to look without creating. A null answer means that memory ran
    // out.
    for (TimedEntry *e = g_timed; e; e = e->next)
        if (e->view == view)
            return &e->lists;
    auto *e = (TimedEntry *)Heap_Alloc(sizeof(TimedEntry));
    if (!e)
        return nullptr;
    // Clearing the entry makes both lists empty and the restart setting off. New entries go to the
    // front of the shared list.
    std::memset(e, 0, sizeof *e);
    e->view = view;
    e->next = g_timed;
    g_timed = e;
    return &e->lists;
}

MarqueeRecord *Layout_FindMarquee(LayoutView *view, RecordNode *record)
{
    // A view that never asked for its lists simply has no entry, and the answer is null, as it is
    // for a record without a marquee.
    for (TimedEntry *e = g_timed; e; e = e->next)
        if (e->view == view)
            for (MarqueeRecord *m = e->lists.marquees; m; m = m->next)
                if (m->record == record)
                    return m;
    return nullptr;
}

// Removes the marquee record of one element from the view's list and frees it with its focus
// items. A view or record that isn't found is no error. A box or node data that still holds the
// pointer must not use it afterwards.
void Layout_ForgetMarquee(LayoutView *view, RecordNode *record)
{
    for (TimedEntry *e = g_timed; e; e = e->next) {
        if (e->view != view)
            continue;
        // p points at the link that leads to the present record, so the head and the middle of the
        // list are unlinked in the same way. The function returns right after the removal, because
        // the loop's own advance would read the freed record.
        for (MarqueeRecord **p = &e->lists.marquees; *p; p = &(*p)->next) {
            MarqueeRecord *m = *p;
            if (m->record != record)
                continue;
            *p = m->next;
            Heap_Free(m->focus_items);
            Heap_Free(m);
            return;
        }
    }
}

void Layout_ReleaseTimedLists(LayoutView *view)
{
    for (TimedEntry **p = &g_timed; *p; p = &(*p)->next) {
        TimedEntry *e = *p;
        if (e->view != view)
            continue;
        // Each node is taken off the list before it is freed, so its next pointer is read while it
        // is still valid. These are the timers register_marquee allocated itself; those of a page
        // view were never linked here. The entry goes last, and a later Layout_TimedLists call for
        // the same view would make a fresh one.
        while (ViewTimer *t = e->lists.timers) {
            e->lists.timers = t->next;
            Heap_Free(t);
        }
        while (MarqueeRecord *m = e->lists.marquees) {
            e->lists.marquees = m->next;
            Heap_Free(m->focus_items);
            Heap_Free(m);
        }
        *p = e->next;
        Heap_Free(e);
        return;
    }
}

// ---- classes

int32_t Layout_PlacementClass(uint32_t code)
{
    // A code is a class in steps of 16 plus the float bits (1 left, 2 right) and the position bits
    // (4 relative, 8 absolute, 12 fixed). So 53 is 48 + 4 + 1, a relative left float of class 48,
    // and 24 is 16 + 8, an absolute block. Relative content keeps the placement it would have
    // without the 4.
    switch (code) {
    case 16: case 20: case 48: case 52: case 96: case 100: case 128: case 144: case 160: case 176: case 192:
    case 240: case 244: case 256: case 260: case 288: case 292:
        return PLACE_BLOCK;
    case 17: case 18: case 21: case 22: case 49: case 50: case 53: case 54: case 97: case 98: case 101: case 102:
        return PLACE_FLOAT;
    case 24: case 28: case 56: case 60: case 104: case 108: case 264: case 268:
        return PLACE_POSITIONED;
    // Codes 208 and 224 are the column group and the column, which Box_CreateForDisplay sends to
    // build_column. Content of other kinds gets no box under these codes.
    case 64: case 208: case 224:
        return PLACE_NONE;
    // Inline takes all codes not listed, among them 0, 4, 32, 36 and 112. A new class therefore
    // has to be entered above if it isn't inline.
    default:
        return PLACE_INLINE;
    }
}

// ---- structures with their style steps

namespace {

// A block, float or positioned structure for record_code, then the
// wrapper's own step (extra, -1 none) and the content edges when asked.
int structure_with(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                   int32_t placement, int32_t record_code, int32_t extra, bool edges)
{
    // A parent without boxes ends the work with success. Otherwise the code is read from the style
    // that is already computed, so the caller must have run the node step before.
    if (!parent_takes_boxes(parent))
        return 1;
    int status;
    LayoutElementBox *box =
        structure_for(view, parent, hint, record, placement, record_code, code_of(view, record), &status);
    if (!box)
        return status;
    // The structure has already run its text step, so the extra step works on top of that result.
    // A missing place returned before this point, so the step never runs on a record that just
    // failed to get a box.
    if (extra >= 0 && !step(view, record, extra))
        return 0;
    if (edges)
        BoxTreeStandIns.init_content_edges(view, box);
    return 1;
}

int float_wrapper(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record)
{
    // The complete form of a float: structure, block geometry and content edges. The public
    // Box_CreateKind28 makes the bare structure instead.
    return structure_with(view, parent, hint, record, PLACE_FLOAT, RECORD_CODE_FLOAT, STYLE_STEP_BLOCK_GEOMETRY, true);
}

int positioned_wrapper(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record)
{
    // A positioned box runs a decoration step where the block and the float run the geometry step;
    // the content edges are set up as for the float.
    return structure_with(view, parent, hint, record, PLACE_POSITIONED, RECORD_CODE_POSITIONED,
                          STYLE_STEP_CODE4_DECORATION, true);
}

}  // namespace

// Builds a block in the flow (element box of code 16).
int Box_CreateInlineElement(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                            int32_t record_code)
{
    BoxTreeCheckScope check(view);
    // Makes the bare block structure with the record code of the caller: no extra step and no
    // content edges. Box_CreateTextChild is the form that adds the geometry step.
    return structure_with(view, parent, hint, record, PLACE_BLOCK, record_code, -1, false);
}

// The bare float structure, with a record code chosen by the caller and without the geometry step
// and content edges that float_wrapper adds.
int Box_CreateKind28(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                     int32_t record_code)
{
    BoxTreeCheckScope check(view);
    return structure_with(view, parent, hint, record, PLACE_FLOAT, record_code, -1, false);
}

// The bare positioned structure, with a record code chosen by the caller and without the
// decoration step and content edges that positioned_wrapper adds.
int Box_CreateKind29(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                     int32_t record_code)
{
    BoxTreeCheckScope check(view);
    return structure_with(view, parent, hint, record, PLACE_POSITIONED, record_code, -1, false);
}

// Builds a plain inline element: an inline box under the context of the place and a start marker
// in the lines. The content follows later in the same lines, and Box_CreateControlBox adds the end
// marker when the element closes. The style must have been computed before, as the code is read
// and not worked out here.
int Box_CreateKind32(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record)
{
    BoxTreeCheckScope check(view);
    if (!parent_takes_boxes(parent))
        return 1;
    Place p;
    int status;
    if (!inline_place(view, parent, hint, &p, &status))
        return status;
    uint32_t code = code_of(view, record);
    LayoutInlineBox *ib = inline_box(view, p.context, record, code);
    if (!ib)
        return 0;
    set_record(record, RECORD_CODE_INLINE, &ib->box);
    if (!Layout_RegisterBlink(view, record) || !inline_item(view, BOX_KIND_START_MARKER, ib, p, nullptr))
        return 0;
    // A relative inline element also needs its entry in a layer. The line container is passed so
    // that the entry can name the box around the lines.
    if (relative(code) && !Box_CreateKind6(view, record, ib, &p.lines->node))
        return 0;
    return step(view, record, STYLE_STEP_INLINE_TEXT);
}

int Box_CreateKind6(LayoutView *view, RecordNode *record, LayoutInlineBox *ib, LayoutNode *container)
{
    BoxTreeCheckScope check(view);
    int32_t z;
    uint32_t mode;
    Layout_ZIndexOf(view, record, &z, &mode);
    // Placed by document order: no hint tells whether the element is the last one.
    LayoutLayer *entry = new_entry(view, BOX_KIND_INLINE_ENTRY, record, &ib->node, z, mode, true, 0);
    if (!entry)
        return 0;
    // The entry names the parent of the line container, which is the box the lines belong to;
    // without a container it stays null. The entry and the inline box then name each other.
    entry->box = container ? Box_Parent(view, container) : nullptr;
    entry->inline_box = &ib->node;
    ib->entry = &entry->node;
    return 1;
}

int Box_CreateTextChild(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record)
{
    BoxTreeCheckScope check(view);
    // Builds the normal block in the flow with its geometry step. The content edges aren't set up,
    // unlike for floats, positioned boxes and inline blocks.
    return structure_with(view, parent, hint, record, PLACE_BLOCK, RECORD_CODE_BLOCK, STYLE_STEP_BLOCK_GEOMETRY,
                          false);
}

namespace {

// A list item's marker item, numbered by the element data or
// LIST_MARKER_DEFAULT_ORDINAL.
int list_item_marker(LayoutView *view, RecordNode *record, uint32_t code, const ElementData *data)
{
    // The answer is 1 for an element that isn't a list item, so the caller can run this after each
    // block, float or positioned element. It comes after the structure, because the box is taken
    // from the record and may be missing when no place was found.
    if ((code & CONSTRUCT_CLASS_MASK) != CONSTRUCT_LIST_ITEM)
        return 1;
    LayoutNode *node = Box_NodeOf(record->record.box);
    if (!node || Box_Kind(node) != BOX_KIND_ELEMENT)
        return 1;
    ((LayoutElementBox *)node)->flags |= ELEMENT_LIST_ITEM;
    // The ordinal is given through a pointer, so an ordinal of 0 in the data is used as it is, and
    // just a missing one leads to the default.
    int32_t ordinal = data && data->ordinal ? *data->ordinal : (int32_t)LIST_MARKER_DEFAULT_ORDINAL;
    return Box_CreateListMarkerItem(view, record, ordinal);
}

}  // namespace

int Box_CreateBlockFlow(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record)
{
    BoxTreeCheckScope check(view);
    if (!parent_takes_boxes(parent))
        return 1;
    int status;
    // The structure has already run the text and inline-block steps. The geometry step and the
    // content edges of the element box follow here, in that order.
    LayoutElementBox *box = inline_block_structure(view, parent, hint, record, RECORD_CODE_INLINE_BLOCK,
                                                   code_of(view, record), &status);
    if (!box)
        return status;
    if (!step(view, record, STYLE_STEP_BLOCK_GEOMETRY))
        return 0;
    BoxTreeStandIns.init_content_edges(view, box);
    return 1;
}

// ---- entry points

int Box_AttachStyleAndCreate(LayoutView *view, RecordNode *parent, const InsertHint *hint, void *element,
                             StylePropertyList *list, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    // The style list is attached first, which puts the record into the slot that the next call
    // reads. No element data is passed on, so spans, ordinals and marquee parameters take their
    // defaults.
    if (!parent || !Layout_AttachStyle(view, &parent->node, hint ? hint->next_record : nullptr, list, slot))
        return 0;
    return Box_CreateForDisplay(view, parent, hint, element, nullptr, slot);
}

int Box_CreateForDisplay(LayoutView *view, RecordNode *parent, const InsertHint *hint, void *element,
                         const ElementData *data, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    // The record must have been attached by the caller; an empty slot is a failure, whereas a
    // parent without boxes is not.
    RecordNode *record = *slot;
    if (!record)
        return 0;
    // Columns are the one content a column group takes.
    bool column_in_group = parent && parent->record.box && parent->record.code == RECORD_CODE_COLUMN_GROUP;
    // A column group can't have boxes for children in general, so parent_takes_boxes refuses it
    // and the exception has to be made here. The code isn't known yet at this point, so the second
    // test below sends away anything in the group that isn't a column.
    if (!parent_takes_boxes(parent) && !column_in_group)
        return 1;
    uint32_t code;
    if (!compute(view, record, &code))
        return 0;
    if (column_in_group && code != CONSTRUCT_COLUMN)
        return 1;
    int ok;
    // The cases are the class values with their float and position bits, as in
    // Layout_PlacementClass. Branches that set ok go on to the list marker at the end; the ones
    // that return have no marker. Codes without a case, such as 64, build nothing and count as
    // success.
    switch (code) {
    case 0: case 4:
        return Box_CreateKind32(view, parent, hint, record);
    case 16: case 20: case 48: case 52:
        ok = Box_CreateTextChild(view, parent, hint, record);
        break;
    case 17: case 18: case 21: case 22: case 49: case 50: case 53: case 54:
        ok = float_wrapper(view, parent, hint, record);
        break;
    case 24: case 28: case 56: case 60:
        ok = positioned_wrapper(view, parent, hint, record);
        break;
    case 32: case 36:
        return Box_CreateBlockFlow(view, parent, hint, record);
    case 96: case 100: case 97: case 98: case 101: case 102: case 104: case 108: case 112: case 116:
        return build_table(view, parent, hint, record, code, data);
    case 128:
        return build_caption(view, parent, hint, record, data);
    case 144: case 160: case 176:
        return build_row_group(view, parent, hint, record, code);
    case 192:
        return build_row(view, parent, hint, record);
    case 208:
        return build_column(view, parent, hint, record, true, data);
    case 224:
        return build_column(view, parent, hint, record, false, data);
    case 240: case 244:
        return build_cell(view, parent, hint, record, code, data);
    case 256: case 260:
        // Without an element there is no marquee to run, so the same code ends as a plain block,
        // and further down as a plain positioned box. The parameters are null if no data came, and
        // marquee_box then supplies the default amount.
        if (element)
            return build_marquee(view, parent, hint, record, code, data ? data->marquee : nullptr);
        return Box_CreateTextChild(view, parent, hint, record);
    case 264: case 268:
        if (element)
            return build_marquee(view, parent, hint, record, code, data ? data->marquee : nullptr);
        return positioned_wrapper(view, parent, hint, record);
    case 288: case 292:
        return build_scroll(view, parent, hint, record, code);
    default:
        return 1;
    }
    return ok && list_item_marker(view, record, code, data);
}

namespace {

// The first two values are the same as the results of the builders, 0 for failure and 1 for
// success without boxes. A caller can therefore return any answer other than START_BUILD directly,
// and renumbering them would break that.
enum : int { START_FAILED = 0, START_NOTHING = 1, START_BUILD = 2 };

// The opening of the builders by code: no record or a failed style
// computation fails, a parent that takes no boxes leaves nothing to build,
// else *code is the record's construction code.
int start_build(LayoutView *view, RecordNode *parent, RecordNode *record, uint32_t *code)
{
    if (!record)
        return START_FAILED;
    if (!parent_takes_boxes(parent))
        return START_NOTHING;
    // *code is written for START_BUILD alone. The parent is tested first, so the style of an
    // element under a boxless parent isn't computed here.
    return compute(view, record, code) ? START_BUILD : START_FAILED;
}

}  // namespace

int Box_CreateByHostCode(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    RecordNode *record = *slot;
    uint32_t code;
    if (int start = start_build(view, parent, record, &code); start != START_BUILD)
        return start;
    uint32_t cls = code & CONSTRUCT_CLASS_MASK;
    // The parent's box word: an inline element's is its inline box.
    LayoutNode *pbox = Box_NodeOf(parent->record.box);
    // Inside an inline element the display is taken as inline, whatever class the style gave. The
    // parent's box may be read here because start_build has already checked the parent.
    bool inline_parent = pbox && Box_Kind(pbox) == BOX_KIND_INLINE;
    // The code is taken apart into the keywords it stands for, corrected by fix_display and put
    // together again. Every class other than inline becomes a block here, unless the parent is
    // inline.
    uint32_t display = code == CONSTRUCT_NONE ? (uint32_t)CSS_KW_NONE
                       : cls == CONSTRUCT_INLINE || inline_parent ? (uint32_t)CSS_KW_INLINE : (uint32_t)CSS_KW_BLOCK;
    uint32_t float_kw = (code & 3) == 1 ? (uint32_t)CSS_KW_LEFT : (code & 3) == 2 ? (uint32_t)CSS_KW_RIGHT
                                                                                  : (uint32_t)CSS_KW_NONE;
    uint32_t pos = code & CONSTRUCT_POSITION_MASK;
    uint32_t position = pos == 4 ? (uint32_t)CSS_KW_RELATIVE : pos == 8 ? (uint32_t)CSS_KW_ABSOLUTE
                        : pos == 12 ? (uint32_t)CSS_KW_FIXED : (uint32_t)CSS_KW_STATIC;
    uint32_t overflow = cls == CONSTRUCT_SCROLL ? (uint32_t)CSS_KW_HIDDEN : (uint32_t)CSS_KW_VISIBLE;
    if (display == CSS_KW_NONE)
        return 1;
    // The call can change display, position and float, so all three are passed by address, and a
    // display of none afterwards still means no box. It is tested before the call as well, to
    // leave the correction out for an element that has none anyway.
    Layout_Tree(view)->fix_display(view, &display, &position, &float_kw, overflow);
    if (display == CSS_KW_NONE)
        return 1;
    uint32_t rebuilt = Layout_ConstructionCodeOf(view, display, float_kw, position, overflow);
    uint32_t base = display == CSS_KW_BLOCK ? (uint32_t)CONSTRUCT_BLOCK
                    : display == DISPLAY_SCROLL_BOX ? (uint32_t)CONSTRUCT_SCROLL : 0u;
    // Just the float and position bits of the new code are kept; the class comes from the
    // corrected display. Code 53 under a block parent is taken apart as block, left and relative.
    // If the correction leaves that alone and the bits come back as 5, the result is 16 + 5 = 21,
    // a float, and the class 48 is gone.
    rebuilt = base | (rebuilt & (CONSTRUCT_FLOAT_MASK | CONSTRUCT_POSITION_MASK));
    switch (rebuilt) {
    case 0: case 4: return Box_CreateKind32(view, parent, hint, record);
    case 16: case 20: return Box_CreateTextChild(view, parent, hint, record);
    case 17: case 18: case 21: case 22: return float_wrapper(view, parent, hint, record);
    case 24: case 28: return positioned_wrapper(view, parent, hint, record);
    case 288: case 292: return build_scroll(view, parent, hint, record, rebuilt);
    default: return 1;
    }
}

int Box_CreateByCode(LayoutView *view, RecordNode *parent, const InsertHint *hint, void *content, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    RecordNode *record = *slot;
    uint32_t code;
    int start = start_build(view, parent, record, &code);
    if (start == START_FAILED)
        return 0;
    // The content learns its owner even if no box follows, as when the parent takes no boxes. Just
    // a failed start skips this.
    own_content(content, record);
    // The code is set for START_BUILD alone, so it must not be read in the other case; having no
    // placement then ends the work with success.
    int32_t placement = start == START_BUILD ? Layout_PlacementClass(code) : PLACE_NONE;
    if (placement == PLACE_NONE)
        return 1;
    if (placement == PLACE_INLINE)
        return build_inline_content(view, parent, hint, record, code, RECORD_CODE_REPLACED, BOX_KIND_REPLACED,
                                    content, CONTENT_IMAGE);
    return build_wrapped_content(view, parent, hint, record, code, RECORD_CODE_REPLACED, BOX_KIND_REPLACED, content,
                                 CONTENT_IMAGE, true);
}

int Box_CreateByCodeRange(LayoutView *view, RecordNode *parent, const InsertHint *hint, const int32_t *marquee,
                          RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    RecordNode *record = *slot;
    uint32_t code;
    if (int start = start_build(view, parent, record, &code); start != START_BUILD)
        return start;
    // The code is replaced just below, so an element that is not displayed has to be caught first.
    // Otherwise it would get a marquee box from its leftover bits.
    if (code == CONSTRUCT_NONE)
        return 1;
    // A floated marquee stays in the flow: only the position bits choose.
    code = CONSTRUCT_MARQUEE | (code & (CONSTRUCT_FLOAT_MASK | CONSTRUCT_POSITION_MASK));
    return build_marquee(view, parent, hint, record, code, marquee);
}

int Box_CreateTablePart(LayoutView *view, RecordNode *parent, const InsertHint *hint, StylePropertyList *list,
                        RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    if (!parent || !Layout_AttachStyle(view, &parent->node, hint ? hint->next_record : nullptr, list, slot))
        return 0;
    uint32_t code;
    if (int start = start_build(view, parent, *slot, &code); start != START_BUILD)
        return start;
    RecordNode *record = *slot;
    int ok;
    // Inline elements fall to the default and are built as blocks, so each displayed part gets an
    // element box that can carry the flag set below.
    switch (Layout_PlacementClass(code)) {
    case PLACE_NONE: return 1;
    case PLACE_FLOAT: ok = float_wrapper(view, parent, hint, record); break;
    case PLACE_POSITIONED: ok = positioned_wrapper(view, parent, hint, record); break;
    default: ok = Box_CreateTextChild(view, parent, hint, record); break;
    }
    // The box is read again from the record, because a structure without a place answers success
    // and leaves no box to mark.
    LayoutNode *node = Box_NodeOf(record->record.box);
    if (ok && node && Box_Kind(node) == BOX_KIND_ELEMENT)
        ((LayoutElementBox *)node)->flags |= ELEMENT_TABLE_PART;
    return ok;
}

int Box_CreateForControl(LayoutView *view, RecordNode *parent, const InsertHint *hint, StylePropertyList *list,
                         void *control, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    // The control is registered before anything can fail or return, so it is known even if it
    // never gets a box.
    LayoutBuildStandIns.register_control(view, control);
    if (!parent || !Layout_AttachStyle(view, &parent->node, hint ? hint->next_record : nullptr, list, slot))
        return 0;
    RecordNode *record = *slot;
    uint32_t code;
    // The style is computed before the parent is tested, unlike in start_build. A control that
    // gets no box, for either reason, is reported to its widget below and counts as success.
    if (!compute(view, record, &code))
        return 0;
    int32_t placement = Layout_PlacementClass(code);
    if (!parent_takes_boxes(parent) || placement == PLACE_NONE) {
        LayoutBuildStandIns.notify_widget(view, control);
        return 1;
    }
    if (placement == PLACE_INLINE)
        return build_inline_content(view, parent, hint, record, code, RECORD_CODE_CHILD_FRAME, BOX_KIND_CHILD_FRAME,
                                    control, CONTENT_FRAME);
    return build_wrapped_content(view, parent, hint, record, code, RECORD_CODE_CHILD_FRAME, BOX_KIND_CHILD_FRAME,
                                 control, CONTENT_FRAME, false);
}

int Box_CreateFormControl(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                          FormControl *control, int32_t family)
{
    BoxTreeCheckScope check(view);
    // Two record families share this path, and any other value is refused as a failure before the
    // style is computed. The family also picks the content type that the replaced step is given;
    // the box kind is BOX_KIND_CONTROL for both.
    if (family != RECORD_CODE_CONTROL && family != RECORD_CODE_REPLACED_2)
        return 0;
    uint32_t code;
    if (int start = start_build(view, parent, record, &code); start != START_BUILD)
        return start;
    int32_t placement = Layout_PlacementClass(code);
    if (placement == PLACE_NONE)
        return 1;
    int32_t type = family == RECORD_CODE_CONTROL ? CONTENT_CONTROL : CONTENT_IMAGE;
    if (placement == PLACE_INLINE)
        return build_inline_content(view, parent, hint, record, code, family, BOX_KIND_CONTROL, control, type);
    return build_wrapped_content(view, parent, hint, record, code, family, BOX_KIND_CONTROL, control, type, false);
}

int Box_RebuildGenerated(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode *record,
                         PluginRecord *plugin, PluginArgs *args)
{
    BoxTreeCheckScope check(view);
    uint32_t code;
    if (int start = start_build(view, parent, record, &code); start != START_BUILD)
        return start;
    int32_t placement = Layout_PlacementClass(code);
    if (placement == PLACE_NONE)
        return 1;
    // The instance is made when it is known that the element has a placement, so a hidden plug-in
    // creates none. It has to exist before the content is built, since the replaced step at the
    // end of the build works on the plug-in.
    if (!make_plugin(view, record, plugin, args))
        return 0;
    int ok = placement == PLACE_INLINE
                 ? build_inline_content(view, parent, hint, record, code, RECORD_CODE_PLUGIN, BOX_KIND_PLUGIN, plugin,
                                        CONTENT_PLUGIN)
                 : build_wrapped_content(view, parent, hint, record, code, RECORD_CODE_PLUGIN, BOX_KIND_PLUGIN,
                                         plugin, CONTENT_PLUGIN, false);
    // The frame word is passed back just when the build succeeded and there is an instance other
    // than 0, which the PLUGIN_INSTANCE flag alone doesn't tell.
    if (ok && args && plugin && plugin->instance)
        args->frame_word = view->frame;
    return ok;
}

int Box_RebuildGeneratedFor(LayoutView *view, RecordNode *parent, const InsertHint *hint, PluginRecord *plugin,
                            PluginArgs *args, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    // The same as Box_RebuildGenerated for callers that hold a slot; an empty slot fails in there.
    return Box_RebuildGenerated(view, parent, hint, *slot, plugin, args);
}

int Box_CreateText(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                   TextRecord **slot)
{
    BoxTreeCheckScope check(view);
    return create_text(view, parent, hint, start, length, slot, 0);
}

int Box_CreateText2(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                    TextRecord **slot)
{
    BoxTreeCheckScope check(view);
    return create_text(view, parent, hint, start, length, slot, 1);
}

int Box_CreateText3(LayoutView *view, RecordNode *parent, const InsertHint *hint, uint32_t start, uint32_t length,
                    TextRecord **slot)
{
    BoxTreeCheckScope check(view);
    return create_text(view, parent, hint, start, length, slot, 2);
}

// Builds a br element's line-break box.
int Box_CreateListMarker(LayoutView *view, RecordNode *parent, const InsertHint *hint, RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    RecordNode *record = *slot;
    if (!record)
        return 0;
    // Just the parent's box is tested before the style is computed. Whether the parent may have
    // child boxes at all is asked afterwards, so a break in such a parent has its style computed
    // but gets no box.
    if (!parent || !parent->record.box)
        return 1;
    uint32_t code;
    if (!compute(view, record, &code))
        return 0;
    if (code == CONSTRUCT_NONE || RecordCode_HasNoChildBoxes(parent->record.code))
        return 1;
    Place p;
    int status;
    if (!inline_place(view, parent, hint, &p, &status))
        return status;
    auto *line_break = (LayoutLineBreak *)Box_NewNode(view, BOX_KIND_LINE_BREAK, 0);
    if (!line_break)
        return 0;
    // A break has no inline box of its own and belongs to the inline context of its place. Its
    // record points straight at the line-break node.
    line_break->context = &p.context->node;
    line_break->clear = CSS_KW_NONE;
    insert_node(view, &p.lines->node, p.next, &line_break->node);
    set_record(record, RECORD_CODE_LINE_BREAK, &line_break->box);
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, style_of(view)->style.store);
    // The clear value starts as none and is replaced by any keyword the style gives. The style was
    // computed above, so the lookup sees the final value.
    const StyleEntry *clear = Style_FindFinal(&reader, STYLE_ID_CLEAR);
    if (clear && clear->keyword != CSS_KW_NO_KEYWORD)
        line_break->clear = clear->keyword;
    return 1;
}

// Closes an element whose content is complete.
int Box_CreateControlBox(LayoutView *view, const InsertHint *hint, RecordNode *record)
{
    BoxTreeCheckScope check(view);
    // An element without a record or a box has nothing to close, which is a success.
    LayoutNode *node = record ? Box_NodeOf(record->record.box) : nullptr;
    if (!node)
        return 1;
    uint32_t kind = Box_Kind(node);
    int32_t code = record->record.code;
    // The content of a marquee may have changed by the time it closes. The list of focus items is
    // therefore dropped together with the flag that says it was collected; clearing one without
    // the other would leave the flag and the list in disagreement.
    if (kind == BOX_KIND_ELEMENT && (code == RECORD_CODE_MARQUEE || code == RECORD_CODE_POSITIONED_MARQUEE)) {
        if (MarqueeRecord *marquee = Layout_FindMarquee(view, record)) {
            marquee->flags &= ~MARQUEE_FOCUS_COLLECTED;
            Heap_Free(marquee->focus_items);
            marquee->focus_items = nullptr;
        }
        return 1;
    }
    if (kind == BOX_KIND_INLINE) {
        auto *ib = (LayoutInlineBox *)node;
        LayoutNode *parent = Box_Parent(view, &record->node);
        if (!parent || Box_Kind(parent) != BOX_KIND_RECORD)
            return 1;
        Place p;
        int status;
        // Replaced content in a block of its own ends inside that block,
        // after its item; other inline content where its parent's goes on.
        LayoutNode *outer = Box_NodeOf(record->record.outer);
        // The outer box is set for inline blocks and wrapped content alike, so the kind has to be
        // an element box for the first branch. The item's parent must be a line container, as the
        // end marker is inserted there, directly after the item.
        LayoutNode *lines = ib->item ? Box_Parent(view, ib->item) : nullptr;
        if (outer && Box_Kind(outer) == BOX_KIND_ELEMENT && lines && Box_Kind(lines) == BOX_KIND_LINE_CONTAINER) {
            // context isn't filled in on this path, and the code below uses just lines and next.
            p.lines = (LayoutLineContainer *)lines;
            p.next = Box_Next(view, ib->item);
        } else if (!inline_place(view, (RecordNode *)parent, hint, &p, &status)) {
            return status;
        }
        LayoutInlineItem *end = Box_NewInlineItem(view, BOX_KIND_END_MARKER, &ib->node);
        if (!end)
            return 0;
        insert_node(view, &p.lines->node, p.next, &end->node);
        // Inline-block placeholders and list markers are left out because the cast to an inline
        // item holds just for the other kinds of item. The end marker itself is in the lines
        // either way and names the inline box.
        if (ib->item && Box_Kind(ib->item) != BOX_KIND_INLINE_BLOCK_PLACEHOLDER &&
            Box_Kind(ib->item) != BOX_KIND_LIST_MARKER)
            ((LayoutInlineItem *)ib->item)->end = &end->node;
        return 1;
    }
    // For a block the last line container is marked, because its last line ends with the element.
    // A box that is empty or ends with another block needs no mark.
    if (LayoutNode *last = Box_LastChild(view, node))
        if (Box_Kind(last) == BOX_KIND_LINE_CONTAINER)
            ((LayoutLineContainer *)last)->flags |= LINES_BLOCK_FOLLOWS;
    return 1;
}

// Builds the root element's and the body's records and boxes.
int Box_CreateListItem(LayoutView *view, StylePropertyList *root_list, StylePropertyList *body_list,
                       RecordNode **body_slot)
{
    BoxTreeCheckScope check(view);
    LayoutTree *tree = Layout_Tree(view);
    if (!Layout_AttachStyle(view, tree->root, nullptr, root_list, &tree->root_record))
        return 0;
    // The root's style steps may leave a record empty when memory runs out.
    int32_t failures = tree->style.records.failures;
    RecordNode *root = Box_EnsureRootBlock(view);
    if (!root || tree->style.records.failures != failures || !Layout_RegisterBlink(view, root))
        return 0;
    // The body's record is attached before the root's display is tested, so the caller finds it in
    // the slot even when the whole page has no boxes.
    if (!Layout_AttachStyle(view, &root->node, nullptr, body_list, body_slot))
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &root->record.style.computed, style_of(view)->style.store);
    const StyleEntry *display = Style_FindFinal(&reader, STYLE_ID_DISPLAY);
    if (display && display->keyword == CSS_KW_NONE)
        return 1;
    RecordNode *body = *body_slot;
    uint32_t code;
    if (!compute(view, body, &code))
        return 0;
    if (code == CONSTRUCT_NONE)
        return 1;
    InsertHint hint = {};
    int ok;
    // The body is built as a table or as a block and in no other way. The table gets the bare
    // class, so float and position bits are dropped and build_table takes its block path. The
    // block gets the full code, of which block_structure reads the relative position.
    if ((code & CONSTRUCT_CLASS_MASK) == CONSTRUCT_TABLE) {
        ok = build_table(view, root, &hint, body, CONSTRUCT_TABLE, nullptr);
    } else {
        // The box returned isn't needed, as the status says whether to go on: it is 1 both for a
        // finished box and for a missing place. The body's box is read from the record below,
        // where it may be missing.
        block_structure(view, root, &hint, body, RECORD_CODE_BLOCK, CONSTRUCT_BLOCK, code, &ok);
    }
    if (!ok)
        return 0;
    LayoutNode *node = Box_NodeOf(body->record.box);
    if (node && Box_Kind(node) == BOX_KIND_ELEMENT)
        ((LayoutElementBox *)node)->flags |= ELEMENT_BODY;
    return 1;
}
