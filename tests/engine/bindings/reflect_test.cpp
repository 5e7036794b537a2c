// reflect_test.cpp: reflected properties on a loaded page: what a read
// gives for the attribute as written in the markup, what a write leaves in
// the tree as the serialiser writes it (and so as layout and saving see
// it), the document's colours through its body, and the select's index.
#include "reflect_fixture.h"

#include "support/http_fetch.h"
#include "support/page_edits.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

#include "engine/core/engine_context.h"
#include "engine/core/engine_steps.h"
#include "engine/layout/element_geometry.h"
#include "engine/viewer/form_controls.h"

namespace {

// Each element sets up one kind of read: cell d carries no attributes, so it shows what absence
// gives, i1 has its sizes as attributes while i2 has them only in its style, and body leaves out
// vlink and alink. The script in the head is needed too, because Load asserts that the page has a
// script instance.
const char kPage[] =
    "<html><head><base id=base href=\"http://example.com/base/\"><base id=base2 href=\"rel/\">"
    "<script id=s>var started = 1;</script></head>"
    "<body id=body bgcolor=red link=Blue text=\"#00ff00\">"
    "<table id=t cellpadding=3 border=2><tr><td id=c valign=top colspan=\"3px\">x</td><td id=d>y</td></tr></table>"
    "<a id=a href=\"x/y.html\" accesskey=k title=\"T\">a</a>"
    "<img id=i1 src=\"pic.png\" width=120 height=\"50%\" hspace=\"7px\">"
    "<img id=i2 style=\"display:block;width:33px;height:17px;border:0\">"
    "<input id=in disabled=false type=checkbox><label id=l for=in>l</label>"
    "<table id=rules rules=groups frame=void><tr><td id=e valign=Middle>z</td></tr></table>"
    "<select id=sel><option>a<option selected>b<option>c</select>"
    "</body></html>";

// Adds nothing to the fixture but the suite's name. Each test runs on a new object with its own
// temporary folder, so no page, context or wrapper carries over from one test to the next.
class ReflectTest : public ReflectPageTest {};

// How long the page's steps may take to lay a change out (a bound, not a wait).
constexpr int kLayoutTimeoutMs = 60000;

// One row of the read table; the id and property also name the row in a failure message.
struct ReadCase {
    const char *id;          // element id, "#document" the document
    const char *property;
    const char *expected;    // Get's text; "@doc/" stands for the document folder's URL
};

// Each row finds the property's accessor by the wrapper's interface and calls it as a read.
// Nothing is written, so the rows don't depend on their order.
TEST_F(ReflectTest, ReadsGiveWhatTheMarkupHolds)
{
    // An ASSERT inside Load returns only from Load. The macro stops the test as well, before a
    // null ctx could be used by the reads below.
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    // The folder's name is made anew by mkdtemp for each test, so an expected URL below it can't
    // be a literal in the table.
    const std::string folder_url = "file://" + folder + "/";
    const ReadCase cases[] = {
        {"c", "vAlign", "s:Top"},                 // capitalised, the attribute keeps top
        {"e", "vAlign", "s:Middle"},
        {"rules", "rules", "s:Groups"},
        {"rules", "frame", "s:Void"},
        {"c", "colSpan", "n:3"},                  // the leading digits
        {"d", "colSpan", "n:0"},                  // absent
        {"d", "rowSpan", "n:0"},
        {"t", "cellPadding", "s:3"},
        {"t", "border", "s:2"},
        {"t", "bgColor", "s:#000000"},            // absent: black
        {"body", "bgColor", "s:#ff0000"},         // a colour name
        {"a", "href", "s:http://example.com/base/x/y.html"},   // against the document's base
        {"base2", "href", "@doc/rel/"},           // a base element's against the document's URL
        {"a", "accessKey", "s:k"},
        {"a", "title", "s:T"},
        {"a", "lang", "s:"},
        {"a", "tabIndex", "n:0"},
        {"i1", "src", "s:http://example.com/base/pic.png"},
        {"i1", "width", "n:120"},
        {"i1", "height", "n:0"},                  // a percentage
        {"i1", "hspace", "n:7"},
        {"i2", "hspace", "n:0"},
        {"i2", "width", "n:33"},                  // no attribute: the laid-out box
        {"i2", "height", "n:17"},
        {"in", "disabled", "b:true"},             // present, whatever its value
        {"in", "readOnly", "b:false"},
        {"l", "htmlFor", "s:in"},
        {"s", "htmlFor", "s:"},                   // a script's reads empty
        {"s", "event", "s:"},
        {"#document", "bgColor", "s:#ff0000"},    // the body's
        {"#document", "fgColor", "s:#00ff00"},
        {"#document", "linkColor", "s:Blue"},     // as written, not a colour
        {"#document", "vlinkColor", "s:"},
        {"#document", "doctype", "declined"},     // always undefined
        {"t", "className", "s:"},
        {"a", "id", "s:a"},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(std::string(c.id) + "." + c.property);
        // The document has no id to look up, so it is wrapped from the tree's root. ById gives 0
        // for an unknown id, and the assertion below catches that.
        int32_t obj = std::string(c.id) == "#document" ? DocumentObject() : ById(c.id);
        ASSERT_NE(0, obj);
        std::string expected = c.expected;
        if (expected.rfind("@doc/", 0) == 0)
            expected = "s:" + folder_url + expected.substr(5);
        EXPECT_EQ(expected, Get(obj, c.property));
    }
}

// The attribute and the wrapper stay the same throughout; only the realm's option changes between
// the two reads, so the accessor has to consult it at each read and not when the object is
// wrapped.
TEST_F(ReflectTest, BorderReadsANumberInTheCompatibilityMode)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    int32_t table = ById("t");
    EXPECT_EQ("s:2", Get(table, "border"));
    SetCompat(true);
    EXPECT_EQ("n:2", Get(table, "border"));
}

// One write and its two checks: what the property reads afterwards, and what the element's start
// tag holds. The two can differ, as the property may normalise what the tree keeps as written.
struct WriteCase {
    const char *id;
    const char *property;
    const char *value;           // written as a string
    const char *read_back;       // Get's text afterwards
    const char *in_tag;          // what the element's start tag then holds ("" nothing checked)
    const char *not_in_tag;      // what it no longer holds
};

// All rows share one loaded page, so their writes add up: by the time c.vAlign is written, the
// same tag already holds colspan="2". A new row's strings must hold for the tag as the earlier
// rows left it.
TEST_F(ReflectTest, WritesReachTheTree)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    const WriteCase cases[] = {
        // Named attributes: the tree's attribute, whatever the case of its name.
        {"c", "colSpan", "2", "n:2", "colspan=\"2\"", "3px"},
        {"t", "cellPadding", "7", "s:7", "cellpadding=\"7\"", "cellpadding=\"3\""},
        {"a", "title", "new", "s:new", "title=\"new\"", "title=\"T\""},
        {"a", "lang", "ja", "s:ja", "lang=\"ja\"", ""},
        {"a", "tabIndex", "4", "n:4", "tabindex=\"4\"", ""},
        {"a", "accessKey", "z", "s:z", "accesskey=\"z\"", "accesskey=\"k\""},
        {"c", "vAlign", "bottom", "s:Bottom", "valign=\"bottom\"", "top"},
        // String, colour, URL and integer attributes.
        {"t", "className", "wide", "s:wide", "class=\"wide\"", ""},
        {"d", "bgColor", "#0000FF", "s:#0000ff", "bgcolor=\"#0000FF\"", ""},
        {"a", "href", "z.html", "s:http://example.com/base/z.html", "href=\"z.html\"", "x/y.html"},
        {"i1", "hspace", "12", "n:12", "hspace=\"12\"", "7px"},
        // A boolean written as the string false is true.
        {"in", "readOnly", "false", "b:true", "readonly", ""},
    };
    for (const WriteCase &c : cases) {
        SCOPED_TRACE(std::string(c.id) + "." + c.property + " = " + c.value);
        int32_t obj = ById(c.id);
        ASSERT_NE(0, obj);
        // Every value goes in as a string, even for number properties: "2" written to colSpan
        // reads back as the number 2. An answer of 1 means the accessor took the write; -1 would
        // mean there was no such member.
        EXPECT_EQ(1, Set(obj, c.property, c.value));
        // For vAlign, "bottom" reads back as "Bottom" while the tag keeps valign="bottom"; for
        // bgColor, "#0000FF" reads back in small letters while the tag keeps the capitals.
        EXPECT_EQ(c.read_back, Get(obj, c.property));
        // StartTag cuts at the first '>', so text and child elements can't satisfy or spoil the
        // searches. The values in the table hold no '>' themselves.
        std::string tag = StartTag(Element(c.id));
        if (*c.in_tag)
            EXPECT_NE(std::string::npos, tag.find(c.in_tag)) << tag;
        // The guard is needed: an empty string is found at position 0 of any tag, so a row with
        // nothing to exclude would otherwise fail.
        if (*c.not_in_tag)
            EXPECT_EQ(std::string::npos, tag.find(c.not_in_tag)) << tag;
    }
}

// The input starts with disabled=false in the markup, which reads true because presence alone
// counts. Writing false must therefore take the attribute away; storing the text "false" would
// leave it reading true.
TEST_F(ReflectTest, BooleanFalseRemovesTheAttributeAndTrueWritesItEmpty)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    int32_t input = ById("in");
    // SetValue passes a real script boolean. Set would pass a string, and the string "false"
    // counts as true, as the readOnly row of the write table shows.
    EXPECT_EQ(1, SetValue(input, "disabled", Script_Bool(0)));
    EXPECT_EQ("b:false", Get(input, "disabled"));
    EXPECT_EQ(std::string::npos, StartTag(Element("in")).find("disabled"));
    EXPECT_EQ(1, SetValue(input, "disabled", Script_Bool(1)));
    EXPECT_EQ("b:true", Get(input, "disabled"));
    EXPECT_NE(std::string::npos, StartTag(Element("in")).find("disabled")) << StartTag(Element("in"));
}

// The write goes to the document object but the check is on the body's tag. The name is stored as
// given, bgcolor="blue", and turned into #0000ff only when read.
TEST_F(ReflectTest, DocumentColoursWriteTheBody)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    int32_t document = DocumentObject();
    EXPECT_EQ(1, Set(document, "bgColor", "blue"));
    EXPECT_EQ("s:#0000ff", Get(document, "bgColor"));
    EXPECT_NE(std::string::npos, StartTag(Element("body")).find("bgcolor=\"blue\""));
    // The body has no alink in the markup, so this write has to create the attribute; its capital
    // letter is kept.
    EXPECT_EQ(1, Set(document, "alinkColor", "Lime"));
    EXPECT_NE(std::string::npos, StartTag(Element("body")).find("alink=\"Lime\""));
}

// With a frameset in place of a body the colour properties still exist, so the reads say
// "declined" and not "no member", and the writes answer 0 and not -1.
TEST_F(ReflectTest, ADocumentWithoutBodyDeclinesItsColours)
{
    // Written before Load, since the page's frames name this file. Both frames use the same one.
    std::ofstream(folder + "/f.html") << "<p>frame";
    ASSERT_NO_FATAL_FAILURE(Load("<html><head><script>var started = 1;</script></head><frameset cols=\"50%,50%\" id=fs>"
         "<frame src=\"f.html\"><frame src=\"f.html\"></frameset></html>"));
    int32_t document = DocumentObject();
    for (const char *property : {"bgColor", "fgColor", "linkColor", "alinkColor", "vlinkColor"}) {
        SCOPED_TRACE(property);
        EXPECT_EQ("declined", Get(document, property));
        EXPECT_EQ(0, Set(document, property, "red"));
    }
    // The frameset's own attribute still reads, which shows that the page and its bindings work
    // and that the colours are declined for want of a body.
    EXPECT_EQ("s:50%,50%", Get(ById("fs"), "cols"));
}

// After td.colSpan = 2 the cell is laid out across both columns.
TEST_F(ReflectTest, ColSpanWrittenByScriptReachesLayout)
{
    // Spacing, padding and border are zero so that the column widths add up exactly: the second
    // row fixes them at 50 and 70. The cell under test measures about 50 in the first column alone
    // and 50 + 70 = 120 across both.
    ASSERT_NO_FATAL_FAILURE(Load("<html><head><script>var started = 1;</script></head><body>"
         "<table cellspacing=0 cellpadding=0 border=0>"
         "<tr><td id=wide><div style=\"height:10px\"></div></td></tr>"
         "<tr><td><div style=\"width:50px;height:10px\"></div></td>"
         "<td><div style=\"width:70px;height:10px\"></div></td></tr></table></body></html>"));
    // Lays the page out and measures one cell. A failure gives -1, which is below both limits used
    // later, so a cell without a box can never pass for a wide one.
    auto width = [&](const char *id) {
        EngineContext *context = PageRender_Context(&render);
        int32_t delay = 0;
        // Repeats the pass for as long as it returns 0, with a cap so that a layout that never
        // settles ends in a failed check and not a hang.
        for (int i = 0; i < 100000 && delay == 0; i++)
            delay = Engine_LayoutPass(context);
        DocumentFrame *top = PageRender_Frame(&render);
        int32_t rect[4] = {0, 0, 0, 0};
        // Fetched on each call and only after the passes, because the table is built again between
        // measurements and a record kept from before might no longer be the element's.
        void *record = ((ElementNode *)Element(id))->layout;
        int ok = record ? Layout_ElementRect(&top->viewport.layout, (RecordNode *)record, rect, nullptr, nullptr,
                                           nullptr, 1) : -5;
        if (ok != 1)
            return -1;
        return rect[2];
    };
    int32_t before = width("wide");
    ASSERT_GE(before, 50);
    ASSERT_LT(before, 120);
    EXPECT_EQ(1, Set(ById("wide"), "colSpan", "2"));
    // The tree holds the new value as soon as the write returns; the layout follows only in later
    // steps, so the two are checked separately.
    EXPECT_NE(std::string::npos, StartTag(Element("wide")).find("colspan=\"2\""));
    // The table is built again by the page's next steps.
    EngineContext *context = PageRender_Context(&render);
    // The first function answers the requests the engine raises meanwhile; the second is the
    // condition to wait for, and it runs layout passes itself each time it is asked.
    EXPECT_TRUE(EngineContext_RunUntil(context, [&](EngineRequest *q) { EngineContext_AnswerDefault(context, q); },
                                       [&] { return width("wide") >= 120; }, kLayoutTimeoutMs));
    EXPECT_GE(width("wide"), 120);
}

// These reads and writes call the select's function directly. Index and value share that function,
// and the row passed in tells it which of the two is meant.
TEST_F(ReflectTest, SelectedIndexBeyondTheOptionsDeselectsEvery)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    int32_t select = ById("sel");
    DomAccessor accessor = nullptr;
    const KeywordRow *index_row = Row(select, "selectedIndex", &accessor);
    const KeywordRow *value_row = Row(select, "value", &accessor);
    ASSERT_NE(nullptr, index_row);
    ASSERT_NE(nullptr, value_row);
    // The last argument of 1 asks for a read; the writes below pass 0.
    auto read = [&](const KeywordRow *row) {
        ScriptValue v = Script_Undefined();
        EXPECT_EQ(1, DomBind_SelectIndexValue(ctx, select, row, &v, 1));
        std::string text = Text(v);
        Script_ReleaseValue(&v);
        return text;
    };
    // The markup marks the second option as selected, and indexes count from 0, hence 1 and "b".
    EXPECT_EQ("n:1", read(index_row));
    EXPECT_EQ("s:b", read(value_row));
    ScriptValue v = Script_Int(2);
    EXPECT_EQ(1, DomBind_SelectIndexValue(ctx, select, index_row, &v, 0));
    EXPECT_EQ("n:2", read(index_row));
    EXPECT_EQ("s:c", read(value_row));
    // The options have no value attribute, so "a" is matched against their text and selects index
    // 0. The string is released only after the write has used it.
    ScriptString a = Script_NewString("a", 1);
    v = Script_StringValue(a);
    EXPECT_EQ(1, DomBind_SelectIndexValue(ctx, select, value_row, &v, 0));
    Script_ReleaseString(a, -1);
    EXPECT_EQ("n:0", read(index_row));
    // With three options the valid indexes are 0 to 2. Writing 7 still answers 1, but leaves
    // nothing selected: the index reads -1 and the value is empty.
    v = Script_Int(7);
    EXPECT_EQ(1, DomBind_SelectIndexValue(ctx, select, index_row, &v, 0));
    EXPECT_EQ("n:-1", read(index_row));
    EXPECT_EQ("s:", read(value_row));
}

}  // namespace

namespace {

// Kept at file level because the mutation hook takes a plain function, which can't capture a
// test's locals. The test sets both before it installs the hook.
int32_t g_attribute_changes = 0;
void *g_watched = nullptr;

// Counts attribute changes on the watched node alone, so other mutations, such as the removal of a
// paragraph, leave the count as it is.
int CountAttributeChanges(PageDocument *, uint32_t code, void *node)
{
    if ((code & MUT_ATTRIBUTE) && node == g_watched)
        g_attribute_changes++;
    return 1;
}

// A node that a queued tree edit still holds makes its accessors wait: a
// script's read ends the slice and runs again once the edit is drained; a
// write waits likewise and then writes the tree once.
TEST_F(ReflectTest, AccessorsOnAPendingNodeWaitAndRunAgain)
{
    // The div has two paragraphs because each half of the test queues one removal: p makes the div
    // pending for the read, q makes it pending again for the write.
    ASSERT_NO_FATAL_FAILURE(Load("<html><head><script>var started = 1;</script></head><body>"
                                 "<div id=d title=old><p id=p>p</p><p id=q>q</p></div></body></html>"));
    DocumentFrame *frame = PageRender_Frame(&render);
    DocumentViewer *viewer = Viewer_OfFrame(frame);
    PageDocument *pd = Document();
    void *d = Element("d");
    // The whole hook is copied, though only its function is replaced, so that the last line can
    // put it back as it was.
    auto kept = pd->mutation_hook;
    g_attribute_changes = 0;
    g_watched = d;
    pd->mutation_hook.fn = CountAttributeChanges;
    int32_t global = ((ScriptRealm *)in->realm->block)->global;
    // Publishes the div's wrapper as the global d, which lets the script reach it without a
    // look-up in the document.
    ScriptValue wrapper = Script_ObjectValue(Engine(), ById("d"));
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, global, "d", 1, &wrapper, 0));
    // Declared beforehand: looking up an undeclared global is a window
    // named-property look-up, which waits while the root is pending too.
    ScriptValue zero = Script_Int(0);
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, global, "steps", 5, &zero, 0));
    ASSERT_EQ(1, Script_PutPropertyByName(ctx, global, "t", 1, &zero, 0));

    // A read by script.
    ASSERT_EQ(0, Viewer_RemoveNodes(viewer, d, Element("p"), Element("p"), nullptr));
    // Confirms the precondition: on a node that isn't pending the read would simply succeed and
    // nothing would have to wait.
    ASSERT_EQ(1, PageDoc_NodePending(pd, d));
    // The two writes to steps bracket the read: 1 with t unset means the script stopped at
    // d.title, 2 means it got past it.
    const std::string text = "steps = 1; t = d.title; steps = 2;";
    ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
    ASSERT_NE(nullptr, run);
    ScriptAdapter_RunSlice(in, run);
    EXPECT_EQ(1, ScriptAdapter_IsRunning(in, run)) << "the read waits";
    // Reads through the fixture's own context, separate from the waiting one, so the globals can
    // be inspected while the script is suspended.
    auto global_text = [&](const char *name) {
        ScriptValue v = Script_Undefined();
        std::string out = Script_GetPropertyByName(ctx, global, name, (int32_t)std::strlen(name), &v) == 1 ? Text(v)
                                                                                                          : "absent";
        Script_ReleaseValue(&v);
        return out;
    };
    EXPECT_EQ("n:1", global_text("steps"));
    EXPECT_EQ("n:0", global_text("t"));
    ASSERT_TRUE(PageEdits_Drain(frame));
    // Waiting ends once the edit is drained, but finishing may take several slices; the limit
    // turns a script that never ends into a failed check.
    for (int slices = 0; ScriptAdapter_IsRunning(in, run) && slices < 1000; slices++)
        ScriptAdapter_RunSlice(in, run);
    ScriptAdapter_FreeContext(in, run);
    // The read that ran again gives the div's title, which the removal of its child didn't touch.
    EXPECT_EQ("s:old", global_text("t"));
    EXPECT_EQ("n:2", global_text("steps"));

    // A write through the accessor.
    ASSERT_EQ(0, Viewer_RemoveNodes(viewer, d, Element("q"), Element("q"), nullptr));
    ASSERT_EQ(1, PageDoc_NodePending(pd, d));
    ScriptContext *c = (ScriptContext *)ctx->block;
    // Cleared first, so that finding it set afterwards can only come from the write below.
    c->flags &= ~(uint32_t)SCRIPT_CTX_PAUSE;
    // A write that must wait answers 0, the same as one that is declined. The pause flag is what
    // tells the two apart, so both are checked.
    EXPECT_EQ(0, Set(ById("d"), "title", "new"));
    EXPECT_NE(0u, c->flags & SCRIPT_CTX_PAUSE);
    EXPECT_EQ(0, g_attribute_changes);
    EXPECT_NE(std::string::npos, StartTag(d).find("title=\"old\""));
    ASSERT_TRUE(PageEdits_Drain(frame));
    c->flags &= ~(uint32_t)SCRIPT_CTX_PAUSE;
    // Repeats the call by hand, as a script would when it runs again, now that the node is no
    // longer pending.
    EXPECT_EQ(1, Set(ById("d"), "title", "new"));
    // The count was not reset after the first attempt, so 1 covers both attempts and the drain
    // between them.
    EXPECT_EQ(1, g_attribute_changes) << "the tree is written once";
    EXPECT_NE(std::string::npos, StartTag(d).find("title=\"new\""));
    pd->mutation_hook = kept;
}

}  // namespace

namespace {

// No option is marked selected, only r1 of the two radio buttons in group g is checked, and x
// begins with a span, so its text is not its first child. The tests below rely on each of these.
const char kFormPage[] =
    "<html><head><script>var started = 1;</script></head><body><form id=f>"
    "<input id=t type=text value=start><input id=pw type=password value=secret>"
    "<input id=h type=hidden value=hid><textarea id=ta>area text</textarea>"
    "<input id=c type=checkbox><input id=r1 type=radio name=g checked><input id=r2 type=radio name=g>"
    "<select id=s><option id=o1>one<option id=o2 value=two-value>two</select>"
    "<div id=x><span id=inner>in</span>text first</div></form></body></html>";

// Calls one of the form-control functions with the row of the property.
std::string Control(ReflectPageTest *t, int (*fn)(ScriptContextHandle, int32_t, const KeywordRow *, ScriptValue *, int),
                    const char *id, const char *property, const ScriptValue *write)
{
    // Only the row is taken from the look-up; the function under test is called in place of the
    // accessor found with it.
    int32_t obj = t->ById(id);
    DomAccessor accessor = nullptr;
    const KeywordRow *row = t->Row(obj, property, &accessor);
    if (!row)
        return "no member";
    ScriptValue v = write ? *write : Script_Undefined();
    int answer = fn(t->ctx, obj, row, &v, write ? 0 : 1);
    // A written value stays the caller's to release, which lets one string serve several writes. A
    // read value is released here once its text is taken.
    if (write)
        return answer == 1 ? "written" : "failed";
    std::string text = answer == 1 ? t->Text(v) : "failed";
    Script_ReleaseValue(&v);
    return text;
}

// Fits DomBind_ControlValue to the signature Control expects by working out the extra interface
// argument from the wrapper.
int ControlValueOf(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *v, int get)
{
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    return DomBind_ControlValue(ctx, obj, DomBind_HostWords(engine, obj).iface, row, v, get);
}

TEST_F(ReflectTest, FormControlsReadAndSetTheirLiveState)
{
    ASSERT_NO_FATAL_FAILURE(Load(kFormPage));
    // Values: the text kinds' live text; a hidden input's stored value.
    EXPECT_EQ("s:start", Control(this, ControlValueOf, "t", "value", nullptr));
    EXPECT_EQ("s:start", Control(this, ControlValueOf, "t", "defaultValue", nullptr));
    EXPECT_EQ("s:area text", Control(this, ControlValueOf, "ta", "value", nullptr));
    EXPECT_EQ("s:hid", Control(this, ControlValueOf, "h", "value", nullptr));
    ScriptString changed = Script_NewString("changed", 7);
    ScriptValue w = Script_StringValue(changed);
    EXPECT_EQ("written", Control(this, ControlValueOf, "t", "value", &w));
    EXPECT_EQ("written", Control(this, ControlValueOf, "ta", "value", &w));
    EXPECT_EQ("written", Control(this, ControlValueOf, "h", "value", &w));
    Script_ReleaseString(changed, -1);
    EXPECT_EQ("s:changed", Control(this, ControlValueOf, "t", "value", nullptr));
    // The write changed the live text only; defaultValue still gives what the markup holds.
    EXPECT_EQ("s:start", Control(this, ControlValueOf, "t", "defaultValue", nullptr));
    EXPECT_EQ("s:changed", Control(this, ControlValueOf, "ta", "value", nullptr));
    // A hidden input has no live text apart from the tree, so its write shows up in the value
    // attribute.
    EXPECT_NE(std::string::npos, StartTag(Element("h")).find("value=\"changed\"")) << StartTag(Element("h"));

    // Checked: a radio button checked by script unchecks its group.
    ScriptValue on = Script_Bool(1), off = Script_Bool(0);
    EXPECT_EQ("b:false", Control(this, DomBind_InputChecked, "c", "checked", nullptr));
    EXPECT_EQ("written", Control(this, DomBind_InputChecked, "c", "checked", &on));
    EXPECT_EQ("b:true", Control(this, DomBind_InputChecked, "c", "checked", nullptr));
    EXPECT_EQ("b:false", Control(this, DomBind_InputChecked, "c", "defaultChecked", nullptr));
    EXPECT_EQ("b:true", Control(this, DomBind_InputChecked, "r1", "checked", nullptr));
    // Checking r2 must clear r1, as both are named g. The default of r1 stays true, because it
    // follows the markup and not the live state.
    EXPECT_EQ("written", Control(this, DomBind_InputChecked, "r2", "checked", &on));
    EXPECT_EQ("b:true", Control(this, DomBind_InputChecked, "r2", "checked", nullptr));
    EXPECT_EQ("b:false", Control(this, DomBind_InputChecked, "r1", "checked", nullptr));
    EXPECT_EQ("b:true", Control(this, DomBind_InputChecked, "r1", "defaultChecked", nullptr));
    // Unlike checked, which left defaultChecked false above, this write reaches the tree and adds
    // the attribute to the tag.
    EXPECT_EQ("written", Control(this, DomBind_InputChecked, "c", "defaultChecked", &on));
    EXPECT_NE(std::string::npos, StartTag(Element("c")).find("checked")) << StartTag(Element("c"));

    // Options: the selected bit (the test display makes no widgets, so an
    // option nobody selected reads false), the selected attribute for
    // defaultSelected.
    EXPECT_EQ("b:false", Control(this, DomBind_OptionSelected, "o1", "selected", nullptr));
    EXPECT_EQ("b:false", Control(this, DomBind_OptionSelected, "o2", "selected", nullptr));
    EXPECT_EQ("written", Control(this, DomBind_OptionSelected, "o2", "selected", &on));
    EXPECT_EQ("b:true", Control(this, DomBind_OptionSelected, "o2", "selected", nullptr));
    EXPECT_EQ("b:false", Control(this, DomBind_OptionSelected, "o2", "defaultSelected", nullptr));
    EXPECT_EQ("written", Control(this, DomBind_OptionSelected, "o2", "selected", &off));
    EXPECT_EQ("b:false", Control(this, DomBind_OptionSelected, "o2", "selected", nullptr));
}

TEST_F(ReflectTest, AncestorFirstTextAndResolvedHref)
{
    // The 7 is the length of "</form>". Both links are added after the form closes, so they have
    // no form ancestor; a has an address to resolve and n has none.
    ASSERT_NO_FATAL_FAILURE(Load(std::string(kFormPage).replace(
        std::string(kFormPage).find("</form>"), 7, "</form><a id=a href=\"q/r.html\">a</a><a id=n>n</a>")));
    ScriptValue v = Script_Undefined();
    ASSERT_EQ(1, DomBind_AncestorOfType(ctx, ById("t"), HTML_EL_FORM, &v));
    // Wrapping the form again gives the same object index, so indexes can be compared. The -1
    // stands for a result that is no object and can't equal a wrapper.
    EXPECT_EQ(ById("f"), v.type == SCRIPT_OBJECT ? v.index : -1);
    Script_ReleaseValue(&v);
    ASSERT_EQ(1, DomBind_AncestorOfType(ctx, ById("a"), HTML_EL_FORM, &v));
    EXPECT_EQ("null", Text(v));
    struct {
        // An option gives its text; x gives an empty string although text follows its span, since
        // only the first child counts; an input has no children at all.
        const char *id, *text;
    } firsts[] = {{"o1", "s:one"}, {"x", "s:"}, {"t", "s:"}};
    for (const auto &c : firsts) {
        ASSERT_EQ(1, DomBind_FirstTextChild(ctx, ById(c.id), &v)) << c.id;
        EXPECT_EQ(c.text, Text(v)) << c.id;
        Script_ReleaseValue(&v);
    }
    Atom url = nullptr;
    ASSERT_EQ(BIND_DONE, DomBind_ResolvedHref(ctx, ById("a"), &url));
    // This page has no base element, so the address is resolved against the page's own folder.
    EXPECT_EQ("file://" + folder + "/q/r.html", std::string(Atom_Text(url), (size_t)Atom_Length(url)));
    // Drops the reference before url is reused for the second link, which would otherwise
    // overwrite the only pointer to it.
    Atom_AddRef(url, -1);
    ASSERT_EQ(BIND_DONE, DomBind_ResolvedHref(ctx, ById("n"), &url));
    EXPECT_EQ(0, Atom_Length(url));
    Atom_AddRef(url, -1);
}

// Text handed to the document ends at its first NUL.
TEST_F(ReflectTest, AWrittenValueEndsAtItsFirstNul)
{
    ASSERT_NO_FATAL_FAILURE(Load(kFormPage));
    // The length is given because a string built from the bare literal would itself stop at the
    // NUL: 6 characters, the NUL and 5 more make 12, and Set passes all of them on.
    EXPECT_EQ(1, Set(ById("x"), "title", std::string("before\0after", 12)));
    EXPECT_NE(std::string::npos, StartTag(Element("x")).find("title=\"before\"")) << StartTag(Element("x"));
    EXPECT_EQ("s:before", Get(ById("x"), "title"));
}

}  // namespace
