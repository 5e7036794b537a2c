// page_view.h: the least of a frame's page view, and the frame's document holder.
//
// Each frame embeds one PageView and one DocumentHolder. The view stands
// for the records of the layout and element-handling layers as far as
// frame loading uses them: the view's life cycle (set up for a document,
// step, unload), the posted page events ("unload") and the load-event and
// view-hook marks. The holder keeps the frame's page documents, whose
// operations the document layer installs.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"

struct DocumentFrame;
struct LoadHandle;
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
};

// Clears the view of a new frame.
void PageView_Init(PageView *view, DocumentFrame *frame);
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
