// list_box.cpp: the list box class (10): rows and scrolling, the current
// row, keys and the pen, the change notice, and drawing.
//
// Rows: an item takes one row, or as many rows as lines when folding is
// on; every row of an item is its line height tall. The scroll position
// (first row) counts rows; first index and first item name the item that
// holds it. The current row exists only after something moved it.
// Divisions: data and geometry; rows and scrolling; the current row;
// open and close; keys; pointer; properties; drawing; slots.
#include "list_box.h"

#include "display.h"
#include "drop_down.h"
#include "engine/base/css_names.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/layout_build.h"
#include "push_button.h"
#include "scroll_bar.h"
#include "view.h"
#include "widget_event.h"
#include "widget_events.h"
#include "widget_keys.h"

namespace {

using Locked = WidgetLock<ListBoxData>;

WidgetSystem *system_of(WidgetHandle widget) { return *Widget_Header(widget).owner->system_slot; }

// The look block the list draws with: its drop-down's popup block for a
// popup, else its class's.
const int32_t *look_of(WidgetHandle list)
{
    // A popup list shows its drop-down's colours, so the look comes from the owner's class, offset
    // to the popup block. A popup without an owner falls back to the list's own class.
    ListBoxData d = ListBox_Data(list);
    if ((d.state & LIST_POPUP) && d.owner)
        return Widget_Header(d.owner).widget_class->look + DROP_LOOK_POPUP;
    return Widget_Header(list).widget_class->look;
}

int folding(WidgetHandle list) { return ListBox_Folding(list, nullptr); }
int32_t rows_of(const ListBoxItem &item, int fold) { return fold ? item.lines : 1; }
// The product is widened to 64 bits before multiplying, so an item with very many folded lines
// cannot overflow here; callers sum these heights in 64 bits too.
int64_t height_of(const ListBoxItem &item, int fold) { return (int64_t)rows_of(item, fold) * item.line_height; }

// Writes the three words of the scroll position together: the row, the index of the item holding
// that row, and that item's id. The caller must pass an index that matches the row, since nothing
// is checked or clamped here. It neither updates the bar nor redraws; callers do that afterwards.
void set_first(WidgetHandle list, int32_t row, int32_t index)
{
    int32_t id = ListBox_ItemAt(list, index);
    Locked l(list);
    l.d->first_row = row;
    l.d->first_index = index;
    l.d->first = id;
}

// Calls one of the engine's UI hooks with its registered context; a slot without a hook is skipped
// silently.
void call_ui(WidgetHandle list, int slot, void *argument)
{
    WidgetSystem *system = system_of(list);
    if (system->ui[slot])
        system->ui[slot](system->ui_contexts[slot], argument);
}

}  // namespace

// ---- Data and geometry

void ListBox_SetState(WidgetHandle list, uint32_t bits, int on)
{
    // The bits are a mask: on sets them all, off clears them all, and the other state bits keep
    // their values.
    Locked l(list);
    l.d->state = on ? l.d->state | bits : l.d->state & ~bits;
}

int32_t ListBox_BarThickness(WidgetHandle list)
{
    WidgetHandle bar = ListBox_Data(list).bar;
    return bar ? ScrollBar_Thickness(bar) : 0;
}

static int bar_shown(WidgetHandle list)
{
    // Tests the with-parent flag, not visibility. A hidden list whose rows overflow therefore
    // still reserves room for its bar, and its content width does not change when it is shown.
    WidgetHandle bar = ListBox_Data(list).bar;
    return bar && (Widget_Header(bar).flags & WIDGET_WITH_PARENT);
}

void ListBox_UpdateContentRect(WidgetHandle list)
{
    // Content is the list's rectangle less its three inset boxes and, when shown, the bar. Sides
    // run top, right, bottom, left, and negative insets count as 0. With width 100, a 2 pixel
    // inset left and right and a 15 pixel bar, the content is 81 wide. A result below 0 becomes 0.
    int32_t thickness = bar_shown(list) ? ListBox_BarThickness(list) : 0;
    Locked l(list);
    Widget *w = l.w;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    for (int box = 0; box < 3; box++) {
        top += w->insets[box][0] > 0 ? w->insets[box][0] : 0;
        right += w->insets[box][1] > 0 ? w->insets[box][1] : 0;
        bottom += w->insets[box][2] > 0 ? w->insets[box][2] : 0;
        left += w->insets[box][3] > 0 ? w->insets[box][3] : 0;
    }
    // Bit 0 of the native state puts the bar on the left, so the content's x moves right by its
    // thickness; place_bar tests the same bit and the two must agree.
    if (w->native_state & 1)
        left += thickness;
    else
        right += thickness;
    int64_t width = (int64_t)w->rect.width - left - right, height = (int64_t)w->rect.height - top - bottom;
    w->content = {(int32_t)(w->rect.x + left), (int32_t)(w->rect.y + top), (int32_t)(width > 0 ? width : 0),
                  (int32_t)(height > 0 ? height : 0)};
}

static void place_bar(WidgetHandle list)
{
    // Puts the bar inside the first two inset boxes but over the third, and stretches it to the
    // height left between them. For a list at x 10, 100 wide, with 2 pixels of insets and a 15
    // pixel bar, the bar's x is 10 + 100 - 2 - 15 = 93.
    Widget w = Widget_Header(list);
    WidgetHandle bar = ListBox_Data(list).bar;
    if (!bar)
        return;
    int32_t t = ScrollBar_Thickness(bar);
    auto in = [&](int box, int side) { return (int64_t)(w.insets[box][side] > 0 ? w.insets[box][side] : 0); };
    int64_t x = (w.native_state & 1) ? (int64_t)w.rect.x + in(0, 3) + in(1, 3)
                                     : (int64_t)w.rect.x + w.rect.width - in(0, 1) - in(1, 1) - t;
    int64_t y = (int64_t)w.rect.y + in(0, 0) + in(1, 0);
    int64_t height = (int64_t)w.rect.height - in(0, 0) - in(1, 0) - in(0, 2) - in(1, 2);
    WidgetMethods m = Widget_Methods(bar);
    m.move(bar, (int32_t)x, (int32_t)y);
    m.resize(bar, t, (int32_t)(height > 0 ? height : 0));
}

void ListBox_ContentSize(WidgetHandle list, int32_t *width, int32_t *height)
{
    Widget w = Widget_Header(list);
    *width = w.content.width;
    *height = w.content.height;
}

// ---- Rows and scrolling

static int32_t visible_rows(WidgetHandle list)
{
    // Counts the whole rows that fit from the scroll position down, stopping at the last item.
    // With 12 pixel rows and a content height of 50 the answer is 4, as a fifth row would need 60.
    // The result is at least 1, even for an empty list or a row taller than the content, so the
    // scroll page is not zero.
    int32_t width, content_height;
    ListBox_ContentSize(list, &width, &content_height);
    ListBoxData d = ListBox_Data(list);
    int fold = folding(list);
    int32_t id = ListBox_ItemAt(list, ListBox_ItemAtRow(list, d.first_row));
    // With folding on, the scroll position may lie inside an item. Its rows above that position
    // are skipped, and skip returns to 0 for the items after it.
    int32_t skip = id ? d.first_row - ListBox_RowsBefore(list, id) : 0;
    int64_t used = 0;
    int32_t rows = 0;
    for (; id; id = ListBox_NextItem(list, id), skip = 0) {
        ListBoxItem item = ListBox_Item(list, id);
        for (int32_t line = skip; line < rows_of(item, fold); line++) {
            if (used + item.line_height > content_height)
                return rows > 0 ? rows : 1;
            used += item.line_height;
            rows++;
        }
    }
    return rows > 0 ? rows : 1;
}

void ListBox_UpdateScrollBar(WidgetHandle list)
{
    // Brings the bar in line with the rows and scroll position; call it after anything that
    // changes either. It also settles whether the bar is shown and so how wide the content is.
    ListBoxData d = ListBox_Data(list);
    if (!d.bar)
        return;
    // A list without rows still has a page of 1, which exceeds its total of 0. The bar is then
    // disabled and given position 0, page 1 and total 1 instead of an empty range.
    int32_t page = visible_rows(list), total = ListBox_RowCount(list);
    WidgetProperty disabled = {{PROPERTY_DISABLED, page <= total ? 0 : 1}};
    Widget_SetProperty(d.bar, &disabled);
    WidgetProperty scroll = {{PROPERTY_SCROLL, page <= total ? d.first_row : 0, page <= total ? page : 1,
                              page <= total ? total : 1}};
    Widget_SetProperty(d.bar, &scroll);
    int show = page < total;
    {
        // The flag records that the bar is needed, whether or not the list is visible now.
        // list_show uses it to bring the bar back with the list, and the content rectangle below
        // depends on it, so it is set first.
        auto *w = (Widget *)Heap_Lock(d.bar);
        w->flags = show ? w->flags | WIDGET_WITH_PARENT : w->flags & ~WIDGET_WITH_PARENT;
        Heap_Unlock(d.bar);
    }
    Widget_Methods(d.bar).show(d.bar, show && (Widget_Header(list).flags & WIDGET_VISIBLE));
    ListBox_UpdateContentRect(list);
}

static int on_scroll(WidgetHandle, void *context, int32_t position, int32_t)
{
    // The bar's callback; the context is the list that list_create handed to ScrollBar_Setup. An
    // unchanged position ends here without a redraw.
    auto list = (WidgetHandle)context;
    ListBoxData d = ListBox_Data(list);
    if (position == d.first_row)
        return 1;
    int32_t page = visible_rows(list), total = ListBox_RowCount(list);
    // Keeps the last page full: with 10 rows and a page of 4, position 8 becomes 6. Should the
    // page exceed the total, the result is negative and the next test makes it 0.
    if ((int64_t)position + page > total)
        position = total - page;
    if (position < 0)
        position = 0;
    // The position is stored before the bar is updated, because ListBox_UpdateScrollBar reads
    // first_row and passes it on to the bar.
    set_first(list, position, ListBox_ItemAtRow(list, position));
    ListBox_UpdateScrollBar(list);
    Widget_Invalidate(list);
    return 1;
}

// The first row that shows the item's last line at the bottom.
static int32_t last_page_row(WidgetHandle list, int32_t id)
{
    int32_t width, content_height;
    ListBox_ContentSize(list, &width, &content_height);
    int fold = folding(list);
    ListBoxItem item = ListBox_Item(list, id);
    // An item taller than the content cannot show its first and last line together, so the page
    // starts at its first row.
    if (height_of(item, fold) > content_height)
        return ListBox_RowsBefore(list, id);
    // Walks back from the item adding heights until the content is filled. With 12 pixel rows, a
    // content height of 48 and the item at index 9, the sum reaches 48 at index 6, and row 6
    // becomes the first.
    int64_t sum = 0;
    int32_t at = id;
    for (; at; at = ListBox_PrevItem(list, at)) {
        sum += height_of(ListBox_Item(list, at), fold);
        if (sum >= content_height)
            break;
    }
    // The walk ran out of items before filling the content, so everything down to the item fits
    // with the list scrolled to the top.
    if (!at)
        return 0;
    int32_t line_height = ListBox_Item(list, at).line_height;
    // The part of the sum beyond the content is turned into rows of the item reached that stay
    // above the page. If 36 pixels were used and an item of three 12 pixel lines makes it 72, then
    // for a content height of 48 the excess is 24, and two of its lines are scrolled off. The
    // guard prevents division by zero.
    int64_t k = line_height > 0 ? (sum - content_height) / line_height : 0;
    return Control_SaturateExtent(ListBox_RowsBefore(list, at) + k);
}

static int64_t heights_between(WidgetHandle list, int32_t from_index, int32_t to_index)
{
    // Sums whole items from one index to the other, both included; a negative end index means up
    // to the last item. Rows of the first item that are scrolled off count as well.
    int fold = folding(list);
    int64_t sum = 0;
    int32_t index = from_index;
    for (int32_t at = ListBox_ItemAt(list, from_index); at && (to_index < 0 || index <= to_index);
         at = ListBox_NextItem(list, at), index++)
        sum += height_of(ListBox_Item(list, at), fold);
    return sum;
}

static void scroll_into_view(WidgetHandle list, int32_t id, int32_t index)
{
    // Scrolls no further than needed to show the item, and leaves the position alone when it is
    // already in view. The caller updates the bar and redraws.
    int32_t width, content_height;
    ListBox_ContentSize(list, &width, &content_height);
    ListBoxData d = ListBox_Data(list);
    int32_t before = ListBox_RowsBefore(list, id);
    if (before < d.first_row) {
        // The item starts above the view, so it becomes the first row. If the items from there to
        // the end do not fill the content, the list goes back to its last page instead of leaving
        // a gap below.
        set_first(list, before, index);
        if (heights_between(list, index, -1) < content_height) {
            int32_t row = last_page_row(list, ListBox_LastItem(list));
            set_first(list, row, ListBox_ItemAtRow(list, row));
        }
    } else if (heights_between(list, d.first_index, index) > content_height) {
        // The item ends below the view, so its last line goes to the bottom. With 12 pixel rows, a
        // content height of 48 and the list at its top, moving to index 5 needs 72 pixels and
        // makes row 2 the first.
        int32_t row = last_page_row(list, id);
        set_first(list, row, ListBox_ItemAtRow(list, row));
    }
}

// ---- The current row

void ListBox_ResetCursor(WidgetHandle list)
{
    int32_t head = ListBox_ItemAt(list, 0);
    Locked l(list);
    // Index -1 and id 0 together mean that there is no current row; code elsewhere tests either
    // one, so they must change together.
    l.d->current_index = -1;
    l.d->current = 0;
    l.d->first_index = 0;
    l.d->first = head;
}

void ListBox_MoveCursor(WidgetHandle list, int32_t index, int force, int to_edge, int forward, int scroll)
{
    // Makes the item at the index current, or the nearest selectable one in the given direction if
    // that item may not be current. force carries on even when the index is already current,
    // to_edge allows scrolling to the list's end when nothing selectable is left that way, and
    // scroll lets the view follow. A negative index clears the current row.
    ListBoxData d = ListBox_Data(list);
    if (!force && index == d.current_index)
        return;
    if (d.first_index < 0)
        set_first(list, d.first_row, 0);
    // The data is read afresh because the step above may just have replaced the first index held
    // in d.
    if (d.first_row < 0)
        set_first(list, 0, ListBox_Data(list).first_index);
    if (index < 0) {
        ListBox_ResetCursor(list);
        return;
    }
    int32_t id = ListBox_ItemAt(list, index);
    if (!id)
        return;
    int took = 0;
    // Items with a flag from the skip mask are passed over. Going forward from index 3 with 2
    // steps, the current index becomes 5; going backward it would be 1.
    if (ListBox_Item(list, id).flags & ListBox_SkipMask(list)) {
        int32_t steps = 0, found = 0;
        if ((forward ? ListBox_NextSelectable : ListBox_PrevSelectable)(list, id, &steps, &found)) {
            Locked l(list);
            l.d->current = found;
            l.d->current_index = forward ? index + steps : index - steps;
            took = 1;
        } else if (to_edge && scroll) {
            // Nothing selectable lies further on, so the current row stays and the view alone
            // moves to the edge. This lets the arrow keys uncover labels or disabled rows before
            // the first or after the last selectable item.
            int32_t row = forward ? last_page_row(list, ListBox_LastItem(list)) : 0;
            set_first(list, row, ListBox_ItemAtRow(list, row));
        }
    } else {
        Locked l(list);
        l.d->current = id;
        l.d->current_index = index;
        took = 1;
    }
    // The current row was written through the lock, so the local copy is stale and must be read
    // again before it is used for scrolling and the notice.
    d = ListBox_Data(list);
    if (scroll && took)
        scroll_into_view(list, d.current, d.current_index);
    if ((d.state & LIST_OPEN) && d.current_index >= 0)
        call_ui(list, UI_CURRENT_ROW, list);
}

// ---- Open and close

void ListBox_SetOpen(WidgetHandle list, int on)
{
    // This copy is taken before the state changes. The later tests use it for the old current row
    // and the popup bit, and was tells whether the list really opens or closes.
    ListBoxData d = ListBox_Data(list);
    int was = (d.state & LIST_OPEN) != 0;
    ListBox_SetState(list, LIST_OPEN, on);
    if (on) {
        int32_t selected = ListBox_SelectedIndex(list);
        // A list opened without a current row gets its first selectable one. A popup that has a
        // current row returns to its selected item, with force set so that it is scrolled into
        // view even if it is already current.
        if (ListBox_RowCount(list) > 0 && d.current_index < 0)
            ListBox_MoveCursor(list, 0, 0, 0, 1, 1);
        else if ((d.state & LIST_POPUP) && selected >= 0)
            ListBox_MoveCursor(list, selected, 1, 0, 1, 1);
        ListBox_UpdateScrollBar(list);
    }
    // The engine hears of an active control when a list that is no popup really opens or closes;
    // opening an open list sends nothing. A null argument means that none is active any longer.
    if (was != (on != 0) && !(d.state & LIST_POPUP))
        call_ui(list, UI_ACTIVE_CONTROL, on ? list : nullptr);
}

void ListBox_NotifyChange(WidgetHandle list, int32_t id)
{
    // Sends the page the pick of an item as an option index, which is not the item index, as group
    // labels take items too. An item without an option index sends nothing.
    int32_t index = ListBox_IndexOfItem(list, id), option = 0;
    if (index < 0 || !ListBox_OptionIndexAt(list, index, &option))
        return;
    PageTarget target;
    {
        Locked l(list);
        l.w->page_target.element_mode = TARGET_MODE_OPTION_INDEX;
        l.w->page_target.part = option;
        // The target is copied so that the notice goes out after the lock scope has ended, with
        // the list no longer locked by this function.
        target = l.w->page_target;
    }
    WidgetEvent_SendListPick(&target);
}

// ---- Keys

// The height of the item at the index (0 none).
static int64_t height_at(WidgetHandle list, int32_t index)
{
    int32_t id = ListBox_ItemAt(list, index);
    return id ? height_of(ListBox_Item(list, id), folding(list)) : 0;
}

// The item a page up or down from the index reaches.
static int32_t page_target(WidgetHandle list, int32_t index, int forward)
{
    // Adds heights from the starting item, itself included, until they fill the content. With 12
    // pixel rows and a content height of 48, a page down from index 2 reaches index 5. Running
    // past either end gives the last or first item; the item found may be unselectable, which
    // ListBox_MoveCursor sorts out.
    int32_t width, content_height, count = ListBox_ItemCount(list);
    ListBox_ContentSize(list, &width, &content_height);
    int64_t sum = height_at(list, index);
    while (sum < content_height) {
        int32_t next = forward ? index + 1 : index - 1;
        if (next < 0 || next >= count)
            return forward ? count - 1 : 0;
        index = next;
        sum += height_at(list, index);
    }
    return index;
}

static int key_up_left(WidgetHandle list, const ListBoxData &d)
{
    // Returns 1 when the key was used. Without a current row it starts from the first item.
    if (d.current_index < 0) {
        ListBox_MoveCursor(list, 0, 0, 1, 0, 1);
        return 1;
    }
    if (d.current_index - 1 < 0) {
        // At the first item the key still counts while rows are hidden above; force is needed
        // because the index does not change. With the list at its top, 0 reports the key as
        // unused.
        if (d.first_row == 0)
            return 0;
        ListBox_MoveCursor(list, 0, 1, 1, 0, 1);
        return 1;
    }
    ListBox_MoveCursor(list, d.current_index - 1, 0, 1, 0, 1);
    return 1;
}

static int key_down_right(WidgetHandle list, const ListBoxData &d)
{
    int32_t count = ListBox_ItemCount(list);
    if (d.current_index < 0) {
        ListBox_MoveCursor(list, 0, 0, 1, 1, 1);
        return 1;
    }
    // The mirror of moving up: on the last item the key scrolls on until the last page is reached,
    // and after that it is reported as unused.
    if (d.current_index + 1 >= count) {
        if (d.first_row == last_page_row(list, ListBox_LastItem(list)))
            return 0;
        ListBox_MoveCursor(list, count - 1, 1, 1, 1, 1);
        return 1;
    }
    ListBox_MoveCursor(list, d.current_index + 1, 0, 1, 1, 1);
    return 1;
}

static int key_enter(WidgetHandle list, const ListBoxData &d)
{
    // Enter picks the current item. Closing is merely marked here and carried out by list_key_up,
    // so the list is still open when the key is released and takes that event too.
    if (d.current_index < 0 || !d.current) {
        ListBox_SetState(list, LIST_CLOSE_PENDING, 1);
        return 1;
    }
    if (ListBox_Item(list, d.current).flags & (ITEM_GROUP_LABEL | ITEM_DISABLED))
        return 0;
    // A multiple list toggles the item and stays open for further picks, while a single one
    // selects it and marks the close. Labels and disabled items leave the list as it was.
    if (d.state & LIST_MULTIPLE) {
        ListBox_ToggleIndex(list, d.current_index);
        return 1;
    }
    ListBox_SelectSingle(list, d.current, 1, 1);
    ListBox_SetState(list, LIST_CLOSE_PENDING, 1);
    return 1;
}

int ListBox_HandleKey(WidgetHandle list, uint32_t key)
{
    // Enter and Escape come before the test for an open list with items, so Enter works on a
    // closed list and Escape can close an empty one. The other keys need the list open and filled.
    // Returns whether the key was used.
    ListBoxData d = ListBox_Data(list);
    int open = (d.state & LIST_OPEN) != 0, rows = ListBox_ItemCount(list) > 0;
    int handled = 0;
    if (key == ENGINE_KEY_ENTER)
        handled = key_enter(list, d);
    else if (key == ENGINE_KEY_ESCAPE) {
        if (open)
            ListBox_SetState(list, LIST_CLOSE_PENDING, 1);
        handled = open;
    } else if (!open || !rows) {
        return 0;
    } else {
        switch (key) {
        case ENGINE_KEY_UP:
        case ENGINE_KEY_LEFT: handled = key_up_left(list, d); break;
        case ENGINE_KEY_DOWN:
        case ENGINE_KEY_RIGHT: handled = key_down_right(list, d); break;
        case ENGINE_KEY_PAGE_UP:
        case ENGINE_KEY_PAGE_DOWN: {
            int forward = key == ENGINE_KEY_PAGE_DOWN;
            // Without a current row a page key starts at the first item; the direction still
            // decides which way unselectable items are passed over.
            int32_t to = d.current_index < 0 ? 0 : page_target(list, d.current_index, forward);
            ListBox_MoveCursor(list, to, 0, 1, forward, 1);
            handled = 1;
            break;
        }
        case ENGINE_KEY_HOME:
            // Home looks forward from the first item, so a leading label or disabled item leads to
            // the first selectable one after it. End does the same backward from the last item.
            ListBox_MoveCursor(list, 0, 0, 0, 1, 1);
            handled = 1;
            break;
        case ENGINE_KEY_END: {
            int32_t last = ListBox_ItemCount(list) - 1;
            if (last != d.current_index)
                ListBox_MoveCursor(list, last, 0, 0, 0, 1);
            handled = last != d.current_index;
            break;
        }
        default: return 0;
        }
        if (handled)
            ListBox_UpdateScrollBar(list);
    }
    if (handled)
        Widget_Invalidate(list);
    return handled;
}

void ListBox_RouteToPage(WidgetHandle list, void *event, int32_t index)
{
    // Tells the page which part of the list an event belongs to, then forwards it. Index -1 means
    // no row. A label goes out as a sub-item with its group handle and an option as its option
    // index; a disabled item counts as the list element itself.
    int32_t mode = TARGET_MODE_ELEMENT;
    intptr_t part = 0;
    int32_t id = index >= 0 ? ListBox_ItemAt(list, index) : 0;
    ListBoxItem item = ListBox_Item(list, id);
    int32_t option = 0;
    if (id && !(item.flags & ITEM_DISABLED)) {
        if (item.flags & ITEM_GROUP_LABEL) {
            mode = TARGET_MODE_SUB_ITEM;
            part = item.group_handle;
        } else if (ListBox_OptionIndexAt(list, index, &option)) {
            mode = TARGET_MODE_OPTION_INDEX;
            part = option;
        }
    }
    {
        Locked l(list);
        // Both words are overwritten on each call and before forwarding, so no part from an
        // earlier event can be left in the target.
        l.w->page_target.element_mode = mode;
        l.w->page_target.part = part;
    }
    intptr_t kind = ((WidgetEvent *)event)->words[EVENT_KIND];
    if (kind == WIDGET_EVENT_KEY_DOWN || kind == WIDGET_EVENT_KEY_UP)
        WidgetEvent_ForwardKey(list, event);
    else
        Widget_ForwardToPage(list, event);
}

static int list_key_down(WidgetHandle list, void *event)
{
    // The page gets the key before the list acts on it, with the row that was current at that
    // moment. A closed list sends the key without a row.
    ListBoxData d = ListBox_Data(list);
    ListBox_RouteToPage(list, event, (d.state & LIST_OPEN) ? d.current_index : -1);
    return ListBox_HandleKey(list, WidgetKeyEvent_Of(event).key_code);
}

static int list_key_up(WidgetHandle list, void *event)
{
    ListBoxData d = ListBox_Data(list);
    ListBox_RouteToPage(list, event, (d.state & LIST_OPEN) ? d.current_index : -1);
    uint32_t key = WidgetKeyEvent_Of(event).key_code;
    // The state is read again because the event has been forwarded since, and the list may have
    // been closed or changed meanwhile.
    d = ListBox_Data(list);
    // The second half of a close by key: Enter or Escape going down marks it and the release
    // performs it. A release without that mark is not used here.
    if (!(d.state & LIST_OPEN) || !(d.state & LIST_CLOSE_PENDING) ||
        (key != ENGINE_KEY_ENTER && key != ENGINE_KEY_ESCAPE))
        return 0;
    ListBox_SetOpen(list, 0);
    ListBox_SetState(list, LIST_CLOSE_PENDING, 0);
    Widget_Invalidate(list);
    return 1;
}

// ---- Pointer

int32_t ListBox_IndexAtPoint(WidgetHandle list, int32_t x, int32_t y)
{
    // The point is relative to the list's corner, while rect and content share one coordinate
    // space, so their difference converts it. With rect.x 10 and content.x 12, x 5 lies 3 pixels
    // into the content. Returns -1 outside the content or below the last item.
    Widget w = Widget_Header(list);
    int64_t cx = (int64_t)x - (w.content.x - w.rect.x), cy = (int64_t)y - (w.content.y - w.rect.y);
    if (cx < 0 || cx > w.content.width || cy < 0 || cy > w.content.height)
        return -1;
    ListBoxData d = ListBox_Data(list);
    int fold = folding(list);
    int32_t id = d.first ? d.first : ListBox_ItemAt(list, 0);
    int32_t index = d.first ? d.first_index : 0;
    // Rows of the first item that are scrolled off do not count towards its height. Of three 12
    // pixel lines with one scrolled off, 24 pixels remain, and the next item starts at 24.
    int32_t skip = fold && id ? d.first_row - ListBox_RowsBefore(list, id) : 0;
    int64_t top = 0;
    for (; id; id = ListBox_NextItem(list, id), index++, skip = 0) {
        ListBoxItem item = ListBox_Item(list, id);
        int64_t height = (int64_t)(rows_of(item, fold) - (skip > 0 ? skip : 0)) * item.line_height;
        if (cy >= top && cy < top + height)
            return index;
        top += height;
        if (top > w.content.height)
            return -1;
    }
    return -1;
}

// The pointer event goes to the bar when it is over the shown bar (1, or
// 0 when the bar is disabled), else to the page with the row's part words (0).
static int route_pointer(WidgetHandle list, void *event)
{
    auto *e = (WidgetEvent *)event;
    Widget w = Widget_Header(list);
    WidgetHandle bar = ListBox_Data(list).bar;
    // The event is relative to the list and the bar's rectangle is not, so the list's origin is
    // added first. For a list at x 10 and a bar at x 93, an event at 90 becomes 100 and reaches
    // the bar as 7.
    int64_t px = (int64_t)e->words[EVENT_X] + w.rect.x, py = (int64_t)e->words[EVENT_Y] + w.rect.y;
    Widget b = bar ? Widget_Header(bar) : Widget{};
    if (bar && (b.flags & WIDGET_VISIBLE) && px >= b.rect.x && px < (int64_t)b.rect.x + b.rect.width &&
        py >= b.rect.y && py < (int64_t)b.rect.y + b.rect.height) {
        // The page hears of the event even when it belongs to the bar, but without a row, since
        // the bar is no part of an item.
        ListBox_RouteToPage(list, event, -1);
        if (b.flags & WIDGET_DISABLED)
            return 0;
        // The bar gets its own copy with its handle and coordinates; the caller's event must keep
        // the list's, as callers may go on using it.
        WidgetEvent copy = *e;
        copy.words[EVENT_WIDGET] = (intptr_t)bar;
        copy.words[EVENT_X] = (intptr_t)(px - b.rect.x);
        copy.words[EVENT_Y] = (intptr_t)(py - b.rect.y);
        int kind = (int)e->words[EVENT_KIND];
        b.widget_class->methods.event[kind](bar, &copy);
        return 1;
    }
    ListBox_RouteToPage(list, event,
                        ListBox_IndexAtPoint(list, (int32_t)e->words[EVENT_X], (int32_t)e->words[EVENT_Y]));
    return 0;
}

static int list_pen_down(WidgetHandle list, void *event)
{
    // Routing comes first, so the page sees the press even on a disabled list. A result of 1 means
    // that the bar took it and no row may be picked.
    if (route_pointer(list, event))
        return 1;
    Widget w = Widget_Header(list);
    if (w.flags & WIDGET_DISABLED)
        return 0;
    // Opening can move the current row and scroll, so the row under the pen is looked up
    // afterwards, against the position the list has now.
    if (!(ListBox_Data(list).state & LIST_OPEN))
        ListBox_SetOpen(list, 1);
    auto *e = (WidgetEvent *)event;
    int32_t index = ListBox_IndexAtPoint(list, (int32_t)e->words[EVENT_X], (int32_t)e->words[EVENT_Y]);
    ListBoxData d = ListBox_Data(list);
    int32_t id = index >= 0 ? ListBox_ItemAt(list, index) : 0;
    // A press on no row makes a popup close at the tap that follows; any other list reports the
    // press as unused.
    if (!id) {
        if (d.state & LIST_POPUP)
            ListBox_SetState(list, LIST_CLOSE_PENDING, 1);
        return (d.state & LIST_POPUP) != 0;
    }
    if (ListBox_Item(list, id).flags & (ITEM_GROUP_LABEL | ITEM_DISABLED))
        return 0;
    if (d.state & LIST_MULTIPLE) {
        ListBox_ToggleIndex(list, index);
    } else {
        // In a popup the pick also marks the close, which list_tap completes. A plain list stays
        // open after a pick.
        ListBox_SelectSingle(list, id, 1, 1);
        if (d.state & LIST_POPUP)
            ListBox_SetState(list, LIST_CLOSE_PENDING, 1);
    }
    ListBox_MoveCursor(list, index, 0, 0, 1, 1);
    ListBox_UpdateScrollBar(list);
    Widget_Invalidate(list);
    return 1;
}

static int list_tap(WidgetHandle list, void *event)
{
    // Completes a close marked by list_pen_down. For a popup the owning drop-down is closed as
    // well, and the mark is cleared last so that a later tap does not close again.
    if (route_pointer(list, event))
        return 1;
    ListBoxData d = ListBox_Data(list);
    if (!(d.state & LIST_CLOSE_PENDING))
        return 0;
    ListBox_SetOpen(list, 0);
    if ((d.state & LIST_POPUP) && d.owner)
        DropDown_CloseOnTap(d.owner);
    ListBox_SetState(list, LIST_CLOSE_PENDING, 0);
    Widget_Invalidate(list);
    return 1;
}

static int list_pointer(WidgetHandle list, void *event)
{
    // The routing result is ignored: these events count as used whether the bar, the page or
    // neither reacts to them.
    route_pointer(list, event);
    return 1;
}

// An open popup holds the pen, so the wheel reaches its list: unless the
// bar takes it, it closes the popup as it closes a drop-down.
static int list_wheel(WidgetHandle list, void *event)
{
    if (route_pointer(list, event))
        return 1;
    ListBoxData d = ListBox_Data(list);
    if (!(d.state & LIST_POPUP) || !d.owner || !Widget_IsActive(d.owner))
        return 0;
    DropDown_SetOpen(d.owner, 0);
    ListBox_SetState(list, LIST_CLOSE_PENDING, 0);
    return 1;
}

// ---- Properties

static int set_item_disabled(WidgetHandle list, int32_t id, int on)
{
    if (!id)
        return 0;
    ListBox_SetItemFlag(list, id, ITEM_DISABLED, on);
    return 1;
}

static int set_text_property(WidgetHandle list, const intptr_t *words, int32_t index)
{
    // The text must come in the list's own character set, as no conversion is done. The callers
    // leave the index at -1 when their lookup finds nothing, and that is refused here.
    if ((int32_t)words[2] != ListBox_Data(list).charset || index < 0)
        return 0;
    auto text = (HandleString)words[1];
    // A null handle stands for an empty text. The bytes are valid while the handle is locked, so
    // it is unlocked after the item text has been set.
    const char *bytes = text ? (const char *)Heap_Lock(text) : "";
    int stored = ListBox_SetItemText(list, index, bytes, Str_Length(bytes));
    if (text)
        Heap_Unlock(text);
    return stored;
}

int ListBox_SetProperty(WidgetHandle list, WidgetProperty *property)
{
    // The first word names the property, the others depend on it: selection and disabling carry
    // the option in word 2, text carries its character set there and the option in word 3. An
    // unknown property returns 0 without a redraw.
    intptr_t *words = property->words;
    int32_t index = -1, id = 0, handled = 1;
    Widget w = Widget_Header(list);
    switch (words[0]) {
    case LIST_PROPERTY_OPTION_SELECTED:
        if (!ListBox_FindOption(list, (int32_t)words[2], &index, &id))
            return 0;
        ListBox_SetSelected(list, id, words[1] != 0, 0);
        // Selecting an option also makes it current and scrolls to it, forced in case it is
        // current already. Deselecting leaves the current row and the scroll position alone.
        if (words[1]) {
            ListBox_MoveCursor(list, index, 1, 0, 1, 1);
            ListBox_UpdateScrollBar(list);
        }
        break;
    case LIST_PROPERTY_OPTION_TEXT:
        ListBox_FindOption(list, (int32_t)words[3], &index, nullptr);
        handled = set_text_property(list, words, index);
        break;
    case LIST_PROPERTY_GROUP_LABEL:
        ListBox_FindGroup(list, words[3], &index);
        handled = set_text_property(list, words, index);
        break;
    case PROPERTY_DISABLED:
        // Both sides are reduced to 0 or 1 before comparing, so the enable method runs on a real
        // change. Despite its name, its second argument is nonzero to disable.
        if ((words[1] != 0) != ((w.flags & WIDGET_DISABLED) != 0))
            w.widget_class->methods.enable(list, words[1] != 0);
        break;
    case LIST_PROPERTY_OPTION_DISABLED:
        ListBox_FindOption(list, (int32_t)words[2], nullptr, &id);
        handled = set_item_disabled(list, id, words[1] != 0);
        break;
    case LIST_PROPERTY_GROUP_DISABLED:
        // If the group is not found, id stays 0 and set_item_disabled reports the property as not
        // handled.
        if (ListBox_FindGroup(list, words[2], &index))
            id = ListBox_ItemAt(list, index);
        handled = set_item_disabled(list, id, words[1] != 0);
        break;
    case CONTROL_MESSAGE_COLOURS: {
        Locked l(list);
        l.w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[1];
        l.w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[2];
        break;
    }
    case CONTROL_MESSAGE_FONT: ListBox_SetFont(list, (DisplayFont)words[1]); break;
    case PROPERTY_SIZE: w.widget_class->methods.resize(list, (int32_t)words[1], (int32_t)words[2]); break;
    case LIST_PROPERTY_ALIGNMENT: {
        Locked l(list);
        l.d->alignment = (uint32_t)words[1];
        break;
    }
    default: return 0;
    }
    Widget_Invalidate(list);
    return handled;
}

void ListBox_PreferredSize(WidgetHandle list, int32_t *width, int32_t *height)
{
    ListBoxData d = ListBox_Data(list);
    int32_t sums[4];
    Widget_Insets(list, sums);
    // The bar's thickness counts even while the bar is hidden, so the wanted width does not depend
    // on how many rows there are. With a widest item of 80, a 15 pixel bar and insets of 2 on each
    // side, the width is 99; four rows of 12 give a height of 52.
    int64_t thickness = d.bar ? ScrollBar_Thickness(d.bar) : 0;
    *width = Control_SaturateExtent((int64_t)d.widest + thickness + sums[1] + sums[3]);
    *height = Control_SaturateExtent((int64_t)d.tallest * d.visible_rows + sums[0] + sums[2]);
}

static int get_text_property(WidgetHandle list, intptr_t *words, int32_t index)
{
    int32_t id = index >= 0 ? ListBox_ItemAt(list, index) : 0;
    if (!id)
        return 0;
    // The caller receives a duplicate in word 1 and the character set in word 2, while the item
    // keeps its own text. A missing item or a failed copy returns 0 and leaves the words
    // unchanged.
    HandleString copy = HStr_Duplicate(ListBox_Item(list, id).text);
    if (!copy)
        return 0;
    words[1] = (intptr_t)copy;
    words[2] = ListBox_Data(list).charset;
    return 1;
}

int ListBox_GetProperty(WidgetHandle list, WidgetProperty *property)
{
    intptr_t *words = property->words;
    int32_t index = -1, id = 0;
    switch (words[0]) {
    case LIST_PROPERTY_OPTION_SELECTED:
        if (!ListBox_FindOption(list, (int32_t)words[2], &index, &id))
            return 0;
        words[1] = (ListBox_Item(list, id).flags & ITEM_SELECTED) != 0;
        return 1;
    case LIST_PROPERTY_OPTION_TEXT:
        ListBox_FindOption(list, (int32_t)words[3], &index, nullptr);
        return get_text_property(list, words, index);
    case LIST_PROPERTY_GROUP_LABEL:
        ListBox_FindGroup(list, words[3], &index);
        return get_text_property(list, words, index);
    case PROPERTY_PREFERRED_SIZE: {
        int32_t width, height;
        ListBox_PreferredSize(list, &width, &height);
        words[2] = width;
        words[3] = height;
        return 1;
    }
    default: return 0;
    }
}

// ---- Drawing

// The system's colour words for the state: text, background, the border
// colours and the seven (background, text) pairs of the rows.
static void resolve_colours(WidgetHandle list, uint32_t *colours, const int32_t *record)
{
    // Callback given to Widget_DrawSkinned by list_paint. A colour set on the widget wins over the
    // look, except that a disabled list takes its text colour from the look's disabled row pair.
    const int32_t *look = look_of(list);
    auto text = PressWidget_RecordColour(record, WIDGET_COLOUR_TEXT);
    auto background = PressWidget_RecordColour(record, WIDGET_COLOUR_BACKGROUND);
    int disabled = record[SKIN_RECORD_STATE] == LIST_PAINT_DISABLED;
    if (disabled)
        colours[LIST_COLOUR_TEXT] = (uint32_t)look[(int)LIST_LOOK_ROW_TEXTS + ROW_DISABLED];
    else
        colours[LIST_COLOUR_TEXT] = text != WIDGET_COLOUR_UNSET ? text : (uint32_t)look[LIST_LOOK_TEXT];
    colours[LIST_COLOUR_BACKGROUND] = background != WIDGET_COLOUR_UNSET ? background
                                      : disabled ? (uint32_t)look[(int)LIST_LOOK_ROW_BACKGROUNDS + ROW_DISABLED]
                                                 : (uint32_t)look[LIST_LOOK_BACKGROUND];
    for (int side = 0; side < 4; side++)
        colours[LIST_COLOUR_BORDERS + side] = (uint32_t)look[LIST_LOOK_BORDER_COLOURS + side];
    for (int s = 0; s < LIST_ROW_STATES; s++) {
        // The pairs lie background first: state 2 uses words 4 and 5 after LIST_COLOUR_ROWS.
        // ListPainter::row reads them by the same rule.
        colours[LIST_COLOUR_ROWS + 2 * s] = (uint32_t)look[LIST_LOOK_ROW_BACKGROUNDS + s];
        colours[LIST_COLOUR_ROWS + 2 * s + 1] = (uint32_t)look[LIST_LOOK_ROW_TEXTS + s];
    }
    // Plain disabled rows take the widget's own background so that they blend with the list around
    // them; current and selected rows keep the colours of the look.
    if (background != WIDGET_COLOUR_UNSET)
        colours[LIST_COLOUR_ROWS + 2 * ROW_DISABLED] = background;
}

// The row state of an item: -1 normal, else a ROW_* pair.
static int row_state(const ListBoxData &d, const Widget &w, int32_t id, const ListBoxItem &item)
{
    // Disabling the list disables all its rows. The current row is marked only while the list is
    // open, so a closed one shows its selection alone.
    int disabled = (w.flags & WIDGET_DISABLED) || (item.flags & ITEM_DISABLED);
    int current = (d.state & LIST_OPEN) && id == d.current;
    int selected = (item.flags & ITEM_SELECTED) != 0;
    if (!disabled)
        return current ? (selected ? ROW_CURRENT_SELECTED : ROW_CURRENT) : selected ? ROW_SELECTED : -1;
    return current ? (selected ? ROW_DISABLED_CURRENT_SELECTED : ROW_DISABLED_CURRENT)
                   : selected ? ROW_DISABLED_SELECTED : ROW_DISABLED;
}

static uint32_t pack_styles(const int32_t *styles)
{
    // Puts one style in each byte with the top side lowest: styles 1, 2, 3, 4 give 0x04030201.
    uint32_t packed = 0;
    for (int side = 0; side < 4; side++)
        packed |= ((uint32_t)styles[side] & 0xff) << (8 * side);
    return packed;
}

// Holds what one paint needs. w and d are copies taken when painting starts, while colours points
// at the system's shared words, so the drawing methods must run after those words have been
// resolved.
struct ListPainter {
    WidgetHandle list;
    DisplayRecord *display;
    DisplayView view;
    DisplayGc gc;
    Widget w;
    ListBoxData d;
    const uint32_t *colours;
    int fold;

    // Draws the border as the ring between the outer rectangle and the one inside the border
    // insets, then fills the inside. Insets too large for the rectangle give an empty inside, not
    // a negative size.
    void background(const Rect &outer) const
    {
        const int32_t *border = w.insets[1];
        auto side = [&](int i) { return border[i] > 0 ? (int64_t)border[i] : 0; };
        int64_t width = (int64_t)outer.width - side(1) - side(3), height = (int64_t)outer.height - side(0) - side(2);
        Rect inner = {(int32_t)(outer.x + side(3)), (int32_t)(outer.y + side(0)), (int32_t)(width > 0 ? width : 0),
                      (int32_t)(height > 0 ? height : 0)};
        if (display->draw_border)
            display->draw_border(view, gc, &outer, &inner, &colours[LIST_COLOUR_BORDERS], pack_styles(w.side_styles));
        display->fill_rect(view, gc, &inner, colours[LIST_COLOUR_BACKGROUND]);
    }

    // Draws the item's text clipped to its row and puts the earlier clip back at the end. Folded
    // items draw one piece for each entry of their line table; others draw the whole text as one
    // line.
    void text(const ListBoxItem &item, const Rect &row, uint32_t colour) const
    {
        if (!item.text || !display->draw_text)
            return;
        Rect saved;
        if (!Widget_ClipTo(display, view, gc, row, &saved))
            return;
        int64_t x = (int64_t)row.x + 2 + ((item.flags & ITEM_GROUPED_OPTION) ? ITEM_GROUP_INDENT : 0);
        const char *bytes = (const char *)Heap_Lock(item.text);
        int32_t length = Str_Length(bytes);
        int32_t lines = fold && item.line_table ? item.lines : 1;
        // Line entries are offsets into the text, so the text stays locked for the whole loop,
        // along with the table when there is one.
        const ItemLine *table = fold && item.line_table ? (const ItemLine *)Heap_Lock(item.line_table) : nullptr;
        for (int32_t line = 0; line < lines; line++) {
            const char *start = table ? bytes + table[line].start : bytes;
            int32_t count = table ? (int32_t)table[line].length : length;
            int64_t y = (int64_t)row.y + 2 + (int64_t)line * item.line_height;
            // Group labels are drawn twice, first one pixel to the right and then in place, which
            // makes them look bold without a second font.
            int passes = (item.flags & ITEM_GROUP_LABEL) ? 2 : 1;
            for (int pass = 0; pass < passes; pass++)
                Widget_DrawTextAligned(list, (int32_t)d.alignment, display, view, gc, item.font, start, count,
                                       (uint32_t)d.charset, (int32_t)(x + passes - 1 - pass), (int32_t)y,
                                       row.width, item.line_height, colour, 0);
        }
        if (table)
            Heap_Unlock(item.line_table);
        Heap_Unlock(item.text);
        Widget_RestoreClip(display, view, gc, saved);
    }

    void row(int32_t id, const ListBoxItem &item, const Rect &rect, int32_t style) const
    {
        int state = row_state(d, w, id, item);
        uint32_t back = state < 0 ? colours[LIST_COLOUR_BACKGROUND] : colours[LIST_COLOUR_ROWS + 2 * state];
        uint32_t fore = state < 0 ? colours[LIST_COLOUR_TEXT] : colours[LIST_COLOUR_ROWS + 2 * state + 1];
        if (style == SKIN_STYLE_SKINNED) {
            // The image number is a sum of bits: 1 disabled, 2 current in an open list, 4
            // selected. A selected item in a disabled, closed list asks for image 5.
            int32_t skin_state = ((w.flags & WIDGET_DISABLED) || (item.flags & ITEM_DISABLED) ? 1 : 0) |
                                 ((d.state & LIST_OPEN) && id == d.current ? 2 : 0) |
                                 ((item.flags & ITEM_SELECTED) ? 4 : 0);
            HeapHandle image = WidgetSystem_FindSkinImage(*w.owner->system_slot, skin_class(), skin_state,
                                                          LIST_IMAGE_ROW, rect.height);
            PressWidget_DrawSkinImage(display, view, gc, image, rect);
        } else {
            // The fill leaves the lowest pixel line to the separator: a row 12 high is filled 11
            // high. As the two rectangles differ at the bottom alone, the border call draws just
            // that line.
            Rect shorter = {rect.x, rect.y, rect.width, rect.height > 0 ? rect.height - 1 : 0};
            static const uint32_t separator[4] = {LIST_SEPARATOR_COLOUR, LIST_SEPARATOR_COLOUR,
                                                  LIST_SEPARATOR_COLOUR, LIST_SEPARATOR_COLOUR};
            if (display->draw_border)
                display->draw_border(view, gc, &rect, &shorter, separator,
                                     CSS_KW_SOLID | CSS_KW_SOLID << 8 | CSS_KW_SOLID << 16 | CSS_KW_SOLID << 24);
            display->fill_rect(view, gc, &shorter, back);
        }
        // The text starts 2 pixels below the row's top, so rows of 4 pixels or less are left
        // without it.
        if (rect.height > 4)
            text(item, rect, fore);
    }

    WidgetClass *skin_class() const
    {
        return (d.state & LIST_POPUP) && d.owner ? Widget_Header(d.owner).widget_class : w.widget_class;
    }

    void rows(int32_t style) const
    {
        Rect saved;
        if (!Widget_ClipTo(display, view, gc, w.content, &saved))
            return;
        int32_t id = d.first ? d.first : ListBox_ItemAt(list, 0);
        int64_t top = w.content.y;
        // When the first item is partly scrolled off, drawing starts above the content and the
        // clip hides the rest. With one 12 pixel line scrolled off, top lies 12 pixels above the
        // content.
        if (fold && id)
            top -= (int64_t)(d.first_row - ListBox_RowsBefore(list, id)) * ListBox_Item(list, id).line_height;
        int64_t bottom = (int64_t)w.content.y + w.content.height;
        for (; id && top < bottom; id = ListBox_NextItem(list, id)) {
            ListBoxItem item = ListBox_Item(list, id);
            int64_t height = height_of(item, fold);
            Rect rect = {w.content.x, (int32_t)top, w.content.width, Control_SaturateExtent(height)};
            row(id, item, rect, style);
            top += height;
        }
        Widget_RestoreClip(display, view, gc, saved);
    }
};

static void list_paint(WidgetHandle list, DisplayGc gc, WidgetHandle view, int32_t, int32_t)
{
    Widget w = Widget_Header(list);
    ListBoxData d = ListBox_Data(list);
    DisplayRecord *display = view ? View_Display(view) : nullptr;
    if (!display || !display->fill_rect)
        return;
    WidgetSystem *system = *w.owner->system_slot;
    int32_t style = PressWidget_Style(w);
    // The first match wins: disabled hides focus, and focus hides open.
    int32_t state = (w.flags & WIDGET_DISABLED) ? LIST_PAINT_DISABLED
                    : Widget_HasFocus(list)     ? LIST_PAINT_FOCUSED
                    : (d.state & LIST_OPEN)     ? LIST_PAINT_OPEN
                                                : LIST_PAINT_NORMAL;
    if (d.bar) {
        // The bar's class data follows its widget header in the same block. Its style is set at
        // each paint so that the bar matches the way the list is drawn.
        auto *bar = (Widget *)Heap_Lock(d.bar);
        ((ScrollBarData *)(bar + 1))->style = style == SKIN_STYLE_PLAIN ? SCROLL_STYLE_PLAIN : SCROLL_STYLE_CLASS;
        Heap_Unlock(d.bar);
    }
    ListPainter p = {list, display, view, gc, w, d, system->colours, folding(list)};
    HeapHandle image =
        style == SKIN_STYLE_SKINNED ? WidgetSystem_FindSkinImage(system, p.skin_class(), state, LIST_IMAGE_FRAME, 0)
                                    : nullptr;
    // resolve_colours is handed over here, before the painter's first use of the colour words.
    // Drawing rows ahead of this call would use the words of whatever was drawn before.
    Widget_DrawSkinned(list, style, state, image, resolve_colours);
    Rect outer;
    Widget_ContentRect(list, &outer);
    // A skinned list without a frame image falls back to the plain border and fill.
    if (style == SKIN_STYLE_SKINNED && image)
        PressWidget_DrawSkinImage(display, view, gc, image, w.rect);
    else
        p.background(outer);
    p.rows(style);
    // The bar is painted after the rows and the frame so that neither covers it.
    if (d.bar)
        Widget_PaintNow(view, gc, d.bar);
}

// ---- Slots

static int list_create(WidgetHandle list)
{
    Widget w = Widget_Header(list);
    const int32_t *look = w.widget_class->look;
    WidgetHandle bar = Widget_Create(w.owner, CLASS_SCROLL_BAR);
    if (!bar)
        return 0;
    // A thickness of 0 or less in the look falls back to what the new bar already uses.
    int32_t thickness = look[LIST_LOOK_BAR_THICKNESS] > 0 ? look[LIST_LOOK_BAR_THICKNESS] : ScrollBar_Thickness(bar);
    // Sizes the skin leaves at 0 keep the bar class's own.
    int32_t second = ((ScrollBarData *)((Widget *)Heap_Lock(bar) + 1))->min_thumb;
    Heap_Unlock(bar);
    if (look[LIST_LOOK_BAR_SECOND] > 0)
        second = look[LIST_LOOK_BAR_SECOND];
    // The list itself is the callback's context; on_scroll relies on that to find it.
    ScrollBar_Setup(bar, thickness, second, 1, on_scroll, list);
    ControlDescription vertical = {};
    vertical.words[DESCRIBE_ORIENTATION] = 1;
    Widget_Methods(bar).configure(bar, &vertical);
    {
        auto *b = (Widget *)Heap_Lock(bar);
        // The bar starts out hidden and takes no content width until ListBox_UpdateScrollBar finds
        // more rows than fit.
        b->flags &= ~WIDGET_WITH_PARENT;
        Heap_Unlock(bar);
    }
    PressWidget_CopyLookInsets(list, LIST_LOOK_INSETS);
    {
        Locked l(list);
        *l.d = ListBoxData{};
        // After the reset to zero, -1 marks the values that have no setting yet: character set,
        // current row and kind.
        l.d->charset = -1;
        l.d->widest = LIST_EMPTY_WIDEST;
        l.d->tallest = LIST_EMPTY_TALLEST;
        l.d->current_index = -1;
        l.d->bar = bar;
        l.d->kind = -1;
        l.d->alignment = CSS_KW_LEFT;
        for (int side = 0; side < 4; side++)
            l.w->side_styles[side] = look[LIST_LOOK_SIDE_STYLES + side];
    }
    // If the items cannot be set up, the bar is destroyed and its handle cleared, so nothing can
    // reach or destroy it through the list again.
    if (!ListBox_InitItems(list)) {
        Widget_Destroy(bar);
        Locked l(list);
        l.d->bar = nullptr;
        return 0;
    }
    return 1;
}

static void list_destroy(WidgetHandle list)
{
    ListBox_FreeItems(list);
    WidgetHandle bar = ListBox_Data(list).bar;
    {
        // The handle is taken off the list before the bar is destroyed, so the list holds no
        // handle to a dying widget.
        Locked l(list);
        l.d->bar = nullptr;
    }
    if (bar)
        Widget_Destroy(bar);
}

static void list_show(WidgetHandle list, int on)
{
    Widget_DefaultShow(list, on);
    WidgetHandle bar = ListBox_Data(list).bar;
    // The bar follows the list only if its rows overflow; otherwise showing the list would bring
    // up a bar for which the content has no room.
    if (bar && (Widget_Header(bar).flags & WIDGET_WITH_PARENT))
        Widget_Methods(bar).show(bar, on);
}

static int list_blur(WidgetHandle list)
{
    // Losing focus closes an open list at once. The pending mark is dropped too, or it would
    // survive into the next opening and close the list at an unrelated tap or key release.
    if (ListBox_Data(list).state & LIST_OPEN) {
        ListBox_SetOpen(list, 0);
        Widget_Invalidate(list);
        ListBox_SetState(list, LIST_CLOSE_PENDING, 0);
    }
    return 1;
}

static void list_activate(WidgetHandle list)
{
    if (!(ListBox_Data(list).state & LIST_OPEN)) {
        ListBox_SetOpen(list, 1);
        Widget_Invalidate(list);
    }
}

static void list_move(WidgetHandle list, int32_t x, int32_t y)
{
    Widget_DefaultMove(list, x, y);
    // The content rectangle and the bar's position derive from the list's rectangle, so both are
    // computed again after the default move.
    ListBox_UpdateContentRect(list);
    place_bar(list);
}

static void list_resize(WidgetHandle list, int32_t width, int32_t height)
{
    Widget_DefaultResize(list, width, height);
    // The order matters: folding needs the new content width, and the row numbers depend on the
    // folding. The old scroll position means nothing afterwards, so it returns to 0, the current
    // row is scrolled into view by force, and the bar is updated last.
    ListBox_UpdateContentRect(list);
    place_bar(list);
    int32_t content_width, content_height;
    ListBox_ContentSize(list, &content_width, &content_height);
    ListBox_FoldAll(list, content_width);
    set_first(list, 0, 0);
    ListBoxData d = ListBox_Data(list);
    if (d.current_index >= 0)
        ListBox_MoveCursor(list, d.current_index, 1, 0, 0, 1);
    ListBox_UpdateScrollBar(list);
}

static void list_enable(WidgetHandle list, int disabled)
{
    // The second argument is nonzero to disable, and the bar gets the same value.
    Widget_DefaultEnable(list, disabled);
    if (WidgetHandle bar = ListBox_Data(list).bar)
        Widget_Methods(bar).enable(bar, disabled);
}

static int list_focus_flags(WidgetHandle list)
{
    Widget w = Widget_Header(list);
    ListBoxData d = ListBox_Data(list);
    if (w.flags & WIDGET_DISABLED)
        return 0;
    // A closed list can take focus but claims no direction. An open one adds up or down while it
    // can still scroll or move its current row that way.
    if (!(d.state & LIST_OPEN))
        return WIDGET_CAN_FOCUS;
    int flags = WIDGET_CAN_FOCUS;
    int32_t steps, found;
    if (d.first_row > 0 || (d.current && ListBox_PrevSelectable(list, d.current, &steps, &found)))
        flags += LIST_FOCUS_UP;
    int32_t last = ListBox_LastItem(list);
    // The last item is tested first because last_page_row needs an existing item to measure from.
    if ((last && d.first_row < last_page_row(list, last)) ||
        (d.current && ListBox_NextSelectable(list, d.current, &steps, &found)))
        flags += LIST_FOCUS_DOWN;
    return flags;
}

static int list_configure(WidgetHandle list, const ControlDescription *description)
{
    const intptr_t *words = description->words;
    WidgetHandle bar = ListBox_Data(list).bar;
    {
        // Applies the page's description to the list, then hands the bar the list's native state,
        // so both use the same side, and the parent named in the description.
        Locked l(list);
        l.d->charset = (int32_t)words[DESCRIBE_CHARSET];
        l.d->visible_rows = (int32_t)words[DESCRIBE_SIZE];
        if (l.w->native_state & 1)
            l.d->alignment = CSS_KW_RIGHT;
        l.d->state = words[DESCRIBE_MULTIPLE] ? l.d->state | LIST_MULTIPLE : l.d->state & ~LIST_MULTIPLE;
        l.w->colours[WIDGET_COLOUR_TEXT] = (uint32_t)words[DESCRIBE_COLOUR];
        l.w->colours[WIDGET_COLOUR_BACKGROUND] = (uint32_t)words[DESCRIBE_BACKGROUND];
    }
    ListBox_SetFont(list, (DisplayFont)words[DESCRIBE_FONT]);
    if (bar) {
        auto *b = (Widget *)Heap_Lock(bar);
        b->native_state = Widget_Header(list).native_state;
        b->parent = (WidgetHandle)words[DESCRIBE_PARENT];
        Heap_Unlock(bar);
    }
    return 1;
}

static void list_describe(WidgetHandle list, ControlDescription *description)
{
    ListBoxData d = ListBox_Data(list);
    description->words[DESCRIBE_TYPE] = d.kind;
    description->words[DESCRIBE_FONT] = (intptr_t)d.font;
    description->words[DESCRIBE_SIZE] = d.visible_rows;
    description->words[DESCRIBE_MULTIPLE] = (d.state & LIST_MULTIPLE) != 0;
}

void ListBoxClass_Register(WidgetClass *widget_class)
{
    WidgetMethods table = {};
    table.create = list_create;
    table.destroy = list_destroy;
    table.paint = list_paint;
    table.show = list_show;
    table.blur = list_blur;
    table.activate = list_activate;
    table.move = list_move;
    table.resize = list_resize;
    table.enable = list_enable;
    table.focus_flags = list_focus_flags;
    table.configure = list_configure;
    table.describe = list_describe;
    table.set = ListBox_SetProperty;
    table.get = ListBox_GetProperty;
    table.event[WIDGET_EVENT_KEY_DOWN] = list_key_down;
    table.event[WIDGET_EVENT_KEY_UP] = list_key_up;
    // These pointer kinds change nothing in the list itself; they share one handler that passes
    // them to the bar or the page.
    for (int kind : {WIDGET_EVENT_PEN_MOVE, WIDGET_EVENT_PEN_MOVE_FLAGGED, WIDGET_EVENT_PEN_UP, WIDGET_EVENT_POINTER8,
                     WIDGET_EVENT_POINTER9})
        table.event[kind] = list_pointer;
    table.event[WIDGET_EVENT_PEN_DOWN] = list_pen_down;
    table.event[WIDGET_EVENT_WHEEL] = list_wheel;
    table.event[WIDGET_EVENT_TAP] = list_tap;
    WidgetClass_SetMethods(widget_class, &table);
    ListBox_FillLook(widget_class->look);
}

void ListBox_FillLook(int32_t *look)
{
    // Both tables are indexed by the row state, the same number that row_state returns, so their
    // order must follow the ROW_* values.
    static const int32_t backgrounds[LIST_ROW_STATES] = {0xFFFFFF, 0x9DADFF, 0x3C3CFF, 0x213183,
                                                         0x3C3CFF, 0x9DADFF, 0x213183};
    static const int32_t texts[LIST_ROW_STATES] = {0x7F7F7F, 0x000000, 0xFFFFFF, 0xFFFFFF,
                                                   0x7F7F7F, 0x7F7F7F, 0x7F7F7F};
    look[LIST_LOOK_TEXT] = 0x000000;
    look[LIST_LOOK_BACKGROUND] = 0xFFFFFF;
    for (int side = 0; side < 4; side++) {
        // The twelve inset words are three boxes of four sides, of which the middle one, the
        // border, has a width. Word 6 is therefore the bottom border.
        look[LIST_LOOK_INSETS + side] = 0;
        look[LIST_LOOK_INSETS + 4 + side] = LIST_BORDER_WIDTH;
        look[LIST_LOOK_INSETS + 8 + side] = 0;
        look[LIST_LOOK_SIDE_STYLES + side] = CSS_KW_INSET;
        look[LIST_LOOK_BORDER_COLOURS + side] = (int32_t)LIST_SEPARATOR_COLOUR;
    }
    look[LIST_LOOK_BAR_THICKNESS] = SCROLL_BAR_SKIN_THICKNESS;
    look[LIST_LOOK_BAR_SECOND] = SCROLL_BAR_SKIN_MIN_THUMB;
    for (int s = 0; s < LIST_ROW_STATES; s++) {
        look[LIST_LOOK_ROW_BACKGROUNDS + s] = backgrounds[s];
        look[LIST_LOOK_ROW_TEXTS + s] = texts[s];
    }
}
