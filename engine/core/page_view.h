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

struct DocumentFrame;
struct LoadHandle;
struct PageView;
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

struct DocumentHolderOps {
    // Closes every page document, then opens one for the load with the
    // builder (and its handler parameter). 1, or 0.
    int (*open)(DocumentHolder *holder, LoadHandle *load, DocumentBuilder *builder, void *parameter);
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
};
// Empty until the document layer installs itself (no documents then).
extern DocumentHolderOps DocumentHolderHooks;

// Page view flags.
enum : uint32_t {
    VIEW_ACTIVE = 0x1,
    VIEW_RUNNING = 0x2,
    VIEW_SOFT_STOPPED = 0x4,
    VIEW_STOPPED = 0x20,
    VIEW_LOAD_END = 0x400000,        // the document's load end was processed
    VIEW_REBUILD = 0x800000,
    VIEW_NO_LAYOUT = 0x2000000,
    VIEW_RESOURCES_OFF = 0x20000000,
};
// Page view options.
enum : uint32_t { VIEW_OPTION_NO_REPAINT = 8, VIEW_OPTION_DEFER = 64 };

// The page event types a frame posts.
enum : int32_t { PAGE_EVENT_UNLOAD = 1, PAGE_EVENT_LOAD = 2 };

// A page event: 104 bytes on the machine it was laid out for.
struct PageEvent {
    int32_t type;                    // PAGE_EVENT_*
    int32_t count;                   // for the committing frame: frames that got one
    void *target;                    // the document's first node, or null
    DocumentFrame *committing;       // the frame whose commit waits
    int32_t words[20];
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
enum : uint32_t { SCRIPT_INLINE = 1, SCRIPT_EXTERNAL = 2, SCRIPT_DEFERRED = 4, SCRIPT_REFUSED = 0x10 };
struct ScriptRecord {
    uint32_t flags;              // SCRIPT_*
    void *element;
    LoadHandle *load;            // an external script's load (the resource module's), or null
    int32_t line;                // line of an inline script's start
    ScriptRecord *next;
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

struct PageView {
    DocumentFrame *frame;            // owner
    uint32_t flags;                  // VIEW_*
    uint32_t options;                // VIEW_OPTION_*
    // What the shown document was opened with, kept so that it can be begun again.
    void *document;                  // the shown document's root node, or null
    DocumentBuilder *builder;        // or null: no document
    void *parameter;                 // the builder's parameter record
    LoadHandle *load;                // the frame's document load (not owned)
    int32_t documents_done;          // 1 once every page document finished or was stopped
    int32_t charset_override[2];     // set by a re-display with a charset: [0] the CharsetId
    // Page-making run.
    int32_t run_active;              // 1 while a run makes the page
    // Page events.
    DocumentFrame *unload_from;      // committing frame of an "unload" not yet handled, or null
    int32_t unload_waiting;          // committing frame: its "unload" events not yet handled
    // Marks read by tests and by the frame code.
    int32_t unload_events;           // "unload" events posted to this view
    int32_t load_events;             // load events posted
    int32_t view_hook_runs;          // times the view hook ran
    int32_t setups;                  // times the view was set up
    // The page's side of a build. The words are the page's settings and
    // stay across documents; the title, scripts and marks are the document's.
    uint32_t page_options[3];        // PAGE_OPT_*, PAGE_OPT2_*, third word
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
};

// Clears the view of a new frame (null: a view without a frame).
void PageView_Init(PageView *view, DocumentFrame *frame);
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
// Sets the view up for a new document (active). 1, or 0.
int PageView_Setup(PageView *view, uint32_t flags, uint32_t options);
// Unloads the view: closes the builder's document; keep_data keeps the
// holder's builder and load so that the document can be begun again.
void PageView_Unload(PageView *view, int keep_data);
// Handles the posted page events: an "unload" counts down its committing
// frame's waiting events; the last one marks that frame's unload events done.
void PageView_Step(PageView *view);
// Opens a document of the load in the frame's holder with the builder. 1, or 0.
int PageView_OpenDocument(PageView *view, LoadHandle *load, DocumentBuilder *builder,
                          void *parameter);
// Begins the kept document again from the bytes already received. 1, or 0.
int PageView_ReopenDocument(PageView *view);
// Steps the holder's page documents; 1 when all finished (or there is none).
int PageView_StepDocuments(PageView *view, int32_t *timeout);
// Finishes the page documents still building.
void PageView_StopDocuments(PageView *view);
// The root of the shown document, or null.
void *PageView_Document(const PageView *view);
// The page-making run: 1 when it finished.
int PageView_StepRun(PageView *view);
// Posts a page event to the view.
void PageView_PostEvent(PageView *view, const PageEvent *event);
// 1 when the view is prepared and shows content.
int PageView_HasContent(const PageView *view);
