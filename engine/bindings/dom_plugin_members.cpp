// dom_plugin_members.cpp: the members a plug-in offers scripts through the
// object or embed element that shows it (plugin.play(), plugin.volume = 3).
//
// The element's plug-in holder names the module's instance record; the
// instance's scripting object is a chain of member records, filled by the
// plug-in when its get-value entry is asked for the scripting variable.
// Properties are read and written through their callbacks, values crossing
// as strings; a method is one function object per member, made on first
// read and kept in the member record, whose calls pass every argument as
// a string. A method may answer script text, which runs in the caller.
#include "engine/bindings/bindings.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/markup/page_document.h"
#include "engine/markup/tree_edits.h"
#include "engine/script/script_functions.h"
#include "engine/script/script_globals.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_strings.h"
#include "engine/viewer/viewer.h"

namespace {

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }

constexpr uint32_t FLAGS_READ_ONLY = SCRIPT_ATTR_READ_ONLY;
constexpr uint32_t FLAGS_STRING = 32;
// The longest member chain walked: a plug-in's list is hostile input.
constexpr int32_t MAX_MEMBERS = 4096;
// The most arguments passed to a plug-in method.
constexpr int32_t MAX_ARGUMENTS = 1024;
// The zeroed state a method call receives.
constexpr size_t CALL_STATE_BYTES = 20;

const ScriptNativeDescriptor method_descriptor = {"", DomBind_PluginCallMember, 0, nullptr};

void lock(PluginScriptInstance *instance) { instance->locks++; }
void unlock(PluginScriptInstance *instance) { instance->locks--; }

void free_result(PluginResult *result)
{
    if ((result->kind == PLUGIN_VALUE_STRING || result->kind == PLUGIN_VALUE_SCRIPT) && result->text)
        std::free(result->text);
    result->text = nullptr;
}

// The script value of a result record (the record's text is freed, an
// object's host reference dropped): 1, or 0 out of memory (*out undefined).
int convert_result(ScriptContextHandle ctx, PluginResult *result, ScriptValue *out)
{
    *out = Script_Undefined();
    switch (result->kind) {
    case PLUGIN_VALUE_NULL: *out = Script_Null(); break;
    case PLUGIN_VALUE_BOOLEAN: *out = Script_Bool(result->value); break;
    case PLUGIN_VALUE_INTEGER: *out = Script_Int(result->value); break;
    case PLUGIN_VALUE_STRING: {
        int32_t length = result->text && result->length > 0 ? result->length : 0;
        ScriptString s = Script_NewString(result->text ? result->text : "", length);
        free_result(result);
        if (!s)
            return 0;
        *out = Script_StringValue(s);
        break;
    }
    case PLUGIN_VALUE_OBJECT: {
        // The caller drops the object's host reference once it is the result.
        if (result->value > 0)
            *out = Script_ObjectValue(engine_of(ctx), result->value);
        break;
    }
    default: break;
    }
    return 1;
}

bool is_live_plugin_element(ScriptEngine *engine, int32_t obj, PageDocument **document, void **node,
                            int32_t *iface)
{
    *iface = 0;
    if (!DomBind_ObjectNodeChecked(engine, obj, document, node, nullptr, iface) || !*node)
        return false;
    return *iface == IFACE_HTML_OBJECT_ELEMENT || *iface == IFACE_HTML_EMBED_ELEMENT;
}

// The instance and scripting object of the element: BIND_DONE with both,
// BIND_ABSENT, BIND_PENDING or BIND_NO_MEMORY.
int32_t element_members(ScriptContextHandle ctx, int32_t obj, PluginScriptInstance **instance,
                        PluginMember **scripting)
{
    int32_t r = DomBind_PluginInstance(ctx, obj, instance);
    if (r != BIND_DONE)
        return r;
    if (!*instance)
        return BIND_ABSENT;
    r = DomBind_PluginScriptObject(*instance, scripting);
    if (r == BIND_PENDING)
        pause(ctx);
    return r;
}

// A callback's failure as the context sees it: -2 waits, -3 stops, the
// rest is out of memory.
void callback_failed(ScriptContextHandle ctx, int32_t code)
{
    if (code == BIND_PENDING || code == -3)
        pause(ctx);
    else
        Script_SetOutOfMemory(ctx);
}

}  // namespace

int32_t DomBind_PluginInstance(ScriptContextHandle ctx, int32_t element, PluginScriptInstance **out)
{
    *out = nullptr;
    PageDocument *document = nullptr;
    void *node = nullptr;
    int32_t iface = 0;
    if (!is_live_plugin_element(engine_of(ctx), element, &document, &node, &iface))
        return BIND_DONE;
    if (PageDoc_NodePendingLayout(document, node)) {
        pause(ctx);
        return BIND_PENDING;
    }
    const intptr_t *data = Viewer_ElementData(node);
    const PluginHolder *holder = nullptr;
    if (iface == IFACE_HTML_EMBED_ELEMENT)
        holder = (const PluginHolder *)data[0];
    else if (data[0] == OBJECT_AS_PLUGIN)
        holder = (const PluginHolder *)data[1];
    if (holder)
        *out = (PluginScriptInstance *)holder->instance;
    return BIND_DONE;
}

int32_t DomBind_PluginScriptObject(PluginScriptInstance *instance, PluginMember **out)
{
    *out = nullptr;
    if (instance->state == PLUGIN_INSTANCE_STARTING)
        return BIND_PENDING;
    if (instance->state == PLUGIN_INSTANCE_PLACEHOLDER)
        return BIND_ABSENT;
    lock(instance);
    int32_t r = BIND_DONE;
    if (!instance->scripting) {
        if (!instance->functions || !instance->functions->get_value ||
            instance->functions->get_value(instance, PLUGIN_VARIABLE_SCRIPTING, nullptr) != 0)
            r = BIND_NO_MEMORY;
        else if (!instance->scripting)
            r = BIND_ABSENT;
    }
    if (r == BIND_DONE) {
        *out = instance->scripting;
        instance->released = 0;
    }
    unlock(instance);
    return r;
}

PluginMember *DomBind_PluginFindMember(PluginMember *scripting, Atom name)
{
    if (!name)
        return nullptr;
    int32_t walked = 0;
    for (PluginMember *m = scripting; m && walked < MAX_MEMBERS; m = m->next, walked++) {
        m->locks++;
        bool same = m->name == name;
        m->locks--;
        if (same)
            return m;
    }
    return nullptr;
}

int32_t DomBind_PluginGetMember(PluginScriptInstance *instance, PluginMember *scripting, ScriptContextHandle ctx,
                                Atom name, ScriptValue *value)
{
    PluginMember *m = DomBind_PluginFindMember(scripting, name);
    if (!m)
        return BIND_ABSENT;
    if (!value)
        return BIND_DONE;
    if (m->kind == PLUGIN_MEMBER_PROPERTY) {
        if (!m->get) {
            *value = Script_Undefined();
            return BIND_DONE;
        }
        PluginResult result{};
        lock(instance);
        int32_t r = m->get(instance, &result, m->name);
        unlock(instance);
        if (r != 0) {
            free_result(&result);
            return r;
        }
        if (result.kind == PLUGIN_VALUE_OBJECT || result.kind == PLUGIN_VALUE_SCRIPT) {
            // Objects and script text come only from methods.
            if (result.kind == PLUGIN_VALUE_OBJECT && result.value > 0)
                Script_RefObject(engine_of(ctx), result.value, -1);
            free_result(&result);
            result.kind = 0;
        }
        if (!convert_result(ctx, &result, value))
            return BIND_NO_MEMORY;
        return BIND_DONE;
    }
    if (m->kind != PLUGIN_MEMBER_METHOD)
        return BIND_ABSENT;
    if (!m->function) {
        ScriptRealm *realm = (ScriptRealm *)context_of(ctx)->realm->block;
        int32_t fn = Script_NewNativeMethod(ctx, realm ? realm->holder : 0, SCRIPT_GEN_OLD, &method_descriptor,
                                            (intptr_t)m);
        if (!fn)
            return BIND_NO_MEMORY;
        m->function = fn;   // keeps the function's host reference
    }
    *value = Script_ObjectValue(engine_of(ctx), m->function);
    return BIND_DONE;
}

int32_t DomBind_PluginPutMember(PluginScriptInstance *instance, PluginMember *scripting, ScriptContextHandle ctx,
                                Atom name, const ScriptValue *value, uint32_t *flags)
{
    PluginMember *m = DomBind_PluginFindMember(scripting, name);
    if (!m)
        return BIND_ABSENT;
    if (flags) {
        *flags = m->kind == PLUGIN_MEMBER_METHOD ? FLAGS_READ_ONLY : FLAGS_STRING;
        return BIND_DONE;
    }
    if (!value || m->kind != PLUGIN_MEMBER_PROPERTY || !m->set)
        return BIND_DONE;   // a method (or a read-only property) keeps its value
    ScriptValue text;
    if (!Script_ToStringValue(ctx, value, &text))
        return BIND_NO_MEMORY;
    Heap_Lock(text.string);
    std::string bytes(Script_StringBytes(text.string), (size_t)Script_StringLength(text.string));
    Heap_Unlock(text.string);
    Script_ReleaseValue(&text);
    lock(instance);
    int32_t r = m->set(instance, m, bytes.data(), (int32_t)bytes.size());
    unlock(instance);
    return r;
}

void DomBind_PluginCallMember(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    ScriptValue *args = nullptr;
    int32_t argc = Script_ArgArray(stack, &args);
    Script_ArgRelease(stack);
    if (argc > MAX_ARGUMENTS)
        argc = MAX_ARGUMENTS;
    std::vector<std::string> texts;
    texts.reserve((size_t)argc);
    for (int32_t i = 0; i < argc; i++) {
        ScriptString s = Script_ArgString(ctx, stack, i);
        if (!s)
            return;   // a conversion running, an exception or out of memory
        Heap_Lock(s);
        texts.emplace_back(Script_StringBytes(s), (size_t)Script_StringLength(s));
        Heap_Unlock(s);
    }
    intptr_t extra = 0;
    if (!Script_NativeDescriptor(engine_of(ctx), callee, &extra) || !extra)
        return;
    PluginScriptInstance *instance = nullptr;
    PluginMember *scripting = nullptr;
    int32_t r = element_members(ctx, self, &instance, &scripting);
    if (r == BIND_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    if (r != BIND_DONE)
        return;
    // The member must belong to the receiver's scripting object.
    PluginMember *m = nullptr;
    int32_t walked = 0;
    for (PluginMember *p = scripting; p && walked < MAX_MEMBERS; p = p->next, walked++)
        if ((intptr_t)p == extra) {
            m = p;
            break;
        }
    if (!m || m->kind != PLUGIN_MEMBER_METHOD || !m->call)
        return;
    std::vector<const char *> argv;
    argv.reserve(texts.size());
    for (const std::string &t : texts)
        argv.push_back(t.c_str());
    unsigned char state[CALL_STATE_BYTES] = {};
    PluginResult result{};
    lock(instance);
    m->locks++;
    r = m->call(instance, state, m->name, (int32_t)argv.size(), argv.data(), &result);
    m->locks--;
    unlock(instance);
    if (r != 0) {
        free_result(&result);
        callback_failed(ctx, r);
        return;
    }
    if (result.kind == PLUGIN_VALUE_SCRIPT) {
        std::string text = result.text && result.length > 0 ? std::string(result.text, (size_t)result.length) : "";
        free_result(&result);
        if (!Script_SetArgCount(stack, 0) || Script_PushString(stack, text.data(), (int32_t)text.size()) < 0) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        Script_Eval(ctx, self, callee, stack);
        return;
    }
    ScriptValue value;
    if (!convert_result(ctx, &result, &value)) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_SetResult(ctx, &value);
    if (value.type == SCRIPT_OBJECT)
        Script_RefObject(engine_of(ctx), value.index, -1);
    else
        Script_ReleaseValue(&value);
}

int32_t DomBind_PluginElementGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    PluginScriptInstance *instance = nullptr;
    PluginMember *scripting = nullptr;
    int32_t r = element_members(ctx, obj, &instance, &scripting);
    if (r != BIND_DONE)
        return r == BIND_NO_MEMORY ? BIND_NO_MEMORY : r == BIND_PENDING ? BIND_PENDING : BIND_ABSENT;
    r = DomBind_PluginGetMember(instance, scripting, ctx, atom, out);
    if (r == BIND_DONE || r == BIND_ABSENT || r == BIND_NO_MEMORY)
        return r;
    callback_failed(ctx, r);
    return BIND_PENDING;
}

int32_t DomBind_PluginElementPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value)
{
    PluginScriptInstance *instance = nullptr;
    PluginMember *scripting = nullptr;
    int32_t r = element_members(ctx, obj, &instance, &scripting);
    if (r != BIND_DONE)
        return r == BIND_NO_MEMORY ? BIND_NO_MEMORY : r == BIND_PENDING ? BIND_PENDING : BIND_ABSENT;
    r = DomBind_PluginPutMember(instance, scripting, ctx, atom, value, nullptr);
    if (r == BIND_DONE || r == BIND_ABSENT || r == BIND_NO_MEMORY)
        return r;
    callback_failed(ctx, r);
    return BIND_PENDING;
}

int32_t DomBind_PluginElementFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    PluginScriptInstance *instance = nullptr;
    PluginMember *scripting = nullptr;
    int32_t r = element_members(ctx, obj, &instance, &scripting);
    if (r != BIND_DONE)
        return BIND_ABSENT;
    uint32_t flags = 0;
    r = DomBind_PluginPutMember(instance, scripting, ctx, atom, nullptr, &flags);
    if (r != BIND_DONE)
        return BIND_ABSENT;
    if (out)
        *out = flags;
    return BIND_DONE;
}

void DomBind_PluginReleaseMembers(ScriptEngine *engine, PluginScriptInstance *instance)
{
    int32_t walked = 0;
    for (PluginMember *m = instance->scripting; m && walked < MAX_MEMBERS; m = m->next, walked++)
        if (m->kind == PLUGIN_MEMBER_METHOD && m->function) {
            Script_RefObject(engine, m->function, -1);
            m->function = 0;
        }
    instance->released = 1;
}

int DomBind_PluginCheckMembers(const PluginMember *scripting)
{
    int32_t walked = 0;
    for (const PluginMember *m = scripting; m; m = m->next) {
        if (++walked > MAX_MEMBERS || !m->name || m->locks != 0)
            return 0;
        if (m->kind == PLUGIN_MEMBER_PROPERTY ? !m->get || m->function : m->kind != PLUGIN_MEMBER_METHOD || !m->call)
            return 0;
    }
    return 1;
}
