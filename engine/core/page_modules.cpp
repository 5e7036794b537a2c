// page_modules.cpp: the image-decoder table and the page-module slot.
#include "engine/core/page_modules.h"

#include <cassert>
#include <cstring>

void PageModules_Init(PageModuleRegistry *registry)
{
    std::memset(registry, 0, sizeof *registry);
}

int PageModules_AddDecoder(PageModuleRegistry *registry, int32_t content_type,
                           const ImageDecoder *decoder)
{
    if (registry->decoder_count >= PAGE_DECODER_ROWS)
        return 0;
    registry->decoders[registry->decoder_count++] = PageDecoderRow{content_type, decoder};
    return 1;
}

const ImageDecoder *PageModules_FindDecoder(const PageModuleRegistry *registry, int32_t content_type)
{
    assert(registry->decoder_count >= 0 && registry->decoder_count <= PAGE_DECODER_ROWS);
    for (int32_t i = 0; i < registry->decoder_count; i++)
        if (registry->decoders[i].content_type == content_type)
            return registry->decoders[i].decoder;
    return nullptr;
}

int PageModules_Register(PageModuleRegistry *registry, PageModule *module)
{
    if (registry->module)
        return 0;
    registry->module = module;
    registry->module_enabled = 1;
    registry->module_count = 1;
    return 1;
}

void PageModules_BroadcastOption(PageModuleRegistry *registry, int option, HeapHandle value)
{
    PageModule *module = registry->module;
    if (module && registry->module_enabled && module->set_option)
        module->set_option(module, option, value);
}
