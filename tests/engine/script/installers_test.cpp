// Tests of the method and constructor installers, the producers of
// delayed objects, and the natives of Object, Object.prototype and
// Function.prototype run on frames of their own.
#include "engine/script/script_numbers.h"
#include "functions_fixture.h"

namespace {

// The record pointer holds only while the object is locked, since the heap may move an unlocked
// block, so the index is copied out before the unlock.
int32_t PrototypeOf(ScriptEngine *engine, int32_t obj)
{
    ScriptObject *record = Script_LockObject(engine, obj);
    int32_t p = record->prototype;
    Script_UnlockObject(engine, obj);
    return p;
}

// Stands where a row or a target needs a native whose body does not matter. A test that needs such
// a function to return sets the completion value and unwinds its frame by hand.
void NoNative(ScriptContextHandle, int32_t, int32_t, ScriptValueStack *) {}

// A constructor row's prototype maker and post-install hook, recording.
int32_t made_prototypes = 0;
// Makers and hooks are plain function pointers with no way to reach the fixture, so what they see
// is recorded at file level and cleared in SetUp.
struct HookCall {
    int32_t constructor;
    int32_t holder;
};
std::vector<HookCall> hook_calls;

// Counts its runs, which lets a test tell production on first read from a repeated one: after two
// reads of the same property the count must not have grown again.
int32_t MakeThing(ScriptContextHandle ctx, int32_t holder, int32_t generation)
{
    made_prototypes++;
    return Script_NewObjectFrom(ctx, holder, generation);
}
void Hook(ScriptContextHandle, int32_t constructor, int32_t holder) { hook_calls.push_back({constructor, holder}); }
int32_t FailToMake(ScriptContextHandle, int32_t, int32_t) { return 0; }

const ScriptConstructorRow ThingRow = {
    {Script_InstallConstructorRow, "Thing", 5, SCRIPT_ATTR_HIDDEN, {"Thing", NoNative, 2, nullptr}},
    Hook,
    MakeThing,
};
// Differs from ThingRow in its maker, which answers 0 for no object. It keeps the recording hook,
// so that a hook run without a constructor would show.
const ScriptConstructorRow BrokenRow = {
    {Script_InstallConstructorRow, "Broken", 6, SCRIPT_ATTR_HIDDEN, {"Broken", NoNative, 0, nullptr}},
    Hook,
    FailToMake,
};
// One row has no attributes and one has two, so the test sees both kinds carried over. Functions
// made from a row refer to its descriptor by address, so the rows need static storage. The first
// descriptor also gives other tests a native function that does nothing.
const ScriptMethodRow OwnRows[] = {
    {Script_InstallMethod, "visible", 7, 0, {"visible", NoNative, 1, nullptr}},
    {Script_InstallMethod, "fixed", 5, SCRIPT_ATTR_READ_ONLY | SCRIPT_ATTR_PERMANENT, {"fixed", NoNative, 0, nullptr}},
};
// Both producers share the maker. Script_ProduceObject leaves the object as made, while
// Script_ProducePrototype also gives it a "constructor" property that leads back to the owner, as
// the Producers test checks.
const ScriptProducer ObjectProducer = {Script_ProduceObject, MakeThing};
const ScriptProducer PrototypeProducer = {Script_ProducePrototype, MakeThing};

}  // namespace

class InstallersTest : public FunctionsTest {
protected:
    void SetUp() override
    {
        FunctionsTest::SetUp();
        made_prototypes = 0;
        hook_calls.clear();
    }
    // Object.prototype and Function.prototype with their methods.
    void InstallPrototypes()
    {
        ASSERT_EQ(1, Script_DefineMethods(ctx, object_proto, holder, ScriptObjectPrototypeMethods,
                                          ScriptObjectPrototypeMethodCount));
        ASSERT_EQ(1, Script_DefineMethods(ctx, function_proto, holder, ScriptFunctionPrototypeMethods,
                                          ScriptFunctionPrototypeMethodCount));
    }
    // Reads through Get, so a delayed property is produced by this call. Checks of the delayed
    // entry have to come before it.
    int32_t Method(int32_t obj, const char *name)
    {
        ScriptValue v = Get(obj, name);
        EXPECT_EQ(SCRIPT_OBJECT, v.type) << name;
        return v.index;
    }
};

// A delayed method becomes a native function on its first read and keeps
// the row's attributes; it is no constructor: no "prototype", no construct
// operation.
TEST_F(InstallersTest, DelayedMethodsBecomeNativeFunctions)
{
    int32_t target = NewPlain(object_proto);
    ASSERT_EQ(1, Script_DefineMethods(ctx, target, holder, OwnRows, 2));
    for (const ScriptMethodRow &row : OwnRows) {
        SCOPED_TRACE(row.name);
        // The entry is inspected before the first read, because that read replaces the delayed
        // value for good.
        EXPECT_EQ(SCRIPT_DELAYED, EntryType(target, row.name));
        EXPECT_EQ(row.attributes, EntryAttributes(target, row.name));
        int32_t f = Method(target, row.name);
        EXPECT_EQ(&ScriptNativeMethodClass, ClassOf(f));
        EXPECT_EQ(nullptr, ClassOf(f)->construct);
        EXPECT_NE(nullptr, ClassOf(f)->call);
        // -1 means that the function has no entry of that name. The read below also goes through
        // the prototype chain and finds nothing there either.
        EXPECT_EQ(-1, EntryAttributes(f, "prototype"));
        EXPECT_EQ(SCRIPT_UNDEFINED, Get(f, "prototype").type);
        EXPECT_EQ(1, Script_CheckFunction(engine, f));
        EXPECT_EQ(&row.descriptor, Script_NativeDescriptor(engine, f, nullptr));
        EXPECT_EQ(SCRIPT_OBJECT, EntryType(target, row.name));
        EXPECT_EQ(row.attributes, EntryAttributes(target, row.name));
        EXPECT_EQ(row.descriptor.arity, Get(f, "length").integer);
        EXPECT_EQ(function_proto, PrototypeOf(engine, f));
        EXPECT_EQ(0, Refs(f));  // held by the property, as any value
        EXPECT_EQ(f, Method(target, row.name));
    }
}

// A constructor row makes its prototype and constructor on first read,
// adds "version" under the compatibility option and calls its hook; a
// failing maker leaves undefined and the value still delayed.
TEST_F(InstallersTest, ConstructorRows)
{
    struct Case {
        const char *name;
        uint32_t options;
        bool version;
    } cases[] = {{"plain realm", 0, false}, {"compatibility option", SCRIPT_REALM_COMPAT, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ((ScriptRealm *)realm->block)->options = c.options;
        // SetUp runs once for the whole test and not for each pass, so the records of the pass
        // before are cleared here.
        hook_calls.clear();
        made_prototypes = 0;
        int32_t target = NewPlain(object_proto);
        ASSERT_EQ(1, Script_DefineMethod(ctx, target, holder, &ThingRow.row));
        EXPECT_EQ(SCRIPT_DELAYED, EntryType(target, "Thing"));
        // This read does the whole install: the maker makes the prototype, the constructor
        // replaces the delayed value, the two are linked through "prototype" and "constructor",
        // and the hook gets the constructor and the holder.
        int32_t constructor = Method(target, "Thing");
        EXPECT_EQ(1, made_prototypes);
        EXPECT_EQ(&ScriptNativeFunctionClass, ClassOf(constructor));
        EXPECT_EQ(SCRIPT_ATTR_HIDDEN, EntryAttributes(target, "Thing"));
        int32_t prototype = Method(constructor, "prototype");
        EXPECT_EQ(object_proto, PrototypeOf(engine, prototype));
        EXPECT_EQ(constructor, Method(prototype, "constructor"));
        EXPECT_EQ(7, EntryAttributes(constructor, "prototype"));
        ASSERT_EQ(1u, hook_calls.size());
        EXPECT_EQ(constructor, hook_calls[0].constructor);
        EXPECT_EQ(holder, hook_calls[0].holder);
        if (c.version) {
            EXPECT_EQ("1.1.1.1", Text(Get(constructor, "version")));
            EXPECT_EQ(SCRIPT_ATTR_READ_ONLY, EntryAttributes(constructor, "version"));
        } else {
            EXPECT_EQ(-1, EntryAttributes(constructor, "version"));
        }
        EXPECT_EQ(constructor, Method(target, "Thing"));
        EXPECT_EQ(1, made_prototypes);

        // An existing prototype: Script_InstallConstructor.
        int32_t own = NewPlain(object_proto);
        // This way takes the caller's prototype instead of running a maker and installs at once:
        // the returned constructor is already the value of "Object" on target.
        int32_t other = Script_InstallConstructor(ctx, target, holder, own, &ScriptObjectConstructorRow);
        ASSERT_NE(0, other);
        EXPECT_EQ(other, Method(target, "Object"));
        EXPECT_EQ(own, Method(other, "prototype"));
        EXPECT_EQ(other, Method(own, "constructor"));
        // The cast gives both branches a signed 64-bit type. Next to an unsigned 32-bit constant,
        // -1 would become 4294967295 and not match the answer for a missing entry.
        EXPECT_EQ(c.version ? (int64_t)SCRIPT_ATTR_READ_ONLY : -1, EntryAttributes(other, "version"));
    }
    int32_t target = NewPlain(object_proto);
    ASSERT_EQ(1, Script_DefineMethod(ctx, target, holder, &BrokenRow.row));
    // A failed production is not stored: the read gives undefined, but the entry is still the
    // delayed one.
    EXPECT_EQ(SCRIPT_UNDEFINED, Get(target, "Broken").type);
    EXPECT_EQ(SCRIPT_DELAYED, EntryType(target, "Broken"));
    // The list still holds the hook call of the last pass, so it need not be empty here. What
    // counts is that no call without a constructor was added.
    EXPECT_TRUE(hook_calls.empty() || hook_calls.back().constructor != 0);
}

TEST_F(InstallersTest, Producers)
{
    int32_t owner = Native(&OwnRows[0].descriptor);
    ASSERT_EQ(1, Script_DefineDelayed(ctx, owner, holder, A("plain"), &ObjectProducer, SCRIPT_ATTR_PERMANENT));
    ASSERT_EQ(1, Script_DefineDelayed(ctx, owner, holder, A("proto"), &PrototypeProducer, SCRIPT_ATTR_HIDDEN));
    int32_t plain = Method(owner, "plain");
    EXPECT_EQ(SCRIPT_ATTR_PERMANENT, EntryAttributes(owner, "plain"));
    EXPECT_EQ(-1, EntryAttributes(plain, "constructor"));
    int32_t proto = Method(owner, "proto");
    EXPECT_EQ(SCRIPT_ATTR_HIDDEN, EntryAttributes(owner, "proto"));
    EXPECT_EQ(owner, Method(proto, "constructor"));
    EXPECT_EQ(SCRIPT_ATTR_HIDDEN, EntryAttributes(proto, "constructor"));
    // One maker run for each of the two properties; the second read of "plain" below must add
    // none.
    EXPECT_EQ(2, made_prototypes);
    EXPECT_EQ(plain, Method(owner, "plain"));
    EXPECT_EQ(2, made_prototypes);
    Script_RefObject(engine, owner, -1);
}

TEST_F(InstallersTest, ObjectPrototypeMethods)
{
    InstallPrototypes();
    // The chain is obj, then proto, then object_proto, so "inherited" is found from obj without
    // being its own property.
    int32_t proto = NewPlain(object_proto);
    int32_t obj = NewPlain(proto);
    ScriptValue one = Script_Int(1);
    Script_PutPropertyByName(ctx, proto, "inherited", 9, &one, 0);
    Script_PutPropertyByName(ctx, obj, "own", 3, &one, 0);
    Script_PutPropertyByName(ctx, obj, "hidden", 6, &one, SCRIPT_ATTR_HIDDEN);
    Script_PutPropertyByName(ctx, obj, "gone", 4, &one, 0);
    ASSERT_EQ(1, ScriptObjectClass.remove(ctx, obj, A("gone")));
    int32_t f = Native(&OwnRows[0].descriptor);
    struct Case {
        const char *method;
        int32_t self;
        std::vector<ScriptValue> args;
        int32_t type;
        // A boolean row gives 0 or 1 here and valueOf the index of its object; for a string the
        // text decides and this is unused. hasOwnProperty without an argument looks for the name
        // "undefined", which obj lacks. isPrototypeOf starts above its argument, so obj is not its
        // own prototype, while object_proto, two steps up, counts.
        int32_t integer;  // boolean or object index
        const char *text;
    } cases[] = {
        {"toString", obj, {}, SCRIPT_STRING, 0, "[object Object]"},
        {"toString", f, {}, SCRIPT_STRING, 0, "[object Function]"},
        {"toLocaleString", obj, {}, SCRIPT_STRING, 0, "[object Object]"},
        {"valueOf", obj, {}, SCRIPT_OBJECT, obj, nullptr},
        {"hasOwnProperty", obj, {Str("own")}, SCRIPT_BOOLEAN, 1, nullptr},
        {"hasOwnProperty", obj, {Str("inherited")}, SCRIPT_BOOLEAN, 0, nullptr},
        {"hasOwnProperty", obj, {Str("gone")}, SCRIPT_BOOLEAN, 0, nullptr},
        {"hasOwnProperty", f, {Str("arguments")}, SCRIPT_BOOLEAN, 1, nullptr},
        {"hasOwnProperty", obj, {}, SCRIPT_BOOLEAN, 0, nullptr},  // "undefined"
        {"isPrototypeOf", proto, {Obj(obj)}, SCRIPT_BOOLEAN, 1, nullptr},
        {"isPrototypeOf", object_proto, {Obj(obj)}, SCRIPT_BOOLEAN, 1, nullptr},
        {"isPrototypeOf", obj, {Obj(obj)}, SCRIPT_BOOLEAN, 0, nullptr},
        {"isPrototypeOf", obj, {Obj(proto)}, SCRIPT_BOOLEAN, 0, nullptr},
        {"isPrototypeOf", proto, {Script_Int(3)}, SCRIPT_BOOLEAN, 0, nullptr},
        {"propertyIsEnumerable", obj, {Str("own")}, SCRIPT_BOOLEAN, 1, nullptr},
        {"propertyIsEnumerable", obj, {Str("hidden")}, SCRIPT_BOOLEAN, 0, nullptr},
        {"propertyIsEnumerable", obj, {Str("gone")}, SCRIPT_BOOLEAN, 0, nullptr},
        {"propertyIsEnumerable", obj, {Str("inherited")}, SCRIPT_BOOLEAN, 0, nullptr},
        {"propertyIsEnumerable", f, {Str("arguments")}, SCRIPT_BOOLEAN, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        int32_t method = Method(object_proto, c.method);
        std::initializer_list<ScriptValue> none = {};
        // RunNative takes an initializer list, which cannot be built from a vector, so each
        // argument count has its own call. A case with two arguments would end as false and fail
        // the assertion until a branch is added for it.
        bool done = c.args.empty() ? RunNative(c.self, method, none)
                    : c.args.size() == 1 ? RunNative(c.self, method, {c.args[0]})
                                         : false;
        ASSERT_TRUE(done);
        ScriptValue r = Result();
        EXPECT_EQ(c.type, r.type);
        if (c.text)
            EXPECT_EQ(c.text, Text(r));
        else if (c.type == SCRIPT_OBJECT)
            EXPECT_EQ(c.integer, r.index);
        else
            EXPECT_EQ(c.integer, r.integer);
        // The result stays on the frame's stack after the run, so it is popped to give the next
        // case the same stack depth.
        Script_PopValues(&context->frame.stack, 1);
    }
    Script_RefObject(engine, f, -1);
}

TEST_F(InstallersTest, ObjectConstructor)
{
    int32_t constructor = Script_InstallConstructor(ctx, global, holder, object_proto, &ScriptObjectConstructorRow);
    ASSERT_NE(0, constructor);
    EXPECT_EQ(1, Get(constructor, "length").integer);
    int32_t existing = NewPlain(object_proto);
    struct Case {
        const char *name;
        std::vector<ScriptValue> args;
        // Tells whether a new plain object is due. Undefined and null count as no argument, while
        // an object comes back as itself, which its index shows.
        bool fresh;
    } cases[] = {
        {"no argument", {}, true},
        {"undefined", {Script_Undefined()}, true},
        {"null", {Script_Null()}, true},
        {"an object", {Obj(existing)}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool done = c.args.empty() ? RunNative(global, constructor, {}) : RunNative(global, constructor, {c.args[0]});
        ASSERT_TRUE(done);
        ScriptValue r = Result();
        ASSERT_EQ(SCRIPT_OBJECT, r.type);
        if (c.fresh) {
            EXPECT_NE(existing, r.index);
            EXPECT_EQ(object_proto, PrototypeOf(engine, r.index));
            EXPECT_EQ(&ScriptObjectClass, ClassOf(r.index));
        } else {
            EXPECT_EQ(existing, r.index);
        }
        Script_PopValues(&context->frame.stack, 1);
    }
    // A number has no wrapper class registered here: a TypeError.
    EXPECT_FALSE(RunNative(global, constructor, {Script_Int(4)}));
    const RecordedError *e = Thrown();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(SCRIPT_TYPE_ERROR, e->code);
}

TEST_F(InstallersTest, FunctionToString)
{
    InstallPrototypes();
    int32_t to_string = Method(function_proto, "toString");
    int32_t has_own = Method(object_proto, "hasOwnProperty");
    // The first argument is this, the function to be printed, and the second is the callee that
    // prints it. The name in the text is therefore that of has_own, and a fixed text takes the
    // place of a native's body.
    ASSERT_TRUE(RunNative(has_own, to_string, {}));
    EXPECT_EQ("function hasOwnProperty() { [native code] }", Text(Result()));
    Script_PopValues(&context->frame.stack, 1);
    ASSERT_TRUE(RunNative(to_string, to_string, {}));
    EXPECT_EQ("function toString() { [native code] }", Text(Result()));
    Script_PopValues(&context->frame.stack, 1);
    // A script function: its code block's text.
    ScriptString source = Script_NewString("function f(a,b) { return a; }", 29);
    HeapHandle code = CodeBlock_New(&pool, source, CODE_KIND_FUNCTION, 0);
    Script_ReleaseString(source, -1);
    codes.push_back(code);
    CodeBlock *b = (CodeBlock *)Heap_Lock(code);
    Script_WordListAppend(&b->parameters, (uintptr_t)Atom_Intern("a", 1, 0));
    Script_WordListAppend(&b->parameters, (uintptr_t)Atom_Intern("b", 1, 0));
    // Offset 17 is the character after the '{', and the 11 characters from there are " return a; "
    // with both blanks; the '}' at offset 28 is left out. toString adds the braces itself. It
    // writes "anonymous" because the block was given no name, even though the source says f.
    b->source_offset = 17;
    b->source_length = 11;
    Heap_Unlock(code);
    int32_t f = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    ASSERT_TRUE(RunNative(f, to_string, {}));
    EXPECT_EQ("function anonymous(a,b) { return a; }", Text(Result()));
    Script_PopValues(&context->frame.stack, 1);
    // Any other this.
    int32_t plain = NewPlain(object_proto);
    EXPECT_FALSE(RunNative(plain, to_string, {}));
    const RecordedError *e = Thrown();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(SCRIPT_TYPE_ERROR, e->code);
    EXPECT_EQ("Object is used with an inappropriate method.", e->message);
    Script_RefObject(engine, f, -1);
}

// call and apply in two phases: phase 0 starts the call with argument 0
// as this (the global object for undefined and null) and the rest as its
// arguments; phase 1 answers argument 0, where the call left its result.
TEST_F(InstallersTest, CallAndApplyStartTheCallThenAnswerItsResult)
{
    InstallPrototypes();
    int32_t call = Method(function_proto, "call");
    int32_t apply = Method(function_proto, "apply");
    int32_t target = Native(&OwnRows[0].descriptor);
    int32_t thing = NewPlain(object_proto);
    // An arguments object of a running script call, as apply's list.
    HeapHandle code = Code(CODE_KIND_FUNCTION, {"p"});
    int32_t g = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    // g is started and left running through the cases: its frame carries the arguments object with
    // 31 and 32, and the calls below are made from on top of it.
    Arguments({Script_Int(31), Script_Int(32)});
    ASSERT_EQ(1, Script_Call(ctx, global, g, &context->frame.stack));
    int32_t arguments = Get(context->frame.variables, "arguments").index;
    struct Case {
        const char *name;
        int32_t method;
        std::vector<ScriptValue> args;
        int32_t self;
        // What the target's frame must hold as arguments once the native has started the call.
        // Argument 0 is not among them, since it becomes this. An undefined list counts as none,
        // and the 9 after it is ignored.
        std::vector<int32_t> passed;
    } cases[] = {
        {"call, nothing", call, {}, global, {}},
        {"call, null this", call, {Script_Null(), Script_Int(1)}, global, {1}},
        {"call, object this", call, {Obj(thing), Script_Int(1), Script_Int(2)}, thing, {1, 2}},
        {"apply, no list", apply, {Obj(thing)}, thing, {}},
        {"apply, undefined list", apply, {Script_Undefined(), Script_Undefined(), Script_Int(9)}, global, {}},
        {"apply, arguments object", apply, {Obj(thing), Obj(arguments)}, thing, {31, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Arguments({});
        ScriptValueStack &s = context->frame.stack;
        for (const ScriptValue &v : c.args)
            Script_PushValue(ctx, &s, &v);
        s.argument_count = (int32_t)c.args.size();
        // Taken before the call, so that depths count from here: one more is the native's own
        // frame, two more the target's on top of it.
        caller_depth = context->frames.count;
        ASSERT_EQ(1, Script_Call(ctx, target, c.method, &s));
        // f refers to the context's current frame, whichever that is. Its fields are read before
        // the native runs; after phase 0 the same reference shows the target's frame and no longer
        // the native's.
        ScriptFrame &f = context->frame;
        f.native(ctx, f.self, f.callee, &f.stack);
        // Phase 0 started the target's frame over the native's.
        ASSERT_EQ(caller_depth + 2, context->frames.count);
        EXPECT_EQ(target, context->frame.callee);
        EXPECT_EQ(c.self, context->frame.self);
        ScriptValueStack &inner = context->frame.stack;
        ASSERT_EQ((int32_t)c.passed.size(), inner.top - inner.base);
        for (size_t i = 0; i < c.passed.size(); i++)
            EXPECT_EQ(c.passed[i], Script_StackValue(&inner, inner.base + (int32_t)i).integer);
        // The target returns 77: it lands in the native's argument 0 ...
        context->completion = Script_Int(77);
        // Returns from the target by hand, as its native is not run here. Unwinding drops the
        // target's frame and puts the completion value on the stack of call or apply, where it
        // must be the only value.
        Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
        ASSERT_EQ(caller_depth + 1, context->frames.count);
        EXPECT_EQ(1, context->frame.stack.top - context->frame.stack.base);
        // ... and phase 1 answers it.
        ASSERT_TRUE(RerunNative());
        EXPECT_EQ(77, Result().integer);
        Script_PopValues(&context->frame.stack, 1);
    }
    // Refusals.
    struct Refusal {
        const char *name;
        int32_t method;
        // The first two rows fail on this object, which is no function. The last two pass a proper
        // target and fail on the list.
        int32_t self;
        std::vector<ScriptValue> args;
        const char *message;
    } refusals[] = {
        {"call on an object", call, thing, {}, "Object is used with an inappropriate method."},
        {"apply on an object", apply, thing, {}, "Object is used with an inappropriate method."},
        {"apply with a string", apply, target, {Script_Null(), Str("abc")},
         "Second argument of 'apply' is not an Array object."},
        {"apply with a plain object", apply, target, {Script_Null(), Obj(thing)},
         "Second argument of 'apply' is not an Array object."},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        Arguments({});
        ScriptValueStack &s = context->frame.stack;
        for (const ScriptValue &v : r.args)
            Script_PushValue(ctx, &s, &v);
        s.argument_count = (int32_t)r.args.size();
        caller_depth = context->frames.count;
        ASSERT_EQ(1, Script_Call(ctx, r.self, r.method, &s));
        ScriptFrame &f = context->frame;
        f.native(ctx, f.self, f.callee, &f.stack);
        const RecordedError *e = Thrown();
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(SCRIPT_TYPE_ERROR, e->code);
        EXPECT_EQ(r.message, e->message);
        EXPECT_EQ(caller_depth + 1, context->frames.count);  // no call started
        // The next refusal uses the same context. Clearing the error, setting the normal state and
        // emptying the current frame's stack lets it start without leftovers.
        Script_ResetAfterError(ctx);
        context->error_state = SCRIPT_STATE_NORMAL;
        Script_PopValues(&context->frame.stack, context->frame.stack.top - context->frame.stack.base);
    }
    Script_RefObject(engine, target, -1);
    Script_RefObject(engine, g, -1);
}

// apply with a list whose length passes what the value stack can hold
// enters the out-of-memory state at once instead of reading elements.
TEST_F(InstallersTest, ApplyRefusesALengthPastTheStackBound)
{
    InstallPrototypes();
    int32_t apply = Method(function_proto, "apply");
    int32_t target = Native(&OwnRows[0].descriptor);
    HeapHandle code = Code(CODE_KIND_FUNCTION, {});
    int32_t g = Script_NewFunction(ctx, holder, SCRIPT_GEN_YOUNG, code, nullptr);
    Arguments({Script_Int(1)});
    ASSERT_EQ(1, Script_Call(ctx, global, g, &context->frame.stack));
    // The arguments object of the running g serves as the list: apply accepts it, and its length
    // can be assigned without regard to the number of its elements.
    int32_t list = Get(context->frame.variables, "arguments").index;
    struct Case {
        double length;
        bool refused;
    } cases[] = {
        {1, false},
        {(double)SCRIPT_APPLY_MAX_ARGUMENTS + 1, true},
        {4294967295.0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.length);
        ScriptValue length;
        Script_SetNumber(&length, SCRIPT_DOUBLE, c.length, SCRIPT_STORE_DOUBLE);
        // Only the length changes. The list still has its single element, so a refusal can come
        // from the length alone.
        ASSERT_EQ(1, Script_AssignByName(ctx, list, "length", 6, &length));
        Arguments({Script_Null(), Obj(list)});
        caller_depth = context->frames.count;
        ASSERT_EQ(1, Script_Call(ctx, target, apply, &context->frame.stack));
        ScriptFrame &f = context->frame;
        f.native(ctx, f.self, f.callee, &f.stack);
        EXPECT_EQ(c.refused, Script_IsFault(context->error_state));
        // A refused call leaves just apply's frame on top of the caller's; an accepted one has the
        // target's there as well.
        EXPECT_EQ(c.refused ? caller_depth + 1 : caller_depth + 2, context->frames.count);
        if (c.refused)
            break;  // out of memory ends the context
        // The target's frame returns into apply's, apply's into g's.
        for (int i = 0; i < 2; i++) {
            // One pass for each of the two frames. Neither native is run again, so the completion
            // value is set by hand both times.
            context->completion = Script_Undefined();
            Script_Unwind(ctx, context, SCRIPT_COMPLETE_RETURN);
        }
        ASSERT_EQ(caller_depth, context->frames.count);
        Script_PopValues(&context->frame.stack, 1);
    }
    Script_RefObject(engine, target, -1);
    Script_RefObject(engine, g, -1);
}

// new Function(...): the arguments but the last are the parameters, the
// last the body, compiled in the global scope of the constructor's realm.
TEST_F(InstallersTest, FunctionConstructorCompilesItsArguments)
{
    InstallPrototypes();
    int32_t constructor =
        Script_InstallConstructor(ctx, global, holder, function_proto, &ScriptFunctionConstructorRow);
    ASSERT_NE(0, constructor);
    int32_t to_string = Method(function_proto, "toString");
    struct Case {
        const char *name;
        // One argument may name several parameters: "a" and "b, c" give three, so the length is 3,
        // and the printed list is put together again without the blank as "(a,b,c)". With no
        // arguments both the list and the body are empty.
        std::vector<const char *> args;
        int32_t length;
        const char *text;
    } cases[] = {
        {"no arguments", {}, 0, "function anonymous() {}"},
        {"body only", {"return 1"}, 0, "function anonymous() {return 1}"},
        {"parameters and body", {"a", "b, c", "return a"}, 3, "function anonymous(a,b,c) {return a}"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Arguments({});
        ScriptValueStack &s = context->frame.stack;
        for (const char *text : c.args) {
            ScriptValue v = Str(text);
            Script_PushValue(ctx, &s, &v);
        }
        s.argument_count = (int32_t)c.args.size();
        caller_depth = context->frames.count;
        // Script_Call only puts the constructor's frame in place. RerunNative then runs its
        // native, which compiles the text and leaves the function as the result.
        ASSERT_EQ(1, Script_Call(ctx, global, constructor, &s));
        ASSERT_TRUE(RerunNative());
        ScriptValue r = Result();
        ASSERT_EQ(SCRIPT_OBJECT, r.type);
        int32_t f = r.index;
        Script_PopValues(&context->frame.stack, 1);
        EXPECT_EQ(&ScriptFunctionClass, ClassOf(f));
        EXPECT_EQ(1, Script_CheckFunction(engine, f));
        EXPECT_EQ(c.length, Get(f, "length").integer);
        EXPECT_EQ(CODE_KIND_FUNCTION, ((CodeBlock *)Script_FunctionCode(engine, f)->block)->kind);
        // The scope link leads to the global object, so the body sees global names and not the
        // variables of the frame that called the constructor.
        EXPECT_EQ(global, ((ScriptScopeLink *)ScopeLinkOf(f)->block)->object);
        ASSERT_TRUE(RunNative(f, to_string, {}));
        EXPECT_EQ(c.text, Text(Result()));
        Script_PopValues(&context->frame.stack, 1);
    }
    // A body that does not compile raises its SyntaxError.
    ASSERT_FALSE(RunNative(global, constructor, {Str("return )")}));
    const RecordedError *e = Thrown();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(SCRIPT_SYNTAX_ERROR, e->code);
}

TEST_F(InstallersTest, BuiltinPrototypeIsLookedUpThenKept)
{
    int32_t prototype = NewPlain(object_proto);
    int32_t thing = Script_InstallConstructor(ctx, global, holder, prototype, &ThingRow);
    ASSERT_NE(0, thing);
    // Goes through realm->block at each call, because the block may have moved since the last one.
    auto slot = [&](int i) { return ((ScriptRealm *)realm->block)->prototypes[i]; };
    // Index -1 asks for a lookup without keeping the answer, so slot 2 is still 0 after it. With
    // index 2 the same lookup also fills the slot.
    EXPECT_EQ(prototype, Script_BuiltinPrototype(ctx, holder, "Thing", 5, -1));
    EXPECT_EQ(0, slot(2));
    EXPECT_EQ(prototype, Script_BuiltinPrototype(ctx, holder, "Thing", 5, 2));
    EXPECT_EQ(prototype, slot(2));
    // Kept: a later change of the global's constructor is not seen.
    ScriptValue other = Obj(NewPlain(0));
    // The replacement has neither a "prototype" property nor a prototype object to inherit one
    // from. Slot 2 still answers with the kept index, while the lookup with -1 goes to the global
    // object again and gives 0.
    Script_PutPropertyByName(ctx, global, "Thing", 5, &other, 0);
    EXPECT_EQ(prototype, Script_BuiltinPrototype(ctx, holder, "Thing", 5, 2));
    EXPECT_EQ(0, Script_BuiltinPrototype(ctx, holder, "Thing", 5, -1));
    // A failed lookup gives 0 and leaves the slot as it was.
    EXPECT_EQ(0, Script_BuiltinPrototype(ctx, holder, "Missing", 7, 3));
    EXPECT_EQ(0, slot(3));
}
