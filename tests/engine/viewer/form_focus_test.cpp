// form_focus_test.cpp: the focus code and the form tree of a real page:
// leaving an edited field whose widget its control box made posts its
// change events, whatever its read-only state; leaving an unchanged one
// posts none. The focus code holds focus items, which name their controls.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/layout/box_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"
#include "support/handle_text.h"
#include "support/http_fetch.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/recording_display.h"

namespace {

class FormFocusTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        char folder[] = "/tmp/form-focus-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(folder));
        folder_ = folder;
        std::ofstream(folder_ + "/page.html")
            << "<input name=a><input name=b readonly><input name=c><a href=x.html>link</a>";
        PageRenderOptions options;
        options.on_request = [this](EngineRequest *q) {
            if (q->kind != REQUEST_ERROR || Request_ErrorArgs(q)->code != FORM_ERROR_NO_WIDGET)
                return false;
            EngineContext_AnswerDefault(PageRender_Context(&render_), q);
            return true;
        };
        ASSERT_TRUE(PageRender_Load(&render_, "file://" + folder_ + "/page.html", options)) << render_.error;
        frame_ = PageRender_Frame(&render_);
        DocumentTree *tree = &frame_->documents.current->tree;
        NodeWalkCursor cursor;
        NodeHeap_StartCursor(&tree->heap, nullptr, &cursor);
        void *root = cursor.node, *n;
        int entering;
        while ((NodeHeap_WalkNext(&cursor, &tree->heap, &n, &entering), n) && !(n == root && !entering))
            if (entering && Node_Type(n) == NODE_ELEMENT &&
                (Viewer_ElementId(n) == HTML_EL_INPUT || Viewer_ElementId(n) == HTML_EL_A))
                elements_.push_back(n);
        ASSERT_EQ(4u, elements_.size());
    }
    void TearDown() override
    {
        PageRender_Close(&render_);
        std::remove((folder_ + "/page.html").c_str());
        rmdir(folder_.c_str());
        PageRenderTest::TearDown();
    }
    void *Item(int i) { return ((RecordNode *)((ElementNode *)elements_[(size_t)i])->layout)->focus; }
    FormControlRecord *Control(int i) { return Viewer_ControlOfElement(elements_[(size_t)i]); }
    // Focuses field `from`, lets edit run (the user's typing), then moves
    // the focus on to `to`: Frame_FocusElement's answer, 1 when change
    // events were posted.
    int Leave(int from, int to, const std::function<void()> &edit)
    {
        BrowserWindow *window = PageRender_Window(&render_);
        (void)Frame_FocusElement(window, frame_, Item(from), 0, 0, 0);
        EXPECT_EQ(Item(from), frame_->focus_element) << from;
        edit();
        return Frame_FocusElement(window, frame_, Item(to), 0, 0, FOCUS_ACTIVATE);
    }
    PageRender render_;
    DocumentFrame *frame_ = nullptr;
    std::vector<void *> elements_;
    std::string folder_;
};

TEST_F(FormFocusTest, LeavingAnEditedFieldPostsItsChangeEvents)
{
    LayoutView *layout = &frame_->viewport.layout;
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(nullptr, Item(i)) << i;
        ASSERT_NE(nullptr, Control(i)) << i;
        // The focus code's element is the focus item: it names the control.
        EXPECT_EQ(&Control(i)->common, Layout_ControlOf(layout, Item(i))) << i;
        EXPECT_EQ(&Control(i)->common, Layout_ControlOf(layout, elements_[(size_t)i])) << i;
        EXPECT_NE(0u, Control(i)->common.flags & CONTROL_TRACKED) << i;
    }
    EXPECT_EQ(nullptr, Layout_ControlOf(layout, Item(3)));   // the link
    EXPECT_NE(0u, Control(1)->common.flags & CONTROL_READ_ONLY);
    // Unchanged: no change events.
    PageView *view = &frame_->page_view;
    EXPECT_EQ(0, Leave(0, 2, [] {}));
    // Edited, editable or read-only: the change events are posted. The
    // user's typing changes the widget; the focus code reads it back.
    for (int i : {0, 1})
        EXPECT_NE(nullptr, RecordingDisplay_Widget(Control(i)->common.widget)) << i;
    EXPECT_EQ(1, Leave(0, 3, [&] { EXPECT_TRUE(RecordingDisplay_Type(Control(0)->common.widget, "typed")); }));
    EXPECT_EQ(1, Leave(1, 3, [&] { EXPECT_TRUE(RecordingDisplay_Type(Control(1)->common.widget, "set")); }));
    EXPECT_EQ("typed", HandleText(Control(0)->common.value));
    EXPECT_NE(0u, view->flags & VIEW_CONTROL_CHANGED);
}

}  // namespace
