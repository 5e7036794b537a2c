// layout_style.h: what the style calculations read and write of layout.
//
// Layout keeps, per box, small fixed-layout computed records (block
// geometry and decoration, inline formatting and decoration, cell edges and
// decoration) that the style calculations fill from a record's computed
// list, and writes used widths, margins and flags into its boxes. Style
// sits below layout, so the records layout embeds are declared here: the
// layout view's style side (LayoutStyleView, with the view settings, the
// layout context and its hooks, the services of layout, page view, widgets
// and plug-ins as a table of operations), the layout records (LayoutRecord)
// and boxes (LayoutBox) with the fields the calculations touch, and the
// records of tables, cells, captions, list markers and marquees.
//
// Every service slot may be null; the calculations then act as if the
// service had nothing to give (no image, no measure, no line extent).
//
//   LayoutStyleView view;      // style, settings, context, services set
//   LayoutRecord *r = ...;     // code, box, declared list set
//   if (!StyleCalc_Run(&view, r))
//       ... out of memory: retry the node later ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "engine/base/grow_hash.h"
#include "engine/style/computed_style.h"
#include "engine/style/style_geometry.h"

struct LayoutBox;
struct LayoutRecord;
struct LayoutStyleView;
struct StyleImageUse;  // the page view's use of an image resource (opaque here)

// ---- Computed records ----

enum : uint32_t {
    COMPUTED_BLOCK_GEOMETRY = 0,
    COMPUTED_BLOCK_DECORATION = 1,
    COMPUTED_INLINE = 2,
    COMPUTED_INLINE_DECORATION = 3,
    COMPUTED_CELL_EDGES = 4,
    COMPUTED_CELL_DECORATION = 5,
    COMPUTED_KINDS = 6,
};

constexpr int32_t COMPUTED_NONE = GEOMETRY_NONE;     // a maximum of "none"
constexpr int32_t COMPUTED_CLIP_AUTO_LOW = INT32_MIN; // an auto top or left clip side
constexpr int32_t COMPUTED_UNIT_PERCENT = STYLE_UNIT_PERCENT;

// Sides are top, right, bottom, left everywhere.
constexpr int32_t SIDE_TOP = 0, SIDE_RIGHT = 1, SIDE_BOTTOM = 2, SIDE_LEFT = 3;

// The background group of every decoration record and of the table and
// caption records.
struct ComputedBackground {
    uint32_t attachment;    // keyword
    uint32_t zero;          // always 0
    StyleImageUse *image;   // bound background image, null for none
    int32_t position[2];    // x, y
    int32_t units[2];       // unit kinds of the position (STYLE_UNIT_*)
    uint32_t repeat;        // keyword
    uint32_t color;         // 0x00RRGGBB, STYLE_TRANSPARENT
};
struct ComputedOutline {
    uint32_t color;
    uint32_t style;         // keyword; "auto" is stored as "solid"
    int32_t width;          // 0 when the style is "none"
    int32_t offset;
};

// Kind 0: block geometry.
struct BlockGeometry {
    int32_t borders[4];
    int32_t paddings[4];
    uint32_t clear;         // keyword
    uint32_t text_align;    // keyword (presentational codes 182, 184, 185 included)
    int32_t text_indent;
    int32_t height;         // -1 auto
    int32_t max_width;      // COMPUTED_NONE for none
    int32_t min_width;
    int32_t max_height;     // COMPUTED_NONE for none
    int32_t min_height;
    int32_t offset_x, offset_y;
};
// Kind 1: block decoration.
struct BlockDecoration {
    ComputedBackground background;
    uint32_t border_colors[4];
    uint32_t border_styles[4];
    int32_t clip[4];        // auto: COMPUTED_CLIP_AUTO_LOW (top, left), COMPUTED_NONE (right, bottom)
    uint32_t overflow;
    uint32_t visibility;
    ComputedOutline outline;
};
// Kind 2: inline formatting (text runs, inline boxes, markers, replaced and control boxes).
struct InlineFormat {
    void *host_font;
    StyleFont *font;
    int32_t line_height;
    int32_t ascent, descent;
    int32_t baseline_shift;
    uint32_t vertical_align;      // keyword, CSS_KW_NO_KEYWORD for a length
    int32_t vertical_align_value; // pixels
    int32_t margins[4];
    int32_t borders[4];
    int32_t paddings[4];
    uint32_t white_space;
    int32_t letter_spacing;       // always 0
    int32_t word_spacing;         // always 0
    int32_t used_width, used_height;  // of replaced and control boxes; -1 otherwise
    int32_t offset_x, offset_y;
    uint32_t direction;           // always "ltr"
    uint32_t unicode_bidi;        // always "normal"
    uint32_t zero;                // always 0
};
// Kind 3: inline decoration.
struct InlineDecoration {
    ComputedBackground background;
    uint32_t border_colors[4];
    uint32_t border_styles[4];
    uint32_t line_colors[2];      // decoration lines of bits 1 and 2; transparent: not drawn
    uint32_t effective_background;
    uint32_t visibility;
    ComputedOutline outline;
};
// Kind 4: cell edges.
struct CellEdges {
    uint32_t vertical_align;
    int32_t borders[4];
    int32_t paddings[4];
};
// Kind 5: cell decoration.
struct CellDecoration {
    ComputedBackground background;
    uint32_t border_colors[4];
    uint32_t border_styles[4];
    uint32_t visibility;
    uint32_t zero;                // always 0
    ComputedOutline outline;
};

// A computed record: the header, then the payload of its kind. Records are
// hashed and compared as the bytes of their payload, so every byte of it is
// a field (no padding: checked below) and a record is only ever built from
// a zeroed or copied one.
struct ComputedRecord {
    ComputedRecord *link;   // next record of the same chain of the view's table
    uint32_t count;         // references
    uint32_t hash;          // Str_Hash of the payload bytes
    uint32_t kind;          // COMPUTED_*
    uint32_t zero;          // always 0
    union {
        BlockGeometry block;
        BlockDecoration block_decoration;
        InlineFormat inline_format;
        InlineDecoration inline_decoration;
        CellEdges cell_edges;
        CellDecoration cell_decoration;
    };
};
static_assert(std::has_unique_object_representations_v<ComputedBackground> &&
                  std::has_unique_object_representations_v<BlockGeometry> &&
                  std::has_unique_object_representations_v<BlockDecoration> &&
                  std::has_unique_object_representations_v<InlineFormat> &&
                  std::has_unique_object_representations_v<InlineDecoration> &&
                  std::has_unique_object_representations_v<CellEdges> &&
                  std::has_unique_object_representations_v<CellDecoration>,
              "computed payloads have no padding bytes");
constexpr int32_t COMPUTED_HEADER_SIZE = (int32_t)offsetof(ComputedRecord, block);

// Payload bytes by kind.
extern const uint16_t ComputedRecordSizeTable[COMPUTED_KINDS];

// The shared records of a layout view: a hash table over a node heap,
// growing with the records so that finding one costs the same however many
// boxes have a style of their own.
struct ComputedRecordTable {
    GrowHash records;       // by payload hash, chained through link
    NodeHeap heap;
    int32_t count;          // shared records held
    int32_t ready;          // 1 after init
    int32_t failures;       // interns that ran out of memory (their slot was left empty)
};

// ---- Box metrics ----

// Slots of a BoxMetrics record, each a list entry.
enum : int32_t {
    METRICS_MARGIN = 0,          // 4 slots: ids 48 to 51
    METRICS_BORDER_WIDTH = 4,    // ids 15 to 18
    METRICS_PADDING = 8,         // ids 65 to 68
    METRICS_BORDER_STYLE = 12,   // ids 11 to 14 (heads only)
    METRICS_WIDTH = 16, METRICS_HEIGHT, METRICS_MAX_WIDTH, METRICS_MIN_WIDTH,
    METRICS_MAX_HEIGHT, METRICS_MIN_HEIGHT, METRICS_LEFT, METRICS_RIGHT, METRICS_TOP, METRICS_BOTTOM,
    METRICS_OUTLINE_STYLE,       // 26: head only
    METRICS_OUTLINE_WIDTH, METRICS_OUTLINE_OFFSET,
    METRICS_SLOTS,
};
// Difference flags.
enum : uint32_t {
    METRICS_CHANGED_TOP = 1, METRICS_CHANGED_RIGHT = 2, METRICS_CHANGED_BOTTOM = 4,
    METRICS_CHANGED_LEFT = 8, METRICS_CHANGED_BORDER_STYLE = 16, METRICS_CHANGED_BORDER_WIDTH = 32,
    METRICS_CHANGED_OUTLINE_STYLE = 0x100, METRICS_CHANGED_OUTLINE_WIDTH = 0x200,
    METRICS_CHANGED_OUTLINE_OFFSET = 0x400,
};
struct BoxMetrics {
    StyleEntry slots[METRICS_SLOTS];
    uint32_t position;      // keyword of position
    uint32_t changed;       // METRICS_CHANGED_*
    int32_t used;           // 1 once initialised by a comparison (0 in a fresh record)
    int32_t outline_used;   // 1 once the outline slots were initialised
};

// Change levels and result flags.
enum : int32_t {
    CHANGE_NONE = 0, CHANGE_REPAINT = 1, CHANGE_MOVE = 2, CHANGE_RELAYOUT = 3, CHANGE_REBUILD = 4,
};
enum : uint32_t {
    CHANGE_Z_INDEX = 1, CHANGE_OUTLINE_SAME_EXTENT = 2, CHANGE_OUTLINE_EXTENT = 4,
};

void BoxMetrics_Init(BoxMetrics *metrics, int32_t zoom);
void BoxMetrics_InitOutline(BoxMetrics *metrics);
void BoxMetrics_Store(BoxMetrics *metrics, const StyleEntry *entry);
void BoxMetrics_StoreOutline(BoxMetrics *metrics, const StyleEntry *entry);
void BoxMetrics_MarkChanged(BoxMetrics *metrics, const StyleEntry *entry);
// BoxMetrics_Init, then every entry of the list from first to the end entry.
void Style_FillBoxMetrics(BoxMetrics *metrics, const StyleEntry *first, int32_t zoom);
int32_t BoxMetrics_Compare(BoxMetrics *a, BoxMetrics *b, int replaced, StyleStore *store, uint32_t *flags);
int32_t Style_CompareOneWay(StylePropertyList *const *a, StylePropertyList *const *b, StyleStore *store,
                            BoxMetrics *metrics, uint32_t *flags, int first_use, int32_t zoom);
// The change level (CHANGE_*) from old to new; outline flags and
// CHANGE_Z_INDEX in *flags. replaced: the box's size does not follow its offsets.
int32_t Style_CompareChange(StylePropertyList *const *old_list, StylePropertyList *const *new_list,
                            StyleStore *store, int replaced, uint32_t *flags, int32_t zoom);

// ---- View settings, layout context, services ----

// Narrow-screen flags.
enum : uint32_t { NARROW_IMAGES = 1, NARROW_HORIZONTAL = 2, NARROW_VERTICAL = 4 };
// View option bits (LayoutStyleSettings::view_options).
enum : uint32_t {
    LAYOUT_VIEW_TABLE_DECORATION = 0x4000,  // taken-over decoration lines are dropped only inside tables
};

// The frame's and view's settings the calculations read (zoom, dpi and
// font limits are in the StyleViewSettings of the computation).
struct LayoutStyleSettings {
    uint32_t narrow;            // NARROW_*
    int32_t fit_to_screen;
    int32_t single_column;
    int32_t height_mode;        // HEIGHT_MODE_*
    int32_t fixed_line_height;  // the style's line height is ignored
    int32_t own_size_images;    // images show in their intrinsic size
    int32_t percent_heights;    // the view allows percentage heights
    uint32_t view_options;      // VIEW_OPTION_*
    int32_t view_width, view_height;
    int32_t max_image_width, max_image_height;  // 0 none, negative: the view's size
    int32_t marquee_delays[3];  // "fast", "normal", "slow"
    int32_t restrict_marquees;  // only marquees whose display comes from the default sheet run freely
    int32_t shrink_drops_edges; // every edge shrinking also drops paddings and margins
};

// A length of the marker indentation table: value (thousandths when the
// divisor is not 0) and unit kind (STYLE_UNIT_*).
struct MarkerIndent {
    int32_t value, divisor, unit;
};
enum { MARKER_INDENT_DISC = 0, MARKER_INDENT_NONE = 1, MARKER_INDENT_SQUARE = 2, MARKER_INDENT_OTHER = 3 };

// Layout context option bits.
enum : uint32_t { CONTEXT_DROP_BLINK_DECORATION = 0x100 };

struct LayoutStyleContext {
    ComputedRecord defaults[COMPUTED_KINDS];  // kind set, link, count and hash 0
    uint32_t options;                         // CONTEXT_*
    // The visibility keyword of a box; null: the list's visibility.
    uint32_t (*visibility)(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box,
                           const StyleReader *reader);
    void (*zoom_replaced)(LayoutStyleView *view, ReplacedSize *size);  // null: Box_ZoomEdges
    void (*limit_size)(LayoutStyleView *view, ReplacedSize *size);     // null: Box_LimitSize
    // Computes a form control's style in place of Style_ComputeNode; null: Style_ComputeNode.
    int (*control_style)(LayoutStyleView *view, LayoutRecord *record);
    // The root's size; null: the view's.
    void (*root_size)(LayoutStyleView *view, int32_t *width, int32_t *height);
    int32_t frame_size[2];                    // default width and height of frames
    int32_t object_size[2];                   // of embedded documents and plug-ins
    MarkerIndent marker_indent[4];            // MARKER_INDENT_*
};
// Built-in defaults of every kind, no hooks (the zoom and limit hooks then
// are Box_ZoomEdges and Box_LimitSize), frames and objects 300 by 150,
// markers indented 40 pixels (type none: 0).
void LayoutStyleContext_Init(LayoutStyleContext *context);

// Widget properties.
enum : int32_t { WIDGET_PROPERTY_SIZE = 17, WIDGET_PROPERTY_TEXT_ALIGN = 18, WIDGET_PROPERTY_OVERFLOW = 22 };
// Image size state flags.
enum : uint32_t { IMAGE_SIZE_BOTH = 1, IMAGE_SIZE_WIDTH = 2, IMAGE_SIZE_HEIGHT = 4 };

// What layout, the page view, the widgets and the plug-ins do for the
// calculations. Every slot may be null.
struct LayoutStyleServices {
    // Binds a background image use for a URL entry with a key (the box) and
    // an attachment keyword: 0 with *out (null when no image), -6 out of memory.
    int (*set_background)(LayoutStyleView *view, const StyleEntry *url, void *key, uint32_t attachment,
                          StyleImageUse **out);
    // The image use of a list-marker image: 0 with *out (null: none), -6 out of memory.
    int (*image_for_style)(LayoutStyleView *view, const StyleEntry *url, StyleImageUse **out);
    void (*free_image)(LayoutStyleView *view, StyleImageUse *use);
    // IMAGE_SIZE_* flags and the intrinsic size (-1 unknown).
    uint32_t (*image_size)(LayoutStyleView *view, StyleImageUse *use, int32_t *width, int32_t *height);
    // Measures a list marker of a type and ordinal; returns whether an image is used.
    int (*measure_marker)(LayoutStyleView *view, int32_t type, int32_t ordinal, int32_t position, void *host_font,
                          int32_t direction, StyleImageUse *image, int32_t *width, int32_t *ascent,
                          int32_t *descent);
    // The extent of a line at height in a block.
    void (*line_extent)(LayoutStyleView *view, LayoutBox *block, int32_t height, int32_t *left,
                        int32_t *right);
    // Adjusts an inline record's vertical placement before it is interned.
    void (*vertical_align)(LayoutStyleView *view, LayoutBox *box, LayoutBox *parent,
                           ComputedRecord *inline_record);
    // A box's minimum and preferred content widths (-1 unknown).
    void (*content_widths)(LayoutStyleView *view, LayoutBox *box, int32_t *minimum, int32_t *preferred);
    // The static position of a positioned box's placeholder, and the layout
    // node it is measured from (opaque here).
    void (*static_position)(LayoutStyleView *view, LayoutBox *box, int32_t *x, int32_t *y, void **anchor);
    // A frame's new size, through its display record.
    void (*frame_resize)(LayoutStyleView *view, LayoutBox *box, int32_t width, int32_t height);
    // Widget properties: get fills words (size: width, height; keywords: word 0), 1 or 0.
    int (*widget_get)(LayoutStyleView *view, void *widget, int32_t property, int32_t words[2]);
    int (*widget_set)(LayoutStyleView *view, void *widget, int32_t property, const int32_t words[2]);
    void (*plugin_set_size)(LayoutStyleView *view, void *instance, int32_t width, int32_t height);
    // Layout starts a marquee after its style calculations.
    void (*marquee_start)(LayoutStyleView *view, LayoutRecord *record);
};

// The style side of a layout view.
struct LayoutStyleView {
    StyleLayoutView style;               // store, zoom, fonts, base font (Style_ComputeNode's view)
    const LayoutStyleSettings *settings; // never null while calculations run
    LayoutStyleContext *context;         // never null while calculations run
    const LayoutStyleServices *services; // null: none
    void *services_context;              // for the services' own use
    ComputedRecordTable records;
};

// ---- Layout records and boxes ----

// Layout record codes.
enum : int32_t {
    CODE_ROOT = 1, CODE_BLOCK = 2, CODE_FLOAT = 3, CODE_POSITIONED = 4, CODE_INLINE_BLOCK = 5,
    CODE_INLINE = 6, CODE_IMAGE = 7, CODE_IMAGE_WRAPPED = 8, CODE_IMAGE_WRAPPED_NO_OFFSET = 9,
    CODE_IMAGE_BLOCK = 10, CODE_TABLE = 11, CODE_INLINE_TABLE = 12, CODE_FLOAT_TABLE = 13,
    CODE_POSITIONED_TABLE = 14, CODE_CAPTION = 15, CODE_ROW_GROUP = 16, CODE_ROW = 17, CODE_CELL = 18,
    CODE_PLUGIN = 21, CODE_PLUGIN_WRAPPED = 22, CODE_PLUGIN_WRAPPED_NO_OFFSET = 23, CODE_PLUGIN_BLOCK = 24,
    CODE_CONTROL = 25, CODE_CONTROL_WRAPPED = 26, CODE_CONTROL_WRAPPED_NO_OFFSET = 27,
    CODE_CONTROL_BLOCK = 28, CODE_IMAGE_2 = 29, CODE_IMAGE_2_WRAPPED = 30,
    CODE_IMAGE_2_WRAPPED_NO_OFFSET = 31, CODE_IMAGE_2_BLOCK = 32, CODE_FRAME = 33,
    CODE_FRAME_WRAPPED = 34, CODE_FRAME_WRAPPED_NO_OFFSET = 35, CODE_FRAME_BLOCK = 36,
    CODE_MARQUEE = 37, CODE_MARQUEE_POSITIONED = 38, CODE_MARQUEE_INLINE = 39, CODE_MAX = 44,
};
// Types of replaced content.
enum : int32_t { CONTENT_FRAME = 9, CONTENT_IMAGE = 25, CONTENT_CONTROL = 26, CONTENT_PLUGIN = 27 };
// Construction codes of wrapper boxes, and of the outer boxes around them
// (a positioned outer box adds its position bits).
enum : uint32_t {
    CONSTRUCT_WRAPPER = 272, CONSTRUCT_WRAPPER_2 = 304,
    CONSTRUCT_OUTER_MARQUEE = 256, CONSTRUCT_OUTER_SCROLL = 288, CONSTRUCT_OUTER_POSITION_BITS = 12,
};

struct LayoutRecord {
    StyleLayoutRecord style;  // parent (a LayoutRecord's style), cursor, declared and computed lists
    int32_t code;             // CODE_*
    LayoutBox *box;           // the record's box
    LayoutBox *outer;         // the wrapper, anonymous block or marquee outer box, or null
};
inline LayoutRecord *LayoutRecord_Parent(const LayoutRecord *record)
{
    return (LayoutRecord *)record->style.parent;
}

// Box flags.
enum : uint32_t {
    BOX_BORDER_BOX = 0x1,          // box-sizing border-box
    BOX_CLIP = 0x2,                // clip is not auto
    BOX_OVERFLOW = 0x4,            // overflow is not visible
    BOX_BACKGROUND_IMAGE = 0x8,
    BOX_MARQUEE = 0x10,
    BOX_RELATIVE = 0x20,
    BOX_LIST_ITEM = 0x40,
    BOX_DEFAULT_MARGIN_TOP = 0x80,     // the top margin came from the default sheet
    BOX_DEFAULT_MARGIN_BOTTOM = 0x100,
    BOX_CHILD_WIDTH_AUTO = 0x200,      // a child whose width is automatic (boxes sized by content)
    BOX_FILL_LINE = 0x400,             // fills its line: no preferred width limit
    BOX_FILL_VIEW = 0x800,             // fills the view (for percentage heights)
    BOX_VIEW_DEPENDENT = 0x1000,       // its size depends on the view's width
    BOX_FRAME_FILLS_VIEW = 0x2000,     // a frame that takes the view's width
    BOX_FRAME_OWN_WIDTH = 0x4000,      // a frame with its own width
    BOX_FRAME_OWN_HEIGHT = 0x8000,     // a frame with its own height
    BOX_ELEMENT = 0x10000,             // an element's box (not an anonymous one)
};
// Box option bits.
enum : uint32_t {
    BOX_OPTION_HEIGHT_MODE_ASKED = 0x1,    // the height mode 3 applies
    BOX_OPTION_HEIGHT_MODE_OFF = 0x2,      // the height mode does not apply
    BOX_OPTION_MAY_NARROW = 0x4,           // may be narrowed to fit
    BOX_OPTION_WIDTH_BY_CONTENT = 0x100000,// its width depends on its children's
};
// Marker flags.
enum : uint32_t { MARKER_INSIDE = 1, MARKER_VISIBLE = 2, MARKER_IMAGE = 4 };

struct LayoutListMarker {
    uint32_t type;            // list-style-type keyword
    uint32_t flags;           // MARKER_*
    int32_t ordinal;          // the item's number, for text markers (set by layout)
    StyleImageUse *image;     // held
    int32_t width, ascent, descent;
    ComputedRecord *format;   // the marker's kind 2 record, null: the default
    ComputedRecord *decoration;  // its kind 3 record
};

// The table record that style fills.
struct LayoutTable {
    int32_t fixed_width;      // 0 unless the width is in pixels
    int32_t width_not_fixed;
    int32_t height;           // -1 auto
    int32_t borders[4];
    int32_t paddings[4];
    int32_t spacing[2];       // horizontal, vertical
    uint32_t border_collapse;
    uint32_t align;           // "center", "left" or "right"
    uint32_t table_layout;
    ComputedBackground background;
    uint32_t border_colors[4];
    uint32_t border_styles[4];
    uint32_t visibility;
    ComputedOutline outline;
    // Geometry results and layout's own.
    int32_t width;            // used width, -1 unknown
    int32_t width_auto;       // the width is automatic
    int32_t measured_width, measured_height;  // layout's measure of the table
    int32_t line_width;       // the line extent the width was computed against
    uint32_t frame_mask, rules_mask;
};
// Cell flags.
enum : uint32_t {
    CELL_WIDTH_PX = 2, CELL_WIDTH_PERCENT = 4, CELL_HEIGHT_PX = 8, CELL_HEIGHT_PERCENT = 16,
    CELL_HIDE_EMPTY = 32,
};
struct LayoutCell {
    int32_t width, height;    // from style
    uint32_t flags;           // CELL_*
    int32_t column_width;     // layout's: the column's width
    int32_t row_height;       // layout's: the row's height, -1 none
    LayoutTable *table;       // the cell's table
};
struct LayoutCaption {
    uint32_t caption_side;
    int32_t borders[4];
    int32_t paddings[4];
    int32_t margins[4];
    uint32_t border_colors[4];
    uint32_t border_styles[4];
    ComputedBackground background;
    uint32_t visibility;
    ComputedOutline outline;
};
struct LayoutMarquee {
    uint32_t style;           // keyword
    uint32_t direction;       // keyword (173 down, 174 up)
    int32_t loop;             // -1 endless
    int32_t delay;
    int32_t restricted;
    uint32_t display;         // keyword
    int32_t stop_natural;     // after its last loop the content stands at its natural place
};

// Per-cell metrics for column sizing.
struct CellMetrics {
    int32_t width;            // pixels, 0 when not in pixels
    int32_t width_auto;
    int32_t borders[4];
    int32_t paddings[4];
    uint32_t border_collapse;
};

struct LayoutBox {
    LayoutBox *parent;
    LayoutRecord *record;     // the element's record, null for an anonymous box
    uint32_t construction;    // construction code (CONSTRUCT_*)
    uint32_t flags;           // BOX_*
    uint32_t options;         // BOX_OPTION_*
    int32_t width;            // used content width (the style steps'), -1 unknown
    int32_t height;           // a used height the style steps fixed, -1 unknown; layout never writes it
    int32_t margins[4];
    int32_t x, y;             // position
    int32_t extent_width, extent_height;  // border-box size, written by layout
    void *anchor_x, *anchor_y;        // static-position anchors of a positioned box (layout nodes)
    ComputedRecord *records[COMPUTED_KINDS];  // by kind; null: the kind's default
    // Text style of the box.
    uint32_t foreground;
    uint32_t line0_color;     // colour of the decoration line of bit 0
    uint32_t decoration;      // decoration bits
    // Records layout owns, by box kind (null when not of that kind).
    LayoutListMarker *marker;
    LayoutTable *table;
    LayoutCell *cell;
    LayoutCaption *caption;
    LayoutMarquee *marquee;
    // Replaced content.
    void *content;            // a control's FormControl record (26), plug-in instance (27) or frame (9)
    StyleImageUse *image;     // images (25)
    uint32_t image_flags;     // IMAGE_SIZE_*
    int32_t intrinsic_width, intrinsic_height;  // -1 unknown
};

// ---- Computed records: interfaces ----

[[nodiscard]] int ComputedRecordTable_Init(ComputedRecordTable *table);
// Frees every shared record; slots still referring to one must be cleared.
void ComputedRecordTable_Free(ComputedRecordTable *table);
// The built-in default of a kind.
void ComputedRecord_Default(uint32_t kind, ComputedRecord *out);
// Copies record (null: the context's default of kind) into buffer.
ComputedRecord *ComputedRecord_Init(LayoutStyleView *view, const ComputedRecord *record,
                                    ComputedRecord *buffer, uint32_t kind);
// Makes *slot refer to the shared record equal to buffer: the record, or
// null when the buffer equals the default and the slot held none, or
// memory ran out (the slot is then null too).
ComputedRecord *ComputedRecord_Intern(LayoutStyleView *view, ComputedRecord **slot, ComputedRecord *buffer);
void ComputedRecord_Release(LayoutStyleView *view, ComputedRecord **slot);
// The record of a slot or the context's default of kind.
const ComputedRecord *ComputedRecord_Get(const LayoutStyleView *view, const ComputedRecord *record,
                                         uint32_t kind);

// ---- Style calculations (per box kind) ----

// The calculations of a record's code, in order: 1, or 0 out of memory.
[[nodiscard]] int StyleCalc_Run(LayoutStyleView *view, LayoutRecord *record);

int StyleCalc_Text(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_InlineText(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_ListMarker(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_Edges(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_EdgesRelative(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_BlockGeometry(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_Decoration(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_PositionedGeometry(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_BlockWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_FloatWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_PositionedWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_Replaced(LayoutStyleView *view, LayoutRecord *record, int32_t type);
int StyleCalc_ReplacedDecoration(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_ReplacedWrapper(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_ReplacedLayout(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_ImageRelayout(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_ObjectLayout(LayoutStyleView *view, LayoutRecord *record, int32_t type);
int StyleCalc_ObjectRelayout(LayoutStyleView *view, LayoutRecord *record, int32_t type);
int StyleCalc_InlineWrapper(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_InlineWrapperSize(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_Finish(LayoutStyleView *view, LayoutRecord *record);

// Helpers the table and marquee calculations share.
// The block decoration of box (kind 1) from reader: 1, or 0 out of memory.
int StyleCalc_BlockDecoration(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box,
                              const StyleReader *reader);
// Binds background-image into background (releasing a different previous
// image) with the attachment keyword: 1, or 0 out of memory.
int Style_BindBackgroundImage(LayoutStyleView *view, const StyleReader *reader, void *key,
                              ComputedBackground *background);
// Background colour, position, repeat (defaults word 7) and the bound image.
int StyleCalc_Background(LayoutStyleView *view, const StyleReader *reader, void *key,
                         ComputedBackground *background);
// Outline with "auto" stored as "solid" and width 0 for "none".
void StyleCalc_Outline(LayoutStyleView *view, const StyleReader *reader, uint32_t foreground,
                       ComputedOutline *outline);
// The context's visibility hook, else the visibility property.
uint32_t StyleCalc_Visibility(LayoutStyleView *view, LayoutRecord *record, LayoutBox *box,
                              const StyleReader *reader);
// The length zoom in 256ths (256 when lengths are not zoomed).
int32_t StyleCalc_LengthZoom(const LayoutStyleView *view);
// Relative offsets against a containing block's size (x, y).
void StyleCalc_RelativeOffsets(const StyleReader *reader, int32_t width_base, int32_t height_base,
                               int32_t *x, int32_t *y);

// ---- Geometry and tables (style_geometry.cpp, style_tables.cpp) ----
// (The solvers on plain records are in style_geometry.h.)

// The box that stands in its parent's flow for the record: the anonymous
// block around a replaced box that has one, else the record's box.
LayoutBox *LayoutRecord_OuterBox(LayoutRecord *record);
// The nearest ancestor element box (through wrappers), or null.
LayoutBox *Box_ContainingBlock(LayoutStyleView *view, LayoutRecord *record);
// Content width and height of the containing block (-1 unknown).
void Box_ContainerContentSize(LayoutStyleView *view, LayoutRecord *record, int32_t *width, int32_t *height,
                              LayoutBox **containing);
int32_t Box_ContainingHeight(LayoutStyleView *view, LayoutRecord *record, int32_t fallback);
// The squeeze and the list marker room on margin and padding arrays (may be null) and/or metrics.
void Box_ResolveEdges(LayoutStyleView *view, const StyleReader *reader, LayoutBox *box, int32_t margins[4],
                      int32_t paddings[4], BoxMetrics *metrics);
// The box-type drivers: used width, margins and the geometry record of
// box; the positioned and finishing drivers also place the box
// (Box_SetStaticPosition).
void BoxStyle_ComputeBlockWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                           LayoutBox *box, int32_t containing_width, int32_t containing_height);
void BoxStyle_ComputeShrinkWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                            LayoutBox *box, int32_t containing_width, int32_t containing_height);
void BoxStyle_ComputePositionedWidth(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                LayoutBox *box, int32_t containing_width, int32_t containing_height,
                                int32_t min_content, int32_t preferred);
// box holds the inline record; placed is the box the offsets place (the
// box itself, or the anonymous block around a positioned replaced box).
void BoxStyle_ComputeFinishEdges(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                            LayoutBox *box, LayoutBox *placed, int32_t containing_width, int32_t containing_height);
void Box_SetStaticPosition(LayoutStyleView *view, LayoutBox *box, LayoutBox *containing, const StyleValue *left,
                           const StyleValue *top, int left_from_placeholder, int top_from_placeholder);
// Replaced sizing.
void ReplacedSize_FromStyle(LayoutStyleView *view, const StyleReader *reader, int32_t type, ReplacedSize *size);
// The caller sets the intrinsic size and ratio first (the previous
// intrinsic size when the content reports none).
void ReplacedSize_FromStyleResolved(LayoutStyleView *view, const StyleReader *reader, LayoutRecord *record,
                                    int32_t type, ReplacedSize *size);
void Box_ZoomEdges(LayoutStyleView *view, ReplacedSize *size);
void Box_LimitSize(LayoutStyleView *view, ReplacedSize *size);
// Fit-to-screen narrowing of a replaced box: width and height in and out,
// margins, borders and paddings of the inline record; is_document: the
// height scales with the width.
void Box_FitReplaced(LayoutStyleView *view, LayoutRecord *record, int32_t *width, int32_t *height,
                     int32_t margins[4], int32_t borders[4], int32_t paddings[4], int is_document);
// Margins (percentages of base) and paddings of a replaced box into its
// inline record, squeezed; block-like codes centre by their auto margins.
void StyleCalc_InlineEdgesAligned(LayoutStyleView *view, LayoutRecord *record, const StyleReader *reader,
                                  InlineFormat *format, int32_t base);

// Tables and marquees: 1, or 0 out of memory.
int StyleCalc_Table(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_TablePart(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_TableWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_TableWidthUpdate(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_TableWrapperWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_TableBoxWidth(LayoutStyleView *view, LayoutRecord *record);
int Style_CellMetrics(LayoutStyleView *view, LayoutRecord *record, CellMetrics *out);
int StyleCalc_Cell(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_CellEdges(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_CellWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_Caption(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_Marquee(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_MarqueeWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_MarqueeBoxWidth(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_MarqueeInner(LayoutStyleView *view, LayoutRecord *record);
int StyleCalc_MarqueeRelayout(LayoutStyleView *view, LayoutRecord *record);
