// wml_boxes_test.cpp: WML decks loaded through a real window and frame
// (file: addresses with the card's name as the fragment) and shown by the
// WML viewer: only the shown card has boxes; input and select elements
// become form controls without a form (sizes, lengths raised to what the
// format fixes, invalid formats dropped, starting values and selections);
// a select without options makes nothing and option texts are never page
// text; links are focusable only with a task; and the style entries WML
// elements take, case by case.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/visit_table.h"
#include "engine/core/layout_view.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_actions.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/view_timers.h"
#include "engine/layout/wml_tasks.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_builder.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/style/css_values.h"
#include "engine/style/style_list.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_controls.h"
#include "engine/viewer/wml_presentation.h"
#include "engine/viewer/wml_style.h"
#include "engine/viewer/wml_deck.h"
#include "engine/viewer/wml_vars.h"
#include "engine/core/engine_interface.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/wml_fakes.h"
#include "support/wml_render.h"

namespace {

class WmlBoxesTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        char dir[] = "/tmp/qv_wml_boxes_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        folder_ = dir;
    }
    void TearDown() override
    {
        PageRender_Close(&render_);
        FakeWmlTasks_Uninstall();
        Wml_WindowVars = nullptr;
        CommandOutput("rm -rf " + ShellQuote(folder_));
        PageRenderTest::TearDown();
    }
    // Writes the deck and shows its card `fragment`.
    void Load(const std::string &deck, const std::string &fragment, uint32_t options = WML_OPTION_LENIENT,
              bool viewer_words = true)
    {
        std::ofstream(folder_ + "/deck.wml") << deck;
        PageRenderOptions o;
        o.settings = {{SET_VISIT_ENTRIES, 16}, {SET_VISIT_EXPIRY, -1}};
        o.prepare_window_display = [this](WindowDisplay *) {
            EngineContext *ctx = PageRender_Context(&render_);
            DateTime now = {};
            for (const std::string &visit : visits_) {
                std::string url = "file://" + folder_ + "/" + visit;
                Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
                ASSERT_EQ(0, VisitTable_Insert(&ctx->visits, atom, nullptr, -1, &now, 1));
                Atom_AddRef(atom, -1);
            }
        };
        // The labels the display is handed, as a host's task list keeps them.
        o.prepare_display = [](DisplayRecord *record, void *context) {
            labels_of = (std::vector<std::string> *)context;
            record->add_label = [](DisplayView, const char *text, int32_t length, uint32_t, int32_t type,
                                   int32_t optional, int32_t owner) {
                labels_of->push_back(std::string(text, (size_t)length) + "/" + std::to_string(type) + "/" +
                                     std::to_string(optional) + "/" + std::to_string(owner));
            };
            record->clear_labels = [](DisplayView) { labels_of->push_back("clear"); };
        };
        o.prepare_context = &labels_;
        o.prepare_window = [options, viewer_words](BrowserWindow *window) {
            ASSERT_TRUE(WmlRender_Use(window->context, options, viewer_words));
        };
        bool loaded = PageRender_Load(&render_, "file://" + folder_ + "/deck.wml#" + fragment, o);
        ASSERT_TRUE(loaded || !viewer_words) << render_.error;
        frame_ = PageRender_Frame(&render_);
        ASSERT_NE(nullptr, frame_);
        ASSERT_NE(nullptr, frame_->documents.current);
        tree_ = &frame_->documents.current->tree;
    }
    // The nth element of the WML id in document order.
    void *Find(int32_t id, int nth = 0)
    {
        void *found = find(tree_->heap.root, id, &nth);
        EXPECT_NE(nullptr, found) << "element " << id;
        return found;
    }
    static RecordNode *Record(void *element) { return (RecordNode *)((ElementNode *)element)->layout; }
    static bool HasBox(void *element) { return Record(element) && Record(element)->record.box; }
    static std::string Text(HandleString s)
    {
        if (!s)
            return "";
        std::string text((const char *)Heap_Lock(s), (size_t)HStr_Length(s));
        Heap_Unlock(s);
        return text;
    }
    // Runs the window's engine until done() holds.
    bool RunUntil(const std::function<bool()> &done)
    {
        EngineContext *ctx = PageRender_Context(&render_);
        return EngineContext_RunUntil(
            ctx, [ctx](EngineRequest *r) { EngineContext_AnswerDefault(ctx, r); }, done, 20000);
    }
    // The task record of the element's focus item run by the event, or null.
    WmlTask *TaskFor(void *element, int32_t event)
    {
        RecordNode *record = Record(element);
        auto *item = record ? (FocusItem *)record->focus : nullptr;
        NodeData *data = item ? NodeData_FindKeyed(&frame_->page_view, item, NODE_DATA_WML_TASK, event) : nullptr;
        return data ? &((WmlTaskRecord *)data)->task : nullptr;
    }
    static std::vector<std::string> *labels_of;
    std::vector<std::string> labels_;   // what the display was handed
    PageRender render_;
    std::vector<std::string> visits_;   // pages of the folder put in the visit table
    FakeWmlTasks tasks_;
    DocumentFrame *frame_ = nullptr;
    DocumentTree *tree_ = nullptr;
    std::string folder_;

private:
    void *find(void *node, int32_t id, int *nth)
    {
        for (void *c = Node_FirstChild(tree_, node); c; c = Node_Next(tree_, c)) {
            if (Node_Type(c) != NODE_ELEMENT)
                continue;
            if (Wml_NodeId(c) == id && (*nth)-- == 0)
                return c;
            if (void *below = find(c, id, nth))
                return below;
        }
        return nullptr;
    }
};

std::vector<std::string> *WmlBoxesTest::labels_of = nullptr;

const char kTwoCards[] =
    "<wml><card id=\"a\" title=\"Card A\"><p>first <a href=\"#b\">to b</a></p></card>"
    "<card id=\"b\" title=\"Card B\"><p>second</p></card></wml>";

TEST_F(WmlBoxesTest, OnlyTheShownCardHasBoxes)
{
    struct Case {
        const char *fragment;
        int shown;   // index of the card with boxes
    } cases[] = {{"a", 0}, {"b", 1}, {"", 0}, {"B", 0}, {"c", 0}};
    for (const Case &c : cases) {
        Load(kTwoCards, c.fragment);
        for (int card = 0; card < 2; card++) {
            void *p = Find(WML_P, card);
            EXPECT_EQ(card == c.shown, HasBox(Find(WML_CARD, card))) << c.fragment << " card " << card;
            EXPECT_EQ(card == c.shown, p && HasBox(p)) << c.fragment << " card " << card;
        }
        // The shown card's title is the frame's.
        EXPECT_EQ(c.shown ? "Card B" : "Card A", Text(frame_->page_view.title)) << c.fragment;
        PageRender_Close(&render_);
    }
}

// A deck whose tree has no room for the viewer's words is not shown (its
// nodes are never written past their ends).
TEST_F(WmlBoxesTest, TreesWithoutViewerWordsAreNotShown)
{
    Load(kTwoCards, "a", WML_OPTION_LENIENT, false);
    ASSERT_NE(nullptr, tree_) << render_.error;
    EXPECT_EQ(nullptr, Record(Find(WML_WML)));
    EXPECT_FALSE(HasBox(Find(WML_CARD, 0)));
    EXPECT_FALSE(HasBox(Find(WML_P, 0)));
}

// The card chosen for the deck wins over the address; only the deck's own
// cards can be chosen.
TEST_F(WmlBoxesTest, ChosenCard)
{
    Load(kTwoCards, "a");
    DocumentViewer *viewer = Viewer_OfFrame(frame_);
    EXPECT_EQ(Find(WML_CARD, 0), Wml_ShownCard(viewer));
    EXPECT_EQ(0, Wml_SetShownCard(tree_, Find(WML_P, 0)));
    EXPECT_EQ(0, Wml_SetShownCard(tree_, nullptr));
    EXPECT_EQ(Find(WML_CARD, 0), Wml_ShownCard(viewer));
    EXPECT_EQ(1, Wml_SetShownCard(tree_, Find(WML_CARD, 1)));
    EXPECT_EQ(Find(WML_CARD, 1), Wml_ShownCard(viewer));
}

TEST_F(WmlBoxesTest, InputsAreControlsWithoutAForm)
{
    Load("<wml><card id=\"c\"><p>"
         "<input name=\"plain\"/>"
         "<input name=\"fixed\" format=\"4N\" maxlength=\"2\" size=\"3\" value=\"1234\"/>"
         "<input name=\"bad\" format=\"4Q\" value=\"zz\"/>"
         "<input name=\"pin\" type=\"password\" format=\"NNN\" value=\"12\"/>"
         "</p></card></wml>",
         "c");
    struct Case {
        int nth;
        int32_t kind, size, max_length;
        bool mask;
        const char *value;
    } cases[] = {
        {0, CONTROL_TEXT, WML_INPUT_DEFAULT_SIZE, -1, false, ""},   // "*M": any text, no mask
        {1, CONTROL_TEXT, 3, 4, true, "1234"},
        {2, CONTROL_TEXT, WML_INPUT_DEFAULT_SIZE, -1, false, "zz"},
        // A value its format refuses does not start the field.
        {3, CONTROL_PASSWORD, WML_INPUT_DEFAULT_SIZE, -1, true, ""},
    };
    for (const Case &c : cases) {
        void *input = Find(WML_INPUT, c.nth);
        FormControlRecord *control = Wml_ControlOfElement(input);
        ASSERT_NE(nullptr, control) << c.nth;
        EXPECT_EQ(nullptr, control->form) << c.nth;
        EXPECT_EQ(c.kind, control->common.kind) << c.nth;
        EXPECT_EQ(c.size, control->tail.text.size) << c.nth;
        EXPECT_EQ(c.max_length, control->tail.text.max_length) << c.nth;
        EXPECT_EQ(c.mask, control->tail.text.format != 0) << c.nth;
        EXPECT_EQ(c.value, Text(control->common.value)) << c.nth;
        EXPECT_TRUE(HasBox(input)) << c.nth;
        auto *item = Record(input) ? (FocusItem *)Record(input)->focus : nullptr;
        ASSERT_NE(nullptr, item) << c.nth;
        EXPECT_TRUE(item->flags & FI_CONTROL) << c.nth;
    }
}

// The window's variables start the controls, where their formats accept
// them. (How a password input reached back starts is up to how the deck
// was reached, which only a deck loaded into a window's frame knows:
// wml_frame_test.cpp.)
WmlVars *g_vars = nullptr;

TEST_F(WmlBoxesTest, VariablesStartTheControls)
{
    g_vars = Wml_NewVarContext();
    ASSERT_NE(nullptr, g_vars);
    Wml_WindowVars = [](BrowserWindow *) { return g_vars; };
    struct Var {
        const char *name, *value;
    } vars[] = {{"n", "from var"}, {"pw", "123"}, {"num", "abc"}, {"i", "2"}, {"s", "x"}, {"m", "b;c"}};
    for (const Var &var : vars)
        ASSERT_EQ(1, Wml_VarSet(g_vars, var.name, (int32_t)std::strlen(var.name), var.value,
                                (int32_t)std::strlen(var.value), 0));
    const char deck[] =
        "<wml><card id=\"c\"><p><input name=\"n\" value=\"attr\"/><input name=\"pw\" type=\"password\" "
        "value=\"999\"/><input name=\"num\" format=\"NNN\" value=\"456\"/>"
        "<select name=\"s\" iname=\"i\"><option value=\"x\">X</option><option value=\"y\">Y</option></select>"
        "<select name=\"m\" multiple=\"true\"><option value=\"a\">A</option><option value=\"b\">B</option>"
        "<option value=\"c\">C</option></select></p></card></wml>";
    Load(deck, "c");
    const char *values[] = {"from var", "123", "456"};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(values[i], Text(Wml_ControlOfElement(Find(WML_INPUT, i))->common.value)) << "input " << i;
    const bool selected[] = {false, true, false, true, true};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(selected[i], (Wml_ControlOfElement(Find(WML_OPTION, i))->common.flags & CONTROL_SELECTED) != 0)
            << "option " << i;
    PageRender_Close(&render_);
    Wml_WindowVars = nullptr;
    Wml_FreeVarContext(g_vars);
    g_vars = nullptr;
}

TEST_F(WmlBoxesTest, SelectsAndTheirOptions)
{
    Load("<wml><card id=\"c\"><p>"
         "<select name=\"one\" ivalue=\"2\" value=\"x\"><option value=\"x\">Ex</option>"
         "<optgroup title=\"g\"><option value=\"y\">Why</option></optgroup></select>"
         "<select name=\"none\"></select>"
         "<select name=\"many\" multiple=\"true\" value=\"b;c\"><option value=\"a\">A</option>"
         "<option value=\"b\">B</option><option value=\"c\">C</option></select>"
         "<select name=\"first\"><option value=\"p\">P</option><option value=\"q\">Q</option></select>"
         "after</p></card></wml>",
         "c");
    struct Case {
        int select;
        bool multiple;
        const char *selected;   // per option
    } cases[] = {{0, false, "01"}, {2, true, "011"}, {3, false, "10"}};
    int option = 0;
    for (const Case &c : cases) {
        void *select = Find(WML_SELECT, c.select);
        FormControlRecord *control = Wml_ControlOfElement(select);
        ASSERT_NE(nullptr, control) << c.select;
        EXPECT_EQ(CONTROL_SELECT, control->common.kind);
        EXPECT_EQ(nullptr, control->form);
        EXPECT_EQ(c.multiple, (control->common.flags & CONTROL_MULTIPLE) != 0) << c.select;
        for (const char *s = c.selected; *s; s++, option++) {
            FormControlRecord *o = Wml_ControlOfElement(Find(WML_OPTION, option));
            ASSERT_NE(nullptr, o) << c.select << " option " << option;
            EXPECT_EQ(control, o->tail.option.select);
            EXPECT_EQ(*s == '1', (o->common.flags & CONTROL_SELECTED) != 0) << c.select << " option " << option;
        }
    }
    // A select without options makes no control and no box; no option
    // text is page text, and the text after the selects is.
    void *empty = Find(WML_SELECT, 1);
    EXPECT_EQ(nullptr, Wml_ControlOfElement(empty));
    EXPECT_FALSE(HasBox(empty));
    std::string dump = PageRender_BoxDump(&render_);
    EXPECT_EQ(std::string::npos, dump.find("Why")) << dump;
    int texts = 0;
    for (void *n = Node_FirstChild(tree_, Find(WML_OPTION, 0)); n; n = Node_Next(tree_, n))
        texts += Node_Type(n) == NODE_TEXT && *Viewer_TextSlot(n) != nullptr;
    EXPECT_EQ(0, texts);
    void *p = Find(WML_P);
    void *last = nullptr;
    for (void *n = Node_FirstChild(tree_, p); n; n = Node_Next(tree_, n))
        last = n;
    ASSERT_TRUE(last && Node_Type(last) == NODE_TEXT);
    EXPECT_NE(nullptr, *Viewer_TextSlot(last));
}

// Lines of the box dump that are boxes of the kind (the dump's first number).
int CountBoxes(const std::string &dump, const std::string &kind)
{
    int n = 0;
    size_t at = 0;
    while ((at = dump.find("\n", at)) != std::string::npos) {
        at++;
        size_t first = dump.find_first_not_of(' ', at);
        if (first != std::string::npos && dump.compare(first, kind.size() + 1, kind + " ") == 0)
            n++;
    }
    return n;
}

TEST_F(WmlBoxesTest, RadioSelectsShowARadioPerOption)
{
    Load("<wml><card id=\"c\"><p>"
         "<select name=\"r\" type=\"radio\" ivalue=\"2\"><option value=\"1\">One</option>"
         "<option value=\"2\">Two</option><optgroup title=\"g\"><option value=\"3\">Three</option></optgroup>"
         "</select><select name=\"s\" type=\"radio\"><option value=\"4\">Four</option></select>"
         "<select name=\"t\" type=\"Radio\"><option value=\"5\">Five</option></select></p></card></wml>",
         "c");
    struct Case {
        int option;
        const char *group;
        bool checked;
        const char *value;
    } cases[] = {{0, "radiosel0", false, "1"}, {1, "radiosel0", true, "2"}, {2, "radiosel0", false, "3"},
                 {3, "radiosel1", true, "4"}};   // a single select's first option by default
    for (const Case &c : cases) {
        void *option = Find(WML_OPTION, c.option);
        FormControlRecord *radio = Wml_ControlOfElement(option);
        ASSERT_NE(nullptr, radio) << c.option;
        EXPECT_EQ(CONTROL_RADIO, radio->common.kind);
        EXPECT_EQ(nullptr, radio->form);
        EXPECT_EQ(c.group, Text(radio->name)) << c.option;
        EXPECT_EQ(c.value, Text(radio->default_value)) << c.option;
        EXPECT_EQ(c.checked, (radio->common.flags & CONTROL_CHECKED) != 0) << c.option;
        // Its text is page text, after the radio.
        void *text = Node_FirstChild(tree_, option);
        ASSERT_TRUE(text && Node_Type(text) == NODE_TEXT);
        EXPECT_NE(nullptr, *Viewer_TextSlot(text)) << c.option;
        auto *item = (FocusItem *)Record(option)->focus;
        ASSERT_NE(nullptr, item);
        EXPECT_NE(nullptr, NodeData_Find(&frame_->page_view, item, 0, NODE_DATA_RADIO)) << c.option;
    }
    // A type other than exactly "radio" makes a list.
    FormControlRecord *list = Wml_ControlOfElement(Find(WML_SELECT, 2));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(CONTROL_SELECT, list->common.kind);
    // A line break after each radio's text.
    EXPECT_EQ(4, CountBoxes(PageRender_BoxDump(&render_), "31"));
    // Checking one radio unchecks the others of its group only.
    FormControl_CheckRadio(&frame_->page_view, Wml_ControlOfElement(Find(WML_OPTION, 2)));
    const bool after[] = {false, false, true, true};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(after[i], (Wml_ControlOfElement(Find(WML_OPTION, i))->common.flags & CONTROL_CHECKED) != 0) << i;
}

// The shown card's do actions: the card's in order, then the template's it
// does not name again, none whose task is noop; each drawn after the card's
// content as a focusable box with its label, its label handed to the
// display, its task run by the page's task list (by number) and by a tap.
TEST_F(WmlBoxesTest, DoActionsOfTheShownCard)
{
    FakeWmlTasks_Install(&tasks_);
    WmlLater.frame_context = [](DocumentFrame *frame) -> void * { return Viewer_OfFrame(frame)->run.layout; };
    WmlLater.context_layout = [](void *context) { return (LayoutView *)context; };
    Load("<wml><template><do type=\"prev\" name=\"back\" label=\"T back\"><prev/></do>"
         "<do type=\"help\" name=\"help\"><go href=\"#h\"/></do>"
         "<do type=\"options\" name=\"opt\"><go href=\"#o\"/></do></template>"
         "<card id=\"a\"><do type=\"prev\" name=\"back\" label=\"C back\"><go href=\"#b\"/></do>"
         "<do type=\"options\" name=\"opt\"><noop/></do>"
         "<p><do type=\"vnd.zap\" optional=\"true\" label=\"\"><go href=\"#z\"/></do>x</p></card>"
         "<card id=\"b\"><do type=\"accept\"><go href=\"#a\"/></do><p>y</p></card></wml>",
         "a");
    WmlDoRecord actions[WML_DO_ACTIONS_MAX];
    int32_t n = Wml_DoActions(Viewer_OfFrame(frame_), actions, WML_DO_ACTIONS_MAX);
    struct Expected {
        int32_t type, optional;
        const char *label, *name;
        int nth;   // the do element, in document order
    } expected[] = {{WML_DO_PREV, 0, "C back", "back", 3}, {WML_DO_VENDOR, 1, "vnd.zap", "vnd.zap", 5},
                    {WML_DO_HELP, 0, "help", "help", 1}};
    ASSERT_EQ(3, n);
    const char *text = Document_LockText(tree_);
    for (int i = 0; i < n; i++) {
        const WmlDoRecord &d = actions[i];
        EXPECT_EQ(Find(WML_DO, expected[i].nth), d.element) << i;
        EXPECT_EQ(expected[i].type, d.type) << i;
        EXPECT_EQ(expected[i].optional, d.optional) << i;
        EXPECT_EQ(expected[i].label, std::string(text + d.label_offset, (size_t)d.label_length)) << i;
        EXPECT_EQ(expected[i].name, std::string(text + d.name_offset, (size_t)d.name_length)) << i;
    }
    Document_UnlockText(tree_);
    // The display's labels, cleared first, numbered from 1 in order.
    std::vector<std::string> want = {"clear", "C back/2/0/1", "vnd.zap/7/1/2", "help/3/0/3"};
    EXPECT_EQ(want, labels_);
    // Each offered do is a focusable box after the card's paragraph, with
    // its two task records (the task list's event, activation); no other
    // do has a box or a task.
    RecordNode *paragraph = Record(Find(WML_P, 0));
    ASSERT_NE(nullptr, paragraph);
    for (int i = 0; i < 7; i++) {
        void *element = Find(WML_DO, i);
        bool offered = false;
        for (int k = 0; k < n; k++)
            offered = offered || actions[k].element == element;
        int prepared = 0;
        for (void *node : tasks_.prepared)
            prepared += node == element;
        EXPECT_EQ(offered ? 2 : 0, prepared) << "do #" << i;
        EXPECT_EQ(offered, HasBox(element)) << "do #" << i;
        if (!offered || !HasBox(element))
            continue;
        auto *item = (FocusItem *)Record(element)->focus;
        ASSERT_NE(nullptr, item) << i;
        EXPECT_EQ(FI_FOCUSABLE | FI_LINK, item->flags & (FI_FOCUSABLE | FI_LINK)) << i;
        EXPECT_NE(nullptr, TaskFor(element, EVENT_WML_ACTION)) << i;
        EXPECT_NE(nullptr, TaskFor(element, EVENT_DOM_ACTIVATE)) << i;
    }
    // By number, as the page's task list asks: the task record of the
    // event "wml_action" runs.
    for (int i = 0; i < n; i++) {
        size_t before = tasks_.executed.size();
        ASSERT_EQ(1, Wml_RunAction(frame_, i)) << i;
        ASSERT_TRUE(RunUntil([&] { return tasks_.executed.size() > before; })) << i;
        EXPECT_EQ(TaskFor(actions[i].element, EVENT_WML_ACTION), tasks_.executed[before].second) << i;
    }
    EXPECT_EQ(0, Wml_RunAction(frame_, n));
    EXPECT_EQ(0, Wml_RunAction(frame_, -1));
    // A tap on the second action's box runs its activation record.
    LayoutView *view = Viewer_OfFrame(frame_)->run.layout;
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    ASSERT_EQ(0, Layout_FindElementBoxRect(view, Record(actions[1].element), 1, &acc));
    ASSERT_GT(acc.bounds[2], 0);
    int32_t x = acc.bounds[0] + acc.bounds[2] / 2, y = acc.bounds[1] + acc.bounds[3] / 2;
    size_t before = tasks_.executed.size();
    EngineContext *ctx = PageRender_Context(&render_);
    for (int32_t kind : {INPUT_PEN_DOWN, INPUT_PEN_UP, INPUT_TAP})
        Engine_SendPointerToFrame(ctx, frame_, kind, x, y, 0, 0, 0, 0, 0);
    ASSERT_TRUE(RunUntil([&] { return tasks_.executed.size() > before; }));
    EXPECT_EQ(TaskFor(actions[1].element, EVENT_DOM_ACTIVATE), tasks_.executed[before].second);
    // Leaving the deck takes its labels from the display.
    labels_.clear();
    PageRender_Close(&render_);
    EXPECT_EQ(std::vector<std::string>{"clear"}, labels_);
}

// An img shows its localsrc picture when the program has it, else its
// src; a missing image shows its alt text. An img showing its picture
// keeps its src on its focus item: a tap asks for the src image and makes
// it the element's.
TEST_F(WmlBoxesTest, ImagesLocalPicturesAltTexts)
{
    CommandOutput("cp " + ShellQuote(std::string(TestPaths_Data()) + "/render/chromium/img/opaque.png") + " " +
                  ShellQuote(folder_ + "/shown.png"));
    Load("<wml><card id=\"c\"><p>"
         "<img localsrc=\"pict:///core/action/back\" src=\"shown.png\" alt=\"pic\"/>"
         "<img localsrc=\"pict:///core/action/none\" src=\"shown.png\" alt=\"lacks\"/>"
         "<img src=\"missing.png\" alt=\"gone\"/>"
         "<img localsrc=\"pict:/core/button/7\" alt=\"no src\"/>"
         "</p></card></wml>",
         "c");
    PageView *pv = &frame_->page_view;
    const std::string shown = "file://" + folder_ + "/shown.png";
    struct Case {
        const char *url;   // of the image in use
        bool pending;      // keeps its src for a tap
        const char *alt;   // the text its placeholder shows while loading or broken
        bool broken;
    } cases[] = {{"pict:///core/action/back", true, "pic", false},
                 {shown.c_str(), false, "lacks", false},
                 {nullptr, false, "gone", true},
                 {"pict:/core/button/7", false, "no src", false}};   // no src: nothing to wait for
    for (int i = 0; i < 4; i++) {
        const Case &c = cases[i];
        void *img = Find(WML_IMG, i);
        ASSERT_TRUE(HasBox(img)) << i;
        auto *use = (ImageUse *)Viewer_ElementData(img)[WML_WORD_IMAGE];
        ASSERT_NE(nullptr, use) << i;
        ViewResource *r = ImageUse_Resource(pv, use);
        ASSERT_NE(nullptr, r) << i;
        if (c.url)
            EXPECT_EQ(c.url, std::string(Atom_Text(r->url), (size_t)Atom_Length(r->url))) << i;
        auto *item = (FocusItem *)Record(img)->focus;
        NodeData *pending = item ? NodeData_FindKeyed(pv, item, NODE_DATA_WML_TASK, EVENT_DOM_ACTIVATE) : nullptr;
        EXPECT_EQ(c.pending, pending != nullptr) << i;
        EXPECT_EQ(c.alt, Text(use->alt_text)) << i;
        EXPECT_EQ(c.broken, (ViewResource_Image(r)->image_flags & ImageFlag::Broken) != 0) << i;
    }
    // A tap on the picture brings the src image.
    void *img = Find(WML_IMG, 0);
    LayoutView *view = Viewer_OfFrame(frame_)->run.layout;
    BoxRectAccumulator acc;
    BoxRect_Begin(&acc);
    ASSERT_EQ(0, Layout_FindElementBoxRect(view, Record(img), 1, &acc));
    ASSERT_GT(acc.bounds[2], 0);
    int32_t x = acc.bounds[0] + acc.bounds[2] / 2, y = acc.bounds[1] + acc.bounds[3] / 2;
    EngineContext *ctx = PageRender_Context(&render_);
    for (int32_t kind : {INPUT_PEN_DOWN, INPUT_PEN_UP, INPUT_TAP})
        Engine_SendPointerToFrame(ctx, frame_, kind, x, y, 0, 0, 0, 0, 0);
    auto url_of = [&] {
        auto *use = (ImageUse *)Viewer_ElementData(img)[WML_WORD_IMAGE];
        ViewResource *r = use ? ImageUse_Resource(pv, use) : nullptr;
        return r ? std::string(Atom_Text(r->url), (size_t)Atom_Length(r->url)) : std::string();
    };
    ASSERT_TRUE(RunUntil([&] { return url_of() == shown; })) << url_of();
}

// The display keeps eight labels: the actions beyond them are still drawn
// and still run their tasks.
TEST_F(WmlBoxesTest, ActionsBeyondTheDisplaysLabels)
{
    FakeWmlTasks_Install(&tasks_);
    WmlLater.frame_context = [](DocumentFrame *frame) -> void * { return Viewer_OfFrame(frame)->run.layout; };
    WmlLater.context_layout = [](void *context) { return (LayoutView *)context; };
    std::string deck = "<wml><card id=\"c\"><p>x</p>";
    for (int i = 0; i < 10; i++)
        deck += "<do type=\"x-" + std::to_string(i) + "\" label=\"L" + std::to_string(i) + "\"><go href=\"#c\"/></do>";
    Load(deck + "</card></wml>", "c");
    ASSERT_EQ((size_t)1 + PAGE_ACTIONS_MAX, labels_.size());
    EXPECT_EQ("clear", labels_[0]);
    for (int i = 0; i < PAGE_ACTIONS_MAX; i++)
        EXPECT_EQ("L" + std::to_string(i) + "/8/0/" + std::to_string(i + 1), labels_[(size_t)i + 1]);
    for (int i = 0; i < 10; i++) {
        EXPECT_TRUE(HasBox(Find(WML_DO, i))) << i;
        EXPECT_NE(nullptr, TaskFor(Find(WML_DO, i), EVENT_WML_ACTION)) << i;
    }
}

// A broken image shows its alt text the way the HTML viewer shows an img's:
// the deck's card painted against an HTML page of the same look, both
// through a real window, pixel for pixel.
TEST_F(WmlBoxesTest, BrokenImagesShowTheirAltTextAsHtmlDoes)
{
    Load("<wml><card id=\"c\"><p>ab <img src=\"missing.png\" alt=\"gone away\"/> cd</p>"
         "<p><img src=\"missing.png\" alt=\"\"/></p></card></wml>",
         "c");
    std::vector<uint32_t> deck = PageRender_Paint(&render_, 0, nullptr);
    PageRender_Close(&render_);
    std::ofstream(folder_ + "/page.html") << "<html><body style=\"margin: 8px\"><p style=\"margin: 10px 0\">ab "
                                              "<img src=\"missing.png\" alt=\"gone away\"> cd</p>"
                                              "<p style=\"margin: 10px 0\"><img src=\"missing.png\" alt=\"\"></p>"
                                              "</body></html>";
    PageRender html;
    PageRenderOptions o;
    ASSERT_TRUE(PageRender_Load(&html, "file://" + folder_ + "/page.html", o)) << html.error;
    std::vector<uint32_t> page = PageRender_Paint(&html, 0, nullptr);
    PageRender_Close(&html);
    ASSERT_EQ(page.size(), deck.size());
    size_t differing = 0, ink = 0;
    for (size_t i = 0; i < page.size(); i++) {
        differing += page[i] != deck[i];
        ink += page[i] != 0xffffff;
    }
    EXPECT_EQ(0u, differing);
    EXPECT_GT(ink, 100u);   // the placeholders and text are drawn
}

// Options with a pick task get its record; a list select watches them
// and hands the WML action to the option the user picked, whose task runs.
TEST_F(WmlBoxesTest, PickTasksRunThroughTheSelectsWatcher)
{
    FakeWmlTasks_Install(&tasks_);
    WmlLater.frame_context = [](DocumentFrame *frame) -> void * { return Viewer_OfFrame(frame)->run.layout; };
    WmlLater.context_layout = [](void *context) { return (LayoutView *)context; };
    Load("<wml><card id=\"c\"><p>"
         "<select name=\"s\"><option value=\"1\">plain</option><option value=\"2\" onpick=\"#x\">attr</option>"
         "<option value=\"3\"><onevent type=\"onpick\"><go href=\"#y\"/></onevent>event</option>"
         "<option value=\"4\" onpick=\"\">empty</option></select>"
         "<select name=\"m\" multiple=\"true\"><option value=\"5\" onpick=\"#a\">a</option>"
         "<option value=\"6\" onpick=\"#b\">b</option></select>"
         "<select name=\"r\" type=\"radio\"><option value=\"7\" onpick=\"#r\">r</option></select>"
         "</p></card></wml>",
         "c");
    const bool pick[] = {false, true, true, false, true, true, true};
    for (int i = 0; i < 7; i++) {
        int prepared = 0;
        for (void *node : tasks_.prepared)
            prepared += node == Find(WML_OPTION, i);
        EXPECT_EQ(pick[i] ? 1 : 0, prepared) << "option " << i;
    }
    PageView *pv = &frame_->page_view;
    // The user's picks in order: a single select's pick replaces its
    // selection, a multiple select's adds to it. The watcher of a single
    // select hands the action to the option selected, that of a multiple
    // one to the option whose state changed.
    struct Step {
        int select, picked, expected;
    } steps[] = {{0, 2, 2}, {1, 4, 4}, {1, 5, 5}};
    for (const Step &step : steps) {
        auto *item = (FocusItem *)Record(Find(WML_SELECT, step.select))->focus;
        ASSERT_NE(nullptr, item);
        NodeData *watcher = NodeData_FindKeyed(pv, item, NODE_DATA_WML_TASK, EVENT_PICK);
        ASSERT_NE(nullptr, watcher) << step.select;
        if (step.select == 0)
            for (int i = 0; i < 4; i++)
                Wml_ControlOfElement(Find(WML_OPTION, i))->common.flags &= ~CONTROL_SELECTED;
        Wml_ControlOfElement(Find(WML_OPTION, step.picked))->common.flags |= CONTROL_SELECTED;
        ASSERT_EQ(0, ((WmlTaskCallback)watcher->value)(pv, Record(Find(WML_SELECT, step.select)), watcher, nullptr));
    }
    // One page-event timer for each option that got the action.
    const int actions[] = {0, 0, 1, 0, 1, 1};
    for (int i = 0; i < 6; i++) {
        FormControlRecord *option = Wml_ControlOfElement(Find(WML_OPTION, i));
        int timers = 0;
        for (void *t = PageList_First(pv, pv->timers); t; t = PageList_Next(pv, t)) {
            auto *timer = (ViewTimer *)t;
            timers += timer->kind == TIMER_KIND_PAGE_EVENT && timer->target == &option->common;
        }
        EXPECT_EQ(actions[i], timers) << "option " << i;
    }
}

TEST(WmlDoTypes, ByTheTypeText)
{
    struct Case {
        const char *text;
        int32_t type;
    } cases[] = {{"accept", WML_DO_ACCEPT}, {"prev", WML_DO_PREV},     {"help", WML_DO_HELP},
                 {"reset", WML_DO_RESET},   {"options", WML_DO_OPTIONS}, {"delete", WML_DO_DELETE},
                 {"vnd.x", WML_DO_VENDOR},  {"x-y", WML_DO_EXPERIMENTAL}, {"Accept", WML_DO_OTHER},
                 {"vnd", WML_DO_OTHER},     {"x", WML_DO_OTHER},         {"", WML_DO_OTHER},
                 {"accepted", WML_DO_OTHER}};
    for (const Case &c : cases)
        EXPECT_EQ(c.type, Wml_DoType(c.text, (int32_t)std::strlen(c.text))) << c.text;
}

TEST_F(WmlBoxesTest, LinksNeedATask)
{
    // The WML user agent's task operations, recording; the frame's
    // context is its layout view.
    FakeWmlTasks_Install(&tasks_);
    WmlLater.frame_context = [](DocumentFrame *frame) -> void * { return Viewer_OfFrame(frame)->run.layout; };
    WmlLater.context_layout = [](void *context) { return (LayoutView *)context; };
    visits_ = {"seen.wml"};
    Load("<wml><card id=\"c\"><p>"
         "<a href=\"#c\" accesskey=\"5\">go</a> <anchor>back<prev/></anchor> <anchor>stay<noop/></anchor> "
         "<anchor>none<go/></anchor> <a>plain</a> <a href=\"seen.wml\">seen</a> "
         "<anchor>seen too<go href=\"seen.wml#x\"/></anchor>"
         "</p></card></wml>",
         "c");
    struct Case {
        int32_t id;
        int nth;
        uint32_t link;   // FI_LINK, FI_LINK_2 (visited) or 0
        int32_t key;
    } cases[] = {{WML_A, 0, FI_LINK, '5'}, {WML_ANCHOR, 0, FI_LINK, 0}, {WML_ANCHOR, 1, FI_LINK, 0},
                 {WML_ANCHOR, 2, 0, 0},     {WML_A, 1, 0, 0},          {WML_A, 2, FI_LINK_2, 0},
                 {WML_ANCHOR, 3, FI_LINK_2, 0}};
    for (const Case &c : cases) {
        void *element = Find(c.id, c.nth);
        ASSERT_TRUE(HasBox(element));
        auto *item = (FocusItem *)Record(element)->focus;
        uint32_t link = item && (item->flags & FI_FOCUSABLE) ? item->flags & (FI_LINK | FI_LINK_2) : 0;
        EXPECT_EQ(c.link, link) << c.id << " #" << c.nth;
        if (c.link)
            EXPECT_EQ(c.key, item->shortcut_key);
        // Each link's task was prepared for its element, once.
        int prepared = 0;
        for (void *node : tasks_.prepared)
            prepared += node == element;
        EXPECT_EQ(c.link ? 1 : 0, prepared) << c.id << " #" << c.nth;
    }
}

// ---- Style entries

class WmlStyleTest : public WmlBoxesTest {
protected:
    // The entry the element's style gives the property, or null.
    struct Built {
        StyleBuilder b;
        StylePropertyList *list = nullptr;
        bool begun = false;
        ~Built()
        {
            if (begun)
                StyleBuilder_Abandon(&b);
        }
    };
    const StyleEntry *Entry(Built *built, void *element, int32_t property, const WmlStyleContext &context)
    {
        StyleStore *store = PageView_StyleStore(&frame_->page_view);
        if (!built->begun) {
            EXPECT_TRUE(StyleBuilder_Begin(&built->b, store, &built->list, nullptr, STYLE_ORIGIN_NODE));
            built->begun = true;
            EXPECT_EQ(1, Wml_StyleEntries(tree_, element, &context, &built->b));
        }
        return Style_Find(&built->b, property);
    }
};

TEST_F(WmlStyleTest, EntriesByElementAndAttribute)
{
    Load("<wml><card id=\"c\"><p align=\"center\" mode=\"nowrap\">"
         "<img src=\"x.png\" alt=\"\" border=\"2\"/><img src=\"x.png\" alt=\"\" border=\"-1\"/>"
         "<img src=\"x.png\" alt=\"\" border=\"x\"/><img src=\"x.png\" alt=\"\" vspace=\"5%\" hspace=\"10%\"/>"
         "<img src=\"x.png\" alt=\"\" width=\"0\" height=\"50%\" align=\"bottom\"/></p>"
         "<p>d</p><p mode=\"wrap\" align=\"Center\">e</p><p><table columns=\"3\" align=\"cRx\"><tr><td>1</td>"
         "<td>2</td><td>3</td></tr></table></p>"
         "<p><font size=\"+2\">a</font><font size=\"-9\">b</font><font size=\"12\" color=\"red\">c</font>"
         "<hr size=\"3\" width=\"40\"/><hr size=\"1\"/></p>"
         "<p><b>b</b><i>i</i><u>u</u><big>B</big><small>s</small><em>e</em><strong>S</strong><br/>"
         "<fieldset>f</fieldset></p><pre>x</pre></card><card id=\"other\"><p>f</p></card></wml>",
         "c", WML_OPTION_ANY_NAMES | WML_OPTION_LENIENT);
    WmlStyleContext context = {};
    context.card = Find(WML_CARD, 0);
    context.margin_sides = 7;
    context.margin_ends = 5;
    context.white_space = CSS_KW_NOWRAP;   // the mode a p without mode takes
    struct Case {
        int32_t id;
        int nth;
        int32_t property;
        int32_t keyword;   // CSS_KW_NO_KEYWORD: compare number
        int32_t number;    // -1 with a null entry expected when keyword is 0 too
    } cases[] = {
        {WML_IMG, 0, STYLE_ID_BORDER_TOP_WIDTH, CSS_KW_NO_KEYWORD, 2},
        {WML_IMG, 0, STYLE_ID_BORDER_LEFT_STYLE, CSS_KW_SOLID, 0},
        {WML_IMG, 1, STYLE_ID_BORDER_TOP_WIDTH, 0, -1},   // a negative border: none
        {WML_IMG, 2, STYLE_ID_BORDER_TOP_WIDTH, 0, -1},   // an invalid one: none
        {WML_IMG, 3, STYLE_ID_MARGIN_TOP, 0, -1},         // vspace takes no percentage
        {WML_IMG, 3, STYLE_ID_MARGIN_LEFT, CSS_KW_NO_KEYWORD, 10000},
        {WML_IMG, 4, STYLE_ID_WIDTH, 0, -1},              // below 1: ignored
        {WML_IMG, 4, STYLE_ID_HEIGHT, CSS_KW_NO_KEYWORD, 50000},
        {WML_IMG, 4, STYLE_ID_VERTICAL_ALIGN, CSS_KW_BASELINE, 0},
        {WML_FONT, 0, STYLE_ID_FONT_SIZE, CSS_KW_NO_KEYWORD, 5 - 8},
        {WML_FONT, 1, STYLE_ID_FONT_SIZE, CSS_KW_NO_KEYWORD, 0 - 8},
        {WML_FONT, 2, STYLE_ID_FONT_SIZE, CSS_KW_NO_KEYWORD, 7 - 8},
        {WML_HR, 0, STYLE_ID_HEIGHT, CSS_KW_NO_KEYWORD, 2},
        {WML_HR, 0, STYLE_ID_WIDTH, CSS_KW_NO_KEYWORD, 40},
        {WML_HR, 1, STYLE_ID_HEIGHT, CSS_KW_NO_KEYWORD, 0},
        {WML_P, 0, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER, 0},
        {WML_P, 0, STYLE_ID_WHITE_SPACE, CSS_KW_NOWRAP, 0},
        {WML_P, 1, STYLE_ID_WHITE_SPACE, CSS_KW_NOWRAP, 0},   // carried over
        {WML_P, 2, STYLE_ID_WHITE_SPACE, CSS_KW_NORMAL, 0},
        {WML_P, 2, STYLE_ID_TEXT_ALIGN, CSS_KW_LEFT, 0},      // align is exact
        {WML_TD, 0, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER, 0},
        {WML_TD, 1, STYLE_ID_TEXT_ALIGN, CSS_KW_RIGHT, 0},
        {WML_TD, 2, STYLE_ID_TEXT_ALIGN, CSS_KW_LEFT, 0},
        {WML_TD, 0, STYLE_ID_PADDING_LEFT, CSS_KW_NO_KEYWORD, 2},
        {WML_CARD, 0, STYLE_ID_MARGIN_LEFT, CSS_KW_NO_KEYWORD, 7},
        {WML_CARD, 0, STYLE_ID_MARGIN_TOP, CSS_KW_NO_KEYWORD, 5},
        {WML_CARD, 1, STYLE_ID_DISPLAY, CSS_KW_NONE, 0},
        {WML_B, 0, STYLE_ID_FONT_WEIGHT, CSS_KW_700, 0},
        {WML_STRONG, 0, STYLE_ID_FONT_WEIGHT, CSS_KW_700, 0},
        {WML_I, 0, STYLE_ID_FONT_STYLE, CSS_KW_ITALIC, 0},
        {WML_EM, 0, STYLE_ID_FONT_STYLE, CSS_KW_ITALIC, 0},
        {WML_BIG, 0, STYLE_ID_FONT_SIZE, 183, 0},     // a step up, as HTML's big
        {WML_SMALL, 0, STYLE_ID_FONT_SIZE, 186, 0},   // a step down
        {WML_BR, 0, STYLE_ID_DISPLAY, CSS_KW_INLINE, 0},
        {WML_FIELDSET, 0, STYLE_ID_BORDER_BOTTOM_WIDTH, CSS_KW_NO_KEYWORD, 1},
        {WML_FIELDSET, 0, STYLE_ID_PADDING_LEFT, CSS_KW_NO_KEYWORD, 1},
        {WML_PRE, 0, STYLE_ID_WHITE_SPACE, CSS_KW_PRE, 0},
        {WML_WML, 0, STYLE_ID_DISPLAY, CSS_KW_BLOCK, 0},
        {WML_TABLE, 0, STYLE_ID_DISPLAY, CSS_KW_TABLE, 0},
        {WML_TR, 0, STYLE_ID_DISPLAY, CSS_KW_TABLE_ROW, 0},
        {WML_TEMPLATE, 0, STYLE_ID_DISPLAY, 0, -1},   // no template: skipped below
    };
    for (const Case &c : cases) {
        int nth = c.nth;
        if (c.id == WML_TEMPLATE)
            continue;
        void *element = Find(c.id, nth);
        ASSERT_NE(nullptr, element);
        Built built;
        const StyleEntry *e = Entry(&built, element, c.property, context);
        std::string where = "element " + std::to_string(c.id) + " #" + std::to_string(c.nth) + " property " +
                            std::to_string(c.property);
        if (c.keyword == 0 && c.number == -1) {
            EXPECT_EQ(nullptr, e) << where;
            continue;
        }
        ASSERT_NE(nullptr, e) << where;
        if (c.keyword == CSS_KW_NO_KEYWORD)
            EXPECT_EQ(c.number, e->number) << where;
        else
            EXPECT_EQ(c.keyword, (int32_t)e->keyword) << where;
    }
    Built underline;
    const StyleEntry *lines = Entry(&underline, Find(WML_U), STYLE_ID_TEXT_DECORATION, context);
    ASSERT_NE(nullptr, lines);
    EXPECT_EQ(1u, lines->bits);   // underline
    // The image border is grey.
    Built border;
    const StyleEntry *colour = Entry(&border, Find(WML_IMG, 0), STYLE_ID_BORDER_RIGHT_COLOR, context);
    ASSERT_NE(nullptr, colour);
    EXPECT_EQ(WML_RULE_GREY, colour->color);
}

}  // namespace
