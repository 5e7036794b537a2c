// page_actions.cpp: the page's actions as the display's labels (see page_actions.h).
#include "engine/layout/page_actions.h"

#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"

namespace {

DisplayRecord *display_of(LayoutView *view, DisplayView *out)
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    if (!frame || !frame->window || !frame->view_context)
        return nullptr;
    *out = (DisplayView)frame->view_context;
    return frame->window->display_record;
}

}  // namespace

void Layout_ClearActions(LayoutView *view)
{
    DisplayView dv = nullptr;
    DisplayRecord *d = display_of(view, &dv);
    if (d && d->clear_labels)
        d->clear_labels(dv);
}

int Layout_AddAction(LayoutView *view, const char *label, int32_t length, uint32_t charset, int32_t type,
                     int32_t optional, int32_t index)
{
    if (index < 0 || index >= PAGE_ACTIONS_MAX || !label || length <= 0)
        return 0;
    DisplayView dv = nullptr;
    DisplayRecord *d = display_of(view, &dv);
    // The label's owner word is the action's number plus one: a slot with
    // owner 0 is free.
    if (d && d->add_label)
        d->add_label(dv, label, length, charset, type, optional, index + 1);
    return 1;
}
