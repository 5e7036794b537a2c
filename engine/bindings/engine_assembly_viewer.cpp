// engine_assembly_viewer.cpp: element handling's part of the engine's
// assembly: its install and the rows of the records it fills.
#include "engine/bindings/engine_assembly_rows.h"

#include "engine/viewer/pending_edits.h"
#include "engine/viewer/plugin_host.h"
#include "engine/viewer/viewer.h"
#include "engine/viewer/wml_boxes.h"
#include "engine/viewer/wml_process_frame.h"

namespace {

const AssemblySlot kViewerSlots[] = {
    // ViewerTeardownPlugins (engine/viewer/pending_edits.h)
    SLOT(ViewerTeardownPlugins, hide_window),
    SLOT(ViewerTeardownPlugins, close_holder),
    SLOT(ViewerTeardownPlugins, destroy_frame_instances),
    // PluginHost_UrlHooks (engine/viewer/plugin_host.h)
    SLOT(PluginHost_UrlHooks, submit),
    // ViewerPluginModule (engine/viewer/viewer.h)
    SLOT(ViewerPluginModule, find_for_content),
    SLOT(ViewerPluginModule, request_instance),
    // ViewerFrameCalls (engine/viewer/viewer.h)
    SLOT(ViewerFrameCalls, prepare),
    SLOT(ViewerFrameCalls, open_frame_element),
    // Single hooks of element handling
    HOOK(Viewer_GenerateContent),
    HOOK(Viewer_MetaHandler),
    HOOK(Wml_WindowVars),
};

}  // namespace

const AssemblySlot *AssemblyRows_Viewer(int32_t *count)
{
    *count = (int32_t)(sizeof kViewerSlots / sizeof kViewerSlots[0]);
    return kViewerSlots;
}

void AssemblyRows_InstallViewer()
{
    Viewer_Install();
    Wml_InstallHooks();
}
