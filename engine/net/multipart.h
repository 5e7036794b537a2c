// multipart.h: the resumable parser of MIME entities with multipart bodies.
//
// The parser cuts one entity (its header block, then the preamble, the parts
// with their headers and bodies, nested multiparts and the epilogue) into a
// stream of MultipartTokens, one per step, over whatever bytes have arrived.
// It is driven like the markup scanner's token tables: the driver keeps the
// input buffer, calls the step on the unconsumed bytes and, after a step
// answering MIME_DONE or MIME_SYNTAX, consumes the input up to the end of
// the token's text (which may start after bytes the step passed over).
//
// Usage (a driver that has the whole input; a streaming one appends bytes
// and steps again after MIME_MORE):
//     MultipartParser parser;
//     MultipartParser_Init(&parser, &MultipartDefaultTable);
//     TextWindow in = {bytes, length, 0, length};
//     while (in.position < in.end) {
//         int r = Multipart_ParseBody(&parser, &in, 1);
//         if (r == MIME_NO_MEMORY || r == MIME_TOO_DEEP) break;       // the parse failed
//         const MultipartToken *t = MultipartParser_CurrentToken(&parser);
//         if (r == MIME_DONE) use(t);                                 // MIME_SYNTAX: a skipped field
//         in.position = (int32_t)(t->text + t->text_length - bytes);
//     }
//     MultipartParser_Free(&parser);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/text_scan.h"
#include "mime.h"

// Deepest nesting of multiparts; a header block that would open one more
// level fails the step with MIME_TOO_DEEP.
enum : int { MULTIPART_MAX_DEPTH = 32 };

// Token kinds.
enum : int32_t {
    MULTIPART_NOTHING = -1,      // no token (after a reset, or bytes passed over)
    MULTIPART_HEADER = 0,        // a header field; more fields follow
    MULTIPART_LAST_HEADER = 1,   // the last field of a header block
    MULTIPART_PREAMBLE = 2,      // preamble text, before the first delimiter
    MULTIPART_DELIMITER = 3,     // a delimiter line ("--" and the boundary)
    MULTIPART_BODY = 4,          // body text of a part, or the whole body of an entity without parts
    MULTIPART_CLOSE = 5,         // a close delimiter line ("--", the boundary, "--")
    MULTIPART_EPILOGUE = 6,      // epilogue text, after a close delimiter
};

// What one step hands to the client. The ranges point into the driver's
// input and are valid until it consumes or moves it. Text comes in pieces
// as it arrives: consecutive text tokens of one kind belong together.
struct MultipartToken {
    int32_t kind;          // MULTIPART_*
    const char *text;      // the bytes the token covers: a whole field, a delimiter line, text
    int32_t text_length;   // the driver consumes the input up to text + text_length
    const char *name;      // header name, or the boundary within a delimiter line
    int32_t name_length;
    const char *value;     // raw header value (leading white space and folds kept)
    int32_t value_length;
};

struct MultipartParser;
struct MultipartTable;

// Runs after each header field of every header block; answers MIME_DONE, or
// MIME_NO_MEMORY / MIME_TOO_DEEP to fail the step.
typedef int (*MultipartHeaderHook)(MultipartParser *parser, const MultipartToken *field);

// The parser's token table, slots in the order of the markup scanner's
// tables, then the parser's own two words.
struct MultipartTable {
    int32_t state_size;                                              // sizeof(MultipartParser)
    const MultipartToken *(*current_token)(const MultipartParser *parser);
    int (*step)(MultipartParser *parser, const TextWindow *input, int final);
    void (*clear_token)(MultipartParser *parser);
    int (*init)(MultipartParser *parser, const MultipartTable *table);
    void (*finish)(MultipartParser *parser);
    uint32_t flags;                                                  // MIME_* parser flags
    MultipartHeaderHook header_hook;                                 // null: MultipartParser_DefaultHeaderHook
};

// The table with flags 0 and the default header hook.
extern const MultipartTable MultipartDefaultTable;

// The parser's state. Made by MultipartParser_Init, used for one entity,
// released with MultipartParser_Free. Every boundary on the stack and the
// current boundary hold one reference of their atom each.
struct MultipartParser {
    const MultipartTable *table;  // the table it runs under
    uint32_t flags;               // MIME_* parser flags, from the table
    int32_t state;                // parse state (multipart.cpp); 17 after init
    Atom current;                 // the boundary whose delimiters are looked for, 0 none
    MultipartToken token;         // the token of the last step
    int16_t stack_capacity;       // entries of the overflow array, 0 when there is none
    int16_t depth;                // boundaries on the stack, 0..MULTIPART_MAX_DEPTH
    int16_t skip_break;           // 1: a line break at the input's start still belongs to the last item
    Atom stack[4];                // the first four stack entries (outermost first)
    Atom *overflow;               // fixed heap block for entries 4 and on, indexed by the absolute depth
};

// Attaches the parser to a table: flags from it, no boundary, state 17. 1.
int MultipartParser_Init(MultipartParser *parser, const MultipartTable *table);
// Drops the current boundary and every stack entry and frees the overflow array.
void MultipartParser_Free(MultipartParser *parser);
// Sets the token to zeros with kind MULTIPART_NOTHING.
void MultipartParser_ClearToken(MultipartParser *parser);
const MultipartToken *MultipartParser_CurrentToken(const MultipartParser *parser);

// One step over the unconsumed input (input->text + input->position up to
// input->text + input->end); final is 1 when no more bytes will come.
// MIME_DONE: a token is ready; MIME_MORE: more input is needed (nothing was
// used); MIME_SYNTAX: a malformed header field was passed over (consume the
// token's text and go on); MIME_NO_MEMORY, MIME_TOO_DEEP: the parse failed.
int Multipart_ParseBody(MultipartParser *parser, const TextWindow *input, int final);

// Pushes the boundary of a Content-Type field onto the stack: in the
// outermost header block every one found, in a part's header block only the
// first (while the current boundary is still the top). A quoted boundary
// (quote mark or apostrophe) loses its quotes; an empty one is ignored.
int MultipartParser_DefaultHeaderHook(MultipartParser *parser, const MultipartToken *field);

// The nesting level of the current boundary: the stack depth when it is the
// top, the depth minus one when it is the entry below, -1 otherwise, 0 when
// there is no current boundary.
int MultipartParser_PartDepth(const MultipartParser *parser);
