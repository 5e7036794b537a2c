// wml_builder.h: the WML deck builder: textual WML and WBXML-coded WML into a document tree.
//
// A WmlDocumentBuilder is an XmlBuilder whose content handlers apply WML's
// rules: names only from the WML document types, the content model of
// decks (with implied wml, card, p and select, and elements that may not
// nest closed, when lenient structure is on), a CDATA section as an
// element of its own, nbsp and shy references as space and hyphen nodes,
// and no white-space text between elements outside p and pre. WBXML input
// runs the same handlers behind the WML token hooks (wml_wbxml.h).
#pragma once

#include <cstdint>

#include "engine/markup/wml_wbxml.h"
#include "engine/markup/xml_builder.h"

// Option bits (WmlBuilderOptions).
enum : uint32_t {
    WML_OPTION_ANY_NAMES = 1,         // the extended document type; unknown names skipped
    WML_OPTION_LENIENT = 2,           // content-model violations repaired or dropped
    WML_OPTION_IGNORE_GRAMMAR = 4,    // the parser's ignore-grammer-error feature
    WML_OPTION_LENIENT_REFERENCES = 8,   // permit-invalid-reference; entity names without case
};

// Parse flags of a session.
enum : uint32_t {
    WML_PARSE_ENDED = 1, WML_PARSE_CHARSET_SWITCHED = 8, WML_PARSE_RESTART = 16, WML_PARSE_RESTARTED = 32,
    WML_PARSE_ERROR = 64, WML_PARSE_NO_MEMORY = 128, WML_PARSE_STOPPED = 0x100,
};

struct WmlDocumentBuilder {
    XmlBuilder xml;                   // first: the builder the sessions see
    uint32_t options;                 // WML_OPTION_*
    const XmlDialect *text_dialect;
    const XmlDialect *wbxml_dialect;
    SaxContentHandler xml_content;    // the XML builder's own handlers, which WML's call on
    SaxLexicalHandler xml_lexical;
};

// Sets the builder up over the engine's registries; dialects: the text
// and the WBXML dialect of the engine's markup layer.
void WmlDocumentBuilder_Init(WmlDocumentBuilder *builder, EngineContext *engine, const TextDecoder *decoder_settings,
                             const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                             const int32_t *step_budget, const XmlDialect *text_dialect,
                             const XmlDialect *wbxml_dialect, uint32_t options);

// The session's WML state (after the XML builder's part of the tail).
struct WmlSession {
    uint32_t parse_flags;             // WML_PARSE_*
    uint32_t open;                    // WML_OPEN_* of the path from the root to the insertion node
    int32_t counts[17];               // open elements per bit
    int32_t content_type;             // MEDIA_WML or MEDIA_WMLC
    const XmlDialect *dialect;        // the parser's
    WmlWbxmlHooks hooks;
    SaxCallbacks callbacks;           // WBXML: entities of no-break spaces and soft hyphens become nodes
    int32_t after_start;              // WBXML: the last event was a start tag
    int32_t dropped;                  // entries of the dropped stack in use
    struct {
        int32_t id;
        void *at;
    } dropped_stack[32];              // start tags dropped, whose end tags are ignored
};
WmlSession *WmlBuilder_Session(ParseSession *session);

// Open-element bits.
enum : uint32_t {
    WML_OPEN_WML = 1, WML_OPEN_HEAD = 2, WML_OPEN_TEMPLATE = 4, WML_OPEN_CARD = 8, WML_OPEN_P = 16,
    WML_OPEN_PRE = 32, WML_OPEN_A = 64, WML_OPEN_ACTION = 128, WML_OPEN_TASK = 0x100, WML_OPEN_TIMER = 0x200,
    WML_OPEN_REFERENCE = 0x400, WML_OPEN_TABLE = 0x800, WML_OPEN_TR = 0x1000, WML_OPEN_TD = 0x2000,
    WML_OPEN_SELECT = 0x4000, WML_OPEN_OPTGROUP = 0x8000, WML_OPEN_OPTION = 0x10000,
};

// Access control: 1 when a referrer of the host and path may load a deck
// whose access element names the domain and path (null or empty: any).
int Wml_CheckAccess(const char *domain, int32_t domain_length, const char *path, int32_t path_length,
                    const char *host, int32_t host_length, const char *referrer_path, int32_t referrer_path_length);
// 1 for the names of WML's empty elements (exact case).
int Wml_IsEmptyElement(const char *name, int32_t length);
