// page_save_view.cpp: a page view's resources as page saving lists them
// (PageSaveHooks, engine/core/page_saving.h).
#include "engine/core/page_saving.h"
#include "engine/layout/view_resource.h"

namespace {

struct SaveWalk {
    int (*visit)(const SavedViewResource *resource, void *context);
    void *context;
};

// Resources of the kinds saving knows (0 to 4) that hold a load.
int each(ViewResource *resource, void *context)
{
    SaveWalk *walk = (SaveWalk *)context;
    if (!resource->load || resource->current_kind < RESOURCE_IMAGE || resource->current_kind > RESOURCE_UNTYPED_OBJECT)
        return 0;
    SavedViewResource saved{resource->load, resource->flags & VIEW_RESOURCE_NOT_SAVED, resource->current_kind};
    return walk->visit(&saved, walk->context);
}

void each_resource(PageView *view, int (*visit)(const SavedViewResource *, void *), void *context)
{
    SaveWalk walk{visit, context};
    PageView_FindResource(view, nullptr, each, &walk);
}

}  // namespace

void PageSave_InstallViewHooks() { PageSaveHooks.each_resource = each_resource; }
