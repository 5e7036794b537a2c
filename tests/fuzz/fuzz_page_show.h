// fuzz_page_show.h: a whole page through a browser window, for the fuzz
// targets that feed pages: built, made into boxes by the document viewer,
// laid out, painted band by band into a raster display and unloaded.
//
// Flags: bits 0-1 the view width (240, 480, 1024 or 1); bits 2-3 the table
// mode (normal, single column, bands; 3 is normal); bit 4 line layout's
// small-screen mode; bit 5 a 0 ms parsing slice; bit 6 a clock that moves
// 7 ms at every read, so that the parsing, viewer and layout slices run out
// and resume part way.
//
// The page arrives from memory in pieces of `chunk` bytes (but no more than
// FUZZ_PAGE_MOST_PIECES pieces) with engine steps in between, then the
// engine runs until the window reports the end of the load and the page's
// images are complete, the layout passes until the layout is done, and the
// document is painted. Each phase has a bounded number of steps: running
// out is a hang (a finding). Closing the window must free everything the
// page took (FuzzHost_Run checks). The engine's clock stands still except
// where the engine asks to be run again later: the fuzz clock then moves on
// by that delay, so timers fire in order and every run of an input replays
// the same way. Nothing reaches the network: images of data: URLs decode,
// the others fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct EngineContext;

enum : size_t { FUZZ_PAGE_MOST_PIECES = 128, FUZZ_PAGE_MOST_BYTES = 16384 };

// The engine context the targets share (started on first use).
EngineContext *FuzzPage_Context();
void FuzzPage_Show(EngineContext *ctx, const std::string &page, size_t chunk, uint8_t flags);
