// html_builder_fuzz.cpp: the HTML builder over random bytes in random chunks.
//
// Input: a flags byte (bit 0: application/xhtml+xml instead of text/html;
// bit 1: a 0 ms step budget; bit 2: no transport charset, the page decides),
// a chunk byte (pieces of 1 + byte % 64 bytes), then the page. The page is
// loaded into a page document of a standalone holder over a memory load,
// stepped after every piece and then to its end; the build must finish
// within a bounded number of steps with a complete tree that holds every
// rule of Document_Check (checked after every feed and step, with the
// document checks on), and close without leaving anything allocated.
#include <cstring>
#include <string>

#include "engine/core/engine_context.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "fuzz_chunks.h"
#include "fuzz_host.h"

namespace {

EngineContext *context()
{
    EngineContext *ctx = FuzzMarkup_Context();
    FUZZ_CHECK(ctx->registries.builders.html != nullptr);
    DocumentChecks = 1;
    return ctx;
}

void build(EngineContext *ctx, const std::string &page, size_t chunk, uint8_t flags)
{
    HtmlBuilder *builder = (HtmlBuilder *)ctx->registries.builders.html;
    int32_t budget = (flags & 2) ? 0 : -1;
    const int32_t *saved_budget = builder->base.step_budget;
    builder->base.step_budget = &budget;
    intptr_t settings[2] = {(intptr_t)NamespaceRegistry_Vocabulary(&ctx->registries.namespaces, -1), 8};
    PageDocPool pool = {0, nullptr, 0, nullptr, nullptr, settings};
    static DocumentHolder holder;
    Holder_Init(&holder, &pool, nullptr);
    PageDocType type = {&builder->base, nullptr, nullptr, nullptr};
    int32_t charset = (flags & 4) ? -1 : CHARSET_UTF8;
    LoadHandle *load = FuzzMemoryLoad(ctx, "http://fuzz.test/page", (flags & 1) ? 11 : 10, charset);
    FUZZ_CHECK(PageDoc_Open(&holder, load, &type));
    PageDocument *pd = holder.current;
    int32_t timeout = 1000;
    FuzzWriteInPieces(load, page, chunk, [&] {
        for (int i = 0; i < 4 && !(pd->flags & PD_FINISHED); i++)
            PageDoc_Step(pd, &timeout);
    });
    size_t steps = 0;
    while (!(pd->flags & PD_FINISHED)) {
        FUZZ_CHECK(steps++ < page.size() * 8 + 64);
        PageDoc_Step(pd, &timeout);
    }
    FUZZ_CHECK((pd->flags & PD_FAILED) || (pd->tree.flags & TREE_COMPLETE));
    FUZZ_CHECK(DocumentFirstFault.rule == nullptr && Document_Check(&pd->tree));
    PageDoc_CloseAll(&holder);
    LoadHandle_Release(load);
    builder->base.step_budget = saved_budget;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = context();
    FuzzHost_Run([&] {
        ChunkedFuzzInput in = ChunkedFuzzInput_Read(data, size);
        build(ctx, in.text, in.chunk, in.flags);
    });
    return 0;
}
