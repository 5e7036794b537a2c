// box_dump.cpp: text dumps of box and record trees, and the box tree check as text.
#include "support/box_dump.h"

#include "engine/layout/layout_geometry.h"

#include <algorithm>
#include <cstdio>
#include <vector>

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

// One node's line, after the indentation of its depth.
void node_line(LayoutView *view, LayoutNode *node, size_t depth, bool geometry, const BoxNote &note, std::string *out)
{
    out->assign(2 * std::min(depth, (size_t)BOX_DUMP_INDENT_LEVELS), ' ');
    if (depth > BOX_DUMP_INDENT_LEVELS)
        out->append("@" + std::to_string(depth) + " ");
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
}

// The subtree in tree order, each line handed to write as it is made: the
// walk keeps the path from top to the current node, not the call stack, so
// a tree of any depth is dumped in memory proportional to its depth.
void dump(LayoutView *view, LayoutNode *top, bool geometry, const BoxNote &note, const BoxDumpSink &write)
{
    if (!top)
        return;
    std::vector<LayoutNode *> path = {top};
    std::string line;
    while (!path.empty()) {
        LayoutNode *node = path.back();
        node_line(view, node, path.size() - 1, geometry, note, &line);
        write(line);
        if (LayoutNode *child = Box_FirstChild(view, node)) {
            path.push_back(child);
            continue;
        }
        // On to the next sibling of the node or of its nearest ancestor
        // below top.
        while (!path.empty()) {
            LayoutNode *next = path.size() > 1 ? Box_Next(view, path.back()) : nullptr;
            path.pop_back();
            if (next) {
                path.push_back(next);
                break;
            }
        }
    }
}

LayoutNode *top_of(LayoutView *view, LayoutNode *node) { return node ? node : Box_AsNode(Layout_TopLayer(view)); }

}  // namespace

std::string BoxDump(LayoutView *view, LayoutNode *node)
{
    std::string out;
    dump(view, top_of(view, node), false, nullptr, [&](const std::string &line) { out += line; });
    return out;
}

std::string BoxGeometryDump(LayoutView *view, LayoutNode *node, const BoxNote &note)
{
    std::string out;
    BoxGeometryDump_Write(view, node, note, [&](const std::string &line) { out += line; });
    return out;
}

void BoxGeometryDump_Write(LayoutView *view, LayoutNode *node, const BoxNote &note, const BoxDumpSink &write)
{
    dump(view, top_of(view, node), true, note, write);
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
