// box_remove_test.cpp: removing elements from live pages and appending to
// them through the document's edit requests, which the viewer queues and presents, checked against a fresh build of the
// document the edits made.
//
// The oracle: every page is written from a small model of its elements
// (ids, tags, attributes, text); each edit goes to the live page and to the
// model; at the end the live page, laid out again, must dump (viewer box
// dump: boxes, geometry, the elements' styles) exactly as the model's
// document loaded afresh. Random sequences are seeded and print their
// seed; the named cases below check what each structure leaves behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_remove.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/layout/selection.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"
#include "support/viewer_box_dump.h"
#include "support/z_index_change.h"

namespace {

// ---- The model: elements with ids, written out as the page

struct El {
    std::string tag;       // empty: a text node
    std::string attrs;     // as written after the tag name, with its leading space
    std::string text;
    std::vector<El> kids;
    std::string id() const
    {
        size_t at = attrs.find(" id=");
        if (at == std::string::npos)
            return "";
        size_t end = attrs.find_first_of(" >", at + 4);
        return attrs.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    }
};

bool is_void(const std::string &tag) { return tag == "br" || tag == "img" || tag == "hr"; }

// Parses the fixtures' own markup: tags with attributes and text, no
// comments, no entities.
void parse_into(const std::string &s, size_t *at, std::vector<El> *out, const std::string &closing)
{
    while (*at < s.size()) {
        if (s.compare(*at, 2, "</") == 0) {
            *at = s.find('>', *at) + 1;
            return;
        }
        El e;
        if (s[*at] == '<') {
            size_t end = s.find('>', *at);
            std::string inside = s.substr(*at + 1, end - *at - 1);
            size_t space = inside.find(' ');
            e.tag = inside.substr(0, space);
            e.attrs = space == std::string::npos ? "" : inside.substr(space);
            *at = end + 1;
            if (!is_void(e.tag))
                parse_into(s, at, &e.kids, e.tag);
        } else {
            size_t end = s.find('<', *at);
            e.text = s.substr(*at, end - *at);
            *at = end;
        }
        out->push_back(e);
    }
    (void)closing;
}

std::vector<El> parse(const std::string &s)
{
    std::vector<El> out;
    size_t at = 0;
    parse_into(s, &at, &out, "");
    return out;
}

std::string write(const El &e)
{
    if (e.tag.empty())
        return e.text;
    std::string s = "<" + e.tag + e.attrs + ">";
    if (is_void(e.tag))
        return s;
    for (const El &k : e.kids)
        s += write(k);
    return s + "</" + e.tag + ">";
}

std::string write_all(const std::vector<El> &els)
{
    std::string s;
    for (const El &e : els)
        s += write(e);
    return s;
}

// The element with the id and the list holding it.
bool find(std::vector<El> *list, const std::string &id, std::vector<El> **holder, size_t *index)
{
    for (size_t i = 0; i < list->size(); i++) {
        if ((*list)[i].id() == id) {
            *holder = list;
            *index = i;
            return true;
        }
        if (find(&(*list)[i].kids, id, holder, index))
            return true;
    }
    return false;
}

void collect(const std::vector<El> &list, std::vector<const El *> *out)
{
    for (const El &e : list) {
        if (!e.tag.empty() && !e.id().empty())
            out->push_back(&e);
        collect(e.kids, out);
    }
}

const char kHead[] =
    "<html><head><meta charset=utf-8><style>body{margin:0;font-size:12px}div,ul,ol{margin:0}</style></head><body>";
const char kTail[] = "</body></html>";

// ---- The fixture: a live page

class BoxRemovePage : public PageRenderTest {
protected:
    std::unique_ptr<PageRender> live_;
    DocumentFrame *frame_ = nullptr;
    int pages_ = 0;

    TestHostOptions Options() override
    {
        TestHostOptions o;
        o.main_block = 64 << 20;
        return o;
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        InteractionStandIns_Install();   // links get their focus items
    }
    void TearDown() override
    {
        Close();
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }
    void Close()
    {
        frame_ = nullptr;
        if (live_)
            PageRender_Close(live_.get());
        live_.reset();
    }
    std::string Write(const std::string &body)
    {
        std::string path = TestHost_TempDir() + "/remove" + std::to_string(pages_++) + ".html";
        std::ofstream(path, std::ios::binary) << kHead << body << kTail;
        return PageRender_Url(path);
    }
    PageRenderOptions Options400()
    {
        PageRenderOptions options;
        options.width = 400;
        options.height = 300;
        return options;
    }
    void Load(const std::string &body)
    {
        Close();
        live_ = std::make_unique<PageRender>();
        ASSERT_TRUE(PageRender_Load(live_.get(), Write(body), Options400())) << live_->error;
        frame_ = PageRender_Frame(live_.get());
    }
    LayoutView *View() { return &frame_->viewport.layout; }
    DocumentTree *Tree() { return &frame_->documents.current->tree; }
    // The edits queued before are drained first: they put the nodes in place.
    void *Element(const std::string &id)
    {
        EXPECT_TRUE(PageEdits_Drain(frame_));
        return InteractionStandIns_ElementById(Tree(), id);
    }
    RecordNode *Record(const std::string &id) { return InteractionStandIns_RecordOf(Element(id)); }
    void Remove(const std::string &id)
    {
        void *e = Element(id);
        ASSERT_NE(nullptr, e) << id;
        ASSERT_EQ(0, PageEdits_Remove(frame_, e)) << id;
    }
    void Append(const std::string &id, const std::string &html)
    {
        void *e = Element(id);
        ASSERT_NE(nullptr, e) << id;
        ASSERT_EQ(0, PageEdits_Append(frame_, e, html)) << id << " " << html;
    }
    std::string LiveDump()
    {
        EXPECT_TRUE(PageEdits_Settle(frame_, 100000));
        return ViewerBoxDump(View(), Tree());
    }
    // The dump of the body loaded afresh in a page of its own.
    std::string FreshDump(const std::string &body)
    {
        PageRender fresh;
        EXPECT_TRUE(PageRender_Load(&fresh, Write(body), Options400())) << fresh.error;
        DocumentFrame *f = PageRender_Frame(&fresh);
        std::string dump = f ? ViewerBoxDump(&f->viewport.layout, &f->documents.current->tree) : "";
        PageRender_Close(&fresh);
        return dump;
    }
    // The live page laid out again against the body loaded afresh (one
    // page renders at a time: the live page is closed first). Where a
    // marquee's content stands is the state of its animation, not of its
    // boxes: the geometry under a marquee box is left out on both sides.
    // Pages whose positioned elements sit inside marquees compare without
    // any geometry (all_geometry), since their places follow the marquee.
    void ExpectFresh(const std::string &body, const std::string &note = "", bool all_geometry = true)
    {
        std::string live = WithoutMarqueeGeometry(LiveDump(), all_geometry);
        Close();
        EXPECT_EQ(WithoutMarqueeGeometry(FreshDump(body), all_geometry), live) << note << "\nbody: " << body;
    }
    static std::string WithoutMarqueeGeometry(const std::string &dump, bool keep_other_geometry)
    {
        static const std::regex geometry(" -?[0-9]+,-?[0-9]+ [0-9]+x[0-9]+ @-?[0-9]+,-?[0-9]+| @-?[0-9]+,-?[0-9]+");
        std::istringstream in(dump);
        std::string line, out;
        size_t marquee_indent = std::string::npos;
        while (std::getline(in, line)) {
            size_t indent = line.find_first_not_of(' ');
            if (marquee_indent != std::string::npos && indent <= marquee_indent)
                marquee_indent = std::string::npos;
            if (marquee_indent != std::string::npos || !keep_other_geometry)
                line = std::regex_replace(line, geometry, "");
            else if (line.compare(indent, 3, "42 ") == 0)
                marquee_indent = indent;
            out += line + "\n";
        }
        return out;
    }
    int32_t HeapBlocks() { return Layout_Heap(View())->block_count; }
    // The lines of a box dump whose kind (with its variant, when given as
    // "21/40000000") is kind.
    int Count(const std::string &dump, const std::string &kind)
    {
        int n = 0;
        size_t at = 0;
        while (at < dump.size()) {
            size_t end = dump.find('\n', at);
            if (end == std::string::npos)
                end = dump.size();
            size_t start = dump.find_first_not_of(' ', at);
            if (start < end) {
                std::string word = dump.substr(start, dump.find(' ', start) - start);
                if (word == kind || (kind.find('/') == std::string::npos && word.substr(0, word.find('/')) == kind))
                    n++;
            }
            at = end + 1;
        }
        return n;
    }
};

// ---- The named cases

// Each row: a page, the edits, and the page the edits must come to; the
// check names what the structure leaves behind.
TEST_F(BoxRemovePage, NamedCasesEqualAFreshBuild)
{
    struct Case {
        const char *name;
        const char *body;
        const char *remove;     // id, or null
        const char *append_to;  // id, or null
        const char *html;
        const char *expected;   // the body after the edit
    } cases[] = {
        {"the only cell of an anonymous table takes row, row group and wrapper; the lines around merge",
         "<div id=d><span id=a>aa</span><span id=c style=\"display:table-cell\">cc</span><span id=b>bb</span></div>",
         "c", nullptr, nullptr, "<div id=d><span id=a>aa</span><span id=b>bb</span></div>"},
        {"a removed block merges the halves of the line container it split",
         "<div id=d><span id=a>aa</span><div id=k>kk</div><span id=b>bb</span></div>", "k", nullptr, nullptr,
         "<div id=d><span id=a>aa</span><span id=b>bb</span></div>"},
        {"a float leaves nothing behind",
         "<div id=d><span id=a>aa</span><span id=f style=\"float:left\">ff</span><span id=b>bb</span></div>", "f",
         nullptr, nullptr, "<div id=d><span id=a>aa</span><span id=b>bb</span></div>"},
        {"a float alone in its line container takes the container",
         "<div id=d><div id=k>kk</div><span id=f style=\"float:right\">ff</span><div id=m>mm</div></div>", "f",
         nullptr, nullptr, "<div id=d><div id=k>kk</div><div id=m>mm</div></div>"},
        {"an absolutely positioned element takes its layer and link",
         "<div id=d style=\"position:relative\"><span id=a>aa</span><div id=p style=\"position:absolute;left:5px\">pp</div></div>",
         "p", nullptr, nullptr, "<div id=d style=\"position:relative\"><span id=a>aa</span></div>"},
        {"a reopened inline element takes appended content inside",
         "<div id=d><span id=s>aa</span><span id=t>bb</span></div>", nullptr, "s", "<b id=n>cc</b>",
         "<div id=d><span id=s>aa<b id=n>cc</b></span><span id=t>bb</span></div>"},
        {"an inline element inside another reopens both",
         "<div id=d><em id=o><span id=s>aa</span>xx</em><span id=t>bb</span></div>", nullptr, "o", "<b id=n>cc</b>",
         "<div id=d><em id=o><span id=s>aa</span>xx<b id=n>cc</b></em><span id=t>bb</span></div>"},
        {"a closed inline element goes with its end marker",
         "<div id=d><span id=a>aa</span><b id=s>ss</b><span id=b>bb</span></div>", "s", nullptr, nullptr,
         "<div id=d><span id=a>aa</span><span id=b>bb</span></div>"},
        {"a block appended to a block lands after its lines",
         "<div id=d><span id=a>aa</span></div>", nullptr, "d", "<div id=n>nn</div>",
         "<div id=d><span id=a>aa</span><div id=n>nn</div></div>"},
        {"a marquee goes with its boxes", "<div id=d><marquee id=m>mm</marquee><span id=a>aa</span></div>", "m",
         nullptr, nullptr, "<div id=d><span id=a>aa</span></div>"},
        {"a table cell with spans goes",
         "<table id=t><tbody id=g><tr id=r><td id=x colspan=2>xx</td><td id=y>yy</td></tr></tbody></table>", "x",
         nullptr, nullptr, "<table id=t><tbody id=g><tr id=r><td id=y>yy</td></tr></tbody></table>"},
        {"a list item goes", "<ul id=u><li id=a>aa</li><li id=b>bb</li></ul>", "a", nullptr, nullptr,
         "<ul id=u><li id=b>bb</li></ul>"},
        {"the last positioned element goes and the block is no containing block",
         "<div id=d style=\"position:relative\"><div id=p style=\"position:absolute\">pp</div></div>", "p", nullptr,
         nullptr, "<div id=d style=\"position:relative\"></div>"},
        {"a positioned element appended before another in the document paints before it",
         "<div id=d><div id=a>aa</div><div id=p style=\"position:absolute\">pp</div></div>", nullptr, "a",
         "<div id=n style=\"position:absolute\">nn</div>",
         "<div id=d><div id=a>aa<div id=n style=\"position:absolute\">nn</div></div>"
         "<div id=p style=\"position:absolute\">pp</div></div>"},
        {"a float appended before another float of its line container has its flow before the other's",
         "<div id=d><span id=s>aa</span><span id=f style=\"float:right\">ff</span></div>", nullptr, "s",
         "<span id=n style=\"float:left\">nn</span>",
         "<div id=d><span id=s>aa<span id=n style=\"float:left\">nn</span></span>"
         "<span id=f style=\"float:right\">ff</span></div>"},
        {"a marquee's last block goes and its lines are not followed by a block",
         "<div id=d><marquee id=m>mm<div id=k>kk</div></marquee></div>", "k", nullptr, nullptr,
         "<div id=d><marquee id=m>mm</marquee></div>"},
        {"a list after another goes and the body shrinks",
         "<ul id=u><li id=a>aa</li></ul><ol id=o><li id=b>bb</li><li id=c>cc</li></ol>", "o", nullptr,
         nullptr, "<ul id=u><li id=a>aa</li></ul>"},
        {"a list emptied after its sibling shrinks the body",
         "<ul id=u><li id=a>aa</li></ul><ol id=o><li id=b>bb</li></ol>", "b", nullptr, nullptr,
         "<ul id=u><li id=a>aa</li></ul><ol id=o></ol>"},
        {"an inline table losing its only cell lowers the line it stands on",
         "<div id=d><span id=a>aa</span><div id=k>kk</div><span id=it style=\"display:inline-table\">"
         "<span id=c style=\"display:table-cell\">cc</span></span></div>",
         "c", nullptr, nullptr,
         "<div id=d><span id=a>aa</span><div id=k>kk</div><span id=it style=\"display:inline-table\"></span></div>"},
        {"an anonymous table collapsing at a marquee's end leaves its lines unmarked",
         "<div id=d><marquee id=m>mm<span id=c style=\"display:table-cell\">cc</span></marquee></div>", "c", nullptr,
         nullptr, "<div id=d><marquee id=m>mm</marquee></div>"},
        {"a line container left with a positioned placeholder only has no height",
         "<div id=d><div id=k>kk</div><em id=e>ee</em><span id=p style=\"position:absolute\">pp</span></div>", "e",
         nullptr, nullptr,
         "<div id=d><div id=k>kk</div><span id=p style=\"position:absolute\">pp</span></div>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.body);
        if (c.remove)
            Remove(c.remove);
        if (c.append_to)
            Append(c.append_to, c.html);
        ExpectFresh(c.expected);
    }
}

// What the Part's cases leave behind, by kind, besides the dump.
TEST_F(BoxRemovePage, AnonymousTableCollapsesWholly)
{
    Load("<div id=d><span id=a>aa</span><span id=c style=\"display:table-cell\">cc</span><span id=b>bb</span></div>");
    std::string before = BoxDump(View());
    // The lines before and after the table, and the cell's own.
    ASSERT_EQ(3, Count(before, "21")) << before;
    ASSERT_EQ(1, Count(before, "14/40000000")) << before;
    Remove("c");
    std::string after = BoxDump(View());
    EXPECT_EQ(1, Count(after, "21")) << after;
    EXPECT_EQ(0, Count(after, "14")) << after;
    EXPECT_EQ(0, Count(after, "16")) << after;
    EXPECT_EQ(0, Count(after, "17")) << after;
    EXPECT_EQ(0, Count(after, "18")) << after;
}

TEST_F(BoxRemovePage, FloatLeavesNoPlaceholderFlowOrEntry)
{
    Load("<div id=d><span id=a>aa</span><span id=f style=\"float:left\">ff</span><span id=b>bb</span></div>");
    std::string before = BoxDump(View());
    ASSERT_EQ(1, Count(before, "28")) << before;
    ASSERT_EQ(1, Count(before, "4")) << before;
    Remove("f");
    std::string after = BoxDump(View());
    EXPECT_EQ(0, Count(after, "28")) << after;
    EXPECT_EQ(0, Count(after, "4")) << after;
    EXPECT_EQ(Count(before, "10") - 1, Count(after, "10")) << after;
}

TEST_F(BoxRemovePage, FixedElementLowersTheCountAndMarksTheViewport)
{
    Load("<div id=d><div id=x style=\"position:fixed;top:0\">xx</div><div id=y style=\"position:fixed;top:20px\">yy</div>"
         "<span id=a>aa</span></div>");
    Viewport *vp = &frame_->viewport;
    ASSERT_EQ(2, vp->fixed_boxes);
    vp->flags &= ~VP_NO_BLIT;
    Remove("x");
    EXPECT_EQ(1, vp->fixed_boxes);
    EXPECT_TRUE(vp->flags & VP_NO_BLIT);
    ExpectFresh("<div id=d><div id=y style=\"position:fixed;top:20px\">yy</div><span id=a>aa</span></div>");
}

// Appending and removing the same content gives the layout heap back its
// count, and nothing the view keeps points into what was removed.
TEST_F(BoxRemovePage, NothingPointsIntoARemovedSubtree)
{
    Load("<div id=d><span id=a>aa</span><div id=k><span id=s>ss</span><a id=l href=\"x.html\">ll</a></div>"
         "<span id=b>bb</span></div>");
    ASSERT_TRUE(PageEdits_Settle(frame_, 100000));
    int32_t blocks = HeapBlocks();
    Append("d", "<div id=n><span id=m>mm</span><span id=q style=\"float:left\">qq</span></div>");
    ASSERT_TRUE(PageEdits_Settle(frame_, 100000));
    EXPECT_LT(blocks, HeapBlocks());
    Remove("n");
    ASSERT_TRUE(PageEdits_Settle(frame_, 100000));
    EXPECT_EQ(blocks, HeapBlocks());

    // Selection, pressed, hovered and cursor records inside the subtree, a
    // queued event aimed inside it and the link's focus item.
    LayoutTree *tree = Layout_Tree(View());
    RecordNode *s = Record("s"), *l = Record("l"), *k = Record("k");
    ASSERT_TRUE(s && l && k);
    ASSERT_NE(nullptr, l->focus);
    LayoutSelection selection{{&s->node, 1, 0}, {&l->node, 0, 0}};
    Selection_Set(View(), &selection, 0);
    tree->pressed = s;
    tree->hovered = l;
    tree->cursor_record = k;
    PageView *pv = &frame_->page_view;
    (void)PageEvent_PostOn(pv, EVENT_MOUSEOVER, s);
    (void)PageEvent_PostOn(pv, EVENT_MOUSEOVER, l);
    FocusItem *item = (FocusItem *)l->focus;
    Remove("k");
    EXPECT_EQ(nullptr, tree->selection.start.node);
    EXPECT_EQ(nullptr, tree->pressed);
    EXPECT_EQ(nullptr, tree->hovered);
    EXPECT_EQ(nullptr, tree->cursor_record);
    for (void *n = PageList_First(pv, pv->page_events); n; n = PageList_Next(pv, n)) {
        RecordNode *target = ((QueuedEvent *)n)->event.target;
        EXPECT_TRUE(target != s && target != l && target != k);
    }
    for (FocusItem *i = FocusItems_First(pv); i; i = FocusItems_Next(pv, i))
        EXPECT_NE(item, i);
    ExpectFresh("<div id=d><span id=a>aa</span><span id=b>bb</span></div>");
}

// A style change that shrinks an element's content (a smaller height or
// font) or widens it lays the page out again and leaves no stale height
// on it or the blocks around it: the page laid out again equals the page
// written with the new style.
TEST_F(BoxRemovePage, StyleChangesThatShrinkContentEqualAFreshBuild)
{
    struct Case {
        const char *declarations;
        const char *before, *after;   // k's style attribute
    } cases[] = {
        {"height: 20px", "height:100px", "height:20px"},
        {"font-size: 10px", "font-size:40px", "font-size:10px"},
        {"height: 20px; font-size: 10px", "height:100px;font-size:40px", "height:20px;font-size:10px"},
        {"width: 300px", "width:40px", "width:300px"},
    };
    auto page = [](const std::string &style) {
        return "<div id=d style=\"border:1px solid black\"><div id=k style=\"" + style +
               "\">kk kk kk kk kk kk kk kk kk kk kk kk</div><span id=a>aa</span></div><div id=after>x</div>";
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.declarations);
        Load(page(c.before));
        ASSERT_EQ(1, StyleChange_Apply(View(), Element("k"), Record("k"), c.declarations));
        ExpectFresh(page(c.after));
    }
}

// ---- Random sequences against a fresh build

struct Fixture {
    const char *name;
    const char *body;
    bool geometry = true;   // compare the geometry outside marquees too
};
const Fixture kFixtures[] = {
    {"anonymous tables",
     "<div id=d1><span id=s1>one</span><span id=c1 style=\"display:table-cell\">cell1</span>"
     "<span id=c2 style=\"display:table-cell\">cell2</span><span id=s2>two</span></div>"},
    {"blocks splitting line containers",
     "<div id=d1><span id=s1>aa</span><div id=b1>bb</div><span id=s2>cc</span><div id=b2>dd</div><em id=e1>ee</em></div>"},
    {"floats",
     "<div id=d1><span id=s1>aa</span><span id=f1 style=\"float:left\">ff</span><span id=s2>bb</span>"
     "<div id=f2 style=\"float:right;width:50px\">gg</div></div>"},
    {"absolute and fixed elements",
     "<div id=d1 style=\"position:relative\"><span id=s1>aa</span><div id=a1 style=\"position:absolute;left:5px;top:5px\">"
     "abs</div><div id=x1 style=\"position:fixed;top:0\">fix</div><span id=s2>bb</span></div>"},
    {"marquees", "<div id=d1><marquee id=m1>mm</marquee><span id=s1>aa</span><marquee id=m2>nn</marquee></div>",
     false},
    {"lists", "<ul id=u1><li id=l1>one</li><li id=l2>two</li></ul><ol id=o1><li id=l3>x</li><li id=l4>y</li></ol>"},
    {"tables with spans",
     "<table id=t1><tbody id=g1><tr id=r1><td id=td1 colspan=2>a</td><td id=td2 rowspan=2>b</td></tr>"
     "<tr id=r2><td id=td3>c</td><td id=td4>d</td></tr></tbody></table>"},
    {"inline-blocks, scroll boxes, inline tables and captions",
     "<div id=d1><span id=s1>aa</span><span id=ib style=\"display:inline-block\">ib</span>"
     "<div id=sc style=\"overflow:hidden;height:30px\">sc<span id=s2>bb</span></div>"
     "<span id=it style=\"display:inline-table\"><span id=itc style=\"display:table-cell\">c</span></span></div>"
     "<table id=t2><caption id=cp>cap</caption><tbody id=g2><tr id=r3><td id=td5>x</td></tr></tbody></table>"},
    {"images in each placement and line breaks",
     "<div id=d1><span id=s1>aa</span><img id=i1 width=20 height=10><img id=i2 style=\"float:left\" width=20 height=10>"
     "<img id=i3 style=\"display:block\" width=20 height=10><img id=i4 style=\"position:absolute\" width=20 height=10>"
     "<br id=br1><span id=s2>bb</span></div>"},
    {"inline elements over lines",
     "<div id=d1 style=\"width:60px\"><span id=s1>aa bb cc dd ee ff gg</span><b id=b1>hh ii jj kk</b>"
     "<em id=e1><span id=s2>ll mm</span> nn oo</em></div>"},
};

// Where content may be appended so that the fragment's parse and the
// whole page's parse agree.
bool takes_inline(const std::string &tag)
{
    return tag == "div" || tag == "span" || tag == "b" || tag == "em" || tag == "li" || tag == "td" ||
           tag == "marquee";
}

std::string snippet(std::mt19937 *rng, const std::string &tag, int n)
{
    std::string id = " id=n" + std::to_string(n);
    std::string text = "t" + std::to_string(n);
    if (tag == "ul" || tag == "ol")
        return "<li" + id + ">" + text + "</li>";
    const char *forms[] = {"<span%s>%s</span>", "<div%s>%s</div>", "<b%s>%s</b>",
                           "<span%s style=\"float:left\">%s</span>", "<div%s style=\"position:absolute\">%s</div>",
                           "<span%s style=\"display:table-cell\">%s</span>"};
    char out[256];
    std::snprintf(out, sizeof out, forms[(*rng)() % 6], id.c_str(), text.c_str());
    return out;
}

TEST_F(BoxRemovePage, RandomEditsEqualAFreshBuild)
{
    const int kSeeds = 16, kEdits = 8;
    for (const Fixture &f : kFixtures) {
        for (int seed = 1; seed <= kSeeds; seed++) {
            std::string trace = std::string(f.name) + ", seed " + std::to_string(seed);
            SCOPED_TRACE(trace);
            std::mt19937 rng((uint32_t)seed);
            std::vector<El> model = parse(f.body);
            Load(f.body);
            std::string log;
            for (int i = 0; i < kEdits; i++) {
                std::vector<const El *> els;
                collect(model, &els);
                if (els.empty())
                    break;
                const El *pick = els[rng() % els.size()];
                std::string id = pick->id();
                std::vector<El> *holder = nullptr;
                size_t index = 0;
                ASSERT_TRUE(find(&model, id, &holder, &index));
                bool append = takes_inline(pick->tag) || pick->tag == "ul" || pick->tag == "ol";
                if (append && rng() % 2) {
                    std::string html = snippet(&rng, pick->tag, seed * 100 + i);
                    log += " append " + id + " " + html;
                    Append(id, html);
                    for (El &e : parse(html))
                        (*holder)[index].kids.push_back(e);
                } else {
                    log += " remove " + id;
                    Remove(id);
                    holder->erase(holder->begin() + (long)index);
                }
                if (HasFatalFailure())
                    return;
            }
            ExpectFresh(write_all(model), "edits:" + log, f.geometry);
            if (HasFailure()) {
                std::printf("box_remove_test: failing sequence: %s\n", trace.c_str());
                return;
            }
        }
    }
}

}  // namespace

// ---- qvinput's remove and insert

namespace {

// qvinput on a page file with a script: its lines and exit status.
std::vector<std::string> RunQvinput(const std::string &page, const std::string &script, int *status)
{
    static int runs = 0;
    std::string base = TestHost_TempDir() + "/qvinput-edit" + std::to_string(runs++);
    std::ofstream(base + ".html", std::ios::binary) << page;
    std::ofstream(base + ".txt", std::ios::binary) << script;
    return CommandLines("QV_HOME=" + ShellQuote(base + "-home") + " " + TestPaths_Tools() + "/qvinput --timeout 60 " +
                            ShellQuote(base + ".html") + " " + ShellQuote(base + ".txt") + " 2>/dev/null",
                        status);
}

TEST_F(BoxRemovePage, QvinputRemovesAndInserts)
{
    const std::string page = "<html><body style=\"margin:0\"><div id=d><span id=a>aa</span><div id=k>kk</div>"
                             "<span id=b>bb</span></div></body></html>";
    int status = -1;
    // The block on the second line goes: the line below it is empty; a
    // link appended to the first span is hit where its text is, with its URL.
    std::vector<std::string> lines =
        RunQvinput(page,
                   "hit 5 17\nremove k\nhit 5 17\n"
                   "insert a <a id=l href=\"http://example.invalid/x\">link text</a>\nhit 60 5\n",
                   &status);
    EXPECT_EQ(0, status);   // 4 would be blocks the engine's heap kept
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("hit 16 k - -", lines[0]);
    EXPECT_EQ("hit 32 html - -", lines[1]);
    EXPECT_EQ("hit 18 l http://example.invalid/x \"link text\"", lines[2]);
    // A missing element stops the script with 1; a line without markup is
    // a bad line (2).
    RunQvinput(page, "remove nothere\nhit 5 5\n", &status);
    EXPECT_EQ(1, status);
    RunQvinput(page, "insert a\n", &status);
    EXPECT_EQ(2, status);
    RunQvinput(page, "remove\n", &status);
    EXPECT_EQ(2, status);
}

}  // namespace

// ---- Table parts

namespace {

// The document nodes under node forget their records (as element handling
// does for the records Box_RemoveSubtree freed).
void ForgetRecordsUnder(DocumentTree *tree, void *node)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        ForgetRecordsUnder(tree, c);
        if (Node_Type(c) == NODE_ELEMENT)
            ((ElementNode *)c)->layout = nullptr;
        else if (Node_Type(c) == NODE_TEXT || Node_Type(c) == NODE_CDATA)
            *Viewer_TextSlot(c) = nullptr;
    }
}

// The rows and cells under a table go with their boxes, focus items and
// records; the table, its row group and what follows stay, laid out as a
// table without rows.
TEST_F(BoxRemovePage, RemoveSubtreeTakesRowsAndCells)
{
    Load("<table id=t><tbody id=g><tr id=r1><td id=c1>a</td><td id=c2><a id=l href=\"x.html\">b</a></td></tr>"
         "<tr id=r2><td id=c3 colspan=2>c</td></tr></tbody></table><div id=after>x</div>");
    RecordNode *link = Record("l");
    ASSERT_TRUE(link && link->focus);
    FocusItem *item = (FocusItem *)link->focus;
    Box_RemoveSubtree(View(), Record("t"));
    ForgetRecordsUnder(Tree(), Element("g"));
    PageView *pv = &frame_->page_view;
    for (FocusItem *i = FocusItems_First(pv); i; i = FocusItems_Next(pv, i))
        EXPECT_NE(item, i);
    std::string after = BoxDump(View());
    EXPECT_EQ(0, Count(after, "17")) << after;
    EXPECT_EQ(0, Count(after, "18")) << after;
    EXPECT_EQ(1, Count(after, "16")) << after;
    (void)LayoutView_MarkLinesDirty(View(), Record("t"));
    ExpectFresh("<table id=t><tbody id=g></tbody></table><div id=after>x</div>");
}

}  // namespace

// ---- Moving

namespace {

// An element moved to the end of another loses its boxes where it was and
// is built again where it lands.
TEST_F(BoxRemovePage, MovedElementIsBuiltWhereItLands)
{
    Load("<div id=d><span id=a>aa<b id=i>ii</b></span><div id=k>kk</div><span id=b>bb</span></div><div id=e>ee</div>");
    PageDocument *pd = frame_->documents.current;
    ASSERT_EQ(0, PageDoc_InsertBefore(pd, Element("e"), nullptr, Element("a"), Element("a"), nullptr));
    ExpectFresh("<div id=d><div id=k>kk</div><span id=b>bb</span></div>"
                "<div id=e>ee<span id=a>aa<b id=i>ii</b></span></div>");
}

}  // namespace

// ---- Marquees

namespace {

// A marquee's boxes go before its record: the marquee is stopped, its
// timer disarmed and put last on the page view's timer list.
TEST_F(BoxRemovePage, RemovedMarqueeStopsAndItsTimerGoesLast)
{
    Load("<div id=d><marquee id=m><span id=t>mm</span></marquee><marquee id=n>nn</marquee></div>");
    ASSERT_TRUE(PageEdits_Settle(frame_, 100000));
    Remove("t");   // the records under the marquee go first
    RecordNode *record = Record("m");
    MarqueeRecord *marquee = Layout_FindMarquee(View(), record);
    ASSERT_TRUE(marquee && marquee->timer);
    PageView *pv = &frame_->page_view;
    Box_RemoveElementBoxes(View(), record);
    EXPECT_EQ(nullptr, record->record.box);
    EXPECT_TRUE(marquee->flags & MARQUEE_STOPPED);
    EXPECT_FALSE(marquee->timer->flags & TIMER_ARMED);
    void *last = nullptr;
    for (void *n = PageList_First(pv, pv->timers); n; n = PageList_Next(pv, n))
        last = n;
    EXPECT_EQ((void *)marquee->timer, last);
    Remove("m");   // the record and its marquee go
    EXPECT_EQ(nullptr, Layout_FindMarquee(View(), record));
    ExpectFresh("<div id=d><marquee id=n>nn</marquee></div>");
}

}  // namespace
