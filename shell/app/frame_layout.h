// frame_layout.h: the sizes and places of everything around the page in
// the main frame, computed from the screen alone so that they can be
// checked for any screen and DPI.
//
// Sizes are written for 96 DPI and scaled as (n * dpi + 48) / 96; a wide
// screen (480 pixels or more across) doubles some band widths instead.
#pragma once

#include <QRect>

#include <array>

struct FrameScreen {
    int dpi_x = 96, dpi_y = 96;
    int width = 240, height = 320;
    // The platform counts as version 5 or later (a few bands are wider).
    int platform_version = 5;
};

// The screen the resource library reports (tests inject theirs there).
FrameScreen Frame_CurrentScreen();

inline int Sx(const FrameScreen &s, int n) { return (n * s.dpi_x + 48) / 96; }
inline int Sy(const FrameScreen &s, int n) { return (n * s.dpi_y + 48) / 96; }
inline bool Frame_WideScreen(const FrameScreen &s) { return s.width >= 480; }

// A rectangle as {left, top, right, bottom}.
struct EdgeRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const EdgeRect &) const = default;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The rectangle the main frame takes: the whole screen in full screen,
// else the screen less a band of sy(26) at the top and at the bottom.
EdgeRect GetFullScreenRect(const FrameScreen &s, bool full);

// The rebar's nine bands in order: the child each holds, its width, and
// whether it begins a new row.
enum FrameBand : int {
    BAND_ADDRESS, BAND_BAR_132, BAND_BAR_211, BAND_SEARCH, BAND_BAR_283,
    BAND_FIND, BAND_BAR_213, BAND_AUTO_CRUISE, BAND_BAR_240, BAND_COUNT
};
struct BandSpec {
    int width;
    bool new_row;
};
std::array<BandSpec, BAND_COUNT> Frame_Bands(const FrameScreen &s);
// Every band's least height.
inline int Frame_BandHeight(const FrameScreen &s) { return Sy(s, 24); }

// The boxes of the four bars for the frame width w, as {left, top, width,
// drop-down height}.
struct BarBoxes {
    QRect address, search_text, engine_list, find, auto_cruise;
    int drop_width;   // the open list's width: w - sx(16)
};
BarBoxes Frame_BarBoxes(const FrameScreen &s, int w);
// The search-engine list's width: 176 on a wide screen, else 88.
inline int Frame_EngineListWidth(const FrameScreen &s) { return Frame_WideScreen(s) ? 176 : 88; }

// The page area in the frame's client coordinates: below the rebar of
// height `rebar`, across the work area, down to the work area's bottom,
// less the input panel when `window_resize` is on and the panel is up.
EdgeRect Frame_PageArea(const FrameScreen &s, bool full, int rebar, bool window_resize, bool panel_up,
                        int panel_height);

// The bars' bits of the LocationBar preference.
enum : int {
    LOCATION_ADDRESS = 1,
    LOCATION_FIND = 2,
    LOCATION_AUTO_CRUISE = 4,
    LOCATION_SEARCH = 8,
};
