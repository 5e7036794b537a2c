// page_capture_test.cpp: the picture size, the source rectangle and the
// capture from the page surface at each sheet depth.
#include "shell/features/page_capture.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "shell/app/app_object.h"
#include "shell/app/main_frame.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"
#include "shell/host/qt_wait.h"
#include "shell/test_app.h"

namespace {

class PageCaptureTest : public ::testing::Test {
protected:
    void SetUp() override { TestApp(); }
    void TearDown() override
    {
        for (CMemoryBitmap &b : g_captureBitmaps)
            b.Release();
        g_sheetDepth = 0;
    }
};

TEST_F(PageCaptureTest, PictureSizeAndSourceRectangle)
{
    struct Size {
        int dpiX, dpiY, width, height;
    } sizes[] = {{96, 96, 94, 84}, {192, 192, 188, 168}, {120, 120, 118, 106}, {96, 192, 94, 168}, {131, 131, 128, 114}};
    for (const Size &s : sizes)
        EXPECT_EQ(QSize(s.width, s.height), PageCapture_PictureSize(s.dpiX, s.dpiY)) << s.dpiX << " " << s.dpiY;

    struct Source {
        int width, height;
        QSize picture;
        QRect rect;
    } sources[] = {
        {240, 268, {94, 84}, {0, 27, 240, 214}},
        {480, 536, {188, 168}, {0, 54, 480, 428}},
        {480, 200, {94, 84}, {128, 0, 223, 200}},
        {94, 84, {94, 84}, {0, 0, 94, 84}},
        {1, 1, {94, 84}, {0, 0, 1, 0}},
        {0, 268, {94, 84}, {}},
        {240, -1, {94, 84}, {}},
        {240, 268, {0, 84}, {}},
    };
    for (const Source &s : sources)
        EXPECT_EQ(s.rect, PageCapture_SourceRect(s.width, s.height, s.picture)) << s.width << "x" << s.height;
}

// The capture takes exactly the source rectangle of the pane from the
// surface at the pane's origin: the surface is white outside it, red in
// its top half and blue in its bottom half.
TEST_F(PageCaptureTest, TakesThePaneFromTheSurface)
{
    CPageSurface surface;
    ASSERT_TRUE(surface.Create(nullptr, 300, 400));
    surface.origin_x = 30;
    surface.origin_y = 50;
    surface.Dc()->fillRect(0, 0, 300, 400, Qt::white);
    surface.Dc()->fillRect(30, 50 + 27, 240, 107, Qt::red);
    surface.Dc()->fillRect(30, 50 + 27 + 107, 240, 107, Qt::blue);

    ASSERT_TRUE(PageCapture_Take(&surface, QSize(240, 268), 96, 96));
    const QImage *picture = g_captureBitmaps[0].Bitmap();
    ASSERT_TRUE(picture);
    EXPECT_EQ(QSize(94, 84), picture->size());
    for (int x : {0, 47, 93}) {
        EXPECT_EQ(qRgb(255, 0, 0), picture->pixel(x, 0) | 0xFF000000) << x;
        EXPECT_EQ(qRgb(255, 0, 0), picture->pixel(x, 41) | 0xFF000000) << x;
        EXPECT_EQ(qRgb(0, 0, 255), picture->pixel(x, 42) | 0xFF000000) << x;
        EXPECT_EQ(qRgb(0, 0, 255), picture->pixel(x, 83) | 0xFF000000) << x;
    }

    // A raised depth keeps the picture below it; the depth stops at 0 and 2.
    PageCapture_RaiseDepth();
    ASSERT_TRUE(PageCapture_Take(&surface, QSize(240, 268), 192, 192));
    EXPECT_EQ(QSize(188, 168), g_captureBitmaps[1].Bitmap()->size());
    EXPECT_EQ(&g_captureBitmaps[1], PageCapture_Current());
    EXPECT_TRUE(g_captureBitmaps[0].Dc());
    PageCapture_RaiseDepth();
    PageCapture_RaiseDepth();
    EXPECT_EQ(2, g_sheetDepth);
    for (int i = 0; i < 4; i++)
        PageCapture_LowerDepth();
    EXPECT_EQ(0, g_sheetDepth);

    // An empty pane or no surface image: the fill only, and false.
    EXPECT_FALSE(PageCapture_Take(&surface, QSize(0, 0), 96, 96));
    EXPECT_TRUE(g_captureBitmaps[0].Dc());
    CPageSurface empty;
    EXPECT_FALSE(PageCapture_Take(&empty, QSize(240, 268), 96, 96));
    // Without a frame (no active tab) the capture is only released.
    CapturePageThumbnail(nullptr);
    EXPECT_FALSE(g_captureBitmaps[0].Dc());
    EXPECT_TRUE(g_captureBitmaps[1].Dc());
}

// The program's capture: the active tab's pane from the page surface once
// the page (a red one) is drawn; the capture has the screen's picture size.
TEST_F(PageCaptureTest, CapturesTheActiveTabOfTheFrame)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("QV_HOME", QFile::encodeName(home.path()));
    const QString page = home.path() + "/red.html";
    QFile file(page);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<html><body bgcolor=\"#ff0000\">&nbsp;</body></html>");
    file.close();
    {
        AppServices services;
        services.screen.width = 240;
        services.screen.height = 320;
        services.screen.dpi_x = services.screen.dpi_y = 192;
        services.frame.message_box = [](QWidget *, const QString &, const QString &, int) { return 1; };
        CQuorvel3App app(std::move(services));
        ASSERT_TRUE(app.InitInstance(page));
        CMainFrame *frame = app.MainFrame();
        ASSERT_TRUE(frame->GetActiveTab());
        CPane *pane = frame->GetActiveTab()->pane;
        const QRect client = pane->ClientRect();
        ASSERT_FALSE(client.isEmpty());
        CPageSurface *surface = PageSurface();
        auto centre = [&] {
            return surface->Image() ? surface->Image()->pixel(surface->origin_x + client.width() / 2,
                                                              surface->origin_y + client.height() / 2)
                                    : 0u;
        };
        ASSERT_TRUE(RunUntil([&] { return (centre() | 0xFF000000) == qRgb(255, 0, 0); }, 120000));
        CapturePageThumbnail(frame);
        const QImage *picture = PageCapture_Current()->Bitmap();
        ASSERT_TRUE(picture);
        EXPECT_EQ(PageCapture_PictureSize(frame->Screen().dpi_x, frame->Screen().dpi_y), picture->size());
        EXPECT_EQ(qRgb(255, 0, 0), picture->pixel(picture->width() / 2, picture->height() / 2) | 0xFF000000);
        app.ExitInstance();
    }
    Pane_FreeZoomBuffer();
    PageSurface_Free();
}

}  // namespace
