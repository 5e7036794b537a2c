// style_stand_ins.h: stand-ins for what the style computation reads of the
// page view and the layout view, until layout exists.
//
// StandInFonts is the page's font module: a cache of StyleFont records, a
// fixed table of the sizes of steps -8 to -1, pixel sizes as asked and an
// x-height of half the pixel size; fonts asked in thousandths of a pixel
// have their pixel size and x-height unknown (negative). StandInLayout is a
// layout view over a StyleStore with the view settings (zoom, DPI,
// font-size limits) and layout records with declared and computed slots.
#pragma once

#include <cstdint>
#include <deque>

#include "engine/style/computed_style.h"

struct StandInFonts {
    // Pixel sizes of steps -8 to -1.
    int32_t steps[8] = {9, 10, 13, 16, 18, 24, 32, 48};
    std::deque<StyleFont> cache;    // every font handed out; a font is never moved
    std::deque<Atom> families;      // the family of each cached font (not held)
    std::deque<int32_t> thousandths;  // the size in thousandths each was asked with
    int32_t calls = 0;              // get_font calls
    int32_t fail_at = -1;           // the call (counted from 0) that answers null; -1 none
};

// The module record over fonts.
StyleFontModule StandInFonts_Module(StandInFonts *fonts);

struct StandInLayout {
    StandInFonts fonts;
    StyleViewSettings settings = {0, STYLE_ZOOM_UNIT, STYLE_ZOOM_UNIT, 96, 0, STYLE_NO_MAX_FONT_SIZE};
    StyleLayoutView view{};
    std::deque<StyleLayoutRecord> records;
};

// Binds the view to a store, the stand-in fonts and the settings.
void StandInLayout_Init(StandInLayout *layout, StyleStore *store);
// A new record under parent (null: a root).
StyleLayoutRecord *StandInLayout_Add(StandInLayout *layout, StyleLayoutRecord *parent);
// Releases every record's lists.
void StandInLayout_Free(StandInLayout *layout);
