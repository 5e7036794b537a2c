// page_view.h: the least of a frame's page view, and the frame's document holder.
//
// Each frame embeds one PageView and one DocumentHolder. The view stands
// for the records of the layout and element-handling layers as far as
// frame loading and the document builders use them: the view's life cycle
// (set up for a document, step, unload), the posted page events ("unload"),
// the load-event and view-hook marks, and the page's side of a build: its
// option, state, forced-mode and media words, the title slot, the script
// list and the modules (style sheets, resources, the script module). The
// holder keeps the frame's page documents, whose operations the document
// layer installs.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/node_heap.h"
#include "engine/core/heap_record.h"

struct DocumentFrame;
struct Rect;
struct LoadHandle;
struct QName;
struct PageView;
struct LayoutView;
struct DocumentBuilder;
struct PageDocument;

// A frame's document holder: one page document embedded, more chained
// from the owner's pool. The page documents belong to the document layer,
// which lies above core: the holder keeps room for the embedded one and
// the layer installs the operations that frame loading calls
// (DocumentHolderHooks).
enum : int32_t { PAGE_DOCUMENT_BYTES = 4096 };
struct DocumentHolder {
    alignas(16) unsigned char embedded[PAGE_DOCUMENT_BYTES];   // the embedded PageDocument
    PageDocument *current;       // or null: no page document
    void *owner;                 // the owner's PageDocPool, or null
    void *page_maker;            // the frame's page maker (element handling), or null
    void *script_jobs;           // the frame's script-job queue, or null
    void *layout_view;           // the frame's layout view (layout), or null
    DocumentFrame *frame;        // null without a frame
    PageView *view;              // the frame's page view, or a standalone one, or null
};

// The size of a document tree's node of a kind (the markup's NodeSizeFn):
// the presentation that shows a content type may ask for room of its own
// behind each node. Null: the builder's default sizes.
typedef int32_t (*DocumentNodeSizeFn)(uint32_t type, const QName *name, int32_t record_size,
                                      int32_t source_position);

struct DocumentHolderOps {
    // Closes every page document, then opens one for the load with the
    // builder (its handler parameter and the node sizes of its tree). 1, or 0.
    int (*open)(DocumentHolder *holder, LoadHandle *load, DocumentBuilder *builder, void *parameter,
                DocumentNodeSizeFn node_size);
    // Steps every page document; 1 when all have finished. *timeout is
    // lowered to the time a page document waits.
    int (*step)(DocumentHolder *holder, int32_t *timeout);
    void (*stop_all)(DocumentHolder *holder);     // finishes what is still building
    void (*close_all)(DocumentHolder *holder);
    // The charset of the current document (which 0 in use, 1 its family's); -1 none.
    int32_t (*charset)(DocumentHolder *holder, int which);
    // The current document's root node, or null.
    void *(*root)(DocumentHolder *holder);
    // Hands each link address of the current document to each (see
    // PageDoc_EachLink); 0 when all were handed over.
    int (*links)(DocumentHolder *holder, int (*each)(void *context, Atom url), void *context);
    // A re-display: closes the page documents opened after the first one,
    // which becomes current again with its build aborted and kept.
    void (*keep)(DocumentHolder *holder);
    // Begins the kept page document again from the frame's data, its parse
    // session going on (keep_charset 0: the charset is decided afresh).
    // 1, 0 when it failed, -1 when nothing was kept.
    int (*begin_again)(DocumentHolder *holder, int keep_charset);
};
// Empty until the document layer installs itself (no documents then).
// Filled by PageDoc_Install (engine/markup/page_document.cpp).
extern DocumentHolderOps DocumentHolderHooks;

// Page view flags (PageView::flags). Other bits belong to the layout
// parts that set them.
enum : uint32_t {
    VIEW_ACTIVE = 0x1,               // set up; the step does nothing without it
    VIEW_REFRESH_PENDING = 0x2,      // timed refresh counting: start, delay and URL valid
    VIEW_SUSPENDED = 0x4,            // the step returns at once
    VIEW_REFRESH_OFF = 0x20,         // timed refresh disabled for this view
    VIEW_SELF_IMAGE_OK = 0x40,       // an image whose URL is the page's own is not refused
    VIEW_IMAGE_EVENTS = 0x80,        // page events are wanted for image loads
    VIEW_NO_FOLLOW = 0x100,          // robots: the page's links are not to be followed
    VIEW_HAS_IMAGE = 0x200,          // a resource became kind 0
    VIEW_HAS_SHEET = 0x400,          // kind 2
    VIEW_HAS_SCRIPT = 0x800,         // kind 3
    VIEW_HAS_OBJECT = 0x1000,        // kind 1
    VIEW_CONTROLS_READ_ONLY = 0x2000,// controls and frames made now are read-only
    VIEW_REFRESH_RELOAD = 0x10000,   // the refresh load is made as a reload
    VIEW_ANIMATIONS_HELD = 0x20000,
    VIEW_KEPT = 0x200000,            // unloaded in mode 1: heap and resource list stay
    // Load state: VIEW_LOAD_END alone lets the document's "load" event be
    // posted; VIEW_LOAD_POSTED marks it posted, and a rebuild sets it first
    // so that the same document does not get its "load" again.
    VIEW_LOAD_END = 0x400000,        // the document's load end was processed
    VIEW_LOAD_POSTED = 0x800000,     // the document's "load" event was posted
    VIEW_NO_LAYOUT = 0x2000000,      // no pending style work is processed
    VIEW_NO_ROOT_WIDGET = 0x20000000,// the window has no root widget at set-up
};
// Page view flags of the form controls: a control was found modified; the
// read-only presentation (controls made now are readonly and disabled).
enum : uint32_t { VIEW_CONTROL_CHANGED = 0x10, VIEW_READ_ONLY_CONTROLS = 0x2000 };
// Page view script flags: the permission to run the page's scripts was
// asked (the answer pending), granted, or refused (or the question could
// not be posted); the page-start hook was called, and answered non-zero.
enum : uint32_t {
    VIEW_SCRIPT_ASKED = 1, VIEW_SCRIPT_ALLOWED = 2, VIEW_SCRIPT_REFUSED = 4,
    VIEW_SCRIPT_START_HOOK_CALLED = 16, VIEW_SCRIPT_START_HOOK_OK = 32,
};
// Page view options.
enum : uint32_t { VIEW_OPTION_NO_REPAINT = 8, VIEW_OPTION_DEFER = 64 };
// Page view style flags (PageView::style_flags): the styles computed now
// are provisional (a non-blocking sheet is still due, so elements take
// only their style attributes and the default sheets); the document is to
// be restyled once no sheet is pending; the set or order of the sheets
// changed, so the cascade starts again from the sheets on the inside list.
enum : uint32_t { VIEW_STYLES_PROVISIONAL = 8, VIEW_RESTYLE_WANTED = 64, VIEW_SHEETS_CHANGED = 128 };

// The page event types a frame posts.
enum : int32_t { PAGE_EVENT_UNLOAD = 1, PAGE_EVENT_LOAD = 2 };
// An "unload" whose end is to be told to the user interface: the window may close.
enum : int32_t { FRAME_EVENT_CLOSE_NOTICE = 2 };

// What a frame posts to a page view when its document loads or unloads
// (the page events themselves are the layout's PageEvent records, which
// PageViewHooks.post_event makes from it).
struct FramePageEvent {
    int32_t type;                    // PAGE_EVENT_*
    int32_t count;                   // for the committing frame: frames that got one
    void *target;                    // the document's first node, or null
    // "unload": the frame whose commit (or close) waits. "load": the
    // sub-frame whose load ended (its frameset's view gets the event), or
    // null for the view's own document.
    DocumentFrame *committing;
    int32_t close_notice;            // "unload": FRAME_EVENT_CLOSE_NOTICE when the window closes, else 0
    void *notice_argument;           // with the close notice: the closing BrowserWindow
};

// ---- The page's side of a build

// First option word.
enum : uint32_t {
    PAGE_OPT_TABLES_OFF = 0x8,
    PAGE_OPT_PLUGINS_OFF = 0x10,
    PAGE_OPT_FRAMES_OFF = 0x20,
    PAGE_OPT_IFRAMES_OFF = 0x40,
    PAGE_OPT_NAMESPACES = 0x2000,   // namespaces in HTML documents
};
// Second option word.
enum : uint32_t {
    PAGE_OPT2_NO_LINE_COUNT = 0x800, PAGE_OPT2_SCRIPTS_OFF = 0x1000, PAGE_OPT2_HIDE_NOSCRIPT = 0x10000,
};
// State word: the low three bits 1 while parsing is paused; scripts disabled.
enum : int32_t { PAGE_STATE_MASK = 7, PAGE_STATE_PAUSED = 1, PAGE_STATE_SCRIPTS_DISABLED = 16 };
// Page flag the rendering mode sets.
enum : uint32_t { PAGE_FLAG_QUIRKS = 4 };
// Style-sheet flags.
enum : uint32_t { SHEET_EXTERNAL = 1, SHEET_ALTERNATE = 0x40, SHEET_IN_BODY = 0x80 };
// Resource request kinds.
enum : int32_t { PAGE_REQUEST_SHEET = 21, PAGE_REQUEST_SCRIPT = 22 };

// One script element of the document, on the page view's script list.
// SCRIPT_QUEUED_AT_END: a deferred script queued at the end of the page;
// SCRIPT_QUEUED: handed to the script jobs; SCRIPT_DROPPED: a job let go
// of it.
enum : uint32_t {
    SCRIPT_INLINE = 1, SCRIPT_EXTERNAL = 2, SCRIPT_DEFERRED = 4, SCRIPT_QUEUED_AT_END = 8, SCRIPT_RECORD_REFUSED = 0x10,
    SCRIPT_QUEUED = 0x20, SCRIPT_DROPPED = 0x40,
};
struct ScriptRecord {
    uint32_t flags;              // SCRIPT_*
    void *element;
    LoadHandle *load;            // an external script's load (the resource module's), or null
    int32_t line;                // line of an inline script's start
    ScriptRecord *next;
    int32_t references;          // script jobs holding the record (the script list owns it)
};

// The page's modules as the document builders call them. Every operation
// may be null (the module is not there).
struct PageViewModules {
    void *context;
    // The style module queues a sheet: external with a URL, inline (the
    // element's text) without. 0 with *record set, or -6.
    int32_t (*queue_sheet)(void *context, void *element, const char *url, int32_t url_length, uint32_t media,
                           const char *title, int32_t title_length, uint32_t flags, void **record);
    // The resource module requests a URL (PAGE_REQUEST_*): 0 with *load
    // (the module's; it may not have finished), -6, or -8 refused.
    int32_t (*request_url)(void *context, const char *url, int32_t length, int32_t kind, LoadHandle **load);
    // Whether the resource module refuses external scripts.
    int (*refuses_scripts)(void *context);
    // The script module compiles a script's text: the compiled script, or null.
    void *(*compile)(void *context, const char *text, int32_t length, int32_t line);
    // The document moved on past a held script (or went back to it).
    void (*notify_frame)(void *context, void *page_document, void *node);
    // A handler text of an event of a node (the document root for the
    // body's): 1 added, 0 the node has one, -6.
    int32_t (*event_handler)(void *context, void *node, int32_t event, uint32_t offset, int32_t length);
    // The shown document is dropped (it is built again).
    void (*dropped)(void *context);
    // The frame's plug-in instances are destroyed (the document is built again).
    void (*destroy_plugins)(void *context);
};

// ---- The page view record
//
// Every DocumentFrame embeds one PageView: the per-frame page state beside
// the box tree that outlives a layout pass. Its lists live in its own node
// heap: each list head is an empty node of `heap` and the records on the
// list are its children. The layout subsystem (engine/layout/page_view_ops.h)
// sets the view up, steps it and unloads it; frame code reaches those
// operations through PageViewHooks. Everything from `options` on is the
// page's side of a build and the page-making run, used by frame loading and
// the document builders.

struct PageModule;
struct PageModuleRegistry;
struct PageViewStyle;     // the view's style parser and style store (layout's)
struct FontRecord;        // a cached display font of the view (layout's)
struct ViewResource;      // a sub-resource of the view (layout's)

enum { PAGE_MODULE_STATE_BYTES = 256, PAGE_VIEW_BUILTIN_IMAGES = 3, PAGE_VIEW_MODULE_SLOTS = 1 };

// A page module's instance in one view. The frame's creation fills
// `module` from the registry; the rest is zero until the module is started.
struct PageModuleSlot {
    PageModule *module;                                // null: no module registered
    void *instance;                                    // 0 until started for this view
    alignas(8) unsigned char state[PAGE_MODULE_STATE_BYTES];  // the module's own
};

// The focus bookkeeping of the layout's focus items (engine/layout/
// interaction.h): the heads of the two item orders, the initial-focus
// candidate, what the frame remembered of its last focus, and the layout
// view whose records the items name. Zero at set-up; the layout then sets
// the remembered words.
enum { FOCUS_MAIN_FIRST = 0, FOCUS_MAIN_LAST = 1, FOCUS_ALT_FIRST = 2, FOCUS_ALT_LAST = 3, FOCUS_HEADS = 4 };
struct PageFocusState {
    void *heads[FOCUS_HEADS];        // FocusItems, FOCUS_*; null: empty order
    void *candidate;                 // the initial-focus candidate, or null
    LayoutView *layout;              // null: the frame's viewport's
    int32_t remembered_index;        // position in the focus list; -1 none
    int32_t remembered_sequence;     // document sequence number of the last focused element; -1 none
    int32_t remembered_rect[4];      // the last focus rectangle (document terms)
    // The last geometry update of the items: the list's last item then,
    // its number (each item keeps the number of the update that last
    // measured it) and whether every item was measured then or after.
    void *geometry_last;
    uint32_t geometry_round;
    uint32_t geometry_current;
};

struct PageView {
    NodeHeap heap;                   // the view's nodes; pages.handles null: no heap
    PageModuleRegistry *registry;    // the engine's; set by the frame's creation
    uint32_t flags;                  // VIEW_*
    int32_t layout_mode;             // 8 when the frame's display flags held 0x200 at set-up, else 0
    DocumentFrame *frame;            // owner; set by the frame's creation
    // List heads (nodes of heap; null while the view is not set up).
    void *values;                    // typed value blocks, newest first
    void *fonts;                     // FontRecords
    void *resources;                 // ViewResources; kept across a mode-1 unload
    void *focus_items;               // groups of FocusItems
    void *map_links;                 // image-map link records
    void *controls;                  // form-control groups; an empty group first
    void *object_records;            // object elements
    void *child_frames;              // FrameRecords of frame and iframe elements
    void *pending_inside;            // pending style sheets inside the document
    void *pending_outside;           // pending sheets whose element is outside the root
    void *image_uses;                // ImageUse records
    void *image_index_cache;         // the image index entry looked up last, or null
    void *page_events;               // queued PageEvents, oldest first
    void *script_records;            // script elements
    void *timers;                    // ViewTimers by time; the blink timer first
    void *blink_records;
    void *marquee_records;
    PageViewStyle *style;            // style parser and store of the document, or null
    // Timed refresh.
    int32_t refresh_start;           // engine time the count began; -1 none
    int32_t refresh_delay;           // ms; -1 none
    Atom refresh_url;                // held until unload; null none
    PageFocusState focus_state;
    ViewResource *builtin_images[PAGE_VIEW_BUILTIN_IMAGES];
    PageModuleSlot module_slots[PAGE_VIEW_MODULE_SLOTS];
    OriginRecord origin;             // the document's origin; field[0] non-zero: loads carry 0x40000
    FontRecord *default_font;        // or null
    void *default_font_handle;       // the display's handle of the default font
    // What the sheet parse under way records (set while a sheet is parsed).
    struct {
        Atom url;                    // or null
        const char *text;
        int32_t length;
        int32_t charset;             // CharsetId
        int32_t kind;                // 2 while a style sheet is parsed, else 0
    } parsing;
    uint32_t options;                // VIEW_OPTION_*
    // What the shown document was opened with, kept so that it can be begun again.
    void *document;                  // the shown document's root node, or null
    DocumentBuilder *builder;        // or null: no document
    void *parameter;                 // the builder's parameter record
    DocumentNodeSizeFn node_size;    // the node sizes of its tree, or null
    LoadHandle *load;                // the frame's document load (not owned)
    int32_t documents_done;          // 1 once every page document finished or was stopped
    int32_t charset_override[2];     // set by a re-display with a charset: [0] the CharsetId
    // Page making.
    int32_t run_active;              // 1 from the document's opening until page making is done
    // Page events.
    DocumentFrame *unload_from;      // committing frame of an "unload" not yet handled, or null
    int32_t unload_waiting;          // committing frame: its "unload" events not yet handled
    // Marks read by tests and by the frame code.
    int32_t unload_events;           // "unload" events posted to this view
    int32_t load_events;             // load events posted
    int32_t relayouts;               // images whose size became known with a box to lay out again
    uint32_t script_flags;           // VIEW_SCRIPT_*
    uint32_t style_flags;            // VIEW_STYLES_PROVISIONAL, VIEW_RESTYLE_WANTED, VIEW_SHEETS_CHANGED
    int32_t setups;                  // times the view was set up
    // The page's side of a build. The words are the page's settings and
    // stay across documents; the title, scripts and marks are the document's.
    uint32_t page_options[3];        // PAGE_OPT_*, PAGE_OPT2_*, third word
    int32_t simplified_mode;         // 1 to 3: the frame's mode the page's HTML was built for; 0 none
    int32_t state;                   // PAGE_STATE_*
    int32_t forced_mode;             // 0 the DOCTYPE decides; 1 quirks, 2 almost standards, 3 standards
    uint32_t page_flags;             // PAGE_FLAG_QUIRKS, kept by the builder
    int32_t style_sheet;             // default sheet chosen: 0 quirks, 1 standards
    int32_t media;                   // 1 the default medium (screen)
    uint32_t media_mask;             // the default media mask
    const PageViewModules *modules;  // or null: no modules
    HandleString title;              // the frame title slot: the document's first title, or null
    int32_t pending_loads;           // loads scripts wait for (the resource module counts them)
    int32_t external_scripts;        // 1 once the document asked for an external script
    ScriptRecord *scripts;           // the document's scripts, in document order
    int32_t frame_notices;           // frameset notices of the document (frameset or not)
    int32_t frameset;                // the last notice's answer: 1 a frameset
    // The viewer's form tree (engine/viewer/form_controls.cpp): the root
    // the two words below belong to (another root: they are counted
    // again), its controls outside forms, and 1 when a control joined or
    // left a parent before others, so that the controls' positions are
    // made again before they are next read.
    void *form_root;
    int32_t form_loose_controls;
    int32_t form_numbers_stale;
    // Where the last look-up by number stopped (engine/viewer/form_slots.cpp:
    // the history saves a page's values form by form, control by control,
    // option by option): a form, a control, an option of the root above, or
    // null; cleared with it. A look-up further along steps on from there.
    void *form_seek_form;
    void *form_seek_control;
    void *form_seek_option;
};

// The layout subsystem's view operations, installed by Layout_Install;
// every slot is filled before the engine starts (engine_assembly.h).
struct PageViewHooksRecord {
    // Sets the view up for a new document; reuse 1 takes a kept view's heap
    // and resources. 1, or 0 out of memory (the view stays inactive).
    int (*init)(PageView *view, int reuse);
    // One time slice (images_only 1: the layout pass); the next delay in
    // ms, 0x7fffffff when nothing is pending.
    int32_t (*step)(PageView *view, int images_only);
    // Takes the document's state down: mode 0 frees all, 1 keeps the heap
    // and the resources for reuse, 2 releases contents and keeps the heap.
    void (*unload)(PageView *view, int mode);
    // The registry's pending hook as the frame step calls it (budget in ms).
    int32_t (*process_pending)(PageView *view, int32_t budget, int32_t *parsed);
    // Whether the view's images, style sheets and scripts are complete for
    // a mode switch: 1 all, 0 not (one still loads or waits), -1 it has none.
    int (*switch_resources)(PageView *view);
    // Releases the decoded images of resources used only outside the
    // rectangle (null: everywhere): 1 when any was released.
    int (*release_offscreen_images)(PageView *view, const Rect *rect);
    // Starts the load of the image at a point of the view: 1 when one was asked for.
    int (*load_resource_at)(PageView *view, int32_t x, int32_t y);
    // Makes the frame's notice a page event of the view ("unload" with the
    // handshake's words; "load" of the document or of a sub-frame): 1 when
    // the layout took it over, 0 when it could not be queued.
    int (*post_event)(PageView *view, const FramePageEvent *event);
    // Removes the image uses marked stale and lets go of the images left
    // without uses (once per change; the frame step calls it).
    void (*prune_image_uses)(PageView *view);
    // Lets every image resource of the view decode again (decoding on
    // demand, once the view has been laid out): 1 when any was held.
    int (*release_held_images)(PageView *view);
};
// Filled by Layout_Install (engine/layout/page_registry.cpp).
extern PageViewHooksRecord PageViewHooks;

// Clears the view of a new frame (null: a view without a frame) and points
// it at the registry (may be null).
void PageView_Attach(PageView *view, DocumentFrame *frame, PageModuleRegistry *registry);
// Forgets the document's title, scripts and marks, and tells the modules
// that the document is dropped.
void PageView_DropDocument(PageView *view);
// A new script record at the end of the script list, or null out of memory.
ScriptRecord *PageView_AddScript(PageView *view, void *element);
// The record of a script element, or null.
ScriptRecord *PageView_FindScript(const PageView *view, const void *element);
// The document's first title (text in the tree's charset): kept in the
// title slot and given to the frame. 1, or 0 out of memory.
int PageView_SetTitle(PageView *view, const char *text, int32_t length);
// The document tells its frame whether it is a frameset.
void PageView_FrameNotice(PageView *view, int frameset);
// Sets the view up for a new document (active): the layout's set-up, a
// kept view reused. 1, or 0 with the view inactive.
int PageView_Setup(PageView *view, uint32_t flags, uint32_t options);
// Closes the builder's document and unloads the view: keep_data keeps the
// holder's builder and load so that the document can be begun again, and
// the view's heap and resources for reuse (unload mode 1, else 0).
void PageView_Close(PageView *view, int keep_data);
// The layout's step of an active view (0x7fffffff without layout).
int32_t PageView_StepView(PageView *view, int images_only);
// Handles the frame events that no page event carries (no layout, or it
// could not queue them): an "unload" counts down its committing frame's
// waiting events; the last one marks that frame's unload events done.
void PageView_StepPosted(PageView *view);
// Opens a document of the load in the frame's holder with the builder and
// starts the frame's page making on it. 1, or 0.
int PageView_OpenDocument(PageView *view, LoadHandle *load, DocumentBuilder *builder, void *parameter,
                          DocumentNodeSizeFn node_size);
// Begins the kept document again from the frame's data, its parse session
// going on (keep_charset 0: the charset is decided afresh); a view whose
// holder kept none opens the document anew. 1, or 0.
int PageView_ReopenDocument(PageView *view, int keep_charset);
// Steps the holder's page documents; 1 when all finished (or there is none).
int PageView_StepDocuments(PageView *view, int32_t *timeout);
// Finishes the page documents still building.
void PageView_StopDocuments(PageView *view);
// The root of the shown document, or null.
void *PageView_Document(const PageView *view);
// The frame's page-making step: 1 when the page is made for now. Without
// page making bound the page counts as made once its documents are.
int PageView_StepPageMaking(PageView *view);
// Page making runs again (a tree edit was queued after it had finished).
void PageView_ResumePageMaking(PageView *view);
// Posts a frame's notice to the view: as a page event through the layout
// (PageViewHooks.post_event), else counted by PageView_StepPosted.
void PageView_PostEvent(PageView *view, const FramePageEvent *event);
// 1 when the view is prepared and shows content.
int PageView_HasContent(const PageView *view);
