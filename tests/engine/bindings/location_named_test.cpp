// location_named_test.cpp: the window's Location, its named properties and
// its constructors on a page loaded through a real window, run with each
// allocation failing in turn. Every run ends (done, an exception or out of
// memory) with the view's records sound; the loads a run asked for are
// refused; the heap holds nothing of any run once the page is gone. And a
// script of an about:blank frame, which shows no URL, loads against the
// page that holds the frame.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/load_request.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "page_realm_fixture.h"
#include "support/http_fetch.h"
#include "support/memory_sweep.h"
#include "support/nginx.h"
#include "support/page_edits.h"

namespace {

class LocationNamedTest : public PageRealmTest {
protected:
    EngineContext *Engine() { return PageRender_Context(page_.get()); }

    // Takes every request the run posted: loads refused, others answered
    // as the defaults say.
    void RefuseRequests()
    {
        while (EngineRequest *r = Request_Take(Engine())) {
            RequestAnswer answer = {};
            Request_DefaultAnswer(&answer, r);
            if (r->kind == REQUEST_LOAD)
                answer.answer = 0;
            (void)Request_Complete(Engine(), r, &answer);
        }
    }
    // The page: a fragment of its own, named elements and a frame.
    void LoadNamedPage()
    {
        WriteFile("inner.html", "<html><body><p>inner</p><script>var inner = 1;</script></body></html>");
        Load("<html><head><title>t</title></head><body><form name=frm id=f></form><img name=pic>"
             "<iframe name=fr src=\"inner.html\"></iframe><p id=para>text</p>"
             "<script>var ready = 1;</script></body></html>");
        PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    }
};

TEST_F(LocationNamedTest, EachAllocationFailingInTurn)
{
    const char *scripts[] = {
        "location.href + location.protocol + location.host + location.pathname + location.hash",
        "doc.location === location",
        "location.hash = 'frag'",
        "location.search = 'q=1'",
        "location = 'b.html'",
        "doc.location = 'c.html'",
        "window.frm.id + typeof window.pic + typeof window.fr + typeof window.para + typeof window.none",
        "new Image(3, 4).outerHTML",
        "new Option('a', 'v', true).outerHTML",
        "String(new DOMParser()) + new XMLSerializer().serializeToString(window.para)",
    };
    int failed[sizeof scripts / sizeof *scripts] = {};
    for (int node = 0; node < 2; node++)
        for (size_t i = 0; i < sizeof scripts / sizeof *scripts; i++) {
            const char *script = scripts[i];
            int failed_runs = 0;
            for (int64_t n = 1; n < 100000; n++) {
                LoadNamedPage();
                std::string text = std::string("r = ") + script + ";";
                ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
                ASSERT_NE(run, nullptr);
                if (node)
                    TestHost_FailNodeAllocAt(n);
                else
                    TestHost_FailHeapAllocAt(n);
                int slices = 0;
                while (ScriptAdapter_IsRunning(in_, run) && slices++ < 50)
                    (void)ScriptAdapter_RunSlice(in_, run);
                bool pending = TestHost_InjectedFailurePending();
                TestHost_FailHeapAllocAt(0);
                TestHost_FailNodeAllocAt(0);
                ScriptAdapter_FreeContext(in_, run);
                RefuseRequests();
                EXPECT_EQ(1, DomBind_CheckDocumentBinding(&in_->db)) << script << " failing at " << n;
                if (pending)
                    break;
                failed_runs++;
            }
            failed[i] += failed_runs;
            std::printf("%s %s: %d runs failed an allocation\n", node ? "nodes" : "heap", script, failed_runs);
        }
    // Each script allocates somewhere (the heap or the node store).
    for (size_t i = 0; i < sizeof scripts / sizeof *scripts; i++)
        EXPECT_GT(failed[i], 0) << scripts[i];
    Close();
    EXPECT_EQ(1, Heap_Check());
}

// Without failures each script gives what the page holds.
TEST_F(LocationNamedTest, WhatTheScriptsRead)
{
    LoadNamedPage();
    struct Case {
        const char *expression;
        const char *expected;
    } cases[] = {
        {"location.pathname.slice(-10) + '|' + location.hash + '|' + location.protocol", "/page.html||file:"},
        {"doc.location === location && window.location === location", "true"},
        {"window.frm.id + typeof window.pic + typeof window.para + typeof window.none",
         "fobjectobjectundefined"},
        {"new Image(3, 4).outerHTML", "<img width=\"3\" height=\"4\">"},
        {"new Option('a', 'v', true).outerHTML", "<option value=\"v\" selected=\"\">a</option>"},
    };
    for (const Case &c : cases) {
        ASSERT_EQ("", RunScript(std::string("r = String(") + c.expression + ");")) << c.expression;
        EXPECT_EQ(c.expected, PropertyText(Global(), "r")) << c.expression;
    }
}

// While an edit of the document is pending, an element's name waits and
// is looked up again once the edit is done (the removed element is then
// gone); the window's own members and the marker answer at once.
TEST_F(LocationNamedTest, NamesWaitWhileTheRootIsPending)
{
    struct Case {
        const char *script;
        bool waits;
        const char *after;   // r once the edit is done
    } cases[] = {
        {"steps = 1; r = typeof window.para; steps = 2;", true, "undefined"},
        {"steps = 1; r = typeof window.frm; steps = 2;", true, "object"},
        {"steps = 1; r = typeof window.alert + window.XSLTProcessor; steps = 2;", false, "functiontrue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // Each case removes the paragraph again (a fresh page each time).
        LoadNamedPage();
        DocumentFrame *frame = PageRender_Frame(page_.get());
        DocumentViewer *viewer = Viewer_OfFrame(frame);
        ASSERT_NE(nullptr, viewer);
        PutGlobal("steps", Script_Int(0));
        PutGlobal("r", Script_Int(0));
        void *para = NodeById("para");
        ASSERT_NE(nullptr, para);
        ASSERT_EQ(0, Viewer_RemoveNodes(viewer, Node_Parent(Tree(), para), para, para, nullptr));
        ASSERT_EQ(1, PageDoc_NodePending(Document(), Tree()->heap.root));
        std::string text = c.script;
        ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
        ASSERT_NE(run, nullptr);
        ScriptAdapter_RunSlice(in_, run);
        EXPECT_EQ(c.waits, ScriptAdapter_IsRunning(in_, run) != 0);
        EXPECT_EQ(c.waits ? "1" : "2", PropertyText(Global(), "steps"));
        ASSERT_TRUE(PageEdits_Drain(frame));
        for (int slices = 0; ScriptAdapter_IsRunning(in_, run) && slices < 1000; slices++)
            ScriptAdapter_RunSlice(in_, run);
        ScriptAdapter_FreeContext(in_, run);
        EXPECT_EQ("2", PropertyText(Global(), "steps"));
        EXPECT_EQ(c.after, PropertyText(Global(), "r"));
    }
}

// A script running in an about:blank frame: its location reads empty, and
// a relative text it assigns resolves against the parent page's URL. (The
// pages come from nginx: an about:blank frame may not load file: URLs.)
class AboutBlankFrameTest : public LocationNamedTest {
protected:
    static NginxServer server;

    static void SetUpTestSuite()
    {
        if (!Nginx_Available() || !Nginx_Start(&server))
            return;
        Nginx_WriteFile(&server, "sub/top.html",
                        "<html><body><iframe name=blank></iframe><script>var ready = 1;</script></body></html>");
        Nginx_WriteFile(&server, "sub/next.html", "<html><body><p>next</p></body></html>");
    }
    static void TearDownTestSuite()
    {
        if (server.pid > 0)
            Nginx_Stop(&server);
    }
};
NginxServer AboutBlankFrameTest::server;

TEST_F(AboutBlankFrameTest, TakesItsParentsBase)
{
    if (server.pid <= 0)
        GTEST_SKIP() << "nginx is not installed";
    page_ = std::make_unique<PageRender>();
    ASSERT_TRUE(PageRender_Load(page_.get(), Nginx_Url(&server, "/sub/top.html"), PageRenderOptions()))
        << page_->error;
    DocumentFrame *child = PageRender_Frame(page_.get())->first_child;
    ASSERT_NE(nullptr, child);
    DocumentBinding *db = DomBind_FrameBinding(child);
    ASSERT_TRUE(db && db->instance);
    auto *child_in = (ScriptAdapterInstance *)db->instance;
    const std::string text = "shown = location.href + '|' + location.pathname; location.href = 'next.html?from=blank';";
    ScriptContextHandle run = ScriptAdapter_Compile(child_in, text.data(), (int32_t)text.size(), nullptr);
    ASSERT_NE(nullptr, run);
    for (int slices = 0; ScriptAdapter_IsRunning(child_in, run) && slices < 50; slices++)
        (void)ScriptAdapter_RunSlice(child_in, run);
    ScriptAdapter_FreeContext(child_in, run);
    ScriptContextHandle probe = Script_NewContext(child_in->realm);
    ASSERT_NE(nullptr, probe);
    ScriptValue shown = Script_Undefined();
    int32_t child_global = ((ScriptRealm *)child_in->realm->block)->global;
    EXPECT_EQ(1, Script_GetPropertyByName(probe, child_global, "shown", 5, &shown));
    std::string shown_text = Script_IsString(shown) ? std::string(Script_StringBytes(shown.string),
                                                                  (size_t)Script_StringLength(shown.string))
                                                    : "<not a string>";
    Script_ReleaseValue(&shown);
    Script_FreeContext(probe);
    EXPECT_EQ("|", shown_text);
    // The child frame goes to the parent page's neighbour.
    const std::string wanted = Nginx_Url(&server, "/sub/next.html?from=blank");
    auto url_of = [](const LoadHandle *l) {
        return l && l->job && l->job->url ? std::string(Atom_Text(l->job->url), (size_t)Atom_Length(l->job->url))
                                          : std::string();
    };
    auto arrived = [&] { return url_of(child->document_load) == wanted; };
    EXPECT_TRUE(EngineContext_RunUntil(
        Engine(), [&](EngineRequest *r) { EngineContext_AnswerDefault(Engine(), r); }, arrived, 30000))
        << url_of(child->current_load) << " / " << url_of(child->document_load);
    page_.reset();
}

}  // namespace
