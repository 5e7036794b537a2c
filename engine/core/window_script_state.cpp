// window_script_state.cpp: the window's record of a script waiting for a
// dialog's or an opened window's answer.
//
// The record is a keyed record of the window (HeapRecord kind 30000); it is
// read and written by copy, so no pointer into the record tree outlives a
// call. The answer of a prompt is a HandleString that the record's release
// frees while the record still owns it.
#include "engine/core/window_script_state.h"

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/core/tree_nodes.h"

namespace {

IdTree *tree_of(BrowserWindow *window)
{
    return window && window->context && window->record_node ? &window->context->tree : nullptr;
}

int32_t find(BrowserWindow *window)
{
    IdTree *tree = tree_of(window);
    return tree ? HeapRecord_Find(tree, HEAP_RECORD_WINDOW_SCRIPT, window->record_node) : 0;
}

// Frees a prompt's answer text that the record still owns.
void release_text(HeapRecord *record)
{
    WindowScriptState *state = (WindowScriptState *)record;
    if (state->answer)
        Heap_FreeHandleAndBlock((HeapHandle)state->answer);
    state->answer = 0;
}

void write(BrowserWindow *window, int32_t id, const WindowScriptState &state)
{
    Node_Write(tree_of(window), id, &state, (int32_t)sizeof state);
}

// The record when it waits for the context (any with null): its id, else 0.
int32_t waiting_for(BrowserWindow *window, void *context, WindowScriptState *state)
{
    int32_t id = find(window);
    if (!id)
        return 0;
    Node_Read(tree_of(window), id, state, (int32_t)sizeof *state);
    if (context && state->context != context)
        return 0;
    return id;
}

// A dialog or open request asked by the context (its answer would go to it).
int asked_by(EngineRequest *request, void *context)
{
    switch (request->kind) {
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        return Request_ScriptDialogArgs(request)->script == context;
    case REQUEST_OPEN_WINDOW:
        return Request_OpenWindowArgs(request)->script == context;
    default:
        return 0;
    }
}

// Frees the record of a context that went away, and cancels the request
// it still waits on: a later context may be given the same handle, and
// the old request's answer must not be taken for the new one's.
void free_for_gone_context(BrowserWindow *window, int32_t id, const WindowScriptState &state)
{
    HeapRecord_Free(tree_of(window), id);
    RequestQueue *queue = &window->context->requests;
    if (!(state.flags & WINDOW_STATE_WAITING) || !state.context || !queue->pending)
        return;
    RequestFilter filter = {FILTER_FUNCTION, state.context, (intptr_t)asked_by, 0};
    (void)Request_Notify(queue, &filter);
}

}  // namespace

int WindowState_Set(BrowserWindow *window, void *context, void *owner, int32_t dialog, int text)
{
    IdTree *tree = tree_of(window);
    if (!tree)
        return 0;
    WindowScriptState state;
    std::memset(&state, 0, sizeof state);
    state.head.kind = HEAP_RECORD_WINDOW_SCRIPT;
    state.head.release = text ? release_text : nullptr;
    state.head.size = (int16_t)sizeof state;
    state.dialog = dialog;
    state.flags = WINDOW_STATE_WAITING;
    state.context = context;
    state.owner = owner;
    return HeapRecord_Set(tree, &state.head, (int32_t)sizeof state, window->record_node) != 0;
}

int WindowState_Get(BrowserWindow *window, WindowScriptState *out)
{
    int32_t id = find(window);
    if (!id)
        return 0;
    Node_Read(tree_of(window), id, out, (int32_t)sizeof *out);
    return 1;
}

int32_t WindowState_Kind(BrowserWindow *window, uint32_t mask)
{
    WindowScriptState state;
    if (!WindowState_Get(window, &state) || !(state.flags & mask))
        return WINDOW_DIALOG_NONE;
    return state.dialog;
}

void WindowState_SetFlags(BrowserWindow *window, uint32_t bits, int on)
{
    WindowScriptState state;
    int32_t id = waiting_for(window, nullptr, &state);
    if (!id)
        return;
    state.flags = on ? (state.flags | bits) : (state.flags & ~bits);
    write(window, id, state);
}

intptr_t WindowState_Exchange(BrowserWindow *window, intptr_t value)
{
    WindowScriptState state;
    int32_t id = waiting_for(window, nullptr, &state);
    if (!id)
        return 0;
    intptr_t before = state.answer;
    state.answer = value;
    write(window, id, state);
    return before;
}

void WindowState_Free(BrowserWindow *window)
{
    int32_t id = find(window);
    if (id)
        HeapRecord_Free(tree_of(window), id);
}

void WindowState_ContextGone(BrowserWindow *window, void *context)
{
    WindowScriptState state;
    int32_t id = context ? waiting_for(window, context, &state) : 0;
    if (id)
        free_for_gone_context(window, id, state);
}

void WindowState_OwnerGone(BrowserWindow *window, void *owner)
{
    WindowScriptState state;
    int32_t id = owner ? waiting_for(window, nullptr, &state) : 0;
    if (id && state.owner == owner)
        free_for_gone_context(window, id, state);
}

void WindowState_Answer(BrowserWindow *window, void *context, intptr_t value)
{
    WindowScriptState state;
    int32_t id = waiting_for(window, context, &state);
    if (!id || !(state.flags & WINDOW_STATE_WAITING))
        return;
    state.answer = value;
    write(window, id, state);
}

void WindowState_AnswerText(BrowserWindow *window, void *context, HandleString text)
{
    WindowScriptState state;
    int32_t id = waiting_for(window, context, &state);
    if (!id || !(state.flags & WINDOW_STATE_WAITING) || state.dialog != WINDOW_DIALOG_PROMPT || state.answer) {
        if (text)
            Heap_FreeHandleAndBlock(text);
        return;
    }
    state.answer = (intptr_t)text;
    write(window, id, state);
}

void WindowState_Answered(BrowserWindow *window, void *context)
{
    WindowScriptState state;
    int32_t id = waiting_for(window, context, &state);
    if (!id || !(state.flags & WINDOW_STATE_WAITING))
        return;
    state.flags = (state.flags & ~WINDOW_STATE_WAITING) | WINDOW_STATE_ANSWERED;
    write(window, id, state);
}

BrowserWindow *WindowState_RequestWindow(const EngineRequest *request, void **context)
{
    *context = nullptr;
    DocumentFrame *frame = nullptr;
    switch (request->kind) {
    case REQUEST_SCRIPT_ALERT: case REQUEST_SCRIPT_CONFIRM: case REQUEST_SCRIPT_PROMPT:
        frame = Request_ScriptDialogArgs(request)->frame;
        *context = Request_ScriptDialogArgs(request)->script;
        break;
    case REQUEST_OPEN_WINDOW:
        frame = Request_OpenWindowArgs(request)->frame;
        *context = Request_OpenWindowArgs(request)->script;
        break;
    default:
        break;
    }
    return frame ? frame->window : nullptr;
}

int WindowState_Check(BrowserWindow *window)
{
    int32_t id = find(window);
    if (!id)
        return 1;
    WindowScriptState state;
    Node_Read(tree_of(window), id, &state, (int32_t)sizeof state);
    if (Node_BodySize(tree_of(window), id) < (int32_t)sizeof state || state.head.size != (int16_t)sizeof state)
        return 0;
    if (state.dialog < WINDOW_DIALOG_ALERT || state.dialog > WINDOW_DIALOG_OPEN)
        return 0;
    // Exactly one of waiting and answered; a waiting record has its context.
    uint32_t both = WINDOW_STATE_WAITING | WINDOW_STATE_ANSWERED;
    if ((state.flags & ~both) || (state.flags & both) == 0 || (state.flags & both) == both)
        return 0;
    if ((state.flags & WINDOW_STATE_WAITING) && !state.context)
        return 0;
    // Only a prompt owns a text, and only a prompt has the release.
    if ((state.head.release != nullptr) != (state.dialog == WINDOW_DIALOG_PROMPT))
        return 0;
    if (state.dialog == WINDOW_DIALOG_ALERT && state.answer)
        return 0;
    return 1;
}
