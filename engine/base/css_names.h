// css_names.h: the CSS vocabulary: ten static name tables and their lookups.
//
// Properties, value keywords, functions, units, at-rules, media, pseudo-
// classes, colour names, system colours and font-face descriptors, each a
// KeywordTable generated from the lists in tools/gen/css_names/. Names are
// found without regard to ASCII case; a row's id is its position in its
// table. A property row says which internal property id and value type its
// style entries get, which value kinds and keywords it accepts, and on
// which media groups it applies; a value-keyword row gives the keyword's
// CssKeywordCode, the byte that style entries store.
#pragma once

#include <cstdint>

#include "engine/base/keyword_table.h"

// Rows with columns of their own.
struct CssPropertyRow {
    KeywordRow key;
    uint32_t media_groups;   // CSS_GROUP_* bits of the media it applies on
    uint8_t internal_id;     // style-entry property id; CSS_NOT_STORED for shorthands and paged media
    uint8_t zero;
    uint8_t value_type;      // value type of its style entries (0 for shorthands without one)
    uint8_t flags;           // CSS_PROP_FLAG_*
    uint32_t accepts[10];    // bits 0-18 value kinds (CSS_ACCEPT_*), bit 19 + r keyword row r
};
struct CssKeywordRow {
    KeywordRow key;
    uint32_t groups;         // CSS_KEYWORD_IN_*
    uint32_t code;           // CssKeywordCode; CSS_KW_NO_KEYWORD when the entry has none
};
struct CssFunctionRow {
    KeywordRow key;
    uint8_t tag;             // token-type tag
    uint8_t usage;           // CSS_FUNCTION_IN_*
};
struct CssUnitRow {
    KeywordRow key;
    uint8_t token_type;      // numeric token type of a number with this unit
};
struct CssMediumRow {
    KeywordRow key;
    uint32_t groups;         // CSS_GROUP_* bits
};
struct CssPseudoRow {
    KeywordRow key;
    uint8_t kind;            // CSS_PSEUDO_KIND_*
};
struct CssColorRow {
    KeywordRow key;
    uint32_t rgb;            // 0xRRGGBB (a system colour's default)
};

// Enums of property row ids (CSS_PROP_*) and keyword codes (CSS_KW_*).
#include "generated/css_names.inc"

// Table kinds: the lookups by name accept these.
enum : int32_t {
    CSS_TABLE_PROPERTY = 1,
    CSS_TABLE_VALUE_KEYWORD = 2,       // keywords usable in property values
    CSS_TABLE_FUNCTION = 3,            // functions usable in property values
    CSS_TABLE_SYSTEM_COLOR = 4,
    CSS_TABLE_PSEUDO = 5,
    CSS_TABLE_COLOR = 6,
    CSS_TABLE_UNIT = 7,
    CSS_TABLE_ELEMENT = 8,             // element names of the vocabularies: not a table here
    CSS_TABLE_AT_RULE = 9,
    CSS_TABLE_MEDIUM = 10,
    CSS_TABLE_FONT_DESCRIPTOR = 11,
    CSS_TABLE_DESCRIPTOR_KEYWORD = 12, // keywords usable in font-face descriptor values
    CSS_TABLE_SOURCE_FUNCTION = 13,    // functions usable in a font-face source
};

enum : uint32_t {
    // Media groups (property rows and media rows).
    CSS_GROUP_PAGED = 0x1, CSS_GROUP_CONTINUOUS = 0x2, CSS_GROUP_VISUAL = 0x4,
    CSS_GROUP_AURAL = 0x8, CSS_GROUP_TACTILE = 0x10, CSS_GROUP_GRID = 0x20,
    CSS_GROUP_BITMAP = 0x40, CSS_GROUP_INTERACTIVE = 0x80, CSS_GROUP_STATIC = 0x100,
    CSS_GROUP_ALL = 0x1ff,
    // Property flags.
    CSS_PROP_FLAG_NO_NEGATIVE = 0x1, CSS_PROP_FLAG_FIRST_LINE = 0x2,
    CSS_PROP_FLAG_FIRST_LETTER = 0x4,
    // Keyword groups.
    CSS_KEYWORD_IN_VALUES = 0x1, CSS_KEYWORD_IN_DESCRIPTORS = 0x2,
    // Function usage.
    CSS_FUNCTION_IN_VALUES = 0x4, CSS_FUNCTION_IN_SOURCE = 0x8,
};

// Value kinds: bits of a property row's accepts. 0-6 are the numeric token
// types (a unit row's token_type); 13 + f is function row f.
enum : int32_t {
    CSS_ACCEPT_ANGLE = 0, CSS_ACCEPT_FREQUENCY = 1, CSS_ACCEPT_INTEGER = 2,
    CSS_ACCEPT_LENGTH = 3, CSS_ACCEPT_NUMBER = 4, CSS_ACCEPT_PERCENTAGE = 5,
    CSS_ACCEPT_TIME = 6, CSS_ACCEPT_COLOR = 7, CSS_ACCEPT_IDENTIFIER = 8,
    CSS_ACCEPT_STRING = 9, CSS_ACCEPT_FUNCTION = 13, CSS_ACCEPT_KEYWORD = 19,
};

enum : int32_t {
    CSS_NOT_STORED = 108,
    CSS_PSEUDO_KIND_CLASS = 0, CSS_PSEUDO_KIND_ELEMENT = 1, CSS_PSEUDO_KIND_PAGE = 3,
    CSS_PROPERTY_ROWS = 114, CSS_KEYWORD_ROWS = 248, CSS_FUNCTION_ROWS = 7, CSS_UNIT_ROWS = 15,
    CSS_AT_RULE_ROWS = 5, CSS_MEDIUM_ROWS = 10, CSS_PSEUDO_ROWS = 18, CSS_COLOR_ROWS = 142,
    CSS_SYSTEM_COLOR_ROWS = 28, CSS_FONT_DESCRIPTOR_ROWS = 24,
};

// The row of the table of kind whose name equals text without regard to
// ASCII case, under the kind's condition (keyword group, function usage);
// null when there is none, and for kind 8 or a kind outside 1 to 13.
const KeywordRow *Css_FindName(int32_t kind, const char *text, int32_t length);
// Row id of the table of kind (kinds 2 and 12 share the keyword table, 3
// and 13 the function table); null for an id outside the table.
const KeywordRow *Css_Row(int32_t kind, int32_t id);
// The name of a row found in the table of kind (NUL-terminated).
const char *Css_RowName(int32_t kind, const KeywordRow *row);
// Rows by id, typed; null for an id outside the table.
const CssPropertyRow *Css_PropertyRow(int32_t id);
const CssKeywordRow *Css_KeywordRow(int32_t id);

// Whether the property accepts value-keyword row r (allowed by the property
// and usable in property values), function row f (usable in values), or a
// number of numeric token type t.
int Css_PropertyAcceptsKeyword(const CssPropertyRow *property, const CssKeywordRow *keyword);
int Css_PropertyAcceptsFunction(const CssPropertyRow *property, const CssFunctionRow *function);
int Css_PropertyAcceptsType(const CssPropertyRow *property, int32_t token_type);

// The OR of the group masks of the media whose row ids are set in the
// display-mode bits (bit 0, "all", gives every group).
uint32_t Css_DisplayModeMask(uint32_t display_mode_bits);
