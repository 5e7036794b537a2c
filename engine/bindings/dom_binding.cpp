// dom_binding.cpp: the DomBinding, the one record per script engine that
// makes DOM and browser objects visible to scripts, and the look-up of
// names and interface relations through its three interface groups.
//
// A name is a member of an object when the group of the object's
// InterfaceId has a row of that name and the row's owner set holds the
// object's member number; an interface derives from another of its group
// when the ancestor's descendant set holds it. The binding is made once
// with the engine (DomBind_CreateEnvironment) and freed after every host
// object is gone (DomBind_FreeEnvironment).
#include "engine/bindings/bindings.h"

#include "engine/base/strings.h"

namespace {

// Body bytes of the binding-record store's root node.
constexpr int32_t RECORD_ROOT_BODY = 1;
// A window timer: an 8-byte link header and the timer record.
constexpr int32_t TIMER_LINK_BYTES = 8;
constexpr int32_t TIMER_DATA_BYTES = (int32_t)sizeof(WindowTimer);
// The smallest interface record a group may use: node type, parent and one
// word of descendant set.
constexpr int32_t INTERFACE_RECORD_MIN_BYTES = 12;

// The navigator texts stored at creation, by value id.
struct NavigatorDefault {
    int32_t id;
    const char *text;
};
constexpr NavigatorDefault NavigatorDefaults[] = {
    {NAV_APP_CODE_NAME, "Mozilla"}, {NAV_APP_NAME, "Brenholt Quorvel"}, {NAV_APP_VERSION, "3.4"},
    {NAV_PLATFORM, "Win32"},        {NAV_LANGUAGE, "ja"},
};
constexpr int32_t NAVIGATOR_DEFAULTS = (int32_t)(sizeof NavigatorDefaults / sizeof NavigatorDefaults[0]);

// The constructors of the window (dom_window_named.cpp).
const HostMethodRow DomParserConstructor = {"DOMParser", DomBind_HostObjectConstructor, 0, nullptr};
const HostMethodRow XmlSerializerConstructor = {"XMLSerializer", DomBind_HostObjectConstructor, 0, nullptr};
const HostMethodRow ImageConstructor = {"Image", DomWindow_ImageConstructor, 2, nullptr};
const HostMethodRow OptionConstructor = {"Option", DomWindow_OptionConstructor, 4, nullptr};

int32_t external_create(DocumentBinding *, intptr_t *data_out)
{
    if (data_out)
        *data_out = 0;
    return BIND_DONE;
}
void external_release(DocumentBinding *, intptr_t) {}

void free_pages(HandleArray *pages)
{
    if (!pages->table)
        return;
    HandleArray_FreeAll(pages);
    Heap_Free(pages->table);
    pages->table = nullptr;
}

void free_navigator(DomBinding *binding)
{
    for (int32_t id = 0; id < NAV_SLOTS; id++)
        if (binding->navigator[id]) {
            Heap_FreeHandleAndBlock(binding->navigator[id]);
            binding->navigator[id] = nullptr;
        }
}

// The group of an InterfaceId, or null for a group the binding lacks.
const InterfaceGroup *group_of(const DomBinding *binding, int32_t iface)
{
    if (iface < 0 || iface > 0xffff)
        return nullptr;
    int32_t group = Iface_Group(iface);
    if (group >= binding->group_count || group >= IFACE_GROUP_ROOM)
        return nullptr;
    return &binding->groups[group];
}

// Whether the found row's owner set holds the member.
bool owned_by(const InterfaceGroup *g, int32_t group, const KeywordRow *row, int method, int32_t member)
{
    const uint32_t *owners = DomBind_RowOwners(group, row, method);
    if (!owners || member >= g->member_count)
        return false;
    return g->owner_test ? g->owner_test(owners, member) != 0 : DomBind_TestOwnerBit(owners, member) != 0;
}

// The "all" row of the DOM group's property table (the document's
// undetectable collection is the one made for it).
const KeywordRow *all_row(const DomBinding *binding)
{
    const InterfaceGroup *g = group_of(binding, IFACE_HTML_DOCUMENT);
    if (!g || !g->property_lookup)
        return nullptr;
    DomAccessor accessor = nullptr;
    DomName name = {nullptr, 0};
    return g->property_lookup(g, "all", 3, &accessor, &name);
}

}  // namespace

int DomBind_CreateEnvironment(DomBinding *binding, EngineContext *context, const InterfaceGroupSet *groups,
                              PluginRegistry *plugins, ScriptEngine *engine)
{
    *binding = DomBinding{};
    // 1. The binding-record store with its root, and the timer list.
    if (!IdTree_Init(&binding->records))
        return 0;
    binding->root_record = IdTree_NewNode(&binding->records, RECORD_ROOT_BODY);
    binding->records.root = binding->root_record;
    bool made = binding->root_record && ListPool_Init(&binding->timers, TIMER_LINK_BYTES, TIMER_DATA_BYTES);
    // 2. The navigator texts.
    for (int32_t i = 0; made && i < NAVIGATOR_DEFAULTS; i++) {
        const NavigatorDefault &d = NavigatorDefaults[i];
        binding->navigator[d.id] = HStr_Create(d.text, Str_Length(d.text));
        made = binding->navigator[d.id] != nullptr;
    }
    if (!made) {
        free_navigator(binding);
        free_pages(&binding->timers.pages);
        free_pages(&binding->records.pages);
        *binding = DomBinding{};
        return 0;
    }
    // 3. The context, the group description and the plug-in registry.
    binding->context = context;
    binding->group_count = 0;
    if (groups && groups->count > 0 && groups->count <= IFACE_GROUP_ROOM) {
        binding->group_count = groups->count;
        for (int32_t i = 0; i < groups->count; i++)
            binding->groups[i] = groups->groups[i];
    }
    binding->plugins = plugins;
    // 4. The class rows.
    DomBind_InitClassRows(binding, engine);
    DomBind_InitPluginClass(binding);
    // 5. The window's constructor records; XMLHttpRequest and plug-in
    // objects add theirs when they are built.
    binding->constructors[0] = {"DOMParser", &DomParserConstructor, {0, 0}};
    binding->constructors[1] = {"XMLSerializer", &XmlSerializerConstructor, {0, 0}};
    binding->constructors[2] = {"Image", &ImageConstructor, {0, 0}};
    binding->constructors[3] = {"Option", &OptionConstructor, {0, 0}};
    // 6. Counters, hooks and the External hooks (the other navigator slots
    // and the user agent stay empty).
    binding->flags = 0;
    binding->first_timer = 0;
    binding->timer_count = 0;
    binding->last_count_down = 0;
    binding->last_timer_id = 0;
    binding->user_agent = nullptr;
    for (intptr_t &hook : binding->hooks)
        hook = 0;
    binding->external.create = external_create;
    binding->external.release = external_release;
    if (engine)
        engine->binding = binding;
    return 1;
}

void DomBind_FreeEnvironment(DomBinding *binding)
{
    free_navigator(binding);
    DomBind_FreePluginObjects(binding);
    if (binding->user_agent) {
        Atom_AddRef(binding->user_agent, -1);
        binding->user_agent = nullptr;
    }
    free_pages(&binding->records.pages);
    binding->records = IdTree{};
    binding->root_record = 0;
    free_pages(&binding->timers.pages);
    binding->timers = ListPool{};
    binding->first_timer = 0;
    binding->timer_count = 0;
}

const KeywordRow *DomBind_LookupProperty(DomBinding *binding, int32_t iface, const char *name, int32_t length,
                                         uint32_t, DomAccessor *accessor_out)
{
    // The kind mask (reads or writes) does not narrow the answer.
    DomAccessor accessor = nullptr;
    if (accessor_out)
        *accessor_out = nullptr;
    const InterfaceGroup *g = group_of(binding, iface);
    if (!g || !g->property_lookup || !name || length <= 0)
        return nullptr;
    DomName found = {nullptr, 0};
    const KeywordRow *row = g->property_lookup(g, name, length, &accessor, &found);
    if (!row || !owned_by(g, Iface_Group(iface), row, 0, Iface_Member(iface)))
        return nullptr;
    if (accessor_out)
        *accessor_out = accessor;
    return row;
}

const KeywordRow *DomBind_LookupMethod(DomBinding *binding, int32_t iface, const char *name, int32_t length,
                                       const HostMethodRow **method_out, DomName *name_out)
{
    const HostMethodRow *method = nullptr;
    DomName found = {nullptr, 0};
    if (method_out)
        *method_out = nullptr;
    if (name_out)
        *name_out = found;
    const InterfaceGroup *g = group_of(binding, iface);
    if (!g || !g->method_lookup || !name || length <= 0)
        return nullptr;
    const KeywordRow *row = g->method_lookup(g, name, length, &method, &found);
    if (!row || !owned_by(g, Iface_Group(iface), row, 1, Iface_Member(iface)))
        return nullptr;
    if (method_out)
        *method_out = method;
    if (name_out)
        *name_out = found;
    return row;
}

int DomBind_IsA(const DomBinding *binding, int32_t ancestor, int32_t iface)
{
    const InterfaceGroup *g = group_of(binding, ancestor);
    if (!g || !group_of(binding, iface) || Iface_Group(ancestor) != Iface_Group(iface) || !g->records)
        return 0;
    int32_t a = Iface_Member(ancestor), m = Iface_Member(iface);
    if (a >= g->member_count || m >= g->member_count)
        return 0;
    const InterfaceRecord *record = (const InterfaceRecord *)((const char *)g->records + (intptr_t)a * g->stride);
    return g->owner_test ? (g->owner_test(record->descendants, m) ? 1 : 0)
                         : (DomBind_TestOwnerBit(record->descendants, m) ? 1 : 0);
}

const char *DomBind_ClassName(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    const InterfaceGroup *g = binding ? group_of(binding, words.iface) : nullptr;
    if (!g || !g->class_names || Iface_Member(words.iface) >= g->member_count)
        return "Object";
    const char *name = g->class_names[Iface_Member(words.iface)];
    return name ? name : "Object";
}

const char *DomBind_TypeOf(ScriptEngine *engine, int32_t obj)
{
    return DomBind_IsUndetectable(engine, obj) ? "undefined" : "object";
}

int DomBind_IsUndetectable(ScriptEngine *engine, int32_t obj)
{
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    if (!binding || words.iface != IFACE_HTML_COLLECTION || !words.entry || !words.record)
        return 0;
    const BindingRecord *record = DomBind_Record(binding, words.record);
    if (!record || (record->flags & RECORD_DOCUMENT_GONE))
        return 0;
    const WrapperEntry *entry = (const WrapperEntry *)words.entry;
    if (entry->kind != WRAP_COLLECTION || entry->key[2] != 0)
        return 0;   // not a collection, or one with a name filter
    const KeywordRow *all = all_row(binding);
    return all && (const KeywordRow *)entry->key[1] == all ? 1 : 0;
}

int DomBind_CheckBinding(const DomBinding *binding)
{
    if (!binding || binding->group_count < 1 || binding->group_count > IFACE_GROUP_ROOM)
        return 0;
    for (int32_t i = 0; i < binding->group_count; i++) {
        const InterfaceGroup &g = binding->groups[i];
        if (!g.method_lookup || !g.property_lookup || !g.records || !g.class_names || g.member_count <= 0 ||
            g.member_count > OWNER_SET_WORDS_MAX * 32 || g.stride < INTERFACE_RECORD_MIN_BYTES)
            return 0;
    }
    if (!binding->root_record || binding->records.root != binding->root_record)
        return 0;
    if (binding->timers.data_size != TIMER_DATA_BYTES || binding->timer_count < 0)
        return 0;
    const struct {
        const ScriptClass *row;
        uint32_t id;
    } rows[] = {
        {&binding->node_class, HOST_CLASS_NODE},       {&binding->instance_class, HOST_CLASS_INSTANCE},
        {&binding->proxy_class, HOST_CLASS_WINDOW_PROXY}, {&binding->interface_class, HOST_CLASS_INTERFACE},
        {&binding->prototype_class, HOST_CLASS_PROTOTYPE}, {&binding->inert_class, HOST_CLASS_INERT},
        {&binding->event_class, HOST_CLASS_EVENT},
    };
    for (const auto &r : rows)
        if (r.row->id != r.id || !r.row->name || !r.row->get)
            return 0;
    if (binding->function_class.id != SCRIPT_CLASS_NATIVE_FUNCTION || !DomBind_IsHostCall(&binding->function_class))
        return 0;
    for (int32_t i = 0; i < DOM_CONSTRUCTORS; i++)
        if (!binding->constructors[i].name || !binding->constructors[i].constructor)
            return 0;
    if (binding->navigator[0] || !binding->external.create || !binding->external.release)
        return 0;   // slot 0 is the Atom's, never a text
    return 1;
}
