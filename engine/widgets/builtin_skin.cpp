// builtin_skin.cpp: the skin compiled into the program (drawn by
// tools/gen/skin/builtin_skin.py at build time).
#include "widget_system.h"

#include "generated/builtin_skin.inc"

const uint8_t *Skin_BuiltIn(int32_t *length)
{
    if (length)
        *length = (int32_t)sizeof kBuiltInSkin;
    return kBuiltInSkin;
}
