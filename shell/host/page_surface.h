// page_surface.h: the one 5-6-5 page surface that every page pane draws
// into and paints from.
//
// The surface is a CDibSurface (one QImage of Format_RGB16): the raster
// routines (raster_blend.h) write its pixels through Bits(), while text,
// focus rectangles and ellipses go through its painter Dc(). Only the tab
// that is shown draws into it. The fields beside the bitmap are the
// window's view of it: where its pixel (0, 0) lies on the canvas, the
// zoom-out view and the page map overlay.
#pragma once

#include <cstdint>

#include "shell/app/drawing.h"

class CPageSurface : public CDibSurface {
public:
    int32_t origin_x = 0, origin_y = 0;   // canvas position of pixel (0, 0)
    uint8_t zoomed_out = 0;
    int32_t viewport_frame_width = 1;
    COLORREF viewport_frame_colour = 0x02008CFF;   // orange, palette-relative
    int32_t zoom_left = 0, zoom_top = 0, zoom_right = 0, zoom_bottom = 0;

    CDibSurface page_map;
    uint16_t page_map_background = 0xFFFF;
    uint8_t page_map_shown = 0;
    int32_t document_height = 0, document_width = 0;
    int32_t engine_scroll_x = 0, engine_scroll_y = 0;
    // margin, spare, viewport box, outer light edge, inner light line,
    // inner dark line, outer dark edge
    uint16_t page_map_colours[7] = {0x857C, 0x857C, 0x211F, 0xFFFF, 0xEFFF, 0x9D19, 0x01D0};
};

// The program's page surface: made (without a bitmap) on first use and
// released by PageSurface_Free at exit.
CPageSurface *PageSurface();
void PageSurface_Free();
