// page_globals_standin.h: stand-ins for the window's document property and
// frame list, which other parts build. Installed as the bindings' view
// hook, each view's realm gets "document" (its document's wrapper) and
// "$frame(i)" (the window of its i-th child frame, as this view sees it).
#pragma once

#include "engine/core/document_frame.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"

// Child frames $frame walks at most.
inline constexpr int32_t PAGE_GLOBALS_FRAMES_MAX = 64;

inline void PageGlobals_FrameNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    ScriptValue number;
    if (!Script_ArgNumber(ctx, stack, 0, &number))
        return;
    ScriptRealm *realm = (ScriptRealm *)((ScriptContext *)ctx->block)->realm->block;
    int32_t index = Script_ToInt32(&number, ((ScriptContext *)ctx->block)->realm);
    DocumentBinding *db = (DocumentBinding *)realm->host_data;
    DocumentFrame *child = db && db->frame && index >= 0 && index < PAGE_GLOBALS_FRAMES_MAX ? db->frame->first_child : nullptr;
    for (int32_t i = 0; child && i < index; i++)
        child = child->next_sibling;
    ScriptValue v = Script_Undefined();
    if (child && !DomBind_WindowObject(db, ctx, 0, &v, child, 0))
        return;
    Script_SetResult(ctx, &v);
}
inline const ScriptNativeDescriptor PageGlobals_Frame = {"$frame", PageGlobals_FrameNative, 1, nullptr};

inline void PageGlobals_Define(ScriptAdapterInstance *in)
{
    DocumentBinding *db = &in->db;
    PageDocument *pd = db->frame ? db->frame->documents.current : nullptr;
    ScriptContextHandle ctx = pd ? Script_NewContext(in->realm) : nullptr;
    if (!ctx)
        return;
    if (Script_AllocStack(ctx)) {
        ScriptEngine *engine = ((ScriptContext *)ctx->block)->engine;
        ScriptRealm *realm = (ScriptRealm *)in->realm->block;
        ScriptValue v = Script_Undefined();
        if (DomBind_WrapDocumentNode(db->binding, ctx, db->window_record, pd->tree.heap.root, WRAP_KEY_DOCUMENT,
                                     IFACE_NONE, &v))
            (void)Script_PutPropertyByName(ctx, realm->global, "document", 8, &v, 0);
        Script_ReleaseValue(&v);
        int32_t f = Script_NewNativeFunction(ctx, realm->holder, SCRIPT_GEN_OLD, 0, 0, &PageGlobals_Frame, 0);
        if (f) {
            ScriptValue fv = Script_ObjectValue(engine, f);
            (void)Script_PutPropertyByName(ctx, realm->global, "$frame", 6, &fv, SCRIPT_ATTR_HIDDEN);
            Script_RefObject(engine, f, -1);
        }
    }
    Script_FreeStack(ctx);
    Script_FreeContext(ctx);
}

