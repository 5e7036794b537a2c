// charset_unicode.h: the Unicode forms (family 15) and the Unicode detector.
//
// UTF-8 (32), UTF-16BE/LE (33, 34), UCS-2 big/little-endian (35, 36) and
// UCS-4 big/little-endian (37, 38): decoders and measure functions, the
// functions to and from the pivot, the converter between any two of them
// and the detector. The module's records reach the driver through
// UnicodeCharsets (charset.h).
//
// UTF-8 is read as RFC 3629 says, on every path: overlong forms, surrogate
// code points, values above U+10FFFF and five- and six-byte forms are
// malformed and never written. Characters above U+FFFF cross the pivot and
// UTF-16 as surrogate pairs; UCS-2 cannot hold them and drops them.
#pragma once

#include <cstdint>

#include "charset.h"

// Decoders (CharsetDecodeFn) and measure functions (CharsetMeasureFn).
int32_t Utf8_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                        CharsetDecoderState *state, CharsetId id);
int32_t Utf8_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Utf16Be_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                           CharsetDecoderState *state, CharsetId id);
int32_t Utf16Be_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Utf16Le_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                           CharsetDecoderState *state, CharsetId id);
int32_t Utf16Le_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Ucs2Be_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                          CharsetDecoderState *state, CharsetId id);
int32_t Ucs2Be_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Ucs2Le_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                          CharsetDecoderState *state, CharsetId id);
int32_t Ucs2Le_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Ucs4Be_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                          CharsetDecoderState *state, CharsetId id);
int32_t Ucs4Be_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Ucs4Le_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                          CharsetDecoderState *state, CharsetId id);
int32_t Ucs4Le_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);

// Registry functions (to and from the pivot).
int32_t Utf8_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Utf8_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Utf16_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Utf16Be_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Utf16Le_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Ucs2_Copy(const DecodedChar *in, DecodedChar *out);
int32_t Ucs2Le_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Ucs4_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Ucs4Be_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Ucs4Le_FromUcs2(const DecodedChar *in, DecodedChar *out);

// Steps between a decoded Unicode character and UCS-4 (charset 37 or 38 by
// big_endian; class 17, 18 for U+FEFF with length 0, 19 for U+E000-U+E8FF).
int32_t Utf8_ToUcs4(const DecodedChar *in, DecodedChar *out, int big_endian);
int32_t Utf16_ToUcs4(const DecodedChar *in, DecodedChar *out, int big_endian);
int32_t Ucs2_ToUcs4(const DecodedChar *in, DecodedChar *out, int big_endian);
// UCS-4 to UTF-8: nothing (length 0 or -1) for U+FEFF, surrogates and values above U+10FFFF.
int32_t Ucs4_ToUtf8(const DecodedChar *in, DecodedChar *out);
// UCS-4 to UTF-16 with surrogate pairs; nothing for surrogates and values above U+10FFFF.
int32_t Ucs4_ToUtf16(const DecodedChar *in, DecodedChar *out, int big_endian);
// UCS-4 to one 16-bit unit; nothing above U+FFFF.
int32_t Ucs4_ToUnit16(const DecodedChar *in, DecodedChar *out, int big_endian);

// The code point of a decoded Unicode-form character (any of the seven
// charsets, a pivot unit or pair) read in its record's byte order; -1 when
// the record holds none.
int32_t Unicode_CodePoint(const DecodedChar *c);
// Fills a pivot record (charset 35) for a code point: one unit (class 14,
// 15 for U+FEFF, 16 for U+E000-U+E8FF) or a surrogate pair (class 13).
// Returns its length: 2, 4, or 0 for surrogates and values above U+10FFFF.
int32_t Unicode_MakePivot(uint32_t code_point, DecodedChar *out);

// The family converter (CharsetConvertFn) and the family detector.
int32_t Unicode_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                                CharsetId source);
CharsetId Unicode_Detect(const uint8_t *bytes, int32_t length, int final, int32_t *confidence);
