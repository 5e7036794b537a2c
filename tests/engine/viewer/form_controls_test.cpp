// form_controls_test.cpp: the form tree of real pages made through the
// attribute readers, the lookups and the record operations: the trees of
// fixture pages against expected dumps and against the form.elements of
// headless Chromium, the form of a control and the place of an option as
// case tables, the attribute readers as one table, the controls' values,
// radio groups and the file control's safe form.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/core/page_view.h"
#include "engine/layout/form_hooks.h"
#include "engine/layout/layout.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "support/command_output.h"
#include "support/core_host.h"
#include "support/form_dump.h"
#include "support/handle_text.h"
#include "support/shell_quote.h"
#include "support/viewer_run.h"
#include "support/chromium_shots.h"

namespace {

class FormControlsTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        Layout_Install();
        FormControl_InstallLayoutSlots();
        PageView_Attach(&view_, nullptr, &ctx.page_modules);
        ASSERT_EQ(1, PageView_Init(&view_, 0));
    }
    void TearDown() override
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        PageView_Unload(&view_, VIEW_UNLOAD_ALL);
        ctx.page_modules.file_check_hook = nullptr;
        CoreTest::TearDown();
    }
    // Parses the page (whole, or in pieces of `piece` bytes) and binds the
    // viewer's lookups to the test's page view.
    void Load(const std::string &html, size_t piece = 0)
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        run_.~ViewerRun();
        new (&run_) ViewerRun();
        loaded_ = true;
        std::vector<size_t> cuts;
        for (size_t at = piece; piece && at < html.size(); at += piece)
            cuts.push_back(at);
        ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, html, cuts)) << html;
        run_.viewer.page_view = &view_;
    }
    DocumentViewer *Viewer() { return &run_.viewer; }
    // The element with the id attribute, or null.
    void *ById(const std::string &id)
    {
        DocumentTree *tree = run_.viewer.run.tree;
        NodeWalkCursor cursor;
        NodeHeap_StartCursor(&tree->heap, nullptr, &cursor);
        void *root = cursor.node, *n;
        int entering;
        while ((NodeHeap_WalkNext(&cursor, &tree->heap, &n, &entering), n) && !(n == root && !entering)) {
            const char *text;
            int32_t length;
            if (!entering || Node_Type(n) != NODE_ELEMENT ||
                !Viewer_AttributeText(Viewer(), n, HTML_AT_ID, &text, &length))
                continue;
            bool same = std::string(text, (size_t)length) == id;
            Viewer_DoneWithText(Viewer(), length);
            if (same)
                return n;
        }
        return nullptr;
    }
    // The element's id attribute, or "?".
    std::string IdOf(void *element)
    {
        const char *text;
        int32_t length;
        if (!element || !Viewer_AttributeText(Viewer(), element, HTML_AT_ID, &text, &length))
            return "?";
        std::string id(text, (size_t)length);
        Viewer_DoneWithText(Viewer(), length);
        return id;
    }
    FormControlRecord *Control(const std::string &id) { return Viewer_ControlOfElement(ById(id)); }
    FormControlInit Init(int32_t type, const char *value = nullptr, int32_t charset = CHARSET_UTF8)
    {
        FormControlInit init;
        FormControl_InitRecord(&init, nullptr, charset);
        init.type = type;
        if (value) {
            init.value = value;
            init.value_length = (int32_t)strlen(value);
        }
        return init;
    }
    FormControlRecord *Make(FormControlInit init, FormRecord *form = nullptr, const char *name = nullptr)
    {
        init.form = form;
        if (name) {
            init.name = name;
            init.name_length = (int32_t)strlen(name);
        }
        FormControlRecord *c = FormControl_Create(&view_, &init);
        EXPECT_NE(nullptr, c);
        if (c)
            FormControl_Insert(&view_, c, &init, 1);
        return c;
    }
    FormRecord *MakeForm()
    {
        FormRecord prepared = {};
        prepared.method = FORM_METHOD_GET;
        prepared.enctype = FORM_ENCTYPE_URLENCODED;
        return Form_Create(&view_, &prepared);
    }
    PageView view_{};
    ViewerRun run_;
    bool loaded_ = false;
};

// ---- Form trees of fixture pages

struct TreeCase {
    const char *name;
    const char *html;
    const char *dump;
};

const TreeCase kTrees[] = {
    {"two forms and a formless control",
     "<form action='a.cgi' method=post target=t><input name=q value=x><select name=s>"
     "<option>One<option selected value=2>Two<optgroup label=G><option>Three</optgroup></select></form>"
     "<input type=checkbox name=c checked>"
     "<form action='b.cgi'><textarea name=t>hi</textarea><button name=b>B</button></form>",
     "form POST enctype 1 charset UTF-8 action \"a.cgi\" target \"t\"\n"
     "  text name \"q\" value \"x\" flags 0x0 widget none\n"
     "  select name \"s\" value none flags 0x0 widget none\n"
     "    option 0 \"One\"\n"
     "    option 1 \"Two\"\n"
     "    optgroup \"G\"\n"
     "      option 2 \"Three\"\n"
     "checkbox name \"c\" value \"on\" flags 0x60 widget none\n"
     "form GET enctype 1 charset UTF-8 action \"b.cgi\" target none\n"
     "  textarea name \"t\" value none flags 0x0 widget none\n"
     "  submit name \"b\" value \"Submit\" flags 0x0 widget none\n"},
    {"an end-form marker inside a table cell",
     "<table><tr><td><form action=f><input name=a></td><td><input name=b></form><input name=c>"
     "</td></tr></table><input name=d>",
     "form GET enctype 1 charset UTF-8 action \"f\" target none\n"
     "  text name \"a\" value none flags 0x0 widget none\n"
     "  text name \"b\" value none flags 0x0 widget none\n"
     "text name \"c\" value none flags 0x0 widget none\n"
     "text name \"d\" value none flags 0x0 widget none\n"},
    {"a form opened in a table outside any cell",
     "<table><form action=g><tr><td><input name=a></td></tr></form></table><input name=b>",
     "form GET enctype 1 charset UTF-8 action \"g\" target none\n"
     "  text name \"a\" value none flags 0x0 widget none\n"
     "text name \"b\" value none flags 0x0 widget none\n"},
    {"a control after a closed form",
     "<form action=h><input type=radio name=r value=1></form><p><input type=radio name=r value=2>",
     "form GET enctype 1 charset UTF-8 action \"h\" target none\n"
     "  radio name \"r\" value \"1\" flags 0x0 widget none\n"
     "radio name \"r\" value \"2\" flags 0x0 widget none\n"},
};

TEST_F(FormControlsTest, FixtureTreesEqualTheirDumpsWholeAndInPieces)
{
    for (const TreeCase &c : kTrees) {
        for (size_t piece : {(size_t)0, (size_t)7}) {
            PageView_Unload(&view_, VIEW_UNLOAD_ALL);
            PageView_Attach(&view_, nullptr, &ctx.page_modules);
            ASSERT_EQ(1, PageView_Init(&view_, 0));
            Load(c.html, piece);
            ASSERT_TRUE(FormDump_MakeRecords(Viewer())) << c.name;
            EXPECT_EQ(c.dump, FormDump(&view_)) << c.name << " in pieces of " << piece;
        }
    }
}

// ---- The form of a control, where an option goes

TEST_F(FormControlsTest, FindFormOfAsACaseTable)
{
    Load("<form id=f1><input id=a><input id=b><input id=c></form>"
         "<input id=d>"
         "<form id=f2><select id=s><option id=o1>1<optgroup id=g><option id=o2>2<option id=o3>3</optgroup>"
         "<option id=o4>4</select></form>"
         "<table><tr><td><form id=f3><input id=e></td><td></form><input id=f></td></tr></table><input id=h>");
    // b is made last: it goes between a and c; the others come in order.
    ASSERT_TRUE(FormDump_MakeRecords(Viewer(), ById("b")));
    ASSERT_TRUE(FormDump_MakeControl(Viewer(), ById("b")));
    struct Case {
        const char *element;
        bool as_itself;       // the control itself is passed (an element opened again)
        const char *form;     // the FORM's id, or "none"
        const char *before;   // the control the reference is, or "last"
    } cases[] = {
        {"a", false, "f1", "a"},   // first in the form: before its first control
        {"b", false, "f1", "b"},   // after a: before b, a new control goes before the one there
        {"b", true, "f1", "c"},    // the reference would be b itself: the one after it
        {"c", true, "f1", "last"},
        {"d", true, "none", "f"},  // after no formless control: first among them
        {"s", true, "f2", "last"},
        {"e", true, "f3", "last"},
        {"f", true, "none", "h"},  // after the end-form marker: no form, before the next formless control
        // The formless controls stay together in document order (d, f, h)
        // where the first of them went: h is followed by the second form.
        {"h", true, "none", "form:f2"},
    };
    for (const Case &c : cases) {
        void *element = ById(c.element);
        void *reference = (void *)1;
        FormRecord *form = Viewer_FindFormOf(Viewer(), element, c.as_itself ? Control(c.element) : nullptr,
                                             &reference);
        EXPECT_EQ(c.form, form ? IdOf(form->element) : std::string("none")) << c.element;
        std::string before = !reference                    ? "last"
                             : FormTree_IsForm(reference) ? "form:" + IdOf(((FormRecord *)reference)->element)
                                                          : IdOf(((FormControlRecord *)reference)->element);
        EXPECT_EQ(c.before, before) << c.element;
    }
    // The tree keeps document order: b between a and c.
    EXPECT_EQ(Control("b"), (FormControlRecord *)FormTree_Next(&view_, Control("a")));
    EXPECT_EQ(Control("c"), (FormControlRecord *)FormTree_Next(&view_, Control("b")));
}

TEST_F(FormControlsTest, OptionInsertPointAsACaseTable)
{
    Load("<select id=s><option id=o1>1<optgroup id=g><option id=o2>2<option id=o3>3</optgroup>"
         "<option id=o4>4<option id=o5>5</select>");
    ASSERT_TRUE(FormDump_MakeRecords(Viewer(), ById("o4")));
    ASSERT_TRUE(FormDump_MakeControl(Viewer(), ById("o4")));
    FormControlRecord *select = Control("s"), *group = Control("g");
    struct Case {
        const char *element;
        const char *stop;
        FormControlRecord *parent;
        bool as_itself;
        const char *before;
    } cases[] = {
        {"o1", "s", select, false, "o1"},   // first under the select
        {"o1", "s", select, true, "g"},     // the control itself: the one after it
        {"g", "s", select, true, "o4"},     // after o1 comes g itself: the one after
        {"o2", "g", group, false, "o2"},    // first in the group (the enclosing group does not count)
        {"o3", "g", group, true, "last"},   // after o2: o3 itself, then nothing
        {"o4", "s", select, true, "o5"},    // after the group, met at its end
        {"o5", "s", select, true, "last"},
    };
    for (const Case &c : cases) {
        auto *ref = (FormControlRecord *)Viewer_OptionInsertPoint(
            Viewer(), ById(c.element), ById(c.stop), c.parent, c.as_itself ? Control(c.element) : nullptr);
        EXPECT_EQ(c.before, ref ? IdOf(ref->element) : std::string("last")) << c.element;
    }
    void *group_element = nullptr;
    EXPECT_EQ(ById("s"), Viewer_FindSelectOf(Viewer(), ById("o2"), &group_element));
    EXPECT_EQ(ById("g"), group_element);
    EXPECT_EQ(ById("s"), Viewer_FindSelectOf(Viewer(), ById("o4"), &group_element));
    EXPECT_EQ(nullptr, group_element);
    // o4 made last still counts in document order.
    for (const char *id : {"o1", "o2", "o3", "o4", "o5"})
        EXPECT_EQ(id[1] - '1', FormControl_OptionIndex(&view_, Control(id))) << id;
    EXPECT_EQ(5, select->tail.select.option_count);
}

// ---- The attribute readers

TEST_F(FormControlsTest, AttributeReadersAsOneTable)
{
    Load("<input id=cb type=' CheckBox ' size=4><input id=unknown type=bogus>"
         "<input id=file type=file value='/etc/passwd' size=5><input id=plain>"
         "<input id=big size=99999999999 maxlength=7><input id=pw type=password size=abc>"
         "<textarea id=w0></textarea><textarea id=w1 wrap=off></textarea><textarea id=w2 wrap=soft></textarea>"
         "<textarea id=w3 wrap=VIRTUAL></textarea><textarea id=w4 wrap=hard></textarea>"
         "<textarea id=w5 wrap=physical></textarea><textarea id=w6 wrap=sideways cols=30 rows=4></textarea>"
         "<button id=b1 type=text></button><button id=b2 type=reset></button><button id=b3 type=button></button>"
         "<select id=s multiple size=3></select>"
         "<select><option id=o1 value>one<option id=o2>two<option id=o3 value=v label=L selected disabled>x"
         "</select>");
    struct Case {
        const char *id;
        int32_t type, size, max_length;
        const char *value;   // null: none
    } cases[] = {
        {"cb", CONTROL_CHECKBOX, 0, -1, nullptr},
        {"unknown", CONTROL_TEXT, 20, -1, nullptr},
        {"file", CONTROL_FILE, 5, -1, nullptr},
        {"plain", CONTROL_TEXT, 20, -1, nullptr},
        {"big", CONTROL_TEXT, INT32_MAX, 7, nullptr},
        {"pw", CONTROL_PASSWORD, 20, -1, nullptr},
        {"w0", CONTROL_TEXT_AREA, WRAP_NONE_GIVEN, -1, nullptr},
        {"w1", CONTROL_TEXT_AREA, WRAP_OFF, -1, nullptr},
        {"w2", CONTROL_TEXT_AREA, WRAP_SOFT, -1, nullptr},
        {"w3", CONTROL_TEXT_AREA, WRAP_SOFT, -1, nullptr},
        {"w4", CONTROL_TEXT_AREA, WRAP_HARD, -1, nullptr},
        {"w5", CONTROL_TEXT_AREA, WRAP_HARD, -1, nullptr},
        {"w6", CONTROL_TEXT_AREA, WRAP_NONE_GIVEN, -1, nullptr},
        {"b1", CONTROL_SUBMIT, 0, -1, nullptr},
        {"b2", CONTROL_RESET, 0, -1, nullptr},
        {"b3", CONTROL_BUTTON, 0, -1, nullptr},
        {"s", CONTROL_SELECT, 3, -1, nullptr},
        {"o1", CONTROL_OPTION, 0, -1, ""},
        {"o2", CONTROL_OPTION, 0, -1, nullptr},
        {"o3", CONTROL_OPTION, 0, -1, "v"},
    };
    for (const Case &c : cases) {
        void *e = ById(c.id);
        ASSERT_NE(nullptr, e) << c.id;
        FormControlInit init;
        switch (Viewer_ElementId(e)) {
        case HTML_EL_INPUT: Viewer_ReadInputAttributes(Viewer(), e, &init); break;
        case HTML_EL_BUTTON: Viewer_ReadButtonAttributes(Viewer(), e, &init); break;
        case HTML_EL_TEXTAREA: Viewer_ReadTextAreaAttributes(Viewer(), e, &init); break;
        case HTML_EL_SELECT: Viewer_ReadSelectAttributes(Viewer(), e, &init); break;
        default: Viewer_ReadOptionAttributes(Viewer(), e, &init); break;
        }
        EXPECT_EQ(c.type, init.type) << c.id;
        EXPECT_EQ(c.size, init.size) << c.id;
        EXPECT_EQ(c.max_length, init.max_length) << c.id;
        EXPECT_EQ(c.value != nullptr, init.value != nullptr) << c.id;
        if (c.value && init.value)
            EXPECT_EQ(c.value, std::string(init.value, (size_t)init.value_length)) << c.id;
        if (std::string(c.id) == "w6") {
            EXPECT_EQ(30, init.cols);
            EXPECT_EQ(4, init.rows);
        }
        if (std::string(c.id) == "s")
            EXPECT_EQ(1, init.multiple);
        if (std::string(c.id) == "o3") {
            EXPECT_EQ(1, init.selected);
            EXPECT_EQ(1, init.disabled);
            EXPECT_EQ("L", std::string(init.label, (size_t)init.label_length));
        }
        Viewer_DoneWithInit(Viewer(), &init);
        EXPECT_EQ(0, init.text_locks);
    }
    // The option records: no value attribute takes the text, an empty one stays empty.
    ASSERT_TRUE(FormDump_MakeRecords(Viewer()));
    EXPECT_EQ("", HandleText(Control("o1")->common.value));
    EXPECT_EQ("two", HandleText(Control("o2")->common.value));
}

TEST_F(FormControlsTest, FormAttributesMethodEnctypeAndCharset)
{
    struct Case {
        const char *page_charset;   // the page's charset, or null: UTF-8
        const char *attributes;
        uint16_t method, enctype;
        int32_t charset;
    } cases[] = {
        {nullptr, "method=put enctype=multipart/form-data", FORM_METHOD_GET, FORM_ENCTYPE_URLENCODED, CHARSET_UTF8},
        {nullptr, "method=' POST ' enctype=MULTIPART/FORM-DATA", FORM_METHOD_POST, FORM_ENCTYPE_MULTIPART,
         CHARSET_UTF8},
        {nullptr, "method=post enctype=text/plain", FORM_METHOD_POST, FORM_ENCTYPE_TEXT_PLAIN, CHARSET_UTF8},
        {nullptr, "method=post enctype=bogus", FORM_METHOD_POST, FORM_ENCTYPE_URLENCODED, CHARSET_UTF8},
        {"shift_jis", "accept-charset='UTF-8 Shift_JIS'", FORM_METHOD_GET, FORM_ENCTYPE_URLENCODED,
         CHARSET_SHIFT_JIS},
        {"shift_jis", "accept-charset='nothing-known, UTF-8'", FORM_METHOD_GET, FORM_ENCTYPE_URLENCODED,
         CHARSET_UTF8},
        {"shift_jis", "accept-charset='nothing-known'", FORM_METHOD_GET, FORM_ENCTYPE_URLENCODED,
         CHARSET_SHIFT_JIS},
    };
    for (const Case &c : cases) {
        Load(std::string("<form id=f ") + c.attributes + "></form>");
        if (c.page_charset)
            run_.viewer.run.tree->charset = CHARSET_SHIFT_JIS;   // the page's charset, as its header would say
        FormRecord prepared;
        ASSERT_EQ(1, Viewer_ReadFormAttributes(Viewer(), ById("f"), &prepared)) << c.attributes;
        EXPECT_EQ(c.method, prepared.method) << c.attributes;
        EXPECT_EQ(c.enctype, prepared.enctype) << c.attributes;
        EXPECT_STREQ(Charset_Name(c.charset), Charset_Name(prepared.charset)) << c.attributes;
        ASSERT_NE(nullptr, prepared.action);
        EXPECT_EQ(0, Atom_Length(prepared.action));
        Form_FreePrepared(&prepared);
    }
}

// ---- Controls

// The bytes iconv makes of UTF-16BE text in a charset.
std::string Iconv(const std::string &utf16, const char *charset)
{
    std::string printf_arg;
    for (unsigned char c : utf16) {
        char b[8];
        snprintf(b, sizeof b, "\\%03o", c);
        printf_arg += b;
    }
    return CommandOutput("printf '" + printf_arg + "' | iconv -f UTF-16BE -t " + charset);
}

TEST_F(FormControlsTest, DefaultButtonLabelsInEachCharset)
{
    const std::string submit("\x90\x01\x4f\xe1", 4), reset("\x30\xea\x30\xbb\x30\xc3\x30\xc8", 8);
    struct Case {
        int32_t charset;
        const char *iconv_name;
    } cases[] = {{CHARSET_SHIFT_JIS, "SHIFT_JIS"}, {CHARSET_EUC_JP, "EUC-JP"}, {CHARSET_UTF8, nullptr}};
    for (const Case &c : cases) {
        FormControlRecord *s = Make(Init(CONTROL_SUBMIT, nullptr, c.charset));
        FormControlRecord *r = Make(Init(CONTROL_RESET, nullptr, c.charset));
        ASSERT_TRUE(s && r);
        EXPECT_EQ(c.iconv_name ? Iconv(submit, c.iconv_name) : "Submit", HandleText(s->common.value)) << c.charset;
        EXPECT_EQ(c.iconv_name ? Iconv(reset, c.iconv_name) : "Reset", HandleText(r->common.value)) << c.charset;
        EXPECT_EQ(HandleText(s->common.value), HandleText(s->default_value));
    }
    // A button input without a value has none; a checkbox's is "on".
    EXPECT_EQ(nullptr, Make(Init(CONTROL_BUTTON))->common.value);
    EXPECT_EQ("on", HandleText(Make(Init(CONTROL_CHECKBOX))->common.value));
}

TEST_F(FormControlsTest, ControlsAsOneTable)
{
    // Line feeds: a text input's value loses them, a textarea's keeps them.
    EXPECT_EQ("ab", HandleText(Make(Init(CONTROL_TEXT, "a\nb"))->common.value));
    EXPECT_EQ("ab", HandleText(Make(Init(CONTROL_PASSWORD, "a\n\nb\n"))->common.value));
    EXPECT_EQ("a\nb", HandleText(Make(Init(CONTROL_TEXT_AREA, "a\nb"))->common.value));
    // Character references in values and names are decoded.
    EXPECT_EQ("a&b", HandleText(Make(Init(CONTROL_HIDDEN, "a&amp;b"), nullptr, "n&lt;")->common.value));
    // Hidden and image inputs get no widget and answer from the stored value.
    for (int32_t type : {CONTROL_HIDDEN, CONTROL_IMAGE}) {
        FormControlRecord *c = Make(Init(type, "v"));
        EXPECT_EQ(1, FormControl_CreateWidget(&view_, c, nullptr));
        EXPECT_EQ(nullptr, c->common.widget);
        ControlMessage m;
        ASSERT_EQ(1, FormControl_GetValue(&view_, c, &m)) << type;
        EXPECT_EQ(CONTROL_MESSAGE_TEXT, m.words[0]);
        EXPECT_EQ("v", HandleText((HandleString)m.words[1]));
        FormControl_ClearValue(&m, 0);
        EXPECT_EQ(CONTROL_MESSAGE_EMPTY, m.words[0]);
    }
    // A text control without a widget answers nothing.
    ControlMessage m;
    EXPECT_EQ(0, FormControl_GetValue(&view_, Make(Init(CONTROL_TEXT, "x")), &m));
    // The read-only presentation makes controls readonly and disabled.
    view_.flags |= VIEW_READ_ONLY_CONTROLS;
    FormControlRecord *locked = Make(Init(CONTROL_TEXT));
    view_.flags &= ~VIEW_READ_ONLY_CONTROLS;
    EXPECT_EQ(CONTROL_READ_ONLY | CONTROL_DISABLED, locked->common.flags & (CONTROL_READ_ONLY | CONTROL_DISABLED));
    EXPECT_EQ(0u, Make(Init(CONTROL_TEXT))->common.flags & (CONTROL_READ_ONLY | CONTROL_DISABLED));
    // Types above select are not made by FormControl_Create.
    FormControlInit option = Init(CONTROL_OPTION);
    EXPECT_EQ(nullptr, FormControl_Create(&view_, &option));
    // A -wap-input-format mask is kept with the text kinds.
    FormControlInit formatted = Init(CONTROL_TEXT);
    formatted.format = "NNN";
    formatted.format_length = 3;
    formatted.required = 1;
    FormControlRecord *f = Make(formatted);
    EXPECT_EQ("NNN", HandleText(f->tail.text.format));
    EXPECT_NE(0u, f->common.flags & CONTROL_REQUIRED);
}

TEST_F(FormControlsTest, RadioGroupsAreOneFormsRadiosByCaseBlindName)
{
    FormRecord *one = MakeForm(), *two = MakeForm();
    auto radio = [&](FormRecord *form, const char *name, bool checked) {
        FormControlInit init = Init(CONTROL_RADIO);
        init.checked = checked;
        return Make(init, form, name);
    };
    FormControlRecord *a = radio(one, "Group", true), *b = radio(one, "gROUP", false), *c = radio(one, "other", true);
    FormControlRecord *d = radio(two, "group", true), *e = radio(nullptr, "group", true);
    FormControl_CheckRadio(&view_, b);
    auto checked = [](FormControlRecord *r) { return (r->common.flags & CONTROL_CHECKED) != 0; };
    EXPECT_FALSE(checked(a));
    EXPECT_TRUE(checked(b));
    EXPECT_TRUE(checked(c));   // another name
    EXPECT_TRUE(checked(d));   // another form
    EXPECT_TRUE(checked(e));   // no form
    // Reset: a default-checked radio checks itself and unchecks the group.
    EXPECT_EQ(1, FormControl_ResetValue(&view_, a));
    EXPECT_TRUE(checked(a));
    EXPECT_FALSE(checked(b));
    // A radio without a name is checked alone.
    FormControlRecord *lone = radio(one, nullptr, false);
    FormControl_CheckRadio(&view_, lone);
    EXPECT_TRUE(checked(lone));
    EXPECT_TRUE(checked(a));
}

TEST_F(FormControlsTest, ValuesSynchronisedModifiedResetAndSetByScript)
{
    FormRecord *form = MakeForm();
    FormControlInit select_init = Init(CONTROL_SELECT);
    FormControlRecord *select = Make(select_init, form, "s");
    FormControlInit o = Init(CONTROL_OPTION, "1");
    o.parent_control = select;
    o.option_text = "one";
    o.option_text_length = 3;
    o.selected = 1;
    FormControlRecord *first = FormControl_NewOption(&view_, &o);
    ASSERT_NE(nullptr, first);
    FormControl_Insert(&view_, first, &o, 1);
    o.selected = 0;
    FormControlRecord *second = FormControl_NewOption(&view_, &o);
    FormControl_Insert(&view_, second, &o, 1);
    EXPECT_EQ(2, select->tail.select.option_count);
    EXPECT_EQ(1, FormControl_OptionIndex(&view_, second));
    EXPECT_EQ(second, FormControl_NextOption(&view_, nullptr, first, 1));
    EXPECT_EQ(first, FormControl_NextOption(&view_, nullptr, second, -1));
    EXPECT_EQ(nullptr, FormControl_NextOption(&view_, select, nullptr, 2));
    FormControl_SyncValue(&view_, select);
    second->common.flags |= CONTROL_SELECTED;
    // While the page loads a select is examined only when always tracked.
    EXPECT_EQ(0, FormControl_IsModified(&view_, select));
    EXPECT_EQ(0u, view_.flags & VIEW_CONTROL_CHANGED);
    select->common.flags |= CONTROL_ALWAYS_TRACKED;
    EXPECT_EQ(1, FormControl_IsModified(&view_, select));
    EXPECT_NE(0u, view_.flags & VIEW_CONTROL_CHANGED);
    EXPECT_EQ(0, FormControl_IsModified(&view_, select));   // synchronised by the answer
    // Reset: the default selection comes back.
    FormControl_ResetValue(&view_, second);
    EXPECT_EQ(0u, second->common.flags & CONTROL_SELECTED);
    // Script values: default and current.
    FormControlRecord *text = Make(Init(CONTROL_TEXT, "d"), form, "t");
    EXPECT_EQ(0, FormControl_SetValue(&view_, text, "cur", 3, FORM_STORE_CURRENT));
    HandleString out = nullptr;
    EXPECT_EQ(0, FormControl_GetValueForScript(&view_, text, FORM_SCRIPT_DEFAULT, &out));
    EXPECT_EQ("d", HandleText(out));
    Heap_FreeHandleAndBlock(out);
    EXPECT_EQ(-1, FormControl_GetValueForScript(&view_, text, FORM_SCRIPT_CURRENT, &out));   // no widget
    EXPECT_EQ(-1, FormControl_GetValueForScript(&view_, select, FORM_SCRIPT_DEFAULT, &out));
    FormControl_ResetValue(&view_, text);
    EXPECT_EQ("d", HandleText(text->common.value));
    // Removing relinks under the root without a form; an option leaves its select's count.
    FormControl_Remove(&view_, text);
    EXPECT_EQ(nullptr, text->form);
    EXPECT_EQ(FormTree_Root(&view_), NodeHeap_Header(&view_.heap, text)->parent);
    FormControl_Remove(&view_, second);
    EXPECT_EQ(1, select->tail.select.option_count);
    EXPECT_EQ(nullptr, second->tail.option.select);
}

// ---- The file control's safe form

int AcceptEverything(PageView *, const char *, int32_t) { return 1; }

TEST_F(FormControlsTest, AFileNameComesOnlyFromItsWidgetOrTheFileCheckHook)
{
    FormControlRecord *file = Make(Init(CONTROL_FILE, "/etc/passwd"));
    EXPECT_EQ(nullptr, file->common.value);   // the value attribute names no file
    // A script cannot name a file without the hook.
    EXPECT_EQ(0, FormControl_SetValue(&view_, file, "/etc/shadow", 11, FORM_STORE_CURRENT | FORM_STORE_FILE));
    EXPECT_EQ(nullptr, file->common.value);
    ControlMessage named = {{CONTROL_MESSAGE_TEXT, (intptr_t)HStr_Create("/etc/group", 10)}};
    EXPECT_EQ(1, FormControl_StoreValue(&view_, file, &named, FORM_STORE_CURRENT | FORM_STORE_FILE));
    EXPECT_EQ(nullptr, file->common.value);   // a text is not a file name read from the widget
    FormControl_ClearValue(&named, 0);
    // What the widget answered (code 5) is stored by a synchronisation.
    ControlMessage chosen = {{CONTROL_MESSAGE_FILE_NAME, (intptr_t)HStr_Create("/home/u/a.txt", 13)}};
    EXPECT_EQ(1, FormControl_StoreValue(&view_, file, &chosen, FORM_STORE_CURRENT));
    EXPECT_EQ(nullptr, file->common.value);   // not without the file flag
    EXPECT_EQ(1, FormControl_StoreValue(&view_, file, &chosen, FORM_STORE_CURRENT | FORM_STORE_FILE));
    EXPECT_EQ("/home/u/a.txt", HandleText(file->common.value));
    FormControl_ClearValue(&chosen, 0);
    // With a hook that accepts, a script may name one.
    ctx.page_modules.file_check_hook = AcceptEverything;
    EXPECT_EQ(0, FormControl_SetValue(&view_, file, "/tmp/x", 6, FORM_STORE_CURRENT | FORM_STORE_FILE));
    EXPECT_EQ("/tmp/x", HandleText(file->common.value));
    // Reset empties it.
    FormControl_ResetValue(&view_, file);
    EXPECT_EQ("", HandleText(file->common.value));
}

// ---- Headless Chromium's form.elements

// Each form's controls by name, as Chromium lists them in form.elements
// (image inputs left out), one line per form.
std::vector<std::string> ChromiumFormElements(const std::string &page)
{
    char folder[] = "/tmp/form-elements-XXXXXX";
    if (!mkdtemp(folder))
        return {};
    std::string file = std::string(folder) + "/page.html";
    std::ofstream(file) << page
                        << "<script>for (const f of document.forms) { const p = document.createElement('pre');"
                           " p.textContent = '@F ' + Array.from(f.elements).filter(e => e.type != 'image')"
                           ".map(e => e.name).join(','); document.body.appendChild(p); }</script>";
    std::string why;
    std::string dom = ChromiumDom("file://" + file, 0, std::string(), &why);
    EXPECT_FALSE(dom.empty()) << "Chromium dumped nothing: " << why;
    std::remove(file.c_str());
    rmdir(folder);
    std::vector<std::string> forms;
    const std::string mark = "<pre>@F ";
    for (size_t at = dom.find(mark); at != std::string::npos; at = dom.find(mark, at + 1))
        forms.push_back(dom.substr(at + mark.size(), dom.find('<', at + 1) - at - mark.size()));
    return forms;
}

TEST_F(FormControlsTest, EachFormsControlsAreThoseChromiumListsSaveAroundEndFormMarkers)
{
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    struct Case {
        const char *html;
        // Where the engine departs from Chromium: the engine's lists.
        const char *departure;
    } cases[] = {
        {"<form><input name=a><input type=image name=i><select name=s><option>1</select>"
         "<textarea name=t></textarea><button name=b>B</button></form><input name=x>"
         "<form><input type=checkbox name=c><input type=hidden name=h></form>",
         nullptr},
        // A FORM closed in the cell where the FORM that encloses it does not
        // end: both close the form for what follows in the cell.
        {"<table><tr><td><form><input name=a></td><td><input name=b></form><input name=c></td></tr></table>"
         "<input name=d>",
         nullptr},
        // A FORM around a table, closed inside a cell: Chromium keeps the
        // later controls inside the FORM element in the form (their
        // ancestor), the end-form marker in the cell ends the form here.
        {"<form><table><tr><td><input name=a></form><input name=b></td></tr></table><input name=c></form>"
         "<input name=d>",
         "a"},
        // A FORM opened in a table outside any cell: its controls in the cells belong to it in both.
        {"<table><form><tr><td><input name=a></td></tr></form></table><input name=b>", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::string> chromium = ChromiumFormElements(c.html);
        ASSERT_FALSE(chromium.empty()) << c.html;
        Load(c.html);
        PageView_Unload(&view_, VIEW_UNLOAD_ALL);
        PageView_Attach(&view_, nullptr, &ctx.page_modules);
        ASSERT_EQ(1, PageView_Init(&view_, 0));
        ASSERT_TRUE(FormDump_MakeRecords(Viewer()));
        std::vector<std::string> ours;
        void *root = FormTree_Root(&view_);
        for (void *f = FormTree_First(&view_, root); f; f = FormTree_Next(&view_, f)) {
            if (!FormTree_IsForm(f))
                continue;
            std::string names;
            for (void *n = FormTree_First(&view_, f); n; n = FormTree_Next(&view_, n)) {
                auto *control = (FormControlRecord *)n;
                if (control->common.kind != CONTROL_IMAGE)
                    names += (names.empty() ? "" : ",") + HandleText(control->name);
            }
            ours.push_back(names);
        }
        if (!c.departure) {
            EXPECT_EQ(chromium, ours) << c.html;
        } else {
            EXPECT_EQ(std::vector<std::string>{c.departure}, ours) << c.html;
            EXPECT_NE(chromium, ours) << "no longer a departure: " << c.html;
        }
    }
}

}  // namespace
