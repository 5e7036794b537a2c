// window_options.h: the display options of an engine window as the host
// offers them, and the re-layout after font changes.
//
// Most options are bits or words of the window's settings block
// (BrowserWindow::settings), which every frame copies when it applies its
// settings. The host's setter of an option (CBrowserHostBase::
// SetWindowOption) changes the bits, wakes the engine and asks for a
// redisplay; the getter reads back the value shown. Each option is named
// by its setter's slot number; its getter is the slot after it.
#pragma once

#include <algorithm>
#include <cstdint>

#include "engine/core/viewport.h"

struct BrowserWindow;
struct EngineContext;

// The options, by setter slot.
enum HostWindowOption : int {
    OPTION_IMAGE_DISPLAY = 53,         // word B bits 0 to 2: 0 every image shown, 7 none
    OPTION_ANIMATION = 55,             // word B bit 4 set stops animation; TRUE runs it
    OPTION_IMAGE_MARGIN = 57,          // the image release margin word; no redisplay
    OPTION_STYLE_RESTRICTIONS = 59,    // word B bits 5 to 10, toggled by the value given
    OPTION_SCRIPT_RESTRICTIONS = 61,   // word B bits 11 and 12, toggled by the value given
    OPTION_A_BIT_3 = 63,               // word A bit 3, TRUE clears
    OPTION_SMALL_SCREEN = 65,          // the table mode and its display flags; no getter
    OPTION_A_BIT_7 = 66,               // word A bit 7, TRUE clears
    OPTION_A_BIT_8 = 68,               // word A bit 8, TRUE clears
    OPTION_FOCUS = 70,                 // word B bit 15, TRUE sets
    OPTION_DISPLAY_FLAG = 72,          // fit into the pane (Engine_SetWindowDisplayFlag)
    OPTION_ZOOM = 74,                  // percent; see CBrowserHostBase::SetZoom
    OPTION_TEXT_SIZE = 76,             // percent; see CBrowserHostBase::SetTextSize
    OPTION_A_BIT_5 = 113,              // word A bit 5, TRUE clears
    OPTION_A_BIT_6 = 115,              // word A bit 6, TRUE clears
    OPTION_A_BIT_4 = 117,              // word A bit 4, TRUE clears
    OPTION_B_BIT_13 = 119,             // word B bit 13, TRUE clears
    OPTION_B_BIT_14 = 121,             // word B bit 14, TRUE clears
    OPTION_WORD_17 = 123,              // TRUE stores 16, FALSE 1
    OPTION_WORD_12 = 125,              // the word as given
    OPTION_DISPLAY_MODE = 127,         // the display-mode bits and their style mask
    OPTION_HEIGHT_MODE = 129,          // the height mode word as given
};

// Option bits and values named where several places use them.
enum : int32_t {
    ZOOM_UNIT = 256,                   // a factor of 100 %
    ZOOM_PERCENT_MAX = 1000,           // the largest zoom or text size
    OPTION_A_ZOOM = 0x1,               // word A: the zoom factor is not 100 %
    OPTION_A_TEXT_SIZE = 0x2,          // word A: the text-size factor is not 100 %
    OPTION_A_DISPLAY_FLAG = 0x4,       // word A: fit into the pane
    OPTION_B_IMAGE_DISPLAY = 0x7,
    OPTION_B_ANIMATION_STOPPED = 0x10,
    OPTION_B_STYLE_RESTRICTIONS = 0x7e0,
    OPTION_B_SCRIPT_RESTRICTIONS = 0x1800,
    OPTION_B_FOCUS = 0x8000,
    WORD_17_ON = 16,
    WORD_17_OFF = 1,
    TABLE_MODE_SMALL_SCREEN = 2,       // OPTION_SMALL_SCREEN's value that turns the display flags on
    // Display flags (settings word WS_DISPLAY_FLAGS) the options and the
    // tab preferences set.
    DISPLAY_FLAGS_SMALL_SCREEN = 32 | 64,
    DISPLAY_FLAG_SMALL_SCREEN_FIT = DISPLAY_FLAG_NO_HBAR,
    DISPLAY_FLAG_PRELIMINARY_STYLE = 0x200,
    DISPLAY_FLAG_FLEX_FRAME = DISPLAY_FLAG_FRAMES_SHOWN,
    DISPLAY_FLAG_COLUMNS = DISPLAY_FLAG_NO_SCROLL_OFF,
    HEIGHT_MODE_COLUMNS = 2,           // the height mode column rendering takes
};

// FlexFrame's display flag shows a frameset inside the page, as a table of
// inline frames; a new tab sets it when the preference is on, with the
// frame words.
constexpr bool FLEX_FRAME_FLAG_ON = true;

// A percent as a factor in 1/256 (toward zero); 100 % is ZOOM_UNIT. A
// percent above ZOOM_PERCENT_MAX counts as that much: the engine scales
// sizes by the factor in 64 bits, and a larger one overflows them.
inline int32_t Option_PercentToFactor(int32_t percent)
{
    return (int32_t)((int64_t)std::min<int32_t>(percent, ZOOM_PERCENT_MAX) * ZOOM_UNIT / 100);
}
// The percent back from a factor, to the nearest: every percent the
// setter stored reads back as itself (toward zero, 179 % would read 178).
inline int32_t Option_FactorToPercent(int32_t factor)
{
    return (int32_t)(((int64_t)factor * 100 + ZOOM_UNIT / 2) / ZOOM_UNIT);
}

// Every shown document frame of the window (view prepared, neither a
// frameset nor a container) applies the window's settings again and takes
// its view size; when one is laid out, the page is made again from its
// document (a settings redisplay), with its fonts made again at the new
// sizes. Then the engine is woken. 0 without an engine context or window.
int RelayoutFrames(EngineContext *ctx, BrowserWindow *window);
