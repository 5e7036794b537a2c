// frame_elements_test.cpp: the records of FRAME, IFRAME and FRAMESET
// elements of real pages served by nginx and loaded through a real window:
// frameset borders, lengths and colours, frame attributes, the bits the
// frame and iframe settings give, the onload and onunload texts of a
// frameset, and a frame that names its own page, or the page of a frame
// around it, which loads nothing (nginx's log shows it never asked for).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/frameset.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "engine/viewer/viewer.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/memory_sweep.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/served_page_test.h"

namespace {

constexpr uint32_t kSizeBits = FRAME_RECORD_IN_FRAMESET | FRAME_RECORD_GROW_WIDTH | FRAME_RECORD_SHRINK_WIDTH |
                               FRAME_RECORD_GROW_HEIGHT | FRAME_RECORD_SHRINK_HEIGHT;
constexpr uint32_t kShownBits = FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_SCROLLING | kSizeBits;

std::string text_of(Atom a) { return a ? std::string(Atom_Text(a), Atom_Length(a)) : "(none)"; }

class FrameElementsTest : public NginxPageTest {
protected:
    static void SetUpTestSuite()
    {
        StartServer("");
        if (served)
            Nginx_WriteFile(&server, "/cell.html", "<!doctype html><body><p>cell</p></body>");
    }

    static std::vector<FrameRecord *> RecordsOf(DocumentFrame *frame) { return FrameRecords_Of(frame); }
    FramesetRecord *TopSet()
    {
        return FrameRecord_Frameset(RecordsOf(frame_).empty() ? nullptr : RecordsOf(frame_)[0]);
    }
    static PageRenderOptions WithSettings(uint32_t display_flags, int32_t frame_bits, int32_t frame_scrolling,
                                          int32_t iframe_bits, int32_t iframe_scrolling)
    {
        PageRenderOptions options;
        options.prepare_window = [=](BrowserWindow *w) {
            w->settings[WS_DISPLAY_FLAGS] |= (int32_t)display_flags;
            w->settings[WS_FRAME_BITS] = frame_bits;
            w->settings[WS_FRAME_SCROLLING] = frame_scrolling;
            w->settings[WS_IFRAME_BITS] = iframe_bits;
            w->settings[WS_IFRAME_SCROLLING] = iframe_scrolling;
        };
        return options;
    }
    int Fetches(const std::string &uri)
    {
        int n = 0;
        for (const std::string &u : Nginx_FetchedUris(&server))
            n += u == uri;
        return n;
    }
};

// A frameset's border width, frame border, colour and tracks from its
// attributes: 6 without any, 2 with frameborder 0 or "no" and no border;
// border only with digits, at most FRAMESET_BORDER_LIMIT; "none" keeps the
// default colour;
// no rows or cols (or empty ones) is one "*" cell. Its frame takes its
// colour and frame border.
TEST_F(FrameElementsTest, FramesetAttributes)
{
    REQUIRE_NGINX();
    struct Case {
        const char *attributes;
        int32_t width;
        bool border;
        uint32_t colour;
        const char *rows, *cols;
        int32_t n_rows, n_cols;
    } cases[] = {
        {"", 6, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"frameborder=0", 2, false, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"frameborder=NO", 2, false, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"frameborder=yes", 6, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"frameborder=0 border=9", 9, false, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"border=x", 6, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"border=0", 0, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"border=2147483648", FRAMESET_BORDER_LIMIT, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"bordercolor=red", 6, true, 0xff0000, "*", "*", 1, 1},
        {"bordercolor=none", 6, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"rows='' cols=''", 6, true, FRAMESET_DEFAULT_COLOUR, "*", "*", 1, 1},
        {"rows='20%,*' cols='1*,2*,3*'", 6, true, FRAMESET_DEFAULT_COLOUR, "20%,*", "1*,2*,3*", 2, 3},
    };
    int page = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.attributes);
        const std::string html =
            std::string("<html><frameset ") + c.attributes + "><frame src=/cell.html></frameset></html>";
        ASSERT_TRUE(LoadFramePages("/set" + std::to_string(page++) + ".html", html));
        std::vector<FrameRecord *> records = RecordsOf(frame_);
        ASSERT_EQ(2u, records.size());
        FramesetRecord *set = FrameRecord_Frameset(records[0]);
        ASSERT_NE(nullptr, set);
        EXPECT_EQ(c.width, set->part.border_width);
        EXPECT_EQ(c.border, (set->frame.flags & FRAME_RECORD_BORDER) != 0);
        EXPECT_EQ(c.colour, set->frame.border_colour);
        EXPECT_EQ(c.rows, text_of(set->part.rows_text));
        EXPECT_EQ(c.cols, text_of(set->part.columns_text));
        EXPECT_EQ(c.n_rows, set->part.rows);
        EXPECT_EQ(c.n_cols, set->part.columns);
        EXPECT_EQ(frame_, set->frame.child) << "the top frameset names the document's frame";
        // The frame: its frameset's colour and border, complete, not shown
        // in a view of its own.
        EXPECT_EQ(c.colour, records[1]->border_colour);
        EXPECT_EQ(c.border, (records[1]->flags & FRAME_RECORD_BORDER) != 0);
        for (FrameRecord *r : records)
            EXPECT_TRUE(r->flags & FRAME_RECORD_COMPLETE);
        EXPECT_EQ(0u, records[1]->flags & kShownBits);
    }

    // A nested frameset takes its parent's width, colour and frame border
    // (its own border attribute is not read); its own attributes override.
    ASSERT_TRUE(LoadFramePages("/nested.html",
                               "<html><frameset cols='*,*' border=3 bordercolor=#0000ff frameborder=0>"
                               "<frame src=/cell.html><frameset rows='*,*' border=8><frame src=/cell.html>"
                               "<frame src=/cell.html></frameset><frameset bordercolor=lime frameborder=1>"
                               "<frame src=/cell.html></frameset></frameset></html>"));
    std::vector<FrameRecord *> records = RecordsOf(frame_);
    ASSERT_EQ(7u, records.size());
    FramesetRecord *inner = FrameRecord_Frameset(records[2]);
    FramesetRecord *other = FrameRecord_Frameset(records[5]);
    ASSERT_TRUE(inner && other);
    EXPECT_EQ(3, inner->part.border_width);
    EXPECT_EQ(0x0000ffu, inner->frame.border_colour);
    EXPECT_FALSE(inner->frame.flags & FRAME_RECORD_BORDER);
    EXPECT_EQ(0x0000ffu, records[3]->border_colour);
    EXPECT_EQ(3, other->part.border_width);
    EXPECT_EQ(0x00ff00u, other->frame.border_colour);
    EXPECT_TRUE(other->frame.flags & FRAME_RECORD_BORDER);
    EXPECT_EQ(0x00ff00u, records[6]->border_colour);
    EXPECT_TRUE(records[6]->flags & FRAME_RECORD_BORDER);
}

// A frame's own attributes: the name trimmed; scrolling in any case (yes
// 2, no 4, else automatic); noresize; margins from digits only; its own
// bordercolor and frameborder over its frameset's.
TEST_F(FrameElementsTest, FrameAttributes)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(LoadFramePages(
        "/frames.html", "<html><frameset cols='*,*,*,*' bordercolor=#0000ff>"
                        "<frame name='  left ' scrolling=NO src=' /cell.html?a '>"
                        "<frame scrolling=Yes noresize marginwidth=7 marginheight=x src=/cell.html?b>"
                        "<frame scrolling=auto frameborder=0 bordercolor=#00ff00 marginheight=' 12' src=/cell.html?c>"
                        "<frame src=''></frameset></html>"));
    std::vector<FrameRecord *> r = RecordsOf(frame_);
    ASSERT_EQ(5u, r.size());
    struct Want {
        const char *name, *url_end;
        uint32_t scroll, flags;   // FRAME_RECORD_NO_RESIZE | FRAME_RECORD_BORDER
        int32_t margin_width, margin_height;
        uint32_t colour;
    } want[] = {
        {"left", "/cell.html?a", FRAME_SCROLL_NEVER, FRAME_RECORD_BORDER, -1, -1, 0x0000ff},
        {"(none)", "/cell.html?b", FRAME_SCROLL_ALWAYS, FRAME_RECORD_BORDER | FRAME_RECORD_NO_RESIZE, 7, -1, 0x0000ff},
        {"(none)", "/cell.html?c", FRAME_SCROLL_AUTO, 0, -1, 12, 0x00ff00},
        {"(none)", nullptr, FRAME_SCROLL_AUTO, FRAME_RECORD_BORDER, -1, -1, 0x0000ff},
    };
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        FrameRecord *f = r[1 + i];
        EXPECT_EQ(want[i].name, text_of(f->name));
        std::string url = f->url ? text_of(f->url) : "";
        if (want[i].url_end) {
            ASSERT_GE(url.size(), strlen(want[i].url_end));
            EXPECT_EQ(want[i].url_end, url.substr(url.size() - strlen(want[i].url_end)));
            EXPECT_EQ(0u, url.find("http://"));
        } else {
            EXPECT_EQ(nullptr, f->url);
        }
        EXPECT_EQ(want[i].scroll, f->scroll_mode);
        EXPECT_EQ(want[i].flags, f->flags & (FRAME_RECORD_NO_RESIZE | FRAME_RECORD_BORDER));
        EXPECT_EQ(want[i].margin_width, f->margin_width);
        EXPECT_EQ(want[i].margin_height, f->margin_height);
        EXPECT_EQ(want[i].colour, f->border_colour);
    }
}

// The bits the frame's settings give: an iframe is shown in a view of its
// own and takes the iframe settings; a frame takes the frame settings and
// shows in a view when frames are shown inside the page, and has none of
// those bits when they are shown as child frames. With the display flag
// that turns scrolling "no" off, a frame of scrolling="no" keeps only the
// height-grows bit.
TEST_F(FrameElementsTest, SettingsBits)
{
    REQUIRE_NGINX();
    constexpr uint32_t kWidthFirst = FRAME_RECORD_GROW_WIDTH, kWidthSecond = FRAME_RECORD_IN_FRAMESET;
    constexpr uint32_t kHeightFirst = FRAME_RECORD_GROW_HEIGHT | FRAME_RECORD_SHRINK_HEIGHT;
    constexpr uint32_t kHeightSecond = FRAME_RECORD_GROW_HEIGHT;
    // A frame shown inside the page is marked as in a frameset by its cell.
    constexpr uint32_t kShownFrame = FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_SCROLLING | FRAME_RECORD_IN_FRAMESET;
    struct Case {
        bool iframe;
        uint32_t display;
        int32_t bits, scrolling;   // of the element's kind
        const char *attributes;
        uint32_t want;             // the record's kShownBits
    } cases[] = {
        {true, 0, 0, 0, "", FRAME_RECORD_SHOWN_WIDGET},
        {true, 0, 1, 0, "", FRAME_RECORD_SHOWN_WIDGET | kWidthFirst},
        {true, 0, 2, 0, "", FRAME_RECORD_SHOWN_WIDGET | kWidthSecond},
        {true, 0, 3, 1, "", FRAME_RECORD_SHOWN_WIDGET | kHeightFirst},
        {true, 0, 1, 2, "", FRAME_RECORD_SHOWN_WIDGET | kWidthFirst | kHeightSecond},
        {true, DISPLAY_FLAG_NO_SCROLL_OFF, 0, 1, "scrolling=no", FRAME_RECORD_SHOWN_WIDGET | kHeightSecond},
        {false, 0, 1, 1, "", 0},
        {false, DISPLAY_FLAG_FRAMES_SHOWN, 0, 0, "", kShownFrame},
        {false, DISPLAY_FLAG_FRAMES_SHOWN, 1, 2, "", kShownFrame | kWidthFirst | kHeightSecond},
        {false, DISPLAY_FLAG_FRAMES_SHOWN, 3, 1, "", kShownFrame | kHeightFirst},
        {false, DISPLAY_FLAG_FRAMES_SHOWN | DISPLAY_FLAG_NO_SCROLL_OFF, 1, 1, "scrolling=no",
         kShownFrame | kWidthFirst | kHeightSecond},
        {false, DISPLAY_FLAG_FRAMES_SHOWN | DISPLAY_FLAG_NO_SCROLL_OFF, 1, 1, "scrolling=yes",
         kShownFrame | kWidthFirst | kHeightFirst},
    };
    int page = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.iframe ? "iframe" : "frame") + " display " + std::to_string(c.display) + " bits " +
                     std::to_string(c.bits) + " scrolling " + std::to_string(c.scrolling) + " " + c.attributes);
        PageRenderOptions options = c.iframe ? WithSettings(c.display, 0, 0, c.bits, c.scrolling)
                                             : WithSettings(c.display, c.bits, c.scrolling, 0, 0);
        std::string element = std::string(c.iframe ? "<iframe " : "<frame ") + c.attributes + " src=/cell.html>";
        std::string html = c.iframe ? "<!doctype html><body>" + element + "</iframe></body>"
                                    : "<html><frameset>" + element + "</frameset></html>";
        ASSERT_TRUE(LoadFramePages("/bits" + std::to_string(page++) + ".html", html, options));
        std::vector<FrameRecord *> records = RecordsOf(frame_);
        ASSERT_EQ(c.iframe ? 1u : 2u, records.size());
        FrameRecord *f = records.back();
        EXPECT_EQ(c.want, f->flags & kShownBits);
        EXPECT_TRUE(f->flags & FRAME_RECORD_COMPLETE);
        EXPECT_NE(nullptr, f->child) << "the frame was made";
    }
}

// A page never loads itself, nor the page of a frame around it, into one of
// its frames: outer.html shows inner.html, whose frames name inner.html
// (with a fragment), outer.html and a third page. The first two records
// keep no URL and nginx never hears of a second request for either; the
// third page is fetched.
TEST_F(FrameElementsTest, PageNeverLoadsItselfOrAnEnclosingPage)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Nginx_WriteFile(&server, "/inner.html",
                                "<html><frameset cols='*,*,*'><frame src='/inner.html#top'>"
                                "<frame src=' /outer.html '><frame src='/cell.html?third'></frameset></html>"));
    ASSERT_TRUE(LoadFramePages("/outer.html", "<html><frameset rows='*,*'><frame src=/inner.html>"
                                              "<frame src=/cell.html?first></frameset></html>"));
    std::vector<FrameRecord *> outer = RecordsOf(frame_);
    ASSERT_EQ(3u, outer.size());
    ASSERT_NE(nullptr, outer[1]->child);
    std::vector<FrameRecord *> inner = RecordsOf(outer[1]->child);
    ASSERT_EQ(4u, inner.size());
    EXPECT_EQ(nullptr, inner[1]->url);
    EXPECT_EQ(nullptr, inner[2]->url);
    ASSERT_NE(nullptr, inner[3]->url);
    EXPECT_EQ(1, Fetches("/outer.html"));
    EXPECT_EQ(1, Fetches("/inner.html"));
    EXPECT_EQ(1, Fetches("/cell.html?third"));
    EXPECT_EQ(1, Fetches("/cell.html?first"));
}

// Preparing a frame's or a frameset's record with any one allocation
// failing answers -6 and keeps no new record (the tree of records is as it
// was, the heap's atoms are released); without a failure the new record is
// linked in document order next to the element's first record.
TEST_F(FrameElementsTest, PreparingOutOfMemoryKeepsNothing)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(LoadFramePages("/memory.html", "<html><frameset rows='10%,*' cols='*,*' bordercolor=red>"
                                               "<frame name=left src=/cell.html?m><frame></frameset></html>"));
    DocumentViewer *viewer = Viewer_OfFrame(frame_);
    ASSERT_NE(nullptr, viewer);
    std::vector<FrameRecord *> before = RecordsOf(frame_);
    ASSERT_EQ(3u, before.size());
    for (int frameset = 0; frameset < 2; frameset++) {
        SCOPED_TRACE(frameset ? "frameset" : "frame");
        void *element = before[frameset ? 0 : 1]->element;
        int failed = FailEachAllocation([&] {
            FrameRecord *record = nullptr;
            int32_t r = frameset ? Viewer_PrepareFrameset(viewer, element, (FramesetRecord **)&record)
                                 : Viewer_PrepareFrame(viewer, element, &record, 0);
            std::vector<FrameRecord *> now = RecordsOf(frame_);
            if (r != 0) {
                EXPECT_EQ(ST_NO_MEMORY, r);
                EXPECT_EQ(nullptr, record);
                EXPECT_EQ(before, now);
                return;
            }
            ASSERT_NE(nullptr, record);
            ASSERT_EQ(before.size() + 1, now.size());
            // After the element's own record: it lies at the element, not
            // after it.
            size_t at = std::find(now.begin(), now.end(), record) - now.begin();
            EXPECT_EQ(frameset ? 0u : 1u, at);
            if (frameset)
                EXPECT_EQ(0xff0000u, record->border_colour);
            else
                EXPECT_EQ("left", text_of(record->name));
            // Dropped again: the top frameset's record names this frame,
            // which stays.
            record->child = nullptr;
            FrameRecord_ReleaseTree(&frame_->page_view, record);
            PageView_DetachChildFrame(&frame_->page_view, record);
            EXPECT_EQ(before, RecordsOf(frame_));
        });
        EXPECT_GT(failed, 0);
    }
    EXPECT_EQ(1, Heap_Check());
}

// A frameset's onload and onunload become the texts of the document's load
// and unload events on the root's item.
TEST_F(FrameElementsTest, FramesetEventTexts)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(LoadFramePages("/events.html", "<html><frameset onload='loaded()' onunload='gone(1)'>"
                                               "<frame src=/cell.html></frameset></html>"));
    LayoutView *layout = PageView_LayoutView(&frame_->page_view);
    ASSERT_NE(nullptr, layout);
    RecordNode *root = Layout_Tree(layout)->root_record;
    ASSERT_TRUE(root && root->focus);
    auto *item = (FocusItem *)root->focus;
    NodeData *load = NodeData_FindKeyed(&frame_->page_view, item, NODE_DATA_TEXT, EVENT_LOAD);
    NodeData *unload = NodeData_FindKeyed(&frame_->page_view, item, NODE_DATA_TEXT, EVENT_UNLOAD);
    ASSERT_TRUE(load && unload);
    EXPECT_EQ(8, HStr_Length((HandleString)load->value));
    EXPECT_EQ(7, HStr_Length((HandleString)unload->value));
}

}  // namespace
