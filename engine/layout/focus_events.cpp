// focus_events.cpp: the page events the engine core posts through the
// frame layout (LayoutOps::post_event) when the focus moves or an item is
// activated by its focus move: "blur" and "focus" at the items that lose
// and gain the focus (the root record for the document itself), "change"
// and "pick" at a control the move left changed, "click" at an item the
// move activates. The core names items as the focus code holds them
// (FocusItems) or the view's document.
#include "engine/layout/interaction.h"

void FocusEvents_Post(LayoutView *view, int32_t type, void *target, const FocusEventInfo *info)
{
    PageView *pv = view ? view->page_view : nullptr;
    if (!pv || !target || !view->tree || type < 0 || type >= EVENT_TYPE_COUNT)
        return;
    RecordNode *record = nullptr;
    if (target == pv->document) {
        record = Layout_Tree(view)->root_record;
    } else {
        auto *item = (FocusItem *)target;
        if (item->kind != FOCUS_ITEM_KIND || (item->flags & FI_REMOVED))
            return;
        record = item->record;
    }
    if (!record)
        return;
    InputEvent none = {};
    none.index = -1;
    none.key_code = INPUT_NO_KEY;
    none.char_code = INPUT_NO_CHAR;
    PageEvent event = {};
    PageEvent_Init(&event, &none, type);
    event.target = record;
    // Only a user's activation (a shortcut key, a label) asks the focus
    // move for a click; a script's focus() never does.
    if (type == FOCUS_EVENT_CLICK)
        event.flags |= EVENT_TRUSTED;
    if (type == FOCUS_EVENT_CHANGE && info) {
        event.detail[DETAIL_CHANGE_FLAGS] = (intptr_t)info->flags;
        event.detail[DETAIL_CHANGE_FRAME] = (intptr_t)info->new_frame;
    }
    (void)PageEvent_Post(pv, &event, nullptr);
}
