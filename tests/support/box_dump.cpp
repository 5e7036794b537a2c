// box_dump.cpp: text dumps of box and record trees, and the box tree check as text.
#include "support/box_dump.h"

#include "engine/layout/layout_geometry.h"

#include <cstdio>

namespace {

std::string hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

std::string code_of(LayoutNode *node)
{
    switch (Box_Kind(node)) {
    case BOX_KIND_ELEMENT: return std::to_string(((LayoutElementBox *)node)->box.construction);
    case BOX_KIND_RECORD: return std::to_string(((RecordNode *)node)->record.code);
    case BOX_KIND_LAYER: case BOX_KIND_FLOAT_ENTRY: case BOX_KIND_BLOCK_ENTRY: case BOX_KIND_INLINE_ENTRY:
        return std::to_string(((LayoutLayer *)node)->z_index);
    case BOX_KIND_BLOCK_FLOW: return std::to_string(((LayoutBlockFlow *)node)->mode);
    default: return "-";
    }
}

uint32_t flags_of(LayoutNode *node)
{
    switch (Box_Kind(node)) {
    case BOX_KIND_ELEMENT: return ((LayoutElementBox *)node)->flags;
    case BOX_KIND_LAYER: return ((LayoutLayer *)node)->flags;
    case BOX_KIND_LINE_CONTAINER: return ((LayoutLineContainer *)node)->flags;
    case BOX_KIND_TABLE: return ((LayoutTableBox *)node)->flags;
    case BOX_KIND_CELL: return ((LayoutCellBox *)node)->flags;
    default: return 0;
    }
}

std::string geometry_of(LayoutView *view, LayoutNode *node)
{
    uint32_t kind = Box_Kind(node);
    BoxRect rect = {};
    LayoutNode *positioned = node;
    if (kind == BOX_KIND_LAYER) {
        positioned = ((LayoutLayer *)node)->box;
        if (!positioned)
            return "";
        Box_GetRect(positioned, &rect);
    } else if (kind == BOX_KIND_ELEMENT || kind == BOX_KIND_LINE_CONTAINER) {
        Box_GetRect(node, &rect);
    } else {
        return "";
    }
    int32_t x = 0, y = 0;
    Layout_BoxDocumentPosition(view, positioned, &x, &y);
    std::string text = " @" + std::to_string(x) + "," + std::to_string(y);
    if (kind == BOX_KIND_LAYER)
        return text;
    return " " + std::to_string(rect.x) + "," + std::to_string(rect.y) + " " + std::to_string(rect.width) + "x" +
           std::to_string(rect.height) + text;
}

void dump(LayoutView *view, LayoutNode *node, int depth, bool geometry, std::string *out, const BoxNote &note = nullptr)
{
    out->append(2 * depth, ' ');
    out->append(std::to_string(Box_Kind(node)));
    if (Box_Variant(node))
        out->append("/" + hex(Box_Variant(node)));
    std::string code = code_of(node);
    // The walks' state bits of a block flow are not part of its layout.
    if (geometry && Box_Kind(node) == BOX_KIND_BLOCK_FLOW)
        code = std::to_string(((LayoutBlockFlow *)node)->mode & ~0x780u);
    uint32_t flags = flags_of(node);
    // Whether a table's row reaches are known is a mark of what painting
    // may skip, not layout: it depends on the order the work came in.
    if (geometry && Box_Kind(node) == BOX_KIND_TABLE)
        flags &= ~TABLE_ROW_REACHES;
    out->append(" " + code + " 0x" + hex(flags));
    if (geometry)
        out->append(geometry_of(view, node));
    if (note)
        out->append(note(node));
    out->append("\n");
    for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c))
        dump(view, c, depth + 1, geometry, out, note);
}

}  // namespace

std::string BoxDump(LayoutView *view, LayoutNode *node)
{
    if (!node)
        node = Box_AsNode(Layout_TopLayer(view));
    std::string out;
    if (node)
        dump(view, node, 0, false, &out);
    return out;
}

std::string BoxGeometryDump(LayoutView *view, LayoutNode *node, const BoxNote &note)
{
    if (!node)
        node = Box_AsNode(Layout_TopLayer(view));
    std::string out;
    if (node)
        dump(view, node, 0, true, &out, note);
    return out;
}

std::string BoxTreeFault_Text(const BoxTreeFault &fault)
{
    if (!fault.rule)
        return "";
    std::string text = fault.rule;
    char where[64];
    const LayoutNode *box = (const LayoutNode *)fault.box;
    if (box && box->kind >= &BoxKindTable[0] && box->kind < &BoxKindTable[BOX_KIND_ENTRIES])
        std::snprintf(where, sizeof where, " (box of kind %u at %p)", Box_Kind(fault.box), fault.box);
    else if (box)
        std::snprintf(where, sizeof where, " (box of no kind at %p)", fault.box);
    else
        std::snprintf(where, sizeof where, " (the view)");
    return text + where;
}

std::string BoxTree_CheckLinks(LayoutView *view)
{
    BoxTreeFault fault;
    BoxTree_Check(view, &fault);
    return BoxTreeFault_Text(fault);
}
