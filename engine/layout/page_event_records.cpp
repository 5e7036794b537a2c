// page_event_records.cpp: delivering a page event to one NodeData record
// by the record's kind: links and server-side image maps ask for loads,
// radio and checkbox reactions change their controls, state styles follow
// the link state, script listeners queue their handler, WML tasks run
// their own callback, marquees restart.
//
// A trusted event (EVENT_TRUSTED) is one the user's own input made. Only
// such an event's link may open a new window, and the loads a link asks
// for carry ORIGIN_USER_INPUT in their origin record only for it, so that
// the user interface can refuse what a page's script asked for.
#include <cstdio>
#include <cstring>

#include "engine/base/charset.h"
#include "engine/base/check.h"
#include "engine/base/handle_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/layout/interaction.h"
#include "engine/net/load_request.h"

namespace {

// How a link asks for a new window (the open-window request's mode word).
enum : int32_t { LINK_WINDOW_MODE = 0 };

// The state-style mask bit that an event type needs, 0 for a type no mask takes.
int32_t state_mask_of(int32_t type)
{
    switch (type) {
    case EVENT_DOM_ACTIVATE: return STATE_MASK_ACTIVATE;
    case EVENT_MOUSEDOWN: return STATE_MASK_MOUSEDOWN;
    case EVENT_MOUSEUP: return STATE_MASK_MOUSEUP;
    case EVENT_MOUSEOVER: return STATE_MASK_MOUSEOVER;
    case EVENT_MOUSEOUT: return STATE_MASK_MOUSEOUT;
    case EVENT_FOCUS: return STATE_MASK_FOCUS;
    case EVENT_BLUR: return STATE_MASK_BLUR;
    default: return 0;
    }
}

// The address of the frame's document, or null.
Atom document_url(const DocumentFrame *frame)
{
    const LoadHandle *load = frame->document_load;
    return load && load->job ? load->job->url : nullptr;
}

// Asks for a link's load: in the frame the target names, or (trusted
// events only) in a new window. text is the link's address in the frame's
// charset.
void follow_link(PageView *view, const PageEvent *event, const char *text, int32_t length, Atom target)
{
    DocumentFrame *frame = view->frame;
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    if (!ctx)
        return;
    int32_t charset = Frame_GetCharset(frame, 0);
    if (charset >= 0 && Charset_FamilyOf(charset) == FAMILY_UNICODE)
        charset = CHARSET_UTF8;
    ResourceLoader *loader =
        frame->frame_class && frame->frame_class->loader ? frame->frame_class->loader : &ctx->loader;
    Atom page = document_url(frame);
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    if (Loader_CreateRequestFromText(&request, loader, 0, METHOD_GET, page, page, text, length, charset,
                                     frame->document_load) != 0) {
        Loader_ReleaseRequest(&request);
        return;
    }
    bool trusted = (event->flags & EVENT_TRUSTED) != 0;
    OriginRecord origin;
    OriginRecord_Copy(&origin, (event->flags & EVENT_HAS_ORIGIN) ? &event->origin : nullptr);
    if (trusted)
        origin.field[1] |= ORIGIN_USER_INPUT;
    else
        origin.field[1] &= (int16_t)~ORIGIN_USER_INPUT;
    DocumentFrame *into = Frame_ResolveTarget(frame->window, frame, target);
    if (into)
        (void)Frame_RequestLoad(into, frame, &request, 0, &origin);
    else if (trusted)
        (void)Frame_OpenTargetWindow(frame, target, LINK_WINDOW_MODE, &request, &origin);
    else
        Loader_ReleaseRequest(&request);   // a script's event opens no window
}

void deliver_link(PageView *view, NodeData *record, PageEvent *event)
{
    event->flags |= EVENT_STOPPED;
    Atom href = (Atom)record->value;
    if (href)
        follow_link(view, event, Atom_Text(href), Atom_Length(href), (Atom)record->value2);
}

// A server-side image map: the link's address with "?x,y" of the click on
// the image, taken to the image's natural size and the frame zoom.
void deliver_ismap(PageView *view, FocusItem *holder, NodeData *record, PageEvent *event)
{
    event->flags |= EVENT_STOPPED;
    NodeData *link = (NodeData *)record->value;
    Atom href = link && link->kind == NODE_DATA_LINK ? (Atom)link->value : nullptr;
    if (!href)
        return;
    int32_t length = 0;
    char *text = Image_ServerMapAddress(view, holder->record, href, (int32_t)event->detail[DETAIL_OFFSET_X],
                                        (int32_t)event->detail[DETAIL_OFFSET_Y], &length);
    if (!text)
        return;
    follow_link(view, event, text, length, (Atom)link->value2);
    Heap_Free(text);
}

// A checkbox's reaction: its checked state turned over.
void deliver_checkbox(PageView *view, NodeData *record)
{
    LayoutView *lv = PageView_LayoutView(view);
    FormControl *control = (FormControl *)record->value;
    if (!lv || !control)
        return;
    FormControlValue value;
    std::memset(&value, 0, sizeof value);
    if (!FormControl_GetValue(lv, control, &value))
        return;
    value.state = !value.state;
    assert(InteractionLater.store_value);
    (void)InteractionLater.store_value(lv, control, &value, STORE_CHECKED_NOTIFY);
    if (value.text)
        Heap_FreeHandleAndBlock(value.text);
}

}  // namespace

void PageEvent_InvokeRecord(PageView *view, FocusItem *holder, void *record_node, NodeData *record,
                            void *queue_node, PageEvent *event)
{
    int32_t type = (int32_t)event->type->id;
    if ((record->flags & ND_STATE_STYLE) && !(record->key & STATE_MASK_ALL) &&
        !(record->key & state_mask_of(type)))
        return;
    switch (record->kind) {
    case NODE_DATA_LINK: deliver_link(view, record, event); break;
    case NODE_DATA_ISMAP: deliver_ismap(view, holder, record, event); break;
    case NODE_DATA_RADIO: {
        LayoutView *lv = PageView_LayoutView(view);
        assert(InteractionLater.check_radio);
        if (lv && record->value)
            InteractionLater.check_radio(lv, (FormControl *)record->value);
        break;
    }
    case NODE_DATA_CHECKBOX: deliver_checkbox(view, record); break;
    case NODE_DATA_STATE_STYLE: FocusItem_DeliverStateStyle(view, holder, record, event); break;
    case NODE_DATA_TEXT:      // a handler property: its text or a script's function
    case NODE_DATA_LISTENER:
        assert(InteractionLater.queue_event_handler);
        (void)InteractionLater.queue_event_handler(view, holder, record_node, record, queue_node, event);
        break;
    case NODE_DATA_WML_TASK:
        if (record->value)
            (void)((WmlTaskCallback)record->value)(view, record_node, record, event);
        break;
    case NODE_DATA_MARQUEE:
        assert(InteractionLater.start_marquee);
        InteractionLater.start_marquee(view, (void *)record->value);
        break;
    default:
        // Map uses and labels take no event.
        break;
    }
}
