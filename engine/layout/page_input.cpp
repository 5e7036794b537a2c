// page_input.cpp: the pointer and key road of a frame's page: the input a
// frame receives becomes page events, aimed at the element under the pen
// or the focused element.
//
// A key goes at once to its target ("keydown", "keypress", "keyup"). A
// pointer input on a live page is queued with its input and aimed only
// when its turn comes (PageEvent_InputPreStep), so that what earlier
// handlers did to the page counts; there the press moves the focus and a
// move carries the hover, with "mouseout" and "mouseover" inserted right
// after the move. Every event made here is EVENT_TRUSTED: only this road
// and what its default actions post carry the mark, so a script's events
// never pass for the user's.
//
// Window state: the hovered frame, the cursor frame and the pressed frame
// are BrowserWindow::page_event_frames; each frame's layout tree keeps its
// hovered and pressed records, the press position and the cursor cache.
#include <cstring>

#include "engine/base/check.h"
#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/focus.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_input_internal.h"

// ---------------------------------------------------------------- helpers

int PageView_IsLive(LayoutView *view)
{
    // Input_SettingsWord and the hover code ask for less than this. A view that fails one of these
    // tests still takes pointer input, but PageEvent_PostPointer then aims it on arrival instead
    // of queueing it.
    DocumentFrame *frame = view->frame;
    return frame && frame->document_load && view->page_view && (view->page_view->flags & VIEW_ACTIVE) &&
           view->tree && view->root_box;
}

// Reads as 0 when the view has no tree or its tree no settings, so callers see an absent hook as
// null and an absent flag as off. The word index is not range checked.
intptr_t Input_SettingsWord(LayoutView *view, int word)
{
    LayoutTree *tree = view->tree ? Layout_Tree(view) : nullptr;
    return tree && tree->settings ? tree->settings->words[word] : 0;
}

// Null for a view outside a window. A result that is not null also proves that the frame and its
// window exist, which PageView_UpdateCursor relies on.
EngineContext *Input_Context(LayoutView *view)
{
    return view->frame && view->frame->window ? view->frame->window->context : nullptr;
}

RecordNode *Input_RecordParent(LayoutView *view, RecordNode *record)
{
    // The parent link lives in the heap header, not in the record. A parent of another kind ends
    // the chain, so the loops that climb with this function stop at the topmost record.
    void *parent = NodeHeap_Header(Layout_Heap(view), record)->parent;
    return parent && Box_Kind(parent) == BOX_KIND_RECORD ? (RecordNode *)parent : nullptr;
}

FormControl *Input_RecordControl(LayoutView *view, RecordNode *record)
{
    if (!record)
        return nullptr;
    // The box is asked first; the focus item's element is tried only when the record has no box or
    // the box shows no control.
    FormControl *control = nullptr;
    LayoutNode *box = view->tree ? Box_OfRecord(view, &record->node) : nullptr;
    if (box)
        (void)Control_OfBox(&control, box);
    FocusItem *item = (FocusItem *)record->focus;
    if (!control && item && item->element)
        control = Layout_ControlOf(view, item->element);
    return control;
}

void Input_Retype(PageEvent *event, const PageEvent *from, int32_t type)
{
    *event = *from;
    // The copy keeps the target, positions and buttons of the source, while everything that
    // describes a dispatch in progress is reset below. A copy that kept the listener or phase
    // would start in the middle of its source's dispatch.
    event->type = &PageEventTypeTable[type];
    event->custom_name = nullptr;
    // The new type brings its own flags; of the source's flags only those in EVENT_CARRIED_FLAGS
    // survive, so a type that does not bubble is not made to by its source unless that mask says
    // so.
    event->flags = PageEventTypeTable[type].flags | (from->flags & EVENT_CARRIED_FLAGS);
    event->current_node = nullptr;
    event->current_listener = nullptr;
    event->phase = 0;
}

uint32_t Input_PostOn(LayoutView *view, PageEvent *event, RecordNode *target, void *before)
{
    // Overwrites any target copied by Input_Retype, which is how one move yields events for two
    // different records. The view must have a page view.
    event->target = target;
    return PageEvent_Post(view->page_view, event, before);
}

// A cleared event of a type (PageEvent_Init leaves target, origin and
// detail as they are).
void Input_InitEvent(PageEvent *event, const InputEvent *input, int32_t type)
{
    // Must come before PageEvent_Init, which writes the type into the cleared event.
    std::memset(event, 0, sizeof *event);
    PageEvent_Init(event, input, type);
}

// Posts the event, or runs its default action at once without a target.
static void post_or_handle(LayoutView *view, PageEvent *event)
{
    if (event->target) {
        (void)PageEvent_Post(view->page_view, event, nullptr);
    } else {
        // PageEvent_Handle reports a time here that this path has no use for.
        int32_t next_time;
        (void)PageEvent_Handle(view, event, &next_time);
    }
}

// ---------------------------------------------------------------- keys

// The target of a key: the control's element, the focused item's record in
// the window's focused frame, else the document element.
static RecordNode *key_target(LayoutView *view, const InputEvent *input)
{
    // Null does not drop the key: key_event hands it to post_or_handle, which runs the default
    // action at once, with no page handler involved.
    if (!PageView_IsLive(view) || (view->flags & LAYOUT_INPUT_BLOCKED))
        return nullptr;
    // Input that names a control goes to that control's record, whatever has the focus. A disabled
    // control gives null, even though its record was found.
    if (input->control) {
        uint32_t disabled = 0;
        RecordNode *record = Control_ElementOfInput(view, (FormControl *)input->control, input->index,
                                                    input->sub_item, nullptr, nullptr, &disabled);
        return disabled ? nullptr : record;
    }
    DocumentFrame *frame = view->frame;
    // Several frames of a window can be live, but only the focused one may aim a key at its page.
    if (!frame->window || frame->window->focus_frame != frame)
        return nullptr;
    FocusItem *item = (FocusItem *)frame->focus_element;
    // An item flagged FI_REMOVED can still be the frame's focus_element, so its record is passed
    // over and the key falls to the root record.
    if (item && item->record && !(item->flags & FI_REMOVED))
        return item->record;
    return Layout_Tree(view)->root_record;
}

static void key_event(LayoutView *view, const InputEvent *input, RecordNode *target, int32_t type)
{
    PageEvent event;
    Input_InitEvent(&event, input, type);
    // Added to the flags rather than assigned, so those set for the type by PageEvent_Init stay.
    event.flags |= EVENT_TRUSTED;
    event.target = target;
    event.detail[DETAIL_KEY_CODE] = input->key_code;
    event.detail[DETAIL_CHAR_CODE] = input->char_code;
    event.detail[DETAIL_KEY_MODIFIERS] = input->modifiers;
    post_or_handle(view, &event);
}

static void handle_key(LayoutView *view, const InputEvent *input)
{
    // Found once for the whole input, so keydown and keypress share a target even if handling the
    // first one moves the focus.
    RecordNode *target = key_target(view, input);
    if (input->kind == INPUT_KEY_UP) {
        // The character code plays no part in a release; a release without a key code makes no
        // event.
        if (input->key_code != INPUT_NO_KEY)
            key_event(view, input, target, EVENT_KEYUP);
        return;
    }
    // One input can make two events, in this order. A letter with both codes set gives keydown
    // then keypress, a key with INPUT_NO_CHAR gives keydown alone, and a bare character with
    // INPUT_NO_KEY gives keypress alone.
    if (input->key_code != INPUT_NO_KEY)
        key_event(view, input, target, EVENT_KEYDOWN);
    if (input->char_code != INPUT_NO_CHAR)
        key_event(view, input, target, EVENT_KEYPRESS);
}

// ---------------------------------------------------------------- pointer

static int pointer_off(LayoutView *view)
{
    // A view without a context counts as having the pointer on.
    EngineContext *ctx = Input_Context(view);
    return ctx && (ctx->input_mode & INPUT_MODE_NO_POINTER);
}

static int clicks_from_pen_up(LayoutView *view)
{
    // This mode decides where clicks come from. When set, PageEvent_HandleInput ignores INPUT_TAP
    // and PageEvent_InputPreStep makes a click from each mouseup; when clear, the tap is the
    // click. Both places must ask the same question, or a tap would click twice or not at all.
    PageView *pv = view->page_view;
    return pv && pv->registry && (pv->registry->flag_word & REGISTRY_CLICK_EACH_PEN_UP);
}

static int hover_on_press(LayoutView *view)
{
    // In this mode a press sets the hover before its mousedown and the release clears it again, so
    // the hover lasts as long as the press.
    return ((uint32_t)Input_SettingsWord(view, LS_FLAGS) & LS_HOVER_ON_PRESS) != 0;
}

static int32_t pointer_type(int32_t kind)
{
    // INPUT_PEN_DRAG has no case because PageEvent_HandleInput turns it into INPUT_PEN_MOVE first.
    // Kinds that are not pointer input give -1, which callers must test before indexing the type
    // table.
    switch (kind) {
    case INPUT_PEN_DOWN: return EVENT_MOUSEDOWN;
    case INPUT_PEN_UP: return EVENT_MOUSEUP;
    case INPUT_PEN_MOVE: return EVENT_MOUSEMOVE;
    case INPUT_WHEEL: return EVENT_MOUSEWHEEL;
    case INPUT_TAP: return EVENT_CLICK;
    case INPUT_DOUBLE_TAP: return EVENT_DBLCLICK;
    case INPUT_CONTEXT: return EVENT_CONTEXTMENU;
    default: return -1;
    }
}

void PageEvent_PostPointer(LayoutView *view, int live, const InputEvent *input)
{
    // The type is settled first, so a kind without an event leaves the queue untouched.
    int32_t type = pointer_type(input->kind);
    if (type < 0 || !view->page_view)
        return;
    PageEvent event;
    Input_InitEvent(&event, input, type);
    event.flags |= EVENT_TRUSTED;
    event.target = nullptr;
    // On a live page only the plain positions are filled in and the target stays null; the input
    // travels with the event so that PageEvent_InputPreStep can aim it later.
    if (live) {
        PageEvent_FillPointerDetail(view, 0, input, &event, nullptr, nullptr);
        (void)PageEvent_PostInput(view->page_view, input, &event);
        return;
    }
    // Without a live page there is no later turn to wait for, so the target is looked up now; if
    // none is found, the default action runs right here.
    PageEvent_FillPointerDetail(view, 1, input, &event, nullptr, nullptr);
    post_or_handle(view, &event);
}

// Client and page positions of an input aimed at a control: the input's
// position is relative to the control's element.
static void control_positions(LayoutView *view, RecordNode *record, PageEvent *event)
{
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    // Without a record or a rectangle the positions stay as they were filled in, relative to the
    // control.
    if (!record || Layout_FindElementBoxRect(view, record, 1, &acc) < 0)
        return;
    Viewport *vp = view->viewport;
    // Client words still hold the input's own position here, so they must be read before they are
    // rewritten below. For input (5, 3) on an element at page (100, 400) with scroll_y 350, the
    // page position is (105, 403) and the client position (105, 53). The sums are made in 64 bits
    // so that they cannot overflow.
    int64_t x = (int64_t)event->detail[DETAIL_CLIENT_X] + acc.bounds[0];
    int64_t y = (int64_t)event->detail[DETAIL_CLIENT_Y] + acc.bounds[1];
    event->detail[DETAIL_PAGE_X] = (intptr_t)x;
    event->detail[DETAIL_PAGE_Y] = (intptr_t)y;
    event->detail[DETAIL_CLIENT_X] = (intptr_t)(x - (vp ? vp->scroll_x : 0));
    event->detail[DETAIL_CLIENT_Y] = (intptr_t)(y - (vp ? vp->scroll_y : 0));
}

// The target under (x, y): the owner of the deepest box, or the image-map
// area there; the offset becomes relative to the box.
static RecordNode *point_target(LayoutView *view, const InputEvent *input, PageEvent *event, RecordNode **owner,
                                LayoutNode **out_box)
{
    // Layout_FocusRect fills this with the box's rectangle, whose first two words are its left and
    // top in the input's coordinates.
    int32_t rect[4] = {0, 0, 0, 0};
    LayoutNode *box = view->root_box ? Layout_FocusRect(view, input->x, input->y, rect) : nullptr;
    *out_box = box;
    if (!box)
        return *owner = nullptr;
    // For input x 120 and a box whose left edge is 100 the offset is 20. The image map lookup
    // below takes this offset, so it has to be stored first.
    event->detail[DETAIL_OFFSET_X] = (intptr_t)((int64_t)input->x - rect[0]);
    event->detail[DETAIL_OFFSET_Y] = (intptr_t)((int64_t)input->y - rect[1]);
    // The owner is kept apart from the returned record: over an image map the target is the area,
    // while the owner stays the record of the image, and Focus_ItemAtPress compares the two.
    RecordNode *record = *owner = Box_OwnerRecord(view, box);
    assert(InteractionLater.image_map_find_area);
    if (record) {
        RecordNode *area = InteractionLater.image_map_find_area(view, record, (int32_t)event->detail[DETAIL_OFFSET_X],
                                                                (int32_t)event->detail[DETAIL_OFFSET_Y]);
        if (area)
            record = area;
    }
    Viewport *vp = view->viewport;
    if (vp) {
        // Added to the input position that the caller stored in these words, so this may run only
        // once per filling.
        event->detail[DETAIL_PAGE_X] += vp->scroll_x;
        event->detail[DETAIL_PAGE_Y] += vp->scroll_y;
    }
    return record;
}

void PageEvent_FillPointerDetail(LayoutView *view, int find_target, const InputEvent *input, PageEvent *event,
                                 RecordNode **out_record, LayoutNode **out_box)
{
    // Walks the x and y pairs, setting each to the raw input position. A queued event passes here
    // twice, on arrival and in the pre-step; assigning afresh keeps the frame offset and scroll
    // added below from being counted twice.
    for (int word = DETAIL_CLIENT_X; word <= DETAIL_SCREEN_Y; word += 2) {
        event->detail[word] = input->x;
        event->detail[word + 1] = input->y;
    }
    event->detail[DETAIL_BUTTON] = input->button;
    event->detail[DETAIL_MODIFIERS] = input->modifiers;
    // PageEvent_PostHover fills this in for the events that have a related record.
    event->detail[DETAIL_RELATED] = 0;
    event->detail[DETAIL_EXTRA1] = input->extra1;
    event->detail[DETAIL_EXTRA2] = input->extra2;
    ViewRect frame_rect;
    if (view->frame && Frame_GetVisibleRect(view->frame, &frame_rect)) {
        event->detail[DETAIL_SCREEN_X] += frame_rect.x;
        event->detail[DETAIL_SCREEN_Y] += frame_rect.y;
    }
    // The queueing pass ends here, leaving the target and both outputs as they are. The cursor is
    // not touched either; it follows when the event's turn comes.
    if (!find_target)
        return;
    RecordNode *owner = nullptr, *record = nullptr;
    LayoutNode *box = nullptr;
    // Input from a control carries positions relative to that control, so its record comes from
    // the control itself and not from a lookup by point.
    if (input->control) {
        record = owner = Control_ElementOfInput(view, (FormControl *)input->control, input->index, input->sub_item,
                                                &box, nullptr, nullptr);
        control_positions(view, record, event);
    } else if (view->tree) {
        record = point_target(view, input, event, &owner, &box);
    }
    // Written even when nothing was found, so a target from an earlier pass does not linger.
    event->target = record;
    // Gives the box's owner, not the target; the two differ over an image map area.
    if (out_record)
        *out_record = owner;
    if (out_box)
        *out_box = box;
    // Uses the box and record just found, so the cursor matches the layout at the time the move is
    // handled.
    if (input->kind == INPUT_PEN_MOVE)
        PageView_UpdateCursor(view, record, box, input, event);
}

// ---------------------------------------------------------------- entry

static void list_pick(LayoutView *view, const InputEvent *input)
{
    FormControl *control = (FormControl *)input->control;
    assert(InteractionLater.control_record);
    // Only a select can be picked from; input for other controls is ignored.
    if (!control || control->kind != CONTROL_SELECT)
        return;
    RecordNode *record = InteractionLater.control_record(view, control);
    if (!record)
        return;
    PageEvent event;
    // The change event is posted ahead of the pick, and only if the selection was modified, so
    // picking the option that was already chosen gives a pick alone.
    if (FormControl_IsModified(view, control)) {
        Input_InitEvent(&event, input, EVENT_CHANGE);
        // Assigned, not added: the type's own flags are replaced. The change bubbles, while the
        // pick below does not.
        event.flags = EVENT_BUBBLES | EVENT_NO_CONTROL_DEFAULT | EVENT_FROM_CONTROL | EVENT_TRUSTED;
        (void)Input_PostOn(view, &event, record, nullptr);
    }
    Input_InitEvent(&event, input, EVENT_PICK);
    event.flags = EVENT_FROM_CONTROL | EVENT_TRUSTED;
    (void)Input_PostOn(view, &event, record, nullptr);
}

static void wml_action(LayoutView *view, const InputEvent *input)
{
    FormControl *control = (FormControl *)input->control;
    assert(InteractionLater.control_record);
    // Needs a live page, since the event is posted with a target and waits for its turn in the
    // queue.
    if (!control || !PageView_IsLive(view))
        return;
    RecordNode *record = InteractionLater.control_record(view, control);
    if (!record)
        return;
    PageEvent event;
    Input_InitEvent(&event, input, EVENT_WML_ACTION);
    event.flags = EVENT_BUBBLES | EVENT_FROM_CONTROL | EVENT_TRUSTED;
    (void)Input_PostOn(view, &event, record, nullptr);
}

// A pen-down with hover on press moves the hover to its target first.
static void pen_down(LayoutView *view, const InputEvent *input)
{
    // Read once so that the hover and the press are treated alike.
    int live = PageView_IsLive(view);
    if (live && hover_on_press(view)) {
        // This event is never posted. It is aimed only to learn which record is under the pen and
        // to lend its positions and buttons to the hover events.
        PageEvent event;
        Input_InitEvent(&event, input, EVENT_MOUSEDOWN);
        event.flags |= EVENT_TRUSTED;
        PageEvent_FillPointerDetail(view, 1, input, &event, nullptr, nullptr);
        // No queue node exists for the press yet, hence the null. Posting the hover first puts
        // mouseover ahead of the mousedown that follows.
        PageEvent_PostHover(view, event.target, nullptr, &event);
    }
    PageEvent_PostPointer(view, live, input);
}

void PageEvent_HandleInput(LayoutView *view, const InputEvent *input)
{
    // The functions called from here post through view->page_view without testing it, so the check
    // has to stay in front of all of them.
    if (!view || !input || !view->page_view)
        return;
    InputEvent moved;
    switch (input->kind) {
    case INPUT_KEY_DOWN:
    case INPUT_KEY_UP:
        handle_key(view, input);
        return;
    case INPUT_PEN_DOWN:
        if (!pointer_off(view))
            pen_down(view, input);
        return;
    case INPUT_TAP:
        // With clicks made from pen releases, the mouseup of this tap already yields the click, so
        // the tap itself is ignored.
        if (!pointer_off(view) && !clicks_from_pen_up(view))
            PageEvent_PostPointer(view, PageView_IsLive(view), input);
        return;
    case INPUT_PEN_DRAG:
        // The input is const, so the drag is rewritten in a copy: the page sees an ordinary move
        // whose modifiers say the pen is held.
        moved = *input;
        moved.kind = INPUT_PEN_MOVE;
        moved.modifiers |= INPUT_MOD_PEN_HELD;
        if (!pointer_off(view))
            PageEvent_PostPointer(view, PageView_IsLive(view), &moved);
        return;
    case INPUT_PEN_UP:
    case INPUT_PEN_MOVE:
    case INPUT_WHEEL:
    case INPUT_DOUBLE_TAP:
    case INPUT_CONTEXT:
        if (!pointer_off(view))
            PageEvent_PostPointer(view, PageView_IsLive(view), input);
        return;
    // List picks and WML actions come from widgets rather than the page surface, so they pass even
    // when the pointer is off.
    case INPUT_LIST_PICK:
        list_pick(view, input);
        return;
    case INPUT_WML_ACTION:
        wml_action(view, input);
        return;
    default:
        return;
    }
}

// ---------------------------------------------------------------- the pre-step

static void press_focus(LayoutView *view, RecordNode *pressed, PageEvent *event)
{
    DocumentFrame *frame = view->frame;
    // May be null when nothing under the press takes focus. The focus call is still made with the
    // null item, so a press on plain page area reaches the focus code too.
    FocusItem *item = Focus_ItemAtPress(view, pressed, event->target);
    if (frame && frame->window)
        (void)Frame_FocusElement(frame->window, frame, item, 0, 0, FOCUS_MODE_PRESS);
    // Only an item with a record can be clicked as a control; otherwise the widget side is told
    // that no widget has the focus.
    if (item && item->record)
        PageEvent_PostControlClick(view, item->record, event, 0);
    else if (ALWAYS(InteractionLater.focus_widget))
        InteractionLater.focus_widget(view, nullptr);
}

void PageEvent_InputPreStep(LayoutView *view, void *queue_node, InputEvent *input, PageEvent *event)
{
    RecordNode *pressed = nullptr;
    // The event was queued without a target; this is where it gets one, against the page as
    // earlier handlers left it. The owner record is needed only for the press.
    PageEvent_FillPointerDetail(view, 1, input, event, &pressed, nullptr);
    switch (event->type->id) {
    case EVENT_MOUSEDOWN:
        // Runs before the dispatch begins, so mousedown handlers already find the focus moved.
        press_focus(view, pressed, event);
        break;
    case EVENT_MOUSEUP:
        // The click is copied after the aiming above and so has the same target and positions as
        // the mouseup. With no target its default action runs at once.
        if (clicks_from_pen_up(view)) {
            PageEvent click;
            Input_Retype(&click, event, EVENT_CLICK);
            post_or_handle(view, &click);
        }
        // A null record ends the hover that the press began: pressing and releasing on one record
        // gives mouseover, mousedown, mouseup, mouseout.
        if (hover_on_press(view))
            PageEvent_PostHover(view, nullptr, queue_node, event);
        break;
    case EVENT_MOUSEMOVE:
        // A move over nothing leaves the hover where it was; no mouseout is sent for it.
        if (event->target)
            PageEvent_PostHover(view, event->target, queue_node, event);
        break;
    default:
        break;
    }
    // Comes last, when the target is set and the companion events are already in the queue behind
    // this one.
    PageEvent_BeginDispatch(view->page_view, event);
}

// ---------------------------------------------------------------- hover

// The node after a queued event (null: none or no event): what an
// inserted companion goes before.
static void *node_after(PageView *pv, void *queue_node)
{
    // Null also when the event is the last in the queue.
    return queue_node ? NodeHeap_Header(&pv->heap, queue_node)->next : nullptr;
}

static void hover_event(PageEvent *event, const PageEvent *cause, int32_t type)
{
    // With a cause, its positions and modifiers are carried over. Without one the event starts
    // empty, and the button word is set to -1 because no input supplied a button.
    if (cause) {
        Input_Retype(event, cause, type);
    } else {
        std::memset(event, 0, sizeof *event);
        event->type = &PageEventTypeTable[type];
        event->flags = PageEventTypeTable[type].flags;
        event->detail[DETAIL_BUTTON] = -1;
    }
}

void PageEvent_PostHover(LayoutView *view, RecordNode *record, void *cause_node, const PageEvent *cause)
{
    DocumentFrame *frame = view->frame;
    // The hover is kept per window and per tree, so a view lacking either has nowhere to store it.
    if (!frame || !frame->window || !view->tree)
        return;
    BrowserWindow *window = frame->window;
    DocumentFrame *old_frame = window->page_event_frames[WINDOW_HOVER_FRAME];
    LayoutView *old_view = old_frame ? &old_frame->viewport.layout : nullptr;
    // If the old frame has lost its tree, its hovered record is gone as well; it then counts as
    // none and gets no mouseout.
    RecordNode *old_record = old_view && old_view->tree ? Layout_Tree(old_view)->hovered : nullptr;
    // Ends the common case early: repeated moves within one record make no events.
    if (old_frame == frame && old_record == record)
        return;
    int same_frame = old_frame == frame;
    // Taken once, before anything is inserted. As both events go before the same node, a queue of
    // move, next becomes move, mouseout, mouseover, next.
    void *before = node_after(view->page_view, cause_node);
    PageEvent event;
    if (old_record) {
        hover_event(&event, cause, EVENT_MOUSEOUT);
        // Records are related only within one frame; when the hover crosses frames, each side sees
        // 0. The insertion node belongs to this view's queue, so it must not be used for the old
        // view's queue in that case.
        event.detail[DETAIL_RELATED] = same_frame ? (intptr_t)record : 0;
        (void)Input_PostOn(old_view, &event, old_record, same_frame ? before : nullptr);
        // Cleared here because the store at the end reaches only the new frame's tree; an old
        // frame would otherwise keep its record as hovered.
        Layout_Tree(old_view)->hovered = nullptr;
    }
    // A null record posts no mouseover, but the state below is still stored, so the next call with
    // null for this frame returns early.
    if (record) {
        hover_event(&event, cause, EVENT_MOUSEOVER);
        event.detail[DETAIL_RELATED] = same_frame ? (intptr_t)old_record : 0;
        (void)Input_PostOn(view, &event, record, before);
    }
    window->page_event_frames[WINDOW_HOVER_FRAME] = frame;
    Layout_Tree(view)->hovered = record;
}

// ---------------------------------------------------------------- cursor

namespace {

struct CursorKeyword {
    uint8_t keyword;   // CssKeywordCode
    int8_t cursor;     // CURSOR_*
};
// Searched by keyword, so the order of the rows has no meaning. A new cursor shape needs a row
// here, or the assertion below stops the build.
const CursorKeyword kCursorKeywords[] = {
    {CSS_KW_DEFAULT, CURSOR_DEFAULT}, {CSS_KW_CROSSHAIR, CURSOR_CROSSHAIR}, {CSS_KW_POINTER, CURSOR_POINTER},
    {CSS_KW_MOVE, CURSOR_MOVE}, {CSS_KW_E_RESIZE, CURSOR_E_RESIZE}, {CSS_KW_NE_RESIZE, CURSOR_NE_RESIZE},
    {CSS_KW_NW_RESIZE, CURSOR_NW_RESIZE}, {CSS_KW_N_RESIZE, CURSOR_N_RESIZE}, {CSS_KW_SE_RESIZE, CURSOR_SE_RESIZE},
    {CSS_KW_SW_RESIZE, CURSOR_SW_RESIZE}, {CSS_KW_S_RESIZE, CURSOR_S_RESIZE}, {CSS_KW_W_RESIZE, CURSOR_W_RESIZE},
    {CSS_KW_TEXT, CURSOR_TEXT}, {CSS_KW_WAIT, CURSOR_WAIT}, {CSS_KW_PROGRESS, CURSOR_PROGRESS},
    {CSS_KW_HELP, CURSOR_HELP}, {CSS_KW_NONE, CURSOR_NONE}, {CSS_KW_CONTEXT_MENU, CURSOR_CONTEXT_MENU},
    {CSS_KW_CELL, CURSOR_CELL}, {CSS_KW_VERTICAL_TEXT, CURSOR_VERTICAL_TEXT}, {CSS_KW_ALIAS, CURSOR_ALIAS},
    {CSS_KW_COPY, CURSOR_COPY}, {CSS_KW_NO_DROP, CURSOR_NO_DROP}, {CSS_KW_NOT_ALLOWED, CURSOR_NOT_ALLOWED},
    {CSS_KW_EW_RESIZE, CURSOR_EW_RESIZE}, {CSS_KW_NS_RESIZE, CURSOR_NS_RESIZE},
    {CSS_KW_NESW_RESIZE, CURSOR_NESW_RESIZE}, {CSS_KW_NWSE_RESIZE, CURSOR_NWSE_RESIZE},
    {CSS_KW_COL_RESIZE, CURSOR_COL_RESIZE}, {CSS_KW_ROW_RESIZE, CURSOR_ROW_RESIZE},
    {CSS_KW_ALL_SCROLL, CURSOR_ALL_SCROLL}, {CSS_KW_HAND, CURSOR_HAND}, {CSS_KW_GRAB, CURSOR_GRAB},
    {CSS_KW_GRABBING, CURSOR_GRABBING}, {CSS_KW_ZOOM_IN, CURSOR_ZOOM_IN}, {CSS_KW_ZOOM_OUT, CURSOR_ZOOM_OUT},
};
static_assert(sizeof kCursorKeywords / sizeof kCursorKeywords[0] == CURSOR_SHAPES, "one keyword a cursor");

}  // namespace

// CURSOR_AUTO covers a null record as well as a style keyword with no row, such as auto itself.
int32_t Element_InteractionClass(const RecordNode *record)
{
    if (!record)
        return CURSOR_AUTO;
    for (const CursorKeyword &row : kCursorKeywords)
        if (row.keyword == record->record.style.cursor)
            return row.cursor;
    return CURSOR_AUTO;
}

int32_t Cursor_AutoShape(LayoutView *view, RecordNode *record, LayoutNode *box, const InputEvent *input)
{
    if (!box)
        return CURSOR_DEFAULT;
    // This value also means an empty cache to PageView_UpdateCursor, so over a control the shape
    // is asked for again on every move.
    if (input && input->control)
        return CURSOR_NOT_COMPUTED;   // the control's widget decides
    // A replaced element that can be pressed, such as an image used as a button, shows the pointer
    // whatever its ancestors are.
    if (Box_Kind(box) == BOX_KIND_REPLACED && record && record->focus &&
        (((FocusItem *)record->focus)->flags & FI_PRESSABLE))
        return CURSOR_POINTER;
    // The shape used when no ancestor below claims the pointer.
    int32_t base = Box_Kind(box) == BOX_KIND_TEXT_RUN ? CURSOR_TEXT : CURSOR_DEFAULT;
    // Climbs from the innermost record outward. For text in a plain span inside a link, the span
    // has no focus item and is passed over, then the link gives CURSOR_POINTER; with no link
    // around it the text keeps CURSOR_TEXT.
    for (RecordNode *r = record; r; r = Input_RecordParent(view, r)) {
        if (r->state & (RECORD_PRESSABLE | RECORD_CLICK_HANDLER))
            return CURSOR_POINTER;
        FocusItem *item = (FocusItem *)r->focus;
        if (!item)
            continue;
        // The flag alone is not enough: the item must also have link data.
        if ((item->flags & FI_LINKS) && NodeData_Find(view->page_view, item, 0, NODE_DATA_LINK))
            return CURSOR_POINTER;
        // A pressable item that got this far has no pointer of its own and ends the search, so a
        // link further out does not lend its pointer to what is inside.
        if ((item->flags & FI_PRESSABLE) && !(item->flags & FI_NO_LISTENERS))
            return base;
    }
    return base;
}

void PageView_UpdateCursor(LayoutView *view, RecordNode *record, LayoutNode *box, const InputEvent *input,
                           PageEvent *event)
{
    EngineContext *ctx = Input_Context(view);
    // A context that is not null implies a frame and a window, so frame->window below needs no
    // test of its own.
    if (!ctx || !ctx->pointer_cursor || !view->tree)
        return;
    DocumentFrame *frame = view->frame;
    // A reference to the window's slot, so assigning it below updates the window.
    DocumentFrame *&cursor_frame = frame->window->page_event_frames[WINDOW_CURSOR_FRAME];
    // Entering another frame empties the cache of the one left behind, so that returning to the
    // same record there computes the shape anew.
    if (cursor_frame != frame) {
        LayoutView *old = cursor_frame ? &cursor_frame->viewport.layout : nullptr;
        if (old && old->tree) {
            Layout_Tree(old)->cursor_record = nullptr;
            Layout_Tree(old)->cursor_box = nullptr;
            Layout_Tree(old)->cursor_auto = CURSOR_NOT_COMPUTED;
        }
        cursor_frame = frame;
    }
    LayoutTree *tree = Layout_Tree(view);
    // Record and box together are the cache key: two boxes of one record, such as its text and its
    // background, can have different shapes.
    if (record != tree->cursor_record || box != tree->cursor_box) {
        tree->cursor_record = record;
        tree->cursor_box = box;
        tree->cursor_auto = CURSOR_NOT_COMPUTED;
    }
    if (tree->cursor_auto == CURSOR_NOT_COMPUTED) {
        // A hook, when set, replaces Cursor_AutoShape entirely. Its answer is cached too, so it is
        // not called again while the pen stays on the same record and box, unless it answers
        // CURSOR_NOT_COMPUTED.
        CursorHook hook = (CursorHook)Input_SettingsWord(view, LS_CURSOR_HOOK);
        tree->cursor_auto = hook ? hook(view, record, box, input, event) : Cursor_AutoShape(view, record, box, input);
    }
    intptr_t cursor[CURSOR_RECORD_WORDS] = {};
    // The style's cursor is read on each move and is not cached, so a change of style shows
    // without leaving the record. Both shapes are passed on, and the receiver chooses between
    // them.
    cursor[CURSOR_WORD_STYLE] = record && box ? Element_InteractionClass(record) : CURSOR_AUTO;
    cursor[CURSOR_WORD_AUTOMATIC] = tree->cursor_auto;
    FormControl *control = nullptr;
    // Only the returned value is wanted; the control pointer is there because Control_OfBox must
    // have somewhere to write.
    if (box && input && input->control)
        cursor[CURSOR_WORD_CONTROL_VALUE] = Control_OfBox(&control, box);
    cursor[CURSOR_WORD_INDEX] = input ? input->index : -1;
    cursor[CURSOR_WORD_SUB_ITEM] = input ? input->sub_item : 0;
    if (InteractionLater.set_cursor)
        InteractionLater.set_cursor(view, cursor);
}

// ---------------------------------------------------------------- drag

// Scrolls by a fifth of the view toward a pen outside it; 1 when the pen
// was outside.
static int scroll_toward(Viewport *vp, int32_t x, int32_t y)
{
    // In a view 240 wide, x 250 gives a step of 48 and x -3 a step of -48. The far edges are
    // outside: x 240 scrolls, x 239 does not.
    int32_t dx = 0, dy = 0;
    if (x < 0)
        dx = -(vp->view_width / 5);
    else if (x >= vp->view_width)
        dx = vp->view_width / 5;
    if (y < 0)
        dy = -(vp->view_height / 5);
    else if (y >= vp->view_height)
        dy = vp->view_height / 5;
    // Tested on the position and not on the steps, because a view less than 5 pixels wide or high
    // gives a step of 0 although the pen is outside.
    int outside = x < 0 || y < 0 || x >= vp->view_width || y >= vp->view_height;
    if (dx || dy)
        (void)Viewport_ScrollBy(vp, dx, dy, 1);
    return outside;
}

void PageEvent_PenDrag(LayoutView *view, const PageEvent *event)
{
    Viewport *vp = view->viewport;
    if (!vp || !view->tree)
        return;
    int32_t x = (int32_t)event->detail[DETAIL_CLIENT_X], y = (int32_t)event->detail[DETAIL_CLIENT_Y];
    // Scrolling comes first, so the text looked up below is what lies under the pen after the
    // scroll.
    int outside = scroll_toward(vp, x, y);
    void *node = nullptr;
    int32_t offset = 0;
    assert(InteractionLater.text_position_at_point && InteractionLater.selection_extend);
    // Only an answer of 1 means a text position was found; otherwise the selection stays as it is.
    if (InteractionLater.text_position_at_point(view, x, y, &node, &offset) == 1)
        InteractionLater.selection_extend(view, node, offset);
    // The flag is set once per drag. Scrolling and selecting above go on with each move, while the
    // test for the start is no longer needed.
    if (view->flags & LAYOUT_DRAGGING)
        return;
    LayoutTree *tree = Layout_Tree(view);
    // Compared as squares, in 64 bits so that far positions do not overflow. With a press at (10,
    // 10) and a threshold of 5, a pen at (13, 14) gives 9 + 16 = 25, which is not beyond 25; (14,
    // 14) gives 32 and starts the drag.
    int64_t dx = (int64_t)x - tree->press_x, dy = (int64_t)y - tree->press_y;
    int64_t threshold = Input_SettingsWord(view, LS_DRAG_THRESHOLD);
    // Leaving the view or the pressed record starts the drag at any distance. Without settings the
    // threshold is 0, so the first pixel counts.
    if (!outside && tree->pressed == event->target && dx * dx + dy * dy <= threshold * threshold)
        return;
    view->flags |= LAYOUT_DRAGGING;
}

// ---------------------------------------------------------------- records and boxes

FocusItem *Focus_ItemAtPress(LayoutView *view, RecordNode *pressed, RecordNode *target)
{
    // The target differs from the pressed record over an image map, where the area may take the
    // focus itself.
    if (target && pressed != target && target->focus) {
        FocusItem *area = (FocusItem *)target->focus;
        // Comparing the whole mask demands that FI_FOCUSABLE is set and the other bits of the mask
        // are clear. An area that fails this leaves the search to the image and its ancestors.
        if ((area->flags & FI_AREA) && (area->flags & FI_USABLE_MASK) == FI_FOCUSABLE)
            return area;
    }
    // The nearest usable item wins, so a press on text inside a focusable element focuses that
    // element.
    for (RecordNode *r = pressed; r; r = Input_RecordParent(view, r)) {
        FocusItem *item = (FocusItem *)r->focus;
        if (item && (item->flags & FI_USABLE_MASK) == FI_FOCUSABLE)
            return item;
    }
    return nullptr;
}

RecordNode *Control_ElementOfInput(LayoutView *view, FormControl *control, int32_t index, uint32_t sub_item,
                                   LayoutNode **out_box, FormControl **out_box_control, uint32_t *out_disabled)
{
    FormControl *element_control = control;
    // In a select the input may mean one option. With three options, index 2 gives the third;
    // index 3 matches none and the select itself is used. A negative index falls back to the item
    // number, when there is one.
    if (control->kind == CONTROL_SELECT) {
        FormControl *option = nullptr;
        if (index < 0 && sub_item && InteractionLater.option_by_item)
            option = InteractionLater.option_by_item(view, control, sub_item);
        else if (index >= 0 && index < FormControl_OptionCount(view, control))
            option = FormControl_Option(view, control, index);
        if (option)
            element_control = option;
    }
    assert(InteractionLater.control_record);
    RecordNode *record = InteractionLater.control_record(view, element_control);
    LayoutNode *box = record && view->tree ? Box_OfRecord(view, &record->node) : nullptr;
    if (out_box)
        *out_box = box;
    if (out_box_control) {
        *out_box_control = nullptr;
        if (box)
            (void)Control_OfBox(out_box_control, box);
    }
    // Taken from the control passed in, even when an option was found. The result is the masked
    // flag, so test it against zero, not against 1.
    if (out_disabled)
        *out_disabled = control->flags & CONTROL_DISABLED;
    return record;
}

// The record of a kind-22 box (the inline box an item hangs in).
static RecordNode *inline_owner(LayoutNode *node)
{
    // The kind is checked because callers pass whatever their links led to.
    if (!node || Box_Kind(node) != BOX_KIND_INLINE)
        return nullptr;
    return Record_Node(((LayoutInlineBox *)node)->box.record);
}

RecordNode *Box_OwnerRecord(LayoutView *view, LayoutNode *box)
{
    if (!box)
        return nullptr;
    NodeHeap *heap = Layout_Heap(view);
    switch (Box_Kind(box)) {
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_START_MARKER: case BOX_KIND_CONTINUED_END: case BOX_KIND_CONTINUED_START: {
        // Items hang in their inline box; a continued end through its start.
        LayoutNode *node = box;
        // Two steps suffice: a plain item reaches its inline box in the first, a continued end
        // reaches its start in the first and the inline box in the second. The bound also ends the
        // walk if the links lead elsewhere.
        for (int step = 0; step < 2 && node && Box_Kind(node) != BOX_KIND_INLINE; step++)
            node = ((LayoutInlineItem *)node)->inline_box;
        return inline_owner(node);
    }
    case BOX_KIND_TEXT_RUN: {
        LayoutNode *parent = (LayoutNode *)NodeHeap_Header(heap, box)->parent;
        // A text run has no link to an inline box of its own; its parent text box holds it.
        if (parent && Box_Kind(parent) == BOX_KIND_TEXT)
            return inline_owner(((LayoutTextBox *)parent)->inline_box);
        return nullptr;
    }
    case BOX_KIND_ELEMENT:
        // Anonymous boxes have no element, so the search climbs to the nearest element box with a
        // record, passing boxes of other kinds on the way.
        for (LayoutNode *node = box; node; node = (LayoutNode *)NodeHeap_Header(heap, node)->parent)
            if (Box_Kind(node) == BOX_KIND_ELEMENT && !Box_IsAnonymous(node) &&
                ((LayoutElementBox *)node)->box.record)
                return Record_Node(((LayoutElementBox *)node)->box.record);
        return nullptr;
    case BOX_KIND_MARQUEE: case BOX_KIND_SCROLL: {
        LayoutNode *parent = (LayoutNode *)NodeHeap_Header(heap, box)->parent;
        // Only the direct parent is considered here; unlike the element case, there is no climb.
        if (parent && Box_Kind(parent) == BOX_KIND_ELEMENT)
            return Record_Node(((LayoutElementBox *)parent)->box.record);
        return nullptr;
    }
    default:
        return nullptr;
    }
}

intptr_t Control_OfBox(FormControl **out, LayoutNode *box)
{
    *out = nullptr;
    // An inline box stands for the item hanging in it, so callers may pass either one.
    if (box && Box_Kind(box) == BOX_KIND_INLINE)
        box = ((LayoutInlineBox *)box)->item;
    if (!box || Box_Kind(box) != BOX_KIND_CONTROL)
        return 0;
    FormControl *control = (FormControl *)((LayoutInlineItem *)box)->content;
    *out = control;
    // 0 can mean no control or a control whose value is 0; the pointer in out tells them apart.
    return control ? (intptr_t)control->value : 0;
}

FormControl *Button_ControlOf(LayoutView *view, RecordNode *record)
{
    if (!InteractionLater.button_control)
        return nullptr;
    // The nearest ancestor with a button control wins, starting at the record itself, so a press
    // on a button's content finds the button.
    for (RecordNode *r = record; r; r = Input_RecordParent(view, r)) {
        FormControl *control = InteractionLater.button_control(view, r);
        if (control)
            return control;
    }
    return nullptr;
}

// ---------------------------------------------------------------- plug-ins

static void plugin_event(LayoutView *view, const InputEvent *input, int32_t type, int32_t plugin,
                         PageEventHostHookFn hook)
{
    // The event lives on the stack and goes straight to the hook, past the queue and with no
    // target, so the page's listeners do not see it.
    PageEvent event;
    Input_InitEvent(&event, input, type);
    event.flags |= EVENT_TRUSTED;
    event.target = nullptr;
    // Key and pointer events fill different words, and the rest stay 0. Pointer events get only
    // the client position, as given by the input; no page, screen or offset position is worked
    // out.
    if (type == EVENT_KEYDOWN || type == EVENT_KEYUP || type == EVENT_KEYPRESS) {
        event.detail[DETAIL_KEY_CODE] = input->key_code;
        event.detail[DETAIL_CHAR_CODE] = input->char_code;
        event.detail[DETAIL_KEY_MODIFIERS] = input->modifiers;
    } else {
        event.detail[DETAIL_CLIENT_X] = input->x;
        event.detail[DETAIL_CLIENT_Y] = input->y;
        event.detail[DETAIL_BUTTON] = input->button;
        event.detail[DETAIL_MODIFIERS] = input->modifiers;
        event.detail[DETAIL_EXTRA1] = input->extra1;
        event.detail[DETAIL_EXTRA2] = input->extra2;
    }
    (void)hook(view, &event, nullptr, plugin);
}

void PageEvent_FromPluginInput(LayoutView *view, const InputEvent *input, int32_t plugin)
{
    // The hook is taken from the settings on each call, so a null view, a null input or a tree
    // without settings all end here quietly.
    PageEventHostHookFn hook = view && input ? (PageEventHostHookFn)Input_SettingsWord(view, LS_EVENT_HOOK) : nullptr;
    if (!hook)
        return;
    if (input->kind == INPUT_KEY_DOWN) {
        // The same order and the same tests as in handle_key, so a plug-in sees a key as a page
        // would.
        if (input->key_code != INPUT_NO_KEY)
            plugin_event(view, input, EVENT_KEYDOWN, plugin, hook);
        if (input->char_code != INPUT_NO_CHAR)
            plugin_event(view, input, EVENT_KEYPRESS, plugin, hook);
    } else if (input->kind == INPUT_KEY_UP) {
        if (input->key_code != INPUT_NO_KEY)
            plugin_event(view, input, EVENT_KEYUP, plugin, hook);
    } else {
        // Kinds unknown to pointer_type are not passed on. That includes INPUT_PEN_DRAG, which is
        // not turned into a move on this road.
        int32_t type = pointer_type(input->kind);
        if (type >= 0)
            plugin_event(view, input, type, plugin, hook);
    }
}
