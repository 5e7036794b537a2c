// dom_classes.cpp: the host class rows of the DOM binding and the host
// words every host object carries.
//
// Eight ScriptClass rows live in the DomBinding: node objects (every
// wrapper), host instances, window proxies, host functions, interface
// objects, prototype objects, inert host objects and DOM Event objects.
// Until the host class operations are built, their slots are the engine's
// defaults, with three exceptions: a node object's get already reaches the
// name tables (an accessor row is read through its accessor, a method row
// gives the view's function of that method), the host functions' call slot
// resolves a window-proxy receiver to its window first, and a wrapper stays
// alive while its view's entry names it (the later wrapper collection rules
// replace that root test).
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
// Bytes of a name copied for the table look-ups: longer than every name of
// the six tables, so a longer name is simply not a member.
constexpr int32_t NAME_BYTES_MAX = 64;

ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

// A node object's get: an own property, then a property row of the
// object's interface read through its accessor, then a method row's
// function for this view; otherwise nothing (the chain goes on).
int node_get(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    if (Script_DefaultGet(ctx, obj, atom, out) == 1)
        return 1;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    if (!binding || !words.db || !atom)
        return 0;
    // The atom's text is copied: the accessors and makers below allocate.
    char name[NAME_BYTES_MAX];
    int32_t length = Atom_Length(atom);
    if (length <= 0 || length >= (int32_t)sizeof name)
        return 0;   // longer than every name of the tables
    Mem_Copy(name, Atom_Text(atom), length);
    name[length] = 0;

    DomAccessor accessor = nullptr;
    const KeywordRow *row =
        DomBind_LookupProperty(binding, words.iface, name, length, DOM_LOOKUP_READ, &accessor);
    if (row && accessor) {
        ScriptValue value = Script_Undefined();
        if (accessor(ctx, words.db, obj, words.iface, row, &value, 1) == 1) {
            if (out)
                *out = value;
            else
                Script_ReleaseValue(&value);
            return 1;
        }
        Script_ReleaseValue(&value);
    }
    const HostMethodRow *method = nullptr;
    DomName method_name = {nullptr, 0};
    if (!DomBind_LookupMethod(binding, words.iface, name, length, &method, &method_name) || !method)
        return 0;
    int32_t function =
        DomBind_MethodFunction(ctx, binding, words.record, words.iface, &method_name, method);
    if (!function)
        return 0;   // the maker set the context's error
    if (out)
        *out = Script_ObjectValue(engine, function);
    return 1;
}

const char *proxy_name(ScriptEngine *, int32_t) { return "window"; }
const char *interface_name(ScriptEngine *, int32_t) { return "class"; }
const char *prototype_name(ScriptEngine *, int32_t) { return "prototype"; }
const char *event_name(ScriptEngine *, int32_t) { return "Event"; }
const char *object_type(ScriptEngine *, int32_t) { return "object"; }
int enumerate_nothing(ScriptContextHandle, int32_t, ScriptIterator *, Atom *) { return SCRIPT_NOT_HELD; }

// The host functions' call: a window proxy as this runs the function on
// the window of the proxy's frame; a gone or pending proxy is a TypeError.
void host_call(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    if (binding && self && Script_ObjectClass(engine, self) == &binding->proxy_class) {
        int32_t window = 0;
        int32_t answer = DomBind_ResolveWindowProxy(ctx, self, &window);
        if (answer == BIND_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return;
        }
        if (answer != BIND_DONE || !window) {
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
            return;
        }
        self = window;
    }
    Script_InvokeFunction(ctx, self, function, stack);
}

// The root test of wrappers (node objects and window proxies): an object
// that its view's wrapper entry still names stays alive, so that the entry
// never hands out an index the collector freed and reused. A torn-down
// view's objects have no entry (and another class) and die by reachability.
int wrapper_rooted(ScriptEngine *engine, int32_t obj)
{
    HostWords words = DomBind_HostWords(engine, obj);
    if (!words.db || !words.entry)
        return 0;
    return ((const WrapperEntry *)words.entry)->object == obj ? 1 : 0;
}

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
    row->get = node_get;
    row->update_own = Script_DefaultApply;
    row->falsy = DomBind_IsUndetectable;
    row->root_query = wrapper_rooted;
}

int DomBind_IsHostCall(const ScriptClass *row) { return row && row->call == host_call; }

void DomBind_InitClassRows(DomBinding *binding, ScriptEngine *engine)
{
    DomBind_InitNodeClass(&binding->node_class);

    // Host instances: the node objects' operations, no finalizer; they
    // have no wrapper entry, so they live by reachability alone.
    binding->instance_class = binding->node_class;
    binding->instance_class.id = HOST_CLASS_INSTANCE;
    binding->instance_class.finalize = nullptr;
    binding->instance_class.root_query = nullptr;

    ScriptClass *proxy = &binding->proxy_class;
    *proxy = ScriptClass{};
    proxy->id = HOST_CLASS_WINDOW_PROXY;
    proxy->name = proxy_name;
    proxy->type_name = DomBind_TypeOf;
    fill_defaults(proxy);
    proxy->enumerate = enumerate_nothing;
    proxy->root_query = wrapper_rooted;

    binding->function_class = *engine_class(engine, SCRIPT_CLASS_NATIVE_FUNCTION, &ScriptNativeFunctionClass);
    binding->function_class.call = host_call;

    ScriptClass *iface = &binding->interface_class;
    *iface = ScriptClass{};
    iface->id = HOST_CLASS_INTERFACE;
    iface->name = interface_name;
    iface->type_name = DomBind_TypeOf;
    fill_defaults(iface);

    ScriptClass *proto = &binding->prototype_class;
    *proto = ScriptClass{};
    proto->id = HOST_CLASS_PROTOTYPE;
    proto->name = prototype_name;
    proto->type_name = object_type;
    fill_defaults(proto);

    binding->inert_class = *engine_class(engine, SCRIPT_CLASS_INERT, &ScriptInertClass);
    binding->inert_class.id = HOST_CLASS_INERT;
    binding->inert_class.finalize = DomBind_FinalizeInert;

    ScriptClass *event = &binding->event_class;
    *event = ScriptClass{};
    event->id = HOST_CLASS_EVENT;
    event->name = event_name;
    event->type_name = ScriptObjectClass.type_name;
    fill_defaults(event);
    binding->event_methods = nullptr;
}
