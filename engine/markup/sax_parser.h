// sax_parser.h: the SAX parser: scanner tokens (or WBXML tokens) into SAX events with namespaces.
//
// A SaxParser turns the tokens of a tokenizer (the strict XML table, or
// the WBXML table once Wbxml_Enable switched it) into the calls of three
// handler tables: content (document, elements with resolved namespaces
// and decoded attributes, characters, processing instructions, prefix
// mappings), lexical (comments, CDATA sections, DOCTYPE, references) and
// error (fatalError with a SaxErrorRecord). No DTD is read: only the
// predefined entities, character references and what the client's
// "callbacks" object decodes are resolved.
//
// Usage (the client owns the driver and the input):
//
//     SaxParser parser;
//     if (!Sax_Init(&parser, dialect, user)) ...        // dialect: the engine context's XML or WBXML one
//     parser.content = &content_ref; ...                 // handlers, features, properties
//     Scanner_Init(&driver, text, 0, charset, 0);
//     loop: Scanner_SetBuffer(&driver, text, length, final);
//           r = dialect->step(&parser, &driver);        // SAX_STEP_*: 7 again, 1 more input, 2 ended ...
//     dialect->finish(&parser);
//     Sax_Free(&parser);
//
// Every range handed to a handler stays valid only during that call.
// Handler results: 0 and 1 go on, 2 pause, 3 stop, 6 fatal, anything else
// failure.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/charset.h"
#include "engine/base/paged_array.h"
#include "engine/base/strings.h"
#include "engine/markup/scanner.h"

struct SaxParser;
struct SaxTokenSink;

// Results of Sax_Step (and of a dialect's step slot).
enum : int32_t {
    SAX_STEP_MORE = 1,      // more input needed, or a handler asked to pause
    SAX_STEP_ENDED = 2,     // endDocument was delivered
    SAX_STEP_STOPPED = 3,   // out of memory, or a handler stop
    SAX_STEP_FAILED = 4,
    SAX_STEP_AGAIN = 7,     // one token handled: call again
    SAX_STEP_FATAL = 10,    // a fatal error was raised
};

// Handler answers.
enum : int32_t {
    SAX_GO_ON = 0, SAX_PAUSE = 2, SAX_STOP = 3, SAX_FATAL = 6,
};

// Document state bits.
enum : uint32_t {
    SAX_STATE_NONE = 0,
    SAX_STATE_PROLOG = 1,         // before the root element
    SAX_STATE_START_TAG = 2,      // just after a start tag
    SAX_STATE_END_TAG = 4,        // after an end tag inside the root element
    SAX_STATE_TEXT = 8,           // after character data
    SAX_STATE_EPILOG = 16,        // after the root element
    SAX_STATE_ENDED = 32,         // endDocument delivered
    SAX_STATE_MASK = 63,
};

// Error kinds.
enum : int32_t { SAX_ERROR_RULE = 0, SAX_ERROR_WFC = 1, SAX_ERROR_VC = 2 };

// A byte range; an absent namespace is {null, 0}.
struct SaxRange {
    const char *text;
    int32_t length;
};

// ---- Dialects

typedef int32_t (*SaxDialectStepFn)(SaxParser *parser, MarkupScannerDriver *driver);
typedef void (*SaxDialectFinishFn)(SaxParser *parser);
// (parser, URI, length, value): 0 set, 8 another prefix, 9 an unknown name.
typedef int32_t (*SaxDialectSetterFn)(SaxParser *parser, const char *uri, int32_t length, intptr_t value);

// One per input kind, kept by the engine context (XML and WBXML) and
// handed to Sax_Init; constant once made.
struct XmlDialect {
    SaxDialectStepFn step;            // slot 0: one step over the parser's sink
    SaxDialectFinishFn finish;        // slot 1: the tokenizer's finish (WBXML: its buffers too)
    void *unused2;
    SaxDialectSetterFn set_feature;   // slot 3: the dialect's own features, or null
    void *unused4;
    SaxDialectSetterFn set_property;  // slot 5: the dialect's own properties, or null
    TextDecoder decoder;              // decoder settings copied into each parser's own decoder
    ScannerTokenTable table;          // the tokenizer the parser attaches
};

// The two standard dialects: decoder settings 0x48, 0, 0x8, 0x180, 0x180,
// the rest 0; the XML token table, or the WBXML table given.
void Sax_MakeXmlDialect(XmlDialect *dialect);
void Sax_MakeWbxmlDialect(XmlDialect *dialect, const ScannerTokenTable *wbxml_table);
// Engine start: both dialects into tables->dialects (one block, freed by
// Markup_FreeTables). 1, or 0 out of memory.
struct MarkupTables;
[[nodiscard]] int Sax_InitDialects(MarkupTables *tables);

// ---- Handlers

// {table, user}: every callback gets the reference itself first. A null
// slot is skipped and counts as 0.
struct SaxHandlerRef {
    const void *table;
    void *user;
};

struct SaxAttributes;
struct SaxLocation {
    int32_t line;
    int32_t column;
    HandleString public_id;   // null none
    HandleString system_id;
};

struct SaxContentHandler {
    void *unused0;
    int (*start_document)(SaxHandlerRef *ref);
    int (*end_document)(SaxHandlerRef *ref);
    int (*start_element)(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname,
                         const SaxAttributes *attributes);
    int (*end_element)(SaxHandlerRef *ref, SaxRange uri, SaxRange local, SaxRange qname);
    int (*characters)(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length);
    int (*ignorable_whitespace)(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length);
    int (*processing_instruction)(SaxHandlerRef *ref, SaxRange target, SaxRange data);
    void *unused8;
    int (*start_prefix_mapping)(SaxHandlerRef *ref, SaxRange prefix, SaxRange uri, int case_sensitive);
    int (*end_prefix_mapping)(SaxHandlerRef *ref, SaxRange prefix);
    int (*set_document_locator)(SaxHandlerRef *ref, const SaxLocation *location);
};

// {message (the identifier), kind, line, column, public id, system id}.
struct SaxErrorRecord {
    HandleString message;
    int32_t kind;             // SAX_ERROR_*
    int32_t line;
    int32_t column;
    HandleString public_id;   // copies, owned by the record
    HandleString system_id;
};

struct SaxErrorHandler {
    void *unused[3];
    // record null: memory ran out while the record was made.
    int (*fatal_error)(SaxHandlerRef *ref, const SaxErrorRecord *record);
};

struct SaxLexicalHandler {
    void *unused0;
    int (*comment)(SaxHandlerRef *ref, const char *text, int32_t start, int32_t length);
    int (*start_cdata)(SaxHandlerRef *ref);
    int (*end_cdata)(SaxHandlerRef *ref);
    int (*start_dtd)(SaxHandlerRef *ref, SaxRange name, SaxRange public_id, SaxRange system_id);
    int (*end_dtd)(SaxHandlerRef *ref);
    int (*start_entity)(SaxHandlerRef *ref, SaxRange name);
    int (*end_entity)(SaxHandlerRef *ref, SaxRange name);
};

// The "callbacks" property: the first word is the client's, then four
// optional functions, each called with the object first.
struct SaxCallbacks {
    void *client;
    // The XML declaration or a WBXML header names the document charset.
    void (*charset_announced)(SaxCallbacks *callbacks, CharsetId charset);
    // A WBXML element that announces content: non-zero refuses it.
    int (*content_check)(SaxCallbacks *callbacks, const char *name, int32_t length);
    // Replaces the decoding of a reference in character data: bytes written
    // into out (at most SAX_REFERENCE_BYTES), or below 0 when it cannot be decoded.
    int32_t (*reference_text)(SaxCallbacks *callbacks, char *out, const char *name, int32_t length,
                              int semicolon, CharsetId charset);
    // Replaces the handling of a WBXML ENTITY in content; its answer is the event result.
    int (*wbxml_entity)(SaxCallbacks *callbacks, uint32_t code_point, const void *token);
};

// ---- Attribute lists

// One attribute: offsets into the list's text, which holds per attribute
// the qualified name followed by the decoded value.
struct SaxAttributeRecord {
    Atom uri;               // namespace, null none
    int32_t local_offset;   // the tail of the qualified name
    int32_t local_length;
    int32_t qname_offset;
    int32_t qname_length;
    int32_t value_offset;
    int32_t value_length;
};

struct SaxAttributes {
    Pow2Array records;      // SaxAttributeRecord
    HandleString text;      // null until the first attribute
    int32_t count;
    int32_t ready;          // records initialised
    HeapHandle index;       // past SAX_ATTR_LINEAR attributes: int32 open-addressed slots of record index + 1 (0 empty), else null
    int32_t index_mask;     // slots - 1 (a power of two, at least twice the count)
};

// Up to this many attributes the duplicate check compares them all; past
// it the list keeps a hash index of {namespace, local name}.
enum : int32_t { SAX_ATTR_LINEAR = 8 };

enum : int32_t { SAX_ATTR_QNAME = 0, SAX_ATTR_LOCAL = 1, SAX_ATTR_VALUE = 2 };
// An empty list (nothing allocated yet).
void SaxAttr_Init(SaxAttributes *list);
// The string `which` of attribute index: 1 with *text (valid until the list
// changes or is freed) and *length, 0 for an index out of range.
int SaxAttr_GetString(SaxAttributes *list, int32_t index, const char **text, int32_t *length,
                      int32_t which);
// The index of the attribute (namespace atom, local name), or -1.
int32_t SaxAttr_Find(SaxAttributes *list, Atom uri, const char *local, int32_t local_length);
// Appends; the index, or -2 duplicate, -3 empty name, -4 out of memory.
// The local name must be the tail of the qualified name.
int32_t SaxAttr_Add(SaxAttributes *list, Atom uri, SaxRange local, SaxRange qname, SaxRange value);
int32_t SaxAttr_Count(const SaxAttributes *list);
// Atom of attribute index's namespace (null none or out of range).
Atom SaxAttr_Uri(SaxAttributes *list, int32_t index);
void SaxAttr_Free(SaxAttributes *list);

// ---- The parser

// The sink through which a step hands tokens on.
struct SaxTokenSink {
    SaxParser *parser;
    void *tokenizer;
    int32_t (*dispatch)(SaxTokenSink *sink, const void *token, MarkupScannerDriver *driver);
    int32_t (*error)(SaxTokenSink *sink);   // a tokenizer error stop: raises the error, result 10
};

// Standard features (bits of SaxParser.features).
enum : uint32_t {
    SAX_FEATURE_STANDALONE = 0x1,
    SAX_FEATURE_LEXICAL_PARAMETER_ENTITIES = 0x2,
    SAX_FEATURE_NAMESPACES = 0x4,
    SAX_FEATURE_NAMESPACE_PREFIXES = 0x8,
    SAX_FEATURE_VALIDATION = 0x10,
};
// Own features (bits of SaxParser.own_features).
enum : uint32_t {
    SAX_OWN_WBXML = 0x1,
    SAX_OWN_IGNORE_GRAMMAR_ERROR = 0x2,
    SAX_OWN_PERMIT_INVALID_REFERENCE = 0x4,
};

// Longest decoded reference in character data.
enum : int32_t { SAX_REFERENCE_BYTES = 24 };

// The namespace store: one context per open element, and a stack of the
// prefix bindings they declared, innermost last, both in paged arrays. A
// chained hash table over the prefixes keeps each chain innermost first,
// so a name resolves in one probe whatever the depth; bindings are pushed
// and popped only at the top, so the binding popped is always the head of
// its chain.
struct SaxContext {
    Atom name;                    // the element's qualified name
    int32_t first_binding;        // its bindings: [first_binding, next context's first_binding or the count)
};
struct SaxBinding {
    Atom prefix;                  // "" the default namespace
    Atom uri;
    int32_t shadows;              // the binding of the same prefix it hides, -1 none
    int32_t shadowed;             // 1 while an inner binding of the same prefix hides it
    int32_t chain;                // next binding in its hash chain (outer), -1 none
    uint32_t hash;                // Str_Hash of the prefix
};
struct SaxNamespaces {
    PagedArray contexts;          // SaxContext, innermost last; the count is the open elements
    PagedArray bindings;          // SaxBinding, innermost last
    HeapHandle heads;             // mask + 1 int32 chain heads (-1 empty), null until the first binding
    int32_t mask;
    int32_t ready;                // both arrays made
    Atom xml_uri;                 // the XML namespace, which the prefix "xml" always names
};

struct WbxmlEvents;   // the WBXML state, made by Wbxml_Enable
// Frees the WBXML state (Sax_Free and the WBXML dialect's finish call it).
void Wbxml_FreeState(SaxParser *parser);

// One parse. Made by Sax_Init, freed by Sax_Free; the client sets the
// handler references, features and properties between the two.
struct SaxParser {
    const XmlDialect *dialect;
    SaxNamespaces names;          // open elements and the prefixes they bind
    void *user;
    uint32_t state;               // SAX_STATE_* in the low bits
    int32_t line;                 // location after the last token, from 1
    int32_t column;
    int32_t after_cr;             // the last byte counted was a CR
    HandleString public_id;       // the driver's identifiers (references, not owned)
    HandleString system_id;
    SaxErrorRecord *error;        // the last error record, or null
    SaxHandlerRef *content;       // handler references, null none
    SaxHandlerRef *errors;
    SaxHandlerRef *lexical;
    uint32_t features;            // SAX_FEATURE_*
    SaxCallbacks *callbacks;      // the "callbacks" property, or null
    TextDecoder *cdata_formatter; // the "cdata-formatter" property, or null
    uint32_t own_features;        // SAX_OWN_*
    TextDecoder decoder;          // made from the dialect's settings; owner = the parser
    void *tokenizer;              // a block of the dialect table's instance size, attached
    SaxTokenSink xml_sink;
    SaxTokenSink wbxml_sink;
    WbxmlEvents *wbxml;           // null until Wbxml_Enable
    int32_t paused;               // a handler asked to pause during the current token
    int32_t dropping;             // stray text of this run outside the root was dropped (ignore-grammer-error)
};

// 1, or 0 when out of memory (nothing left allocated).
[[nodiscard]] int Sax_Init(SaxParser *parser, const XmlDialect *dialect, void *user);
void Sax_Free(SaxParser *parser);
// The tokenizer's free slot (the XML dialect's finish); safe to call twice.
void Sax_FinishTokenizer(SaxParser *parser);

// Feature and property URIs.
extern const char kSaxFeaturePrefix[];      // 28 characters
extern const char kSaxPropertyPrefix[];     // 30
extern const char kSaxOwnFeaturePrefix[];   // 33
extern const char kSaxOwnPropertyPrefix[];  // 35
extern const char kSaxExceptionPrefix[];

// Setters: 0 set (turned on), 8 another prefix, 9 an unknown name.
int32_t Sax_SetFeature(SaxParser *parser, const char *uri, int32_t length, intptr_t value);
int32_t Sax_SetOwnFeature(SaxParser *parser, const char *uri, int32_t length, intptr_t value);
int32_t Sax_SetOwnProperty(SaxParser *parser, const char *uri, int32_t length, intptr_t value);
int32_t Sax_SetFeatureAny(SaxParser *parser, const char *uri, int32_t length, intptr_t value);
int32_t Sax_SetProperty(SaxParser *parser, const char *uri, int32_t length, intptr_t value);

// One token through the sink: SAX_STEP_*.
int32_t Sax_Step(SaxTokenSink *sink, MarkupScannerDriver *driver);
// The XML sink's dispatch of one MarkupToken.
int32_t Sax_DispatchToken(SaxTokenSink *sink, const void *token, MarkupScannerDriver *driver);
int32_t Sax_TokenError(SaxTokenSink *sink);
// Raises an error (kind 0 with number, else name) through fatalError;
// SAX_STEP_FATAL, or SAX_STEP_STOPPED/FAILED when the handler says so.
int32_t Sax_RaiseError(SaxParser *parser, int32_t kind, int32_t number, const char *name);
// The identifier into *out (a new string, or replaced): 1, -6 out of memory, -8 another kind.
int32_t Sax_ErrorId(int32_t kind, int32_t number, const char *name, HandleString *out);

// ---- Services for the event layers (WBXML)

// Maps a handler answer onto a step result: 0 go on (0 and 1), 1 pause,
// 3 stop, 10 fatal, 4 anything else.
int32_t Sax_MapResult(int answer);
// Sax_MapResult for the event layers: a pause is remembered (the token is
// finished, then the step answers 1) and counts as 0 here.
int32_t Sax_Answer(SaxParser *parser, int answer);
// Whether an error of this kind is dropped (ignore-grammer-error is on).
inline int Sax_Ignoring(const SaxParser *parser) {
    return (parser->own_features & SAX_OWN_IGNORE_GRAMMAR_ERROR) != 0;
}
// Pushes a namespace context named by qname (an element opens); 1, or 0
// out of memory.
[[nodiscard]] int Sax_PushContext(SaxParser *parser, const char *qname, int32_t length);
// The innermost context's name (locked while *name is used: call
// Sax_ReleaseName after), 0 when no element is open.
int Sax_InnermostName(SaxParser *parser, Atom *name);
// Releases the innermost context (its bindings after endPrefixMapping for
// each); the state becomes END_TAG or EPILOG. The mapped handler result.
int32_t Sax_PopContext(SaxParser *parser);
int32_t Sax_OpenElements(SaxParser *parser);
// Calls fn with the prefix ("" the default namespace) and URI of every
// declaration in scope that no inner one shadows, innermost element first;
// stops at a non-zero answer and returns it. 0, or -6 out of memory.
int32_t Sax_ForEachBinding(SaxParser *parser, int32_t (*fn)(Atom prefix, Atom uri, void *context), void *context);
// Handler calls; each returns the mapped result (0 go on).
int32_t Sax_StartElement(SaxParser *parser, SaxRange uri, SaxRange local, SaxRange qname,
                         SaxAttributes *attributes);
int32_t Sax_EndElement(SaxParser *parser, SaxRange uri, SaxRange local, SaxRange qname);
int32_t Sax_Characters(SaxParser *parser, const char *text, int32_t length);
int32_t Sax_ProcessingInstruction(SaxParser *parser, SaxRange target, SaxRange data);
