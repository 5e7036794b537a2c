// dom_convert.cpp: values between the script engine and the document:
// string results made of stored bytes (never re-encoded), saved argument
// lists for later calls (timers), the callback context made from them,
// and a node argument serialised as XML text.
//
// A ScriptValueList keeps its values in one movable block of whole growth
// units; an object element carries a host reference, so the collector
// keeps it however long the list waits.
#include <cstring>

#include "engine/markup/page_document.h"
#include "engine/markup/serialize.h"
#include "engine/markup/tree_edits.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_strings.h"

namespace {

// Values a list holds at most (a timer's extra arguments are far fewer).
constexpr int32_t VALUE_LIST_MAX = 1 << 16;
// The growth unit of a list that names none: eight values.
constexpr int32_t VALUE_LIST_UNIT = 8 * (int32_t)sizeof(ScriptValue);
// The first two saved values of a timer are its function and its delay.
constexpr int32_t CALLBACK_FIRST_ARGUMENT = 2;

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }

// Bytes of a block holding count values, rounded up to whole units.
int64_t list_bytes(const ScriptValueList *list, int64_t count)
{
    int64_t bytes = count * (int64_t)list->element_size;
    int64_t unit = list->unit;
    return (bytes + unit - 1) / unit * unit;
}

// Reads element i of a list (a copy without references).
ScriptValue list_value(const ScriptValueList *list, int32_t i)
{
    const ScriptValue *values = (const ScriptValue *)Heap_Lock(list->block);
    ScriptValue v = values[i];
    Heap_Unlock(list->block);
    return v;
}

void set_list_defaults(ScriptValueList *list)
{
    if (list->element_size <= 0)
        list->element_size = (int32_t)sizeof(ScriptValue);
    if (list->unit <= 0)
        list->unit = VALUE_LIST_UNIT;
}

}  // namespace

int DomBind_StringResult(ScriptContextHandle ctx, ScriptValue *out, const char *bytes, int32_t length)
{
    ScriptString s = length >= 0 ? Script_NewString(bytes ? bytes : "", bytes ? length : 0) : nullptr;
    if (!s) {
        *out = Script_Undefined();
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    // The value takes over the string's one reference.
    *out = Script_StringValue(s);
    return 1;
}

int DomBind_CheckValueList(const ScriptValueList *list)
{
    if (!list)
        return 0;
    if (!list->block)
        return list->count == 0;
    if (list->element_size != (int32_t)sizeof(ScriptValue) || list->unit <= 0 || list->unit % list->element_size)
        return 0;
    if (list->count < 0 || list->count > list->most || list->most > VALUE_LIST_MAX)
        return 0;
    if (Heap_HandleSize(list->block) < list_bytes(list, list->most))
        return 0;
    for (int32_t i = 0; i < list->count; i++) {
        ScriptValue v = list_value(list, i);
        if (v.type == SCRIPT_OBJECT && !v.index)
            return 0;
    }
    return 1;
}

int DomBind_SaveArguments(ScriptContextHandle ctx, ScriptValueList *list, ScriptValueStack *arguments)
{
    set_list_defaults(list);
    // A native's arguments are the values of its frame's stack.
    int32_t n = arguments ? arguments->top - arguments->base : 0;
    for (int32_t i = 0; i < n; i++) {
        ScriptValue arg, copy;
        Script_ArgCopy(arguments, i, &arg);
        Script_CopyValue(&arg, &copy);
        int64_t count = (int64_t)list->count + 1;
        int64_t wanted = list_bytes(list, count);
        bool grown = count <= VALUE_LIST_MAX;
        if (grown && !list->block) {
            list->block = Heap_AllocHandle(wanted, 1);
            grown = list->block != nullptr;
        } else if (grown && Heap_HandleSize(list->block) < wanted) {
            grown = Heap_ResizeHandle(list->block, wanted) != 0;
        }
        if (!grown) {
            Script_ReleaseValue(&copy);
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        if (copy.type == SCRIPT_OBJECT && copy.index)
            Script_RefObject(copy.engine, copy.index, 1);
        ScriptValue *values = (ScriptValue *)Heap_Lock(list->block);
        values[list->count] = copy;
        Heap_Unlock(list->block);
        list->count++;
        if (list->count > list->most)
            list->most = list->count;
    }
    return 1;
}

void DomBind_FreeValueList(ScriptValueList *list)
{
    if (!list)
        return;
    for (int32_t i = 0; list->block && i < list->count; i++) {
        ScriptValue v = list_value(list, i);
        if (v.type == SCRIPT_OBJECT && v.index)
            Script_RefObject(v.engine, v.index, -1);
        Script_ReleaseValue(&v);
    }
    if (list->block)
        Heap_FreeHandleAndBlock(list->block);
    list->block = nullptr;
    list->count = 0;
}

ScriptContextHandle DomBind_PrepareCallback(ScriptRealmHandle realm, int32_t function, ScriptValueList *list)
{
    if (!realm || !function || !list)
        return nullptr;
    ScriptContextHandle ctx = Script_NewContext(realm);
    if (!ctx)
        return nullptr;
    if (!Script_AllocStack(ctx)) {
        Script_FreeContext(ctx);
        return nullptr;
    }
    int32_t pushed = 0;
    for (int32_t i = CALLBACK_FIRST_ARGUMENT; list->block && i < list->count; i++) {
        ScriptValue v = list_value(list, i);
        if (Script_PushValue(ctx, &context_of(ctx)->frame.stack, &v) < 0) {
            Script_FreeContext(ctx);
            return nullptr;
        }
        pushed++;
    }
    ScriptValueStack *stack = &context_of(ctx)->frame.stack;
    stack->argument_count = pushed;
    stack->result_slot = -1;
    int32_t global = ((ScriptRealm *)realm->block)->global;
    if (!Script_BeginCall(ctx, global, function)) {
        Script_FreeContext(ctx);
        return nullptr;
    }
    return ctx;
}

int32_t DomBind_SerializeNodeArg(ScriptContextHandle ctx, ScriptValueStack *arguments, ScriptString *out)
{
    *out = nullptr;
    ScriptValue *given = nullptr;
    int32_t count = arguments ? Script_ArgArray(arguments, &given) : 0;
    if (arguments)
        Script_ArgRelease(arguments);
    if (count < 1)
        return BIND_NOT_APPLICABLE;
    ScriptValue arg;
    Script_ArgCopy(arguments, 0, &arg);
    if (arg.type != SCRIPT_OBJECT || !arg.index)
        return BIND_NOT_APPLICABLE;
    ScriptEngine *engine = context_of(ctx)->engine;
    PageDocument *document = nullptr;
    void *node = nullptr;
    int32_t iface = IFACE_NONE;
    if (!DomBind_ObjectNodeChecked(engine, arg.index, &document, &node, nullptr, &iface) || iface == IFACE_ATTR)
        return BIND_NOT_APPLICABLE;
    if (PageDoc_NodePending(document, node)) {
        context_of(ctx)->flags |= SCRIPT_CTX_PAUSE;
        return BIND_PENDING;
    }
    HandleString text = nullptr;
    if (Xml_Serialize(&document->tree, node, node, XML_OUT_ENDS, &text) != 0 || !text) {
        if (text)
            Heap_FreeHandleAndBlock(text);
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    ScriptString s = Script_StringFromText(text);
    Heap_FreeHandleAndBlock(text);
    if (!s) {
        Script_SetOutOfMemory(ctx);
        return BIND_NO_MEMORY;
    }
    *out = s;
    return BIND_DONE;
}
