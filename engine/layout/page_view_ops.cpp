// page_view_ops.cpp: setting a page view up for a document and taking it down.
//
// The view's records are nodes of its own node heap. Each list is an empty
// head node whose children are the records, so freeing a head frees its
// records. Set-up makes the heads, the empty control group, the style
// parser and store, the built-in images, the blink timer and the default
// font; unload releases what the records hold (atoms, strings, loads) and
// then frees the heads, or the whole heap in mode 0. A view unloaded in
// mode 1 is kept: its heap and resource list (loads still running) stay,
// and a later set-up with reuse 1 takes them.
//
// Invariant: while the view has a heap, every resource on its list holds
// its load until PageView_ReleaseResources lets it go; the heap is never
// destroyed with a resource still on it unreleased, so every load counted
// in the window is uncounted and every LoadHandle released.
#include "engine/base/check.h"
#include "engine/layout/page_view_ops.h"

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/form_hooks.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_fonts.h"
#include "engine/layout/page_stand_ins.h"
#include "engine/style/css_context.h"
#include "engine/style/style_list.h"

struct PageViewStyle {
    CssOwner owner;
    CssParser parser;
    StyleStore store;
    int32_t parser_ready;        // 1 once CssParser_Init succeeded
    int32_t store_ready;
};

CssOwner *PageView_StyleOwner(PageView *view) { return view->style ? &view->style->owner : nullptr; }
CssParser *PageView_StyleParser(PageView *view) { return view->style ? &view->style->parser : nullptr; }
StyleStore *PageView_StyleStore(PageView *view) { return view->style ? &view->style->store : nullptr; }

namespace {

// The list heads in field order, as members, for making and freeing them.
void *PageView::*const kHeads[] = {
    &PageView::values,         &PageView::fonts,           &PageView::resources,
    &PageView::focus_items,    &PageView::map_links,       &PageView::controls,
    &PageView::object_records, &PageView::child_frames,    &PageView::pending_inside,
    &PageView::pending_outside, &PageView::image_uses,     &PageView::page_events,
    &PageView::script_records, &PageView::timers,          &PageView::blink_records,
    &PageView::marquee_records,
};

void destroy_heap(PageView *view)
{
    if (view->heap.pages.handles) {
        PinnedPageTable_FreeAll(&view->heap.pages);
        Heap_Free(view->heap.pages.handles);
        Heap_Free(view->heap.pages.pointers);
    }
    std::memset(&view->heap, 0, sizeof view->heap);
    for (void *PageView::*head : kHeads)
        view->*head = nullptr;
    view->image_index_cache = nullptr;
    for (ViewResource *&image : view->builtin_images)
        image = nullptr;
}

// Frees every head except the resource list, with the records under them.
void free_heads(PageView *view)
{
    for (void *PageView::*head : kHeads) {
        if (head == &PageView::resources || !(view->*head))
            continue;
        NodeHeap_FreeSubtree(&view->heap, view->*head);
        view->*head = nullptr;
    }
    view->image_index_cache = nullptr;
}

// Calls fn(record) for each child of a list head, in order.
template <typename Record, typename Fn>
void each_record(PageView *view, void *head, Fn fn)
{
    for (void *n = PageList_First(view, head); n; n = PageList_Next(view, n))
        fn((Record *)n);
}

void release_control_groups(PageView *view)
{
    each_record<ControlGroupRecord>(view, view->controls, [view](ControlGroupRecord *group) {
        assert(LayoutFormHooks.release);
        LayoutFormHooks.release(view, group);
        for (Atom &atom : group->atoms)
            PageView_DropAtom(&atom);
        for (HeapHandle &string : group->strings)
            if (string) {
                Heap_FreeHandleAndBlock(string);
                string = nullptr;
            }
    });
}

// The queued events' jobs, names and script records (the nodes go with the heads).
void release_page_events(PageView *view)
{
    each_record<void>(view, view->page_events, [view](void *node) { PageEvent_Release(view, node); });
}

// Step 1.1 of unload: what the records of a not-kept view hold.
void release_contents(PageView *view)
{
    PageView_ReleaseValues(view);
    PageView_ReleaseFonts(view);
    each_record<ImageMapLink>(view, view->map_links, [](ImageMapLink *r) { PageView_DropAtom(&r->name); });
    release_control_groups(view);
    PageView_ReleaseElementRecords(view);
    PendingList_ReleaseUrls(view, view->pending_inside);
    PendingList_ReleaseUrls(view, view->pending_outside);
    release_page_events(view);
    FocusItems_Release(view);
}

// Step 1.2: the resources, the object data, the built-in images.
void release_resources(PageView *view, int mode)
{
    if (!view->resources)
        return;
    PageView_ReleaseResources(view, mode);
    for (void *n = PageList_First(view, view->resources); n;) {
        void *next = PageList_Next(view, n);
        ViewResource *r = (ViewResource *)n;
        if (r->current_kind == RESOURCE_OBJECT)
            LayoutStandIns.object_release(view, r, mode);
        n = next;
    }
    for (ViewResource *image : view->builtin_images)
        if (image) {
            (void)Image_ReleaseResource(view, image, image, 0);
            image->current_kind = RESOURCE_IMAGE;
        }
}

void free_style(PageView *view)
{
    PageViewStyle *style = view->style;
    if (!style)
        return;
    if (style->store_ready)
        StyleStore_Free(&style->store);
    if (style->parser_ready)
        CssParser_Free(&style->parser);
    Heap_Free(style);
    view->style = nullptr;
}

// Step 5 and 8: the parser with the default style, then the store.
int make_style(PageView *view)
{
    PageViewStyle *style = (PageViewStyle *)Heap_Alloc((int64_t)sizeof(PageViewStyle));
    if (!style)
        return 0;
    std::memset(style, 0, sizeof *style);
    view->style = style;
    style->owner.parser = &style->parser;
    // The page is shown on a screen: media rules for screen (or all)
    // apply, those for print, aural and the other media do not.
    style->owner.media_bits = CSS_MEDIA_SCREEN;
    style->owner.group_mask = Css_DisplayModeMask(CSS_MEDIA_SCREEN);
    style->owner.document_charset = -1;
    // The registry's host record is the engine context: its schemes and
    // the element names of the registered vocabularies.
    EngineContext *ctx = (EngineContext *)view->registry->host_record;
    if (ctx) {
        style->owner.schemes = &ctx->schemes;
        style->owner.namespaces = &ctx->registries.namespaces;
    }
    if (!CssParser_Init(&style->parser, view->registry->style_parser_settings, &style->owner))
        return 0;
    style->parser_ready = 1;
    if (!Css_BuildDefaultStyle(&style->parser))
        return 0;
    const StyleDefaults *defaults = (const StyleDefaults *)view->registry->style_settings;
    if (!StyleStore_Init(&style->store, &style->parser, defaults))
        return 0;
    style->store_ready = 1;
    return 1;
}

// Step 3: every head an empty node. 0 when one cannot be made.
int make_heads(PageView *view, int reuse)
{
    for (void *PageView::*head : kHeads) {
        if (head == &PageView::resources && reuse && view->resources)
            continue;
        view->*head = NodeHeap_NewNode(&view->heap, NODE_GRANULE);
        if (!(view->*head))
            return 0;
    }
    view->image_index_cache = nullptr;
    return 1;
}

// Appends a zeroed record of size bytes under a head; null out of memory.
void *append_record(PageView *view, void *head, int32_t size)
{
    void *n = NodeHeap_NewNode(&view->heap, size);
    if (n)
        NodeHeap_InsertBefore(&view->heap, head, nullptr, n);
    return n;
}

// Step 10: the default font for the style settings' family and size, in
// the internal charset of the engine's charset family. A view without a
// display or font list has none; 0 only when the display could not make it.
int init_default_font(PageView *view)
{
    PageDisplay pd;
    PageView_GetDisplay(view, &pd);
    if (!pd.display || !pd.display->font_list)
        return 1;
    const StyleDefaults *defaults = view->registry->style_settings
                                        ? (const StyleDefaults *)view->registry->style_settings
                                        : &StyleDefaults_BuiltIn;
    FontDescription d = {defaults->font_size, 0, 4, 0, 0, 3};
    EngineContext *ctx = (EngineContext *)view->registry->host_record;
    int32_t family = ctx ? ctx->charset_family : -1;
    CharsetId charset = family >= 0 && family < CHARSET_FAMILY_COUNT ? InternalCharsetTable[family] : -1;
    FontRecord *font = PageView_GetFont(view, defaults->font_family, &d, 0, charset);
    if (!font)
        return 0;
    view->default_font = font;
    view->default_font_handle = font->font;
    return 1;
}

int window_has_root_widget(const PageView *view)
{
    const DocumentFrame *frame = view->frame;
    return frame && frame->window && frame->window->root_view;
}

// Takes everything down after a failed set-up: the resources (kept ones
// too, so that their loads are stopped, uncounted and released), then the
// heap. The view is left unset.
void fail_init(PageView *view)
{
    if (view->heap.pages.handles) {
        free_style(view);
        if (view->fonts)
            PageView_ReleaseFonts(view);
        if (view->controls)
            release_control_groups(view);
        release_resources(view, VIEW_UNLOAD_ALL);
    }
    free_style(view);
    destroy_heap(view);
    view->default_font = nullptr;
    view->default_font_handle = nullptr;
    PageView_DropAtom(&view->refresh_url);
    view->refresh_start = view->refresh_delay = -1;
    view->flags = 0;
    view->layout_mode = 0;
}

}  // namespace

int PageView_Init(PageView *view, int reuse)
{
    if (!view->registry)
        return 0;
    if (!reuse || !view->heap.pages.handles) {
        reuse = 0;
        destroy_heap(view);
        if (!NodeHeap_Init(&view->heap, (int32_t)sizeof(NodeHeader)))
            return 0;
    }
    if (!make_heads(view, reuse) || !append_record(view, view->controls, sizeof(ControlGroupRecord)) ||
        !make_style(view) || (!reuse && !PageView_InitBuiltinImages(view))) {
        fail_init(view);
        return 0;
    }
    ViewTimer *blink = (ViewTimer *)append_record(view, view->timers, sizeof(ViewTimer));
    if (!blink) {
        fail_init(view);
        return 0;
    }
    if (!(reuse && (view->flags & VIEW_REFRESH_PENDING))) {
        view->refresh_start = view->refresh_delay = -1;
        PageView_DropAtom(&view->refresh_url);
    }
    if (!init_default_font(view)) {
        fail_init(view);
        return 0;
    }
    PageView_BeginFocusState(view);
    std::memset(&view->origin, 0, sizeof view->origin);
    view->flags = (view->flags & ~VIEW_KEPT) | VIEW_ACTIVE;
    view->style_flags = 0;
    if (!window_has_root_widget(view))
        view->flags |= VIEW_NO_ROOT_WIDGET;
    const DocumentFrame *frame = view->frame;
    view->layout_mode = frame && (frame->settings[WS_DISPLAY_FLAGS] & 0x200) ? 8 : 0;
    return 1;
}

void PageView_Unload(PageView *view, int mode)
{
    uint32_t old = view->flags;
    uint32_t flags = 0;
    if (old & (VIEW_ACTIVE | VIEW_KEPT)) {
        int kept = (old & VIEW_KEPT) != 0;
        if (!kept)
            release_contents(view);
        release_resources(view, mode);
        if (mode == VIEW_UNLOAD_ALL) {
            free_style(view);
            destroy_heap(view);
        } else if (!kept) {
            free_heads(view);
        }
        if (!kept) {
            free_style(view);
            std::memset(&view->focus_state, 0, sizeof view->focus_state);
            for (PageModuleSlot &slot : view->module_slots)
                if (slot.instance) {
                    if (slot.module && slot.module->instance_free)
                        slot.module->instance_free(&slot);
                    slot.instance = nullptr;
                }
            view->default_font = nullptr;
            view->default_font_handle = nullptr;
        }
        std::memset(&view->origin, 0, sizeof view->origin);
        flags = mode == VIEW_UNLOAD_KEEP ? (uint32_t)VIEW_KEPT : 0u;
    } else if (mode == VIEW_UNLOAD_ALL) {
        destroy_heap(view);   // a view left with its heap by mode 2
    }
    const DocumentFrame *parent = view->frame ? view->frame->parent : nullptr;
    if ((view->registry && (view->registry->flag_word & REGISTRY_REFRESH_OFF)) ||
        (parent && (parent->page_view.flags & VIEW_REFRESH_OFF)))
        flags |= VIEW_REFRESH_OFF;
    if (mode == VIEW_UNLOAD_KEEP && (old & VIEW_REFRESH_PENDING) && !(flags & VIEW_REFRESH_OFF))
        flags |= VIEW_REFRESH_PENDING;
    else
        PageView_DropAtom(&view->refresh_url);
    view->flags = flags;
    view->style_flags = 0;
    view->layout_mode = 0;
}
