// selection_test.cpp: selecting the text inside a rectangle, and the pen's
// selection through the calls the pointer road makes (a press starts a
// collapsed selection at the position under the pen, a drag moves its end,
// a press on a control clears it), with the window's Engine_HasSelection
// following.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_steps.h"
#include "engine/core/frame_load.h"
#include "engine/net/media_type.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/interaction.h"
#include "engine/layout/selection.h"
#include "engine/layout/text_position.h"
#include "support/laid_out_runs.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/page_render_test.h"

namespace {

class SelectionPage : public PageRenderTest {
protected:
    PageRender r_;
    LayoutView *view_ = nullptr;
    std::vector<LaidOutRun> runs_;

    void TearDown() override
    {
        PageRender_Close(&r_);   // before the engine stops
        PageRenderTest::TearDown();
    }
    void Load(const std::string &body)
    {
        std::string path = TestHost_TempDir() + "/select.html";
        std::ofstream(path, std::ios::binary)
            << "<html><head><meta charset=utf-8><style>body,p{margin:0}</style></head><body>" << body
            << "</body></html>";
        PageRenderOptions options;
        options.width = 400;
        ASSERT_TRUE(PageRender_Load(&r_, PageRender_Url(path), options)) << r_.error;
        view_ = &PageRender_Frame(&r_)->viewport.layout;
        runs_ = LaidOutRuns(view_);
    }
    // The x of the edge before the character at index in the run with that text.
    int32_t EdgeX(const std::string &text, size_t index)
    {
        const LaidOutRun *run = LaidOutRun_Find(runs_, text);
        EXPECT_NE(nullptr, run) << text;
        if (!run)
            return 0;
        return run->x + Layout_MeasureRunText(view_, run->box->inline_box, run->text.data(), (int32_t)index);
    }
    int32_t MidY(const std::string &text)
    {
        const LaidOutRun *run = LaidOutRun_Find(runs_, text);
        return run ? run->y + run->height / 2 : -1000;
    }
};

// The rectangle's left edge picks the first character, its right edge the
// last: a few pixels into a character's left half still take the whole
// character, and a rectangle over two lines takes the first line from
// its left edge and the second up to its right edge.
TEST_F(SelectionPage, RectangleFromLeftEdgeToRightEdge)
{
    Load("<p>abcdefgh</p><p>ijklmnop</p>");
    struct {
        const char *name;
        const char *first_run;
        size_t first_index;     // left edge: before this character (+1 pixel)
        const char *last_run;
        size_t last_index;      // right edge: after this many characters (-1 pixel)
        const char *copied;
    } cases[] = {
        {"one line", "abcdefgh", 2, "abcdefgh", 6, "cdef"},
        {"one character", "abcdefgh", 0, "abcdefgh", 1, "a"},
        {"two lines", "abcdefgh", 2, "ijklmnop", 3, "cdefgh\r\nijk"},
        {"the whole of both", "abcdefgh", 0, "ijklmnop", 8, "abcdefgh\r\nijklmnop"},
    };
    for (const auto &c : cases) {
        int32_t left = EdgeX(c.first_run, c.first_index) + 1, right = EdgeX(c.last_run, c.last_index) - 1;
        int32_t top = MidY(c.first_run), bottom = MidY(c.last_run) + 1;
        ViewRect rect = {left, top, right - left, bottom - top};
        Selection_StartAt(view_, &rect);
        EXPECT_EQ(c.copied, CopiedSelection(view_)) << c.name;
        EXPECT_EQ(1, Engine_HasSelection(PageRender_Window(&r_))) << c.name;
    }
    ViewRect nowhere = {5, MidY("ijklmnop") + 200, 50, 50};
    Selection_StartAt(view_, &nowhere);
    EXPECT_EQ("(none)", CopiedSelection(view_)) << "a rectangle that meets no text selects nothing";
    EXPECT_EQ(0, Engine_HasSelection(PageRender_Window(&r_)));
}

// The pen goes down on a character, drags to another, and the selection
// runs between them in either direction; Engine_HasSelection follows the
// press (collapsed: no), the drag (yes) and the press that clears (no).
TEST_F(SelectionPage, PenSelectsAndHasSelectionFollows)
{
    Load("<p>first <b>bold</b> words</p><p>second line</p><p><img width=30 height=20> after</p>");
    ASSERT_NE(nullptr, InteractionLater.selection_start_at_point);
    ASSERT_NE(nullptr, InteractionLater.text_position_at_point);
    BrowserWindow *window = PageRender_Window(&r_);
    auto drag_to = [&](int32_t x, int32_t y) {
        void *node = nullptr;
        int32_t offset = 0;
        ASSERT_EQ(1, InteractionLater.text_position_at_point(view_, x, y, &node, &offset));
        InteractionLater.selection_extend(view_, node, offset);
    };
    struct {
        const char *name;
        const char *from_run;
        size_t from_index;
        const char *to_run;
        size_t to_index;
        const char *copied;
    } cases[] = {
        {"within a run", "first", 1, "first", 4, "irs"},
        {"across a bold element", "first", 2, "words", 2, "rst bold w"},
        {"backward over two paragraphs", "second", 3, "first", 6, "bold words\r\nsec"},
        {"to the end of a line", "second", 7, "second", 11, "line"},
    };
    for (const auto &c : cases) {
        InteractionLater.selection_start_at_point(view_, EdgeX(c.from_run, c.from_index), MidY(c.from_run));
        EXPECT_EQ(0, Engine_HasSelection(window)) << c.name << ": a press alone selects nothing";
        EXPECT_NE(nullptr, Selection_Get(view_).start.node) << c.name;
        drag_to(EdgeX(c.to_run, c.to_index), MidY(c.to_run));
        EXPECT_EQ(c.copied, CopiedSelection(view_)) << c.name;
        EXPECT_EQ(1, Engine_HasSelection(window)) << c.name;
    }
    // Dragging right of a line's end takes the line's last position.
    InteractionLater.selection_start_at_point(view_, EdgeX("second", 0), MidY("second"));
    drag_to(390, MidY("second"));
    EXPECT_EQ("second line", CopiedSelection(view_));
    // A drag onto an image ends at the image's element, before it; the copy
    // has no text for it (and drops the leading space after it).
    InteractionLater.selection_start_at_point(view_, EdgeX("after", 6), MidY("after"));
    drag_to(EdgeX("after", 0) - 20, MidY("after"));
    LayoutSelectionPoint end = Selection_Get(view_).end;
    ASSERT_NE(nullptr, end.node);
    EXPECT_EQ((uint32_t)BOX_KIND_RECORD, Box_Kind(end.node)) << "the image's record";
    EXPECT_EQ(1u, end.at_start);
    EXPECT_EQ("after", CopiedSelection(view_));
    InteractionLater.selection_clear(view_);
    EXPECT_EQ(0, Engine_HasSelection(window));
    EXPECT_EQ("(none)", CopiedSelection(view_));
}

// A child frame of the window's top frame made through the core, showing
// html from memory, loaded and laid out; null when it could not be made.
DocumentFrame *ChildFrame(PageRender *r, const char *html)
{
    DocumentFrame *child = nullptr;
    if (Frame_CreateChild(PageRender_Frame(r), 0, &child) != 0 || !child)
        return nullptr;
    Atom url = Atom_Intern("http://frames.test/child.html", 29, 0);
    int loaded = Frame_LoadFromMemory(child, url, MEDIA_TEXT_HTML, html, -2, 0);
    Atom_AddRef(url, -1);
    if (loaded != 1)
        return nullptr;
    LoadHandle_EndData(child->current_load);
    EngineContext *ctx = PageRender_Context(r);
    bool done = EngineContext_RunUntil(
        ctx, [ctx](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [child] { return child->documents.current && child->viewport.layout.root_box && !child->current_load; },
        60000);
    for (int passes = 0; done && passes < 1000 && Engine_LayoutPass(ctx) == 0; passes++) {
    }
    return done ? child : nullptr;
}

// Two frames of one window: selecting in one (by a rectangle or with the
// pen) clears the selection shown in the other, and the window names the
// frame that selected last.
TEST_F(SelectionPage, SelectingInOneFrameClearsTheOther)
{
    Load("<p>top words</p>");
    BrowserWindow *window = PageRender_Window(&r_);
    DocumentFrame *left = ChildFrame(&r_, "<html><body><p>left words</p></body></html>");
    DocumentFrame *right = ChildFrame(&r_, "<html><body><p>right words</p></body></html>");
    ASSERT_NE(nullptr, left);
    ASSERT_NE(nullptr, right);
    LayoutView *a = &left->viewport.layout, *b = &right->viewport.layout;
    ASSERT_FALSE(LaidOutRuns(a).empty());
    ASSERT_FALSE(LaidOutRuns(b).empty());
    const ViewRect all_a = {-100000, -100000, 1000000, 1000000}, all_b = all_a;
    Selection_StartAt(a, &all_a);
    EXPECT_EQ("left words", CopiedSelection(a));
    EXPECT_EQ(left, window->selection_frame);
    EXPECT_EQ(1, Engine_HasSelection(window));
    Selection_StartAt(b, &all_b);
    EXPECT_EQ("right words", CopiedSelection(b));
    EXPECT_EQ("(none)", CopiedSelection(a)) << "the other frame's selection is cleared";
    EXPECT_EQ(right, window->selection_frame);
    Selection_StartAtPoint(view_, 1, 1);
    EXPECT_EQ(nullptr, Selection_Get(b).start.node) << "a press in another frame clears it too";
    EXPECT_EQ(PageRender_Frame(&r_), window->selection_frame);
    EXPECT_EQ(0, Engine_HasSelection(window)) << "a press alone selects nothing";
}

} // namespace
