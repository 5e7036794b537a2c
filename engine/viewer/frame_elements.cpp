// frame_elements.cpp: FRAME, IFRAME and FRAMESET elements (and an OBJECT
// shown as an inline frame): their records and their boxes.
//
// The resource walk prepares each element's record (Viewer_PrepareFrame,
// Viewer_PrepareFrameset) into its first data word (an OBJECT's second):
// a node of the page view's heap in the tree of frame records, under the
// record of the nearest enclosing FRAMESET with one (or on the view's
// child-frame list), in document order. The record is made once and its
// attributes read when the element is entered; leaving the element marks
// the record complete. The box walk then opens the elements:
//   - shown as child frames (the default): the top FRAMESET becomes the
//     root's frameset holder, each FRAME inside it a frame holder and a
//     nested FRAMESET a frameset holder of its own, each naming its
//     record; Viewer_Finish lays the frames out once the document is made
//     (LAYOUT_FRAMES_PENDING holds the page's "load");
//   - shown inside the page (DISPLAY_FLAG_FRAMES_SHOWN): each FRAMESET is a
//     table whose cells come from its grid, each FRAME an inline child
//     frame in its cell;
//   - an IFRAME (or OBJECT) is an inline child frame where it stands.
// A page never loads itself (or the page of a frame around it) into one of
// its frames: such a source leaves the record without URL.
#include "engine/base/strings.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/frameset.h"
#include "engine/layout/interaction.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/net/loader.h"
#include "engine/net/url.h"
#include "engine/style/style_list.h"
#include "engine/viewer/viewer.h"

namespace {

// Elements walked up to an enclosing frameset or to the root when document
// order is compared; deeper trees count as "cannot be compared".
constexpr int ANCESTOR_LIMIT = 4096;
// Siblings walked when two children of one parent are ordered.
constexpr int SIBLING_LIMIT = 1 << 20;
// 100% in thousandths of a percent (the style's fixed unit).
constexpr int32_t WHOLE_PERCENT = 100000;

// The values of the four frame settings.
enum : int32_t { FRAME_SETTING_FIRST = 1, FRAME_SETTING_SECOND = 2 };
// Record bits a frame or iframe takes from its settings, and those a frame
// loses when frames are not shown.
constexpr uint32_t SETTING_WIDTH_BITS = FRAME_RECORD_IN_FRAMESET | FRAME_RECORD_GROW_WIDTH;
constexpr uint32_t SETTING_HEIGHT_BITS = FRAME_RECORD_GROW_HEIGHT | FRAME_RECORD_SHRINK_HEIGHT;
constexpr uint32_t FRAME_SHOWN_BITS = FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_SCROLLING | SETTING_WIDTH_BITS |
                                      FRAME_RECORD_SHRINK_WIDTH | SETTING_HEIGHT_BITS;
// A frame's focus item, and the events its pair record takes.
constexpr uint32_t FRAME_FOCUS_FLAGS = FI_FOCUSABLE | FI_FRAME;
constexpr int32_t FRAME_FOCUS_EVENTS = 1536;

RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }

bool frames_shown(DocumentViewer *viewer)
{
    DocumentFrame *f = viewer->run.frame;
    return f && (f->settings[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_FRAMES_SHOWN);
}

// The record word of a frame element: an OBJECT's second word, else its first.
intptr_t *record_word(void *node)
{
    intptr_t *data = Viewer_ElementData(node);
    return Viewer_ElementId(node) == HTML_EL_OBJECT ? &data[1] : &data[0];
}

FramesetRecord *frameset_of(void *node)
{
    return FrameRecord_Frameset((FrameRecord *)Viewer_ElementData(node)[0]);
}

// ---- Document order

// The node's ancestors from the root down into path; their count, or -1
// beyond the limit.
int path_of(DocumentTree *tree, void *node, void **path)
{
    int n = 0;
    for (void *p = node; p; p = Node_Parent(tree, p)) {
        if (n == ANCESTOR_LIMIT)
            return -1;
        path[n++] = p;
    }
    for (int i = 0; i < n / 2; i++) {
        void *t = path[i];
        path[i] = path[n - 1 - i];
        path[n - 1 - i] = t;
    }
    return n;
}

// 1 when a comes before b in document order (an ancestor before its
// descendants), 0 when after or equal, -1 when they cannot be compared.
int precedes(DocumentTree *tree, void *a, void *b)
{
    static void *path_a[ANCESTOR_LIMIT], *path_b[ANCESTOR_LIMIT];
    int na = path_of(tree, a, path_a), nb = path_of(tree, b, path_b);
    if (na <= 0 || nb <= 0 || path_a[0] != path_b[0])
        return -1;
    int i = 0;
    while (i < na && i < nb && path_a[i] == path_b[i])
        i++;
    if (i == na || i == nb)
        return na < nb ? 1 : 0;   // one encloses the other
    int steps = 0;
    for (void *s = Node_Next(tree, path_a[i]); s && steps < SIBLING_LIMIT; s = Node_Next(tree, s), steps++)
        if (s == path_b[i])
            return 1;
    return steps < SIBLING_LIMIT ? 0 : -1;
}

// Links the record under the enclosing frameset's record (or the view's
// list) before the first record whose element lies after the node.
void link_in_order(DocumentViewer *viewer, void *node, FrameRecord *record)
{
    PageView *view = viewer->page_view;
    FrameRecord *reference = nullptr;
    FramesetRecord *parent = Viewer_FindFramesetRecord(viewer, node, &reference);
    if (reference == record)
        reference = (FrameRecord *)PageList_Next(view, record);
    void *head = parent ? (void *)&parent->frame : view->child_frames;
    if (head)
        NodeHeap_InsertBefore(&view->heap, head, reference, record);
}

// ---- Attributes

// The attribute's text trimmed; false when absent. Done with it through
// Viewer_DoneWithText with the untrimmed length in *held.
bool trimmed(DocumentViewer *viewer, void *node, int32_t id, const char **text, int32_t *length, int32_t *held)
{
    if (!Viewer_AttributeText(viewer, node, id, text, length))
        return false;
    *held = *length;
    Str_Trim(text, length);
    return true;
}

// read(text, length) of the attribute's value, or absent without the attribute.
template <typename T, typename Read>
T read_attribute(DocumentViewer *viewer, void *node, int32_t id, T absent, Read read)
{
    const char *text;
    int32_t length;
    if (!Viewer_AttributeText(viewer, node, id, &text, &length))
        return absent;
    T value = read(text, length);
    Viewer_DoneWithText(viewer, length);
    return value;
}

// A decimal attribute's value, or fallback without one or without digits.
int32_t decimal(DocumentViewer *viewer, void *node, int32_t id, int32_t fallback)
{
    return read_attribute(viewer, node, id, fallback, [&](const char *text, int32_t length) {
        return Viewer_ReadUnsignedDecimal(text, length, fallback);
    });
}

// The bordercolor attribute's colour, or COLOR_NONE ("none" keeps the default).
uint32_t border_colour(DocumentViewer *viewer, void *node)
{
    return read_attribute(viewer, node, HTML_AT_BORDERCOLOR, (uint32_t)COLOR_NONE, [](const char *text, int32_t length) {
        return Str_EqualNoCase(text, length, "none", 4) ? (uint32_t)COLOR_NONE : Color_Parse(text, length);
    });
}

// frameborder: 1 yes, 0 no, -1 absent.
int frame_border(DocumentViewer *viewer, void *node)
{
    return read_attribute(viewer, node, HTML_AT_FRAMEBORDER, -1, Html_ParseYesNoOrNumber);
}

bool has_attribute(DocumentViewer *viewer, void *node, int32_t id)
{
    return read_attribute(viewer, node, id, false, [](const char *, int32_t) { return true; });
}

// The scroll mode of a scrolling attribute (FRAME_SCROLL_*), or -1 absent.
int32_t scrolling(DocumentViewer *viewer, void *node)
{
    return read_attribute(viewer, node, HTML_AT_SCROLLING, -1, [](const char *text, int32_t length) {
        int yes_no = Html_ParseYesNo(text, length);
        return (int32_t)(yes_no == YES_NO_YES  ? FRAME_SCROLL_ALWAYS
                         : yes_no == YES_NO_NO ? FRAME_SCROLL_NEVER
                                               : FRAME_SCROLL_AUTO);
    });
}

// Whether the frame of this document, or a frame around it, shows a
// document of that URL (the fragment aside).
bool shown_around(DocumentViewer *viewer, Atom url)
{
    int depth = 0;
    for (DocumentFrame *f = viewer->run.frame; f && depth < ANCESTOR_LIMIT; f = f->parent, depth++) {
        LoadJob *job = f->document_load ? f->document_load->job : nullptr;
        if (job && job->url && Url_SameOrigin(url, Atom_Text(job->url), Atom_Length(job->url)))
            return true;
    }
    return false;
}

// The source (src, or an OBJECT's data) resolved; null when absent, empty,
// unresolvable or naming a page shown around this one. 0, or -6.
int32_t read_source(DocumentViewer *viewer, void *node, int32_t id, Atom *url)
{
    *url = nullptr;
    int32_t attribute = id == HTML_EL_OBJECT ? HTML_AT_DATA : HTML_AT_SRC;
    if (Viewer_ResolveAttributeUrl(viewer, node, attribute, url) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (*url && shown_around(viewer, *url))
        PageView_DropAtom(url);
    return 0;
}

// ---- Settings

uint32_t width_bits(int32_t setting)
{
    return setting == FRAME_SETTING_FIRST ? FRAME_RECORD_GROW_WIDTH
           : setting == FRAME_SETTING_SECOND ? FRAME_RECORD_IN_FRAMESET
                                             : 0;
}

uint32_t height_bits(int32_t setting)
{
    return setting == FRAME_SETTING_FIRST ? SETTING_HEIGHT_BITS
           : setting == FRAME_SETTING_SECOND ? FRAME_RECORD_GROW_HEIGHT
                                             : 0;
}

// The shown-as bits of a frame or an inline frame from the frame's settings.
uint32_t settings_flags(DocumentViewer *viewer, uint32_t flags, bool inline_frame)
{
    DocumentFrame *f = viewer->run.frame;
    const int32_t *s = f ? f->settings : nullptr;
    if (inline_frame) {
        flags = (flags | FRAME_RECORD_SHOWN_WIDGET) & ~(FRAME_RECORD_SCROLLING | SETTING_WIDTH_BITS | SETTING_HEIGHT_BITS);
        return s ? flags | width_bits(s[WS_IFRAME_BITS]) | height_bits(s[WS_IFRAME_SCROLLING]) : flags;
    }
    flags &= ~FRAME_SHOWN_BITS;
    if (!s || !(s[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_FRAMES_SHOWN))
        return flags;
    return flags | FRAME_RECORD_SHOWN_WIDGET | FRAME_RECORD_SCROLLING | width_bits(s[WS_FRAME_BITS]) |
           height_bits(s[WS_FRAME_SCROLLING]);
}

}  // namespace

// ---- Records

FramesetRecord *Viewer_FindFramesetRecord(DocumentViewer *viewer, void *node, FrameRecord **reference)
{
    DocumentTree *tree = viewer->run.tree;
    FramesetRecord *set = nullptr;
    int depth = 0;
    for (void *p = Node_Parent(tree, node); p && depth < ANCESTOR_LIMIT; p = Node_Parent(tree, p), depth++) {
        if (Node_IsElement(p) && Viewer_ElementId(p) == HTML_EL_FRAMESET && (set = frameset_of(p)))
            break;
    }
    if (!reference)
        return set;
    *reference = nullptr;
    PageView *view = viewer->page_view;
    void *head = set ? (void *)&set->frame : view ? view->child_frames : nullptr;
    if (!head)
        return set;
    void *first = PageList_First(view, head);
    if (!first)
        return set;
    // From the last child back to the first that lies before the node.
    void *r = NodeHeap_Header(&view->heap, first)->prev;
    for (int n = 0; r && n < SIBLING_LIMIT; n++) {
        void *element = ((FrameRecord *)r)->element;
        if (element && element != node && precedes(tree, element, node) == 1)
            break;
        *reference = (FrameRecord *)r;
        if (r == first)
            break;
        r = NodeHeap_PrevSibling(&view->heap, r);
    }
    return set;
}

int Viewer_ReadFrameAttributes(DocumentViewer *viewer, void *element, FrameRecord *record, int32_t id)
{
    PageView_DropAtom(&record->name);
    PageView_DropAtom(&record->url);
    bool frame = id == HTML_EL_FRAME;
    const char *text;
    int32_t length, held;
    if (trimmed(viewer, element, HTML_AT_NAME, &text, &length, &held)) {
        record->name = length > 0 ? Atom_Intern(text, length, 0) : nullptr;
        Viewer_DoneWithText(viewer, held);
        if (length > 0 && !record->name)
            return 0;
    }
    if (frame && has_attribute(viewer, element, HTML_AT_NORESIZE))
        record->flags |= FRAME_RECORD_NO_RESIZE;
    int32_t scroll = scrolling(viewer, element);
    if (scroll >= 0)
        record->scroll_mode = (uint32_t)scroll;
    if (read_source(viewer, element, id, &record->url) == ST_NO_MEMORY)
        return 0;
    record->margin_width = decimal(viewer, element, HTML_AT_MARGINWIDTH, record->margin_width);
    record->margin_height = decimal(viewer, element, HTML_AT_MARGINHEIGHT, record->margin_height);
    DocumentFrame *f = viewer->run.frame;
    if (record->scroll_mode == FRAME_SCROLL_NEVER && f && (f->settings[WS_DISPLAY_FLAGS] & DISPLAY_FLAG_NO_SCROLL_OFF))
        record->flags = (record->flags & ~SETTING_HEIGHT_BITS) | FRAME_RECORD_GROW_HEIGHT;
    if (!frame)
        return 1;
    uint32_t colour = border_colour(viewer, element);
    if (colour != COLOR_NONE)
        record->border_colour = colour;
    int border = frame_border(viewer, element);
    if (border >= 0)
        record->flags = border ? record->flags | FRAME_RECORD_BORDER : record->flags & ~FRAME_RECORD_BORDER;
    return 1;
}

int32_t Viewer_PrepareFrame(DocumentViewer *viewer, void *element, FrameRecord **slot, int inline_frame)
{
    PageView *view = viewer->page_view;
    bool made = !*slot;
    FrameRecord *record = made ? FrameRecord_New(view) : *slot;
    if (!record)
        return ST_NO_MEMORY;
    record->element = element;
    if (FramesetRecord *set = Viewer_FindFramesetRecord(viewer, element, nullptr)) {
        record->border_colour = set->frame.border_colour;
        record->flags = (record->flags & ~FRAME_RECORD_BORDER) | (set->frame.flags & FRAME_RECORD_BORDER);
    }
    record->flags = settings_flags(viewer, record->flags & ~FRAME_RECORD_COMPLETE, inline_frame != 0);
    if (!Viewer_ReadFrameAttributes(viewer, element, record, Viewer_ElementId(element))) {
        if (made)
            PageView_DetachChildFrame(view, record);
        return ST_NO_MEMORY;
    }
    link_in_order(viewer, element, record);
    *slot = record;
    return 0;
}

int32_t Viewer_PrepareFrameset(DocumentViewer *viewer, void *element, FramesetRecord **slot)
{
    PageView *view = viewer->page_view;
    FramesetRecord *outer = Viewer_FindFramesetRecord(viewer, element, nullptr);
    bool made = !*slot;
    FramesetRecord *record = made ? FramesetRecord_New(view, nullptr) : *slot;
    if (!record)
        return ST_NO_MEMORY;
    record->frame.element = element;
    // Defaults: a nested frameset's from its parent; the top one has
    // frame borders and no width yet.
    uint32_t colour = FRAMESET_DEFAULT_COLOUR;
    bool bordered = true;
    int32_t width = -1;
    if (outer) {
        colour = outer->frame.border_colour;
        bordered = (outer->frame.flags & FRAME_RECORD_BORDER) != 0;
        width = outer->part.border_width;
    } else {
        width = decimal(viewer, element, HTML_AT_BORDER, -1);
        if (width > FRAMESET_BORDER_LIMIT)
            width = FRAMESET_BORDER_LIMIT;
    }
    uint32_t given = border_colour(viewer, element);
    if (given != COLOR_NONE)
        colour = given;
    int border = frame_border(viewer, element);
    if (border >= 0)
        bordered = border != 0;
    if (width < 0)
        width = bordered ? FRAMESET_DEFAULT_BORDER : FRAMESET_NO_BORDER_WIDTH;
    const char *rows = nullptr, *cols = nullptr;
    int32_t rows_length = 0, cols_length = 0;
    bool has_rows = Viewer_AttributeText(viewer, element, HTML_AT_ROWS, &rows, &rows_length);
    bool has_cols = Viewer_AttributeText(viewer, element, HTML_AT_COLS, &cols, &cols_length);
    record->part.border_width = width;
    int ok = Frameset_SetLengths(record, rows, rows_length, cols, cols_length);
    if (has_cols)
        Viewer_DoneWithText(viewer, cols_length);
    if (has_rows)
        Viewer_DoneWithText(viewer, rows_length);
    if (!ok) {
        if (made)
            PageView_DetachChildFrame(view, &record->frame);
        return ST_NO_MEMORY;
    }
    record->frame.flags &= ~(FRAME_RECORD_COMPLETE | FRAME_RECORD_BORDER);
    if (bordered)
        record->frame.flags |= FRAME_RECORD_BORDER;
    record->frame.border_colour = colour;
    record->frame.child = outer ? nullptr : viewer->run.frame;
    link_in_order(viewer, element, &record->frame);
    *slot = record;
    return 0;
}

int32_t Viewer_PrepareFrameRecord(DocumentViewer *viewer, void *element, int32_t mode, void **record)
{
    if (!viewer->page_view || !viewer->page_view->child_frames) {
        *record = nullptr;
        return 0;
    }
    if (mode == FRAME_PREPARE_FRAMESET)
        return Viewer_PrepareFrameset(viewer, element, (FramesetRecord **)record);
    return Viewer_PrepareFrame(viewer, element, (FrameRecord **)record, mode == FRAME_PREPARE_INLINE);
}

void Viewer_RegisterFrameControl(LayoutView *layout, void *control)
{
    PageView *view = layout ? layout->page_view : nullptr;
    auto *record = (FrameRecord *)control;
    if (!view || !record || !view->child_frames || PageView_FindFrameRecord(view, record))
        return;
    // A record that left the view goes back where its element stands (in
    // the page the HTML viewer makes; elsewhere last on the view's list).
    DocumentFrame *frame = view->frame;
    DocumentViewer *viewer = frame ? Viewer_OfFrame(frame) : nullptr;
    if (viewer && frame->documents.page_maker == &viewer->maker && viewer->page_view == view && viewer->run.tree &&
        record->element)
        link_in_order(viewer, record->element, record);
    else
        NodeHeap_InsertBefore(&view->heap, view->child_frames, nullptr, record);
}

void Viewer_EndFrameElement(DocumentViewer *, void *node)
{
    if (Viewer_ElementId(node) == HTML_EL_OBJECT && Viewer_ObjectDecision(node) != OBJECT_AS_FRAME)
        return;
    if (auto *record = (FrameRecord *)*record_word(node))
        record->flags |= FRAME_RECORD_COMPLETE;
}

// ---- Boxes

namespace {

// Declarations of a display, with width and height 100% when filling,
// into *out (released by the caller).
bool part_style(LayoutView *layout, int32_t display, bool filling, StylePropertyList **out)
{
    StyleStore *store = Layout_Tree(layout)->style.style.store;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, out, nullptr, STYLE_ORIGIN_NODE))
        return false;
    const StylePropertyInfo *info = Style_PropertyInfo(STYLE_ID_DISPLAY);
    bool ok = Style_Set(&b, STYLE_ID_DISPLAY, info && info->initial_type ? info->initial_type : STYLE_TYPE_KEYWORD, 0,
                        display) != nullptr;
    for (int32_t id : {STYLE_ID_WIDTH, STYLE_ID_HEIGHT}) {
        if (!ok || !filling)
            break;
        StyleEntry *e = Style_Set(&b, id, STYLE_TYPE_FIXED, STYLE_UNIT_PERCENT, CSS_KW_NO_KEYWORD);
        if (e)
            e->number = WHOLE_PERCENT;
        ok = e != nullptr;
    }
    if (!ok) {
        StyleBuilder_Abandon(&b);
        return false;
    }
    return StyleBuilder_Commit(&b) != 0;
}

// A frameset shown inside the page: a table in its cell of the frameset
// around it; the top frameset, the html element's child, through the
// canvas steps as a BODY would be (the canvas takes the html element's
// style); any other at the end of the root block. Then the table's grid.
int frameset_in_page(DocumentViewer *viewer, FramesetRecord *outer, FramesetRecord *record, void *node,
                     StylePropertyList **style)
{
    LayoutView *layout = viewer->run.layout;
    StylePropertyList *list = nullptr;
    if (!part_style(layout, CSS_KW_TABLE, false, &list))
        return 0;
    RecordNode **slot = slot_of(node);
    void *up = Node_Parent(viewer->run.tree, node);
    int ok;
    if (outer) {
        ok = outer->table ? Box_CreateTable(layout, outer->table, list, record, slot) : 1;
    } else {
        bool top = up && Node_IsElement(up) && Viewer_ElementId(up) == HTML_EL_HTML;
        RecordNode *root = top ? nullptr : Box_EnsureRootBlock(layout);
        InsertHint at_end = {};
        ok = top ? Viewer_CreateCanvas(viewer, node, style, list)
                 : root && Box_AttachStyleAndCreate(layout, root, &at_end, node, list, slot);
        ok = ok && (!*slot || Box_CreateFrameset(layout, *slot, record, nullptr, 0));
    }
    StyleRef_Release(&list, Layout_Tree(layout)->style.style.store);
    return ok;
}

// onload and onunload of the frameset: the root item's texts for the
// document's load and unload events, unless it has them already.
int frameset_events(DocumentViewer *viewer, void *node)
{
    LayoutView *layout = viewer->run.layout;
    PageView *view = viewer->page_view;
    RecordNode *root = Layout_Tree(layout)->root_record;
    FocusItem *item = root ? FocusItem_Ensure(layout, root, 0) : nullptr;
    if (!root || !view)
        return 1;
    if (!item)
        return 0;
    static const struct {
        int32_t attribute, event;
    } kEvents[] = {{HTML_AT_ONLOAD, EVENT_LOAD}, {HTML_AT_ONUNLOAD, EVENT_UNLOAD}};
    for (const auto &e : kEvents) {
        const char *text;
        int32_t length;
        if (NodeData_FindKeyed(view, item, NODE_DATA_TEXT, e.event) ||
            !Viewer_AttributeText(viewer, node, e.attribute, &text, &length))
            continue;
        bool ok = NodeData_SetText(view, item, e.event, text, length) != nullptr;
        Viewer_DoneWithText(viewer, length);
        if (!ok)
            return 0;
    }
    return 1;
}

}  // namespace

int Viewer_OpenFrameset(DocumentViewer *viewer, RecordNode *parent, InsertHint *, void *node,
                        StylePropertyList **style)
{
    LayoutView *layout = viewer->run.layout;
    FramesetRecord *record = frameset_of(node);
    if (!record || !layout)
        return 1;
    FramesetRecord *outer = Viewer_FindFramesetRecord(viewer, node, nullptr);
    if (frames_shown(viewer)) {
        if (!frameset_in_page(viewer, outer, record, node, style))
            return 0;
    } else {
        RecordNode **slot = slot_of(node);
        StylePropertyList *list = style ? *style : nullptr;
        if (!outer) {
            if (!Box_CreateKind7(layout, record, list, slot))
                return 0;
        } else if (parent && !Box_CreateFrameHolder(layout, parent, &record->frame, list, slot)) {
            return 0;
        }
        layout->flags |= LAYOUT_FRAMES_PENDING;
    }
    return frameset_events(viewer, node);
}

int Viewer_OpenFrame(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                     StylePropertyList **style)
{
    if (frames_shown(viewer))
        return ViewerFrameCalls.open_frame_element(viewer, parent, hint, node, style);
    // Shown as child frames, the frameset layout shows the frame; the
    // frame's holder under its frameset's names the frame's record.
    auto *record = (FrameRecord *)*record_word(node);
    LayoutView *layout = viewer->run.layout;
    if (!record || !layout || !parent)
        return 1;
    return Box_CreateFrameHolder(layout, parent, record, style ? *style : nullptr, slot_of(node));
}

int Viewer_OpenIframe(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style)
{
    return ViewerFrameCalls.open_frame_element(viewer, parent, hint, node, style);
}

int Viewer_OpenFrameElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                            StylePropertyList **style)
{
    LayoutView *layout = viewer->run.layout;
    PageView *view = viewer->page_view;
    auto *record = (FrameRecord *)*record_word(node);
    if (!record || !layout || !view)
        return 1;
    RecordNode **slot = slot_of(node);
    if (Viewer_ElementId(node) == HTML_EL_FRAME) {
        FramesetRecord *set = Viewer_FindFramesetRecord(viewer, node, nullptr);
        if (!set || !set->table)
            return 1;
        StylePropertyList *list = nullptr;
        if (!part_style(layout, CSS_KW_BLOCK, true, &list))
            return 0;
        int ok = Box_CreateControlInTable(layout, set->table, list, record, slot);
        StyleRef_Release(&list, Layout_Tree(layout)->style.style.store);
        if (!ok)
            return 0;
    } else if (!parent) {
        return 1;
    } else if (!Box_CreateForControl(layout, parent, hint, style ? *style : nullptr, record, slot)) {
        return 0;
    }
    if (!*slot)
        return 1;
    // The item's computed records (its used size among them), then the
    // child frame made and loaded.
    if (!LayoutView_BuildNode(layout, *slot) || !PageView_SetupChildFrame(view, record, &(*slot)->record.style.computed))
        return 0;
    uint32_t flags = FRAME_FOCUS_FLAGS | ((view->flags & VIEW_CONTROLS_READ_ONLY) ? FI_HIDDEN : 0);
    FocusItem *item = FocusItem_Ensure(layout, *slot, record->child ? flags : 0);
    if (!item)
        return 0;
    if (record->child)
        item->flags |= flags;
    return NodeData_SetPair(view, item, FRAME_FOCUS_EVENTS, 0) ? 1 : 0;
}

int32_t Viewer_ReadFrameSource(DocumentViewer *viewer, void *element, int32_t element_id, Atom *url)
{
    return read_source(viewer, element, element_id, url);
}
