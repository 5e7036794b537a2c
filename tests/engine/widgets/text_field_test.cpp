// text_field_test.cpp: text fields (class 9) and file selects (class 12):
// text limits, textarea line layout and its scroll bars, keys and pen on
// the bars, native editing and the file chooser through a scripted host,
// preferred sizes, a line table that cannot grow, the file path's safe
// form, and plain drawing compared pixel for pixel with a PIL drawing of
// the same fields (text_field_reference.py).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/css_names.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/display.h"
#include "engine/widgets/file_select.h"
#include "engine/widgets/push_button.h"
#include "engine/widgets/scroll_bar.h"
#include "engine/widgets/text_field.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widget_events.h"
#include "engine/widgets/widget_keys.h"
#include "engine/widgets/widgets.h"
#include "support/memory_sweep.h"
#include "support/pil_drawing.h"
#include "support/raster_display.h"
#include "support/scripted_ui_host.h"
#include "support/test_host.h"
#include "support/widget_window_fixture.h"

namespace {

// Box fonts are plain numbers cast to the handle type, 0x10000 plus the pixel size, so size 10
// becomes 0x1000a. Nothing is allocated, so there is nothing to release. The base keeps the result
// non-null even for size 0, which is why Describe passes 0 itself when a test wants no box font.
DisplayFont BoxFontOf(int32_t size) { return (DisplayFont)(intptr_t)(0x10000 + size); }

// The page: pointer events are logged, and a pen down activates the
// control as the page's action does.
std::vector<intptr_t> page_events;
// Keys in the order the page's key_down received them. Like page_events it outlives a single test,
// so PrepareSystem empties it, and a test that checks several keys clears it before each one.
std::vector<uint32_t> page_keys;
// Answers 1 for every event it is given and records the kind. A pen down also runs the widget's
// activate method, so sending one press to a field exercises the route through the page and on to
// the scripted host.
int PageTakes(WidgetHandle widget, const PageTarget *, void *event)
{
    intptr_t kind = ((WidgetEvent *)event)->words[EVENT_KIND];
    page_events.push_back(kind);
    if (kind == WIDGET_EVENT_PEN_DOWN) {
        // The method pointer is copied out while the block is locked and the lock is dropped
        // before the call, so activate runs with no lock held here.
        auto *w = (Widget *)Heap_Lock(widget);
        void (*activate)(WidgetHandle) = w->widget_class->methods.activate;
        Heap_Unlock(widget);
        activate(widget);
    }
    return 1;
}
void KeyToPage(const PageTarget *, uint32_t key, uint32_t, uint32_t, int32_t) { page_keys.push_back(key); }
// Starts from a zeroed table, so every callback other than key_down stays null.
WidgetPageInput PageKeys()
{
    WidgetPageInput table = {};
    table.key_down = KeyToPage;
    return table;
}
// PrepareSystem hands out the address of this table, so it has static storage instead of being a
// local there.
const WidgetPageInput kPageKeys = PageKeys();

// What a field is made with.
struct Spec {
    // The order of type, rect and value matters: PlainDrawingMatchesPil fills these three by
    // position, so a member put between them would shift its values.
    int32_t type = CONTROL_TEXT;
    Rect rect = {10, 10, 100, 24};
    // Null gives a description word of 0, while "" makes a real empty string handle. The two are
    // different inputs to Widget_Configure.
    const char *value = nullptr;
    int32_t font = 10;                // box font size, 0 none
    CharsetId charset = CHARSET_ISO_8859_1;
    // -1 stands for no maximum: the limit cases that pass it keep all ten characters unless a byte
    // limit cuts them.
    int32_t max_length = -1;
    // right_to_left travels in the DESCRIBE_NATIVE_STATE word; the description has no separate
    // word for it here.
    int read_only = 0, disabled = 0, right_to_left = 0;
    uint32_t text = WIDGET_COLOUR_UNSET, background = WIDGET_COLOUR_UNSET;
};

// Fixture for every test below. PrepareSystem installs the page hooks and the scripted host, Make
// builds a widget ready to use, and the snapshot helpers (Data, FileData, Header, Lines) read its
// state without leaving a lock behind. Tests then drive the class methods directly and compare the
// host's calls, the drawing log or a fresh snapshot.
class Fields : public RasterWidgetTest<160> {
protected:
    static constexpr int32_t BAR = 8;   // the bars' thickness where a test gives them one
    // Records each call with its widget, which tests read through calls and Slots(), and hands
    // back whatever the test scripted beforehand, such as edited, chosen or start_answer.
    ScriptedUiHost host;
    // Owns every string made by Text; ReleaseMade frees them. A test must not free one of these
    // itself, unlike the copies a get property hands back.
    std::vector<HandleString> texts;

    // The main arena only, so that a filled heap refuses every allocation.
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.budget = 3 << 19;
        return o;
    }
    void PrepareSystem() override
    {
        // These two are globals, so entries from the previous test would otherwise still be there.
        page_events.clear();
        page_keys.clear();
        system.page_target_handler = PageTakes;
        WidgetEvent_SetPageInput(&kPageKeys);
        host.Install(&system);
        // The tests lay text out without bars unless they give them
        // (GiveBars); the look's own sizes are kept for the test of them.
        int32_t *look = system.classes[CLASS_TEXT_FIELD]->look;
        // Must be read before the next statement, which overwrites both values with 0.
        registered_bar = {look[FIELD_LOOK_BAR_THICKNESS], look[FIELD_LOOK_BAR_SECOND]};
        look[FIELD_LOOK_BAR_THICKNESS] = look[FIELD_LOOK_BAR_SECOND] = 0;
    }
    // The registered look's bar thickness and least thumb.
    std::pair<int32_t, int32_t> registered_bar;
    void ReleaseMade() override
    {
        for (HandleString text : texts)
            Heap_FreeHandleAndBlock(text);
    }

    // The length is passed explicitly, so a string ending in a lone lead byte arrives as it is.
    // The handle returned stays the fixture's.
    HandleString Text(const std::string &bytes)
    {
        texts.push_back(HStr_Create(bytes.data(), (int32_t)bytes.size()));
        return texts.back();
    }
    // Each call makes a new string for the value, so two descriptions of one Spec hold different
    // handles. Words not set here, such as size, columns, rows, wrap and format, stay 0 until a
    // test fills them in. The rectangle is not part of the description; Make applies it
    // separately.
    ControlDescription Describe(const Spec &s)
    {
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = s.type;
        d.words[DESCRIBE_VALUE] = s.value ? (intptr_t)Text(s.value) : 0;
        d.words[DESCRIBE_CHARSET] = s.charset;
        d.words[DESCRIBE_PARENT] = (intptr_t)root;
        d.words[DESCRIBE_FONT] = s.font ? (intptr_t)BoxFontOf(s.font) : 0;
        d.words[DESCRIBE_MAX_LENGTH] = s.max_length;
        d.words[DESCRIBE_READ_ONLY] = s.read_only;
        d.words[DESCRIBE_DISABLED] = s.disabled;
        d.words[DESCRIBE_NATIVE_STATE] = s.right_to_left;
        d.words[DESCRIBE_COLOUR] = s.text;
        d.words[DESCRIBE_BACKGROUND] = s.background;
        return d;
    }
    // A shown control of the root view, configured, placed and sized.
    WidgetHandle Make(const Spec &s, int32_t widget_class = CLASS_TEXT_FIELD)
    {
        // The steps run in a fixed order: create, configure, link to the root, show, move, and
        // size last, so the size is applied to a widget that already has its font, type and
        // position.
        WidgetHandle widget = Widget_Create(window, widget_class);
        EXPECT_NE(nullptr, widget);
        // Registered right after creation, before the configuration whose answer is only checked
        // with EXPECT.
        made.push_back(widget);
        ControlDescription d = Describe(s);
        EXPECT_EQ(1, Widget_Configure(widget, &d));
        auto *w = (Widget *)Heap_Lock(widget);
        w->parent = root;
        // Copied as a whole while the block is locked, so the show and move calls below run
        // without a lock held here.
        const WidgetMethods methods = w->widget_class->methods;
        Heap_Unlock(widget);
        methods.show(widget, 1);
        methods.move(widget, s.rect.x, s.rect.y);
        WidgetProperty size = {{PROPERTY_SIZE, s.rect.width, s.rect.height}};
        EXPECT_EQ(1, Widget_SetProperty(widget, &size));
        return widget;
    }
    // A textarea with bars holding ten short lines, laid out.
    WidgetHandle TenLines(Rect rect)
    {
        // Comes before the field is made, so the thickness is already in the look when the field
        // is configured and sized.
        GiveBars();
        return TenLinesWithTheLooksBars(rect);
    }
    // The text is ten times "line\n". Its final newline adds no line, so the field ends up with 10
    // lines and not 11. The bar sizes are whatever the look holds at the time of the call.
    WidgetHandle TenLinesWithTheLooksBars(Rect rect)
    {
        std::string text;
        for (int i = 0; i < 10; i++)
            text += "line\n";
        Spec s;
        s.type = CONTROL_TEXT_AREA;
        s.rect = rect;
        // Points into the local string, which is enough because Make copies the bytes into a
        // handle string before this function returns.
        s.value = text.c_str();
        WidgetHandle field = Make(s);
        // The painting lays out the lines; callers read line_count, rows and the bars' ranges
        // straight afterwards.
        Paint(field);
        return field;
    }
    // Sets only the thickness; the look's second bar value keeps the 0 from PrepareSystem. The
    // tests call it before making their field.
    void GiveBars() { system.classes[CLASS_TEXT_FIELD]->look[FIELD_LOOK_BAR_THICKNESS] = BAR; }
    // Returns a copy of the class's method table, so callers can invoke a method with no lock on
    // the widget.
    static WidgetMethods Methods(WidgetHandle widget)
    {
        WidgetMethods methods = ((Widget *)Heap_Lock(widget))->widget_class->methods;
        Heap_Unlock(widget);
        return methods;
    }
    // The class's own data lies directly behind the Widget header in the same block, hence the +
    // 1. The result is a snapshot: numbers and flags in it go stale after the next change, so
    // tests call Data again, while handles such as vertical_bar still name the live objects.
    static TextFieldData Data(WidgetHandle field)
    {
        TextFieldData d = *(TextFieldData *)((Widget *)Heap_Lock(field) + 1);
        Heap_Unlock(field);
        return d;
    }
    // Same layout as Data: the block holds the header and then the file select's data, whose field
    // and button are widgets of their own with their own blocks.
    static FileSelectData FileData(WidgetHandle widget)
    {
        FileSelectData d = *(FileSelectData *)((Widget *)Heap_Lock(widget) + 1);
        Heap_Unlock(widget);
        return d;
    }
    // Snapshot of the header alone, used for flags, rect and content. Take a new one after each
    // change.
    static Widget Header(WidgetHandle widget)
    {
        Widget w = *(Widget *)Heap_Lock(widget);
        Heap_Unlock(widget);
        return w;
    }
    // A null handle reads as "(none)", so a missing string can't pass for an empty one in a
    // comparison with "".
    static std::string Bytes(HandleString text)
    {
        if (!text)
            return "(none)";
        std::string out((const char *)Heap_Lock(text), (size_t)HStr_Length(text));
        Heap_Unlock(text);
        return out;
    }
    // Gives each line as (start, length) in bytes. It stops at line_count because the table is
    // allocated in larger steps and its tail may hold no lines.
    static std::vector<std::pair<uint32_t, uint32_t>> Lines(WidgetHandle field)
    {
        TextFieldData d = Data(field);
        std::vector<std::pair<uint32_t, uint32_t>> lines;
        const auto *table = (const TextLine *)Heap_Lock(d.lines);
        for (int32_t i = 0; i < d.line_count; i++)
            lines.emplace_back(table[i].start, table[i].length);
        Heap_Unlock(d.lines);
        return lines;
    }
    // Starts from the root view, and the graphics context is just the non-null token 1.
    void Paint(WidgetHandle widget) { Widget_PaintNow(root, (DisplayGc)1, widget); }
    // Counts the text drawings logged since index from. Callers take raster->log.size() as a mark
    // before painting. rfind with position 0 can match only at the start of an entry, so it works
    // as a prefix test.
    size_t Runs(size_t from) const
    {
        size_t n = 0;
        for (size_t i = from; i < raster->log.size(); i++)
            n += raster->log[i].rfind("draw_text", 0) == 0;
        return n;
    }
    // Calls the class's key handler directly and returns its answer: 1 when the field took the
    // key, 0 when it did not.
    int Key(WidgetHandle field, uint32_t key)
    {
        WidgetEvent event = {{WIDGET_EVENT_KEY_DOWN, (intptr_t)field, key, 0xffff, 0, 0}};
        return Methods(field).event[WIDGET_EVENT_KEY_DOWN](field, &event);
    }
    // Answers of a get property that hands back a text.
    std::string GetText(WidgetHandle widget, int32_t code)
    {
        WidgetProperty property = {{code}};
        EXPECT_EQ(1, Widget_GetProperty(widget, &property)) << code;
        auto text = (HandleString)property.words[1];
        // The bytes are copied out before the handle is freed. The string handed back belongs to
        // the caller, so freeing it leaves the widget's own text alone; the tests ask for the same
        // property repeatedly.
        std::string out = Bytes(text);
        Heap_FreeHandleAndBlock(text);
        return out;
    }
};

// ---- Limits

TEST_F(Fields, TextIsCutToTheLimitsInTheFieldsCharset)
{
    // Some cases worked through. With byte limit 3, "a" plus one Shift_JIS pair is 3 bytes and the
    // next pair would make 5, so it is dropped whole. In UTF-8 two characters are 2 + 3 = 5 bytes.
    // The character limit counts only when a maxlength is present: alone, 5 keeps all ten
    // characters, with maxlength 8 it keeps 5, and with maxlength 3 the smaller value wins. Byte
    // and character limits of 0 cut nothing.
    struct Case {
        const char *name;
        CharsetId charset;
        int32_t max_length, byte_limit, char_limit;
        std::string given, kept;
    } cases[] = {
        {"maxlength 4", CHARSET_ISO_8859_1, 4, -1, -1, "abcdefghij", "abcd"},
        {"byte limit 3", CHARSET_ISO_8859_1, -1, 3, -1, "abcdefghij", "abc"},
        {"char limit without maxlength", CHARSET_ISO_8859_1, -1, -1, 5, "abcdefghij", "abcdefghij"},
        {"char limit under maxlength", CHARSET_ISO_8859_1, 8, -1, 5, "abcdefghij", "abcde"},
        {"maxlength under char limit", CHARSET_ISO_8859_1, 3, -1, 5, "abcdefghij", "abc"},
        {"Shift_JIS pairs count once", CHARSET_SHIFT_JIS, 2, -1, -1, "\x82\xa0\x82\xa2\x82\xa4", "\x82\xa0\x82\xa2"},
        {"Shift_JIS lead byte at the end", CHARSET_SHIFT_JIS, 3, -1, -1, "ab\x82", "ab\x82"},
        {"a pair never split by the byte limit", CHARSET_SHIFT_JIS, -1, 3, -1, "a\x82\xa0\x82\xa2", "a\x82\xa0"},
        {"UTF-8 by characters", CHARSET_UTF8, 2, -1, -1, "\xc3\xa9\xe6\xbc\xa2z", "\xc3\xa9\xe6\xbc\xa2"},
        {"no limits", CHARSET_ISO_8859_1, -1, 0, 0, "abc", "abc"},
    };
    for (const Case &c : cases) {
        // Both limits belong to the whole system and not to the field, so each case writes both,
        // or one would inherit the previous case's value.
        system.look[LOOK_TEXT_BYTE_LIMIT] = c.byte_limit;
        system.look[LOOK_TEXT_CHAR_LIMIT] = c.char_limit;
        Spec s;
        s.charset = c.charset;
        s.max_length = c.max_length;
        WidgetHandle field = Make(s);
        // Cutting counts as success: the answer is 1 even where part of the text is dropped.
        EXPECT_EQ(1, TextField_SetText(field, Text(c.given))) << c.name;
        EXPECT_EQ(c.kept, Bytes(Data(field).text)) << c.name;
    }
    // The lead byte at the end is a character of its own.
    Spec s;
    s.charset = CHARSET_SHIFT_JIS;
    WidgetHandle field = Make(s);
    // "ab" and the lone lead byte make 3 characters. In the next line the first two bytes form one
    // pair and the lead byte left over is the second character.
    EXPECT_EQ(3, TextField_CountChars(field, "ab\x82", 3));
    EXPECT_EQ(2, TextField_CountChars(field, "\x82\xa0\x82", 3));
}

TEST_F(Fields, TheTextPropertyStoresCharsetAndFlagAndAnswersACopy)
{
    WidgetHandle field = Make(Spec());
    // The words after the code are the text, its charset and a flag; the get below answers them in
    // the same places.
    WidgetProperty set = {{PROPERTY_TEXT, (intptr_t)Text("\xe6\xbc\xa2x"), CHARSET_UTF8, 1}};
    // Made before the sweep, so that the only allocations under test are those of the property
    // itself.
    HandleString long_text = Text(std::string(4000, 'z'));
    EXPECT_EQ(1, Widget_SetProperty(field, &set));
    WidgetProperty get = {{PROPERTY_TEXT}};
    ASSERT_EQ(1, Widget_GetProperty(field, &get));
    auto copy = (HandleString)get.words[1];
    // A different handle shows that the answer is a copy, which the test then has to free.
    EXPECT_NE((HandleString)set.words[1], copy);
    EXPECT_EQ("\xe6\xbc\xa2x", Bytes(copy));
    EXPECT_EQ(CHARSET_UTF8, get.words[2]);
    EXPECT_EQ(1, get.words[3]);
    Heap_FreeHandleAndBlock(copy);
    // A failed copy keeps the old text and answers 0.
    MemorySweep([&] {
        WidgetProperty again = {{PROPERTY_TEXT, (intptr_t)long_text, CHARSET_UTF8, 0}};
        // True means the set went through. With any other answer the field must still hold the
        // earlier text, so the copy has to succeed before the old string is given up.
        if (Widget_SetProperty(field, &again) == 1)
            return true;
        EXPECT_EQ("\xe6\xbc\xa2x", Bytes(Data(field).text));
        return false;
    }, 20, false);
    EXPECT_EQ(std::string(4000, 'z'), Bytes(Data(field).text));
}

// ---- Line layout

TEST_F(Fields, TextareaLinesBreakAtNewlinesAndBetweenCharacters)
{
    struct Case {
        const char *name;
        int32_t width;   // the field's; the content is 8 less (border and padding)
        std::string text;
        // Characters are 10 pixels wide in the box font. A field 48 wide has 40 pixels of content,
        // so "abcdefghij" breaks into 4, 4 and 2. A field 13 wide has only 5 pixels, less than one
        // character, yet each line still takes one, so the layout moves forward. A newline belongs
        // to neither line: "ab\ncd" gives starts 0 and 3. When it follows a line that is exactly
        // full, as in "abcd\nef", it adds no empty line.
        std::vector<std::pair<uint32_t, uint32_t>> lines;
    } cases[] = {
        {"newline", 120, "ab\ncd", {{0, 2}, {3, 2}}},
        {"final newline adds no line", 120, "ab\n", {{0, 2}}},
        {"empty lines", 120, "\n\na", {{0, 0}, {1, 0}, {2, 1}}},
        {"long word", 48, "abcdefghij", {{0, 4}, {4, 4}, {8, 2}}},
        {"wider than the box", 13, "abc", {{0, 1}, {1, 1}, {2, 1}}},
        {"full line before a newline", 48, "abcd\nef", {{0, 4}, {5, 2}}},
        {"narrow box before a newline", 13, "a\nb", {{0, 1}, {2, 1}}},
    };
    for (const Case &c : cases) {
        Spec s;
        s.type = CONTROL_TEXT_AREA;
        s.rect = {0, 0, c.width, 60};
        s.value = c.text.c_str();
        WidgetHandle field = Make(s);
        // Calls the layout directly, so the table can be checked without any painting.
        EXPECT_EQ(1, TextField_LayoutLines(field)) << c.name;
        EXPECT_EQ(c.lines, Lines(field)) << c.name;
    }
}

TEST_F(Fields, TwentyOneLinesGrowTheTableToForty)
{
    std::string text;
    for (int i = 0; i < 21; i++)
        text += "a\n";
    Spec s;
    s.type = CONTROL_TEXT_AREA;
    s.rect = {0, 0, 100, 60};
    s.value = text.c_str();
    WidgetHandle field = Make(s);
    EXPECT_EQ(1u, Data(field).capacity);
    ASSERT_EQ(1, TextField_LayoutLines(field));
    EXPECT_EQ(21, Data(field).line_count);
    EXPECT_EQ(2u, Data(field).capacity);
    // Checks the block itself, so a capacity that was raised without the memory behind it would
    // show up.
    EXPECT_GE(Heap_HandleSize(Data(field).lines), (int64_t)40 * (int64_t)sizeof(TextLine));
}

// A table that cannot grow keeps the lines it has: the field shows them and
// lays out again at the next drawing.
TEST_F(Fields, ALineTableThatCannotGrowKeepsItsLines)
{
    std::string text;
    for (int i = 0; i < 21; i++)
        text += "a\n";
    Spec s;
    s.type = CONTROL_TEXT_AREA;
    s.rect = {0, 0, 100, 60};   // 5 rows of 10
    s.value = text.c_str();
    WidgetHandle field = Make(s);
    {
        // Holds the heap full until the closing brace, so the table can't grow from 20 to 40 lines
        // inside this block.
        HeapFiller filler;
        EXPECT_EQ(0, TextField_LayoutLines(field));
        EXPECT_NE(nullptr, Data(field).lines);
        // The first 20 of the 21 lines are kept, as many as the table had room for.
        EXPECT_EQ(20, Data(field).line_count);
        // The cleared flag is what makes the next painting try the layout again.
        EXPECT_FALSE(Data(field).flags & FIELD_LINES_VALID);
        size_t mark = raster->log.size();
        Paint(field);
        // The content is 60 - 8 = 52 pixels high, so five rows of 10 fit, one text run for each.
        // The painting works although the heap is still full.
        EXPECT_EQ(5u, Runs(mark));
    }
    size_t mark = raster->log.size();
    // The filler is gone, so this painting completes the layout. It still draws 5 runs, as the
    // extra line lies below the visible rows.
    Paint(field);
    EXPECT_EQ(5u, Runs(mark));
    EXPECT_EQ(21, Data(field).line_count);
    EXPECT_TRUE(Data(field).flags & FIELD_LINES_VALID);
}

// ---- Scrolling

TEST_F(Fields, KeysScrollByLinesAndPagesWithinTheText)
{
    WidgetHandle field = TenLines({0, 0, 100, 56});   // content 40 high less the bar: 4 rows
    ASSERT_EQ(10, Data(field).line_count);
    ASSERT_EQ(4, Data(field).rows);
    struct Case {
        int32_t first;
        uint32_t key;
        // With 10 lines and 4 rows the last allowed first line is 10 - 4 = 6. A page is 4 lines:
        // page down from 1 gives 5, from 5 it would give 9 and stops at 6; page up from 2 would
        // give -2 and stops at 0.
        int32_t after;
    } cases[] = {
        {5, ENGINE_KEY_PAGE_DOWN, 6}, {0, ENGINE_KEY_PAGE_UP, 0}, {2, ENGINE_KEY_PAGE_UP, 0},
        {1, ENGINE_KEY_PAGE_DOWN, 5}, {3, ENGINE_KEY_DOWN, 4},    {6, ENGINE_KEY_DOWN, 6},
        {3, ENGINE_KEY_UP, 2},        {0, ENGINE_KEY_UP, 0},
    };
    for (const Case &c : cases) {
        TextField_ScrollToLine(field, c.first);
        ASSERT_EQ(c.first, Data(field).first_line);
        page_keys.clear();
        // The key counts as taken even when the view is already at its end, as in the cases that
        // start at 0 or 6 and stay there.
        EXPECT_EQ(1, Key(field, c.key));
        EXPECT_EQ(c.after, Data(field).first_line) << c.first << " " << std::hex << c.key;
        EXPECT_EQ(std::vector<uint32_t>{c.key}, page_keys);   // the page saw it first
        // The bar keeps its own position, so it is asked separately to show that it follows the
        // field.
        WidgetProperty bar = {{PROPERTY_SCROLL}};
        ASSERT_EQ(1, Widget_GetProperty(Data(field).vertical_bar, &bar));
        EXPECT_EQ(c.after, bar.words[1]);
    }
    EXPECT_EQ(1, Key(field, ENGINE_KEY_RIGHT));
    EXPECT_EQ(0, Data(field).first_column);   // text columns stay 0: nothing to scroll
    // A key that doesn't scroll is left untaken.
    EXPECT_EQ(0, Key(field, 'x'));
}

TEST_F(Fields, OverflowModesShowAndHideTheBars)
{
    WidgetHandle field = TenLines({0, 0, 100, 56});
    // Only the bar handles are used from this snapshot. Flags and ranges are read afresh each time
    // through the lambdas below.
    TextFieldData d = Data(field);
    auto shown = [&](WidgetHandle bar) { return (Header(bar).flags & WIDGET_VISIBLE) != 0; };
    // The three numbers are the first line shown, the rows that fit and the total lines, so {0, 4,
    // 10} is ten lines seen through four rows from the top.
    auto range = [&](WidgetHandle bar) {
        WidgetProperty p = {{PROPERTY_SCROLL}};
        EXPECT_EQ(1, Widget_GetProperty(bar, &p));
        return std::vector<intptr_t>{p.words[1], p.words[2], p.words[3]};
    };
    auto disabled = [&](WidgetHandle bar) { return (Header(bar).flags & WIDGET_DISABLED) != 0; };
    // auto: only the needed bar.
    EXPECT_TRUE(shown(d.vertical_bar));
    EXPECT_FALSE(shown(d.horizontal_bar));
    EXPECT_EQ((std::vector<intptr_t>{0, 4, 10}), range(d.vertical_bar));
    // hidden: neither, though the lines pass the rows.
    WidgetProperty hidden = {{PROPERTY_OVERFLOW, CSS_KW_HIDDEN}};
    // The bars must change within the property call itself; there is no painting before the
    // checks.
    EXPECT_EQ(1, Widget_SetProperty(field, &hidden));
    EXPECT_FALSE(shown(d.vertical_bar));
    EXPECT_FALSE(shown(d.horizontal_bar));
    // scroll: both, the unneeded one disabled at {0, 1, 1}.
    WidgetProperty scroll = {{PROPERTY_OVERFLOW, CSS_KW_SCROLL}};
    EXPECT_EQ(1, Widget_SetProperty(field, &scroll));
    EXPECT_TRUE(shown(d.vertical_bar));
    EXPECT_TRUE(shown(d.horizontal_bar));
    EXPECT_FALSE(disabled(d.vertical_bar));
    EXPECT_TRUE(disabled(d.horizontal_bar));
    EXPECT_EQ((std::vector<intptr_t>{0, 1, 1}), range(d.horizontal_bar));
    // Hiding the field hides the bars shown with it.
    Methods(field).show(field, 0);
    EXPECT_FALSE(shown(d.vertical_bar));
    EXPECT_FALSE(shown(d.horizontal_bar));
}

// Without a skin the look gives the bars the built-in skin's sizes (9
// pixels, thumb at least 5): a textarea with more lines than rows shows
// its vertical bar inside its border and scrolls by its lower arrow. With
// bars 0 wide the bar was never seen.
TEST_F(Fields, WithoutASkinATextareaShowsItsBarAtTheBuiltInSizes)
{
    int32_t *look = system.classes[CLASS_TEXT_FIELD]->look;
    // Puts back the sizes PrepareSystem saved and zeroed. This has to happen before the field is
    // made.
    look[FIELD_LOOK_BAR_THICKNESS] = registered_bar.first;
    look[FIELD_LOOK_BAR_SECOND] = registered_bar.second;
    WidgetHandle field = TenLinesWithTheLooksBars({10, 10, 100, 50});
    TextFieldData d = Data(field);
    ASSERT_TRUE(Header(d.vertical_bar).flags & WIDGET_VISIBLE);
    EXPECT_FALSE(Header(d.horizontal_bar).flags & WIDGET_VISIBLE);
    Rect bar = Header(d.vertical_bar).rect;
    // The field's right edge is at 10 + 100 = 110; less the border of 2 and the bar's 9, the bar
    // starts at 99. Its top is 10 + 2 = 12 and its height 50 - 4 = 46: it runs the full inner
    // height, as the horizontal bar is hidden.
    EXPECT_EQ((std::vector<int32_t>{100 - 2 - 9 + 10, 12, 9, 46}),
              (std::vector<int32_t>{bar.x, bar.y, bar.width, bar.height}));
    auto *data = (ScrollBarData *)((Widget *)Heap_Lock(d.vertical_bar) + 1);
    EXPECT_EQ(5, data->min_thumb);
    Heap_Unlock(d.vertical_bar);
    // The text keeps clear of the bar: the content loses its thickness.
    EXPECT_EQ(100 - 2 * 4 - 9, Header(field).content.width);
    // Event coordinates count from the field's corner while the bar's rectangle does not, so the
    // field's origin of 10 is taken off. The press lands at (93, 44), 4 pixels above the bar's
    // lower end and so on its arrow.
    WidgetEvent down = {{WIDGET_EVENT_PEN_DOWN, (intptr_t)field, bar.x + 4 - 10, bar.y + bar.height - 4 - 10}};
    EXPECT_EQ(1, Methods(field).event[WIDGET_EVENT_PEN_DOWN](field, &down));
    EXPECT_EQ(1, Data(field).first_line);
}

TEST_F(Fields, ATapOnABarScrollsAndStartsNoEditing)
{
    WidgetHandle field = TenLines({10, 10, 100, 50});
    TextFieldData d = Data(field);
    Rect bar = Header(d.vertical_bar).rect;
    // As in the test above but with bars 8 thick: 10 + 100 - 2 - 8 = 100.
    ASSERT_EQ((std::vector<int32_t>{100, 12, BAR, 46}), (std::vector<int32_t>{bar.x, bar.y, bar.width, bar.height}));
    // The down arrow, in the field's coordinates.
    WidgetEvent down = {{WIDGET_EVENT_PEN_DOWN, (intptr_t)field, bar.x + 4 - 10, bar.y + bar.height - 4 - 10}};
    EXPECT_EQ(1, Methods(field).event[WIDGET_EVENT_PEN_DOWN](field, &down));
    EXPECT_EQ(1, Data(field).first_line);
    // The page did get the press, and PageTakes activates on a pen down; the empty list of host
    // calls below shows that an activation during a press on a bar starts no edit.
    EXPECT_EQ(std::vector<intptr_t>{WIDGET_EVENT_PEN_DOWN}, page_events);
    EXPECT_TRUE(host.calls.empty());
    // The mark for a press on a bar must be gone once the event is done, or the next activation
    // would be ignored too.
    EXPECT_FALSE(Data(field).flags & FIELD_ON_BAR);
    // Elsewhere the page's action starts editing.
    WidgetEvent text_down = {{WIDGET_EVENT_PEN_DOWN, (intptr_t)field, 20, 10}};
    // The answer is 0 because no bar took the press. The host was still asked, through the page's
    // activation.
    EXPECT_EQ(0, Methods(field).event[WIDGET_EVENT_PEN_DOWN](field, &text_down));
    EXPECT_EQ((std::vector<int>{UI_START_EDIT, UI_ACTIVE_CONTROL}), host.Slots());
    // A disabled bar takes nothing.
    host.calls.clear();
    // Ends the edit started above, so that the last press meets an inactive field.
    Methods(field).blur(field);
    WidgetProperty off = {{PROPERTY_DISABLED, 1}};
    Widget_SetProperty(d.vertical_bar, &off);
    // The same point as the first press; the answer 0 and the unchanged first line show that the
    // disabled bar let it pass.
    EXPECT_EQ(0, Methods(field).event[WIDGET_EVENT_PEN_DOWN](field, &down));
    EXPECT_EQ(1, Data(field).first_line);
}

// ---- Native editing

TEST_F(Fields, ActivationAsksTheHostAndNoticesTheChange)
{
    Spec s;
    s.max_length = 4;
    s.value = "ab";
    WidgetHandle field = Make(s);
    Methods(field).activate(field);
    // The order matters: the host is asked to edit first, and the field is announced as the active
    // control only once that is accepted.
    ASSERT_EQ((std::vector<int>{UI_START_EDIT, UI_ACTIVE_CONTROL}), host.Slots());
    EXPECT_EQ(field, host.calls[0].widget);
    EXPECT_EQ(field, host.calls[1].widget);
    EXPECT_EQ(1, Widget_IsActive(field));
    // The edit ends: the text comes back cut to the maximum length.
    host.calls.clear();
    // What the scripted host puts back when the edit ends, longer than the field's maximum of 4 on
    // purpose.
    host.edited = "abcdefgh";
    Methods(field).deactivate(field);
    EXPECT_EQ((std::vector<int>{UI_END_EDIT, UI_ACTIVE_CONTROL}), host.Slots());
    // Ending the edit announces that no control is active, with a null widget.
    EXPECT_EQ(nullptr, host.calls[1].widget);
    EXPECT_EQ("abcd", Bytes(Data(field).text));
    EXPECT_EQ(0, Widget_IsActive(field));
    // A refusing host leaves the field inactive and says nothing.
    host.calls.clear();
    // With a start answer of 0 only the request itself is logged; no active control may be
    // announced.
    host.start_answer = 0;
    Methods(field).activate(field);
    EXPECT_EQ((std::vector<int>{UI_START_EDIT}), host.Slots());
    EXPECT_EQ(0, Widget_IsActive(field));
}

TEST_F(Fields, AReadOnlyFieldNeverStartsEditing)
{
    Spec s;
    s.read_only = 1;
    WidgetHandle field = Make(s);
    Methods(field).activate(field);
    // No edit was started, so ending one must not reach the host either.
    Methods(field).deactivate(field);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(0, Widget_IsActive(field));
}

TEST_F(Fields, DisablingWhileEditingEndsTheEditFirst)
{
    WidgetHandle field = Make(Spec());
    Methods(field).activate(field);
    host.calls.clear();
    host.edited = "typed";
    // Goes through the display's control message and not Widget_SetProperty, with the same
    // property code and value.
    ControlMessage disable = {{PROPERTY_DISABLED, 1}};
    EXPECT_EQ(1, Display_SendControlMessage(field, &disable));
    EXPECT_EQ((std::vector<int>{UI_END_EDIT, UI_ACTIVE_CONTROL}), host.Slots());
    // The typed text is fetched before the field becomes disabled, so nothing the user entered is
    // lost.
    EXPECT_EQ("typed", Bytes(Data(field).text));
    EXPECT_TRUE(Header(field).flags & WIDGET_DISABLED);
    // The bars take over the field's disabled state, even for a one-line field whose bar isn't in
    // use.
    EXPECT_TRUE(Header(Data(field).vertical_bar).flags & WIDGET_DISABLED);
    // Blur ends the edit as well.
    ControlMessage enable = {{PROPERTY_DISABLED, 0}};
    Display_SendControlMessage(field, &enable);
    // The field gets the focus first, so Widget_Blur takes it away while the edit is running.
    Widget_Focus(field);
    Methods(field).activate(field);
    host.calls.clear();
    Widget_Blur(field);
    EXPECT_EQ((std::vector<int>{UI_END_EDIT, UI_ACTIVE_CONTROL}), host.Slots());
    EXPECT_EQ(0, Widget_IsActive(field));
}

TEST_F(Fields, TheDescriptionForTheNativeEditorIsTheConfiguredOne)
{
    GiveBars();
    Spec s;
    s.type = CONTROL_TEXT_AREA;
    s.value = "text";
    s.max_length = 30;
    s.read_only = 1;
    s.right_to_left = 1;
    s.rect = {10, 10, 100, 50};
    // Built by hand and not through Make, because the extra words must be in place before the
    // field is configured.
    ControlDescription given = Describe(s);
    given.words[DESCRIBE_WRAP] = 2;
    given.words[DESCRIBE_INIT_WORD] = 0x77;
    given.words[DESCRIBE_FORMAT] = (intptr_t)Text("NNN");
    given.words[DESCRIBE_REQUIRED] = 1;
    WidgetHandle field = Widget_Create(window, CLASS_TEXT_FIELD);
    ASSERT_NE(nullptr, field);
    made.push_back(field);
    ASSERT_EQ(1, Widget_Configure(field, &given));
    ControlDescription out = {};
    Widget_DescribeForNative(field, &out);
    // These words must come back exactly as given. The value and the format are handles and are
    // checked separately below, since one is shared and the other copied.
    for (int word : std::initializer_list<int>{DESCRIBE_TYPE, DESCRIBE_CHARSET, DESCRIBE_FONT, DESCRIBE_WRAP, DESCRIBE_MAX_LENGTH,
                     DESCRIBE_READ_ONLY, DESCRIBE_INIT_WORD, DESCRIBE_REQUIRED, DESCRIBE_NATIVE_STATE})
        EXPECT_EQ(given.words[word], out.words[word]) << word;
    // The description borrows the field's own string here, so whoever receives it must not free
    // it.
    EXPECT_EQ(Data(field).text, (HandleString)out.words[DESCRIBE_VALUE]);   // the text itself
    EXPECT_EQ("NNN", Bytes((HandleString)out.words[DESCRIBE_FORMAT]));
    EXPECT_NE(given.words[DESCRIBE_FORMAT], out.words[DESCRIBE_FORMAT]);   // its own copy
    // Right to left: the text is aligned right and the vertical bar stands at the left.
    EXPECT_EQ((uint32_t)CSS_KW_RIGHT, Data(field).alignment);
    // Configuration alone gives no place or size, so both are applied before the bar and the
    // content are measured.
    Methods(field).move(field, 10, 10);
    WidgetProperty size = {{PROPERTY_SIZE, 100, 50}};
    Widget_SetProperty(field, &size);
    // The field's left edge 10 plus the border of 2. The content then starts after the bar and the
    // padding, at 12 + 8 + 2 = 22.
    EXPECT_EQ(12, Header(Data(field).vertical_bar).rect.x);
    EXPECT_EQ(12 + BAR + 2, Header(field).content.x);
    // A failed copy of the input format fails the configuration.
    MemorySweep([&] {
        WidgetHandle other = Widget_Create(window, CLASS_TEXT_FIELD);
        if (!other)
            return false;
        int done = Widget_Configure(other, &given);
        // Destroyed whether the configuration worked or not, so each round of the sweep gives back
        // what it made; these widgets are not put in made.
        Widget_Destroy(other);
        return done == 1;
    }, 20);
}

// ---- Sizes

TEST_F(Fields, PreferredSizesStayWithinTheControlExtent)
{
    GiveBars();
    // Box font 10: ascent 8, descent 2, line 10; insets 4 on every side.
    struct Case {
        int32_t type;
        // Text fields use size, textareas use columns and rows; the unused ones are 0. An average
        // character counts as 11/2 pixels, halved after multiplying: size 20 gives 110 + 8 = 118,
        // size 3 gives 33 / 2 = 16 and so 24. A textarea of 10 by 3 adds both bars: 8 + 55 + 8 =
        // 71 wide and 8 + 30 + 8 = 46 high.
        intptr_t size, columns, rows;
        // The huge counts check that the result stops at CONTROL_EXTENT_MAX instead of wrapping.
        // For 400000000 columns the product with 11 is 4400000000, which in 32 bits would become
        // 105032704 and look like a valid width. Size -5 would come to -19 and is answered as 0.
        int32_t width, height;
    } cases[] = {
        {CONTROL_TEXT, 20, 0, 0, 11 * 20 / 2 + 8, 10 + 8},
        {CONTROL_PASSWORD, 3, 0, 0, 11 * 3 / 2 + 8, 10 + 8},
        {CONTROL_TEXT_AREA, 0, 10, 3, BAR + 11 * 10 / 2 + 8, BAR + 30 + 8},
        {CONTROL_TEXT, 2000000000, 0, 0, CONTROL_EXTENT_MAX, 10 + 8},
        {CONTROL_TEXT_AREA, 0, 2000000000, 2000000000, CONTROL_EXTENT_MAX, CONTROL_EXTENT_MAX},
        {CONTROL_TEXT_AREA, 0, 400000000, 300000000, CONTROL_EXTENT_MAX, CONTROL_EXTENT_MAX},
        {CONTROL_TEXT, -5, 0, 0, 0, 10 + 8},
    };
    for (const Case &c : cases) {
        Spec s;
        s.type = c.type;
        WidgetHandle field = Make(s);
        ControlDescription d = Describe(s);
        d.words[DESCRIBE_SIZE] = c.size;
        d.words[DESCRIBE_COLUMNS] = c.columns;
        d.words[DESCRIBE_ROWS] = c.rows;
        // Word 1 carries a pointer to the description being asked about; the width and height come
        // back in words 2 and 3.
        WidgetProperty question = {{PROPERTY_PREFERRED_SIZE, (intptr_t)&d}};
        ASSERT_EQ(1, Widget_GetProperty(field, &question));
        EXPECT_EQ(c.width, question.words[2]) << c.type << " " << c.size << " " << c.columns;
        EXPECT_EQ(c.height, question.words[3]) << c.type << " " << c.rows;
    }
}

// ---- Drawing

TEST_F(Fields, APasswordShowsAtMostTheStarsThatFitAndItsCharacters)
{
    struct Case {
        const char *text;
        int32_t width;   // the content is 8 less
        // Stars are 10 pixels wide, so a content of 30 holds 3 however long the text is, and one
        // of 4 holds none. A text shorter than the box shows one star for each character.
        size_t stars;
    } cases[] = {{"abcde", 38, 3}, {"ab", 38, 2}, {"abcdefghij", 108, 10}, {"", 38, 0}, {"abc", 12, 0}};
    for (const Case &c : cases) {
        Spec s;
        s.type = CONTROL_PASSWORD;
        s.rect = {0, 0, c.width, 20};
        s.value = c.text;
        WidgetHandle field = Make(s);
        size_t mark = raster->log.size();
        Paint(field);
        EXPECT_EQ(c.stars, Runs(mark)) << c.text << " " << c.width;
        // Each star is its own run of length 1, so the number of runs above equals the number of
        // stars, and no run can carry the real characters.
        for (size_t i = mark; i < raster->log.size(); i++)
            if (raster->log[i].rfind("draw_text", 0) == 0)
                EXPECT_NE(std::string::npos, raster->log[i].find("\"*\" 1")) << raster->log[i];
    }
    // Configured again as a plain text field, it shows its text.
    Spec s;
    s.type = CONTROL_PASSWORD;
    s.value = "abc";
    WidgetHandle field = Make(s);
    s.type = CONTROL_TEXT;
    ControlDescription plain = Describe(s);
    // The same widget changes type here, so nothing of the password drawing may stay behind: one
    // run with the whole text.
    ASSERT_EQ(1, Widget_Configure(field, &plain));
    size_t mark = raster->log.size();
    Paint(field);
    ASSERT_EQ(1u, Runs(mark));
    for (size_t i = mark; i < raster->log.size(); i++)
        if (raster->log[i].rfind("draw_text", 0) == 0)
            EXPECT_NE(std::string::npos, raster->log[i].find("\"abc\" 3")) << raster->log[i];
}

// An unset colour becomes JSON null, so the reference drawing can tell it from a real colour of 0,
// which is black.
std::string Colour(uint32_t colour) { return colour == WIDGET_COLOUR_UNSET ? "null" : std::to_string(colour); }

TEST_F(Fields, PlainDrawingMatchesPil)
{
    RequirePil();
    // Focus and scroll position are kept apart from the Spec because they are applied after the
    // field is made.
    struct Field {
        Spec spec;
        int focused = 0;
        int32_t first_line = 0;
    };
    // The rectangles don't overlap, so all seven fields can be compared in a single picture.
    std::vector<Field> fields(7);
    fields[0].spec = Spec{CONTROL_TEXT, {4, 4, 70, 20}, "plain text here"};
    fields[1].spec = Spec{CONTROL_TEXT, {80, 4, 70, 20}, "disabled"};
    fields[1].spec.disabled = 1;
    fields[2].spec = Spec{CONTROL_TEXT, {4, 30, 70, 20}, "focused"};
    fields[2].focused = 1;
    fields[3].spec = Spec{CONTROL_TEXT, {80, 30, 70, 20}, "own colours"};
    fields[3].spec.text = 0x102080;
    fields[3].spec.background = 0xd0f0d0;
    fields[4].spec = Spec{CONTROL_PASSWORD, {4, 56, 70, 20}, "secret"};
    fields[5].spec = Spec{CONTROL_TEXT_AREA, {80, 56, 70, 46}, "first\nsecond line!\nthird\nfourth\nfifth"};
    fields[5].first_line = 1;
    fields[6].spec = Spec{CONTROL_TEXT, {4, 110, 70, 20}, "disabled own"};
    fields[6].spec.disabled = 1;
    fields[6].spec.background = 0x6080a0;
    std::string items = "[";
    for (Field &f : fields) {
        WidgetHandle field = Make(f.spec);
        // Written straight into the window and reset after the painting, so that only this field
        // is drawn with the focused look and no focus event takes part.
        if (f.focused)
            window->focused_control = field;
        Paint(field);   // lays out the lines
        // Scrolling needs the line count, which is why it comes after the first painting; the
        // second one then draws the field from its new first line.
        if (f.first_line) {
            TextField_ScrollToLine(field, f.first_line);
            ASSERT_EQ(f.first_line, Data(field).first_line);
        }
        Paint(field);
        window->focused_control = nullptr;
        const Spec &s = f.spec;
        // snprintf cuts at the buffer's end, so keep each field's text well under the 512 bytes or
        // its JSON will be incomplete.
        char item[512];
        std::snprintf(item, sizeof item,
                      "%s{\"rect\": [%d, %d, %d, %d], \"text\": \"%s\", \"kind\": %d, \"disabled\": %d, "
                      "\"focused\": %d, \"colour\": %s, \"background\": %s, \"font\": %d, \"first\": %d}",
                      items.size() > 1 ? ", " : "", s.rect.x, s.rect.y, s.rect.width, s.rect.height,
                      std::string(s.value).c_str(), s.type, s.disabled, f.focused, Colour(s.text).c_str(),
                      Colour(s.background).c_str(), s.font, f.first_line);
        items += item;
    }
    items += "]";
    // JSON wants the newlines escaped.
    std::string escaped;
    // Only newlines are escaped. The sample texts must therefore hold no double quote or
    // backslash, and no apostrophe either, as the whole list is passed between single quotes.
    for (char ch : items)
        escaped += ch == '\n' ? std::string("\\n") : std::string(1, ch);
    ExpectPilDrawing(*raster, "tests/engine/widgets/text_field_reference.py", std::to_string(SIZE) + " '" + escaped + "'");
}

// ---- File select

TEST_F(Fields, FileSelectButtonReadsSelectUnlessTheHostSaysOtherwise)
{
    Spec s;
    s.type = CONTROL_FILE;
    WidgetHandle widget = Make(s, CLASS_FILE_SELECT);
    // Reads the label out of the button's own data, which lies behind its header just as the
    // field's does.
    auto label = [&](WidgetHandle w) {
        WidgetHandle button = FileData(w).button;
        HandleString text = ((PushButtonData *)((Widget *)Heap_Lock(button) + 1))->label;
        Heap_Unlock(button);
        return Bytes(text);
    };
    EXPECT_EQ("select", label(widget));
    WidgetLook look = {};
    look.values[LOOK_FILE_BUTTON_LABEL] = (intptr_t)Text("Browse...");
    // The value applies only with its mark in set; everything else in this zeroed look is left
    // unmarked.
    look.set[LOOK_FILE_BUTTON_LABEL] = 1;
    WidgetSystem_ApplyLook(&system, &look);
    // Checked on a file select made after the new look was applied.
    EXPECT_EQ("Browse...", label(Make(s, CLASS_FILE_SELECT)));
}

TEST_F(Fields, FileSelectChoosesThroughTheHostAndOnlyThere)
{
    Spec s;
    s.type = CONTROL_FILE;
    s.rect = {0, 0, 150, 20};
    WidgetHandle widget = Make(s, CLASS_FILE_SELECT);
    // Both answers are real empty strings; a null handle would read "(none)".
    EXPECT_EQ("", GetText(widget, PROPERTY_CONTENT_TYPE));   // before any set
    EXPECT_EQ("", GetText(widget, PROPERTY_FILE_PATH));
    host.chosen = "/home/user/report.pdf";
    Methods(widget).activate(widget);
    EXPECT_EQ(1, Widget_IsActive(widget));
    Methods(widget).deactivate(widget);
    // Each half pairs a chooser call with an announcement of the active control, in the same order
    // as for editing a text field.
    EXPECT_EQ((std::vector<int>{UI_OPEN_CHOOSER, UI_ACTIVE_CONTROL, UI_CLOSE_CHOOSER, UI_ACTIVE_CONTROL}),
              host.Slots());
    EXPECT_EQ(0, Widget_IsActive(widget));
    EXPECT_EQ("/home/user/report.pdf", GetText(widget, PROPERTY_FILE_PATH));
    // No text was ever shown for it: get 0 answers the path, and an empty
    // value configured later keeps it.
    ControlDescription d = Describe(s);
    d.words[DESCRIBE_VALUE] = (intptr_t)Text("");
    EXPECT_EQ(1, Widget_Configure(widget, &d));
    EXPECT_EQ("/home/user/report.pdf", GetText(widget, PROPERTY_FILE_PATH));
    // With no display text the path itself answers for the text, while the inner field stays
    // empty.
    EXPECT_EQ("/home/user/report.pdf", GetText(widget, PROPERTY_TEXT));
    EXPECT_EQ("", Bytes(Data(FileData(widget).field).text));
    // A path from anywhere but the chooser is refused: a value attribute,
    // the path property.
    d.words[DESCRIBE_VALUE] = (intptr_t)Text("/etc/passwd");
    // The configuration as a whole succeeds and just ignores the value, unlike the property below,
    // which answers 0.
    EXPECT_EQ(1, Widget_Configure(widget, &d));
    EXPECT_EQ("/home/user/report.pdf", GetText(widget, PROPERTY_FILE_PATH));
    EXPECT_EQ("", Bytes(Data(FileData(widget).field).text));
    WidgetProperty set = {{PROPERTY_FILE_PATH, (intptr_t)Text("/etc/shadow")}};
    EXPECT_EQ(0, Widget_SetProperty(widget, &set));
    EXPECT_EQ("/home/user/report.pdf", GetText(widget, PROPERTY_FILE_PATH));
    // An empty one clears the choice (a reset).
    WidgetProperty clear = {{PROPERTY_FILE_PATH, (intptr_t)Text("")}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &clear));
    EXPECT_EQ("", GetText(widget, PROPERTY_FILE_PATH));
    // The host's text for the path is shown and answered by get 0; the
    // content type is kept.
    host.calls.clear();
    host.chosen = "/tmp/a.bin";
    host.chosen_text = "a.bin";
    Methods(widget).activate(widget);
    Methods(widget).deactivate(widget);
    EXPECT_EQ("/tmp/a.bin", GetText(widget, PROPERTY_FILE_PATH));
    EXPECT_EQ("a.bin", GetText(widget, PROPERTY_TEXT));
    EXPECT_EQ("a.bin", Bytes(Data(FileData(widget).field).text));
    // Through property 5 the host's slot 4 names the text shown.
    host.calls.clear();
    host.chosen = "/tmp/b.bin";
    // Cleared so that the text from the previous choice can't be the one that shows up.
    host.chosen_text.reset();
    // The path now arrives through the same property that was refused above; it is accepted
    // because it comes as part of a choice.
    host.chosen_by_property = true;
    host.path_text = "b (tmp)";
    Methods(widget).activate(widget);
    Methods(widget).deactivate(widget);
    // The question for the path's text falls between closing the chooser and announcing that no
    // control is active.
    EXPECT_EQ((std::vector<int>{UI_OPEN_CHOOSER, UI_ACTIVE_CONTROL, UI_CLOSE_CHOOSER, UI_PATH_TEXT, UI_ACTIVE_CONTROL}),
              host.Slots());
    EXPECT_EQ("/tmp/b.bin", GetText(widget, PROPERTY_FILE_PATH));
    EXPECT_EQ("b (tmp)", GetText(widget, PROPERTY_TEXT));
    EXPECT_EQ("b (tmp)", Bytes(Data(FileData(widget).field).text));
    WidgetProperty type = {{PROPERTY_CONTENT_TYPE, (intptr_t)Text("application/pdf")}};
    EXPECT_EQ(1, Widget_SetProperty(widget, &type));
    EXPECT_EQ("application/pdf", GetText(widget, PROPERTY_CONTENT_TYPE));
}

// While the file select holds the focus its field and button each draw
// their focused look, and the focus is the file select's again after.
TEST_F(Fields, AFocusedFileSelectPaintsBothPartsFocused)
{
    Spec s;
    s.type = CONTROL_FILE;
    s.rect = {0, 0, 150, 20};
    s.value = nullptr;
    WidgetHandle widget = Make(s, CLASS_FILE_SELECT);
    FileSelectData d = FileData(widget);
    // The text goes directly into the inner field, since the file select takes no value from its
    // description. It gives the field a run to draw.
    ASSERT_EQ(1, TextField_SetText(d.field, Text("name")));
    auto colours = [&](bool focused) {
        // The focus is set on the file select itself, not on its field or button, so each part has
        // to take the focused look from its parent.
        window->focused_control = focused ? widget : nullptr;
        size_t mark = raster->log.size();
        Paint(widget);
        std::vector<std::string> runs;
        for (size_t i = mark; i < raster->log.size(); i++)
            if (raster->log[i].rfind("draw_text", 0) == 0)
                runs.push_back(raster->log[i].substr(raster->log[i].rfind(' ', raster->log[i].rfind(' ') - 1) + 1));
        return runs;
    };
    // "COLOUR STYLE" of the field's run, then the button's.
    EXPECT_EQ((std::vector<std::string>{"0 0", "0 0"}), colours(false));
    EXPECT_EQ((std::vector<std::string>{std::to_string(FIELD_FOCUSED_TEXT_COLOUR) + " 0",
                                        std::to_string(BUTTON_LIGHT_TEXT_COLOUR) + " 0"}),
              colours(true));
    // Painting the parts may move the focus for a moment, so this checks that it is back where it
    // was.
    EXPECT_EQ(widget, window->focused_control);
    window->focused_control = nullptr;
}

TEST_F(Fields, AReadOnlyFileSelectNeverOpensTheChooser)
{
    Spec s;
    s.type = CONTROL_FILE;
    s.read_only = 1;
    WidgetHandle widget = Make(s, CLASS_FILE_SELECT);
    Methods(widget).activate(widget);
    Methods(widget).deactivate(widget);
    // Blur is a third way to end a choice, and it too must leave the host alone when none was
    // started.
    Methods(widget).blur(widget);
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(0, Widget_IsActive(widget));
}

TEST_F(Fields, FileSelectPlacesItsFieldAndButton)
{
    Spec s;
    s.type = CONTROL_FILE;
    s.rect = {10, 5, 150, 20};
    // Made before the cases change s, and used again at the end to ask for the preferred size.
    WidgetHandle probe = Make(s, CLASS_FILE_SELECT);
    // The button's natural width: "select" in the box font plus its insets.
    int32_t natural = 6 * 10 + 2 * (BUTTON_BEVEL_WIDTH + BUTTON_PADDING);
    struct Case {
        int32_t width;
        int right_to_left;
        // The button gets its natural width and the field the rest, with the sides swapped for
        // right to left. At natural + 8 the rest is 8 pixels, just the field's insets of 4 and 4,
        // so the field becomes empty and the button takes everything. The same happens at 40,
        // which is less than the label's 60 alone.
        Rect field, button;
    } cases[] = {
        {150, 0, {10, 5, 150 - natural, 20}, {10 + 150 - natural, 5, natural, 20}},
        {150, 1, {10 + natural, 5, 150 - natural, 20}, {10, 5, natural, 20}},
        {natural + 8, 0, {10, 5, 0, 0}, {10, 5, natural + 8, 20}},   // the rest is no more than the field's insets
        {40, 0, {10, 5, 0, 0}, {10, 5, 40, 20}},                      // below the button's width
    };
    for (const Case &c : cases) {
        s.rect.width = c.width;
        s.right_to_left = c.right_to_left;
        WidgetHandle widget = Make(s, CLASS_FILE_SELECT);
        FileSelectData d = FileData(widget);
        Rect field = Header(d.field).rect, button = Header(d.button).rect;
        EXPECT_EQ((std::vector<int32_t>{c.field.x, c.field.y, c.field.width, c.field.height}),
                  (std::vector<int32_t>{field.x, field.y, field.width, field.height}))
            << c.width << " " << c.right_to_left;
        EXPECT_EQ((std::vector<int32_t>{c.button.x, c.button.y, c.button.width, c.button.height}),
                  (std::vector<int32_t>{button.x, button.y, button.width, button.height}))
            << c.width << " " << c.right_to_left;
    }
    // The preferred size: the field's for the description beside the button's.
    ControlDescription d = Describe(s);
    d.words[DESCRIBE_SIZE] = 20;
    WidgetProperty question = {{PROPERTY_PREFERRED_SIZE, (intptr_t)&d}};
    ASSERT_EQ(1, Widget_GetProperty(probe, &question));
    // 110 + 8 for a field of size 20, as in the test of preferred sizes, plus the button's natural
    // width. The height is one line of 10 plus the insets of 8.
    EXPECT_EQ(11 * 20 / 2 + 8 + natural, question.words[2]);
    EXPECT_EQ(18, question.words[3]);
}

}  // namespace
