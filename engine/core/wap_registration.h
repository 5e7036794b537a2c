// wap_registration.h: switching WML support on.
//
// Engine_RegisterWap is called by the user interface once after engine
// start when WML support is on. It gives WML its own rules in three places
// (the dispatch of a frame's load, the end of a frame's load and the HTTP
// cache check), sets up the WML document builder and binds the WML content
// types to it, registers the WML document types, and makes the HTTP
// library announce the WAP types in its default "Accept:" line.
//
// The WML builder, its per-window variable context and its per-frame page
// state belong to the element-handling layer above core, which installs
// its entry points in EngineWmlHooks before the user interface calls
// Engine_RegisterWap; without them the registration fails.
#pragma once

#include <cstdint>

#include "engine/core/content_registry.h"

struct BrowserWindow;
struct DocumentBuilder;
struct DocumentFrame;
struct EngineContext;

// The words of a window's WML variable context that a non-WML document resets.
struct WmlVarContext {
    uint32_t state;                  // flag 1 cleared by a non-WML document
    int32_t words[3];                // cleared with it
};
enum : uint32_t { WML_VARS_ACTIVE = 1 };

// The words of a frame's WML page state that the end of a load resets.
struct WmlPageState {
    int32_t state;                   // 0..9 as the WML code uses them; 2 and 3 re-display after a stop
    int32_t word;                    // cleared at the end of a load
    uint32_t flags;                  // WML_PAGE_* cleared at the end of a load
};
enum : uint32_t { WML_PAGE_PENDING = 0x200 };

// Bits Engine_RegisterWap sets.
enum : uint32_t {
    SWITCH_WAP_REGISTERED = 0x200,   // EngineContext::switches
    WAP_MODE_ON = 1,                 // EngineContext::wap_mode: added with 2 and 8 unless 1 is set
    WAP_MODE_DEFAULTS = 1 | 2 | 8,
};

// The element-handling layer's WML entry points. Slots left null make the
// registration fail at the builder step (the hooks installed before stay).
struct EngineWmlHooksRecord {
    // Sets up the WML document builder over the engine's registries and
    // settings with the WML element and attribute callbacks, its handler
    // parameter record and the WML page-making handler table. 1 with the
    // builder and its parameter record, or 0.
    int (*init_builder)(EngineContext *ctx, DocumentBuilder **builder_out, void **parameter_out);
    // The window's WML variable context (made on first use), or null when
    // it cannot be made.
    WmlVarContext *(*var_context)(BrowserWindow *window);
    // The frame's WML page state when the frame's page-making run uses the
    // WML handler table, else null.
    WmlPageState *(*page_state)(DocumentFrame *frame);
    // Fills the WML vocabulary's descriptor for a slot.
    void (*fill_vocabulary)(VocabularyRecord *v, int32_t index, uint32_t flags,
                            const DocumentTypeRecord *type);
    // Element and attribute lookups of document type 13 (WML) and 14 (any
    // document of the WML vocabulary).
    VocabularyLookupFn element_lookup;
    VocabularyLookupFn attribute_lookup;
    VocabularyLookupFn any_element_lookup;
    VocabularyLookupFn any_attribute_lookup;
    // A deck failed to parse or refused its referrer: the window steps
    // away from it (load flags of the deck's load). May be null.
    void (*abandon_deck)(BrowserWindow *window, uint32_t load_flags);
};
// Filled by the WML layer (Wml_InstallHooks); tests may fill it with a recorder.
extern EngineWmlHooksRecord EngineWmlHooks;

enum : int32_t { WML_VOCABULARY_SLOT = 11 };

// ---- Where the WML layer keeps its state

// The keyed record of a window that holds its WML variable context.
enum : uint32_t { HEAP_RECORD_WML_VARS = 10000 };
typedef void (*WmlVarContextFreeFn)(WmlVarContext *vars);
// The window's variable context, or null when none was stored.
WmlVarContext *Wap_WindowVars(BrowserWindow *window);
// Keeps the context in the window's keyed records; destroy frees it when
// the record goes (with the window, or replaced). 1, or 0 when it could
// not be kept (destroy has then freed it).
int Wap_SetWindowVars(BrowserWindow *window, WmlVarContext *vars, WmlVarContextFreeFn destroy);
// The frame's shown deck's page state, or null. Set while a WML run shows
// the frame's document; the run clears it (null) when it ends.
WmlPageState *Wap_FramePage(DocumentFrame *frame);
void Wap_SetFramePage(DocumentFrame *frame, WmlPageState *page);
// Kind 31, the WML notice: a sub-kind (2 access denied, 3 an invalid
// variable reference, 4 an endless loop of events) and up to two texts,
// taken over. 1 posted, 0 not.
int Wap_PostWmlNotice(EngineContext *ctx, int32_t sub_kind, HandleString a, HandleString b);

// Switches WML support on (see above); meant to run once, after engine
// start; running it again repeats every step. 1, or 0 at the first step
// that fails (the three hooks stay installed).
int Engine_RegisterWap(EngineContext *ctx);
