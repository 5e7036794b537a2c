// pending_edits_test.cpp: tree edits of shown pages, requested from the
// document as a script would (PageDoc_InsertBefore, _ReplaceChild,
// _RemoveChild, fragments), queued by the frame's viewer and drained by its
// steps.
//
// The oracle: once the queue is drained and the page laid out again, the
// live page must dump (boxes, geometry, the elements' styles) exactly as
// the markup the serialiser writes of its final tree, loaded afresh. Every
// script runs with no step budget and on the tick-step clock (every walk,
// the teardown walks too, stops after one node), edits behind the
// presented point (on the finished page) and ahead of it (after a builder
// roll-back undid the page from an element on).
#include <array>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/list_markers.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/pending_sheets.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"
#include "support/box_dump.h"
#include "support/interaction_stand_ins.h"
#include "support/memory_sweep.h"
#include "support/page_edits.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/viewer_box_dump.h"

namespace {

const char kHead[] = "<!DOCTYPE html><html><head><meta charset=utf-8>"
                     "<style>body{margin:0;font-size:12px}div,ul,ol,p,form{margin:0}</style></head><body>";
const char kTail[] = "</body></html>";

// One edit: the op and its element ids (empty: none) and markup.
struct Edit {
    const char *op;    // move PARENT REF NODE | new PARENT REF TAG (html: its text) | remove NODE |
                       // replace OLD NEW | fragment MODE TARGET (html: the markup)
    const char *a, *b, *c;
    const char *html;
    Edit(const char *op_, const char *a_, const char *b_ = nullptr, const char *c_ = nullptr,
         const char *html_ = nullptr)
        : op(op_), a(a_), b(b_), c(c_), html(html_)
    {
    }
};
struct Script {
    const char *name;
    const char *body;
    std::vector<Edit> edits;
};

enum class Budget { None, TickStep };
// Behind: the finished page. Ahead: undone from "top" on. Inside: undone
// from "e" on, so the walks stand between the children of e's parent,
// entered and not yet left (as while a script waits for layout during load).
enum class Where { Behind, Ahead, Inside };

class PendingEditsPage : public PageRenderTest {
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
        InteractionStandIns_Install();
    }
    void TearDown() override
    {
        Close();
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }
    void Close()
    {
        TestHost_SetTickStep(0);
        frame_ = nullptr;
        if (live_)
            PageRender_Close(live_.get());
        live_.reset();
    }
    static PageRenderOptions Options400()
    {
        PageRenderOptions o;
        o.width = 400;
        o.height = 300;
        return o;
    }
    std::string Write(const std::string &body)
    {
        std::string path = TestHost_TempDir() + "/edits" + std::to_string(pages_++) + ".html";
        std::ofstream(path, std::ios::binary) << kHead << body << kTail;
        return PageRender_Url(path);
    }
    void Load(const std::string &body)
    {
        Close();
        live_ = std::make_unique<PageRender>();
        ASSERT_TRUE(PageRender_Load(live_.get(), Write(body), Options400())) << live_->error;
        frame_ = PageRender_Frame(live_.get());
        ASSERT_TRUE(PageEdits_AtRest(frame_));
    }
    PageDocument *Doc() { return frame_->documents.current; }
    DocumentTree *Tree() { return &Doc()->tree; }
    DocumentViewer *Viewer() { return Viewer_OfFrame(frame_); }
    LayoutView *View() { return &frame_->viewport.layout; }
    void *El(const char *id)
    {
        if (!id || !*id)
            return nullptr;
        if (std::string(id) == "body")
            return Document_BodyElement(Tree());
        void *e = InteractionStandIns_ElementById(Tree(), id);
        EXPECT_NE(nullptr, e) << id;
        return e;
    }
    void *Parent(void *node) { return node ? Node_Parent(Tree(), node) : nullptr; }
    // The body's content as the serialiser writes it.
    std::string Serialized()
    {
        HandleString out = nullptr;
        void *body = Document_BodyElement(Tree());
        EXPECT_EQ(0, Markup_SerializeHtml(Tree(), body, 0, &out));
        std::string s = out ? std::string((const char *)Heap_Lock(out)) : "";
        if (out) {
            Heap_Unlock(out);
            Heap_FreeHandleAndBlock(out);
        }
        return s;
    }
    std::string LiveDump()
    {
        EXPECT_TRUE(PageEdits_Settle(frame_, 1000000));
        EXPECT_EQ("", BoxTree_CheckLinks(View()));
        return ViewerBoxDump(View(), Tree());
    }
    // What the layout's heap holds: its blocks, and the root element box's
    // geometry height and overflow record.
    struct LayoutFigures {
        int32_t blocks = 0;
        int32_t view_height = 0;
        int32_t root_height = 0;         // the root's geometry height, -1 open
        int32_t root_bottom = 0;         // the root box's bottom edge
        bool root_overflow = false;      // the root box has an overflow record
        int32_t overflow[OVERFLOW_SIDES] = {};
    };
    static LayoutFigures Figures(LayoutView *view)
    {
        LayoutFigures f;
        f.blocks = Layout_Heap(view)->block_count;
        f.view_height = view->viewport ? view->viewport->view_height : -1;
        RecordNode *root = Layout_Tree(view)->root_record;
        LayoutNode *node = root ? Box_NodeOf(root->record.box) : nullptr;
        if (!node || Box_Kind(node) != BOX_KIND_ELEMENT)
            return f;
        auto *box = (LayoutElementBox *)node;
        f.root_height = Box_Geometry(view, box)->height;
        f.root_bottom = box->box.y + box->box.extent_height;
        f.root_overflow = box->overflow != nullptr;
        Box_Overflow(box->overflow, f.overflow);
        return f;
    }
    std::string FreshDump(const std::string &body, LayoutFigures *figures = nullptr)
    {
        PageRender fresh;
        EXPECT_TRUE(PageRender_Load(&fresh, Write(body), Options400())) << fresh.error;
        DocumentFrame *f = PageRender_Frame(&fresh);
        std::string dump = f ? ViewerBoxDump(&f->viewport.layout, &f->documents.current->tree) : "";
        if (f && figures)
            *figures = Figures(&f->viewport.layout);
        PageRender_Close(&fresh);
        return dump;
    }
    // The live page, drained and laid out, against its serialised markup
    // loaded afresh: the same boxes, and as many blocks in the layout's heap.
    //
    // One block may differ, and only this way: a restyle of the root (after
    // a sheet left or came back) gives its geometry the view's height, while
    // the first styling leaves it open. The root box is then laid out again
    // from the view's height down to its content's, and its size end keeps
    // the height it gave up as bottom overflow, so it holds an overflow
    // record reaching exactly the view's bottom (where the canvas reaches
    // anyway), which the static load never makes.
    void ExpectStatic(const std::string &note)
    {
        std::string live = LiveDump();
        LayoutFigures lf = Figures(View());
        std::string body = Serialized();
        Close();
        LayoutFigures ff;
        EXPECT_EQ(FreshDump(body, &ff), live) << note << "\nbody: " << body;
        int32_t restyled_root = 0;
        if (lf.root_overflow && !ff.root_overflow && lf.root_height == lf.view_height && ff.root_height == -1) {
            restyled_root = 1;
            int32_t to_view_bottom[OVERFLOW_SIDES] = {};
            to_view_bottom[OVERFLOW_BOTTOM] = lf.view_height - lf.root_bottom;
            for (int side = 0; side < OVERFLOW_SIDES; side++)
                EXPECT_EQ(to_view_bottom[side], lf.overflow[side]) << note << ", side " << side;
        }
        EXPECT_EQ(ff.blocks + restyled_root, lf.blocks) << note << "\nbody: " << body;
    }
    // Requests one edit as a script would, retrying while the viewer is busy.
    int32_t Apply(const Edit &e)
    {
        EXPECT_TRUE(PageEdits_Drain(frame_));
        PageDocument *pd = Doc();
        std::string op = e.op;
        if (op == "move")
            return PageDoc_InsertBefore(pd, El(e.a), El(e.b), El(e.c), El(e.c), nullptr);
        if (op == "remove")
            return PageDoc_RemoveChild(pd, Parent(El(e.a)), El(e.a), El(e.a), nullptr);
        if (op == "replace") {
            void *old_child = El(e.a);
            return PageDoc_ReplaceChild(pd, Parent(old_child), El(e.b), El(e.b), old_child, nullptr);
        }
        if (op == "fragment") {
            int32_t mode = e.a[0] - '0';
            return Fragment_Insert(pd, El(e.b), e.html, Str_Length(e.html), mode, 0, 0, nullptr);
        }
        if (op == "new")
            return NewElement(El(e.a), El(e.b), e.c, e.html);
        ADD_FAILURE() << "unknown op " << op;
        return -1;
    }
    // A new element made by the document, given its text, then inserted
    // under parent before reference.
    int32_t NewElement(void *parent, void *reference, const char *tag, const char *text)
    {
        PageDocument *pd = Doc();
        void *element = nullptr;
        int32_t r = PageDoc_CreateElement(pd, tag, Str_Length(tag), 0, &element);
        if (r != 0)
            return r;
        void *t = PageDoc_CreateTextNode(pd, text, Str_Length(text));
        if (!t)
            return -6;
        r = PageDoc_InsertBefore(pd, element, nullptr, t, t, nullptr);
        if (r != 0)
            return r;
        EXPECT_TRUE(PageEdits_Drain(frame_));
        return PageDoc_InsertBefore(pd, parent, reference, element, element, nullptr);
    }
    // Undoes the page from the element on, as the builder's roll-back does
    // before it frees nodes: the element and everything after it are ahead
    // of the presented point.
    void RollBackTo(const char *id)
    {
        // The position just before it: its previous sibling left, or its parent entered.
        void *e = El(id);
        void *previous = NodeHeap_PrevSibling(&Tree()->heap, e);
        void *at = previous ? previous : Parent(e);
        uint32_t direction = previous ? 0 : 1;
        ASSERT_EQ(0, Viewer_TreeTruncated(Viewer(), TRUNCATE_KEEP_BEGUN, at, direction));
        EXPECT_EQ(at, Viewer()->main_state.box_cursor.node);
        EXPECT_EQ(nullptr, ((ElementNode *)e)->layout);
    }
    void Run(const Script &s, Budget budget, Where where)
    {
        std::string note = std::string(s.name) + (budget == Budget::None ? ", no budget" : ", tick step") +
                           (where == Where::Behind ? ", behind" : where == Where::Ahead ? ", ahead" : ", inside");
        SCOPED_TRACE(note);
        Load(s.body);
        if (HasFatalFailure())
            return;
        if (where != Where::Behind) {
            RollBackTo(where == Where::Ahead ? "top" : "e");
            if (HasFatalFailure())
                return;
        }
        if (budget == Budget::None) {
            Viewer()->slice_budget = -1;
        } else {
            // Every read of the clock moves it on past the step's budget.
            TestHost_SetTickStep((uint32_t)Viewer()->slice_budget + 1);
        }
        for (const Edit &e : s.edits)
            ASSERT_EQ(0, Apply(e)) << e.op << " " << (e.a ? e.a : "") << " " << (e.b ? e.b : "");
        ExpectStatic(note);
    }
};

// Each page starts with an element "top", from which the ahead runs undo it.
const char kBlocks[] = "<div id=top><div id=d><span id=a>aa</span><span id=b>bb</span><p id=p>pp</p></div>"
                       "<div id=e><span id=x>xx</span>ee</div></div>";
const char kTarget[] = "<div id=top><div id=d><div id=t><span id=x>xx</span>tt</div><span id=y>yy</span></div></div>";

const std::vector<Script> &Corpus()
{
    static const std::vector<Script> corpus = {
        {"an inline element moved before its sibling", kBlocks, {{"move", "d", "a", "b"}}},
        {"a block moved into another block", kBlocks, {{"move", "e", "x", "p"}}},
        {"a new element before a block", kBlocks, {{"new", "d", "p", "em", "new"}}},
        {"a new element appended", kBlocks, {{"new", "e", nullptr, "b", "end"}}},
        {"a block removed", kBlocks, {{"remove", "p"}}},
        {"an inline element removed, then a block", kBlocks, {{"remove", "a"}, {"remove", "e"}}},
        {"a block replaced by an inline element", kBlocks, {{"replace", "p", "x"}}},
        {"fragment mode 0 replaces the content", kTarget, {{"fragment", "0", "t", nullptr, "<b id=n>nn</b>"}}},
        {"fragment mode 1 replaces the target", kTarget, {{"fragment", "1", "t", nullptr, "<b id=n>nn</b>"}}},
        {"fragment mode 2 goes before", kTarget, {{"fragment", "2", "t", nullptr, "<b id=n>nn</b>"}}},
        {"fragment mode 3 goes first inside", kTarget, {{"fragment", "3", "t", nullptr, "<b id=n>nn</b>"}}},
        {"fragment mode 4 goes last inside", kTarget, {{"fragment", "4", "t", nullptr, "<div id=n>nn</div>"}}},
        {"fragment mode 5 goes after", kTarget, {{"fragment", "5", "t", nullptr, "<div id=n>nn</div>"}}},
        {"an empty fragment in mode 0 empties the target", kTarget, {{"fragment", "0", "t", nullptr, ""}}},
        {"appending to a form", "<div id=top><form id=f><span id=i>ii</span></form><p id=q>after</p></div>",
         {{"new", "f", nullptr, "span", "inside"}, {"fragment", "4", "f", nullptr, "<b id=n2>more</b>"}}},
        {"a style element moved within the body",
         "<div id=top><style id=s>.c{color:#00f}</style><div id=d class=c>dd</div><div id=e>ee</div></div>",
         {{"move", "e", nullptr, "s"}}},
        {"list items removed",
         "<div id=top><ol id=o><li id=l1>one</li><li id=l2>two</li><li id=l3>three</li><li id=l4>four</li></ol></div>",
         {{"remove", "l1"}, {"remove", "l3"}}},
        {"a list item moved to the front",
         "<div id=top><ol id=o start=5><li id=l1>one</li><li id=l2>two</li><li id=l3>three</li></ol></div>",
         {{"move", "o", "l1", "l3"}}},
        {"table rows and cells",
         "<div id=top><table id=tb><tbody id=g><tr id=r1><td id=c1>a</td><td id=c2>b</td></tr>"
         "<tr id=r2><td id=c3>c</td></tr></tbody></table></div>",
         {{"move", "r2", "c3", "c2"}, {"remove", "r1"}}},
        {"floats and positioned boxes",
         "<div id=top><div id=d><span id=f style=\"float:left\">ff</span><span id=a>aa</span>"
         "<div id=p style=\"position:absolute;left:5px\">pp</div></div></div>",
         {{"remove", "f"}, {"fragment", "2", "a", nullptr, "<span id=g style=\"float:right\">gg</span>"},
          {"move", "d", "a", "p"}}},
    };
    return corpus;
}

TEST_F(PendingEditsPage, EditScriptsEqualTheStaticLoad)
{
    for (const Script &s : Corpus())
        for (Budget b : {Budget::None, Budget::TickStep})
            for (Where w : {Where::Behind, Where::Ahead})
                Run(s, b, w);
}

// Edits while the walks stand inside an element (top), its first children
// presented and the rest not: appending to it, or inserting ahead of the
// presented point, must leave the children already presented as they are
// (built once), whatever the edit's kind.
TEST_F(PendingEditsPage, EditsInsideAnElementTheWalksHaveEntered)
{
    const char page[] = "<div id=top><div id=d><span id=a>aa</span><p id=p>pp</p></div>"
                        "<div id=e>ee</div><div id=f><span id=x>xx</span></div></div>";
    const std::vector<Script> cases = {
        {"a new element appended to it", page, {{"new", "top", nullptr, "div", "end"}}},
        {"a new inline element appended to it", page, {{"new", "top", nullptr, "b", "end"}}},
        {"a presented block moved to its end", page, {{"move", "top", nullptr, "d"}}},
        {"a presented inline element moved to its end", page, {{"move", "top", nullptr, "a"}}},
        {"a block ahead moved to its end", page, {{"move", "top", nullptr, "e"}}},
        {"fragment mode 4 into it", page, {{"fragment", "4", "top", nullptr, "<div id=n>nn</div>"}}},
        {"fragment mode 5 after its last child", page, {{"fragment", "5", "f", nullptr, "<div id=n>nn</div>"}}},
        {"a new element before a block ahead", page, {{"new", "top", "f", "p", "mid"}}},
        {"a new element appended to a block ahead", page, {{"new", "f", nullptr, "b", "end"}}},
        {"a new element appended to the body", page, {{"new", "body", nullptr, "div", "last"}}},
        {"a presented block removed, then one appended", page,
         {{"remove", "d"}, {"new", "top", nullptr, "div", "end"}}},
        {"a presented block's content replaced", page, {{"fragment", "0", "d", nullptr, "<p id=n>nn</p>"}}},
    };
    for (const Script &s : cases)
        for (Budget b : {Budget::None, Budget::TickStep})
            Run(s, b, Where::Inside);
}

// A roll-back alone undoes the page from the element on; the walks then
// present it again as it was.
TEST_F(PendingEditsPage, RollBackThenWalksAgainGivesThePage)
{
    Load(kBlocks);
    std::string whole = LiveDump();
    RollBackTo("e");
    EXPECT_EQ(nullptr, ((ElementNode *)El("x"))->layout);
    EXPECT_NE(nullptr, ((ElementNode *)El("d"))->layout);
    EXPECT_EQ(whole, LiveDump());
}

// A roll-back that restores document-wide flags undoes the page from the
// document's start: the root element's record and box go too, and the
// walks present the page again as it was, one root box, no block more,
// every link measured where it now stands.
TEST_F(PendingEditsPage, RollBackToTheStartGivesThePageAndItsLinks)
{
    std::string body = kBlocks;
    for (int i = 0; i < 12; i++)
        body += "<p>Paragraph " + std::to_string(i) + " with <a href=/p" + std::to_string(i) + ">a link</a>.</p>";
    Load(body);
    std::string whole = LiveDump();
    const int32_t blocks = Figures(View()).blocks;
    PageView *pv = &frame_->page_view;
    auto rects = [&] {
        std::vector<std::array<int32_t, 4>> r;
        for (FocusItem *item = FocusItems_First(pv); item; item = FocusItems_Next(pv, item))
            r.push_back({item->rect[0], item->rect[1], item->rect[2], item->rect[3]});
        return r;
    };
    const std::vector<std::array<int32_t, 4>> first = rects();
    ASSERT_EQ(12u, first.size());
    ASSERT_EQ(0, Viewer_TreeTruncated(Viewer(), 0, El("top"), 1));
    EXPECT_EQ(nullptr, ((ElementNode *)El("top"))->layout);
    EXPECT_EQ(whole, LiveDump());
    EXPECT_EQ(blocks, Figures(View()).blocks);
    const std::vector<std::array<int32_t, 4>> again = rects();
    EXPECT_EQ(first, again);
    PageView_UpdateFocusItems(pv);
    EXPECT_EQ(again, rects()) << "the rectangles the load kept are the ones measuring every link gives";
}

}  // namespace

// ---- The queue

namespace {

int32_t CountEntries(DocumentViewer *v) { return Viewer_PendingCount(v); }

bool IsEndForm(void *node) { return node && Node_IsElement(node) && Viewer_ElementId(node) == HTML_EL_END_FORM; }

}  // namespace

// A second edit while one is queued is told to wait (-2) and changes
// nothing; once the first is drained it is taken.
TEST_F(PendingEditsPage, SecondEditWhileQueuedWaits)
{
    Load(kBlocks);
    DocumentViewer *v = Viewer();
    ASSERT_EQ(0, Viewer_RemoveNodes(v, El("d"), El("p"), El("p"), nullptr));
    ASSERT_EQ(1, CountEntries(v));
    void *a = El("a"), *b = El("b"), *x = El("x");
    EXPECT_EQ(-2, PageDoc_InsertBefore(Doc(), El("d"), a, b, b, nullptr));
    EXPECT_EQ(-2, PageDoc_RemoveChild(Doc(), El("e"), x, x, nullptr));
    EXPECT_EQ(-2, PageDoc_ReplaceChild(Doc(), El("d"), x, x, a, nullptr));
    EXPECT_EQ(-2, Viewer_PlaceNodes(v, a, PLACE_AFTER, x, x, nullptr));
    EXPECT_EQ(1, CountEntries(v));
    EXPECT_EQ(b, Node_Next(Tree(), a));
    EXPECT_EQ(El("e"), Parent(x));
    // Scripts touching the queued edit's nodes wait for it too.
    EXPECT_EQ(1, PageDoc_NodePending(Doc(), El("p")));
    EXPECT_EQ(1, PageDoc_NodePending(Doc(), El("d")));
    EXPECT_EQ(0, PageDoc_NodePending(Doc(), x));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    EXPECT_EQ(0, PageDoc_NodePending(Doc(), El("d")));
    EXPECT_EQ(0, PageDoc_InsertBefore(Doc(), El("d"), a, b, b, nullptr));
    ExpectStatic("the second edit, taken after the first");
}

// Appending to a FORM, by an insertion without reference or by placement
// mode 4, lands before the form's end marker.
TEST_F(PendingEditsPage, AppendingToAFormGoesBeforeItsEnd)
{
    Load("<div id=top><form id=f><span id=i>ii</span></form><span id=m>mm</span><span id=k>kk</span></div>");
    DocumentViewer *v = Viewer();
    void *m = El("m");
    ASSERT_EQ(0, PageDoc_InsertBefore(Doc(), El("f"), nullptr, m, m, nullptr));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    EXPECT_TRUE(IsEndForm(Node_Next(Tree(), m)));
    void *k = El("k");
    ASSERT_EQ(0, Viewer_PlaceNodes(v, El("f"), PLACE_AT_END, k, k, nullptr));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    EXPECT_EQ(k, Node_Next(Tree(), m));
    EXPECT_TRUE(IsEndForm(Node_Next(Tree(), k)));
    ExpectStatic("appended to the form");
}

// Two unstarted rebuild requests of one element merge: one entry, the
// display-suppressing rule added once; drained, the page is as before.
TEST_F(PendingEditsPage, RebuildRequestsMerge)
{
    Load(kBlocks);
    std::string whole = LiveDump();
    DocumentViewer *v = Viewer();
    CssParser *parser = PageView_StyleParser(&frame_->page_view);
    int32_t rules = parser->store.heap.block_count;
    ASSERT_EQ(0, frame_->page_view.run_active) << "the page was made";
    ASSERT_EQ(0, Viewer_RequestRebuild(v, El("d"), REBUILD_RESET_STYLE));
    EXPECT_EQ(1, frame_->page_view.run_active) << "the frame steps its page making again";
    int32_t with_rule = parser->store.heap.block_count;
    EXPECT_LT(rules, with_rule);
    EXPECT_NE(0u, frame_->page_view.flags & VIEW_NO_LAYOUT);
    ASSERT_EQ(0, Viewer_RequestRebuild(v, El("d"), REBUILD_RESET_STYLE));
    ASSERT_EQ(0, Viewer_RequestRebuild(v, El("d"), REBUILD_APPLY_SETTINGS));
    EXPECT_EQ(with_rule, parser->store.heap.block_count);
    EXPECT_EQ(1, CountEntries(v));
    // Another element gets its own entry; a request for d after it does not merge past it.
    ASSERT_EQ(0, Viewer_RequestRebuild(v, El("e"), 0));
    EXPECT_EQ(2, CountEntries(v));
    // Rebuild requests do not make scripts wait, but the layout queries do.
    EXPECT_EQ(0, PageDoc_NodePending(Doc(), El("a")));
    EXPECT_EQ(1, PageDoc_NodePendingLayout(Doc(), El("a")));
    EXPECT_EQ(whole, LiveDump());
}

// Placement mode 4 goes before the target's trailing children that are
// still being built (at or above the document's build mark).
TEST_F(PendingEditsPage, PlaceAtEndGoesBeforeChildrenStillBuilt)
{
    Load("<div id=top><div id=d><span id=a>aa</span><span id=b>bb</span></div><span id=n>nn</span></div>");
    DocumentTree *tree = Tree();
    void *b = El("b"), *n = El("n");
    int32_t saved = tree->mark;
    tree->mark = ((NodeRecord *)b)->source_position;   // b counts as still being built
    ASSERT_EQ(0, Viewer_PlaceNodes(Viewer(), El("d"), PLACE_AT_END, n, n, nullptr));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    tree->mark = saved;
    EXPECT_EQ(b, Node_Next(tree, n));
    ExpectStatic("placed before the child still being built");
}

// A rebuild of an element ahead of the presented point is presented by the
// main walks: the secondary state never becomes current.
TEST_F(PendingEditsPage, RebuildAheadOfThePresentedPointUsesTheMainWalks)
{
    Load(kBlocks);
    std::string whole = LiveDump();
    RollBackTo("top");
    DocumentViewer *v = Viewer();
    ASSERT_EQ(0, Viewer_RequestRebuild(v, El("e"), 0));
    TestHost_SetTickStep((uint32_t)v->slice_budget + 1);
    for (int i = 0; i < 100000 && !PageEdits_AtRest(frame_); i++) {
        ASSERT_NE(&v->secondary_state, v->current);
        (void)PageMaker_Step(&v->run);
        ASSERT_NE(&v->secondary_state, v->current);
    }
    TestHost_SetTickStep(0);
    EXPECT_EQ(whole, LiveDump());
}

// A roll-back into the range the secondary state is presenting cancels
// it; the main walks start again from the range's first node or earlier.
TEST_F(PendingEditsPage, RollBackInsideTheInsertWalkCancelsIt)
{
    Load(kBlocks);
    DocumentViewer *v = Viewer();
    TestHost_SetTickStep((uint32_t)v->slice_budget + 1);
    const char html[] = "<b id=n1>one</b><b id=n2>two</b><b id=n3>three</b>";
    ASSERT_EQ(0, Fragment_Insert(Doc(), El("e"), html, Str_Length(html), FRAGMENT_AFTER_BEGIN, 0, 0, nullptr));
    for (int i = 0; i < 100000 && v->current != &v->secondary_state; i++) {
        if (Doc()->flags & PD_FRAGMENT)
            (void)PageDoc_Step(Doc(), nullptr);
        (void)PageMaker_Step(&v->run);
    }
    ASSERT_EQ(&v->secondary_state, v->current);
    void *first = v->secondary_state.first_inserted;
    ASSERT_EQ(El("n1"), first);
    ASSERT_EQ(0, Viewer_TreeTruncated(v, TRUNCATE_KEEP_BEGUN, El("n2"), 1));
    EXPECT_EQ(&v->main_state, v->current);
    EXPECT_EQ(nullptr, v->secondary_state.end_node);
    const ViewerCursor &box = v->main_state.box_cursor;
    EXPECT_NE(1, NodeHeap_ComparePosition(&Tree()->heap, box.node, box.direction, first, 1))
        << "the box cursor stands after the range's first node";
    TestHost_SetTickStep(0);
    ExpectStatic("the walks presented the range again");
}

// A failed viewer answers -6 to every hook and the tree stays as it was.
TEST_F(PendingEditsPage, FailedViewerRefusesEveryEdit)
{
    Load(kBlocks);
    DocumentViewer *v = Viewer();
    v->flags |= VIEWER_FAILED;
    void *a = El("a"), *b = El("b"), *x = El("x");
    EXPECT_EQ(-6, PageDoc_InsertBefore(Doc(), El("d"), a, b, b, nullptr));
    EXPECT_EQ(-6, PageDoc_RemoveChild(Doc(), El("d"), a, a, nullptr));
    EXPECT_EQ(-6, PageDoc_ReplaceChild(Doc(), El("d"), x, x, a, nullptr));
    EXPECT_EQ(-6, Viewer_PlaceNodes(v, a, PLACE_AFTER, x, x, nullptr));
    EXPECT_EQ(-6, Viewer_FragmentParsed(v, a, PLACE_AFTER, nullptr, nullptr, nullptr));
    EXPECT_EQ(-6, Viewer_RequestRebuild(v, a, 0));
    EXPECT_EQ(-6, Viewer_TreeTruncated(v, 0, a, 1));
    EXPECT_EQ(0, CountEntries(v));
    EXPECT_EQ(b, Node_Next(Tree(), a));
    EXPECT_EQ(El("e"), Parent(x));
    v->flags &= ~VIEWER_FAILED;
}

// The document's own refusals pass through unchanged.
TEST_F(PendingEditsPage, DocumentRefusalsPassThrough)
{
    Load(kBlocks);
    void *d = El("d"), *a = El("a"), *x = El("x");
    EXPECT_EQ(-8, PageDoc_InsertBefore(Doc(), a, nullptr, d, d, nullptr)) << "an ancestor under its descendant";
    EXPECT_EQ(-8, PageDoc_InsertBefore(Doc(), d, x, a, a, nullptr)) << "a reference that is not a child";
    EXPECT_EQ(-8, PageDoc_RemoveChild(Doc(), d, x, x, nullptr)) << "not a child of the parent";
    EXPECT_EQ(0, CountEntries(Viewer()));
}

// When a node's presentation is not ready for layout queries.
TEST_F(PendingEditsPage, NodeNotReadyRules)
{
    Load("<div id=top><div id=d><span id=a>aa</span></div><div id=e><span id=x>xx</span></div>"
         "<script id=s></script></div>");
    DocumentViewer *v = Viewer();
    void *html = Document_HtmlElement(Tree());
    void *head = Document_HeadElement(Tree());
    void *body = Document_BodyElement(Tree());
    struct Row {
        const char *name;
        void *node;
        int expected;
    };
    // The finished page: everything shown is ready.
    for (const Row &r : std::vector<Row>{{"html", html, 0}, {"head", head, 0}, {"body", body, 0},
                                         {"a shown element", El("a"), 0}, {"a script", El("s"), 0}})
        EXPECT_EQ(r.expected, Viewer_IsNodeNotReady(v, r.node)) << "finished: " << r.name;
    // Rolled back before e while the page still loads: e and what follows
    // are not shown yet.
    RollBackTo("e");
    frame_->state_flags &= ~FRAME_LOAD_END_DONE;
    for (const Row &r : std::vector<Row>{{"an element before the point", El("a"), 0},
                                         {"an element after the point", El("x"), 1},
                                         {"its parent", El("e"), 1},
                                         {"a script after the point", El("s"), 1},
                                         {"the body", body, 0},
                                         {"the html element", html, 0}})
        EXPECT_EQ(r.expected, Viewer_IsNodeNotReady(v, r.node)) << "rolled back: " << r.name;
    frame_->state_flags |= FRAME_LOAD_END_DONE;
    // A queued edit's nodes are not ready; nodes outside the document are.
    ASSERT_TRUE(PageEdits_Settle(frame_, 100000));
    ASSERT_EQ(0, Viewer_RemoveNodes(v, El("d"), El("a"), El("a"), nullptr));
    EXPECT_EQ(1, Viewer_IsNodeNotReady(v, El("a")));
    EXPECT_EQ(1, Viewer_IsNodeNotReady(v, El("d")));
    EXPECT_EQ(0, Viewer_IsNodeNotReady(v, El("x")));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    void *made = nullptr;
    ASSERT_EQ(0, PageDoc_CreateElement(Doc(), "div", 3, 0, &made));
    EXPECT_EQ(0, Viewer_IsNodeNotReady(v, made));
}

// ---- Teardown and the page-wide lists

namespace {

// The elements of the sheets on a list of the page view, in list order.
std::vector<void *> SheetElements(DocumentViewer *v, void *list)
{
    std::vector<void *> out;
    PageView *view = v->page_view;
    for (void *n = PageList_First(view, list); n; n = PageList_Next(view, n))
        out.push_back(Viewer_SheetElement(v, ((PendingSheet *)n)->id));
    return out;
}

}  // namespace

// A STYLE moved within the document keeps its sheet on the inside list, in
// document order; one taken out of the document goes to the outside list.
TEST_F(PendingEditsPage, MovedStyleSheetsFollowTheirElements)
{
    Load("<div id=top><style id=s1>.a{color:#f00}</style><div id=d>dd</div><style id=s2>.b{color:#0f0}</style>"
         "<div id=e>ee</div></div>");
    DocumentViewer *v = Viewer();
    PageView *view = v->page_view;
    void *s1 = El("s1"), *s2 = El("s2");
    // The head's own STYLE comes first.
    std::vector<void *> inside = SheetElements(v, view->pending_inside);
    ASSERT_EQ(3u, inside.size());
    EXPECT_EQ(s1, inside[1]);
    EXPECT_EQ(s2, inside[2]);
    ASSERT_EQ(0, PageDoc_InsertBefore(Doc(), El("top"), s1, s2, s2, nullptr));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    inside = SheetElements(v, view->pending_inside);
    ASSERT_EQ(3u, inside.size());
    EXPECT_EQ(s2, inside[1]);
    EXPECT_EQ(s1, inside[2]);
    ASSERT_EQ(0, PageDoc_RemoveChild(Doc(), El("top"), s1, s1, nullptr));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    inside = SheetElements(v, view->pending_inside);
    EXPECT_EQ(2u, inside.size());
    EXPECT_EQ(std::vector<void *>{s1}, SheetElements(v, view->pending_outside));
}

// Removing items of an OL renumbers the items up to the presented point;
// the items after it are numbered when the walks reach them.
TEST_F(PendingEditsPage, RemovedListItemsRenumberUpToThePresentedPoint)
{
    Load("<div id=top><ol id=o><li id=l1>one</li><li id=l2>two</li><li id=l3>three</li><li id=l4>four</li>"
         "</ol></div>");
    auto ordinal = [&](const char *id) -> int32_t {
        RecordNode *r = (RecordNode *)((ElementNode *)El(id))->layout;
        if (!r)
            return -1;
        auto *box = (LayoutElementBox *)Box_OfRecord(View(), &r->node);
        LayoutMarkerItem *marker = box ? ListMarker_ItemOf(View(), box) : nullptr;
        return marker ? marker->ordinal : -1;
    };
    EXPECT_EQ(2, ordinal("l2"));
    RollBackTo("l4");
    frame_->state_flags &= ~FRAME_LOAD_END_DONE;
    DocumentViewer *v = Viewer();
    ASSERT_EQ(0, Viewer_RemoveNodes(v, El("o"), El("l1"), El("l1"), nullptr));
    // Drained alone, without the walks going on.
    ASSERT_EQ(0, Viewer_DrainPending(v));
    EXPECT_EQ(1, ordinal("l2"));
    EXPECT_EQ(2, ordinal("l3"));
    EXPECT_EQ(-1, ordinal("l4")) << "not presented yet";
    frame_->state_flags |= FRAME_LOAD_END_DONE;
    ExpectStatic("the walks numbered the rest");
}

// Removing the top frameset: the document is no longer a frameset document.
TEST_F(PendingEditsPage, RemovedTopFramesetEndsTheFramesetDocument)
{
    Close();
    std::string path = TestHost_TempDir() + "/frames.html";
    std::ofstream(path, std::ios::binary) << "<!DOCTYPE html><html><head></head><frameset id=fs rows=\"*\">"
                                             "<frame id=f1></frameset></html>";
    live_ = std::make_unique<PageRender>();
    ASSERT_TRUE(PageRender_Load(live_.get(), PageRender_Url(path), Options400())) << live_->error;
    frame_ = PageRender_Frame(live_.get());
    DocumentViewer *v = Viewer();
    ASSERT_NE(0u, v->flags & VIEWER_FRAMESET);
    void *fs = El("fs");
    ASSERT_EQ(0, PageDoc_RemoveChild(Doc(), Parent(fs), fs, fs, nullptr));
    ASSERT_TRUE(PageEdits_Drain(frame_));
    EXPECT_EQ(0u, v->flags & VIEWER_FRAMESET);
}

// ---- Memory

// With each allocation of a hook failing in turn, the hook answers -6 and
// queues nothing, or queues its edit; the presentation stays as it was and
// the heap's checks hold.
TEST_F(PendingEditsPage, HooksUnderFailingAllocations)
{
    Load(kBlocks);
    std::string before = ViewerBoxDump(View(), Tree());
    DocumentViewer *v = Viewer();
    void *a = El("a"), *b = El("b"), *d = El("d"), *p = El("p"), *x = El("x");
    struct Hook {
        const char *name;
        std::function<int32_t()> call;
    };
    std::vector<Hook> hooks = {
        {"insert", [&] { return Viewer_InsertNodes(v, d, a, b, b, nullptr); }},
        {"remove", [&] { return Viewer_RemoveNodes(v, d, p, p, nullptr); }},
        {"replace", [&] { return Viewer_ReplaceNodes(v, d, x, x, p, nullptr); }},
        {"place", [&] { return Viewer_PlaceNodes(v, a, PLACE_BEFORE, x, x, nullptr); }},
        {"rebuild", [&] { return Viewer_RequestRebuild(v, d, REBUILD_RESET_STYLE); }},
    };
    for (const Hook &h : hooks) {
        int failed = 0;
        FailEachAllocation([&] {
            int32_t r = h.call();
            EXPECT_TRUE(r == 0 || r == -6) << h.name << " " << r;
            EXPECT_EQ(r == 0 ? 1 : 0, CountEntries(v)) << h.name;
            failed += r == -6;
            Viewer_DropPending(v);
        });
        EXPECT_EQ(1, Heap_Check()) << h.name;
        EXPECT_EQ(before, ViewerBoxDump(View(), Tree())) << h.name;
        if (std::string(h.name) == "rebuild")
            EXPECT_GT(failed, 0) << "the suppression rule never ran short of memory";
    }
}
