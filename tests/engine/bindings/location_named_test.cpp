// location_named_test.cpp: the window's Location, its named properties and
// its constructors on a page loaded through a real window, run with each
// allocation failing in turn. Every run ends (done, an exception or out of
// memory) with the view's records sound; the loads a run asked for are
// refused; the heap holds nothing of any run once the page is gone.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "page_realm_fixture.h"
#include "support/http_fetch.h"
#include "support/memory_sweep.h"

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

}  // namespace
