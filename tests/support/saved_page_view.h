// saved_page_view.h: a stand-in page view for page saving.
//
// The view lists, as its resources, the loads a test made for a frame's
// page: FakePageView_Install points the saving hooks at it, and each
// FakePageView_Add puts one load (a clone the view keeps) on a view's list.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/handle_heap.h"

struct LoadHandle;
struct PageView;

// The first `length` bytes of a movable block ("" for none).
std::string BlockBytes(HeapHandle block, int32_t length);
// The bytes a load holds.
std::string LoadBody(LoadHandle *handle);

void FakePageView_Install();
// Releases every load kept and takes the hooks out again.
void FakePageView_Uninstall();
// Lists a clone of the load as a resource of the view: kind 0 image, 1
// object data, 2 style sheet, 3 script, 4; flags VIEW_RESOURCE_*.
bool FakePageView_Add(PageView *view, LoadHandle *load, int32_t kind, uint32_t flags = 0);
