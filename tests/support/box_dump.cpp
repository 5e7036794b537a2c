// box_dump.cpp: layout trees as text.
#include "support/box_dump.h"

#include <cstdio>

namespace {

const char *kind_name(uint32_t kind)
{
    static const char *const names[] = {
        "record-root", "record", "text-record", "layer", "float-entry", "block-entry", "inline-entry",
        "frameset-holder", "frame-holder", "child-frame", "flow", "bands", "band", "element", "table", "caption",
        "row-group", "row", "cell", "column", "column-group", "lines", "inline", "text", "run", "replaced",
        "control", "plugin", "float-placeholder", "positioned-placeholder", "positioned-link", "br", "start",
        "end", "continued-end", "continued-start", "unused", "inline-block-placeholder", "marker", "unused",
        "line-list", "line", "marquee", "scroll",
    };
    return kind < sizeof names / sizeof names[0] ? names[kind] : "?";
}

void line(LayoutView *view, LayoutNode *node, int depth, std::string *out)
{
    char buffer[160];
    uint32_t kind = Box_Kind(node);
    std::string s(depth * 2, ' ');
    s += kind_name(kind);
    uint32_t variant = Box_Variant(node);
    if (variant & BOX_VARIANT_ANONYMOUS)
        s += " anon";
    if (variant & ~BOX_VARIANT_ANONYMOUS) {
        std::snprintf(buffer, sizeof buffer, " v=%u", variant & ~BOX_VARIANT_ANONYMOUS);
        s += buffer;
    }
    buffer[0] = 0;
    switch (kind) {
    case BOX_KIND_RECORD:
        std::snprintf(buffer, sizeof buffer, " r=%d", ((RecordNode *)node)->record.code);
        break;
    case BOX_KIND_ELEMENT: {
        auto *e = (LayoutElementBox *)node;
        std::snprintf(buffer, sizeof buffer, " c=%u f=%x", e->box.construction, e->flags);
        break;
    }
    case BOX_KIND_BLOCK_FLOW:
        std::snprintf(buffer, sizeof buffer, " m=%u", ((LayoutBlockFlow *)node)->mode);
        break;
    case BOX_KIND_LAYER: case BOX_KIND_FLOAT_ENTRY: case BOX_KIND_BLOCK_ENTRY: case BOX_KIND_INLINE_ENTRY: {
        auto *l = (LayoutLayer *)node;
        std::snprintf(buffer, sizeof buffer, " z=%d/%u", l->z_index, l->z_mode);
        break;
    }
    case BOX_KIND_LINE_CONTAINER:
        std::snprintf(buffer, sizeof buffer, " f=%x", ((LayoutLineContainer *)node)->flags);
        break;
    case BOX_KIND_ROW_GROUP:
        std::snprintf(buffer, sizeof buffer, " s=%u", ((LayoutRowGroup *)node)->section);
        break;
    case BOX_KIND_CELL: {
        auto *c = (LayoutCellBox *)node;
        std::snprintf(buffer, sizeof buffer, " span=%dx%d f=%x", c->row_span, c->column_span, c->flags);
        break;
    }
    case BOX_KIND_TABLE:
        std::snprintf(buffer, sizeof buffer, " f=%x", ((LayoutTableBox *)node)->flags);
        break;
    case BOX_KIND_TEXT: {
        auto *t = (LayoutTextBox *)node;
        std::snprintf(buffer, sizeof buffer, " %u+%u", t->start, t->length);
        break;
    }
    case BOX_KIND_FLOAT_PLACEHOLDER:
        std::snprintf(buffer, sizeof buffer, " side=%u", ((LayoutFloatPlaceholder *)node)->side);
        break;
    case BOX_KIND_LINE_BREAK:
        std::snprintf(buffer, sizeof buffer, " clear=%u", ((LayoutLineBreak *)node)->clear);
        break;
    default: break;
    }
    s += buffer;
    *out += s + "\n";
    (void)view;
}

void subtree(LayoutView *view, LayoutNode *node, int depth, std::string *out)
{
    line(view, node, depth, out);
    for (LayoutNode *c = Box_FirstChild(view, node); c; c = Box_Next(view, c))
        subtree(view, c, depth + 1, out);
}

}  // namespace

std::string BoxDump_Subtree(LayoutView *view, LayoutNode *node)
{
    std::string out;
    if (node)
        subtree(view, node, 0, &out);
    return out;
}

std::string BoxDump(LayoutView *view)
{
    return "records:\n" + BoxDump_Subtree(view, Layout_Tree(view)->root) + "boxes:\n" +
           BoxDump_Subtree(view, (LayoutNode *)view->root_box);
}
