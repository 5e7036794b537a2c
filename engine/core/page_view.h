// page_view.h: the least of a frame's page view, document holder and page-making run.
//
// Each frame embeds one PageView. It stands for the records of the
// document, layout and element-handling layers as far as frame loading
// uses them: the view's life cycle (set up for a document, step, unload),
// the document holder that feeds the document load's bytes, in order and
// once each, to the content handler's DocumentBuilder, the posted page
// events ("unload") and the load-event and view-hook marks.
#pragma once

#include <cstdint>

struct DocumentFrame;
struct LoadHandle;
struct DocumentBuilder;

// A document builder: the document layer's consumer of a load's bytes.
// Every operation gets the builder first; `document` is what open returned.
struct DocumentBuilder {
    void *context;     // the builder's own
    // A new document for the load in the frame, or null (the view fails).
    void *(*open)(DocumentBuilder *builder, DocumentFrame *frame, LoadHandle *load,
                  void *parameter);
    // The next bytes of the document; 0 stops the document.
    int (*write)(DocumentBuilder *builder, void *document, const char *bytes, int32_t count);
    // Every byte was written (the load completed).
    void (*finish)(DocumentBuilder *builder, void *document);
    // The document is closed (unload, re-display); frees what open made.
    void (*close)(DocumentBuilder *builder, void *document);
};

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

// Document state flags.
enum : uint32_t {
    DOC_OPEN = 1,
    DOC_FINISHED = 2,                // every byte written and finish called
    DOC_STOPPED = 4,                 // stopped before its end
};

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
    // Document holder: one document at a time.
    DocumentBuilder *builder;        // or null: no document
    void *parameter;                 // the builder's parameter record
    void *document;                  // what the builder's open returned
    LoadHandle *load;                // the frame's document load (not owned)
    int32_t written;                 // bytes handed to the builder
    uint32_t document_flags;         // DOC_*
    int32_t charset;                 // charset of the current document, -1 none
    int32_t charset_override[2];     // set by a re-display with a charset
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
// Opens a document of the load in the holder with the builder. 1, or 0.
int PageView_OpenDocument(PageView *view, LoadHandle *load, DocumentBuilder *builder,
                          void *parameter);
// Feeds the bytes that arrived; 1 when the document finished (or there is none).
int PageView_StepDocuments(PageView *view);
// Stops an unfinished document.
void PageView_StopDocuments(PageView *view);
// Begins the held document again from the bytes already received. 1, or 0.
int PageView_ReopenDocument(PageView *view);
// The page-making run: 1 when it finished.
int PageView_StepRun(PageView *view);
// Posts a page event to the view.
void PageView_PostEvent(PageView *view, const PageEvent *event);
// 1 when the view is prepared and shows content.
int PageView_HasContent(const PageView *view);
