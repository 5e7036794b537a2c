// page_surface.h: the one 32-bit page surface that every page pane draws
// into and paints from.
//
// The surface is a CDibSurface (one QImage of Format_RGB32, so that page
// colours are drawn exactly as written and reach the screen unconverted):
// the raster routines (raster_blend.h) write its pixels through Bits(),
// while text, focus rectangles and ellipses go through its painter Dc().
// Only the tab
// that is shown draws into it. The fields beside the bitmap are what the
// canvas and its page map read from it.
#pragma once

#include <QRect>

#include "shell/host/drawing.h"

struct CPageSurface : CDibSurface {
    int origin_x = 0, origin_y = 0;   // canvas position of pixel (0, 0) as the window sees it
    bool zoomed_out = false;
    int frame_width = 1;              // viewport frame in the zoom-out view
    QRect zoom_rect;                  // the scaled canvas in the window while zoomed out
    CDibSurface page_map;
    bool page_map_shown = false;
    int doc_width = 0, doc_height = 0;
    int engine_x = 0, engine_y = 0;
};

// The program's page surface: made (without a bitmap) on first use.
CPageSurface *PageSurface();
// Frees the surface (program exit).
void PageSurface_Free();
