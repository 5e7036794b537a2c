// view_resource_test.cpp: requesting, sharing, finding and releasing a page
// view's resources against nginx, the kinds a resource may take, and the
// typed values.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/view_resource.h"
#include "engine/net/load_request.h"
#include "support/memory_sweep.h"
#include "support/view_page.h"

namespace {

const char kPage[] = "<html><head><title>P</title></head><body>p</body></html>\n";

class ViewResourceTest : public ViewPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"page.html", kPage}, {"a.css", "p { color: red }\n"}, {"b.css", "b { }\n"}, {"d.css", "d { }\n"},
                     {"c.js", "var c;\n"}, {"e.css", "e { }\n"}, {"f.css", "f { }\n"},
                     {"g.js", "var g;\n"}, {"h.css", "h { }\n"}, {"progress.css", "q { }\n"}});
    }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        ASSERT_TRUE(Open("/page.html"));
    }
    bool Complete(ViewResource *r)
    {
        return Run([&] { return r->load && LoadHandle_IsComplete(r->load); });
    }
};

TEST_F(ViewResourceTest, TheSameUrlAndKindUnsharedLoadsOnce)
{
    LoadRequest request;
    ASSERT_EQ(0, MakeRequest(&request, "/a.css"));
    ViewResource *first = nullptr, *second = nullptr;
    EXPECT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &first, 0));
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1, ViewResource_SetState(view, first, nullptr, RESOURCE_SHEET));
    EXPECT_EQ(loads_before + 1, window->all_loads);
    EXPECT_EQ(0, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &second, 0));
    EXPECT_EQ(first, second);
    EXPECT_EQ(loads_before + 1, window->all_loads);
    ASSERT_TRUE(Complete(first));
    EXPECT_EQ(1, Requests("/a.css"));
    // Mode 2 always makes a new resource, and loads again.
    ViewResource *third = nullptr;
    EXPECT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &third, 2));
    EXPECT_NE(first, third);
    ViewResource *none = first;
    EXPECT_EQ(-1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &none, 3));
    EXPECT_EQ(nullptr, none);
    Loader_ReleaseRequest(&request);
    ASSERT_TRUE(Complete(third));
    EXPECT_NE(first->load, third->load);

    PageView_FreeResource(view, first);
    PageView_FreeResource(view, third);
    EXPECT_EQ(loads_before, window->all_loads);
}

TEST_F(ViewResourceTest, SharingClonesTheHandleAndAQueryJoinsTheWaiting)
{
    LoadRequest request;
    ASSERT_EQ(0, MakeRequest(&request, "/b.css"));
    ViewResource *first = nullptr, *shared = nullptr;
    ASSERT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 0, &first, 0));
    ASSERT_EQ(1, ViewResource_SetState(view, first, nullptr, RESOURCE_SHEET));
    ASSERT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 1, &shared, 0));
    ASSERT_NE(first, shared);
    ASSERT_NE(nullptr, shared->load);
    EXPECT_NE(first->load, shared->load);
    EXPECT_EQ(first->load->job, shared->load->job);
    EXPECT_EQ(0u, (first->flags | shared->flags) & RES_JOIN_WAITING);
    EXPECT_EQ(loads_before + 2, window->all_loads);
    ASSERT_TRUE(Complete(shared));
    EXPECT_EQ(1, Requests("/b.css"));
    PageView_FreeResource(view, shared);

    // A first resource that owes its release notice and has no load: the
    // sharer waits with it, and a mode-3 query joins both to a load.
    LoadHandle *kept = LoadHandle_Clone(first->load);
    ASSERT_NE(nullptr, kept);
    PageView_ReleaseResource(view, first);
    first->flags |= RES_DECISION_WAITING;
    ASSERT_EQ(1, PageView_RequestResource(view, &request, RESOURCE_SHEET, 21, 1, &shared, 0));
    EXPECT_EQ(nullptr, shared->load);
    EXPECT_TRUE(first->flags & RES_JOIN_WAITING);
    EXPECT_TRUE(shared->flags & RES_JOIN_WAITING);
    shared->current_kind = RESOURCE_SHEET;
    ResourceQuery join = {3, first->url, RESOURCE_SHEET, (intptr_t)kept};
    EXPECT_EQ(nullptr, PageView_FindResourceByQuery(view, nullptr, &join));
    for (ViewResource *r : {first, shared}) {
        EXPECT_FALSE(r->flags & RES_JOIN_WAITING);
        ASSERT_NE(nullptr, r->load);
        EXPECT_EQ(kept->job, r->load->job);
    }
    EXPECT_EQ(loads_before + 2, window->all_loads);
    LoadHandle_Release(kept);
    Loader_ReleaseRequest(&request);
    first->flags &= ~RES_DECISION_WAITING;
    PageView_FreeResource(view, first);
    PageView_FreeResource(view, shared);
    EXPECT_EQ(loads_before, window->all_loads);
    EXPECT_EQ(1, Requests("/b.css"));
}

TEST_F(ViewResourceTest, RequestsByUrl)
{
    Atom own = Url("/page.html"), sheet = Url("/d.css"), script = Url("/c.js");
    ViewResource *r = nullptr;
    EXPECT_EQ(-8, PageView_RequestUrl(view, own, 21, &r));
    EXPECT_EQ(nullptr, r);
    EXPECT_EQ(-8, PageView_RequestUrl(view, sheet, 7, &r));
    ASSERT_EQ(0, PageView_RequestUrl(view, script, 22, &r));
    EXPECT_EQ(RESOURCE_SCRIPT, r->current_kind);
    EXPECT_TRUE(view->flags & VIEW_HAS_SCRIPT);
    ViewResource *s = nullptr;
    ASSERT_EQ(0, PageView_RequestUrl(view, sheet, 21, &s));
    EXPECT_EQ(RESOURCE_SHEET, s->current_kind);
    ViewResource *again = nullptr;
    ASSERT_EQ(0, PageView_RequestUrl(view, sheet, 21, &again));
    EXPECT_EQ(s, again);
    // A sheet by the same URL is never handed out as an image.
    ResourceQuery q = {0, sheet, RESOURCE_IMAGE, 0};
    EXPECT_EQ(nullptr, PageView_FindResourceByQuery(view, nullptr, &q));
    q.kind = RESOURCE_SHEET;
    EXPECT_EQ(s, PageView_FindResourceByQuery(view, nullptr, &q));
    EXPECT_EQ(s, PageView_FindResource(
                     view, nullptr, [](ViewResource *x, void *) { return x->current_kind == RESOURCE_SHEET ? 1 : 0; },
                     nullptr));
    ASSERT_TRUE(Complete(r) && Complete(s));
    EXPECT_EQ(1, Requests("/d.css"));
    EXPECT_EQ(1, Requests("/c.js"));

    // Mode 1 keeps resources that hold their loads; mode 0 lets all go.
    PageView_CancelLoads(view, 1u << RESOURCE_SCRIPT);
    PageView_ReleaseResources(view, VIEW_UNLOAD_KEEP);
    q.mode = 1;   // kept resources lose their current kind
    EXPECT_EQ(s, PageView_FindResourceByQuery(view, nullptr, &q));
    EXPECT_EQ(-1, s->current_kind);
    PageView_ReleaseResources(view, VIEW_UNLOAD_ALL);
    EXPECT_EQ(loads_before, window->all_loads);
    EXPECT_EQ(nullptr, NodeHeap_Header(&view->heap, view->resources)->first_child);
    for (Atom a : {own, sheet, script})
        Atom_AddRef(a, -1);
}

TEST_F(ViewResourceTest, KindsAResourceMayTake)
{
    // Rows: declared kind 0..5; columns: new kind 0..6 (1 allowed).
    const int allowed[6][7] = {
        {1, 1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 0, 1, 1}, {0, 0, 1, 1, 0, 0, 1},
        {0, 0, 1, 1, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1}, {0, 0, 1, 1, 0, 1, 1},
    };
    Atom url = Url("/x");
    for (int declared = 0; declared < 6; declared++) {
        for (int kind = 0; kind < 7; kind++) {
            ViewResource *r = nullptr;
            ASSERT_EQ(0, PageView_CreateResource(view, declared, url, nullptr, RES_RELEASED, &r));
            EXPECT_EQ(-1, r->current_kind);
            EXPECT_EQ(allowed[declared][kind], ViewResource_SetState(view, r, nullptr, kind))
                << declared << " -> " << kind;
            EXPECT_EQ(allowed[declared][kind] ? kind : -1, r->current_kind);
            // The same kind again and -1 are always taken.
            EXPECT_EQ(1, ViewResource_SetState(view, nullptr, r, r->current_kind));
            EXPECT_EQ(1, ViewResource_SetState(view, r, nullptr, -1));
            PageView_FreeResource(view, r);
        }
    }
    ViewResource *r = nullptr;
    EXPECT_EQ(-8, PageView_CreateResource(view, RESOURCE_REFUSED, url, nullptr, 0, &r));
    EXPECT_EQ(-8, PageView_CreateResource(view, -1, url, nullptr, 0, &r));
    ASSERT_EQ(0, PageView_CreateResource(view, RESOURCE_SCRIPT, nullptr, nullptr, 0, &r));
    EXPECT_EQ(0, Atom_Length(r->url));
    PageView_FreeResource(view, r);
    Atom_AddRef(url, -1);
}

TEST_F(ViewResourceTest, CompletenessOfImagesObjectsAndLoads)
{
    Atom url = Url("/i.png");
    ViewResource *image = nullptr, *object = nullptr;
    ASSERT_EQ(0, PageView_CreateResource(view, RESOURCE_IMAGE, url, nullptr, RES_RELEASED, &image));
    ASSERT_EQ(1, ViewResource_SetState(view, image, nullptr, RESOURCE_IMAGE));
    ViewImagePart *part = ViewResource_Image(image);
    // An image nothing shows never holds the page up.
    part->state = ImgAwaitType;
    EXPECT_EQ(1, PageView_ImagesComplete(view));
    ImageUse *use = (ImageUse *)NodeHeap_NewNode(&view->heap, ImageUse_NodeSize(IMAGE_USE_ELEMENT, 0));
    ASSERT_NE(nullptr, use);
    std::memset(use, 0, (size_t)ImageUse_NodeSize(IMAGE_USE_ELEMENT, 0));
    NodeHeap_InsertBefore(&view->heap, image, nullptr, use);
    // Waiting for data, a type, a probe or a decoder slot, or decoding its
    // first frame, it is incomplete; deferred, held, finished or showing a
    // frame it is not.
    struct Case {
        int32_t state;
        uint32_t image_flags;
        int complete;
    } cases[] = {
        {ImgAwaitType, 0, 0}, {ImgProbing, 0, 0}, {ImgSized, 0, 0}, {ImgDecoding, 0, 0},
        {ImgIdle, 0, 1}, {ImgDeferred, 0, 1}, {ImgSized, ImageFlag::Held, 1}, {ImgSized, ImageFlag::AwaitRequest, 1},
        {ImgDecoding, ImageFlag::FrameReady, 1}, {ImgIdle, ImageFlag::Broken, 1},
    };
    for (const Case &c : cases) {
        part->state = c.state;
        part->image_flags = c.image_flags;
        EXPECT_EQ(c.complete, PageView_ImagesComplete(view)) << c.state << " " << c.image_flags;
    }
    part->state = ImgIdle;
    ASSERT_EQ(0, PageView_CreateResource(view, RESOURCE_OBJECT, url, nullptr, RES_RELEASED, &object));
    ASSERT_EQ(1, ViewResource_SetState(view, object, nullptr, RESOURCE_OBJECT));
    uint32_t element_word = 0;
    ViewResource_Object(object)->element = &element_word;
    EXPECT_EQ(0, PageView_ImagesComplete(view));
    element_word = 0x10;
    EXPECT_EQ(1, PageView_ImagesComplete(view));
    PageView_FreeResource(view, image);
    PageView_FreeResource(view, object);
    Atom_AddRef(url, -1);

    // A running sheet load leaves the sub-resources incomplete until it ends.
    Atom sheet = Url("/e.css");
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestUrl(view, sheet, 21, &r));
    int32_t progress[WINDOW_PROGRESS_WORDS] = {7};
    PageView_ResourcesLoaded(view, progress);
    EXPECT_EQ(3, progress[PROGRESS_COMPLETION]);
    ASSERT_TRUE(Complete(r));
    progress[PROGRESS_COMPLETION] = 7;
    PageView_ResourcesLoaded(view, progress);
    EXPECT_EQ(7, progress[PROGRESS_COMPLETION]);
    r->flags |= RES_NO_PROGRESS;
    Atom_AddRef(sheet, -1);
}

// The window's progress (its class's progress hook, as the window's step
// gathers it) counts the page's own loads: a style sheet still loading
// keeps completion bit 4 off, and once it arrived its bytes are in the
// record and the bit is back.
TEST_F(ViewResourceTest, TheWindowsProgressCountsThePagesOwnLoads)
{
    auto gather = [&](int32_t *p) {
        std::memset(p, 0, WINDOW_PROGRESS_WORDS * sizeof(int32_t));
        p[PROGRESS_COMPLETION] = 7;
        p[PROGRESS_PERCENT] = 100;
        window->window_class->progress_hook(window, p);
    };
    int32_t before[WINDOW_PROGRESS_WORDS], loading[WINDOW_PROGRESS_WORDS], done[WINDOW_PROGRESS_WORDS];
    gather(before);
    EXPECT_EQ(4, before[PROGRESS_COMPLETION] & 4);
    Atom sheet = Url("/progress.css");
    ViewResource *r = nullptr;
    ASSERT_EQ(0, PageView_RequestUrl(view, sheet, 21, &r));
    gather(loading);
    EXPECT_EQ(0, loading[PROGRESS_COMPLETION] & 4) << "a loading sheet left the window's record complete";
    ASSERT_TRUE(Complete(r));
    gather(done);
    EXPECT_EQ(4, done[PROGRESS_COMPLETION] & 4);
    EXPECT_GE(done[PROGRESS_RECEIVED_BYTES], before[PROGRESS_RECEIVED_BYTES] + (int32_t)std::strlen("q { }\n"))
        << "the sheet's bytes are not in the window's record";
    r->flags |= RES_NO_PROGRESS;
    Atom_AddRef(sheet, -1);
}

TEST_F(ViewResourceTest, AReloadDropsStaleScripts)
{
    Atom a = Url("/s1.js"), b = Url("/s2.js");
    ViewResource *given_up = nullptr, *kept = nullptr;
    ASSERT_EQ(0, PageView_CreateResource(view, RESOURCE_SCRIPT, a, nullptr, RES_RELEASED, &given_up));
    ASSERT_EQ(0, PageView_CreateResource(view, RESOURCE_SCRIPT, b, nullptr, RES_RELEASED, &kept));
    for (ViewResource *r : {given_up, kept})
        ASSERT_EQ(1, ViewResource_SetState(view, r, nullptr, RESOURCE_SCRIPT));
    ViewScriptRecord *records[2];
    for (int i = 0; i < 2; i++) {
        records[i] = (ViewScriptRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(ViewScriptRecord));
        ASSERT_NE(nullptr, records[i]);
        NodeHeap_InsertBefore(&view->heap, view->script_records, nullptr, records[i]);
    }
    *records[0] = {2 | 32 | 64, 1, 0, given_up};
    *records[1] = {2 | 32, 4, 0, kept};   // type 4 never gives its resource up
    PageView_DropStaleResources(view);   // not a reload: nothing happens
    EXPECT_EQ(given_up, records[0]->resource);
    view->flags |= VIEW_REBUILD_SCRIPTS;
    PageView_DropStaleResources(view);
    EXPECT_EQ(nullptr, records[0]->resource);
    EXPECT_EQ(0u, records[0]->flags);
    EXPECT_EQ(kept, records[1]->resource);
    EXPECT_FALSE(kept->flags & RES_STALE);
    ResourceQuery q = {0, a, RESOURCE_SCRIPT, 0};
    EXPECT_EQ(nullptr, PageView_FindResourceByQuery(view, nullptr, &q));
    q.url = b;
    EXPECT_EQ(kept, PageView_FindResourceByQuery(view, nullptr, &q));
    view->flags &= ~VIEW_REBUILD_SCRIPTS;
    Atom_AddRef(a, -1);
    Atom_AddRef(b, -1);
}

TEST_F(ViewResourceTest, TypedValuesFillBlocksNewestFirst)
{
    for (int i = 0; i < 40; i++) {
        std::string colour = "#" + std::to_string(100000 + i);
        Atom a = Prez_ParseColorAttr(view, colour.data(), (int32_t)colour.size());
        ASSERT_NE(nullptr, a);
        EXPECT_EQ(colour, std::string(Atom_Text(a), Atom_Length(a)));
    }
    int blocks = 0;
    for (void *n = NodeHeap_Header(&view->heap, view->values)->first_child; n; n = NodeHeap_Header(&view->heap, n)->next)
        blocks++;
    EXPECT_EQ(3, blocks);
    Atom base = Url("/dir/page.html"), url = nullptr;
    ASSERT_EQ(0, Prez_ParseUrlAttr(view, "../i.png", 8, base, &url));
    EXPECT_EQ(Nginx_Url(&server, "/i.png"), std::string(Atom_Text(url), Atom_Length(url)));
    Atom_AddRef(base, -1);
    // Unload releases the values' references (the heap check at the end sees no leak).
    PageView_ReleaseValues(view);
}

// Object data named by an attribute: resolved against the base, requested
// once as an untyped object (kind 4) that may later become an image or
// plug-in data; an attribute that does not resolve gives the resolver's error.
TEST_F(ViewResourceTest, ObjectDataByAttribute)
{
    Atom base = Url("/dir/page.html");
    ViewResource *r = nullptr, *again = nullptr;
    ASSERT_EQ(0, PageView_RequestObjectData(view, "../f.css", 8, base, &r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(RESOURCE_UNTYPED_OBJECT, r->current_kind);
    EXPECT_EQ(RESOURCE_UNTYPED_OBJECT, r->declared_kind);
    EXPECT_EQ(Nginx_Url(&server, "/f.css"), std::string(Atom_Text(r->url), Atom_Length(r->url)));
    ASSERT_EQ(0, PageView_RequestObjectData(view, "/f.css", 6, base, &again));
    EXPECT_EQ(r, again);
    ASSERT_TRUE(Complete(r));
    EXPECT_EQ(1, Requests("/f.css"));
    EXPECT_EQ(1, ViewResource_SetState(view, r, nullptr, RESOURCE_IMAGE));
    ViewResource *bad = r;
    EXPECT_NE(0, PageView_RequestObjectData(view, "http://[", 8, base, &bad));
    EXPECT_EQ(nullptr, bad);
    Atom_AddRef(base, -1);
    PageView_FreeResource(view, r);
    EXPECT_EQ(loads_before, window->all_loads);
}

// Every allocation of a round of requests, shared requests, values and
// object data fails once in turn: each call answers success or its memory
// failure, no half-made resource stays on the list, and once the view lets
// its resources go the window counts no load of it (the host's leak check
// finds every handle released).
TEST_F(ViewResourceTest, EachAllocationFailingLeavesNothingHalfMade)
{
    Atom sheet = Url("/g.js"), base = Url("/page.html");
    int failures = FailEachAllocation([&] {
        int made = 0;
        ViewResource *r = nullptr;
        int32_t a = PageView_RequestUrl(view, sheet, 22, &r);
        EXPECT_TRUE(a == 0 || a == ST_NO_MEMORY || a == ST_INVALID) << a;
        made += a == 0;
        LoadRequest request;
        if (MakeRequest(&request, "/g.js") == 0) {
            ViewResource *shared = nullptr;
            int32_t b = PageView_RequestResource(view, &request, RESOURCE_SCRIPT, 22, 1, &shared, 0);
            EXPECT_TRUE(b == 0 || b == 1 || b == -1 || b == -2) << b;
            made += b == 1;
            EXPECT_EQ(b >= 0, shared != nullptr);
        }
        Loader_ReleaseRequest(&request);
        ViewResource *object = nullptr;
        int32_t c = PageView_RequestObjectData(view, "h.css", 5, base, &object);
        made += c == 0;
        EXPECT_EQ(c == 0, object != nullptr);
        for (int i = 0; i < VALUE_SLOTS + 1; i++)
            (void)Prez_ParseColorAttr(view, "red", 3);
        int listed = 0;
        for (void *n = NodeHeap_Header(&view->heap, view->resources)->first_child; n;
             n = NodeHeap_Header(&view->heap, n)->next)
            listed++;
        EXPECT_EQ(made, listed);
        PageView_ReleaseResources(view, VIEW_UNLOAD_ALL);
        PageView_ReleaseValues(view);
        EXPECT_EQ(loads_before, window->all_loads);
    });
    EXPECT_GT(failures, 5);
    Atom_AddRef(sheet, -1);
    Atom_AddRef(base, -1);
}

// ---------------------------------------------------------------- sub-load decisions

std::vector<std::pair<ViewResource *, int32_t>> no_loads;
void record_no_load(ViewResource *resource, int32_t code) { no_loads.push_back({resource, code}); }

class SubloadDecisionTest : public ViewResourceTest {
protected:
    void SetUp() override
    {
        ViewResourceTest::SetUp();
        no_loads.clear();
        LayoutStandIns.resource_no_load = record_no_load;
    }
    // Requests the path as a resource of the kind with the window's
    // sub-load bits set; the resource it made.
    ViewResource *Ask(const char *path, int32_t kind, uint32_t bits)
    {
        window->top_frame->settings[WS_SUBLOAD_ASK] = (int32_t)bits;
        LoadRequest request;
        EXPECT_EQ(0, MakeRequest(&request, path));
        ViewResource *r = nullptr;
        EXPECT_EQ(1, PageView_RequestResource(view, &request, kind, 0, 0, &r, 0));
        Loader_ReleaseRequest(&request);
        return r;
    }
    // The first sub-load question in the queue; other requests take their
    // default answers.
    EngineRequest *TakeDecision()
    {
        while (EngineRequest *r = Request_Take(&ctx)) {
            if (r->kind == REQUEST_LOAD_DECISION)
                return r;
            RequestAnswer answer = {};
            Request_DefaultAnswer(&answer, r);
            (void)Request_Complete(&ctx, r, &answer);
        }
        return nullptr;
    }
    void Answer(EngineRequest *r, int yes)
    {
        RequestAnswer answer = {};
        Request_DefaultAnswer(&answer, r);
        answer.answer = yes;
        (void)Request_Complete(&ctx, r, &answer);
    }
};

// With the window's bit of a resource's class set, the load waits for the
// user's answer (request kind 1, counted in the window meanwhile): yes
// loads it, no reports 2 and nothing reaches the server.
TEST_F(SubloadDecisionTest, TheUserDecidesAskedLoads)
{
    struct Case {
        const char *path;
        int32_t kind;
        uint32_t bits;
        int yes;
    } cases[] = {
        {"/f.css", RESOURCE_SHEET, 0x2, 1},
        {"/g.js", RESOURCE_SCRIPT, 0x4 | 0x1, 0},
        {"/h.css", RESOURCE_SHEET, 0x2 | 0x10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        no_loads.clear();
        ViewResource *r = Ask(c.path, c.kind, c.bits);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(nullptr, r->load);
        EXPECT_TRUE(r->flags & RES_DECISION_WAITING);
        EXPECT_EQ(loads_before + 1, window->all_loads);
        EngineRequest *asked = TakeDecision();
        ASSERT_NE(nullptr, asked);
        EXPECT_EQ(REQUEST_LOAD_DECISION, asked->kind);
        EXPECT_EQ(c.kind, asked->sub_kind);
        EXPECT_EQ(r, Request_DecisionArgs(asked)->resource);
        Answer(asked, c.yes);
        EXPECT_FALSE(r->flags & RES_DECISION_WAITING);
        if (c.yes) {
            EXPECT_TRUE(no_loads.empty());
            ASSERT_NE(nullptr, r->load);
            EXPECT_FALSE(r->flags & RES_RELEASED);
            EXPECT_EQ(loads_before + 1, window->all_loads);
            ASSERT_TRUE(Complete(r));
            EXPECT_EQ(1, Requests(c.path));
        } else {
            EXPECT_EQ(nullptr, r->load);
            ASSERT_EQ(1u, no_loads.size());
            EXPECT_EQ(r, no_loads[0].first);
            EXPECT_EQ(2, no_loads[0].second);
            EXPECT_EQ(loads_before, window->all_loads);
        }
        PageView_FreeResource(view, r);
        EXPECT_EQ(loads_before, window->all_loads);
    }
    // A resource whose class bit is clear loads at once; a loaded one
    // makes sure the refused paths never reached the server meanwhile.
    ViewResource *direct = Ask("/e.css", RESOURCE_SHEET, 0x1 | 0x4 | 0x8 | 0x10);
    ASSERT_NE(nullptr, direct);
    EXPECT_EQ(nullptr, TakeDecision());
    ASSERT_TRUE(Complete(direct));
    PageView_FreeResource(view, direct);
    EXPECT_EQ(0, Requests("/g.js"));
    EXPECT_EQ(0, Requests("/h.css"));
}

// A resource released while its decision is asked takes the question
// with it: the request ends unanswered and the window's count comes back.
TEST_F(SubloadDecisionTest, AReleasedResourceWithdrawsItsQuestion)
{
    ViewResource *r = Ask("/h.css", RESOURCE_SHEET, 0x2);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(loads_before + 1, window->all_loads);
    PageView_FreeResource(view, r);
    EXPECT_EQ(nullptr, TakeDecision());
    EXPECT_EQ(loads_before, window->all_loads);
    EXPECT_TRUE(no_loads.empty());
    // So does one whose question the user interface holds: the later yes
    // is an answer to nothing.
    r = Ask("/h.css", RESOURCE_SHEET, 0x2);
    ASSERT_NE(nullptr, r);
    EngineRequest *held = TakeDecision();
    ASSERT_NE(nullptr, held);
    PageView_FreeResource(view, r);
    EXPECT_EQ(loads_before, window->all_loads);
    Answer(held, 1);
    EXPECT_EQ(loads_before, window->all_loads);
    EXPECT_TRUE(no_loads.empty());
    EXPECT_EQ(0, Requests("/h.css"));
}

}  // namespace
