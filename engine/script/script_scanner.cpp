// script_scanner.cpp: the source scanner.
//
// One pass over the source: blanks are skipped, each character is classed
// (ASCII through ScanClass, anything from 0x80 on is an identifier
// character) and handed to the identifier, number, string or punctuator
// reader. Every reader answers 0 or the context's error state; a nonzero
// answer ends the scan. A string cut off by the end of the source and bytes
// the charset rejects are SyntaxErrors, so a truncated text never runs
// half of itself; so is a block comment left open.
// Asserts state what the scanner assumes of itself, never what a source
// holds: each reader that answers 0 has moved the cursor on, never past
// the end, so the scan ends.
#include "engine/script/script_scanner.h"
#include "engine/script/script_regexp.h"

#include <cstring>

#include "engine/base/check.h"
#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/script/number_text.h"
#include "engine/script/script_codes.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"

namespace {

enum : uint8_t {
    CLASS_INVALID = 0,
    CLASS_BLANK = 1,
    CLASS_LINE = 2,
    CLASS_IDENTIFIER = 4,
    CLASS_OCTAL = 8,
    CLASS_DIGIT = 16,
    CLASS_PUNCTUATOR = 32,
    CLASS_DOT = 64,
    CLASS_QUOTE = 128,
};

// Bytes one character may take.
const int32_t kCharMax = 8;

struct ScanClassRow {
    uint8_t row[128];
    constexpr ScanClassRow() : row()
    {
        for (int c = 0; c < 0x20; c++)
            row[c] = CLASS_BLANK;
        row[(uint8_t)' '] = CLASS_BLANK;
        row[(uint8_t)'\n'] = row[(uint8_t)'\r'] = CLASS_LINE;
        row[(uint8_t)'$'] = row[(uint8_t)'_'] = CLASS_IDENTIFIER;
        for (int c = 'A'; c <= 'Z'; c++)
            row[c] = row[c + 32] = CLASS_IDENTIFIER;
        for (int c = '0'; c <= '7'; c++)
            row[c] = CLASS_OCTAL;
        row[(uint8_t)'8'] = row[(uint8_t)'9'] = CLASS_DIGIT;
        for (const char *p = "!%&()*+,-/:;<=>?[]^{|}~"; *p; p++)
            row[(uint8_t)*p] = CLASS_PUNCTUATOR;
        row[(uint8_t)'.'] = CLASS_DOT;
        row[(uint8_t)'"'] = row[(uint8_t)'\''] = CLASS_QUOTE;
        // '#', '@', '\\', '`' and DEL stay CLASS_INVALID.
    }
};
constexpr ScanClassRow kScanClass;

inline bool IsIdentifierByte(uint8_t c)
{
    return c < 0x80 && (kScanClass.row[c] & (CLASS_IDENTIFIER | CLASS_OCTAL | CLASS_DIGIT));
}

inline int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
        return (c | 0x20) - 'a' + 10;
    return -1;
}

// Open braces whose kind the scanner keeps (for "/" after "}").
constexpr int32_t kBraceLevels = 1024;

struct Scanner {
    ScriptContextHandle ctx;
    ScriptTokenArray *array;
    const uint8_t *start;
    const uint8_t *p;
    const uint8_t *end;
    int32_t line;
    CharsetId charset;
    const CharsetDescriptor *descriptor;
    bool ascii_transparent;
    int32_t last_pushed;    // code of the last token in the array
    int32_t last_meaning;   // code of the last token that is not SC_LINE, -1 none
    // What each open brace began, innermost last, one bit a level (1: an
    // object literal, 0: a block); levels past kBraceLevels count as blocks.
    uint64_t brace_kinds[kBraceLevels / 64];
    int32_t brace_depth;    // braces open
    bool closed_literal;    // the last "}" closed an object literal or a function expression
    bool function_operand;  // a "function" stood where an operand was expected: its body's
                            // braces end an expression
    uint8_t ch[kCharMax];   // the current character (Scan_ReadChar)
    int32_t ch_length;
};

ScriptContext *ContextOf(Scanner *s) { return (ScriptContext *)s->ctx->block; }

int32_t State(Scanner *s) { return ContextOf(s)->error_state; }

int32_t SyntaxError(Scanner *s)
{
    Script_Throw(s->ctx, SCRIPT_SYNTAX_ERROR);
    int32_t state = State(s);
    // A throw that could not make its error object still ends the scan.
    return state ? state : SCRIPT_STATE_OUT_OF_MEMORY;
}

int32_t OutOfMemory(Scanner *s)
{
    Script_SetOutOfMemory(s->ctx);
    return State(s);
}

bool BraceOpensLiteral(const Scanner *s);

int32_t Push(Scanner *s, ScriptToken *token)
{
    if (Pow2Array_Push(&s->array->tokens, token) < 0) {
        Script_ReleaseToken(ContextOf(s)->engine, token);
        return OutOfMemory(s);
    }
    if (token->type == SC_FUNCTION)
        s->function_operand = BraceOpensLiteral(s);
    s->last_pushed = token->type;
    if (token->type != SC_LINE)
        s->last_meaning = token->type;
    return 0;
}

// Bytes of the character at q without escapes: 1 for ASCII in an
// ASCII-transparent charset, 2 for a lead and trail byte pair, else the
// charset's answer; below 1 when the charset rejects the bytes.
int32_t CharLength(Scanner *s, const uint8_t *q)
{
    int32_t remaining = (int32_t)(s->end - q);
    if (remaining <= 0)
        return 0;
    if (s->ascii_transparent && q[0] < 0x80)
        return 1;
    if (s->descriptor->lead_class && remaining >= 2 &&
        (ByteClassTable[q[0]] & s->descriptor->lead_class) &&
        (ByteClassTable[q[1]] & s->descriptor->trail_class))
        return 2;
    int32_t n = Charset_CharLength((const char *)q, remaining, s->charset);
    return n > remaining ? -1 : n;
}

// The bytes of UCS-2 code point cp in the source charset, into out (at
// most kCharMax); answers their count, 0 when the charset has none.
int32_t EncodeCodePoint(Scanner *s, uint32_t cp, uint8_t *out)
{
    if (cp < 0x80 && s->ascii_transparent) {
        out[0] = (uint8_t)cp;
        return 1;
    }
    char ucs2[2] = {(char)(cp >> 8), (char)(cp & 0xFF)};
    CharsetRange range{ucs2, 2};
    int32_t need = Charset_Convert(nullptr, &range, s->charset, CHARSET_UCS2);
    if (need <= 0 || need > kCharMax)
        return 0;
    range = CharsetRange{ucs2, 2};
    int32_t written = Charset_Convert((char *)out, &range, s->charset, CHARSET_UCS2);
    assert(written <= need);   // what the measuring pass said
    return written;
}

// A \u escape of exactly four hexadecimal digits at q: its code point, or
// -1 when the text is not one.
int32_t UnicodeEscape(Scanner *s, const uint8_t *q)
{
    if (s->end - q < 6 || q[1] != 'u')
        return -1;
    int32_t cp = 0;
    for (int i = 2; i < 6; i++) {
        int v = HexValue(q[i]);
        if (v < 0)
            return -1;
        cp = cp * 16 + v;
    }
    return cp;
}

// Scan_ReadChar: fills the current character from s->p. Answers the bytes
// of source it covers (6 for an escape), or 0 with the error state set.
int32_t ReadChar(Scanner *s, int32_t *state)
{
    assert(s->p < s->end);
    *state = 0;
    if (*s->p == '\\') {
        int32_t cp = UnicodeEscape(s, s->p);
        if (cp < 0 || (s->ch_length = EncodeCodePoint(s, (uint32_t)cp, s->ch)) < 1) {
            // Not an escape, or a character the charset cannot hold.
            *state = SyntaxError(s);
            return 0;
        }
        return 6;
    }
    int32_t n = CharLength(s, s->p);
    if (n < 1 || n > kCharMax) {
        *state = SyntaxError(s);
        return 0;
    }
    memcpy(s->ch, s->p, (size_t)n);
    s->ch_length = n;
    return n;
}

// Whether the current character (s->ch) may stand in an identifier: an
// ASCII letter, '$' or '_' (with digit_too an ASCII digit), or any other
// character from 0x80 on that is not white space. A \u escape must name
// such a character.
bool IdentifierChar(Scanner *s, bool digit_too)
{
    if (s->ch_length == 1 && s->ch[0] < 0x80)
        return kScanClass.row[s->ch[0]] & (CLASS_IDENTIFIER | (digit_too ? CLASS_OCTAL | CLASS_DIGIT : 0));
    return Script_SpaceCharLength((const char *)s->ch, s->ch_length, s->charset) <= 0;
}

void SkipBlanks(Scanner *s)
{
    for (;;) {
        const uint8_t *before = s->p;
        while (s->p < s->end && (*s->p == ' ' || *s->p == '\t' || *s->p == '\v' || *s->p == '\f'))
            s->p++;
        while (s->p < s->end && *s->p >= 0x80) {
            int32_t n = Script_SpaceCharLength((const char *)s->p, (int32_t)(s->end - s->p), s->charset);
            if (n <= 0)
                break;
            s->p += n;
        }
        if (s->p == before)
            return;
    }
}

// The SC_LINE token of the line counter and the offset s->p: one line
// end after another changes the last token rather than adding one.
int32_t LineToken(Scanner *s)
{
    ScriptToken t{};
    t.type = SC_LINE;
    t.integer = s->line;
    t.index = (int32_t)(s->p - s->start);
    if (s->last_pushed == SC_LINE) {
        Pow2Array *tokens = &s->array->tokens;
        assert(tokens->count > 0);
        ArrayCursor cursor;
        Pow2Array_CursorBegin(tokens, tokens->count - 1, &cursor);
        memcpy(Pow2Array_CursorSeek(tokens, tokens->count - 1, &cursor), &t, sizeof t);
        Heap_Unlock(cursor.page);
        return 0;
    }
    return Push(s, &t);
}

int32_t LineTerminator(Scanner *s)
{
    s->p++;
    s->line++;
    return LineToken(s);
}

// Pushes the identifier or keyword of bytes.
int32_t Word(Scanner *s, const char *bytes, int32_t length)
{
    ScriptToken t{};
    int32_t code = Script_KeywordCode(bytes, length);
    if (code == SC_KW_FALSE || code == SC_KW_TRUE) {
        t.type = SCRIPT_BOOLEAN;
        t.integer = code == SC_KW_TRUE;
    } else if (code == SC_KW_NULL) {
        t.type = SCRIPT_NULL;
    } else if (code && code != SC_KW_UNDEFINED) {
        t.type = code;
    } else {
        t.type = SC_ID;
        t.atom = Atom_Intern(bytes, length, 0);
        if (!t.atom)
            return OutOfMemory(s);
    }
    return Push(s, &t);
}

// The slow path: characters collect in a string (escapes decoded).
int32_t IdentifierFull(Scanner *s)
{
    ScriptString text = Script_NewString(nullptr, 0);
    if (!text)
        return OutOfMemory(s);
    ScriptStringBuilder b;
    Script_BuildBegin(text, &b);
    int32_t state = 0;
    bool ok = true;
    while (s->p < s->end && ok) {
        int32_t taken;
        if (*s->p == '\\') {
            taken = ReadChar(s, &state);
            if (!taken)
                break;
            if (!IdentifierChar(s, true)) {
                state = SyntaxError(s);
                break;
            }
        } else {
            int32_t n = CharLength(s, s->p);
            if (n < 1 || n > kCharMax)
                break;  // the main loop raises at these bytes
            if (n == 1 ? !(IsIdentifierByte(*s->p) || *s->p >= 0x80)
                       : Script_SpaceCharLength((const char *)s->p, n, s->charset) > 0)
                break;
            memcpy(s->ch, s->p, (size_t)n);
            s->ch_length = n;
            taken = n;
        }
        ok = Script_ReserveString(text, &b, s->ch_length);
        if (ok) {
            Script_BuildAppendBytes(&b, (const char *)s->ch, s->ch_length);
            s->p += taken;
        }
    }
    int32_t length = Script_BuildEnd(text, &b);
    if (!state && !ok)
        state = OutOfMemory(s);
    if (!state && length == 0)
        state = SyntaxError(s);
    if (!state) {
        Heap_Lock(text);
        state = Word(s, Script_StringBytes(text), length);
        Heap_Unlock(text);
    }
    Script_ReleaseString(text, -1);
    return state;
}

int32_t Identifier(Scanner *s)
{
    const uint8_t *q = s->p;
    while (q < s->end && IsIdentifierByte(*q))
        q++;
    if (q > s->p && (q == s->end || (*q < 0x80 && *q != '\\'))) {
        const uint8_t *first = s->p;
        s->p = q;
        return Word(s, (const char *)first, (int32_t)(q - first));
    }
    return IdentifierFull(s);
}

int32_t Number(Scanner *s)
{
    const char *at = (const char *)s->p;
    int32_t remaining = (int32_t)(s->end - s->p);
    const char *stop = at;
    TextNumber n;
    if (at[0] == '0' && (remaining == 1 || (at[1] >= '0' && at[1] <= '7')))
        Script_StringToNumber(at, remaining, 8, s->charset, &stop, nullptr, &n);
    else if (at[0] == '0' && remaining >= 2 && (at[1] | 0x20) == 'x' &&
             (remaining == 2 || HexValue((uint8_t)at[2]) < 0))
        return SyntaxError(s);  // "0x" without digits
    else {
        Script_TextToNumber(at, remaining, s->charset, &stop, nullptr, &n);
    }
    if (stop <= at)
        return SyntaxError(s);
    assert(stop - at <= remaining);
    s->p = (const uint8_t *)stop;
    ScriptToken t{};
    if (n.type == SCRIPT_DOUBLE)
        Script_SetNumber(&t, SCRIPT_DOUBLE, n.value, SCRIPT_STORE_DOUBLE);  // "0.0" is integer 0
    else
        Script_SetTextNumber(&t, n);
    return Push(s, &t);
}

// Appends one escape's result after the backslash at s->p (s->p moves past
// it). Answers 0, or the error state.
int32_t StringEscape(Scanner *s, ScriptString text, ScriptStringBuilder *b)
{
    uint8_t c = *++s->p;
    s->p++;
    uint8_t out[kCharMax];
    int32_t n = 1;
    uint32_t cp = 0;
    bool code_point = false;
    switch (c) {
    case 'n': out[0] = '\n'; break;
    case 'b': out[0] = '\b'; break;
    case 'f': out[0] = '\f'; break;
    case 'r': out[0] = '\r'; break;
    case 't': out[0] = '\t'; break;
    case 'v': out[0] = '\v'; break;
    case '\n': return 0;
    case '\r':
        if (s->p < s->end && *s->p == '\n')
            s->p++;
        return 0;
    case 'x':
    case 'u': {
        // Exactly two or four hexadecimal digits must follow.
        int digits = c == 'x' ? 2 : 4;
        if (s->end - s->p < digits)
            return SyntaxError(s);
        int32_t v = 0;
        for (int i = 0; i < digits && v >= 0; i++)
            v = HexValue(s->p[i]) < 0 ? -1 : v * 16 + HexValue(s->p[i]);
        if (v < 0)
            return SyntaxError(s);
        s->p += digits;
        cp = (uint32_t)v;
        code_point = true;
        break;
    }
    default:
        if (c >= '0' && c <= '7') {
            cp = c - '0';
            for (int i = 0; i < 2 && cp < 32 && s->p < s->end && *s->p >= '0' && *s->p <= '7'; i++)
                cp = cp * 8 + (*s->p++ - '0');
            code_point = true;
        } else {
            out[0] = c;
        }
    }
    if (code_point) {
        n = EncodeCodePoint(s, cp, out);
        if (n < 1) {
            out[0] = Script_UnicodeSpaceClass(cp) == 1 ? ' ' : '?';
            n = 1;
        }
    }
    if (!Script_ReserveString(text, b, n))
        return OutOfMemory(s);
    Script_BuildAppendBytes(b, (const char *)out, n);
    return 0;
}

// One step of a string literal: 1 at the closing quote, 0 to go on, or
// -state on an error.
int32_t StringStep(Scanner *s, uint8_t quote, ScriptString text, ScriptStringBuilder *b)
{
    if (s->p == s->end)
        return -SyntaxError(s);  // cut off by the end of the source
    uint8_t c = *s->p;
    if (c == quote) {
        s->p++;
        return 1;
    }
    if (c == '\n' || c == '\r')
        return -SyntaxError(s);
    if (c == '\\') {
        if (s->end - s->p < 2)
            return -SyntaxError(s);
        int32_t n = CharLength(s, s->p + 1);
        if (n > 1) {
            // A multi-byte character after the backslash: kept as it is.
            s->p++;
        } else {
            int32_t state = StringEscape(s, text, b);
            return state ? -state : 0;
        }
    }
    int32_t n = CharLength(s, s->p);
    if (n < 1)
        return -SyntaxError(s);
    if (!Script_ReserveString(text, b, n))
        return -OutOfMemory(s);
    Script_BuildAppendBytes(b, (const char *)s->p, n);
    s->p += n;
    return 0;
}

int32_t StringLiteral(Scanner *s)
{
    uint8_t quote = *s->p++;
    ScriptString text = Script_NewString(nullptr, 0);
    if (!text)
        return OutOfMemory(s);
    ScriptStringBuilder b;
    Script_BuildBegin(text, &b);
    int32_t step;
    while ((step = StringStep(s, quote, text, &b)) == 0) {
    }
    Script_BuildEnd(text, &b);
    if (step < 0) {
        Script_ReleaseString(text, -1);
        return -step;
    }
    ScriptToken t{};
    t.type = SCRIPT_STRING;
    t.string = text;
    return Push(s, &t);
}

// Whether "/" after the last token divides (else it opens a regular
// expression): after an operand, and after the "}" of an object literal.
bool SlashDivides(const Scanner *s)
{
    int32_t last = s->last_meaning;
    switch (last) {
    case SC_ID: case SC_THIS: case SC_RPAREN: case SC_RBRACKET: case SC_PREINC: case SC_PREDEC:
        return true;
    case SC_RBRACE:
        return s->closed_literal;
    default:
        return last >= SCRIPT_NAN && last <= SCRIPT_OBJECT && last != SCRIPT_UNDEFINED;
    }
}

bool InnermostIsLiteral(const Scanner *s)
{
    int32_t level = s->brace_depth - 1;
    return level >= 0 && level < kBraceLevels && ((s->brace_kinds[level / 64] >> (level % 64)) & 1);
}

// Whether a "{" after the last token opens an object literal (else a
// block): where an operand is expected, that is after an operator, an
// opening parenthesis or bracket, a comma, "?", and the keywords that take
// an expression ("return" only on its own line). After ":" it depends on
// the enclosing brace: a property's value inside a literal, a label or a
// case inside a block.
bool BraceOpensLiteral(const Scanner *s)
{
    int32_t last = s->last_meaning;
    switch (last) {
    case SC_RPAREN: case SC_RBRACKET: case SC_RBRACE: case SC_LBRACE: case SC_SEMICOLON:
    case SC_PREINC: case SC_PREDEC:
        return false;
    case SC_COLON:
        return InnermostIsLiteral(s);
    case SC_RETURN:
        return s->last_pushed == SC_RETURN;
    case SC_TYPEOF: case SC_VOID: case SC_DELETE: case SC_IN: case SC_INSTANCEOF: case SC_NEW:
    case SC_CASE: case SC_THROW:
        return true;
    default:
        return last >= SCRIPT_PUNCTUATOR_FIRST && last <= SC_BITNOT;
    }
}

// Keeps the kind of each open brace as the braces open and close.
void TrackBrace(Scanner *s, int32_t code)
{
    if (code == SC_LBRACE) {
        int32_t level = s->brace_depth;
        // A function expression's body counts as a literal: "/" after it divides.
        bool literal = BraceOpensLiteral(s) || (s->function_operand && s->last_meaning == SC_RPAREN);
        s->function_operand = false;
        if (level < kBraceLevels) {
            uint64_t bit = (uint64_t)1 << (level % 64);
            if (literal)
                s->brace_kinds[level / 64] |= bit;
            else
                s->brace_kinds[level / 64] &= ~bit;
        }
        if (s->brace_depth < INT32_MAX)
            s->brace_depth++;
    } else {
        s->closed_literal = InnermostIsLiteral(s);
        if (s->brace_depth > 0)
            s->brace_depth--;
    }
}

// A regular-expression literal at the opening '/': the pattern compiled up
// to its closing '/', then up to three distinct flags of g, i and m (any
// other character, or a repeated flag, begins the next token). The token
// holds the RegExp object, made once for every evaluation of the literal.
int32_t RegExpLiteral(Scanner *s)
{
    ScriptEngine *engine = ContextOf(s)->engine;
    const uint8_t *pattern = s->p + 1;
    int32_t after = 0, left = 0, status = 0;
    int32_t root = RegExp_Compile(&engine->regexp_store, (const char *)pattern, (int32_t)(s->end - pattern),
                                  s->charset, '/', &after, &left, &status);
    if (!root)
        return status == RX_STATUS_SYNTAX ? SyntaxError(s) : OutOfMemory(s);
    s->p = pattern + after;
    int32_t flags = 0;
    for (int32_t n = 0; n < REGEXP_FLAGS_MAX && s->p < s->end; n++) {
        int32_t bit = RegExp_ParseFlags((const char *)s->p, 1);
        if (bit <= 0 || (flags & bit))
            break;
        flags |= bit;
        s->p++;
    }
    RegExp_SetFlags(&engine->regexp_store, root, flags);
    ScriptString source = Script_NewString((const char *)pattern, after - 1);
    if (!source) {
        RegExp_Release(&engine->regexp_store, root);
        return OutOfMemory(s);
    }
    // Read after the string is made: making it may move the context's block.
    ScriptRealmHandle realm = ContextOf(s)->realm;
    int32_t holder = realm ? ((const ScriptRealm *)realm->block)->holder : 0;
    int32_t obj = RegExp_NewObject(s->ctx, holder, SCRIPT_GEN_YOUNG, root, source);
    Script_ReleaseString(source, -1);
    if (!obj)
        return State(s) ? State(s) : OutOfMemory(s);
    ScriptToken t{};
    t.type = SCRIPT_OBJECT;
    t.engine = engine;
    t.index = obj;
    return Push(s, &t);
}

void SkipToLineEnd(Scanner *s)
{
    while (s->p < s->end && *s->p != '\n' && *s->p != '\r')
        s->p++;
}

// A block comment after its "/*": skipped up to its "*/". One that holds
// line ends counts them and stands for a line end (so that a statement
// before it ends there as before a line break); one left open is an error.
int32_t BlockComment(Scanner *s)
{
    const uint8_t *q = s->p;
    int32_t lines = 0;
    while (q + 1 < s->end && !(q[0] == '*' && q[1] == '/')) {
        lines += *q == '\n' || *q == '\r';
        q++;
    }
    if (q + 1 >= s->end)
        return SyntaxError(s);
    s->p = q + 2;
    if (!lines)
        return 0;
    s->line += lines;
    return LineToken(s);
}

int32_t Punctuator(Scanner *s)
{
    uint8_t c = *s->p;
    int32_t remaining = (int32_t)(s->end - s->p);
    int32_t code = 0;
    for (int32_t i = kPunctuatorIndex[c + 1] - 1; i >= kPunctuatorIndex[c]; i--) {
        int32_t n;
        const char *name = Script_CodeName(SCRIPT_PUNCTUATOR_FIRST + i, &n);
        if (n <= remaining && memcmp(name, s->p, (size_t)n) == 0) {
            code = SCRIPT_PUNCTUATOR_FIRST + i;
            s->p += n;
            break;
        }
    }
    if (!code)
        return SyntaxError(s);
    if (code == SC_BLOCK_COMMENT)
        return BlockComment(s);
    if (code == SC_LINE_COMMENT || code == SC_HTML_COMMENT) {
        SkipToLineEnd(s);
        return 0;
    }
    if ((code == SC_DIV || code == SC_DIV_ASSIGN) && !SlashDivides(s)) {
        s->p -= code == SC_DIV ? 1 : 2;
        return RegExpLiteral(s);
    }
    if (code == SC_LBRACE || code == SC_RBRACE)
        TrackBrace(s, code);
    ScriptToken t{};
    t.type = code;
    if (code == SC_LBRACE)
        t.index = (int32_t)(s->p - s->start);
    else if (code == SC_RBRACE)
        t.index = (int32_t)(s->p - s->start) - 1;
    return Push(s, &t);
}

// Reads and dispatches one token at s->p (not at a blank or the end).
int32_t Token(Scanner *s)
{
    uint8_t c = *s->p;
    uint8_t cls;
    if (c < 0x80 && c != '\\') {
        cls = kScanClass.row[c];
    } else {
        int32_t state;
        if (!ReadChar(s, &state))
            return state;
        // Outside strings a \u escape may only spell an identifier.
        if (c == '\\' && !IdentifierChar(s, false))
            return SyntaxError(s);
        cls = (s->ch_length > 1 || s->ch[0] >= 0x80) ? CLASS_IDENTIFIER : kScanClass.row[s->ch[0]];
    }
    switch (cls) {
    case CLASS_LINE: return LineTerminator(s);
    case CLASS_IDENTIFIER: return Identifier(s);
    case CLASS_OCTAL:
    case CLASS_DIGIT: return Number(s);
    case CLASS_DOT:
        if (s->end - s->p >= 2 && s->p[1] >= '0' && s->p[1] <= '9')
            return Number(s);
        return Punctuator(s);
    case CLASS_PUNCTUATOR: return Punctuator(s);
    case CLASS_QUOTE: return StringLiteral(s);
    default: return SyntaxError(s);
    }
}

}  // namespace

int32_t Script_Scan(ScriptContextHandle ctx, ScriptTokenArray *array, const char *source,
                    int32_t length, int32_t first_line, CharsetId charset)
{
    Scanner s{};
    s.ctx = ctx;
    s.array = array;
    s.start = s.p = (const uint8_t *)source;
    s.end = s.start + (length > 0 ? length : 0);
    s.line = first_line;
    s.descriptor = Charset_Descriptor(charset);
    s.charset = CharsetDescriptor_Id(s.descriptor);
    s.ascii_transparent = !(s.descriptor->flags & CHARSET_NOT_ASCII);
    s.last_pushed = -1;
    s.last_meaning = -1;
    ScriptToken first{};
    first.type = SC_LINE;
    first.integer = first_line;
    int32_t state = Push(&s, &first);
    while (!state) {
        SkipBlanks(&s);
        if (s.p >= s.end)
            return State(&s);
        const uint8_t *before = s.p;
        state = Token(&s);
        assert(state || (s.p > before && s.p <= s.end));   // progress, within the source
        (void)before;
    }
    return state;
}

int Script_Tokenize(ScriptContextHandle ctx, ScriptTokenArray *array, const char *source,
                    int32_t length, int32_t first_line, CharsetId charset)
{
    array->ctx = ctx;
    if (!Pow2Array_Init(&array->tokens, (int32_t)sizeof(ScriptToken))) {
        array->tokens.mark = -1;
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    array->tokens.mark = 0;
    if (Script_Scan(ctx, array, source, length, first_line, charset) != 0) {
        Script_FreeTokens(array);
        return 0;
    }
    return 1;
}

void Script_ReleaseToken(ScriptEngine *engine, ScriptToken *token)
{
    switch (token->type) {
    case SCRIPT_STRING:
    case SCRIPT_STRING2: Script_ReleaseString(token->string, -1); break;
    case SCRIPT_OBJECT: Script_RefObject(engine, token->index, -1); break;
    case SC_DOTID:
    case SC_ID:
    case SC_LEFTID: Atom_AddRef(token->atom, -1); break;
    default: break;
    }
    token->type = SCRIPT_UNDEFINED;
}

void Script_FreeTokens(ScriptTokenArray *array)
{
    Pow2Array *tokens = &array->tokens;
    if (tokens->mark == -1)
        return;
    ScriptEngine *engine = ((ScriptContext *)array->ctx->block)->engine;
    ArrayCursor cursor;
    if (Pow2Array_CursorFromMark(tokens, &cursor)) {
        for (int32_t i = tokens->mark; i < tokens->count; i++)
            Script_ReleaseToken(engine, (ScriptToken *)Pow2Array_CursorSeek(tokens, i, &cursor));
        Heap_Unlock(cursor.page);
    }
    HandleArray_FreeAll(&tokens->pages);
    Heap_Free(tokens->pages.table);
    tokens->mark = -1;
}
