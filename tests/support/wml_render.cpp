// wml_render.cpp: WML decks shown by the engine's frames (see wml_render.h).
#include "support/wml_render.h"

#include "engine/core/content_registry.h"
#include "engine/core/engine_context.h"
#include "engine/markup/wml_builder.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/media_type.h"

namespace {

// Kept at file level because the registered handler still points at the builder after
// WmlRender_Use returns. A second call initialises the same builder again, under any handler
// registered earlier.
WmlDocumentBuilder g_builder;
int32_t g_budget = -1;

}  // namespace

bool WmlRender_Use(EngineContext *ctx, uint32_t options, bool viewer_words)
{
    if (!ctx || !ctx->markup || !ctx->markup->dialects || !Wml_RegisterVocabulary(&ctx->registries.namespaces))
        return false;
    WmlDocumentBuilder_Init(&g_builder, ctx, &ctx->markup->xml_decoder, &ctx->loader_params,
                            &ctx->registries.namespaces, &g_budget, &ctx->markup->dialects[0],
                            &ctx->markup->dialects[1], options);
    ContentHandlerRegistry *registry = &ctx->registries.content;
    // One handler serves both the text and the binary media type. A zero handler ends the && chain
    // before anything is registered, and viewer_words decides whether the handler gets a node size
    // function.
    int32_t handler =
        ContentRegistry_NewDisplayHandler(registry, &g_builder.xml.base, nullptr,
                                          viewer_words ? ContentRegistry_ViewerNodeSize : nullptr);
    return handler && ContentRegistry_Register(registry, MEDIA_WML, handler, nullptr) &&
           ContentRegistry_Register(registry, MEDIA_WMLC, handler, nullptr);
}
