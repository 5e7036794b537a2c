// geometry_test.cpp: the geometry rows read from a laid-out page: an
// element without boxes reads zeros without pausing the script, writes
// change nothing, the body reads the view's sizes, and getBoxObjectFor
// gives a positioned element's inner corner and border-box size; a read
// after a style write waits for one reflow, which the wanted-layout flag
// runs without a time limit, and a read while the page loads never waits
// for the rest of the page. (The numbers of ordinary blocks, also after
// writes, are compared with Chromium by tests/tools/geometry_compare.py.)
#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_modules.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/layout_geometry.h"

#include "page_realm_fixture.h"
#include "support/frame_pages.h"

namespace {

const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script><style>"
    "#pos { position: absolute; left: 30px; top: 40px; width: 50px; height: 20px; border: 2px solid black;"
    " padding: 3px; }"
    "#none { display: none; width: 40px; height: 40px; }"
    "</style></head><body>"
    "<div id=none><div id=inner></div></div><div id=pos></div>"
    "</body></html>";

const char *const kRows[] = {"offsetLeft",  "offsetTop",    "offsetWidth", "offsetHeight", "clientWidth",
                             "clientHeight", "scrollWidth", "scrollHeight", "scrollLeft",  "scrollTop"};

class GeometryTest : public PageRealmTest {
protected:
    void LoadPage()
    {
        Load(kPage);
        for (const char *id : {"none", "inner", "pos"}) {
            int32_t obj = ById(id);
            ASSERT_NE(obj, 0) << id;
            PutGlobal(id, Script_ObjectValue(engine_, obj));
        }
        PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    }
    std::string Eval(const std::string &expression)
    {
        std::string outcome =
            RunScript("try { r = String(" + expression + "); } catch (e) { r = 'threw ' + e.name; }");
        if (!outcome.empty())
            return outcome;
        return PropertyText(Global(), "r");
    }
    const KeywordRow *Row(const char *name)
    {
        DomAccessor accessor = nullptr;
        const KeywordRow *row =
            DomBind_FindDomProperty(nullptr, name, (int32_t)std::strlen(name), &accessor, nullptr);
        EXPECT_EQ(accessor, DomBind_GeometryAccessor) << name;
        return row;
    }
};

TEST_F(GeometryTest, ElementWithoutBoxesReadsZeroWithoutPausing)
{
    LoadPage();
    for (const char *id : {"none", "inner"}) {
        int32_t obj = ById(id);
        for (const char *name : kRows) {
            ScriptValue v = Script_Int(-1);
            EXPECT_EQ(DomBind_GeometryAccessor(ctx_, nullptr, obj, IFACE_HTML_DIV_ELEMENT, Row(name), &v, 1), 1)
                << id << "." << name;
            EXPECT_EQ(v.type, SCRIPT_INT) << id << "." << name;
            EXPECT_EQ(v.integer, 0) << id << "." << name;
            EXPECT_FALSE(Paused()) << id << "." << name;
        }
        ScriptValue parent = Script_Int(-1);
        EXPECT_EQ(DomBind_GeometryAccessor(ctx_, nullptr, obj, IFACE_HTML_DIV_ELEMENT, Row("offsetParent"), &parent, 1),
                  1);
        EXPECT_EQ(parent.type, SCRIPT_NULL) << id;
        EXPECT_FALSE(Paused()) << id;
    }
    EXPECT_EQ(Eval("[none.offsetWidth, none.clientHeight, none.offsetParent].join()"), "0,0,");
}

TEST_F(GeometryTest, WritesChangeNothingAndRowsAreNotWritable)
{
    LoadPage();
    int32_t obj = ById("pos");
    for (const char *name : kRows) {
        EXPECT_EQ(DomBind_GeometryAccessor(ctx_, nullptr, obj, IFACE_HTML_DIV_ELEMENT, Row(name), nullptr, 0), 0)
            << name;
        std::string before = Eval(std::string("pos.") + name);
        EXPECT_EQ(Eval(std::string("(pos.") + name + " = 77, pos." + name + ")"), before) << name;
    }
}

TEST_F(GeometryTest, PositionedElementAndBoxObject)
{
    LoadPage();
    const struct {
        const char *expression, *expected;
    } cases[] = {
        {"[pos.offsetLeft, pos.offsetTop, pos.offsetWidth, pos.offsetHeight].join()", "30,40,60,30"},
        {"[pos.clientWidth, pos.clientHeight].join()", "56,26"},
        {"pos.offsetParent === doc.body", "true"},
        {"doc.body.offsetParent", "null"},
        {"doc.documentElement.offsetParent", "null"},
        // x, y: the corner inside the borders, in document coordinates;
        // width, height: the border box.
        {"(function (b) { return [b.x, b.y, b.width, b.height].join(); })(doc.getBoxObjectFor(pos))",
         "32,42,60,30"},
        {"(function (b) { return [b.screenX - b.x, b.screenY - b.y].join(); })(doc.getBoxObjectFor(pos))", "0,0"},
        {"(function (b) { var s = []; for (var k in b) s.push(k + '=' + b[k]); return s.join(); })"
         "(doc.getBoxObjectFor(none))",
         "x=0,y=0,screenX=0,screenY=0,width=0,height=0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(GeometryTest, BodyReadsTheView)
{
    LoadPage();
    DocumentFrame *frame = PageRender_Frame(page_.get());
    ASSERT_NE(frame, nullptr);
    Viewport *vp = &frame->viewport;
    EXPECT_EQ(Eval("doc.body.clientWidth"), std::to_string(Viewport_GetWidth(vp)));
    EXPECT_EQ(Eval("doc.body.clientHeight"), std::to_string(Viewport_GetHeight(vp)));
    EXPECT_EQ(Eval("[doc.body.scrollLeft, doc.body.scrollTop].join()"),
              std::to_string(vp->scroll_x) + "," + std::to_string(vp->scroll_y));
}

TEST_F(GeometryTest, NewElementWaitsForItsBox)
{
    LoadPage();
    // A block appended by the script has boxes the layout has not placed
    // yet: the read marks the view and pauses; after a layout pass the
    // same read gives the placed size.
    const std::string text =
        "var d = doc.createElement('div'); d.setAttribute('style', 'width:33px;height:7px');"
        " doc.body.appendChild(d); r = d.offsetWidth + ',' + d.offsetHeight;";
    ScriptContextHandle run = ScriptAdapter_Compile(in_, text.data(), (int32_t)text.size(), nullptr);
    ASSERT_NE(run, nullptr);
    LayoutView *view = &PageRender_Frame(page_.get())->viewport.layout;
    view->flags &= ~(uint32_t)LAYOUT_SCRIPT_WANTS_LAYOUT;
    int pauses = 0;
    for (int slices = 0; ScriptAdapter_IsRunning(in_, run) && slices < 1000; slices++) {
        ScriptAdapter_RunSlice(in_, run);
        if (ScriptAdapter_IsRunning(in_, run) && (view->flags & LAYOUT_SCRIPT_WANTS_LAYOUT)) {
            pauses++;
            view->flags &= ~(uint32_t)LAYOUT_SCRIPT_WANTS_LAYOUT;
            ASSERT_TRUE(PageRender_FinishLayout(page_.get()));
        }
    }
    EXPECT_FALSE(ScriptAdapter_IsRunning(in_, run));
    ScriptAdapter_FreeContext(in_, run);
    EXPECT_GE(pauses, 1);
    EXPECT_EQ(PropertyText(Global(), "r"), "33,7");
}

TEST_F(GeometryTest, WantedLayoutRunsThePendingReflowAtOnce)
{
    LoadPage();
    LayoutView *view = &PageRender_Frame(page_.get())->viewport.layout;
    // With no time for a slice, a reflow that nobody waits for lays out
    // next to nothing; the flag makes the one pass lay the view out whole.
    auto *settings = const_cast<LayoutSettings *>(Layout_Tree(view)->settings);
    ASSERT_NE(settings, nullptr);
    intptr_t kept[2] = {settings->words[LS_SLICE_VISIBLE], settings->words[LS_SLICE_BELOW]};
    settings->words[LS_SLICE_VISIBLE] = settings->words[LS_SLICE_BELOW] = 0;
    const struct {
        const char *text, *expected;
    } cases[] = {
        {"pos.style.width = '90px'; r = pos.offsetWidth + ',' + pos.clientWidth;", "100,96"},
        {"pos.style.padding = '0px'; r = pos.offsetWidth + ',' + pos.offsetHeight;", "94,24"},
        {"pos.className = 'x'; pos.style.height = '5px'; r = [pos.offsetHeight, pos.offsetTop].join();", "9,40"},
        {"pos.setAttribute('style', 'width:7px'); r = pos.offsetWidth + ',' + pos.scrollWidth;", "17,17"},
    };
    for (const auto &c : cases) {
        ScriptContextHandle run = ScriptAdapter_Compile(in_, c.text, (int32_t)std::strlen(c.text), nullptr);
        ASSERT_NE(run, nullptr) << c.text;
        int pauses = 0;
        for (int slices = 0; ScriptAdapter_IsRunning(in_, run) && slices < 1000; slices++) {
            ScriptAdapter_RunSlice(in_, run);
            if (!ScriptAdapter_IsRunning(in_, run))
                break;
            ASSERT_TRUE(view->flags & LAYOUT_SCRIPT_WANTS_LAYOUT) << c.text;
            EXPECT_TRUE(view->flags & LAYOUT_BOXES_STALE) << c.text;
            pauses++;
            (void)Layout_Reflow(view);
            EXPECT_FALSE(view->flags & (LAYOUT_SCRIPT_WANTS_LAYOUT | LAYOUT_BOXES_STALE)) << c.text;
        }
        EXPECT_FALSE(ScriptAdapter_IsRunning(in_, run)) << c.text;
        ScriptAdapter_FreeContext(in_, run);
        EXPECT_EQ(pauses, 1) << c.text;
        EXPECT_EQ(PropertyText(Global(), "r"), c.expected) << c.text;
    }
    settings->words[LS_SLICE_VISIBLE] = kept[0];
    settings->words[LS_SLICE_BELOW] = kept[1];
}

// Scripts that run while the page loads: each read gives the boxes as laid
// out so far and the load goes on; none waits for the rest of the page,
// which waits for the script.
TEST_F(GeometryTest, ReadsWhileLoadingNeverWaitForThePage)
{
    const char kHead[] =
        "<html><head><meta charset=utf-8><style>#a { width: 300px; height: 20px; } #c { height: 5px; }</style>"
        "</head><body><div id=a></div><div id=c></div>\n<script>var a = document.getElementById('a'),"
        " c = document.getElementById('c'), got = '';";
    const char kTail[] = "</script>\n<div id=after style='height:3px'></div><p>text after</p></body></html>";
    const struct {
        const char *name, *script, *expected;
    } cases[] = {
        {"restyle", "a.style.width = '150px'; got = a.offsetWidth + ',' + c.offsetTop;", "150,20"},
        {"restyled height moves the next block", "a.style.height = '31px'; got = c.offsetTop - a.offsetTop;", "31"},
        {"display none", "a.style.display = 'none'; got = a.offsetWidth + ',' + c.offsetTop;", "0,0"},
        {"block made in a closed block",
         "var d = document.createElement('div'); d.style.cssText = 'width:9px;height:7px'; c.appendChild(d);"
         " got = d.offsetWidth + ',' + d.offsetHeight;",
         "9,7"},
        // The body is still open: its lines wait for content that only
        // comes once the script has ended.
        {"block made in the open body",
         "var d = document.createElement('div'); d.style.cssText = 'width:9px;height:7px';"
         " document.body.appendChild(d); got = d.offsetWidth + ',' + d.offsetHeight;",
         "9,7"},
        {"restyle, read, then a block in the open body",
         "a.style.width = '150px'; var w = a.offsetWidth; var d = document.createElement('div');"
         " d.style.height = '4px'; document.body.appendChild(d); got = w + ',' + d.offsetHeight;",
         "150,4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Load(std::string(kHead) + c.script + kTail);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(PropertyText(Global(), "got"), c.expected);
        EXPECT_EQ(Eval("document.getElementById('after').offsetHeight"), "3");
        LayoutView *view = &PageRender_Frame(page_.get())->viewport.layout;
        EXPECT_FALSE(view->flags & LAYOUT_SCRIPT_WANTS_LAYOUT);
    }
}

// Blocks that scroll their content: the offsets from the offset parent
// stay as they are (as in Chromium, whose offsetTop does not move with an
// ancestor's scrollTop); the document coordinates of getBoxObjectFor move
// by the scroll of every block around the element, and its screen offset
// with them. The numbers are headless Chromium's for the same page and
// scroll positions (offsets, and getBoundingClientRect with clientLeft,
// clientTop and the page scroll for the inner corners).
TEST_F(GeometryTest, ScrolledBlocksMoveDocumentCoordinatesNotOffsets)
{
    Load("<!DOCTYPE html><html><head><meta charset=utf-8><script>var ready = 1;</script><style>"
         "body { margin: 0; } div { box-sizing: content-box; }"
         "#sc { overflow: scroll; width: 100px; height: 60px; border: 3px solid black; margin: 10px; }"
         "#ch { width: 300px; height: 300px; margin-top: 20px; border: 1px solid black; }"
         "#rel { position: relative; overflow: auto; width: 80px; height: 40px; padding: 2px; }"
         "#rc { width: 10px; height: 200px; } #inner { overflow: scroll; width: 60px; height: 30px; }"
         "#deep { width: 200px; height: 100px; }"
         "</style></head><body><div id=sc><div id=ch></div></div><div id=rel><div id=rc></div>"
         "<div id=inner><div id=deep></div></div></div></body></html>");
    if (HasFatalFailure())
        return;
    for (const char *id : {"sc", "ch", "rel", "rc", "inner", "deep"})
        PutGlobal(id, Script_ObjectValue(engine_, ById(id)));
    PutGlobal("doc", Script_ObjectValue(engine_, DocumentObject()));
    LayoutView *view = &PageRender_Frame(page_.get())->viewport.layout;
    // The clipping box of a scrolling element.
    auto clipping = [&](const char *id) -> LayoutElementBox * {
        auto *record = (RecordNode *)((ElementNode *)NodeById(id))->layout;
        for (LayoutBox *b : {record ? record->record.outer : nullptr, record ? record->record.box : nullptr}) {
            LayoutNode *n = Box_NodeOf(b);
            if (n && Box_Kind(n) == BOX_KIND_ELEMENT && Element_Clips((LayoutElementBox *)n))
                return (LayoutElementBox *)n;
        }
        return nullptr;
    };
    const char *const kOffsets =
        "[ch.offsetLeft, ch.offsetTop, rc.offsetTop, deep.offsetLeft, deep.offsetTop, inner.offsetTop,"
        " sc.scrollTop, inner.scrollLeft].join()";
    const char *const kBoxes =
        "(function () { var s = [], all = [sc, ch, rel, rc, inner, deep]; for (var i = 0; i < all.length; i++) {"
        " var e = all[i], b = doc.getBoxObjectFor(e); s.push(e.id + ':' + b.x + ',' + b.y + '/' + (b.screenX - b.x)"
        " + ',' + (b.screenY - b.y)); } return s.join(' '); })()";
    std::string offsets = Eval(kOffsets), boxes = Eval(kBoxes);
    EXPECT_EQ(offsets, "13,33,2,2,202,202,0,0");
    EXPECT_EQ(boxes, "sc:13,13/0,0 ch:14,34/0,0 rel:0,86/0,0 rc:2,88/0,0 inner:2,288/0,0 deep:2,288/0,0");
    LayoutElementBox *sc = clipping("sc"), *rel = clipping("rel"), *inner = clipping("inner");
    ASSERT_TRUE(sc && rel && inner);
    ASSERT_TRUE(Box_SetScrollPosition(view, sc, 15, 30));
    ASSERT_TRUE(Box_SetScrollPosition(view, rel, 0, 25));
    ASSERT_TRUE(Box_SetScrollPosition(view, inner, 9, 4));
    EXPECT_EQ(Eval(kOffsets), offsets);
    // ch moves by sc's scroll; rc and inner by rel's; deep by rel's and
    // inner's; the scrolling blocks themselves stay.
    EXPECT_EQ(Eval(kBoxes), "sc:13,13/0,0 ch:-1,4/0,0 rel:0,86/0,0 rc:2,63/0,0 inner:2,263/0,0 deep:-7,259/0,0");
}

}  // namespace
