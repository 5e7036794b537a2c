// window_script_state.h: the record through which a script waits for the
// user interface's answer to a dialog or a window it opened.
//
// One record per BrowserWindow, in the window's keyed records (kind 30000
// under window->record_node). The script bindings make it when a script
// asks (alert, confirm, prompt, open) and read the answer when the script
// runs again; the request completion here stores the answer and marks the
// record answered. A record answers only the context that asked: a
// request whose context no longer waits in the record changes nothing.
//
//   WindowState_Set(window, context, WINDOW_DIALOG_PROMPT, 1);   // the script waits
//   ... Request_Complete -> WindowState_AnswerText(window, context, text)
//   WindowState_Kind(window, WINDOW_STATE_ANSWERED) == WINDOW_DIALOG_PROMPT
#pragma once

#include <cstdint>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/core/heap_record.h"

struct BrowserWindow;
struct EngineRequest;

enum : uint32_t { HEAP_RECORD_WINDOW_SCRIPT = 30000 };
// Dialog kinds.
enum : int32_t {
    WINDOW_DIALOG_NONE = -1, WINDOW_DIALOG_ALERT = 0, WINDOW_DIALOG_CONFIRM = 1, WINDOW_DIALOG_PROMPT = 2,
    WINDOW_DIALOG_OPEN = 3,
};
// Flags.
enum : uint32_t { WINDOW_STATE_WAITING = 1, WINDOW_STATE_ANSWERED = 2 };

struct WindowScriptState {
    HeapRecord head;      // kind HEAP_RECORD_WINDOW_SCRIPT; a prompt's release frees its answer text
    int32_t dialog;       // WINDOW_DIALOG_*
    uint32_t flags;       // WINDOW_STATE_*
    void *context;        // the waiting script context
    void *owner;          // the script view of that context (freed with the view)
    intptr_t answer;      // confirm 1/0, a prompt's HandleString or 0, the opened window's top frame
};

// Replaces the window's record by a waiting one for the context of the
// view `owner`. text: the answer is a HandleString the record frees.
// 1 stored, 0 out of memory (no record is left then).
int WindowState_Set(BrowserWindow *window, void *context, void *owner, int32_t dialog, int text);
// A copy of the record: 1, or 0 when the window has none.
int WindowState_Get(BrowserWindow *window, WindowScriptState *out);
// The dialog kind when one of the mask's flags is set, else WINDOW_DIALOG_NONE.
int32_t WindowState_Kind(BrowserWindow *window, uint32_t mask);
// Sets (on) or clears the bits; nothing without a record.
void WindowState_SetFlags(BrowserWindow *window, uint32_t bits, int on);
// Replaces the answer word and gives back the one before (0 without a record).
intptr_t WindowState_Exchange(BrowserWindow *window, intptr_t value);
// Frees the record (its release runs).
void WindowState_Free(BrowserWindow *window);
// Frees the record when it waits for that context / for a context of that view.
void WindowState_ContextGone(BrowserWindow *window, void *context);
void WindowState_OwnerGone(BrowserWindow *window, void *owner);

// The answers of the request completion; each does nothing unless the
// record waits for that context (context null: any). Answer stores the
// word, AnswerText a text (taken over: freed when not stored), and
// Answered clears the waiting flag and sets the answered one.
void WindowState_Answer(BrowserWindow *window, void *context, intptr_t value);
void WindowState_AnswerText(BrowserWindow *window, void *context, HandleString text);
void WindowState_Answered(BrowserWindow *window, void *context);

// The window and the waiting context a script request names: kinds 11 to
// 13 by their frame and script context (RequestScriptDialogArgs);
// kind 15 by its opener frame and the script context in
// RequestOpenWindowArgs::script. Null window for any other request.
BrowserWindow *WindowState_RequestWindow(const EngineRequest *request, void **context);

// The checker of the record (tests call it): 1 sound (or no record), 0 not.
int WindowState_Check(BrowserWindow *window);
