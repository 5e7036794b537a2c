// preferred_widths.cpp: the widths of a flow root's content for
// shrink-to-fit boxes and table columns.
#include <algorithm>

#include "engine/layout/line_boxes.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "engine/style/style_geometry_boxes.h"
#include "engine/style/style_list.h"

namespace {

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

constexpr uint32_t MARQUEE_UP = 173, MARQUEE_DOWN = 174;

enum { WIDTH_MAXIMUM = 0, WIDTH_MINIMUM = 1, WIDTH_SUM = 2, WIDTH_ABSOLUTE = 3 };

// A pixel width from a record's computed style, -1 for auto, a percentage
// or no record.
int32_t specified_width(LayoutView *view, LayoutRecord *record)
{
    if (!record)
        return -1;
    StyleReader reader;
    Style_OpenContext(&reader, &record->style.computed, Layout_Tree(view)->style.style.store);
    StyleValue v;
    Style_Width(&reader, &v);
    if (v.keyword != CSS_KW_NO_KEYWORD || Geometry_IsPercent(&v))
        return -1;
    int32_t px = Geometry_Pixels(&v, -1);
    return px < 0 ? -1 : px;
}

// The box whose own style gives its edges while its content is measured:
// a block, float, positioned box or inline-block. Its width step may not
// have run yet (it runs as layout reaches the box, after the measure), and
// after it the margins hold what auto margins took. Table wrappers,
// anonymous blocks, replaced content, cells and captions keep the edges
// their own steps gave them.
bool styled_block(const LayoutElementBox *box)
{
    const LayoutRecord *record = box->box.record;
    if (!record || record->box != &box->box)
        return false;
    int32_t code = record->code;
    return code == RECORD_CODE_BLOCK || code == RECORD_CODE_FLOAT || code == RECORD_CODE_POSITIONED ||
           code == RECORD_CODE_INLINE_BLOCK;
}

// A block's horizontal edges and width limits as its content is measured.
struct BlockEdges {
    int64_t margins;     // left and right margins
    int64_t insets;      // left and right borders and paddings; 0 for a table's wrapper
    int32_t min_width;
    bool border_box;
};

BlockEdges edges_of(LayoutView *view, LayoutElementBox *box)
{
    if (styled_block(box)) {
        LayoutStyleView *style = &Layout_Tree(view)->style;
        StyleReader reader;
        Style_OpenContext(&reader, &box->box.record->style.computed, style->style.store);
        MeasuredEdges e;
        BoxStyle_MeasureEdges(style, &reader, &box->box, &e);
        return {e.margins, e.insets, e.min_width, e.border_box};
    }
    BlockEdges e = {(int64_t)box->box.margins[SIDE_LEFT] + box->box.margins[SIDE_RIGHT], 0,
                    Box_Geometry(view, box)->min_width, (box->box.flags & BOX_BORDER_BOX) != 0};
    // A table's wrapper counts only its margins: the table step adds the rest.
    if (box->box.construction != CONSTRUCT_TABLE && box->box.construction != CONSTRUCT_INLINE_TABLE) {
        BoxInsets in;
        Box_Insets(view, box, &in);
        e.insets = (int64_t)in.left + in.right;
    }
    return e;
}

// The six horizontal edges of a block: margins, borders and paddings.
int64_t block_edges(LayoutView *view, LayoutElementBox *box)
{
    BlockEdges e = edges_of(view, box);
    return e.margins + e.insets;
}

// The element box of a floated replaced element (an image, a control, a
// plug-in object or a child frame).
bool floated_replaced(const LayoutElementBox *box)
{
    if (!box->box.record)
        return false;
    int32_t code = box->box.record->code;
    for (int32_t family : {RECORD_CODE_REPLACED, RECORD_CODE_PLUGIN, RECORD_CODE_CONTROL, RECORD_CODE_REPLACED_2,
                           RECORD_CODE_CHILD_FRAME})
        if (code == family + RECORD_FORM_FLOAT)
            return true;
    return false;
}

int measure_lines(LayoutView *view, LayoutLineContainer *container, int32_t *absolute_minimum, int32_t *minimum,
                  int32_t *maximum, int32_t *line_sum, int32_t *floats_only);

struct Measure {
    LayoutView *view;
    LayoutBlockFlow *root;
    LayoutNode *content;     // the root's own content block
    int64_t x = 0;           // edges of the open blocks
    int64_t minimum = 0, maximum = 0, sum = 0, absolute = 0;
    bool auto_marquee = false;
    // A block that keeps off the floats sits beside the floats of the line
    // just before it: its widest line is that much wider (one such block
    // open at a time).
    int64_t floats_before = 0;       // the floats of a line that holds nothing else, else 0
    int64_t beside = 0;              // added to the widest line inside `beside_box`
    LayoutNode *beside_box = nullptr;

    void piece(int64_t min, int64_t max, int64_t line)
    {
        minimum = std::max(minimum, min);
        maximum = std::max(maximum, max + beside);
        sum += line;
    }

    // Blocks in the flow that clip their overflow, and tables, keep off
    // the floats; their margins may lie over them.
    void keep_off_floats(LayoutElementBox *box)
    {
        uint32_t code = box->box.construction;
        bool avoids = (code == CONSTRUCT_SCROLL || code == CONSTRUCT_TABLE) && &box->node != content;
        if (avoids && !beside_box && floats_before > 0) {
            int64_t margins = (int64_t)std::max(box->box.margins[SIDE_LEFT], 0) +
                              std::max(box->box.margins[SIDE_RIGHT], 0);
            beside = std::max<int64_t>(floats_before - margins, 0);
            beside_box = &box->node;
        }
        floats_before = 0;
    }

    // 1 descend, 2 skip the children.
    int enter_block(LayoutElementBox *box)
    {
        keep_off_floats(box);
        BlockEdges edges = edges_of(view, box);
        x += edges.margins + edges.insets;
        uint32_t code = box->box.construction;
        if (code == CONSTRUCT_TABLE || code == CONSTRUCT_INLINE_TABLE)
            return 1;
        // A cell's or caption's width is the table's business: its content
        // box is measured by its content.
        uint32_t low = root->mode & FLOW_MODE_LOW;
        bool table_part = (root->mode & FLOW_TOP_LAYER) && (low == FLOW_LOW_CELL || low == FLOW_LOW_CAPTION) &&
                          &box->node == content;
        // A floated image, control, plug-in or child frame keeps its borders,
        // paddings and margins on the item inside its block: the line that
        // holds the item measures them with its declared size.
        int32_t width = table_part || floated_replaced(box) ? -1 : specified_width(view, box->box.record);
        if (width < 0) {
            if (code == CONSTRUCT_MARQUEE && &box->node != content)
                auto_marquee = true;
            int64_t p = std::max<int64_t>(edges.min_width, 0) + x;
            piece(p, p, p);
            return 1;
        }
        // A border-box width holds the borders and paddings, not the margins.
        int64_t p = std::max(width, edges.min_width);
        if (edges.border_box)
            p -= edges.insets;
        p = std::max<int64_t>(p, 0) + x;
        piece(p, p, p);
        // The walk leaves a skipped box without telling: leave it here.
        leave_block(box);
        return 2;
    }

    void leave_block(LayoutElementBox *box)
    {
        x -= block_edges(view, box);
        if (&box->node == beside_box) {
            beside = 0;
            beside_box = nullptr;
        }
    }

    // A table not built yet (a float or inline-block is sized before the
    // walk reaches the tables inside it) is built for the measure and
    // released again; the table pass builds it anew. Out of memory, it
    // counts as empty.
    void enter_table(LayoutTableBox *table)
    {
        if (table->grid) {
            table_widths(table);
        } else if (TableLayout_Build(view, &table->node, table)) {
            table_widths(table);
            TableLayout_Release(table);
        } else if (table->grid) {
            TableLayout_Release(table);
        }
    }

    void table_widths(LayoutTableBox *table)
    {
        int64_t minimum_width = table->grid->minimumWidth, maximum_width = table->grid->maximumWidth;
        LayoutNode *wrapper = Box_Parent(view, &table->node);
        const LayoutTable *style = &table->table;
        if (wrapper && Box_Kind(wrapper) == BOX_KIND_ELEMENT && ((LayoutElementBox *)wrapper)->box.table)
            style = ((LayoutElementBox *)wrapper)->box.table;
        if (style->fixed_width > 0) {
            minimum_width = std::max<int64_t>(minimum_width, style->fixed_width);
            maximum_width = minimum_width;
        }
        if (style->border_collapse != TABLE_KW_COLLAPSE) {
            int64_t paddings = (int64_t)style->paddings[SIDE_LEFT] + style->paddings[SIDE_RIGHT];
            minimum_width += paddings;
            maximum_width += paddings;
        }
        absolute = std::max<int64_t>(absolute, table->grid->absoluteMinimum);
        piece(minimum_width + x, maximum_width + x, maximum_width + x);
    }

    void enter_lines(LayoutLineContainer *container)
    {
        int32_t a = 0, m = 0, M = 0, s = 0, floats = 0;
        floats_before = 0;
        if (!measure_lines(view, container, &a, &m, &M, &s, &floats))
            return;
        absolute = std::max<int64_t>(absolute, a);
        piece(m + x, M + x, s + x);
        floats_before = floats;
    }

    // Enter/leave handler of the walk: 0 stop, 1 descend, 2 skip children.
    int visit(LayoutNode *node, bool entering)
    {
        uint32_t kind = Box_Kind(node);
        if (!entering) {
            if (kind == BOX_KIND_ELEMENT)
                leave_block((LayoutElementBox *)node);
            return 1;
        }
        switch (kind) {
        case BOX_KIND_BLOCK_FLOW: {
            if (node == &root->node)
                return 1;
            uint32_t low = ((LayoutBlockFlow *)node)->mode & FLOW_MODE_LOW;
            // Marquee and scroll box flows are part of this content; other
            // flow roots come in through the line that holds them.
            return low == (FLOW_MARQUEE & FLOW_MODE_LOW) || low == (FLOW_SCROLL & FLOW_MODE_LOW) ? 1 : 2;
        }
        case BOX_KIND_ELEMENT:
            return enter_block((LayoutElementBox *)node);
        case BOX_KIND_TABLE:
            enter_table((LayoutTableBox *)node);
            return 2;
        case BOX_KIND_LINE_CONTAINER:
            enter_lines((LayoutLineContainer *)node);
            return 2;
        case BOX_KIND_MARQUEE: {
            auto *marquee = (LayoutMarqueeBox *)node;
            if (marquee->style.direction == MARQUEE_UP || marquee->style.direction == MARQUEE_DOWN)
                return 1;
            LayoutNode *owner = Box_Parent(view, node);
            int32_t w = owner && Box_Kind(owner) == BOX_KIND_ELEMENT
                            ? specified_width(view, ((LayoutElementBox *)owner)->box.record)
                            : -1;
            w = std::max(w, 0);
            maximum = std::max(maximum, w + x);
            sum += w + x;
            return 2;
        }
        default:
            return 1;
        }
    }
};

// The first item of a container in line order.
LayoutNode *first_item(LayoutView *view, LayoutLineContainer *container)
{
    LayoutNode *first = Box_FirstChild(view, container);
    if (first && Box_Kind(first) == BOX_KIND_TEXT && Box_FirstChild(view, first))
        return Box_FirstChild(view, first);
    return first;
}

// The first line's indent: the parent block's text indent, unless a block,
// line container or positioned link comes before the container.
int32_t first_indent(LayoutView *view, LayoutLineContainer *container, const InlineViewOptions &options)
{
    LayoutNode *parent = Box_Parent(view, container);
    if (!parent || Box_Kind(parent) != BOX_KIND_ELEMENT ||
        (((LayoutElementBox *)parent)->flags & ELEMENT_SIZE_FOLLOWS_CONTENT))
        return 0;
    for (LayoutNode *p = Box_Prev(view, container); p; p = Box_Prev(view, p)) {
        uint32_t kind = Box_Kind(p);
        if (kind == BOX_KIND_ELEMENT || kind == BOX_KIND_LINE_CONTAINER || kind == BOX_KIND_POSITIONED_LINK)
            return 0;
    }
    int32_t indent = Box_Geometry(view, (LayoutElementBox *)parent)->text_indent;
    if (indent < 0 && (options.context_options & INLINE_OPTION_NO_NEGATIVE_INDENT))
        return 0;
    return indent;
}

void put(int32_t *out, int32_t value)
{
    if (out)
        *out = value;
}

}  // namespace

int Layout_PreferredWidths(LayoutView *view, LayoutBlockFlow *root, int32_t *maximum, int32_t *minimum,
                           int32_t *line_sum, int32_t *absolute_minimum)
{
    if (view->flags & LAYOUT_HOST_FLAG)
        Box_ClearFlowMode(view, root, FLOW_WIDTHS_VALID);
    root->mode |= FLOW_WIDTHS_MEASURED;
    if (!(root->mode & FLOW_WIDTHS_VALID)) {
        Measure m{view, root, Box_FirstChild(view, root)};
        Layout_WalkSubtree(view, &root->node, [&](LayoutNode *node, bool entering) { return m.visit(node, entering); });
        root->widths[WIDTH_MAXIMUM] = clamp32(m.maximum);
        root->widths[WIDTH_MINIMUM] = clamp32(m.minimum);
        root->widths[WIDTH_SUM] = clamp32(m.sum);
        root->widths[WIDTH_ABSOLUTE] = clamp32(m.absolute);
        if (m.auto_marquee)
            root->mode |= FLOW_AUTO_MARQUEE;
        else
            root->mode &= ~FLOW_AUTO_MARQUEE;
        // Only a flow the driver marked keeps its widths for the next call.
        if (root->mode & FLOW_MEASURED) {
            root->mode |= FLOW_WIDTHS_VALID;
            if (Layout_Tree(view)->kept_widths < INT32_MAX)
                Layout_Tree(view)->kept_widths++;
        }
    }
    put(maximum, root->widths[WIDTH_MAXIMUM]);
    put(minimum, root->widths[WIDTH_MINIMUM]);
    put(line_sum, root->widths[WIDTH_SUM]);
    put(absolute_minimum, root->widths[WIDTH_ABSOLUTE]);
    return 1;
}

int InlineLayout_MeasureWidths(LayoutView *view, LayoutLineContainer *container, int32_t *absolute_minimum,
                               int32_t *minimum, int32_t *maximum, int32_t *line_sum)
{
    int32_t floats_only = 0;
    return measure_lines(view, container, absolute_minimum, minimum, maximum, line_sum, &floats_only);
}

namespace {

// The widths of a container's lines; *floats_only: the widths of its
// floats side by side when it holds nothing else that takes room, else 0.
int measure_lines(LayoutView *view, LayoutLineContainer *container, int32_t *absolute_minimum, int32_t *minimum,
                  int32_t *maximum, int32_t *line_sum, int32_t *floats_only)
{
    *absolute_minimum = *minimum = *maximum = *line_sum = *floats_only = 0;
    LineBreaker b = {};
    if (!InlineLayout_PrepareBreaker(view, container, &b, 1))
        return 0;
    container->flags |= LINES_MEASURED;
    LayoutNode *item = first_item(view, container);
    if (!item) {
        InlineLayout_FinishBreaker(view, &b);
        return 1;
    }
    InlineViewOptions options = {};
    if (InlineLayout_ViewOptions)
        InlineLayout_ViewOptions(view, &options);
    b.available_width = b.band_width = b.fitted_width = b.container_width = INT32_MAX;
    b.shrink_to_fit = 1;
    b.whole_text = 1;
    b.strut_top = INT32_MAX;
    b.strut_bottom = INT32_MIN;

    int32_t indent = first_indent(view, container, options);
    int64_t sum = 0, widest = 0, widest_at_no_wrap = 0;
    int32_t scan_from = -1;
    bool no_wrap = b.no_wrap != 0;
    // Every line starts past the previous one's start; a line end that does
    // not move on ends the measuring.
    for (int64_t guard = 0; guard < (int64_t)INT32_MAX; guard++) {
        b.first_item = item;
        b.scan_from = scan_from;
        b.line_start = indent;
        b.line_height = std::max(b.line_height, 0);
        int32_t tallest = b.line_height;
        int end = InlineLayout_FillLine(view, &b);
        b.line_height = std::max(b.line_height, tallest);
        int64_t w = (int64_t)b.line_width - indent;
        sum += w;
        widest = std::max(widest, w);
        indent = 0;
        // The width a no-wrap stretch added to the widest line is one piece.
        bool now = b.no_wrap != 0;
        if (now && !no_wrap)
            widest_at_no_wrap = widest;
        if (no_wrap && (!now || end))
            b.widest_piece = clamp32(std::max<int64_t>(b.widest_piece, widest - widest_at_no_wrap));
        no_wrap = now;
        if (end || !b.break_box)
            break;
        LayoutNode *next = b.break_box;
        int32_t from = -1;
        if (Box_Kind(next) == BOX_KIND_TEXT_RUN && b.break_kind != BREAK_BEFORE_BOX) {
            uint32_t from = 0, to = 0;
            LineBreak_RunText(view, &b, (LayoutTextRun *)next, &from, &to);
            int64_t at = (int64_t)b.break_offset + (b.break_kind == BREAK_AT_DROPPED ? 1 : 0);
            if (at >= (int64_t)to)
                next = InlineLayout_NextItem(view, next);
            else
                from = (int32_t)at;
        } else if (b.break_kind == BREAK_AFTER_BOX) {
            next = InlineLayout_NextItem(view, next);
        }
        if (!next || (next == item && from <= scan_from))
            break;
        item = next;
        scan_from = from;
    }
    InlineLayout_FinishBreaker(view, &b);
    int64_t min = std::max(b.widest_piece, b.float_widest);
    *minimum = clamp32(min);
    *absolute_minimum = clamp32(std::min<int64_t>(b.line_height, min));
    *maximum = clamp32(widest + b.float_sum);
    *line_sum = clamp32(sum + b.float_sum);
    *floats_only = widest == 0 ? clamp32(b.float_sum) : 0;
    return 1;
}

}  // namespace

bool Layout_WidthFromContent(LayoutView *view, LayoutElementBox *box)
{
    LayoutNode *flow = Box_Parent(view, &box->node);
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW || Box_FirstChild(view, flow) != &box->node)
        return false;
    uint32_t mode = ((LayoutBlockFlow *)flow)->mode;
    uint32_t low = mode & FLOW_MODE_LOW;
    if ((mode & FLOW_TOP_LAYER) ||
        (low != FLOW_FLOAT && low != FLOW_INLINE_BLOCK && low != FLOW_ABSOLUTE && low != FLOW_FIXED) ||
        !box->box.record)
        return false;
    StyleReader reader;
    Style_OpenContext(&reader, &box->box.record->style.computed, Layout_Tree(view)->style.style.store);
    StyleValue v;
    Style_Width(&reader, &v);
    return v.keyword == CSS_KW_AUTO;
}

void Layout_ContentWidths(LayoutView *view, LayoutElementBox *box, int32_t *minimum, int32_t *preferred)
{
    LayoutNode *flow = Box_Parent(view, &box->node);
    if (!flow || Box_Kind(flow) != BOX_KIND_BLOCK_FLOW || Box_FirstChild(view, flow) != &box->node)
        return;
    int32_t maximum = 0, least = 0;
    if (!Layout_PreferredWidths(view, (LayoutBlockFlow *)flow, &maximum, &least, nullptr, nullptr))
        return;
    // The flow's widths hold the box's own margins, borders and paddings.
    int64_t edges = block_edges(view, box);
    *minimum = clamp32(std::max<int64_t>((int64_t)least - edges, 0));
    *preferred = clamp32(std::max<int64_t>((int64_t)maximum - edges, 0));
}

int Layout_MeasureTableContent(LayoutView *view, LayoutNode *flow_root, TableContentWidths *out)
{
    *out = {0, 0, 0, -1};
    if (!flow_root || Box_Kind(flow_root) != BOX_KIND_BLOCK_FLOW)
        return 1;
    auto *flow = (LayoutBlockFlow *)flow_root;
    int32_t maximum = 0, minimum = 0, absolute = 0;
    if (!Layout_PreferredWidths(view, flow, &maximum, &minimum, nullptr, &absolute))
        return 0;
    out->absoluteMinimum = absolute;
    out->minimumWidth = minimum;
    out->maximumWidth = maximum;
    uint32_t low = flow->mode & FLOW_MODE_LOW;
    LayoutNode *content = Box_FirstChild(view, flow_root);
    if ((flow->mode & FLOW_TOP_LAYER) && low == FLOW_LOW_CAPTION && content && Box_Kind(content) == BOX_KIND_ELEMENT)
        out->specifiedWidth = specified_width(view, ((LayoutElementBox *)content)->box.record);
    return 1;
}
