// pending_ev68.cpp: temporary definitions of the input road's entries that
// page_events.cpp calls, until that road is merged; deleted at merge.
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/layout/interaction.h"

namespace {

// The "unload" handshake: every frame's event marks its frame; the
// committing frame's own event waits until the others ran.
int32_t unload_default(LayoutView *view, PageEvent *event, int32_t *next_time)
{
    DocumentFrame *own = view->frame;
    DocumentFrame *unloading = (DocumentFrame *)event->detail[DETAIL_UNLOAD_FRAME];
    if (!own || !unloading)
        return 1;
    // The count of outstanding events lives in the unloading frame's own queued event, so another
    // frame's event has to search that frame's list, in that frame's heap.
    if (unloading != own) {
        own->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
        PageView *pv = &unloading->page_view;
        for (void *n = pv->page_events ? NodeHeap_Header(&pv->heap, pv->page_events)->first_child : nullptr; n;
             n = NodeHeap_Header(&pv->heap, n)->next) {
            PageEvent *queued = &((QueuedEvent *)n)->event;
            // The type alone is not enough: this queue may also hold an unload event raised for a
            // different frame's unload.
            if (queued->type->id == EVENT_UNLOAD && (DocumentFrame *)queued->detail[DETAIL_UNLOAD_FRAME] == unloading) {
                // With a count of 3, two other frames' events bring it to 1, which lets the own
                // event past its test below.
                queued->detail[DETAIL_UNLOAD_COUNT]--;
                return 1;
            }
        }
        // No own event is queued to wait for the others, so the unloading frame is marked done
        // here.
        unloading->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
        return 1;
    }
    // The done flag stays unset and no notice is posted while other frames' events are
    // outstanding.
    if (event->detail[DETAIL_UNLOAD_COUNT] > 1) {
        *next_time = 0;
        return 0;
    }
    own->state_flags |= FRAME_UNLOAD_EVENTS_DONE;
    if (event->detail[DETAIL_UNLOAD_NOTICE] == UNLOAD_CLOSE_NOTICE && own->window)
        (void)Request_PostWindowClosable(own->window->context, (BrowserWindow *)event->detail[DETAIL_UNLOAD_ARGUMENT]);
    return 1;
}

}  // namespace

int32_t PageEvent_Handle(LayoutView *view, PageEvent *event, int32_t *next_time)
{
    // A load event without a page view falls through and answers 1, like any type without a
    // default here.
    if (event->type->id == EVENT_LOAD && view->page_view)
        return PageEvent_LoadDefault(view->page_view, event, next_time);
    if (event->type->id == EVENT_UNLOAD)
        return unload_default(view, event, next_time);
    return 1;
}

void PageEvent_InputPreStep(LayoutView *view, void *, InputEvent *, PageEvent *event)
{
    if (view->page_view)
        PageEvent_BeginDispatch(view->page_view, event);
}
