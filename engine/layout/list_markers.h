// list_markers.h: the marker items of list items, their text and their size.
//
// A list item gets, besides its element box, a marker item (kind 38) as the
// first child of its first line container, with an inline box of its own
// under the item's inline root. The marker shows a glyph (disc, circle,
// square), an image (list-style-image), nothing (none) or a text: the
// item's ordinal in decimal, letters or roman numerals, followed by a full
// stop (preceded by it in right-to-left text).
//
//   char text[LIST_MARKER_TEXT_ROOM];
//   int32_t total;
//   ListMarker_Format(view, CSS_KW_UPPER_ROMAN, 399, CSS_KW_LTR, text, &total);  // "CCCXCIX."
//
// Every ordinal of 32 bits formats within LIST_MARKER_TEXT_ROOM bytes: the
// longest text is a negative ten-digit number with its sign and the full
// stop (LIST_MARKER_TEXT_LONGEST); roman numerals stop at 399 and are
// decimal above, and bijective base 26 needs at most seven letters.
#pragma once

#include <cstdint>

#include "engine/base/css_names.h"
#include "engine/core/display_record.h"
#include "engine/layout/box_tree.h"

struct ImageUse;
struct LayoutStyleView;
struct StyleImageUse;

// The buffer every marker text fits in, with a terminating NUL; the
// longest text itself.
enum : int32_t { LIST_MARKER_TEXT_ROOM = 16, LIST_MARKER_TEXT_LONGEST = 12 };
// Roman numerals are written up to this number, decimal above it.
enum : int32_t { LIST_MARKER_ROMAN_LIMIT = 399 };

// The marker's list-style-type keywords.
enum : int32_t {
    LIST_MARKER_DECIMAL = CSS_KW_DECIMAL,
    LIST_MARKER_DECIMAL_LEADING_ZERO = CSS_KW_DECIMAL_LEADING_ZERO,
    LIST_MARKER_LOWER_ALPHA = CSS_KW_LOWER_ALPHA,
    LIST_MARKER_LOWER_LATIN = CSS_KW_LOWER_LATIN,
    LIST_MARKER_LOWER_ROMAN = CSS_KW_LOWER_ROMAN,
    LIST_MARKER_UPPER_ALPHA = CSS_KW_UPPER_ALPHA,
    LIST_MARKER_UPPER_LATIN = CSS_KW_UPPER_LATIN,
    LIST_MARKER_UPPER_ROMAN = CSS_KW_UPPER_ROMAN,
    LIST_MARKER_DISC = CSS_KW_DISC,
    LIST_MARKER_CIRCLE = CSS_KW_CIRCLE,
    LIST_MARKER_SQUARE = CSS_KW_SQUARE,
    LIST_MARKER_NONE = CSS_KW_NONE,
};
// Disc, circle and square: markers the display draws as glyphs.
inline bool ListMarker_IsGlyph(int32_t type)
{
    return type == LIST_MARKER_DISC || type == LIST_MARKER_CIRCLE || type == LIST_MARKER_SQUARE;
}
// The ordinal of an item element handling numbers not.
enum : int32_t { LIST_MARKER_DEFAULT_ORDINAL = 1 };

// ---- Making the marker item

// Makes the marker item of a list item's record with its ordinal: its
// inline box under the item's inline root, the item first in the item's
// first line container, flags ELEMENT_LIST_ITEM | ELEMENT_MARKER on the
// element box, and the marker's style step. 1, or 0 out of memory (what was
// linked stays, as with the other builders).
int Box_CreateListMarkerItem(LayoutView *view, RecordNode *record, int32_t ordinal);
// The marker item of a list item's element box (the first child of its
// first child that is not a link), or null.
LayoutMarkerItem *ListMarker_ItemOf(LayoutView *view, LayoutElementBox *box);
// Runs the marker's style step for a list item's record and copies what it
// computed into the marker item (type, flags, width, image) and the
// marker's inline box (its inline format and decoration). 1, or 0 out of
// memory. A record without marker item runs the step alone.
int ListMarker_RunStyle(LayoutView *view, RecordNode *record);

// The same for the record of a marker item's inline box (line layout runs
// it whenever it places the marker). 1, or 0 out of memory.
int ListMarker_RestyleItem(LayoutView *view, LayoutMarkerItem *item);

// ---- Text

// The letters of n in bijective base 26 (1 a, 26 z, 27 aa), written to out
// when out is given; their count. n of 0 or less: none.
int32_t ListMarker_AlphaLower(char *out, int32_t n);
int32_t ListMarker_AlphaUpper(char *out, int32_t n);
// The roman numeral of n up to LIST_MARKER_ROMAN_LIMIT, decimal above it,
// written to out when given; its length. n of 0 or less: none.
int32_t ListMarker_RomanLower(char *out, int32_t n);
int32_t ListMarker_RomanUpper(char *out, int32_t n);
// The marker text of an ordinal for a list-style-type keyword and a
// direction keyword (CSS_KW_RTL puts the full stop first) into out (NUL
// terminated); answers the length of the number part as its formatter gave
// it (without the leading zero of decimal-leading-zero), *total the length
// of the whole text. view may be null.
int32_t ListMarker_Format(LayoutView *view, int32_t type, int32_t ordinal, int32_t direction,
                          char out[LIST_MARKER_TEXT_ROOM], int32_t *total);

// ---- Size

// The marker's width, height and ascent: an image use whose image is
// there gives its intrinsic size (zoomed) with ascent 0 and answers 1; a
// glyph the display's marker metrics; none nothing; a text its measured
// width and the font's height and ascent; those answer 0. font is the
// marker's display font (null: the page view's default font).
int ListMarker_Measure(LayoutView *view, int32_t type, int32_t ordinal, DisplayFont font, int32_t direction,
                       ImageUse *use, int32_t *width, int32_t *height, int32_t *ascent);
// The width of a space in a marker's font (the view's default font when
// font is null), 0 without a display.
int32_t ListMarker_SpaceWidth(LayoutView *view, DisplayFont font);
// The style calculations' marker measure (LayoutStyleServices::measure_marker)
// over ListMarker_Measure: descent is the height below the ascent.
int ListMarker_MeasureService(LayoutStyleView *style, int32_t type, int32_t ordinal, int32_t position,
                              void *host_font, int32_t direction, StyleImageUse *image, int32_t *width,
                              int32_t *ascent, int32_t *descent);
