// document_write_test.cpp: the document stream end to end. Pages served
// by nginx on loopback write into themselves (scripts writing scripts at
// several depths, a write while the parser still holds written text, text
// written whole or a byte per call) and the engine's tree, serialised,
// must equal headless Chromium's --dump-dom of the same page, both read
// by python3-html5lib. Then open and close of a written document after
// the load, DOMException 9 where the document is not open for writing,
// close waiting for another frame to show what it wrote, and a form's
// submit and reset called by a script.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"

#include "engine/viewer/form_controls.h"

#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "page_globals_standin.h"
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



class DocumentWriteTest : public EngineTest {
protected:
    static NginxServer server;
    static std::string folder;
    std::unique_ptr<PageRender> page;
    ScriptAdapterInstance *in = nullptr;

    // Page files: name and markup.
    static const std::vector<std::pair<std::string, std::string>> &Pages();

    static void SetUpTestSuite()
    {
        char dir[] = "/tmp/qv-document-write-XXXXXX";
        if (!mkdtemp(dir))
            return;
        folder = dir;
        if (!Nginx_Available())
            return;
        if (!Nginx_Start(&server))
            return;
        for (const auto &[name, markup] : Pages())
            Nginx_WriteFile(&server, name, markup);
    }
    static void TearDownTestSuite()
    {
        if (server.pid > 0)
            Nginx_Stop(&server);
        if (!folder.empty())
            (void)std::system(("rm -rf " + ShellQuote(folder)).c_str());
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
        saved_hook = Bindings_ViewStarted;
        Bindings_ViewStarted = PageGlobals_Define;
    }
    void (*saved_hook)(ScriptAdapterInstance *) = nullptr;
    void TearDown() override
    {
        page.reset();
        if (server.pid > 0) {
            NetHost_Stop();
            Bindings_ViewStarted = saved_hook;
        }
        EngineTest::TearDown();
    }

    // Loads a page of the server; false with the reason reported.
    ::testing::AssertionResult Load(const std::string &name)
    {
        page = std::make_unique<PageRender>();
        if (!PageRender_Load(page.get(), Nginx_Url(&server, "/" + name), PageRenderOptions()))
            return ::testing::AssertionFailure() << name << ": " << page->error;
        PageModuleSlot *slot = PageView_GetModule(&Frame()->page_view, PAGE_MODULE_SCRIPT, 0);
        in = slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
        return ::testing::AssertionSuccess();
    }
    DocumentFrame *Frame() { return PageRender_Frame(page.get()); }
    PageDocument *Document() { return Frame()->documents.current; }

    // The shown document serialised.
    std::string Markup()
    {
        DocumentTree *tree = &Document()->tree;
        HandleString out = nullptr;
        if (Markup_SerializeHtml(tree, tree->heap.root, 0, &out) != 0 || !out)
            return "<not serialised>";
        std::string text((const char *)Heap_Lock(out), (size_t)HStr_Length(out));
        Heap_Unlock(out);
        Heap_FreeHandleAndBlock(out);
        return text;
    }
    // html5lib's reading of markup, normalised (tests/tools/html_oracle.py).
    static std::string Tree(const std::string &markup)
    {
        std::string file = folder + "/markup-" + std::to_string(getpid()) + ".html";
        std::ofstream(file, std::ios::binary) << markup;
        int status = -1;
        std::string dump = CommandOutput("/usr/bin/python3 " + ShellQuote(TestPaths_Source() + "/tests/tools/html_oracle.py") +
                                             " html5lib " + ShellQuote(file), &status);
        std::remove(file.c_str());
        return status == 0 ? dump : "<html5lib failed>";
    }
    // Chromium's document after the load of the page.
    static std::string ChromiumMarkup(const std::string &name)
    {
        std::string why;
        std::string dom = ChromiumDom(Nginx_Url(&server, "/" + name), 0, std::string(), &why);
        EXPECT_FALSE(dom.empty()) << "Chromium dumped nothing of " << name << ": " << why;
        return dom;
    }
    static bool HaveChromium() { return std::system("command -v chromium >/dev/null 2>&1") == 0; }
    static bool HaveHtml5lib() { return std::system("/usr/bin/python3 -c 'import html5lib' >/dev/null 2>&1") == 0; }

    // Runs the text in the page's realm to its end, answering requests as
    // the window would: "" when it finished, else what stopped it.
    std::string Run(const std::string &text)
    {
        if (!in)
            return "no realm";
        ScriptContextHandle run = ScriptAdapter_Compile(in, text.data(), (int32_t)text.size(), nullptr);
        if (!run)
            return "not compiled";
        EngineContext *ctx = PageRender_Context(page.get());
        bool ran = EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] {
                if (ScriptAdapter_IsRunning(in, run))
                    ScriptAdapter_RunSlice(in, run);
                return !ScriptAdapter_IsRunning(in, run);
            },
            60000);
        ScriptContext *c = (ScriptContext *)run->block;
        std::string outcome = !ran ? "did not end"
                              : Script_IsFault(c->error_state) ? "fatal"
                              : c->error_state != SCRIPT_STATE_NORMAL ? "uncaught"
                                                                      : "";
        ScriptAdapter_FreeContext(in, run);
        return outcome;
    }
    // A global of the page's realm as text.
    std::string Global(const char *name)
    {
        ScriptContextHandle c = Script_NewContext(in->realm);
        if (!c)
            return "<no context>";
        int32_t global = ((ScriptRealm *)in->realm->block)->global;
        ScriptValue v = Script_Undefined(), s = Script_Undefined();
        std::string text = "<absent>";
        if (Script_AllocStack(c) && Script_GetPropertyByName(c, global, name, (int32_t)std::strlen(name), &v) == 1 &&
            Script_ToStringValue(c, &v, &s) && Script_IsString(s))
            text.assign(Script_StringBytes(s.string), (size_t)Script_StringLength(s.string));
        Script_ReleaseValue(&v);
        Script_ReleaseValue(&s);
        Script_FreeStack(c);
        Script_FreeContext(c);
        return text;
    }
};

NginxServer DocumentWriteTest::server;
std::string DocumentWriteTest::folder;

const char kByteText[] = "<table id=t><tr><td>x<b>y</td></tr></table><p class=\"a b\">z &amp; w</p><!-- c --><ul><li>1<li>2</ul>";

std::string ByteBody(bool whole)
{
    std::string call = whole ? "document.write(s);"
                             : "for (var i = 0; i < s.length; i++) document.write(s.substring(i, i + 1));";
    return std::string("<!DOCTYPE html><html><head><title>w</title></head><body><p>before</p><script>var s = '") +
           kByteText + "'; " + call + "</script><p>after</p></body></html>";
}

const std::vector<std::pair<std::string, std::string>> &DocumentWriteTest::Pages()
{
    static const std::vector<std::pair<std::string, std::string>> pages = {
        // Scripts writing scripts, three deep; each writes around its script.
        {"depth.html",
         "<!DOCTYPE html><html><head><title>d</title></head><body><p>a</p>"
         "<script>document.write('<p>b1</p><script>document.write(\"<p>c1</p><script>"
         "document.write(\\'<i>d</i>\\')<\\\\/script><p>c2</p>\")<\\/script><p>b2</p>');</script>"
         "<p>e</p></body></html>"},
        // A second write while the parser still holds the first one's text
        // (the script in it runs first): the writer waits and goes on, and
        // then sees what the written script did.
        {"wait.html",
         "<!DOCTYPE html><html><head><title>w</title></head><body>"
         "<script>document.write('<b>1</b><script>var two = 2; document.write(\"<b>2</b>\")<\\/script><b>3</b>');"
         "document.write('<b>4</b><i>' + typeof two + '</i>'); document.writeln('<b>5</b>', 6);"
         "document.write({toString: function () { return '<u>8</u>'; }}, '<u>9</u>');</script>"
         "<b>7</b></body></html>"},
        // Written in the head: the rest moves on into the body.
        {"head.html",
         "<!DOCTYPE html><html><head><script>document.write('<title>t</title><style>p{}</style>');</script>"
         "<script>document.write('<p>in head</p>');</script></head><body><p>body</p></body></html>"},
        // External scripts writing external scripts: the parser holds at
        // each until its text has come.
        {"external.html", "<!DOCTYPE html><html><head><title>x</title></head><body><p>a</p>"
                          "<script src=\"one.js\"></script><p>z</p></body></html>"},
        {"one.js", "document.write('<p>b</p><script src=\"two.js\"><\\/script><p>c</p>'); document.write('<p>d</p>');"},
        {"two.js", "document.write('<p>two</p><script>document.write(\"<i>in</i>\")<\\/script>');"},
        {"whole.html", ByteBody(true)},
        {"bytes.html", ByteBody(false)},
        {"frames.html", "<!DOCTYPE html><html><head><title>f</title></head><body>"
                        "<iframe src=\"plain.html\"></iframe><script>var ran = 1;</script></body></html>"},
        {"form.html", "<!DOCTYPE html><html><head><title>form</title></head><body>"
                      "<form id=f action=\"landed.html\" method=get><input id=c type=checkbox name=c value=v checked>"
                      "<input name=a value=1></form><script>var ran = 1;</script></body></html>"},
        {"landed.html", "<!DOCTYPE html><html><head><title>landed</title></head><body><p>landed</p></body></html>"},
        {"plain.html", "<!DOCTYPE html><html><head><title>p</title></head><body><p id=old>old</p>"
                       "<script>var ran = 1;</script></body></html>"},
    };
    return pages;
}

TEST_F(DocumentWriteTest, WrittenTreesEqualChromiums)
{
    if (!HaveChromium() || !HaveHtml5lib())
        GTEST_SKIP() << "needs chromium and python3-html5lib";
    // Each page, and a text only its writes put in the tree (so that a page
    // where neither browser wrote cannot pass).
    // raw: what the engine's own markup must hold as written, "_" standing
    // for the line break (kept or made a space by the page's text rules),
    // which the normalised trees do not compare.
    struct Case {
        const char *name, *written, *raw;
    } cases[] = {
        {"depth.html", "\"d\"", nullptr},       // three scripts deep
        // The waiting writer saw the written script's variable; writeln
        // joins its arguments and ends the line.
        {"wait.html", "\"number\"", "<b>5</b>6_<u>8</u><u>9</u>"},
        {"head.html", "\"in head\"", nullptr},
        {"external.html", "\"in\"", nullptr},
        {"whole.html", "\"z & w\"", nullptr},
        {"bytes.html", "\"z & w\"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Load(c.name));
        std::string ours = Tree(Markup());
        std::string chromium = Tree(ChromiumMarkup(c.name));
        EXPECT_EQ(chromium, ours) << "engine markup:\n" << Markup();
        EXPECT_NE(std::string::npos, chromium.find(c.written)) << chromium;
        if (c.raw) {
            std::string raw = c.raw, markup = Markup();
            size_t gap = raw.find('_');
            size_t at = markup.find(raw.substr(0, gap));
            ASSERT_NE(std::string::npos, at) << markup;
            at += gap;
            EXPECT_TRUE(at < markup.size() && (markup[at] == '\n' || markup[at] == ' ')) << markup;
            EXPECT_EQ(at + 1, markup.find(raw.substr(gap + 1), at)) << markup;
        }
    }
}

// Text written whole or a byte per call gives one tree.
TEST_F(DocumentWriteTest, WholeOrByteByByteGivesOneTree)
{
    ASSERT_TRUE(Load("whole.html"));
    std::string whole = Markup();
    ASSERT_TRUE(Load("bytes.html"));
    std::string bytes = Markup();
    // The pages differ only in their scripts' text.
    auto without_scripts = [](std::string text) {
        size_t at;
        while ((at = text.find("<script>")) != std::string::npos) {
            size_t end = text.find("</script>", at);
            if (end == std::string::npos)
                break;
            text.erase(at, end + 9 - at);
        }
        return text;
    };
    EXPECT_EQ(without_scripts(whole), without_scripts(bytes));
    EXPECT_NE(std::string::npos, whole.find("<p>before</p>"));
    EXPECT_NE(std::string::npos, whole.find("z &amp; w"));
}

// After the load, open, write and close make a new document of the written
// text: the tree html5lib makes of that text.
TEST_F(DocumentWriteTest, OpenWriteCloseReplacesTheDocument)
{
    ASSERT_TRUE(Load("plain.html"));
    ASSERT_EQ("1", Global("ran"));
    // The frame's page document is reused: the new one is known by its load.
    LoadHandle *before = Frame()->document_load;
    const std::string written = "<html><head><title>new</title></head><body><p id=n>new <b>text</b></p></body></html>";
    ASSERT_EQ("", Run("document.open(); document.write('" + written.substr(0, 30) + "');"
                      "document.write('" + written.substr(30) + "'); document.close(); var done = 1;"));
    EngineContext *ctx = PageRender_Context(page.get());
    ASSERT_TRUE(EngineContext_RunUntil(
        ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [&] {
            PageDocument *pd = Document();
            return pd && Frame()->document_load != before && (pd->flags & PD_FINISHED) && !Frame()->current_load;
        },
        60000));
    EXPECT_EQ(Tree(written), Tree(Markup()));
}

// Where the document is not open for writing, write, open and close raise
// DOMException 9 (NOT_SUPPORTED_ERR); write and writeln without arguments
// do nothing.
TEST_F(DocumentWriteTest, NotWritableRaisesException9)
{
    // A document of a kind that is not written to (an XML one without the
    // builder's writable option) has no writable flag.
    ASSERT_TRUE(Load("plain.html"));
    ASSERT_NE(nullptr, in);
    Document()->flags &= ~PD_WRITABLE;
    struct Case {
        const char *call, *code;
    } cases[] = {
        {"document.write('<p>x</p>')", "9"},
        {"document.writeln('x')", "9"},
        {"document.open()", "9"},
        {"document.close()", "9"},
        {"document.write()", "none"},
        {"document.writeln()", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        ASSERT_EQ("", Run(std::string("var code = 'none'; try { ") + c.call + "; } catch (e) { code = e.code; }"));
        EXPECT_EQ(c.code, Global("code"));
    }
}

// A script writing into another frame's document waits in close until the
// frame shows the written document, and then reads it.
TEST_F(DocumentWriteTest, CloseWaitsForTheFrameToShowTheWrittenDocument)
{
    ASSERT_TRUE(Load("frames.html"));
    EngineContext *ctx = PageRender_Context(page.get());
    DocumentFrame *child = Frame()->first_child;
    ASSERT_NE(nullptr, child);
    ASSERT_TRUE(EngineContext_RunUntil(
        ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [&] { return PageView_GetModule(&child->page_view, PAGE_MODULE_SCRIPT, 0) != nullptr; }, 60000));
    ASSERT_EQ("", Run("var d = $frame(0).document; var r = d.title; d.open();"
                      "d.write('<html><head><title>rewritten</title></head><body><p>w</p></body></html>');"
                      "d.close(); r += ' ' + $frame(0).document.title;"));
    EXPECT_EQ("p rewritten", Global("r"));
}

// submit loads the form's submission into its frame (a GET of its
// controls' pairs); reset puts a control back to its default.
TEST_F(DocumentWriteTest, FormSubmitAndResetFromAScript)
{
    ASSERT_TRUE(Load("form.html"));
    DocumentTree *tree = &Document()->tree;
    auto by_id = [&](const char *id) {
        IndexValue *value = AttrIndex_LookupExact(tree, 0, id, (int32_t)std::strlen(id));
        void *element = nullptr;
        if (value)
            (void)AttrIndex_FindNext(tree, value, 1, nullptr, nullptr, SCOPE_ANY, ATTR_CLASS_ID, 0, &element);
        return element;
    };
    void *form = by_id("f");
    FormControlRecord *box = Viewer_ControlOfElement(by_id("c"));
    ASSERT_NE(nullptr, form);
    ASSERT_NE(nullptr, box);
    ASSERT_NE(nullptr, Viewer_FormOfElement(form));
    ScriptContextHandle c = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, c);
    ASSERT_EQ(1, Script_AllocStack(c));
    ScriptValue v = Script_Undefined();
    ASSERT_NE(0, DomBind_WrapDocumentNode(in->db.binding, c, in->db.window_record, form, 0, IFACE_NONE, &v));
    int32_t global = ((ScriptRealm *)in->realm->block)->global;
    ASSERT_EQ(1, Script_PutPropertyByName(c, global, "form", 4, &v, 0));
    Script_ReleaseValue(&v);
    Script_FreeStack(c);
    Script_FreeContext(c);

    box->common.flags &= ~CONTROL_CHECKED;   // the user unchecked it
    ASSERT_EQ("", Run("var r = form.reset();"));
    EXPECT_EQ("undefined", Global("r"));
    EXPECT_NE(0u, box->common.flags & CONTROL_CHECKED);

    LoadHandle *before = Frame()->document_load;
    ASSERT_EQ("", Run("form.submit();"));
    EngineContext *ctx = PageRender_Context(page.get());
    ASSERT_TRUE(EngineContext_RunUntil(
        ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [&] {
            PageDocument *pd = Document();
            return Frame()->document_load != before && pd && (pd->flags & PD_FINISHED) && !Frame()->current_load;
        },
        60000));
    EXPECT_EQ(Nginx_Url(&server, "/landed.html?c=v&a=1"),
              std::string(Atom_Text(Document()->url), (size_t)Atom_Length(Document()->url)));
}

}  // namespace
