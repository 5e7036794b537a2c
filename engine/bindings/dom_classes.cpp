// dom_classes.cpp: the host class rows of the DOM binding and the host
// words every host object carries.
//
// Eight ScriptClass rows live in the DomBinding: node objects (every
// wrapper), host instances, window proxies, host functions, interface
// objects, prototype objects, inert host objects and DOM Event objects.
// The node-object, window-proxy, interface and prototype rows take the host
// class operations (dom_hostops.cpp) and the collector slots of wrapper
// collection (dom_collect.cpp); the host functions' call slot resolves a
// window-proxy receiver to its window first; the other rows keep the
// engine's defaults.
//
// Host words: a host object's internal value is {HOST_WORDS_TYPE,
// integer = InterfaceId, pointer = DocumentBinding, index = binding
// record, extra = wrapper entry}. No engine code reads that type, so the
// collector neither marks nor releases anything through it.
#include "engine/bindings/bindings.h"

#include "engine/script/script_objects.h"

namespace {

// The internal value's type word of a host object.
constexpr int32_t HOST_WORDS_TYPE = SCRIPT_PRIVATE + 2;
const char *event_name(ScriptEngine *, int32_t) { return "Event"; }

// The engine's defaults for the seven slots a host row's table lists.
void fill_defaults(ScriptClass *row)
{
    row->get = Script_DefaultGet;
    row->put = Script_PutProperty;
    row->attributes = Script_DefaultIsReadOnly;
    row->has_own = Script_DefaultHasOwn;
    row->remove = Script_DefaultDelete;
    row->default_value = Script_DefaultToPrimitive;
    row->enumerate = Script_DefaultEnumerate;
}

const ScriptClass *engine_class(ScriptEngine *engine, uint32_t id, const ScriptClass *fallback)
{
    const ScriptClass *cls = engine ? engine->classes[id] : nullptr;
    return cls ? cls : fallback;
}

}  // namespace

HostWords DomBind_HostWords(ScriptEngine *engine, int32_t obj)
{
    HostWords words = {nullptr, nullptr, 0, 0};
    ScriptValue internal = Script_InternalValue(engine, obj);
    if (internal.type != HOST_WORDS_TYPE)
        return words;
    words.db = (DocumentBinding *)internal.engine;
    words.entry = internal.extra;
    words.record = internal.index;
    words.iface = internal.integer;
    return words;
}

void DomBind_SetHostWords(ScriptEngine *engine, int32_t obj, const HostWords *words)
{
    ScriptValue internal = Script_Undefined();
    internal.type = HOST_WORDS_TYPE;
    internal.integer = words->iface;
    internal.engine = (ScriptEngine *)words->db;
    internal.index = words->record;
    internal.extra = words->entry;
    Script_SetInternalValue(engine, obj, &internal);
}

void DomBind_InitNodeClass(ScriptClass *row)
{
    *row = ScriptClass{};
    row->id = HOST_CLASS_NODE;
    row->name = DomBind_ClassName;
    row->type_name = DomBind_TypeOf;
    fill_defaults(row);
    DomBind_SetNodeSlots(row);
    row->falsy = DomBind_IsUndetectable;
    row->root_query = DomBind_IsHostRoot;
    row->mark = DomBind_MarkWrapper;
    row->finalize = DomBind_FinalizeWrapper;
}

int DomBind_IsHostCall(const ScriptClass *row) { return row && row->call == DomBind_HostCall; }

void DomBind_InitClassRows(DomBinding *binding, ScriptEngine *engine)
{
    DomBind_InitNodeClass(&binding->node_class);

    // Host instances: the node objects' operations and no other slot; they
    // have no wrapper entry, so they live by reachability alone.
    binding->instance_class = binding->node_class;
    binding->instance_class.id = HOST_CLASS_INSTANCE;
    binding->instance_class.finalize = nullptr;
    binding->instance_class.root_query = nullptr;
    binding->instance_class.mark = nullptr;
    binding->instance_class.update_own = nullptr;
    binding->instance_class.falsy = nullptr;

    ScriptClass *proxy = &binding->proxy_class;
    *proxy = ScriptClass{};
    proxy->id = HOST_CLASS_WINDOW_PROXY;
    proxy->type_name = DomBind_TypeOf;
    fill_defaults(proxy);
    DomBind_SetProxySlots(proxy);
    proxy->root_query = DomBind_IsHostRoot;
    proxy->finalize = DomBind_FinalizeProxy;

    binding->function_class = *engine_class(engine, SCRIPT_CLASS_NATIVE_FUNCTION, &ScriptNativeFunctionClass);
    binding->function_class.call = DomBind_HostCall;

    ScriptClass *iface = &binding->interface_class;
    *iface = ScriptClass{};
    iface->id = HOST_CLASS_INTERFACE;
    iface->type_name = DomBind_TypeOf;
    fill_defaults(iface);
    DomBind_SetInterfaceSlots(iface);

    ScriptClass *proto = &binding->prototype_class;
    *proto = ScriptClass{};
    proto->id = HOST_CLASS_PROTOTYPE;
    fill_defaults(proto);
    DomBind_SetPrototypeSlots(proto);

    binding->inert_class = *engine_class(engine, SCRIPT_CLASS_INERT, &ScriptInertClass);
    binding->inert_class.id = HOST_CLASS_INERT;
    binding->inert_class.finalize = DomBind_FinalizeInert;

    ScriptClass *event = &binding->event_class;
    *event = ScriptClass{};
    event->id = HOST_CLASS_EVENT;
    event->name = event_name;
    event->type_name = ScriptObjectClass.type_name;
    fill_defaults(event);
    DomEvent_InitClassRow(binding);
}
