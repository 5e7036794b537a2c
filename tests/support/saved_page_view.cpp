// saved_page_view.cpp: the stand-in page view (see saved_page_view.h).
#include "support/saved_page_view.h"

#include <map>
#include <vector>

#include "engine/core/page_saving.h"
#include "engine/net/load_request.h"

namespace {
// Keeps a list of resources for each view and hands it to page saving through the each_resource
// hook. FakePageView_Add touches only the lists, so it may come before or after
// FakePageView_Install. The map is shared by the whole process: entries stay until
// FakePageView_Uninstall releases their loads.
std::map<PageView *, std::vector<SavedViewResource>> lists;

void each_resource(PageView *view, int (*visit)(const SavedViewResource *, void *), void *context)
{
    auto found = lists.find(view);
    if (found == lists.end())
        return;
    // A visitor that answers 1 ends the walk; other answers continue it.
    for (const SavedViewResource &resource : found->second)
        if (visit(&resource, context) == 1)
            return;
}
}  // namespace

void FakePageView_Install() { PageSaveHooks.each_resource = each_resource; }

void FakePageView_Uninstall()
{
    for (auto &list : lists)
        for (SavedViewResource &resource : list.second)
            LoadHandle_Release(resource.load);
    lists.clear();
    PageSaveHooks.each_resource = nullptr;
}

bool FakePageView_Add(PageView *view, LoadHandle *load, int32_t kind, uint32_t flags)
{
    // The list owns this clone until Uninstall, and the caller's handle remains the caller's. A
    // failed clone adds nothing.
    LoadHandle *clone = LoadHandle_Clone(load);
    if (!clone)
        return false;
    lists[view].push_back(SavedViewResource{clone, flags, kind});
    return true;
}

std::string BlockBytes(HeapHandle block, int32_t length)
{
    if (!block || length <= 0)
        return std::string();
    // The length is not compared with the block's size here, so the caller must pass one that
    // fits.
    std::string out((const char *)Heap_Lock(block), length);
    Heap_Unlock(block);
    return out;
}

std::string LoadBody(LoadHandle *handle)
{
    return BlockBytes(LoadHandle_GetData(handle), LoadHandle_GetReceivedLength(handle));
}
