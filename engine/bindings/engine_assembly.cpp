// engine_assembly.cpp: installs every layer and checks every hook and
// service record before the engine may start.
//
// The table below names each slot of each record once, in the order the
// check walks them: the host's services first (what the program fills),
// then the records the engine's own layers fill. A slot may stay empty only
// when its row says why (optional) or when the program left its part out
// (part, ASSEMBLY_NO_*). A new slot in a record needs a row here.
#include "engine/bindings/engine_assembly.h"

#include "engine/base/charset_substitute.h"
#include "engine/base/handle_heap.h"
#include "engine/base/host_clock.h"
#include "engine/base/host_psl.h"
#include "engine/base/host_random.h"
#include "engine/bindings/bindings_install.h"
#include "engine/bindings/engine_assembly_rows.h"
#include "engine/core/browser_window.h"
#include "engine/core/canvas_scroller.h"
#include "engine/core/content_registry.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_saving.h"
#include "engine/core/page_store.h"
#include "engine/core/page_view.h"
#include "engine/core/wap_registration.h"
#include "engine/image/image.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/form_hooks.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "engine/layout/wml_tasks.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/host_net.h"
#include "engine/net/socket.h"
#include "engine/net/tls_glue.h"
#include "engine/paint/paint_boxes.h"
#include "engine/paint/paint_view.h"
#include "engine/tls/pki/system_roots.h"

namespace {

// Why an optional slot may stay empty.
const char kFontsBeforeWidgets[] =
    "filled when a widget system starts (WidgetSystem_Init); until then a page keeps its fonts out of the "
    "window's table";
// Reason text for the resource_no_load row. first_empty tests only whether a row's reason pointer
// is null and never reads the words, so giving a row any such text takes it out of the check
// entirely.
const char kNoRefusedResources[] =
    "no layer fills it yet: a sub-resource whose load the user refused keeps no load and is not told (the "
    "caller skips)";
// Reason text for the rebuild row of LayoutBuildStandIns. Code that calls through that slot has to
// test it first, because the assembly succeeds with the slot still null.
const char kNoSubtreeRebuild[] =
    "no presentation rebuilds a subtree for a style change that needs it: the lines are marked dirty and laid "
    "out again (the caller skips)";
// Reason text for the option_by_item row. The neighbouring rows of InteractionLater have no
// reason, so one optional slot does not excuse the rest of its record.
const char kNoOptionItems[] =
    "no layer fills it yet: a list option picked by item id alone is not found (the caller skips)";
// Reason text for the activate_plugin row. It covers activation only: send_to_plugin in the same
// record is still required. A layer that starts to fill a slot like this should turn its row into
// a plain SLOT, or a later loss of the hook would go unnoticed.
const char kNoPluginActivation[] =
    "no layer fills it yet: activating an object's plug-in posts DOMActivate instead (the caller skips)";

// The host's services.
const AssemblySlot kHostSlots[] = {
    // HeapHost (engine/base/handle_heap.h)
    SLOT(HeapHost, alloc),
    SLOT(HeapHost, realloc),
    SLOT(HeapHost, free),
    // HostClockServices (engine/base/host_clock.h)
    SLOT(HostClockServices, utc_now),
    SLOT(HostClockServices, local_bias),
    SLOT(HostClockServices, local_time_fields),
    SLOT(HostClockServices, tick_count),
    // HostRandomServices (engine/base/host_random.h)
    SLOT(HostRandomServices, fill),
    // HostPslServices (engine/base/host_psl.h)
    SLOT(HostPslServices, is_public_suffix),
    // HostSubstituteServices (engine/base/charset_substitute.h)
    PART(ASSEMBLY_NO_SUBSTITUTES, HostSubstituteServices, substitute),
    // HostTrustFileServices (engine/tls/pki/system_roots.h)
    PART(ASSEMBLY_NO_NETWORK, HostTrustFileServices, stat),
    PART(ASSEMBLY_NO_NETWORK, HostTrustFileServices, list),
    PART(ASSEMBLY_NO_NETWORK, HostTrustFileServices, read),
    // HostPixelServices (engine/image/image.h)
    SLOT(HostPixelServices, convert_rows),
    // HostScrollerServices (engine/core/canvas_scroller.h)
    PART(ASSEMBLY_NO_WINDOW, HostScrollerServices, animate_scroll),
    PART(ASSEMBLY_NO_WINDOW, HostScrollerServices, get_scroll_extent),
    // HostFileServices (engine/net/host_net.h)
    PART(ASSEMBLY_NO_FILES, HostFileServices, open),
    PART(ASSEMBLY_NO_FILES, HostFileServices, read),
    PART(ASSEMBLY_NO_FILES, HostFileServices, write),
    PART(ASSEMBLY_NO_FILES, HostFileServices, close),
    PART(ASSEMBLY_NO_FILES, HostFileServices, size),
    PART(ASSEMBLY_NO_FILES, HostFileServices, flush),
    PART(ASSEMBLY_NO_FILES, HostFileServices, remove),
    PART(ASSEMBLY_NO_FILES, HostFileServices, rename),
    PART(ASSEMBLY_NO_FILES, HostFileServices, flush_folder),
    // HostSocketServices (engine/net/host_net.h)
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, create),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, set_nonblocking),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, set_option),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, has_notify_window),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, watch),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, connect),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, recv),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, send),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, select),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, shutdown),
    PART(ASSEMBLY_NO_NETWORK, HostSocketServices, close),
    // HostResolverServices (engine/net/host_net.h)
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, thread_create),
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, thread_start),
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, thread_set_priority),
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, thread_resume),
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, thread_destroy),
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, lock),
    PART(ASSEMBLY_NO_NETWORK, HostResolverServices, unlock),
};

// The records the engine's own layers fill.
const AssemblySlot kEngineSlots[] = {
    // SocketTlsServices (engine/net/socket.h)
    SLOT(SocketTlsServices, create),
    SLOT(SocketTlsServices, destroy),
    SLOT(SocketTlsServices, attach),
    SLOT(SocketTlsServices, step),
    SLOT(SocketTlsServices, read),
    SLOT(SocketTlsServices, write),
    SLOT(SocketTlsServices, poll_close),
    SLOT(SocketTlsServices, lock),
    SLOT(SocketTlsServices, unlock),
    SLOT(SocketTlsServices, facts),
    // EngineMarkupHooks (engine/core/engine_context.h)
    SLOT(EngineMarkupHooks, init_tables),
    SLOT(EngineMarkupHooks, term_tables),
    SLOT(EngineMarkupHooks, fill_unknown_vocabulary),
    SLOT(EngineMarkupHooks, fill_html_vocabulary),
    SLOT(EngineMarkupHooks, html_element_lookup),
    SLOT(EngineMarkupHooks, html_attribute_lookup),
    SLOT(EngineMarkupHooks, init_builders),
    SLOT(EngineMarkupHooks, term_builders),
    SLOT(EngineMarkupHooks, holder_pool),
    SLOT(EngineMarkupHooks, fill_xml_vocabulary),
    SLOT(EngineMarkupHooks, xml_lookup),
    SLOT(EngineMarkupHooks, sniff_media_type),
    SLOT(EngineMarkupHooks, sniff_meta_charset),
    SLOT(EngineMarkupHooks, init_xml_context),
    SLOT(EngineMarkupHooks, term_xml_context),
    // DocumentHolderHooks (engine/core/page_view.h)
    SLOT(DocumentHolderHooks, open),
    SLOT(DocumentHolderHooks, step),
    SLOT(DocumentHolderHooks, stop_all),
    SLOT(DocumentHolderHooks, close_all),
    SLOT(DocumentHolderHooks, charset),
    SLOT(DocumentHolderHooks, root),
    SLOT(DocumentHolderHooks, links),
    // PageStore_ArchiveFormat (engine/core/page_store.h)
    SLOT(PageStore_ArchiveFormat, write),
    SLOT(PageStore_ArchiveFormat, read),
    // EngineImageHooks (engine/core/engine_context.h)
    SLOT(EngineImageHooks, init_decoders),
    SLOT(EngineImageHooks, term_decoders),
    SLOT(EngineImageHooks, find_decoder),
    SLOT(EngineImageHooks, decode_icon),
    SLOT(EngineImageHooks, free_icon),
    // LayoutPaint (engine/layout/box_tree.h)
    SLOT(LayoutPaint, paint_view),
    SLOT(LayoutPaint, paint_damage),
    SLOT(LayoutPaint, focus_rect),
    // PaintStandIns (engine/paint/paint_view.h)
    SLOT(PaintStandIns, node_rect),
    SLOT(PaintStandIns, page_background_image),
    // PageRegistryHooks (engine/core/page_modules.h)
    SLOT(PageRegistryHooks, init),
    SLOT(PageRegistryHooks, term),
    // PageViewHooks (engine/core/page_view.h)
    SLOT(PageViewHooks, init),
    SLOT(PageViewHooks, step),
    SLOT(PageViewHooks, unload),
    SLOT(PageViewHooks, process_pending),
    SLOT(PageViewHooks, switch_resources),
    SLOT(PageViewHooks, release_offscreen_images),
    SLOT(PageViewHooks, load_resource_at),
    SLOT(PageViewHooks, post_event),
    SLOT(PageViewHooks, prune_image_uses),
    SLOT(PageViewHooks, release_held_images),
    // PageSaveHooks (engine/core/page_saving.h)
    SLOT(PageSaveHooks, each_resource),
    // BoxTreeStandIns (engine/layout/box_tree.h)
    SLOT(BoxTreeStandIns, reset_lines),
    SLOT(BoxTreeStandIns, init_content_edges),
    SLOT(BoxTreeStandIns, register_blink),
    SLOT(BoxTreeStandIns, invalidate_rect),
    SLOT(BoxTreeStandIns, paint_view),
    SLOT(BoxTreeStandIns, subtree_rect),
    SLOT(BoxTreeStandIns, mark_lines_dirty),
    // LayoutStandIns (engine/layout/page_stand_ins.h)
    SLOT(LayoutStandIns, image_start),
    SLOT(LayoutStandIns, image_decode),
    SLOT(LayoutStandIns, image_animate),
    SLOT(LayoutStandIns, object_load),
    SLOT(LayoutStandIns, object_release),
    SLOT(LayoutStandIns, run_timers),
    OPTIONAL(LayoutStandIns, resource_no_load, kNoRefusedResources),
    OPTIONAL(LayoutStandIns, image_event, "a test seam: tests record each image's load and error events through it"),
    // InteractionLater (engine/layout/interaction.h)
    SLOT(InteractionLater, text_position_at_point),
    SLOT(InteractionLater, selection_start_at_point),
    SLOT(InteractionLater, selection_extend),
    SLOT(InteractionLater, selection_clear),
    SLOT(InteractionLater, start_marquee),
    SLOT(InteractionLater, child_frames_loaded),
    SLOT(InteractionLater, image_map_find_area),
    SLOT(InteractionLater, set_cursor),
    SLOT(InteractionLater, focus_widget),
    SLOT(InteractionLater, state_style),
    OPTIONAL(InteractionLater, option_by_item, kNoOptionItems),
    SLOT(InteractionLater, button_control),
    OPTIONAL(InteractionLater, activate_plugin, kNoPluginActivation),
    SLOT(InteractionLater, send_to_plugin),
    SLOT(InteractionLater, form_of),
    SLOT(InteractionLater, control_record),
    SLOT(InteractionLater, form_record),
    SLOT(InteractionLater, form_control_count),
    SLOT(InteractionLater, form_control),
    SLOT(InteractionLater, check_radio),
    SLOT(InteractionLater, store_value),
    SLOT(InteractionLater, submit_form),
    SLOT(InteractionLater, reset_form),
    SLOT(InteractionLater, queue_event_handler),
    SLOT(InteractionLater, script_job_step),
    SLOT(InteractionLater, script_job_release),
    // LayoutBuildStandIns (engine/layout/layout_build.h)
    SLOT(LayoutBuildStandIns, get_blink),
    SLOT(LayoutBuildStandIns, find_blink),
    SLOT(LayoutBuildStandIns, start_marquee),
    SLOT(LayoutBuildStandIns, children_changed),
    SLOT(LayoutBuildStandIns, recompute_box_size),
    SLOT(LayoutBuildStandIns, compute_extent),
    SLOT(LayoutBuildStandIns, reset_controls),
    SLOT(LayoutBuildStandIns, update_geometry),
    SLOT(LayoutBuildStandIns, update_animations),
    SLOT(LayoutBuildStandIns, flush_repaint),
    OPTIONAL(LayoutBuildStandIns, rebuild, kNoSubtreeRebuild),
    SLOT(LayoutBuildStandIns, create_plugin),
    SLOT(LayoutBuildStandIns, register_control),
    SLOT(LayoutBuildStandIns, notify_widget),
    SLOT(LayoutBuildStandIns, describe_control),
    SLOT(LayoutBuildStandIns, measure_control),
    SLOT(LayoutBuildStandIns, ensure_focus_item),
    SLOT(LayoutBuildStandIns, attach_node_data),
    // LayoutFormHooks (engine/layout/form_hooks.h)
    SLOT(LayoutFormHooks, release),
    SLOT(LayoutFormHooks, hide_offscreen),
    SLOT(LayoutFormHooks, control_of),
    SLOT(LayoutFormHooks, form_count),
    SLOT(LayoutFormHooks, control_count),
    SLOT(LayoutFormHooks, control),
    SLOT(LayoutFormHooks, option_count),
    SLOT(LayoutFormHooks, option),
    SLOT(LayoutFormHooks, get_value),
    SLOT(LayoutFormHooks, sync_value),
    SLOT(LayoutFormHooks, is_modified),
    // ReflowTables (engine/layout/reflow.h)
    SLOT(ReflowTables, has_layout),
    SLOT(ReflowTables, preferred_widths),
    SLOT(ReflowTables, build),
    SLOT(ReflowTables, free),
    SLOT(ReflowTables, reflow),
    SLOT(ReflowTables, place_rows),
    SLOT(ReflowTables, measure_marquee),
    // TableLayout_Hooks (engine/layout/table_layout.h)
    SLOT(TableLayout_Hooks, measure),
    SLOT(TableLayout_Hooks, first_baseline),
    SLOT(TableLayout_Hooks, settings),
    SLOT(TableLayout_Hooks, available),
    // WmlLater (engine/layout/wml_tasks.h)
    SLOT(WmlLater, element_id),
    SLOT(WmlLater, attribute),
    SLOT(WmlLater, node_of_record),
    SLOT(WmlLater, prepare_task),
    SLOT(WmlLater, execute_task),
    SLOT(WmlLater, context_layout),
    SLOT(WmlLater, frame_context),
    SLOT(WmlLater, task_address),
    // PageFontTable (engine/layout/page_fonts.h)
    OPTIONAL(PageFontTable, find, kFontsBeforeWidgets),
    OPTIONAL(PageFontTable, add, kFontsBeforeWidgets),
    OPTIONAL(PageFontTable, release, kFontsBeforeWidgets),
    // EngineViewerHooks (engine/core/engine_context.h)
    SLOT(EngineViewerHooks, init_handlers),
    SLOT(EngineViewerHooks, init_element_handling),
    SLOT(EngineViewerHooks, init_plugins),
    SLOT(EngineViewerHooks, term_plugins),
    SLOT(EngineViewerHooks, plugin_step),
    SLOT(EngineViewerHooks, plugin_start_answer),
    // EngineWmlHooks (engine/core/wap_registration.h)
    SLOT(EngineWmlHooks, init_builder),
    SLOT(EngineWmlHooks, var_context),
    SLOT(EngineWmlHooks, page_state),
    SLOT(EngineWmlHooks, fill_vocabulary),
    SLOT(EngineWmlHooks, element_lookup),
    SLOT(EngineWmlHooks, attribute_lookup),
    SLOT(EngineWmlHooks, any_element_lookup),
    SLOT(EngineWmlHooks, any_attribute_lookup),
    SLOT(EngineWmlHooks, abandon_deck),
    // EngineScriptHooks (engine/core/engine_context.h)
    PART(ASSEMBLY_NO_SCRIPTS, EngineScriptHooks, module),
    PART(ASSEMBLY_NO_SCRIPTS, EngineScriptHooks, load_hook),
    PART(ASSEMBLY_NO_SCRIPTS, EngineScriptHooks, script_http_answer),
    // Single hooks
    HOOK(ContentRegistry_ViewerNodeSize),
    HOOK(FrameClass_DefaultLayoutOps),
    HOOK(FrameClass_DefaultPresentation),
    HOOK(BrowserWindow_StyleMaskHook),
    HOOK(Engine_ViewHasSelection),
    HOOK(InlineLayout_LineBuilder),
    HOOK(PaintPluginView),
    HOOK(PaintSelectionOf),
    HOOK(PaintTextOf),
    OPTIONAL_HOOK(EngineContext_StepHook, "a test seam: tests fail a numbered start step through it"),
    OPTIONAL_HOOK(LayoutStyleStep_Hook, "a test seam: tests watch the style steps of a layout through it"),
    OPTIONAL_HOOK(InlineLayout_ViewOptions, "a test seam: tests change the line options of a view through it"),
    OPTIONAL_HOOK(Bindings_ViewStarted, "a tool seam: qvjs --page defines its test functions on each new window"),
    OPTIONAL_HOOK(Bindings_ScriptStopped, "the browser's host tells a page's status which fault stopped its script, "
                                          "qvjs --page prints it; a host may leave it out"),
};

// Table lengths as compile-time constants. The fixed int32_t type keeps them signed, like the
// indexes they are compared with and subtracted from in slot_at.
enum : int32_t {
    // Dividing the table's bytes by one row's bytes makes the length follow the table, so a new
    // row needs no edit here. As the table stands this is 43, so indexes 0 to 42 are the host's
    // and HostResolverServices.unlock is the last of them.
    HOST_SLOTS = (int32_t)(sizeof kHostSlots / sizeof kHostSlots[0]),
    // Engine rows start right after the host's: index 43 is SocketTlsServices.create. A row added
    // to the host table shifts every later index, so an index should not be kept as a lasting name
    // for a slot.
    ENGINE_SLOTS = (int32_t)(sizeof kEngineSlots / sizeof kEngineSlots[0]),
};

// Length of the third table, which is defined outside this file. It therefore has to be asked for
// at run time and cannot join the constants above.
int32_t viewer_slots()
{
    // Passed by address for AssemblyRows_Viewer to set. The returned table pointer is dropped here
    // because only the length is wanted.
    int32_t count = 0;
    (void)AssemblyRows_Viewer(&count);
    return count;
}

// Upper bound of the joined index space. It must add up the same three tables that slot_at steps
// through: a table counted here but not handled there would send slot_at past the end of its last
// table.
int32_t slot_count() { return HOST_SLOTS + ENGINE_SLOTS + viewer_slots(); }

// The three tables as one: the host's, the engine's, element handling's.
const AssemblySlot *slot_at(int32_t i)
{
    // Precondition: i is at least 0 and below slot_count(). Nothing here checks it; first_empty
    // keeps to it through its loop bound and Engine_AssemblySlot tests the index before calling.
    if (i < HOST_SLOTS)
        return &kHostSlots[i];
    // The host range is already ruled out, so taking off HOST_SLOTS gives an index into the
    // engine's own table. With 43 host rows, i = 45 becomes row 2, SocketTlsServices.attach.
    if (i < HOST_SLOTS + ENGINE_SLOTS)
        return &kEngineSlots[i - HOST_SLOTS];
    // Needed only because AssemblyRows_Viewer reports its length through a pointer. The value goes
    // unused, as the caller has already bounded i.
    int32_t count = 0;
    // Both earlier lengths come off, so the first index after the engine's rows lands on row 0 of
    // element handling's table. The result points into that table and is not a copy.
    return &AssemblyRows_Viewer(&count)[i - HOST_SLOTS - ENGINE_SLOTS];
}

// Walks the first count rows of the joined tables. The host's rows come first, so passing
// HOST_SLOTS limits the walk to them, while slot_count() covers everything. Returns the row's own
// name pointer, which the caller must not free, or null when no row fails.
const char *first_empty(int32_t count, uint32_t leave_out)
{
    // Stops at the first failure in table order. If HeapHost.free and PageViewHooks.step are both
    // empty, only HeapHost.free is reported; the other shows up on the next call, once the first
    // is filled.
    for (int32_t i = 0; i < count; i++) {
        const AssemblySlot *slot = slot_at(i);
        // A row fails only if it has no reason text, its part is not left out, and its bytes are
        // all zero. With leave_out 10 (network 2 and window 8), a network row gives 2 & 10 = 2 and
        // is excused, while a file row gives 4 & 10 = 0 and must be filled. A part of 0 masks to 0
        // whatever was left out, so such a row is never excused this way.
        if (!slot->optional && !(slot->part & leave_out) && AssemblySlot_IsEmpty(slot))
            return slot->name;
    }
    // Null means success here, so callers must read a returned name as the failure. A count of 0
    // also ends here.
    return nullptr;
}

// The layers above core, lowest first; each fills the records it owns.
void install_layers(uint32_t leave_out)
{
    // The layers are installed without a result being looked at. Whether they filled their records
    // shows only afterwards, when first_empty reads the slots.
    Markup_Install();
    Paint_Install();
    Layout_Install();
    // Goes through the same helper unit that supplies the viewer's rows, so the table slot_at
    // appends last and the install call for that layer are kept together.
    AssemblyRows_InstallViewer();
    // Without scripts the record is cleared, not merely left alone, so hooks from an earlier
    // assembly in the same process cannot stay behind and keep scripts running. The emptied slots
    // then pass the check because their rows carry the ASSEMBLY_NO_SCRIPTS part.
    if (leave_out & ASSEMBLY_NO_SCRIPTS)
        EngineScriptHooks = EngineScriptHooksRecord{};
    else
        Bindings_Install();
    // Runs even when ASSEMBLY_NO_NETWORK is set: the SocketTlsServices rows carry no part, so a
    // program without a network must still have them filled to pass the check.
    NetTls_Install();   // the TLS client under the socket layer (the start installs it again with its context)
}

}  // namespace

// Looks at the slot's present contents through its address, so a slot filled after an earlier
// check counts as filled on the next one. It says nothing of whether the row is optional or
// excused; first_empty weighs that.
int AssemblySlot_IsEmpty(const AssemblySlot *slot)
{
    // Slots hold function pointers of many different types, and single hooks besides. Reading them
    // as unsigned char is allowed for any object, so one loop serves them all without knowing the
    // type.
    const unsigned char *bytes = (const unsigned char *)slot->address;
    // One nonzero byte is enough to call the slot filled. A pointer stored as 00 10 40 00 00 00 00
    // 00 is settled at i = 1. This relies on a null pointer being stored as all zero bytes.
    for (size_t i = 0; i < slot->size; i++)
        if (bytes[i])
            return 0;
    // Also reached for a size of 0, which therefore counts as empty.
    return 1;
}

int32_t Engine_AssemblySlotCount() { return slot_count(); }

// Gives callers the same rows in the same order as the check, so a program can list them or test
// them one by one. The row belongs to the tables and must not be freed.
const AssemblySlot *Engine_AssemblySlot(int32_t index)
{
    // The lower bound is tested as well because the index is signed: a negative one would
    // otherwise pass slot_at's first comparison and read before the host table.
    return index >= 0 && index < slot_count() ? slot_at(index) : nullptr;
}

// Installs nothing, so it can be repeated at any time, for instance after filling a slot that was
// named before.
const char *Engine_FirstEmptySlot(const EngineAssembly *options)
{
    // Null options count as leaving nothing out, so every row without a reason must then be
    // filled.
    return first_empty(slot_count(), options ? options->leave_out : 0);
}

const char *Engine_FirstEmptyHostSlot(const EngineAssembly *options)
{
    // HOST_SLOTS as the bound keeps the walk off the engine's rows, so the result does not depend
    // on whether the layers have been installed yet.
    return first_empty(HOST_SLOTS, options ? options->leave_out : 0);
}

// Installs first and checks second; the other way round, the engine's own records would be
// reported as empty on a first start. A failure undoes nothing: the layers stay installed, and the
// caller may fill the named slot and call again.
int Engine_Assemble(const EngineAssembly *options, const char **missing)
{
    install_layers(options ? options->leave_out : 0);
    // Uses the same options as the install, which matters for scripts: the bit that emptied
    // EngineScriptHooks must also excuse its slots.
    const char *empty = Engine_FirstEmptySlot(options);
    // Written on success too, as null, so the caller need not set its variable beforehand and
    // never sees a name left from an earlier try.
    if (missing)
        *missing = empty;
    return empty ? 0 : 1;
}
