// frame_layout.cpp: band widths, box places, the frame and page rectangles.
#include "shell/app/frame_layout.h"

#include <algorithm>

#include "resources/resources.h"

FrameScreen Frame_CurrentScreen()
{
    ScreenMetrics m = Resources_Screen();
    FrameScreen s;
    // The one reported DPI serves both axes. platform_version keeps its default of 5, so
    // Frame_Bands adds its extra width for this screen.
    s.dpi_x = s.dpi_y = m.dpi;
    s.width = m.width;
    s.height = m.height;
    return s;
}

EdgeRect GetFullScreenRect(const FrameScreen &s, bool full)
{
    if (full)
        return {0, 0, s.width, s.height};
    // On a 240 by 320 screen at 96 DPI, b is 26 and the rectangle is {0, 26, 240, 294}, 268 high.
    int b = Sy(s, 26);
    return {0, b, s.width, s.height - b};
}

std::array<BandSpec, BAND_COUNT> Frame_Bands(const FrameScreen &s)
{
    bool wide = Frame_WideScreen(s);
    int extra = s.platform_version >= 5 ? Sx(s, 3) : 0;
    // The rows must stay in the order of FrameBand, which indexes them.
    return {{
        {wide ? 360 : 180, false},
        {Sx(s, 22) + extra, false},
        {Sx(s, 16) + extra, false},
        {wide ? 380 : 190, true},
        {Sx(s, 46), false},
        {wide ? 300 : 150, true},
        {Sx(s, 69), false},
        {wide ? 260 : 130, true},
        {Sx(s, 106), false},
    }};
}

BarBoxes Frame_BarBoxes(const FrameScreen &s, int w)
{
    int l = Sx(s, 2), t = Sy(s, 2);
    int e = Frame_EngineListWidth(s);
    BarBoxes b;
    b.address = QRect(l, t, std::max(0, w - Sx(s, 46) - l), Sy(s, 160) - t);
    // With w 240 at 96 DPI and an 88-wide list, text_right is 102: the text box spans 2 to 102 and
    // the list 104 to 192.
    int text_right = w - Sx(s, 50) - e;
    b.search_text = QRect(l, t, std::max(0, text_right - l), Sy(s, 100) - t);
    b.engine_list = QRect(text_right + l, t, e, Sy(s, 100) - t);
    b.find = QRect(l, t, std::max(0, w - Sx(s, 71) - l), Sy(s, 100) - t);
    b.auto_cruise = QRect(l, t, std::max(0, w - Sx(s, 108) - l), Sy(s, 100) - t);
    b.drop_width = std::max(0, w - Sx(s, 16));
    return b;
}

EdgeRect Frame_PageArea(const FrameScreen &s, bool full, int rebar, bool window_resize, bool panel_up,
                        int panel_height)
{
    EdgeRect work = GetFullScreenRect(s, full);
    int v = work.Height() - rebar;
    if (window_resize && panel_up)
        v -= panel_height;
    // The top is the rebar's height, not work.top, since these are client coordinates. A work
    // height of 268, a rebar of 24 and a panel of 80 leave 164, so the bottom is 188.
    return {0, rebar, work.Width(), rebar + std::max(0, v)};
}
