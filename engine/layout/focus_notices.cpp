// focus_notices.cpp: the page events of the engine core's focus moves.
//
// The core moves the focus between the FocusItems of frames (core treats
// them as opaque elements) and asks the frame's layout, through LayoutOps,
// to post "blur" on the old and "focus" on the new element, "change" and
// "pick" on a changed control, and a click on a focused control. These
// adapters find the element's record and post the event into the frame's
// page view, where dispatch sets the records' state bits and the items'
// link state (which repaints their focus rings).
#include "engine/base/check.h"
#include "engine/layout/focus_notices.h"

#include "engine/core/document_frame.h"
#include "engine/layout/interaction.h"

// The record an element of the core stands for: the root element's record
// for the page document, an item's record for a FocusItem, else null.
static RecordNode *record_of(LayoutView *view, void *element)
{
    if (!element || !view->tree)
        return nullptr;
    if (view->page_view && element == view->page_view->document)
        return Layout_Tree(view)->root_record;
    auto *item = (FocusItem *)element;
    return item->kind == FOCUS_ITEM_KIND && !(item->flags & FI_REMOVED) ? item->record : nullptr;
}

void FocusNotice_PostEvent(LayoutView *view, int32_t type, void *element, const FocusEventInfo *info)
{
    RecordNode *record = record_of(view, element);
    if (!record || !view->page_view)
        return;
    PageEvent event{};
    PageEvent_Init(&event, nullptr, type);
    event.target = record;
    if (type == EVENT_CHANGE && info) {
        event.detail[DETAIL_CHANGE_FLAGS] = (intptr_t)info->flags;
        event.detail[DETAIL_CHANGE_FRAME] = (intptr_t)info->new_frame;
        LayoutView *new_view = info->new_frame ? &info->new_frame->viewport.layout : nullptr;
        event.detail[DETAIL_CHANGE_OPTION] = new_view ? (intptr_t)record_of(new_view, info->new_element) : 0;
    }
    (void)PageEvent_Post(view->page_view, &event, nullptr);
}

void FocusNotice_Hover(LayoutView *view, void *element)
{
    PageEvent_PostHover(view, record_of(view, element), nullptr, nullptr);
}

void FocusNotice_ControlClick(LayoutView *view, FormControl *control, int post)
{
    assert(InteractionLater.control_record);
    if (!control)
        return;
    if (RecordNode *record = InteractionLater.control_record(view, control))
        PageEvent_PostControlClick(view, record, nullptr, post);
}
