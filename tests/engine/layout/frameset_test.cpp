// frameset_test.cpp: frameset documents served by nginx, shown as child
// frames through a real window: every frame with a cell is fetched and
// loaded (a frame beyond the cells is not), the cells the display is told
// agree with headless Chromium's frame rectangles, a refused display posts
// error 2, and the grid, its border entries and cell borders follow the
// frameset's records; grids leak nothing when allocations fail.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/engine_steps.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/frameset.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "support/command_output.h"
#include "support/frame_pages.h"
#include "support/http_fetch.h"
#include "support/interaction_stand_ins.h"
#include "support/memory_sweep.h"
#include "support/nginx.h"
#include "support/page_render.h"
#include "support/page_render_test.h"
#include "support/chromium_shots.h"

namespace {

std::string frame_page(const std::string &colour)
{
    return "<!doctype html><body style='margin:0;background:" + colour + "'><p>" + colour + "</p></body>";
}

// The frame elements of a frameset page: f0, f1, ... naming
// /cell.html?PREFIXN (the server's log is the suite's).
std::string frames(int count, const std::string &prefix = "")
{
    std::string out;
    for (int i = 0; i < count; i++)
        out += "<frame id=f" + std::to_string(i) + " src=\"/cell.html?" + prefix + std::to_string(i) + "\">";
    return out;
}

// Every record under a frameset record, in document order (framesets too).
void collect(PageView *view, FrameRecord *record, std::vector<FrameRecord *> *out, int depth = 0)
{
    out->push_back(record);
    if (!(record->flags & FRAME_RECORD_FRAMESET) || depth > 8)
        return;
    for (void *n = NodeHeap_Header(&view->heap, record)->first_child; n; n = PageList_Next(view, n))
        collect(view, (FrameRecord *)n, out, depth + 1);
}

class FramesetTest : public PageRenderTest {
protected:
    static NginxServer server;
    static bool served;
    PageRender render;
    DocumentFrame *top = nullptr;
    std::vector<int32_t> error_codes;

    static void SetUpTestSuite()
    {
        served = Nginx_Available() && Nginx_Start(&server);
        if (served)
            Nginx_WriteFile(&server, "/cell.html", frame_page("silver"));
    }
    static void TearDownTestSuite()
    {
        if (served)
            Nginx_Stop(&server);
    }
    void SetUp() override
    {
        PageRenderTest::SetUp();
        InteractionStandIns_Install();
        error_codes.clear();
    }
    void TearDown() override
    {
        PageRender_Close(&render);
        InteractionStandIns_Remove();
        PageRenderTest::TearDown();
    }

    // Serves and loads the page, then runs the engine until every frame
    // record's child frame finished its document (or a bounded time).
    bool Load(const std::string &path, const std::string &page, PageRenderOptions options = PageRenderOptions())
    {
        if (!Nginx_WriteFile(&server, path, page))
            return false;
        // Errors are kept and answered: they do not fail the load.
        options.on_request = [&](EngineRequest *q) {
            if (q->kind != REQUEST_ERROR)
                return false;
            error_codes.push_back((int32_t)Request_ErrorArgs(q)->code);
            EngineContext_AnswerDefault(PageRender_Context(&render), q);
            return true;
        };
        bool ok = PageRender_Load(&render, Nginx_Url(&server, path), options);
        EXPECT_TRUE(ok) << render.error;
        top = ok ? PageRender_Frame(&render) : nullptr;
        if (!ok)
            return false;
        EngineContext *ctx = PageRender_Context(&render);
        (void)EngineContext_RunUntil(
            ctx,
            [&](EngineRequest *q) {
                if (q->kind == REQUEST_ERROR)
                    error_codes.push_back((int32_t)Request_ErrorArgs(q)->code);
                EngineContext_AnswerDefault(ctx, q);
            },
            [&] {
                for (FrameRecord *r : Records()) {
                    if (r->flags & FRAME_RECORD_FRAMESET)
                        continue;
                    PageDocument *pd = r->child ? r->child->documents.current : nullptr;
                    if (r->child && !(pd && (pd->flags & PD_FINISHED)))
                        return false;
                }
                return true;
            },
            20000);
        return true;
    }
    FramesetRecord *TopRecord()
    {
        PageView *view = &top->page_view;
        return FrameRecord_Frameset((FrameRecord *)PageList_First(view, view->child_frames));
    }
    bool FinishLayout() { return PageRender_FinishLayout(&render); }
    // Framesets shown inside the page (the frames' display flag).
    static PageRenderOptions InPage()
    {
        PageRenderOptions options;
        options.prepare_window = [](BrowserWindow *w) { w->settings[WS_DISPLAY_FLAGS] |= DISPLAY_FLAG_FRAMES_SHOWN; };
        return options;
    }
    std::vector<FrameRecord *> Records()
    {
        std::vector<FrameRecord *> out;
        if (FramesetRecord *set = TopRecord())
            collect(&top->page_view, &set->frame, &out);
        return out;
    }
    std::vector<std::string> Fetched() { return Nginx_FetchedUris(&server); }
    bool WasFetched(const std::string &uri) { return Nginx_WasFetched(&server, uri); }
    // The cell rectangles of the display's set_frameset calls, in order.
    std::vector<std::vector<std::vector<int32_t>>> FramesetCalls()
    {
        std::vector<std::vector<std::vector<int32_t>>> calls;
        for (const std::string &line : PageRender_TakeLog(&render)) {
            if (line.compare(0, 13, "set_frameset ") != 0)
                continue;
            std::istringstream in(line.substr(13));
            std::string word;
            std::vector<std::vector<int32_t>> cells;
            while (in >> word) {
                std::vector<int32_t> r(4);
                if (std::sscanf(word.c_str(), "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4)
                    cells.push_back(r);
            }
            calls.push_back(cells);
        }
        return calls;
    }
};
NginxServer FramesetTest::server;
bool FramesetTest::served = false;

// 2 columns by 3 rows with 7 frames: the six with cells get child frames,
// in cell order as the frameset frame's first children, each fetched and
// finished; the seventh gets neither frame nor cell and is never fetched.
// A nested frameset's frames are fetched too, inside its container frame.
TEST_F(FramesetTest, EveryFrameWithACellIsFetchedAndLoaded)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Load("/seven.html", "<html><head><title>t</title></head><frameset cols=\"*,*\" rows=\"*,*,*\">" +
                                        frames(7, "e") + "</frameset></html>"));
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(8u, records.size());
    EXPECT_TRUE(top->state_flags & FRAME_FRAMESET);
    EXPECT_TRUE(top->state_flags & FRAME_NATIVE_FRAMESET);
    DocumentFrame *child = top->first_child;
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        FrameRecord *r = records[1 + i];
        EXPECT_EQ(i, Frameset_CellIndexOf(&top->page_view, TopRecord(), r));
        ASSERT_NE(nullptr, r->child);
        EXPECT_EQ(child, r->child) << "cell frames follow the cell order";
        EXPECT_TRUE(r->child->state_flags & FRAME_IN_NATIVE_FRAMESET);
        EXPECT_TRUE(WasFetched("/cell.html?e" + std::to_string(i)));
        PageDocument *pd = r->child->documents.current;
        EXPECT_TRUE(pd && (pd->flags & PD_FINISHED));
        child = child ? child->next_sibling : nullptr;
    }
    EXPECT_EQ(nullptr, child) << "no frame for the seventh";
    EXPECT_EQ(-1, Frameset_CellIndexOf(&top->page_view, TopRecord(), records[7]));
    EXPECT_EQ(nullptr, records[7]->child);
    EXPECT_FALSE(WasFetched("/cell.html?e6"));
    EXPECT_TRUE(error_codes.empty());

    PageRender_Close(&render);
    ASSERT_TRUE(Load("/nested.html", "<html><frameset cols=\"40%,*\"><frame id=a src=\"/cell.html?a\">"
                                     "<frameset rows=\"*,*\"><frame src=\"/cell.html?b\"><frame src=\"/cell.html?c\">"
                                     "</frameset></frameset></html>"));
    for (const char *uri : {"/cell.html?a", "/cell.html?b", "/cell.html?c"})
        EXPECT_TRUE(WasFetched(uri)) << uri;
    records = Records();
    ASSERT_EQ(5u, records.size());
    ASSERT_NE(nullptr, records[2]->child);
    EXPECT_EQ(nullptr, records[1]->child->first_child);
    EXPECT_TRUE(records[2]->child->state_flags & FRAME_CONTAINER);
    EXPECT_EQ(records[2]->child, records[3]->child->parent);
    EXPECT_EQ(records[2]->child, records[4]->child->parent);
}

// A frame naming its own page (the fragment aside) loads nothing: its
// frame shows the empty document and the page is fetched once.
TEST_F(FramesetTest, PageNeverLoadsItselfIntoItsFrame)
{
    REQUIRE_NGINX();
    ASSERT_TRUE(Load("/self.html", "<html><frameset cols=\"*,*\"><frame src=\"/self.html#x\">"
                                   "<frame src=\"/cell.html?s\"></frameset></html>"));
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(nullptr, records[1]->url);
    ASSERT_NE(nullptr, records[1]->child);
    EXPECT_TRUE((records[1]->child->state_flags | records[1]->child->pending_flags) & FRAME_PLACEHOLDER);
    int fetched = 0;
    for (const std::string &uri : Fetched())
        fetched += uri == "/self.html";
    EXPECT_EQ(1, fetched);
    EXPECT_TRUE(WasFetched("/cell.html?s"));
}

// A display that refuses the frameset posts error 2; no frame is loaded.
TEST_F(FramesetTest, RefusedDisplayPostsError2)
{
    REQUIRE_NGINX();
    PageRenderOptions options;
    options.prepare_display = [](DisplayRecord *record, void *) {
        record->set_frameset = [](void *, DisplayView, DisplayView, void *, void *, DisplayView *) { return 0; };
    };
    ASSERT_TRUE(Load("/refused.html", "<html><frameset cols=\"*,*\"><frame src=\"/cell.html?r0\">"
                                      "<frame src=\"/cell.html?r1\"></frameset></html>",
                     options));
    EXPECT_EQ(std::vector<int32_t>{ENGINE_ERROR_PAGE_ALLOC}, error_codes);
    EXPECT_FALSE(top->state_flags & FRAME_NATIVE_FRAMESET);
    EXPECT_FALSE(WasFetched("/cell.html?r0"));
    EXPECT_FALSE(WasFetched("/cell.html?r1"));
}

// A frameset with more frames than a window may hold: the frame limit's
// error (3) is posted, the frameset is not shown, nothing is fetched and
// the frames made for it are dropped again.
TEST_F(FramesetTest, OverTheFrameLimitShowsNothingAndKeepsNoFrame)
{
    REQUIRE_NGINX();
    std::string rows = "*";
    for (int i = 1; i < 20; i++)
        rows += ",*";
    ASSERT_TRUE(Load("/many.html", "<html><frameset cols=\"*,*\" rows=\"" + rows + "\">" + frames(40, "m") +
                                       "</frameset></html>"));
    EXPECT_EQ(std::vector<int32_t>{ENGINE_ERROR_WINDOW_LIMIT}, error_codes);
    EXPECT_FALSE(top->state_flags & FRAME_NATIVE_FRAMESET);
    EXPECT_EQ(nullptr, top->first_child);
    for (const std::string &uri : Fetched())
        EXPECT_EQ(std::string::npos, uri.find("/cell.html?m")) << uri;
    for (FrameRecord *r : Records())
        if (r != &TopRecord()->frame)
            EXPECT_EQ(nullptr, r->child);
}

// The cells the display places agree with the rectangles of headless
// Chromium's frame elements (its script writes "@R id x y w h" and the
// viewport size), within a pixel per track, for pixel, percentage and
// relative lengths with and without borders.
TEST_F(FramesetTest, CellsAgreeWithChromium)
{
    REQUIRE_NGINX();
    if (CommandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    struct Case {
        const char *cols, *rows, *border;
    } cases[] = {
        {"150,25%,*", "30%,*,2*", nullptr},
        {"*,2*", "100,*", "0"},
        {"20%,300,*,3*", "120,40%", "9"},
    };
    const std::string script =
        "<script>window.onload = function () { var out = ['@V ' + innerWidth + ' ' + innerHeight];"
        " var f = document.getElementsByTagName('frame');"
        " for (var i = 0; i < f.length; i++) { var r = f[i].getBoundingClientRect();"
        "  out.push('@R ' + i + ' ' + r.left + ' ' + r.top + ' ' + r.width + ' ' + r.height); }"
        " var pre = document.createElement('pre'); pre.textContent = out.join('\\n');"
        " document.documentElement.appendChild(pre); };</script>";
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.cols) + " / " + c.rows);
        int columns = (int)Frameset_ParseLengths(c.cols, (int32_t)strlen(c.cols), nullptr, nullptr);
        int rows = (int)Frameset_ParseLengths(c.rows, (int32_t)strlen(c.rows), nullptr, nullptr);
        std::string page = "<html><head>" + script + "</head><frameset cols=\"" + c.cols + "\" rows=\"" + c.rows +
                           "\"" + (c.border ? std::string(" border=") + c.border : "") + ">" +
                           frames(columns * rows) + "</frameset></html>";
        std::string path = "/chromium" + std::to_string(index++) + ".html";
        ASSERT_TRUE(Nginx_WriteFile(&server, path, page));
        int32_t width = 0, height = 0;
        std::map<int, std::vector<double>> want;
        std::string why;
        for (const std::string &line :
             ChromiumDomLines(Nginx_Url(&server, path), 5000, " --window-size=800,600", &why)) {
            // The pre's first line follows its tag; the script's own text
            // holds the markers too, without numbers.
            size_t pre = line.find("<pre>@");
            size_t at = pre != std::string::npos ? pre + 5 : line.compare(0, 1, "@") == 0 ? 0 : std::string::npos;
            std::istringstream in(at == std::string::npos ? "" : line.substr(at));
            std::string tag;
            in >> tag;
            if (tag == "@V")
                in >> width >> height;
            int i;
            std::vector<double> r(4);
            if (tag == "@R" && in >> i >> r[0] >> r[1] >> r[2] >> r[3])
                want[i] = r;
        }
        ASSERT_EQ((size_t)(columns * rows), want.size()) << "chromium wrote no rectangles " << why;
        ASSERT_GT(width, 0);
        PageRender_Close(&render);
        PageRenderOptions options;
        options.width = width;
        options.height = height;
        ASSERT_TRUE(Load(path, page, options));
        std::vector<std::vector<std::vector<int32_t>>> calls = FramesetCalls();
        ASSERT_EQ(1u, calls.size());
        ASSERT_EQ((size_t)(columns * rows), calls[0].size());
        for (int i = 0; i < columns * rows; i++) {
            SCOPED_TRACE(i);
            const std::vector<int32_t> &got = calls[0][i];
            int column = i % columns, row = i / columns;
            // Rounding may differ by a pixel per track: a cell's place by
            // one for each track before it, its size (a remainder of the
            // others) by one for each track of its axis.
            EXPECT_NEAR(want[i][0], got[0], column + 1);
            EXPECT_NEAR(want[i][1], got[1], row + 1);
            EXPECT_NEAR(want[i][2], got[2], columns);
            EXPECT_NEAR(want[i][3], got[3], rows);
        }
    }
}

// Shown inside the page, the frameset is a table whose cells take the
// sizes of its grid laid out in the view (less the borders the grid's
// border width gives them) and hold the frames, each fetched into its
// inline child frame whose view (and the frame's viewport) takes the
// cell's size; after the view narrows, the cells and the views follow.
TEST_F(FramesetTest, InPageCellsTakeTheGridsSizesAndFollowAWidthChange)
{
    REQUIRE_NGINX();
    PageRenderOptions options = InPage();
    ChildViewSizes_Install(&options);
    ASSERT_TRUE(Load("/inpage.html", "<html><frameset cols=\"100,*\" rows=\"40%,*\" border=4>" + frames(4) +
                                         "</frameset></html>", options));
    ASSERT_TRUE(FinishLayout());
    FramesetRecord *set = TopRecord();
    ASSERT_NE(nullptr, set);
    ASSERT_NE(nullptr, set->table);
    LayoutView *layout = PageView_LayoutView(&top->page_view);
    ASSERT_NE(nullptr, layout);
    std::vector<FrameRecord *> records = Records();
    ASSERT_EQ(5u, records.size());
    for (int i = 0; i < 4; i++) {
        EXPECT_TRUE(WasFetched("/cell.html?" + std::to_string(i))) << i;
        EXPECT_NE(nullptr, records[1 + i]->child) << i;
    }
    // Each cell against the grid laid out at the view's size.
    auto check_cells = [&](int32_t view_width, int32_t view_height) {
        HeapHandle handle = Frameset_GridFor(&set->part, view_width, view_height);
        ASSERT_NE(nullptr, handle);
        auto *grid = (FramesetGrid *)Heap_Lock(handle);
        for (int i = 0; i < 4; i++) {
            SCOPED_TRACE("cell " + std::to_string(i) + " at " + std::to_string(view_width));
            int32_t row = i / 2, column = i % 2;
            RecordNode *cell = Frameset_CellRecordOf(layout, set->table, records[1 + i]);
            LayoutCellBox *box = cell ? Frameset_CellBox(layout, cell) : nullptr;
            EXPECT_NE(nullptr, box);
            if (!box)
                continue;
            EXPECT_TRUE(box->flags & CELL_OF_FRAMESET);
            // The cell's content takes the track sizes; its borders lie
            // between the cells.
            int32_t rect[4] = {0, 0, 0, 0};
            EXPECT_EQ(1, Layout_BoxRect(layout, Box_NodeOf(cell->record.box), rect));
            EXPECT_EQ(Frameset_Cells(grid)[column].final_size, rect[2]);
            EXPECT_EQ(Frameset_Cells(grid)[2 + row].final_size, rect[3]);
            int32_t x = 0, y = 0;
            for (int32_t c = 0; c < column; c++)
                x += Frameset_Cells(grid)[c].final_size + grid->border;
            for (int32_t r = 0; r < row; r++)
                y += Frameset_Cells(grid)[2 + r].final_size + grid->border;
            EXPECT_EQ(x, rect[0]);
            EXPECT_EQ(y, rect[1]);
            // The frame fills its cell: its view and viewport are the cell's size.
            DocumentFrame *child = records[1 + i]->child;
            std::pair<int32_t, int32_t> size = {-1, -1};
            EXPECT_TRUE(child && ChildViewSizes_Of(child->view_context, &size));
            EXPECT_EQ(std::make_pair(rect[2], rect[3]), size);
            if (child)
                EXPECT_EQ(std::make_pair(rect[2], rect[3]),
                          std::make_pair(child->viewport.view_width, child->viewport.view_height));
        }
        Heap_Unlock(handle);
        Heap_FreeHandleAndBlock(handle);
    };
    Viewport *vp = layout->viewport;
    ASSERT_NE(nullptr, vp);
    check_cells(vp->view_width, vp->view_height);
    vp->view_width -= 60;
    ASSERT_EQ(1, LayoutView_RecheckReplaced(layout, 1));
    ASSERT_TRUE(FinishLayout());
    check_cells(vp->view_width, vp->view_height);

    // A nested frameset is a table in its cell, its grid laid out in that
    // cell's size; its frames are fetched into their cells.
    PageRender_Close(&render);
    ASSERT_TRUE(Load("/inpage_nested.html", "<html><frameset cols=\"100,*\" border=0><frame src=\"/cell.html?n0\">"
                                            "<frameset rows=\"30,*\"><frame src=\"/cell.html?n1\">"
                                            "<frame src=\"/cell.html?n2\"></frameset></frameset></html>",
                     InPage()));
    ASSERT_TRUE(FinishLayout());
    layout = PageView_LayoutView(&top->page_view);
    records = Records();
    ASSERT_EQ(5u, records.size());
    auto *inner = FrameRecord_Frameset(records[2]);
    ASSERT_NE(nullptr, inner);
    ASSERT_NE(nullptr, inner->table);
    EXPECT_EQ(Frameset_CellRecordOf(layout, TopRecord()->table, &inner->frame), inner->parent_cell);
    for (const char *uri : {"/cell.html?n0", "/cell.html?n1", "/cell.html?n2"})
        EXPECT_TRUE(WasFetched(uri)) << uri;
    int32_t outer_rect[4] = {0, 0, 0, 0}, rects[2][4] = {};
    ASSERT_EQ(1, Layout_BoxRect(layout, Box_NodeOf(inner->parent_cell->record.box), outer_rect));
    for (int i = 0; i < 2; i++) {
        RecordNode *cell = Frameset_CellRecordOf(layout, inner->table, records[3 + i]);
        ASSERT_NE(nullptr, cell);
        EXPECT_EQ(1, Layout_BoxRect(layout, Box_NodeOf(cell->record.box), rects[i]));
    }
    EXPECT_EQ(outer_rect[2], rects[0][2]);
    EXPECT_EQ(30, rects[0][3]);
    EXPECT_EQ(outer_rect[3] - 30, rects[1][3]);
}

// The grid of a frameset part: columns then rows with their units and the
// track border entries; border width 5 gives an inner cell top and left
// 2, bottom and right 3 (the outer edges none), with the colours of the
// tracks; the stacked mode has only tops and bottoms.
TEST_F(FramesetTest, GridAndCellBorders)
{
    FramesetPart part{};
    part.columns_text = Atom_Intern("100,25%,2*", 10, 0);
    part.rows_text = Atom_Intern("*,*,*", 5, 0);
    part.columns = 3;
    part.rows = 3;
    part.border_width = 5;
    part.tracks = Heap_AllocHandle(6 * TRACK_BORDER_WORDS * (int64_t)sizeof(uint32_t), 1);
    ASSERT_NE(nullptr, part.tracks);
    auto *entries = (uint32_t *)Heap_Lock(part.tracks);
    const uint32_t colours[6] = {0x111111, 0x222222, 0x333333, 0xaaaaaa, 0xbbbbbb, 0xcccccc};
    for (int t = 0; t < 6; t++) {
        entries[t * TRACK_BORDER_WORDS + TRACK_BORDER_COLOUR] = colours[t];
        entries[t * TRACK_BORDER_WORDS + TRACK_BORDER_GIVEN] = t != 2;   // column 2's colour does not apply
    }
    Heap_Unlock(part.tracks);
    HeapHandle handle = Frameset_GridFor(&part, 410, 310);
    ASSERT_NE(nullptr, handle);
    auto *grid = (FramesetGrid *)Heap_Lock(handle);
    EXPECT_EQ(3, grid->columns);
    EXPECT_EQ(3, grid->rows);
    EXPECT_EQ(5, grid->border);
    const FramesetCell *cells = Frameset_Cells(grid);
    const int32_t units[6] = {FRAME_UNIT_PIXELS, FRAME_UNIT_PERCENT, FRAME_UNIT_RELATIVE,
                              FRAME_UNIT_RELATIVE, FRAME_UNIT_RELATIVE, FRAME_UNIT_RELATIVE};
    for (int t = 0; t < 6; t++) {
        EXPECT_EQ(units[t], cells[t].unit) << t;
        EXPECT_EQ(colours[t], cells[t].border[TRACK_BORDER_COLOUR]) << t;
    }
    EXPECT_EQ(100, cells[0].final_size);
    EXPECT_EQ(100, cells[1].final_size);   // 25% of 400
    EXPECT_EQ(200, cells[2].final_size);
    EXPECT_EQ(300, cells[3].final_size + cells[4].final_size + cells[5].final_size);

    constexpr uint32_t N = FRAMESET_NO_COLOUR;
    struct Case {
        int32_t row, column;
        int stacked;
        int32_t width[4];     // top, right, bottom, left
        uint32_t colour[4];
    } cases[] = {
        {1, 1, 0, {2, 3, 3, 2}, {0xaaaaaa, 0x222222, 0xbbbbbb, 0x111111}},
        {0, 0, 0, {0, 3, 3, 0}, {N, 0x111111, 0xaaaaaa, N}},
        {2, 2, 0, {2, 0, 0, 2}, {0xbbbbbb, N, 0xcccccc, 0x222222}},
        {0, 0, 1, {0, 0, 3, 0}, {N, N, 0x111111, N}},
        {1, 0, 1, {2, 0, 3, 0}, {0xaaaaaa, N, 0x111111, N}},
        {1, 2, 1, {2, 0, 3, 0}, {0x222222, N, 0xbbbbbb, N}},
        {2, 2, 1, {2, 0, 0, 0}, {0x222222, N, N, N}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.column) + (c.stacked ? " stacked" : ""));
        FramesetCellBorders b;
        Frameset_CellBorders(grid, c.row, c.column, c.stacked, &b);
        for (int side = 0; side < 4; side++) {
            EXPECT_EQ(c.width[side], b.width[side]) << side;
            EXPECT_EQ(c.colour[side], b.colour[side]) << side;
        }
    }
    Heap_Unlock(handle);
    Heap_FreeHandleAndBlock(handle);

    // Every failed allocation of a grid leaves nothing behind.
    MemorySweep([&] {
        HeapHandle g = Frameset_BuildGrid(&part);
        if (!g)
            return false;
        Heap_FreeHandleAndBlock(g);
        return true;
    });
    FrameElement_ClearRecord(&part, 0);

    // New lengths replace the old only when every allocation succeeded; a
    // failed one leaves the part as it was and nothing behind.
    FramesetRecord record{};
    record.part.border_width = 7;
    ASSERT_EQ(1, Frameset_SetLengths(&record, "*", 1, "", 0));
    MemorySweep([&] {
        if (!Frameset_SetLengths(&record, "10%,*,20", 8, "1*,2*", 5)) {
            EXPECT_EQ(1, record.part.rows);
            EXPECT_EQ(1, record.part.columns);
            return false;
        }
        return true;
    });
    EXPECT_EQ(2, record.part.columns);
    EXPECT_EQ(3, record.part.rows);
    EXPECT_EQ(7, record.part.border_width);
    EXPECT_STREQ("10%,*,20", Atom_Text(record.part.rows_text));
    FrameElement_ClearRecord(&record.part, 0);
}

// Track counts from the page are bounded; their product is taken in 64 bits.
TEST(FramesetLimits, TracksAreBounded)
{
    struct Case {
        int32_t columns, rows, want_columns, want_rows;
    } cases[] = {
        {2, 3, 2, 3},
        {0, -5, 1, 1},
        {FRAMESET_TRACK_LIMIT + 1, 1, FRAMESET_TRACK_LIMIT, 1},
        {INT32_MAX, INT32_MAX, FRAMESET_TRACK_LIMIT, FRAMESET_CELL_LIMIT / FRAMESET_TRACK_LIMIT},
        {100, 100, 100, FRAMESET_CELL_LIMIT / 100},
    };
    for (const Case &c : cases) {
        int32_t columns = c.columns, rows = c.rows;
        Frameset_BoundTracks(&columns, &rows);
        EXPECT_EQ(c.want_columns, columns) << c.columns << "x" << c.rows;
        EXPECT_EQ(c.want_rows, rows) << c.columns << "x" << c.rows;
        EXPECT_LE((int64_t)columns * rows, FRAMESET_CELL_LIMIT);
    }
}

}  // namespace
