// charset_kr.h: the Korean charsets (family 2), EUC-KR and KS_C_5601-1987.
//
// EUC-KR (7) holds the KS X 1001 cells (both bytes 0xA1-0xFE);
// KS_C_5601-1987 (8) is the Unified Hangul Code of Windows code page 949,
// a superset that adds the remaining 8,822 Hangul syllables with lead bytes
// 0x81-0xC6. Both share one pair of mapping tables (code page 949); what a
// charset accepts is decided by its decoder, which also checks every
// encoded result. The rows reach the framework through the module record
// ChineseKoreanCharsets (charset_cn.cpp); they are declared here for
// callers that need one charset's function directly.
#pragma once

#include <cstdint>

#include "charset.h"

// ---- Decoders and measure functions
//
// Bytes below 0x80 are one-byte characters of class 2 (controls too).
// EUC-KR: a lead 0xA1-0xFE and a trail 0xA1-0xFE that form an assigned KS X
// 1001 cell give class 24, length 2; a lead that is the last byte gives 0
// (incomplete); anything else -1. KS_C_5601-1987: a lead 0x81-0xFE with a
// trail 0x41-0x5A, 0x61-0x7A or 0x81-0xFE gives class 25 (24 when both
// bytes are 0xA1 or above, where the KS X 1001 cell rule applies); a lead
// that is the last byte gives 0; anything else -1. Empty input gives 0.
int32_t EucKr_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                         CharsetDecoderState *state, CharsetId id);
int32_t EucKr_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Uhc_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                       CharsetDecoderState *state, CharsetId id);
int32_t Uhc_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);

// ---- Table lookups (code page 949)

// The code point of a one- or two-byte code (a byte below 0x80 is itself),
// -1 when the table has none.
int32_t Korean_ToUnicode(const uint8_t *bytes, int32_t length);
// The code of a code point in out (one byte below 0x80, else two): the
// number of bytes, -1 when the table has none.
int32_t Korean_FromUnicode(uint32_t code_point, uint8_t out[2]);

// ---- Registry functions (to and from the UCS-2 pivot)
//
// To UCS-2: a character of either charset to its pivot record (length 2),
// 0 when the table has no value for it. From UCS-2: the pivot's character
// to EUC-KR or KS_C_5601-1987, decoded by that charset's decoder into out,
// so that EUC-KR writes only KS X 1001 cells; 0 when the charset cannot
// write it (a byte order mark is never written).
int32_t Korean_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t EucKr_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Uhc_FromUcs2(const DecodedChar *in, DecodedChar *out);

// ---- Family operations

// Converts range from source to target (EUC-KR or KS_C_5601-1987) as
// CharsetConvertFn does. Bytes below 0x80 and two-byte characters are
// copied, except that EUC-KR takes no Unified Hangul Code extension (a code
// with a byte below 0xA1); malformed characters are dropped. With a null
// destination: the whole range counts as consumed and the result is the
// source's character count times 2. Otherwise range->length becomes the
// bytes consumed (an incomplete last character stays unconsumed).
int32_t Korean_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                               CharsetId source);

// The family detector: scores the bytes as EUC-KR and as KS_C_5601-1987
// and returns the better one (7 on a tie), or -2 when neither shows a
// Korean character, or when the evidence is weak and final is 0.
// *confidence (never null) receives the share of well-formed bytes among
// the non-ASCII ones, in percent (0 when undecided).
CharsetId Korean_Detect(const uint8_t *bytes, int32_t length, int final, int32_t *confidence);
