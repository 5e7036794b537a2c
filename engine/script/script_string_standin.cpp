// script_string_standin.cpp: stands in for the String module's maker of
// String objects until that module is part of the build: a string value
// then cannot become an object. The module's own definition replaces this
// weak one at link time; drop this file when the module lands.
#include "script.h"

__attribute__((weak)) int32_t String_NewObject(ScriptContextHandle ctx, int32_t, int32_t, ScriptString)
{
    Script_ThrowFormat(ctx, SCRIPT_TYPE_ERROR, "%s cannot be converted to an object.", "string");
    return 0;
}
