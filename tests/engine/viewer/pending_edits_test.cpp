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
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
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
};
struct Script {
    const char *name;
    const char *body;
    std::vector<Edit> edits;
};

enum class Budget { None, TickStep };
enum class Where { Behind, Ahead };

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
    std::string FreshDump(const std::string &body)
    {
        PageRender fresh;
        EXPECT_TRUE(PageRender_Load(&fresh, Write(body), Options400())) << fresh.error;
        DocumentFrame *f = PageRender_Frame(&fresh);
        std::string dump = f ? ViewerBoxDump(&f->viewport.layout, &f->documents.current->tree) : "";
        PageRender_Close(&fresh);
        return dump;
    }
    // The live page, drained and laid out, against its serialised markup loaded afresh.
    void ExpectStatic(const std::string &note)
    {
        std::string live = LiveDump();
        std::string body = Serialized();
        Close();
        EXPECT_EQ(FreshDump(body), live) << note << "\nbody: " << body;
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
                           (where == Where::Behind ? ", behind" : ", ahead");
        SCOPED_TRACE(note);
        Load(s.body);
        if (HasFatalFailure())
            return;
        if (where == Where::Ahead) {
            RollBackTo("top");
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

}  // namespace
