// wbxml_scanner.h: the WBXML token scanner.
//
// Reads WBXML 1.x (the tokenised form of XML used by WAP content): first the
// header (version, public identifier, charset, string table), then one body
// token a step: tags with their attribute bytes, inline and string-table
// strings, entities, extensions, processing instructions, opaque data and
// END. It is a ScannerTokenTable like the markup tokenizers, so the scanner
// driver and the SAX parser run it the same way; the WBXML event layer turns
// its tokens into SAX events, reading a tag's attribute bytes a second time
// with Wbxml_NextAttrToken.
//
// Nothing is copied but the string table: token ranges point into the
// driver's buffer. A token that runs past the buffer consumes nothing and
// asks for more input (STEP_MORE); once the driver says the input has ended
// it is an error stop (STEP_ERROR_STOP) whose token covers every byte left.
// The header is read again from the start until all of it has arrived.
//
// Usage (what the SAX parser does):
//     WbxmlTokenizer z;
//     Scanner_AttachTable(&z, &tables->wbxml);     // init, then new data -1
//     loop: new_data(&z, charset, end); WbxmlScan_Step(&z, driver) ...
//     WbxmlScan_Free(&z);
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/text_matcher.h"

// Token types.
enum : int32_t {
    WBXML_TOKEN_NONE = -1,
    WBXML_TAG = 0,            // code, page, attr_page, data = attribute bytes, has_content
    WBXML_LITERAL_TAG = 1,    // value = string-table offset of the name; otherwise as a tag
    WBXML_ATTR_START = 2,     // page (attribute page), code
    WBXML_LITERAL_ATTR = 3,   // page, value = string-table offset of the name
    WBXML_ATTR_VALUE = 4,     // page, code (128 or above)
    WBXML_STR_I = 5,          // data = the text without its terminator
    WBXML_STR_T = 6,          // value = string-table offset
    WBXML_EXT_I = 7,          // page, code = extension number 0..2, data = the text
    WBXML_EXT_T = 8,          // page, code = extension number, value = the mb_u_int32
    WBXML_EXT = 9,            // page, code = extension number, value = the token byte
    WBXML_ENTITY = 10,        // value = the code point
    WBXML_PI = 11,            // attr_page, data = the PI body (attribute tokens, no END)
    WBXML_OPAQUE = 12,        // data = the opaque bytes
    WBXML_HEADER = 13,        // the tokenizer's fields hold what the header said
    WBXML_END = 14,
};

// Global tokens of the body.
enum : uint8_t {
    WBXML_SWITCH_PAGE = 0x00, WBXML_BYTE_END = 0x01, WBXML_BYTE_ENTITY = 0x02,
    WBXML_BYTE_STR_I = 0x03, WBXML_BYTE_LITERAL = 0x04, WBXML_BYTE_EXT_I_0 = 0x40,
    WBXML_BYTE_PI = 0x43, WBXML_BYTE_LITERAL_C = 0x44, WBXML_BYTE_EXT_T_0 = 0x80,
    WBXML_BYTE_STR_T = 0x83, WBXML_BYTE_LITERAL_A = 0x84, WBXML_BYTE_EXT_0 = 0xC0,
    WBXML_BYTE_OPAQUE = 0xC3, WBXML_BYTE_LITERAL_AC = 0xC4,
    WBXML_TAG_ATTRIBUTES = 0x80, WBXML_TAG_CONTENT = 0x40, WBXML_TAG_CODE = 0x3F,
};

// Option bits of the tokenizer.
enum : uint32_t { WBXML_HEADER_PENDING = 0x1 };

enum : int32_t {
    WBXML_MAX_MB_BYTES = 5,          // an mb_u_int32 longer than this is malformed
    WBXML_PUBLIC_ID_COUNT = 13,      // codes 2..14 of the public identifier table
    WBXML_CHARSET_NOT_GIVEN = -2,    // the charset field starts so: taken from the header
};

// One token. Its first four fields are a ScannerToken (the driver moves on
// to start + length).
struct WbxmlToken {
    int32_t type;             // WBXML_* token type
    int32_t tag;              // the driver's user word at the step (the event layer: the charset)
    const char *start;        // first byte of the token
    int32_t length;           // bytes the token consumes
    int32_t code;             // tag, attribute or value code; extension number
    int32_t page;             // code page: the tag page for tags, the attribute page for attribute tokens
    int32_t attr_page;        // tags and PIs: the attribute page in force at the token
    int32_t has_content;      // tags: 1 when content follows (bit 0x40)
    uint32_t value;           // string-table offset, EXT_T value, code point, EXT_n token byte
    const char *data;         // attribute bytes (empty without bit 0x80), text, PI body, opaque data
    int32_t data_length;
};

// The string table: a copy of the header's table.
struct WbxmlStringTable {
    HandleString handle;      // null when the header has not been read (or the table is empty)
    int32_t length;           // bytes
    CharsetId charset;        // the document charset at the header
    int32_t terminator;       // bytes of the zero terminator of its strings (1, 2 or 4)
};

// The tokenizer (the instance of the WBXML token table).
struct WbxmlTokenizer {
    const ScannerTokenTable *table;
    uint32_t options;         // WBXML_HEADER_PENDING until the header was read
    int32_t tag_page;         // code page of tags (SWITCH_PAGE in content)
    int32_t attr_page;        // code page of attribute starts and values
    int32_t version_major;    // -1 until read; the version byte's high nibble plus 1
    int32_t version_minor;    // -1 until read; the low nibble
    CharsetId charset;        // -2 not given (taken from the header), -1 unknown MIBenum
    int32_t terminator;       // bytes of the zero terminator of inline strings (1, 2 or 4)
    Atom public_id;           // the formal public identifier, null none (one reference held)
    WbxmlStringTable strings;
    WbxmlToken token;
};

// A read position over bytes.
struct WbxmlCursor {
    const uint8_t *position;
    int32_t remaining;
};

// A text range (strings of the table, of the input).
struct WbxmlRange {
    const char *text;
    int32_t length;
};

// The token table: instance size, WbxmlScan_CurrentToken, WbxmlScan_Step,
// WbxmlScan_ResetToken, WbxmlScan_Init, WbxmlScan_Free; option word 0.
void WbxmlScan_MakeTable(ScannerTokenTable *table);

ScannerToken *WbxmlScan_CurrentToken(void *tokenizer);
// One token at the driver's read position: STEP_READY, STEP_MORE (nothing
// consumed), STEP_ERROR_STOP (malformed, or the input ended inside a token:
// the token covers every byte left) or STEP_STOP (out of memory).
int32_t WbxmlScan_Step(void *tokenizer, MarkupScannerDriver *driver);
// Token = {type -1, tag -1, start null, length 0, payload 0}; the arguments are ignored.
void WbxmlScan_ResetToken(void *tokenizer, int32_t charset, int32_t window_end);
// Start values: header pending, pages 0, version -1, charset -2, one-byte
// terminator, no identifier, no string table. 1.
int32_t WbxmlScan_Init(void *tokenizer, const ScannerTokenTable *table);
// Drops the identifier's reference and frees the string table.
void WbxmlScan_Free(void *tokenizer);

// One mb_u_int32 at the cursor, which moves past it: 1 read, 0 the bytes
// end first (cursor unchanged), -1 longer than five bytes (malformed).
int Wbxml_ReadMbUInt(WbxmlCursor *cursor, uint32_t *value);
// The string at offset in the string table, up to its terminator (or the
// table's end): 1 with the table locked (Wbxml_UnlockTable after use), 0 for
// an offset outside the table (nothing locked).
int Wbxml_TableString(WbxmlStringTable *table, uint32_t offset, WbxmlRange *out);
void Wbxml_UnlockTable(WbxmlStringTable *table);
// One token of an attribute list or PI body (types 2 to 12) at the cursor,
// which moves past it; a SWITCH_PAGE before it sets *attr_page. 0 read,
// 1 the bytes end inside the token (cursor unchanged), -1 malformed.
int32_t Wbxml_NextAttrToken(WbxmlCursor *cursor, CharsetId charset, int32_t terminator,
                            int32_t tag_page, int32_t *attr_page, WbxmlToken *out);
// The identifier text of public identifier code index + 2 (index 0..12),
// null outside; its length to *length.
const char *Wbxml_PublicId(int32_t index, int32_t *length);
// The CharsetId of an IANA MIBenum, -1 when the table has none.
CharsetId Wbxml_CharsetOfMib(uint32_t mib);
// Bytes of the zero terminator of strings in a charset: 2 for the 16-bit
// forms, 4 for UCS-4, else 1.
int32_t Wbxml_TerminatorOf(CharsetId charset);
