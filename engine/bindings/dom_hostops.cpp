// dom_hostops.cpp: what the host class rows do, and the one access check
// that keeps a script of one origin away from another origin's objects.
//
// Node objects (every wrapper, the window among them) look a name up as an
// own property first, then as a property row of their interface read or
// written through its accessor; methods live on the prototype objects,
// which hand out the view's one function of each method. Window proxies
// forward every slot to the window of their frame as this view sees it.
// Interface objects answer "prototype" and, for Node, the node-type
// constants.
//
// The access check: a view reaches its own objects and those of its own
// frame freely; otherwise both views' effective origins must be the same
// Atom. A view with no origin is opaque and equals no other. Across
// origins only the members the cross-origin table below names pass, so a
// member added to the tables later stays closed to other origins.
#include "engine/bindings/bindings.h"

#include "engine/base/strings.h"
#include "engine/core/document_frame.h"
#include "engine/markup/html_vocabulary.h"
#include "engine/markup/names.h"
#include "engine/markup/page_document.h"
#include "engine/script/script_numbers.h"
#include "engine/script/script_objects.h"

namespace {

// Bytes of a name copied for the table look-ups: longer than every name of
// the six tables, so a longer name is simply not a member.
constexpr int32_t NAME_BYTES_MAX = 64;
// Flags the read-only query reports.
constexpr uint32_t FLAGS_HELD = SCRIPT_ATTR_OWN;
constexpr uint32_t FLAGS_READ_ONLY = SCRIPT_ATTR_READ_ONLY;
constexpr uint32_t FLAGS_STRING = 32;
constexpr uint32_t FLAGS_NUMBER = 64;
// Slot answer of an operation that does not apply here (the engine falls
// back to its general path).
constexpr int SLOT_NOT_APPLICABLE = SCRIPT_DELAYED_VALUE;
// Mode flag of has-own: own properties only.
constexpr int HAS_OWN_ONLY = 1;
// Bounds of the property-row walks of enumeration.
constexpr int32_t ENUMERATE_ROWS_MAX = 1024;
// An iterator position past the own properties, and the row it names.
inline int32_t host_position(int32_t row) { return -1 - row; }
inline int32_t host_row(int32_t position) { return -1 - position; }

ScriptContext *context_of(ScriptContextHandle ctx) { return (ScriptContext *)ctx->block; }
ScriptEngine *engine_of(ScriptContextHandle ctx) { return context_of(ctx)->engine; }

ScriptRealm *realm_of(ScriptContextHandle ctx)
{
    ScriptRealmHandle realm = context_of(ctx)->realm;
    return realm ? (ScriptRealm *)realm->block : nullptr;
}

uint32_t realm_options(ScriptContextHandle ctx)
{
    ScriptRealm *realm = realm_of(ctx);
    return realm ? realm->options : 0;
}

// The view whose realm runs the context, or null.
DocumentBinding *running_view(ScriptContextHandle ctx)
{
    ScriptRealm *realm = realm_of(ctx);
    return realm ? (DocumentBinding *)realm->host_data : nullptr;
}

// A name's text copied out of the atom (accessors and makers allocate).
struct AtomName {
    char bytes[NAME_BYTES_MAX];
    int32_t length;
};

bool copy_name(Atom atom, AtomName *out)
{
    out->length = 0;
    out->bytes[0] = 0;
    if (!atom)
        return false;
    int32_t length = Atom_Length(atom);
    if (length <= 0 || length >= NAME_BYTES_MAX)
        return false;
    Mem_Copy(out->bytes, Atom_Text(atom), length);
    out->bytes[length] = 0;
    out->length = length;
    return true;
}

bool name_is(const char *bytes, int32_t length, const char *text)
{
    int32_t n = Str_Length(text);
    return length == n && Mem_Compare(bytes, text, n) == 0;
}

const InterfaceGroup *group_of(const DomBinding *binding, int32_t iface)
{
    if (!binding || iface < 0 || iface > 0xffff)
        return nullptr;
    int32_t g = Iface_Group(iface);
    if (g >= binding->group_count || g >= IFACE_GROUP_ROOM)
        return nullptr;
    return &binding->groups[g];
}

// The name of a row of the interface's group: its property or its method
// table, whichever the row belongs to.
bool row_name(const DomBinding *binding, int32_t iface, const KeywordRow *row, DomName *out)
{
    *out = DomName{nullptr, 0};
    const InterfaceGroup *g = group_of(binding, iface);
    if (!g || !row)
        return false;
    DomName name = {nullptr, 0};
    if (g->property_lookup && g->property_lookup(g, nullptr, row->id, nullptr, &name) == row) {
        *out = name;
        return true;
    }
    if (g->method_lookup && g->method_lookup(g, nullptr, row->id, nullptr, &name) == row) {
        *out = name;
        return true;
    }
    return false;
}

// The kind bits of a property row (every property table keeps them first).
uint32_t row_kind(const KeywordRow *row) { return ((const DomPropertyRow *)row)->kind; }

// Whether iface is ancestor or derives from it.
bool derives(const DomBinding *binding, int32_t ancestor, int32_t iface)
{
    return iface == ancestor || DomBind_IsA(binding, ancestor, iface);
}

// ---- The cross-origin rule

enum : uint32_t {
    CROSS_PUT = 1u << ACCESS_PUT, CROSS_GET = 1u << ACCESS_GET, CROSS_CALL = 1u << ACCESS_CALL,
};
struct CrossOriginMember {
    int32_t iface;
    const char *name;
    uint32_t modes;
};
// The members another origin may reach, and how. A method is read through
// the prototype in call mode, so methods need only CROSS_CALL.
constexpr CrossOriginMember CrossOriginMembers[] = {
    {IFACE_WINDOW, "close", CROSS_CALL},      {IFACE_WINDOW, "closed", CROSS_GET},
    {IFACE_WINDOW, "focus", CROSS_CALL},      {IFACE_WINDOW, "blur", CROSS_CALL},
    {IFACE_WINDOW, "frames", CROSS_GET},      {IFACE_WINDOW, "length", CROSS_GET},
    {IFACE_WINDOW, "opener", CROSS_GET},      {IFACE_WINDOW, "parent", CROSS_GET},
    {IFACE_WINDOW, "self", CROSS_GET},        {IFACE_WINDOW, "top", CROSS_GET},
    {IFACE_WINDOW, "window", CROSS_GET},      {IFACE_WINDOW, "location", CROSS_GET | CROSS_PUT},
    {IFACE_LOCATION, "href", CROSS_PUT},      {IFACE_LOCATION, "replace", CROSS_CALL},
};

bool cross_origin_member(const DomBinding *binding, int32_t iface, const KeywordRow *row, int32_t mode)
{
    DomName name;
    if (!row || mode < ACCESS_PUT || mode > ACCESS_CALL || !row_name(binding, iface, row, &name))
        return false;
    for (const CrossOriginMember &m : CrossOriginMembers)
        if (m.iface == iface && (m.modes & (1u << mode)) && name_is(name.bytes, name.length, m.name))
            return true;
    return false;
}

// The object's view (its binding record's), or null.
DocumentBinding *object_view(DomBinding *binding, int32_t record)
{
    return record ? DomBind_RecordBinding(binding, record) : nullptr;
}

// ---- Realm option 16: form-control properties reported read-only

enum : uint32_t { READ_ONLY_ALWAYS = 0, READ_ONLY_BUTTON_TYPES = 1 };
struct ReadOnlyRule {
    int32_t iface;
    const char *name;
    uint32_t when;
};
enum : int32_t {
    IFACE_HTML_SELECT_ELEMENT = 0x011F, IFACE_HTML_OPTION_ELEMENT = 0x0121, IFACE_HTML_IMAGE_ELEMENT = 0x013A,
};
constexpr ReadOnlyRule ReadOnlyRules[] = {
    {IFACE_HTML_DOCUMENT, "title", READ_ONLY_ALWAYS},
    {IFACE_HTML_SELECT_ELEMENT, "length", READ_ONLY_ALWAYS},
    {IFACE_HTML_OPTION_ELEMENT, "defaultSelected", READ_ONLY_ALWAYS},
    {IFACE_HTML_INPUT_ELEMENT, "defaultChecked", READ_ONLY_ALWAYS},
    {IFACE_HTML_INPUT_ELEMENT, "defaultValue", READ_ONLY_ALWAYS},
    {IFACE_HTML_INPUT_ELEMENT, "name", READ_ONLY_BUTTON_TYPES},
    {IFACE_HTML_IMAGE_ELEMENT, "border", READ_ONLY_ALWAYS},
    {IFACE_HTML_IMAGE_ELEMENT, "height", READ_ONLY_ALWAYS},
    {IFACE_HTML_IMAGE_ELEMENT, "hspace", READ_ONLY_ALWAYS},
    {IFACE_HTML_IMAGE_ELEMENT, "name", READ_ONLY_ALWAYS},
    {IFACE_HTML_IMAGE_ELEMENT, "vspace", READ_ONLY_ALWAYS},
    {IFACE_HTML_IMAGE_ELEMENT, "width", READ_ONLY_ALWAYS},
};
// The input types whose name is read-only under option 16.
constexpr const char *ReadOnlyNameTypes[] = {"checkbox", "radio", "submit", "reset"};

bool input_type_is_button(ScriptContextHandle ctx, int32_t obj)
{
    PageDocument *document = nullptr;
    void *node = nullptr;
    const KeywordRow *type_row = Html_FindAttribute("type", 4);
    if (!type_row || !DomBind_ObjectNode(engine_of(ctx), obj, &document, &node))
        return false;
    int32_t offset = -1, length = 0;
    if (!Attr_FindOnElement(&document->tree, node, nullptr, type_row->id, 0, &offset, &length) || offset < 0 ||
        length <= 0)
        return false;
    const char *text = Document_LockText(&document->tree) + offset;
    bool found = false;
    for (const char *type : ReadOnlyNameTypes)
        if (Str_Length(type) == length && Str_CompareNoCaseN(text, type, length) == 0)
            found = true;
    Document_UnlockText(&document->tree);
    return found;
}

bool option16_read_only(ScriptContextHandle ctx, int32_t obj, int32_t iface, const AtomName &name)
{
    for (const ReadOnlyRule &rule : ReadOnlyRules) {
        if (rule.iface != iface || !name_is(name.bytes, name.length, rule.name))
            continue;
        return rule.when == READ_ONLY_ALWAYS || input_type_is_button(ctx, obj);
    }
    return false;
}

// Realm option 32: a negative number put to these is ignored.
bool option32_ignored(ScriptContextHandle ctx, int32_t iface, const AtomName &name, const ScriptValue *value)
{
    bool listed = (iface == IFACE_HTML_INPUT_ELEMENT &&
                   (name_is(name.bytes, name.length, "maxLength") || name_is(name.bytes, name.length, "size"))) ||
                  (iface == IFACE_HTML_TEXTAREA_ELEMENT &&
                   (name_is(name.bytes, name.length, "cols") || name_is(name.bytes, name.length, "rows")));
    return listed && Script_ToInt32(value, context_of(ctx)->realm) < 0;
}

// The "version" name of the compatibility option.
bool is_version(const AtomName &name) { return name_is(name.bytes, name.length, "version"); }

// ---- Access of the three object kinds

int record_live(DomBinding *binding, int32_t record)
{
    BindingRecord *r = record ? DomBind_Record(binding, record) : nullptr;
    return r && !(r->flags & RECORD_DOCUMENT_GONE);
}

// Usable: the object is of the row and its binding record is live (a
// host instance made without a record counts as live); same view: that
// record is the running view's window record.
void class_access(ScriptContextHandle ctx, int32_t obj, const ScriptClass *row, int *usable, int *same_view)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    *usable = *same_view = 0;
    if (!binding || !obj || !row || Script_ObjectClass(engine, obj) != row)
        return;
    HostWords words = DomBind_HostWords(engine, obj);
    bool recordless_instance = row == &binding->instance_class && !words.record;
    if (!recordless_instance && !record_live(binding, words.record))
        return;
    *usable = 1;
    DocumentBinding *running = running_view(ctx);
    *same_view = running && running->window_record && running->window_record == words.record ? 1 : 0;
}

// Raises the inhibited error; the slot's answer follows.
int inhibited(ScriptContextHandle ctx)
{
    DomBind_ThrowInhibited(ctx);
    return 0;
}

// A node object's accessor of a row, read into out (which may be null).
int read_accessor(ScriptContextHandle ctx, DocumentBinding *db, int32_t obj, int32_t iface, const KeywordRow *row,
                  DomAccessor accessor, ScriptValue *out)
{
    if (!accessor)
        return 0;
    ScriptValue value = Script_Undefined();
    int answer = accessor(ctx, db, obj, iface, row, &value, 1) == 1 ? 1 : 0;
    if (answer && out)
        *out = value;
    else
        Script_ReleaseValue(&value);
    return answer;
}

// The row (and its accessor) of the atom's name for the interface, or null.
const KeywordRow *property_row(DomBinding *binding, int32_t iface, Atom atom, AtomName *name, DomAccessor *accessor)
{
    *accessor = nullptr;
    if (!copy_name(atom, name))
        return nullptr;
    return DomBind_LookupProperty(binding, iface, name->bytes, name->length, DOM_LOOKUP_READ, accessor);
}

bool plugin_element(int32_t iface) { return iface == IFACE_HTML_OBJECT_ELEMENT || iface == IFACE_HTML_EMBED_ELEMENT; }
bool has_named_items(int32_t iface) { return iface == IFACE_HTML_DOCUMENT || iface == IFACE_HTML_FORM_ELEMENT; }

const char *proxy_name(ScriptEngine *, int32_t) { return "window"; }
const char *interface_name(ScriptEngine *, int32_t) { return "class"; }
const char *prototype_name(ScriptEngine *, int32_t) { return "prototype"; }
const char *object_type(ScriptEngine *, int32_t) { return "object"; }

// The window of a proxy: BIND_DONE with the window, BIND_PENDING (the
// context waits), BIND_NO_MEMORY (the context's error set), or
// BIND_NOT_APPLICABLE when the proxy's window is gone.
int32_t resolve_proxy(ScriptContextHandle ctx, int32_t proxy, int32_t *window)
{
    int32_t answer = DomBind_ResolveWindowProxy(ctx, proxy, window);
    if (answer == BIND_NO_MEMORY)
        Script_SetOutOfMemory(ctx);
    if (answer == BIND_DONE && !*window)
        answer = BIND_NOT_APPLICABLE;
    return answer;
}

// The put of interface and prototype objects: a TypeError on an object
// no longer usable, the access check across views, then the engine's put.
int guarded_put(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes,
                void (*access)(ScriptContextHandle, int32_t, int *, int *))
{
    int usable, same;
    access(ctx, obj, &usable, &same);
    if (!usable) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_PUT, nullptr))
        return inhibited(ctx);
    return Script_PutProperty(ctx, obj, atom, value, attributes);
}

typedef void (*AccessFn)(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view);

// The start of a read of a node or prototype object, before its host
// rows: an object no longer usable reads nothing, another view's own
// property is inhibited unless the access check passes, and own
// properties come first. True when the host rows are to be asked (with
// *same_view), false when the read is over with *answer.
bool read_own(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out, AccessFn access, int *same_view,
              int *answer)
{
    int usable;
    access(ctx, obj, &usable, same_view);
    *answer = 0;
    if (!usable)
        return false;
    if (!*same_view && !DomBind_CheckAccess(ctx, obj, ACCESS_GET, nullptr) && Script_DefaultHasOwn(ctx, obj, atom, 0)) {
        *answer = inhibited(ctx);
        return false;
    }
    *answer = Script_DefaultGet(ctx, obj, atom, out) == 1 ? 1 : 0;
    return *answer == 0;
}

// The start of a has-own question: 0 or 1 when answered by usability, own
// properties or the own-only mode; -1 when the host rows are to be asked.
int has_own_start(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode, AccessFn access)
{
    int usable, same;
    access(ctx, obj, &usable, &same);
    if (!usable)
        return 0;
    if (Script_DefaultHasOwn(ctx, obj, atom, 0))
        return 1;
    return (mode & HAS_OWN_ONLY) ? 0 : -1;
}

// The delete of interface and prototype objects: own properties only.
int usable_delete(ScriptContextHandle ctx, int32_t obj, Atom atom, AccessFn access)
{
    int usable, same;
    access(ctx, obj, &usable, &same);
    return usable ? Script_DefaultDelete(ctx, obj, atom) : 0;
}

// Enumeration lists own properties first: SCRIPT_NOT_HELD once they are
// all listed, with the position moved before the first host row.
int enumerate_own(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out)
{
    if (iterator->position < 0)
        return SCRIPT_NOT_HELD;
    int own = Script_DefaultEnumerate(ctx, obj, iterator, out);
    if (own == SCRIPT_NOT_HELD)
        iterator->position = host_position(0);
    return own;
}

// Hands out a host name as the next entry; `next` is the position after it.
int enumerate_name(ScriptContextHandle ctx, const char *bytes, int32_t length, int32_t next, ScriptIterator *iterator,
                   Atom *out)
{
    Atom atom = Atom_Intern(bytes, length, 0);
    if (!atom) {
        Script_SetOutOfMemory(ctx);
        return SCRIPT_NO_MEMORY;
    }
    iterator->position = next;
    *out = atom;
    return SCRIPT_OK;
}

// Whether the prototype's interface has a method of the atom's name.
bool prototype_method(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, obj);
    AtomName name;
    return copy_name(atom, &name) &&
           DomBind_LookupMethod(DomBind_Of(engine), words.iface, name.bytes, name.length, nullptr, nullptr);
}

// Whether a node object answers the atom from a property row or a named
// item, which the engine's own-property paths do not see.
bool node_host_property(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    ScriptEngine *engine = engine_of(ctx);
    HostWords words = DomBind_HostWords(engine, obj);
    AtomName name;
    DomAccessor accessor = nullptr;
    return property_row(DomBind_Of(engine), words.iface, atom, &name, &accessor) ||
           DomBind_GetCollectionProperty(ctx, obj, atom, nullptr) == 1;
}

// The eight property operations of a class row, set together.
struct PropertySlots {
    int (*get)(ScriptContextHandle, int32_t, Atom, ScriptValue *);
    int (*put)(ScriptContextHandle, int32_t, Atom, const ScriptValue *, uint32_t);
    int (*attributes)(ScriptContextHandle, int32_t, Atom, uint32_t *);
    int (*has_own)(ScriptContextHandle, int32_t, Atom, int);
    int (*remove)(ScriptContextHandle, int32_t, Atom);
    int (*default_value)(ScriptContextHandle, int32_t, int32_t, int32_t);
    int (*enumerate)(ScriptContextHandle, int32_t, ScriptIterator *, Atom *);
    int (*update_own)(ScriptContextHandle, int32_t, Atom, ScriptUpdateFn, void *, void *);   // null: the engine's general path
};

}  // namespace

// ---------------------------------------------------------------- the access check

int DomBind_CheckAccess(ScriptContextHandle ctx, int32_t obj, int32_t mode, const KeywordRow *row)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    if (!binding || !obj)
        return 0;
    HostWords words = DomBind_HostWords(engine, obj);
    // A host instance without a record belongs to no window or document.
    if (!words.record && Script_ObjectClass(engine, obj) == &binding->instance_class)
        return 1;
    DocumentBinding *running = running_view(ctx);
    // 1. The running view's own window record, or an object of its frame.
    if (running && running->window_record && words.record == running->window_record)
        return 1;
    BindingRecord *record = words.record ? DomBind_Record(binding, words.record) : nullptr;
    if (running && running->frame && record && record->frame == running->frame)
        return 1;
    // 2. The same origin; an absent origin (or view) is opaque and equals
    // nothing. A view showing about:blank carries the origin it took from
    // the frame that made it. Origins widened by document.domain count only
    // when both views widened theirs; otherwise the first origins compare.
    DocumentBinding *target = object_view(binding, words.record);
    bool widened = running && target && (running->flags & target->flags & DOCBIND_DOMAIN_SET);
    Atom mine = running ? (widened ? running->origin : running->first_origin) : nullptr;
    Atom theirs = target ? (widened ? target->origin : target->first_origin) : nullptr;
    if (mine && theirs && mine == theirs)
        return 1;
    // 3. Different origins.
    if (Script_ObjectClass(engine, obj) == &binding->interface_class)
        return 0;
    int32_t iface = words.iface;
    if (iface == IFACE_WINDOW || iface == IFACE_LOCATION)
        return cross_origin_member(binding, iface, row, mode) ? 1 : 0;
    if (iface == IFACE_HTML_DOCUMENT || Iface_Group(iface) != IFACE_GROUP_DOM ||
        derives(binding, IFACE_NODE, iface) || derives(binding, IFACE_NODE_LIST, iface))
        return 0;
    return derives(binding, IFACE_NAMED_NODE_MAP, iface) ? 0 : 1;
}

void DomBind_ObjectAccess(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    const ScriptClass *cls = binding && obj ? Script_ObjectClass(engine, obj) : nullptr;
    const ScriptClass *row = binding && cls == &binding->instance_class ? &binding->instance_class
                             : binding                                   ? &binding->node_class
                                                                         : nullptr;
    class_access(ctx, obj, row, usable, same_view);
}

void DomBind_InterfaceObjectAccess(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view)
{
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    class_access(ctx, obj, binding ? &binding->interface_class : nullptr, usable, same_view);
}

void DomBind_PrototypeAccess(ScriptContextHandle ctx, int32_t obj, int *usable, int *same_view)
{
    DomBinding *binding = DomBind_Of(engine_of(ctx));
    class_access(ctx, obj, binding ? &binding->prototype_class : nullptr, usable, same_view);
}

// ---------------------------------------------------------------- named items and plug-in members

// Plug-in members are in dom_plugin_members.cpp; the resolvers of
// collections, documents and forms are in dom_collections.cpp.

// ---------------------------------------------------------------- node objects

int DomBind_NodeGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    int same, answer;
    if (!read_own(ctx, obj, atom, out, DomBind_ObjectAccess, &same, &answer))
        return answer;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    AtomName name;
    DomAccessor accessor = nullptr;
    const KeywordRow *row = property_row(binding, words.iface, atom, &name, &accessor);
    bool asked = false;
    if (has_named_items(words.iface)) {
        if (DomBind_GetCollectionProperty(ctx, obj, atom, out) == 1)
            return 1;
        asked = true;
    }
    if (row) {
        if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_GET, row))
            return inhibited(ctx);
        return read_accessor(ctx, words.db, obj, words.iface, row, accessor, out);
    }
    if (!asked && DomBind_GetCollectionProperty(ctx, obj, atom, out) == 1)
        return 1;
    if (plugin_element(words.iface)) {
        int32_t answer = DomBind_PluginElementGet(ctx, obj, atom, out);
        if (answer == BIND_DONE)
            return 1;
        if (answer != BIND_ABSENT && answer != BIND_PENDING)
            Script_SetOutOfMemory(ctx);
    }
    return 0;
}

int DomBind_NodePut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes)
{
    int usable, same;
    DomBind_ObjectAccess(ctx, obj, &usable, &same);
    if (!usable) {
        Script_Throw(ctx, SCRIPT_TYPE_ERROR);
        return 0;
    }
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    ScriptValue put = *value;   // no references: a copy of the words
    // A window stored into an object is seen from that object's frame.
    if (value->type == SCRIPT_OBJECT && value->index) {
        int32_t v = value->index;
        const ScriptClass *cls = Script_ObjectClass(engine, v);
        DocumentFrame *value_frame = nullptr;
        bool window = DomBind_HostWords(engine, v).iface == IFACE_WINDOW &&
                      ((cls == &binding->node_class && DomBind_IsLiveNodeObject(engine, v)) ||
                       (cls == &binding->proxy_class && DomBind_ObjectFrame(engine, v, &value_frame)));
        DocumentFrame *frame = nullptr;
        if (window && DomBind_ObjectFrame(engine, obj, &frame)) {
            if (!frame->documents.current) {
                context_of(ctx)->flags |= SCRIPT_CTX_PAUSE;
                return 1;
            }
            ScriptValue seen = Script_Undefined();
            int32_t answer = DomBind_WindowForFrame(ctx, v, frame, &seen);
            if (answer == BIND_NO_MEMORY)
                return 0;
            if (answer == BIND_DONE && seen.type == SCRIPT_OBJECT && seen.index)
                put = seen;
        }
    }
    if (attributes & FLAGS_HELD) {
        AtomName name;
        DomAccessor accessor = nullptr;
        const KeywordRow *row = property_row(binding, words.iface, atom, &name, &accessor);
        if (row) {
            if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_PUT, row))
                return inhibited(ctx);
            if ((realm_options(ctx) & SCRIPT_REALM_OPTION_32) && option32_ignored(ctx, words.iface, name, &put))
                return 1;
            if (accessor && accessor(ctx, words.db, obj, words.iface, row, &put, 0) == 1)
                return 1;
            // A row whose accessor declines the value (one not built yet)
            // keeps it as an own property, which reads find first; a
            // failure, an exception or a wait keeps nothing.
            if (context_of(ctx)->flags & (SCRIPT_CTX_EXCEPTION | SCRIPT_CTX_FAULT | SCRIPT_CTX_PAUSE))
                return 0;
            return Script_PutProperty(ctx, obj, atom, &put, attributes & ~FLAGS_HELD);
        }
        int32_t named = DomBind_SetCollectionProperty(ctx, obj, atom, &put);
        if (named == BIND_NO_MEMORY) {
            Script_SetOutOfMemory(ctx);
            return 0;
        }
        if (named == BIND_DONE)
            return 1;
        if (plugin_element(words.iface)) {
            int32_t answer = DomBind_PluginElementPut(ctx, obj, atom, &put);
            if (answer == BIND_NO_MEMORY) {
                Script_SetOutOfMemory(ctx);
                return 0;
            }
            if (answer == BIND_DONE)
                return 1;
            if (answer == BIND_PENDING)
                return 0;   // the script waits and writes again
        }
    }
    if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_PUT, nullptr))
        return inhibited(ctx);
    return Script_PutProperty(ctx, obj, atom, &put, attributes);
}

int DomBind_NodeFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    int usable, same;
    DomBind_ObjectAccess(ctx, obj, &usable, &same);
    if (!usable)
        return SCRIPT_NOT_HELD;
    int own = Script_DefaultIsReadOnly(ctx, obj, atom, out);
    if (own != SCRIPT_NOT_HELD)
        return own;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    AtomName name;
    DomAccessor accessor = nullptr;
    const KeywordRow *row = property_row(binding, words.iface, atom, &name, &accessor);
    uint32_t flags = 0;
    if (row) {
        if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_PUT, row))
            return SCRIPT_NOT_HELD;
        if ((realm_options(ctx) & SCRIPT_REALM_OPTION_16) && option16_read_only(ctx, obj, words.iface, name)) {
            flags = FLAGS_HELD | FLAGS_READ_ONLY;
        } else {
            uint32_t kind = row_kind(row);
            flags = FLAGS_HELD;
            if (kind & DOM_KIND_READ_ONLY)
                flags |= FLAGS_READ_ONLY;
            else if ((kind & DOM_KIND_ASK_ACCESSOR) && accessor && accessor != DomBind_PlaceholderAccessor &&
                     accessor(ctx, words.db, obj, words.iface, row, nullptr, 0) == 0)
                flags |= FLAGS_READ_ONLY;   // (a row not built yet takes values as an own property)
            if (kind & DOM_KIND_STRING)
                flags |= FLAGS_STRING;
            if (kind & DOM_KIND_NUMBER)
                flags |= FLAGS_NUMBER;
        }
        if (out)
            *out = flags;
        return SCRIPT_OK;
    }
    if (DomBind_CollectionPropertyFlags(ctx, obj, atom, &flags) != BIND_ABSENT) {
        if (out)
            *out = FLAGS_HELD;
        return SCRIPT_OK;
    }
    if (plugin_element(words.iface) && DomBind_PluginElementFlags(ctx, obj, atom, &flags) != BIND_ABSENT) {
        if (out)
            *out = flags | FLAGS_HELD;
        return SCRIPT_OK;
    }
    if ((realm_options(ctx) & SCRIPT_REALM_COMPAT) && name.length && is_version(name)) {
        if (out)
            *out = FLAGS_HELD | FLAGS_READ_ONLY;
        return SCRIPT_OK;
    }
    return SCRIPT_NOT_HELD;
}

int DomBind_NodeHasOwn(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode)
{
    int start = has_own_start(ctx, obj, atom, mode, DomBind_ObjectAccess);
    if (start >= 0)
        return start;
    if (node_host_property(ctx, obj, atom))
        return 1;
    int32_t iface = DomBind_HostWords(engine_of(ctx), obj).iface;
    return plugin_element(iface) && DomBind_PluginElementGet(ctx, obj, atom, nullptr) == BIND_DONE ? 1 : 0;
}

int DomBind_NodeDelete(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    int usable, same;
    DomBind_ObjectAccess(ctx, obj, &usable, &same);
    if (!usable)
        return 0;
    if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_PUT, nullptr))
        return 0;
    return Script_DefaultDelete(ctx, obj, atom);
}

int DomBind_DefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase)
{
    return Script_DefaultToPrimitive(ctx, obj, hint, phase);
}

// After the own properties, the interface's property rows follow by index.
// The iterator's position is the last own entry while those are listed;
// past them it turns negative: -1 - the next row to look at.
int DomBind_NodeEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out)
{
    int own = enumerate_own(ctx, obj, iterator, out);
    if (own != SCRIPT_NOT_HELD)
        return own;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    const InterfaceGroup *g = group_of(binding, words.iface);
    bool interface_names = (realm_options(ctx) & SCRIPT_REALM_COMPAT) != 0;
    if (g && g->property_lookup && DomBind_IsLiveNodeObject(engine, obj)) {
        for (int32_t index = host_row(iterator->position); index < ENUMERATE_ROWS_MAX; index++) {
            DomName name = {nullptr, 0};
            const KeywordRow *row = g->property_lookup(g, nullptr, index, nullptr, &name);
            if (!row)
                break;
            if ((row_kind(row) & DOM_KIND_INTERFACE) && !interface_names)
                continue;
            if (DomBind_LookupProperty(binding, words.iface, name.bytes, name.length, DOM_LOOKUP_READ, nullptr) != row)
                continue;
            return enumerate_name(ctx, name.bytes, name.length, host_position(index + 1), iterator, out);
        }
    }
    return SCRIPT_NOT_HELD;
}

int DomBind_NodeApply(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptUpdateFn callback, void *argument1,
                      void *argument2)
{
    int usable, same;
    DomBind_ObjectAccess(ctx, obj, &usable, &same);
    if (!usable || !same || node_host_property(ctx, obj, atom))
        return SLOT_NOT_APPLICABLE;
    return Script_DefaultApply(ctx, obj, atom, callback, argument1, argument2);
}

// ---------------------------------------------------------------- window proxies

int DomBind_ProxyGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    int32_t window = 0;
    int32_t answer = resolve_proxy(ctx, obj, &window);
    if (answer == BIND_DONE) {
        int got = Script_GetProperty(ctx, window, atom, out);
        // The window's global holds itself as "window": read through the
        // proxy it is the proxy, so that frames[0].window == frames[0].
        if (got == 1 && out && out->type == SCRIPT_OBJECT && out->index == window)
            *out = Script_ObjectValue(engine_of(ctx), obj);
        return got;
    }
    if (answer == BIND_PENDING) {
        if (out)
            *out = Script_Undefined();
        return 1;
    }
    if (answer == BIND_NO_MEMORY)
        return 0;
    // Gone: only "closed" still reads, through the window's accessor.
    AtomName name;
    if (!copy_name(atom, &name) || !name_is(name.bytes, name.length, "closed"))
        return 0;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    DomAccessor accessor = nullptr;
    const KeywordRow *row =
        DomBind_LookupProperty(binding, IFACE_WINDOW, name.bytes, name.length, DOM_LOOKUP_READ, &accessor);
    if (!row)
        return 0;
    return read_accessor(ctx, DomBind_HostWords(engine, obj).db, obj, IFACE_WINDOW, row, accessor, out);
}

int DomBind_ProxyPut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value, uint32_t attributes)
{
    int32_t window = 0;
    int32_t answer = resolve_proxy(ctx, obj, &window);
    if (answer == BIND_DONE)
        return Script_ClassPut(ctx, window, atom, value, attributes);
    if (answer == BIND_PENDING || answer == BIND_NO_MEMORY)
        return 0;
    return 1;   // gone: the put is dropped
}

int DomBind_ProxyFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    int32_t window = 0;
    int32_t answer = resolve_proxy(ctx, obj, &window);
    if (answer == BIND_DONE)
        return Script_GetPropertyFlags(ctx, window, atom, out);
    if (answer == BIND_PENDING)
        return BIND_PENDING;
    if (answer == BIND_NO_MEMORY)
        return SCRIPT_NO_MEMORY;
    return SCRIPT_NOT_HELD;
}

int DomBind_ProxyHas(ScriptContextHandle ctx, int32_t obj, Atom atom, int)
{
    int32_t window = 0;
    int32_t answer = resolve_proxy(ctx, obj, &window);
    if (answer == BIND_DONE)
        return Script_HasProperty(ctx, window, atom);
    return answer == BIND_PENDING ? 1 : 0;
}

int DomBind_ProxyDelete(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    int32_t window = 0;
    int32_t answer = resolve_proxy(ctx, obj, &window);
    if (answer == BIND_DONE) {
        const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), window);
        return cls && cls->remove ? cls->remove(ctx, window, atom) : 1;
    }
    return answer == BIND_NO_MEMORY || answer == BIND_PENDING ? 0 : 1;
}

int DomBind_ProxyDefaultValue(ScriptContextHandle ctx, int32_t obj, int32_t hint, int32_t phase)
{
    int32_t window = 0;
    int32_t answer = resolve_proxy(ctx, obj, &window);
    if (answer != BIND_DONE)
        return SCRIPT_NOT_HELD;
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), window);
    return cls && cls->default_value ? cls->default_value(ctx, window, hint, phase) : SCRIPT_NOT_HELD;
}

// The first window handed out this way stays pinned by the proxy's view
// (released when that view is torn down).
int32_t DomBind_ProxyTarget(ScriptContextHandle ctx, int32_t obj)
{
    int32_t window = 0;
    if (resolve_proxy(ctx, obj, &window) != BIND_DONE)
        return 0;
    DocumentBinding *db = DomBind_HostWords(engine_of(ctx), obj).db;
    if (db && db->binding && !db->pinned) {
        Script_RefObject(engine_of(ctx), window, 1);
        db->pinned = window;
    }
    return window;
}

int DomBind_ProxyEnumerate(ScriptContextHandle, int32_t, ScriptIterator *, Atom *) { return SCRIPT_NOT_HELD; }

void DomBind_HostCall(ScriptContextHandle ctx, int32_t self, int32_t function, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    if (binding && self && Script_ObjectClass(engine, self) == &binding->proxy_class) {
        int32_t window = 0;
        int32_t answer = resolve_proxy(ctx, self, &window);
        if (answer == BIND_NO_MEMORY)
            return;
        if (answer != BIND_DONE) {
            Script_Throw(ctx, SCRIPT_TYPE_ERROR);
            return;
        }
        self = window;
    }
    Script_InvokeFunction(ctx, self, function, stack);
}

// ---------------------------------------------------------------- interface objects

// NodeConstantTable: the node-type constants of the Node interface object
// (rows written by tools/keywords.py emit_table: 12 rows, 8 buckets, mask 7).
// 12 rows, 8 buckets, exact hashes
constexpr KeywordTable node_constant_table = {sizeof(NodeConstantRow), 8, 7};
constexpr char node_constant_pool[] =
    "ELEMENT_NODE\0"
    "ATTRIBUTE_NODE\0"
    "TEXT_NODE\0"
    "CDATA_SECTION_NODE\0"
    "ENTITY_REFERENCE_NODE\0"
    "ENTITY_NODE\0"
    "PROCESSING_INSTRUCTION_NODE\0"
    "COMMENT_NODE\0"
    "DOCUMENT_NODE\0"
    "DOCUMENT_TYPE_NODE\0"
    "DOCUMENT_FRAGMENT_NODE\0"
    "NOTATION_NODE\0";
constexpr NodeConstantRow node_constant_rows[] = {
    {{0, 0xafe0, 32767, 0, 12}, IFACE_NODE, 1},  // ELEMENT_NODE
    {{13, 0x77e6, 4, 1, 14}, IFACE_NODE, 2},  // ATTRIBUTE_NODE
    {{28, 0xe2bd, 5, 2, 9}, IFACE_NODE, 3},  // TEXT_NODE
    {{38, 0xe4a1, 32767, 3, 18}, IFACE_NODE, 4},  // CDATA_SECTION_NODE
    {{57, 0x0cee, 9, 4, 21}, IFACE_NODE, 5},  // ENTITY_REFERENCE_NODE
    {{79, 0x348d, 10, 5, 11}, IFACE_NODE, 6},  // ENTITY_NODE
    {{91, 0xf0e4, 7, 6, 27}, IFACE_NODE, 7},  // PROCESSING_INSTRUCTION_NODE
    {{119, 0x845c, 32767, 7, 12}, IFACE_NODE, 8},  // COMMENT_NODE
    {{132, 0x4433, 32767, 8, 13}, IFACE_NODE, 9},  // DOCUMENT_NODE
    {{146, 0x4a6e, 11, 9, 18}, IFACE_NODE, 10},  // DOCUMENT_TYPE_NODE
    {{165, 0x7085, 32767, 10, 22}, IFACE_NODE, 11},  // DOCUMENT_FRAGMENT_NODE
    {{188, 0x8ec6, 32767, 11, 13}, IFACE_NODE, 12},  // NOTATION_NODE
};
constexpr uint16_t node_constant_buckets[8] = {
    0, 3, 32767, 8, 6, 2, 1, 32767,
};

const KeywordRow *DomBind_FindNodeConstant(const char *name, int32_t length)
{
    return KeywordTable_Find(&node_constant_table, node_constant_pool, node_constant_rows, node_constant_buckets,
                             name, length);
}

int DomBind_NodeConstant(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    AtomName name;
    if (!copy_name(atom, &name))
        return 0;
    const KeywordRow *row = DomBind_FindNodeConstant(name.bytes, name.length);
    if (!row)
        return 0;
    const NodeConstantRow *constant = (const NodeConstantRow *)row;
    if (constant->owner != DomBind_HostWords(engine_of(ctx), obj).iface)
        return 0;
    if (out)
        *out = Script_Int(constant->value);
    return 1;
}

int DomBind_InterfaceGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    int usable, same;
    DomBind_InterfaceObjectAccess(ctx, obj, &usable, &same);
    if (!usable)
        return 0;
    if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_GET, nullptr))
        return inhibited(ctx);
    if (Script_DefaultGet(ctx, obj, atom, out) == 1)
        return 1;
    ScriptEngine *engine = engine_of(ctx);
    AtomName name;
    if (copy_name(atom, &name) && name_is(name.bytes, name.length, "prototype")) {
        HostWords words = DomBind_HostWords(engine, obj);
        int32_t proto = DomBind_PrototypeChain(DomBind_Of(engine), ctx, words.record, words.iface);
        if (!proto)
            return 0;
        if (out)
            *out = Script_ObjectValue(engine, proto);
        return 1;
    }
    if (DomBind_NodeConstant(ctx, obj, atom, out))
        return 1;
    // The constants belong to their owner's interface object alone: a
    // derived interface's object answers them as undefined rather than
    // letting the read reach its parent's object.
    if (name.length && DomBind_FindNodeConstant(name.bytes, name.length)) {
        if (out)
            *out = Script_Undefined();
        return 1;
    }
    return 0;
}

int DomBind_InterfacePut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                         uint32_t attributes)
{
    return guarded_put(ctx, obj, atom, value, attributes, DomBind_InterfaceObjectAccess);
}

int DomBind_InterfaceHas(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode)
{
    int start = has_own_start(ctx, obj, atom, mode, DomBind_InterfaceObjectAccess);
    if (start >= 0)
        return start;
    AtomName name;
    if (copy_name(atom, &name) && name_is(name.bytes, name.length, "prototype"))
        return 1;
    return DomBind_NodeConstant(ctx, obj, atom, nullptr);
}

int DomBind_InterfaceDelete(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    return usable_delete(ctx, obj, atom, DomBind_InterfaceObjectAccess);
}

// ---------------------------------------------------------------- prototype objects

int DomBind_PrototypeGet(ScriptContextHandle ctx, int32_t obj, Atom atom, ScriptValue *out)
{
    int same, answer;
    if (!read_own(ctx, obj, atom, out, DomBind_PrototypeAccess, &same, &answer))
        return answer;
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    AtomName name;
    if (!copy_name(atom, &name))
        return 0;
    const HostMethodRow *method = nullptr;
    DomName method_name = {nullptr, 0};
    const KeywordRow *row = DomBind_LookupMethod(binding, words.iface, name.bytes, name.length, &method, &method_name);
    if (!row || !method)
        return 0;
    if (!same && !DomBind_CheckAccess(ctx, obj, ACCESS_CALL, row))
        return inhibited(ctx);
    int32_t function = DomBind_MethodFunction(ctx, binding, words.record, words.iface, &method_name, method, 0);
    if (!function) {
        if (out)
            *out = Script_Undefined();
        return 0;
    }
    if (out)
        *out = Script_ObjectValue(engine, function);
    return 1;
}

int DomBind_PrototypeFlags(ScriptContextHandle ctx, int32_t obj, Atom atom, uint32_t *out)
{
    int usable, same;
    DomBind_PrototypeAccess(ctx, obj, &usable, &same);
    if (!usable)
        return SCRIPT_NOT_HELD;
    int own = Script_DefaultIsReadOnly(ctx, obj, atom, out);
    if (own != SCRIPT_NOT_HELD)
        return own;
    if (!prototype_method(ctx, obj, atom))
        return SCRIPT_NOT_HELD;
    if (out)
        *out = FLAGS_HELD;
    return SCRIPT_OK;
}

int DomBind_PrototypePut(ScriptContextHandle ctx, int32_t obj, Atom atom, const ScriptValue *value,
                         uint32_t attributes)
{
    return guarded_put(ctx, obj, atom, value, attributes, DomBind_PrototypeAccess);
}

int DomBind_PrototypeHas(ScriptContextHandle ctx, int32_t obj, Atom atom, int mode)
{
    int start = has_own_start(ctx, obj, atom, mode, DomBind_PrototypeAccess);
    if (start >= 0)
        return start;
    return prototype_method(ctx, obj, atom) ? 1 : 0;
}

int DomBind_PrototypeDelete(ScriptContextHandle ctx, int32_t obj, Atom atom)
{
    return usable_delete(ctx, obj, atom, DomBind_PrototypeAccess);
}

// Own properties, then the interface's method names by row (the position
// as for node objects), then "version" under the compatibility option.
int DomBind_PrototypeEnumerate(ScriptContextHandle ctx, int32_t obj, ScriptIterator *iterator, Atom *out)
{
    int own = enumerate_own(ctx, obj, iterator, out);
    if (own != SCRIPT_NOT_HELD)
        return own;
    int usable, same;
    DomBind_PrototypeAccess(ctx, obj, &usable, &same);
    ScriptEngine *engine = engine_of(ctx);
    DomBinding *binding = DomBind_Of(engine);
    HostWords words = DomBind_HostWords(engine, obj);
    const InterfaceGroup *g = group_of(binding, words.iface);
    if (!usable || !g || !g->method_lookup)
        return SCRIPT_NOT_HELD;
    int32_t index = host_row(iterator->position);
    for (; index < ENUMERATE_ROWS_MAX; index++) {
        DomName name = {nullptr, 0};
        const KeywordRow *row = g->method_lookup(g, nullptr, index, nullptr, &name);
        if (!row)
            break;
        if (DomBind_LookupMethod(binding, words.iface, name.bytes, name.length, nullptr, nullptr) != row)
            continue;
        return enumerate_name(ctx, name.bytes, name.length, host_position(index + 1), iterator, out);
    }
    // Past the method rows: "version" once, then the end.
    if (index < ENUMERATE_ROWS_MAX && (realm_options(ctx) & SCRIPT_REALM_COMPAT))
        return enumerate_name(ctx, "version", 7, host_position(ENUMERATE_ROWS_MAX), iterator, out);
    return SCRIPT_NOT_HELD;
}

// ---------------------------------------------------------------- the class rows' slots

namespace {

void set_property_slots(ScriptClass *row, const PropertySlots &slots)
{
    row->get = slots.get;
    row->put = slots.put;
    row->attributes = slots.attributes;
    row->has_own = slots.has_own;
    row->remove = slots.remove;
    row->default_value = slots.default_value;
    row->enumerate = slots.enumerate;
    row->update_own = slots.update_own;
}

// In the order get, put, attributes, has_own, remove, default_value,
// enumerate, update_own.
constexpr PropertySlots NODE_SLOTS = {
    DomBind_NodeGet,    DomBind_NodePut,      DomBind_NodeFlags,     DomBind_NodeHasOwn,
    DomBind_NodeDelete, DomBind_DefaultValue, DomBind_NodeEnumerate, DomBind_NodeApply,
};
constexpr PropertySlots PROXY_SLOTS = {
    DomBind_ProxyGet,    DomBind_ProxyPut,          DomBind_ProxyFlags,     DomBind_ProxyHas,
    DomBind_ProxyDelete, DomBind_ProxyDefaultValue, DomBind_ProxyEnumerate, nullptr,
};
constexpr PropertySlots INTERFACE_SLOTS = {
    DomBind_InterfaceGet,    DomBind_InterfacePut,      Script_DefaultIsReadOnly, DomBind_InterfaceHas,
    DomBind_InterfaceDelete, Script_DefaultToPrimitive, Script_DefaultEnumerate,  nullptr,
};
constexpr PropertySlots PROTOTYPE_SLOTS = {
    DomBind_PrototypeGet,    DomBind_PrototypePut,      DomBind_PrototypeFlags,     DomBind_PrototypeHas,
    DomBind_PrototypeDelete, Script_DefaultToPrimitive, DomBind_PrototypeEnumerate, nullptr,
};

}  // namespace

void DomBind_SetNodeSlots(ScriptClass *row) { set_property_slots(row, NODE_SLOTS); }

void DomBind_SetProxySlots(ScriptClass *row)
{
    row->name = proxy_name;
    row->host_slot = (void *)DomBind_ProxyTarget;
    set_property_slots(row, PROXY_SLOTS);
}

void DomBind_SetInterfaceSlots(ScriptClass *row)
{
    row->name = interface_name;
    set_property_slots(row, INTERFACE_SLOTS);
}

void DomBind_SetPrototypeSlots(ScriptClass *row)
{
    row->name = prototype_name;
    row->type_name = object_type;
    set_property_slots(row, PROTOTYPE_SLOTS);
}
