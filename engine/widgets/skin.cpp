// skin.cpp: handing skin blobs to the parser.
#include "widget_system.h"

int Skin_Load(WidgetSystem **system_slot, const uint8_t *blob, int32_t length)
{
    WidgetSystem *system = system_slot ? *system_slot : nullptr;
    if (!system || system->skin_locked || !blob || length < 0)
        return 0;
    SkinLoader *loader = &system->skin_loader;
    loader->owner = system;
    loader->blob = blob;
    loader->length = length;
    loader->one = 1;
    loader->busy = 1;
    loader->position = 12;
    if (length >= 13) {
        // Read as four bytes: the blob need not be aligned. The word is
        // little-endian in the file; blobs of 13 to 15 bytes give the bytes they have.
        uint32_t word = 0;
        for (int i = 0; i < 4 && 8 + i < length; i++)
            word |= (uint32_t)blob[8 + i] << (8 * i);
        loader->word8 = word;
        loader->position = 16;
    }
    int parsed = Skin_Parse(loader);
    loader->busy = 0;
    return parsed;
}
