// pending_ev68.cpp: temporary definitions of the input road's entries that
// page_events.cpp calls, until that road is merged; deleted at merge.
#include "engine/layout/interaction.h"

int32_t PageEvent_Handle(LayoutView *view, PageEvent *event, int32_t *next_time)
{
    if (event->type->id == EVENT_LOAD && view->page_view)
        return PageEvent_LoadDefault(view->page_view, event, next_time);
    return 1;
}

void PageEvent_InputPreStep(LayoutView *view, void *, InputEvent *, PageEvent *event)
{
    if (view->page_view)
        PageEvent_BeginDispatch(view->page_view, event);
}

// The focus orders come with the focus items' second file.
void PageView_UpdateFocusTarget(PageView *view) { view->flags &= ~VIEW_ORDERS_STALE; }
