// page_modules.h: the engine-wide page record.
//
// One PageModuleRegistry per engine context, to which every page view
// points: the pixel formats and image format map (painting's, made by the
// layout's start step), the 16 image-decoder rows by content-type id, image
// limits and budgets, the one page-module slot (the script module), hooks,
// and at its end the engine's layout settings. PageModuleRegistry_Init
// fills the defaults (start step 17); the settings application writes the
// EngineSettings values named beside the fields.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"

struct EngineContext;
struct DocumentFrame;
struct ImageDecoder;        // operation record of one image format (painting)
struct PixelFormatTable;    // painting's
struct ImageFormatMap;      // painting's
struct CssConfig;           // style's: the settings each view's parser is made over
struct PageView;
struct PageModuleSlot;
struct ScriptJobSlots;      // element handling's script-job slots (engine/viewer/script_jobs.h)

// A page module: code that every page view runs beside the document (the
// script module, id 22). Every hook may be null (not called).
enum : int32_t { PAGE_MODULE_SCRIPT = 22, PAGE_MODULE_ANY = -1 };
struct PageModule {
    int32_t id;                                            // PAGE_MODULE_SCRIPT
    // The hooks the page view calls, in slot order.
    int (*init)(PageModule *module, EngineContext *ctx);   // at registration: non-zero takes it
    void (*load_notice)(PageModule *module, DocumentFrame *frame, int32_t unloading, int32_t enabled);
    void (*frame_notice)(PageModule *module, void *document, intptr_t a, intptr_t b);
    // Starts the module for a view: the instance, or null (the view runs without it).
    void *(*start)(PageModuleSlot *slot, void *document, void *document_part, DocumentFrame *frame);
    int32_t (*next_run)(PageModuleSlot *slot, int32_t flag); // delay in ms, 0x7fffffff none
    void (*instance_free)(PageModuleSlot *slot);
    // The module's own.
    void *data;                                            // the module's own record
    int32_t slice_ms;                                      // time slice of one step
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
    // The script module's slots that script jobs call; null: no script runs.
    const ScriptJobSlots *script_adapter;
    // The settings' script switches (PageScriptSwitches), at every settings
    // application that marks one of them; null: the module keeps none.
    void (*script_switches)(PageModule *module, const struct PageScriptSwitches *switches);
};

// The script switches the settings hand the module. Each value counts only
// when its PAGE_SWITCH_* bit is in `set`.
enum : uint32_t {
    PAGE_SWITCH_OPTIONS = 1, PAGE_SWITCH_CLOCK = 2, PAGE_SWITCH_DOCUMENT_ALL = 4, PAGE_SWITCH_COOKIES = 8,
    PAGE_SWITCH_TIME_LIMIT = 16,
};
// Bits of the script option word: compatibility, line breaks ignored, and
// (with compatibility) the read-only control rules and ignored negative sizes.
enum : uint32_t {
    SCRIPT_OPTION_COMPAT = 1, SCRIPT_OPTION_NO_ASI = 2, SCRIPT_OPTION_READ_ONLY = 4, SCRIPT_OPTION_SIZES = 8,
    SCRIPT_OPTION_BITS = 0xf,
};
struct PageScriptSwitches {
    uint32_t set;                // PAGE_SWITCH_*
    uint32_t option_word;        // SCRIPT_OPTION_*
    int32_t millisecond_clock;   // non-zero: the engine's clock counts milliseconds
    int32_t document_all;        // non-zero: document.all is offered
    int32_t cookies;             // non-zero: navigator.cookieEnabled reads true
    int32_t time_limit_ms;       // engine time one script run may take; 0: no limit
};

enum { PAGE_DECODER_ROWS = 16, PAGE_BUILTIN_ICONS = 3, PAGE_DECODER_EMPTY = -2 };
// The length of each blink phase until settings 7 and 8 say otherwise.
enum { BLINK_DEFAULT_PHASE_MS = 500 };

struct PageDecoderRow {
    int32_t content_type;           // media-type id; PAGE_DECODER_EMPTY: a free row
    const ImageDecoder *decoder;    // null while the format's decoder is not built in
};

// The engine's layout settings: 32-bit words counted from 0 (word 19 and 20
// the slice budgets); the layout parts read the words they name. Word 13
// is the input road's cursor hook (CursorHook of interaction.h, null: the
// built-in shapes).
enum { LAYOUT_SETTINGS_WORDS = 32 };
enum { LS_FLAGS = 2, LS_DRAG_THRESHOLD = 3, LS_CURSOR_HOOK = 13, LS_SLICE_VISIBLE = 19, LS_SLICE_BELOW = 20 };
// The host's input handler table (an InputHandlerTable *) and the event
// hook that asks it about a page event's default (a PageEventHostHookFn);
// 0 none. Set by the host through InputEvent_InstallHostTable.
enum { LS_INPUT_TABLE = 21, LS_EVENT_HOOK = 22 };
// Bits of word LS_FLAGS: a pen-down first moves the hover to its target
// and the pen-up ends it.
enum : uint32_t { LS_HOVER_ON_PRESS = 1 };
struct LayoutSettings {
    intptr_t words[LAYOUT_SETTINGS_WORDS];
};

// Hooks of the registry (signatures).
// Before a sub-resource load: 1 allow, -2 refused and an error posted, -1
// refused without one.
typedef int32_t (*ResourceSecurityHook)(DocumentFrame *frame, int32_t kind, Atom resource_url,
                                        Atom page_url);
// The key codes a key page event shows to scripts; returns the key code.
typedef int32_t (*KeyCodeHook)(const void *input_record, int32_t *key_code, int32_t *char_code,
                               int32_t *modifiers);
typedef int32_t (*PendingHook)(PageView *view, int32_t budget, int32_t *parsed);

enum : uint32_t {
    REGISTRY_REFRESH_OFF = 1,        // flag word: timed refresh disabled in every view
    REGISTRY_VALUE_145_OFF = 2,
    REGISTRY_FOCUSABLE_PLUGINS = 8,  // plug-in elements marked "tabbable" take focus
    REGISTRY_WIDE_RING_CONTROLS = 16, REGISTRY_WIDE_RING_FRAMES = 32, REGISTRY_WIDE_RING_PLUGINS = 64,
    REGISTRY_HIDDEN_MARQUEES_WAIT = 0x80, // a marquee that is not visible neither moves nor keeps its place
    REGISTRY_LINK_STATE_STYLES = 0x100,
    REGISTRY_CLICK_EACH_PEN_UP = 0x400,
};

struct PageModuleRegistry {
    PixelFormatTable *pixel_formats;    // filled by the layout's start step, or null
    ImageFormatMap *format_map;         // its 31 codes point at pixel_formats, or null
    PageDecoderRow decoders[PAGE_DECODER_ROWS];
    CssConfig *style_parser_settings;   // defaults set by the layout's start step, or null
    intptr_t host_record;               // given by the engine context
    int32_t decoder_count;              // rows in use, 0..16
    int32_t image_limits[6];            // values 92, 108, 94, 93, 98, 97: -1, -1, 0, 0, -1, -1
    int32_t images_at_once;             // value 89; -1 no limit
    int32_t image_budget_ms;            // value 69: image decoding per step; 0x7fffffff
    int32_t decode_counters[2];
    int32_t focus_ring_widths[4];       // values 53, 56, 54, 55; 1 each
    // Blinking (values 6, 7, 8): ms an element blinks after it comes into
    // view (-1 without end), ms of the hidden and of the shown phase.
    int32_t blink_duration, blink_on_ms, blink_off_ms;
    int32_t marquees_visible_only;      // value 169: off-screen marquees stop re-arming
    int32_t word_one;                   // 1
    uint32_t flag_word;                 // REGISTRY_*; 64 at start
    void *icons[PAGE_BUILTIN_ICONS];    // not shown, broken, refused: host image records or null
    ResourceSecurityHook security_hook; // PageView_CheckResourceSecurity (always: see below)
    // Value 1 non-zero: mixed content may be allowed, but only for images;
    // the hook stays so that sheets, scripts and object data over http on
    // an https page are refused whatever the setting.
    int32_t mixed_images_allowed;
    intptr_t host_hooks[7];             // readiness (2), alternate text, placeholder, focus order, first focus
    void *resource_submit_hook;         // used instead of the loader's submit, or null
    intptr_t event_hooks[2];            // the drain's after-event callback and its context
    KeyCodeHook key_code_hook;          // PageEvent_KeyCodes
    int32_t module_count;               // 0 or 1
    PageModule *module;                 // the one page-module slot, null when empty
    int32_t module_enabled;             // 1 once registered
    void *style_hook;                   // a style routine used by focus handling
    void *style_settings;               // for new style stores; null: built-in defaults
    intptr_t form_hooks[2];             // submitted-data decision and supplier
    // Run once per page view after page making was bound (non-zero:
    // success); empty in the registry this engine fills.
    int32_t (*page_start_hook)(PageView *view);
    PendingHook pending_hook;           // PageView_ProcessPending
    int32_t sheet_budget_ms;            // value 21: pending style sheets per frame step (250)
    LayoutSettings layout;
    void *layout_block;                 // what the layout's start step allocated, or null
    HeapHandle strings[2];              // owned HandleStrings, freed at term
    // Whether a file name that did not come from a file control's own
    // widget may be given to it (non-zero: yes); null refuses every one.
    int (*file_check_hook)(PageView *view, const char *name, int32_t length);
};

// Fills the registry with its defaults; the layout's part (pixel formats,
// parser settings, hooks) comes from PageRegistryHooks when installed.
// 1, or 0 when the layout's part could not be made.
[[nodiscard]] int PageModuleRegistry_Init(PageModuleRegistry *registry, intptr_t host_record);
// Frees what the layout's part made (safe on a registry never set up).
void PageModuleRegistry_Term(PageModuleRegistry *registry);
// Appends a decoder row. 0 when the table already holds 16 rows.
[[nodiscard]] int PageModules_AddDecoder(PageModuleRegistry *registry, int32_t content_type,
                                         const ImageDecoder *decoder);
// The first of the 16 rows whose id equals content_type, or null (a free
// row's PAGE_DECODER_EMPTY matches no content type).
const PageDecoderRow *ImageDecoder_Find(const PageModuleRegistry *registry, int32_t content_type);
// Takes the module slot. 0 when it is already taken.
[[nodiscard]] int PageModules_Register(PageModuleRegistry *registry, PageModule *module);
// Hands an option to the registered module (nothing when none is registered).
void PageModules_BroadcastOption(PageModuleRegistry *registry, int option, HeapHandle value);

// The layout's part of the registry, installed by Layout_Install.
struct PageRegistryHooksRecord {
    int (*init)(PageModuleRegistry *registry);    // 1, or 0 with nothing made
    void (*term)(PageModuleRegistry *registry);
};
// Filled by Layout_Install (engine/layout/page_registry.cpp).
extern PageRegistryHooksRecord PageRegistryHooks;
