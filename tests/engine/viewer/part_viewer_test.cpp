// part_viewer_test.cpp: composed documents shown in a window by the part
// viewer.
//
// An archive written by Python's email package (tests/data/part_viewer/
// make_archive.py) is read by the engine into a part store and loaded into
// a window as one composed document: the frame's viewer is the part
// viewer; the text of every text part, as Python reads it, is shown;
// the head's title is not; META and ViewerRoot elements get no records,
// part elements do, as blocks with the part's font size and its body's
// colours, its link colours the page's links; a click on a link
// posts a synchronous-load request marked by the link's part kind.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/layout/interaction.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/saved_parts.h"
#include "engine/net/load_request.h"
#include "engine/viewer/part_viewer.h"
#include "support/command_output.h"
#include "support/http_fetch.h"
#include "support/composed_page.h"
#include "support/document_order.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/test_host.h"
#include "support/python_runner.h"
#include "support/test_paths.h"
#include "support/viewer_box_dump.h"

namespace {

const std::string SCRIPT = TestPaths_Data() + "/part_viewer/make_archive.py";

struct OraclePart {
    std::string type, location, text;
};

std::vector<OraclePart> OracleParts(const std::string &path)
{
    std::vector<OraclePart> parts;
    int status = -1;
    for (const std::string &line : PythonLines(SCRIPT, {"list", path}, "", &status)) {
        std::vector<std::string> f;
        std::istringstream in(line);
        for (std::string item; std::getline(in, item, '\t');)
            f.push_back(item);
        f.resize(3);
        parts.push_back({f[0], f[1], f[2]});
    }
    EXPECT_EQ(0, status);
    return parts;
}

// The text of the tree's text nodes that have a text box, words joined by
// single spaces; and of those that have none.
void ShownText(DocumentTree *tree, std::string *shown, std::string *hidden)
{
    const char *text = Document_LockText(tree);
    DocumentOrder_ForEach(tree, tree->heap.root, [&](void *n) {
        if (Node_Type(n) != NODE_TEXT)
            return;
        auto *t = (TextNode *)n;
        TextRecord *record = *Viewer_TextSlot(n);
        std::string *out = record && record->box ? shown : hidden;
        std::istringstream words(std::string(text + t->offset, (size_t)t->length));
        for (std::string w; words >> w;)
            *out += (out->empty() ? "" : " ") + w;
    });
    Document_UnlockText(tree);
}

class PartViewerTest : public PageRenderTest {
protected:
    void SetUp() override
    {
        PageRenderTest::SetUp();
        dir = TestHost_TempDir() + "/part_viewer";
        int status = -1;
        ASSERT_EQ("", CommandOutput("mkdir -p " + dir, &status));
        ASSERT_EQ(0, status);
        ASSERT_EQ("", PythonOutput(SCRIPT, {"make", dir + "/page.mht"}, "", &status));
        ASSERT_EQ(0, status);
    }
    std::string dir;
};

TEST_F(PartViewerTest, ShowsEveryTextPartOfAnArchive)
{
    std::string path = dir + "/page.mht";
    std::vector<OraclePart> parts = OracleParts(path);
    ASSERT_EQ(3u, parts.size());
    // Flags by part: the root part's title goes to the page's head, its font
    // size none (counts as 4: medium); the text part is a system part (its
    // address becomes a link), font size 6 (x-large).
    struct Size {
        int32_t index;
        uint32_t flags;
    } sizes[] = {{0, SAVED_PART_TITLE_TO_HEAD}, {1, PART_FLAG_SYSTEM | 6u << PART_FONT_SIZE_SHIFT}};
    PageRender r;
    PageRenderOptions options;
    std::string error;
    options.start = [&](BrowserWindow *w) {
        return ComposedPage_Load(w, path, [&](int32_t index, int32_t) {
            for (const Size &s : sizes)
                if (s.index == index)
                    return s.flags;
            return 0u;
        }, &error);
    };
    options.loaded = ComposedPage_Shown;
    ASSERT_TRUE(PageRender_Load(&r, "file://" + path, options)) << r.error << " " << error;
    DocumentFrame *frame = PageRender_Frame(&r);
    ASSERT_NE(nullptr, frame);
    PageDocument *pd = frame->documents.current;
    ASSERT_NE(nullptr, pd);
    EXPECT_EQ(PageRender_Context(&r)->part_viewer_handlers, Viewer_OfFrame(frame)->run.handlers);
    // What shows is the text of the text parts, in archive order; the head's title does not show.
    std::string shown, hidden;
    ShownText(&pd->tree, &shown, &hidden);
    std::string expected;
    for (const OraclePart &p : parts)
        if (p.type.rfind("text/", 0) == 0 && !p.text.empty()) {
            expected += (expected.empty() ? "" : " ") + p.text;
        }
    EXPECT_EQ("First part text next link Second part words http://saved.test/more", expected)
        << "the oracle's reading";
    EXPECT_EQ(expected, shown);
    EXPECT_EQ("Head title", hidden);
    // META and ViewerRoot elements get no records; part elements do, with the part's font size.
    std::string dump = ViewerBoxDump(&frame->viewport.layout, &pd->tree);
    int parts_seen = 0;
    DocumentOrder_ForEach(&pd->tree, pd->tree.heap.root, [&](void *e) {
        if (!Node_IsElement(e))
            return;
        int32_t id = Viewer_ElementId(e);
        bool has_record = ((ElementNode *)e)->layout != nullptr;
        if (id == HTML_EL_META || id == HTML_EL_VIEWER_ROOT)
            EXPECT_FALSE(has_record) << id;
        if (id == HTML_EL_VIEWER_USER || id == HTML_EL_VIEWER_SYSTEM) {
            EXPECT_TRUE(has_record);
            EXPECT_EQ(parts_seen, PartViewer_PartIndexOf(Viewer_OfFrame(frame), e));
            parts_seen++;
        }
    });
    EXPECT_EQ(2, parts_seen) << "one container per text part";
    // The dump's line of each element: the part elements are blocks on the
    // canvas's white unless their body's attributes say otherwise, with the
    // part's font size; the root part's "link" colours every link of the page.
    auto line_of = [&](const std::string &name, size_t from = 0) {
        size_t at = dump.find(name, from);
        return at == std::string::npos ? std::string() : dump.substr(at, dump.find('\n', at) - at);
    };
    size_t first_link = dump.find("<a>");
    const struct {
        std::string line;
        std::vector<std::string> styles;
    } lines[] = {
        {line_of("<ViewerUser>"),
         {"display: block", "clear: both", "background-color: #ffff00", "color: #008000", "font-size: medium"}},
        {line_of("<ViewerSystem>"), {"display: block", "clear: both", "background-color: #ffffff", "font-size: x-large"}},
        {line_of("<a>"), {"color: #ff0000"}},
        {line_of("<a>", first_link + 1), {"color: #ff0000"}},
    };
    for (const auto &l : lines)
        for (const std::string &style : l.styles)
            EXPECT_NE(std::string::npos, l.line.find(style)) << style << "\n" << dump;
    EXPECT_EQ(std::string::npos, dump.find("<meta>")) << dump;

    // Clicking a link posts a synchronous-load request naming the frame,
    // the link's address and node, and whether the link lies in a system
    // part; the frame starts no load of its own.
    struct LinkCase {
        std::string url;
        intptr_t system;
    } links[] = {{"http://saved.test/next", 0}, {"http://saved.test/more", 1}};
    std::vector<void *> anchors;
    DocumentOrder_ForEach(&pd->tree, pd->tree.heap.root, [&](void *e) {
        if (Node_IsElement(e) && Viewer_ElementId(e) == HTML_EL_A)
            anchors.push_back(e);
    });
    ASSERT_EQ(2u, anchors.size());
    EngineContext *ctx = PageRender_Context(&r);
    for (size_t i = 0; i < anchors.size(); i++) {
        auto *record = (RecordNode *)((ElementNode *)anchors[i])->layout;
        ASSERT_NE(nullptr, record);
        ASSERT_EQ(1u, PageEvent_PostOn(&frame->page_view, EVENT_CLICK, record));
        std::vector<std::string> posted;
        bool got = false;
        auto take = [&](EngineRequest *q) {
            if (q->kind == REQUEST_SYNC_LOAD) {
                const RequestSyncLoadArgs *w = Request_SyncLoadArgs(q);
                Atom url = w->url;
                EXPECT_EQ(frame, w->frame);
                EXPECT_EQ(anchors[i], w->node);
                EXPECT_EQ(1, w->show);
                EXPECT_EQ(links[i].system, w->system) << links[i].url;
                posted.push_back(url ? std::string(Atom_Text(url), Atom_Length(url)) : "");
                got = true;
            }
            EngineContext_AnswerDefault(ctx, q);
        };
        EXPECT_TRUE(EngineContext_RunUntil(ctx, take, [&] { return got; }, 60000)) << links[i].url;
        EXPECT_EQ(std::vector<std::string>{links[i].url}, posted);
        EXPECT_EQ(nullptr, frame->current_load) << links[i].url;
    }
    PageRender_Close(&r);
}

// The outside-check path: qvfetch --boxes --composed shows the archive as one page.
TEST_F(PartViewerTest, QvfetchShowsAnArchiveAsOneComposedDocument)
{
    int status = -1;
    std::string out = CommandOutput(TestPaths_Tools() + "/qvfetch --boxes --composed --timeout 60 " + dir +
                                        "/page.mht 2>&1",
                                    &status);
    EXPECT_EQ(0, status) << out;
    // Without part flags every part is a user part: one block per text part.
    size_t first = out.find("<ViewerUser>");
    ASSERT_NE(std::string::npos, first) << out;
    EXPECT_NE(std::string::npos, out.find("<ViewerUser>", first + 1)) << out;
    EXPECT_EQ(std::string::npos, out.find("<ViewerSystem>")) << out;
    EXPECT_EQ(std::string::npos, out.find("<meta>")) << out;
}

TEST(PartViewerFontSize, StepsBySize)
{
    const struct {
        uint32_t size;
        int32_t step;
    } cases[] = {{0, -5}, {1, -8}, {2, -7}, {3, -6}, {4, -5}, {5, -4}, {6, -3}, {7, -2}};
    for (const auto &c : cases)
        EXPECT_EQ(c.step, PartViewer_FontStep((c.size << PART_FONT_SIZE_SHIFT) | PART_FLAG_SYSTEM)) << c.size;
}

}  // namespace
