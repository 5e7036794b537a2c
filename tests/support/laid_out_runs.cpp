// laid_out_runs.cpp: the laid-out text runs of a page with their view
// rectangles.
#include "support/laid_out_runs.h"

#include "engine/core/viewport.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/selection.h"
#include "engine/markup/document_tree.h"

namespace {

// Walks the box tree from the view's root, descending into nested records and, at each text
// record, stepping through the runs of its text box. A run holds only offsets into the document
// text, so LaidOutRuns first takes one copy of that text with LaidOutText and hands it down to
// collect for slicing. Each result owns its slice of text but only borrows its record, box and run
// pointers from the layout. CopiedSelection stands apart and asks the selection code for its text.
void collect(LayoutView *view, LayoutNode *node, const std::string &text, std::vector<LaidOutRun> *out)
{
    for (LayoutNode *n = Box_FirstChild(view, node); n; n = Box_Next(view, n)) {
        if (Box_Kind(n) == BOX_KIND_RECORD) {
            collect(view, n, text, out);
            continue;
        }
        if (Box_Kind(n) != BOX_KIND_TEXT_RECORD)
            continue;
        LayoutNode *box = ((TextRecord *)n)->box;
        if (!box || Box_Kind(box) != BOX_KIND_TEXT)
            continue;
        auto *t = (LayoutTextBox *)box;
        for (LayoutNode *r = Box_FirstChild(view, box); r; r = Box_Next(view, r)) {
            auto *run = (LayoutTextRun *)r;
            // A run that reaches past the copied text is dropped, since substr would cut it short
            // or throw. With 10 bytes of text, start 8 and length 3 give 11 and the run is
            // skipped.
            if (Box_Kind(r) != BOX_KIND_TEXT_RUN || run->y == BOX_NOT_PLACED || TextRun_Width(run) <= 0 ||
                (size_t)run->start + run->length > text.size())
                continue;
            int32_t ox = 0, oy = 0;
            Layout_SumScrollOffsets(view, t->inline_box, &ox, &oy);
            Layout_BoxDocumentPosition(view, r, &ox, &oy);
            // Subtracting the scroll position turns document coordinates into view coordinates:
            // run y 20 with oy 300 and scroll_y 250 gives 70. Without a viewport the scroll counts
            // as 0.
            int32_t sx = view->viewport ? view->viewport->scroll_x : 0;
            int32_t sy = view->viewport ? view->viewport->scroll_y : 0;
            out->push_back(LaidOutRun{n, t, run, text.substr(run->start, run->length), TextRun_X(run) + ox - sx,
                                      run->y + oy - sy, (int32_t)TextRun_Width(run), (int32_t)TextRun_Height(run)});
        }
    }
}

} // namespace

std::string LaidOutText(LayoutView *view)
{
    LayoutTree *tree = Layout_Tree(view);
    auto *doc = tree ? (const DocumentTree *)tree->document : nullptr;
    if (!doc || !doc->text)
        return "";
    // The bytes are copied by length while the text is locked, so the string stays valid after the
    // unlock.
    std::string text(Document_LockText(doc), (size_t)doc->text_used);
    Document_UnlockText(doc);
    return text;
}

std::vector<LaidOutRun> LaidOutRuns(LayoutView *view)
{
    std::vector<LaidOutRun> out;
    LayoutTree *tree = Layout_Tree(view);
    if (tree && tree->root)
        collect(view, tree->root, LaidOutText(view), &out);
    return out;
}

// The result points into runs, so the vector must outlive it and stay unchanged. A needle split
// over two runs is not found, and an empty one matches the first run.
const LaidOutRun *LaidOutRun_Find(const std::vector<LaidOutRun> &runs, const std::string &needle)
{
    for (const LaidOutRun &r : runs)
        if (r.text.find(needle) != std::string::npos)
            return &r;
    return nullptr;
}

std::string CopiedSelection(LayoutView *view)
{
    // The handle belongs to this function, which frees it once the text is copied.
    HandleString h = Selection_GetText(view);
    if (!h)
        return "(none)";
    std::string text((const char *)Heap_Lock(h), HStr_Length(h));
    Heap_Unlock(h);
    Heap_FreeHandleAndBlock(h);
    return text;
}
