// child_frames.cpp: child frames of a page view (see child_frames.h).
#include "engine/layout/child_frames.h"

#include <cstring>

#include "engine/base/check.h"
#include "engine/base/node_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/session_history.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/form_hooks.h"
#include "engine/layout/frameset.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/markup/document_tree.h"
#include "engine/net/load_request.h"
#include "engine/style/style_list.h"

namespace {

// The error codes and levels a refused child frame posts.
enum : int32_t { ERROR_PLACE_ENGINE = 0, ERROR_PLACE_FRAME = 2, ERROR_LEVEL_NOTICE = 1, ERROR_LEVEL_WARNING = 2 };
// The load flags a child frame's load takes from its parent's document.
constexpr uint32_t CHILD_LOAD_FLAGS = LOAD_HISTORY | LOAD_METHOD_BITS;
// The frame an element is shown in keeps this zoom (256 = 100 %).
constexpr int32_t ZOOM_UNIT = 256;
// Frameset records are walked to this depth at most.
constexpr int FRAMESET_DEPTH_LIMIT = 64;

// The element's layout record, or null.
RecordNode *element_record(const FrameRecord *record)
{
    auto *element = (ElementNode *)record->element;
    return element && Node_IsElement(element) ? (RecordNode *)element->layout : nullptr;
}

// Boxes walked down from an element's box to its child-frame item.
constexpr int ITEM_SEARCH_LIMIT = 64;

// The in-flow child-frame item of an element's layout record (its inline
// box's item, or the first one inside the box that wraps it), or null.
LayoutNode *record_item(LayoutView *view, RecordNode *r)
{
    LayoutNode *box = r ? Box_NodeOf(r->record.box) : nullptr;
    if (box && Box_Kind(box) == BOX_KIND_INLINE)
        return ((LayoutInlineBox *)box)->item;
    if (!box || !view || !view->tree)
        return box && Box_Kind(box) == BOX_KIND_CHILD_FRAME ? box : nullptr;
    // A wrapped frame: the first child-frame item in its subtree.
    LayoutNode *n = box;
    for (int i = 0; n && i < ITEM_SEARCH_LIMIT; i++) {
        if (Box_Kind(n) == BOX_KIND_CHILD_FRAME)
            return n;
        LayoutNode *down = Box_Kind(n) == BOX_KIND_INLINE ? ((LayoutInlineBox *)n)->item : Box_FirstChild(view, n);
        n = down ? down : Box_Next(view, n);
    }
    return nullptr;
}

LayoutNode *element_box(LayoutView *view, const FrameRecord *record)
{
    return record_item(view, element_record(record));
}

// A laid-out size as a view size: 0 to INT32_MAX.
int32_t clamp_size(intptr_t size) { return size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : (int32_t)size; }
int32_t clamp_position(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// A style length in pixels, else 0; zoomed when the frame zooms (a
// non-zero product is at least 1).
int32_t pixel_length(const StyleReader *reader, int32_t id, int32_t zoom)
{
    const StyleEntry *e = Style_FindFinal(reader, id);
    if (!e || e->keyword != CSS_KW_NO_KEYWORD || (e->flags & STYLE_KIND_MASK) != STYLE_UNIT_PX)
        return 0;
    int64_t value = e->type == STYLE_TYPE_INTEGER ? e->number : e->type == STYLE_TYPE_FIXED ? e->number / 1000 : 0;
    if (value < 0)
        value = 0;
    if (zoom != ZOOM_UNIT && zoom > 0 && value) {
        value = value * zoom / ZOOM_UNIT;
        if (value < 1)
            value = 1;
    }
    return value > INT32_MAX ? INT32_MAX : (int32_t)value;
}

WindowDisplay *window_display(DocumentFrame *frame) { return frame->window->display; }

// Hides a child frame's view: the display paints it with no context.
void hide_view(DocumentFrame *child)
{
    DisplayRecord *d = child->window ? child->window->display_record : nullptr;
    if (d && d->show_inline_view)
        d->show_inline_view(child->frame_view_widget, child->view_context, nullptr, 0);
}

// A dormant child frame that suits the record, taken over; one without a
// native view of its own counts as never shown again.
DocumentFrame *take_existing(DocumentFrame *parent, FrameRecord *record)
{
    DocumentFrame *child = Frame_FindChild(parent, &record->flags);
    if (!child)
        return nullptr;
    child->state_flags &= ~FRAME_DORMANT;
    parent->state_flags |= FRAME_HOSTS_INLINE;
    if (!(child->state_flags & FRAME_NATIVE_VIEW))
        child->state_flags |= FRAME_NOT_SHOWN;
    return child;
}

// A new child frame in a child view of the parent's view (an inline
// frame's: no native view): 1 with *out (none when the display refused:
// error 2 posted), 0 out of memory.
int make_child(DocumentFrame *parent, DocumentFrame **out)
{
    BrowserWindow *window = parent->window;
    WindowDisplay *display = window_display(parent);
    void *view = display && display->create_child_view
                     ? display->create_child_view(display, window->host_context, parent->frame_view_widget,
                                                  parent->view_context, nullptr)
                     : nullptr;
    if (!view) {
        (void)Request_PostError(window->context, ERROR_PLACE_ENGINE, ENGINE_ERROR_PAGE_ALLOC, nullptr, nullptr,
                                nullptr, ERROR_LEVEL_WARNING);
        return 1;
    }
    DocumentFrame *child = Frame_Create(parent->frame_class, window, parent, view);
    if (!child) {
        if (display->release_inline_view)
            display->release_inline_view(display, parent->frame_view_widget, view);
        return 0;
    }
    child->viewport.flags &= ~VP_SCROLL_MODE;
    child->viewport.saved_x = child->viewport.saved_y = -1;
    parent->state_flags |= FRAME_HOSTS_INLINE;
    DocumentFrame **link = &parent->first_child;
    for (int guard = 0; *link && guard < FRAME_ENGINE_LIMIT; guard++)
        link = &(*link)->next_sibling;
    *link = child;
    child->next_sibling = nullptr;
    child->state_flags |= FRAME_NOT_SHOWN | FRAME_INLINE;
    child->pending_flags |= FRAME_INLINE;
    *out = child;
    return 1;
}

ResourceLoader *loader_of(DocumentFrame *frame)
{
    return frame->frame_class->loader ? frame->frame_class->loader : &frame->window->context->loader;
}

// Replaces a held atom by another (one more reference).
void hold_atom(Atom *slot, Atom value)
{
    if (value)
        Atom_AddRef(value, 1);
    if (*slot)
        Atom_AddRef(*slot, -1);
    *slot = value;
}

// Asks for the record's URL in the child frame: 0 asked for, -1 refused
// or not asked, -6 out of memory.
int request_source(DocumentFrame *parent, DocumentFrame *child, const FrameRecord *record, uint32_t flags,
                   int32_t charset, const OriginRecord *origin = nullptr)
{
    // A document from the network never reaches the local files, not even
    // to learn from the frame's load event whether one exists.
    if (Frame_RefusesLocalLoad(parent, record->url))
        return ST_FAIL;
    LoadRequest request;
    std::memset(&request, 0, sizeof request);
    if (Loader_CreateRequest(&request, loader_of(child), flags, METHOD_GET, nullptr, record->url, charset,
                             parent->document_load) != 0)
        return ST_NO_MEMORY;
    int asked = Frame_RequestLoad(child, parent, &request, 0, origin);
    Loader_ReleaseRequest(&request);
    return asked ? ST_OK : ST_FAIL;
}

void release_record_atoms(FrameRecord *record)
{
    PageView_DropAtom(&record->name);
    PageView_DropAtom(&record->url);
}

}  // namespace

FrameRecord *FrameRecord_New(PageView *view)
{
    if (!view->child_frames)
        return nullptr;
    auto *record = (FrameRecord *)NodeHeap_NewNode(&view->heap, (int32_t)sizeof(FrameRecord));
    if (!record)
        return nullptr;
    record->margin_width = record->margin_height = -1;
    record->wanted_width = record->wanted_height = FRAME_SIZE_NONE;
    NodeHeap_InsertBefore(&view->heap, view->child_frames, nullptr, record);
    return record;
}

int PageView_CreateChildFrame(PageView *view, FrameRecord *record, int32_t width, int32_t height,
                              DocumentFrame **out)
{
    *out = nullptr;
    DocumentFrame *parent = view->frame;
    if (!parent || !parent->window)
        return 0;
    DocumentFrame *child = take_existing(parent, record);
    if (!child) {
        if (!Frame_CanAddChild(parent)) {
            (void)Request_PostError(parent->window->context, ERROR_PLACE_FRAME, ENGINE_ERROR_WINDOW_LIMIT,
                                    parent->window, parent, nullptr, ERROR_LEVEL_NOTICE);
            return 1;
        }
        if (!make_child(parent, &child))
            return 0;
        if (!child)
            return 1;
    }
    record->height = height;
    record->width = width;
    record->flags |= FRAME_RECORD_CHILD_MADE;
    record->child = child;
    child->frame_element_record = &record->flags;
    child->frame_element = record->element;
    if (record->flags & FRAME_RECORD_SCROLLING)
        child->state_flags |= FRAME_SCROLLBAR_BIT;
    else
        child->state_flags &= ~FRAME_SCROLLBAR_BIT;
    *out = child;
    return 1;
}

int PageView_SetupChildFrame(PageView *view, FrameRecord *record, StylePropertyList **style)
{
    if (record->flags & FRAME_RECORD_CHILD_MADE)
        return 1;
    DocumentFrame *frame = view->frame;
    int32_t width = 0, height = 0;
    StyleStore *store = PageView_StyleStore(view);
    if (style && *style && store) {
        StyleReader reader;
        Style_OpenContext(&reader, style, store);
        int32_t zoom = frame ? frame->settings[WS_ZOOM] : ZOOM_UNIT;
        width = pixel_length(&reader, STYLE_ID_WIDTH, zoom);
        height = pixel_length(&reader, STYLE_ID_HEIGHT, zoom);
    }
    DocumentFrame *child = nullptr;
    if (!PageView_CreateChildFrame(view, record, width, height, &child))
        return 0;
    if (!child)
        return 1;
    if (frame->document_load && (frame->document_load->flags & LOAD_HISTORY))
        History_BindFrameEntries(&frame->window->history, frame);
    return Frame_LoadChild(view, record);
}

int Frame_LoadChild(PageView *view, FrameRecord *record)
{
    DocumentFrame *parent = view->frame, *child = record->child;
    if (!parent || !child)
        return 0;
    assert(DocumentHolderHooks.charset);
    int32_t charset = DocumentHolderHooks.charset(&parent->documents, 1);
    hold_atom(&child->name, record->name);
    hold_atom(&child->source_url, record->url);
    // A history load or a cache mode of the parent's document carries over.
    uint32_t flags = (parent->document_load ? parent->document_load->flags & CHILD_LOAD_FLAGS : 0) | LOAD_PLACEHOLDER;
    int result = ST_NOT_FOUND;
    if (parent->frame_class->reshow_hook)
        result = parent->frame_class->reshow_hook(parent, child, flags, record->url, charset, record->margin_width,
                                                  record->margin_height, record->scroll_mode);
    if (result == ST_NOT_FOUND) {
        child->viewport.margin_width = record->margin_width;
        child->viewport.margin_height = record->margin_height;
        child->viewport.flags = (child->viewport.flags & ~VP_SCROLL_MODE) | (record->scroll_mode & VP_SCROLL_MODE);
        if (record->url)
            result = request_source(parent, child, record, flags & ~LOAD_PLACEHOLDER, charset);
    }
    if (result == ST_NO_MEMORY)
        return 0;
    if (result == ST_OK)
        return 1;
    // Nothing was loaded: the frame shows the empty document. Only a frame
    // that shows no document yet takes it as a placeholder; one showing a
    // document has it replaced (unloaded) when the empty one commits.
    bool showing = child->documents.current != nullptr;
    if (!Frame_LoadEmpty(child, nullptr, LOAD_FROM_MEMORY))
        return 0;
    if (!showing)
        child->pending_flags |= FRAME_PLACEHOLDER;
    return 1;
}

int Frame_LoadChildChanged(PageView *view, FrameRecord *record, const OriginRecord *origin)
{
    DocumentFrame *parent = view->frame, *child = record->child;
    if (!parent || !child)
        return 0;
    assert(DocumentHolderHooks.charset);
    int32_t charset = DocumentHolderHooks.charset(&parent->documents, 1);
    hold_atom(&child->source_url, record->url);
    int result = record->url ? request_source(parent, child, record, LOAD_KEEP_STOPPED, charset, origin)
                             : ST_NOT_FOUND;
    if (result == ST_NO_MEMORY)
        return 0;
    return result == ST_OK || Frame_LoadEmpty(child, nullptr, LOAD_FROM_MEMORY | LOAD_KEEP_STOPPED);
}

void PageView_DetachChildFrame(PageView *view, FrameRecord *record)
{
    if (DocumentFrame *child = record->child) {
        SessionHistory *history = &child->window->history;
        if (int32_t bound = History_FindFrameRecord(history, child))
            (void)History_UnbindFrame(history, bound, child);
        child->frame_element_record = nullptr;
        child->frame_element = nullptr;
        Frame_UnloadTree(child, UNLOAD_FREE);
        record->child = nullptr;
    }
    release_record_atoms(record);
    NodeHeap_Unlink(&view->heap, record);
    NodeHeap_FreeSubtree(&view->heap, record);
}

namespace {

// The frame record after n in document order: frameset records hold
// their frames as children, and the walk goes down into framesets only
// (at most FRAMESET_DEPTH_LIMIT deep).
void *next_frame_record(PageView *page, void *n, int *depth)
{
    auto *record = (FrameRecord *)n;
    void *down = (record->flags & FRAME_RECORD_FRAMESET) && *depth < FRAMESET_DEPTH_LIMIT
                     ? NodeHeap_Header(&page->heap, n)->first_child
                     : nullptr;
    if (down) {
        ++*depth;
        return down;
    }
    while (n && !PageList_Next(page, n) && *depth > 0) {
        n = NodeHeap_Header(&page->heap, n)->parent;
        --*depth;
    }
    return n ? PageList_Next(page, n) : nullptr;
}

}  // namespace

FrameRecord *PageView_FindFrameRecord(PageView *view, const void *record)
{
    int depth = 0;
    for (void *n = PageList_First(view, view->child_frames); n && record; n = next_frame_record(view, n, &depth))
        if (n == record)
            return (FrameRecord *)n;
    return nullptr;
}

void PageView_ReleaseElementRecords(PageView *view)
{
    for (void *n = PageList_First(view, view->child_frames); n; n = PageList_Next(view, n))
        FrameRecord_ReleaseTree(view, (FrameRecord *)n);
}

void Control_NotifyWidget(PageView *, FrameRecord *record)
{
    if (!record->child || !(record->flags & FRAME_RECORD_SHOWN_WIDGET))
        return;
    record->flags &= ~FRAME_RECORD_PAINTED;
    hide_view(record->child);
}

void PageView_HideOffscreenFrames(PageView *view)
{
    LayoutView *layout = PageView_LayoutView(view);
    Viewport *vp = layout ? layout->viewport : nullptr;
    if (!vp)
        return;
    const int32_t visible[4] = {vp->scroll_x, vp->scroll_y, vp->view_width, vp->view_height};
    constexpr uint32_t shown = FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_PAINTED;
    int depth = 0;
    for (void *n = PageList_First(view, view->child_frames); n; n = next_frame_record(view, n, &depth)) {
        auto *record = (FrameRecord *)n;
        if (!record->child || !record->element || (record->flags & shown) != shown || !element_record(record))
            continue;
        LayoutNode *box = element_box(layout, record);
        if (box && Layout_ControlIntersects(layout, box, visible))
            continue;
        if (record->child != record->child->window->active_frame)
            hide_view(record->child);
        record->flags &= ~FRAME_RECORD_PAINTED;
    }
}


void PageView_SizeChildViews(PageView *view)
{
    LayoutView *layout = PageView_LayoutView(view);
    if (!layout)
        return;
    // The frames of a frameset shown inside the page are inline child
    // frames in its cells, sized as any other.
    int depth = 0;
    for (void *n = PageList_First(view, view->child_frames); n; n = next_frame_record(view, n, &depth)) {
        auto *record = (FrameRecord *)n;
        DocumentFrame *child = record->child;
        // The active frame is shown over the whole window, not in its item.
        if (!child || !child->window || child == child->window->active_frame || !element_record(record))
            continue;
        auto *item = (LayoutInlineItem *)element_box(layout, record);
        if (!item || Box_Kind(item) != BOX_KIND_CHILD_FRAME || InlineItem_Y(&item->node) == BOX_NOT_PLACED)
            continue;
        // The item's content box is the frame's view: its document measures
        // percentages and automatic sizes from it.
        int32_t width = clamp_size(item->layout[ITEM_CONTENT_WIDTH]);
        int32_t height = clamp_size(item->layout[ITEM_CONTENT_HEIGHT]);
        DisplayRecord *d = child->window->display_record;
        if (d && d->resize_child_view)
            d->resize_child_view(child->frame_view_widget, child->view_context, width, height);
    }
}

void PageView_ResetControls(PageView *view)
{
    PageView_SizeChildViews(view);
    // Form controls are element handling's: its hook hides those of every
    // child of the form tree's root (the controls outside forms with them).
    assert(LayoutFormHooks.hide_offscreen);
    for (void *group = PageList_First(view, view->controls); group; group = PageList_Next(view, group))
        LayoutFormHooks.hide_offscreen(view, group);
    PageView_HideOffscreenFrames(view);
}

int LayoutView_FrameElementRect(LayoutView *view, void *element, ViewRect *rect)
{
    auto *node = (ElementNode *)element;
    if (!view || !view->tree || !node || !Node_IsElement(node))
        return 0;
    LayoutNode *item = record_item(view, (RecordNode *)node->layout);
    if (!item || Box_Kind(item) != BOX_KIND_CHILD_FRAME || InlineItem_Y(item) == BOX_NOT_PLACED)
        return 0;
    // The item's place in its parent box, moved by the relatively
    // positioned inline elements around it, then into document terms.
    BoxRect r;
    Box_GetRect(item, &r);
    int32_t dx = 0, dy = 0, px = 0, py = 0;
    Layout_SumScrollOffsets(view, ((LayoutInlineItem *)item)->inline_box, &dx, &dy);
    if (LayoutNode *parent = Box_Parent(view, item))
        (void)Layout_BoxDocumentPosition(view, parent, &px, &py);
    const intptr_t *edges = ((LayoutInlineItem *)item)->layout;
    *rect = {clamp_position((int64_t)r.x + dx + px + edges[ITEM_LEFT_EDGE]),
             clamp_position((int64_t)r.y + dy + py + edges[ITEM_TOP_EDGE]), clamp_size(edges[ITEM_CONTENT_WIDTH]),
             clamp_size(edges[ITEM_CONTENT_HEIGHT])};
    return 1;
}

int PageView_ChildFramesLoaded(PageView *view)
{
    LayoutView *layout = PageView_LayoutView(view);
    if (layout && (layout->flags & LAYOUT_FRAMES_PENDING))
        return 0;
    int depth = 0;
    for (void *n = PageList_First(view, view->child_frames); n; n = next_frame_record(view, n, &depth)) {
        auto *record = (FrameRecord *)n;
        if (record->child && record->element && !(record->flags & (FRAME_RECORD_FRAMESET | FRAME_RECORD_LOADED)))
            return 0;
    }
    return 1;
}

int LayoutView_RecheckReplaced(LayoutView *view, int sizes_changed)
{
    PageView *page = view->page_view;
    if (!page)
        return 1;
    int depth = 0;
    for (void *n = PageList_First(page, page->child_frames); n; n = next_frame_record(page, n, &depth)) {
        auto *record = (FrameRecord *)n;
        constexpr uint32_t in_frameset = FRAME_RECORD_FRAMESET_PART | FRAME_RECORD_IN_FRAMESET;
        constexpr uint32_t frameset_part = FRAME_RECORD_FRAMESET_PART | FRAME_RECORD_FRAMESET;
        if ((record->flags & frameset_part) == frameset_part && !Frameset_ResizeCells(view, (FramesetRecord *)record))
            return 0;
        if (sizes_changed && (record->flags & in_frameset) == in_frameset)
            if (LayoutNode *box = element_box(view, record))
                Layout_MarkLineDirty(view, box, 0);
    }
    return 1;
}

namespace {

// The size a record follows in one direction: size when it differs from
// the asked one and the flags allow the change, else none.
int32_t wanted(int32_t asked, int32_t size, uint32_t flags, uint32_t grow, uint32_t shrink)
{
    if (size > asked && (flags & grow))
        return size;
    if (size < asked && (flags & shrink))
        return size;
    return FRAME_SIZE_NONE;
}

}  // namespace

void PageView_MoveTimedBox(PageView *view, FrameRecord *record, int32_t width, int32_t height)
{
    LayoutView *layout = PageView_LayoutView(view);
    LayoutNode *box = element_box(layout, record);
    if (!(view->flags & VIEW_ACTIVE) || !layout || !box)
        return;
    int32_t w = wanted(record->width, width, record->flags, FRAME_RECORD_GROW_WIDTH, FRAME_RECORD_SHRINK_WIDTH);
    int32_t h = wanted(record->height, height, record->flags, FRAME_RECORD_GROW_HEIGHT, FRAME_RECORD_SHRINK_HEIGHT);
    if (w == record->wanted_width && h == record->wanted_height)
        return;
    record->wanted_width = w;
    record->wanted_height = h;
    // The lines are laid out again from the box's top in the document.
    int32_t rect[4] = {0, 0, 0, 0};
    (void)Layout_BoxRect(layout, box, rect);
    Layout_MarkLineDirty(layout, box, rect[1]);
}

void LayoutView_MoveFrameBox(LayoutView *parent, void *element_record, int32_t width, int32_t height)
{
    PageView *view = parent->page_view;
    if (FrameRecord *record = view ? PageView_FindFrameRecord(view, element_record) : nullptr)
        PageView_MoveTimedBox(view, record, width, height);
}

void LayoutView_ResetControls(LayoutView *view)
{
    if (view->page_view)
        PageView_ResetControls(view->page_view);
}
