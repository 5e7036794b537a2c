// wml_decks.cpp: WML decks for tests and qvparse (see wml_decks.h).
#include "support/wml_decks.h"

#include <cstdio>

#include "engine/core/engine_context.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_vocabulary.h"
#include "support/utf8_text.h"

// Registers the vocabulary before the builder is set up on the same namespace registry. The pages
// then point at a builder inside this object, so a started WmlDecks must stay at its address until
// Stop.
bool WmlDecks::Start(EngineContext *ctx, uint32_t options)
{
    if (!ctx->markup || !ctx->markup->dialects || !Wml_RegisterVocabulary(&ctx->registries.namespaces))
        return false;
    pages.Start(ctx);
    // The builder receives the address of budget, not its value, which is why QvParse_Wml can fill
    // in the limit after Start.
    WmlDocumentBuilder_Init(&builder, ctx, &ctx->markup->xml_decoder, &ctx->loader_params,
                            &ctx->registries.namespaces, &budget, &ctx->markup->dialects[0], &ctx->markup->dialects[1],
                            options);
    pages.type.builder = &builder.xml.base;
    started = true;
    return true;
}

void WmlDecks::Stop()
{
    // The flag lets Stop follow a Start that returned false, or another Stop, without stopping
    // pages twice.
    if (started)
        pages.Stop();
    started = false;
}

std::string WmlDecks::Build(const std::string &body, int32_t media_type, size_t chunk, bool *failed, const char *url)
{
    std::vector<size_t> cuts;
    // Cuts are the offsets where a new piece begins: 10 bytes with chunk 4 give 4 and 8. Chunk 0,
    // or one at least as long as the body, gives no cuts.
    for (size_t at = chunk; chunk && at < body.size(); at += chunk)
        cuts.push_back(at);
    PageDocument *pd = pages.Load(body, cuts, media_type, -1, url);
    bool finished = pd && pages.Finish(pd);
    // A null pd leaves finished false, so the || ends before pd->flags is read.
    if (failed)
        *failed = !finished || (pd->flags & PD_FAILED);
    if (!pd)
        return "";
    return Utf8Of(HtmlPages_Dump(pd), pd->tree.charset);
}

int QvParse_Wml(int32_t media_type, const std::string &body, long chunk, long budget, uint32_t options)
{
    EngineContext ctx;
    if (!EngineContext_Init(&ctx)) {
        fprintf(stderr, "qvparse: the engine did not start\n");
        return 2;
    }
    int status;
    {
        WmlDecks decks;
        if (!decks.Start(&ctx, options)) {
            fprintf(stderr, "qvparse: the WML builder did not start\n");
            EngineContext_Term(&ctx);
            return 2;
        }
        decks.budget = (int32_t)budget;
        bool failed = false;
        std::string tree = decks.Build(body, media_type, chunk > 0 ? (size_t)chunk : 0, &failed);
        fputs(tree.c_str(), stdout);
        status = failed ? 1 : 0;
        decks.Stop();
    }
    EngineContext_Term(&ctx);
    return status;
}

PageDocument *WmlDecks_Document(WmlDecks *decks, const std::string &body, int32_t media_type)
{
    PageDocument *pd = decks->pages.Load(body, {}, media_type, -1, "http://a.test/deck.wml");
    return pd && decks->pages.Finish(pd) ? pd : nullptr;
}

// Searches depth first: a child is tested before its own descendants, and those before its next
// sibling, which gives document order. The starting node itself is not tested.
void *WmlDecks_Find(DocumentTree *tree, void *node, int32_t id)
{
    for (void *c = Node_FirstChild(tree, node); c; c = Node_Next(tree, c)) {
        if (Wml_NodeId(c) == id)
            return c;
        if (void *found = WmlDecks_Find(tree, c, id))
            return found;
    }
    return nullptr;
}
