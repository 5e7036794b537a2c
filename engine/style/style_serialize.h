// style_serialize.h: style values written back as CSS text.
//
// Scripts read style back as CSS text and the element viewer rewrites a
// style attribute after one property changed: a StyleEntry becomes its CSS
// value text, a shorthand is composed from its longhands, and a list of
// declarations becomes "name: value; " pairs. All output is 8-bit text in
// new HandleStrings (the caller frees them), built with StrBuf.
//
// The writers that append to a StrBuf take the string and its buffer as
// the StrBuf calls do, and return 1, or 0 when the string cannot grow.
//
//   HandleString text = Css_ValueText(entry, Css_QuirkSizes(parser));
//   if (!text) ... out of memory
//
// Declarations are handed over as an array of pointers in cascade order;
// declarations without a value (CSS_DECL_NO_VALUE) are passed over.
#pragma once

#include <cstdint>

#include "engine/base/strings.h"
#include "engine/style/css_context.h"
#include "engine/style/style_list.h"

// The keyword row (CSS_TABLE_VALUE_KEYWORD) whose name is written for each
// keyword code 0 to 207; CSS_KEYWORD_NO_NAME for a code that writes nothing.
enum : int32_t { CSS_KEYWORD_NAME_CODES = 208, CSS_KEYWORD_NO_NAME = 248 };
extern const uint8_t *const CssKeywordNameTable;
// The name written for a keyword code, or null when it writes nothing.
const char *Css_KeywordName(int32_t code);

// Whether font-size steps are written on the quirk scale: the parser is in
// quirks mode and its configuration does not ask for the standard sizes.
// A null parser gives 0.
int Css_QuirkSizes(const CssParser *parser);

// ---- Writers ----

// A value in thousandths: the integer part, then "." and exactly three
// digits when there is a remainder (1500 "1.500", 50 "0.050"); a negative
// value is "-" and the magnitude written so ("-0.500").
[[nodiscard]] int Css_WriteFixed(HandleString string, StrBuf *buffer, int32_t thousandths);
// The unit of a unit kind: "px", "em", "ex", "pt", "%"; other kinds nothing.
[[nodiscard]] int Css_WriteUnit(HandleString string, StrBuf *buffer, int32_t kind);
// "rect(" four sides, ", " between them, ")"; "auto" for an auto side.
[[nodiscard]] int Css_WriteRect(HandleString string, StrBuf *buffer, const StyleEntry *entry);
// The text-decoration words of the low four bits, blank-separated; "none"
// for none.
[[nodiscard]] int Css_WriteDecoration(HandleString string, StrBuf *buffer, uint32_t bits);
// A colour by kind: its name (named and system colours), "transparent", or
// "#rrggbb" in lower case. A kind that is no colour kind, or a name row
// outside its table, writes nothing.
[[nodiscard]] int Css_WriteColor(HandleString string, StrBuf *buffer, int32_t kind, uint32_t color);
// One entry as CSS value text: its keyword's name, a font-size step as its
// size keyword, or its value words by type.
[[nodiscard]] int Css_SerializeValue(HandleString string, StrBuf *buffer, const StyleEntry *entry,
                                     int quirk_sizes);
// Css_SerializeValue into a new string; 0 when out of memory.
HandleString Css_ValueText(const StyleEntry *entry, int quirk_sizes);

// The non-empty texts of texts[0..count) joined: before each one but the
// first written, the byte of separators at its position (a blank when
// separators is null). Null texts count as empty. A new string or 0.
HandleString Css_JoinTexts(const HandleString *texts, int32_t count, const char *separators);

// ---- Declarations ----

// The value text of the first valued declaration of the property row among
// declarations[0..count); empty when there is none. A new string, 0 when
// out of memory. The quirk flag comes from the parser owning the store.
HandleString Css_SerializeProperty(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                   int32_t count, const CssPropertyRow *property);
// As Css_SerializeProperty, with the shorthand rows (margin, padding, the
// border groups, list-style, outline, background, font) composed from
// their longhands.
HandleString Css_SerializePropertyText(const CssRuleStore *store,
                                       const CssDeclaration *const *declarations, int32_t count,
                                       const CssPropertyRow *property);
// Every valued declaration in order as "name: value; ", with " !important"
// before the "; " of important ones. A new string, 0 when out of memory.
HandleString Css_SerializeDeclarations(const CssRuleStore *store,
                                       const CssDeclaration *const *declarations, int32_t count);

// The composing steps of Css_SerializePropertyText, by property row ids.
// Group: three rows joined with blanks. Four sides (top, right, bottom,
// left): the shortest CSS form, empty when any side is empty.
HandleString Css_SerializeGroup(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                int32_t count, const int32_t rows[3]);
HandleString Css_SerializeFourSides(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                    int32_t count, const int32_t rows[4]);
HandleString Css_SerializeBackground(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                     int32_t count);
// Empty unless both size and family are set.
HandleString Css_SerializeFont(const CssRuleStore *store, const CssDeclaration *const *declarations,
                               int32_t count);
// The one text of the four border sides when they are equal, else empty.
HandleString Css_SerializeBorder(const CssRuleStore *store, const CssDeclaration *const *declarations,
                                 int32_t count);
