// page_registry.cpp: the layout's part of the engine-wide page registry and
// the installation of the layout into the engine core's hooks.
//
// At start step 17 the registry gets one block of the handle heap holding
// the pixel-format table, the image format map over it and the style
// parser settings that every view's parser is made over, and its default
// hooks: resource security, key codes and the pending style work.
#include "engine/layout/layout.h"

#include <cstring>

#include "engine/base/css_names.h"
#include "engine/core/browser_window.h"
#include "engine/core/window_progress.h"
#include "engine/image/image.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/image_use.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/reflow.h"
#include "engine/layout/selection.h"
#include "engine/layout/text_position.h"
#include "engine/core/engine_interface.h"
#include "engine/layout/table_layout.h"
#include "engine/layout/view_resource.h"
#include "engine/style/css_context.h"

namespace {

struct RegistryBlock {
    PixelFormatTable pixel_formats;
    ImageFormatMap format_map;
    CssConfig style_parser_settings;
};

int init_registry(PageModuleRegistry *registry)
{
    RegistryBlock *block = (RegistryBlock *)Heap_Alloc((int64_t)sizeof(RegistryBlock));
    if (!block)
        return 0;
    std::memset(block, 0, sizeof *block);
    PixelFormatTable_Init(&block->pixel_formats);
    ImageFormatMap_Init(&block->format_map, &block->pixel_formats);
    CssConfig_SetDefaults(&block->style_parser_settings);
    registry->layout_block = block;
    registry->pixel_formats = &block->pixel_formats;
    registry->format_map = &block->format_map;
    registry->style_parser_settings = &block->style_parser_settings;
    registry->security_hook = PageView_CheckResourceSecurity;
    registry->key_code_hook = PageEvent_KeyCodes;
    registry->pending_hook = PageView_ProcessPending;
    return 1;
}

void term_registry(PageModuleRegistry *registry)
{
    RegistryBlock *block = (RegistryBlock *)registry->layout_block;
    if (!block)
        return;
    CssConfig_Free(&block->style_parser_settings);
    Heap_Free(block);
    registry->layout_block = nullptr;
}

}  // namespace

int PageRegistry_InitLayout(PageModuleRegistry *registry) { return init_registry(registry); }
void PageRegistry_TermLayout(PageModuleRegistry *registry) { term_registry(registry); }

void Layout_Install()
{
    PageRegistryHooks = PageRegistryHooksRecord{init_registry, term_registry};
    PageViewHooks = PageViewHooksRecord{PageView_Init,
                                        PageView_Step,
                                        PageView_Unload,
                                        PageView_ProcessPending,
                                        PageView_SwitchResourcesReady,
                                        PageView_ReleaseOffscreenImages,
                                        PageView_LoadResourceAt,
                                        PageEvent_PostFrameNotice,
                                        PageView_PruneImageUses,
                                        PageView_ReleaseHeldImages};
    WindowProgress_ViewResources = PageView_ResourcesLoaded;
    LayoutStandIns_SetDefaults();
    InteractionLater_SetDefaults();
    InteractionLater.text_position_at_point = Layout_TextPositionSlot;
    InteractionLater.selection_start_at_point = Selection_StartAtPoint;
    InteractionLater.selection_extend = Selection_Extend;
    InteractionLater.selection_clear = Selection_Clear;
    TableLayout_InstallReflowCalls();
    ViewResource_InstallDecisionHooks();
    PageSave_InstallViewHooks();
    BrowserWindow_StyleMaskHook = Css_DisplayModeMask;
    FrameClass_DefaultLayoutOps = &LayoutFrameOps;
    Engine_ViewHasSelection = Selection_HasText;
}
