// dom_attr_nodes.cpp: Attr node objects: their name and value, the
// attributes of an element read and written through its Attr nodes (once
// a script took element.attributes), setAttributeNode, and an Attr's value
// written back to its owner element.
//
// An Attr object's name and value live in its wrapper entry (kind 6): the
// owner object, namespace, prefix and local name are its key, the value a
// ScriptString held by the entry. Values handed out on get carry one
// reference, as every property read does.
#include <cstring>

#include "engine/base/handle_heap.h"
#include "engine/markup/page_document.h"

#include "engine/bindings/bindings.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"

namespace {

// The extra word of a kind-6 wrapper entry that holds the Attr's value
// (the store's layout: local name, value, hash).
enum : int32_t { ATTR_ENTRY_VALUE = 1 };

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

WrapperEntry *attr_entry(ScriptEngine *engine, int32_t attr)
{
    WrapperEntry *e = (WrapperEntry *)DomBind_HostWords(engine, attr).entry;
    return e && e->kind == WRAP_ATTR ? e : nullptr;
}

// A new string of the bytes of s (none: empty), count 1; null when out of
// memory (the context says so).
ScriptString copy_string(ScriptContextHandle ctx, ScriptString s, int upper)
{
    ScriptString made;
    if (!s) {
        made = Script_NewString("", 0);
    } else {
        const char *bytes = (const char *)Heap_Lock(s) + SCRIPT_STRING_TEXT;
        made = Script_NewString(bytes, Script_StringLength(s));
        Heap_Unlock(s);
    }
    if (!made) {
        Script_SetOutOfMemory(ctx);
        return nullptr;
    }
    if (upper && Script_StringLength(made) > 0) {
        char *first = (char *)made->block + SCRIPT_STRING_TEXT;
        if (*first >= 'a' && *first <= 'z')
            *first = (char)(*first - ('a' - 'A'));
    }
    return made;
}

// The value as a new string (count 1), or null when out of memory.
ScriptString value_string(ScriptContextHandle ctx, const ScriptValue *value)
{
    ScriptString s = Script_ToString(value);
    if (!s)
        Script_SetOutOfMemory(ctx);
    return s;
}

// 1 when obj is a live node object of an Element interface.
int is_element(ScriptEngine *engine, int32_t obj)
{
    if (!DomBind_IsLiveNodeObject(engine, obj))
        return 0;
    HostWords words = DomBind_HostWords(engine, obj);
    const WrapperEntry *e = (const WrapperEntry *)words.entry;
    return e && e->kind == WRAP_NODE && DomBind_IsA(DomBind_Of(engine), IFACE_ELEMENT, words.iface);
}

int is_attr(ScriptEngine *engine, int32_t obj)
{
    return DomBind_IsLiveNodeObject(engine, obj) && attr_entry(engine, obj) &&
           DomBind_HostWords(engine, obj).iface == IFACE_ATTR;
}

}  // namespace

int DomBind_AttrNodeName(ScriptContextHandle ctx, int32_t attr, ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    *value = Script_Undefined();
    int32_t owner = 0;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString text = nullptr;
    if (!DomBind_AttrKey(engine, attr, &owner, &ns, &prefix, &local, &text))
        return 0;
    int64_t prefix_length = prefix ? Atom_Length(prefix) : 0;
    int64_t local_length = local ? Atom_Length(local) : 0;
    int64_t total = prefix_length + (prefix ? 1 : 0) + local_length;
    if (total > SCRIPT_STRING_MAX_LENGTH) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    ScriptString made = Script_NewString(nullptr, (int32_t)total);
    if (!made) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    // Atom texts live in movable blocks too: copy after the allocation.
    char *out = (char *)made->block + SCRIPT_STRING_TEXT;
    if (prefix) {
        std::memcpy(out, Atom_Text(prefix), (size_t)prefix_length);
        out[prefix_length] = ':';
        out += prefix_length + 1;
    }
    if (local)
        std::memcpy(out, Atom_Text(local), (size_t)local_length);
    *value = Script_StringValue(made);
    return 1;
}

int DomBind_AttrNodeValue(ScriptContextHandle ctx, int32_t attr, ScriptValue *value, int get, int upper)
{
    ScriptEngine *engine = engine_of(ctx);
    WrapperEntry *e = attr_entry(engine, attr);
    if (get) {
        if (value)
            *value = Script_Undefined();
        if (!e || !value)
            return 0;
        ScriptString made = copy_string(ctx, (ScriptString)e->extra[ATTR_ENTRY_VALUE], upper);
        if (!made)
            return 0;
        *value = Script_StringValue(made);
        return 1;
    }
    if (!e)
        return 0;
    ScriptString made = nullptr;
    if (value && !(made = value_string(ctx, value)))
        return 0;
    // The conversion allocated: find the entry again (its page is pinned,
    // but the object could have been unwrapped meanwhile).
    e = attr_entry(engine, attr);
    if (!e) {
        if (made)
            Script_ReleaseString(made, -1);
        return 0;
    }
    ScriptString old = (ScriptString)e->extra[ATTR_ENTRY_VALUE];
    e->extra[ATTR_ENTRY_VALUE] = (intptr_t)made;
    if (old)
        Script_ReleaseString(old, -1);
    return 1;
}

int DomBind_AttrByName(ScriptContextHandle ctx, int32_t obj, const char *name, int32_t length, ScriptValue *value,
                       int get, int upper)
{
    ScriptEngine *engine = engine_of(ctx);
    if (!name || length < 0)
        return 0;
    // An element's map is built on first use; a build that ran out of
    // memory ends the call.
    int32_t map = is_element(engine, obj) ? DomAttrMap_OfElement(ctx, obj) : 0;
    if (is_element(engine, obj) && (!map || DomAttrMap_Refresh(ctx, map) != 0)) {
        if (value && get)
            *value = Script_Undefined();
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    if (get) {
        int32_t attr = DomAttrMap_AttributeNode(ctx, obj, name, length);
        if (attr)
            return DomBind_AttrNodeValue(ctx, attr, value, 1, upper);
        HostWords words = DomBind_HostWords(engine, obj);
        ScriptString empty = words.db ? words.db->empty_string : nullptr;
        if (!empty) {
            *value = Script_Undefined();
            return 0;
        }
        Script_ReleaseString(empty, 1);   // the reference the value carries
        *value = Script_StringValue(empty);
        return 1;
    }
    if (!is_element(engine, obj))
        return 0;
    int32_t attr = DomAttrMap_AttributeNode(ctx, obj, name, length);
    if (attr)
        return DomBind_AttrNodeValue(ctx, attr, value, 0, 0);
    ScriptString text = value ? value_string(ctx, value) : nullptr;
    if (value && !text)
        return 0;
    // The conversion may have collected: the map stays (the element's wrapper holds it).
    map = DomAttrMap_OfElement(ctx, obj);
    int32_t answer = map ? DomAttrMap_SetValue(ctx, map, name, length, text) : -1;
    if (text)
        Script_ReleaseString(text, -1);
    if (answer == -1)
        Script_SetOutOfMemory(ctx);
    return answer == 0;
}

int DomBind_SetAttrNode(ScriptContextHandle ctx, int32_t obj, ScriptValueStack *arguments, ScriptValue *out)
{
    ScriptEngine *engine = engine_of(ctx);
    *out = Script_Null();
    ScriptValue arg = Script_Undefined();
    if (arguments)
        Script_ArgCopy(arguments, 0, &arg);
    if (arg.type != SCRIPT_OBJECT)
        return 1;
    int32_t attr = arg.index;
    if (!is_element(engine, obj) || !is_attr(engine, attr)) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    int32_t owner = 0;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString text = nullptr;
    (void)DomBind_AttrKey(engine, attr, &owner, &ns, &prefix, &local, &text);
    if (owner != obj && is_element(engine, owner)) {
        DomBind_ThrowException(ctx, DOM_INUSE_ATTRIBUTE_ERR);
        return 0;
    }
    PageDocument *mine = nullptr, *theirs = nullptr;
    if (!DomBind_ObjectDocument(engine, obj, &mine) || !DomBind_ObjectDocument(engine, attr, &theirs) ||
        mine != theirs) {
        DomBind_ThrowException(ctx, DOM_WRONG_DOCUMENT_ERR);
        return 0;
    }
    int32_t replaced = 0;
    int32_t map = DomAttrMap_OfElement(ctx, obj);
    if (!map || DomAttrMap_SetNamedItem(ctx, map, attr, &replaced) != 0) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    // The replaced Attr is pinned for us until it is in the result.
    struct Unpin {
        ScriptEngine *engine;
        int32_t obj;
        ~Unpin()
        {
            if (obj)
                Script_RefObject(engine, obj, -1);
        }
    } unpin{engine, replaced};
    // The map may have allocated: read the key again before writing the tree.
    if (!DomBind_AttrKey(engine, attr, &owner, &ns, &prefix, &local, &text))
        return 0;
    HostWords words = DomBind_HostWords(engine, obj);
    if (!text)
        text = words.db ? words.db->empty_string : nullptr;
    if (!text) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int32_t answer = DomBind_SetAttrNS(ctx, obj, ns, prefix, local, text);
    if (answer != BIND_DONE && answer != BIND_REFUSED)
        return 0;
    if (replaced && replaced != attr)
        *out = Script_ObjectValue(engine, replaced);
    return 1;
}

int32_t DomBind_ReapplyAttrNode(ScriptContextHandle ctx, int32_t attr)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t owner = 0;
    Atom ns = nullptr, prefix = nullptr, local = nullptr;
    ScriptString text = nullptr;
    if (!DomBind_AttrKey(engine, attr, &owner, &ns, &prefix, &local, &text))
        return BIND_NOT_APPLICABLE;
    if (!is_element(engine, owner))
        return BIND_DONE;   // an Attr of no element keeps its value to itself
    if (!text) {
        HostWords words = DomBind_HostWords(engine, owner);
        text = words.db ? words.db->empty_string : nullptr;
        if (!text) {
            Script_SetOutOfMemory(ctx);
            return BIND_NO_MEMORY;
        }
    }
    return DomBind_SetAttrNS(ctx, owner, ns, prefix, local, text);
}
