// xml_document.h: standalone XML documents: XML trees that belong to no frame.
//
// An XmlParseContext is a document holder with its own XML builder, whose
// start marks the document as a standalone XML document, gives it no
// default document type (names outside the known namespaces are dynamic),
// knows the HTML entity names and creates every element; a fatal XML error
// finishes the document quietly and marks it failed. The engine keeps one
// (ctx->xml_context, start step 27) beside the fetch hook XmlContext_Fetch;
// the script bindings make one per document they create.
//
//     XmlParseContext *c = ...zeroed block...;
//     if (!XmlParseContext_Init(c, ctx)) ...
//     XmlContext_Open(c, load);            // a response body: step c->holder.current with PageDoc_Step
//     Xml_CreateEmptyDocument(c, uri, n, prefix, n, local, n, charset);   // or an empty document
//     XmlParseContext_Term(c);
#pragma once

#include <cstdint>

#include "engine/core/page_view.h"
#include "engine/markup/page_document.h"
#include "engine/markup/xml_builder.h"

// Page-document flag of a standalone XML document.
enum : uint32_t { PD_XML_STANDALONE = 0x2000 };

struct XmlParseContext {
    EngineContext *engine;
    ResourceLoader *loader;                 // the host-hook slots
    const intptr_t *settings;               // the trees' settings block
    const LoaderParams *charset_settings;
    XmlParseContext *self;                  // the holder's owner word
    int (*accept)(void *context);           // answers 1
    intptr_t (*pass_through)(intptr_t, intptr_t, intptr_t);   // XmlContext_PassThrough
    DocumentBuilder *builder;               // &xml_builder.base
    XmlBuilder xml_builder;
    DocumentHolder holder;
    LoadHandle *resource;                   // the document's source, owned; null none
    intptr_t spare[2];
    PageDocPool pool;                       // the holder's page documents
    PageDocType type;                       // {builder}
    intptr_t tree_settings[2];              // default vocabulary descriptor, tab width
    int32_t step_budget;                    // ms of one parsing slice; -1 no limit
};

// 1, or 0 when the engine has no markup tables (nothing to release then).
int XmlParseContext_Init(XmlParseContext *context, EngineContext *engine);
// Closes the document and releases its source.
void XmlParseContext_Term(XmlParseContext *context);

intptr_t XmlContext_PassThrough(intptr_t, intptr_t, intptr_t value);
// The builder's slots the context replaces.
int XmlContext_Start(ParseSession *session, DocumentBuilder *builder, LoadHandle *load, PageDocument *page_document,
                     DocumentTree *tree, int continued);
const void *XmlContext_TypeFor(ParseSession *session, int32_t vocabulary, intptr_t word);
int XmlContext_FatalError(SaxHandlerRef *ref, const SaxErrorRecord *record);
int32_t XmlContext_CreateElement(ParseSession *session, void *parent, const QName *name, SaxRange uri,
                                 SaxRange prefix, AttributeBlock *attributes, int32_t source_position);

// Closes the context's document and opens one on the load (taken over,
// also on failure): 1, or 0.
int XmlContext_Open(XmlParseContext *context, LoadHandle *load);
// A document whose root holds one element (uri null: no namespace): 0,
// -6 out of memory, or the element creation's error (-8 for a bad name).
int32_t Xml_CreateEmptyDocument(XmlParseContext *context, const char *uri, int32_t uri_length, const char *prefix,
                                int32_t prefix_length, const char *local, int32_t local_length, CharsetId charset);
// Loads url (text in charset, resolved against base) for the document at
// requester: 0 with *out (the caller's), -8 when the URL's scheme, host or
// port differ from the requester's (or there is no requester, or it has no
// host: about:, data: and file: documents fetch nothing), else the
// loader's code.
int32_t XmlContext_Fetch(EngineContext *engine, Atom requester, const char *url, int32_t length, Atom base,
                         CharsetId charset, LoadHandle **out);

// Start step 27 and its term (the markup hooks).
int Xml_InitEngineContext(EngineContext *ctx);
void Xml_TermEngineContext(EngineContext *ctx);
