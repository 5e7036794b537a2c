// object_elements.cpp: the argument lists of plug-in elements (OBJECT,
// EMBED, APPLET), as a plug-in instance gets them: each attribute's name
// and value, then a "PARAM" entry with a null value and the name and value
// of every named PARAM child (the argn/argv convention of plug-ins).
//
// A list is filled in two passes over the same steps: a counting pass with
// no text block (only size and count grow), PluginArgs_Alloc, then the
// filling pass. What a page puts in is bounded: arguments past
// PLUGIN_ARGS_MAX_COUNT or past PLUGIN_ARGS_MAX_TEXT bytes of text are left
// out, the same ones in both passes.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/base/strings.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/viewer/viewer.h"

namespace {

// Character-reference decoding context of attribute values that are text.
constexpr int32_t VALUE_DECODE_CONTEXT = 5;
constexpr char PARAM_SEPARATOR[] = "PARAM";

// Appends one argument (value null: no value, as the separator has) or,
// counting, only grows size and count. Past the bounds nothing is added.
void add(PluginArgs *a, const char *name, int32_t name_length, const char *value, int32_t value_length)
{
    int64_t need = (int64_t)name_length + 1 + (value ? (int64_t)value_length + 1 : 0);
    if (a->count >= PLUGIN_ARGS_MAX_COUNT || (int64_t)a->size + need > PLUGIN_ARGS_MAX_TEXT)
        return;
    // Filling, nothing goes past what was counted: a value that could not
    // be decoded this time (no memory) may be longer than when counted.
    if (a->text && (a->count >= a->slot_room || (int64_t)a->size + need > (int64_t)a->text_room))
        return;
    if (a->text) {
        char *at = a->text + a->size;
        memcpy(at, name, (size_t)name_length);
        at[name_length] = 0;
        a->names[a->count] = at;
        a->values[a->count] = nullptr;
        if (value) {
            char *v = at + name_length + 1;
            memcpy(v, value, (size_t)value_length);
            v[value_length] = 0;
            a->values[a->count] = v;
        }
    }
    a->size += (uint32_t)need;
    a->count++;
}

// Adds name and the value text decoded from character references in the
// document's charset (as it stands when it cannot be decoded, or when the
// decoding finds no memory: the list itself is allocated beforehand). 1.
int add_decoded(DocumentViewer *v, PluginArgs *a, const char *name, int32_t name_length, const char *value,
                int32_t value_length)
{
    CharsetId charset = v->run.tree->charset;
    char *decoded = value_length > 0 ? (char *)Attr_DecodeValue(value, value_length, nullptr, charset, charset,
                                                                VALUE_DECODE_CONTEXT, ATTR_DECODE_BLOCK)
                                     : nullptr;
    if (decoded)
        add(a, name, name_length, decoded, Str_Length(decoded));
    else
        add(a, name, name_length, value_length > 0 ? value : "", value_length > 0 ? value_length : 0);
    if (decoded)
        Heap_Free(decoded);
    return 1;
}

// A PARAM child's "name" and "value": decoded, appended, params set.
int add_param(DocumentViewer *v, PluginArgs *a, void *param)
{
    const char *name, *value;
    int32_t name_length, value_length;
    if (!Viewer_AttributeText(v, param, HTML_AT_NAME, &name, &name_length))
        return 1;   // a PARAM without a name adds nothing
    CharsetId charset = v->run.tree->charset;
    char *decoded_name = name_length > 0 ? (char *)Attr_DecodeValue(name, name_length, nullptr, charset, charset,
                                                                    VALUE_DECODE_CONTEXT, ATTR_DECODE_BLOCK)
                                         : nullptr;
    const char *n = decoded_name ? decoded_name : (name_length > 0 ? name : "");
    int32_t n_length = decoded_name ? Str_Length(decoded_name) : (name_length > 0 ? name_length : 0);
    int ok = 1;
    if (Viewer_AttributeText(v, param, HTML_AT_VALUE, &value, &value_length)) {
        ok = add_decoded(v, a, n, n_length, value, value_length);
        Viewer_DoneWithText(v, value_length);
    } else {
        add(a, n, n_length, "", 0);
    }
    if (decoded_name)
        Heap_Free(decoded_name);
    Viewer_DoneWithText(v, name_length);
    a->params = 1;
    return ok;
}

// The next node of the element's subtree in document order, not entering
// nested OBJECT and APPLET elements; null past its end.
void *next_in_subtree(DocumentTree *tree, void *root, void *node)
{
    int32_t id = Viewer_ElementId(node);
    void *child = node == root || (id != HTML_EL_OBJECT && id != HTML_EL_APPLET) ? Node_FirstChild(tree, node)
                                                                                 : nullptr;
    if (child)
        return child;
    for (void *n = node; n && n != root; n = Node_Parent(tree, n))
        if (void *next = Node_Next(tree, n))
            return next;
    return nullptr;
}

bool name_is(const char *name, const char *word)
{
    return Str_EqualNoCase(name, Str_Length(name), word, Str_Length(word));
}

// The src, type and class id fields from the filled arguments.
void point_fields(PluginArgs *a)
{
    for (uint32_t i = 0; i < a->count; i++) {
        if (!a->values[i])
            break;   // the separator: the PARAMs that follow name no fields
        PluginArgText text = {a->values[i], Str_Length(a->values[i])};
        if (name_is(a->names[i], "src") && !a->src.text)
            a->src = text;
        else if (name_is(a->names[i], "type") && !a->type.text)
            a->type = text;
        else if (name_is(a->names[i], "classid") && !a->class_id.text)
            a->class_id = text;
    }
}

}  // namespace

int PluginArgs_Alloc(PluginArgs *args)
{
    args->text = (char *)Heap_Alloc(args->size > 0 ? args->size : 1);
    args->names = (char **)Heap_Alloc((int64_t)(args->count > 0 ? args->count : 1) * (int64_t)sizeof(char *));
    args->values = (char **)Heap_Alloc((int64_t)(args->count > 0 ? args->count : 1) * (int64_t)sizeof(char *));
    if (!args->text || !args->names || !args->values) {
        PluginArgs_Free(args);
        return 0;
    }
    args->text_room = args->size;
    args->slot_room = args->count;
    args->size = args->count = 0;
    return 1;
}

void PluginArgs_Free(PluginArgs *args)
{
    if (args->text)
        Heap_Free(args->text);
    if (args->names)
        Heap_Free(args->names);
    if (args->values)
        Heap_Free(args->values);
    args->src = args->type = args->class_id = PluginArgText{};
    args->hidden = args->size = args->count = args->params = args->text_room = args->slot_room = 0;
    args->text = nullptr;
    args->names = args->values = nullptr;
}

int PluginArgs_AddAttributes(PluginArgs *args, DocumentViewer *viewer, void *element)
{
    DocumentTree *tree = viewer->run.tree;
    AttrIterator it;
    if (!Attr_IterBegin(&it, tree, ((ElementNode *)element)->attributes))
        return 1;
    const AttributeRecord *r;
    const char *value;
    int32_t length;
    int ok = 1;
    while (ok && Attr_IterNext(&it, &r, &value, &length)) {
        NameText name;
        if (!r->name.name || !QName_Text(&r->name, 0, &name))
            continue;
        ok = add_decoded(viewer, args, name.text, name.length, value, value ? length : 0);
        QName_EndText(&r->name, 0);
    }
    Attr_IterEnd(&it);
    return ok;
}

int PluginArgs_AddParams(PluginArgs *args, DocumentViewer *viewer, void *element)
{
    add(args, PARAM_SEPARATOR, (int32_t)sizeof PARAM_SEPARATOR - 1, nullptr, 0);
    if (Node_Type(element) != NODE_ELEMENT)
        return 1;
    DocumentTree *tree = viewer->run.tree;
    for (void *n = next_in_subtree(tree, element, element); n; n = next_in_subtree(tree, element, n))
        if (Viewer_ElementId(n) == HTML_EL_PARAM && !add_param(viewer, args, n))
            return 0;
    return 1;
}

int Viewer_PluginHidden(DocumentViewer *viewer, void *element)
{
    const char *text;
    int32_t length;
    if (!Viewer_AttributeText(viewer, element, HTML_AT_HIDDEN, &text, &length))
        return 0;
    int hidden = length == 0 || Str_EqualNoCase(text, length, "true", 4);
    Viewer_DoneWithText(viewer, length);
    return hidden;
}

int Viewer_FillPluginArgs(DocumentViewer *viewer, void *element, PluginArgs *args)
{
    int32_t id = Viewer_ElementId(element);
    bool with_params = id == HTML_EL_OBJECT || id == HTML_EL_APPLET;
    PluginArgs_Free(args);
    // Counting pass.
    if (!PluginArgs_AddAttributes(args, viewer, element) ||
        (with_params && !PluginArgs_AddParams(args, viewer, element)))
        return 0;
    bool named_params = args->params != 0;
    if (!PluginArgs_Alloc(args))
        return 0;
    args->params = 0;
    // Filling pass.
    if (!PluginArgs_AddAttributes(args, viewer, element)) {
        PluginArgs_Free(args);
        return 0;
    }
    if (id == HTML_EL_OBJECT)
        for (uint32_t i = 0; i < args->count; i++)
            if (name_is(args->names[i], "data"))
                memcpy(args->names[i], "src", 4);   // "data" has room for "src" and its NUL
    if (with_params && named_params && !PluginArgs_AddParams(args, viewer, element)) {
        PluginArgs_Free(args);
        return 0;
    }
    point_fields(args);
    if (id == HTML_EL_APPLET)
        args->type = PluginArgText{PLUGIN_JAVA_TYPE, (int32_t)sizeof PLUGIN_JAVA_TYPE - 1};
    args->hidden = (uint32_t)Viewer_PluginHidden(viewer, element);
    return 1;
}
