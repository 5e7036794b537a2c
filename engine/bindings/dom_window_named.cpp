// dom_window_named.cpp: the names a window answers beyond its fixed
// properties and methods, and the constructors scripts reach through them.
//
// DomWindow_NamedProperty is asked by the collection property resolver
// when nothing else answered a name on a window: XMLHttpRequest's
// constructor, XSLTProcessor (true: the name only tells that the feature
// is there), the Image and Option constructors, and the elements of the
// window's document named by id, or by name for the kinds of element
// that take one (a frame or iframe answering with its frame's window).
// A script of another origin finds none of these names.
//
// The constructors: DOMParser and XMLSerializer make host instances (no
// node behind them) of their prototype's interface; Image and Option make
// an img or option element of the running window's document.
#include <cstring>

#include "engine/base/atoms.h"
#include "engine/bindings/bindings.h"
#include "engine/core/document_frame.h"
#include "engine/markup/attr_index.h"
#include "engine/markup/document_tree.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"

namespace {

// The binding's constructor records, in their fixed order.
enum : int32_t { CONSTRUCTOR_IMAGE = 2, CONSTRUCTOR_OPTION = 3 };
// Bound of the index entries one name lookup walks.
constexpr int64_t NAMED_ENTRIES_MAX = 1 << 20;

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
ScriptRealm *realm_of(ScriptContextHandle ctx)
{
    ScriptRealmHandle handle = context_of(ctx)->realm;
    return handle ? (ScriptRealm *)handle->block : nullptr;
}
void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }
bool interrupted(ScriptContextHandle ctx)
{
    return (context_of(ctx)->flags & (SCRIPT_CTX_PAUSE | SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT)) != 0;
}

bool named(Atom name, const char *text)
{
    int32_t length = (int32_t)std::strlen(text);
    return Atom_Length(name) == length && std::memcmp(Atom_Text(name), text, (size_t)length) == 0;
}

int32_t element_kind(const void *node)
{
    return Node_IsElement(node) ? Html_RowId(&Node_ElementEntry(node, nullptr)->key) : HTML_EL_UNKNOWN;
}

bool is_frame(int32_t kind) { return kind == HTML_EL_FRAME || kind == HTML_EL_IFRAME; }

// The elements a name attribute makes a window property of.
bool takes_name(int32_t kind)
{
    switch (kind) {
    case HTML_EL_A: case HTML_EL_APPLET: case HTML_EL_BUTTON: case HTML_EL_EMBED: case HTML_EL_FORM:
    case HTML_EL_IMAGE: case HTML_EL_IMG: case HTML_EL_INPUT: case HTML_EL_MAP: case HTML_EL_META:
    case HTML_EL_OBJECT: case HTML_EL_PARAM: case HTML_EL_SELECT: case HTML_EL_TEXTAREA: case HTML_EL_FRAME:
    case HTML_EL_IFRAME:
        return true;
    default:
        return false;
    }
}

// The document a frame shows to scripts, or null while it has no tree.
PageDocument *ready_document(DocumentFrame *frame)
{
    PageDocument *pd = frame ? frame->documents.current : nullptr;
    return pd && pd->tree.heap.root && !(pd->flags & PD_ABORTED) ? pd : nullptr;
}

// The elements of the document whose id (any element) or name (the
// kinds that take one) is the text: the last frame element, else the
// first other element. BIND_DONE (both may be null) or BIND_PENDING.
int32_t find_named(ScriptContextHandle ctx, PageDocument *pd, const char *text, int32_t length, void **frame_out,
                   void **element_out)
{
    *frame_out = *element_out = nullptr;
    DocumentTree *tree = &pd->tree;
    if (PageDoc_NodePending(pd, tree->heap.root)) {
        pause(ctx);
        return BIND_PENDING;
    }
    IndexValue *value = AttrIndex_LookupExact(tree, 0, text, length);
    if (!value)
        return BIND_DONE;
    IndexEntry *entry = nullptr;
    for (int64_t walked = 0; walked < NAMED_ENTRIES_MAX; walked++) {
        void *element = nullptr;
        entry = AttrIndex_FindNext(tree, value, 1, entry, nullptr, SCOPE_ANY, ATTR_CLASS_ID | ATTR_CLASS_NAME, 0,
                                   &element);
        if (!entry)
            break;
        if (!element || ((const NodeRecord *)element)->source_position >= tree->mark)
            continue;   // past what the parser has handed to scripts
        void *top = nullptr, *root = nullptr;
        Node_TopAncestor(tree, element, &top, &root);
        if (root != tree->heap.root)
            continue;   // made or taken out by a script: not in the document
        int32_t kind = element_kind(element);
        if (!(entry->class_bits & ATTR_CLASS_ID) && !takes_name(kind))
            continue;
        if (is_frame(kind))
            *frame_out = element;
        else if (!*element_out)
            *element_out = element;
    }
    return BIND_DONE;
}

// A constructor function of the window made from a record of the binding.
int32_t window_constructor(ScriptContextHandle ctx, DomBinding *binding, int32_t record, int32_t which,
                           ScriptValue *out)
{
    const DomConstructorRecord *c = &binding->constructors[which];
    if (!c->name || !c->constructor)
        return BIND_ABSENT;
    DomName name = {c->name, (int32_t)std::strlen(c->name)};
    int32_t fn = DomBind_MethodFunction(ctx, binding, record, IFACE_WINDOW, &name, c->constructor, 1);
    if (!fn)
        return BIND_NO_MEMORY;
    *out = Script_ObjectValue(engine_of(ctx), fn);
    return BIND_DONE;
}

// The running window's document object for a constructor: 0 after raising
// DOMException 9 while that window has no document tree.
int32_t running_document(ScriptContextHandle ctx)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptRealm *realm = realm_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    DocumentBinding *db = realm ? (DocumentBinding *)realm->host_data : nullptr;
    if (!binding || !db || !realm->global || !ready_document(db->frame)) {
        DomBind_ThrowException(ctx, DOM_NOT_SUPPORTED_ERR);
        return 0;
    }
    ScriptValue v = Script_Undefined();
    if (DomBind_FrameDocumentObject(binding, ctx, realm->global, IFACE_NONE, &v) != BIND_DONE ||
        v.type != SCRIPT_OBJECT)
        return 0;
    return v.index;
}

// An element of the running window's document with its wrapper, or 0
// (the context holds why).
int32_t new_element(ScriptContextHandle ctx, const char *name, int32_t length)
{
    int32_t document = running_document(ctx);
    if (!document)
        return 0;
    void *node = nullptr;
    int32_t obj = 0;
    int32_t result = DomBind_CreateElementObject(ctx, document, name, length, &node, &obj);
    if (result != BIND_DONE || !obj) {
        if (!interrupted(ctx))
            Script_SetOutOfMemory(ctx);
        return 0;
    }
    return obj;
}

int32_t args_given(ScriptValueStack *stack)
{
    ScriptValue *values = nullptr;
    int32_t n = Script_ArgArray(stack, &values);
    Script_ArgRelease(stack);
    return n;
}

// An attribute holding the decimal text of an integer: 1, or 0.
int set_number_attribute(ScriptContextHandle ctx, int32_t obj, int32_t attr, int32_t value)
{
    char text[16];
    int32_t n = 0;
    uint32_t magnitude = value < 0 ? 0u - (uint32_t)value : (uint32_t)value;
    char digits[12];
    int32_t d = 0;
    do {
        digits[d++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        text[n++] = '-';
    while (d)
        text[n++] = digits[--d];
    int32_t result = DomBind_SetAttrText(ctx, obj, attr, text, n);
    return result == BIND_DONE || result == BIND_REFUSED;
}

// An option's selected or defaultSelected state through its property row.
int set_option_state(ScriptContextHandle ctx, int32_t option, const char *property, bool on)
{
    const KeywordRow *row =
        DomBind_FindDomProperty(nullptr, property, (int32_t)std::strlen(property), nullptr, nullptr);
    if (!row)
        return 0;
    ScriptValue v = Script_Bool(on ? 1 : 0);
    return DomBind_OptionSelected(ctx, option, row, &v, 0);
}

// A new text node holding the string, made the only child of a new
// (detached) element: BIND_DONE or BIND_NO_MEMORY.
int32_t text_child(ScriptContextHandle ctx, int32_t element, ScriptString text)
{
    PageDocument *pd = nullptr;
    void *node = nullptr;
    if (!DomBind_ObjectNode(engine_of(ctx), element, &pd, &node) || !pd || !node)
        return BIND_NO_MEMORY;
    Heap_Lock(text);
    void *child = PageDoc_CreateTextNode(pd, Script_StringBytes(text), Script_StringLength(text));
    Heap_Unlock(text);
    if (!child || PageDoc_InsertRun(pd, node, nullptr, child, child) != 0)
        return BIND_NO_MEMORY;
    return BIND_DONE;
}

}  // namespace

// ---------------------------------------------------------------- constructors

void DomBind_HostObjectConstructor(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    ScriptRealm *realm = realm_of(ctx);
    ScriptValue prototype = Script_Undefined();
    if (!binding || !realm || !callee ||
        !Script_GetProperty(ctx, callee, engine->atoms[SCRIPT_ATOM_PROTOTYPE], &prototype)) {
        if (!interrupted(ctx))
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    int32_t proto = prototype.type == SCRIPT_OBJECT ? prototype.index : 0;
    int32_t iface = proto && Script_ObjectClass(engine, proto) == &binding->prototype_class
                        ? DomBind_HostWords(engine, proto).iface
                        : IFACE_NONE;
    Script_ReleaseValue(&prototype);
    if (iface != IFACE_DOM_PARSER && iface != IFACE_XML_SERIALIZER) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return;
    }
    int32_t obj = Script_NewObjectFrom(ctx, realm->holder, SCRIPT_GEN_YOUNG);
    if (!obj) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_SetClass(engine, obj, &binding->instance_class);
    Script_SetPrototype(engine, obj, proto);
    // No record: an instance holds nothing of a window or a document.
    HostWords words{nullptr, nullptr, 0, iface};
    DomBind_SetHostWords(engine, obj, &words);
    Script_ReturnObject(ctx, obj);
    Script_RefObject(engine, obj, -1);
}

void DomWindow_ImageConstructor(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    int32_t given = args_given(stack);
    int32_t size[2] = {0, 0};
    for (int32_t i = 0; i < 2 && i < given; i++) {
        ScriptValue number;
        if (!Script_ArgNumber(ctx, stack, i, &number))
            return;   // a conversion runs or threw
        size[i] = Script_ToInt32(&number, context_of(ctx)->realm);
    }
    int32_t obj = new_element(ctx, "img", 3);
    if (!obj)
        return;
    ScriptEngine *engine = engine_of(ctx);
    Script_RefObject(engine, obj, 1);   // held while the attributes are set (they allocate)
    if ((given > 0 && !set_number_attribute(ctx, obj, HTML_AT_WIDTH, size[0])) ||
        (given > 1 && !set_number_attribute(ctx, obj, HTML_AT_HEIGHT, size[1]))) {
        if (!interrupted(ctx))
            Script_SetOutOfMemory(ctx);
    } else {
        Script_ReturnObject(ctx, obj);
    }
    Script_RefObject(engine, obj, -1);
}

void DomWindow_OptionConstructor(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    int32_t given = args_given(stack);
    ScriptString text = Script_ArgStringOrEmpty(ctx, stack, 0);
    if (!text)
        return;
    ScriptString value = nullptr;
    if (given > 1) {
        value = Script_ArgString(ctx, stack, 1);
        if (!value)
            return;
    }
    ScriptValue a2, a3;
    Script_ArgCopy(stack, 2, &a2);
    Script_ArgCopy(stack, 3, &a3);
    bool default_selected = given > 2 && Script_ToBoolean(&a2);
    bool selected = given > 3 && Script_ToBoolean(&a3);
    int32_t obj = new_element(ctx, "option", 6);
    if (!obj)
        return;
    ScriptEngine *engine = engine_of(ctx);
    Script_RefObject(engine, obj, 1);   // held while the child and the states are set
    // The text is the option's one child; the value its value attribute.
    int32_t appended = Script_StringLength(text) > 0 ? text_child(ctx, obj, text) : BIND_DONE;
    int32_t valued = BIND_DONE;
    if (appended == BIND_DONE && value) {
        Heap_Lock(value);
        valued = DomBind_SetAttrText(ctx, obj, HTML_AT_VALUE, Script_StringBytes(value), Script_StringLength(value));
        Heap_Unlock(value);
    }
    if (appended != BIND_DONE || (valued != BIND_DONE && valued != BIND_REFUSED) ||
        (default_selected && !set_option_state(ctx, obj, "defaultSelected", true)) ||
        (selected && !set_option_state(ctx, obj, "selected", true))) {
        if (!interrupted(ctx))
            Script_SetOutOfMemory(ctx);
    } else {
        Script_ReturnObject(ctx, obj);
    }
    Script_RefObject(engine, obj, -1);
}

// ---------------------------------------------------------------- named properties

int32_t DomWindow_NamedProperty(ScriptContextHandle ctx, int32_t window, Atom name, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    if (out)
        *out = Script_Undefined();
    if (!binding || !window || !name || Atom_Length(name) <= 0)
        return BIND_ABSENT;
    // The window's own methods are answered as methods (tested first: it
    // asks nothing of the access hook).
    const HostMethodRow *method = nullptr;
    if (DomBind_LookupMethod(binding, IFACE_WINDOW, Atom_Text(name), Atom_Length(name), &method, nullptr))
        return BIND_ABSENT;
    // A script of another origin finds none of these names.
    DomAccessHook hook = (DomAccessHook)binding->hooks[BIND_HOOK_ACCESS];
    if (!(hook ? hook(ctx, window, ACCESS_GET, nullptr) : DomBind_CheckAccess(ctx, window, ACCESS_GET, nullptr)))
        return BIND_ABSENT;
    ScriptValue found = Script_Undefined();
    int32_t status = BIND_ABSENT;
    HostWords words = DomBind_HostWords(engine, window);
    DocumentFrame *frame = nullptr;
    PageDocument *pd = nullptr;
    if (named(name, "XMLHttpRequest")) {
        status = Xhr_ConstructorObject(ctx, window, &found);
        if (status == BIND_NOT_APPLICABLE)
            status = BIND_ABSENT;   // not a live window
    } else if (named(name, "XSLTProcessor")) {
        found = Script_Bool(1);
        status = BIND_DONE;
    } else if (!DomBind_ObjectFrame(engine, window, &frame) || !(pd = ready_document(frame))) {
        status = BIND_ABSENT;   // no live window or no document tree
    } else if (named(name, "Image") || named(name, "Option")) {
        status = window_constructor(ctx, binding, words.record,
                                    named(name, "Image") ? CONSTRUCTOR_IMAGE : CONSTRUCTOR_OPTION, &found);
    } else {
        void *frame_element = nullptr, *element = nullptr;
        // The name's text is copied: the walk and the wrapping allocate.
        char small[64];
        int32_t length = Atom_Length(name);
        char *text = length <= (int32_t)sizeof small ? small : (char *)Heap_Alloc(length);
        if (!text) {
            Script_SetOutOfMemory(ctx);
            return BIND_NO_MEMORY;
        }
        std::memcpy(text, Atom_Text(name), (size_t)length);
        status = find_named(ctx, pd, text, length, &frame_element, &element);
        if (text != small)
            Heap_Free(text);
        if (status == BIND_DONE && frame_element) {
            status = DomFrame_ContentWindow(binding, ctx, pd, frame_element, &found);
        } else if (status == BIND_DONE && element) {
            int32_t obj = DomBind_WrapDocumentNode(binding, ctx, words.record, element, 0, IFACE_NONE, nullptr);
            if (!obj)
                return BIND_NO_MEMORY;
            found = Script_ObjectValue(engine, obj);
        } else if (status == BIND_DONE) {
            status = BIND_ABSENT;
        }
    }
    if (status == BIND_NO_MEMORY && !interrupted(ctx))
        Script_SetOutOfMemory(ctx);
    if (status == BIND_DONE && out)
        *out = found;
    return status;
}
