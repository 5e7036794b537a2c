// page_fonts.h: the display fonts of a page view, font size steps and
// matching against the display's font list, and text measurement.
//
// A page view keeps one FontRecord per distinct font its page uses, on its
// font list, so that every font is made once per page and, where the
// display gives a width table, measured by table.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/core/display_record.h"

struct PageView;
struct WindowView;

// A font of the view: a node of the view's heap on its font list.
struct FontRecord {
    uint32_t fractional;                  // 1: size is in thousandths of a pixel
    int32_t size;                         // pixels, or thousandths
    Atom family;                          // the family list text asked for, or null (a reference)
    FontDescription description;          // as asked for
    DisplayFont font;                     // the display's handle
    int32_t metrics[FONT_METRICS_WORDS];  // FONT_ASCENT ... as the display reports them
    int16_t *widths;                      // 256 advances (Heap_Alloc), or null; < 0: the display measures
};

// The frame's font settings: zoom flags (1 zoom A applies, 2 zoom B), the
// zooms in 1/256, the minimum (0 none) and maximum (0x7fffffff none) size.
enum : uint32_t { FONT_ZOOM_A = 1, FONT_ZOOM_B = 2 };
struct FontSettings {
    uint32_t flags;
    int32_t zoom_a, zoom_b;
    int32_t min_size, max_size;
};

// How text of a charset is cut into characters: bytes below 128 single
// when ascii_single; a lead byte of lead_class followed by a trail byte of
// trail_class one character; else char_length (when set) gives the
// character's length (0 an error, negative bytes to skip without width);
// else one byte.
struct MeasureState {
    uint8_t ascii_single;
    uint32_t lead_class, trail_class;
    CharsetId charset;
    int32_t (*char_length)(const char *bytes, int32_t length, CharsetId charset);
};
void MeasureState_Init(MeasureState *state, CharsetId charset);

// ---- Size steps (table: the display's eight sizes; frame: or null)
// A negative size is answered as is but never below -8; else the step of
// the first table size above the (unzoomed) size, or of one equal to it;
// -8 below the smallest, 0 above the largest.
int32_t Font_SizeToStep(const int32_t *table, const FontSettings *frame, int32_t size);
// A size of 0 or more is a size (0 gives 1); a step gives its table size, zoomed.
int32_t Font_StepToSize(const int32_t *table, const FontSettings *frame, int32_t step);
// The pixel size of a step with the frame's zoom and limits; thousandths 0
// when the size is whole.
void Font_StepPixelSize(const int32_t *table, const FontSettings *frame, int32_t step, int32_t *size,
                        int32_t *thousandths);

// ---- Matching
const FontEntry *FontList_Match(const FontList *list, int strict, const char *name, int32_t length,
                                const FontDescription *description, int32_t size, uint32_t face);
// Tries each comma-separated family name strictly; else the non-strict match.
const FontEntry *FontList_MatchFamilies(const FontList *list, Atom families, const FontDescription *description,
                                        int32_t size, uint32_t face);

// ---- Fonts of a view
// The view's record for the font (made on first request), or null when out
// of memory or the view has no display.
FontRecord *PageView_GetFont(PageView *view, Atom family, const FontDescription *description, int32_t thousandths,
                             CharsetId charset);
FontRecord *PageView_FindFont(PageView *view, Atom family, const FontDescription *description, int32_t size,
                              int32_t thousandths);
void PageView_ReleaseFonts(PageView *view);
// Width in pixels; 0 on a decoding error.
int32_t PageView_MeasureText(PageView *view, const FontRecord *record, const char *bytes, int32_t length,
                             CharsetId charset, const MeasureState *state);
// The same over a display and view directly.
int32_t Font_MeasureText(const DisplayRecord *display, DisplayView dview, const FontRecord *record,
                         const char *bytes, int32_t length, const MeasureState *state);

// The display, view context, font settings and font table of a view's
// frame (display null when the frame has no window or display).
struct PageDisplay {
    DisplayRecord *display;
    DisplayView view;
    WindowView *font_table;   // or null, also while PageFontTable is empty
    FontSettings settings;
};
void PageView_GetDisplay(const PageView *view, PageDisplay *out);

// ---- The window's font table

// The widget toolkit, which ranks above layout, keeps a font table in each
// window's WindowView: a font a page makes is entered there, so that a
// zoomed window can make its scaled twin, and released through it. The
// toolkit fills this record when it starts (WidgetSystem_Init), before any
// window view exists. While it is empty, a view has no font table: nothing
// is entered and fonts are released through the display.
struct PageFontTableCalls {
    // The font's entry id, or 0.
    int32_t (*find)(WindowView *table, DisplayFont font);
    // Enters the font with what makes its twin; 1, or 0 out of memory.
    int (*add)(WindowView *table, DisplayFont font, void *family_entry, int32_t size, const char *face_name,
               const FontDescription *description, uint32_t charset);
    // Drops the font's entry and releases the font through the display.
    void (*release)(WindowView *table, DisplayFont font);
};
// Filled by WidgetSystem_Init (engine/widgets/widget_system.cpp).
extern PageFontTableCalls PageFontTable;
