// png_fuzz.cpp: the PNG decoder: probe, create, decode in pieces, destroy.
// The library's allocations come from the engine heap, so the fuzz host's
// heap limits hold for them too.
//
// Input: as image_fuzz.h says.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzImageDecoder(IMAGE_TYPE_PNG, data, size);
    return 0;
}
