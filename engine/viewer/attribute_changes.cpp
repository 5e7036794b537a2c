// attribute_changes.cpp: what the HTML viewer does when a script sets or
// removes an attribute: the check before the change (whether it may
// happen at once, and the attribute's index classes) and the work after
// it (style refresh, a table built again, the body's link colours, a
// list's numbers, the link's sheet, the form record's and the form
// control's fields, link targets and image maps, event handler texts, a
// script's or an inline frame's new source). A textarea made by a script
// gets its control at once.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/base/charset.h"
#include "engine/base/status.h"
#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_view.h"
#include "engine/core/viewport.h"
#include "engine/layout/box_tree.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/image_maps.h"
#include "engine/layout/interaction.h"
#include "engine/layout/image_use.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/layout/reflow.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/form_internal.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

// The change table (tools/gen/attribute_changes/changes.txt): by HTML
// attribute id, which elements take a script's change at once.
enum AttributeChangeScope : uint8_t {
    CHANGE_SCOPE_NEVER = 0,   // not listed: no element
    CHANGE_SCOPE_ALL,         // every element
    CHANGE_SCOPE_ONLY,        // the elements of the row
    CHANGE_SCOPE_EXCEPT,      // every element but those of the row
};
struct AttributeChangeRow {
    AttributeChangeScope scope;
    uint8_t first, count;     // the row's element ids in attribute_change_elements
};
#include "generated/attribute_changes.inc"

namespace {

bool is_one_of(int32_t element, std::initializer_list<int32_t> ids)
{
    for (int32_t id : ids)
        if (element == id)
            return true;
    return false;
}

// Whether the table lets the attribute change at once on the element.
bool change_listed(int32_t attribute, int32_t element)
{
    if (attribute < 0 || attribute >= ATTRIBUTE_CHANGE_IDS)
        return false;
    const AttributeChangeRow &row = attribute_change_rows[attribute];
    bool named = false;
    for (int32_t i = row.first; i < row.first + row.count; i++)
        named = named || attribute_change_elements[i] == element;
    switch (row.scope) {
    case CHANGE_SCOPE_ALL: return true;
    case CHANGE_SCOPE_ONLY: return named;
    case CHANGE_SCOPE_EXCEPT: return !named;
    case CHANGE_SCOPE_NEVER: break;
    }
    return false;
}

uint32_t class_bits_of(int32_t attribute)
{
    switch (attribute) {
    case HTML_AT_CLASS: return ATTR_CLASS_CLASS;
    case HTML_AT_ID: return ATTR_CLASS_ID;
    case HTML_AT_LANG: return ATTR_CLASS_LANG;
    case HTML_AT_NAME: return ATTR_CLASS_NAME;
    case HTML_AT_STYLE: return ATTR_CLASS_STYLE;
    case HTML_AT_TITLE: return ATTR_CLASS_TITLE;
    default: return 0;
    }
}

// The HTML attribute id of a name; -1 for a name the vocabulary does not know.
int32_t attribute_id(const void *attribute)
{
    const QName *name = (const QName *)attribute;
    if (!name || !name->vocabulary)
        return HTML_AT_UNKNOWN;
    const KeywordRow *row = Html_QNameAttributeEntry(name->vocabulary, &name->name, nullptr);
    return row ? Html_RowId(row) : HTML_AT_UNKNOWN;
}

// A change that the table does not list: allowed only to an element whose
// presentation is still to come and that has no record yet.
int32_t unlisted_change(DocumentViewer *viewer, void *element, int32_t id)
{
    bool first_group = is_one_of(id, {HTML_EL_APPLET, HTML_EL_EMBED, HTML_EL_IFRAME, HTML_EL_OBJECT});
    bool control = is_one_of(id, {HTML_EL_BUTTON, HTML_EL_INPUT});
    if (!first_group && !control)
        return -10;
    bool has_record = control ? Viewer_ControlOfElement(element) != nullptr : Viewer_ElementData(element)[0] != 0;
    if (has_record)
        return -10;
    PageDocument *pd = viewer->run.document;
    return pd && PageDoc_NodePendingLayout(pd, element) ? 0 : -10;
}

bool text_is(const char *value, int32_t length, const char *word)
{
    int32_t n = (int32_t)strlen(word);
    return value && Str_EqualNoCase(value, length, word, n);
}

// ---- Effects

int32_t form_method(void *element, const char *value, int32_t length)
{
    if (FormRecord *form = Viewer_FormOfElement(element))
        form->method = text_is(value, length, "post") ? FORM_METHOD_POST : FORM_METHOD_GET;
    return 0;
}

int32_t form_enctype(void *element, const char *value, int32_t length)
{
    FormRecord *form = Viewer_FormOfElement(element);
    if (!form)
        return 0;
    if (text_is(value, length, "text/plain"))
        form->enctype = FORM_ENCTYPE_TEXT_PLAIN;
    else if (text_is(value, length, "multipart/form-data"))
        form->enctype = FORM_ENCTYPE_MULTIPART;
    else
        form->enctype = FORM_ENCTYPE_URLENCODED;
    return 0;
}

// Action, target, accept-charset and name of a form record, read again
// as the form's open reads them; the record takes the one field.
int32_t form_field(DocumentViewer *viewer, void *element, int32_t attribute)
{
    FormRecord *form = Viewer_FormOfElement(element);
    if (!form)
        return 0;
    FormRecord prepared;
    if (!Viewer_ReadFormAttributes(viewer, element, &prepared))
        return -6;
    switch (attribute) {
    case HTML_AT_ACTION: std::swap(form->action, prepared.action); break;
    case HTML_AT_TARGET: std::swap(form->target, prepared.target); break;
    case HTML_AT_NAME: std::swap(form->name, prepared.name); break;
    case HTML_AT_ACCEPT_CHARSET: form->charset = prepared.charset; break;
    default: break;
    }
    Form_FreePrepared(&prepared);
    return 0;
}

// A control's name becomes a copy of the value, or none.
int32_t control_name(void *element, const char *value, int32_t length)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (!control)
        return 0;
    HandleString copy = nullptr;
    if (value && !(copy = Form_Text(value, length)))
        return -6;
    Form_Free(&control->name);
    control->name = copy;
    return 0;
}

// The default-checked flag of check boxes and radios, the default-selected
// flag of options, follow the attribute; the current state stays.
int32_t default_flag(void *element, const char *value, int32_t max_kind, uint32_t flag)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (!control || control->common.kind < 0 || control->common.kind > max_kind)
        return 0;
    if (value)
        control->common.flags |= flag;
    else
        control->common.flags &= ~flag;
    return 0;
}

// A text input's or a select's visible size.
int32_t control_size(DocumentViewer *viewer, void *element, int32_t element_id, const char *value, int32_t length)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (!control || !is_one_of(element_id, {HTML_EL_INPUT, HTML_EL_SELECT}))
        return 0;
    int32_t kind = control->common.kind;
    int32_t size = value ? Viewer_ReadCappedDecimal(value, length, 0) : 0;
    if (size == 0 && is_one_of(kind, {CONTROL_TEXT, CONTROL_PASSWORD, CONTROL_FILE}))
        size = INPUT_DEFAULT_SIZE;
    int32_t *field = nullptr;
    if (is_one_of(kind, {CONTROL_TEXT, CONTROL_PASSWORD, CONTROL_FILE, CONTROL_TEXT_AREA}))
        field = &control->tail.text.size;
    else if (kind == CONTROL_SELECT)
        field = &control->tail.select.size;
    if (!field || *field == size)
        return 0;
    *field = size;
    if (FormControl_MeasureStyled(viewer, (intptr_t)control))
        FormControl_MarkLayoutDirty(viewer, (intptr_t)control);
    return 0;
}

PageView *page_view_of(DocumentViewer *viewer)
{
    return viewer->run.layout ? viewer->run.layout->page_view : nullptr;
}

// A control command with the attribute's presence or number.
int32_t control_command(DocumentViewer *viewer, void *element, int32_t code, intptr_t argument)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    PageView *pv = page_view_of(viewer);
    if (!control || !pv)
        return 0;
    ControlMessage m = {};
    m.words[0] = code;
    m.words[1] = argument;
    if (code == CONTROL_MESSAGE_DISABLE && control->common.kind == CONTROL_OPTION) {
        m.words[0] = CONTROL_MESSAGE_DISABLE_OPTION;
        m.words[2] = FormControl_OptionIndex(pv, control);
    }
    (void)FormControl_Command(pv, control, &m);
    return 0;
}

// A value attribute: the default value of text, password and file
// controls, the current and default value of the others.
int32_t control_value(DocumentViewer *viewer, void *element, const char *value, int32_t length)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    PageView *pv = page_view_of(viewer);
    if (!control || !pv)
        return 0;
    int32_t kind = control->common.kind;
    uint32_t flags = is_one_of(kind, {CONTROL_TEXT, CONTROL_PASSWORD, CONTROL_FILE})
                         ? FORM_STORE_DEFAULT
                         : FORM_STORE_DEFAULT | FORM_STORE_CURRENT;
    return FormControl_SetValue(pv, control, value ? value : "", value ? length : 0, flags);
}

// An image element is bound to the image of its new URL (none: removed).
int32_t bind_image(DocumentViewer *viewer, void *element, const char *value, int32_t length)
{
    PageView *pv = viewer->page_view;
    if (!pv)
        return 0;
    auto *record = (RecordNode *)((ElementNode *)element)->layout;
    auto **use_slot = (ImageUse **)&Viewer_ElementData(element)[0];
    PageView_BindImageElement(pv, (intptr_t)element, record ? &record->record : nullptr, value,
                              value ? length : -1, 0, use_slot);
    return *use_slot ? 0 : -6;
}

// An iframe's new src: the record takes the URL (dropped when it names
// the page of this frame or of one around it) and its child frame loads
// it, or the empty document without one, as the change's origin asked.
int32_t iframe_source(DocumentViewer *viewer, void *element, const OriginRecord *origin)
{
    auto *record = (FrameRecord *)Viewer_ElementData(element)[0];
    PageView *pv = viewer->page_view;
    if (!record || !pv)
        return 0;
    Atom url = nullptr;
    if (Viewer_ReadFrameSource(viewer, element, HTML_EL_IFRAME, &url) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    PageView_DropAtom(&record->url);
    record->url = url;
    if (record->child && !Frame_LoadChildChanged(pv, record, origin))
        return ST_NO_MEMORY;
    return 0;
}

// A textarea's columns or rows; absent or 0 takes the default.
int32_t textarea_grid(DocumentViewer *viewer, void *element, int32_t attribute, const char *value, int32_t length)
{
    FormControlRecord *control = Viewer_ControlOfElement(element);
    if (!control || control->common.kind != CONTROL_TEXT_AREA)
        return 0;
    bool cols = attribute == HTML_AT_COLS;
    int32_t n = value ? Viewer_ReadCappedDecimal(value, length, 0) : 0;
    if (n == 0)
        n = cols ? TEXTAREA_DEFAULT_COLS : TEXTAREA_DEFAULT_ROWS;
    int32_t *field = cols ? &control->tail.text.cols : &control->tail.text.rows;
    if (*field == n)
        return 0;
    *field = n;
    if (FormControl_MeasureStyled(viewer, (intptr_t)control))
        FormControl_MarkLayoutDirty(viewer, (intptr_t)control);
    return 0;
}

// The alternative text of an image's use (an image input keeps its use in
// the second word).
int32_t image_alt(DocumentViewer *viewer, void *element, int32_t id, const char *value, int32_t length)
{
    PageView *pv = viewer->page_view;
    auto *use = (ImageUse *)Viewer_ElementData(element)[id == HTML_EL_INPUT ? 1 : 0];
    if (!pv || !use || (id == HTML_EL_INPUT && Viewer_ControlOfElement(element) &&
                        Viewer_ControlOfElement(element)->common.kind != CONTROL_IMAGE))
        return 0;
    return ImageUse_SetAltText(pv, use, value ? value : "", value ? length : 0) ? 0 : -6;
}

// ---- Links, maps, handlers and scripts

RecordNode *record_of(void *element) { return (RecordNode *)((ElementNode *)element)->layout; }

// The focus item of a presented element, or null.
FocusItem *item_of(void *element)
{
    RecordNode *record = record_of(element);
    return record && record->record.box ? (FocusItem *)record->focus : nullptr;
}

// The item's rectangle repainted (the ring around it is not the item's).
void repaint_item(PageView *pv, FocusItem *item)
{
    DocumentFrame *frame = pv->frame;
    Viewport *vp = frame ? &frame->viewport : nullptr;
    if (!vp || item->rect[2] <= 0 || item->rect[3] <= 0)
        return;
    ViewRect damage = {item->rect[0], item->rect[1], item->rect[2], item->rect[3]};
    damage.x = (int32_t)std::clamp<int64_t>((int64_t)damage.x - vp->scroll_x, INT32_MIN, INT32_MAX);
    damage.y = (int32_t)std::clamp<int64_t>((int64_t)damage.y - vp->scroll_y, INT32_MIN, INT32_MAX);
    (void)Viewport_InvalidateRect(frame, &damage);
    Viewport_FlushRepaint(frame);
}

// An A's or AREA's new href: the link data takes the URL again, the item
// and the record the visited state (as the link's open gives them), the
// state style follows, and a link made or unmade updates the focus order.
int32_t link_href(DocumentViewer *viewer, void *element)
{
    PageView *pv = viewer->page_view;
    FocusItem *item = item_of(element);
    NodeData *link = pv && item ? NodeData_Find(pv, item, 0, NODE_DATA_LINK) : nullptr;
    if (!link)
        return 0;
    Atom url = nullptr;
    if (!Viewer_ResolveLinkUrl(viewer, element, &url))
        return ST_NO_MEMORY;
    int32_t visited = url ? Viewer_LinkVisited(viewer, url) : 0;
    Atom target = (Atom)link->value2;
    if (target)
        Atom_AddRef(target, 1);
    bool made = visited != ST_NO_MEMORY && NodeData_SetKind0(pv, item, url, target) != nullptr;
    if (target)
        Atom_AddRef(target, -1);
    if (url)
        Atom_AddRef(url, -1);
    if (!made)
        return ST_NO_MEMORY;
    uint32_t before = item->flags;
    Viewer_SetLinkState(record_of(element), item, url != nullptr, visited);
    if (!url && pv->frame) {
        DocumentFrame *frame = pv->frame;
        // No longer a link: the frame forgets it as its focus.
        if (frame->focus_element == item)
            frame->focus_element = nullptr;
        if (frame->previous_focus_element == item)
            frame->previous_focus_element = nullptr;
    }
    Focus_ApplyStateStyle(pv, item, link, FocusItem_StateIndex(item->flags), 0);
    if ((before & FI_LINKS) != (item->flags & FI_LINKS)) {
        (void)FocusItem_UpdateGeometry(pv, item);
        PageView_UpdateFocusTarget(pv);
    }
    if (before != item->flags)
        repaint_item(pv, item);
    return 0;
}

// An A's or AREA's new target: its link data takes it (none: the
// document's default target).
int32_t link_target(DocumentViewer *viewer, void *element)
{
    PageView *pv = viewer->page_view;
    FocusItem *item = item_of(element);
    NodeData *link = pv && item ? NodeData_Find(pv, item, 0, NODE_DATA_LINK) : nullptr;
    if (!link)
        return 0;
    bool failed;
    Atom target = Viewer_LinkTarget(viewer, element, &failed);
    if (failed)
        return ST_NO_MEMORY;
    Atom url = (Atom)link->value;
    if (url)
        Atom_AddRef(url, 1);
    bool made = NodeData_SetKind0(pv, item, url, target) != nullptr;
    if (url)
        Atom_AddRef(url, -1);
    if (target)
        Atom_AddRef(target, -1);
    return made ? 0 : ST_NO_MEMORY;
}

// A presented MAP's new id or name: its map link is made again by name,
// else id.
int32_t map_link(DocumentViewer *viewer, void *element)
{
    if (Viewer_ElementId(element) != HTML_EL_MAP || !record_of(element) || !viewer->page_view)
        return 0;
    return Viewer_MakeMapLink(viewer, element) ? 0 : ST_NO_MEMORY;
}

// An image's (an image input's, an OBJECT shown as an image) new usemap:
// the map name is bound again and the item's place in the focus order
// follows.
int32_t use_map(DocumentViewer *viewer, void *element, int32_t id)
{
    PageView *pv = viewer->page_view;
    bool image = id == HTML_EL_IMG || (id == HTML_EL_OBJECT && Viewer_ObjectDecision(element) == OBJECT_AS_IMAGE);
    if (id == HTML_EL_INPUT) {
        FormControlRecord *control = Viewer_ControlOfElement(element);
        image = control && control->common.kind == CONTROL_IMAGE;
    }
    RecordNode *record = record_of(element);
    if (!pv || !image || !record || !record->record.box)
        return 0;
    // Without a map name (no usemap, or "#" alone) the image is a plain
    // image again.
    const char *text;
    int32_t n;
    bool named = Viewer_AttributeText(viewer, element, HTML_AT_USEMAP, &text, &n);
    if (named) {
        named = n > 1 || (n == 1 && text[0] != '#');
        Viewer_DoneWithText(viewer, n);
    }
    if (!named) {
        if (auto *item = (FocusItem *)record->focus)
            ImageMap_UnbindImage(pv, item);
    } else if (!Viewer_BindUseMap(viewer, element)) {
        return ST_NO_MEMORY;
    }
    if (FocusItem *item = (FocusItem *)record->focus) {
        (void)FocusItem_UpdateGeometry(pv, item);
        PageView_UpdateFocusTarget(pv);
    }
    return 0;
}

// An event handler attribute's text becomes the handler of its event on
// the element, or on the document for BODY and FRAMESET.
int32_t handler_text(DocumentViewer *viewer, void *element, int32_t attribute, const char *value, int32_t length)
{
    const HtmlElementRow *row = Html_ElementRow(Viewer_ElementId(element));
    int32_t event = Html_EventOfAttribute(&row->key, Html_AttributeRow(attribute));
    PageView *pv = viewer->page_view;
    LayoutView *layout = viewer->run.layout;
    if (event < 0 || !pv || !layout)
        return 0;
    // The holder is the item of the element's layout record (the root
    // record's for the document); an element not presented has none.
    RecordNode *record = row->builder_flags & HTML_FLAG_BODY_KIND ? Layout_Tree(layout)->root_record
                                                                   : record_of(element);
    if (!record)
        return 0;
    FocusItem *item = FocusItem_Ensure(layout, record, 0);
    if (!item)
        return ST_NO_MEMORY;
    return NodeData_SetText(pv, item, event, value, value ? length : 0) ? 0 : ST_NO_MEMORY;
}

// A table's frame and rules read again with its border; the table is laid
// out again when they changed.
int32_t table_frame_rules(DocumentViewer *viewer, void *element)
{
    RecordNode *record = record_of(element);
    LayoutView *layout = viewer->run.layout;
    int32_t code = record ? record->record.code : RECORD_CODE_NONE;
    if (!layout || code < RECORD_CODE_TABLE || code > RECORD_CODE_TABLE + 3 || !record->record.box ||
        !record->record.box->table)
        return 0;
    uint32_t frame, rules;
    Table_ParseFrameRules(viewer, element, &frame, &rules);
    LayoutTable *table = record->record.box->table;
    if (table->frame_mask == frame && table->rules_mask == rules)
        return 0;
    table->frame_mask = frame;
    table->rules_mask = rules;
    return LayoutView_MarkLinesDirty(layout, record) ? 0 : ST_NO_MEMORY;
}

// Parents walked up from a script to the document's root.
constexpr int32_t ANCESTOR_LIMIT = 1 << 16;

// Whether the node lies in the document (not in a detached subtree).
bool in_document(DocumentTree *tree, void *node)
{
    void *n = node;
    for (int32_t depth = 0; n && depth < ANCESTOR_LIMIT; depth++) {
        if (n == tree->heap.root)
            return true;
        n = Node_Parent(tree, n);
    }
    return false;
}

// The table a table part belongs to: the element itself for a TABLE,
// else the nearest TABLE above it; null outside one.
void *table_of(DocumentViewer *viewer, void *element)
{
    void *n = element;
    for (int32_t depth = 0; n && depth < ANCESTOR_LIMIT; depth++) {
        if (Node_Type(n) == NODE_ELEMENT && Viewer_ElementId(n) == HTML_EL_TABLE)
            return n;
        n = Node_Parent(viewer->run.tree, n);
    }
    return nullptr;
}

// Spans, cell padding and spacing, frame, rules and vertical alignment are
// read when a table's boxes are made (the cells' grid places, their
// styles): a presented table is built again. One not presented yet reads
// them when the walks reach it.
int32_t relay_table(DocumentViewer *viewer, void *element)
{
    void *table = table_of(viewer, element);
    if (!table || !record_of(table) || !in_document(viewer->run.tree, table))
        return 0;
    return Viewer_RequestRebuild(viewer, table, 0) == 0 ? 0 : ST_NO_MEMORY;
}

// The body's link colours are rules made from its attributes when the
// style context is made: the context is made again (with the page's
// sheets) and the document restyled at the viewer's next step, so that
// old colours leave with their attributes.
int32_t body_link_colours(DocumentViewer *viewer, void *element)
{
    PageView *pv = viewer->page_view;
    if (pv && element == Document_BodyElement(viewer->run.tree))
        pv->style_flags |= VIEW_SHEETS_CHANGED;
    return 0;
}

// An OL's items numbered again from its new start.
int32_t list_start(DocumentViewer *viewer, void *element)
{
    if (in_document(viewer->run.tree, element))
        Viewer_RenumberLists(viewer, element, false);
    return 0;
}

// A script's record made inline or external again from its attributes, as
// the builder registers it: a "src" with text is requested (resource kind
// 22); refused or unresolvable, the record is neither; without one it is
// inline. Nothing for a script type the engine does not run or while
// scripts may not run. 0, or -6.
int32_t register_script(DocumentViewer *viewer, void *element, ScriptRecord *record)
{
    PageView *pv = viewer->page_view;
    record->flags = 0;
    record->load = nullptr;
    if (!Html_ScriptTypeSupported(viewer->run.tree, element) || (pv->state & PAGE_STATE_SCRIPTS_DISABLED))
        return 0;
    // Scripts the page may not run (no script module, refused, or the
    // user's answer still awaited) are neither fetched nor run.
    int32_t allowed = ScriptJob_ModuleRegistered(pv) ? ScriptJob_CheckAllowed(pv) : ST_INVALID;
    if (allowed != 0)
        return allowed == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
    const char *text;
    int32_t length;
    bool has_source = Viewer_AttributeText(viewer, element, HTML_AT_SRC, &text, &length) && length > 0;
    if (has_source)
        Viewer_DoneWithText(viewer, length);
    if (!has_source) {
        record->flags = SCRIPT_INLINE;
        return 0;
    }
    Atom url = nullptr;
    if (Viewer_ResolveAttributeUrl(viewer, element, HTML_AT_SRC, &url) == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    const PageViewModules *m = pv->modules;
    record->flags = SCRIPT_RECORD_REFUSED;
    if (!url || !m || !m->request_url || (m->refuses_scripts && m->refuses_scripts(m->context))) {
        PageView_DropAtom(&url);
        return 0;
    }
    pv->external_scripts = 1;
    LoadHandle *load = nullptr;
    int32_t asked = m->request_url(m->context, Atom_Text(url), Atom_Length(url), PAGE_REQUEST_SCRIPT, &load);
    PageView_DropAtom(&url);
    if (asked == ST_NO_MEMORY)
        return ST_NO_MEMORY;
    if (asked == 0 && load) {
        record->flags = SCRIPT_EXTERNAL;
        record->load = load;
    }
    return 0;
}

// A script's new src: once the resource walk has taken the element up,
// its record is made again from its attributes (its source requested) and,
// in the document, queued as a script job. A job still holding the record
// runs what the record names when its turn comes.
int32_t script_source(DocumentViewer *viewer, void *element)
{
    PageView *pv = viewer->page_view;
    if (!pv || !(Viewer_ElementData(element)[0] & VIEWER_SCRIPT_SEEN))
        return 0;
    ScriptRecord *record = PageView_FindScript(pv, element);
    if (!record && !(record = PageView_AddScript(pv, element)))
        return ST_NO_MEMORY;
    int32_t registered = register_script(viewer, element, record);
    if (registered != 0 || !(record->flags & (SCRIPT_INLINE | SCRIPT_EXTERNAL)) ||
        !in_document(viewer->run.tree, element))
        return registered;
    return ScriptJob_QueueElement(pv, 0, record, nullptr, nullptr) == ST_NO_MEMORY ? ST_NO_MEMORY : 0;
}

int32_t apply_change(DocumentViewer *viewer, void *element, int32_t attribute, const char *value, int32_t length,
                     const OriginRecord *origin)
{
    int32_t id = Viewer_ElementId(element);
    switch (attribute) {
    case HTML_AT_ALIGN: case HTML_AT_BACKGROUND: case HTML_AT_BGCOLOR: case HTML_AT_BGPROPERTIES:
    case HTML_AT_BOTTOMMARGIN: case HTML_AT_CLEAR: case HTML_AT_DIR: case HTML_AT_HEIGHT: case HTML_AT_HSPACE:
    case HTML_AT_LEFTMARGIN: case HTML_AT_NOSHADE: case HTML_AT_RIGHTMARGIN: case HTML_AT_STYLE:
    case HTML_AT_TEXT: case HTML_AT_TOPMARGIN: case HTML_AT_VSPACE: case HTML_AT_WIDTH: case HTML_AT_BEHAVIOR:
    case HTML_AT_DIRECTION: case HTML_AT_LOOP: case HTML_AT_SCROLLDELAY:
        return Viewer_RefreshStyle(viewer, element, 0);
    case HTML_AT_BORDER: {
        int32_t r = id == HTML_EL_TABLE ? table_frame_rules(viewer, element) : 0;
        return r ? r : Viewer_RefreshStyle(viewer, element, 0);
    }
    case HTML_AT_CLASS: case HTML_AT_LANG:
        return Viewer_RefreshStyle(viewer, element, 1);
    case HTML_AT_COLSPAN: case HTML_AT_ROWSPAN: case HTML_AT_SPAN: case HTML_AT_CELLPADDING:
    case HTML_AT_CELLSPACING: case HTML_AT_FRAME: case HTML_AT_RULES: case HTML_AT_VALIGN: case HTML_AT_NOWRAP:
        return relay_table(viewer, element);
    case HTML_AT_COMPACT:
        return Viewer_RefreshStyle(viewer, element, 0);
    case HTML_AT_ALINK: case HTML_AT_LINK: case HTML_AT_VLINK:
        return body_link_colours(viewer, element);
    case HTML_AT_START:
        return id == HTML_EL_OL ? list_start(viewer, element) : 0;
    case HTML_AT_TITLE:
        // A link's title names its sheet's set (alternate sheets).
        return id == HTML_EL_LINK ? Viewer_UpdateLinkSheet(viewer, element) : 0;
    case HTML_AT_ID: {
        int32_t r = map_link(viewer, element);
        return r ? r : Viewer_RefreshStyle(viewer, element, 1);
    }
    case HTML_AT_COLOR:
        return is_one_of(id, {HTML_EL_FONT, HTML_EL_HR}) ? Viewer_RefreshStyle(viewer, element, 0) : 0;
    case HTML_AT_FACE:
        return id == HTML_EL_FONT ? Viewer_RefreshStyle(viewer, element, 0) : 0;
    case HTML_AT_MARGINHEIGHT: case HTML_AT_MARGINWIDTH:
        return id == HTML_EL_BODY ? Viewer_RefreshStyle(viewer, element, 0) : 0;
    case HTML_AT_SIZE:
        if (is_one_of(id, {HTML_EL_FONT, HTML_EL_HR}))
            return Viewer_RefreshStyle(viewer, element, 0);
        return control_size(viewer, element, id, value, length);
    case HTML_AT_TYPE:
        if (id == HTML_EL_LINK)
            return Viewer_UpdateLinkSheet(viewer, element);
        return is_one_of(id, {HTML_EL_DIR, HTML_EL_LI, HTML_EL_MENU, HTML_EL_OL, HTML_EL_UL})
                   ? Viewer_RefreshStyle(viewer, element, 0) : 0;
    case HTML_AT_HREF:
        if (is_one_of(id, {HTML_EL_A, HTML_EL_AREA}))
            return link_href(viewer, element);
        return id == HTML_EL_LINK ? Viewer_UpdateLinkSheet(viewer, element) : 0;
    case HTML_AT_MEDIA: case HTML_AT_REL:
        return id == HTML_EL_LINK ? Viewer_UpdateLinkSheet(viewer, element) : 0;
    case HTML_AT_METHOD:
        return id == HTML_EL_FORM ? form_method(element, value, length) : 0;
    case HTML_AT_ENCTYPE:
        return id == HTML_EL_FORM ? form_enctype(element, value, length) : 0;
    case HTML_AT_ACTION: case HTML_AT_ACCEPT_CHARSET:
        return id == HTML_EL_FORM ? form_field(viewer, element, attribute) : 0;
    case HTML_AT_TARGET:
        if (is_one_of(id, {HTML_EL_A, HTML_EL_AREA}))
            return link_target(viewer, element);
        return id == HTML_EL_FORM ? form_field(viewer, element, attribute) : 0;
    case HTML_AT_USEMAP:
        return is_one_of(id, {HTML_EL_IMG, HTML_EL_INPUT, HTML_EL_OBJECT}) ? use_map(viewer, element, id) : 0;
    case HTML_AT_ONBLUR: case HTML_AT_ONCHANGE: case HTML_AT_ONCLICK: case HTML_AT_ONERROR: case HTML_AT_ONFOCUS:
    case HTML_AT_ONKEYDOWN: case HTML_AT_ONKEYPRESS: case HTML_AT_ONKEYUP: case HTML_AT_ONLOAD:
    case HTML_AT_ONMOUSEDOWN: case HTML_AT_ONMOUSEMOVE: case HTML_AT_ONMOUSEOUT: case HTML_AT_ONMOUSEOVER:
    case HTML_AT_ONMOUSEUP: case HTML_AT_ONRESET: case HTML_AT_ONSELECT: case HTML_AT_ONSUBMIT: case HTML_AT_ONUNLOAD:
        return handler_text(viewer, element, attribute, value, length);
    case HTML_AT_NAME: {
        int32_t r = map_link(viewer, element);
        if (r)
            return r;
        if (id == HTML_EL_FORM)
            return form_field(viewer, element, attribute);
        return is_one_of(id, {HTML_EL_BUTTON, HTML_EL_INPUT, HTML_EL_SELECT, HTML_EL_TEXTAREA})
                   ? control_name(element, value, length) : 0;
    }
    case HTML_AT_CHECKED:
        return id == HTML_EL_INPUT ? default_flag(element, value, CONTROL_TEXT_AREA, CONTROL_DEFAULT_CHECKED)
                                   : 0;
    case HTML_AT_SELECTED:
        return id == HTML_EL_OPTION ? default_flag(element, value, CONTROL_OPTION, CONTROL_DEFAULT_SELECTED) : 0;
    case HTML_AT_SRC:
        if (id == HTML_EL_IFRAME)
            return iframe_source(viewer, element, origin);
        if (id == HTML_EL_SCRIPT)
            return script_source(viewer, element);
        if (id == HTML_EL_INPUT)
            return Input_ImageSourceChanged(viewer, element, value, length);
        return id == HTML_EL_IMG ? bind_image(viewer, element, value, length) : 0;
    case HTML_AT_COLS: case HTML_AT_ROWS:
        return id == HTML_EL_TEXTAREA ? textarea_grid(viewer, element, attribute, value, length) : 0;
    case HTML_AT_ALT:
        return is_one_of(id, {HTML_EL_IMG, HTML_EL_INPUT}) ? image_alt(viewer, element, id, value, length) : 0;
    case HTML_AT_VALUE:
        return is_one_of(id, {HTML_EL_BUTTON, HTML_EL_INPUT, HTML_EL_OPTION}) ? control_value(viewer, element, value, length)
                                                                                : 0;
    case HTML_AT_DISABLED: {
        if (!is_one_of(id, {HTML_EL_BUTTON, HTML_EL_INPUT, HTML_EL_SELECT, HTML_EL_TEXTAREA, HTML_EL_OPTION}))
            return 0;
        int32_t r = control_command(viewer, element, CONTROL_MESSAGE_DISABLE, value != nullptr);
        return r == 0 && id == HTML_EL_BUTTON ? Viewer_RefreshStyle(viewer, element, 0) : r;
    }
    case HTML_AT_READONLY:
        return is_one_of(id, {HTML_EL_INPUT, HTML_EL_TEXTAREA})
                   ? control_command(viewer, element, CONTROL_MESSAGE_READ_ONLY, value != nullptr) : 0;
    case HTML_AT_MAXLENGTH:
        return is_one_of(id, {HTML_EL_INPUT, HTML_EL_TEXTAREA})
                   ? control_command(viewer, element, CONTROL_MESSAGE_MAX_LENGTH,
                                     value ? Viewer_ReadCappedDecimal(value, length, -1) : -1)
                   : 0;
    default:
        return 0;
    }
}

}  // namespace

int32_t Viewer_AttributeChanging(DocumentViewer *viewer, void *element, const void *attribute,
                                 uint32_t *class_bits)
{
    int32_t attr = attribute_id(attribute);
    *class_bits = class_bits_of(attr);
    if (attr == HTML_AT_UNKNOWN)
        return 0;
    int32_t id = Viewer_ElementId(element);
    if (change_listed(attr, id))
        return 0;
    return unlisted_change(viewer, element, id);
}

int32_t Viewer_AttributeChanged(DocumentViewer *viewer, void *element, const void *attribute, const char *value,
                                int32_t length, const OriginRecord *origin)
{
    int32_t attr = attribute_id(attribute);
    if (attr < 0 || attr >= ATTRIBUTE_CHANGE_IDS)
        return 0;
    // While the change is handled the page view holds its origin, so that
    // the loads it causes carry it; the view's own is back afterwards.
    PageView *pv = viewer->page_view;
    OriginRecord kept = {};
    if (pv) {
        kept = pv->origin;
        pv->origin = origin ? *origin : OriginRecord{};
    }
    int32_t result = apply_change(viewer, element, attr, value, length, origin);
    if (pv) {
        pv->origin = kept;
        // A change that wants the document restyled (a link's sheet, the
        // body's link colours) has the viewer stepped again on a made
        // page: the restyle runs in its step once the sheets are parsed.
        if (pv->style_flags & (VIEW_SHEETS_CHANGED | VIEW_RESTYLE_WANTED))
            PageView_ResumePageMaking(pv);
    }
    return result;
}

int32_t Viewer_ElementCreated(DocumentViewer *viewer, void *element)
{
    if (Viewer_ElementId(element) != HTML_EL_TEXTAREA)
        return -10;
    PageView *pv = page_view_of(viewer);
    if (!pv || Viewer_ControlOfElement(element))
        return 0;
    FormControlInit init;
    FormControl_InitRecord(&init, element, viewer->run.tree ? viewer->run.tree->charset : CHARSET_NONE);
    init.type = CONTROL_TEXT_AREA;
    init.max_length = -1;
    init.rows = TEXTAREA_DEFAULT_ROWS;
    init.cols = TEXTAREA_DEFAULT_COLS;
    FormControlRecord *control = FormControl_Create(pv, &init);
    if (!control)
        return -6;
    Viewer_SetElementRecord(element, control);
    FormControl_Insert(pv, control, &init, 1);
    (void)FormControl_CreateWidget(pv, control, &init);
    return 0;
}

// The decoding context of a handler attribute's text: references only,
// its line ends and spaces kept.
constexpr int32_t HANDLER_DECODE_CONTEXT = 5;

int Viewer_HandlerAttributes(DocumentViewer *viewer, void *element)
{
    static const int32_t kHandlers[] = {
        HTML_AT_ONBLUR,      HTML_AT_ONCHANGE,    HTML_AT_ONCLICK,    HTML_AT_ONERROR,     HTML_AT_ONFOCUS,
        HTML_AT_ONKEYDOWN,   HTML_AT_ONKEYPRESS,  HTML_AT_ONKEYUP,    HTML_AT_ONLOAD,      HTML_AT_ONMOUSEDOWN,
        HTML_AT_ONMOUSEMOVE, HTML_AT_ONMOUSEOUT,  HTML_AT_ONMOUSEOVER, HTML_AT_ONMOUSEUP,  HTML_AT_ONRESET,
        HTML_AT_ONSELECT,    HTML_AT_ONSUBMIT,    HTML_AT_ONUNLOAD,
    };
    // The markup's text has its character references decoded ("&quot;",
    // "&amp;&amp;"), as every attribute value read from markup has; a text
    // that cannot be decoded is taken as it stands.
    CharsetId charset = viewer->run.tree->charset;
    for (int32_t attribute : kHandlers) {
        const char *text = nullptr;
        int32_t length = 0;
        if (!Viewer_AttributeText(viewer, element, attribute, &text, &length))
            continue;
        char *decoded = length > 0 ? (char *)Attr_DecodeValue(text, length, nullptr, charset, charset,
                                                              HANDLER_DECODE_CONTEXT, ATTR_DECODE_BLOCK)
                                   : nullptr;
        int32_t answer = decoded ? handler_text(viewer, element, attribute, decoded, Str_Length(decoded))
                                 : handler_text(viewer, element, attribute, text, length);
        Viewer_DoneWithText(viewer, length);
        if (decoded)
            Heap_Free(decoded);
        if (answer == ST_NO_MEMORY)
            return 0;
    }
    return 1;
}
