// dom_geometry.cpp: the laid-out geometry of elements as scripts read it
// (offset*, client*, scroll* properties) and the rectangles behind it.
//
// Every read asks the layout of the element's frame as it stands; none
// forces a layout. A box the layout has not placed yet marks the layout
// view as wanted by a script and pauses the script; the read runs again
// in the script's next slice, after the layout pass placed the box.
#include <cstdint>
#include <cstring>

#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/element_geometry.h"
#include "engine/layout/layout_geometry.h"
#include "engine/layout/reflow.h"
#include "engine/layout/table_layout.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/script/script_objects.h"
#include "engine/bindings/bindings.h"

namespace {

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// Marks the view as wanted by a script and pauses the script.
void want_layout(ScriptContextHandle ctx, LayoutView *view)
{
    if (view)
        view->flags |= LAYOUT_SCRIPT_WANTS_LAYOUT;
    ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE;
}

int element_type(void *node)
{
    if (!node || !Node_IsElement(node) || QName_Index(&((ElementNode *)node)->name) != HTML_VOCABULARY)
        return -1;
    const HtmlElementRow *row = Node_ElementEntry(node, nullptr);
    return row ? (int)Html_RowId(&row->key) : -1;
}

int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v; }

int32_t record_code(const RecordNode *record) { return record ? record->record.code : RECORD_CODE_NONE; }

bool clips_content(const RecordNode *record);

// The computed position of the record's box (CONSTRUCT_RELATIVE, _ABSOLUTE,
// _FIXED or 0): of the outer box of a marquee or scroll box, which is the
// one placed.
uint32_t position_of(const RecordNode *record)
{
    const LayoutBox *box = nullptr;
    if (record)
        box = clips_content(record) && record->record.outer ? record->record.outer : record->record.box;
    if (!box)
        return 0;
    uint32_t position = box->construction & CONSTRUCT_POSITION_MASK;
    return position ? position : (box->flags & BOX_RELATIVE) ? (uint32_t)CONSTRUCT_RELATIVE : 0;
}

// The positioned placement forms of the record families.
bool positioned_form(int32_t code)
{
    constexpr int32_t P = RECORD_FORM_POSITIONED;
    static constexpr int32_t kCodes[] = {
        RECORD_CODE_POSITIONED,         int32_t(RECORD_CODE_REPLACED) + P,   int32_t(RECORD_CODE_TABLE) + 3,
        int32_t(RECORD_CODE_PLUGIN) + P, int32_t(RECORD_CODE_CONTROL) + P,   int32_t(RECORD_CODE_REPLACED_2) + P,
        int32_t(RECORD_CODE_CHILD_FRAME) + P, RECORD_CODE_POSITIONED_MARQUEE,
    };
    for (int32_t c : kCodes)
        if (c == code)
            return true;
    return false;
}

// Tables and cells bound the offset-parent walk of a static element.
bool table_form(int32_t code)
{
    return (code >= RECORD_CODE_TABLE && code <= RECORD_CODE_TABLE + 2) || code == RECORD_CODE_CELL;
}

struct Target {
    PageDocument *pd = nullptr;
    void *node = nullptr;
    DocumentFrame *frame = nullptr;
    LayoutView *view = nullptr;
    RecordNode *record = nullptr;
};

// The object's node, frame and layout record: BIND_DONE, BIND_PENDING (the
// script pauses) or BIND_NOT_APPLICABLE.
int32_t target_of(ScriptContextHandle ctx, int32_t obj, Target *t)
{
    if (!DomBind_ObjectNode(engine_of(ctx), obj, &t->pd, &t->node) || !t->pd || !t->node)
        return BIND_NOT_APPLICABLE;
    void *layout_view = nullptr, *record = nullptr;
    int32_t status = DomBind_NodeLayoutView(ctx, obj, &layout_view, &record);
    if (status != BIND_DONE)
        return status;
    t->frame = t->pd->holder ? t->pd->holder->frame : nullptr;
    t->view = t->frame ? &t->frame->viewport.layout : nullptr;
    t->record = (RecordNode *)record;
    return BIND_DONE;
}

// The element's offset parent (an ancestor element), or null.
void *offset_parent(PageDocument *pd, void *node)
{
    RecordNode *record = Node_IsElement(node) ? (RecordNode *)((ElementNode *)node)->layout : nullptr;
    int type = element_type(node);
    if (!record || record_code(record) == RECORD_CODE_NONE || type == HTML_EL_BODY || type == HTML_EL_HTML)
        return nullptr;
    NodeHeap *heap = &pd->tree.heap;
    void *body = nullptr;
    for (void *up = NodeHeap_Header(heap, node)->parent; up && up != heap->root;
         up = NodeHeap_Header(heap, up)->parent)
        if (element_type(up) == HTML_EL_BODY)
            body = up;
    uint32_t position = position_of(record);
    if (position == CONSTRUCT_FIXED)
        return body;
    bool positioned = position != 0 || positioned_form(record_code(record));
    for (void *up = NodeHeap_Header(heap, node)->parent; up && up != heap->root;
         up = NodeHeap_Header(heap, up)->parent) {
        if (!Node_IsElement(up))
            return nullptr;
        int up_type = element_type(up);
        if (up_type == HTML_EL_BODY || up_type == HTML_EL_HTML)
            return up;
        RecordNode *r = (RecordNode *)((ElementNode *)up)->layout;
        int32_t code = record_code(r);
        if (code == RECORD_CODE_NONE)
            continue;   // an element without boxes of its own (display contents of a table part)
        if (positioned_form(code) || position_of(r) != 0 || (!positioned && table_form(code)))
            return up;
    }
    return nullptr;
}

// Takes the borders of the record's box off each side: the element box's
// own when the record's box is one (a positioned or floated block too),
// else the principal box's as the layout finds it.
void take_borders(LayoutView *view, RecordNode *record, LayoutNode *node, int32_t r[4])
{
    if (record_code(record) == RECORD_CODE_CELL) {
        // A cell's borders are in its edge record (after collapsing).
        LayoutNode *placed = Box_OfRecord(view, &record->node);
        if (placed && Box_Kind(placed) == BOX_KIND_CELL) {
            const LayoutElementBox *content = TableCell_Content(view, (const LayoutCellBox *)placed);
            const int32_t *b = TableCell_Edges(view, content)->borders;
            int64_t w = (int64_t)r[2] - b[TABLE_SIDE_LEFT] - b[TABLE_SIDE_RIGHT];
            int64_t h = (int64_t)r[3] - b[TABLE_SIDE_TOP] - b[TABLE_SIDE_BOTTOM];
            r[0] = clamp32((int64_t)r[0] + b[TABLE_SIDE_LEFT]);
            r[1] = clamp32((int64_t)r[1] + b[TABLE_SIDE_TOP]);
            r[2] = clamp32(w < 0 ? 0 : w);
            r[3] = clamp32(h < 0 ? 0 : h);
        }
        return;
    }
    if (!node || Box_Kind(node) != BOX_KIND_ELEMENT) {
        Layout_ContentRect(view, record, 0, r);
        return;
    }
    const int32_t *b = Box_Geometry(view, (LayoutElementBox *)node)->borders;
    int64_t w = (int64_t)r[2] - b[SIDE_LEFT] - b[SIDE_RIGHT], h = (int64_t)r[3] - b[SIDE_TOP] - b[SIDE_BOTTOM];
    r[0] = clamp32((int64_t)r[0] + b[SIDE_LEFT]);
    r[1] = clamp32((int64_t)r[1] + b[SIDE_TOP]);
    r[2] = clamp32(w < 0 ? 0 : w);
    r[3] = clamp32(h < 0 ? 0 : h);
}

// A block-level record right below the root element's (the body): its box
// reaches out to its margins.
bool body_level(LayoutView *view, RecordNode *record)
{
    int32_t code = record_code(record);
    if (!((code >= RECORD_CODE_BLOCK && code <= RECORD_CODE_INLINE_BLOCK) ||
          (code >= RECORD_CODE_TABLE && code <= RECORD_CODE_TABLE + 3)))
        return false;
    LayoutRecord *parent = LayoutRecord_Parent(&record->record);
    return view && parent && parent->code == RECORD_CODE_ROOT;
}

// Marquees and blocks whose overflow is not visible: the boxes whose
// content may reach beyond them.
bool clips_content(const RecordNode *record)
{
    int32_t code = record_code(record);
    return code == RECORD_CODE_MARQUEE || code == RECORD_CODE_POSITIONED_MARQUEE || code == RECORD_CODE_SCROLL;
}

// A mode bit of this file's own: document coordinates as if no block
// scrolled its content. An offset from the offset parent stays put while
// a block between them scrolls.
constexpr int32_t RECT_UNSCROLLED = 0x100;

// Whether the frame's step reflows the view.
bool reflow_runs(const LayoutView *view)
{
    const Viewport *vp = view->viewport;
    return view->root_box && vp && (vp->flags & VP_ACTIVE) && !(view->flags & LAYOUT_HELD);
}

// Whether a restyle or edit left the view's boxes out of date and a
// reflow will bring them up to date. A reflow run for a waiting script
// clears the mark, so a read waits for one pass at most.
bool boxes_stale(const LayoutView *view) { return (view->flags & LAYOUT_BOXES_STALE) && reflow_runs(view); }

enum Which { W_NONE, W_OFFSET_LEFT, W_OFFSET_TOP, W_OFFSET_WIDTH, W_OFFSET_HEIGHT, W_OFFSET_PARENT,
             W_CLIENT_WIDTH, W_CLIENT_HEIGHT, W_SCROLL_WIDTH, W_SCROLL_HEIGHT, W_SCROLL_LEFT, W_SCROLL_TOP };

Which which_of(const KeywordRow *row)
{
    static const struct { const char *name; Which which; } kNames[] = {
        {"offsetLeft", W_OFFSET_LEFT},   {"offsetTop", W_OFFSET_TOP},       {"offsetWidth", W_OFFSET_WIDTH},
        {"offsetHeight", W_OFFSET_HEIGHT}, {"offsetParent", W_OFFSET_PARENT}, {"clientWidth", W_CLIENT_WIDTH},
        {"clientHeight", W_CLIENT_HEIGHT}, {"scrollWidth", W_SCROLL_WIDTH}, {"scrollHeight", W_SCROLL_HEIGHT},
        {"scrollLeft", W_SCROLL_LEFT},   {"scrollTop", W_SCROLL_TOP},
    };
    DomName n = {nullptr, 0};
    DomAccessor accessor = nullptr;
    if (!row || !DomBind_FindDomProperty(nullptr, nullptr, row->id, &accessor, &n) || !n.bytes)
        return W_NONE;
    for (const auto &k : kNames)
        if ((int32_t)std::strlen(k.name) == n.length && std::memcmp(k.name, n.bytes, (size_t)n.length) == 0)
            return k.which;
    return W_NONE;
}

// The rectangle of DomBind_BoxRect for a record that has one.
int32_t box_rect(LayoutView *view, RecordNode *record, int32_t mode, int32_t rect[4])
{
    if (boxes_stale(view))
        return BOX_RECT_NOT_PLACED;
    bool unscrolled = (mode & RECT_UNSCROLLED) != 0;
    int32_t doc[4];
    // A marquee or scroll box measures by its outer box; the record's box
    // is the inner one that moves.
    LayoutNode *own = Box_NodeOf(clips_content(record) && record->record.outer ? record->record.outer : record->record.box);
    int32_t code = record_code(record);
    if (code == RECORD_CODE_CAPTION || code == RECORD_CODE_CELL) {
        // A cell or caption: the box table layout placed, around the
        // element box that holds its content.
        LayoutNode *placed = Box_OfRecord(view, &record->node);
        int32_t w = 0, h = 0;
        if (placed && Box_Kind(placed) == BOX_KIND_CELL) {
            const LayoutCellBox *cell = (const LayoutCellBox *)placed;
            if (!(cell->flags & CELL_PLACED))
                return BOX_RECT_NOT_PLACED;
            w = cell->width, h = cell->height;
        } else if (placed && Box_Kind(placed) == BOX_KIND_CAPTION) {
            const LayoutCaptionBox *caption = (const LayoutCaptionBox *)placed;
            w = caption->width, h = caption->height;
        } else {
            return BOX_RECT_NOT_PLACED;
        }
        int32_t x = 0, y = 0;
        (void)Layout_BoxPosition(view, placed, &x, &y, unscrolled);
        doc[0] = x, doc[1] = y, doc[2] = w < 0 ? 0 : w, doc[3] = h < 0 ? 0 : h;
    } else if (own && Box_Kind(own) == BOX_KIND_ELEMENT) {
        // A block's own border box: what its content paints beyond it is
        // not part of it.
        BoxRectAccumulator acc;
        BoxRect_Begin(&acc);
        const LayoutElementBox *e = (const LayoutElementBox *)own;
        if (!(e->flags & ELEMENT_LAID_OUT) || Layout_AccumulateBoxRect(view, own, &acc) != 0)
            return BOX_RECT_NOT_PLACED;
        // The corner from the box itself: an empty box (no height, say)
        // still has its place.
        int32_t x = 0, y = 0;
        (void)Layout_BoxPosition(view, own, &x, &y, unscrolled);
        doc[0] = x;
        doc[1] = y;
        doc[2] = e->box.extent_width < 0 ? 0 : e->box.extent_width;
        doc[3] = e->box.extent_height < 0 ? 0 : e->box.extent_height;
    } else if (!Layout_ElementRect(view, record, doc, nullptr, nullptr, nullptr, 1)) {
        return BOX_RECT_NOT_PLACED;
    } else if (unscrolled) {
        // The layout gives this rectangle as the view shows it: the scroll
        // of the blocks around the record's box is taken back out.
        if (LayoutNode *anchor = Box_OfRecord(view, &record->node)) {
            int32_t sx = 0, sy = 0, ux = 0, uy = 0;
            (void)Layout_BoxPosition(view, anchor, &sx, &sy, false);
            (void)Layout_BoxPosition(view, anchor, &ux, &uy, true);
            doc[0] = clamp32((int64_t)doc[0] + ux - sx);
            doc[1] = clamp32((int64_t)doc[1] + uy - sy);
        }
    }
    if ((mode & BOX_RECT_OUTER) && body_level(view, record)) {
        const int32_t *m = record->record.box->margins;
        int64_t w = (int64_t)doc[2] + m[SIDE_LEFT] + m[SIDE_RIGHT], h = (int64_t)doc[3] + m[SIDE_TOP] + m[SIDE_BOTTOM];
        doc[0] = clamp32((int64_t)doc[0] - m[SIDE_LEFT]);
        doc[1] = clamp32((int64_t)doc[1] - m[SIDE_TOP]);
        doc[2] = clamp32(w);
        doc[3] = clamp32(h);
    }
    int32_t r[4] = {doc[0], doc[1], doc[2], doc[3]};
    if (mode & BOX_RECT_INNER)
        take_borders(view, record, own, r);
    LayoutNode *inner_box = Box_NodeOf(record->record.box);
    if ((mode & BOX_RECT_SCROLL_EXTENT) && clips_content(record) && inner_box != own && inner_box &&
        Box_Kind(inner_box) == BOX_KIND_ELEMENT) {
        // The inner box holds the content: its size and how far the
        // content reaches beyond it.
        const LayoutElementBox *in = (const LayoutElementBox *)inner_box;
        int32_t reach[OVERFLOW_SIDES];
        Box_Overflow(in->overflow, reach);
        int64_t w = (int64_t)in->box.extent_width + (reach[OVERFLOW_RIGHT] > 0 ? reach[OVERFLOW_RIGHT] : 0);
        int64_t h = (int64_t)in->box.extent_height + (reach[OVERFLOW_BOTTOM] > 0 ? reach[OVERFLOW_BOTTOM] : 0);
        if (w > r[2])
            r[2] = clamp32(w);
        if (h > r[3])
            r[3] = clamp32(h);
    }
    if (!(mode & BOX_RECT_DOCUMENT)) {
        // Relative to the box's own corner.
        r[0] = clamp32((int64_t)r[0] - doc[0]);
        r[1] = clamp32((int64_t)r[1] - doc[1]);
    }
    std::memcpy(rect, r, sizeof r);
    return 0;
}

}  // namespace

int32_t DomBind_BoxRect(LayoutView *view, RecordNode *record, int32_t mode, int32_t rect[4])
{
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (!view || !record || record_code(record) == RECORD_CODE_NONE)
        return 0;
    if (box_rect(view, record, mode, rect) == 0)
        return 0;
    // A box the layout has not placed yet: the script waits for a reflow,
    // unless none will run or one already ran for it since the last change
    // and could not place the box (a page whose loading waits for the
    // script itself): the box then reads as empty.
    std::memset(rect, 0, 4 * sizeof(int32_t));
    if (!reflow_runs(view) || (view->flags & LAYOUT_SCRIPT_LAYOUT_RAN))
        return 0;
    return BOX_RECT_NOT_PLACED;
}

int DomBind_GeometryAccessor(ScriptContextHandle ctx, DocumentBinding *, int32_t obj, int32_t iface,
                             const KeywordRow *row, ScriptValue *value, int get)
{
    Which which = which_of(row);
    if (!value || which == W_NONE)
        return 0;   // not writable
    if (!get)
        return 1;   // a write changes nothing (nothing scrolls from here) and leaves no own property
    if (which == W_OFFSET_PARENT && iface == IFACE_ATTR) {
        *value = Script_Null();
        return 1;
    }
    bool body = iface == IFACE_HTML_BODY_ELEMENT;
    if (which == W_SCROLL_LEFT || which == W_SCROLL_TOP || (body && (which == W_CLIENT_WIDTH || which == W_CLIENT_HEIGHT))) {
        int32_t n = 0;
        if (body) {
            PageDocument *pd = nullptr;
            void *node = nullptr;
            DocumentFrame *frame = nullptr;
            if (DomBind_ObjectNode(engine_of(ctx), obj, &pd, &node) && pd && pd->holder)
                frame = pd->holder->frame;
            if (frame) {
                Viewport *vp = &frame->viewport;
                n = which == W_SCROLL_LEFT ? vp->scroll_x
                    : which == W_SCROLL_TOP ? vp->scroll_y
                    : which == W_CLIENT_WIDTH ? Viewport_GetWidth(vp) : Viewport_GetHeight(vp);
            }
        }
        *value = Script_Int(n);
        return 1;
    }
    Target t;
    int32_t status = target_of(ctx, obj, &t);
    if (status == BIND_PENDING)
        return 0;
    if (status != BIND_DONE)
        return 0;
    if (!t.record || record_code(t.record) == RECORD_CODE_NONE) {
        *value = which == W_OFFSET_PARENT ? Script_Null() : Script_Int(0);
        return 1;
    }
    if (which == W_OFFSET_PARENT) {
        void *parent = offset_parent(t.pd, t.node);
        if (!parent) {
            *value = Script_Null();
            return 1;
        }
        ScriptValue out = Script_Undefined();
        int32_t record = DomBind_HostWords(engine_of(ctx), obj).record;
        if (!DomBind_WrapDocumentNode(DomBind_Of(engine_of(ctx)), ctx, record, parent, 0, -1, &out))
            return 0;
        *value = out;
        return 1;
    }
    int32_t mode = BOX_RECT_OUTER;
    if (which == W_OFFSET_LEFT || which == W_OFFSET_TOP)
        mode |= BOX_RECT_DOCUMENT | RECT_UNSCROLLED;
    else if (which == W_CLIENT_WIDTH || which == W_CLIENT_HEIGHT)
        mode = BOX_RECT_INNER | BOX_RECT_OUTER;
    else if (which == W_SCROLL_WIDTH || which == W_SCROLL_HEIGHT)
        mode |= BOX_RECT_SCROLL_EXTENT;
    int32_t rect[4];
    if (DomBind_BoxRect(t.view, t.record, mode, rect) == BOX_RECT_NOT_PLACED) {
        want_layout(ctx, t.view);
        return 0;
    }
    int32_t n = 0;
    switch (which) {
    case W_OFFSET_WIDTH: case W_CLIENT_WIDTH: case W_SCROLL_WIDTH: n = rect[2]; break;
    case W_OFFSET_HEIGHT: case W_CLIENT_HEIGHT: case W_SCROLL_HEIGHT: n = rect[3]; break;
    default: {
        bool left = which == W_OFFSET_LEFT;
        n = left ? rect[0] : rect[1];
        void *parent = offset_parent(t.pd, t.node);
        RecordNode *pr = parent ? (RecordNode *)((ElementNode *)parent)->layout : nullptr;
        // Against a static body the offsets are document coordinates: the
        // body's margin box may not start at the document's corner when its
        // margins collapse through it.
        if (pr && element_type(parent) == HTML_EL_BODY && position_of(pr) == 0)
            pr = nullptr;
        if (pr) {
            int32_t prect[4];
            constexpr int32_t kOrigin = BOX_RECT_DOCUMENT | BOX_RECT_INNER | BOX_RECT_OUTER | RECT_UNSCROLLED;
            if (DomBind_BoxRect(t.view, pr, kOrigin, prect) == BOX_RECT_NOT_PLACED) {
                want_layout(ctx, t.view);
                return 0;
            }
            n = (int32_t)((int64_t)n - (left ? prect[0] : prect[1]));
        }
        break;
    }
    }
    *value = Script_Int(n);
    return 1;
}
