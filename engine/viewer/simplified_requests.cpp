// simplified_requests.cpp: the pre-scan's requests as page-view resources.
#include "engine/viewer/simplified_requests.h"

#include "engine/core/engine_context.h"
#include "engine/layout/image_use.h"
#include "engine/layout/view_resource.h"
#include "engine/markup/page_document.h"
#include "engine/markup/scanner.h"
#include "engine/markup/simplified_builder.h"

namespace {

// The page view's load kinds of a linked style sheet and of a script.
enum : int32_t { REQUEST_KIND_SHEET = 21, REQUEST_KIND_SCRIPT = 22 };

}  // namespace

int32_t Viewer_PrescanRequest(void *, PageView *view, Atom url, int32_t kind)
{
    if (!view || !url)
        return -8;
    // The resource each call hands back is dropped here; the caller gets the status alone.
    ViewResource *resource = nullptr;
    if (kind == PRESCAN_REQUEST_IMAGE)
        return PageView_RequestImageUrl(view, url, -1, IMAGE_LOAD_REUSE, &resource);
    // A kind that is neither image nor sheet is loaded as a script, so a new kind needs its own
    // case here.
    return PageView_RequestUrl(view, url, kind == PRESCAN_REQUEST_SHEET ? REQUEST_KIND_SHEET : REQUEST_KIND_SCRIPT,
                               &resource);
}

void Viewer_BindSimplifiedRequests(EngineContext *ctx)
{
    // Each link is tested before it is followed, so an engine without markup builders is left
    // unbound, with no error.
    MarkupBuilders *b = ctx && ctx->markup ? ctx->markup->builders : nullptr;
    if (!b || !b->simplified)
        return;
    for (int i = 0; i < 3; i++)
        b->simplified[i].request = Viewer_PrescanRequest;
}
