// push_button_test.cpp: push buttons, check boxes and radios: preferred
// sizes in the box font, the pressed look under the pen, the checked
// state, the colour operations, and plain drawing (discs included)
// compared pixel for pixel with a PIL drawing of the same controls
// (push_button_reference.py).
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/core/engine_context.h"
#include "engine/image/image.h"
#include "engine/layout/layout_build.h"
#include "engine/widgets/push_button.h"
#include "engine/widgets/view.h"
#include "engine/widgets/widget_event.h"
#include "engine/widgets/widgets.h"
#include "support/command_output.h"
#include "support/pil_drawing.h"
#include "support/raster_display.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/widget_window_fixture.h"

namespace {

std::vector<intptr_t> page_events;   // kinds of the events that reached the page

// Stands in for the page: it keeps the event's kind and returns 1. It is a plain function with no
// fixture pointer, so what it records has to live in a namespace-level vector.
int PageTakes(WidgetHandle, const PageTarget *, void *event)
{
    page_events.push_back(((WidgetEvent *)event)->words[EVENT_KIND]);
    return 1;
}

// Makes a fake font handle that carries its size: size 13 gives 0x1000d. The offset keeps the
// handle away from 0, which Describe uses for no font. The tests expect a font of size n to
// measure n per character and n in line height.
DisplayFont BoxFontOf(int32_t size) { return (DisplayFont)(intptr_t)(0x10000 + size); }

// What a control is made with; colours default to unset.
struct ControlSetup {
    int32_t type;
    Rect rect;
    const char *label = nullptr;
    int32_t font = 0;   // box font size, 0 none
    // Setups are written as positional braces, so the order of the fields is part of how they are
    // used: after the font come checked, disabled, text colour and background. A field inserted in
    // the middle would silently shift the values in the tables below.
    int checked = 0, disabled = 0;
    uint32_t text = WIDGET_COLOUR_UNSET, background = WIDGET_COLOUR_UNSET;
};

class PressWidgets : public RasterWidgetTest<160> {
protected:
    // Strings made for descriptions and for label messages. They stay here until ReleaseMade
    // because tests go on reading them after the call they were made for; a test that creates its
    // own string adds it here instead of freeing it.
    std::vector<HandleString> labels;

    void PrepareSystem() override
    {
        // The vector outlives each fixture object, so kinds recorded by an earlier test have to go
        // before the handler is installed.
        page_events.clear();
        system.page_target_handler = PageTakes;
    }
    void ReleaseMade() override
    {
        for (HandleString label : labels)
            Heap_FreeHandleAndBlock(label);
    }

    // Turns a setup into the words a widget is configured from. Each call with a label creates a
    // new string handle, so calling Make and then Describe on one setup leaves two handles in
    // labels, both freed at the end.
    ControlDescription Describe(const ControlSetup &s)
    {
        ControlDescription d = {};
        d.words[DESCRIBE_TYPE] = s.type;
        // A null label leaves the value word at 0, while an empty label still gets a handle to an
        // empty string; the two cases are different input for the widget.
        if (s.label) {
            labels.push_back(HStr_Create(s.label, Str_Length(s.label)));
            d.words[DESCRIBE_VALUE] = (intptr_t)labels.back();
        }
        d.words[DESCRIBE_CHARSET] = CHARSET_ISO_8859_1;
        d.words[DESCRIBE_FONT] = s.font ? (intptr_t)BoxFontOf(s.font) : 0;
        d.words[DESCRIBE_CHECKED] = s.checked;
        d.words[DESCRIBE_DISABLED] = s.disabled;
        d.words[DESCRIBE_COLOUR] = s.text;
        d.words[DESCRIBE_BACKGROUND] = s.background;
        return d;
    }
    // A shown control of the root view, configured and sized as its setup says.
    WidgetHandle Make(const ControlSetup &s)
    {
        // Check boxes and radios share one class and are told apart by the type in the
        // description; submit, reset and plain buttons share the other.
        int32_t widget_class = s.type == CONTROL_CHECKBOX || s.type == CONTROL_RADIO ? CLASS_CHECK_BOX : CLASS_BUTTON;
        WidgetHandle widget = Widget_Create(window, widget_class);
        EXPECT_NE(nullptr, widget);
        made.push_back(widget);
        ControlDescription d = Describe(s);
        EXPECT_EQ(1, Widget_Configure(widget, &d));
        auto *w = (Widget *)Heap_Lock(widget);
        w->parent = root;
        w->flags = (w->flags | WIDGET_VISIBLE) & ~WIDGET_WITH_PARENT;
        // The method table is copied while the block is locked, because w may not be used after
        // the unlock. The move method is then called with the handle, not the pointer.
        const WidgetMethods methods = w->widget_class->methods;
        Heap_Unlock(widget);
        // The rectangle is applied in two steps, position through the class method and size
        // through the property. The content rectangles checked later are in absolute coordinates,
        // so they depend on both.
        methods.move(widget, s.rect.x, s.rect.y);
        WidgetProperty size = {{PROPERTY_SIZE, s.rect.width, s.rect.height}};
        EXPECT_EQ(1, Widget_SetProperty(widget, &size));
        return widget;
    }
    // Calls the class's handler for one kind directly, without any routing by the window. The kind
    // is used as an index into the method table with no range check, so it must be a kind that has
    // a handler. The handler's result is passed back.
    int Event(WidgetHandle widget, int32_t kind)
    {
        WidgetEvent event = {{kind, (intptr_t)widget, 2, 2, 0, 0, 0, 0}};
        auto *w = (Widget *)Heap_Lock(widget);
        auto slot_fn = w->widget_class->methods.event[kind];
        Heap_Unlock(widget);
        return slot_fn(widget, &event);
    }
    void Paint(WidgetHandle widget) { Widget_PaintNow(root, (DisplayGc)1, widget); }
    // Counts log lines that begin with the slot name; rfind with position 0 is a prefix test and
    // each match adds 1. Callers take the log size as a mark before an action and pass it as the
    // start, so earlier calls do not count.
    size_t Logged(const char *slot, size_t from = 0)
    {
        size_t n = 0;
        for (size_t i = from; i < raster->log.size(); i++)
            n += raster->log[i].rfind(slot, 0) == 0;
        return n;
    }
    // Selects lines as Logged does but returns them in the order they were logged, which lets a
    // test tell which of two calls came first.
    std::vector<std::string> LoggedLines(const char *slot, size_t from)
    {
        std::vector<std::string> lines;
        for (size_t i = from; i < raster->log.size(); i++)
            if (raster->log[i].rfind(slot, 0) == 0)
                lines.push_back(raster->log[i]);
        return lines;
    }
    // Compares the surface with the reference script's drawing of the items.
    void ExpectPil(const std::string &items)
    {
        // The items travel as one single-quoted argument after the surface size, so no label in
        // them may contain a single quote.
        ExpectPilDrawing(*raster, "tests/engine/widgets/push_button_reference.py",
                         std::to_string(SIZE) + " '" + items + "'");
    }
};

// The rectangle a logged line names (the token "x,y,w,h").
bool RectOf(const std::string &line, Rect *r)
{
    // Takes the first word that contains a comma as the rectangle, whatever its place in the line.
    // The result is false when there is no such word or it does not hold four numbers, and then r
    // may be unset or only partly filled.
    std::istringstream in(line);
    std::string token;
    while (in >> token)
        if (token.find(',') != std::string::npos)
            return std::sscanf(token.c_str(), "%d,%d,%d,%d", &r->x, &r->y, &r->width, &r->height) == 4;
    return false;
}

// A logged text run: "draw_text FONT TEXT LENGTH CHARSET GC X Y W H COLOUR STYLE".
struct TextRun {
    int x, y;
    unsigned colour;
};
TextRun RunOf(const std::string &line)
{
    // The starting colour has its top byte set, unlike the colours expected here, so a line that
    // fails to parse cannot pass for a black or white label. Suppressed fields do not count, hence
    // 3. The text is skipped as a single word, so this reads only runs whose label has no spaces.
    TextRun run = {0, 0, 0xff000000u};
    EXPECT_EQ(3, std::sscanf(line.c_str(), "draw_text %*s %*s %*d %*d %*s %d %d %*d %*d %u", &run.x, &run.y,
                             &run.colour))
        << line;
    return run;
}

// A complete frame of width x height for a skin image (its pixels are not read).
bool SkinFrame(PixelFormatTable *table, ImageFrame *frame, int32_t width, int32_t height)
{
    // The frame keeps a pointer to the table, so the caller's table has to live as long as the
    // frame. After a true result the caller owns the pixels and gives them back with
    // ImageFrame_ReleasePixels.
    PixelFormatTable_Init(table);
    frame->table = table;
    ImageFrame_SetFormat(frame, PIXEL_RGB32);
    if (!ImageFrame_SetSize(frame, width, height) || !ImageFrame_AllocPixels(frame))
        return false;
    // No decoder runs here, so the row count and the complete flag are set by hand to present the
    // frame as fully loaded.
    frame->rows_complete = height;
    frame->flags |= IMAGE_FRAME_COMPLETE;
    return true;
}

// Writes a colour for the item list: a decimal number, or the JSON null for an unset colour, so
// the script can tell unset from black, which is 0.
std::string Colour(uint32_t colour)
{
    return colour == WIDGET_COLOUR_UNSET ? "null" : std::to_string(colour);
}

TEST(PressColours, AdjustDarkenContrast)
{
    // Adjusting adds the delta to each channel separately and clamps to 0..255: 0xff - 64 is 0xbf,
    // 0x10 - 40 stops at 0, 0xf0 + 32 stops at 0xff. The darkened column is the same operation
    // with a delta of -40, as the third row shows by having equal results. The contrast is black
    // above the luminance limit and white otherwise.
    struct Case {
        uint32_t colour;
        int32_t delta;
        uint32_t adjusted, darkened, contrast;
    } cases[] = {
        {0xffffff, -64, 0xbfbfbf, 0xd7d7d7, 0},          // shifted luminance 201: black text
        {0x808080, 64, 0xc0c0c0, 0x585858, 0xffffff},    // luminance 79: white text
        {0x102030, -40, 0x000008, 0x000008, 0xffffff},   // channels stop at 0
        {0xf0e0d0, 32, 0xfffff0, 0xc8b8a8, 0xffffff},    // and at 255; luminance 178
        {0xc6c3c6, 0, 0xc6c3c6, 0x9e9b9e, 0xffffff},
        {0xe0ffe0, 0, 0xe0ffe0, 0xb8d7b8, 0},            // luminance 192, over the limit of 185
        {0, 0, 0, 0, 0xffffff},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.adjusted, Colour_Adjust(c.colour, c.delta)) << std::hex << c.colour;
        EXPECT_EQ(c.darkened, Colour_Darken(c.colour)) << std::hex << c.colour;
        EXPECT_EQ(c.contrast, Colour_Contrast(c.colour)) << std::hex << c.colour;
    }
}

TEST_F(PressWidgets, DiscsFillTheRowsOfTheModelsSquareRoot)
{
    RequirePil();
    DisplayRecord *display = &system.displays[0];
    // Centres are far enough apart that no disc covers another, so each one is compared whole. The
    // last reaches from row 105 to 155, but its clip keeps only rows 120 to 131, which gives the
    // row check below something to catch.
    struct Disc {
        int32_t cx, cy, r;
        uint32_t colour;
        Rect clip;
    } discs[] = {
        {10, 10, 1, 0x102030, {0, 0, SIZE, SIZE}},   {20, 10, 2, 0x203040, {0, 0, SIZE, SIZE}},
        {35, 10, 3, 0x304050, {0, 0, SIZE, SIZE}},   {55, 12, 5, 0x405060, {0, 0, SIZE, SIZE}},
        {80, 20, 8, 0x506070, {0, 0, SIZE, SIZE}},   {120, 20, 15, 0x607080, {0, 0, SIZE, SIZE}},
        {30, 60, 17, 0x708090, {0, 0, SIZE, SIZE}},  // r² passes the table: Newton's steps
        {100, 90, 40, 0x8090a0, {0, 0, SIZE, SIZE}}, {30, 130, 25, 0x90a0b0, {10, 120, 30, 12}},
    };
    std::string items = "[";
    for (const Disc &d : discs) {
        display->set_clip(root, (DisplayGc)1, &d.clip);
        size_t mark = raster->log.size();
        Skin_FillDisc(root, (DisplayGc)1, d.cx, d.cy, d.r, 0, d.colour);
        // Rows outside the clip are not offered to the display.
        for (const std::string &line : LoggedLines("fill_rect", mark)) {
            // Only the rows are checked here. Cuts at the left and right of the clip, and a disc
            // that draws nothing at all, show up in the pixel comparison at the end.
            Rect row;
            ASSERT_TRUE(RectOf(line, &row)) << line;
            EXPECT_TRUE(row.y >= d.clip.y && row.y < d.clip.y + d.clip.height) << line;
        }
        // The list is just "[" before the first disc, so a length over 1 means a comma is needed.
        // The clip goes along so that the script cuts its drawing in the same place.
        items += std::string(items.size() > 1 ? "," : "") + "{\"kind\":\"disc\",\"cx\":" + std::to_string(d.cx) +
                 ",\"cy\":" + std::to_string(d.cy) + ",\"r\":" + std::to_string(d.r) +
                 ",\"colour\":" + std::to_string(d.colour) + ",\"clip\":[" + std::to_string(d.clip.x) + "," +
                 std::to_string(d.clip.y) + "," + std::to_string(d.clip.width) + "," +
                 std::to_string(d.clip.height) + "]}";
    }
    // The last disc left a clip of rows 120 to 131. Without this reset, discs around row 50 would
    // log no fills because of the clip, and the check on their radius would prove nothing.
    Rect all = {0, 0, SIZE, SIZE};
    display->set_clip(root, (DisplayGc)1, &all);
    size_t mark = raster->log.size();
    Skin_FillDisc(root, (DisplayGc)1, 50, 50, 0, 0, 0);
    Skin_FillDisc(root, (DisplayGc)1, 50, 50, -3, 0, 0);
    EXPECT_EQ(0u, Logged("fill_rect", mark));   // radius 0 (and below) fills nothing
    // The two empty discs are not in the list, so a pixel drawn by either would also appear as a
    // difference.
    ExpectPil(items + "]");
}

TEST_F(PressWidgets, PreferredSizesInTheBoxFont)
{
    // The rectangles are 10 x 10, which is none of the expected answers, so a reply that used the
    // widget's present size would fail. "Submit" at size 13 gives 6 * 13 + 8 = 86 by 21; without a
    // font a button keeps only its bevel and padding, and a box shrinks to 0.
    struct Case {
        ControlSetup setup;
        int32_t width, height;
    } cases[] = {
        // Label width plus bevel and padding (2 + 2 a side); line height plus the same.
        {{CONTROL_SUBMIT, {0, 0, 10, 10}, "Submit", 13}, 6 * 13 + 8, 13 + 8},
        {{CONTROL_RESET, {0, 0, 10, 10}, "Reset it", 10}, 8 * 10 + 8, 10 + 8},
        {{CONTROL_BUTTON, {0, 0, 10, 10}, "", 20}, 8, 28},
        {{CONTROL_BUTTON, {0, 0, 10, 10}, "No font", 0}, 8, 8},   // nothing measured without a font
        {{CONTROL_CHECKBOX, {0, 0, 10, 10}, nullptr, 13}, 13, 13},
        {{CONTROL_RADIO, {0, 0, 10, 10}, nullptr, 17}, 17, 17},
        {{CONTROL_RADIO, {0, 0, 10, 10}, nullptr, 0}, 0, 0},
    };
    DisplayRecord *display = &system.displays[0];
    for (const Case &c : cases) {
        WidgetHandle widget = Make(c.setup);
        // The question names the description; the answer is in words 2 and 3.
        ControlDescription d = Describe(c.setup);
        ControlMessage question = {{CONTROL_MESSAGE_PREFERRED_SIZE, (intptr_t)&d}};
        // The question goes in through the display's entry, so this covers the path from there to
        // the widget as well as the measuring. The description is passed by address and has to
        // stay alive during the call; its address in word 1 must come back untouched.
        ASSERT_EQ(1, display->get_control_property(widget, &question));
        EXPECT_EQ((intptr_t)&d, question.words[1]);
        EXPECT_EQ(c.width, question.words[2]) << c.setup.type << " " << (c.setup.label ? c.setup.label : "");
        EXPECT_EQ(c.height, question.words[3]) << c.setup.type << " " << (c.setup.label ? c.setup.label : "");
    }
}

TEST_F(PressWidgets, PenDownThenLeaveClearsThePressedLookAndActivatesNothing)
{
    WidgetHandle button = Make({CONTROL_SUBMIT, {10, 10, 60, 24}, "Go", 10});
    WidgetHandle box = Make({CONTROL_CHECKBOX, {80, 10, 16, 16}, nullptr, 13});
    for (WidgetHandle widget : {button, box}) {
        // Cleared for each widget, so that the comparison at the end of the loop sees only the
        // events of this one.
        page_events.clear();
        size_t mark = raster->log.size();
        EXPECT_EQ(1, Event(widget, WIDGET_EVENT_PEN_DOWN));
        EXPECT_EQ(1u, Logged("invalidate_rect", mark));
        mark = raster->log.size();
        Paint(widget);
        // Pressed: the button's label turns to the pressed text colour and
        // sinks by a pixel; the bevel is drawn inset.
        if (widget == button) {
            std::vector<std::string> texts = LoggedLines("draw_text", mark);
            ASSERT_EQ(1u, texts.size());
            EXPECT_EQ(0xffffffu, RunOf(texts[0]).colour) << texts[0];
        }
        mark = raster->log.size();
        // Both leaves report 1, whether or not there was anything to clear; the difference lies in
        // the repaint, which is requested once for the first and not at all for the second.
        EXPECT_EQ(1, Event(widget, WIDGET_EVENT_LEAVE));
        EXPECT_EQ(1u, Logged("invalidate_rect", mark));
        mark = raster->log.size();
        EXPECT_EQ(1, Event(widget, WIDGET_EVENT_LEAVE));   // nothing left to clear
        EXPECT_EQ(0u, Logged("invalidate_rect", mark));
        // Only the pen down reached the page: no pen up, so no click.
        EXPECT_EQ(std::vector<intptr_t>({WIDGET_EVENT_PEN_DOWN}), page_events);
    }
    auto *w = (Widget *)Heap_Lock(button);
    // A widget's own data starts right after the common Widget part in the same heap block, which
    // is why w + 1 reaches it. The pointer is good only until the unlock.
    EXPECT_EQ(0u, ((PushButtonData *)(w + 1))->pressed);
    Heap_Unlock(button);
    w = (Widget *)Heap_Lock(box);
    EXPECT_EQ(0u, ((CheckBoxData *)(w + 1))->state);   // neither pressed nor checked
    Heap_Unlock(box);
    // Unpressed again: the label in the plain text colour.
    size_t mark = raster->log.size();
    Paint(button);
    std::vector<std::string> texts = LoggedLines("draw_text", mark);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0u, RunOf(texts[0]).colour) << texts[0];
    // Pen down and up: both go to the page, which decides on the click.
    page_events.clear();
    Event(box, WIDGET_EVENT_PEN_DOWN);
    Event(box, WIDGET_EVENT_PEN_UP);
    EXPECT_EQ(std::vector<intptr_t>({WIDGET_EVENT_PEN_DOWN, WIDGET_EVENT_PEN_UP}), page_events);
    WidgetProperty state = {{PROPERTY_STATE}};
    ASSERT_EQ(1, Widget_GetProperty(box, &state));
    // The box stays unchecked after a full press and release: PageTakes accepts the events without
    // setting PROPERTY_STATE, and the widget does not toggle itself.
    EXPECT_EQ(0, state.words[1]);
}

TEST_F(PressWidgets, BoxInsetsComeFromTheGroupOfTheirShape)
{
    // Borders of 2 for check boxes, spacing of 1 for radios.
    int32_t *look = system.classes[CLASS_CHECK_BOX]->look;
    // The look belongs to the class, so it is changed before either widget is made and applies to
    // both. The two shapes get different amounts in different slots, so reading the wrong group
    // would give wrong numbers below.
    for (int side = 0; side < 4; side++) {
        look[CHECK_LOOK_BOX_GROUP + 4 + side] = 2;
        look[CHECK_LOOK_RADIO_GROUP + 8 + side] = 1;
    }
    WidgetHandle box = Make({CONTROL_CHECKBOX, {10, 20, 20, 10}, nullptr, 13});
    WidgetHandle radio = Make({CONTROL_RADIO, {40, 20, 20, 10}, nullptr, 13});
    DisplayRecord *display = &system.displays[0];
    // Worked through for the check box: 20 x 10 less 2 on each side leaves 16 x 6, the square is
    // 6, and (16 - 6) / 2 = 5 moves it to x = 17, y = 22. For the radio, 18 x 8 leaves a square of
    // 8, again moved by 5, to x = 46, y = 21.
    struct Case {
        WidgetHandle widget;
        int32_t preferred;
        Rect content;   // in a 20 x 10 widget: the square in the middle of what the insets leave
    } cases[] = {{box, 13 + 4, {10 + 2 + 5, 20 + 2, 6, 6}}, {radio, 13 + 2, {40 + 1 + 5, 20 + 1, 8, 8}}};
    for (const Case &c : cases) {
        // Both widgets are asked with a description that says check box, yet the radio must answer
        // 15 and not 17: the insets follow the shape the widget was configured with, while the
        // font comes from the question.
        ControlDescription d = Describe({CONTROL_CHECKBOX, {}, nullptr, 13});
        ControlMessage question = {{CONTROL_MESSAGE_PREFERRED_SIZE, (intptr_t)&d}};
        ASSERT_EQ(1, display->get_control_property(c.widget, &question));
        EXPECT_EQ(c.preferred, question.words[2]);
        EXPECT_EQ(c.preferred, question.words[3]);
        Rect content = ((Widget *)Heap_Lock(c.widget))->content;
        Heap_Unlock(c.widget);
        EXPECT_EQ(0, std::memcmp(&c.content, &content, sizeof content))
            << content.x << "," << content.y << "," << content.width << "," << content.height;
    }
    // Smaller than its insets: an empty box at the widget's corner.
    WidgetProperty tiny = {{PROPERTY_SIZE, 3, 3}};
    // 3 less 2 on each side would be -1. The size has to stop at 0, and the origin is then the
    // widget's own corner, 10,20, not the inset point 12,22.
    EXPECT_EQ(1, Widget_SetProperty(box, &tiny));
    Rect content = ((Widget *)Heap_Lock(box))->content;
    Heap_Unlock(box);
    const Rect corner = {10, 20, 0, 0};
    EXPECT_EQ(0, std::memcmp(&corner, &content, sizeof content));
}

TEST_F(PressWidgets, CheckedStateInvalidatesOnlyWhenItChanges)
{
    WidgetHandle box = Make({CONTROL_RADIO, {10, 10, 16, 16}, nullptr, 13});
    // Any non-zero value counts as checked and reads back as 1. So 5 after 1 is no change and asks
    // for no repaint, and neither does 0 on a new box.
    struct Step {
        int32_t value;
        size_t invalidated;
        intptr_t checked;
    } steps[] = {{0, 0, 0}, {1, 1, 1}, {5, 0, 1}, {0, 1, 0}, {0, 0, 0}};
    for (const Step &s : steps) {
        size_t mark = raster->log.size();
        WidgetProperty set = {{PROPERTY_STATE, s.value}};
        EXPECT_EQ(1, Widget_SetProperty(box, &set));
        EXPECT_EQ(s.invalidated, Logged("invalidate_rect", mark)) << s.value;
        WidgetProperty get = {{PROPERTY_STATE}};
        ASSERT_EQ(1, Widget_GetProperty(box, &get));
        EXPECT_EQ(s.checked, get.words[1]);
    }
    // A size equal to the current one changes nothing either.
    size_t mark = raster->log.size();
    WidgetProperty size = {{PROPERTY_SIZE, 16, 16}};
    EXPECT_EQ(1, Widget_SetProperty(box, &size));
    EXPECT_EQ(0u, Logged("invalidate_rect", mark));
}

TEST_F(PressWidgets, SmallBoxesDrawTheMarkFromSixPixels)
{
    const uint32_t MARK = 0x00ff00;
    // Both boxes are checked and have a text colour of their own, which is the colour the mark is
    // drawn in. That makes the mark easy to tell from frame and fill.
    WidgetHandle five = Make({CONTROL_CHECKBOX, {10, 10, 5, 5}, nullptr, 5, 1, 0, MARK});
    WidgetHandle six = Make({CONTROL_CHECKBOX, {30, 10, 6, 6}, nullptr, 6, 1, 0, MARK});
    Paint(five);
    Paint(six);
    for (int32_t y = 10; y < 15; y++)
        for (int32_t x = 10; x < 15; x++)
            EXPECT_NE(MARK, raster->Pixel(x, y)) << x << "," << y;
    // Six pixels: frame, inset frame, then a 2 x 2 inner area whose
    // thirds are 0: the mark covers it.
    for (int32_t y = 10; y < 16; y++)
        for (int32_t x = 30; x < 36; x++) {
            bool inner = x >= 32 && x < 34 && y >= 12 && y < 14;
            // Compares in both directions: the mark must fill columns 32 and 33 of rows 12 and 13,
            // and must not touch the two-pixel ring around them.
            EXPECT_EQ(inner, raster->Pixel(x, y) == MARK) << x << "," << y;
        }
}

TEST_F(PressWidgets, ADisabledButtonDrawsItsLabelTwice)
{
    WidgetHandle button = Make({CONTROL_RESET, {10, 10, 60, 24}, "Reset", 10, 0, 1});
    // The order of the two runs matters: the shadow is logged first, so the label drawn after it
    // stays on top where they overlap.
    size_t mark = raster->log.size();
    Paint(button);
    std::vector<std::string> texts = LoggedLines("draw_text", mark);
    ASSERT_EQ(2u, texts.size());
    // The shadow a pixel lower in the face colour, then the label in the
    // disabled colour.
    TextRun shadow = RunOf(texts[0]), label = RunOf(texts[1]);
    EXPECT_EQ(0xc6c3c6u, shadow.colour);
    EXPECT_EQ(0xa0a0a0u, label.colour);
    EXPECT_EQ(label.y + 1, shadow.y);
    EXPECT_EQ(label.x, shadow.x);   // centred: both are placed in the middle
}

TEST_F(PressWidgets, APageBackgroundForcesThePlainLook)
{
    PixelFormatTable table;
    ImageFrame face = {};
    ASSERT_TRUE(SkinFrame(&table, &face, 60, 24));
    WidgetClass *button_class = system.classes[CLASS_BUTTON];
    button_class->style = SKIN_STYLE_SKINNED;
    // Each of the four states gets the face image, so a button drawn plainly below cannot be
    // explained by an image lacking for its state.
    for (int32_t state : {PAINT_NORMAL, PAINT_FOCUSED, PAINT_PRESSED, PAINT_DISABLED})
        ASSERT_NE(nullptr, WidgetSystem_AddSkinImage(&system, button_class, state, BUTTON_IMAGE_FACE, &face, 60, 24));
    WidgetHandle skinned = Make({CONTROL_SUBMIT, {10, 10, 60, 24}, "Send", 10});
    // Same size, text and font as the skinned button; only the background differs, so the change
    // of look can come from nothing else.
    WidgetHandle coloured = Make({CONTROL_SUBMIT, {10, 40, 60, 24}, "Send", 10, 0, 0, WIDGET_COLOUR_UNSET, 0x336699});
    size_t mark = raster->log.size();
    Paint(skinned);
    EXPECT_EQ(1u, Logged("draw_image", mark));
    EXPECT_EQ(0u, Logged("fill_rect", mark));
    mark = raster->log.size();
    Paint(coloured);
    EXPECT_EQ(0u, Logged("draw_image", mark));
    std::vector<std::string> fills = LoggedLines("fill_rect", mark);
    ASSERT_EQ(1u, fills.size());
    // The log holds colours in decimal, here 3368601. The leading space keeps the search from
    // matching the tail of a longer number.
    EXPECT_NE(std::string::npos, fills[0].find(" " + std::to_string(0x336699))) << fills[0];
    // The style the page gave back: colours unset again, the skin returns.
    WidgetProperty colours = {{CONTROL_MESSAGE_COLOURS, WIDGET_COLOUR_UNSET, WIDGET_COLOUR_UNSET}};
    // Setting both colours to unset is enough to bring the skin back; the widget is not configured
    // again.
    EXPECT_EQ(1, Widget_SetProperty(coloured, &colours));
    mark = raster->log.size();
    Paint(coloured);
    EXPECT_EQ(1u, Logged("draw_image", mark));
    ImageFrame_ReleasePixels(&face);
}

// Reads the label by having the widget describe itself. The text is copied into the string before
// the unlock, and the handle is not freed here. "(none)" marks a missing handle, so it cannot be
// confused with an empty label.
std::string LabelOf(WidgetHandle button)
{
    ControlDescription d = {};
    Widget_DescribeForNative(button, &d);
    auto label = (HandleString)d.words[DESCRIBE_VALUE];
    std::string text = label ? (const char *)Heap_Lock(label) : "(none)";
    if (label)
        Heap_Unlock(label);
    return text;
}

TEST_F(PressWidgets, LabelsAreCopiesAndAFailedCopyKeepsTheOldOne)
{
    WidgetHandle button = Make({CONTROL_BUTTON, {10, 10, 80, 24}, "First", 10});
    EXPECT_EQ("First", LabelOf(button));
    // The width is measured when the label is set and then stored: 5 letters at size 10 give 50,
    // and "Second" gives 60 further down.
    EXPECT_EQ(50, ((PushButtonData *)((Widget *)Heap_Lock(button) + 1))->label_width);
    Heap_Unlock(button);
    HandleString second = HStr_Create("Second", 6);
    labels.push_back(second);
    WidgetProperty set = {{PROPERTY_LABEL, (intptr_t)second}};
    // Armed only after the test's own string exists, so that the failure falls on the widget's
    // copy. The same call succeeds right afterwards without a reset, which shows that one failure
    // uses up the countdown.
    HeapFailCountdown = 1;
    EXPECT_EQ(0, Widget_SetProperty(button, &set));
    EXPECT_EQ("First", LabelOf(button));
    EXPECT_EQ(1, Widget_SetProperty(button, &set));
    EXPECT_EQ("Second", LabelOf(button));
    EXPECT_EQ(60, ((PushButtonData *)((Widget *)Heap_Lock(button) + 1))->label_width);
    Heap_Unlock(button);
    // No text: an empty label, and nothing to draw.
    WidgetProperty none = {{PROPERTY_LABEL, 0}};
    // A zero handle is valid input and is stored as an empty label: LabelOf must give an empty
    // string, not "(none)".
    EXPECT_EQ(1, Widget_SetProperty(button, &none));
    EXPECT_EQ("", LabelOf(button));
    size_t mark = raster->log.size();
    Paint(button);
    EXPECT_EQ(0u, Logged("draw_text", mark));
    // A configuration whose label cannot be copied fails.
    WidgetHandle other = Widget_Create(window, CLASS_BUTTON);
    // Made by hand because Make expects the configuration to succeed. It is added to made like the
    // others, but has no parent, position or size, so it is not painted here.
    ASSERT_NE(nullptr, other);
    made.push_back(other);
    ControlDescription d = Describe({CONTROL_SUBMIT, {0, 0, 10, 10}, "Go", 10});
    HeapFailCountdown = 1;
    EXPECT_EQ(0, Widget_Configure(other, &d));
    // The same description works on the second try, so a failed configuration must leave the
    // widget in a state that can be configured again.
    EXPECT_EQ(1, Widget_Configure(other, &d));
    EXPECT_EQ("Go", LabelOf(other));
}

TEST_F(PressWidgets, MessagesThroughTheDisplayCarryTextsAndFontsWhole)
{
    // The form layer's messages hold native words: a label's handle and a
    // font reach the widget as they were sent.
    WidgetHandle button = Make({CONTROL_BUTTON, {10, 10, 80, 24}, "Old", 10});
    DisplayRecord *display = &system.displays[0];
    HandleString text = HStr_Create("Newer", 5);
    labels.push_back(text);
    ControlMessage label = {{PROPERTY_LABEL, (intptr_t)text}};
    // Sent through the display's entry and not through Widget_SetProperty as in the other tests. A
    // handle may need the full width of intptr_t, so a step that narrowed the word to 32 bits
    // could lose part of it.
    EXPECT_EQ(1, display->set_control_property(button, &label));
    EXPECT_EQ("Newer", LabelOf(button));
    ControlMessage font = {{CONTROL_MESSAGE_FONT, (intptr_t)BoxFontOf(12)}};
    EXPECT_EQ(1, display->set_control_property(button, &font));
    // A new font has to refresh the stored measurements along with the handle: "Newer" was 50 wide
    // at size 10 and becomes 60 at size 12, although the label itself is not sent again.
    auto *d = (PushButtonData *)((Widget *)Heap_Lock(button) + 1);
    EXPECT_EQ(BoxFontOf(12), d->font);
    EXPECT_EQ(12, d->line_height);
    EXPECT_EQ(5 * 12, d->label_width);
    Heap_Unlock(button);
}

TEST_F(PressWidgets, SkinnedBoxesDrawTheMarkImageOfTheirStateUnlessThePageColoursThem)
{
    PixelFormatTable table;
    ImageFrame mark = {};
    ASSERT_TRUE(SkinFrame(&table, &mark, 14, 14));
    WidgetClass *box_class = system.classes[CLASS_CHECK_BOX];
    box_class->style = SKIN_STYLE_SKINNED;
    // Checked boxes' marks and unchecked radios' only.
    ASSERT_NE(nullptr, WidgetSystem_AddSkinImage(&system, box_class, PAINT_CHECKED, CHECK_IMAGE_BOX_MARK, &mark, 14, 14));
    ASSERT_NE(nullptr, WidgetSystem_AddSkinImage(&system, box_class, PAINT_NORMAL, CHECK_IMAGE_RADIO_MARK, &mark, 14, 14));
    // Each shape has an image for just one checked state, and the two shapes for opposite ones.
    // Mixing up shape or state would therefore change a count. The last row repeats the first with
    // a page background, which must suppress an image that does exist.
    struct Case {
        ControlSetup setup;
        size_t images;
    } cases[] = {
        {{CONTROL_CHECKBOX, {10, 10, 14, 20}, nullptr, 13, 1}, 1},
        {{CONTROL_CHECKBOX, {10, 10, 14, 20}, nullptr, 13, 0}, 0},
        {{CONTROL_RADIO, {10, 10, 14, 20}, nullptr, 13, 0}, 1},
        {{CONTROL_RADIO, {10, 10, 14, 20}, nullptr, 13, 1}, 0},
        {{CONTROL_CHECKBOX, {10, 10, 14, 20}, nullptr, 13, 1, 0, WIDGET_COLOUR_UNSET, 0xffffff}, 0},
    };
    for (const Case &c : cases) {
        WidgetHandle box = Make(c.setup);
        size_t at = raster->log.size();
        Paint(box);
        std::vector<std::string> images = LoggedLines("draw_image", at);
        ASSERT_EQ(c.images, images.size()) << c.setup.type << " " << c.setup.checked;
        Rect drawn;
        // The square is 14 wide, and (20 - 14) / 2 = 3 puts its top at 10 + 3 = 13.
        if (!images.empty() && RectOf(images[0], &drawn)) {
            // Over the content box: the 14-pixel square in the middle of 14 x 20.
            EXPECT_EQ(10, drawn.x);
            EXPECT_EQ(13, drawn.y);
            EXPECT_EQ(14, drawn.width);
        }
        // A page background draws plainly: frame and fill.
        if (c.setup.background != WIDGET_COLOUR_UNSET)
            EXPECT_LT(0u, Logged("fill_rect", at));
    }
    ImageFrame_ReleasePixels(&mark);
}

TEST_F(PressWidgets, EnabledControlsTakeTheFocusAndCodeOneFocusesAButton)
{
    WidgetHandle button = Make({CONTROL_SUBMIT, {10, 10, 60, 24}, "Go", 10});
    WidgetHandle off = Make({CONTROL_RESET, {10, 40, 60, 24}, "No", 10, 0, 1});
    WidgetHandle box = Make({CONTROL_CHECKBOX, {80, 10, 16, 16}, nullptr, 13});
    WidgetHandle radio = Make({CONTROL_RADIO, {80, 40, 16, 16}, nullptr, 13, 0, 1});
    // Focus depends on being enabled, not on the class: each class appears once enabled and once
    // disabled, and the disabled ones must answer 0.
    struct Case {
        WidgetHandle widget;
        int flags;
    } cases[] = {{button, WIDGET_CAN_FOCUS}, {off, 0}, {box, WIDGET_CAN_FOCUS}, {radio, 0}};
    for (const Case &c : cases) {
        auto *w = (Widget *)Heap_Lock(c.widget);
        auto focus_flags = w->widget_class->methods.focus_flags;
        Heap_Unlock(c.widget);
        EXPECT_EQ(c.flags, focus_flags(c.widget));
    }
    WidgetProperty focus = {{PROPERTY_STATE, 1}};
    // The state property means different things by class: on a button, 1 gives it the focus,
    // whereas on a box or radio it sets the checked state.
    EXPECT_EQ(1, Widget_SetProperty(button, &focus));
    EXPECT_EQ(button, window->focused_control);
    size_t mark = raster->log.size();
    Paint(button);
    std::vector<std::string> texts = LoggedLines("draw_text", mark);
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0xffffffu, RunOf(texts[0]).colour);   // the focused text colour
    // The focus is dropped again before the fixture releases the button that the window names as
    // focused.
    Widget_Blur(button);
}

TEST_F(PressWidgets, PlainDrawingMatchesPil)
{
    RequirePil();
    // Pressed and focused stand apart from the setup because a description cannot carry them; they
    // are brought about by an event and a focus call once the widget exists. The rectangles do not
    // overlap, so all controls share one surface and are compared in one go.
    struct Drawn {
        ControlSetup setup;
        int pressed, focused;
    } controls[] = {
        {{CONTROL_SUBMIT, {4, 4, 70, 22}, "Submit", 10}, 0, 0},
        {{CONTROL_RESET, {80, 4, 70, 22}, "Reset", 10}, 1, 0},
        {{CONTROL_BUTTON, {4, 30, 70, 22}, "Off", 10, 0, 1}, 0, 0},
        {{CONTROL_BUTTON, {80, 30, 70, 22}, "Mine", 10, 0, 0, 0x112233, 0x808080}, 0, 0},
        {{CONTROL_SUBMIT, {4, 56, 70, 22}, "Focus", 10, 0, 0, WIDGET_COLOUR_UNSET, 0xffffff}, 0, 1},
        {{CONTROL_SUBMIT, {80, 56, 70, 22}, "Dim", 10, 0, 1, WIDGET_COLOUR_UNSET, 0x808080}, 0, 0},
        {{CONTROL_BUTTON, {4, 82, 30, 14}, "Far too long", 10}, 0, 0},   // the label is clipped
        {{CONTROL_BUTTON, {40, 82, 4, 14}, "x", 10}, 0, 0},               // no bevel at 4 wide
        {{CONTROL_CHECKBOX, {4, 100, 5, 5}, nullptr, 5, 1}, 0, 0},
        {{CONTROL_CHECKBOX, {12, 100, 6, 6}, nullptr, 6, 1}, 0, 0},
        {{CONTROL_CHECKBOX, {22, 100, 10, 14}, nullptr, 10, 1, 0, 0x0000ff, 0xffffff}, 0, 0},
        {{CONTROL_CHECKBOX, {36, 100, 16, 16}, nullptr, 16, 1}, 0, 0},
        {{CONTROL_CHECKBOX, {56, 100, 20, 20}, nullptr, 20, 1, 1}, 0, 0},
        {{CONTROL_CHECKBOX, {80, 100, 13, 13}, nullptr, 13, 0}, 1, 0},
        {{CONTROL_RADIO, {4, 124, 4, 4}, nullptr, 4, 1}, 0, 0},
        {{CONTROL_RADIO, {12, 124, 8, 8}, nullptr, 8, 1}, 0, 0},
        {{CONTROL_RADIO, {24, 124, 12, 12}, nullptr, 12, 1, 0, 0xff0000, 0xffff00}, 0, 0},
        {{CONTROL_RADIO, {40, 124, 14, 14}, nullptr, 14, 1, 1}, 0, 0},
        {{CONTROL_RADIO, {58, 124, 30, 30}, nullptr, 30, 1}, 0, 0},
        {{CONTROL_RADIO, {92, 124, 21, 21}, nullptr, 21, 0}, 0, 0},
    };
    std::string items = "[";
    for (const Drawn &c : controls) {
        WidgetHandle widget = Make(c.setup);
        // No leave or pen up follows, so the control is still pressed when it is painted.
        if (c.pressed)
            Event(widget, WIDGET_EVENT_PEN_DOWN);
        if (c.focused)
            Widget_Focus(widget);
        // Painted between focus and blur, since the focused look exists only while the widget
        // holds the focus.
        Paint(widget);
        if (c.focused)
            Widget_Blur(widget);
        const ControlSetup &s = c.setup;
        std::string rect = "[" + std::to_string(s.rect.x) + "," + std::to_string(s.rect.y) + "," +
                           std::to_string(s.rect.width) + "," + std::to_string(s.rect.height) + "]";
        std::string common = "\"rect\":" + rect + ",\"pressed\":" + std::to_string(c.pressed) +
                             ",\"focused\":" + std::to_string(c.focused) + ",\"disabled\":" +
                             std::to_string(s.disabled) + ",\"text\":" + Colour(s.text) +
                             ",\"background\":" + Colour(s.background);
        if (items.size() > 1)
            items += ",";
        // Boxes and buttons send different keys. The button branch joins s.label straight into the
        // string, so each button row in the table must have a label that is not null.
        if (s.type == CONTROL_CHECKBOX || s.type == CONTROL_RADIO)
            items += "{\"kind\":\"box\"," + common + ",\"radio\":" + std::to_string(s.type == CONTROL_RADIO) +
                     ",\"checked\":" + std::to_string(s.checked) + "}";
        else
            items += "{\"kind\":\"button\"," + common + ",\"label\":\"" + s.label +
                     "\",\"font\":" + std::to_string(s.font) + "}";
    }
    ExpectPil(items + "]");
}

}  // namespace
