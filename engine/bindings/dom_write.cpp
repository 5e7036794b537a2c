// dom_write.cpp: the document stream (write, writeln, open, close) and a
// form's submit and reset as scripts call them.
//
// Writing hands text to the document at the running script's place; when
// the parser must take earlier text first (a script the written text
// holds runs before), the method marks its frame's first state word and
// pauses, and is entered again when the script job resumes. close ends
// the written content; when that starts the written document's load in
// another frame, the method keeps the load in its second state word and
// waits until the frame has shown it, so that the script then sees the
// new document. Nothing here ever blocks.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/media_type.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_submit.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

// The native's frame state words.
enum : int32_t { WORD_WAITING = 0, WORD_LOAD = 1 };
// Frames a walk of a window's frame tree visits at most.
enum : int32_t { FRAME_WALK_MAX = 4096 };

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
intptr_t *state_of(ScriptContextHandle ctx) { return context_of(ctx)->frame.state; }
void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }
// The arguments of the native's call.
int32_t argument_count(const ScriptValueStack *stack) { return stack ? stack->top - stack->base : 0; }

void return_undefined(ScriptContextHandle ctx)
{
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}

// The running realm's view.
DocumentBinding *running_view(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = context_of(ctx)->realm;
    return realm ? (DocumentBinding *)((ScriptRealm *)realm->block)->host_data : nullptr;
}

// The charset of the running realm's strings (the document's when unknown).
CharsetId script_charset(ScriptContextHandle ctx, const PageDocument *pd)
{
    ScriptRealmHandle realm = context_of(ctx)->realm;
    int32_t charset = realm ? ((ScriptRealm *)realm->block)->charset : -1;
    return charset >= 0 ? (CharsetId)charset : pd->tree.charset;
}

// The innermost write entry of this context, or -1.
int32_t writer_entry(const PageDocument *pd, ScriptContextHandle ctx)
{
    for (int32_t i = pd->write_depth - 1; i >= 0; i--)
        if (pd->writes[i].job && pd->writes[i].job->script_context == (void *)ctx)
            return i;
    return -1;
}

// The answer of a write or feed: waits, raises or ends the method.
void finish_write(ScriptContextHandle ctx, int32_t status)
{
    if (status == ST_NOT_YET) {
        state_of(ctx)[WORD_WAITING] = 1;
        pause(ctx);
        return;
    }
    if (status == PAGE_NOT_WRITABLE) {
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        return;
    }
    if (status == ST_NO_MEMORY) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    return_undefined(ctx);
}

// Whether target is a frame of the window the frame belongs to (a record
// may name a frame that is gone: only a frame found here is read).
bool in_window(DocumentFrame *frame, DocumentFrame *target)
{
    DocumentFrame *top = frame;
    for (int32_t depth = 0; top->parent && depth < FRAME_WALK_MAX; depth++)
        top = top->parent;
    DocumentFrame *at = top;
    for (int32_t steps = 0; at && steps < FRAME_WALK_MAX; steps++) {
        if (at == target)
            return true;
        if (at->first_child) {
            at = at->first_child;
            continue;
        }
        while (at && at != top && !at->next_sibling)
            at = at->parent;
        at = at && at != top ? at->next_sibling : nullptr;
    }
    return false;
}

// The page view of a document's frame, or null.
PageView *view_of(PageDocument *pd)
{
    DocumentFrame *frame = pd && pd->holder ? pd->holder->frame : nullptr;
    return frame ? &frame->page_view : nullptr;
}

// The document of a document object, or null after answering: undefined
// for another object, DOMException 9 when writable and the document is not.
PageDocument *document_of(ScriptContextHandle ctx, int32_t obj, bool writable)
{
    PageDocument *pd = nullptr;
    if (!DomBind_ObjectDocument(engine_of(ctx), obj, &pd) || !pd) {
        return_undefined(ctx);
        return nullptr;
    }
    if (writable && !(pd->flags & PD_WRITABLE)) {
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        return nullptr;
    }
    return pd;
}

}  // namespace

// ---------------------------------------------------------------- write

void DomBind_DocumentWrite(ScriptContextHandle ctx, int32_t document, ScriptValueStack *arguments, int newline)
{
    PageDocument *pd = document_of(ctx, document, false);
    if (!pd)
        return;
    intptr_t *words = state_of(ctx);
    if (words[WORD_WAITING] == 1) {
        // Entered again: feed this context's entry once the parser holds no
        // earlier text; a closed document (or an entry gone) ends the wait.
        int32_t entry = writer_entry(pd, ctx);
        if (entry < 0 || (pd->flags & PD_FINISHED)) {
            return_undefined(ctx);
            return;
        }
        if (pd->flags & PD_HELD) {
            pause(ctx);
            return;
        }
        finish_write(ctx, PageDoc_FeedWrite(pd, entry));
        return;
    }
    int32_t n = argument_count(arguments);
    ScriptString text = n > 0 ? Script_JoinValues(ctx, arguments, 0, -1, "", 0) : Script_NewString("", 0);
    if (!text)
        return;   // a conversion call was started (the method is entered again), or an error raised
    Heap_Lock(text);
    HandleString written = HStr_Create(Script_StringBytes(text), Script_StringLength(text));
    Heap_Unlock(text);
    Script_ReleaseString(text, -1);
    if (!written || (newline && !HStr_Append(written, "\n", 1))) {
        if (written)
            Heap_FreeHandleAndBlock(written);
        Script_SetOutOfMemory(ctx);
        return;
    }
    CharsetId charset = script_charset(ctx, pd);
    const char *bytes = (const char *)Heap_Lock(written);
    int32_t status = PageDoc_Write(pd, bytes, HStr_Length(written), charset, (void *)ctx, pd->url);
    Heap_Unlock(written);
    Heap_FreeHandleAndBlock(written);
    finish_write(ctx, status);
}

// ---------------------------------------------------------------- open

void DomBind_DocumentOpen(ScriptContextHandle ctx, int32_t document, int32_t content_type)
{
    PageDocument *pd = document_of(ctx, document, true);
    if (!pd)
        return;
    if (writer_entry(pd, ctx) < 0) {
        int32_t status = PageDoc_WriteClose(pd, nullptr);
        if (status == PAGE_NOT_WRITABLE) {
            DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
            return;
        }
        if (status == ST_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        // An unknown type writes markup.
        pd->content_type = content_type >= 0 ? (uint32_t)content_type : (uint32_t)PD_DEFAULT_CONTENT_TYPE;
    }
    return_undefined(ctx);
}

// ---------------------------------------------------------------- a frame's load

int32_t DomBind_WaitForFrameLoad(ScriptContextHandle ctx, int32_t obj, LoadHandle *load)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    BindingRecord *record = binding && obj ? DomBind_Record(binding, DomBind_HostWords(engine, obj).record) : nullptr;
    DocumentFrame *frame = record ? record->frame : nullptr;
    DocumentBinding *running = running_view(ctx);
    DocumentFrame *mine = running ? running->frame : nullptr;
    if (!load || !frame || !mine || mine == frame || Frame_IsDescendantOf(mine, frame))
        return 0;
    // The record's window is gone once the frame shows the written
    // document (its view was replaced): the frame itself is still waited
    // for while it is a frame of the running script's window.
    if ((record->flags & RECORD_WINDOW_GONE) && !in_window(mine, frame))
        return 0;
    if (frame->current_load == load)
        return ST_NOT_YET;
    PageDocument *shown = frame->documents.current;
    if (frame->document_load == load && shown && !(shown->flags & (PD_FINISHED | PD_FAILED)))
        return ST_NOT_YET;
    return 0;
}

// ---------------------------------------------------------------- forms

void DomBind_SubmitForm(PageView *view, FormRecord *form, const OriginRecord *origin)
{
    if (view && form)
        Form_SubmitFromScript(view, form, origin);
}

int32_t DomBind_FormSubmitReset(ScriptContextHandle ctx, int32_t form, int submit)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine_of(ctx), form, &pd, &node) || !node) {
        return_undefined(ctx);
        return 0;
    }
    if (PageDoc_NodePending(pd, node)) {
        pause(ctx);
        return ST_NOT_YET;
    }
    FormRecord *record = Node_IsElement(node) ? Viewer_FormOfElement(node) : nullptr;
    PageView *view = view_of(pd);
    if (record && view) {
        if (submit) {
            OriginRecord origin;
            ScriptAdapter_ScriptOrigin(ctx, form, &origin);
            DomBind_SubmitForm(view, record, &origin);
        } else {
            Form_Reset(view, record);
        }
    }
    return_undefined(ctx);
    return 0;
}

// ---------------------------------------------------------------- the method rows

void DomBind_WriteMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (state_of(ctx)[WORD_WAITING] == 0 && argument_count(stack) < 1) {
        return_undefined(ctx);
        return;
    }
    DomBind_DocumentWrite(ctx, self, stack, 0);
}

void DomBind_WritelnMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    if (state_of(ctx)[WORD_WAITING] == 0 && argument_count(stack) < 1) {
        return_undefined(ctx);
        return;
    }
    DomBind_DocumentWrite(ctx, self, stack, 1);
}

void DomBind_OpenMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    PageDocument *pd = document_of(ctx, self, false);
    if (!pd)
        return;
    int32_t type = PD_DEFAULT_CONTENT_TYPE;
    ScriptRealmHandle realm = context_of(ctx)->realm;
    bool compat = realm && (((ScriptRealm *)realm->block)->options & SCRIPT_REALM_COMPAT);
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    if (compat && argument_count(stack) > 0 && binding && binding->context) {
        ScriptString name = Script_ArgString(ctx, stack, 0);
        if (!name)
            return;
        Heap_Lock(name);
        type = MediaTypes_Lookup(&binding->context->media_types, Script_StringBytes(name),
                                 Script_StringLength(name), MEDIA_BY_NAME);
        Heap_Unlock(name);
        Script_ReleaseString(name, -1);
    }
    DomBind_DocumentOpen(ctx, self, type);
}

void DomBind_CloseMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    intptr_t *words = state_of(ctx);
    if (words[WORD_WAITING] == 0) {
        PageDocument *pd = document_of(ctx, self, true);
        if (!pd)
            return;
        LoadHandle *load = nullptr;
        int32_t status = PageDoc_WriteClose(pd, &load);
        if (status == PAGE_NOT_WRITABLE) {
            DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
            return;
        }
        if (status == ST_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        if (!load) {
            return_undefined(ctx);
            return;
        }
        words[WORD_WAITING] = 1;
        words[WORD_LOAD] = (intptr_t)load;
    }
    if (DomBind_WaitForFrameLoad(ctx, self, (LoadHandle *)words[WORD_LOAD]) == ST_NOT_YET) {
        pause(ctx);
        return;
    }
    return_undefined(ctx);
}

void DomBind_SubmitMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    (void)DomBind_FormSubmitReset(ctx, self, 1);
}

void DomBind_ResetMethod(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    (void)DomBind_FormSubmitReset(ctx, self, 0);
}
