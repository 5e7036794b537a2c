// dom_window_methods.cpp: the natives of the browser objects' methods.
//
// Every row of WindowMethodTable (window, history, location, navigator,
// crypto, external, the serializer and parser objects, the product object)
// reaches one of the functions here after the receiver guard has checked
// `this`. A method whose `this` is not a live object of its kind answers
// undefined and does nothing.
//
// Methods that need the user's decision (alert, confirm, prompt, open) do
// not block: the first call posts a request to the user interface, keeps
// what it waits for in the window's script state and pauses the context;
// the interpreter calls the native again when the context runs next, and
// the call that finds the state answered takes the answer and frees it.
// One window has one such state, so a second script's dialog waits until
// the first has collected its answer.
//
// Divisions: helpers; the do-nothing and constant rows; text of a browser
// object; dialogs; opening and closing; navigation (location, history);
// timers; scrolling; events; the remaining rows.

#include <cstring>

#include "engine/base/strings.h"
#include "engine/bindings/bindings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_interface.h"
#include "engine/core/engine_request.h"
#include "engine/core/focus.h"
#include "engine/core/frame_load.h"
#include "engine/core/heap_record.h"
#include "engine/core/page_view.h"
#include "engine/core/request_queue.h"
#include "engine/core/session_history.h"
#include "engine/core/session_history_internal.h"
#include "engine/core/viewport.h"
#include "engine/net/load_request.h"
#include "engine/net/url.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "engine/viewer/viewer.h"

namespace {

// ---------------------------------------------------------------- helpers

// The window's script state record (kept by the window under this key).
constexpr uint32_t STATE_RECORD_KIND = 30000;
// Dialog kinds of the state, and its flags.
enum : int32_t { DIALOG_ALERT = 0, DIALOG_CONFIRM = 1, DIALOG_PROMPT = 2, DIALOG_OPEN = 3 };
enum : uint32_t { STATE_WAITING = 1, STATE_ANSWERED = 2 };
// History moves asked by a script; open's request mode for scripts; close's initiator.
enum : int32_t { HISTORY_MODE_SCRIPT = 2, OPEN_MODE_SCRIPT = 8, CLOSE_BY_SCRIPT = 2 };
// The native frame's state words go uses across its conversion.
enum : int32_t { GO_WORD_PHASE = 1, GO_WORD_TEXT = 2 };

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
ScriptRealm *realm_of(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = context_of(ctx)->realm;
    return realm ? (ScriptRealm *)realm->block : nullptr;
}

void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }
// True while a conversion started a nested call, threw or ran out of memory.
bool interrupted(ScriptContextHandle ctx)
{
    return (context_of(ctx)->flags & (SCRIPT_CTX_PAUSE | SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0;
}

void answer(ScriptContextHandle ctx, ScriptValue v) { Script_SetResult(ctx, &v); }
void answer_undefined(ScriptContextHandle ctx) { answer(ctx, Script_Undefined()); }

int32_t args_given(ScriptValueStack *stack)
{
    ScriptValue *values = nullptr;
    int32_t n = Script_ArgArray(stack, &values);
    Script_ArgRelease(stack);
    return n;
}

ScriptValue arg_value(ScriptValueStack *stack, int32_t n)
{
    ScriptValue v;
    Script_ArgCopy(stack, n, &v);
    return v;
}

// Argument n by ToInt32, 0 when missing: 1, or 0 while the conversion is
// not done (a nested call, an exception).
int arg_int32(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t *out)
{
    *out = 0;
    if (n >= args_given(stack))
        return 1;
    ScriptValue number;
    if (!Script_ArgNumber(ctx, stack, n, &number))
        return 0;
    *out = Script_ToInt32(&number, context_of(ctx)->realm);
    return 1;
}

// The frame of a live host object of the interface (or of either of two), else null.
DocumentFrame *live_frame(ScriptContextHandle ctx, int32_t obj, int32_t iface, int32_t other = IFACE_NONE)
{
    ScriptEngine *engine = engine_of(ctx);
    if (!obj || !DomBind_Of(engine))
        return nullptr;
    int32_t kind = DomBind_HostWords(engine, obj).iface;
    if (kind != iface && (other == IFACE_NONE || kind != other))
        return nullptr;
    DocumentFrame *frame = nullptr;
    return DomBind_ObjectFrame(engine, obj, &frame) ? frame : nullptr;
}
DocumentFrame *window_frame(ScriptContextHandle ctx, int32_t self) { return live_frame(ctx, self, IFACE_WINDOW); }

// The view and frame of the running script.
DocumentBinding *running_view(ScriptContextHandle ctx)
{
    ScriptRealm *realm = realm_of(ctx);
    return realm ? (DocumentBinding *)realm->host_data : nullptr;
}
DocumentFrame *script_frame(ScriptContextHandle ctx)
{
    DocumentBinding *db = running_view(ctx);
    return db ? db->frame : nullptr;
}
// Who asked: the origin record of the running script's job.
void script_origin(ScriptContextHandle ctx, OriginRecord *out)
{
    ScriptRealm *realm = realm_of(ctx);
    if (!realm || !ScriptAdapter_ScriptOrigin(ctx, realm->global, out))
        OriginRecord_Copy(out, nullptr);
}

Atom document_url(const DocumentFrame *frame)
{
    const LoadHandle *load = frame ? frame->document_load : nullptr;
    return load && load->job ? load->job->url : nullptr;
}

bool is_about_blank(Atom url)
{
    return url && Atom_Length(url) == 11 && std::memcmp(Atom_Text(url), "about:blank", 11) == 0;
}

// A copy of a script string as a new HandleString (null when out of memory).
HandleString text_copy(ScriptString s)
{
    Heap_Lock(s);
    HandleString copy = HStr_Create(Script_StringBytes(s), Script_StringLength(s));
    Heap_Unlock(s);
    return copy;
}

// ---------------------------------------------------------------- dialogs

// The window's state record, freed (its release runs).
void free_state(BrowserWindow *window)
{
    IdTree *tree = &window->context->tree;
    int32_t id = window->record_node ? HeapRecord_Find(tree, STATE_RECORD_KIND, window->record_node) : 0;
    if (id)
        HeapRecord_Free(tree, id);
}

// Steps 2 and 3 of the protocol: true when the call must wait (a request
// of the window is outstanding, or another script's answer is not collected).
bool must_wait(ScriptContextHandle ctx, BrowserWindow *window)
{
    if (DomBind_WindowStateKind(window, STATE_WAITING) >= 0 ||
        (DomBind_WindowStateKind(window, STATE_ANSWERED) >= 0 && DomBind_WindowStateContext(window) != ctx)) {
        pause(ctx);
        return true;
    }
    return false;
}

// Posts kind 11 or 13 (texts taken over; released when the post fails).
// The request names the waiting context, which the answer must match.
int post_script_request(EngineContext *engine_ctx, int32_t kind, ScriptContextHandle ctx, DocumentFrame *frame,
                        HandleString message, HandleString second, const OriginRecord *origin)
{
    EngineRequest r;
    std::memset(&r, 0, sizeof r);
    r.kind = kind;
    r.done = DomBind_DialogAnswered;
    RequestScriptDialogArgs *d = Request_ScriptDialogArgs(&r);
    d->script = (void *)ctx;
    d->frame = frame;
    d->texts[0] = message;
    d->texts[1] = second;
    d->origin = *origin;
    if (Request_Post(engine_ctx, &r))
        return 1;
    Request_Clear(&r, 0);
    return 0;
}

// Takes the collected answer of the state and frees it.
void finish_dialog(ScriptContextHandle ctx, BrowserWindow *window, int32_t kind)
{
    intptr_t word = DomBind_ExchangeWindowValue(window, 0);
    free_state(window);
    switch (kind) {
    case DIALOG_CONFIRM:
        answer(ctx, Script_Bool(word != 0));
        return;
    case DIALOG_PROMPT: {
        HandleString text = (HandleString)word;
        if (!text) {
            answer(ctx, Script_Null());
            return;
        }
        Script_ReturnString(ctx, (const char *)Heap_Lock(text), HStr_Length(text));
        Heap_Unlock(text);
        Heap_FreeHandleAndBlock(text);
        return;
    }
    default:
        answer_undefined(ctx);
        return;
    }
}

}  // namespace

void DomWindow_Dialog(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t which)
{
    DocumentFrame *frame = window_frame(ctx, self);
    BrowserWindow *window = frame ? frame->window : nullptr;
    DocumentBinding *db = running_view(ctx);
    if (!window || !db) {
        answer_undefined(ctx);
        return;
    }
    if (must_wait(ctx, window))
        return;
    int32_t done_kind = DomBind_WindowStateKind(window, STATE_ANSWERED);
    if (done_kind >= 0) {
        finish_dialog(ctx, window, done_kind);
        return;
    }
    // The first call: the texts, then the request and the state.
    int32_t given = args_given(stack);
    ScriptString message = Script_ArgString(ctx, stack, 0);
    if (!message)
        return;
    ScriptString second = nullptr, third = nullptr;
    if (which == DIALOG_PROMPT) {
        second = Script_ArgStringOr(ctx, stack, 1, "undefined", 9);
        if (!second)
            return;
    } else if (which == DIALOG_CONFIRM && given >= 2) {
        if (!(second = Script_ArgString(ctx, stack, 1)) ||
            (given >= 3 && !(third = Script_ArgString(ctx, stack, 2))))
            return;
    }
    OriginRecord origin;
    script_origin(ctx, &origin);
    HandleString texts[3] = {text_copy(message), second ? text_copy(second) : nullptr,
                             third ? text_copy(third) : nullptr};
    bool copied = texts[0] && (!second || texts[1]) && (!third || texts[2]);
    EngineContext *engine_ctx = window->context;
    int posted = 0;
    if (copied && DomBind_SetWindowState(window, ctx, which, which == DIALOG_PROMPT)) {
        if (which == DIALOG_CONFIRM)
            posted = Request_PostScriptConfirm(engine_ctx, ctx, frame, texts, &origin, DomBind_DialogAnswered);
        else
            posted = post_script_request(engine_ctx, which == DIALOG_ALERT ? REQUEST_SCRIPT_ALERT
                                                                           : REQUEST_SCRIPT_PROMPT,
                                         ctx, frame, texts[0], texts[1], &origin);
        if (!posted)
            free_state(window);
    } else {
        for (HandleString t : texts)
            if (t)
                Heap_FreeHandleAndBlock(t);
    }
    if (!posted) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    pause(ctx);
}

void DomWindow_Alert(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) == 0)
        answer_undefined(ctx);
    else
        DomWindow_Dialog(ctx, self, stack, DIALOG_ALERT);
}

void DomWindow_Confirm(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) == 0)
        answer(ctx, Script_Bool(1));
    else
        DomWindow_Dialog(ctx, self, stack, DIALOG_CONFIRM);
}

void DomWindow_Prompt(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) == 0)
        answer_undefined(ctx);
    else
        DomWindow_Dialog(ctx, self, stack, DIALOG_PROMPT);
}

// ---------------------------------------------------------------- navigation

int32_t DomWindow_NavigateFrame(ScriptContextHandle ctx, int32_t, DocumentFrame *target, DocumentFrame *source,
                                Atom base, uint32_t extra_flags, const char *text, int32_t length)
{
    if (!target || !target->window)
        return BIND_DONE;
    EngineContext *engine_ctx = target->window->context;
    int32_t charset = source ? Frame_GetCharset(source, 1) : -1;
    if (charset <= 0 && source)
        charset = Frame_GetCharset(source, 0);
    ResourceLoader *loader = source && source->frame_class && source->frame_class->loader
                                 ? source->frame_class->loader
                                 : &engine_ctx->loader;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    int made = Loader_CreateRequestFromText(&request, loader, extra_flags | LOAD_KEEP_STOPPED, METHOD_GET,
                                            document_url(source), base, text, length, charset,
                                            source ? source->document_load : nullptr);
    if (made != 0) {
        Loader_ReleaseRequest(&request);
        if (made == BIND_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return BIND_NO_MEMORY;
        }
        return BIND_DONE;   // a URL that does not resolve loads nothing
    }
    OriginRecord origin;
    script_origin(ctx, &origin);
    (void)Frame_RequestLoad(target, source, &request, 0, &origin);
    Loader_ReleaseRequest(&request);
    return BIND_DONE;
}

namespace {

// The base of a location load: the running script's document URL; an
// "about:blank" document takes its nearest frameset or frame-hosting ancestor's.
Atom location_base(DocumentFrame *source)
{
    Atom base = document_url(source);
    if (!source || !is_about_blank(base))
        return base;
    for (DocumentFrame *f = source->parent; f; f = f->parent)
        if (f->state_flags & (FRAME_FRAMESET | FRAME_HOSTS_INLINE))
            return document_url(f);
    return nullptr;
}

// ASCII letter case folded comparison: does hay contain needle?
bool contains_folded(const char *hay, int32_t hay_length, const char *needle, int32_t needle_length)
{
    if (needle_length == 0)
        return true;
    for (int32_t at = 0; at + needle_length <= hay_length; at++) {
        if (Str_CompareNoCaseN(hay + at, needle, needle_length) == 0)
            return true;
    }
    return false;
}

// A decimal integer with leading blanks and a sign; false when the text is none.
bool parse_delta(const char *text, int32_t length, int32_t *out)
{
    int32_t at = 0;
    while (at < length && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' ||
                           text[at] == '\f' || text[at] == '\v'))
        at++;
    bool negative = false;
    if (at < length && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    int64_t value = 0;
    int32_t digits = 0;
    while (at < length && text[at] >= '0' && text[at] <= '9') {
        if (value < INT32_MAX)
            value = value * 10 + (text[at] - '0');
        at++;
        digits++;
    }
    if (digits == 0 || at != length)
        return false;
    if (value > INT32_MAX)
        value = INT32_MAX;
    *out = (int32_t)(negative ? -value : value);
    return true;
}

// The delta of the oldest history entry whose URL contains the text, or false.
bool find_history_text(EngineContext *engine_ctx, BrowserWindow *window, int32_t charset, const char *needle,
                       int32_t needle_length, int32_t *delta_out)
{
    SessionHistory *history = &window->history;
    int32_t oldest = 0;
    while (oldest > -HISTORY_WALK_MAX && History_EntryAt(history, oldest - 1))
        oldest--;
    for (int32_t d = oldest; d < HISTORY_WALK_MAX && History_EntryAt(history, d); d++) {
        HandleString url = nullptr;
        if (!Engine_GetHistoryUrl(engine_ctx, window, d, charset, 0, &url) || !url)
            continue;
        bool found = contains_folded((const char *)Heap_Lock(url), HStr_Length(url), needle, needle_length);
        Heap_Unlock(url);
        Heap_FreeHandleAndBlock(url);
        if (found) {
            *delta_out = d;
            return true;
        }
    }
    return false;
}

// The scheme test of assign: 1 passes, 0 throws URIError.
bool is_alpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool scheme_usable(EngineContext *engine_ctx, const char *text, int32_t length)
{
    int32_t start = 0;
    while (start < length && (unsigned char)text[start] <= ' ')
        start++;
    int32_t end = length;
    while (end > start && (unsigned char)text[end - 1] <= ' ')
        end--;
    int32_t colon = -1;
    for (int32_t i = start; i < end; i++) {
        char c = text[i];
        if (c == ':') {
            colon = i;
            break;
        }
        if (c == '/' || c == '?' || c == '#')
            break;
    }
    if (colon < 0)
        return true;   // no scheme
    if (colon == start || !is_alpha((unsigned char)text[start]))
        return false;
    for (int32_t i = start; i < colon; i++) {
        unsigned char c = (unsigned char)text[i];
        if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return false;
    }
    return Url_SchemeId(&engine_ctx->schemes, text + start, colon - start + 1) >= 0;
}

}  // namespace

Atom DomWindow_LocationBase(DocumentFrame *source) { return location_base(source); }

int32_t DomWindow_LoadLocation(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int32_t mode)
{
    if (args_given(stack) == 0)
        return BIND_DONE;
    DocumentFrame *target = live_frame(ctx, self, IFACE_LOCATION, IFACE_WINDOW);
    ScriptString url = Script_ArgString(ctx, stack, 0);
    if (!url)
        return BIND_PENDING;
    if (!target)
        return BIND_DONE;
    DocumentFrame *source = script_frame(ctx);
    Heap_Lock(url);
    int32_t result = DomWindow_NavigateFrame(ctx, self, target, source, location_base(source),
                                             mode == LOCATION_REPLACE ? LOAD_SUPERSEDE : 0, Script_StringBytes(url),
                                             Script_StringLength(url));
    Heap_Unlock(url);
    return result;
}

int32_t DomWindow_ReloadFrame(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack)
{
    DocumentFrame *frame = live_frame(ctx, self, IFACE_LOCATION, IFACE_WINDOW);
    if (!frame)
        frame = live_frame(ctx, self, IFACE_HISTORY);
    if (!frame)
        return BIND_DONE;
    // Every load a script asks for keeps the frame's stopped state; the
    // argument picks the cache mode.
    uint32_t flags = LOAD_KEEP_STOPPED;
    if (stack && args_given(stack) > 0) {
        ScriptValue v = arg_value(stack, 0);
        flags |= Script_ToBoolean(&v) ? CACHE_MODE_BYPASS : CACHE_MODE_REVALIDATE;
    }
    OriginRecord origin;
    script_origin(ctx, &origin);
    int result = Frame_Reload(frame, script_frame(ctx), flags, &origin, 0);
    if (result == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    return BIND_DONE;
}

int32_t DomWindow_HistoryGo(ScriptContextHandle ctx, int32_t self, int32_t delta)
{
    if (delta == 0)
        return DomWindow_ReloadFrame(ctx, self, nullptr);
    DocumentFrame *frame = live_frame(ctx, self, IFACE_HISTORY, IFACE_WINDOW);
    if (!frame || !frame->window)
        return BIND_DONE;
    OriginRecord origin;
    script_origin(ctx, &origin);
    (void)History_Go(&frame->window->history, delta, HISTORY_MODE_SCRIPT, &origin);
    return BIND_DONE;
}

void DomWindow_Assign(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) == 0) {
        answer_undefined(ctx);
        return;
    }
    DocumentFrame *frame = live_frame(ctx, self, IFACE_LOCATION);
    ScriptRealm *realm = realm_of(ctx);
    if (frame && frame->window && realm && (realm->options & SCRIPT_REALM_COMPAT)) {
        ScriptString url = Script_ArgString(ctx, stack, 0);
        if (!url)
            return;
        Heap_Lock(url);
        bool usable = scheme_usable(frame->window->context, Script_StringBytes(url), Script_StringLength(url));
        Heap_Unlock(url);
        if (!usable) {
            Script_Throw(ctx, SCRIPT_URI_ERROR);
            return;
        }
    }
    if (DomWindow_LoadLocation(ctx, self, stack, LOCATION_ASSIGN) != BIND_PENDING && !interrupted(ctx))
        answer_undefined(ctx);
}

void DomWindow_Replace(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (DomWindow_LoadLocation(ctx, self, stack, LOCATION_REPLACE) != BIND_PENDING && !interrupted(ctx))
        answer_undefined(ctx);
}

void DomWindow_Reload(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (DomWindow_ReloadFrame(ctx, self, stack) == BIND_DONE)
        answer_undefined(ctx);
}

void DomWindow_Back(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    if (DomWindow_HistoryGo(ctx, self, -1) == BIND_DONE)
        answer_undefined(ctx);
}

void DomWindow_Forward(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    if (DomWindow_HistoryGo(ctx, self, 1) == BIND_DONE)
        answer_undefined(ctx);
}

void DomWindow_Go(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) == 0) {
        answer_undefined(ctx);
        return;
    }
    // Whether the argument was a string value is decided before its
    // conversion, which may call script and make this call again.
    intptr_t *state = context_of(ctx)->frame.state;
    if (state[GO_WORD_PHASE] == 0) {
        ScriptValue x = arg_value(stack, 0);
        state[GO_WORD_PHASE] = 1;
        state[GO_WORD_TEXT] = Script_IsString(x) ? 1 : 0;
    }
    bool is_text = state[GO_WORD_TEXT] != 0;
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    DocumentFrame *frame = live_frame(ctx, self, IFACE_HISTORY);
    if (!frame || !frame->window) {
        answer_undefined(ctx);
        return;
    }
    int32_t delta = 0;
    Heap_Lock(text);
    bool found = is_text ? find_history_text(frame->window->context, frame->window, Frame_GetCharset(frame, 0),
                                             Script_StringBytes(text), Script_StringLength(text), &delta)
                         : parse_delta(Script_StringBytes(text), Script_StringLength(text), &delta);
    Heap_Unlock(text);
    if (found && DomWindow_HistoryGo(ctx, self, delta) != BIND_DONE)
        return;
    answer_undefined(ctx);
}

// ---------------------------------------------------------------- opening and closing

namespace {

// Interns argument n's text as an atom (case kept); null for an empty text
// or out of memory (*failed set then).
Atom arg_atom(ScriptValueStack *stack, int32_t n, bool *failed)
{
    ScriptValue v = arg_value(stack, n);
    if (!Script_IsString(v) || Script_StringLength(v.string) == 0)
        return nullptr;
    Heap_Lock(v.string);
    Atom atom = Atom_Intern(Script_StringBytes(v.string), Script_StringLength(v.string), 0);
    Heap_Unlock(v.string);
    if (!atom)
        *failed = true;
    return atom;
}

// The window of a frame as the running script sees it (its own global,
// or a proxy): BIND_DONE, BIND_NO_MEMORY (the error set) or BIND_NOT_APPLICABLE.
int32_t window_of_frame(ScriptContextHandle ctx, DocumentFrame *frame, ScriptValue *out)
{
    *out = Script_Null();
    DocumentBinding *db = running_view(ctx);
    if (!db || !frame)
        return BIND_NOT_APPLICABLE;
    if (DomBind_WindowObject(db, ctx, 0, out, frame, 0))
        return BIND_DONE;
    *out = Script_Null();
    return context_of(ctx)->flags & SCRIPT_CTX_FAULT ? BIND_NO_MEMORY : BIND_NOT_APPLICABLE;
}

void drop_atom(Atom atom)
{
    if (atom)
        Atom_AddRef(atom, -1);
}

// Step 4: the answered open; the new window's object or null.
void finish_open(ScriptContextHandle ctx, BrowserWindow *window)
{
    DocumentFrame *opened = (DocumentFrame *)DomBind_ExchangeWindowValue(window, 0);
    free_state(window);
    if (!opened) {
        answer(ctx, Script_Null());
        return;
    }
    ScriptValue out = Script_Null();
    if (window_of_frame(ctx, opened, &out) != BIND_DONE) {
        // The new window cannot be given to the script: it goes again.
        if (opened->window)
            (void)Request_PostCloseWindow(opened->window->context, opened->window, opened, CLOSE_BY_SCRIPT);
        Script_SetOutOfMemory(ctx);
        return;
    }
    answer(ctx, out);
}

// Posts kind 15 (the request, when given, taken over) and records the state.
void post_open(ScriptContextHandle ctx, DocumentFrame *frame, Atom name, Atom features, LoadRequest *request)
{
    BrowserWindow *window = frame->window;
    OriginRecord origin;
    script_origin(ctx, &origin);
    if (!DomBind_SetWindowState(window, ctx, DIALOG_OPEN, 0)) {
        if (request)
            Loader_ReleaseRequest(request);
        Script_SetOutOfMemory(ctx);
        return;
    }
    if (!Request_PostOpenWindow(window->context, frame, name, features, OPEN_MODE_SCRIPT, request, 0, ctx, &origin,
                                DomBind_OpenAnswered)) {
        free_state(window);
        Script_SetOutOfMemory(ctx);
        return;
    }
    pause(ctx);
}

// Step 9: a new window for the URL (or none).
void open_new_window(ScriptContextHandle ctx, DocumentFrame *frame, Atom name, Atom features, ScriptString url)
{
    if (!url) {
        post_open(ctx, frame, name, features, nullptr);
        return;
    }
    EngineContext *engine_ctx = frame->window->context;
    int32_t charset = Frame_GetCharset(frame, 1);
    if (charset <= 0)
        charset = Frame_GetCharset(frame, 0);
    ResourceLoader *loader =
        frame->frame_class && frame->frame_class->loader ? frame->frame_class->loader : &engine_ctx->loader;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    Heap_Lock(url);
    int made = Loader_CreateRequestFromText(&request, loader, LOAD_KEEP_STOPPED, METHOD_GET, document_url(frame),
                                            document_url(frame), Script_StringBytes(url), Script_StringLength(url),
                                            charset, frame->document_load);
    Heap_Unlock(url);
    if (made != 0) {
        Loader_ReleaseRequest(&request);
        if (made == BIND_NO_MEMORY)
            Script_SetOutOfMemory(ctx);
        else
            answer(ctx, Script_Null());
        return;
    }
    post_open(ctx, frame, name, features, &request);
}

}  // namespace

void DomWindow_Open(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    int32_t given = args_given(stack);
    for (int32_t i = 0; i < given; i++)
        if (!Script_ArgString(ctx, stack, i))
            return;
    DocumentFrame *frame = window_frame(ctx, self);
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (!window) {
        answer(ctx, Script_Null());
        return;
    }
    if (must_wait(ctx, window))
        return;
    if (DomBind_WindowStateKind(window, STATE_ANSWERED) == DIALOG_OPEN) {
        finish_open(ctx, window);
        return;
    }
    bool failed = false;
    Atom name = given >= 2 ? arg_atom(stack, 1, &failed) : nullptr;
    DocumentFrame *target = name ? Frame_ResolveTarget(window, frame, name) : nullptr;
    Atom features = given >= 3 && !target ? arg_atom(stack, 2, &failed) : nullptr;
    if (failed) {
        drop_atom(name);
        drop_atom(features);
        Script_SetOutOfMemory(ctx);
        return;
    }
    ScriptValue first = arg_value(stack, 0);
    ScriptString url = given >= 1 && Script_IsString(first) && Script_StringLength(first.string) > 0
                           ? first.string
                           : nullptr;
    if (target) {
        ScriptValue out = Script_Null();
        int32_t got = window_of_frame(ctx, target, &out);
        if (got != BIND_DONE) {
            drop_atom(name);
            if (got == BIND_NO_MEMORY)
                Script_SetOutOfMemory(ctx);
            else
                answer(ctx, Script_Null());
            return;
        }
        int32_t loaded = BIND_DONE;
        if (url) {
            int32_t target_window = out.type == SCRIPT_OBJECT ? out.index : 0;
            Heap_Lock(url);
            loaded = DomWindow_NavigateFrame(ctx, target_window, target, script_frame(ctx),
                                             location_base(script_frame(ctx)), 0, Script_StringBytes(url),
                                             Script_StringLength(url));
            Heap_Unlock(url);
        }
        if (loaded == BIND_DONE && !interrupted(ctx))
            answer(ctx, out);
        Script_ReleaseValue(&out);
    } else {
        open_new_window(ctx, frame, name, features, url);
    }
    drop_atom(name);
    drop_atom(features);
}

void DomWindow_Close(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DocumentFrame *frame = window_frame(ctx, self);
    BrowserWindow *window = frame ? frame->window : nullptr;
    // Only a top-level window that a script opened, or whose history holds
    // a single entry, may be closed by a script.
    if (window && frame == window->top_frame &&
        (frame->opener || (History_EntryAt(&window->history, -1) == 0 && History_EntryAt(&window->history, 1) == 0)))
        (void)Request_PostCloseWindow(window->context, window, frame, CLOSE_BY_SCRIPT);
    answer_undefined(ctx);
}

// ---------------------------------------------------------------- timers

void DomWindow_SetTimeout(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 2 || !window_frame(ctx, self)) {
        answer_undefined(ctx);
        return;
    }
    DomWindow_AddTimer(ctx, self, stack, 0);
}

void DomWindow_SetInterval(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) < 2 || !window_frame(ctx, self)) {
        answer_undefined(ctx);
        return;
    }
    DomWindow_AddTimer(ctx, self, stack, 1);
}

void DomWindow_ClearTimer(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (args_given(stack) == 0) {
        answer_undefined(ctx);
        return;
    }
    DomWindow_RemoveTimer(ctx, self, stack);
}

// ---------------------------------------------------------------- scrolling

void DomWindow_ScrollFrame(ScriptContextHandle ctx, int32_t self, ScriptValueStack *stack, int by)
{
    int32_t x = 0, y = 0;
    if (!arg_int32(ctx, stack, 0, &x) || !arg_int32(ctx, stack, 1, &y))
        return;
    DocumentFrame *frame = window_frame(ctx, self);
    Viewport *vp = frame ? &frame->viewport : nullptr;
    if (!vp || !vp->layout.root_box) {
        answer_undefined(ctx);
        return;
    }
    int64_t w = Viewport_GetWidth(vp), h = Viewport_GetHeight(vp);
    int64_t cw = vp->content_width, ch = vp->content_height, sx = vp->scroll_x, sy = vp->scroll_y;
    bool beyond = by ? ((y > 0 && sy + h + y > ch) || (x >= 1 && sx + w + x > cw))
                     : ((y > sy && y + h > ch) || (x > sx && x + w > cw));
    // The content may still grow: wait for the layout before going past it.
    if (beyond && !(vp->layout.flags & LAYOUT_DONE)) {
        pause(ctx);
        return;
    }
    int64_t nx = by ? sx + x : x, ny = by ? sy + y : y;
    nx = nx < 0 ? 0 : nx > INT32_MAX ? INT32_MAX : nx;
    ny = ny < 0 ? 0 : ny > INT32_MAX ? INT32_MAX : ny;
    vp->saved_x = (int32_t)nx;
    vp->saved_y = (int32_t)ny;
    vp->saved_index = -1;
    Viewport_MarkRestorePending(vp);
    (void)Viewport_ApplyPendingScroll(vp, 1);
    answer_undefined(ctx);
}

void DomWindow_ScrollTo(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    DomWindow_ScrollFrame(ctx, self, stack, 0);
}

void DomWindow_ScrollBy(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    DomWindow_ScrollFrame(ctx, self, stack, 1);
}

// ---------------------------------------------------------------- the do-nothing and constant rows

void DomWindow_Nothing(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *) { answer_undefined(ctx); }

void DomWindow_Find(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *) { answer(ctx, Script_Bool(1)); }

void DomWindow_TaintEnabled(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    answer(ctx, Script_Bool(0));
}

void DomWindow_JavaEnabled(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DocumentFrame *frame = live_frame(ctx, self, IFACE_NAVIGATOR);
    PluginContent content = {};
    content.type = PLUGIN_JAVA_TYPE;
    content.type_length = (int32_t)sizeof PLUGIN_JAVA_TYPE - 1;
    content.type_id = -1;
    int by_type = 0;
    bool enabled = frame && Viewer_FindPlugin(&content, &by_type) >= 0 && !Viewer_PluginsOff(&frame->page_view);
    answer(ctx, Script_Bool(enabled));
}

void DomWindow_Version(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    enum : int32_t { MAJOR = 3, MINOR = 4 };
    const char text[3] = {(char)('0' + MAJOR), '.', (char)('0' + MINOR)};
    Script_ReturnString(ctx, text, 3);
}

// toString and valueOf: a location's URL, else "[object " class "]".
void DomWindow_Text(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, self);
    if (words.iface == IFACE_LOCATION) {
        // The text href reads: the URL with the fragment its load keeps apart.
        DocumentFrame *frame = live_frame(ctx, self, IFACE_LOCATION);
        Atom url = nullptr;
        if (frame && !DomLocation_ShownUrl(frame, &url)) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        if (!url) {
            Script_ReturnString(ctx, "", 0);
            return;
        }
        Heap_Lock(url);
        Script_ReturnString(ctx, Atom_Text(url), Atom_Length(url));
        Heap_Unlock(url);
        Atom_AddRef(url, -1);
        return;
    }
    const char *name = DomBind_ClassName(engine, self);
    char text[96];
    int32_t n = 0;
    for (const char *p = "[object "; *p; p++)
        text[n++] = *p;
    for (const char *p = name; *p && n < (int32_t)sizeof text - 1; p++)
        text[n++] = *p;
    text[n++] = ']';
    Script_ReturnString(ctx, text, n);
}

// ---------------------------------------------------------------- the remaining rows

void DomWindow_Focus(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DocumentFrame *frame = window_frame(ctx, self);
    if (frame && frame->window)
        (void)Frame_FocusElement(frame->window, frame, nullptr, 0, 0, FOCUS_SCROLL | FOCUS_SCROLL_ANCESTORS);
    answer_undefined(ctx);
}

void DomWindow_Stop(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    DocumentFrame *frame = window_frame(ctx, self);
    if (frame)
        Frame_StopTree(frame, FRAME_STOP_LOADING);
    answer_undefined(ctx);
}

// navigator.plugins.refresh(true): every window that shows plug-in content reloads.
void DomWindow_Refresh(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    DocumentFrame *frame = live_frame(ctx, self, IFACE_PLUGIN_ARRAY);
    ScriptValue v = arg_value(stack, 0);
    if (frame && frame->window && args_given(stack) > 0 && Script_ToBoolean(&v)) {
        OriginRecord origin;
        script_origin(ctx, &origin);
        BrowserWindow *first = frame->window;
        BrowserWindow *w = first;
        int32_t walked = 0;
        do {
            DocumentFrame *top = w->top_frame;
            if (top && (top->page_view.flags & VIEW_HAS_OBJECT))
                (void)Frame_Reload(top, frame, LOAD_KEEP_STOPPED, &origin, 0);
            w = w->ring_next;
        } while (w && w != first && ++walked < HISTORY_WALK_MAX);
    }
    answer_undefined(ctx);
}

void DomWindow_SerializeToString(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptString out = nullptr;
    int32_t result = DomBind_SerializeNodeArg(ctx, stack, &out);
    if (result == BIND_PENDING || interrupted(ctx))
        return;
    if (result != BIND_DONE || !out) {
        if (result == BIND_NO_MEMORY)
            Script_SetOutOfMemory(ctx);
        else if (result == BIND_NOT_APPLICABLE)
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    ScriptValue v = Script_StringValue(out);
    answer(ctx, v);
    Script_ReleaseString(out, -1);
}
