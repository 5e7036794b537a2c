// layout_view.cpp: the style steps of one record by its record code, a
// subtree's rebuild with its blink records, and style changes by level.
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/list_markers.h"
#include "engine/layout/reflow.h"
#include "engine/layout/stacking.h"
#include "engine/layout/view_timers.h"
#include "engine/style/style_list.h"

// While a hook is set, LayoutStyleStep_Run hands each step to it and returns its answer as it
// stands: neither the calculation nor the check for failed records runs.
int (*LayoutStyleStep_Hook)(LayoutView *view, RecordNode *record, int32_t step, int32_t type) = nullptr;

namespace {

// Turns the out-parameter into a return value for the call table. LayoutView_ApplyChangeClass
// takes a non-zero answer as a reason to raise the change to a relayout.
int children_changed(LayoutView *view, RecordNode *record)
{
    int relayout = 0;
    Layout_ChildrenChanged(view, record, &relayout);
    return relayout;
}
// Answers with instance 1 and result 0, whatever record and arguments come in.
int plugin_default(LayoutView *, PluginRecord *, PluginArgs *, int32_t *instance)
{
    *instance = 1;
    return 0;
}
void no_control(LayoutView *, void *) {}

// The repaint invalidated so far goes to the frame's window now.
void flush_repaint(LayoutView *view)
{
    // A view without a frame has no window to flush to, so the call is then a no-op.
    if (view->frame)
        Viewport_FlushRepaint(view->frame);
}
// A child frame's widget is told that its element shows no box.
void notify_widget(LayoutView *view, void *control)
{
    // The control is looked up among the page view's frame records first; without a page view or a
    // matching record nobody is told.
    if (FrameRecord *record = view->page_view ? PageView_FindFrameRecord(view->page_view, control) : nullptr)
        Control_NotifyWidget(view->page_view, record);
}

// The frame's display record, or null.
DisplayRecord *display_of(LayoutView *view)
{
    // The frame, its window and the window's display record can each be absent. Callers must test
    // for null, which they treat as a widget that cannot be reached.
    DocumentFrame *frame = view->frame;
    return frame && frame->window ? frame->window->display_record : nullptr;
}

// A message to the control's widget: non-zero when the widget took it.
int send_to_widget(LayoutView *view, FormControl *control, ControlMessage *message)
{
    // 0 stands both for a widget that refused and for a view without a display record. Callers
    // store a new value in the control only on non-zero, so after a 0 the control still differs
    // and the message goes out again at the next sync.
    DisplayRecord *d = display_of(view);
    return d && d->set_control_property ? d->set_control_property(control->widget, message) : 0;
}

// What the control's record holds of its description; element handling's
// own description adds the rest.
void describe_control(LayoutView *view, FormControl *control, intptr_t *description)
{
    // The words not filled below must read as zero, so the whole array is cleared first. The
    // caller's array needs room for CONTROL_DESCRIPTION_ROOM words.
    for (int32_t i = 0; i < CONTROL_DESCRIPTION_ROOM; i++)
        description[i] = 0;
    description[DESCRIBE_TYPE] = control->kind;
    description[DESCRIBE_VALUE] = (intptr_t)control->value;
    description[DESCRIBE_CHARSET] = control->companion;
    description[DESCRIBE_PARENT] = (intptr_t)view->view_context;
    description[DESCRIBE_FONT] = (intptr_t)control->font;
    description[DESCRIBE_CONTROL] = (intptr_t)control;
    description[DESCRIBE_COLOUR] = control->colour;
    description[DESCRIBE_BACKGROUND] = control->background;
}

// Asks the widget for its size with the description and keeps the answer
// in both size pairs: 1 when it differs from the previous one.
int measure_control(LayoutView *view, FormControl *control, const intptr_t *description)
{
    // The question carries the description in word 1, and the answer comes back in words 2 and 3.
    // When the widget cannot be asked, the old sizes stay and the result is 0, the same as for an
    // unchanged size.
    DisplayRecord *d = display_of(view);
    ControlMessage question = {{CONTROL_MESSAGE_PREFERRED_SIZE, (intptr_t)description}};
    if (!control->widget || !d || !d->get_control_property || !d->get_control_property(control->widget, &question))
        return 0;
    auto width = (int32_t)question.words[2], height = (int32_t)question.words[3];
    // The comparison has to come before the stores and looks at the first pair alone. With 100 by
    // 20 kept and 120 by 20 answered it gives 1, and both pairs then hold 120 by 20.
    int changed = width != control->size[0] || height != control->size[1];
    control->size[0] = control->size[2] = width;
    control->size[1] = control->size[3] = height;
    return changed;
}

// The element's focus item, made on demand; none while the view keeps no items.
int ensure_focus_item(LayoutView *view, RecordNode *record, void **item)
{
    *item = nullptr;
    // Success with a null item: there is nothing to make, and this is no error. Callers must
    // therefore test the item as well as the result.
    if (!record->focus && (!view->page_view || !view->page_view->focus_items))
        return 1;
    *item = FocusItem_Ensure(view, record, 0);
    // From here on an item was wanted, so a null one means failure.
    return *item != nullptr;
}
// A record of the kind on the item unless it has one: key, flags and its data as value.
int attach_node_data(LayoutView *view, void *item, uint32_t kind, uint32_t flags, int32_t key, void *data)
{
    // Without a page view, or when the item already has a record of this kind, the call succeeds
    // and changes nothing: the existing record keeps its flags, key and value.
    PageView *pv = view->page_view;
    auto *holder = (FocusItem *)item;
    if (!pv || NodeData_Find(pv, holder, 0, (uint16_t)kind))
        return 1;
    NodeData *record = NodeData_New(pv, (uint16_t)kind, (uint16_t)flags, key);
    if (!record)
        return 0;
    // The value is filled in before the record is attached, so the item does not hold a record
    // without its data.
    record->value = (intptr_t)data;
    NodeData_Attach(pv, holder, record);
    return 1;
}

// Indexed by step number, so the names must stay in the order of the STYLE_STEP constants. One
// name too many does not compile, but one too few leaves a null pointer at the end, which
// LayoutStyleStep_Name would return.
const char *const kStepNames[STYLE_STEP_COUNT] = {
    "node", "root", "control", "text", "text-of-content", "decoration", "block-geometry", "list-marker",
    "code2-geometry", "code3-geometry", "code4-decoration", "code4-geometry", "block-inline",
    "block-inline-finish", "inline-text", "replaced", "replaced-inline", "replaced-decoration",
    "replaced-geometry", "control-inline", "finish", "table", "table-part", "code11-geometry",
    "table-row-geometry", "code14-geometry", "code15-geometry", "code18-lead", "code18-geometry", "marquee",
    "code38-geometry", "marquee-geometry", "marquee-finish", "table-width-update",
};

// The pointer leads into the view's tree record and is taken without a null test, so
// LayoutView_Init must have made the tree before a step runs.
LayoutStyleView *style_of(LayoutView *view) { return &Layout_Tree(view)->style; }

// Declared ahead because LayoutStyleStep_Run, which calls it, comes before its definition.
int run_step(LayoutView *view, RecordNode *node, int32_t which, int32_t type);

// The node after n in document order within root's subtree, or null.
LayoutNode *next_in_subtree(LayoutView *view, LayoutNode *n, LayoutNode *root)
{
    // A child comes first, so a parent is visited before what lies below it. For a root with
    // children A and B, where A has a child A1, the order is root, A, A1, B, null.
    if (LayoutNode *child = Box_FirstChild(view, n))
        return child;
    // The climb tests for root before it asks for a next sibling, so the walk cannot leave the
    // subtree through root's own siblings. From A1 it finds no sibling, goes up to A and returns
    // B; from B it reaches root and ends.
    for (; n && n != root; n = Box_Parent(view, n))
        if (LayoutNode *next = Box_Next(view, n))
            return next;
    return nullptr;
}

// Goes through LayoutStyleStep_Run and not straight to run_step, so that the hook and the count of
// failed records apply to the steps of LayoutView_BuildNode too.
int step(LayoutView *view, RecordNode *record, int32_t which, int32_t type = 0)
{
    return LayoutStyleStep_Run(view, record, which, type);
}

// Null when the record has no box or when its box belongs to a node of another kind, such as an
// inline box. The callers here take null as nothing to do and not as a failure.
LayoutElementBox *element_box_of(RecordNode *record)
{
    LayoutNode *node = Box_NodeOf(record->record.box);
    return node && Box_Kind(node) == BOX_KIND_ELEMENT ? (LayoutElementBox *)node : nullptr;
}

// The geometry step of a positioned record solves its position into the
// box in its absolute or fixed flow (the record's box, or for a marquee
// the box around its marquee box); layout moves it to the flow, and so
// must a restyle that lays nothing out. Nothing for a box in no such flow.
void place_positioned(LayoutView *view, RecordNode *record)
{
    LayoutNode *n = Box_NodeOf(record->record.box);
    // At most four nodes are tried, the record's own and three ancestors; the first one that
    // Layout_PlacePositionedBox accepts ends the search.
    for (int up = 0; n && up < 4; up++, n = Box_Parent(view, n))
        if (Box_Kind(n) == BOX_KIND_ELEMENT && Layout_PlacePositionedBox(view, (LayoutElementBox *)n))
            return;
}

// The element box of a record's outer (wrapper) box, else of its box.
LayoutElementBox *wrapper_of(RecordNode *record)
{
    LayoutBox *box = record->record.outer ? record->record.outer : record->record.box;
    LayoutNode *node = Box_NodeOf(box);
    return node && Box_Kind(node) == BOX_KIND_ELEMENT ? (LayoutElementBox *)node : nullptr;
}

// The keyword of a property in the record's computed list, or fallback.
uint32_t computed_keyword(LayoutView *view, RecordNode *record, int32_t id, uint32_t fallback)
{
    // Reads the computed list, so the record's node step must have run before. An entry without a
    // keyword counts like a missing one and gives the fallback.
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, style_of(view)->style.store);
    const StyleEntry *e = Style_FindFinal(&reader, id);
    return e && e->keyword != CSS_KW_NO_KEYWORD ? e->keyword : fallback;
}

// The root's colours and sizes after its style steps.
int finish_root(LayoutView *view, RecordNode *record)
{
    // A root without an element box has nothing to finish and counts as success.
    LayoutElementBox *box = element_box_of(record);
    if (!box)
        return 1;
    LayoutStyleView *style = style_of(view);
    // The background is taken from the record that the decoration step stored in the box, so that
    // step must come before this one.
    const ComputedRecord *decoration =
        ComputedRecord_Get(style, box->box.records[COMPUTED_BLOCK_DECORATION], COMPUTED_BLOCK_DECORATION);
    uint32_t color = decoration->block_decoration.background.color;
    Viewport *vp = view->viewport;
    // A transparent root gets white, so that the viewport has a colour to paint with. It stays
    // transparent in one case: the viewport's defaults carry VIEWPORT_DEFAULT_TOP_UNSET and the
    // view's frame has no parent, which makes it the top frame. A child frame with the same flag
    // still gets white.
    if (color == STYLE_TRANSPARENT) {
        bool keep = vp && vp->defaults && (vp->defaults->flags & VIEWPORT_DEFAULT_TOP_UNSET) && view->frame &&
                    !view->frame->parent;
        if (!keep)
            color = BACKGROUND_WHITE;
    }
    if (vp)
        vp->background = color;
    box->flags |= ELEMENT_ROOT_STYLED;
    box->content_width = vp ? vp->view_width : 0;
    return Box_RootGeometry(view, box, true);
}

// Code 15: the caption's available width from the box two levels up.
void caption_width(LayoutView *view, RecordNode *record)
{
    LayoutElementBox *box = element_box_of(record);
    if (!box)
        return;
    // The direct parent is skipped. The search starts at the parent's parent and climbs on until a
    // node has a style box; when none has, the width stays 0.
    LayoutNode *up = Box_Parent(view, &box->node);
    up = up ? Box_Parent(view, up) : nullptr;
    LayoutBox *outer = nullptr;
    for (LayoutNode *n = up; n && !outer; n = Box_Parent(view, n))
        outer = Box_StyleBox(n);
    int32_t width = 0;
    if (outer) {
        const BlockGeometry &g =
            ComputedRecord_Get(style_of(view), outer->records[COMPUTED_BLOCK_GEOMETRY], COMPUTED_BLOCK_GEOMETRY)->block;
        // The content width inside the outer box: an outer width of 300 with borders of 2 and
        // paddings of 5 on both sides gives 300 - 2 - 2 - 5 - 5 = 286.
        width = outer->width - g.borders[SIDE_LEFT] - g.borders[SIDE_RIGHT] - g.paddings[SIDE_LEFT] -
                g.paddings[SIDE_RIGHT];
    }
    // Borders and paddings can be wider than the box itself: a width of 10 less 14 gives -4, which
    // is stored as 0.
    box->content_width = width < 0 ? 0 : width;
}

// The list marker step when the item's marker exists and its content node has a child.
int list_marker(LayoutView *view, RecordNode *record)
{
    // A record without a marker to style returns 1, so the chain of steps in LayoutView_BuildNode
    // goes on to its geometry step.
    LayoutElementBox *box = element_box_of(record);
    if (!box || !(box->flags & ELEMENT_MARKER) || !box->inline_root || !Box_FirstChild(view, box->inline_root))
        return 1;
    return ListMarker_RunStyle(view, record);
}

// The steps of a replaced family: type, whether geometry runs, finish.
// The inline step sizes the box (its used width and height); a positioned
// box's finish places the anonymous block around it by that size, so it
// runs after it.
int replaced_steps(LayoutView *view, RecordNode *record, int32_t type, bool geometry, bool finish, int32_t inline_step)
{
    // The chain stops at the first step that fails. The caller must have run the node or control
    // step already; the content type goes just to the replaced step and the inline step.
    return step(view, record, STYLE_STEP_TEXT_OF_CONTENT) && step(view, record, STYLE_STEP_REPLACED_DECORATION) &&
           step(view, record, STYLE_STEP_REPLACED, type) &&
           (!geometry || step(view, record, STYLE_STEP_REPLACED_GEOMETRY)) && step(view, record, inline_step, type) &&
           (!finish || step(view, record, STYLE_STEP_FINISH));
}

}  // namespace

// Filled by position, so the order must follow the members of LayoutBuildLaterCalls. The null
// entry is the rebuild call, which LayoutView_ApplyStyleChange tests before use. The table is not
// const, so other code can put its own functions into it.
LayoutBuildLaterCalls LayoutBuildStandIns = {
    ViewTimers_GetBlink,     ViewTimers_FindBlink,     ViewTimers_StartMarquee, children_changed,
    Layout_RecomputeBoxSize, LayoutView_ComputeExtent, LayoutView_ResetControls, ViewTimers_UpdateGeometry,
    ViewTimers_UpdateAnimations, flush_repaint,     nullptr,            plugin_default,  no_control,   notify_widget,
    describe_control,  measure_control,    ensure_focus_item, attach_node_data,
};

namespace {

// The widget's own size, which the style calculations take as the
// control's intrinsic size. Only the size is read.
int widget_get_service(LayoutStyleView *style, void *content, int32_t property, int32_t words[2])
{
    // The context is the view that init_style stored beside the services; without a view there is
    // no display record to ask.
    auto *view = (LayoutView *)style->services_context;
    auto *control = (FormControl *)content;
    DisplayRecord *d = view ? display_of(view) : nullptr;
    if (property != WIDGET_PROPERTY_SIZE || !control || !control->widget || !d || !d->get_control_property)
        return 0;
    // Here the answer starts at word 1, not at word 2 as for the preferred size, since this
    // question carries no description. When the widget gives no answer, the caller's words are
    // left untouched.
    ControlMessage question = {{WIDGET_PROPERTY_SIZE}};
    if (!d->get_control_property(control->widget, &question))
        return 0;
    words[0] = (int32_t)question.words[1];
    words[1] = (int32_t)question.words[2];
    return 1;
}

// A size, alignment or overflow keyword for the widget; a new size is kept
// as the control's.
int widget_set_service(LayoutStyleView *style, void *content, int32_t property, const int32_t words[2])
{
    auto *view = (LayoutView *)style->services_context;
    auto *control = (FormControl *)content;
    if (!view || !control || !control->widget)
        return 0;
    ControlMessage message = {{property, words[0], words[1]}};
    if (!send_to_widget(view, control, &message))
        return 0;
    // The control's size follows only after the widget took the message. Just the first pair
    // changes; the second keeps what measure_control last stored.
    if (property == WIDGET_PROPERTY_SIZE) {
        control->size[0] = words[0];
        control->size[1] = words[1];
    }
    return 1;
}

}  // namespace

// Sets the two widget entries and leaves the others in the structure as they are.
void LayoutView_FillWidgetServices(LayoutStyleServices *services)
{
    services->widget_get = widget_get_service;
    services->widget_set = widget_set_service;
}

const char *LayoutStyleStep_Name(int32_t which)
{
    // A number outside the table gives "?", so the result can be printed without a test.
    return which >= 0 && which < STYLE_STEP_COUNT ? kStepNames[which] : "?";
}

// Runs one step and returns non-zero on success.
int LayoutStyleStep_Run(LayoutView *view, RecordNode *node, int32_t which, int32_t type)
{
    if (LayoutStyleStep_Hook)
        return LayoutStyleStep_Hook(view, node, which, type);
    // Several calculations go on with a default record when interning one
    // runs out of memory: such a step failed too.
    int32_t failures = style_of(view)->records.failures;
    // The count is compared around this one step, so an earlier failure does not spoil later ones.
    // If it stood at 3 and stands at 4 afterwards, the result is 0 even when the calculation
    // itself returned 1.
    int ok = run_step(view, node, which, type);
    return ok && style_of(view)->records.failures == failures;
}

namespace {

// Maps a step number to its calculation and leaves the order of the steps to the caller. The
// calculations read and write the record's own style and boxes.
int run_step(LayoutView *view, RecordNode *node, int32_t which, int32_t type)
{
    LayoutStyleView *s = style_of(view);
    LayoutRecord *r = &node->record;
    switch (which) {
    case STYLE_STEP_NODE: return Style_ComputeNode(&s->style, &r->style);
    case STYLE_STEP_ROOT: return Style_ComputeRoot(&s->style, &r->style);
    case STYLE_STEP_CONTROL:
        // A control_style function in the style context takes the place of the built-in sync. The
        // built-in one computes the node's style itself, which is why control records run this
        // step instead of the node step.
        if (s->context && s->context->control_style)
            return s->context->control_style(s, r);
        return LayoutView_SyncControlStyle(view, node);
    // Two step numbers share one calculation; the hook and the step names can still tell them
    // apart.
    case STYLE_STEP_TEXT:
    case STYLE_STEP_TEXT_OF_CONTENT: return StyleCalc_Text(s, r);
    case STYLE_STEP_DECORATION: return StyleCalc_Decoration(s, r);
    case STYLE_STEP_BLOCK_GEOMETRY: return StyleCalc_BlockGeometry(s, r);
    case STYLE_STEP_LIST_MARKER: return StyleCalc_ListMarker(s, r);
    case STYLE_STEP_CODE2_GEOMETRY: return StyleCalc_BlockWidth(s, r);
    case STYLE_STEP_CODE3_GEOMETRY: return StyleCalc_FloatWidth(s, r);
    case STYLE_STEP_CODE4_DECORATION: return StyleCalc_PositionedGeometry(s, r);
    case STYLE_STEP_CODE4_GEOMETRY: return StyleCalc_PositionedWidth(s, r);
    case STYLE_STEP_BLOCK_INLINE: return StyleCalc_InlineWrapper(s, r);
    case STYLE_STEP_BLOCK_INLINE_FINISH: return StyleCalc_InlineWrapperSize(s, r);
    case STYLE_STEP_INLINE_TEXT: return StyleCalc_InlineText(s, r);
    case STYLE_STEP_REPLACED: return StyleCalc_Replaced(s, r, type);
    case STYLE_STEP_REPLACED_INLINE: return StyleCalc_ReplacedLayout(s, r);
    case STYLE_STEP_REPLACED_DECORATION: return StyleCalc_ReplacedDecoration(s, r);
    case STYLE_STEP_REPLACED_GEOMETRY: return StyleCalc_ReplacedWrapper(s, r);
    case STYLE_STEP_CONTROL_INLINE: return StyleCalc_ObjectLayout(s, r, type);
    case STYLE_STEP_FINISH: return StyleCalc_Finish(s, r);
    case STYLE_STEP_TABLE: return StyleCalc_Table(s, r);
    case STYLE_STEP_TABLE_PART: return StyleCalc_TablePart(s, r);
    case STYLE_STEP_CODE11_GEOMETRY: return StyleCalc_TableWidth(s, r);
    case STYLE_STEP_TABLE_ROW_GEOMETRY: return StyleCalc_TableWrapperWidth(s, r);
    case STYLE_STEP_CODE14_GEOMETRY: return StyleCalc_TableBoxWidth(s, r);
    case STYLE_STEP_CODE15_GEOMETRY: return StyleCalc_Caption(s, r);
    case STYLE_STEP_CODE18_LEAD: return StyleCalc_Cell(s, r);
    case STYLE_STEP_CODE18_GEOMETRY: return StyleCalc_CellWidth(s, r);
    case STYLE_STEP_MARQUEE: return StyleCalc_Marquee(s, r);
    case STYLE_STEP_CODE38_GEOMETRY: return StyleCalc_MarqueeBoxWidth(s, r);
    case STYLE_STEP_MARQUEE_GEOMETRY: return StyleCalc_MarqueeWidth(s, r);
    case STYLE_STEP_MARQUEE_FINISH: return StyleCalc_MarqueeInner(s, r);
    case STYLE_STEP_TABLE_WIDTH_UPDATE: return StyleCalc_TableWidthUpdate(s, r);
    // An unknown step number counts as done, not as a failure.
    default: return 1;
    }
}

}  // namespace

// Runs the steps that belong to the record's code, in order, and returns 0 at the first required
// step that fails; what earlier steps have written then stays. The node or control step comes
// first because it fills the computed style that later steps read.
int LayoutView_BuildNode(LayoutView *view, RecordNode *r)
{
    BoxTreeCheckScope check(view);
    int32_t code = r->record.code;
    switch (code) {
    case RECORD_CODE_ROOT: {
        // The decoration step starts the root's extent afresh for its first
        // layout; a laid-out root keeps its own, which only layout sets
        // again (a restyle that only repaints lays nothing out).
        LayoutElementBox *box = element_box_of(r);
        bool laid_out = box && (box->flags & ELEMENT_LAID_OUT);
        // Saved before the steps run, with zeros when there is no box yet.
        int32_t extent[2] = {box ? box->box.extent_width : 0, box ? box->box.extent_height : 0};
        if (!step(view, r, STYLE_STEP_ROOT) || !step(view, r, STYLE_STEP_DECORATION) ||
            !step(view, r, STYLE_STEP_TEXT) || !finish_root(view, r))
            return 0;
        // A laid-out flag was read from the box, so the box cannot be null here.
        if (laid_out)
            box->box.extent_width = extent[0], box->box.extent_height = extent[1];
        return 1;
    }
    // Both codes take the same steps up to the marker and differ just in the last one, which
    // computes the width.
    case RECORD_CODE_BLOCK:
    case RECORD_CODE_FLOAT:
        return step(view, r, STYLE_STEP_NODE) && step(view, r, STYLE_STEP_BLOCK_GEOMETRY) &&
               step(view, r, STYLE_STEP_TEXT) && list_marker(view, r) &&
               step(view, r, code == RECORD_CODE_BLOCK ? STYLE_STEP_CODE2_GEOMETRY : STYLE_STEP_CODE3_GEOMETRY);
    case RECORD_CODE_POSITIONED:
        if (!step(view, r, STYLE_STEP_NODE) || !step(view, r, STYLE_STEP_CODE4_DECORATION) ||
            !step(view, r, STYLE_STEP_TEXT) || !list_marker(view, r) || !step(view, r, STYLE_STEP_CODE4_GEOMETRY))
            return 0;
        // Comes after the geometry step, whose solved position it uses. It reports nothing, so a
        // record whose box is in no positioned flow still counts as built.
        place_positioned(view, r);
        return 1;
    case RECORD_CODE_INLINE_BLOCK:
        if (!step(view, r, STYLE_STEP_NODE))
            return 0;
        // The failure count is taken afresh for each step, so a failed record here does not make
        // the next step fail.
        step(view, r, STYLE_STEP_TEXT);  // goes on without its text style
        return step(view, r, STYLE_STEP_BLOCK_GEOMETRY) && step(view, r, STYLE_STEP_BLOCK_INLINE) &&
               step(view, r, STYLE_STEP_BLOCK_INLINE_FINISH);
    case RECORD_CODE_INLINE:
        return step(view, r, STYLE_STEP_NODE) && step(view, r, STYLE_STEP_INLINE_TEXT);
    case RECORD_CODE_REPLACED:
    case RECORD_CODE_REPLACED_2:
        return step(view, r, STYLE_STEP_NODE) && step(view, r, STYLE_STEP_REPLACED, CONTENT_IMAGE) &&
               step(view, r, STYLE_STEP_REPLACED_INLINE);
    case RECORD_CODE_REPLACED + 1:
    case RECORD_CODE_REPLACED + 3:
    case RECORD_CODE_REPLACED_2 + 1:
    case RECORD_CODE_REPLACED_2 + 3:
        return step(view, r, STYLE_STEP_NODE) &&
               replaced_steps(view, r, CONTENT_IMAGE, true, false, STYLE_STEP_REPLACED_INLINE);
    // This form leaves out the wrapper geometry and runs the finish step after the inline step
    // instead.
    case RECORD_CODE_REPLACED + 2:
    case RECORD_CODE_REPLACED_2 + 2:
        return step(view, r, STYLE_STEP_NODE) &&
               replaced_steps(view, r, CONTENT_IMAGE, false, true, STYLE_STEP_REPLACED_INLINE);
    case RECORD_CODE_TABLE:
        return step(view, r, STYLE_STEP_NODE) && step(view, r, STYLE_STEP_TEXT) && step(view, r, STYLE_STEP_TABLE) &&
               step(view, r, STYLE_STEP_CODE11_GEOMETRY);
    // The inline wrapper is computed before the table and its size after it, so the table steps
    // lie between the two wrapper steps.
    case RECORD_CODE_TABLE + 1:
        return step(view, r, STYLE_STEP_NODE) && step(view, r, STYLE_STEP_BLOCK_INLINE) &&
               step(view, r, STYLE_STEP_TABLE_PART) && step(view, r, STYLE_STEP_TEXT) &&
               step(view, r, STYLE_STEP_TABLE) && step(view, r, STYLE_STEP_BLOCK_INLINE_FINISH) &&
               step(view, r, STYLE_STEP_TABLE_ROW_GEOMETRY);
    case RECORD_CODE_TABLE + 2:
    case RECORD_CODE_TABLE + 3: {
        // The table-part step starts the wrapper's extent afresh, which only
        // layout sets again: a laid-out wrapper keeps its own (a change of
        // size lays the table out again).
        LayoutElementBox *wrapper = wrapper_of(r);
        bool laid_out = wrapper && (wrapper->flags & ELEMENT_LAID_OUT);
        int32_t extent[2] = {wrapper ? wrapper->box.extent_width : 0, wrapper ? wrapper->box.extent_height : 0};
        // The two forms share these steps up to the last, which computes the width for its own
        // kind of wrapper. The second form is also placed in its positioned flow below.
        if (!step(view, r, STYLE_STEP_NODE) || !step(view, r, STYLE_STEP_TABLE_PART) ||
            !step(view, r, STYLE_STEP_TEXT) || !step(view, r, STYLE_STEP_TABLE) ||
            !step(view, r, code == RECORD_CODE_TABLE + 2 ? STYLE_STEP_TABLE_ROW_GEOMETRY
                                                         : STYLE_STEP_CODE14_GEOMETRY))
            return 0;
        if (laid_out)
            wrapper->box.extent_width = extent[0], wrapper->box.extent_height = extent[1];
        if (code == RECORD_CODE_TABLE + 3)
            place_positioned(view, r);
        return 1;
    }
    case RECORD_CODE_CAPTION:
        if (!step(view, r, STYLE_STEP_NODE) || !step(view, r, STYLE_STEP_CODE15_GEOMETRY))
            return 0;
        // The text step may fail without failing the caption. The available width is set last, so
        // it is the one that stands after the steps.
        step(view, r, STYLE_STEP_TEXT);
        caption_width(view, r);
        return 1;
    case RECORD_CODE_ROW_GROUP:
    case RECORD_CODE_ROW:
        return step(view, r, STYLE_STEP_NODE);
    case RECORD_CODE_CELL:
        if (!step(view, r, STYLE_STEP_NODE) || !step(view, r, STYLE_STEP_CODE18_LEAD))
            return 0;
        // The result is ignored here too: a cell goes on to its width without a text style, while
        // the steps before and after it are required.
        step(view, r, STYLE_STEP_TEXT);
        return step(view, r, STYLE_STEP_CODE18_GEOMETRY);
    case RECORD_CODE_PLUGIN:
    case RECORD_CODE_CONTROL:
    case RECORD_CODE_CHILD_FRAME: {
        // The plain form of the three families: one chain serves them, with the content type
        // telling the calculations what the box holds.
        int32_t type = code == RECORD_CODE_PLUGIN ? CONTENT_PLUGIN
                       : code == RECORD_CODE_CONTROL ? CONTENT_CONTROL : CONTENT_FRAME;
        return step(view, r, code == RECORD_CODE_CONTROL ? STYLE_STEP_CONTROL : STYLE_STEP_NODE) &&
               step(view, r, STYLE_STEP_REPLACED, type) && step(view, r, STYLE_STEP_CONTROL_INLINE, type);
    }
    case RECORD_CODE_PLUGIN + 1: case RECORD_CODE_PLUGIN + 2: case RECORD_CODE_PLUGIN + 3:
    case RECORD_CODE_CONTROL + 1: case RECORD_CODE_CONTROL + 2: case RECORD_CODE_CONTROL + 3:
    case RECORD_CODE_CHILD_FRAME + 1: case RECORD_CODE_CHILD_FRAME + 2: case RECORD_CODE_CHILD_FRAME + 3: {
        // Finds the family from ranges, which relies on plugin codes lying below control codes and
        // those below RECORD_CODE_REPLACED_2. For RECORD_CODE_CONTROL + 3 the first test fails and
        // the second holds, so the family is control and the form is 3.
        int32_t family = code < RECORD_CODE_CONTROL ? RECORD_CODE_PLUGIN
                         : code < RECORD_CODE_REPLACED_2 ? RECORD_CODE_CONTROL : RECORD_CODE_CHILD_FRAME;
        int32_t type = family == RECORD_CODE_PLUGIN ? CONTENT_PLUGIN
                       : family == RECORD_CODE_CONTROL ? CONTENT_CONTROL : CONTENT_FRAME;
        // A positioned form trades the wrapper geometry step for the finish step; the other two
        // forms do the reverse.
        bool positioned = code - family == RECORD_FORM_POSITIONED;
        return step(view, r, family == RECORD_CODE_CONTROL ? STYLE_STEP_CONTROL : STYLE_STEP_NODE) &&
               replaced_steps(view, r, type, !positioned, positioned, STYLE_STEP_CONTROL_INLINE);
    }
    case RECORD_CODE_MARQUEE:
    case RECORD_CODE_POSITIONED_MARQUEE:
    case RECORD_CODE_SCROLL:
        if (!step(view, r, STYLE_STEP_NODE) || !step(view, r, STYLE_STEP_MARQUEE) || !step(view, r, STYLE_STEP_TEXT) ||
            !step(view, r, code == RECORD_CODE_POSITIONED_MARQUEE ? STYLE_STEP_CODE38_GEOMETRY
                                                                  : STYLE_STEP_MARQUEE_GEOMETRY) ||
            !step(view, r, STYLE_STEP_MARQUEE_FINISH))
            return 0;
        // Called for the three codes alike, as it does nothing for a box outside a positioned
        // flow. The marquee is started afterwards, once its style and place are known; a scroll
        // record gets no timer.
        place_positioned(view, r);
        if (code != RECORD_CODE_SCROLL)
            LayoutBuildStandIns.start_marquee(view, r);
        return 1;
    case RECORD_CODE_LINE_BREAK: {
        if (!step(view, r, STYLE_STEP_NODE))
            return 0;
        LayoutNode *node = Box_NodeOf(r->record.box);
        // Without a clear property in the computed style the line break gets CSS_KW_NONE. The
        // keyword is kept in 16 bits.
        if (node && Box_Kind(node) == BOX_KIND_LINE_BREAK)
            ((LayoutLineBreak *)node)->clear = (uint16_t)computed_keyword(view, r, STYLE_ID_CLEAR, CSS_KW_NONE);
        return 1;
    }
    default:
        // Column groups, columns and codes above 40 have nothing to compute.
        return 1;
    }
}

// Sets or clears the bits of the mask and returns the resulting word. With a decoration of 5 and a
// mask of 2, setting gives 7 and clearing then gives 5. A mask of 0 changes nothing and so just
// reads. A record without a suitable box returns 0, which looks the same as no flags set.
uint32_t LayoutRecord_DecorationFlags(LayoutView *view, RecordNode *record, uint32_t mask, int set)
{
    if (!record || Box_Kind(record) != BOX_KIND_RECORD)
        return 0;
    LayoutNode *node = Box_NodeOf(record->record.box);
    if (!node)
        return 0;
    // The text style of an element box is kept in the box itself (its
    // inline root carries none), so both kinds answer with their own word.
    uint32_t kind = Box_Kind(node);
    LayoutBox *box = kind == BOX_KIND_INLINE || kind == BOX_KIND_ELEMENT ? Box_StyleBox(node) : nullptr;
    (void)view;
    if (!box)
        return 0;
    box->decoration = set ? box->decoration | mask : box->decoration & ~mask;
    return box->decoration;
}

// Sets or clears the stopped bit on the records from root down. Of the value just that one bit
// counts, so a whole decoration word can be passed.
void LayoutView_SetBlinkStopped(LayoutView *view, LayoutNode *root, uint32_t value)
{
    for (LayoutNode *n = root; n; n = next_in_subtree(view, n, root))
        if (Box_Kind(n) == BOX_KIND_RECORD)
            LayoutRecord_DecorationFlags(view, (RecordNode *)n, DECORATION_BLINK_STOPPED,
                                         (value & DECORATION_BLINK_STOPPED) != 0);
}

// Rebuilds the styles from root down, parents before children, and keeps the blink record of root
// in step. A failure ends the walk at once, so the records after it keep their old styles.
int LayoutView_BuildSubtree(LayoutView *view, LayoutNode *root, int *blink_started)
{
    BoxTreeCheckScope check(view);
    *blink_started = 0;
    const uint32_t both = (uint32_t)DECORATION_BLINK | (uint32_t)DECORATION_BLINK_STOPPED;
    for (LayoutNode *n = root; n; n = next_in_subtree(view, n, root)) {
        if (Box_Kind(n) != BOX_KIND_RECORD)
            continue;
        RecordNode *r = (RecordNode *)n;
        // Must be read before the rebuild, since the steps can write the decoration word anew.
        uint32_t before = LayoutRecord_DecorationFlags(view, r, 0, 1);
        if (!LayoutView_BuildNode(view, r))
            return 0;
        uint32_t after = LayoutRecord_DecorationFlags(view, r, 0, 1);
        // A blink that was stopped stays stopped through a restyle. If the word had both bits
        // before and has just the blink bit after, the stopped bit is put back, and neither branch
        // below applies because the record blinks before and after.
        if ((before & both) == both && (after & both) == DECORATION_BLINK)
            after = LayoutRecord_DecorationFlags(view, r, DECORATION_BLINK_STOPPED, 1);
        if (!(before & DECORATION_BLINK) && (after & DECORATION_BLINK)) {
            // The blink record belongs to the root of this rebuild and not to the single record
            // that began to blink.
            if (!LayoutBuildStandIns.get_blink(view, root))
                return 0;
            *blink_started = 1;
        } else if ((before & DECORATION_BLINK) && !(after & DECORATION_BLINK)) {
            // When blinking ends, the blink record is looked up but not created. It is marked
            // stale and its rectangle emptied rather than freed here.
            if (LayoutBlinkRecord *blink = LayoutBuildStandIns.find_blink(view, root)) {
                blink->state |= BLINK_STALE;
                blink->rect = ViewRect{0, 0, 0, 0};
            }
        }
    }
    return 1;
}

namespace {

// Replaced and control records are compared as such.
bool compared_as_replaced(int32_t code)
{
    // The first range runs from the replaced codes to the one before the table, the second from
    // the plugin codes to the one before the marquee. A new code placed inside either range is
    // compared as replaced as well.
    return (code >= RECORD_CODE_REPLACED && code <= RECORD_CODE_TABLE - 1) ||
           (code >= RECORD_CODE_PLUGIN && code < RECORD_CODE_MARQUEE);
}

// Compares the new list with the declared style the record still holds, so it has to run before
// StyleRef_Assign replaces that style.
int32_t compare_change(LayoutView *view, RecordNode *record, StylePropertyList *const *list, uint32_t *flags)
{
    LayoutStyleView *s = style_of(view);
    int32_t zoom = s->style.settings ? StyleCalc_LengthZoom(s) : 256;
    return Style_CompareChange(&record->record.style.declared, list, s->style.store,
                               compared_as_replaced(record->record.code), flags, zoom);
}

}  // namespace

// Takes a new declared style for one record and carries out what the difference calls for. The
// order is fixed: compare with the old list, store the new one, then restyle from it. It returns 0
// when storing or restyling fails.
int LayoutView_ApplyStyleChange(LayoutView *view, void *node, RecordNode *record, StylePropertyList *const *list,
                                int flush)
{
    BoxTreeCheckScope check(view);
    uint32_t flags = 0;
    int32_t level = compare_change(view, record, list, &flags);
    if (!StyleRef_Assign(&record->record.style.declared, list, style_of(view)->style.store))
        return 0;
    // The level is passed by address because the restyle can raise it, for example from a repaint
    // to a relayout.
    if (!LayoutView_ApplyChangeClass(view, record, &level, flags, flush))
        return 0;
    if (level == CHANGE_REBUILD) {
        // A rebuild function that returns 0 ends the change here, and that still counts as
        // success. After a non-zero answer, or with no such function set, the record's lines are
        // marked dirty for the next layout.
        if (LayoutBuildStandIns.rebuild && !LayoutBuildStandIns.rebuild(view, node))
            return 1;
        BoxTreeStandIns.mark_lines_dirty(view, record);
    }
    return 1;
}

// Restyles the record's subtree and then repaints, moves or marks for layout by the change level,
// which it may raise and writes back. Levels are compared by size, so the order of their constants
// matters.
int LayoutView_ApplyChangeClass(LayoutView *view, RecordNode *record, int32_t *change, uint32_t flags, int flush)
{
    int32_t level = *change;
    if (level == CHANGE_NONE)
        return 1;
    ViewRect old_rect;
    bool have_old = false;
    // The old rectangle has to be taken before the rebuild, because afterwards the subtree answers
    // with its new place and the area it left would not be repainted.
    if (level == CHANGE_MOVE || ((flags & CHANGE_OUTLINE_EXTENT) && level <= CHANGE_MOVE)) {
        have_old = BoxTreeStandIns.subtree_rect(view, record, &old_rect) != 0;
    } else if ((flags & CHANGE_OUTLINE_SAME_EXTENT) && level <= CHANGE_MOVE &&
               LayoutBuildStandIns.children_changed(view, record)) {
        // An outline of the same extent needs a layout only if the children changed; otherwise the
        // level stays as it was.
        level = CHANGE_RELAYOUT;
    }
    int blinking = 0;
    if (!LayoutView_BuildSubtree(view, &record->node, &blinking))
        return 0;
    // The scan comes before the level test, so a changed z-index is scanned even when a layout
    // follows. If the scan answers non-zero below that level, the whole visible area becomes the
    // rectangle to repaint, since a new stacking order can show beyond this subtree.
    if ((flags & CHANGE_Z_INDEX) && Layout_ScanSubtreeStyle(view, record, 0) && level < CHANGE_RELAYOUT &&
        view->viewport) {
        have_old = Viewport_GetVisibleRect(view->viewport, &old_rect) >= 0;
    }
    if ((flags & CHANGE_OUTLINE_EXTENT) && level < CHANGE_RELAYOUT) {
        int changed = 0;
        if (!LayoutBuildStandIns.recompute_box_size(view, record, &changed))
            return 0;
        // The new size decides the level, so a change that began as a repaint goes up to a move at
        // least.
        level = changed ? CHANGE_RELAYOUT : CHANGE_MOVE;
    }
    // A subtree that has just begun to blink is laid out again, even if its style change alone
    // would need less.
    if (blinking && level < CHANGE_RELAYOUT)
        level = CHANGE_RELAYOUT;
    *change = level;
    switch (level) {
    case CHANGE_REPAINT:
        LayoutBuildStandIns.reset_controls(view);
        // At this level the rectangle can come only from the z-index scan, as a change of outline
        // extent has become a move or more by now.
        if (have_old)
            BoxTreeStandIns.invalidate_rect(view, &old_rect);
        break;
    case CHANGE_MOVE: {
        int extent = LayoutBuildStandIns.compute_extent(view);
        Viewport *vp = view->viewport;
        // After a non-zero answer from compute_extent the scroll position may lie outside the new
        // extent, so it is clamped and applied before the controls are reset.
        if (extent && vp) {
            Viewport_ClampScroll(vp);
            Viewport_ApplyPendingScroll(vp, 0);
        }
        LayoutBuildStandIns.reset_controls(view);
        // Skipped when the extent changed, because that case ends below with paint_view.
        if (have_old && !extent)
            BoxTreeStandIns.invalidate_rect(view, &old_rect);
        LayoutBuildStandIns.update_geometry(view);
        if (blinking)
            LayoutBuildStandIns.update_animations(view);
        // The scroll bars are updated before the view is painted. The return skips the
        // invalidation and the flush at the end, which serve changes that leave the extent alone.
        if (extent) {
            if (vp) {
                Viewport_UpdateBarsVFirst(vp, 1);
                Viewport_UpdateBarsHFirst(vp, 1);
            }
            BoxTreeStandIns.paint_view(view);
            if (vp)
                Viewport_UpdateExtent(vp);
            return 1;
        }
        break;
    }
    case CHANGE_RELAYOUT:
        // Nothing is invalidated or flushed for a relayout; the dirty lines are left for the
        // layout to come.
        BoxTreeStandIns.mark_lines_dirty(view, record);
        return 1;
    default:
        return 1;   // a rebuild is the caller's
    }
    // Reached by a repaint and by a move with an unchanged extent. The rectangle is asked for
    // again because the rebuild may have changed it, so both the old and the new area get
    // repainted.
    ViewRect now;
    if (BoxTreeStandIns.subtree_rect(view, record, &now))
        BoxTreeStandIns.invalidate_rect(view, &now);
    if (flush)
        LayoutBuildStandIns.flush_repaint(view);
    return 1;
}

// Stores one style change and adds it to a running level and flag set, without restyling or
// repainting, so that a caller can gather several changes and act once. A repaint followed by a
// relayout leaves the level at relayout; a later repaint does not lower it.
int LayoutView_MergeStyleChange(LayoutView *view, RecordNode *record, StylePropertyList *const *list, int32_t *level,
                                uint32_t *flags, ViewRect *rect)
{
    uint32_t change = 0;
    int32_t merged = compare_change(view, record, list, &change);
    if (merged < *level)
        merged = *level;
    // A move needs the old rectangle for its repaint, which must be read while the old style still
    // applies. A caller that passes no place for it gets a relayout instead.
    if (merged == CHANGE_MOVE) {
        if (rect)
            BoxTreeStandIns.subtree_rect(view, record, rect);
        else
            merged = CHANGE_RELAYOUT;
    }
    // If storing fails, the caller's level and flags are still as they were, though the rectangle
    // may have been written already.
    if (!StyleRef_Assign(&record->record.style.declared, list, style_of(view)->style.store))
        return 0;
    *level = merged;
    *flags |= change;
    return 1;
}

// Computes the control's style and tells its widget about new colours or a new font. Only a failed
// style computation returns 0; a control without a widget, or a widget that refuses a message,
// does not fail the step.
int LayoutView_SyncControlStyle(LayoutView *view, RecordNode *record)
{
    LayoutStyleView *s = style_of(view);
    if (!Style_ComputeNode(&s->style, &record->record.style))
        return 0;
    // The control of the record's inline box, through its control box.
    LayoutNode *box = Box_NodeOf(record->record.box);
    if (!box || Box_Kind(box) != BOX_KIND_INLINE)
        return 1;
    LayoutNode *item = ((LayoutInlineBox *)box)->item;
    // The content pointer is a form control only for an item of the control kind, so the kind is
    // tested before the cast.
    auto *control = item && Box_Kind(item) == BOX_KIND_CONTROL ? (FormControl *)((LayoutInlineItem *)item)->content
                                                                : nullptr;
    if (!control || !control->widget)
        return 1;
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.computed, s->style.store);
    uint32_t colour = Style_Color(&reader), background = Style_BackgroundColor(&reader);
    // The control keeps the colours the widget last took, so unchanged ones cause no message. Both
    // go out together even when one has changed, and they are kept only if the widget takes them.
    if (colour != control->colour || background != control->background) {
        ControlMessage message = {{CONTROL_MESSAGE_COLOURS, (intptr_t)colour, (intptr_t)background}};
        if (send_to_widget(view, control, &message)) {
            control->colour = colour;
            control->background = background;
        }
    }
    const StyleFont *font = (const StyleFont *)reader.font;
    // A style without a font gives a null host font, which is sent like any other change if the
    // control had one before.
    void *host_font = font ? font->host_font : nullptr;
    if (host_font != control->font) {
        ControlMessage message = {{CONTROL_MESSAGE_FONT, (intptr_t)host_font}};
        if (send_to_widget(view, control, &message)) {
            // The new font is stored first because describe_control copies it from the control.
            // The widget is then measured again, as another font can change its preferred size;
            // the result is ignored since measure_control has already stored the sizes.
            control->font = host_font;
            intptr_t description[CONTROL_DESCRIPTION_ROOM];
            LayoutBuildStandIns.describe_control(view, control, description);
            LayoutBuildStandIns.measure_control(view, control, description);
        }
    }
    return 1;
}
