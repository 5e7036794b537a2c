// computed_style.h: computed values and the typed getters that read them.
//
// Layout keeps two style lists per record: the declared list (the element's
// matched declarations, presentational attributes and element defaults)
// and the computed list derived from it here. Computing a node's style
// inherits the inheritable entries of the parent's computed list, merges
// the declared list over them, resolves font size and weight against the
// parent's font, obtains the node's font from the page's font cache, turns
// font-relative and point lengths into pixels, applies the zoom factors and
// interns the result with the font in its header. Everything after that
// reads computed lists through the typed getters, which fall back on the
// engine defaults (StyleDefaults) for what a list leaves out.
//
// The layout view and the page's font cache are reached through the
// records below, which the layout subsystem fills.
//
//   StyleLayoutRecord *root = ..., *child = ...;   // declared lists set
//   if (Style_ComputeRoot(&view, root) && Style_ComputeNode(&view, child)) {
//       StyleReader r;
//       Style_OpenContext(&r, &child->computed, view.store);
//       uint32_t color = Style_Color(&r);
//   }
#pragma once

#include <cstdint>

#include "engine/style/style_list.h"

// What is asked of the font cache. size: pixels when zero or positive, a
// step of the font-size scale (-8 smallest to -1 largest) when negative.
struct FontSpec {
    int32_t size;
    uint32_t zero;
    uint8_t kind;     // always FONT_SPEC_KIND
    uint8_t style;    // 0 normal, 1 italic, 2 oblique
    uint8_t variant;  // 0 normal, 1 small caps
    uint8_t weight;   // keyword codes 0 to 8 of the weights 100 to 900; 3 normal
};
enum : uint8_t { FONT_SPEC_KIND = 4, FONT_WEIGHT_NORMAL = 3, FONT_WEIGHT_BOLD = 6 };

// A font of the page's cache, as the style computation reads it. The
// computed list's header refers to it; the cache keeps it while the page
// view lives.
struct StyleFont {
    int32_t thousandths;  // 1: size is in thousandths of a pixel
    int32_t size;         // the size, in thousandths or pixels
    FontSpec spec;        // the request it answers (size in pixels or a step)
    void *host_font;      // the host's font handle
    int32_t ascent, descent;
    int32_t pixel_size;   // negative when unknown
    int32_t x_height;     // negative when unknown
    int32_t line_height;
};

// The page view's font module: the cache's look-up and the size scale.
struct StyleFontModule {
    void *context;  // handed back to every call (the page view)
    // The font for family (null: the default family), spec and size in
    // thousandths (0: none), or null when memory runs out.
    StyleFont *(*get_font)(void *context, Atom family, const FontSpec *spec, int32_t thousandths,
                           Atom default_family);
    // The pixel size of a negative step; the step of a pixel size.
    int32_t (*step_to_size)(void *context, int32_t step);
    int32_t (*size_to_step)(void *context, int32_t size);
};

// Bounds of computed lengths. Every length the computation makes (pixels,
// and em, ex, pt and font sizes once they are pixels) lies within
// ±STYLE_MAX_LENGTH pixels, every percentage it keeps within
// ±STYLE_MAX_PERCENT thousandths of a percent, and a percentage the getters
// resolve against a base again within ±STYLE_MAX_LENGTH. No page means
// anything near 2^24 pixels (over four kilometres at 96 dots per inch) or
// 16777 percent; within the bound a sum of up to 127 lengths (the margins,
// borders, paddings and widths of boxes side by side, a row of table
// columns) still fits a signed 32-bit integer, so layout adds a few of them
// without checking each sum.
constexpr int32_t STYLE_MAX_LENGTH = 1 << 24;     // pixels
constexpr int32_t STYLE_MAX_PERCENT = 1 << 24;    // thousandths of a percent

// A length in pixels brought within ±STYLE_MAX_LENGTH.
inline int32_t Style_BoundLength(int64_t pixels)
{
    return pixels > STYLE_MAX_LENGTH ? STYLE_MAX_LENGTH : pixels < -STYLE_MAX_LENGTH ? -STYLE_MAX_LENGTH
                                                                                     : (int32_t)pixels;
}

// Zoom option bits of the view settings.
enum : uint32_t { STYLE_ZOOM_LENGTHS = 1, STYLE_ZOOM_TEXT = 2 };
constexpr int32_t STYLE_ZOOM_UNIT = 256;             // zooms are in 256ths
constexpr int32_t STYLE_NO_MAX_FONT_SIZE = 0x7fffffff;

// The frame's view settings that the computation reads.
struct StyleViewSettings {
    uint32_t zoom_options;    // STYLE_ZOOM_*
    int32_t length_zoom;      // 256ths
    int32_t text_zoom;        // 256ths
    int32_t dpi;              // dots per inch
    int32_t min_font_size;    // pixels, 0 for none
    int32_t max_font_size;    // pixels, STYLE_NO_MAX_FONT_SIZE for none
};

// What the computation needs of a layout view.
struct StyleLayoutView {
    StyleStore *store;
    const StyleViewSettings *settings;  // null: no settings (the root cannot be computed)
    StyleFontModule fonts;
    Atom default_family;                // the frame's default family setting, or null
    StyleFont *base_font;               // the page's base font, set by Style_ComputeRoot
    void *base_host_font;               // its host font handle
};

// A layout record's style slots.
struct StyleLayoutRecord {
    StyleLayoutRecord *parent;          // null for the root
    uint8_t cursor;                     // keyword of cursor, set by Style_ComputeNode
    StylePropertyList *declared;        // the declared list (read)
    StylePropertyList *computed;        // the computed list (written)
};

// ---- Computing ----

// Computes the record's computed list from its declared list and its
// parent's computed list: 1, or 0 when memory or the font ran out (the
// slot then holds the list without its lengths resolved, or nothing).
[[nodiscard]] int Style_ComputeNode(StyleLayoutView *view, StyleLayoutRecord *record);
// The same for the root, whose parent's font is the page's base font; its
// previous computed list is the starting point. 0 without view settings.
[[nodiscard]] int Style_ComputeRoot(StyleLayoutView *view, StyleLayoutRecord *root);
// Rewrites font-size and font-weight of a pending list in place against the
// parent's font (null: the defaults' size and normal weight).
void Style_ResolveFont(StyleLayoutView *view, StyleReader *reader, const StyleFont *parent);
// Rewrites the lengths of a pending list in place against its font.
void Style_ResolveLengths(StyleLayoutView *view, StyleReader *reader, const StyleFont *font);
void Style_ResolveLength(StyleLayoutView *view, StyleEntry *entry, const StyleFont *font);
// The font request of a list; returns the font-family entry or null.
const StyleEntry *Style_FontSize(const StyleReader *reader, Atom *family, FontSpec *spec,
                                 int32_t *thousandths);

// ---- Typed getters ----

// A number read by a getter: value, and unit as the component flags of a
// pair (unit kind in bits 0-2, STYLE_PART_FIXED when in thousandths).
struct StyleValue {
    int32_t keyword;  // CssKeywordCode; CSS_KW_NO_KEYWORD for a number
    int32_t value;
    int32_t unit;
};

// Any property: 1 with its keyword, value and unit, or 0 (not found).
int Style_GetKeyword(const StyleReader *reader, int32_t id, StyleValue *out);
// Any property: 1 found, or 0 with keyword "auto".
int Style_GetValue(const StyleReader *reader, int32_t id, StyleValue *out);
// A colour entry's colour: a named colour's table value, a system colour
// from the store's system colour table (else the row's own value), a
// literal as it is, anything else 0.
uint32_t Style_ResolveColorValue(const StyleStore *store, const StyleEntry *entry);
// 1 with the keyword and resolved colour (0 for a keyword), or 0.
int Style_GetColor(const StyleReader *reader, int32_t id, int32_t *keyword, uint32_t *color);
uint32_t Style_Color(const StyleReader *reader);
uint32_t Style_BackgroundColor(const StyleReader *reader);
// One axis (0 x, 1 y) of background-position; 0 percent when absent or auto.
void Style_BackgroundPosition(const StyleReader *reader, int32_t axis, StyleValue *out);
// Line height: 1 with a pixel value in *pixels, or 2 with a factor over a
// divisor (a number, or the defaults when nothing is set and the caller's
// pixels are negative); the caller's pixels when nothing is set.
int Style_LineHeight(const StyleReader *reader, int32_t caller_pixels, int32_t *pixels, int32_t *factor,
                     int32_t *divisor);
void Style_VerticalAlign(const StyleReader *reader, StyleValue *out);
// "baseline", "bottom", "middle", "top", or CSS_KW_NO_KEYWORD for a length
// or nothing; sub, super, text-bottom and text-top count as baseline.
int32_t Style_VerticalAlignClass(const StyleReader *reader);
// value -1 when absent or "auto".
void Style_Width(const StyleReader *reader, StyleValue *out);
void Style_Height(const StyleReader *reader, StyleValue *out);
// 0x7fffffff pixels when absent or "none".
void Style_MaxWidth(const StyleReader *reader, StyleValue *out);
// left, or minus right when left is absent or auto; 0 pixels when neither.
void Style_HorizontalOffset(const StyleReader *reader, StyleValue *out);
void Style_VerticalOffset(const StyleReader *reader, StyleValue *out);
void Style_BorderColors(const StyleReader *reader, uint32_t out[4]);
void Style_BorderStyles(const StyleReader *reader, int32_t out[4]);
// Widths of the four sides; 0 where the style is none or hidden; the medium
// width scaled by zoom (256ths) where the list has none.
void Style_BorderWidths(const StyleReader *reader, int32_t zoom, int32_t out[4]);
// As above with the frame mask (10 top, 20 right, 34 bottom, 68 left, each
// tested whole) first giving width 1 and style inset; the list overrides.
void Style_BorderWidthsForFrame(const StyleReader *reader, uint32_t frame_mask, int32_t widths[4],
                                int32_t styles[4]);
// "invert" and absence give the foreground colour (keyword 207 when absent).
void Style_OutlineColor(const StyleReader *reader, uint32_t foreground, int32_t *keyword, uint32_t *color);
int32_t Style_OutlineWidth(const StyleReader *reader, int32_t zoom);
// The collapse keyword; the spacing (0 when collapsed or absent).
int32_t Style_BorderSpacing(const StyleReader *reader, int32_t *horizontal, int32_t *vertical);
void Style_TextIndent(const StyleReader *reader, StyleValue *out);
// Four properties from first (top, right, bottom, left of margins,
// paddings or border widths) as pixels; keywords and percentages 0, or
// with the resolved form percentages of base (within the length bounds).
void Style_GetEdgeGroup(const StyleReader *reader, int32_t out[4], int32_t first);
void Style_GetEdgeGroupResolved(const StyleReader *reader, int32_t out[4], int32_t base, int32_t first);
// The offsets of a positioned box, percentages of a base that is not
// negative (within the length bounds).
struct StyleOffsets {
    StyleValue horizontal, vertical;
};
void Style_GetOffsets(const StyleReader *reader, StyleOffsets *out, int32_t width_base, int32_t height_base);
