// frame_load.h: moving documents into frames.
//
// A load is asked for (Frame_RequestLoad, answered by the user interface),
// carried out (Frame_OpenLoad: submitted and attached as the frame's current
// load), watched by the frame's time slice (Frame_Step) and, once its type
// is known, committed by the content handler (Frame_CommitLoad): the frames
// below are unloaded, the history is updated and the page view prepared.
// Also here: the load end (visit, refresh), same-document navigation,
// reloads, re-displays and documents loaded from memory ("about:blank").
#pragma once

#include <cstdint>

#include "engine/base/atoms.h"
#include "engine/base/strings.h"
#include "engine/core/heap_record.h"

struct ContentFrameHooks;
struct ContentHandlerRecord;
struct DocumentFrame;
struct LoadHandle;
struct LoadRequest;
struct FramePageEvent;
struct PageView;

// Load flags (bits 0xfff000 of a load's flag word) read by frame loading.
enum : uint32_t {
    LOAD_WINDOW_MODE = 0x2000,       // frames hosting inline frames take the window's mode
    LOAD_HISTORY_BACK = 0x4000,      // history navigation
    LOAD_HISTORY_FORWARD = 0x8000,
    LOAD_HISTORY = 0xc000,
    LOAD_KEEP_RECORDS = 0x10000,     // compare fragments; records move to the next document
    LOAD_RELOAD = 0x20000,           // keep the history entry; unload the old tree for reload
    LOAD_KEEP_STOPPED = 0x40000,     // the commit keeps the frame's stopped flag
    LOAD_FROM_MEMORY = 0x100000,     // the engine's own document: not counted, not reported
    LOAD_PLACEHOLDER = 0x200000,     // an empty document standing in for one that went elsewhere
    LOAD_STOP_PAGE_DOCS = 0x400000,  // stop unfinished page documents when submitted
    LOAD_FLAG_BITS = 0xfff000,
    LOAD_METHOD_BITS = 0xf00,
};

// Option word of a LoadRequest as kept by a posted load request.
enum : uint32_t {
    LOAD_OPTION_NO_SHORTCUT = 1,     // never served from the shown document
    LOAD_OPTION_SAME_DOCUMENT = 2,   // marked when posted: a fragment of the shown document
};

// Reasons of Frame_EndLoad.
enum : int {
    END_LOAD_UNLOAD = 0,
    END_LOAD_REPLACED = 1,
    END_LOAD_STOPPED = 2,
    END_LOAD_UNHANDLED = 3,
    END_LOAD_DROPPED = 4,
    END_LOAD_NO_HANDLER = 5,
    END_LOAD_KEEP_JOB = 6,
};

// Load states posted with kind 25 (frame state).
enum : int32_t { FRAME_LOAD_STARTED = 0, FRAME_LOAD_COMMITTED = 1 };
// Final load state reported with kind 24; 6, 7 and 8 end the reports of a load.
enum : int32_t { LOAD_REPORT_FINAL = 6 };

// Re-display kinds.
enum : int32_t {
    REDISPLAY_MODE_SWITCH = 1,
    REDISPLAY_CHARSET = 2,
    REDISPLAY_SETTINGS = 3,          // any other value: a settings change
};

// What a re-display is for: its kind and, for REDISPLAY_CHARSET, the two
// charset override words.
struct RedisplayKind {
    int32_t kind;                    // REDISPLAY_*
    int32_t charset[2];              // override words, kind 2 only
};

// 1 when the requester's document may not load the URL: a file: URL asked
// by a document that is not itself a file: document.
int Frame_RefusesLocalLoad(const DocumentFrame *requester, Atom url);
// Asks the user interface for a load into the frame (kind 0; kind 34 in a
// window flagged secondary). The request is taken over (cleared). requester:
// the frame the load is made for, or null (the user). 1 posted, 0 not (a
// file: load asked by a non-file document is refused).
int Frame_RequestLoad(DocumentFrame *frame, DocumentFrame *requester, LoadRequest *request,
                      intptr_t caller, const OriginRecord *origin);
// Asks the user interface for a new window for the load (kind 15; the
// request is taken over, the origin copied, null: none); 1 / 0.
int Frame_OpenTargetWindow(DocumentFrame *frame, Atom target_name, int32_t mode,
                           LoadRequest *request, const OriginRecord *origin);
// The answer to kind 15: the new window's top frame, or null.
DocumentFrame *Frame_OpenWindowFor(DocumentFrame *opener, Atom target_name, const char *features,
                                   int32_t mode);
// 1 when the request can be served from the frame's shown document.
int Frame_IsSameDocumentLoad(DocumentFrame *frame, const LoadRequest *request);
// Carries out an answered load request: 0 (*attached 1 when a load was
// attached) or an error, posted as a load error (kind 29).
int Frame_OpenLoad(DocumentFrame *frame, LoadRequest *request, const OriginRecord *origin,
                   void *history_entry, int *attached);

// Makes the handle the frame's current load (the previous one ends, reason 1).
void Frame_AttachLoad(DocumentFrame *frame, LoadHandle *handle);
// Reports the current (or the document) load's progress state (kind 24).
void Frame_ReportLoadState(DocumentFrame *frame, int current, int final);

// The frame's time slice: 2 a load is ready to commit, 1 every page
// document finished, 0 otherwise; *next_delay in milliseconds.
int Frame_Step(DocumentFrame *frame, int32_t *next_delay);
// Commits the current load: 0, -1 (nothing to commit, or the view could
// not be prepared) or -2 (waiting for the unload events).
int Frame_CommitLoad(DocumentFrame *frame, const ContentHandlerRecord *handler);

// The mode switch (the engine context's mode hooks). The mode of a frame
// about to show its document: a history load keeps the frame's mode, a
// document that is not HTML gets 0, a frame under one hosting inline frames
// its parent's (or, with LOAD_WINDOW_MODE, the window's), any other the
// window's mode.
int32_t ModeBuilder_ChooseMode(DocumentFrame *frame);
// In window mode 2: 1 when the frame of the view, waiting (switch state 1)
// and not being stopped, has its document parsed and its images, sheets
// and scripts complete (none flagged waiting); without such resources,
// when its load end was processed or its content reaches below the
// visible area. Else 0.
int ModeBuilder_IsReadyToSwitch(PageView *view);
// Sets up the page view and opens the document in it. 1, 0.
int Frame_PrepareView(DocumentFrame *frame, const ContentHandlerRecord *handler);
// Once per document: load event, visit, refresh timer.
void Frame_ProcessLoadEnd(DocumentFrame *frame);
// Posts "unload" to the frames of the subtree that show content: 1, or 0
// when none had to (the frame is then marked done).
int Frame_PostUnloadEvents(DocumentFrame *frame, const FramePageEvent *event_template);

// Serves a fragment of the shown document: 0 or -6.
int Frame_NavigateInDocument(DocumentFrame *frame, LoadRequest *request);
// Makes the page again from the current document. 1, 0.
int Frame_Rebuild(DocumentFrame *frame);
// Shows the document again from the data it has. 1, 0.
int Frame_ReopenDocument(DocumentFrame *frame, const int32_t *charset_override, int reuse);
// The frame class's re-show hook: 0, -1, -5 (nothing done) or -6.
int Frame_ReshowFrom(DocumentFrame *parent, DocumentFrame *frame, uint32_t load_flags,
                     Atom source_url, int32_t charset, int32_t margin_width, int32_t margin_height,
                     uint32_t scroll_mode_bits);
// Reloads the subtree: 0, -6 (memory) or -8 (a request could not be made).
int Frame_Reload(DocumentFrame *frame, DocumentFrame *requester, uint32_t load_flags,
                 const OriginRecord *origin, int reopen);
void Frame_PrepareRedisplay(DocumentFrame *frame, const RedisplayKind *kind);
void Frame_Redisplay(DocumentFrame *frame, const RedisplayKind *kind);

// The charset of the frame's document: which 0 the CharsetId in use (the
// forced one when the load has one), 1 its family's charset (0 without a
// family); -1 without a current document or for other values of which.
int32_t Frame_GetCharset(DocumentFrame *frame, int which);
// Loads the text (or nothing) as a document of the content type. 1, 0.
int Frame_LoadFromMemory(DocumentFrame *frame, Atom url, int32_t content_type, const char *text,
                         intptr_t value, uint32_t load_flags);
// Loads "<html></html>" under the URL ("about:blank" when 0). 1, 0.
int Frame_LoadEmpty(DocumentFrame *frame, Atom url, uint32_t load_flags);
// A frame made for a frame element that shows nothing yet, whose load went
// elsewhere or was refused, gets an empty placeholder document (the next
// document takes FRAME_PLACEHOLDER); other frames are left alone. 1, or 0
// when the placeholder could not be loaded.
int Frame_LoadPlaceholder(DocumentFrame *frame);

// How the content-handler registry reaches frames: install the result in
// the registry's `frames` at engine start.
const ContentFrameHooks *Frame_ContentHooks();
// The page view's side of sub-load decisions (installed by the layout; all
// null: no sub-load decision is asked).
void Frame_SetResourceHooks(DocumentFrame *(*resource_frame)(void *), void (*mark_waiting)(void *),
                            void (*resource_decided)(void *, LoadHandle *, int32_t));
