// wml_fuzz.cpp: the WML deck builder over random decks, textual and WBXML, in random chunks.
//
// Input: a flags byte (bit 0: WBXML input, application/vnd.wap.wmlc; bits
// 1-4: the builder's option bits; bit 5: a 0 ms step budget), a chunk byte
// (pieces of 1 + byte % 64 bytes), then the deck. The deck is built into a
// page document over a memory load, stepped after every piece and then to
// its end; the build must finish within a bounded number of steps with a
// complete or failed tree that holds every rule of Document_Check, and
// close without leaving anything allocated.
#include <string>

#include "engine/core/engine_context.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/wml_builder.h"
#include "engine/markup/wml_vocabulary.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "fuzz_host.h"
#include "fuzz_assembly.h"

namespace {

EngineContext *context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(ASSEMBLY_NO_SCRIPTS);
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        FUZZ_CHECK(Wml_RegisterVocabulary(&ctx.registries.namespaces) == 1);
        DocumentChecks = 1;
        started = true;
    }
    return &ctx;
}

void build(EngineContext *ctx, const std::string &deck, size_t chunk, uint8_t flags)
{
    static WmlDocumentBuilder builder;
    int32_t budget = (flags & 32) ? 0 : -1;
    WmlDocumentBuilder_Init(&builder, ctx, &ctx->markup->xml_decoder, &ctx->loader_params,
                            &ctx->registries.namespaces, &budget, &ctx->markup->dialects[0], &ctx->markup->dialects[1],
                            (flags >> 1) & 15);
    intptr_t settings[2] = {(intptr_t)NamespaceRegistry_Vocabulary(&ctx->registries.namespaces, -1), 8};
    PageDocPool pool = {0, nullptr, 0, nullptr, nullptr, settings};
    static DocumentHolder holder;
    Holder_Init(&holder, &pool, nullptr);
    PageDocType type = {&builder.xml.base, nullptr, nullptr, nullptr};
    Atom url = Atom_Intern("http://fuzz.test/deck", 21, 0);
    LoadHandle *load = nullptr;
    FUZZ_CHECK(url && Loader_CreateMemoryResource(&ctx->loader, url, (flags & 1) ? 42 : 37, -1, 0, &load) == 0);
    Atom_AddRef(url, -1);
    FUZZ_CHECK(PageDoc_Open(&holder, load, &type));
    PageDocument *pd = holder.current;
    int32_t timeout = 1000;
    for (size_t at = 0; at < deck.size();) {
        size_t n = std::min(chunk, deck.size() - at);
        FUZZ_CHECK(LoadHandle_WriteData(load, deck.data() + at, (int32_t)n));
        at += n;
        for (int i = 0; i < 4 && !(pd->flags & PD_FINISHED); i++)
            PageDoc_Step(pd, &timeout);
    }
    LoadHandle_EndData(load);
    size_t steps = 0;
    while (!(pd->flags & PD_FINISHED)) {
        FUZZ_CHECK(steps++ < deck.size() * 8 + 64);
        PageDoc_Step(pd, &timeout);
    }
    FUZZ_CHECK(DocumentFirstFault.rule == nullptr && Document_Check(&pd->tree));
    PageDoc_CloseAll(&holder);
    LoadHandle_Release(load);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        size_t chunk = 1 + in.Byte() % 64;
        std::string deck = in.Rest();
        if (deck.size() > 65536)
            deck.resize(65536);
        build(ctx, deck, chunk, flags);
    });
    return 0;
}
