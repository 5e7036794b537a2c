// css_values.h: declaration values: the generic value parser, colours, the
// shorthands, and filing declarations into declaration lists.
//
// A declaration's value text becomes one or more declarations whose values
// are StyleEntry images (style_list.h). One generic parser, driven by the
// property's row of the property table, reads every single-valued property;
// the shorthands and a few longhands have parsers of their own, chosen
// through CssValueParserTable. Shorthands expand into their longhands here,
// so the cascade only ever sees longhands.
//
// While a declaration is parsed its record has the property row, priority
// 0 and CSS_DECL_NO_VALUE; a parser that produces a value clears the flag.
// A shorthand works on arrays of such records and values, one per longhand,
// and leaves the flag on longhands it did not set, so that they are filed as
// resets to the initial value. Filing copies a value into the rule store's
// shared-value table; text values are atoms the parser holds until it is
// freed.
#pragma once

#include <cstdint>

#include "engine/style/css_context.h"
#include "engine/style/style_list.h"

// ---- Names at the cursor ----

// Reads an identifier at the cursor (the cursor stays after it either way)
// and looks it up without regard to ASCII case in the table of kind
// (CSS_TABLE_*; kind 8 asks the owner's vocabularies). Null when there is
// no identifier, no such row, or the kind is outside 1 to 13 (then nothing
// is read).
const KeywordRow *Css_LookupKeyword(CssParser *parser, int32_t kind);
// The property row of the identifier at the cursor: the default
// configuration's property hook.
const CssPropertyRow *Css_LookupProperty(CssParser *parser);

// ---- Values ----

// Clears a value, sets its keyword to CSS_KW_NO_KEYWORD and its type to the
// declaration's property's value type.
void Css_InitValue(StyleEntry *value, const CssDeclaration *declaration);
// A number as read by the scanner (numeric type, unit code, integer part,
// thousandths) as a value: type, unit kind and value word.
void Css_NumberToValue(int32_t type, int32_t unit, int32_t integer, int32_t thousandths,
                       StyleEntry *value);
// One value of the property's grammar at the cursor: 1, or 0 refused. In
// list mode (a part of a shorthand) it ends after the value; otherwise the
// value must be all of the declaration's value.
int Css_ParseValue(CssParser *parser, StyleEntry *value, const CssPropertyRow *property,
                   int list_mode);
// A colour from an identifier just read ("rgb" with "(" following, a
// colour name, a system colour, "transparent", bare hex digits in quirks
// mode); an empty token reads a hex colour at the cursor. 1 or 0.
int Css_ParseColor(CssParser *parser, const CssToken *token, StyleEntry *value);
// "(" r, g, b ")" at the cursor: a literal colour (kind STYLE_COLOR_RGB).
int Css_ParseRgb(CssParser *parser, StyleEntry *value);
// One rgb() component, clamped to 0 to 255.
int32_t Css_ParseRgbComponent(CssParser *parser);
// 1 when the next identifier is the keyword row (its code goes to value,
// when given); else 0 with the cursor restored.
int Css_MatchKeyword(CssParser *parser, StyleEntry *value, int32_t keyword_row);

// Helpers of the table parsers. Css_ValueStops: after comments, the text
// has ended or its next byte is one of stops. Css_ValueEnds: a complete
// value may end here (";", "}", an important mark, the end, or anything
// under CSS_SCAN_IGNORE_TRAILING). Css_InitDeclaration: a declaration of
// the property with no value yet, and its value initialised.
int Css_ValueStops(CssParser *parser, const char *stops);
// The text from the cursor up to (not including) the next significant byte
// of stops (strings passed whole) or the end, without the blanks and
// comments before and after it; consumed.
CssToken Css_ReadRawText(CssParser *parser, const char *stops);
int Css_ValueEnds(CssParser *parser);
void Css_InitDeclaration(CssDeclaration *declaration, StyleEntry *value, const CssPropertyRow *property);

// ---- Declarations ----

// A single-valued property: one declaration by Css_ParseValue, then filed.
int Css_ParsePropertyValue(CssParser *parser, const CssPropertyRow *property, CssDeclaration **list);
// Reads an optional "!important", marks every declaration so, then files
// them in order, stopping at the first refused. 1 when all were filed.
int Css_AddParsedDeclarations(CssParser *parser, int32_t count, CssDeclaration *declarations,
                              StyleEntry *values, CssDeclaration **list);
// Files one declaration (newest first; one per property row: a later one
// replaces an earlier, except that a normal one yields to an important
// one). 1 filed or dropped by rule, 0 refused (never stored) or out of
// memory (the error bit is set then).
int Css_AddDeclaration(CssParser *parser, const CssDeclaration *declaration, const StyleEntry *value,
                       CssDeclaration **list);
// A rule made by the engine: element, one selector item (type
// CSS_ITEM_NONE for none), one property with its value, and a specificity
// word, or a negative number to compute it. Its declaration is ordered
// before every declaration of a parsed sheet. 1 or 0.
int Css_AddGeneratedRule(CssParser *parser, const KeywordRow *element, const CssSelectorItem *item,
                         const CssPropertyRow *property, const StyleEntry *value,
                         int32_t specificity);

// The table parsers, CSS_PROPERTY_ROWS of them by property row (null:
// Css_ParsePropertyValue).
extern const CssValueParserFn *const CssValueParserTable;

// Important priority bits by cascade level (0 to 3).
enum : uint32_t {
    CSS_PRIORITY_IMPORTANT_LEVEL0 = 0x40000000,
    CSS_PRIORITY_IMPORTANT_LEVEL1 = 0x70000000,
    CSS_PRIORITY_IMPORTANT_LEVEL2 = 0x50000000,
    CSS_PRIORITY_IMPORTANT_LEVEL3 = 0x60000000,
};
