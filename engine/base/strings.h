// strings.h: byte strings, memory primitives, character tables, HandleString and StrBuf.
//
// The engine's text is 8-bit. A byte range is a pointer with a signed 32-bit
// length beside it (a length below 1 is empty); a C string ends at a NUL; a
// HandleString is a NUL-terminated string in a movable heap block whose
// capacity (Heap_HandleSize) may exceed the text. Case folding is ASCII only
// and always goes through LowerCaseTable.
//
// Ownership: whoever makes a HandleString frees it, the block first
// (Heap_ArenaFree), then the handle (Heap_FreeHandle); Heap_FreeHandleAndBlock
// does both.
#pragma once

#include <cstdint>

#include "handle_heap.h"

// A NUL-terminated string in a movable heap block.
typedef HeapHandle HandleString;

// Byte value -> the byte with "A".."Z" mapped onto "a".."z".
extern const uint8_t LowerCaseTable[256];
// Byte value -> mask of the classes below.
extern const uint32_t CharClassTable[256];

// Character classes (bits of CharClassTable).
enum : uint32_t {
    CC_UPPER = 0x1,                  // A-Z
    CC_LOWER = 0x2,                  // a-z
    CC_CONTROL = 0x4,                // 0x00-0x1F, 0x7F
    CC_OCTAL = 0x8,                  // 0-7
    CC_DIGIT = 0x10,                 // 0-9
    CC_SPACE = 0x20,                 // HT LF VT FF CR space
    CC_TAB = 0x40,                   // HT
    CC_HEX = 0x80,                   // 0-9 A-F a-f
    CC_PUNCT = 0x100,                // ASCII punctuation
    CC_BLANK = 0x200,                // space
    CC_LINE_BREAK = 0x400,           // LF CR
    CC_NON_ASCII = 0x800,            // 0x80-0xFF (their only bit)
    CC_HYPHEN = 0x1000,              // -
    CC_UNDERSCORE = 0x2000,          // _
    CC_COMMA = 0x4000,               // ,
    CC_PLUS = 0x8000,                // +
    CC_EQUALS = 0x10000,             // =
    CC_SELECTOR_START = 0x20000,     // # . : [
    CC_SELECTOR_END = 0x40000,       // , {
    CC_DECL_END = 0x80000,           // ! ; }
    CC_FORM_PLAIN = 0x100000,        // * - . _ (left plain by form encoding)
    CC_URI_MARK = 0x200000,          // ! ' ( ) * - . _ ~ (RFC 2396)
    CC_URI_RESERVED = 0x400000,      // $ & + , / : ; = ? @ [ ] (RFC 2396, 2732)
    CC_URI_UNRESERVED = 0x800000,    // - . 0-9 A-Z _ a-z ~ (RFC 3986)
    CC_URI_GEN_DELIM = 0x1000000,    // # / : ? @ [ ] (RFC 3986)
    CC_URI_SUB_DELIM = 0x2000000,    // ! $ & ' ( ) * + , ; = (RFC 3986)
    CC_RFC822_SPECIAL = 0x4000000,   // " ( ) , . : ; < > @ [ \ ]
    CC_XML_NAME_START = 0x8000000,   // : _
    CC_XML_NAME_MARK = 0x10000000,   // - .
    CC_TAG_END = 0x20000000,         // >

    // Combinations used by callers.
    CC_SPACE_OR_CONTROL = 0x204,     // "space" for trimming and collapsing
    CC_ALNUM = 0x13,                 // letters and digits
    CC_TAG_NAME_END = 0x20000204,    // ends a tag name
    CC_ATTR_NAME_END = 0x20010204,   // ends an attribute name
    CC_XML_NAME_CHAR = 0x18000013,   // XML name character
    CC_IDENT = 0x2013,               // identifier character
};

inline int Char_Is(uint8_t byte, uint32_t mask) { return (CharClassTable[byte] & mask) != 0; }
inline uint8_t Char_Lower(uint8_t byte) { return LowerCaseTable[byte]; }

// ---- Byte strings ----

// Bytes before the NUL.
int32_t Str_Length(const char *text);
// Copies text without its NUL to destination (null: only measures); returns its length.
int32_t Str_CopyCStr(char *destination, const char *text);
// Compares at most n bytes (n below 1 counts as 1) with ASCII folding: 0, or
// the difference of the first differing folded bytes as unsigned values.
// Stops with 0 at a NUL met in both.
int Str_CompareNoCaseN(const char *a, const char *b, int32_t n);
// Moves the range past leading bytes of CC_SPACE_OR_CONTROL.
void Str_SkipSpace(const char **text, int32_t *length);
// Drops leading and trailing bytes of CC_SPACE_OR_CONTROL.
void Str_Trim(const char **text, int32_t *length);
// The engine's string hash (always below 516595003); 0 for n < 1.
uint32_t Str_Hash(const char *bytes, int32_t n);
// Str_Hash of the folded bytes.
uint32_t Str_HashNoCase(const char *bytes, int32_t n);
// 1 when both ranges have the same length and bytes.
int Str_Equal(const char *a, int32_t a_length, const char *b, int32_t b_length);
int Str_EqualNoCase(const char *a, int32_t a_length, const char *b, int32_t b_length);
// 1 when text is at least as long as prefix and begins with it (an empty prefix matches).
int Str_StartsWith(const char *text, int32_t length, const char *prefix, int32_t prefix_length);
int Str_StartsWithNoCase(const char *text, int32_t length, const char *prefix,
                         int32_t prefix_length);

// ---- Memory (word at a time once aligned; results as the C library's) ----

// -1, 0 or 1 by the first differing byte (unsigned).
int Mem_Compare(const void *a, const void *b, int32_t n);
// Copies n bytes; the areas must not overlap. Returns destination.
void *Mem_Copy(void *destination, const void *source, int32_t n);
// Copies n bytes; the areas may overlap. Returns destination.
void *Mem_Move(void *destination, const void *source, int32_t n);
// Fills n bytes with byte. Returns destination.
void *Mem_Set(void *destination, int byte, int32_t n);
// The first occurrence of byte among n bytes, or null.
const void *Mem_FindByte(const void *memory, int byte, int32_t n);

// ---- HandleString ----
//
// Sources passed as plain bytes must not move during the call: they must not
// lie in an unlocked movable block, nor in the string's own block.

// A new string of n bytes and a NUL (n + 1 zero bytes for a null source:
// an empty string with room for n bytes); 0 when out of memory.
HandleString HStr_Create(const char *bytes, int32_t n);
// A copy of the string's text, or 0.
HandleString HStr_Duplicate(HandleString string);
// The text's length in bytes; 0 for a null string.
int32_t HStr_Length(HandleString string);
// Resizes the block to n + 1 and copies the bytes and a NUL (zeros for a
// null source). Returns the string, or 0 with the string unchanged.
HandleString HStr_Set(HandleString string, const char *bytes, int32_t n);
// HStr_Set with the source's text. Returns destination, or 0 (unchanged).
HandleString HStr_Assign(HandleString destination, HandleString source);
// Removes count bytes at position (all from position when position + count
// reaches the end) and shrinks the block; returns the bytes removed (0 when
// position is outside the text or count below 1).
int32_t HStr_Delete(HandleString string, int32_t position, int32_t count);
// Appends n bytes. 1, or 0 when the string failed to grow (unchanged).
[[nodiscard]] int HStr_Append(HandleString string, const char *bytes, int32_t n);
// Inserts n bytes at position (0..length; at the length it appends).
// 1, or 0 for a position outside the text or a failed growth (unchanged).
[[nodiscard]] int HStr_Insert(HandleString string, int32_t position, const char *bytes, int32_t n);

// ---- StrBuf: a builder over one locked HandleString ----
//
//   StrBuf buffer;
//   StrBuf_Begin(string, &buffer);
//   ok = StrBuf_AppendCStr(string, &buffer, "...") && ...;
//   StrBuf_End(string, &buffer);
//
// Between Begin and End the string is locked and not NUL-terminated, and
// nothing else may resize it. Every append returns 1, or 0 when the string
// failed to grow; the content and length are then as they were.
struct StrBuf {
    char *data;      // the locked block (taken again after each growth)
    int32_t length;  // bytes written so far, without a NUL
};

// Locks the string; returns its length.
int32_t StrBuf_Begin(HandleString string, StrBuf *buffer);
// Writes the NUL, unlocks and shrinks the block to length + 1; returns the length.
int32_t StrBuf_End(HandleString string, StrBuf *buffer);
// Makes room for n more bytes and the NUL, growing by at least 2040 bytes.
[[nodiscard]] int StrBuf_Reserve(HandleString string, StrBuf *buffer, int32_t n);
[[nodiscard]] int StrBuf_AppendByte(HandleString string, StrBuf *buffer, int byte);
// One byte for a code below 256, else (code >> 8) & 255 then code & 255.
[[nodiscard]] int StrBuf_AppendDbcs(HandleString string, StrBuf *buffer, uint32_t code);
[[nodiscard]] int StrBuf_AppendBytes(HandleString string, StrBuf *buffer, const char *bytes,
                                     int32_t n);
[[nodiscard]] int StrBuf_AppendCStr(HandleString string, StrBuf *buffer, const char *text);
// Appends another HandleString's text (not the one being built).
[[nodiscard]] int StrBuf_AppendHStr(HandleString string, StrBuf *buffer, HandleString other);
// Appends an atom's text (an Atom is a HeapHandle, see atoms.h).
[[nodiscard]] int StrBuf_AppendAtom(HandleString string, StrBuf *buffer, HeapHandle atom);
