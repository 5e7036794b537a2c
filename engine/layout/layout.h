// layout.h: what other subsystems use of layout and interaction.
//
// The page view of every frame (page_view.h) with its resources, pending
// style sheets and fonts. Layout_Install plugs the layout into the engine
// core's hooks; the host calls it once before the first EngineContext_Init.
#pragma once

#include "engine/layout/page_view_ops.h"

void Layout_Install();
