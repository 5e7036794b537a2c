// element_actions_test.cpp: what elements become when the box walk opens
// and closes them: before BODY, frameset mode, elements whose row keeps
// text hidden or builds nothing, custom elements, generated content
// around the close action, and rows filled by later features.
#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/style/cascade.h"
#include "engine/style/style_list.h"
#include "support/box_dump.h"
#include "support/core_host.h"
#include "support/viewer_run.h"

namespace {

std::vector<std::string> gEvents;

int recording_meta(DocumentViewer *, void *) { gEvents.push_back("meta"); return 1; }
int recording_content(DocumentViewer *, void *node, int32_t pseudo)
{
    gEvents.push_back(std::string(pseudo == 8 ? "before " : "after ") + std::to_string(Viewer_ElementId(node)));
    return 1;
}
int recording_close(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node)
{
    gEvents.push_back("close " + std::to_string(Viewer_ElementId(node)));
    return Viewer_GenericClose(v, parent, hint, node);
}

int recording_open(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    gEvents.push_back("open " + std::to_string(Viewer_ElementId(node)));
    return Viewer_GenericOpen(v, parent, hint, node, style);
}

class ElementActionTest : public CoreTest {
protected:
    void SetUp() override
    {
        CoreTest::SetUp();
        gEvents.clear();
        rows_ = ViewerElementActions;
        Viewer_MetaHandler = recording_meta;
        Viewer_GenerateContent = recording_content;
    }
    void TearDown() override
    {
        Viewer_MetaHandler = Viewer_ApplyMeta;
        Viewer_GenerateContent = Viewer_MakeGeneratedContent;
        for (int32_t id : {HTML_EL_P, HTML_EL_FRAMESET, HTML_EL_FRAME, HTML_EL_TITLE})
            ViewerElementActions.rows[id] = rows_.rows[id];
        if (loaded_)
            ViewerRun_Free(&run_);
        CoreTest::TearDown();
    }
    void Load(const std::string &html, const std::string &sheet = "")
    {
        if (loaded_)
            ViewerRun_Free(&run_);
        run_.~ViewerRun();
        new (&run_) ViewerRun();
        loaded_ = true;
        ASSERT_TRUE(ViewerRun_Load(&run_, &ctx, html, {}, sheet)) << html;
    }
    RecordNode *Record(int32_t id, int nth = 0)
    {
        void *e = ViewerRun_Find(&run_, id, nth);
        EXPECT_NE(nullptr, e) << "element " << id;
        return e ? (RecordNode *)((ElementNode *)e)->layout : nullptr;
    }
    // The text of every text node with a text record, in document order.
    std::vector<std::string> ShownTexts()
    {
        std::vector<std::string> shown;
        DocumentTree *tree = &run_.document->tree;
        std::vector<void *> stack = {tree->heap.root};
        while (!stack.empty()) {
            void *n = stack.back();
            stack.pop_back();
            std::vector<void *> children;
            for (void *c = Node_FirstChild(tree, n); c; c = Node_Next(tree, c))
                children.push_back(c);
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
            if (Node_Type(n) != NODE_TEXT || !*Viewer_TextSlot(n))
                continue;
            auto *t = (TextNode *)n;
            const char *base = Document_LockText(tree);
            std::string text(base + t->offset, t->length);
            Document_UnlockText(tree);
            if (text.find_first_not_of(" \n") != std::string::npos)
                shown.push_back(text);
        }
        return shown;
    }
    ViewerRun run_;
    bool loaded_ = false;
    ElementActionTable rows_{};   // the rows before the test
};

using Texts = std::vector<std::string>;

TEST_F(ElementActionTest, BeforeBodyOnlyMetaIsProcessed)
{
    Load("<!doctype html><html><head><meta charset=utf-8><title>Title</title>"
         "<style>p{}</style></head><body><p>shown</p></body></html>");
    EXPECT_EQ(std::vector<std::string>{"meta"}, gEvents);
    EXPECT_EQ(nullptr, Record(HTML_EL_TITLE));
    EXPECT_EQ(nullptr, Record(HTML_EL_HEAD));
    EXPECT_EQ(nullptr, Record(HTML_EL_META));
    EXPECT_EQ(Texts{"shown"}, ShownTexts());
    ASSERT_NE(nullptr, Record(HTML_EL_P));
}

TEST_F(ElementActionTest, TextOutsideBodyGetsNoBoxes)
{
    // Text in the head, a comment and text after the body's end.
    Load("<!doctype html><html><head><title>T</title><script>var s;</script></head>"
         "<body><p>in</p></body></html>\n<!--c-->after");
    EXPECT_EQ("in", ShownTexts().at(0));
    // Whatever the builder did with the trailing text, nothing outside BODY shows.
    void *body = ViewerRun_Find(&run_, HTML_EL_BODY);
    DocumentTree *tree = &run_.document->tree;
    int outside = 0;
    for (void *n : {ViewerRun_Find(&run_, HTML_EL_TITLE), ViewerRun_Find(&run_, HTML_EL_SCRIPT)}) {
        void *t = Node_FirstChild(tree, n);
        ASSERT_NE(nullptr, t);
        EXPECT_EQ(nullptr, *Viewer_TextSlot(t));
        outside++;
    }
    EXPECT_EQ(2, outside);
    for (void *c = Node_Next(tree, body); c; c = Node_Next(tree, c))
        if (Node_Type(c) == NODE_TEXT)
            EXPECT_EQ(nullptr, *Viewer_TextSlot(c));
}

// Moves node before reference under its parent.
void MoveBefore(DocumentTree *tree, void *node, void *reference)
{
    NodeHeap_InsertBefore(&tree->heap, Node_Parent(tree, reference), reference, node);
}

TEST_F(ElementActionTest, FramesetModeNeedsTheFlagAndHeadsSibling)
{
    const char *frameset = "<html><head><title>F</title></head><frameset cols=\"50%,50%\"><frame src=a.html>"
                           "<noframes><p>no frames</p></noframes></frameset></html>";
    struct Case {
        const char *name;
        bool clear_flag, comment_between;
        bool frameset_mode;
    } cases[] = {
        {"frameset after head", false, false, true},
        {"tree without the frameset flag", true, false, false},
        {"comment between head and frameset", false, true, false},
    };
    for (int32_t id : {HTML_EL_FRAMESET, HTML_EL_FRAME, HTML_EL_TITLE})
        ViewerElementActions.rows[id].open = recording_open;
    for (const Case &c : cases) {
        gEvents.clear();
        ViewerRun run;
        ASSERT_TRUE(ViewerRun_LoadEdited(&run, &ctx, frameset, [&](PageDocument *pd) {
            DocumentTree *tree = &pd->tree;
            if (c.clear_flag)
                tree->flags &= ~TREE_FRAMESET;
            void *head = Document_HeadElement(tree);
            void *set = Node_Next(tree, head);
            ASSERT_NE(nullptr, set);
            // Content inside the frameset, as alternative content a builder
            // that keeps it would make.
            void *title = ViewerRun_Find(&run, HTML_EL_TITLE);
            ASSERT_NE(nullptr, title);
            void *inner = Node_CreateElement(tree, &((ElementNode *)title)->name, nullptr, -1, 0);
            ASSERT_NE(nullptr, inner);
            NodeHeap_InsertBefore(&tree->heap, set, nullptr, inner);
            ASSERT_NE(nullptr, Node_AppendText(tree, inner, "no frames", 9, 0, -1));
            if (c.comment_between)
                MoveBefore(tree, Node_AppendComment(tree, Document_HtmlElement(tree), "x", 1, -1), set);
        })) << c.name;
        EXPECT_EQ(c.frameset_mode, (run.viewer.flags & VIEWER_FRAMESET) != 0) << c.name;
        // In frameset mode only FRAMESET and FRAME are opened; else nothing is.
        std::vector<std::string> opened;
        if (c.frameset_mode)
            opened = {"open " + std::to_string(HTML_EL_FRAMESET), "open " + std::to_string(HTML_EL_FRAME)};
        EXPECT_EQ(opened, gEvents) << c.name;
        void *inner = ViewerRun_Find(&run, HTML_EL_TITLE, 1);
        ASSERT_NE(nullptr, inner);
        EXPECT_EQ(nullptr, ((ElementNode *)inner)->layout) << c.name;
        EXPECT_EQ(nullptr, *Viewer_TextSlot(Node_FirstChild(&run.document->tree, inner))) << c.name;
        ViewerRun_Free(&run);
    }
}

TEST_F(ElementActionTest, RowsThatBuildNothingOrHideText)
{
    loaded_ = true;
    // The builder drops an OPTION outside SELECT and text after a SCRIPT in
    // a SELECT; the edit makes both, as a script's DOM edits could.
    ASSERT_TRUE(ViewerRun_LoadEdited(&run_, &ctx,
                                     "<!doctype html><body><div><span>loose</span></div>"
                                     "<select><option>inside</option><script>x</script></select>"
                                     "<p>a<br>b</p><script>y</script>visible<x-custom>custom</x-custom></body>",
                                     [&](PageDocument *pd) {
                                         DocumentTree *tree = &pd->tree;
                                         auto *span = (ElementNode *)ViewerRun_Find(&run_, HTML_EL_SPAN);
                                         auto *option = (ElementNode *)ViewerRun_Find(&run_, HTML_EL_OPTION);
                                         ASSERT_TRUE(span && option);
                                         span->name = option->name;
                                         Node_AppendText(tree, ViewerRun_Find(&run_, HTML_EL_SELECT), "hidden", 6,
                                                         0, -1);
                                     }));
    // An option outside any SELECT gets no record; inside one it does.
    EXPECT_EQ(nullptr, Record(HTML_EL_OPTION, 0));
    EXPECT_NE(nullptr, Record(HTML_EL_OPTION, 1));
    // A BR gets its line-break box.
    RecordNode *br = Record(HTML_EL_BR);
    ASSERT_TRUE(br && br->record.box);
    EXPECT_EQ(BOX_KIND_LINE_BREAK, Box_Kind(Box_NodeOf(br->record.box)));
    // Text in a SELECT stays hidden after a SCRIPT inside it; a SCRIPT
    // elsewhere hides only its own text. The custom element is generic.
    EXPECT_EQ((Texts{"loose", "a", "b", "visible", "custom"}), ShownTexts());
    void *custom = nullptr;
    DocumentTree *tree = &run_.document->tree;
    for (void *c = Node_FirstChild(tree, ViewerRun_Find(&run_, HTML_EL_BODY)); c; c = Node_Next(tree, c))
        if (Node_IsElement(c) && Viewer_ElementId(c) == HTML_EL_UNKNOWN)
            custom = c;
    ASSERT_NE(nullptr, custom);
    auto *record = (RecordNode *)((ElementNode *)custom)->layout;
    ASSERT_NE(nullptr, record);
    EXPECT_NE(nullptr, record->record.box);
}

TEST_F(ElementActionTest, GeneratedContentAroundOpenAndClose)
{
    ViewerElementActions.rows[HTML_EL_P].close = recording_close;
    Load("<!doctype html><body><p>one</p><div>two</div></body>",
         "p::before{content:'['} p::after{content:']'} div{color:red}");
    std::string p = std::to_string(HTML_EL_P);
    // ::before after the open action, ::after before the close action; the
    // div has no pseudo-element rules.
    EXPECT_EQ((std::vector<std::string>{"before " + p, "after " + p, "close " + p}), gEvents);
}

// An element hidden by display:none hides all it holds, however deep and
// wherever the rule comes from (style attribute, class rule, the STYLE
// element's own style); the text around it still shows.
TEST_F(ElementActionTest, DisplayNoneHidesTheWholeSubtree)
{
    Load("<!doctype html><body><p>a <span style=\"display:none\">X</span>b</p>"
         "<div style=\"display:none\"><p>para</p>loose<span>deep <b>deeper</b></span></div>"
         "<div>c<em class=gone>d<b>e</b></em><div class=gone>f</div></div>"
         "<table><tr><td class=gone>cell</td><td>g</td></tr></table>"
         "<style>p { color: red }</style><p>h</p></body>",
         ".gone { display: none }");
    EXPECT_EQ((Texts{"a ", "b", "c", "g", "h"}), ShownTexts());
    // The hidden elements keep their records, without boxes.
    RecordNode *span = Record(HTML_EL_SPAN);
    ASSERT_NE(nullptr, span);
    EXPECT_EQ(nullptr, span->record.box);
}

// Elements whose own open actions (plug-ins without a plug-in, controls) are
// not built take the generic boxes, and so the generic close: an inline one
// gets its end marker, so that the text after it is not inside it. (An
// IFRAME is an inline child frame: child_frames_test.)
TEST_F(ElementActionTest, GenericallyOpenedElementsAreClosed)
{
    for (const char *element : {"<embed>", "<input>"}) {
        Load(std::string("<!doctype html><body><p>before") + element + "after</p>",
             "embed, iframe, input { display: inline }");
        RecordNode *p = Record(HTML_EL_P);
        ASSERT_TRUE(p && p->record.box) << element;
        std::string dump = BoxDump(&run_.page.view, Box_NodeOf(p->record.box));
        size_t starts = 0, ends = 0;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);) {
            line.erase(0, line.find_first_not_of(' '));
            starts += line.rfind("32 ", 0) == 0;
            ends += line.rfind("33 ", 0) == 0;
        }
        EXPECT_EQ(1u, starts) << element << dump;
        EXPECT_EQ(1u, ends) << element << dump;
    }
}

// Without plug-ins and inline frames an OBJECT stays undecided and an
// APPLET has no applet plug-in: both show their content, and nothing waits.
TEST_F(ElementActionTest, ObjectsAndAppletsWithoutPlugInsShowTheirContent)
{
    Load("<!doctype html><body><object data=movie.swf><p>object fallback</p></object>"
         "<object type=text/html data=page.html><p>frame fallback</p></object>"
         "<applet code=A.class><p>applet fallback</p></applet><embed src=x.swf><p>after</p></body>");
    EXPECT_EQ((Texts{"object fallback", "frame fallback", "applet fallback", "after"}), ShownTexts());
    EXPECT_NE(0u, run_.viewer.main_state.flags & VS_FINISHED);
}

}  // namespace

namespace {

uint32_t ListColour(StylePropertyList *list)
{
    if (list)
        for (StyleEntry *e = StyleList_First(list); e->id != STYLE_ID_END; e = StyleEntry_Next(e))
            if (e->id == STYLE_ID_COLOR)
                return e->color & 0xffffff;
    return 0xffffffff;
}

// The style of an element in a dynamic state, as the layout's state styles
// ask the viewer for it: the rules of that state apply, others not.
TEST_F(ElementActionTest, StyleInADynamicState)
{
    Load("<p><a href=x>link</a></p>", "a:hover { color: #ff0000 } a:focus { color: #00ff00 }");
    void *a = ViewerRun_Find(&run_, HTML_EL_A);
    ASSERT_NE(nullptr, a);
    struct Case {
        uint32_t state, colour;
    } cases[] = {
        {CSS_PSEUDO_BIT_HOVER, 0xff0000},
        {CSS_PSEUDO_BIT_FOCUS, 0x00ff00},
        {CSS_PSEUDO_BIT_HOVER | CSS_PSEUDO_BIT_FOCUS, 0x00ff00},   // the later rule wins
    };
    for (const Case &c : cases) {
        StylePropertyList *list = nullptr;
        ASSERT_EQ(1, Viewer_ComputeNodeStyleInState(&run_.viewer, a, c.state, &list));
        EXPECT_EQ(c.colour, ListColour(list)) << std::hex << c.state;
        StyleRef_Release(&list, run_.viewer.style.store);
    }
    StylePropertyList *plain = nullptr;
    ASSERT_EQ(1, Viewer_ComputeNodeStyleInState(&run_.viewer, a, 0, &plain));
    EXPECT_NE(0xff0000u, ListColour(plain));
    EXPECT_NE(0x00ff00u, ListColour(plain));
    StyleRef_Release(&plain, run_.viewer.style.store);
    // Without a frame there is no viewer to ask.
    StylePropertyList *none = nullptr;
    EXPECT_EQ(0, Viewer_StateStyle(nullptr, a, CSS_PSEUDO_BIT_HOVER, &none));
    EXPECT_EQ(nullptr, none);
}

}  // namespace
