// form_measure_test.cpp: how form controls are sized and styled on pages
// served by nginx, through a display whose widgets want a size that
// follows their description (columns, rows, font, the longest option)
// and keep the size they are given.
// - Measured again: a text input's new size, a textarea's new cols or
//   rows, an option's new text, a new option and a new font give the
//   control the box and widget size of a control loaded with those from
//   the start (the same page's reference control); a style that fixes the
//   width and the height keeps both, one that fixes one keeps that one.
// - Options and option groups take their colours and font from their
//   style; a BUTTON's box is hit as a whole.
// - Image inputs take the size of their image (ImageMagick's PNGs), are
//   drawn with it, follow a new src and a new alt.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/view_resource.h"
#include "engine/layout/layout_geometry.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/style/layout_style.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "support/box_font.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/served_page_test.h"

namespace {

constexpr int kTimeoutMs = 60000;
constexpr int kSettleRounds = 100000;

struct Size {
    int32_t width = -1, height = -1;
    bool operator==(const Size &o) const { return width == o.width && height == o.height; }
    bool operator!=(const Size &o) const { return !(*this == o); }
};
std::ostream &operator<<(std::ostream &out, const Size &s) { return out << s.width << "x" << s.height; }

// ---- The sizing display: the recording display's widgets, with sizes.

std::map<DisplayView, Size> g_sizes;                          // the size each widget was given
std::map<DisplayView, std::map<intptr_t, int32_t>> g_options;  // a select's option text lengths by index
int (*g_set)(DisplayView, void *);
int (*g_get)(DisplayView, void *);
int (*g_add_option)(DisplayView, const void *, void *);

int32_t text_length(HandleString text) { return text ? HStr_Length(text) : 0; }

// What a widget asks for: a character of the font's size per column (or
// per character of its longest option), a line per row.
Size preferred(DisplayView widget, const intptr_t *d)
{
    int32_t font = d[DESCRIBE_FONT] ? BoxFont_Size((DisplayFont)d[DESCRIBE_FONT]) : 10;
    switch (d[DESCRIBE_TYPE]) {
    case CONTROL_TEXT_AREA: return {(int32_t)d[DESCRIBE_COLUMNS] * font, (int32_t)d[DESCRIBE_ROWS] * font};
    case CONTROL_SELECT: {
        int32_t longest = 0;
        for (const auto &[index, length] : g_options[widget])
            longest = std::max(longest, length);
        return {longest * font + 16, font + 4};
    }
    default: return {(int32_t)std::min<intptr_t>(d[DESCRIBE_SIZE], 1000) * font, font + 4};
    }
}

int sizing_set(DisplayView widget, void *property)
{
    auto *w = (intptr_t *)property;
    if (w[0] == CONTROL_MESSAGE_SIZE)
        g_sizes[widget] = {(int32_t)w[1], (int32_t)w[2]};
    if (w[0] == CONTROL_MESSAGE_OPTION_TEXT)
        g_options[widget][w[3]] = text_length((HandleString)w[1]);
    return g_set(widget, property);
}

int sizing_get(DisplayView widget, void *property)
{
    auto *w = (intptr_t *)property;
    if (w[0] == CONTROL_MESSAGE_PREFERRED_SIZE && w[1]) {
        Size s = preferred(widget, (const intptr_t *)w[1]);
        w[2] = s.width;
        w[3] = s.height;
        return 1;
    }
    if (w[0] == WIDGET_PROPERTY_SIZE) {
        auto found = g_sizes.find(widget);
        if (found == g_sizes.end())
            return 0;
        w[1] = found->second.width;
        w[2] = found->second.height;
        return 1;
    }
    return g_get(widget, property);
}

// What the select's widget was told of each option and group: colour,
// background, font, by control.
struct Described {
    intptr_t colour, background, font;
};
std::map<intptr_t, Described> g_described;
int (*g_add_group)(DisplayView, const void *, void *, void **);

void note_description(const intptr_t *d)
{
    g_described[d[DESCRIBE_CONTROL]] = {d[DESCRIBE_COLOUR], d[DESCRIBE_BACKGROUND], d[DESCRIBE_FONT]};
}

int sizing_add_group(DisplayView select, const void *description, void *position, void **group)
{
    note_description((const intptr_t *)description);
    return g_add_group(select, description, position, group);
}

int sizing_add_option(DisplayView select, const void *description, void *position)
{
    auto *d = (const intptr_t *)description;
    note_description(d);
    auto *p = (const OptionPosition *)position;
    auto &options = g_options[select];
    intptr_t index = p && p->index >= 0 ? p->index : (intptr_t)options.size();
    options[index] = text_length((HandleString)d[DESCRIBE_OPTION_TEXT]);
    return g_add_option(select, description, position);
}

void sizing_display(DisplayRecord *record, void *)
{
    g_sizes.clear();
    g_options.clear();
    g_set = record->set_control_property;
    g_get = record->get_control_property;
    g_described.clear();
    g_add_option = record->add_option;
    g_add_group = record->add_option_group;
    record->set_control_property = sizing_set;
    record->get_control_property = sizing_get;
    record->add_option = sizing_add_option;
    record->add_option_group = sizing_add_group;
}

class FormMeasureTest : public ServedPageTest {
protected:
    void Load(const std::string &name, const std::string &html)
    {
        ASSERT_NO_FATAL_FAILURE(Serve("/" + name, html));
        PageRenderOptions options;
        options.width = 600;
        options.height = 400;
        options.timeout_ms = kTimeoutMs;
        options.prepare_display = sizing_display;
        ASSERT_NO_FATAL_FAILURE(LoadServed("/" + name, options));
        ASSERT_TRUE(PageEdits_AtRest(frame_));
    }
    FormControlRecord *Control(const std::string &id) { return Viewer_ControlOfElement(El(id)); }
    // The control's in-flow item: its margin box as laid out.
    Size Box(const std::string &id)
    {
        auto *record = (RecordNode *)((ElementNode *)El(id))->layout;
        LayoutNode *box = record && record->record.box ? Box_NodeOf(record->record.box) : nullptr;
        if (!box || Box_Kind(box) != BOX_KIND_INLINE)
            return {};
        LayoutNode *item = ((LayoutInlineBox *)box)->item;
        if (!item || InlineItem_Y(item) == BOX_NOT_PLACED)
            return {};
        return {InlineItem_Width(item), InlineItem_Height(item)};
    }
    // The size the widget has (not the one it would like).
    Size Widget(const std::string &id)
    {
        FormControlRecord *control = Control(id);
        auto found = control ? g_sizes.find(control->common.widget) : g_sizes.end();
        return found == g_sizes.end() ? Size{} : found->second;
    }
    bool Settle() { return PageEdits_Settle(frame_, kSettleRounds); }
    // A new OPTION with the text at the select's end, as a script makes
    // and appends one: the request's answer.
    int32_t AppendOption(const std::string &select, const std::string &text)
    {
        void *option = nullptr;
        if (PageDoc_CreateElement(Doc(), "option", 6, 0, &option) != 0 || !option)
            return -6;
        void *node = PageDoc_CreateTextNode(Doc(), text.data(), (int32_t)text.size());
        if (!node || PageDoc_CheckedInsert(Doc(), option, nullptr, node, node) != 0)
            return -6;
        (void)PageEdits_Drain(frame_);
        return PageDoc_InsertBefore(Doc(), El(select), nullptr, option, option, nullptr);
    }
};

const char kPage[] =
    "<!doctype html><html><head><style>body{margin:0} .big{font-size:30px}</style></head><body><form>"
    "<p><input id=t size=5> <input id=t_ref size=40>"
    "<p><input id=fixed size=5 style=\"width:100px;height:30px\">"
    "<p><input id=wide size=5 style=\"width:100px\">"
    "<p><input id=part size=5 style=\"width:50%;height:30px\">"
    "<p><input id=f size=5> <input id=f_ref size=5 class=big>"
    "<p><textarea id=a cols=10 rows=2>x</textarea> <textarea id=a_ref cols=30 rows=2>x</textarea>"
    "<p><textarea id=r cols=10 rows=2>x</textarea> <textarea id=r_ref cols=10 rows=5>x</textarea>"
    "<p><textarea id=a_fixed cols=10 rows=2 style=\"width:120px;height:40px\">x</textarea>"
    "<p><select id=s><option id=o>a</select> <select id=s_ref><option>a much longer text</select>"
    "<p><select id=added><option>a</select>"
    "<p><select id=s_fixed style=\"width:80px;height:25px\"><option id=o_fixed>a</select>"
    "</form></body></html>";

// How each case changes its control.
enum class Change { Attribute, OptionText, NewOption };

struct Case {
    const char *name;
    const char *id;          // the control changed
    Change change;
    const char *target;      // the element changed (the control, or its option)
    const char *attribute;   // or the text appended to the option
    const char *value;
    const char *reference;   // a control loaded as the changed one ends up, or null
    int32_t width, height;   // what the style fixes (0: left to the widget)
};

// Each case changes one control. With a reference, the control takes the
// reference's box and widget sizes, which differ from its own before the
// change; without one, the style fixes the width (a length, or a
// percentage of the 600-pixel view) and that width stays. The widget
// always fills its box (the controls have no borders here).
TEST_F(FormMeasureTest, ControlsTakeTheirNewSizeUnlessTheStyleFixesIt)
{
    Load("measure.html", kPage);
    const Case cases[] = {
        {"text size", "t", Change::Attribute, "t", "size", "40", "t_ref", 0, 0},
        {"text font", "f", Change::Attribute, "f", "class", "big", "f_ref", 0, 0},
        {"textarea cols", "a", Change::Attribute, "a", "cols", "30", "a_ref", 0, 0},
        {"textarea rows", "r", Change::Attribute, "r", "rows", "5", "r_ref", 0, 0},
        {"option text", "s", Change::OptionText, "o", " much longer text", nullptr, "s_ref", 0, 0},
        {"new option", "added", Change::NewOption, "added", "a much longer text", nullptr, "s_ref", 0, 0},
        {"text fixed", "fixed", Change::Attribute, "fixed", "size", "40", nullptr, 100, 30},
        {"text width fixed", "wide", Change::Attribute, "wide", "size", "40", nullptr, 100, 0},
        {"text percent width", "part", Change::Attribute, "part", "size", "40", nullptr, 300, 30},
        {"textarea fixed", "a_fixed", Change::Attribute, "a_fixed", "cols", "30", nullptr, 120, 40},
        {"option text fixed", "s_fixed", Change::OptionText, "o_fixed", " much longer text", nullptr, nullptr, 80,
         25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Size before = Box(c.id);
        ASSERT_NE(Size{}, before);
        if (c.reference)
            ASSERT_NE(Box(c.reference), before) << "the case must change the size";
        if (c.change == Change::Attribute)
            ASSERT_EQ(0, Set(c.target, c.attribute, c.value));
        else if (c.change == Change::OptionText)
            ASSERT_EQ(0, PageEdits_Append(frame_, El(c.target), c.attribute));
        else
            ASSERT_EQ(0, AppendOption(c.target, c.attribute));
        ASSERT_TRUE(Settle());
        Size after = Box(c.id);
        if (c.reference) {
            EXPECT_EQ(Box(c.reference), after);
            EXPECT_EQ(Widget(c.reference), Widget(c.id));
        }
        if (c.width)
            EXPECT_EQ(c.width, after.width);
        if (c.height)
            EXPECT_EQ(c.height, after.height);
        if (!c.reference && c.height)
            EXPECT_EQ(before.height, after.height);
        EXPECT_EQ(after, Widget(c.id));
    }
    EXPECT_EQ("", BoxTree_CheckLinks(&frame_->viewport.layout));
}

// Options and option groups take their colours and font from their own
// style (inherited from the select or group where they set none), and
// the select's widget is told them; a BUTTON's element box is hit as a
// whole.
TEST_F(FormMeasureTest, OptionsAndGroupsTakeTheirStyle)
{
    Load("styled.html",
         "<!doctype html><body><form>"
         "<select id=s style=\"color:#102030;font-size:12px\">"
         "<option id=plain>plain"
         "<option id=red style=\"color:#ff0000;background-color:#00ff00;font-size:20px\">red"
         "<optgroup id=g label=G style=\"color:#0000ff;background-color:#ffff00;font-size:16px\">"
         "<option id=inside>inside</optgroup></select>"
         "<button id=b><span>Press</span></button></form></body>");
    struct Row {
        const char *id;
        uint32_t colour, background;
        int32_t font_size;
    } rows[] = {
        {"plain", 0x102030, CONTROL_COLOUR_UNSET, 12},
        {"red", 0xff0000, 0x00ff00, 20},
        {"g", 0x0000ff, 0xffff00, 16},
        {"inside", 0x0000ff, CONTROL_COLOUR_UNSET, 16},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        FormControlRecord *c = Control(r.id);
        ASSERT_NE(nullptr, c);
        EXPECT_EQ(r.colour, c->common.colour);
        EXPECT_EQ(r.background, c->common.background);
        ASSERT_NE(nullptr, c->common.font);
        EXPECT_EQ(r.font_size, BoxFont_Size((DisplayFont)c->common.font));
        auto told = g_described.find((intptr_t)c);
        ASSERT_NE(g_described.end(), told);
        EXPECT_EQ((intptr_t)r.colour, told->second.colour);
        EXPECT_EQ((intptr_t)r.background, told->second.background);
        EXPECT_EQ((intptr_t)c->common.font, told->second.font);
    }
    auto *record = (RecordNode *)((ElementNode *)El("b"))->layout;
    ASSERT_TRUE(record && record->record.box);
    LayoutNode *box = Box_NodeOf(record->record.box);
    ASSERT_EQ(BOX_KIND_ELEMENT, Box_Kind(box));
    EXPECT_TRUE(((LayoutElementBox *)box)->flags & ELEMENT_HIT_WHOLE);
}

// An image input takes the size of its image (a style width scales it)
// and is drawn with it; a new src takes the size of the new image once it
// has loaded, and a new alt the text its box holds while there is no
// image. The PNGs are ImageMagick's, of one colour.
TEST_F(FormMeasureTest, ImageInputsTakeTheSizeOfTheirImage)
{
    struct Png {
        const char *name;
        int width, height;
    } pngs[] = {{"small.png", 37, 23}, {"flat.png", 50, 12}};
    for (const Png &p : pngs) {
        std::string bytes = CommandOutput("convert -size " + std::to_string(p.width) + "x" +
                                          std::to_string(p.height) + " xc:#3366cc png:-");
        ASSERT_EQ(0, bytes.compare(0, 4, "\x89PNG")) << p.name;
        ASSERT_TRUE(Nginx_WriteFile(&server, std::string("/") + p.name, bytes));
    }
    Load("image_inputs.html",
         "<!doctype html><body><form>"
         "<input type=image id=im src=small.png alt=go> "
         "<input type=image id=scaled src=small.png style=\"width:74px\"> "
         "<p><input type=image id=gone src=missing.png alt=first style=\"height:20px\"> "
         "<input type=image id=gone_ref src=missing.png alt=second style=\"height:20px\"> "
         "<img src=missing.png alt=picture style=\"height:20px\">"
         "<p><input type=image id=nosrc alt=go>"
         "</form></body>");
    EXPECT_EQ((Size{37, 23}), Box("im"));
    EXPECT_EQ((Size{74, 46}), Box("scaled"));
    // Drawn: the images' colour covers exactly their boxes.
    constexpr uint32_t kBlue = 0x3366cc;
    auto blue_pixels = [&] {
        std::vector<uint32_t> pixels = PageRender_Paint(live_.get(), 0, nullptr);
        return std::count(pixels.begin(), pixels.end(), kBlue);
    };
    EXPECT_EQ(37 * 23 + 74 * 46, blue_pixels());

    ASSERT_EQ(0, Set("im", "src", "flat.png"));
    PageView *pv = &frame_->page_view;
    ASSERT_TRUE(EngineContext_RunUntil(
        PageRender_Context(live_.get()), [](EngineRequest *) {}, [pv] { return PageView_ImagesComplete(pv) != 0; },
        kTimeoutMs));
    ASSERT_TRUE(Settle());
    EXPECT_EQ((Size{50, 12}), Box("im"));
    EXPECT_EQ(50 * 12 + 74 * 46, blue_pixels());
    auto *use = (ImageUse *)Viewer_ElementData(El("im"))[1];
    ASSERT_NE(nullptr, use);
    ViewResource *resource = ImageUse_Resource(pv, use);
    ASSERT_TRUE(resource && resource->url);
    EXPECT_EQ(Nginx_Url(&server, "/flat.png"),
              std::string(Atom_Text(resource->url), (size_t)Atom_Length(resource->url)));

    // Without an image the box shows the alternative text as an IMG's
    // does (high enough for the placeholder's minimum): a new one is drawn
    // there and sizes the box as a box loaded with that text.
    auto drawn_texts = [&] {
        (void)PageRender_TakeLog(live_.get());
        PageRender_Draw(live_.get(), 0, nullptr);
        std::vector<std::string> texts;
        for (const std::string &line : PageRender_TakeLog(live_.get()))
            if (line.rfind("draw_text ", 0) == 0 && line.find("\" \"") == std::string::npos)
                texts.push_back(line.substr(line.find('"'), line.find('"', line.find('"') + 1) - line.find('"') + 1));
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    EXPECT_EQ((std::vector<std::string>{"\"first\"", "\"picture\"", "\"second\""}), drawn_texts());
    ASSERT_NE(Box("gone_ref"), Box("gone"));
    ASSERT_EQ(0, Set("gone", "alt", "second"));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Box("gone_ref"), Box("gone"));
    EXPECT_EQ((std::vector<std::string>{"\"picture\"", "\"second\"", "\"second\""}), drawn_texts());

    // Without src the input is as one loaded without it.
    ASSERT_NE(Box("nosrc"), Box("im"));
    ASSERT_EQ(0, Element_RemoveAttribute(Doc(), El("im"), nullptr, 0, "src", 3, nullptr));
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Box("nosrc"), Box("im"));
    auto *gone = (ImageUse *)Viewer_ElementData(El("gone"))[1];
    ASSERT_NE(nullptr, gone);
    ASSERT_NE(nullptr, gone->alt_text);
    EXPECT_EQ("second", std::string((const char *)Heap_Lock(gone->alt_text), (size_t)HStr_Length(gone->alt_text)));
    Heap_Unlock(gone->alt_text);
}

// A control sized in percent of its block takes that share once the block
// is laid out, and its widget with it (the block's width was not known
// when the control's box was made). The view is 600 wide, the body has
// no margin.
TEST_F(FormMeasureTest, PercentSizedControlsTakeTheirShareAtLoad)
{
    Load("percent.html",
         "<!doctype html><body style=\"margin:0\"><form>"
         "<p><input id=t size=5 style=\"width:50%\">"
         "<p><textarea id=a style=\"width:25%;height:40px\">x</textarea>"
         "<p><select id=s style=\"width:10%\"><option>a</select>"
         "<div style=\"width:200px\"><input id=inner style=\"width:50%\"></div>"
         "</form></body>");
    struct Row {
        const char *id;
        int32_t width;
    } rows[] = {{"t", 300}, {"a", 150}, {"s", 60}, {"inner", 100}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        EXPECT_EQ(r.width, Box(r.id).width);
        EXPECT_EQ(Box(r.id), Widget(r.id));
    }
}

}  // namespace
