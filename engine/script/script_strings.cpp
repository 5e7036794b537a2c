// script_strings.cpp: counted script strings, the position cache, character
// offsets, substrings, searches and in-place builders.
//
// Invariants: a string's block holds header + length + 1 bytes, and the
// cache's handle after them when the header says it has a cache, except
// while a builder holds it (then at least insert + tail + 1 after the
// header, and no cache); the byte at header + length is NUL; a cache, when
// present, was built for the current bytes (builders drop it) and names its
// charset, so a call with another charset rebuilds it. Character positions always come
// from Charset_CharOffset, so the cache and the decoding walk agree.
#include "engine/script/script_strings.h"

#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/script/number_text.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_numbers.h"

// Takes a fixed share of the heap budget when one is set, and SCRIPT_STRING_MAX_LENGTH otherwise;
// that maximum caps the share too. It is worked out anew on each call, so it follows a changed
// budget. The result counts text bytes without the NUL.
int64_t Script_StringLimit()
{
    int64_t share = HeapLimit.budget > 0 ? HeapLimit.budget / SCRIPT_STRING_BUDGET_SHARE : SCRIPT_STRING_MAX_LENGTH;
    return share < SCRIPT_STRING_MAX_LENGTH ? share : SCRIPT_STRING_MAX_LENGTH;
}

namespace {

// Points into a movable block: the pointer is good only until the next heap call that can move the
// block, unless the handle is locked.
char *TextOf(HeapHandle block) { return static_cast<char *>(block->block) + SCRIPT_STRING_TEXT; }
ScriptStringHeader *HeaderOf(HeapHandle block) { return static_cast<ScriptStringHeader *>(block->block); }

// Bytes taken by the next n characters of bytes[from, length).
int32_t Advance(const char *bytes, int32_t length, int32_t from, int32_t n, CharsetId charset,
                int32_t *chars)
{
    // The text handed to the decoder starts at from, so from must be a character boundary, and the
    // result is relative to it.
    CharsetText text = CharsetText_Make(bytes + from, length - from, charset);
    int32_t counted = 0;
    int32_t taken = Charset_CharOffset(&text, n, &counted, nullptr);
    if (chars)
        *chars = counted;
    return taken;
}

// Where the cache's handle lies: right after the NUL.
char *CacheLink(HeapHandle s) { return TextOf(s) + HeaderOf(s)->length + 1; }

// Frees the cache, if any. The block keeps its size: a builder takes the
// room, or the next BuildEnd shrinks it.
void DropCache(HeapHandle s)
{
    // The link lies behind the text at a place worked out from the length, so this must run before
    // the header's length changes.
    HeapHandle cache = Script_StringCache(s);
    if (cache) {
        Heap_FreeHandleAndBlock(cache);
        // Without this the link bytes left in the block would still be read as a live handle and
        // freed a second time.
        HeaderOf(s)->cached = 0;
    }
}

// The string's cache block locked, or null (the caller decodes from the
// start then). Unlock with UnlockCache.
const ScriptStringIndex *LockCache(ScriptString s, CharsetId charset)
{
    // A build that returns 1 does not promise a cache: short strings and some refused resizes
    // return 1 without one, hence the second test below.
    if (!Script_StringBuildCache(s, charset))
        return nullptr;
    HeapHandle cache = Script_StringCache(s);
    return cache ? static_cast<const ScriptStringIndex *>(Heap_Lock(cache)) : nullptr;
}

// Looks the handle up again, so the string's cache must not be dropped or rebuilt between
// LockCache and this call.
void UnlockCache(ScriptString s, const ScriptStringIndex *cache)
{
    if (cache)
        Heap_Unlock(Script_StringCache(s));
}

}  // namespace

// ---------------------------------------------------------------- making and releasing

ScriptString Script_NewString(const char *bytes, int32_t length)
{
    // Only a length over the limit is noted as a size bound; a negative one just fails. If bytes
    // lies in a heap block the caller must hold it locked, because the allocation below can move
    // blocks.
    if (length > Script_StringLimit())
        Script_NoteSizeBound(SCRIPT_BOUND_STRING);
    if (length < 0 || length > Script_StringLimit())
        return nullptr;
    HeapHandle h = Heap_AllocHandle((int64_t)SCRIPT_STRING_TEXT + length + 1, 0);
    if (!h)
        return nullptr;
    ScriptStringHeader *header = HeaderOf(h);
    // This first reference belongs to the caller, who gives it up through Script_ReleaseString.
    header->count = 1;
    header->length = (uint32_t)length;
    header->cached = 0;
    char *text = TextOf(h);
    // Null bytes ask for zeroed text of the given length, which the caller fills in afterwards, as
    // Script_ConcatStrings does.
    if (bytes)
        memcpy(text, bytes, (size_t)length);
    else
        memset(text, 0, (size_t)length);
    text[length] = 0;
    return h;
}

ScriptString Script_StringFromText(HandleString text)
{
    if (!text)
        return nullptr;
    // Copy through a locked block: the allocation may move the text.
    const char *bytes = static_cast<const char *>(Heap_Lock(text));
    ScriptString s = Script_NewString(bytes, HStr_Length(text));
    Heap_Unlock(text);
    return s;
}

ScriptString Script_StringFromCounted(Atom atom)
{
    if (!atom)
        return nullptr;
    // Keeps the pointer from Atom_Text good while Script_NewString allocates.
    Heap_Lock(atom);
    ScriptString s = Script_NewString(Atom_Text(atom), Atom_Length(atom));
    Heap_Unlock(atom);
    return s;
}

// Adds delta to the reference count and frees the string once the count is zero or less. From a
// count of 2, one call with -1 returns 1 and keeps it; a second returns 0, and the handle is then
// dead. A positive delta takes references.
int32_t Script_ReleaseString(ScriptString s, int32_t delta)
{
    if (!s)
        return 0;
    ScriptStringHeader *header = HeaderOf(s);
    // A delta of 0 only reads the count, but on a string whose count is already zero or less it
    // goes on and frees it.
    if (delta == 0 && header->count > 0)
        return header->count;
    header->count += delta;
    int32_t count = header->count;
    if (count <= 0) {
        // The only link to the cache lies inside the string's block, so the cache must go first.
        DropCache(s);
        Heap_FreeHandleAndBlock(s);
    }
    return count;
}

// Returns null for a sound string, else a text naming the first broken rule. The order matters:
// the length is proved to fit the block before the byte at that length is read. A string held by a
// builder may fail here, since appended bytes overwrite the old NUL while the header keeps the old
// length.
const char *Script_StringCheck(ScriptString s)
{
    if (!s || !s->block)
        return "a string's handle has no block";
    const ScriptStringHeader *header = HeaderOf(s);
    if (header->count <= 0)
        return "a string is held with no reference counted";
    int64_t length = header->length;
    int64_t need = SCRIPT_STRING_TEXT + length + 1 + (header->cached ? (int64_t)sizeof(HeapHandle) : 0);
    if (length > SCRIPT_STRING_MAX_LENGTH || need > Heap_HandleSize(s))
        return "a string's length passes its block";
    if (TextOf(s)[length] != 0)
        return "a string's NUL is not at its length";
    HeapHandle cache = Script_StringCache(s);
    // A character takes at least one byte, so a count above the length cannot belong to this text.
    if (header->cached && (!cache || !cache->block || cache == s ||
                           static_cast<const ScriptStringIndex *>(cache->block)->char_count > length))
        return "a string's position cache is not a cache of it";
    return nullptr;
}

// ---------------------------------------------------------------- the position cache

int Script_StringBuildCache(ScriptString s, CharsetId charset)
{
    // Returns 1 when the string is short, already has a cache for this charset, gets one now, or
    // cannot be resized for a reason other than shortage; 0 when the cache block cannot be had, a
    // run is too long for its byte, or memory is short.
    int32_t length = (int32_t)HeaderOf(s)->length;
    if (length < SCRIPT_STRING_CACHE_MIN)
        return 1;
    if (HeapHandle old = Script_StringCache(s)) {
        if (static_cast<const ScriptStringIndex *>(old->block)->charset == charset)
            return 1;
        DropCache(s);
    }
    // Rounds up, and counts bytes as if each were a character, which is the largest number of runs
    // the text can need.
    int32_t runs = (length + SCRIPT_STRING_RUN - 1) / SCRIPT_STRING_RUN;
    // Allocated before any pointer into s is taken, since the allocation can move s.
    HeapHandle cache = Heap_AllocHandle((int64_t)sizeof(ScriptStringIndex) + runs, 1);
    if (!cache)
        return 0;
    Heap_Lock(s);
    Heap_Lock(cache);
    const char *bytes = TextOf(s);
    ScriptStringIndex *index = static_cast<ScriptStringIndex *>(cache->block);
    uint8_t *run = reinterpret_cast<uint8_t *>(index + 1);
    int32_t position = 0, count = 0, complete = 1;
    for (int32_t r = 0; r < runs && position < length; r++) {
        int32_t chars = 0;
        int32_t taken = Advance(bytes, length, position, SCRIPT_STRING_RUN, charset, &chars);
        if (taken <= 0 || chars <= 0)
            break;
        if (taken > UINT8_MAX) {  // a run that does not fit its byte: no cache
            complete = 0;
            break;
        }
        // Entry r is the byte length of run r, not its offset, so readers add entries up. The last
        // run may hold fewer characters than SCRIPT_STRING_RUN.
        run[r] = (uint8_t)taken;
        position += taken;
        count += chars;
    }
    // The clamp keeps the rule that Script_StringCheck tests: never more characters than bytes.
    index->char_count = (uint32_t)(count < length ? count : length);
    index->charset = charset;
    Heap_Unlock(cache);
    Heap_Unlock(s);
    if (!complete) {
        Heap_FreeHandleAndBlock(cache);
        return 0;
    }
    // The string's block grows to hold the link. A refusal that is no
    // shortage (a locked string that would have to move) leaves the string
    // without a cache, which every reader copes with.
    int64_t refusals = HeapRefusals;
    if (!Heap_ResizeHandle(s, (int64_t)SCRIPT_STRING_TEXT + length + 1 + (int64_t)sizeof cache)) {
        Heap_FreeHandleAndBlock(cache);
        // An unchanged refusal counter means the resize failed for some reason other than
        // shortage, which counts as success without a cache.
        return HeapRefusals == refusals;
    }
    // Copied bytewise because the link follows text of any length and so may be unaligned.
    std::memcpy(CacheLink(s), &cache, sizeof cache);
    HeaderOf(s)->cached = 1;
    return 1;
}

// Turns a character index into a byte offset. With a cache that covers n, an n of 2 *
// SCRIPT_STRING_RUN + 3 adds the first two run entries and decodes just 3 characters; without one
// it decodes from the start. The caller keeps bytes and cache locked.
int32_t Script_StringCharOffset(const ScriptStringIndex *cache, const char *bytes, int32_t length,
                                int32_t n, CharsetId charset)
{
    if (n <= 0)
        return 0;
    // Every character one byte (as many characters as bytes): the offset is n.
    if (cache && (int32_t)cache->char_count == length)
        return n < length ? n : length;
    int32_t offset = 0, rest = n;
    if (cache) {
        // Limits the sum to whole runs the cache really counted, so the entry of a partial last
        // run is not taken for a full one.
        int32_t known = n < (int32_t)cache->char_count ? n : (int32_t)cache->char_count;
        int32_t runs = known / SCRIPT_STRING_RUN;
        const uint8_t *run = reinterpret_cast<const uint8_t *>(cache + 1);
        for (int32_t r = 0; r < runs; r++)
            offset += run[r];
        rest = n - runs * SCRIPT_STRING_RUN;
    }
    if (rest > 0 && offset < length)
        offset += Advance(bytes, length, offset, rest, charset, nullptr);
    return offset;
}

int32_t Script_StringCharCount(ScriptString s, CharsetId charset)
{
    const ScriptStringIndex *cache = LockCache(s, charset);
    int32_t count;
    if (cache) {
        count = (int32_t)cache->char_count;
    } else {
        // No cache: the whole text is decoded for this one call, and a negative result from the
        // decoder is reported as 0.
        Heap_Lock(s);
        count = Charset_CountChars(TextOf(s), Script_StringLength(s), charset);
        Heap_Unlock(s);
        if (count < 0)
            count = 0;
    }
    UnlockCache(s, cache);
    return count;
}

void Script_StringCharAt(ScriptString s, int32_t n, CharsetId charset, int32_t *offset,
                         int32_t *length)
{
    *offset = 0;
    *length = 0;
    if (n < 0)
        return;
    // The cache comes before the lock on s: building it resizes the string's block, and a locked
    // block that had to move would refuse. The other readers keep the same order.
    const ScriptStringIndex *cache = LockCache(s, charset);
    Heap_Lock(s);
    const char *bytes = TextOf(s);
    int32_t total = Script_StringLength(s);
    int32_t at = Script_StringCharOffset(cache, bytes, total, n, charset);
    *offset = at;
    *length = at < total ? Advance(bytes, total, at, 1, charset, nullptr) : 0;
    Heap_Unlock(s);
    UnlockCache(s, cache);
}

// Turns a byte offset into a character index and returns 1 if the offset is on a character
// boundary, else 0 with the index of the character it falls inside. With characters of 1, 2 and 1
// bytes, offset 3 gives index 2 and 1; offset 2 gives index 1 and 0.
int Script_StringCharIndex(ScriptString s, int32_t offset, CharsetId charset,
                           ScriptStringCursor *cursor, int32_t *index)
{
    int32_t total = Script_StringLength(s);
    if (offset < 0)
        offset = 0;
    if (offset > total)
        offset = total;
    int32_t chars = 0, position = 0;
    // Resumes from an earlier answer instead of byte 0. The furthest point is tried first as it
    // saves the most, but it serves only if it is not past the target. A cursor is valid for one
    // string and one charset only.
    if (cursor && cursor->furthest_offset <= offset && cursor->furthest_offset > 0) {
        chars = cursor->furthest_index;
        position = cursor->furthest_offset;
    } else if (cursor && cursor->byte_offset <= offset && cursor->byte_offset > 0) {
        chars = cursor->char_index;
        position = cursor->byte_offset;
    }
    const ScriptStringIndex *cache = LockCache(s, charset);
    Heap_Lock(s);
    const char *bytes = TextOf(s);
    if (cache && (int32_t)cache->char_count == total) {
        // Every character one byte: the index is the offset.
        chars = offset;
        position = offset;
    } else if (cache) {
        // Skip whole runs while the run's end does not pass the target.
        const uint8_t *run = reinterpret_cast<const uint8_t *>(cache + 1);
        int32_t runs = (int32_t)cache->char_count / SCRIPT_STRING_RUN;
        int32_t start = 0;
        for (int32_t r = 0; r < runs && start + run[r] <= offset; r++) {
            start += run[r];
            // A run end is taken only when it is ahead of the cursor's position, so the walk below
            // starts from the nearest known point.
            if (start > position) {
                position = start;
                chars = (r + 1) * SCRIPT_STRING_RUN;
            }
        }
    }
    int boundary = 1;
    while (position < offset) {
        int32_t step = Advance(bytes, total, position, 1, charset, nullptr);
        if (step <= 0)
            step = total - position;  // an undecodable end counts as one character
        // The target lies inside this character, so position stays at the character's start and
        // chars stays its index.
        if (position + step > offset) {
            boundary = 0;
            break;
        }
        position += step;
        chars++;
    }
    Heap_Unlock(s);
    UnlockCache(s, cache);
    *index = chars;
    // The stored position is where the walk stopped, not the offset asked for, so a cursor rests
    // on a character start even when the answer was 0.
    if (cursor) {
        cursor->char_index = chars;
        cursor->byte_offset = position;
        if (position >= cursor->furthest_offset) {
            cursor->furthest_index = chars;
            cursor->furthest_offset = position;
        }
    }
    return boundary;
}

// ---------------------------------------------------------------- substrings and searches

ScriptString Script_Substring(ScriptString s, int32_t start, int32_t end, CharsetId charset)
{
    // Raising start to 0 first also keeps end - start below from overflowing. An end past the text
    // needs no clamp because decoding stops at the last byte: start -2 and end 3 give the first
    // three characters.
    if (start < 0)
        start = 0;
    // An empty range yields a new empty string with its own reference; null is left to mean
    // failure.
    if (start >= end)
        return Script_NewString(nullptr, 0);
    const ScriptStringIndex *cache = LockCache(s, charset);
    Heap_Lock(s);
    const char *bytes = TextOf(s);
    int32_t total = Script_StringLength(s);
    int32_t from = Script_StringCharOffset(cache, bytes, total, start, charset);
    int32_t to = from < total ? from + Advance(bytes, total, from, end - start, charset, nullptr) : from;
    Heap_Unlock(s);
    UnlockCache(s, cache);
    // The new block may move s: copy from a fresh pointer while locked.
    Heap_Lock(s);
    ScriptString result = Script_NewString(TextOf(s) + from, to - from);
    Heap_Unlock(s);
    return result;
}

// Searches bytes with memmem, then accepts a hit only where a character starts. start and the
// result count characters. text ends at its first NUL and must keep its address, as building the
// cache can move unlocked heap blocks.
int32_t Script_StringIndexOf(ScriptString s, const char *text, int32_t start, CharsetId charset)
{
    if (start < 0)
        start = 0;
    int32_t count = Script_StringCharCount(s, charset);
    int32_t needle = (int32_t)strlen(text);
    // Empty text is found at start itself, or at the end if start is past it: with 5 characters,
    // start 9 gives 5.
    if (needle == 0)
        return start < count ? start : count;
    if (start >= count)
        return -1;
    int32_t from, first_length;
    Script_StringCharAt(s, start, charset, &from, &first_length);
    // Seeded with the known pair for start, so turning hits into indexes does not decode the text
    // before it again.
    ScriptStringCursor cursor = {start, from, start, from};
    int32_t total = Script_StringLength(s);
    for (int32_t at = from; at + needle <= total; at++) {
        // Fetched anew on each pass, because Script_StringCharIndex may build a cache and so move
        // the string.
        const char *bytes = Script_StringBytes(s);
        const void *hit = memmem(bytes + at, (size_t)(total - at), text, (size_t)needle);
        if (!hit)
            return -1;
        at = (int32_t)(static_cast<const char *>(hit) - bytes);
        int32_t index;
        // A hit that begins inside a character, such as on the second byte of a two-byte one, is
        // refused, and the search goes on one byte later.
        if (Script_StringCharIndex(s, at, charset, &cursor, &index))
            return index;
    }
    return -1;
}

// ---------------------------------------------------------------- property names

Atom Script_ValueToAtom(const ScriptValue *value)
{
    // Holds either a formatted number or "[object " plus a class name plus "]"; the name is cut at
    // SCRIPT_CLASS_NAME_MAX below so that it fits.
    char buffer[NUMBER_TEXT_BUFFER + SCRIPT_CLASS_NAME_MAX + 16];
    const char *text = buffer;
    // Stays -1 for the fixed texts, which are then measured with strlen at the end.
    int32_t length = -1;
    switch (value->type) {
    case SCRIPT_NAN: text = "NaN"; break;
    case SCRIPT_INFINITY: text = "Infinity"; break;
    case SCRIPT_NEG_INFINITY: text = "-Infinity"; break;
    // Negative zero loses its sign, so it names the same property as the integer 0.
    case SCRIPT_NEG_ZERO: text = "0"; break;
    case SCRIPT_INT: length = Str_FromInt(buffer, value->integer); break;
    case SCRIPT_DOUBLE: length = Script_FormatNumber(value->number, 10, buffer); break;
    case SCRIPT_UNDEFINED: text = "undefined"; break;
    case SCRIPT_NULL: text = "null"; break;
    case SCRIPT_BOOLEAN: text = value->integer ? "true" : "false"; break;
    case SCRIPT_STRING:
    case SCRIPT_STRING2: {
        ScriptString s = value->string;
        Heap_Lock(s);  // interning allocates: the bytes must stay put
        Atom atom = Atom_Intern(TextOf(s), Script_StringLength(s), 0);
        Heap_Unlock(s);
        return atom;
    }
    case SCRIPT_OBJECT: {
        const ScriptClass *cls = Script_ObjectClass(value->engine, value->index);
        const char *name = cls && cls->name ? cls->name(value->engine, value->index) : nullptr;
        size_t n = name ? strnlen(name, SCRIPT_CLASS_NAME_MAX) : 0;
        memcpy(buffer, "[object ", 8);
        memcpy(buffer + 8, name ? name : "", n);
        buffer[8 + n] = ']';
        // Eight bytes of "[object ", n of name and the closing bracket: "Array" gives 8 + 5 + 1 =
        // 14. No NUL is written, so the length must be passed on.
        length = (int32_t)(9 + n);
        break;
    }
    case SCRIPT_DOT_ID:
    case SCRIPT_LEFT_ID:
        // The value keeps its own reference, and the caller gets one more.
        Atom_AddRef(value->atom, 1);
        return value->atom;
    default: text = "[xxxxx]"; break;
    }
    return Atom_Intern(text, length >= 0 ? length : (int32_t)strlen(text), 0);
}

// ---------------------------------------------------------------- builders

void Script_BuildBegin(ScriptString s, ScriptStringBuilder *b)
{
    // Dropped before the size is read, so the cache link's bytes count as free room. The lock
    // taken next lasts until Script_BuildEnd, so each begin needs its end.
    DropCache(s);
    Heap_Lock(s);
    b->text = TextOf(s);
    b->size = Heap_HandleSize(s) - SCRIPT_STRING_TEXT;
    b->reserve = SCRIPT_STRING_GROWTH;
    b->insert = (int32_t)HeaderOf(s)->length;
    b->tail = 0;
}

int Script_ReserveString(ScriptString s, ScriptStringBuilder *b, int64_t n)
{
    if (n < 0)
        return 0;
    // n counts bytes, and the extra one is for the NUL that Script_BuildEnd writes. Insert 10,
    // tail 3 and n 5 need 19, so a size of 19 is enough and nothing moves.
    int64_t need = (int64_t)b->insert + b->tail + n + 1;
    if (need <= b->size)
        return 1;
    if (need - 1 > Script_StringLimit()) {
        Script_NoteSizeBound(SCRIPT_BOUND_STRING);
        return 0;
    }
    // Grows by at least the reserve so that small appends do not each resize: size 20, reserve 100
    // and need 25 ask for 120. The cap below cannot fall under need, which was just checked
    // against the limit.
    int64_t grown = b->size + b->reserve;
    int64_t size = grown > need ? grown : need;
    if (size > Script_StringLimit() + 1)
        size = Script_StringLimit() + 1;
    // The block must be unlocked to move. Pointers into the text taken before this call are stale
    // afterwards, so text and size are read again even when the resize is refused.
    Heap_Unlock(s);
    int ok = Heap_ResizeHandle(s, SCRIPT_STRING_TEXT + size);
    Heap_Lock(s);
    b->text = TextOf(s);
    b->size = Heap_HandleSize(s) - SCRIPT_STRING_TEXT;
    return ok;
}

int32_t Script_BuildEnd(ScriptString s, ScriptStringBuilder *b)
{
    // The header keeps the length from before the build until here, so Script_StringLength does
    // not see appended bytes earlier.
    int32_t length = b->insert + b->tail;
    b->text[length] = 0;
    HeaderOf(s)->length = (uint32_t)length;
    Heap_Unlock(s);
    // Shrinking never fails for want of memory; a refusal keeps the larger block.
    (void)Heap_ResizeHandle(s, (int64_t)SCRIPT_STRING_TEXT + length + 1);
    b->text = nullptr;
    return length;
}

// Inserts before the tail without checking room: the caller reserves n bytes first. With "abXY",
// insert 2 and tail 2, adding "c" shifts "XY" by one and gives "abcXY" with insert 3.
void Script_BuildAppendBytes(ScriptStringBuilder *b, const char *bytes, int32_t n)
{
    if (n <= 0)
        return;
    char *at = b->text + b->insert;
    if (b->tail)
        memmove(at + n, at, (size_t)b->tail);
    memcpy(at, bytes, (size_t)n);
    b->insert += n;
}

int Script_BuildAppendInt(ScriptString s, ScriptStringBuilder *b, int32_t n)
{
    char digits[16];
    int32_t length = Str_FromInt(digits, n);
    if (!Script_ReserveString(s, b, length))
        return 0;
    Script_BuildAppendBytes(b, digits, length);
    return 1;
}

int Script_BuildAppendChar(ScriptString s, ScriptStringBuilder *b, uint8_t byte)
{
    if (!Script_ReserveString(s, b, 1))
        return 0;
    // One raw byte, not one character: a multibyte character takes several calls.
    char c = (char)byte;
    Script_BuildAppendBytes(b, &c, 1);
    return 1;
}

int Script_BuildAppendText(ScriptString s, ScriptStringBuilder *b, const char *text)
{
    // text must not point into s itself, since the reserve can move that block before the copy.
    size_t length = strlen(text);
    if (!Script_ReserveString(s, b, (int64_t)length))
        return 0;
    Script_BuildAppendBytes(b, text, (int32_t)length);
    return 1;
}

int Script_BuildAppendAtom(ScriptString s, ScriptStringBuilder *b, Atom atom)
{
    int32_t length = Atom_Length(atom);
    if (!Script_ReserveString(s, b, length))
        return 0;
    Heap_Lock(atom);  // the atom's block may not move while it is copied
    Script_BuildAppendBytes(b, Atom_Text(atom), length);
    Heap_Unlock(atom);
    return 1;
}

int Script_BuildAppendString(ScriptString s, ScriptStringBuilder *b, ScriptString other)
{
    if (other == s) {
        // Appending a string to itself: the text before the insertion point.
        int32_t length = b->insert;
        if (!Script_ReserveString(s, b, length))
            return 0;
        // b->text is read after the reserve, which may have moved it. Source and target only touch
        // at the insertion point, so the copy does not overlap: "ab" becomes "abab".
        Script_BuildAppendBytes(b, b->text, length);
        return 1;
    }
    int32_t length = Script_StringLength(other);
    if (!Script_ReserveString(s, b, length))
        return 0;
    Heap_Lock(other);
    Script_BuildAppendBytes(b, TextOf(other), length);
    Heap_Unlock(other);
    return 1;
}

int Script_BuildAppendHex(ScriptString s, ScriptStringBuilder *b, uint8_t byte)
{
    static const char hex[] = "0123456789ABCDEF";
    if (!Script_ReserveString(s, b, 2))
        return 0;
    // High half first and always two digits: 10 gives "0A".
    char pair[2] = {hex[byte >> 4], hex[byte & 15]};
    Script_BuildAppendBytes(b, pair, 2);
    return 1;
}

// Appends what a text function (Script_ValueText, Script_CodeText) writes.
// Its measure is an upper bound (doubles): open that much room before the
// tail, write, then close what was not used.
static int AppendMeasured(ScriptString s, ScriptStringBuilder *b, const ScriptValue *value,
                          int32_t (*text)(char *, const ScriptValue *))
{
    // Called with a null buffer the function only measures. If it asks for 24 bytes and then
    // writes 3, the tail is moved up by 24 and back to 3 past the old insertion point.
    int32_t room = text(nullptr, value);
    if (!Script_ReserveString(s, b, room))
        return 0;
    char *at = b->text + b->insert;
    if (b->tail)
        memmove(at + room, at, (size_t)b->tail);
    int32_t written = text(at, value);
    if (b->tail && written < room)
        memmove(at + written, at + room, (size_t)b->tail);
    b->insert += written;
    return 1;
}

int Script_BuildAppendValue(ScriptString s, ScriptStringBuilder *b, const ScriptValue *value)
{
    // Strings skip the measuring and are copied by their counted length, which also covers a value
    // that is the string being built.
    if (value->type == SCRIPT_STRING || value->type == SCRIPT_STRING2)
        return Script_BuildAppendString(s, b, value->string);
    return AppendMeasured(s, b, value, Script_ValueText);
}

int Script_BuildAppendToken(ScriptString s, ScriptStringBuilder *b, const ScriptValue *value)
{
    // A string token adds its bare bytes, without quotes, just as Script_BuildAppendValue does.
    if (value->type == SCRIPT_STRING || value->type == SCRIPT_STRING2)
        return Script_BuildAppendString(s, b, value->string);
    return AppendMeasured(s, b, value, Script_CodeText);
}

// Returns a new string with one reference and leaves the counts of a and b alone; they may be the
// same string. The sum is 64-bit so that two long strings cannot overflow it.
ScriptString Script_ConcatStrings(ScriptString a, ScriptString b)
{
    int64_t sum = (int64_t)Script_StringLength(a) + Script_StringLength(b);
    if (sum > Script_StringLimit()) {
        Script_NoteSizeBound(SCRIPT_BOUND_STRING);
        return nullptr;
    }
    ScriptString s = Script_NewString(nullptr, (int32_t)sum);
    if (!s)
        return nullptr;
    int32_t first = Script_StringLength(a);
    // Both sources are read only after the allocation, which could have moved them.
    // Script_NewString has already put the NUL at the end.
    memcpy(TextOf(s), Script_StringBytes(a), (size_t)first);
    memcpy(TextOf(s) + first, Script_StringBytes(b), (size_t)Script_StringLength(b));
    return s;
}
