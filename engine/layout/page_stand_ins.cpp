// page_stand_ins.cpp: the default work of the later layout parts that the
// page view calls: the image steps, no object data to load, the timers.
#include "engine/layout/page_stand_ins.h"

#include <cstring>

#include "engine/layout/image_resource.h"
#include "engine/layout/view_timers.h"
#include "engine/net/load_request.h"

LayoutStandInsRecord LayoutStandIns;

namespace {

int32_t no_object_load(PageView *, ViewResource *) { return PAGE_NO_DELAY; }

// Object data goes at unload unless mode 1 keeps it (no URL or a running load).
void release_object(PageView *view, ViewResource *r, int mode)
{
    bool no_url = !r->url || !*Atom_Text(r->url);
    if (mode == VIEW_UNLOAD_KEEP && (no_url || (r->load && !LoadHandle_IsComplete(r->load))))
        return;
    PageView_ReleaseResource(view, r);
    if (r->url)
        Atom_AddRef(r->url, -1);
    r->url = nullptr;
    NodeHeap_FreeSubtree(&view->heap, r);
}

}  // namespace

void LayoutStandIns_SetDefaults()
{
    LayoutStandIns = LayoutStandInsRecord{ImageResource_StartStep, ImageResource_DecodeStep, ImageResource_AnimateStep,
                                          no_object_load,          release_object,           ViewTimers_Run,
                                          nullptr,                 nullptr};
}

int32_t PageView_RunTimers(PageView *view) { return LayoutStandIns.run_timers(view); }
