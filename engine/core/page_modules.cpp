// page_modules.cpp: the engine-wide page record: defaults, decoder rows and
// the page-module slot.
#include "engine/core/page_modules.h"

#include "engine/base/check.h"

#include <cassert>
#include <cstring>

// Sets up and clears the registry record and works on its decoder table and module slot. Init
// writes plain defaults and then passes the record to the hook pair below, so that pair must be
// filled in before Init or Term runs. Decoder rows are appended in order and searched in that
// order, and a registered module is the one that later option broadcasts reach.
PageRegistryHooksRecord PageRegistryHooks;

// Image limits in the order of their EngineSettings values 92, 108, 94, 93, 98, 97.
static const int32_t kImageLimits[6] = {-1, -1, 0, 0, -1, -1};

int PageModuleRegistry_Init(PageModuleRegistry *registry, intptr_t host_record)
{
    std::memset(registry, 0, sizeof *registry);
    registry->host_record = host_record;
    // Zeroed rows would carry content type 0, which ImageDecoder_Find accepts as an id, so free
    // rows get a negative marker instead.
    for (PageDecoderRow &row : registry->decoders)
        row = PageDecoderRow{PAGE_DECODER_EMPTY, nullptr};
    std::memcpy(registry->image_limits, kImageLimits, sizeof kImageLimits);
    registry->images_at_once = -1;
    registry->image_budget_ms = 0x7fffffff;
    registry->blink_duration = -1;
    registry->blink_on_ms = registry->blink_off_ms = BLINK_DEFAULT_PHASE_MS;
    for (int32_t &width : registry->focus_ring_widths)
        width = 1;
    registry->word_one = 1;
    registry->flag_word = 64;
    registry->sheet_budget_ms = 0x7fffffff;
    registry->layout.words[LS_SLICE_VISIBLE] = 100;
    assert(PageRegistryHooks.init);
    // Runs last, so the hook sees the defaults and may replace them.
    if (!PageRegistryHooks.init(registry)) {
        // Leaves layout_block null, so a later Term skips the term hook.
        std::memset(registry, 0, sizeof *registry);
        return 0;
    }
    return 1;
}

void PageModuleRegistry_Term(PageModuleRegistry *registry)
{
    assert(PageRegistryHooks.term);
    // A null layout_block means there is nothing to release; clearing it below makes a second call
    // skip the hook.
    if (registry->layout_block)
        PageRegistryHooks.term(registry);
    registry->layout_block = nullptr;
    registry->pixel_formats = nullptr;
    registry->format_map = nullptr;
    registry->style_parser_settings = nullptr;
}

int PageModules_AddDecoder(PageModuleRegistry *registry, int32_t content_type,
                           const ImageDecoder *decoder)
{
    // With 15 rows used, the new one goes to index 15 and the count becomes 16; the next call
    // returns 0.
    if (registry->decoder_count >= PAGE_DECODER_ROWS || content_type < 0)
        return 0;
    registry->decoders[registry->decoder_count++] = PageDecoderRow{content_type, decoder};
    return 1;
}

const PageDecoderRow *ImageDecoder_Find(const PageModuleRegistry *registry, int32_t content_type)
{
    assert(registry->decoder_count >= 0 && registry->decoder_count <= PAGE_DECODER_ROWS);
    if (content_type < 0)   // ids are never negative: a free row matches nothing
        return nullptr;
    // Duplicate ids are not rejected when added, so the earlier row wins.
    for (const PageDecoderRow &row : registry->decoders)
        if (row.content_type == content_type)
            return &row;
    return nullptr;
}

int PageModules_Register(PageModuleRegistry *registry, PageModule *module)
{
    if (registry->module)
        return 0;
    // Only the pointer is stored, so the module must outlive its use through the registry.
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
