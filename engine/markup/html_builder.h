// html_builder.h: the HTML builder: HTML and XHTML bytes into a document tree.
//
// An HtmlBuilder is a DocumentBuilder (parse_session.h) whose slots drive
// the markup scanner over the body as it arrives and place each token by
// table-driven tree-construction rules: the element entries' class and
// builder flags (html_vocabulary.h) pick the rule. There is no stack of
// open elements: the open elements are the insertion node and its
// parents. Implied html, head, body, tbody, tr and the stray-content
// elements _x_caption, _x_tr and _x_td carry no attribute list.
//
// XHTML served as such is read with XML syntax and namespaces when the
// builder's options say so (the engine's page builder does): tags bound to
// another namespace in scope are built in it. In HTML syntax, svg and math
// start SVG and MathML content as HTML's tree construction does
// (foreign_names.h): names take their namespace's case, HTML tags that end
// foreign content close it, integration points hold HTML.
//
// What the page gives and takes (its option and state words, title,
// style sheets, script records and modules, event handlers, frame notices)
// goes through the page view of the document's holder (page_view.h); the
// scripts run as jobs of the holder's script-job queue, which compile them
// through the builder's compileScript slot. Without a page view the
// builder only builds the tree.
//
//     HtmlBuilder b;
//     HtmlBuilder_Init(&b, ctx, decoder_settings, &ctx->loader_params, &ctx->registries.namespaces,
//                      &budget, &ctx->markup->html);
//     page type {&b.base, ...}: PageDoc_Begin / PageDoc_Step drive it.
#pragma once

#include <cstdint>

#include "engine/core/page_view.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/parse_session.h"
#include "engine/markup/scanner.h"

struct PageDocument;
struct ScriptJob;

// Builder option bits. HtmlBuilder_Init sets HTML_OPT_XML_WRITABLE; the
// engine's page builder reads XHTML types with XML syntax and namespaces.
enum : uint32_t {
    HTML_OPT_XHTML_XML = 1, HTML_OPT_XHTML_NAMESPACES = 2, HTML_OPT_BLOCKING_SCRIPTS = 4,
    HTML_OPT_XML_WRITABLE = 8,
    HTML_OPT_PAGE = HTML_OPT_XHTML_XML | HTML_OPT_XHTML_NAMESPACES | HTML_OPT_XML_WRITABLE,
};

struct HtmlElementRow;

// A replacement for one of the built-in token handlers, called with the
// token and its type: 0 go on, 2 pause, 3 failure.
typedef int (*HtmlTokenOverride)(ParseSession *session, const MarkupToken *token, int32_t type);
enum {
    HTML_OVERRIDE_TEXT, HTML_OVERRIDE_START, HTML_OVERRIDE_END, HTML_OVERRIDE_CDATA, HTML_OVERRIDE_DOCTYPE,
    HTML_OVERRIDE_COMMENT, HTML_OVERRIDE_PI, HTML_OVERRIDE_REFERENCE, HTML_OVERRIDES,
};
// Sees the count of attributes collected for an element of the row and
// answers how many of them (the first ones) the element keeps.
typedef int32_t (*HtmlAttributeObserver)(ParseSession *session, const HtmlElementRow *row, int32_t count);

struct HtmlBuilder {
    DocumentBuilder base;
    uint32_t options;                       // HTML_OPT_*; 8 by default
    const ScannerTokenTable *table;         // the HTML token table
    MarkupTokenHandlerTable handler;        // the token dispatcher
    HtmlTokenOverride overrides[HTML_OVERRIDES];   // null: the built-in handler
    HtmlAttributeObserver attribute_observer;      // null: every attribute is kept
};

// Rendering modes.
enum : int32_t { MODE_QUIRKS = 0, MODE_ALMOST = 1, MODE_STANDARDS = 2 };
// Tree flags the builder keeps.
enum : uint32_t {
    TREE_BODY_ATTRIBUTES = 8, TREE_COMPLETE = 0x20, TREE_QUIRKS = 0x100, TREE_STANDARDS = 0x200,
    TREE_FRAMESET = 0x400,
};

void HtmlBuilder_Init(HtmlBuilder *builder, EngineContext *engine, const TextDecoder *decoder_settings,
                      const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                      const int32_t *step_budget, const ScannerTokenTable *table);

// The mode of a whole DOCTYPE token ("<!DOCTYPE" to ">").
int32_t Doctype_Classify(const char *text, int32_t length);
// The mode the session builds in (after any forced mode).
int32_t HtmlBuilder_RenderingMode(ParseSession *session);
// The builder's entity lookup (the decoder's lookup slot).
int HtmlBuilder_EntityLookup(const TextDecoder *decoder, const char *name, int32_t length, int semicolon,
                             uint32_t *code_point, uint32_t options);
// Cuts a trailing comment closer line off a script text: the new length.
int32_t HtmlBuilder_StripCommentWrapper(const char *text, int32_t length);
