// archive_page_test.cpp: a saved web archive (an .mht file) opened as a
// file: URL shows its root page with the images of its parts.
//
// The archives are written by Python's email package (tests/data/
// part_viewer/make_archive.py page KIND), which also reads them back as
// the oracle: the text of the root part's body (the part the start
// parameter names, else the first of the type parameter's type, else the
// first part) and, for each image part,
// its Content-Location, its Content-ID and its size as PIL decodes it. The
// page names one image by Content-Location and one by "cid:"; both must
// show at the oracle's sizes, whatever the encoding of the root part,
// wherever it stands among the parts and whatever hostile parts follow
// (nesting deeper than the parser's bound, thousands of empty parts,
// header fields of a megabyte).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/layout/image_use.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/command_output.h"
#include "support/document_order.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

const std::string SCRIPT = TestPaths_Data() + "/part_viewer/make_archive.py";

struct Oracle {
    std::string text;                             // the root part's body text (empty: not an HTML part)
    std::map<std::string, std::string> sizes;     // image "WxH" by the URL a page names it with
};

Oracle ReadOracle(const std::string &path)
{
    Oracle o;
    int status = -1;
    for (const std::string &line : PythonLines(SCRIPT, {"list", path}, "", &status)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string item; std::getline(in, item, '\t');)
            f.push_back(item);
        f.resize(4);
        if (f[0].rfind("image/", 0) != 0)
            continue;
        if (!f[1].empty())
            o.sizes[f[1]] = f[2];
        if (f[3].size() > 2)
            o.sizes["cid:" + f[3].substr(1, f[3].size() - 2)] = f[2];
    }
    EXPECT_EQ(0, status);
    std::vector<std::string> root = PythonLines(SCRIPT, {"root", path}, "", &status);
    EXPECT_EQ(0, status);
    if (root.size() == 1 && root[0].rfind("text/html\t", 0) == 0) {
        std::istringstream in(root[0]);
        for (int field = 0; field < 3; field++)
            std::getline(in, o.text, '\t');
    }
    return o;
}

// The words of the text nodes that got a text box, joined by single spaces.
std::string ShownText(DocumentTree *tree)
{
    std::string shown;
    const char *text = Document_LockText(tree);
    DocumentOrder_ForEach(tree, tree->heap.root, [&](void *n) {
        if (Node_Type(n) != NODE_TEXT)
            return;
        auto *t = (TextNode *)n;
        TextRecord *record = *Viewer_TextSlot(n);
        if (!record || !record->box)
            return;
        std::istringstream words(std::string(text + t->offset, (size_t)t->length));
        for (std::string w; words >> w;)
            shown += (shown.empty() ? "" : " ") + w;
    });
    Document_UnlockText(tree);
    return shown;
}

class ArchivePageTest : public PageRenderTest {};

TEST_F(ArchivePageTest, RootPageShowsWithItsPartImages)
{
    // start, start-bare and type put the images first and the HTML part
    // last; start-unknown names no part, so the first part is the root.
    const char *kinds[] = {"base64", "qp",         "deep",          "many", "headers",
                           "start",  "start-bare", "start-unknown", "type"};
    for (const char *kind : kinds) {
        SCOPED_TRACE(kind);
        std::string path = TestHost_TempDir() + "/archive_" + kind + ".mht";
        int status = -1;
        ASSERT_EQ("", PythonOutput(SCRIPT, {"page", kind, path}, "", &status));
        ASSERT_EQ(0, status);
        Oracle oracle = ReadOracle(path);
        ASSERT_EQ(2u, oracle.sizes.size());
        ASSERT_FALSE(oracle.text.empty()) << "the oracle's root is no HTML part";

        PageRender r;
        ASSERT_TRUE(PageRender_Load(&r, "file://" + path, PageRenderOptions{})) << r.error;
        DocumentFrame *frame = PageRender_Frame(&r);
        PageDocument *pd = frame->documents.current;
        ASSERT_NE(nullptr, pd);
        EXPECT_EQ(oracle.text, ShownText(&pd->tree));
        // Each IMG shows the image of the part its src names, at the size
        // Python's decoder reads.
        std::vector<std::string> seen;
        const char *text = Document_LockText(&pd->tree);
        std::vector<std::pair<void *, std::string>> images;
        DocumentOrder_ForEach(&pd->tree, pd->tree.heap.root, [&](void *e) {
            int32_t offset, length;
            if (Node_IsElement(e) && Viewer_ElementId(e) == HTML_EL_IMG &&
                Viewer_GetAttribute(Viewer_OfFrame(frame), e, HTML_AT_SRC, &offset, &length))
                images.push_back({e, std::string(text + offset, (size_t)length)});
        });
        Document_UnlockText(&pd->tree);
        ASSERT_EQ(2u, images.size());
        for (const auto &[element, src] : images) {
            auto *use = (ImageUse *)Viewer_ElementData(element)[0];
            ASSERT_NE(nullptr, use) << src;
            ViewResource *res = ImageUse_Resource(&frame->page_view, use);
            ASSERT_NE(nullptr, res) << src;
            ViewImagePart *image = ViewResource_Image(res);
            EXPECT_EQ(0u, image->image_flags & (ImageFlag::Broken | ImageFlag::Refused)) << src;
            seen.push_back(src + " " + std::to_string(image->intrinsic_width) + "x" +
                           std::to_string(image->intrinsic_height));
        }
        std::vector<std::string> expected;
        for (const auto &[element, src] : images)
            expected.push_back(src + " " + oracle.sizes[src]), (void)element;
        EXPECT_EQ(expected, seen);
        PageRender_Close(&r);
    }
}

// Files named as archives that hold no page end their load: nothing is
// shown, nothing waits.
TEST_F(ArchivePageTest, AFileWithoutAPageEndsItsLoad)
{
    const struct {
        const char *name, *bytes;
    } cases[] = {
        {"plain", "From: a@b.test\r\nSubject: hi\r\nContent-Type: text/plain\r\n\r\nJust a message.\r\n"},
        {"unclosed", "Content-Type: multipart/related; boundary=B\r\n\r\n--B\r\nContent-Type: text/html"},
        {"no-headers", "bytes that are no message at all"},
        {"empty", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = TestHost_TempDir() + "/not_archive_" + c.name + ".mht";
        FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        std::fputs(c.bytes, f);
        std::fclose(f);
        PageRender r;
        EXPECT_FALSE(PageRender_Load(&r, "file://" + path, PageRenderOptions{}));
        // It ends: with an error, or (a root part cut off before its body)
        // with nothing to show.
        EXPECT_TRUE(r.error == "the load failed" || r.error == "no page document was made") << r.error;
        PageRender_Close(&r);
    }
}

// The outside-check path: qvfetch --boxes shows the archive's page as the
// window would, its two images side by side on one line of their height.
TEST_F(ArchivePageTest, QvfetchShowsTheArchivePage)
{
    std::string path = TestHost_TempDir() + "/archive_qvfetch.mht";
    int status = -1;
    ASSERT_EQ("", PythonOutput(SCRIPT, {"page", "base64", path}, "", &status));
    std::string out =
        CommandOutput(TestPaths_Tools() + "/qvfetch --boxes --timeout 60 file://" + path + " 2>&1", &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("<body>")) << out;
    // The images' line: 60 + 50 pixels wide content, 40 high (the taller image).
    EXPECT_NE(std::string::npos, out.find("x40 @")) << out;
}

}  // namespace
