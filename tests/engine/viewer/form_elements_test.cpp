// form_elements_test.cpp: form elements of real pages served by nginx,
// loaded through a window and laid out: the records their open and close
// actions make (values, labels, radio groups, required fields), their
// boxes and focus items, the click actions of check boxes and radios, a
// display that refuses widgets. Japanese button labels come from iconv.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/served_page_test.h"
#include "support/recording_display.h"

namespace {

constexpr int kTimeoutMs = 60000;

std::string text_of(HandleString s)
{
    if (!s)
        return "<none>";
    std::string out((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
    Heap_Unlock(s);
    return out;
}

// The bytes iconv makes of UTF-16BE code units in a charset.
std::string iconv_bytes(const std::vector<uint16_t> &units, const std::string &charset)
{
    std::string escaped;
    char buf[16];
    for (uint16_t u : units) {
        std::snprintf(buf, sizeof buf, "\\%03o\\%03o", u >> 8, u & 0xff);
        escaped += buf;
    }
    return CommandOutput("printf '" + escaped + "' | iconv -f UTF-16BE -t " + charset);
}

// A display that refuses every widget (the test display's widgets keep
// what is set on them otherwise).
DisplayView refuse_control(const void *) { return nullptr; }
void refusing_display(DisplayRecord *record, void *) { record->create_control = refuse_control; }

class FormElementsTest : public NginxPageTest {
protected:
    std::vector<EngineRequest> errors;   // engine errors posted while loading

    // Pages under /Shift_JIS/ and /EUC-JP/ are sent in those charsets.
    static void SetUpTestSuite()
    {
        StartServer("location /Shift_JIS/ { types { } default_type \"text/html; charset=Shift_JIS\"; }\n"
                    "location /EUC-JP/ { types { } default_type \"text/html; charset=EUC-JP\"; }\n");
    }
    // Serves the page (bytes as given) and loads it; refuse: the display
    // makes no widgets.
    void Load(const std::string &name, const std::string &html, bool refuse = false)
    {
        ASSERT_NO_FATAL_FAILURE(Serve("/" + name, html));
        PageRenderOptions options;
        options.timeout_ms = kTimeoutMs;
        if (refuse)
            options.prepare_display = refusing_display;
        // Engine errors are kept and answered; a refused widget does not
        // fail the load.
        options.on_request = [this](EngineRequest *r) {
            if (r->kind != REQUEST_ERROR)
                return false;
            errors.push_back(*r);
            EngineContext_AnswerDefault(PageRender_Context(live_.get()), r);
            return true;
        };
        ASSERT_NO_FATAL_FAILURE(LoadServed("/" + name, options));
    }
    DocumentTree *Tree() { return frame_->documents.current ? &frame_->documents.current->tree : nullptr; }
    void *Element(const std::string &id) { return InteractionStandIns_ElementById(Tree(), id); }
    RecordNode *Record(const std::string &id)
    {
        void *e = Element(id);
        return e ? (RecordNode *)((ElementNode *)e)->layout : nullptr;
    }
    FormControlRecord *Control(const std::string &id)
    {
        void *e = Element(id);
        EXPECT_NE(nullptr, e) << id;
        return e ? Viewer_ControlOfElement(e) : nullptr;
    }
    FocusItem *Item(const std::string &id)
    {
        RecordNode *r = Record(id);
        return r ? (FocusItem *)r->focus : nullptr;
    }
    bool Checked(const std::string &id)
    {
        FormControlRecord *c = Control(id);
        return c && (c->common.flags & CONTROL_CHECKED);
    }
    // A click page event at the element, run until the page view's queue is empty.
    void Click(const std::string &id)
    {
        PageEvent click;
        std::memset(&click, 0, sizeof click);
        PageEvent_Init(&click, nullptr, EVENT_CLICK);
        click.target = Record(id);
        ASSERT_NE(nullptr, click.target) << id;
        ASSERT_EQ(1u, PageEvent_Post(&frame_->page_view, &click, nullptr));
        ASSERT_TRUE(EngineContext_RunUntil(
            PageRender_Context(live_.get()), [](EngineRequest *) {},
            [this] {
                PageView *pv = &frame_->page_view;
                return !pv->page_events || !PageList_First(pv, pv->page_events);
            },
            kTimeoutMs));
    }
};

const char kControls[] =
    "<!doctype html><body>"
    "<form id=f1>"
    "<input type=radio name=g id=r1 value=a checked>"
    "<input type=radio name=G id=r2 value=b checked>"
    "<input type=radio name=x id=r3>"
    "<input type=text id=t value=\"a\nb\">"
    "<textarea id=ta>\nx\ny</textarea>"
    "<input type=hidden id=h value=hv>"
    "<input type=image id=im src=none.png value=iv alt=go>"
    "<input type=checkbox id=c>"
    "<input id=nnn style=\"-wap-input-format: 'NNN'\">"
    "<input id=star style=\"-wap-input-format: '*N'\">"
    "<input id=off style=\"-wap-input-format: 'NNN'; -wap-input-required: false\">"
    "<input id=on style=\"-wap-input-required: true\">"
    "</form>"
    "<form id=f2><input type=radio name=g id=other checked></form>"
    "</body>";

// Radio groups are a form's radios of one name, case aside: the second
// checked radio of f1 unchecks the first; f2's radio of the same name
// stays checked.
TEST_F(FormElementsTest, RadioCheckedAtOpenUnchecksItsGroupInItsFormOnly)
{
    Load("radios.html", kControls);
    EXPECT_FALSE(Checked("r1"));
    EXPECT_TRUE(Checked("r2"));
    EXPECT_FALSE(Checked("r3"));
    EXPECT_TRUE(Checked("other"));
}

// Values: a text input loses its line feeds, a textarea keeps them (the
// line feed right after its start tag is the parser's); hidden and image
// inputs have no widget and answer from their stored value.
TEST_F(FormElementsTest, ValuesAndWidgetsByType)
{
    Load("values.html", kControls);
    ASSERT_NE(nullptr, Control("t"));
    EXPECT_EQ("ab", text_of(Control("t")->common.value));
    ASSERT_NE(nullptr, Control("ta"));
    EXPECT_EQ("x\ny", text_of(Control("ta")->common.value));
    PageView *pv = &frame_->page_view;
    struct Case {
        const char *id;
        const char *value;
    } cases[] = {{"h", "hv"}, {"im", "iv"}};
    for (const Case &c : cases) {
        FormControlRecord *control = Control(c.id);
        ASSERT_NE(nullptr, control) << c.id;
        EXPECT_EQ(nullptr, control->common.widget) << c.id;
        ControlMessage value;
        std::memset(&value, 0, sizeof value);
        ASSERT_EQ(1, FormControl_GetValue(pv, control, &value)) << c.id;
        EXPECT_EQ(CONTROL_MESSAGE_TEXT, value.words[0]) << c.id;
        EXPECT_EQ(c.value, text_of((HandleString)value.words[1])) << c.id;
        FormControl_ClearValue(&value, 0);
    }
    for (const char *id : {"t", "ta", "c", "r1"})
        EXPECT_NE(nullptr, Control(id)->common.widget) << id;
}

// -wap-input-format makes a field required when its mask fixes a
// character; -wap-input-required says so itself.
TEST_F(FormElementsTest, RequiredFromStyle)
{
    Load("required.html", kControls);
    struct Case {
        const char *id;
        bool required;
    } cases[] = {{"nnn", true}, {"star", false}, {"off", false}, {"on", true}, {"t", false}};
    for (const Case &c : cases) {
        ASSERT_NE(nullptr, Control(c.id)) << c.id;
        EXPECT_EQ(c.required, (Control(c.id)->common.flags & CONTROL_REQUIRED) != 0) << c.id;
    }
}

// A click toggles a check box and checks a radio, which unchecks its group.
TEST_F(FormElementsTest, ClickTogglesCheckBoxAndChecksRadio)
{
    Load("clicks.html", kControls);
    EXPECT_FALSE(Checked("c"));
    Click("c");
    EXPECT_TRUE(Checked("c"));
    Click("c");
    EXPECT_FALSE(Checked("c"));
    Click("r1");
    EXPECT_TRUE(Checked("r1"));
    EXPECT_FALSE(Checked("r2"));
    EXPECT_TRUE(Checked("other"));
}

// Default button labels: "Submit" and "Reset"; in a Shift_JIS or EUC-JP
// page the Japanese words, which the value holds in its own charset (the
// tree's, UTF-8) and which come out in the page's charset as iconv makes
// them from UTF-16BE.
TEST_F(FormElementsTest, DefaultButtonLabelsFollowTheCharset)
{
    const std::vector<uint16_t> submit = {0x9001, 0x4fe1}, reset = {0x30ea, 0x30bb, 0x30c3, 0x30c8};
    for (const char *charset : {"", "Shift_JIS", "EUC-JP"}) {
        SCOPED_TRACE(charset);
        bool japanese = *charset != 0;
        std::string folder = japanese ? std::string(charset) + "/" : "";
        Load(folder + "labels.html",
             "<html><body><form><input type=submit id=s><input type=reset id=r>"
             "<input type=submit id=own value=Go></form></body></html>");
        ASSERT_NE(nullptr, Control("s"));
        EXPECT_EQ("Go", text_of(Control("own")->common.value));
        if (!japanese) {
            EXPECT_EQ("Submit", text_of(Control("s")->common.value));
            EXPECT_EQ("Reset", text_of(Control("r")->common.value));
        } else {
            ASSERT_EQ(CHARSET_UTF8, Control("s")->common.companion);
            for (const auto &[id, word] : {std::make_pair("s", submit), std::make_pair("r", reset)}) {
                std::string value = text_of(Control(id)->common.value);
                std::string expected = iconv_bytes(word, charset);
                ASSERT_FALSE(expected.empty());
                // The value's UTF-8 bytes, converted to the page's charset.
                std::string octal;
                char buf[8];
                for (unsigned char b : value) {
                    std::snprintf(buf, sizeof buf, "\\%03o", b);
                    octal += buf;
                }
                EXPECT_EQ(expected, CommandOutput("printf '" + octal + "' | iconv -f UTF-8 -t " + charset)) << id;
            }
        }
        CloseRender();
    }
}

// A display that makes no widget: the error with code 2 and no place is
// posted, the control stays without a widget and keeps its value.
TEST_F(FormElementsTest, RefusedWidgetPostsErrorTwo)
{
    Load("refused.html", "<!doctype html><body><form><input id=t value=kept></form></body>", true);
    ASSERT_NE(nullptr, Control("t"));
    EXPECT_EQ(nullptr, Control("t")->common.widget);
    EXPECT_EQ("kept", text_of(Control("t")->common.value));
    int twos = 0;
    for (const EngineRequest &r : errors)
        if (Request_ErrorArgs(&r)->code == FORM_ERROR_NO_WIDGET && !Request_ErrorArgs(&r)->url)
            twos++;
    EXPECT_EQ(1, twos);
}

// Every placement of a control gets the box flag on its focus item (the
// control item of an inline, floated, positioned or block-level box), a
// focusable control item; display none keeps only the item.
TEST_F(FormElementsTest, ControlItemsOfEveryPlacement)
{
    Load("placements.html",
         "<!doctype html><body><form><input id=inline><input id=block style=\"display:block\">"
         "<input id=float style=\"float:left\"><input id=abs style=\"position:absolute\">"
         "<select id=sel><option>a</select><textarea id=ta>x</textarea>"
         "<input id=none style=\"display:none\"></form></body>");
    for (const char *id : {"inline", "block", "float", "abs", "sel", "ta"}) {
        FocusItem *item = Item(id);
        ASSERT_NE(nullptr, item) << id;
        EXPECT_EQ(FI_CONTROL | FI_FOCUSABLE | FI_CONTROL_BOX,
                  item->flags & (FI_CONTROL | FI_FOCUSABLE | FI_CONTROL_BOX)) << id << " " << std::hex << item->flags;
    }
    ASSERT_NE(nullptr, Control("none"));
    RecordNode *none = Record("none");
    EXPECT_TRUE(!none || !none->record.box);
    EXPECT_EQ("", BoxTree_CheckLinks(&frame_->viewport.layout));
}

// A LABEL without "for" labels the control opened inside it.
TEST_F(FormElementsTest, LabelWithoutForLabelsTheControlInside)
{
    Load("label.html",
         "<!doctype html><body><form><label id=l>Name <input id=in></label>"
         "<label id=l2 for=x>X</label><input id=x></form></body>");
    LayoutView *lv = &frame_->viewport.layout;
    EXPECT_EQ(Record("in"), Label_Target(lv, Item("l")));
    EXPECT_EQ(Record("x"), Label_Target(lv, Item("l2")));
}

// SELECT: its options are its own, in order, their texts and values by
// the value rules; the text between them makes no boxes.
TEST_F(FormElementsTest, SelectOptionsAndGroups)
{
    Load("select.html",
         "<!doctype html><body><form><select id=s name=s>"
         "<option id=o1 value=v1>one</option><optgroup label=G id=g><option id=o2 value>two</option>"
         "<option id=o3 selected> three  </option></optgroup></select></form></body>");
    PageView *pv = &frame_->page_view;
    FormControlRecord *select = Control("s");
    ASSERT_NE(nullptr, select);
    std::vector<std::string> seen;
    for (FormControlRecord *o = FormControl_NextOption(pv, select, nullptr, 0); o;
         o = FormControl_NextOption(pv, nullptr, o, 1))
        seen.push_back(text_of(o->tail.option.text) + "=" + text_of(o->common.value) +
                       ((o->common.flags & CONTROL_SELECTED) ? "*" : ""));
    EXPECT_EQ((std::vector<std::string>{"one=v1", "two=", "three=<none>*"}), seen);
    ASSERT_NE(nullptr, Control("g"));
    EXPECT_EQ(CONTROL_OPTION_GROUP, Control("g")->common.kind);
}

// The layout describes and measures a control again (a font change)
// through the form layer: the description carries what only the control
// record knows (its name, form and size), and the measure keeps the
// widget's answer in both size pairs.
TEST_F(FormElementsTest, LayoutDescribesAndMeasuresThroughTheFormLayer)
{
    Load("describe.html", "<!doctype html><body><form id=f><textarea id=ta name=notes>x</textarea></form></body>");
    FormControlRecord *control = Control("ta");
    ASSERT_NE(nullptr, control);
    LayoutView *lv = &frame_->viewport.layout;
    intptr_t words[CONTROL_DESCRIPTION_ROOM] = {};
    LayoutBuildStandIns.describe_control(lv, &control->common, words);
    EXPECT_EQ(CONTROL_TEXT_AREA, words[DESCRIBE_TYPE]);
    EXPECT_EQ((intptr_t)control->name, words[DESCRIBE_NAME]);
    EXPECT_EQ((intptr_t)control->form, words[DESCRIBE_FORM]);
    EXPECT_NE(nullptr, control->form);
    EXPECT_EQ(TEXTAREA_DEFAULT_ROWS, words[DESCRIBE_ROWS]);
    EXPECT_EQ(TEXTAREA_DEFAULT_COLS, words[DESCRIBE_COLUMNS]);
    control->common.size[0] = control->common.size[1] = -1;
    EXPECT_EQ(1, LayoutBuildStandIns.measure_control(lv, &control->common, words));
    const int32_t width = RECORDED_WIDGET_WIDTH, height = 2 * RECORDED_WIDGET_HEIGHT;
    EXPECT_EQ((std::vector<int32_t>{width, height, width, height}),
              std::vector<int32_t>(control->common.size, control->common.size + 4));
}

}  // namespace
