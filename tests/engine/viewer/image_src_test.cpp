// image_src_test.cpp: an IMG whose src names no URL (a port past 65535,
// an unclosed address literal, a port that is no number) shows as an image
// without a URL, with its alternate text, and the page goes on after it:
// the text that follows is shown and nothing is loaded for it.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/layout/image_use.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/document_order.h"
#include "support/handle_text.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"

namespace {

class ImageSrcTest : public PageRenderTest {};

TEST_F(ImageSrcTest, ASrcThatNamesNoUrlShowsAsAnImageWithoutOne)
{
    const char *sources[] = {"http://a.test:99999/x.png", "http://[::1/x.png", "http://a.test:8o/x.png"};
    int n = 0;
    for (const char *src : sources) {
        SCOPED_TRACE(src);
        std::string path = TestHost_TempDir() + "/image_src_" + std::to_string(n++) + ".html";
        FILE *f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fprintf(f, "<html><body><p>before</p><img src=\"%s\" alt=\"bad src\"><p>after</p></body></html>", src);
        std::fclose(f);
        PageRender r;
        ASSERT_TRUE(PageRender_Load(&r, "file://" + path, PageRenderOptions{})) << r.error;
        DocumentFrame *frame = PageRender_Frame(&r);
        DocumentTree *tree = &frame->documents.current->tree;
        std::string shown;
        void *image = nullptr;
        const char *text = Document_LockText(tree);
        DocumentOrder_ForEach(tree, tree->heap.root, [&](void *node) {
            if (Node_IsElement(node) && Viewer_ElementId(node) == HTML_EL_IMG)
                image = node;
            if (Node_Type(node) != NODE_TEXT || !*Viewer_TextSlot(node) || !(*Viewer_TextSlot(node))->box)
                return;
            auto *t = (TextNode *)node;
            shown += (shown.empty() ? "" : " ") + std::string(text + t->offset, (size_t)t->length);
        });
        Document_UnlockText(tree);
        EXPECT_EQ("before after", shown);
        auto *use = image ? (ImageUse *)Viewer_ElementData(image)[0] : nullptr;
        ViewResource *res = use ? ImageUse_Resource(&frame->page_view, use) : nullptr;
        EXPECT_NE(nullptr, res) << "the element shows an image";
        if (res) {
            EXPECT_EQ("bad src", use->alt_text ? HandleText(use->alt_text) : "(none)");
            EXPECT_EQ(nullptr, res->load);
        }
        PageRender_Close(&r);
    }
}

}  // namespace
