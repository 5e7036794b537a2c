// page_capture.cpp: the page capture bitmaps and the capture of the active
// pane from the page surface.
#include "shell/features/page_capture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include "shell/app/main_frame.h"
#include "shell/host/page_pane.h"
#include "shell/host/page_surface.h"

// Keeps one picture per sheet depth and fills the current one with a scaled copy of the page
// surface. Taking a capture sizes the bitmap from the screen's dots per inch, cuts a source
// rectangle of the same proportions from the pane, then stretches that rectangle over the bitmap.
// The depth is shared state, so a raise needs a matching lower before the outer sheet's picture is
// current again.
CMemoryBitmap g_captureBitmaps[CAPTURE_DEPTHS];
int32_t g_sheetDepth = 0;

CMemoryBitmap *PageCapture_Current()
{
    const int32_t depth = g_sheetDepth < 0 ? 0 : g_sheetDepth >= CAPTURE_DEPTHS ? CAPTURE_DEPTHS - 1 : g_sheetDepth;
    return &g_captureBitmaps[depth];
}

void PageCapture_RaiseDepth()
{
    if (g_sheetDepth < CAPTURE_DEPTHS - 1)
        g_sheetDepth++;
}

void PageCapture_LowerDepth()
{
    if (g_sheetDepth > 0)
        g_sheetDepth--;
}

QSize PageCapture_PictureSize(int dpiX, int dpiY)
{
    // Adding 48, half of 96, rounds to the nearest pixel, and doubling last keeps both sides even:
    // at 120 dpi the width is 5688 / 96 = 59, doubled to 118.
    return QSize(2 * ((CAPTURE_DESIGN_WIDTH * dpiX + 48) / 96), 2 * ((CAPTURE_DESIGN_HEIGHT * dpiY + 48) / 96));
}

QRect PageCapture_SourceRect(int width, int height, QSize picture)
{
    if (width <= 0 || height <= 0 || picture.isEmpty())
        return QRect();
    // The 64-bit cross products compare the proportions without fractions or overflow. For a 240 x
    // 268 client and a 94 x 84 picture, 25192 >= 20160 keeps the full width; the height becomes
    // 20160 / 94 = 214, starting at y = 27.
    int64_t w = width, h = height;
    if ((int64_t)height * picture.width() >= (int64_t)width * picture.height())
        h = (int64_t)width * picture.height() / picture.width();
    else
        w = (int64_t)height * picture.width() / picture.height();
    return QRect((int)((width - w) / 2), (int)((height - h) / 2), (int)w, (int)h);
}

bool PageCapture_Take(CPageSurface *surface, QSize client, int dpiX, int dpiY)
{
    CMemoryBitmap *capture = PageCapture_Current();
    capture->Release();
    const QSize picture = PageCapture_PictureSize(dpiX, dpiY);
    if (!capture->Create(nullptr, picture.width(), picture.height()))
        return false;
    const QColor fill = QGuiApplication::palette().color(QPalette::Button);
    capture->Dc()->fillRect(0, 0, picture.width(), picture.height(), fill);
    const QRect source = PageCapture_SourceRect(client.width(), client.height(), picture);
    if (!surface || !surface->Dc() || source.isEmpty())
        return false;
    return StretchBltChecked(capture->Dc(), 0, 0, picture.width(), picture.height(), surface->Dc(),
                             surface->origin_x + source.x(), surface->origin_y + source.y(), source.width(),
                             source.height());
}

void CapturePageThumbnail(CMainFrame *frame)
{
    CBrowserTab *tab = frame ? frame->GetActiveTab() : nullptr;
    if (!tab || !tab->pane) {
        // Without this release, the picture of an earlier page would stay at this depth.
        PageCapture_Current()->Release();
        return;
    }
    const FrameScreen &screen = frame->Screen();
    PageCapture_Take(PageSurface(), tab->pane->ClientRect().size(), screen.dpi_x, screen.dpi_y);
}
