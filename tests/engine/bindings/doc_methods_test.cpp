// doc_methods_test.cpp: the focus and interaction methods (focus, blur,
// select, hasFocus, getBoxObjectFor), the feature tests, toString and
// valueOf of nodes and collections, and the rows without effect, called
// from scripts of a loaded page.
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/focus.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/viewer/script_jobs.h"

#include "page_realm_fixture.h"

namespace {

// Loads one small page for each test, publishes its elements as script globals and compares the
// text of evaluated expressions with expected strings. LoadPage has to come first, because the
// expressions given to Eval name those globals and the frame checks read the loaded page. The
// focus tests look beyond the script's answer at the top frame's focus_element, and two of them
// also call the binding functions directly under a script job they set up themselves. Tests that
// change the window's focus frame, an event, a job's context or the binding's flags put them back
// at the end of their bodies.
const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<p id=p>text</p><a id=l href=\"next.html?q=1#top\">link</a> <a id=bare>bare</a>"
    "<map name=m><area id=ar href=\"/abs/area.html\" shape=rect coords=\"0,0,1,1\"></map>"
    "<form><input id=t type=text value=abc><input id=c type=checkbox><button id=b>go</button>"
    "<textarea id=ta>xy</textarea></form>"
    "<table id=tb><tr><td>1</td></tr></table>"
    "<iframe id=f src=\"inner.html\"></iframe>"
    "</body></html>";
// The document of the iframe f. It gives the top frame its one child frame, which the hasFocus
// test needs.
const char kInner[] = "<!DOCTYPE html><html><body><p id=in>inner</p><script>var inner = 1;</script></body></html>";

class DocMethodsTest : public PageRealmTest {
protected:
    // A failed ASSERT_NE returns from this method, not from the test that called it, so ids listed
    // after a failing one get no global.
    void LoadPage()
    {
        // Written before the load, because the iframe asks for inner.html by a relative address
        // while the page loads.
        WriteFile("inner.html", kInner);
        Load(kPage);
        // The ids become global names as they stand. An element with the id r could not be used
        // this way, since Eval stores its result in the global r.
        for (const char *id : {"p", "l", "bare", "ar", "t", "c", "b", "ta", "tb", "f"}) {
            int32_t obj = ById(id);
            ASSERT_NE(obj, 0) << id;
            PutGlobal(id, Script_ObjectValue(engine_, obj));
        }
        PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    }
    // The value of an expression as text ("threw NAME" when it threw).
    std::string Eval(const std::string &expression)
    {
        // String() makes any result comparable as text, so a method that returns nothing gives
        // "undefined". The text is pasted in as an argument, so it has to be a single expression:
        // with a comma at its top level, String would convert just the first part.
        std::string outcome =
            RunScript("try { r = String(" + expression + "); } catch (e) { r = 'threw ' + e.name; }");
        // A script that did not run through may have left r as the previous evaluation set it. The
        // outcome is returned instead, so the comparison fails and shows the reason.
        if (!outcome.empty())
            return outcome;
        return PropertyText(Global(), "r");
    }
    DocumentFrame *Top() { return PageRender_Frame(page_.get()); }
    // What the frame's focus holds for an element: its record's focus item.
    void *ItemById(const char *id)
    {
        // The element must exist, as its node is read unchecked, but it may lack a layout record.
        // The answer is then null, the same value focus_element has while nothing is focused.
        auto *record = (RecordNode *)((ElementNode *)NodeById(id))->layout;
        return record ? record->focus : nullptr;
    }
    std::string PageUrl(const std::string &name) { return "file://" + folder_ + "/" + name; }
};

struct EvalCase {
    const char *expression;
    const char *expected;
};

TEST_F(DocMethodsTest, FeatureTable)
{
    LoadPage();
    // The rows fix how names and versions are compared. Names ignore case, so 'hTmL' passes, while
    // versions must match exactly: '2.0 ' with a trailing space and the number 2 both fail. A null
    // version passes for html and stylesheets but not for XPath or Range, and an undefined or
    // omitted version is refused even for Events.
    const EvalCase cases[] = {
        {"p.isSupported('html', null)", "true"},
        {"p.isSupported('hTmL', '1.0')", "true"},
        {"p.isSupported('HTML', '2.0')", "true"},
        {"p.isSupported('HTML', '3.0')", "false"},
        {"p.isSupported('Core', '1.0')", "false"},
        {"p.isSupported('core', '2.0')", "true"},
        {"p.isSupported('Core', '')", "true"},
        {"p.isSupported('XPath', '')", "false"},
        {"p.isSupported('XPath', null)", "false"},
        {"p.isSupported('MouseEvents', '2.0')", "true"},
        {"p.isSupported('Events', '2.0 ')", "false"},
        {"p.isSupported('Events', 2)", "false"},
        {"p.isSupported('Events', undefined)", "false"},
        {"p.isSupported('Events')", "false"},
        {"p.isSupported()", "false"},
        {"p.isSupported('Nope', null)", "false"},
        {"p.isSupported('LS-Async', '')", "false"},
        {"p.isSupported('Views', '2.0')", "true"},
        {"p.isSupported('HTML', '1.0')", "true"},
        {"p.isSupported('stylesheets', null)", "true"},
        {"p.isSupported('Range', null)", "false"},
        {"doc.isSupported('CSS2', '2.0')", "true"},
    };
    // Eval returns a std::string, so the comparison is by content although the expected value is a
    // plain pointer. EXPECT lets the remaining rows run after a failure, and the printed
    // expression tells which row it was.
    for (const EvalCase &c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(DocMethodsTest, ToStringAndValueOf)
{
    LoadPage();
    // Kept in a named string because the table stores its c_str() pointers, which must stay valid
    // until the loop has ended.
    const std::string link = PageUrl("next.html?q=1#top");
    // Links answer with their resolved address, other nodes with their interface name. The
    // relative next.html is placed in the page's folder and keeps its query and fragment, while
    // /abs/area.html starts at the root and drops the folder.
    const EvalCase cases[] = {
        {"l.toString()", link.c_str()},
        {"l.valueOf()", link.c_str()},
        {"'' + l", link.c_str()},
        {"bare.toString()", ""},
        {"ar.toString()", "file:///abs/area.html"},
        {"p.toString()", "[object HTMLParagraphElement]"},
        {"p.valueOf()", "[object HTMLParagraphElement]"},
        {"t.toString()", "[object HTMLInputElement]"},
        {"doc.toString()", "[object HTMLDocument]"},
        
    };
    for (const EvalCase &c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
    // A collection: an element's attribute map.
    PutGlobal("attrs", Script_ObjectValue(engine_, Keep(DomAttrMap_OfElement(ctx_, ById("p")))));
    EXPECT_EQ(Eval("attrs.toString()"), "[object NamedNodeMap]");
    EXPECT_EQ(Eval("attrs.valueOf()"), "[object NamedNodeMap]");
}

TEST_F(DocMethodsTest, RowsWithoutEffect)
{
    LoadPage();
    const char *rows[] = {
        "doc.clear()", "tb.createCaption()", 
        "doc.createEntityReference('amp')", "doc.createProcessingInstruction('x', 'y')", "tb.createTFoot()",
        "tb.createTHead()", "tb.deleteCaption()", "tb.deleteRow(0)", "tb.deleteTFoot()", "tb.deleteTHead()",
        "p.getAdjacentText('beforeBegin')", "p.replaceAdjacentText('beforeBegin', 'x')",
    };
    // Taken before the calls, so that a row with an effect shows as a difference: deleteRow(0),
    // for instance, would remove the table's one row.
    std::string before = Outer(NodeById("tb"));
    for (const char *row : rows)
        EXPECT_EQ(Eval(row), "undefined") << row;
    EXPECT_EQ(Outer(NodeById("tb")), before);
}

// hasFocus follows the window's focus frame: true for the frame's own
// document and for every ancestor's.
TEST_F(DocMethodsTest, HasFocusFollowsTheFocusFrame)
{
    LoadPage();
    DocumentFrame *top = Top(), *inner = top->first_child;
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(top->window, nullptr);
    // The record of the inner frame is what the wrap call below needs to make a script object for
    // that frame's document root. The object is made in ctx_, so the same script can question both
    // documents.
    int32_t inner_record = DomBind_FindRecord(Binding(), inner);
    ASSERT_NE(inner_record, 0);
    int32_t inner_document = Keep(DomBind_WrapDocumentNode(Binding(), ctx_, inner_record,
                                                           inner->documents.current->tree.heap.root,
                                                           WRAP_KEY_DOCUMENT, IFACE_NONE, nullptr));
    // Released after the wrap call, which takes the record as an argument.
    DomBind_ReleaseRecord(Binding(), inner_record, -1);
    PutGlobal("inner_doc", Script_ObjectValue(engine_, inner_document));
    BrowserWindow *window = top->window;
    DocumentFrame *saved = window->focus_frame;
    // With the focus on top, inner_doc answers false, because a child does not share its parent's
    // focus. With the focus on inner both answer true, as top is its ancestor. A null focus frame
    // makes both false.
    struct Case {
        DocumentFrame *focus;
        const char *top, *inner;
    } cases[] = {
        {top, "true", "false"},
        {inner, "true", "true"},
        {nullptr, "false", "false"},
    };
    for (const Case &c : cases) {
        window->focus_frame = c.focus;
        EXPECT_EQ(Eval("doc.hasFocus()"), c.top);
        EXPECT_EQ(Eval("inner_doc.hasFocus()"), c.inner);
    }
    window->focus_frame = saved;
}

// focus and blur move the window's focus for the elements that take it,
// and do nothing on others.
TEST_F(DocMethodsTest, FocusAndBlurMoveTheFocus)
{
    LoadPage();
    DocumentFrame *top = Top();
    ASSERT_NE(top->window, nullptr);
    struct Case {
        const char *id;
        bool takes;
    } cases[] = {
        {"l", true}, {"b", true}, {"c", true}, {"ar", true}, {"p", false}, {"tb", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
        // Without a clear start, focus left by the previous row could be mistaken for the effect
        // of this one, or make a row that takes no focus fail.
        ASSERT_EQ(top->focus_element, nullptr);
        EXPECT_EQ(Eval(std::string(c.id) + ".focus()"), "undefined");
        // For l this expects the link's own focus item. For p the call still returns undefined and
        // the focus stays null.
        EXPECT_EQ(top->focus_element, c.takes ? ItemById(c.id) : nullptr);
        // An element that did not take the focus has none to lose, so the blur steps would show
        // nothing.
        if (!c.takes)
            continue;
        // Blur gives up the focus just for the element it is called on: p.blur() leaves the focus
        // where it is, and the element's own blur then clears it.
        EXPECT_EQ(Eval("p.blur()"), "undefined") << "another element's blur";
        EXPECT_EQ(top->focus_element, ItemById(c.id));
        EXPECT_EQ(Eval(std::string(c.id) + ".blur()"), "undefined");
        EXPECT_EQ(top->focus_element, nullptr);
    }
    // A text input takes the focus through the editing path.
    EXPECT_EQ(Eval("t.focus()"), "undefined");
    EXPECT_EQ(top->focus_element, ItemById("t"));
    EXPECT_EQ(Eval("t.blur()"), "undefined");
    EXPECT_EQ(top->focus_element, nullptr);
}

// A focus or blur handler cannot move the focus on: while the page view
// delivers a focus or blur event from a script job of the calling
// context, focus, blur and select do nothing; under other events they act.
TEST_F(DocMethodsTest, NoFocusChangeWhileFocusOrBlurIsDelivered)
{
    LoadPage();
    DocumentFrame *top = Top();
    ASSERT_NE(top->window, nullptr);
    PageView *view = &top->page_view;
    // This context's job under a queued event of the type asked.
    void *holder = ScriptJob_NewHolder(view, nullptr);
    ASSERT_NE(holder, nullptr);
    ScriptJobRecord *job = ScriptJob_Add(view, holder, nullptr, SCRIPT_JOB_CONTEXT);
    ASSERT_NE(job, nullptr);
    // The holder is read as a queued event, and its event is the one the job runs under. Changing
    // this event's type therefore changes what is being delivered, with no need to dispatch
    // anything.
    PageEvent *event = &((QueuedEvent *)holder)->event;
    const PageEventType *own_type = event->type;
    // Ties the job to the context handed to the methods below, so their calls count as coming from
    // a handler of this event.
    job->head.script_context = ctx_;
    int32_t l = ById("l"), b = ById("b");
    struct Case {
        int32_t type;
        bool acts;
    } cases[] = {{EVENT_FOCUS, false}, {EVENT_BLUR, false}, {EVENT_CLICK, true}, {EVENT_LOAD, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        event->type = &PageEventTypeTable[c.type];
        (void)Frame_FocusElement(top->window, top, ItemById("l"), 0, 0, FOCUS_SCROLL);
        // The starting focus is set through the frame and not through the binding, so it takes
        // hold in the rows where the binding's methods do nothing.
        ASSERT_EQ(top->focus_element, ItemById("l"));
        DomBind_FocusMethod(ctx_, b, 0, nullptr);
        EXPECT_EQ(top->focus_element, c.acts ? ItemById("b") : ItemById("l")) << "focus";
        (void)Frame_FocusElement(top->window, top, ItemById("l"), 0, 0, FOCUS_SCROLL);
        // The focus was put back on l just before this. In the rows that act it had moved to b,
        // and l.blur() would have had nothing to take away.
        DomBind_BlurMethod(ctx_, l, 0, nullptr);
        EXPECT_EQ(top->focus_element, c.acts ? nullptr : ItemById("l")) << "blur";
        EXPECT_EQ(TakeException(), "");
    }
    // The job is not taken off the view here, so its event gets its own type back and its link to
    // ctx_ is cut before the test ends.
    event->type = own_type;
    job->head.script_context = nullptr;
    (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
}

// select gives a text control the select-all command, which focuses it
// for editing; other controls and elements are left alone, and so is
// every control while a blur, or a focus of another element, is delivered.
TEST_F(DocMethodsTest, SelectSendsTheCommandToTextControls)
{
    LoadPage();
    DocumentFrame *top = Top();
    ASSERT_NE(top->window, nullptr);
    // The checkbox has a select method that leaves the focus alone, hence "undefined" without
    // focus. On the button, paragraph and link the call itself throws, and Eval reports the
    // exception's name.
    struct Plain {
        const char *id;
        bool focused;
        const char *result;   // elements other than inputs and text areas have no select
    } plain[] = {
        {"t", true, "undefined"},           {"ta", true, "undefined"},         {"c", false, "undefined"},
        {"b", false, "threw TypeError"}, {"p", false, "threw TypeError"}, {"l", false, "threw TypeError"},
    };
    for (const Plain &c : plain) {
        SCOPED_TRACE(c.id);
        (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
        EXPECT_EQ(Eval(std::string(c.id) + ".select()"), c.result);
        EXPECT_EQ(top->focus_element, c.focused ? ItemById(c.id) : nullptr);
    }
    PageView *view = &top->page_view;
    void *holder = ScriptJob_NewHolder(view, nullptr);
    ASSERT_NE(holder, nullptr);
    ScriptJobRecord *job = ScriptJob_Add(view, holder, nullptr, SCRIPT_JOB_CONTEXT);
    ASSERT_NE(job, nullptr);
    PageEvent *event = &((QueuedEvent *)holder)->event;
    const PageEventType *own_type = event->type;
    // The target is saved as well as the type, because here the answer also depends on which
    // element the event is for.
    RecordNode *own_target = event->target;
    job->head.script_context = ctx_;
    int32_t t = ById("t");
    // Event targets are layout records, not element nodes, so both text controls are looked up as
    // such.
    RecordNode *t_box = (RecordNode *)((ElementNode *)NodeById("t"))->layout;
    RecordNode *ta_box = (RecordNode *)((ElementNode *)NodeById("ta"))->layout;
    // Every row calls t.select(). A blur of t stops it, and so does a focus of ta, but the focus
    // of t itself does not, so a control's own focus handler can select its text. A click on ta
    // has no bearing on it.
    struct Delivered {
        int32_t type;
        RecordNode *target;
        bool acts;
    } delivered[] = {
        {EVENT_BLUR, t_box, false}, {EVENT_FOCUS, ta_box, false}, {EVENT_FOCUS, t_box, true},
        {EVENT_CLICK, ta_box, true},
    };
    for (const Delivered &c : delivered) {
        // Two rows share the focus event, so the label adds the target to tell them apart.
        SCOPED_TRACE(std::to_string(c.type) + (c.target == t_box ? " t" : " ta"));
        event->type = &PageEventTypeTable[c.type];
        event->target = c.target;
        (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
        DomBind_SelectMethod(ctx_, t, 0, nullptr);
        EXPECT_EQ(top->focus_element, c.acts ? ItemById("t") : nullptr);
        EXPECT_EQ(TakeException(), "");
    }
    event->type = own_type;
    event->target = own_target;
    job->head.script_context = nullptr;
    (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
}

// A text control focused by a script opens its editor with a click when
// the focus change ran no activation; with the binding's focus flag it is
// focused like other elements, without one.
TEST_F(DocMethodsTest, TextControlsTakeTheEditingPathUnlessTheFocusFlagIsSet)
{
    LoadPage();
    DocumentFrame *top = Top();
    ASSERT_NE(top->window, nullptr);
    PageView *view = &top->page_view;
    // Counts the clicks waiting in the view's event queue for an element, matched by its layout
    // record. A view without a queue gives 0. The type is tested for null before its id is read,
    // and the comparison adds 0 or 1.
    auto clicks_on = [&](const char *id) {
        RecordNode *box = (RecordNode *)((ElementNode *)NodeById(id))->layout;
        int64_t n = 0;
        for (void *e = view->page_events ? PageList_First(view, view->page_events) : nullptr; e;
             e = PageList_Next(view, e)) {
            const PageEvent &event = ((QueuedEvent *)e)->event;
            n += event.type && event.type->id == EVENT_CLICK && event.target == box;
        }
        return n;
    };
    DomBinding *binding = Binding();
    uint32_t saved = binding->flags;
    struct Case {
        const char *id;
        bool flag;
        int64_t clicks;
    } cases[] = {{"t", false, 1}, {"ta", false, 1}, {"t", true, 0}, {"ta", true, 0}, {"b", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.flag ? " flag" : ""));
        // The bit is set or cleared in every row, so the result does not depend on how the binding
        // started. Its other flags stay as saved.
        binding->flags = c.flag ? (saved | BINDING_FOCUS) : (saved & ~BINDING_FOCUS);
        (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
        // The difference is compared, not the count, because clicks from earlier rows may still be
        // queued. If the first t row left one, the row of t with the flag starts at 1 and must end
        // at 1, a difference of 0.
        int64_t before = clicks_on(c.id);
        EXPECT_EQ(Eval(std::string(c.id) + ".focus()"), "undefined");
        EXPECT_EQ(top->focus_element, ItemById(c.id));
        EXPECT_EQ(clicks_on(c.id) - before, c.clicks);
    }
    binding->flags = saved;
    (void)Frame_FocusElement(top->window, top, nullptr, 0, 0, 0);
}

TEST_F(DocMethodsTest, GetBoxObjectForChecksItsArgument)
{
    LoadPage();
    // No argument, a number, a plain object, the document and a text node are refused with a
    // TypeError, while the element p is accepted. The for-in row fixes the names, number types and
    // order of the box's enumerable properties, so adding or reordering one changes the expected
    // text. The last row shows that two calls for the same element give two distinct objects.
    const EvalCase cases[] = {
        {"doc.getBoxObjectFor()", "threw TypeError"},
        {"doc.getBoxObjectFor(1)", "threw TypeError"},
        {"doc.getBoxObjectFor({})", "threw TypeError"},
        {"doc.getBoxObjectFor(doc)", "threw TypeError"},
        {"doc.getBoxObjectFor(p.firstChild)", "threw TypeError"},
        {"typeof doc.getBoxObjectFor(p)", "object"},
        {"(function (b) { var s = []; for (var k in b) s.push(k + ':' + typeof b[k]); return s.join(); })"
         "(doc.getBoxObjectFor(p))",
         "x:number,y:number,screenX:number,screenY:number,width:number,height:number"},
        {"doc.getBoxObjectFor(p) === doc.getBoxObjectFor(p)", "false"},
    };
    for (const EvalCase &c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

}  // namespace
