// frame_pages.h: what the tests of pages with child frames and framesets
// share: the URIs nginx served, the engine's layout run to its end, and
// child views that take the sizes the engine gives them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/nginx.h"
#include "support/page_render.h"

// The URIs of the requests nginx answered, in order.
std::vector<std::string> Nginx_FetchedUris(const NginxServer *server);
bool Nginx_WasFetched(const NginxServer *server, const std::string &uri);

struct DocumentFrame;
struct FrameRecord;

// The frame records of a frame's page (not of its child frames' pages) in
// document order, a frameset's records after its own.
std::vector<FrameRecord *> FrameRecords_Of(DocumentFrame *frame);
// The frame's page and those of every child frame its records name (at
// every depth) are finished.
bool FramePages_AllFinished(DocumentFrame *frame);
// Loads the page and runs the engine until every child frame's page (at
// every depth) has finished: the window's top frame in *top, or false
// (with a failure of the test when the load failed).
bool PageRender_LoadFramePages(PageRender *render, const std::string &url, const PageRenderOptions &options,
                               DocumentFrame **top);

// Runs the engine's layout pass until the layout has finished (a bounded
// number of passes); false when it did not.
bool PageRender_FinishLayout(PageRender *render);

// Child views sized by the engine (the display's resize) keep that size;
// the others answer the window's size. The frame shown in a resized view
// takes its new size, as the toolkit's frame view makes it do. Install
// sets the options' display hooks and forgets earlier sizes.
void ChildViewSizes_Install(PageRenderOptions *options);
// The last size the engine gave a child view; false when it gave none.
bool ChildViewSizes_Of(void *view, std::pair<int32_t, int32_t> *size);
// The display's resize calls since the last reset.
int ChildViewSizes_Resizes();
void ChildViewSizes_ResetCount();

#define REQUIRE_NGINX()                               \
    do {                                              \
        if (!served)                                  \
            GTEST_SKIP() << "nginx is not available"; \
    } while (0)
