// form_history_test.cpp: a page's form controls, changed and left, come
// back with their states after back and forward through the window's
// session history: check boxes, selected options and
// texts at the same (form, control, option) numbers, flagged as restored;
// a textarea keeps its restored text; a file control comes back empty;
// with the registry's "forms not remembered" bit nothing is restored. A
// page of many controls whose scripts insert and remove controls and
// options in the middle while it is built comes back the same way, each
// control from the numbers it had when it joined the page. Controls a
// script moves after the page's numbers were used (its values restored)
// are saved by their places when the page is left again, and come back
// to their own controls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/core/page_modules.h"
#include "engine/core/session_history.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/form_controls.h"
#include "support/handle_text.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/recording_display.h"

namespace {

constexpr int kTimeoutMs = 60000;

const char kFormPage[] =
    "<html><body><form action=x.cgi>"
    "<input type=checkbox name=c1><input type=checkbox name=c2 checked>"
    "<select name=s multiple><option>a<option selected>b<option>c</select>"
    "<input name=t value=start><textarea name=ta>default text</textarea>"
    "<input type=file name=f><input type=password name=p>"
    "</form><input type=radio name=r value=1><input type=radio name=r value=2 checked></body></html>";

// The page of many controls: kMixedForms forms of kMixedControls (text,
// check box, select of three, in turn) with a text outside forms after
// each; a form of texts e0.. whose script inserts the text x before its
// sixth control while more texts follow; a multiple select of kBig
// options o0.. whose script inserts, removes and appends options and
// reports whether every option's index matches its place in options.
constexpr int kMixedForms = 6, kMixedControls = 30, kEarlyTexts = 20, kLateTexts = 10, kInsertAt = 5,
              kBig = 40;

std::string ManyPage()
{
    std::string s = "<html><body>";
    for (int f = 0; f < kMixedForms; f++) {
        s += "<form action=f" + std::to_string(f) + ">";
        for (int c = 0; c < kMixedControls; c++) {
            std::string name = "f" + std::to_string(f) + "c" + std::to_string(c);
            if (c % 3 == 0)
                s += "<input name=" + name + " value=d" + name + ">";
            else if (c % 3 == 1)
                s += "<input type=checkbox name=" + name + ">";
            else
                s += "<select name=" + name + "><option>a<option>b<option>c</select>";
        }
        s += "</form><input name=loose" + std::to_string(f) + ">";
    }
    s += "<form id=edited>";
    for (int i = 0; i < kEarlyTexts; i++)
        s += "<input name=e" + std::to_string(i) + ">";
    s += "<script>var f = document.getElementById('edited'); var x = document.createElement('input');"
         " x.name = 'x'; f.insertBefore(x, f.elements[" + std::to_string(kInsertAt) + "]);</script>";
    for (int i = kEarlyTexts; i < kEarlyTexts + kLateTexts; i++)
        s += "<input name=e" + std::to_string(i) + ">";
    s += "</form><form><select id=big name=big multiple>";
    for (int i = 0; i < kBig; i++)
        s += "<option>o" + std::to_string(i);
    s += "</select><input type=hidden name=report><input name=last>"
         "<script>var s = document.getElementById('big');"
         " function opt(t) { var o = document.createElement('option'); o.appendChild(document.createTextNode(t));"
         " return o; }"
         " s.insertBefore(opt('m1'), s.options[20]); s.insertBefore(opt('m2'), s.options[0]);"
         " s.removeChild(s.options[10]); s.insertBefore(opt('m3'), s.options[36]); s.removeChild(s.options[38]);"
         " s.appendChild(opt('m4'));"
         " var bad = ''; for (var i = 0; i < s.options.length; i++) if (s.options[i].index !== i) bad += ' ' + i;"
         " document.forms[document.forms.length - 1].report.value = s.options.length + (bad || ' ok');</script>"
         "</form></body></html>";
    return s;
}

// A form of texts e0.. with two buttons b1 and b2 before e<kButtonsAt>;
// when the text mode holds "edit" (restored on coming back), the script
// at the form's end takes both buttons out and puts new ones in their
// place, b2 first and b1 before it: the same order of names, made after
// the texts took their numbers.
constexpr int kEditedTexts = 10, kButtonsAt = 3;

std::string MovedPage()
{
    std::string s = "<html><body><form id=f action=x><input name=mode>";
    for (int i = 0; i < kEditedTexts; i++) {
        if (i == kButtonsAt)
            s += "<button id=b1 name=b1>1</button><button id=b2 name=b2>2</button>";
        s += "<input id=e" + std::to_string(i) + " name=e" + std::to_string(i) + ">";
    }
    s += "<script>var f = document.getElementById('f');"
         " function button(n) { var b = document.createElement('button'); b.name = n; return b; }"
         " if (f.mode.value == 'edit') {"
         " f.removeChild(document.getElementById('b1')); f.removeChild(document.getElementById('b2'));"
         " var b2 = button('b2'); f.insertBefore(b2, document.getElementById('e" + std::to_string(kButtonsAt) + "'));"
         " f.insertBefore(button('b1'), b2); }</script></form></body></html>";
    return s;
}

class FormHistoryTest : public PageRenderTest {
protected:
    TestHostOptions Options() override
    {
        TestHostOptions o = PageRenderTest::Options();
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        char folder[] = "/tmp/form-history-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        folder_ = folder;
        std::ofstream(folder_ + "/form.html") << kFormPage;
        std::ofstream(folder_ + "/other.html") << "<p>another page</p>";
        std::ofstream(folder_ + "/many.html") << ManyPage();
        std::ofstream(folder_ + "/moved.html") << MovedPage();
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        for (const char *name : {"/form.html", "/other.html", "/many.html", "/moved.html"})
            std::remove((folder_ + name).c_str());
        rmdir(folder_.c_str());
        PageRenderTest::TearDown();
    }
    std::string Url(const std::string &path) { return "file://" + folder_ + path; }
    // Answers every request (a widget the display refuses is no failure).
    void Answer(EngineRequest *q)
    {
        if (q->kind == REQUEST_ERROR && Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET)
            errors++;
        EngineContext_AnswerDefault(PageRender_Context(&render), q);
    }
    void LoadFirst(bool remember, const std::string &path = "/form.html")
    {
        PageRenderOptions options;
        options.timeout_ms = kTimeoutMs;
        options.on_request = [this](EngineRequest *q) {
            if (q->kind != REQUEST_ERROR || Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET)
                return false;
            EngineContext_AnswerDefault(PageRender_Context(&render), q);
            return true;
        };
        ASSERT_TRUE(PageRender_Load(&render, Url(path), options)) << render.error;
        EngineContext *ctx = PageRender_Context(&render);
        // Pages from files: a page fetched anew over HTTP (not answered by
        // the cache) is another page, whose saved form states the history
        // drops; a file is the same page.
        EngineSettings record = {};
        record.value[SET_REMEMBER_FORMS].number = remember ? 1 : 0;
        record.set[SET_REMEMBER_FORMS] = 1;
        Settings_Apply(ctx, &record, 0);
    }
    BrowserWindow *Window() { return PageRender_Window(&render); }
    PageView *View() { return &Window()->top_frame->page_view; }
    std::string Shown()
    {
        DocumentFrame *top = Window()->top_frame;
        Atom url = top->document_load && top->document_load->job ? top->document_load->job->url : nullptr;
        return url ? std::string(Atom_Text(url), (size_t)Atom_Length(url)) : "";
    }
    bool Idle()
    {
        BrowserWindow *w = Window();
        DocumentFrame *top = w->top_frame;
        PageDocument *pd = top->documents.current;
        return !top->current_load && w->all_loads == 0 && !(w->history.state & HISTORY_NAVIGATING) &&
               pd && (pd->flags & PD_FINISHED);
    }
    bool Run(const std::string &url)
    {
        return EngineContext_RunUntil(
            PageRender_Context(&render), [this](EngineRequest *q) { Answer(q); },
            [&] { return Shown() == url && Idle(); }, kTimeoutMs);
    }
    bool Go(int32_t delta, const std::string &path)
    {
        return History_Go(&Window()->history, delta, 1, nullptr) == 1 && Run(Url(path));
    }
    bool LoadOther()
    {
        std::string url = Url("/other.html");
        return Engine_LoadUrl(PageRender_Context(&render), Window(), url.data(), (int32_t)url.size(), nullptr) == 1 &&
               Run(url);
    }
    // The control of the page's tree by form (0: outside forms) and index.
    FormControlRecord *At(int32_t form, int32_t index)
    {
        LayoutView *lv = &Window()->top_frame->viewport.layout;
        return (FormControlRecord *)FormControl_At(lv, form, index);
    }
    // Each control of the page's tree (options not), in tree order.
    void EachControl(const std::function<void(FormControlRecord *)> &each)
    {
        PageView *view = View();
        for (void *n = FormTree_First(view, FormTree_Root(view)); n; n = FormTree_Next(view, n)) {
            if (!FormTree_IsForm(n))
                each((FormControlRecord *)n);
            else
                for (void *c = FormTree_First(view, n); c; c = FormTree_Next(view, c))
                    each((FormControlRecord *)c);
        }
    }
    FormControlRecord *Named(const std::string &name)
    {
        FormControlRecord *found = nullptr;
        EachControl([&](FormControlRecord *c) {
            if (!found && HandleText(c->name) == name)
                found = c;
        });
        return found;
    }
    FormControlRecord *OptionOf(FormControlRecord *select, int32_t i)
    {
        return FormControl_NextOption(View(), select, nullptr, i);
    }
    // The user's changes: boxes and options as the widgets' values stored
    // into the records, texts typed into their widgets (which the history
    // reads when the page is left).
    void Change()
    {
        PageView *view = View();
        ControlMessage on = {{CONTROL_MESSAGE_CHECKED, 1}}, off = {{CONTROL_MESSAGE_CHECKED, 0}};
        ASSERT_EQ(1, FormControl_StoreValue(view, At(1, 0), &on, FORM_STORE_CURRENT));
        ASSERT_EQ(1, FormControl_StoreValue(view, At(1, 1), &off, FORM_STORE_CURRENT));
        FormControlRecord *select = At(1, 2);
        ASSERT_EQ(CONTROL_SELECT, select->common.kind);
        OptionOf(select, 0)->common.flags |= CONTROL_SELECTED;
        OptionOf(select, 1)->common.flags &= ~CONTROL_SELECTED;
        OptionOf(select, 2)->common.flags |= CONTROL_SELECTED;
        ASSERT_TRUE(RecordingDisplay_Type(At(1, 3)->common.widget, "typed"));
        ASSERT_TRUE(RecordingDisplay_Type(At(1, 4)->common.widget, "line 1\nline 2"));
        ControlMessage file = {{CONTROL_MESSAGE_FILE_NAME, (intptr_t)HStr_Create("/home/u/secret.txt", 18)}};
        ASSERT_EQ(1, FormControl_StoreValue(view, At(1, 5), &file, FORM_STORE_CURRENT | FORM_STORE_FILE));
        FormControl_ClearValue(&file, 0);
        FormControl_CheckRadio(view, At(0, 0));
    }
    PageRender render;
    int errors = 0;
    std::string folder_;
};

TEST_F(FormHistoryTest, ChangedControlsComeBackAfterBackAndForward)
{
    LoadFirst(true);
    ASSERT_EQ(2, FormControl_FormCount(&Window()->top_frame->viewport.layout));
    Change();
    ASSERT_TRUE(LoadOther());
    for (int round = 0; round < 2; round++) {
        ASSERT_TRUE(Go(-1, "/form.html")) << round;
        FormControlRecord *c1 = At(1, 0), *c2 = At(1, 1), *select = At(1, 2), *text = At(1, 3), *area = At(1, 4),
                          *file = At(1, 5), *radio1 = At(0, 0), *radio2 = At(0, 1);
        ASSERT_TRUE(c1 && c2 && select && text && area && file && radio1 && radio2);
        EXPECT_NE(0u, c1->common.flags & CONTROL_CHECKED);
        EXPECT_EQ(0u, c2->common.flags & CONTROL_CHECKED);
        EXPECT_NE(0u, radio1->common.flags & CONTROL_CHECKED);
        EXPECT_EQ(0u, radio2->common.flags & CONTROL_CHECKED);
        for (FormControlRecord *c : {c1, c2, text, area, radio1, radio2})
            EXPECT_NE(0u, c->common.flags & CONTROL_RESTORED) << HandleText(c->name);
        bool selected[3] = {true, false, true};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(selected[i], (OptionOf(select, i)->common.flags & CONTROL_SELECTED) != 0) << i;
            EXPECT_NE(0u, OptionOf(select, i)->common.flags & CONTROL_RESTORED) << i;
        }
        EXPECT_EQ("typed", HandleText(text->common.value));
        // The widgets made anew show the restored texts.
        for (FormControlRecord *c : {text, area}) {
            RecordedWidget *w = RecordingDisplay_Widget(c->common.widget);
            ASSERT_NE(nullptr, w) << round;
            EXPECT_EQ(HandleText(c->common.value), w->text) << round;
        }
        // The textarea keeps its restored text; its content is only its default.
        EXPECT_EQ("line 1\nline 2", HandleText(area->common.value));
        EXPECT_EQ("default text", HandleText(area->default_value));
        // A file control never takes a name from the history.
        EXPECT_EQ("(none)", HandleText(file->common.value));
        EXPECT_EQ(0u, file->common.flags & CONTROL_RESTORED);
        ASSERT_TRUE(Go(1, "/other.html")) << round;
    }
    EXPECT_EQ(0, errors);
}

TEST_F(FormHistoryTest, NothingIsRestoredWhenFormsAreNotRemembered)
{
    LoadFirst(false);
    Change();
    ASSERT_TRUE(LoadOther());
    ASSERT_TRUE(Go(-1, "/form.html"));
    EXPECT_EQ(0u, At(1, 0)->common.flags & (CONTROL_CHECKED | CONTROL_RESTORED));
    EXPECT_NE(0u, At(1, 1)->common.flags & CONTROL_CHECKED);
    EXPECT_EQ("start", HandleText(At(1, 3)->common.value));
    EXPECT_EQ("default text", HandleText(At(1, 4)->common.value));
    for (int32_t i = 0; i < 6; i++)
        EXPECT_EQ(0u, At(1, i)->common.flags & CONTROL_RESTORED) << i;
}

// The user's changes on the page of many controls: each text takes its
// name with "!", every third check box is checked, each small select has
// its option (position mod 3) chosen, and the big select the options at
// kBigChosen.
const std::set<int32_t> kBigChosen = {0, 7, 19, 20, 21, 35, 36, 37, 40, 41};

TEST_F(FormHistoryTest, ManyControlsWithScriptEditsComeBackByTheirNumbers)
{
    LoadFirst(true, "/many.html");
    PageView *view = View();
    EXPECT_TRUE(FormTree_Check(view));
    FormControlRecord *report = Named("report");
    ASSERT_NE(nullptr, report);
    EXPECT_EQ("42 ok", HandleText(report->common.value));
    FormControlRecord *big = Named("big");
    ASSERT_NE(nullptr, big);
    // The big select's options by text, in order, as the first visit shows them.
    std::vector<std::string> first_texts;
    for (FormControlRecord *o = OptionOf(big, 0); o; o = FormControl_NextOption(view, nullptr, o, 1)) {
        EXPECT_EQ((int32_t)first_texts.size(), FormControl_OptionIndex(view, o));
        first_texts.push_back(HandleText(o->tail.option.text));
    }
    ASSERT_EQ(42u, first_texts.size());
    int32_t position = 0;
    EachControl([&](FormControlRecord *c) {
        std::string name = HandleText(c->name);
        if (c->common.kind == CONTROL_TEXT) {
            ASSERT_TRUE(RecordingDisplay_Type(c->common.widget, name + "!")) << name;
        } else if (c->common.kind == CONTROL_CHECKBOX) {
            ControlMessage m = {{CONTROL_MESSAGE_CHECKED, position % 3 == 0}};
            ASSERT_EQ(1, FormControl_StoreValue(view, c, &m, FORM_STORE_CURRENT)) << name;
        } else if (c->common.kind == CONTROL_SELECT && c != big) {
            for (int32_t i = 0; i < 3; i++)
                OptionOf(c, i)->common.flags = (OptionOf(c, i)->common.flags & ~CONTROL_SELECTED) |
                                               (i == position % 3 ? CONTROL_SELECTED : 0);
        }
        position++;
    });
    for (int32_t i = 0; i < (int32_t)first_texts.size(); i++)
        OptionOf(big, i)->common.flags = (OptionOf(big, i)->common.flags & ~CONTROL_SELECTED) |
                                         (kBigChosen.count(i) ? CONTROL_SELECTED : 0);
    ASSERT_TRUE(LoadOther());
    {
        ASSERT_TRUE(Go(-1, "/many.html"));
        view = View();
        EXPECT_TRUE(FormTree_Check(view));
        ASSERT_NE(nullptr, report = Named("report"));
        EXPECT_EQ("42 ok", HandleText(report->common.value));
        ASSERT_NE(nullptr, big = Named("big"));
        position = 0;
        EachControl([&](FormControlRecord *c) {
            std::string name = HandleText(c->name);
            if (c->common.kind == CONTROL_TEXT) {
                EXPECT_EQ(name + "!", HandleText(c->common.value)) << name;
            } else if (c->common.kind == CONTROL_CHECKBOX) {
                EXPECT_EQ(position % 3 == 0, (c->common.flags & CONTROL_CHECKED) != 0) << name;
            } else if (c->common.kind == CONTROL_SELECT && c != big) {
                for (int32_t i = 0; i < 3; i++)
                    EXPECT_EQ(i == position % 3, (OptionOf(c, i)->common.flags & CONTROL_SELECTED) != 0) << name;
            }
            position++;
        });
        // The parsed options took the states of their places before the
        // script's edits; each option the script made, that of its place
        // as it joined.
        std::vector<std::string> texts;
        for (FormControlRecord *o = OptionOf(big, 0); o; o = FormControl_NextOption(view, nullptr, o, 1)) {
            EXPECT_EQ((int32_t)texts.size(), FormControl_OptionIndex(view, o));
            texts.push_back(HandleText(o->tail.option.text));
            std::string t = texts.back();
            int32_t joined = t == "m1" ? 20 : t == "m2" ? 0 : t == "m3" ? 36 : t == "m4" ? 41 : std::stoi(t.substr(1));
            EXPECT_EQ(kBigChosen.count(joined) != 0, (o->common.flags & CONTROL_SELECTED) != 0) << t;
        }
        EXPECT_EQ(first_texts, texts);
    }
    EXPECT_EQ(0, errors);
}

// Visit 1 has no edits; its texts are typed "-1" and mode "edit". Visit 2
// restores them, then the script moves the buttons; the texts are typed
// "-2" and the page left again. Visit 3 shows each text's own "-2".
TEST_F(FormHistoryTest, ControlsMovedAfterTheNumbersWereUsedAreSavedByTheirPlaces)
{
    LoadFirst(true, "/moved.html");
    auto type_texts = [this](const std::string &suffix) {
        for (int i = 0; i < kEditedTexts; i++) {
            std::string name = "e" + std::to_string(i);
            FormControlRecord *c = Named(name);
            ASSERT_NE(nullptr, c) << name;
            ASSERT_TRUE(RecordingDisplay_Type(c->common.widget, name + suffix)) << name;
        }
    };
    auto names_in_order = [this] {
        std::string names;
        EachControl([&](FormControlRecord *c) { names += HandleText(c->name) + " "; });
        return names;
    };
    const std::string order = names_in_order();
    type_texts("-1");
    ASSERT_TRUE(RecordingDisplay_Type(Named("mode")->common.widget, "edit"));
    ASSERT_TRUE(LoadOther());
    ASSERT_TRUE(Go(-1, "/moved.html"));
    EXPECT_TRUE(FormTree_Check(View()));
    // The script ran on the restored mode: the buttons are new records.
    EXPECT_EQ("edit", HandleText(Named("mode")->common.value));
    EXPECT_EQ(order + "b1 b2 ", names_in_order());   // the old two left the form
    for (int i = 0; i < kEditedTexts; i++)
        EXPECT_EQ("e" + std::to_string(i) + "-1", HandleText(Named("e" + std::to_string(i))->common.value)) << i;
    type_texts("-2");
    ASSERT_TRUE(Go(1, "/other.html"));
    ASSERT_TRUE(Go(-1, "/moved.html"));
    EXPECT_TRUE(FormTree_Check(View()));
    for (int i = 0; i < kEditedTexts; i++) {
        std::string name = "e" + std::to_string(i);
        FormControlRecord *c = Named(name);
        ASSERT_NE(nullptr, c) << name;
        EXPECT_EQ(name + "-2", HandleText(c->common.value)) << name;
        EXPECT_NE(0u, c->common.flags & CONTROL_RESTORED) << name;
    }
    EXPECT_EQ(0, errors);
}

}  // namespace
