// engine_context.h: the engine's one top-level record.
//
// The engine host embeds one EngineContext, calls EngineContext_Init once at
// start (before any window exists) and EngineContext_Term once at shut-down.
// Everything the engine keeps between calls hangs off it: the general
// IdTree, the registries, the loader's scheme-handler bindings, the window
// classes with their rings, the request queue and the settings block.
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/id_tree.h"
#include "engine/core/browser_window.h"
#include "engine/core/content_registry.h"
#include "engine/core/engine_settings.h"
#include "engine/core/external_content.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_saving.h"
#include "engine/core/page_store.h"
#include "engine/core/request_queue.h"
#include "engine/core/session_history.h"
#include "engine/core/visit_table.h"
#include "engine/net/content_classifier.h"
#include "engine/net/loader.h"
#include "engine/net/media_type.h"
#include "engine/net/scheme_handlers.h"
#include "engine/net/web_archive_handler.h"
#include "engine/net/url.h"
#include "engine/tls/pki/cert_store.h"

// Context flags word.
enum : uint32_t {
    CONTEXT_IN_ENGINE_STEP = 1,   // the engine's own step runs; posts do not wake
    CONTEXT_SCRIPT_RUNNING = 2,   // a script slice runs: a nested one waits
    CONTEXT_PROGRESS_NOTICES = 4, // load progress is reported (kind 28)
    CONTEXT_PAGE_MAKING = 8,      // a page-making step runs
    CONTEXT_RUN_AGAIN = 16,       // run again at once; consumed by Engine_NextTimeout
};

// Called after engine state changed so that the host arms the pump.
struct WakeCallback {
    void (*function)(void *context, void *argument);
    void *context;
};

struct NetContext;

// The host's key navigation hook: a window's key-down of a navigation key
// (Tab, Escape, Page Up, Page Down, End, Home, the arrows), after the page
// saw it, with the key's modifier flags. No function: none.
struct KeyNavigationHook {
    void (*navigate)(void *object, BrowserWindow *window, int32_t key, uint32_t flags);
    void *object;
};

enum { CONTEXT_WORK_BUFFER_BYTES = 28672, CONTEXT_CSS_PARSER_BYTES = 12288 };

// The frames-as-table setting: framesets shown as a table of links (or of
// inline frames), one frame a row or as many a row as the cols attribute says.
enum : uint32_t { FRAMES_AS_TABLE = 1, FRAMES_AS_IFRAMES = 2, FRAMES_BY_COLS = 4 };
// Input mode bits (EngineContext::input_mode): pen input is ignored (keys still work).
enum : uint32_t { INPUT_MODE_NO_POINTER = 4 };

// A hook every load request of a frame passes before it is posted:
// load_context is the target frame when it shows a page, else 0; requester
// the frame whose page asked, or null (the user, a bookmark). 0 or -6 (out
// of memory); *load_normally 0 when the hook took the request.
struct OriginRecord;
typedef int32_t (*FrameLoadHook)(intptr_t load_context, DocumentFrame *target, DocumentFrame *requester,
                                 void *request, const OriginRecord *origin, int *load_normally);

struct EngineContext {
    int32_t init_step;                 // last start step completed; 0 before init and after term
    uint32_t flags;                    // CONTEXT_*
    uint32_t flags2;                   // cleared at init
    IdTree tree;                       // general IdTree: listener nodes, queue lists, registry roots
    int32_t record_root;              // first 1-byte node: owner of engine-wide records
    int32_t spare_node;               // second 1-byte node
    MediaTypeRegistry media_types;     // media types and their file-name extensions
    SchemeRegistry schemes;
    ResourceLoader loader;
    LoaderParams loader_params;
    // The network record (http_handler.h): the http: and https: handler, the
    // HTTP library and the network hooks; a fixed block owned here, null
    // when the host offers no resolver (no network).
    NetContext *net;
    FileHandlerRecord file_handler;    // file: handler record (scheme id 2)
    PictureHandlerRecord picture_handler;  // pict: handler record (scheme id 3); the host fills its callbacks
    SchemeHandlerOps data_handler;     // data: handler record (scheme id 5)
    MultipartHandler archive_handler;  // the stores of multipart/related loads
    PageModuleRegistry page_modules;
    // Every load request of a frame passes it first (set at step 18 with
    // the script module), or null.
    FrameLoadHook load_hook;
    const void *viewer_handlers;       // element handling's HTML handler record (step 17), or null
    const void *part_viewer_handlers;  // the part viewer's record (step 24), or null
    FrameClass frame_class;            // shared by the frames of both window classes
    DocumentFrame frame_pool[FRAME_POOL_SLOTS];  // frame records reused before heap memory
    BrowserWindowClass window_class;   // primary class: ordinary windows and background fetches
    BrowserWindowClass window_class2;  // second class: the user interface's other tabs
    VisitTable visits;                 // visits of the primary class's windows
    VisitTable visits2;                // visits of the second class's windows
    HistoryPolicy window_params;       // parameter record of both classes' windows (history)
    VisitParams visit_params;          // limits of both visit tables
    ExternalContentList external;      // content handed to the user interface (step 22)
    struct SavedPageIndex *saved_index;  // pages kept by auto-cruise (step 26), a fixed block
    RequestQueue requests;
    SettingValue settings[SETTINGS_FIELDS];  // current value of every settings field
    WakeCallback wake;
    KeyNavigationHook key_navigation;
    // Focus items of pages: the navigation flags (FOCUS_NAV_* of the
    // layout's interaction.h) and the tab-index start (on when word 0 is
    // non-zero and bit 0 of word 1 is set). All 0 at start.
    uint32_t focus_navigation;
    int32_t tab_index_start[2];
    SavedPageCallbacks saved_page_callbacks;  // the default callbacks of saved-page sets (step 11)
    const StoredPageFeeder *stored_page;      // the host's reader of stored pages; null at start
    StoredPageType stored_pages;              // the part stores that show stored pages (step 11)
    struct BackgroundDisplaySet *background_displays;  // shared by background windows, none at start
    // The host's download queue, scheduled at every engine step
    // (DownloadGlue_Install, DownloadGlue_Uninstall), or null.
    struct DownloadQueue *downloads;
    HeapHandle work_buffer;            // 28672-byte movable block kept for reuse
    HeapHandle expired_page;           // HandleString of the expired-content page
    char *user_agent;                  // private NUL-terminated copy (fixed block), or null
    int32_t memory_level;              // 1: report memory shortage as code 1 at once
    // Memory-shortage release: 1 while an image step runs or images are
    // painted (images are not released then); non-zero: images are never
    // released; when the cache's memory entries are evicted (0 never, 1
    // unless an image step runs, 2 always).
    int32_t image_busy;
    int32_t no_image_release;
    int32_t cache_memory_mode;
    int32_t charset_family;            // default charset family 0..15; 1 at start
    uint32_t switches;                 // engine-wide switches
    uint32_t wap_mode;                 // WAP mode flags 1, 2, 8
    uint32_t notice_mask;              // class bits of network notices (kind 23)
    int32_t external_progress;         // non-zero: report external transfer progress (kind 21)
    uint32_t frames_as_table;          // FRAMES_*: framesets shown as a table of their frames
    // The page input settings: INPUT_MODE_* bits; non-zero: the pointer
    // cursor is worked out and shown; non-zero: a shortcut key on a submit,
    // reset or image button only focuses it. All 0 at start.
    uint32_t input_mode;
    int32_t pointer_cursor;
    int32_t access_keys_focus_buttons;
    // The mode (0 to 3) a new window takes when it copies none from a
    // template; the user's browsing mode. 0 at start.
    int32_t default_window_mode;
    // The loader's sub-load decision callback: every sub-resource load of a
    // page goes through it (Request_PostLoadDecisionCb once started).
    int (*load_decision)(void *holder, LoadRequest *request, int32_t load_class, intptr_t word,
                         const void *origin, LoadHandle **out);
    // Dispatches a frame whose load's headers arrived, in place of
    // Frame_DispatchLoad when set (the same results); null at start.
    int (*dispatch_override)(EngineContext *ctx, DocumentFrame *frame);
    // The mode hooks: the mode of a frame about to show its document
    // (ModeBuilder_ChooseMode) and, in window mode 2, whether a frame's page
    // view is ready to switch (ModeBuilder_IsReadyToSwitch; non-zero ready).
    int32_t (*choose_mode_hook)(DocumentFrame *frame);
    int (*page_ready_hook)(PageView *view);
    ContentSetup registries;           // content-type and namespace registries, builders, page maker
    struct MarkupTables *markup;       // the scanner's XML and HTML tables and the XML decoder settings (step 12)
    struct XmlParseContext *xml_context;  // the engine's standalone XML documents and their fetch hook (step 27)
    struct ImageDecoderSet *image_decoders;  // the built-in image decoders' records (step 19)
    struct PluginRegistry *plugins;          // the plug-in registry (step 21), a fixed block, or null
    struct WidgetSystem **widget_system_slot;  // the host's slot of the widget system, or null
    // The certificate store's providers (reference, copy, system roots),
    // made at step 8; the store record of the engine's certificate listing;
    // the system roots' trust folder or bundle (private copy, null: the
    // default bundle).
    CertProvider *cert_providers[CERT_STORE_PROVIDERS];
    CertStore cert_store;
    char *trust_path;
    // The secure transport's context over those providers (step 8), made
    // the HTTP library's context for TLS connections at step 10.
    struct SslContext *ssl_context;
    // The body margins a frame gets when it gives none: left and right, top and bottom (px).
    int32_t default_body_margins[2];
    // Room for the style layer's temporary CssParser (Css_ContextParser):
    // one style-attribute operation at a time sets it up and frees it
    // again; zero between operations, from init to term.
    alignas(16) unsigned char css_parser[CONTEXT_CSS_PARSER_BYTES];
};

// Builds every registry and applies the default settings. 1, or 0 when a
// step failed; on failure everything built so far is released again.
[[nodiscard]] int EngineContext_Init(EngineContext *ctx);
// Frees everything init made. Windows must be gone already.
void EngineContext_Term(EngineContext *ctx);

// Binds a scheme handler to a scheme id in the loader's table of eight:
// the first entry that is free or already holds the id. 0 for a null
// handler or when all eight entries hold other ids.
int Engine_SetHostHook(EngineContext *ctx, int32_t scheme_id, const void *handler);
// Removes the binding of a scheme id (nothing when unbound).
void Engine_ClearHostHook(EngineContext *ctx, int32_t scheme_id);
// Binds the file: handler to scheme id 2 when the host offers its file
// services (open, read, close); without them file: stays unbound. 1, or 0
// when the table has no room.
int Engine_BindFileScheme(EngineContext *ctx);
// Replaces the user-agent text: a private copy, the HTTP library's copy and
// page-module option 0. 0 when no string could be made.
int Engine_SetUserAgent(EngineContext *ctx, const char *text);
// Hands option `option` (a copy of text, or none to clear) to the page
// module. 0 when the copy cannot be made.
int Engine_SetModuleOption(EngineContext *ctx, int option, const char *text, int32_t length);
// Replaces built-in icon slot 0..2 with a GIF image. 1 when replaced.
int Engine_SetBuiltinIcon(EngineContext *ctx, int slot, const uint8_t *bytes, int32_t length);
// Calls the wake callback (when set) with the argument.
void Engine_Wake(EngineContext *ctx, void *argument);
// The memory-shortage handler registered with the heap (start step 31,
// removed at term): evicts a memory-cache entry, else releases the
// off-screen images of the first view that has some (not while an image
// step runs); when nothing could be freed it reports request kind 32 with
// the size (code 1 at memory level 1 or during an image step, else 0) and
// returns 0.
int Engine_ReleaseMemory(void *ctx, size_t size);

// Test seam: when set, called after each numbered step of EngineContext_Init
// with the step number; a 0 result makes that step fail.
extern int (*EngineContext_StepHook)(EngineContext *ctx, int step);

// The documents-and-markup subsystem's part in the start. It lies above
// core, so it installs these entry points itself (Markup_Install, called by
// the host once before the first EngineContext_Init); a slot left null
// leaves that part out (no scanner tables, vocabularies without callbacks).
struct NamespaceRegistry;
struct VocabularyRecord;
struct DocumentTypeRecord;
struct KeywordRow;
struct EngineMarkupHooksRecord {
    // Step 12: the scanner's tables into ctx->markup. 1, or 0 with nothing made.
    int (*init_tables)(EngineContext *ctx);
    // Frees ctx->markup; safe when step 12 never ran.
    void (*term_tables)(EngineContext *ctx);
    // Fill a vocabulary descriptor: the vocabulary of unknown names (-1, -2) or HTML's (0, 1).
    void (*fill_unknown_vocabulary)(VocabularyRecord *v, int32_t index, uint32_t flags,
                                    const DocumentTypeRecord *type);
    void (*fill_html_vocabulary)(VocabularyRecord *v, int32_t index, uint32_t flags,
                                 const DocumentTypeRecord *type);
    // The HTML document types' name lookups.
    const KeywordRow *(*html_element_lookup)(const char *name, int32_t length, int32_t number);
    const KeywordRow *(*html_attribute_lookup)(const char *name, int32_t length, int32_t number);
    // Step 14: the base builder record and the page-document pool. 1, or 0 with nothing made.
    int (*init_builders)(EngineContext *ctx);
    void (*term_builders)(EngineContext *ctx);   // safe when step 14 never ran
    // The page-document pool that frames' document holders take (step 20), or null.
    void *(*holder_pool)(EngineContext *ctx);
    // Fill descriptors 2 to 10 (the feed and XML-namespace vocabularies).
    void (*fill_xml_vocabulary)(VocabularyRecord *v, int32_t index, uint32_t flags,
                                const DocumentTypeRecord *type);
    // The element (attribute 0) or attribute lookup of document types 4 to 12.
    VocabularyLookupFn (*xml_lookup)(int32_t type, int attribute);
    // Step 7: the content classifier's markup hooks (the media type of a
    // body's first markup, the charset its markup declares).
    ClassifierHookFn sniff_media_type;
    ClassifierHookFn sniff_meta_charset;
    // Step 27: the engine's XML parse context into ctx->xml_context. 1, or 0 with nothing made.
    int (*init_xml_context)(EngineContext *ctx);
    void (*term_xml_context)(EngineContext *ctx);   // safe when step 27 never ran
};
// Filled by Markup_Install (engine/markup/html_vocabulary.cpp).
extern EngineMarkupHooksRecord EngineMarkupHooks;

// Element handling's part in the start, installed by Viewer_Install like
// the markup hooks (null slots: no viewer records). Each 1, or 0.
struct EngineViewerHooksRecord {
    // Step 17: the document viewer's HTML handler record into ctx->viewer_handlers.
    int (*init_handlers)(EngineContext *ctx);
    // Step 24: the element-handling records (the part viewer's base record).
    int (*init_element_handling)(EngineContext *ctx);
    // Step 21: the plug-in registry into ctx->plugins; its end (safe when
    // step 21 never ran). The engine's step runs the plug-ins' timers and
    // streams (its next deadline, ENGINE_NO_DEADLINE for none); the user
    // interface's answer to a start request (kind 17).
    int (*init_plugins)(EngineContext *ctx);
    void (*term_plugins)(EngineContext *ctx);
    int32_t (*plugin_step)(EngineContext *ctx);
    void (*plugin_start_answer)(EngineContext *ctx, intptr_t registry, intptr_t instance, int yes);
};
// Filled by Viewer_Install (engine/viewer/frame_viewer.cpp).
extern EngineViewerHooksRecord EngineViewerHooks;

// The script bindings' part in the start, installed by Bindings_Install
// like the viewer hooks (null slots: no script module).
struct EngineScriptHooksRecord {
    // Step 18: a new script page module for the context, or null. The
    // module's init makes its engine; final_shutdown frees the module.
    PageModule *(*module)(EngineContext *ctx);
    // The load hook installed with the module once it is entered.
    FrameLoadHook load_hook;
    // The user's answer to a script's HTTP request (kind 14): granted 1,
    // refused or withdrawn 0; request_id names the request's object.
    void (*script_http_answer)(DocumentFrame *frame, intptr_t request_id, int granted);
};
// Filled by Bindings_Install (engine/bindings/script_module.cpp).
extern EngineScriptHooksRecord EngineScriptHooks;

// The image subsystem's part in the start, installed by Image_Install
// like the markup hooks: the image decoder records registered at step 19
// and the built-in icons. Slots left null register rows without records
// (no decoder is found) and refuse icons.
struct EngineImageHooksRecord {
    // Step 19: the records into ctx->image_decoders. 1, or 0 with nothing made.
    int (*init_decoders)(EngineContext *ctx);
    // Frees them; safe when step 19 never ran.
    void (*term_decoders)(EngineContext *ctx);
    // The record of a content type's decoder, null when it is not built in.
    const ImageDecoder *(*find_decoder)(EngineContext *ctx, int32_t content_type);
    // A finished image of whole data decoded by the record, null on failure.
    void *(*decode_icon)(EngineContext *ctx, const ImageDecoder *decoder, const uint8_t *bytes,
                         int32_t length);
    void (*free_icon)(void *image);
};
// Filled by Image_Install (engine/image/image_decoder.cpp).
extern EngineImageHooksRecord EngineImageHooks;
