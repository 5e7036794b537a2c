// xml_builder.h: the XML document builder: XML bytes through the SAX parser into a document tree.
//
// An XmlBuilder is a DocumentBuilder (parse_session.h) whose sessions run
// a SaxParser over the body as it arrives and turn its events into nodes:
// elements named through the namespace registry (a vocabulary's static
// row, or a dynamic name), their attributes, text (adjacent runs merged),
// CDATA sections, comments and the DOCTYPE. Processing instructions and
// ignorable white space make no node. A fatal XML error ends the document
// with the tree built so far (kind-30 request when the document has a
// frame).
//
// The builder's start slot is its owner's (standalone documents, feeds):
//
//     XmlBuilder b;
//     XmlDocumentBuilder_Init(&b, ctx, decoder_settings, &ctx->loader_params,
//                             &ctx->registries.namespaces, &budget, &ctx->markup->dialects[0]);
//     b.base.start = owner_start;   // calls XmlBuilder_BeginParse, then XmlBuilder_OpenDocument
//
// Each feed hands the whole text received so far (nothing is consumed
// until the document ends); the parser's driver keeps its place.
#pragma once

#include <cstdint>

#include "engine/core/content_registry.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/parse_session.h"
#include "engine/markup/sax_parser.h"

struct AttributeBlock;

// Replaces the append of a new element: (session, insertion node, name,
// namespace URI, prefix, attributes (taken over), source position) -> 0,
// or 3 out of memory. It keeps the insertion node and depth itself.
typedef int32_t (*XmlElementStartFn)(ParseSession *session, void *insertion, const QName *name, SaxRange uri,
                                     SaxRange prefix, AttributeBlock *attributes, int32_t source_position);
// Replaces the move to the parent at an element's end: (session, parent of
// the insertion node, insertion node) -> a SAX handler answer.
typedef int32_t (*XmlElementEndFn)(ParseSession *session, void *parent, void *insertion);

struct XmlBuilder {
    DocumentBuilder base;
    SaxErrorHandler errors;           // fatalError: XmlBuilder_FatalError
    SaxContentHandler content;        // endDocument, startElement, endElement, characters
    SaxLexicalHandler lexical;        // comment, CDATA, the DOCTYPE store
    const XmlDialect *dialect;
    int32_t (*dispatch)(SaxTokenSink *sink, const void *token, MarkupScannerDriver *driver);
    XmlElementStartFn element_start;  // null: the element is appended
    XmlElementEndFn element_end;      // null: back to the parent
};

// Session flags.
enum : uint32_t {
    XML_ENDED = 1, XML_ERROR = 2, XML_NO_MEMORY = 4, XML_FAILURE = 8, XML_REFERENCE_TEXT = 16,
    XML_IN_CDATA = 32, XML_CAPTURING = 64,
};
// Entity modes: which names beyond the predefined ones references may use.
enum : uint32_t { XML_ENTITIES_HTML = 1, XML_ENTITY_NBSP = 2, XML_ENTITY_SHY = 4 };

// The builder's part of a session (the session's tail).
struct XmlSession {
    uint32_t flags;                    // XML_*
    uint32_t entity_mode;
    SaxParser *parser;                 // null until attached
    MarkupScannerDriver driver;
    SaxHandlerRef content, errors, lexical;
    const DocumentTypeRecord *default_type;
    void *insertion;                   // new children go here
    int32_t depth;                     // elements opened and not closed
    const MarkupToken *token;          // the token being dispatched, null between tokens
    const char *feed_bytes;            // first byte of the current feed's text, null outside a feed
    uint32_t last_code_point;          // of the last reference decoded
    int32_t capture_start;             // offset of the captured element's content in the feed's text
    int32_t capture_depth;
};

inline XmlSession *XmlBuilder_Session(ParseSession *session) { return (XmlSession *)session->tail; }

void XmlDocumentBuilder_Init(XmlBuilder *builder, EngineContext *engine, const TextDecoder *decoder_settings,
                             const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                             const int32_t *step_budget, const XmlDialect *dialect);

// The start of a build (called from an owner's start): 1, or 0 with nothing
// left allocated. type: the document type of names in no known namespace
// (-1: the registry's default record).
int XmlBuilder_BeginParse(ParseSession *session, DocumentBuilder *builder, LoadHandle *load, int32_t type);
int XmlBuilder_AttachParser(ParseSession *session);
// The root becomes the insertion node; the tree takes the media type. 1
// when the tree has a root.
int XmlBuilder_OpenDocument(ParseSession *session, int32_t media_type);
// The body reader's data callback that begin attaches.
int32_t XmlBuilder_Data(LoadHandle *load, const char *bytes, int32_t *count, int32_t position, CharsetId charset,
                        int final, void *context);
int32_t XmlBuilder_Feed(ParseSession *session, const char *bytes, int32_t length, CharsetId charset,
                        int input_ended, int32_t *consumed);
uint32_t XmlBuilder_BodyStatus(ParseSession *session);
// Ends the document where it stands (as its end would): 1.
int XmlBuilder_Finish(ParseSession *session);
void XmlBuilder_End(ParseSession *session);
void XmlBuilder_InitDecoder(ParseSession *session, int32_t word, TextDecoder *decoder);
// Keeps the element whose start tag is being handled as source text (one
// text child) from here to its end tag: 0, or 3 out of memory.
int32_t XmlBuilder_CaptureSource(ParseSession *session);

// The decoder callbacks.
int XmlBuilder_EntityLookup(const TextDecoder *decoder, const char *name, int32_t length, int semicolon,
                            uint32_t *code_point, uint32_t options);
int32_t XmlBuilder_DecodeReference(const TextDecoder *decoder, char *out, const char *name, int32_t length,
                                   int semicolon, CharsetId charset, uint32_t options);

// The error handler's fatalError and the lexical handler's DOCTYPE slot
// (shared with the WML builder): 0, or 3 out of memory.
int XmlBuilder_FatalError(SaxHandlerRef *ref, const SaxErrorRecord *record);
int Doctype_Store(SaxHandlerRef *ref, SaxRange name, SaxRange public_id, SaxRange system_id);

// The name of an element of a namespace, as this builder names it (also for
// the HTML builder's foreign elements): a static name of the vocabulary that
// claims the URI when it knows the local name, else a dynamic name (case
// kept) of the engine's dynamic vocabulary. 1, or 0 out of memory; the
// caller releases the name.
int XmlBuilder_NameInNamespace(ParseSession *session, const char *uri, int32_t uri_length, const char *local,
                               int32_t length, QName *out);
