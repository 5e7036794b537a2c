// selection.cpp: storing a layout view's selection and painting's copy of it.
#include "engine/layout/selection.h"

#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"

namespace {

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
