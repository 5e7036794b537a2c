// find_matcher.h: the text matcher behind find in page. A pattern is cut
// into characters of the document charset and given a Knuth-Morris-Pratt
// failure table; the matcher is then fed the page's text records one after
// another and keeps its state across them, so a match may run across
// inline elements; a block boundary (FindMatcher_Boundary) resets it.
//
// Usage:
//   FindPattern p; if (!FindPattern_Prepare(&p, text, n, charset, flags)) fail;
//   FindMatcher m; FindMatcher_Begin(&m, &p, skip_first);
//   for each text record r (in document order):  FindMatcher_Feed(&m, r, bytes, from, to, &hit) -> 1 found
//   at each non-inline element:                  FindMatcher_Boundary(&m, &hit)              -> 1 found
//   at the end of the range:                     FindMatcher_Boundary(&m, &hit)
//   FindMatcher_End(&m); FindPattern_Free(&p);
#pragma once

#include <cstdint>

#include "engine/base/charset.h"

// Search flags of Find_TextInPage.
enum : uint32_t {
    FIND_BACKWARD = 0x1,
    FIND_IGNORE_CASE = 0x2,
    FIND_WHOLE_WORDS = 0x4,
    FIND_WRAP = 0x8,
    FIND_FROM_PAGE_START = 0x10,
    FIND_FROM_PAGE_END = 0x20,
};

// Pattern flags.
enum : uint32_t {
    FIND_PATTERN_TABLE = 0x1,       // the failure table exists
    FIND_PATTERN_WORD_START = 0x2,  // the pattern begins with a word character
    FIND_PATTERN_WORD_END = 0x4,    // it ends with one
};

// The longest pattern searched for, in bytes (the failure table and the
// matcher's character starts are sized from it).
constexpr int32_t FIND_PATTERN_MAX_BYTES = 4096;

// One pattern, made per search and freed at its end.
struct FindPattern {
    uint32_t flags;        // FIND_PATTERN_*
    uint32_t search_flags; // FIND_*
    CharsetId charset;     // of the pattern and of the text
    const char *bytes;     // the pattern (borrowed: lives as long as this record)
    int32_t length;        // bytes, 1..FIND_PATTERN_MAX_BYTES
    int32_t char_count;    // characters
    int32_t *char_start;   // byte offset of each character, char_count + 1 entries (the last is length)
    int32_t *failure;      // failure[k]: characters of the longest proper border of the first k, char_count + 1 entries
};

// Where a matched character began: a text record and a byte offset in the
// document text.
struct FindPlace {
    const void *node;
    int32_t offset;
};

struct FindHit {
    FindPlace start;  // the first matched character
    FindPlace end;    // just after the last one
};

// Matcher bits.
enum : uint32_t {
    FIND_MATCH_SKIP_FIRST = 0x1,   // consume the first character without matching it
    FIND_MATCH_AFTER_WORD = 0x2,   // the previous character was a word character
    FIND_MATCH_WAIT_WORD = 0x4,    // a whole-word match waits for the next character
    FIND_MATCH_AFTER_SPACE = 0x8,  // the previous character was white space
};

struct FindMatcher {
    const FindPattern *pattern;
    uint32_t bits;        // FIND_MATCH_*
    int32_t matched;      // characters of the pattern matched so far
    int32_t head;         // ring index of the first matched character in starts
    FindPlace *starts;    // ring of char_count entries: where each matched character began
    uint8_t *after_word;  // ring: whether the character before it was a word character
    FindPlace end;        // after the last matched character
};

// A word character: a single byte that is an ASCII letter or digit.
bool Find_IsWordByte(uint8_t byte);
// Bytes of the character at bytes[0] (at most available), 0 when none.
int32_t Find_CharLength(const char *bytes, int32_t available, CharsetId charset);

// 1 made, 0 empty, too long or out of memory (nothing to free then).
int FindPattern_Prepare(FindPattern *pattern, const char *text, int32_t length, CharsetId charset,
                        uint32_t search_flags);
void FindPattern_Free(FindPattern *pattern);

// 1 ready, 0 out of memory.
int FindMatcher_Begin(FindMatcher *matcher, const FindPattern *pattern, bool skip_first);
void FindMatcher_End(FindMatcher *matcher);
// Feeds text[from, to) of one text record (offsets into the document text
// at text). 1 and *hit when a match ended in it; the next call goes on after
// the match's end with *from_out.
int FindMatcher_Feed(FindMatcher *matcher, const void *node, const char *text, int32_t from, int32_t to,
                     FindHit *hit, int32_t *from_out);
// A non-inline element or the end of the range: 1 and *hit when a
// whole-word match waited for it; the matcher is reset either way.
int FindMatcher_Boundary(FindMatcher *matcher, FindHit *hit);
