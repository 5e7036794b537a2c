// page_document.h: one document being loaded, built and shown.
//
// A PageDocument binds a load, the DocumentBuilder of its content type
// (through its ParseSession) and the DocumentTree the builder fills, and
// drives the build in time slices (PageDoc_Step). It also carries what
// scripts do while the document is built: the text that document.write
// adds at the running script's place (a stack of up to four nested
// writers), text written after the parse (collected and loaded as a new
// document), a pending fragment insertion and the mutation hook.
//
// Page documents live in a DocumentHolder (page_view.h): the frame's, or a
// standalone one (a script's response document). The holder embeds one and
// chains more from its owner's PageDocPool.
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/heap_record.h"
#include "engine/core/page_view.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/parse_session.h"

struct PageDocument;

// The content type's record: its builder, the begin operation (null:
// accepted) and the tree's node-size function; parameter: the builder's
// parameter record of the content handler.
struct PageDocType {
    DocumentBuilder *builder;
    int (*begin)(PageDocument *page_document);
    NodeSizeFn node_size;
    void *parameter;
};

// The page-document pool of a holder's owner.
struct PageDocPool {
    int32_t count;                           // page documents in array
    PageDocument *array;                     // or null
    intptr_t word;
    void *(*allocate)(int64_t size);         // null: the handle heap
    void (*release)(PageDocument *page_document);   // null: the handle heap
    const intptr_t *settings;                // the trees' settings block
};

// A script job of the frame's job queue, as far as document.write uses it.
struct ScriptJob {
    int32_t state;            // 0 done
    void *script_context;     // identifies the writer
};
struct ScriptRecord;
// The frame's script-job queue (element handling).
struct ScriptJobQueue {
    // 1 when the job is first in its place of the queue.
    int (*is_first)(ScriptJobQueue *queue, ScriptJob *job);
    void (*step)(ScriptJobQueue *queue, ScriptJob *job);
    void (*release)(ScriptJobQueue *queue, ScriptJob *job);
    // Whether scripts may run for the page: 0 yes, -8 not available (no
    // script engine, or scripts off), -2 the script engine is being started
    // (ask again), -6 out of memory. Null: not available.
    int32_t (*check_allowed)(ScriptJobQueue *queue);
    // Queues a job that runs the script, before the job given (a script
    // written by a running script comes next) or at the end: 0 with *job
    // set, -8 refused, or -6. The job compiles its script through the
    // builder's compileScript slot when it runs.
    int32_t (*queue_element)(ScriptJobQueue *queue, ScriptRecord *script, ScriptJob *after, ScriptJob **job);
};

// Page-maker handler slots (element handling), numbered as the handler table.
enum {
    MAKER_NODES_INSERTED = 10, MAKER_NODE_REMOVED = 11, MAKER_NODE_FREED = 12, MAKER_INSERT = 13,
    MAKER_REPLACE = 14, MAKER_INSERT_FRAGMENT = 15, MAKER_REMOVE = 17, MAKER_ATTR_CHANGING = 19,
    MAKER_ATTR_CHANGED = 20, MAKER_PENDING = 22, MAKER_PENDING_LAYOUT = 23, MAKER_ELEMENT_CREATED = 24,
    MAKER_SLOTS = 25,
};
// The frame's page maker: a handler table with its handler.
struct PageMaker {
    void *handler;
    int32_t (*nodes_inserted)(void *handler, void *parent, void *reference, void *node);
    int32_t (*node_removed)(void *handler, void *node);
    void (*node_freed)(void *handler, void *node);
    int32_t (*insert)(void *handler, void *parent, void *reference, void *first, void *last,
                      const OriginRecord *origin);
    int32_t (*replace)(void *handler, void *parent, void *first, void *last, void *old_child,
                       const OriginRecord *origin);
    int32_t (*insert_fragment)(void *handler, void *target, int32_t position, void *root, intptr_t extra,
                               const OriginRecord *origin);
    int32_t (*remove)(void *handler, void *parent, void *first, void *last, const OriginRecord *origin);
    int32_t (*attr_changing)(void *handler, void *element, const void *attribute, uint32_t *class_bits);
    int32_t (*attr_changed)(void *handler, void *element, const void *attribute, const char *value,
                            int32_t length, const OriginRecord *origin);
    int32_t (*pending)(void *handler, void *node, intptr_t word);
    int32_t (*pending_layout)(void *handler, void *node, intptr_t word);
    int32_t (*element_created)(void *handler, void *node);
    // The viewer adjusts the text boxes of a node whose text changed.
    int32_t (*text_replaced)(void *handler, void *node, uint32_t offset, int32_t length, int32_t shift);
    int32_t (*text_appended)(void *handler, void *node, uint32_t offset, int32_t length, uint32_t old_offset,
                             int32_t old_length);
    void (*step)(void *handler);       // one page-making step
    int32_t building;                  // 1 while the page maker builds the page
    // The builder rolls back: every node after the position (node; direction
    // 1 entering, 0 leaving) is about to be freed, and the page maker undoes
    // what it presented after it. Flags: TRUNCATE_*.
    int32_t (*tree_truncated)(void *handler, uint32_t flags, void *node, uint32_t direction);
};
// Flags of a roll-back: the document-wide state that the page maker read
// when it began still holds (it need not begin again).
enum : uint32_t { TRUNCATE_KEEP_BEGUN = 1 };

// Page document flags.
enum : uint32_t {
    PD_FINISHED = 0x1,
    PD_FAILED = 0x2,
    PD_POOL_SLOT = 0x4,
    PD_POOL_ALLOCATED = 0x8,
    PD_WRITING = 0x10,          // the write stack is not empty
    PD_WRITTEN_STREAM = 0x20,
    PD_COLLECTED = 0x40,        // collected text waits to be loaded
    PD_FRAGMENT = 0x100,
    PD_ABORTED = 0x400,
    PD_HELD = 0x800,            // the builder holds at a script
    PD_DEFERRED = 0x4000,       // completeDeferred must run
    PD_WRITABLE = 0x8000,       // open for document.write
    PD_KEEP = PD_POOL_SLOT | PD_POOL_ALLOCATED,
};

// The attribute classes a node of the main tree is indexed under (id, name, class).
enum : uint32_t { PD_INDEXED_CLASSES = ATTR_CLASS_ID | ATTR_CLASS_NAME | ATTR_CLASS_CLASS };

// Mutation codes: node group plus event.
enum : uint32_t {
    MUT_CLOSING = 1, MUT_ADDED = 3, MUT_REMOVED = 4, MUT_CHANGED = 5, MUT_ATTR_REMOVED = 6,
    MUT_ELEMENT = 16, MUT_CHARDATA = 32, MUT_PI = 48, MUT_ATTRIBUTE = 64,
};

enum : int32_t {
    PD_WRITE_STACK = 4,
    PD_WRITE_DELAY_MS = 1000,
    PD_DEFAULT_CONTENT_TYPE = 10,
};

struct PageDocWriteEntry {
    ScriptJob *job;
    HandleString buffer;       // or 0
};

struct PageDocument {
    PageDocPool *owner;
    DocumentHolder *holder;
    uint32_t flags;                       // PD_*
    LoadHandle *resource;                 // borrowed; 0 none
    const PageDocType *type;
    Atom url;
    Atom second_url;                      // the base URL a base element gave, or 0
    Atom target;                          // the default target a base element gave, or 0
    ParseSession session;
    DocumentTree tree;
    PageDocument *next, *previous;
    int32_t write_depth;                  // 0..4
    PageDocWriteEntry writes[PD_WRITE_STACK];
    HandleString collected;               // or 0
    CharsetId write_charset;
    uint32_t write_deadline;              // tick
    Atom write_url;                       // or 0
    uint32_t content_type;                // of the collected text
    HandleString fragment;                // or 0
    void *fragment_target;
    intptr_t fragment_extra;
    int32_t fragment_position;
    struct {
        intptr_t context;
        int (*fn)(PageDocument *page_document, uint32_t code, void *node);
    } mutation_hook;
    OriginRecord origin;
    PageDocType own_type;                 // the type record of a document opened by a content handler
};
static_assert(sizeof(PageDocument) <= PAGE_DOCUMENT_BYTES, "the holder's embedded room is too small");

inline PageDocument *Holder_Embedded(DocumentHolder *holder) { return (PageDocument *)holder->embedded; }

// ---- Life
void PageDoc_Init(PageDocument *pd, PageDocPool *owner, PageDocument *previous);
int PageDoc_Begin(PageDocument *pd, LoadHandle *resource, const PageDocType *type);
int PageDoc_BeginFromFrame(PageDocument *pd, int keep_charset);
void PageDoc_Close(PageDocument *pd);
void PageDoc_Abort(PageDocument *pd);
// 0 not finished, 1 finished, 3 finished with failure; *timeout is lowered
// to the time left when collected text waits.
int32_t PageDoc_Step(PageDocument *pd, int32_t *timeout);

// ---- document.write
int32_t PageDoc_Write(PageDocument *pd, const char *text, int32_t length, CharsetId charset,
                      void *script_context, Atom url);
int32_t PageDoc_FeedWrite(PageDocument *pd, int32_t entry);
int32_t PageDoc_WriteClose(PageDocument *pd, LoadHandle **resource);
void PageDoc_ClearWrites(PageDocument *pd);
int32_t PageDoc_PopWrite(PageDocument *pd);
// Pushes a writer (the HTML builder does, at a script): 1, or 0 when four are on the stack.
int PageDoc_PushWrite(PageDocument *pd, ScriptJob *job);

// ---- Other
void PageDoc_DropNodesBeyondMark(PageDocument *pd, void *node, int side);
int PageDoc_NodeNotify(PageDocument *pd, void *node, uint32_t event);
// Calls the mutation hook; 1 when accepted (or there is no hook).
int PageDoc_Mutation(PageDocument *pd, uint32_t code, void *node);

// ---- Holders
// A standalone holder (no frame) over the owner's pool.
void Holder_Init(DocumentHolder *holder, PageDocPool *owner, DocumentFrame *frame);
int PageDoc_Open(DocumentHolder *holder, LoadHandle *resource, const PageDocType *type);
void PageDoc_CloseAll(DocumentHolder *holder);
void PageDoc_StopAll(DocumentHolder *holder);

// The page maker and script-job queue of the holder's frame, or null.
inline PageMaker *PageDoc_PageMaker(const PageDocument *pd)
{
    return pd->holder && pd->holder->frame ? (PageMaker *)pd->holder->page_maker : nullptr;
}
inline ScriptJobQueue *PageDoc_ScriptJobs(const PageDocument *pd)
{
    return pd->holder ? (ScriptJobQueue *)pd->holder->script_jobs : nullptr;
}

// Installs the holder operations that frame loading calls (page_view.h).
void PageDoc_Install();

// The engine's base builder record and the page-document pool of frames
// (start step 14, kept in the context's markup record).
struct MarkupBuilders {
    DocumentBuilder base;
    PageDocPool pool;
    intptr_t tree_settings[2];     // default vocabulary descriptor, tab width
    int32_t step_budget;           // ms of one parsing slice
    TextDecoder html_decoder;      // the HTML builder's decoder settings
    HtmlBuilder html;              // the page builder of HTML and XHTML
    struct ViewerBuilders *viewers;   // the plain-text and viewer page builders (viewer_page.h)
    struct HtmlWrapperBuilder *wrapper;   // image documents (html_wrapper.h)
    struct FeedBuilders *feeds;           // RDF, RSS and Atom feeds (feed_builders.h), or null
    struct SimplifiedBuilder *simplified; // modes 1 to 3 (simplified_builder.h), or null
};
enum : int32_t { BUILDER_STEP_BUDGET_MS = 100 };
int Markup_InitBuilders(EngineContext *ctx);
void Markup_TermBuilders(EngineContext *ctx);
void *Markup_HolderPool(EngineContext *ctx);
