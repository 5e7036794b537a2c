// stacking.cpp: z-index changes after layout.
//
// The layer tree holds the stacking contexts: a layer (kind 3) or a kind-5
// or kind-6 entry whose z-index is given holds the positioned content of
// its element as its children; one whose z-index is auto holds none, its
// positioned descendants are its siblings in the nearest layer above with
// a given z-index (the builders place them so, through given_layer and
// Layout_FindPositionedContainer). A change keeps that invariant: the
// element's own layer is reinserted in paint order, and a change between
// auto and a number moves the positioned descendants across. Float entries
// (kind 4) stay where they are, and a layer that is not positioned takes
// no z-index at all.
#include "engine/layout/stacking.h"

#include "engine/layout/element_geometry.h"
#include "engine/layout/entry_extents.h"
#include "engine/style/style.h"

namespace {

bool is_stacking_child(LayoutNode *node)
{
    uint32_t kind = Box_Kind(node);
    return kind == BOX_KIND_LAYER || kind == BOX_KIND_BLOCK_ENTRY || kind == BOX_KIND_INLINE_ENTRY;
}

LayoutLayer *parent_layer(LayoutView *view, LayoutLayer *layer)
{
    LayoutNode *up = Box_Parent(view, &layer->node);
    return up && Box_Kind(up) >= BOX_KIND_LAYER && Box_Kind(up) <= BOX_KIND_INLINE_ENTRY ? (LayoutLayer *)up
                                                                                          : nullptr;
}

// Unlinks node and inserts it under parent in paint order, by its own
// z-index, mode and record.
void reinsert(LayoutView *view, LayoutLayer *parent, LayoutLayer *node)
{
    EntryExtents_DropAll(Layout_Tree(view));
    NodeHeap_Unlink(Layout_Heap(view), node);
    Layout_InsertLayer(view, parent, node, node->z_index, node->z_mode & Z_MODE_MASK, node->record, 0);
}

// 1 when record lies strictly inside root's subtree of the record tree.
bool inside(LayoutView *view, RecordNode *record, RecordNode *root)
{
    if (!record)
        return false;
    for (LayoutNode *n = Box_Parent(view, &record->node); n; n = Box_Parent(view, n))
        if (n == &root->node)
            return true;
    return false;
}

// The layer became auto: its stacking children join its parent.
void hand_up(LayoutView *view, LayoutLayer *layer, LayoutLayer *parent)
{
    for (LayoutNode *c = Box_FirstChild(view, &layer->node); c;) {
        LayoutNode *next = Box_Next(view, c);
        if (is_stacking_child(c))
            reinsert(view, parent, (LayoutLayer *)c);
        c = next;
    }
}

// The layer became a number: the siblings of the element's subtree join it.
void gather(LayoutView *view, LayoutLayer *layer, LayoutLayer *parent, RecordNode *record)
{
    for (LayoutNode *c = Box_FirstChild(view, &parent->node); c;) {
        LayoutNode *next = Box_Next(view, c);
        if (c != &layer->node && is_stacking_child(c) && inside(view, ((LayoutLayer *)c)->record, record))
            reinsert(view, layer, (LayoutLayer *)c);
        c = next;
    }
}

// The computed z-index of a record: the value and CSS_KW_AUTO or the
// number keyword (any other keyword counts as the number 0).
void computed_z_index(LayoutView *view, RecordNode *record, int32_t *value, uint32_t *keyword)
{
    uint32_t mode;
    Layout_ZIndexOf(view, record, value, &mode);
    *keyword = mode == Z_MODE_AUTO ? (uint32_t)CSS_KW_AUTO : (uint32_t)CSS_KW_NO_KEYWORD;
}

bool declares_inherit(LayoutView *view, RecordNode *record)
{
    StyleReader reader;
    Style_OpenContext(&reader, &record->record.style.declared, Layout_Tree(view)->style.style.store);
    const StyleEntry *e = Style_FindFinal(&reader, STYLE_ID_Z_INDEX);
    return e && e->keyword == CSS_KW_INHERIT;
}

// The next record of root's subtree in document order after n, past n's
// children when skip is set; null at the end.
LayoutNode *next_record(LayoutView *view, LayoutNode *n, LayoutNode *root, bool skip)
{
    LayoutNode *next = skip ? nullptr : Box_FirstChild(view, n);
    for (LayoutNode *m = n; !next && m && m != root; m = Box_Parent(view, m))
        next = Box_Next(view, m);
    return next;
}

}  // namespace

void Layout_ApplyZIndex(LayoutView *view, RecordNode *record, int32_t value, uint32_t keyword, int *z_changed,
                        int *layers_moved, int *has_own_content)
{
    BoxTreeCheckScope check(view);
    *z_changed = 0;
    *layers_moved = 0;
    *has_own_content = 0;
    if (!record)
        return;
    LayoutLayer *layer = Layout_RecordLayer(view, record, record->record.code, has_own_content);
    LayoutLayer *parent = layer ? parent_layer(view, layer) : nullptr;
    // The top layer has no place to move to; a float or inline-block that is
    // not positioned takes no z-index.
    if (!parent || (layer->z_mode & Z_MODE_MASK) == Z_MODE_NOT_POSITIONED)
        return;
    bool to_auto = keyword == CSS_KW_AUTO;
    uint32_t mode = layer->z_mode & Z_MODE_MASK;
    bool became_auto = to_auto && mode != Z_MODE_AUTO;
    bool became_number = !to_auto && mode != Z_MODE_GIVEN;
    *z_changed = layer->z_index != value;
    layer->z_index = value;
    layer->z_mode = (layer->z_mode & ~(uint32_t)Z_MODE_MASK) | (to_auto ? Z_MODE_AUTO : Z_MODE_GIVEN);
    if (*z_changed)
        reinsert(view, parent, layer);
    if (became_auto) {
        hand_up(view, layer, parent);
        *layers_moved = 1;
    } else if (became_number) {
        gather(view, layer, parent, record);
        *layers_moved = 1;
    }
}

int Layout_ScanSubtreeStyle(LayoutView *view, RecordNode *root, int whole_subtree)
{
    if (!root || !Layout_Tree(view))
        return 0;
    int changed = 0;
    LayoutNode *n = &root->node;
    while (n) {
        bool skip = true;
        if (Box_Kind(n) == BOX_KIND_RECORD) {
            auto *e = (RecordNode *)n;
            int32_t value;
            uint32_t keyword;
            computed_z_index(view, e, &value, &keyword);
            int z_changed = 0, moved = 0, own = 0;
            Layout_ApplyZIndex(view, e, value, keyword, &z_changed, &moved, &own);
            if (moved || (z_changed && e != root))
                changed = 1;
            skip = own || !(whole_subtree || e == root || declares_inherit(view, e));
        }
        n = next_record(view, n, &root->node, skip);
    }
    return changed;
}
