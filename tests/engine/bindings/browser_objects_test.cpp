// browser_objects_test.cpp: the window's and the browser objects'
// properties on pages that nginx serves. qvjs --page runs a top page with
// two iframes and prints each property's value as a table of cases; the
// frame links of nested iframes are compared with headless Chromium
// running the same checks; and pages loaded in a window of the test host
// read the navigator texts the host sets, the cookie switch both ways and
// the plug-in lists over the fixed two-plug-in registry.
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/net/cookie_jar.h"
#include "engine/viewer/plugin_registry.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/shell_quote.h"
#include "support/test_host.h"
#include "support/test_paths.h"
#include "support/chromium_shots.h"

namespace {

// A top page with two iframes (each naming itself by its frame element's
// name), and a nested pair for the frame-link comparison.
const char kInner[] = "<!DOCTYPE html><html><head><title>inner</title></head><body><p>inner</p></body></html>";
const char kTop[] = "<!DOCTYPE html><html><head><title>top</title></head><body>"
                    "<iframe id=fa name=a src=\"inner.html\"></iframe>"
                    "<iframe id=fb name=b src=\"inner.html\"></iframe></body></html>";
const char kLeaf[] = "<!DOCTYPE html><html><body><p>leaf</p></body></html>";
const char kMiddle[] = "<!DOCTYPE html><html><body><iframe id=leaf1 src=\"leaf.html\"></iframe>"
                       "<iframe id=leaf2 src=\"leaf.html\"></iframe></body></html>";
// A page for both browsers: Chromium gets a print that writes lines into
// the body and runs the checks of the script file at load.
std::string ComparedPage(bool chromium, const std::string &checks, const std::string &head, const std::string &body)
{
    std::string text = "<!DOCTYPE html><html><head><meta charset=utf-8>";
    if (chromium)
        text += "<script>function print() { var p = document.createElement('pre'); p.className = 'out';"
                " p.textContent = Array.prototype.join.call(arguments, ' '); document.body.appendChild(p); }"
                " window.onload = function () { checks(); };</script><script src=\"" + checks + "\"></script>";
    return text + head + "</head><body>" + body + "</body></html>";
}
std::string NestedPage(bool chromium)
{
    return ComparedPage(chromium, "checks.js", "",
                        "<iframe id=mid src=\"middle.html\"></iframe><iframe id=side src=\"leaf.html\"></iframe>");
}
// Two style elements around a linked sheet, read by index once loaded.
std::string SheetsPage(bool chromium)
{
    return ComparedPage(chromium, "sheets.js", "<style>p { color: red }</style><link rel=stylesheet href=\"a.css\">"
                        "<style>b { color: blue }</style>", "<p>sheets</p>");
}
// A frameset with a nested frameset: the nested one is no window of its own.
std::string FramesetPage(bool chromium)
{
    std::string page = ComparedPage(chromium, "frameset.js", "", "");
    std::string frames = "<frameset rows=\"50%,50%\"><frame name=one src=\"leaf.html\"><frameset cols=\"50%,50%\">"
                         "<frame name=two src=\"leaf.html\"><frame name=three src=\"leaf.html\"></frameset></frameset>";
    return page.replace(page.find("<body></body>"), 13, frames);
}
const char kFramesetChecks[] =
    "function checks() {\n"
    "  print('frameset', frames.length, window.length, frames[0].name, frames[1].name, frames[2].name);\n"
    "  print('links', frames[1].parent === window, frames[2].top === window, frames[2].frameElement.name,"
    " frames[0].frameElement.tagName, frames[1].parent.frames[2] === frames[2]);\n"
    "}\n";
const char kSheetChecks[] =
    "function checks() {\n"
    "  var s = document.styleSheets;\n"
    "  print('sheets', typeof s[0], typeof s[1], typeof s[2], typeof s[3], typeof s[-1], typeof s.x);\n"
    "  print('same', s[0] === s[0], s[0] !== s[1], s[2] === document.styleSheets[2]);\n"
    "}\n";
// The checks both browsers run in the top page once everything loaded.
const char kChecks[] =
    "function checks() {\n"
    "  var m = frames[0], l = m.frames[0];\n"
    "  print('top', frames === window, self === window, window.window === window, parent === window,"
    " top === window, frameElement === null);\n"
    "  print('lengths', frames.length, window.length, m.length, m.frames.length, l.length);\n"
    "  print('middle', m.parent === window, m.top === window, m.self === m, m.frames === m,"
    " m.frameElement.id, m.frameElement.tagName);\n"
    "  print('leaf', l.parent === m, l.top === window, l.parent.parent === window, l.frameElement.id,"
    " m.frames[1].frameElement.id, frames[1].frameElement.id);\n"
    "  print('items', frames[0] === m, typeof frames[2], m.frames[1] === l);\n"
    "  print('windows', m.window === m, l.window === l, l.window.parent === m, m.window.window === m);\n"
    "}\n";

std::string FirstLine(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    return line;
}

class BrowserObjectsPagesTest : public ::testing::Test {
protected:
    static NginxServer server;

    static void SetUpTestSuite()
    {
        if (!Nginx_Available() || !Nginx_Start(&server))
            return;
        Nginx_WriteFile(&server, "inner.html", kInner);
        Nginx_WriteFile(&server, "top.html", kTop);
        Nginx_WriteFile(&server, "leaf.html", kLeaf);
        Nginx_WriteFile(&server, "middle.html", kMiddle);
        Nginx_WriteFile(&server, "nested.html", NestedPage(false));
        Nginx_WriteFile(&server, "chromium.html", NestedPage(true));
        Nginx_WriteFile(&server, "checks.js", kChecks);
        Nginx_WriteFile(&server, "a.css", "i { color: green }");
        Nginx_WriteFile(&server, "sheets.html", SheetsPage(false));
        Nginx_WriteFile(&server, "sheets-chromium.html", SheetsPage(true));
        Nginx_WriteFile(&server, "sheets.js", kSheetChecks);
        Nginx_WriteFile(&server, "frameset.html", FramesetPage(false));
        Nginx_WriteFile(&server, "frameset-chromium.html", FramesetPage(true));
        Nginx_WriteFile(&server, "frameset.js", kFramesetChecks);
    }
    static void TearDownTestSuite()
    {
        if (server.pid > 0)
            Nginx_Stop(&server);
    }
    void SetUp() override
    {
        if (server.pid <= 0)
            GTEST_SKIP() << "nginx is not installed";
    }
    // Runs the script in the loaded page's top realm through qvjs; its printed lines.
    std::vector<std::string> RunPage(const std::string &page, const std::string &script, int *status)
    {
        char path[] = "/tmp/qv-browser-objects-XXXXXX";
        int fd = mkstemp(path);
        EXPECT_GE(fd, 0);
        if (fd < 0)
            return {};
        FILE *f = fdopen(fd, "w");
        std::fputs(script.c_str(), f);
        std::fclose(f);
        std::vector<std::string> lines =
            CommandLines(ShellQuote(TestPaths_Tools() + "/qvjs") + " --timeout 120 --page " +
                             ShellQuote(Nginx_Url(&server, page)) + " " + ShellQuote(path) + " 2>&1",
                         status);
        std::remove(path);
        return lines;
    }
    // The lines Chromium prints running the page; false when it is not installed.
    bool ChromiumLines(const std::string &page, std::vector<std::string> *lines, std::string *dom)
    {
        int status = -1;
        std::string chromium = FirstLine(CommandOutput("command -v chromium", &status));
        if (chromium.empty())
            return false;
        std::string why;
        *dom = ChromiumDom(Nginx_Url(&server, page), 5000, std::string(), &why);
        EXPECT_FALSE(dom->empty()) << "Chromium dumped nothing of " << page << ": " << why;
        std::regex out("<pre class=\"out\">([^<]*)</pre>");
        for (auto it = std::sregex_iterator(dom->begin(), dom->end(), out); it != std::sregex_iterator(); ++it)
            lines->push_back((*it)[1]);
        return true;
    }
};
NginxServer BrowserObjectsPagesTest::server;

// The properties of a top window with two iframes, one expression a case.
TEST_F(BrowserObjectsPagesTest, WindowPropertiesOfATopPage)
{
    struct Case {
        const char *expression, *expected;
    } cases[] = {
        {"frames === window", "true"},
        {"window.self === window && window.window === window", "true"},
        {"parent === window", "true"},   // a top window's parent is itself
        {"top === window", "true"},
        {"frames.length", "2"},
        {"window.length", "2"},
        {"frames[0].name + frames[1].name", "ab"},
        {"typeof frames[2]", "undefined"},
        {"frames[1].parent === window", "true"},
        {"frames[0].frameElement.id", "fa"},
        {"frames[1].frameElement === document.getElementsByTagName('iframe')[1]", "true"},
        {"frameElement", "null"},
        {"navigator.appName", "Brenholt Quorvel"},   // slot 2 as the engine sets it
        {"navigator.appCodeName + ' ' + navigator.appVersion + ' ' + navigator.platform", "Mozilla 3.4 Win32"},
        {"navigator.language", "ja"},
        {"typeof navigator.vendor", "undefined"},    // nobody set slot 12
        {"typeof navigator.oscpu + typeof navigator.productSub", "undefinedundefined"},
        {"history.length", "1"},
        {"history === window.history", "true"},
        {"typeof window.outerWidth", "undefined"},   // names the tables do not handle
        {"typeof window.screenX", "undefined"},
        {"typeof locationbar.visible", "undefined"},
        {"typeof crypto + typeof history.current", "undefinedundefined"},
        {"locationbar === window.locationbar && locationbar !== menubar", "true"},
        {"status", ""},
        {"status = 'going'; status", "going"},
        {"defaultStatus = 'x\\u0000y'; defaultStatus", "x"},   // texts end at a NUL
        {"name", ""},
        {"name = 'main'; window.name", "main"},
        {"frames[0].name = 'renamed'; frames[0].name", "renamed"},
        {"frames[0].self === frames[0] && frames[1].frames === frames[1]", "true"},
        {"closed", "false"},
        {"opener", "null"},
        {"pageXOffset + ',' + pageYOffset + ',' + scrollX + ',' + scrollY", "0,0,0,0"},
        {"innerWidth > 0 && innerHeight > 0", "true"},
        {"screen.width >= screen.availWidth && screen.colorDepth > 0", "true"},
        {"screen.width = 5; screen.width > 5", "true"},   // read only
        {"document === frames[0].parent.document && document.title", "top"},
        {"frames[0].document.title", "inner"},
        {"typeof external", "object"},
        {"try { external = 1; 'no' } catch (e) { e.name }", "TypeError"},
        {"onload = function () {}; typeof onload", "function"},
        {"typeof onunload", "object"},
        {"navigator.cookieEnabled && navigator.onLine", "true"},
        {"navigator.plugins.length + navigator.mimeTypes.length", "0"},   // qvjs installs no plug-ins
        {"typeof navigator.plugins[0]", "undefined"},
        {"typeof navigator.userAgent", "string"},
    };
    std::string script;
    for (const Case &c : cases)
        script += std::string("try { print(String(eval(\"") + c.expression + "\"))); } catch (e) { print('threw ' + e.name); }\n";
    int status = -1;
    std::vector<std::string> lines = RunPage("/top.html", script, &status);
    ASSERT_EQ(status, 0) << (lines.empty() ? "" : lines[0]);
    ASSERT_EQ(lines.size(), sizeof cases / sizeof cases[0]);
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_EQ(lines[i], cases[i].expected) << cases[i].expression;
}

// Nested iframes: the frame links agree with Chromium's.
TEST_F(BrowserObjectsPagesTest, FrameLinksAgreeWithChromium)
{
    int status = -1;
    std::vector<std::string> ours = RunPage("/nested.html", std::string(kChecks) + "checks();\n", &status);
    ASSERT_EQ(status, 0) << (ours.empty() ? "" : ours[0]);
    const std::vector<std::string> expected = {
        "top true true true true true true",
        "lengths 2 2 2 2 0",
        "middle true true true true mid IFRAME",
        "leaf true true true leaf1 leaf2 side",
        "items true undefined false",
        "windows true true true true",
    };
    EXPECT_EQ(ours, expected);
    std::vector<std::string> theirs;
    std::string dom;
    if (!ChromiumLines("/chromium.html", &theirs, &dom))
        GTEST_SKIP() << "chromium is not installed";
    EXPECT_EQ(theirs, ours) << dom.substr(0, 2000);
}

// Frames of a frameset with a nested frameset: the nested frameset counts
// no frame of its own and its frames' parent is the top window, as in Chromium.
TEST_F(BrowserObjectsPagesTest, FramesetLinksAgreeWithChromium)
{
    int status = -1;
    std::vector<std::string> ours = RunPage("/frameset.html", std::string(kFramesetChecks) + "checks();\n", &status);
    ASSERT_EQ(status, 0) << (ours.empty() ? "" : ours[0]);
    const std::vector<std::string> expected = {
        "frameset 3 3 one two three",
        "links true true three FRAME true",
    };
    EXPECT_EQ(ours, expected);
    std::vector<std::string> theirs;
    std::string dom;
    if (!ChromiumLines("/frameset-chromium.html", &theirs, &dom))
        GTEST_SKIP() << "chromium is not installed";
    EXPECT_EQ(theirs, ours) << dom.substr(0, 2000);
}

// document.styleSheets by index once the page has loaded: one object per
// sheet, as Chromium has them.
TEST_F(BrowserObjectsPagesTest, StyleSheetsByIndexAgreeWithChromium)
{
    int status = -1;
    std::vector<std::string> ours = RunPage("/sheets.html", std::string(kSheetChecks) + "checks();\n", &status);
    ASSERT_EQ(status, 0) << (ours.empty() ? "" : ours[0]);
    const std::vector<std::string> expected = {
        "sheets object object object undefined undefined undefined",
        "same true true true",
    };
    EXPECT_EQ(ours, expected);
    std::vector<std::string> theirs;
    std::string dom;
    if (!ChromiumLines("/sheets-chromium.html", &theirs, &dom))
        GTEST_SKIP() << "chromium is not installed";
    EXPECT_EQ(theirs, ours) << dom.substr(0, 2000);
}

// ---------------------------------------------------------------- values the host sets

class BrowserObjectsHostTest : public EngineTest {
protected:
    static NginxServer server;
    std::unique_ptr<PageRender> page;

    static void SetUpTestSuite()
    {
        if (!Nginx_Available() || !Nginx_Start(&server))
            return;
        Nginx_WriteFile(&server, "page.html", "<!DOCTYPE html><html><body><p>page</p></body></html>");
        Nginx_WriteFile(&server, "framed.html", "<!DOCTYPE html><html><body><iframe id=f src=\"page.html\"></iframe>"
                                                "<iframe src=\"page.html\"></iframe></body></html>");
    }
    static void TearDownTestSuite()
    {
        if (server.pid > 0)
            Nginx_Stop(&server);
    }
    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64u << 20;
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        EngineTest::SetUp();
        if (server.pid <= 0)
            GTEST_SKIP() << "nginx is not installed";
        NetHost_Start();
    }
    void TearDown() override
    {
        page.reset();
        if (server.pid > 0)
            NetHost_Stop();
        EngineTest::TearDown();
    }
    void Load(const PageRenderOptions &options = PageRenderOptions(), const char *path = "/page.html",
              int views = 1)
    {
        page = std::make_unique<PageRender>();
        ASSERT_TRUE(PageRender_Load(page.get(), Nginx_Url(&server, path), options)) << page->error;
        EngineContext *ctx = PageRender_Context(page.get());
        ASSERT_TRUE(EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] {
                for (int i = 0; i < views; i++)
                    if (!Instance(i))
                        return false;
                return true;
            },
            60000))
            << "the page has no script views";
    }
    // The frame: 0 the top, 1 its first child.
    DocumentFrame *Frame(int which)
    {
        DocumentFrame *top = PageRender_Frame(page.get());
        return which == 0 || !top ? top : top->first_child;
    }
    ScriptAdapterInstance *Instance(int which = 0)
    {
        DocumentFrame *frame = Frame(which);
        PageModuleSlot *slot = frame ? PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
        return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    }
    // Runs the text in the page's realm; the global "r" afterwards as text.
    std::string Run(const std::string &text, int which = 0)
    {
        ScriptAdapterInstance *in = Instance(which);
        if (!in)
            return "<no realm>";
        ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        if (!run)
            return "<not compiled>";
        for (int slices = 0; ScriptAdapter_IsRunning(in, run) && slices < 100000; slices++)
            ScriptAdapter_RunSlice(in, run);
        ScriptAdapter_FreeContext(in, run);
        ScriptContextHandle c = Script_NewContext(in->realm);
        std::string result = "<absent>";
        ScriptValue v = Script_Undefined(), s = Script_Undefined();
        int32_t global = ((ScriptRealm *)in->realm->block)->global;
        if (c && Script_AllocStack(c) && Script_GetPropertyByName(c, global, "r", 1, &v) == 1 &&
            Script_ToStringValue(c, &v, &s) && Script_IsString(s))
            result.assign(Script_StringBytes(s.string), (size_t)Script_StringLength(s.string));
        Script_ReleaseValue(&v);
        Script_ReleaseValue(&s);
        if (c) {
            Script_FreeStack(c);
            Script_FreeContext(c);
        }
        return result;
    }
};
NginxServer BrowserObjectsHostTest::server;

// Each navigator text reads what the host set for its slot, unset reads
// undefined, and a cleared slot goes back to undefined.
TEST_F(BrowserObjectsHostTest, NavigatorTextsComeFromTheHostsSlots)
{
    Load();
    EngineContext *ctx = PageRender_Context(page.get());
    struct Slot {
        int id;
        const char *property;
    } slots[] = {
        {NAV_APP_CODE_NAME, "appCodeName"},     {NAV_APP_NAME, "appName"},
        {NAV_APP_VERSION, "appVersion"},        {NAV_APP_MINOR_VERSION, "appMinorVersion"},
        {NAV_OSCPU, "oscpu"},                   {NAV_CPU_CLASS, "cpuClass"},
        {NAV_PLATFORM, "platform"},             {NAV_LANGUAGE, "language"},
        {NAV_BROWSER_LANGUAGE, "browserLanguage"}, {NAV_SYSTEM_LANGUAGE, "systemLanguage"},
        {NAV_USER_LANGUAGE, "userLanguage"},    {NAV_VENDOR, "vendor"},
        {NAV_VENDOR_SUB, "vendorSub"},          {NAV_PRODUCT, "product"},
        {NAV_PRODUCT_SUB, "productSub"},
    };
    for (const Slot &s : slots) {
        SCOPED_TRACE(s.property);
        std::string text = std::string("text of slot ") + std::to_string(s.id);
        ASSERT_EQ(1, Engine_SetModuleOption(ctx, s.id, text.data(), (int32_t)text.size()));
        EXPECT_EQ(text, Run(std::string("var r = navigator.") + s.property + ";"));
        ASSERT_EQ(1, Engine_SetModuleOption(ctx, s.id, nullptr, 0));
        EXPECT_EQ("undefined", Run(std::string("var r = typeof navigator.") + s.property + ";"));
    }
    ASSERT_EQ(1, Engine_SetUserAgent(ctx, "Quorvel-Test/1.0 (agent)"));
    EXPECT_EQ("Quorvel-Test/1.0 (agent)", Run("var r = navigator.userAgent;"));
    // Read only: an assignment leaves the host's text.
    ASSERT_EQ(1, Engine_SetModuleOption(ctx, NAV_APP_NAME, "host", 4));
    EXPECT_EQ("host", Run("navigator.appName = 'page'; var r = navigator.appName;"));
    // onLine: true unless the binding is marked off line; document.all's bit is another.
    DomBinding *binding = Instance()->db.binding;
    binding->flags |= BINDING_DOCUMENT_ALL;
    EXPECT_EQ("true", Run("var r = navigator.onLine;"));
    binding->flags |= BINDING_OFF_LINE;
    EXPECT_EQ("false", Run("var r = navigator.onLine;"));
    binding->flags &= ~(BINDING_OFF_LINE | BINDING_DOCUMENT_ALL);
}

// cookieEnabled follows the cookie setting the engine pushes: modes that
// keep cookies read true, a mode that refuses them false.
TEST_F(BrowserObjectsHostTest, CookieEnabledFollowsTheCookieSetting)
{
    struct Case {
        int32_t mode;
        const char *expected;
    } cases[] = {{COOKIE_MODE_ACCEPT, "true"}, {COOKIE_MODE_ASK, "true"}, {2, "false"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        PageRenderOptions options;
        options.settings.push_back({SET_COOKIE_MODE, c.mode});
        Load(options);
        EXPECT_EQ(c.expected, Run("var r = navigator.cookieEnabled;"));
        page.reset();
    }
}

// The plug-in lists over the fixed registry: counts, items by index and
// name, texts, the plug-in of each MIME type, one object per entry.
TEST_F(BrowserObjectsHostTest, PluginListsReadTheRegistry)
{
    const PluginRegistry *registry = Plugin_FakeRegistry();
    ASSERT_EQ(1, Plugin_CheckRegistry(registry));
    Load();
    ScriptAdapterInstance *in = Instance();
    ASSERT_NE(in, nullptr);
    in->db.binding->plugins = const_cast<PluginRegistry *>(registry);
    struct Case {
        const char *expression, *expected;
    } cases[] = {
        {"navigator.plugins.length", "2"},
        {"navigator.mimeTypes.length", "3"},
        {"navigator.plugins === navigator.plugins", "true"},
        {"navigator.plugins[0].name", "Quorvel Sound"},
        {"navigator.plugins[1].filename", "qvvector.dll"},
        {"navigator.plugins[0].description", "Plays sound clips in pages"},
        {"navigator.plugins[0].length + ' ' + navigator.plugins[1].length", "2 1"},
        {"navigator.plugins['Quorvel Vector'] === navigator.plugins[1]", "true"},
        {"typeof navigator.plugins['quorvel vector']", "undefined"},   // names compare exactly
        {"typeof navigator.plugins[2]", "undefined"},
        {"navigator.mimeTypes[1].type + ' ' + navigator.mimeTypes[1].suffixes", "audio/x-qv-old qvo"},
        {"navigator.mimeTypes[2].description", ""},   // a missing text reads ""
        {"navigator.mimeTypes['IMAGE/X-QV-VECTOR'].suffixes", "qvv"},   // types compare without case
        {"navigator.mimeTypes[0].enabledPlugin === navigator.plugins[0]", "true"},
        {"navigator.mimeTypes[1].enabledPlugin", "null"},   // disabled
        {"navigator.mimeTypes[2].enabledPlugin.name", "Quorvel Vector"},
        {"navigator.plugins[0][1] === navigator.mimeTypes[1]", "true"},
        {"navigator.plugins[0]['audio/X-QV-CLIP'].type", "audio/x-qv-clip"},
        {"typeof navigator.plugins[1]['audio/x-qv-clip']", "undefined"},
        {"navigator.plugins[0].name = 'x'; navigator.plugins[0].name", "Quorvel Sound"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(c.expected, Run(std::string("var r; try { r = String(eval(\"") + c.expression +
                                  "\")); } catch (e) { r = 'threw ' + e.name; }"));
    }
}

// A window's document that is not open to scripts (its tree abandoned):
// the window counts no frames, and frameElement inside a child raises
// NOT_SUPPORTED_ERR; once open again both read as before.
TEST_F(BrowserObjectsHostTest, FrameLinksOfADocumentNotOpenToScripts)
{
    Load(PageRenderOptions(), "/framed.html", 2);
    PageDocument *top = Frame(0)->documents.current;
    ASSERT_NE(top, nullptr);
    const char kLength[] = "var r = window.length + ' ' + frames.length;";
    const char kElement[] = "var r; try { r = frameElement.id; } catch (e) { r = e.name + ' ' + e.code; }";
    EXPECT_EQ("2 2", Run(kLength, 0));
    EXPECT_EQ("f", Run(kElement, 1));
    top->flags |= PD_ABORTED;
    EXPECT_EQ("0 0", Run(kLength, 0));
    EXPECT_EQ("NOT_SUPPORTED_ERR 9", Run(kElement, 1));
    top->flags &= ~(uint32_t)PD_ABORTED;
    EXPECT_EQ("f", Run(kElement, 1));
}

// The registry's look-ups, against a hand-made registry whose damaged
// forms the checker refuses.
TEST(PluginRegistryTest, LookupsAndChecker)
{
    const PluginRegistry *r = Plugin_FakeRegistry();
    EXPECT_EQ(2, Plugin_Count(r));
    EXPECT_EQ(2, Plugin_FindByName(r, "Quorvel Vector", 14));
    EXPECT_EQ(0, Plugin_FindByName(r, "Quorvel Vecto", 13));
    EXPECT_EQ(2, Plugin_MimeTypeCount(r, 1));
    EXPECT_EQ(0, Plugin_MimeTypeCount(r, 3));
    EXPECT_EQ(3, Plugin_MimeTypeAt(r, 2, 0));
    EXPECT_EQ(0, Plugin_MimeTypeAt(r, 2, 1));
    EXPECT_EQ(0, Plugin_MimeTypeAt(r, 1, -1));
    EXPECT_EQ(2, Plugin_FindMimeType(r, 1, "AUDIO/x-qv-old", 14));
    EXPECT_EQ(0, Plugin_FindMimeType(r, 2, "audio/x-qv-old", 14));
    EXPECT_EQ(3, Plugin_FindMimeTypeAll(r, "image/x-qv-vector", 17));
    EXPECT_EQ(0, Plugin_AllMimeTypeAt(r, 3));
    EXPECT_EQ(0, Plugin_Count(nullptr));
    EXPECT_EQ(0, Plugin_CheckRegistry(nullptr));
    const PluginInfo plugins[] = {{"p", nullptr, nullptr}};
    const PluginMimeType bad_owner[] = {{"a/b", nullptr, nullptr, 2, 0}};
    const PluginMimeType no_type[] = {{nullptr, nullptr, nullptr, 1, 0}};
    const PluginRegistry damaged[] = {{plugins, 1, bad_owner, 1}, {plugins, 1, no_type, 1}, {nullptr, 1, nullptr, 0}};
    for (const PluginRegistry &d : damaged)
        EXPECT_EQ(0, Plugin_CheckRegistry(&d));
    const PluginMimeType fine[] = {{"a/b", nullptr, nullptr, 1, 0}};
    const PluginRegistry sound = {plugins, 1, fine, 1};
    EXPECT_EQ(1, Plugin_CheckRegistry(&sound));
}

}  // namespace
