// adjacent_test.cpp: insertAdjacentHTML, insertAdjacentText and
// insertAdjacentElement on a loaded page: the position names, the
// exceptions they raise, an insertion the document cannot take yet (made
// once when the run resumes) and elements of another document.
// (tests/tools/adjacent_compare.py compares the placements with Chromium.)
#include <cstring>
#include <string>

#include "page_realm_fixture.h"
#include "support/http_fetch.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script></head><body>"
    "<p id=a title=t>A</p><p id=b>B</p><iframe id=f src=\"inner.html\"></iframe>"
    "</body></html>";
const char kInner[] = "<!DOCTYPE html><html><body><p id=in>inner</p></body></html>";

class AdjacentTest : public PageRealmTest {
protected:
    void SetUp() override
    {
        PageRealmTest::SetUp();
        WriteFile("inner.html", kInner);
        Load(kPage);
        PutGlobal("a", Script_ObjectValue(engine_, ById("a")));
        PutGlobal("b", Script_ObjectValue(engine_, ById("b")));
        PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    }
    // Runs the script with lg(v) and tr(f) (logs "ok", or the exception's
    // name and code); answers the log.
    std::string Script(const std::string &text)
    {
        std::string outcome = RunScript("var r = ''; function lg(v) { r += v + ' '; }"
                                        " function tr(f) { try { f(); lg('ok'); } catch (x) { lg(x.name + x.code); } }\n" +
                                        text);
        EXPECT_EQ(outcome, "") << text;
        return PropertyText(Global(), "r");
    }
    std::string Markup(const char *id) { return Outer(NodeById(id)); }
    // Runs the page's steps until the element's markup is the expected one
    // (fragments are placed by the page's steps); false when it never is.
    bool MarkupBecomes(const char *id, const std::string &expected)
    {
        EngineContext *context = PageRender_Context(page_.get());
        return EngineContext_RunUntil(context, [&](EngineRequest *q) { EngineContext_AnswerDefault(context, q); },
                                      [&] { return Markup(id) == expected; }, kStepsTimeoutMs) &&
               Markup(id) == expected;
    }
    // A bound on the page's steps, not a wait.
    static constexpr int kStepsTimeoutMs = 60000;
};

// The names match without ASCII case and only whole.
TEST_F(AdjacentTest, PositionNames)
{
    struct Case {
        const char *name;
        int32_t length;   // -1: strlen
        int32_t mode;     // 0: unknown
    } cases[] = {
        {"beforeBegin", -1, 2}, {"afterBegin", -1, 3}, {"beforeEnd", -1, 4}, {"afterEnd", -1, 5},
        {"BEFOREEND", -1, 4},   {"beforeend", -1, 4},  {"AfTeReNd", -1, 5},  {"before", -1, 0},
        {"beforeEnd ", -1, 0},  {" beforeEnd", -1, 0}, {"", -1, 0},          {"beforeEndx", -1, 0},
        {"beforeEnd", 6, 0},    {"beforeEnd\0", 10, 0}, {"beforeÉnd", -1, 0}, {nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        int32_t length = c.length >= 0 ? c.length : (int32_t)std::strlen(c.name);
        int32_t mode = -1;
        EXPECT_EQ(DomBind_InsertAdjacent(c.name, length, &mode), c.mode ? 1 : 0);
        EXPECT_EQ(mode, c.mode);
    }
}

// What each method raises and answers, and what the page holds afterwards.
TEST_F(AdjacentTest, AnswersAndExceptions)
{
    struct Case {
        const char *script;
        const char *log;
        const char *markup;   // of element a afterwards
    } cases[] = {
        {"lg(a.insertAdjacentHTML('BEFOREEND', '<b>1</b>')); a.insertAdjacentHTML('beforeend', '<i>2</i>')", "undefined ",
         "<p id=\"a\" title=\"t\">A<b>1</b><i>2</i></p>"},
        {"tr(function () { a.insertAdjacentHTML('before', 'x'); });"
         " tr(function () { a.insertAdjacentText('beforeEnd ', 'x'); });"
         " tr(function () { a.insertAdjacentElement('beforeEndx', b); })",
         "TypeErrorundefined TypeErrorundefined TypeErrorundefined ", "<p id=\"a\" title=\"t\">A</p>"},
        {"lg(a.insertAdjacentText('afterBegin', '<b>x</b> &amp;'))", "undefined ", "<p id=\"a\" title=\"t\">&lt;b&gt;x&lt;/b&gt; &amp;amp;A</p>"},
        {"lg(a.insertAdjacentElement('beforeEnd', b) === b); lg(a.insertAdjacentElement('afterBegin', null));"
         " lg(a.insertAdjacentElement('afterBegin'));",
         "true null null ", "<p id=\"a\" title=\"t\">A<p id=\"b\">B</p></p>"},
        // `this` must be a node other than an Attr; positions need places.
        {"tr(function () { a.insertAdjacentHTML.call({}, 'beforeEnd', 'x'); });"
         " tr(function () { a.insertAdjacentHTML.call(a.getAttributeNode('title'), 'beforeEnd', 'x'); });"
         " tr(function () { a.insertAdjacentElement.call(a.getAttributeNode('title'), 'beforeEnd', b); });"
         " tr(function () { a.insertAdjacentElement('beforeEnd', a.getAttributeNode('title')); });"
         " tr(function () { a.insertAdjacentElement('afterBegin', a); });"
         " tr(function () { doc.createElement('i').insertAdjacentText('afterEnd', 'x'); });"
         " tr(function () { doc.createElement('i').insertAdjacentElement('beforeBegin', b); })",
         "TypeErrorundefined NO_MODIFICATION_ALLOWED_ERR7 NO_MODIFICATION_ALLOWED_ERR7 HIERARCHY_REQUEST_ERR3"
         " HIERARCHY_REQUEST_ERR3 HIERARCHY_REQUEST_ERR3 HIERARCHY_REQUEST_ERR3 ", "<p id=\"a\" title=\"t\">A</p>"},
        // Arguments are converted to strings.
        {"a.insertAdjacentHTML({toString: function () { return 'afterBegin'; }}, 12)", "",
         "<p id=\"a\" title=\"t\">12A</p>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        Close();
        WriteFile("inner.html", kInner);
        Load(kPage);
        PutGlobal("a", Script_ObjectValue(engine_, ById("a")));
        PutGlobal("b", Script_ObjectValue(engine_, ById("b")));
        PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
        EXPECT_EQ(Script(c.script), c.log);
        EXPECT_TRUE(MarkupBecomes("a", c.markup)) << Markup("a");
    }
}

// While the document cannot take a fragment, the call pauses the run and
// changes nothing; when the run resumes it is made again, once.
TEST_F(AdjacentTest, NotYetPausesAndInsertsOnceOnTheRepeat)
{
    const char text[] = "var calls = 0; calls++; a.insertAdjacentHTML('beforeEnd', '<b>x</b>'); var after = calls;";
    PageDocument *pd = Document();
    ASSERT_EQ(pd->flags & PD_FRAGMENT, 0u);
    pd->flags |= PD_FRAGMENT;   // another fragment is being inserted
    ScriptContextHandle run = ScriptAdapter_Compile(in_, text, (int32_t)std::strlen(text), nullptr);
    ASSERT_NE(run, nullptr);
    for (int slice = 0; slice < 3; slice++) {
        ASSERT_TRUE(ScriptAdapter_IsRunning(in_, run));
        ScriptAdapter_RunSlice(in_, run);
        EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"t\">A</p>");
    }
    EXPECT_TRUE(ScriptAdapter_IsRunning(in_, run)) << "waits while the fragment is not taken";
    pd->flags &= ~PD_FRAGMENT;
    int slices = 0;
    while (ScriptAdapter_IsRunning(in_, run) && slices++ < 1000)
        ScriptAdapter_RunSlice(in_, run);
    EXPECT_EQ(((ScriptContext *)run->block)->error_state, SCRIPT_STATE_NORMAL);
    ScriptAdapter_FreeContext(in_, run);
    EXPECT_TRUE(MarkupBecomes("a", "<p id=\"a\" title=\"t\">A<b>x</b></p>")) << Markup("a");
    EXPECT_EQ(pd->flags & PD_FRAGMENT, 0u) << "no fragment still waits";
    EXPECT_EQ(pd->fragment, nullptr);
    EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"t\">A<b>x</b></p>");
    EXPECT_EQ(PropertyText(Global(), "after"), "1");
}

// An element of another document gives WRONG_DOCUMENT_ERR and nothing moves.
TEST_F(AdjacentTest, ElementOfAnotherDocument)
{
    DocumentFrame *inner = PageRender_Frame(page_.get())->first_child;
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(inner->documents.current, nullptr);
    int32_t record = DomBind_FindRecord(Binding(), inner);
    ASSERT_NE(record, 0);
    PageDocument *other = inner->documents.current;
    int32_t x = Keep(DomBind_WrapDocumentNode(Binding(), ctx_, record, NodeHeap_Header(&other->tree.heap,
                         other->tree.heap.root)->first_child, 0, IFACE_NONE, nullptr));
    DomBind_ReleaseRecord(Binding(), record, -1);
    ASSERT_NE(x, 0);
    PutGlobal("x", Script_ObjectValue(engine_, x));   // the inner page's html element
    for (const char *where : {"beforeBegin", "afterBegin", "beforeEnd", "afterEnd"}) {
        SCOPED_TRACE(where);
        std::string w = where;
        EXPECT_EQ(Script("tr(function () { a.insertAdjacentElement('" + w + "', x); });"
                         " tr(function () { x.insertAdjacentElement('" + w + "', b); })"),
                  "WRONG_DOCUMENT_ERR4 WRONG_DOCUMENT_ERR4 ");
        EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"t\">A</p>");
        EXPECT_EQ(Markup("b"), "<p id=\"b\">B</p>");
    }
}

}  // namespace

namespace {

// A page maker without the hook an insertion needs cannot carry it out:
// the call ends out of memory and the page is unchanged.
TEST_F(AdjacentTest, PageMakerWithoutTheHookIsOutOfMemory)
{
    PageMaker *maker = PageDoc_PageMaker(Document());
    ASSERT_NE(maker, nullptr);
    struct Case {
        const char *script;
        bool fragment;   // the fragment hook is taken away, else the insertion one
    } cases[] = {
        {"a.insertAdjacentElement('afterEnd', b)", false},
        {"a.insertAdjacentElement('afterBegin', doc.createElement('i'))", false},
        {"a.insertAdjacentHTML('beforeEnd', '<b>x</b>')", true},
        {"a.insertAdjacentText('beforeBegin', 'x')", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        auto insert = maker->insert;
        auto insert_fragment = maker->insert_fragment;
        if (c.fragment)
            maker->insert_fragment = nullptr;
        else
            maker->insert = nullptr;
        std::string text = std::string("var done = 0; ") + c.script + "; done = 1;";
        ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
        ASSERT_NE(run, nullptr);
        int slices = 0;
        while (ScriptAdapter_IsRunning(in_, run) && slices++ < 1000)
            ScriptAdapter_RunSlice(in_, run);
        ScriptContext *rc = (ScriptContext *)run->block;
        EXPECT_TRUE((rc->flags & SCRIPT_CTX_FAULT) != 0 || Script_IsFault(rc->error_state));
        ScriptAdapter_FreeContext(in_, run);
        maker->insert = insert;
        maker->insert_fragment = insert_fragment;
        EXPECT_EQ(PropertyText(Global(), "done"), "0");
        EXPECT_EQ(Markup("a"), "<p id=\"a\" title=\"t\">A</p>");
        EXPECT_EQ(Markup("b"), "<p id=\"b\">B</p>");
    }
}

}  // namespace
