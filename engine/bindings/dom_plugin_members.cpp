// dom_plugin_members.cpp: the members a plug-in offers scripts through the
// object or embed element that shows it (plugin.play(), plugin.volume = 3).
//
// The element's plug-in holder names the module's instance record; the
// instance's scripting object is a chain of member records, filled by the
// plug-in when its get-value entry is asked for the scripting variable.
// Properties are read and written through their callbacks, values crossing
// as strings; a method is one function object per member, made on first
// read and kept in the member record, whose calls pass every argument as
// a string. A method may answer script text, which runs in the caller,
// or another member list of its instance, which scripts see as an object
// of class 22 (one per list while it lives) whose members are reached the
// same way; its record goes dead when the instance's members are released.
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
#include "engine/script/script_objects.h"
#include "engine/script/script_strings.h"
#include "engine/viewer/viewer.h"

namespace {

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }
void pause(ScriptContextHandle ctx) { context_of(ctx)->flags |= SCRIPT_CTX_PAUSE; }

constexpr uint32_t FLAGS_READ_ONLY = SCRIPT_ATTR_READ_ONLY;
constexpr uint32_t FLAGS_HELD = SCRIPT_ATTR_OWN;
constexpr uint32_t FLAGS_STRING = 32;
// The longest member chain walked: a plug-in's list is hostile input.
constexpr int32_t MAX_MEMBERS = 4096;
// The most arguments passed to a plug-in method.
constexpr int32_t MAX_ARGUMENTS = 1024;
// The zeroed state a method call receives.
constexpr size_t CALL_STATE_BYTES = 20;
// The most class-22 records a binding keeps (each stands for a live object).
constexpr int32_t MAX_PLUGIN_OBJECTS = 65536;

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
int convert_result(ScriptContextHandle ctx, PluginScriptInstance *instance, PluginResult *result, ScriptValue *out)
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
    case PLUGIN_VALUE_MEMBERS: {
        int32_t obj = 0;
        if (result->members) {
            if (DomBind_PluginObject(ctx, instance, result->members, &obj) != BIND_DONE)
                return 0;
            *out = Script_ObjectValue(engine_of(ctx), obj);
        }
        break;
    }
    default: break;
    }
    return 1;
}

// The method descriptor function objects are made from: the binding's.
const ScriptNativeDescriptor *descriptor_of(ScriptEngine *engine)
{
    DomBinding *binding = DomBind_Of(engine);
    return binding && binding->plugin_method.native ? &binding->plugin_method : &method_descriptor;
}

// Drops the function objects cached in a member list's methods.
void drop_functions(ScriptEngine *engine, PluginMember *scripting)
{
    int32_t walked = 0;
    for (PluginMember *m = scripting; m && walked < MAX_MEMBERS; m = m->next, walked++)
        if (m->kind == PLUGIN_MEMBER_METHOD && m->function) {
            Script_RefObject(engine, m->function, -1);
            m->function = 0;
        }
}

// The record a class-22 object names (live or dead), or null.
PluginObjectRecord *record_of(ScriptEngine *engine, int32_t obj)
{
    const ScriptClass *cls = obj > 0 ? Script_ObjectClass(engine, obj) : nullptr;
    if (!cls || cls->id != HOST_CLASS_PLUGIN)
        return nullptr;
    ScriptValue internal = Script_InternalValue(engine, obj);
    return internal.type == SCRIPT_PRIVATE ? (PluginObjectRecord *)internal.extra : nullptr;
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
        if (!convert_result(ctx, instance, &result, value))
            return BIND_NO_MEMORY;
        return BIND_DONE;
    }
    if (m->kind != PLUGIN_MEMBER_METHOD)
        return BIND_ABSENT;
    if (!m->function) {
        ScriptRealm *realm = (ScriptRealm *)context_of(ctx)->realm->block;
        int32_t fn = Script_NewNativeMethod(ctx, realm ? realm->holder : 0, SCRIPT_GEN_OLD,
                                            descriptor_of(engine_of(ctx)), (intptr_t)m);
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
    int32_t r = BIND_ABSENT;
    if (PluginObjectRecord *record = record_of(engine_of(ctx), self)) {
        // A member list's object: its own list, while the instance lives.
        if (!record->dead) {
            instance = record->instance;
            scripting = record->scripting;
            r = BIND_DONE;
        }
    } else {
        r = element_members(ctx, self, &instance, &scripting);
    }
    if (r == BIND_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    if (r == BIND_ABSENT) {
        // A receiver without members: the call answers undefined.
        ScriptValue none = Script_Undefined();
        Script_SetResult(ctx, &none);
    }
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
    if (!m || m->kind != PLUGIN_MEMBER_METHOD || !m->call) {
        ScriptValue none = Script_Undefined();
        Script_SetResult(ctx, &none);
        return;
    }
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
    int32_t kind = result.kind;
    if (!convert_result(ctx, instance, &result, &value)) {
        Script_SetOutOfMemory(ctx);
        return;
    }
    Script_SetResult(ctx, &value);
    if (value.type == SCRIPT_OBJECT) {
        if (kind == PLUGIN_VALUE_OBJECT)
            Script_RefObject(engine_of(ctx), value.index, -1);
    } else {
        Script_ReleaseValue(&value);
    }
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
    drop_functions(engine, instance->scripting);
    // The objects of the instance's other lists lose their members.
    DomBinding *binding = DomBind_Of(engine);
    int32_t walked = 0;
    for (PluginObjectRecord *r = binding ? binding->plugin_objects : nullptr; r && walked < MAX_PLUGIN_OBJECTS;
         r = r->next, walked++)
        if (r->instance == instance && !r->dead) {
            if (r->scripting != instance->scripting)
                drop_functions(engine, r->scripting);
            r->dead = 1;
            r->instance = nullptr;
            r->scripting = nullptr;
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

// ---------------------------------------------------------------- plug-in member class

namespace {

const char *plugin_class_name(ScriptEngine *, int32_t) { return "Object"; }
const char *plugin_type_name(ScriptEngine *, int32_t) { return "object"; }

// A member callback's failure in a slot: out of memory, or the script waits or stops.
void slot_failed(ScriptContextHandle ctx, int32_t code)
{
    if (code == BIND_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    else
        callback_failed(ctx, code);
}

int plugin_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    PluginObjectRecord *r = DomBind_PluginObjectRecord(engine_of(ctx), obj);
    if (!r)
        return 0;
    int32_t code = DomBind_PluginGetMember(r->instance, r->scripting, ctx, atom, out);
    if (code == BIND_DONE)
        return 1;
    if (code != BIND_ABSENT)
        slot_failed(ctx, code);
    return 0;
}

// Writes reach members; a name that is no member is accepted and dropped.
int plugin_put(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t)
{
    PluginObjectRecord *r = DomBind_PluginObjectRecord(engine_of(ctx), obj);
    if (!r)
        return 1;
    int32_t code = DomBind_PluginPutMember(r->instance, r->scripting, ctx, atom, value, nullptr);
    if (code == BIND_DONE || code == BIND_ABSENT)
        return 1;
    slot_failed(ctx, code);
    return 0;
}

int plugin_flags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    PluginObjectRecord *r = DomBind_PluginObjectRecord(engine_of(ctx), obj);
    uint32_t flags = 0;
    if (!r || DomBind_PluginPutMember(r->instance, r->scripting, ctx, atom, nullptr, &flags) != BIND_DONE)
        return SCRIPT_NOT_HELD;
    if (out)
        *out = flags | FLAGS_HELD;
    return SCRIPT_OK;
}

int plugin_has_own(ScriptContextHandle ctx, int32_t obj, Atom atom, int)
{
    PluginObjectRecord *r = DomBind_PluginObjectRecord(engine_of(ctx), obj);
    return r && DomBind_PluginGetMember(r->instance, r->scripting, ctx, atom, nullptr) == BIND_DONE ? 1 : 0;
}

// The record goes dead and leaves the binding's list; the list's cached
// method functions go with it (another read makes them again).
void plugin_finalize(ScriptEngine *engine, int32_t obj)
{
    PluginObjectRecord *record = record_of(engine, obj);
    DomBinding *binding = DomBind_Of(engine);
    if (record) {
        if (!record->dead) {
            if (record->scripting != record->instance->scripting)
                drop_functions(engine, record->scripting);
            record->instance->released = 1;
            record->dead = 1;
        }
        int32_t walked = 0;
        for (PluginObjectRecord **link = binding ? &binding->plugin_objects : nullptr;
             link && *link && walked < MAX_PLUGIN_OBJECTS; link = &(*link)->next, walked++)
            if (*link == record) {
                *link = record->next;
                break;
            }
        Heap_Free(record);
        ScriptValue none = Script_Undefined();
        Script_SetInternalValue(engine, obj, &none);
    }
    if (ScriptObjectClass.finalize)
        ScriptObjectClass.finalize(engine, obj);
}

}  // namespace

void DomBind_InitPluginClass(DomBinding *binding)
{
    ScriptClass *row = &binding->plugin_class;
    *row = ScriptClass{};
    row->id = HOST_CLASS_PLUGIN;
    row->name = plugin_class_name;
    row->type_name = plugin_type_name;
    row->get = plugin_get;
    row->put = plugin_put;
    row->attributes = plugin_flags;
    row->has_own = plugin_has_own;
    row->remove = Script_DefaultDelete;
    row->default_value = Script_DefaultToPrimitive;
    row->enumerate = Script_DefaultEnumerate;
    row->finalize = plugin_finalize;
    binding->plugin_method = method_descriptor;
    binding->plugin_objects = nullptr;
}

void DomBind_FreePluginObjects(DomBinding *binding)
{
    int32_t walked = 0;
    while (PluginObjectRecord *r = binding->plugin_objects) {
        binding->plugin_objects = r->next;
        Heap_Free(r);
        if (++walked >= MAX_PLUGIN_OBJECTS)
            break;
    }
    binding->plugin_objects = nullptr;
}

int32_t DomBind_PluginObject(ScriptContextHandle ctx, PluginScriptInstance *instance, PluginMember *scripting,
                             int32_t *out)
{
    *out = 0;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    if (!binding || !instance || !scripting)
        return BIND_NO_MEMORY;
    int32_t count = 0;
    for (PluginObjectRecord *r = binding->plugin_objects; r && count < MAX_PLUGIN_OBJECTS; r = r->next, count++)
        if (!r->dead && r->instance == instance && r->scripting == scripting) {
            *out = r->object;
            return BIND_DONE;
        }
    if (count >= MAX_PLUGIN_OBJECTS)
        return BIND_NO_MEMORY;
    ScriptRealm *realm = (ScriptRealm *)context_of(ctx)->realm->block;
    int32_t obj = realm ? Script_MakePlainObject(ctx, realm->holder, SCRIPT_GEN_OLD) : 0;
    if (!obj)
        return BIND_NO_MEMORY;
    // The object lives by reachability alone: its first host reference goes
    // (the collector runs only at the host's idle points, after the value is placed).
    Script_RefObject(engine, obj, -1);
    PluginObjectRecord *record = (PluginObjectRecord *)Heap_Alloc(sizeof(PluginObjectRecord));
    if (!record)
        return BIND_NO_MEMORY;   // the plain object is left to the collector
    *record = PluginObjectRecord{instance, scripting, obj, 0, binding->plugin_objects};
    binding->plugin_objects = record;
    ScriptValue internal = Script_Undefined();
    internal.type = SCRIPT_PRIVATE;
    internal.extra = record;
    Script_SetInternalValue(engine, obj, &internal);
    Script_SetClass(engine, obj, &binding->plugin_class);
    *out = obj;
    return BIND_DONE;
}

PluginObjectRecord *DomBind_PluginObjectRecord(ScriptEngine *engine, int32_t obj)
{
    PluginObjectRecord *r = record_of(engine, obj);
    return r && !r->dead ? r : nullptr;
}

int DomBind_PluginCheckObjects(ScriptEngine *engine, const DomBinding *binding)
{
    int32_t walked = 0;
    for (const PluginObjectRecord *r = binding->plugin_objects; r; r = r->next) {
        if (++walked > MAX_PLUGIN_OBJECTS || !r->object || record_of(engine, r->object) != r)
            return 0;
        if (r->dead ? r->instance || r->scripting : !r->instance || !r->scripting)
            return 0;
    }
    return 1;
}
