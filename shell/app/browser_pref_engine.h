// browser_pref_engine.h: handing the preference record to the engine.
//
// The record turns into an EngineSettings record whose every value is
// marked, applied in one call; then the cache folder, the window mode and
// the diagnostic logs follow. The engine is reached through PrefEngineCalls
// so the engine host supplies the real calls (Pref_EngineCalls) and tests
// can record them; a missing call is skipped.
#pragma once

#include <QString>

#include "engine/core/engine_settings.h"
#include "engine/base/strings.h"
#include "shell/app/browser_pref.h"

struct PrefEngineCalls {
    void *engine;   // handed to every call (the engine context)
    // Applies the record (which the caller frees afterwards).
    void (*apply)(void *engine, EngineSettings *record);
    int (*set_user_agent)(void *engine, const char *utf8);
    int (*set_cache_directory)(void *engine, const char *utf8, int32_t length);
    void (*set_window_mode)(void *engine, int mode);
    void (*enable_checkpoint_log)(void *engine);
    void (*enable_heap_usage_log)(void *engine);
};

// The calls on a real engine context: Settings_Apply, Engine_SetUserAgent
// and the network's cache folder; the window mode and logs are the engine
// host's and stay unset here.
PrefEngineCalls Pref_EngineCalls(EngineContext *context);

// Fills every value of the table into a cleared record (texts as new
// engine strings; a failed one leaves its value unset) and sets the
// engine's user agent through `calls`.
void Pref_BuildEngineSettings(const CBrowserPref &pref, const PrefEngineCalls &calls, EngineSettings *record);
// Builds, applies and frees the record; then the cache folder, the window
// mode and the logs.
void ApplyToEngine(const CBrowserPref &pref, const PrefEngineCalls &calls);
// Applies only the proxy values (166, 142, 140, 141, 129).
void ApplyProxySettings(const CBrowserPref &pref, const PrefEngineCalls &calls);
// The whole content of a file as an engine string, or null when it cannot
// be read (not a regular file, or past the shell's file limit).
HandleString ReadFileToEngineString(const QString &path);
