// scanner.h: the markup scanner: tokens of HTML, XHTML and XML text, the run loop and the reference decoder.
//
// Three layers: the token scanner (Scanner_NextToken, and Scanner_NextHtmlToken
// with the HTML raw-text modes) looks at the unread bytes of a
// MarkupScannerDriver and gives one MarkupToken or asks for more input;
// the two standard ScannerTokenTables wrap it with its state
// (MarkupTokenizer); Scanner_Run feeds tokens to a handler within a time
// budget. Token ranges point into the caller's buffer, which must stay in
// place until the token is handled; nothing is copied.
//
// Usage (streaming): Scanner_Init once, then for each chunk
// Scanner_SetBuffer(driver, all text so far, its length, final) and
// Scanner_Run(binding, driver, budget) until it answers 5 (more input) or 2.
#pragma once

#include <cstdint>

#include "engine/base/charset.h"
#include "engine/base/text_matcher.h"

// Whether a byte is HTML white space: space, tab, LF, FF or CR (the other
// control characters are text).
inline int Scanner_IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Token types.
enum : int32_t {
    TOKEN_NONE = -1,        // no token; a skipped markup declaration in HTML
    TOKEN_START_TAG = 0,
    TOKEN_END_TAG = 1,
    TOKEN_EMPTY_TAG = 2,
    TOKEN_TEXT = 3,
    TOKEN_REFERENCE = 4,
    TOKEN_PI = 5,
    TOKEN_COMMENT = 6,
    TOKEN_CDATA = 7,
    TOKEN_DOCTYPE = 8,
};

// The token record. Its first four fields are a ScannerToken.
struct MarkupToken {
    int32_t type;               // TOKEN_*
    int32_t tag;                // the driver's user word at the step
    const char *start;          // first byte of the token
    int32_t length;             // bytes the token consumes
    const char *first;          // name, text, reference name, PI target, comment, CDATA, DOCTYPE root
    int32_t first_length;
    const char *second;         // attribute text, PI data, DOCTYPE public id
    int32_t second_length;
    const char *system;         // DOCTYPE system id
    int32_t system_length;
    const char *subset;         // DOCTYPE internal subset
    int32_t subset_length;
};

// Tokenizer option bits.
enum : uint32_t {
    SCAN_HTML_RAW = 0x1,        // HTML raw-text rules (0x8, 0x10, 0x20 honoured)
    SCAN_XML = 0x2,             // XML syntax
    SCAN_STRICT = 0x4,          // with SCAN_XML: every malformedness stops
    SCAN_PLAINTEXT = 0x8,
    SCAN_RCDATA = 0x10,
    SCAN_RAW = 0x20,
    SCAN_STOP_PI = 0x40,
    SCAN_STOP_TAG = 0x80,
    SCAN_STOP_CDATA = 0x100,
    SCAN_STOP_COMMENT = 0x200,
    SCAN_STOP_DOCTYPE = 0x400,
    SCAN_STOP_REFERENCE = 0x800,
    SCAN_STOPPED = 0x1000,      // set by the scanner: the last step stopped on an error
    SCAN_MODES = SCAN_PLAINTEXT | SCAN_RCDATA | SCAN_RAW,
};

// Scan step results (the ScannerTokenTable's slot 2 and Scanner_NextToken).
enum : int32_t {
    STEP_READY = 0, STEP_MORE = 1, STEP_ERROR_STOP = 2, STEP_STOP = 3, STEP_FAILURE = 4, STEP_YIELD = 5,
};
// Scanner_Run results.
enum : int32_t {
    RUN_INPUT_LEFT = 1, RUN_DONE = 2, RUN_STOPPED = 3, RUN_FAILED = 4, RUN_NEED_INPUT = 5,
};

// XML 1.0 production numbers of error stops.
enum : int32_t {
    XML_COMMENT = 15, XML_PI = 16, XML_CDATA_START = 19, XML_CDATA_END = 21, XML_DOCTYPE = 28,
    XML_ELEMENT = 39, XML_START_TAG = 40, XML_ATTRIBUTE = 41, XML_END_TAG = 42,
    XML_CHAR_REF = 66, XML_REFERENCE = 67, XML_ENTITY_REF = 68, XML_EXTERNAL_ID = 75,
};

// The state of one token scanner (the HTML one uses the two last words).
struct MarkupTokenizer {
    const ScannerTokenTable *table;   // the table it was attached with
    uint32_t options;                 // SCAN_* bits (modes included)
    int32_t error;                    // production number of the last error stop
    MarkupToken token;
    const char *raw_name;             // HTML: awaited end tag (static name), null none
    int32_t raw_switch;               // HTML: raw-text elements recognised while non-zero
};

// The standard tables, filled at engine start: XML (init adds 0x2 and 0x4)
// and HTML (init adds 0x1, clears the raw-text name and switch). A third
// combination is made with Scanner_MakeTable.
void Scanner_MakeXmlTable(ScannerTokenTable *table, uint32_t options);
void Scanner_MakeHtmlTable(ScannerTokenTable *table, uint32_t options);
// An XML scan step whose init adds no bits.
void Scanner_MakePlainXmlTable(ScannerTokenTable *table, uint32_t options);

int32_t Scanner_NextToken(uint32_t options, MarkupScannerDriver *driver, MarkupToken *token,
                          uint32_t *option_word, int32_t *error);
int32_t Scanner_NextHtmlToken(void *tokenizer, MarkupScannerDriver *driver);

// A token handler: an object whose first word points to its table.
struct MarkupTokenHandler;
struct MarkupTokenHandlerTable {
    // 0 or 1 go on, 2 pause, 3 stop, anything else failure.
    int (*token)(MarkupTokenHandler *handler, const MarkupToken *token, void *context);
};
struct MarkupTokenHandler {
    const MarkupTokenHandlerTable *table;
};
struct ScannerBinding {
    MarkupTokenHandler *handler;
    void *tokenizer;                  // a tokenizer attached to a table
    void *context;
};
// RUN_* (see the header comment); budget in ms, negative: no limit.
int32_t Scanner_Run(ScannerBinding *binding, MarkupScannerDriver *driver, int32_t budget);

// ---- Token contents

// Cursor over a tag's attribute text.
struct AttributeCursor {
    const char *position;
    int32_t remaining;
    const char *value;          // null: the attribute has no "="
    int32_t value_length;
    const char *name;
    int32_t name_length;
};
// 0 read, 1 the text ended inside the attribute, 2 error stop (41).
int32_t Scanner_NextAttribute(AttributeCursor *cursor, int input_ended, uint32_t options,
                              uint32_t *option_word, int32_t *error);
// Cursor at a quote: token = text between the quotes, raw = with them.
struct QuotedCursor {
    const char *position;
    int32_t remaining;
    const char *token;
    int32_t token_length;
    const char *raw;
    int32_t raw_length;
};
int Scanner_QuotedString(QuotedCursor *cursor);
struct XmlDeclaration {
    const char *version;
    int32_t version_length;
    const char *encoding;       // null when absent
    int32_t encoding_length;
    int32_t standalone;         // 1 yes, 0 no, -1 absent
};
int Scanner_ParseXmlDecl(const char *text, int32_t length, int strict, XmlDeclaration *out);

// ---- The reference decoder

enum : int32_t { DECODER_OPTION_WORDS = 11 };
struct TextDecoder;
// Entity lookup: (decoder, name, length, has semicolon, out code point, options) -> non-zero found.
typedef int (*EntityLookupFn)(const TextDecoder *decoder, const char *name, int32_t length,
                              int semicolon, uint32_t *code_point, uint32_t options);
typedef int32_t (*ReferenceDecodeFn)(const TextDecoder *decoder, char *out, const char *name,
                                     int32_t length, int semicolon, CharsetId charset,
                                     uint32_t options);
// Encoder hook of a settings record: (code point, charset, out, out length) -> non-zero when done.
typedef int (*EncoderHookFn)(uint32_t code_point, CharsetId charset, char *out, int32_t *length);

struct TextDecoder {
    const TextDecoder *settings;          // the record this one was made from, null for a settings record
    uint32_t options[DECODER_OPTION_WORDS];
    EntityLookupFn lookup;                // null none
    ReferenceDecodeFn custom;             // replaces the built-in reference decoder when set
    EncoderHookFn encoder;                // in a settings record: optional encoder hook
    int32_t last_was_space;
    void *owner;
};

// Decoder option bits.
enum : uint32_t {
    DECODE_CP1252 = 0x1, DECODE_ALLOW_NUL = 0x2, DECODE_NEED_SEMICOLON = 0x4,
    DECODE_LINES_TO_SPACE = 0x8, DECODE_CONTROLS_TO_SPACE = 0x10, DECODE_NBSP_TO_SPACE = 0x20,
    DECODE_COLLAPSE = 0x40, DECODE_KEEP_TABS = 0x80, DECODE_NBSP_BYTE = 0x100,
    DECODE_XML = 0x200, DECODE_SCAN_HTML = 0x400, DECODE_LENIENT_XML = 0x800,
    // An attribute value: a named reference without ';' that is followed by
    // '=', a letter or a digit stays as written ("?a=1&copy=2" is a query).
    DECODE_ATTRIBUTE = 0x1000,
};

// A decoder made from a settings record (options, lookup and hook copied).
void TextDecoder_Init(TextDecoder *decoder, const TextDecoder *settings);
// The HTML defaults: every option word 0x1, the HTML entity table as lookup.
void TextDecoder_InitHtml(TextDecoder *decoder);
// Value of a numeric reference or predefined entity; 1 when known.
int Scanner_EntityValue(const char *name, int32_t length, int case_sensitive, uint32_t *code_point);
int Scanner_ResolveReference(const TextDecoder *decoder, const char *name, int32_t length,
                             int semicolon, uint32_t *code_point, uint32_t options);
// Bytes of one code point in charset (out null: measures); -1 for a rejected code point 0.
int32_t Scanner_EncodeChar(const TextDecoder *decoder, char *out, uint32_t code_point,
                           CharsetId charset, uint32_t options);
int32_t Scanner_DecodeReference(const TextDecoder *decoder, char *out, const char *name,
                                int32_t length, int semicolon, CharsetId charset, uint32_t options);
int32_t Scanner_CopyText(TextDecoder *decoder, char *out, int32_t offset, const char *text,
                         int32_t length, CharsetId source, CharsetId target, uint32_t options);
// The text with references decoded: the byte count (out null: measures), -8 when XML rules reject it.
int32_t Scanner_DecodeText(TextDecoder *decoder, char *out, const char *text, int32_t length,
                           CharsetId source, CharsetId target, uint32_t options);
// Longest output of one code point (a reference) in any charset.
enum : int32_t { SCANNER_MAX_CHAR_BYTES = 16 };

// The engine context's markup record: the standard token tables (XML,
// HTML and WBXML) and the XML decoder settings (option words 0x48, 0, 0x8,
// 0x180, 0x180, the rest 0, no encoder hook).
struct MarkupBuilders;
struct XmlDialect;
struct MarkupTables {
    ScannerTokenTable xml;
    ScannerTokenTable html;
    ScannerTokenTable wbxml;      // WbxmlScan_MakeTable (wbxml_scanner.h)
    TextDecoder xml_decoder;
    XmlDialect *dialects;         // the SAX parser's two dialects: [0] XML, [1] WBXML
    MarkupBuilders *builders;     // the base builder record and the page-document pool (step 14)
};
// 1 with a new record in *out, or 0 out of memory.
[[nodiscard]] int Markup_InitTables(MarkupTables **out);
void Markup_FreeTables(MarkupTables **tables);
