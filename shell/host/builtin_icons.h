// builtin_icons.h: the engine's two built-in 16 x 16 icons.
#pragma once

#include <cstdint>

struct EngineContext;

// Gives the engine icon 0 (a page) and, when that took, icon 1 (a marker),
// both GIF images held in the program. The number of icons installed.
int InstallBuiltinIcons(EngineContext *ctx);
