// selection_test.cpp: selecting the text inside a rectangle, and the pen's
// selection through the calls the pointer road makes (a press starts a
// collapsed selection at the position under the pen, a drag moves its end,
// a press on a control clears it), with the window's Engine_HasSelection
// following.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/interaction.h"
#include "engine/layout/selection.h"
#include "engine/layout/text_position.h"
#include "support/laid_out_runs.h"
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

} // namespace
