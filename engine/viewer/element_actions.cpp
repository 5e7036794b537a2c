// element_actions.cpp: what an element becomes when the box walk enters
// and leaves it: nothing before BODY (META aside) and in frameset mode
// outside FRAME and FRAMESET, else its row of the open and close table,
// the generic boxes where a row has no action of its own.
#include "engine/base/check.h"
#include "engine/markup/html_builder.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/layout/interaction.h"
#include "engine/style/cascade.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/viewer.h"

namespace {

// The element's layout field is handed out as a typed pointer slot, so the layout calls below can
// be given the place to put the record. The cast checks nothing: node must be an element.
RecordNode **slot_of(void *node) { return (RecordNode **)&((ElementNode *)node)->layout; }
RecordNode *record_of(void *node) { return *slot_of(node); }

bool parent_is_html(DocumentViewer *v, void *node)
{
    void *p = Node_Parent(v->run.tree, node);
    return p && Viewer_ElementId(p) == HTML_EL_HTML;
}

bool kept_in_frameset_mode(int32_t id) { return id == HTML_EL_FRAME || id == HTML_EL_FRAMESET; }

// An element that got no record has nothing to close and counts as success, because 0 from a row
// makes Viewer_CloseElement report failure.
int close_boxes(DocumentViewer *v, InsertHint *hint, void *node)
{
    RecordNode *record = record_of(node);
    return record ? Box_CreateControlBox(v->run.layout, hint, record) : 1;
}

// The declarations of an element carry rules for a pseudo-element.
bool has_pseudo(void *node, uint32_t bit)
{
    // The slot may hold null, so the set is tested before its key mask is read.
    const CssMatchSet *set = *Viewer_DeclarationSlot(node);
    return set && (set->keys & bit);
}

bool has_box(void *node)
{
    // A record can exist without a box, so both are asked for.
    RecordNode *r = record_of(node);
    return r && r->record.box;
}

// ---- Rows

int open_nothing(DocumentViewer *, RecordNode *, InsertHint *, void *, StylePropertyList **) { return 1; }
int close_nothing(DocumentViewer *, RecordNode *, InsertHint *, void *) { return 1; }

// Serves the BODY and FRAMESET rows. The state change does not depend on the boxes closing well;
// the result is kept and returned after it.
int close_body(DocumentViewer *v, RecordNode *, InsertHint *hint, void *node)
{
    int ok = close_boxes(v, hint, node);
    // Only an element directly under HTML ends the body state; a nested FRAMESET leaves it alone.
    // Once VS_IN_BODY is gone, Viewer_CloseElement returns 1 at once for what closes later.
    if (parent_is_html(v, node))
        v->current->flags = (v->current->flags & ~VS_IN_BODY) | VS_NO_TEXT;
    return ok;
}

int open_br(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    if (!parent)
        return 1;
    LayoutNode *next = hint->next_record;
    // The marker call below is given the same slot, so the style is attached first and a failure
    // here stops before it.
    if (!Layout_AttachStyle(v->run.layout, &parent->node, next, *style, slot_of(node)))
        return 0;
    return Box_CreateListMarker(v->run.layout, parent, hint, slot_of(node));
}

// Text inside SCRIPT and TITLE is never shown.
int open_hiding_text(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    // Set before the generic open, which returns early without a parent record, so the text is
    // hidden even where the element gets no record.
    v->current->flags |= VS_NO_TEXT;
    return Viewer_GenericOpen(v, parent, hint, node, style);
}

int close_script(DocumentViewer *v, RecordNode *, InsertHint *hint, void *node)
{
    // Within a SELECT the flag stays set, so a SCRIPT closing there does not let text show again.
    if (!(v->current->flags & VS_IN_SELECT))
        v->current->flags &= ~VS_NO_TEXT;
    return close_boxes(v, hint, node);
}

int close_title(DocumentViewer *v, RecordNode *, InsertHint *hint, void *node)
{
    v->current->flags &= ~VS_NO_TEXT;
    return close_boxes(v, hint, node);
}

int open_table_part(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    if (!parent)
        return 1;
    return Box_CreateTablePart(v->run.layout, parent, hint, *style, slot_of(node));
}

}  // namespace

// Called with 8 for content before the element and 7 for content after it; a result of 0 makes the
// open or close fail.
int (*Viewer_GenerateContent)(DocumentViewer *viewer, void *node, int32_t pseudo) = Viewer_MakeGeneratedContent;
int (*Viewer_MetaHandler)(DocumentViewer *viewer, void *node) = Viewer_ApplyMeta;

int Viewer_GenericOpen(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style)
{
    if (!parent)
        return 1;   // inside content that got no record
    return Box_AttachStyleAndCreate(viewer->run.layout, parent, hint, node, *style, slot_of(node));
}

int Viewer_GenericClose(DocumentViewer *viewer, RecordNode *, InsertHint *hint, void *node)
{
    return close_boxes(viewer, hint, node);
}

namespace {

// Rows not named here take the generic actions; the features that own
// links, images, lists, forms, frames, objects, tables and META fill theirs.
constexpr ElementActionTable initial_rows()
{
    // Value initialization leaves each row's open and close null, and null means the generic
    // action. An element that must do nothing therefore needs open_nothing or close_nothing in its
    // row.
    ElementActionTable table{};
    ElementAction *t = table.rows;
    t[HTML_EL_A] = t[HTML_EL_AREA] = {Viewer_OpenLink, Viewer_CloseLink};
    t[HTML_EL_BODY] = {Viewer_OpenBody, close_body};
    t[HTML_EL_FRAMESET] = {Viewer_OpenFrameset, close_body};
    t[HTML_EL_FRAME] = {Viewer_OpenFrame, close_nothing};
    t[HTML_EL_IFRAME] = {Viewer_OpenIframe, close_nothing};
    t[HTML_EL_BR] = {open_br, close_nothing};
    t[HTML_EL_COL] = {Viewer_OpenColumn, close_nothing};
    t[HTML_EL_COLGROUP] = {Viewer_OpenColumnGroup, close_nothing};
    // Only open is set here, so closing falls through to Viewer_GenericClose. Rows that assign a
    // single member all work this way.
    t[HTML_EL_TABLE].open = Viewer_OpenTable;
    t[HTML_EL_TD] = t[HTML_EL_TH] = {Viewer_OpenCell, Viewer_CloseCell};
    t[HTML_EL_TR].open = Viewer_OpenTableRow;
    t[HTML_EL_CAPTION].open = t[HTML_EL_X_CAPTION].open = Viewer_OpenTablePart;
    t[HTML_EL_X_TD].open = t[HTML_EL_X_TR].open = Viewer_OpenTablePart;
    t[HTML_EL_TBODY].open = t[HTML_EL_TFOOT].open = t[HTML_EL_THEAD].open = Viewer_OpenTablePart;
    t[HTML_EL_IMG] = {Viewer_StartImage, close_nothing};
    t[HTML_EL_OBJECT] = {Viewer_StartObjectAs, Viewer_CloseObject};
    t[HTML_EL_EMBED] = {Viewer_OpenEmbed, Viewer_CloseEmbed};
    t[HTML_EL_APPLET] = {Viewer_OpenApplet, Viewer_EndJavaObject};
    t[HTML_EL_END_FORM] = t[HTML_EL_HTML] = {open_nothing, close_nothing};
    t[HTML_EL_HR] = {open_table_part, close_nothing};
    t[HTML_EL_LABEL] = {Viewer_StartLabel, Viewer_CloseLabel};
    t[HTML_EL_LI].open = Viewer_StartListItem;
    t[HTML_EL_MAP].close = Viewer_CloseMap;
    t[HTML_EL_MARQUEE].open = Viewer_OpenMarquee;
    t[HTML_EL_OL].open = t[HTML_EL_UL].open = t[HTML_EL_DIR].open = t[HTML_EL_MENU].open = Viewer_OpenList;
    t[HTML_EL_SCRIPT] = {open_hiding_text, close_script};
    t[HTML_EL_TITLE] = {open_hiding_text, close_title};
    // Forms: the controls' text is theirs, not boxes; SELECT's boxes are
    // not closed (its options make none).
    t[HTML_EL_FORM].open = Form_FromAttributes;
    t[HTML_EL_INPUT] = {Viewer_OpenInput, Input_CloseElement};
    t[HTML_EL_BUTTON].open = Button_OpenElement;
    t[HTML_EL_SELECT] = {Select_OpenElement, Select_CloseElement};
    t[HTML_EL_OPTGROUP] = {OptGroup_OpenElement, close_nothing};
    t[HTML_EL_OPTION] = {Option_OpenElement, Option_CloseElement};
    t[HTML_EL_TEXTAREA] = {Textarea_OpenElement, Textarea_CloseElement};
    return table;
}

}  // namespace

// Built from constant expressions, so it is filled before dynamic initializers run. It is not
// const and can still be changed at run time.
ElementActionTable ViewerElementActions = initial_rows();

// Returns 0 only on failure; an element that is skipped still gives 1. The order is mode and body
// checks, row action, handler attributes, focus item, then generated content.
int Viewer_OpenElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node,
                       StylePropertyList **style)
{
    ViewerState *s = viewer->current;
    int32_t id = Viewer_ElementId(node);
    if ((viewer->flags & VIEWER_FRAMESET) && !kept_in_frameset_mode(id))
        return 1;
    // Stays true inside the body. Before it, only the element that starts the body state turns it
    // back on.
    bool act = true;
    if (!(s->flags & VS_IN_BODY)) {
        act = false;
        if (id == HTML_EL_BODY && parent_is_html(viewer, node)) {
            s->flags |= VS_IN_BODY;
            act = true;
        } else if (id == HTML_EL_FRAMESET && parent_is_html(viewer, node) &&
                   (viewer->run.tree->flags & TREE_FRAMESET)) {
            void *head = Document_HeadElement(viewer->run.tree);
            // The FRAMESET must come directly after HEAD: with HEAD, FRAMESET the frameset mode
            // starts, while with HEAD, BODY, FRAMESET this test fails.
            if (head && Node_Next(viewer->run.tree, head) == node) {
                s->flags |= VS_IN_BODY;
                viewer->flags |= VIEWER_FRAMESET;
                act = true;
            }
        } else if (id == HTML_EL_META) {
            assert(Viewer_MetaHandler);
            if (!Viewer_MetaHandler(viewer, node))
                return 0;
        }
    }
    if (act) {
        // BODY and FRAMESET make text visible again; for other ids the mask is all ones and
        // changes nothing.
        if (s->flags & VS_IN_BODY)
            s->flags &= id == HTML_EL_BODY || id == HTML_EL_FRAMESET ? ~VS_NO_TEXT : ~0u;
        // An id outside the table gives a null row and so the generic action, rather than an index
        // out of bounds.
        const ElementAction *row = id >= 0 && id < VIEWER_ELEMENT_IDS ? &ViewerElementActions.rows[id] : nullptr;
        if (id == HTML_EL_META && !Viewer_MetaHandler(viewer, node))
            return 0;   // the META row runs the meta handling, then the generic action
        int ok = row && row->open ? row->open(viewer, parent, hint, node, style)
                                  : Viewer_GenericOpen(viewer, parent, hint, node, style);
        if (!ok)
            return 0;
    }
    if (act && (s->flags & VS_IN_BODY) && !Viewer_HandlerAttributes(viewer, node))
        return 0;
    // Read only now, since the row action may have just filled the slot.
    RecordNode *record = record_of(node);
    // An element's item learns its box once the element is open.
    if (record && record->focus)
        (void)FocusItem_EnsureForNode(viewer->run.layout, record, node);
    assert(Viewer_GenerateContent);
    // Runs after the open because the content needs the element's box to exist.
    if ((s->flags & VS_IN_BODY) && has_box(node) && has_pseudo(node, CSS_PSEUDO_BIT_BEFORE) &&
        !Viewer_GenerateContent(viewer, node, 8))
        return 0;
    return 1;
}

// Repeats the frameset test of Viewer_OpenElement, so an element skipped on opening in that mode
// is skipped here too.
int Viewer_CloseElement(DocumentViewer *viewer, RecordNode *parent, InsertHint *hint, void *node)
{
    int32_t id = Viewer_ElementId(node);
    if ((viewer->flags & VIEWER_FRAMESET) && !kept_in_frameset_mode(id))
        return 1;
    if (!(viewer->current->flags & VS_IN_BODY))
        return 1;
    assert(Viewer_GenerateContent);
    // Must precede the row's close: the element is still open, and close_body would already have
    // cleared VS_IN_BODY.
    if (has_box(node) && has_pseudo(node, CSS_PSEUDO_BIT_AFTER) && !Viewer_GenerateContent(viewer, node, 7))
        return 0;
    const ElementAction *row = id >= 0 && id < VIEWER_ELEMENT_IDS ? &ViewerElementActions.rows[id] : nullptr;
    return row && row->close ? row->close(viewer, parent, hint, node) : Viewer_GenericClose(viewer, parent, hint, node);
}

int Viewer_StateStyle(LayoutView *view, void *element, uint32_t state, StylePropertyList **out)
{
    *out = nullptr;
    DocumentViewer *viewer = view && view->frame ? Viewer_OfFrame(view->frame) : nullptr;
    // The null test on element comes first so that Node_Type is not called on null. On this path
    // the caller gets 0 and a null list.
    if (!viewer || !element || Node_Type(element) != NODE_ELEMENT)
        return 0;
    return Viewer_ComputeNodeStyleInState(viewer, element, state, out);
}
