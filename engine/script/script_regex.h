// script_regex.h: the regular-expression engine: pattern syntax, the
// compiled node tree in the engine's node store, the backtracking matcher
// and the search loop.
//
// Patterns and texts are byte strings in one charset; offsets here are byte
// offsets. A character's code is the big-endian number of its bytes (in
// UTF-8 é is 0xC3A9); the end of the text reads as -1. Nothing is
// converted to Unicode.
//
// A compiled expression is a tree in an IdTree: a root node (flags, group
// count, reference count) over the top alternation or sequence. Matching
// runs on an explicit stack of fixed-size entries in 4096-byte pages, never
// on the processor stack: each entry is four words plus two per capture
// group, so an expression with more than RX_MAX_GROUPS groups compiles but
// every match on it reports out of memory.
//
// Each search (or each series of anchored attempts sharing a step count)
// may take at most the store's step_limit matcher steps (a node entered, a
// link followed, an entry popped); past it the match ends with
// RX_TOO_COMPLEX, so that heavy backtracking such as (a+)+$ against a long
// run of a's cannot hold the engine's thread.
//
// Usage:
//     int32_t left, status;
//     int32_t root = RegExp_Compile(store, "a(b)c", 5, charset, -1, nullptr, &left, &status);
//     RegExp_SetFlags(store, root, REGEXP_GLOBAL);
//     RegExpMatchResult r;  RegExp_NewResult(&r, store, root);
//     int32_t offset = 0;
//     int32_t start = RegExp_Search(store, root, text, length, &offset, charset, &r);
//     ... r.slots[1] is group 1 ...
//     RegExp_FreeResult(&r);  RegExp_Release(store, root);
//
// Engine thread only. The text must not move while a search runs (callers
// lock the string's block).
#pragma once

#include <cstdint>

#include "engine/base/id_tree.h"

// Flags stored in the root.
enum : int32_t {
    REGEXP_MULTILINE = 1,
    REGEXP_IGNORE_CASE = 2,
    REGEXP_GLOBAL = 4,
};

// Bounds.
enum : int32_t {
    RX_MAX_COUNT = 2147483647,   // largest quantifier count; also "no upper limit"
    RX_PAGE_BYTES = 4096,        // one backtrack stack page
    RX_ENTRY_HEAD_WORDS = 4,     // words of a stack entry before the capture slots
    // Most capture groups whose saved slots fit one stack page.
    RX_MAX_GROUPS = (RX_PAGE_BYTES / 4 - RX_ENTRY_HEAD_WORDS) / 2,
    RX_MAX_ITERATIONS = 0x3fffffff,  // quantifier iterations one entry can count
};

// Answers of the matcher.
enum : int32_t {
    RX_NO_MATCH = -5,
    RX_OUT_OF_MEMORY = -6,
    RX_TOO_COMPLEX = -7,         // the search took more steps than the store's step_limit
};

// The matcher steps one search may take (RegExpStore::step_limit).
constexpr int64_t RX_STEP_LIMIT = 10000000;

// Compile status.
enum : int32_t {
    RX_STATUS_DONE = 0,
    RX_STATUS_SYNTAX = 1,
    RX_STATUS_MEMORY = 2,
};

// Node kinds.
enum : int32_t {
    RX_ROOT = 0,
    RX_ALTERNATION = 1,
    RX_SEQUENCE = 2,
    RX_GROUP = 3,
    RX_EMPTY = 4,
    RX_LITERAL = 5,
    RX_BACKREF = 6,
    RX_ANY = 7,
    RX_START = 8,
    RX_END = 9,
    RX_WORD_BOUNDARY = 10,
    RX_NOT_WORD_BOUNDARY = 11,
    RX_DIGIT = 12,
    RX_NOT_DIGIT = 13,
    RX_SPACE = 14,
    RX_NOT_SPACE = 15,
    RX_WORD = 16,
    RX_NOT_WORD = 17,
    RX_CLASS = 18,
    RX_LOOKAHEAD = 0x20000000,
    RX_QUANTIFIER = 0x40000000,
};

// Set bits of a class's included and excluded sets.
enum : int32_t {
    RX_SET_DIGIT = 1,
    RX_SET_SPACE = 2,
    RX_SET_WORD = 4,
};

// The body of a node. Fields by kind:
//   root: a flags, b groups, c reference count;
//   group, back-reference: a group index from 0;
//   class: a negated, b included sets, c excluded sets, text the ranges as
//     int32 {low, high} code pairs, length their byte count;
//   lookahead: a '=' or '!';
//   quantifier: a minimum, b maximum (RX_MAX_COUNT: none), c greedy (1) or
//     lazy (0), d first group inside (-1 none), e groups inside, f the
//     atom's fixed byte length or -1;
//   literal: text its bytes (a Heap_Alloc block), length their count.
struct RegExpNode {
    int32_t kind;
    int32_t a, b, c, d, e, f;
    int32_t length;
    char *text;
};

// A capture slot: byte offset and length; start -1 when the group is unset.
struct RegExpSlot {
    int32_t start;
    int32_t length;
};

struct RegExpMatchResult {
    uint32_t flags;        // bit 0: matched
    int32_t slot_count;    // groups + 1
    RegExpSlot *slots;     // slot 0 the whole match, slot k group k
    const char *text;
    int32_t length;
};

// The engine's node store: made on first use.
struct RegExpStore {
    IdTree tree;
    int32_t ready;
    int64_t step_limit;   // matcher steps of one search; 0 or less: RX_STEP_LIMIT
};

// Makes the store's tree once -> 1, or 0 when out of memory.
int RegExp_StoreReady(RegExpStore *store);
// Frees every node left and the tree.
void RegExp_FreeStore(RegExpStore *store);

// Compiles pattern (length bytes in charset). end: the closing character
// ('/' for literals: it ends the pattern outside classes and escapes, and
// a line break leaves it unterminated) or -1 for the whole text. *after
// (optional) receives the offset after the closing character, *left the
// bytes left after it. -> root id with flags 0 and one reference, or 0
// with *status RX_STATUS_SYNTAX or RX_STATUS_MEMORY.
int32_t RegExp_Compile(RegExpStore *store, const char *pattern, int32_t length, int32_t charset,
                       int32_t end, int32_t *after, int32_t *left, int32_t *status);
// Adds one holder; drops one, freeing the tree at zero.
void RegExp_Retain(RegExpStore *store, int32_t root);
void RegExp_Release(RegExpStore *store, int32_t root);
void RegExp_SetFlags(RegExpStore *store, int32_t root, int32_t flags);
int32_t RegExp_Flags(RegExpStore *store, int32_t root);
int32_t RegExp_GroupCount(RegExpStore *store, int32_t root);

// A result with groups + 1 cleared slots -> 1, or 0 when out of memory.
int RegExp_NewResult(RegExpMatchResult *result, RegExpStore *store, int32_t root);
void RegExp_FreeResult(RegExpMatchResult *result);

// Searches from *offset (global expressions) or 0: the start offset of the
// first match (its end in *offset), or RX_NO_MATCH (*offset 0),
// RX_OUT_OF_MEMORY or RX_TOO_COMPLEX. use_prefilter 0 skips the prefilter
// (tests).
int32_t RegExp_Search(RegExpStore *store, int32_t root, const char *text, int32_t length,
                      int32_t *offset, int32_t charset, RegExpMatchResult *result,
                      int use_prefilter = 1);
// One attempt anchored at start: the end offset, RX_NO_MATCH,
// RX_OUT_OF_MEMORY or RX_TOO_COMPLEX. steps_left: the steps a series of
// attempts still has (RX_STEP_LIMIT or the store's step_limit at first);
// null: this attempt has the whole limit.
int32_t RegExp_MatchAt(RegExpStore *store, int32_t root, const char *text, int32_t length,
                       int32_t start, int32_t charset, RegExpMatchResult *result,
                       int64_t *steps_left = nullptr);
// 0 when the text lacks a literal every match needs, else 1.
int RegExp_Prefilter(RegExpStore *store, int32_t root, const char *text, int32_t length,
                     int32_t charset);

// Byte length of the character at text (1 at the last byte or where the
// charset measures nothing).
int32_t RegExp_CharStep(const char *text, int32_t left, int32_t charset);

// Checks a compiled tree: kinds known, sequences ending in an empty node,
// quantifiers with atom and empty node, group indexes below the count -> 1 / 0.
int RegExp_CheckTree(RegExpStore *store, int32_t root);
