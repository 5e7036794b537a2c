// document_frame.h: the frames of a browser window and their class.
//
// A DocumentFrame shows one document of a BrowserWindow: the top frame, a
// frame of a frameset or an inline frame. Frames form a tree under the
// window's top frame (parent, first child, next sibling). One FrameClass,
// shared by every window, gives the engine-wide frame limit, a pool of four
// frame records reused before heap memory, and the hooks that replace parts
// of the default behaviour.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/handle_heap.h"
#include "engine/core/heap_record.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"

struct BrowserWindow;
struct DocumentFrame;
struct WmlPageState;
struct EngineContext;
struct LoadHandle;
struct LoadRequest;
struct ResourceLoader;
struct PageModuleRegistry;

// Frame state flags.
enum : uint32_t {
    FRAME_FREE_SLOT = 0x1,            // whole word: a free pool slot
    FRAME_VIEW_PREPARED = 0x2,
    FRAME_FRAMESET = 0x4,             // the document is a frameset
    FRAME_CONTAINER = 0x8,            // stands for a nested frameset, no document
    FRAME_INLINE = 0x10,              // IFRAME
    FRAME_HOSTS_INLINE = 0x20,
    FRAME_NOT_SHOWN = 0x40,           // made for a frame element, not yet shown
    FRAME_LOAD_END_COUNTED = 0x80,
    FRAME_STEPS_FINISHED = 0x100,
    FRAME_LOAD_END_DONE = 0x200,
    FRAME_UNLOAD_EVENTS = 0x400,
    FRAME_UNLOAD_EVENTS_DONE = 0x800,
    FRAME_PLACEHOLDER = 0x1000,
    FRAME_IN_STEP = 0x2000,
    FRAME_STOPPED = 0x4000,
    FRAME_OUTSIDE_8000 = 0x8000,
    FRAME_STOP_SCRIPTS = 0x20000,
    FRAME_STOP_KEEP_VIEW = 0x40000,
    FRAME_STOP_LOADING = 0x80000,
    FRAME_STOP_ANY = 0xe0000,
    FRAME_HISTORY_SEEN = 0x100000,
    FRAME_REDISPLAY = 0x400000,
    FRAME_DORMANT = 0x800000,
    FRAME_CHARSET_REDISPLAY = 0x1000000,
    FRAME_INTERNAL = 0x2000000,       // not a link target, no title, not in progress
    FRAME_NATIVE_FRAMESET = 0x4000000,
    FRAME_IN_NATIVE_FRAMESET = 0x8000000,
    FRAME_NATIVE_VIEW = 0x10000000,
    FRAME_SCROLLBAR_BIT = 0x20000000,
    FRAME_INITIAL_FLAGS = 0x300,
};

// Modes of Frame_UnloadDocument and Frame_UnloadTree.
enum : int {
    UNLOAD_FREE = 0,
    UNLOAD_REPLACE = 1,
    UNLOAD_REDISPLAY = 2,
    UNLOAD_RELOAD = 3,
};

enum : int32_t {
    FRAME_ENGINE_LIMIT = 48,      // frames in the whole engine
    FRAME_POOL_SLOTS = 4,
    FRAME_DEFAULT_PERMISSIONS = 195,
};

// Bits of the frame's first settings word (settings[WS_OPTIONS_A]):
// http-equiv directives are not applied and scripts are barred; the user is
// asked before the page's scripts run.
enum : uint32_t { FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS = 0x800, FRAME_OPT_ASK_SCRIPTS = 0x20000 };

// Element handling's presentation of a frame's documents: the frame's
// page making, whose record lives in DocumentFrame::page_making. Every slot
// may be null (nothing is presented: page making counts as done once the
// page documents are).
//  style_element: hands the text of a style element (by the element's id)
//    to the page view's sheet parse (sheet: the view's pending sheet; mode 1
//    first pass, 0 final): 0, -5 when the element has no text, or an error
//    that ends the sheet processing.
//  start: binds page making to the holder's newly opened document: 1, or 0
//    (the document is shown without boxes).
//  step: one guarded page-making step; bit 0 set: done for now.
//  stop: marks the page making finished (the frame stops its documents).
//  release: drops the binding before the documents close (mode: the
//    frame's unload mode).
//  open: may take a load request of the frame over: 0 or an error, with
//    *pass_on set when the frame is to carry the request out itself.
struct FramePresentation {
    int32_t (*style_element)(DocumentFrame *frame, int32_t id, void *sheet, int32_t mode);
    int (*start)(DocumentFrame *frame);
    int32_t (*step)(DocumentFrame *frame);
    void (*stop)(DocumentFrame *frame);
    void (*release)(DocumentFrame *frame, int mode);
    int32_t (*open)(DocumentFrame *frame, LoadRequest *request, const OriginRecord *origin, int *pass_on);
};
// Room for element handling's page-making record in every frame (its first
// word: the bound handler record, null while nothing is bound).
enum { FRAME_PAGE_MAKING_BYTES = 3072 };

// The frame's style-set policy: which sheets apply, by kind and title.
// Style elements 64 untitled, 128 titled with the reference title (the
// forced title, else the preferred one), 256 titled otherwise; linked
// sheets 1, 2, 4; alternate linked sheets 8, 16, 32. New frames take
// untitled and preferred sheets and preferred alternates.
enum : uint32_t { FRAME_SHEET_POLICY_DEFAULT = 64 | 128 | 1 | 2 | 16 };
// Sheet inhibition bits of settings word 2 (WS_OPTIONS_B).
enum : uint32_t { SHEETS_OFF_LINKS = 128, SHEETS_OFF_IMPORTS = 0x100, SHEETS_OFF_STYLE = 0x200 };

// One record shared by every frame of the engine.
struct FrameClass {
    EngineContext *context;
    int32_t frame_limit;                           // 48: frames in the whole engine
    int32_t frame_count;                           // frames that exist in the whole engine
    void *(*allocate_hook)(int64_t size);          // null: the handle heap
    void (*free_hook)(DocumentFrame *frame);       // null: the handle heap
    void (*unload_hook)(DocumentFrame *frame, int mode);
    void (*after_settings_hook)(DocumentFrame *frame);
    void (*settings_hook)(DocumentFrame *frame);
    void (*display_mode_hook)(DocumentFrame *frame);
    void (*prepare_load_hook)(DocumentFrame *frame, LoadRequest *request);
    void (*end_load_hook)(DocumentFrame *frame, int reason, intptr_t value);
    int (*submit_hook)(DocumentFrame *frame, LoadRequest *request, LoadHandle **handle);
    // Called by the frameset layout before it loads a frame's source; -5
    // when nothing was done (Frame_ReshowFrom is the default).
    int (*reshow_hook)(DocumentFrame *parent, DocumentFrame *frame, uint32_t load_flags,
                       Atom source_url, int32_t charset, int32_t margin_width,
                       int32_t margin_height, uint32_t scroll_mode_bits);
    void (*rect_in_parent_hook)(DocumentFrame *frame, int32_t *rect);
    ResourceLoader *loader;
    void *holder_defaults;
    PageModuleRegistry *page_modules;
    void *viewport_defaults;
    void *layout_settings;
    DocumentFrame *pool;                           // FRAME_POOL_SLOTS records
    uint32_t permission_default;                   // 195
    const LayoutOps *layout_ops;                   // every frame's layout services, or null
    void *layout_data;                             // given to every frame's layout view
    const FramePresentation *presentation;         // element handling's, or null
};

// Hooks attached to a document.
struct FrameExtension {
    void (*after_settings)(DocumentFrame *frame);  // end of applying settings
    void (*settings)(DocumentFrame *frame);        // right after the class's settings hook
};

enum { FRAME_SETTINGS_WORDS = 30 };

// Image options of a frame (DocumentFrame::image_options).
enum : uint32_t {
    IMAGE_OPTION_NO_ELEMENT_IMAGES = 1, IMAGE_OPTION_NO_BACKGROUNDS = 2, IMAGE_OPTION_NO_STYLE_IMAGES = 4,
    IMAGE_OPTION_NO_ANIMATION = 16,
};
// Key navigation flags of a frame (DocumentFrame::navigation_flags).
enum : uint32_t {
    FRAME_NAV_IMAGES = 4,   // image navigation: every mode walks the frame's images in tab order
};
struct DocumentFrame {
    FrameClass *frame_class;
    uint32_t state_flags;                 // FRAME_*; 0x300 at creation; exactly 1 for a free pool slot
    int32_t settings[FRAME_SETTINGS_WORDS];
    LoadHandle *document_load;            // load of the shown document, or null (no document)
    int32_t document_load_state;          // last state reported (kind 24); -1 none
    OriginRecord document_origin;
    FrameExtension *document_extension;   // or null
    uint32_t pending_flags;               // state flags the next committed document takes over
    LoadHandle *current_load;             // load not yet committed, or null
    int32_t current_load_state;           // last state reported (kind 24); -1 none
    FrameExtension *pending_extension;
    OriginRecord current_origin;
    DocumentFrame *parent;
    DocumentFrame *first_child;
    DocumentFrame *next_sibling;
    DocumentFrame *opener;                // frame that opened this window, or null
    int32_t depth;                        // 1 for the top frame
    void *frame_element;                  // FRAME/IFRAME element in the parent's document, or null
    uint32_t *frame_element_record;       // its layout record, or null
    BrowserWindow *window;
    void *frame_view_widget;
    void *view_context;
    void *focus_element;
    void *previous_focus_element;
    intptr_t spare[2];
    int32_t repaint_hold;
    // The painting canvas: the visible area {0, 0, width, height} set at
    // each whole paint, and the clip every drawing is tested against
    // (always inside paint_frame).
    ViewRect paint_frame;
    ViewRect paint_clip;
    HandleString title;                   // or 0
    Atom name;                            // link-target name, or 0
    Atom source_url;                      // or 0
    int32_t child_index;
    Atom origin_atoms[2];                 // or 0
    uint32_t permission_mask;             // 195 at creation
    int32_t pending_records;              // HeapRecord owner for the next document
    int32_t document_records;             // HeapRecord owner of the shown document
    WmlPageState *wml_page;               // the shown WML deck's state, or null (Wap_SetFramePage)
    void *history_entry;                  // or null
    int32_t mode;                         // 0..3
    int32_t switch_state;                 // 0..4
    int32_t requested_mode;
    int32_t redisplay_kind;
    int32_t next_delay;                   // milliseconds the last step asked for
    // Style sets: FRAME_SHEET_POLICY_*, the forced title (the user's choice,
    // kept until the frame goes) and the preferred one (the first titled
    // sheet's, dropped with the document), both held; the display mode the
    // frame wants and the one its style was last computed for.
    uint32_t sheet_policy;
    Atom forced_title;
    Atom preferred_title;
    uint32_t wanted_display_mode;
    uint32_t applied_display_mode;
    uint32_t image_options;               // IMAGE_OPTION_*: which page images are not loaded or played
    uint32_t navigation_flags;            // FRAME_NAV_*
    PageView page_view;                   // the document's view and page-making run
    alignas(16) unsigned char page_making[FRAME_PAGE_MAKING_BYTES];   // element handling's; zero: none
    DocumentHolder documents;             // the frame's page documents
    Viewport viewport;
};

// Walk position: started at a root with entering 1 and started 0.
struct FrameWalk {
    DocumentFrame *current;
    int entering;   // 1 entering, 0 leaving
    int started;
};

// Clears the class for the context: limit 48, pool of FRAME_POOL_SLOTS
// records (every slot made free), permission default 195, no hooks.
// The layout services every frame class starts with: set by the layout
// subsystem when it installs itself, null without one.
extern const LayoutOps *FrameClass_DefaultLayoutOps;
// The presentation every frame class starts with: set by element handling
// when it installs itself, null without one.
extern const FramePresentation *FrameClass_DefaultPresentation;
void FrameClass_Init(FrameClass *frame_class, EngineContext *ctx, DocumentFrame *pool);

// A new frame of the window, or null (no window, window full, memory).
DocumentFrame *Frame_Create(FrameClass *frame_class, BrowserWindow *window, DocumentFrame *parent,
                            void *view_context);
// 1 when a child of the frame fits the engine, window and nesting limits.
int Frame_CanAddChild(const DocumentFrame *frame);
// Makes a child view and frame, appended as the parent's last child.
// 0, -1 (a limit or the display refused; an error request was posted) or -6.
[[nodiscard]] int Frame_CreateChild(DocumentFrame *parent, int for_inline_frame, DocumentFrame **child);
// A dormant child without element record that suits the element record, or null.
DocumentFrame *Frame_FindChild(DocumentFrame *parent, const uint32_t *element_record);
// Drops an unloaded frame from its window and frees it.
void Frame_ReleaseLinks(DocumentFrame *frame);
// Gives the frame a new link-target name (null: none); the frame takes its own reference.
void Frame_SetName(DocumentFrame *frame, Atom name);
// how bit 1: leave the parent's list; bit 2: the children take the frame's place.
void Frame_Unlink(DocumentFrame *frame, int how);
void Frame_UpdateDepths(DocumentFrame *frame);

// Ends the current (not yet committed) load: uncounted unless loaded from
// memory, stopped unless reason is 6, released; the pending records go.
// Reasons: 0 unload, 1 replaced, 2 stopped, 4 dropped by a commit, 5 no
// content handler, 6 ended without stopping the job.
void Frame_EndLoad(DocumentFrame *frame, int reason);
// Copies the window's settings in and runs the settings hooks; the
// resource kinds (bit n for kind n) whose loads the caller cancels.
uint32_t Frame_ApplySettings(DocumentFrame *frame);
// The class's display-mode hook: with display flag 0x100 (word 18) it
// clears option A bit 4, words 8, 9, 10, 20, 21 and 25, the low byte of
// word 18 and option B bits 6, and sets word 26 to 0x7fffffff.
void Frame_ResetDisplayOptions(DocumentFrame *frame);
void Frame_PrepareLoadFlags(DocumentFrame *frame, LoadRequest *request);
// Marks the request's flags for the frame before it is asked for.
void Frame_PrepareLoad(DocumentFrame *frame, LoadRequest *request);

// Ends the shown document's load: counted as ended once, then stopped.
void Frame_EndDocumentLoad(DocumentFrame *frame);
void Frame_UnloadDocument(DocumentFrame *frame, int mode);
void Frame_UnloadTree(DocumentFrame *root, int mode);
void Frame_Stop(DocumentFrame *frame, uint32_t flags, int keep_load_end);
void Frame_StopTree(DocumentFrame *frame, uint32_t flags);
void Frame_FlushTree(DocumentFrame *frame, int mark_stopped);

// One step of a tree walk; the depth change (+1 down, -1 up, 0 across).
int Frame_Walk(FrameWalk *walk, DocumentFrame **frame, int *entering, int skip_hidden);
// Starts a walk at root.
inline void Frame_WalkBegin(FrameWalk *walk, DocumentFrame *root) { *walk = {root, 1, 0}; }
// 1 once the walk is back at root and leaving it.
inline int Frame_WalkDone(const FrameWalk *walk, const DocumentFrame *root)
{
    return walk->started && walk->current == root && !walk->entering;
}
// Calls visit(frame, entering) for every step of a walk over the tree under
// root: entering 1 on the way down, 0 on the way up; with skip_hidden,
// dormant frames are left out.
template <typename Visit>
inline void Frame_ForEach(DocumentFrame *root, int skip_hidden, Visit visit)
{
    FrameWalk walk;
    DocumentFrame *f;
    int entering;
    Frame_WalkBegin(&walk, root);
    do {
        Frame_Walk(&walk, &f, &entering, skip_hidden);
        visit(f, entering);
    } while (!Frame_WalkDone(&walk, root));
}
// The first frame, in walk order, entered under root (root included) for
// which found(frame) holds, or null.
template <typename Found>
inline DocumentFrame *Frame_FindInTree(DocumentFrame *root, int skip_hidden, Found found)
{
    FrameWalk walk;
    DocumentFrame *f;
    int entering;
    Frame_WalkBegin(&walk, root);
    do {
        Frame_Walk(&walk, &f, &entering, skip_hidden);
        if (entering && found(f))
            return f;
    } while (!Frame_WalkDone(&walk, root));
    return nullptr;
}
int Frame_IsDescendantOf(const DocumentFrame *frame, const DocumentFrame *ancestor);

// The frame a link target names, or null (the caller opens a new window).
// A named frame is found only when the asking frame may navigate it: same
// origin as its document, its opener, or an ancestor of it.
DocumentFrame *Frame_ResolveTarget(BrowserWindow *window, DocumentFrame *frame, Atom target);

// Replaces the title (null clears it) and tells the display.
void Frame_SetTitle(DocumentFrame *frame, const char *title, uint32_t flags);
