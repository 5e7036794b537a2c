// plugin_driver.h: the engine's plug-in instances driven with plain types,
// for tests whose own records would clash with the engine's plug-in
// records of the same names (the user interface's plug-in host).
#pragma once

#include <cstdint>

struct EngineContext;

// The plug-in (1-based) the registry finds for a media type, 0 none or disabled.
int32_t PluginDriver_Finds(EngineContext *ctx, const char *type);
// An instance of the type (no frame), its start allowed: the instance, or null.
void *PluginDriver_Start(EngineContext *ctx, const char *type, int32_t width, int32_t height);
bool PluginDriver_Started(const void *instance);
bool PluginDriver_Failed(const void *instance);
void PluginDriver_Destroy(EngineContext *ctx, void *instance);
void PluginDriver_DestroyAll(EngineContext *ctx);
// The registry's browser-function table and its size word.
const void *PluginDriver_BrowserFunctions(EngineContext *ctx);
int32_t PluginDriver_BrowserFunctionsSize(EngineContext *ctx);
