// table_elements.cpp: the table, cell and column attributes the table
// layout needs (frame and rules, spans, relative column widths), the open
// actions that hand them to the box builders, the single-column mode that
// lays tables out as plain blocks, and the scan that tells table layout
// what a closed cell holds.
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/viewer/viewer.h"

namespace {

// The largest int32_t, so a capped number still fits the cast in read_digits.
constexpr int64_t kNumberCap = 0x7fffffff;

// Gives the address of the layout field, not its value, so that Layout_AttachStyle can fill it.
// The cast is unchecked: the node must be an element.
RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }

// Leading decimal digits after blanks: 1 with the number (capped), 0 when
// there are none; *rest points after the digits.
int read_digits(const char *text, int32_t length, int32_t *out, const char **rest = nullptr)
{
    // The text is bounded by length alone and needs no terminator. A null text with length 0 is
    // never read, which is how an attribute without a value arrives here.
    int32_t i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        i++;
    int64_t n = 0;
    int32_t first = i;
    // Once the cap is reached the remaining digits are still consumed, so rest ends up after the
    // whole number. "4294967296" grows to 429496729, then the last digit takes it past the cap and
    // it becomes 2147483647. The 64-bit n keeps the multiplication from overflowing.
    for (; i < length && text[i] >= '0' && text[i] <= '9'; i++)
        n = n * 10 + (text[i] - '0') > kNumberCap ? kNumberCap : n * 10 + (text[i] - '0');
    if (rest)
        *rest = text + i;
    // Without digits *out keeps what the caller put there, so callers preset their default. A sign
    // is no digit: "-5" ends here.
    if (i == first)
        return 0;
    *out = (int32_t)n;
    return 1;
}

// Only the text is folded to lower case, so word has to be given in lower case.
bool equals_nocase(const char *text, int32_t length, const char *word)
{
    int32_t i = 0;
    for (; i < length && word[i]; i++) {
        char c = text[i] >= 'A' && text[i] <= 'Z' ? (char)(text[i] - 'A' + 'a') : text[i];
        if (c != word[i])
            return false;
    }
    // Both must end together: neither "bo" nor "boxes" equals "box".
    return i == length && !word[i];
}

// An attribute without a keyword row gives -1, which the visitors below ignore.
int32_t attribute_id(const AttributeRecord *record)
{
    const KeywordRow *row = Node_AttributeEntry(record);
    return row ? Html_RowId(row) : -1;
}

// Calls visit(id, value, length) for each attribute of the element in
// stored order (value null without one).
template <typename Visit>
void each_attribute(DocumentViewer *v, void *element, Visit visit)
{
    // When nothing can be visited, visit is never called and the caller's presets stand as the
    // result.
    if (!element || Node_Type(element) != NODE_ELEMENT)
        return;
    AttrIterator it;
    if (!Attr_IterBegin(&it, v->run.tree, ((ElementNode *)element)->attributes))
        return;
    const AttributeRecord *record = nullptr;
    const char *value = nullptr;
    int32_t length = 0;
    while (Attr_IterNext(&it, &record, &value, &length))
        visit(attribute_id(record), value, value ? length : 0);
    // Reached only after a successful begin, so the two calls stay paired. A visitor has no way to
    // stop the loop early.
    Attr_IterEnd(&it);
}

// A relative width "n*" ("*" alone: empty_value): 1 with the number.
int relative_width(const char *value, int32_t length, int32_t empty_value, int32_t *out)
{
    const char *rest = nullptr;
    int32_t n = empty_value;
    int digits = read_digits(value, length, &n, &rest);
    // A negative empty_value makes digits compulsory, so a bare "*" is refused.
    if (!digits && empty_value < 0)
        return 0;
    if (!digits)
        rest = value;
    // The bounds test comes before the read, since "50" leaves rest at the very end. With
    // empty_value 1, "3*" gives 3 and "*" gives 1, while "50" and "50%" are refused and leave *out
    // as it was.
    if (rest >= value + length || *rest != '*')
        return 0;
    *out = n;
    return 1;
}

bool single_column(DocumentViewer *v) { return v->table_mode == VIEWER_TABLE_SINGLE_COLUMN; }

int attach_and_create(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style,
                      const ElementData *data)
{
    // Without a parent record there is nothing to attach to; the element gets no record, and that
    // counts as success.
    if (!parent)
        return 1;
    // The style goes first because it puts the element's record into the slot, which the box
    // creation is then handed. A 0 from either step is passed up as failure.
    if (!Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, *style, slot_of(node)))
        return 0;
    return Box_CreateForDisplay(v->run.layout, parent, hint, node, data, slot_of(node));
}

}  // namespace

void Table_ParseFrameRules(DocumentViewer *viewer, void *element, uint32_t *frame, uint32_t *rules)
{
    *frame = TABLE_FRAME_VOID;
    *rules = TABLE_RULES_NONE;
    // An explicit frame or rules wins over border wherever it stands among the attributes.
    // border="0" with rules="all" gives no frame and all rules in either order.
    bool frame_given = false, rules_given = false;
    each_attribute(viewer, element, [&](int32_t id, const char *value, int32_t length) {
        switch (id) {
        case HTML_AT_BORDER: {
            int32_t n = 1;   // a border without digits draws all sides
            read_digits(value, length, &n);
            if (!frame_given)
                *frame = n == 0 ? TABLE_FRAME_VOID : TABLE_FRAME_BOX;
            if (!rules_given)
                *rules = n == 0 ? TABLE_RULES_NONE : TABLE_RULES_ALL;
            break;
        }
        case HTML_AT_FRAME: {
            // "void" needs no row: it falls through to the preset like any unknown word. Since
            // frame_given is set even then, border="1" frame="void" keeps the frame off but still
            // draws all rules.
            static const struct { const char *name; uint32_t sides; } kFrames[] = {
                {"above", TABLE_FRAME_TOP}, {"below", TABLE_FRAME_BOTTOM},
                {"hsides", TABLE_FRAME_TOP | TABLE_FRAME_BOTTOM}, {"lhs", TABLE_FRAME_LEFT},
                {"rhs", TABLE_FRAME_RIGHT}, {"vsides", TABLE_FRAME_LEFT | TABLE_FRAME_RIGHT},
                {"box", TABLE_FRAME_BOX}, {"border", TABLE_FRAME_BOX},
            };
            *frame = TABLE_FRAME_VOID;
            for (const auto &f : kFrames)
                if (value && equals_nocase(value, length, f.name))
                    *frame = f.sides;
            frame_given = true;
            break;
        }
        case HTML_AT_RULES: {
            // "none" and unknown words keep the preset, and still stop border from turning the
            // rules on.
            static const struct { const char *name; uint32_t rules; } kRules[] = {
                {"groups", TABLE_RULES_GROUPS}, {"rows", TABLE_RULES_ROWS}, {"cols", TABLE_RULES_COLUMNS},
                {"all", TABLE_RULES_ALL},
            };
            *rules = TABLE_RULES_NONE;
            for (const auto &r : kRules)
                if (value && equals_nocase(value, length, r.name))
                    *rules = r.rules;
            rules_given = true;
            break;
        }
        default:
            break;
        }
    });
}

void Viewer_ReadCellSpans(DocumentViewer *viewer, void *element, int32_t spans[3])
{
    // spans holds the row span, the column span and the flag for a nowrap cell of fixed width. An
    // attribute without digits leaves its 1, but an explicit "0" is stored as 0.
    spans[0] = spans[1] = 1;
    spans[2] = 0;
    bool nowrap = false, fixed_width = false;
    each_attribute(viewer, element, [&](int32_t id, const char *value, int32_t length) {
        switch (id) {
        case HTML_AT_ROWSPAN:
            read_digits(value, length, &spans[0]);
            break;
        case HTML_AT_COLSPAN:
            read_digits(value, length, &spans[1]);
            break;
        case HTML_AT_NOWRAP:
            nowrap = true;
            break;
        case HTML_AT_WIDTH: {
            int32_t n = 0;
            const char *rest = nullptr;
            // Fixed means a number of at least 1 not directly followed by a percent sign: "120"
            // and "120px" count, "0" and "50%" do not.
            fixed_width = read_digits(value, length, &n, &rest) && n >= 1 && !(rest < value + length && *rest == '%');
            break;
        }
        default:
            break;
        }
    });
    // Combined only after the loop, because nowrap and width may come in either order.
    spans[2] = nowrap && fixed_width;
    // A zero span may stand in one direction only: 0 and 0 become 0 and 1, while a lone
    // rowspan="0" stays.
    if (spans[0] == 0 && spans[1] == 0)
        spans[1] = 1;
    // A quirks tree keeps no zero spans, so the 0 and 1 left above become 1 and 1.
    if (viewer->flags & VIEWER_QUIRKS_TREE) {
        spans[0] = spans[0] < 1 ? 1 : spans[0];
        spans[1] = spans[1] < 1 ? 1 : spans[1];
    }
}

void Viewer_ReadColumnWidth(DocumentViewer *viewer, void *parent, void *element, ColumnSpec *column)
{
    *column = ColumnSpec{1, -1, 0, -1};
    // Set by any width on the column, even one that is not relative. A column with width="50" in a
    // group with width="2*" therefore ends with -1, no relative width, rather than 2.
    bool own_width = false;
    each_attribute(viewer, element, [&](int32_t id, const char *value, int32_t length) {
        if (id == HTML_AT_SPAN) {
            read_digits(value, length, &column->span);
        } else if (id == HTML_AT_WIDTH) {
            own_width = true;
            if (!relative_width(value, length, 1, &column->relative_width))
                column->relative_width = -1;
        }
    });
    if (own_width || !parent || Viewer_ElementId(parent) != HTML_EL_COLGROUP)
        return;
    // The column takes over only the group's width; the group's span is not read here.
    each_attribute(viewer, parent, [&](int32_t id, const char *value, int32_t length) {
        if (id == HTML_AT_WIDTH && !relative_width(value, length, 1, &column->relative_width))
            column->relative_width = -1;
    });
}

// A column group's span and relative width.
static void read_column_group(DocumentViewer *viewer, void *element, ColumnSpec *column)
{
    *column = ColumnSpec{1, -1, 0, -1};
    // A group has no outer element to inherit from, so a missing or non-relative width simply
    // leaves -1.
    each_attribute(viewer, element, [&](int32_t id, const char *value, int32_t length) {
        if (id == HTML_AT_SPAN)
            read_digits(value, length, &column->span);
        else if (id == HTML_AT_WIDTH && !relative_width(value, length, 1, &column->relative_width))
            column->relative_width = -1;
    });
}

int Viewer_OpenTable(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style)
{
    if (single_column(viewer))
        return Viewer_OpenTablePartAsBlock(viewer, parent, hint, node, style);
    ElementData data = {};
    Table_ParseFrameRules(viewer, node, &data.frame, &data.rules);
    return attach_and_create(viewer, parent, hint, node, style, &data);
}

int Viewer_OpenCell(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style)
{
    if (single_column(viewer))
        return Viewer_OpenCellAsBox(viewer, parent, hint, node, style);
    ElementData data = {};
    Viewer_ReadCellSpans(viewer, node, data.span);
    // Separates real spans from the zeroed array that the other open actions pass along.
    data.has_span = 1;
    return attach_and_create(viewer, parent, hint, node, style, &data);
}

int Viewer_OpenColumn(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style)
{
    // Single-column layout has no columns, so the element gets neither record nor box, and the 1
    // lets building go on.
    if (single_column(viewer))
        return 1;
    ElementData data = {};
    ColumnSpec column;
    Viewer_ReadColumnWidth(viewer, Node_Parent(viewer->run.tree, node), node, &column);
    // Points at a local, so the column data is good only until this function returns.
    data.column = &column;
    return attach_and_create(viewer, parent, hint, node, style, &data);
}

int Viewer_OpenColumnGroup(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                           StylePropertyList **style)
{
    if (single_column(viewer))
        return 1;
    ElementData data = {};
    ColumnSpec column;
    read_column_group(viewer, node, &column);
    data.column_group = &column;
    return attach_and_create(viewer, parent, hint, node, style, &data);
}

int Viewer_OpenTablePart(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style)
{
    if (single_column(viewer))
        return Viewer_OpenTablePartAsBlock(viewer, parent, hint, node, style);
    ElementData data = {};
    // Captions are told apart here; other parts pass entirely zeroed data.
    data.caption = Viewer_ElementId(node) == HTML_EL_CAPTION;
    return attach_and_create(viewer, parent, hint, node, style, &data);
}

int Viewer_OpenTableRow(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                        StylePropertyList **style)
{
    // In single-column mode rows open the way cells do, not the way tables and their other parts
    // do.
    if (single_column(viewer))
        return Viewer_OpenCellAsBox(viewer, parent, hint, node, style);
    ElementData data = {};
    return attach_and_create(viewer, parent, hint, node, style, &data);
}

namespace {

// Single-column mode: the element's record, and when the parent has a
// principal box, its computed style and a box made by make.
template <typename Make>
int open_as_block(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style,
                  Make make)
{
    if (!parent)
        return 1;
    LayoutView *view = v->run.layout;
    if (!Layout_AttachStyle(view, &parent->node, hint->next_record, *style, slot_of(node)))
        return 0;
    // A parent without a box still gets the child's record, but no style is computed and no box is
    // made.
    if (!parent->record.box)
        return 1;
    // Read only now, since the attach above is what fills the slot. The style step must then run
    // before make, which builds the box from that record.
    RecordNode *record = *slot_of(node);
    if (!LayoutStyleStep_Run(view, record, STYLE_STEP_NODE, 0))
        return 0;
    return make(view, parent, hint, record);
}

}  // namespace

int Viewer_OpenTablePartAsBlock(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                                StylePropertyList **style)
{
    return open_as_block(viewer, parent, hint, node, style,
                         [](LayoutView *view, RecordNode *p, InsertHint *h, RecordNode *record) {
                             return Box_CreateTextChild(view, p, h, record);
                         });
}

int Viewer_OpenCellAsBox(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style)
{
    return open_as_block(viewer, parent, hint, node, style,
                         [](LayoutView *view, RecordNode *p, InsertHint *h, RecordNode *record) {
                             return Box_CreateKind32(view, p, h, record);
                         });
}

// ---- Cell scan

namespace {

bool only_blanks(const char *text, int32_t length)
{
    // An empty text passes as blank.
    for (int32_t i = 0; i < length; i++)
        if (text[i] != '\n' && text[i] != '\r' && text[i] != '\t' && text[i] != ' ')
            return false;
    return true;
}

// A specified size counts as large when auto, in a unit, or at least 15 px.
bool large_size(DocumentViewer *v, void *img, int32_t attribute)
{
    int32_t offset = -1, length = 0;
    // A missing attribute means auto, which counts as large. This lookup is done before the text
    // is locked.
    if (!Viewer_GetAttribute(v, img, attribute, &offset, &length) || offset < 0)
        return true;
    const char *text = Document_LockText(v->run.tree);
    const char *rest = nullptr;
    int32_t n = 0;
    bool digits = read_digits(text + offset, length, &n, &rest);
    // "14" is small and "15" is large. "14px" and "50%" are large whatever their number, because
    // characters remain after the digits. The result is worked out before the unlock, while rest
    // still points into locked text.
    bool large = !digits || rest < text + offset + length || n >= 15;
    Document_UnlockText(v->run.tree);
    return large;
}

}  // namespace

// Sorts a cell's content into class flags. The shallow scan only needs to tell an empty cell from
// a filled one and stops at the first content; the deep scan looks inside elements for text and
// images.
uint32_t Viewer_ScanCell(DocumentViewer *viewer, void *cell, bool deep)
{
    DocumentTree *tree = viewer->run.tree;
    bool content = false, text = false, image = false, large = false;
    const char *base = Document_LockText(tree);
    NodeWalkCursor c = {cell, 1, 1};
    void *node = nullptr;
    int direction = 0;
    for (;;) {
        // Cleared on each round because the walk's result is ignored: if the call sets no node,
        // the null ends the loop.
        node = nullptr;
        (void)NodeHeap_WalkNext(&c, &tree->heap, &node, &direction);
        if (!node || node == cell)
            break;
        // Nodes are handled on entry alone, so an element is not counted again when the walk
        // leaves it.
        if (direction != 1)
            continue;
        uint32_t type = Node_Type(node);
        if (type == NODE_TEXT) {
            // Blanks alone are no content: a cell of spaces and line
            // breaks stays empty. A no-break space or soft hyphen is.
            uint32_t sub = Node_Kind(node)->subtype;
            auto *t = (TextNode *)node;
            // Text with a no-break space or soft hyphen makes the cell non-empty without counting
            // as text, so a cell holding nothing else gets no flag at all.
            bool special = (sub & (NODE_SUB_NBSP | NODE_SUB_SHY)) != 0;
            bool blank = t->length <= 0 || only_blanks(base + t->offset, t->length);
            content = content || special || !blank;
            text = text || (!special && !blank);
        } else if (type == NODE_ELEMENT) {
            content = true;
            // Any element fills the cell, even an empty one. A shallow scan of a cell that starts
            // with bold text thus ends without the text flag.
            if (!deep)
                break;
            int32_t id = Viewer_ElementId(node);
            if (id == HTML_EL_TABLE) {
                // A nested table counts as text, whatever is in it.
                text = true;
                c = NodeWalkCursor{node, 0, 1};   // past the nested table whole
            } else if (id == HTML_EL_IMG && ((ElementNode *)node)->layout) {
                image = true;
                // large_size takes the text lock itself, so this one is given up first. base must
                // be fetched again afterwards, as the old pointer is no longer covered by a lock.
                Document_UnlockText(tree);
                // Both dimensions must be large: 200 by 10 is not, an image without sizes is. One
                // large image settles it for the cell.
                large = large || (large_size(viewer, node, HTML_AT_WIDTH) && large_size(viewer, node, HTML_AT_HEIGHT));
                base = Document_LockText(tree);
            }
        }
        // A deep scan goes on past images until it meets text. An image followed by text sets both
        // flags; text followed by an image sets only the text flag.
        if (content && (!deep || text))
            break;
    }
    Document_UnlockText(tree);
    uint32_t flags = 0;
    if (!content)
        flags |= CELL_CLASS_EMPTY;
    if (text)
        flags |= CELL_CLASS_TEXT;
    if (image)
        flags |= CELL_CLASS_IMAGE;
    if (large)
        flags |= CELL_CLASS_LARGE_IMAGE;
    return flags;
}

int Viewer_CloseCell(DocumentViewer *viewer, RecordNode *, InsertHint *hint, void *node)
{
    RecordNode *record = *slot_of(node);
    // An element that was opened without a parent record has nothing to close.
    if (!record)
        return 1;
    // Comes before the mode and cell tests, so it runs in single-column mode too.
    if (!Box_CreateControlBox(viewer->run.layout, hint, record))
        return 0;
    // Only a real table cell with a box has a place for the content classes, so the scan is
    // skipped for the rest.
    if (single_column(viewer) || record->record.code != RECORD_CODE_CELL || !record->record.box)
        return 1;
    bool deep = (viewer->frame_options & VIEWER_FRAME_DEEP_CELL_SCAN) || viewer->table_mode == VIEWER_TABLE_DEEP_SCAN;
    uint32_t flags = Viewer_ScanCell(viewer, node, deep);
    // The cell box holds the cell's flow, which holds its principal box.
    LayoutView *view = viewer->run.layout;
    LayoutNode *box = Box_NodeOf(record->record.box);
    LayoutNode *flow = box ? Box_Parent(view, box) : nullptr;
    LayoutNode *grid = flow ? Box_Parent(view, flow) : nullptr;
    // The kind is checked before the cast, as the box two levels up need not be a cell box.
    if (grid && Box_Kind(grid) == BOX_KIND_CELL) {
        auto *cell = (LayoutCellBox *)grid;
        // The old content classes are cleared first, so closing a cell again replaces them; the
        // other flags stay.
        cell->flags = (cell->flags & ~CELL_CONTENT_CLASSES) | flags;
    }
    return 1;
}
