// idn.h: internationalised host names (IDNA ASCII form, Punycode, a reduced Nameprep).
//
// A host label with letters outside ASCII travels as "xn--" followed by the
// Punycode of its prepared code points. Preparation is a reduced Nameprep
// shaped for Japanese input: characters mapped to nothing are removed, only
// ASCII and fullwidth Latin capitals fold, fullwidth ASCII and halfwidth
// Katakana are width-normalised, Kana compose with the voiced sound marks,
// and prohibited characters are removed instead of rejecting the label. No
// bidirectional or unassigned-code-point checks are made.
//
// Labels are handled in two forms: arrays of u32 code points (Nameprep and
// Punycode, in place or into caller arrays) and UCS-4 big-endian bytes (the
// Idn_ label calls, which the URL library feeds from Charset_Convert).
//
// Usage (split UCS-4 text into labels; the last label has no separator):
//     TextCursor cursor = {ucs4, byte_length, nullptr, 0};
//     int more;
//     do {
//         more = Idn_NextLabel(&cursor);
//         ... cursor.token, cursor.token_length (bytes, a multiple of 4) ...
//     } while (more);
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"

enum : int32_t {
    IDN_LABEL_MAX = 63,        // bytes of an ASCII label, code points of a decoded one
    IDN_PUNYCODE_MAX = 59,     // Punycode bytes behind the four-byte "xn--"
};

// Punycode results besides a count.
enum : int32_t {
    PUNYCODE_BAD_INPUT = -1,   // a bad digit, a non-ASCII basic code point, or overflow
    PUNYCODE_TOO_LONG = -8,    // the limit of output bytes or code points would be passed
};

// ---- Nameprep (in place on code points) ----

// Prepares a label: removes what maps to nothing, folds A-Z and fullwidth
// A-Z, normalises widths, composes Kana with voiced sound marks, removes
// prohibited code points. Returns the new count; 0 means an empty label,
// which callers reject. Never fails otherwise and needs no memory.
int32_t Nameprep_Map(uint32_t *code_points, int32_t count);
// Fullwidth digits, small letters and hyphen to ASCII; halfwidth Katakana and
// sound marks to their fullwidth and combining forms. Count unchanged.
void Nameprep_NormalizeWidth(uint32_t *code_points, int32_t count);
// Composes a Kana letter with a following U+3099 or U+309A; returns the new count.
int32_t Nameprep_ComposeKana(uint32_t *code_points, int32_t count);
// Removes prohibited code points; returns the new count.
int32_t Nameprep_RemoveProhibited(uint32_t *code_points, int32_t count);
// 1 for U+FDD0-U+FDEF and U+xFFFE, U+xFFFF of planes 0 to 16.
int Idn_IsNoncharacter(uint32_t code_point);

// ---- Punycode (RFC 3492) ----

// Encodes count code points into at most limit ASCII bytes (no prefix, lower
// case digits). Returns the bytes written, PUNYCODE_TOO_LONG when one more
// byte would be needed, PUNYCODE_BAD_INPUT on overflow.
int32_t Punycode_Encode(const uint32_t *code_points, int32_t count, int32_t limit, char *output);
// Decodes count code points of an ASCII label (no prefix) into at most limit
// code points. Returns their number, PUNYCODE_BAD_INPUT for a bad digit
// (upper-case letters included), a non-ASCII basic code point, input ending
// inside a number or overflow; PUNYCODE_TOO_LONG when the last "-" lies
// beyond index limit or a limit-th stored code point would get company.
int32_t Punycode_Decode(const uint32_t *input, int32_t count, int32_t limit, uint32_t *output);
// The bias adaptation of RFC 3492 section 6.1.
uint32_t Punycode_Adapt(uint32_t delta, uint32_t count, int first_time);

// ---- Labels in UCS-4 big-endian ----

// RFC 3490 ToASCII without the STD3 rules: writes 1 to 63 ASCII bytes (at
// most IDN_LABEL_MAX, no NUL) to output and returns their number; -8 for a
// label that cannot be converted (bad length, an "xn--" label that keeps
// non-ASCII, a failed preparation or encoding); -6 when out of memory.
int32_t Idn_ToAscii(const char *label, int32_t byte_length, char *output);
// RFC 3490 ToUnicode: for a label that prepares to "xn--" + valid Punycode
// whose re-encoding gives the prepared label back, writes the decoded code
// points as UCS-4 big-endian (at most IDN_LABEL_MAX of them, 4 bytes each)
// and returns their number; else -8; -6 when out of memory.
int32_t Idn_ToUnicode(const char *label, int32_t byte_length, char *output);
// Takes the next label of UCS-4 big-endian text as the cursor's token and
// moves past it and its separator (U+002E, U+3002, U+FF0E or U+FF61).
// Returns 1 when a separator followed, 0 when the label ended the text.
int Idn_NextLabel(TextCursor *cursor);

// ---- Whole hosts ----
//
// host is text in charset (a charset outside the table counts as UTF-8);
// on success *out receives a new HandleString that the caller frees.

// The ASCII form, labels joined by "." (empty labels stay empty). 0; -8
// for an empty host, one that is not well formed in its charset, or a label
// that does not convert; -6 when out of memory.
int Idn_HostToAscii(const char *host, int32_t length, CharsetId charset, HandleString *out);
// The Unicode form in charset: ACE labels decoded, other labels in their
// ASCII form. A decoded label that charset cannot represent whole keeps its
// ASCII form. 0; -8 when a label converts in neither direction; -6.
int Idn_HostToUnicode(const char *host, int32_t length, CharsetId charset, HandleString *out);
