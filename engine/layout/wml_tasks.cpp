// wml_tasks.cpp: WML task records on focus items and the card event search.
#include "engine/layout/wml_tasks.h"

#include <cstring>

#include "engine/base/check.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_view.h"
#include "engine/markup/document_tree.h"

// Ties WML tasks to page interaction and finds which nodes handle a card's events. Attaching
// prepares a task inside a record on a focus item and stores the run and release callbacks in that
// record; the address query recognises task records by that run callback. The card search is
// separate: a predicate called node by node that gathers handlers into three slots. Both halves
// reach the WML user agent through this one table, so its entries must be filled before the
// operations that assert them are called.
WmlCalls WmlLater;

int32_t NodeData_AttachWmlTask(void *context, void *node, int32_t value)
{
    assert(WmlLater.context_layout && WmlLater.node_of_record);
    LayoutView *lv = WmlLater.context_layout(context);
    RecordNode *record = WmlLater.node_of_record(node);
    PageView *view = lv ? lv->page_view : nullptr;
    if (!view || !record || !view->heap.pages.handles)
        return 0;
    FocusItem *item = FocusItem_Ensure(lv, record, 0);
    if (!item)
        return 0;
    auto *r = (WmlTaskRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(WmlTaskRecord));
    if (!r)
        return 0;
    // Clearing comes before preparation so that the string handle starts as none, which is what
    // the release callback tests.
    std::memset(r, 0, sizeof *r);
    r->data.kind = NODE_DATA_WML_TASK;
    r->data.key = value;
    r->data.value = (intptr_t)(WmlTaskCallback)WmlTask_Run;
    r->data.value2 = (intptr_t)(WmlTaskRelease)WmlTask_Release;
    assert(WmlLater.prepare_task);
    WmlLater.prepare_task(&r->task, context, node, WML_TASK_MODE_ELEMENT);
    NodeData_Attach(view, item, &r->data);
    return 1;
}

int32_t WmlTask_Run(PageView *view, void *record_node, NodeData *record, PageEvent *event)
{
    (void)record_node;
    // Set before the record is checked, so the event is stopped even when there is no task to run
    // and the answer is 0.
    if (event)
        event->flags |= EVENT_STOPPED;
    assert(WmlLater.execute_task && WmlLater.frame_context);
    if (!record || record->kind != NODE_DATA_WML_TASK)
        return 0;
    // Without a view or frame the task is still executed, with a null context.
    void *context = view && view->frame ? WmlLater.frame_context(view->frame) : nullptr;
    return WmlLater.execute_task(context, &((WmlTaskRecord *)record)->task);
}

Atom WmlTask_ItemAddress(PageView *view, FocusItem *item)
{
    if (!view || !item || !view->frame)
        return nullptr;
    // The order is the precedence: an item with task records for both events answers for
    // EVENT_DOM_ACTIVATE.
    static const int32_t kActivations[] = {EVENT_DOM_ACTIVATE, EVENT_WML_ACTION};
    for (int32_t event : kActivations) {
        NodeData *record = NodeData_FindKeyed(view, item, NODE_DATA_WML_TASK, event);
        // Other owners' records of the kind (an image's activation, a pick
        // watcher) run other callbacks and carry no task.
        if (!record || record->value != (intptr_t)(WmlTaskCallback)WmlTask_Run)
            continue;
        assert(WmlLater.frame_context && WmlLater.task_address);
        void *context = WmlLater.frame_context(view->frame);
        // The first task record found settles the answer. If it yields no address, the result is
        // null and the second event is not tried.
        return context ? WmlLater.task_address(context, &((WmlTaskRecord *)record)->task) : nullptr;
    }
    return nullptr;
}

void WmlTask_Release(NodeData *record)
{
    if (!record || record->kind != NODE_DATA_WML_TASK)
        return;
    WmlTask *task = &((WmlTaskRecord *)record)->task;
    if (task->string) {
        Heap_FreeHandleAndBlock(task->string);
        // Clearing the handle makes a second release of the same record do nothing.
        task->string = nullptr;
    }
}

namespace {

// The attribute's value when present and short enough to compare; -1 else.
int32_t attribute(WmlCardSearch *search, void *node, int32_t id, char out[WML_TYPE_TEXT_MAX])
{
    assert(WmlLater.attribute);
    int32_t n = WmlLater.attribute(search->document, node, id, out, WML_TYPE_TEXT_MAX);
    return n > WML_TYPE_TEXT_MAX ? -1 : n;
}

bool has_attribute(WmlCardSearch *search, void *node, int32_t id)
{
    char text[WML_TYPE_TEXT_MAX];
    assert(WmlLater.attribute);
    // Only presence matters here, so an empty value (length 0) counts, and so does one too long
    // for the buffer.
    return WmlLater.attribute(search->document, node, id, text, WML_TYPE_TEXT_MAX) >= 0;
}

}  // namespace

void WmlCard_EventAttributes(WmlCardSearch *search, void *node, void *node_again, void **slots)
{
    (void)node_again;
    const int32_t attributes[WML_SLOT_COUNT] = {WML_ATTRIBUTE_ONENTERFORWARD, WML_ATTRIBUTE_ONENTERBACKWARD,
                                                WML_ATTRIBUTE_ONTIMER};
    // Writes over whatever the slot holds, unlike the onevent case. An attribute therefore wins
    // over an onevent element whichever of the two is visited first.
    for (int32_t slot = 0; slot < WML_SLOT_COUNT; slot++)
        if (has_attribute(search, node, attributes[slot]))
            slots[slot] = node;
}

void WmlCard_OnEvent(WmlCardSearch *search, void *node, void *node_again, void **slots)
{
    (void)node_again;
    static const char *const names[WML_SLOT_COUNT] = {"onenterforward", "onenterbackward", "ontimer"};
    char type[WML_TYPE_TEXT_MAX];
    int32_t n = attribute(search, node, WML_ATTRIBUTE_TYPE, type);
    if (n < 0)
        return;
    // Lengths are compared first, so memcmp stays within the n bytes received and no terminator is
    // needed. The match is exact and case-sensitive: "ontimer" needs n = 7, and "OnTimer" fills no
    // slot.
    for (int32_t slot = 0; slot < WML_SLOT_COUNT; slot++)
        if ((size_t)n == std::strlen(names[slot]) && std::memcmp(type, names[slot], (size_t)n) == 0) {
            if (!slots[slot])
                slots[slot] = node;
            return;
        }
}

int WmlCard_CollectEvents(void *node, int direction, void *node_again, void *context)
{
    auto *search = (WmlCardSearch *)context;
    // Calls for another direction and nodes that are not elements leave the slots untouched.
    if (direction != 1 || !node || !Node_IsElement(node))
        return 0;
    assert(WmlLater.element_id);
    int32_t id = WmlLater.element_id(node);
    // Neither answer carries a finding: results leave through the slots alone, so the caller reads
    // them after the walk.
    switch (id) {
    case WML_ELEMENT_CARD:
    case WML_ELEMENT_TEMPLATE:
        WmlCard_EventAttributes(search, node, node_again, search->slots);
        return 0;
    case WML_ELEMENT_ONEVENT:
        WmlCard_OnEvent(search, node, node_again, search->slots);
        return 2;
    default:
        return 2;
    }
}
