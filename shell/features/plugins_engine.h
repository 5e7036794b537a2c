// plugins_engine.h: the engine's plug-in registry as the user interface's
// plug-in host reaches it. The calls take plain types only, so that the
// interface's records (plugins.h) and the engine's records of the same
// names never meet in one file.
#pragma once

#include <QByteArray>

#include <cstddef>

struct EngineContext;

// One plug-in as the registry lists it (UTF-8 texts, '|' lists).
struct EnginePluginTexts {
    QByteArray name, description, types, extensions, open_names;
    QByteArray path;        // the library's file
    bool library = false;   // false: built into the engine
};

// A library plug-in's load and unload, run by the registry before its
// first instance starts and after its last has gone. start fills the
// engine's function table (functions, size bytes): true when the library
// runs.
struct EnginePluginCalls {
    bool (*start)(void *owner, void *functions, size_t size);
    void (*stop)(void *owner);
};

// Plug-ins registered with the engine, built-in ones included.
int EnginePlugins_Count(EngineContext *engine);
// The texts of the plug-in at index (0-based): false for none.
bool EnginePlugins_Texts(EngineContext *engine, int index, EnginePluginTexts *texts);
// Registers a library plug-in whose load and unload go to calls with
// owner. The index it got, or -1 when the registry refused it.
int EnginePlugins_Register(EngineContext *engine, const EnginePluginTexts &texts, void *owner,
                           const EnginePluginCalls *calls);
// Binds (enabled) or gives back a media type's content to the plug-in
// that lists it: false when no plug-in lists it.
bool EnginePlugins_BindType(EngineContext *engine, const QByteArray &type, bool enabled);
// The browser-function table handed to NP_Initialize.
const void *EnginePlugins_NetscapeFuncs(EngineContext *engine);
// Bytes of the plug-in function table NP_GetEntryPoints fills.
size_t EnginePlugins_FunctionTableSize();
