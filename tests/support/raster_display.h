// raster_display.h: a display that paints into a raster surface and keeps
// the recording display's log.
//
// Every drawing operation is logged as the recording display logs it and
// then drawn into a 32-bit (format 1 or 2) or 16-bit (format 4) surface
// of the given size: fills; borders as mitred bands between the outer and
// the inner rectangle, every style drawn solid; images through the
// surface's frame blit (tiled ones repeated over the destination);
// outlines as frame rectangles in black; glyph list markers as a filled
// rectangle (disc and square) or its one-pixel frame (circle) in their
// colour; and text in the box font, each
// character but the space a filled s x s square (s the font's pixel size)
// at its advance from the run's top left corner, in the text colour. The
// clip is the surface's. One raster display at a time, as for the
// recording display.
//
//   RasterDisplay d(240, 320);
//   ... window over d.record; Paint_View ...
//   uint32_t p = d.Pixel(10, 10);          // 0x00RRGGBB
#pragma once

#include <string>

#include "engine/image/raster_surface.h"
#include "support/recording_display.h"

struct RasterDisplay {
    RecordingDisplay recording;   // its record, with the drawing slots replaced, is the display
    DisplayRecord &record;
    std::vector<std::string> &log;
    BlitTable table;
    HeapHandle surface = nullptr;
    int32_t width, height;

    // A surface of width x height in format (1, 2 or 4) cleared to
    // background; the view size of the record is the same.
    RasterDisplay(int32_t width, int32_t height, int32_t format = 1, uint32_t background = 0xffffff);
    ~RasterDisplay();
    RasterDisplay(const RasterDisplay &) = delete;
    RasterDisplay &operator=(const RasterDisplay &) = delete;

    // The pixel at x, y as 0x00RRGGBB (16-bit pixels widened by bit
    // replication); 0xff000000 outside the surface.
    uint32_t Pixel(int32_t x, int32_t y) const;
    // Every pixel, rows top to bottom.
    std::vector<uint32_t> Pixels() const;
};
