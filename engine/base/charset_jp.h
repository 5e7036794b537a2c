// charset_jp.h: the Japanese charsets (family 1) and Japanese text operations.
//
// Shift_JIS (1), EUC-JP (2) and ISO-2022-JP (3) share one character model:
// JIS X 0201 (ASCII bytes and one-byte katakana) and JIS X 0208 (two-byte
// characters, 94 x 94) with the NEC row 13 symbols; Shift_JIS also reads
// the IBM extension rows 0xFA40-0xFC4B of Windows code page 932. EUC-JP's
// JIS X 0212 three-byte characters are recognised but have no mapping.
// ISO-2022-JP has no registry row: the driver converts it through
// Shift_JIS. The module's records reach the driver through
// JapaneseCharsets (charset.h).
//
// Decoded characters use the classes 1 and 2 (ASCII), 20 (one-byte
// katakana), 21 (two-byte character), 22 (EUC-JP three-byte character),
// 23 (Shift_JIS two-byte character with lead byte 0xF0-0xFC) and, in
// ISO-2022-JP streams, 3, 6-9 and 10. The bytes of an ISO-2022-JP class 20
// or 21 character are its 7-bit bytes as they stand in the stream.
//
// Streaming ISO-2022-JP: a conversion that ends in a two-byte or katakana
// set consumes the text only up to the escape sequence of the last
// designation, so a streaming caller passes that sequence again with the
// next piece and the set carries over.
#pragma once

#include <cstdint>

#include "charset.h"

// ISO 2022 set codes: the auxiliary word of a designation and the
// ISO-2022-JP decoder's current G0 set (state word 0; word 2 holds the
// last designated code).
enum : int32_t {
    ISO2022_ASCII = 0,        // also any other one-byte or 96-character set
    ISO2022_JIS_ROMAN = 1,    // JIS X 0201 Roman, ESC ( J
    ISO2022_JIS_KANA = 2,     // JIS X 0201 katakana, ESC ( I
    ISO2022_JIS_C6226 = 3,    // JIS C 6226-1978, ESC $ @
    ISO2022_JIS_X0208 = 4,    // JIS X 0208-1983, ESC $ B
};

// ISO 2022 shift codes: the auxiliary word of a class 10 record.
enum : int32_t {
    ISO2022_SI = 0,      // 0x0F
    ISO2022_SO = 1,      // 0x0E
    ISO2022_LS2 = 2,     // ESC n
    ISO2022_LS3 = 3,     // ESC o
    ISO2022_ESC_22 = 4,  // ESC 0x22
    ISO2022_LS2R = 5,    // ESC }
    ISO2022_LS3R = 6,    // ESC |
    ISO2022_SS2 = 7,     // ESC N
    ISO2022_SS2_8 = 8,   // 0x8E
    ISO2022_SS3 = 9,     // ESC O
    ISO2022_SS3_8 = 10,  // 0x8F
};

// ---------------------------------------------------------------- decoders

// Decoders (CharsetDecodeFn) and measure functions (CharsetMeasureFn).
int32_t Sjis_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                        CharsetDecoderState *state, CharsetId id);
int32_t Sjis_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
int32_t EucJp_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                         CharsetDecoderState *state, CharsetId id);
int32_t EucJp_MeasureChar(const uint8_t *bytes, int32_t length, int32_t *cls);
// Stateful: reads and updates state (zeroed = ASCII). A G0 designation is
// a character of class 6 with the escape sequence's length.
int32_t Iso2022Jp_DecodeChar(const uint8_t *bytes, int32_t length, DecodedChar *out,
                             CharsetDecoderState *state, CharsetId id);

// Splits one ISO 2022 token: a control, a byte, an escape sequence or a
// single shift; returns its length (0 when the bytes end inside it,
// negative when malformed).
int32_t Iso2022_Tokenize(const uint8_t *bytes, int32_t length, DecodedChar *out);
// Fills c's bytes and length with the escape sequence of its designation
// (classes 6-9, aux = set code) or shift function (class 10, aux = shift
// code); any other class gets length 0. Returns the length.
int32_t Iso2022_WriteEscape(DecodedChar *c);

// ---------------------------------------------------------------- mapping

// The code point of a Shift_JIS character (one or two bytes), or -1.
int32_t Sjis_ToUnicode(const uint8_t *bytes, int32_t length);
// Process-wide: with `on`, the code 0x8160 reads as U+FF5E FULLWIDTH
// TILDE (as Windows code page 932 has it) instead of the table's U+301C
// WAVE DASH, in every decode of Shift_JIS (and of EUC-JP and ISO-2022-JP,
// which read through it). Encoding is unchanged. Set once at program start.
void Sjis_SetWaveDashAsFullwidthTilde(bool on);
// Writes the Shift_JIS code of a code point into bytes[2]: returns 1 or 2,
// or -1 when the charset has no code for it.
int32_t Sjis_FromUnicode(uint32_t code_point, uint8_t *bytes);
// The Shift_JIS code (one or two bytes as a number) of a full-width or
// half-width form U+FF00-U+FFEF, 0 when none.
uint32_t Sjis_FullwidthForm(uint32_t code_point);

// Registry functions (to and from the pivot, charset.h rule 3).
int32_t Sjis_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t Sjis_FromUcs2(const DecodedChar *in, DecodedChar *out);
int32_t EucJp_ToUcs2(const DecodedChar *in, DecodedChar *out);
int32_t EucJp_FromUcs2(const DecodedChar *in, DecodedChar *out);

// Character steps between the three encodings (the JIS form holds the 7-bit
// bytes). Each fills out and returns its length: 0 when the character has
// no form in the target.
int32_t Jis_ToSjis(const DecodedChar *in, DecodedChar *out);
int32_t Sjis_ToJis(const DecodedChar *in, DecodedChar *out);
int32_t EucJp_ToSjis(const DecodedChar *in, DecodedChar *out);
int32_t Sjis_ToEucJp(const DecodedChar *in, DecodedChar *out);
int32_t EucJp_ToJis(const DecodedChar *in, DecodedChar *out);

// ---------------------------------------------------------------- family

// The family converter (CharsetConvertFn): between any two of the three.
int32_t Japanese_ConvertInFamily(char *destination, CharsetRange *range, CharsetId target,
                                 CharsetId source);

// One candidate of the detector: its charset and what the scorer found.
struct JapaneseCandidate {
    CharsetId id;       // CHARSET_SHIFT_JIS, CHARSET_EUC_JP or CHARSET_ISO_2022_JP
    int64_t score;      // points for typical Japanese characters
    int64_t valid;      // bytes of well-formed non-ASCII characters
    int64_t invalid;    // bytes of malformed sequences
};
// The family detector (CharsetDetectFn): 1, 2, 3, or -2 when undecided.
CharsetId Japanese_Detect(const uint8_t *bytes, int32_t length, int final, int32_t *confidence);
// Decodes range in the candidate's charset and adds up its counts.
void JapaneseDetector_Score(const CharsetRange *range, JapaneseCandidate *candidate);

// ---------------------------------------------------------------- text operations

enum : int32_t {
    HALFWIDTH_SJIS = 1,
    HALFWIDTH_EUCJP = 2,
};
// Folds full-width ASCII forms, punctuation and katakana of range (Shift_JIS
// for mode 1, EUC-JP for mode 2) to their one-byte forms; a voiced or
// semi-voiced katakana becomes two one-byte characters. Writes to
// destination (null: only counts); range->length becomes the bytes
// consumed (an incomplete last character stays). Returns the bytes written
// (or needed). Another mode converts and consumes nothing.
int32_t Jis_ToHalfwidth(char *destination, CharsetRange *range, int32_t mode);

// The line-breaking class of a one-byte ASCII character: 2 must not end a
// line ("$ ( [ \ {"), 1 must not start one ("! % ) , . : ; ? ] }"), else 0
// (also for any character that is not one byte below 0x80).
int32_t LineBreak_AsciiClass(const uint8_t *bytes, int32_t length);
