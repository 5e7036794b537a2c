// pending_test.cpp: a page view's pending style sheets queued as element
// handling queues them, with their loads from nginx and from a server that
// holds a path: activity by policy, imports parsed before their importer,
// one parse per call on a budget of 0, skipped and never-requested sheets,
// and the pending state while a load is open.
#include <cstring>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/pending_sheets.h"
#include "engine/layout/view_resource.h"
#include "engine/style/css_context.h"
#include "engine/style/cascade.h"
#include "engine/style/style_serialize.h"
#include "support/memory_sweep.h"
#include "support/net_host.h"
#include "support/styled_page.h"
#include "support/style_element_texts.h"
#include "support/test_host.h"
#include "support/view_page.h"

namespace {

const char kPage[] = "<html><head><title>P</title></head><body>p</body></html>\n";

class PendingTest : public ViewPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer({{"page.html", kPage},
                     {"a.css", "@import url(b.css);\n@import 'c.css';\np { color: red }\n"},
                     {"b.css", "@import \"d.css\";\nb { color: blue }\n"},
                     {"c.css", "i { color: green }\n"},
                     {"d.css", "u { color: black }\n"},
                     {"e.css", "s { color: gray }\n"},
                     {"print.css", "p { color: black }\n"},
                     {"screen.css", "p { color: black }\n"},
                     {"loop.css", "@import 'loop.css';\n"},
                     {"top.css", "@import 'mid.css';\n@import 'side.css';\n.p { margin-top: 4px }\n"},
                     {"mid.css", "@import 'deep.css';\n.p { margin-left: 2px; margin-right: 2px; margin-top: 2px }\n"},
                     {"deep.css", ".p { color: red; margin-left: 1px; margin-right: 1px; margin-top: 1px }\n"
                                  "#x { color: gray; padding-left: 1px }\n"},
                     {"side.css", ".p { margin-right: 3px; margin-top: 3px }\n"},
                     {"tail.css", ".p { padding-top: 5px; padding-bottom: 5px; color: green }\n"},
                     {"mode.css", "m { color: red }\n"},
                     {"screen-only.css", "n { color: red }\n"}});
    }
    void SetUp() override
    {
        ViewPageTest::SetUp();
        StyleElementTexts_Install(&ctx.frame_class);
        ASSERT_TRUE(Open("/page.html"));
        // The tests call the processing themselves; the frame step does not.
        ctx.page_modules.pending_hook = nullptr;
    }
    void TearDown() override
    {
        StyleElementTexts_Remove(&ctx.frame_class);
        ViewPageTest::TearDown();
    }
    PendingSheet *Link(const std::string &url, uint32_t media = 1, const char *title = nullptr, uint32_t flags = 0,
                       int32_t id = 0)
    {
        Atom u = Atom_Intern(url.data(), (int32_t)url.size(), 0);
        Atom t = title ? Atom_Intern(title, (int32_t)std::strlen(title), 0) : nullptr;
        PendingSheet *s = nullptr;
        EXPECT_EQ(0, PageView_QueuePendingNode(view, id ? id : ++ids, 1, u, media, t, flags, &s));
        Atom_AddRef(u, -1);
        if (t)
            Atom_AddRef(t, -1);
        return s;
    }
    // Every sheet of the inside list in document order.
    std::vector<PendingSheet *> Sheets()
    {
        std::vector<PendingSheet *> out;
        collect(view->pending_inside, &out);
        return out;
    }
    void collect(void *node, std::vector<PendingSheet *> *out)
    {
        for (void *c = NodeHeap_Header(&view->heap, node)->first_child; c; c = NodeHeap_Header(&view->heap, c)->next) {
            out->push_back((PendingSheet *)c);
            collect(c, out);
        }
    }
    static std::string Name(const PendingSheet *s)
    {
        std::string url(Atom_Text(s->url), Atom_Length(s->url));
        return url.substr(url.rfind('/') + 1);
    }
    // Processes until done, the engine running between calls while the
    // answer is -2; the names of the sheets each call parsed.
    std::vector<std::string> ProcessAll(int32_t budget)
    {
        std::vector<std::string> log;
        for (int round = 0; round < 200; round++) {
            std::vector<uint32_t> before;
            for (PendingSheet *s : Sheets())
                before.push_back(s->state);
            int32_t parsed = 0;
            int32_t r = PageView_ProcessPending(view, budget, &parsed);
            std::vector<PendingSheet *> after = Sheets();
            std::string changed;
            for (size_t i = 0; i < after.size(); i++)
                if ((i >= before.size() || before[i] != after[i]->state) && after[i]->state >= 3)
                    changed += (changed.empty() ? "" : " ") + Name(after[i]) + ":" + std::to_string(after[i]->state);
            if (!changed.empty())
                log.push_back(changed);
            if (r != -2) {
                EXPECT_EQ(0, r);
                return log;
            }
            if (changed.empty())
                Run([&] { return PageView_PendingState(view, 0) != -3 && !Waiting(); }, 10000);
        }
        ADD_FAILURE() << "the sheets never finished";
        return log;
    }
    // A requested sheet whose load has not finished.
    bool Waiting()
    {
        for (PendingSheet *s : Sheets())
            if (s->state == 2 && s->resource && s->resource->load && !LoadHandle_IsComplete(s->resource->load))
                return true;
        return false;
    }
    int32_t ids = 0;
};

TEST_F(PendingTest, ImportsAreParsedBeforeTheirImporterOneParsePerCall)
{
    PendingSheet *a = Link(Nginx_Url(&server, "/a.css"));
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(1u, a->state);
    EXPECT_EQ(-2, PageView_PendingState(view, 0));
    std::vector<std::string> log = ProcessAll(0);
    // One parse per call; first parses in document order, the final ones
    // with every import before the sheet that imports it.
    EXPECT_EQ(std::vector<std::string>({"a.css:3", "b.css:3", "c.css:3", "d.css:3", "d.css:4", "b.css:4",
                                        "c.css:4", "a.css:4"}),
              log);
    std::vector<std::string> order;
    for (PendingSheet *s : Sheets())
        order.push_back(Name(s));
    EXPECT_EQ(std::vector<std::string>({"a.css", "b.css", "d.css", "c.css"}), order);
    for (const char *path : {"/a.css", "/b.css", "/c.css", "/d.css"})
        EXPECT_EQ(1, Requests(path)) << path;
    EXPECT_EQ(0, PageView_PendingState(view, 0));

    // A reset decides and parses them again from the loaded data.
    EXPECT_EQ(0, PageView_ResetStyleContext(view));
    for (PendingSheet *s : Sheets())
        EXPECT_EQ(4u, s->state) << Name(s);
    EXPECT_EQ(1, Requests("/a.css"));
}

// The author-level declarations that win for each element of a page under
// a parser's rules, as "property id: value" lines.
std::vector<std::string> AuthorCascade(CssParser *parser, StyledPage *page, void *element)
{
    std::vector<std::string> lines;
    const CssMatchSet *set = nullptr;
    if (!Css_ApplyRules(parser, &page->document->tree, nullptr, element, ((ElementNode *)element)->attributes,
                        &set))
        return {"out of memory"};
    if (!set)
        return lines;
    CssStateIterator it = {CSS_STATE_STRUCTURAL, set, 0, nullptr, 0};
    while (Css_NextStateRule(&it)) {
        if (Css_PriorityLevel(it.priority) != 2)
            continue;
        HandleString text = Css_ValueText(it.entry, 0);
        std::string value = text ? std::string((const char *)Heap_Lock(text)) : std::string("?");
        if (text) {
            Heap_Unlock(text);
            Heap_FreeHandleAndBlock(text);
        }
        lines.push_back(std::to_string(it.entry->id) + ": " + value);
    }
    return lines;
}

// The document cascades as if each imported sheet were pasted in for its
// @import: the page view's rules after processing give every element of a
// page the winners that one sheet of the pasted texts gives it.
TEST_F(PendingTest, ImportedSheetsCascadeAsIfPastedIn)
{
    PendingSheet *top = Link(Nginx_Url(&server, "/top.css"));
    ASSERT_NE(nullptr, top);
    int32_t style = StyleElementTexts_Add("@import 'tail.css';\n.p { padding-top: 6px; color: blue }\n");
    PendingSheet *element = nullptr;
    ASSERT_EQ(0, PageView_QueuePendingDocNode(view, style, 1, 1, nullptr, 0, &element));
    ProcessAll(-1);
    for (PendingSheet *s : Sheets())
        EXPECT_EQ(4u, s->state);

    const std::string pasted =
        ".p { color: red; margin-left: 1px; margin-right: 1px; margin-top: 1px }\n"
        "#x { color: gray; padding-left: 1px }\n"
        ".p { margin-left: 2px; margin-right: 2px; margin-top: 2px }\n"
        ".p { margin-right: 3px; margin-top: 3px }\n"
        ".p { margin-top: 4px }\n"
        ".p { padding-top: 5px; padding-bottom: 5px; color: green }\n"
        ".p { padding-top: 6px; color: blue }\n";
    StyledPage page;
    StyledPageOptions options;
    options.author_sheets = {pasted};
    ASSERT_TRUE(StyledPage_Open(&page, &ctx,
                                "<html><body><p class=p id=x>a</p><div class=p>b</div><p>c</p></body></html>",
                                options));
    std::string expected = StyledPage_PrintElements(
        &page, [&](void *n) { return AuthorCascade(&page.view.parser, &page, n); });
    std::string got = StyledPage_PrintElements(
        &page, [&](void *n) { return AuthorCascade(PageView_StyleParser(view), &page, n); });
    EXPECT_NE(std::string::npos, expected.find("4px"));
    EXPECT_EQ(expected, got);
    StyledPage_Close(&page);
}

// Each allocation of queueing a style element, a link and an alternate
// link and of one processing call (the link requested, the style
// element's first parse queueing its import) fails once in turn: every
// call answers success, -2 or -6, a sheet is listed only when its
// queueing answered 0, each is in a state it may be in, and closing the
// view lets every load go.
TEST_F(PendingTest, EachAllocationFailingLeavesTheSheetsConsistent)
{
    int32_t style = StyleElementTexts_Add("@import 'c.css';\nq { color: red }\n");
    Atom link = Url("/e.css"), title = Atom_Intern("T", 1, 0);
    int32_t loads = window->all_loads;
    auto unfailing = [](const std::function<void()> &step) {
        int64_t heap_n = HeapFailCountdown, node_n = NodeHeapFailCountdown;
        TestHost_FailHeapAllocAt(0);
        TestHost_FailNodeAllocAt(0);
        step();
        TestHost_FailHeapAllocAt(heap_n);
        TestHost_FailNodeAllocAt(node_n);
    };
    int failures = FailEachAllocation([&] {
        bool set_up = false;
        unfailing([&] { set_up = PageView_Setup(view, 0, 0) == 1; });
        ASSERT_TRUE(set_up);
        PendingSheet *sheets[3] = {};
        int32_t answers[3] = {
            PageView_QueuePendingDocNode(view, style, 1, 1, nullptr, 0, &sheets[0]),
            PageView_QueuePendingNode(view, 100, 1, link, 1, nullptr, 0, &sheets[1]),
            PageView_QueuePendingNode(view, 101, 1, link, 1, title, SHEET_ALTERNATE_LINK, &sheets[2]),
        };
        int32_t parsed = 0;
        int32_t processed = PageView_ProcessPending(view, -1, &parsed);
        unfailing([&] {
            EXPECT_TRUE(processed == 0 || processed == -2 || processed == ST_NO_MEMORY) << processed;
            size_t queued = 0;
            for (int i = 0; i < 3; i++) {
                EXPECT_TRUE(answers[i] == 0 || answers[i] == ST_NO_MEMORY) << answers[i];
                EXPECT_EQ(answers[i] == 0, sheets[i] != nullptr);
                queued += answers[i] == 0;
            }
            std::vector<PendingSheet *> listed = Sheets();
            EXPECT_LE(queued, listed.size());
            for (PendingSheet *s : listed) {
                EXPECT_LE(s->state, 4u);
                if ((s->flags & SHEET_TYPE_MASK) != SHEET_TYPE_STYLE && s->state == 2) {
                    EXPECT_NE(nullptr, s->resource) << Name(s);
                }
            }
            PageView_Close(view, 0);
            EXPECT_EQ(loads, window->all_loads);
        });
    });
    EXPECT_GT(failures, 5);
    Atom_AddRef(link, -1);
    Atom_AddRef(title, -1);
    ASSERT_TRUE(PageView_Setup(view, 0, 0));
}

TEST_F(PendingTest, AnUnlimitedBudgetParsesWhatIsLoadedInOneCall)
{
    Link(Nginx_Url(&server, "/e.css"));
    int32_t parsed = 0;
    EXPECT_EQ(-2, PageView_ProcessPending(view, -1, &parsed));   // requested
    ASSERT_TRUE(Run([&] { return !Waiting(); }));
    EXPECT_EQ(0, PageView_ProcessPending(view, -1, &parsed));
    EXPECT_EQ(1, parsed);
    EXPECT_EQ(4u, Sheets()[0]->state);

    // The frame step runs the same work through the registry's hook.
    ctx.page_modules.pending_hook = PageView_ProcessPending;
    PendingSheet *next = Link(Nginx_Url(&server, "/d.css"));
    ASSERT_TRUE(Run([&] { return next->state == 4; }));
}

TEST_F(PendingTest, SheetsThatFailOrDoNotApplyAreSkipped)
{
    PageView_StyleOwner(view)->media_bits = 1u << 7;   // screen
    PendingSheet *missing = Link(Nginx_Url(&server, "/missing.css"));
    PendingSheet *print = Link(Nginx_Url(&server, "/print.css"), 1u << 5);
    PendingSheet *screen = Link(Nginx_Url(&server, "/screen.css"), (1u << 5) | (1u << 7));
    PendingSheet *loop = Link(Nginx_Url(&server, "/loop.css"));
    EXPECT_EQ(0u, print->state);
    ProcessAll(-1);
    EXPECT_EQ(0u, missing->state);
    EXPECT_EQ(0u, print->state);
    EXPECT_EQ(4u, screen->state);
    EXPECT_EQ(4u, loop->state);
    EXPECT_EQ(nullptr, NodeHeap_Header(&view->heap, loop)->first_child);   // a sheet never imports itself
    EXPECT_EQ(1, Requests("/missing.css"));
    EXPECT_EQ(0, Requests("/print.css"));
    EXPECT_EQ(1, Requests("/screen.css"));
}

TEST_F(PendingTest, StyleElementsAndTheirImports)
{
    ASSERT_EQ(1, StyleElementTexts_Add("@import 'c.css';\nq { color: red }\n"));
    ASSERT_EQ(2, StyleElementTexts_Add("r { }\n"));
    PendingSheet *first = nullptr, *second = nullptr, *outside = nullptr;
    ASSERT_EQ(0, PageView_QueuePendingDocNode(view, 1, 1, 1, nullptr, 0, &first));
    ASSERT_EQ(0, PageView_QueuePendingDocNode(view, 2, 1, 1, nullptr, SHEET_NOT_BLOCKING, &second));
    ASSERT_EQ(0, PageView_QueuePendingDocNode(view, 3, 0, 1, nullptr, 0, &outside));
    EXPECT_EQ(2u, first->state);
    EXPECT_EQ(window->top_frame->document_load->job->url, first->url);
    ProcessAll(-1);
    EXPECT_EQ(4u, first->state);
    EXPECT_EQ(4u, second->state);
    EXPECT_EQ(2u, outside->state);   // the outside list is not processed
    std::vector<PendingSheet *> sheets = Sheets();
    ASSERT_EQ(3u, sheets.size());
    EXPECT_EQ("c.css", Name(sheets[1]));
    EXPECT_EQ(4u, sheets[1]->state);

    // Inhibited style elements are decided but not made ready. The bits
    // come with settings word 2 from the engine's settings (value 14).
    ctx.settings[14].number = SHEETS_OFF_STYLE | SHEETS_OFF_LINKS | SHEETS_OFF_IMPORTS;
    BrowserWindow *w = OpenWindow();
    ASSERT_NE(nullptr, w);
    window->top_frame->settings[WS_OPTIONS_B] = w->settings[WS_OPTIONS_B];
    CloseWindow(w);
    ctx.settings[14].number = 0;
    PendingSheet *off = nullptr;
    ASSERT_EQ(0, PageView_QueuePendingDocNode(view, 4, 1, 1, nullptr, 0, &off));
    EXPECT_TRUE(off->flags & SHEET_ACTIVE);
    EXPECT_EQ(0u, off->state);
}

TEST_F(PendingTest, ActivityByPolicyTypeAndTitle)
{
    enum Title { NONE, REF, OTHER };
    struct Case {
        uint32_t policy;
        int type;   // 0 style element, 1 link, 2 alternate link
        Title title;
        bool active;
    } cases[] = {
        {64, 0, NONE, true},        {128 | 256, 0, NONE, false}, {64 | 128 | 256, 0, OTHER, true},
        {64, 0, REF, false},        {128, 0, REF, true},         {128, 0, OTHER, false},
        {256, 0, OTHER, true},      {256, 0, REF, false},        {1, 1, NONE, true},
        {2 | 4, 1, NONE, false},    {2, 1, REF, true},           {2, 1, OTHER, false},
        {4, 1, OTHER, true},        {2 | 4, 1, OTHER, true},     {1, 1, REF, false},
        {8, 2, NONE, true},         {16, 2, REF, true},          {16, 2, OTHER, false},
        {32, 2, OTHER, true},       {1 | 2 | 4, 2, REF, false},  {16 | 32, 2, OTHER, true},
    };
    Atom forced = Atom_Intern("Ref", 3, 0);
    int32_t id = 100;
    DocumentFrame *frame = window->top_frame;
    frame->forced_title = forced;   // the test's reference, taken back below
    for (const Case &c : cases) {
        if (frame->preferred_title)
            Atom_AddRef(frame->preferred_title, -1);
        frame->preferred_title = nullptr;
        frame->sheet_policy = c.policy;
        const char *title = c.title == NONE ? nullptr : c.title == REF ? "Ref" : "Other";
        Atom t = title ? Atom_Intern(title, (int32_t)std::strlen(title), 0) : nullptr;
        PendingSheet *s = nullptr;
        if (c.type == 0) {
            ASSERT_EQ(0, PageView_QueuePendingDocNode(view, ++id, 1, 1, t, 0, &s));
        } else {
            Atom u = Url("/never.css");
            uint32_t flags = c.type == 2 ? (uint32_t)SHEET_ALTERNATE_LINK : 0u;
            ASSERT_EQ(0, PageView_QueuePendingNode(view, ++id, 1, u, 1, t, flags, &s));
            Atom_AddRef(u, -1);
        }
        if (t)
            Atom_AddRef(t, -1);
        EXPECT_EQ(c.active, (s->flags & SHEET_ACTIVE) != 0) << c.policy << " " << c.type << " " << c.title;
        EXPECT_EQ(c.active ? (c.type == 0 ? 2u : 1u) : 0u, s->state);
    }
    Atom_AddRef(forced, -1);
    frame->forced_title = nullptr;
    if (frame->preferred_title)
        Atom_AddRef(frame->preferred_title, -1);
    frame->preferred_title = nullptr;

    // Without a forced title the first titled sheet that is not an
    // alternate becomes the preferred one when the policy tells titles apart.
    frame->sheet_policy = 1 | 2;
    PendingSheet *alt = Link(Nginx_Url(&server, "/x.css"), 1, "Alt", SHEET_ALTERNATE_LINK);
    PendingSheet *first = Link(Nginx_Url(&server, "/x.css"), 1, "First");
    PendingSheet *second = Link(Nginx_Url(&server, "/x.css"), 1, "Second");
    EXPECT_FALSE(alt->flags & SHEET_ACTIVE);
    ASSERT_NE(nullptr, frame->preferred_title);
    EXPECT_EQ("First", std::string(Atom_Text(frame->preferred_title), Atom_Length(frame->preferred_title)));
    EXPECT_TRUE(first->flags & SHEET_ACTIVE);
    EXPECT_FALSE(second->flags & SHEET_ACTIVE);

    // Inhibited links are decided active but never made to request.
    frame->settings[WS_OPTIONS_B] |= SHEETS_OFF_LINKS;
    PendingSheet *off = Link(Nginx_Url(&server, "/x.css"));
    EXPECT_TRUE(off->flags & SHEET_ACTIVE);
    EXPECT_EQ(0u, off->state);
    ProcessAll(-1);
    EXPECT_EQ(0u, off->state);
    EXPECT_EQ(nullptr, off->resource);
}

// A wanted display mode other than the applied one takes the restyle path:
// the first call applies it (the frame's style mask follows, the style
// context is reset and the sheets are decided again) and answers -2; the
// sheets are then parsed as usual. A wanted mode that no sheet's media
// meets is never applied, and the sheets are parsed all the same.
TEST_F(PendingTest, AWantedDisplayModeRestylesOnce)
{
    DocumentFrame *frame = window->top_frame;
    const uint32_t screen_print = 0x6, screen = 1u << 7;
    PendingSheet *all = Link(Nginx_Url(&server, "/mode.css"));
    frame->wanted_display_mode = screen_print;
    int32_t parsed = 0;
    EXPECT_EQ(-2, PageView_ProcessPending(view, -1, &parsed));
    EXPECT_EQ(screen_print, frame->applied_display_mode);
    EXPECT_EQ((int32_t)Css_DisplayModeMask(screen_print), frame->settings[WS_STYLE_MASK]);
    ProcessAll(-1);
    EXPECT_EQ(4u, all->state);
    EXPECT_EQ(1, Requests("/mode.css"));

    // A fresh view with a screen-only sheet: a wanted print mode meets no
    // sheet's media, so it is not applied, and the sheet is parsed anyway.
    ASSERT_TRUE(PageView_Setup(view, 0, 0));
    PendingSheet *only = Link(Nginx_Url(&server, "/screen-only.css"), screen);
    frame->applied_display_mode = 0;
    frame->wanted_display_mode = 1u << 5;
    ProcessAll(-1);
    EXPECT_EQ(0u, frame->applied_display_mode);
    EXPECT_EQ(4u, only->state);
    EXPECT_EQ(1, Requests("/screen-only.css"));
    frame->wanted_display_mode = 0;
}

// A server that holds /slow.css until released.
class HeldSheetTest : public PendingTest {
protected:
    LoopbackServer held;
    std::string folder;
    void SetUp() override
    {
        PendingTest::SetUp();
        folder = TestHost_TempDir() + "/held";
        ASSERT_EQ(0, system(("mkdir -p '" + folder + "'").c_str()));
        std::ofstream(folder + "/slow.css") << "p { color: red }\n";
        ASSERT_TRUE(LoopbackServer_Start(&held, {NetHost_ServerScript("held_server.py"), folder, "/slow.css"}));
    }
    void TearDown() override
    {
        LoopbackServer_Stop(&held);
        PendingTest::TearDown();
    }
    bool Asked(const std::string &path)
    {
        for (const std::string &line : LoopbackServer_Ask(&held, "log"))
            if (line == "GET " + path)
                return true;
        return false;
    }
};

TEST_F(HeldSheetTest, PendingStateWhileALoadIsOpen)
{
    PendingSheet *s = Link("http://127.0.0.1:" + std::to_string(held.port) + "/slow.css", 1, nullptr, 0);
    PendingSheet *later = Link(Nginx_Url(&server, "/e.css"), 1, nullptr, SHEET_NOT_BLOCKING);
    int32_t parsed = 0;
    EXPECT_EQ(-2, PageView_ProcessPending(view, -1, &parsed));
    EXPECT_EQ(2u, s->state);
    ASSERT_TRUE(Run([&] { return Asked("/slow.css") && later->resource && LoadHandle_IsComplete(later->resource->load); }));
    EXPECT_EQ(-3, PageView_PendingState(view, 0));
    EXPECT_EQ(-3, PendingNode_State(s));
    EXPECT_EQ(-2, PageView_ProcessPending(view, -1, &parsed));
    EXPECT_EQ(3u, later->state);   // parsed once; its final parse waits for the earlier sheet
    EXPECT_EQ(2u, s->state);
    LoopbackServer_Ask(&held, "release");
    ASSERT_TRUE(Run([&] { return LoadHandle_IsComplete(s->resource->load); }));
    EXPECT_EQ(-2, PageView_PendingState(view, 0));   // a parse is due
    EXPECT_EQ(-2, PendingNode_State(s));
    EXPECT_EQ(0, PageView_ProcessPending(view, -1, &parsed));
    EXPECT_EQ(4u, s->state);
    EXPECT_EQ(4u, later->state);
    EXPECT_EQ(0, PageView_PendingState(view, 0));
}

// A window's settings word 7 is the style feature mask of its display mode
// bits (word 6). Applying a wanted display mode puts its mask into the
// frame and lets the frame's display-mode hook reset the display options,
// which it does only with display flag 0x100.
TEST_F(PendingTest, DisplayModesGiveTheStyleFeatureMask)
{
    const uint32_t all = 0x1, screen_print = 0x6;
    ASSERT_NE(Css_DisplayModeMask(screen_print), Css_DisplayModeMask(all));
    for (uint32_t bits : {0u, all, screen_print}) {
        SCOPED_TRACE(bits);
        ctx.settings[15].number = (int32_t)bits;
        BrowserWindow *w = OpenWindow();
        ASSERT_NE(nullptr, w);
        EXPECT_EQ((int32_t)bits, w->settings[WS_DISPLAY_MODE]);
        EXPECT_EQ(bits ? (int32_t)Css_DisplayModeMask(bits) : 0, w->settings[WS_STYLE_MASK]);
        CloseWindow(w);
    }
    EXPECT_EQ(511, (int32_t)Css_DisplayModeMask(all));

    DocumentFrame *frame = window->top_frame;
    for (int32_t flags : {0, 0x100}) {
        SCOPED_TRACE(flags);
        frame->settings[WS_DISPLAY_FLAGS] = flags | 0x68;
        frame->settings[WS_WORD_26] = 12;
        frame->applied_display_mode = 0;
        frame->wanted_display_mode = screen_print;
        EXPECT_EQ(0, PageView_ApplyStyleMode(view, screen_print, screen_print));   // visited already
        EXPECT_EQ(1, PageView_ApplyStyleMode(view, 0, 0xff));
        EXPECT_EQ(screen_print, frame->applied_display_mode);
        EXPECT_EQ((int32_t)Css_DisplayModeMask(screen_print), frame->settings[WS_STYLE_MASK]);
        EXPECT_EQ(flags ? 0x100 : 0x68, frame->settings[WS_DISPLAY_FLAGS]);
        EXPECT_EQ(flags ? 0x7fffffff : 12, frame->settings[WS_WORD_26]);
        EXPECT_EQ(0, PageView_ApplyStyleMode(view, 0, 0xff));   // applied already
    }
}

}  // namespace
