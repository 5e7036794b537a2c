// form_attributes.cpp: what the HTML form elements' attributes say (INPUT,
// BUTTON, TEXTAREA, SELECT, OPTION and FORM readers), the form a control
// belongs to, the select of an option and where new controls and options
// go in the form tree.
#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/base/text_scan.h"
#include "engine/core/page_view.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/form_internal.h"
#include "engine/viewer/viewer.h"

// The size of a text, password or file input that gives none.
enum : int32_t { INPUT_DEFAULT_SIZE = 20 };
// Decoding context of a form's action.
enum : int32_t { DECODE_ACTION = 7 };
// At most this many charset names of an accept-charset list are looked at.
enum : int32_t { ACCEPT_CHARSET_LIMIT = 64 };

int32_t Viewer_ReadCappedDecimal(const char *text, int32_t length, int32_t fallback)
{
    return Viewer_ReadUnsignedDecimal(text, length, fallback);
}

namespace {

// An attribute's text kept in the init (the tree text stays locked for
// it until Viewer_DoneWithInit): 1 when present.
int keep_text(DocumentViewer *v, void *element, int32_t attribute, FormControlInit *init, const char **text,
              int32_t *length)
{
    if (!Viewer_AttributeText(v, element, attribute, text, length))
        return 0;
    if (*length > 0)
        init->text_locks++;
    return 1;
}

bool has(DocumentViewer *v, void *element, int32_t attribute)
{
    int32_t offset, length;
    return Viewer_GetAttribute(v, element, attribute, &offset, &length) != 0;
}

// A decimal attribute (capped), or fallback when absent or without digits.
int32_t decimal(DocumentViewer *v, void *element, int32_t attribute, int32_t fallback)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, element, attribute, &text, &n))
        return fallback;
    int32_t value = Viewer_ReadCappedDecimal(text, n, fallback);
    Viewer_DoneWithText(v, n);
    return value;
}

int32_t tab_index(DocumentViewer *v, void *element)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, element, HTML_AT_TABINDEX, &text, &n))
        return 0;
    const char *end = text;
    int32_t value = n > 0 ? Num_ParseInt(text, n, &end, nullptr, 10) : 0;
    Viewer_DoneWithText(v, n);
    return end != text && value > 0 ? value : 0;
}

void read_shortcut(DocumentViewer *v, void *element, FormControlInit *init)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, element, HTML_AT_ACCESSKEY, &text, &n))
        return;
    int32_t key = Viewer_ShortcutKeyChar(v, text, n);
    Viewer_DoneWithText(v, n);
    if (key >= 0)
        init->shortcut_key = key;
}

// The attributes every control reads: accesskey, disabled, name, readonly, tabindex.
void read_common(DocumentViewer *v, void *element, FormControlInit *init)
{
    read_shortcut(v, element, init);
    init->disabled = has(v, element, HTML_AT_DISABLED);
    init->read_only = has(v, element, HTML_AT_READONLY);
    (void)keep_text(v, element, HTML_AT_NAME, init, &init->name, &init->name_length);
    init->tab_index = tab_index(v, element);
}

bool same_word(const char *text, int32_t length, const char *word)
{
    return Str_EqualNoCase(text, length, word, Str_Length(word)) != 0;
}

}  // namespace

void Viewer_DoneWithInit(DocumentViewer *viewer, FormControlInit *init)
{
    for (; init->text_locks > 0; init->text_locks--)
        Viewer_DoneWithText(viewer, 1);
}

void Viewer_ReadInputAttributes(DocumentViewer *viewer, void *element, FormControlInit *init)
{
    FormControl_InitRecord(init, element, viewer->run.tree->charset);
    read_common(viewer, element, init);
    (void)keep_text(viewer, element, HTML_AT_ACCEPT, init, &init->accept, &init->accept_length);
    (void)keep_text(viewer, element, HTML_AT_ALT, init, &init->alt, &init->alt_length);
    (void)keep_text(viewer, element, HTML_AT_SRC, init, &init->src, &init->src_length);
    init->checked = has(viewer, element, HTML_AT_CHECKED);
    init->max_length = decimal(viewer, element, HTML_AT_MAXLENGTH, -1);
    init->size = decimal(viewer, element, HTML_AT_SIZE, 0);
    const char *type;
    int32_t type_length;
    if (Viewer_AttributeText(viewer, element, HTML_AT_TYPE, &type, &type_length)) {
        init->type = Html_InputTypeCode(type, type_length);
        Viewer_DoneWithText(viewer, type_length);
    }
    // A file input's value attribute never names a file.
    if (init->type != CONTROL_FILE)
        (void)keep_text(viewer, element, HTML_AT_VALUE, init, &init->value, &init->value_length);
    bool sized = init->type == CONTROL_TEXT || init->type == CONTROL_PASSWORD || init->type == CONTROL_FILE;
    if (!sized)
        init->size = 0;
    else if (init->size == 0)
        init->size = INPUT_DEFAULT_SIZE;
}

void Viewer_ReadButtonAttributes(DocumentViewer *viewer, void *element, FormControlInit *init)
{
    Viewer_ReadInputAttributes(viewer, element, init);
    if (init->type != CONTROL_RESET && init->type != CONTROL_BUTTON)
        init->type = CONTROL_SUBMIT;
    init->size = 0;
}

void Viewer_ReadTextAreaAttributes(DocumentViewer *viewer, void *element, FormControlInit *init)
{
    FormControl_InitRecord(init, element, viewer->run.tree->charset);
    init->type = CONTROL_TEXT_AREA;
    init->size = WRAP_NONE_GIVEN;
    read_common(viewer, element, init);
    init->cols = decimal(viewer, element, HTML_AT_COLS, 0);
    init->rows = decimal(viewer, element, HTML_AT_ROWS, 0);
    const char *wrap;
    int32_t n;
    if (Viewer_AttributeText(viewer, element, HTML_AT_WRAP, &wrap, &n)) {
        if (same_word(wrap, n, "off"))
            init->size = WRAP_OFF;
        else if (same_word(wrap, n, "soft") || same_word(wrap, n, "virtual"))
            init->size = WRAP_SOFT;
        else if (same_word(wrap, n, "hard") || same_word(wrap, n, "physical"))
            init->size = WRAP_HARD;
        Viewer_DoneWithText(viewer, n);
    }
}

void Viewer_ReadSelectAttributes(DocumentViewer *viewer, void *element, FormControlInit *init)
{
    FormControl_InitRecord(init, element, viewer->run.tree->charset);
    init->type = CONTROL_SELECT;
    read_common(viewer, element, init);
    init->read_only = 0;
    init->multiple = has(viewer, element, HTML_AT_MULTIPLE);
    init->size = decimal(viewer, element, HTML_AT_SIZE, 0);
}

void Viewer_ReadOptionAttributes(DocumentViewer *viewer, void *element, FormControlInit *init)
{
    FormControl_InitRecord(init, element, viewer->run.tree->charset);
    init->type = CONTROL_OPTION;
    init->disabled = has(viewer, element, HTML_AT_DISABLED);
    init->selected = has(viewer, element, HTML_AT_SELECTED);
    (void)keep_text(viewer, element, HTML_AT_LABEL, init, &init->label, &init->label_length);
    (void)keep_text(viewer, element, HTML_AT_VALUE, init, &init->value, &init->value_length);
}

// ---- FORM

namespace {

// The submission charset of an accept-charset list: the first name equal
// to the document's charset, else the first known one, else the document's.
int32_t accept_charset(const char *text, int32_t length, int32_t document)
{
    int32_t first_known = -1;
    int32_t i = 0;
    for (int32_t names = 0; i < length && names < ACCEPT_CHARSET_LIMIT;) {
        while (i < length && (text[i] == ',' || Char_Is((uint8_t)text[i], CC_SPACE)))
            i++;
        int32_t start = i;
        while (i < length && text[i] != ',' && !Char_Is((uint8_t)text[i], CC_SPACE))
            i++;
        if (i == start)
            break;
        names++;
        const CharsetDescriptor *d = Charset_FindByName(text + start, i - start);
        if (!d)
            continue;
        CharsetId id = CharsetDescriptor_Id(d);
        if (id == document)
            return id;
        if (first_known < 0)
            first_known = id;
    }
    return first_known >= 0 ? first_known : document;
}

// A copied attribute text (0 when absent); *failed out of memory.
HandleString copied(DocumentViewer *v, void *element, int32_t attribute, bool *failed)
{
    const char *text;
    int32_t n;
    if (!Viewer_AttributeText(v, element, attribute, &text, &n))
        return nullptr;
    HandleString s = Form_Text(text, n);
    Viewer_DoneWithText(v, n);
    *failed = *failed || !s;
    return s;
}

// An attribute as an atom: decoded (context), or interned as it is.
Atom attribute_atom(DocumentViewer *v, void *element, int32_t attribute, int32_t context, bool *present,
                    bool *failed)
{
    const char *text;
    int32_t n;
    *present = Viewer_AttributeText(v, element, attribute, &text, &n) != 0;
    if (!*present)
        return nullptr;
    if (n > FORM_TEXT_LIMIT)
        n = FORM_TEXT_LIMIT;
    CharsetId charset = v->run.tree->charset;
    Atom atom = n > 0 && context >= 0
                    ? (Atom)Attr_DecodeValue(text, n, nullptr, charset, charset, context, ATTR_DECODE_ATOM)
                    : nullptr;
    if (!atom)
        atom = Atom_Intern(n > 0 ? text : "", n, 0);
    Viewer_DoneWithText(v, n);
    *failed = *failed || !atom;
    return atom;
}

}  // namespace

int Viewer_ReadFormAttributes(DocumentViewer *viewer, void *element, FormRecord *prepared)
{
    *prepared = FormRecord{};
    prepared->kind = FORM_NODE_KIND;
    prepared->method = FORM_METHOD_GET;
    prepared->enctype = FORM_ENCTYPE_URLENCODED;
    int32_t document = viewer->run.tree->charset;
    prepared->charset = document;
    prepared->element = element;
    const char *text;
    int32_t n;
    if (Viewer_AttributeText(viewer, element, HTML_AT_METHOD, &text, &n)) {
        const char *t = text;
        int32_t m = n;
        Str_Trim(&t, &m);
        prepared->method = same_word(t, m, "post") ? FORM_METHOD_POST : FORM_METHOD_GET;
        Viewer_DoneWithText(viewer, n);
    }
    if (Viewer_AttributeText(viewer, element, HTML_AT_ENCTYPE, &text, &n)) {
        const char *t = text;
        int32_t m = n;
        Str_Trim(&t, &m);
        if (same_word(t, m, "application/x-www-form-urlencoded"))
            prepared->enctype = FORM_ENCTYPE_URLENCODED;
        else if (same_word(t, m, "text/plain"))
            prepared->enctype = FORM_ENCTYPE_TEXT_PLAIN;
        else if (same_word(t, m, "multipart/form-data"))
            prepared->enctype = FORM_ENCTYPE_MULTIPART;
        Viewer_DoneWithText(viewer, n);
    }
    if (Viewer_AttributeText(viewer, element, HTML_AT_ACCEPT_CHARSET, &text, &n)) {
        prepared->charset = accept_charset(text, n, document);
        Viewer_DoneWithText(viewer, n);
    }
    // A GET form sends its data in the URL: always URL-encoded.
    if (prepared->method == FORM_METHOD_GET)
        prepared->enctype = FORM_ENCTYPE_URLENCODED;
    bool failed = false, present = false;
    prepared->target = attribute_atom(viewer, element, HTML_AT_TARGET, -1, &present, &failed);
    prepared->name = copied(viewer, element, HTML_AT_NAME, &failed);
    prepared->id = copied(viewer, element, HTML_AT_ID, &failed);
    prepared->accept = copied(viewer, element, HTML_AT_ACCEPT, &failed);
    prepared->action = attribute_atom(viewer, element, HTML_AT_ACTION, DECODE_ACTION, &present, &failed);
    if (!present && !failed && !(prepared->action = Atom_Intern("", 0, 0)))
        failed = true;
    if (failed) {
        Form_FreePrepared(prepared);
        return 0;
    }
    return 1;
}

void Form_FreePrepared(FormRecord *prepared)
{
    PageView_DropAtom(&prepared->action);
    PageView_DropAtom(&prepared->target);
    Form_Free(&prepared->name);
    Form_Free(&prepared->id);
    Form_Free(&prepared->accept);
}

// ---- Lookups

namespace {

bool is_form_control_element(int32_t id)
{
    return id == HTML_EL_INPUT || id == HTML_EL_SELECT || id == HTML_EL_TEXTAREA || id == HTML_EL_BUTTON;
}

// The form-tree node after `after` (null: first under parent), never the
// control itself.
void *reference_after(PageView *view, void *parent, void *after, FormControlRecord *control)
{
    void *reference = after ? FormTree_Next(view, after) : FormTree_First(view, parent);
    if (reference && reference == control)
        reference = FormTree_Next(view, reference);
    return reference;
}

// The first control among the root's children (the controls outside forms).
void *first_formless(PageView *view, void *root)
{
    for (void *n = FormTree_First(view, root); n; n = FormTree_Next(view, n))
        if (!FormTree_IsForm(n))
            return n;
    return nullptr;
}

// Starts a backward walk at the node's start.
void start_before(void *node, NodeWalkCursor *cursor)
{
    cursor->node = node;
    cursor->direction = 0;
    cursor->started = 1;
}

}  // namespace

namespace {

// The nearest earlier formless control lying directly under the form
// tree's root, walking on backwards from the cursor; null when none.
FormControlRecord *earlier_formless(DocumentViewer *viewer, NodeWalkCursor *cursor, FormControlRecord *control)
{
    DocumentTree *tree = viewer->run.tree;
    PageView *view = viewer->page_view;
    void *root = FormTree_Root(view);
    void *n;
    int entering;
    while ((NodeHeap_WalkPrev(cursor, &tree->heap, &n, &entering), n)) {
        if (entering || Node_Type(n) != NODE_ELEMENT || !is_form_control_element(Viewer_ElementId(n)))
            continue;
        FormControlRecord *c = Viewer_ControlOfElement(n);
        if (c && c != control && !c->form && Form_Links(view, c)->parent == root)
            return c;
    }
    return nullptr;
}

}  // namespace

FormRecord *Viewer_FindFormOf(DocumentViewer *viewer, void *node, FormControlRecord *control, void **reference)
{
    DocumentTree *tree = viewer->run.tree;
    PageView *view = viewer->page_view;
    void *root = view ? FormTree_Root(view) : nullptr;
    FormRecord *form = nullptr;
    FormControlRecord *first = nullptr, *formless = nullptr;
    bool from_control = false, decided = false, after_formless = false;
    NodeWalkCursor cursor;
    start_before(node, &cursor);
    void *n;
    int entering;
    while ((NodeHeap_WalkPrev(&cursor, &tree->heap, &n, &entering), n)) {
        if (entering || Node_Type(n) != NODE_ELEMENT)
            continue;   // a node's end, or text
        int32_t id = Viewer_ElementId(n);
        if (id == HTML_EL_FORM || id == HTML_EL_END_FORM) {
            form = id == HTML_EL_FORM ? Viewer_FormOfElement(n) : nullptr;
            decided = true;
            break;
        }
        FormControlRecord *c = is_form_control_element(id) ? Viewer_ControlOfElement(n) : nullptr;
        if (!c || c == control)
            continue;
        // The nearest earlier control with no form boundary between decides:
        // its form is this one's, and one outside forms leaves this one
        // outside too (so a page of buttons is not walked back once each).
        first = c;
        if (c->form) {
            form = c->form;
            from_control = true;
        } else {
            if (view && Form_Links(view, c)->parent == root)
                formless = c;
            after_formless = true;
        }
        break;
    }
    if (!reference)
        return form;
    *reference = nullptr;
    if (!view || !root)
        return form;
    if (form) {
        *reference = reference_after(view, form, from_control ? first : nullptr, control);
        return form;
    }
    // Outside forms the controls keep document order too: past a FORM or
    // an end-form marker that decided "no form", the nearest earlier
    // formless control is looked for further back.
    if (!formless && (decided || after_formless))
        formless = earlier_formless(viewer, &cursor, control);
    if (formless) {
        *reference = reference_after(view, root, formless, control);
    } else {
        void *at = first_formless(view, root);
        *reference = at && at == control ? reference_after(view, root, at, control) : at;
    }
    return form;
}

void *Viewer_FindSelectOf(DocumentViewer *viewer, void *node, void **option_group)
{
    DocumentTree *tree = viewer->run.tree;
    void *group = nullptr;
    for (void *p = Node_Parent(tree, node); p; p = Node_Parent(tree, p)) {
        if (Node_Type(p) != NODE_ELEMENT)
            continue;
        int32_t id = Viewer_ElementId(p);
        if (id == HTML_EL_SELECT) {
            if (option_group)
                *option_group = group;
            return p;
        }
        if (id == HTML_EL_OPTGROUP && !group)
            group = p;
    }
    if (option_group)
        *option_group = nullptr;
    return nullptr;
}

void *Viewer_OptionInsertPoint(DocumentViewer *viewer, void *node, void *stop, FormControlRecord *parent,
                               FormControlRecord *control)
{
    DocumentTree *tree = viewer->run.tree;
    PageView *view = viewer->page_view;
    void *root = view ? FormTree_Root(view) : nullptr;
    if (!root)
        return nullptr;
    void *under = parent ? (void *)parent : root;
    NodeWalkCursor cursor;
    start_before(node, &cursor);
    void *n;
    int entering;
    while ((NodeHeap_WalkPrev(&cursor, &tree->heap, &n, &entering), n) && n != stop) {
        // An option or group met at its end precedes the node; one met at
        // its start encloses it.
        if (!entering || Node_Type(n) != NODE_ELEMENT)
            continue;
        int32_t id = Viewer_ElementId(n);
        if (id != HTML_EL_OPTION && id != HTML_EL_OPTGROUP)
            continue;
        FormControlRecord *c = Viewer_ControlOfElement(n);
        if (c && c != control)
            return reference_after(view, under, c, control);
    }
    return reference_after(view, under, nullptr, control);
}
