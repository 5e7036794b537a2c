// widget_system.h: the widget system's displays and its skin loader.
#pragma once

#include <cstdint>

#include "engine/core/display_record.h"

enum { WIDGET_DISPLAYS = 3 };

// What the skin parser reads: the blob, its length and where to start.
struct SkinLoader {
    void *owner;
    const uint8_t *blob;
    int32_t length;
    uint32_t word8;       // the blob's 32-bit word at byte 8, for blobs of 13 bytes or more
    int32_t one;          // 1
    int32_t busy;
    int32_t position;     // where parsing starts (12, or 16 after the word at byte 8)
};

struct WidgetSystem {
    // Display 0: the page display; 1: never filled; 2: hidden background windows.
    DisplayRecord displays[WIDGET_DISPLAYS];
    PluginDisplayRecord plugin_displays[WIDGET_DISPLAYS];
    SkinLoader skin_loader;
    uint32_t skin_locked;  // set by the host after loading the built-in skin
};

// Hands a skin blob of `length` bytes to the parser. 1 when it was parsed;
// 0 when the skin is locked, the blob is missing, the length is negative
// (the parser bounds every read by it) or parsing failed.
int Skin_Load(WidgetSystem **system_slot, const uint8_t *blob, int32_t length);
// The skin parser: reads the loader's blob from its position. 1 or 0.
int Skin_Parse(SkinLoader *loader);
