// text_scan.h: text cursors and scanners, number and escape conversions, rectangles and bit sets.
//
// Everything here works on bytes; character classes come from
// CharClassTable and folding from LowerCaseTable (strings.h). Functions that
// write text take a destination that may be null: they then only measure and
// return the length they would write. They never write a NUL.
#pragma once

#include <cstdint>

#include "strings.h"

// ---- Rectangles ----

// Covers x <= px < x + width and y <= py < y + height. A rectangle whose
// width or height is exactly 0 is empty.
struct Rect {
    int32_t x, y;           // top-left corner
    int32_t width, height;  // extent
};

// 1 when the point is inside (right and bottom edges excluded).
int Rect_ContainsPoint(const Rect *rect, int32_t px, int32_t py);
// 1 when b lies wholly inside a (edges may touch).
int Rect_Contains(const Rect *a, const Rect *b);
// 1 when they overlap (touching edges do not); out (may be null) gets the
// common rectangle, or all zeros when they do not overlap.
int Rect_Intersect(const Rect *a, const Rect *b, Rect *out);
// 0 when both are empty (out zeroed); else 1 with out = the bounding
// rectangle, or the non-empty one when the other is empty.
int Rect_Union(const Rect *a, const Rect *b, Rect *out);
// Writes the pieces covering a less b to out and returns their count: 1 (a
// itself) when they do not overlap, 0 when b covers a, else up to 4 pieces
// in the order top, right, left, bottom, which do not overlap.
int Rect_Subtract(const Rect *a, const Rect *b, Rect out[4]);

// ---- Bit sets ----

// Bit n is bit n mod 8 (least significant first) of byte n / 8.
struct BitSet {
    int32_t count;  // number of bits
    uint8_t *bits;  // (count + 7) / 8 bytes, owned by the caller
};

enum : int { BITSET_TEST = 0, BITSET_SET = 1, BITSET_CLEAR = 2 };
// BITSET_TEST: 1 when bit n is set; BITSET_SET: sets it, 1 only when it was
// clear; BITSET_CLEAR: clears it, 1 only when it was set. Other ops and n
// outside 0..count - 1 give 0.
int BitSet_Op(BitSet *set, int32_t n, int op);

// ---- Text window ----

// A read position over a text (markup scanner, text matcher).
struct TextWindow {
    const char *text;     // the text
    int32_t text_length;  // its bytes
    int32_t position;     // read position, 0..end
    int32_t end;          // end of the readable part
};

// whence 0: from the start, 1: from the position, 2: from the end; other
// values keep the position. The result is clamped to 0..end, stored and returned.
int32_t Buf_Seek(TextWindow *window, int32_t offset, int whence);

// ---- Text cursor and scanners ----

// The state of a hand-written parser. The caller fills position and
// remaining; the scanners advance them and describe what they passed over as
// the token.
struct TextCursor {
    const char *position;  // next unread byte
    int32_t remaining;     // bytes left from position
    const char *token;     // start of the last token
    int32_t token_length;  // its bytes
};

// Token modes: what a scanner does with a match of m bytes (start = the
// position before the call).
enum : int {
    SCAN_CONSUME = 1,  // token = start up to the match; the match is consumed
    SCAN_INCLUDE = 2,  // the match is consumed; token = start through the match
    SCAN_STOP = 3,     // token = start up to the match; position stops at it
    SCAN_SKIP = 0,     // (any other value) position moves to the match, empty token
};
// When nothing is found the position moves to the end (remaining 0) and, in
// modes 1 to 3, the token is all the text passed over.

// Applies the token modes; returns found. The other scanners call it.
int TextCursor_SetToken(TextCursor *cursor, const char *match, int32_t remaining_at_match,
                        int found, int32_t match_length, int mode);

// Skips bytes of the class; at the end returns 0 with the token left as it
// was. Else the token is the run of bytes outside the class that follows,
// the position stops after it, and the result is 1.
int Scan_NextTokenByClass(TextCursor *cursor, uint32_t char_class);
// The same with a NUL-terminated set of delimiter bytes.
int Scan_NextTokenBySet(TextCursor *cursor, const char *set);
// To the first byte of the class (match length 1).
int Scan_UntilClass(TextCursor *cursor, uint32_t char_class, int mode);
// To the first byte of the class or of the set (may be null); mode 3.
int Scan_UntilClassOrSet(TextCursor *cursor, uint32_t char_class, const char *set);
// Over the bytes of the class; 1 when another byte follows; the token is the run (mode 3).
int Scan_WhileClass(TextCursor *cursor, uint32_t char_class);
// To the first byte of the set.
int Scan_UntilAnyOf(TextCursor *cursor, const char *set, int mode);
// Over the bytes of the set; 1 when another byte follows (it counts as a
// match of length 1 for the mode).
int Scan_WhileAnyOf(TextCursor *cursor, const char *set, int mode);
// To the first occurrence of a NUL-terminated string (an empty one matches at once).
int Scan_UntilString(TextCursor *cursor, const char *string, int mode);
// The same with ASCII folding.
int Scan_UntilStringNoCase(TextCursor *cursor, const char *string, int mode);
// To the first occurrence of a byte.
int Scan_UntilByte(TextCursor *cursor, int byte, int mode);
// To the first CR or LF; CR LF is one break of length 2.
int Scan_UntilLineBreak(TextCursor *cursor, int mode);
// Backwards from the end to the last occurrence of a byte. The position
// stays; remaining and the token become, with h the byte found:
//   mode 1: remaining = bytes before h, token = bytes after h;
//   mode 2: remaining = bytes before h, token = h and the bytes after it;
//   mode 3: remaining = bytes through h, token = bytes after h;
//   other:  remaining = 0, token = h and the bytes after it.
// Not found: remaining 0, the token is the whole text, result 0.
int Scan_UntilLastByte(TextCursor *cursor, int byte, int mode);

// ---- Number formatting (destination may be null; returns the length) ----

// Signed decimal ("-" for negatives, the most negative value included).
int32_t Str_FromInt(char *destination, int32_t value);
int32_t Str_FromUInt(char *destination, uint32_t value);
// Signed, in radix 2..36 with digits "0-9a-z"; other radixes write nothing and give 0.
int32_t Str_FromIntRadix(char *destination, int32_t value, int radix);
// Unsigned hexadecimal, upper-case digits when upper is non-zero.
int32_t Str_FromUIntHex(char *destination, uint32_t value, int upper);
// The same, padded with "0" to at least 2 digits.
int32_t Str_FromUIntHexPadded(char *destination, uint32_t value, int upper);
// Two digits a byte, high nibble first; 2n (0 for n below 1).
int32_t Str_ToHex(char *destination, const void *bytes, int32_t n, int upper);
[[nodiscard]] int StrBuf_AppendInt(HandleString string, StrBuf *buffer, int32_t value);
// Appends Str_FromUIntHexPadded of value.
[[nodiscard]] int StrBuf_AppendHex(HandleString string, StrBuf *buffer, uint32_t value, int upper);

// ---- Number parsing ----

// 0-9 for "0"-"9", 10-35 for letters of either case, -1 otherwise.
int Num_DigitValue(uint8_t byte);
// Skips leading space and controls, takes one "-" or "+", then digits of the
// radix (2..36; 16 skips "0x"; 0 chooses 16 after "0x", 8 after "0", else
// 10). Overflow saturates to 0x7fffffff or -0x80000000. end and remaining
// (either may be null) get the place after the last digit, or the pointer
// and length passed in when no digit was read.
int32_t Num_ParseInt(const char *bytes, int32_t n, const char **end, int32_t *remaining, int radix);
// The same unsigned: only "+" is taken, only radix 16 skips "0x", no
// automatic radix; overflow gives 0xFFFFFFFF.
uint32_t Num_ParseUInt(const char *bytes, int32_t n, const char **end, int32_t *remaining,
                       int radix);
// Reads the 7-bit multi-byte integer of WBXML and WBMP (high bit: more
// bytes follow). Returns the bytes used, or -1 when the data ends inside it.
int32_t Num_ReadMultiByteUInt(const uint8_t *bytes, int32_t n, uint32_t *value);

// ---- Text transforms (destination may be null; returns the output length) ----

// Letters, digits and ! ' ( ) * - . _ ~ stay; every other byte becomes "%"
// and two hexadecimal digits (upper-case when upper is set).
int32_t Str_PercentEscape(char *destination, const char *bytes, int32_t n, int upper);
// Decodes "%" with two hexadecimal digits; a "%" not followed by two digits
// is copied as it stands.
int32_t Str_PercentUnescape(char *destination, const char *bytes, int32_t n);
// Every run of bytes of CC_SPACE_OR_CONTROL, at the ends too, becomes one space.
int32_t Str_CollapseSpace(char *destination, const char *bytes, int32_t n);
// Appends Str_PercentUnescape of the bytes.
[[nodiscard]] int StrBuf_AppendUnescaped(HandleString string, StrBuf *buffer, const char *bytes,
                                         int32_t n);
