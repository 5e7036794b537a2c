// drop_down.cpp: the drop-down select class (11): its popup list's place,
// opening and closing, keys and the pen, drawing the closed control, and
// the display's option operations for both list classes.
//
// Open: the popup is the window's open popup (painted over the page) and
// holds the pen, so that every pointer event goes to the list; a pen down
// on a row selects it and a pen down elsewhere asks to close; the next tap
// closes the list and, through its owner, the drop-down.
#include "drop_down.h"

#include "display.h"
#include "engine/base/css_names.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/layout_build.h"
#include "list_box.h"
#include "push_button.h"
#include "scroll_bar.h"
#include "view.h"
#include "widget_event.h"
#include "widget_events.h"
#include "widget_keys.h"

namespace {

using Locked = WidgetLock<DropDownData>;

// Returns a copy taken under a lock that ends on return. Callers work on a snapshot, so a state
// bit changed later does not show in it; that is why is_open reads the data afresh each time.
DropDownData drop_of(WidgetHandle drop_down)
{
    Locked l(drop_down);
    return *l.d;
}

int is_open(WidgetHandle drop_down) { return (drop_of(drop_down).state & DROP_OPEN) != 0; }

// Treats a negative inset as 0. Sides run 0 top, 1 right, 2 bottom, 3 left, as update_content sums
// them; the box index goes from 0 to 2.
int64_t inset(const Widget &w, int box, int side) { return w.insets[box][side] > 0 ? w.insets[box][side] : 0; }

// Passes the drop-down's handle when it opens and null when it closes. The hook is optional, so an
// empty slot is skipped.
void call_active_notice(WidgetHandle drop_down, int open)
{
    WidgetSystem *system = *Widget_Header(drop_down).owner->system_slot;
    if (system->ui[UI_ACTIVE_CONTROL])
        system->ui[UI_ACTIVE_CONTROL](system->ui_contexts[UI_ACTIVE_CONTROL], open ? drop_down : nullptr);
}

// Repaints the drop-down, and its popup when open.
void repaint(WidgetHandle drop_down)
{
    Widget_Invalidate(drop_down);
    if (is_open(drop_down))
        Widget_Invalidate(drop_of(drop_down).popup);
}

}  // namespace

WidgetHandle DropDown_Popup(WidgetHandle drop_down) { return drop_of(drop_down).popup; }

// ---- The popup's place

int32_t DropDown_PopupHeight(WidgetHandle drop_down, int64_t limit)
{
    // Adds up item heights from the first item until the row cap or the limit is reached; a
    // negative limit means none. With one-line items of 20 and a limit of 50, two rows fit: 40 +
    // 20 would exceed 50, so the rows come to 40.
    WidgetHandle popup = drop_of(drop_down).popup;
    int fold = ListBox_Folding(popup, nullptr);
    int32_t allowed = ListBox_RowCount(popup);
    allowed = allowed < DROP_POPUP_ROWS ? allowed : DROP_POPUP_ROWS;
    int64_t height = 0;
    int32_t rows = 0;
    int32_t id = ListBox_ItemAt(popup, 0);
    for (; id; id = ListBox_NextItem(popup, id)) {
        ListBoxItem item = ListBox_Item(popup, id);
        // Without folding an item counts as one row, whatever its lines field holds.
        int32_t lines = fold ? item.lines : 1;
        int64_t full = (int64_t)lines * item.line_height;
        if (limit >= 0 && height + full > limit) {
            // Whole lines of this item while they fit.
            for (int32_t line = 0; line < lines && rows < allowed && height + item.line_height <= limit; line++) {
                height += item.line_height;
                rows++;
            }
            break;
        }
        // An item that crosses the row cap is cut at a line: with 8 rows allowed, 7 used and an
        // item of 3 lines, only one more line is counted.
        if (rows + lines > allowed) {
            height += (int64_t)(allowed - rows) * item.line_height;
            rows = allowed;
            break;
        }
        height += full;
        rows += lines;
    }
    // An empty list keeps height 0, with no borders added. Otherwise the top and bottom insets of
    // boxes 0 and 1 go on after the rows were measured.
    if (height > 0) {
        Widget p = Widget_Header(popup);
        height += inset(p, 0, 0) + inset(p, 1, 0) + inset(p, 0, 2) + inset(p, 1, 2);
    }
    // The measurement also stores the row count in the popup, so the last call wins.
    // DropDown_PlacePopup relies on this: its unlimited trial call is followed by the one with the
    // real limit.
    auto *w = (Widget *)Heap_Lock(popup);
    ((ListBoxData *)(w + 1))->visible_rows = rows;
    Heap_Unlock(popup);
    return Control_SaturateExtent(height);
}

// Chooses whether the list goes under or over the closed control, then sizes and moves the popup.
// It measures twice: once without a limit to choose the side, once with the room on that side.
void DropDown_PlacePopup(WidgetHandle drop_down)
{
    Widget w = Widget_Header(drop_down);
    WidgetHandle popup = drop_of(drop_down).popup;
    int64_t view_height = 0, parent_y = 0;
    // Only a parent of class group 1 is read as a view. The height comes from its root view, or
    // from the parent itself when it has no root.
    if (w.parent && Widget_ClassGroup(w.parent) == 1) {
        auto *pv = (Widget *)Heap_Lock(w.parent);
        WidgetHandle root = ((ViewData *)(pv + 1))->root ? ((ViewData *)(pv + 1))->root : w.parent;
        parent_y = pv->rect.y;
        Heap_Unlock(w.parent);
        view_height = Widget_Header(root).content.height;
    }
    // Both distances are in the root's coordinates. In a view 600 high, a control 20 high at 500
    // has top = 500 and below = 600 - 20 - 500 = 80.
    int64_t top = parent_y + w.rect.y;
    int64_t below = view_height - w.rect.height - top;
    // Folding to the control's width comes before any measuring, since DropDown_PopupHeight counts
    // item.lines when the list folds.
    ListBox_FoldAll(popup, w.rect.width);
    int64_t full = DropDown_PopupHeight(drop_down, -1);
    int64_t height, y;
    // The list goes above only if it does not fit below and either fits above or the control sits
    // in the lower half. With top 500 and below 80, a list of 160 goes above. With view height
    // 300, control height 20 and top 150, a list of 200 fits on neither side, but 150 >= 140 still
    // sends it above, cut to the room there.
    if (full >= below && (full < top || top >= (view_height - w.rect.height) / 2)) {
        height = DropDown_PopupHeight(drop_down, top < 0 ? 0 : top);
        // Uses the control's own rect and not top, because the popup is moved in the same
        // coordinates as the control. The list's lower edge meets the control's upper edge.
        y = (int64_t)w.rect.y - height;
    } else {
        height = DropDown_PopupHeight(drop_down, below < 0 ? 0 : below);
        y = (int64_t)w.rect.y + w.rect.height;
    }
    // Comes after the final measurement, which has just set visible_rows.
    ListBox_UpdateScrollBar(popup);
    WidgetMethods m = Widget_Methods(popup);
    m.move(popup, w.rect.x, (int32_t)y);
    m.resize(popup, w.rect.width, (int32_t)height);
}

// ---- Open and close

static void open_popup(WidgetHandle drop_down, WidgetHandle popup)
{
    // Runs with DROP_OPEN already set. The popup is placed before it is shown, so it first appears
    // at its final position and size.
    Widget w = Widget_Header(drop_down);
    WindowView *owner = w.owner;
    owner->popup = popup;
    DropDown_PlacePopup(drop_down);
    // If the drop-down itself holds the capture, the popup does not take it. close_popup therefore
    // checks who holds the capture before popping it.
    if (owner->capture != drop_down)
        WidgetEvent_PushCapture(popup);
    {
        // While this flag is set, drop_show passes showing and hiding on to the popup; close_popup
        // clears it again.
        auto *p = (Widget *)Heap_Lock(popup);
        p->flags |= WIDGET_WITH_PARENT;
        Heap_Unlock(popup);
    }
    // A hidden drop-down can be open without showing its list; the flag set above lets drop_show
    // bring the list up later.
    if (w.flags & WIDGET_VISIBLE) {
        Widget_Methods(popup).show(popup, 1);
        Widget_SetPaintPending(popup, 1);
    }
    ListBox_SetOpen(popup, 1);
}

static void close_popup(WidgetHandle drop_down, WidgetHandle popup)
{
    Widget w = Widget_Header(drop_down);
    WindowView *owner = w.owner;
    // Puts the cursor back on the selected row, or on row 0 if nothing is selected, so that a row
    // merely passed over is not kept as current. drop_tap clears LIST_OPEN beforehand, and this
    // step is then skipped.
    if (ListBox_Data(popup).state & LIST_OPEN) {
        int32_t selected = ListBox_SelectedIndex(popup);
        ListBox_MoveCursor(popup, selected < 0 ? 0 : selected, 1, 0, 1, 1);
        ListBox_SetOpen(popup, 0);
    }
    // The copy keeps the popup's rect for the repaint of the page further down.
    Widget p = Widget_Header(popup);
    Widget_Methods(popup).show(popup, 0);
    {
        // Without this, the next show of the closed drop-down would also show its list.
        auto *pw = (Widget *)Heap_Lock(popup);
        pw->flags &= ~WIDGET_WITH_PARENT;
        Heap_Unlock(popup);
    }
    Widget_SetPaintPending(popup, 0);
    // Another popup may have taken the window's slot meanwhile, so the slot is cleared only if it
    // still names this one. The capture below is guarded in the same way.
    if (owner->popup == popup)
        owner->popup = nullptr;
    if (owner->capture == popup)
        WidgetEvent_PopCapture(popup);
    // The page under the popup is painted at once.
    WidgetHandle root = owner->root_view;
    // The popup's rect is relative to its parent view, so the parent's position is added to get
    // the area in the root: a popup at y 40 in a view at y 100 uncovers y 140.
    if (root && p.parent && Widget_ClassGroup(p.parent) == 1) {
        Rect at = Widget_Header(p.parent).rect;
        Rect area = {p.rect.x + at.x, p.rect.y + at.y, p.rect.width, p.rect.height};
        View_AddPendingRegion(root, 0, nullptr, &area);
        View_PaintPending(root);
    }
}

// The one place that changes DROP_OPEN. Asking for the state already held does nothing, so the
// notice goes out only on a real change.
void DropDown_SetOpen(WidgetHandle drop_down, int on)
{
    DropDownData d = drop_of(drop_down);
    if (((d.state & DROP_OPEN) != 0) == (on != 0))
        return;
    // An empty list does not open; the drop-down stays closed and no notice is sent.
    if (on && ListBox_ItemCount(d.popup) == 0)
        return;
    {
        // The bit is stored before the popup is opened or closed, so code reached from there sees
        // the new state. The block ends the lock first. The copy d still has the old state, but
        // its popup handle remains good.
        Locked l(drop_down);
        l.d->state = on ? l.d->state | DROP_OPEN : l.d->state & ~DROP_OPEN;
    }
    if (on)
        open_popup(drop_down, d.popup);
    else
        close_popup(drop_down, d.popup);
    Widget_Invalidate(drop_down);
    // The hook runs once the popup is fully opened or closed. Both widgets are marked for painting
    // again after it.
    call_active_notice(drop_down, on);
    Widget_Invalidate(d.popup);
    Widget_Invalidate(drop_down);
}

// DROP_TAP_CLOSED keeps drop_activate from reopening a list that a tap has just closed.
static void set_tap_closed(WidgetHandle drop_down, int on)
{
    Locked l(drop_down);
    l.d->state = on ? l.d->state | DROP_TAP_CLOSED : l.d->state & ~DROP_TAP_CLOSED;
}

void DropDown_KeyArrived(WidgetHandle drop_down) { set_tap_closed(drop_down, 0); }

void DropDown_CloseOnTap(WidgetHandle drop_down)
{
    // The mark is set only when this call really closes the list; otherwise a later activation
    // would be ignored for no reason.
    if (!is_open(drop_down))
        return;
    DropDown_SetOpen(drop_down, 0);
    set_tap_closed(drop_down, 1);
}

// ---- Keys and pointer

static int drop_key_down(WidgetHandle drop_down, void *event)
{
    // The page hears of the key first, then the list acts on it. pd is read before that, so the
    // page gets the row that was current before the key moved it, or -1 when the list is closed.
    WidgetHandle popup = drop_of(drop_down).popup;
    ListBoxData pd = ListBox_Data(popup);
    auto *e = (WidgetEvent *)event;
    WidgetEvent copy = *e;
    // The page sees the popup as the event's widget. Only the copy is altered; the caller's event
    // stays as it was.
    copy.words[EVENT_WIDGET] = (intptr_t)popup;
    ListBox_RouteToPage(popup, &copy, is_open(drop_down) ? pd.current_index : -1);
    // The list handles keys while closed too, so a key can act on the list without opening it.
    int handled = ListBox_HandleKey(popup, WidgetKeyEvent_Of(event).key_code);
    if (handled)
        repaint(drop_down);
    return handled;
}

static int drop_key_up(WidgetHandle drop_down, void *event)
{
    WidgetHandle popup = drop_of(drop_down).popup;
    auto *e = (WidgetEvent *)event;
    WidgetEvent copy = *e;
    copy.words[EVENT_WIDGET] = (intptr_t)popup;
    ListBox_RouteToPage(popup, &copy, is_open(drop_down) ? ListBox_Data(popup).current_index : -1);
    uint32_t key = WidgetKeyEvent_Of(event).key_code;
    // The list closes on the release of Enter or Escape, and only if it has asked to close through
    // LIST_CLOSE_PENDING. Other releases are reported as not handled, though the page has been
    // told of them.
    if (!is_open(drop_down) || !(ListBox_Data(popup).state & LIST_CLOSE_PENDING) ||
        (key != ENGINE_KEY_ENTER && key != ENGINE_KEY_ESCAPE))
        return 0;
    DropDown_SetOpen(drop_down, 0);
    // A request left standing would make the next tap on the drop-down look like one that should
    // close it.
    ListBox_SetState(popup, LIST_CLOSE_PENDING, 0);
    Widget_Invalidate(drop_down);
    return 1;
}

static int drop_pen_down(WidgetHandle drop_down, void *event)
{
    // An open drop-down swallows the press without telling the page.
    if (is_open(drop_down))
        return 1;
    // A new press ends the effect of the last closing tap, so activation may open the list again.
    set_tap_closed(drop_down, 0);
    // The page gets the press while the list is still closed; after DropDown_SetOpen the other
    // handlers here no longer forward to it.
    Widget_ForwardToPage(drop_down, event);
    DropDown_SetOpen(drop_down, 1);
    Widget_Invalidate(drop_down);
    return 1;
}

static int drop_tap(WidgetHandle drop_down, void *event)
{
    // Only taps on a closed drop-down reach the page.
    if (!is_open(drop_down))
        Widget_ForwardToPage(drop_down, event);
    WidgetHandle popup = drop_of(drop_down).popup;
    // A pen down on the list only asks for the close; it is carried out here, on the tap. A tap
    // without that request, such as the one ending the press that opened the list, leaves it open.
    if (ListBox_Data(popup).state & LIST_CLOSE_PENDING) {
        // Closing the list first clears LIST_OPEN, so close_popup leaves the cursor where the pick
        // put it.
        ListBox_SetOpen(popup, 0);
        DropDown_CloseOnTap(drop_down);
        ListBox_SetState(popup, LIST_CLOSE_PENDING, 0);
        Widget_Invalidate(drop_down);
    }
    return 1;
}

static int drop_pen_move(WidgetHandle drop_down, void *event)
{
    // Moves are always reported as not handled, even while the list is open and the page is not
    // told.
    if (!is_open(drop_down))
        Widget_ForwardToPage(drop_down, event);
    return 0;
}

static int drop_wheel(WidgetHandle drop_down, void *event)
{
    // Over a closed drop-down the wheel goes to the page and counts as not handled. Over an open
    // one it closes the list and is used up by that.
    if (!is_open(drop_down)) {
        Widget_ForwardToPage(drop_down, event);
        return 0;
    }
    DropDown_SetOpen(drop_down, 0);
    ListBox_SetState(drop_of(drop_down).popup, LIST_CLOSE_PENDING, 0);
    Widget_Invalidate(drop_down);
    return 1;
}

static int drop_pointer(WidgetHandle drop_down, void *event)
{
    // Shared by the four pointer kinds set in the loop of DropDownClass_Register. They are
    // consumed in either state, and the page sees them only while the list is closed.
    if (!is_open(drop_down))
        Widget_ForwardToPage(drop_down, event);
    return 1;
}

// ---- Drawing

static void resolve_colours(WidgetHandle drop_down, uint32_t *colours, const int32_t *record)
{
    // Fills the colour slots for one paint state. A text colour from the record counts only in the
    // normal state; the disabled and the focused or open states use other text colours.
    const int32_t *look = Widget_Header(drop_down).widget_class->look;
    int32_t state = record[SKIN_RECORD_STATE];
    auto text = PressWidget_RecordColour(record, WIDGET_COLOUR_TEXT);
    auto background = PressWidget_RecordColour(record, WIDGET_COLOUR_BACKGROUND);
    uint32_t plain_text = text != WIDGET_COLOUR_UNSET ? text : (uint32_t)look[DROP_LOOK_TEXT];
    // Without a background in the record, both colours come from the class look. With one, it is
    // kept in every state and the text is derived from it where the state is not normal.
    if (background == WIDGET_COLOUR_UNSET) {
        colours[DROP_COLOUR_TEXT] = state == DROP_PAINT_DISABLED ? (uint32_t)look[DROP_LOOK_DISABLED_TEXT]
                                    : state == DROP_PAINT_NORMAL ? plain_text
                                                                 : (uint32_t)look[DROP_LOOK_FOCUSED_TEXT];
        colours[DROP_COLOUR_BACKGROUND] = state == DROP_PAINT_DISABLED ? (uint32_t)look[DROP_LOOK_DISABLED_BACKGROUND]
                                          : state == DROP_PAINT_NORMAL ? (uint32_t)look[DROP_LOOK_BACKGROUND]
                                                                       : (uint32_t)look[DROP_LOOK_FOCUSED_BACKGROUND];
    } else {
        colours[DROP_COLOUR_TEXT] = state == DROP_PAINT_DISABLED ? Colour_Darken(background)
                                    : state == DROP_PAINT_NORMAL ? plain_text
                                                                 : Colour_Contrast(background);
        colours[DROP_COLOUR_BACKGROUND] = background;
    }
    for (int side = 0; side < 4; side++)
        colours[DROP_COLOUR_BORDERS + side] = (uint32_t)look[DROP_LOOK_BORDER_COLOURS + side];
    // The four columns are copied in order to the slots from DROP_COLOUR_BUTTON on, so they must
    // match the order of the DROP_BUTTON_ indices.
    static const uint32_t buttons[3][4] = {
        {0xDDDFE9, 0xDDDFE9, 0x2D3049, 0xFCFCFD},   // normal
        {0xF9F9FB, 0xF1F2F6, 0xABABB6, 0xFEFEFE},   // disabled
        {0x99A5FE, 0x99A5FE, 0x03055F, 0xC8CFFF},   // focused or open
    };
    int row = state == DROP_PAINT_DISABLED ? 1 : state == DROP_PAINT_NORMAL ? 0 : 2;
    for (int i = 0; i < 4; i++)
        colours[DROP_COLOUR_BUTTON + i] = buttons[row][i];
}

// The button lies inside the insets of boxes 0 and 1: on the left when bit 0 of native_state is
// set, else on the right. A control at x 10, 100 wide, with right insets of 2 and a button of 17
// gets x = 10 + 100 - 2 - 17 = 91. A negative height becomes 0.
static Rect button_rect(const Widget &w, int32_t button_width)
{
    int64_t x = (w.native_state & 1) ? (int64_t)w.rect.x + inset(w, 0, 3) + inset(w, 1, 3)
                                     : (int64_t)w.rect.x + w.rect.width - inset(w, 0, 1) - inset(w, 1, 1) - button_width;
    int64_t height = (int64_t)w.rect.height - inset(w, 0, 0) - inset(w, 1, 0) - inset(w, 0, 2) - inset(w, 1, 2);
    return {(int32_t)x, (int32_t)(w.rect.y + inset(w, 0, 0) + inset(w, 1, 0)), button_width,
            (int32_t)(height > 0 ? height : 0)};
}

static void draw_button(DisplayRecord *display, DisplayView view, DisplayGc gc, const Rect &b, int open,
                        const uint32_t *colours)
{
    Rect inner = {b.x + DROP_BUTTON_BEVEL, b.y + DROP_BUTTON_BEVEL, b.width > 4 ? b.width - 4 : 0,
                  b.height > 4 ? b.height - 4 : 0};
    uint32_t border[4];
    for (uint32_t &c : border)
        c = colours[DROP_COLOUR_BUTTON + DROP_BUTTON_BORDER];
    // One style serves all four sides, so it is repeated in each byte of the packed value. The
    // border is flat while the list is open and raised while it is closed.
    uint32_t style = open ? CSS_KW_SOLID : CSS_KW_OUTSET;
    if (display->draw_border)
        display->draw_border(view, gc, &b, &inner, border, style | style << 8 | style << 16 | style << 24);
    display->fill_rect(view, gc, &inner, colours[DROP_COLOUR_BUTTON + DROP_BUTTON_FACE]);
    // The arrow is centred in the button and moved down by 2.
    int32_t x0 = b.x + (b.width - DROP_ARROW_SIZE) / 2, y0 = b.y + (b.height - DROP_ARROW_SIZE) / 2 + 2;
    // Each row starts one pixel further in and is two shorter: a size of 7 would give widths 7, 5,
    // 3 and so on, a triangle pointing down.
    for (int32_t k = 0; k < DROP_ARROW_ROWS; k++) {
        Rect row = {x0 + k, y0 + k, DROP_ARROW_SIZE - 2 * k, 1};
        display->fill_rect(view, gc, &row, colours[DROP_COLOUR_BUTTON + DROP_BUTTON_ARROW]);
        // The shade lies one row lower with the same width. The next arrow row covers all of it
        // but its two end pixels, so it remains as a slanted edge and as a full line under the
        // last row.
        Rect shade = {x0 + k, y0 + k + 1, DROP_ARROW_SIZE - 2 * k, 1};
        display->fill_rect(view, gc, &shade, colours[DROP_COLOUR_BUTTON + DROP_BUTTON_SHADE]);
    }
}

static void draw_selection(WidgetHandle drop_down, DisplayRecord *display, DisplayView view, DisplayGc gc,
                           const Widget &w, const DropDownData &d, uint32_t colour)
{
    // Draws one item's text in the closed control: the row under the cursor while the list is
    // open, the selected one otherwise. With no such item the field stays blank.
    ListBoxData pd = ListBox_Data(d.popup);
    if (!pd.items.count || !display->draw_text)
        return;
    int32_t id = (d.state & DROP_OPEN) ? pd.current : 0;
    if (!(d.state & DROP_OPEN)) {
        int32_t selected = ListBox_SelectedIndex(d.popup);
        id = selected >= 0 ? ListBox_ItemAt(d.popup, selected) : 0;
    }
    if (!id)
        return;
    ListBoxItem item = ListBox_Item(d.popup, id);
    Rect saved;
    // If clipping leaves nothing to draw, the function returns before the text is locked; past
    // this point both the lock and the clip must be undone.
    if (!Widget_ClipTo(display, view, gc, w.content, &saved))
        return;
    const char *text = (const char *)Heap_Lock(item.text);
    Widget_DrawTextAligned(drop_down, (int32_t)d.alignment, display, view, gc, item.font, text, Str_Length(text),
                           (uint32_t)d.charset, w.content.x + 2, w.content.y + 2, w.content.width,
                           item.line_height, colour, 0);
    Heap_Unlock(item.text);
    Widget_RestoreClip(display, view, gc, saved);
}

// Paints from back to front: the face, the button, then the item's text. A skin image is used if
// there is one, else plain borders and fills.
static void drop_paint(WidgetHandle drop_down, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w = Widget_Header(drop_down);
    DropDownData d = drop_of(drop_down);
    DisplayRecord *display = view ? View_Display(view) : nullptr;
    if (!display || !display->fill_rect)
        return;
    WidgetSystem *system = *w.owner->system_slot;
    int32_t style = PressWidget_Style(w);
    int focused = Widget_HasFocus(drop_down), open = (d.state & DROP_OPEN) != 0;
    // Open and focused together give the open state and neither gives the normal one; just one of
    // the two gives the focused state.
    int32_t state = (w.flags & WIDGET_DISABLED) ? DROP_PAINT_DISABLED
                    : open && focused           ? DROP_PAINT_OPEN
                    : !open && !focused         ? DROP_PAINT_NORMAL
                                                : DROP_PAINT_FOCUSED;
    // A skinned style without a matching image leaves this null, and the plain drawing below takes
    // over.
    HeapHandle image = style == SKIN_STYLE_SKINNED
                           ? WidgetSystem_FindSkinImage(system, w.widget_class, state, DROP_IMAGE_FACE, w.rect.height)
                           : nullptr;
    // Handed resolve_colours before system->colours is read below; keep this order, since the
    // fills and the text depend on those colours.
    Widget_DrawSkinned(drop_down, style, state, image, resolve_colours);
    const uint32_t *colours = system->colours;
    Rect face;
    Widget_ContentRect(drop_down, &face);
    Rect button = button_rect(w, w.widget_class->look[DROP_LOOK_BUTTON_WIDTH]);
    if (style == SKIN_STYLE_SKINNED && image) {
        // The margin image is drawn only when box 0 has a positive inset on some side. It covers
        // the whole rect, so it must come before the face.
        if (w.insets[0][0] > 0 || w.insets[0][1] > 0 || w.insets[0][2] > 0 || w.insets[0][3] > 0) {
            int32_t margin_state = state == DROP_PAINT_DISABLED ? 1 : open || focused ? 2 : 0;
            PressWidget_DrawSkinImage(display, view, gc,
                                      WidgetSystem_FindSkinImage(system, w.widget_class, margin_state,
                                                                 DROP_IMAGE_MARGIN, w.rect.height),
                                      w.rect);
        }
        PressWidget_DrawSkinImage(display, view, gc, image, face);
        // The button has an image of its own for the open state, while the margin uses the same
        // one for open and focused.
        int32_t button_state = state == DROP_PAINT_DISABLED ? 1 : open ? DROP_SKIN_BUTTON_OPEN : focused ? 2 : 0;
        PressWidget_DrawSkinImage(display, view, gc,
                                  WidgetSystem_FindSkinImage(system, w.widget_class, button_state, DROP_IMAGE_BUTTON,
                                                             button.height),
                                  button);
    } else {
        // Takes the box 1 insets off the face; what is left is filled as background, and the ring
        // around it is the border.
        auto side = [&](int i) { return inset(w, 1, i); };
        int64_t width = (int64_t)face.width - side(1) - side(3), height = (int64_t)face.height - side(0) - side(2);
        Rect inner = {(int32_t)(face.x + side(3)), (int32_t)(face.y + side(0)), (int32_t)(width > 0 ? width : 0),
                      (int32_t)(height > 0 ? height : 0)};
        // Packs one style per byte, with side 0 in the lowest byte and side 3 in the highest.
        uint32_t styles = 0;
        for (int i = 0; i < 4; i++)
            styles |= ((uint32_t)w.side_styles[i] & 0xff) << (8 * i);
        if (display->draw_border)
            display->draw_border(view, gc, &face, &inner, &colours[DROP_COLOUR_BORDERS], styles);
        display->fill_rect(view, gc, &inner, colours[DROP_COLOUR_BACKGROUND]);
        draw_button(display, view, gc, button, open, colours);
    }
    draw_selection(drop_down, display, view, gc, w, d, colours[DROP_COLOUR_TEXT]);
}

// ---- Sizes and properties

void DropDown_PreferredSize(WidgetHandle drop_down, const ControlDescription *description, int32_t *width,
                            int32_t *height)
{
    // The width follows the list's preferred width, the height a single line; the list's own
    // height is not used.
    Widget w = Widget_Header(drop_down);
    WidgetHandle popup = drop_of(drop_down).popup;
    int32_t popup_width = 0, popup_height = 0;
    ListBox_PreferredSize(popup, &popup_width, &popup_height);
    int32_t own[4], list[4];
    Widget_Insets(drop_down, own);
    Widget_Insets(popup, list);
    // The closed control shows a button where the list has its scroll bar, so one thickness is
    // swapped for the other. With a list of 120, a bar of 15 and a button of 17, this gives 122.
    int64_t wide = (int64_t)popup_width - ListBox_BarThickness(popup) + w.widget_class->look[DROP_LOOK_BUTTON_WIDTH];
    int64_t own_sides = (int64_t)own[1] + own[3], list_sides = (int64_t)list[1] + list[3];
    // Only the excess of the control's side insets over the list's is added: 6 against 2 adds 4,
    // while smaller own insets take nothing away.
    if (own_sides > list_sides)
        wide += own_sides - list_sides;
    // The description may be null; the height is then just the padding and the insets.
    auto font = description ? (DisplayFont)description->words[DESCRIBE_FONT] : nullptr;
    int64_t line = font ? (int64_t)PressWidget_LineHeight(drop_down, font) + ITEM_PADDING : ITEM_PADDING;
    *width = Control_SaturateExtent(wide);
    *height = Control_SaturateExtent(line + own[0] + own[2]);
}

static int drop_set(WidgetHandle drop_down, WidgetProperty *property)
{
    // words[0] names the property and the words after it hold its values. An unknown property
    // returns 0 at once, without a repaint.
    intptr_t *words = property->words;
    DropDownData d = drop_of(drop_down);
    Widget w = Widget_Header(drop_down);
    int handled = 1;
    switch (words[0]) {
    // The options live in the popup list, so it answers for them and its result is passed on.
    case LIST_PROPERTY_OPTION_SELECTED:
    case LIST_PROPERTY_OPTION_TEXT:
    case LIST_PROPERTY_GROUP_LABEL:
    case LIST_PROPERTY_OPTION_DISABLED:
    case LIST_PROPERTY_GROUP_DISABLED: handled = ListBox_SetProperty(d.popup, property); break;
    // The enable slot takes nonzero for disabled. It is called only on a change, because
    // drop_enable also closes an open list.
    case PROPERTY_DISABLED:
        if ((words[1] != 0) != ((w.flags & WIDGET_DISABLED) != 0))
            w.widget_class->methods.enable(drop_down, words[1] != 0);
        break;
    // Colours, font and alignment are kept twice: the list needs them for its rows, the drop-down
    // for its closed face.
    case CONTROL_MESSAGE_COLOURS:
        ListBox_SetProperty(d.popup, property);
        {
            Locked l(drop_down);
            l.w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[1];
            l.w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[2];
        }
        break;
    case CONTROL_MESSAGE_FONT: {
        ListBox_SetFont(d.popup, (DisplayFont)words[1]);
        Locked l(drop_down);
        l.d->font = (DisplayFont)words[1];
        break;
    }
    case PROPERTY_SIZE: w.widget_class->methods.resize(drop_down, (int32_t)words[1], (int32_t)words[2]); break;
    case LIST_PROPERTY_ALIGNMENT: {
        ListBox_SetProperty(d.popup, property);
        Locked l(drop_down);
        l.d->alignment = (uint32_t)words[1];
        break;
    }
    default: return 0;
    }
    Widget_Invalidate(drop_down);
    // A new selection repaints the list even when it is closed.
    if (is_open(drop_down) || words[0] == LIST_PROPERTY_OPTION_SELECTED)
        Widget_Invalidate(d.popup);
    return handled;
}

static int drop_get(WidgetHandle drop_down, WidgetProperty *property)
{
    // For the preferred size, words[1] brings in the description and words[2] and words[3] take
    // the width and height back.
    intptr_t *words = property->words;
    switch (words[0]) {
    case LIST_PROPERTY_OPTION_SELECTED:
    case LIST_PROPERTY_OPTION_TEXT:
    case LIST_PROPERTY_GROUP_LABEL: return ListBox_GetProperty(drop_of(drop_down).popup, property);
    case PROPERTY_PREFERRED_SIZE: {
        int32_t width, height;
        DropDown_PreferredSize(drop_down, (const ControlDescription *)words[1], &width, &height);
        words[2] = width;
        words[3] = height;
        return 1;
    }
    default: return 0;
    }
}

// ---- Slots

static void copy_insets(WidgetHandle widget, const int32_t *look)
{
    // Reads three boxes of four sides stored in a row: box 1, side 2 is at offset 1 * 4 + 2 = 6.
    auto *w = (Widget *)Heap_Lock(widget);
    for (int box = 0; box < 3; box++)
        for (int side = 0; side < 4; side++)
            w->insets[box][side] = look[DROP_LOOK_INSETS + box * 4 + side];
    for (int side = 0; side < 4; side++)
        w->side_styles[side] = look[DROP_LOOK_SIDE_STYLES + side];
    Heap_Unlock(widget);
}

static int drop_create(WidgetHandle drop_down)
{
    // The popup is a full list box made together with the drop-down and owned by it. If it cannot
    // be made, creation fails before anything is set.
    Widget w = Widget_Header(drop_down);
    WidgetHandle popup = Widget_Create(w.owner, CLASS_LIST_BOX);
    if (!popup)
        return 0;
    const int32_t *look = w.widget_class->look;
    {
        auto *p = (Widget *)Heap_Lock(popup);
        auto *pd = (ListBoxData *)(p + 1);
        // LIST_POPUP and the owner handle tie the list to its drop-down. With WIDGET_WITH_PARENT
        // cleared, drop_show leaves the list hidden until open_popup sets the flag.
        pd->state |= LIST_POPUP;
        pd->owner = drop_down;
        p->flags &= ~WIDGET_WITH_PARENT;
        p->layer = DROP_POPUP_LAYER;
        Heap_Unlock(popup);
    }
    // The popup block has a list look's layout, whose insets and side
    // styles sit where the drop-down's own do.
    copy_insets(popup, look + DROP_LOOK_POPUP);
    copy_insets(drop_down, look);
    // The values below are given by position and must follow the field order of DropDownData.
    Locked l(drop_down);
    *l.d = DropDownData{0, -1, nullptr, popup, -1, 0, CSS_KW_LEFT};
    return 1;
}

static void drop_destroy(WidgetHandle drop_down)
{
    // Closing comes first, while the popup still exists, so that the window's popup and capture no
    // longer point to it when it is destroyed.
    if (is_open(drop_down))
        DropDown_SetOpen(drop_down, 0);
    WidgetHandle popup = drop_of(drop_down).popup;
    {
        // The handle is cleared before the list is destroyed, so the drop-down does not hold a
        // dead one meanwhile.
        Locked l(drop_down);
        l.d->popup = nullptr;
    }
    if (popup)
        Widget_Destroy(popup);
}

static void drop_show(WidgetHandle drop_down, int on)
{
    Widget_DefaultShow(drop_down, on);
    // The flag is set only while the drop-down is open, so showing a closed one does not bring up
    // its list.
    WidgetHandle popup = drop_of(drop_down).popup;
    if (Widget_Header(popup).flags & WIDGET_WITH_PARENT)
        Widget_Methods(popup).show(popup, on);
}

static int drop_blur(WidgetHandle drop_down)
{
    set_tap_closed(drop_down, 0);
    if (is_open(drop_down)) {
        DropDown_SetOpen(drop_down, 0);
        // Drops an unfinished request to close; otherwise the first tap after reopening would shut
        // the list.
        ListBox_SetState(drop_of(drop_down).popup, LIST_CLOSE_PENDING, 0);
    }
    return 1;
}

// The page handles presses after the widgets did: its focus on the
// drop-down for the presses that opened the list and picked from it comes
// once the list is closed, and leaves it closed. A new press on the
// drop-down, a key or the loss of the focus ends that.
static void drop_activate(WidgetHandle drop_down)
{
    if (drop_of(drop_down).state & DROP_TAP_CLOSED)
        return;
    if (!is_open(drop_down))
        DropDown_SetOpen(drop_down, 1);
}

static void drop_deactivate(WidgetHandle drop_down)
{
    if (is_open(drop_down))
        DropDown_SetOpen(drop_down, 0);
}

static void update_content(WidgetHandle drop_down)
{
    // Recomputes the content rect from the current rect, so it must run after each move or resize.
    // All three inset boxes and the button come off: x 10, width 100, insets of 2 a side and a
    // button of 17 on the right give content x 12 and width 79. Sizes below 0 become 0.
    Locked l(drop_down);
    Widget &w = *l.w;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (int box = 0; box < 3; box++) {
        top += inset(w, box, 0);
        right += inset(w, box, 1);
        bottom += inset(w, box, 2);
        left += inset(w, box, 3);
    }
    int64_t button = w.widget_class->look[DROP_LOOK_BUTTON_WIDTH];
    if (w.native_state & 1)
        left += button;
    else
        right += button;
    int64_t width = (int64_t)w.rect.width - left - right, height = (int64_t)w.rect.height - top - bottom;
    w.content = {(int32_t)(w.rect.x + left), (int32_t)(w.rect.y + top), (int32_t)(width > 0 ? width : 0),
                 (int32_t)(height > 0 ? height : 0)};
}

static void drop_move(WidgetHandle drop_down, int32_t x, int32_t y)
{
    // Copied before the default move changes the rect, since the popup is shifted by the
    // difference. A move from x 10 to 25 shifts the list by 15, on whichever side of the control
    // it lies.
    Widget before = Widget_Header(drop_down);
    Widget_DefaultMove(drop_down, x, y);
    update_content(drop_down);
    WidgetHandle popup = drop_of(drop_down).popup;
    Widget p = Widget_Header(popup);
    Widget_Methods(popup).move(popup, (int32_t)((int64_t)p.rect.x + x - before.rect.x),
                           (int32_t)((int64_t)p.rect.y + y - before.rect.y));
    if (is_open(drop_down)) {
        Widget_AddDirtyRect(popup, nullptr);
        Widget_SetPaintPending(popup, 1);
    }
}

static void drop_resize(WidgetHandle drop_down, int32_t width, int32_t height)
{
    // The popup is not resized here; DropDown_PlacePopup gives it the control's width when it is
    // next placed.
    Widget_DefaultResize(drop_down, width, height);
    update_content(drop_down);
}

static void drop_enable(WidgetHandle drop_down, int disabled)
{
    // A nonzero argument means disabled. An open list is closed for either value, before the flag
    // changes, and the popup then gets the same setting.
    if (is_open(drop_down))
        DropDown_SetOpen(drop_down, 0);
    Widget_DefaultEnable(drop_down, disabled);
    WidgetHandle popup = drop_of(drop_down).popup;
    Widget_Methods(popup).enable(popup, disabled);
}

static int drop_focus_flags(WidgetHandle drop_down)
{
    // A disabled drop-down takes no focus. While open, the popup answers instead, as it is the one
    // handling input.
    if (Widget_Header(drop_down).flags & WIDGET_DISABLED)
        return 0;
    if (!is_open(drop_down))
        return WIDGET_CAN_FOCUS;
    WidgetHandle popup = drop_of(drop_down).popup;
    return Widget_Methods(popup).focus_flags(popup);
}

static int drop_configure(WidgetHandle drop_down, const ControlDescription *description)
{
    // The list is configured first; if that fails, the drop-down's own fields stay unchanged.
    WidgetHandle popup = drop_of(drop_down).popup;
    if (!Widget_Configure(popup, description))
        return 0;
    const intptr_t *words = description->words;
    Locked l(drop_down);
    l.d->charset = (int32_t)words[DESCRIBE_CHARSET];
    l.d->kind = (int32_t)words[DESCRIBE_TYPE];
    l.d->size = (int32_t)words[DESCRIBE_SIZE];
    l.d->font = (DisplayFont)words[DESCRIBE_FONT];
    // The same bit that puts the button on the left also aligns the text to the right.
    if (l.w->native_state & 1)
        l.d->alignment = CSS_KW_RIGHT;
    l.w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[DESCRIBE_COLOUR];
    l.w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[DESCRIBE_BACKGROUND];
    return 1;
}

static void drop_describe(WidgetHandle drop_down, ControlDescription *description)
{
    DropDownData d = drop_of(drop_down);
    description->words[DESCRIBE_TYPE] = d.kind;
    description->words[DESCRIBE_FONT] = (intptr_t)d.font;
    description->words[DESCRIBE_SIZE] = d.size;
    // The drop-down keeps no such flag itself, so it is read from the list.
    description->words[DESCRIBE_MULTIPLE] = (ListBox_Data(d.popup).state & LIST_MULTIPLE) != 0;
}

void DropDownClass_Register(WidgetClass *widget_class)
{
    // Starts with all slots empty; those not assigned below stay null when handed to
    // WidgetClass_SetMethods.
    WidgetMethods table = {};
    table.create = drop_create;
    table.destroy = drop_destroy;
    table.paint = drop_paint;
    table.show = drop_show;
    table.blur = drop_blur;
    table.activate = drop_activate;
    table.deactivate = drop_deactivate;
    table.move = drop_move;
    table.resize = drop_resize;
    table.enable = drop_enable;
    table.focus_flags = drop_focus_flags;
    table.configure = drop_configure;
    table.describe = drop_describe;
    table.set = drop_set;
    table.get = drop_get;
    table.event[WIDGET_EVENT_KEY_DOWN] = drop_key_down;
    table.event[WIDGET_EVENT_KEY_UP] = drop_key_up;
    table.event[WIDGET_EVENT_PEN_MOVE] = drop_pen_move;
    table.event[WIDGET_EVENT_PEN_DOWN] = drop_pen_down;
    table.event[WIDGET_EVENT_WHEEL] = drop_wheel;
    table.event[WIDGET_EVENT_TAP] = drop_tap;
    for (int kind : {WIDGET_EVENT_PEN_MOVE_FLAGGED, WIDGET_EVENT_PEN_UP, WIDGET_EVENT_POINTER8, WIDGET_EVENT_POINTER9})
        table.event[kind] = drop_pointer;
    WidgetClass_SetMethods(widget_class, &table);
    int32_t *look = widget_class->look;
    // Fills the popup's block with the list defaults first; the loop then overrides its side
    // styles, so the order matters.
    ListBox_FillLook(look + DROP_LOOK_POPUP);
    for (int side = 0; side < 4; side++) {
        look[DROP_LOOK_POPUP + (int)LIST_LOOK_SIDE_STYLES + side] = CSS_KW_SOLID;
        // Of the three inset boxes only box 1, at offsets 4 to 7, gets a width by default; boxes 0
        // and 2 stay 0.
        look[DROP_LOOK_INSETS + side] = 0;
        look[DROP_LOOK_INSETS + 4 + side] = LIST_BORDER_WIDTH;
        look[DROP_LOOK_INSETS + 8 + side] = 0;
        look[DROP_LOOK_SIDE_STYLES + side] = CSS_KW_INSET;
        look[DROP_LOOK_BORDER_COLOURS + side] = (int32_t)LIST_SEPARATOR_COLOUR;
    }
    look[DROP_LOOK_TEXT] = 0x000000;
    look[DROP_LOOK_BACKGROUND] = 0xFFFFFF;
    look[DROP_LOOK_BUTTON_WIDTH] = DROP_BUTTON_WIDTH;
    look[DROP_LOOK_DISABLED_BACKGROUND] = DROP_DISABLED_BACKGROUND;
    look[DROP_LOOK_FOCUSED_BACKGROUND] = DROP_FOCUSED_BACKGROUND;
    look[DROP_LOOK_DISABLED_TEXT] = DROP_DISABLED_TEXT;
    look[DROP_LOOK_FOCUSED_TEXT] = DROP_FOCUSED_TEXT;
}

// ---- The display's option operations

// The list that holds a select's items: a list box itself, a drop-down's
// popup; 0 for anything else.
static WidgetHandle items_of(DisplayView select)
{
    auto widget = (WidgetHandle)select;
    if (!widget)
        return nullptr;
    uint32_t index = Widget_Header(widget).widget_class->index;
    return index == CLASS_LIST_BOX ? widget : index == CLASS_DROP_DOWN ? drop_of(widget).popup : nullptr;
}

void ListBox_SelectAdded(WidgetHandle list, int select, int32_t index)
{
    // An option added unselected leaves the selection and the cursor alone.
    if (!select)
        return;
    int32_t id = ListBox_ItemAt(list, index);
    if (!id)
        return;
    // A multiple list gains one more selected item, while a single one goes through
    // ListBox_SelectSingle.
    if (ListBox_Data(list).state & LIST_MULTIPLE)
        ListBox_SetItemFlag(list, id, ITEM_SELECTED, 1);
    else
        ListBox_SelectSingle(list, id, 1, 0);
    ListBoxData d = ListBox_Data(list);
    // The last argument is 0 only for a drop-down's list that is closed; a plain list box or an
    // open popup passes 1.
    ListBox_MoveCursor(list, index, 1, 0, 1, !((d.state & LIST_POPUP) && !(d.state & LIST_OPEN)));
    ListBox_UpdateScrollBar(list);
}

int Display_DefaultAddOption(DisplayView select, const void *description, void *position)
{
    WidgetHandle list = items_of(select);
    if (!list || !description)
        return 0;
    int chosen = 0;
    int32_t index = 0;
    if (!ListBox_AddOption(list, (const ControlDescription *)description, (const OptionPosition *)position, &chosen,
                           &index))
        return 0;
    auto widget = (WidgetHandle)select;
    // A list different from the widget means a drop-down. Its open popup is placed again before
    // the selection moves, so the cursor and scroll bar work with the new row count.
    if (list != widget && chosen && is_open(widget))
        DropDown_PlacePopup(widget);
    ListBox_SelectAdded(list, chosen, index);
    Widget_Invalidate(widget);
    return 1;
}

int Display_DefaultRemoveOption(DisplayView select, DisplayView option, int32_t index)
{
    WidgetHandle list = items_of(select);
    if (!list)
        return 0;
    // The select is repainted whether or not an option was removed; the result tells the caller
    // which it was.
    int removed = ListBox_RemoveOption(list, option, index);
    Widget_Invalidate((WidgetHandle)select);
    return removed;
}

int Display_DefaultAddOptionGroup(DisplayView select, const void *description, void *position, void **group)
{
    WidgetHandle list = items_of(select);
    intptr_t handle = 0;
    if (!list || !description ||
        !ListBox_AddGroup(list, (const ControlDescription *)description, (const OptionPosition *)position, &handle))
        return 0;
    // The caller may pass null if it does not need the group's handle. The handle travels as an
    // opaque pointer and is turned back into a number in Display_DefaultRemoveOptionGroup.
    if (group)
        *group = (void *)handle;
    Widget_Invalidate((WidgetHandle)select);
    return 1;
}

int Display_DefaultRemoveOptionGroup(DisplayView select, DisplayView group_control, void *group)
{
    WidgetHandle list = items_of(select);
    if (!list)
        return 0;
    int removed = ListBox_RemoveGroup(list, group_control, (intptr_t)group);
    Widget_Invalidate((WidgetHandle)select);
    return removed;
}
