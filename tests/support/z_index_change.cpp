// z_index_change.cpp: z-index changes on a laid-out page and the stacking
// order as text.
#include "support/z_index_change.h"

#include "engine/layout/layout_build.h"
#include "engine/style/style_declarations.h"
#include "support/interaction_stand_ins.h"

namespace {

// A z-index value: an integer, "auto" or "inherit".
bool is_z_index(const std::string &value)
{
    if (value == "auto" || value == "inherit")
        return true;
    // A leading sign is stepped over so that the digit search below starts after it. The callers
    // turn an empty value away before calling.
    size_t digits = value[0] == '-' || value[0] == '+' ? 1 : 0;
    // One to nine digits pass: for "-12" digits is 1, and the size 3 lies above 1 and within 10. A
    // lone sign fails the first test. Nine digits end at 999999999, which fits a 32-bit integer.
    return value.size() > digits && value.size() <= digits + 9 &&
           value.find_first_not_of("0123456789", digits) == std::string::npos;
}

bool stacking_child(LayoutNode *node)
{
    // stack_text casts each node accepted here to LayoutLayer and reads record, z_mode and z_index
    // from it, so a kind added here must share that layout.
    uint32_t kind = Box_Kind(node);
    return kind == BOX_KIND_LAYER || kind == BOX_KIND_BLOCK_ENTRY || kind == BOX_KIND_INLINE_ENTRY;
}

void stack_text(LayoutView *view, DocumentTree *tree, LayoutNode *parent, std::string *out)
{
    bool first = true;
    // Follows the sibling chain as the layout left it; nothing is sorted here. A node of another
    // kind is skipped along with what lies below it.
    for (LayoutNode *c = Box_FirstChild(view, parent); c; c = Box_Next(view, c)) {
        if (!stacking_child(c))
            continue;
        auto *layer = (LayoutLayer *)c;
        void *element = InteractionStandIns_ElementOfRecord(tree, layer->record);
        if (!first)
            *out += " ";
        first = false;
        *out += element ? InteractionStandIns_ElementName(tree, element) : "?";
        *out += ":" + ((layer->z_mode & Z_MODE_MASK) == Z_MODE_AUTO ? std::string("auto")
                                                                      : std::to_string(layer->z_index));
        std::string inner;
        stack_text(view, tree, c, &inner);
        if (!inner.empty())
            *out += "(" + inner + ")";
    }
}

}  // namespace

int StyleChange_List(LayoutView *view, RecordNode *record, const std::string &declarations, StylePropertyList **list)
{
    *list = nullptr;
    if (!record)
        return 0;
    StyleStore *store = Layout_Tree(view)->style.style.store;
    if (!StyleRef_Assign(list, &record->record.style.declared, store))
        return 0;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, list, nullptr, STYLE_ORIGIN_NODE)) {
        StyleRef_Release(list, store);
        return 0;
    }
    int ok = Style_ApplyDeclarationText(store->parser, &b, declarations.data(), (int32_t)declarations.size(), -1);
    // The commit stands first in the test so that the builder is finished even when the text was
    // refused.
    if (!StyleBuilder_Commit(&b) || !ok) {
        StyleRef_Release(list, store);
        return 0;
    }
    return 1;
}

int StyleChange_Apply(LayoutView *view, void *element, RecordNode *record, const std::string &declarations)
{
    StylePropertyList *list = nullptr;
    if (!StyleChange_List(view, record, declarations, &list))
        return 0;
    int ok = LayoutView_ApplyStyleChange(view, element, record, &list, 1);
    // This reference came from StyleChange_List and is given back whether or not the change
    // worked.
    StyleRef_Release(&list, Layout_Tree(view)->style.style.store);
    return ok;
}

int ZIndexChange_List(LayoutView *view, RecordNode *record, const std::string &value, StylePropertyList **list)
{
    *list = nullptr;
    // Checked before the value is joined into CSS text, where "1; height: 0" would bring in a
    // second declaration.
    if (value.empty() || !is_z_index(value))
        return 0;
    return StyleChange_List(view, record, "z-index: " + value, list);
}

int ZIndexChange_Apply(LayoutView *view, void *element, RecordNode *record, const std::string &value)
{
    if (value.empty() || !is_z_index(value))
        return 0;
    return StyleChange_Apply(view, element, record, "z-index: " + value);
}

std::string ZIndexChange_StackText(LayoutView *view, DocumentTree *tree)
{
    std::string out;
    // The top layer itself is not named, only what it holds; without one the text is empty.
    if (LayoutLayer *top = Layout_TopLayer(view))
        stack_text(view, tree, &top->node, &out);
    return out;
}
