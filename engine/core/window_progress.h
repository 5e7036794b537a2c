// window_progress.h: what a page view adds to its window's progress.
//
// A window's progress record (BrowserWindow_GatherProgress) counts each
// frame's document load and then the page's own sub-resources: images,
// style sheets, scripts and object data. Those are the layout's records,
// so core reaches them through this hook, which Layout_Install fills.
#pragma once

#include <cstdint>

struct PageView;

// Adds the load statistics of the view's sub-resources (not the document)
// to a progress record and clears its completion bit 4 when one is not
// complete. Filled by Layout_Install (PageView_ResourcesLoaded).
extern void (*WindowProgress_ViewResources)(PageView *view, int32_t *progress);
