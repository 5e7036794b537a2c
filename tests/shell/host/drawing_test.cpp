// drawing_test.cpp: the 32-bit surface against PIL, memory bitmaps,
// painter holders, fills, the clipping of a copy, key-colour regions.
#include <QApplication>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>
#include <random>

#include "shell/test_app.h"
#include "resources/resources.h"
#include "shell/host/drawing.h"
#include "support/test_paths.h"

namespace {

class DrawingTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite: the widgets, fonts and text measuring below
    // need an application object in place.
    static void SetUpTestSuite() { TestApp(); }
};

TEST_F(DrawingTest, SurfaceSizesAndSecondCreate)
{
    CDibSurface surface;
    // A zero size is accepted: the reported sizes stay 0, but a 1x1 image stands behind them, so
    // there is still an image to hand out.
    ASSERT_TRUE(surface.Create(nullptr, 0, 0));
    EXPECT_EQ(0, surface.Width());
    EXPECT_EQ(0, surface.Height());
    EXPECT_EQ(0u, surface.ImageSize());
    EXPECT_EQ(QSize(1, 1), surface.Image()->size());
    uint32_t *bits = surface.Bits();
    // Create is refused while a surface is held, and the old pixel pointer must stay valid. Only
    // Release makes room for a new size.
    EXPECT_FALSE(surface.Create(nullptr, 5, 5));
    EXPECT_EQ(bits, surface.Bits());
    EXPECT_EQ(QSize(1, 1), surface.Image()->size());
    surface.Release();
    EXPECT_EQ(nullptr, surface.Bits());
    // Releasing an empty surface must be harmless and must leave it ready for the next Create.
    surface.Release();
    ASSERT_TRUE(surface.Create(nullptr, 7, 3));
    // Four bytes a pixel with no padding: 7 * 4 = 28 bytes a row, and 28 * 3 rows = 84 in all.
    EXPECT_EQ(28, surface.RowBytes());
    EXPECT_EQ(84u, surface.ImageSize());
    EXPECT_EQ(28, surface.Image()->bytesPerLine());
    EXPECT_EQ(QImage::Format_RGB32, surface.Image()->format());
}

// Raw 0xFFRRGGBB pixels written through Bits() read as PIL reads the same
// bytes.
TEST_F(DrawingTest, SurfacePixelsAgreeWithPil)
{
    const int w = 7, h = 5;
    CDibSurface surface;
    ASSERT_TRUE(surface.Create(nullptr, w, h));
    // A fixed seed gives the same pixels on every run, so a mismatch can be repeated.
    std::mt19937 random(3);
    QByteArray raw;
    uint32_t *pixels = surface.Bits();
    for (int i = 0; i < w * h; i++)
        pixels[i] = 0xFF000000 | (random() & 0xFFFFFF);
    raw = QByteArray(reinterpret_cast<const char *>(pixels), surface.RowBytes() * h);
    // On a little-endian machine 0xFFRRGGBB lies in memory as B, G, R, FF, hence "BGRX". The last
    // argument, 1, means that the first row is the top one.
    const char *script = R"(
import sys
from PIL import Image
w, h, stride = map(int, sys.argv[1:4])
data = sys.stdin.buffer.read()
sys.stdout.buffer.write(Image.frombytes('RGB', (w, h), data, 'raw', 'BGRX', stride, 1).tobytes())
)";
    QProcess python;
    python.start("/usr/bin/python3", {"-c", script, QString::number(w), QString::number(h),
                                      QString::number(surface.RowBytes())});
    python.write(raw);
    // The script reads to end of file, so without this it would wait for more input, and the wait
    // below has no time limit.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(-1));
    ASSERT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
    QByteArray pil = python.readAllStandardOutput();
    ASSERT_EQ(w * h * 3, pil.size());
    // Rows of this format are padded to four bytes, 21 to 24 here, so each row is found through
    // constScanLine. PIL's output is packed and is indexed by y * w + x.
    QImage rgb = surface.Image()->convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) {
                int ours = (uint8_t)rgb.constScanLine(y)[x * 3 + c];
                int theirs = (uint8_t)pil[(y * w + x) * 3 + c];
                ASSERT_EQ(theirs, ours) << x << "," << y << " channel " << c;
            }
}

TEST_F(DrawingTest, MemoryBitmapsAndCopies)
{
    CMemoryBitmap bitmap;
    ASSERT_TRUE(bitmap.Create(nullptr, 4, 3));
    EXPECT_EQ(QImage::Format_RGB32, bitmap.Bitmap()->format());
    EXPECT_FALSE(bitmap.Create(nullptr, 8, 8));
    EXPECT_EQ(4, bitmap.Width());
    // A COLORREF keeps red in its low byte, the reverse of QRgb, so 0x0000FF here must read back
    // as qRgb(255, 0, 0).
    FillSolidRect(bitmap.Dc(), 0, 0, 4, 3, 0x0000FF);   // COLORREF red
    bitmap.Dc()->end();
    EXPECT_EQ(qRgb(255, 0, 0), bitmap.Bitmap()->pixel(3, 2));
    bitmap.Release();
    EXPECT_EQ(-1, bitmap.Width());
    EXPECT_EQ(nullptr, bitmap.Dc());
    // A refused size is still recorded, so Width gives 0 and Height 5, unlike the -1 that Width
    // gives after Release.
    EXPECT_FALSE(bitmap.Create(nullptr, 0, 5));
    EXPECT_EQ(0, bitmap.Width());
    EXPECT_EQ(5, bitmap.Height());

    const QString path = QString::fromStdString(TestPaths_Data() + "/images/pngsuite/basn2c08.png");
    CMemoryBitmap loaded;
    ASSERT_TRUE(loaded.LoadImageFile(path));
    EXPECT_FALSE(loaded.LoadImageFile(path));
    QImage reference(path);
    EXPECT_EQ(reference.size(), QSize(loaded.Width(), loaded.Height()));
    CMemoryBitmap target;
    ASSERT_TRUE(target.Create(nullptr, 8, 8));
    // The last two numbers are the source corner: target pixel (7, 7) comes from (17, 19) of the
    // loaded image. An unknown raster operation, as in the next call, is refused.
    EXPECT_TRUE(loaded.BitBltTo(target.Dc(), 0, 0, 8, 8, 10, 12, SRCCOPY));
    EXPECT_FALSE(loaded.BitBltTo(target.Dc(), 0, 0, 8, 8, 0, 0, 0x12345678));
    loaded.Dc()->end();
    target.Dc()->end();
    // An RGB32 image reports its alpha as 0xFF, so the reference gets the same top byte before the
    // comparison.
    for (QPoint p : {QPoint(0, 0), QPoint(7, 7), QPoint(3, 5)})
        EXPECT_EQ(reference.pixel(p + QPoint(10, 12)) | 0xFF000000, target.Bitmap()->pixel(p));
    CMemoryBitmap missing;
    EXPECT_FALSE(missing.LoadImageFile("/nonexistent.png"));
    EXPECT_EQ(nullptr, missing.Dc());
    EXPECT_FALSE(missing.LoadResource(nullptr, 1, 0, 0));   // no such bitmap
    EXPECT_EQ(nullptr, missing.Dc());

    // A resource bitmap at its own size, then stretched.
    QImage icon = Resources_Bitmap(31234);
    ASSERT_FALSE(icon.isNull());
    CMemoryBitmap own, stretched;
    // Zero for both sizes keeps the bitmap's own size. In the stretched load below, -1 keeps the
    // height while the width is doubled.
    ASSERT_TRUE(own.LoadResource(nullptr, 31234, 0, 0));
    EXPECT_EQ(icon.size(), QSize(own.Width(), own.Height()));
    ASSERT_TRUE(stretched.LoadResource(nullptr, 31234, icon.width() * 2, -1));
    EXPECT_EQ(QSize(icon.width() * 2, icon.height()), QSize(stretched.Width(), stretched.Height()));
    own.Dc()->end();
    stretched.Dc()->end();
    EXPECT_EQ(icon.pixel(0, 0) | 0xFF000000, own.Bitmap()->pixel(0, 0));   // the key colour corner
    // At double width, columns 0 and 1 both come from source column 0, so this is still the key
    // colour of the corner.
    EXPECT_EQ(qRgb(0xC0, 0xC0, 0xC0), stretched.Bitmap()->pixel(1, 0));
}

TEST_F(DrawingTest, FramesHolderAndText)
{
    QImage image(10, 6, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter dc(&image);
    // The 2 is the width of the side bands and the 1 the height of the top and bottom ones.
    DrawFrameRect(&dc, QRect(0, 0, 10, 6), 2, 1, 0x000000);
    FillSolidRect(&dc, 5, 5, -3, 2, 0x000000);   // nothing for a negative width
    FillSolidRect(nullptr, 0, 0, 1, 1, 0);
    dc.end();
    // Bands: rows 0 and 5, columns 0-1 and 8-9.
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 10; x++) {
            bool band = y == 0 || y == 5 || x < 2 || x >= 8;
            EXPECT_EQ(band ? qRgb(0, 0, 0) : qRgb(255, 255, 255), image.pixel(x, y)) << x << "," << y;
        }

    QPainter painter(&image);
    QPen pen(Qt::red);
    QFont font("Sans", 20);
    CWndDCHolder holder;
    // A null painter is refused and leaves the holder free, so the next Select on it succeeds.
    EXPECT_FALSE(CWndDCHolder::Select(&holder, nullptr, &pen, nullptr, nullptr));
    QColor before = painter.pen().color();
    ASSERT_TRUE(CWndDCHolder::Select(&holder, &painter, &pen, nullptr, &font));
    // A holder in use refuses a second Select. Release must bring back the pen from before the
    // first one, which is checked below.
    EXPECT_FALSE(CWndDCHolder::Select(&holder, &painter, &pen, nullptr, nullptr));
    EXPECT_EQ(QColor(Qt::red), painter.pen().color());
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    ASSERT_TRUE(MeasureText(&painter, u"iii", 3, &w1, &h1));
    ASSERT_TRUE(MeasureText(&painter, u"WWWWWW", 6, &w2, &h2));
    EXPECT_LT(w1, w2);
    // The height is that of the font and not of the letters. The metrics are taken for the same
    // image, so both use its resolution.
    EXPECT_EQ(QFontMetrics(font, &image).height(), h1);
    EXPECT_FALSE(MeasureText(nullptr, u"a", 1, &w1, &h1));
    CWndDCHolder::Release(&holder);
    EXPECT_EQ(before, painter.pen().color());
    EXPECT_EQ(nullptr, holder.dc);
    // A window destroyed before the release: its painter is left alone.
    auto *window = new QWidget;
    CWndDCHolder held;
    held.window = window;
    held.has_window = true;
    held.dc = &painter;
    // The saved pen differs from the blue one set next, so a wrong restore by Release would show
    // in the colour.
    held.pen = painter.pen();
    painter.setPen(Qt::blue);
    delete window;
    CWndDCHolder::Release(&held);
    EXPECT_FALSE(held.has_window);
    EXPECT_EQ(QColor(Qt::blue), painter.pen().color());
    EXPECT_TRUE(painter.isActive());
}

TEST_F(DrawingTest, CopyClipping)
{
    CDibSurface surface;
    ASSERT_TRUE(surface.Create(nullptr, 100, 50));
    struct Case {
        const char *name;
        bool with_surface;
        int offset_x;
        QRect clip, want;
    } cases[] = {
        {"inside", true, 0, QRect(10, 10, 20, 20), QRect(10, 10, 20, 20)},
        {"past the right edge", true, 0, QRect(90, 0, 30, 10), QRect(90, 0, 10, 10)},
        {"wholly to the right", true, 0, QRect(150, 0, 20, 10), QRect(100, 0, 0, 10)},
        {"above and left", true, 0, QRect(-10, -10, 30, 30), QRect(0, 0, 20, 20)},
        {"below", true, 0, QRect(0, 60, 10, 10), QRect(0, 50, 10, 0)},
        {"offset in the surface", true, 60, QRect(30, 0, 20, 10), QRect(30, 0, 10, 10)},
        {"offset past the surface", true, 120, QRect(0, 0, 20, 10), QRect(0, 0, 0, 10)},
        {"no surface: nothing to copy", false, 0, QRect(10, 10, 20, 20), QRect(10, 10, 0, 0)},
    };
    for (const Case &c : cases) {
        // Fields not set below start at zero. The bounds are larger than the 100x50 surface, so in
        // these cases the surface's size sets the limit, less the offset: with offset 60, 40
        // columns remain, and a clip of 30 to 50 is cut to 30 to 40.
        SurfaceTarget t = {};
        t.surface = c.with_surface ? &surface : nullptr;
        t.offset_x = c.offset_x;
        t.bounds_width = 200;
        t.bounds_height = 100;
        t.clip_x = c.clip.x();
        t.clip_y = c.clip.y();
        t.clip_width = c.clip.width();
        t.clip_height = c.clip.height();
        ClipBlitRects(&t);
        // Empty results are compared by position too: a clip starting at 150 is pinned to the edge
        // at 100 with width 0, and its height of 10 is kept.
        EXPECT_EQ(c.want, QRect(t.effective_x, t.effective_y, t.effective_width, t.effective_height)) << c.name;
    }
}

TEST_F(DrawingTest, RegionOfNonKeyPixels)
{
    const QRgb key = qRgb(0xC0, 0xC0, 0xC0), ink = qRgb(0, 0, 0);
    const char *rows[] = {"k.k", "..k", "k.."};   // columns: k..|...|kk.
    QImage image(3, 3, QImage::Format_RGB32);
    // A new QImage has undefined contents, so every pixel is set before the region is built.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 3; x++)
            image.setPixel(x, y, rows[y][x] == 'k' ? key : ink);
    QPainter dc(&image);
    // The key is a grey with three equal channels, so it reads the same in COLORREF and QRgb
    // order.
    QRegion region = CreateRegionFromBitmap(&dc, 0, 0, 3, 3, 0xC0C0C0);
    std::vector<QRect> rects(region.begin(), region.end());
    QRegion want;
    // One rectangle for each column's run of ink: row 1 of column 0, all three rows of column 1,
    // row 2 of column 2.
    want += QRect(0, 1, 1, 1);
    want += QRect(1, 0, 1, 3);
    want += QRect(2, 2, 1, 1);
    EXPECT_EQ(want, region);
    EXPECT_TRUE(CreateRegionFromBitmap(&dc, 0, 0, 0, 3, 0xC0C0C0).isEmpty());
    // A column of key, ink, key gives one rectangle one pixel high.
    QImage column(1, 3, QImage::Format_RGB32);
    column.setPixel(0, 0, key);
    column.setPixel(0, 1, ink);
    column.setPixel(0, 2, key);
    QPainter column_dc(&column);
    EXPECT_EQ(QRegion(0, 1, 1, 1), CreateRegionFromBitmap(&column_dc, 0, 0, 1, 3, 0xC0C0C0));
}

TEST_F(DrawingTest, ThreadPriority)
{
    EXPECT_TRUE(SetThreadQuantumIfAvailable(0, 0));
    EXPECT_EQ(0, GetThreadPriority());
    EXPECT_TRUE(SetThreadQuantumIfAvailable(0, 3));
    EXPECT_EQ(3, GetThreadPriority());
    // A refused value must leave the last accepted one, 3, in force.
    EXPECT_FALSE(SetThreadQuantumIfAvailable(0, 8));
    EXPECT_EQ(3, GetThreadPriority());
}

}  // namespace
