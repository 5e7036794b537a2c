// charset_sbcs.h: the single-byte charsets (families 0 and 5 to 14).
//
// US-ASCII, ISO-8859-1/-2/-3/-4/-5/-6/-7/-8/-8-i/-9/-10/-15, windows-1250 to
// windows-1257, koi8-r and windows-874: every character is one byte. The
// module plugs into the charset framework through SingleByteCharsets
// (charset.h); the functions below are its rows, declared for callers that
// need one charset's converter directly.
//
// Mapping departures from the published tables (all in
// tools/gen/sbcs_tables.py): NUL has no Unicode value except in ISO-8859-15;
// the ISO 8859 parts other than 1, 9 and 15 give 0x80-0x9F no character;
// ISO-8859-9 decodes 0x80-0x9F as windows-1254; the encoders write some
// characters one way onto bytes that decode to something else.
#pragma once

#include <cstdint>

#include "charset.h"

// ---- Decoders (the decoder-table rows)

// Decodes the first byte as a character of id: length 1; class 1 for
// 0x00-0x1F and 0x7F, 2 for 0x20-0x7E, 4 for 0x80-0x9F, 5 for 0xA0-0xFF.
// Empty input gives length 0. state is not used.
int32_t SingleByte_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                              CharsetDecoderState *state, CharsetId id);
// The same with class 0 for every byte 0x80-0xFF.
int32_t Ascii_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                         CharsetDecoderState *state, CharsetId id);
int32_t Koi8r_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                         CharsetDecoderState *state, CharsetId id);
int32_t Cp874_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                         CharsetDecoderState *state, CharsetId id);

// ---- Registry functions (to and from the UCS-2 pivot)
//
// To UCS-2: a character of class 1, 2, 4 or 5 (0 too for koi8-r and
// windows-874) becomes a UCS-2 character (charset 35, class 14, length 2);
// -1 when the byte has no Unicode value. From UCS-2: the code point (in the
// record's byte order) becomes the charset's byte, decoded as a character of
// it; -1 when the charset cannot write it. These are the rows of US-ASCII
// and ISO-8859-1 (Latin1), ISO-8859-15 and windows-1252; the other charsets'
// rows are private to the module.
int32_t Latin1_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Latin1_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Iso8859_15_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Iso8859_15_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Cp1252_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Cp1252_FromUcs2(const DecodedChar *in, DecodedChar *out);

// ---- Family converters
//
// Arguments as CharsetConvertFn (charset.h): source and target are two ids
// of the family. Bytes below 0x80 are copied; a byte 0x80-0xFF becomes the
// target byte that holds the same character, or is dropped when the target
// has none (one-way encoder entries are not used, so a character never turns
// into another). ISO-8859-9's bytes 0x80-0x9F count as controls here and are
// dropped, as are windows-1254's characters there. ISO-8859-8 and
// ISO-8859-8-i, one charset under two names, copy every byte unchanged.
// The whole range is consumed; returns the bytes written (null destination:
// the bytes that would be written).
// The converter of every family here but Hebrew's: characters matched.
int32_t SingleByte_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                                   CharsetId source);
int32_t Hebrew_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                               CharsetId source);
