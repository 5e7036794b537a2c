// multipart.cpp: the multipart body parser, one token per step.
//
// States (bit 0x100 marks the start of a section):
//   17    header block of the outermost entity; after its last field the
//         choice is made at once: no boundary -> 18, else the top of the
//         stack becomes current -> 260
//   18    entity without parts: the rest is one body (kind 4)
//   260/4 preamble (at its start / continuing)        -> 289 on a delimiter
//   289   just after a delimiter: a further delimiter (an empty part), else -> 33
//   33    header block of a part; after its last field: the same boundary
//         on top -> 290, a new one (the part is itself a multipart) -> 260
//   290/34 part body (at its start / continuing)     -> 289 on a delimiter
//   264/8 epilogue of a nested multipart, scanning for the enclosing
//         boundary; on its delimiter the inner boundary is popped
//   4104  epilogue of the outermost multipart: the rest is kind 6
// After a close delimiter: 264 when a boundary lies below the current one, else 4104.
//
// Invariants:
//   1. A step that answers MIME_MORE changes nothing: state, skip_break and
//      the current boundary are put back and the stack is untouched, so the
//      next step reads the same bytes again.
//   2. skip_break is set when a line break at the input's start still
//      belongs to what came before: the empty line after a header block, or
//      the break after a delimiter line that did not take it. A section
//      start passes over it; the bytes passed over are consumed with the
//      next token, whose text starts after them.
//   3. A delimiter begins at a line break (which belongs to it) or at a
//      section start. One that begins at a section start, and every one in
//      a preamble, also takes the break after it; the others leave it.
//   4. Text is handed out up to the first place where a delimiter may begin
//      but cannot be decided yet; everything before it is certain text.
//   5. current is 0 or holds its own reference; stack entries 0..depth-1
//      hold one each.
#include "multipart.h"

#include <cassert>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"

enum : int32_t {
    ST_OUTER_HEADERS = 17,
    ST_SINGLE_BODY = 18,
    ST_PREAMBLE_START = 260,
    ST_PREAMBLE = 4,
    ST_AFTER_DELIMITER = 289,
    ST_PART_HEADERS = 33,
    ST_BODY_START = 290,
    ST_BODY = 34,
    ST_EPILOGUE_START = 264,
    ST_EPILOGUE = 8,
    ST_OUTER_EPILOGUE = 4104,
};
enum : int { SECTION_START = 0x100, STACK_STEP = 16 };

const MultipartTable MultipartDefaultTable = {
    (int32_t)sizeof(MultipartParser), MultipartParser_CurrentToken, Multipart_ParseBody,
    MultipartParser_ClearToken, MultipartParser_Init, MultipartParser_Free, 0, nullptr,
};

// ---- Boundary stack ----

static Atom stack_at(const MultipartParser *parser, int index)
{
    assert(index >= 0 && index < parser->depth);
    return index < 4 ? parser->stack[index] : parser->overflow[index];
}

static Atom stack_top(const MultipartParser *parser)
{
    return parser->depth > 0 ? stack_at(parser, parser->depth - 1) : nullptr;
}

// Takes over the atom's reference. MIME_DONE, or a failure code (the atom
// is then released).
static int stack_push(MultipartParser *parser, Atom atom)
{
    int depth = parser->depth;
    if (depth >= MULTIPART_MAX_DEPTH) {
        Atom_AddRef(atom, -1);
        return MIME_TOO_DEEP;
    }
    if (depth >= 4 && depth >= parser->stack_capacity) {
        int capacity = parser->stack_capacity + STACK_STEP;
        Atom *grown = (Atom *)Heap_Realloc(parser->overflow, (int64_t)capacity * (int64_t)sizeof(Atom));
        if (!grown) {
            Atom_AddRef(atom, -1);
            return MIME_NO_MEMORY;
        }
        Mem_Set(grown + parser->stack_capacity, 0,
                (int32_t)((capacity - parser->stack_capacity) * (int32_t)sizeof(Atom)));
        parser->overflow = grown;
        parser->stack_capacity = (int16_t)capacity;
    }
    if (depth < 4)
        parser->stack[depth] = atom;
    else
        parser->overflow[depth] = atom;
    parser->depth = (int16_t)(depth + 1);
    return MIME_DONE;
}

static void stack_pop(MultipartParser *parser)
{
    assert(parser->depth > 0);
    int index = parser->depth - 1;
    Atom *slot = index < 4 ? &parser->stack[index] : &parser->overflow[index];
    Atom_AddRef(*slot, -1);
    *slot = nullptr;
    parser->depth = (int16_t)index;
}

static void set_current(MultipartParser *parser, Atom atom)
{
    if (atom == parser->current)
        return;
    if (atom)
        Atom_AddRef(atom, 1);
    if (parser->current)
        Atom_AddRef(parser->current, -1);
    parser->current = atom;
}

// ---- Life cycle ----

int MultipartParser_Init(MultipartParser *parser, const MultipartTable *table)
{
    Mem_Set(parser, 0, (int32_t)sizeof(*parser));
    parser->table = table;
    parser->flags = table->flags;
    parser->state = ST_OUTER_HEADERS;
    MultipartParser_ClearToken(parser);
    return 1;
}

void MultipartParser_Free(MultipartParser *parser)
{
    set_current(parser, nullptr);
    while (parser->depth > 0)
        stack_pop(parser);
    Heap_Free(parser->overflow);
    parser->overflow = nullptr;
    parser->stack_capacity = 0;
}

void MultipartParser_ClearToken(MultipartParser *parser)
{
    Mem_Set(&parser->token, 0, (int32_t)sizeof(parser->token));
    parser->token.kind = MULTIPART_NOTHING;
}

const MultipartToken *MultipartParser_CurrentToken(const MultipartParser *parser)
{
    return &parser->token;
}

int MultipartParser_PartDepth(const MultipartParser *parser)
{
    if (!parser->current)
        return 0;
    if (parser->depth >= 1 && parser->current == stack_at(parser, parser->depth - 1))
        return parser->depth;
    if (parser->depth >= 2 && parser->current == stack_at(parser, parser->depth - 2))
        return parser->depth - 1;
    return -1;
}

// ---- Header hook ----

int MultipartParser_DefaultHeaderHook(MultipartParser *parser, const MultipartToken *field)
{
    if (!Str_EqualNoCase(field->name, field->name_length, "content-type", 12))
        return MIME_DONE;
    MimeCursor cursor = {field->value, field->value_length, nullptr, 0, nullptr, 0};
    for (;;) {
        int r = Mime_ReadParameter(&cursor, 1, parser->flags);
        if (r != MIME_DONE) {
            if (cursor.remaining > 0)
                continue;  // a malformed parameter; the cursor stands at the next ";"
            return MIME_DONE;
        }
        if (Str_EqualNoCase(cursor.name, cursor.name_length, "boundary", 8))
            break;
    }
    const char *value = cursor.token;
    int32_t length = cursor.token_length;
    Str_Trim(&value, &length);
    if (length >= 2 && (value[0] == '"' || value[0] == '\'') && value[length - 1] == value[0]) {
        value++;
        length -= 2;
    }
    if (length <= 0)
        return MIME_DONE;
    if (parser->state != ST_OUTER_HEADERS && parser->current != stack_top(parser))
        return MIME_DONE;  // this header block already opened a multipart
    Atom atom = Atom_Intern(value, length, 0);
    if (!atom)
        return MIME_NO_MEMORY;
    return stack_push(parser, atom);
}

// ---- Delimiters ----

enum { NO_MATCH, PARTIAL, MATCH };

struct Delimiter {
    int32_t length;        // bytes through the boundary, "--" and padding; not the break after
    int32_t name_offset;   // the boundary's first byte (2: no leading line break)
    int32_t name_length;   // the boundary's bytes
    int close;             // 1 for a close delimiter
};

// Tests for a delimiter of the boundary at p: a line break when leading is
// set, "--", the boundary, "--" for a close delimiter, spaces and tabs, then
// a line break or the end of a final input.
static int match_delimiter(const char *p, int32_t n, int leading, Atom boundary, int final,
                           uint32_t flags, Delimiter *out)
{
    int32_t i = 0;
    if (leading) {
        MimeCursor c = {p, n, nullptr, 0, nullptr, 0};
        int lb = Mime_LineBreakLength(&c, final, flags);
        if (lb == -2)
            return PARTIAL;
        if (lb <= 0)
            return NO_MATCH;
        i = lb;
    }
    const char *text = Atom_Text(boundary);
    int32_t blen = Atom_Length(boundary);
    for (int32_t k = 0; k < 2 + blen; k++) {
        if (i + k >= n)
            return final ? NO_MATCH : PARTIAL;
        if (p[i + k] != (k < 2 ? '-' : text[k - 2]))
            return NO_MATCH;
    }
    out->name_offset = i + 2;
    out->name_length = blen;
    i += 2 + blen;
    out->close = 0;
    if (i < n && p[i] == '-') {
        if (i + 1 >= n)
            return final ? NO_MATCH : PARTIAL;
        if (p[i + 1] != '-')
            return NO_MATCH;
        out->close = 1;
        i += 2;
    }
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        i++;
    out->length = i;
    if (i == n)
        return final ? MATCH : PARTIAL;
    MimeCursor c = {p + i, n - i, nullptr, 0, nullptr, 0};
    int lb = Mime_LineBreakLength(&c, final, flags);
    if (lb == -2)
        return PARTIAL;
    return lb > 0 ? MATCH : NO_MATCH;
}

// Finds the first place in p[0..n) where a delimiter begins: at 0 without a
// leading break when line_start is set, else at a line break. MATCH with *at
// and the delimiter; PARTIAL with *at where an undecided one begins;
// NO_MATCH when all the bytes are text.
static int find_delimiter(const char *p, int32_t n, int line_start, Atom boundary, int final,
                          uint32_t flags, int32_t *at, Delimiter *out)
{
    for (int32_t i = 0; i < n; i++) {
        int r = NO_MATCH;
        if (i == 0 && line_start)
            r = match_delimiter(p, n, 0, boundary, final, flags, out);
        if (r == NO_MATCH && (p[i] == '\r' || p[i] == '\n'))
            r = match_delimiter(p + i, n - i, 1, boundary, final, flags, out);
        if (r != NO_MATCH) {
            *at = i;
            return r;
        }
    }
    return NO_MATCH;
}

// ---- Steps ----
//
// Each step function reads from p (n bytes), may pass over a pending line
// break by moving p, and answers a MimeResult, or GO_ON when the state
// changed without a token and the step goes on from the new p.

enum { GO_ON = -1 };

static void set_token(MultipartParser *parser, int32_t kind, const char *text, int32_t length)
{
    parser->token.kind = kind;
    parser->token.text = text;
    parser->token.text_length = length;
}

// Length of the line break at p (0 when there is none), -2 when a CR ends a
// growing input.
static int break_at(const MultipartParser *parser, const char *p, int32_t n, int final)
{
    MimeCursor c = {p, n, nullptr, 0, nullptr, 0};
    int lb = Mime_LineBreakLength(&c, final, parser->flags);
    return lb == -2 ? -2 : (lb > 0 ? lb : 0);
}

// Passes over the pending line break, if any. 0, or MIME_MORE.
static int pass_pending_break(MultipartParser *parser, const char *&p, int32_t &n, int final)
{
    if (!parser->skip_break)
        return 0;
    int lb = break_at(parser, p, n, final);
    if (lb == -2)
        return MIME_MORE;
    p += lb;
    n -= lb;
    parser->skip_break = 0;
    return 0;
}

// After the last field of a header block: what follows the empty line.
static void choose_section(MultipartParser *parser)
{
    Atom top = stack_top(parser);
    if (parser->state == ST_OUTER_HEADERS && !top) {
        parser->state = ST_SINGLE_BODY;
    } else if (parser->state == ST_OUTER_HEADERS || top != parser->current) {
        set_current(parser, top);  // a new multipart: its preamble follows
        parser->state = ST_PREAMBLE_START;
    } else {
        parser->state = ST_BODY_START;
    }
    parser->skip_break = 1;  // the empty line that ends the block
}

static int header_step(MultipartParser *parser, const char *&p, int32_t &n, int final)
{
    int lb = break_at(parser, p, n, final);
    if (lb == -2)
        return MIME_MORE;
    if (lb > 0 || n == 0) {  // an empty header block
        choose_section(parser);
        return GO_ON;
    }
    MimeCursor c = {p, n, nullptr, 0, nullptr, 0};
    int r = Mime_ReadHeaderField(&c, final, parser->flags);
    if (r == MIME_MORE)
        return MIME_MORE;
    if (r == MIME_SYNTAX) {
        set_token(parser, MULTIPART_NOTHING, p, c.token_length);
        return MIME_SYNTAX;
    }
    int after = Mime_LineBreakLength(&c, final, parser->flags);
    if (after == -2)
        return MIME_MORE;  // whether the block ends here is not known yet
    int last = after > 0 || after == -9;
    MultipartToken *t = &parser->token;
    set_token(parser, last ? MULTIPART_LAST_HEADER : MULTIPART_HEADER, p, (int32_t)(c.position - p));
    t->name = c.name;
    t->name_length = c.name_length;
    t->value = c.token;
    t->value_length = c.token_length;
    MultipartHeaderHook hook = parser->table->header_hook;
    r = hook ? hook(parser, t) : MultipartParser_DefaultHeaderHook(parser, t);
    if (r != MIME_DONE)
        return r;
    if (last)
        choose_section(parser);
    return MIME_DONE;
}

// Hands out a delimiter found at p and moves to what follows it.
static int delimiter_step(MultipartParser *parser, const char *p, int32_t n, int final,
                          const Delimiter *d, int takes_break)
{
    int32_t length = d->length;
    if (takes_break) {
        int lb = break_at(parser, p + length, n - length, final);
        if (lb == -2)
            return MIME_MORE;
        length += lb;
    }
    parser->skip_break = takes_break ? 0 : 1;
    set_token(parser, d->close ? MULTIPART_CLOSE : MULTIPART_DELIMITER, p, length);
    parser->token.name = p + d->name_offset;
    parser->token.name_length = d->name_length;
    if ((parser->state & ~SECTION_START) == ST_EPILOGUE) {
        // A delimiter of the enclosing boundary: the nested multipart is over.
        stack_pop(parser);
        set_current(parser, stack_top(parser));
    }
    if (!d->close)
        parser->state = ST_AFTER_DELIMITER;
    else
        parser->state = parser->depth >= 2 ? ST_EPILOGUE_START : ST_OUTER_EPILOGUE;
    return MIME_DONE;
}

// Just after a delimiter: a further delimiter (an empty part), else the part's headers.
static int after_delimiter_step(MultipartParser *parser, const char *&p, int32_t &n, int final)
{
    if (pass_pending_break(parser, p, n, final) == MIME_MORE)
        return MIME_MORE;
    Delimiter d;
    int r = match_delimiter(p, n, 0, parser->current, final, parser->flags, &d);
    if (r == PARTIAL)
        return MIME_MORE;
    if (r == MATCH)
        return delimiter_step(parser, p, n, final, &d, 1);
    parser->state = ST_PART_HEADERS;
    return GO_ON;
}

// Preamble, part body and nested epilogue: text up to a delimiter.
static int text_step(MultipartParser *parser, const char *&p, int32_t &n, int final)
{
    int state = parser->state;
    int plain = state & ~SECTION_START;
    int line_start = 0;
    if (state & SECTION_START) {
        if (pass_pending_break(parser, p, n, final) == MIME_MORE)
            return MIME_MORE;
        line_start = 1;
    }
    if (n == 0) {
        if (!final)
            return MIME_MORE;
        set_token(parser, MULTIPART_NOTHING, p, 0);  // consumes a passed-over break
        return MIME_DONE;
    }
    Atom boundary = plain == ST_EPILOGUE ? stack_at(parser, parser->depth - 2) : parser->current;
    Delimiter d;
    int32_t at = 0;
    int r = find_delimiter(p, n, line_start, boundary, final, parser->flags, &at, &d);
    if (r == MATCH && at == 0)
        return delimiter_step(parser, p, n, final, &d, plain == ST_PREAMBLE || d.name_offset == 2);
    if (r == PARTIAL && at == 0)
        return MIME_MORE;
    int32_t kind = plain == ST_PREAMBLE ? MULTIPART_PREAMBLE
                   : plain == ST_BODY   ? MULTIPART_BODY
                                        : MULTIPART_EPILOGUE;
    set_token(parser, kind, p, r == NO_MATCH ? n : at);
    parser->state = plain;
    return MIME_DONE;
}

// The rest after the outermost headers (no parts) or after the outermost close delimiter.
static int rest_step(MultipartParser *parser, const char *&p, int32_t &n, int final, int32_t kind)
{
    if (pass_pending_break(parser, p, n, final) == MIME_MORE)
        return MIME_MORE;
    if (n == 0 && !final)
        return MIME_MORE;
    set_token(parser, n == 0 ? MULTIPART_NOTHING : kind, p, n);
    return MIME_DONE;
}

int Multipart_ParseBody(MultipartParser *parser, const TextWindow *input, int final)
{
    assert(input->position >= 0 && input->position <= input->end);
    const char *p = input->text + input->position;
    int32_t n = input->end - input->position;
    int32_t saved_state = parser->state;
    int16_t saved_skip = parser->skip_break;
    Atom saved_current = parser->current;
    int16_t saved_depth = parser->depth;
    (void)saved_depth;
    MultipartParser_ClearToken(parser);
    parser->token.text = p;
    int r;
    do {
        switch (parser->state) {
        case ST_OUTER_HEADERS:
        case ST_PART_HEADERS: r = header_step(parser, p, n, final); break;
        case ST_SINGLE_BODY: r = rest_step(parser, p, n, final, MULTIPART_BODY); break;
        case ST_OUTER_EPILOGUE: r = rest_step(parser, p, n, final, MULTIPART_EPILOGUE); break;
        case ST_AFTER_DELIMITER: r = after_delimiter_step(parser, p, n, final); break;
        default: r = text_step(parser, p, n, final); break;
        }
    } while (r == GO_ON);
    if (r == MIME_MORE) {
        // Only the choice after a header block may have moved the current
        // boundary; the one before it is still on the stack.
        assert(parser->depth == saved_depth);
        set_current(parser, saved_current);
        parser->state = saved_state;
        parser->skip_break = saved_skip;
        MultipartParser_ClearToken(parser);
        parser->token.text = input->text + input->position;
    }
    return r;
}
