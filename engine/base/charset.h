// charset.h: character sets, the character iterator and conversion between charsets.
//
// Engine text is a run of bytes tagged with a CharsetId. This module holds
// the table of the 39 charsets the engine knows (names, descriptors, byte
// classes), the records every converter produces and consumes (DecodedChar),
// the iterator over a tagged text (CharIter), counting and measuring, the
// conversion driver Charset_Convert with its routes between families, and
// the dispatch to the per-family detectors. The engine's internal charset is
// UTF-8 (CHARSET_UTF8).
//
// There is no replacement character anywhere: malformed sequences, byte
// order marks and characters the target lacks produce no output.
//
// HOW A CHARSET FAMILY PLUGS IN
// -----------------------------
// The converters live in family modules (charset_unicode.cpp for family 15,
// the single-byte module for families 0 and 5-14, the Japanese module for
// family 1, the Chinese/Korean module for families 2-4). A family module
// defines one constant CharsetModule record (declared at the end of this
// header) that lists
//   - one CharsetCodec per charset id it implements: the decoder and its
//     measure function, the functions to and from the pivot (UCS-2, see
//     below) and the two representatives;
//   - one CharsetFamilyOps per family it implements: the in-family
//     converter and the detector.
// The driver finds a charset's codec and a family's operations through
// Charset_Codec and Charset_Family, which index these module records; a
// new module adds its record to the index in charset.cpp.
//
// Rules for family modules:
//   1. decode fills the whole DecodedChar (charset, class, auxiliary,
//      length, bytes) and returns its length: positive for a well-formed
//      character, 0 when the bytes end inside a character (or there are
//      none), minus the bytes to skip when malformed. A byte order mark is
//      decoded with a negative length. Given more bytes, a decoder never
//      turns a positive or negative answer into another one: only 0 may
//      change (this is what makes conversion in pieces give the same bytes).
//   2. measure returns the same lengths as decode and stores the class.
//   3. The pivot record ("UCS-2", charset CHARSET_UCS2) holds big-endian
//      UTF-16: one code unit (length 2, class 14/15/16) or, for a character
//      above U+FFFF, a surrogate pair (length 4, class 13). to_ucs2 returns
//      the pivot's length, 0 or -1 when the character has no Unicode value.
//      from_ucs2 reads the code point in the record's byte order (a UCS-2
//      little-endian record has charset CHARSET_UCS2_LE); a charset with no
//      characters above U+FFFF reads a pair's first unit (a surrogate) and
//      maps nothing. from_ucs2 returns the output's length, 0 when the
//      character cannot be represented.
//   4. The in-family converter converts between two different ids of its
//      family; the driver never calls it for equal ids or for the pairs that
//      Charset_IsCopyPair names (identical repertoires, or a source that is
//      a subset of the target): those are copied. A family without a
//      converter (convert null) converts its members through Unicode.
//   5. A family without a detector (detect null) answers with the fixed id
//      of the family table and confidence 75.
//   6. ISO-2022-JP has no registry functions: its codec names Shift_JIS
//      as both representatives, and the driver converts through it. Every
//      other codec names itself (GB18030 too: its four-byte sequences
//      need its own registry functions).
//   7. In an ASCII-transparent charset the bytes 0x01-0x7F are the
//      characters U+0001-U+007F both ways (the driver copies them directly).
// Everything is constant; nothing is registered at run time.
#pragma once

#include <cstdint>

#include "keyword_table.h"
#include "status.h"

// ---------------------------------------------------------------- ids

typedef int32_t CharsetId;   // 0..38 a table row; any other value (-1 usual): the default descriptor

enum : CharsetId {
    CHARSET_NONE = -1,
    CHARSET_US_ASCII = 0,
    CHARSET_SHIFT_JIS = 1,
    CHARSET_EUC_JP = 2,
    CHARSET_ISO_2022_JP = 3,
    CHARSET_ISO_8859_1 = 4,
    CHARSET_ISO_8859_15 = 5,
    CHARSET_WINDOWS_1252 = 6,
    CHARSET_EUC_KR = 7,
    CHARSET_KS_C_5601 = 8,
    CHARSET_GB2312 = 9,
    CHARSET_GBK = 10,
    CHARSET_GB18030 = 11,
    CHARSET_BIG5 = 12,
    CHARSET_ISO_8859_4 = 13,
    CHARSET_WINDOWS_1257 = 14,
    CHARSET_ISO_8859_2 = 15,
    CHARSET_WINDOWS_1250 = 16,
    CHARSET_ISO_8859_5 = 17,
    CHARSET_WINDOWS_1251 = 18,
    CHARSET_KOI8_R = 19,
    CHARSET_ISO_8859_7 = 20,
    CHARSET_WINDOWS_1253 = 21,
    CHARSET_ISO_8859_10 = 22,
    CHARSET_ISO_8859_3 = 23,
    CHARSET_WINDOWS_874 = 24,
    CHARSET_ISO_8859_9 = 25,
    CHARSET_WINDOWS_1254 = 26,
    CHARSET_ISO_8859_6 = 27,
    CHARSET_WINDOWS_1256 = 28,
    CHARSET_ISO_8859_8 = 29,
    CHARSET_ISO_8859_8_I = 30,
    CHARSET_WINDOWS_1255 = 31,
    CHARSET_UTF8 = 32,
    CHARSET_UTF16BE = 33,
    CHARSET_UTF16LE = 34,
    CHARSET_UCS2 = 35,        // big-endian; the pivot between families
    CHARSET_UCS2_LE = 36,
    CHARSET_UCS4 = 37,        // big-endian
    CHARSET_UCS4_LE = 38,
    CHARSET_COUNT = 39,
    CHARSET_FAMILY_COUNT = 16,
};

// Families (the descriptor's family field).
enum : int32_t {
    FAMILY_NONE = -1,
    FAMILY_WESTERN = 0,
    FAMILY_JAPANESE = 1,
    FAMILY_KOREAN = 2,
    FAMILY_SIMPLIFIED_CHINESE = 3,
    FAMILY_TRADITIONAL_CHINESE = 4,
    FAMILY_BALTIC = 5,
    FAMILY_CENTRAL_EUROPEAN = 6,
    FAMILY_CYRILLIC = 7,
    FAMILY_GREEK = 8,
    FAMILY_NORDIC = 9,
    FAMILY_SOUTH_EUROPEAN = 10,
    FAMILY_THAI = 11,
    FAMILY_TURKISH = 12,
    FAMILY_ARABIC = 13,
    FAMILY_HEBREW = 14,
    FAMILY_UNICODE = 15,
};

// ---------------------------------------------------------------- descriptors

// One row of the CharsetTable: a name-table row (keyword_table.h) followed
// by the charset's own columns. Rows are constant data generated from
// tools/gen/charset_names/charsets.txt; reach them with Charset_Descriptor.
struct CharsetDescriptor {
    KeywordRow key;         // name offset, folded hash, chain, id (0xFFFF: -1 in the default descriptor), name length
    int32_t family;         // 0..15; -1 only in the default descriptor
    uint8_t fixed_size;     // bytes of every character, 0 when they vary
    uint8_t max_bytes;      // most bytes one character takes; 0: found by converting
    uint8_t code_unit;      // 1, 2 or 4 (0 in the default descriptor)
    uint8_t flags;          // CHARSET_STATEFUL | CHARSET_NOT_ASCII
    uint32_t lead_class;    // ByteClassTable mask of two-byte lead bytes, 0 none
    uint32_t trail_class;   // ByteClassTable mask of their trail bytes
};

enum : uint8_t {
    CHARSET_STATEFUL = 0x1,   // a byte's meaning depends on earlier escape sequences
    CHARSET_NOT_ASCII = 0x2,  // a byte below 0x80 is not necessarily a character by itself
};

extern const CharsetDescriptor CharsetDefaultDescriptor;
extern const CharsetId InternalCharsetTable[CHARSET_FAMILY_COUNT];  // every entry UTF-8

// The descriptor of an id: its row for 0..38, else the default descriptor.
const CharsetDescriptor *Charset_Descriptor(CharsetId id);
// The id of a descriptor (-1 for the default one).
inline CharsetId CharsetDescriptor_Id(const CharsetDescriptor *d) { return (int16_t)d->key.id; }
// The family of an id (-1 for ids outside the table).
inline int32_t Charset_FamilyOf(CharsetId id) { return Charset_Descriptor(id)->family; }
// The name of an id (empty for ids outside the table).
const char *Charset_Name(CharsetId id);

// Byte classes: 256 masks, one per byte value.
extern const uint32_t ByteClassTable[256];
enum : uint32_t {
    BYTECLASS_PRINTABLE = 0x1,       // 0x20-0x7E
    BYTECLASS_A1_FE = 0x2,           // 0xA1-0xFE
    BYTECLASS_A0_FF = 0x4,           // 0xA0-0xFF
    BYTECLASS_80_9F = 0x8,           // 0x80-0x9F
    BYTECLASS_CONTROL = 0x10,        // 0x00-0x1F, 0x7F
    BYTECLASS_A1_DF = 0x20,          // 0xA1-0xDF
    BYTECLASS_SJIS_LEAD = 0x40,      // 0x81-0x9F, 0xE0-0xFC
    BYTECLASS_SJIS_TRAIL = 0x80,     // 0x40-0x7E, 0x80-0xFC
    BYTECLASS_8E = 0x100,            // 0x8E
    BYTECLASS_KANA = 0x200,          // 0xA1-0xDF
    BYTECLASS_8F = 0x400,            // 0x8F
    BYTECLASS_GBK_LEAD = 0x800,      // 0x81-0xFE
    BYTECLASS_GBK_TRAIL = 0x1000,    // 0x40-0x7E, 0x80-0xFE
    BYTECLASS_BIG5_TRAIL = 0x2000,   // 0x40-0x7E, 0xA1-0xFE
    BYTECLASS_UTF8_LEAD2 = 0x4000,   // 0xC0-0xDF
    BYTECLASS_UTF8_TRAIL = 0x8000,   // 0x80-0xBF
    BYTECLASS_UTF8_LEAD3 = 0x10000,  // 0xE0-0xEF
    BYTECLASS_UTF8_LEAD4 = 0x20000,  // 0xF0-0xF7
    BYTECLASS_UTF8_LEAD5 = 0x40000,  // 0xF8-0xFB
    BYTECLASS_UTF8_LEAD6 = 0x80000,  // 0xFC-0xFD
    BYTECLASS_UTF16_UNIT = 0x100000, // 0x00-0xD7, 0xE0-0xFF
    BYTECLASS_ANY = 0x200000,        // 0x00-0xFF
    BYTECLASS_UTF8_LEAD2_VALID = 0x400000,  // 0xC2-0xDF: two-byte leads that are never overlong
};

// 256 bytes mapping "a" to "z" onto "A" to "Z", every other byte onto itself.
extern const uint8_t UpperCaseTable[256];

// ---------------------------------------------------------------- decoded characters

// Character classes of DecodedChar.cls (0 = none).
enum : int32_t {
    CHARCLASS_NONE = 0,
    CHARCLASS_CONTROL = 1,          // 0x00-0x1F, 0x7F
    CHARCLASS_ASCII = 2,            // printable ASCII 0x20-0x7E
    CHARCLASS_ISO2022_BYTE = 3,     // a 0x20-0x7F byte inside an ISO 2022 stream
    CHARCLASS_HIGH_C1 = 4,          // single byte 0x80-0x9F
    CHARCLASS_HIGH = 5,             // single byte 0xA0-0xFF
    CHARCLASS_DESIGNATE_G0 = 6,     // 6..9: ISO 2022 designation to G0..G3
    CHARCLASS_DESIGNATE_G1 = 7,
    CHARCLASS_DESIGNATE_G2 = 8,
    CHARCLASS_DESIGNATE_G3 = 9,
    CHARCLASS_SHIFT = 10,           // ISO 2022 shift function
    CHARCLASS_UTF8_MULTI = 11,      // UTF-8 multi-byte character
    CHARCLASS_UTF8_BOM = 12,
    CHARCLASS_UTF16_PAIR = 13,      // surrogate pair
    CHARCLASS_UCS2 = 14,            // UCS-2 / UTF-16 unit
    CHARCLASS_UCS2_BOM = 15,
    CHARCLASS_UCS2_PRIVATE = 16,    // U+E000-U+E8FF
    CHARCLASS_UCS4 = 17,
    CHARCLASS_UCS4_BOM = 18,
    CHARCLASS_UCS4_PRIVATE = 19,    // U+E000-U+E8FF
    CHARCLASS_KATAKANA = 20,        // Japanese one-byte katakana
    CHARCLASS_JIS_DOUBLE = 21,      // Japanese two-byte character
    CHARCLASS_EUCJP_TRIPLE = 22,    // EUC-JP 0x8F xx xx
    CHARCLASS_SJIS_HIGH = 23,       // Shift_JIS two-byte, lead 0xF0-0xFC
    CHARCLASS_KSX1001 = 24,         // Korean KS X 1001 two-byte
    CHARCLASS_UHC = 25,             // Korean Unified Hangul Code extension
    CHARCLASS_GB2312 = 26,
    CHARCLASS_GBK_EXT = 27,
    CHARCLASS_GB18030_FOUR = 28,
    CHARCLASS_GBK_EURO = 29,        // GBK one-byte 0x80
    CHARCLASS_BIG5 = 30,
    CHARCLASS_BIG5_EXT = 31,
};

// One decoded character: filled by every decoder, read and written by every
// converter. The byte order of bytes[] follows charset.
struct DecodedChar {
    int32_t charset;     // CharsetId of the bytes; -1 from the default decoder
    int32_t cls;         // CHARCLASS_*
    int32_t aux;         // ISO 2022 set or shift code (classes 6-10); UTF-8 announced length 2-6; else 0
    int32_t length;      // byte length; < 0 malformed (minus bytes to skip); 0 none / incomplete / unmapped
    uint8_t bytes[8];    // the character's bytes, as many as length says
};

// The ISO-2022-JP decoder's private state (zeroed = initial state, ASCII).
struct CharsetDecoderState {
    int32_t words[10];
};

// A charset-tagged byte range, built by callers on their stack.
struct CharsetText {
    const char *bytes;
    int32_t length;
    int32_t char_count;                   // -1 until counted, then kept
    const CharsetDescriptor *descriptor;  // never null (default descriptor when no charset)
};
inline CharsetText CharsetText_Make(const char *bytes, int32_t length, CharsetId id) {
    return CharsetText{bytes, length, -1, Charset_Descriptor(id)};
}

// A byte range whose length a conversion replaces with the bytes consumed.
// A text converted in pieces keeps one decoder state for all of them and
// names it in each piece's range: the piece then starts in the state where
// the one before ended (see Charset_Convert).
struct CharsetRange {
    const char *bytes;
    int32_t length;
    CharsetDecoderState *state = nullptr;   // null: the range is a text on its own (fresh state)
};

// The charset setting of a text owner (a page builder, the content classifier).
struct CharsetState {
    const int32_t *default_family;   // the owner's default family
    int16_t id;                      // CharsetId
    int16_t family;                  // -1 none
};

// ---------------------------------------------------------------- family interface

// decode(bytes, length, out, state, id) -> out->length. Stateless charsets
// ignore state; id is the row's own charset (one function may serve rows).
typedef int32_t (*CharsetDecodeFn)(const uint8_t *bytes, int32_t length, DecodedChar *out,
                                   CharsetDecoderState *state, CharsetId id);
// measure(bytes, length, out class) -> the decoder's length; stores the class.
typedef int32_t (*CharsetMeasureFn)(const uint8_t *bytes, int32_t length, int32_t *cls);
// to UCS-2 / from UCS-2 (see rule 3 above) -> the output's length.
typedef int32_t (*CharsetToUcs2Fn)(const DecodedChar *in, DecodedChar *out);
typedef int32_t (*CharsetFromUcs2Fn)(const DecodedChar *in, DecodedChar *out);
// In-family converter: writes to destination (null: only counts) the bytes
// of range (source id) in target; replaces range->length with the bytes
// consumed; returns the bytes written (or needed), ST_NO_MEMORY when they
// would pass INT32_MAX. A stateful source starts in range->state when the
// range names one, and writing leaves the state after the walk there.
typedef int32_t (*CharsetConvertFn)(char *destination, CharsetRange *range,
                                    CharsetId target, CharsetId source);
// Detector: a CharsetId, or -2 when it cannot decide yet; final says no
// more data will come. confidence (0..100) is never null.
typedef CharsetId (*CharsetDetectFn)(const uint8_t *bytes, int32_t length, int final,
                                     int32_t *confidence);

// One charset's functions: its decoder-table row and converter-registry row.
struct CharsetCodec {
    CharsetId id;                      // 0..38
    CharsetDecodeFn decode;            // never null
    CharsetMeasureFn measure;          // null: every character measures 1 (or the charset is stateful)
    CharsetToUcs2Fn to_ucs2;           // null: no registry row (with from_ucs2)
    CharsetFromUcs2Fn from_ucs2;
    CharsetId source_representative;   // charset the registry converts from for this one (own id usually)
    CharsetId target_representative;   // charset the registry converts to for this one
};

// One family's operations.
struct CharsetFamilyOps {
    int32_t family;               // 0..15
    CharsetConvertFn convert;     // null: members convert through Unicode
    CharsetDetectFn detect;       // null: the family's fixed id, confidence 75
};

// What one family module offers (see the comment at the top).
struct CharsetModule {
    const CharsetCodec *codecs;
    int32_t codec_count;
    const CharsetFamilyOps *families;
    int32_t family_count;
};

extern const CharsetModule UnicodeCharsets;        // charset_unicode.cpp: family 15
extern const CharsetModule SingleByteCharsets;     // families 0, 5-14
extern const CharsetModule JapaneseCharsets;       // family 1
extern const CharsetModule ChineseKoreanCharsets;  // families 2, 3, 4

// The codec of an id: its module row, or the default row (one byte a
// character, no registry row, representatives -1) for ids outside 0..38.
const CharsetCodec *Charset_Codec(CharsetId id);
// The operations of a family 0..15 (null outside).
const CharsetFamilyOps *Charset_Family(int32_t family);
// 1 when text in source means the same bytes in target (equal ids,
// identical repertoires, or a source that is a subset of the target).
int Charset_IsCopyPair(CharsetId source, CharsetId target);

// Fills a decoder's answer from a byte classifier's: n (positive length,
// 0 incomplete, minus the bytes to skip) and class cls for the bytes at
// bytes (n never exceeds the 8 bytes a DecodedChar holds). Returns n.
int32_t Charset_FillDecoded(DecodedChar *out, CharsetId id, const uint8_t *bytes, int32_t n,
                            int32_t cls);

// Walks a text character by character: scan(offset) reads the character
// at offset and returns the decoder's length (positive well formed, 0 end
// or incomplete, minus the bytes to skip when malformed). Each well-formed
// character goes to step(offset, length), which returns non-zero to stop
// after it; malformed ones are stepped over and their bytes added to
// *skipped (when given). Returns the bytes walked: an incomplete last
// character stays outside.
template <class Scan, class Step>
inline int32_t Charset_Walk(int32_t length, Scan scan, Step step, int64_t *skipped = nullptr) {
    int32_t pos = 0;
    while (pos < length) {
        int32_t n = scan(pos);
        if (n == 0) break;
        if (n < 0) {
            if (skipped) *skipped -= n;
            pos -= n;
            continue;
        }
        int stop = step(pos, n);
        pos += n;
        if (stop) break;
    }
    return pos;
}

// Charset_Walk with a decoder: each well-formed character reaches
// step(const DecodedChar &c, int32_t offset) decoded.
template <class Step>
inline int32_t Charset_WalkDecoded(const uint8_t *bytes, int32_t length, CharsetDecodeFn decode,
                                   CharsetDecoderState *state, CharsetId id, Step step,
                                   int64_t *skipped = nullptr) {
    DecodedChar c;
    return Charset_Walk(
        length, [&](int32_t at) { return decode(bytes + at, length - at, &c, state, id); },
        [&](int32_t at, int32_t) { return step(c, at); }, skipped);
}

// A whole UTF-8 character of two or three bytes that the UTF-8 decoder
// takes as one character (shortest form, no surrogate, not the byte order
// mark, which it sets apart): its length, with its code point in *cp; 0 for
// anything else. For fast paths that leave the rest to the decoder.
inline int32_t Charset_WholeUtf8(const uint8_t *p, int32_t left, uint32_t *cp) {
    uint8_t b0 = p[0];
    if (b0 >= 0xC2 && b0 < 0xE0) {
        if (left < 2 || (p[1] & 0xC0) != 0x80) return 0;
        *cp = (uint32_t)(b0 & 31) << 6 | (p[1] & 63);
        return 2;
    }
    if (b0 < 0xE0 || b0 >= 0xF0 || left < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    uint32_t v = (uint32_t)(b0 & 15) << 12 | (uint32_t)(p[1] & 63) << 6 | (p[2] & 63);
    if (v < 0x800 || (v >= 0xD800 && v < 0xE000) || v == 0xFEFF) return 0;
    *cp = v;
    return 3;
}

// Whether three bytes at p are a UTF-8 character that can be neither too
// long, a surrogate nor the byte order mark (first byte 0xE1-0xEC or 0xEE):
// Charset_WholeUtf8 takes them whole without further checks.
inline int Charset_PlainUtf8Three(const uint8_t *p, int32_t left) {
    return left >= 3 && (uint8_t)(p[0] - 0xE1) < 0x0E && p[0] != 0xED && (p[1] & 0xC0) == 0x80 &&
           (p[2] & 0xC0) == 0x80;
}

// A converter's byte count as its result: ST_NO_MEMORY past INT32_MAX.
inline int32_t Charset_CountResult(int64_t count) {
    return count > INT32_MAX ? (int32_t)ST_NO_MEMORY : (int32_t)count;
}

// The default decoder row: one byte a character (class 1, 2 or 0), charset -1.
int32_t Charset_DefaultDecode(const uint8_t *bytes, int32_t length, DecodedChar *out,
                              CharsetDecoderState *state, CharsetId id);
int32_t Charset_DefaultMeasure(const uint8_t *bytes, int32_t length, int32_t *cls);

// ---------------------------------------------------------------- lookup and settings

// The descriptor of a charset name (any letter case; the table's 39 names
// and the aliases x-euc-jp, x-sjis, ISO8859-1), or null.
const CharsetDescriptor *Charset_FindByName(const char *name, int32_t length);

// Stores id; the family becomes the descriptor's, except that Unicode and
// no family give the owner's default family.
void CharsetState_Set(CharsetState *state, CharsetId id);
// 32 for a family 0..15, 0 for family -1, -1 for any other value.
CharsetId CharsetState_InternalCharset(const CharsetState *state);
// Converts range into the family's internal charset (see charset.cpp).
int32_t CharsetState_ToInternal(const CharsetState *state, char *destination, CharsetRange *range);

// ---------------------------------------------------------------- iteration

// The iterator over a CharsetText; lives on the caller's stack.
struct PairRules;  // charset.cpp's per-charset table of two-byte characters

struct CharIter {
    CharsetText text;
    int32_t position;          // byte offset of the current character
    int32_t index;             // characters passed
    int32_t current_length;    // -1 not measured, 0 end of text or incomplete character
    uint8_t stateless;         // 0 for ISO-2022-JP
    uint8_t ascii_transparent; // 1 when a byte below 0x80 is always a character
    uint8_t malformed;         // 1 when the current character measured malformed
    uint8_t fixed_size;        // descriptor's fixed character size, 0 varies
    uint32_t lead_class;       // descriptor's lead and trail classes
    uint32_t trail_class;
    const PairRules *pairs;    // two-byte characters known by their bytes; null none
    CharsetMeasureFn measure;  // may be null
    CharsetDecodeFn decode;
    CharsetId id;              // the descriptor's id
    int32_t char_class;        // where measure stores the class
    DecodedChar current;       // the character of the last CharIter_Decode
    CharsetDecoderState state; // zeroed at set-up
};

enum : int32_t {
    CHARITER_END = -2,        // end of text or an incomplete character
    CHARITER_MALFORMED = -8,  // stopped before a malformed character
};

void CharIter_Init(const CharsetText *text, CharIter *iter);
// Decodes the character at the position into iter->current; sets the
// current length to the absolute decoded length; returns the decoded length.
int32_t CharIter_Decode(CharIter *iter);
// Steps over the current character: 0, CHARITER_END or CHARITER_MALFORMED
// (only when stop_on_malformed; the iterator does not move then).
int32_t CharIter_Next(CharIter *iter, int stop_on_malformed);
// Steps over n characters (count_chars) or n bytes; *count receives the
// characters or bytes passed. Returns 0 (fixed-size charsets: the count),
// CHARITER_END or CHARITER_MALFORMED.
int32_t CharIter_Advance(CharIter *iter, int32_t n, int32_t *count, int count_chars,
                         int stop_on_malformed);

// ---------------------------------------------------------------- counting and measuring

// Characters of the text (malformed sequences count one each, an incomplete
// last character none); counted once and kept in the text.
int32_t CharsetText_CharCount(CharsetText *text);
int32_t Charset_CountChars(const char *bytes, int32_t length, CharsetId id);
// Byte offset after n characters (or the end); the outputs are optional.
int32_t Charset_CharOffset(CharsetText *text, int32_t n, int32_t *chars_out, int32_t *bytes_out);
// Length of the longest prefix of whole, well-formed characters.
int32_t Charset_BytesForChars(const char *bytes, int32_t length, int32_t *chars_out, CharsetId id);
// 1 when every character decodes as printable ASCII (class 2).
int CharsetText_IsPrintableAscii(CharsetText *text);
// Length of the first character (0 empty; may be negative: malformed).
int32_t Charset_CharLength(const char *bytes, int32_t length, CharsetId id);
// Decodes the first character (fresh state); returns |decoded length|.
int32_t Charset_DecodeChar(DecodedChar *out, const char *bytes, int32_t length, CharsetId id);
// Replaces a decoded character by the same character in target: 1 or 0.
int Charset_RecodeChar(DecodedChar *c, CharsetId target);

// ---------------------------------------------------------------- conversion

// Converts range from source to target. With a destination: returns the
// bytes written; range->length becomes the source bytes consumed (an
// incomplete last character stays unconsumed). With a null destination:
// returns an upper bound of the bytes a conversion of the whole range
// writes. A negative result is an error (ST_NO_MEMORY when an intermediate
// buffer could not be had or when the bound or the bytes written would pass
// INT32_MAX, ST_FAIL for an impossible route); nothing is consumed then
// (range->length = 0) and the destination holds nothing meaningful.
//
// Pieces of one text: with range->state set (zeroed before the first
// piece), a stateful source (ISO-2022-JP) starts in that state, every whole
// character is consumed, and writing leaves in *range->state the state
// after the last one; measuring reads the state and leaves it. The caller
// passes the unconsumed tail again in front of the next piece. Without a
// state every call starts afresh, and an ISO-2022-JP text that ends in a
// two-byte or katakana set is consumed only up to its last designation.
int32_t Charset_Convert(char *destination, CharsetRange *range, CharsetId target, CharsetId source);
// Where Charset_ConvertInto writes. reserve(owner, written, need, wanted,
// &room) makes room for at least need bytes after the written bytes of
// this conversion, and for wanted bytes (the converter's guess at what the
// rest takes, never below need) if the sink sees fit; it returns where the
// next byte goes, with the bytes free there in *room (need or more), or
// null when the buffer cannot grow. The address serves only until the
// next call.
struct CharsetSink {
    char *(*reserve)(void *owner, int32_t written, int32_t need, int32_t wanted, int32_t *room);
    void *owner;
};

// Charset_Convert with a destination, in one pass: converts range into the
// sink, asking it for room as the output grows instead of measuring the
// text first. Writes the bytes Charset_Convert writes, consumes what it
// consumes, leaves a named state as it does, and returns the bytes written
// or its errors (ST_NO_MEMORY also when the sink cannot grow; the sink's
// bytes past its start mean nothing then). Routes that cannot be cut (a
// target whose characters have no maximum size, a stateful source without
// a state) are measured and converted.
int32_t Charset_ConvertInto(const CharsetSink *sink, CharsetRange *range, CharsetId target,
                            CharsetId source);
// Conversions into and out of UTF-8 keep tables of each route's results,
// filled on first use: a module whose mapping changes (a process-wide
// switch) calls this so that they are filled again from the new mapping.
void Charset_ForgetRouteTables();
// Copies the whole, well-formed characters of range in id; a null
// destination returns the range length.
int32_t Charset_CopyWhole(char *destination, CharsetRange *range, CharsetId id);

// Walks the text and hands each well-formed character to step(state, c);
// stops after the character for which step returns non-zero. Returns the
// byte offset reached. (The URL library passes its token writer.)
typedef int (*CharsetCharStepFn)(void *state, const DecodedChar *c);
int32_t Charset_ForEachUrlChar(CharsetText *text, CharsetCharStepFn step, void *state);

// The family's detector (or its fixed answer): a CharsetId, -2 undecided,
// -1 for a family outside 0..15. confidence may be null.
CharsetId Charset_DetectInFamily(int32_t family, const char *bytes, int32_t length, int final,
                                 int32_t *confidence);
