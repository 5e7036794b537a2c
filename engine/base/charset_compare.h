// charset_compare.h: comparing charset-tagged texts character by character,
// and upper- and lower-casing text in any charset.
//
// Each side of a comparison is in its own charset. Case changes beyond
// ASCII go through UnicodeCaseMap: the character is recoded to UCS-2,
// mapped with the simple case mappings of Unicode 5.0 (BMP only) and recoded
// back; a result the charset cannot hold leaves the character as it was.
// Nothing here allocates.
#pragma once

#include <cstdint>

#include "charset.h"

// Comparison flags.
enum : int32_t {
    COMPARE_NO_CASE = 1,    // case-insensitive
    COMPARE_PREFIX = 2,     // a first range that begins with the second compares equal
    COMPARE_UCS2 = 16,      // compare characters as UCS-2 (independent of the charsets)
};

// Compares a (a_length bytes in a_id) with b (in b_id): negative, 0 or
// positive. *equal_count (optional) receives the well-formed characters of a
// that were compared; a character comparison that stops at a difference
// leaves it unwritten. Under COMPARE_PREFIX a result that would say that a
// is longer becomes 0. Texts whose charsets both have one byte a character,
// or either of which is stateful, are compared byte by byte (ASCII folding
// under COMPARE_NO_CASE); others character by character until the first
// malformed character, byte by byte after it.
int32_t Charset_CompareTexts(const char *a, int32_t a_length, CharsetId a_id, const char *b,
                             int32_t b_length, CharsetId b_id, int32_t *equal_count,
                             int32_t flags);

// Compares two decoded characters (flags COMPARE_NO_CASE and COMPARE_UCS2):
// b is recoded into a's charset (both into UCS-2 under COMPARE_UCS2); -1
// when that fails. Japanese characters compare by their code values, others
// by their bytes, then their lengths.
int32_t Charset_CompareChars(const DecodedChar *a, const DecodedChar *b, int32_t flags);

// Writes text upper-cased (upper = 1) or lower-cased (0) to destination;
// malformed characters are left out. Returns the bytes written; with a null
// destination, the bytes it would write (in UTF-8 a few characters grow:
// lower-casing U+023A gives U+2C65, so the text's length is not enough).
// *consumed (optional) receives the bytes read: an incomplete last character
// is not. destination must not overlap the text.
int32_t Charset_ChangeCase(CharsetText *text, int32_t *consumed, char *destination, int upper);

// Changes the case of the character that starts bytes (decoded from the
// first two bytes, which must be readable) and writes it to destination:
// returns its length, or 0 when there is no whole, well-formed character.
int32_t Charset_ChangeCaseChar(const char *bytes, char *destination, CharsetId id, int upper);

// Changes the case of one decoded character in place (upper = 1 to upper
// case, 0 to lower case). Characters without a mapping, above U+FFFF, of a
// stateful charset, or whose counterpart the charset cannot hold are left
// unchanged.
void UnicodeCaseMap(DecodedChar *c, int upper);
