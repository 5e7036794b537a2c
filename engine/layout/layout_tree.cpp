// layout_tree.cpp: setting up and releasing the box tree of a layout view.
//
// The tree record (LayoutTree) is one block of the handle heap that the
// view keeps for its lifetime; LayoutView_Init remakes its node heap for
// every new document, so a view that is set up again starts empty.
#include "engine/layout/box_tree.h"

#include <cstring>

#include "engine/core/page_modules.h"
#include "engine/layout/block_flow.h"
#include "engine/layout/child_extents.h"
#include "engine/layout/entry_extents.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/style_fonts.h"

namespace {

void release_heap(NodeHeap *heap)
{
    if (!heap->pages.handles)
        return;
    PinnedPageTable_FreeAll(&heap->pages);
    Heap_Free(heap->pages.handles);
    Heap_Free(heap->pages.pointers);
    std::memset(heap, 0, sizeof *heap);
}

// Drops the style list references that the element records hold.
void release_records(LayoutTree *tree)
{
    StyleStore *store = tree->style.style.store;
    if (!tree->root || !store)
        return;
    NodeWalkCursor cursor;
    if (!NodeHeap_StartCursor(&tree->heap, tree->root, &cursor))
        return;
    void *node;
    int direction;
    do {
        NodeHeap_WalkNext(&cursor, &tree->heap, &node, &direction);
        if (node && direction == 1 && Box_Kind(node) == BOX_KIND_RECORD) {
            LayoutRecord *record = &((RecordNode *)node)->record;
            StyleRef_Release(&record->style.declared, store);
            StyleRef_Release(&record->style.computed, store);
        }
    } while (node && !(node == tree->root && direction == 0));
}

// The ms between a marquee's steps for the speeds "fast", "normal" (a
// marquee without scrolldelay) and "slow"; fast is the least delay.
constexpr int32_t kMarqueeDelayFast = 60, kMarqueeDelayNormal = 85, kMarqueeDelaySlow = 170;

// The view's style side: the page view's store, the tree's own settings
// and context.
void init_style(LayoutView *view, LayoutTree *tree)
{
    tree->style_view_settings = {0, 256, 256, 96, 0, STYLE_NO_MAX_FONT_SIZE};
    tree->style_settings.marquee_delays[0] = kMarqueeDelayFast;
    tree->style_settings.marquee_delays[1] = kMarqueeDelayNormal;
    tree->style_settings.marquee_delays[2] = kMarqueeDelaySlow;
    // Percentage heights resolve against a containing block of known
    // height (else they are automatic), as pages expect.
    tree->style_settings.percent_heights = 1;
    tree->style.style.store = view->page_view ? PageView_StyleStore(view->page_view) : nullptr;
    if (view->page_view)
        tree->style.style.fonts = PageView_StyleFonts(view->page_view);
    tree->style.style.settings = &tree->style_view_settings;
    tree->style.settings = &tree->style_settings;
    LayoutStyleContext_Init(&tree->style_context);
    tree->style.context = &tree->style_context;
    tree->style.services = &Layout_StyleServices;
    tree->style.services_context = view;
}

}  // namespace

int LayoutView_Init(LayoutView *view)
{
    LayoutTree *tree = Layout_Tree(view);
    if (!tree) {
        tree = (LayoutTree *)Heap_Alloc(sizeof(LayoutTree));
        if (!tree)
            return 0;
        std::memset(tree, 0, sizeof *tree);
        view->tree = tree;
    } else {
        release_records(tree);
        ChildExtents_FreeAll(tree);
        EntryExtents_FreeAll(tree);
        release_heap(&tree->heap);
        ComputedRecordTable_Free(&tree->style.records);
        tree->root = nullptr;
        tree->root_record = nullptr;
    }
    view->root_box = nullptr;
    view->root_box_kind = 0;
    view->deadline = INT32_MAX;
    tree->wrap_width = -1;
    tree->dirty_layers = 0;
    tree->kept_widths = 0;
    tree->clean_flows = 0;
    tree->pressed = tree->hovered = nullptr;
    tree->press_x = tree->press_y = 0;
    tree->cursor_record = nullptr;
    tree->cursor_box = nullptr;
    tree->cursor_auto = CURSOR_NOT_COMPUTED;
    tree->scan_resume.layer = nullptr;
    tree->walk_start_count = -1;
    tree->selection = LayoutSelection{};
    tree->painted = PaintSelection{};
    tree->fix_display = Layout_FixDisplay;
    tree->settings = view->page_view && view->page_view->registry ? &view->page_view->registry->layout : nullptr;
    init_style(view, tree);
    view->flags = 0;
    if (tree->settings && ((uint32_t)tree->settings->words[LS_FLAGS] & LAYOUT_HOST_FLAG))
        view->flags = LAYOUT_HOST_FLAG;
    if (!NodeHeap_Init(&tree->heap, (int32_t)sizeof(NodeHeader)))
        return 0;
    tree->root = Box_NewNode(view, BOX_KIND_RECORD_ROOT, 0);
    if (!tree->root || !ComputedRecordTable_Init(&tree->style.records)) {
        release_heap(&tree->heap);
        tree->root = nullptr;
        return 0;
    }
    tree->heap.root = tree->root;
    return 1;
}

void LayoutView_Release(LayoutView *view)
{
    LayoutTree *tree = Layout_Tree(view);
    if (!tree)
        return;
    release_records(tree);
    ChildExtents_FreeAll(tree);
    EntryExtents_FreeAll(tree);
    release_heap(&tree->heap);
    ComputedRecordTable_Free(&tree->style.records);
    Heap_Free(tree);
    view->tree = nullptr;
    view->root_box = nullptr;
    view->root_box_kind = 0;
}
