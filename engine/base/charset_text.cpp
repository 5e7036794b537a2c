// charset_text.cpp: charset-aware appends, strings and TextCursor scans.
//
// A "byte text" is one whose charset is -1 or Western (family 0): one byte
// is one character, so the byte scanners of text_scan.h serve it. A "byte
// pattern" is one in such a charset or made only of printable ASCII. A
// byte text searched for a byte pattern never decodes; everything else is
// walked character by character with the text's decoder, the pattern first
// converted into the text's charset (Scan_PatternToCharset). Characters are
// compared with Charset_CompareChars, strings with Charset_CompareTexts.
// A pattern that cannot be decoded or represented, or a text in a stateful
// charset, ends the scan as not found at the end of the text.
#include "charset_text.h"

#include <cstring>

#include "charset_compare.h"
#include "handle_heap.h"
#include "text_scan.h"

// ---------------------------------------------------------------- appending

enum : int32_t {
    APPEND_PIECE_BYTES = 102400,   // most bytes the string reserves beyond its text
};

// The sink of StrBuf_AppendConverted: the string grows by what the
// converter guesses the rest takes, at most APPEND_PIECE_BYTES at a time.
// When it cannot grow, the text converted so far (whole characters) stays.
struct StrBufSink {
    HandleString string;
    StrBuf *buffer;
    int32_t start;  // the buffer's length before the conversion
    int failed;     // the string could not grow
};

static char *reserve_in_string(void *owner, int32_t written, int32_t need, int32_t wanted, int32_t *room) {
    StrBufSink *sink = (StrBufSink *)owner;
    StrBuf *buffer = sink->buffer;
    buffer->length = sink->start + written;
    int32_t ask = wanted < APPEND_PIECE_BYTES ? wanted : need > APPEND_PIECE_BYTES ? need : APPEND_PIECE_BYTES;
    if (!StrBuf_Reserve(sink->string, buffer, ask)) {
        sink->failed = 1;
        return nullptr;
    }
    // The block holds the text, the room and the NUL.
    int64_t free_bytes = Heap_HandleSize(sink->string) - buffer->length - 1;
    *room = free_bytes > INT32_MAX ? INT32_MAX : (int32_t)free_bytes;
    return buffer->data + buffer->length;
}

int StrBuf_AppendConverted(HandleString string, StrBuf *buffer, const char *bytes, int32_t length,
                           CharsetId target, CharsetId source, int32_t *added) {
    int32_t start = buffer->length;
    StrBufSink owner = {string, buffer, start, 0};
    CharsetSink sink = {reserve_in_string, &owner};
    // A decoder state makes a stateful source (ISO-2022-JP) convert in
    // parts like any other.
    CharsetDecoderState state = {};
    CharsetRange range = {bytes, length > 0 ? length : 0, &state};
    int32_t written = Charset_ConvertInto(&sink, &range, target, source);
    if (written < 0) {
        if (!owner.failed) buffer->length = start;
        return 0;
    }
    buffer->length = start + written;
    if (added) *added = written;
    return 1;
}

HandleString HStr_FromCharset(const char *bytes, int32_t length, CharsetId source, CharsetId *id) {
    HandleString string = HStr_Create(nullptr, length > 0 ? length : 0);
    if (!string) return 0;
    int32_t family = Charset_FamilyOf(source);
    CharsetId target = family >= 0 && family < CHARSET_FAMILY_COUNT ? InternalCharsetTable[family]
                                                                    : CHARSET_NONE;
    StrBuf buffer;
    StrBuf_Begin(string, &buffer);
    int ok = StrBuf_AppendConverted(string, &buffer, bytes, length, target, source, nullptr);
    StrBuf_End(string, &buffer);
    if (!ok) {
        Heap_FreeHandleAndBlock(string);
        return 0;
    }
    if (id) *id = target;
    return string;
}

// ---------------------------------------------------------------- helpers

static int token_mode(int32_t flags) {
    if (flags & SCANCS_MODE1) return SCAN_CONSUME;
    if (flags & SCANCS_MODE2) return SCAN_INCLUDE;
    return SCAN_STOP;
}

static int is_byte_text(CharsetId id) {
    return id == CHARSET_NONE || Charset_FamilyOf(id) == FAMILY_WESTERN;
}

static int is_byte_pattern(const char *bytes, int32_t length, CharsetId id) {
    if (is_byte_text(id)) return 1;
    CharsetText text = CharsetText_Make(bytes, length, id);
    return CharsetText_IsPrintableAscii(&text);
}

static int is_stateful(CharsetId id) {
    return (Charset_Descriptor(id)->flags & CHARSET_STATEFUL) != 0;
}

void Scan_ToEndCharset(TextCursor *cursor, CharsetId text_id, int mode, int32_t *count) {
    TextCursor_SetToken(cursor, cursor->position + cursor->remaining, 0, 0, 0, mode);
    if (count) *count = Charset_CountChars(cursor->token, cursor->token_length, text_id);
}

// ---------------------------------------------------------------- one character

// The byte path: the first byte equal to b (or equal after ASCII folding).
static int until_byte(TextCursor *cursor, uint8_t b, int no_case, int mode) {
    if (!no_case) return Scan_UntilByte(cursor, b, mode);
    uint8_t folded = LowerCaseTable[b];
    const uint8_t *p = (const uint8_t *)cursor->position;
    for (int32_t i = 0; i < cursor->remaining; i++)
        if (LowerCaseTable[p[i]] == folded)
            return TextCursor_SetToken(cursor, cursor->position + i, cursor->remaining - i, 1, 1, mode);
    return TextCursor_SetToken(cursor, cursor->position + cursor->remaining, 0, 0, 1, mode);
}

int Scan_UntilChar(TextCursor *cursor, CharsetId text_id, const char *ch, int32_t ch_length,
                   CharsetId ch_id, int32_t *count, int32_t flags) {
    int mode = token_mode(flags);
    DecodedChar wanted;
    if (is_stateful(text_id) || Charset_DecodeChar(&wanted, ch, ch_length, ch_id) == 0 ||
        wanted.length < 0 || !Charset_RecodeChar(&wanted, text_id)) {
        Scan_ToEndCharset(cursor, text_id, mode, count);
        return 0;
    }
    int no_case = (flags & SCANCS_NO_CASE) != 0;
    if (is_byte_text(text_id) &&
        (ch_id == CHARSET_NONE || Charset_FamilyOf(ch_id) == FAMILY_WESTERN || wanted.cls == CHARCLASS_ASCII)) {
        // The character as one byte of the text's charset.
        uint8_t b = wanted.length == 1 ? wanted.bytes[0] : (uint8_t)ch[0];
        int found = until_byte(cursor, b, no_case, mode);
        if (count) *count = cursor->token_length;
        return found;
    }
    const char *p = cursor->position;
    int32_t r = cursor->remaining, n = 0, match = 0;
    int found = 0;
    const CharsetCodec *codec = Charset_Codec(text_id);
    CharsetDecoderState state = {};
    while (r > 0) {
        DecodedChar c;
        int32_t len = codec->decode((const uint8_t *)p, r, &c, &state, text_id);
        if (len == 0) {
            if (flags & SCANCS_TAKE_INCOMPLETE) {
                p += r;
                r = 0;
            }
            break;
        }
        if (len > 0 && Charset_CompareChars(&c, &wanted, no_case ? COMPARE_NO_CASE : 0) == 0) {
            found = 1;
            match = len;
            break;
        }
        if (len < 0) len = -len;
        p += len;
        r -= len;
        n++;
    }
    TextCursor_SetToken(cursor, p, r, found, match, mode);
    if (found && mode == SCAN_INCLUDE) n++;
    if (count) *count = n;
    return found;
}

// ---------------------------------------------------------------- patterns and strings

int Scan_PatternToCharset(ScanPattern *view, const char *bytes, int32_t length, CharsetId text_id,
                          CharsetId pattern_id, void **block) {
    *block = nullptr;
    view->bytes = bytes;
    view->length = length;
    if (pattern_id == text_id) return 1;
    CharsetText pattern = CharsetText_Make(bytes, length, pattern_id);
    if (!(Charset_Descriptor(text_id)->flags & CHARSET_NOT_ASCII) &&
        (pattern_id == CHARSET_US_ASCII || CharsetText_IsPrintableAscii(&pattern)))
        return 1;
    view->bytes = nullptr;
    view->length = 0;
    CharsetRange range = {bytes, length};
    int32_t need = Charset_Convert(nullptr, &range, text_id, pattern_id);
    if (need < 0) return 0;
    if (need < 1) return 1;
    *block = Heap_Alloc(need);
    if (!*block) return 0;
    range = {bytes, length};
    int32_t written = Charset_Convert((char *)*block, &range, text_id, pattern_id);
    if (written < 0) return 0;
    if (written >= 1) {
        view->bytes = (const char *)*block;
        view->length = written;
    }
    return 1;
}

int Scan_FindStringCharset(TextCursor *cursor, CharsetId text_id, const char *string, int32_t length,
                           CharsetId string_id, int32_t *index, int32_t flags) {
    int mode = token_mode(flags);
    int no_case = (flags & SCANCS_NO_CASE) != 0;
    if (is_byte_text(text_id) && is_byte_pattern(string, length, string_id)) {
        int found = no_case ? Scan_UntilStringNoCase(cursor, string, mode)
                            : Scan_UntilString(cursor, string, mode);
        if (index) *index = Charset_CountChars(cursor->token, cursor->token_length, text_id);
        return found;
    }
    ScanPattern view;
    void *block = nullptr;
    DecodedChar first;
    if (!Scan_PatternToCharset(&view, string, length, text_id, string_id, &block) || view.length < 1 ||
        Charset_DecodeChar(&first, view.bytes, view.length, text_id) == 0 || first.length < 0) {
        if (block) Heap_Free(block);
        Scan_ToEndCharset(cursor, text_id, mode, index);
        return 0;
    }
    const char *p = cursor->position;
    int32_t r = cursor->remaining, count = 0;
    int found = 0;
    int32_t char_flags = (flags & ~(SCANCS_MODE1 | SCANCS_MODE2 | SCANCS_MODE3)) | SCANCS_MODE3;
    while (r > 0) {
        TextCursor sub = {p, r, p, 0};
        int32_t passed = 0;
        int hit = Scan_UntilChar(&sub, text_id, view.bytes, first.length, text_id, &passed, char_flags);
        count += passed;
        p = sub.position;
        r = sub.remaining;
        if (!hit) break;
        int32_t compared = 0;
        if (Charset_CompareTexts(p, r, text_id, view.bytes, view.length, text_id, &compared,
                                 COMPARE_PREFIX | (no_case ? COMPARE_NO_CASE : 0)) == 0) {
            found = 1;
            if (mode == SCAN_INCLUDE) count += compared;
            break;
        }
        // Step over the text's character (its length may differ from the
        // pattern's first character's when compared without case).
        int32_t step = Charset_CharLength(p, r, text_id);
        if (step < 1 || step > r) step = first.length < r ? first.length : r;
        count += 1;
        p += step;
        r -= step;
    }
    TextCursor_SetToken(cursor, p, r, found, view.length, mode);
    if (block) Heap_Free(block);
    if (index) *index = count;
    return found;
}

int32_t Scan_IndexOfString(TextCursor *cursor, const char *string, CharsetId id) {
    if (!string[0]) {
        cursor->token = cursor->position;
        cursor->token_length = 0;
        return 0;
    }
    int32_t index = 0;
    int found = Scan_FindStringCharset(cursor, id, string, Str_Length(string), id, &index, SCANCS_MODE1);
    return found ? index : -1;
}

// ---------------------------------------------------------------- sets

// Walks the text: with SCANCS_STOP_AT_MEMBER a member stops the walk, a
// non-member goes to the callback (non-zero stops); without it a
// non-member stops the walk, a member goes to the callback (0 stops).
int Scan_UntilStringCharset(TextCursor *cursor, CharsetId text_id, const char *set, int32_t length,
                            CharsetId set_id, ScanCharCallback callback, int32_t flags) {
    int mode = token_mode(flags);
    int at_member = (flags & SCANCS_STOP_AT_MEMBER) != 0;
    if (is_byte_text(text_id) && is_byte_pattern(set, length, set_id))
        return at_member ? Scan_UntilAnyOf(cursor, set, mode) : Scan_WhileAnyOf(cursor, set, mode);
    ScanPattern view;
    void *block = nullptr;
    if (is_stateful(text_id) || !Scan_PatternToCharset(&view, set, length, text_id, set_id, &block) ||
        view.length < 1) {
        if (block) Heap_Free(block);
        Scan_ToEndCharset(cursor, text_id, mode, nullptr);
        return 0;
    }
    const char *p = cursor->position;
    int32_t r = cursor->remaining, last = 0;
    int found = 0;
    const CharsetCodec *codec = Charset_Codec(text_id);
    CharsetDecoderState state = {};
    while (r > 0) {
        DecodedChar c;
        int32_t len = codec->decode((const uint8_t *)p, r, &c, &state, text_id);
        if (len == 0) {
            if (flags & SCANCS_TAKE_INCOMPLETE) {
                p += r;
                r = 0;
            }
            break;
        }
        if (len > 0) {
            last = len;
            TextCursor members = {view.bytes, view.length, view.bytes, 0};
            int member = Scan_UntilChar(&members, text_id, (const char *)c.bytes, len, text_id, nullptr,
                                        SCANCS_MODE1);
            if (at_member ? member || (callback && callback(&c) != 0)
                          : !member || (callback && callback(&c) == 0)) {
                found = 1;
                break;
            }
        }
        if (len < 0) len = -len;
        p += len;
        r -= len;
    }
    TextCursor_SetToken(cursor, p, r, found, last, mode);
    if (block) Heap_Free(block);
    return found;
}

// ---------------------------------------------------------------- cursor steps

int32_t Scan_NextChars(TextCursor *cursor, int32_t n, CharsetId id) {
    CharsetText text = CharsetText_Make(cursor->position, cursor->remaining, id);
    int32_t bytes = Charset_CharOffset(&text, n, nullptr, nullptr);
    cursor->token = cursor->position;
    cursor->token_length = bytes;
    cursor->position += bytes;
    cursor->remaining -= bytes;
    return bytes;
}

int Scan_ParseEquals(TextCursor *cursor) {
    const char *start = cursor->position, *p = start;
    int32_t r = cursor->remaining;
    Str_SkipSpace(&p, &r);
    int found = r > 0 && *p == '=';
    if (found) {
        p++;
        r--;
        Str_SkipSpace(&p, &r);
    }
    cursor->token = start;
    cursor->token_length = (int32_t)(p - start);
    cursor->position = p;
    cursor->remaining = r;
    return found;
}
