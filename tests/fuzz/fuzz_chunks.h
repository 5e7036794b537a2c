// fuzz_chunks.h: the set-up the markup targets share: the engine context
// they build in, their input (a flags byte, a chunk byte, then the text),
// a memory load to build from, and the text written into it in pieces.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "engine/core/engine_context.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "fuzz_host.h"
#include "fuzz_assembly.h"

// The engine context, made with the markup builders the first time.
inline EngineContext *FuzzMarkup_Context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(ASSEMBLY_NO_SCRIPTS);
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        started = true;
    }
    return &ctx;
}

// A flags byte, a chunk byte (pieces of 1 + byte % 64 bytes), then the text,
// cut to its first 64 KiB.
struct ChunkedFuzzInput {
    uint8_t flags;
    size_t chunk;
    std::string text;
};

inline ChunkedFuzzInput ChunkedFuzzInput_Read(const uint8_t *data, size_t size)
{
    FuzzInput in{data, size};
    ChunkedFuzzInput out;
    out.flags = in.Byte();
    out.chunk = 1 + in.Byte() % 64;
    out.text = in.Rest();
    if (out.text.size() > 65536)
        out.text.resize(65536);
    return out;
}

// A memory load of url with the media type and charset; aborts when none is made.
inline LoadHandle *FuzzMemoryLoad(EngineContext *ctx, const char *url, int32_t type, int32_t charset)
{
    Atom u = Atom_Intern(url, (int32_t)strlen(url), 0);
    LoadHandle *load = nullptr;
    FUZZ_CHECK(u && Loader_CreateMemoryResource(&ctx->loader, u, type, charset, 0, &load) == 0);
    Atom_AddRef(u, -1);
    return load;
}

// Writes text into the load in pieces of chunk bytes, calling after_piece
// after each, then ends its data.
inline void FuzzWriteInPieces(LoadHandle *load, const std::string &text, size_t chunk,
                              const std::function<void()> &after_piece)
{
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min(chunk, text.size() - at);
        FUZZ_CHECK(LoadHandle_WriteData(load, text.data() + at, (int32_t)n));
        at += n;
        after_piece();
    }
    LoadHandle_EndData(load);
}
