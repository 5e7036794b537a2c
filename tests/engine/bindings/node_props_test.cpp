// node_props_test.cpp: the node and document properties that read the
// tree, on loaded pages: names and types in HTML and XML documents, the
// tree links around a form's end marker and the document root, node values
// and the document's own values (URL, compatibility mode, character set,
// last modification from a real server's header), the text of bodies,
// options, titles and scripts, table collections and positions, the
// focused element, image completion, sub-objects and style objects.
#include "reflect_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <set>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_settings.h"
#include "engine/layout/box_tree.h"
#include "engine/markup/xml_document.h"
#include "engine/net/http_handler.h"
#include "support/http_fetch.h"
#include "support/image_decode.h"
#include "support/nginx.h"

namespace {

// Stops the server however the test ends.
struct NginxGuard {
    NginxServer *server;
    ~NginxGuard() { Nginx_Stop(server); }
};

class NodePropsTest : public ReflectPageTest {
public:
    // A result's text: Get's for values; for nodes "document", or the
    // node's name with "#id" when it has an id.
    std::string Nav(int32_t obj, const std::string &property)
    {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, property, &accessor);
        if (!row || !accessor)
            return "no member";
        ScriptValue v = Script_Undefined();
        if (accessor(ctx, View(), obj, Iface(obj), row, &v, 1) != 1)
            return "declined";
        if (v.type != SCRIPT_OBJECT) {
            std::string text = Text(v);
            Script_ReleaseValue(&v);
            return text;
        }
        int32_t node = v.index;
        if (node == DocumentObject())
            return "document";
        std::string name = Get(node, "nodeName");
        std::string id = Get(node, "id");
        if (id.size() > 2 && id.compare(0, 2, "s:") == 0)
            name += "#" + id.substr(2);
        return name;
    }
    int32_t Object(const std::string &id) { return id == "#document" ? DocumentObject() : ById(id); }
    // Runs the page's steps until the condition holds (edits land through them).
    template <typename Condition> bool RunUntil(Condition condition)
    {
        EngineContext *context = PageRender_Context(&render);
        return EngineContext_RunUntil(context, [&](EngineRequest *q) { EngineContext_AnswerDefault(context, q); },
                                      condition, kStepsTimeoutMs);
    }
    // A bound on the page's steps, not a wait.
    static constexpr int kStepsTimeoutMs = 60000;
};

struct Case {
    const char *id;          // element id, "#document" the document
    const char *property;
    const char *expected;    // Nav's text
};

const char kPage[] =
    "<!DOCTYPE html><html id=h><head><title>t</title></head><body id=b>"
    "<div id=d><p id=p1>one</p>text<!--note--></div>"
    "<form id=f><input id=i1><input id=i2></form>"
    "<p id=after>\xc3\xa9\xe2\x82\xac</p>"
    "<script>var started = 1;</script></body></html>";

TEST_F(NodePropsTest, NamesTypesAndLinksOfAnHtmlPage)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    const Case cases[] = {
        // Names: upper case in an HTML document.
        {"d", "tagName", "s:DIV"},
        {"d", "nodeName", "s:DIV"},
        {"d", "localName", "s:DIV"},
        {"d", "nodeType", "n:1"},
        {"d", "namespaceURI", "null"},
        {"d", "prefix", "null"},
        {"#document", "nodeName", "s:#document"},
        {"#document", "nodeType", "n:9"},
        {"#document", "nodeValue", "null"},
        {"d", "nodeValue", "null"},
        // Links.
        {"d", "firstChild", "s:P#p1"},
        {"p1", "nextSibling", "s:#text"},
        {"d", "lastChild", "s:#comment"},
        {"p1", "previousSibling", "null"},
        {"p1", "parentNode", "s:DIV#d"},
        {"p1", "parentElement", "s:DIV#d"},
        // The html element's parent is the document; the document has none.
        {"h", "parentNode", "document"},
        {"h", "parentElement", "document"},
        {"#document", "parentNode", "null"},
        {"#document", "documentElement", "s:HTML#h"},
        {"d", "ownerDocument", "document"},
        {"d", "document", "document"},
        {"#document", "ownerDocument", "null"},
        // A form's end marker is never handed out.
        {"f", "lastChild", "s:INPUT#i2"},
        {"i2", "nextSibling", "null"},
        {"f", "nextSibling", "s:P#after"},
        {"after", "previousSibling", "s:FORM#f"},
        // Document values.
        {"#document", "compatMode", "s:CSS1Compat"},
        {"#document", "URL", "s:@url"},
    };
    const std::string url = "file://" + folder + "/page.html";
    for (const Case &c : cases) {
        int32_t obj = Object(c.id);
        ASSERT_NE(0, obj) << c.id;
        std::string expected = c.expected;
        if (expected == "s:@url")
            expected = "s:" + url;
        EXPECT_EQ(expected, Nav(obj, c.property)) << c.id << "." << c.property;
    }
}

TEST_F(NodePropsTest, CharacterDataValuesAndWrites)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    int32_t d = ById("d");
    int32_t after = ById("after");
    ASSERT_NE(0, d);
    ASSERT_NE(0, after);
    ScriptValue v = Script_Undefined();
    DomAccessor accessor = nullptr;
    const KeywordRow *row = Row(after, "firstChild", &accessor);
    ASSERT_TRUE(row && accessor);
    ASSERT_EQ(1, accessor(ctx, View(), after, Iface(after), row, &v, 1));
    ASSERT_EQ(SCRIPT_OBJECT, v.type);
    int32_t text = v.index;
    EXPECT_EQ("s:#text", Get(text, "nodeName"));
    EXPECT_EQ("n:3", Get(text, "nodeType"));
    EXPECT_EQ("s:\xc3\xa9\xe2\x82\xac", Get(text, "nodeValue"));
    EXPECT_EQ("no member", Get(text, "tagName"));
    // A write replaces the whole text, however many bytes its characters take.
    EXPECT_EQ(1, Set(text, "nodeValue", "plain"));
    EXPECT_EQ("s:plain", Get(text, "nodeValue"));
    EXPECT_EQ("<p id=\"after\">plain</p>", Markup(Element("after")));
    // The comment's value.
    std::string last = Nav(d, "lastChild");
    EXPECT_EQ("s:#comment", last);
    // Writes to names are dropped.
    EXPECT_EQ(1, Set(d, "prefix", "x"));
    EXPECT_EQ("null", Get(d, "prefix"));
}

TEST_F(NodePropsTest, QuirksPageReadsBackCompat)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html><body><p id=p>x</p><script>var s = 1;</script></body></html>"));
    EXPECT_EQ("s:BackCompat", Get(DocumentObject(), "compatMode"));
}

// An XHTML page keeps its names' case; an HTML document is not marked as
// a standalone XML document.
TEST_F(NodePropsTest, XmlMediaTypeKeepsTheCase)
{
    const char xhtml[] = "<?xml version=\"1.0\"?>\n"
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\" id=\"h\"><body id=\"b\">"
                         "<div id=\"d\">x</div><script>var s = 1;</script></body></html>";
    ASSERT_NO_FATAL_FAILURE(Load(xhtml, "page.xhtml"));
    int32_t d = ById("d");
    ASSERT_NE(0, d);
    EXPECT_EQ("s:div", Get(d, "tagName"));
    EXPECT_EQ("s:div", Get(d, "localName"));
}

TEST_F(NodePropsTest, HtmlDocumentIsNotMarkedStandaloneXml)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    EXPECT_EQ(0u, Document()->flags & PD_XML_STANDALONE);
}

TEST_F(NodePropsTest, CharacterSetOfAShiftJisPage)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html><head><meta charset=\"Shift_JIS\"></head><body><p id=p>\x82\xa0</p>"
                                 "<script>var s = 1;</script></body></html>"));
    EXPECT_EQ("s:Shift_JIS", Get(DocumentObject(), "characterSet"));
}

// lastModified: the header as nginx sent it; a page without one gives the
// load's start in local time.
TEST_F(NodePropsTest, LastModifiedFromTheServer)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ASSERT_TRUE(Nginx_Start(&nginx, "location /plain/ { add_header Cache-Control no-store; }\n"));
    NginxGuard guard{&nginx};
    ASSERT_TRUE(Nginx_WriteFile(&nginx, "/a.html", "<html><body><script>var s = 1;</script></body></html>"));
    // A known modification time on the file.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(0, utimensat(AT_FDCWD, (nginx.root + "/a.html").c_str(), times, 0));
    PageRenderOptions options;
    ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&nginx, "/a.html"), options)) << render.error;
    DocumentFrame *top = PageRender_Frame(&render);
    PageModuleSlot *slot = top ? PageView_GetModule(&top->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
    in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    ASSERT_NE(nullptr, in);
    ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(1, Script_AllocStack(ctx));
    EXPECT_EQ("s:Tue, 14 Nov 2023 22:13:20 GMT", Get(DocumentObject(), "lastModified"));
    EXPECT_EQ("s:" + Nginx_Url(&nginx, "/a.html"), Get(DocumentObject(), "URL"));
}

TEST_F(NodePropsTest, LastModifiedWithoutHeaderIsTheLoadStart)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    std::string text = Get(DocumentObject(), "lastModified");
    // "Weekday, Month DD, YYYY HH:MM:SS"
    ASSERT_GT(text.size(), 2u);
    struct tm fields = {};
    const char *end = strptime(text.c_str() + 2, "%A, %B %d, %Y %H:%M:%S", &fields);
    ASSERT_NE(nullptr, end) << text;
    EXPECT_EQ('\0', *end) << text;
    EXPECT_GE(fields.tm_year + 1900, 2000) << text;
}

const char kControls[] =
    "<html><body id=b><form id=f>"
    "<input id=t value=start><input id=c type=checkbox checked><textarea id=ta>area</textarea>"
    "<input id=m maxlength=5><button id=bt>b</button><fieldset id=fs><legend id=lg>l</legend></fieldset>"
    "<select id=s><option id=o1 value=one>1<option id=o2 selected>2</select>"
    "<ul><li id=li value=\"7x\">x</li></ul><object><param id=pa name=n value=pv></object>"
    "</form>"
    "<label id=out>outside</label><input id=lone><select id=multi multiple><option>x</select>"
    "<ul id=ul type=disc><li>i</li></ul><a id=ta2 type=\"text/html\" href=\"x\">t</a>"
    "<button id=bb type=button>b</button><input id=hid type=hidden>"
    "<a id=a href=\"http://example.com:8080/dir/page.html?q=1#frag\">a</a><a id=rel href=\"sub/x.html\">r</a>"
    "<table id=tb><caption id=cap>c</caption><thead id=th><tr><td>h</td></tr></thead>"
    "<tbody><tr><td>1</td></tr></tbody></table><table id=bare><tr><td>2</td></tr></table>"
    "<script>var s = 1;</script></body></html>";

TEST_F(NodePropsTest, ControlValuesUrlPartsAndTableParts)
{
    ASSERT_NO_FATAL_FAILURE(Load(kControls));
    const std::string dir = "file://" + folder + "/";
    const Case cases[] = {
        {"t", "value", "s:start"},
        {"t", "defaultValue", "s:start"},
        {"c", "checked", "b:true"},
        {"c", "defaultChecked", "b:true"},
        {"ta", "value", "s:area"},
        {"s", "value", "s:2"},
        {"s", "selectedIndex", "n:1"},
        {"o1", "value", "s:one"},
        {"o2", "value", "s:2"},   // no value attribute: the text
        {"o1", "selected", "b:false"},
        {"o2", "selected", "b:true"},
        {"li", "value", "n:7"},
        {"pa", "value", "s:pv"},
        {"a", "protocol", "s:http:"},
        {"a", "host", "s:example.com:8080"},
        {"a", "hostname", "s:example.com"},
        {"a", "port", "s:8080"},
        {"a", "pathname", "s:/dir/page.html"},
        {"a", "search", "s:?q=1"},
        {"a", "hash", "s:#frag"},
        {"rel", "pathname", "s:@dir/sub/x.html"},
        {"t", "form", "s:FORM#f"},
        {"o1", "form", "s:FORM#f"},
        {"bt", "form", "s:FORM#f"},
        {"lg", "form", "s:FORM#f"},
        {"out", "form", "null"},
        {"lone", "form", "null"},
        {"o1", "index", "n:0"},
        {"o2", "index", "n:1"},
        {"m", "maxLength", "n:5"},
        {"t", "maxLength", "n:-1"},
        {"c", "maxLength", "n:-1"},
        {"t", "type", "s:text"},
        {"c", "type", "s:checkbox"},
        {"hid", "type", "s:hidden"},
        {"ta", "type", "s:textarea"},
        {"s", "type", "s:select-one"},
        {"multi", "type", "s:select-multiple"},
        {"bt", "type", "s:submit"},
        {"bb", "type", "s:button"},
        {"ul", "type", "s:disc"},
        {"ta2", "type", "s:text/html"},
        {"#document", "body", "s:BODY#b"},
        {"tb", "caption", "s:CAPTION#cap"},
        {"tb", "tHead", "s:THEAD#th"},
        {"tb", "tFoot", "null"},
        {"bare", "caption", "null"},
    };
    for (const Case &c : cases) {
        int32_t obj = Object(c.id);
        ASSERT_NE(0, obj) << c.id;
        std::string expected = c.expected;
        if (expected.compare(0, 6, "s:@dir") == 0)
            expected = "s:" + folder + expected.substr(6);
        EXPECT_EQ(expected, Nav(obj, c.property)) << c.id << "." << c.property;
    }
    // Writes: the live value, the initial value through the attribute, a
    // URL part through the href, a checkbox and the select's index.
    int32_t t = ById("t");
    EXPECT_EQ(1, Set(t, "value", "typed"));
    EXPECT_EQ("s:typed", Get(t, "value"));
    EXPECT_EQ(1, Set(t, "defaultValue", "again"));
    EXPECT_EQ("<input id=\"t\" value=\"again\">", StartTag(Element("t")));
    int32_t a = ById("a");
    EXPECT_EQ(1, Set(a, "hash", "other"));
    EXPECT_EQ("s:http://example.com:8080/dir/page.html?q=1#other", Get(a, "href"));
    EXPECT_EQ(1, Set(a, "hostname", "example.org"));
    EXPECT_EQ("s:http://example.org:8080/dir/page.html?q=1#other", Get(a, "href"));
    // type: a value the tree refuses for a live input drops the write; an
    // attribute type is written; selects and text areas refuse writes.
    int32_t lone = ById("lone");
    EXPECT_EQ(1, Set(lone, "type", "password"));
    EXPECT_EQ("<input id=\"lone\">", StartTag(Element("lone")));
    EXPECT_EQ("s:text", Get(lone, "type"));
    EXPECT_EQ(1, Set(ById("ul"), "type", "square"));
    EXPECT_EQ("<ul id=\"ul\" type=\"square\">", StartTag(Element("ul")));
    EXPECT_FALSE(Writable(ById("s"), "type"));
    EXPECT_FALSE(Writable(ById("ta"), "type"));
    EXPECT_TRUE(Writable(lone, "type"));
    int32_t m = ById("m");
    EXPECT_EQ(1, SetValue(m, "maxLength", Script_Int(7)));
    EXPECT_EQ("<input id=\"m\" maxlength=\"7\">", StartTag(Element("m")));
    int32_t c = ById("c");
    EXPECT_EQ(1, SetValue(c, "checked", Script_Bool(0)));
    EXPECT_EQ("b:false", Get(c, "checked"));
    int32_t sel = ById("s");
    EXPECT_EQ(1, SetValue(sel, "selectedIndex", Script_Int(0)));
    EXPECT_EQ("s:one", Get(sel, "value"));
    // A document's body is not replaced by an assignment.
    EXPECT_EQ(1, SetValue(DocumentObject(), "body", Script_Null()));
    EXPECT_EQ("s:BODY#b", Nav(DocumentObject(), "body"));
}

TEST_F(NodePropsTest, DocumentWithoutBodyDeclinesIt)
{
    std::ofstream(folder + "/f.html") << "<p>frame";
    ASSERT_NO_FATAL_FAILURE(Load("<html><head><script>var started = 1;</script></head><frameset cols=\"50%,50%\">"
                                 "<frame src=\"f.html\"><frame src=\"f.html\"></frameset></html>"));
    EXPECT_EQ("declined", Nav(DocumentObject(), "body"));
}

TEST_F(NodePropsTest, MarkupAndTextOfElements)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html id=h><body><div id=d><b>bold</b> &amp; <i>it</i><!--c--></div>"
                                 "<p id=p>old</p><p id=q>gone</p><p id=r>x</p><script>var s = 1;</script></body></html>"));
    const Case reads[] = {
        {"d", "innerHTML", "s:<b>bold</b> &amp; <i>it</i><!--c-->"},
        {"d", "outerHTML", "s:<div id=\"d\"><b>bold</b> &amp; <i>it</i><!--c--></div>"},
        {"d", "innerText", "s:bold & it"},
        {"d", "textContent", "s:bold & it"},
    };
    for (const Case &c : reads)
        EXPECT_EQ(c.expected, Get(Object(c.id), c.property)) << c.id << "." << c.property;
    // Writes: markup parsed, text kept as text, the element itself replaced.
    int32_t p = ById("p");
    EXPECT_EQ(1, Set(p, "innerHTML", "<em id=e>new</em> text"));
    EXPECT_TRUE(RunUntil([&] { return Markup(Element("p")) == "<p id=\"p\"><em id=\"e\">new</em> text</p>"; }))
        << Markup(Element("p"));
    EXPECT_EQ(1, Set(p, "innerText", "<em>as text</em>"));
    EXPECT_TRUE(RunUntil([&] { return Markup(Element("p")) == "<p id=\"p\">&lt;em&gt;as text&lt;/em&gt;</p>"; }))
        << Markup(Element("p"));
    EXPECT_EQ(1, Set(p, "textContent", "a < b"));
    EXPECT_TRUE(RunUntil([&] { return Get(p, "textContent") == "s:a < b"; })) << Get(p, "textContent");
    int32_t q = ById("q");
    EXPECT_EQ(1, Set(q, "outerHTML", "<span id=sp>in place</span>"));
    EXPECT_TRUE(RunUntil([&] { return Element("q") == nullptr && Element("sp") != nullptr; }));
    ASSERT_NE(nullptr, Element("sp"));
    EXPECT_EQ("s:SPAN#sp", Nav(ById("r"), "previousSibling"));
    // The html element's content cannot be replaced.
    EXPECT_EQ(0, Set(ById("h"), "innerHTML", "<body></body>"));
    ScriptContext *c = (ScriptContext *)ctx->block;
    EXPECT_EQ(SCRIPT_STATE_PENDING, c->error_state);
    ASSERT_EQ(SCRIPT_OBJECT, c->completion.type);
    ScriptValue code = Script_Undefined();
    ASSERT_EQ(1, Script_GetPropertyByName(ctx, c->completion.index, "code", 4, &code));
    EXPECT_EQ("n:3", Text(code));
}

// A document type's own members: its name and the rest decline (read as
// undefined) and take no assignment; the document's doctype is undefined.
// Pages have no document type nodes, so a node is wrapped as one.
TEST_F(NodePropsTest, DocumentTypeMembersDecline)
{
    ASSERT_NO_FATAL_FAILURE(Load(kPage));
    EXPECT_EQ("declined", Get(DocumentObject(), "doctype"));
    const KeywordRow *type_row = DomBind_FindClassName(nullptr, "DocumentType", 12, nullptr, nullptr);
    ASSERT_NE(nullptr, type_row);
    int32_t iface = ((const DomClassRow *)type_row)->value_interface;
    PageDocument *pd = nullptr;
    void *node = nullptr;
    ASSERT_TRUE(DomBind_ObjectNode(Engine(), ById("p1"), &pd, &node));
    void *text = NodeHeap_Header(&pd->tree.heap, node)->first_child;   // "one", not wrapped yet
    ASSERT_NE(nullptr, text);
    ScriptValue v = Script_Undefined();
    int32_t doctype = DomBind_WrapDocumentNode(View()->binding, ctx, View()->window_record, text, 0, iface, &v);
    ASSERT_NE(0, doctype);
    ASSERT_EQ(iface, Iface(doctype));
    const Case cases[] = {
        {"", "name", "declined"},
        {"", "entities", "declined"},
        {"", "notations", "declined"},
        {"", "publicId", "declined"},
        {"", "systemId", "declined"},
        {"", "internalSubset", "declined"},
        {"", "nodeType", "n:10"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.property);
        EXPECT_EQ(c.expected, Get(doctype, c.property));
    }
    // name is read only there: the writability query says no, and a write changes nothing.
    DomAccessor accessor = nullptr;
    const KeywordRow *row = Row(doctype, "name", &accessor);
    ASSERT_TRUE(row && accessor);
    EXPECT_EQ(0, accessor(ctx, View(), doctype, iface, row, nullptr, 0));
    (void)Set(doctype, "name", "html");
    EXPECT_EQ("declined", Get(doctype, "name"));
    EXPECT_EQ("s:one", Get(ById("p1"), "innerHTML"));
}

// A host's cookie or referrer hook: answers as told and records what it was given.
struct HookScript {
    int answer = 0;
    const char *text = nullptr;
    int32_t length = 0;
    int calls = 0;
    int32_t obj = 0;
    DocumentBinding *db = nullptr;
    std::string referrer = "<none>";
    intptr_t data = 0;
};
HookScript g_hook;

int CookieHook(ScriptContextHandle, DocumentBinding *db, int32_t obj, const char **text, int32_t *length)
{
    g_hook.calls++;
    g_hook.db = db;
    g_hook.obj = obj;
    *text = g_hook.text;
    *length = g_hook.length;
    return g_hook.answer;
}

int ReferrerHook(ScriptContextHandle, DocumentBinding *db, int32_t obj, const char *referrer, int32_t referrer_length,
                 intptr_t data, const char **text, int32_t *length)
{
    g_hook.calls++;
    g_hook.db = db;
    g_hook.obj = obj;
    g_hook.referrer = referrer ? std::string(referrer, (size_t)referrer_length) : "<none>";
    g_hook.data = data;
    *text = g_hook.text;
    *length = g_hook.length;
    return g_hook.answer;
}

// A hook's answers and what the property then reads ("$" stands for the
// default the hook falls back to when it gives no text).
struct HookCase {
    int answer;
    const char *text;
    const char *expected;
};
const HookCase kHookCases[] = {
    {DOM_HOOK_TEXT, "from=host", "s:from=host"},
    {DOM_HOOK_TEXT, "", "s:"},
    {DOM_HOOK_TEXT, nullptr, "$"},
    {DOM_HOOK_EMPTY, "ignored", "s:"},
    {DOM_HOOK_DECLINE, "ignored", "declined"},
    {DOM_HOOK_NO_MEMORY, "ignored", "declined"},
    {-1, "ignored", "declined"},
    {7, "ignored", "declined"},
};

// document.cookie against nginx: a server cookie reads back, a script's
// cookie goes out with the next request, an HttpOnly cookie is sent but
// neither read nor replaced by the script, a text with a control byte
// stores nothing, and with cookies off the read is empty.
TEST_F(NodePropsTest, CookiesThroughALoopbackServer)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ASSERT_TRUE(Nginx_Start(&nginx, "location = /a.html {\n"
                                    "  add_header Set-Cookie \"srv=1; Path=/\";\n"
                                    "  add_header Set-Cookie \"hid=2; Path=/; HttpOnly\";\n"
                                    "}\n"));
    NginxGuard guard{&nginx};
    ASSERT_TRUE(Nginx_WriteFile(&nginx, "/a.html", "<html><body id=b><script>var s = 1;</script></body></html>"));
    PageRenderOptions options;
    options.settings = {{SET_COOKIE_MODE, COOKIE_MODE_ACCEPT}};   // the jar stores what it is offered
    ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&nginx, "/a.html"), options)) << render.error;
    DocumentFrame *top = PageRender_Frame(&render);
    PageModuleSlot *slot = top ? PageView_GetModule(&top->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
    in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    ASSERT_NE(nullptr, in);
    ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(1, Script_AllocStack(ctx));
    int32_t document = DocumentObject();
    EXPECT_EQ("s:srv=1", Get(document, "cookie"));
    const char *const writes[] = {"a=1; path=/", "hid=evil; path=/", "cr=1; path=/\r\nx=2", "lf=1\n; path=/",
                                  "tab=1; path=/\tx=2"};
    for (const char *w : writes)
        EXPECT_EQ(1, Set(document, "cookie", w)) << w;
    ScriptString nul = Script_NewString("nul=1\0; path=/", 14);
    EXPECT_EQ(1, SetValue(document, "cookie", Script_StringValue(nul)));
    Script_ReleaseString(nul, -1);
    EXPECT_EQ("s:srv=1; a=1", Get(document, "cookie"));
    // Cookies off: nothing is read.
    int32_t *options_a = &PageRender_Frame(&render)->settings[WS_OPTIONS_A];
    const int32_t kept = *options_a;
    *options_a &= ~0x200;   // the window's cookie switch
    EXPECT_EQ("s:", Get(document, "cookie"));
    *options_a = kept;
    // The page's next request carries the cookies, the HttpOnly one unchanged.
    ASSERT_EQ(1, Set(ById("b"), "innerHTML", "<img src=\"/c.png\">"));
    std::string sent;
    EXPECT_TRUE(RunUntil([&] {
        for (const NginxRequest &r : Nginx_Log(&nginx))
            if (r.uri == "/c.png")
                sent = r.cookie;
        return !sent.empty();
    }));
    // Cookies of one path go out most recently used last: compare them as a set.
    std::vector<std::string> pieces;
    for (size_t at = 0; at <= sent.size();) {
        size_t end = sent.find("; ", at);
        pieces.push_back(sent.substr(at, end == std::string::npos ? std::string::npos : end - at));
        at = end == std::string::npos ? sent.size() + 1 : end + 2;
    }
    std::sort(pieces.begin(), pieces.end());
    EXPECT_EQ((std::vector<std::string>{"a=1", "hid=2", "srv=1"}), pieces) << sent;

    // A host's cookie hook decides the read, even with cookies off; writes still go to the jar.
    DomBinding *binding = View()->binding;
    binding->hooks[BIND_HOOK_COOKIE] = (intptr_t)CookieHook;
    *options_a &= ~0x200;
    for (const HookCase &c : kHookCases) {
        SCOPED_TRACE(c.answer);
        g_hook = HookScript{};
        g_hook.answer = c.answer;
        g_hook.text = c.text;
        g_hook.length = c.text ? (int32_t)strlen(c.text) : 0;
        EXPECT_EQ(std::string(c.expected) == "$" ? "s:" : c.expected, Get(document, "cookie"));
        EXPECT_EQ(1, g_hook.calls);
        EXPECT_EQ(document, g_hook.obj);
        EXPECT_EQ(View(), g_hook.db);
    }
    *options_a = kept;
    g_hook = HookScript{};
    EXPECT_EQ(1, Set(document, "cookie", "b=2; path=/"));
    EXPECT_EQ(0, g_hook.calls);
    binding->hooks[BIND_HOOK_COOKIE] = 0;
    EXPECT_EQ("s:srv=1; a=1; b=2", Get(document, "cookie"));
}

// With the jar asking about every cookie, a read waits while a question
// about storing a script's cookie is still in the queue, and reads the
// cookie once the user has said yes.
TEST_F(NodePropsTest, CookieReadWaitsForAQuestionAboutStoring)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ASSERT_TRUE(Nginx_Start(&nginx));
    NginxGuard guard{&nginx};
    ASSERT_TRUE(Nginx_WriteFile(&nginx, "/a.html", "<html><body id=b><script>var s = 1;</script></body></html>"));
    PageRenderOptions options;
    options.settings = {{SET_COOKIE_MODE, COOKIE_MODE_ASK}};
    ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&nginx, "/a.html"), options)) << render.error;
    DocumentFrame *top = PageRender_Frame(&render);
    PageModuleSlot *slot = top ? PageView_GetModule(&top->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
    in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    ASSERT_NE(nullptr, in);
    ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(1, Script_AllocStack(ctx));
    int32_t document = DocumentObject();
    EXPECT_EQ("s:", Get(document, "cookie"));
    EXPECT_EQ(1, Set(document, "cookie", "q=1; path=/"));
    uint32_t &flags = ((ScriptContext *)ctx->block)->flags;
    EXPECT_EQ("declined", Get(document, "cookie"));
    EXPECT_NE(0u, flags & SCRIPT_CTX_PAUSE);
    flags &= ~SCRIPT_CTX_PAUSE;
    // The user says yes to storing it.
    EngineContext *context = PageRender_Context(&render);
    int asked = 0;
    std::string read;
    EXPECT_TRUE(EngineContext_RunUntil(
        context,
        [&](EngineRequest *q) {
            if (q->kind != REQUEST_COOKIE_CONFIRM)
                return EngineContext_AnswerDefault(context, q);
            asked++;
            RequestAnswer yes = {};
            yes.answer = 1;
            (void)Request_Complete(context, q, &yes);
        },
        [&] {
            read = Get(document, "cookie");
            flags &= ~SCRIPT_CTX_PAUSE;
            return read != "declined";
        },
        kStepsTimeoutMs));
    EXPECT_EQ(1, asked);
    EXPECT_EQ("s:q=1", read);
}

// referrer: a frame's document reads the referrer its request carried
// (nginx's log is the oracle), and nothing once the window's referrer
// switch is off.
TEST_F(NodePropsTest, ReferrerOfAFramedPage)
{
    if (!Nginx_Available())
        GTEST_SKIP() << "nginx is not installed";
    NginxServer nginx;
    ASSERT_TRUE(Nginx_Start(&nginx));
    NginxGuard guard{&nginx};
    ASSERT_TRUE(Nginx_WriteFile(&nginx, "/top.html", "<html><body><script>var s = 1;</script>"
                                                     "<iframe src=\"inner.html\"></iframe></body></html>"));
    ASSERT_TRUE(Nginx_WriteFile(&nginx, "/inner.html", "<html><body><script>var s = 2;</script></body></html>"));
    PageRenderOptions options;
    ASSERT_TRUE(PageRender_Load(&render, Nginx_Url(&nginx, "/top.html"), options)) << render.error;
    DocumentFrame *top = PageRender_Frame(&render);
    ASSERT_NE(nullptr, top);
    EXPECT_TRUE(RunUntil([&] {
        DocumentFrame *child = top->first_child;
        PageModuleSlot *slot = child ? PageView_GetModule(&child->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
        return slot && slot->instance && child->document_load && LoadHandle_IsComplete(child->document_load);
    }));
    DocumentFrame *child = top->first_child;
    ASSERT_NE(nullptr, child);
    PageModuleSlot *slot = PageView_GetModule(&child->page_view, PAGE_MODULE_SCRIPT, 0);
    ASSERT_TRUE(slot && slot->instance);
    in = (ScriptAdapterInstance *)slot->instance;
    ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ASSERT_EQ(1, Script_AllocStack(ctx));
    ScriptValue v = Script_Undefined();
    int32_t document = DomBind_WrapDocumentNode(View()->binding, ctx, View()->window_record,
                                                child->documents.current->tree.heap.root, WRAP_KEY_DOCUMENT,
                                                IFACE_NONE, &v);
    ASSERT_NE(0, document);
    EXPECT_EQ("s:" + Nginx_Url(&nginx, "/inner.html"), Get(document, "URL"));
    // The referrer is the one the frame's request carried, as the server logged it.
    std::string sent = "-";
    for (const NginxRequest &r : Nginx_Log(&nginx))
        if (r.uri == "/inner.html")
            sent = r.referer;
    EXPECT_EQ("s:" + (sent == "-" ? std::string() : sent), Get(document, "referrer"));
    // A host's referrer hook decides, given the referrer and its own word.
    DomBinding *binding = View()->binding;
    binding->hooks[BIND_HOOK_REFERRER] = (intptr_t)ReferrerHook;
    binding->hooks[BIND_HOOK_REFERRER_DATA] = 0x5eed;
    // The load's referrer as the loader keeps it (a frame's request here carries none).
    LoadHandle *load = child->document_load;
    const std::string kept = "http://referrer.test/top.html";
    Atom own = Atom_Intern(kept.data(), (int32_t)kept.size(), 0);
    ASSERT_NE(nullptr, own);
    Atom loader_kept = load->referrer;
    load->referrer = own;
    for (const HookCase &c : kHookCases) {
        SCOPED_TRACE(c.answer);
        g_hook = HookScript{};
        g_hook.answer = c.answer;
        g_hook.text = c.text;
        g_hook.length = c.text ? (int32_t)strlen(c.text) : 0;
        EXPECT_EQ(std::string(c.expected) == "$" ? "s:" + kept : c.expected, Get(document, "referrer"));
        EXPECT_EQ(1, g_hook.calls);
        EXPECT_EQ(document, g_hook.obj);
        EXPECT_EQ(View(), g_hook.db);
        EXPECT_EQ(kept, g_hook.referrer);
        EXPECT_EQ(0x5eed, g_hook.data);
    }
    child->settings[WS_OPTIONS_A] &= ~0x400;   // the window's referrer switch
    // With the switch off the hook sees no referrer and falls back to none.
    g_hook = HookScript{};
    g_hook.answer = DOM_HOOK_TEXT;
    EXPECT_EQ("s:", Get(document, "referrer"));
    EXPECT_EQ("<none>", g_hook.referrer);
    binding->hooks[BIND_HOOK_REFERRER] = 0;
    binding->hooks[BIND_HOOK_REFERRER_DATA] = 0;
    EXPECT_EQ("s:", Get(document, "referrer"));
    child->settings[WS_OPTIONS_A] |= 0x400;
    EXPECT_EQ("s:" + kept, Get(document, "referrer"));
    load->referrer = loader_kept;
    Atom_AddRef(own, -1);
}

// text by interface: the body's text colour, an option's text content (its
// markup dropped, a write kept as text), the title's text as the document's
// title once built and its own first text child while held back, a
// script's source (writes dropped); other elements have no text.
TEST_F(NodePropsTest, TextOfBodiesOptionsTitlesAndScripts)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html><head><title id=t>The &amp; title</title></head>"
                                 "<body id=b text=\"#0a0B0c\"><select id=s><option id=o1>a <![CDATA[x]]>&lt; b</option>"
                                 "<option id=o2></option></select><script id=sc>var s = 1;</script>"
                                 "<script id=empty></script><p id=p>para</p></body></html>"));
    const Case reads[] = {
        {"b", "text", "s:#0a0b0c"},
        {"o1", "text", "s:a x< b"},   // CDATA gives its bare text
        {"o2", "text", "s:"},
        {"t", "text", "s:The & title"},
        {"sc", "text", "s:var s = 1;"},
        {"empty", "text", "s:"},
        {"p", "text", "no member"},
    };
    for (const Case &c : reads)
        EXPECT_EQ(c.expected, Get(Object(c.id), c.property)) << c.id << "." << c.property;
    for (const char *id : {"b", "o1", "t", "sc"})
        EXPECT_TRUE(Writable(ById(id), "text")) << id;

    int32_t o1 = ById("o1");
    EXPECT_EQ(1, Set(o1, "text", "<b>x</b> & y"));
    EXPECT_TRUE(RunUntil([&] { return Markup(Element("o1")) == "<option id=\"o1\">&lt;b&gt;x&lt;/b&gt; &amp; y</option>"; }))
        << Markup(Element("o1"));
    EXPECT_EQ("s:<b>x</b> & y", Get(o1, "text"));
    EXPECT_EQ(1, Set(ById("b"), "text", "red"));
    EXPECT_EQ("s:#ff0000", Get(ById("b"), "text"));
    int32_t sc = ById("sc");
    EXPECT_EQ(1, Set(sc, "text", "var t = 2;"));
    EXPECT_EQ("s:var s = 1;", Get(sc, "text"));

    // A built title reads and writes the document's title.
    int32_t t = ById("t");
    EXPECT_EQ(1, Set(t, "text", "Renamed"));
    EXPECT_EQ("s:Renamed", Get(t, "text"));
    EXPECT_EQ("s:Renamed", Get(DocumentObject(), "title"));
    // While the builder holds the title back, it reads its own text and drops writes.
    DocumentTree *tree = &Document()->tree;
    const int32_t kept = tree->mark;
    tree->mark = ((NodeRecord *)Element("t"))->source_position;
    EXPECT_EQ("s:The & title", Get(t, "text"));
    EXPECT_EQ(1, Set(t, "text", "Dropped"));
    tree->mark = kept;
    EXPECT_EQ("s:Renamed", Get(DocumentObject(), "title"));
}

// The table collections and positions: a table's rows skip a nested
// table's, a section's rows are its own, tBodies and a map's areas are
// live collections; rowIndex, sectionRowIndex and cellIndex are positions
// in them; a text area's rows stays its attribute.
TEST_F(NodePropsTest, TableCollectionsAndPositions)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html><body><table id=t><thead id=h><tr id=r0><th id=c00>a</th></tr></thead>"
                                 "<tbody id=b1><tr id=r1><td id=c10>b</td><td id=c11>"
                                 "<table id=inner><tr id=ir><td id=ic>n</td></tr></table></td></tr>"
                                 "<tr id=r2><td id=c20>c</td><td id=c21>d</td><td id=c22>e</td></tr></tbody>"
                                 "<tbody id=b2><tr id=r3><td id=c30>f</td></tr></tbody></table>"
                                 "<map id=m name=m><area id=a1 href=x><b><area id=a2></b></map>"
                                 "<textarea id=ta rows=4></textarea>"
                                 "<script>var s = 1;</script></body></html>"));
    // The collection a row gives, 0 when it gives none.
    auto list_of = [&](int32_t obj, const std::string &property) {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, property, &accessor);
        ScriptValue v = Script_Undefined();
        if (!row || !accessor || accessor(ctx, View(), obj, Iface(obj), row, &v, 1) != 1 || v.type != SCRIPT_OBJECT)
            return 0;
        return v.index;
    };
    struct ListCase {
        const char *id, *property;
        int32_t length;
        const char *first;    // the first member's id
    } lists[] = {
        {"t", "rows", 4, "s:r0"},   // the nested table's row lies inside a taken row
        {"b1", "rows", 2, "s:r1"},
        {"h", "rows", 1, "s:r0"},
        {"inner", "rows", 1, "s:ir"},
        {"t", "tBodies", 3, "s:b1"},   // a document list: the nested table's own tbody counts
        {"m", "areas", 2, "s:a1"},
    };
    for (const ListCase &c : lists) {
        int32_t list = list_of(ById(c.id), c.property);
        ASSERT_NE(0, list) << c.id << "." << c.property;
        EXPECT_EQ(list, list_of(ById(c.id), c.property)) << "made once: " << c.id << "." << c.property;
        EXPECT_EQ("n:" + std::to_string(c.length), Get(list, "length")) << c.id << "." << c.property;
        EXPECT_EQ(1, DomCollection_Check(Engine(), list)) << c.id << "." << c.property;
        int64_t index = 0;
        int32_t first = 0;
        ASSERT_EQ(BIND_DONE, DomCollection_Item(ctx, list, COLL_LOOKUP_INDEX, &index, nullptr, 0, &first));
        ASSERT_NE(0, first);
        EXPECT_EQ(c.first, Get(first, "id")) << c.id << "." << c.property;
    }
    const Case reads[] = {
        {"r0", "rowIndex", "n:0"}, {"r2", "rowIndex", "n:2"}, {"r3", "rowIndex", "n:3"},
        {"ir", "rowIndex", "n:0"}, {"r0", "sectionRowIndex", "n:0"}, {"r2", "sectionRowIndex", "n:1"},
        {"r3", "sectionRowIndex", "n:0"}, {"ir", "sectionRowIndex", "n:0"}, {"c00", "cellIndex", "n:0"},
        {"c11", "cellIndex", "n:1"}, {"c22", "cellIndex", "n:2"}, {"ic", "cellIndex", "n:0"},
        {"ta", "rows", "n:4"},
    };
    for (const Case &c : reads)
        EXPECT_EQ(c.expected, Get(Object(c.id), c.property)) << c.id << "." << c.property;
    EXPECT_FALSE(Writable(ById("t"), "rows"));
    EXPECT_TRUE(Writable(ById("ta"), "rows"));
}

// activeElement follows the window's focus: the focused element of this
// document's frame, the iframe that holds a focused frame, else the body;
// a frame standing for a nested frame set passes the focus up.
TEST_F(NodePropsTest, ActiveElementFollowsTheWindowsFocus)
{
    std::ofstream(folder + "/inner.html") << "<html><body><input id=in></body></html>";
    ASSERT_NO_FATAL_FAILURE(Load("<html><body id=b><input id=i><iframe id=f src=inner.html></iframe>"
                                 "<script>var s = 1;</script></body></html>"));
    DocumentFrame *top = PageRender_Frame(&render);
    ASSERT_TRUE(RunUntil([&] { return top->first_child && top->first_child->documents.current; }));
    DocumentFrame *child = top->first_child;
    BrowserWindow *window = top->window;
    ASSERT_NE(nullptr, window);
    DocumentFrame *const kept_focus = window->focus_frame;
    void *const kept_element = top->focus_element;
    const uint32_t kept_flags = top->state_flags;
    struct FocusCase {
        DocumentFrame *frame;     // the window's focused frame
        const char *element;      // the top frame's focused element, null none
        bool prepared;            // the top frame's view is prepared
        bool container;           // the focused frame stands for a nested frame set
        const char *expected;
    } cases[] = {
        {nullptr, nullptr, true, false, "s:BODY#b"},
        {top, "i", true, false, "s:INPUT#i"},
        {top, "i", false, false, "s:BODY#b"},
        {top, nullptr, true, false, "s:BODY#b"},
        {child, "i", true, false, "s:IFRAME#f"},
        {child, "i", true, true, "s:INPUT#i"},
    };
    for (const FocusCase &c : cases) {
        window->focus_frame = c.frame;
        // The frame's focus holds the element's focus item.
        auto *record = c.element ? (RecordNode *)((ElementNode *)Element(c.element))->layout : nullptr;
        top->focus_element = record ? record->focus : nullptr;
        ASSERT_TRUE(!c.element || top->focus_element) << c.element;
        top->state_flags = c.prepared ? kept_flags | FRAME_VIEW_PREPARED : kept_flags & ~(uint32_t)FRAME_VIEW_PREPARED;
        uint32_t child_flags = child->state_flags;
        if (c.container)
            child->state_flags |= FRAME_CONTAINER;
        EXPECT_EQ(c.expected, Nav(DocumentObject(), "activeElement"))
            << (c.frame == top ? "top" : c.frame ? "child" : "none") << " " << (c.element ? c.element : "-");
        child->state_flags = child_flags;
    }
    window->focus_frame = kept_focus;
    top->focus_element = kept_element;
    top->state_flags = kept_flags;
}

// complete: false until the image's load event is posted, true after;
// an image that fails to load, or has no source, stays incomplete.
TEST_F(NodePropsTest, ImageCompleteAfterItsLoad)
{
    ASSERT_TRUE(WritePngRgba(folder + "/pic.png", std::vector<uint8_t>(4 * 2 * 2, 0x80), 2, 2));
    ASSERT_NO_FATAL_FAILURE(Load("<html><body><img id=good src=pic.png onload=\"this.title='loaded'\">"
                                 "<img id=bad src=missing.png onerror=\"this.title='failed'\"><img id=none>"
                                 "<script>var s = 1;</script></body></html>"));
    int32_t good = ById("good"), bad = ById("bad"), none = ById("none");
    EXPECT_TRUE(RunUntil([&] { return Get(good, "title") == "s:loaded" && Get(bad, "title") == "s:failed"; }))
        << Get(good, "title") << " " << Get(bad, "title");
    EXPECT_EQ("b:true", Get(good, "complete"));
    EXPECT_EQ("b:false", Get(bad, "complete"));
    EXPECT_EQ("b:false", Get(none, "complete"));
    EXPECT_EQ(1, SetValue(good, "complete", Script_Bool(0)));   // dropped
    EXPECT_EQ("b:true", Get(good, "complete"));
}

// The document's sub-objects and the elements' style objects: each of its
// interface, made once and found again, one per owner (and per style), a
// style object resolving to its element; assignments leave them in place.
TEST_F(NodePropsTest, SubObjectsAndStyleObjects)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html><body><p id=p style=\"color: red\">p</p><div id=d>d</div>"
                                 "<script>var s = 1;</script></body></html>"));
    auto object_of = [&](int32_t obj, const std::string &property) {
        DomAccessor accessor = nullptr;
        const KeywordRow *row = Row(obj, property, &accessor);
        ScriptValue v = Script_Undefined();
        if (!row || !accessor || accessor(ctx, View(), obj, Iface(obj), row, &v, 1) != 1 || v.type != SCRIPT_OBJECT)
            return 0;
        return v.index;
    };
    struct OwnedCase {
        const char *owner;   // element id or "#document"
        const char *property;
        int32_t iface;
    } cases[] = {
        {"#document", "implementation", IFACE_DOM_IMPLEMENTATION},
        {"#document", "plugins", IFACE_PLUGIN_ARRAY},
        {"#document", "styleSheets", IFACE_STYLE_SHEET_LIST},
        {"p", "style", IFACE_CSS2_PROPERTIES},
        {"p", "currentStyle", IFACE_CURRENT_STYLE},
        {"d", "style", IFACE_CSS2_PROPERTIES},
        {"d", "currentStyle", IFACE_CURRENT_STYLE},
    };
    std::set<int32_t> seen;
    for (const OwnedCase &c : cases) {
        int32_t owner = Object(c.owner);
        int32_t made = object_of(owner, c.property);
        ASSERT_NE(0, made) << c.owner << "." << c.property;
        EXPECT_EQ(c.iface, Iface(made)) << c.owner << "." << c.property;
        EXPECT_EQ(made, object_of(owner, c.property)) << "found again: " << c.owner << "." << c.property;
        EXPECT_TRUE(seen.insert(made).second) << "one per owner: " << c.owner << "." << c.property;
        EXPECT_EQ(1, Set(owner, c.property, "replaced")) << c.owner << "." << c.property;
        EXPECT_EQ(made, object_of(owner, c.property)) << "kept: " << c.owner << "." << c.property;
        if (std::string(c.owner) != "#document") {
            PageDocument *pd = nullptr;
            void *node = nullptr;
            ASSERT_TRUE(DomBind_ObjectNode(Engine(), made, &pd, &node));
            EXPECT_EQ(Element(c.owner), node) << c.owner << "." << c.property;
        }
    }
}

// Nodes at or past the tree's mark (held back by the builder) count as
// absent: the first child, the last child and the siblings skip them.
TEST_F(NodePropsTest, NodesPastTheBuildMarkAreAbsent)
{
    ASSERT_NO_FATAL_FAILURE(Load("<html><body><div id=d><p id=p1>one</p><p id=p2>two</p></div>"
                                 "<script>var s = 1;</script></body></html>"));
    DocumentTree *tree = &Document()->tree;
    const int32_t kept = tree->mark;
    int32_t d = ById("d"), p1 = ById("p1");
    struct MarkCase {
        const char *at;        // the mark sits at this element's position
        const char *first, *last, *next;
    } cases[] = {
        {"p2", "s:P#p1", "s:P#p1", "null"},
        {"p1", "null", "null", "null"},
    };
    for (const MarkCase &c : cases) {
        tree->mark = ((NodeRecord *)Element(c.at))->source_position;
        EXPECT_EQ(c.first, Nav(d, "firstChild")) << c.at;
        EXPECT_EQ(c.last, Nav(d, "lastChild")) << c.at;
        EXPECT_EQ(c.next, Nav(p1, "nextSibling")) << c.at;
    }
    tree->mark = kept;
    EXPECT_EQ("s:P#p2", Nav(d, "lastChild"));
    EXPECT_EQ("s:P#p2", Nav(p1, "nextSibling"));
}

}  // namespace
