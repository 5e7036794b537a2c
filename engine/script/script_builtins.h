// script_builtins.h: small pieces the built-in objects' files (Array,
// String, Number, Boolean, Math, Object) share: their method rows, the
// realm holder of a native function and the first-seen state of an
// argument.
#pragma once

#include <cstddef>

#include "script.h"
#include "script_functions.h"

// A method row of a built-in: installed hidden, named by the literal.
template <size_t N>
constexpr ScriptMethodRow Builtin_MethodRow(const char (&name)[N], ScriptNative native, int32_t arity)
{
    return {Script_InstallMethod, name, (int32_t)N - 1, SCRIPT_ATTR_HIDDEN, {name, native, arity, nullptr}};
}

// The realm holder of a native function (its internal value), 0 for none.
inline int32_t Builtin_CalleeHolder(ScriptEngine *engine, int32_t callee)
{
    ScriptObject *record = Script_LockObject(engine, callee);
    if (!record)
        return 0;
    int32_t holder = record->internal.index;
    Script_UnlockObject(engine, callee);
    return holder;
}

// Whether argument n was missing or undefined when the method was first
// called. The answer is kept in state word `word` of the call (0 not seen,
// 1 given, 2 undefined), since a conversion of an argument through script
// may leave undefined in its slot before the method runs again.
inline bool Builtin_UndefinedAtFirst(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n, int32_t word)
{
    enum : intptr_t { NOT_SEEN = 0, GIVEN = 1, UNDEFINED = 2 };
    intptr_t &state = ((ScriptContext *)ctx->block)->frame.state[word];
    if (state == NOT_SEEN) {
        ScriptValue v;
        Script_ArgCopy(stack, n, &v);
        state = n >= stack->top - stack->base || v.type == SCRIPT_UNDEFINED ? UNDEFINED : GIVEN;
    }
    return state == UNDEFINED;
}
