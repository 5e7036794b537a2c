// The interaction records of a real page's elements: links and labels
// from the viewer, form controls from the test stand-in; what each element
// of a laid-out page got.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/layout/interaction.h"
#include "engine/markup/page_document.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/net_host.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"

namespace {

// The elements cover the ordinary cases and their limits: a tabindex too large for 32 bits, an
// accesskey whose one character takes two bytes in UTF-8, a link without href, a disabled and a
// hidden control, two radios of one name, and a checkbox outside the form.
const char kPage[] =
    "<!doctype html><meta charset=utf-8><body>"
    "<a id=l1 href=\"/x\" accesskey=K tabindex=3>one</a> <a id=l2 href=\"y\" target=side tabindex=-1>two</a> "
    "<a id=anchor name=n>no href</a> <label id=lb for=t accesskey=\"\xC3\xA9\">text</label>"
    "<form id=f><input id=t tabindex=99999999999><input id=h type=hidden><input id=d type=submit disabled>"
    "<button id=b>go</button><select id=s><option>1</select><textarea id=ta></textarea>"
    "<input id=r1 type=radio name=g checked><input id=r2 type=radio name=g></form>"
    "<input id=out type=checkbox checked></body>";

// Each test loads the page anew, so one that checks a radio or resets the form cannot disturb
// another. The helpers build on each other: an id gives an element, the element its record, and
// the record its focus item.
class InteractionStandInsTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        NetHost_Start();
        InteractionStandIns_Install();
        char dir[] = "/tmp/qv_stand_ins_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        folder_ = dir;
        // The temporary stream closes the file at the end of the statement, before the load reads
        // it.
        std::ofstream(folder_ + "/page.html") << kPage;
        ASSERT_TRUE(PageRender_Load(&render_, "file://" + folder_ + "/page.html", PageRenderOptions()))
            << render_.error;
        frame_ = PageRender_Frame(&render_);
    }
    void TearDown() override
    {
        PageRender_Close(&render_);
        InteractionStandIns_Remove();
        NetHost_Stop();
        CommandOutput("rm -rf " + ShellQuote(folder_));
        EngineTest::TearDown();
    }
    void *Element(const char *id) { return InteractionStandIns_ElementById(&frame_->documents.current->tree, id); }
    RecordNode *Record(const char *id) { return InteractionStandIns_RecordOf(Element(id)); }
    // Gives null both for an element without a record and for a record without an item, so a test
    // that expects no item has to check the record itself first.
    FocusItem *Item(const char *id)
    {
        RecordNode *r = Record(id);
        return r ? (FocusItem *)r->focus : nullptr;
    }
    // A zero word reads as "-", which lets a test compare a value that is not set like any other
    // text.
    std::string AtomText(intptr_t word)
    {
        Atom atom = (Atom)word;
        return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : "-";
    }
    LayoutView *Layout() { return &frame_->viewport.layout; }
    PageView *View() { return &frame_->page_view; }

    PageRender render_;
    DocumentFrame *frame_ = nullptr;
    std::string folder_;
};

TEST_F(InteractionStandInsTest, ItemsTakeTheirUseShortcutKeyAndTabIndex)
{
    // A tabindex of -1 leaves l2 focusable, while the disabled d keeps its control and pressable
    // flags and loses the focusable one. The hidden h has a record but no item. The tabindex of t,
    // 99999999999, does not fit and is held at the largest 32-bit value.
    struct Case {
        const char *id;
        bool item;
        uint32_t flags;        // of FI_FOCUSABLE | FI_LINK | FI_CONTROL | FI_PRESSABLE
        int32_t shortcut_key;
        int32_t tab_index;
    } cases[] = {
        {"l1", true, FI_FOCUSABLE | FI_LINK, 'K', 3},
        {"l2", true, FI_FOCUSABLE | FI_LINK, 0, -1},
        {"anchor", true, 0, 0, 0},   // every A gets an item; without href it is no stop
        {"lb", true, 0, 0, 0},       // a two-byte accesskey gives no shortcut
        {"t", true, FI_FOCUSABLE | FI_CONTROL, 0, INT32_MAX},
        {"h", false, 0, 0, 0},
        {"d", true, FI_CONTROL | FI_PRESSABLE, 0, 0},
        {"b", true, FI_FOCUSABLE | FI_CONTROL | FI_PRESSABLE, 0, 0},
        {"s", true, FI_FOCUSABLE | FI_CONTROL, 0, 0},
        {"ta", true, FI_FOCUSABLE | FI_CONTROL, 0, 0},
        {"out", true, FI_FOCUSABLE | FI_CONTROL | FI_PRESSABLE, 0, 0},
    };
    // Limits the comparison to these four flags; any other bit set in an item is ignored.
    const uint32_t kUse = FI_FOCUSABLE | FI_LINK | FI_CONTROL | FI_PRESSABLE;
    for (const Case &c : cases) {
        // Without this, an element that got no record at all would pass for one that rightly has
        // no item.
        ASSERT_NE(nullptr, Record(c.id)) << c.id;
        FocusItem *item = Item(c.id);
        ASSERT_EQ(c.item, item != nullptr) << c.id;
        if (!item)
            continue;
        EXPECT_EQ(Element(c.id), item->element) << c.id;
        EXPECT_EQ(c.flags, item->flags & kUse) << c.id;
        EXPECT_EQ(c.shortcut_key, item->shortcut_key) << c.id;
        EXPECT_EQ(c.tab_index, item->tab_index) << c.id;
    }
}

TEST_F(InteractionStandInsTest, LinksAndLabelsGetTheirRecords)
{
    NodeData *link = NodeData_Find(View(), Item("l1"), 0, NODE_DATA_LINK);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(EVENT_DOM_ACTIVATE, link->key);
    // "/x" is resolved from the root of the file address and so loses the folder; "y" below takes
    // the place of page.html within it. The second value is the link's target, not set for l1 and
    // "side" for l2.
    EXPECT_EQ("file:///x", AtomText(link->value));
    EXPECT_EQ("-", AtomText(link->value2));
    link = NodeData_Find(View(), Item("l2"), 0, NODE_DATA_LINK);
    ASSERT_NE(nullptr, link);
    EXPECT_EQ("file://" + folder_ + "/y", AtomText(link->value));
    EXPECT_EQ("side", AtomText(link->value2));
    NodeData *label = NodeData_Find(View(), Item("lb"), 0, NODE_DATA_LABEL);
    ASSERT_NE(nullptr, label);
    EXPECT_EQ("t", AtomText(label->value));
    // The label's record holds just the id from its for attribute; Label_Target goes from that to
    // the record of the element.
    EXPECT_EQ(Record("t"), Label_Target(Layout(), Item("lb")));
}

TEST_F(InteractionStandInsTest, ControlsBelongToTheirFormsWithKindsAndStates)
{
    struct Case {
        const char *id;
        int32_t kind;
        bool in_form, disabled, checked;
    } cases[] = {
        {"t", CONTROL_TEXT, true, false, false},     {"h", CONTROL_HIDDEN, true, false, false},
        {"d", CONTROL_SUBMIT, true, true, false},    {"b", CONTROL_SUBMIT, true, false, false},
        {"s", CONTROL_SELECT, true, false, false},   {"ta", CONTROL_TEXT_AREA, true, false, false},
        {"r1", CONTROL_RADIO, true, false, true},    {"r2", CONTROL_RADIO, true, false, false},
        {"out", CONTROL_CHECKBOX, false, false, true},
    };
    // Keeps the first form found, so that each later control in a form can be compared with it;
    // that is how the test shows that they share one form.
    void *form = nullptr;
    for (const Case &c : cases) {
        FormControl *control = InteractionStandIns_ControlOf(Element(c.id));
        ASSERT_NE(nullptr, control) << c.id;
        EXPECT_EQ(control, Layout()->ops->control_of(Layout(), Element(c.id))) << c.id;
        EXPECT_EQ(c.kind, control->kind) << c.id;
        EXPECT_EQ(c.disabled, (control->flags & CONTROL_DISABLED) != 0) << c.id;
        EXPECT_EQ(c.checked, (control->flags & CONTROL_CHECKED) != 0) << c.id;
        EXPECT_EQ(Record(c.id), InteractionLater.control_record(Layout(), control)) << c.id;
        void *its_form = InteractionLater.form_of(Layout(), control);
        EXPECT_EQ(c.in_form, its_form != nullptr) << c.id;
        if (its_form && !form)
            form = its_form;
        if (its_form)
            EXPECT_EQ(form, its_form) << c.id;
    }
    ASSERT_NE(nullptr, form);
    EXPECT_EQ(Record("f"), InteractionLater.form_record(Layout(), form));
    // The table has nine controls, and "out" stands outside the form, which leaves eight. Valid
    // indexes are 0 to 7, so index 8 gives null rather than a control.
    ASSERT_EQ(8, InteractionLater.form_control_count(Layout(), form));
    EXPECT_EQ(InteractionStandIns_ControlOf(Element("t")), InteractionLater.form_control(Layout(), form, 0));
    EXPECT_EQ(nullptr, InteractionLater.form_control(Layout(), form, 8));
    EXPECT_EQ(InteractionStandIns_ControlOf(Element("b")), InteractionLater.button_control(Layout(), Record("b")));
    // d is of the same kind as b, CONTROL_SUBMIT, but it is an input and not a button element, and
    // gets no control from this call.
    EXPECT_EQ(nullptr, InteractionLater.button_control(Layout(), Record("d")));
    // A radio checked unchecks the others of its name in its form.
    InteractionLater.check_radio(Layout(), InteractionStandIns_ControlOf(Element("r2")));
    EXPECT_FALSE(InteractionStandIns_ControlOf(Element("r1"))->flags & CONTROL_CHECKED);
    EXPECT_TRUE(InteractionStandIns_ControlOf(Element("r2"))->flags & CONTROL_CHECKED);
    // Submitting and resetting are logged; a reset restores the checked states.
    InteractionLater.submit_form(Layout(), form, InteractionStandIns_ControlOf(Element("b")), 0, 0, 0);
    // A null control is logged as "-". The pair 3,4 appears in the log for this call, which passes
    // 1 before it, while the call above passes 0 and logs no pair.
    InteractionLater.submit_form(Layout(), form, nullptr, 1, 3, 4);
    InteractionLater.reset_form(Layout(), form);
    EXPECT_EQ((std::vector<std::string>{"submit f b", "submit f - 3,4", "reset f"}), InteractionStandIns_TakeLog());
    // r1 carries the checked attribute in the page, so the reset undoes what check_radio did to
    // both radios.
    EXPECT_TRUE(InteractionStandIns_ControlOf(Element("r1"))->flags & CONTROL_CHECKED);
    EXPECT_FALSE(InteractionStandIns_ControlOf(Element("r2"))->flags & CONTROL_CHECKED);
}

}  // namespace
