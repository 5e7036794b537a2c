// frameset_frames.cpp: a frameset document shown as child frames (see
// frameset.h): its frameset holder, the walks that bind, create, show and
// load the child frames, and the hand-over of each frameset to the display.
//
// The walks go over the frame records in document order, from the
// holder's frameset record down; a walk enters a frameset's records only
// where its frame is ready for them (made, then shown by the display), so
// that a frameset the display refused keeps its frames unloaded.
#include "engine/layout/frameset.h"

#include <initializer_list>

#include "engine/base/node_heap.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/session_history.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/page_view_ops.h"
#include "engine/net/load_request.h"

namespace {

// Frameset records nest at most this deep.
constexpr int FRAMESET_WALK_DEPTH = 64;
// The error scope and level of a refused frameset view.
enum : int32_t { ERROR_PLACE_ENGINE = 0, ERROR_LEVEL_NOTICE = 1 };

FrameRecord *first_child(PageView *view, FrameRecord *r) { return (FrameRecord *)NodeHeap_Header(&view->heap, r)->first_child; }
FrameRecord *next_of(PageView *view, FrameRecord *r) { return (FrameRecord *)PageList_Next(view, r); }
FramesetRecord *parent_of(PageView *view, FrameRecord *r)
{
    return FrameRecord_Frameset((FrameRecord *)NodeHeap_Header(&view->heap, r)->parent);
}

// Calls visit(record) for every record from top in document order; a
// frameset's records are visited when descend(frameset) holds. Stops at
// the first visit answering 0 and answers that.
template <typename Visit, typename Descend>
int walk(PageView *view, FramesetRecord *top, Visit visit, Descend descend)
{
    FrameRecord *n = &top->frame;
    int depth = 0;
    while (n) {
        int result = visit(n);
        if (result <= 0)
            return result;
        FramesetRecord *set = FrameRecord_Frameset(n);
        FrameRecord *down = set && depth < FRAMESET_WALK_DEPTH && descend(set) ? first_child(view, n) : nullptr;
        if (down) {
            depth++;
            n = down;
            continue;
        }
        while (n && depth > 0 && !next_of(view, n)) {
            n = (FrameRecord *)NodeHeap_Header(&view->heap, n)->parent;
            depth--;
        }
        n = depth > 0 ? next_of(view, n) : nullptr;
    }
    return 1;
}

// The record names the frame and the frame the record (it takes the
// record's element).
void bind(FrameRecord *record, DocumentFrame *frame)
{
    record->child = frame;
    frame->frame_element_record = &record->flags;
    frame->frame_element = record->element;
}

// Walk 1: every record is looked at once; a frame record takes a dormant
// child frame that suits it.
int bind_existing(PageView *view, FramesetRecord *top, FrameRecord *record)
{
    if (record == &top->frame) {
        if (record->child)
            record->child->state_flags |= FRAME_FRAMESET;
        return 1;
    }
    if (record->flags & FRAME_RECORD_CHILD_MADE)
        return 1;
    record->flags |= FRAME_RECORD_CHILD_MADE;
    FramesetRecord *parent = parent_of(view, record);
    DocumentFrame *frame = parent && !record->child && !(record->flags & FRAME_RECORD_FRAMESET) ? parent->frame.child
                                                                                                 : nullptr;
    DocumentFrame *found = frame ? Frame_FindChild(frame, &record->flags) : nullptr;
    if (found) {
        bind(record, found);
        if (!found->frame_view_widget)
            found->state_flags |= FRAME_NOT_SHOWN;
    }
    return 1;
}

// Walk 2: a record of a cell without its frame gets a new one, when every
// record before it in its frameset has one.
int create_missing(PageView *view, FrameRecord *record)
{
    FramesetRecord *parent = parent_of(view, record);
    if (!record->child && parent && parent->frame.child) {
        int64_t index = Frameset_CellIndexOf(view, parent, record);
        bool earlier_missing = false;
        for (FrameRecord *r = first_child(view, &parent->frame); r && r != record; r = next_of(view, r))
            earlier_missing |= !(r->flags & FRAME_RECORD_SHOWN_WIDGET) && !r->child;
        if (index >= 0 && !earlier_missing) {
            bool is_set = (record->flags & FRAME_RECORD_FRAMESET) != 0;
            DocumentFrame *made = nullptr;
            int result = Frame_CreateChild(parent->frame.child, is_set, &made);
            if (result == ST_NO_MEMORY)
                return 0;
            if (made) {
                bind(record, made);
                record->flags |= FRAME_RECORD_CHILD_MADE;
                if (is_set)
                    made->state_flags |= FRAME_CONTAINER;
            }
        }
    }
    if (FramesetRecord *set = FrameRecord_Frameset(record))
        if (set->frame.child)
            (void)Frameset_BorderEntries(view, set);
    return 1;
}

// The frame's documents load with the window's history when its own load
// came from it.
bool history_load(DocumentFrame *frame)
{
    return frame->document_load && (frame->document_load->flags & LOAD_HISTORY);
}

// Drops every child frame of the document's frame that no frameset view
// holds: each is unbound, and one made for a record and never shown is
// freed.
void drop_unheld(DocumentFrame *frame)
{
    DocumentFrame *c = frame->first_child;
    for (int guard = 0; c && guard < FRAME_ENGINE_LIMIT; guard++) {
        DocumentFrame *next = c->next_sibling;
        if (!(c->state_flags & FRAME_IN_NATIVE_FRAMESET)) {
            if (c->frame_element_record)
                ((FrameRecord *)c->frame_element_record)->child = nullptr;
            c->frame_element_record = nullptr;
            c->frame_element = nullptr;
            if ((c->state_flags & (FRAME_DORMANT | FRAME_NOT_SHOWN)) == FRAME_NOT_SHOWN) {
                Frame_Unlink(c, 1);
                Frame_UnloadDocument(c, UNLOAD_FREE);
                Frame_ReleaseLinks(c);
            }
        }
        c = next;
    }
}

// Moves child to position index among parent's children (a child of
// another frame is taken from there).
void move_to_position(DocumentFrame *parent, DocumentFrame *child, int64_t index)
{
    if (child->parent)
        Frame_Unlink(child, 1);
    DocumentFrame **link = &parent->first_child;
    for (int64_t i = 0; *link && i < index; i++)
        link = &(*link)->next_sibling;
    child->next_sibling = *link;
    *link = child;
    child->parent = parent;
    Frame_UpdateDepths(child);
}

// The arrays of Frame_BuildFrameset, one entry per cell.
struct CellArrays {
    DocumentFrame **frames = nullptr;
    void **natives = nullptr;
    void **views = nullptr;
    void release_views()
    {
        for (void **a : {natives, views})
            if (a)
                Heap_Free(a);
        natives = views = nullptr;
    }
    void release()
    {
        release_views();
        if (frames)
            Heap_Free(frames);
        frames = nullptr;
    }
};

// Takes the frames of the cells from the records: 1, or 0 when a cell's
// record has no frame or view yet.
int take_cell_frames(PageView *view, FramesetRecord *record, CellArrays *a, int64_t cells, int64_t *taken)
{
    int64_t i = 0;
    for (FrameRecord *r = first_child(view, &record->frame); r && i < cells; r = next_of(view, r)) {
        if (r->flags & FRAME_RECORD_SHOWN_WIDGET)
            continue;
        DocumentFrame *f = r->child;
        if (!f || !f->view_context)
            return 0;
        a->frames[i] = f;
        a->views[i] = f->view_context;
        a->natives[i] = (f->state_flags & FRAME_NATIVE_VIEW) ? f->frame_view_widget : nullptr;
        i++;
    }
    *taken = i;
    return 1;
}

// The bound frame's first child takes the window's focus and selection
// when they were the bound frame's or nobody's.
void pass_focus(DocumentFrame *bound)
{
    BrowserWindow *w = bound->window;
    DocumentFrame *first = bound->first_child;
    if (!w || !first)
        return;
    if (w->focus_frame == bound ||
        (!w->focus_frame && (!w->active_frame || Frame_IsDescendantOf(bound, w->active_frame))))
        w->focus_frame = first;
    if (w->selection_frame == bound || !w->selection_frame)
        w->selection_frame = first;
}

}  // namespace

int Box_CreateKind7(LayoutView *view, FramesetRecord *record, StylePropertyList *list, RecordNode **slot)
{
    RecordNode *root = Box_EnsureRootBlock(view);
    LayoutNode *root_box = root ? Box_NodeOf(root->record.box) : nullptr;
    if (!root_box || !Layout_AttachStyle(view, &root->node, nullptr, list, slot) || !*slot)
        return 0;
    auto *holder = (LayoutHolder *)Box_NewNode(view, BOX_KIND_FRAMESET_HOLDER, 0);
    if (!holder)
        return 0;
    holder->frame_record = record;
    holder->box.record = &(*slot)->record;
    Box_Insert(view, root_box, nullptr, &holder->node);
    (*slot)->record.code = RECORD_CODE_FRAMESET;
    (*slot)->record.box = &holder->box;
    return 1;
}

int Box_CreateFrameHolder(LayoutView *view, RecordNode *parent, FrameRecord *record, StylePropertyList *list,
                          RecordNode **slot)
{
    BoxTreeCheckScope check(view);
    if (!parent || !Layout_AttachStyle(view, &parent->node, nullptr, list, slot))
        return 0;
    LayoutNode *outer = Box_NodeOf(parent->record.box);
    if (!*slot || parent->record.code != RECORD_CODE_FRAMESET || !outer || Box_Kind(outer) != BOX_KIND_FRAMESET_HOLDER)
        return 1;
    bool set = (record->flags & FRAME_RECORD_FRAMESET) != 0;
    auto *holder = (LayoutHolder *)Box_NewNode(view, set ? BOX_KIND_FRAMESET_HOLDER : BOX_KIND_FRAME_HOLDER, 0);
    if (!holder)
        return 0;
    holder->frame_record = record;
    holder->box.record = &(*slot)->record;
    Box_Insert(view, outer, nullptr, &holder->node);
    (*slot)->record.code = set ? RECORD_CODE_FRAMESET : RECORD_CODE_FRAME;
    (*slot)->record.box = &holder->box;
    return 1;
}

FramesetRecord *Frameset_HolderRecord(LayoutView *view)
{
    LayoutTree *tree = view->tree ? Layout_Tree(view) : nullptr;
    RecordNode *root = tree ? tree->root_record : nullptr;
    auto *first = root ? (RecordNode *)Box_FirstChild(view, &root->node) : nullptr;
    if (!first || Box_Kind(&first->node) != BOX_KIND_RECORD || first->record.code != RECORD_CODE_FRAMESET)
        return nullptr;
    LayoutNode *holder = Box_NodeOf(first->record.box);
    if (!holder || Box_Kind(holder) != BOX_KIND_FRAMESET_HOLDER)
        return nullptr;
    return FrameRecord_Frameset((FrameRecord *)((LayoutHolder *)holder)->frame_record);
}

int Frameset_LayoutFrames(LayoutView *layout)
{
    PageView *view = layout->page_view;
    DocumentFrame *frame = view ? view->frame : nullptr;
    FramesetRecord *top = frame && !(layout->flags & LAYOUT_FRAMES_PENDING) ? Frameset_HolderRecord(layout) : nullptr;
    if (!top)
        return 1;
    auto always = [](FramesetRecord *) { return true; };
    auto made = [](FramesetRecord *s) { return s->frame.child != nullptr; };
    auto shown = [](FramesetRecord *s) { return s->frame.child && (s->frame.child->state_flags & FRAME_NATIVE_FRAMESET); };
    int ok = walk(view, top, [&](FrameRecord *r) { return bind_existing(view, top, r); }, always);
    if (ok > 0)
        ok = walk(view, top, [&](FrameRecord *r) { return create_missing(view, r); }, made);
    if (ok > 0)
        ok = walk(view, top, [&](FrameRecord *r) {
            FramesetRecord *set = FrameRecord_Frameset(r);
            return set && set->frame.child && Frame_BuildFrameset(set->frame.child, set) == ST_NO_MEMORY ? 0 : 1;
        }, shown);
    if (ok > 0)
        ok = walk(view, top, [&](FrameRecord *r) {
            DocumentFrame *f = r->child;
            if (!f || (f->state_flags & FRAME_DORMANT))
                return 1;
            if (r->flags & FRAME_RECORD_FRAMESET) {
                if (history_load(frame))
                    History_BindFrameEntries(&frame->window->history, f);
                return 1;
            }
            return Frame_LoadChild(view, r);
        }, shown);
    drop_unheld(frame);
    return ok > 0 ? 1 : 0;
}

int Frame_BuildFrameset(DocumentFrame *parent, FramesetRecord *record)
{
    if (!parent || record->frame.child != parent)
        return ST_OK;
    // The records live in the page view of the document that holds the
    // frameset: a nested frameset's frame is a container below it.
    DocumentFrame *document = parent;
    while (document->parent && (document->state_flags & FRAME_CONTAINER))
        document = document->parent;
    PageView *view = &document->page_view;
    int32_t columns = record->part.columns, rows = record->part.rows;
    Frameset_BoundTracks(&columns, &rows);
    int64_t cells = (int64_t)columns * rows;
    int64_t bytes = cells * (int64_t)sizeof(void *);
    CellArrays a;
    a.frames = (DocumentFrame **)Heap_Alloc(bytes);
    a.natives = a.frames ? (void **)Heap_Alloc(bytes) : nullptr;
    a.views = a.natives ? (void **)Heap_Alloc(bytes) : nullptr;
    if (!a.views) {
        a.release();
        return ST_NO_MEMORY;
    }
    Mem_Set(a.frames, 0, (int32_t)bytes);
    Mem_Set(a.natives, 0, (int32_t)bytes);
    Mem_Set(a.views, 0, (int32_t)bytes);
    int64_t taken = 0;
    if (!take_cell_frames(view, record, &a, cells, &taken)) {
        a.release();
        return ST_OK;
    }
    // Cells beyond the frames show empty frames of their own.
    for (int64_t i = taken; i < cells; i++) {
        int result = Frame_CreateChild(parent, 1, &a.frames[i]);
        if (result != ST_OK) {
            a.release();
            return result;
        }
        a.views[i] = a.frames[i]->view_context;
    }
    HeapHandle grid = Frameset_BuildGrid(&record->part);
    if (!grid) {
        a.release();
        return ST_NO_MEMORY;
    }
    BrowserWindow *window = parent->window;
    WindowDisplay *display = window->display;
    int shown = display && display->set_frameset &&
                display->set_frameset(display, window->host_context, parent->frame_view_widget, parent->view_context,
                                      grid, a.frames, a.natives, a.views, (int32_t)cells);
    Heap_FreeHandleAndBlock(grid);
    a.release_views();
    if (!shown) {
        (void)Request_PostError(window->context, ERROR_PLACE_ENGINE, ENGINE_ERROR_PAGE_ALLOC, nullptr, nullptr,
                                nullptr, ERROR_LEVEL_NOTICE);
        a.release();
        return ST_FAIL;
    }
    parent->state_flags |= FRAME_NATIVE_FRAMESET;
    for (int64_t i = 0; i < cells; i++) {
        DocumentFrame *f = a.frames[i];
        f->state_flags = (f->state_flags & ~FRAME_DORMANT) | FRAME_IN_NATIVE_FRAMESET;
        move_to_position(parent, f, i);
    }
    pass_focus(parent);
    a.release();
    return ST_OK;
}
