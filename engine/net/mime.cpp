// mime.cpp: the header tokenizer of Internet messages.
//
// The functions build on one another: line breaks, then folding white space
// (a line break followed by a space or tab continues the line), then
// delimited text (comments, quoted strings, domain literals, unstructured
// values), then words, whole header fields and parameters. White space here
// is space and tab only; line-break bytes are CR and LF; the specials are the
// thirteen of RFC 822. All of them are resumable in the same way: on
// MIME_MORE nothing is kept, and the caller reads the item again from its
// start once more bytes have come.
#include "mime.h"

#include <cassert>

#include "engine/base/strings.h"

static inline int is_wsp(uint8_t b) { return b == ' ' || b == '\t'; }
static inline int is_break_byte(uint8_t b) { return b == '\r' || b == '\n'; }
static inline int ends_as_8bit(uint8_t b, uint32_t flags) { return (flags & MIME_8BIT_ENDS) && b >= 0x80; }

static inline void advance(MimeCursor *c, int32_t n)
{
    assert(n >= 0 && n <= c->remaining);
    c->position += n;
    c->remaining -= n;
}

static inline void set_token(MimeCursor *c, const char *start)
{
    c->token = start;
    c->token_length = (int32_t)(c->position - start);
}

// An RFC 2045 token byte: no control, space, "/", "?", "=" or special other than ".".
static int is_token_byte(uint8_t b, uint32_t flags)
{
    if (Char_Is(b, CC_CONTROL) || b == ' ' || b == '/' || b == '?' || b == '=')
        return 0;
    if (Char_Is(b, CC_RFC822_SPECIAL) && b != '.')
        return 0;
    return !ends_as_8bit(b, flags);
}

// An RFC 822 atom byte (under MIME_NO_COMMENTS "?", "&" and "=" end atoms too).
static int is_atom_byte(uint8_t b, uint32_t flags)
{
    if (Char_Is(b, CC_CONTROL) || b == ' ' || Char_Is(b, CC_RFC822_SPECIAL))
        return 0;
    if ((flags & MIME_NO_COMMENTS) && (b == '?' || b == '&' || b == '='))
        return 0;
    return !ends_as_8bit(b, flags);
}

int Mime_LineBreakLength(const MimeCursor *cursor, int final, uint32_t flags)
{
    int lone = (flags & MIME_STRICT_LINES) ? -8 : 1;
    if (cursor->remaining <= 0)
        return final ? -9 : -2;
    uint8_t b = (uint8_t)cursor->position[0];
    if (b == '\r') {
        if (cursor->remaining >= 2)
            return cursor->position[1] == '\n' ? 2 : lone;
        return final ? lone : -2;
    }
    return b == '\n' ? lone : 0;
}

int Mime_SkipFoldingSpace(MimeCursor *cursor, int final, uint32_t flags)
{
    const char *start = cursor->position;
    for (;;) {
        while (cursor->remaining > 0 && is_wsp((uint8_t)*cursor->position))
            advance(cursor, 1);
        if (cursor->remaining == 0) {
            set_token(cursor, start);
            return final ? MIME_DONE : MIME_MORE;
        }
        int n = Mime_LineBreakLength(cursor, final, flags);
        if (n == -2) {
            set_token(cursor, start);
            return MIME_MORE;
        }
        if (n <= 0)
            break;
        if (cursor->remaining == n) {  // the next line is not there yet
            set_token(cursor, start);
            return final ? MIME_DONE : MIME_MORE;
        }
        if (!is_wsp((uint8_t)cursor->position[n]))
            break;  // the break ends the field
        advance(cursor, n + 1);
    }
    set_token(cursor, start);
    return MIME_DONE;
}

// Bytes at which step 2 of delimited text stops for a kind.
static int stops_text(uint8_t b, int kind, uint32_t flags)
{
    if (is_wsp(b) || is_break_byte(b) || ends_as_8bit(b, flags))
        return 1;
    switch (kind) {
    case MIME_COMMENT: return b == '(' || b == ')' || b == '\\';
    case MIME_QUOTED: return b == '"' || b == '\\';
    case MIME_DOMAIN_LITERAL: return b == '[' || b == ']' || b == '\\';
    default: return 0;
    }
}

int Mime_ScanDelimitedText(MimeCursor *cursor, int kind, int final, uint32_t flags)
{
    const char *start = cursor->position;
    int depth = 1;  // the comment being read
    for (;;) {
        if (Mime_SkipFoldingSpace(cursor, final, flags) == MIME_MORE) {
            set_token(cursor, start);
            return MIME_MORE;
        }
        const char *run = cursor->position;
        while (cursor->remaining > 0 && !stops_text((uint8_t)*cursor->position, kind, flags))
            advance(cursor, 1);
        if (cursor->remaining == 0) {
            set_token(cursor, start);
            return final ? MIME_DONE : MIME_MORE;
        }
        uint8_t b = (uint8_t)*cursor->position;
        if (kind == MIME_COMMENT && b == '(') {
            depth++;
            advance(cursor, 1);
            continue;
        }
        if (kind == MIME_COMMENT && b == ')') {
            if (depth == 1)
                break;
            depth--;
            advance(cursor, 1);
            continue;
        }
        if (b == '\\' && kind != MIME_UNSTRUCTURED) {  // a quoted pair
            if (cursor->remaining == 1) {
                if (!final) {
                    set_token(cursor, start);
                    return MIME_MORE;
                }
                advance(cursor, 1);
                break;
            }
            advance(cursor, 2);
            continue;
        }
        if (cursor->position == run)
            break;  // the closing byte, or the line break that ends the field
    }
    set_token(cursor, start);
    return MIME_DONE;
}

int Mime_ReadDelimited(MimeCursor *cursor, int mask, int final, uint32_t flags)
{
    const char *start = cursor->position;
    cursor->token = start;
    cursor->token_length = 0;
    if (cursor->remaining <= 0)
        return final ? MIME_DONE : MIME_MORE;
    uint8_t b = (uint8_t)*start;
    int kind = b == '(' ? MIME_COMMENT : b == '"' ? MIME_QUOTED : b == '[' ? MIME_DOMAIN_LITERAL : 0;
    if (!(kind & mask))
        return MIME_DONE;
    char closer = kind == MIME_COMMENT ? ')' : kind == MIME_QUOTED ? '"' : ']';
    advance(cursor, 1);
    if (Mime_ScanDelimitedText(cursor, kind, final, flags) == MIME_MORE)
        return MIME_MORE;
    if (cursor->remaining > 0 && *cursor->position == closer) {
        advance(cursor, 1);
        set_token(cursor, start);
        return MIME_DONE;
    }
    set_token(cursor, start);
    return (cursor->remaining == 0 && !final) ? MIME_MORE : MIME_SYNTAX;
}

int Mime_SkipCfws(MimeCursor *cursor, int final, uint32_t flags)
{
    const char *start = cursor->position;
    for (;;) {
        if (Mime_SkipFoldingSpace(cursor, final, flags) == MIME_MORE) {
            set_token(cursor, start);
            return MIME_MORE;
        }
        if ((flags & MIME_NO_COMMENTS) || cursor->remaining == 0 || *cursor->position != '(')
            break;
        int r = Mime_ReadDelimited(cursor, MIME_COMMENT, final, flags);
        if (r != MIME_DONE) {
            set_token(cursor, start);
            return r;
        }
    }
    set_token(cursor, start);
    return MIME_DONE;
}

// White space and, unless they are switched off, comments.
static int skip_gap(MimeCursor *cursor, int final, uint32_t flags)
{
    if (flags & MIME_NO_COMMENTS)
        return Mime_SkipFoldingSpace(cursor, final, flags);
    return Mime_SkipCfws(cursor, final, flags);
}

int Mime_ReadWord(MimeCursor *cursor, int mode, int final, uint32_t flags)
{
    const char *start = cursor->position;
    int r = skip_gap(cursor, final, flags);
    if (r != MIME_DONE)
        return r;
    if (cursor->remaining == 0)
        return final ? MIME_SYNTAX : MIME_MORE;
    const char *word = cursor->position;
    uint8_t b = (uint8_t)*word;
    if ((mode & MIME_WORD_TOKEN) && is_token_byte(b, flags)) {
        while (cursor->remaining > 0 && is_token_byte((uint8_t)*cursor->position, flags))
            advance(cursor, 1);
    } else if ((mode & MIME_WORD_ATOM) && is_atom_byte(b, flags)) {
        while (cursor->remaining > 0 && is_atom_byte((uint8_t)*cursor->position, flags))
            advance(cursor, 1);
    } else if (mode & (MIME_COMMENT | MIME_QUOTED | MIME_DOMAIN_LITERAL)) {
        r = Mime_ReadDelimited(cursor, mode & (MIME_COMMENT | MIME_QUOTED | MIME_DOMAIN_LITERAL),
                               final, flags);
        if (r != MIME_DONE)
            return r;
        if (cursor->token_length == 0)
            return MIME_SYNTAX;
    } else {
        return MIME_SYNTAX;
    }
    const char *word_end = cursor->position;
    if (cursor->remaining == 0 && !final)
        return MIME_MORE;  // the word may go on
    r = skip_gap(cursor, final, flags);
    if (r != MIME_DONE)
        return r;
    cursor->token = word;
    cursor->token_length = (int32_t)(word_end - word);
    cursor->name = start;
    cursor->name_length = (int32_t)(cursor->position - start);
    return MIME_DONE;
}

// Passes over a line that is no field and its continuation lines.
static int skip_bad_field(MimeCursor *cursor, const char *start, int final, uint32_t flags)
{
    cursor->remaining += (int32_t)(cursor->position - start);
    cursor->position = start;
    for (;;) {
        while (cursor->remaining > 0 && !is_break_byte((uint8_t)*cursor->position))
            advance(cursor, 1);
        if (cursor->remaining == 0) {
            if (!final)
                return MIME_MORE;
            break;
        }
        int n = Mime_LineBreakLength(cursor, final, flags);
        if (n == -2)
            return MIME_MORE;
        advance(cursor, n > 0 ? n : 1);  // under strict line ends a lone CR or LF still ends the line here
        if (cursor->remaining == 0) {
            if (!final)
                return MIME_MORE;  // a continuation line may follow
            break;
        }
        if (!is_wsp((uint8_t)*cursor->position))
            break;
    }
    set_token(cursor, start);
    cursor->name = start;
    cursor->name_length = 0;
    return MIME_SYNTAX;
}

int Mime_ReadHeaderField(MimeCursor *cursor, int final, uint32_t flags)
{
    const char *start = cursor->position;
    cursor->token = cursor->name = start;
    cursor->token_length = cursor->name_length = 0;
    if (cursor->remaining <= 0)
        return final ? MIME_SYNTAX : MIME_MORE;
    while (cursor->remaining > 0) {
        uint8_t b = (uint8_t)*cursor->position;
        if (Char_Is(b, CC_CONTROL) || b == ' ' || b == ':' || ends_as_8bit(b, flags))
            break;
        advance(cursor, 1);
    }
    if (cursor->remaining == 0 && !final)
        return MIME_MORE;
    if (cursor->remaining == 0 || *cursor->position != ':' || cursor->position == start)
        return skip_bad_field(cursor, start, final, flags);
    const char *name_end = cursor->position;
    advance(cursor, 1);
    const char *value = cursor->position;
    if (Mime_ScanDelimitedText(cursor, MIME_UNSTRUCTURED, final, flags) == MIME_MORE)
        return MIME_MORE;
    const char *value_end = cursor->position;
    int n = Mime_LineBreakLength(cursor, final, flags);
    if (n == -2)
        return MIME_MORE;
    if (n > 0)
        advance(cursor, n);
    else if (n != -9)
        return skip_bad_field(cursor, start, final, flags);
    cursor->name = start;
    cursor->name_length = (int32_t)(name_end - start);
    cursor->token = value;
    cursor->token_length = (int32_t)(value_end - value);
    return MIME_DONE;
}

// Moves to the next ";" outside quoted strings and comments: MIME_DONE at
// it, MIME_SYNTAX at the end of a final input, MIME_MORE at the end of a
// growing one.
static int find_semicolon(MimeCursor *cursor, int final, uint32_t flags)
{
    for (;;) {
        if (cursor->remaining == 0)
            return final ? MIME_SYNTAX : MIME_MORE;
        uint8_t b = (uint8_t)*cursor->position;
        if (b == ';')
            return MIME_DONE;
        int mask = MIME_QUOTED | ((flags & MIME_NO_COMMENTS) ? 0 : MIME_COMMENT);
        if (b == '"' || (b == '(' && (mask & MIME_COMMENT))) {
            if (Mime_ReadDelimited(cursor, mask, final, flags) == MIME_MORE)
                return MIME_MORE;
            continue;  // an unclosed one runs to the end
        }
        advance(cursor, 1);
    }
}

int Mime_ReadParameter(MimeCursor *cursor, int final, uint32_t flags)
{
    int r = find_semicolon(cursor, final, flags);
    if (r != MIME_DONE)
        return r;
    advance(cursor, 1);
    const char *text = cursor->position;
    r = find_semicolon(cursor, final, flags);
    if (r == MIME_MORE)
        return MIME_MORE;
    const char *text_end = cursor->position;
    cursor->name = cursor->token = text;
    cursor->name_length = cursor->token_length = 0;

    MimeCursor inner = {text, (int32_t)(text_end - text), nullptr, 0, nullptr, 0};
    if (skip_gap(&inner, 1, flags) != MIME_DONE)
        return MIME_SYNTAX;
    if (inner.remaining == 0)
        return MIME_DONE;  // an empty parameter
    if (Mime_ReadWord(&inner, MIME_WORD_TOKEN, 1, flags) != MIME_DONE)
        return MIME_SYNTAX;
    if (inner.remaining == 0 || *inner.position != '=')
        return MIME_SYNTAX;
    cursor->name = inner.token;
    cursor->name_length = inner.token_length;
    cursor->token = inner.position + 1;
    cursor->token_length = (int32_t)(text_end - cursor->token);
    return MIME_DONE;
}
