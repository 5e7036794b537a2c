// dom_reflect.cpp: reflected attributes and the live state of form
// controls.
//
// An element's attributes live in the document tree; once a script took
// the element's attributes collection (attribute-node mode) its Attr
// nodes must stay consistent with the tree, so every write goes to the
// tree first and then, in that mode (or when the tree refuses because the
// document has neither layout observer nor builder), to the Attr node too.
// Reads come from the Attr node in that mode, else from the tree.
//
// Attributes are found by their name text without regard to ASCII case,
// whether the property names a vocabulary attribute (by its row) or an
// attribute by name ("cellPadding" is the cellpadding attribute): a
// property written by script reaches layout, serialisation and saving.
#include <cstring>

#include "engine/base/text_scan.h"
#include "engine/core/document_frame.h"
#include "engine/core/viewport.h"
#include "engine/core/engine_context.h"
#include "engine/core/page_view.h"
#include "engine/layout/element_geometry.h"
#include "engine/markup/attr_decode.h"
#include "engine/markup/attr_values.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/node_edits.h"
#include "engine/markup/page_document.h"
#include "engine/markup/scanner.h"
#include "engine/markup/tree_edits.h"
#include "engine/net/url.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "engine/viewer/form_controls.h"

#include "engine/bindings/bindings.h"

namespace {

// Bytes of "#rrggbb".
constexpr int32_t COLOR_TEXT_BYTES = 7;
// The colour getter's answer both for an absent attribute and for text that is no colour.
constexpr uint32_t COLOR_BLACK = 0;
constexpr uint32_t COLOR_RGB_MAX = 0xffffff;   // above: no colour (Color_Parse's COLOR_NONE)
// With the leading '#' these fill COLOR_TEXT_BYTES exactly, leaving no room for a NUL: the text
// travels with its length.
constexpr int32_t COLOR_HEX_DIGITS = 6;
// Options of a select walked at most (a hostile page may hold many).
constexpr int32_t SELECT_OPTIONS_MAX = 1 << 20;

// The context is reached through the handle's block pointer, read afresh at every call, so no raw
// context pointer is kept across calls that may allocate.
ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// Sets the flag and nothing more: the caller must still return without an answer (0, null or
// BIND_PENDING), so that the property access can be run again.
void pause(ScriptContextHandle ctx) { ((ScriptContext *)ctx->block)->flags |= SCRIPT_CTX_PAUSE; }

// The element of an object: BIND_DONE, BIND_NOT_APPLICABLE (no live
// element) or BIND_PENDING (the builder still holds it; the script waits).
int32_t element_of(ScriptContextHandle ctx, int32_t obj, PageDocument **pd, void **node)
{
    *pd = nullptr;
    *node = nullptr;
    // Text and document nodes end here too. The outputs may be filled even then, so callers must
    // test the status before using them.
    if (!DomBind_ObjectNode(engine_of(ctx), obj, pd, node) || !*node || !Node_IsElement(*node))
        return BIND_NOT_APPLICABLE;
    // The pause is set here, once, so callers just pass the status on and need not tell a pending
    // element from other failures.
    if (PageDoc_NodePending(*pd, *node)) {
        pause(ctx);
        return BIND_PENDING;
    }
    return BIND_DONE;
}

// The name text of a vocabulary attribute (the row's, lower case).
NameText attr_name(int32_t attr)
{
    // An unknown attribute keeps length 0, which the callers test for in place of a null name.
    NameText t = {"", 0};
    const KeywordRow *row = Html_AttributeRow(attr);
    if (row)
        Html_AttributeNameText(row, &t);
    return t;
}

// The value of the tree's attribute named name (ASCII case ignored) as a
// new string: BIND_DONE, BIND_ABSENT or BIND_NO_MEMORY.
int32_t tree_text(PageDocument *pd, void *element, const char *name, int32_t length, ScriptString *out)
{
    *out = nullptr;
    DocumentTree *tree = &pd->tree;
    AttributeBlock *block = nullptr;
    // The index counts within the block handed back with it, not within the whole attribute list,
    // so the two must be used together.
    int32_t i = Attr_FindNoCase(tree, ((ElementNode *)element)->attributes, name, length, &block);
    if (i < 0 || !block)
        return BIND_ABSENT;
    const AttributeRecord *r = &block->records[i];
    // An attribute written without a value is present, not absent: it reads as the empty text with
    // BIND_DONE. DomBind_ReflectBool depends on that difference.
    if (r->value_offset < 0 || r->value_length <= 0) {
        *out = Script_NewString("", 0);
        return *out ? BIND_DONE : BIND_NO_MEMORY;
    }
    // Records hold offsets into the document's text, so the base pointer is good only up to the
    // unlock; the string is made before that.
    const char *base = Document_LockText(tree);
    *out = DomBind_AttrValueString(tree, base + r->value_offset, r->value_length);
    Document_UnlockText(tree);
    return *out ? BIND_DONE : BIND_NO_MEMORY;
}

// The attribute's text by name, through the Attr node in attribute-node
// mode: BIND_DONE (*out new), BIND_ABSENT, BIND_NO_MEMORY, BIND_PENDING,
// BIND_NOT_APPLICABLE.
int32_t text_by_name(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptString *out)
{
    *out = nullptr;
    PageDocument *pd = nullptr;
    void *element = nullptr;
    int32_t status = element_of(ctx, obj, &pd, &element);
    if (status != BIND_DONE)
        return status;
    // A non-zero object means attribute-node mode: from here on the answer comes from the Attr
    // nodes, and the tree is not asked even when no Attr node of that name is found.
    if (int32_t map = DomBind_AttributesObject(ctx, obj)) {
        // The refresh must come before the lookup, which would otherwise work on Attr nodes that
        // may lag behind the tree.
        if (DomAttrMap_Refresh(ctx, map) != 0)
            return BIND_NO_MEMORY;
        int32_t attr = DomAttrMap_AttributeNode(ctx, obj, name, length);
        if (!attr)
            return BIND_ABSENT;
        ScriptValue v = Script_Undefined();
        if (!DomBind_AttrNodeValue(ctx, attr, &v, 1, 0))
            return BIND_NO_MEMORY;
        // The value read is ours to release. A string hands its reference on to *out; anything
        // else is released here, since no caller would see it.
        if (!Script_IsString(v) || !v.string) {
            Script_ReleaseValue(&v);
            return BIND_NO_MEMORY;
        }
        *out = v.string;
        return BIND_DONE;
    }
    return tree_text(pd, element, name, length, out);
}

// The shared empty string as a value (with a reference for the value).
void empty_result(ScriptContextHandle ctx, int32_t obj, ScriptValue *value)
{
    DocumentBinding *db = DomBind_HostWords(engine_of(ctx), obj).db;
    if (db && db->empty_string) {
        // The shared string stays with the binding, so the value needs its own reference for
        // whoever releases the result later.
        Script_ReleaseString(db->empty_string, 1);
        *value = Script_StringValue(db->empty_string);
        return;
    }
    if (!DomBind_StringResult(ctx, value, "", 0))
        *value = Script_Undefined();
}

// A failed read's answer: the pause or exception already stands; out of
// memory is recorded here.
int failed(ScriptContextHandle ctx, int32_t status)
{
    // BIND_NOT_APPLICABLE passes through without anything being recorded here. The return is 0 in
    // each case, so that a getter can end with this call.
    if (status == BIND_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    return 0;
}

// ToString of the value as a new string, or null (out of memory recorded).
ScriptString string_of(ScriptContextHandle ctx, const ScriptValue *value)
{
    // The reference in s goes to the caller, who must release it with -1.
    ScriptValue s = Script_Undefined();
    if (!Script_ToStringValue(ctx, value, &s))
        return nullptr;
    return s.string;
}

// The tree's answer of a write, passed on; anything but done and refused
// puts the context out of memory.
int32_t tree_answer(ScriptContextHandle ctx, int32_t status)
{
    // Pending has to pass untouched: recording out of memory for it would turn a wait into an
    // error.
    if (status == BIND_DONE || status == BIND_REFUSED || status == BIND_PENDING)
        return status;
    Script_SetOutOfMemory(ctx);
    return status;
}

// Length of bytes up to the first NUL: values handed to the document end there.
int32_t until_nul(const char *bytes, int32_t length)
{
    // "ab", a NUL and "cd" with length 5 give 2. Without a NUL, or with length 0, the length comes
    // back unchanged.
    const void *nul = std::memchr(bytes, 0, (size_t)length);
    return nul ? (int32_t)((const char *)nul - bytes) : length;
}

// Writes the attribute named name with the string's text to the tree,
// then, when the tree refuses (no layout observer and no builder) or in
// attribute-node mode, to the element's Attr node of that name.
int write_named(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptString text)
{
    int32_t status = DomBind_SetAttrByName(ctx, obj, name, length, text);
    // Leaves before the Attr node is touched, so that the tree still goes first when the waiting
    // script runs the write again.
    if (status == BIND_PENDING)
        return 0;
    // After a refusal the Attr node is the one place left for the text, so it is written whether
    // or not the collection exists. After a successful write it is needed only when the script
    // already holds the collection.
    if (status == BIND_REFUSED || (status == BIND_DONE && DomBind_HasAttributesObject(ctx, obj))) {
        // This value borrows the caller's reference; it is not released here, and the caller still
        // releases the text itself.
        ScriptValue v = Script_StringValue(text);
        if (!DomBind_AttrByName(ctx, obj, name, length, &v, 0, 0))
            return 0;
    }
    // A refusal counts as success because the Attr node took the text. Other answers give 0, with
    // out of memory already recorded by tree_answer where it applies.
    return status == BIND_DONE || status == BIND_REFUSED;
}

// The conversion comes first, so a value that can't be turned into a string leaves the attribute
// as it was. The string is released whether or not the write succeeds.
int write_named_value(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, const ScriptValue *value)
{
    ScriptString s = string_of(ctx, value);
    if (!s)
        return 0;
    int done = write_named(ctx, obj, name, length, s);
    Script_ReleaseString(s, -1);
    return done;
}

// The element of obj and the origin its script acts with.
struct ElementAct {
    // The origin is filled in only when element_act answers BIND_DONE; after any other answer none
    // of the members should be used.
    PageDocument *pd = nullptr;
    void *element = nullptr;
    OriginRecord origin;
};

// Fills act for obj: BIND_DONE, or element_of's answer.
int32_t element_act(ScriptContextHandle ctx, int32_t obj, ElementAct *act)
{
    int32_t status = element_of(ctx, obj, &act->pd, &act->element);
    if (status == BIND_DONE)
        ScriptAdapter_ScriptOrigin(ctx, obj, &act->origin);
    return status;
}

// Stores the attribute of that name, without a namespace, with the text
// up to its first NUL: a binding answer (the context holds why not).
int32_t store_by_name(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t name_length, const char *bytes,
                      int32_t length)
{
    ElementAct act;
    // The element's own failures return directly, not through tree_answer, which would record "not
    // applicable" as out of memory.
    int32_t status = element_act(ctx, obj, &act);
    if (status != BIND_DONE)
        return status;
    return tree_answer(ctx, DomBind_StoreAttribute(act.pd, act.element, nullptr, 0, nullptr, 0, name, name_length,
                                                   bytes, until_nul(bytes, length), &act.origin));
}

// A getter's start for an attribute read as text: 1 with *s (null when
// the attribute is absent; the caller releases it), or 0 after a failure.
int attr_text_or_absent(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptString *s)
{
    *s = nullptr;
    // Absent counts as success with a null string, so each getter can choose its own default: 0
    // for integers, black for colours.
    int32_t status = DomBind_AttrText(ctx, obj, attr, s);
    if (status != BIND_DONE && status != BIND_ABSENT)
        return failed(ctx, status);
    return 1;
}

// The node of obj ready to read: null when there is none, or when the
// document still builds it (the context then waits).
void *ready_node(ScriptContextHandle ctx, int32_t obj, PageDocument **pd)
{
    void *node = nullptr;
    // Unlike element_of this accepts a node of any type. A null return covers both "no node" and
    // "wait", and the caller answers 0 to both.
    if (!DomBind_ObjectNode(engine_of(ctx), obj, pd, &node) || !node)
        return nullptr;
    if (PageDoc_NodePending(*pd, node)) {
        pause(ctx);
        return nullptr;
    }
    return node;
}

// Removes the attribute named name from the tree, and from the element's
// attributes collection when the tree refuses or in attribute-node mode.
int remove_named(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length)
{
    ElementAct act;
    int32_t status = element_act(ctx, obj, &act);
    if (status != BIND_DONE)
        return 0;
    // The tree goes first, as with writes; its answer decides whether the collection is looked at.
    status = tree_answer(ctx, Element_RemoveAttribute(act.pd, act.element, nullptr, 0, name, length, &act.origin));
    // Pending or failed removals leave the collection alone, so it does not lose an attribute that
    // the tree still has.
    int32_t map = status == BIND_REFUSED || status == BIND_DONE ? DomBind_AttributesObject(ctx, obj) : 0;
    int32_t removed = 0;
    // The collection hands back the removed Attr object. Script asked for no such result here, so
    // its reference is dropped at once.
    if (map && DomAttrMap_RemoveNamedItem(ctx, map, name, length, &removed) == 0 && removed)
        Script_RefObject(engine_of(ctx), removed, -1);
    return status == BIND_DONE || status == BIND_REFUSED;
}

// The value of a decimal integer's leading part of the string (0 without digits).
int32_t leading_int(ScriptString s)
{
    // A null string stands for an absent attribute, which thus reads 0, like text without leading
    // digits; "12px" reads 12.
    if (!s)
        return 0;
    return Num_ParseInt(Script_StringBytes(s), Script_StringLength(s), nullptr, nullptr, 10);
}

// The base a URL attribute resolves against.
Atom url_base(PageDocument *pd, int base_flag)
{
    // With a zero flag the second URL wins when the document has one; a non-zero flag goes
    // straight to the document's own URL. Either atom stays the document's: no reference is added
    // for the caller.
    if (!base_flag && pd->second_url)
        return pd->second_url;
    return pd->url;
}

const SchemeRegistry *schemes_of(ScriptContextHandle ctx)
{
    // Null when the engine has no binding or the binding no context; the resolvers are then called
    // without a registry.
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    return binding && binding->context ? &binding->context->schemes : nullptr;
}

// The page view and control record of a form element: BIND_DONE (control
// may be null), BIND_PENDING (the document is still built or laid out),
// BIND_NOT_APPLICABLE.
int32_t control_of(ScriptContextHandle ctx, int32_t obj, PageView **view, FormControlRecord **control,
                   void **element_out)
{
    *view = nullptr;
    *control = nullptr;
    PageDocument *pd = nullptr;
    void *element = nullptr;
    int32_t status = element_of(ctx, obj, &pd, &element);
    if (status != BIND_DONE)
        return status;
    // A second wait besides element_of's: the document may be done building the element while
    // layout is still pending, and the control is looked up only after both.
    if (PageDoc_NodePendingLayout(pd, element)) {
        pause(ctx);
        return BIND_PENDING;
    }
    // No frame means no view, and no view means no control. A caller that finds a control may
    // therefore use the view without testing it.
    DocumentFrame *frame = pd->holder ? pd->holder->frame : nullptr;
    *view = frame ? &frame->page_view : nullptr;
    *control = *view ? Viewer_ControlOfElement(element) : nullptr;
    if (element_out)
        *element_out = element;
    return BIND_DONE;
}

// Compares a property row with a name.
int row_is(const KeywordRow *row, const char *name)
{
    DomName n = {nullptr, 0};
    DomAccessor accessor = nullptr;
    // A null row, or one that is no DOM property, matches nothing, so callers fall into the branch
    // for their other property.
    if (!row || !DomBind_FindDomProperty(nullptr, nullptr, row->id, &accessor, &n) || !n.bytes)
        return 0;
    int32_t length = (int32_t)std::strlen(name);
    // The row's name comes with a length, not a promised NUL, so lengths are compared before
    // bytes. Case counts here, unlike in attribute lookups.
    return n.length == length && std::memcmp(n.bytes, name, (size_t)length) == 0;
}

// The text of a handle string as a result value.
int handle_result(ScriptContextHandle ctx, ScriptValue *value, HandleString text)
{
    // A missing handle reads as the empty string. The handle stays the caller's: the text is
    // copied while locked, and whoever owns it frees it.
    if (!text)
        return DomBind_StringResult(ctx, value, "", 0);
    int ok = DomBind_StringResult(ctx, value, (const char *)Heap_Lock(text), HStr_Length(text));
    Heap_Unlock(text);
    return ok;
}

}  // namespace

int32_t DomBind_AttrText(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptString *out)
{
    // A row without a name answers "absent" here, so getters give their default; the setters below
    // answer BIND_BAD_ARGUMENT for the same case.
    NameText name = attr_name(attr);
    if (name.length <= 0) {
        *out = nullptr;
        return BIND_ABSENT;
    }
    return text_by_name(ctx, obj, name.text, name.length, out);
}

// The getter and setter behind most string properties: value is the result when reading and the
// input when writing. upper matters to reads alone.
int DomBind_ReflectNamed(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptValue *value,
                         int get, int upper)
{
    if (!get)
        return write_named_value(ctx, obj, name, length, value);
    ScriptString s = nullptr;
    int32_t status = text_by_name(ctx, obj, name, length, &s);
    // Absent and empty both read as "" in script; the absent case takes the shared string instead
    // of making a new one.
    if (status == BIND_ABSENT) {
        empty_result(ctx, obj, value);
        return 1;
    }
    if (status != BIND_DONE)
        return failed(ctx, status);
    // Raises the first byte alone, and only an ASCII letter: "left" reads "Left", while "4x" stays
    // as it is.
    if (upper && Script_StringLength(s) > 0) {
        char *bytes = (char *)Script_StringBytes(s);
        if (bytes[0] >= 'a' && bytes[0] <= 'z')
            bytes[0] = (char)(bytes[0] - 'a' + 'A');
    }
    *value = Script_StringValue(s);
    return 1;
}

int DomBind_ReflectString(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get)
{
    NameText name = attr_name(attr);
    // Returns 0 with nothing recorded in the context: an attribute the vocabulary doesn't know has
    // no property to reflect.
    if (name.length <= 0)
        return 0;
    return DomBind_ReflectNamed(ctx, obj, name.text, name.length, value, get, 0);
}

int DomBind_ReflectUrl(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get, int base)
{
    // The text is stored as the script gave it. Resolving happens on each read, so a later change
    // of the document's base shows in the property.
    if (!get)
        return DomBind_ReflectString(ctx, obj, attr, value, 0);
    ScriptString s = nullptr;
    int32_t status = DomBind_AttrText(ctx, obj, attr, &s);
    // An absent attribute reads "", not the base URL that resolving an empty text could give.
    if (status == BIND_ABSENT) {
        empty_result(ctx, obj, value);
        return 1;
    }
    if (status != BIND_DONE)
        return failed(ctx, status);
    PageDocument *pd = nullptr;
    void *element = nullptr;
    // Fetched again for its document alone, which supplies the charset and base; without one the
    // result code is set to a failure and the answer becomes "".
    DomBind_ObjectNode(engine_of(ctx), obj, &pd, &element);
    Atom url = nullptr;
    CharsetId charset = pd ? pd->tree.charset : CHARSET_UTF8;
    // Resolving allocates: the text stays put while locked.
    Heap_Lock(s);
    int r = pd ? Url_ResolveText(url_base(pd, base), Script_StringBytes(s), Script_StringLength(s), charset, charset,
                                 schemes_of(ctx), &url, nullptr)
               : -8;
    Heap_Unlock(s);
    Script_ReleaseString(s, -1);
    // Out of memory is the one resolver failure the script hears of; an address that doesn't
    // resolve reads as "" below.
    if (r == BIND_NO_MEMORY)
        return failed(ctx, BIND_NO_MEMORY);
    if (r != 0 || !url) {
        // The resolver may hand back an atom along with an error, and its reference must be
        // dropped too.
        if (url)
            Atom_AddRef(url, -1);
        empty_result(ctx, obj, value);
        return 1;
    }
    // The atom's text is copied into a script string under the lock, then the reference got from
    // the resolver is given up.
    Heap_Lock(url);
    int ok = DomBind_StringResult(ctx, value, Atom_Text(url), Atom_Length(url));
    Heap_Unlock(url);
    Atom_AddRef(url, -1);
    return ok;
}

int DomBind_ReflectInt(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get)
{
    // Writes keep the full text: setting "12px" stores "12px", and only the read cuts it down to
    // 12.
    if (!get)
        return DomBind_ReflectString(ctx, obj, attr, value, 0);
    ScriptString s;
    if (!attr_text_or_absent(ctx, obj, attr, &s))
        return 0;
    *value = Script_Int(leading_int(s));
    if (s)
        Script_ReleaseString(s, -1);
    return 1;
}

// Like DomBind_ReflectInt but by name, and with another answer when there is no text to be had: -1
// as a successful result, where the other fails.
int DomBind_AttrIntByName(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptValue *value,
                          int get)
{
    if (!get)
        return write_named_value(ctx, obj, name, length, value);
    ScriptString s = nullptr;
    int32_t status = text_by_name(ctx, obj, name, length, &s);
    // Pending is split off from the other failures, because answering -1 would let the script go
    // on with a wrong number instead of waiting.
    if (status == BIND_PENDING)
        return 0;
    if (status == BIND_NO_MEMORY || status == BIND_NOT_APPLICABLE) {
        *value = Script_Int(-1);   // no text to be had
        return 1;
    }
    *value = Script_Int(leading_int(s));   // absent: the empty text, which reads 0
    if (s)
        Script_ReleaseString(s, -1);
    return 1;
}

// The property mirrors the attribute's presence, not its text: checked="" and checked="false" both
// read true.
int DomBind_ReflectBool(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get)
{
    NameText name = attr_name(attr);
    if (name.length <= 0)
        return 0;
    if (get) {
        ScriptString s = nullptr;
        int32_t status = text_by_name(ctx, obj, name.text, name.length, &s);
        if (status != BIND_DONE && status != BIND_ABSENT)
            return failed(ctx, status);
        *value = Script_Bool(status == BIND_DONE);
        if (s)
            Script_ReleaseString(s, -1);
        return 1;
    }
    // False takes the attribute away altogether, since an attribute with any text would still read
    // true.
    if (!Script_ToBoolean(value))
        return remove_named(ctx, obj, name.text, name.length);
    // True stores the empty text, replacing whatever value the attribute had. The string is ours
    // and is released after the write.
    ScriptString empty = Script_NewString("", 0);
    if (!empty)
        return failed(ctx, BIND_NO_MEMORY);
    int done = write_named(ctx, obj, name.text, name.length, empty);
    Script_ReleaseString(empty, -1);
    return done;
}

int DomBind_ReflectColor(ScriptContextHandle ctx, int32_t obj, int32_t attr, ScriptValue *value, int get)
{
    if (!get)
        return DomBind_ReflectString(ctx, obj, attr, value, 0);
    ScriptString s;
    if (!attr_text_or_absent(ctx, obj, attr, &s))
        return 0;
    uint32_t rgb = COLOR_BLACK;
    if (s) {
        rgb = Color_Parse(Script_StringBytes(s), Script_StringLength(s));
        Script_ReleaseString(s, -1);
        // Unparsable text comes back above the 24-bit range and turns black, so the digits below
        // have just six places to fill.
        if (rgb > COLOR_RGB_MAX)
            rgb = COLOR_BLACK;
    }
    static const char digits[] = "0123456789abcdef";
    char text[COLOR_TEXT_BYTES];
    text[0] = '#';
    // Takes the highest digit first. For 0xff8000 the shifts run 20, 16, 12, 8, 4, 0 and give
    // "#ff8000".
    for (int32_t i = 0; i < COLOR_HEX_DIGITS; i++)
        text[1 + i] = digits[(rgb >> (4 * (COLOR_HEX_DIGITS - 1 - i))) & 0xf];
    return DomBind_StringResult(ctx, value, text, COLOR_TEXT_BYTES);
}

// Reads in two stages: a length in the attribute wins, and only without one is the element's
// laid-out box asked, which may make the script wait.
int DomBind_ReflectLength(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, int height,
                          ScriptValue *value)
{
    ScriptString s = nullptr;
    int32_t status = text_by_name(ctx, obj, name, length, &s);
    if (status != BIND_DONE && status != BIND_ABSENT)
        return failed(ctx, status);
    if (s) {
        int32_t n = 0;
        int percent = 0;
        int parsed = HtmlLength_Parse(Script_StringBytes(s), Script_StringLength(s), 0, &n, &percent);
        Script_ReleaseString(s, -1);
        // "120" answers 120 without needing layout. A percentage answers 0, also without looking
        // at the box.
        if (parsed) {
            *value = Script_Int(percent ? 0 : n);
            return 1;
        }
    }
    // Absent or no length: what layout gave the element's box.
    void *layout_view = nullptr, *record = nullptr;
    status = DomBind_NodeLayoutView(ctx, obj, &layout_view, &record);
    if (status == BIND_PENDING)
        return 0;
    PageDocument *pd = nullptr;
    void *element = nullptr;
    DomBind_ObjectNode(engine_of(ctx), obj, &pd, &element);
    DocumentFrame *frame = pd && pd->holder ? pd->holder->frame : nullptr;
    LayoutView *view = frame ? &frame->viewport.layout : nullptr;
    // Stays all zero when there is no view or no layout record, so an element without a box reads
    // 0.
    int32_t rect[4] = {0, 0, 0, 0};
    if (view && record && !Layout_ElementRect(view, (RecordNode *)record, rect, nullptr, nullptr, nullptr, 1)) {
        pause(ctx);   // a box not laid out yet
        return 0;
    }
    // The third entry is the width and the fourth the height; a negative size is reported as 0.
    int32_t n = height ? rect[3] : rect[2];
    *value = Script_Int(n < 0 ? 0 : n);
    return 1;
}

int DomBind_AncestorOfType(ScriptContextHandle ctx, int32_t obj, int32_t element_type, ScriptValue *value)
{
    PageDocument *pd = nullptr;
    void *node = ready_node(ctx, obj, &pd);
    if (!node)
        return 0;
    NodeHeap *heap = &pd->tree.heap;
    // The walk starts at the parent, so a node of the wanted type does not find itself; the
    // nearest matching ancestor wins.
    for (void *up = NodeHeap_Header(heap, node)->parent; up; up = NodeHeap_Header(heap, up)->parent) {
        // Element types are numbers of the HTML vocabulary, so elements of other vocabularies are
        // stepped over, not taken as the end of the walk.
        if (!Node_IsElement(up) || QName_Index(&((ElementNode *)up)->name) != HTML_VOCABULARY)
            continue;
        const HtmlElementRow *row = Node_ElementEntry(up, nullptr);
        if (row && Html_RowId(&row->key) == element_type) {
            int32_t record = DomBind_HostWords(engine_of(ctx), obj).record;
            ScriptValue out = Script_Undefined();
            // *value is assigned only after the wrapping worked; on failure it keeps what it held.
            if (!DomBind_WrapDocumentNode(DomBind_Of(engine_of(ctx)), ctx, record, up, 0, -1, &out))
                return 0;
            *value = out;
            return 1;
        }
    }
    *value = Script_Null();
    // Finding no such ancestor is a normal answer, so the script gets null and the call succeeds.
    return 1;
}

int DomBind_FirstTextChild(ScriptContextHandle ctx, int32_t obj, ScriptValue *value)
{
    PageDocument *pd = nullptr;
    void *node = ready_node(ctx, obj, &pd);
    if (!node)
        return 0;
    void *child = NodeHeap_Header(&pd->tree.heap, node)->first_child;
    // Looks at the very first child alone: when an element or comment comes first the answer is
    // "", even if text follows it.
    if (!child || Node_Type(child) != NODE_TEXT) {
        empty_result(ctx, obj, value);
        return 1;
    }
    const TextNode *text = (const TextNode *)child;
    // Made with its length but no bytes and filled below, so the allocation is over before the
    // document's text is locked.
    ScriptString s = Script_NewString(nullptr, text->length);
    if (!s)
        return failed(ctx, BIND_NO_MEMORY);
    const char *base = Document_LockText(&pd->tree);
    // Copied as stored, without the decoding that attribute values get in DomBind_AttrValueString.
    std::memcpy((char *)Script_StringBytes(s), base + text->offset, (size_t)text->length);
    Document_UnlockText(&pd->tree);
    *value = Script_StringValue(s);
    return 1;
}

// Serves two properties of a select: selectedIndex, as a number, and otherwise its value, as text.
// Both work on the selected bits of the option records, not on attributes.
int DomBind_SelectIndexValue(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *value, int get)
{
    PageView *view = nullptr;
    FormControlRecord *select = nullptr;
    int32_t status = control_of(ctx, obj, &view, &select, nullptr);
    if (status != BIND_DONE)
        return 0;
    int index_row = row_is(row, "selectedIndex");
    if (get) {
        // An element without a select record answers like a select with nothing chosen: -1 or "".
        if (!select || select->common.kind != CONTROL_SELECT) {
            if (index_row)
                *value = Script_Int(-1);
            else
                empty_result(ctx, obj, value);
            return 1;
        }
        int32_t n = 0;
        // The first call starts from the select, later ones from the option before. The counter is
        // the option's index, so the third option has n == 2.
        for (FormControlRecord *o = FormControl_NextOption(view, select, nullptr, 0); o && n < SELECT_OPTIONS_MAX;
             o = FormControl_NextOption(view, nullptr, o, 1), n++) {
            // The first selected option decides; in a select with several chosen the later ones do
            // not show.
            if (!(o->common.flags & CONTROL_SELECTED))
                continue;
            if (index_row) {
                *value = Script_Int(n);
                return 1;
            }
            // An option without a value of its own stands for its text; the setter below compares
            // with the same choice.
            return handle_result(ctx, value, o->common.value ? o->common.value : o->tail.option.text);
        }
        if (index_row)
            *value = Script_Int(-1);
        else
            empty_result(ctx, obj, value);
        return 1;
    }
    // Convert before any change.
    int32_t wanted = -1;
    ScriptString text = nullptr;
    // An index that no option has, such as -1 or one past the end, matches nothing, and the loop
    // below then clears every option it walks.
    if (index_row)
        wanted = Script_ToInt32(value, ((ScriptContext *)ctx->block)->realm);
    else if (!(text = string_of(ctx, value)))
        return 0;
    // Without a select there is nothing to change, and the write still counts as done; the
    // converted text must be released on this way out too.
    if (!select || select->common.kind != CONTROL_SELECT) {
        if (text)
            Script_ReleaseString(text, -1);
        return 1;
    }
    int found = 0;
    int32_t n = 0;
    // One pass sets the match and clears the rest, so at most one of the walked options stays
    // selected, even if several were before.
    for (FormControlRecord *o = FormControl_NextOption(view, select, nullptr, 0); o && n < SELECT_OPTIONS_MAX;
         o = FormControl_NextOption(view, nullptr, o, 1), n++) {
        int match = 0;
        // Once an option matched, later ones with the same value are not compared: the first of
        // duplicates is chosen.
        if (!found) {
            if (index_row) {
                match = n == wanted;
            } else {
                HandleString v = o->common.value ? o->common.value : o->tail.option.text;
                int32_t length = v ? HStr_Length(v) : 0;
                // Lengths are compared first, so bytes are read only when they agree. An option
                // with neither value nor text has length 0 and matches the empty string.
                match = length == Script_StringLength(text) &&
                        (length == 0 || std::memcmp(Heap_Lock(v), Script_StringBytes(text), (size_t)length) == 0);
                if (v)
                    Heap_Unlock(v);
            }
        }
        if (match) {
            found = 1;
            o->common.flags |= CONTROL_SELECTED;
        } else {
            o->common.flags &= ~(uint32_t)CONTROL_SELECTED;
        }
        // Cleared options are pushed as well as the chosen one; otherwise a widget could go on
        // showing the old choice.
        FormControl_PushToNative(view, o);
    }
    if (text)
        Script_ReleaseString(text, -1);
    // Comes after the loop, when all the options' bits are final, since the select's own value
    // follows from them.
    FormControl_SyncValue(view, select);
    return 1;
}

int DomBind_OptionSelected(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *value, int get)
{
    PageView *view = nullptr;
    FormControlRecord *option = nullptr;
    int32_t status = control_of(ctx, obj, &view, &option, nullptr);
    if (status != BIND_DONE)
        return 0;
    // defaultSelected is the attribute itself. The live property falls back to the attribute too
    // while the element has no option record.
    if (row_is(row, "defaultSelected") || !option || option->common.kind != CONTROL_OPTION)
        return DomBind_ReflectBool(ctx, obj, HTML_AT_SELECTED, value, get);
    if (get) {
        // The widget's state when it has one (the user may have chosen),
        // else the record's bit.
        int selected = (option->common.flags & CONTROL_SELECTED) != 0;
        // Starts zeroed, so clearing it below is valid even when the widget was not asked.
        ControlMessage message{};
        // When the widget answers, its second word overrides the record's bit, which may lag
        // behind the user's choice.
        if (option->common.widget && FormControl_GetValue(view, option, &message))
            selected = message.words[1] != 0;
        FormControl_ClearValue(&message, 0);
        *value = Script_Bool(selected);
        return 1;
    }
    // Changes this option's bit alone; the select's other options are not touched here, unlike a
    // write of selectedIndex.
    if (Script_ToBoolean(value))
        option->common.flags |= CONTROL_SELECTED;
    else
        option->common.flags &= ~(uint32_t)CONTROL_SELECTED;
    FormControl_PushToNative(view, option);
    return 1;
}

int DomBind_InputChecked(ScriptContextHandle ctx, int32_t obj, const KeywordRow *row, ScriptValue *value, int get)
{
    PageView *view = nullptr;
    FormControlRecord *input = nullptr;
    int32_t status = control_of(ctx, obj, &view, &input, nullptr);
    if (status != BIND_DONE)
        return 0;
    // defaultChecked is the attribute; checked is too, as long as no control record exists to hold
    // a live state.
    if (row_is(row, "defaultChecked") || !input)
        return DomBind_ReflectBool(ctx, obj, HTML_AT_CHECKED, value, get);
    // Reads the record's bit without asking the widget, unlike DomBind_OptionSelected.
    if (get) {
        *value = Script_Bool((input->common.flags & CONTROL_CHECKED) != 0);
        return 1;
    }
    int on = Script_ToBoolean(value);
    // Checking a radio button is left wholly to FormControl_CheckRadio. Unchecking one takes the
    // plain way below and changes just its own bit.
    if (on && input->common.kind == CONTROL_RADIO) {
        FormControl_CheckRadio(view, input);
        return 1;
    }
    if (on)
        input->common.flags |= CONTROL_CHECKED;
    else
        input->common.flags &= ~(uint32_t)CONTROL_CHECKED;
    // Other kinds of input keep the bit in the record, but it isn't pushed for them.
    if (input->common.kind == CONTROL_CHECKBOX || input->common.kind == CONTROL_RADIO)
        FormControl_PushToNative(view, input);
    return 1;
}

// Splits between three stores: the attribute when there is no control record, the control's
// current text, and its default text. The property's row and the control's kind decide which.
int DomBind_ControlValue(ScriptContextHandle ctx, int32_t obj, int32_t iface, const KeywordRow *row,
                         ScriptValue *value, int get)
{
    PageView *view = nullptr;
    FormControlRecord *control = nullptr;
    int32_t status = control_of(ctx, obj, &view, &control, nullptr);
    if (status != BIND_DONE)
        return 0;
    int value_row = row_is(row, "value");
    if (!control) {
        // A textarea reflects the attribute named like the property.
        if (iface == IFACE_HTML_TEXTAREA_ELEMENT && !value_row)
            return DomBind_ReflectNamed(ctx, obj, "defaultValue", (int32_t)std::strlen("defaultValue"), value, get,
                                        0);
        // Here value and defaultValue are the same thing for an input: both read and write the
        // value attribute.
        return DomBind_ReflectString(ctx, obj, HTML_AT_VALUE, value, get);
    }
    int32_t kind = control->common.kind;
    int text_kind = kind == CONTROL_TEXT || kind == CONTROL_PASSWORD || kind == CONTROL_FILE ||
                    kind == CONTROL_TEXT_AREA;
    if (get) {
        HandleString text = nullptr;
        // Only the value property of a text-like control reads the current text. defaultValue, and
        // any property of the other kinds such as buttons, read the default.
        uint32_t flags = value_row && text_kind ? FORM_SCRIPT_CURRENT : FORM_SCRIPT_DEFAULT;
        int32_t r = FormControl_GetValueForScript(view, control, flags, &text);
        if (r == BIND_NO_MEMORY)
            return failed(ctx, BIND_NO_MEMORY);
        // A control that can't give a value reads as "" instead of failing the script.
        if (r != 0) {
            empty_result(ctx, obj, value);
            return 1;
        }
        // The handle got from the control is ours: its text is copied into the result and the
        // handle freed, also when the copy failed.
        int ok = handle_result(ctx, value, text);
        if (text)
            Heap_FreeHandleAndBlock(text);
        return ok;
    }
    // Controls without editable text keep their value in the attribute, so this write goes there
    // for value and defaultValue alike.
    if (!text_kind)
        return DomBind_ReflectString(ctx, obj, HTML_AT_VALUE, value, 0);
    ScriptString s = string_of(ctx, value);
    if (!s)
        return 0;
    int32_t length = until_nul(Script_StringBytes(s), Script_StringLength(s));
    // The property chooses which text is replaced; the push flag is set for both.
    uint32_t flags = (value_row ? FORM_STORE_CURRENT : FORM_STORE_DEFAULT) | FORM_STORE_PUSH;
    // The control is given a pointer into the string, so the string must not move until the call
    // returns.
    Heap_Lock(s);
    int32_t r = FormControl_SetValue(view, control, Script_StringBytes(s), length, flags);
    Heap_Unlock(s);
    Script_ReleaseString(s, -1);
    if (r == BIND_NO_MEMORY)
        return failed(ctx, BIND_NO_MEMORY);
    return 1;
}

// The reading half of a pair with DomBind_StoreAttribute: values lie in the tree as markup text,
// and references such as "&amp;" are turned back here. Null means out of memory.
ScriptString DomBind_AttrValueString(const DocumentTree *tree, const char *raw, int32_t length)
{
    if (length <= 0)
        return Script_NewString("", 0);
    // Without an ampersand there can be no reference to decode, so the common case is copied
    // directly.
    if (!Mem_FindByte(raw, '&', length))
        return Script_NewString(raw, length);
    // Decoded as the markup writer decodes values it writes out again.
    TextDecoder decoder;
    TextDecoder_InitHtml(&decoder);
    uint32_t options = decoder.options[0] | DECODE_ATTRIBUTE;
    // Decodes twice: this pass has no destination and just measures, the second fills a buffer of
    // that size. "a&amp;b" takes 7 bytes as stored and 3 decoded.
    int32_t size = Scanner_DecodeText(&decoder, nullptr, raw, length, tree->charset, tree->charset, options);
    if (size < 0)
        return Script_NewString(raw, length);   // undecodable: as stored
    // A decoded size of 0 still asks for one byte, so that null can mean nothing but a failed
    // allocation.
    char *decoded = (char *)Heap_Alloc(size > 0 ? size : 1);
    if (!decoded)
        return nullptr;
    int32_t n = Scanner_DecodeText(&decoder, decoded, raw, length, tree->charset, tree->charset, options);
    ScriptString s = Script_NewString(decoded, n);
    Heap_Free(decoded);
    return s;
}

// Turns script text into the markup form the tree keeps, by escaping ampersands. Without that a
// script's "&lt;" would read back as "<"; stored as "&amp;lt;" it reads back unchanged.
int32_t DomBind_StoreAttribute(PageDocument *pd, void *element, const char *uri, int32_t uri_length,
                               const char *prefix, int32_t prefix_length, const char *local, int32_t local_length,
                               const char *value, int32_t value_length, const OriginRecord *origin)
{
    int64_t amps = 0;
    for (int32_t i = 0; value && i < value_length; i++)
        amps += value[i] == '&';
    // Nothing to escape, so the caller's bytes go to the tree as they are. A null value takes this
    // way too, since the count skips it.
    if (amps == 0)
        return Element_SetAttribute(pd, element, uri, uri_length, prefix, prefix_length, local, local_length, value,
                                    value_length, origin);
    // Every '&' grows from one byte to five, so four are added for each: "a&b" needs 3 + 4 = 7.
    // Counted in 64 bits, because the sum can pass the tree's 32-bit lengths.
    int64_t size = value_length + 4 * amps;
    if (size > INT32_MAX)
        return ST_NO_MEMORY;
    char *escaped = (char *)Heap_Alloc(size);
    if (!escaped)
        return ST_NO_MEMORY;
    // The loop writes exactly size bytes and no NUL; the tree gets the length instead.
    char *w = escaped;
    for (int32_t i = 0; i < value_length; i++) {
        if (value[i] == '&') {
            std::memcpy(w, "&amp;", 5);
            w += 5;
        } else {
            *w++ = value[i];
        }
    }
    int32_t answer = Element_SetAttribute(pd, element, uri, uri_length, prefix, prefix_length, local, local_length,
                                          escaped, (int32_t)size, origin);
    Heap_Free(escaped);
    return answer;
}

// Writes to the tree alone. A refusal is returned to the caller and not carried over to an Attr
// node, as write_named does for script properties.
int32_t DomBind_SetAttrText(ScriptContextHandle ctx, int32_t obj, int32_t attr, const char *bytes, int32_t length)
{
    NameText name = attr_name(attr);
    if (name.length <= 0)
        return BIND_BAD_ARGUMENT;
    return store_by_name(ctx, obj, name.text, name.length, bytes, length);
}

int32_t DomBind_SetAttrValue(ScriptContextHandle ctx, int32_t obj, int32_t attr, const ScriptValue *value)
{
    ScriptString s = string_of(ctx, value);
    if (!s)
        return BIND_NO_MEMORY;
    // The bytes are passed on as a raw pointer and storing may allocate, so the string is held in
    // place until the write is over.
    Heap_Lock(s);
    int32_t status = DomBind_SetAttrText(ctx, obj, attr, Script_StringBytes(s), Script_StringLength(s));
    Heap_Unlock(s);
    Script_ReleaseString(s, -1);
    return status;
}

// Takes the attribute from the tree alone; remove_named also updates the element's attributes
// collection.
int32_t DomBind_RemoveAttr(ScriptContextHandle ctx, int32_t obj, int32_t attr)
{
    NameText name = attr_name(attr);
    if (name.length <= 0)
        return BIND_BAD_ARGUMENT;
    ElementAct act;
    int32_t status = element_act(ctx, obj, &act);
    if (status != BIND_DONE)
        return status;
    return tree_answer(ctx,
                       Element_RemoveAttribute(act.pd, act.element, nullptr, 0, name.text, name.length, &act.origin));
}

int32_t DomBind_SetAttrByName(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length,
                              ScriptString value)
{
    // An empty name is turned down before the element is looked up, so it can't make the script
    // wait.
    if (length <= 0)
        return BIND_BAD_ARGUMENT;
    Heap_Lock(value);   // storing the value allocates
    int32_t answer = store_by_name(ctx, obj, name, length, Script_StringBytes(value), Script_StringLength(value));
    Heap_Unlock(value);
    return answer;
}

// Stores an attribute with its namespace and prefix, either of which may be null; the local name
// must have text. Ampersands and NULs are treated as in writes by name.
int32_t DomBind_SetAttrNS(ScriptContextHandle ctx, int32_t obj, Atom ns, Atom prefix, Atom local_name,
                          ScriptString value)
{
    if (!local_name || Atom_Length(local_name) <= 0)
        return BIND_BAD_ARGUMENT;
    ElementAct act;
    int32_t status = element_act(ctx, obj, &act);
    if (status != BIND_DONE)
        return status;
    // Storing allocates: every text passed stays put while locked.
    HeapHandle locked[] = {ns, prefix, local_name, value};
    for (HeapHandle h : locked)
        if (h)
            Heap_Lock(h);
    // Fetched after the locks are taken, so the pointer stays good through the store.
    const char *bytes = Script_StringBytes(value);
    int32_t answer = DomBind_StoreAttribute(
        act.pd, act.element, ns ? Atom_Text(ns) : nullptr, ns ? Atom_Length(ns) : 0,
        prefix ? Atom_Text(prefix) : nullptr, prefix ? Atom_Length(prefix) : 0, Atom_Text(local_name),
        Atom_Length(local_name), bytes,
        until_nul(bytes, Script_StringLength(value)), &act.origin);
    // Runs whatever the store answered, and skips the same null handles as above, so each lock is
    // undone once.
    for (HeapHandle h : locked)
        if (h)
            Heap_Unlock(h);
    return tree_answer(ctx, answer);
}

int DomBind_DocumentTitle(ScriptContextHandle ctx, int32_t obj, DocumentFrame *frame, ScriptValue *value, int get)
{
    if (get) {
        if (!frame || !frame->title) {
            empty_result(ctx, obj, value);
            return 1;
        }
        // The title stays the frame's; the script gets a copy.
        return handle_result(ctx, value, frame->title);
    }
    // Without a frame a new title is dropped silently, and the value is not even converted to a
    // string.
    if (!frame)
        return 1;
    ScriptString s = string_of(ctx, value);
    if (!s)
        return 0;
    // The title is kept as NUL-terminated text in the document's charset.
    Heap_Lock(s);
    Frame_SetTitle(frame, Script_StringBytes(s), 0);
    Heap_Unlock(s);
    Script_ReleaseString(s, -1);
    return 1;
}

int32_t DomBind_ResolvedHref(ScriptContextHandle ctx, int32_t obj, Atom *out)
{
    *out = Atom_Intern("", 0, 0);
    // From here on *out holds an atom whatever the answer, and the caller must release it.
    if (!*out)
        return BIND_NO_MEMORY;
    ScriptString s = nullptr;
    int32_t status = DomBind_AttrText(ctx, obj, HTML_AT_HREF, &s);
    if (status == BIND_PENDING || status == BIND_NO_MEMORY)
        return status;
    // A missing href, or an object that is no element, is no failure: the caller gets the empty
    // atom.
    if (status != BIND_DONE)
        return BIND_DONE;
    PageDocument *pd = nullptr;
    void *element = nullptr;
    DomBind_ObjectNode(engine_of(ctx), obj, &pd, &element);
    Atom url = nullptr;
    Heap_Lock(s);
    // Flag 0 resolves against the document's second URL when it has one, else against its own.
    int r = pd ? Url_ResolveInCharset(url_base(pd, 0), Script_StringBytes(s), Script_StringLength(s), pd->tree.charset,
                                      pd->tree.charset, schemes_of(ctx), &url, nullptr)
               : -8;
    Heap_Unlock(s);
    Script_ReleaseString(s, -1);
    if (r == BIND_NO_MEMORY)
        return BIND_NO_MEMORY;
    // Only a resolved address replaces the empty atom, whose reference is given up first; a text
    // that doesn't resolve leaves it in place and still answers BIND_DONE.
    if (r == 0 && url) {
        Atom_AddRef(*out, -1);
        *out = url;
    }
    return BIND_DONE;
}
