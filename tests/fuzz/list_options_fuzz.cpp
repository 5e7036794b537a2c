// list_options_fuzz.cpp: the options of a list box over random texts in
// each of the 39 charsets: insertion, folding at random widths and limits,
// keys, and removal.
//
// Input: the charset, the folding limit (0 to 9), the content width, a
// flags byte (multiple; drop-down), then option texts separated by 0xFE,
// each led by a byte whose bits mark it selected (1), disabled (2), a
// group label (4) or inside the last group (8); then nothing else.
// Checked after every step: each item has 1 to max(limit, 1) lines, every
// folded line lies inside its text and starts where the previous one
// ended, the row count is the sum of the lines, a single list has at most
// one selected option, and the current row is an item. The widget system
// is made and freed inside each run, so the run's leak check covers the
// store, its texts and line tables.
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
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widgets.h"
#include "fuzz_host.h"
#include "support/recording_display.h"

namespace {

constexpr size_t kMostOptions = 48;
constexpr uint8_t kSeparator = 0xFE;
constexpr int32_t kFont = 0x10000 + 7;   // box font of 7 pixels

void check_items(WidgetHandle list, int32_t limit)
{
    int folding = ListBox_Folding(list, nullptr);
    int64_t rows = 0;
    int selected = 0;
    ListBoxData d = ListBox_Data(list);
    for (int32_t i = 0; i < ListBox_ItemCount(list); i++) {
        ListBoxItem item = ListBox_Item(list, ListBox_ItemAt(list, i));
        FUZZ_CHECK(item.text && item.line_table);
        FUZZ_CHECK(item.lines >= 1 && item.lines <= (limit > 1 ? limit : 1));
        rows += folding ? item.lines : 1;
        selected += (item.flags & ITEM_SELECTED) && !(item.flags & ITEM_GROUP_LABEL);
        if (!folding)
            continue;
        int32_t length = HStr_Length(item.text);
        auto *table = (const ItemLine *)Heap_Lock(item.line_table);
        FUZZ_CHECK((uint32_t)item.lines <= item.capacity * ITEM_LINE_STEP);
        uint32_t next = 0;
        for (int32_t line = 0; line < item.lines; line++) {
            FUZZ_CHECK((int64_t)table[line].start + table[line].length <= length);
            FUZZ_CHECK(item.lines == 1 || table[line].start == next);
            next = table[line].start + table[line].length;
        }
        Heap_Unlock(item.line_table);
    }
    FUZZ_CHECK(rows == ListBox_RowCount(list));
    if (!(d.state & LIST_MULTIPLE))
        FUZZ_CHECK(selected <= 1);
    FUZZ_CHECK(d.current_index < ListBox_ItemCount(list));
    FUZZ_CHECK(d.first_row >= 0);
}

void run_input(FuzzInput &in)
{
    RecordingDisplay display;
    WidgetSystem system;
    WidgetSystem *slot = &system;
    EngineContext engine{};
    if (!WidgetSystem_Init(&system, &engine, &slot))
        return;
    Display_Init(&system.displays[0], &system.plugin_displays[0], &display.record, nullptr);
    system.host_arrays[0] = &display.record;
    CharsetId charset = (CharsetId)in.Below(CHARSET_COUNT);
    int32_t limit = (int32_t)in.Below(10);
    WidgetLook look = {};
    look.values[LOOK_FOLDING_LIMIT] = limit;
    look.set[LOOK_FOLDING_LIMIT] = 1;
    WidgetSystem_ApplyLook(&system, &look);
    int32_t width = in.Byte();
    uint8_t flags = in.Byte();
    auto *window = (WindowView *)Heap_Alloc((int64_t)sizeof(WindowView));
    WidgetHandle root = nullptr, select = nullptr;
    if (window && WindowView_Init(window, &engine, nullptr))
        root = RootView_Create(window, 0x5000, 0);
    if (root)
        select = Widget_Create(window, (flags & 2) ? CLASS_DROP_DOWN : CLASS_LIST_BOX);
    if (select) {
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = CONTROL_SELECT;
        d.words[DESCRIBE_SIZE] = (flags & 2) ? 1 : 4;
        d.words[DESCRIBE_CHARSET] = charset;
        d.words[DESCRIBE_FONT] = kFont;
        d.words[DESCRIBE_MULTIPLE] = flags & 1;
        d.words[DESCRIBE_PARENT] = (intptr_t)root;
        Widget_Configure(select, &d);
        WidgetProperty size = {{PROPERTY_SIZE, width + 2 * LIST_BORDER_WIDTH, 60}};
        Widget_SetProperty(select, &size);
        WidgetHandle list = (flags & 2) ? DropDown_Popup(select) : select;
        std::vector<intptr_t> groups;
        std::vector<intptr_t> controls;
        for (size_t n = 0; n < kMostOptions && in.size; n++) {
            uint8_t marks = in.Byte();
            std::string text = in.Until(kSeparator);
            HandleString copy = HStr_Create(text.data(), (int32_t)text.size());
            if (!copy)
                break;
            ControlDescription o = {};
            o.words[DESCRIBE_FONT] = kFont;
            o.words[DESCRIBE_CONTROL] = (intptr_t)(0x1000 + n);
            o.words[DESCRIBE_SELECTED] = marks & 1;
            o.words[DESCRIBE_DISABLED] = (marks >> 1) & 1;
            if ((marks & 8) && !groups.empty())
                o.words[DESCRIBE_GROUP_HANDLE] = groups.back();
            OptionPosition position = {};
            if (marks & 4) {
                o.words[DESCRIBE_LABEL] = (intptr_t)copy;
                void *handle = nullptr;
                if (Display_DefaultAddOptionGroup(select, &o, &position, &handle))
                    groups.push_back((intptr_t)handle);
            } else {
                o.words[DESCRIBE_OPTION_TEXT] = (intptr_t)copy;
                if (Display_DefaultAddOption(select, &o, &position))
                    controls.push_back(o.words[DESCRIBE_CONTROL]);
            }
            Heap_FreeHandleAndBlock(copy);
            check_items(list, limit);
        }
        ListBox_FoldAll(list, width);
        check_items(list, limit);
        static const uint32_t keys[] = {ENGINE_KEY_DOWN, ENGINE_KEY_PAGE_DOWN, ENGINE_KEY_END,
                                        ENGINE_KEY_UP,   ENGINE_KEY_HOME,      ENGINE_KEY_ENTER};
        ListBox_SetOpen(list, 1);
        for (uint32_t key : keys) {
            ListBox_HandleKey(list, key);
            check_items(list, limit);
        }
        for (size_t i = 0; i < controls.size(); i += 2) {
            Display_DefaultRemoveOption(select, (DisplayView)controls[i], 0);
            check_items(list, limit);
        }
        Widget_Destroy(select);
    }
    if (root)
        Widget_Destroy(root);
    if (window)
        WindowView_Free(&window);
    WidgetSystem_FreeClasses(&system);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        run_input(in);
    });
    return 0;
}
