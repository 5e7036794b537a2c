// list_options.h: the rows of a list box (widget class 10) and of the
// popup list of a drop-down select (class 11).
//
// A list keeps its options and option-group labels as a chain of
// ListBoxItem records in a ListPool inside its class data, in display
// order. The form layer adds and removes them through the display's option
// operations; this store measures them, folds long texts into several
// lines when the host's folding limit allows, finds them by index, option
// index, control or group handle, and keeps the selection flags.
#pragma once

#include <cstdint>

#include "engine/widgets/widget_system.h"

// Item flags: exactly one kind, plus the states.
enum : uint32_t {
    ITEM_OPTION = 1, ITEM_GROUP_LABEL = 2, ITEM_GROUPED_OPTION = 4, ITEM_SELECTED = 16, ITEM_DISABLED = 32,
};
// Measures of the rows: the padding added to a text's width and line
// height, the indent of an option inside a group, the extra pixel of a
// label drawn twice, and the widest and tallest row of an empty list.
enum : int32_t {
    ITEM_PADDING = 4, ITEM_GROUP_INDENT = 10, ITEM_LABEL_EXTRA = 1, LIST_EMPTY_WIDEST = 30, LIST_EMPTY_TALLEST = 17,
};
// A folded item's line table grows in steps of this many lines.
enum : uint32_t { ITEM_LINE_STEP = 5 };
// Folding is on from this limit up.
enum : int32_t { FOLDING_MIN_LIMIT = 2 };

// Where the form layer puts a new option or group.
struct OptionPosition {
    void *group_control;    // 0 when the new item goes before no group
    intptr_t group_handle;  // that group's handle
    void *next_control;     // the option it goes before
    intptr_t next_index;    // its option index
    intptr_t inside;        // non-zero: before next_control
};

struct ItemLine {
    uint32_t start, length;   // bytes of the text
};

struct ListBoxItem {
    HandleString text;      // never 0 while the item lives
    uint32_t flags;         // ITEM_*
    DisplayFont font;
    int32_t width;
    int32_t line_height;
    void *control;          // the FormControl the item shows
    int32_t group_handle;   // a group label's own id; 0 for options
    int32_t lines;          // rows it takes; 1 unless folded
    uint32_t capacity;      // in ITEM_LINE_STEP lines
    HeapHandle line_table;  // ItemLine per line
};

// List state bits.
enum : uint32_t { LIST_OPEN = 1, LIST_MULTIPLE = 2, LIST_POPUP = 4, LIST_CLOSE_PENDING = 8, LIST_RESELECT = 16 };

// Class data of a list box. The state word comes first: the widget system
// reads its open bit.
struct ListBoxData {
    uint32_t state;          // LIST_*
    int32_t charset;         // of the texts; -1 none
    DisplayFont font;
    int32_t visible_rows;    // rows the preferred size asks for
    int32_t widest, tallest;
    int32_t selected;        // item id of a single list's selection; 0 none
    int32_t current;         // item id of the current row; 0 none
    int32_t current_index;   // -1 none
    int32_t first;           // item id of the first item shown
    int32_t first_index;
    int32_t first_row;       // scroll position in rows
    WidgetHandle bar;        // vertical scroll bar
    WidgetHandle owner;      // the drop-down of a popup list
    ListPool items;          // ListBoxItem
    int32_t kind;            // reported by describe
    uint32_t alignment;      // keyword code of the text's place
};


// ---- The store. `list` is a list box widget.

// Sets up the empty store. 1, or 0 out of memory.
int ListBox_InitItems(WidgetHandle list);
// Frees every item's text and lines and the store.
void ListBox_FreeItems(WidgetHandle list);

int32_t ListBox_ItemCount(WidgetHandle list);
// Whether folding is on, and the folding limit.
int ListBox_Folding(WidgetHandle list, int32_t *limit);
// The skip mask of keyboard movement: group labels and disabled items as
// the host's look asks.
uint32_t ListBox_SkipMask(WidgetHandle list);

// Adds an option. 1 with *out_select (the item should become selected) and
// *out_index (its place), or 0 with nothing changed.
int ListBox_AddOption(WidgetHandle list, const ControlDescription *description, const OptionPosition *position,
                      int *out_select, int32_t *out_index);
int ListBox_AddGroup(WidgetHandle list, const ControlDescription *description, const OptionPosition *position,
                     intptr_t *out_handle);
int ListBox_RemoveOption(WidgetHandle list, void *control, int32_t index);
int ListBox_RemoveGroup(WidgetHandle list, void *control, intptr_t handle);
// Replaces the text of the item at the index. 1 when stored.
int ListBox_SetItemText(WidgetHandle list, int32_t index, const char *bytes, int32_t length);
int ListBox_SetFont(WidgetHandle list, DisplayFont font);
// Folds one item, or every item, at the width.
void ListBox_FoldItem(WidgetHandle list, int32_t id, int32_t width);
void ListBox_FoldAll(WidgetHandle list, int32_t width);

// Lookups.
int32_t ListBox_ItemAt(WidgetHandle list, int32_t index);
int32_t ListBox_IndexOfItem(WidgetHandle list, int32_t id);
// The neighbours of an item in display order, and the last item; 0 none.
int32_t ListBox_NextItem(WidgetHandle list, int32_t id);
int32_t ListBox_PrevItem(WidgetHandle list, int32_t id);
int32_t ListBox_LastItem(WidgetHandle list);
ListBoxItem ListBox_Item(WidgetHandle list, int32_t id);
int ListBox_FindOption(WidgetHandle list, int32_t option_index, int32_t *index, int32_t *id);
int ListBox_OptionIndexAt(WidgetHandle list, int32_t index, int32_t *option_index);
int ListBox_FindGroup(WidgetHandle list, intptr_t handle, int32_t *index);
int32_t ListBox_RowsBefore(WidgetHandle list, int32_t id);
int32_t ListBox_ItemAtRow(WidgetHandle list, int32_t row);
int32_t ListBox_RowCount(WidgetHandle list);
int32_t ListBox_ItemHeight(const ListBoxItem &item);
// The next or previous item that the skip mask does not skip: 1 with the
// steps taken and the item, 0 at the end of the chain.
int ListBox_NextSelectable(WidgetHandle list, int32_t id, int32_t *steps, int32_t *found);
int ListBox_PrevSelectable(WidgetHandle list, int32_t id, int32_t *steps, int32_t *found);

// Sets or clears a flag of the item.
void ListBox_SetItemFlag(WidgetHandle list, int32_t id, uint32_t flag, int on);

// Selection.
int ListBox_SelectSingle(WidgetHandle list, int32_t id, int on, int notify);
int ListBox_SetSelected(WidgetHandle list, int32_t id, int on, int notify);
int ListBox_ToggleIndex(WidgetHandle list, int32_t index);
int32_t ListBox_SelectedIndex(WidgetHandle list);
int32_t ListBox_SelectFirst(WidgetHandle list);

// Measures.
int32_t ListBox_MeasureItemWidth(WidgetHandle list, int32_t id);
int32_t ListBox_MeasureItemHeight(WidgetHandle list, int32_t id);
void ListBox_UpdateWidest(WidgetHandle list);
void ListBox_UpdateTallest(WidgetHandle list);

// The list's class data read out, and one field written.
ListBoxData ListBox_Data(WidgetHandle list);
