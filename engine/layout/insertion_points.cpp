// insertion_points.cpp: where a new box goes under a record's containing
// block, repairing the tree as anonymous table objects and anonymous line
// containers require.
//
// Each search starts at the containing block C of the record (the end of
// C, or the hint's next box P when the hint names C as its container).
// When a box of the required kind lies between the position and C, the
// close phase cuts the anonymous wrappers the new box may not enter, from
// the innermost out; otherwise the open phase enters or creates the
// missing wrappers just before the position. Which steps apply depends on
// the search and on the kind of the position's current parent, as the two
// step tables below say. A line container search counts an element box on
// the way as its required kind too, since that is where a line container
// would go: text between two rows of an anonymous table thus cuts the
// table instead of entering an anonymous cell of it.
#include "engine/layout/box_tree.h"

namespace {

enum class Op { Table, RowGroup, Row, ColumnGroup, Element, Lines, Count };

enum Step : uint8_t {
    END = 0,       // the sequence ends: the position's parent must now be of the required kind
    CLOSE_TABLE, CLOSE_ROW_GROUP, CLOSE_ROW, CLOSE_CELL, CLOSE_COLUMN_GROUP, CLOSE_LINES,
    OPEN_TABLE, OPEN_ROW_GROUP, OPEN_ROW, OPEN_CELL, OPEN_COLUMN_GROUP, OPEN_LINES,
    OPEN_PHASE,    // continue with the open phase
    FAIL,          // no place
};

// Kinds that the tables have columns for.
enum Column { K13, K14, K16, K17, K21, COLUMNS };

int column_of(uint32_t kind)
{
    switch (kind) {
    case BOX_KIND_ELEMENT: return K13;
    case BOX_KIND_TABLE: return K14;
    case BOX_KIND_ROW_GROUP: return K16;
    case BOX_KIND_ROW: return K17;
    case BOX_KIND_LINE_CONTAINER: return K21;
    default: return -1;
    }
}

using Sequence = Step[5];

// Close phase, by search and current parent (line containers are closed
// before the tables are consulted).
const Sequence kClose[(int)Op::Count][COLUMNS] = {
    /* table */ {{CLOSE_CELL, CLOSE_ROW, CLOSE_ROW_GROUP}, {END}, {CLOSE_ROW_GROUP}, {CLOSE_ROW, CLOSE_ROW_GROUP},
                 {FAIL}},
    /* row group */ {{CLOSE_CELL, CLOSE_ROW}, {OPEN_PHASE}, {END}, {CLOSE_ROW}, {FAIL}},
    /* row: no close phase */ {{FAIL}, {FAIL}, {FAIL}, {FAIL}, {FAIL}},
    /* column group */ {{CLOSE_CELL, CLOSE_ROW, CLOSE_ROW_GROUP, OPEN_PHASE}, {OPEN_PHASE},
                        {CLOSE_ROW_GROUP, OPEN_PHASE}, {CLOSE_ROW, CLOSE_ROW_GROUP, OPEN_PHASE}, {FAIL}},
    /* element */ {{END}, {CLOSE_TABLE}, {CLOSE_ROW_GROUP, CLOSE_TABLE}, {CLOSE_ROW, CLOSE_ROW_GROUP, CLOSE_TABLE},
                   {FAIL}},
    /* lines */ {{OPEN_PHASE}, {CLOSE_TABLE, OPEN_PHASE}, {CLOSE_ROW_GROUP, CLOSE_TABLE, OPEN_PHASE},
                 {CLOSE_ROW, CLOSE_ROW_GROUP, CLOSE_TABLE, OPEN_PHASE}, {END}},
};

// Open phase, by search and current parent.
const Sequence kOpen[(int)Op::Count][COLUMNS] = {
    /* table */ {{OPEN_TABLE}, {END}, {OPEN_ROW, OPEN_CELL, OPEN_TABLE}, {OPEN_CELL, OPEN_TABLE}, {FAIL}},
    /* row group */ {{OPEN_TABLE, OPEN_ROW_GROUP}, {OPEN_ROW_GROUP}, {END}, {OPEN_CELL, OPEN_TABLE, OPEN_ROW_GROUP},
                     {FAIL}},
    /* row */ {{OPEN_TABLE, OPEN_ROW_GROUP, OPEN_ROW}, {OPEN_ROW_GROUP, OPEN_ROW}, {OPEN_ROW}, {END}, {FAIL}},
    /* column group */ {{OPEN_TABLE, OPEN_COLUMN_GROUP}, {OPEN_COLUMN_GROUP},
                        {OPEN_ROW, OPEN_CELL, OPEN_TABLE, OPEN_COLUMN_GROUP},
                        {OPEN_CELL, OPEN_TABLE, OPEN_COLUMN_GROUP}, {FAIL}},
    /* element */ {{END}, {OPEN_ROW_GROUP, OPEN_ROW, OPEN_CELL}, {OPEN_ROW, OPEN_CELL}, {OPEN_CELL}, {FAIL}},
    /* lines */ {{OPEN_LINES}, {OPEN_ROW_GROUP, OPEN_ROW, OPEN_CELL, OPEN_LINES}, {OPEN_ROW, OPEN_CELL, OPEN_LINES},
                 {OPEN_CELL, OPEN_LINES}, {END}},
};

uint32_t required_kind(Op op)
{
    switch (op) {
    case Op::Table: return BOX_KIND_TABLE;
    case Op::RowGroup: return BOX_KIND_ROW_GROUP;
    case Op::Row: return BOX_KIND_ROW;
    case Op::ColumnGroup: return BOX_KIND_COLUMN_GROUP;
    case Op::Element: return BOX_KIND_ELEMENT;
    default: return BOX_KIND_LINE_CONTAINER;
    }
}

bool is_kind(LayoutNode *node, uint32_t kind) { return node && Box_Kind(node) == kind; }

// The element box of a cell: its grandparent is a cell box.
bool is_cell_content(LayoutView *view, LayoutNode *node)
{
    if (!is_kind(node, BOX_KIND_ELEMENT))
        return false;
    LayoutNode *flow = Box_Parent(view, node);
    return flow && is_kind(Box_Parent(view, flow), BOX_KIND_CELL);
}

// An open step that reuses the wrapper before the position, or makes one
// there: a column group or a line container.
int open_in_place(LayoutView *view, uint32_t kind, InsertPoint *at)
{
    LayoutNode *previous = at->previous;
    if (previous && Box_Kind(previous) == kind && Box_IsAnonymous(previous)) {
        *at = {previous, Box_LastChild(view, previous), nullptr};
        return 1;
    }
    LayoutNode *made = kind == BOX_KIND_COLUMN_GROUP
                           ? Box_AsNode(Box_NewColumnGroup(view, at->parent, at->next, nullptr, BOX_VARIANT_ANONYMOUS))
                           : Box_AsNode(Box_NewLineContainer(view, at->parent, at->next));
    if (!made)
        return 0;
    *at = {made, nullptr, nullptr};
    return 1;
}

// One step: INSERT_DONE, INSERT_NO_MEMORY or INSERT_NO_PLACE.
int run_step(LayoutView *view, Step step, InsertPoint *at)
{
    LayoutNode *a = at->parent;
    InsertPoint out;
    int ok;
    switch (step) {
    case CLOSE_TABLE:
        if (!is_kind(a, BOX_KIND_TABLE) || !is_kind(Box_Parent(view, a), BOX_KIND_ELEMENT))
            return INSERT_NO_PLACE;
        ok = Box_SplitAnonTable(view, a, at->previous, at->next, &out);
        break;
    case CLOSE_ROW_GROUP:
        if (!is_kind(a, BOX_KIND_ROW_GROUP))
            return INSERT_NO_PLACE;
        ok = Box_SplitAnonRowGroup(view, a, at->previous, at->next, &out);
        break;
    case CLOSE_ROW:
        if (!is_kind(a, BOX_KIND_ROW))
            return INSERT_NO_PLACE;
        ok = Box_SplitAnonRow(view, a, at->previous, at->next, &out);
        break;
    case CLOSE_CELL:
        if (!is_cell_content(view, a))
            return INSERT_NO_PLACE;
        ok = Box_SplitAnonCell(view, a, at->previous, at->next, &out);
        break;
    case CLOSE_COLUMN_GROUP:
        ok = Box_SplitAnonColumnGroup(view, a, at->previous, at->next, &out);
        break;
    case CLOSE_LINES:
        ok = Box_SplitLineContainer(view, a, at->previous, at->next, &out);
        break;
    case OPEN_TABLE:
        ok = Box_AnonTableFor(view, a, at->previous, at->next, &out);
        break;
    case OPEN_ROW_GROUP:
        ok = Box_AnonRowGroupFor(view, a, at->previous, at->next, &out);
        break;
    case OPEN_ROW:
        ok = Box_AnonRowFor(view, a, at->previous, at->next, &out);
        break;
    case OPEN_CELL:
        ok = Box_AnonCellFor(view, a, at->previous, at->next, &out);
        break;
    case OPEN_COLUMN_GROUP:
        return open_in_place(view, BOX_KIND_COLUMN_GROUP, at) ? INSERT_DONE : INSERT_NO_MEMORY;
    case OPEN_LINES:
        return open_in_place(view, BOX_KIND_LINE_CONTAINER, at) ? INSERT_DONE : INSERT_NO_MEMORY;
    default:
        return INSERT_NO_PLACE;
    }
    if (!ok)
        return INSERT_NO_MEMORY;
    *at = out;
    return INSERT_DONE;
}

// Runs the phase's sequence for the current parent; *open is set when
// the sequence hands over to the open phase.
int run_phase(LayoutView *view, const Sequence (&table)[COLUMNS], InsertPoint *at, bool *open)
{
    int column = at->parent ? column_of(Box_Kind(at->parent)) : -1;
    if (column < 0)
        return INSERT_NO_PLACE;
    *open = false;
    for (Step step : table[column]) {
        if (step == END)
            return INSERT_DONE;
        if (step == FAIL)
            return INSERT_NO_PLACE;
        if (step == OPEN_PHASE) {
            *open = true;
            return INSERT_DONE;
        }
        int status = run_step(view, step, at);
        if (status != INSERT_DONE)
            return status;
    }
    return INSERT_DONE;
}

// True when a box of the required kind lies on the way from node up to
// and including c.
bool required_above(LayoutView *view, Op op, LayoutNode *node, LayoutNode *c)
{
    uint32_t kind = required_kind(op);
    for (; node; node = Box_Parent(view, node)) {
        if (Box_Kind(node) == kind || (op == Op::Lines && Box_Kind(node) == BOX_KIND_ELEMENT))
            return true;
        if (node == c)
            break;
    }
    return false;
}

bool lies_under(LayoutView *view, LayoutNode *node, LayoutNode *c)
{
    for (node = node ? Box_Parent(view, node) : nullptr; node; node = Box_Parent(view, node))
        if (node == c)
            return true;
    return false;
}

int search(LayoutView *view, Op op, LayoutNode *record, const InsertHint *hint, InsertPoint *at,
           LayoutInlineBox **context)
{
    LayoutNode *c = record ? Layout_FindContainingBlock(view, record, context) : nullptr;
    if (!c)
        return INSERT_NO_PLACE;
    LayoutNode *p = hint && hint->next_box && hint->container == c && lies_under(view, hint->next_box, c)
                        ? hint->next_box
                        : nullptr;
    bool open = true;
    if (!p) {
        *at = {c, Box_LastChild(view, c), nullptr};
    } else {
        *at = {Box_Parent(view, p), Box_Prev(view, p), p};
        int status = INSERT_DONE;
        if (op != Op::ColumnGroup && is_kind(at->parent, BOX_KIND_COLUMN_GROUP) && Box_IsAnonymous(at->parent))
            status = run_step(view, CLOSE_COLUMN_GROUP, at);
        if (status == INSERT_DONE && op != Op::Lines && is_kind(at->parent, BOX_KIND_LINE_CONTAINER))
            status = run_step(view, CLOSE_LINES, at);
        if (status != INSERT_DONE)
            return status;
        if (op == Op::Row) {
            if (Box_IsAnonymous(at->parent) && is_cell_content(view, at->parent)) {
                status = run_step(view, CLOSE_CELL, at);
                return status != INSERT_DONE ? status
                       : is_kind(at->parent, BOX_KIND_ROW) ? INSERT_DONE : INSERT_NO_PLACE;
            }
        } else if (op == Op::ColumnGroup && is_kind(at->parent, BOX_KIND_COLUMN_GROUP)) {
            return INSERT_DONE;
        } else if (required_above(view, op, at->parent, c)) {
            int status2 = run_phase(view, kClose[(int)op], at, &open);
            if (status2 != INSERT_DONE)
                return status2;
            if (!open && op != Op::ColumnGroup && op != Op::Lines)
                return is_kind(at->parent, required_kind(op)) ? INSERT_DONE : INSERT_NO_PLACE;
            open = true;
        }
    }
    if (op == Op::ColumnGroup && is_kind(at->parent, BOX_KIND_COLUMN_GROUP))
        return INSERT_DONE;
    if (op == Op::Lines && is_kind(at->parent, BOX_KIND_LINE_CONTAINER))
        return INSERT_DONE;
    int status = run_phase(view, kOpen[(int)op], at, &open);
    if (status != INSERT_DONE)
        return status;
    return is_kind(at->parent, required_kind(op)) ? INSERT_DONE : INSERT_NO_PLACE;
}

int search_for(LayoutView *view, Op op, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
               LayoutNode **next)
{
    InsertPoint at{};
    int status = search(view, op, record, hint, &at, nullptr);
    *parent = status == INSERT_DONE ? at.parent : nullptr;
    *next = status == INSERT_DONE ? at.next : nullptr;
    return status;
}

}  // namespace

int Layout_InsertPointInTable(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                              LayoutNode **next)
{
    return search_for(view, Op::Table, record, hint, parent, next);
}

int Layout_InsertPointInRowGroup(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                                 LayoutNode **next)
{
    return search_for(view, Op::RowGroup, record, hint, parent, next);
}

int Layout_InsertPointInRow(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                            LayoutNode **next)
{
    return search_for(view, Op::Row, record, hint, parent, next);
}

int Layout_InsertPointInColumnGroup(LayoutView *view, LayoutNode *record, const InsertHint *hint,
                                    LayoutNode **parent, LayoutNode **next)
{
    return search_for(view, Op::ColumnGroup, record, hint, parent, next);
}

int Layout_InsertPointInElement(LayoutView *view, LayoutNode *record, const InsertHint *hint, LayoutNode **parent,
                                LayoutNode **next)
{
    return search_for(view, Op::Element, record, hint, parent, next);
}

int Layout_FindInsertPoint(LayoutView *view, LayoutNode *record, const InsertHint *hint,
                           LayoutLineContainer **container, LayoutInlineBox **context, intptr_t *cleared,
                           LayoutNode **next)
{
    InsertPoint at{};
    LayoutInlineBox *inline_context = nullptr;
    int status = search(view, Op::Lines, record, hint, &at, &inline_context);
    *container = nullptr;
    *next = nullptr;
    if (cleared)
        *cleared = 0;
    if (context)
        *context = inline_context;
    if (status != INSERT_DONE)
        return 0;
    auto *lines = (LayoutLineContainer *)at.parent;
    lines->flags &= ~LINES_LAID_OUT;
    Layer_NoteChange(view, &lines->node);
    *container = lines;
    *next = at.next;
    return 1;
}
