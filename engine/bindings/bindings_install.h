// bindings_install.h: plugs the script page module into the engine's start
// (hosts call it next to Viewer_Install, before EngineContext_Init).
#pragma once

void Bindings_Install();
