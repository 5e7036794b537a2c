// charset_cn.h: the Chinese charsets, GB2312, GBK and GB18030 (family 3)
// and Big5 (family 4).
//
// GB2312 (9), GBK (10) and GB18030 (11) share one pair of tables, Windows
// code page 936 with its user-defined areas and unassigned cells mapped to
// the private-use area; GB2312 accepts its rows 0xA1-0xFE, GBK all of code
// page 936, GB18030 also the four-byte sequences, which map by the GB18030
// ranges (every Unicode character has one), and the euro sign at 0xA2E3.
// Big5 (12) is code page 950 with the ETEN extensions in 0xC6A1-0xC8FE.
// Members of a family convert into each other through Unicode. The module
// record ChineseKoreanCharsets (families 2 to 4, with the Korean rows of
// charset_kr.h) is defined in charset_cn.cpp.
#pragma once

#include <cstdint>

#include "charset.h"

// ---- Decoders and measure functions
//
// Bytes below 0x80 are one-byte characters, class 1 for controls and 2
// otherwise; a lead byte that is the last byte gives 0 (incomplete); empty
// input gives 0.
// GB2312: lead and trail 0xA1-0xFE, class 26; any other byte -1.
// GBK: 0x80 is the euro sign (class 29, length 1); lead 0x81-0xFE with
// trail 0x40-0xFE except 0x7F, class 26 when both bytes are 0xA1 or above,
// else 27; anything else -1.
// GB18030: as GBK without 0x80, plus four-byte sequences lead, 0x30-0x39,
// 0x81-0xFE, 0x30-0x39 (class 28, length 4); a bad third byte gives -2, a
// bad fourth byte -3, a missing one 0.
// Big5: lead 0xA1-0xFE with trail 0x40-0x7E or 0xA1-0xFE, class 31 for the
// extensions 0xC6A1-0xC6FE, 0xC740-0xC7FE and 0xF9D6-0xF9FE, else 30;
// anything else -1.
int32_t Gb2312_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                          CharsetDecoderState *state, CharsetId id);
int32_t Gb2312_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Gbk_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                       CharsetDecoderState *state, CharsetId id);
int32_t Gbk_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Gb18030_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                           CharsetDecoderState *state, CharsetId id);
int32_t Gb18030_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t Big5_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                        CharsetDecoderState *state, CharsetId id);
int32_t Big5_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);

// ---- Table lookups
//
// ToUnicode: the code point of a one- or two-byte code (a byte below 0x80
// is itself), -1 when the table has none. Code page 936 also maps the
// single bytes 0x80 (U+20AC) and 0xFF (U+F8F5).
// FromUnicode: the code of a code point in out, the number of bytes (one
// for ASCII and the single bytes, else two), -1 when there is none. The
// Chinese encoder also writes one-way best-fit codes for characters that
// code page 936 lacks (U+00B2 as "2", U+00C0 as 0xA8A4, compatibility
// ideographs as their unified forms).
int32_t Chinese_ToUnicode(const uint8_t *bytes, int32_t length);
int32_t Chinese_FromUnicode(uint32_t code_point, uint8_t out[2]);
int32_t Big5_ToUnicode(const uint8_t *bytes, int32_t length);
int32_t Big5_FromUnicode(uint32_t code_point, uint8_t out[2]);
// GB18030 four-byte sequences: the code point of four bytes (-1 none), and
// the four bytes of a code point (4, or -1 for the characters to which
// GB18030 gives a two-byte code, surrogates and values above U+10FFFF).
int32_t Gb18030_FourToUnicode(const uint8_t bytes[4]);
int32_t Gb18030_FourFromUnicode(uint32_t code_point, uint8_t out[4]);

// ---- Registry functions (to and from the UCS-2 pivot)
//
// To UCS-2: the character's pivot record (a surrogate pair above U+FFFF),
// 0 when it has no Unicode value; Chinese_ToUcs2 serves GB2312 and GBK and
// gives nothing for a four-byte sequence. From UCS-2: the pivot's
// character in the charset, decoded by the charset's decoder into out, so
// that each charset writes only what it accepts; 0 when it cannot (a byte
// order mark is never written). GB18030 writes a character's two-byte
// code, else its four-byte sequence, and never a best-fit substitute where
// a sequence exists.
int32_t Chinese_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Gb2312_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Gbk_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Gb18030_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Gb18030_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Big5_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Big5_FromUcs2(const DecodedChar *in, DecodedChar *out);
