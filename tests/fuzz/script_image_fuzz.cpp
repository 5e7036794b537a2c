// script_image_fuzz.cpp: loads any bytes as a precompiled script image and
// runs what loads, with the step limit lowered and a bounded number of
// slices.
//
// Input: an options byte (bit 0: collect before every object allocation;
// bits 1-2: the slice budget on the tick-step clock, 1 to 4 times
// BUDGET_UNIT; bit 3: completion-value flag for Script_Prepare), then the
// image. A refused image leaves the pending "bad binary" SyntaxError or the
// out-of-memory state; one that loads passed the block check and runs to an
// end, an uncaught exception, fatal, or is stopped after MAX_SLICES. The
// context is freed, the engine torn down, and the host checks the heap.
#include <string>

#include "engine/script/script_image.h"
#include "script_fuzz_engine.h"

namespace {

void RunOne(ScriptRealmHandle realm, int32_t budget, uint32_t flags,
            const std::string &image)
{
    // The direct load: a refusal is "bad binary" or out of memory.
    ScriptContextHandle probe = Script_NewContext(realm);
    if (probe) {
        HeapHandle block = nullptr;
        int32_t answer = Script_LoadImage(probe, image.data(), (int32_t)image.size(), &block);
        FUZZ_CHECK(answer == IMAGE_OK || answer == IMAGE_MALFORMED || answer == IMAGE_NO_MEMORY);
        FUZZ_CHECK((answer == IMAGE_OK) == (block != nullptr));
        if (block) {
            FUZZ_CHECK(CodeBlock_Check(block, nullptr) == 1);
            CodeBlock_AddRef(block, -1);
        }
        Script_FreeContext(probe);
    }
    ScriptContextHandle ctx = Script_Prepare(realm, image.data(), (int32_t)image.size(), 1, CODE_KIND_SCRIPT,
                                             flags | CODE_FROM_IMAGE, nullptr);
    if (!ctx)
        return;
    RunSlices(ctx, budget);
    Script_FreeContext(ctx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t options = in.Byte();
        std::string image = in.Rest();
        int32_t budget = BUDGET_UNIT * (1 + ((options >> 1) & 3));
        uint32_t flags = CODE_TOP_LEVEL | ((options & 8) ? CODE_COMPLETION_VALUE : 0);
        WithScriptRealm(options, [&](ScriptEngine *, ScriptRealmHandle realm) {
            RunOne(realm, budget, flags, image);
        });
    });
    return 0;
}
