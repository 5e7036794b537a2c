// viewer_page.h: the viewer page builder: one HTML page made of the parts of a saved page.
//
// A ViewerPageBuilder is a DocumentBuilder without a feed: its load's
// resource object is a saved-page part store (saved_parts.h). It shows the
// store's default part, then the parts the store's order list names, one
// after another: each part is parsed by the builder its media type has in
// the sub-builder table (text/html, text/plain) into the page's own tree,
// and its body's content moves into a container element of its own
// ("ViewerSystem" for system parts, else "ViewerUser", with the part's
// position in "VwrContentIdx"). The page is html > head, body > containers.
//
// ViewerBuilders holds the engine's plain-text builder, viewer page builder
// and saved-page store owner, made at start step 14 (Markup_InitBuilders).
#pragma once

#include <cstdint>

#include "engine/markup/parse_session.h"
#include "engine/markup/saved_parts.h"
#include "engine/markup/text_builder.h"

struct PageMakerParams;
struct MarkupBuilders;

struct ViewerPageBuilder {
    DocumentBuilder base;
    int32_t session_size;                  // bytes of a sub-session
    const PageMakerParams *sub_builders;   // {media type id, builder} slots, -1 free
};

// Session flags.
enum : uint32_t { VIEWER_FINISHED = 1, VIEWER_FAILED = 2 };

// init: the HTML builder's decoder init.
void ViewerPage_Init(ViewerPageBuilder *builder, EngineContext *engine, const TextDecoder *decoder_settings,
                     const LoaderParams *charset_settings, NamespaceRegistry *vocabularies,
                     const int32_t *step_budget, const PageMakerParams *sub_builders, BuilderInitFn init);

int ViewerPage_Start(ParseSession *session, DocumentBuilder *builder, LoadHandle *load, PageDocument *page_document,
                     DocumentTree *tree, int continued);
// 1 finished, 3 failed (the page made so far is kept), 0 not finished.
uint32_t ViewerPage_Step(ParseSession *session);
int ViewerPage_Complete(ParseSession *session);
void ViewerPage_End(ParseSession *session);

struct ViewerBuilders {
    AutoLinkBuilder text;
    ViewerPageBuilder viewer;
    SavedPartOwner saved;
};
// Makes the record and binds the builders' slots of the context's
// registries (the page maker's table is filled at step 15). 1, or 0.
[[nodiscard]] int ViewerBuilders_Init(EngineContext *ctx, MarkupBuilders *builders);
void ViewerBuilders_Term(EngineContext *ctx, MarkupBuilders *builders);
