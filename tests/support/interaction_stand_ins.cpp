// interaction_stand_ins.cpp: the viewer's side of the interaction stand-in
// (see interaction_stand_ins.h): the wrapped element-action rows, which
// read the element's attributes and hand them to the records' side
// (interaction_stand_in_records.cpp).
//
// The wrapped rows (INPUT, BUTTON, SELECT, TEXTAREA) open with the generic
// boxes in place of the element layer's controls; the records come after
// the layout record is made.
#include "support/interaction_stand_ins.h"

#include "engine/core/document_frame.h"
#include "engine/core/engine_context.h"
#include "engine/layout/layout_build.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/viewer.h"
#include "support/interaction_stand_in_records.h"

namespace {

constexpr int kAncestorLimit = 4096;   // elements walked up to find a form
// An INPUT's type code is its control kind.
constexpr bool same(int32_t a, int32_t b) { return a == b; }
static_assert(same(INPUT_TYPE_TEXT, CONTROL_TEXT) && same(INPUT_TYPE_PASSWORD, CONTROL_PASSWORD) &&
              same(INPUT_TYPE_CHECKBOX, CONTROL_CHECKBOX) && same(INPUT_TYPE_RADIO, CONTROL_RADIO) &&
              same(INPUT_TYPE_SUBMIT, CONTROL_SUBMIT) && same(INPUT_TYPE_RESET, CONTROL_RESET) &&
              same(INPUT_TYPE_FILE, CONTROL_FILE) && same(INPUT_TYPE_HIDDEN, CONTROL_HIDDEN) &&
              same(INPUT_TYPE_IMAGE, CONTROL_IMAGE) && same(INPUT_TYPE_BUTTON, CONTROL_BUTTON));

struct Rows {
    bool installed = false;
    ElementActionTable rows{};          // the rows before the install
    const LayoutOps *default_ops = nullptr;
    LayoutOps ops{};                    // the frames' layout slots with the form slots
};
Rows saved;

RecordNode *record_of(void *element) { return InteractionStandIns_RecordOf(element); }

// "tabindex": an optional sign and decimal digits (saturating); false
// when there are no digits.
bool parse_tab_index(const std::string &text, int32_t *out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        i++;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        i++;
    int64_t value = 0;
    size_t start = i;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
        if (value <= INT32_MAX)
            value = value * 10 + (text[i] - '0');
    if (i == start)
        return false;
    if (value > INT32_MAX)
        value = INT32_MAX;
    *out = negative ? -(int32_t)value : (int32_t)value;
    return true;
}

void *ensure_item(DocumentViewer *v, void *node, StandInItem use, bool disabled)
{
    StandInItemOptions o;
    o.use = use;
    o.disabled = disabled;
    std::string text;
    if (StandIn_Attribute(v->run.tree, node, HTML_AT_ACCESSKEY, &text)) {
        o.shortcut_key = Viewer_ShortcutKeyChar(v, text.data(), (int32_t)text.size());
        o.has_shortcut = o.shortcut_key != 0;
    }
    if (StandIn_Attribute(v->run.tree, node, HTML_AT_TABINDEX, &text))
        o.has_tab_index = parse_tab_index(text, &o.tab_index);
    return StandIn_EnsureItem(v->run.layout, record_of(node), node, o);
}

// The control kind of an element: INPUT by its type, BUTTON by its type
// (submit by default), SELECT, TEXTAREA; -1 for other elements.
int32_t control_kind(DocumentTree *tree, void *node, int32_t id)
{
    std::string type;
    bool typed = StandIn_Attribute(tree, node, HTML_AT_TYPE, &type);
    switch (id) {
    case HTML_EL_INPUT:
        return typed ? Html_InputTypeCode(type.data(), (int32_t)type.size()) : CONTROL_TEXT;
    case HTML_EL_BUTTON: {
        std::string t = StandIn_Lower(type);
        return !typed || t == "submit" ? CONTROL_SUBMIT : t == "reset" ? CONTROL_RESET : CONTROL_BUTTON;
    }
    case HTML_EL_SELECT: return CONTROL_SELECT;
    case HTML_EL_TEXTAREA: return CONTROL_TEXT_AREA;
    default: return -1;
    }
}

void *form_element_around(DocumentTree *tree, void *node)
{
    void *p = Node_Parent(tree, node);
    for (int depth = 0; p && depth < kAncestorLimit; depth++, p = Node_Parent(tree, p))
        if (Node_IsElement(p) && Viewer_ElementId(p) == HTML_EL_FORM)
            return p;
    return nullptr;
}

bool pressed_kind(int32_t kind)
{
    return kind == CONTROL_SUBMIT || kind == CONTROL_RESET || kind == CONTROL_BUTTON || kind == CONTROL_IMAGE ||
           kind == CONTROL_CHECKBOX || kind == CONTROL_RADIO;
}

// INPUT, BUTTON, SELECT, TEXTAREA: the control and, unless hidden, its item.
int make_control(DocumentViewer *v, void *node, int32_t id)
{
    DocumentTree *tree = v->run.tree;
    int32_t kind = control_kind(tree, node, id);
    if (kind < 0)
        return 1;
    std::string text, name;
    bool disabled = StandIn_Attribute(tree, node, HTML_AT_DISABLED, &text);
    bool checked = (kind == CONTROL_CHECKBOX || kind == CONTROL_RADIO) &&
                   StandIn_Attribute(tree, node, HTML_AT_CHECKED, &text);
    StandIn_Attribute(tree, node, HTML_AT_NAME, &name);
    StandIn_AddControl(tree, node, form_element_around(tree, node), kind, id == HTML_EL_BUTTON, disabled, checked,
                       name);
    if (kind == CONTROL_HIDDEN)
        return 1;
    return ensure_item(v, node, pressed_kind(kind) ? STAND_IN_PRESSED_CONTROL : STAND_IN_CONTROL, disabled) ? 1 : 0;
}

int open_row(DocumentViewer *v, RecordNode *parent, InsertHint *hint, void *node, StylePropertyList **style)
{
    int32_t id = Viewer_ElementId(node);
    int ok = Viewer_GenericOpen(v, parent, hint, node, style);
    if (!ok || !record_of(node) || !v->run.layout)
        return ok;
    return make_control(v, node, id);
}

constexpr int32_t kWrappedRows[] = {HTML_EL_INPUT, HTML_EL_BUTTON, HTML_EL_SELECT, HTML_EL_TEXTAREA};

}  // namespace

void InteractionStandIns_Install()
{
    if (saved.installed)
        return;
    saved.installed = true;
    saved.rows = ViewerElementActions;
    // The stand-in's controls take the place of the element layer's: the
    // wrapped elements open with the generic boxes (and so close with the
    // generic close), as they did before there were controls.
    for (int32_t id : kWrappedRows)
        ViewerElementActions.rows[id] = {open_row, nullptr};
    saved.default_ops = FrameClass_DefaultLayoutOps;
    saved.ops = saved.default_ops ? *saved.default_ops : LayoutOps{};
    StandIn_InstallSlots(&saved.ops);
    FrameClass_DefaultLayoutOps = &saved.ops;
}

void InteractionStandIns_Remove()
{
    if (!saved.installed)
        return;
    ViewerElementActions = saved.rows;
    FrameClass_DefaultLayoutOps = saved.default_ops;
    StandIn_RemoveSlots();
    saved = Rows{};
}
