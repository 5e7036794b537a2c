// document_frame.cpp: frames of a browser window.
//
// Creation and freeing with the engine-wide, per-window and nesting limits
// (pool slots first, then heap memory), the tree operations (unlink, depth
// update, walk), link-target resolution with the navigation rule between
// origins, stopping, and unloading frames and frame trees.
#include "engine/core/document_frame.h"

#include <cassert>
#include <cstring>

#include "engine/base/id_tree.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/display_record.h"
#include "engine/core/engine_context.h"
#include "engine/core/engine_request.h"
#include "engine/core/frame_load.h"
#include "engine/core/session_history.h"
#include "engine/core/request_queue.h"
#include "engine/core/content_registry.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/net/url.h"

// Keeps the frames of a browser window as a tree linked by parent, first child and next sibling,
// and carries each frame from creation through loads to unloading. Frame_CreateChild makes the
// display's view first, then Frame_Create fills the record and its two owners of heap records, one
// for the shown document and one for the load in progress. Frame_UnloadTree takes a tree apart: it
// unloads documents from the deepest frame upwards, then unlinks frames and hands them to
// Frame_ReleaseLinks, which gives their storage back. The counters in FrameClass and BrowserWindow
// are raised in Frame_Create and lowered in Frame_ReleaseLinks, so the two must stay paired. Plain
// frame pointers in the window and in other frames' opener fields have to be cleared before that
// storage goes.
enum : uint32_t { LOAD_FLAG_FROM_MEMORY = 0x100000, LOAD_FLAGS_KEEP_RECORDS = 0x30000 };

// Copied into each FrameClass by FrameClass_Init, so they must be set before it runs; a later
// change does not reach classes already initialised.
const LayoutOps *FrameClass_DefaultLayoutOps = nullptr;
const FramePresentation *FrameClass_DefaultPresentation = nullptr;

// The memset leaves the hooks null, which selects the built-in behaviour, so hooks can only be
// installed after this call. A null ctx gives a class without loader and page modules; a null pool
// sends storage requests to the hook or the heap. A pool must have room for FRAME_POOL_SLOTS
// frames.
void FrameClass_Init(FrameClass *frame_class, EngineContext *ctx, DocumentFrame *pool)
{
    std::memset(frame_class, 0, sizeof *frame_class);
    frame_class->context = ctx;
    frame_class->frame_limit = FRAME_ENGINE_LIMIT;
    frame_class->loader = ctx ? &ctx->loader : nullptr;
    frame_class->page_modules = ctx ? &ctx->page_modules : nullptr;
    frame_class->pool = pool;
    frame_class->permission_default = FRAME_DEFAULT_PERMISSIONS;
    frame_class->layout_ops = FrameClass_DefaultLayoutOps;
    frame_class->presentation = FrameClass_DefaultPresentation;
    for (int i = 0; pool && i < FRAME_POOL_SLOTS; i++)
        pool[i].state_flags = FRAME_FREE_SLOT;
}

static WindowDisplay *display_of(const DocumentFrame *frame) { return frame->window->display; }
static IdTree *record_tree(const DocumentFrame *frame) { return &frame->window->context->tree; }

// Decides by address range alone, so it also works on a frame whose contents are already cleared.
static bool is_pool_slot(const FrameClass *frame_class, const DocumentFrame *frame)
{
    return frame_class->pool && frame >= frame_class->pool &&
           frame < frame_class->pool + FRAME_POOL_SLOTS;
}

// The returned storage is not cleared, and a pool slot still carries FRAME_FREE_SLOT. It counts as
// taken only once Frame_Create overwrites state_flags, so nothing may ask for storage between the
// two.
static DocumentFrame *take_storage(FrameClass *frame_class)
{
    for (int i = 0; frame_class->pool && i < FRAME_POOL_SLOTS; i++)
        if (frame_class->pool[i].state_flags & FRAME_FREE_SLOT)
            return &frame_class->pool[i];
    // This hook and free_hook belong together: give_back_storage looks only at the hook installed
    // at that moment, so exchanging one while frames are alive would free memory through the wrong
    // allocator.
    if (frame_class->allocate_hook)
        return (DocumentFrame *)frame_class->allocate_hook(sizeof(DocumentFrame));
    return (DocumentFrame *)Heap_Alloc(sizeof(DocumentFrame));
}

static void give_back_storage(FrameClass *frame_class, DocumentFrame *frame)
{
    if (is_pool_slot(frame_class, frame)) {
        // Clearing first and then setting the mark returns the slot to the state FrameClass_Init
        // gave it, ready for take_storage.
        std::memset(frame, 0, sizeof *frame);
        frame->state_flags = FRAME_FREE_SLOT;
    } else if (frame_class->free_hook) {
        frame_class->free_hook(frame);
    } else {
        Heap_Free(frame);
    }
}

// Frees the records an owner holds and then the owner node itself. Where a frame lives on,
// HeapRecord_FreeAll is called alone, so that the node can own the next document's records. Owner
// 0 means none was made.
static void free_owner(IdTree *tree, int32_t owner)
{
    if (!owner)
        return;
    HeapRecord_FreeAll(tree, owner);
    IdTree_FreeSubtree(tree, owner);
}

// Checks the window's count only; the engine-wide and nesting limits are tested by
// Frame_CanAddChild, which a caller adding a child asks first. The parent pointer is set here, but
// the frame is not yet in the parent's child list; Frame_CreateChild appends it. Returns null at
// the limit or when storage or records cannot be had.
DocumentFrame *Frame_Create(FrameClass *frame_class, BrowserWindow *window, DocumentFrame *parent,
                            void *view_context)
{
    if (!window || window->frame_count >= window->frame_limit)
        return nullptr;
    DocumentFrame *frame = take_storage(frame_class);
    if (!frame)
        return nullptr;
    std::memset(frame, 0, sizeof *frame);
    frame->state_flags = FRAME_INITIAL_FLAGS;
    IdTree *tree = &window->context->tree;
    frame->document_records = IdTree_NewNode(tree, 1);
    // When the first node fails, the second is not tried and stays 0, so the single test below
    // covers both failures and free_owner skips a 0 owner.
    frame->pending_records = frame->document_records ? IdTree_NewNode(tree, 1) : 0;
    if (!frame->pending_records) {
        free_owner(tree, frame->document_records);
        give_back_storage(frame_class, frame);
        return nullptr;
    }
    // Counted only after the last step that can fail, so the failure paths above have no counter
    // to take back.
    frame_class->frame_count++;
    window->frame_count++;
    frame->frame_class = frame_class;
    frame->parent = parent;
    frame->view_context = view_context;
    if (parent) {
        frame->frame_view_widget = parent->frame_view_widget;
        // A child made under a stopped parent starts out stopped too, as Frame_FlushTree marks
        // only the frames that exist when it runs.
        frame->state_flags |= parent->state_flags & FRAME_STOPPED;
    }
    frame->window = window;
    frame->depth = parent ? parent->depth + 1 : 1;
    std::memcpy(frame->settings, window->settings, sizeof frame->settings);
    if (window->display && window->display->attach)
        window->display->attach(window->display, view_context, frame);
    // The value -1 stands for no load, the same value Frame_EndLoad and Frame_UnloadDocument put
    // back.
    frame->document_load_state = frame->current_load_state = -1;
    frame->permission_mask = frame_class->permission_default;
    frame->mode = frame->requested_mode = window->mode;
    frame->sheet_policy = FRAME_SHEET_POLICY_DEFAULT;
    PageView_Attach(&frame->page_view, frame, frame_class->page_modules);
    std::memset(&frame->documents, 0, sizeof frame->documents);
    frame->documents.owner = frame_class->holder_defaults;
    frame->documents.frame = frame;
    frame->documents.view = &frame->page_view;
    Viewport_Init(&frame->viewport, (const ViewportDefaults *)frame_class->viewport_defaults, frame);
    return frame;
}

// Asks whether one more frame would still be within the three limits. With a nesting limit of 5, a
// frame at depth 4 may get a child (4 + 1 <= 5) and one at depth 5 may not. Nothing is reserved,
// so the answer holds only until the next frame is made.
int Frame_CanAddChild(const DocumentFrame *frame)
{
    const BrowserWindow *window = frame->window;
    if (frame->frame_class->frame_count + 1 > frame->frame_class->frame_limit)
        return 0;
    if (window->frame_count + 1 > window->frame_limit)
        return 0;
    return frame->depth + 1 <= window->nesting_limit;
}

// Appending at the end keeps siblings in creation order, the order in which walks visit them and
// restore_focus counts child_index.
static void append_child(DocumentFrame *parent, DocumentFrame *child)
{
    DocumentFrame **link = &parent->first_child;
    while (*link)
        link = &(*link)->next_sibling;
    *link = child;
    child->next_sibling = nullptr;
}

// Returns 0 with the new frame in *child, or a failure code with *child null. The limit and view
// failures post an error request themselves and give -1; a failed Frame_Create gives ST_NO_MEMORY
// and posts nothing.
int Frame_CreateChild(DocumentFrame *parent, int for_inline_frame, DocumentFrame **child)
{
    BrowserWindow *window = parent->window;
    EngineContext *ctx = window->context;
    *child = nullptr;
    if (!Frame_CanAddChild(parent)) {
        Request_PostError(ctx, 2, ENGINE_ERROR_WINDOW_LIMIT, window, parent, nullptr, 1);
        return -1;
    }
    WindowDisplay *display = window->display;
    void *native = nullptr;
    // An inline frame passes no place for a native widget, so native stays null, the frame gets no
    // FRAME_NATIVE_VIEW and keeps the parent's frame_view_widget that Frame_Create copied.
    void *view = display->create_child_view(display, window->host_context, parent->frame_view_widget,
                                            parent->view_context, for_inline_frame ? nullptr : &native);
    if (!view) {
        Request_PostError(ctx, 0, ENGINE_ERROR_PAGE_ALLOC, nullptr, nullptr, nullptr, 1);
        return -1;
    }
    DocumentFrame *frame = Frame_Create(parent->frame_class, window, parent, view);
    if (!frame) {
        // No frame owns the view yet, so it has to be released here; later Frame_ReleaseLinks does
        // it.
        display->release_child_view(display, native, view);
        return ST_NO_MEMORY;
    }
    frame->state_flags |= FRAME_NOT_SHOWN;
    if (native) {
        frame->state_flags |= FRAME_NATIVE_VIEW;
        frame->pending_flags |= FRAME_NATIVE_VIEW;
        frame->frame_view_widget = native;
    }
    append_child(parent, frame);
    *child = frame;
    return 0;
}

enum : uint32_t { ELEMENT_RECORD_INLINE = 2 };

// Finds a child to reuse for a frame element instead of making a new one. Candidates are dormant
// and have no element record, the state an UNLOAD_REDISPLAY leaves behind. The first usable child
// in list order wins, so a convertible frame of the other kind is taken before a matching one
// further on. Null means none can be reused.
DocumentFrame *Frame_FindChild(DocumentFrame *parent, const uint32_t *element_record)
{
    int want_inline = (*element_record & ELEMENT_RECORD_INLINE) != 0;
    WindowDisplay *display = display_of(parent);
    for (DocumentFrame *c = parent->first_child; c; c = c->next_sibling) {
        if (!(c->state_flags & FRAME_DORMANT) || c->frame_element_record)
            continue;
        int is_inline = (c->state_flags & FRAME_INLINE) != 0;
        if (is_inline == want_inline)
            return c;
        // A frame of the other kind is taken when the display converts its view.
        if ((want_inline && !(c->state_flags & FRAME_NATIVE_VIEW)) || !display->convert_view ||
            !display->convert_view(display, parent->frame_view_widget, parent->view_context,
                                   c->frame_view_widget, c->view_context, want_inline))
            continue;
        if (want_inline) {
            // The kind is recorded in both flag words. FRAME_NATIVE_VIEW stays set on a converted
            // frame, which is why Frame_ReleaseLinks tests FRAME_INLINE first.
            c->state_flags |= FRAME_INLINE;
            c->pending_flags |= FRAME_INLINE;
        } else {
            c->state_flags &= ~FRAME_INLINE;
            c->pending_flags &= ~FRAME_INLINE;
        }
        return c;
    }
    return nullptr;
}

// Clears the window's pointers to the frame, releases its view and records, and ends with its
// storage, so the pointer is dead on return. It does not touch the parent's child list: the frame
// must have been unlinked before.
void Frame_ReleaseLinks(DocumentFrame *frame)
{
    BrowserWindow *window = frame->window;
    FrameClass *frame_class = frame->frame_class;
    for (DocumentFrame *&f : window->page_event_frames)
        if (f == frame)
            f = nullptr;
    if (window->focus_frame == frame)
        window->focus_frame = nullptr;
    if (window->selection_frame == frame)
        window->selection_frame = nullptr;
    if (window->active_frame == frame)
        window->active_frame = nullptr;
    if (window->active_frame_restore == frame)
        window->active_frame_restore = nullptr;
    WindowDisplay *display = window->display;
    // The top frame's view is not released here. The comparison needs window->top_frame as it was,
    // so that pointer is cleared only afterwards.
    if (frame != window->top_frame && display) {
        if (frame->state_flags & FRAME_INLINE)
            display->release_inline_view(display, frame->frame_view_widget, frame->view_context);
        else if (frame->state_flags & FRAME_NATIVE_VIEW)
            display->release_child_view(display, frame->frame_view_widget, frame->view_context);
        else
            display->release_child_view(display, nullptr, frame->view_context);
    }
    if (window->top_frame == frame)
        window->top_frame = nullptr;
    frame->child_index = 0;
    // The record tree is reached through frame->window, so both owners must go before the storage
    // does.
    free_owner(record_tree(frame), frame->document_records);
    free_owner(record_tree(frame), frame->pending_records);
    frame_class->frame_count--;
    window->frame_count--;
    give_back_storage(frame_class, frame);
}

// Bit 1 of how takes the frame out of its parent's list, bit 2 moves its children into that list
// at its place. With siblings A, F, B and children c1, c2 of F, how 3 gives A, c1, c2, B; how 2
// gives A, c1, c2, F, B; how 1 gives A, B and F keeps its children. The frame itself is not freed.
void Frame_Unlink(DocumentFrame *frame, int how)
{
    DocumentFrame *parent = frame->parent;
    // Following the address of the link, not the frame before it, lets the first child and later
    // ones be replaced by the same assignment.
    DocumentFrame **link = parent ? &parent->first_child : nullptr;
    while (link && *link && *link != frame)
        link = &(*link)->next_sibling;
    if (link && !*link) {   // not in its parent's list: unlinked as a root is
        link = nullptr;
        parent = nullptr;
    }
    DocumentFrame *first = frame->first_child;
    if ((how & 2) && first) {
        DocumentFrame *last = first;
        for (DocumentFrame *c = first; c; c = c->next_sibling) {
            c->parent = parent;
            // The children have moved up a level, so the depths of their whole subtrees change;
            // Frame_CanAddChild relies on them.
            Frame_UpdateDepths(c);
            last = c;
        }
        frame->first_child = nullptr;
        if (!link)   // a root has no list to put them in
            return;
        *link = first;
        if (how & 1) {
            last->next_sibling = frame->next_sibling;
            frame->parent = frame->next_sibling = nullptr;
        } else {
            last->next_sibling = frame;
        }
        return;
    }
    if ((how & 1) && link) {
        *link = frame->next_sibling;
        frame->parent = frame->next_sibling = nullptr;
    }
}

// The frame's own depth is set first and its descendants follow on the entering visit, so each
// parent's depth is right before a child reads it. The parent pointer must already be the new one.
void Frame_UpdateDepths(DocumentFrame *frame)
{
    frame->depth = frame->parent ? frame->parent->depth + 1 : 1;
    Frame_ForEach(frame, 0, [frame](DocumentFrame *f, int entering) {
        if (entering && f != frame)
            f->depth = f->parent->depth + 1;
    });
}

// Returns f itself or the first later sibling that is not dormant, and null at the end of the
// list. Without skip_hidden it returns f unchanged.
static DocumentFrame *visible_from(DocumentFrame *f, int skip_hidden)
{
    while (f && skip_hidden && (f->state_flags & FRAME_DORMANT))
        f = f->next_sibling;
    return f;
}

// Makes one step of a walk that visits a frame twice, on entering and on leaving. For a root R
// with children A and B the steps are R in, A in, A out, B in, B out, R out, and the results 0, 1,
// 0, 0, 0, -1 tell the change of level. The caller sets walk->current to the root beforehand and
// must stop at the root's leaving step, as the next one would go on to its sibling or parent.
int Frame_Walk(FrameWalk *walk, DocumentFrame **frame, int *entering, int skip_hidden)
{
    int change = 0;
    if (!walk->started) {
        walk->started = 1;
        walk->entering = 1;
    } else if (walk->entering) {
        DocumentFrame *child = visible_from(walk->current->first_child, skip_hidden);
        if (child) {
            walk->current = child;
            change = 1;
        } else {
            // A frame without a child to visit is left in the next step: current stays and only
            // the direction changes.
            walk->entering = 0;
        }
    } else {
        DocumentFrame *next = visible_from(walk->current->next_sibling, skip_hidden);
        if (next) {
            walk->current = next;
            walk->entering = 1;
        } else {
            walk->current = walk->current->parent;
            change = -1;
        }
    }
    *frame = walk->current;
    *entering = walk->entering;
    return change;
}

// A frame counts as its own descendant, which lets may_navigate accept a frame that targets
// itself. A null on either side gives 0.
int Frame_IsDescendantOf(const DocumentFrame *frame, const DocumentFrame *ancestor)
{
    if (!frame || !ancestor)
        return 0;
    for (; frame; frame = frame->parent)
        if (frame == ancestor)
            return 1;
    return 0;
}

// ---------------------------------------------------------------- targets

static Atom document_url(const DocumentFrame *frame)
{
    const LoadHandle *load = frame->document_load ? frame->document_load : frame->current_load;
    return load && load->job ? load->job->url : nullptr;
}

// Two frames without a known address are not of the same origin: a null on either side gives 0.
// Scheme, host and port are compared, not the path.
static int same_origin(EngineContext *ctx, Atom a, Atom b)
{
    if (!a || !b)
        return 0;
    Heap_Lock(b);
    int equal = Url_Compare(&ctx->schemes, a, Atom_Text(b), Atom_Length(b),
                            URL_CMP_SCHEME | URL_CMP_HOST | URL_CMP_PORT);
    Heap_Unlock(b);
    return equal;
}

// A frame may navigate a named frame when it opened it, is an ancestor of
// it, or shows a document of the same origin. A requester of none is the
// user interface itself.
static int may_navigate(const DocumentFrame *requester, const DocumentFrame *target)
{
    if (!requester || Frame_IsDescendantOf(target, requester))
        return 1;
    const DocumentFrame *top = target->window->top_frame;
    if (target->opener == requester || (target == top && top->opener == requester))
        return 1;
    return same_origin(requester->window->context, document_url(requester), document_url(target));
}

// The first frame of the subtree (dormant frames skipped) other than
// `except` with the name, that the requester may navigate.
static DocumentFrame *find_named(DocumentFrame *root, const DocumentFrame *except, Atom name,
                                 const DocumentFrame *requester)
{
    // Names are compared as atoms, not as text. A frame with the right name that the requester may
    // not navigate is passed over, and the search goes on to a later one of that name.
    return Frame_FindInTree(root, 1, [&](DocumentFrame *f) {
        return f != except && f->name == name && may_navigate(requester, f);
    });
}

// Compares bytes exactly, so "_TOP" is not the reserved "_top" and is looked up like an ordinary
// frame name.
static bool name_is(Atom name, const char *text)
{
    return Atom_Length(name) == (int32_t)std::strlen(text) &&
           std::memcmp(Atom_Text(name), text, std::strlen(text)) == 0;
}

// Turns a link's target into a frame. Null means that no existing frame answers, either for
// "_blank" or for a name not found. Reserved words are tested before names, so a frame named
// "_self" cannot be reached by its name. The navigation rule applies to the frame as passed in,
// not to the base found for it.
DocumentFrame *Frame_ResolveTarget(BrowserWindow *window, DocumentFrame *frame, Atom target)
{
    DocumentFrame *base = frame;
    // Internal and container frames do not stand for a page of their own, so the nearest ancestor
    // that is neither becomes the base for an empty target and "_self".
    while (base && (base->state_flags & (FRAME_INTERNAL | FRAME_CONTAINER)))
        base = base->parent;
    if (!base)
        base = frame;
    if (!target || Atom_Length(target) == 0)
        return base;
    DocumentFrame *parent_target = base ? base->parent : nullptr;
    while (parent_target && !(parent_target->state_flags & FRAME_FRAMESET))
        parent_target = parent_target->parent;
    if (!parent_target)
        parent_target = window->top_frame;
    if (name_is(target, "_self"))
        return base;
    if (name_is(target, "_top"))
        return window->top_frame;
    if (name_is(target, "_parent"))
        return parent_target;
    if (name_is(target, "_blank"))
        return nullptr;
    if (parent_target) {
        // Frames under the same frameset are searched first, so a name used in several places
        // resolves to the nearby one.
        DocumentFrame *found = find_named(parent_target, parent_target, target, frame);
        if (found)
            return found;
    }
    BrowserWindow *w = window;
    // Starts with this window and follows the ring once around. A null ring_next also ends it, for
    // a window that is in no ring.
    do {
        if (w->top_frame) {
            DocumentFrame *found = find_named(w->top_frame, nullptr, target, frame);
            if (found)
                return found;
        }
        w = w->ring_next;
    } while (w && w != window);
    return nullptr;
}

// ---------------------------------------------------------------- title

void Frame_SetTitle(DocumentFrame *frame, const char *title, uint32_t)
{
    if (frame->state_flags & FRAME_INTERNAL)
        return;
    // The copy is made before the old title is freed, so a failed allocation leaves the old title
    // in place. A null title is sent to the display as an empty text, while frame->title stays
    // null.
    HandleString copy = HStr_Create(title ? title : "", title ? (int32_t)std::strlen(title) : 0);
    if (!copy)
        return;
    if (frame->title)
        Heap_FreeHandleAndBlock(frame->title);
    frame->title = nullptr;
    DisplayRecord *display = frame->window->display_record;
    if (display && display->set_title && frame->view_context) {
        display->set_title(frame->view_context, (const char *)Heap_Lock(copy), HStr_Length(copy));
        Heap_Unlock(copy);
    }
    if (title)
        frame->title = copy;
    else
        Heap_FreeHandleAndBlock(copy);
}

// ---------------------------------------------------------------- settings

// Adjusts a frame's copied settings for its kind, its mode and its
// document's type.
static void adjust_settings(DocumentFrame *frame)
{
    int32_t *w = frame->settings;
    if ((frame->window->state_flags & WINDOW_INLINE_OPTION) && (frame->state_flags & FRAME_INLINE) &&
        !(frame->state_flags & FRAME_NATIVE_VIEW))
        w[WS_OPTIONS_A] |= 0x20;
    if (frame->state_flags & FRAME_INTERNAL) {
        w[WS_OPTIONS_B] = (w[WS_OPTIONS_B] & ~0x10000) | 0x1b80;
        w[WS_OPTIONS_A] |= 0x3820;
    }
    LoadHandle *document = frame->document_load;
    int32_t type = document ? LoadHandle_GetContentType(document) : -1;
    bool html = MediaTypes_HasClass(&frame->window->context->media_types, type, MEDIA_CLASS_HTML) != 0;
    // Mode 1 sets 0x1fdf, which is mode 3's 0x1fc0 plus the five lowest bits. Mode 2 sets the full
    // mask for HTML documents only and clears 0x8000 for any type.
    if (frame->mode == 1)
        w[WS_OPTIONS_B] |= 0x1fdf;
    else if (frame->mode == 2) {
        w[WS_OPTIONS_B] &= ~0x8000;
        if (html)
            w[WS_OPTIONS_B] |= 0x1fdf;
    } else if (frame->mode == 3)
        w[WS_OPTIONS_B] |= 0x1fc0;
    if (!html && type != CONTENT_TYPE_PAGE_MAKER)
        w[WS_WORD_9] = w[WS_WORD_10] = w[WS_DISPLAY_FLAGS] = w[WS_WORD_20] = 0;
}

// Rebuilds the settings from the window's and returns a bit for each option that has just become
// set. If option word B goes from 0 to 0x1fdf and word A does not change, bits 1, 4 and 8 are
// returned, that is 13; with 0x1fc0 bit 1 is missing and the result is 12.
uint32_t Frame_ApplySettings(DocumentFrame *frame)
{
    FrameClass *frame_class = frame->frame_class;
    // The old words must be read before the copy overwrites them, as the result is the difference
    // between old and new.
    int32_t a = frame->settings[WS_OPTIONS_A], b = frame->settings[WS_OPTIONS_B];
    std::memcpy(frame->settings, frame->window->settings, sizeof frame->settings);
    if (frame_class->settings_hook)
        frame_class->settings_hook(frame);
    if (frame->document_extension && frame->document_extension->settings)
        frame->document_extension->settings(frame);
    adjust_settings(frame);
    // The first pair of hooks sees the window's values and can be overruled by adjust_settings;
    // this second pair has the last word.
    if (frame_class->after_settings_hook)
        frame_class->after_settings_hook(frame);
    if (frame->document_extension && frame->document_extension->after_settings)
        frame->document_extension->after_settings(frame);
    int32_t na = frame->settings[WS_OPTIONS_A], nb = frame->settings[WS_OPTIONS_B];
    // Option word B's low bits are the frame's image options: which page
    // images are not loaded, and whether animations play.
    frame->image_options = (uint32_t)nb & (IMAGE_OPTION_NO_ELEMENT_IMAGES | IMAGE_OPTION_NO_BACKGROUNDS |
                                           IMAGE_OPTION_NO_STYLE_IMAGES | IMAGE_OPTION_NO_ANIMATION);
    uint32_t cancel = 0;
    if (!(b & 1) && (nb & 1))
        cancel |= 1;
    // Both bits of 0x180 are needed for this state, so going from 0x80 to 0x180 reports it and
    // going from 0 to 0x80 does not.
    if ((b & 0x180) != 0x180 && (nb & 0x180) == 0x180)
        cancel |= 4;
    if (!(b & 0x800) && (nb & 0x800))
        cancel |= 8;
    if (!(a & 0x10) && (na & 0x10))
        cancel |= 2;
    return cancel;
}

// Acts only while bit 0x100 of the display flags is set. Clearing the low byte leaves that bit
// alone, so a second call does the same again.
void Frame_ResetDisplayOptions(DocumentFrame *frame)
{
    int32_t *w = frame->settings;
    if (!(w[WS_DISPLAY_FLAGS] & 0x100))
        return;
    w[WS_OPTIONS_A] &= ~4;
    static const int kCleared[] = {WS_WORD_8, WS_WORD_9, WS_WORD_10, WS_WORD_20, WS_WORD_21, WS_WORD_25};
    for (int word : kCleared)
        w[word] = 0;
    w[WS_DISPLAY_FLAGS] &= ~0xff;
    w[WS_OPTIONS_B] &= ~6;
    w[WS_WORD_26] = 0x7fffffff;
}

void Frame_PrepareLoadFlags(DocumentFrame *frame, LoadRequest *)
{
    int32_t *a = &frame->settings[WS_OPTIONS_A];
    *a = (*a & ~0x600) | (frame->window->settings[WS_OPTIONS_A] & 0x600);
    if (frame->frame_class->settings_hook)
        frame->frame_class->settings_hook(frame);
    if (frame->document_extension && frame->document_extension->settings)
        frame->document_extension->settings(frame);
}

void Frame_PrepareLoad(DocumentFrame *frame, LoadRequest *request)
{
    Frame_PrepareLoadFlags(frame, request);
    request->flags |= frame->window->request_flags;
    // The hook replaces the rest of the function, so it has to settle the cookie and referer flags
    // itself.
    if (frame->frame_class->prepare_load_hook) {
        frame->frame_class->prepare_load_hook(frame, request);
        return;
    }
    int32_t a = frame->settings[WS_OPTIONS_A];
    if (frame->window->state_flags & WINDOW_LOAD_FLAG_MARK)
        request->flags |= 0x10000000u;
    // The setting permits and the request flag forbids, hence the inversion. With 0x200 set and
    // 0x400 clear, REQUEST_NO_COOKIE is cleared and REQUEST_NO_REFERER is set.
    request->flags = (a & 0x200) ? request->flags & ~REQUEST_NO_COOKIE : request->flags | REQUEST_NO_COOKIE;
    request->flags = (a & 0x400) ? request->flags & ~REQUEST_NO_REFERER : request->flags | REQUEST_NO_REFERER;
}

// ---------------------------------------------------------------- ending loads

static int counted_load(const LoadHandle *handle) { return !(handle->flags & LOAD_FLAG_FROM_MEMORY); }

// The frame whose page view posts the load event once a child frame's load
// ended: the frameset frame of an inline frame's element is its parent;
// else the nearest ancestor that holds a frameset.
static DocumentFrame *frameset_frame_of(DocumentFrame *frame)
{
    if (frame->state_flags & FRAME_INLINE)
        return frame->parent;
    for (DocumentFrame *p = frame->parent; p; p = p->parent)
        if (p->state_flags & FRAME_FRAMESET)
            return p;
    return nullptr;
}

// Ends the load in progress and leaves the shown document alone. Without such a load it does
// nothing, so a second call is harmless. The report and the count come first because both still
// need the handle.
void Frame_EndLoad(DocumentFrame *frame, int reason)
{
    LoadHandle *handle = frame->current_load;
    if (!handle)
        return;
    Frame_ReportLoadState(frame, 1, 1);
    if (counted_load(handle))
        BrowserWindow_CountLoad(frame->window, -1, frame, handle, LOAD_COUNT_RESENT);
    // Reason 6 skips the stop only; the frame's reference is released in either case.
    if (reason != 6)
        LoadHandle_Stop(handle);
    LoadHandle_Release(handle);
    frame->current_load = nullptr;
    frame->current_load_state = -1;
    std::memset(&frame->current_origin, 0, sizeof frame->current_origin);
    frame->pending_extension = nullptr;
    if (frame->history_entry)
        History_ForgetEntry(&frame->window->history, (int32_t)(intptr_t)frame->history_entry);
    frame->history_entry = nullptr;
    // Empties the pending owner but keeps its node for the next load of this frame.
    HeapRecord_FreeAll(record_tree(frame), frame->pending_records);
    // A load that gives way to another one is not the end of the child's loading, so the frameset
    // frame hears nothing of it.
    if (reason == END_LOAD_REPLACED || !frame->parent || !frame->frame_element)
        return;
    DocumentFrame *frameset = frameset_frame_of(frame);
    if (!frameset)
        return;
    if (frame->frame_element_record)
        frame->frame_element_record[0] |= 64;
    if (frameset->page_view.flags & VIEW_ACTIVE) {
        FramePageEvent event = {};
        event.type = PAGE_EVENT_LOAD;
        event.committing = frame;
        PageView_PostEvent(&frameset->page_view, &event);
    }
}

// Stops the document's load but keeps the handle in document_load, since the document stays shown;
// Frame_UnloadDocument releases it. The flag FRAME_LOAD_END_COUNTED keeps the window's count from
// being lowered twice for one document.
void Frame_EndDocumentLoad(DocumentFrame *frame)
{
    LoadHandle *handle = frame->document_load;
    if (!handle)
        return;
    if (!(frame->state_flags & FRAME_LOAD_END_COUNTED)) {
        frame->state_flags |= FRAME_LOAD_END_COUNTED;
        if (counted_load(handle))
            BrowserWindow_CountLoad(frame->window, -1, frame, handle, LOAD_COUNT_RESENT);
    }
    Frame_ReportLoadState(frame, 0, 1);
    LoadHandle_Stop(handle);
}

// An installed hook replaces Frame_EndLoad altogether and has to do its work or call it.
static void end_current_load(DocumentFrame *frame, int reason)
{
    if (frame->frame_class->end_load_hook)
        frame->frame_class->end_load_hook(frame, reason, 0);
    else
        Frame_EndLoad(frame, reason);
}

// ---------------------------------------------------------------- stopping

void Frame_Stop(DocumentFrame *frame, uint32_t flags, int keep_load_end)
{
    frame->state_flags |= flags;
    if (flags & FRAME_STOP_LOADING)
        end_current_load(frame, 2);
    if (frame->document_load) {
        PageView *view = &frame->page_view;
        if (flags & FRAME_STOP_SCRIPTS) {
            PageView_StopDocuments(view);
            if (!keep_load_end)
                Frame_ProcessLoadEnd(frame);
        }
        if (flags & FRAME_STOP_LOADING)
            Frame_EndDocumentLoad(frame);
        if ((view->flags & VIEW_ACTIVE) && (flags & FRAME_STOP_KEEP_VIEW))
            view->flags |= VIEW_SUSPENDED;
    }
    // Drops a mode change that was requested but not carried out.
    frame->switch_state = 0;
    frame->requested_mode = frame->mode;
}

void Frame_StopTree(DocumentFrame *root, uint32_t flags)
{
    // Acts on the leaving visit, so children are stopped before their parent. Dormant frames are
    // skipped.
    Frame_ForEach(root, 1, [flags](DocumentFrame *f, int entering) {
        if (!entering)
            Frame_Stop(f, flags, 0);
    });
}

static void notify(EngineContext *ctx, int32_t kind, void *object, intptr_t extra)
{
    RequestFilter filter = {kind, object, extra, 0};
    Request_Notify(&ctx->requests, &filter);
}

// Marks on the entering visit, so a parent is already stopped when the notice for its child goes
// out.
void Frame_FlushTree(DocumentFrame *root, int mark_stopped)
{
    Frame_ForEach(root, 1, [mark_stopped](DocumentFrame *f, int entering) {
        if (entering && mark_stopped) {
            f->state_flags |= FRAME_STOPPED;
            notify(f->window->context, FILTER_FRAME_STOPPED, f, 0);
        }
    });
}

// ---------------------------------------------------------------- unloading

static void clear_openers(DocumentFrame *opener)
{
    BrowserWindow *first = opener->window->window_class->ring;
    BrowserWindow *w = first;
    do {
        if (!w || !w->top_frame)
            break;
        Frame_ForEach(w->top_frame, 0, [opener](DocumentFrame *f, int entering) {
            if (entering && f->opener == opener)
                f->opener = nullptr;
        });
        w = w->ring_next;
    } while (w != first);
}

// Sets the field to null after dropping the reference, so releasing it again does nothing.
static void release_atom(Atom *atom)
{
    if (*atom)
        Atom_AddRef(*atom, -1);
    *atom = nullptr;
}

// The page module keeps records that name the frame (script objects of its
// window and document): its document goes, and with UNLOAD_FREE the frame
// itself. Told whether or not the module is enabled now, since its records
// were made while it was.
static void notify_page_module(DocumentFrame *frame, int frame_gone)
{
    PageModuleRegistry *registry = &frame->window->context->page_modules;
    PageModule *module = registry->module;
    if (module && module->load_notice)
        module->load_notice(module, frame, frame_gone, registry->module_enabled);
}

// UNLOAD_REDISPLAY turns the frame into a dormant one that keeps its document load and records.
// The other modes release the document, and UNLOAD_FREE also ends the load in progress and drops
// the name, in preparation for Frame_ReleaseLinks. The record itself is not freed in any mode.
void Frame_UnloadDocument(DocumentFrame *frame, int mode)
{
    if (mode == UNLOAD_REDISPLAY && (frame->state_flags & FRAME_DORMANT))
        return;
    FrameClass *frame_class = frame->frame_class;
    BrowserWindow *window = frame->window;
    // A page left before its load end was processed: the visit, the load
    // event and the end of its counted page making happen now.
    if (frame->state_flags & FRAME_VIEW_PREPARED)
        Frame_ProcessLoadEnd(frame);
    if (frame_class->unload_hook)
        frame_class->unload_hook(frame, mode);
    if (mode != UNLOAD_REDISPLAY)
        notify_page_module(frame, mode == UNLOAD_FREE);
    if (mode == UNLOAD_FREE)
        clear_openers(frame);
    frame->state_flags &= ~FRAME_OUTSIDE_8000;
    if (mode == UNLOAD_REDISPLAY) {
        frame->state_flags |= FRAME_STEPS_FINISHED;
    } else {
        frame->permission_mask = frame_class->permission_default;
        release_atom(&frame->origin_atoms[1]);
    }
    release_atom(&frame->origin_atoms[0]);
    Viewport_Reset(&frame->viewport);
    PageView_Close(&frame->page_view, mode == UNLOAD_REDISPLAY);
    frame->state_flags &= ~FRAME_VIEW_PREPARED;
    if (mode != UNLOAD_REDISPLAY && frame->document_load) {
        Frame_EndDocumentLoad(frame);
        LoadHandle_Release(frame->document_load);
        frame->document_load = nullptr;
        frame->document_load_state = -1;
        std::memset(&frame->document_origin, 0, sizeof frame->document_origin);
    }
    IdTree *tree = record_tree(frame);
    // Must come before the document's owner is emptied by the next statement, so that records the
    // incoming load is flagged to keep are not freed with the old document.
    if (mode == UNLOAD_REPLACE && frame->current_load &&
        (frame->current_load->flags & LOAD_FLAGS_KEEP_RECORDS))
        HeapRecord_MoveAllIn(tree, frame->document_records, frame->pending_records, 0);
    if (mode != UNLOAD_REDISPLAY)
        HeapRecord_FreeAll(tree, frame->document_records);
    if (mode == UNLOAD_FREE)
        end_current_load(frame, 0);
    if (frame->state_flags & FRAME_NATIVE_FRAMESET) {
        DisplayRecord *display = frame->view_context ? window->display_record : nullptr;
        if (display && display->clear_frameset)
            display->clear_frameset(window->host_context, frame->frame_view_widget, frame->view_context);
        frame->state_flags &= ~FRAME_NATIVE_FRAMESET;
        // The children's flag describes their place in the native frameset just cleared, so it
        // ends with it.
        for (DocumentFrame *c = frame->first_child; c; c = c->next_sibling)
            c->state_flags &= ~FRAME_IN_NATIVE_FRAMESET;
    }
    if (mode == UNLOAD_REDISPLAY) {
        // Dormant and without an element record is the pair Frame_FindChild looks for, which is
        // how the frame gets reused for a new element.
        frame->frame_element = nullptr;
        frame->frame_element_record = nullptr;
        frame->state_flags = (frame->state_flags & ~FRAME_FRAMESET) | FRAME_DORMANT;
    }
    notify(window->context, FILTER_FRAME_UNLOADED, frame, mode);
    frame->focus_element = frame->previous_focus_element = nullptr;
    if (mode == UNLOAD_REDISPLAY) {
        // Goes through Frame_SetTitle so that the display's title is emptied as well; the other
        // modes only free the stored one. The return below leaves mode and switch_state as they
        // are.
        Frame_SetTitle(frame, nullptr, 0);
        std::memcpy(frame->settings, window->settings, sizeof frame->settings);
        return;
    }
    if (frame->title)
        Heap_FreeHandleAndBlock(frame->title);
    frame->title = nullptr;
    release_atom(&frame->preferred_title);
    if (mode == UNLOAD_REPLACE || mode == UNLOAD_RELOAD)
        std::memcpy(frame->settings, window->settings, sizeof frame->settings);
    if (mode == UNLOAD_FREE) {
        release_atom(&frame->name);
        release_atom(&frame->source_url);
        release_atom(&frame->forced_title);
    }
    frame->switch_state = 0;
    frame->mode = frame->requested_mode = window->mode;
}

// A frame below the root that a re-display keeps as a dormant child.
static bool kept_on_redisplay(const DocumentFrame *f)
{
    return !(f->state_flags & FRAME_CONTAINER) && f->frame_element_record;
}

// Runs for frames below the root on the leaving visit. Frames with an element record become
// dormant in the re-display modes; the rest are unloaded for good, but their storage stays until
// free_below.
static void unload_on_the_way_up(DocumentFrame *f, int mode)
{
    BrowserWindow *window = f->window;
    if (mode >= UNLOAD_REDISPLAY && kept_on_redisplay(f)) {
        // Without this free_below would take the frame for one never shown and free it.
        f->state_flags &= ~FRAME_NOT_SHOWN;
        Frame_UnloadDocument(f, UNLOAD_REDISPLAY);
        for (DocumentFrame *&p : window->page_event_frames)
            if (p == f)
                p = nullptr;
        if (window->focus_frame == f)
            window->focus_frame = nullptr;
        if (window->selection_frame == f)
            window->selection_frame = nullptr;
        if (mode == UNLOAD_RELOAD) {
            f->switch_state = 0;
            f->mode = f->requested_mode = window->mode;
        }
        return;
    }
    Frame_UnloadDocument(f, UNLOAD_FREE);
}

// Frees the frames below root that the mode does not keep.
static void free_below(DocumentFrame *root, int mode)
{
    DocumentFrame *c = root->first_child;
    while (c) {
        DocumentFrame *next = c->next_sibling;
        if (mode <= UNLOAD_REPLACE || (c->state_flags & (FRAME_CONTAINER | FRAME_NOT_SHOWN))) {
            free_below(c, mode);
            Frame_Unlink(c, 3);
            Frame_ReleaseLinks(c);
        } else {
            free_below(c, mode);
        }
        c = next;
    }
}

// Gives the focus back to root when the unload cleared it, unless another active frame outside
// root's ancestors holds the window. The selection falls back on root separately.
static void restore_focus(DocumentFrame *root)
{
    BrowserWindow *window = root->window;
    if (!window->focus_frame &&
        (!window->active_frame || Frame_IsDescendantOf(root, window->active_frame))) {
        window->focus_frame = root;
        DocumentFrame *child = root;
        // Records in each frameset or container above root which child leads to it, so the path
        // can be followed downwards. If root is its parent's third child, the parent's child_index
        // becomes 2.
        for (DocumentFrame *p = root->parent;
             p && child != window->top_frame && (p->state_flags & (FRAME_FRAMESET | FRAME_CONTAINER));
             child = p, p = p->parent) {
            int32_t index = 0;
            for (DocumentFrame *c = p->first_child; c && c != child; c = c->next_sibling)
                index++;
            p->child_index = index;
        }
    }
    if (!window->selection_frame)
        window->selection_frame = root;
}

// The positions a later restore of the frame needs (frames without a view have none).
static void save_positions(DocumentFrame *f, int mode)
{
    // Must run before Frame_UnloadDocument, which resets the viewport and clears
    // FRAME_VIEW_PREPARED.
    if (f->state_flags & FRAME_VIEW_PREPARED)
        Viewport_SaveForUnload(&f->viewport, mode);
}

// Unloads first and frees afterwards, because freeing a frame inside Frame_ForEach would cut the
// links the walk still follows. After UNLOAD_FREE root is no longer valid; in the other modes it
// stays, ready for the next document.
void Frame_UnloadTree(DocumentFrame *root, int mode)
{
    BrowserWindow *window = root->window;
    Frame_ForEach(root, 0, [&](DocumentFrame *f, int entering) {
        if (f == root)
            return;
        if (entering && mode >= UNLOAD_REDISPLAY && window->active_frame == f) {
            // A re-display keeps the active frame in active_frame_restore, from where it can be
            // made active again; Frame_ReleaseLinks clears that pointer if the frame is freed
            // after all.
            window->active_frame_restore = f;
            window->active_frame = nullptr;
        }
        if (!entering) {
            save_positions(f, mode);
            unload_on_the_way_up(f, mode);
        }
    });
    save_positions(root, mode);
    // The root of a reload gets a new document of its own, so it is unloaded as for a replacement,
    // while the frames below follow the reload rules.
    Frame_UnloadDocument(root, mode == UNLOAD_RELOAD ? UNLOAD_REPLACE : mode);
    // UNLOAD_REDISPLAY has just marked root dormant like a kept child, but root itself goes on
    // being used and must not be skipped by walks.
    root->state_flags &= ~FRAME_DORMANT;
    free_below(root, mode);
    if (mode == UNLOAD_FREE) {
        if (root->parent)
            Frame_Unlink(root, 1);
        Frame_ReleaseLinks(root);
        return;
    }
    // The children that were kept move up into the parent's list ahead of root, which itself stays
    // linked.
    if (mode >= UNLOAD_REDISPLAY && (root->state_flags & (FRAME_CONTAINER | FRAME_NOT_SHOWN)))
        Frame_Unlink(root, 2);
    restore_focus(root);
}

// Takes a reference of its own to the new name before dropping the old one. A null name removes
// the name, and the frame can then no longer be found as a named target.
void Frame_SetName(DocumentFrame *frame, Atom name)
{
    if (!frame || frame->name == name)
        return;
    if (name)
        Atom_AddRef(name, 1);
    release_atom(&frame->name);
    frame->name = name;
}
