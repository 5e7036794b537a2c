// link_elements.cpp: the box-walk actions of the elements that carry
// behaviour beyond their boxes: links (A, AREA) with their visited state,
// target, shortcut key and tab index; the image-map bindings of images;
// MAP with its areas; list counters and item numbers; LABEL; MARQUEE.
//
// What they attach lives under the element's FocusItem as NodeData records
// of the page view: a link's kind-0 record (URL and target) and kind-6
// record (the events its state style follows), an image's map name
// (kind 2) and server-side map (kind 1), a label's "for" id (kind 5).
// While a link's content is built, its pseudo-class bits stay in the
// viewer state, so every element inside it is styled in the link's state;
// the link's close clears them.
#include "engine/base/charset.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/core/browser_window.h"
#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/core/visit_table.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/layout/layout_build.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/net/url.h"
#include "engine/style/cascade.h"
#include "engine/viewer/viewer.h"

namespace {

// The focus item flags a link's open rewrites.
constexpr uint32_t LINK_ITEM_FLAGS = FI_FOCUSABLE | FI_LINK | FI_LINK_2;
// A link's layout-record state bits: both make the pointer a hand.
constexpr uint16_t RECORD_UNVISITED_LINK = RECORD_PRESSABLE, RECORD_VISITED_LINK = RECORD_CLICK_HANDLER;
// The events a link's state style follows: focus and blur always, the
// pointer's coming and going when its rules name :hover, activation when
// they name :active.
constexpr int32_t LINK_STATE_EVENTS = STATE_MASK_FOCUS | STATE_MASK_BLUR;
constexpr int32_t LINK_HOVER_EVENTS = LINK_STATE_EVENTS | STATE_MASK_MOUSEOVER | STATE_MASK_MOUSEOUT;
// The list counter: the first data word of OL, UL, DIR and MENU.
constexpr int LIST_COUNTER_WORD = 0;
// Elements walked up from a node (ancestors) and through a MAP's subtree.
constexpr int32_t ANCESTOR_LIMIT = 1 << 16;
constexpr int32_t MAP_WALK_LIMIT = 1 << 20;

RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }
RecordNode *record_of(void *node)
{
    return node && Node_Type(node) == NODE_ELEMENT ? *slot_of(node) : nullptr;
}
bool has_box(RecordNode *r) { return r && r->record.box; }

PageView *page_view_of(DocumentViewer *v) { return v->run.layout ? v->run.layout->page_view : nullptr; }

const SchemeRegistry *schemes_of(DocumentViewer *v)
{
    DocumentFrame *f = v->run.frame;
    return f && f->frame_class && f->frame_class->context ? &f->frame_class->context->schemes : nullptr;
}

bool is_list(int32_t id) { return id == HTML_EL_UL || id == HTML_EL_OL || id == HTML_EL_DIR || id == HTML_EL_MENU; }

// The element's focus item, made when missing; null without a page view,
// without a box or out of memory (*failed then says which).
FocusItem *item_of(DocumentViewer *v, void *node, bool *failed)
{
    *failed = false;
    RecordNode *r = record_of(node);
    if (!has_box(r) || !page_view_of(v))
        return nullptr;
    auto *item = FocusItem_Ensure(v->run.layout, r, 0);
    *failed = item == nullptr;
    return item;
}

// An attribute's value as an unsigned decimal number, at most INT32_MAX:
// false when absent or without digits.
bool unsigned_attribute(DocumentViewer *v, void *node, int32_t attribute, int32_t *out)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, node, attribute, &text, &n))
        return false;
    int32_t value = Viewer_ReadUnsignedDecimal(text, n, -1);
    Viewer_DoneWithText(v, n);
    if (value < 0)
        return false;
    *out = value;
    return true;
}

// ---- Links

// The link's URL: "href" resolved against the document's base; *url null
// without one. 1, or 0 out of memory.
int resolve_href(DocumentViewer *v, void *node, Atom *url)
{
    *url = nullptr;
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, node, HTML_AT_HREF, &text, &n))
        return 1;
    Atom base = Viewer_BaseUrl(v);
    int status = base ? Attr_ResolveUrl(base, text, n, v->run.tree->charset, v->run.frame, schemes_of(v), url,
                                        nullptr)
                      : ST_NOT_FOUND;
    Viewer_DoneWithText(v, n);
    if (status == ST_NO_MEMORY)
        return 0;
    if (status != 0)
        *url = nullptr;   // unresolvable: a link without URL
    return 1;
}

// Whether the window's visit table holds the URL (its fragment dropped):
// 1 visited, 0 not, -6 out of memory.
int32_t visited(DocumentViewer *v, Atom url)
{
    DocumentFrame *f = v->run.frame;
    VisitTable *visits = f && f->window && f->window->window_class ? f->window->window_class->visits : nullptr;
    if (!visits)
        return 0;
    Atom bare = nullptr;
    if (Url_StripFragment(url, schemes_of(v), &bare) != 0)
        return ST_NO_MEMORY;
    int32_t found = VisitTable_Find(visits, bare);
    Atom_AddRef(bare, -1);
    return found ? 1 : 0;
}

// The pseudo-class bits of a link: visited or not, and the hover, active
// and focus states its existing item carries.
uint32_t link_bits(void *node, int32_t is_visited)
{
    uint32_t bits = is_visited > 0 ? CSS_PSEUDO_BIT_VISITED : CSS_PSEUDO_BIT_LINK;
    RecordNode *r = record_of(node);
    auto *item = r ? (FocusItem *)r->focus : nullptr;
    if (item) {
        bits |= item->flags & FI_LINK_HOVERED ? CSS_PSEUDO_BIT_HOVER : 0;
        bits |= item->flags & FI_LINK_ACTIVATED ? CSS_PSEUDO_BIT_ACTIVE : 0;
        bits |= item->flags & FI_LINK_FOCUSED ? CSS_PSEUDO_BIT_FOCUS : 0;
    }
    return bits;
}

// The element's style again, in the link's state: 1, or 0.
int restyle_in_state(DocumentViewer *v, void *node, uint32_t bits, StylePropertyList **style)
{
    StylePropertyList *fresh = nullptr;
    if (!Viewer_ComputeNodeStyleInState(v, node, bits, &fresh))
        return 0;
    if (*style)
        StyleRef_Release(style, v->style.store);
    *style = fresh;
    return 1;
}

// Whether the element's declarations in the focus state alone make it a
// -wap-marquee.
bool marquee_when_focused(DocumentViewer *v, void *node)
{
    const CssMatchSet *set = nullptr;
    if (Viewer_EnsureDeclarations(v, node, &set) != 0 || !set || !v->style.store)
        return false;
    StylePropertyList *list = nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, v->style.store, &list, nullptr, STYLE_ORIGIN_NODE))
        return false;
    b.state_bits = CSS_PSEUDO_BIT_FOCUS;
    uint32_t best[STYLE_ID_COUNT] = {};
    Viewer_ApplyMatchSet(set, CSS_PSEUDO_BIT_FOCUS, &b, best, 0, UINT32_MAX, true);
    StyleEntry *display = Style_Find(&b, STYLE_ID_DISPLAY);
    bool marquee = display && display->keyword == CSS_KW_WAP_MARQUEE;
    StyleBuilder_Abandon(&b);
    return marquee;
}

// Boxes that scroll as a marquee: the scroll amount the layout's default
// unless "scrollamount" gives one.
int open_as_marquee(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    if (!parent)
        return 1;
    int32_t parameters[MARQUEE_PARAMETER_WORDS] = {};
    parameters[MARQUEE_SCROLL_AMOUNT] = Layout_MarqueeDefaultAmount(v->run.layout);
    int32_t amount;
    if (unsigned_attribute(v, node, HTML_AT_SCROLLAMOUNT, &amount))
        parameters[MARQUEE_SCROLL_AMOUNT] = amount;
    if (!Layout_AttachStyle(v->run.layout, &parent->node, hint->next_record, *style, slot_of(node)))
        return 0;
    return Box_CreateByCodeRange(v->run.layout, parent, hint, parameters, slot_of(node));
}

// The shortcut key from the style, else from "accesskey", into the item.
void set_shortcut_key(DocumentViewer *v, void *node, StylePropertyList **style, FocusItem *item)
{
    int32_t key = Viewer_StyleShortcutKey(v, style);
    const char *text;
    int32_t n;
    if (key < 0 && Viewer_AttributeText(v, node, HTML_AT_ACCESSKEY, &text, &n)) {
        key = Viewer_ShortcutKeyChar(v, text, n);
        Viewer_DoneWithText(v, n);
    }
    if (key >= 0)
        item->shortcut_key = key;
}

// A non-empty "tabindex" as a signed decimal number; one above 0 counts.
void set_tab_index(DocumentViewer *v, void *node, FocusItem *item)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, node, HTML_AT_TABINDEX, &text, &n))
        return;
    if (n > 0) {
        item->tab_index = Num_ParseInt(text, n, nullptr, nullptr, 10);
        if (item->tab_index > 0)
            v->positive_tab_indexes++;
    }
    Viewer_DoneWithText(v, n);
}

// The target: "target", else the document's default target. A new
// reference, or null.
Atom link_target(DocumentViewer *v, void *node, bool *failed)
{
    *failed = false;
    const char *text;
    int32_t n;
    if (Viewer_AttributeText(v, node, HTML_AT_TARGET, &text, &n)) {
        Atom target = Atom_Intern(text, n, 0);
        Viewer_DoneWithText(v, n);
        *failed = target == nullptr;
        return target;
    }
    Atom fallback = v->run.document ? v->run.document->target : nullptr;
    if (fallback)
        Atom_AddRef(fallback, 1);
    return fallback;
}

// Steps 5 to 9 of a link's open, on an element that got a box.
int attach_link_records(DocumentViewer *v, void *node, StylePropertyList **style, Atom url, int32_t is_visited)
{
    bool failed;
    FocusItem *item = item_of(v, node, &failed);
    if (!item)
        return failed ? 0 : 1;
    PageView *pv = page_view_of(v);
    Atom target = link_target(v, node, &failed);
    if (failed)
        return 0;
    NodeData *link = NodeData_SetKind0(pv, item, url, target);
    if (target)
        Atom_AddRef(target, -1);
    if (!link)
        return 0;
    set_shortcut_key(v, node, style, item);
    set_tab_index(v, node, item);
    Viewer_SetLinkState(record_of(node), item, url != nullptr, is_visited);
    // The element's own declarations, not the shared empty list.
    const CssMatchSet *own = nullptr;
    int32_t found = Viewer_EnsureDeclarations(v, node, &own);
    if (found == ST_NO_MEMORY)
        return 0;
    if (found != 0)
        own = nullptr;
    int32_t events = own && (own->keys & CSS_PSEUDO_BIT_HOVER) ? LINK_HOVER_EVENTS : LINK_STATE_EVENTS;
    if (own && (own->keys & CSS_PSEUDO_BIT_ACTIVE))
        events |= STATE_MASK_ACTIVATE;
    return NodeData_SetPair(pv, item, events, (intptr_t)own) ? 1 : 0;
}

// ---- Maps

// The element after node in document order inside root's subtree, or null.
void *next_in_subtree(DocumentTree *tree, void *node, void *root)
{
    if (void *child = Node_FirstChild(tree, node))
        return child;
    for (void *n = node; n && n != root; n = Node_Parent(tree, n))
        if (void *next = Node_Next(tree, n))
            return next;
    return nullptr;
}

bool has_attribute(DocumentViewer *v, void *node, int32_t attribute)
{
    int32_t offset, length;
    return Viewer_GetAttribute(v, node, attribute, &offset, &length) != 0;
}

// One area of the map from an A or AREA element: 1, or 0 out of memory.
int add_area(DocumentViewer *v, PageView *pv, ImageMapLink *link, void *node)
{
    const char *shape = nullptr, *coords = nullptr;
    int32_t shape_length = 0, coords_length = 0;
    bool has_shape = Viewer_AttributeText(v, node, HTML_AT_SHAPE, &shape, &shape_length);
    bool has_coords = Viewer_AttributeText(v, node, HTML_AT_COORDS, &coords, &coords_length);
    ImageMapArea *area = ImageMap_AddArea(pv, link, record_of(node), has_shape ? shape : nullptr, shape_length,
                                          has_coords ? coords : "", coords_length,
                                          has_attribute(v, node, HTML_AT_HREF), has_attribute(v, node, HTML_AT_NOHREF));
    if (has_coords)
        Viewer_DoneWithText(v, coords_length);
    if (has_shape)
        Viewer_DoneWithText(v, shape_length);
    return area ? 1 : 0;
}

// Whether an A element of the MAP's subtree gives a shape or coordinates.
bool map_uses_links(DocumentViewer *v, void *map)
{
    DocumentTree *tree = v->run.tree;
    int32_t walked = 0;
    for (void *n = Node_FirstChild(tree, map); n && walked < MAP_WALK_LIMIT;
         n = next_in_subtree(tree, n, map), walked++)
        if (Viewer_ElementId(n) == HTML_EL_A &&
            (has_attribute(v, n, HTML_AT_SHAPE) || has_attribute(v, n, HTML_AT_COORDS)))
            return true;
    return false;
}

// ---- Lists

// The list's counter word.
intptr_t *list_counter(void *list) { return &Viewer_ElementData(list)[LIST_COUNTER_WORD]; }

}  // namespace

int32_t Viewer_ReadUnsignedDecimal(const char *text, int32_t n, int32_t fallback)
{
    const char *end = text;
    uint32_t value = n > 0 ? Num_ParseUInt(text, n, &end, nullptr, 10) : 0;
    if (end == text)
        return fallback;   // no digits: "abc", "-3", ""
    return value > (uint32_t)INT32_MAX ? INT32_MAX : (int32_t)value;
}

// ---- Links

int Viewer_OpenLink(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style)
{
    Atom url = nullptr;
    if (!Viewer_ResolveLinkUrl(viewer, node, &url))
        return 0;
    int32_t is_visited = url ? visited(viewer, url) : 0;
    int ok = is_visited != ST_NO_MEMORY;
    uint32_t bits = link_bits(node, is_visited);
    viewer->current->link_state = bits;
    ok = ok && restyle_in_state(viewer, node, bits, style);
    if (ok)
        ok = marquee_when_focused(viewer, node) ? open_as_marquee(viewer, parent, hint, node, style)
                                                : Viewer_GenericOpen(viewer, parent, hint, node, style);
    ok = ok && attach_link_records(viewer, node, style, url, is_visited);
    if (url)
        Atom_AddRef(url, -1);
    return ok;
}

int Viewer_CloseLink(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    viewer->current->link_state = 0;
    return Viewer_GenericClose(viewer, parent, hint, node);
}

int Viewer_ResolveLinkUrl(DocumentViewer *viewer, void *node, Atom *url)
{
    if (!resolve_href(viewer, node, url))
        return 0;
    const ViewerHandlers *h = viewer->run.handlers;
    if (*url && h && h->link_hook && !h->link_hook(viewer, node, node, *url)) {
        Atom_AddRef(*url, -1);
        *url = nullptr;
    }
    return 1;
}

int32_t Viewer_LinkVisited(DocumentViewer *viewer, Atom url) { return visited(viewer, url); }

void Viewer_SetLinkState(RecordNode *record, FocusItem *item, bool is_link, int32_t is_visited)
{
    item->flags &= ~LINK_ITEM_FLAGS;
    record->state &= (uint16_t)~(RECORD_UNVISITED_LINK | RECORD_VISITED_LINK);
    if (!is_link)
        return;
    item->flags |= FI_FOCUSABLE | (is_visited > 0 ? FI_LINK_2 : FI_LINK);
    record->state |= is_visited > 0 ? RECORD_VISITED_LINK : RECORD_UNVISITED_LINK;
}

Atom Viewer_LinkTarget(DocumentViewer *viewer, void *node, bool *failed) { return link_target(viewer, node, failed); }

// ---- Shortcut keys

int32_t Viewer_StyleShortcutKey(DocumentViewer *viewer, StylePropertyList **style)
{
    const ViewerHandlers *h = viewer->run.handlers;
    if (!h || !(h->options & VIEWER_OPT_ACCESSKEY) || !style || !*style || !viewer->style.store)
        return -1;
    StyleReader reader;
    Style_OpenContext(&reader, style, viewer->style.store);
    const StyleEntry *e = Style_FindFinal(&reader, STYLE_ID_WAP_ACCESSKEY);
    if (!e)
        return -1;
    if (e->keyword != CSS_KW_NO_KEYWORD)
        return e->keyword == CSS_KW_NONE ? 0 : -1;
    if (e->type != STYLE_TYPE_TEXT || !e->text || Atom_Length(e->text) <= 0)
        return -1;
    return Viewer_ShortcutKeyChar(viewer, Atom_Text(e->text), Atom_Length(e->text));
}

int32_t Viewer_ShortcutKeyChar(DocumentViewer *viewer, const char *text, int32_t length)
{
    if (!text)
        return 0;
    Str_Trim(&text, &length);
    if (length != 1)
        return 0;
    CharsetId charset = viewer->run.tree ? viewer->run.tree->charset : CHARSET_NONE;
    DecodedChar c;
    Charset_DecodeChar(&c, text, 1, charset);
    if (c.length != 1)
        return 0;   // a lead byte alone, or unmapped
    if (c.cls == CHARCLASS_ASCII || c.cls == CHARCLASS_CONTROL)
        return (uint8_t)text[0];
    // Any other one-byte character: its code point, through UCS-4 (big-endian).
    char ucs4[8];
    CharsetRange range = {text, 1};
    if (Charset_Convert(ucs4, &range, CHARSET_UCS4, charset) != 4)
        return 0;
    auto *b = (const uint8_t *)ucs4;
    return (int32_t)((uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3]);
}

// ---- Image maps

int Viewer_BindUseMap(DocumentViewer *viewer, void *node)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(viewer, node, HTML_AT_USEMAP, &text, &n))
        return 1;
    const char *name = n > 0 && text[0] == '#' ? text + 1 : text;
    int32_t length = n > 0 && text[0] == '#' ? n - 1 : n;
    int ok = 1;
    bool failed;
    FocusItem *item = length > 0 ? item_of(viewer, node, &failed) : nullptr;
    if (item)
        ok = NodeData_SetMapName(page_view_of(viewer), item, name, length) ? 1 : 0;
    else if (length > 0 && failed)
        ok = 0;
    Viewer_DoneWithText(viewer, n);
    return ok;
}

int Viewer_BindIsMap(DocumentViewer *viewer, void *node)
{
    DocumentTree *tree = viewer->run.tree;
    void *a = Node_Parent(tree, node);
    for (int32_t i = 0; a && i < ANCESTOR_LIMIT && Viewer_ElementId(a) != HTML_EL_A; i++)
        a = Node_Parent(tree, a);
    RecordNode *link_record = a && Viewer_ElementId(a) == HTML_EL_A ? record_of(a) : nullptr;
    auto *link_item = link_record ? (FocusItem *)link_record->focus : nullptr;
    PageView *pv = page_view_of(viewer);
    NodeData *link = link_item && pv ? NodeData_Find(pv, link_item, 0, NODE_DATA_LINK) : nullptr;
    if (!link)
        return 1;
    bool failed;
    FocusItem *item = item_of(viewer, node, &failed);
    if (!item)
        return failed ? 0 : 1;
    if (NodeData_Find(pv, item, 0, NODE_DATA_ISMAP))
        return 1;
    NodeData *record = NodeData_New(pv, NODE_DATA_ISMAP, 0, EVENT_DOM_ACTIVATE);
    if (!record)
        return 0;
    record->value = (intptr_t)link;
    NodeData_Attach(pv, item, record);
    return 1;
}

int Viewer_CloseMap(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    if (!Viewer_GenericClose(viewer, parent, hint, node))
        return 0;
    return Viewer_MakeMapLink(viewer, node);
}

int Viewer_MakeMapLink(DocumentViewer *viewer, void *node)
{
    PageView *pv = page_view_of(viewer);
    if (!pv)
        return 1;
    // The map is keyed by the MAP's record (removed with it), else by the
    // element itself. A map made before (a rebuild, a new name) goes with
    // its areas, and the images bound to it bind again by name.
    const void *key = record_of(node) ? (const void *)record_of(node) : node;
    ImageMap_RemoveLink(pv, key);
    const char *name;
    int32_t n;
    if (!Viewer_AttributeText(viewer, node, HTML_AT_NAME, &name, &n) &&
        !Viewer_AttributeText(viewer, node, HTML_AT_ID, &name, &n))
        return 1;
    ImageMapLink *link = ImageMap_SetLink(pv, name, n, key);
    Viewer_DoneWithText(viewer, n);
    if (!link)
        return 0;
    int32_t area_id = map_uses_links(viewer, node) ? HTML_EL_A : HTML_EL_AREA;
    DocumentTree *tree = viewer->run.tree;
    int32_t walked = 0, areas = 0;
    for (void *e = Node_FirstChild(tree, node); e && walked < MAP_WALK_LIMIT && areas < MAP_AREAS_MAX;
         e = next_in_subtree(tree, e, node), walked++) {
        if (Viewer_ElementId(e) != area_id)
            continue;
        if (!add_area(viewer, pv, link, e))
            return 0;
        areas++;
    }
    return 1;
}

// ---- Lists

int32_t Viewer_ListDepth(DocumentViewer *viewer, void *node, int32_t *definition_lists)
{
    int32_t depth = 0, dl = 0;
    for (void *p = node; p; p = Node_Parent(viewer->run.tree, p)) {
        int32_t id = Viewer_ElementId(p);
        depth += is_list(id);
        dl += id == HTML_EL_DL;
    }
    if (definition_lists)
        *definition_lists = dl;
    return depth;
}

void *Viewer_FindListAncestor(DocumentViewer *viewer, void *node)
{
    for (int32_t i = 0; node && i < ANCESTOR_LIMIT; i++, node = Node_Parent(viewer->run.tree, node))
        if (is_list(Viewer_ElementId(node)))
            return node;
    return nullptr;
}

void Viewer_ReadListStart(DocumentViewer *viewer, void *node)
{
    int32_t start = 1;
    if (Viewer_ElementId(node) != HTML_EL_OL || !unsigned_attribute(viewer, node, HTML_AT_START, &start))
        start = 1;
    *list_counter(node) = start;
}

void Viewer_SetListCounter(DocumentViewer *, void *list, int32_t counter) { *list_counter(list) = counter; }

int32_t Viewer_ListItemNumber(DocumentViewer *viewer, void *node, void *list)
{
    int32_t number = 0;
    if (!unsigned_attribute(viewer, node, HTML_AT_VALUE, &number))
        number = list ? (int32_t)*list_counter(list) : 0;
    return number < 0 ? 0 : number;
}

int Viewer_OpenList(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                    StylePropertyList **style)
{
    Viewer_ReadListStart(viewer, node);
    return Viewer_GenericOpen(viewer, parent, hint, node, style);
}

int Viewer_StartListItem(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                         StylePropertyList **style)
{
    void *list = Viewer_FindListAncestor(viewer, Node_Parent(viewer->run.tree, node));
    if (!list)
        return Viewer_GenericOpen(viewer, parent, hint, node, style);
    int32_t number = Viewer_ListItemNumber(viewer, node, list);
    *list_counter(list) = number == INT32_MAX ? 0 : number + 1;
    if (!parent)
        return 1;
    if (!Layout_AttachStyle(viewer->run.layout, &parent->node, hint->next_record, *style, slot_of(node)))
        return 0;
    ElementData data = {};
    data.ordinal = &number;
    return Box_CreateForDisplay(viewer->run.layout, parent, hint, node, &data, slot_of(node));
}

// ---- Labels and marquees

int Viewer_StartLabel(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                      StylePropertyList **style)
{
    if (!Viewer_GenericOpen(viewer, parent, hint, node, style))
        return 0;
    const char *text;
    int32_t n;
    Atom id = nullptr;
    if (Viewer_AttributeText(viewer, node, HTML_AT_FOR, &text, &n) && n > 0) {
        id = Atom_Intern(text, n, 0);
        Viewer_DoneWithText(viewer, n);
        if (!id)
            return 0;
    }
    if (id)
        viewer->current->flags &= ~VS_IN_LABEL;
    else
        viewer->current->flags |= VS_IN_LABEL;   // the control inside takes the label
    bool failed;
    FocusItem *item = item_of(viewer, node, &failed);
    PageView *pv = page_view_of(viewer);
    int ok = failed ? 0 : 1;
    if (item) {
        set_shortcut_key(viewer, node, style, item);
        if (!NodeData_Find(pv, item, 0, NODE_DATA_LABEL)) {
            NodeData *label = NodeData_New(pv, NODE_DATA_LABEL, 0, EVENT_KEY_NONE);
            if (label) {
                label->value = (intptr_t)id;   // released with the record
                id = nullptr;
                NodeData_Attach(pv, item, label);
            } else {
                ok = 0;
            }
        }
    }
    if (id)
        Atom_AddRef(id, -1);
    return ok;
}

int Viewer_CloseLabel(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    viewer->current->flags &= ~VS_IN_LABEL;
    return Viewer_GenericClose(viewer, parent, hint, node);
}

int Viewer_OpenMarquee(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style)
{
    return open_as_marquee(viewer, parent, hint, node, style);
}
