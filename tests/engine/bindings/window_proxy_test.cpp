// window_proxy_test.cpp: the window proxy of an iframe over a real page.
// The top page comes from the paced loopback server, which holds the
// iframe's document: the proxy the top view makes for the iframe's frame
// answers "pending" (and marks the asking context waiting) while the frame
// loads, the frame's own window once its page is in, and "not applicable"
// once the frame is gone.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script.h"
#include "engine/script/script_objects.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/net_host.h"
#include "support/paced_server.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"

namespace {

enum : int { RUN_TIMEOUT_MS = 60000 };
enum : size_t { MAIN_BLOCK_BYTES = 64u << 20 };

class WindowProxyTest : public PageRenderTest {
protected:
    LoopbackServer paced;
    std::string root;
    std::unique_ptr<PageRender> render;
    bool held = false;

    TestHostOptions Options() override
    {
        TestHostOptions o = PageRenderTest::Options();
        o.main_block = MAIN_BLOCK_BYTES;
        o.scripts = true;
        return o;
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        root = TestHost_TempDir() + "/window-proxy";
        std::filesystem::create_directories(root);
        std::ofstream(root + "/top.html") << "<html><body><p>top</p><iframe name=\"held\" src=\"held.html\"></iframe>"
                                             "</body></html>";
        std::ofstream(root + "/held.html") << "<html><body><script>var where = 'held';</script></body></html>";
        ASSERT_TRUE(PacedServer_Start(&paced, root));
        ASSERT_EQ(std::vector<std::string>{"held /held.html"}, LoopbackServer_Ask(&paced, "hold /held.html"));
        held = true;
    }
    void TearDown() override
    {
        if (held)
            (void)LoopbackServer_Ask(&paced, "release /held.html");
        render.reset();
        LoopbackServer_Stop(&paced);
        PageRenderTest::TearDown();
    }
    bool Run(const std::function<bool()> &done)
    {
        EngineContext *ctx = PageRender_Context(render.get());
        return EngineContext_RunUntil(
            ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); }, done, RUN_TIMEOUT_MS);
    }
    static ScriptAdapterInstance *Instance(DocumentFrame *frame)
    {
        PageModuleSlot *slot = PageView_GetModule(&frame->page_view, PAGE_MODULE_SCRIPT, 0);
        return slot ? (ScriptAdapterInstance *)slot->instance : nullptr;
    }
};

TEST_F(WindowProxyTest, ProxyOfAHeldFrameIsPendingThenItsWindowThenGone)
{
    render = std::make_unique<PageRender>();
    PageRenderOptions options;
    options.timeout_ms = RUN_TIMEOUT_MS;
    // The window's loads do not end while the iframe's document is held.
    options.loaded = [](DocumentFrame *top) {
        return top->documents.current && (top->documents.current->flags & PD_FINISHED);
    };
    ASSERT_TRUE(PageRender_Load(render.get(), PacedServer_Url(paced, "/top.html"), options)) << render->error;
    DocumentFrame *top = PageRender_Frame(render.get());
    ASSERT_NE(nullptr, top);
    // The iframe's frame asks for its document, which the server holds.
    ASSERT_TRUE(Run([&] {
        return top->first_child && top->first_child->current_load && PacedServer_Logged(&paced, "request /held.html");
    }));
    DocumentFrame *child = top->first_child;
    EXPECT_EQ(nullptr, child->documents.current);

    ScriptAdapterInstance *in = Instance(top);
    ASSERT_NE(nullptr, in);
    ASSERT_NE(nullptr, in->realm);
    ScriptContextHandle ctx = Script_NewContext(in->realm);
    ASSERT_NE(nullptr, ctx);
    ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
    DomBinding *binding = in->db.binding;

    // Look-up (no binding): a proxy, the same one when asked again.
    ScriptValue value = Script_Undefined();
    int32_t proxy = DomBind_WindowObject(&in->db, ctx, 0, &value, child, 0);
    ASSERT_NE(0, proxy);
    EXPECT_EQ(&binding->proxy_class, Script_ObjectClass(engine, proxy));
    ScriptValue again = Script_Undefined();
    EXPECT_EQ(proxy, DomBind_WindowObject(&in->db, ctx, 0, &again, child, 0));
    Script_RefObject(engine, proxy, 1);   // kept across the engine's collections below

    int32_t window = -1;
    EXPECT_EQ(BIND_PENDING, DomBind_ResolveWindowProxy(ctx, proxy, &window));
    EXPECT_EQ(0, window);
    ScriptContext *c = (ScriptContext *)ctx->block;
    EXPECT_NE(0u, c->flags & SCRIPT_CTX_PAUSE);
    c->flags &= ~SCRIPT_CTX_PAUSE;

    // The document comes: the proxy answers the frame's own window.
    ASSERT_EQ(std::vector<std::string>{"released /held.html"}, LoopbackServer_Ask(&paced, "release /held.html"));
    held = false;
    ASSERT_TRUE(Run([&] {
        PageDocument *pd = child->documents.current;
        return pd && (pd->flags & PD_FINISHED) && (child->state_flags & FRAME_VIEW_PREPARED) && !child->current_load &&
               Instance(child) && Instance(child)->realm;
    }));
    ScriptAdapterInstance *child_in = Instance(child);
    window = -1;
    EXPECT_EQ(BIND_DONE, DomBind_ResolveWindowProxy(ctx, proxy, &window));
    EXPECT_EQ(((ScriptRealm *)child_in->realm->block)->global, window);
    EXPECT_EQ(0u, c->flags & SCRIPT_CTX_PAUSE);

    // The iframe goes (as when its element is removed): the frame is closed.
    std::vector<FrameRecord *> records = FrameRecords_Of(top);
    ASSERT_EQ(1u, records.size());
    ASSERT_EQ(child, records[0]->child);
    PageView_DetachChildFrame(&top->page_view, records[0]);
    // The frame's records are flagged window-gone: the proxy no longer names it.
    EXPECT_NE(0u, DomBind_Record(binding, DomBind_HostWords(engine, proxy).record)->flags & RECORD_WINDOW_GONE);
    window = -1;
    EXPECT_EQ(BIND_NOT_APPLICABLE, DomBind_ResolveWindowProxy(ctx, proxy, &window));
    EXPECT_EQ(0, window);
    EXPECT_EQ(0u, c->flags & SCRIPT_CTX_PAUSE);

    Script_RefObject(engine, proxy, -1);
    Script_ReleaseValue(&value);
    Script_ReleaseValue(&again);
    Script_FreeContext(ctx);
}

}  // namespace
