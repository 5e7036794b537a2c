// page_capture.h: the picture of the visible page taken before the
// open-item and add-item sheets are shown, which the add dialogs offer to
// store as a bookmark's page picture.
//
// Three capture bitmaps, one per sheet depth: a dialog that shows its own
// picture above a sheet raises the depth while it runs, so the sheet's
// picture stays. The bitmaps live for the whole process; a capture is
// released when its sheet ends.
#pragma once

#include <QRect>
#include <QSize>

#include <cstdint>

#include "shell/host/drawing.h"

class CMainFrame;
struct CPageSurface;

enum : int {
    CAPTURE_DEPTHS = 3,            // g_sheetDepth is 0 .. CAPTURE_DEPTHS - 1
    CAPTURE_DESIGN_WIDTH = 47,     // half the picture, in design pixels
    CAPTURE_DESIGN_HEIGHT = 42,
};

extern CMemoryBitmap g_captureBitmaps[CAPTURE_DEPTHS];
extern int32_t g_sheetDepth;

// The capture of the current depth.
CMemoryBitmap *PageCapture_Current();
// Raises the depth (not above 2) or lowers it (not below 0).
void PageCapture_RaiseDepth();
void PageCapture_LowerDepth();

// The picture size for the screen's dots per inch: 2 x ((47 x dpi + 48) /
// 96) by 2 x ((42 x dpi + 48) / 96); 94 x 84 at 96 dpi.
QSize PageCapture_PictureSize(int dpiX, int dpiY);
// The largest rectangle of the picture's aspect ratio that fits a client
// area of width x height, centred in it.
QRect PageCapture_SourceRect(int width, int height, QSize picture);
// Takes the capture of the current depth from the page surface: `client`
// is the pane's client size, the pane's pixel (0, 0) being the surface's
// (origin_x, origin_y). The capture is released first, then made in the
// picture size and filled with the scroll-bar colour; false when the
// surface has no image or the client area is empty (the fill stays).
bool PageCapture_Take(CPageSurface *surface, QSize client, int dpiX, int dpiY);
// The capture of the frame's active tab from the program's page surface;
// without an active tab only the release happens.
void CapturePageThumbnail(CMainFrame *frame);
