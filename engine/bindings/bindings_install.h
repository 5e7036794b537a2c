// bindings_install.h: plugs the script page module into the engine's start
// (hosts call it next to Viewer_Install, before EngineContext_Init).
#pragma once

struct ScriptAdapterInstance;

void Bindings_Install();
// Test tools only: called with each view's instance once its realm and
// window object are made, before any script of the view runs (qvjs --page
// puts its test functions on the window here). Null: none.
extern void (*Bindings_ViewStarted)(ScriptAdapterInstance *instance);
