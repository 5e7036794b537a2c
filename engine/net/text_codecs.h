// text_codecs.h: base64 (RFC 4648, standard alphabet, "=" padding) and
// quoted-printable (RFC 2045) decoding.
//
// Inputs are byte ranges; outputs go to caller buffers. A null output only
// measures; a decoder never writes more than its own measurement of the same
// input. Nothing allocates except Base64_AppendEncoded.
#pragma once

#include <cstdint>

#include "engine/base/strings.h"

// Encodes groups of three bytes as four characters; the last group gets
// "=" padding. With line_length above 0 and a non-empty separator, lines of
// whole groups of at least line_length characters are each ended by the
// separator, the last one too. Returns the bytes written; with a null
// output the size needed (for line lengths that are not a multiple of 4 an
// upper bound).
int32_t Base64_Encode(char *output, const void *input, int32_t length, int32_t line_length,
                      const char *separator);
// Appends the encoding (no line breaks) to a string being built. 1, or 0
// when the string cannot grow (it is then unchanged).
[[nodiscard]] int Base64_AppendEncoded(HandleString string, StrBuf *buffer, const void *input,
                                       int32_t length);
// Decodes groups of four characters; one occurrence of the separator (may
// be null) is skipped before each character, a character missing at the end
// counts as "=", decoding ends after a group with "=". Bytes outside the
// alphabet are not rejected: they count as 255 in the arithmetic. Returns
// the bytes written (or, with a null output, that would be).
int32_t Base64_Decode(const char *input, int32_t length, void *output, const char *separator);
// Base64_Decode with the separator taken from the first line break of the
// input ("\n", "\r\n", "\r" or none). Returns length; *decoded (may be
// null) gets the bytes written.
int32_t Base64_DecodeLines(const char *input, int32_t length, void *output, int32_t *decoded);
// Base64_Decode where each character may also be written as "%" and two
// hexadecimal digits; stops once limit bytes are decoded. For base64 inside URLs.
int32_t Base64_DecodeEscaped(const char *input, int32_t length, void *output, int32_t limit,
                             const char *separator);

// Decodes one line of quoted-printable text. The input must hold a line
// break (CR LF, or LF alone); without one the result is 0 and nothing is
// written. "=XX" writes that byte, "=" before the break is a soft line
// break (nothing written), the break itself is written as it stands (CR LF
// or LF); a space or tab right before it is dropped; bytes 33-126 are
// copied, other controls and bytes 127-255 dropped; an "=" that begins no
// escape is written as it stands. Returns the input bytes used (through
// the break); *written (may be null) gets the output count, at most the
// bytes used. With an empty input or a null output: 0 and 0.
int32_t QuotedPrintable_Decode(const char *input, int32_t length, void *output, int32_t *written);
