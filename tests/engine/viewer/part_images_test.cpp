// part_images_test.cpp: the images of a page made of an archive's parts.
//
// An archive written by Python's email package (tests/data/part_viewer/
// make_archive.py images) holds a user part and a system part of HTML and
// five PNG parts; the test gives each part its flags and shows the page
// through the part viewer. Every IMG's image comes from the parts, never
// from the network: a usable part is opened and decodes to the size PIL
// reads from the archive; a part that may not be used here, or a URL that
// names no part, is a broken image without a load, and the user interface
// is told of its URL (unless element images are off).
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/page_saving.h"
#include "engine/layout/image_use.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/part_viewer.h"
#include "support/command_output.h"
#include "support/composed_page.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"

namespace {

const std::string SCRIPT = TestPaths_Data() + "/part_viewer/make_archive.py";

std::string AtomString(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : "(none)"; }

// Every element below node with the id, depth first.
void Collect(DocumentTree *tree, void *node, int32_t id, std::vector<void *> *out, int depth = 0)
{
    for (void *c = Node_FirstChild(tree, node); c && depth < 64; c = Node_Next(tree, c)) {
        if (Node_IsElement(c) && Viewer_ElementId(c) == id)
            out->push_back(c);
        Collect(tree, c, id, out, depth + 1);
    }
}

class PartImagesTest : public PageRenderTest {
protected:
    // Shows the archive, the window's element images off or on.
    void Show(bool images_off)
    {
        path = TestHost_TempDir() + "/part_images.mht";
        int status = -1;
        ASSERT_EQ("", PythonOutput(SCRIPT, {"images", path}, "", &status));
        ASSERT_EQ(0, status);
        // The oracle's reading: each image part's size by its Content-Location.
        for (const std::string &line : PythonLines(SCRIPT, {"list", path}, "", &status)) {
            std::istringstream in(line);
            std::string type, location, text;
            std::getline(in, type, '\t');
            std::getline(in, location, '\t');
            std::getline(in, text, '\t');
            if (type == "image/png")
                sizes[location] = text;
        }
        ASSERT_EQ(0, status);
        ASSERT_EQ(5u, sizes.size());
        // Part flags by archive position: the second HTML part is a system
        // part; b and f may be used only inside one, c nowhere, e's images
        // are inactive and not saved.
        static const uint32_t flags[] = {0, PART_FLAG_SYSTEM, 0, PART_FLAG_SYSTEM_ONLY, PART_FLAG_UNUSABLE,
                                         PART_FLAG_MARK_IMAGES, PART_FLAG_SYSTEM_ONLY};
        PageRenderOptions options;
        options.start = [&](BrowserWindow *w) {
            return ComposedPage_Load(w, path, [&](int32_t index, int32_t) {
                return index >= 0 && index < (int32_t)(sizeof flags / sizeof flags[0]) ? flags[index] : 0u;
            }, &error);
        };
        options.loaded = ComposedPage_Shown;
        options.on_request = [&](EngineRequest *q) {
            if (q->kind == REQUEST_VIEWER_NOTICE) {
                EXPECT_EQ(frame, Request_ViewerArgs(q)->frame);
                auto text = (HandleString)Request_ViewerArgs(q)->text;
                notices.push_back(text ? std::string((const char *)Heap_Lock(text)) : "(none)");
                if (text)
                    Heap_Unlock(text);
            }
            return false;
        };
        options.prepare_window = [&](BrowserWindow *w) {
            frame = w->top_frame;
            if (images_off)
                w->settings[WS_OPTIONS_B] |= IMAGE_OPTION_NO_ELEMENT_IMAGES;
        };
        ASSERT_TRUE(PageRender_Load(&r, "file://" + path, options)) << r.error << " " << error;
        ASSERT_EQ(frame, PageRender_Frame(&r));
        ASSERT_EQ(images_off ? IMAGE_OPTION_NO_ELEMENT_IMAGES : 0u, frame->image_options & IMAGE_OPTION_NO_ELEMENT_IMAGES);
        shown = true;
    }
    void TearDown() override
    {
        PageRender_Close(&r);   // also after a failed load
        PageRenderTest::TearDown();
    }
    std::string path, error;
    std::map<std::string, std::string> sizes;
    std::vector<std::string> notices;
    PageRender r;
    DocumentFrame *frame = nullptr;
    bool shown = false;
};

TEST_F(PartImagesTest, ImagesComeFromTheParts)
{
    Show(false);
    ASSERT_TRUE(shown);
    PageDocument *pd = frame->documents.current;
    ASSERT_NE(nullptr, pd);
    PageView *pv = &frame->page_view;

    enum Outcome { OPENED, OPENED_WITHOUT_URL, BROKEN, REFUSED, NO_URL };
    const struct {
        const char *src;   // the URL the element names, resolved
        Outcome outcome;
        bool inactive;     // marked inactive and not saved
    } cases[] = {
        {"http://saved.test/a.png", OPENED, false},
        {"http://saved.test/b.png", REFUSED, false},     // system parts only, named by a user part
        {"http://saved.test/c.png", REFUSED, false},     // no part may use it
        {"http://saved.test/e.png", OPENED, true},
        {"http://elsewhere.test/d.png", BROKEN, false},  // no part: never fetched
        {"http://saved.test/b.png", OPENED_WITHOUT_URL, false},  // inside the system part
        {"http://saved.test/c.png", REFUSED, false},
        {"http://saved.test/f.png", OPENED_WITHOUT_URL, false},  // a relative src
        {"", NO_URL, false},   // "http://saved.test:99999/x.png" names no URL (no such port)
    };
    std::vector<void *> images;
    Collect(&pd->tree, pd->tree.heap.root, HTML_EL_IMG, &images);
    ASSERT_EQ(sizeof cases / sizeof cases[0], images.size());
    for (size_t i = 0; i < images.size(); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(std::to_string(i) + " " + c.src);
        auto *use = (ImageUse *)Viewer_ElementData(images[i])[0];
        ASSERT_NE(nullptr, use);
        EXPECT_NE(nullptr, use->owner) << "the box walk gave the use its record";
        ViewResource *res = ImageUse_Resource(pv, use);
        ASSERT_NE(nullptr, res);
        ViewImagePart *image = ViewResource_Image(res);
        bool opened = c.outcome == OPENED || c.outcome == OPENED_WITHOUT_URL;
        if (opened) {
            EXPECT_EQ(c.outcome == OPENED ? c.src : "", AtomString(res->url));
            ASSERT_NE(nullptr, res->load);
            EXPECT_EQ(c.src, AtomString(res->load->job->url));
            EXPECT_EQ(sizes[c.src],
                      std::to_string(image->intrinsic_width) + "x" + std::to_string(image->intrinsic_height));
            EXPECT_EQ(0u, image->image_flags & (ImageFlag::Broken | ImageFlag::Refused));
        } else {
            EXPECT_EQ(c.src, AtomString(res->url));
            EXPECT_EQ(nullptr, res->load) << "no load of a URL outside the usable parts";
            EXPECT_TRUE(image->image_flags & ImageFlag::Broken);
            EXPECT_EQ(c.outcome == REFUSED || c.outcome == NO_URL, (image->image_flags & ImageFlag::Refused) != 0);
        }
        EXPECT_EQ(c.inactive, (image->image_flags & ImageFlag::Inactive) != 0);
        EXPECT_EQ(c.inactive, (res->flags & VIEW_RESOURCE_NOT_SAVED) != 0);
    }
    // One notice for each broken resource made: a second user-part element
    // naming the same URL shares the first one's.
    EXPECT_EQ((std::vector<std::string>{"http://saved.test/b.png", "http://saved.test/c.png",
                                        "http://elsewhere.test/d.png", "http://saved.test/c.png"}),
              notices);
}

// With element images off the page still takes nothing from outside its
// parts, and the user interface is not told of the URLs.
TEST_F(PartImagesTest, NoNoticesWithImagesOff)
{
    Show(true);
    ASSERT_TRUE(shown);
    EXPECT_EQ(std::vector<std::string>{}, notices);
    PageDocument *pd = frame->documents.current;
    std::vector<void *> images;
    Collect(&pd->tree, pd->tree.heap.root, HTML_EL_IMG, &images);
    ASSERT_EQ(9u, images.size());
    auto *use = (ImageUse *)Viewer_ElementData(images[4])[0];   // the URL outside the parts
    ViewResource *res = use ? ImageUse_Resource(&frame->page_view, use) : nullptr;
    ASSERT_NE(nullptr, res);
    EXPECT_EQ("http://elsewhere.test/d.png", AtomString(res->url));
    EXPECT_EQ(nullptr, res->load);
}

}  // namespace
