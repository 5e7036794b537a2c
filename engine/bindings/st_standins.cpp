// st_standins.cpp: weak stand-ins for three functions of the host classes
// (dom_classes.cpp, dom_exception.cpp) so that the object store links and is
// tested on its own; the real definitions replace them when both are built.
// Delete this file once the host classes are in.
#include "engine/bindings/bindings.h"
#include "engine/script/script_strings.h"

namespace {
constexpr int32_t HOST_WORDS_TYPE = SCRIPT_PRIVATE + 2;
}

__attribute__((weak)) HostWords DomBind_HostWords(ScriptEngine *engine, int32_t obj)
{
    HostWords words = {nullptr, nullptr, 0, 0};
    ScriptValue internal = Script_InternalValue(engine, obj);
    if (internal.type != HOST_WORDS_TYPE)
        return words;
    words.db = (DocumentBinding *)internal.engine;
    words.entry = internal.extra;
    words.record = internal.index;
    words.iface = internal.integer;
    return words;
}

__attribute__((weak)) void DomBind_SetHostWords(ScriptEngine *engine, int32_t obj, const HostWords *words)
{
    ScriptValue internal = Script_Undefined();
    internal.type = HOST_WORDS_TYPE;
    internal.integer = words->iface;
    internal.engine = (ScriptEngine *)words->db;
    internal.index = words->record;
    internal.extra = words->entry;
    Script_SetInternalValue(engine, obj, &internal);
}

// Raises a TypeError carrying the code's number until DOMException objects exist.
__attribute__((weak)) int DomBind_ThrowException(ScriptContextHandle ctx, int32_t code)
{
    Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "DOMException %d", (const void *)(intptr_t)code);
    return 1;
}
