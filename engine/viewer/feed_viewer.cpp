// feed_viewer.cpp: the feed viewer: one walk over the feed view, styles by
// kind, heading links, and item markup in frames of their own.
#include "engine/viewer/feed_viewer.h"

#include <cstring>

#include "engine/base/host_clock.h"
#include "engine/base/status.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/frame_load.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/markup/feed_view.h"
#include "engine/markup/page_document.h"
#include "engine/net/load_request.h"
#include "engine/net/media_type.h"
#include "engine/style/cascade.h"
#include "engine/style/style_list.h"

namespace {

// The slice length taken when slice_budget is 0 at start. A negative budget is kept as it is, and
// makes FeedViewer_Step run without a time limit.
enum : int32_t { DEFAULT_SLICE_MS = 150 };
// The events a heading link's or a content frame's focus item follows.
constexpr int32_t FOCUS_EVENTS = STATE_MASK_FOCUS | STATE_MASK_BLUR;
// Bytes of a content document's base element beyond its address.
constexpr int64_t CONTENT_TEXT_LIMIT = (int64_t)1 << 30;

// Valid only while run sits at the start of DocumentViewer: FeedViewer_CreateForFrame passes out
// &viewer->run and this cast turns it back.
DocumentViewer *viewer_of(PageMakerRun *run) { return (DocumentViewer *)run; }
// The element's own layout field serves as the slot: box creation stores the new record through
// it, and record_of reads it back. Pass elements only, since nothing is checked here.
RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }
RecordNode *record_of(void *node) { return node && Node_IsElement(node) ? *slot_of(node) : nullptr; }
// A record that boxes may go under: made, with a box (none below display:none).
RecordNode *usable(RecordNode *r) { return r && r->record.box ? r : nullptr; }

// Depends on the order of the kind values from FEED_HEADER to FEED_IFRAME: a kind added between
// them becomes visible at once. Entering and leaving an element must both use this test, or a
// skipped subtree would be closed without having been opened.
bool shown_kind(int32_t kind) { return kind == FEED_UNKNOWN_KIND || kind == FEED_ITEM || (kind >= FEED_HEADER && kind <= FEED_IFRAME); }

// ---- Declarations

uint8_t info_type(int32_t id)
{
    // A property with no info, or with an initial type of 0, is treated as a keyword property.
    const StylePropertyInfo *info = Style_PropertyInfo(id);
    return info && info->initial_type ? info->initial_type : (uint8_t)STYLE_TYPE_KEYWORD;
}

bool keyword(StyleBuilder *b, int32_t id, int32_t code) { return Style_Set(b, id, info_type(id), 0, code) != nullptr; }

bool pixels(StyleBuilder *b, int32_t id, int32_t value)
{
    // Style_Set makes the entry and the number is filled in afterwards; a null entry is the only
    // failure reported.
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_INTEGER, STYLE_UNIT_PX, CSS_KW_NO_KEYWORD);
    if (e)
        e->number = value;
    return e != nullptr;
}

bool percent(StyleBuilder *b, int32_t id, int32_t value)
{
    // Percentages are stored in thousandths, so 50 becomes 50000.
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_FIXED, STYLE_UNIT_PERCENT, CSS_KW_NO_KEYWORD);
    if (e)
        e->number = value * 1000;
    return e != nullptr;
}

bool colour(StyleBuilder *b, int32_t id, uint32_t rgb)
{
    // Only the low 24 bits are kept: 0xff102030 is stored as 0x102030.
    StyleEntry *e = Style_Set(b, id, STYLE_TYPE_COLOR, STYLE_COLOR_LITERAL, CSS_KW_NO_KEYWORD);
    if (e)
        e->color = rgb & 0xffffff;
    return e != nullptr;
}

// In these three tables the index is the side, and it is also the bit number in the mask given to
// border(). All three must keep the order top, right, bottom, left.
const int32_t kBorderWidth[4] = {STYLE_ID_BORDER_TOP_WIDTH, STYLE_ID_BORDER_RIGHT_WIDTH, STYLE_ID_BORDER_BOTTOM_WIDTH,
                                 STYLE_ID_BORDER_LEFT_WIDTH};
const int32_t kBorderStyle[4] = {STYLE_ID_BORDER_TOP_STYLE, STYLE_ID_BORDER_RIGHT_STYLE, STYLE_ID_BORDER_BOTTOM_STYLE,
                                 STYLE_ID_BORDER_LEFT_STYLE};
const int32_t kBorderColour[4] = {STYLE_ID_BORDER_TOP_COLOR, STYLE_ID_BORDER_RIGHT_COLOR,
                                  STYLE_ID_BORDER_BOTTOM_COLOR, STYLE_ID_BORDER_LEFT_COLOR};

// A 1 px solid black border on the sides whose bit (top 1, right 2, bottom 4, left 8) is set.
bool border(StyleBuilder *b, uint32_t sides)
{
    // With sides = 5 the loop acts at i = 0 and i = 2, giving top and bottom borders. After one
    // failed declaration ok stays false and the remaining ones are not tried.
    bool ok = true;
    for (int i = 0; i < 4; i++)
        if (sides & (1u << i))
            ok = ok && pixels(b, kBorderWidth[i], 1) && keyword(b, kBorderStyle[i], CSS_KW_SOLID) &&
                 colour(b, kBorderColour[i], 0);
    return ok;
}

// A list of its own (no parent) with the builder's declarations.
int make_list(DocumentViewer *v, StylePropertyList **out, bool (*fill)(DocumentViewer *, StyleBuilder *))
{
    *out = nullptr;
    StyleBuilder b;
    if (!v->style.store || !StyleBuilder_Begin(&b, v->style.store, out, nullptr, STYLE_ORIGIN_NODE))
        return 0;
    // A builder that has begun must end in either Abandon or Commit, so a failed fill abandons it
    // before returning.
    if (!fill(v, &b)) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    return StyleBuilder_Commit(&b);
}

bool root_style(DocumentViewer *, StyleBuilder *b)
{
    return keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK) && colour(b, STYLE_ID_BACKGROUND_COLOR, FEED_PAGE_COLOUR);
}

bool body_style(DocumentViewer *v, StyleBuilder *b)
{
    const Viewport *vp = v->run.viewport;
    // Margin attributes count only when positive; a missing viewport, 0 or a negative value gives
    // 0. The height goes to top and bottom, the width to left and right.
    int32_t vertical = vp && vp->margin_height > 0 ? vp->margin_height : 0;
    int32_t horizontal = vp && vp->margin_width > 0 ? vp->margin_width : 0;
    return keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK) && pixels(b, STYLE_ID_MARGIN_TOP, vertical) &&
           pixels(b, STYLE_ID_MARGIN_BOTTOM, vertical) && pixels(b, STYLE_ID_MARGIN_LEFT, horizontal) &&
           pixels(b, STYLE_ID_MARGIN_RIGHT, horizontal);
}

// The element's style under its parent's, in the link state bits: 1, or 0.
int compute_style(DocumentViewer *v, void *node, RecordNode *parent, uint32_t state, StylePropertyList **out)
{
    *out = nullptr;
    StyleBuilder b;
    // The parent record's declared style is the base for the new list; without a parent the list
    // starts on its own.
    if (!v->style.store ||
        !StyleBuilder_Begin(&b, v->style.store, out, parent ? &parent->record.style.declared : nullptr,
                            STYLE_ORIGIN_NODE))
        return 0;
    // Callers pass 0 except for heading links, which pass the visited or the unvisited bit.
    b.state_bits = state;
    if (!FeedViewer_ElementStyle(v, node, &b)) {
        StyleBuilder_Abandon(&b);
        return 0;
    }
    return StyleBuilder_Commit(&b);
}

void release(DocumentViewer *v, StylePropertyList **list)
{
    // A null list is accepted, so callers can release without first checking whether computing the
    // style worked.
    if (*list)
        StyleRef_Release(list, v->style.store);
}

// The parent whose record new boxes of the node go under.
RecordNode *parent_box_of(DocumentViewer *v, void *node)
{
    // Top-level nodes have the feed root as parent, and their boxes go under the body record made
    // by FeedViewer_OpenRoot. For deeper nodes a null result means that the parent has no box, and
    // the node gets none either.
    void *parent = Node_Parent(v->run.tree, node);
    if (!parent || parent == v->run.tree->heap.root)
        return usable(FeedViewer_Walk(v)->body);
    return usable(record_of(parent));
}

// A record's string as text: held locked until done.
struct RecordText {
    HandleString string = nullptr;
    const char *text = nullptr;
    int32_t length = 0;
    explicit RecordText(void *record)
    {
        string = FeedView_RecordString(record);
        // The lock is taken only for a non-empty string and dropped only if text was set, which
        // keeps the two paired. The text pointer must not be used after this object goes out of
        // scope.
        length = string ? HStr_Length(string) : 0;
        if (length > 0)
            text = (const char *)Heap_Lock(string);
        else
            length = 0;
    }
    ~RecordText()
    {
        if (text)
            Heap_Unlock(string);
    }
};

// ---- The walk

int text_in(DocumentViewer *v, void *node)
{
    // Text under an element without a box is dropped, and this counts as success so that the walk
    // goes on.
    RecordNode *parent = FeedViewer_Walk(v)->parent_box;
    if (!parent)
        return 1;
    auto *t = (TextNode *)node;
    // A negative length is taken as empty, since the cast to unsigned would otherwise turn it into
    // a huge count.
    uint32_t length = (uint32_t)(t->length < 0 ? 0 : t->length);
    TextRecord **slot = Viewer_TextSlot(node);
    LayoutView *view = v->run.layout;
    v->run.insertion = InsertHint{};
    uint32_t sub = Node_Kind(node)->subtype;
    // The no-break space flag is tested first, so text carrying both flags goes to
    // Box_CreateText2.
    return sub & NODE_SUB_NBSP ? Box_CreateText2(view, parent, &v->run.insertion, t->offset, length, slot)
           : sub & NODE_SUB_SHY ? Box_CreateText3(view, parent, &v->run.insertion, t->offset, length, slot)
                                : Box_CreateText(view, parent, &v->run.insertion, t->offset, length, slot);
}

int element_out(DocumentViewer *v, void *node)
{
    FeedViewerWalk *w = FeedViewer_Walk(v);
    int32_t kind = FeedView_KindOf(node);
    if (!shown_kind(kind))
        return 1;   // skipped with its subtree
    int ok = 1;
    // Content frames get no closing control box; other shown elements get one if they have a
    // record.
    if (kind != FEED_IFRAME) {
        if (RecordNode *r = record_of(node)) {
            v->run.insertion = InsertHint{};
            ok = Box_CreateControlBox(v->run.layout, &v->run.insertion, r);
        }
    }
    // Back to the enclosing box, so that text following a closed element, such as words after a
    // link, lands beside it and not inside it.
    w->parent_box = parent_box_of(v, node);
    return ok;
}

// One node of the walk: 1, or 0 on failure.
int visit(DocumentViewer *v, void *node, int direction)
{
    FeedViewerWalk *w = FeedViewer_Walk(v);
    void *root = v->run.tree->heap.root;
    // The root has no box from its own kind: entering it builds the root and body boxes, leaving
    // it finishes the layout load.
    if (node == root) {
        if (direction)
            return FeedViewer_OpenRoot(v);
        Layout_FinishLoad(v->run.layout);
        return 1;
    }
    switch (Node_Type(node)) {
    case NODE_ELEMENT:
        if (!direction)
            return element_out(v, node);
        // The cursor is set to the leaving side of this element, so its children are not visited.
        // element_out makes the same test and does nothing for it.
        if (!shown_kind(FeedView_KindOf(node))) {
            // Data of the conversion: passed over with its whole subtree.
            w->cursor = ViewerCursor{node, 0, 0};
            return 1;
        }
        return FeedViewer_OpenElement(v, node);
    case NODE_TEXT:
    case NODE_CDATA:
        // Text has no inside, so all its work is done on entering.
        return direction ? text_in(v, node) : 1;
    default:
        return 1;
    }
}

}  // namespace

// ---------------------------------------------------------------- the record

const ViewerHandlers *FeedViewer_Handlers()
{
    // Built once, on the first call, and shared by all feed viewers. Members not set here stay
    // null from the value initialisation, so users of a hook such as link_hook must test it first.
    static const ViewerHandlers record = [] {
        ViewerHandlers r{};
        r.kind = VIEWER_KIND_FEED;
        r.end = FeedViewer_Rewind;
        r.start = FeedViewer_Start;
        r.step = FeedViewer_Step;
        r.stop = FeedViewer_Stop;
        r.element_style = FeedViewer_ElementStyle;
        return r;
    }();
    return &record;
}

int FeedViewer_CreateForFrame(DocumentViewer *viewer, PageDocument *document, DocumentFrame *frame)
{
    return PageMaker_Start(&viewer->run, FeedViewer_Handlers(), document, frame);
}

int FeedViewer_Start(PageMakerRun *run, const ViewerHandlers *, PageDocument *, DocumentFrame *)
{
    DocumentViewer *v = viewer_of(run);
    // Without a root there is nothing to walk and without a layout nowhere to put boxes, so the
    // start is refused before any state changes.
    if (!run->tree || !run->tree->heap.root || !run->layout)
        return 0;
    // Clears done and failed marks left from an earlier run, which would make FeedViewer_Step
    // return at once.
    v->flags = 0;
    v->current = &v->main_state;
    std::memset(&v->main_state, 0, sizeof v->main_state);
    *FeedViewer_Walk(v) = FeedViewerWalk{ViewerCursor{run->tree->heap.root, 1, 0}, nullptr, nullptr};
    v->part_regions[0] = v->part_regions[1] = v->part_regions[2] = -1;
    // Zero means not set; a budget chosen beforehand survives.
    if (v->slice_budget == 0)
        v->slice_budget = DEFAULT_SLICE_MS;
    return 1;
}

void FeedViewer_Rewind(PageMakerRun *run, int32_t)
{
    DocumentViewer *v = viewer_of(run);
    // Both end marks go and the cursor returns to entering the root, so the next step rebuilds
    // from the top. The body and parent records are forgotten until FeedViewer_OpenRoot sets them
    // again.
    v->flags = 0;
    void *root = run->tree ? run->tree->heap.root : nullptr;
    *FeedViewer_Walk(v) = FeedViewerWalk{ViewerCursor{root, 1, 0}, nullptr, nullptr};
}

ViewerState *FeedViewer_Stop(PageMakerRun *run)
{
    DocumentViewer *v = viewer_of(run);
    // Marking the walk done makes later steps return at once. The result is never null, because
    // the main state stands in when no current state is set.
    v->flags |= VIEWER_DONE;
    if (!v->current)
        v->current = &v->main_state;
    return v->current;
}

// Runs one time slice: 0 means call again, 1 means finished, 3 means that this slice failed.
int32_t FeedViewer_Step(PageMakerRun *run)
{
    DocumentViewer *v = viewer_of(run);
    // A finished walk answers 1 on later calls, also after a failure; 3 comes only from the call
    // in which the failure happened.
    if (v->flags & VIEWER_DONE)
        return 1;
    FeedViewerWalk *w = FeedViewer_Walk(v);
    DocumentTree *tree = run->tree;
    void *root = tree->heap.root;
    int32_t budget = v->slice_budget;
    uint32_t start = GetTickCount();
    LayoutView *layout = run->layout;
    // Set for this slice only. The loop is left by break alone, so that the flag is cleared below
    // on every way out.
    layout->flags |= LAYOUT_MARK_NEXT;
    for (;;) {
        void *limit = nullptr;
        uint32_t mode = 0;
        // Asked again on every pass. The position is a node with a direction, and it is included:
        // the walk stops after visiting it, not before.
        Document_GetBuildPosition(tree, &limit, &mode);
        if (!limit) {
            // With no position given, an unfinished tree must wait for a later slice, while a
            // complete one is walked up to leaving the root.
            if (!(tree->flags & TREE_COMPLETE))
                break;   // nothing is safe to walk yet
            limit = root;
            mode = 0;
        }
        // A cursor that has not started has visited nothing yet, so it must not count as having
        // reached the limit even if it names the same node and direction.
        if (w->cursor.started && w->cursor.node == limit && w->cursor.direction == mode)
            break;
        if (w->cursor.started && w->cursor.node == root && w->cursor.direction == 0) {
            v->flags |= VIEWER_DONE;
            break;
        }
        // The walk moves a copy, which is written back only once a node has been found.
        NodeWalkCursor c = {w->cursor.node, w->cursor.direction, w->cursor.started};
        void *node = nullptr;
        int direction = 0;
        (void)NodeHeap_WalkNext(&c, &tree->heap, &node, &direction);
        if (!node) {
            v->flags |= VIEWER_DONE;
            break;
        }
        // Must come before visit(), which may replace the cursor to skip a subtree; storing it
        // afterwards would undo the skip.
        w->cursor = ViewerCursor{c.node, c.direction, c.started};
        if (!visit(v, node, direction)) {
            v->flags |= VIEWER_DONE | VIEWER_FAILED;
            break;
        }
        if (node == root && direction == 0) {
            v->flags |= VIEWER_DONE;
            break;
        }
        // Tested after a visit, so even the smallest budget moves the walk by one node. The
        // unsigned subtraction survives a tick counter wrap: from 0xfffffff0 to 0x10 gives 32 ms.
        if (budget >= 0 && (int32_t)(GetTickCount() - start) >= budget)
            break;
    }
    layout->flags &= ~LAYOUT_MARK_NEXT;
    if (!(v->flags & VIEWER_DONE))
        return 0;
    return (v->flags & VIEWER_FAILED) ? 3 : 1;
}

// ---------------------------------------------------------------- styles

int FeedViewer_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *b)
{
    switch (FeedView_KindOf(node)) {
    case FEED_ITEM: {
        intptr_t flags = FeedView_Word(node, 1);
        // Hidden only if all bits of the mask are set, not just one of them. With display none the
        // item has no box, so its contents find no usable parent and are dropped too.
        if ((flags & FEED_PANEL_HIDDEN) == FEED_PANEL_HIDDEN)
            return keyword(b, STYLE_ID_DISPLAY, CSS_KW_NONE);
        bool ok = keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
        // A centred panel takes no margins from here; the others stand 8 px from the top and left.
        if (flags & FEED_PANEL_CENTRE)
            ok = ok && keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_CENTER);
        else
            ok = ok && pixels(b, STYLE_ID_MARGIN_TOP, 8) && pixels(b, STYLE_ID_MARGIN_LEFT, 8);
        // 15 is 1 + 2 + 4 + 8, a border on all four sides.
        return ok && border(b, 15) && colour(b, STYLE_ID_BACKGROUND_COLOR, FEED_PANEL_COLOUR);
    }
    case FEED_HEADER:
    case FEED_BLOCK:
        return keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK);
    case FEED_BODY:
        // Bits 1 and 4 draw rules above and below the body, leaving the sides open.
        return keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK) && border(b, 1 | 4);
    case FEED_FOOTER:
        return keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK) && keyword(b, STYLE_ID_FONT_SIZE, CSS_KW_SMALLER) &&
               keyword(b, STYLE_ID_TEXT_ALIGN, CSS_KW_RIGHT);
    case FEED_ANCHOR:
        return FeedViewer_LinkStyle(viewer, node, b);
    case FEED_IFRAME:
        return keyword(b, STYLE_ID_DISPLAY, CSS_KW_BLOCK) && percent(b, STYLE_ID_WIDTH, 100) &&
               percent(b, STYLE_ID_HEIGHT, 50);
    // An unknown kind adds no declarations but still succeeds, so its element gets a box and its
    // contents stay visible.
    default:
        return 1;
    }
}

int FeedViewer_LinkStyle(DocumentViewer *, void *, StyleBuilder *b)
{
    // A feed view has no style sheets of its own: links take the link colour.
    return colour(b, STYLE_ID_COLOR, FEED_LINK_COLOUR) && keyword(b, STYLE_ID_DISPLAY, CSS_KW_INLINE) &&
           keyword(b, STYLE_ID_FONT_WEIGHT, CSS_KW_800);
}

int FeedViewer_RootStyles(DocumentViewer *viewer, StylePropertyList **root, StylePropertyList **body)
{
    *body = nullptr;
    if (!make_list(viewer, root, root_style))
        return 0;
    if (make_list(viewer, body, body_style))
        return 1;
    // The caller gets both lists or neither: if the body list fails, the finished root list is
    // released here.
    release(viewer, root);
    return 0;
}

// ---------------------------------------------------------------- boxes

int FeedViewer_OpenRoot(DocumentViewer *viewer)
{
    FeedViewerWalk *w = FeedViewer_Walk(viewer);
    StylePropertyList *root = nullptr, *body = nullptr;
    if (!FeedViewer_RootStyles(viewer, &root, &body))
        return 0;
    if (viewer->run.viewport)
        Viewport_SetOverflow(viewer->run.viewport, CSS_KW_VISIBLE);
    RecordNode *body_record = nullptr;
    int ok = Box_CreateListItem(viewer->run.layout, root, body, &body_record);
    // These are the references made by FeedViewer_RootStyles, given back whether or not the boxes
    // were made.
    release(viewer, &root);
    release(viewer, &body);
    w->body = ok ? body_record : nullptr;
    // Text and elements directly under the root start in the body box; without one they are
    // skipped.
    w->parent_box = usable(w->body);
    return ok;
}

int FeedViewer_OpenElement(DocumentViewer *viewer, void *node)
{
    FeedViewerWalk *w = FeedViewer_Walk(viewer);
    RecordNode *parent = parent_box_of(viewer, node);
    int32_t kind = FeedView_KindOf(node);
    int ok = 1;
    if (!parent) {
        ok = 1;   // inside content that is not shown
    } else if (kind == FEED_ANCHOR) {
        ok = FeedViewer_OpenLink(viewer, parent, node);
    } else if (kind == FEED_IFRAME) {
        ok = FeedViewer_OpenContent(viewer, parent, node);
    } else {
        StylePropertyList *style = nullptr;
        ok = compute_style(viewer, node, parent, 0, &style);
        viewer->run.insertion = InsertHint{};
        // A style that failed to compute must not reach box creation, but the release below runs
        // in either case.
        ok = ok && Box_AttachStyleAndCreate(viewer->run.layout, parent, &viewer->run.insertion, node, style,
                                            slot_of(node));
        release(viewer, &style);
    }
    // If no box came out of this, for example for a link without an address, the parent box
    // becomes null and the text inside is dropped without an error.
    w->parent_box = usable(record_of(node));
    return ok;
}

int FeedViewer_OpenLink(DocumentViewer *viewer, RecordNode *parent, void *node)
{
    RecordText link((void *)FeedView_Word(node, 2));
    if (link.length <= 0)
        return 1;   // no address: no link, and no box for its text
    // The atom's reference is held until the end of the function, so each later return must give
    // it back with Atom_AddRef(url, -1).
    Atom url = Atom_Intern(link.text, link.length, 0);
    if (!url)
        return 0;
    const ViewerHandlers *h = viewer->run.handlers;
    // A hook that returns 0 suppresses the link: no box is made, and the walk goes on.
    if (h && h->link_hook && !h->link_hook(viewer, node, node, url)) {
        Atom_AddRef(url, -1);
        return 1;
    }
    // Three outcomes share one number: ST_NO_MEMORY is a failure, above 0 is visited, anything
    // else unvisited. Without a frame the link counts as unvisited.
    int32_t visited = viewer->run.frame ? Viewer_LinkVisited(viewer, url) : 0;
    int ok = visited != ST_NO_MEMORY;
    uint32_t state = visited > 0 ? CSS_PSEUDO_BIT_VISITED : CSS_PSEUDO_BIT_LINK;
    StylePropertyList *style = nullptr;
    ok = ok && compute_style(viewer, node, parent, state, &style);
    viewer->run.insertion = InsertHint{};
    ok = ok && Box_AttachStyleAndCreate(viewer->run.layout, parent, &viewer->run.insertion, node, style,
                                        slot_of(node));
    release(viewer, &style);
    RecordNode *r = record_of(node);
    PageView *pv = viewer->run.layout->page_view;
    // The focus item needs a box and a page view. Without them the link is still styled, but gets
    // no address to follow.
    if (ok && usable(r) && pv) {
        FocusItem *item = FocusItem_Ensure(viewer->run.layout, r, 0);
        ok = item && NodeData_SetKind0(pv, item, url, nullptr) && NodeData_SetPair(pv, item, FOCUS_EVENTS, 0);
        if (ok)
            Viewer_SetLinkState(r, item, true, visited);
    }
    Atom_AddRef(url, -1);
    return ok;
}

int FeedViewer_OpenContent(DocumentViewer *viewer, RecordNode *parent, void *node)
{
    // Stays locked until this function returns, because the text is written into the load at the
    // very end.
    RecordText content((void *)FeedView_Word(node, 2));
    if (content.length <= 0)
        return 1;   // nothing to show: no frame
    PageView *pv = viewer->page_view;
    LayoutView *layout = viewer->run.layout;
    if (!pv || !viewer->run.frame)
        return 1;   // a standalone view shows no frames
    intptr_t *words = FeedView_Words(node);
    auto *record = (FrameRecord *)words[3];
    // The record is kept in the node's words, so opening the same element again after a rewind
    // reuses it instead of making a second one.
    if (!record) {
        if (!(record = FrameRecord_New(pv)))
            return 0;
        record->element = node;
        record->flags |= FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_SCROLLING;
        words[3] = (intptr_t)record;
    }
    StylePropertyList *style = nullptr;
    int ok = compute_style(viewer, node, parent, 0, &style);
    viewer->run.insertion = InsertHint{};
    RecordNode **slot = slot_of(node);
    ok = ok && Box_CreateForControl(layout, parent, &viewer->run.insertion, style, record, slot);
    release(viewer, &style);
    // No record in the slot means there is nothing to hang a frame on; that is not an error if
    // creation itself succeeded.
    if (!ok || !*slot)
        return ok;
    if (!LayoutView_BuildNode(layout, *slot) || !PageView_SetupChildFrame(pv, record, &(*slot)->record.style.computed))
        return 0;
    FocusItem *item = FocusItem_Ensure(layout, *slot, 0);
    if (!item || !NodeData_SetPair(pv, item, FOCUS_EVENTS, 0))
        return 0;
    if (!record->child)
        return 1;   // the frame was refused: the page goes on without it
    // Set only once the child frame exists, so a refused frame cannot be reached as a focusable
    // one.
    item->flags |= FI_FOCUSABLE | FI_FRAME;
    PageDocument *pd = viewer->run.document;
    // The second address wins over the first when there is one, and becomes the base for relative
    // links in the item's markup.
    Atom base = pd ? (pd->second_url ? pd->second_url : pd->url) : nullptr;
    int32_t media = (int32_t)words[2];
    // The engine's own document, standing in the frame; a reload of the feed reloads it.
    uint32_t flags = LOAD_FROM_MEMORY | LOAD_PLACEHOLDER;
    // Carries the reload mark from the feed's own load to the content's load.
    LoadHandle *feed_load = viewer->run.frame->document_load;
    if (feed_load && (feed_load->flags & LOAD_RELOAD))
        flags |= LOAD_RELOAD;
    return FeedViewer_LoadContent(record->child, base, media, content.text, content.length,
                                  viewer->run.tree->charset, flags);
}

// ---------------------------------------------------------------- content frames

namespace {

void content_settings(DocumentFrame *frame)
{
    // Changes two bits and keeps the other options: the first is switched on, the second off.
    uint32_t a = (uint32_t)frame->settings[WS_OPTIONS_A];
    frame->settings[WS_OPTIONS_A] = (int32_t)((a | FRAME_OPT_NO_HTTP_EQUIV_SCRIPTS) & ~FRAME_OPT_ASK_SCRIPTS);
}

void content_after_settings(DocumentFrame *frame) { frame->page_view.page_options[0] |= PAGE_OPT_PLUGINS_OFF; }

// Writes text with &, <, > and " as character references: 1, or 0.
int write_escaped(LoadHandle *load, const char *text, int32_t length)
{
    // Start of the run not yet written. For a&b the pass at i = 1 writes a and the reference and
    // moves this to 2; the pass at i = 3, one beyond the text, writes the remaining b.
    int32_t from = 0;
    for (int32_t i = 0; i <= length; i++) {
        const char *ref = nullptr;
        if (i < length) {
            switch (text[i]) {
            case '&': ref = "&amp;"; break;
            case '<': ref = "&lt;"; break;
            case '>': ref = "&gt;"; break;
            case '"': ref = "&quot;"; break;
            default: continue;
            }
        }
        // Empty runs are not written, so two special characters in a row give just their two
        // references.
        if (i > from && !LoadHandle_WriteData(load, text + from, i - from))
            return 0;
        if (ref && !LoadHandle_WriteData(load, ref, (int32_t)std::strlen(ref)))
            return 0;
        from = i + 1;
    }
    return 1;
}

// Only these types get a base element; in any other type it would show up as part of the content.
bool is_html(int32_t media) { return media == MEDIA_TEXT_HTML || media == MEDIA_XHTML || media == MEDIA_WAP_XHTML; }

}  // namespace

// The two functions have the same type, so the compiler would not notice them being swapped.
FrameExtension FeedViewer_ContentExtension = {content_after_settings, content_settings};

int FeedViewer_LoadContent(DocumentFrame *frame, Atom base, int32_t media_type, const char *text, int32_t length,
                           CharsetId charset, uint32_t load_flags)
{
    EngineContext *ctx = frame && frame->window ? frame->window->context : nullptr;
    // Empty text is allowed, but null text, a negative length or more than 1 GiB is refused,
    // before the frame's current load is stopped.
    if (!ctx || !text || length < 0 || (int64_t)length > CONTENT_TEXT_LIMIT)
        return 0;
    // sizeof counts the closing zero byte, hence the minus 1; this works only while the constant
    // is a character array or literal.
    Atom url = Atom_Intern(FEED_CONTENT_URL, (int32_t)sizeof FEED_CONTENT_URL - 1, 0);
    if (!url)
        return 0;
    Frame_Stop(frame, FRAME_STOP_LOADING, 0);
    LoadHandle *load = nullptr;
    int made = Loader_CreateMemoryResource(&ctx->loader, url, media_type, charset, load_flags, &load) == 0 && load;
    Atom_AddRef(url, -1);
    if (!made)
        return 0;
    int ok = 1;
    // The address is escaped so that a quote in it cannot end the attribute: a&b gives <base
    // href="a&amp;b">. The markup itself is written unchanged after it.
    if (is_html(media_type) && base) {
        // Relative links of the markup still name the feed's neighbours.
        ok = LoadHandle_WriteData(load, "<base href=\"", 12) &&
             write_escaped(load, Atom_Text(base), Atom_Length(base)) && LoadHandle_WriteData(load, "\">", 2);
    }
    ok = ok && LoadHandle_WriteData(load, text, length);
    // The load is not attached to the frame yet, so it has to be released here.
    if (!ok) {
        LoadHandle_Release(load);
        return 0;
    }
    // From here on this function no longer releases the load. The extension is put in place before
    // the data is ended, so it is already pending when the content is complete.
    Frame_AttachLoad(frame, load);
    frame->pending_extension = &FeedViewer_ContentExtension;
    LoadHandle_EndData(load);
    frame->pending_flags |= FRAME_INTERNAL;   // no title of its own, no link target
    return 1;
}
