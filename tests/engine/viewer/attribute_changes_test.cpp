// attribute_changes_test.cpp: attributes set and removed on shown pages
// as a script would (Element_SetAttribute, Element_RemoveAttribute), seen
// through the frame's viewer: which changes the viewer refuses and which
// it lets through untouched, the restyle of a class change, what the
// form records and controls take from their attributes, and how the
// attributes DOM properties reflect by name reach the page: tables built
// again, link colours, list numbers, a link's sheet set, lang selectors.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/list_markers.h"
#include "engine/layout/pending_sheets.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/markup/tree_edits.h"
#include "engine/style/layout_style.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/viewer.h"
#include "support/handle_text.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/nginx.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/served_page_test.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8>"
    "<style>body{margin:0} .red{color:#ff0000} .red .in{color:#00ff00}</style></head><body>"
    "<img id=i src=one.png alt=x><iframe id=fr src=child.html></iframe><div id=d title=old nowrap=old>block <p id=s class=in>inner</p></div>"
    "<form id=f enctype=multipart/form-data method=post action=/go>"
    "<input id=t name=t size=5><input id=c type=checkbox checked>"
    "<select id=l><option id=o selected>one<option>two</select><textarea id=a cols=30>x</textarea></form>"
    "</body></html>";

constexpr int kTimeoutMs = 60000;

// Widgets the display was asked to release, by kind.
std::vector<int32_t> g_released;
void (*g_release_control)(DisplayView, DisplayView, int32_t);
void record_release(DisplayView parent, DisplayView widget, int32_t kind)
{
    g_released.push_back(kind);
    if (g_release_control)
        g_release_control(parent, widget, kind);
}
void counting_display(DisplayRecord *record, void *)
{
    g_release_control = record->release_control;
    record->release_control = record_release;
}

class AttributeChangesPage : public ServedPageTest {
protected:
    void SetUp() override
    {
        ServedPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(Serve("/attributes.html", kPage));
        ASSERT_NO_FATAL_FAILURE(Serve("/child.html", "<p>child"));
        PageRenderOptions o = ViewOptions();
        o.timeout_ms = kTimeoutMs;
        o.prepare_display = counting_display;
        g_released.clear();
        ASSERT_NO_FATAL_FAILURE(Load("/attributes.html", o));
        ASSERT_TRUE(PageEdits_AtRest(frame_));
    }
    int32_t Remove(const char *id, const std::string &name)
    {
        return Element_RemoveAttribute(Doc(), El(id), nullptr, 0, name.data(), (int32_t)name.size(), nullptr);
    }
    FormRecord *Form() { return Viewer_FormOfElement(El("f")); }
    FormControlRecord *Control(const char *id) { return Viewer_ControlOfElement(El(id)); }
};

// The check before a change: a shown div refuses a nowrap change and keeps
// the old value; an attribute the vocabulary does not know goes through
// and changes nothing shown; listed attributes go through.
TEST_F(AttributeChangesPage, ChangesTheElementCannotTakeAreRefused)
{
    EXPECT_EQ(-10, Set("d", "nowrap", "new"));
    EXPECT_EQ("old", Value("d", HTML_AT_NOWRAP));
    EXPECT_EQ(-10, Remove("d", "nowrap"));
    EXPECT_EQ("old", Value("d", HTML_AT_NOWRAP));

    int64_t before = Colour("s");
    EXPECT_EQ(0, Set("d", "data-colour", "red"));
    EXPECT_EQ(before, Colour("s"));
    EXPECT_TRUE(PageEdits_AtRest(frame_));

    struct Case {
        const char *id, *name, *value;
        int32_t answer;
    } cases[] = {
        {"d", "align", "center", 0},       {"d", "compact", "", -10}, {"t", "value", "typed", 0},
        {"d", "value", "x", -10},          {"t", "cols", "3", -10},   {"d", "colspan", "2", -10},
        {"s", "onclick", "go()", 0},       {"d", "href", "/x", -10},  {"f", "target", "_top", 0},
        {"d", "cellpadding", "1", -10},    {"d", "start", "3", -10},  {"f", "accept", "a/b", 0},
        {"d", "lang", "fr", 0},            {"t", "tabindex", "2", 0}, {"a", "accesskey", "k", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.answer, Set(c.id, c.name, c.value)) << c.id << " " << c.name;
}

// A class change restyles the element and what lies below it.
TEST_F(AttributeChangesPage, ClassRestylesTheSubtree)
{
    EXPECT_NE(0xff0000, Colour("d") & 0xffffff);
    EXPECT_NE(0x00ff00, Colour("s") & 0xffffff);
    ASSERT_EQ(0, Set("d", "class", "red"));
    ASSERT_TRUE(PageEdits_AtRest(frame_));
    EXPECT_EQ(0xff0000, Colour("d") & 0xffffff);
    EXPECT_EQ(0x00ff00, Colour("s") & 0xffffff);
    ASSERT_EQ(0, Remove("d", "class"));
    ASSERT_TRUE(PageEdits_AtRest(frame_));
    EXPECT_NE(0x00ff00, Colour("s") & 0xffffff);
}

// What the form record and the controls take from their attributes.
TEST_F(AttributeChangesPage, FormsAndControlsFollowTheirAttributes)
{
    ASSERT_NE(nullptr, Form());
    EXPECT_EQ(FORM_ENCTYPE_MULTIPART, Form()->enctype);
    struct Case {
        const char *value;
        uint16_t enctype;
    } enctypes[] = {{"TEXT/PLAIN", FORM_ENCTYPE_TEXT_PLAIN}, {"Multipart/Form-Data", FORM_ENCTYPE_MULTIPART},
                    {"text/plain; x", FORM_ENCTYPE_URLENCODED}, {"", FORM_ENCTYPE_URLENCODED}};
    for (const Case &c : enctypes) {
        ASSERT_EQ(0, Set("f", "enctype", c.value));
        EXPECT_EQ(c.enctype, Form()->enctype) << c.value;
    }
    EXPECT_EQ(FORM_METHOD_POST, Form()->method);
    ASSERT_EQ(0, Set("f", "method", "get"));
    EXPECT_EQ(FORM_METHOD_GET, Form()->method);
    ASSERT_EQ(0, Set("f", "method", "POST"));
    EXPECT_EQ(FORM_METHOD_POST, Form()->method);

    // Action, target, accept-charset and name, read as the form's open reads them.
    auto atom = [](Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : "(none)"; };
    ASSERT_EQ(0, Set("f", "action", "/other?q=1"));
    EXPECT_EQ("/other?q=1", atom(Form()->action));   // resolved when submitted
    ASSERT_EQ(0, Set("f", "target", "side"));
    EXPECT_EQ("side", atom(Form()->target));
    ASSERT_EQ(0, Remove("f", "target"));
    EXPECT_EQ("(none)", atom(Form()->target));
    ASSERT_EQ(0, Set("f", "accept-charset", "bogus ISO-8859-1"));
    EXPECT_EQ(CHARSET_ISO_8859_1, Form()->charset);
    ASSERT_EQ(0, Set("f", "name", "renamed"));
    EXPECT_EQ("renamed", HandleText(Form()->name));
    ASSERT_EQ(0, Set("t", "name", "field"));
    EXPECT_EQ("field", HandleText(Control("t")->name));
    ASSERT_EQ(0, Remove("t", "name"));
    EXPECT_EQ("(none)", HandleText(Control("t")->name));

    // Removing checked clears the default, not the current state.
    FormControlRecord *box = Control("c");
    ASSERT_NE(nullptr, box);
    EXPECT_EQ(CONTROL_DEFAULT_CHECKED | CONTROL_CHECKED,
              box->common.flags & (CONTROL_DEFAULT_CHECKED | CONTROL_CHECKED));
    ASSERT_EQ(0, Remove("c", "checked"));
    EXPECT_EQ(CONTROL_CHECKED, box->common.flags & (CONTROL_DEFAULT_CHECKED | CONTROL_CHECKED));
    ASSERT_EQ(0, Set("c", "checked", ""));
    EXPECT_TRUE(box->common.flags & CONTROL_DEFAULT_CHECKED);

    FormControlRecord *option = Control("o");
    ASSERT_NE(nullptr, option);
    ASSERT_EQ(0, Remove("o", "selected"));
    EXPECT_FALSE(option->common.flags & CONTROL_DEFAULT_SELECTED);

    // Size: 0, absent or no digits give a text input 20; digits are capped.
    FormControlRecord *text = Control("t");
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(5, text->tail.text.size);
    struct Size {
        const char *value;
        int32_t size;
    } sizes[] = {{"0", 20}, {"7", 7}, {"x", 20}, {"99999999999", 0x7fffffff}, {"12px", 12}};
    for (const Size &s : sizes) {
        ASSERT_EQ(0, Set("t", "size", s.value));
        EXPECT_EQ(s.size, text->tail.text.size) << s.value;
    }
    ASSERT_EQ(0, Remove("t", "size"));
    EXPECT_EQ(20, text->tail.text.size);
    ASSERT_EQ(0, Set("l", "size", "3"));
    EXPECT_EQ(3, Control("l")->tail.select.size);
}

// Value, disabled, read-only and maximum length reach the control.
TEST_F(AttributeChangesPage, ControlCommandsFollowTheirAttributes)
{
    FormControlRecord *text = Control("t");
    ASSERT_NE(nullptr, text);
    std::string before = HandleText(text->common.value);
    ASSERT_EQ(0, Set("t", "value", "typed"));
    // A text input takes the value as its default only.
    EXPECT_EQ("typed", HandleText(text->default_value));
    EXPECT_EQ(before, HandleText(text->common.value));
    // A check box takes it as both.
    ASSERT_EQ(0, Set("c", "value", "on2"));
    EXPECT_EQ("on2", HandleText(Control("c")->default_value));
    EXPECT_EQ("on2", HandleText(Control("c")->common.value));

    ASSERT_EQ(0, Set("t", "disabled", ""));
    EXPECT_TRUE(text->common.flags & CONTROL_DISABLED);
    ASSERT_EQ(0, Remove("t", "disabled"));
    EXPECT_FALSE(text->common.flags & CONTROL_DISABLED);
    ASSERT_EQ(0, Set("t", "readonly", ""));
    EXPECT_TRUE(text->common.flags & CONTROL_READ_ONLY);
    ASSERT_EQ(0, Set("t", "maxlength", "8"));
    EXPECT_EQ(8, text->tail.text.max_length);
    ASSERT_EQ(0, Set("t", "maxlength", "none"));
    EXPECT_EQ(-1, text->tail.text.max_length);
    // Columns and rows of a textarea; 0 or none takes the default.
    FormControlRecord *area = Control("a");
    ASSERT_NE(nullptr, area);
    EXPECT_EQ(30, area->tail.text.cols);
    ASSERT_EQ(0, Set("a", "cols", "44"));
    EXPECT_EQ(44, area->tail.text.cols);
    ASSERT_EQ(0, Set("a", "cols", "0"));
    EXPECT_EQ(TEXTAREA_DEFAULT_COLS, area->tail.text.cols);
    ASSERT_EQ(0, Set("a", "rows", "6"));
    EXPECT_EQ(6, area->tail.text.rows);
    ASSERT_EQ(0, Remove("a", "rows"));
    EXPECT_EQ(TEXTAREA_DEFAULT_ROWS, area->tail.text.rows);
    ASSERT_EQ(0, Set("o", "disabled", ""));
    EXPECT_TRUE(Control("o")->common.flags & CONTROL_DISABLED);
}

// A textarea made by a script has its control before it is inserted, and
// takes a value; other elements get none.
TEST_F(AttributeChangesPage, TextAreaMadeByAScriptTakesAValue)
{
    void *area = nullptr;
    ASSERT_EQ(0, PageDoc_CreateElement(Doc(), "textarea", 8, 0, &area));
    ASSERT_NE(nullptr, area);
    FormControlRecord *control = Viewer_ControlOfElement(area);
    ASSERT_NE(nullptr, control);
    EXPECT_EQ(CONTROL_TEXT_AREA, control->common.kind);
    EXPECT_EQ(nullptr, control->form);
    PageView *pv = &frame_->page_view;
    ASSERT_EQ(0, FormControl_SetValue(pv, control, "written", 7, FORM_STORE_CURRENT | FORM_STORE_DEFAULT));
    EXPECT_EQ("written", HandleText(control->common.value));

    void *div = nullptr;
    ASSERT_EQ(0, PageDoc_CreateElement(Doc(), "div", 3, 0, &div));
    EXPECT_EQ(-10, Viewer_ElementCreated(Viewer(), div));
}

// A new src binds the image to the resource of the new URL.
TEST_F(AttributeChangesPage, ImageSourceBindsTheNewImage)
{
    PageView *pv = &frame_->page_view;
    auto image_url = [&]() -> std::string {
        ImageUse *use = (ImageUse *)Viewer_ElementData(El("i"))[0];
        ViewResource *resource = use ? ImageUse_Resource(pv, use) : nullptr;
        if (!resource || !resource->url)
            return "(none)";
        return std::string(Atom_Text(resource->url), (size_t)Atom_Length(resource->url));
    };
    EXPECT_EQ(Nginx_Url(&server, "/one.png"), image_url());
    ASSERT_EQ(0, Set("i", "src", "two.png"));
    EXPECT_EQ(Nginx_Url(&server, "/two.png"), image_url());
    ASSERT_EQ(0, Set("i", "alt", "second"));
    EXPECT_EQ("second", HandleText(((ImageUse *)Viewer_ElementData(El("i"))[0])->alt_text));
}

// Freeing a removed text input gives its widget back to the display once;
// an option's control has no widget of its own to give back.
TEST_F(AttributeChangesPage, FreedControlsReleaseTheirWidgets)
{
    void *input = El("t");
    FormControlRecord *text = Control("t");
    ASSERT_NE(nullptr, text);
    ASSERT_NE(nullptr, text->common.widget);
    void *option = El("o");
    FormControlRecord *option_control = Control("o");
    ASSERT_NE(nullptr, option_control);
    ASSERT_EQ(0, PageDoc_RemoveChild(Doc(), Node_Parent(&Doc()->tree, input), input, input, nullptr));
    ASSERT_TRUE(PageEdits_AtRest(frame_));
    ASSERT_EQ(0, PageDoc_RemoveChild(Doc(), Node_Parent(&Doc()->tree, option), option, option, nullptr));
    ASSERT_TRUE(PageEdits_AtRest(frame_));
    EXPECT_TRUE(g_released.empty()) << "released before the nodes were freed";
    PageDoc_FreeDetached(Doc());
    EXPECT_EQ(std::vector<int32_t>{CONTROL_TEXT}, g_released);
    EXPECT_EQ(nullptr, text->common.widget);
    EXPECT_EQ(nullptr, text->element);
    EXPECT_EQ(nullptr, option_control->element);
}

// An iframe's src set to the page that holds it is dropped: the frame
// shows the empty document; another page is taken.
TEST_F(AttributeChangesPage, InlineFrameNeverLoadsItsOwnPage)
{
    auto *record = (FrameRecord *)Viewer_ElementData(El("fr"))[0];
    ASSERT_NE(nullptr, record);
    ASSERT_NE(nullptr, record->child);
    auto text = [](Atom a) { return a ? std::string(Atom_Text(a), (size_t)Atom_Length(a)) : "(none)"; };
    EXPECT_EQ(Nginx_Url(&server, "/child.html"), text(record->url));
    ASSERT_EQ(0, Set("fr", "src", Nginx_Url(&server, "/attributes.html#again")));
    EXPECT_EQ("(none)", text(record->url));
    EXPECT_EQ("(none)", text(record->child->source_url));
    ASSERT_EQ(0, Set("fr", "src", "other.html"));
    EXPECT_EQ(Nginx_Url(&server, "/other.html"), text(record->url));
    EXPECT_EQ(Nginx_Url(&server, "/other.html"), text(record->child->source_url));
}

// ---- Attributes that DOM properties reflect by name

// One table per layout case (ids prefixed by the case's letter): two rows
// of two cells, each cell's text in a span, no border or spacing so that
// spans add up exactly; the second cell is three lines tall.
std::string ReflectPage()
{
    std::string page =
        "<!DOCTYPE html><html><head><meta charset=utf-8><style>body{margin:0} :lang(fr){color:#0000ff}"
        "</style><link id=one rel=stylesheet title=one href=one.css><link id=two rel=stylesheet title=two href=two.css>"
        "</head><body link=\"#ff0000\">";
    for (char t : std::string("abcde")) {
        std::string p(1, t);
        page += "<table id=" + p + "tb border=0 cellspacing=0 cellpadding=0 style=\"width:200px\">"
                "<tr><td id=" + p + "1><span id=" + p + "s>a</span></td><td id=" + p + "2>b<br>b<br>b</td></tr>"
                "<tr><td id=" + p + "3>c</td><td id=" + p + "4>d</td></tr></table>";
    }
    page += "<ol id=ol><li id=li1>x<li id=li2>y</ol><div id=d>text <span id=in>inner</span>"
            "<a id=link href=/x>link</a></div></body></html>";
    return page;
}

struct Rect {
    int32_t x, y, w, h;
};

class ReflectedAttributesPage : public ServedPageTest {
protected:
    void SetUp() override
    {
        ServedPageTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_NO_FATAL_FAILURE(Serve("/reflect.html", ReflectPage()));
        ASSERT_NO_FATAL_FAILURE(Serve("/one.css", "#ol{color:#ff00ff}"));
        ASSERT_NO_FATAL_FAILURE(Serve("/two.css", "#d{color:#00ff00}"));
        ASSERT_NO_FATAL_FAILURE(Load("/reflect.html"));
        ASSERT_TRUE(PageEdits_Settle(frame_, 10000));
    }
    int32_t Remove(const char *id, const std::string &name)
    {
        return Element_RemoveAttribute(Doc(), El(id), nullptr, 0, name.data(), (int32_t)name.size(), nullptr);
    }
    // Runs the engine as the window would until done() holds and the
    // viewer is at rest: whether it did within the timeout.
    bool RunUntil(const std::function<bool()> &done)
    {
        EngineContext *ctx = PageRender_Context(live_.get());
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return PageEdits_AtRest(frame_) && done(); }, kTimeoutMs);
    }

public:
    // The union of the element's laid-out boxes in document coordinates
    // (for a cell: the lines of its content, where the cell places them).
    Rect Box(const std::string &id)
    {
        RecordNode *record = InteractionStandIns_RecordOf(El(id));
        int32_t r[4] = {0, 0, 0, 0};
        EXPECT_TRUE(record && Layout_ElementRect(&frame_->viewport.layout, record, r, nullptr, nullptr, nullptr, 1))
            << id;
        return Rect{r[0], r[1], r[2], r[3]};
    }

protected:
    // The element written out with its content, as a saved page holds it.
    std::string Markup(const std::string &id)
    {
        HandleString out = nullptr;
        EXPECT_EQ(0, Markup_SerializeHtml(&Doc()->tree, El(id), HTML_OUT_OUTER, &out));
        std::string text = out ? HandleText(out) : "";
        if (out)
            Heap_FreeHandleAndBlock(out);
        return text;
    }
    // The number the list item's marker shows (-1: no marker).
    int32_t Ordinal(const std::string &id)
    {
        LayoutView *view = &frame_->viewport.layout;
        RecordNode *r = InteractionStandIns_RecordOf(El(id));
        auto *box = r ? (LayoutElementBox *)Box_OfRecord(view, &r->node) : nullptr;
        LayoutMarkerItem *marker = box && (box->flags & ELEMENT_MARKER) ? ListMarker_ItemOf(view, box) : nullptr;
        return marker ? marker->ordinal : -1;
    }
};

// Spans, padding, spacing and vertical alignment set on a shown table are
// taken, written out, and laid out: the table is built again from them.
TEST_F(ReflectedAttributesPage, TableAttributesLayTheTableOutAgain)
{
    struct Case {
        char table;
        const char *element, *name, *value;
        // Whether the laid-out boxes show the change (before, after).
        bool (*shows)(ReflectedAttributesPage *, char, const Rect &, const Rect &);
    } cases[] = {
        {'a', "1", "colspan", "2",   // the cell spans the two columns of the row below
         [](ReflectedAttributesPage *t, char p, const Rect &, const Rect &after) {
             Rect c3 = t->Box(std::string(1, p) + "3"), c4 = t->Box(std::string(1, p) + "4");
             Rect c2 = t->Box(std::string(1, p) + "2");
             return after.x == c3.x && after.w == c4.x + c4.w - c3.x && c2.x >= c4.x + c4.w;
         }},
        {'b', "2", "rowspan", "2",   // the cell below its right neighbour moves to a third column
         [](ReflectedAttributesPage *t, char p, const Rect &, const Rect &after) {
             Rect c4 = t->Box(std::string(1, p) + "4");
             return c4.x >= after.x + after.w;
         }},
        {'c', "tb", "cellpadding", "10",   // the text moves in by the padding
         [](ReflectedAttributesPage *t, char p, const Rect &, const Rect &) {
             Rect table = t->Box(std::string(1, p) + "tb"), text = t->Box(std::string(1, p) + "s");
             return text.x - table.x == 10;
         }},
        {'d', "tb", "cellspacing", "8",   // a gap between the cells
         [](ReflectedAttributesPage *t, char p, const Rect &, const Rect &) {
             Rect c1 = t->Box(std::string(1, p) + "1"), c2 = t->Box(std::string(1, p) + "2");
             return c2.x - (c1.x + c1.w) == 8;
         }},
        {'e', "1", "valign", "top",   // the text rises to the row's top (cells centre it)
         [](ReflectedAttributesPage *t, char p, const Rect &, const Rect &) {
             Rect tall = t->Box(std::string(1, p) + "2"), text = t->Box(std::string(1, p) + "s");
             return text.y == tall.y;
         }},
    };
    for (const Case &c : cases) {
        std::string id = std::string(1, c.table) + c.element;
        SCOPED_TRACE(id + " " + c.name);
        Rect before = Box(id);
        EXPECT_FALSE(c.shows(this, c.table, before, before)) << "shown before the change";
        ASSERT_EQ(0, Set(id, c.name, c.value));
        EXPECT_NE(std::string::npos, Markup(id).find(std::string(c.name) + "=\"" + c.value + "\""));
        ASSERT_TRUE(PageEdits_Settle(frame_, 10000));
        EXPECT_TRUE(c.shows(this, c.table, before, Box(id)));
    }
}

// Attributes any element takes: stored, written out and removed; lang
// restyles the subtree by its selectors.
TEST_F(ReflectedAttributesPage, EveryElementTakesTitleLangTabIndexAndAccessKey)
{
    struct Case {
        const char *id, *name, *value;
    } cases[] = {
        {"d", "title", "tip"}, {"in", "tabindex", "3"}, {"link", "accesskey", "k"}, {"d", "lang", "fr"},
        {"a1", "abbr", "short"}, {"ol", "title", "list"}, {"atb", "summary", "all"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name);
        ASSERT_EQ(0, Set(c.id, c.name, c.value));
        EXPECT_NE(std::string::npos, Markup(c.id).find(std::string(c.name) + "=\"" + c.value + "\""));
    }
    ASSERT_TRUE(PageEdits_Settle(frame_, 10000));
    EXPECT_EQ(0x0000ff, Colour("in") & 0xffffff);
    ASSERT_EQ(0, Remove("d", "lang"));
    ASSERT_TRUE(PageEdits_Settle(frame_, 10000));
    EXPECT_NE(0x0000ff, Colour("in") & 0xffffff);
    ASSERT_EQ(0, Remove("in", "tabindex"));
    EXPECT_EQ(std::string::npos, Markup("in").find("tabindex"));
}

// The body's link colour and an OL's start reach what is shown; the old
// colour leaves with its attribute.
TEST_F(ReflectedAttributesPage, LinkColoursAndListStartAreShown)
{
    EXPECT_EQ(0xff0000, Colour("link") & 0xffffff);
    void *body = Document_BodyElement(&Doc()->tree);
    auto set_body = [&](const char *name, const char *value) {
        return Element_SetAttribute(Doc(), body, nullptr, 0, nullptr, 0, name, (int32_t)strlen(name), value,
                                    (int32_t)strlen(value), nullptr);
    };
    // The engine's own steps restyle the made page.
    ASSERT_EQ(0, set_body("link", "#00ff00"));
    EXPECT_TRUE(RunUntil([&] { return (Colour("link") & 0xffffff) == 0x00ff00; }));
    EXPECT_EQ(0x00ff00, Colour("link") & 0xffffff);
    ASSERT_EQ(0, Element_RemoveAttribute(Doc(), body, nullptr, 0, "link", 4, nullptr));
    EXPECT_TRUE(RunUntil([&] { return (Colour("link") & 0xffffff) != 0x00ff00; }));
    int64_t plain = Colour("link") & 0xffffff;
    EXPECT_NE(0x00ff00, plain);
    EXPECT_NE(0xff0000, plain);

    EXPECT_EQ(1, Ordinal("li1"));
    EXPECT_EQ(2, Ordinal("li2"));
    ASSERT_EQ(0, Set("ol", "start", "7"));
    ASSERT_TRUE(PageEdits_Settle(frame_, 10000));
    EXPECT_EQ(7, Ordinal("li1"));
    EXPECT_EQ(8, Ordinal("li2"));
    EXPECT_NE(std::string::npos, Markup("ol").find("start=\"7\""));
}

// A linked sheet's title decides its set: the sheet titled as the
// preferred one joins it and applies.
TEST_F(ReflectedAttributesPage, LinkTitleChoosesTheSheetSet)
{
    EXPECT_EQ(0xff00ff, Colour("ol") & 0xffffff);
    EXPECT_NE(0x00ff00, Colour("d") & 0xffffff);
    ASSERT_EQ(0, Set("two", "title", "one"));
    // The sheet is taken again (from the network or the cache) and the
    // document restyled with it.
    EXPECT_TRUE(RunUntil([&] { return (Colour("d") & 0xffffff) == 0x00ff00; }));
    EXPECT_EQ(0x00ff00, Colour("d") & 0xffffff);
    EXPECT_EQ(0xff00ff, Colour("ol") & 0xffffff);
}

}  // namespace
