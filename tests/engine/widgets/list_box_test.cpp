// list_box_test.cpp: list boxes and drop-down selects: the option store
// (selection on insertion, disabled options and groups, option indexes,
// removal, folding), the keys and the pen, the scroll bar, the popup's
// place and closing, preferred sizes, and plain drawing compared pixel for
// pixel with a PIL drawing of the same controls (list_box_reference.py).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/layout_view.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/display.h"
#include "engine/widgets/drop_down.h"
#include "engine/widgets/list_box.h"
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widget_events.h"
#include "engine/widgets/widget_keys.h"
#include "engine/widgets/widgets.h"
#include "support/command_output.h"
#include "support/memory_sweep.h"
#include "support/pil_drawing.h"
#include "support/raster_display.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/widget_window_fixture.h"

namespace {

// What reached the page: pointer kinds through the system's handler, keys
// and option changes through the page-input table.
std::vector<intptr_t> page_events;
std::vector<intptr_t> picks;   // the option index of every change notice

// Records the event's kind and answers 1, so pointer events count as taken by the page.
int PageTakes(WidgetHandle, const PageTarget *, void *event)
{
    page_events.push_back(((WidgetEvent *)event)->words[EVENT_KIND]);
    return 1;
}
// Does nothing with the key. It fills the table's first two slots so that they hold a callable
// function.
void KeyToPage(const PageTarget *, uint32_t, uint32_t, uint32_t, int32_t) {}
// For an option change the target's part carries the option's index, which is what ends up in
// picks.
void Pick(const PageTarget *target) { picks.push_back(target->part); }
// The slots are positional: the two key functions come first and the option-change notice is the
// eleventh. A new slot ahead of Pick in WidgetPageInput would shift it and picks would stay empty.
const WidgetPageInput recorder = {KeyToPage, KeyToPage, nullptr, nullptr, nullptr, nullptr,
                                  nullptr,   nullptr,   nullptr, nullptr, Pick};

// The handle carries its own size: size 8 gives 0x10008. FoldingWithoutMemoryKeepsWhatWasLaidOut
// subtracts 0x10000 again to get a character's width, so both places must use the same base.
DisplayFont BoxFontOf(int32_t size) { return (DisplayFont)(intptr_t)(0x10000 + size); }
constexpr int32_t FONT = 8;              // box font size: line height 8, rows 12
// With the font at 8 and rows of 12, a list of 4 rows needs 4 * 12 = 48 pixels plus a border at
// top and bottom.
constexpr int32_t ROW = FONT + ITEM_PADDING;
constexpr int32_t BAR = 10;   // scroll bar thickness

// Filled by position in the test tables, so the order of the fields matters: {"x", 0, 0, 1} is an
// unselected, enabled option of the first group.
struct Option {
    const char *text;
    int selected = 0, disabled = 0;
    int group = 0;      // 1-based index into the groups made so far, 0 none
    bool label = false; // a group label (its text)
};

class ListBoxes : public RasterWidgetTest<160> {
protected:
    // Strings handed over by handle in Add. They are kept here until ReleaseMade frees them, once
    // a handle.
    std::vector<HandleString> texts;
    // Add looks groups up by Option::group, so a test that builds a second list with groups clears
    // this first. Otherwise group 1 would still mean a label of the earlier list.
    std::vector<intptr_t> groups;      // handles of the groups added
    std::vector<void *> group_controls;
    // Counts up by one for each entry added, labels included. Tests find an entry's control by
    // counting back: right after Add the last one is next_control - 1.
    intptr_t next_control = 0x1000;

    // page_events and picks are globals that outlive a test, so they are emptied here before the
    // handlers that write to them are installed.
    void PrepareSystem() override
    {
        page_events.clear();
        picks.clear();
        system.page_target_handler = PageTakes;
        WidgetEvent_SetPageInput(&recorder);
        // The bar's thickness, as the skin sets it.
        system.classes[CLASS_LIST_BOX]->look[LIST_LOOK_BAR_THICKNESS] = BAR;
    }
    void ReleaseMade() override
    {
        for (HandleString text : texts)
            Heap_FreeHandleAndBlock(text);
    }
    HandleString Text(const char *text)
    {
        texts.push_back(HStr_Create(text, Str_Length(text)));
        return texts.back();
    }
    // A shown select of the root view: a list box, or a drop-down for size 1.
    WidgetHandle Make(int32_t size, Rect rect, int multiple = 0)
    {
        // Size 1 gives a drop-down, whose options live in a separate popup list. Other sizes give
        // a list box that holds its own options.
        WidgetHandle widget = Widget_Create(window, size == 1 ? CLASS_DROP_DOWN : CLASS_LIST_BOX);
        EXPECT_NE(nullptr, widget);
        made.push_back(widget);
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = CONTROL_SELECT;
        d.words[DESCRIBE_SIZE] = size;
        d.words[DESCRIBE_CHARSET] = CHARSET_ISO_8859_1;
        d.words[DESCRIBE_FONT] = (intptr_t)BoxFontOf(FONT);
        d.words[DESCRIBE_MULTIPLE] = multiple;
        d.words[DESCRIBE_PARENT] = (intptr_t)root;
        d.words[DESCRIBE_COLOUR] = WIDGET_COLOUR_UNSET;
        d.words[DESCRIBE_BACKGROUND] = WIDGET_COLOUR_UNSET;
        EXPECT_EQ(1, Widget_Configure(widget, &d));
        // A list box has no popup, so the second entry is null and is skipped. For a drop-down
        // both widgets get the root view as parent.
        for (WidgetHandle w : {widget, size == 1 ? DropDown_Popup(widget) : nullptr}) {
            if (!w)
                continue;
            auto *h = (Widget *)Heap_Lock(w);
            h->parent = root;
            // The popup's flags are left alone: it has to stay closed until the drop-down opens
            // it.
            if (w == widget)
                h->flags = (h->flags | WIDGET_VISIBLE) & ~WIDGET_WITH_PARENT;
            Heap_Unlock(w);
        }
        // Placing goes through the class's own move method, so a drop-down and a list box can each
        // react to it. The size follows as a property.
        methods(widget).move(widget, rect.x, rect.y);
        WidgetProperty resize = {{PROPERTY_SIZE, rect.width, rect.height}};
        EXPECT_EQ(1, Widget_SetProperty(widget, &resize));
        return widget;
    }
    // Copies the method table out, so the widget is unlocked again before the caller runs one of
    // the methods on its handle.
    static WidgetMethods methods(WidgetHandle widget)
    {
        WidgetMethods m = ((Widget *)Heap_Lock(widget))->widget_class->methods;
        Heap_Unlock(widget);
        return m;
    }
    // Adds the options in order (appended).
    void Add(WidgetHandle select, const std::vector<Option> &options)
    {
        // The ASSERTs in this loop return from Add, not from the test, so after a failure the test
        // goes on with fewer options than it listed.
        for (const Option &o : options) {
            ControlDescription d = {};
            d.words[DESCRIBE_FONT] = (intptr_t)BoxFontOf(FONT);
            d.words[DESCRIBE_CONTROL] = next_control++;
            d.words[DESCRIBE_SELECTED] = o.selected;
            d.words[DESCRIBE_DISABLED] = o.disabled;
            // The same string goes into one of two slots: the label slot for a group, the option
            // text slot for an option.
            d.words[o.label ? DESCRIBE_LABEL : DESCRIBE_OPTION_TEXT] = (intptr_t)Text(o.text);
            // Groups are numbered from 1 so that 0 can mean none. The label must therefore stand
            // before its options in the list, or groups has no such entry yet.
            if (o.group)
                d.words[DESCRIBE_GROUP_HANDLE] = groups[o.group - 1];
            OptionPosition position = {};
            if (o.label) {
                void *handle = nullptr;
                // The handle that comes back identifies the group afterwards: its options name it
                // as their group, and removal and the label property take it too. The control is
                // kept beside it because removal needs both.
                ASSERT_EQ(1, Display_DefaultAddOptionGroup(select, &d, &position, &handle));
                groups.push_back((intptr_t)handle);
                group_controls.push_back((void *)d.words[DESCRIBE_CONTROL]);
            } else {
                ASSERT_EQ(1, Display_DefaultAddOption(select, &d, &position));
            }
        }
    }
    // Resolves a select to the widget that holds its items: the popup of a drop-down, or the list
    // box itself. Flags, Data and Bar go through it, so they accept either kind.
    static WidgetHandle ListOf(WidgetHandle select)
    {
        Widget w = *(Widget *)Heap_Lock(select);
        Heap_Unlock(select);
        return w.widget_class->index == CLASS_DROP_DOWN ? DropDown_Popup(select) : select;
    }
    // Flags of every item, in order.
    static std::vector<uint32_t> Flags(WidgetHandle select)
    {
        WidgetHandle list = ListOf(select);
        std::vector<uint32_t> out;
        // Items are stored by id, not by position. ListBox_ItemAt turns the position into an id
        // and ListBox_Item reads that id's record.
        for (int32_t i = 0; i < ListBox_ItemCount(list); i++)
            out.push_back(ListBox_Item(list, ListBox_ItemAt(list, i)).flags);
        return out;
    }
    // Calls the class's handler for this kind directly and returns its answer. INPUT_NO_CHAR marks
    // a key that types no character.
    int Key(WidgetHandle widget, int32_t kind, uint32_t key)
    {
        WidgetEvent event = {{kind, (intptr_t)widget, (intptr_t)key, INPUT_NO_CHAR, 0, 0, 0, 0}};
        return methods(widget).event[kind](widget, &event);
    }
    // Returns the answer to the key down. The key up is sent as well, but its answer is dropped.
    int Press(WidgetHandle widget, uint32_t key)
    {
        int down = Key(widget, WIDGET_EVENT_KEY_DOWN, key);
        Key(widget, WIDGET_EVENT_KEY_UP, key);
        return down;
    }
    // The position is relative to the widget's own corner, not to the window, and may lie outside
    // the widget.
    int Pointer(WidgetHandle widget, int32_t kind, int32_t x, int32_t y)
    {
        WidgetEvent event = {{kind, (intptr_t)widget, x, y, 0, 0, 0, 0}};
        return methods(widget).event[kind](widget, &event);
    }
    // A snapshot by value. It does not follow later events, so tests call it again after each step
    // they check.
    static ListBoxData Data(WidgetHandle select) { return ListBox_Data(ListOf(select)); }
    // Returns the first row shown, the rows in view, the row total, and 1 if the bar is shown. A
    // list of 11 rows in 4, at the top, gives {0, 4, 11, 1}.
    static std::vector<intptr_t> Bar(WidgetHandle select)
    {
        WidgetHandle bar = Data(select).bar;
        WidgetProperty p = {{PROPERTY_SCROLL}};
        EXPECT_EQ(1, Widget_GetProperty(bar, &p));
        Widget w = *(Widget *)Heap_Lock(bar);
        Heap_Unlock(bar);
        return {p.words[1], p.words[2], p.words[3], (w.flags & WIDGET_WITH_PARENT) != 0};
    }
    // Applies a single skin value. The set mark tells this value from the zeros in the rest of the
    // struct.
    void Look(int which, int32_t value)
    {
        WidgetLook look = {};
        look.values[which] = value;
        look.set[which] = 1;
        WidgetSystem_ApplyLook(&system, &look);
    }
};

const uint32_t O = ITEM_OPTION, G = ITEM_GROUP_LABEL, I = ITEM_GROUPED_OPTION, S = ITEM_SELECTED, D = ITEM_DISABLED;

TEST_F(ListBoxes, InsertionSelectsAndDisables)
{
    // Without a mark from the page, a single list selects its first enabled option as it is added,
    // and a later marked option takes the selection over. With "a" and "b" both marked, "b" ends
    // up selected.
    struct Case {
        const char *what;
        int multiple;
        std::vector<Option> options;
        std::vector<uint32_t> flags;
        // The position among all items, labels counted, or -1 for none. With several selected it
        // is the first: "b" and "c" selected gives 1. Behind the disabled group, "z" is item 3
        // though it is the third option.
        int32_t selected;
    } cases[] = {
        {"a single list selects its first option", 0, {{"a"}, {"b"}, {"c"}}, {O | S, O, O}, 0},
        {"a later selected option takes the selection", 0, {{"a"}, {"b", 1}, {"c"}}, {O, O | S, O}, 1},
        {"the last selected wins", 0, {{"a", 1}, {"b", 1}}, {O, O | S}, 1},
        {"a disabled first option stays unselected", 0, {{"a", 0, 1}, {"b"}}, {O | D, O | S}, 1},
        {"a disabled option may be selected by the page", 0, {{"a", 1, 1}, {"b"}}, {O | S | D, O}, 0},
        {"a multiple list selects only what is marked", 1, {{"a"}, {"b", 1}, {"c", 1}}, {O, O | S, O | S}, 1},
        {"a multiple list may have no selection", 1, {{"a"}, {"b"}}, {O, O}, -1},
        {"an option in a disabled group is disabled", 0,
         {{"g", 0, 1, 0, true}, {"x", 0, 0, 1}, {"y", 0, 0, 1}, {"z"}},
         {G | D, I | D, I | D, O | S}, 3},
        {"an option of an enabled group is not", 0, {{"g", 0, 0, 0, true}, {"x", 0, 0, 1}}, {G, I | S}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The next case's group number 1 has to mean its own label, not that of an earlier list.
        groups.clear();
        WidgetHandle list = Make(4, {0, 0, 80, 4 * ROW + 4}, c.multiple);
        Add(list, c.options);
        EXPECT_EQ(c.flags, Flags(list));
        EXPECT_EQ(c.selected, ListBox_SelectedIndex(list));
        EXPECT_TRUE(picks.empty()) << "insertion notifies nothing";
    }
}

TEST_F(ListBoxes, OptionIndexesSkipLabels)
{
    WidgetHandle list = Make(5, {0, 0, 80, 5 * ROW + 4});
    Add(list, {{"a"}, {"G", 0, 0, 0, true}, {"b", 0, 0, 1}, {"c", 0, 0, 1}, {"H", 0, 0, 0, true}, {"d", 0, 0, 2}});
    struct Case {
        // The option index counts options alone, and the item index counts labels too. With labels
        // at items 1 and 4, options 0 to 3 sit at items 0, 2, 3 and 5.
        int32_t option, index;
    } cases[] = {{0, 0}, {1, 2}, {2, 3}, {3, 5}};
    for (const Case &c : cases) {
        // Starting from -1, a lookup that succeeds without writing its result fails the
        // comparison.
        int32_t index = -1, back = -1;
        ASSERT_TRUE(ListBox_FindOption(list, c.option, &index, nullptr));
        EXPECT_EQ(c.index, index);
        ASSERT_TRUE(ListBox_OptionIndexAt(list, index, &back));
        EXPECT_EQ(c.option, back);
    }
    // There are four options, so 4 is the first index past the end. Both lookups accept null for
    // results the caller doesn't want.
    EXPECT_FALSE(ListBox_FindOption(list, 4, nullptr, nullptr));
    EXPECT_FALSE(ListBox_OptionIndexAt(list, 1, nullptr)) << "a label has no option index";
    // The page selects and reads by option index; a label's text by its handle.
    WidgetProperty select = {{LIST_PROPERTY_OPTION_SELECTED, 1, 2}};
    EXPECT_EQ(1, Widget_SetProperty(list, &select));
    EXPECT_EQ(3, ListBox_SelectedIndex(list));
    WidgetProperty ask = {{LIST_PROPERTY_OPTION_SELECTED, 0, 2}};
    ASSERT_EQ(1, Widget_GetProperty(list, &ask));
    EXPECT_EQ(1, ask.words[1]);
    // There is no option 9, so the read answers 0 instead of giving a state.
    WidgetProperty missing = {{LIST_PROPERTY_OPTION_SELECTED, 0, 9}};
    EXPECT_EQ(0, Widget_GetProperty(list, &missing));
    // The group's handle goes in the fourth word and a string handle comes back in the second. The
    // string belongs to the caller, who frees it below.
    WidgetProperty label = {{LIST_PROPERTY_GROUP_LABEL, 0, 0, groups[1]}};
    ASSERT_EQ(1, Widget_GetProperty(list, &label));
    auto copy = (HandleString)label.words[1];
    EXPECT_STREQ("H", (const char *)Heap_Lock(copy));
    Heap_Unlock(copy);
    Heap_FreeHandleAndBlock(copy);
    // Selecting through the property is the page's own doing, so it sends no change notice.
    EXPECT_TRUE(picks.empty());
}

TEST_F(ListBoxes, RemovalKeepsMeasuresAndAPopupsSelection)
{
    // Removing the widest item shrinks the widest row; the last one leaves
    // the empty list's measures.
    WidgetHandle list = Make(3, {0, 0, 100, 3 * ROW + 4});
    Add(list, {{"ab"}, {"abcdef"}, {"abc"}});
    // Six characters of 8 pixels plus the padding of 4 give 52. Once "abcdef" is gone, "abc" is
    // the widest at 28.
    EXPECT_EQ(6 * FONT + ITEM_PADDING, Data(list).widest);
    // Three options were added, so "ab", "abcdef" and "abc" have the controls next_control - 3, -
    // 2 and - 1.
    EXPECT_EQ(1, Display_DefaultRemoveOption(list, (DisplayView)(next_control - 2), 1));
    EXPECT_EQ(3 * FONT + ITEM_PADDING, Data(list).widest);
    EXPECT_EQ(1, Display_DefaultRemoveOption(list, (DisplayView)(next_control - 3), 0));
    // The index is 0 again because "abc" moved up when "ab" was removed.
    EXPECT_EQ(1, Display_DefaultRemoveOption(list, (DisplayView)(next_control - 1), 0));
    EXPECT_EQ(LIST_EMPTY_WIDEST, Data(list).widest);
    EXPECT_EQ(LIST_EMPTY_TALLEST, Data(list).tallest);
    EXPECT_EQ(1, Display_DefaultRemoveOption(list, (DisplayView)0x77, 0)) << "an unknown control changes nothing";

    // A popup that loses its selected option selects its first selectable.
    WidgetHandle drop = Make(1, {0, 0, 60, ROW + 4});
    // "a" is disabled, so when the selected "c" is removed the selection passes over "a" and lands
    // on "b" at index 1.
    Add(drop, {{"a", 0, 1}, {"b"}, {"c", 1}});
    EXPECT_EQ(2, ListBox_SelectedIndex(ListOf(drop)));
    EXPECT_EQ(1, Display_DefaultRemoveOption(drop, (DisplayView)(next_control - 1), 2));
    EXPECT_EQ(1, ListBox_SelectedIndex(ListOf(drop)));
    EXPECT_EQ(1, Data(drop).current_index);

    // Removing the current last item when nothing selectable follows the
    // row it steps back to leaves the row inside the list.
    WidgetHandle tail = Make(3, {0, 0, 100, 3 * ROW + 4});
    Add(tail, {{"a"}, {"b", 0, 1}, {"c"}});
    // The list must be open before the End key can move its current row.
    methods(tail).activate(tail);
    Key(tail, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_END);
    ASSERT_EQ(2, Data(tail).current_index);
    EXPECT_EQ(1, Display_DefaultRemoveOption(tail, (DisplayView)(next_control - 1), 2));
    EXPECT_EQ(2, ListBox_ItemCount(tail));
    // The row steps back to "b" although it is disabled: staying inside the two remaining items
    // matters more here than standing on a selectable one.
    EXPECT_EQ(1, Data(tail).current_index);
    // The current row is held both as an index and as an item id. After a removal the two must
    // still name the same item.
    EXPECT_EQ(ListBox_ItemAt(tail, 1), Data(tail).current);

    // Removing a group removes only its label.
    WidgetHandle grouped = Make(4, {0, 0, 100, 4 * ROW + 4});
    groups.clear();
    group_controls.clear();
    Add(grouped, {{"G", 0, 0, 0, true}, {"x", 0, 0, 1}});
    EXPECT_EQ(1, Display_DefaultRemoveOptionGroup(grouped, (DisplayView)group_controls[0], (void *)groups[0]));
    // "x" keeps its grouped-option flag and its selection after the label has gone.
    EXPECT_EQ((std::vector<uint32_t>{I | S}), Flags(grouped));
}

TEST_F(ListBoxes, FoldingKeepsAtMostTheLimit)
{
    struct Case {
        int32_t limit;
        const char *text;
        // Make is given this width plus both borders, so the text gets exactly this much. At 4 *
        // FONT = 32 pixels, four characters of 8 fit on a line.
        int32_t width;   // of the list's content
        // Start and length of each line in the text. Ten characters at four a line give {0, 4},
        // {4, 4} and {8, 2}. A single {0, 0} stands for an item kept as one unfolded row.
        std::vector<std::pair<uint32_t, uint32_t>> lines;
    } cases[] = {
        {3, "abcdefghij", 4 * FONT, {{0, 4}, {4, 4}, {8, 2}}},
        {3, "abcdefghijklmnop", 4 * FONT, {{0, 4}, {4, 4}, {8, 4}}},   // the rest is not shown
        {3, "abc", 4 * FONT, {{0, 3}}},
        {-1, "abcdefghij", 4 * FONT, {{0, 0}}},                          // folding off: one row
        {3, "abc", FONT - 1, {{0, 0}}},                                  // no character fits
        {2, "", 4 * FONT, {{0, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Look(LOOK_FOLDING_LIMIT, c.limit);
        int32_t border = 2 * LIST_BORDER_WIDTH;
        WidgetHandle list = Make(2, {0, 0, c.width + border, 2 * ROW + border});
        Add(list, {{c.text}});
        ListBoxItem item = ListBox_Item(list, ListBox_ItemAt(list, 0));
        ASSERT_EQ((int32_t)c.lines.size(), item.lines);
        // With folding off the item's line table is not read, and the check of one row above is
        // all there is to compare.
        if (c.limit < FOLDING_MIN_LIMIT)
            continue;
        auto *table = (ItemLine *)Heap_Lock(item.line_table);
        for (size_t i = 0; i < c.lines.size(); i++) {
            EXPECT_EQ(c.lines[i].first, table[i].start) << i;
            EXPECT_EQ(c.lines[i].second, table[i].length) << i;
        }
        Heap_Unlock(item.line_table);
        // The list holds this one item, so its row total is that item's line count.
        EXPECT_EQ(item.lines, ListBox_RowCount(list));
    }
}

// A line table that cannot grow keeps the lines laid out and the table;
// the next layout with memory lays out the rest.
TEST_F(ListBoxes, FoldingWithoutMemoryKeepsWhatWasLaidOut)
{
    // Serves as the folding limit and as the text's length. At one character a line the full
    // layout has exactly 60 lines, so the limit cuts nothing off.
    constexpr int32_t LINES = 60;
    Look(LOOK_FOLDING_LIMIT, LINES);
    // Single-byte texts measured without memory, so that only the line
    // table runs short.
    raster->record.measure_text = [](DisplayView, DisplayFont font, const char *, int32_t length, uint32_t) {
        // Takes the size back out of the handle made by BoxFontOf: 0x10008 gives 8 pixels a
        // character.
        return (int32_t)(length * ((intptr_t)font - 0x10000));
    };
    WidgetHandle list = Make(2, {0, 0, FONT + 2 * LIST_BORDER_WIDTH, 2 * ROW + 4});
    std::string text(LINES, 'a');
    Add(list, {{text.c_str()}});
    int32_t id = ListBox_ItemAt(list, 0);
    // A fresh five-line table, so that folding must grow it.
    ListBoxItem item = ListBox_Item(list, id);
    HeapHandle fresh = Heap_AllocHandle(ITEM_LINE_STEP * (int64_t)sizeof(ItemLine), 1);
    ASSERT_NE(nullptr, fresh);
    // The item's old table is freed before its handle is overwritten, or the handle would be lost
    // and the block leaked.
    Heap_FreeHandleAndBlock(item.line_table);
    item.line_table = fresh;
    // Capacity is counted in steps of ITEM_LINE_STEP lines, so 1 matches the five-line table just
    // allocated.
    item.capacity = 1;
    ListPool pool = ListBox_Data(list).items;
    // item is a copy, so the new table and capacity take effect in the list only when they are
    // written back.
    ListPool_SetData(&pool, id, &item);
    {
        // Holds the heap's free memory for the length of this block. It must be gone before the
        // second ListBox_FoldItem below, which needs memory to grow the table.
        HeapFiller filler;
        ListBox_FoldItem(list, id, FONT);   // a character a line
        item = ListBox_Item(list, id);
        ASSERT_NE(nullptr, item.line_table) << "the table stays";
        // Folding wants 60 lines and the table has room for five. It stops there instead of
        // dropping the table.
        EXPECT_EQ((int32_t)ITEM_LINE_STEP, item.lines) << "the lines laid out stay";
        auto *table = (ItemLine *)Heap_Lock(item.line_table);
        // At one character a line, line i starts at character i.
        for (int32_t i = 0; i < item.lines; i++)
            EXPECT_EQ((uint32_t)i, table[i].start);
        Heap_Unlock(item.line_table);
    }
    ListBox_FoldItem(list, id, FONT);
    EXPECT_EQ(LINES, ListBox_Item(list, id).lines) << "the next layout lays out the rest";
}

// An addition that runs short of memory leaves the list as it was.
TEST_F(ListBoxes, AdditionsWithoutMemoryChangeNothing)
{
    WidgetHandle list = Make(3, {0, 0, 80, 3 * ROW + 4});
    Add(list, {{"a"}});
    HandleString text = Text("a longer text");
    int32_t count = 1;
    // The body runs again and again until it reports success, so its checks must hold both for a
    // failed addition and for the one that succeeds.
    MemorySweep([&] {
        ControlDescription d = {};
        d.words[DESCRIBE_FONT] = (intptr_t)BoxFontOf(FONT);
        // The control number is not counted up: every attempt is the same option tried again.
        d.words[DESCRIBE_CONTROL] = next_control;
        d.words[DESCRIBE_OPTION_TEXT] = (intptr_t)text;
        OptionPosition position = {};
        int added = Display_DefaultAddOption(list, &d, &position);
        // added is 0 or 1, so this one line expects an unchanged count after a failure and one
        // more item after a success.
        EXPECT_EQ(count + added, ListBox_ItemCount(list));
        // "a longer text" has 13 characters: 13 * 8 + 4 = 108 once it is in. Until then the width
        // must still be that of "a", 12, which shows that a failed addition leaves no trace in the
        // measures.
        EXPECT_EQ((added ? 13 : 1) * FONT + ITEM_PADDING, Data(list).widest);
        count += added;
        return added == 1;
    }, 1, false);
    // Exactly two items: the failed attempts left none behind, and the selection is still on the
    // first.
    EXPECT_EQ((std::vector<uint32_t>{O | S, O}), Flags(list));
}

TEST_F(ListBoxes, PreferredSizesSaturate)
{
    struct Case {
        int32_t rows;
        // Four rows give 4 * 12 + 4 = 52. 200000000 rows of 12 make 2400000000, which passes the
        // largest signed 32-bit value, so the height must stop at CONTROL_EXTENT_MAX and not turn
        // negative.
        int32_t height;
    } cases[] = {
        {4, 4 * ROW + 2 * LIST_BORDER_WIDTH},
        {2000000000, CONTROL_EXTENT_MAX},   // tallest row x rows passes 32 bits
        {200000000, CONTROL_EXTENT_MAX},
    };
    for (const Case &c : cases) {
        WidgetHandle list = Make(c.rows, {0, 0, 50, 50});
        Add(list, {{"abc"}});
        WidgetProperty ask = {{PROPERTY_PREFERRED_SIZE, 0}};
        ASSERT_EQ(1, Widget_GetProperty(list, &ask));
        EXPECT_EQ(c.height, ask.words[3]) << c.rows;
        // The bar's thickness is part of the width even though the one option here needs no
        // scrolling.
        EXPECT_EQ(3 * FONT + ITEM_PADDING + ListBox_BarThickness(list) + 2 * LIST_BORDER_WIDTH, ask.words[2]);
    }
}

TEST_F(ListBoxes, KeysMoveSkipAndSelect)
{
    Look(LOOK_SKIP_GROUP_LABELS, 1);
    Look(LOOK_SKIP_DISABLED, 1);
    // Rows: 0 a, 1 label G, 2 x, 3 y (disabled), 4 z, 5 w (disabled).
    WidgetHandle list = Make(4, {0, 0, 80, 4 * ROW + 4});
    Add(list, {{"a"}, {"G", 0, 0, 0, true}, {"x", 0, 0, 1}, {"y", 0, 1, 1}, {"z"}, {"w", 0, 1}});
    // Arrow keys are refused until activate has opened the list.
    EXPECT_EQ(0, Press(list, ENGINE_KEY_DOWN)) << "a closed list does not move";
    methods(list).activate(list);
    ASSERT_TRUE(Data(list).state & LIST_OPEN);
    EXPECT_EQ(0, Data(list).current_index);
    struct Step {
        uint32_t key;
        int answer;
        // Four rows are in view, so reaching row 4 needs first row 1. The third Down finds nothing
        // selectable below row 4, yet answers 1 because the view still moves to its last page, 6 -
        // 4 = 2.
        int32_t current, first_row;
    } steps[] = {
        {ENGINE_KEY_DOWN, 1, 2, 0},   // over the group label to its first option
        {ENGINE_KEY_DOWN, 1, 4, 1},   // over the disabled option, scrolled into view
        {ENGINE_KEY_DOWN, 1, 4, 2},   // past the last selectable: the last page, same row
        {ENGINE_KEY_UP, 1, 2, 2},
        {ENGINE_KEY_UP, 1, 0, 0},
        {ENGINE_KEY_UP, 0, 0, 0},     // at the top already
        {ENGINE_KEY_END, 1, 4, 1},    // the last item is skipped backwards
        {ENGINE_KEY_HOME, 1, 0, 0},
        {ENGINE_KEY_PAGE_DOWN, 1, 4, 1},   // four rows on: a disabled option, then z
    };
    // The steps run on one list, so each starts from the row and scroll position the one before it
    // left. They can't be reordered or run alone.
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.answer, Key(list, WIDGET_EVENT_KEY_DOWN, s.key));
        EXPECT_EQ(s.current, Data(list).current_index);
        EXPECT_EQ(s.first_row, Data(list).first_row);
    }
    EXPECT_TRUE(picks.empty()) << "moving selects nothing";
}

TEST_F(ListBoxes, PagesAndTheTop)
{
    WidgetHandle list = Make(4, {0, 0, 80, 4 * ROW + 2 * LIST_BORDER_WIDTH});
    std::vector<Option> options;
    static const char *names[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (const char *name : names)
        options.push_back({name});
    Add(list, options);
    methods(list).activate(list);
    struct Step {
        uint32_t key;
        int answer;
        // A page key moves by three of the four rows, which keeps one row of the old page: 0 to 3,
        // then 3 to 6. Page Up from row 2 would pass the start and stops at 0.
        int32_t current, first_row;
    } steps[] = {
        {ENGINE_KEY_PAGE_DOWN, 1, 3, 0},
        {ENGINE_KEY_PAGE_DOWN, 1, 6, 3},   // fewer than a page left: the last item
        {ENGINE_KEY_DOWN, 0, 6, 3},        // at the end already
        {ENGINE_KEY_PAGE_UP, 1, 3, 3},
        {ENGINE_KEY_UP, 1, 2, 2},
        {ENGINE_KEY_PAGE_UP, 1, 0, 0},     // past the start: the first item
        {ENGINE_KEY_UP, 0, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.answer, Key(list, WIDGET_EVENT_KEY_DOWN, s.key));
        EXPECT_EQ(s.current, Data(list).current_index);
        EXPECT_EQ(s.first_row, Data(list).first_row);
    }
    // Up at row 0 with the view scrolled down scrolls back to the top.
    WidgetProperty scroll = {{PROPERTY_SCROLL}};
    ASSERT_EQ(1, Widget_GetProperty(Data(list).bar, &scroll));
    // Moves the view without the current row: row 0 stays current while rows 3 to 6 are shown.
    ScrollBar_MoveTo(Data(list).bar, 3);
    ASSERT_EQ(3, Data(list).first_row);
    // The current row can't go higher, but the view can, so the answer is 1. With the view at the
    // top already, the same key answered 0 in the steps above.
    EXPECT_EQ(1, Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_UP));
    EXPECT_EQ(0, Data(list).current_index);
    EXPECT_EQ(0, Data(list).first_row);
    // Focus flags: the open list can still move down, not up.
    EXPECT_EQ((int)WIDGET_CAN_FOCUS + LIST_FOCUS_DOWN, methods(list).focus_flags(list));
    Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_END);
    EXPECT_EQ((int)WIDGET_CAN_FOCUS + LIST_FOCUS_UP, methods(list).focus_flags(list));
    methods(list).blur(list);
    EXPECT_EQ(WIDGET_CAN_FOCUS, methods(list).focus_flags(list));
}

TEST_F(ListBoxes, EnterSelectsNotifiesOnceAndClosesAtKeyUp)
{
    Look(LOOK_SKIP_DISABLED, 0);   // the keys stop on disabled options
    WidgetHandle list = Make(4, {0, 0, 80, 4 * ROW + 4});
    Add(list, {{"a"}, {"b", 0, 1}, {"c"}});
    methods(list).activate(list);
    // Enter on the disabled option: nothing.
    Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_DOWN);
    ASSERT_EQ(1, Data(list).current_index);
    // The refused key down must also leave no closing pending, so the key up that follows does
    // nothing and the list stays open.
    EXPECT_EQ(0, Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_ENTER));
    EXPECT_EQ(0, Key(list, WIDGET_EVENT_KEY_UP, ENGINE_KEY_ENTER));
    EXPECT_EQ(0, ListBox_SelectedIndex(list));
    EXPECT_TRUE(Data(list).state & LIST_OPEN);
    EXPECT_TRUE(picks.empty());
    // On a selectable one: selected and notified at key down, closed at key up.
    Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_DOWN);
    EXPECT_EQ(1, Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_ENTER));
    EXPECT_EQ(2, ListBox_SelectedIndex(list));
    EXPECT_EQ(std::vector<intptr_t>{2}, picks);
    EXPECT_TRUE(Data(list).state & LIST_OPEN);
    // The key up does the closing alone. picks is compared once more below because a second notice
    // here would tell the page of a change twice.
    EXPECT_EQ(1, Key(list, WIDGET_EVENT_KEY_UP, ENGINE_KEY_ENTER));
    EXPECT_FALSE(Data(list).state & (LIST_OPEN | LIST_CLOSE_PENDING));
    EXPECT_EQ(std::vector<intptr_t>{2}, picks);
}

TEST_F(ListBoxes, ElevenRowsInFourShowTheBar)
{
    WidgetHandle list = Make(4, {0, 0, 80, 4 * ROW + 2 * LIST_BORDER_WIDTH});
    std::vector<Option> options;
    static const char *names[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
    for (const char *name : names)
        options.push_back({name});
    Add(list, options);
    // First row 0, 4 rows in view, 11 in total, bar shown. After End the first row is 11 - 4 = 7.
    EXPECT_EQ((std::vector<intptr_t>{0, 4, 11, 1}), Bar(list));
    methods(list).activate(list);
    Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_END);
    EXPECT_EQ((std::vector<intptr_t>{7, 4, 11, 1}), Bar(list));
    // A pen down on the bar scrolls and selects nothing.
    Widget w = *(Widget *)Heap_Lock(list);
    Heap_Unlock(list);
    Widget b = *(Widget *)Heap_Lock(Data(list).bar);
    Heap_Unlock(Data(list).bar);
    ASSERT_GT(b.rect.width, 0);
    int32_t selected = ListBox_SelectedIndex(list);
    // The two rectangles share one origin, but the event wants a position relative to the list, so
    // the list's corner is subtracted. One pixel in from the bar's corner hits its upper arrow.
    EXPECT_EQ(1, Pointer(list, WIDGET_EVENT_PEN_DOWN, b.rect.x - w.rect.x + 1, b.rect.y - w.rect.y + 1));
    Pointer(list, WIDGET_EVENT_PEN_UP, b.rect.x - w.rect.x + 1, b.rect.y - w.rect.y + 1);
    EXPECT_EQ(6, Data(list).first_row) << "the arrow stepped up a row";
    EXPECT_EQ(selected, ListBox_SelectedIndex(list));
    EXPECT_TRUE(picks.empty());
    // A pen down on a row selects it.
    EXPECT_EQ(1, Pointer(list, WIDGET_EVENT_PEN_DOWN, 5, LIST_BORDER_WIDTH + ROW + 1));
    EXPECT_EQ(7, ListBox_SelectedIndex(list));
    EXPECT_EQ(std::vector<intptr_t>{7}, picks);
    // Removing items until four rows remain hides the bar.
    for (int i = 0; i < 7; i++)
        Display_DefaultRemoveOption(list, (DisplayView)(next_control - 1 - i), 10 - i);
    EXPECT_EQ(4, ListBox_ItemCount(list));
    EXPECT_EQ(0, Bar(list)[3]);
}

class DropDowns : public ListBoxes {
protected:
    WidgetHandle WithOptions(int32_t count, Rect rect)
    {
        WidgetHandle drop = Make(1, rect);
        // Option keeps a bare pointer to its text. The names are all built before the first c_str
        // is taken, because a growing vector could move the strings, and they must live until Add
        // returns.
        std::vector<std::string> names;
        for (int32_t i = 0; i < count; i++)
            names.push_back("o" + std::to_string(i));
        std::vector<Option> options;
        for (const std::string &name : names)
            options.push_back({name.c_str()});
        Add(drop, options);
        return drop;
    }
    Widget Header(WidgetHandle widget)
    {
        Widget w = *(Widget *)Heap_Lock(widget);
        Heap_Unlock(widget);
        return w;
    }
};

TEST_F(DropDowns, TwentyFiveOptionsOpenTenRowsBelowOrAbove)
{
    struct Case {
        int32_t y;
        bool upwards;
    } cases[] = {{10, false}, {SIZE - 30, true}};
    // A box at y 10 ends at 26 and leaves room for 124 pixels below it. The box at SIZE - 30 has
    // 14 pixels below it, so its popup must open upwards.
    for (const Case &c : cases) {
        WidgetHandle drop = WithOptions(25, {5, c.y, 60, ROW + 4});
        WidgetHandle popup = DropDown_Popup(drop);
        EXPECT_EQ(1, Pointer(drop, WIDGET_EVENT_PEN_DOWN, 3, 3));
        ASSERT_TRUE(Widget_IsActive(drop));
        EXPECT_EQ(popup, window->popup);
        // The open popup captures the pointer, so a pen down outside it still reaches it and can
        // close it.
        EXPECT_EQ(popup, window->capture);
        Widget p = Header(popup);
        int32_t rows = Data(drop).visible_rows;
        EXPECT_LE(rows, DROP_POPUP_ROWS);
        EXPECT_EQ(rows * ROW + 2 * LIST_BORDER_WIDTH, p.rect.height);
        EXPECT_EQ(60, p.rect.width);
        if (c.upwards)
            EXPECT_EQ(c.y - p.rect.height, p.rect.y);
        else
            EXPECT_EQ(c.y + ROW + 4, p.rect.y);
        EXPECT_EQ((std::vector<intptr_t>{0, rows, 25, 1}), Bar(drop));
        // Closing must give up both the popup and the capture, also because the next case opens
        // another drop-down in the same window.
        methods(drop).deactivate(drop);
        EXPECT_EQ(nullptr, window->popup);
        EXPECT_EQ(nullptr, window->capture);
    }
}

TEST_F(DropDowns, WaysToCloseKeepOrMakeTheSelection)
{
    enum Way { TAP_OUTSIDE, WHEEL, WHEEL_ON_POPUP, ESCAPE, TAP_ROW, ENTER };
    // "b" is selected at the start. The ways that dismiss the popup leave item 1 selected and send
    // no notice, while a tap on a row and Enter select item 2 and send one.
    struct Case {
        Way way;
        int32_t selected;
        std::vector<intptr_t> picks;
    } cases[] = {
        {TAP_OUTSIDE, 1, {}}, {WHEEL, 1, {}}, {WHEEL_ON_POPUP, 1, {}}, {ESCAPE, 1, {}}, {TAP_ROW, 2, {2}},
        {ENTER, 2, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.way);
        picks.clear();
        WidgetHandle drop = Make(1, {5, 10, 60, ROW + 4});
        Add(drop, {{"a"}, {"b", 1}, {"c"}});
        WidgetHandle popup = DropDown_Popup(drop);
        Pointer(drop, WIDGET_EVENT_PEN_DOWN, 3, 3);
        ASSERT_TRUE(Widget_IsActive(drop));
        EXPECT_EQ(1, Data(drop).current_index) << "opened on the selection";
        switch (c.way) {
        case TAP_OUTSIDE:   // the popup holds the pen: the events reach the list
            // The popup is 60 pixels wide, so x 200 lies well outside it.
            Pointer(popup, WIDGET_EVENT_PEN_DOWN, 200, 5);
            Pointer(popup, WIDGET_EVENT_TAP, 200, 5);
            break;
        case WHEEL: EXPECT_EQ(1, Pointer(drop, WIDGET_EVENT_WHEEL, 3, 3)); break;
        case WHEEL_ON_POPUP: EXPECT_EQ(1, Pointer(popup, WIDGET_EVENT_WHEEL, 5, 5)); break;
        case ESCAPE:
            Key(drop, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_ESCAPE);
            EXPECT_TRUE(Widget_IsActive(drop)) << "open until key up";
            // The key down leaves the popup open and the key up closes it, the same order as with
            // Enter.
            Key(drop, WIDGET_EVENT_KEY_UP, ENGINE_KEY_ESCAPE);
            break;
        case TAP_ROW:
            // The border of 2, two rows of 12 and one more pixel give y 27, inside the third row,
            // item 2.
            Pointer(popup, WIDGET_EVENT_PEN_DOWN, 5, LIST_BORDER_WIDTH + 2 * ROW + 1);
            Pointer(popup, WIDGET_EVENT_TAP, 5, LIST_BORDER_WIDTH + 2 * ROW + 1);
            break;
        case ENTER:
            // The popup opened on item 1, the selection, so one Down reaches item 2.
            Key(drop, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_DOWN);
            Key(drop, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_ENTER);
            EXPECT_TRUE(Widget_IsActive(drop));
            Key(drop, WIDGET_EVENT_KEY_UP, ENGINE_KEY_ENTER);
            break;
        }
        EXPECT_FALSE(Widget_IsActive(drop));
        EXPECT_FALSE(Data(drop).state & (LIST_OPEN | LIST_CLOSE_PENDING));
        EXPECT_EQ(nullptr, window->popup);
        EXPECT_EQ(c.selected, ListBox_SelectedIndex(popup));
        EXPECT_EQ(c.picks, picks);
    }
}

TEST_F(DropDowns, SizeAndRightToLeft)
{
    WidgetHandle drop = Make(1, {5, 10, 60, ROW + 4});
    Add(drop, {{"abcdef"}, {"ab"}});
    ControlDescription d = {};
    d.words[DESCRIBE_FONT] = (intptr_t)BoxFontOf(FONT);
    WidgetProperty ask = {{PROPERTY_PREFERRED_SIZE, (intptr_t)&d}};
    ASSERT_EQ(1, Widget_GetProperty(drop, &ask));
    // The popup's widest row and borders, no bar, the button; a line of
    // the font plus 4 and the borders.
    EXPECT_EQ(6 * FONT + ITEM_PADDING + 2 * LIST_BORDER_WIDTH + DROP_BUTTON_WIDTH, ask.words[2]);
    EXPECT_EQ(FONT + 4 + 2 * LIST_BORDER_WIDTH, ask.words[3]);
    // Right to left: the button at the left edge, the text area after it.
    auto *w = (Widget *)Heap_Lock(drop);
    w->native_state |= 1;
    Heap_Unlock(drop);
    // The size is the same as before. It is set again after the direction bit so that the content
    // area is laid out for the new direction before it is checked.
    WidgetProperty resize = {{PROPERTY_SIZE, 60, ROW + 4}};
    Widget_SetProperty(drop, &resize);
    // The log holds earlier drawing too, so the search below starts from this mark.
    size_t mark = raster->log.size();
    Widget_PaintNow(root, (DisplayGc)1, drop);
    Widget h = Header(drop);
    EXPECT_EQ(5 + LIST_BORDER_WIDTH + DROP_BUTTON_WIDTH, h.content.x);
    bool button_left = false;
    // The text looked for is x, y, width and height of the frame: the box's corner 5, 10 plus the
    // border of 2 gives 7, 12, and the box's height of 16 less both borders gives 12.
    for (size_t i = mark; i < raster->log.size(); i++)
        button_left |= raster->log[i].find(" 7,12,10,12") != std::string::npos;
    EXPECT_TRUE(button_left) << "the button's frame at x 7";
}

TEST_F(DropDowns, AnEmptySelectNeverOpens)
{
    WidgetHandle drop = Make(1, {5, 10, 60, ROW + 4});
    // Without options there is nothing to show, so the pen down leaves the drop-down inactive and
    // registers no popup.
    Pointer(drop, WIDGET_EVENT_PEN_DOWN, 3, 3);
    EXPECT_FALSE(Widget_IsActive(drop));
    EXPECT_EQ(nullptr, window->popup);
}

// ---- Drawing against the reference

class ListPictures : public DropDowns {
protected:
    // The items travel as one command-line argument in single quotes, so the JSON must not contain
    // a single quote itself.
    void ExpectPil(const std::string &items)
    {
        ExpectPilDrawing(*raster, "tests/engine/widgets/list_box_reference.py",
                         std::to_string(SIZE) + " '" + items + "'");
    }
    void Paint(WidgetHandle widget) { Widget_PaintNow(root, (DisplayGc)1, widget); }
};

TEST_F(ListPictures, PlainListsAndAnOpenDropDown)
{
    RequirePil();
    Look(LOOK_SKIP_GROUP_LABELS, 1);
    // A list with a group, a disabled option and a selection, open with
    // its current row on the selection.
    WidgetHandle list = Make(4, {4, 4, 70, 4 * ROW + 4});
    Add(list, {{"ab"}, {"G", 0, 0, 0, true}, {"xy", 1, 0, 1}, {"dis", 0, 1, 1}});
    methods(list).activate(list);
    Key(list, WIDGET_EVENT_KEY_DOWN, ENGINE_KEY_DOWN);
    // A multiple list that scrolls: the bar is shown.
    WidgetHandle many = Make(3, {80, 4, 70, 3 * ROW + 4}, 1);
    // Five options in three rows, so the bar shows. The reference is given just the three rows in
    // view.
    Add(many, {{"a", 1}, {"b"}, {"c", 1}, {"d"}, {"e"}});
    // A closed drop-down and an open one whose popup lies over the page.
    WidgetHandle closed = Make(1, {4, 70, 60, ROW + 4});
    Add(closed, {{"one"}, {"two", 1}});
    WidgetHandle open = Make(1, {80, 70, 70, ROW + 4});
    Add(open, {{"p"}, {"q"}, {"r", 1}});
    Pointer(open, WIDGET_EVENT_PEN_DOWN, 3, 3);
    ASSERT_TRUE(Widget_IsActive(open));
    for (WidgetHandle w : {list, many, closed, open})
        Paint(w);
    // The popup is a widget of its own and is painted separately, after the box it belongs to.
    Paint(DropDown_Popup(open));
    // The bar's width goes into the description of this list, so the reference knows how much room
    // it takes from the rows.
    Widget bar = Header(Data(many).bar);
    // An item is its text, its kind (1 option, 2 group label, 4 grouped option) and its state (16
    // selected, 32 disabled). The numbers must follow the options and rectangles above: the popup
    // is at y 70 + 16 = 86 and is 3 * 12 + 4 = 40 high.
    std::string items = "[" +
        std::string(R"({"kind": "list", "rect": [4, 4, 70, 52], "open": true, "current": 2, "font": 8,)") +
        R"( "items": [["ab", 1, 0], ["G", 2, 0], ["xy", 4, 16], ["dis", 4, 32]], "bar": null},)" +
        R"({"kind": "list", "rect": [80, 4, 70, 40], "open": false, "current": -1, "font": 8,)" +
        R"( "items": [["a", 1, 16], ["b", 1, 0], ["c", 1, 16]], "bar": )" + std::to_string(bar.rect.width) + "}," +
        R"({"kind": "drop", "rect": [4, 70, 60, 16], "open": false, "text": "two", "font": 8},)" +
        R"({"kind": "drop", "rect": [80, 70, 70, 16], "open": true, "text": "r", "font": 8},)" +
        R"({"kind": "popup", "rect": [80, 86, 70, 40], "current": 2, "font": 8,)" +
        R"( "items": [["p", 1, 0], ["q", 1, 0], ["r", 1, 16]]})" + "]";
    // The bar's own drawing is scroll_bar_test's; it is painted over here.
    Rect over = bar.rect;
    // Has to come after all the painting, or the bar would be drawn over the flat colour again.
    raster->record.fill_rect(root, (DisplayGc)1, &over, 0x123456);
    ExpectPil(items);
}

}  // namespace
