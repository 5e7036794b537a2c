// script_strings.h: script strings, their position cache and builders.
//
// A ScriptString (script.h) is a movable block: a ScriptStringHeader, the
// bytes in the realm's charset and one NUL not counted in the length. It is
// shared by reference count and grows in place while a builder holds it.
// Operations that count in characters take the CharsetId; strings of
// SCRIPT_STRING_CACHE_MIN bytes or more get a position cache on their first
// character operation, which turns a character index into a byte offset
// by runs of 32 characters instead of decoding from the start.
//
// Lengths are bounded by Script_StringLimit (SCRIPT_STRING_MAX_LENGTH or a
// part of the heap's budget), checked on 64-bit sums, so that a
// concatenation or a builder past it fails instead of wrapping; the failure
// is noted as a size bound, which the script sees as a RangeError.
//
// Builder idiom (every append answers 1, or 0 when out of memory; the text
// written so far stays; the builder is closed with Script_BuildEnd anyway):
//     ScriptStringBuilder b;
//     Script_BuildBegin(s, &b);
//     ok = Script_BuildAppendText(s, &b, "abc") && Script_BuildAppendInt(s, &b, 12);
//     Script_BuildEnd(s, &b);
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/script/script.h"

// Largest byte length of a script string (below 2^31 with room for the
// header and the growth reserve).
constexpr int64_t SCRIPT_STRING_MAX_LENGTH = 0x3fffffff;
// Strings this long or longer get a position cache.
constexpr int32_t SCRIPT_STRING_CACHE_MIN = 32;
// Characters per run of the position cache.
constexpr int32_t SCRIPT_STRING_RUN = 32;
// Bytes a builder adds at least when it grows.
constexpr int32_t SCRIPT_STRING_GROWTH = 2040;

// The head of a string's block; the bytes follow at SCRIPT_STRING_TEXT.
// Eight bytes, so that a string of up to 51 bytes fits a 64-byte block. A
// string with a position cache keeps the cache's handle in the block right
// after its NUL (unaligned; read with memcpy), the block grown to hold it.
struct ScriptStringHeader {
    int32_t count;        // references, 1 at creation
    uint32_t length : 31; // bytes, without the NUL (at most SCRIPT_STRING_MAX_LENGTH)
    uint32_t cached : 1;  // 1: a position cache's handle follows the NUL
};
static_assert(sizeof(ScriptStringHeader) == 8, "a string's header takes two words");
constexpr int32_t SCRIPT_STRING_TEXT = (int32_t)sizeof(ScriptStringHeader);

// The position cache: a movable block of this header and one byte per run
// of 32 characters (the bytes those characters take; the last run may be
// shorter).
struct ScriptStringIndex {
    uint32_t char_count; // characters counted, at most the byte length
    int32_t charset;     // the CharsetId it was built for
};

// A string under construction in place (Script_BuildBegin).
struct ScriptStringBuilder {
    char *text;          // the string's first byte, valid while the builder holds the block locked
    int64_t size;        // usable bytes of the block after the header
    int32_t reserve;     // growth step, SCRIPT_STRING_GROWTH
    int32_t insert;      // insertion point: bytes before it are the text written so far
    int32_t tail;        // bytes after the insertion point, moved up by each insertion
};

// Cursor of Script_StringCharIndex: successive calls with growing offsets
// continue from where the last one stopped.
struct ScriptStringCursor {
    int32_t char_index;      // character at byte_offset
    int32_t byte_offset;     // a character boundary
    int32_t furthest_index;  // furthest character reached
    int32_t furthest_offset; // its byte offset
};

// The byte length a string may reach: SCRIPT_STRING_MAX_LENGTH, or less
// where a 1/SCRIPT_STRING_BUDGET_SHARE part of the heap's budget is less.
int64_t Script_StringLimit();

// ---- making and releasing

// A new string of the bytes (zero-filled when null) and a NUL, count 1;
// null when out of memory or the length is negative or past the maximum.
ScriptString Script_NewString(const char *bytes, int32_t length);
ScriptString Script_StringFromText(HandleString text);
ScriptString Script_StringFromCounted(Atom atom);
// Adds delta to the count; at zero or below frees the cache and the string.
// Delta 0 frees a string whose count is already 0 and otherwise only reads
// the count. Answers the new count (null string: 0).
int32_t Script_ReleaseString(ScriptString string, int32_t delta);

// ---- reading (the block is locked around each read)

inline const ScriptStringHeader *Script_StringHeader(ScriptString s)
{
    return static_cast<const ScriptStringHeader *>(s->block);
}
inline int32_t Script_StringLength(ScriptString s) { return (int32_t)Script_StringHeader(s)->length; }
// The position cache (a ScriptStringIndex block) or null.
inline HeapHandle Script_StringCache(ScriptString s)
{
    const ScriptStringHeader *header = Script_StringHeader(s);
    HeapHandle cache = nullptr;
    if (header->cached)
        std::memcpy(&cache, static_cast<const char *>(s->block) + SCRIPT_STRING_TEXT + header->length + 1,
                    sizeof cache);
    return cache;
}
// The bytes; valid until the next call that may allocate unless locked.
inline const char *Script_StringBytes(ScriptString s)
{
    return static_cast<const char *>(s->block) + SCRIPT_STRING_TEXT;
}

// Whether a string's block is sound: counted, its length within the
// bound and within the block, its NUL in place, and a cache (when the
// header says it has one) a block of its own naming a character count no
// larger than the length. Null when sound, else the rule broken. For the
// heap check and tests; it reads and never allocates.
const char *Script_StringCheck(ScriptString s);

// ---- characters

// Builds the position cache: 1 (also at once for strings under 32 bytes or
// with a cache for the charset), 0 when out of memory.
int Script_StringBuildCache(ScriptString s, CharsetId charset);
int32_t Script_StringCharCount(ScriptString s, CharsetId charset);
// Byte offset of character n through a locked cache block (null: decode
// from the start).
int32_t Script_StringCharOffset(const ScriptStringIndex *cache, const char *bytes, int32_t length,
                                int32_t n, CharsetId charset);
// Byte offset and length of character n; 0 and 0 for a negative n; the
// length and 0 past the end.
void Script_StringCharAt(ScriptString s, int32_t n, CharsetId charset, int32_t *offset,
                         int32_t *length);
// 1 when the byte offset is a character boundary (its index in *index),
// else 0 with the index of the character holding it. cursor may be null.
int Script_StringCharIndex(ScriptString s, int32_t offset, CharsetId charset,
                           ScriptStringCursor *cursor, int32_t *index);
// Characters [start, end) as a new string (start clamped at 0, end at the
// count; empty when start >= end); null when out of memory.
ScriptString Script_Substring(ScriptString s, int32_t start, int32_t end, CharsetId charset);
// Character index of the first occurrence of text at or after character
// start that begins on a character boundary, or -1; "" answers the start
// (clamped to 0 .. count).
int32_t Script_StringIndexOf(ScriptString s, const char *text, int32_t start, CharsetId charset);

// ---- property names

// The property name of a computed member, with one reference: "NaN",
// "Infinity", "-Infinity", "0" for negative zero, numbers in shortest
// decimal, "undefined", "null", "true", "false", a string's bytes,
// "[object " + at most SCRIPT_CLASS_NAME_MAX bytes of the class name + "]",
// the atom itself for types 12 and 17, "[xxxxx]" for any other type; null
// when out of memory.
Atom Script_ValueToAtom(const ScriptValue *value);

// ---- builders

void Script_BuildBegin(ScriptString s, ScriptStringBuilder *b);
int Script_ReserveString(ScriptString s, ScriptStringBuilder *b, int64_t n);
int32_t Script_BuildEnd(ScriptString s, ScriptStringBuilder *b);
int Script_BuildAppendInt(ScriptString s, ScriptStringBuilder *b, int32_t n);
int Script_BuildAppendChar(ScriptString s, ScriptStringBuilder *b, uint8_t byte);
// Room for n bytes must already be reserved.
void Script_BuildAppendBytes(ScriptStringBuilder *b, const char *bytes, int32_t n);
int Script_BuildAppendText(ScriptString s, ScriptStringBuilder *b, const char *text);
int Script_BuildAppendAtom(ScriptString s, ScriptStringBuilder *b, Atom atom);
int Script_BuildAppendString(ScriptString s, ScriptStringBuilder *b, ScriptString other);
int Script_BuildAppendHex(ScriptString s, ScriptStringBuilder *b, uint8_t byte);
// The text form of a value (Script_ValueText).
int Script_BuildAppendValue(ScriptString s, ScriptStringBuilder *b, const ScriptValue *value);
// The source form of a token or compiler item (Script_CodeText).
int Script_BuildAppendToken(ScriptString s, ScriptStringBuilder *b, const ScriptValue *value);
// Concatenation: a new string of a's bytes then b's; null when out of
// memory or the sum passes the maximum.
ScriptString Script_ConcatStrings(ScriptString a, ScriptString b);
