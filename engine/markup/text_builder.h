// text_builder.h: the plain-text builder: a text document shown as HTML, its links made live.
//
// An AutoLinkBuilder is a DocumentBuilder (parse_session.h) for text/plain.
// Its start builds html, head, body and a pre element; the text goes into
// the pre as text nodes (line ends made LF, tabs expanded, NUL shown as
// U+FFFD), except what the text matcher's detectors (link_detectors.h)
// find, which becomes "a" elements:
//
//     kind 1 web address     href = the text
//     kind 2 telephone       href = "tel:" + the text (kept when it begins
//                            with "tel:" or "tel-av:"), full-width forms
//                            folded in Shift_JIS and EUC-JP documents
//     kind 3 mail address    href = "mailto:" + the text (kept when it
//                            begins with "mailto:")
//
// The body reader offers the whole text received so far on every feed: the
// matcher keeps its place in it, and the feed takes no byte until the text
// has ended, when it takes all.
//
//     AutoLinkBuilder b;
//     AutoLinkBuilder_Init(&b, ctx, decoder_settings, &ctx->loader_params, &ctx->registries.namespaces, &budget);
//     ... page type {&b.base, ...} ...
//     AutoLinkBuilder_Free(&b);
#pragma once

#include <cstdint>

#include "engine/base/paged_array.h"
#include "engine/base/text_matcher.h"
#include "engine/markup/parse_session.h"
#include "engine/markup/scanner.h"

// A token handler: 0 done, 3 failure.
typedef int (*TextTokenHandler)(ParseSession *session, const ScannerToken *token);
struct TextHandlerEntry {
    int32_t kind;
    TextTokenHandler handler;
};

struct AutoLinkBuilder {
    DocumentBuilder base;
    int32_t link_limit;                 // the most links one document gets
    TextMatcherClass matcher;           // the matcher's token table and its matcher list
    MarkupTokenHandlerTable dispatch;   // TextBuilder_DispatchToken
    PagedArray handlers;                // TextHandlerEntry by token kind
};

// One attribute of the HTML vocabulary with its value as stored.
struct HtmlAttributeValue {
    int32_t id;            // HTML_AT_*
    const char *value;
    int32_t length;
};
// Appends an element of the HTML vocabulary with the attributes (none:
// made as implied) to parent: the element, or null out of memory. The tree
// is the session's; the page document (when there is one) is told.
void *HtmlTree_AppendElement(ParseSession *session, void *parent, int32_t element_id,
                             const HtmlAttributeValue *attributes, int32_t count, int32_t position);

// Session flags.
enum : uint32_t { TEXT_ENDED = 1, TEXT_FAILED = 2, TEXT_NO_MEMORY = 4, TEXT_FAILURE = 8 };

// 1, or 0 with nothing left allocated.
[[nodiscard]] int AutoLinkBuilder_Init(AutoLinkBuilder *builder, EngineContext *engine,
                                       const TextDecoder *decoder_settings, const LoaderParams *charset_settings,
                                       NamespaceRegistry *vocabularies, const int32_t *step_budget);
// Frees the matcher list and the handler table.
void AutoLinkBuilder_Free(AutoLinkBuilder *builder);

// The builder's slots and token handlers (see text_builder.cpp).
int TextBuilder_Start(ParseSession *session, DocumentBuilder *builder, LoadHandle *load, PageDocument *page_document,
                      DocumentTree *tree, int continued);
int32_t TextBuilder_Feed(ParseSession *session, const char *bytes, int32_t length, CharsetId charset,
                         int input_ended, int32_t *consumed);
int32_t TextBuilder_Data(LoadHandle *load, const char *bytes, int32_t *count, int32_t position, CharsetId charset,
                         int final, void *context);
uint32_t TextBuilder_Step(ParseSession *session);
int TextBuilder_Finish(ParseSession *session);
void TextBuilder_End(ParseSession *session);
int TextBuilder_DispatchToken(MarkupTokenHandler *handler, const MarkupToken *token, void *context);
int TextBuilder_PlainText(ParseSession *session, const ScannerToken *token);
int TextBuilder_UrlLink(ParseSession *session, const ScannerToken *token);
int TextBuilder_TelLink(ParseSession *session, const ScannerToken *token);
int TextBuilder_MailLink(ParseSession *session, const ScannerToken *token);

