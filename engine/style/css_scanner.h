// css_scanner.h: the low-level tokens of style-sheet text.
//
// There is no token stream: every routine works at the cursor of a
// CssParser (css_context.h), consumes what it recognises and answers 1, or
// answers 0. Which routines put the cursor back on failure is said per
// routine; elsewhere the caller saves and restores it (CssParser's
// `cursor`). Token texts are {pointer, length} ranges into the sheet text
// and are copied only when they are taken into storage (string pool, atom,
// URL), with their escapes resolved then.
//
// Standards and quirks behaviour differ by the parser's scanner option word
// (CSS_SCAN_*); the state word carries the error bit that malformed text
// sets and the sheet parser reads to decide recovery.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"

struct CssParser;

// Scanner option bits (the parser's `scan_options`).
enum : uint32_t {
    CSS_SCAN_PLAIN_PX = 1,          // a number without unit is px where a length is expected
    CSS_SCAN_SPACED_UNIT = 2,       // white space and comments may stand between number and unit
    CSS_SCAN_LOOSE_IDENT = 4,       // an identifier may begin with a digit or a hyphen
    CSS_SCAN_FOLD_NAMES = 8,        // class and id names are folded to lower case
    CSS_SCAN_STRING_IDENT = 16,     // a quoted string serves where an identifier is expected
    CSS_SCAN_LOOSE_HEX = 32,        // hex colours without "#" and with any digit count
    CSS_SCAN_KEEP_PARTIAL = 64,     // box-side and text-decoration shorthands keep what they read
    CSS_SCAN_COMMA_SIDES = 128,     // commas may separate box-side values
    CSS_SCAN_IGNORE_TRAILING = 256, // text after a complete value is ignored
    CSS_SCAN_QUIRKS_DEFAULT = 45,   // bits 0, 2, 3 and 5
};

// Parser state bits (the parser's `state`).
enum : uint32_t {
    CSS_STATE_ERROR = 1,            // malformed text met; cleared at each ruleset
    CSS_STATE_XML_NAMES = 2,        // element names are case-sensitive atoms
    CSS_STATE_QUIRKS = 4,
};

// Numeric token types (equal to the value kinds 0-6 of the property table).
enum : int32_t {
    CSS_NUM_ANGLE = 0, CSS_NUM_FREQUENCY = 1, CSS_NUM_INTEGER = 2, CSS_NUM_LENGTH = 3,
    CSS_NUM_REAL = 4, CSS_NUM_PERCENTAGE = 5, CSS_NUM_TIME = 6,
};

// Unit codes (rows of the unit table).
enum : int32_t {
    CSS_UNIT_EM = 0, CSS_UNIT_EX = 1, CSS_UNIT_PX = 2, CSS_UNIT_IN = 3, CSS_UNIT_CM = 4,
    CSS_UNIT_MM = 5, CSS_UNIT_PT = 6, CSS_UNIT_PC = 7, CSS_UNIT_DEG = 8, CSS_UNIT_RAD = 9,
    CSS_UNIT_GRAD = 10, CSS_UNIT_MS = 11, CSS_UNIT_S = 12, CSS_UNIT_HZ = 13, CSS_UNIT_KHZ = 14,
    CSS_UNIT_COUNT = 15,
};

// Colour kinds of a hexadecimal colour.
enum : int32_t { CSS_HEX_COLOR_SIX = 3, CSS_HEX_COLOR_THREE = 4 };

// Limits of a number's parts.
enum : int32_t {
    CSS_NUMBER_INT_MAX = 134217727,        // integer part saturates here
    CSS_NUMBER_MILLI_MAX = 2147482000,     // thousandths saturate here
};

// Modes of Css_Skip.
enum : int32_t {
    CSS_SKIP_PEEK = 0,       // the byte at the cursor (0 at the end)
    CSS_SKIP_MORE = 1,       // 1 while text remains
    CSS_SKIP_BYTE = 2,       // stores the byte at the cursor; 1 while text remains
    CSS_SKIP_SPACE_SEE = 3,  // skips space; 1 when the expected byte is next (not consumed)
    CSS_SKIP_SPACE_EAT = 4,  // skips space, the expected byte once, space; 1 when it was consumed
    CSS_SKIP_CLASS = 5,      // skips bytes of the class mask; 1 at another byte, 0 at the end
};

// A token: a range of the sheet text, or of the parser's scratch string
// after an escape was resolved (valid until the next token is read).
struct CssToken {
    const char *text;
    int32_t length;
    bool escapes;      // the text still holds escapes, resolved when it is stored
};

// A text in the parser's string pool: the pool moves, so texts are named
// by offset. The text is NUL-terminated in the pool.
struct CssPooledText {
    uint32_t offset;
    int32_t length;
};

// The cursor: the next byte, the bytes left (the text ends at 0 or less)
// and the charset that measures multi-byte characters.
struct CssCursor {
    const char *position;
    int32_t remaining;
    CharsetId charset;
};

// ---- Skipping and single bytes ----

// Skips comments first ("/*" to "*/" or to the end), then acts by mode.
int Css_Skip(CssParser *parser, int32_t mode, uint8_t *out_byte, uint8_t expected,
             uint32_t class_mask);
// White space and comments (Css_Skip mode 5 with CC_SPACE).
int Css_SkipSpace(CssParser *parser);
// The byte at the cursor; 0 at the end or where a multi-byte character begins.
uint8_t Css_PeekChar(CssParser *parser);
// Consumes byte when it is the next single-byte character.
int Css_AcceptChar(CssParser *parser, uint8_t byte);
// Consumes the literal when the text begins with it (case-sensitive).
int Css_AcceptLiteral(CssParser *parser, const char *bytes, int32_t length);
// Skips white space, comments and "<!--", "-->", "<![CDATA[", "]]>" repeatedly.
void Css_SkipMarkupDelimiters(CssParser *parser);
// 1 and the next significant byte without consuming, 0 at the end. Passes
// comments, multi-byte characters, a backslash with the byte after it and,
// with skip_strings, whole strings and URL tokens.
int Css_FindSignificantChar(CssParser *parser, int skip_strings, uint8_t *out_byte);
// Consumes one significant item (as above: a string, a URL, an escape, a
// multi-byte character or one byte) and returns its first byte; 0 at the end.
uint8_t Css_ConsumeSignificant(CssParser *parser, int skip_strings);

// ---- Tokens ----

// An identifier (a hyphen, then name characters; see the options). On
// failure the cursor is restored; with CSS_SCAN_STRING_IDENT a quoted
// string is tried instead. An escaped identifier's token is its unescaped
// copy in the scratch string.
int Css_ReadIdent(CssParser *parser, CssToken *out);
// The text between quotes (escapes still in it); the closing quote is
// consumed. An unterminated string sets the error bit and fails.
int Css_ReadString(CssParser *parser, CssToken *out);
// A number: type CSS_NUM_INTEGER or CSS_NUM_REAL, its integer part and its
// thousandths (saturating, negated by a leading "-").
int Css_ReadNumber(CssParser *parser, int32_t *type, int32_t *integer, int32_t *thousandths);
// A number with its unit converted (px to whole pixels; in, cm, mm, pc to
// pt; rad, grad to deg; s to ms; kHz to Hz); a plain number reports unit
// CSS_UNIT_PX. A number glued to an unknown word fails with the cursor
// restored.
int Css_ReadDimension(CssParser *parser, int32_t *type, int32_t *integer, int32_t *thousandths,
                      int32_t *unit);
// A hexadecimal colour at the cursor, or (use_token) from a token that
// must be consumed whole: 0xRRGGBB and the colour kind.
int Css_ReadHexColor(CssParser *parser, int use_token, const CssToken *token, uint32_t *rgb,
                     int32_t *kind);
// "url(" ... ")": the URL text (quotes removed, blanks trimmed).
int Css_ReadUrl(CssParser *parser, CssToken *out);
// 1 when "!important" follows (consumed unless peek).
int Css_ReadImportant(CssParser *parser, int peek);
// Consumes "@" and the at-rule's name when it is that row of the at-rule
// table; otherwise restores the cursor.
int Css_AcceptAtKeyword(CssParser *parser, int32_t at_rule_row);

// ---- Token to text ----

// The token's text, unescaped, appended to the string pool. 0 when memory
// runs out (the pool keeps what it had).
int Css_PoolToken(CssParser *parser, const CssToken *token, CssPooledText *out);
// The token's text (unescaped, case kept) as an Atom registered with the
// parser (released when it is freed); null when memory runs out.
Atom Css_AtomToken(CssParser *parser, const CssToken *token);
// Css_AtomToken folded to lower case under CSS_SCAN_FOLD_NAMES, with the
// (folded) text also pooled into *pooled.
Atom Css_InternToken(CssParser *parser, const CssToken *token, CssPooledText *pooled);
// The token as a URL resolved against the parser's base URL in the owner's
// document charset, registered in the URL list; null when it cannot be
// resolved or memory runs out.
Atom Css_UrlToken(CssParser *parser, const CssToken *token);
// The token's text with escapes resolved in a new HandleString (the caller
// frees it); null when memory runs out. Escapes of 256 and more become
// that character in charset.
HandleString Css_Unescape(const CssToken *token, CharsetId charset);
// Replaces the token by its unescaped copy in the parser's scratch string.
int Css_UnescapeInPlace(CssParser *parser, CssToken *token);
// The pooled text's bytes (valid until the pool next grows).
const char *Css_PoolText(CssParser *parser, CssPooledText text);
