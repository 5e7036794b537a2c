// selection.cpp: storing a layout view's selection and painting's copy of it.
#include "engine/layout/selection.h"

#include <cstring>

#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/text_position.h"
#include "engine/markup/document_tree.h"

namespace {

// Records a point's resolving visits at most.
constexpr int64_t RESOLVE_RECORD_BUDGET = 1000000;

// Only the start node decides emptiness; the end point is not looked at. Code that stores a
// selection therefore has to give it a start node, or it counts as empty.
bool is_empty(const LayoutSelection &s) { return s.start.node == nullptr; }

// Compares at_start as stored, so a "true" value other than 1 would look like a different point.
// The resolvers below write just 0 or 1.
bool same_point(const LayoutSelectionPoint &a, const LayoutSelectionPoint &b)
{
    return a.node == b.node && a.at_start == b.at_start && a.offset == b.offset;
}

bool empty_or_collapsed(const LayoutSelection &s) { return is_empty(s) || same_point(s.start, s.end); }

// Painting reads a text record's offset from its text box's start, and an
// element record's as 0 (before it) or 1 (after it).
PaintPoint paint_point(const LayoutSelectionPoint &p)
{
    if (!p.node)
        return PaintPoint{nullptr, 0};
    // The offset is turned from document text into box text: with a box starting at 120, offset
    // 125 paints from 5, and offset 100 is held at 0. The subtraction is done in 64 bits so it
    // cannot wrap before the clamp. Without a text box the start counts as 0.
    if (Box_Kind(p.node) == BOX_KIND_TEXT_RECORD) {
        LayoutNode *box = ((TextRecord *)p.node)->box;
        int64_t start = box && Box_Kind(box) == BOX_KIND_TEXT ? ((LayoutTextBox *)box)->start : 0;
        int64_t rel = (int64_t)p.offset - start;
        return PaintPoint{p.node, rel < 0 ? 0 : rel > INT32_MAX ? INT32_MAX : (int32_t)rel};
    }
    return PaintPoint{p.node, p.at_start ? 0 : 1};
}

} // namespace

// Stores the selection and, in the same step, the copy painting reads, so the two change together.
// The other setters in this file go through here. The selection pointer must not be null.
void Selection_Set(LayoutView *view, const LayoutSelection *selection, int repaint)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree)
        return;
    // A copy, not a reference: the old value is still needed after the store, to decide whether a
    // repaint is due.
    LayoutSelection old = tree->selection;
    const LayoutSelection &now = *selection;
    // Two empty selections count as equal whatever their end points hold, hence the separate first
    // test.
    if ((is_empty(old) && is_empty(now)) || (same_point(old.start, now.start) && same_point(old.end, now.end)))
        return;
    tree->selection = now;
    if (is_empty(now))
        tree->painted = PaintSelection{};
    else
        tree->painted = PaintSelection{paint_point(now.start), paint_point(now.end)};
    // The whole view is repainted, in view coordinates: after a find has
    // scrolled, the visible part is not at the document's top.
    DocumentFrame *frame = view->frame;
    // An empty or collapsed selection highlights nothing, so going from one to another needs no
    // repaint. Extending {p, p} to {p, q} does repaint, and so does clearing a real range.
    if (repaint && !(empty_or_collapsed(old) && empty_or_collapsed(now)) && view->viewport && frame &&
        frame->window && frame->window->display) {
        ViewRect all = {0, 0, view->viewport->view_width, view->viewport->view_height};
        if (Viewport_InvalidateRect(frame, &all))
            Viewport_FlushRepaint(frame);
    }
}

// Makes this frame the window's selecting frame. A different frame that held that place loses its
// selection with a repaint, so a window shows one frame's selection at a time. This frame's own
// selection is left alone; begin_selecting clears it.
void Selection_TakeWindow(LayoutView *view)
{
    DocumentFrame *frame = view ? view->frame : nullptr;
    BrowserWindow *window = frame ? frame->window : nullptr;
    if (!window)
        return;
    DocumentFrame *old = window->selection_frame;
    if (old && old != frame) {
        LayoutSelection none{};
        Selection_Set(&old->viewport.layout, &none, 1);
    }
    window->selection_frame = frame;
}

// Finds the text record behind a text box: from the box to the element that styles its inline box,
// then through that element's records to the one whose box points back here. The offset is passed
// on unchecked. An empty point means nothing was found.
LayoutSelectionPoint Selection_ResolveText(LayoutView *view, LayoutNode *text_box, int32_t offset)
{
    if (!text_box || Box_Kind(text_box) != BOX_KIND_TEXT)
        return LayoutSelectionPoint{};
    LayoutNode *inline_box = ((LayoutTextBox *)text_box)->inline_box;
    LayoutBox *style = inline_box ? Box_StyleBox(inline_box) : nullptr;
    RecordNode *element = style ? Record_Node(style->record) : nullptr;
    if (!element)
        return LayoutSelectionPoint{};
    // The subtree of the element, in document order, bounded.
    LayoutNode *root = &element->node, *n = Box_FirstChild(view, root);
    // Each record visited costs one step; climbing back to a parent costs none. When the budget
    // runs out the result is the empty point, as for a miss.
    for (int64_t budget = RESOLVE_RECORD_BUDGET; n && budget > 0; budget--) {
        if (Box_Kind(n) == BOX_KIND_TEXT_RECORD && ((TextRecord *)n)->box == text_box)
            return LayoutSelectionPoint{n, 1, offset};
        LayoutNode *next = Box_Kind(n) == BOX_KIND_RECORD ? Box_FirstChild(view, n) : nullptr;
        // Climbs until an ancestor has a next sibling. Stopping at root leaves next null, which
        // ends the search; without that test it would go on into the element's siblings.
        while (!next && n && n != root) {
            next = Box_Next(view, n);
            if (!next)
                n = Box_Parent(view, n);
        }
        n = next;
    }
    return LayoutSelectionPoint{};
}

// Turns a layout node into a point on the record tree. Text keeps its offset; the other listed
// kinds can only be selected as a whole, so their point lies before or after them. Kinds not
// listed give the empty point.
LayoutSelectionPoint Selection_ResolvePoint(LayoutView *view, LayoutNode *node, int32_t offset)
{
    if (!view || !node || !Layout_Tree(view))
        return LayoutSelectionPoint{};
    RecordNode *record = nullptr;
    switch (Box_Kind(node)) {
    case BOX_KIND_TEXT:
        return Selection_ResolveText(view, node, offset);
    case BOX_KIND_CHILD_FRAME: case BOX_KIND_REPLACED: case BOX_KIND_CONTROL: case BOX_KIND_PLUGIN:
    case BOX_KIND_ELEMENT:
        record = Box_OwnerRecord(view, node);
        break;
    case BOX_KIND_LINE_BREAK: {
        LayoutRecord *r = ((LayoutLineBreak *)node)->box.record;
        record = r ? Record_Node(r) : nullptr;
        break;
    }
    default:
        break;
    }
    if (!record)
        return LayoutSelectionPoint{};
    // Offset 0 gives the point before the element, and any other offset the point after it. The
    // stored offset stays 0, so equal sides of one element compare as the same point.
    return LayoutSelectionPoint{&record->node, offset == 0 ? 1u : 0u, 0};
}

// Moves the end and keeps the start as anchor, so the end may come to lie before the start in the
// document; Selection_GetText puts them in order. Without a start, or when the node gives no
// point, the selection stays as it was.
void Selection_Extend(LayoutView *view, void *node, int32_t offset)
{
    LayoutSelection sel = Selection_Get(view);
    if (!sel.start.node)
        return;
    LayoutSelectionPoint end = Selection_ResolvePoint(view, (LayoutNode *)node, offset);
    if (!end.node)
        return;
    sel.end = end;
    Selection_Set(view, &sel, 1);
}

void Selection_Clear(LayoutView *view)
{
    LayoutSelection none{};
    Selection_Set(view, &none, 1);
}

// Returns a copy, which callers such as Selection_Extend may change without touching the tree.
// Without a tree it is the empty selection.
LayoutSelection Selection_Get(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    return tree ? tree->selection : LayoutSelection{};
}

// Tests only that the two points differ, not that text lies between them: a range around a single
// image also answers 1.
int Selection_HasText(LayoutView *view)
{
    LayoutSelection s = Selection_Get(view);
    return empty_or_collapsed(s) ? 0 : 1;
}

// Answers 0 when a is at or before b, 1 when a comes after b, and 3 when there is nothing to
// compare. Callers must check for other values before using it as an order, as Selection_GetText
// does.
int Selection_ComparePoints(LayoutView *view, const LayoutSelectionPoint *a, const LayoutSelectionPoint *b)
{
    if (!view || !Layout_Tree(view) || !a->node || !b->node)
        return 3;
    if (a->node == b->node && a->at_start == b->at_start)
        return a->offset > b->offset ? 1 : 0;
    int r = NodeHeap_ComparePosition(Layout_Heap(view), a->node, a->at_start ? 1 : 0, b->node, b->at_start ? 1 : 0);
    // Answer 2 is treated as the same position in the tree, so the offsets decide, as in the test
    // above.
    if (r == 2)
        return a->offset > b->offset ? 1 : 0;
    return r;
}

namespace {

// Records the copy walks at most (the record tree is the page's).
constexpr int64_t COPY_RECORD_BUDGET = 4000000;

constexpr char LINE_END[] = "\r\n";

// The cast is valid only for nodes of kind BOX_KIND_RECORD; the walk checks the kind before it
// calls on_element.
int32_t record_code(const LayoutNode *node) { return ((const RecordNode *)node)->record.code; }

// The state of one copy. The text pointer is borrowed from the document and may be used only while
// its text is locked; first and last are already in document order.
struct Copy {
    LayoutView *view;
    HandleString out;
    const char *text;
    int64_t text_length;
    LayoutSelectionPoint first, last;
    bool added;   // text was added since the last separator
    bool spaced;  // the last text added ended with a collapsed run of white space
    bool full;    // an append failed: the copy ends
};

// Once an append fails, full stays set: later appends do nothing and copy_walk stops, so the
// string keeps what was added before the failure.
void append(Copy *c, const char *bytes, int32_t n)
{
    if (c->full || n < 1)
        return;
    if (!HStr_Append(c->out, bytes, n))
        c->full = true;
}

// Clearing added makes the next collapsible text drop its leading white space, and keeps adjoining
// block edges from each adding a line end.
void separate(Copy *c, const char *separator)
{
    append(c, separator, (int32_t)strlen(separator));
    c->added = false;
    c->spaced = false;
}

// White space as the line breaker collapses it.
bool is_white(char b) { return Char_Is((uint8_t)b, CC_SPACE_OR_CONTROL); }

void copy_text(Copy *c, LayoutNode *record)
{
    LayoutNode *box = ((TextRecord *)record)->box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT)
        return;
    auto *t = (LayoutTextBox *)box;
    // Offsets count from the start of the document's text. A box at 100 with length 20, a first
    // offset of 105 and a last offset of 112 copy the bytes 105 to 111. If both points are in this
    // record, both cuts apply.
    int64_t from = t->start, to = (int64_t)t->start + t->length;
    if (record == c->first.node && c->first.offset > from)
        from = c->first.offset;
    if (record == c->last.node && c->last.offset < to)
        to = c->last.offset;
    if (to > c->text_length)
        to = c->text_length;
    const InlineFormat *format = Box_Variant(box) == 0 ? InlineLayout_Format(c->view, t->inline_box) : nullptr;
    uint32_t white_space = format ? format->white_space : WHITE_SPACE_NORMAL;
    // At the start of the copy or after a separator, leading white space would not follow any text
    // on its line, so it is skipped unless the text is pre.
    if (!c->added && Box_Variant(box) == 0 && white_space != WHITE_SPACE_PRE)
        while (from < to && is_white(c->text[from]))
            from++;
    // Leaving before added is set means that a record of nothing but skipped white space, as
    // between two blocks, causes no extra line end.
    if (from >= to)
        return;
    if (Box_Variant(box) != 0 || white_space == WHITE_SPACE_PRE || white_space == WHITE_SPACE_PRE_WRAP) {
        append(c, c->text + from, (int32_t)(to - from));
        c->spaced = false;
    } else {
        // The text is kept as written: its runs of white space are copied
        // as they show, one space (a line end where pre-line keeps one).
        for (int64_t at = from; at < to;) {
            int64_t end = at;
            if (!is_white(c->text[at])) {
                while (end < to && !is_white(c->text[end]))
                    end++;
                append(c, c->text + at, (int32_t)(end - at));
                c->spaced = false;
                at = end;
                continue;
            }
            bool line = false;
            while (end < to && is_white(c->text[end]))
                line |= c->text[end++] == '\n';
            // With "a", space, newline, space, "b", normal text gives "a b" and pre-line gives a
            // line end between the letters. The spaced flag outlives the record, so "a " followed
            // by " b" in the next record still gives one space.
            if (line && white_space == WHITE_SPACE_PRE_LINE)
                append(c, LINE_END, (int32_t)strlen(LINE_END));
            else if (!c->spaced)
                append(c, " ", 1);
            c->spaced = true;
            at = end;
        }
    }
    c->added = true;
}

void on_element(Copy *c, LayoutNode *record, bool leaving)
{
    int32_t code = record_code(record);
    // Blocks ask for a line end both on entering and on leaving, but only if text came since the
    // last separator, so nested blocks yield one. Rows and line breaks add theirs regardless,
    // which keeps two breaks in a row as two. A row with cells "a" and "b" becomes "a b " and a
    // line end.
    if (code == RECORD_CODE_BLOCK) {
        if (c->added)
            separate(c, LINE_END);
    } else if (leaving && (code == RECORD_CODE_ROW || code == RECORD_CODE_LINE_BREAK)) {
        separate(c, LINE_END);
    } else if (leaving && (code == RECORD_CODE_CELL || code == RECORD_CODE_CAPTION)) {
        separate(c, " ");
    }
}

bool is_point(const LayoutSelectionPoint &p, LayoutNode *node, bool entering)
{
    // A text record matches on entering whatever its at_start, since its offset does the cutting.
    // An element matches on entering when the point is before it, and on leaving when it is after.
    return p.node == node && (Box_Kind(node) == BOX_KIND_TEXT_RECORD || (p.at_start != 0) == entering);
}

// Walks the records in document order, entering and leaving each, from the
// first point to the last.
void copy_walk(Copy *c)
{
    LayoutTree *tree = Layout_Tree(c->view);
    LayoutNode *node = tree->root;
    bool inside = false;
    int64_t budget = COPY_RECORD_BUDGET;
    while (node && budget-- > 0 && !c->full) {
        // Entering node.
        if (is_point(c->first, node, true))
            inside = true;
        if (inside && Box_Kind(node) == BOX_KIND_RECORD)
            on_element(c, node, false);
        if (inside && Box_Kind(node) == BOX_KIND_TEXT_RECORD)
            copy_text(c, node);
        // Tested after the copying, while the first point is tested before it, so a selection that
        // begins and ends in one text record still copies that record.
        if (inside && is_point(c->last, node, true))
            return;
        LayoutNode *child = Box_Kind(node) == BOX_KIND_RECORD || node == tree->root ? Box_FirstChild(c->view, node)
                                                                                     : nullptr;
        if (child) {
            node = child;
            continue;
        }
        // Leaving node and every ancestor that has no next sibling.
        for (;;) {
            if (Box_Kind(node) == BOX_KIND_RECORD) {
                if (is_point(c->first, node, false))
                    inside = true;
                if (inside)
                    on_element(c, node, true);
                if (inside && is_point(c->last, node, false))
                    return;
            }
            // Tested before looking for a sibling, so the walk ends with the root and does not run
            // on beyond it.
            if (node == tree->root)
                return;
            if (LayoutNode *next = Box_Next(c->view, node)) {
                node = next;
                break;
            }
            node = Box_Parent(c->view, node);
            if (!node)
                return;
        }
    }
}

} // namespace

// Returns a new string for the caller to keep, or 0 when there is no selected range, no document
// text or no memory for the string. If memory or the record budget runs out during the walk, the
// part copied so far is returned.
HandleString Selection_GetText(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree || !tree->root || !Selection_HasText(view))
        return 0;
    auto *doc = (const DocumentTree *)tree->document;
    if (!doc || !doc->text || doc->text_used <= 0)
        return 0;
    LayoutSelection sel = tree->selection;
    int order = Selection_ComparePoints(view, &sel.start, &sel.end);
    if (order != 0 && order != 1)
        return 0;
    Copy c{};
    c.view = view;
    // A selection extended backwards is swapped here: a start at offset 40 and an end at 12 in one
    // record are copied from 12 to 40. The stored selection is not changed.
    c.first = order == 0 ? sel.start : sel.end;
    c.last = order == 0 ? sel.end : sel.start;
    // Created before the text is locked, so the failure return has no lock to undo.
    c.out = HStr_Create("", 0);
    if (!c.out)
        return 0;
    c.text = Document_LockText(doc);
    c.text_length = doc->text_used;
    copy_walk(&c);
    Document_UnlockText(doc);
    return c.out;
}

// ---------------------------------------------------------------- selecting with the pen and a rectangle

namespace {

// Records the rectangle search visits at most.
constexpr int64_t RECT_RECORD_BUDGET = 4000000;

// The record after node in document order (children first), or null.
LayoutNode *next_record(LayoutView *view, LayoutNode *root, LayoutNode *node)
{
    if (Box_Kind(node) == BOX_KIND_RECORD || node == root)
        if (LayoutNode *child = Box_FirstChild(view, node))
            return child;
    // Climbs to the nearest ancestor with a next sibling. Reaching root ends the walk, so records
    // outside it are not visited.
    while (node && node != root) {
        if (LayoutNode *next = Box_Next(view, node))
            return next;
        node = Box_Parent(view, node);
    }
    return nullptr;
}

// The rectangle is in view coordinates, and sx and sy are the scroll position that brings a run's
// document position into them. first is set once, while last is overwritten by each run that meets
// the rectangle.
struct RectSearch {
    LayoutView *view;
    const ViewRect *rect;
    int64_t sx, sy;
    LayoutSelectionPoint first, last;
};

// The runs of one text record that meet the rectangle: the first of all
// gives the start (the offset at the left edge), the last the end (the
// offset at the right edge).
void rect_runs(RectSearch *s, LayoutNode *record)
{
    LayoutNode *box = ((TextRecord *)record)->box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT)
        return;
    auto *t = (LayoutTextBox *)box;
    const ViewRect &r = *s->rect;
    for (LayoutNode *n = Box_FirstChild(s->view, box); n; n = Box_Next(s->view, n)) {
        if (Box_Kind(n) != BOX_KIND_TEXT_RUN)
            continue;
        auto *run = (LayoutTextRun *)n;
        if (run->y == BOX_NOT_PLACED)
            continue;
        int32_t ox = 0, oy = 0;
        Layout_SumScrollOffsets(s->view, t->inline_box, &ox, &oy);
        Layout_BoxDocumentPosition(s->view, n, &ox, &oy);
        // A run at x 30 with an offset of 100 and a scroll position of 80 lies at view x 50. The
        // sums are 64-bit so that far-off content cannot overflow.
        int64_t x = (int64_t)TextRun_X(run) + ox - s->sx, y = (int64_t)run->y + oy - s->sy;
        int64_t w = TextRun_Width(run), h = TextRun_Height(run);
        // Touching edges do not count: a rectangle from x 10 with width 20 does not meet a run
        // that starts at x 30.
        if (w <= 0 || h <= 0 || x >= (int64_t)r.x + r.width || (int64_t)r.x >= x + w || y >= (int64_t)r.y + r.height ||
            (int64_t)r.y >= y + h)
            continue;
        int32_t run_x = x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : (int32_t)x;
        if (!s->first.node) {
            // A negative answer falls back to the run's start. An empty run with no offset leaves
            // first unset, so a later run can provide it.
            int32_t at = Layout_TextOffsetAtX(s->view, t->inline_box, r.x, run, run_x);
            if (at >= 0 || run->length > 0)
                s->first = LayoutSelectionPoint{record, 1, at >= 0 ? at : (int32_t)run->start};
        }
        int64_t right = (int64_t)r.x + r.width;
        // Without a usable offset at the right edge, the end is the end of the run: start 200 and
        // length 10 give 210.
        int32_t at = right > INT32_MAX ? -1 : Layout_TextOffsetAtX(s->view, t->inline_box, (int32_t)right, run, run_x);
        s->last = LayoutSelectionPoint{record, 1, at >= 0 ? at : (int32_t)((int64_t)run->start + run->length)};
    }
}

// The window's selecting frame becomes this one; the selections of the
// old one and of this one are cleared with repaint.
void begin_selecting(LayoutView *view)
{
    // Selection_TakeWindow clears only a different frame's selection, so this view's own needs the
    // second call.
    Selection_TakeWindow(view);
    Selection_Clear(view);
}

} // namespace

void Selection_StartAt(LayoutView *view, const ViewRect *rect)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree)
        return;
    // The old selection is cleared before the rectangle is checked, so an empty rectangle, or one
    // that meets no text, leaves nothing selected.
    begin_selecting(view);
    auto *doc = (const DocumentTree *)tree->document;
    if (!tree->root || !doc || !doc->text || rect->width <= 0 || rect->height <= 0)
        return;
    RectSearch s = {view, rect, view->viewport ? view->viewport->scroll_x : 0,
                    view->viewport ? view->viewport->scroll_y : 0, {}, {}};
    int64_t budget = RECT_RECORD_BUDGET;
    for (LayoutNode *n = tree->root; n && budget-- > 0; n = next_record(view, tree->root, n))
        if (Box_Kind(n) == BOX_KIND_TEXT_RECORD)
            rect_runs(&s, n);
    if (!s.first.node || !s.last.node)
        return;
    // The range runs in document order from the first run met to the last, so text between them is
    // selected even where it lies outside the rectangle.
    LayoutSelection sel = {s.first, s.last};
    Selection_Set(view, &sel, 1);
}

void Selection_StartAtPoint(LayoutView *view, int32_t x, int32_t y)
{
    if (!view || !Layout_Tree(view))
        return;
    begin_selecting(view);
    LayoutTextPosition at;
    Layout_TextPositionAtPoint(view, x, y, &at);
    LayoutSelectionPoint p = Selection_ResolvePoint(view, at.node, at.offset);
    if (!p.node)
        return;
    // Start and end are the same point: a collapsed selection that serves as the anchor for
    // Selection_Extend. It highlights nothing, and begin_selecting has already repainted any old
    // range, so no repaint is asked for.
    LayoutSelection sel = {p, p};
    Selection_Set(view, &sel, 0);
}
