// frameset_stand_ins.cpp: FRAMESET and FRAME rows of the viewer (see
// frameset_stand_ins.h).
#include "support/frameset_stand_ins.h"

#include <map>
#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/frameset.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/url.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_in_records.h"

namespace {

// The record each FRAMESET element got (only FRAMESET elements of the
// document being made are looked up, so older entries are never met).
std::map<void *, FramesetRecord *> frameset_of;

// The record of the nearest FRAMESET around the node, or null.
FramesetRecord *enclosing(DocumentTree *tree, void *node)
{
    for (void *p = Node_Parent(tree, node); p; p = Node_Parent(tree, p))
        if (Viewer_ElementId(p) == HTML_EL_FRAMESET) {
            auto it = frameset_of.find(p);
            return it != frameset_of.end() ? it->second : nullptr;
        }
    return nullptr;
}

bool attribute(DocumentTree *tree, void *node, int32_t id, std::string *out)
{
    return StandIn_Attribute(tree, node, id, out);
}

// A decimal attribute (its leading digits, capped), or -1.
int32_t decimal(DocumentTree *tree, void *node, int32_t id)
{
    std::string text;
    if (!attribute(tree, node, id, &text))
        return -1;
    int64_t value = -1;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        if (value > INT32_MAX)
            value = INT32_MAX;
    }
    return (int32_t)value;
}

// The frame border flag from frameborder (kept when absent).
void read_frame_border(DocumentTree *tree, void *node, uint32_t *flags)
{
    std::string text;
    if (!attribute(tree, node, HTML_AT_FRAMEBORDER, &text))
        return;
    if (Html_ParseYesNoOrNumber(text.data(), (int32_t)text.size()))
        *flags |= FRAME_RECORD_BORDER;
    else
        *flags &= ~FRAME_RECORD_BORDER;
}

void read_border_colour(DocumentTree *tree, void *node, uint32_t *colour)
{
    std::string text;
    if (attribute(tree, node, HTML_AT_BORDERCOLOR, &text) && StandIn_Lower(text) != "none") {
        uint32_t c = Color_Parse(text.data(), (int32_t)text.size());
        if (c != COLOR_NONE)
            *colour = c;
    }
}

Atom intern(const std::string &text) { return Atom_Intern(text.data(), (int32_t)text.size(), 0); }

// FRAMESET: its record and, shown as child frames, its holder.
int open_frameset(DocumentViewer *v, RecordNode *parent, InsertHint *, void *node, StylePropertyList **style)
{
    LayoutView *layout = v->run.layout;
    PageView *view = layout ? layout->page_view : nullptr;
    if (!view)
        return 1;
    DocumentTree *tree = v->run.tree;
    FramesetRecord *outer = enclosing(tree, node);
    FramesetRecord *record = FramesetRecord_New(view, outer ? &outer->frame : nullptr);
    if (!record)
        return 0;
    frameset_of[node] = record;
    FrameRecord &r = record->frame;
    r.element = node;
    r.flags |= FRAME_RECORD_BORDER;
    if (outer) {
        r.border_colour = outer->frame.border_colour;
        r.flags = (r.flags & ~FRAME_RECORD_BORDER) | (outer->frame.flags & FRAME_RECORD_BORDER);
        record->part.border_width = outer->part.border_width;
    } else {
        r.child = v->run.frame;
        record->part.border_width = decimal(tree, node, HTML_AT_BORDER);
    }
    read_border_colour(tree, node, &r.border_colour);
    read_frame_border(tree, node, &r.flags);
    if (record->part.border_width < 0)
        record->part.border_width = (r.flags & FRAME_RECORD_BORDER) ? FRAMESET_DEFAULT_BORDER : FRAMESET_NO_BORDER_WIDTH;
    std::string rows, cols;
    attribute(tree, node, HTML_AT_ROWS, &rows);
    attribute(tree, node, HTML_AT_COLS, &cols);
    if (!Frameset_SetLengths(record, rows.data(), (int32_t)rows.size(), cols.data(), (int32_t)cols.size()))
        return 0;
    auto **slot = (RecordNode **)&((ElementNode *)node)->layout;
    if (!outer) {
        if (!Box_CreateKind7(layout, record, style ? *style : nullptr, slot))
            return 0;
    } else if (parent) {
        if (!Layout_AttachStyle(layout, &parent->node, nullptr, style ? *style : nullptr, slot))
            return 0;
        if (*slot)
            (*slot)->record.code = RECORD_CODE_FRAMESET;
    }
    layout->flags |= LAYOUT_FRAMES_PENDING;
    return 1;
}

// FRAME: its record under its frameset's.
int open_frame(DocumentViewer *v, RecordNode *, InsertHint *, void *node, StylePropertyList **)
{
    LayoutView *layout = v->run.layout;
    PageView *view = layout ? layout->page_view : nullptr;
    DocumentTree *tree = v->run.tree;
    FramesetRecord *set = view ? enclosing(tree, node) : nullptr;
    if (!set)
        return 1;
    FrameRecord *r = FrameRecord_NewIn(view, &set->frame);
    if (!r)
        return 0;
    r->element = node;
    r->border_colour = set->frame.border_colour;
    r->flags = set->frame.flags & FRAME_RECORD_BORDER;
    std::string text;
    if (attribute(tree, node, HTML_AT_NAME, &text) && !text.empty() && !(r->name = intern(text)))
        return 0;
    if (attribute(tree, node, HTML_AT_NORESIZE, &text))
        r->flags |= FRAME_RECORD_NO_RESIZE;
    if (attribute(tree, node, HTML_AT_SCROLLING, &text)) {
        int yes_no = Html_ParseYesNo(text.data(), (int32_t)text.size());
        r->scroll_mode = yes_no == YES_NO_YES ? FRAME_SCROLL_ALWAYS : yes_no == YES_NO_NO ? FRAME_SCROLL_NEVER
                                                                                         : FRAME_SCROLL_AUTO;
    }
    if (attribute(tree, node, HTML_AT_SRC, &text) && !text.empty()) {
        const SchemeRegistry *schemes = v->run.frame ? &v->run.frame->frame_class->context->schemes : nullptr;
        if (!schemes || Url_ResolveText(Viewer_BaseUrl(v), text.data(), (int32_t)text.size(), CHARSET_NONE,
                                        CHARSET_NONE, schemes, &r->url, nullptr) != 0)
            r->url = nullptr;
    }
    r->margin_width = decimal(tree, node, HTML_AT_MARGINWIDTH);
    r->margin_height = decimal(tree, node, HTML_AT_MARGINHEIGHT);
    read_border_colour(tree, node, &r->border_colour);
    read_frame_border(tree, node, &r->flags);
    return 1;
}

int close_nothing(DocumentViewer *, RecordNode *, InsertHint *, void *) { return 1; }

}  // namespace

void FramesetStandIns_Install()
{
    frameset_of.clear();
    ViewerElementActions.rows[HTML_EL_FRAMESET] = {open_frameset, close_nothing};
    ViewerElementActions.rows[HTML_EL_FRAME] = {open_frame, close_nothing};
}
