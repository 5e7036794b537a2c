// script_regex.cpp: the regular-expression engine (see script_regex.h).
//
// The parser keeps open groups on a work stack in a PagedArray instead of
// recursing; the matcher keeps its continuations and choice points on a
// PagedArray of entries {kind word, node, saved link, saved position,
// saved capture slots}. A continuation is followed through the "link",
// the index of the entry to return to when the current construct ends;
// backtracking pops entries, restoring their saved state.
//
// Asserts state what the parser and the matcher assume of themselves,
// never what a pattern or a subject holds: the parser's cursor stays
// within the pattern and every failure sets a status; a compiled tree
// passes RegExp_CheckTree; the matcher's positions stay within the subject
// and its stack never pops below the entry it returns to.
#include "script_regex.h"

#include <cstring>

#include "engine/base/check.h"

#include "engine/base/charset.h"
#include "engine/base/charset_compare.h"
#include "engine/base/handle_heap.h"
#include "engine/base/paged_array.h"

namespace {

// ---------------------------------------------------------------------------
// Node store helpers

RegExpNode Get(IdTree *tree, int32_t id)
{
    RegExpNode n;
    IdTree_GetData(tree, id, (int32_t)sizeof n, &n);
    return n;
}

void Put(IdTree *tree, int32_t id, const RegExpNode &n) { IdTree_SetData(tree, id, (int32_t)sizeof n, &n); }

IdTreeLinks Links(IdTree *tree, int32_t id)
{
    IdTreeCursor c{};
    IdTreeLinks l{};
    if (IdTree_CursorBegin(tree, id, &c)) {
        memcpy(&l, c.address, sizeof l);
        Heap_Unlock(c.page);
    }
    return l;
}

int32_t NewNode(IdTree *tree, int32_t kind)
{
    int32_t id = IdTree_NewNode(tree, (int32_t)sizeof(RegExpNode));
    if (id) {
        RegExpNode n{};
        n.kind = kind;
        Put(tree, id, n);
    }
    return id;
}

void FreeNodeText(IdTree *tree, int32_t id, void *)
{
    RegExpNode n = Get(tree, id);
    if (n.text)
        Heap_Free(n.text);
}

void FreeTree(IdTree *tree, int32_t id)
{
    if (id)
        IdTree_FreeSubtreeWith(tree, id, FreeNodeText, nullptr);
}

void Append(IdTree *tree, int32_t parent, int32_t node) { IdTree_InsertBefore(tree, parent, 0, node); }

// An enter/leave walk over the subtree of one node.
struct SubtreeWalk {
    IdTree *tree;
    int32_t top;
    int32_t id;       // 0 before the first step
    bool entering;
    bool done;
    bool skip;        // the next event is the leave of the current node
};

// The next event: 1 with *id and *entering, 0 when the subtree is done.
// SkipChildren after an enter event makes the next event its leave.
int WalkStep(SubtreeWalk *w, int32_t *id, bool *entering)
{
    if (w->done)
        return 0;
    if (!w->id) {
        w->id = w->top;
        w->entering = true;
    } else if (w->skip) {
        w->skip = false;
        w->entering = false;
    } else if (w->entering) {
        int32_t child = Links(w->tree, w->id).first_child;
        if (child)
            w->id = child;
        else
            w->entering = false;
    } else {
        if (w->id == w->top) {
            w->done = true;
            return 0;
        }
        IdTreeLinks l = Links(w->tree, w->id);
        if (l.next) {
            w->id = l.next;
            w->entering = true;
        } else {
            w->id = l.parent;
        }
    }
    *id = w->id;
    *entering = w->entering;
    return 1;
}

void SkipChildren(SubtreeWalk *w) { w->skip = true; }

// ---------------------------------------------------------------------------
// Characters

const int32_t kUtf8 = CHARSET_UTF8;

bool IsWordByte(int32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool IsDigitCode(int32_t c) { return c >= '0' && c <= '9'; }
bool IsSpaceCode(int32_t c) { return c == 9 || c == 10 || c == 11 || c == 12 || c == 13 || c == 32; }
bool IsLineTerminator(int32_t c) { return c == 10 || c == 13; }
int32_t AsciiLower(int32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
int32_t AsciiUpper(int32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

bool SingleByte(int32_t charset) { return Charset_Descriptor(charset)->fixed_size == 1; }

int32_t Measure(const char *p, int32_t left, int32_t charset, bool single)
{
    if (left <= 0)
        return 0;
    if (single || (uint8_t)p[0] < 0x80)
        return 1;
    int32_t n = Charset_CharLength(p, left, charset);
    return n < 1 || n > left ? 1 : n;
}

int32_t CodeOf(const char *p, int32_t n)
{
    int32_t code = 0;
    for (int32_t i = 0; i < n && i < 4; i++)
        code = (int32_t)((uint32_t)code << 8 | (uint8_t)p[i]);
    return code;
}

int32_t SetMember(int32_t set, int32_t code)
{
    if (code < 0 || code >= 256)
        return 0;
    return ((set & RX_SET_DIGIT) && IsDigitCode(code)) || ((set & RX_SET_SPACE) && IsSpaceCode(code)) ||
           ((set & RX_SET_WORD) && IsWordByte(code));
}

// ---------------------------------------------------------------------------
// Parser

struct Parser {
    IdTree *tree;
    const char *p;
    int32_t length;
    int32_t pos;
    int32_t end;       // closing character or -1
    int32_t charset;
    bool single;
    int32_t groups;    // opened so far
    int32_t status;
    bool closed;       // the closing character was read
};

// Work stack item: an open group with its alternation and current sequence.
struct OpenGroup {
    int32_t node;         // group or lookahead node (0 for the whole pattern)
    int32_t alternation;
    int32_t sequence;
    int32_t first_group;  // groups opened before this one's content
};

// The character at the cursor: its code (-1 at the end or at the closing
// character outside classes) and byte length.
int32_t Peek(Parser *ps, int32_t *n, bool in_class = false)
{
    assert(ps->pos >= 0 && ps->pos <= ps->length);
    if (ps->pos >= ps->length) {
        *n = 0;
        return -1;
    }
    const char *q = ps->p + ps->pos;
    *n = Measure(q, ps->length - ps->pos, ps->charset, ps->single);
    assert(*n >= 1 && *n <= ps->length - ps->pos);
    int32_t code = CodeOf(q, *n);
    if (ps->end >= 0) {
        if (IsLineTerminator(code))
            return -2;  // an unterminated literal
        if (!in_class && code == ps->end)
            return -1;
    }
    return code;
}

int Fail(Parser *ps, int32_t status)
{
    if (!ps->status)
        ps->status = status;
    return 0;
}

int32_t HexValue(int32_t c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads n hex digits after the cursor -> value, or -1 (cursor unmoved).
int32_t ReadHex(Parser *ps, int32_t digits)
{
    if (ps->length - ps->pos < digits)
        return -1;
    int32_t v = 0;
    for (int32_t i = 0; i < digits; i++) {
        int32_t h = HexValue((uint8_t)ps->p[ps->pos + i]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    ps->pos += digits;
    return v;
}

// Up to three octal digits with a value up to 255, from the cursor.
int32_t ReadOctal(Parser *ps)
{
    int32_t v = 0;
    for (int32_t i = 0; i < 3 && ps->pos < ps->length; i++) {
        int32_t c = (uint8_t)ps->p[ps->pos];
        if (c < '0' || c > '7' || v * 8 + (c - '0') > 255)
            break;
        v = v * 8 + (c - '0');
        ps->pos++;
    }
    return v;
}

// A decimal number at the cursor (digits consumed; large values stop growing).
int32_t ReadDecimal(Parser *ps)
{
    int64_t v = 0;
    while (ps->pos < ps->length && IsDigitCode((uint8_t)ps->p[ps->pos])) {
        v = v * 10 + (ps->p[ps->pos] - '0');
        if (v > RX_MAX_COUNT)
            v = RX_MAX_COUNT;
        ps->pos++;
    }
    return (int32_t)v;
}

// Escape results.
enum : int32_t { ESC_CHAR, ESC_SET, ESC_NODE, ESC_BACKREF };

// Reads the escape after a backslash. Characters: *code and, for a pattern
// character, its bytes at *bytes/*n (else the code is stored as one byte
// below 256 or two bytes). Sets: *code the node kind RX_DIGIT...RX_NOT_WORD.
// Nodes (\b \B outside classes): *code the kind. Back-references: *code the
// group index from 0.
int32_t ReadEscape(Parser *ps, bool in_class, int32_t *code, const char **bytes, int32_t *n)
{
    int32_t len;
    int32_t c = Peek(ps, &len, true);
    if (c < 0 || (ps->end >= 0 && ps->pos >= ps->length)) {
        Fail(ps, RX_STATUS_SYNTAX);
        return -1;
    }
    *bytes = nullptr;
    const char *at = ps->p + ps->pos;
    switch (c) {
    case 'b': ps->pos++; if (in_class) { *code = 8; return ESC_CHAR; } *code = RX_WORD_BOUNDARY; return ESC_NODE;
    case 'B': ps->pos++; if (in_class) { *code = 'B'; return ESC_CHAR; } *code = RX_NOT_WORD_BOUNDARY; return ESC_NODE;
    case 'd': ps->pos++; *code = RX_DIGIT; return ESC_SET;
    case 'D': ps->pos++; *code = RX_NOT_DIGIT; return ESC_SET;
    case 's': ps->pos++; *code = RX_SPACE; return ESC_SET;
    case 'S': ps->pos++; *code = RX_NOT_SPACE; return ESC_SET;
    case 'w': ps->pos++; *code = RX_WORD; return ESC_SET;
    case 'W': ps->pos++; *code = RX_NOT_WORD; return ESC_SET;
    case 'f': ps->pos++; *code = 12; return ESC_CHAR;
    case 'n': ps->pos++; *code = 10; return ESC_CHAR;
    case 'r': ps->pos++; *code = 13; return ESC_CHAR;
    case 't': ps->pos++; *code = 9; return ESC_CHAR;
    case 'v': ps->pos++; *code = 11; return ESC_CHAR;
    case 'c': {
        ps->pos++;
        int32_t x = ps->pos < ps->length ? (uint8_t)ps->p[ps->pos] : -1;
        if ((x >= 'a' && x <= 'z') || (x >= 'A' && x <= 'Z')) {
            ps->pos++;
            *code = x & 31;
        } else {
            *code = 'c';  // the next character is read on its own
        }
        return ESC_CHAR;
    }
    case 'x':
    case 'u': {
        ps->pos++;
        int32_t v = ReadHex(ps, c == 'x' ? 2 : 4);
        *code = v < 0 ? c : v;
        return ESC_CHAR;
    }
    default:
        break;
    }
    if (IsDigitCode(c)) {
        int32_t start = ps->pos;
        if (c != '0') {
            int32_t number = ReadDecimal(ps);
            if (in_class) {
                *code = number;
                return ESC_CHAR;
            }
            if (number <= ps->groups) {
                *code = number - 1;
                return ESC_BACKREF;
            }
            ps->pos = start;
            if (c >= '8') {
                ps->pos++;
                *code = c;
                return ESC_CHAR;
            }
        }
        *code = ReadOctal(ps);
        return ESC_CHAR;
    }
    // Any other character stands for itself, all its bytes.
    ps->pos += len;
    *code = c;
    *bytes = at;
    *n = len;
    return ESC_CHAR;
}

// The bytes of a code given by an escape: one byte below 256, else two.
int32_t EscapeBytes(int32_t code, char *out)
{
    assert(code >= 0 && code <= 0xffff);   // octal, control, \x, \u or a digit 8 or 9
    if (code < 256) {
        out[0] = (char)code;
        return 1;
    }
    out[0] = (char)(code >> 8);
    out[1] = (char)code;
    return 2;
}

int32_t LiteralNode(Parser *ps, const char *bytes, int32_t n)
{
    assert(n >= 1 && bytes);
    int32_t id = NewNode(ps->tree, RX_LITERAL);
    char *text = id ? (char *)Heap_Alloc(n) : nullptr;
    if (!text) {
        if (id)
            IdTree_FreeBlock(ps->tree, id);
        Fail(ps, RX_STATUS_MEMORY);
        return 0;
    }
    memcpy(text, bytes, (size_t)n);
    RegExpNode node = Get(ps->tree, id);
    node.text = text;
    node.length = n;
    Put(ps->tree, id, node);
    return id;
}

// A growing list of int32 range pairs.
struct Ranges {
    int32_t *items;
    int32_t count;
    int32_t capacity;
};

int AddRange(Ranges *r, int32_t low, int32_t high)
{
    assert(low <= high && r->count % 2 == 0 && r->count <= r->capacity);
    if (r->count + 2 > r->capacity) {
        int32_t cap = r->capacity ? r->capacity * 2 : 16;
        int32_t *grown = (int32_t *)Heap_Realloc(r->items, (int64_t)cap * 4);
        if (!grown)
            return 0;
        r->items = grown;
        r->capacity = cap;
    }
    r->items[r->count++] = low;
    r->items[r->count++] = high;
    return 1;
}

// One class member: a code (*set 0) or a set escape (*set its kind).
int ClassMember(Parser *ps, int32_t *code, int32_t *set)
{
    int32_t len;
    int32_t c = Peek(ps, &len, true);
    if (c == -2 || ps->pos >= ps->length)
        return Fail(ps, RX_STATUS_SYNTAX);
    *set = 0;
    if (c != '\\') {
        ps->pos += len;
        *code = c;
        return 1;
    }
    ps->pos++;
    const char *bytes;
    int32_t n;
    int32_t kind = ReadEscape(ps, true, code, &bytes, &n);
    if (kind < 0)
        return 0;
    if (kind == ESC_SET) {
        *set = *code;
        *code = -1;
    }
    return 1;
}

int32_t SetBit(int32_t kind)
{
    switch (kind) {
    case RX_DIGIT: case RX_NOT_DIGIT: return RX_SET_DIGIT;
    case RX_SPACE: case RX_NOT_SPACE: return RX_SET_SPACE;
    default: return RX_SET_WORD;
    }
}

// Parses a class after its '[' into a new node.
int32_t ParseClass(Parser *ps)
{
    RegExpNode node{};
    node.kind = RX_CLASS;
    if (ps->pos < ps->length && ps->p[ps->pos] == '^') {
        node.a = 1;
        ps->pos++;
    }
    Ranges r{};
    bool first = true;
    for (;;) {
        int32_t len;
        int32_t c = Peek(ps, &len, true);
        if (c == -2 || ps->pos >= ps->length) {
            Fail(ps, RX_STATUS_SYNTAX);
            break;
        }
        if (c == ']' && !first) {
            ps->pos++;
            break;
        }
        first = false;
        int32_t low, set;
        if (!ClassMember(ps, &low, &set))
            break;
        bool range = false;
        if (ps->pos + 1 < ps->length && ps->p[ps->pos] == '-' && ps->p[ps->pos + 1] != ']' && !set)
            range = true;
        if (set) {
            int32_t bit = SetBit(set);
            if (set == RX_DIGIT || set == RX_SPACE || set == RX_WORD)
                node.b |= bit;
            else
                node.c |= bit;
            continue;  // a following '-' is read as a member next
        }
        int32_t high = low;
        if (range) {
            ps->pos++;  // '-'
            int32_t set2;
            if (!ClassMember(ps, &high, &set2))
                break;
            if (set2 || low > high) {
                Fail(ps, RX_STATUS_SYNTAX);
                break;
            }
        }
        if (!AddRange(&r, low, high)) {
            Fail(ps, RX_STATUS_MEMORY);
            break;
        }
    }
    int32_t id = ps->status ? 0 : NewNode(ps->tree, RX_CLASS);
    if (!id) {
        Heap_Free(r.items);
        if (!ps->status)
            Fail(ps, RX_STATUS_MEMORY);
        return 0;
    }
    assert(r.count % 2 == 0);   // low and high of each range
    node.text = (char *)r.items;
    node.length = r.count * 4;
    Put(ps->tree, id, node);
    return id;
}

// A valid count at the cursor ('{' n [',' [m]] '}'): 1 with the bounds and
// the cursor after it, 0 with the cursor unmoved.
int ReadCount(Parser *ps, int32_t *min, int32_t *max)
{
    int32_t save = ps->pos;
    if (ps->pos + 1 >= ps->length || ps->p[ps->pos] != '{' || !IsDigitCode((uint8_t)ps->p[ps->pos + 1]))
        return 0;
    ps->pos++;
    *min = ReadDecimal(ps);
    *max = *min;
    if (ps->pos < ps->length && ps->p[ps->pos] == ',') {
        ps->pos++;
        *max = RX_MAX_COUNT;
        if (ps->pos < ps->length && IsDigitCode((uint8_t)ps->p[ps->pos]))
            *max = ReadDecimal(ps);
    }
    if (ps->pos < ps->length && ps->p[ps->pos] == '}') {
        ps->pos++;
        return 1;
    }
    ps->pos = save;
    return 0;
}

// Bytes every path through the subtree consumes, or -1 when that is not
// one fixed number of literals, \d, \s, \w and assertions.
int32_t FixedLength(IdTree *tree, int32_t atom)
{
    int64_t total = 0;
    SubtreeWalk w{tree, atom, 0, false, false, false};
    int32_t id;
    bool entering;
    while (WalkStep(&w, &id, &entering)) {
        if (!entering)
            continue;
        RegExpNode n = Get(tree, id);
        switch (n.kind) {
        case RX_LITERAL: total += n.length; break;
        case RX_DIGIT: case RX_SPACE: case RX_WORD: total += 1; break;
        case RX_EMPTY: case RX_SEQUENCE: case RX_START: case RX_END:
        case RX_WORD_BOUNDARY: case RX_NOT_WORD_BOUNDARY: break;
        default: return -1;
        }
        if (total > RX_MAX_COUNT)
            return -1;
    }
    return (int32_t)total;
}

// Ends a sequence with its empty node -> 1 / 0.
int CloseSequence(Parser *ps, int32_t sequence)
{
    int32_t e = NewNode(ps->tree, RX_EMPTY);
    if (!e)
        return Fail(ps, RX_STATUS_MEMORY);
    Append(ps->tree, sequence, e);
    return 1;
}

// Closes an alternation: one alternative stands in its place.
int32_t CloseAlternation(Parser *ps, int32_t alternation, int32_t sequence)
{
    if (!CloseSequence(ps, sequence))
        return 0;
    IdTreeLinks l = Links(ps->tree, alternation);
    IdTreeLinks first = Links(ps->tree, l.first_child);
    if (first.next)
        return alternation;
    int32_t only = l.first_child;
    IdTree_Unlink(ps->tree, only);
    FreeTree(ps->tree, alternation);
    return only;
}

// Merges a literal with a literal just before it in its sequence.
int MergeLiteral(Parser *ps, int32_t node)
{
    int32_t prev = IdTree_PrevSibling(ps->tree, node);
    if (!prev)
        return 1;
    RegExpNode a = Get(ps->tree, prev), b = Get(ps->tree, node);
    if (a.kind != RX_LITERAL || b.kind != RX_LITERAL)
        return 1;
    char *joined = (char *)Heap_Realloc(a.text, (int64_t)a.length + b.length);
    if (!joined)
        return Fail(ps, RX_STATUS_MEMORY);
    memcpy(joined + a.length, b.text, (size_t)b.length);
    a.text = joined;
    a.length += b.length;
    Put(ps->tree, prev, a);
    FreeTree(ps->tree, node);
    return 1;
}

// After an atom: an optional quantifier, then literal merging.
int Quantify(Parser *ps, int32_t sequence, int32_t atom, int32_t first_group)
{
    int32_t min = -1, max = 0;
    if (ps->pos < ps->length) {
        char q = ps->p[ps->pos];
        if (ps->end >= 0 && (uint8_t)q == ps->end)
            q = 0;
        if (q == '*') { min = 0; max = RX_MAX_COUNT; ps->pos++; }
        else if (q == '+') { min = 1; max = RX_MAX_COUNT; ps->pos++; }
        else if (q == '?') { min = 0; max = 1; ps->pos++; }
        else if (q == '{' && !ReadCount(ps, &min, &max)) min = -1;
    }
    if (min < 0) {
        if (Get(ps->tree, atom).kind != RX_SEQUENCE)
            return MergeLiteral(ps, atom);
        // An unquantified group's sequence joins the enclosing one.
        int32_t first = Links(ps->tree, atom).first_child;
        for (int32_t child = first; child;) {
            int32_t next = Links(ps->tree, child).next;
            if (!next)
                break;  // its closing empty node goes with it
            IdTree_InsertBefore(ps->tree, sequence, atom, child);
            child = next;
        }
        FreeTree(ps->tree, atom);
        return 1;
    }
    if (max < min)
        return Fail(ps, RX_STATUS_SYNTAX);
    assert(min >= 0 && max <= RX_MAX_COUNT && ps->groups >= first_group);
    int32_t greedy = 1;
    if (ps->pos < ps->length && ps->p[ps->pos] == '?' && !(ps->end >= 0 && ps->end == '?')) {
        greedy = 0;
        ps->pos++;
    }
    int32_t q = NewNode(ps->tree, RX_QUANTIFIER);
    int32_t e = q ? NewNode(ps->tree, RX_EMPTY) : 0;
    if (!e) {
        if (q)
            IdTree_FreeBlock(ps->tree, q);
        return Fail(ps, RX_STATUS_MEMORY);
    }
    RegExpNode node{};
    node.kind = RX_QUANTIFIER;
    node.a = min;
    node.b = max;
    node.c = greedy;
    node.e = ps->groups - first_group;
    node.d = node.e ? first_group : -1;
    node.f = FixedLength(ps->tree, atom);
    Put(ps->tree, q, node);
    IdTree_InsertBefore(ps->tree, sequence, atom, q);
    Append(ps->tree, q, atom);
    Append(ps->tree, q, e);
    return 1;
}

int PushOpen(Parser *ps, PagedArray *stack, OpenGroup *top, int32_t node)
{
    if (PagedArray_Push(stack, top) < 0)
        return Fail(ps, RX_STATUS_MEMORY);
    int32_t alt = NewNode(ps->tree, RX_ALTERNATION);
    int32_t seq = alt ? NewNode(ps->tree, RX_SEQUENCE) : 0;
    if (!seq) {
        if (alt)
            IdTree_FreeBlock(ps->tree, alt);
        return Fail(ps, RX_STATUS_MEMORY);
    }
    Append(ps->tree, alt, seq);
    top->node = node;
    top->alternation = alt;
    top->sequence = seq;
    top->first_group = ps->groups;
    return 1;
}

// Parses the whole pattern -> the top node (an alternation or a sequence).
int32_t ParsePattern(Parser *ps)
{
    PagedArray stack;
    if (!PagedArray_Init(&stack, (int32_t)sizeof(OpenGroup))) {
        Fail(ps, RX_STATUS_MEMORY);
        return 0;
    }
    OpenGroup top{};
    int32_t result = 0;
    if (PushOpen(ps, &stack, &top, 0)) {
        for (;;) {
            int32_t len;
            int32_t c = Peek(ps, &len);
            if (c == -2) {
                Fail(ps, RX_STATUS_SYNTAX);
                break;
            }
            if (c == -1) {
                if (ps->end >= 0) {
                    if (ps->pos >= ps->length) {
                        Fail(ps, RX_STATUS_SYNTAX);  // no closing character
                        break;
                    }
                    ps->pos += len;
                    ps->closed = true;
                }
                if (stack.count != 1) {
                    Fail(ps, RX_STATUS_SYNTAX);  // a group left open
                    break;
                }
                result = CloseAlternation(ps, top.alternation, top.sequence);
                break;
            }
            int32_t atom = 0;
            int32_t first_group = ps->groups;
            if (c == '|') {
                ps->pos++;
                if (!CloseSequence(ps, top.sequence))
                    break;
                int32_t seq = NewNode(ps->tree, RX_SEQUENCE);
                if (!seq) {
                    Fail(ps, RX_STATUS_MEMORY);
                    break;
                }
                Append(ps->tree, top.alternation, seq);
                top.sequence = seq;
                continue;
            }
            if (c == ')') {
                ps->pos++;
                if (stack.count <= 1) {
                    Fail(ps, RX_STATUS_SYNTAX);
                    break;
                }
                int32_t content = CloseAlternation(ps, top.alternation, top.sequence);
                if (!content)
                    break;
                int32_t group = top.node;
                first_group = top.first_group;
                Append(ps->tree, group, content);
                RegExpNode g = Get(ps->tree, group);
                if (g.kind == RX_GROUP)
                    first_group = g.a;
                PagedArray_Get(&stack, stack.count - 1, &top);
                PagedArray_Pop(&stack);
                assert(stack.count >= 1 && top.sequence && top.alternation);
                if (g.kind == RX_SEQUENCE) {
                    // A non-capturing group: its content takes its place.
                    IdTree_Unlink(ps->tree, content);
                    FreeTree(ps->tree, group);
                    group = content;
                }
                Append(ps->tree, top.sequence, group);
                if (!Quantify(ps, top.sequence, group, first_group))
                    break;
                continue;
            }
            if (c == '(') {
                ps->pos++;
                int32_t kind = RX_GROUP, a = 0;
                if (ps->pos < ps->length && ps->p[ps->pos] == '?') {
                    char k = ps->pos + 1 < ps->length ? ps->p[ps->pos + 1] : 0;
                    if (k == ':') kind = RX_SEQUENCE;
                    else if (k == '=' || k == '!') { kind = RX_LOOKAHEAD; a = k; }
                    else { Fail(ps, RX_STATUS_SYNTAX); break; }
                    ps->pos += 2;
                }
                int32_t g = NewNode(ps->tree, kind);
                if (!g) {
                    Fail(ps, RX_STATUS_MEMORY);
                    break;
                }
                RegExpNode n{};
                n.kind = kind;
                n.a = kind == RX_GROUP ? ps->groups++ : a;
                Put(ps->tree, g, n);
                OpenGroup outer = top;
                if (!PushOpen(ps, &stack, &top, g)) {
                    FreeTree(ps->tree, g);
                    top = outer;
                    break;
                }
                // Until it closes, the group hangs from its own alternation's stack item.
                continue;
            }
            if (c == '*' || c == '+' || c == '?') {
                Fail(ps, RX_STATUS_SYNTAX);
                break;
            }
            if (c == '{') {
                int32_t mn, mx;
                if (ReadCount(ps, &mn, &mx)) {
                    Fail(ps, RX_STATUS_SYNTAX);  // nothing to repeat
                    break;
                }
            }
            if (c == '.') { ps->pos++; atom = NewNode(ps->tree, RX_ANY); }
            else if (c == '^') { ps->pos++; atom = NewNode(ps->tree, RX_START); }
            else if (c == '$') { ps->pos++; atom = NewNode(ps->tree, RX_END); }
            else if (c == '[') {
                ps->pos++;
                atom = ParseClass(ps);
                if (!atom)
                    break;
            } else if (c == '\\') {
                ps->pos++;
                int32_t code;
                const char *bytes;
                int32_t n;
                int32_t kind = ReadEscape(ps, false, &code, &bytes, &n);
                if (kind < 0)
                    break;
                if (kind == ESC_SET || kind == ESC_NODE) {
                    atom = NewNode(ps->tree, code);
                } else if (kind == ESC_BACKREF) {
                    atom = NewNode(ps->tree, RX_BACKREF);
                    if (atom) {
                        RegExpNode b{};
                        b.kind = RX_BACKREF;
                        b.a = code;
                        Put(ps->tree, atom, b);
                    }
                } else if (bytes) {
                    atom = LiteralNode(ps, bytes, n);
                } else {
                    char one[2];
                    atom = LiteralNode(ps, one, EscapeBytes(code, one));
                }
            } else {
                atom = LiteralNode(ps, ps->p + ps->pos, len);
                ps->pos += len;
            }
            if (!atom) {
                Fail(ps, RX_STATUS_MEMORY);
                break;
            }
            Append(ps->tree, top.sequence, atom);
            if (!Quantify(ps, top.sequence, atom, first_group))
                break;
        }
    }
    if (!result) {
        // Free what is built: the open items' groups and alternations.
        for (;;) {
            if (top.alternation)
                FreeTree(ps->tree, top.alternation);
            if (top.node)
                FreeTree(ps->tree, top.node);
            if (stack.count <= 1)
                break;
            PagedArray_Get(&stack, stack.count - 1, &top);
            PagedArray_Pop(&stack);
        }
    }
    HandleArray_FreeAll(&stack.pages);
    Heap_Free(stack.pages.table);
    assert(result ? !ps->status : ps->status != 0);   // a refusal always says why
    assert(ps->pos >= 0 && ps->pos <= ps->length);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// Store and compile

int RegExp_StoreReady(RegExpStore *store)
{
    if (!store->ready) {
        if (!IdTree_Init(&store->tree))
            return 0;
        store->ready = 1;
    }
    return 1;
}

void RegExp_FreeStore(RegExpStore *store)
{
    if (!store->ready)
        return;
    HandleArray_FreeAll(&store->tree.pages);
    Heap_Free(store->tree.pages.table);
    store->ready = 0;
}

int32_t RegExp_Compile(RegExpStore *store, const char *pattern, int32_t length, int32_t charset,
                       int32_t end, int32_t *after, int32_t *left, int32_t *status)
{
    *status = RX_STATUS_DONE;
    if (!RegExp_StoreReady(store)) {
        *status = RX_STATUS_MEMORY;
        return 0;
    }
    Parser ps{};
    ps.tree = &store->tree;
    ps.p = pattern;
    ps.length = length < 0 ? 0 : length;
    ps.end = end;
    ps.charset = charset;
    ps.single = SingleByte(charset);
    int32_t top = ParsePattern(&ps);
    int32_t root = top ? NewNode(ps.tree, RX_ROOT) : 0;
    if (!root) {
        if (top)
            FreeTree(ps.tree, top);
        *status = ps.status ? ps.status : RX_STATUS_MEMORY;
        return 0;
    }
    RegExpNode r{};
    r.kind = RX_ROOT;
    r.b = ps.groups;
    r.c = 1;
    Put(ps.tree, root, r);
    Append(ps.tree, root, top);
    assert(RegExp_CheckTree(store, root));
    if (after)
        *after = ps.pos;
    if (left)
        *left = ps.length - ps.pos;
    return root;
}

void RegExp_Retain(RegExpStore *store, int32_t root)
{
    RegExpNode r = Get(&store->tree, root);
    r.c++;
    Put(&store->tree, root, r);
}

void RegExp_Release(RegExpStore *store, int32_t root)
{
    if (!root || !store->ready)
        return;
    RegExpNode r = Get(&store->tree, root);
    if (--r.c > 0) {
        Put(&store->tree, root, r);
        return;
    }
    FreeTree(&store->tree, root);
}

void RegExp_SetFlags(RegExpStore *store, int32_t root, int32_t flags)
{
    RegExpNode r = Get(&store->tree, root);
    r.a = flags;
    Put(&store->tree, root, r);
}

int32_t RegExp_Flags(RegExpStore *store, int32_t root) { return Get(&store->tree, root).a; }
int32_t RegExp_GroupCount(RegExpStore *store, int32_t root) { return Get(&store->tree, root).b; }

int RegExp_NewResult(RegExpMatchResult *result, RegExpStore *store, int32_t root)
{
    *result = RegExpMatchResult{};
    int32_t n = RegExp_GroupCount(store, root) + 1;
    result->slots = (RegExpSlot *)Heap_Alloc((int64_t)n * (int64_t)sizeof(RegExpSlot));
    if (!result->slots)
        return 0;
    result->slot_count = n;
    for (int32_t i = 0; i < n; i++)
        result->slots[i] = RegExpSlot{-1, 0};
    return 1;
}

void RegExp_FreeResult(RegExpMatchResult *result)
{
    if (result->slots)
        Heap_Free(result->slots);
    *result = RegExpMatchResult{};
}

int32_t RegExp_CharStep(const char *text, int32_t left, int32_t charset)
{
    return Measure(text, left, charset, SingleByte(charset));
}

// ---------------------------------------------------------------------------
// Matcher

namespace {

// Stack entry kinds (the first word); counted kinds keep their count above.
enum : int32_t {
    E_BASE = 0,
    E_CONTINUE = 1,
    E_ALTERNATIVE = 2,
    E_GROUP = 3,
    E_LOOKAHEAD = 4,
    E_COUNTED = 16,  // 16 + (count << 1 | lazy): a quantifier's iteration or lazy choice
};

struct Matcher {
    IdTree *tree;
    const char *text;
    int32_t length;
    int32_t charset;
    bool single;
    int32_t flags;
    int32_t groups;
    int32_t *caps;       // 2 per group: start, length
    PagedArray stack;
    int32_t entry_words;
    int32_t *scratch;    // one entry
    IdTreeCursor cursor;
    int64_t *steps_left; // the search's steps still to take
};

struct Entry {
    int32_t kind, node, link, pos;
};

int32_t *Scratch(Matcher *m) { return m->scratch; }

// Pushes an entry with the current captures -> its index, or -1.
int32_t PushEntry(Matcher *m, int32_t kind, int32_t node, int32_t link, int32_t pos)
{
    assert(pos >= 0 && pos <= m->length && link < m->stack.count);
    int32_t *e = Scratch(m);
    e[0] = kind;
    e[1] = node;
    e[2] = link;
    e[3] = pos;
    if (m->groups)
        memcpy(e + RX_ENTRY_HEAD_WORDS, m->caps, (size_t)m->groups * 8);
    return PagedArray_Push(&m->stack, e);
}

void ReadEntry(Matcher *m, int32_t index, int32_t *out) { PagedArray_Get(&m->stack, index, out); }

void WriteEntryHead(Matcher *m, int32_t index, const int32_t *head)
{
    ArrayCursor c{};
    if (PagedArray_CursorBegin(&m->stack, index, &c)) {
        void *address = PagedArray_CursorSeek(&m->stack, index, &c);
        memcpy(address, head, RX_ENTRY_HEAD_WORDS * 4);
        Heap_Unlock(c.page);
    }
}

void PopTo(Matcher *m, int32_t count)
{
    assert(count >= 0);
    while (m->stack.count > count)
        PagedArray_Pop(&m->stack);
}

RegExpNode NodeAt(Matcher *m, int32_t id, IdTreeLinks *links)
{
    void *body = IdTree_CursorMove(m->tree, id, &m->cursor);
    if (links)
        memcpy(links, m->cursor.address, sizeof *links);
    RegExpNode n;
    memcpy(&n, body, sizeof n);
    return n;
}

int32_t ReadCode(Matcher *m, int32_t pos, int32_t *n)
{
    assert(pos >= 0);
    if (pos >= m->length) {
        *n = 0;
        return -1;
    }
    *n = Measure(m->text + pos, m->length - pos, m->charset, m->single);
    return CodeOf(m->text + pos, *n);
}

// The code of the character before pos, -1 at the start.
int32_t CodeBefore(Matcher *m, int32_t pos)
{
    if (pos <= 0)
        return -1;
    int32_t start = pos - 1;
    if (!m->single) {
        int32_t most = Charset_Descriptor(m->charset)->max_bytes;
        if (most < 1)
            most = 4;
        if (m->charset == kUtf8) {
            while (start > 0 && pos - start < most && ((uint8_t)m->text[start] & 0xC0) == 0x80)
                start--;
        } else {
            while (start > 0 && pos - start < most && (uint8_t)m->text[start - 1] >= 0x80)
                start--;
        }
        for (;;) {
            int32_t n;
            int32_t code = ReadCode(m, start, &n);
            if (start + n >= pos)
                return code;
            start += n;
        }
    }
    return (uint8_t)m->text[start];
}

bool SameText(Matcher *m, int32_t pos, const char *bytes, int32_t n)
{
    assert(pos >= 0 && pos <= m->length && n >= 0);
    if (n > m->length - pos)
        return false;
    const char *t = m->text + pos;
    if (!(m->flags & REGEXP_IGNORE_CASE))
        return memcmp(t, bytes, (size_t)n) == 0;
    // Fold ASCII letters only where they are whole characters of the pattern.
    for (int32_t i = 0; i < n;) {
        int32_t len = Measure(bytes + i, n - i, m->charset, m->single);
        if (len == 1 && (uint8_t)bytes[i] < 0x80) {
            if (AsciiLower((uint8_t)t[i]) != AsciiLower((uint8_t)bytes[i]))
                return false;
        } else if (memcmp(t + i, bytes + i, (size_t)len) != 0) {
            return false;
        }
        i += len;
    }
    return true;
}

bool InRanges(const RegExpNode &n, int32_t code)
{
    const int32_t *r = (const int32_t *)n.text;
    for (int32_t i = 0; i + 1 < n.length / 4; i += 2)
        if (code >= r[i] && code <= r[i + 1])
            return true;
    return false;
}

int32_t OtherCase(Matcher *m, int32_t pos, int32_t n, int32_t code, int upper)
{
    if (code < 256)
        return upper ? AsciiUpper(code) : AsciiLower(code);
    char bytes[8] = {};
    char out[8] = {};
    memcpy(bytes, m->text + pos, (size_t)(n < 4 ? n : 4));
    int32_t len = Charset_ChangeCaseChar(bytes, out, m->charset, upper);
    return len > 0 ? CodeOf(out, len) : code;
}

bool ClassAdmits(Matcher *m, const RegExpNode &n, int32_t pos, int32_t len, int32_t code)
{
    bool in;
    if (n.b & n.c) {
        in = true;
    } else {
        in = SetMember(n.b, code) || (n.c && !SetMember(n.c, code)) || InRanges(n, code);
        if (!in && (m->flags & REGEXP_IGNORE_CASE))
            in = InRanges(n, OtherCase(m, pos, len, code, 0)) || InRanges(n, OtherCase(m, pos, len, code, 1));
    }
    return n.a ? !in : in;
}

bool WordAt(int32_t code) { return code >= 0 && code < 256 && IsWordByte(code); }

// Whether a simple node matches at *pos (moving it past what it takes).
bool MatchSimple(Matcher *m, const RegExpNode &n, int32_t *pos)
{
    int32_t len;
    switch (n.kind) {
    case RX_LITERAL:
        if (!SameText(m, *pos, n.text, n.length))
            return false;
        *pos += n.length;
        return true;
    case RX_BACKREF: {
        if (n.a < 0 || n.a >= m->groups)
            return false;
        int32_t start = m->caps[2 * n.a], length = m->caps[2 * n.a + 1];
        if (start < 0 || length == 0)
            return true;
        assert(length > 0 && (int64_t)start + length <= m->length);   // a capture lies in the subject
        if (!SameText(m, *pos, m->text + start, length))
            return false;
        *pos += length;
        return true;
    }
    case RX_START:
        return *pos == 0 || ((m->flags & REGEXP_MULTILINE) && IsLineTerminator((uint8_t)m->text[*pos - 1]));
    case RX_END:
        return *pos == m->length ||
               ((m->flags & REGEXP_MULTILINE) && IsLineTerminator((uint8_t)m->text[*pos]));
    case RX_WORD_BOUNDARY:
    case RX_NOT_WORD_BOUNDARY: {
        bool before = WordAt(CodeBefore(m, *pos));
        bool at = WordAt(ReadCode(m, *pos, &len));
        return (before != at) == (n.kind == RX_WORD_BOUNDARY);
    }
    default:
        break;
    }
    int32_t code = ReadCode(m, *pos, &len);
    if (code < 0)
        return false;
    bool ok;
    switch (n.kind) {
    case RX_ANY: ok = !IsLineTerminator(code); break;
    case RX_DIGIT: ok = code < 256 && IsDigitCode(code); break;
    case RX_NOT_DIGIT: ok = !(code < 256 && IsDigitCode(code)); break;
    case RX_SPACE: ok = code < 256 && IsSpaceCode(code); break;
    case RX_NOT_SPACE: ok = !(code < 256 && IsSpaceCode(code)); break;
    case RX_WORD: ok = code < 256 && IsWordByte(code); break;
    case RX_NOT_WORD: ok = !(code < 256 && IsWordByte(code)); break;
    case RX_CLASS: ok = ClassAdmits(m, n, *pos, len, code); break;
    default: ok = false; break;
    }
    if (ok)
        *pos += len;
    return ok;
}

void ClearGroups(Matcher *m, int32_t first, int32_t count)
{
    for (int32_t g = first; g >= 0 && g < first + count && g < m->groups; g++) {
        m->caps[2 * g] = -1;
        m->caps[2 * g + 1] = 0;
    }
}

// Where one attempt stands: the node to enter next (0: go on by the
// link), the text position, the continuation entry, a scratch entry, the
// answer, and whether the last step failed.
struct Attempt {
    int32_t node, pos, link;
    int32_t *e;
    int32_t answer;
    bool fail;
};
enum AttemptStep { STEP_ON, STEP_END };

// Backtracks: pops entries until one offers another way (STEP_ON), or
// ends the attempt (its answer says how).
AttemptStep Backtrack(Matcher *m, Attempt *w)
{
    int32_t &node = w->node, &pos = w->pos, &link = w->link, &answer = w->answer;
    int32_t *e = w->e;
    // Backtrack: pop entries until one offers another way.
    while (m->stack.count > 1) {
        int32_t top = m->stack.count - 1;
        ReadEntry(m, top, e);
        int32_t kind = e[0];
        pos = e[3];
        link = e[2];
        if (m->groups)
            memcpy(m->caps, e + RX_ENTRY_HEAD_WORDS, (size_t)m->groups * 8);
        if (kind == E_ALTERNATIVE) {
            PagedArray_Pop(&m->stack);
            node = e[1];
            return STEP_ON;
        }
        if (kind == E_LOOKAHEAD) {
            PagedArray_Pop(&m->stack);
            RegExpNode look = NodeAt(m, e[1], nullptr);
            if (look.a == '!') {
                node = 0;  // its content failed: go on after it
                return STEP_ON;
            }
            continue;
        }
        if (kind >= E_COUNTED) {
            int32_t count = (kind - E_COUNTED) >> 1;
            bool lazy = (kind - E_COUNTED) & 1;
            RegExpNode q = NodeAt(m, e[1], nullptr);
            if (lazy) {
                // Take one more iteration now.
                PagedArray_Pop(&m->stack);
                if (count + 1 > RX_MAX_ITERATIONS ||
                    PushEntry(m, E_COUNTED + ((count + 1) << 1), e[1], link, pos) < 0) {
                    answer = RX_OUT_OF_MEMORY;
                    return STEP_END;
                }
                ClearGroups(m, q.d, q.e);
                link = m->stack.count - 1;
                IdTreeLinks ql;
                NodeAt(m, e[1], &ql);
                node = ql.first_child;
                return STEP_ON;
            }
            if (q.c && count - 1 >= q.a) {
                // Leave the quantifier with one iteration fewer.
                if (q.f > 0 && count - 1 > q.a && count - 1 >= 1) {
                    int32_t head[4] = {E_COUNTED + ((count - 1) << 1), e[1], e[2], e[3] - q.f};
                    WriteEntryHead(m, top, head);
                } else {
                    PagedArray_Pop(&m->stack);
                }
                node = 0;
                return STEP_ON;
            }
        }
        PagedArray_Pop(&m->stack);
    }
    return STEP_END;
}

// Goes on by the continuation entry: a sequence's rest, a group's end, a
// lookahead's end or a quantifier's next iteration.
AttemptStep FollowLink(Matcher *m, Attempt *w)
{
    int32_t &node = w->node, &pos = w->pos, &link = w->link, &answer = w->answer;
    bool &fail = w->fail;
    int32_t *e = w->e;
    // Continue by the link.
    if (link < 0) {
        answer = pos;
        return STEP_END;
    }
    ReadEntry(m, link, e);
    int32_t kind = e[0];
    if (kind == E_CONTINUE) {
        node = e[1];
        link = e[2];
        return STEP_ON;
    }
    if (kind == E_GROUP) {
        RegExpNode g = NodeAt(m, e[1], nullptr);
        m->caps[2 * g.a] = e[3];
        m->caps[2 * g.a + 1] = pos - e[3];
        link = e[2];
        return STEP_ON;
    }
    if (kind == E_LOOKAHEAD) {
        RegExpNode look = NodeAt(m, e[1], nullptr);
        PopTo(m, link);
        if (look.a == '!') {
            pos = e[3];
            if (m->groups)
                memcpy(m->caps, e + RX_ENTRY_HEAD_WORDS, (size_t)m->groups * 8);
            fail = true;
            return STEP_ON;
        }
        pos = e[3];  // captures made inside stay
        link = e[2];
        return STEP_ON;
    }
    // A quantifier iteration ended.
    int32_t count = (kind - E_COUNTED) >> 1;
    IdTreeLinks ql;
    RegExpNode q = NodeAt(m, e[1], &ql);
    if (pos == e[3] && count - 1 >= q.a) {
        fail = true;  // no endless empty iterations
        return STEP_ON;
    }
    int32_t after = e[2];
    if (count >= q.b) {
        link = after;
        return STEP_ON;
    }
    if (q.c || count < q.a) {
        if (q.c && q.f > 0 && link == m->stack.count - 1) {
            // Fixed-length atom: the one entry counts on.
            if (count + 1 > RX_MAX_ITERATIONS) {
                answer = RX_OUT_OF_MEMORY;
                return STEP_END;
            }
            int32_t head[4] = {E_COUNTED + ((count + 1) << 1), e[1], after, pos};
            WriteEntryHead(m, link, head);
        } else {
            if (count + 1 > RX_MAX_ITERATIONS) {
                answer = RX_OUT_OF_MEMORY;
                return STEP_END;
            }
            // The entry saves the captures before this iteration clears its groups.
            if (PushEntry(m, E_COUNTED + ((count + 1) << 1), e[1], after, pos) < 0) {
                answer = RX_OUT_OF_MEMORY;
                return STEP_END;
            }
            ClearGroups(m, q.d, q.e);
            link = m->stack.count - 1;
        }
        node = ql.first_child;
        return STEP_ON;
    }
    // Lazy past its minimum: leave now, iterate later.
    if (PushEntry(m, E_COUNTED + (count << 1 | 1), e[1], after, pos) < 0) {
        answer = RX_OUT_OF_MEMORY;
        return STEP_END;
    }
    link = after;
    return STEP_ON;
}

// Enters a node: structure pushes its entries, an atom matches or fails.
AttemptStep EnterNode(Matcher *m, Attempt *w)
{
    int32_t &node = w->node, &pos = w->pos, &link = w->link, &answer = w->answer;
    bool &fail = w->fail;
    IdTreeLinks nl;
    RegExpNode n = NodeAt(m, node, &nl);
    switch (n.kind) {
    case RX_EMPTY:
        node = 0;
        return STEP_ON;
    case RX_SEQUENCE:
        node = nl.first_child;
        return STEP_ON;
    case RX_ALTERNATION:
    case RX_GROUP:
    case RX_LOOKAHEAD:
    case RX_QUANTIFIER: {
        // Continuation for what follows, unless only the end of the sequence does.
        if (nl.next) {
            RegExpNode next = NodeAt(m, nl.next, nullptr);
            if (next.kind != RX_EMPTY) {
                if (PushEntry(m, E_CONTINUE, nl.next, link, pos) < 0) {
                    answer = RX_OUT_OF_MEMORY;
                    return STEP_END;
                }
                link = m->stack.count - 1;
            }
        }
        if (n.kind == RX_ALTERNATION) {
            // Later alternatives, the second on top.
            int32_t last = IdTree_LastChild(m->tree, node);
            for (int32_t alt = last; alt && alt != nl.first_child; alt = IdTree_PrevSibling(m->tree, alt))
                if (PushEntry(m, E_ALTERNATIVE, alt, link, pos) < 0) {
                    answer = RX_OUT_OF_MEMORY;
                    return STEP_END;
                }
            node = nl.first_child;
            return STEP_ON;
        }
        if (n.kind == RX_GROUP || n.kind == RX_LOOKAHEAD) {
            if (PushEntry(m, n.kind == RX_GROUP ? E_GROUP : E_LOOKAHEAD, node, link, pos) < 0) {
                answer = RX_OUT_OF_MEMORY;
                return STEP_END;
            }
            link = m->stack.count - 1;
            node = nl.first_child;
            return STEP_ON;
        }
        // Quantifier: iteration 0.
        if (n.b == 0) {
            node = 0;
            return STEP_ON;
        }
        if (n.c || n.a > 0) {
            if (PushEntry(m, E_COUNTED + (1 << 1), node, link, pos) < 0) {
                answer = RX_OUT_OF_MEMORY;
                return STEP_END;
            }
            ClearGroups(m, n.d, n.e);
            link = m->stack.count - 1;
            node = nl.first_child;
        } else {
            if (PushEntry(m, E_COUNTED + (0 << 1 | 1), node, link, pos) < 0) {
                answer = RX_OUT_OF_MEMORY;
                return STEP_END;
            }
            node = 0;
        }
        return STEP_ON;
    }
    default:
        if (!MatchSimple(m, n, &pos)) {
            fail = true;
            return STEP_ON;
        }
        node = nl.next;
        return STEP_ON;
    }
}

// The steps one search may take.
int64_t step_limit(const RegExpStore *store) { return store->step_limit > 0 ? store->step_limit : RX_STEP_LIMIT; }

// One attempt at start: the end offset, RX_NO_MATCH, RX_OUT_OF_MEMORY or
// RX_TOO_COMPLEX.
int32_t MatchHere(Matcher *m, int32_t root, int32_t start)
{
    PopTo(m, 0);
    for (int32_t i = 0; i < 2 * m->groups; i += 2) {
        m->caps[i] = -1;
        m->caps[i + 1] = 0;
    }
    if (PushEntry(m, E_BASE, 0, -1, start) < 0)
        return RX_OUT_OF_MEMORY;
    IdTreeLinks rl;
    NodeAt(m, root, &rl);
    Attempt w{rl.first_child, start, -1, nullptr, RX_NO_MATCH, false};
    w.e = (int32_t *)Heap_Alloc((int64_t)m->entry_words * 4);
    if (!w.e)
        return RX_OUT_OF_MEMORY;
    for (;;) {
        if (--*m->steps_left < 0) {
            w.answer = RX_TOO_COMPLEX;
            break;
        }
        if (w.fail) {
            w.fail = false;
            if (Backtrack(m, &w) == STEP_END)
                break;
        }
        if ((w.node ? EnterNode(m, &w) : FollowLink(m, &w)) == STEP_END)
            break;
    }
    Heap_Free(w.e);
    return w.answer;
}

int MatcherBegin(Matcher *m, RegExpStore *store, int32_t root, const char *text, int32_t length,
                 int32_t charset)
{
    *m = Matcher{};
    m->tree = &store->tree;
    m->text = text;
    m->length = length;
    m->charset = charset;
    m->single = SingleByte(charset);
    RegExpNode r = Get(&store->tree, root);
    m->flags = r.a;
    m->groups = r.b;
    m->entry_words = RX_ENTRY_HEAD_WORDS + 2 * m->groups;
    if (m->groups > RX_MAX_GROUPS || !PagedArray_Init(&m->stack, m->entry_words * 4))
        return 0;
    m->caps = (int32_t *)Heap_Alloc((int64_t)(2 * m->groups + 1) * 4);
    m->scratch = (int32_t *)Heap_Alloc((int64_t)m->entry_words * 4);
    if (!m->caps || !m->scratch)
        return 0;
    return IdTree_CursorBegin(m->tree, root, &m->cursor);
}

void MatcherEnd(Matcher *m)
{
    if (m->cursor.page)
        Heap_Unlock(m->cursor.page);
    if (m->stack.pages.table) {
        HandleArray_FreeAll(&m->stack.pages);
        Heap_Free(m->stack.pages.table);
    }
    if (m->caps)
        Heap_Free(m->caps);
    if (m->scratch)
        Heap_Free(m->scratch);
}

void FillResult(Matcher *m, RegExpMatchResult *result, int32_t start, int32_t end)
{
    if (!result)
        return;
    result->flags |= 1;
    result->text = m->text;
    result->length = m->length;
    if (result->slot_count > 0)
        result->slots[0] = RegExpSlot{start, end - start};
    for (int32_t g = 0; g + 1 < result->slot_count; g++)
        result->slots[g + 1] = g < m->groups ? RegExpSlot{m->caps[2 * g], m->caps[2 * g + 1]} : RegExpSlot{-1, 0};
}

// Charset-aware search for bytes from the start of text (ignoring ASCII
// case when asked): 1 found, 0 not.
int FindLiteral(Matcher *m, const char *bytes, int32_t n)
{
    if (n == 0)
        return 1;
    bool fold = m->flags & REGEXP_IGNORE_CASE;
    for (int32_t pos = 0; pos + n <= m->length;) {
        if (!fold && (m->single || m->charset == kUtf8)) {
            const void *hit = memmem(m->text + pos, (size_t)(m->length - pos), bytes, (size_t)n);
            return hit != nullptr;
        }
        if (SameText(m, pos, bytes, n))
            return 1;
        pos += Measure(m->text + pos, m->length - pos, m->charset, m->single);
    }
    return 0;
}

// The prefilter: every literal a match needs must occur in the text. A
// post-order walk keeps one answer per open node on a stack: sequences,
// groups, positive lookaheads and quantifiers with a minimum need all their
// content, alternations one alternative; optional content and negative
// lookaheads need nothing.
int Prefilter(Matcher *m, int32_t root)
{
    PagedArray answers;
    if (!PagedArray_Init(&answers, 4))
        return 1;  // no room to test: the attempts decide
    SubtreeWalk w{m->tree, root, 0, false, false, false};
    int32_t id;
    bool entering;
    int32_t result = 1;
    while (WalkStep(&w, &id, &entering)) {
        IdTreeLinks l;
        RegExpNode n = NodeAt(m, id, &l);
        if (entering) {
            int32_t start = 1;
            if ((n.kind == RX_QUANTIFIER && n.a == 0) || (n.kind == RX_LOOKAHEAD && n.a == '!'))
                SkipChildren(&w);
            else if (n.kind == RX_ALTERNATION && l.first_child)
                start = 0;
            if (PagedArray_PushWord(&answers, (uint32_t)start) < 0) {
                result = 1;
                goto out;
            }
            continue;
        }
        int32_t mine;
        PagedArray_Get(&answers, answers.count - 1, &mine);
        PagedArray_Pop(&answers);
        if (n.kind == RX_LITERAL)
            mine = FindLiteral(m, n.text, n.length);
        if (answers.count == 0) {
            result = mine;
            break;
        }
        int32_t parent;
        ArrayCursor c{};
        PagedArray_CursorBegin(&answers, answers.count - 1, &c);
        int32_t *slot = (int32_t *)PagedArray_CursorSeek(&answers, answers.count - 1, &c);
        parent = *slot;
        RegExpNode p = NodeAt(m, l.parent, nullptr);
        *slot = p.kind == RX_ALTERNATION ? (parent || mine) : (parent && mine);
        Heap_Unlock(c.page);
    }
out:
    HandleArray_FreeAll(&answers.pages);
    Heap_Free(answers.pages.table);
    return result;
}

}  // namespace

int RegExp_Prefilter(RegExpStore *store, int32_t root, const char *text, int32_t length, int32_t charset)
{
    Matcher m;
    int answer = 1;
    if (MatcherBegin(&m, store, root, text, length, charset))
        answer = Prefilter(&m, root);
    MatcherEnd(&m);
    return answer;
}

int32_t RegExp_MatchAt(RegExpStore *store, int32_t root, const char *text, int32_t length,
                       int32_t start, int32_t charset, RegExpMatchResult *result, int64_t *steps_left)
{
    if (result)
        result->flags = 0;
    if (start < 0 || start > length)
        return RX_NO_MATCH;
    Matcher m;
    int32_t answer = RX_OUT_OF_MEMORY;
    int64_t own_steps = step_limit(store);
    if (MatcherBegin(&m, store, root, text, length, charset)) {
        m.steps_left = steps_left ? steps_left : &own_steps;
        answer = MatchHere(&m, root, start);
        if (answer >= 0)
            FillResult(&m, result, start, answer);
    }
    MatcherEnd(&m);
    return answer;
}

int32_t RegExp_Search(RegExpStore *store, int32_t root, const char *text, int32_t length,
                      int32_t *offset, int32_t charset, RegExpMatchResult *result, int use_prefilter)
{
    if (result)
        result->flags = 0;
    int32_t start = (RegExp_Flags(store, root) & REGEXP_GLOBAL) ? *offset : 0;
    if (start < 0)
        start = 0;
    if (start > length) {
        *offset = 0;
        return RX_NO_MATCH;
    }
    Matcher m;
    int32_t answer = RX_NO_MATCH;
    if (!MatcherBegin(&m, store, root, text, length, charset)) {
        MatcherEnd(&m);
        return RX_OUT_OF_MEMORY;
    }
    int64_t steps_left = step_limit(store);
    m.steps_left = &steps_left;
    // The prefilter looks at the text from where the search starts, stepping
    // by characters from there as the search does: a search that starts
    // inside a character sees other character bounds than one from 0.
    if (!use_prefilter || RegExp_Prefilter(store, root, text + start, length - start, charset)) {
        for (int32_t pos = start; pos <= length;) {
            int32_t end = MatchHere(&m, root, pos);
            if (end == RX_OUT_OF_MEMORY || end == RX_TOO_COMPLEX) {
                answer = end;
                break;
            }
            if (end >= 0) {
                FillResult(&m, result, pos, end);
                *offset = end;
                answer = pos;
                break;
            }
            if (pos == length)
                break;
            pos += Measure(text + pos, length - pos, charset, m.single);
        }
    }
    MatcherEnd(&m);
    if (answer == RX_NO_MATCH)
        *offset = 0;
    return answer;
}

int RegExp_CheckTree(RegExpStore *store, int32_t root)
{
    if (!root || !store->ready)
        return 0;
    IdTree *tree = &store->tree;
    RegExpNode r = Get(tree, root);
    if (r.kind != RX_ROOT || r.c < 1 || r.b < 0)
        return 0;
    SubtreeWalk w{tree, root, 0, false, false, false};
    int32_t id;
    bool entering;
    while (WalkStep(&w, &id, &entering)) {
        if (!entering)
            continue;
        RegExpNode n = Get(tree, id);
        IdTreeLinks l = Links(tree, id);
        switch (n.kind) {
        case RX_ROOT:
            if (id != root || !l.first_child)
                return 0;
            break;
        case RX_SEQUENCE: {
            int32_t last = IdTree_LastChild(tree, id);
            if (!last || Get(tree, last).kind != RX_EMPTY)
                return 0;
            break;
        }
        case RX_QUANTIFIER: {
            int32_t last = IdTree_LastChild(tree, id);
            if (!l.first_child || last == l.first_child || Get(tree, last).kind != RX_EMPTY || n.a < 0 ||
                n.b < n.a)
                return 0;
            break;
        }
        case RX_GROUP:
        case RX_BACKREF:
            if (n.a < 0 || n.a >= r.b)
                return 0;
            break;
        case RX_LITERAL:
            if (n.length <= 0 || !n.text)
                return 0;
            break;
        case RX_LOOKAHEAD:
            if (n.a != '=' && n.a != '!')
                return 0;
            break;
        default:
            if (n.kind < RX_ALTERNATION || n.kind > RX_CLASS)
                return 0;
        }
    }
    return 1;
}
