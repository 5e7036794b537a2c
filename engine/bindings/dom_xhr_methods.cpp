// dom_xhr_methods.cpp: the script-visible side of XMLHttpRequest: its six
// methods, its constructor per window, and DOMParser's parseFromString and
// the implementation's createDocument, which build standalone documents
// the same way (dom_xhr.cpp holds the record, its response and its task).
//
// open and send call the state handler from inside the native: the call
// is started and the native is called again after it, the frame's first
// state word (XHR_WORD_PHASE) telling it where it stopped.

#include <cstring>

#include "engine/base/strings.h"
#include "engine/bindings/bindings.h"
#include "engine/bindings/dom_xhr_internal.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/request_queue.h"
#include "engine/markup/page_document.h"
#include "engine/net/header_values.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
ScriptRealm *realm_block(ScriptRealmHandle realm) { return realm ? (ScriptRealm *)realm->block : nullptr; }

// True once the context is paused or carries an exception or a fault. Xhr_StartHandler returns 0
// both when there is no handler and when its call failed, so callers test this next to it and
// return without storing a result when it holds.
bool interrupted(ScriptContextHandle ctx)
{
    return (context_of(ctx)->flags & (SCRIPT_CTX_PAUSE | SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0;
}
void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }
void answer(ScriptContextHandle ctx, ScriptValue v) { Script_SetResult(ctx, &v); }
void answer_undefined(ScriptContextHandle ctx) { answer(ctx, Script_Undefined()); }

// The argument array is taken only for its count and released at once; the values are read later
// through the Script_Arg calls.
int32_t args_given(ScriptValueStack *stack)
{
    ScriptValue *values = nullptr;
    int32_t n = Script_ArgArray(stack, &values);
    Script_ArgRelease(stack);
    return n;
}

// The re-entry word of the running native's frame.
intptr_t &phase_word(ScriptContextHandle ctx) { return context_of(ctx)->frame.state[XHR_WORD_PHASE]; }

}  // namespace

// ---------------------------------------------------------------- the methods

namespace {

// The record of `this`, or null after raising a TypeError.
HeapHandle receiver(ScriptContextHandle ctx, int32_t self)
{
    HeapHandle record = Xhr_FromObject(engine_of(ctx), self);
    if (!record)
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
    return record;
}

// The view is the host data of the realm the context runs in, not of the object the method was
// called on. It is null when there is no realm or the realm has no host data, and callers must
// test it.
DocumentBinding *running_view(ScriptContextHandle ctx)
{
    ScriptRealm *realm = realm_block(context_of(ctx)->realm);
    return realm ? (DocumentBinding *)realm->host_data : nullptr;
}

// A realm charset of zero or below counts as unset and becomes UTF-8. The result is used for the
// text of addresses, for request bodies and for text given to parseFromString.
CharsetId script_charset(ScriptContextHandle ctx)
{
    ScriptRealm *realm = realm_block(context_of(ctx)->realm);
    return realm && realm->charset > 0 ? realm->charset : CHARSET_UTF8;
}

// A copy of the texts as an authentication answer, or null when out of memory.
AuthAnswer *make_answer(ScriptString user, ScriptString password)
{
    AuthAnswer *a = AuthAnswer_Create();
    if (!a)
        return nullptr;
    // Each text is locked only while its bytes are read. The password is set only after the user
    // succeeded, and a half-filled answer is freed, so the caller gets a complete record or null.
    // Both strings must be non-null.
    Heap_Lock(user);
    int ok = AuthAnswer_SetUser(a, Script_StringBytes(user), Script_StringLength(user), 0);
    Heap_Unlock(user);
    if (ok) {
        Heap_Lock(password);
        ok = AuthAnswer_SetPassword(a, Script_StringBytes(password), Script_StringLength(password), 0);
        Heap_Unlock(password);
    }
    if (!ok) {
        AuthAnswer_Free(a);
        return nullptr;
    }
    return a;
}

}  // namespace

// Takes over answer on every path: it is freed when the address cannot be made into a request and
// otherwise ends up in the request, so the caller must not free it. The old request is reset
// before anything can fail, so a failed open does not bring it back. Returns BIND_DONE,
// BIND_NO_MEMORY or BIND_BAD_ARGUMENT.
int32_t Xhr_Open(HeapHandle record, int32_t method, const char *url, int32_t length, int32_t charset,
                 AuthAnswer *answer, int async)
{
    Xhr_ResetRequest(record);
    XhrLocked l(record);
    XhrRecord *r = l.r;
    uint32_t flags = XHR_REQUEST_FLAGS;
    // Requests that change or ask the server are never answered from the
    // cache nor joined to a running fetch.
    if (method == METHOD_PUT || method == METHOD_DELETE || method == METHOD_OPTIONS || method == METHOD_POST)
        flags = (flags & ~REQUEST_CACHE_MODE) | CACHE_MODE_BYPASS | REQUEST_NEVER_SHARE;
    // Zeroed first so that releasing the request after a failed creation finds only empty fields
    // or ones the loader filled.
    std::memset(&r->request, 0, sizeof r->request);
    int made = Loader_CreateRequestFromText(&r->request, r->loader, flags, method, r->base_url, r->base_url, url,
                                            length, charset, nullptr);
    // A failed creation may leave parts behind. They are released and the fields zeroed again, so
    // a later reset of the record does not release them twice. Every failure but lack of memory
    // becomes BIND_BAD_ARGUMENT.
    if (made != 0) {
        Loader_ReleaseRequest(&r->request);
        std::memset(&r->request, 0, sizeof r->request);
        if (answer)
            AuthAnswer_Free(answer);
        return made == BIND_NO_MEMORY ? BIND_NO_MEMORY : BIND_BAD_ARGUMENT;
    }
    // Set only now because the request was zeroed and filled in above; the same rule was passed to
    // the loader as a creation flag.
    if (method == METHOD_PUT || method == METHOD_DELETE || method == METHOD_OPTIONS || method == METHOD_POST)
        r->request.sharing |= REQUEST_SHARING_NEVER;
    if (answer) {
        // An answer that creating the request already put there gives way to the explicit user and
        // password, and must be freed before its pointer is overwritten.
        if (r->request.server_answer)
            AuthAnswer_Free(r->request.server_answer);
        r->request.server_answer = answer;
    }
    // Assigned rather than added to: the granted, question-posted and failed bits of an earlier
    // request are dropped here, so each successful open starts with permission not yet asked for.
    r->flags = XHR_PREPARED | (async ? XHR_ASYNC : 0u);
    r->ready_state = XHR_STATE_OPENED;
    return BIND_DONE;
}

// Runs in up to two passes. The first converts the arguments, prepares the request, checks its
// origin and starts the state handler; the second, entered after the handler returns, only
// supplies the result.
void Xhr_OpenMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    // This must come before any other work: repeating the first pass would open the request again
    // and call the handler again.
    if (phase_word(ctx) == XHR_PHASE_HANDLER_CALLED) {
        answer_undefined(ctx);
        return;
    }
    HeapHandle record = receiver(ctx, self);
    if (!record)
        return;
    int32_t given = args_given(stack);
    ScriptString method = Script_ArgString(ctx, stack, 0);
    if (!method)
        return;
    ScriptString url = Script_ArgString(ctx, stack, 1);
    if (!url)
        return;
    // The argument count, not the value, decides the default. open("GET", u) has two arguments and
    // stays asynchronous, while open("GET", u, undefined) has three, and undefined converts to
    // false, making it synchronous.
    int async = 1;
    if (given >= 3) {
        ScriptValue v;
        Script_ArgCopy(stack, 2, &v);
        async = Script_ToBoolean(&v) ? 1 : 0;
    }
    ScriptString user = nullptr, password = nullptr;
    if (given >= 4) {
        if (!(user = Script_ArgString(ctx, stack, 3)))
            return;
        // With four arguments there is nothing at index 4, so the password comes from the OrEmpty
        // form. Whenever user is set, password is therefore set too, which make_answer relies on
        // when it locks both.
        if (!(password = given >= 5 ? Script_ArgString(ctx, stack, 4) : Script_ArgStringOrEmpty(ctx, stack, 4)))
            return;
    }
    Heap_Lock(method);
    int32_t number = Xhr_MethodFromText(Script_StringBytes(method), Script_StringLength(method));
    Heap_Unlock(method);
    // A refused method also drops the request that was open before. The other method errors below
    // throw before Xhr_Open is reached and leave the earlier request as it was.
    if (number == XHR_METHOD_REFUSED) {
        Xhr_ResetRequest(record);
        DomBind_ThrowInhibited(ctx);
        return;
    }
    if (number < 0) {
        DomBind_ThrowException(ctx, number == XHR_METHOD_NOT_TOKEN ? DOM_SYNTAX_ERR : DOM_NOT_SUPPORTED_ERR);
        return;
    }
    AuthAnswer *answer_record = nullptr;
    // From here until Xhr_Open takes it over, the answer record belongs to this function, so no
    // return may be added in between without freeing it.
    if (user && !(answer_record = make_answer(user, password))) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Heap_Lock(url);
    int32_t opened = Xhr_Open(record, number, Script_StringBytes(url), Script_StringLength(url), script_charset(ctx),
                              answer_record, async);
    Heap_Unlock(url);
    if (opened == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    if (opened != BIND_DONE) {
        answer_undefined(ctx);   // an address that cannot be resolved: nothing is opened
        return;
    }
    // Only the script's own origin: a view without one (opaque) asks for nothing.
    DocumentBinding *db = running_view(ctx);
    EngineContext *engine_ctx = db && db->binding ? db->binding->context : nullptr;
    // Borrowed from the record's request with no reference added, so the comparison has to finish
    // before the request is reset.
    Atom target = nullptr;
    {
        XhrLocked l(record);
        target = l.r->request.url;
    }
    // The check comes after opening because only then is there a resolved address: a relative one
    // has been joined to the base by now. Nothing has been sent and the handler has not run, so a
    // reset is enough to take the open back.
    if (!db || !db->first_origin || !DomBind_SameOrigin(engine_ctx, db->first_origin, target)) {
        Xhr_ResetRequest(record);
        DomBind_ThrowInhibited(ctx);
        return;
    }
    // Stored before the handler starts, since the native is entered again after it and must find
    // the mark. When no handler was started and nothing interrupted the context, there is no
    // second pass and the result is given here.
    phase_word(ctx) = XHR_PHASE_HANDLER_CALLED;
    if (Xhr_StartHandler(ctx, self, stack) || interrupted(ctx))
        return;
    answer_undefined(ctx);
}

namespace {

// Posts the permission question for the request (kind 14): 1, or 0 when
// it could not be queued.
int post_permission(ScriptContextHandle ctx, int32_t self, HeapHandle record)
{
    DocumentFrame *frame = nullptr;
    Atom url = nullptr;
    {
        // The lock covers only the copying of the two fields and ends before anything is posted.
        XhrLocked l(record);
        frame = l.r->frame;
        url = l.r->request.url;
    }
    EngineContext *engine_ctx = frame && frame->window ? frame->window->context : nullptr;
    if (!engine_ctx)
        return 0;
    EngineRequest q;
    std::memset(&q, 0, sizeof q);
    q.kind = REQUEST_SCRIPT_HTTP;
    q.done = Request_HttpPermissionDone;
    Request_ScriptHttpArgs(&q)->frame = frame;
    // The object number goes out as the question's id and is how Xhr_PermissionAnswered finds the
    // request again.
    Request_ScriptHttpArgs(&q)->request_id = self;
    if (url) {
        // The question holds its own reference to the address, because the request may be reset or
        // opened anew before the answer comes.
        Atom_AddRef(url, 1);
        Request_ScriptHttpArgs(&q)->url = url;
    }
    // The answer finds the object again: it stays while the question is out.
    Script_RefObject(engine_of(ctx), self, 1);
    if (Request_Post(engine_ctx, &q))
        return 1;
    // The post failed, so no answer will come to drop the object's reference; it is given back
    // here along with what the question held.
    Request_Clear(&q, 0);
    Script_RefObject(engine_of(ctx), self, -1);
    return 0;
}

// Phase 1 of an asynchronous send: the host task that carries it on.
void add_pending(ScriptContextHandle ctx, int32_t self, HeapHandle record)
{
    DocumentBinding *db = running_view(ctx);
    uint32_t generation = 0;
    {
        XhrLocked l(record);
        // Copied now so that the task stays tied to this request, even if the object is opened
        // again before the task runs.
        generation = l.r->generation;
    }
    // A missing view is treated like a failed allocation: task stays 0 and out of memory is
    // reported.
    int32_t task = db ? DomBind_AddTask(db, Xhr_StepPending, Xhr_ReleasePending, (int32_t)sizeof(XhrPending)) : 0;
    if (!task) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    XhrPending p{self, generation};
    struct {
        HostTask head;
        XhrPending pending;
    } body;
    // The task's data is its head followed by the pending part. The whole is read first and
    // written back with only the pending part changed, so the head set up by DomBind_AddTask
    // survives.
    DomBind_TaskData(db, task, &body, (int32_t)sizeof body);
    body.pending = p;
    DomBind_SetTaskData(db, task, &body, (int32_t)sizeof body);
    // Pins the object for the task, so the request outlives the script's last reference to it.
    // This comes after the last step that can fail, so no error path has to undo it.
    Script_RefObject(engine_of(ctx), self, 1);
    answer_undefined(ctx);
}

// Phase 2 of a synchronous send: advances until the response is whole,
// calling the handler for each change.
void run_synchronous(ScriptContextHandle ctx, int32_t self, HeapHandle record, ScriptValueStack *stack)
{
    // Each entry starts counting at zero, so the limit applies to one run of this loop and not to
    // the whole request. With a handler, one change is handled per entry; without one, changes are
    // passed over here in a row.
    for (int32_t round = 0; round < XHR_SYNC_ROUNDS_MAX; round++) {
        int finished = 1;
        // A non-zero result means there is a change to report. Once the handler is started the
        // native must return; it is entered again afterwards with the phase still synchronous and
        // comes back to this loop.
        if (Xhr_Advance(record, &finished)) {
            if (Xhr_StartHandler(ctx, self, stack) || interrupted(ctx))
                return;
            continue;
        }
        // Nothing changed and the response is not whole: the context is paused instead of
        // spinning, and the phase word brings the next entry back here.
        if (!finished) {
            pause(ctx);
            return;
        }
        break;
    }
    bool failed = false;
    {
        XhrLocked l(record);
        failed = (l.r->flags & XHR_FAILED) != 0;
    }
    // Only a synchronous send reports a failed load as an exception; the asynchronous path has
    // already returned to the script by then.
    if (failed) {
        DomBind_ThrowException(ctx, DOM_NETWORK_ERR);
        return;
    }
    answer_undefined(ctx);
}

}  // namespace

// Enters at one of three points by the phase word. With neither phase set it checks the request,
// asks for permission, converts the body and submits; the two set phases skip all that and go on
// after the handler. The word is set only once the request has been submitted, so a pause before
// that runs the first part again from the top.
void Xhr_SendMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    HeapHandle record = receiver(ctx, self);
    if (!record)
        return;
    intptr_t phase = phase_word(ctx);
    if (phase == XHR_PHASE_ASYNC) {
        add_pending(ctx, self, record);
        return;
    }
    if (phase == XHR_PHASE_SYNC) {
        run_synchronous(ctx, self, record, stack);
        return;
    }
    uint32_t flags = 0;
    int32_t method = METHOD_GET;
    DocumentFrame *frame = nullptr;
    {
        XhrLocked l(record);
        // Checked again on every entry before submission, including those after a wait for
        // permission, because the request can be reset or reopened during the wait.
        if (l.r->ready_state != XHR_STATE_OPENED || !(l.r->flags & XHR_PREPARED)) {
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
            return;
        }
        // Copied so that the lock is not held across the pause, the argument conversions and the
        // handler call below. The asynchronous bit used at the end comes from this copy, not from
        // the record after submission.
        flags = l.r->flags;
        method = l.r->request.method;
        frame = l.r->frame;
    }
    // While the question is unanswered each entry pauses again. The posted bit keeps a repeated
    // entry from asking twice, and the granted bit set by Xhr_PermissionAnswered lets a later
    // entry through.
    if (frame && (frame->settings[WS_OPTIONS_A] & XHR_FRAME_ASK_HTTP) && !(flags & XHR_GRANTED)) {
        if (!(flags & XHR_PERMISSION_POSTED)) {
            if (!post_permission(ctx, self, record)) {
                Xhr_ResetRequest(record);
                Script_SetOutOfMemory(ctx);
                return;
            }
            XhrLocked l(record);
            l.r->flags |= XHR_PERMISSION_POSTED;
        }
        pause(ctx);
        return;
    }
    // The body: POST and PUT only; a document goes as its XML text.
    ScriptString body = nullptr;
    // Tells an empty body from none: a POST with send("") submits length 0 with has_body 1, while
    // send(), send(null) or a GET given any argument submits has_body 0.
    int has_body = 0;
    ScriptValue first = Script_Undefined();
    if (args_given(stack) >= 1)
        Script_ArgCopy(stack, 0, &first);
    bool serialized = false;
    if ((method == METHOD_POST || method == METHOD_PUT) && first.type != SCRIPT_UNDEFINED &&
        first.type != SCRIPT_NULL) {
        // Only objects are tried as nodes. An object that yields no serialized text falls through
        // to the ordinary string conversion below, as do numbers and strings.
        int32_t as_document = first.type == SCRIPT_OBJECT ? DomBind_SerializeNodeArg(ctx, stack, &body)
                                                          : BIND_NOT_APPLICABLE;
        // Serialization has not finished or something interrupted it. The phase word is still
        // unset, so the next entry starts over and asks for the text again.
        if (as_document == BIND_PENDING || interrupted(ctx))
            return;
        if (as_document == BIND_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        serialized = as_document == BIND_DONE && body;
        if (!serialized && !(body = Script_ArgString(ctx, stack, 0)))
            return;
        has_body = 1;
    }
    int32_t submitted = BIND_DONE;
    if (body) {
        Heap_Lock(body);
        submitted = Xhr_Submit(record, Script_StringBytes(body), Script_StringLength(body), has_body,
                               script_charset(ctx));
        Heap_Unlock(body);
    } else {
        submitted = Xhr_Submit(record, nullptr, 0, 0, script_charset(ctx));
    }
    // Only the serialized text carries a reference that has to be dropped here; a string from
    // Script_ArgString is left alone. It is dropped before the status is looked at, so the error
    // returns do not leak it.
    if (serialized)
        Script_ReleaseString(body, -1);
    if (submitted == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    // Any other refusal ends send quietly: the handler is not called and the phase word stays as
    // it was.
    if (submitted != BIND_DONE) {
        answer_undefined(ctx);
        return;
    }
    // Chosen before the handler starts, as the next entry relies on it. If there is no handler,
    // the same continuation is run directly below.
    phase_word(ctx) = (flags & XHR_ASYNC) ? XHR_PHASE_ASYNC : XHR_PHASE_SYNC;
    if (Xhr_StartHandler(ctx, self, stack) || interrupted(ctx))
        return;
    if (flags & XHR_ASYNC)
        add_pending(ctx, self, record);
    else
        run_synchronous(ctx, self, record, stack);
}

void Xhr_AbortMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    HeapHandle record = receiver(ctx, self);
    if (!record)
        return;
    // There is no check of the ready state, so abort is accepted with nothing open, and this
    // method does not start the state handler itself.
    Xhr_ResetRequest(record);
    answer_undefined(ctx);
}

void Xhr_SetRequestHeaderMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    HeapHandle record = receiver(ctx, self);
    if (!record)
        return;
    ScriptString name = Script_ArgString(ctx, stack, 0);
    if (!name)
        return;
    ScriptString value = Script_ArgString(ctx, stack, 1);
    if (!value)
        return;
    Heap_Lock(name);
    Heap_Lock(value);
    const char *n = Script_StringBytes(name), *v = Script_StringBytes(value);
    int32_t n_length = Script_StringLength(name), v_length = Script_StringLength(value);
    int well_formed = Xhr_CheckHeader(n, n_length, v, v_length);
    // Starts at 1 so that a header left out on purpose, being forbidden or set with no request
    // prepared, is not mistaken for lack of memory. Only 0 from the loader means that; a result
    // such as -8 ends in undefined.
    int added = 1;
    if (well_formed && !Xhr_IsForbiddenHeader(n, n_length, v, v_length)) {
        XhrLocked l(record);
        if (l.r->flags & XHR_PREPARED)
            added = Loader_AddRequestHeader(&l.r->request, n, n_length, v, v_length);
    }
    // Both strings are unlocked before any exception is raised; n and v must not be used past this
    // point.
    Heap_Unlock(value);
    Heap_Unlock(name);
    if (!well_formed) {
        DomBind_ThrowException(ctx, DOM_SYNTAX_ERR);
        return;
    }
    if (added == 0) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    answer_undefined(ctx);   // a header the stream keeps for itself (-8) is left out as well
}

void Xhr_GetResponseHeaderMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    HeapHandle record = receiver(ctx, self);
    if (!record)
        return;
    ScriptString name = Script_ArgString(ctx, stack, 0);
    if (!name)
        return;
    char wanted[XHR_HEADER_NAME_MAX + 1];
    int32_t length = Script_StringLength(name);
    // A name that is empty or longer than the buffer is not an error: it just matches no header.
    bool fits = length > 0 && length <= XHR_HEADER_NAME_MAX;
    if (fits) {
        std::memcpy(wanted, Heap_Lock(name) ? Script_StringBytes(name) : "", (size_t)length);
        Heap_Unlock(name);
        wanted[length] = '\0';
        // The name is looked up as terminated text, so an inner zero would cut it short: "Age\0x"
        // would find the header Age. Such names are treated as not found.
        fits = std::memchr(wanted, 0, (size_t)length) == nullptr;
    }
    XhrLocked l(record);
    HandleString headers = Xhr_ResponseHeaders(l.r);
    // Null means there are no response headers at all, and this is tested before the name is
    // judged. Once headers exist, a bad or absent name gives an empty string instead.
    if (!headers) {
        answer(ctx, Script_Null());
        return;
    }
    HeaderSpan span{};
    if (!fits || !Loader_GetResponseHeader(l.r->load, wanted, -1, &span)) {
        Script_ReturnString(ctx, "", 0);
        return;
    }
    int32_t total = Http_HeaderTextLength(headers);
    // The span must lie inside the header text before it is used as an offset. The sum is taken in
    // 64 bits: offset 2147483647 with length 1 would overflow 32 bits and could slip past the
    // comparison.
    if (span.offset < 0 || span.length < 0 || (int64_t)span.offset + span.length > total) {
        Script_ReturnString(ctx, "", 0);
        return;
    }
    // The text pointer holds only while the handle is locked, so the result string is made before
    // the unlock.
    const char *text = (const char *)Heap_Lock(headers);
    Script_ReturnString(ctx, text + span.offset, span.length);
    Heap_Unlock(headers);
}

void Xhr_GetAllResponseHeadersMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    HeapHandle record = receiver(ctx, self);
    if (!record)
        return;
    XhrLocked l(record);
    HandleString headers = Xhr_ResponseHeaders(l.r);
    if (!headers) {
        answer(ctx, Script_Null());
        return;
    }
    int32_t total = Http_HeaderTextLength(headers);
    const char *text = (const char *)Heap_Lock(headers);
    int32_t at = 0;
    // Skips the status line. For "HTTP/1.1 200 OK\r\nAge: 5\r\n" the first newline is at 16, so
    // the result starts at 17 and is 8 of the 25 characters long. Text without a newline gives an
    // empty string.
    while (at < total && text[at] != '\n')
        at++;
    at = at < total ? at + 1 : total;
    Script_ReturnString(ctx, text + at, total - at);
    Heap_Unlock(headers);
}

void Xhr_PermissionAnswered(DocumentFrame *frame, intptr_t object, int granted)
{
    DocumentBinding *db = frame ? DomBind_FrameBinding(frame) : nullptr;
    if (!db || !db->engine || !object)
        return;
    // The object may have no record; then there is nothing to mark, but its reference is still
    // dropped below. A grant only sets the bit, which the waiting send reads when it is entered
    // again, and a refusal resets the request.
    if (HeapHandle record = Xhr_FromObject(db->engine, (int32_t)object)) {
        if (granted) {
            XhrLocked l(record);
            l.r->flags |= XHR_GRANTED;
        } else {
            Xhr_ResetRequest(record);
        }
    }
    // Drops the reference post_permission took. It comes last because it may be the one that keeps
    // the object, and with it the record, alive.
    Script_RefObject(db->engine, (int32_t)object, -1);
}

// ---------------------------------------------------------------- the constructor

namespace {

// Its address, not only its text, serves as the lookup key for each view's constructor, so there
// must be a single array used in both places.
const char kConstructorName[] = "XMLHttpRequest";

// The length comes from sizeof, so text has to be a string literal: "open" takes 5 bytes with its
// terminator and gives 4.
#define XHR_METHOD_ROW(text, fn) \
    {Script_InstallMethod, text, (int32_t)sizeof text - 1, SCRIPT_ATTR_HIDDEN, {text, fn, 0, nullptr}}
const ScriptMethodRow kMethodRows[] = {
    XHR_METHOD_ROW("open", Xhr_OpenMethod),
    XHR_METHOD_ROW("send", Xhr_SendMethod),
    XHR_METHOD_ROW("setRequestHeader", Xhr_SetRequestHeaderMethod),
    XHR_METHOD_ROW("getAllResponseHeaders", Xhr_GetAllResponseHeadersMethod),
    XHR_METHOD_ROW("getResponseHeader", Xhr_GetResponseHeaderMethod),
    XHR_METHOD_ROW("abort", Xhr_AbortMethod),
};
#undef XHR_METHOD_ROW

const HostMethodRow kConstructorRow = {kConstructorName, Xhr_Construct, 0, nullptr};

// Prefers the address of the current document and falls back to that of the load bringing the
// document in. The atom is borrowed, so a caller that keeps it must add a reference; the result
// may be null.
Atom frame_document_url(DocumentFrame *frame)
{
    if (!frame)
        return nullptr;
    if (PageDocument *pd = frame->documents.current; pd && pd->url)
        return pd->url;
    const LoadHandle *load = frame->document_load;
    return load && load->job ? load->job->url : nullptr;
}

}  // namespace

void Xhr_Construct(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    DocumentBinding *db = running_view(ctx);
    // Only `new` makes a request: a plain call has no fresh object to become one.
    if (!db || !db->binding || Script_ObjectClass(engine, self) != &ScriptObjectClass ||
        Xhr_FromObject(engine, self)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    HeapHandle record = Heap_AllocHandle((int64_t)sizeof(XhrRecord), 1);
    if (!record) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    {
        XhrLocked l(record);
        XhrRecord *r = l.r;
        // The zeroed record means no flags, no load and no prepared request, so send on a fresh
        // object fails its check until open succeeds.
        std::memset(r, 0, sizeof *r);
        r->store = db->binding;
        r->frame = db->frame;
        r->environment = context_of(ctx)->realm;
        EngineContext *engine_ctx = db->binding->context;
        // The loader of the frame's class wins when the frame, its class and that loader are all
        // there; otherwise the engine context's loader is used, or null without a context.
        r->loader = db->frame && db->frame->frame_class && db->frame->frame_class->loader
                        ? db->frame->frame_class->loader
                        : (engine_ctx ? &engine_ctx->loader : nullptr);
        // Fixed at construction: Xhr_Open resolves against this stored address and does not ask
        // the frame again.
        r->base_url = frame_document_url(db->frame);
        if (r->base_url)
            Atom_AddRef(r->base_url, 1);
        // Kept as a plain number with no reference added; a counted one would let the object keep
        // itself alive through its own record.
        r->object = self;
    }
    ScriptValue internal{};
    internal.type = SCRIPT_PRIVATE;
    internal.handle = record;
    // The record is attached before the class changes, so the object never has the request class
    // without a record behind it.
    Script_SetInternalValue(engine, self, &internal);
    Script_SetClass(engine, self, Xhr_Class());
    answer(ctx, Script_ObjectValue(engine, self));
}

// Finds or builds the constructor for the window's view, falling back to the running view when the
// window has no binding. A constructor found there is returned as it is, so its prototype is built
// only once and script changes to it last.
int32_t Xhr_ConstructorObject(ScriptContextHandle ctx, int32_t window, ScriptValue *out)
{
    *out = Script_Undefined();
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, window);
    DocumentBinding *db = words.record ? DomBind_RecordBinding(binding, words.record) : nullptr;
    if (!db)
        db = running_view(ctx);
    if (!binding || !db)
        return BIND_NOT_APPLICABLE;
    WrapperEntry key{};
    key.kind = WRAP_METHOD;
    key.key[0] = (intptr_t)kConstructorName;
    if (WrapperEntry *found = DomBind_FindEntry(db, &key); found && found->object) {
        *out = Script_ObjectValue(engine, found->object);
        return BIND_DONE;
    }
    DomName name = {kConstructorName, (int32_t)sizeof kConstructorName - 1};
    int32_t fn = DomBind_MethodFunction(ctx, binding, words.record, IFACE_NONE, &name, &kConstructorRow, 1);
    ScriptRealm *realm = realm_block(db->realm);
    if (!fn || !realm)
        return BIND_NO_MEMORY;
    // The window's prototype: an ordinary object carrying the six methods.
    int32_t proto = Script_MakePlainObject(ctx, realm->holder, SCRIPT_GEN_OLD);
    if (!proto)
        return BIND_NO_MEMORY;
    ScriptValue proto_value = Script_ObjectValue(engine, proto), fn_value = Script_ObjectValue(engine, fn);
    // The chain stops at the first step that fails. The constructor and prototype are made to
    // refer to each other; 9 and 11 are the lengths of the two property names.
    int ok = Script_DefineMethods(ctx, proto, realm->holder, kMethodRows,
                                  (int32_t)(sizeof kMethodRows / sizeof kMethodRows[0])) &&
             Script_PutPropertyByName(ctx, fn, "prototype", 9, &proto_value,
                                      SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT | SCRIPT_ATTR_READ_ONLY) == 1 &&
             Script_PutPropertyByName(ctx, proto, "constructor", 11, &fn_value, SCRIPT_ATTR_HIDDEN) == 1;
    // Dropped on success and failure alike: after success the constructor's prototype property
    // holds the object.
    Script_RefObject(engine, proto, -1);
    if (!ok) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    *out = fn_value;
    return BIND_DONE;
}

// ---------------------------------------------------------------- parseFromString and createDocument

void DomParser_ParseFromString(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptString text = Script_ArgString(ctx, stack, 0);
    if (!text)
        return;
    ScriptString type = Script_ArgString(ctx, stack, 1);
    if (!type)
        return;
    ScriptEngine *engine = engine_of(ctx);
    DocumentBinding *db = running_view(ctx);
    // this: a DOMParser made by its constructor (a host instance without a
    // record) or a live host object.
    DomBinding *binding = DomBind_Of(engine);
    // Accepts either a live node object or an instance whose interface is DOMParser. Any other
    // receiver gets undefined and not an exception.
    bool host = self && binding &&
                (DomBind_IsLiveNodeObject(engine, self) || (Script_ObjectClass(engine, self) == &binding->instance_class &&
                                                            DomBind_HostWords(engine, self).iface == IFACE_DOM_PARSER));
    if (!host || !db || !db->binding || !db->binding->context) {
        answer_undefined(ctx);
        return;
    }
    EngineContext *engine_ctx = db->binding->context;
    Heap_Lock(type);
    int32_t media = MediaTypes_Lookup(&engine_ctx->media_types, Script_StringBytes(type), Script_StringLength(type),
                                      MEDIA_BY_NAME);
    Heap_Unlock(type);
    // A negative number means the type was not found. Known types outside the XML class are turned
    // away as well, before anything is allocated.
    if (media < 0 || !MediaTypes_HasClass(&engine_ctx->media_types, media, MEDIA_CLASS_XML)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    int32_t length = Script_StringLength(text);
    if (length < 0 || (int64_t)length > XHR_RESPONSE_TEXT_MAX) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    // The text is parsed by the same machinery as a response: a temporary record gets an in-memory
    // load, is advanced to its end and gives up its document. No script object owns this record,
    // so it must be freed here.
    HeapHandle record = Heap_AllocHandle((int64_t)sizeof(XhrRecord), 1);
    if (!record) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    bool made = false;
    {
        XhrLocked l(record);
        XhrRecord *r = l.r;
        std::memset(r, 0, sizeof *r);
        r->store = db->binding;
        r->frame = db->frame;
        r->environment = context_of(ctx)->realm;
        r->loader = &engine_ctx->loader;
        r->flags = XHR_PARSER;
        r->response = Xhr_NewDocumentRecord(r->store, r->frame, r->environment);
        Atom blank = r->response ? Atom_Intern(XHR_BLANK_URL, (int32_t)sizeof XHR_BLANK_URL - 1, 0) : nullptr;
        LoadHandle *load = nullptr;
        // Each step runs only if the one before it succeeded, and made stays false otherwise, so a
        // single test after the block covers every failure.
        if (blank && Loader_CreateMemoryResource(r->loader, blank, media, script_charset(ctx),
                                                 XHR_MEMORY_RESOURCE_FLAGS, &load) == 0 && load) {
            r->load = load;
            Heap_Lock(text);
            // Empty text has nothing to write and counts as written; the load is then ended with
            // no data.
            made = length == 0 || LoadHandle_WriteData(load, Script_StringBytes(text), length);
            Heap_Unlock(text);
            LoadHandle_EndData(load);
            load->content_type_override = media;
            // The record skips open and submission, so its state is set by hand to the point from
            // which Xhr_Advance carries it on.
            r->ready_state = XHR_STATE_SENT;
        }
        if (blank)
            Atom_AddRef(blank, -1);
    }
    // The text is whole: the parse runs to its end without waiting.
    ScriptValue result = Script_Null();
    int answered = 0;
    if (made) {
        int finished = 0;
        // The changes reported by Xhr_Advance are ignored because there is no handler to call. The
        // loop ends when the response is finished or the round limit is reached.
        for (int32_t round = 0; round < XHR_SYNC_ROUNDS_MAX && !finished; round++)
            (void)Xhr_Advance(record, &finished);
        answered = Xhr_ResponseXml(ctx, record, &result);
    }
    // The order matters: the document value is taken out first, then the reset lets go of what the
    // record holds, and only then is the block itself freed.
    Xhr_ResetRequest(record);
    Heap_FreeHandleAndBlock(record);
    if (!made || !answered) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    answer(ctx, result);
    // The result has been handed to the context, so the reference held by this local value is
    // given up.
    Script_ReleaseValue(&result);
}

void Xhr_CreateDocumentMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptString ns = nullptr;
    if (!DomBind_ArgStringOrNull(ctx, stack, 0, &ns))
        return;
    ScriptString qualified = Script_ArgString(ctx, stack, 1);
    if (!qualified)
        return;
    ScriptEngine *engine = engine_of(ctx);
    DocumentBinding *db = running_view(ctx);
    if (!self || !DomBind_IsLiveNodeObject(engine, self) || !db || !db->binding) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    int32_t ns_length = ns ? Script_StringLength(ns) : 0;
    int32_t q_length = Script_StringLength(qualified);
    // This bound is what keeps the copies inside the stack buffers: a text of exactly
    // XHR_NAME_TEXT_MAX bytes fits, with its terminator in the one extra place.
    if (ns_length > XHR_NAME_TEXT_MAX || q_length > XHR_NAME_TEXT_MAX) {
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
        return;
    }
    // Copies: the checks and the tree may allocate while the strings move.
    char ns_text[XHR_NAME_TEXT_MAX + 1], q_text[XHR_NAME_TEXT_MAX + 1];
    if (ns) {
        std::memcpy(ns_text, Heap_Lock(ns) ? Script_StringBytes(ns) : "", (size_t)ns_length);
        Heap_Unlock(ns);
    }
    ns_text[ns_length] = '\0';
    std::memcpy(q_text, Heap_Lock(qualified) ? Script_StringBytes(qualified) : "", (size_t)q_length);
    Heap_Unlock(qualified);
    q_text[q_length] = '\0';
    Atom prefix = nullptr, local = nullptr;
    // A null namespace is passed as a null pointer with length -1, which keeps it apart from an
    // empty string, passed as a pointer with length 0.
    if (!DomBind_CheckQualifiedName(ns ? ns_text : nullptr, ns ? ns_length : -1, q_text, q_length, &prefix,
                                    &local)) {
        // The error is picked by whether the name has a colon: "1x" gives the invalid character
        // error, while "a:b" without a namespace gives the namespace error.
        DomBind_ThrowException(ctx, q_length == 0 || std::memchr(q_text, ':', (size_t)q_length) == nullptr
                                        ? DOM_INVALID_CHARACTER_ERR
                                        : DOM_NAMESPACE_ERR);
        return;
    }
    // Only the verdict of the check was needed, since the document is created from the full name;
    // the two atoms it handed out are released.
    if (prefix)
        Atom_AddRef(prefix, -1);
    if (local)
        Atom_AddRef(local, -1);
    int32_t record = 0;
    void *root = nullptr;
    int32_t status = Xhr_CreateEmptyDocument(db->binding, db->frame, context_of(ctx)->realm, ns ? ns_text : nullptr,
                                             ns_length, q_text, q_length, &record, &root);
    if (status == BIND_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    // Creation can fail after a record was made, so a non-zero record is released before the
    // exception is raised.
    if (status != BIND_DONE || !root) {
        if (record)
            DomBind_ReleaseRecord(db->binding, record, -1);
        DomBind_ThrowException(ctx, DOM_INVALID_CHARACTER_ERR);
        return;
    }
    ScriptValue out = Script_Null();
    int wrapped = DomBind_WrapDocumentNode(db->binding, ctx, record, root, WRAP_KEY_DOCUMENT, IFACE_NONE, &out) != 0;
    // Released whether or not wrapping worked, and only after it: dropping it earlier could
    // destroy the document before the wrapper has taken hold of it.
    DomBind_ReleaseRecord(db->binding, record, -1);   // the wrapper holds the document now
    if (!wrapped)
        return;
    answer(ctx, out);
    Script_ReleaseValue(&out);
}
