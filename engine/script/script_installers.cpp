// script_installers.cpp: method and constructor rows turned into delayed
// values and, on first read, into native functions; the producers of
// delayed objects; the Object constructor and Object.prototype.
#include <cstring>

#include "script_functions.h"
#include "script_strings.h"
#include "script_builtins.h"
#include "script_array.h"
#include "script_elements.h"

namespace {

// Built-in members start as delayed values: Script_DefineDelayed packs the realm holder and a
// row's address into a property, and an installer or producer later reads both back, builds the
// real object and puts it under the same name. Each of those reads the holder first, because it
// then overwrites the value with undefined, which is what a failure leaves behind. A maker hands
// over one host reference, dropped once the property holds the object. The Object functions at the
// end are themselves listed in such rows and answer through the context's result.
constexpr char VersionName[] = "version";
constexpr char VersionText[] = "1.1.1.1";
// sizeof counts the closing zero: "version" occupies 8 bytes, so 8 - 1 = 7 is passed as its
// length.
constexpr int32_t LITERAL = 1;  // the terminator of a literal's size

// Reads the block without locking it, so the context must already be held in place, as Script_Run
// does for a whole run.
ScriptEngine *engine_of(ScriptContextHandle ctx) { return ((ScriptContext *)ctx->block)->engine; }

uint32_t realm_options(ScriptEngine *engine, int32_t holder)
{
    // A holder without a realm counts as having no options set, so option tests on it come out
    // false.
    ScriptRealmHandle realm = Script_HolderRealm(engine, holder);
    return realm ? ((ScriptRealm *)realm->block)->options : 0;
}

// Gives a constructor its "version" under the compatibility option -> 1 / 0.
int add_version(ScriptContextHandle ctx, int32_t constructor, int32_t holder)
{
    // With the option off there is nothing to add, and that counts as success; callers treat 0 as
    // a failed install.
    if (!(realm_options(engine_of(ctx), holder) & SCRIPT_REALM_COMPAT))
        return 1;
    return Script_PutStringProperty(ctx, constructor, VersionName, (int32_t)sizeof VersionName - LITERAL,
                                    VersionText, (int32_t)sizeof VersionText - LITERAL,
                                    SCRIPT_ATTR_READ_ONLY);
}

// Stores a made object as the value of obj's property and hands it out
// through value; the maker's host reference is dropped. 1 / 0.
int store_made(ScriptContextHandle ctx, int32_t obj, Atom atom, int32_t made, uint32_t attributes,
               ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue v = Script_ObjectValue(engine, made);
    // The put must come before the reference drop, so that the property holds the object when the
    // maker lets go. If the put fails, the drop may end the object, hence undefined is handed out
    // instead of v.
    int stored = Script_ClassPut(ctx, obj, atom, &v, attributes);
    Script_RefObject(engine, made, -1);
    *value = stored ? v : Script_Undefined();
    return stored;
}

// Call this before *value is overwritten: the holder is stored nowhere else in the installer's
// arguments. A value of another type gives 0.
int32_t holder_of_value(const ScriptValue *value) { return value->type == SCRIPT_DELAYED ? value->index : 0; }

void return_bool(ScriptContextHandle ctx, int b)
{
    ScriptValue v = Script_Bool(b);
    Script_SetResult(ctx, &v);
}

// Argument n as a property name (with one reference), or null with the
// context's error set or a conversion started.
Atom name_arg(ScriptContextHandle ctx, ScriptValueStack *stack, int32_t n)
{
    ScriptString s = Script_ArgString(ctx, stack, n);
    if (!s)
        return nullptr;
    ScriptValue v = Script_StringValue(s);
    Atom atom = Script_ValueToAtom(&v);
    // Only a failed atom is reported here; a null string returns earlier with whatever state
    // Script_ArgString left.
    if (!atom)
        Script_SetOutOfMemory(ctx);
    return atom;
}

// Callback for Script_LookupEntry; argument must point to a uint32_t.
void copy_attributes(ScriptPropertyEntry *entry, void *argument) { *(uint32_t *)argument = entry->attributes; }

void object_to_string(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    ScriptEngine *engine = engine_of(ctx);
    const ScriptClass *cls = Script_ObjectClass(engine, self);
    // A missing class, or one without a name operation, reads as "Object".
    const char *name = cls && cls->name ? cls->name(engine, self) : "Object";
    static const char prefix[] = "[object ";
    // Room for the 8 prefix characters, a name cut at SCRIPT_CLASS_NAME_MAX and the bracket.
    // "Object" gives 8 + 6 + 1 = 15 characters. No terminator is written, since the length is
    // passed along.
    char text[sizeof prefix + SCRIPT_CLASS_NAME_MAX + 1];
    int32_t length = (int32_t)sizeof prefix - LITERAL;
    std::memcpy(text, prefix, (size_t)length);
    int32_t n = (int32_t)strnlen(name, SCRIPT_CLASS_NAME_MAX);
    std::memcpy(text + length, name, (size_t)n);
    length += n;
    text[length++] = ']';
    Script_ReturnString(ctx, text, length);
}

}  // namespace

ScriptRealmHandle Script_HolderRealm(ScriptEngine *engine, int32_t holder)
{
    ScriptObject *record = Script_LockObject(engine, holder);
    if (!record)
        return nullptr;
    // The handle is taken only under the SCRIPT_PRIVATE tag. No reference is added for the caller.
    ScriptRealmHandle realm = record->internal.type == SCRIPT_PRIVATE ? record->internal.handle : nullptr;
    Script_UnlockObject(engine, holder);
    return realm;
}

// Has the signature of a make_prototype hook, and serves as one in ScriptObjectConstructorRow.
int32_t Script_MakePlainObject(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    return Script_NewObjectFrom(ctx, holder, generation);
}

// ---------------------------------------------------------------------------
// Delayed values

int Script_DefineDelayed(ScriptContextHandle ctx, int32_t target, int32_t holder, Atom name,
                         const void *record, uint32_t attributes)
{
    ScriptValue v = Script_Undefined();
    v.type = SCRIPT_DELAYED;
    v.engine = engine_of(ctx);
    v.index = holder;
    // Only the address is kept, so the record must outlive the property.
    v.extra = const_cast<void *>(record);
    return Script_ClassPut(ctx, target, name, &v, attributes);
}

int Script_DefineMethod(ScriptContextHandle ctx, int32_t target, int32_t holder, const ScriptMethodRow *row)
{
    Atom name = Atom_Intern(row->name, row->name_length, 0);
    if (!name) {
        Script_SetOutOfMemory(ctx);
        return 0;
    }
    int answer = Script_DefineDelayed(ctx, target, holder, name, row, row->attributes);
    // The interned name's own reference is dropped whether or not the put succeeded.
    Atom_AddRef(name, -1);
    return answer;
}

int Script_DefineMethods(ScriptContextHandle ctx, int32_t target, int32_t holder,
                         const ScriptMethodRow *rows, int32_t count)
{
    // Stops at the first failure; rows defined before it stay on the target.
    for (int32_t i = 0; i < count; i++)
        if (!Script_DefineMethod(ctx, target, holder, &rows[i]))
            return 0;
    return 1;
}

int Script_InstallMethod(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record, ScriptValue *value)
{
    const ScriptMethodRow *row = (const ScriptMethodRow *)record;
    int32_t holder = holder_of_value(value);
    *value = Script_Undefined();
    // Until store_made runs, obj is untouched, so a failure here leaves its property as it was.
    int32_t function = Script_NewNativeMethod(ctx, holder, SCRIPT_GEN_OLD, &row->descriptor, 0);
    if (!function)
        return 0;
    return store_made(ctx, obj, atom, function, row->attributes, value);
}

int Script_InstallConstructorRow(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record,
                                 ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    const ScriptConstructorRow *row = (const ScriptConstructorRow *)record;
    int32_t holder = holder_of_value(value);
    *value = Script_Undefined();
    // Without a prototype maker the row cannot be installed this way; Script_InstallConstructor
    // takes a ready prototype instead.
    if (!row->make_prototype)
        return 0;
    int32_t prototype = row->make_prototype(ctx, holder, SCRIPT_GEN_OLD);
    if (!prototype)
        return 0;
    int32_t constructor =
        Script_NewNativeFunction(ctx, holder, SCRIPT_GEN_OLD, prototype, 0, &row->row.descriptor, 0);
    // Dropped before the constructor is checked, so both outcomes give back the maker's reference.
    Script_RefObject(engine, prototype, -1);
    if (!constructor)
        return 0;
    // The version goes on before the constructor is published, so a failure leaves obj unchanged.
    if (!add_version(ctx, constructor, holder)) {
        Script_RefObject(engine, constructor, -1);
        return 0;
    }
    // The hook runs while the maker's reference still holds the constructor.
    Script_RefObject(engine, constructor, 1);
    // The count goes from 1 to 2 just above, store_made takes it back to 1, and the last drop
    // follows the hook. If the store failed, the hook is skipped.
    int stored = store_made(ctx, obj, atom, constructor, row->row.attributes, value);
    if (stored && row->post_install)
        row->post_install(ctx, constructor, holder);
    Script_RefObject(engine, constructor, -1);
    return stored;
}

// The immediate counterpart of Script_InstallConstructorRow: it stores a finished constructor
// rather than a delayed value, leaves the caller's prototype reference alone and does not run
// post_install.
int32_t Script_InstallConstructor(ScriptContextHandle ctx, int32_t target, int32_t holder,
                                  int32_t prototype, const ScriptConstructorRow *row)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t constructor =
        Script_NewNativeFunction(ctx, holder, SCRIPT_GEN_OLD, prototype, 0, &row->row.descriptor, 0);
    if (!constructor)
        return 0;
    Atom name = Atom_Intern(row->row.name, row->row.name_length, 0);
    // A null name skips add_version; only that case reports out of memory below.
    int stored = name && add_version(ctx, constructor, holder);
    if (stored) {
        ScriptValue v = Script_ObjectValue(engine, constructor);
        stored = Script_ClassPut(ctx, target, name, &v, row->row.attributes);
    } else if (!name) {
        Script_SetOutOfMemory(ctx);
    }
    if (name)
        Atom_AddRef(name, -1);
    // The returned index carries no reference: from here on the target's property is what holds
    // the constructor.
    Script_RefObject(engine, constructor, -1);
    return stored ? constructor : 0;
}

int Script_ProduceObject(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record, ScriptValue *value)
{
    const ScriptProducer *producer = (const ScriptProducer *)record;
    int32_t holder = holder_of_value(value);
    *value = Script_Undefined();
    // A producer without a make function is handled like one that failed.
    int32_t made = producer->make ? producer->make(ctx, holder, SCRIPT_GEN_OLD) : 0;
    if (!made)
        return 0;
    return store_made(ctx, obj, atom, made, 0, value);
}

int Script_ProducePrototype(ScriptContextHandle ctx, int32_t obj, Atom atom, void *record,
                            ScriptValue *value)
{
    ScriptEngine *engine = engine_of(ctx);
    const ScriptProducer *producer = (const ScriptProducer *)record;
    int32_t holder = holder_of_value(value);
    *value = Script_Undefined();
    int32_t made = producer->make ? producer->make(ctx, holder, SCRIPT_GEN_OLD) : 0;
    if (!made)
        return 0;
    ScriptValue back = Script_ObjectValue(engine, obj);
    // The link back to the constructor is hidden and set before the prototype is stored, so no
    // prototype is published without it. On failure the new object is released and obj keeps its
    // property.
    if (!Script_PutProperty(ctx, made, engine->atoms[SCRIPT_ATOM_CONSTRUCTOR], &back, SCRIPT_ATTR_HIDDEN)) {
        Script_RefObject(engine, made, -1);
        return 0;
    }
    return store_made(ctx, obj, atom, made, 0, value);
}

// ---------------------------------------------------------------------------
// Object and Object.prototype

void Object_Construct(ScriptContextHandle ctx, int32_t, int32_t callee, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    int32_t holder = Builtin_CalleeHolder(engine, callee);
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    int32_t obj;
    // Undefined and null get a fresh object; other values go through Script_ToObject. Either way
    // one reference comes back, which is dropped after the result is set.
    if (arg.type == SCRIPT_UNDEFINED || arg.type == SCRIPT_NULL)
        obj = Script_NewObjectFrom(ctx, holder, SCRIPT_GEN_YOUNG);
    else
        obj = Script_ToObject(ctx, holder, SCRIPT_GEN_YOUNG, &arg);
    if (!obj)
        return;
    Script_ReturnObject(ctx, obj);
    Script_RefObject(engine, obj, -1);
}

void Object_ToString(ScriptContextHandle ctx, int32_t self, int32_t callee, ScriptValueStack *stack)
{
    object_to_string(ctx, self, callee, stack);
}

void Object_ValueOf(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *)
{
    // Self was not created here, so there is no reference to drop.
    Script_ReturnObject(ctx, self);
}

void Object_HasOwnProperty(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    Atom atom = name_arg(ctx, stack, 0);
    if (!atom)
        return;
    const ScriptClass *cls = Script_ObjectClass(engine_of(ctx), self);
    // Only an answer of exactly 1 counts as held; a class without has_own gives false.
    int held = cls && cls->has_own && cls->has_own(ctx, self, atom, 0) == 1;
    Atom_AddRef(atom, -1);
    return_bool(ctx, held);
}

void Object_IsPrototypeOf(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    ScriptEngine *engine = engine_of(ctx);
    ScriptValue arg;
    Script_ArgCopy(stack, 0, &arg);
    int found = 0;
    // A primitive argument or a zero self gives false without a walk.
    if (arg.type == SCRIPT_OBJECT && self) {
        int32_t at = arg.index;
        // A prototype chain is acyclic; the live count bounds the walk all the same.
        for (int32_t steps = 0; steps <= engine->live_count && at && !found; steps++) {
            ScriptObject *record = Script_LockObject(engine, at);
            if (!record)
                break;
            // The step to the prototype comes before the comparison, so an object is not its own
            // prototype. With a chain A, P, O and self O, the first step reaches P, the second O,
            // and found ends the loop.
            int32_t next = record->prototype;
            Script_UnlockObject(engine, at);
            at = next;
            found = at && at == self;
        }
    }
    return_bool(ctx, found);
}

void Object_PropertyIsEnumerable(ScriptContextHandle ctx, int32_t self, int32_t, ScriptValueStack *stack)
{
    Atom atom = name_arg(ctx, stack, 0);
    if (!atom)
        return;
    // Zero must stand when no entry is found: a dense element then passes the final mask. For
    // index 0 of a dense array, the lookup fails, has_own answers 1 and the result is true.
    uint32_t attributes = 0;
    // A dense array's elements are no entries: its class answers for them.
    const ScriptClass *cls = self ? Script_ObjectClass(engine_of(ctx), self) : nullptr;
    int held = self && Script_LookupEntry(engine_of(ctx), self, atom, copy_attributes, &attributes) != 0;
    // The fallback covers dense indices only; another name without an entry stays false.
    if (!held && cls && cls->has_own && Elements_DenseIndex(engine_of(ctx), self, atom) != ARRAY_NOT_INDEX)
        held = cls->has_own(ctx, self, atom, 0) == 1;
    Atom_AddRef(atom, -1);
    // An entry can be found and still be marked deleted, so both bits are tested.
    return_bool(ctx, held && !(attributes & (SCRIPT_ATTR_DELETED | SCRIPT_ATTR_HIDDEN)));
}

const ScriptMethodRow ScriptObjectPrototypeMethods[] = {
    Builtin_MethodRow("toString", Object_ToString, 0),
    Builtin_MethodRow("toLocaleString", Object_ToString, 0),
    Builtin_MethodRow("valueOf", Object_ValueOf, 0),
    Builtin_MethodRow("hasOwnProperty", Object_HasOwnProperty, 1),
    Builtin_MethodRow("isPrototypeOf", Object_IsPrototypeOf, 1),
    Builtin_MethodRow("propertyIsEnumerable", Object_PropertyIsEnumerable, 1),
};
// Derived from the table, so an added row is counted automatically.
const int32_t ScriptObjectPrototypeMethodCount =
    (int32_t)(sizeof ScriptObjectPrototypeMethods / sizeof ScriptObjectPrototypeMethods[0]);

// The 6 is the length of "Object" without its terminator and must change with the name.
const ScriptConstructorRow ScriptObjectConstructorRow = {
    {Script_InstallConstructorRow, "Object", 6, SCRIPT_ATTR_HIDDEN, {"Object", Object_Construct, 1, nullptr}},
    nullptr,
    Script_MakePlainObject,
};
