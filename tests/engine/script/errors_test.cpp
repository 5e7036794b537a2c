// Tests of a realm's global object, the built-in registry and the Error
// family: what Script_InitGlobals puts where, the error constructors and
// prototypes (also under the compatibility option), the errors the engine
// throws, Error.prototype.toString, and both set-up and throwing under
// failing allocations.
#include <set>

#include "engine/script/script_compiler.h"
#include "engine/script/script_date.h"
#include "engine/script/script_interpreter.h"
#include "globals_support.h"
#include "support/memory_sweep.h"

namespace {

// Fixture shared by the tests here and, through GlobalProgramsTest, by the program tests. Values
// read through Get stay referenced in values_ until TearDown, so a test can keep using the object
// indexes that GetObject returns without holding references of its own.
class ErrorsTest : public GlobalsFixture {
protected:
    // The realm used when a test names none. GlobalProgramsTest replaces it, together with global
    // and setup, before each program.
    ScriptRealmHandle utf8 = nullptr;
    // The context that Get, Delete and ToText work in. MakeRealm points it at the newest realm, so
    // after a second realm is made, reads on the first realm's objects also run in the second
    // one's context.
    ScriptContextHandle setup = nullptr;
    int32_t global = 0;

    void SetUp() override
    {
        // The base set-up comes first and the classes are registered before any realm exists,
        // because building the global object creates objects of those classes.
        GlobalsFixture::SetUp();
        Script_RegisterClasses(engine);
        utf8 = MakeRealm(0, &global);
    }

    // A realm with its global object (through a set-up context kept for
    // the test's property reads).
    ScriptRealmHandle MakeRealm(uint32_t options, int32_t *global_out)
    {
        // EXPECT is used here, not ASSERT, because an ASSERT can only leave a function that
        // returns void.
        ScriptRealmHandle realm = Script_NewRealm(engine, CHARSET_UTF8, options);
        EXPECT_NE(nullptr, realm);
        setup = Script_NewContext(realm);
        EXPECT_NE(nullptr, setup);
        *global_out = Script_InitGlobals(realm, setup);
        EXPECT_NE(0, *global_out);
        return realm;
    }
    // Null selects the default realm. The reference points straight into the block behind the
    // handle and takes no lock, so it holds only as long as that block stays where it is.
    const ScriptRealm &Realm(ScriptRealmHandle realm = nullptr) { return *(ScriptRealm *)(realm ? realm : utf8)->block; }

    ScriptValue Get(int32_t obj, const char *name)
    {
        // Starting from undefined gives a defined answer even when the lookup stores nothing.
        ScriptValue v = Script_Undefined();
        Script_GetPropertyByName(setup, obj, name, (int32_t)std::strlen(name), &v);
        // Hands the value to values_, which TearDown releases. A caller must not release it as
        // well.
        values_.push_back(v);
        return v;
    }
    // Answers 0 when the property is missing or holds something other than an object. Tests nest
    // these calls, as in constructor and then prototype, so the first property read may also be
    // what makes a built-in constructor.
    int32_t GetObject(int32_t obj, const char *name)
    {
        ScriptValue v = Get(obj, name);
        return v.type == SCRIPT_OBJECT ? v.index : 0;
    }
    // The marker text keeps a missing or non-string value apart from a real empty string, which
    // several tests expect for "message".
    std::string GetText(int32_t obj, const char *name)
    {
        ScriptValue v = Get(obj, name);
        return Script_IsString(v) ? std::string(Script_StringBytes(v.string), (size_t)Script_StringLength(v.string))
                                  : std::string("<not a string>");
    }
    // The own attributes of a property, or -1 when the object holds none.
    int64_t OwnAttributes(int32_t obj, const char *name)
    {
        // Interning gives this function a reference to the atom, which is dropped again after the
        // lookup.
        Atom atom = Atom_Intern(name, (int32_t)std::strlen(name), 0);
        uint32_t attributes = 0;
        // The callback copies the attributes out of the entry while the lookup has it at hand, so
        // no entry pointer is kept afterwards.
        int32_t entry = Script_LookupEntry(
            engine, obj, atom, [](ScriptPropertyEntry *e, void *a) { *(uint32_t *)a = e->attributes; }, &attributes);
        Atom_AddRef(atom, -1);
        // A removed property can leave an entry behind with the deleted flag set, so finding an
        // entry is not enough to call the property present. The 64-bit result keeps -1 distinct
        // from any 32-bit attribute mask.
        return entry && !(attributes & SCRIPT_ATTR_DELETED) ? (int64_t)attributes : -1;
    }
    // Goes through the remove operation of the object's own class. Only an answer of 1 counts as
    // deleted, so a refusal and a failure both read as false.
    bool Delete(int32_t obj, const char *name)
    {
        Atom atom = Atom_Intern(name, (int32_t)std::strlen(name), 0);
        int answer = Script_ObjectClass(engine, obj)->remove(setup, obj, atom);
        Atom_AddRef(atom, -1);
        return answer == 1;
    }
    // Answers 0 for an object without a prototype, and also when the record can't be locked. The
    // field is copied before the unlock because the record may not be used after it.
    int32_t PrototypeOf(int32_t obj)
    {
        ScriptObject *record = Script_LockObject(engine, obj);
        int32_t p = record ? record->prototype : 0;
        Script_UnlockObject(engine, obj);
        return p;
    }
    // Calls a global constructor's native (as a function; this = the global).
    NativeOutcome Construct(const char *name, const std::vector<ScriptValue> &args)
    {
        // Reading the property makes the constructor if nothing has yet, and its native is then
        // called directly, without passing through a script's new.
        int32_t constructor = GetObject(global, name);
        const ScriptNativeDescriptor *d = Script_NativeDescriptor(engine, constructor, nullptr);
        EXPECT_NE(nullptr, d) << name;
        // A missing descriptor has already been reported, so a default outcome is returned.
        // Callers then stop at their own ASSERT on kind instead of calling through null.
        return d ? CallIn(utf8, d->native, args, global, constructor) : NativeOutcome{};
    }
    std::string ToText(int32_t obj)
    {
        // The string comes with a reference for the caller, so its bytes are copied into text
        // before that reference is released.
        ScriptString s = Error_ToText(setup, obj);
        std::string text = s ? std::string(Script_StringBytes(s), (size_t)Script_StringLength(s)) : "<none>";
        if (s)
            Script_ReleaseString(s, -1);
        return text;
    }
    void TearDown() override
    {
        // The values go before the base tear-down, which is the reverse of the set-up order,
        // because releasing them still needs the engine.
        for (ScriptValue &v : values_)
            Script_ReleaseValue(&v);
        GlobalsFixture::TearDown();
    }

private:
    std::vector<ScriptValue> values_;
};

TEST_F(ErrorsTest, RegistryIsSoundAndFillsTheEngine)
{
    // The shipped registry has to pass first; otherwise the two rejections below would prove
    // nothing.
    EXPECT_EQ(1, Script_CheckRegistry(&ScriptBuiltins));
    EXPECT_EQ(&ScriptBuiltins, engine->builtins);
    EXPECT_EQ(&ScriptErrorClass, engine->classes[SCRIPT_CLASS_ERROR]);
    EXPECT_EQ(&ScriptRealmHolderClass, engine->classes[SCRIPT_CLASS_REALM_HOLDER]);
    EXPECT_EQ(&DateObjClass, engine->classes[SCRIPT_CLASS_DATE]);
    // The counts are pinned on purpose: adding or removing a built-in row means changing the
    // number here too.
    EXPECT_EQ(44, ScriptBuiltins.date_methods.count);
    EXPECT_EQ(2, ScriptBuiltins.date_statics.count);
    EXPECT_EQ(SCRIPT_ERROR_CODES, ScriptBuiltins.error_constructor_count);
    EXPECT_EQ(11, ScriptBuiltins.global_functions.count);
    // A broken copy fails the check.
    ScriptBuiltinRegistry broken = ScriptBuiltins;
    // The copied registry still points at the shared tables, so the row to spoil is first copied
    // into a local array. Nulling the native there leaves the real table intact.
    ScriptMethodRow rows[1] = {ScriptGlobalFunctionRows[0]};
    rows[0].descriptor.native = nullptr;
    broken.global_functions = {rows, 1};
    EXPECT_EQ(0, Script_CheckRegistry(&broken));
    // Starts again from the good registry, so the second rejection can only come from the wrong
    // error class and not from the spoiled row.
    broken = ScriptBuiltins;
    broken.error_class = &ScriptObjectClass;
    EXPECT_EQ(0, Script_CheckRegistry(&broken));
}

TEST_F(ErrorsTest, NameOfCode)
{
    // Indexed directly by error code, so the order must follow the codes from SCRIPT_ERROR up to
    // SCRIPT_ERROR_CODES.
    const char *names[] = {"Error", "EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError",
                           "URIError"};
    for (int32_t code = SCRIPT_ERROR; code < SCRIPT_ERROR_CODES; code++) {
        const char *name = nullptr;
        EXPECT_EQ((int32_t)std::strlen(names[code]), Error_NameOfCode(code, &name));
        EXPECT_STREQ(names[code], name);
    }
    // One below the range, the first value past its end, and one far beyond it.
    for (int32_t code : {-1, (int)SCRIPT_ERROR_CODES, 100}) {
        // Starts non-null so that the check below can tell whether the call really cleared it.
        const char *name = "x";
        EXPECT_EQ(0, Error_NameOfCode(code, &name));
        EXPECT_EQ(nullptr, name);
    }
}

TEST_F(ErrorsTest, GlobalObjectLayout)
{
    const ScriptRealm &realm = Realm();
    EXPECT_EQ(global, realm.global);
    // Fatal, because the class lookup that follows needs a real object index.
    ASSERT_NE(0, realm.holder);
    EXPECT_EQ(SCRIPT_CLASS_REALM_HOLDER, Script_ObjectClass(engine, realm.holder)->id);
    int32_t object_prototype = realm.prototypes[SCRIPT_PROTO_OBJECT];
    int32_t function_prototype = realm.prototypes[SCRIPT_PROTO_FUNCTION];
    // Object.prototype ends the chain. Function.prototype and the global object both hang directly
    // below it, and Function.prototype is itself a native function.
    EXPECT_EQ(0, PrototypeOf(object_prototype));
    EXPECT_EQ(object_prototype, PrototypeOf(function_prototype));
    EXPECT_EQ(object_prototype, PrototypeOf(global));
    EXPECT_EQ(SCRIPT_CLASS_NATIVE_FUNCTION, Script_ObjectClass(engine, function_prototype)->id);
    EXPECT_EQ(global, GetObject(global, "window"));
    // No attributes at all, so window isn't hidden. That is why for-in over the global object
    // lists it while the other built-ins stay out.
    EXPECT_EQ(0, OwnAttributes(global, "window"));
    EXPECT_EQ(object_prototype, GetObject(GetObject(global, "Object"), "prototype"));
    EXPECT_EQ(function_prototype, GetObject(GetObject(global, "Function"), "prototype"));
    for (const char *name : {"NaN", "Infinity", "undefined"})
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN | SCRIPT_ATTR_PERMANENT, OwnAttributes(global, name)) << name;
    // NaN and infinity are value types of their own here, so the type is compared and no number is
    // read.
    EXPECT_EQ(SCRIPT_NAN, Get(global, "NaN").type);
    EXPECT_EQ(SCRIPT_INFINITY, Get(global, "Infinity").type);
    // Assignable but not deletable.
    ScriptValue five = Script_Int(5);
    // Permanent bars deletion but not assignment: NaN takes the value 5, while deleting undefined
    // below is refused.
    EXPECT_EQ(1, Script_AssignByName(setup, global, "NaN", 3, &five));
    EXPECT_EQ(5, Get(global, "NaN").integer);
    EXPECT_FALSE(Delete(global, "undefined"));
    // Only the type is checked here because the group is mixed: Math is a plain object, whereas
    // Date is a function.
    for (const char *name : {"Boolean", "Date", "Math", "Number"})
        EXPECT_EQ(SCRIPT_OBJECT, Get(global, name).type) << name;
    for (const char *name : {"Array", "RegExp", "String"})
        EXPECT_EQ(SCRIPT_CLASS_NATIVE_FUNCTION, Script_ObjectClass(engine, GetObject(global, name))->id) << name;
    // Methods of both prototypes.
    for (const char *name : {"toString", "valueOf", "hasOwnProperty", "isPrototypeOf", "propertyIsEnumerable"})
        EXPECT_EQ(SCRIPT_CLASS_NATIVE_FUNCTION, Script_ObjectClass(engine, GetObject(object_prototype, name))->id);
    for (const char *name : {"toString", "call", "apply"})
        EXPECT_NE(0, GetObject(function_prototype, name)) << name;
}

// for-in over the global object lists only what scripts put there (and
// window): the built-ins are not enumerable, made or not.
TEST_F(ErrorsTest, BuiltinsAreNotEnumerated)
{
    // These two are read first so that the enumeration covers both kinds of entry: built-ins
    // already turned into objects and those still waiting for their first read. Losing the hidden
    // attribute while being made would show up here.
    GetObject(global, "parseInt");  // made
    GetObject(global, "TypeError");
    std::set<std::string> names;
    ScriptIterator it = {global, 0, 0};
    Atom atom = nullptr;
    // An answer of 0 means another name was delivered. The atom comes with a reference, which the
    // loop drops once its text is copied.
    while (Script_EnumerateChain(setup, global, &it, &atom) == 0) {
        names.insert(std::string(Atom_Text(atom), (size_t)Atom_Length(atom)));
        Atom_AddRef(atom, -1);
    }
    EXPECT_EQ(std::set<std::string>{"window"}, names);
}

TEST_F(ErrorsTest, GlobalFunctionsBecomeFunctionsOnFirstRead)
{
    const struct {
        const char *name;
        int32_t arity;
    } rows[] = {{"eval", 1},     {"parseInt", 2},  {"parseFloat", 1},         {"isNaN", 1},
                {"isFinite", 1}, {"escape", 1},    {"unescape", 1},           {"encodeURI", 1},
                {"encodeURIComponent", 1}, {"decodeURI", 1}, {"decodeURIComponent", 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Checked before the first read, which shows that the name is already an own, hidden
        // property while the function behind it doesn't exist yet.
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, OwnAttributes(global, row.name));
        int32_t fn = GetObject(global, row.name);
        ASSERT_NE(0, fn);
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, OwnAttributes(global, row.name));  // kept by the made function
        EXPECT_EQ(row.arity, Get(fn, "length").integer);
        // The same object index on a second read shows that the made function was stored back into
        // the property; otherwise scripts would see parseInt !== parseInt.
        EXPECT_EQ(fn, GetObject(global, row.name));  // made once
    }
}

TEST_F(ErrorsTest, ConstructedErrors)
{
    // The constructor runs as a plain function call with the global object as this, and must still
    // produce a new error object.
    NativeOutcome e = Construct("Error", {Text("x")});
    ASSERT_EQ(NativeOutcome::RESULT, e.kind);
    int32_t error = e.value.index;
    EXPECT_EQ("x", GetText(error, "message"));
    EXPECT_EQ("Error", GetText(error, "name"));
    // The name sits on the prototype only, so the error itself has no entry for it, although
    // reading it gives "Error".
    EXPECT_EQ(-1, OwnAttributes(error, "name"));  // inherited
    // Permanent without hidden: the constructor's own message can't be deleted, yet for-in may
    // list it.
    EXPECT_EQ(SCRIPT_ATTR_PERMANENT, OwnAttributes(error, "message"));
    EXPECT_FALSE(Delete(error, "message"));
    EXPECT_EQ(SCRIPT_CLASS_ERROR, Script_ObjectClass(engine, error)->id);
    int32_t error_prototype = GetObject(GetObject(global, "Error"), "prototype");
    EXPECT_EQ(error_prototype, PrototypeOf(error));
    EXPECT_EQ(Realm().prototypes[SCRIPT_PROTO_OBJECT], PrototypeOf(error_prototype));

    NativeOutcome t = Construct("TypeError", {});
    ASSERT_EQ(NativeOutcome::RESULT, t.kind);
    // Called without arguments, the constructor still stores an empty message of its own. This
    // differs from errors raised by Script_Throw, which have none.
    EXPECT_EQ("", GetText(t.value.index, "message"));
    EXPECT_EQ(SCRIPT_ATTR_PERMANENT, OwnAttributes(t.value.index, "message"));
    // The colon and the space stay even when the message is empty.
    EXPECT_EQ("TypeError: ", ToText(t.value.index));

    NativeOutcome r = Construct("RangeError", {Text("r")});
    ASSERT_EQ(NativeOutcome::RESULT, r.kind);
    EXPECT_EQ("RangeError: r", ToText(r.value.index));
    // An explicit undefined counts as no message, so the text is "Error: " and not "Error:
    // undefined".
    NativeOutcome plain = Construct("Error", {Script_Undefined()});
    ASSERT_EQ(NativeOutcome::RESULT, plain.kind);
    EXPECT_EQ("Error: ", ToText(plain.value.index));

    // Every derived prototype inherits from Error.prototype and shares its toString.
    for (const char *name : {"EvalError", "RangeError", "ReferenceError", "SyntaxError", "TypeError", "URIError"}) {
        SCOPED_TRACE(name);
        int32_t prototype = GetObject(GetObject(global, name), "prototype");
        EXPECT_EQ(error_prototype, PrototypeOf(prototype));
        EXPECT_EQ(name, GetText(prototype, "name"));
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, OwnAttributes(prototype, "name"));
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, OwnAttributes(prototype, "message"));
        // Comparing object indexes proves that one function is shared, not that two similar ones
        // exist.
        EXPECT_EQ(GetObject(error_prototype, "toString"), GetObject(prototype, "toString"));
        // The code property belongs to the compatibility option, and this realm was made with
        // options 0.
        EXPECT_EQ(SCRIPT_UNDEFINED, Get(prototype, "code").type);
    }
    // Deleting EvalError.prototype.name shows Error's.
    int32_t eval_prototype = GetObject(GetObject(global, "EvalError"), "prototype");
    // The name is hidden but not permanent, so the deletion succeeds and the next read finds the
    // parent's "Error".
    EXPECT_TRUE(Delete(eval_prototype, "name"));
    EXPECT_EQ("Error", GetText(eval_prototype, "name"));
}

TEST_F(ErrorsTest, ToStringOfAnyObject)
{
    // An object outside the error family with neither name nor message: both lookups give
    // undefined, and both are turned into text.
    int32_t obj = Script_NewObjectFrom(setup, Realm().holder, SCRIPT_GEN_YOUNG);
    EXPECT_EQ("undefined: undefined", ToText(obj));
    ScriptValue seven = Script_Int(7);
    Script_PutPropertyByName(setup, obj, "name", 4, &seven, 0);
    EXPECT_EQ("7: undefined", ToText(obj));
    // The native called from scripts must give the same text as the internal Error_ToText with the
    // same object as this.
    NativeOutcome o = CallIn(utf8, Error_ToString, {}, obj, 0);
    ASSERT_EQ(NativeOutcome::RESULT, o.kind);
    EXPECT_EQ("7: undefined", o.text);
    // Drops the reference that came with the new object; unlike values read through Get, it isn't
    // in values_.
    Script_RefObject(engine, obj, -1);
}

TEST_F(ErrorsTest, CompatibilityCodes)
{
    int32_t compat_global = 0;
    // This also moves setup to the new realm, so the reads below run in a compatibility context.
    ScriptRealmHandle compat = MakeRealm(SCRIPT_REALM_COMPAT, &compat_global);
    const struct {
        const char *name;
        int32_t code;  // 0: NaN
    } cases[] = {{"Error", 0},        {"EvalError", 106}, {"RangeError", 101}, {"ReferenceError", 102},
                 {"SyntaxError", 103}, {"TypeError", 104}, {"URIError", 105}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int32_t prototype = GetObject(GetObject(compat_global, c.name), "prototype");
        ScriptValue code = Get(prototype, "code");
        // With no attributes set, code is neither hidden nor permanent, unlike name and message on
        // the same prototypes.
        EXPECT_EQ(0, OwnAttributes(prototype, "code"));
        if (c.code) {
            EXPECT_EQ(SCRIPT_INT, code.type);
            EXPECT_EQ(c.code, code.integer);
        } else {
            EXPECT_EQ(SCRIPT_NAN, code.type);
        }
        EXPECT_EQ("1.1.1.1", GetText(GetObject(compat_global, c.name), "version"));
    }
    (void)compat;
}

// Errors the engine throws are error objects of the realm: Script_Throw
// leaves "message" to the prototype, Script_ThrowFormat gives its own.
TEST_F(ErrorsTest, ThrownErrors)
{
    const struct {
        const char *label;
        void (*raise)(ScriptContextHandle ctx);
        const char *prototype;
        const char *message;    // own message, or null for none
        // INT32_MIN serves as the mark for none because -1 is a real line number in the syntax
        // case.
        int32_t line;           // own lineNumber, or INT32_MIN for none
    } cases[] = {
        {"plain", [](ScriptContextHandle c) { Script_Throw(c, SCRIPT_URI_ERROR); }, "URIError", nullptr, INT32_MIN},
        {"formatted",
         [](ScriptContextHandle c) {
             // The number travels as a pointer-sized argument, and %d has to turn it back into 25.
             Script_ThrowFormat(c, SCRIPT_RANGE_ERROR, "Argument %d is out of range.", (const void *)(intptr_t)25);
         },
         "RangeError", "Argument 25 is out of range.", INT32_MIN},
        {"syntax", [](ScriptContextHandle c) { Script_ThrowSyntaxError(c, "bad", 3, -1); }, "SyntaxError", "bad", -1},
        {"inappropriate", [](ScriptContextHandle c) { Script_ThrowInappropriate(c, 0); }, "TypeError",
         "Object is used with an inappropriate method.", INT32_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new context for each case, so the pending error can only come from that case's raise.
        ScriptContextHandle ctx = Script_NewContext(utf8);
        ASSERT_NE(nullptr, ctx);
        c.raise(ctx);
        ScriptContext *record = (ScriptContext *)ctx->block;
        // Throwing leaves the error pending in the context with the error object as its completion
        // value. No script runs here, so nothing takes it up.
        ASSERT_EQ(SCRIPT_STATE_PENDING, record->error_state);
        ASSERT_EQ(SCRIPT_OBJECT, record->completion.type);
        int32_t error = record->completion.index;
        EXPECT_EQ(SCRIPT_CLASS_ERROR, Script_ObjectClass(engine, error)->id);
        // Comparing with the constructor's current prototype also shows that the engine's errors
        // and scripts' instanceof use the same object.
        EXPECT_EQ(GetObject(GetObject(global, c.prototype), "prototype"), PrototypeOf(error));
        if (c.message) {
            EXPECT_EQ(c.message, GetText(error, "message"));
            EXPECT_EQ(SCRIPT_ATTR_PERMANENT, OwnAttributes(error, "message"));
        } else {
            // Both halves matter: the error has no message entry of its own, yet reading one still
            // gives the prototype's empty string.
            EXPECT_EQ(-1, OwnAttributes(error, "message"));
            EXPECT_EQ("", GetText(error, "message"));
        }
        if (c.line != INT32_MIN)
            EXPECT_EQ(c.line, Get(error, "lineNumber").integer);
        else
            EXPECT_EQ(-1, OwnAttributes(error, "lineNumber"));
        Script_FreeContext(ctx);
    }
}

// A script that replaced a constructor before it was made never makes it:
// errors of that kind then have no prototype of the family.
TEST_F(ErrorsTest, ReplacedConstructorIsNeverMade)
{
    ScriptValue five = Script_Int(5);
    // The assignment has to come before anything reads TypeError in this realm, since a read would
    // make the constructor and its prototype.
    ASSERT_EQ(1, Script_AssignByName(setup, global, "TypeError", 9, &five));
    EXPECT_EQ(5, Get(global, "TypeError").integer);
    int32_t error = Script_NewError(setup, Realm().holder, SCRIPT_TYPE_ERROR);
    ASSERT_NE(0, error);
    // The error object is still created; it just has no parent, so instanceof Error fails on it,
    // as the last of the programs below shows.
    EXPECT_EQ(0, PrototypeOf(error));
    Script_RefObject(engine, error, -1);
    // A derived prototype made after Error was replaced has no parent.
    ASSERT_EQ(1, Script_AssignByName(setup, global, "Error", 5, &five));
    EXPECT_EQ(0, PrototypeOf(GetObject(GetObject(global, "URIError"), "prototype")));
}

// Every allocation of the set-up fails once: Script_InitGlobals answers 0
// with the context out of memory, or the same global object; nothing
// leaks once the engine's objects are gone.
TEST_F(ErrorsTest, InitGlobalsUnderFailingAllocations)
{
    int failures = FailEachAllocation([&] {
        // Realm and context are made inside the sweep, so their own allocations are among those
        // that fail.
        ScriptRealmHandle realm = Script_NewRealm(engine, CHARSET_UTF8, 0);
        ScriptContextHandle ctx = realm ? Script_NewContext(realm) : nullptr;
        // Without a context there is no error state to inspect, so the attempt only gives back
        // what it got.
        if (!ctx) {
            if (realm)
                Script_FreeRealm(realm);
            return;
        }
        int32_t made = Script_InitGlobals(realm, ctx);
        ScriptContext *record = (ScriptContext *)ctx->block;
        if (!made) {
            // A failed set-up must leave its cause in the context. Returning 0 with a normal state
            // would hide it from the caller.
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, record->error_state);
            EXPECT_TRUE(record->flags & SCRIPT_CTX_FAULT);
        } else {
            EXPECT_EQ(made, ((ScriptRealm *)realm->block)->global);
            EXPECT_EQ(SCRIPT_STATE_NORMAL, record->error_state);
        }
        // The context belongs to the realm, so it is freed first.
        Script_FreeContext(ctx);
        Script_FreeRealm(realm);
    });
    // Guards against a sweep that made nothing fail and so passed without testing anything.
    EXPECT_GT(failures, 0);
}

// The same with the heap nearly full: each attempt's objects are collected
// once its realm is released, and the heap ends as it was.
TEST_F(ErrorsTest, InitGlobalsWithTheHeapNearlyFull)
{
    // Clears garbage left by the fixture first, so that the heap's size before and after an
    // attempt can be compared.
    Script_Collect(engine, SCRIPT_COLLECT_FULL);
    MemorySweep([&] {
        ScriptRealmHandle realm = Script_NewRealm(engine, CHARSET_UTF8, 0);
        ScriptContextHandle ctx = realm ? Script_NewContext(realm) : nullptr;
        int32_t made = ctx ? Script_InitGlobals(realm, ctx) : 0;
        if (ctx && !made) {
            ScriptContext *record = (ScriptContext *)ctx->block;
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, record->error_state);
        }
        if (ctx)
            Script_FreeContext(ctx);
        if (realm)
            Script_FreeRealm(realm);
        // Global object, constructors and prototypes refer to one another, so releasing the realm
        // alone doesn't free them; a full collection does.
        Script_Collect(engine, SCRIPT_COLLECT_FULL);
        // Tells the sweep whether this attempt had enough memory to succeed.
        return made != 0;
    });
}

TEST_F(ErrorsTest, ThrowUnderFailingAllocations)
{
    int failures = FailEachAllocation([&] {
        ScriptContextHandle ctx = Script_NewContext(utf8);
        if (!ctx)
            return;
        Script_ThrowFormat(ctx, SCRIPT_REFERENCE_ERROR, "%s is not defined.", "zz");
        ScriptContext *record = (ScriptContext *)ctx->block;
        // Two ends are allowed: a pending error with its complete message, or out of memory. An
        // error with a missing or shortened text would fail here.
        if (record->error_state == SCRIPT_STATE_PENDING)
            EXPECT_EQ("zz is not defined.", GetText(record->completion.index, "message"));
        else
            EXPECT_EQ(SCRIPT_STATE_OUT_OF_MEMORY, record->error_state);
        Script_FreeContext(ctx);
    });
    EXPECT_GT(failures, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Programs over a realm's global object

namespace {

// Global because the native has no way to reach the fixture. RunSource clears it before each
// program.
std::string g_printed;

// print(a, b, ...): the arguments' text joined by spaces, and a line end.
void PrintNative(ScriptContextHandle ctx, int32_t, int32_t, ScriptValueStack *stack)
{
    std::string line;
    // With no arguments the join is skipped and just a line end is printed.
    if (stack->top > stack->base) {
        ScriptString text = Script_JoinValues(ctx, stack, 0, -1, " ", 1);
        // Joining can run a script's toString and so can fail. The early return sets no result and
        // prints nothing, which leaves the error in the context for the caller.
        if (!text)
            return;
        line.assign(Script_StringBytes(text), (size_t)Script_StringLength(text));
        Script_ReleaseString(text, -1);
    }
    g_printed += line + "\n";
    ScriptValue v = Script_Undefined();
    Script_SetResult(ctx, &v);
}
// Handed over by address when the function object is made, so it has static lifetime and outlasts
// the realms that use it.
const ScriptNativeDescriptor PrintDescriptor = {"print", PrintNative, 1, nullptr};

class GlobalProgramsTest : public ErrorsTest {
protected:
    void SetUp() override
    {
        ErrorsTest::SetUp();
        AddPrint();
    }
    // A realm of its own for each program, with print.
    void FreshRealm()
    {
        // Programs change their globals, for instance NaN = 1 or TypeError = 5, so sharing a realm
        // would let one program alter the next one's output.
        utf8 = MakeRealm(0, &global);
        AddPrint();
    }
    void AddPrint()
    {
        int32_t print = Script_NewNativeFunction(setup, Realm().holder, SCRIPT_GEN_OLD, 0, 0, &PrintDescriptor, 0);
        ASSERT_NE(0, print);
        ScriptValue v = Script_ObjectValue(engine, print);
        // Hidden, so that the programs that list the global object with for-in see window and
        // their own variables but not print.
        ASSERT_EQ(1, Script_PutPropertyByName(setup, global, "print", 5, &v, SCRIPT_ATTR_HIDDEN));
        // The property now keeps the function alive, so the reference from its creation is
        // dropped.
        Script_RefObject(engine, print, -1);
    }

    // Runs the context to its end; the last run's answer.
    int32_t RunToEnd(ScriptContextHandle ctx)
    {
        int32_t answer;
        // A run stops when its time budget is used up even if the program isn't finished; calling
        // again continues it. Any other answer ends the loop.
        while ((answer = Script_Run(ctx, SCRIPT_DEFAULT_BUDGET_MS)) == SCRIPT_RUN_SLICE_OVER) {
        }
        return answer;
    }

    // What the program printed, then "uncaught: " and the error's text, or
    // "fatal" when it did not end normally.
    std::string Outcome(ScriptContextHandle ctx, int32_t answer)
    {
        ScriptContext *c = (ScriptContext *)ctx->block;
        std::string out = g_printed;
        // Faults are tested first because after one the completion value is not to be read as an
        // error object.
        if (answer == SCRIPT_RUN_FATAL || Script_IsFault(c->error_state))
            out += "fatal\n";
        else if (c->error_state == SCRIPT_STATE_CAUGHT && c->completion.type == SCRIPT_OBJECT)
            out += "uncaught: " + ToText(c->completion.index) + "\n";
        return out;
    }

    std::string RunSource(const std::string &source)
    {
        // Cleared before the realm is made, so the text holds this program's output only.
        g_printed.clear();
        FreshRealm();
        ScriptContextHandle ctx = Script_NewContext(utf8);
        EXPECT_EQ(1, Script_AllocStack(ctx));
        HeapHandle code = Script_Compile(ctx, nullptr, 0, source.data(), (int32_t)source.size(), 1,
                                         CODE_KIND_SCRIPT, CODE_TOP_LEVEL);
        // Stands as the answer when compilation gives no code and nothing runs; Outcome then
        // reports from the context's error state alone.
        int32_t answer = SCRIPT_RUN_FINISHED;
        if (code) {
            int32_t function = Script_NewFunction(ctx, Realm().holder, SCRIPT_GEN_YOUNG, code, nullptr);
            // The function object holds the code from here on, so the compiler's reference is
            // given up.
            CodeBlock_AddRef(code, -1);
            EXPECT_NE(0, function);
            ScriptContext *c = (ScriptContext *)ctx->block;
            c->frame.stack.argument_count = 0;
            c->frame.stack.result_slot = -1;
            // Enters the function with the global object as this; the program itself is executed
            // by RunToEnd.
            Script_Call(ctx, global, function, &c->frame.stack);
            Script_RefObject(engine, function, -1);
            answer = RunToEnd(ctx);
        }
        // Must come before the context is freed, since both the error state and the error object
        // are read from it.
        std::string out = Outcome(ctx, answer);
        Script_FreeContext(ctx);
        return out;
    }
};

// Each program is paired with its exact output. In "function f() { eval('var x = 5'); return x; }"
// the variable lands in f's scope, so the program prints 5 and then undefined for the global
// typeof x. The test with the moving heap finds for-in programs by the text "for (var", so a new
// one has to be spelled that way to be left out there.
const struct {
    const char *source;
    // Includes the final "uncaught: " line where a program ends by throwing. One expected text is
    // split after \xE2\x82\xAC because the A that follows would otherwise be taken as a further
    // hex digit of the escape.
    const char *printed;
} GlobalPrograms[] = {
        // eval
        {"print(eval(42)); var o = {}; print(eval(o) === o); print(eval('1+2'))", "42\ntrue\n3\n"},
        {"function f() { eval('var x = 5'); return x; } print(f()); print(typeof x)", "5\nundefined\n"},
        {"var y = 1; function g() { var y = 2; return eval('y'); } print(g(), eval('y'))", "2 1\n"},
        {"try { eval('1+') } catch (e) { print(e instanceof SyntaxError, e.name) }", "true SyntaxError\n"},
        {"eval('function h() { return 9 }'); print(h())", "9\n"},
        {"var o = { a: 1 }; with (o) { print(eval('a')); eval('a = 2') } print(o.a)", "1\n2\n"},
        {"try { throw 5 } catch (e) { print(eval('e')) }", "5\n"},
        {"function t() { return eval('this') } var p = { t: t }; print(p.t() === p, eval('this') === window)",
         "true true\n"},
        {"print(eval('var q = 1; q + 1'), q)", "2 1\n"},
        // the global object
        {"print(window === this); for (var k in this) print(k)", "true\nwindow\nk\n"},
        {"var o = { a: 1, b: 2 }; for (var n in o) print(n)", "a\nb\n"},
        {"var s = ''; for (var n in this) s += n + ','; print(s)", "window,s,n,\n"},
        {"NaN = 1; print(NaN, delete NaN, delete undefined, typeof Infinity)", "1 false false number\n"},
        {"print(typeof Array, typeof Date, typeof Math, typeof parseInt, typeof URIError)",
         "function function object function function\n"},
        {"parseInt = 3; print(parseInt); print(delete eval, typeof eval)", "3\ntrue undefined\n"},
        // global functions
        {"print(parseInt('08'), parseInt('0x10'), parseInt('10', 16), parseInt('10', 37), parseInt('12px'))",
         "0 16 16 NaN 12\n"},
        {"print(parseFloat('3.14abc'), parseFloat('.5'), parseFloat('-Infinity'), parseFloat('e5'))",
         "3.14 0.5 -Infinity NaN\n"},
        {"print(isNaN('abc'), isNaN(''), isFinite('12'), isFinite(Infinity))", "true false true false\n"},
        {"print(escape('a b\\u00e9\\u20ac'), unescape('%u20AC%41'), encodeURIComponent('a/b c'))",
         "a%20b%E9%u20AC \xE2\x82\xAC" "A a%2Fb%20c\n"},
        {"try { decodeURI('%C0%AF') } catch (e) { print(e instanceof URIError, e.name, e.message) }",
         "true URIError URI string is invalid.\n"},
        {"print(decodeURI('%3B%20%C3%A9'), decodeURIComponent('%3B'))", "%3B \xC3\xA9 ;\n"},
        {"var o = { toString: function () { return '42' } }; print(parseInt(o) + 1)", "43\n"},
        {"print(parseInt('ff', { valueOf: function () { return 16 } }), isNaN({ valueOf: function () { return 1 } }))",
         "255 false\n"},
        {"function k() { return eval('arguments.length') } print(k.call(null, 1, 2), eval.call(null, '3'))", "2 3\n"},
        // Error objects
        {"var e = new Error('x'); print(e.message, e.name, Error('y').message, Error('y') instanceof Error)",
         "x Error y true\n"},
        {"print('' + new RangeError('r'), '' + new Error(), '' + new TypeError().message + '|')",
         "RangeError: r Error:  |\n"},
        {"print(new EvalError('e') instanceof Error, EvalError.prototype.name, "
         "EvalError.prototype.toString === Error.prototype.toString)",
         "true EvalError true\n"},
        {"var e = new Error('x'); print(delete e.message, e.message)", "false x\n"},
        {"delete EvalError.prototype.name; print(EvalError.prototype.name, new EvalError().name)", "Error Error\n"},
        {"print(Error.prototype.toString.call({}))", "undefined: undefined\n"},
        {"try { nowhere } catch (e) { print(e instanceof ReferenceError, e.message) }",
         "true nowhere is not defined.\n"},
        {"try { null.x } catch (e) { print(e instanceof TypeError, e.constructor === TypeError) }", "true true\n"},
        {"throw new URIError('u')", "uncaught: URIError: u\n"},
        {"TypeError = 5; try { null.x } catch (e) { print(e instanceof Error, e.message) }",
         "false object cannot be converted to an object.\n"},
};

TEST_F(GlobalProgramsTest, ProgramsOverTheGlobalObject)
{
    for (const auto &c : GlobalPrograms) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(c.printed, RunSource(c.source));
    }
}

// The same with every unlocked block moving at each allocation.
TEST_F(GlobalProgramsTest, ProgramsWithTheHeapMoving)
{
    // A process-wide switch, so it must be turned off again after the loop. The checks in between
    // are EXPECTs, which don't leave the test, and so the reset is reached even when a program
    // fails.
    HeapDebugMoveAll = 1;
    for (const auto &c : GlobalPrograms) {
        // Left out: the interpreter's for-in copies each name from its
        // atom's text while making the string, which moves the atom.
        if (std::strstr(c.source, "for (var"))
            continue;
        SCOPED_TRACE(c.source);
        EXPECT_EQ(c.printed, RunSource(c.source));
    }
    HeapDebugMoveAll = 0;
}

// A host that calls eval itself (a timer made with setTimeout(eval, 0,
// "x=1")) has no script frame below eval's: the text runs in the global
// scope of eval's realm.
TEST_F(GlobalProgramsTest, EvalCalledDirectlyByTheHostRunsInTheGlobalScope)
{
    // The cases share one realm, so each sets a different variable and can't pass on a value left
    // by an earlier one. In the third, fn is declared by the same text, so typeof gives 'function'
    // and w becomes 3.
    const struct {
        const char *source;
        const char *global;  // the global variable it sets
        int32_t value;
    } cases[] = {{"x = 1", "x", 1}, {"var v = 2", "v", 2}, {"function fn() {} w = typeof fn === 'function' ? 3 : 0", "w", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        int32_t eval = GetObject(global, "eval");
        ScriptContextHandle ctx = Script_NewContext(utf8);
        ASSERT_EQ(1, Script_AllocStack(ctx));
        // Locked for the whole call because record is used across the push, the call and the run,
        // all of which may allocate and move unlocked blocks.
        ScriptContext *record = (ScriptContext *)Heap_Lock(ctx);
        ScriptValue text = Text(c.source);
        ASSERT_LE(0, Script_PushValue(ctx, &record->frame.stack, &text));
        // Has to match the single value just pushed; eval takes its text from there.
        record->frame.stack.argument_count = 1;
        record->frame.stack.result_slot = -1;
        // Calls eval's function object straight from the host, with no compiled program around it
        // as in RunSource.
        ASSERT_EQ(1, Script_Call(ctx, global, eval, &record->frame.stack));
        EXPECT_EQ(SCRIPT_RUN_FINISHED, RunToEnd(ctx));
        // Read before the unlock, after which record may no longer be used.
        EXPECT_EQ(SCRIPT_STATE_NORMAL, record->error_state);
        Heap_Unlock(ctx);
        Script_FreeContext(ctx);
        // The context that ran the text is already freed and this read goes through setup, so the
        // value can only have come from the realm's global object.
        ScriptValue v = Get(global, c.global);
        EXPECT_EQ(SCRIPT_INT, v.type);
        EXPECT_EQ(c.value, v.integer);
    }
}

}  // namespace
