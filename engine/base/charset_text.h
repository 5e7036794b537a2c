// charset_text.h: charset-aware appends, strings and scans.
//
// Joins the byte-string and scanning primitives (strings.h, text_scan.h) to
// the charset layer (charset.h): appending converted text to a StrBuf,
// making a HandleString in the internal charset from text in any charset,
// and TextCursor scans for a character, a string or a set of characters
// when the text and the pattern may be in different charsets, counting
// characters rather than bytes. Texts without a charset or in a Western
// charset (one byte, one character) take the byte scanners directly; every
// other charset is walked character by character with its decoder.
#pragma once

#include <cstdint>

#include "charset.h"
#include "strings.h"
#include "text_scan.h"

// Scan flags.
enum : int32_t {
    SCANCS_MODE1 = 1,           // token mode 1 (SCAN_CONSUME)
    SCANCS_MODE2 = 2,           // token mode 2 (SCAN_INCLUDE) when SCANCS_MODE1 is clear
    SCANCS_MODE3 = 4,           // token mode 3 (SCAN_STOP); also when neither 1 nor 2
    SCANCS_STOP_AT_MEMBER = 8,  // Scan_UntilStringCharset: stop at the first member; clear: pass over members
    SCANCS_NO_CASE = 16,        // case-insensitive (Scan_UntilChar, Scan_FindStringCharset)
    SCANCS_TAKE_INCOMPLETE = 32,// a text ending inside a character: consume it too
};

// Appends bytes converted from source to target in one pass
// (Charset_ConvertInto); the string grows as the output does, never by more
// than 102400 bytes at a time. *added (optional) receives the bytes
// appended. 1, or 0 when the string could not grow (the whole characters
// converted before stay) or the conversion failed.
[[nodiscard]] int StrBuf_AppendConverted(HandleString string, StrBuf *buffer, const char *bytes,
                                         int32_t length, CharsetId target, CharsetId source,
                                         int32_t *added);

// A new string holding the bytes converted into the internal charset of the
// source's family (a copy of whole characters when the source has none);
// *id (optional) receives that charset. The caller owns the string; 0 when
// memory runs out (nothing is left allocated). bytes must not lie in an
// unlocked movable block.
HandleString HStr_FromCharset(const char *bytes, int32_t length, CharsetId source, CharsetId *id);

// To the first occurrence of the character (ch, in ch_id) in the cursor's
// text (in text_id). *count (optional): characters passed. 1 found, 0 not.
int Scan_UntilChar(TextCursor *cursor, CharsetId text_id, const char *ch, int32_t ch_length,
                   CharsetId ch_id, int32_t *count, int32_t flags);
// To the first occurrence of a NUL-terminated string (length bytes, in
// string_id). *index (optional): characters before the match (mode 2: and
// the match's).
int Scan_FindStringCharset(TextCursor *cursor, CharsetId text_id, const char *string,
                           int32_t length, CharsetId string_id, int32_t *index, int32_t flags);
// Character index of a NUL-terminated string in a text of the same charset,
// consuming the match: the index, 0 for an empty string (cursor unmoved,
// empty token), -1 when it does not occur.
int32_t Scan_IndexOfString(TextCursor *cursor, const char *string, CharsetId id);

// Called by Scan_UntilStringCharset with each character it would stop at
// or pass over (see charset_text.cpp).
typedef int32_t (*ScanCharCallback)(const DecodedChar *c);
// To the first member (SCANCS_STOP_AT_MEMBER) or the first non-member of a
// NUL-terminated set of characters (length bytes, in set_id).
int Scan_UntilStringCharset(TextCursor *cursor, CharsetId text_id, const char *set, int32_t length,
                            CharsetId set_id, ScanCharCallback callback, int32_t flags);

// A pattern in the text's charset: {bytes, length}, either the pattern's own
// bytes or a fixed heap block (*block) holding it converted; the caller
// frees *block with Heap_Free when set. 0 only when the block could not be
// had.
struct ScanPattern {
    const char *bytes;
    int32_t length;
};
int Scan_PatternToCharset(ScanPattern *view, const char *bytes, int32_t length, CharsetId text_id,
                          CharsetId pattern_id, void **block);
// Gives up a scan: the cursor moves to the end with nothing found; in token
// modes 1 to 3 the token is the text that was left; *count (optional)
// receives its characters.
void Scan_ToEndCharset(TextCursor *cursor, CharsetId text_id, int mode, int32_t *count);

// Takes the next n characters of the remaining text (in id) as the token
// and moves past them; returns their bytes.
int32_t Scan_NextChars(TextCursor *cursor, int32_t n, CharsetId id);
// Skips blanks and controls; when "=" follows, skips it and the blanks
// after it and returns 1, else 0. The token is the text passed over.
int Scan_ParseEquals(TextCursor *cursor);
