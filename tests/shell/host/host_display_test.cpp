// host_display_test.cpp: the host display record's entries on a pane over
// the page surface: fills and colours, images and tiles, copies, text
// measuring through the glyph-width cache, cursors, labels, titles and
// window geometry. DejaVu fonts only, so that measures repeat.
#include "shell/host/host_display.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/charset.h"
#include "engine/core/engine_interface.h"
#include "engine/image/image.h"
#include "shell/app/browser_pref.h"
#include "shell/app/browser_pref_host.h"
#include "shell/host/browser_host.h"
#include "shell/host/engine_fonts.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/host/raster_blend.h"
#include "shell/host/stub_main_frame.h"
#include "shell/test_app.h"
#include "support/host_window.h"
#include "support/nginx.h"

namespace {

// What the tests' surface holds before each drawing.
constexpr uint32_t kGround = 0xFF102030;

// A pane whose scroller answers are fields and whose hooks record.
class TestPane : public QWidget, public CHostDisplayBase {
public:
    explicit TestPane(QWidget *parent = nullptr) : QWidget(parent) {}
    QWidget *PaneWidget() override { return this; }
    bool ScrollerActive() const override { return active; }
    // What a drawing entry has touched, already cut to the clip when the test compares it. Repaint
    // requests go to queued instead, so a test can tell the two kinds of rectangle apart.
    void MarkDirty(const Rect &rect) override { dirty.push_back(rect); }
    void QueueDirty(const Rect &rect) override { queued.push_back(rect); }
    bool PaintHeld() const override { return held; }
    void PaintQueued() override { painted++; }
    // The extent and size hooks answer with four different numbers, so a value read back through
    // the record shows which hook it came from.
    void GetCanvasExtent(int32_t *w, int32_t *h) override { *w = 11, *h = 12; }
    void GetCanvasSize(int32_t *w, int32_t *h) override { *w = 21, *h = 22; }
    void PlaceEditControls() override { placed++; }
    bool SetTabLabel(const QString &text) override
    {
        labels.push_back(text);
        return true;
    }
    bool KeepLabels() const override { return keep_labels; }
    void FocusActivePane() override { focused++; }

    // The scroller starts active because an inactive one makes the drawing entries do nothing.
    bool active = true, held = false, keep_labels = false;
    std::vector<Rect> dirty, queued;
    std::vector<QString> labels;
    int painted = 0, placed = 0, focused = 0;
};

// Fonts are set up once for the suite, while every test gets its own pane and a freshly made 40 by
// 30 surface filled with kGround. Tests draw through pane.Target() and read the result straight
// from the surface's pixels with px and count.
class HostDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The application object has to exist before any widget does. The pane is a member of the
        // fixture, and gtest runs this function before it constructs the first fixture object.
        TestApp();
        fonts = InitEngineFonts(QStringLiteral("DejaVu Sans"));
    }
    static void TearDownTestSuite()
    {
        // The surface and the fonts are shared by the tests of the suite, so they go once, after
        // the last of them, and not in a per-test teardown.
        PageSurface_Free();
        EngineFonts_Free();
    }
    void SetUp() override
    {
        CPageSurface *surface = PageSurface();
        // A test may leave the surface released or at another size (one makes it 1600 pixels
        // wide), so each test starts by dropping what is there.
        surface->Release();
        ASSERT_TRUE(surface->Create(nullptr, 40, 30));
        // The last argument is the length of a row in pixels and must match the surface's width:
        // 40 here, 1600 where a test makes a wider surface.
        Raster_Fill(surface->Bits(), 0, 0, 40, 30, kGround, 40);
        whole({0, 0, 40, 30});
    }
    // The pane's target covers the surface; the clip is r.
    void whole(Rect clip)
    {
        // The bounds are copied from the surface's present size, so this must be called again
        // after each Create. With all offsets at zero, pane coordinates and surface coordinates
        // are the same.
        SurfaceTarget &t = pane.Target()->target;
        t.surface = PageSurface();
        t.offset_x = t.offset_y = 0;
        t.bounds_x = t.bounds_y = 0;
        t.bounds_width = PageSurface()->Width();
        t.bounds_height = PageSurface()->Height();
        // The clip is set through the host's own entry, after the bounds, so the tests also go
        // through the path that the record offers.
        HostDisplay_SetClip(pane.Target(), &clip);
    }
    // The row length is read from the surface, so this works for the wide surface too. There is no
    // range check: x and y must lie inside the surface.
    uint32_t px(int x, int y) { return PageSurface()->Bits()[(size_t)y * PageSurface()->Width() + x]; }
    // Scans a fixed 40 by 30 area and so fits only the surface that SetUp makes. Tests compare the
    // result with exact areas, which catches stray pixels as well as absent ones.
    int count(uint32_t value)
    {
        int n = 0;
        for (int y = 0; y < 30; y++)
            for (int x = 0; x < 40; x++)
                n += px(x, y) == value;
        return n;
    }
    // Asks for a font from the general entry of the font list with no description, so the style is
    // plain. Equal requests give back the same font, so tests may share one and whatever has been
    // measured for it.
    DisplayFont font(int size, const char *families = nullptr)
    {
        return HostDisplay_CreateFont(&pane, (void *)fonts->general, size, families, nullptr);
    }

    // Null until SetUpTestSuite has run; the list belongs to the font registry, which
    // EngineFonts_Free clears away.
    static const FontList *fonts;
    TestPane pane;
};
const FontList *HostDisplayTest::fonts;

// The tests write the comparison out inside EXPECT_TRUE. An operator in this unnamed namespace is
// not found by argument-dependent lookup from within gtest's templates, so EXPECT_EQ on two Rects
// would not compile with it.
bool operator==(const Rect &a, const Rect &b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

TEST_F(HostDisplayTest, RecordFillsItsWordsAndLeavesTheToolkitsEmpty)
{
    DisplayRecord d;
    PluginDisplayRecord companion;
    int font_list;
    HostDisplay_Fill(&d, &companion, &font_list, nullptr);
    EXPECT_EQ(d.font_list, &font_list);
    // The companion keeps the address of the main record, so that record has to live as long as
    // the companion is used.
    EXPECT_EQ(companion.display, &d);
    EXPECT_EQ((void *)companion.new_temp_file_name, (void *)NewTempFileName);
    EXPECT_EQ((void *)companion.free_temp_file_name, (void *)FreeTempFileName);
    EXPECT_NE(nullptr, d.reserved2);   // the copy entry
    // Words 20, 30 to 52, 58 and 64 belong to the toolkit.
    const void *toolkit[] = {(void *)d.get_scroll_bar_sizes, (void *)d.show_scroll_bars, (void *)d.set_scroll_bar,
                             (void *)d.create_child_view, (void *)d.move_control, (void *)d.release_control,
                             (void *)d.focus_control, (void *)d.paint_widgets};
    for (const void *slot : toolkit)
        EXPECT_EQ(nullptr, slot);
    const void *host[] = {(void *)d.get_button_label, (void *)d.create_font, (void *)d.release_font,
                          (void *)d.get_font_metrics, (void *)d.get_char_widths, (void *)d.measure_text,
                          (void *)d.begin_paint, (void *)d.end_paint, (void *)d.draw_text, (void *)d.bind_frame,
                          (void *)d.get_view_size, (void *)d.get_canvas_size, (void *)d.get_relative_offset,
                          (void *)d.fill_rect, (void *)d.draw_image, (void *)d.draw_image_tiled,
                          (void *)d.invalidate_rect, (void *)d.flush_repaint, (void *)d.open_window,
                          (void *)d.close_window, (void *)d.set_title, (void *)d.draw_border, (void *)d.get_clip,
                          (void *)d.set_clip, (void *)d.set_pointer, (void *)d.draw_focus_rect,
                          (void *)d.move_focus, (void *)d.measure_bullet, (void *)d.draw_bullet,
                          (void *)d.scroll_rect, (void *)d.add_label, (void *)d.clear_labels};
    for (const void *slot : host)
        EXPECT_NE(nullptr, slot);
    // Through the record with the pane as context.
    int32_t w = 0, h = 0;
    // The display base comes second in TestPane, after QWidget, so its address differs from the
    // pane's own. A context that is handed on untyped has to be the address of the base part,
    // which the cast gives.
    d.get_view_size(static_cast<CHostDisplayBase *>(&pane), &w, &h);
    EXPECT_EQ(w, 11);
    d.get_canvas_size(static_cast<CHostDisplayBase *>(&pane), &w, &h);
    EXPECT_EQ(h, 22);
    EXPECT_EQ(0, d.get_char_widths(&pane, nullptr, 0, nullptr));
    // A scroll by nothing, with neither target nor rectangle, still has the edit controls placed
    // once.
    d.scroll_rect(static_cast<CHostDisplayBase *>(&pane), nullptr, nullptr, 0, 0);
    EXPECT_EQ(pane.placed, 1);
    // A window without a pane (no context) and a paint without a target
    // reach nothing.
    w = h = -7;
    // The value -7 comes from no hook, so finding it afterwards shows that the entry left the
    // outputs alone.
    d.get_view_size(nullptr, &w, &h);
    d.get_canvas_size(nullptr, &w, &h);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(nullptr, d.begin_paint(nullptr, nullptr));
    EXPECT_EQ(0, d.invalidate_rect(nullptr, nullptr));
    d.flush_repaint(nullptr);
    d.set_title(nullptr, "x", 1);
    d.bind_frame(nullptr, nullptr);
    d.clear_labels(nullptr);
    d.add_label(nullptr, "x", 1, CHARSET_UTF8, 0, 0, 1);
    d.set_pointer(nullptr, nullptr, nullptr);
    d.move_focus(nullptr, nullptr, nullptr, nullptr, nullptr, &w);
    EXPECT_EQ(0, d.get_relative_offset(nullptr, nullptr, 0, &w, &h));
    // The clip starts as a 1 by 1 rectangle, so its width still being 1 below shows that get_clip
    // wrote nothing without a target.
    Rect r = {0, 0, 4, 4}, clip = {1, 1, 1, 1};
    d.fill_rect(nullptr, nullptr, &r, 0);
    d.set_clip(nullptr, nullptr, &r);
    d.get_clip(nullptr, nullptr, &clip);
    EXPECT_EQ(clip.width, 1);
    ((DisplayCopyFn)d.reserved2)(nullptr, &r, 1, 1);
}

// Colours go in as 0xRRGGBB and come out in the surface with the top byte set to 0xFF. The same
// rectangle is filled again for each colour, so the surface needs no reset between cases.
TEST_F(HostDisplayTest, FillsKeepTheirColourAndStayInTheClip)
{
    // Near-white and pale colours stay as written (5-6-5 made the first
    // white and the second 0xF7F3FF).
    struct Case {
        uint32_t colour;
        uint32_t pixel;
    } cases[] = {{0x000000, 0xFF000000}, {0xFFFFFF, 0xFFFFFFFF}, {0xFDFDF8, 0xFFFDFDF8}, {0xEEEEFF, 0xFFEEEEFF},
                 {0x808080, 0xFF808080}};
    for (const Case &c : cases) {
        // Covers columns 2 to 6 and rows 3 to 6, so (6, 6) is the last pixel inside and (7, 6) the
        // first one to its right.
        Rect r = {2, 3, 5, 4};
        HostDisplay_FillRect(pane.Target(), &r, c.colour);
        EXPECT_EQ(px(2, 3), c.pixel);
        EXPECT_EQ(px(6, 6), c.pixel);
        EXPECT_EQ(px(7, 6), kGround);
    }
    // A fill of width 1 and height 3 writes three pixels.
    Rect thin = {20, 10, 1, 3};
    HostDisplay_FillRect(pane.Target(), &thin, 0x00FF00);
    EXPECT_EQ(count(Raster_Pixel(0x00FF00)), 3);
    // The clip limits the fill and what is marked dirty.
    whole({10, 10, 5, 5});
    // The fills above have left their own rectangles here; they must go before the count of one
    // below can hold.
    pane.dirty.clear();
    Rect wide = {0, 0, 40, 30};
    HostDisplay_FillRect(pane.Target(), &wide, 0xFF0000);
    // The 40 by 30 request is cut to the 5 by 5 clip, which gives 25 pixels. The dirty rectangle
    // is the cut one too, so no more is repainted than was drawn.
    EXPECT_EQ(count(0xFFFF0000), 25);
    ASSERT_EQ(pane.dirty.size(), 1u);
    EXPECT_TRUE(pane.dirty[0] == (Rect{10, 10, 5, 5}));
    Rect clip;
    HostDisplay_GetClip(pane.Target(), &clip);
    EXPECT_TRUE(clip == (Rect{10, 10, 5, 5}));
    // An inactive scroller draws nothing.
    pane.active = false;
    HostDisplay_FillRect(pane.Target(), &wide, 0x0000FF);
    EXPECT_EQ(count(0xFF0000FF), 0);
}

// Each band runs from one outer corner to the line of the next inner edge, so no pixel belongs to
// two bands. Here the top takes 7 pixels, the right 15, the bottom 24 and the left 14: together
// 60, which is the outer 80 less the inner 20.
TEST_F(HostDisplayTest, BandOutlineFillsFourBandsInPinwheelOrder)
{
    Rect outer = {5, 5, 10, 8}, inner = {7, 6, 5, 4};
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    HostDisplay_FillBandOutline(pane.Target(), &outer, &inner, colours);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            // Right and bottom edges are exclusive: the outer rectangle ends before column 15 and
            // row 13, the inner one before column 12 and row 10.
            bool in_outer = x >= 5 && x < 15 && y >= 5 && y < 13;
            bool in_inner = x >= 7 && x < 12 && y >= 6 && y < 10;
            uint32_t want = kGround;
            if (in_outer && !in_inner) {
                if (y < 6 && x < 12)
                    want = 0xFFFF0000;   // top, to the inner right
                else if (x >= 12 && y < 10)
                    want = 0xFF00FF00;   // right, to the inner bottom
                else if (y >= 10 && x >= 7)
                    want = 0xFF0000FF;   // bottom, from the inner left
                else
                    want = 0xFFFFFFFF;   // left
            }
            EXPECT_EQ(px(x, y), want) << x << "," << y;
        }
}

TEST_F(HostDisplayTest, CopyMovesPixelsWithinTheSurface)
{
    // Every pixel gets its own value. Columns stay below 40 and so below the factor 64, which
    // means that no two positions share a number and a misplaced pixel can be traced to its
    // source.
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            PageSurface()->Bits()[y * 40 + x] = (uint32_t)(y * 64 + x);
    Rect source = {3, 4, 10, 6};
    // Source rows 4 to 9 land on rows 5 to 10, so the two areas overlap. A plain top-down copy
    // would overwrite row 5 before reading it and spread row 4 over the whole area; the expected
    // values rule that out.
    HostDisplay_CopyRect(pane.Target(), &source, 0, 1);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            bool moved = x >= 3 && x < 13 && y >= 5 && y < 11;
            EXPECT_EQ(px(x, y), moved ? (uint32_t)((y - 1) * 64 + x) : (uint32_t)(y * 64 + x)) << x << "," << y;
        }
    // Moved past the clip: only what lands inside it is copied.
    whole({0, 0, 40, 12});
    // Rows 8 to 11 move to rows 11 to 14, but the clip ends before row 12. Row 11 therefore takes
    // the values of row 8, and row 12 keeps its own.
    Rect low = {0, 8, 4, 4};
    HostDisplay_CopyRect(pane.Target(), &low, 0, 3);
    EXPECT_EQ(px(0, 11), (uint32_t)(8 * 64));
    EXPECT_EQ(px(0, 12), (uint32_t)(12 * 64));
}

// A frame over pixels the test keeps.
struct Frame {
    ImageFrame frame;
    // The frame points into these buffers. A copied Frame would still point at the buffers of the
    // one it was copied from, so the tests build each in place and pass the address of its frame.
    std::vector<uint8_t> pixels, plane;
    // Formats 1 and 2 hold four bytes a pixel; the others are laid out as 16-bit rows. Format 8
    // alone also gets its plane, with one byte a pixel. Everything starts as zero.
    Frame(int32_t format, int32_t w, int32_t h)
    {
        std::memset(&frame, 0, sizeof frame);
        frame.format = format;
        frame.width = w;
        frame.height = h;
        // Rows of 16-bit pixels take their length from the raster code and may be longer than two
        // bytes a pixel. The accessors below therefore step by row_bytes and not by the width.
        frame.row_bytes = (int32_t)(format == 1 || format == 2 ? w * 4 : Raster_RowBytes565(w));
        frame.plane_row_bytes = w;
        frame.flags = IMAGE_STORAGE_POINTER | IMAGE_FRAME_COMPLETE;
        frame.rows_complete = h;
        pixels.assign((size_t)(frame.row_bytes * h), 0);
        plane.assign((size_t)(w * h), 0);
        frame.pixels = pixels.data();
        frame.plane = format == 8 ? plane.data() : nullptr;
    }
    uint16_t &p16(int x, int y) { return *(uint16_t *)(pixels.data() + y * frame.row_bytes + x * 2); }
    uint32_t &p32(int x, int y) { return *(uint32_t *)(pixels.data() + y * frame.row_bytes + x * 4); }
};

TEST_F(HostDisplayTest, ImagesDrawByPixelFormat)
{
    Frame f4(4, 6, 3), f2(2, 6, 3), f8(8, 6, 3), f5(5, 6, 3), f1(1, 6, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 6; x++) {
            f4.p16(x, y) = (uint16_t)(0x100 + y * 8 + x);
            // In format 2 the top byte is a level of transparency: 0 draws the colour and 0xFF
            // leaves what is underneath. This is the reverse of an alpha value.
            f2.p32(x, y) = 0xFF0000 | (x < 3 ? 0x00000000u : 0xFF000000u);   // right half transparent
            // Pure green in 5-6-5, which widens to 0xFF00FF00.
            f8.p16(x, y) = 0x07E0;
            // The plane has the same sense as the top byte of format 2: 0 draws the pixel, 255
            // leaves the ground.
            f8.plane[(size_t)(y * 6 + x)] = (uint8_t)(x < 3 ? 0 : 255);
            f1.p32(x, y) = 0xFDFDF8;   // opaque: the top byte is not a level
        }
    Rect d = {1, 1, 4, 2};
    // The last two arguments are the source column and row that land on the rectangle's corner.
    // Target (1, 1) takes source (2, 1), and target (4, 2) takes source (5, 2), hence 0x100 + 16 +
    // 5.
    HostDisplay_DrawImage(pane.Target(), &f4.frame, &d, 2, 1);
    EXPECT_EQ(px(1, 1), Raster_Widen565(0x100 + 8 + 2));
    EXPECT_EQ(px(4, 2), Raster_Widen565(0x100 + 16 + 5));
    EXPECT_EQ(px(5, 1), kGround);
    Rect d2 = {10, 10, 6, 1};
    HostDisplay_DrawImage(pane.Target(), &f2.frame, &d2, 0, 0);
    EXPECT_EQ(px(12, 10), 0xFFFF0000);
    EXPECT_EQ(px(13, 10), kGround);
    // This lands on the same six pixels as the frame before it, so the opaque left half turns from
    // red to green while the right half is still ground.
    HostDisplay_DrawImage(pane.Target(), &f8.frame, &d2, 0, 1);   // the row below in the target
    EXPECT_EQ(px(10, 10), 0xFF00FF00);
    EXPECT_EQ(px(15, 10), kGround);
    Rect d5 = {20, 20, 6, 3};
    HostDisplay_DrawImage(pane.Target(), &f5.frame, &d5, 0, 0);   // no such format here: nothing
    Rect d1 = {20, 5, 2, 1};
    HostDisplay_DrawImage(pane.Target(), &f1.frame, &d1, 0, 0);
    EXPECT_EQ(px(20, 5), 0xFFFDFDF8);
    EXPECT_EQ(px(21, 5), 0xFFFDFDF8);
    // The drawn pixels are 4 by 2 from format 4, three from the opaque half shared by formats 2
    // and 8, and two from format 1. A single pixel from format 5 would break the sum.
    EXPECT_EQ(count(kGround), 40 * 30 - 8 - 3 - 2);
    // A source asked for beyond the frame is cut at the frame's edge.
    Rect far = {30, 0, 10, 10};
    // From source (4, 1) a 6 by 3 frame has two columns and two rows left, so only columns 30 and
    // 31 of rows 0 and 1 change, although the rectangle is 10 by 10.
    HostDisplay_DrawImage(pane.Target(), &f4.frame, &far, 4, 1);
    EXPECT_EQ(px(31, 1), Raster_Widen565(0x100 + 16 + 5));
    EXPECT_EQ(px(32, 0), kGround);
    EXPECT_EQ(px(30, 2), kGround);
}

TEST_F(HostDisplayTest, TilesStartAtTheOffsetReducedIntoTheTile)
{
    Frame tile(4, 10, 2);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 10; x++)
            tile.p16(x, y) = (uint16_t)(0x400 * (y + 1) + x);
    struct Case {
        // The last field is the tile column expected at the rectangle's left edge, which is the
        // negated offset reduced modulo the tile width of 10. An offset of 3 gives column 7, -13
        // gives 3, and 10 gives 0.
        int32_t offset_x, offset_y, repeat_x, repeat_y, first_column;
    } cases[] = {{-1, 0, 1, 1, 1}, {0, 0, 1, 1, 0}, {3, 0, 1, 1, 7}, {-13, 0, 1, 1, 3}, {10, 0, 1, 1, 0}};
    for (const Case &c : cases) {
        // Each case starts from bare ground, otherwise pixels of the case before could pass for
        // tiles of this one.
        Raster_Fill(PageSurface()->Bits(), 0, 0, 40, 30, kGround, 40);
        Rect d = {5, 2, 25, 5};
        HostDisplay_TileImage(pane.Target(), &tile.frame, &d, c.offset_x, c.offset_y, c.repeat_x, c.repeat_y);
        for (int x = 5; x < 30; x++)
            for (int y = 2; y < 7; y++)
                EXPECT_EQ(px(x, y),
                          Raster_Widen565((uint16_t)(0x400 * ((y - 2) % 2 + 1) + (x - 5 + c.first_column) % 10)))
                    << "offset " << c.offset_x << " at " << x << "," << y;
        EXPECT_EQ(px(4, 2), kGround);
        EXPECT_EQ(px(30, 2), kGround);
    }
    // Without repeat: one tile at the offset itself, cut to the rectangle.
    Raster_Fill(PageSurface()->Bits(), 0, 0, 40, 30, kGround, 40);
    Rect d = {5, 2, 25, 5};
    // The tile would cover columns 4 to 13 and rows 3 to 4. The rectangle starts at column 5,
    // which cuts off the tile's first column and leaves nine columns in two rows: the 9 * 2 in the
    // count.
    HostDisplay_TileImage(pane.Target(), &tile.frame, &d, -1, 1, 0, 0);
    EXPECT_EQ(px(5, 3), Raster_Widen565(0x400 + 1));
    EXPECT_EQ(px(13, 3), Raster_Widen565(0x400 + 9));
    EXPECT_EQ(px(14, 3), kGround);
    EXPECT_EQ(px(5, 2), kGround);
    EXPECT_EQ(count(kGround), 40 * 30 - 9 * 2);
}

TEST_F(HostDisplayTest, EllipseShapes)
{
    Rect r = {4, 4, 9, 7};
    // Kind 0 fills the whole rectangle, 9 by 7 pixels, without rounding anything.
    HostDisplay_Ellipse(pane.Target(), nullptr, 0, &r, 0x00FF00);
    EXPECT_EQ(count(0xFF00FF00), 63);
    Raster_Fill(PageSurface()->Bits(), 0, 0, 40, 30, kGround, 40);
    // An odd size gives the shape a true middle pixel at (15, 15); the last column and row are 20.
    Rect e = {10, 10, 11, 11};
    HostDisplay_Ellipse(pane.Target(), nullptr, 42, &e, 0xFF0000);
    EXPECT_EQ(px(15, 15), 0xFFFF0000);   // filled in the colour
    EXPECT_EQ(px(10, 10), kGround);   // corners stay
    EXPECT_EQ(px(20, 20), kGround);
    HostDisplay_Ellipse(pane.Target(), nullptr, 26, &e, 0xFF0000);
    EXPECT_EQ(px(15, 15), 0xFF000000);   // filled black
    EXPECT_EQ(px(15, 10), 0xFFFF0000);   // outlined in the colour
}

TEST_F(HostDisplayTest, FocusRectangleIsADottedOutlineThatUndoesItself)
{
    // A full copy of the pixels, compared at the end to show that the second call put back each
    // pixel, and not only the number of changed ones.
    std::vector<uint32_t> before(PageSurface()->Bits(), PageSurface()->Bits() + 40 * 30);
    Rect r = {5, 5, 12, 8};
    HostDisplay_FocusRect(pane.Target(), &r);
    int changed = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            bool border = x >= 5 && x < 17 && y >= 5 && y < 13 && (x == 5 || x == 16 || y == 5 || y == 12);
            if (!border)
                EXPECT_EQ(px(x, y), kGround) << x << "," << y;
            else
                changed += px(x, y) != kGround;
        }
    // The outline of a 12 by 8 rectangle has 36 pixels, as the four corners count once. The number
    // of dots is left open between the two bounds, so the test does not depend on where the
    // pattern starts.
    EXPECT_GT(changed, 8);
    EXPECT_LT(changed, 2 * 12 + 2 * 8 - 4);   // dotted, not solid
    // The whole rectangle is marked dirty, inside included, although only its border has changed.
    EXPECT_TRUE(pane.dirty.back() == r);
    // Drawing the same outline again is how it is taken away, so both calls must be given the same
    // rectangle.
    HostDisplay_FocusRect(pane.Target(), &r);
    EXPECT_EQ(std::vector<uint32_t>(PageSurface()->Bits(), PageSurface()->Bits() + 40 * 30), before);
}

TEST_F(HostDisplayTest, TextDrawsInsideItsClipOnly)
{
    PageSurface()->Release();
    ASSERT_TRUE(PageSurface()->Create(nullptr, 40, 30));
    Raster_Fill(PageSurface()->Bits(), 0, 0, 40, 30, 0xFFFFFFFF, 40);
    // The clip ends at column 20, in the middle of a run that is given 36 columns from column 2.
    whole({0, 0, 20, 30});
    DisplayFont f = font(20);
    HostDisplay_DrawText(pane.Target(), f, "MMMMMMMM", 8, 2, 2, 36, 24, 0x000000);
    int inside = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++) {
            if (x >= 20)
                EXPECT_EQ(px(x, y), 0xFFFFFFFF);
            else
                inside += px(x, y) != 0xFFFFFFFF;
        }
    // The white half alone would also pass if no text were drawn; this shows that glyphs did reach
    // the part inside the clip.
    EXPECT_GT(inside, 20);
    ASSERT_FALSE(pane.dirty.empty());
    // The text's rectangle of 36 by 24 at (2, 2) cut by the clip: columns 2 to 19 are 18 wide, and
    // the height is untouched.
    EXPECT_TRUE(pane.dirty.back() == (Rect{2, 2, 18, 24}));

    // A clip that cuts the run's top leaves the run where it was.
    Raster_Fill(PageSurface()->Bits(), 0, 0, 40, 30, 0xFFFFFFFF, 40);
    whole({0, 0, 40, 30});
    HostDisplay_DrawText(pane.Target(), f, "Hg", 2, 3, 1, 36, 28, 0x000000);
    // The run drawn without a cut serves as the reference. The second drawing must match it from
    // row 10 down, which holds only if the baseline comes from the text's rectangle and not from
    // the clipped one.
    std::vector<uint32_t> whole_run(PageSurface()->Bits(), PageSurface()->Bits() + 40 * 30);
    Raster_Fill(PageSurface()->Bits(), 0, 0, 40, 30, 0xFFFFFFFF, 40);
    whole({0, 10, 40, 20});
    HostDisplay_DrawText(pane.Target(), f, "Hg", 2, 3, 1, 36, 28, 0x000000);
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < 40; x++)
            EXPECT_EQ(px(x, y), y < 10 ? 0xFFFFFFFF : whole_run[(size_t)(y * 40 + x)]) << x << "," << y;
}

TEST_F(HostDisplayTest, ShortTextsAreMeasuredOncePerFont)
{
    // Three sizes give three fonts. The large one repeats the text "a" of the small one and must
    // still measure it, so widths are kept per font and not per text alone.
    DisplayFont small = font(12), large = font(30), huge = font(200);
    ASSERT_NE(small, nullptr);
    ASSERT_NE(small, large);
    QFontMetrics small_metrics(static_cast<HostFont *>(small)->font, PageSurface()->Image());
    struct Case {
        DisplayFont font;
        const char *text;
        // One means that the second call was answered from the cache, two that both calls went to
        // the platform. A text that was measured in an equal font earlier could count zero, so the
        // texts here must be new to their fonts.
        int measures;   // platform measures for two calls
    } cases[] = {
        {small, "a", 1}, {large, "a", 1}, {small, "ab", 1}, {small, "\xC3\xA9", 1}, {small, "abcd", 1},
        {small, "abcde", 2},   // five bytes never use the cache
        {huge, "WWWW", 2},     // wider than 255 pixels
    };
    for (const Case &c : cases) {
        // The length is in bytes, not characters: the two-byte letter in the cases has length 2,
        // and the limit of the cache is counted the same way.
        int32_t length = (int32_t)std::strlen(c.text);
        // The counter runs on over all texts and fonts, so a case looks at the difference and not
        // at the value.
        int64_t before = HostDisplay_MeasureCount();
        int32_t first = HostDisplay_MeasureText(&pane, c.font, c.text, length);
        int32_t second = HostDisplay_MeasureText(&pane, c.font, c.text, length);
        EXPECT_EQ(HostDisplay_MeasureCount() - before, c.measures) << c.text;
        EXPECT_EQ(first, second);
        // Measured for the surface's image as the paint device, so that the reference and the
        // host's own widths are taken for the same device.
        QFontMetrics metrics(static_cast<HostFont *>(c.font)->font, PageSurface()->Image());
        EXPECT_EQ(first, metrics.horizontalAdvance(QString::fromUtf8(c.text, length))) << c.text;
    }
    // Confirms that the text really is wider than 255 in this font; otherwise its case above would
    // not test the width limit.
    EXPECT_GT(HostDisplay_MeasureText(&pane, huge, "WWWW", 4), 255);
    EXPECT_EQ(HostDisplay_MeasureText(&pane, small, "", 0), 0);
    // Without the surface's painter nothing is measured.
    PageSurface()->Release();
    // Five bytes are too long for the cache, so no remembered width can hide that there is nothing
    // to measure with. The answer is 0, not an error.
    EXPECT_EQ(HostDisplay_MeasureText(&pane, small, "xyz12", 5), 0);
    int32_t metrics[5];
    HostDisplay_FontMetrics(&pane, small, metrics);
    EXPECT_EQ(metrics[0], 0);
    EXPECT_EQ(metrics[2], -1);
    EXPECT_EQ(metrics[3], -1);
}

// Lines are fitted from the widths of their words and spaces, and a run is
// drawn in one piece: the width of a text is the sum of the widths of its
// pieces split at spaces, and the drawn run's ink ends within that width
// but for the last glyph's own overhang past its advance.
TEST_F(HostDisplayTest, TextMeasuresAsItDraws)
{
    const char *const texts[] = {
        "The quick brown fox jumps over the lazy dog. 0123456789",
        "A bordered box with a longer line of text that has to wrap at the page's width, twice or more.",
        "me aim jam dime one me aim jam dime one",
        "mill its line nil is WAVE Type, office: r.f. \"quoted\" (x) [y] {z} 1.5% - done",
        "Gr\xC3\xBC\xC3\x9F\x65 caf\xC3\xA9 \xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 of",
        "leaf", "italic f", "W", "x  y   z",
    };
    // The two numbers go into the font's description: a slant of 1 asks for italic, and weight
    // step 6 gives bold where 3 stays plain.
    const struct {
        const char *name;
        uint8_t slant, weight_step;
    } styles[] = {{"plain", 0, 3}, {"bold", 0, 6}, {"italic", 1, 3}, {"bold italic", 1, 6}};
    // The longest text at size 24 needs far more than 40 columns, so the surface is made anew. The
    // target's bounds and clip still describe the old size until whole is called again.
    PageSurface()->Release();
    ASSERT_TRUE(PageSurface()->Create(nullptr, 1600, 40));
    whole({0, 0, 1600, 40});
    for (int32_t size : {9, 11, 13, 16, 20, 24}) {
        for (const auto &style : styles) {
            FontDescription description = {};
            description.attribute_a = style.slant;
            description.font_class = style.weight_step;
            DisplayFont f = HostDisplay_CreateFont(&pane, (void *)fonts->general, size, nullptr, &description);
            ASSERT_NE(f, nullptr);
            QFontMetrics metrics(static_cast<HostFont *>(f)->font, PageSurface()->Image());
            for (const char *text : texts) {
                SCOPED_TRACE(std::string(text) + " at " + std::to_string(size) + " " + style.name);
                int32_t length = (int32_t)std::strlen(text);
                int32_t width = HostDisplay_MeasureText(&pane, f, text, length);
                int64_t sum = 0;
                // The text "x  y   z" falls into eight pieces: three letters and five single
                // spaces. The split compares bytes, which is fine for UTF-8, as no byte of a
                // longer character equals a space; a piece therefore never ends inside a
                // character.
                for (int32_t at = 0; at < length;) {
                    int32_t end = at;
                    while (end < length && (text[end] == ' ') == (text[at] == ' '))
                        end++;
                    // Spaces one by one, as the line breaker meets them.
                    if (text[at] == ' ')
                        end = at + 1;
                    sum += HostDisplay_MeasureText(&pane, f, text + at, end - at);
                    at = end;
                }
                // Kerning across a space, or fractional advances rounded once over the whole run,
                // could make the two differ. Lines fitted word by word would then come out too
                // long or too short for the run as drawn.
                EXPECT_EQ(width, sum);

                Raster_Fill(PageSurface()->Bits(), 0, 0, 1600, 40, 0xFFFFFFFF, 1600);
                const int32_t x = 4;
                // The run must end well inside the surface, with one font size to spare for
                // overhang. If the edge cut it off, the ink would seem to end early and the check
                // would pass for the wrong reason.
                ASSERT_LT(x + width + size, 1600);
                HostDisplay_DrawText(pane.Target(), f, text, length, x, 0, 1600 - x, 40, 0x000000);
                int ink = -1;   // the rightmost column with ink
                // Each row is searched only to the right of the furthest ink so far, so after the
                // last row ink holds the maximum over all rows.
                for (int y = 0; y < 40; y++)
                    for (int column = ink + 1; column < 1600; column++)
                        if (px(column, y) != 0xFFFFFFFF)
                            ink = column;
                QString wide = QString::fromUtf8(text, length);
                // A negative right bearing means that the glyph's ink goes past its advance, as a
                // slanted f can. A bearing of -2 gives an overhang of 2; a positive one gives 0.
                int overhang = std::max(0, -metrics.rightBearing(wide.back()));
                // Guards against an empty or badly shortened drawing, which would satisfy the
                // upper bound below without trouble.
                EXPECT_GT(ink, x + width / 2);
                // The ink is a column number, so one is added to get its right edge. With a width
                // of 100 and an overhang of 2 from x = 4, the last inked column may be 105.
                EXPECT_LE(ink + 1, x + width + overhang) << "overhang " << overhang;
            }
        }
    }
}

TEST_F(HostDisplayTest, FontsComeFromTheFaceRegistry)
{
    FontDescription bold_italic = {};
    bold_italic.attribute_a = 1;
    bold_italic.font_class = 6;
    // The family text is a comma-separated list with stray blanks and quotes of both kinds. They
    // are stripped, names without a face are passed over, and the first one that exists is taken,
    // here the second of three.
    auto *f = static_cast<HostFont *>(HostDisplay_CreateFont(&pane, (void *)fonts->general, 17,
                                                             " \"'nothing, \"DejaVu Serif\"  ,x'\" ", &bold_italic));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->font.family(), QStringLiteral("DejaVu Serif"));
    EXPECT_EQ(f->font.pixelSize(), 17);
    EXPECT_TRUE(f->font.italic());
    EXPECT_TRUE(f->font.bold());
    // When none of the names exists the selected face is used, and the empty names after the
    // commas do no harm.
    auto *plain = static_cast<HostFont *>(font(17, "no such face,,"));
    EXPECT_EQ(plain->font.family(), QStringLiteral("DejaVu Sans"));
    EXPECT_FALSE(plain->font.italic());
    // The two requests differ in their family text but end at the same face, size and style. It is
    // this outcome that decides whether a font is shared, not the text asked for.
    EXPECT_EQ(font(17), (DisplayFont)plain);   // one font for equal requests
    // Without a family text the face is the font list entry's own; an
    // entry the list does not hold gives the selected face.
    const FontEntry *mono = nullptr;
    // The same family may be listed under several charsets, so the search asks for the UTF-8 entry
    // as well as the name.
    for (int32_t i = 0; i < fonts->face_count; i++)
        if (fonts->faces[i].face == CHARSET_UTF8 && QByteArray(fonts->faces[i].family) == "DejaVu Sans Mono")
            mono = &fonts->faces[i];
    ASSERT_NE(mono, nullptr);
    auto *from_entry = static_cast<HostFont *>(HostDisplay_CreateFont(&pane, (void *)mono, 13, nullptr, nullptr));
    ASSERT_NE(from_entry, nullptr);
    EXPECT_EQ(from_entry->font.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(from_entry->font.pixelSize(), 13);
    // An exact copy of the entry at another address. It is not recognised, so the entry passed to
    // the font call has to be one of the list's own and not a copy of it.
    FontEntry stranger = *mono;
    auto *from_stranger = static_cast<HostFont *>(HostDisplay_CreateFont(&pane, &stranger, 13, nullptr, nullptr));
    ASSERT_NE(from_stranger, nullptr);
    EXPECT_EQ(from_stranger->font.family(), QStringLiteral("DejaVu Sans"));

    int32_t metrics[5];
    HostDisplay_FontMetrics(&pane, plain, metrics);
    QFontMetrics m(plain->font, PageSurface()->Image());
    EXPECT_EQ(metrics[0], m.ascent());
    EXPECT_EQ(metrics[1], m.descent());
    // The fifth value is the full line height: ascent, descent and the font's leading.
    EXPECT_EQ(metrics[4], m.ascent() + m.descent() + m.leading());
    int32_t a, b, c;
    HostDisplay_DecorationMetrics(&pane, plain, &a, &b, &c);
    // All divisions are whole-number ones. With an ascent of 16 and a descent of 8, s is 24, a is
    // 8, c is 8 - 6 = 2 and b is 6. A descent below a quarter of s would make c negative, so it
    // stops at 0.
    int32_t s = m.ascent() + m.descent();
    EXPECT_EQ(a, s / 3);
    EXPECT_EQ(c, std::max(0, m.descent() - s / 4));
    EXPECT_EQ(b, a - c);
}

TEST_F(HostDisplayTest, CursorKinds)
{
    // Several kinds share one shape, and kinds without a shape of their own, such as 21 and 32,
    // show the arrow, as does -1. The return value is still the kind that was asked for.
    struct Case {
        int32_t kind;
        Qt::CursorShape shape;
    } cases[] = {{-1, Qt::ArrowCursor},        {0, Qt::ArrowCursor},       {1, Qt::CrossCursor},
                 {2, Qt::PointingHandCursor},  {31, Qt::PointingHandCursor}, {3, Qt::SizeAllCursor},
                 {11, Qt::SizeHorCursor},      {26, Qt::SizeBDiagCursor},  {27, Qt::SizeFDiagCursor},
                 {29, Qt::SizeVerCursor},      {19, Qt::IBeamCursor},      {13, Qt::WaitCursor},
                 {15, Qt::WhatsThisCursor},    {23, Qt::ForbiddenCursor},  {21, Qt::ArrowCursor},
                 {32, Qt::ArrowCursor},        {16, Qt::BlankCursor}};
    for (const Case &c : cases) {
        // Both kinds are set alike, so the table tests the mapping to shapes alone, whichever of
        // the two is read; the choice between them is tested further down.
        PointerRequest request = {c.kind, c.kind, {0, 0, 0, 0}, 0};
        EXPECT_EQ(HostDisplay_SetCursor(&pane, &request), c.kind);
        EXPECT_EQ(pane.cursor().shape(), c.shape) << c.kind;
    }
    pane.setCursor(Qt::IBeamCursor);
    // Kind -2 leaves the pane's cursor as it is. The beam set just before would turn into an arrow
    // if -2 were treated as an unknown kind.
    PointerRequest keep = {-2, 0, {0, 0, 0, 0}, 0};
    EXPECT_EQ(HostDisplay_SetCursor(&pane, &keep), -2);
    EXPECT_EQ(pane.cursor().shape(), Qt::IBeamCursor);
    // The second kind when the selector is set or the first is -1.
    PointerRequest second = {1, 13, {0, 0, 0, 0}, 1};
    EXPECT_EQ(HostDisplay_SetCursor(&pane, &second), 13);
    PointerRequest none = {-1, 2, {0, 0, 0, 0}, 0};
    EXPECT_EQ(HostDisplay_SetCursor(&pane, &none), 2);
    EXPECT_EQ(pane.cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(HostDisplayTest, LabelsKeepEightUntilCleared)
{
    // The two bytes are one character in Shift JIS. The label keeps it converted to Unicode, which
    // is why the text is compared with the UTF-8 form of the same character below.
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(HostDisplay_KeepLabel(&pane, "\x93\xfa", 2, CHARSET_SHIFT_JIS, 100 + i), 1);
    // All eight slots are taken, so a ninth label is refused with 0 and replaces none of the
    // earlier ones: slot 7 still has owner 107.
    EXPECT_EQ(HostDisplay_KeepLabel(&pane, "x", 1, CHARSET_UTF8, 200), 0);
    EXPECT_EQ(pane.Label(7).owner, 107);
    EXPECT_EQ(pane.Label(7).context, static_cast<CHostDisplayBase *>(&pane));
    EXPECT_EQ(pane.Label(0).text, QString::fromUtf8("\xE6\x97\xA5"));
    // While the pane asks to keep its labels a clear does nothing, so the slots stay full and the
    // next label is refused again.
    pane.keep_labels = true;
    HostDisplay_ClearLabels(&pane);
    EXPECT_EQ(HostDisplay_KeepLabel(&pane, "x", 1, CHARSET_UTF8, 200), 0);
    pane.keep_labels = false;
    HostDisplay_ClearLabels(&pane);
    // A cleared slot has owner 0 and an empty text, and can be used again at once.
    EXPECT_EQ(pane.Label(0).owner, 0);
    EXPECT_TRUE(pane.Label(0).text.isEmpty());
    EXPECT_EQ(HostDisplay_KeepLabel(&pane, "x", 1, CHARSET_UTF8, 200), 1);
}

TEST_F(HostDisplayTest, TitlesReachTheTabLabel)
{
    // The byte 0xE9 is an accented e in Windows-1252 but no complete character in UTF-8, so this
    // fails if the charset argument is ignored.
    EXPECT_EQ(HostDisplay_SetTitle(&pane, "Caf\xe9", 4, CHARSET_WINDOWS_1252), QString::fromUtf8("Caf\xC3\xA9"));
    ASSERT_EQ(pane.labels.size(), 1u);
    EXPECT_EQ(pane.labels[0], QString::fromUtf8("Caf\xC3\xA9"));
    // Empty, without a document: nothing to show instead.
    EXPECT_EQ(HostDisplay_SetTitle(&pane, "", 0, CHARSET_UTF8), QString());
    // The empty title is still passed on to the tab, so a title from an earlier page does not stay
    // there.
    EXPECT_EQ(pane.labels.size(), 2u);
}

TEST_F(HostDisplayTest, WindowExtentMeasuresBetweenScreenRectangles)
{
    QWidget top;
    top.setGeometry(100, 50, 300, 200);
    // Both panes lie in one window, so the distances between them do not depend on where the
    // window ends up on the screen.
    TestPane child(&top), other(&top);
    child.setGeometry(30, 20, 120, 80);
    other.setGeometry(160, 10, 50, 40);
    top.show();
    // Asked for only after the window is shown, since showing it may move it. The cases without a
    // second pane depend on its real place on the screen.
    QPoint origin = child.mapToGlobal(QPoint(0, 0));
    QRect desktop = QGuiApplication::primaryScreen()->virtualGeometry();
    struct Case {
        CHostDisplayBase *other;
        // The result is this pane's edge less the other's. Flags 1 and 2 take this pane's right
        // and bottom edge, 16 and 32 the other's; without them left and top are used. For 1 | 16
        // the width is 150 - 210 = -60, so negative results are normal. Without another pane the
        // whole desktop takes its place.
        int32_t flags, width, height;
    } cases[] = {
        {nullptr, 0, origin.x() - desktop.x(), origin.y() - desktop.y()},
        {nullptr, 1 | 2, origin.x() + 120 - desktop.x(), origin.y() + 80 - desktop.y()},
        {nullptr, 16 | 32, origin.x() - desktop.x() - desktop.width(), origin.y() - desktop.y() - desktop.height()},
        {&other, 0, 30 - 160, 20 - 10},
        {&other, 1 | 16, 150 - 210, 20 - 10},
        {&other, 2 | 32, 30 - 160, 100 - 50},
    };
    for (const Case &c : cases) {
        int32_t w = 0, h = 0;
        EXPECT_EQ(HostDisplay_WindowExtent(&child, c.other, c.flags, &w, &h), 1);
        EXPECT_EQ(w, c.width) << c.flags;
        EXPECT_EQ(h, c.height) << c.flags;
    }
}

TEST_F(HostDisplayTest, RepaintAndFrameEntries)
{
    // The first rectangle overlaps the last five columns and rows of the 40 by 30 surface. The
    // second starts at column 40, the first one past the edge, so it touches no pixel.
    Rect inside = {35, 25, 10, 10}, outside = {40, 0, 5, 5};
    EXPECT_EQ(HostDisplay_Invalidate(&pane, &inside), 1);
    EXPECT_EQ(HostDisplay_Invalidate(&pane, &outside), 0);
    ASSERT_EQ(pane.queued.size(), 1u);
    // The rectangle is queued as it was given, not cut to the surface.
    EXPECT_TRUE(pane.queued[0] == inside);
    HostDisplay_Update(&pane);
    pane.held = true;
    // A held pane skips the painting, so the count stays at the one from the call before.
    HostDisplay_Update(&pane);
    EXPECT_EQ(pane.painted, 1);

    // The first word of the memory behind the frame pointer is copied into the record when the
    // frame is attached, so it gets a value that is easy to recognise.
    uintptr_t frame_words[4] = {0xABCD, 0, 0, 0};
    auto *frame = reinterpret_cast<DocumentFrame *>(frame_words);
    HostDisplay_AttachFrame(&pane, frame);
    EXPECT_EQ(pane.AttachedFrame(), frame);
    EXPECT_EQ(pane.UserData(), pane.TargetRecord());
    EXPECT_EQ(pane.TargetRecord()->kind, 1u);
    EXPECT_EQ(pane.TargetRecord()->first_word, 0xABCDu);
    EXPECT_EQ(pane.TargetRecord()->frame, frame);
    HostDisplay_AttachFrame(&pane, nullptr);
    EXPECT_EQ(pane.AttachedFrame(), nullptr);
    // Detaching takes away the frame but leaves the user data pointing at the pane's record; code
    // that reads it has to check the frame as well.
    EXPECT_EQ(pane.UserData(), pane.TargetRecord());

    // The two calls together reach the pane's focus hook once.
    HostDisplay_FocusPage(&pane, 0);
    HostDisplay_FocusPage(&pane, 1);
    EXPECT_EQ(pane.focused, 1);
}

TEST(HostDisplayTables, CodePagesByCharset)
{
    // A charset without an entry gives 0. That covers numbers outside the table, negative ones
    // included, and also EUC-JP, which is a known charset.
    struct Case {
        int32_t charset, code_page;
    } cases[] = {{CHARSET_SHIFT_JIS, 932}, {CHARSET_ISO_8859_1, 28591}, {CHARSET_EUC_KR, 51949},
                 {CHARSET_KOI8_R, 866},    {CHARSET_WINDOWS_1254, 1254}, {CHARSET_UTF8, 65001},
                 {CHARSET_EUC_JP, 0},      {-1, 0},                      {999, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(CharsetToCodePage(c.charset), c.code_page) << c.charset;
}

// The tab strip's hooks as the open entry uses them.
struct TabStrip {
    int selected = 2;
    std::vector<int> selections;
    int url_updates = 0;
    std::vector<void *> closed;
};

TEST(HostDisplayTabs, BackgroundTabsKeepTheShownTab)
{
    TestApp();
    TabStrip strip;
    // The first field is the context that each hook gets back as its first argument. The hooks
    // without a capture read the selected tab, open a window, select a tab, refresh the address
    // and close a window, in this order.
    HostTabHooks hooks = {
        &strip,
        [](void *c) { return static_cast<TabStrip *>(c)->selected; },
        [](void *c, void *, void *request) -> void * {
            // Opening selects the new tab whatever the preference says. Keeping the shown tab is
            // therefore the work of the open entry, which has to read the selection before it
            // opens and restore it afterwards.
            static_cast<TabStrip *>(c)->selected = 5;
            return request;
        },
        [](void *c, int index) {
            static_cast<TabStrip *>(c)->selections.push_back(index);
            static_cast<TabStrip *>(c)->selected = index;
        },
        [](void *c) { static_cast<TabStrip *>(c)->url_updates++; },
        [](void *c, void *window) { static_cast<TabStrip *>(c)->closed.push_back(window); },
    };
    HostDisplay_SetTabHooks(&hooks);
    CBrowserPref pref;
    pref.SetDefaults();
    HostPrefs prefs = Pref_HostPrefs(&pref);
    DisplayRecord d;
    PluginDisplayRecord companion;
    for (int background : {0, 1}) {
        pref.BackGroundNewTab = background;
        // The record is filled again after the preference has changed and before the entry is
        // used, so each round opens its window under its own setting.
        HostDisplay_Fill(&d, &companion, nullptr, &prefs);
        strip.selected = 2;
        int request;
        // The entry hands back whatever the open hook returned, here the request's own address.
        EXPECT_EQ(d.open_window(nullptr, &request), &request);
        EXPECT_EQ(strip.selected, background ? 2 : 5);
    }
    // Over both rounds there is one selection, back to tab 2, and one address update. They come
    // from the background round, as the foreground one leaves the new tab selected.
    EXPECT_EQ(strip.selections, std::vector<int>{2});
    EXPECT_EQ(strip.url_updates, 1);
    d.close_window(&strip);
    EXPECT_EQ(strip.closed, std::vector<void *>{&strip});
    // From here no hooks are set. Closing must then do nothing, and opening must return null.
    HostDisplay_SetTabHooks(nullptr);
    d.close_window(&strip);
    EXPECT_EQ(d.open_window(nullptr, nullptr), nullptr);
    HostDisplay_Fill(&d, &companion, nullptr, nullptr);   // forget the preferences before they go
}

// An empty title shows the address of the page the window loaded, from a
// real engine that loaded it from a server on loopback.
TEST(HostDisplayTitles, EmptyTitleShowsTheDocumentAddress)
{
    TestApp();
    NginxServer server;
    ASSERT_TRUE(Nginx_Start(&server));
    ASSERT_TRUE(Nginx_WriteFile(&server, "t.html", "<html><body>x</body></html>"));
    CBrowserPref pref;
    pref.SetDefaults();
    pref.TankMainTankKB = 16384;
    CStubMainFrame frame;
    CBrowserHost host(Pref_HostPrefs(&pref));
    ASSERT_TRUE(host.Init(&frame));
    // The hook holds a reference to the host. The frame is declared before the host and so
    // outlives it, which means that the hook must not be run once the host is gone.
    frame.SetWake([&] { host.WakeEngine(); });
    HostWindow w(&host);
    ASSERT_TRUE(w.Open());
    // The port is known only once the server runs, so the address is put together here and kept
    // for the comparisons.
    std::string url = "http://127.0.0.1:" + std::to_string(server.port) + "/t.html";
    ASSERT_EQ(1, host.LoadUrl(w.window, QString::fromStdString(url)));
    // The load goes on while events are handled, so the test has to wait for its end. Before that
    // the frame need not have the document whose address is expected.
    ASSERT_TRUE(RunUntil([&] { return w.finished > 0; })) << "the load never finished";

    TestPane pane;
    // The engine context and the top frame together let an empty title find an address. The pane
    // in the earlier title test has neither, and there the same call gives an empty string.
    pane.SetEngine(w.ctx);
    HostDisplay_AttachFrame(&pane, w.window->top_frame);
    EXPECT_EQ(HostDisplay_SetTitle(&pane, "", 0, CHARSET_UTF8), QString::fromStdString(url));
    // A title with text wins over the address, even though the document is still attached.
    EXPECT_EQ(HostDisplay_SetTitle(&pane, "Page", 4, CHARSET_UTF8), QStringLiteral("Page"));
    ASSERT_EQ(pane.labels.size(), 2u);
    EXPECT_EQ(pane.labels[0], QString::fromStdString(url));

    // The window closes while its host still runs, and the host ends before the server that it
    // loaded from.
    w.Close();
    host.Term();
    DisplayRecord d;
    PluginDisplayRecord companion;
    HostDisplay_Fill(&d, &companion, nullptr, nullptr);   // forget the preferences before they go
    Nginx_Stop(&server);
}

}  // namespace
