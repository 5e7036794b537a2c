// header_values.h: finding headers in a header block and parsing values.
//
// Headers are named by text or by their index in the header-name table
// (HEADER_* of load_request.h). The functions here find headers in a
// header block and read the values of Cache-Control, Content-Disposition,
// multipart Content-Type parameters, Content-Range and the status line, and
// unfold continuation lines. They work on byte ranges in place and keep no state;
// only Http_UnfoldHeaders changes its input.
#pragma once

#include <cstdint>

#include "engine/base/strings.h"
#include "load_request.h"
#include "mime.h"

// A byte range; a missing range is {null, 0}.
struct HeaderRange {
    const char *bytes;
    int32_t length;
};

// ---- Finding headers ----

// A walk over a header block. The caller sets rest; each lookup fills value
// and name and moves rest past the field it found, so that repeated
// lookups return repeated headers in order.
struct HeaderCursor {
    const char *rest;        // the part of the block not yet searched
    int32_t rest_length;
    const char *value;       // the value found, trimmed (continuation lines kept inside)
    int32_t value_length;
    const char *name;        // the field name found
    int32_t name_length;
};

// The one reader of header fields: the next field whatever its name (lines
// that are no fields, such as a status line, are passed over), name and
// value trimmed. Bytes are read up to rest_length: a NUL is a byte like
// others. 1 found; 0 at the block's end (value and name empty there).
int Http_NextHeaderField(HeaderCursor *cursor);
// Finds the next field named name (without ASCII case, whole name; a
// trailing ":" is ignored), or with a null name the header of index
// name_length (HEADER_*). 1 found; 0 not found: value and name are then
// empty at the block's end.
int Http_GetHeaderValue(HeaderCursor *cursor, const char *name, int32_t name_length);
// The length of a header text kept in a HandleString: its bytes without
// the NULs at the end, so that a NUL inside a value ends nothing.
int32_t Http_HeaderTextLength(HandleString text);

// ---- Values ----

// A whole run of decimal digits (no sign, no blanks) as a number of at most
// 2^63-1: 1 with *value; 0 for an empty text, another byte or a larger number.
int Http_ParseDecimal(const char *text, int32_t length, int64_t *value);
// The number the leading decimal digits give, held at `limit` when larger;
// -1 when the text does not start with a digit.
int64_t Http_LeadingDecimal(const char *text, int32_t length, int64_t limit);

// Reads Cache-Control directives (comma-separated outside quotes): max-age
// (starts -1; saturates at 0x7fffffff), no-cache (with or without a field
// list), no-store, must-revalidate. Every output may be null; flags start
// at 0. Returns the number of directives recognised.
int Http_ParseCacheControl(const char *value, int32_t length, int32_t *max_age, int *no_cache,
                           int *no_store, int *must_revalidate);

// Reads the next parameter of a parameterised value over a MimeCursor
// (name "=" value after a ";"; the first call passes over the main value).
// name and value are trimmed; a value in double quotes is replaced by the
// text inside them (quoted pairs kept as they stand). Empty and malformed
// parameters are passed over. 1 a parameter was read, 0 none left.
int Http_NextParam(MimeCursor *cursor);

// Content-Disposition: rest holds the value on entry. type is the trimmed
// text before the first ";"; the parameters filename, creation-date,
// modification-date, read-date and size (names without case) fill their
// ranges, absent ones are empty at the value's end. 0 for an empty value.
struct DispositionParams {
    HeaderRange rest;               // the whole value
    HeaderRange type;               // "attachment", "inline" ...
    HeaderRange filename;
    HeaderRange creation_date;
    HeaderRange modification_date;
    HeaderRange read_date;
    HeaderRange size;
};
int Http_ParseContentDisposition(DispositionParams *params);

// Multipart Content-Type: the value in boundary on entry. 1 when the value
// has parameters and its type starts with "multipart/" (without case): the
// boundary, type, start and start-info parameters fill the ranges, absent
// ones empty at the value's end. 0 otherwise (all four empty at the end).
struct MultipartParams {
    HeaderRange boundary;
    HeaderRange type;
    HeaderRange start;
    HeaderRange start_info;
};
int Http_ParseMultipartParams(MultipartParams *params);

// Splits the status line out of a response header text: the line holding
// "HTTP/" (without case), which must end in a line break; after the version
// comes the status code, three digits. Outputs (each may be null): the
// line's offset and length (without its break), the reason phrase's offset
// and length (after the space that follows the code; -1 and 0 when there
// is none). Returns the code, or -1 (outputs 0, 0, -1, 0).
int Http_SplitStatusLine(HandleString headers, int32_t *line_offset, int32_t *line_length,
                         int32_t *reason_offset, int32_t *reason_length);

// Joins every line of the block's first *length bytes that begins with
// spaces or tabs to the line before it: the line break and the run of
// blanks become one space. *length gets the new length, and the block is
// shrunk to it (NUL-terminated). 0, or -6 when the block could not be
// shrunk (its text and *length are updated all the same).
[[nodiscard]] int Http_UnfoldHeaders(HandleString block, int32_t *length);

// Reads "bytes first-last/total" or "bytes */total" (total "*" is unknown,
// -1). Valid when first >= 0, last >= first and, with a known total, last
// <= total. 1 with the outputs filled; 0 with all three at -1.
int Http_ParseContentRange(const char *value, int32_t length, int32_t *first, int32_t *last,
                           int32_t *total);

// Checks the Content-Range of a response: none: *length = fallback, -5;
// unreadable: fallback, -8; status other than 206: the total, 0; 206 with
// "*": fallback, -8; 206 with a byte range: the total, 0.
int Http_CheckRangeResponse(HandleString headers, int status, int32_t fallback, int32_t *length);
