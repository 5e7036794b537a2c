// page_load_events.cpp: the "load" and "unload" events of documents, frames
// and images, and the load chain between them.
//
// A document's "load" is posted once (PageEvent_PostLoad): only while its
// view's load state is VIEW_LOAD_END alone, every child frame has loaded
// and no image an element shows is still on its way (the view's step
// tries again until then); posting sets VIEW_LOAD_POSTED. Its default action
// (PageEvent_LoadDefault) carries the load up: a frame's document load
// becomes a "load" on its frame element in the parent's view, whose own
// default marks that child frame loaded and tries the parent's document
// load again, so that a page's "load" waits for its frames.
//
// The engine core reaches these events through PageViewHooks.post_event
// (core lies below layout): a frame's "unload" notice becomes an "unload"
// page event carrying the handshake's words, its "load" notice the
// document's or a sub-frame's load.
#include <cstring>

#include "engine/base/check.h"
#include "engine/core/document_frame.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/document_tree.h"

namespace {

// A child-frame record's flag: the frame's load has ended.
enum : uint32_t { CHILD_FRAME_LOADED = 64 };

RecordNode *root_record(PageView *view)
{
    LayoutView *lv = PageView_LayoutView(view);
    return lv ? Layout_Tree(lv)->root_record : nullptr;
}

// The layout record of a frame's element (in the parent's document), or null.
RecordNode *frame_element_record(const DocumentFrame *frame)
{
    const ElementNode *element = (const ElementNode *)frame->frame_element;
    return element && Node_IsElement(element) ? (RecordNode *)element->layout : nullptr;
}

uint32_t post_load_on(PageView *view, RecordNode *target)
{
    return PageEvent_PostOn(view, EVENT_LOAD, target);
}

// An element image's event has come (or never will): loaded, failed,
// refused, or its decoder gave up.
constexpr uint32_t IMAGE_SETTLED = ImageFlag::LoadSeen | ImageFlag::LoadPosted | ImageFlag::ErrorSeen |
                                   ImageFlag::ErrorPosted | ImageFlag::Broken | ImageFlag::Refused |
                                   ImageFlag::DecodeFailed;

// Whether an image shown by an element of the view still loads or decodes
// towards its "load" or "error": the document's "load" comes after them.
// Images that wait to be asked for again, and those no element shows, do
// not hold it.
bool element_images_pending(PageView *view)
{
    for (void *n = PageList_First(view, view->resources); n; n = PageList_Next(view, n)) {
        ViewResource *r = (ViewResource *)n;
        if (r->current_kind != RESOURCE_IMAGE || !r->load)
            continue;
        ViewImagePart *p = ViewResource_Image(r);
        if ((p->image_flags & (IMAGE_SETTLED | ImageFlag::AwaitRequest)) || p->state < ImgAwaitType)
            continue;
        for (ImageUse *u = ImageResource_FirstUse(view, r); u; u = ImageUse_Next(view, u))
            if (u->kind == IMAGE_USE_ELEMENT)
                return true;
    }
    return false;
}

// Nested framesets' frames lie this deep below the document's frame at most.
constexpr int CONTAINER_DEPTH_LIMIT = 64;

// The child frame of the frame whose element has the record, or null; the
// frames of a nested frameset are children of its container frame.
DocumentFrame *child_frame_in(DocumentFrame *frame, const RecordNode *record, int depth)
{
    for (DocumentFrame *child = frame ? frame->first_child : nullptr; child; child = child->next_sibling) {
        if (frame_element_record(child) == record)
            return child;
        if ((child->state_flags & FRAME_CONTAINER) && depth < CONTAINER_DEPTH_LIMIT)
            if (DocumentFrame *found = child_frame_in(child, record, depth + 1))
                return found;
    }
    return nullptr;
}

DocumentFrame *child_frame_of(PageView *view, const RecordNode *record)
{
    return child_frame_in(view->frame, record, 0);
}

// The frame of a frame document whose "load" ran: its load reaches the
// element that holds it.
void load_reaches_owner(PageView *view)
{
    DocumentFrame *frame = view->frame;
    if (!frame || !frame->parent || !frame->frame_element_record)
        return;
    if (frame->state_flags & FRAME_INLINE) {
        (void)PageEvent_PostFrameLoad(&frame->parent->page_view, frame);
        return;
    }
    DocumentFrame *holder = frame->parent;
    while (holder && !(holder->state_flags & FRAME_FRAMESET))
        holder = holder->parent;
    RecordNode *owner = frame_element_record(frame);
    if (holder && owner)
        (void)post_load_on(&holder->page_view, owner);
}

}  // namespace

int PageEvent_PostFrameNotice(PageView *view, const FramePageEvent *notice)
{
    if (notice->type == PAGE_EVENT_LOAD) {
        if (notice->committing)
            (void)PageEvent_PostFrameLoad(view, notice->committing);
        else
            (void)PageEvent_PostLoad(view);
        return 1;
    }
    if (notice->type != PAGE_EVENT_UNLOAD)
        return 0;
    PageEvent_DropScriptRuns(view);
    PageEvent event;
    std::memset(&event, 0, sizeof event);
    PageEvent_Init(&event, nullptr, EVENT_UNLOAD);
    event.target = root_record(view);
    event.detail[DETAIL_UNLOAD_FRAME] = (intptr_t)notice->committing;
    event.detail[DETAIL_UNLOAD_COUNT] = notice->count;
    event.detail[DETAIL_UNLOAD_NOTICE] = notice->close_notice;
    event.detail[DETAIL_UNLOAD_ARGUMENT] = (intptr_t)notice->notice_argument;
    return PageEvent_Post(view, &event, nullptr) ? 1 : 0;
}

uint32_t PageEvent_PostOn(PageView *view, int32_t type, RecordNode *target)
{
    PageEvent event;
    std::memset(&event, 0, sizeof event);
    PageEvent_Init(&event, nullptr, type);
    event.target = target;
    return PageEvent_Post(view, &event, nullptr);
}

uint32_t PageEvent_PostLoad(PageView *view)
{
    if (!(view->flags & VIEW_ACTIVE) || (view->flags & VIEW_LOAD_STATE) != VIEW_LOAD_END)
        return 0;
    assert(InteractionLater.child_frames_loaded);
    if (!InteractionLater.child_frames_loaded(view))
        return 0;
    if (element_images_pending(view))
        return 0;   // the view's step tries again
    view->flags |= VIEW_LOAD_POSTED;
    return post_load_on(view, root_record(view));
}

uint32_t PageEvent_PostFrameLoad(PageView *view, DocumentFrame *sub_frame)
{
    if (!sub_frame || !sub_frame->frame_element_record)
        return 0;
    RecordNode *record = frame_element_record(sub_frame);
    if (record && (record->record.code != RECORD_CODE_NONE || PageView_OwnsRecord(view, record)))
        return post_load_on(view, record);
    sub_frame->frame_element_record[0] |= CHILD_FRAME_LOADED;
    return PageEvent_PostLoad(view);
}

int32_t PageEvent_LoadDefault(PageView *view, PageEvent *event, int32_t *next_time)
{
    RecordNode *target = event->target;
    if (!target || Box_Kind(target) != BOX_KIND_RECORD)
        return 1;
    int32_t code = target->record.code;
    if (code == RECORD_CODE_ROOT || code == RECORD_CODE_FRAMESET) {
        load_reaches_owner(view);
        *next_time = 0;
    } else if (code == RECORD_CODE_NONE || (code >= RECORD_CODE_CHILD_FRAME && code <= RECORD_CODE_CHILD_FRAME + (int32_t)RECORD_FORM_BLOCK) ||
               code == RECORD_CODE_FRAME) {
        DocumentFrame *child = child_frame_of(view, target);
        if (child && child->frame_element_record)
            child->frame_element_record[0] |= CHILD_FRAME_LOADED;
        (void)PageEvent_PostLoad(view);
    }
    return 1;
}
