// style_refresh.cpp: restyling elements after their attributes, classes,
// ids or the document's style sheets changed.
//
// A refresh matches the rules of each element again, computes its style
// and merges it into its layout record (LayoutView_MergeStyleChange), which
// raises the refresh's change class (CHANGE_NONE .. CHANGE_REBUILD, the
// largest wins) and change bits. Only then is layout asked for the least
// work the class needs, once for the whole refresh: a repaint of the
// changed rectangle, an extent update, dirty lines from the record, or a
// rebuild of the element's presentation through the pending-edit queue.
// The body's style also decides the canvas's (background and overflow move
// to the page when the html element has none), so restyling the body
// restyles the html element's record, which is the layout's root record,
// and the refresh goes on from there.
//
// After late style sheets the viewer restyles the whole document from the
// html element (Viewer_RestyleDocument); while a non-blocking sheet is
// still due, styles are provisional (VIEW_STYLES_PROVISIONAL) and the
// document is restyled once nothing is pending.
#include "engine/base/status.h"
#include "engine/core/document_frame.h"
#include "engine/core/page_modules.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/pending_sheets.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/cascade.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

namespace {

RecordNode *record_of(void *element)
{
    return element && Node_Type(element) == NODE_ELEMENT ? (RecordNode *)((ElementNode *)element)->layout : nullptr;
}

// Whether the record hangs under the layout tree's root record.
bool attached(LayoutView *view, RecordNode *record)
{
    LayoutTree *tree = Layout_Tree(view);
    if (!tree || !record)
        return false;
    for (void *n = record; n; n = NodeHeap_Header(Layout_Heap(view), n)->parent)
        if (n == tree->root_record)
            return true;
    return false;
}

// The pseudo-class bits a link's focus item gives the link and its content
// (0: the element is no link, or has no item).
uint32_t link_bits_of(void *element)
{
    RecordNode *r = record_of(element);
    auto *item = r ? (FocusItem *)r->focus : nullptr;
    return item && (item->flags & FI_LINKS) ? (uint32_t)FocusItem_StateIndex(item->flags) : 0u;
}

// The bits of the nearest link around the element, the element included.
uint32_t enclosing_link_bits(DocumentViewer *v, void *element)
{
    for (void *n = element; n && Node_Type(n) == NODE_ELEMENT; n = Node_Parent(v->run.tree, n))
        if (uint32_t bits = link_bits_of(n))
            return bits;
    return 0;
}

// The element's style computed in the pseudo-class state (held by the
// caller): 1, or 0 out of memory.
int compute_in_state(DocumentViewer *v, void *element, uint32_t state, StylePropertyList **out)
{
    uint32_t saved = v->current->link_state;
    v->current->link_state = state;
    int ok = Viewer_ComputeNodeStyle(v, element, out);
    v->current->link_state = saved;
    return ok;
}

void release(DocumentViewer *v, StylePropertyList **style)
{
    if (*style)
        StyleRef_Release(style, v->style.store);
}

void unite(ViewRect *into, const ViewRect &more)
{
    if (more.width <= 0 || more.height <= 0)
        return;
    if (into->width <= 0 || into->height <= 0) {
        *into = more;
        return;
    }
    int64_t right = into->x + (int64_t)into->width, bottom = into->y + (int64_t)into->height;
    int64_t r2 = more.x + (int64_t)more.width, b2 = more.y + (int64_t)more.height;
    into->x = into->x < more.x ? into->x : more.x;
    into->y = into->y < more.y ? into->y : more.y;
    into->width = (int32_t)((right > r2 ? right : r2) - into->x);
    into->height = (int32_t)((bottom > b2 ? bottom : b2) - into->y);
}

// Merges a new style into a record, collecting the changed rectangle when
// the refresh keeps one: 1, or 0 out of memory.
int merge(DocumentViewer *v, RecordNode *record, StylePropertyList **style, StyleRefresh *refresh)
{
    ViewRect rect = {0, 0, 0, 0};
    int ok = LayoutView_MergeStyleChange(v->run.layout, record, style, &refresh->change, &refresh->bits,
                                         refresh->collect_rect ? &rect : nullptr);
    if (ok && refresh->collect_rect)
        unite(&refresh->rect, rect);
    return ok;
}

// Restyles the subtree in document order, each element in the state of
// the link around it: 0, or -6.
int32_t restyle_subtree(DocumentViewer *v, void *root, StyleRefresh *refresh, int presented)
{
    NodeWalkCursor cursor;
    if (!NodeHeap_StartCursor(&v->run.tree->heap, root, &cursor))
        return 0;
    void *link = nullptr;
    uint32_t outer = enclosing_link_bits(v, Node_Parent(v->run.tree, root));
    void *node = nullptr;
    int direction = 0;
    do {
        NodeHeap_WalkNext(&cursor, &v->run.tree->heap, &node, &direction);
        if (!node || Node_Type(node) != NODE_ELEMENT)
            continue;
        if (direction == 0) {
            if (node == link)
                link = nullptr;
            continue;
        }
        uint32_t own = link ? 0 : link_bits_of(node);
        if (own)
            link = node;
        refresh->link_state = own ? own : link ? link_bits_of(link) : outer;
        if (Viewer_RestyleElement(v, node, refresh, presented) != 0)
            return ST_NO_MEMORY;
    } while (node && !(node == root && direction == 0));
    return 0;
}

// Steps 5 to 8 of a refresh: the layout work of the class, from the record
// (the root record when the body asked for it). 0, or -6.
int32_t apply_class(DocumentViewer *v, void *element, RecordNode *record, StyleRefresh *refresh)
{
    LayoutView *view = v->run.layout;
    if (refresh->use_root) {
        record = Layout_Tree(view)->root_record;
        element = Document_HtmlElement(v->run.tree);
    }
    if (!LayoutView_ApplyChangeClass(view, record, &refresh->change, refresh->bits, 1))
        return ST_NO_MEMORY;
    if (refresh->change != CHANGE_REBUILD)
        return 0;
    // Only when the rebuild cannot be queued are the lines laid out again instead.
    if (Viewer_RequestRebuild(v, element, 0) != 0)
        BoxTreeStandIns.mark_lines_dirty(view, record);
    return 0;
}

// A restyle of a made page waits for sheets parsed again after a change:
// the viewer's step parses them (within the sheet budget) rather than wait
// for frame steps, which run no page making once the page is made.
void parse_sheets(PageView *view)
{
    PageModuleRegistry *registry = view->registry;
    if (!registry || !registry->pending_hook ||
        (view->flags & (VIEW_ACTIVE | VIEW_SUSPENDED | VIEW_NO_LAYOUT)) != VIEW_ACTIVE)
        return;
    int32_t parsed = 0;
    (void)registry->pending_hook(view, registry->sheet_budget_ms, &parsed);
}

}  // namespace

int32_t Viewer_RestyleElement(DocumentViewer *viewer, void *element, StyleRefresh *refresh, int presented)
{
    const CssMatchSet **slot = Viewer_DeclarationSlot(element);
    if (!*slot)
        return 0;   // never matched: its first style is still to come
    *slot = nullptr;
    const CssMatchSet *set = nullptr;
    if (Viewer_EnsureDeclarations(viewer, element, &set) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    RecordNode *record = record_of(element);
    if (!presented || !record)
        return 0;
    int32_t id = Viewer_ElementId(element);
    if (id == HTML_EL_BODY && element == Document_BodyElement(viewer->run.tree))
        return Viewer_RestyleBody(viewer, element, refresh);
    if (element == Document_HtmlElement(viewer->run.tree))
        return 0;   // its record is the canvas's, which the body's restyle sets
    StylePropertyList *style = nullptr;
    int ok = compute_in_state(viewer, element, refresh->link_state, &style) && merge(viewer, record, &style, refresh);
    release(viewer, &style);
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t Viewer_RestyleBody(DocumentViewer *viewer, void *body, StyleRefresh *refresh)
{
    void *html = Node_Parent(viewer->run.tree, body);
    RecordNode *body_record = record_of(body);
    RecordNode *root_record = Layout_Tree(viewer->run.layout)->root_record;
    if (!html || Node_Type(html) != NODE_ELEMENT || !body_record || !root_record)
        return 0;
    const CssMatchSet *set = nullptr;
    if (!*Viewer_DeclarationSlot(html) && Viewer_EnsureDeclarations(viewer, html, &set) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    StylePropertyList *html_style = nullptr, *body_style = nullptr, *canvas = nullptr;
    int background = 0, overflow_moved = 0;
    int32_t overflow = 0;
    int ok = compute_in_state(viewer, html, 0, &html_style) && compute_in_state(viewer, body, 0, &body_style) &&
             Viewer_PropagateCanvasStyle(viewer, &html_style, &body_style, &canvas, &background, &overflow_moved,
                                         &overflow) &&
             merge(viewer, body_record, &body_style, refresh) && merge(viewer, root_record, &canvas, refresh);
    if (ok) {
        Viewer_MarkCanvasTakeover(body_record, background, overflow_moved);
        if (viewer->run.viewport)
            Viewport_SetOverflow(viewer->run.viewport, overflow);
        refresh->use_root = 1;
    }
    release(viewer, &html_style);
    release(viewer, &body_style);
    release(viewer, &canvas);
    return ok ? 0 : ST_NO_MEMORY;
}

int32_t Viewer_RefreshStyle(DocumentViewer *viewer, void *element, int deep)
{
    DocumentTree *tree = viewer->run.tree;
    if (!element || Node_Type(element) != NODE_ELEMENT || !tree || !viewer->run.layout)
        return 0;
    void *top = element;
    for (void *p = Node_Parent(tree, element); p; p = Node_Parent(tree, p))
        top = p;
    if (top != tree->heap.root)
        return 0;   // outside the document
    void *html = Document_HtmlElement(tree);
    RecordNode *record = element == html ? Layout_Tree(viewer->run.layout)->root_record : record_of(element);
    int presented = attached(viewer->run.layout, record);
    StyleRefresh refresh = {};
    if (deep) {
        if (restyle_subtree(viewer, element, &refresh, presented) != 0)
            return ST_NO_MEMORY;
    } else {
        refresh.collect_rect = 1;
        refresh.link_state = enclosing_link_bits(viewer, element);
        if (Viewer_RestyleElement(viewer, element, &refresh, presented) != 0)
            return ST_NO_MEMORY;
        void *body = element == html ? Document_BodyElement(tree) : nullptr;
        if (body && Node_Type(body) == NODE_ELEMENT && Viewer_RestyleElement(viewer, body, &refresh, presented) != 0)
            return ST_NO_MEMORY;
    }
    if (!presented || refresh.change == CHANGE_NONE)
        return 0;
    return apply_class(viewer, element, record, &refresh);
}

int32_t Viewer_RestyleDocument(DocumentViewer *viewer)
{
    PageView *view = viewer->page_view;
    void *html = Document_HtmlElement(viewer->run.tree);
    if (!view || !html)
        return 0;
    bool reset = view->style_flags & VIEW_SHEETS_CHANGED;
    if (reset) {
        // The rules of sheets that left or moved are in the store: the
        // cascade starts again from the sheets of the inside list. The
        // matched declarations went with the old rules, so every element
        // is matched again at once; the sheets parsed again restyle it
        // once more.
        view->style_flags &= ~VIEW_SHEETS_CHANGED;
        if (PageView_ResetStyleContext(view) == ST_NO_MEMORY)
            return ST_NO_MEMORY;
    }
    if (reset)
        parse_sheets(view);
    bool again = reset && PageView_PendingState(view, 0) != 0;
    view->style_flags = again ? view->style_flags | VIEW_RESTYLE_WANTED : view->style_flags & ~VIEW_RESTYLE_WANTED;
    void *body = Document_BodyElement(viewer->run.tree);
    if (body && viewer->style.parser && !PresHint_LinkColors(&viewer->hints, viewer->style.parser, body))
        return ST_NO_MEMORY;
    int32_t r = Viewer_RefreshStyle(viewer, html, 1);
    return r == 0 && again ? ST_NOT_YET : r;
}

int32_t Viewer_RestyleAfterSheets(DocumentViewer *viewer, int finished)
{
    PageView *view = viewer->page_view;
    if (!view || !Document_HtmlElement(viewer->run.tree))
        return 0;
    uint32_t wanted = VIEW_STYLES_PROVISIONAL | VIEW_RESTYLE_WANTED | VIEW_SHEETS_CHANGED;
    if (!(view->style_flags & wanted))
        return 0;
    // Provisional styles end in the walk; other restyles wait for the end of the page.
    if (!finished && !(view->style_flags & VIEW_STYLES_PROVISIONAL))
        return 0;
    if (!(view->style_flags & VIEW_STYLES_PROVISIONAL))
        parse_sheets(view);
    if (PageView_PendingState(view, 0) != 0)
        return ST_NOT_YET;
    if (view->style_flags & VIEW_STYLES_PROVISIONAL)
        view->style_flags = (view->style_flags & ~VIEW_STYLES_PROVISIONAL) | VIEW_RESTYLE_WANTED;
    int32_t r = Viewer_RestyleDocument(viewer);
    return r == 0 ? 1 : r;
}
