// plugin_views.h: what the widget toolkit asks of the plug-in module: the
// display record plug-in views are made on, and the paint events of those
// views. Kept apart from plugin_instances.h so that the toolkit needs none
// of the plug-in interface's records.
#pragma once

#include <cstdint>

struct DocumentFrame;
struct EngineContext;
struct PluginDisplayRecord;
struct Rect;

// Plug-in views of the engine's registry are made on this record (the
// page display's); null: no views.
void Plugin_UseDisplay(EngineContext *engine, const PluginDisplayRecord *display);
// The record goes: views are no longer made on it (nothing when another is in use).
void Plugin_ForgetDisplay(EngineContext *engine, const PluginDisplayRecord *display);
// A paint event for the instance shown in the frame, for the area of its
// view (view coordinates) on the graphics context. 1 when the plug-in
// took it.
int Plugin_PaintEvent(DocumentFrame *frame, int32_t instance, const Rect *area, void *gc);
