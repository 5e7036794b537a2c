// find_in_page.cpp: Find_TextInPage: the records are walked in document
// order and each laid-out text record's bytes fed to the find matcher
// (find_matcher.h). A match may run across text records and inline
// elements; entering or leaving any other element resets the matcher, so
// it never runs across blocks. A found match becomes the selection.
//
// Forward, the search starts at the selection's first point, skipping its
// first character so that the current match is not found again; backward,
// it runs from the start of the page and keeps the last match that ends
// before the selection's end.
#include <algorithm>
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/core/canvas_scroller.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/layout/find_matcher.h"
#include "engine/layout/inline_layout.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/line_breaker.h"
#include "engine/layout/selection.h"
#include "engine/layout/text_position.h"
#include "engine/markup/document_tree.h"

namespace {

// A place in the page: a record and, for a text record, a byte offset into
// the document text.
struct Place {
    LayoutNode *node;
    int32_t offset;
};

// Records the walk visits at most (the record tree is the page's).
constexpr int64_t FIND_RECORD_BUDGET = 4000000;
// Frames a match is scrolled into view in at most: its own and those
// around it (frames nest no deeper than a window allows; this only guards
// against a damaged chain).
constexpr int FIND_FRAME_DEPTH_LIMIT = 64;

struct Search {
    LayoutView *view;
    const FindPattern *pattern;
    const char *text;
    int64_t text_length;
};

bool is_inline_element(const LayoutNode *node)
{
    return ((const RecordNode *)node)->record.code == RECORD_CODE_INLINE;
}

// The text record's laid-out bytes [*from, *to) of the document text.
bool text_range(const Search &s, LayoutNode *record, int32_t *from, int32_t *to)
{
    LayoutNode *box = ((TextRecord *)record)->box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT)
        return false;
    auto *t = (LayoutTextBox *)box;
    int64_t start = t->start, end = (int64_t)t->start + t->length;
    if (end > s.text_length)
        end = s.text_length;
    if (start >= end)
        return false;
    *from = (int32_t)start;
    *to = (int32_t)end;
    return true;
}

// The next record in document order after node, noting every element left
// on the way up in *crossed_block when it is not an inline element.
LayoutNode *next_record(LayoutView *view, LayoutNode *root, LayoutNode *node, bool *crossed_block)
{
    if (Box_Kind(node) == BOX_KIND_RECORD || node == root) {
        if (LayoutNode *child = Box_FirstChild(view, node))
            return child;
    }
    while (node && node != root) {
        if (Box_Kind(node) == BOX_KIND_RECORD && !is_inline_element(node))
            *crossed_block = true;
        if (LayoutNode *next = Box_Next(view, node))
            return next;
        node = Box_Parent(view, node);
    }
    return nullptr;
}

// The first match from `from` (skipping its first character with skip)
// up to `stop` (null node: the end of the page). 1 with *hit.
int find_forward(const Search &s, Place from, bool skip, Place stop, FindHit *hit)
{
    LayoutTree *tree = Layout_Tree(s.view);
    FindMatcher m;
    if (!FindMatcher_Begin(&m, s.pattern, skip))
        return 0;
    int found = 0;
    int64_t budget = FIND_RECORD_BUDGET;
    LayoutNode *node = from.node;
    bool first = true;
    while (node && !found && budget-- > 0) {
        bool crossed = false;
        uint32_t kind = Box_Kind(node);
        if (kind == BOX_KIND_RECORD && !first && !is_inline_element(node))
            crossed = true;
        if (crossed && FindMatcher_Boundary(&m, hit))
            found = 1;
        int32_t a, b;
        if (!found && kind == BOX_KIND_TEXT_RECORD && text_range(s, node, &a, &b)) {
            if (first && from.offset > a)
                a = from.offset < b ? from.offset : b;
            if (stop.node == node && stop.offset < b)
                b = stop.offset < a ? a : stop.offset;
            int32_t next = a;
            found = FindMatcher_Feed(&m, node, s.text, a, b, hit, &next);
        }
        if (found || node == stop.node)
            break;
        first = false;
        crossed = false;
        node = next_record(s.view, tree->root, node, &crossed);
        if (crossed && FindMatcher_Boundary(&m, hit))
            found = 1;
    }
    if (!found)
        found = FindMatcher_Boundary(&m, hit);
    FindMatcher_End(&m);
    return found;
}

Place page_start(LayoutView *view) { return Place{Layout_Tree(view)->root, 0}; }

// The last match that ends before stop (null: anywhere in the page).
int find_backward(const Search &s, Place stop, FindHit *hit)
{
    FindHit h{};
    int found = 0;
    Place from = page_start(s.view);
    bool skip = false;
    while (find_forward(s, from, skip, stop, &h)) {
        if (stop.node && h.end.node == stop.node && h.end.offset >= stop.offset)
            break;
        *hit = h;
        found = 1;
        from = Place{(LayoutNode *)h.start.node, h.start.offset};
        skip = true;
    }
    return found;
}

LayoutSelectionPoint text_point(const FindPlace &p)
{
    return LayoutSelectionPoint{(LayoutNode *)p.node, 1, p.offset};
}

// The selection's points in document order (text records compare by their
// offsets when they are the same record; others keep the order made).
void ordered_selection(LayoutView *view, Place *first, Place *last)
{
    LayoutSelection sel = Selection_Get(view);
    *first = Place{sel.start.node, sel.start.offset};
    *last = Place{sel.end.node, sel.end.offset};
    if (sel.start.node == sel.end.node && sel.start.offset > sel.end.offset) {
        Place t = *first;
        *first = *last;
        *last = t;
    }
}

int search(const Search &s, uint32_t flags, FindHit *hit)
{
    bool has_selection = Selection_Get(s.view).start.node != nullptr;
    Place first, last;
    ordered_selection(s.view, &first, &last);
    if (!(flags & FIND_BACKWARD)) {
        bool from_start = (flags & FIND_FROM_PAGE_START) || !has_selection;
        Place from = from_start ? page_start(s.view) : first;
        if (find_forward(s, from, !from_start, Place{nullptr, 0}, hit))
            return 1;
        return (flags & FIND_WRAP) && !from_start ? find_forward(s, page_start(s.view), false, Place{nullptr, 0}, hit)
                                                  : 0;
    }
    bool from_end = (flags & FIND_FROM_PAGE_END) || !has_selection;
    if (find_backward(s, from_end ? Place{nullptr, 0} : last, hit))
        return 1;
    return (flags & FIND_WRAP) && !from_end ? find_backward(s, Place{nullptr, 0}, hit) : 0;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

// Adds to r (x0, y0, x1, y1, document coordinates) the parts of the text
// record's runs that lie in [from, to) of the document text.
void add_runs(const Search &s, LayoutNode *record, int64_t from, int64_t to, int64_t r[4], bool *any)
{
    LayoutNode *box = ((TextRecord *)record)->box;
    if (!box || Box_Kind(box) != BOX_KIND_TEXT)
        return;
    auto *t = (LayoutTextBox *)box;
    for (LayoutNode *n = Box_FirstChild(s.view, box); n; n = Box_Next(s.view, n)) {
        if (Box_Kind(n) != BOX_KIND_TEXT_RUN)
            continue;
        auto *run = (LayoutTextRun *)n;
        int64_t a = run->start, b = (int64_t)run->start + run->length;
        int64_t lo = a > from ? a : from, hi = b < to ? b : to;
        if (lo >= hi || run->y == BOX_NOT_PLACED || hi > s.text_length)
            continue;
        int64_t x = (int64_t)TextRun_X(run) + Layout_MeasureRunText(s.view, t->inline_box, s.text + a, (int32_t)(lo - a));
        int64_t w = Layout_MeasureRunText(s.view, t->inline_box, s.text + lo, (int32_t)(hi - lo));
        int32_t ox = 0, oy = 0;
        Layout_SumScrollOffsets(s.view, t->inline_box, &ox, &oy);
        Layout_BoxDocumentPosition(s.view, n, &ox, &oy);
        int64_t x0 = x + ox, y0 = (int64_t)run->y + oy;
        int64_t x1 = x0 + w, y1 = y0 + TextRun_Height(run);
        if (!*any) {
            r[0] = x0, r[1] = y0, r[2] = x1, r[3] = y1;
        } else {
            r[0] = x0 < r[0] ? x0 : r[0], r[1] = y0 < r[1] ? y0 : r[1];
            r[2] = x1 > r[2] ? x1 : r[2], r[3] = y1 > r[3] ? y1 : r[3];
        }
        *any = true;
    }
}

// The rectangle (document coordinates) of the matched text: the union of
// the runs it covers, the first and last cut at the match's offsets.
// False when it covers no laid-out run.
bool match_rect(const Search &s, const FindHit &hit, ViewRect *rect)
{
    int64_t r[4] = {0, 0, 0, 0};
    bool any = false;
    LayoutNode *node = (LayoutNode *)hit.start.node;
    LayoutNode *root = Layout_Tree(s.view)->root;
    for (int64_t budget = FIND_RECORD_BUDGET; node && budget > 0; budget--) {
        if (Box_Kind(node) == BOX_KIND_TEXT_RECORD) {
            int64_t from = node == hit.start.node ? hit.start.offset : 0;
            int64_t to = node == hit.end.node ? hit.end.offset : INT64_MAX;
            add_runs(s, node, from, to, r, &any);
        }
        if (node == hit.end.node)
            break;
        bool crossed = false;
        node = next_record(s.view, root, node, &crossed);
    }
    if (!any || r[2] <= r[0] || r[3] <= r[1])
        return false;
    *rect = ViewRect{clamp32(r[0]), clamp32(r[1]), clamp32(r[2] - r[0]), clamp32(r[3] - r[1])};
    return true;
}

bool inside(const ViewRect &r, const ViewRect &area)
{
    return r.x >= area.x && r.y >= area.y && (int64_t)r.x + r.width <= (int64_t)area.x + area.width &&
           (int64_t)r.y + r.height <= (int64_t)area.y + area.height;
}

// r cut to area; false when nothing is left.
bool cut(ViewRect *r, const ViewRect &area)
{
    int64_t x0 = r->x > area.x ? r->x : area.x, y0 = r->y > area.y ? r->y : area.y;
    int64_t x1 = std::min((int64_t)r->x + r->width, (int64_t)area.x + area.width);
    int64_t y1 = std::min((int64_t)r->y + r->height, (int64_t)area.y + area.height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    *r = ViewRect{(int32_t)x0, (int32_t)y0, (int32_t)(x1 - x0), (int32_t)(y1 - y0)};
    return true;
}

// Brings r (document coordinates of the frame) into view in the frame: when
// it is not inside the visible rectangle, its left and top edges come to
// the visible left and top, moved back by half the room left on an axis
// where it is smaller (so that it is centred). r becomes the part of it
// that shows afterwards, in view coordinates; false when none does.
bool reveal_in_frame(DocumentFrame *frame, ViewRect *r)
{
    ViewRect visible;
    CanvasScroller_VisibleRect(frame, &visible);
    if (!inside(*r, visible)) {
        int64_t x = r->x - (r->width < visible.width ? ((int64_t)visible.width - r->width) / 2 : 0);
        int64_t y = r->y - (r->height < visible.height ? ((int64_t)visible.height - r->height) / 2 : 0);
        int32_t sx = clamp32(x < 0 ? 0 : x), sy = clamp32(y < 0 ? 0 : y);
        CanvasScroller_ScrollFrameTo(frame, &sx, &sy);
        visible.x = sx, visible.y = sy;
    }
    if (!cut(r, visible))
        return false;
    r->x = clamp32((int64_t)r->x - visible.x);
    r->y = clamp32((int64_t)r->y - visible.y);
    return true;
}

// Scrolls the match into view in its frame and then in each frame around
// it that is shown, the part that shows in a frame being what its parent
// must show in turn.
void scroll_to_match(const Search &s, const FindHit &hit)
{
    Viewport *vp = s.view->viewport;
    DocumentFrame *frame = vp ? vp->frame : nullptr;
    ViewRect r;
    if (!frame || !match_rect(s, hit, &r))
        return;
    for (int depth = 0; frame && depth < FIND_FRAME_DEPTH_LIMIT; depth++) {
        if (frame->state_flags & (FRAME_NOT_SHOWN | FRAME_DORMANT))
            return;
        if (!reveal_in_frame(frame, &r) || !frame->parent || !Frame_MoveRectIntoParent(frame, &r))
            return;
        frame = frame->parent;
        r.x = clamp32((int64_t)r.x + frame->viewport.scroll_x);
        r.y = clamp32((int64_t)r.y + frame->viewport.scroll_y);
    }
}

} // namespace

int Find_TextInPage(LayoutView *view, const char *text, int32_t length, CharsetId charset, uint32_t flags)
{
    LayoutTree *tree = view ? Layout_Tree(view) : nullptr;
    if (!tree || !tree->root || !view->root_box)
        return 0;
    auto *doc = (const DocumentTree *)tree->document;
    if (!doc || !doc->text || doc->text_used <= 0)
        return 0;
    if (!text || length < 1 || length > FIND_PATTERN_MAX_BYTES)
        return 0;
    // The pattern is searched in the charset of the document's text.
    CharsetId text_charset = doc->charset < 0 ? CHARSET_UTF8 : doc->charset;
    char *converted = nullptr;
    if (charset != text_charset) {
        CharsetRange range{text, length};
        int32_t bound = Charset_Convert(nullptr, &range, text_charset, charset);
        converted = bound > 0 ? (char *)Heap_Alloc(bound) : nullptr;
        range = CharsetRange{text, length};
        int32_t n = converted ? Charset_Convert(converted, &range, text_charset, charset) : -1;
        if (n < 1) {
            Heap_Free(converted);
            return 0;
        }
        text = converted;
        length = n;
    }
    FindPattern pattern;
    if (!FindPattern_Prepare(&pattern, text, length, text_charset, flags)) {
        Heap_Free(converted);
        return 0;
    }
    Search s{view, &pattern, Document_LockText(doc), doc->text_used};
    FindHit hit{};
    int found = search(s, flags, &hit);
    if (found)
        scroll_to_match(s, hit);
    Document_UnlockText(doc);
    FindPattern_Free(&pattern);
    Heap_Free(converted);
    if (!found)
        return 0;
    Selection_TakeWindow(view);
    LayoutSelection sel{text_point(hit.start), text_point(hit.end)};
    Selection_Set(view, &sel, 1);
    return 1;
}
