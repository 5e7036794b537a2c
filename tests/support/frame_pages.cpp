// frame_pages.cpp: see frame_pages.h.
#include "support/frame_pages.h"

#include <gtest/gtest.h>

#include <map>

#include "engine/core/document_frame.h"
#include "engine/core/engine_steps.h"
#include "engine/core/browser_window.h"
#include "engine/core/viewport.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/page_document.h"
#include "support/http_fetch.h"

// Lists the URIs a server logged, runs the engine until nested frames are loaded or laid out, and
// makes child views keep the sizes they are given. For the views it replaces three display
// functions with its own, which share a map of sizes, a map of attached frames and a counter.
// These live for the whole process, so ChildViewSizes_Install clears them, and it has to run
// before the options are used to load a page.
std::vector<std::string> Nginx_FetchedUris(const NginxServer *server)
{
    std::vector<std::string> uris;
    for (const NginxRequest &r : Nginx_Log(server))
        uris.push_back(r.uri);
    return uris;
}

bool Nginx_WasFetched(const NginxServer *server, const std::string &uri)
{
    for (const std::string &u : Nginx_FetchedUris(server))
        if (u == uri)
            return true;
    return false;
}

namespace {

// A frameset is added before its contents, which gives document order. Levels 0 to 7 are listed,
// so the recursion ends on any input.
void collect(PageView *view, void *head, std::vector<FrameRecord *> *out, int depth)
{
    for (void *n = PageList_First(view, head); n && depth < 8; n = PageList_Next(view, n)) {
        auto *r = (FrameRecord *)n;
        out->push_back(r);
        if (r->flags & FRAME_RECORD_FRAMESET)
            collect(view, n, out, depth + 1);
    }
}

// A missing page counts as unfinished, and so does one nested too deep, so a cycle of frames
// cannot pass as finished.
bool all_finished(DocumentFrame *frame, int depth)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    if (!pd || !(pd->flags & PD_FINISHED) || depth > 8)
        return false;
    // Records without a child frame do not hold the result back. Framesets are skipped because
    // their child can be the very frame that shows them.
    for (FrameRecord *r : FrameRecords_Of(frame))
        if (r->child && r->child != frame && !(r->flags & FRAME_RECORD_FRAMESET) && !all_finished(r->child, depth + 1))
            return false;
    return true;
}

}  // namespace

std::vector<FrameRecord *> FrameRecords_Of(DocumentFrame *frame)
{
    std::vector<FrameRecord *> out;
    if (frame && frame->page_view.child_frames)
        collect(&frame->page_view, frame->page_view.child_frames, &out, 0);
    return out;
}

bool FramePages_AllFinished(DocumentFrame *frame) { return all_finished(frame, 0); }

bool PageRender_LoadFramePages(PageRender *render, const std::string &url, const PageRenderOptions &options,
                               DocumentFrame **top)
{
    PageRender_Close(render);
    bool ok = PageRender_Load(render, url, options);
    EXPECT_TRUE(ok) << render->error;
    *top = ok ? PageRender_Frame(render) : nullptr;
    if (!ok)
        return false;
    // The top page can finish before its children, so the engine runs on, with default answers to
    // its requests, until the whole tree is done.
    EngineContext *ctx = PageRender_Context(render);
    return EngineContext_RunUntil(
        ctx, [&](EngineRequest *q) { EngineContext_AnswerDefault(ctx, q); },
        [&] { return FramePages_AllFinished(*top); }, 20000);
}

bool PageRender_FinishLayout(PageRender *render)
{
    EngineContext *ctx = PageRender_Context(render);
    // The bound turns a layout that never settles into a false result instead of a hang.
    for (int i = 0; i < 10000; i++)
        if (Engine_LayoutPass(ctx) != 0)
            return true;
    return false;
}

namespace {

std::map<void *, std::pair<int32_t, int32_t>> child_view_sizes;
std::map<void *, DocumentFrame *> bound_frames;
int resizes = 0;
void (*display_view_size)(DisplayView, int32_t *, int32_t *) = nullptr;
void (*window_attach)(WindowDisplay *, void *, DocumentFrame *) = nullptr;

// Views without a recorded size, such as the window's, get the display's own answer.
void sized_view_size(DisplayView view, int32_t *w, int32_t *h)
{
    auto it = child_view_sizes.find(view);
    if (it == child_view_sizes.end())
        return display_view_size(view, w, h);
    *w = it->second.first;
    *h = it->second.second;
}

// Remembers the frame shown in the view, so that sized_resize can find it.
void sized_attach(WindowDisplay *d, void *view, DocumentFrame *frame)
{
    bound_frames[view] = frame;
    window_attach(d, view, frame);
}

void sized_resize(DisplayView, DisplayView view, int32_t width, int32_t height)
{
    // Counted before the comparison: the same size given twice adds 2 here but syncs the frame at
    // most once.
    resizes++;
    auto &size = child_view_sizes[view];
    if (size == std::make_pair(width, height))
        return;
    // Stored before the sync, so that a size asked for during it is already the new one.
    size = {width, height};
    auto bound = bound_frames.find(view);
    if (bound != bound_frames.end())
        Frame_SyncViewSize(bound->second);
}

}  // namespace

void ChildViewSizes_Install(PageRenderOptions *options)
{
    child_view_sizes.clear();
    bound_frames.clear();
    resizes = 0;
    options->prepare_display = [](DisplayRecord *record, void *) {
        record->resize_child_view = sized_resize;
        // Saved before the slot is overwritten; the other way round sized_view_size would call
        // itself.
        display_view_size = record->get_view_size;
        record->get_view_size = sized_view_size;
    };
    options->prepare_window_display = [](WindowDisplay *d) {
        window_attach = d->attach;
        d->attach = sized_attach;
    };
}

// When it returns false, *size is left untouched.
bool ChildViewSizes_Of(void *view, std::pair<int32_t, int32_t> *size)
{
    auto it = child_view_sizes.find(view);
    if (it == child_view_sizes.end())
        return false;
    *size = it->second;
    return true;
}

int ChildViewSizes_Resizes() { return resizes; }
void ChildViewSizes_ResetCount() { resizes = 0; }
