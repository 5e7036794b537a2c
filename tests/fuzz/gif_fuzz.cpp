// gif_fuzz.cpp: the GIF decoder: probe, create, decode in pieces, destroy.
//
// Input: as image_fuzz.h says.
#include "image_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzImageDecoder(IMAGE_TYPE_GIF, data, size);
    return 0;
}
