// bindings_install.h: plugs the script page module into the engine's start
// (hosts call it next to Viewer_Install, before EngineContext_Init).
#pragma once

#include <cstdint>

struct DocumentFrame;
struct ScriptAdapterInstance;

void Bindings_Install();
// Test tools only: called with each view's instance once its realm and
// window object are made, before any script of the view runs (qvjs --page
// puts its test functions on the window here). Null: none.
extern void (*Bindings_ViewStarted)(ScriptAdapterInstance *instance);
// Told of a page's script that a fault stopped, with the frame it ran in
// and the status naming the cause (ST_SCRIPT_OUT_OF_MEMORY,
// ST_SCRIPT_TOO_LONG, ST_SCRIPT_INTERNAL_FAULT), as its context goes: the
// browser's host shows it on the page's status, qvjs --page prints it.
// Null: none.
extern void (*Bindings_ScriptStopped)(DocumentFrame *frame, int32_t status);
