// script_jobs.h: every piece of script a page runs, as a job on its page view.
//
// A ScriptJob is a node of the page view's heap: what is to be run (an
// event handler, a source text or "javascript:" URL, a prepared context
// with its completion callback, a SCRIPT element, or a context a callback
// hands over), the script context once there is one, and its state:
// prepare (permission, compile or obtain a context), run (one slice of the
// script module per step), done (completion work by kind).
//
// Jobs of kinds 1 to 4 hang under a holder: a page event of type
// "script_scheme" appended to the view's event queue, which the page-event
// drain steps job by job and frees with its last job. A job that blocks
// the parser (SCRIPT_JOB_BLOCKS_PARSER) is stepped by the parse step
// itself; the drain stops at it. Kind 0 jobs hang under the page event
// they serve. The script engine is reached only through the page's script
// module (page module 22) and its ScriptJobSlots.
//
// The page's permission to run scripts is asked of the user once per page
// view (request kind 10) when the frame asks for confirmation; every job
// waits in prepare until the answer arrives.
//
//   ScriptJob_QueueSource(view, atom, 0, nullptr);   // runs at the next drain
//   ... the page view's step drains the queue: prepare, run slices, done
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/heap_record.h"
#include "engine/core/page_view.h"
#include "engine/markup/page_document.h"

struct PageEvent;
struct PageModuleSlot;
struct FocusItem;
struct NodeData;

// ---- The script module's slots (page module 22)
//
// Every slot takes the view's module slot first (its instance and its
// state). A null slot is a module that cannot do that: compile answers no
// context, run_slice no pending work, still_running finished.
enum : int32_t { SCRIPT_COMPILE_OPTION_WORDS = 3 };
extern const int32_t ScriptCompileOptions[SCRIPT_COMPILE_OPTION_WORDS];   // {1, -1, 0}
struct ScriptJobSlots {
    // A script context that runs the text, or null.
    void *(*compile)(PageModuleSlot *module, const char *text, int32_t length, const int32_t *options);
    // 0: more work, run again at once; EVENT_NO_TIME (0x7fffffff): nothing pending.
    int32_t (*run_slice)(PageModuleSlot *module, void *context);
    // Non-zero while the context has not finished.
    int (*still_running)(PageModuleSlot *module, void *context);
    void (*free_context)(PageModuleSlot *module, void *context);
    // The DOM Event object of a page event, or null; released by the owner of the event.
    void *(*make_event_object)(PageModuleSlot *module, PageEvent *event);
    void (*release_event_object)(PageModuleSlot *module, void *object);
    // A context running the handler text (text non-null) or the listener
    // list, or null when there is nothing to run.
    void *(*dispatch)(PageModuleSlot *module, const char *text, int32_t length, const int32_t *options,
                      void *listeners, void *job);
    // Ends a handler's dispatch: its false result prevents the page event's
    // default (event null: the dispatch is dropped).
    void (*event_completion)(PageModuleSlot *module, void *context, PageEvent *event);
};

// ---- Records

enum : int32_t {
    SCRIPT_JOB_EVENT = 0,       // an event handler; subject: target node, detail: listener node
    SCRIPT_JOB_SOURCE = 1,      // a source text or "javascript:" URL; subject: the Atom, detail: source flags
    SCRIPT_JOB_CONTEXT = 2,     // a prepared context; subject: callback argument, detail: ScriptJobDone
    SCRIPT_JOB_ELEMENT = 3,     // a SCRIPT element; subject: its ScriptRecord (referenced)
    SCRIPT_JOB_CALLBACK = 4,    // a context a callback hands over; detail: ScriptJobSupply
    SCRIPT_JOB_KINDS = 5,
};
// Job states (ScriptJob::state).
enum : int32_t { SCRIPT_JOB_DONE = 0, SCRIPT_JOB_PREPARE = 1, SCRIPT_JOB_RUN = 2 };
// Job flags (kind 3 only).
enum : uint32_t { SCRIPT_JOB_BLOCKS_PARSER = 1 };
// Delay of a job with nothing pending.
enum : int32_t { SCRIPT_JOB_NO_TIME = 0x7fffffff };
// The holder's extra word: the drain resolves no target for it.
enum : uint32_t { SCRIPT_HOLDER_NO_TARGET = 1 };
// Step 1 of kind 1: the prefix a "javascript:" URL loses, in any case.
enum : int32_t { SCRIPT_URL_PREFIX_LENGTH = 11 };

// Kind 2's completion: result 0 when the context finished, -1 when the job
// was released before.
typedef void (*ScriptJobDone)(PageModuleSlot *module, void *context, intptr_t argument, void *job_node,
                              int32_t result);
// Kind 4's supplier: 0 with the module and context, -2 or -3 not ready,
// anything else ends the job unrun.
typedef int32_t (*ScriptJobSupply)(PageView *view, void *job_node, PageModuleSlot **module, void **context);

// One job. The head is what document.write sees of it: the state and the
// context that identifies the writer.
struct ScriptJobRecord {
    ScriptJob head;              // state SCRIPT_JOB_*; script_context: the context, null while none
    int32_t kind;                // SCRIPT_JOB_EVENT .. SCRIPT_JOB_CALLBACK
    uint32_t flags;              // SCRIPT_JOB_BLOCKS_PARSER (kind 3), else 0
    PageModuleSlot *module;      // the view's script module slot, or null
    intptr_t subject;            // by kind, see SCRIPT_JOB_*
    intptr_t detail;             // by kind, see SCRIPT_JOB_*
    intptr_t event_word;         // kind 0: a word copied from the page event
    void *event_object;          // kind 0: the DOM Event object (the event's owner releases it)
};

// ---- Queueing (0 queued, -1 view not active, -8 refused, -6 out of memory)

// A new "script_scheme" holder at the end of the view's event queue, with
// the origin (EVENT_HAS_ORIGIN) or none; null out of memory or without a queue.
void *ScriptJob_NewHolder(PageView *view, const OriginRecord *origin);
// A new job of the kind in state prepare under the holder, before the job
// node `before` (null: last); null out of memory. For producers that fill
// the job themselves (kind 4 has no queueing operation of its own).
ScriptJobRecord *ScriptJob_Add(PageView *view, void *holder, void *before, int32_t kind);
// A source text; the atom gains a reference. Also queued while the
// permission question is pending.
int32_t ScriptJob_QueueSource(PageView *view, Atom source, intptr_t source_flags, const OriginRecord *origin);
// A prepared context with its completion (no permission check).
int32_t ScriptJob_QueueContext(PageView *view, PageModuleSlot *module, void *context, intptr_t argument,
                               ScriptJobDone done, ScriptJobRecord **out);
// A SCRIPT element's record: marked SCRIPT_QUEUED; refused (-8) unless it
// is inline or external and not SCRIPT_RECORD_REFUSED. Goes before `before` in
// its holder (a script written while another runs comes next), else into
// a new holder at the end. The job holds a reference on the record.
int32_t ScriptJob_QueueElement(PageView *view, uint32_t flags, ScriptRecord *script, ScriptJobRecord *before,
                               ScriptJobRecord **out);
// The page-event drain's slot for a script listener (listener kind 8) of
// an event: queues or reuses the event's kind 0 job and prepares its
// context. 1 handled (nothing to run, refused, or retry later: ND_BUSY;
// ready: ND_JOB_QUEUED), 0 view not active, no script module or out of memory.
int ScriptJob_QueueEventHandler(PageView *view, FocusItem *holder, void *record_node, NodeData *listener,
                                void *event_node, PageEvent *event);

// ---- Running

// One step: 1 finished, 0 not; *delay the wish (SCRIPT_JOB_NO_TIME none).
// event: the page event of a kind 0 job, null when the parse step steps it.
int ScriptJob_Step(PageView *view, void *job_node, ScriptJobRecord *job, PageEvent *event, int32_t *delay);
// Releases what the job holds (finished or not); the node stays.
void ScriptJob_Release(PageView *view, void *job_node, ScriptJobRecord *job);
// 1 when a queued job runs the context, with its event's type and its node.
int ScriptJob_FindByContext(PageView *view, void *context, int32_t *event_type, void **job_node);
// The same with the job's holder (its queued page event) and the job; 0 none.
int ScriptJob_FindHolder(PageView *view, void *context, PageEvent **holder, ScriptJobRecord **job);

// ---- Permission

// 0 allowed, -2 waiting for the user's answer, -8 refused, -6 out of memory.
int32_t ScriptJob_CheckAllowed(PageView *view);
// 0 allowed, -8 otherwise; never asks.
int32_t ScriptJob_IsAllowed(PageView *view);
// 1 when the engine has a script module that runs jobs (without one no
// script runs, whatever the permission says).
int ScriptJob_ModuleRegistered(const PageView *view);

// A "javascript:" URL's text (without its prefix) as script: %XX escapes
// decoded, then converted from the frame's document charset to UTF-8. A
// new HandleString the caller frees, 0 on failure.
HandleString ScriptJob_UrlScriptText(PageView *view, const char *text, int32_t length);

// ---- The frame's queue

// The document layer's view of the view's jobs (ScriptJobQueue) and the
// page's modules the HTML builder calls (external scripts requested as
// resources of kind 22, texts compiled by the script module).
struct ViewScriptQueue {
    ScriptJobQueue queue;        // first: the holder's script_jobs points here
    PageViewModules modules;
    PageView *view;
};
// Fills the record for the view.
void ScriptJob_InitQueue(ViewScriptQueue *queue, PageView *view);
// The layout's calls into the jobs (page-event drain, event handlers).
void ScriptJob_Install();
