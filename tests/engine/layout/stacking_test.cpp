// stacking_test.cpp: z-index changes on laid-out pages and finishing a
// view after its load. After every change the page must be what the same
// page written with the new values gives when loaded afresh: the same
// stacking order of its layers and, painted, the same pixels (counted by
// ImageMagick's `compare -metric AE`), with the overlapping coloured boxes
// showing any wrong order. The named cases of the change rules (a layer
// moved past its siblings, descendants gathered and handed back, an
// inherit descendant following) are checked against the order they must
// give; the scan's answer and what finishing a view does are checked
// effect by effect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/reflow.h"
#include "engine/layout/stacking.h"
#include "engine/style/style_declarations.h"
#include "engine/markup/page_document.h"
#include "support/box_dump.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/z_index_change.h"

namespace {

using Values = std::map<std::string, std::string>;

// A page template: "{id}" stands for the z-index value of element id.
std::string Fill(std::string text, const Values &values)
{
    for (const auto &[id, value] : values) {
        std::string key = "{" + id + "}";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at))
            text.replace(at, key.size(), value);
    }
    return text;
}

std::string Abs(const std::string &id, int x, int y, int size, const char *colour)
{
    return "<div id=" + id + " style='position:absolute;left:" + std::to_string(x) + "px;top:" + std::to_string(y) +
           "px;width:" + std::to_string(size) + "px;height:" + std::to_string(size) + "px;background:" + colour +
           ";z-index:{" + id + "}'>";
}

const std::string kHead = "<html><body style='margin:0'>";
const std::string kTail = "</body></html>";

// Three overlapping siblings.
const std::string kSiblings = kHead + Abs("a", 0, 0, 60, "#f00") + "</div>" + Abs("b", 20, 20, 60, "#0f0") +
                              "</div>" + Abs("c", 40, 40, 60, "#00f") + "</div>" + kTail;
// A positioned block holding an absolute box, a relative block and a
// relative inline element, beside a box that overlaps them all.
const std::string kNested =
    kHead + Abs("p", 0, 0, 120, "#ff0") + Abs("q", 10, 10, 50, "#808") + "</div>" +
    "<div id=r style='position:relative;left:30px;top:30px;width:50px;height:50px;background:#888;z-index:{r}'>"
    "</div><span id=s style='position:relative;left:70px;background:#0ff;z-index:{s}'>XX</span></div>" +
    Abs("t", 40, 40, 60, "#f0f") + "</div>" + kTail;
// A positioned block whose relative child inherits its z-index and whose
// absolute child has its own, beside a box between them.
const std::string kInherit = kHead + Abs("p", 0, 0, 100, "#ff0") +
                             "<div id=r style='position:relative;left:50px;top:50px;width:60px;height:60px;"
                             "background:#888;z-index:{r}'></div>" +
                             Abs("q", 60, 0, 60, "#808") + "</div></div>" + Abs("t", 80, 40, 60, "#f0f") + "</div>" +
                             kTail;
// A float that is not positioned under a positioned box: z-index does not
// apply to it.
const std::string kFloat = kHead +
                           "<table id=f cellspacing=0 style='float:left;width:60px;height:60px;background:#0f0;"
                           "z-index:{f}'><tr><td>T</td></tr></table>"
                           "<div id=g style='float:left;position:relative;left:-30px;width:60px;height:60px;"
                           "background:#00f;z-index:{g}'></div>" +
                           Abs("h", 20, 20, 60, "#f00") + "</div>" + kTail;

class StackingTest : public PageRenderTest {
protected:
    PageRender render;
    DocumentFrame *frame = nullptr;
    int pages = 0;

    void TearDown() override
    {
        PageRender_Close(&render);
        PageRenderTest::TearDown();
    }
    std::string Write(const std::string &name, const std::string &html)
    {
        std::string path = TestHost_TempDir() + "/" + name;
        std::ofstream(path) << html;
        return path;
    }
    void Load(const std::string &html)
    {
        PageRender_Close(&render);
        std::string path = Write("stacking_" + std::to_string(pages++) + ".html", html);
        PageRenderOptions options;
        ASSERT_TRUE(PageRender_Load(&render, PageRender_Url(path), options)) << render.error;
        frame = PageRender_Frame(&render);
    }
    LayoutView *View() { return &frame->viewport.layout; }
    DocumentTree *Tree() { return &frame->documents.current->tree; }
    void *Element(const std::string &id) { return InteractionStandIns_ElementById(Tree(), id); }
    RecordNode *Record(const std::string &id) { return InteractionStandIns_RecordOf(Element(id)); }
    std::string Stack() { return ZIndexChange_StackText(View(), Tree()); }

    // The change as a page script makes it, then the engine's steps until
    // the layout has finished again.
    void Change(const std::string &id, const std::string &value)
    {
        ASSERT_EQ(1, ZIndexChange_Apply(View(), Element(id), Record(id), value)) << id << " " << value;
        int steps = 0;
        while (!(Viewport_Step(&frame->viewport) & REFLOW_FINISHED))
            ASSERT_LT(++steps, 100000) << "the layout does not finish";
    }
    // The view painted into a PPM file.
    void Picture(const std::string &path)
    {
        std::vector<uint32_t> pixels = PageRender_Paint(&render, 0, nullptr);
        PageRenderOptions size;
        std::ofstream out(path, std::ios::binary);
        out << "P6\n" << size.width << " " << size.height << "\n255\n";
        for (uint32_t p : pixels)
            out << (char)(p >> 16) << (char)(p >> 8) << (char)p;
    }
    // Pixels that differ between two pictures, -1 when compare could not tell.
    long Differing(const std::string &a, const std::string &b)
    {
        int status = -1;
        std::string out =
            CommandOutput("compare -metric AE " + ShellQuote(a) + " " + ShellQuote(b) + " null: 2>&1", &status);
        if (status != 0 && status != 1)
            return -1;
        return std::strtol(out.c_str(), nullptr, 10);
    }
    // The page written with these values, loaded afresh by qvrender (its
    // picture) and by qvinput (its stacking order, asked by setting an
    // element's value to what it has).
    std::string FreshPicture(const std::string &html, const std::string &name)
    {
        std::string png = TestHost_TempDir() + "/" + name + ".png";
        int status = -1;
        CommandOutput(TestPaths_Tools() + "/qvrender " + ShellQuote(Write(name + ".html", html)) + " " +
                          ShellQuote(png) + " 2>&1",
                      &status);
        EXPECT_EQ(0, status) << name;
        return png;
    }
    std::string FreshStack(const std::string &html, const std::string &id, const std::string &value)
    {
        std::string script = Write("stacking_same.txt", "zindex " + id + " " + value + "\n");
        int status = -1;
        std::vector<std::string> lines = CommandLines(
            TestPaths_Tools() + "/qvinput " + ShellQuote(Write("stacking_fresh.html", html)) + " " + ShellQuote(script),
            &status);
        EXPECT_EQ(0, status);
        return lines.size() == 1 && lines[0].rfind("stack ", 0) == 0 ? lines[0].substr(6) : "?";
    }
};

struct Step {
    const char *id, *value;
    const char *stack;   // the order the change must give
};
struct Scene {
    const char *name;
    const std::string *page;
    Values values;
    std::vector<Step> steps;
};

// Each change leaves the order the rules give, a sound box tree, and the
// stacking order and pixels of the page written with the new values.
TEST_F(StackingTest, ChangesGiveThePageWrittenWithTheNewValues)
{
    const Scene scenes[] = {
        {"siblings",
         &kSiblings,
         {{"a", "2"}, {"b", "3"}, {"c", "4"}},
         {
             {"a", "5", "b:3 c:4 a:5"},          // 2 to 5: after the siblings with 3 and 4
             {"a", "3", "a:3 b:3 c:4"},          // equal values keep document order
             {"c", "-1", "c:-1 a:3 b:3"},        // below the flow
             {"b", "auto", "c:-1 b:auto a:3"},   // with the positioned boxes of z-index 0
             {"c", "0", "b:auto c:0 a:3"},
         }},
        {"nested",
         &kNested,
         {{"p", "auto"}, {"q", "1"}, {"r", "auto"}, {"s", "auto"}, {"t", "2"}},
         {
             {"p", "1", "p:1(r:auto s:auto q:1) t:2"},   // auto to 1 gathers the positioned descendants
             {"p", "3", "t:2 p:3(r:auto s:auto q:1)"},
             {"p", "auto", "p:auto r:auto s:auto q:1 t:2"},   // back to auto gives them back
             {"s", "4", "p:auto r:auto q:1 t:2 s:4"},         // a relative inline element
             {"r", "-2", "r:-2 p:auto q:1 t:2 s:4"},
             {"p", "0", "p:0(r:-2 q:1 s:4) t:2"},     // a number gathers what was beside it
         }},
        {"inherit",
         &kInherit,
         {{"p", "2"}, {"r", "inherit"}, {"q", "1"}, {"t", "3"}},
         {
             {"p", "5", "t:3 p:5(q:1 r:5)"},   // r follows, q keeps its own
             {"p", "-1", "p:-1(r:-1 q:1) t:3"},
             {"p", "auto", "p:auto r:auto q:1 t:3"},
         }},
        {"float",
         &kFloat,
         {{"f", "auto"}, {"g", "auto"}, {"h", "auto"}},
         {
             {"f", "5", "h:auto"},   // not positioned: nothing moves
             {"g", "7", "h:auto"},   // a relative float's entry is no stacking child
             {"g", "-3", "h:auto"},
         }},
    };
    for (const Scene &scene : scenes) {
        SCOPED_TRACE(scene.name);
        Values values = scene.values;
        ASSERT_NO_FATAL_FAILURE(Load(Fill(*scene.page, values)));
        int n = 0;
        for (const Step &step : scene.steps) {
            SCOPED_TRACE(std::string(step.id) + " to " + step.value);
            ASSERT_NO_FATAL_FAILURE(Change(step.id, step.value));
            values[step.id] = step.value;
            std::string fresh = Fill(*scene.page, values);
            EXPECT_EQ(step.stack, Stack());
            EXPECT_EQ(FreshStack(fresh, step.id, step.value), Stack());
            EXPECT_EQ("", BoxTree_CheckLinks(View()));
            std::string name = std::string(scene.name) + "_" + std::to_string(n++);
            std::string changed = TestHost_TempDir() + "/" + name + "_changed.ppm";
            Picture(changed);
            EXPECT_EQ(0, Differing(changed, FreshPicture(fresh, name + "_fresh")));
        }
    }
}

// The scan answers 1 when layers were handed over or a record other than
// the one changed took a new z-index; below the changed record it visits
// only what inherits, unless asked for the whole subtree.
TEST_F(StackingTest, ScanReportsWhatChangedTheOrder)
{
    // Declares the value and computes the styles again, without the scan
    // that a style change runs.
    auto declare = [this](const std::string &id, const std::string &value) {
        StylePropertyList *list = nullptr;
        ASSERT_EQ(1, ZIndexChange_List(View(), Record(id), value, &list));
        ASSERT_EQ(1, StyleRef_Assign(&Record(id)->record.style.declared, &list, Layout_Tree(View())->style.style.store));
        StyleRef_Release(&list, Layout_Tree(View())->style.style.store);
        int blinking = 0;
        ASSERT_EQ(1, LayoutView_BuildSubtree(View(), &Record(id)->node, &blinking));
    };
    struct Case {
        const char *what;
        Values values;
        const char *id, *value;
        int whole;
        int answer;
        const char *stack;
    } cases[] = {
        {"inherit descendant follows", {{"p", "2"}, {"r", "inherit"}, {"q", "1"}, {"t", "3"}}, "p", "5", 0, 1,
         "t:3 p:5(q:1 r:5)"},
        {"own values only: the record's move alone", {{"p", "2"}, {"r", "2"}, {"q", "1"}, {"t", "3"}}, "p", "5", 0, 0,
         "t:3 p:5(q:1 r:2)"},
        {"to auto hands layers over", {{"p", "2"}, {"r", "4"}, {"q", "1"}, {"t", "3"}}, "p", "auto", 0, 1,
         "p:auto q:1 t:3 r:4"},
        {"nothing changed", {{"p", "2"}, {"r", "inherit"}, {"q", "1"}, {"t", "3"}}, "p", "2", 0, 0,
         "p:2(q:1 r:2) t:3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Load(Fill(kInherit, c.values)));
        ASSERT_NO_FATAL_FAILURE(declare(c.id, c.value));
        EXPECT_EQ(c.answer, Layout_ScanSubtreeStyle(View(), Record(c.id), c.whole));
        EXPECT_EQ(c.stack, Stack());
        EXPECT_EQ("", BoxTree_CheckLinks(View()));
    }

    // A relative block below a static one: reached only with the whole subtree.
    const std::string deep = kHead + Abs("p", 0, 0, 100, "#ff0") +
                             "<div id=m><div id=n style='position:relative;z-index:{n}'>N</div></div></div>" + kTail;
    for (int whole : {0, 1}) {
        SCOPED_TRACE(whole ? "whole subtree" : "inheriting records only");
        ASSERT_NO_FATAL_FAILURE(Load(Fill(deep, {{"p", "2"}, {"n", "1"}})));
        ASSERT_NO_FATAL_FAILURE(declare("n", "7"));
        EXPECT_EQ(whole, Layout_ScanSubtreeStyle(View(), Record("p"), whole));
        EXPECT_EQ(whole ? "p:2(n:7)" : "p:2(n:1)", Stack());
    }
}

// Applying a z-index to a record without a layer, or whose layer is a
// float that is not positioned, changes nothing.
TEST_F(StackingTest, RecordsWithoutAMovableLayerStay)
{
    // A floated table that is not positioned: its float entry is found but
    // takes no z-index; the page paints as the one that declares it.
    Values values = {{"f", "auto"}, {"g", "auto"}, {"h", "auto"}};
    ASSERT_NO_FATAL_FAILURE(Load(Fill(kFloat, values)));
    std::string before = PageRender_BoxDump(&render);
    int z = -1, moved = -1, own = -1;
    Layout_ApplyZIndex(View(), Record("f"), 5, CSS_KW_NO_KEYWORD, &z, &moved, &own);
    EXPECT_EQ(0, z);
    EXPECT_EQ(0, moved);
    EXPECT_EQ(before, PageRender_BoxDump(&render));
    std::string changed = TestHost_TempDir() + "/float_table.ppm";
    Picture(changed);
    values["f"] = "5";
    EXPECT_EQ(0, Differing(changed, FreshPicture(Fill(kFloat, values), "float_table_fresh")));

    ASSERT_NO_FATAL_FAILURE(
        Load(Fill(kHead + "<div id=plain>text</div>" + Abs("a", 0, 0, 10, "#f00") + "</div>" + kTail, {{"a", "1"}})));
    for (const char *id : {"plain", "body", "html"}) {
        int z = -1, moved = -1, own = -1;
        Layout_ApplyZIndex(View(), Record(id), 9, CSS_KW_NO_KEYWORD, &z, &moved, &own);
        EXPECT_EQ(0, z) << id;
        EXPECT_EQ(0, moved) << id;
    }
    EXPECT_EQ("a:1", Stack());
}

// qvinput's "zindex": each change prints the stacking order it left;
// a missing element or a value that is no z-index stops the script with
// status 1 and says why, a malformed line is refused before the page
// loads (status 2).
TEST_F(StackingTest, QvinputZIndex)
{
    std::string page = Write("qvinput_zindex.html", Fill(kNested, {{"p", "auto"}, {"q", "1"}, {"r", "auto"},
                                                                    {"s", "auto"}, {"t", "2"}}));
    struct Case {
        const char *script;
        int status;
        std::vector<std::string> out;
        const char *said;   // on standard error
    } cases[] = {
        {"zindex p 1\nzindex p 3\nzindex p auto\nzindex s 4\n", 0,
         {"stack p:1(r:auto s:auto q:1) t:2", "stack t:2 p:3(r:auto s:auto q:1)", "stack p:auto r:auto s:auto q:1 t:2",
          "stack p:auto r:auto q:1 t:2 s:4"},
         ""},
        {"zindex p inherit\n", 0, {"stack p:auto r:auto s:auto q:1 t:2"}, ""},
        {"zindex nosuch 1\nzindex p 1\n", 1, {}, "no laid-out element nosuch"},
        {"zindex p 1.5\nzindex p 1\n", 1, {}, "z-index 1.5 not applied"},
        {"zindex p 99999999999\n", 1, {}, "not applied"},
        {"zindex p\n", 2, {}, ":1: not a command"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        std::string script = Write("qvinput_zindex.txt", c.script);
        std::string err = TestHost_TempDir() + "/qvinput_zindex.err";
        int status = -1;
        std::vector<std::string> lines = CommandLines(
            TestPaths_Tools() + "/qvinput " + ShellQuote(page) + " " + ShellQuote(script) + " 2>" + ShellQuote(err),
            &status);
        EXPECT_EQ(c.status, status);
        EXPECT_EQ(c.out, lines);
        std::string said = CommandOutput("cat " + ShellQuote(err));
        EXPECT_NE(std::string::npos, said.find(c.said)) << said;
    }
}

// Finishing a view: the flags always; the layout's end, with the frame's
// view mode applied (it lets go of images out of reach), only when no layer
// waits; then, unless the window takes no view updates, a waiting scroll
// and, when it moved the view, a repaint.
int image_releases = 0;
void count_release(LayoutView *, void *, const ViewRect *) { image_releases++; }

TEST_F(StackingTest, FinishingAViewAfterItsLoad)
{
    std::string tall = kHead + "<div style='height:2000px;background:#0f0'>x</div>" + kTail;
    enum Waits { NOTHING, A_LAYER, A_RESTART };
    struct Case {
        const char *what;
        bool no_updates;          // window flag 1
        Waits waits;              // what of the layout is still to do
        bool scroll_waits;        // a saved position waits
        int answer;
        bool done;                // LAYOUT_DONE set
        int releases;             // image releases: the view mode's, the scroll's
        bool painted;             // the display drew
        int32_t scroll_y;
    } cases[] = {
        {"no view updates: flags only", true, NOTHING, true, 1, true, 1, false, 0},
        {"a layer in progress: not done", true, A_LAYER, false, 1, false, 0, false, 0},
        {"a restart point: not done", true, A_RESTART, false, 1, false, 0, false, 0},
        {"no waiting scroll: no repaint", false, NOTHING, false, 0, true, 1, false, 0},
        {"a waiting scroll: scrolled and repainted", false, NOTHING, true, 1, true, 2, true, 300},
        {"a waiting scroll while a layer waits", false, A_LAYER, true, 1, false, 1, true, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Load(tall));
        LayoutView *view = View();
        Viewport *vp = &frame->viewport;
        BrowserWindow *window = frame->window;
        LayoutOps ops = *view->ops;
        const LayoutOps *saved_ops = view->ops;
        ops.release_images = count_release;
        view->ops = &ops;
        image_releases = 0;
        view->flags &= ~(LAYOUT_LOAD_FINISHED | LAYOUT_DONE);
        uint32_t window_flags = window->state_flags;
        int32_t margin = window->settings[WS_IMAGE_MARGIN];
        window->settings[WS_IMAGE_MARGIN] = 100;   // a view mode that releases images 100 px away
        if (c.no_updates)
            window->state_flags |= WINDOW_NO_VIEW_UPDATES;
        LayoutTree *tree = Layout_Tree(view);
        if (c.waits == A_LAYER)
            tree->dirty_layers++;
        if (c.waits == A_RESTART)
            tree->line_state.restart = &Layout_TopLayer(view)->node;
        if (c.scroll_waits) {
            vp->saved_x = 0;
            vp->saved_y = 300;
            vp->flags |= VP_RESTORE_PENDING;
        }
        (void)PageRender_TakeLog(&render);
        EXPECT_EQ(c.answer, LayoutView_FinishLoad(view));
        EXPECT_TRUE(view->flags & LAYOUT_LOAD_FINISHED);
        EXPECT_EQ(c.done, (view->flags & LAYOUT_DONE) != 0);
        EXPECT_EQ(c.releases, image_releases);
        EXPECT_EQ(c.painted, !PageRender_TakeLog(&render).empty());
        EXPECT_EQ(c.scroll_y, vp->scroll_y);
        if (c.waits == A_LAYER)
            tree->dirty_layers--;
        tree->line_state.restart = nullptr;
        window->state_flags = window_flags;
        window->settings[WS_IMAGE_MARGIN] = margin;
        view->ops = saved_ops;
    }
}

// A restyle that lays nothing out (a new colour, new offsets) leaves an
// absolutely positioned box, marquee or table, and a floated table, where
// the page written with the new style has them: the style steps solve a
// position into the box, which layout moves to the box's flow, and start
// a table wrapper's extent afresh, which layout fills in.
TEST_F(StackingTest, RestyledBoxesStayWhereLayoutPutsThem)
{
    const std::string block = "<div id=c style='position:absolute;{c}width:60px;height:60px;z-index:1'></div>";
    const std::string table = "<table id=c cellspacing=0 style='{c}width:60px;height:60px;z-index:1'><tr><td>T</td>"
                              "</tr></table>";
    const std::string marquee = "<marquee id=c scrollamount=0 style='position:absolute;{c}width:60px;height:60px;"
                                "z-index:1'>M</marquee>";
    struct Case {
        const std::string *element;
        const char *before, *after;
    } cases[] = {
        {&block, "left:40px;top:30px;background:#00f;", "left:40px;top:30px;background:#ff0;"},
        {&block, "left:40px;top:30px;background:#00f;", "left:50px;top:10px;background:#00f;"},
        {&block, "right:20px;bottom:200px;background:#00f;", "right:20px;bottom:200px;background:#0f0;"},
        {&marquee, "left:40px;top:30px;background:#00f;", "left:40px;top:30px;background:#ff0;"},
        {&table, "position:absolute;left:40px;top:30px;background:#00f;",
         "position:absolute;left:40px;top:30px;background:#ff0;"},
        {&table, "float:left;background:#00f;", "float:left;background:#ff0;"},
        {&table, "display:inline-table;background:#00f;", "display:inline-table;background:#ff0;"},
        {&table, "margin-top:70px;background:#00f;", "margin-top:70px;background:#ff0;"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.element + " " + c.after);
        const std::string page = kHead + Abs("a", 0, 0, 60, "#f00") + "</div>" + *c.element + kTail;
        ASSERT_NO_FATAL_FAILURE(Load(Fill(page, {{"a", "2"}, {"c", c.before}})));
        RecordNode *record = Record("c");
        StyleStore *store = Layout_Tree(View())->style.style.store;
        StylePropertyList *list = nullptr;
        ASSERT_EQ(1, StyleRef_Assign(&list, &record->record.style.declared, store));
        StyleBuilder b;
        ASSERT_EQ(1, StyleBuilder_Begin(&b, store, &list, nullptr, STYLE_ORIGIN_NODE));
        std::string text = c.after;
        ASSERT_EQ(1, Style_ApplyDeclarationText(store->parser, &b, text.data(), (int32_t)text.size(), -1));
        ASSERT_EQ(1, StyleBuilder_Commit(&b));
        ASSERT_EQ(1, LayoutView_ApplyStyleChange(View(), Element("c"), record, &list, 1));
        StyleRef_Release(&list, store);
        std::string name = "restyled_" + std::to_string(n++);
        std::string changed = TestHost_TempDir() + "/" + name + "_changed.ppm";
        Picture(changed);
        std::string dump = PageRender_BoxDump(&render);
        std::string fresh = Fill(page, {{"a", "2"}, {"c", c.after}});
        EXPECT_EQ(0, Differing(changed, FreshPicture(fresh, name + "_fresh")));
        ASSERT_NO_FATAL_FAILURE(Load(fresh));
        EXPECT_EQ(PageRender_BoxDump(&render), dump);
    }
}

}  // namespace
