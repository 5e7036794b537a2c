// link_elements_test.cpp: what the viewer attaches to links, images with
// maps, MAP, lists and labels of real pages loaded through a window: the
// visited state from a full visit table and the style it gives the
// link's content, the link and state-style records, shortcut keys in a
// Shift_JIS page with and without the -wap-accesskey option, tab indexes,
// the areas a MAP takes, list numbers, the label flag while a label is
// open, and a tap on a server-side map image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_settings.h"
#include "engine/core/visit_table.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/layout/list_markers.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/style/cascade.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/interaction_stand_ins.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/shell_quote.h"
#include "support/test_paths.h"

namespace {

// Visit records put in the window's table before the load, one of them
// the visited link's page.
constexpr int kVisits = 10000;

class LinkElementsTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        char dir[] = "/tmp/qv_links_XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        folder_ = dir;
    }
    void TearDown() override
    {
        PageRender_Close(&render_);
        if (handlers_)
            handlers_->options = saved_options_;
        ViewerElementActions = saved_rows_;
        CommandOutput("rm -rf " + ShellQuote(folder_));
        PageRenderTest::TearDown();
    }
    // Writes the page and loads it; visits: the URLs (relative to the
    // folder) put in the visit table; options: the HTML viewer's options.
    void Load(const std::string &html, const std::vector<std::string> &visits = {}, uint32_t options = 0,
              bool keep_options = false)
    {
        std::ofstream(folder_ + "/page.html") << html;
        PageRenderOptions o;
        o.settings = {{SET_VISIT_ENTRIES, 2 * kVisits}, {SET_VISIT_EXPIRY, -1}};
        o.prepare_window_display = [&](WindowDisplay *) {
            EngineContext *ctx = PageRender_Context(&render_);
            handlers_ = (ViewerHandlers *)ctx->viewer_handlers;
            saved_options_ = handlers_->options;
            if (!keep_options)
                handlers_->options = options;
            DateTime now = {};
            for (int i = 0; i < kVisits; i++) {
                std::string url = i < (int)visits.size() ? "file://" + folder_ + "/" + visits[(size_t)i]
                                                         : "http://filler" + std::to_string(i) + ".test/";
                Atom atom = Atom_Intern(url.data(), (int32_t)url.size(), 0);
                ASSERT_EQ(0, VisitTable_Insert(&ctx->visits, atom, nullptr, -1, &now, 1));
                Atom_AddRef(atom, -1);
            }
        };
        ASSERT_TRUE(PageRender_Load(&render_, "file://" + folder_ + "/page.html", o)) << render_.error;
        frame_ = PageRender_Frame(&render_);
    }
    DocumentTree *Tree() { return &frame_->documents.current->tree; }
    void *Element(const char *id) { return InteractionStandIns_ElementById(Tree(), id); }
    RecordNode *Record(const char *id) { return InteractionStandIns_RecordOf(Element(id)); }
    FocusItem *Item(const char *id)
    {
        RecordNode *r = Record(id);
        return r ? (FocusItem *)r->focus : nullptr;
    }
    PageView *View() { return &frame_->page_view; }
    // The colour the element's declared style gives it, or -1.
    int64_t Colour(const char *id)
    {
        RecordNode *r = Record(id);
        if (!r || !r->record.style.declared)
            return -1;
        StyleReader reader;
        Style_OpenContext(&reader, &r->record.style.declared, Layout_Tree(&frame_->viewport.layout)->style.style.store);
        const StyleEntry *e = Style_FindFinal(&reader, STYLE_ID_COLOR);
        return e ? (int64_t)e->color : -1;
    }
    std::string AtomText(intptr_t word)
    {
        auto atom = (Atom)word;
        return atom ? std::string(Atom_Text(atom), (size_t)Atom_Length(atom)) : "-";
    }

    PageRender render_;
    DocumentFrame *frame_ = nullptr;
    std::string folder_;
    ViewerHandlers *handlers_ = nullptr;
    uint32_t saved_options_ = 0;
    ElementActionTable saved_rows_ = ViewerElementActions;
};

// A link to a page of the 10,000 visits (its fragment aside) is visited:
// item flag FI_LINK_2, record bit 32, and its content takes the visited
// style; a link to another page is unvisited; an A without href is an
// item that is no stop, and :link rules leave it alone.
TEST_F(LinkElementsTest, VisitedStateReachesTheLinkAndItsContent)
{
    Load("<!doctype html><meta charset=utf-8><base target=main><style>"
         "a:visited span{color:#008000} a:link span{color:#ff0000} a:visited{color:#800080}"
         "a.h:hover{color:#000001} a.ha:active{color:#000002} a.ha:hover{color:#000003}</style><body>"
         "<a id=v href='seen.html#part' target=side><span id=vs>seen</span></a> "
         "<a id=u class=h href='fresh.html'><span id=us>fresh</span></a> "
         "<a id=w class=ha href='other.html'>other</a> <a id=n name=n><span id=ns>name</span></a> "
         "<span id=after>after</span>",
         {"seen.html"});
    ASSERT_GT(VisitTable_Count(&PageRender_Context(&render_)->visits), kVisits - 1);
    const struct {
        const char *id;
        uint32_t flags;          // of FI_FOCUSABLE | FI_LINKS
        uint16_t state;          // record bits 16 and 32
        const char *url, *target;
        int32_t events;          // the kind-6 record's mask
    } cases[] = {
        {"v", FI_FOCUSABLE | FI_LINK_2, 32, "seen.html#part", "side", STATE_MASK_FOCUS | STATE_MASK_BLUR},
        {"u", FI_FOCUSABLE | FI_LINK, 16, "fresh.html", "main",
         STATE_MASK_FOCUS | STATE_MASK_BLUR | STATE_MASK_MOUSEOVER | STATE_MASK_MOUSEOUT},
        {"w", FI_FOCUSABLE | FI_LINK, 16, "other.html", "main",
         STATE_MASK_FOCUS | STATE_MASK_BLUR | STATE_MASK_MOUSEOVER | STATE_MASK_MOUSEOUT | STATE_MASK_ACTIVATE},
        {"n", 0, 0, "-", "main", STATE_MASK_FOCUS | STATE_MASK_BLUR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        FocusItem *item = Item(c.id);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.flags, item->flags & (FI_FOCUSABLE | FI_LINKS));
        EXPECT_EQ(c.state, Record(c.id)->state & 48);
        NodeData *link = NodeData_Find(View(), item, 0, NODE_DATA_LINK);
        ASSERT_NE(nullptr, link);
        std::string url = AtomText(link->value);
        EXPECT_EQ(c.url, url == "-" ? url : url.substr(folder_.size() + 8));
        EXPECT_EQ(c.target, AtomText(link->value2));
        NodeData *pair = NodeData_Find(View(), item, 0, NODE_DATA_STATE_STYLE);
        ASSERT_NE(nullptr, pair);
        EXPECT_EQ(c.events, pair->key);
    }
    EXPECT_EQ(0x800080, Colour("v"));
    EXPECT_EQ(0x008000, Colour("vs"));
    EXPECT_EQ(0x0000ff, Colour("u"));   // the default link blue
    EXPECT_EQ(0xff0000, Colour("us"));
    EXPECT_EQ(-1, Colour("ns"));         // an A without href marks a place: no link
    EXPECT_EQ(-1, Colour("after"));      // the state ends with the link
}

// Shortcut keys in a Shift_JIS page: one letter between blanks gives it,
// two letters or a two-byte character none; -wap-accesskey none (with
// the option) gives 0 and the attribute is not read, a -wap-accesskey text
// gives its letter; without the option the attribute applies. Tab
// indexes are stored as written; only those above 0 are counted.
TEST_F(LinkElementsTest, ShortcutKeysAndTabIndexes)
{
    const std::string page =
        "<html><head><meta charset=Shift_JIS></head><body>"
        "<a id=k1 href=a accesskey=' a ' tabindex=-1>1</a> <a id=k2 href=b accesskey=ab tabindex=5>2</a> "
        "<a id=k3 href=c accesskey='\x82\xa0' tabindex=2>3</a> "
        "<a id=k4 href=d accesskey=z style='-wap-accesskey:none' tabindex=x>4</a> "
        "<a id=k5 href=e accesskey=z style='-wap-accesskey:\"q\"'>5</a> "
        "<label id=k6 accesskey=' L '>6</label>";
    const struct {
        const char *id;
        int32_t with_option, without_option, tab_index;
    } cases[] = {
        {"k1", 'a', 'a', -1}, {"k2", 0, 0, 5}, {"k3", 0, 0, 2}, {"k4", 0, 'z', 0}, {"k5", 'q', 'z', 0},
        {"k6", 'L', 'L', 0},
    };
    for (bool option : {true, false}) {
        SCOPED_TRACE(option ? "with the option" : "without the option");
        Load(page, {}, option ? VIEWER_OPT_ACCESSKEY : 0);
        EXPECT_EQ(CHARSET_SHIFT_JIS, Tree()->source_charset);
        for (const auto &c : cases) {
            FocusItem *item = Item(c.id);
            ASSERT_NE(nullptr, item) << c.id;
            EXPECT_EQ(option ? c.with_option : c.without_option, item->shortcut_key) << c.id;
            EXPECT_EQ(c.tab_index, item->tab_index) << c.id;
        }
        EXPECT_EQ(2, Viewer_OfFrame(frame_)->positive_tab_indexes);
        PageRender_Close(&render_);
        handlers_->options = saved_options_;
    }
}

// The areas of a map, in document order: its AREAs while no A in it has a
// shape or coordinates, else its A elements; a MAP named by its id alone.
TEST_F(LinkElementsTest, MapTakesItsAreasOrItsLinks)
{
    Load("<!doctype html><meta charset=utf-8><body>"
         "<map name=plain><area id=p1 coords='0,0,5,5' href=one><a id=pa href=x>x</a>"
         "<div><area id=p2 shape=circle coords='9,9,3' nohref></div></map>"
         "<map id=links><area id=l0 coords='0,0,1,1' href=zero><a id=l1 href=x>x</a>"
         "<p><a id=l2 coords='0,0,9,9' href=y>y</a></p></map>");
    auto areas = [&](const char *map_id) {
        std::vector<RecordNode *> out;
        ImageMapLink *link = nullptr;
        for (void *n = NodeHeap_Header(&View()->heap, View()->map_links)->first_child; n;
             n = NodeHeap_Header(&View()->heap, n)->next)
            if (((ImageMapLink *)n)->key == Record(map_id))
                link = (ImageMapLink *)n;
        EXPECT_NE(nullptr, link) << map_id;
        for (ImageMapArea *a = link ? ImageMap_FirstArea(View(), link) : nullptr; a; a = ImageMap_NextArea(View(), a))
            out.push_back(a->record);
        return out;
    };
    std::vector<RecordNode *> want = {Record("p1"), Record("p2")};
    EXPECT_EQ(want, areas("map"));
    want = {Record("l1"), Record("l2")};
    EXPECT_EQ(want, areas("links"));
}

// OL start=5 numbers 5, 6, 7; a value of 10 makes the next 11; a start
// without digits gives 1; an UL counts from 1.
TEST_F(LinkElementsTest, ListItemsAreNumbered)
{
    Load("<!doctype html><meta charset=utf-8><body>"
         "<ol start=5><li id=a1>a<li id=a2>b<li id=a3>c</ol>"
         "<ol><li id=b1>a<li id=b2 value=10>b<li id=b3>c</ol>"
         "<ol start=x><li id=c1>a</ol><ul><li id=d1>a<li id=d2>b</ul>");
    const struct {
        const char *id;
        int32_t ordinal;
    } cases[] = {{"a1", 5}, {"a2", 6}, {"a3", 7}, {"b1", 1}, {"b2", 10}, {"b3", 11}, {"c1", 1}, {"d1", 1}, {"d2", 2}};
    for (const auto &c : cases) {
        RecordNode *r = Record(c.id);
        LayoutNode *box = r ? Box_NodeOf(r->record.box) : nullptr;
        ASSERT_TRUE(box && Box_Kind(box) == BOX_KIND_ELEMENT) << c.id;
        LayoutMarkerItem *m = ListMarker_ItemOf(&frame_->viewport.layout, (LayoutElementBox *)box);
        ASSERT_NE(nullptr, m) << c.id;
        EXPECT_EQ(c.ordinal, m->ordinal) << c.id;
    }
}

// List depth counts the lists from the node itself up, and the DL
// elements on the way; an LI outside every list takes no number.
TEST_F(LinkElementsTest, ListDepthAndItemsOutsideLists)
{
    Load("<!doctype html><meta charset=utf-8><body><li id=lone>alone"
         "<ul id=u1><li id=i1>a<dl><dd><ol id=o2><li id=i2>b<menu id=m3><li id=i3>c</menu></ol></dl></ul>");
    const struct {
        const char *id;
        int32_t depth, definition_lists;
    } cases[] = {{"lone", 0, 0}, {"u1", 1, 0}, {"i1", 1, 0}, {"o2", 2, 1}, {"i2", 2, 1}, {"m3", 3, 1}, {"i3", 3, 1}};
    DocumentViewer *viewer = Viewer_OfFrame(frame_);
    for (const auto &c : cases) {
        int32_t dl = -1;
        EXPECT_EQ(c.depth, Viewer_ListDepth(viewer, Element(c.id), &dl)) << c.id;
        EXPECT_EQ(c.definition_lists, dl) << c.id;
    }
    EXPECT_EQ(Element("u1"), Viewer_FindListAncestor(viewer, Element("i1")));
    EXPECT_EQ(nullptr, Viewer_FindListAncestor(viewer, Element("lone")));
    RecordNode *lone = Record("lone");
    LayoutNode *box = lone ? Box_NodeOf(lone->record.box) : nullptr;
    ASSERT_TRUE(box && Box_Kind(box) == BOX_KIND_ELEMENT);
    LayoutMarkerItem *m = ListMarker_ItemOf(&frame_->viewport.layout, (LayoutElementBox *)box);
    EXPECT_TRUE(!m || m->ordinal == LIST_MARKER_DEFAULT_ORDINAL);
}

// What an element inside a label sees of the walk's label flag: set inside
// a label without "for" until its close, clear inside one with "for".
std::vector<std::string> gLabelFlags;
int record_label_flag(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    int32_t offset, length;
    std::string id = "?";
    if (Viewer_GetAttribute(v, node, HTML_AT_ID, &offset, &length)) {
        id = std::string(Document_LockText(v->run.tree) + offset, (size_t)length);
        Document_UnlockText(v->run.tree);
    }
    gLabelFlags.push_back(id + ((v->current->flags & VS_IN_LABEL) ? " in" : " out"));
    return Viewer_GenericOpen(v, parent, hint, node, style);
}

TEST_F(LinkElementsTest, LabelWithoutForKeepsTheFlagUntilItsClose)
{
    gLabelFlags.clear();
    ViewerElementActions.rows[HTML_EL_KBD].open = record_label_flag;
    Load("<!doctype html><meta charset=utf-8><body>"
         "<label id=bare>a <kbd id=i1>x</kbd><b><kbd id=i2>y</kbd></b></label><kbd id=o1>z</kbd>"
         "<label id=named for=t><kbd id=i3>x</kbd></label><kbd id=o2>z</kbd><input id=t>");
    EXPECT_EQ((std::vector<std::string>{"i1 in", "i2 in", "o1 out", "i3 out", "o2 out"}), gLabelFlags);
    for (const auto &c : {std::pair<const char *, const char *>{"bare", "-"}, {"named", "t"}}) {
        FocusItem *item = Item(c.first);
        ASSERT_NE(nullptr, item) << c.first;
        NodeData *label = NodeData_Find(View(), item, 0, NODE_DATA_LABEL);
        ASSERT_NE(nullptr, label) << c.first;
        EXPECT_EQ(c.second, AtomText(label->value)) << c.first;
    }
}

// A tap on a server-side map image inside a link loads the link with the
// point in image pixels; one on an image that uses a map, its area's link.
TEST(LinkElementsInput, IsMapAndUseMapFollowTheirLinks)
{
    char dir[] = "/tmp/qv_ismap_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string folder = dir;
    CommandOutput("cp " + ShellQuote(TestPaths_Data() + "/hit/map.png") + " " + ShellQuote(folder));
    std::ofstream(folder + "/page.html")
        << "<!doctype html><meta charset=utf-8><style>body{margin:0} img{display:block;border:0}</style><body>"
           "<a href='map.cgi'><img src=map.png ismap></a>"
           "<img src=map.png usemap='#m'><map name=m><area shape=rect coords='0,0,50,50' href=area.html></map>";
    std::ofstream(folder + "/script.txt") << "tap 7 9\ntap 10 130\n";
    int status = -1;
    std::vector<std::string> lines =
        CommandLines(TestPaths_Tools() + "/qvinput --size 240x320 " + ShellQuote(folder + "/page.html") + " " +
                         ShellQuote(folder + "/script.txt"),
                     &status);
    CommandOutput("rm -rf " + ShellQuote(folder));
    ASSERT_EQ(0, status) << ::testing::PrintToString(lines);
    std::vector<std::string> loads;
    for (const std::string &line : lines)
        if (line.rfind("load ", 0) == 0)
            loads.push_back(line.substr(line.rfind('/') + 1));
    EXPECT_EQ((std::vector<std::string>{"map.cgi?7,9 top", "area.html top"}), loads)
        << ::testing::PrintToString(lines);
}

}  // namespace
