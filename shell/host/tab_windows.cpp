// tab_windows.cpp: what the engine host does for a new tab's window.
#include <algorithm>

#include "engine/core/browser_window.h"
#include "engine/core/engine_interface.h"
#include "shell/host/browser_host.h"
#include "shell/host/page_pane.h"
#include "shell/host/window_options.h"

namespace {

// The table layout preference that shows wide tables in bands.
enum : int { TABLE_LAYOUT_BANDS = 2 };

// Frames and inline frames of a flexible frame layout: the width follows
// and the height scrolls for frames; inline frames keep theirs.
constexpr int32_t kFlexFrameWords[] = {1, 1, 0, 0};

}  // namespace

void CBrowserHost::ApplyTabPreferences(BrowserWindow *window, CPane *pane)
{
    EngineContext *ctx = Running();
    if (!ctx || !window)
        return;
    auto pref = [this](HostPref which) { return HostPrefs_Number(prefs_, which); };
    Engine_SetWindowDisplayFlag(ctx, window, pref(HostPref::FitIntoPane) != 0);
    // The tab's display mode: the table mode with its display flags.
    SetWindowOption(window, OPTION_SMALL_SCREEN,
                    pref(HostPref::TableLayout) == TABLE_LAYOUT_BANDS ? TABLE_MODE_SMALL_SCREEN : 0);
    if (GetTextSize(window) != pref(HostPref::FontSize))
        SetTextSize(window, pref(HostPref::FontSize), 0);
    if (GetZoom(window) != pref(HostPref::fZoomPercentage))
        SetZoom(window, pref(HostPref::fZoomPercentage), 0);
    int32_t *s = window->settings;
    uint32_t flags = (uint32_t)s[WS_DISPLAY_FLAGS] &
                     ~(uint32_t)(DISPLAY_FLAG_PRELIMINARY_STYLE | DISPLAY_FLAG_FLEX_FRAME | DISPLAY_FLAG_COLUMNS);
    if (pref(HostPref::PreliminaryStyle))
        flags |= DISPLAY_FLAG_PRELIMINARY_STYLE;
    if (pref(HostPref::FlexFrame)) {
        if (FLEX_FRAME_FLAG_ON)
            flags |= DISPLAY_FLAG_FLEX_FRAME;
        std::copy(std::begin(kFlexFrameWords), std::end(kFlexFrameWords), &s[WS_FRAME_BITS]);
    }
    bool columns = pref(HostPref::ColumnRendering) != 0;
    if (columns)
        flags |= DISPLAY_FLAG_COLUMNS;
    s[WS_HEIGHT_MODE] = columns ? HEIGHT_MODE_COLUMNS : 0;
    s[WS_DISPLAY_FLAGS] = (int32_t)flags;
    if (pane) {
        pane->UpdateCanvasSize();
        (void)RedisplayWindow(window, 0);
        pane->setFocus();
    }
}
