// style_refresh_test.cpp: style-sheet links and the style refresh on pages
// loaded into an engine window from the throttled loopback server: what a
// link's attributes give its sheet, a link updated with the same and with
// another href, the change class of restyled elements and the layout work
// each asks for (seen on the window display and the layout's calls), the
// html element's class change reaching body and canvas, and a sheet held
// at the server that arrives after the content was shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_steps.h"
#include "engine/core/page_view.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/pending_sheets.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/style/layout_style.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/command_output.h"
#include "support/document_order.h"
#include "support/engine_nginx.h"
#include "support/interaction_stand_ins.h"
#include "support/memory_sweep.h"
#include "support/net_host.h"
#include "support/page_edits.h"
#include "support/recording_display.h"
#include "support/test_paths.h"

namespace {

// What the layout and the window display were asked for, counted.
struct Calls {
    int invalidated = 0, flushed = 0, lines_dirty = 0, extents = 0;
};
Calls g_calls;
BoxTreeLaterCalls g_box_calls;
LayoutBuildLaterCalls g_build_calls;
int (*g_invalidate)(DisplayView, const Rect *);
void (*g_flush)(DisplayView);

void record_lines(LayoutView *view, RecordNode *record)
{
    g_calls.lines_dirty++;
    g_box_calls.mark_lines_dirty(view, record);
}
int record_extent(LayoutView *view)
{
    g_calls.extents++;
    return g_build_calls.compute_extent(view);
}
int record_invalidate(DisplayView view, const Rect *rect)
{
    g_calls.invalidated++;
    return g_invalidate ? g_invalidate(view, rect) : 0;
}
void record_flush(DisplayView view)
{
    g_calls.flushed++;
    if (g_flush)
        g_flush(view);
}

// The frame's page maker while the test sets an attribute: the change is
// allowed, with the attribute's index classes (the test does the refresh).
uint32_t g_setting_classes;
int32_t allow_change(void *, void *, const void *, uint32_t *class_bits)
{
    *class_bits = g_setting_classes;
    return 0;
}
int32_t changed(void *, void *, const void *, const char *, int32_t, const OriginRecord *) { return 0; }

const char kSheetPage[] =
    "<!DOCTYPE html><html><head>"
    "<link id=alt rel=\"Alternate StyleSheet\" href=alt.css title=Other>"
    "<link id=plain rel=stylesheet type=text/plain href=plain.css>"
    "<link id=untyped rel=stylesheet href=red.css media=screen>"
    "<link id=typed rel=STYLESHEET type=\"TEXT/CSS; charset=utf-8\" href=typed.css>"
    "<link id=icon rel=icon href=icon.css>"
    "<link id=nohref rel=stylesheet>"
    "</head><body><p id=p>text</p><link id=inbody rel=stylesheet href=body.css></body></html>";

const char kRefreshPage[] =
    "<!DOCTYPE html><html><head><style>"
    ".red{color:#ff0000} .gone{display:none} .wide{margin-left:40px}"
    "html.dark body{background-color:#000080}</style></head>"
    "<body style=\"margin:0\"><p id=p>some text</p><div id=d>block</div></body></html>";

// Paragraphs after the box: the page is long enough to arrive in pieces.
constexpr int kLateParagraphs = 100;
// A page whose sheet in the body arrives late: its rules move and colour
// what came before the link and what comes after it.
std::string LatePage(const std::string &sheet)
{
    std::string page = "<!DOCTYPE html><html><head><style>p{color:#000009}</style></head>"
                       "<body style=\"margin:0\"><p id=before>before the sheet</p>"
                       "<link rel=stylesheet href=\"" + sheet + "\"><p id=after>after the sheet</p>"
                       "<div id=box>box</div><p id=styled style=\"color:#000007\">its own colour</p>";
    for (int i = 0; i < kLateParagraphs; i++)
        page += "<p>paragraph " + std::to_string(i) + " after the sheet, with a few more words</p>";
    return page + "</body></html>";
}
const char kLateSheet[] = "p{color:#008000;margin-left:33px} #box{width:50px;height:20px;padding:7px}\n";

class StyleRefreshTest : public NginxWindowTest {
protected:
    static void SetUpTestSuite() { StartServer({{"unused.html", "<p>x"}}); }
    void SetUp() override
    {
        NginxWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(1, ShowPagesInViewer(&display.record));
        std::string root = TestHost_TempDir();
        const std::pair<const char *, std::string> files[] = {
            {"sheets.html", kSheetPage},
            {"refresh.html", kRefreshPage},
            {"late.html", LatePage("late.css")},
            {"static.html", LatePage("static.css")},
            {"trickled.html", LatePage("trickled.css?trickle=4")},
            {"trickled-both.html", LatePage("trickled.css?trickle=8")},
            {"late.css", kLateSheet},
            {"static.css", kLateSheet},
            {"trickled.css", kLateSheet},
            {"red.css", "p{color:#ff0000}"},
            {"green.css", "p{color:#008000}"},
            {"typed.css", "div{color:#000001}"},
            {"alt.css", "p{color:#000002}"},
            {"plain.css", "p{color:#000003}"},
            {"icon.css", "p{color:#000004}"},
            {"body.css", "div{color:#000005}"},
        };
        for (const auto &[name, text] : files)
            std::ofstream(root + "/" + name) << text;
        ASSERT_TRUE(LoopbackServer_Start(&paced_, {NetHost_ServerScript("throttled_server.py"), root}));
        g_calls = Calls{};
        g_box_calls = BoxTreeStandIns;
        g_build_calls = LayoutBuildStandIns;
    }
    void TearDown() override
    {
        BoxTreeStandIns = g_box_calls;
        LayoutBuildStandIns = g_build_calls;
        LoopbackServer_Stop(&paced_);
        NginxWindowTest::TearDown();
    }
    std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(paced_.port) + path; }
    std::vector<std::string> Ask(const std::string &line) { return LoopbackServer_Ask(&paced_, line); }
    int Count(const std::string &entry)
    {
        int n = 0;
        for (const std::string &line : Ask("log"))
            n += line == entry;
        return n;
    }
    bool Start(const std::string &page)
    {
        std::string url = Url("/" + page);
        return Engine_LoadUrl(&ctx, window, url.data(), (int32_t)url.size(), nullptr) == 1;
    }
    // Runs until the window's loads ended, the page is made and laid out.
    bool WaitMade()
    {
        return run([&] {
            return window_finished() && Frame()->page_view.run_active == 0 && Engine_LayoutPass(&ctx) > 0;
        });
    }
    bool Load(const std::string &page) { return Start(page) && WaitMade(); }
    DocumentFrame *Frame() { return window->top_frame; }
    LayoutView *Layout() { return &Frame()->viewport.layout; }
    DocumentViewer *Viewer() { return Viewer_OfFrame(Frame()); }
    PageView *View() { return &Frame()->page_view; }
    PageDocument *Document() { return Frame()->documents.current; }
    void *Element(const char *id) { return InteractionStandIns_ElementById(&Document()->tree, id); }
    RecordNode *Record(void *element) { return InteractionStandIns_RecordOf(element); }
    PendingSheet *SheetOf(const char *id) { return (PendingSheet *)Viewer_ElementData(Element(id))[0]; }
    void SetAttribute(void *element, const std::string &name, const std::string &value)
    {
        PageMaker maker = {};
        maker.attr_changing = allow_change;
        maker.attr_changed = changed;
        g_setting_classes = name == "class" ? ATTR_CLASS_CLASS : name == "id" ? ATTR_CLASS_ID : 0;
        void *saved = Frame()->documents.page_maker;
        Frame()->documents.page_maker = &maker;
        int32_t r = Element_SetAttribute(Document(), element, nullptr, 0, nullptr, 0, name.data(),
                                         (int32_t)name.size(), value.data(), (int32_t)value.size(), nullptr);
        Frame()->documents.page_maker = saved;
        ASSERT_EQ(0, r) << name;
    }
    // The records of a pending list, in order.
    std::vector<PendingSheet *> List(void *head)
    {
        std::vector<PendingSheet *> out;
        for (void *n = PageList_First(View(), head); n; n = PageList_Next(View(), n))
            out.push_back((PendingSheet *)n);
        return out;
    }
    // A colour the record's declared style gives (-1: none).
    int64_t Colour(RecordNode *record, int32_t property)
    {
        if (!record || !record->record.style.declared)
            return -1;
        StyleReader reader;
        Style_OpenContext(&reader, &record->record.style.declared, Layout_Tree(Layout())->style.style.store);
        const StyleEntry *e = Style_FindFinal(&reader, property);
        return e ? (int64_t)e->color : -1;
    }
    int64_t Colour(const char *id) { return Colour(Record(Element(id)), STYLE_ID_COLOR); }
    // Runs the restyle the sheets asked for once they are parsed.
    bool RestyleWhenParsed()
    {
        int32_t last = 0;
        bool done = run([&] { return (last = Viewer_RestyleAfterSheets(Viewer(), 1)) != ST_NOT_YET; });
        return done && last == 1 && Engine_LayoutPass(&ctx) >= 0;
    }
    // Layout's and the window display's calls are counted from here on.
    void RecordCalls()
    {
        g_calls = Calls{};
        BoxTreeStandIns.mark_lines_dirty = record_lines;
        LayoutBuildStandIns.compute_extent = record_extent;
        DisplayRecord &r = display.record;
        if (r.invalidate_rect != record_invalidate) {
            g_invalidate = r.invalidate_rect;
            g_flush = r.flush_repaint;
            r.invalidate_rect = record_invalidate;
            r.flush_repaint = record_flush;
        }
    }
    // The change class and bits of one element restyled after its class became value.
    StyleRefresh Restyle(const char *id, const char *value)
    {
        void *e = Element(id);
        SetAttribute(e, "class", value);
        StyleRefresh refresh = {};
        refresh.collect_rect = 1;
        EXPECT_EQ(0, Viewer_RestyleElement(Viewer(), e, &refresh, 1));
        return refresh;
    }
    RecordingDisplay display;
    LoopbackServer paced_;
};

// A link's attributes, read as they stand, and the sheet record each got
// at its open: "alternate" beside "stylesheet" (any case) gives flags 65;
// a text/plain type no sheet; no type is CSS, and so is a type with
// parameters in capitals; rel without "stylesheet" or no href gives none;
// a link in the body is not blocking. Sheets without a record are never
// requested.
TEST_F(StyleRefreshTest, LinkAttributesGiveTheSheet)
{
    ASSERT_TRUE(Load("sheets.html"));
    const struct {
        const char *id;
        int is_sheet, is_css;
        bool url;
        uint32_t flags;          // of the reading
        uint32_t record_flags;   // SHEET_SAME_MASK bits of its record; 0: none
    } cases[] = {
        {"alt", 1, 1, true, 65, 65},
        {"plain", 1, 0, true, 1, 0},
        {"untyped", 1, 1, true, 1, 1},
        {"typed", 1, 1, true, 1, 1},
        {"icon", 0, 1, true, 1, 0},
        {"nohref", 1, 1, false, 1, 0},
        {"inbody", 1, 1, true, 1, 1 | SHEET_NOT_BLOCKING},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        LinkSheet sheet;
        ASSERT_EQ(1, Viewer_ReadLinkSheet(Viewer(), Element(c.id), &sheet));
        EXPECT_EQ(c.is_sheet, sheet.is_sheet);
        EXPECT_EQ(c.is_css, sheet.is_css);
        EXPECT_EQ(c.url, sheet.url != nullptr);
        EXPECT_EQ(c.flags, sheet.flags);
        PendingSheet *record = SheetOf(c.id);
        EXPECT_EQ(c.record_flags, record ? record->flags & SHEET_SAME_MASK : 0u);
        if (record)
            EXPECT_EQ(sheet.url, record->url);
        if (sheet.url)
            Atom_AddRef(sheet.url, -1);
        if (sheet.title)
            Atom_AddRef(sheet.title, -1);
    }
    LinkSheet untyped;
    ASSERT_EQ(1, Viewer_ReadLinkSheet(Viewer(), Element("untyped"), &untyped));
    EXPECT_EQ(Media_Matches("screen", 6), untyped.media);
    Atom_AddRef(untyped.url, -1);
    LinkSheet alt;
    ASSERT_EQ(1, Viewer_ReadLinkSheet(Viewer(), Element("alt"), &alt));
    ASSERT_NE(nullptr, alt.title);
    EXPECT_EQ("Other", std::string(Atom_Text(alt.title), (size_t)Atom_Length(alt.title)));
    Atom_AddRef(alt.url, -1);
    Atom_AddRef(alt.title, -1);
    EXPECT_EQ(1, Count("request /red.css"));
    EXPECT_EQ(0, Count("request /plain.css"));
    EXPECT_EQ(0, Count("request /icon.css"));
    EXPECT_EQ(0xff0000, Colour("p"));
}

// The same href set again queues nothing; another href puts a new record
// in the old one's place on the inside list and the old one on the
// outside list, and the document is restyled with the new sheet once it
// is parsed; a type that is not CSS drops the sheet, and the restyle
// takes its rules away.
TEST_F(StyleRefreshTest, LinkUpdatesQueueOnlyWhatChanged)
{
    ASSERT_TRUE(Load("sheets.html"));
    void *link = Element("untyped");
    PendingSheet *first = SheetOf("untyped");
    ASSERT_NE(nullptr, first);
    std::vector<PendingSheet *> inside = List(View()->pending_inside), outside = List(View()->pending_outside);
    std::string old_href = "red.css";
    SetAttribute(link, "href", old_href);
    ASSERT_EQ(0, Viewer_UpdateLinkSheet(Viewer(), link));
    EXPECT_EQ(first, SheetOf("untyped"));
    EXPECT_EQ(inside, List(View()->pending_inside));
    EXPECT_EQ(outside, List(View()->pending_outside));
    EXPECT_EQ(0u, View()->style_flags);
    EXPECT_EQ(1, Count("request /red.css"));

    SetAttribute(link, "href", "green.css");
    ASSERT_EQ(0, Viewer_UpdateLinkSheet(Viewer(), link));
    PendingSheet *second = SheetOf("untyped");
    ASSERT_NE(first, second);
    std::vector<PendingSheet *> now = List(View()->pending_inside);
    ASSERT_EQ(inside.size(), now.size());
    for (size_t i = 0; i < inside.size(); i++)
        EXPECT_EQ(inside[i] == first ? second : inside[i], now[i]) << i;
    std::vector<PendingSheet *> left = List(View()->pending_outside);
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(first, left.back());
    EXPECT_EQ(0, first->id);
    EXPECT_NE(0u, View()->style_flags & VIEW_SHEETS_CHANGED);
    ASSERT_TRUE(RestyleWhenParsed());
    EXPECT_EQ(0x008000, Colour("p"));
    EXPECT_EQ(0u, View()->style_flags);

    SetAttribute(link, "type", "text/plain");
    ASSERT_EQ(0, Viewer_UpdateLinkSheet(Viewer(), link));
    EXPECT_EQ(nullptr, SheetOf("untyped"));
    EXPECT_EQ(second, List(View()->pending_outside).back());
    ASSERT_TRUE(RestyleWhenParsed());
    EXPECT_NE(0x008000, Colour("p"));   // no sheet colours p any more
    EXPECT_NE(0xff0000, Colour("p"));
}

// A link removed from the document takes its sheet to the outside list
// and a new cascade runs in the viewer's steps that present the removal:
// the paragraph loses the sheet's colour, as in the page loaded without
// the link.
TEST_F(StyleRefreshTest, RemovedLinkTakesItsRulesAway)
{
    ASSERT_TRUE(Load("sheets.html"));
    EXPECT_EQ(0xff0000, Colour("p"));
    PendingSheet *sheet = SheetOf("untyped");
    ASSERT_NE(nullptr, sheet);
    ASSERT_EQ(0, PageEdits_Remove(Frame(), Element("untyped")));
    ASSERT_TRUE(PageEdits_Settle(Frame(), 100000));
    std::vector<PendingSheet *> outside = List(View()->pending_outside);
    EXPECT_NE(outside.end(), std::find(outside.begin(), outside.end(), sheet));
    // The viewer's steps that presented the removal ran the new cascade.
    EXPECT_EQ(0u, View()->style_flags);
    int64_t after = Colour("p");

    std::string page = kSheetPage;
    size_t at = page.find("<link id=untyped");
    page.erase(at, page.find('>', at) + 1 - at);
    std::ofstream(TestHost_TempDir() + "/unlinked.html") << page;
    ASSERT_TRUE(Load("unlinked.html"));
    EXPECT_NE(0xff0000, Colour("p"));
    EXPECT_EQ(Colour("p"), after);
}

// Change classes of single elements: a colour only repaints, a margin
// lays the lines out again, a display change rebuilds; restyling an
// element whose class did not change changes nothing.
TEST_F(StyleRefreshTest, ChangeClassOfEachRestyle)
{
    ASSERT_TRUE(Load("refresh.html"));
    const struct {
        const char *id, *value;
        int32_t change;
    } cases[] = {
        {"p", "red", CHANGE_REPAINT}, {"p", "red", CHANGE_NONE}, {"d", "wide", CHANGE_RELAYOUT},
        {"d", "gone", CHANGE_REBUILD},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.id) + "." + c.value);
        EXPECT_EQ(c.change, Restyle(c.id, c.value).change);
    }
}

// The layout work of each class on the recording window display: a
// colour change invalidates and flushes the element's rectangle and lays
// nothing out; a margin marks lines dirty; a display change queues a
// rebuild of the element, which once drained gives the boxes of the page
// loaded with those classes.
TEST_F(StyleRefreshTest, RefreshDoesTheLeastLayoutWork)
{
    ASSERT_TRUE(Load("refresh.html"));
    RecordCalls();
    SetAttribute(Element("p"), "class", "red");
    ASSERT_EQ(0, Viewer_RefreshStyle(Viewer(), Element("p"), 0));
    EXPECT_EQ(0xff0000, Colour("p"));
    EXPECT_EQ(1, g_calls.invalidated);
    EXPECT_EQ(1, g_calls.flushed);
    EXPECT_EQ(0, g_calls.lines_dirty);
    EXPECT_EQ(0, g_calls.extents);

    RecordCalls();
    SetAttribute(Element("d"), "class", "wide");
    ASSERT_EQ(0, Viewer_RefreshStyle(Viewer(), Element("d"), 0));
    EXPECT_EQ(1, g_calls.lines_dirty);
    EXPECT_EQ(0, g_calls.flushed);

    RecordCalls();
    SetAttribute(Element("d"), "class", "gone");
    ASSERT_EQ(0, Viewer_PendingCount(Viewer()));
    ASSERT_EQ(0, Viewer_RefreshStyle(Viewer(), Element("d"), 0));
    EXPECT_EQ(1, Viewer_PendingCount(Viewer()));   // a rebuild, through the queue
    EXPECT_EQ(0, g_calls.lines_dirty);
    EXPECT_EQ(0, g_calls.flushed);
    ASSERT_TRUE(PageEdits_Settle(Frame(), 100000));
    std::string rebuilt = BoxGeometryDump(Layout());

    // The oracle: the page loaded with both classes in its markup.
    std::string page = kRefreshPage;
    page.replace(page.find("<p id=p>"), 8, "<p id=p class=red>");
    page.replace(page.find("<div id=d>"), 10, "<div id=d class=gone>");
    std::ofstream(TestHost_TempDir() + "/classes.html") << page;
    ASSERT_TRUE(Load("classes.html"));
    EXPECT_EQ(BoxGeometryDump(Layout()), rebuilt);

    // An element outside the document is not refreshed.
    RecordCalls();
    EXPECT_EQ(0, Viewer_RefreshStyle(Viewer(), nullptr, 0));
    EXPECT_EQ(0, g_calls.invalidated + g_calls.lines_dirty);
}

// A class set on the html element restyles the body with it, and the
// canvas takes the body's background since html has none: the records
// equal those of the page loaded with the class already there.
TEST_F(StyleRefreshTest, HtmlClassRefreshesBodyAndCanvas)
{
    auto background = [&](RecordNode *r) { return Colour(r, STYLE_ID_BACKGROUND_COLOR); };
    ASSERT_TRUE(Load("refresh.html"));
    void *html = Document_HtmlElement(&Document()->tree);
    void *body = Document_BodyElement(&Document()->tree);
    RecordNode *root = Layout_Tree(Layout())->root_record;
    int64_t canvas_before = background(root);
    EXPECT_NE(0x000080, canvas_before);
    SetAttribute(html, "class", "dark");
    ASSERT_EQ(0, Viewer_RefreshStyle(Viewer(), html, 0));
    int64_t body_now = background(Record(body)), canvas_now = background(root);
    EXPECT_EQ(0x000080, canvas_now);

    // The oracle: the same page with the class in its markup.
    std::string page = kRefreshPage;
    page.replace(page.find("<html>"), 6, "<html class=dark>");
    std::ofstream(TestHost_TempDir() + "/dark.html") << page;
    ASSERT_TRUE(Load("dark.html"));
    EXPECT_EQ(background(Record(Document_BodyElement(&Document()->tree))), body_now);
    EXPECT_EQ(background(Layout_Tree(Layout())->root_record), canvas_now);
}

// With every allocation failing in turn, a deep refresh answers 0 or -6
// and nothing breaks; once it goes through, body and canvas have the
// class's background.
TEST_F(StyleRefreshTest, RefreshUnderFailingAllocations)
{
    ASSERT_TRUE(Load("refresh.html"));
    void *html = Document_HtmlElement(&Document()->tree);
    SetAttribute(html, "class", "dark");
    MemorySweep(
        [&] {
            int32_t r = Viewer_RefreshStyle(Viewer(), html, 1);
            EXPECT_TRUE(r == 0 || r == ST_NO_MEMORY) << r;
            return r == 0;
        },
        1, false);
    EXPECT_EQ(0x000080, Colour(Layout_Tree(Layout())->root_record, STYLE_ID_BACKGROUND_COLOR));
    EXPECT_EQ(0x000080, Colour(Record(Document_BodyElement(&Document()->tree)), STYLE_ID_BACKGROUND_COLOR));
}

// A sheet in the body held at the server: what comes before and after the
// link is shown with provisional styles (the sheet's rules not applied,
// style attributes applied) and the page is not finished; once the sheet arrives the document is
// restyled and laid out as the page whose sheet came at once.
TEST_F(StyleRefreshTest, LateSheetRestylesWhatWasShown)
{
    ASSERT_TRUE(Load("static.html"));
    std::string expected = BoxGeometryDump(Layout());
    EXPECT_EQ(0x008000, Colour("before"));
    EXPECT_EQ(0x008000, Colour("after"));

    Ask("hold /late.css");
    ASSERT_TRUE(Start("late.html"));
    ASSERT_TRUE(run([&] {
        return Count("request /late.css") == 1 && Document() && (Document()->flags & PD_FINISHED) &&
               Element("styled") && Record(Element("styled")) && Record(Element("styled"))->record.box;
    }));
    EXPECT_NE(0u, View()->style_flags & VIEW_STYLES_PROVISIONAL);
    EXPECT_EQ(0u, Viewer()->main_state.flags & VS_FINISHED);
    EXPECT_NE(0x008000, Colour("before"));
    // After the link only style attributes are the author's word meanwhile.
    EXPECT_NE(0x008000, Colour("after"));
    EXPECT_NE(0x000009, Colour("after"));
    EXPECT_EQ(0x000007, Colour("styled"));
    // Layout queries wait for the full styles.
    EXPECT_EQ(1, Viewer_IsNodeNotReady(Viewer(), Element("after")));
    Ask("release /late.css");
    ASSERT_TRUE(WaitMade());
    EXPECT_EQ(0, Viewer_IsNodeNotReady(Viewer(), Element("after")));
    EXPECT_EQ(0u, View()->style_flags);
    EXPECT_EQ(0x008000, Colour("before"));
    EXPECT_EQ(0x008000, Colour("after"));
    EXPECT_EQ(expected, BoxGeometryDump(Layout()));
}

// qvfetch's dump of the page whose sheet trickles in, a few bytes at a
// time, equals the dump of the page whose sheet comes whole, also when
// the page itself arrives in pieces around the sheet.
TEST_F(StyleRefreshTest, QvfetchBoxesOfATrickledSheetEqualTheStaticLoad)
{
    auto fetch = [&](const std::string &page) {
        int status = -1;
        std::string out =
            CommandOutput(TestPaths_Tools() + "/qvfetch --boxes --timeout 60 " + Url("/" + page) + " 2>&1", &status);
        EXPECT_EQ(0, status) << out;
        return out;
    };
    std::string whole = fetch("static.html");
    EXPECT_NE(std::string::npos, whole.find("color: #008000 margin-left: 33px")) << whole;
    EXPECT_EQ(whole, fetch("trickled.html"));
    // The sheet arrives while the page itself still trickles in.
    EXPECT_EQ(whole, fetch("trickled-both.html?trickle=256"));
}

}  // namespace
