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
        // Little-endian in the file; read bytewise, the blob need not be aligned.
        loader->word8 = (uint32_t)blob[8] | (uint32_t)blob[9] << 8 | (uint32_t)blob[10] << 16 |
                        (uint32_t)blob[11] << 24;
        loader->position = 16;
    }
    int parsed = Skin_Parse(loader);
    loader->busy = 0;
    return parsed;
}
