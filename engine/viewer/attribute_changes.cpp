// attribute_changes.cpp: what the HTML viewer does when a script sets or
// removes an attribute: the check before the change (whether it may
// happen at once, and the attribute's index classes) and the work after
// it (style refresh, the link's sheet, the form record's and the form
// control's fields). A textarea made by a script gets its control at once.
#include <cstring>
#include <initializer_list>
#include <utility>

#include "engine/base/charset.h"
#include "engine/base/strings.h"
#include "engine/core/layout_view.h"
#include "engine/core/page_view.h"
#include "engine/layout/child_frames.h"
#include "engine/layout/image_use.h"
#include "engine/layout/image_resource.h"
#include "engine/layout/layout_build.h"
#include "engine/layout/page_view_ops.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_elements.h"
#include "engine/viewer/form_internal.h"
#include "engine/viewer/pending_edits.h"
#include "engine/viewer/viewer.h"

namespace {

// Which elements take a change of an attribute at once.
enum ChangeRule : uint8_t {
    CHANGE_NEVER = 0,
    CHANGE_ANY,              // every element
    CHANGE_TEXTAREA,         // cols, rows
    CHANGE_LINK_TARGETS,     // href: a, area, link
    CHANGE_NOT_FRAME,        // marginheight, marginwidth
    CHANGE_NOT_FRAME_OBJECT, // name
    CHANGE_NOT_BASEFONT,     // size
    CHANGE_SRC_ELEMENTS,     // src: iframe, img, input, script
    CHANGE_LIST_TYPES,       // type: dir, li, link, menu, ol, ul
    CHANGE_VALUE_ELEMENTS,   // value: button, input, option, textarea
};

// Attribute ids from here on are never applied at once.
constexpr int32_t kChangeTableSize = HTML_AT_XMLNS;

struct ChangeRow {
    int32_t attribute;
    ChangeRule rule;
};
constexpr ChangeRow kChangeRows[] = {
    {HTML_AT_ACCEPT_CHARSET, CHANGE_ANY}, {HTML_AT_ACTION, CHANGE_ANY}, {HTML_AT_ALIGN, CHANGE_ANY},
    {HTML_AT_ALT, CHANGE_ANY}, {HTML_AT_BACKGROUND, CHANGE_ANY}, {HTML_AT_BGCOLOR, CHANGE_ANY},
    {HTML_AT_BGPROPERTIES, CHANGE_ANY}, {HTML_AT_BORDER, CHANGE_ANY}, {HTML_AT_BOTTOMMARGIN, CHANGE_ANY},
    {HTML_AT_CHECKED, CHANGE_ANY}, {HTML_AT_CLASS, CHANGE_ANY}, {HTML_AT_CLEAR, CHANGE_ANY},
    {HTML_AT_COLOR, CHANGE_ANY}, {HTML_AT_COORDS, CHANGE_ANY}, {HTML_AT_DIR, CHANGE_ANY},
    {HTML_AT_DISABLED, CHANGE_ANY}, {HTML_AT_ENCTYPE, CHANGE_ANY}, {HTML_AT_FACE, CHANGE_ANY},
    {HTML_AT_HEIGHT, CHANGE_ANY}, {HTML_AT_HSPACE, CHANGE_ANY}, {HTML_AT_ID, CHANGE_ANY},
    {HTML_AT_LEFTMARGIN, CHANGE_ANY}, {HTML_AT_LOWSRC, CHANGE_ANY}, {HTML_AT_MAXLENGTH, CHANGE_ANY},
    {HTML_AT_MEDIA, CHANGE_ANY}, {HTML_AT_METHOD, CHANGE_ANY}, {HTML_AT_NOSHADE, CHANGE_ANY},
    {HTML_AT_ONBLUR, CHANGE_ANY}, {HTML_AT_ONCHANGE, CHANGE_ANY}, {HTML_AT_ONCLICK, CHANGE_ANY},
    {HTML_AT_ONERROR, CHANGE_ANY}, {HTML_AT_ONFOCUS, CHANGE_ANY}, {HTML_AT_ONKEYDOWN, CHANGE_ANY},
    {HTML_AT_ONKEYPRESS, CHANGE_ANY}, {HTML_AT_ONKEYUP, CHANGE_ANY}, {HTML_AT_ONLOAD, CHANGE_ANY},
    {HTML_AT_ONMOUSEDOWN, CHANGE_ANY}, {HTML_AT_ONMOUSEMOVE, CHANGE_ANY}, {HTML_AT_ONMOUSEOUT, CHANGE_ANY},
    {HTML_AT_ONMOUSEOVER, CHANGE_ANY}, {HTML_AT_ONMOUSEUP, CHANGE_ANY}, {HTML_AT_ONRESET, CHANGE_ANY},
    {HTML_AT_ONSELECT, CHANGE_ANY}, {HTML_AT_ONSUBMIT, CHANGE_ANY}, {HTML_AT_ONUNLOAD, CHANGE_ANY},
    {HTML_AT_READONLY, CHANGE_ANY}, {HTML_AT_REL, CHANGE_ANY}, {HTML_AT_RIGHTMARGIN, CHANGE_ANY},
    {HTML_AT_SELECTED, CHANGE_ANY}, {HTML_AT_SHAPE, CHANGE_ANY}, {HTML_AT_STYLE, CHANGE_ANY},
    {HTML_AT_TARGET, CHANGE_ANY}, {HTML_AT_TEXT, CHANGE_ANY}, {HTML_AT_TOPMARGIN, CHANGE_ANY},
    {HTML_AT_USEMAP, CHANGE_ANY}, {HTML_AT_VSPACE, CHANGE_ANY}, {HTML_AT_WIDTH, CHANGE_ANY},
    {HTML_AT_BEHAVIOR, CHANGE_ANY}, {HTML_AT_DIRECTION, CHANGE_ANY}, {HTML_AT_LOOP, CHANGE_ANY},
    {HTML_AT_SCROLLDELAY, CHANGE_ANY},
    {HTML_AT_COLS, CHANGE_TEXTAREA}, {HTML_AT_ROWS, CHANGE_TEXTAREA},
    {HTML_AT_HREF, CHANGE_LINK_TARGETS},
    {HTML_AT_MARGINHEIGHT, CHANGE_NOT_FRAME}, {HTML_AT_MARGINWIDTH, CHANGE_NOT_FRAME},
    {HTML_AT_NAME, CHANGE_NOT_FRAME_OBJECT},
    {HTML_AT_SIZE, CHANGE_NOT_BASEFONT},
    {HTML_AT_SRC, CHANGE_SRC_ELEMENTS},
    {HTML_AT_TYPE, CHANGE_LIST_TYPES},
    {HTML_AT_VALUE, CHANGE_VALUE_ELEMENTS},
};

ChangeRule rule_of(int32_t attribute)
{
    if (attribute < 0 || attribute >= kChangeTableSize)
        return CHANGE_NEVER;
    for (const ChangeRow &row : kChangeRows)
        if (row.attribute == attribute)
            return row.rule;
    return CHANGE_NEVER;
}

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
    switch (rule_of(attribute)) {
    case CHANGE_NEVER: return false;
    case CHANGE_ANY: return true;
    case CHANGE_TEXTAREA: return element == HTML_EL_TEXTAREA;
    case CHANGE_LINK_TARGETS: return is_one_of(element, {HTML_EL_A, HTML_EL_AREA, HTML_EL_LINK});
    case CHANGE_NOT_FRAME: return !is_one_of(element, {HTML_EL_FRAME, HTML_EL_IFRAME});
    case CHANGE_NOT_FRAME_OBJECT: return !is_one_of(element, {HTML_EL_FRAME, HTML_EL_IFRAME, HTML_EL_OBJECT});
    case CHANGE_NOT_BASEFONT: return element != HTML_EL_BASEFONT;
    case CHANGE_SRC_ELEMENTS:
        return is_one_of(element, {HTML_EL_IFRAME, HTML_EL_IMG, HTML_EL_INPUT, HTML_EL_SCRIPT});
    case CHANGE_LIST_TYPES:
        return is_one_of(element, {HTML_EL_DIR, HTML_EL_LI, HTML_EL_LINK, HTML_EL_MENU, HTML_EL_OL, HTML_EL_UL});
    case CHANGE_VALUE_ELEMENTS:
        return is_one_of(element, {HTML_EL_BUTTON, HTML_EL_INPUT, HTML_EL_OPTION, HTML_EL_TEXTAREA});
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

// An iframe's new src: its record reads its attributes again (a page
// shown in this frame or one around it is never loaded inside itself) and
// its child frame loads the new URL, or the empty document without one.
int32_t iframe_source(DocumentViewer *viewer, void *element)
{
    auto *record = (FrameRecord *)Viewer_ElementData(element)[0];
    if (!record || !viewer->page_view)
        return 0;
    if (!Viewer_ReadFrameAttributes(viewer, element, record, HTML_EL_IFRAME))
        return -6;
    if (record->child && !Frame_LoadChild(viewer->page_view, record))
        return -6;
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

int32_t apply_change(DocumentViewer *viewer, void *element, int32_t attribute, const char *value, int32_t length)
{
    int32_t id = Viewer_ElementId(element);
    switch (attribute) {
    case HTML_AT_ALIGN: case HTML_AT_BACKGROUND: case HTML_AT_BGCOLOR: case HTML_AT_BGPROPERTIES:
    case HTML_AT_BOTTOMMARGIN: case HTML_AT_CLEAR: case HTML_AT_DIR: case HTML_AT_HEIGHT: case HTML_AT_HSPACE:
    case HTML_AT_LEFTMARGIN: case HTML_AT_NOSHADE: case HTML_AT_RIGHTMARGIN: case HTML_AT_STYLE:
    case HTML_AT_TEXT: case HTML_AT_TOPMARGIN: case HTML_AT_VSPACE: case HTML_AT_WIDTH: case HTML_AT_BEHAVIOR:
    case HTML_AT_DIRECTION: case HTML_AT_LOOP: case HTML_AT_SCROLLDELAY: case HTML_AT_BORDER:
        return Viewer_RefreshStyle(viewer, element, 0);
    case HTML_AT_CLASS: case HTML_AT_ID:
        return Viewer_RefreshStyle(viewer, element, 1);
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
    case HTML_AT_HREF: case HTML_AT_MEDIA: case HTML_AT_REL:
        return id == HTML_EL_LINK ? Viewer_UpdateLinkSheet(viewer, element) : 0;
    case HTML_AT_METHOD:
        return id == HTML_EL_FORM ? form_method(element, value, length) : 0;
    case HTML_AT_ENCTYPE:
        return id == HTML_EL_FORM ? form_enctype(element, value, length) : 0;
    case HTML_AT_ACTION: case HTML_AT_ACCEPT_CHARSET:
        return id == HTML_EL_FORM ? form_field(viewer, element, attribute) : 0;
    case HTML_AT_TARGET:
        return id == HTML_EL_FORM ? form_field(viewer, element, attribute) : 0;
    case HTML_AT_NAME:
        if (id == HTML_EL_FORM)
            return form_field(viewer, element, attribute);
        return is_one_of(id, {HTML_EL_BUTTON, HTML_EL_INPUT, HTML_EL_SELECT, HTML_EL_TEXTAREA})
                   ? control_name(element, value, length) : 0;
    case HTML_AT_CHECKED:
        return id == HTML_EL_INPUT ? default_flag(element, value, CONTROL_TEXT_AREA, CONTROL_DEFAULT_CHECKED)
                                   : 0;
    case HTML_AT_SELECTED:
        return id == HTML_EL_OPTION ? default_flag(element, value, CONTROL_OPTION, CONTROL_DEFAULT_SELECTED) : 0;
    case HTML_AT_SRC:
        if (id == HTML_EL_IFRAME)
            return iframe_source(viewer, element);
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
                                int32_t length, const OriginRecord *)
{
    int32_t attr = attribute_id(attribute);
    if (attr < 0 || attr >= kChangeTableSize)
        return 0;
    return apply_change(viewer, element, attr, value, length);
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
