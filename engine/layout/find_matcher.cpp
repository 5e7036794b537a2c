// find_matcher.cpp: cutting a find pattern into characters, its failure
// table, and the matcher fed text record by text record.
//
// The matcher keeps, for every character of the pattern matched so far,
// where that character began in the page (a ring of char_count places).
// When a mismatch falls back to a border of k characters, the ring's head
// moves past the characters given up, so the match that completes later
// starts at the first of the k characters kept, even when they lie in an
// earlier text record.
#include "engine/layout/find_matcher.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/charset_compare.h"
#include "engine/base/strings.h"

bool Find_IsWordByte(uint8_t byte) { return Char_Is(byte, CC_ALNUM); }

int32_t Find_CharLength(const char *bytes, int32_t available, CharsetId charset)
{
    if (available < 1)
        return 0;
    const CharsetDescriptor *desc = Charset_Descriptor(charset);
    auto b = (uint8_t)bytes[0];
    if (b < 0x80 && !(desc->flags & CHARSET_NOT_ASCII))
        return 1;
    if (desc->lead_class && available >= 2 && (ByteClassTable[b] & desc->lead_class) &&
        (ByteClassTable[(uint8_t)bytes[1]] & desc->trail_class))
        return 2;
    int32_t n = Charset_CharLength(bytes, available, charset);
    if (n < 0)
        n = -n;
    return n > available ? available : n;
}

namespace {

// One character of the text, one byte when it cannot be measured (a
// malformed or cut character never stops the search).
int32_t text_char_length(const char *bytes, int32_t available, CharsetId charset)
{
    int32_t n = Find_CharLength(bytes, available, charset);
    return n < 1 ? 1 : n;
}

bool chars_equal(const char *a, int32_t a_length, const char *b, int32_t b_length, CharsetId charset,
                 bool ignore_case)
{
    if (a_length == b_length && memcmp(a, b, (size_t)a_length) == 0)
        return true;
    if (a_length == 1 && b_length == 1 && (uint8_t)a[0] < 0x80 && (uint8_t)b[0] < 0x80)
        return ignore_case && Char_Lower((uint8_t)a[0]) == Char_Lower((uint8_t)b[0]);
    // As Unicode characters (the text compare would take single-byte
    // charsets byte by byte and fold only ASCII).
    DecodedChar da, db;
    if (Charset_DecodeChar(&da, a, a_length, charset) != a_length ||
        Charset_DecodeChar(&db, b, b_length, charset) != b_length)
        return false;
    int32_t flags = COMPARE_UCS2 | (ignore_case ? COMPARE_NO_CASE : 0);
    return Charset_CompareChars(&da, &db, flags) == 0;
}

bool pattern_char_equal(const FindPattern *p, int32_t k, const char *c, int32_t n)
{
    const char *pc = p->bytes + p->char_start[k];
    int32_t pn = p->char_start[k + 1] - p->char_start[k];
    return chars_equal(c, n, pc, pn, p->charset, (p->search_flags & FIND_IGNORE_CASE) != 0);
}

void build_failure_table(FindPattern *p)
{
    int32_t *f = p->failure;
    f[0] = 0;
    if (p->char_count > 0)
        f[1] = 0;
    int32_t k = 0;
    for (int32_t i = 1; i < p->char_count; i++) {
        const char *c = p->bytes + p->char_start[i];
        int32_t n = p->char_start[i + 1] - p->char_start[i];
        while (k > 0 && !pattern_char_equal(p, k, c, n))
            k = f[k];
        if (pattern_char_equal(p, k, c, n))
            k++;
        f[i + 1] = k;
    }
    p->flags |= FIND_PATTERN_TABLE;
}

} // namespace

int FindPattern_Prepare(FindPattern *pattern, const char *text, int32_t length, CharsetId charset,
                        uint32_t search_flags)
{
    memset(pattern, 0, sizeof *pattern);
    if (!text || length < 1 || length > FIND_PATTERN_MAX_BYTES)
        return 0;
    pattern->search_flags = search_flags;
    pattern->charset = charset;
    pattern->bytes = text;
    pattern->length = length;
    // At most one character a byte: both tables are sized from the length.
    pattern->char_start = (int32_t *)Heap_Alloc(sizeof(int32_t) * ((size_t)length + 1));
    pattern->failure = (int32_t *)Heap_Alloc(sizeof(int32_t) * ((size_t)length + 1));
    if (!pattern->char_start || !pattern->failure) {
        FindPattern_Free(pattern);
        return 0;
    }
    int32_t count = 0;
    for (int32_t at = 0; at < length;) {
        pattern->char_start[count++] = at;
        at += text_char_length(text + at, length - at, charset);
    }
    pattern->char_start[count] = length;
    pattern->char_count = count;
    if (search_flags & FIND_WHOLE_WORDS) {
        int32_t last = pattern->char_start[count - 1];
        if (pattern->char_start[1] == 1 && Find_IsWordByte((uint8_t)text[0]))
            pattern->flags |= FIND_PATTERN_WORD_START;
        if (length - last == 1 && Find_IsWordByte((uint8_t)text[last]))
            pattern->flags |= FIND_PATTERN_WORD_END;
    }
    build_failure_table(pattern);
    return 1;
}

void FindPattern_Free(FindPattern *pattern)
{
    Heap_Free(pattern->char_start);
    Heap_Free(pattern->failure);
    pattern->char_start = nullptr;
    pattern->failure = nullptr;
    pattern->flags = 0;
}

int FindMatcher_Begin(FindMatcher *matcher, const FindPattern *pattern, bool skip_first)
{
    memset(matcher, 0, sizeof *matcher);
    matcher->pattern = pattern;
    matcher->bits = skip_first ? FIND_MATCH_SKIP_FIRST : 0;
    size_t cap = (size_t)pattern->char_count;
    matcher->starts = (FindPlace *)Heap_Alloc(sizeof(FindPlace) * cap);
    matcher->after_word = (uint8_t *)Heap_Alloc(cap);
    if (!matcher->starts || !matcher->after_word) {
        FindMatcher_End(matcher);
        return 0;
    }
    return 1;
}

void FindMatcher_End(FindMatcher *matcher)
{
    Heap_Free(matcher->starts);
    Heap_Free(matcher->after_word);
    matcher->starts = nullptr;
    matcher->after_word = nullptr;
}

namespace {

// White space as the line breaker collapses it.
bool is_white(char c) { return Char_Is((uint8_t)c, CC_SPACE_OR_CONTROL); }

bool whole_words(const FindMatcher *m) { return (m->pattern->search_flags & FIND_WHOLE_WORDS) != 0; }

int32_t ring(const FindMatcher *m, int32_t i) { return (m->head + i) % m->pattern->char_count; }

// Falls back to the longest border of what is matched. With whole words a
// border whose first character follows a word character cannot start a
// match either, so the fall back goes on past it.
void fall_back(FindMatcher *m)
{
    bool need_word_start = whole_words(m) && (m->pattern->flags & FIND_PATTERN_WORD_START);
    do {
        int32_t kept = m->pattern->failure[m->matched];
        m->head = ring(m, m->matched - kept);
        m->matched = kept;
    } while (m->matched > 0 && need_word_start && m->after_word[m->head]);
}

void reset(FindMatcher *m)
{
    m->matched = 0;
    m->head = 0;
    m->bits &= ~FIND_MATCH_WAIT_WORD;
}

void take_hit(FindMatcher *m, FindHit *hit)
{
    hit->start = m->starts[m->head];
    hit->end = m->end;
    reset(m);
}

bool waits_for_word_end(const FindMatcher *m)
{
    return whole_words(m) && (m->pattern->flags & FIND_PATTERN_WORD_END);
}

// Compares one text character with the pattern, falling back as needed:
// true when it extended the match.
bool match_char(FindMatcher *m, const void *node, const char *text, int32_t pos, int32_t n,
                const char *as = nullptr)
{
    bool need_word_start = whole_words(m) && (m->pattern->flags & FIND_PATTERN_WORD_START);
    bool after_word = (m->bits & FIND_MATCH_AFTER_WORD) != 0;
    for (;;) {
        if (m->matched == 0 && need_word_start && after_word)
            return false;
        if (pattern_char_equal(m->pattern, m->matched, as ? as : text + pos, n)) {
            int32_t slot = ring(m, m->matched);
            m->starts[slot] = FindPlace{node, pos};
            m->after_word[slot] = after_word ? 1 : 0;
            m->matched++;
            m->end = FindPlace{node, pos + n};
            return true;
        }
        if (m->matched == 0)
            return false;
        fall_back(m);
    }
}

} // namespace

int FindMatcher_Feed(FindMatcher *m, const void *node, const char *text, int32_t from, int32_t to, FindHit *hit,
                     int32_t *from_out)
{
    CharsetId charset = m->pattern->charset;
    int32_t pos = from;
    if ((m->bits & FIND_MATCH_SKIP_FIRST) && pos < to) {
        int32_t n = text_char_length(text + pos, to - pos, charset);
        if (n == 1 && Find_IsWordByte((uint8_t)text[pos]))
            m->bits |= FIND_MATCH_AFTER_WORD;
        else
            m->bits &= ~FIND_MATCH_AFTER_WORD;
        if (n == 1 && is_white(text[pos]))
            m->bits |= FIND_MATCH_AFTER_SPACE;
        else
            m->bits &= ~FIND_MATCH_AFTER_SPACE;
        pos += n;
        m->bits &= ~FIND_MATCH_SKIP_FIRST;
    }
    while (pos < to) {
        int32_t n = text_char_length(text + pos, to - pos, charset);
        if (m->bits & FIND_MATCH_WAIT_WORD) {
            // The whole pattern is matched and ends with a word character:
            // this character decides.
            m->bits &= ~FIND_MATCH_WAIT_WORD;
            if (!(n == 1 && Find_IsWordByte((uint8_t)text[pos]))) {
                take_hit(m, hit);
                *from_out = pos;
                return 1;
            }
            fall_back(m);
        }
        // The page keeps its text as written: a run of white space reads
        // as the one space it shows as, unless the pattern has more there;
        // no match begins inside a run.
        bool space = n == 1 && is_white(text[pos]);
        if (space && (m->bits & FIND_MATCH_AFTER_SPACE) &&
            !(m->matched > 0 && m->matched < m->pattern->char_count &&
              pattern_char_equal(m->pattern, m->matched, " ", 1))) {
            pos += n;
            continue;
        }
        if (space)
            m->bits |= FIND_MATCH_AFTER_SPACE;
        else
            m->bits &= ~FIND_MATCH_AFTER_SPACE;
        bool extended = space ? match_char(m, node, text, pos, n, " ") : match_char(m, node, text, pos, n);
        if (n == 1 && Find_IsWordByte((uint8_t)text[pos]))
            m->bits |= FIND_MATCH_AFTER_WORD;
        else
            m->bits &= ~FIND_MATCH_AFTER_WORD;
        pos += n;
        if (extended && m->matched == m->pattern->char_count) {
            if (!waits_for_word_end(m)) {
                take_hit(m, hit);
                *from_out = pos;
                return 1;
            }
            m->bits |= FIND_MATCH_WAIT_WORD;
        }
    }
    *from_out = to;
    return 0;
}

int FindMatcher_Boundary(FindMatcher *m, FindHit *hit)
{
    int found = 0;
    if (m->bits & FIND_MATCH_WAIT_WORD) {
        take_hit(m, hit);
        found = 1;
    }
    reset(m);
    m->bits &= ~(FIND_MATCH_AFTER_WORD | FIND_MATCH_AFTER_SPACE);
    return found;
}
