// selection.cpp: storing a layout view's selection and painting's copy of it.
#include "engine/layout/selection.h"

#include <cstring>

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/markup/document_tree.h"

namespace {

// Records a point's resolving visits at most.
constexpr int64_t RESOLVE_RECORD_BUDGET = 1000000;

bool is_empty(const LayoutSelection &s) { return s.start.node == nullptr; }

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
    if (Box_Kind(p.node) == BOX_KIND_TEXT_RECORD) {
        LayoutNode *box = ((TextRecord *)p.node)->box;
        int64_t start = box && Box_Kind(box) == BOX_KIND_TEXT ? ((LayoutTextBox *)box)->start : 0;
        int64_t rel = (int64_t)p.offset - start;
        return PaintPoint{p.node, rel < 0 ? 0 : rel > INT32_MAX ? INT32_MAX : (int32_t)rel};
    }
    return PaintPoint{p.node, p.at_start ? 0 : 1};
}

} // namespace

void Selection_Set(LayoutView *view, const LayoutSelection *selection, int repaint)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree)
        return;
    LayoutSelection old = tree->selection;
    const LayoutSelection &now = *selection;
    if ((is_empty(old) && is_empty(now)) || (same_point(old.start, now.start) && same_point(old.end, now.end)))
        return;
    tree->selection = now;
    if (is_empty(now))
        tree->painted = PaintSelection{};
    else
        tree->painted = PaintSelection{paint_point(now.start), paint_point(now.end)};
    if (repaint && !(empty_or_collapsed(old) && empty_or_collapsed(now)) && view->viewport) {
        ViewRect all = {0, 0, view->viewport->view_width, view->viewport->view_height};
        BoxTreeStandIns.invalidate_rect(view, &all);
    }
}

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
    for (int64_t budget = RESOLVE_RECORD_BUDGET; n && budget > 0; budget--) {
        if (Box_Kind(n) == BOX_KIND_TEXT_RECORD && ((TextRecord *)n)->box == text_box)
            return LayoutSelectionPoint{n, 1, offset};
        LayoutNode *next = Box_Kind(n) == BOX_KIND_RECORD ? Box_FirstChild(view, n) : nullptr;
        while (!next && n && n != root) {
            next = Box_Next(view, n);
            if (!next)
                n = Box_Parent(view, n);
        }
        n = next;
    }
    return LayoutSelectionPoint{};
}

void Selection_Extend(LayoutView *view, void *node, int32_t offset)
{
    LayoutSelection sel = Selection_Get(view);
    if (!sel.start.node)
        return;
    LayoutSelectionPoint end = Selection_ResolveText(view, (LayoutNode *)node, offset);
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

LayoutSelection Selection_Get(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    return tree ? tree->selection : LayoutSelection{};
}

int Selection_HasText(LayoutView *view)
{
    LayoutSelection s = Selection_Get(view);
    return empty_or_collapsed(s) ? 0 : 1;
}

namespace {

// Records the copy walks at most (the record tree is the page's).
constexpr int64_t COPY_RECORD_BUDGET = 4000000;

constexpr char LINE_END[] = "\r\n";

int32_t record_code(const LayoutNode *node) { return ((const RecordNode *)node)->record.code; }

// 0 a before b, 1 a after b, 3 not comparable.
int compare_points(LayoutView *view, const LayoutSelectionPoint &a, const LayoutSelectionPoint &b)
{
    if (a.node == b.node && a.at_start == b.at_start)
        return a.offset > b.offset ? 1 : 0;
    int r = NodeHeap_ComparePosition(Layout_Heap(view), a.node, a.at_start ? 1 : 0, b.node, b.at_start ? 1 : 0);
    if (r == 2)
        return a.offset > b.offset ? 1 : 0;
    return r;
}

struct Copy {
    LayoutView *view;
    HandleString out;
    const char *text;
    int64_t text_length;
    LayoutSelectionPoint first, last;
    bool added;   // text was added since the last separator
    bool full;    // an append failed: the copy ends
};

void append(Copy *c, const char *bytes, int32_t n)
{
    if (c->full || n < 1)
        return;
    if (!HStr_Append(c->out, bytes, n))
        c->full = true;
}

void separate(Copy *c, const char *separator)
{
    append(c, separator, (int32_t)strlen(separator));
    c->added = false;
}

void copy_text(Copy *c, LayoutNode *record)
{
    LayoutNode *box = ((TextRecord *)record)->box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT)
        return;
    auto *t = (LayoutTextBox *)box;
    int64_t from = t->start, to = (int64_t)t->start + t->length;
    if (record == c->first.node && c->first.offset > from)
        from = c->first.offset;
    if (record == c->last.node && c->last.offset < to)
        to = c->last.offset;
    if (to > c->text_length)
        to = c->text_length;
    if (!c->added && Box_Variant(box) == 0) {
        const InlineFormat *format = InlineLayout_Format(c->view, t->inline_box);
        if (!format || format->white_space != WHITE_SPACE_PRE)
            while (from < to && Char_Is((uint8_t)c->text[from], CC_BLANK))
                from++;
    }
    if (from < to) {
        append(c, c->text + from, (int32_t)(to - from));
        c->added = true;
    }
}

void on_element(Copy *c, LayoutNode *record, bool leaving)
{
    int32_t code = record_code(record);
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

HandleString Selection_GetText(LayoutView *view)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree || !tree->root || !Selection_HasText(view))
        return 0;
    auto *doc = (const DocumentTree *)tree->document;
    if (!doc || !doc->text || doc->text_used <= 0)
        return 0;
    LayoutSelection sel = tree->selection;
    int order = compare_points(view, sel.start, sel.end);
    if (order != 0 && order != 1)
        return 0;
    Copy c{};
    c.view = view;
    c.first = order == 0 ? sel.start : sel.end;
    c.last = order == 0 ? sel.end : sel.start;
    c.out = HStr_Create("", 0);
    if (!c.out)
        return 0;
    c.text = Document_LockText(doc);
    c.text_length = doc->text_used;
    copy_walk(&c);
    Document_UnlockText(doc);
    return c.out;
}
