// frameset_stand_ins.cpp: FRAMESET and FRAME rows of the viewer (see
// frameset_stand_ins.h).
#include "support/frameset_stand_ins.h"

#include <string>

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/frameset.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/net/loader.h"
#include "engine/style/style_list.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/url.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_in_records.h"

namespace {

// 100% in thousandths of a percent.
constexpr int32_t kWholePercent = 100000;
// Frameset records are searched this deep.
constexpr int kNestingLimit = 64;
// Supplies the viewer's actions for FRAMESET and FRAME. Opening a FRAMESET makes its record,
// settles its borders, splits its rows and columns and makes its layout node; opening a FRAME adds
// a record below the nearest FRAMESET and resolves its address. Outer elements must open first,
// since inner ones search for their records. This shared flag picks between child frames and a
// table inside the page, where each FRAME is also set up at once. Installing clears it, so
// FramesetStandIns_ShowInPage has to be called afterwards.
bool in_page = false;

// The frameset record of an element among the view's frame records, or null.
FramesetRecord *record_of_element(PageView *view, void *head, void *element, int depth = 0)
{
    for (void *n = PageList_First(view, head); n && depth < kNestingLimit; n = PageList_Next(view, n)) {
        FramesetRecord *set = FrameRecord_Frameset((FrameRecord *)n);
        // Plain frames are passed over, as only framesets hold further records.
        if (!set)
            continue;
        if (set->frame.element == element)
            return set;
        if (FramesetRecord *inner = record_of_element(view, n, element, depth + 1))
            return inner;
    }
    return nullptr;
}

// The record of the nearest FRAMESET around the node, or null.
FramesetRecord *enclosing(PageView *view, DocumentTree *tree, void *node)
{
    // Starting at the parent keeps a FRAMESET from finding itself. The nearest one decides: if it
    // has no record, the result is null and the search does not go further out.
    for (void *p = Node_Parent(tree, node); p; p = Node_Parent(tree, p))
        if (Viewer_ElementId(p) == HTML_EL_FRAMESET)
            return record_of_element(view, view->child_frames, p);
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
    // Stays -1 until a digit is seen, so abc or an empty text gives the same result as a missing
    // attribute, while 12px gives 12.
    int64_t value = -1;
    for (char c : text) {
        if (c < '0' || c > '9')
            break;
        // The first digit replaces the -1 by 0 before it is added: 25 runs through -1, 2 and 25.
        value = (value < 0 ? 0 : value) * 10 + (c - '0');
        // Capping after each digit keeps the next multiplication by ten well inside 64 bits,
        // however long the number is.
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

// A missing attribute, the word none or an unreadable colour leaves *colour alone, which keeps the
// colour inherited from the outer frameset.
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

// Declarations of a given display, with width and height 100% when
// filling, into *out (released by the caller). (The element's own style
// locks its display.)
bool part_style(LayoutView *layout, int32_t display, bool filling, StylePropertyList **out)
{
    StyleStore *store = Layout_Tree(layout)->style.style.store;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, out, nullptr, STYLE_ORIGIN_NODE))
        return false;
    const StylePropertyInfo *info = Style_PropertyInfo(STYLE_ID_DISPLAY);
    // The value type comes from the property table when it names one, otherwise the keyword type
    // is used.
    bool ok = Style_Set(&b, STYLE_ID_DISPLAY, info && info->initial_type ? info->initial_type : STYLE_TYPE_KEYWORD, 0,
                        display) != nullptr;
    // Without filling the loop changes nothing. With it, each side gets a percent entry, and the
    // first failure clears ok and stops further entries.
    for (int32_t id : {STYLE_ID_WIDTH, STYLE_ID_HEIGHT}) {
        StyleEntry *e = ok && filling ? Style_Set(&b, id, STYLE_TYPE_FIXED, STYLE_UNIT_PERCENT, CSS_KW_NO_KEYWORD)
                                      : nullptr;
        if (e)
            e->number = kWholePercent;
        ok = ok && (!filling || e);
    }
    // A builder that was begun ends in either an abandon or a commit.
    if (!ok) {
        StyleBuilder_Abandon(&b);
        return false;
    }
    return StyleBuilder_Commit(&b) != 0;
}

// A frameset shown inside the page: its table, under the root block or in
// its cell of the frameset around it, then the table's grid.
int open_in_page(LayoutView *layout, FramesetRecord *outer, FramesetRecord *record, void *node, RecordNode **slot)
{
    StylePropertyList *list = nullptr;
    if (!part_style(layout, CSS_KW_TABLE, false, &list))
        return 0;
    int ok;
    if (outer) {
        // An inner frameset puts its table into the outer one's. If the outer one has no table
        // there is no place for it, which counts as success.
        ok = outer->table ? Box_CreateTable(layout, outer->table, list, record, slot) : 1;
    } else {
        RecordNode *root = Box_EnsureRootBlock(layout);
        InsertHint at_end = {};
        // The creation can succeed and still leave the slot empty; the grid is then skipped
        // without an error.
        ok = root && Box_AttachStyleAndCreate(layout, root, &at_end, node, list, slot) &&
             (!*slot || Box_CreateFrameset(layout, *slot, record, nullptr, 0));
    }
    // Gives back the list from part_style, on success and failure alike.
    StyleRef_Release(&list, Layout_Tree(layout)->style.style.store);
    return ok;
}

// FRAMESET: its record and, shown as child frames, its holder.
int open_frameset(DocumentViewer *v, RecordNode *parent, InsertHint *, void *node, StylePropertyList **style)
{
    LayoutView *layout = v->run.layout;
    PageView *view = layout ? layout->page_view : nullptr;
    // Without a page view there is nowhere to keep records, so the element is passed over as a
    // success.
    if (!view)
        return 1;
    DocumentTree *tree = v->run.tree;
    FramesetRecord *outer = enclosing(view, tree, node);
    FramesetRecord *record = FramesetRecord_New(view, outer ? &outer->frame : nullptr);
    if (!record)
        return 0;
    FrameRecord &r = record->frame;
    r.element = node;
    r.flags |= FRAME_RECORD_BORDER;
    // An inner frameset starts with the outer one's colour, border flag and width, and its own
    // attributes below can change the first two. Only the outermost reads the border attribute and
    // is tied to the frame that shows the page.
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
    // A width still negative, as after a missing or non-numeric border, follows from the border
    // flag. This has to come after frameborder is read, and inner framesets then copy the settled
    // width.
    if (record->part.border_width < 0)
        record->part.border_width = (r.flags & FRAME_RECORD_BORDER) ? FRAMESET_DEFAULT_BORDER : FRAMESET_NO_BORDER_WIDTH;
    std::string rows, cols;
    attribute(tree, node, HTML_AT_ROWS, &rows);
    attribute(tree, node, HTML_AT_COLS, &cols);
    if (!Frameset_SetLengths(record, rows.data(), (int32_t)rows.size(), cols.data(), (int32_t)cols.size()))
        return 0;
    // The element's own layout field receives the node, which links element and layout.
    auto **slot = (RecordNode **)&((ElementNode *)node)->layout;
    if (in_page)
        return open_in_page(layout, outer, record, node, slot);
    // The outermost frameset gets the holder of the whole set. An inner one becomes a node below
    // its parent, marked by its record code; without a parent it keeps just its record.
    if (!outer) {
        if (!Box_CreateKind7(layout, record, style ? *style : nullptr, slot))
            return 0;
    } else if (parent) {
        if (!Layout_AttachStyle(layout, &parent->node, nullptr, style ? *style : nullptr, slot))
            return 0;
        if (*slot)
            (*slot)->record.code = RECORD_CODE_FRAMESET;
    }
    // Set only for child frames, as the in-page path has already returned.
    layout->flags |= LAYOUT_FRAMES_PENDING;
    return 1;
}

// FRAME: its record under its frameset's.
int open_frame(DocumentViewer *v, RecordNode *, InsertHint *, void *node, StylePropertyList **)
{
    LayoutView *layout = v->run.layout;
    PageView *view = layout ? layout->page_view : nullptr;
    DocumentTree *tree = v->run.tree;
    FramesetRecord *set = view ? enclosing(view, tree, node) : nullptr;
    // A FRAME outside any recorded frameset makes nothing and counts as success.
    if (!set)
        return 1;
    FrameRecord *r = FrameRecord_NewIn(view, &set->frame);
    if (!r)
        return 0;
    r->element = node;
    r->border_colour = set->frame.border_colour;
    // A plain assignment: the border flag is all that the frame takes over from its frameset.
    r->flags = set->frame.flags & FRAME_RECORD_BORDER;
    std::string text;
    // An empty name counts as none, but a name that cannot be interned fails the element.
    if (attribute(tree, node, HTML_AT_NAME, &text) && !text.empty() && !(r->name = intern(text)))
        return 0;
    // The attribute's presence is enough; its value is not looked at.
    if (attribute(tree, node, HTML_AT_NORESIZE, &text))
        r->flags |= FRAME_RECORD_NO_RESIZE;
    if (attribute(tree, node, HTML_AT_SCROLLING, &text)) {
        int yes_no = Html_ParseYesNo(text.data(), (int32_t)text.size());
        // Whatever is neither yes nor no gives automatic scrolling; without the attribute the
        // record keeps the mode it was made with.
        r->scroll_mode = yes_no == YES_NO_YES ? FRAME_SCROLL_ALWAYS : yes_no == YES_NO_NO ? FRAME_SCROLL_NEVER
                                                                                         : FRAME_SCROLL_AUTO;
    }
    if (attribute(tree, node, HTML_AT_SRC, &text) && !text.empty()) {
        const SchemeRegistry *schemes = v->run.frame ? &v->run.frame->frame_class->context->schemes : nullptr;
        // An address that does not resolve leaves the frame without one instead of failing the
        // element.
        if (!schemes || Url_ResolveText(Viewer_BaseUrl(v), text.data(), (int32_t)text.size(), CHARSET_NONE,
                                        CHARSET_NONE, schemes, &r->url, nullptr) != 0)
            r->url = nullptr;
    }
    // A page never loads itself, or a page around it, into its own frame.
    for (DocumentFrame *f = v->run.frame; r->url && f; f = f->parent) {
        LoadJob *job = f->document_load ? f->document_load->job : nullptr;
        if (job && job->url && Url_SameOrigin(r->url, Atom_Text(job->url), Atom_Length(job->url)))
            PageView_DropAtom(&r->url);
    }
    // Both margins stay -1 when the attribute is missing or has no leading digits.
    r->margin_width = decimal(tree, node, HTML_AT_MARGINWIDTH);
    r->margin_height = decimal(tree, node, HTML_AT_MARGINHEIGHT);
    read_border_colour(tree, node, &r->border_colour);
    read_frame_border(tree, node, &r->flags);
    if (!in_page)
        return 1;
    // Inside the page: an inline child frame in its cell, made and loaded.
    r->flags |= FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_SCROLLING;
    auto **slot = (RecordNode **)&((ElementNode *)node)->layout;
    StylePropertyList *list = nullptr;
    // Without a table the frameset has no cells, so the frame keeps its record but gets no box.
    if (!set->table)
        return 1;
    // The filling style makes the block take the whole width and height of its cell.
    if (!part_style(layout, CSS_KW_BLOCK, true, &list))
        return 0;
    int ok = Box_CreateControlInTable(layout, set->table, list, r, slot);
    StyleRef_Release(&list, Layout_Tree(layout)->style.style.store);
    if (!ok)
        return 0;
    // The node is built before the child frame is set up, because the setup takes the node's
    // computed style.
    if (*slot && !LayoutView_BuildNode(layout, *slot))
        return 0;
    return *slot ? PageView_SetupChildFrame(view, r, &(*slot)->record.style.computed) : 1;
}

// Opening already completes the records, so there is nothing left to do at the end tag.
int close_nothing(DocumentViewer *, RecordNode *, InsertHint *, void *) { return 1; }

}  // namespace

void FramesetStandIns_ShowInPage(bool on) { in_page = on; }

void FramesetStandIns_Install()
{
    // Keeps the in-page mode of an earlier test from carrying over.
    in_page = false;
    ViewerElementActions.rows[HTML_EL_FRAMESET] = {open_frameset, close_nothing};
    ViewerElementActions.rows[HTML_EL_FRAME] = {open_frame, close_nothing};
}
