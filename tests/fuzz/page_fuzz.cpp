// page_fuzz.cpp: a whole page through a browser window: built, made into
// boxes by the document viewer, laid out, painted and unloaded.
//
// Input: a flags byte (fuzz_page_show.h), a chunk byte (pieces of 1 +
// byte % 64 bytes), then the page (HTML, with any <style> and style="" it
// likes; at most FUZZ_PAGE_MOST_BYTES of it).
#include <string>

#include "fuzz_host.h"
#include "fuzz_page_show.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzHost_Start();
    EngineContext *ctx = FuzzPage_Context();
    FuzzHost_Run([&] {
        FuzzInput in{data, size};
        uint8_t flags = in.Byte();
        size_t chunk = 1 + in.Byte() % 64;
        std::string page = in.Rest();
        if (page.size() > FUZZ_PAGE_MOST_BYTES)
            page.resize(FUZZ_PAGE_MOST_BYTES);
        FuzzPage_Show(ctx, page, chunk, flags);
    });
    return 0;
}
