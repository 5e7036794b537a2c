// mime_message.h: the MIME message reader of web archives.
//
// MimeMessage_Feed takes a message in pieces of any size and builds a tree
// of parts: header lines (folding, comments, quoted strings, parameters),
// the transfer encodings 7bit, 8bit, binary, quoted-printable and base64,
// and nested multiparts. Lines end in CR LF; a lone CR or LF is data. A
// line split across two calls is held in a buffer that grows up to
// MIME_MAX_LINE bytes.
//
// Parts live in one array in the order they were opened, which is document
// order (a part before its children). When a part ends, the part-done
// callback runs with the part's index; the web archive reader fills its
// set from it.
//
// Everything the message holds is freed by MimeMessage_Free, except bodies
// that an entry took with MimeMessage_TakeBody.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

struct MediaTypeRegistry;
struct MimeMessage;

// Limits on hostile input; beyond them the read fails.
enum : int64_t {
    MIME_MAX_LINE = 64 << 20,       // bytes of one line, with its break
    MIME_MAX_HEADER_TEXT = 1 << 20, // bytes of one part's header fields
    MIME_MAX_HEADERS = 1000,        // header fields of one part
    MIME_MAX_PARTS = 100000,        // parts of one message
    MIME_MAX_DEPTH = 64,            // multiparts nested in one another
    MIME_MAX_BODY = 0x7ffffff0,     // bytes of one decoded body
    MIME_MAX_BOUNDARY = 1000,       // bytes of a boundary parameter
};

// Parse states.
enum : int32_t {
    MIME_HEADERS = 0,
    MIME_HEADERS_END = 1,
    MIME_BODY = 2,
    MIME_BOUNDARY = 3,
    MIME_CLOSING = 4,
    MIME_FINISHED = 5,
};

// Called when a part ends (at its boundary, or at the end of the input).
// A negative answer (ST_FAIL, ST_NO_MEMORY) ends the read with that code.
typedef int (*MimePartDoneFn)(MimeMessage *message, int32_t part, void *owner);

// A range of bytes inside a part's header text; valid until the part's
// next header is added or the message is freed.
struct MimeText {
    const char *bytes;  // null when missing
    int32_t length;
};

// A new message; null when out of memory. `types` (may be null) says which
// media types are text, for the 8bit rule.
MimeMessage *MimeMessage_Create(const MediaTypeRegistry *types, MimePartDoneFn part_done, void *owner);
void MimeMessage_Free(MimeMessage *message);

// Takes the bytes (all of them). A call with length 0 ends the input.
// Returns 1 while more input is wanted, 0 when the message is finished
// (the root's closing boundary, or the end of input with a part read);
// ST_FAIL (-1) on malformed input or a limit passed, ST_NO_MEMORY (-6)
// when memory ran out (the message is unusable after either).
int MimeMessage_Feed(MimeMessage *message, const char *bytes, int64_t length);

// ---- The parts ----

int32_t MimeMessage_PartCount(const MimeMessage *message);
int32_t MimeMessage_Parent(const MimeMessage *message, int32_t part);      // -1 for the root
int32_t MimeMessage_FirstChild(const MimeMessage *message, int32_t part);  // -1 none
int32_t MimeMessage_NextSibling(const MimeMessage *message, int32_t part); // -1 none
// The stream offsets of the part's first header line and of the line that
// ended its body (-1 while unknown).
void MimeMessage_PartRange(const MimeMessage *message, int32_t part, int64_t *start, int64_t *end);

// A header's value: plain (white space and comments skipped, the rest as
// it stands) or, for Content-Type and Content-Transfer-Encoding, the main
// token. Names match whole, without ASCII case; the first field wins.
MimeText MimeMessage_Header(MimeMessage *message, int32_t part, const char *name);
// 1 when the part has the header at all (even with an empty value).
int MimeMessage_HasHeader(MimeMessage *message, int32_t part, const char *name);
// A parameter of a parameterised header ("charset" of "Content-Type").
MimeText MimeMessage_Parameter(MimeMessage *message, int32_t part, const char *name,
                               const char *parameter);

// The decoded body: its length (-1 when the part has none) and its block.
int64_t MimeMessage_BodyLength(const MimeMessage *message, int32_t part);
// Hands the body block to the caller, who frees it; null when none.
HeapHandle MimeMessage_TakeBody(MimeMessage *message, int32_t part);
// Locks the body and returns its bytes (null when none); unlock with
// MimeMessage_UnlockBody.
const uint8_t *MimeMessage_LockBody(MimeMessage *message, int32_t part);
void MimeMessage_UnlockBody(MimeMessage *message, int32_t part);
