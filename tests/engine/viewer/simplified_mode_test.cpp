// simplified_mode_test.cpp: a page loaded through a real window in each
// display mode, served by nginx. In modes 1 to 3 the frame's page view is
// built by the simplified builder of that mode (tables as lines; images
// as texts in modes 1 and 2, kept in mode 3); mode 0 builds the page as
// it is. In mode 2 the pre-scan asks the page view, through the engine's
// loader, for the page's sheet and script ahead of the build (sheets are
// otherwise off in the simplified modes: nginx's access log has it only in
// modes 0 and 2), none of its images when images are off; mode 1 asks for
// no image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/html_wrapper.h"
#include "engine/markup/page_document.h"
#include "support/frame_pages.h"
#include "support/served_page_test.h"

namespace {

class SimplifiedModeTest : public NginxPageTest {
protected:
    // Page scripts run, so their sources are asked for.
    TestHostOptions Options() override
    {
        TestHostOptions o = NginxPageTest::Options();
        o.scripts = true;
        return o;
    }
};

int count_of(DocumentTree *tree, int32_t id)
{
    int n = 0;
    std::vector<void *> stack = {tree->heap.root};
    while (!stack.empty()) {
        void *node = stack.back();
        stack.pop_back();
        if (Viewer_ElementId(node) == id)
            n++;
        for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c))
            stack.push_back(c);
    }
    return n;
}

TEST_F(SimplifiedModeTest, EachModeBuildsWithItsBuilder)
{
    REQUIRE_NGINX();
    struct Case {
        int32_t mode;
        bool images_off;
        int cells, images;   // TD and IMG elements built
        int image_asked;     // fetched by the time the page is made: 1, 0, -1 not looked at
        bool sheet_asked;    // sheets are off in modes 1 and 3; mode 2's pre-scan asks for them
    } cases[] = {
        {0, false, 2, 1, 1, true},
        {1, false, 0, 0, 0, false},
        // The pre-scan's image request is made, but its load may still be under way.
        {2, false, 0, 0, -1, true},
        {2, true, 0, 0, 0, true},
        {3, false, 0, 1, 1, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string tag = std::to_string(n++);
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.images_off ? " images off" : ""));
        const std::string page = "/m" + tag + ".html";
        Serve("/s" + tag + ".css", "p { color: red }");
        Serve("/j" + tag + ".js", "var x = 1;");
        Serve(page, "<html><head><link rel=stylesheet href=s" + tag + ".css><script src=j" + tag +
                        ".js></script></head><body><table><tr><td>a<td>b</table>"
                        "<img src=i" + tag + ".png alt=\"Hello\"><p>end</body></html>");
        PageRenderOptions o;
        o.width = 400;
        o.height = 300;
        const bool off = c.images_off;
        const int32_t mode = c.mode;
        o.prepare_window = [mode, off](BrowserWindow *w) {
            w->mode = mode;
            if (off && w->top_frame)
                w->top_frame->page_view.page_options[1] |= PAGE_OPT2_IMAGES_OFF;
        };
        LoadServed(page, o);
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, frame_->documents.current);
        EXPECT_EQ(c.mode, frame_->page_view.simplified_mode);
        DocumentTree *tree = &frame_->documents.current->tree;
        EXPECT_EQ(1, count_of(tree, HTML_EL_TABLE));
        EXPECT_EQ(c.cells, count_of(tree, HTML_EL_TD));
        EXPECT_EQ(c.images, count_of(tree, HTML_EL_IMG));
        if (c.image_asked >= 0)
            EXPECT_EQ(c.image_asked == 1, Nginx_WasFetched(&server, "/i" + tag + ".png"));
        EXPECT_EQ(c.sheet_asked, Nginx_WasFetched(&server, "/s" + tag + ".css"));
        EXPECT_TRUE(Nginx_WasFetched(&server, "/j" + tag + ".js"));
        CloseRender();
    }
}

}  // namespace
