// strings.cpp: byte strings, memory primitives, the two character tables,
// HandleString operations and the StrBuf builder.
//
// The memory and length primitives work a 32-bit word at a time once the
// addresses are aligned. A word holds a zero byte when
// ((w + 0x7efefeff) ^ ~w) & 0x81010100 is non-zero; the test can fire
// falsely (for a top byte of 0x80) but never misses, so a firing word's
// bytes are then checked one by one.
//
// A StrBuf keeps its string locked between Begin and End; growth unlocks it
// for the resize only and takes the block address again afterwards.
#include "strings.h"

#include <cassert>
#include <cstddef>

#include "atoms.h"

// A word load or store that may alias any object type.
typedef uint32_t __attribute__((may_alias)) AliasWord;

static const uint32_t kZeroMagic = 0x7efefeffu;
static const uint32_t kZeroHoles = 0x81010100u;
static const uint32_t kHashModulus = 516595003u;

// Adding the constant makes each of the three lower bytes carry into the next unless it is zero,
// and a missing carry shows at the hole bits. For 0x61626364 the masked result is 0; for
// 0x61006364 the zero byte passes no carry up and the result is 0x01000000.
static inline int may_hold_zero(uint32_t w) { return (((w + kZeroMagic) ^ ~w) & kZeroHoles) != 0; }
static inline uintptr_t address(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// ---- Character tables ----

static constexpr bool in_set(int c, const char *set)
{
    for (; *set; set++)
        if (static_cast<unsigned char>(*set) == c)
            return true;
    return false;
}

// A byte may carry several bits, and callers test it against a mask. '-' gets CC_PUNCT, CC_HYPHEN,
// CC_FORM_PLAIN, CC_URI_MARK, CC_URI_UNRESERVED and CC_XML_NAME_MARK.
static constexpr uint32_t class_of(int c)
{
    if (c >= 0x80)
        return CC_NON_ASCII;
    uint32_t m = 0;
    bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z', digit = c >= '0' && c <= '9';
    if (upper) m |= CC_UPPER;
    if (lower) m |= CC_LOWER;
    if (c < 0x20 || c == 0x7f) m |= CC_CONTROL;
    if (c >= '0' && c <= '7') m |= CC_OCTAL;
    if (digit) m |= CC_DIGIT;
    if ((c >= 0x09 && c <= 0x0d) || c == ' ') m |= CC_SPACE;
    if (c == '\t') m |= CC_TAB;
    if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) m |= CC_HEX;
    if (c > ' ' && c < 0x7f && !upper && !lower && !digit) m |= CC_PUNCT;
    if (c == ' ') m |= CC_BLANK;
    if (c == '\n' || c == '\r') m |= CC_LINE_BREAK;
    if (c == '-') m |= CC_HYPHEN;
    if (c == '_') m |= CC_UNDERSCORE;
    if (c == ',') m |= CC_COMMA;
    if (c == '+') m |= CC_PLUS;
    if (c == '=') m |= CC_EQUALS;
    if (in_set(c, "#.:[")) m |= CC_SELECTOR_START;
    if (in_set(c, ",{")) m |= CC_SELECTOR_END;
    if (in_set(c, "!;}")) m |= CC_DECL_END;
    if (in_set(c, "*-._")) m |= CC_FORM_PLAIN;
    if (in_set(c, "!'()*-._~")) m |= CC_URI_MARK;
    if (in_set(c, "$&+,/:;=?@[]")) m |= CC_URI_RESERVED;
    if (upper || lower || digit || in_set(c, "-._~")) m |= CC_URI_UNRESERVED;
    if (in_set(c, "#/:?@[]")) m |= CC_URI_GEN_DELIM;
    if (in_set(c, "!$&'()*+,;=")) m |= CC_URI_SUB_DELIM;
    if (in_set(c, "\"(),.:;<>@[\\]")) m |= CC_RFC822_SPECIAL;
    if (in_set(c, ":_")) m |= CC_XML_NAME_START;
    if (in_set(c, "-.")) m |= CC_XML_NAME_MARK;
    if (c == '>') m |= CC_TAG_END;
    return m;
}

static constexpr uint8_t lower_of(int c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

// Sixteen entries from byte b on.
#define ROW16(f, b) f(b), f(b + 1), f(b + 2), f(b + 3), f(b + 4), f(b + 5), f(b + 6), f(b + 7), \
    f(b + 8), f(b + 9), f(b + 10), f(b + 11), f(b + 12), f(b + 13), f(b + 14), f(b + 15)
#define TABLE256(f) ROW16(f, 0x00), ROW16(f, 0x10), ROW16(f, 0x20), ROW16(f, 0x30), \
    ROW16(f, 0x40), ROW16(f, 0x50), ROW16(f, 0x60), ROW16(f, 0x70), ROW16(f, 0x80), \
    ROW16(f, 0x90), ROW16(f, 0xa0), ROW16(f, 0xb0), ROW16(f, 0xc0), ROW16(f, 0xd0), \
    ROW16(f, 0xe0), ROW16(f, 0xf0)

// The rows run in index order, so entry c holds f(c). Both functions are constexpr, which lets the
// tables be filled at compile time, before any start-up code could read them.
const uint8_t LowerCaseTable[256] = {TABLE256(lower_of)};
const uint32_t CharClassTable[256] = {TABLE256(class_of)};

#undef TABLE256
#undef ROW16

// ---- Byte strings ----

// Reads whole aligned words, which may reach past the NUL (never past the
// word, so never onto another page); the sanitizer must not check them.
__attribute__((no_sanitize_address)) int32_t Str_Length(const char *text)
{
    const char *p = text;
    for (; address(p) & 3; p++)
        if (!*p)
            return static_cast<int32_t>(p - text);
    for (const AliasWord *w = reinterpret_cast<const AliasWord *>(p);; w++) {
        if (!may_hold_zero(*w))
            continue;
        const char *b = reinterpret_cast<const char *>(w);
        // Bytes are tried in address order, so the first NUL wins on either byte order. After a
        // false alarm none matches and the outer loop goes on with the next word.
        for (int i = 0; i < 4; i++)
            if (!b[i])
                return static_cast<int32_t>(b + i - text);
    }
}

int32_t Str_CopyCStr(char *destination, const char *text)
{
    int32_t n = Str_Length(text);
    // A null destination only measures, so a caller can size its buffer first. The NUL is not
    // copied: "abc" writes 3 bytes and returns 3.
    if (destination)
        Mem_Copy(destination, text, n);
    return n;
}

int Str_CompareNoCaseN(const char *a, const char *b, int32_t n)
{
    // At least one byte is compared even for n of 0 or less, so both pointers must be readable.
    if (n < 1)
        n = 1;
    for (int32_t i = 0; i < n; i++) {
        int ca = LowerCaseTable[static_cast<uint8_t>(a[i])];
        int cb = LowerCaseTable[static_cast<uint8_t>(b[i])];
        if (ca != cb)
            return ca - cb;
        // Both texts end here; reading on would go past their NULs.
        if (!ca)
            return 0;
    }
    return 0;
}

void Str_SkipSpace(const char **text, int32_t *length)
{
    const char *p = *text;
    int32_t n = *length;
    while (n > 0 && Char_Is(static_cast<uint8_t>(*p), CC_SPACE_OR_CONTROL)) {
        p++;
        n--;
    }
    *text = p;
    *length = n;
}

void Str_Trim(const char **text, int32_t *length)
{
    // The front goes first, so a text of blanks only is already down to length 0 and the loop
    // below does not run. " a " becomes "a " with length 2, then 1.
    Str_SkipSpace(text, length);
    int32_t n = *length;
    while (n > 0 && Char_Is(static_cast<uint8_t>((*text)[n - 1]), CC_SPACE_OR_CONTROL))
        n--;
    *length = n;
}

// With h below the modulus (< 2^29) the sum stays below three times the
// modulus (< 2^31), so the remainder is sum - 2M plus M for each of
// sum < 2M and sum < M, taken from the signs of the differences: no branch
// (the data would mispredict one) and no division.
static inline uint32_t hash_step(uint32_t h, uint8_t b)
{
    const int32_t m = static_cast<int32_t>(kHashModulus);
    int32_t sum = static_cast<int32_t>((h + b * 314159u) + (h ^ (h >> 1)));
    // Each shift spreads the sign bit over the word, giving -1 (keep m) or 0 (drop it). For sum =
    // m + 5 only below_twice is -1, and the result is m + 5 - 2m + m = 5.
    int32_t below_once = (sum - m) >> 31, below_twice = (sum - 2 * m) >> 31;
    return static_cast<uint32_t>(sum - 2 * m + (m & below_twice) + (m & below_once));
}

uint32_t Str_Hash(const char *bytes, int32_t n)
{
    // Zero bytes leave a hash of 0 unchanged, so an empty text and one of NULs both give 0: equal
    // hashes do not prove equal texts.
    uint32_t h = 0;
    for (int32_t i = 0; i < n; i++)
        h = hash_step(h, static_cast<uint8_t>(bytes[i]));
    return h;
}

uint32_t Str_HashNoCase(const char *bytes, int32_t n)
{
    // Folding byte by byte gives the value Str_Hash has for the lowercase text: "Ab" and "aB" both
    // hash like "ab".
    uint32_t h = 0;
    for (int32_t i = 0; i < n; i++)
        h = hash_step(h, LowerCaseTable[static_cast<uint8_t>(bytes[i])]);
    return h;
}

// Callers compare the lengths first. A NUL does not stop the loop, unlike in Str_CompareNoCaseN.
static int equal_folded(const char *a, const char *b, int32_t n)
{
    for (int32_t i = 0; i < n; i++)
        if (LowerCaseTable[static_cast<uint8_t>(a[i])] != LowerCaseTable[static_cast<uint8_t>(b[i])])
            return 0;
    return 1;
}

int Str_Equal(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    // Lengths below 1 all count as empty and the pointers are then not read, so null with length 0
    // equals any empty text.
    if (a_length < 1 || b_length < 1)
        return (a_length < 1) == (b_length < 1);
    return a_length == b_length && Mem_Compare(a, b, a_length) == 0;
}

int Str_EqualNoCase(const char *a, int32_t a_length, const char *b, int32_t b_length)
{
    if (a_length < 1 || b_length < 1)
        return (a_length < 1) == (b_length < 1);
    return a_length == b_length && equal_folded(a, b, a_length);
}

int Str_StartsWith(const char *text, int32_t length, const char *prefix, int32_t prefix_length)
{
    if (prefix_length < 1)
        return 1;
    return length >= prefix_length && Mem_Compare(text, prefix, prefix_length) == 0;
}

int Str_StartsWithNoCase(const char *text, int32_t length, const char *prefix,
                         int32_t prefix_length)
{
    if (prefix_length < 1)
        return 1;
    return length >= prefix_length && equal_folded(text, prefix, prefix_length);
}

// ---- Memory ----

int Mem_Compare(const void *a, const void *b, int32_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(a), *q = static_cast<const uint8_t *>(b);
    // Equal low two address bits mean both pointers reach a word boundary together: addresses
    // ending in 1 and 5 do, 1 and 2 do not and are compared byte by byte.
    if (((address(p) ^ address(q)) & 3) == 0) {
        for (; n > 0 && (address(p) & 3); n--, p++, q++)
            if (*p != *q)
                return *p < *q ? -1 : 1;
        // Skip equal words; a differing one is settled byte by byte below.
        for (; n >= 4; n -= 4, p += 4, q += 4)
            if (*reinterpret_cast<const AliasWord *>(p) != *reinterpret_cast<const AliasWord *>(q))
                break;
    }
    // Finishes the last 0 to 3 bytes, a word found to differ, or the whole range when alignments
    // differ. Comparing differing words as numbers would give the wrong order on a little-endian
    // machine.
    for (; n > 0; n--, p++, q++)
        if (*p != *q)
            return *p < *q ? -1 : 1;
    return 0;
}

void *Mem_Copy(void *destination, const void *source, int32_t n)
{
    uint8_t *d = static_cast<uint8_t *>(destination);
    const uint8_t *s = static_cast<const uint8_t *>(source);
    // The ranges may touch but not overlap; overlapping ones need Mem_Move.
    assert(n < 1 || address(d) + n <= address(s) || address(s) + n <= address(d));
    if (((address(d) ^ address(s)) & 3) == 0) {
        for (; n > 0 && (address(d) & 3); n--)
            *d++ = *s++;
        AliasWord *dw = reinterpret_cast<AliasWord *>(d);
        const AliasWord *sw = reinterpret_cast<const AliasWord *>(s);
        for (; n >= 16; n -= 16, dw += 4, sw += 4) {
            uint32_t w0 = sw[0], w1 = sw[1], w2 = sw[2], w3 = sw[3];
            dw[0] = w0, dw[1] = w1, dw[2] = w2, dw[3] = w3;
        }
        for (; n >= 4; n -= 4)
            *dw++ = *sw++;
        d = reinterpret_cast<uint8_t *>(dw);
        s = reinterpret_cast<const uint8_t *>(sw);
    }
    for (; n > 0; n--)
        *d++ = *s++;
    return destination;
}

// Copies from the end towards the start (destination above source).
static void move_down_from_end(uint8_t *d, const uint8_t *s, int32_t n)
{
    d += n;
    s += n;
    // Here the ends are brought to a word boundary, since the words are taken from the top down.
    if (((address(d) ^ address(s)) & 3) == 0) {
        for (; n > 0 && (address(d) & 3); n--)
            *--d = *--s;
        for (; n >= 4; n -= 4) {
            d -= 4;
            s -= 4;
            *reinterpret_cast<AliasWord *>(d) = *reinterpret_cast<const AliasWord *>(s);
        }
    }
    for (; n > 0; n--)
        *--d = *--s;
}

void *Mem_Move(void *destination, const void *source, int32_t n)
{
    uint8_t *d = static_cast<uint8_t *>(destination);
    const uint8_t *s = static_cast<const uint8_t *>(source);
    if (n < 1 || d == s)
        return destination;
    // Only a destination that starts inside the source needs the backward copy. Moving 6 bytes
    // from 100 to 102 forwards would overwrite byte 102 before it had been read.
    if (address(d) > address(s) && address(d) < address(s) + n) {
        move_down_from_end(d, s, n);
        return destination;
    }
    // Forward: each word is read before any later store can reach it.
    if (((address(d) ^ address(s)) & 3) == 0) {
        for (; n > 0 && (address(d) & 3); n--)
            *d++ = *s++;
        for (; n >= 4; n -= 4, d += 4, s += 4)
            *reinterpret_cast<AliasWord *>(d) = *reinterpret_cast<const AliasWord *>(s);
    }
    for (; n > 0; n--)
        *d++ = *s++;
    return destination;
}

void *Mem_Set(void *destination, int byte, int32_t n)
{
    uint8_t *d = static_cast<uint8_t *>(destination);
    uint8_t b = static_cast<uint8_t>(byte);
    for (; n > 0 && (address(d) & 3); n--)
        *d++ = b;
    uint32_t w = b * 0x01010101u;
    for (; n >= 4; n -= 4, d += 4)
        *reinterpret_cast<AliasWord *>(d) = w;
    for (; n > 0; n--)
        *d++ = b;
    return destination;
}

const void *Mem_FindByte(const void *memory, int byte, int32_t n)
{
    const uint8_t *p = static_cast<const uint8_t *>(memory);
    uint8_t b = static_cast<uint8_t>(byte);
    for (; n > 0 && (address(p) & 3); n--, p++)
        if (*p == b)
            return p;
    // A word holding b turns into a word holding a zero byte when XORed with b repeated.
    uint32_t repeated = b * 0x01010101u;
    // A word is read only while 4 bytes remain, so unlike Str_Length this never looks past the
    // range.
    for (; n >= 4; n -= 4, p += 4) {
        if (!may_hold_zero(*reinterpret_cast<const AliasWord *>(p) ^ repeated))
            continue;
        for (int i = 0; i < 4; i++)
            if (p[i] == b)
                return p + i;
    }
    for (; n > 0; n--, p++)
        if (*p == b)
            return p;
    return nullptr;
}

// ---- HandleString ----

static inline char *block_of(HandleString string) { return static_cast<char *>(string->block); }

HandleString HStr_Create(const char *bytes, int32_t n)
{
    if (n < 0)
        n = 0;
    // The 64-bit sum keeps n + 1 from overflowing at INT32_MAX. With bytes null nothing is written
    // afterwards, so the NUL comes from the zero fill requested here.
    HandleString string = Heap_AllocHandle(static_cast<int64_t>(n) + 1, bytes == nullptr);
    if (!string)
        return nullptr;
    if (bytes) {
        Mem_Copy(block_of(string), bytes, n);
        block_of(string)[n] = 0;
    }
    return string;
}

HandleString HStr_Duplicate(HandleString string)
{
    int32_t n = Str_Length(block_of(string));
    HandleString copy = Heap_AllocHandle(static_cast<int64_t>(n) + 1, 0);
    if (!copy)
        return nullptr;
    // The allocation may have moved the source: take its address again.
    Mem_Copy(block_of(copy), block_of(string), n + 1);
    return copy;
}

int32_t HStr_Length(HandleString string)
{
    return string ? Str_Length(block_of(string)) : 0;
}

HandleString HStr_Set(HandleString string, const char *bytes, int32_t n)
{
    if (n < 0)
        n = 0;
    // The block may move or shrink here, so bytes must not point into this string; the text
    // address is taken afterwards.
    if (!Heap_ResizeHandle(string, static_cast<int64_t>(n) + 1))
        return nullptr;
    char *text = block_of(string);
    if (bytes)
        Mem_Copy(text, bytes, n);
    else
        Mem_Set(text, 0, n);
    text[n] = 0;
    return string;
}

HandleString HStr_Assign(HandleString destination, HandleString source)
{
    // Assigning a string to itself would resize the very block that text points into.
    if (destination == source)
        return destination;
    // The lock holds the source in place while the destination is resized; it is released on
    // failure too.
    const char *text = static_cast<const char *>(Heap_Lock(source));
    HandleString result = HStr_Set(destination, text, Str_Length(text));
    Heap_Unlock(source);
    return result;
}

int32_t HStr_Delete(HandleString string, int32_t position, int32_t count)
{
    int32_t length = Str_Length(block_of(string));
    if (position < 0 || position >= length || count < 1)
        return 0;
    char *text = static_cast<char *>(Heap_Lock(string));
    int32_t new_length;
    // The 64-bit sum lets a huge count mean up to the end. Deleting 2 bytes at 1 from "abcdef"
    // moves 6 - 1 - 2 + 1 = 4 bytes, "def" and its NUL, leaving "adef".
    if (static_cast<int64_t>(position) + count < length) {
        Mem_Move(text + position, text + position + count, length - position - count + 1);
        new_length = length - count;
    } else {
        text[position] = 0;
        new_length = position;
    }
    // Unlocked before the resize, whose result can be ignored: the shorter text is already
    // complete and ends in its NUL.
    Heap_Unlock(string);
    (void)Heap_ResizeHandle(string, static_cast<int64_t>(new_length) + 1);  // shrinking
    return length - new_length;
}

int HStr_Append(HandleString string, const char *bytes, int32_t n)
{
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    int ok = StrBuf_AppendBytes(string, &buffer, bytes, n);
    // End runs after a failed append as well, to restore the NUL and release the lock; the text is
    // then unchanged.
    StrBuf_End(string, &buffer);
    return ok;
}

int HStr_Insert(HandleString string, int32_t position, const char *bytes, int32_t n)
{
    int32_t length = Str_Length(block_of(string));
    if (position < 0 || position > length)
        return 0;
    if (position == length)
        return HStr_Append(string, bytes, n);
    if (n < 1)
        return 1;
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    int ok = StrBuf_Reserve(string, &buffer, n);
    if (ok) {
        // Opens a gap for the new bytes: inserting "cd" at 2 in "abef" moves "ef" from 2 to 4. The
        // tail's NUL stays behind, as StrBuf_End writes a new one. Source and destination overlap
        // when the tail is longer than n.
        Mem_Move(buffer.data + position + n, buffer.data + position, length - position);
        Mem_Copy(buffer.data + position, bytes, n);
        buffer.length += n;
    }
    StrBuf_End(string, &buffer);
    return ok;
}

// ---- StrBuf ----

int32_t StrBuf_Begin(HandleString string, StrBuf *buffer)
{
    buffer->data = static_cast<char *>(Heap_Lock(string));
    // From here on length alone marks the end; appends write no NUL until StrBuf_End.
    buffer->length = Str_Length(buffer->data);
    return buffer->length;
}

int32_t StrBuf_End(HandleString string, StrBuf *buffer)
{
    // Fails when the block moved without the buffer learning of it, for instance through a resize
    // outside StrBuf_Reserve.
    assert(buffer->data == string->block);
    buffer->data[buffer->length] = 0;
    Heap_Unlock(string);
    (void)Heap_ResizeHandle(string, static_cast<int64_t>(buffer->length) + 1);  // shrinking
    buffer->data = nullptr;
    return buffer->length;
}

int StrBuf_Reserve(HandleString string, StrBuf *buffer, int32_t n)
{
    int64_t needed = static_cast<int64_t>(buffer->length) + n + 1;
    int64_t size = Heap_HandleSize(string);
    if (needed <= size)
        return 1;
    if (needed > INT32_MAX)
        return 0;
    // Growing by at least 2040 bytes keeps runs of small appends from resizing each time. With
    // size 11, length 10 and n = 1, needed is 12 and target 2051; with n = 5000 both are 5011.
    int64_t target = needed > size + 2040 ? needed : size + 2040;
    Heap_Unlock(string);
    int ok = Heap_ResizeHandle(string, target);
    // Locked again even when the resize failed, so the buffer has a valid address and StrBuf_End
    // finds its lock.
    buffer->data = static_cast<char *>(Heap_Lock(string));
    return ok;
}

int StrBuf_AppendByte(HandleString string, StrBuf *buffer, int byte)
{
    if (!StrBuf_Reserve(string, buffer, 1))
        return 0;
    buffer->data[buffer->length++] = static_cast<char>(byte);
    return 1;
}

int StrBuf_AppendDbcs(HandleString string, StrBuf *buffer, uint32_t code)
{
    if (code < 256)
        return StrBuf_AppendByte(string, buffer, static_cast<int>(code));
    // Room for both bytes is made at once, so a failure never leaves half a character.
    if (!StrBuf_Reserve(string, buffer, 2))
        return 0;
    // High byte first: 0x82a0 is stored as 0x82, 0xa0.
    buffer->data[buffer->length++] = static_cast<char>((code >> 8) & 255);
    buffer->data[buffer->length++] = static_cast<char>(code & 255);
    return 1;
}

int StrBuf_AppendBytes(HandleString string, StrBuf *buffer, const char *bytes, int32_t n)
{
    if (n < 1)
        return 1;
    if (!StrBuf_Reserve(string, buffer, n))
        return 0;
    // Making room may have moved the string, so bytes must not point into it.
    Mem_Copy(buffer->data + buffer->length, bytes, n);
    buffer->length += n;
    return 1;
}

int StrBuf_AppendCStr(HandleString string, StrBuf *buffer, const char *text)
{
    return StrBuf_AppendBytes(string, buffer, text, Str_Length(text));
}

int StrBuf_AppendHStr(HandleString string, StrBuf *buffer, HandleString other)
{
    // A string under construction has no NUL at its end, so its length could not be measured here.
    assert(other != string);
    int32_t n = Str_Length(block_of(other));
    if (!StrBuf_Reserve(string, buffer, n))
        return 0;
    // Making room may have moved the other string: take its address again.
    Mem_Copy(buffer->data + buffer->length, block_of(other), n);
    buffer->length += n;
    return 1;
}

int StrBuf_AppendAtom(HandleString string, StrBuf *buffer, HeapHandle atom)
{
    int32_t n = Atom_Length(atom);
    if (!StrBuf_Reserve(string, buffer, n))
        return 0;
    Mem_Copy(buffer->data + buffer->length, Atom_Text(atom), n);
    buffer->length += n;
    return 1;
}
