// form_dump.cpp: see form_dump.h.
#include "support/form_dump.h"

#include <cstdio>

#include "engine/base/charset.h"
#include "engine/base/handle_heap.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/viewer/form_controls.h"
#include "engine/viewer/viewer.h"

namespace {

// Prints a page view's form tree as text and builds that tree from parsed elements. FormDump walks
// the top level and prints forms with their controls, and loose controls, through the same
// dump_control. FormDump_MakeRecords walks the document in order and hands elements to make_form
// or FormDump_MakeControl, which read the attributes, create a record and link it to its element.
// The order matters: a control looks up its form, and an option its select, whose records must
// exist by then. This table is indexed by control type.
const char *const kTypeNames[CONTROL_TYPE_COUNT] = {
    "text", "password", "checkbox", "radio", "submit", "reset", "file",
    "hidden", "image", "button", "textarea", "select", "option", "optgroup",
};

// Reading the bytes as unsigned keeps values above 0x7f at two hex digits instead of
// sign-extending them. Example: the three bytes a, quote, b come out as a\x22b between the added
// quotes.
std::string escaped(const char *text, int32_t length)
{
    std::string out;
    for (int32_t i = 0; i < length; i++) {
        auto c = (unsigned char)text[i];
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return "\"" + out + "\"";
}
// A null handle gives the bare word none and an empty string gives a pair of quotes, so the dump
// tells them apart.
std::string text_of(HandleString s)
{
    if (!s)
        return "none";
    std::string out = escaped((const char *)Heap_Lock(s), HStr_Length(s));
    Heap_Unlock(s);
    return out;
}
std::string atom_text(Atom a) { return a ? escaped(Atom_Text(a), Atom_Length(a)) : "none"; }
std::string hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%x", v);
    return b;
}

// A group's options follow it two columns deeper. Levels 0 to 2 are printed and deeper ones
// dropped, so bad nesting cannot recurse without end.
void dump_options(PageView *view, void *parent, const std::string &indent, std::string *out, int depth)
{
    for (void *n = FormTree_First(view, parent); n && depth < 3; n = FormTree_Next(view, n)) {
        auto *c = (FormControlRecord *)n;
        if (c->common.kind == CONTROL_OPTION_GROUP) {
            *out += indent + "optgroup " + text_of(c->tail.option.label) + "\n";
            dump_options(view, n, indent + "  ", out, depth + 1);
        } else {
            *out += indent + "option " + std::to_string(FormControl_OptionIndex(view, c)) + " " +
                    text_of(c->tail.option.text) + "\n";
        }
    }
}

void dump_control(PageView *view, FormControlRecord *c, const std::string &indent, const WidgetClassName &widget,
                  std::string *out)
{
    int32_t type = c->common.kind;
    // A kind outside the table prints as ? instead of reading past its end.
    std::string type_name = type >= 0 && type < CONTROL_TYPE_COUNT ? kTypeNames[type] : "?";
    // A given callback is also called for a null widget and has to name it itself.
    std::string w = widget ? widget(c->common.widget) : c->common.widget ? "widget" : "none";
    *out += indent + type_name + " name " + text_of(c->name) + " value " + text_of(c->common.value) + " flags " +
            hex(c->common.flags) + " widget " + w + "\n";
    if (type == CONTROL_SELECT)
        dump_options(view, c, indent + "  ", out, 0);
}

}  // namespace

std::string FormDump(PageView *view, const WidgetClassName &widget_class)
{
    std::string out;
    void *root = FormTree_Root(view);
    for (void *n = FormTree_First(view, root); n; n = FormTree_Next(view, n)) {
        // Forms and loose controls share the top level but have different record types, so the
        // node is tested before either cast.
        if (!FormTree_IsForm(n)) {
            dump_control(view, (FormControlRecord *)n, "", widget_class, &out);
            continue;
        }
        auto *f = (FormRecord *)n;
        out += std::string("form ") + (f->method == FORM_METHOD_POST ? "POST" : "GET") + " enctype " +
               std::to_string(f->enctype) + " charset " + Charset_Name(f->charset) + " action " +
               atom_text(f->action) + " target " + atom_text(f->target) + "\n";
        for (void *c = FormTree_First(view, n); c; c = FormTree_Next(view, c))
            dump_control(view, (FormControlRecord *)c, "  ", widget_class, &out);
    }
    return out;
}

namespace {

// The text content of an option (its text children), as the handler reads it at its close.
std::string option_text(DocumentViewer *v, void *element)
{
    DocumentTree *tree = v->run.tree;
    std::string text;
    // Text nodes hold an offset and a length into the document's shared text, which stays locked
    // until all pieces are copied.
    const char *base = Document_LockText(tree);
    // Only direct text children count; text inside a nested element is left out.
    for (void *n = Node_FirstChild(tree, element); n; n = Node_Next(tree, n))
        if (Node_Type(n) == NODE_TEXT) {
            auto *t = (TextNode *)n;
            text.append(base + t->offset, (size_t)t->length);
        }
    Document_UnlockText(tree);
    return text;
}

// The prepared record is freed whether or not the creation worked, and only a record that was made
// is linked to the element.
bool make_form(DocumentViewer *v, void *element)
{
    FormRecord prepared;
    if (!Viewer_ReadFormAttributes(v, element, &prepared))
        return false;
    FormRecord *f = Form_Create(v->page_view, &prepared);
    Form_FreePrepared(&prepared);
    if (f)
        Viewer_SetElementRecord(element, f);
    return f != nullptr;
}

// Works for both OPTION and OPTGROUP: finds the select around the element, fills init, picks the
// parent and the insertion point, then creates, links and inserts the record.
bool make_option(DocumentViewer *v, void *element, int32_t id)
{
    void *group = nullptr;
    void *select = Viewer_FindSelectOf(v, element, &group);
    FormControlRecord *select_control = select ? Viewer_ControlOfElement(select) : nullptr;
    // Only an option takes a group as its parent; an OPTGROUP inside another one goes straight
    // under the select.
    FormControlRecord *group_control = group && id == HTML_EL_OPTION ? Viewer_ControlOfElement(group) : nullptr;
    if (!select_control)
        return true;   // an option outside a select makes nothing
    FormControlInit init;
    // Declared out here because init keeps pointers into it until the record is made.
    std::string text;
    if (id == HTML_EL_OPTION) {
        Viewer_ReadOptionAttributes(v, element, &init);
        text = option_text(v, element);
        init.option_text = text.data();
        init.option_text_length = (int32_t)text.size();
        // Without a value attribute the text doubles as the value: an option reading Red gets the
        // value Red.
        if (!init.value) {
            init.value = text.data();
            init.value_length = (int32_t)text.size();
        }
    } else {
        FormControl_InitRecord(&init, element, v->run.tree->charset);
        init.type = CONTROL_OPTION_GROUP;
        const char *label;
        int32_t n;
        if (Viewer_AttributeText(v, element, HTML_AT_LABEL, &label, &n)) {
            init.label = label;
            init.label_length = n;
            // A non-empty label counts as one more text lock held through init, which is handed to
            // Viewer_DoneWithInit at the end.
            init.text_locks += n > 0;
        }
    }
    init.parent_control = select_control;
    init.option_group = group_control;
    FormControlRecord *under = group_control ? group_control : select_control;
    // The insertion point is looked up below the chosen parent, so element and record passed here
    // must name the same one.
    init.insert_before = Viewer_OptionInsertPoint(v, element, group_control ? group : select, under, nullptr);
    FormControlRecord *c = id == HTML_EL_OPTION ? FormControl_NewOption(v->page_view, &init)
                                                : FormControl_NewOptGroup(v->page_view, &init);
    if (c) {
        Viewer_SetElementRecord(element, c);
        FormControl_Insert(v->page_view, c, &init, 1);
    }
    // Runs after a failed creation too, because init was filled either way.
    Viewer_DoneWithInit(v, &init);
    return c != nullptr;
}

}  // namespace

// Options are handled apart because they belong to a select instead of a form. The other controls
// differ only in their attribute reader and share the rest of the path. An element that is no
// control makes nothing and counts as success.
bool FormDump_MakeControl(DocumentViewer *v, void *element)
{
    int32_t id = Viewer_ElementId(element);
    if (id == HTML_EL_OPTION || id == HTML_EL_OPTGROUP)
        return make_option(v, element, id);
    FormControlInit init;
    switch (id) {
    case HTML_EL_INPUT: Viewer_ReadInputAttributes(v, element, &init); break;
    case HTML_EL_BUTTON: Viewer_ReadButtonAttributes(v, element, &init); break;
    case HTML_EL_SELECT: Viewer_ReadSelectAttributes(v, element, &init); break;
    case HTML_EL_TEXTAREA: Viewer_ReadTextAreaAttributes(v, element, &init); break;
    default: return true;
    }
    void *reference = nullptr;
    // The lookup gives two results: the form, and through reference the record that the new
    // control goes in front of.
    init.form = Viewer_FindFormOf(v, element, nullptr, &reference);
    init.insert_before = reference;
    FormControlRecord *c = FormControl_Create(v->page_view, &init);
    if (c) {
        Viewer_SetElementRecord(element, c);
        FormControl_Insert(v->page_view, c, &init, 1);
    }
    Viewer_DoneWithInit(v, &init);
    return c != nullptr;
}

// Goes on after a failure, so the remaining records are still made, and returns false if one step
// failed.
bool FormDump_MakeRecords(DocumentViewer *v, void *skip)
{
    DocumentTree *tree = v->run.tree;
    NodeWalkCursor cursor;
    if (!NodeHeap_StartCursor(&tree->heap, nullptr, &cursor))
        return false;
    void *root = cursor.node, *n;
    int entering;
    bool ok = true;
    while ((NodeHeap_WalkNext(&cursor, &tree->heap, &n, &entering), n)) {
        // The walk reports nodes on entering and on leaving; leaving the root means that the whole
        // tree has been seen.
        if (n == root && !entering)
            break;
        // Making records only on entering gives each element one record. A skipped element's
        // descendants are still visited.
        if (!entering || n == skip || Node_Type(n) != NODE_ELEMENT)
            continue;
        // The call stands in front of ok in the condition so that it runs even when ok is already
        // false.
        ok = (Viewer_ElementId(n) == HTML_EL_FORM ? make_form(v, n) : FormDump_MakeControl(v, n)) && ok;
    }
    return ok;
}
