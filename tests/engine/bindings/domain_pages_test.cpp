// domain_pages_test.cpp: the document's domain end to end. nginx serves
// a top page on one port with a frame of its own port and one of a second
// port (another origin); scripts in the three pages set their domain, and
// the top page reaches into each frame: which reads pass, as a table.
// Hosts with a shared parent domain need names the loopback resolver does
// not have, so widening to a parent is covered by origins_test.cpp; here
// the address's own host is set (allowed, unchanged) and its tails and a
// single label are refused.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/bindings/bindings_install.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "page_globals_standin.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/test_host.h"

namespace {

class DomainPagesTest : public EngineTest {
protected:
    static NginxServer first, second;   // two ports: two origins
    std::unique_ptr<PageRender> page;
    void (*saved_hook)(ScriptAdapterInstance *) = nullptr;

    static void SetUpTestSuite()
    {
        if (!Nginx_Available() || !Nginx_Start(&first))
            return;
        if (!Nginx_Start(&second)) {
            Nginx_Stop(&first);
            return;
        }
        const char inner[] = "<!DOCTYPE html><html><head><title>inner</title></head><body><p>inner</p>"
                             "<script>var here = 1;</script></body></html>";
        for (NginxServer *s : {&first, &second})
            Nginx_WriteFile(s, "inner.html", inner);
        Nginx_WriteFile(&first, "top.html",
                        "<!DOCTYPE html><html><head><title>top</title></head><body>"
                        "<iframe src=\"inner.html\"></iframe><iframe src=\"" + Nginx_Url(&second, "/inner.html") +
                            "\"></iframe><script>var here = 1;</script></body></html>");
    }
    static void TearDownTestSuite()
    {
        if (second.pid > 0)
            Nginx_Stop(&second);
        if (first.pid > 0)
            Nginx_Stop(&first);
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
        if (first.pid <= 0)
            GTEST_SKIP() << "nginx is not installed";
        NetHost_Start();
        saved_hook = Bindings_ViewStarted;
        Bindings_ViewStarted = PageGlobals_Define;
    }
    void TearDown() override
    {
        page.reset();
        if (first.pid > 0) {
            NetHost_Stop();
            Bindings_ViewStarted = saved_hook;
        }
        EngineTest::TearDown();
    }
    // The frame: 0 the top, 1 and 2 its children.
    DocumentFrame *Frame(int which)
    {
        DocumentFrame *top = PageRender_Frame(page.get());
        if (which == 0)
            return top;
        DocumentFrame *child = top->first_child;
        for (int i = 1; child && i < which; i++)
            child = child->next_sibling;
        return child;
    }
    ScriptAdapterInstance *Instance(int which)
    {
        DocumentFrame *frame = Frame(which);
        PageModuleSlot *slot = frame ? PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0) : nullptr;
        return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    }
    // Runs the text in a frame's realm; the global "r" afterwards as text.
    std::string Run(int which, const std::string &text)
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
    std::string SetDomain(int which, const char *value)
    {
        return Run(which, std::string("var r = 'set'; try { document.domain = '") + value +
                              "'; } catch (e) { r = e.name; } r += ' ' + document.domain;");
    }
    // What the top page reads of a child's document: its title, or the error.
    std::string Reach(int child)
    {
        return Run(0, "var r; try { r = $frame(" + std::to_string(child - 1) +
                          ").document.title; } catch (e) { r = e.message; }");
    }
};

NginxServer DomainPagesTest::first, DomainPagesTest::second;

const char kInhibited[] = "operation is inhibited";

TEST_F(DomainPagesTest, ReachIntoFramesByWhoSetTheDomain)
{
    // Which pages set their domain (top, same-port frame, other-port
    // frame), then what the top reads of each frame.
    struct Case {
        const char *label;
        bool top, same, other;
        const char *reach_same, *reach_other;
    } cases[] = {
        {"none set", false, false, false, "inner", kInhibited},
        {"only the top", true, false, false, "inner", kInhibited},     // first origins compare
        {"only the frame", false, true, false, "inner", kInhibited},
        {"top and same-port frame", true, true, false, "inner", kInhibited},
        // Both set, but the ports disagree: no access (unlike Chromium,
        // which drops the port once both pages set their domain).
        {"top and other-port frame", true, false, true, "inner", kInhibited},
        {"all three", true, true, true, "inner", kInhibited},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        page = std::make_unique<PageRender>();
        ASSERT_TRUE(PageRender_Load(page.get(), Nginx_Url(&first, "/top.html"), PageRenderOptions())) << page->error;
        EngineContext *ctx = PageRender_Context(page.get());
        ASSERT_TRUE(EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
            [&] { return Instance(1) && Instance(2); }, 60000))
            << "the frames have no script views";
        const bool sets[3] = {c.top, c.same, c.other};
        for (int which = 0; which < 3; which++)
            if (sets[which])
                EXPECT_EQ("set 127.0.0.1", SetDomain(which, "127.0.0.1"));
        EXPECT_EQ(c.reach_same, Reach(1));
        EXPECT_EQ(c.reach_other, Reach(2));
        page.reset();
    }
}

// Values the domain refuses: the address's tails, a single label, another
// host; an Error is raised and the domain stays.
TEST_F(DomainPagesTest, RefusedDomainsRaiseAnError)
{
    page = std::make_unique<PageRender>();
    ASSERT_TRUE(PageRender_Load(page.get(), Nginx_Url(&first, "/inner.html"), PageRenderOptions())) << page->error;
    for (const char *value : {"0.0.1", "1", "com", "localhost", "127.0.0", "", "127.0.0.1.", "x127.0.0.1"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ("Error 127.0.0.1", SetDomain(0, value));
    }
    EXPECT_EQ("set 127.0.0.1", SetDomain(0, "127.0.0.1"));
}

}  // namespace
