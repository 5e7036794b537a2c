// archive_handler_fuzz.cpp: the part stores of multipart/related loads over
// any bytes arriving in pieces of any size.
//
// Input: a chunk byte (pieces of 1 + byte % 128 bytes), a byte of which
// parts to open, then the archive. The archive is a memory load of type
// multipart/related; the store is stepped after every piece and at the
// end. Every recorded part must lie inside the bytes received, their
// count stay within the limit, and parts opened by position, by the URL
// of a recorded part and by type (while the data arrive and after) must
// finish within a bounded number of loader ticks; closing everything must
// leave nothing allocated.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/engine_context.h"
#include "engine/net/load_request.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/web_archive_handler.h"
#include "fuzz_assembly.h"
#include "fuzz_host.h"

namespace {

EngineContext *context()
{
    static EngineContext ctx;
    static bool started = false;
    if (!started) {
        FuzzHost_Assemble(0);
        FUZZ_CHECK(EngineContext_Init(&ctx) == 1);
        started = true;
    }
    return &ctx;
}

int32_t media_type(EngineContext *ctx, const char *name)
{
    return MediaTypes_Lookup(&ctx->media_types, name, (int32_t)std::strlen(name), MEDIA_BY_NAME);
}

// The parts recorded so far lie inside the received bytes.
void check_parts(ResourceObject store, int64_t received)
{
    int32_t count = Multipart_PartCount(store);
    FUZZ_CHECK(count >= 0 && count <= ARCHIVE_MAX_PARTS);
    ArchivePart part;
    for (int32_t n = 0; n < count && Multipart_GetPart(store, n, &part); n++) {
        if (part.header_start >= 0)
            FUZZ_CHECK((int64_t)part.header_start + part.header_length <= received);
        if (part.body_start >= 0) {
            FUZZ_CHECK(part.body_length >= 0);
            FUZZ_CHECK((int64_t)part.body_start + part.body_length <= received);
        }
    }
}

// Opens a few parts: by position, by the URL of a recorded part, by type.
void open_parts(EngineContext *ctx, ResourceObject store, uint8_t which, std::vector<LoadHandle *> *opened)
{
    LoadHandle *h = nullptr;
    if (Multipart_OpenPart(store, nullptr, which % 4, -1, nullptr, &h) == 0 && h)
        opened->push_back(h);
    ArchivePart part;
    int32_t count = Multipart_PartCount(store);
    if (count > 0 && Multipart_GetPart(store, (which >> 2) % count, &part) && part.url) {
        h = nullptr;
        if (Multipart_OpenPart(store, nullptr, -1, -1, part.url, &h) == 0 && h)
            opened->push_back(h);
    }
    h = nullptr;
    if (Multipart_OpenPart(store, nullptr, -1, media_type(ctx, (which & 0x40) ? "image/gif" : "text/html"), nullptr,
                           &h) == 0 &&
        h)
        opened->push_back(h);
}

void run(EngineContext *ctx, const std::string &bytes, size_t chunk, uint8_t which)
{
    Atom url = Atom_Intern("http://archive.fuzz/a.mht", 25, 0);
    LoadHandle *archive = nullptr;
    FUZZ_CHECK(url && Loader_CreateMemoryResource(&ctx->loader, url, media_type(ctx, "multipart/related"), -2, 0,
                                                  &archive) == 0);
    Atom_AddRef(url, -1);
    ResourceObject store = Multipart_CreateStore(&ctx->archive_handler, archive);
    FUZZ_CHECK(store != nullptr);
    std::vector<LoadHandle *> opened;
    size_t at = 0;
    for (int piece = 0; at < bytes.size(); piece++) {
        size_t n = std::min(chunk, bytes.size() - at);
        FUZZ_CHECK(LoadHandle_WriteData(archive, bytes.data() + at, (int32_t)n));
        at += n;
        uint32_t r = Multipart_Step(store);
        FUZZ_CHECK(r == ARCHIVE_PARSED || r == ARCHIVE_WAITING || r == ARCHIVE_ENDED);
        check_parts(store, (int64_t)at);
        if (piece == 2)   // some opened while the data still arrive
            open_parts(ctx, store, which, &opened);
    }
    LoadHandle_EndData(archive);
    uint32_t r = Multipart_Step(store);
    FUZZ_CHECK(r == ARCHIVE_PARSED || r == ARCHIVE_ENDED);
    check_parts(store, (int64_t)bytes.size());
    open_parts(ctx, store, (uint8_t)(which ^ 0x55), &opened);
    // The loader finishes every part load: delivered, or failed once the
    // parse is over without its part.
    for (int tick = 0;; tick++) {
        bool done = true;
        for (LoadHandle *h : opened)
            done = done && LoadHandle_IsComplete(h);
        if (done)
            break;
        FUZZ_CHECK(tick < 64 + (int)(bytes.size() / 64));
        int32_t busy = 0;
        (void)Loader_Tick(&ctx->loader, &busy);
    }
    for (LoadHandle *h : opened)
        LoadHandle_Release(h);
    Resource_Release(store);
    LoadHandle_Release(archive);
    int32_t busy = 0;
    (void)Loader_Tick(&ctx->loader, &busy);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        size_t chunk = 1 + in.Byte() % 128;
        uint8_t which = in.Byte();
        std::string bytes = in.Rest();
        if (bytes.size() > 65536)
            bytes.resize(65536);
        run(ctx, bytes, chunk, which);
    });
    return 0;
}
