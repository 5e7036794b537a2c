// plugin_views.h: a plug-in display record over a test page display, for
// tests and tools that run pages without the widget toolkit (qvrender).
//
// A plug-in view is a small record of its frame, instance, place (view
// coordinates of the frame, as the painter moves it) and size. Drawing on
// a view goes to the page display's own slots moved by the view's place
// and clipped to it; showing a view with a graphics context sends its
// instance a paint event (through the plug-in module, as the toolkit's
// views do); invalidating a view invalidates that part of the frame's
// canvas. Temporary file names for "as file" streams are made with
// mkstemp in a private folder. One set of views at a time.
//
//   PluginViews views;
//   PluginViews_Init(&views, page_display_record, "/tmp/folder");
//   registry->display = &views.record;
#pragma once

#include <string>

#include "engine/core/display_record.h"

struct PluginRegistry;

struct PluginViews {
    PluginDisplayRecord record{};
    DisplayRecord *page = nullptr;
    std::string temp_folder;   // the folder of the temporary files (0700)
    int32_t views = 0;         // views alive
    int32_t paints = 0;        // paint events sent
};

// Fills the record over page. False when the folder cannot be made private.
bool PluginViews_Init(PluginViews *views, DisplayRecord *page, const std::string &temp_folder);
// A view's place and size, and whether it is shown: false for no view.
bool PluginViews_Place(const void *view, Rect *rect, bool *shown);
// True when every stream of every instance of the registry has ended.
bool PluginViews_StreamsEnded(const PluginRegistry *registry);
