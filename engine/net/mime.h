// mime.h: the tokenizer of Internet message headers (RFC 822 syntax with the
// MIME additions of RFC 2045).
//
// Every function reads from a MimeCursor over bytes that may still be
// growing: `final` is 1 when no byte will follow the ones in the cursor.
// Results are the MimeResult codes; with final set, MIME_MORE never comes
// back. After MIME_MORE the caller reads the item again from its start once
// more bytes have arrived (the cursor's position is then unspecified).
// Nothing here allocates or copies: every range points into the input.
//
// Usage, reading the parameters of a Content-Type value:
//     MimeCursor c = {value, length};
//     while (Mime_ReadParameter(&c, 1, 0) == MIME_DONE)
//         use(c.name, c.name_length, c.token, c.token_length);
#pragma once

#include <cstdint>

// A read position over bytes and the ranges that the last call produced.
// The caller fills position and remaining.
struct MimeCursor {
    const char *position;   // next unread byte
    int32_t remaining;      // bytes left from position
    const char *token;      // start of the range the last call produced (a field's or parameter's value)
    int32_t token_length;   // its bytes
    const char *name;       // the second range: a field or parameter name, a word's whole run
    int32_t name_length;    // its bytes
};

// Results of the tokenizer and of the multipart step (multipart.h).
enum MimeResult : int {
    MIME_DONE = 0,       // the item was read; the cursor stands after it
    MIME_MORE = 1,       // the input ended inside the item and more may come
    MIME_SYNTAX = 2,     // the item is not what was asked for (callers skip it)
    MIME_NO_MEMORY = 3,  // out of memory (multipart step only)
    MIME_TOO_DEEP = 4,   // multiparts nested beyond MULTIPART_MAX_DEPTH (multipart step only)
};

// Parser flags (every caller in the engine passes 0).
enum : uint32_t {
    MIME_STRICT_LINES = 0x1,  // a lone CR or LF is no line break (-8)
    MIME_8BIT_ENDS = 0x2,     // bytes 0x80-0xFF end names, atoms and unstructured text
    MIME_NO_COMMENTS = 0x4,   // comments are not skipped; "?", "&" and "=" end an atom
};

// Kinds of delimited text and items (also the mask bits of Mime_ReadDelimited).
enum : int {
    MIME_COMMENT = 2,        // ( ... ), nesting
    MIME_QUOTED = 4,         // " ... "
    MIME_DOMAIN_LITERAL = 8, // [ ... ]
    MIME_UNSTRUCTURED = 16,  // a header value up to the line break that ends the field
};

// Word modes of Mime_ReadWord (bit mask).
enum : int {
    MIME_WORD_ATOM = 1,      // an RFC 822 atom
    MIME_WORD_QUOTED = 4,    // a quoted string
    MIME_WORD_LITERAL = 8,   // a domain literal
    MIME_WORD_TOKEN = 32,    // an RFC 2045 token (runs on over ".")
};

// The line break at the position, without consuming it: 2 for CR LF, 1 for
// a lone CR or LF (-8 under MIME_STRICT_LINES), 0 when the position is at
// neither; a CR that ends a non-final input gives -2; an empty cursor gives
// -9 when final, -2 otherwise.
int Mime_LineBreakLength(const MimeCursor *cursor, int final, uint32_t flags);

// Skips spaces, tabs and folds (a line break followed by a space or tab).
// token = the run skipped. MIME_DONE, or MIME_MORE when the input ended in
// the run or right after a line break (whether a fold follows is unknown).
int Mime_SkipFoldingSpace(MimeCursor *cursor, int final, uint32_t flags);

// Scans the inside of a comment, quoted string or domain literal, or an
// unstructured value (kind MIME_COMMENT ... MIME_UNSTRUCTURED) up to its
// closing byte or the line break that ends the field, which stays unread.
// token = the text from the call's start to there.
int Mime_ScanDelimitedText(MimeCursor *cursor, int kind, int final, uint32_t flags);

// Reads a whole comment, quoted string or domain literal allowed by the mask
// (its opening byte, inside and closing byte); token = the item with both
// ends, quoted pairs left as they stand. MIME_DONE with an empty token when
// the first byte opens no allowed item; MIME_SYNTAX when the closing byte is
// missing.
int Mime_ReadDelimited(MimeCursor *cursor, int mask, int final, uint32_t flags);

// Skips white space, folds and comments in any order; token = the run.
int Mime_SkipCfws(MimeCursor *cursor, int final, uint32_t flags);

// Reads one word of the mode with the white space and comments around it:
// token = the word alone, name = the whole run. MIME_SYNTAX when no word is there.
int Mime_ReadWord(MimeCursor *cursor, int mode, int final, uint32_t flags);

// Reads one header field with its line break (the end of a final input also
// ends it): name = the field name, token = the raw value (leading white
// space and folds kept). On MIME_SYNTAX the line and its continuation lines
// are passed over and token covers them, line break included.
int Mime_ReadHeaderField(MimeCursor *cursor, int final, uint32_t flags);

// Reads the parameter between the next ";" and the one after it (or the end
// of the input) and leaves the cursor at that second ";". name = the
// parameter name, token = the raw value (quotes and white space kept); an
// empty parameter gives MIME_DONE with both empty. MIME_SYNTAX when no ";"
// is left, or when the parameter is no name "=" value (the cursor then
// still moves on, so a caller may go on with the next one).
int Mime_ReadParameter(MimeCursor *cursor, int final, uint32_t flags);
