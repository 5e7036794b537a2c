// list_options.cpp: the item store of a list box: insertion and removal of
// options and group labels, their measures and folding, lookups and the
// selection flags.
#include "list_options.h"

#include "display.h"
#include "engine/base/charset.h"
#include "engine/layout/layout_build.h"
#include "list_box.h"
#include "push_button.h"

namespace {

// The widget locked for the scope, with its class data.
struct Locked : WidgetLock<ListBoxData> {
    using WidgetLock::WidgetLock;
    ListPool *pool() { return &d->items; }
    WidgetSystem *system() { return *w->owner->system_slot; }
};

// Returns a copy of the record, so changes to it stay local until put_item stores them. Id 0 means
// no item and gives a zeroed record. The copy shares its text and line table handles with the
// stored record.
ListBoxItem get_item(WidgetHandle list, int32_t id)
{
    ListBoxItem item = {};
    if (!id)
        return item;
    Locked l(list);
    ListPool_GetData(l.pool(), id, &item);
    return item;
}

// Writes the whole record back, not single fields. A copy read before another call changed the
// same item would undo that change, so read, modify and store without such calls in between.
void put_item(WidgetHandle list, int32_t id, const ListBoxItem &item)
{
    Locked l(list);
    ListPool_SetData(l.pool(), id, &item);
}

int32_t first_id(WidgetHandle list)
{
    Locked l(list);
    return l.pool()->head;
}

int32_t next_id(WidgetHandle list, int32_t id)
{
    Locked l(list);
    return ListPool_Next(l.pool(), id);
}

int32_t prev_id(WidgetHandle list, int32_t id)
{
    Locked l(list);
    return ListPool_Prev(l.pool(), id);
}

// Clears the handles in the caller's copy. A record still in the store keeps the old values, so
// the caller must delete that record or store the copy over it.
void free_item_parts(ListBoxItem *item)
{
    Heap_FreeHandleAndBlock(item->text);
    Heap_FreeHandleAndBlock(item->line_table);
    item->text = nullptr;
    item->line_table = nullptr;
}

int32_t look_value(WidgetHandle list, int which)
{
    Locked l(list);
    return l.system()->look[which];
}

}  // namespace

ListBoxData ListBox_Data(WidgetHandle list)
{
    Locked l(list);
    return *l.d;
}

int ListBox_InitItems(WidgetHandle list)
{
    Locked l(list);
    return ListPool_Init(l.pool(), (int32_t)sizeof(ListLinks), (int32_t)sizeof(ListBoxItem));
}

// The text and line table belong to the item, so they go before the record that holds their
// handles. Deleting the head until no head is left empties the store, and the page table is given
// up last because the records live in its pages.
void ListBox_FreeItems(WidgetHandle list)
{
    while (int32_t id = first_id(list)) {
        ListBoxItem item = get_item(list, id);
        free_item_parts(&item);
        Locked l(list);
        ListPool_Delete(l.pool(), id);
    }
    Locked l(list);
    if (l.pool()->pages.table) {
        HandleArray_FreeAll(&l.pool()->pages);
        Heap_Free(l.pool()->pages.table);
        // With the pointer cleared, a second call finds an empty table and skips this block.
        l.pool()->pages.table = nullptr;
    }
}

int32_t ListBox_ItemCount(WidgetHandle list)
{
    Locked l(list);
    return l.pool()->count;
}

// The limit is written even when folding is off, so the return value decides whether it applies.
// When folding is on, the limit is the largest number of lines an item may take.
int ListBox_Folding(WidgetHandle list, int32_t *limit)
{
    int32_t value = look_value(list, LOOK_FOLDING_LIMIT);
    if (limit)
        *limit = value;
    return value >= FOLDING_MIN_LIMIT;
}

// Item flags that key movement passes over, as set by the look. With both settings at zero or
// below the mask is 0, and find_selectable then accepts the very next item.
uint32_t ListBox_SkipMask(WidgetHandle list)
{
    return (look_value(list, LOOK_SKIP_GROUP_LABELS) > 0 ? ITEM_GROUP_LABEL : 0) |
           (look_value(list, LOOK_SKIP_DISABLED) > 0 ? ITEM_DISABLED : 0);
}

// ---- Lookups

int32_t ListBox_ItemAt(WidgetHandle list, int32_t index)
{
    // An index outside the list at either end gives 0, the id that stands for no item. Callers
    // such as ListBox_SetItemText and ListBox_ToggleIndex rely on this as their range check.
    if (index < 0)
        return 0;
    Locked l(list);
    return index < l.pool()->count ? ListPool_At(l.pool(), index) : 0;
}

int32_t ListBox_IndexOfItem(WidgetHandle list, int32_t id)
{
    int32_t index = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), index++)
        if (at == id)
            return index;
    return -1;
}

ListBoxItem ListBox_Item(WidgetHandle list, int32_t id) { return get_item(list, id); }

int32_t ListBox_NextItem(WidgetHandle list, int32_t id) { return next_id(list, id); }
int32_t ListBox_PrevItem(WidgetHandle list, int32_t id) { return prev_id(list, id); }

int32_t ListBox_LastItem(WidgetHandle list)
{
    Locked l(list);
    return ListPool_Last(l.pool());
}

// Turns an option number, which leaves group labels out, into a place among all items. For label,
// A, label, B, option 1 is B at index 3. The outputs stay untouched when there is no such option.
int ListBox_FindOption(WidgetHandle list, int32_t option_index, int32_t *index, int32_t *id)
{
    int32_t options = 0, at_index = 0;
    if (option_index < 0)
        return 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), at_index++) {
        if (get_item(list, at).flags & ITEM_GROUP_LABEL)
            continue;
        // The counter is compared before it goes up, so the first option is number 0.
        if (options++ == option_index) {
            if (index)
                *index = at_index;
            if (id)
                *id = at;
            return 1;
        }
    }
    return 0;
}

// The reverse of ListBox_FindOption. In label, A, label, B, index 3 gives option 1, while index 2
// is a label and returns 0 without writing the output.
int ListBox_OptionIndexAt(WidgetHandle list, int32_t index, int32_t *option_index)
{
    int32_t options = 0, at_index = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), at_index++) {
        int label = (get_item(list, at).flags & ITEM_GROUP_LABEL) != 0;
        if (at_index == index) {
            if (!label && option_index)
                *option_index = options;
            return !label;
        }
        options += !label;
    }
    return 0;
}

int ListBox_FindGroup(WidgetHandle list, intptr_t handle, int32_t *index)
{
    int32_t at_index = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), at_index++) {
        ListBoxItem item = get_item(list, at);
        // The flag test keeps the match to the label itself, whose handle is its own item id as
        // set in add_item.
        if ((item.flags & ITEM_GROUP_LABEL) && item.group_handle == handle) {
            if (index)
                *index = at_index;
            return 1;
        }
    }
    return 0;
}

int32_t ListBox_ItemHeight(const ListBoxItem &item)
{
    // The product is taken in 64 bits, so many lines of a tall font saturate instead of
    // overflowing.
    return Control_SaturateExtent((int64_t)item.lines * item.line_height);
}

// A row is one text line when folding is on and one item when it is off. With folded items of 2, 1
// and 3 lines, the third has 3 rows before it. An id that is not in the list counts all rows.
int32_t ListBox_RowsBefore(WidgetHandle list, int32_t id)
{
    int64_t rows = 0;
    int folding = ListBox_Folding(list, nullptr);
    for (int32_t at = first_id(list); at && at != id; at = next_id(list, at))
        rows += folding ? get_item(list, at).lines : 1;
    return Control_SaturateExtent(rows);
}

int32_t ListBox_ItemAtRow(WidgetHandle list, int32_t row)
{
    int64_t rows = 0;
    int32_t index = 0;
    int folding = ListBox_Folding(list, nullptr);
    for (int32_t at = first_id(list); at; at = next_id(list, at), index++) {
        rows += folding ? get_item(list, at).lines : 1;
        // Finds the item whose rows cover the given one. With 2, 1 and 3 lines, row 2 is not below
        // the running sum 2 but is below 3, so the answer is index 1. A row past the end gives the
        // item count, which is no valid index.
        if (rows > row)
            return index;
    }
    return index;
}

int32_t ListBox_RowCount(WidgetHandle list)
{
    if (!ListBox_Folding(list, nullptr))
        return ListBox_ItemCount(list);
    // No item has id 0, so the walk runs to the end and sums the lines of the whole list.
    return ListBox_RowsBefore(list, 0);
}

// The search begins beside the given item and does not test that item itself. The step count
// includes skipped items, so the starting index plus or minus it is the index found. With one
// disabled item passed over, steps is 2. Without a hit the outputs keep their values.
static int find_selectable(WidgetHandle list, int32_t id, int forward, int32_t *steps, int32_t *found)
{
    uint32_t skip = ListBox_SkipMask(list);
    int32_t taken = 0;
    for (int32_t at = id; (at = forward ? next_id(list, at) : prev_id(list, at)) != 0;) {
        taken++;
        if (!(get_item(list, at).flags & skip)) {
            if (steps)
                *steps = taken;
            if (found)
                *found = at;
            return 1;
        }
    }
    return 0;
}

int ListBox_NextSelectable(WidgetHandle list, int32_t id, int32_t *steps, int32_t *found)
{
    return find_selectable(list, id, 1, steps, found);
}

int ListBox_PrevSelectable(WidgetHandle list, int32_t id, int32_t *steps, int32_t *found)
{
    return find_selectable(list, id, 0, steps, found);
}

// ---- Measures

int32_t ListBox_MeasureItemWidth(WidgetHandle list, int32_t id)
{
    ListBoxItem item = get_item(list, id);
    ListBoxData d = ListBox_Data(list);
    int64_t width = 0;
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(list, &view);
    // Without a font, text or display the text counts as 0 wide, and the item still gets its
    // padding and extras.
    if (item.font && item.text && display && display->measure_text) {
        const char *text = (const char *)Heap_Lock(item.text);
        int32_t measured = display->measure_text(view, item.font, text, Str_Length(text), (uint32_t)d.charset);
        Heap_Unlock(item.text);
        width = measured > 0 ? measured : 0;
    }
    width += ITEM_PADDING;
    if (item.flags & ITEM_GROUPED_OPTION)
        width += ITEM_GROUP_INDENT;
    if (item.flags & ITEM_GROUP_LABEL)
        width += ITEM_LABEL_EXTRA;
    return Control_SaturateExtent(width);
}

// Height of a single line including padding. ListBox_ItemHeight multiplies it by the number of
// lines, so the padding counts once per line.
int32_t ListBox_MeasureItemHeight(WidgetHandle list, int32_t id)
{
    return Control_SaturateExtent((int64_t)PressWidget_LineHeight(list, get_item(list, id).font) + ITEM_PADDING);
}

// Walks the whole list, which is needed when the widest item may have gone or shrunk. Additions
// can do with the comparison in add_item.
void ListBox_UpdateWidest(WidgetHandle list)
{
    int32_t widest = 0;
    int any = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at)) {
        int32_t width = get_item(list, at).width;
        widest = !any || width > widest ? width : widest;
        any = 1;
    }
    Locked l(list);
    // An empty list gets a fixed width here, and add_item replaces it with the first item's real
    // width.
    l.d->widest = any ? widest : LIST_EMPTY_WIDEST;
}

void ListBox_UpdateTallest(WidgetHandle list)
{
    int32_t tallest = 0;
    int any = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at)) {
        int32_t height = ListBox_ItemHeight(get_item(list, at));
        tallest = !any || height > tallest ? height : tallest;
        any = 1;
    }
    Locked l(list);
    l.d->tallest = any ? tallest : LIST_EMPTY_TALLEST;
}

// Both measures read the item from the store by id, so a new font or text has to be stored before
// this runs.
static void measure_item(WidgetHandle list, int32_t id)
{
    int32_t width = ListBox_MeasureItemWidth(list, id);
    int32_t line_height = ListBox_MeasureItemHeight(list, id);
    ListBoxItem item = get_item(list, id);
    item.width = width;
    item.line_height = line_height;
    put_item(list, id, item);
}

// The list keeps the font as well as the items. Since any item may have grown or shrunk, both
// maxima are found again after the loop.
int ListBox_SetFont(WidgetHandle list, DisplayFont font)
{
    {
        Locked l(list);
        l.d->font = font;
    }
    for (int32_t at = first_id(list); at; at = next_id(list, at)) {
        ListBoxItem item = get_item(list, at);
        item.font = font;
        put_item(list, at, item);
        measure_item(list, at);
    }
    ListBox_UpdateWidest(list);
    ListBox_UpdateTallest(list);
    return 1;
}

// The index counts group labels too. Null bytes or a length of zero or less store an empty string.
int ListBox_SetItemText(WidgetHandle list, int32_t index, const char *bytes, int32_t length)
{
    int32_t id = ListBox_ItemAt(list, index);
    if (!id)
        return 0;
    ListBoxItem item = get_item(list, id);
    Heap_FreeHandleAndBlock(item.text);
    item.text = HStr_Create(bytes ? bytes : "", bytes && length > 0 ? length : 0);
    int stored = item.text != nullptr;
    if (!stored)
        item.text = nullptr;
    // Stored even when the new string could not be made, because the record still holds the handle
    // just freed. The item then has no text, measures as empty and is left alone by
    // ListBox_FoldItem, and the caller gets 0.
    put_item(list, id, item);
    measure_item(list, id);
    ListBox_UpdateWidest(list);
    ListBox_UpdateTallest(list);
    return stored;
}

// ---- Folding

// Lays the text out in lines of at most `wrap` pixels into the item's line
// table, growing it in steps; at most `limit` lines. When the table cannot
// grow the lines laid out so far stay (the next layout tries again).
// The number of lines made, 0 when a line took no character.
static int32_t fold_lines(WidgetHandle list, ListBoxItem *item, int32_t wrap, int32_t limit, int32_t charset)
{
    DisplayView view = nullptr;
    DisplayRecord *display = PressWidget_Display(list, &view);
    const char *text = (const char *)Heap_Lock(item->text);
    int32_t length = Str_Length(text), at = 0, lines = 0;
    // Empty text still enters once, takes no character and so ends with 0 lines. Text left over
    // when the limit is reached gets no entry in the table.
    while (lines < limit && (lines == 0 || at < length)) {
        // Capacity counts steps of ITEM_LINE_STEP entries, not single lines. At capacity 1 the
        // table grows just before the line with index ITEM_LINE_STEP is written. The resize comes
        // before the table is locked, so no pointer into the old block is in use.
        if ((uint32_t)lines >= item->capacity * ITEM_LINE_STEP) {
            int64_t bytes = (int64_t)(item->capacity + 1) * ITEM_LINE_STEP * (int64_t)sizeof(ItemLine);
            if (!Heap_ResizeHandle(item->line_table, bytes))
                break;
            item->capacity++;
        }
        int32_t start = at;
        int64_t used = 0;
        while (at < length) {
            // Steps by whole characters of the charset, so a multi-byte character is not split
            // between two lines.
            int32_t step = Charset_CharLength(text + at, length - at, charset);
            if (step <= 0 || step > length - at)
                break;
            // Without a display or font each character counts as 0 wide, which puts all the text
            // on one line.
            int32_t width = display && display->measure_text && item->font
                                ? display->measure_text(view, item->font, text + at, step, (uint32_t)charset)
                                : 0;
            // An exact fit still belongs to the line. With a wrap of 30 and five single-byte
            // characters of 12, two fill 24 and a third would reach 36, so the lines are (0, 2),
            // (2, 2) and (4, 1) as start and length.
            if (used + (width > 0 ? width : 0) > wrap)
                break;
            used += width > 0 ? width : 0;
            at += step;
        }
        // A character wider than the wrap would keep the loop in one place for ever. Giving up
        // drops the lines made so far as well, and ListBox_FoldItem then falls back to one empty
        // line.
        if (at == start) {
            lines = 0;
            break;
        }
        auto *table = (ItemLine *)Heap_Lock(item->line_table);
        table[lines] = {(uint32_t)start, (uint32_t)(at - start)};
        Heap_Unlock(item->line_table);
        lines++;
    }
    Heap_Unlock(item->text);
    return lines;
}

void ListBox_FoldItem(WidgetHandle list, int32_t id, int32_t width)
{
    int32_t limit = 0;
    if (!id || !ListBox_Folding(list, &limit))
        return;
    ListBoxItem item = get_item(list, id);
    if (!item.line_table || !item.text)
        return;
    // A grouped option is drawn indented, so it has that much less width for its text. A width
    // smaller than the indent becomes 0.
    int64_t wrap = (int64_t)width - ((item.flags & ITEM_GROUPED_OPTION) ? ITEM_GROUP_INDENT : 0);
    int32_t lines = fold_lines(list, &item, (int32_t)(wrap < 0 ? 0 : wrap), limit, ListBox_Data(list).charset);
    if (lines == 0) {
        auto *table = (ItemLine *)Heap_Lock(item.line_table);
        table[0] = {0, 0};
        Heap_Unlock(item.line_table);
    }
    // An item has at least one line, even with empty text. ListBox_RowsBefore and
    // ListBox_ItemAtRow need this, as an item of no lines would have no row of its own. The store
    // below also keeps the capacity that fold_lines may have raised in this copy.
    item.lines = lines > 0 ? lines : 1;
    put_item(list, id, item);
}

void ListBox_FoldAll(WidgetHandle list, int32_t width)
{
    if (!ListBox_Folding(list, nullptr))
        return;
    for (int32_t at = first_id(list); at; at = next_id(list, at))
        ListBox_FoldItem(list, at, width);
}

// ---- Insertion and removal

// The item a new one goes before (0: appended) and the new item's place.
static int32_t insert_position(WidgetHandle list, const OptionPosition *position, int32_t *index)
{
    int32_t count = ListBox_ItemCount(list);
    *index = count;
    if (!count || !position)
        return 0;
    // A group control takes precedence over the next control. With neither a group control nor the
    // inside mark the item is appended.
    int by_group = position->group_control != nullptr;
    if (!by_group && !position->inside)
        return 0;
    int32_t at_index = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), at_index++) {
        ListBoxItem item = get_item(list, at);
        // Zero handles are left out because ordinary options carry 0 there and would match a
        // position without a handle. When nothing matches, the index stays at the count and the
        // item is appended.
        if (by_group ? (item.group_handle != 0 && item.group_handle == position->group_handle)
                     : (item.control == position->next_control)) {
            *index = at_index;
            return at;
        }
    }
    return 0;
}

// Whether the list holds a disabled group label with the handle.
static int group_disabled(WidgetHandle list, intptr_t handle)
{
    if (!handle)
        return 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at)) {
        ListBoxItem item = get_item(list, at);
        if ((item.flags & ITEM_GROUP_LABEL) && item.group_handle == handle)
            return (item.flags & ITEM_DISABLED) != 0;
    }
    return 0;
}

// A new item from the description (not in the store yet). 1, or 0 with
// nothing left behind.
static int build_item(WidgetHandle list, const ControlDescription *description, uint32_t kind, int is_group,
                      ListBoxItem *item, int *select)
{
    const intptr_t *words = description->words;
    ListBoxData d = ListBox_Data(list);
    auto source = (HandleString)(is_group && words[DESCRIBE_LABEL] ? words[DESCRIBE_LABEL]
                                                                         : words[DESCRIBE_OPTION_TEXT]);
    *item = ListBoxItem{};
    // A description without text gives an empty string, so a null handle here can only mean that
    // the allocation failed.
    item->text = source ? HStr_Duplicate(source) : HStr_Create("", 0);
    item->line_table = Heap_AllocHandle((int64_t)ITEM_LINE_STEP * (int64_t)sizeof(ItemLine), 1);
    if (!item->text || !item->line_table) {
        free_item_parts(item);
        return 0;
    }
    item->flags = kind;
    // An option added to a disabled group is disabled too, whatever its own description says.
    int disabled = words[DESCRIBE_DISABLED] != 0 || group_disabled(list, words[DESCRIBE_GROUP_HANDLE]);
    *select = 0;
    // A multiple list can carry the selection in the new item's flag. A single list has to go
    // through ListBox_SelectSingle, which needs an id, so the wish is only reported and carried
    // out after insertion.
    if (d.state & LIST_MULTIPLE) {
        if (words[DESCRIBE_SELECTED] && !is_group)
            item->flags |= ITEM_SELECTED;
    } else if (!is_group) {
        *select = words[DESCRIBE_SELECTED] != 0 || (!disabled && ListBox_SelectedIndex(list) < 0);
    }
    if (disabled)
        item->flags |= ITEM_DISABLED;
    item->font = (DisplayFont)words[DESCRIBE_FONT];
    item->control = (void *)words[DESCRIBE_CONTROL];
    item->lines = 1;
    // One step, matching the ITEM_LINE_STEP entries allocated above. The two must agree, or
    // fold_lines would write past the table.
    item->capacity = 1;
    return 1;
}

// Builds, inserts and measures an item. Its id, or 0 with nothing changed.
static int32_t add_item(WidgetHandle list, const ControlDescription *description, const OptionPosition *position,
                        int is_group, int *select, int32_t *index)
{
    uint32_t kind = is_group ? ITEM_GROUP_LABEL : description->words[DESCRIBE_GROUP_HANDLE] ? ITEM_GROUPED_OPTION : ITEM_OPTION;
    int32_t before = insert_position(list, position, index);
    ListBoxItem item;
    if (!build_item(list, description, kind, is_group, &item, select))
        return 0;
    int32_t id;
    {
        Locked l(list);
        id = ListPool_AddBefore(l.pool(), before, &item);
    }
    // Until the pool has taken the record, this copy is the sole owner of the text and line table,
    // so they are freed here.
    if (!id) {
        free_item_parts(&item);
        return 0;
    }
    // A label's group handle is its own id, which is known only after insertion, hence the second
    // store. Options added later name their group by this value.
    if (is_group) {
        item.group_handle = id;
        put_item(list, id, item);
    }
    measure_item(list, id);
    item = get_item(list, id);
    Locked l(list);
    // The first item sets both maxima even if it is smaller than the values used for an empty
    // list. A new item has one line, so its line height is its full height.
    int only = l.pool()->count == 1;
    if (only || item.width > l.d->widest)
        l.d->widest = item.width;
    if (only || item.line_height > l.d->tallest)
        l.d->tallest = item.line_height;
    return id;
}

// The order matters: the option must be in the store to be selected, the current row then follows
// the selection, and the text is folded last to the content width read after the bar update. The
// selection made here sends no change event.
int ListBox_AddOption(WidgetHandle list, const ControlDescription *description, const OptionPosition *position,
                      int *out_select, int32_t *out_index)
{
    int select = 0;
    int32_t index = 0;
    int32_t id = add_item(list, description, position, 0, &select, &index);
    if (!id)
        return 0;
    ListBoxData d = ListBox_Data(list);
    if (!(d.state & LIST_MULTIPLE) && select)
        ListBox_SelectSingle(list, id, 1, 0);
    ListBox_ResetCursor(list);
    int32_t selected = ListBox_SelectedIndex(list);
    // Scrolling is held back only for a popup list that is not open.
    int scroll = !((d.state & LIST_POPUP) && !(d.state & LIST_OPEN));
    if (selected >= 0)
        ListBox_MoveCursor(list, selected, 1, 0, 1, scroll);
    ListBox_UpdateScrollBar(list);
    if (out_select)
        *out_select = select;
    if (out_index)
        *out_index = index;
    int32_t width = 0, height = 0;
    ListBox_ContentSize(list, &width, &height);
    ListBox_FoldItem(list, id, width);
    return 1;
}

// Labels take no part in the selection, but inserting one can shift the selected item's index, so
// the current row is set again. The handle given out is the label's item id.
int ListBox_AddGroup(WidgetHandle list, const ControlDescription *description, const OptionPosition *position,
                     intptr_t *out_handle)
{
    int select = 0;
    int32_t index = 0;
    int32_t id = add_item(list, description, position, 1, &select, &index);
    if (!id)
        return 0;
    ListBox_ResetCursor(list);
    int32_t selected = ListBox_SelectedIndex(list);
    ListBoxData d = ListBox_Data(list);
    if (selected >= 0)
        ListBox_MoveCursor(list, selected, 1, 0, 1, !((d.state & LIST_POPUP) && !(d.state & LIST_OPEN)));
    ListBox_UpdateScrollBar(list);
    if (out_handle)
        *out_handle = id;
    return 1;
}

// Removes the item showing the control; the measures and the bar are
// updated in every case.
static int remove_item(WidgetHandle list, void *control, int32_t given_index, int is_group)
{
    int32_t found = 0, found_index = 0, at_index = 0;
    // A null control matches nothing, yet the update at the end still runs. The kind must match as
    // well as the control, so an option is not taken for a label.
    for (int32_t at = first_id(list); at && control; at = next_id(list, at), at_index++) {
        ListBoxItem item = get_item(list, at);
        if (item.control == control && ((item.flags & ITEM_GROUP_LABEL) != 0) == is_group) {
            found = at;
            found_index = at_index;
            break;
        }
    }
    int32_t removed_width = 0, removed_height = 0;
    if (found) {
        // The sizes are read before the item goes, as they decide later whether the maxima must be
        // found again.
        ListBoxItem item = get_item(list, found);
        removed_width = item.width;
        removed_height = ListBox_ItemHeight(item);
        free_item_parts(&item);
        int32_t count;
        {
            Locked l(list);
            // Ids of the removed item must not stay behind in the list data. A popup also notes
            // that it needs a new selection, while a plain list is left with none.
            if (l.d->selected == found) {
                l.d->selected = 0;
                if (l.d->state & LIST_POPUP)
                    l.d->state |= LIST_RESELECT;
            }
            if (l.d->current == found)
                l.d->current = 0;
            ListPool_Delete(l.pool(), found);
            count = l.pool()->count;
            if (is_group && l.d->current_index > count - 1)
                l.d->current_index = count - 1;
        }
        // For a group the index comes from the walk above; for an option the caller's index is
        // used.
        int32_t index = is_group ? found_index : given_index;
        ListBoxData d = ListBox_Data(list);
        int32_t current = d.current_index;
        // Keeps the current row on the same item when something above it goes. With current row 3,
        // removing index 1 gives 2 and removing index 5 leaves 3. Removing index 0 while on row 0
        // stays at 0, and an emptied list gives -1.
        if (index <= current)
            current = current - 1 < 0 ? 0 : current - 1;
        if (count == 0)
            current = -1;
        ListBox_MoveCursor(list, current, 1, 0, 1, 0);
        // Without a selectable item from there on the row stays where it
        // was, which may now be past the end or name the removed item.
        d = ListBox_Data(list);
        if (d.current_index >= count || (d.current_index >= 0 && !d.current)) {
            // For an emptied list a leftover row of 0 becomes -1, and ListBox_ItemAt turns that
            // into id 0, so index and id both say there is no current item.
            int32_t last = d.current_index < count ? d.current_index : count - 1;
            int32_t id = ListBox_ItemAt(list, last);
            Locked l(list);
            l.d->current_index = last;
            l.d->current = id;
        }
        // The view starts again at the first item; a first row left
        // behind would name rows the list may no longer have.
        Locked l(list);
        l.d->first_index = 0;
        l.d->first = l.pool()->head;
        l.d->first_row = 0;
    }
    // Read again because the removal above may have set the reselect bit and moved the current
    // row.
    ListBoxData d = ListBox_Data(list);
    if (found && (d.state & LIST_RESELECT)) {
        ListBox_SetState(list, LIST_RESELECT, 0);
        int32_t first = ListBox_SelectFirst(list);
        // A negative index means that only labels and disabled options are left, so there is no
        // row to move to.
        if (first >= 0)
            ListBox_MoveCursor(list, first, 1, 0, 1, 1);
        else
            ListBox_ResetCursor(list);
    }
    // Only an item that reached the maximum can lower it by leaving. With a widest of 120,
    // removing an item of 80 needs no walk, while removing one of 120 does.
    if (found && removed_width >= d.widest)
        ListBox_UpdateWidest(list);
    if (found && removed_height >= d.tallest)
        ListBox_UpdateTallest(list);
    if (ListBox_ItemCount(list) == 0) {
        Locked l(list);
        l.d->widest = LIST_EMPTY_WIDEST;
        l.d->tallest = LIST_EMPTY_TALLEST;
    }
    ListBox_UpdateScrollBar(list);
    return 1;
}

int ListBox_RemoveOption(WidgetHandle list, void *control, int32_t index)
{
    return remove_item(list, control, index, 0);
}

// Takes out the label alone; the group's options stay in the list. The label is found by its
// control, and remove_item ignores the index passed for a group.
int ListBox_RemoveGroup(WidgetHandle list, void *control, intptr_t)
{
    return remove_item(list, control, 0, 1);
}

// ---- Selection

void ListBox_SetItemFlag(WidgetHandle list, int32_t id, uint32_t flag, int on)
{
    ListBoxItem item = get_item(list, id);
    item.flags = on ? item.flags | flag : item.flags & ~flag;
    put_item(list, id, item);
}

// Keeps the selected id and the items' flags in step for a single list: the old item loses its
// flag before the new one becomes the selected item. Id 0 changes nothing.
int ListBox_SelectSingle(WidgetHandle list, int32_t id, int on, int notify)
{
    if (!id)
        return on;
    if (on) {
        int32_t old = ListBox_Data(list).selected;
        if (old && old != id)
            ListBox_SetItemFlag(list, old, ITEM_SELECTED, 0);
        ListBox_SetItemFlag(list, id, ITEM_SELECTED, 1);
        {
            Locked l(list);
            l.d->selected = id;
        }
        // Sent after the flag and the selected id are stored, so a handler that reads the list
        // sees the new selection. Clearing a selection sends no event, even when notify is set.
        if (notify)
            ListBox_NotifyChange(list, id);
    } else {
        ListBox_SetItemFlag(list, id, ITEM_SELECTED, 0);
        Locked l(list);
        if (l.d->selected == id)
            l.d->selected = 0;
    }
    return on;
}

int ListBox_SetSelected(WidgetHandle list, int32_t id, int on, int notify)
{
    if (!(ListBox_Data(list).state & LIST_MULTIPLE))
        return ListBox_SelectSingle(list, id, on, notify);
    // In a multiple list the flags alone hold the selection, and other items keep theirs. Here a
    // notification goes out for clearing as well as for setting.
    ListBox_SetItemFlag(list, id, ITEM_SELECTED, on);
    if (notify)
        ListBox_NotifyChange(list, id);
    return on;
}

int ListBox_ToggleIndex(WidgetHandle list, int32_t index)
{
    int32_t id = ListBox_ItemAt(list, index);
    if (!id)
        return 0;
    ListBoxItem item = get_item(list, id);
    // Labels and disabled options refuse the change, and the 0 tells the caller that nothing
    // happened. In a single list, toggling the selected option leaves the list without a
    // selection.
    if (item.flags & (ITEM_GROUP_LABEL | ITEM_DISABLED))
        return 0;
    ListBox_SetSelected(list, id, !(item.flags & ITEM_SELECTED), 1);
    return 1;
}

// A single list answers from its selected id, a multiple list with its first flagged item. Both
// give -1 when nothing is selected.
int32_t ListBox_SelectedIndex(WidgetHandle list)
{
    ListBoxData d = ListBox_Data(list);
    if (!(d.state & LIST_MULTIPLE))
        return d.selected ? ListBox_IndexOfItem(list, d.selected) : -1;
    int32_t index = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), index++)
        if (get_item(list, at).flags & ITEM_SELECTED)
            return index;
    return -1;
}

int32_t ListBox_SelectFirst(WidgetHandle list)
{
    {
        Locked l(list);
        // With the id cleared first, ListBox_SelectSingle sees no old item and takes no flag away.
        // The item selected before must already be gone or unflagged, as when remove_item has just
        // deleted it.
        l.d->selected = 0;
    }
    int32_t index = 0;
    for (int32_t at = first_id(list); at; at = next_id(list, at), index++) {
        if (get_item(list, at).flags & (ITEM_GROUP_LABEL | ITEM_DISABLED))
            continue;
        // Selects without a change event in either mode and returns the index so the caller can
        // move the current row there.
        if (ListBox_Data(list).state & LIST_MULTIPLE)
            ListBox_SetItemFlag(list, at, ITEM_SELECTED, 1);
        else
            ListBox_SelectSingle(list, at, 1, 0);
        return index;
    }
    return -1;
}
