// page_modules.h: the engine-wide page record.
//
// One PageModuleRegistry per engine context: the table of image decoders by
// content-type id, the one page-module slot (the script adapter), the three
// built-in icon images and two strings. Page views point at it.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"

struct EngineContext;
struct ImageDecoder;   // operation record of one image format (painting and images)

// A page module: code that every page view runs beside the document (the
// script adapter). Its operations may be null.
struct PageModule {
    void *data;                                            // the module's own record
    int32_t slice_ms;                                      // time slice of one step
    int (*attach)(PageModule *module, EngineContext *ctx); // 1 attached, 0 refused
    int32_t (*step)(PageModule *module);                   // next delay
    int32_t (*next_time)(PageModule *module);              // next delay
    // Option 0 is the user agent: value is an Atom the module may keep a
    // reference of. Options 1 to 15 are texts: value is a HandleString that
    // the caller frees after the call (the module copies it); 0 clears.
    void (*set_option)(PageModule *module, int option, HeapHandle value);
    void (*shutdown_notice)(PageModule *module);
    void (*final_shutdown)(PageModule *module);
    // Whether the module still refers to a node of a page document (a
    // script object does): *referenced 1 or 0. Asked before a parked
    // subtree is freed; null: the module refers to no node.
    void (*node_referenced)(PageModule *module, void *page_document, void *node, int *referenced);
};

enum { PAGE_DECODER_ROWS = 16, PAGE_BUILTIN_ICONS = 3 };

struct PageDecoderRow {
    int32_t content_type;           // media-type id
    const ImageDecoder *decoder;    // null while the format's decoder is not built in
};

struct PageModuleRegistry {
    PageDecoderRow decoders[PAGE_DECODER_ROWS];
    int32_t decoder_count;          // rows used, 0..16
    PageModule *module;             // the one page-module slot, null when empty
    int32_t module_enabled;         // 1 once registered
    int32_t module_count;           // 0 or 1
    void *icons[PAGE_BUILTIN_ICONS];// built-in icon images, null when empty
    HeapHandle strings[2];          // owned HandleStrings, freed at term
};

void PageModules_Init(PageModuleRegistry *registry);
// Appends a decoder row. 0 when the table already holds 16 rows.
[[nodiscard]] int PageModules_AddDecoder(PageModuleRegistry *registry, int32_t content_type,
                                         const ImageDecoder *decoder);
// The decoder registered for a content type, or null.
const ImageDecoder *PageModules_FindDecoder(const PageModuleRegistry *registry, int32_t content_type);
// Takes the module slot. 0 when it is already taken.
[[nodiscard]] int PageModules_Register(PageModuleRegistry *registry, PageModule *module);
// Hands an option to the registered module (nothing when none is registered).
void PageModules_BroadcastOption(PageModuleRegistry *registry, int option, HeapHandle value);
