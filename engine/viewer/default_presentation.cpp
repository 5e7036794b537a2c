// default_presentation.cpp: an element's style list in the order of its
// origins (default style, default sheets, presentational attributes, the
// document's declarations, the engine's indents), the edge values the
// default styles read, ::before and ::after string content, and CSS's
// canvas rule that moves BODY's background and overflow to the root.
#include "engine/core/viewport.h"
#include "engine/layout/layout_geometry.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/style/cascade.h"
#include "engine/style/pres_hints.h"
#include "engine/viewer/viewer.h"

// {numerator, denominator, unit} triples; see viewer.h.
const int32_t Viewer_EdgeValues[VIEWER_EDGE_WORDS] = {
    40, 0, 0,   0, 0, 0,            // DD start margin, start padding
    0, 0, 0,    40, 0, 0,           // list start margin, start padding
    1, 1, 1, 1,                     // DL and lists: top, bottom, denominator, unit
    1, 1, 1, 1,                     // P
    1, 1, 1, 1,                     // PRE, PLAINTEXT, XMP
    1, 1, 1,    1, 1, 1,            // BLOCKQUOTE top, bottom
    40, 0, 0,   40, 0, 0,           // BLOCKQUOTE left, right
    19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19, 19,   // H1 to H6 top and bottom, px
};

const int32_t Viewer_NarrowEdgeValues[VIEWER_NARROW_EDGE_WORDS] = {
    4, 0, 0,    3, 0, 0,            // BODY: top and bottom, left and right
    1, 1, 1,    0, 0, 0,            // DD start margin, start padding
    0, 0, 0,    0, 0, 0,            // list start margin, start padding
    1, 2, 1,                        // DL and lists: top and bottom
    1, 2, 1,                        // P
    1, 2, 1,                        // PRE, PLAINTEXT, XMP
    1, 2, 1,                        // BLOCKQUOTE top and bottom
    3, 2, 1,    3, 2, 1,            // BLOCKQUOTE left, right
    1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1, 1, 2, 1,   // H1 to H6
};

namespace {

// The frame's second feature word bit that keeps narrow indents off.
enum : uint32_t { FEATURE2_NO_NARROW_INDENTS = 2 };

PresMetric metric_at(const int32_t *words) { return PresMetric{words[0], words[1], (uint8_t)words[2]}; }

void set_metric(StyleBuilder *b, int32_t id, const PresMetric &m)
{
    bool fixed = m.divisor != 0;
    StyleEntry *e = Style_Set(b, id, fixed ? STYLE_TYPE_FIXED : STYLE_TYPE_INTEGER, m.unit, CSS_KW_NO_KEYWORD);
    if (e)
        e->number = fixed ? (int32_t)((int64_t)m.value * 1000 / m.divisor) : m.value;
}

void set_keyword(StyleBuilder *b, int32_t id, int32_t keyword) { Style_Set(b, id, STYLE_TYPE_KEYWORD, 0, keyword); }

bool start_is_right(DocumentViewer *v)
{
    return v->style.store && v->style.store->defaults && v->style.store->defaults->direction == CSS_KW_RTL;
}

bool narrow_sides(DocumentViewer *v) { return (v->hints.page_options[0] & PRES_PAGE_HORIZONTAL_ALLOWANCES) != 0; }
bool narrow_ends(DocumentViewer *v) { return (v->hints.page_options[0] & PRES_PAGE_VERTICAL_ALLOWANCES) != 0; }
bool narrow_indents(DocumentViewer *v)
{
    return narrow_sides(v) && !(v->hints.page_options[1] & FEATURE2_NO_NARROW_INDENTS);
}

// Text-decoration bits of the default styles.
enum : uint32_t { TEXT_DECORATION_UNDERLINE = 1 };

// An A with an href: underlined (the link colours come as rules of the
// default style, matched against the link's state).
bool is_link(DocumentViewer *v, void *node)
{
    int32_t offset, length;
    return Viewer_GetAttribute(v, node, HTML_AT_HREF, &offset, &length) != 0;
}

bool is_list(int32_t id) { return id == HTML_EL_DIR || id == HTML_EL_MENU || id == HTML_EL_OL || id == HTML_EL_UL; }

// An entry the author (not the built-in origins) gave.
bool authored(const StyleEntry *e)
{
    uint8_t origin = e->flags & STYLE_ORIGIN_MASK;
    return origin != STYLE_ORIGIN_LEVEL0 && origin != STYLE_ORIGIN_LEVEL1;
}

// The narrow margins of the default styles: words of the narrow table by
// element (top and bottom, and for BODY and BLOCKQUOTE the sides).
void narrow_margins(DocumentViewer *v, int32_t id, StyleBuilder *b)
{
    const int32_t *n = Viewer_NarrowEdgeValues;
    const int32_t *ends = nullptr, *left = nullptr, *right = nullptr;
    switch (id) {
    case HTML_EL_BODY: ends = n + 0; left = right = n + 3; break;
    case HTML_EL_DL: case HTML_EL_DIR: case HTML_EL_MENU: case HTML_EL_OL: case HTML_EL_UL: ends = n + 18; break;
    case HTML_EL_P: ends = n + 21; break;
    case HTML_EL_PRE: case HTML_EL_PLAINTEXT: case HTML_EL_XMP: ends = n + 24; break;
    case HTML_EL_BLOCKQUOTE: ends = n + 27; left = n + 30; right = n + 33; break;
    case HTML_EL_H1: case HTML_EL_H2: case HTML_EL_H3: case HTML_EL_H4: case HTML_EL_H5: case HTML_EL_H6:
        ends = n + 36 + 3 * (id - HTML_EL_H1);
        break;
    default: return;
    }
    if (narrow_ends(v)) {
        set_metric(b, STYLE_ID_MARGIN_TOP_ALLOWANCE, metric_at(ends));
        set_metric(b, STYLE_ID_MARGIN_BOTTOM_ALLOWANCE, metric_at(ends));
    }
    if (left && narrow_sides(v)) {
        set_metric(b, STYLE_ID_MARGIN_LEFT_ALLOWANCE, metric_at(left));
        set_metric(b, STYLE_ID_MARGIN_RIGHT_ALLOWANCE, metric_at(right));
    }
}

RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }

}  // namespace

void Viewer_ApplyMatchSet(const CssMatchSet *set, uint32_t state, StyleBuilder *builder, uint32_t *best,
                          uint32_t from_level, uint32_t to_level, bool important_too)
{
    CssStateIterator it = {state | CSS_STATE_STRUCTURAL, set, 0, nullptr, 0};
    while (set && Css_NextStateRule(&it)) {
        uint32_t id = it.entry->id;
        uint32_t level = Css_PriorityLevel(it.priority);
        bool take = (level >= from_level && level <= to_level) ||
                    (important_too && (it.priority & CSS_PRIORITY_IMPORTANT_MASK));
        if (id >= STYLE_ID_COUNT || !take || it.priority < best[id])
            continue;
        const StyleEntry *present = Style_Find(builder, (int32_t)id);
        if (present && (present->flags & STYLE_ORIGIN_MASK) == STYLE_ORIGIN_IMPORTANT &&
            !(it.priority & CSS_PRIORITY_IMPORTANT_MASK))
            continue;
        best[id] = it.priority;
        Style_CopyEntry(builder, it.entry, Css_PriorityOrigin(it.priority));
    }
}

void Viewer_LoadEdgeValues(ViewerContext *c)
{
    const int32_t *w = Viewer_EdgeValues;
    auto ends = [](const int32_t *q) {
        PresMetric top = {q[0], q[2], (uint8_t)q[3]}, bottom = {q[1], q[2], (uint8_t)q[3]};
        return PresMargins{top, {0, 0, STYLE_UNIT_PX}, bottom, {0, 0, STYLE_UNIT_PX}};
    };
    c->metrics[PRES_METRIC_DL] = c->metrics[PRES_METRIC_LIST] = ends(w + 12);
    c->metrics[PRES_METRIC_P] = ends(w + 16);
    c->metrics[PRES_METRIC_PRE] = ends(w + 20);
    c->metrics[PRES_METRIC_BLOCKQUOTE] = PresMargins{metric_at(w + 24), metric_at(w + 33), metric_at(w + 27),
                                                     metric_at(w + 30)};
    // Heading margins in pixels belong to the older heading form, whose
    // font sizes are pixels too; the newer form keeps its own em margins.
    if (!(c->viewer_options & PRES_VIEWER_LEGACY_FORMS))
        return;
    for (int i = 0; i < 6; i++) {
        PresMetric top = {w[36 + 2 * i], 0, STYLE_UNIT_PX}, bottom = {w[37 + 2 * i], 0, STYLE_UNIT_PX};
        c->metrics[PRES_METRIC_H1 + i] = PresMargins{top, {0, 0, STYLE_UNIT_PX}, bottom, {0, 0, STYLE_UNIT_PX}};
    }
}

int Viewer_ElementStyle(DocumentViewer *viewer, void *node, StyleBuilder *builder)
{
    const CssMatchSet *set = nullptr;
    if (Viewer_EnsureDeclarations(viewer, node, &set) == -6)
        return 0;
    // The element's default style, the default sheets, the presentational
    // attributes, then the document's declarations and the default sheets'
    // important ones, which outrank the attributes; the indents last.
    uint32_t state = builder->state_bits;
    uint32_t best[STYLE_ID_COUNT] = {};
    uint8_t origin = builder->origin;
    int32_t id = Viewer_ElementId(node);
    builder->origin = STYLE_ORIGIN_LEVEL0;
    const ViewerHandlers *h = viewer->run.handlers;
    if (h && h->default_styles &&
        !PresHint_Run(h->default_styles, h->style_routines, &viewer->hints, node, builder)) {
        builder->origin = origin;
        return 0;
    }
    narrow_margins(viewer, id, builder);
    if (id == HTML_EL_A && is_link(viewer, node))
        Style_SetBits(builder, STYLE_ID_TEXT_DECORATION, TEXT_DECORATION_UNDERLINE);
    Viewer_ApplyMatchSet(set, state, builder, best, 0, CSS_LEVEL_DEFAULT_SECOND, false);
    builder->origin = 96;
    if (h && h->attribute_styles &&
        !PresHint_Run(h->attribute_styles, h->style_routines, &viewer->hints, node, builder)) {
        builder->origin = origin;
        return 0;
    }
    // While a sheet is still due only the style attribute is the author's
    // word; the document is restyled once the sheets are there.
    if (viewer->page_view && (viewer->page_view->style_flags & VIEW_STYLES_PROVISIONAL))
        Viewer_ApplyMatchSet(set, state, builder, best, CSS_LEVEL_STYLE_ATTRIBUTE, CSS_LEVEL_STYLE_ATTRIBUTE, false);
    else
        Viewer_ApplyMatchSet(set, state, builder, best, CSS_LEVEL_AUTHOR, UINT32_MAX, true);
    builder->origin = STYLE_ORIGIN_NODE;
    int ok = Viewer_DefaultIndents(viewer, node, builder);
    builder->origin = origin;
    return ok;
}

int Viewer_DefaultIndents(DocumentViewer *viewer, void *node, StyleBuilder *b)
{
    bool right = start_is_right(viewer);
    int32_t margin = right ? STYLE_ID_MARGIN_RIGHT : STYLE_ID_MARGIN_LEFT;
    int32_t padding = right ? STYLE_ID_PADDING_RIGHT : STYLE_ID_PADDING_LEFT;
    int32_t narrow_margin = right ? STYLE_ID_MARGIN_RIGHT_ALLOWANCE : STYLE_ID_MARGIN_LEFT_ALLOWANCE;
    int32_t narrow_padding = right ? STYLE_ID_PADDING_RIGHT_ALLOWANCE : STYLE_ID_PADDING_LEFT_ALLOWANCE;
    int32_t id = Viewer_ElementId(node);
    const int32_t *edge = nullptr, *narrow = nullptr;
    if (id == HTML_EL_DD) {
        edge = Viewer_EdgeValues + 0;
        narrow = Viewer_NarrowEdgeValues + 6;
    } else if (is_list(id)) {
        edge = Viewer_EdgeValues + 6;
        narrow = Viewer_NarrowEdgeValues + 12;
    }
    if (edge) {
        if (!Style_Find(b, margin))
            set_metric(b, margin, metric_at(edge));
        if (!Style_Find(b, padding))
            set_metric(b, padding, metric_at(edge + 3));
        if (narrow_sides(viewer)) {
            set_metric(b, narrow_margin, metric_at(narrow));
            set_metric(b, narrow_padding, metric_at(narrow + 3));
        }
        return 1;
    }
    const PresMetric two_em = {2, 1, STYLE_UNIT_EM};
    if (id == HTML_EL_LI) {
        if (narrow_indents(viewer))
            set_metric(b, narrow_padding, two_em);
        return 1;
    }
    if (id == HTML_EL_TABLE) {
        if (!Style_Find(b, STYLE_ID_TEXT_ALIGN))
            set_keyword(b, STYLE_ID_TEXT_ALIGN, right ? CSS_KW_RIGHT : CSS_KW_LEFT);
        return 1;
    }
    if (!narrow_indents(viewer))
        return 1;
    // An author background image that does not repeat across: room for it
    // on the start side, or on the right when it sits right of centre.
    const StyleEntry *image = Style_Find(b, STYLE_ID_BACKGROUND_IMAGE);
    if (!image || !authored(image) || image->keyword == CSS_KW_NONE || !image->text)
        return 1;
    const StyleEntry *repeat = Style_Find(b, STYLE_ID_BACKGROUND_REPEAT);
    if (!repeat || !authored(repeat) || repeat->keyword == CSS_KW_REPEAT || repeat->keyword == CSS_KW_REPEAT_X)
        return 1;
    int32_t side = narrow_padding;
    const StyleEntry *position = Style_Find(b, STYLE_ID_BACKGROUND_POSITION);
    if (position && position->type == STYLE_TYPE_PAIR &&
        (position->pair_flags[0] & STYLE_KIND_MASK) == STYLE_UNIT_PERCENT) {
        int64_t percent = position->pair_flags[0] & STYLE_PART_FIXED ? position->values[0] / 1000 : position->values[0];
        if (percent >= 51)
            side = STYLE_ID_PADDING_RIGHT_ALLOWANCE;
    }
    set_metric(b, side, two_em);
    return 1;
}

// ---- Generated content

namespace {

bool never_generates(int32_t id)
{
    switch (id) {
    case HTML_EL_APPLET: case HTML_EL_BASE: case HTML_EL_BUTTON: case HTML_EL_EMBED: case HTML_EL_FRAME:
    case HTML_EL_FRAMESET: case HTML_EL_HEAD: case HTML_EL_HTML: case HTML_EL_IFRAME: case HTML_EL_IMG:
    case HTML_EL_INPUT: case HTML_EL_LINK: case HTML_EL_META: case HTML_EL_OBJECT: case HTML_EL_OPTGROUP:
    case HTML_EL_OPTION: case HTML_EL_PARAM: case HTML_EL_SCRIPT: case HTML_EL_SELECT: case HTML_EL_STYLE:
    case HTML_EL_TEXTAREA: case HTML_EL_TITLE:
        return true;
    default:
        return false;
    }
}

}  // namespace

int Viewer_MakeGeneratedContent(DocumentViewer *viewer, void *node, int32_t pseudo)
{
    if (never_generates(Viewer_ElementId(node)) || (pseudo != 7 && pseudo != 8))
        return 1;
    RecordNode *record = *slot_of(node);
    const CssMatchSet *set = nullptr;
    if (!record || !record->record.box || !viewer->style.store)
        return 1;
    int32_t r = Viewer_EnsureDeclarations(viewer, node, &set);
    if (r == -6)
        return 0;
    if (!set)
        return 1;
    StyleStore *store = viewer->style.store;
    StylePropertyList *list = nullptr;
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, &list, &record->record.style.declared, STYLE_ORIGIN_NODE))
        return 0;
    b.state_bits = 1u << pseudo;
    uint32_t best[STYLE_ID_COUNT] = {};
    Viewer_ApplyMatchSet(set, b.state_bits, &b, best, 0, UINT32_MAX, false);
    if (!StyleBuilder_Commit(&b))
        return 0;
    StyleReader reader;
    Style_OpenContext(&reader, &list, store);
    const StyleEntry *content = Style_FindFinal(&reader, STYLE_ID_CONTENT);
    // Only a string makes content; an empty one has nothing to show.
    if (!content || content->type != STYLE_TYPE_TEXT || content->keyword != CSS_KW_NO_KEYWORD || !content->text ||
        Atom_Length(content->text) <= 0) {
        StyleRef_Release(&list, store);
        return 1;
    }
    LayoutView *view = viewer->run.layout;
    DocumentTree *tree = viewer->run.tree;
    LayoutNode *first = pseudo == 8 ? Box_FirstChild(view, &record->node) : nullptr;
    InsertHint hint = {first, nullptr, nullptr};
    RecordNode *generated = nullptr;
    uint32_t offset = 0;
    int32_t stored = 0;
    TextRecord *text = nullptr;
    InsertHint inside = {};
    int ok = Layout_AttachStyleVariant(view, &record->node, first, list, pseudo == 8 ? 8 : 7, &generated) &&
             Box_CreateByHostCode(view, record, &hint, &generated) &&
             Document_StoreText(tree, Atom_Text(content->text), Atom_Length(content->text), 0, &offset, &stored) &&
             stored > 0 && Box_CreateText(view, generated, &inside, offset, (uint32_t)stored, &text) &&
             Box_CreateControlBox(view, &inside, generated);
    StyleRef_Release(&list, store);
    if (ok)
        record->state |= pseudo == 8 ? RECORD_BEFORE_MADE : RECORD_AFTER_MADE;
    return ok;
}

// ---- The canvas

namespace {

bool keyword_is(const StyleEntry *e, int32_t keyword) { return e && e->keyword == keyword; }

// BODY's box flags after the propagation: whether the page took its
// background, and whether the viewport took its overflow. The latter is a
// value of layout's overflow-mode field, so the whole field is written: a
// clip mode left from an earlier layout would otherwise hide the mark.
void set_moved_flags(RecordNode *record, bool background, bool overflow)
{
    LayoutNode *box = record ? Box_NodeOf(record->record.box) : nullptr;
    if (!box || Box_Kind(box) != BOX_KIND_ELEMENT)
        return;
    auto *element = (LayoutElementBox *)box;
    uint32_t flags = element->flags & ~ELEMENT_BACKGROUND_TO_PAGE;
    if (background)
        flags |= ELEMENT_BACKGROUND_TO_PAGE;
    if (overflow)
        flags = (flags & ~ELEMENT_OVERFLOW_MODE) | ELEMENT_OVERFLOW_TO_VIEW;
    else if ((flags & ELEMENT_OVERFLOW_MODE) == ELEMENT_OVERFLOW_TO_VIEW)
        flags &= ~ELEMENT_OVERFLOW_MODE;   // layout sets the mode again
    element->flags = flags;
}

// The root element is matched when the walk enters it, before the head's
// sheets exist; its rules are matched again once they do (at BODY's open,
// after the blocking sheets, and at the end, after any later ones). Sets
// are interned and live with the sheets, so the old one needs no freeing.
int32_t rematch_root(DocumentViewer *viewer, void *html)
{
    *Viewer_DeclarationSlot(html) = nullptr;
    const CssMatchSet *set = nullptr;
    return Viewer_EnsureDeclarations(viewer, html, &set);
}

}  // namespace

int Viewer_PropagateCanvasStyle(DocumentViewer *viewer, StylePropertyList **html_style,
                                StylePropertyList **body_style, StylePropertyList **canvas_style,
                                int *background_moved, int *overflow_moved, int32_t *overflow)
{
    StyleStore *store = viewer->style.store;
    StyleReader html, body;
    Style_OpenContext(&html, html_style, store);
    Style_OpenContext(&body, body_style, store);
    const StyleEntry *body_color = Style_FindFinal(&body, STYLE_ID_COLOR);
    const StyleEntry *color = !body_color || keyword_is(body_color, CSS_KW_INHERIT)
                                  ? Style_FindFinal(&html, STYLE_ID_COLOR) : body_color;
    if (color && color->type == STYLE_TYPE_COLOR)
        viewer->current->page_text_color = color->color;
    else if (!color && store && store->defaults)
        viewer->current->page_text_color = store->defaults->color;
    const StyleEntry *bg = Style_FindFinal(&html, STYLE_ID_BACKGROUND_COLOR);
    const StyleEntry *image = Style_FindFinal(&html, STYLE_ID_BACKGROUND_IMAGE);
    const StyleEntry *html_overflow = Style_FindFinal(&html, STYLE_ID_OVERFLOW);
    *background_moved = (!bg || (bg->type == STYLE_TYPE_COLOR && bg->color == STYLE_TRANSPARENT)) &&
                        (!image || keyword_is(image, CSS_KW_NONE) || !image->text);
    *overflow_moved = !html_overflow || keyword_is(html_overflow, CSS_KW_VISIBLE);
    StyleBuilder b;
    if (!StyleBuilder_Begin(&b, store, canvas_style, nullptr, STYLE_ORIGIN_NODE))
        return 0;
    Style_MergeFrom(&b, html_style);
    if (*background_moved)
        for (int32_t id : {STYLE_ID_BACKGROUND_COLOR, STYLE_ID_BACKGROUND_IMAGE, STYLE_ID_BACKGROUND_ATTACHMENT,
                           STYLE_ID_BACKGROUND_REPEAT, STYLE_ID_BACKGROUND_POSITION})
            Style_MergeProperty(&b, id, &body);
    if (*overflow_moved)
        Style_MergeProperty(&b, STYLE_ID_OVERFLOW, &body);
    const StyleEntry *result = Style_Find(&b, STYLE_ID_OVERFLOW);
    *overflow = CSS_KW_VISIBLE;
    if (result && result->keyword != CSS_KW_NO_KEYWORD)
        *overflow = result->keyword;
    return StyleBuilder_Commit(&b);
}

int Viewer_CreateCanvas(DocumentViewer *viewer, void *node, StylePropertyList **style, StylePropertyList *list)
{
    void *html = Node_Parent(viewer->run.tree, node);
    LayoutTree *tree = Layout_Tree(viewer->run.layout);
    StylePropertyList *root_style = nullptr, *canvas = nullptr, *none = nullptr;
    int background = 0, overflow_moved = 0;
    int32_t overflow = CSS_KW_VISIBLE;
    bool has_html = html && Node_Type(html) == NODE_ELEMENT;
    if (has_html) {
        *slot_of(html) = tree->root_record;
        if (rematch_root(viewer, html) == -6 || !Viewer_ComputeNodeStyle(viewer, html, &root_style))
            return 0;
    }
    int ok = Viewer_PropagateCanvasStyle(viewer, &root_style, style ? style : &none, &canvas, &background,
                                         &overflow_moved, &overflow);
    if (ok && viewer->run.viewport)
        Viewport_SetOverflow(viewer->run.viewport, overflow);
    ok = ok && Box_CreateListItem(viewer->run.layout, canvas, list, slot_of(node));
    if (ok && has_html)
        *slot_of(html) = tree->root_record;
    if (root_style)
        StyleRef_Release(&root_style, viewer->style.store);
    if (canvas)
        StyleRef_Release(&canvas, viewer->style.store);
    if (!ok)
        return 0;
    set_moved_flags(*slot_of(node), background, overflow_moved);
    return 1;
}

int Viewer_OpenBody(DocumentViewer *viewer, RecordNode *, InsertHint *, void *node, StylePropertyList **style)
{
    if (!Viewer_CreateCanvas(viewer, node, style, *style))
        return 0;
    viewer->current->flags &= ~VS_NO_TEXT;
    return 1;
}

void Viewer_MarkCanvasTakeover(RecordNode *body_record, int background, int overflow)
{
    set_moved_flags(body_record, background != 0, overflow != 0);
}

int Viewer_RefreshCanvasStyle(DocumentViewer *viewer)
{
    DocumentTree *tree = viewer->run.tree;
    void *html = Document_HtmlElement(tree);
    void *body = Document_BodyElement(tree);
    if (!html || !body || !viewer->style.store || Node_Type(body) != NODE_ELEMENT)
        return 1;   // nothing presented to refresh
    RecordNode *body_record = *slot_of(body);
    RecordNode *root_record = Layout_Tree(viewer->run.layout)->root_record;
    if (!body_record || !root_record)
        return 1;
    const CssMatchSet *set = nullptr;
    if (viewer->style.parser && !PresHint_LinkColors(&viewer->hints, viewer->style.parser, body))
        return 0;
    if (rematch_root(viewer, html) == -6 || Viewer_EnsureDeclarations(viewer, body, &set) == -6)
        return 0;
    StylePropertyList *html_style = nullptr, *body_style = nullptr, *canvas = nullptr;
    int background = 0, overflow_moved = 0;
    int32_t overflow = CSS_KW_VISIBLE;
    int ok = Viewer_ComputeNodeStyle(viewer, html, &html_style) && Viewer_ComputeNodeStyle(viewer, body, &body_style) &&
             Viewer_PropagateCanvasStyle(viewer, &html_style, &body_style, &canvas, &background, &overflow_moved,
                                         &overflow) &&
             LayoutView_ApplyStyleChange(viewer->run.layout, body, body_record, &body_style, 0) &&
             LayoutView_ApplyStyleChange(viewer->run.layout, html, root_record, &canvas, 0);
    if (ok) {
        set_moved_flags(body_record, background, overflow_moved);
    }
    for (StylePropertyList **s : {&html_style, &body_style, &canvas})
        if (*s)
            StyleRef_Release(s, viewer->style.store);
    return ok;
}
