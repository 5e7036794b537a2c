// script_string_patterns_standin.cpp: stand-ins for the pattern methods of
// String.prototype until the regular-expression module provides them. They
// are weak, so that module's definitions replace them at link time; each
// raises a TypeError naming itself.
#include "script_string_objects.h"

namespace {

void unavailable(ScriptContextHandle ctx, const char *name)
{
    Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s is not available.", name);
}

}  // namespace

__attribute__((weak)) void RegExp_StringMatch(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    unavailable(ctx, "match");
}
__attribute__((weak)) void RegExp_StringReplace(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    unavailable(ctx, "replace");
}
__attribute__((weak)) void RegExp_StringSearch(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    unavailable(ctx, "search");
}
__attribute__((weak)) void RegExp_StringSplit(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *)
{
    unavailable(ctx, "split");
}
