// style_list.h: style property lists: entries, shared lists, builders, readers.
//
// Every piece of style is a StylePropertyList: a packed run of StyleEntry
// records, one per property, behind a header with a 32-bit presence mask.
// Finished lists are immutable and interned by content in the StyleStore of
// a page view, so that equal lists are one object with a reference count and
// compare equal by pointer. A list slot (StylePropertyList *) is null or
// holds one reference to one shared list; an absent list reads as empty.
//
// Lists are written through a StyleBuilder, which edits a private 4096-byte
// working copy and interns it on commit, and read through a StyleReader.
// Lists, entries and the values the CSS parser shares are hashed and compared
// as bytes, so every padding byte of an entry is zero.
//
//   StyleBuilder b;
//   if (StyleBuilder_Begin(&b, store, &node->style, parent_slot, STYLE_ORIGIN_NODE)) {
//       if (StyleEntry *e = Style_Set(&b, STYLE_ID_WIDTH, STYLE_TYPE_INTEGER, STYLE_UNIT_PX,
//                                     CSS_KW_NO_KEYWORD))
//           e->number = 120;
//       StyleBuilder_Commit(&b);          // frees the working copy in every case
//   }
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/base/css_names.h"
#include "engine/base/engine_base.h"
#include "engine/base/grow_hash.h"

struct CssParser;  // the page's CSS parser context (css_parser.h)

// One row of the info table: the property's initial value and change flags.
struct StylePropertyInfo {
    uint8_t initial_type;     // STYLE_TYPE_*: the value type of the property's entries
    uint8_t initial_flags;    // colour kind of an initial colour (0 or STYLE_COLOR_LITERAL)
    uint8_t initial_keyword;  // CssKeywordCode; CSS_KW_NO_KEYWORD: the value words hold it
    uint8_t flags;            // STYLE_INFO_*
};

// The enum StylePropertyId (STYLE_ID_*, 0 to 103) and style_property_info.
#include "generated/style_properties.inc"

enum : uint8_t {
    // Ids that are not properties.
    STYLE_ID_NOT_STORED = 108,  // a CSS property that is never stored (shorthands, paged media)
    STYLE_ID_END = 255,         // the end entry

    // Value types; StyleValueSizeTable gives each one's entry size.
    STYLE_TYPE_NONE = 0,        // only the end entry
    STYLE_TYPE_KEYWORD = 1,     // the keyword code alone
    STYLE_TYPE_INTEGER = 2,     // number: i32 (px or a plain integer), unit kind in the flags
    STYLE_TYPE_FIXED = 3,       // number: i32 thousandths (1000 = 1.0), unit kind in the flags
    STYLE_TYPE_BITS = 4,        // bits: u32 (text decoration lines)
    STYLE_TYPE_UNUSED = 5,      // never produced
    STYLE_TYPE_COLOR = 6,       // color: u32, colour kind in the flags
    STYLE_TYPE_TEXT = 7,        // text: an Atom of value text (font families, content ...), null none
    STYLE_TYPE_URL = 8,         // text: the Atom of a URL
    STYLE_TYPE_PAIR = 9,        // pair_flags x, y; values[0] x, values[1] y
    STYLE_TYPE_RECT = 10,       // side_flags and values: top, right, bottom, left
    STYLE_TYPE_COUNT = 11,

    // Entry flags: bits 0-2 the unit kind of a number or the colour kind of a colour.
    STYLE_KIND_MASK = 0x07,
    STYLE_UNIT_PX = 0, STYLE_UNIT_EM = 1, STYLE_UNIT_EX = 2, STYLE_UNIT_PT = 3,
    STYLE_UNIT_PERCENT = 4, STYLE_UNIT_NUMBER = 5,
    STYLE_COLOR_NAMED = 1,      // value: a CssColorNameTable row
    STYLE_COLOR_SYSTEM = 2,     // value: a CssSystemColorTable row
    STYLE_COLOR_SHORT_HEX = 4,  // literal from #rgb
    STYLE_COLOR_LITERAL = 3,    // literal 0x00RRGGBB (3 to 5 are all literal kinds)
    STYLE_COLOR_RGB = 5,        // literal from rgb()
    STYLE_FLAG_LOCKED = 0x08,   // the entry cannot be replaced
    STYLE_FLAG_COPIED = 0x10,   // copied from another list (inherited or taken over)
    STYLE_ORIGIN_MASK = 0xe0,   // bits 5-7: where the entry came from
    STYLE_ORIGIN_LEVEL0 = 32, STYLE_ORIGIN_LEVEL1 = 64, STYLE_ORIGIN_LEVEL2 = 128,
    STYLE_ORIGIN_LEVEL3 = 160,  // the four cascade levels
    STYLE_ORIGIN_NODE = 192,    // the node's own list
    STYLE_ORIGIN_IMPORTANT = 224,

    // Component flags of a pair and side flags of a rectangle.
    STYLE_PART_FIXED = 0x08,    // the value is in thousandths (bits 0-2: unit kind)
    STYLE_PART_AUTO = 0x10,     // rectangle side "auto"

    // StylePropertyInfo.flags.
    STYLE_INFO_INHERITED = 0x01,
    STYLE_INFO_NO_INITIAL = 0x02,  // Style_DefaultValue fails
    STYLE_INFO_RELAYOUT = 0x04,    // change level 3
    STYLE_INFO_REBUILD = 0x08,     // change level 4
    STYLE_INFO_BY_METRICS = 0x10,  // a change is judged by comparing box metrics
    STYLE_INFO_METRICS = 0x20,     // feeds the box-metrics record
    STYLE_INFO_OUTLINE = 0x40,     // feeds the outline record
};

constexpr uint32_t STYLE_TRANSPARENT = 0xff000000u;  // colour value: no colour

// One entry: a four-byte head and the value words its type needs. Entries
// are 8-byte aligned and their sizes multiples of 8 (StyleValueSizeTable),
// so that the text reference sits aligned at offset 8; an entry holds only
// its first StyleValueSizeTable[type] bytes, and every byte of them that
// its type does not use is zero.
//
//   type        size  offset 4               offset 8
//   0, 1          8   0                      -
//   2 to 6        8   number/bits/color      -
//   7, 8         16   0                      text (Atom)
//   9            16   pair_flags[2]          values[0] x, values[1] y
//   10           24   side_flags[4]          values[0..3] top right bottom left
struct StyleEntry {
    uint8_t id;       // internal property id, STYLE_ID_END for the end entry
    uint8_t type;     // STYLE_TYPE_*
    uint8_t flags;    // kind bits, STYLE_FLAG_*, origin bits
    uint8_t keyword;  // CssKeywordCode, CSS_KW_NO_KEYWORD when the value words hold the value
    union {
        int32_t number;          // types 2, 3
        uint32_t bits;           // type 4
        uint32_t color;          // type 6
        uint16_t pair_flags[2];  // type 9: x, y
        uint8_t side_flags[4];   // type 10: top, right, bottom, left
        uint32_t word;           // the word whatever the type
    };
    union {
        Atom text;               // types 7, 8
        int32_t values[4];       // types 9, 10
    };
};
static_assert(sizeof(StyleEntry) == 24 && offsetof(StyleEntry, text) == 8, "entry layout");

// Entry size by value type, head included.
extern const uint8_t StyleValueSizeTable[STYLE_TYPE_COUNT];
constexpr int32_t STYLE_END_SIZE = 8;  // the end entry {255, 0, 0, 0}

// A finished list: this header, then the entries in the order their ids
// were first added, closed by the end entry. Header, entries and end entry
// take at most STYLE_LIST_MAX bytes; a list holds at most one entry per id.
struct StylePropertyList {
    StylePropertyList *link;  // next list of the same store bucket
    uint32_t count;           // references held by slots
    uint32_t hash;            // Str_Hash of the entry bytes (used bytes long)
    void *font;               // computed lists: the resolved font, part of the identity; declared lists null
    uint32_t mask;            // bit (id mod 32) set for every id present
    uint32_t used;            // bytes of all entries including the end entry
};
static_assert(sizeof(StylePropertyList) % 8 == 0, "entries follow aligned");
constexpr int32_t STYLE_LIST_MAX = 4096;

inline StyleEntry *StyleList_First(const StylePropertyList *list)
{
    return (StyleEntry *)(list + 1);
}
inline StyleEntry *StyleEntry_Next(const StyleEntry *entry)
{
    return (StyleEntry *)((const char *)entry + StyleValueSizeTable[entry->type]);
}

// The engine's style defaults that readers fall back on; a frame may supply
// its own, else the store uses StyleDefaults_BuiltIn.
struct StyleDefaults {
    uint32_t display;              // keyword code: "inline"
    uint32_t float_;               // "none"
    uint32_t position;             // "static"
    int16_t line_height[2];        // factor and divisor when none is set: 1000, 1000
    uint32_t vertical_align;       // keyword: "baseline"
    uint32_t vertical_align_class; // "middle"
    uint32_t background_color;     // STYLE_TRANSPARENT
    uint32_t background_repeat;    // "repeat"
    uint32_t background_attachment;// "scroll"
    uint32_t color;                // foreground 0x000000
    uint32_t text_align;           // "left"
    uint32_t white_space;          // "normal"
    uint32_t border_color;         // used under STYLE_STORE_BORDER_DEFAULTS: 0x000000
    uint32_t border_style;         // "none"
    uint32_t border_collapse;      // "separate"
    uint32_t overflow;             // "visible"
    uint32_t caption_side;         // "top"
    uint32_t table_layout;         // "auto"
    uint32_t list_style_type;      // "disc"
    Atom font_family;              // null: the host's default family
    int32_t font_size;             // pixels, or a negative step of the size scale: -5 medium
    int16_t larger[2];             // "larger" ratio 150 / 100
    int16_t smaller[2];            // "smaller" ratio 100 / 150
    uint32_t direction;            // "ltr"
    uint32_t word24;               // 1, for layout
    uint32_t word25;               // 0
    int16_t word26[2];             // 0, 32767
    uint32_t word27;               // 65535
};
extern const StyleDefaults StyleDefaults_BuiltIn;

struct StyleStore;
// Answers in place of Style_DefaultValue when set: 1 with *out filled, or 0.
typedef int (*StyleDefaultHook)(StyleStore *store, int32_t id, StyleEntry *out);

enum : uint32_t {
    STYLE_STORE_BORDER_DEFAULTS = 1,  // border colours default to the defaults' border colour
};

// The shared lists of one page view, made with it and freed with it. Lists
// come from the node heap (the largest list fits one node page); the table
// that finds them by content grows with their number, so that a page whose
// every element has a style of its own interns each in the same time.
struct StyleStore {
    GrowHash lists;                   // the shared lists by content hash, chained through link
    NodeHeap heap;                    // the lists
    CssParser *parser;                // the page's parser; null: none
    int16_t medium_border_width;      // px, from the parser's configuration (4 without one)
    const StyleDefaults *defaults;    // never null after init
    StyleDefaultHook default_hook;    // null: Style_DefaultValue answers
    uint32_t options;                 // STYLE_STORE_*
    const uint32_t *system_colors;    // the host's system colours by row, or null (each row's own)
    int32_t list_count;               // shared lists held
    int64_t interned;                 // interns done (for measurements)
    int64_t interned_existing;        // of them, those that found an equal list
};

// The reading context of one list slot.
struct StyleReader {
    StyleStore *store;
    StylePropertyList **slot;   // null: a reader over nothing
    StylePropertyList *list;    // the slot's list, or the private copy; null: no entries
    StylePropertyList *copy;    // a private working copy (STYLE_LIST_MAX bytes) or null
    void *font;                 // the list's font reference
    uint32_t mask;              // the list's presence mask
    StyleEntry *first;          // first entry, null without a list
};

// The writing context of one list slot, from StyleBuilder_Begin to
// StyleBuilder_Commit (or StyleBuilder_Abandon).
struct StyleBuilder {
    StyleStore *store;
    StylePropertyList **slot;   // the slot written at commit
    StyleReader parent;         // over the parent's list, for "inherit"
    uint32_t state_bits;        // the element's dynamic-state bits, 0 after Begin
    uint8_t origin;             // origin bits stamped by Style_Set
    StylePropertyList *work;    // working copy: header (link, count, hash unused) and the
                                // entries without the end entry; STYLE_LIST_MAX bytes
};

// Store life cycle. Init returns 1, or 0 when the node heap cannot be set
// up. defaults null: the built-in record. Free releases every list; slots
// that still refer to one must not be used afterwards.
[[nodiscard]] int StyleStore_Init(StyleStore *store, CssParser *parser, const StyleDefaults *defaults);
void StyleStore_Free(StyleStore *store);

// References. Intern makes *slot refer to the shared copy of a finished
// list (mask and used bytes set, entries ending with the end entry; null:
// the empty list) with the given font reference: 1, or 0 out of memory
// with the slot unchanged. The list passed is only read.
[[nodiscard]] int StyleStore_Intern(StyleStore *store, StylePropertyList **slot,
                                    StylePropertyList *list, void *font);
void StyleRef_Release(StylePropertyList **slot, StyleStore *store);
int StyleRef_Assign(StylePropertyList **destination, StylePropertyList *const *source, StyleStore *store);

// Building. Begin takes the working block and copies the slot's current
// list: 1, or 0 when the block cannot be had (nothing changes).
[[nodiscard]] int StyleBuilder_Begin(StyleBuilder *builder, StyleStore *store, StylePropertyList **slot,
                                     StylePropertyList *const *parent_slot, uint8_t origin);
StyleEntry *Style_Find(StyleBuilder *builder, int32_t id);
// The entry for id with its head written (flags bits 0-4 from flags, the
// builder's origin above) and its value words zeroed, for the caller to
// fill; null when refused: the entry is locked, the list would pass
// STYLE_LIST_MAX, the id is no property or the type does not fit its size.
StyleEntry *Style_Set(StyleBuilder *builder, int32_t id, int32_t type, int32_t flags, int32_t keyword);
// A copy of a whole entry, marked copied and not locked; a locked present
// entry is returned unchanged; null for an entry of no property, or of a
// size other than the present entry's.
StyleEntry *Style_SetEntry(StyleBuilder *builder, const StyleEntry *entry);
// A bits entry: a new one gets bits, an existing one has them OR-ed in.
StyleEntry *Style_SetBits(StyleBuilder *builder, int32_t id, uint32_t bits);
// Style_Set with the entry's head, then its value words, with origin in
// flag bits 5-7 (bits 0-4 as they came).
StyleEntry *Style_CopyEntry(StyleBuilder *builder, const StyleEntry *entry, uint8_t origin);
// Applies every entry of another list: "inherit" takes the parent's entry,
// an important entry yields to a present entry of another origin than the
// node's and is otherwise copied with the node's origin, any other entry
// is copied with its own origin.
void Style_MergeFrom(StyleBuilder *builder, StylePropertyList *const *slot);
// Takes id from the source: copied with the builder's origin unless it is
// "inherit"; when the source lacks it, the builder's entry is removed.
void Style_MergeProperty(StyleBuilder *builder, int32_t id, const StyleReader *source);
// Finishes and interns the working copy (an empty one with no font
// releases the slot), then frees the block: 1, or 0 out of memory (slot
// unchanged). Abandon frees the block without touching the slot.
[[nodiscard]] int StyleBuilder_Commit(StyleBuilder *builder);
void StyleBuilder_Abandon(StyleBuilder *builder);

// Reading. A reader holds no reference; it stays valid while the slot
// keeps its list.
void Style_OpenContext(StyleReader *reader, StylePropertyList **slot, StyleStore *store);
StyleEntry *Style_FindFinal(const StyleReader *reader, int32_t id);
// Gives the reader a private working copy of its list to edit in place
// (the entries and the end entry; reader->list then points at it): 1, or 0
// out of memory. CommitPending interns the copy with reader->font into
// the slot and frees it; without a copy and without a font it does
// nothing and returns 1.
[[nodiscard]] int StyleReader_EditCopy(StyleReader *reader);
[[nodiscard]] int StyleBuilder_CommitPending(StyleReader *reader);

// Defaults and comparisons.
int Style_DefaultValue(StyleStore *store, int32_t id, StyleEntry *out);
int Style_EntryEqual(const StyleEntry *a, const StyleEntry *b);
int Style_EntryMatchesList(StylePropertyList *const *slot, StyleStore *store, const StyleEntry *entry,
                           StyleEntry *scratch);
int Style_ListWithin(StylePropertyList *const *a, StylePropertyList *const *b, StyleStore *store);
int Style_ListsEquivalent(StylePropertyList *const *a, StylePropertyList *const *b, StyleStore *store);

// The info row of an id 0 to 103; null for any other.
const StylePropertyInfo *Style_PropertyInfo(int32_t id);
